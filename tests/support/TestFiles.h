#pragma once

// Fixtures made at test time: WAV files with any chunk layout, temporary
// folders, and small instrument documents.

#include <MInstrumentWriter.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvel::test
{

using Bytes = std::vector<uint8_t>;

void appendLE (Bytes& out, uint64_t value, int bytes);

struct WavChunk
{
    std::string id;
    Bytes body;
    int64_t declaredSize = -1; // -1: the body's size
};

/** "fmt " chunk body: tag, channels, rate, bits; blockAlign 0 computes it. */
WavChunk fmtChunk (int tag, int channels, int rate, int bits, int blockAlign = -1);

/** "data" chunk of little-endian integer samples of the given width. */
WavChunk dataChunk (const std::vector<int32_t>& samples, int bytesPerSample);

/** "smpl" chunk with a root key and loops (start, end). */
WavChunk smplChunk (int rootKey, const std::vector<std::pair<uint32_t, uint32_t>>& loops);

/** RIFF/WAVE bytes; riffSize -1 computes it. */
Bytes wavBytes (const std::vector<WavChunk>& chunks, int64_t riffSize = -1);

/** A plain 16-bit PCM WAV with the given interleaved samples. */
Bytes wav16 (int channels, const std::vector<int32_t>& samples, int rate = 44100);

/** A ramp of frames whose left value is frame index (wrapped to int16) and
    right value its negation, for checking positions. */
std::vector<int32_t> rampSamples (int frames, int channels);

void writeFile (const std::string& path, const Bytes& bytes);
Bytes readFile (const std::string& path);

/** A fresh folder below the system's temporary folder, removed afterwards. */
class TempDir
{
public:
    TempDir();
    ~TempDir();

    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    std::string path (const std::string& name) const { return folder + "/" + name; }
    const std::string& root() const { return folder; }

private:
    std::string folder;
};

/** A zone of the whole sample, all keys and velocities. */
MInstrumentDocument::Zone fullRangeZone (const std::string& sampleName, const std::string& sourcePath, uint64_t frames);

} // namespace orvel::test
