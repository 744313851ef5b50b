/*
 * Turns Ogg Vorbis streams inside a bank file into 16-bit frames in memory and serves reads from
 * there. Decoder::open first walks the Ogg pages to find the stream's true end and its frame
 * count, then lets libsndfile see just those bytes through the input callbacks; decodeAll must
 * follow a successful open. measure discards the decoded values, while decode keeps them and
 * interleaves a pair. open records frameCount and rate, close drops only the data, and reopen
 * decodes again and accepts the result only if both still match.
 */
#include "MSoundFontOggSample.h"

#include "MLittleEndian.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace orvel
{

static_assert (std::is_same_v<sf_count_t, int64_t>, "the input callbacks are declared with int64_t");

namespace
{
constexpr int32_t maxRate = 768000;
// Frames asked of libsndfile at a time; with one channel of floats the step buffer takes 64 KiB.
constexpr uint64_t framesPerStep = 16384;
// The fixed part of an Ogg page header, up to and including the segment count at byte 26. The
// segment table follows it.
constexpr uint64_t pageHeadBytes = 27;

using littleEndian::u32;

// The low word comes first: a first word of 1 and a second of 2 give 1 + 2 * 2^32 = 8589934593.
uint64_t u64 (const uint8_t* p) noexcept
{
    return (uint64_t) u32 (p) | ((uint64_t) u32 (p + 4) << 32);
}

// Scales by 32768 and rounds, so 0.5 gives 16384 and -1.0 gives -32768. 1.0 would give 32768, one
// too many for 16 bits, and is clamped to 32767. NaN and infinities become silence, since lround
// has no defined result for them.
int16_t toInt16 (float value) noexcept
{
    return std::isfinite (value) ? (int16_t) std::clamp (std::lround (value * 32768.0f), -32768L, 32767L) : 0;
}

/** The stream as libsndfile sees it: reads never leave its bytes. */
struct Input
{
    MFileStream* file = nullptr;
    int64_t offset = 0; // file position of the stream's first byte
    int64_t bytes = 0;
    // Read position counted from the stream's first byte, not from the start of the file.
    int64_t at = 0;
};

int64_t inputSize (void* user)
{
    return static_cast<Input*> (user)->bytes;
}

int64_t inputSeek (int64_t offset, int whence, void* user)
{
    auto& input = *static_cast<Input*> (user);
    const int64_t base = whence == SEEK_CUR ? input.at : whence == SEEK_END ? input.bytes : 0;

    // The first test keeps the sum from overflowing; the second refuses a position before the
    // stream. A refused seek leaves the position as it was.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;

    // A position past the end is accepted here; inputRead then returns 0 for it.
    return input.at = base + offset;
}

int64_t inputRead (void* destination, int64_t count, void* user)
{
    auto& input = *static_cast<Input*> (user);

    if (count <= 0 || input.at >= input.bytes)
        return 0;

    // Capped at what is left of the stream, so the bank's bytes after it are never handed over.
    const auto wanted = (size_t) std::min (count, input.bytes - input.at);
    const auto got = (int64_t) input.file->readAt (input.offset + input.at, destination, wanted);
    input.at += got;
    return got;
}

// The stream is opened for reading only; this fills the table's write entry and reports nothing
// written.
int64_t inputWrite (const void*, int64_t, void*)
{
    return 0;
}

int64_t inputTell (void* user)
{
    return static_cast<Input*> (user)->at;
}

/** Walks the pages from the range's first byte: one logical stream, from
    the page that begins it to the page that ends it, inside the range.
    Gives the stream's bytes (anything after its last page is not its) and
    the frames its last page says it holds. libsndfile would take a stream
    cut at a page boundary for a shorter whole one. */
bool walkPages (
    MFileStream& file, MSoundFontOggSample::Range range, uint64_t& streamBytes, uint64_t& holds, std::string& why)
{
    // Room for the largest header: 27 fixed bytes and a table of up to 255 segment lengths.
    uint8_t head[pageHeadBytes + 255];
    uint32_t serial = 0;
    uint64_t at = 0;

    for (bool first = true;; first = false)
    {
        // Near the end of the range less than a full header buffer may be left. That is enough as
        // long as it covers the fixed part here and the segment table further down.
        const auto wanted = (size_t) std::min<uint64_t> (sizeof (head), range.bytes - at);

        if (wanted < pageHeadBytes)
        {
            why = first ? "it is not an Ogg stream" : "it is cut short";
            return false;
        }

        if (file.readAt (range.offset + (int64_t) at, head, wanted) != wanted)
        {
            why = "the bank cannot be read";
            return false;
        }

        const uint8_t flags = head[5];

        // Bytes 0 to 3 are the capture pattern and byte 4 the version, which is 0. Flag 2 marks
        // the page that begins a stream, demanded of the first page only.
        if (std::memcmp (head, "OggS", 4) != 0 || head[4] != 0 || (first && (flags & 2) == 0))
        {
            why = first ? "it is not an Ogg stream" : "it is damaged (a page is missing or broken)";
            return false;
        }

        // The serial number at byte 14 ties pages to one logical stream. A different one means
        // streams are multiplexed or chained, which a single sample must not be.
        if (first)
            serial = u32 (head + 14);
        else if (u32 (head + 14) != serial)
        {
            why = "it holds more than one Ogg stream";
            return false;
        }

        const size_t segments = head[26];

        if (wanted < pageHeadBytes + segments)
        {
            why = "it is cut short";
            return false;
        }

        // Page size is header, table and the sum of the table's entries: two segments of 255 and
        // 10 bytes give 27 + 2 + 265 = 294.
        uint64_t pageBytes = pageHeadBytes + segments;

        for (size_t s = 0; s < segments; ++s)
            pageBytes += head[pageHeadBytes + s];

        // Compared with what is left rather than by adding to at, which therefore never passes
        // range.bytes and keeps the subtractions from wrapping. Each page adds at least 27 bytes,
        // so the walk ends.
        if (pageBytes > range.bytes - at)
        {
            why = "it is cut short";
            return false;
        }

        at += pageBytes;

        // Flag 4 marks the stream's last page. Its 64-bit granule position at byte 6 is, for
        // Vorbis, the number of frames up to the end of that page.
        if ((flags & 4) != 0)
        {
            streamBytes = at;
            holds = u64 (head + 6);
            return true;
        }
    }
}

/** libsndfile over one stream of the bank. */
class Decoder
{
public:
    // Closes the handle before the members go, as libsndfile reads through input and bank.
    ~Decoder()
    {
        if (handle != nullptr)
            sf_close (handle);
    }

    // The result is whether why is still empty at the end, so why must be empty on entry. Used
    // once per Decoder: it fills bank, input, handle and holds, which decodeAll relies on.
    bool open (const std::string& bankPath, MSoundFontOggSample::Range range, std::string& why)
    {
        if (! bank.openForReading (bankPath))
        {
            why = "the bank cannot be opened";
            return false;
        }

        // The bank may have changed since its structure was read.
        if (range.offset < 0 || range.bytes == 0 || range.offset > bank.size()
            || range.bytes > (uint64_t) (bank.size() - range.offset))
        {
            why = "it lies past the end of the bank";
            return false;
        }

        uint64_t streamBytes = 0;

        if (! walkPages (bank, range, streamBytes, holds, why))
            return false;

        // The last page's count is the stream's length (-1 there: none given).
        if (holds == 0)
        {
            why = "it holds no frames";
            return false;
        }

        // A count of -1 is the largest value when unsigned, so it is refused here too; the cast
        // makes the message show it as -1.
        if (holds > MSoundFontOggSample::maxFrames)
        {
            why = "it says it holds " + std::to_string ((int64_t) holds) + " frames; at most "
                + std::to_string (MSoundFontOggSample::maxFrames) + " are read";
            return false;
        }

        // Ends at the last page rather than at the range's end, so padding after the stream stays
        // out of libsndfile's sight.
        input = { &bank, range.offset, (int64_t) streamBytes, 0 };

        // libsndfile copies the table.
        static SF_VIRTUAL_IO io { &inputSize, &inputSeek, &inputRead, &inputWrite, &inputTell };
        SF_INFO info {};
        handle = sf_open_virtual (&io, SFM_READ, &info, &input);

        if (handle == nullptr)
            why = std::string ("libsndfile: ") + sf_strerror (nullptr);
        else if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG
            || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_VORBIS)
            why = "it is not Ogg Vorbis";
        else if (info.channels != 1)
            why = "it has " + std::to_string (info.channels) + " channels; a SoundFont sample has one";
        else if (info.samplerate < 1 || info.samplerate > maxRate)
            why = "a sample rate of " + std::to_string (info.samplerate) + "; 1 to " + std::to_string (maxRate)
                + " are read";

        rate = info.samplerate;
        return why.empty();
    }

    /** Decodes the whole stream, handing each step to take (values, count):
        no more than its last page says it holds (Vorbis ends there), and
        false when less decodes (a page lost or damaged). */
    template <typename Take> bool decodeAll (Take take, uint64_t& frames, std::string& why)
    {
        // Kept per thread, so decoding many samples in a row allocates the buffer once.
        thread_local std::vector<float> step (framesPerStep);
        frames = 0;

        while (frames < holds)
        {
            // The last step asks only for the remainder: with 20000 frames held, the steps are
            // 16384 and 3616.
            const auto wanted = (sf_count_t) std::min (framesPerStep, holds - frames);
            // A negative result counts as nothing read, which ends the loop and is reported below
            // as too few frames.
            const sf_count_t got = std::clamp<sf_count_t> (sf_readf_float (handle, step.data(), wanted), 0, wanted);

            if (got == 0)
                break;

            take (step.data(), (uint64_t) got);
            frames += (uint64_t) got;
        }

        if (frames < holds)
        {
            why = "it decodes to " + std::to_string (frames) + " of the " + std::to_string (holds)
                + " frames it says it holds";
            return false;
        }

        return true;
    }

    // Meaningful only once open has returned true.
    int32_t rate = 0;

private:
    MFileStream bank;
    // libsndfile keeps a pointer to this, so the Decoder must stay at one address while handle is
    // open.
    Input input;
    SNDFILE* handle = nullptr;
    uint64_t holds = 0;
};
} // namespace

