// libFuzzer target: SoundFont banks, read, every preset combined and
// converted, and the first preset loaded straight from the bank and played
// (every output sample must be finite).

#include "FuzzFixtures.h"

#include <MInstrument.h>
#include <MMidi.h>
#include <MSoundFont.h>
#include <MSoundFontImport.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

using namespace orvel;

namespace
{
MInstrument& instrument()
{
    static MInstrument shared;
    static const bool prepared = (shared.setSampleRate (44100.0f), true);
    (void) prepared;
    return shared;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto path = (test::scratchFolder() / "input.sf2").string();
    std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (data), (std::streamsize) size);

    MSoundFont bank;
    std::string error;

    if (! bank.read (path, error))
        return 0;

    for (size_t p = 0; p < bank.presets.size() && p < 16; ++p)
    {
        MInstrumentDocument doc;
        std::vector<MSoundFontImport::SampleUse> uses;
        MSoundFontImport::Report report;
        MSoundFontImport::convert (bank, p, doc, uses, report, error);
    }

    if (bank.presets.empty())
        return 0;

    auto& target = instrument();
    const auto& first = bank.presets.front();

    if (! target.loadInstrument (MSoundFontImport::presetPath (path, first.bank, first.program)))
        return 0;

    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };

    for (int note : { 36, 60, 72 })
        target.addMidiEvent (MMidi::noteOn, 0, note, 100, 0);

    for (int block = 0; block < 3; ++block)
    {
        if (block == 1)
            for (int note : { 36, 60, 72 })
                target.addMidiEvent (MMidi::noteOff, 0, note, 0, 0);

        target.render (channels, 2, 256);

        for (size_t i = 0; i < left.size(); ++i)
            if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                std::abort();
    }

    return 0;
}
