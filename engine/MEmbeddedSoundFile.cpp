/*
 * Serves a sample block that lies inside a larger file as int16 or float frames. open reads and
 * checks the header at the block's start; seek and the reads then work in frames counted from the
 * first byte after that header. Both read methods go through readConverted, which copies directly
 * when the stored sample size matches and converts otherwise. The stream handle is shared and
 * reads start wherever it stands, so seek must come first if anything else has moved it.
 */
#include "MEmbeddedSoundFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace orvel
{

bool MEmbeddedSoundFile::open (const std::string& path, MSharedFileStream handle, int64_t blockStart)
{
    // Set true again only after the last check, so after any early return seek does nothing and
    // reads deliver 0 frames.
    opened = false;
    file = std::move (handle);
    blockPosition = blockStart;

    // A name given to the constructor wins; the path only fills an empty one.
    if (name.empty())
        name = path;

    if (file == nullptr || ! file->isOpen() || ! file->seek (blockPosition))
        return false;

    MEmbeddedSampleHeader read {};

    if (! file->readExactly (&read, sizeof (read)))
        return false;

    header = read;

    if (header.bytesPerSample != 2 && header.bytesPerSample != 4)
        return false;

    // Channels and frames must describe data that is really in the file; a
    // rate of 0 or less would never move a voice on, nor end it.
    if (header.channelCount < 1 || header.channelCount > 2 || header.sampleRate <= 0)
        return false;

    const uint64_t frameBytes = (uint64_t) header.channelCount * (uint64_t) header.bytesPerSample;
    // A file that ends before the header does would give a negative size, which as unsigned would
    // pass for a huge one; max holds it at 0.
    const uint64_t available
        = (uint64_t) std::max<int64_t> (0, file->size() - blockPosition - (int64_t) sizeof (header));

    // Dividing avoids the overflow that multiplying an unchecked frameCount could cause. With
    // int16 stereo (4 bytes a frame) and 1002 bytes available, at most 250 frames are accepted.
    if (header.frameCount > available / frameBytes)
        return false;

    position = 0;
    opened = true;
    return true;
}

int64_t MEmbeddedSoundFile::blockBytes() const noexcept
{
    return (int64_t) sizeof (header)
        + (int64_t) (header.frameCount * (uint64_t) header.channelCount * (uint64_t) header.bytesPerSample);
}

int64_t MEmbeddedSoundFile::storedSize() const
{
    return blockBytes();
}

bool MEmbeddedSoundFile::writeEmbedded (MFileStream& output, int bytesPerSample)
{
    return writeEmbeddedBlock (output, bytesPerSample);
}

void MEmbeddedSoundFile::seek (uint64_t frame)
{
    if (! opened)
        return;

    // A frame past the end lands on frameCount, so the next read delivers 0.
    position = std::min (frame, header.frameCount);

    // 64-bit offset: a long embedded sample passes 4 GiB of data.
    const int64_t offset = (int64_t) (position * (uint64_t) header.channelCount * (uint64_t) header.bytesPerSample);
    file->seek (blockPosition + (int64_t) sizeof (header) + offset);
}

template <typename Sample, typename Convert>
uint64_t MEmbeddedSoundFile::readConverted (Sample* destination, uint64_t frames, Convert convert)
{
    if (! opened || destination == nullptr)
        return 0;

    // Cannot wrap below zero: seek clamps position to frameCount, and reads advance it only by
    // frames delivered.
    frames = std::min (frames, header.frameCount - position);
    const auto channels = (size_t) header.channelCount;

    if (header.bytesPerSample == (int) sizeof (Sample))
    {
        // The division counts whole frames only; a partial frame at the end is not reported.
        const auto got
            = file->read (destination, (size_t) frames * channels * sizeof (Sample)) / (channels * sizeof (Sample));
        position += got;

        // Stored floats may be anything: held to what the 16-bit form can say.
        if constexpr (std::is_floating_point_v<Sample>)
            for (size_t i = 0; i < (size_t) got * channels; ++i)
                destination[i] = std::isfinite (destination[i]) ? std::clamp (destination[i], -1.0f, 1.0f) : 0.0f;

        return got;
    }

    // Stored in the other format: convert through a small stack area.
    uint64_t delivered = 0;
    uint8_t area[8192];
    const size_t frameBytes = channels * (size_t) header.bytesPerSample;
    // Whole frames per pass: 1024 for stereo float (8 bytes each), 4096 for mono int16.
    const uint64_t step = sizeof (area) / frameBytes;

    while (delivered < frames)
    {
        const uint64_t now = std::min (step, frames - delivered);
        const size_t got = file->read (area, (size_t) now * frameBytes) / frameBytes;

        for (size_t i = 0; i < got * channels; ++i)
            *destination++ = convert (area + i * (size_t) header.bytesPerSample);

        delivered += got;
        position += got;

        // A short read ends the loop, and the caller gets the smaller count.
        if (got < now)
            break;
    }

    return delivered;
}

uint64_t MEmbeddedSoundFile::readInt16 (int16_t* destination, uint64_t frames)
{
    return readConverted (destination, frames,
        [] (const uint8_t* p) -> int16_t
        {
            float v;
            std::memcpy (&v, p, sizeof (v));
            // Full scale 1.0 gives 32768, one more than int16 holds, so it becomes 32767; 0.5
            // gives 16384. NaN and infinity become silence.
            return std::isfinite (v) ? (int16_t) std::clamp (v * 32768.0f, -32768.0f, 32767.0f) : int16_t (0);
        });
}

uint64_t MEmbeddedSoundFile::readFloat (float* destination, uint64_t frames)
{
    return readConverted (destination, frames,
        [] (const uint8_t* p) -> float
        {
            int16_t v;
            std::memcpy (&v, p, sizeof (v));
            return (float) v / 32768.0f;
        });
}

} // namespace orvel
