#include "MDecodedSoundFile.h"

#include "platform/MFileSystem.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace orvel
{

static_assert (std::is_same_v<sf_count_t, int64_t>, "the input callbacks are declared with int64_t");

namespace
{
std::atomic<int> decodedKept { 0 };

constexpr int32_t maxRate = 768000;

/** The formats handed to libsndfile, told by their first bytes: the many
    others it knows are not wanted for samples, and their parsers need not
    see what a library holds. */
bool wantedHead (const uint8_t* head) noexcept
{
    const auto is = [head] (int at, const char* tag) { return std::memcmp (head + at, tag, 4) == 0; };

    return is (0, "fLaC") || is (0, "OggS") || (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        || ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE"));
}

bool wantedContainer (int format) noexcept
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
            return true;
        default:
            return false;
    }
}

/** Samples with no integer form: read as float, so that int16 is rounded
    from them as MWaveFile rounds float samples. */
bool floatCodec (int format) noexcept
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
            return true;
        default:
            return false;
    }
}

SNDFILE* sndfile (void* decoder) noexcept
{
    return static_cast<SNDFILE*> (decoder);
}

/** A decoded value made finite and bounded (+30 dB over full scale at
    most), as MWaveFile bounds stored floats: the file may hold anything. */
float bounded (float value) noexcept
{
    return std::isfinite (value) ? std::clamp (value, -32.0f, 32.0f) : 0.0f;
}

// One conversion area of each kind per reading thread (the loader and the
// worker), made on first use.
std::vector<int32_t>& integerArea()
{
    thread_local std::vector<int32_t> area (MDecodedSoundFile::framesPerStep * 2);
    return area;
}

std::vector<float>& floatArea()
{
    thread_local std::vector<float> area (MDecodedSoundFile::framesPerStep * 2);
    return area;
}
} // namespace

MDecodedSoundFile::~MDecodedSoundFile()
{
    close();
}

int64_t MDecodedSoundFile::inputSize (void* self)
{
    return static_cast<MDecodedSoundFile*> (self)->inputBytes;
}

int64_t MDecodedSoundFile::inputSeek (int64_t offset, int whence, void* self)
{
    auto& file = *static_cast<MDecodedSoundFile*> (self);
    const int64_t base = whence == SEEK_CUR ? file.inputOffset : whence == SEEK_END ? file.inputBytes : 0;

    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;

    return file.inputOffset = base + offset;
}

int64_t MDecodedSoundFile::inputRead (void* destination, int64_t bytes, void* self)
{
    auto& file = *static_cast<MDecodedSoundFile*> (self);
    int64_t done = 0;

    while (done < bytes)
    {
        const ssize_t got = ::pread (file.descriptor, static_cast<char*> (destination) + done,
            (size_t) std::min<int64_t> (bytes - done, 1 << 30), (off_t) (file.inputOffset + done));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        done += got;
    }

    file.inputOffset += done;
    return done;
}

int64_t MDecodedSoundFile::inputWrite (const void*, int64_t, void*)
{
    return 0;
}

int64_t MDecodedSoundFile::inputTell (void* self)
{
    return static_cast<MDecodedSoundFile*> (self)->inputOffset;
}

