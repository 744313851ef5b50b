/*
 * Drives a real processor one block at a time, as a host would, and checks what passes between
 * host and engine: buses, MIDI, output peaks, tempo and offline detection. The fixture attaches a
 * probe to the instrument, which logs the events that arrive and can write samples into the
 * rendered channels, so peaks can be tested without loading an instrument. State such as peak
 * registers and tempo carries over from one block to the next within a test, so the order of the
 * calls matters. The last test builds its own processors because each needs a different host
 * answer.
 */
#include <CQRN.h>
#include <MEngineProbe.h>
#include <MMidi.h>

#include <gtest/gtest.h>

#include <vector>

using namespace orvel;

namespace
{
// Comparable as a whole, so one check on a vector of these covers values, positions, order and any
// event too many or too few.
struct Dispatched
{
    int status, data1, data2, sampleIndex;

    bool operator== (const Dispatched& o) const
    {
        return status == o.status && data1 == o.data1 && data2 == o.data2 && sampleIndex == o.sampleIndex;
    }
};

/** Records what reaches the engine and can stand in for its output. */
class Probe : public MEngineProbe
{
public:
    void eventDispatched (const MEvent& e, int sampleIndex) override
    {
        events.push_back ({ e.status, e.data1, e.data2, sampleIndex });
    }

    // Writes into the engine's own output channels, so the processor measures the values as if
    // they had been rendered. One sample in the middle of the block, index 128 of 256, is enough
    // for a peak. Entries for channels the block does not have are skipped.
    void blockRendered (float* const* channels, int numChannels, int numSamples) override
    {
        renderedChannels = numChannels;

        for (auto [channel, value] : signal)
            if (channel < numChannels)
                channels[channel][numSamples / 2] = value;
    }

    std::vector<Dispatched> events;
    std::vector<std::pair<int, float>> signal;
    // Stays at -1 until a block is rendered, which tells "never called" from "called with no
    // channels".
    int renderedChannels = -1;
};

// Reads its public fields on each call, so a test can change tempo or denominator between blocks.
// The processor keeps only a pointer to it.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        // An empty result is how a host says that it has no position to give.
        if (! available)
            return {};

        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, denominator });
        return info;
    }

    bool available = true;
    double bpm = 120.0;
    int denominator = 4;
};

class CQRNTest : public ::testing::Test
{
protected:
    CQRNTest()
    {
        plugin.instrument.setProbe (&probe);
        plugin.prepareToPlay (48000.0, blockSize);
    }

    // The probe is declared after the plugin and so is destroyed before it; detaching it here
    // keeps the instrument from holding a dangling pointer.
    ~CQRNTest() override { plugin.instrument.setProbe (nullptr); }

    // Takes the MIDI by value because processing clears the buffer, so the caller's own events
    // survive. The default of 32 channels is 16 stereo buses.
    void process (juce::MidiBuffer midi = {}, int channels = 32)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        process (buffer, midi);
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { plugin.processBlock (buffer, midi); }

    static constexpr int blockSize = 256;
    CQRN plugin;
    Probe probe;
};
} // namespace

TEST_F (CQRNTest, identityBusesAndMidi)
{
    EXPECT_EQ (plugin.getName(), "GRANITE Horn v1");
    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_TRUE (plugin.hasEditor());
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (plugin.getBusCount (true), 0);
    // Stops the test on a wrong count, since the loop below dereferences each bus.
    ASSERT_EQ (plugin.getBusCount (false), 16);

    for (int i = 0; i < 16; ++i)
    {
        auto* bus = plugin.getBus (false, i);
        EXPECT_EQ (bus->getName(), "Output " + juce::String (i + 1));
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
    }

    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 32);
    EXPECT_EQ (plugin.getNumPrograms(), 0); // empty library; the wrappers report one
}

