#include "TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace orvel::test
{

void appendLE (Bytes& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((uint8_t) (value >> (8 * i)));
}

WavChunk fmtChunk (int tag, int channels, int rate, int bits, int blockAlign)
{
    WavChunk chunk { "fmt ", {} };
    auto& b = chunk.body;
    appendLE (b, (uint64_t) tag, 2);
    appendLE (b, (uint64_t) channels, 2);
    appendLE (b, (uint64_t) rate, 4);
    appendLE (b, (uint64_t) ((int64_t) rate * channels * bits / 8), 4);
    appendLE (b, (uint64_t) (blockAlign >= 0 ? blockAlign : channels * bits / 8), 2);
    appendLE (b, (uint64_t) bits, 2);
    return chunk;
}

WavChunk dataChunk (const std::vector<int32_t>& samples, int bytesPerSample)
{
    WavChunk chunk { "data", {} };

    for (auto v : samples)
        appendLE (chunk.body, (uint64_t) (uint32_t) (bytesPerSample == 1 ? v + 128 : v), bytesPerSample);

    return chunk;
}

WavChunk smplChunk (int rootKey, const std::vector<std::pair<uint32_t, uint32_t>>& loops)
{
    WavChunk chunk { "smpl", {} };
    auto& b = chunk.body;
    appendLE (b, 0, 4);                  // manufacturer
    appendLE (b, 0, 4);                  // product
    appendLE (b, 22675, 4);              // sample period
    appendLE (b, (uint64_t) rootKey, 4); // MIDI unity note
    appendLE (b, 0, 4);                  // pitch fraction
    appendLE (b, 0, 4);                  // SMPTE format
    appendLE (b, 0, 4);                  // SMPTE offset
    appendLE (b, loops.size(), 4);       // loop count
    appendLE (b, 0, 4);                  // sampler data

    for (size_t i = 0; i < loops.size(); ++i)
    {
        appendLE (b, i, 4); // cue point id
        appendLE (b, 0, 4); // type
        appendLE (b, loops[i].first, 4);
        appendLE (b, loops[i].second, 4);
        appendLE (b, 0, 4); // fraction
        appendLE (b, 0, 4); // play count
    }

    return chunk;
}

Bytes wavBytes (const std::vector<WavChunk>& chunks, int64_t riffSize)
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
    appendLE (out, (uint64_t) (riffSize >= 0 ? riffSize : (int64_t) body.size() + 4), 4);
    out.insert (out.end(), { 'W', 'A', 'V', 'E' });
    out.insert (out.end(), body.begin(), body.end());
    return out;
}

Bytes wav16 (int channels, const std::vector<int32_t>& samples, int rate)
{
    return wavBytes ({ fmtChunk (1, channels, rate, 16), dataChunk (samples, 2) });
}

std::vector<int32_t> rampSamples (int frames, int channels)
{
    std::vector<int32_t> samples;

    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples.push_back ((int16_t) (c == 0 ? f : -f));

    return samples;
}

void writeFile (const std::string& path, const Bytes& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());

    if (! out)
        throw std::runtime_error ("cannot write " + path);
}

Bytes readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return Bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-test-XXXXXX").string();

    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder");

    folder = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}

MInstrumentDocument::Zone fullRangeZone (const std::string& sampleName, const std::string& sourcePath, uint64_t frames)
{
    MInstrumentDocument::Zone zone;
    zone.sampleName = sampleName;
    zone.sourcePath = sourcePath;
    zone.record.rootKey = 60;
    zone.record.keyHigh = 127;
    zone.record.velocityHigh = 127;
    zone.record.sampleEnd = frames - 1;
    zone.record.loopEnd = frames - 1;
    zone.record.release = 100.0f;
    return zone;
}

} // namespace orvel::test
