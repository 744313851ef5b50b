// What a host sees when it loads the built plug-in binaries.
#include <juce_audio_processors/juce_audio_processors.h>

#include "HostLibrary.h"
#include "PluginBinaries.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace orvel::test;

namespace
{
class PluginHostTest : public ::testing::TestWithParam<PluginBinary>
{
protected:
    void SetUp() override
    {
        formats.addDefaultFormats();
        format = formatOf (formats, GetParam());
        ASSERT_NE (format, nullptr) << "no " << GetParam().formatName << " host in this build";

        const juce::File binary (juce::File (GetParam().path).getLinkedTarget());
        ASSERT_TRUE (binary.exists()) << binary.getFullPathName();

        findPluginTypes (*format, GetParam(), types);
        ASSERT_EQ (types.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        juce::String error;
        auto instance = formats.createPluginInstance (*types[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static bool isVst2() { return juce::String (GetParam().formatName) == "VST"; }

    juce::AudioPluginFormatManager formats;
    juce::AudioPluginFormat* format = nullptr;
    juce::OwnedArray<juce::PluginDescription> types;
};
} // namespace

TEST_P (PluginHostTest, describesItsIdentity)
{
    const auto& description = *types[0];

    // VST 2 hosts list the module by file name and show the effect name.
    EXPECT_EQ (isVst2() ? description.descriptiveName : description.name, "GRANITE Horn v1");
    EXPECT_EQ (description.manufacturerName, "Pembrake Audio");
    if (juce::String (GetParam().formatName) == "LV2")
    {
        // LV2 carries the version as minor and micro numbers, which JUCE's
        // host does not report; read them where hosts read them.
        const auto turtle = juce::File (GetParam().path).getChildFile ("dsp.ttl").loadFileAsString();
        EXPECT_TRUE (turtle.contains ("lv2:minorVersion 9 ;"));
        EXPECT_TRUE (turtle.contains ("lv2:microVersion 3 ;"));

        // Absolute IRIs: an empty or bare one resolves to the file itself.
        EXPECT_TRUE (turtle.contains ("foaf:mbox <mailto:")) << turtle;
        EXPECT_TRUE (turtle.contains ("foaf:homepage <https://")) << turtle;
    }
    else
    {
        EXPECT_TRUE (description.version == "2.9.3" || description.version == "2.9.3.0") << description.version;
    }
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 32);

    if (isVst2())
    {
        EXPECT_EQ (description.uniqueId, 0x53746459); // 'StdY'
    }
}

TEST_P (PluginHostTest, hasSixteenStereoOutputsAndMidiInput)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "GRANITE Horn v1");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 16);

    for (int i = 0; i < 16; ++i)
    {
        const auto* bus = instance->getBus (false, i);
        // A VST 2 host names a bus after its first pin ("Output 1 L").
        EXPECT_EQ (bus->getName(), "Output " + juce::String (i + 1) + (isVst2() ? " L" : ""));
        EXPECT_EQ (bus->getLastEnabledLayout(), juce::AudioChannelSet::stereo()) << "bus " << i;
    }

    EXPECT_EQ (instance->getTotalNumOutputChannels(), 32);
}

TEST_P (PluginHostTest, rendersSilenceWithNotes)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    constexpr int blockSize = 512;
    instance->setRateAndBufferSizeDetails (48000.0, blockSize);
    instance->prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), blockSize);

    for (int block = 0; block < 4; ++block)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, blockSize);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block, (juce::uint8) 100), 17);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + block), 400);
        instance->processBlock (buffer, midi);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            EXPECT_EQ (buffer.getMagnitude (c, 0, blockSize), 0.0f) << "block " << block << " channel " << c;
    }

    instance->releaseResources();
}

