#pragma once

// Fixtures made at test time: plain WAV files (any other layout comes from
// WaveWriter.h), temporary folders, and small instrument documents.

#include <MInstrumentWriter.h>
#include <WaveWriter.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvel::test
{

using wave::Bytes;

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
