#pragma once

// RIFF WAVE files written chunk by chunk: the demo's samples and the WAV
// fixtures of tests and fuzz seeds. Integer PCM of 8 to 32 bits, a "smpl"
// chunk with root key and loops, any other chunk as given, and sizes that may
// lie, for the files a reader must survive. An odd chunk gets no pad byte:
// the player's reader expects none.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvel::wave
{

using Bytes = std::vector<uint8_t>;

void appendLE (Bytes& out, uint64_t value, int bytes);

struct Chunk
{
    std::string id;
    Bytes body;
    int64_t declaredSize = -1; // -1: the body's size
};

/** "fmt " chunk body: tag, channels, rate, bits; blockAlign -1 computes it. */
Chunk fmtChunk (int tag, int channels, int rate, int bits, int blockAlign = -1);

/** "data" chunk of little-endian integer samples of the given width; 8-bit
    samples are stored unsigned, as the format has them. */
Chunk dataChunk (const std::vector<int32_t>& samples, int bytesPerSample);

/** "smpl" chunk with a root key and loops (start, end), each end the loop's
    last frame, as the format has it; the sample period is the rate's. */
Chunk smplChunk (int rootKey, const std::vector<std::pair<uint32_t, uint32_t>>& loops, int rate = 44100);

/** RIFF/WAVE bytes of the chunks in order; riffSize -1 computes it. */
Bytes wavBytes (const std::vector<Chunk>& chunks, int64_t riffSize = -1);

} // namespace orvel::wave