TEST_F (CQRNTest, shortMessagesReachTheEngineAtTheirPositionsAndSysexDoesNot)
{
    // One message of each shape at its own position: three bytes, two bytes, one byte and a system
    // exclusive message, which has no entry in the expected list. The last one sits on sample 255,
    // the final one of the block.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    const juce::uint8 generalMidiOn[] = { 0x7E, 0x7F, 0x09, 0x01 };
    midi.addEvent (juce::MidiMessage::createSysExMessage (generalMidiOn, (int) sizeof (generalMidiOn)), 20);
    // JUCE counts channels from 1 but the status byte counts from 0, so channel 10 is expected as
    // noteOn | 9 and channel 3 below as programChange | 2.
    midi.addEvent (juce::MidiMessage::noteOn (10, 64, (juce::uint8) 90), 100);
    midi.addEvent (juce::MidiMessage::programChange (3, 42), 150); // two bytes: data2 is 0
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 33), 160);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 12), 170);
    const auto clock = juce::MidiMessage::midiClock(); // one byte
    midi.addEvent (clock, 180);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 255);

    process (midi);

    const std::vector<Dispatched> expected {
        { MMidi::noteOn, 60, 100, 10 },
        { MMidi::noteOn | 9, 64, 90, 100 },
        { MMidi::programChange | 2, 42, 0, 150 },
        { MMidi::channelPressure, 33, 0, 160 },
        { MMidi::polyPressure, 60, 12, 170 },
        { clock.getRawData()[0], 0, 0, 180 },
        { MMidi::noteOff, 60, 0, 255 },
    };
    EXPECT_EQ (probe.events, expected);
    // The engine takes the program number although the message came in on channel 3.
    EXPECT_EQ (plugin.instrument.getProgram(), 42);
    EXPECT_EQ (plugin.getCurrentProgram(), 0); // a program change message is not a host program change
}

TEST_F (CQRNTest, midiBufferIsClearedAfterProcessing)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    juce::AudioBuffer<float> buffer (32, blockSize);

    // Uses the overload that takes a reference; the other one would clear only its own copy.
    process (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (CQRNTest, hostInputIsNeverLeftInTheOutput)
{
    // 32 matches the full bus layout, while 2 is a buffer with fewer channels than the processor
    // has outputs.
    for (int channels : { 32, 2 })
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);

        // No note is played and the probe adds nothing, so anything but silence afterwards can
        // only be this fill.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.75f, blockSize);

        juce::MidiBuffer midi;
        process (buffer, midi);

        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (buffer.getMagnitude (c, 0, blockSize), 0.0f) << "channel " << c;
    }
}

TEST_F (CQRNTest, renderReceivesTheChannelCountOfTheEnabledBuses)
{
    auto layout = plugin.getBusesLayout();

    // Leaves buses 0 to 3 enabled: four stereo pairs, hence the 8 channels expected below.
    for (int bus = 4; bus < 16; ++bus)
        layout.outputBuses.getReference (bus) = juce::AudioChannelSet::disabled();

    ASSERT_TRUE (plugin.setBusesLayout (layout));
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 8);

    process ({}, plugin.getTotalNumOutputChannels());
    EXPECT_EQ (probe.renderedChannels, 8);
}

TEST_F (CQRNTest, onlyAStereoMainOutputIsSupported)
{
    auto layout = plugin.getBusesLayout();
    EXPECT_TRUE (plugin.checkBusesLayoutSupported (layout));

    layout.outputBuses.getReference (3) = juce::AudioChannelSet::mono(); // other buses are not looked at
    EXPECT_TRUE (plugin.checkBusesLayoutSupported (layout));

    // Bus 3 is still mono, which was just accepted, so the refusals from here on come from bus 0
    // alone.
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (plugin.checkBusesLayoutSupported (layout));

    layout.outputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    EXPECT_FALSE (plugin.checkBusesLayoutSupported (layout));
}

TEST_F (CQRNTest, peakRegistersRiseFromTheOutputAndFollowTheIndexRule)
{
    // Peaks are absolute, so -0.25 reads as 0.25. Even channels feed the left register and odd
    // ones the right: left is the larger of 0.25 (channel 0) and 0.125 (channel 30), right is 0.5
    // from channel 3.
    probe.signal = { { 0, -0.25f }, { 3, 0.5f }, { 30, 0.125f } };
    process();

    EXPECT_FLOAT_EQ (plugin.getPeak (0), 0.25f);
    EXPECT_FLOAT_EQ (plugin.getPeak (3), 0.5f);
    EXPECT_FLOAT_EQ (plugin.getPeak (30), 0.125f);
    EXPECT_FLOAT_EQ (plugin.getPeak (1), 0.0f);
    EXPECT_FLOAT_EQ (plugin.getPeak (CQRN::leftPeakIndex), 0.25f);
    EXPECT_FLOAT_EQ (plugin.getPeak (CQRN::rightPeakIndex), 0.5f);
    // Indices outside the registers read as 0.
    EXPECT_EQ (plugin.getPeak (-1), 0.0f);
    EXPECT_EQ (plugin.getPeak (34), 0.0f);

    // 0.1 is below the 0.25 held for channel 0 and leaves it alone; 0.9 is above the 0.5 held for
    // channel 3 and replaces it.
    probe.signal = { { 0, 0.1f }, { 3, 0.9f } }; // registers only rise
    process();
    EXPECT_FLOAT_EQ (plugin.getPeak (0), 0.25f);
    EXPECT_FLOAT_EQ (plugin.getPeak (3), 0.9f);
    EXPECT_FLOAT_EQ (plugin.getPeak (CQRN::rightPeakIndex), 0.9f);

    // Returns the peaks and resets the registers in one call, so the next reading starts from 0.
    const auto taken = plugin.takePeaks();
    EXPECT_FLOAT_EQ (taken[3], 0.9f);
    EXPECT_FLOAT_EQ (taken[(size_t) CQRN::leftPeakIndex], 0.25f);

    for (int i = 0; i < CQRN::peakRegisterCount; ++i)
        EXPECT_EQ (plugin.getPeak (i), 0.0f);
}

