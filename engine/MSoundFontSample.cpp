/*
 * Reads 16-bit samples straight from the bank file as they are asked for, keeping only a small
 * scratch buffer in memory. open checks that the sample lies inside the data and sizes the
 * scratch, which the reads need. readInt16 does the file access and moves position; readFloat
 * converts what readInt16 delivers. Starts are counted in 16-bit points from dataOffset, and a
 * negative right start means mono.
 */
#include "MSoundFontSample.h"

#include <algorithm>

namespace orvel
{

MSoundFontSample::MSoundFontSample (std::string bank, int64_t offset, uint64_t points, int64_t leftStart,
    int64_t rightStart, uint64_t frames, int32_t sampleRate, std::string sampleName)
    : bankPath (std::move (bank))
    , dataOffset (offset)
    , dataPoints (points)
    , left (leftStart)
    , right (rightStart)
    , frameCount (frames)
    , rate (sampleRate)
    , name (std::move (sampleName))
{
}

bool MSoundFontSample::open (const std::string&, MSharedFileStream, int64_t)
{
    // The bank was read before; a file changed since must still hold the data.
    const auto fits = [this] (int64_t start)
    { return start < 0 || ((uint64_t) start <= dataPoints && frameCount <= dataPoints - (uint64_t) start); };

    if (frameCount == 0 || left < 0 || ! fits (left) || ! fits (right) || ! file.openForReading (bankPath)
        || dataOffset + (int64_t) dataPoints * 2 > file.size())
    {
        file.close();
        return false;
    }

    // Three parts of one step each: left and right for interleaving in readInt16, and the values
    // readFloat converts.
    scratch.assign (stepFrames * 3, 0);
    position = 0;
    return true;
}

// Only the file is opened again; position and scratch are left alone, so reading continues where
// it was.
void MSoundFontSample::reopen()
{
    if (! file.isOpen())
        file.openForReading (bankPath);
}

bool MSoundFontSample::writeEmbedded (MFileStream& output, int bytesPerSample)
{
    return writeEmbeddedBlock (output, bytesPerSample);
}

uint64_t MSoundFontSample::readInt16 (int16_t* destination, uint64_t frames)
{
    if (! file.isOpen() || scratch.empty())
        return 0;

    uint64_t done = 0;
    frames = std::min (frames, frameCount - position);

    while (done < frames)
    {
        const uint64_t n = std::min (stepFrames, frames - done);
        const auto bytes = (size_t) n * 2;
        int16_t* out = destination + done * (uint64_t) channelCount();

        if (right < 0)
        {
            // Points are two bytes: with dataOffset 100, left 10 and position 5, the read starts
            // at byte 130. A short read drops the whole step, and position stays at its start.
            if (file.readAt (dataOffset + (left + (int64_t) position) * 2, out, bytes) != bytes)
                break;
        }
        else
        {
            // The sides lie apart in the bank, so each is read into its own part of the scratch
            // before interleaving.
            int16_t* l = scratch.data();
            int16_t* r = l + stepFrames;

            if (file.readAt (dataOffset + (left + (int64_t) position) * 2, l, bytes) != bytes
                || file.readAt (dataOffset + (right + (int64_t) position) * 2, r, bytes) != bytes)
                break;

            for (uint64_t f = 0; f < n; ++f)
            {
                out[f * 2] = l[f];
                out[f * 2 + 1] = r[f];
            }
        }

        done += n;
        position += n;
    }

    return done;
}

uint64_t MSoundFontSample::readFloat (float* destination, uint64_t frames)
{
    if (scratch.empty())
        return 0;

    const auto channels = (uint64_t) channelCount();
    uint64_t done = 0;

    while (done < frames)
    {
        // The last third of the scratch, a step of mono or half a step of stereo.
        const uint64_t n = std::min (stepFrames / channels, frames - done);
        int16_t* values = scratch.data() + stepFrames * 2;
        const uint64_t got = readInt16 (values, n);

        for (uint64_t i = 0; i < got * channels; ++i)
            destination[done * channels + i] = (float) values[i] * (1.0f / 32768.0f);

        done += got;

        // Fewer frames than asked means the sample's end or a failed read, so asking again would
        // gain nothing.
        if (got < n)
            break;
    }

    return done;
}

} // namespace orvel
