// libFuzzer target: SFZ text, read, converted and loaded.
//
// Each input is written to input.sfz in a scratch folder that holds the WAV
// files the seeds name (and an include file), then loaded into one
// instrument the way the library loads an SFZ entry and played for a few
// blocks; every output sample must be finite.

#include "FuzzFixtures.h"
#include "FuzzPlay.h"

#include <MInstrument.h>
#include <MSfzFile.h>

#include <fstream>
#include <vector>

using namespace orvel;

namespace
{
void writeFixtures()
{
    for (const auto& [name, wave] : test::waveVariants())
        wave.write ((test::scratchFolder() / name).string());

    std::ofstream (test::scratchFolder() / "part.sfz") << "<group> ampeg_release=0.1\n<region> sample=loop.wav\n";
}

MInstrument& instrument()
{
    static const bool ready = (writeFixtures(), true);
    static MInstrument shared;
    static const bool prepared = (shared.setSampleRate (44100.0f), true);
    (void) ready;
    (void) prepared;
    return shared;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& target = instrument();
    const auto path = (test::scratchFolder() / "input.sfz").string();
    test::writeBytes (path, data, size);

    // The parser alone, on the bytes as text.
    MSfzFile sfz;
    std::string error;
    sfz.parse (std::string (reinterpret_cast<const char*> (data), size), path, error);

    if (! target.loadInstrument (path))
        return 0;

    test::playAndCheck (target, { 36, 60, 61, 64, 90 }, 4);
    return 0;
}
