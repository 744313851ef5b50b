/*
 * Builds RIFF WAVE files in memory. The chunk functions fill a body through appendLE, and wavBytes
 * joins the chunks in the order given, adding each id and size and then the RIFF header. Sizes are
 * worked out only in that last step, so a body may still change before it. The caller keeps the
 * format, sample width and chunk order consistent.
 */
#include "WaveWriter.h"

#include <cmath>

namespace orvel::wave
{

void appendLE (Bytes& out, uint64_t value, int bytes)
{
    // Higher bits are dropped: 0x1234 in 2 bytes gives 34 12. More than 8 bytes would shift past
    // the value's width, which is undefined.
    for (int i = 0; i < bytes; ++i)
        out.push_back ((uint8_t) (value >> (8 * i)));
}

Chunk fmtChunk (int tag, int channels, int rate, int bits, int blockAlign)
{
    Chunk chunk { "fmt ", {} };
    auto& b = chunk.body;
    appendLE (b, (uint64_t) tag, 2);
    appendLE (b, (uint64_t) channels, 2);
    appendLE (b, (uint64_t) rate, 4);
    // Bytes per second, multiplied in 64 bits so that a high rate cannot overflow int: 44100 * 2 *
    // 16 / 8 = 176400.
    appendLE (b, (uint64_t) ((int64_t) rate * channels * bits / 8), 4);
    appendLE (b, (uint64_t) (blockAlign >= 0 ? blockAlign : channels * bits / 8), 2);
    appendLE (b, (uint64_t) bits, 2);
    return chunk;
}

Chunk dataChunk (const std::vector<int32_t>& samples, int bytesPerSample)
{
    Chunk chunk { "data", {} };
    chunk.body.reserve (samples.size() * (size_t) bytesPerSample);

    // Adding 128 moves -128..127 to 0..255. Wider samples keep their two's complement bytes: -2 in
    // 2 bytes gives FE FF.
    for (auto v : samples)
        appendLE (chunk.body, (uint64_t) (uint32_t) (bytesPerSample == 1 ? v + 128 : v), bytesPerSample);

    return chunk;
}

Chunk smplChunk (int rootKey, const std::vector<std::pair<uint32_t, uint32_t>>& loops, int rate)
{
    Chunk chunk { "smpl", {} };
    auto& b = chunk.body;
    appendLE (b, 0, 4);                                                  // manufacturer
    appendLE (b, 0, 4);                                                  // product
    // 44100 Hz gives 22676; a rate of 0 or less writes 0 instead of dividing by it.
    appendLE (b, rate > 0 ? (uint64_t) std::lround (1e9 / rate) : 0, 4); // sample period, ns
    appendLE (b, (uint64_t) rootKey, 4);                                 // MIDI unity note
    appendLE (b, 0, 4);                                                  // pitch fraction
    appendLE (b, 0, 4);                                                  // SMPTE format
    appendLE (b, 0, 4);                                                  // SMPTE offset
    appendLE (b, loops.size(), 4);                                       // loop count
    appendLE (b, 0, 4);                                                  // sampler data

    for (size_t i = 0; i < loops.size(); ++i)
    {
        appendLE (b, i, 4); // cue point id
        appendLE (b, 0, 4); // forward
        appendLE (b, loops[i].first, 4);
        appendLE (b, loops[i].second, 4);
        appendLE (b, 0, 4); // fraction
        appendLE (b, 0, 4); // endless
    }

    return chunk;
}

Bytes wavBytes (const std::vector<Chunk>& chunks, int64_t riffSize)
{
    Bytes body;

    for (const auto& chunk : chunks)
    {
        body.insert (body.end(), chunk.id.begin(), chunk.id.end());
        appendLE (body,
            (uint64_t) (uint32_t) (chunk.declaredSize >= 0 ? chunk.declaredSize : (int64_t) chunk.body.size()), 4);
        body.insert (body.end(), chunk.body.begin(), chunk.body.end());
    }

    Bytes out { 'R', 'I', 'F', 'F' };
    // The 4 counts "WAVE"; "RIFF" and this field are left out, so the computed size is the file's
    // length less 8.
    appendLE (out, (uint64_t) (riffSize >= 0 ? riffSize : (int64_t) body.size() + 4), 4);
    out.insert (out.end(), { 'W', 'A', 'V', 'E' });
    out.insert (out.end(), body.begin(), body.end());
    return out;
}

} // namespace orvel::wave
