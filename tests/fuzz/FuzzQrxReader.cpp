// libFuzzer target: the instrument file reader on arbitrary bytes.
//
// Each input is written to input.qrx in a scratch folder that also holds the
// WAV files WAV-naming seeds refer to, then loaded into one instrument (as
// the plug-in loads one file after another into the same instrument) and
// read by readInstrumentSummary.

#include "FuzzFixtures.h"

#include <MInstrument.h>

#include <array>

using namespace orvel;

namespace
{
void writeReferencedWaves ()
{
    for (const auto& [name, wave] : fuzz::waveVariants ())
        wave.write ((fuzz::scratchFolder () / name).string ());

    // The seeds name it "Samples\\tone.wav": libraries made on Windows differ in case.
    std::filesystem::create_directories (fuzz::scratchFolder () / "Samples");
    fuzz::waveVariants ()[1].second.write ((fuzz::scratchFolder () / "Samples" / "Tone.wav").string ());
}

MInstrument& instrument ()
{
    // An object, not a leaked pointer: it must leave the engine's worker
    // before the worker itself ends at exit.
    static const bool ready = (writeReferencedWaves (), true);
    static MInstrument shared;
    (void) ready;
    return shared;
}

/** Settings a load that stops before the record leaves in place: small, so
    every input starts from the same cheap voice pool. */
MInstrumentSettings startSettings ()
{
    auto s = MInstrumentSettings::defaults ();
    s.voiceCount = s.storedVoiceCount = 4;
    s.streamBufferFrames = s.storedStreamBufferFrames = 256;
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& target = instrument ();
    const auto path = fuzz::scratchFolder () / "input.qrx";
    fuzz::writeBytes (path, data, size);

    target.settings = startSettings ();
    target.loadInstrument (path.string ());

    std::string text;
    MInstrument::readInstrumentSummary (path.string (), MInstrument::SummaryText::vendor, text);
    MInstrument::readInstrumentSummary (path.string (), MInstrument::SummaryText::name, text);

    // Back to a small empty instrument, so that each run frees what it
    // allocated (the fuzzer's leak check counts) and the next starts alike.
    // A load queues a controller reset; one rendered sample takes the queue.
    target.clearInstrument ();
    target.settings = startSettings ();
    target.rebuildVoices ();
    target.applySettings ();
    std::array<float, 2> left {}, right {};
    float* channels[] = { left.data (), right.data () };
    target.render (channels, 2, 1);
    return 0;
}