namespace
{
/** Our parameter names in the order the processor creates them. */
juce::StringArray expectedParameterNames()
{
    juce::StringArray names { "Gain", "Pan", "Glide Time", "Filter Cutoff Frequency", "LFO Rate", "LFO Depth",
        "Distortion Enable", "Distortion Drive", "Distortion Gain", "Distortion Mix", "Delay Enable", "Delay Time",
        "Delay Feedback", "Delay Mix", "Chorus Enable", "Chorus Mod", "Chorus Frequency", "Chorus Mix", "Reverb Enable",
        "Reverb Size", "Reverb Damping", "Reverb Width", "Reverb Mix" };

    for (int n = 1; n <= 10; ++n)
        for (auto* word : { "Gain", "Pan", "Tune", "Attack", "Decay", "Sustain", "Release" })
            names.add ("Group " + juce::String (n) + " " + word);

    // After the first 93, whose indices hosts remember.
    names.addArray ({ "Master Tune", "Transpose", "Pitch Bend Range" });
    return names;
}

/** The host's parameters that are ours, in the host's order: the wrappers
    add their own (VST3: "Bypass" and 2048 hidden "MIDI CC" parameters; LV2:
    the host's "Bypass" port). */
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance)
{
    const auto expected = expectedParameterNames();
    juce::Array<juce::AudioProcessorParameter*> own;

    for (auto* p : instance.getParameters())
        if (expected.contains (p->getName (1024)))
            own.add (p);

    return own;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (1024) == name)
            return p;

    return nullptr;
}

/** Whether the bytes turn up in the plug-in's state, raw or inside one of
    the JUCE base-64 texts that the VST3 and LV2 hosts wrap it in. */
bool stateContains (const juce::MemoryBlock& state, const juce::MemoryBlock& bytes)
{
    auto contains = [&bytes] (const juce::MemoryBlock& block)
    {
        const auto* begin = static_cast<const char*> (block.getData());
        const auto* end = begin + block.getSize();
        const auto* first = static_cast<const char*> (bytes.getData());
        return std::search (begin, end, first, first + bytes.getSize()) != end;
    };

    if (contains (state))
        return true;

    const juce::String alphabet (".0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+");
    const auto* text = static_cast<const char*> (state.getData());
    const auto size = state.getSize();

    for (size_t start = 0; start < size;)
    {
        size_t end = start;

        while (end < size
            && alphabet.containsChar (static_cast<juce::juce_wchar> (static_cast<unsigned char> (text[end]))))
            ++end;

        if (end - start >= 64)
        {
            juce::MemoryBlock decoded;

            if (decoded.fromBase64Encoding (juce::String (text + start, end - start)) && contains (decoded))
                return true;
        }

        start = end + 1;
    }

    return false;
}

juce::MemoryBlock floatBytes (std::initializer_list<float> values)
{
    juce::MemoryBlock block;

    for (float v : values)
        block.append (&v, sizeof (v));

    return block;
}
} // namespace

TEST_P (PluginHostTest, showsItsParametersByNameInTheirOrder)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    const auto expected = expectedParameterNames();
    const auto own = ownParameters (*instance);
    ASSERT_EQ (own.size(), 96);

    juce::StringArray names;

    for (auto* p : own)
    {
        names.add (p->getName (1024));
        EXPECT_TRUE (p->isAutomatable()) << p->getName (1024);
    }

    // JUCE's LV2 host lists the plug-in's properties sorted by IRI.
    if (juce::String (GetParam().formatName) == "LV2")
    {
        names.sort (false);
        auto sorted = expected;
        sorted.sort (false);
        EXPECT_EQ (names, sorted);

        const auto* gain
            = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameterNamed (*instance, "Group 1 Gain"));
        ASSERT_NE (gain, nullptr);
        EXPECT_EQ (gain->getParameterID(), "des:" ORVEL_LV2_URI ":p0_100");
        return;
    }

    EXPECT_EQ (names, expected);
    if (isVst2())
    {
        EXPECT_EQ (instance->getParameters().size(), 96); // VST 2 adds none of its own
    }
    EXPECT_EQ (own.getFirst()->getParameterIndex(), 0);
    EXPECT_EQ (instance->getParameters()[23]->getName (1024), "Group 1 Gain");
    EXPECT_EQ (instance->getParameters()[92]->getName (1024), "Group 10 Release");
    EXPECT_EQ (instance->getParameters()[93]->getName (1024), "Master Tune");
}

