#pragma once

// A WAV fixture described by its fields, for tools tests and fuzz seeds:
// integer PCM of 8 to 32 bits with known values, optional smpl, inst and
// LIST chunks, and the odd headers real files come with.

#include <WaveWriter.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test
{

struct TestWave
{
    int channels = 2;
    int bits = 16;
    int sampleRate = 44100;
    uint16_t formatTag = 1;
    uint64_t frames = 1000;

    /** smpl chunk: written when rootKey >= 0; every loop as (start, end). */
    int rootKey = -1;
    std::vector<std::pair<uint32_t, uint32_t>> loops;

    bool listBeforeFormat = false; // a LIST chunk ahead of "fmt "
    bool instOfSize7 = false;      // an "inst" chunk whose size field says 7

    /** The value of a frame's channel, as a fraction of full scale. */
    static double valueAt (uint64_t frame, int channel)
    {
        const auto step = (double) ((frame * 7 + (uint64_t) channel * 3) % 200);
        return step / 100.0 - 1.0;
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<wave::Chunk> chunks;

        if (listBeforeFormat)
            chunks.push_back ({ "LIST", { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0 } });

        chunks.push_back (wave::fmtChunk (formatTag, channels, sampleRate, bits));

        if (rootKey >= 0)
            chunks.push_back (wave::smplChunk (rootKey, loops, sampleRate));

        // Seven bytes of content and the pad byte readers must step over.
        if (instOfSize7)
            chunks.push_back ({ "inst", { 60, 0, 0, 0, 127, 0, 127, 0 }, 7 });

        std::vector<int32_t> samples;
        const double fullScale = (double) (1u << (bits - 1));

        for (uint64_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                samples.push_back ((int32_t) (int64_t) (valueAt (f, c) * (fullScale - 1.0)));

        chunks.push_back (wave::dataChunk (samples, bits / 8));
        return wave::wavBytes (chunks);
    }

    bool write (const std::string& path) const
    {
        const auto content = bytes();
        std::FILE* file = std::fopen (path.c_str(), "wb");

        if (file == nullptr)
            return false;

        const bool ok = std::fwrite (content.data(), 1, content.size(), file) == content.size();
        return std::fclose (file) == 0 && ok;
    }
};

} // namespace orvel::test
