// The plug-in window as a host shows it: each built binary loaded through
// JUCE's hosting code, its editor in a host window on a (virtual) display,
// and the pixels read back from the X server. Runs under
// tests/editor/with-virtual-display.sh.

#include "../support/MessagePump.h"
#include "HostLibrary.h"
#include "PluginBinaries.h"
#include "ScreenCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

using namespace orvel::test;

namespace
{
/** What the plug-in window paints where its surface leaves it uncovered. */
const juce::Colour editorGrey (0xFFD3D3D3);

/** The loading overlay's colour in the slow instrument: it shows nowhere else. */
constexpr juce::uint32 overlayColour = 0xFF20C040;

/** A host's window around a plug-in editor, sized to it. No title bar: the
    virtual display has no window manager to draw one. */
class HostWindow : public juce::Component
{
public:
    explicit HostWindow (juce::AudioProcessorEditor* pluginEditor)
        : editor (pluginEditor)
    {
        setOpaque (true);
        setBounds (16, 16, editor->getWidth(), editor->getHeight());
        addToDesktop (0);
        setVisible (true);

        // Added once the window shows: JUCE's LV2 host embeds the plug-in's
        // window only into an editor that is showing.
        addAndMakeVisible (*editor);
        childBoundsChanged (editor.get());
    }

    ~HostWindow() override
    {
        // The plug-in's editor goes before its window.
        removeChildComponent (editor.get());
        editor.reset();
    }