// Costs a full decode, because a stream's claimed length is believed only once that many frames
// have come out. found is untouched on failure.
bool MSoundFontOggSample::measure (const std::string& bankPath, Range range, Stream& found, std::string& why)
{
    Decoder decoder;
    uint64_t frames = 0;

    if (! decoder.open (bankPath, range, why) || ! decoder.decodeAll ([] (const float*, uint64_t) {}, frames, why))
        return false;

    found = { frames, decoder.rate };
    return true;
}

MSoundFontOggSample::MSoundFontOggSample (std::string bank, Range leftRange, Range rightRange, std::string sampleName)
    : bankPath (std::move (bank))
    , left (leftRange)
    , right (rightRange)
    , name (std::move (sampleName))
{
}

// Works in local vectors and moves the result into data last, so a failure on either side leaves
// data as it was.
bool MSoundFontOggSample::decode (uint64_t& frames, int32_t& foundRate)
{
    // Decodes one stream, appending to into; its Decoder and open bank file are gone when it
    // returns.
    auto side = [this] (Range range, std::vector<int16_t>& into, uint64_t& count, int32_t& sideRate)
    {
        Decoder decoder;
        const auto take = [&into] (const float* values, uint64_t n)
        {
            const size_t at = into.size();
            into.resize (at + (size_t) n);
            std::transform (values, values + n, into.begin() + (std::ptrdiff_t) at, toInt16);
        };

        if (! decoder.open (bankPath, range, problem) || ! decoder.decodeAll (take, count, problem))
            return false;

        sideRate = decoder.rate;
        return true;
    };

    std::vector<int16_t> values, other;
    uint64_t otherFrames = 0;
    int32_t otherRate = 0;

    if (! side (left, values, frames, foundRate))
        return false;

    if (right.bytes > 0)
    {
        if (! side (right, other, otherFrames, otherRate))
            return false;

        if (otherRate != foundRate)
        {
            problem = "its left and right sides have different sample rates";
            return false;
        }

        // Interleaved in place from the back: frame f moves to 2f, never
        // over one not yet moved.
        frames = std::min (frames, otherFrames);
        // With 5 frames left and 3 right, frames is 3 and values shrinks to 6: frame 2 goes to 4
        // and 5, frame 1 to 2 and 3, frame 0 to 0 and 1.
        values.resize ((size_t) frames * 2);

        for (uint64_t f = frames; f-- > 0;)
        {
            values[(size_t) f * 2] = values[(size_t) f];
            values[(size_t) f * 2 + 1] = other[(size_t) f];
        }
    }

    // Growth by doubling left up to as much again unused.
    values.shrink_to_fit();
    data = std::move (values);
    return true;
}