TEST_P (PluginHostTest, aParameterSetThroughTheHostReachesTheEngine)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    constexpr int blockSize = 256;
    instance->setRateAndBufferSizeDetails (48000.0, blockSize);
    instance->prepareToPlay (48000.0, blockSize);

    auto* feedback = parameterNamed (*instance, "Delay Feedback");
    auto* mix = parameterNamed (*instance, "Delay Mix");
    auto* delayTime = parameterNamed (*instance, "Delay Time");
    ASSERT_TRUE (feedback != nullptr && mix != nullptr && delayTime != nullptr);

    // The state carries the engine's settings record byte for byte, where
    // delayFeedback and delayMix lie side by side.
    const auto pattern = floatBytes ({ 0.375f, 0.625f });
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_FALSE (stateContains (state, pattern));

    feedback->setValueNotifyingHost (0.375f);
    mix->setValueNotifyingHost (0.625f);
    delayTime->setValueNotifyingHost (0.3125f);

    // VST3 and LV2 hosts deliver parameter changes with the next block.
    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);

    EXPECT_NEAR (feedback->getValue(), 0.375f, 1e-6f);
    EXPECT_NEAR (delayTime->getValue(), 0.3125f, 1e-6f);

    // VST 2 and VST3 ask the plug-in for the text; the LV2 host formats it.
    if (juce::String (GetParam().formatName) != "LV2")
    {
        EXPECT_EQ (delayTime->getCurrentValueAsText(), "2.5000000");
    }

    state.reset();
    instance->getStateInformation (state);
    EXPECT_TRUE (stateContains (state, pattern));

    instance->releaseResources();
}

namespace
{
/** Two instruments of a constant 0.5 on different output pairs. */
struct TwoInstrumentLibrary : HostLibrary
{
    TwoInstrumentLibrary()
    {
        writeInstrument ("library/a.qrx", "Pair Three", 2, 16384);
        writeInstrument ("library/b.qrx", "Pair One", 0, 8192);
    }
};

bool soundsOnPair (const juce::AudioBuffer<float>& buffer, int pair, float level)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        if (std::abs (buffer.getSample (channel, 128) - (channel / 2 == pair ? level : 0.0f)) > 1e-4f)
            return false;
    return true;
}

/** Plays a note until it sounds at level on pair, and returns that block
    (or the last one tried). The library loads in the background, and how
    long that takes depends on how busy the machine is: the test waits for the
    sound, up to ten seconds, instead of guessing a time. Some hosts (LV2)
    hand state over through the message loop, so it runs meanwhile. */
juce::AudioBuffer<float> playNoteUntil (juce::AudioPluginInstance& instance, int pair, float level)
{
    constexpr int blockSize = 256;
    instance.setRateAndBufferSizeDetails (44100.0, blockSize);
    instance.prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> buffer (instance.getTotalNumOutputChannels(), blockSize);

    for (int attempt = 0; attempt < 200; ++attempt)
    {
        juce::MidiBuffer none;
        instance.processBlock (buffer, none);
        juce::Thread::sleep (50);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        instance.processBlock (buffer, midi);
        if (soundsOnPair (buffer, pair, level))
            return buffer;

        // Silence at once, so the next try starts from nothing sounding.
        juce::AudioBuffer<float> scratch (buffer.getNumChannels(), blockSize);
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allSoundOff (1), 0);
        instance.processBlock (scratch, off);
    }
    return buffer;
}

void expectLevelOnPair (const juce::AudioBuffer<float>& buffer, int pair, float level)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const bool onPair = channel / 2 == pair;
        EXPECT_NEAR (buffer.getSample (channel, 128), onPair ? level : 0.0f, 1e-4) << "channel " << channel;
    }
}
} // namespace

TEST_P (PluginHostTest, playsTheLibraryInstrumentOnItsOutputPair)
{
    TwoInstrumentLibrary library;
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    // The first library instrument (a.qrx) plays 0.5 on the third pair.
    expectLevelOnPair (playNoteUntil (*instance, 2, 0.5f), 2, 0.5f);
}

TEST_P (PluginHostTest, savedStateRestoresTheInstrumentInANewInstance)
{
    TwoInstrumentLibrary library;
    juce::MemoryBlock saved;

    {
        auto first = instantiate(); // a.qrx: 0.5 on the third pair
        ASSERT_NE (first, nullptr);
        expectLevelOnPair (playNoteUntil (*first, 2, 0.5f), 2, 0.5f);
        first->getStateInformation (saved);
    }

    // A new first entry: the next instance starts with it (0.25 on the first
    // pair), then the saved state brings a.qrx back.
    library.writeInstrument ("library/0.qrx", "Pair One First", 0, 8192);

    auto second = instantiate();
    ASSERT_NE (second, nullptr);
    expectLevelOnPair (playNoteUntil (*second, 0, 0.25f), 0, 0.25f);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MidiBuffer allOff;
    allOff.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    juce::AudioBuffer<float> scratch (second->getTotalNumOutputChannels(), 256);
    second->processBlock (scratch, allOff);
    expectLevelOnPair (playNoteUntil (*second, 2, 0.5f), 2, 0.5f);
}