    void childBoundsChanged (juce::Component*) override { setSize (editor->getWidth(), editor->getHeight()); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    juce::AudioProcessorEditor& getEditor() { return *editor; }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** The window's pixels on the screen. The programs that own windows in it
    are woken first: JUCE's LV2 host learns of the plug-in's window, and
    sizes the window that holds it, only from events that may otherwise
    wait unread (see wakeWindowOwners). */
juce::Image seenIn (HostWindow& window)
{
    wakeWindowOwners (window);
    return captureWindow (window);
}

/** The surface that orvel-qrx draws without a display for the instrument,
    over the window's grey. */
juce::Image snapshotOf (const std::string& instrument)
{
    const TempDir dir;
    const auto png = dir.path ("surface.png");
    juce::ChildProcess tool;
    EXPECT_TRUE (tool.start (juce::StringArray { ORVEL_QRX_TOOL, "snapshot", instrument, png }));
    const auto output = tool.readAllProcessOutput();
    EXPECT_EQ (tool.getExitCode(), 0u) << output;

    const auto picture = juce::ImageFileFormat::loadFrom (juce::File (png));
    EXPECT_TRUE (picture.isValid()) << output;
    return overBackground (picture, editorGrey);
}

double overlayShare (const juce::Image& picture)
{
    if (! picture.isValid())
        return 0.0;

    int count = 0;
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (pixels.getPixelColour (x, y).getARGB() == overlayColour)
                ++count;

    return count / (double) (picture.getWidth() * picture.getHeight());
}

bool isOverlay (const juce::Image& picture)
{
    return overlayShare (picture) > 0.5;
}

/** Saves a picture that did not match beside the test's temporary files and
    says where, for whoever reads the failure. */
std::string keep (const juce::Image& picture, const juce::String& name)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + ".png");
    juce::FileOutputStream stream (file);
    stream.setPosition (0);
    stream.truncate();
    juce::PNGImageFormat().writeImageToStream (picture, stream);
    return file.getFullPathName().toStdString();
}

/** An instrument whose load takes seconds: many zones, each with a long
    sample file of its own (hard links to one file, so the files cost no
    time to write), all read into memory. */
void writeSlowInstrument (HostLibrary& library, const std::string& file)
{
    constexpr int frames = 1 << 22;
    constexpr int zones = 64; // half a gigabyte

    library.writeInstrument (file, "Slow", 0, 8192, frames,
        [&] (orvel::MInstrumentDocument& doc)
        {
            doc.settings.accentColour = overlayColour;
            auto& group = doc.groups[0];
            const auto first = group.zones[0].sampleName;

            while ((int) group.zones.size() < zones)
            {
                auto zone = group.zones[0];
                zone.sampleName = first + "." + std::to_string (group.zones.size()) + ".wav";
                EXPECT_EQ (link (first.c_str(), zone.sampleName.c_str()), 0) << zone.sampleName;
                group.zones.push_back (zone);
            }
        });
}

class HostedWindowTest : public ::testing::TestWithParam<PluginBinary>
{
protected:
    void SetUp() override
    {
        formats.addDefaultFormats();
        auto* format = formatOf (formats, GetParam());
        ASSERT_NE (format, nullptr);
        findPluginTypes (*format, GetParam(), types);
        ASSERT_EQ (types.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        juce::String error;
        auto instance = formats.createPluginInstance (*types[0], 44100.0, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;

        if (instance != nullptr)
        {
            instance->setRateAndBufferSizeDetails (44100.0, blockSize);
            instance->prepareToPlay (44100.0, blockSize);
        }

        return instance;
    }

    static std::unique_ptr<HostWindow> open (juce::AudioPluginInstance& instance)
    {
        auto* editor = instance.createEditorIfNeeded();
        EXPECT_NE (editor, nullptr);
        return editor != nullptr ? std::make_unique<HostWindow> (editor) : nullptr;
    }

    /** Runs both message loops until the window shows the picture; the
        number of pixels that still differ. */
    static int waitForPicture (HostWindow& window, const juce::Image& expected, int timeoutMs = 15000)
    {
        int different = -1;
        juce::Image seen;
        pumpUntil (
            [&]
            {
                seen = seenIn (window);
                different = countDifferentPixels (seen, expected);
                return different == 0;
            },
            timeoutMs);

        if (different != 0)
        {
            ADD_FAILURE() << different << " pixels differ; seen: "
                          << keep (seen, "orvel-window-" + juce::String (GetParam().formatName))
                          << ", expected: " << keep (expected, "orvel-expected-" + juce::String (GetParam().formatName))
                          << ", screen: "
                          << keep (captureScreen(), "orvel-screen-" + juce::String (GetParam().formatName));
        }

        return different;
    }

    /** Plays a note until the instrument answers: its load has ended. */
    static bool waitUntilSounding (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (instance.getTotalNumOutputChannels(), blockSize);

        return pumpUntil (
            [&]
            {
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::allSoundOff (1), blockSize - 1);
                instance.processBlock (buffer, midi);
                return buffer.getMagnitude (0, 0, blockSize / 2) > 0.0f;
            },
            20000);
    }

    static constexpr int blockSize = 256;
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
};
} // namespace

TEST_P (HostedWindowTest, showsTheDemoSurfaceAsTheSnapshotDrawsIt)
{
    HostLibrary library;
    const auto demo = library.dir.path ("library/Orvel Demo Keys.qrx");
    juce::File (juce::String (library.dir.path ("library"))).createDirectory();
    ASSERT_TRUE (juce::File (ORVEL_DEMO_INSTRUMENT).copyFileTo (juce::File (demo)));
    const auto expected = snapshotOf (demo);
    ASSERT_EQ (expected.getBounds(), juce::Rectangle<int> (0, 0, 860, 340));

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (waitUntilSounding (*instance));
    auto window = open (*instance);
    ASSERT_NE (window, nullptr);

    pumpUntil ([&] { return window->getEditor().getWidth() == 860; });
    EXPECT_EQ (window->getEditor().getBounds(), juce::Rectangle<int> (0, 0, 860, 340));

    // Meters start high and fall to rest on their timer: the picture is
    // awaited, not taken once.
    EXPECT_EQ (waitForPicture (*window, expected), 0);
}

TEST_P (HostedWindowTest, showsTheBuiltInSurfaceAndTheLoadingOverlay)
{
    HostLibrary library;

    // A state naming the slow instrument, saved while it was still quick.
    library.writeInstrument ("slow/slow.qrx", "Slow", 0, 8192);
    library.pointAt ("slow");
    juce::MemoryBlock state;
    {
        auto first = instantiate();
        ASSERT_NE (first, nullptr);
        ASSERT_TRUE (waitUntilSounding (*first));
        first->getStateInformation (state);
    }
    writeSlowInstrument (library, "slow/slow.qrx");
    const auto slowSurface = snapshotOf (library.dir.path ("slow/slow.qrx"));

    // An instrument without a layout of its own: the built-in surface, as
    // orvel-qrx makes it.
    const auto quick = library.writeInstrument ("quick/quick.qrx", "Quick", 0, 8192);
    library.pointAt ("quick");
    const auto quickSurface = snapshotOf (quick);
    ASSERT_EQ (quickSurface.getBounds(), juce::Rectangle<int> (0, 0, 593, 242));

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (waitUntilSounding (*instance));
    auto window = open (*instance);
    ASSERT_NE (window, nullptr);
    ASSERT_EQ (waitForPicture (*window, quickSurface), 0);
    EXPECT_EQ (window->getEditor().getBounds(), quickSurface.getBounds());
    juce::MemoryBlock quickState;
    instance->getStateInformation (quickState);

    // A load started while the window is open shows the overlay only once
    // it has run for a second. The fixture's load takes well under a second
    // on a build machine, so the overlay may show only if the load ran
    // slower than that.
    auto start = juce::Time::getMillisecondCounter();
    instance->setStateInformation (state.getData(), (int) state.getSize());
    juce::uint32 lateOverlayAt = 0;
    bool loaded = false;
    pumpUntil (
        [&]
        {
            const auto seen = seenIn (*window);

            if (lateOverlayAt == 0 && isOverlay (seen))
                lateOverlayAt = juce::Time::getMillisecondCounter() - start;

            loaded = countDifferentPixels (seen, slowSurface) == 0;
            return loaded;
        },
        60000);

    ASSERT_TRUE (loaded) << "the slow instrument's surface never showed";
    EXPECT_TRUE (lateOverlayAt == 0 || lateOverlayAt >= 900) << "overlay after " << lateOverlayAt << " ms";
    EXPECT_EQ (window->getEditor().getBounds(), slowSurface.getBounds());

    // A window opened while a load runs shows the overlay at once: before
    // anything else, not after the second a window that was already open
    // waits. The load is under a second and may end before the window is
    // built (a busy machine, a host that hands the state over later): then
    // the window rightly shows the surface, and the round is tried again.
    bool overlayShown = false;

    for (int round = 0; round < 6 && ! overlayShown; ++round)
    {
        instance->setStateInformation (quickState.getData(), (int) quickState.getSize());
        ASSERT_EQ (waitForPicture (*window, quickSurface), 0);
        instance->setStateInformation (state.getData(), (int) state.getSize());
        pumpFor (50); // an LV2 host hands the state over through the message loop
        window.reset();
        window = open (*instance);
        ASSERT_NE (window, nullptr);

        bool otherFirst = false;
        pumpUntil (
            [&]
            {
                const auto seen = seenIn (*window);
                overlayShown = isOverlay (seen);
                const bool loadOver = countDifferentPixels (seen, slowSurface) == 0;
                otherFirst = ! overlayShown && ! loadOver && countDifferentPixels (seen, quickSurface) == 0;
                return overlayShown || loadOver || otherFirst;
            },
            10000);

        ASSERT_FALSE (otherFirst) << "a window opened during a load showed the old surface first";
    }

    EXPECT_TRUE (overlayShown) << "no overlay in a window opened during a load";
    EXPECT_EQ (waitForPicture (*window, slowSurface, 60000), 0);
}

TEST_P (HostedWindowTest, closesAndOpensFiftyTimesWhileNotesPlay)
{
    HostLibrary library;
    const auto demo = library.dir.path ("library/Orvel Demo Keys.qrx");
    juce::File (juce::String (library.dir.path ("library"))).createDirectory();
    ASSERT_TRUE (juce::File (ORVEL_DEMO_INSTRUMENT).copyFileTo (juce::File (demo)));

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (waitUntilSounding (*instance));

    // The host's audio thread: a new chord every few blocks, at the pace of
    // a real device.
    std::atomic<bool> playing { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), blockSize);