TEST_F (CQRNTest, offlineRenderingLeavesThePeakRegistersAlone)
{
    // In real time this signal would raise both channels and the left and right registers to 0.5,
    // so zeros show that the offline block was not measured.
    probe.signal = { { 0, 0.5f }, { 1, 0.5f } };
    plugin.setNonRealtime (true);
    process();

    for (int i = 0; i < CQRN::peakRegisterCount; ++i)
        EXPECT_EQ (plugin.getPeak (i), 0.0f) << "register " << i;
}

TEST_F (CQRNTest, tempoMovesOnlyBeyondATenthOfABeatPerMinute)
{
    TestPlayHead head;
    plugin.setPlayHead (&head);

    struct Step
    {
        double bpm;
        int denominator;
        float expectedTempo;
        int expectedDenominator;
    };

    // Each step is compared with the tempo stored by the one before, so they cannot be reordered.
    // 120.25 is only 0.05 away from the stored 120.2 and gets through just because the denominator
    // changes with it.
    const Step steps[] = {
        { 120.05, 4, 120.0f, 4 },  // within 0.1: unchanged
        { 120.2, 4, 120.2f, 4 },   // beyond: stored
        { 120.25, 8, 120.25f, 8 }, // a new denominator stores both
        { 90.0, 8, 90.0f, 8 },
    };

    for (const auto& step : steps)
    {
        head.bpm = step.bpm;
        head.denominator = step.denominator;
        process();
        EXPECT_FLOAT_EQ (plugin.instrument.getTempo(), step.expectedTempo) << step.bpm;
        EXPECT_EQ (plugin.instrument.getTimeSigDenominator(), step.expectedDenominator);
    }

    head.available = false; // a failed read changes nothing
    // Far enough from the stored 90 to be taken if it were read, so an unchanged tempo proves that
    // it was not.
    head.bpm = 60.0;
    process();
    EXPECT_FLOAT_EQ (plugin.instrument.getTempo(), 90.0f);

    // Covers a host without a play head, and also detaches the local one before it goes out of
    // scope.
    plugin.setPlayHead (nullptr);
    process();
    EXPECT_FLOAT_EQ (plugin.instrument.getTempo(), 90.0f);
}

TEST_F (CQRNTest, aVst2HostThatDoesNotSayIsTakenToBounceWhenItRunsFarAheadOfTheClock)
{
    // Blocks back to back: far faster than real time. A host that answers
    // "offline" or "real time" is believed; one that answers nothing (0) is
    // judged by its pace.
    for (const auto& [level, offline] : { std::pair { 0, true }, { 2, false }, { 4, true } })
    {
        // A new processor for each answer, so neither the pace measured nor the offline state of
        // one case reaches the next.
        CQRN fresh;
        // prepareToPlay does not itself set the rate and block size that JUCE's getSampleRate()
        // and getBlockSize() return; this call does.
        fresh.setRateAndBufferSizeDetails (48000.0, blockSize); // as the wrapper does
        fresh.prepareToPlay (48000.0, blockSize);
        // Stands in for the host: opcode 23 gets the process level under test, and other opcodes
        // get 0.
        fresh.handleVstHostCallbackAvailable (
            [answer = level] (juce::int32 opcode, juce::pointer_sized_int, juce::pointer_sized_int, void*,
                float) -> juce::pointer_sized_int { return opcode == 23 ? answer : 0; });

        juce::AudioBuffer<float> buffer (32, blockSize);

        // 100 blocks of 256 samples are 25600 samples, about 533 ms at 48 kHz, processed without a
        // pause between them.
        for (int block = 0; block < 100; ++block) // half a second of audio
        {
            juce::MidiBuffer midi;
            fresh.processBlock (buffer, midi);
        }

        // All three cases run equally fast: level 2 must stay real time despite the pace, level 4
        // is offline because the host says so, and level 0 is offline by pace alone.
        EXPECT_EQ (fresh.isNonRealtime(), offline) << "process level " << level;
    }
}
