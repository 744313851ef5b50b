#include "MWaveFile.h"

#include "MLittleEndian.h"
#include "platform/MFileSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvel
{

namespace
{
using littleEndian::u16;
using littleEndian::u32;

// One conversion area per reading thread: the loader and the worker may each
// be converting, and a per-file area would cost 264,600 bytes for every zone.
std::vector<uint8_t>& scratchArea()
{
    thread_local std::vector<uint8_t> area (MWaveFile::scratchBytes);
    return area;
}

/** A stored 32-bit float, made finite and bounded (+30 dB over full scale
    at most): the file may hold anything. */
float storedFloat (const uint8_t* p) noexcept
{
    const uint32_t bits = u32 (p);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return std::isfinite (value) ? std::clamp (value, -32.0f, 32.0f) : 0.0f;
}

int32_t storedValue (const uint8_t* p, int bytes) noexcept
{
    switch (bytes)
    {
        case 1:
            return (int32_t) p[0] - 128;
        case 2:
            return (int16_t) u16 (p);
        case 3:
            return (int32_t) ((uint32_t) p[0] << 8 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 24) >> 8;
        default:
            return (int32_t) u32 (p);
    }
}
} // namespace

MWaveFile::~MWaveFile()
{
    close();
}

bool MWaveFile::open (const std::string& newPath, MSharedFileStream, int64_t)
{
    close();
    filePath = newPath;

    if (! file.openForReading (filePath))
    {
        // Libraries made on Windows often differ in case from the names inside.
        const auto found = MFileSystem::findFileIgnoringCase (filePath);

        if (found.empty() || ! file.openForReading (found))
            return false;

        filePath = found;
    }

    if (! parse())
    {
        file.close();
        return false;
    }

    return true;
}

bool MWaveFile::parse()
{
    uint8_t head[12] = {};
    problem.clear();

    if (! file.readExactly (head, sizeof (head)) || std::memcmp (head, "RIFF", 4) != 0
        || std::memcmp (head + 8, "WAVE", 4) != 0)
    {
        // Say what it is when it is a sound file of another kind.
        if (std::memcmp (head, "fLaC", 4) == 0)
            return refuse ("it is a FLAC file, not a WAV file");
        if (std::memcmp (head, "OggS", 4) == 0)
            return refuse ("it is an Ogg file, not a WAV file");
        if (std::memcmp (head, "FORM", 4) == 0
            && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0))
            return refuse ("it is an AIFF file, not a WAV file");
        if (std::memcmp (head, "RF64", 4) == 0)
            return refuse ("it is an RF64 file (a WAV file past 4 GB), which is not read");

        return refuse ("it is not a RIFF WAVE file");
    }

    riffSize = u32 (head + 4);
    sampleInfo = loop = false;
    loopStart = loopEnd = 0;
    rootKey = 0;
    frameCount = 0;
    position = 0;

    bool haveFormat = false, haveData = false;
    const int64_t size = file.size();
    int64_t chunk = 12;

    while (riffSize >= 5 && chunk + 8 <= size)
    {
        uint8_t chunkHead[8];

        if (! file.seek (chunk) || ! file.readExactly (chunkHead, 8))
            break;

        int64_t chunkSize = (int32_t) u32 (chunkHead + 4);

        if (chunkSize < 0)
            break; // outside the format

        const int64_t body = chunk + 8;
        const int64_t available = std::max<int64_t> (0, std::min (chunkSize, size - body));

        if (std::memcmp (chunkHead, "fmt ", 4) == 0)
        {
            uint8_t format[40] = {};
            const size_t got = chunkSize < 16 ? 0 : file.read (format, std::min<size_t> (40, (size_t) available));

            if (got < 16)
                return refuse ("its format chunk is cut short");

            // The extensible form carries the kind of its samples in its
            // sub-format's first two bytes.
            int kind = u16 (format);

            if (kind == extensibleFormat)
            {
                if (got < 26)
                    return refuse ("its extensible format chunk is cut short");

                kind = u16 (format + 24);
            }

            channels = u16 (format + 2);
            rate = (int32_t) u32 (format + 4);
            const int bits = u16 (format + 14);
            bytesPerSample = bits / 8;
            floatSamples = kind == floatFormat;

            if (kind != pcmFormat && kind != floatFormat)
                return refuse ("its samples are compressed (format " + std::to_string (kind)
                    + "); integer PCM and 32-bit float are read");

            if (floatSamples && bits != 32)
                return refuse (std::to_string (bits) + "-bit float samples; float samples are read in 32 bits");

            // Checked before any arithmetic on them: the header may say anything.
            // A rate of 0 or less would never move a voice on, nor end it.
            if (channels < 1 || channels > 2)
                return refuse (std::to_string (channels) + " channels; one or two are read");

            if (bytesPerSample < 1 || bytesPerSample > 4 || bits % 8 != 0)
                return refuse (std::to_string (bits) + "-bit samples; 8, 16, 24 and 32 bits are read");

            if (rate <= 0)
                return refuse ("a sample rate of " + std::to_string (rate));

            frameSize = u16 (format + 12);

            if (frameSize == 0)
                frameSize = channels * bits / 8;

            // A smaller frame would make frames overlap.
            if (frameSize < channels * bytesPerSample)
                return refuse ("its frames are smaller than their samples");

            haveFormat = true;
        }
        else if (std::memcmp (chunkHead, "data", 4) == 0)
        {
            if (! haveFormat)
                return refuse ("its data comes before its format");

            // A data chunk that claims more than the file holds (an
            // interrupted recording) keeps what is there.
            frameCount = (uint64_t) available / (uint64_t) frameSize;
            dataStart = body;
            haveData = true;
        }
        else if (std::memcmp (chunkHead, "smpl", 4) == 0)
        {
            uint8_t sampler[36] = {};

            if (file.readExactly (sampler, std::min<size_t> (36, (size_t) available)) && available >= 36)
            {
                sampleInfo = true;
                rootKey = (int8_t) sampler[12];

                if (u32 (sampler + 28) != 0 && available >= 36 + 24)
                {
                    uint8_t firstLoop[24];

                    if (file.readExactly (firstLoop, sizeof (firstLoop)))
                    {
                        loop = true;
                        loopStart = u32 (firstLoop + 8);
                        loopEnd = u32 (firstLoop + 12);
                    }
                }
            }
        }
        else if (std::memcmp (chunkHead, "inst", 4) == 0)
        {
            if (chunkSize == 7)
                chunkSize = 8;
        }
        // "cue " and every other chunk: skipped. No pad byte after odd sizes.

        if (chunk + chunkSize >= riffSize)
            break;

        chunk += chunkSize + 8;
    }

    if (! haveFormat)
        return refuse ("it has no format chunk");

    if (! haveData)
        frameCount = 0;

    seek (0);
    return true;
}