// The arguments are ignored: the bank path and byte ranges given to the constructor say what to
// read.
bool MSoundFontOggSample::open (const std::string&, MSharedFileStream, int64_t)
{
    // Clearing the old state first means a failed open leaves frameCount at 0, which makes reopen
    // do nothing.
    close();
    problem.clear();
    frameCount = 0;
    rate = 0;

    if (left.bytes == 0)
    {
        problem = "it has no data";
        return false;
    }

    uint64_t frames = 0;
    int32_t found = 0;

    if (! decode (frames, found))
    {
        data = {};
        return false;
    }

    frameCount = frames;
    rate = found;
    return true;
}

void MSoundFontOggSample::reopen()
{
    if (isOpen() || frameCount == 0)
        return;

    uint64_t frames = 0;
    int32_t found = 0;

    // A bank changed since the load stays closed: zones and voices were
    // sized for what open found.
    if (! decode (frames, found) || frames != frameCount || found != rate)
        data = {};

    // position stands: the next read goes on from there.
}

// frameCount, rate and position stay, as reopen compares against the first two and reading resumes
// at the third.
void MSoundFontOggSample::close()
{
    data = {};
}

bool MSoundFontOggSample::writeEmbedded (MFileStream& output, int bytesPerSample)
{
    return writeEmbeddedBlock (output, bytesPerSample);
}

uint64_t MSoundFontOggSample::readInt16 (int16_t* destination, uint64_t frames)
{
    if (! isOpen() || destination == nullptr)
        return 0;

    // Shortened to what is left, so a read at the end returns 0.
    frames = std::min (frames, frameCount - position);
    const auto channels = (size_t) channelCount();
    std::memcpy (destination, data.data() + position * channels, (size_t) frames * channels * sizeof (int16_t));
    position += frames;
    return frames;
}

uint64_t MSoundFontOggSample::readFloat (float* destination, uint64_t frames)
{
    if (! isOpen() || destination == nullptr)
        return 0;

    frames = std::min (frames, frameCount - position);
    const auto channels = (size_t) channelCount();
    const int16_t* values = data.data() + position * channels;

    // Dividing by 32768 undoes the scale of toInt16: 16384 gives 0.5 and -32768 gives -1.0.
    for (size_t i = 0; i < (size_t) frames * channels; ++i)
        destination[i] = (float) values[i] * (1.0f / 32768.0f);

    position += frames;
    return frames;
}

} // namespace orvel