bool MDecodedSoundFile::openDecoder (const std::string& path, Format& found, std::string& why)
{
    // Opening a FIFO waits for a writer and a device may never end: only a
    // regular file is opened, and checked again once open (the path may
    // have changed in between).
    if (! MFileSystem::isRegularFile (path))
    {
        why = "it is not a regular file";
        return false;
    }

    descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
    {
        why = "it cannot be opened";
        return false;
    }

    struct stat info
    {
    };

    uint8_t head[12] = {};

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
        why = "it is not a regular file";
    else if (::pread (descriptor, head, sizeof (head), 0) != (ssize_t) sizeof (head) || ! wantedHead (head))
        why = "it is not a WAV, FLAC, Ogg or AIFF file";

    if (! why.empty())
    {
        closeDecoder();
        return false;
    }

    inputBytes = (int64_t) info.st_size;
    inputOffset = 0;

    // libsndfile copies the table.
    static SF_VIRTUAL_IO input { &inputSize, &inputSeek, &inputRead, &inputWrite, &inputTell };
    SF_INFO opened {};
    decoder = sf_open_virtual (&input, SFM_READ, &opened, this);

    if (decoder == nullptr)
        why = std::string ("libsndfile: ") + sf_strerror (nullptr);
    else if (! wantedContainer (opened.format))
        why = "it is not a WAV, FLAC, Ogg or AIFF file";
    else if (opened.channels < 1 || opened.channels > 2)
        why = "it has " + std::to_string (opened.channels) + " channels; one or two are read";
    else if (opened.samplerate < 1 || opened.samplerate > maxRate)
        why = "a sample rate of " + std::to_string (opened.samplerate) + "; 1 to " + std::to_string (maxRate)
            + " are read";
    else if (opened.frames <= 0)
        why = "it holds no frames";
    else if ((uint64_t) opened.frames > maxFrames)
        why = "its header claims " + std::to_string (opened.frames) + " frames; at most " + std::to_string (maxFrames)
            + " are read";
    // Every frame is held in memory or a stream buffer sized from this
    // count: a header is not believed past what its file could encode.
    else if ((uint64_t) opened.frames / maxFramesPerByte > (uint64_t) inputBytes)
        why = "its header claims " + std::to_string (opened.frames) + " frames, more than its "
            + std::to_string (inputBytes) + " bytes can hold";

    if (! why.empty())
    {
        closeDecoder();
        return false;
    }

    found.rate = opened.samplerate;
    found.channels = opened.channels;
    found.frames = (uint64_t) opened.frames;
    found.floatSamples = floatCodec (opened.format);
    decoderFrame = 0;
    return true;
}

void MDecodedSoundFile::closeDecoder() noexcept
{
    if (decoder != nullptr)
        sf_close (sndfile (decoder));

    // The descriptor is ours (libsndfile reads through the callbacks).
    if (descriptor >= 0)
        ::close (descriptor);

    decoder = nullptr;
    descriptor = -1;
    inputOffset = 0;
}

