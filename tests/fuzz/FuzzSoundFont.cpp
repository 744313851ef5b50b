// libFuzzer target: SoundFont banks, read, every preset combined and
// converted, and the first preset loaded straight from the bank and played
// (every output sample must be finite).

#include "FuzzFixtures.h"
#include "FuzzPlay.h"

#include <MInstrument.h>
#include <MSoundFont.h>
#include <MSoundFontImport.h>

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
    test::writeBytes (path, data, size);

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

    test::playAndCheck (target, { 36, 60, 72 }, 3);
    return 0;
}
