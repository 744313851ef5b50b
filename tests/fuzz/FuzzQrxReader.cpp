// libFuzzer target: the instrument file reader on arbitrary bytes.
//
// Each input is written to input.qrx in a scratch folder that also holds the
// WAV files WAV-naming seeds refer to, then loaded into one instrument (as
// the plug-in loads one file after another into the same instrument), played
// (a few blocks with notes, bend, the filter and every effect on; every
// output sample must be finite) and read by readInstrumentSummary.

#include "FuzzFixtures.h"

#include <MInstrument.h>
#include <MMidi.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace orvel;

namespace
{
void writeReferencedWaves()
{
    for (const auto& [name, wave] : test::waveVariants())
        wave.write ((test::scratchFolder() / name).string());

    // The seeds name it "Samples\\tone.wav": libraries made on Windows differ in case.
    std::filesystem::create_directories (test::scratchFolder() / "Samples");
    test::waveVariants()[1].second.write ((test::scratchFolder() / "Samples" / "Tone.wav").string());
}

MInstrument& instrument()
{
    // An object, not a leaked pointer: it must leave the engine's worker
    // before the worker itself ends at exit.
    static const bool ready = (writeReferencedWaves(), true);
    static MInstrument shared;
    static const bool prepared = (shared.setSampleRate (44100.0f), true);
    (void) ready;
    (void) prepared;
    return shared;
}

/** Plays what the load left in the instrument, with the values it read
    intact apart from the switches that give every value a way out. */
void playLoaded (MInstrument& target)
{
    auto& s = target.settings;
    s.distortionEnable = s.convolutionEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    s.clipOutput = 0;

    if (s.filterType == 0)
        s.filterType = 1;

    target.applySettings();

    constexpr int channelCount = 4, blockSize = 256;
    static std::vector<float> storage ((size_t) channelCount * blockSize);
    float* channels[channelCount];

    for (int c = 0; c < channelCount; ++c)
        channels[c] = storage.data() + (size_t) c * blockSize;

    target.addMidiEvent (MMidi::noteOn, 0, 60, 100, 0);
    target.addMidiEvent (MMidi::noteOn, 1, 36, 1, 7);
    target.addMidiEvent (MMidi::noteOn, 0, 96, 127, 100);
    target.addMidiEvent (MMidi::pitchBend, 0, 0, 127, 120);
    target.addMidiEvent (MMidi::noteOff, 0, 60, 0, 200);

    for (int block = 0; block < 4; ++block)
    {
        target.render (channels, channelCount, blockSize);

        for (float x : storage)
            if (! std::isfinite (x))
                std::abort();
    }
}

/** Settings a load that stops before the record leaves in place: small, so
    every input starts from the same cheap voice pool. */
MInstrumentSettings startSettings()
{
    auto s = MInstrumentSettings::defaults();
    s.voiceCount = s.storedVoiceCount = 4;
    s.streamBufferFrames = s.storedStreamBufferFrames = 256;
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& target = instrument();
    const auto path = test::scratchFolder() / "input.qrx";
    test::writeBytes (path, data, size);

    target.settings = startSettings();

    // A failed load leaves what it read so far, and the plug-in plays that too.
    target.loadInstrument (path.string());
    playLoaded (target);

    std::string text;
    MInstrument::readInstrumentSummary (path.string(), MInstrument::SummaryText::vendor, text);
    MInstrument::readInstrumentSummary (path.string(), MInstrument::SummaryText::name, text);

    // Back to a small empty instrument, so that each run frees what it
    // allocated (the fuzzer's leak check counts) and the next starts alike.
    // Outside a load nothing keeps the worker out of the zones: it finishes
    // the refills the notes asked for before they go.
    target.waitForStreams (10000);
    // A load queues a controller reset; one rendered sample takes the queue.
    target.clearInstrument();
    target.settings = startSettings();
    target.rebuildVoices();
    target.applySettings();
    std::array<float, 2> left {}, right {};
    float* channels[] = { left.data(), right.data() };
    target.render (channels, 2, 1);
    return 0;
}
