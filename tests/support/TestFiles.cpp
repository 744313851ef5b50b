/*
 * Makes the files and zone records the tests start from. Samples go from a generator such as
 * rampSamples through wav16 into bytes, and writeFile puts them at a path usually taken from a
 * TempDir, which deletes its folder when it goes. Failures to write or to create the folder throw.
 */
#include "TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace orvel::test
{

Bytes wav16 (int channels, const std::vector<int32_t>& samples, int rate)
{
    return wave::wavBytes ({ wave::fmtChunk (1, channels, rate, 16), wave::dataChunk (samples, 2) });
}

std::vector<int32_t> rampSamples (int frames, int channels)
{
    std::vector<int32_t> samples;

    // The cast wraps long ramps: frame 40000 gives -25536 on the left and 25536 on the right.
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
    // A file that cannot be opened yields empty bytes, not an exception.
    return Bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-test-XXXXXX").string();

    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder");

    folder = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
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
    // End points are the index of the last frame, 39999 for 40000 frames, so frames must be at
    // least 1.
    zone.record.sampleEnd = frames - 1;
    zone.record.loopEnd = frames - 1;
    zone.record.release = 100.0f;
    return zone;
}

} // namespace orvel::test
