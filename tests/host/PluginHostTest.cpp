// What a host sees when it loads the built plug-in binaries.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
struct Binary
{
    const char* formatName;
    const char* path;
    const char* identifier; // what the format lists the plug-in by
};

void PrintTo (const Binary& binary, std::ostream* out)
{
    *out << binary.formatName << " " << binary.path;
}

const Binary binaries[] = {
    { "VST", ORVEL_VST2_MODULE, ORVEL_VST2_MODULE },
    { "VST3", ORVEL_VST3_BUNDLE, ORVEL_VST3_BUNDLE },
    { "LV2", ORVEL_LV2_BUNDLE, ORVEL_LV2_URI },
};

class PluginHostTest : public ::testing::TestWithParam<Binary>
{
protected:
    void SetUp() override
    {
        formats.addDefaultFormats();

        for (auto* candidate : formats.getFormats())
            if (candidate->getName() == GetParam().formatName)
                format = candidate;

        ASSERT_NE (format, nullptr) << "no " << GetParam().formatName << " host in this build";

        const juce::File binary (juce::File (GetParam().path).getLinkedTarget());
        ASSERT_TRUE (binary.exists()) << binary.getFullPathName();

        // LV2 lists plug-ins by URI after a scan of the bundle's folder.
        if (juce::String (GetParam().formatName) == "LV2")
        {
            const auto found = format->searchPathsForPlugins (juce::FileSearchPath (binary.getParentDirectory().getFullPathName()), true, false);
            ASSERT_TRUE (found.contains (GetParam().identifier)) << found.joinIntoString (", ");
        }

        format->findAllTypesForFile (types, GetParam().identifier);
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

INSTANTIATE_TEST_SUITE_P (Binaries, PluginHostTest, ::testing::ValuesIn (binaries),
                          [] (const auto& test) { return std::string (test.param.formatName); });