            for (int n = 0; playing.load(); ++n)
            {
                juce::MidiBuffer midi;
                const int note = 48 + (n / 8) % 24;

                if (n % 8 == 0)
                    for (int interval : { 0, 4, 7 })
                        midi.addEvent (juce::MidiMessage::noteOn (1, note + interval, (juce::uint8) 100), 10);
                else if (n % 8 == 6)
                    for (int interval : { 0, 4, 7 })
                        midi.addEvent (juce::MidiMessage::noteOff (1, note + interval), 20);

                instance->processBlock (buffer, midi);
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });

    for (int round = 0; round < 50; ++round)
    {
        auto window = open (*instance);
        ASSERT_NE (window, nullptr);
        pumpFor (60);
        EXPECT_EQ (window->getEditor().getBounds(), juce::Rectangle<int> (0, 0, 860, 340)) << "round " << round;
        window.reset();
        pumpFor (10);
    }

    playing = false;
    audio.join();
    EXPECT_GT (blocks.load(), 100);

    // Still the same window afterwards.
    auto window = open (*instance);
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (waitForPicture (*window, snapshotOf (demo)), 0);
}

INSTANTIATE_TEST_SUITE_P (Binaries, HostedWindowTest, ::testing::ValuesIn (pluginBinaries),
    [] (const auto& test) { return std::string (test.param.formatName); });
