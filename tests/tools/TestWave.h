#pragma once

// A small RIFF WAVE writer for test fixtures and fuzz seeds: integer PCM of
// 8 to 32 bits, optional smpl, inst and LIST chunks, and a way to write the
// odd headers real files come with.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace orvel::testing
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
        std::vector<uint8_t> chunks;

        if (listBeforeFormat)
            addChunk (
                chunks, "LIST", std::vector<uint8_t> { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0 });

        std::vector<uint8_t> format;
        const int bytesPerSample = bits / 8;
        put (format, formatTag, 2);
        put (format, (uint32_t) channels, 2);
        put (format, (uint32_t) sampleRate, 4);
        put (format, (uint32_t) (sampleRate * channels * bytesPerSample), 4);
        put (format, (uint32_t) (channels * bytesPerSample), 2);
        put (format, (uint32_t) bits, 2);
        addChunk (chunks, "fmt ", format);

        if (rootKey >= 0)
        {
            std::vector<uint8_t> sampler;
            put (sampler, 0, 4); // manufacturer
            put (sampler, 0, 4); // product
            put (sampler, 22675, 4);
            put (sampler, (uint32_t) rootKey, 4);
            put (sampler, 0, 4); // pitch fraction
            put (sampler, 0, 4); // SMPTE format
            put (sampler, 0, 4); // SMPTE offset
            put (sampler, (uint32_t) loops.size(), 4);
            put (sampler, 0, 4); // sampler data

            for (size_t i = 0; i < loops.size(); ++i)
            {
                put (sampler, (uint32_t) i, 4);
                put (sampler, 0, 4);
                put (sampler, loops[i].first, 4);
                put (sampler, loops[i].second, 4);
                put (sampler, 0, 4);
                put (sampler, 0, 4);
            }

            addChunk (chunks, "smpl", sampler);
        }

        if (instOfSize7)
        {
            // Seven bytes of content and the pad byte readers must step over.
            chunks.insert (chunks.end(), { 'i', 'n', 's', 't', 7, 0, 0, 0, 60, 0, 0, 0, 127, 0, 127, 0 });
        }

        std::vector<uint8_t> data;
        const double fullScale = (double) (1u << (bits - 1));

        for (uint64_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
            {
                auto v = (int64_t) (valueAt (f, c) * (fullScale - 1.0));

                if (bits == 8)
                    v += 128;

                put (data, (uint32_t) v, bytesPerSample);
            }

        addChunk (chunks, "data", data);

        std::vector<uint8_t> file { 'R', 'I', 'F', 'F' };
        put (file, (uint32_t) (chunks.size() + 4), 4);
        file.insert (file.end(), { 'W', 'A', 'V', 'E' });
        file.insert (file.end(), chunks.begin(), chunks.end());
        return file;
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

private:
    static void put (std::vector<uint8_t>& out, uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back ((uint8_t) (value >> (8 * i)));
    }

    static void addChunk (std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& content)
    {
        out.insert (out.end(), id, id + 4);
        put (out, (uint32_t) content.size(), 4);
        out.insert (out.end(), content.begin(), content.end());
    }
};

} // namespace orvel::testing