TEST_P (PluginHostTest, aBounceMarkedOfflineOnlyThroughTheFormatNeverStarvesItsStreams)
{
    // As Ardour exports: the instance plays in real time, then the host
    // renders faster than real time, saying so only through the format's own
    // channel (VST 2: the process level it answers; VST3: the process mode;
    // LV2: the free-wheeling port), without a resume or a new prepare.
    HostLibrary library;
    library.writeInstrument ("library/s.qrx", "Streamed", 0, 16384, 240000,
        [] (orvel::MInstrumentDocument& doc)
        {
            doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 1;
            doc.settings.streamBufferFrames = doc.settings.storedStreamBufferFrames = 256;
        });

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    expectLevelOnPair (playNoteUntil (*instance, 0, 0.5f), 0, 0.5f);

    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 256);

    for (int block = 0; block < 8; ++block)
    {
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allSoundOff (1), 0);
        instance->processBlock (buffer, off);
    }

    ASSERT_EQ (buffer.getMagnitude (0, 0, 256), 0.0f);
    instance->setNonRealtime (true);
    int wrong = 0;

    // Blocks back to back, each one a whole stream buffer: in real time the
    // disk could not keep up, and the gaps would play as silence.
    for (int block = 0; block < 500; ++block)
    {
        juce::MidiBuffer midi;

        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        instance->processBlock (buffer, midi);

        for (int i = block == 0 ? 128 : 0; i < buffer.getNumSamples(); ++i)
            wrong += std::abs (buffer.getSample (0, i) - 0.5f) > 1e-4f ? 1 : 0;
    }

    EXPECT_EQ (wrong, 0);
    instance->releaseResources();
}

TEST_P (PluginHostTest, survivesInstancesMadeAndDestroyedRoundAfterRound)
{
    // Hosts make and drop instances while each one's library scan, load and
    // worker are still starting. ORVEL_INSTANCE_ROUNDS sets the number of
    // rounds (the sanitizer builds run hundreds).
    HostLibrary library;
    library.writeInstrument ("library/a.qrx", "Pair One", 0, 16384);
    library.writeInstrument ("library/b.qrx", "Pair Two", 1, 8192);

    const auto* roundsText = std::getenv ("ORVEL_INSTANCE_ROUNDS");
    const int rounds = roundsText != nullptr ? std::max (1, std::atoi (roundsText)) : 6;
    constexpr int blockSize = 128;

    for (int round = 0; round < rounds; ++round)
    {
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

        for (int i = 0; i < 3; ++i)
        {
            instances.push_back (instantiate());
            ASSERT_NE (instances.back(), nullptr) << "round " << round;
        }

        // Some play at once, some are dropped before they were ever prepared.
        for (size_t i = 0; i < instances.size(); ++i)
        {
            if ((round + (int) i) % 3 == 0)
                continue;

            auto& instance = *instances[i];
            instance.setRateAndBufferSizeDetails (44100.0, blockSize);
            instance.prepareToPlay (44100.0, blockSize);
            juce::AudioBuffer<float> buffer (instance.getTotalNumOutputChannels(), blockSize);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            instance.processBlock (buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                ASSERT_TRUE (std::isfinite (buffer.getMagnitude (c, 0, blockSize)));
        }

        // Some rounds give the loads time to get under way, and the
        // instances go in a different order each time.
        if (round % 2 == 1)
            juce::Thread::sleep (round % 10);

        std::rotate (instances.begin(), instances.begin() + round % 3, instances.end());

        while (! instances.empty())
            instances.pop_back();
    }
}

INSTANTIATE_TEST_SUITE_P (Binaries, PluginHostTest, ::testing::ValuesIn (pluginBinaries),
    [] (const auto& test) { return std::string (test.param.formatName); });