void MWaveFile::reopen()
{
    // The header was read when the file was opened; a refill only needs the
    // data again. Reading the header anew would rewrite what other threads
    // are reading (the format), for nothing.
    if (! file.isOpen() && ! filePath.empty() && file.openForReading (filePath))
        seek (position);
}

void MWaveFile::close()
{
    file.close();

    if (kept)
        returnKeptOpenPlace();

    kept = false;
}

bool MWaveFile::keepOpen()
{
    if (kept || ! file.isOpen())
        return kept;

    // A reopen costs more than the refill's read itself.
    return kept = takeKeptOpenPlace();
}

bool MWaveFile::writeEmbedded (MFileStream& output, int bytes)
{
    return writeEmbeddedBlock (output, bytes);
}

void MWaveFile::seek (uint64_t frame)
{
    // Data is read by position (readAt): the stream's own position is not used.
    position = std::min (frame, frameCount);
}

uint64_t MWaveFile::framesPerStep (int size) noexcept
{
    return size > 0 ? scratchBytes / (uint64_t) size : 0;
}

template <typename Sample, typename Convert>
uint64_t MWaveFile::readConverted (Sample* destination, uint64_t frames, Convert convert)
{
    if (! file.isOpen() || destination == nullptr)
        return 0;

    frames = std::min (frames, frameCount - position);
    auto& area = scratchArea();
    const uint64_t step = framesPerStep (frameSize);
    uint64_t delivered = 0;

    for (uint64_t asked = 0; asked < frames;)
    {
        const uint64_t now = std::min (step, frames - asked);
        asked += now;

        if (stepObserver != nullptr)
            stepObserver (now);

        const size_t got
            = file.readAt (dataPosition(), area.data(), (size_t) (now * (uint64_t) frameSize)) / (size_t) frameSize;

        for (size_t f = 0; f < got; ++f)
        {
            const uint8_t* frame = area.data() + f * (size_t) frameSize;

            for (int c = 0; c < channels; ++c)
                *destination++ = convert (frame + c * bytesPerSample);
        }

        delivered += got;
        position += got;

        if (got < now)
            break;
    }

    return delivered;
}

uint64_t MWaveFile::readInt16 (int16_t* destination, uint64_t frames)
{
    const int bytes = bytesPerSample;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // 16-bit data is already the memory's form: straight into place, unless
    // the file's frames are padded beyond their samples (a block align larger
    // than the channels need), which must be unpacked.
    if (bytes == 2 && frameSize == 2 * channels && stepObserver == nullptr)
    {
        if (! file.isOpen() || destination == nullptr)
            return 0;

        frames = std::min (frames, frameCount - position);
        const size_t got
            = file.readAt (dataPosition(), destination, (size_t) (frames * (uint64_t) frameSize)) / (size_t) frameSize;
        position += got;
        return got;
    }
#endif

    if (floatSamples)
        return readConverted (destination, frames,
            [] (const uint8_t* p) -> int16_t
            { return (int16_t) std::clamp (std::lround (storedFloat (p) * 32768.0f), -32768L, 32767L); });

    return readConverted (destination, frames,
        [bytes] (const uint8_t* p) -> int16_t
        {
            const int32_t v = storedValue (p, bytes);

            switch (bytes)
            {
                case 1:
                    return (int16_t) (v * 256);
                case 2:
                    return (int16_t) v;
                case 3:
                    return (int16_t) (v / 256); // truncates toward zero
                default:
                    return (int16_t) (v / 65536);
            }
        });
}

uint64_t MWaveFile::readFloat (float* destination, uint64_t frames)
{
    const int bytes = bytesPerSample;

    if (floatSamples)
        return readConverted (destination, frames, [] (const uint8_t* p) { return storedFloat (p); });

    return readConverted (destination, frames,
        [bytes] (const uint8_t* p) -> float
        {
            const int32_t v = storedValue (p, bytes);

            switch (bytes)
            {
                case 1:
                    return (float) v / 128.0f;
                case 2:
                    return (float) v / 32768.0f;
                case 3:
                    return (float) v / 8388608.0f;
                default:
                    return (float) ((double) v / 2147483648.0);
            }
        });
}

} // namespace orvel