bool MDecodedSoundFile::open (const std::string& newPath, MSharedFileStream, int64_t)
{
    close();
    problem.clear();
    filePath = newPath;
    sampleInfo = loop = false;
    loopStart = loopEnd = 0;
    rootKey = 0;
    position = 0;
    format = {};
    fileBytes = 0;

    // Libraries made on Windows often differ in case from the names inside.
    const auto found = MFileSystem::findFileIgnoringCase (filePath);

    if (found.empty())
        return false;

    filePath = found;
    std::string why;

    if (! openDecoder (filePath, format, why))
    {
        format = {};
        return refuse (why);
    }

    fileBytes = inputBytes;
    SF_INSTRUMENT instrument {};

    if (sf_command (sndfile (decoder), SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
    {
        // A char: signed or not by platform.
        const int note = instrument.basenote;

        if (note >= 0 && note <= 127)
        {
            sampleInfo = true;
            rootKey = note;
        }

        // libsndfile gives a loop's end as the frame after its last (an
        // AIFF end marker sits there; a WAV "smpl" end is read plus one);
        // sourceLoopEnd names the last frame played.
        const auto& first = instrument.loops[0];

        if (instrument.loop_count >= 1 && first.mode == SF_LOOP_FORWARD && first.end > first.start
            && first.end <= format.frames)
        {
            loop = true;
            loopStart = first.start;
            loopEnd = first.end - 1;
        }
    }

    return true;
}

void MDecodedSoundFile::reopen()
{
    if (decoder != nullptr || filePath.empty())
        return;

    Format found;
    std::string why;

    if (! openDecoder (filePath, found, why))
        return;

    // A file changed since the load stays closed: zones and voices were
    // sized for what open found (a second channel would overrun them).
    if (! found.sameAs (format))
        closeDecoder();

    // position stands: the next read seeks there.
}

void MDecodedSoundFile::close()
{
    closeDecoder();

    // Freed with the file: a zone that is not streaming keeps its source
    // closed, and thousands of them would each hold it.
    repeatArea = {};
    repeatKind = 0;

    if (kept)
    {
        returnKeptOpenPlace();
        decodedKept.fetch_sub (1, std::memory_order_relaxed);
    }

    kept = false;
}

bool MDecodedSoundFile::keepOpen()
{
    if (kept || decoder == nullptr)
        return kept;

    // A reopen decodes the header and seeks anew (half a millisecond for
    // FLAC or Vorbis), but each decoder kept holds its memory until its zone
    // goes: a cap of their own besides the process's places.
    if (decodedKept.fetch_add (1, std::memory_order_relaxed) >= maxKeptOpen)
    {
        decodedKept.fetch_sub (1, std::memory_order_relaxed);
        return false;
    }

    if (! takeKeptOpenPlace())
    {
        decodedKept.fetch_sub (1, std::memory_order_relaxed);
        return false;
    }

    return kept = true;
}

int MDecodedSoundFile::decodedFilesKeptOpen() noexcept
{
    return decodedKept.load (std::memory_order_relaxed);
}

bool MDecodedSoundFile::writeEmbedded (MFileStream& output, int bytes)
{
    return writeEmbeddedBlock (output, bytes);
}

void MDecodedSoundFile::seek (uint64_t frame)
{
    // Only noted: the decoder seeks when a read needs it, so a refill that
    // goes on where the last one ended costs no seek.
    position = std::min (frame, format.frames);
}

bool MDecodedSoundFile::decoderAtPosition()
{
    if (decoderFrame == position)
        return true;

    if (sf_seek (sndfile (decoder), (sf_count_t) position, SEEK_SET) != (sf_count_t) position)
    {
        // Where the decoder stands is not known: the next read seeks again.
        decoderFrame = UINT64_MAX;
        return false;
    }

    decoderFrame = position;
    return true;
}

template <typename Sample, typename Decode>
uint64_t MDecodedSoundFile::readConverted (Sample* destination, uint64_t frames, Decode decode)
{
    if (decoder == nullptr || destination == nullptr)
        return 0;

    frames = std::min (frames, format.frames - position);
    const auto channels = (size_t) format.channels;
    const size_t frameBytes = channels * sizeof (Sample);

    if (repeatKind == (int) sizeof (Sample) && position >= repeatStart
        && position + frames <= repeatStart + repeatLength)
    {
        std::memcpy (destination, repeatArea.data() + (position - repeatStart) * frameBytes, frames * frameBytes);
        position += frames;
        return frames;
    }

    if (frames == 0 || ! decoderAtPosition())
        return 0;

    const uint64_t start = position;
    uint64_t delivered = 0;

    while (delivered < frames)
    {
        const uint64_t now = std::min (framesPerStep, frames - delivered);
        const sf_count_t got = decode (destination + delivered * channels, (sf_count_t) now);

        if (got <= 0)
            break;

        delivered += (uint64_t) got;
        position += (uint64_t) got;
        decoderFrame += (uint64_t) got;

        if ((uint64_t) got < now)
            break;
    }

    if (delivered > 0 && delivered <= repeatFrames)
    {
        repeatArea.resize (repeatFrames * 2 * sizeof (float));
        std::memcpy (repeatArea.data(), destination, delivered * frameBytes);
        repeatStart = start;
        repeatLength = delivered;
        repeatKind = (int) sizeof (Sample);
    }

    return delivered;
}

uint64_t MDecodedSoundFile::readFloat (float* destination, uint64_t frames)
{
    const auto channels = (size_t) format.channels;

    // Integer samples arrive divided by 2^(bits - 1), as MWaveFile divides.
    return readConverted (destination, frames,
        [this, channels] (float* out, sf_count_t now)
        {
            const sf_count_t got = std::clamp<sf_count_t> (sf_readf_float (sndfile (decoder), out, now), 0, now);

            for (size_t i = 0; i < (size_t) got * channels; ++i)
                out[i] = bounded (out[i]);

            return got;
        });
}

uint64_t MDecodedSoundFile::readInt16 (int16_t* destination, uint64_t frames)
{
    const auto channels = (size_t) format.channels;

    if (format.floatSamples)
        return readConverted (destination, frames,
            [this, channels] (int16_t* out, sf_count_t now)
            {
                auto& area = floatArea();
                const sf_count_t got
                    = std::clamp<sf_count_t> (sf_readf_float (sndfile (decoder), area.data(), now), 0, now);

                for (size_t i = 0; i < (size_t) got * channels; ++i)
                    out[i] = (int16_t) std::clamp (std::lround (bounded (area[i]) * 32768.0f), -32768L, 32767L);

                return got;
            });

    // libsndfile gives integer samples at 32 bits, left-aligned; dividing
    // truncates toward zero, as MWaveFile narrows 24 and 32 bits.
    return readConverted (destination, frames,
        [this, channels] (int16_t* out, sf_count_t now)
        {
            auto& area = integerArea();
            const sf_count_t got = std::clamp<sf_count_t> (sf_readf_int (sndfile (decoder), area.data(), now), 0, now);

            for (size_t i = 0; i < (size_t) got * channels; ++i)
                out[i] = (int16_t) (area[i] / 65536);

            return got;
        });
}

} // namespace orvel
