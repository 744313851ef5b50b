// libFuzzer target: SFZ text, read, converted and loaded.
//
// Each input is written to input.sfz in a scratch folder that holds the WAV
// files the seeds name (and an include file), then loaded into one
// instrument the way the library loads an SFZ entry and played for a few
// blocks; every output sample must be finite.

#include "FuzzFixtures.h"

#include <MInstrument.h>
#include <MMidi.h>
#include <MSfzFile.h>

#include <cmath>
#include <cstdlib>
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
    std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (data), (std::streamsize) size);

    // The parser alone, on the bytes as text.
    MSfzFile sfz;
    std::string error;
    sfz.parse (std::string (reinterpret_cast<const char*> (data), size), path, error);

    if (! target.loadInstrument (path))
        return 0;

    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };

    for (int note : { 36, 60, 61, 64, 90 })
        target.addMidiEvent (MMidi::noteOn, 0, note, 100, 0);

    for (int block = 0; block < 4; ++block)
    {
        if (block == 2)
            for (int note : { 36, 60, 61, 64, 90 })
                target.addMidiEvent (MMidi::noteOff, 0, note, 0, 0);

        target.render (channels, 2, 256);

        for (size_t i = 0; i < left.size(); ++i)
            if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                std::abort();
    }

    return 0;
}
