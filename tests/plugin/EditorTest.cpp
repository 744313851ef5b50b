// The plug-in window on a real processor, headless: the empty-library
// panel, the loading overlay, note buttons, host MIDI shown on the surface,
// the meter feed, menus, group selection, all notes off, dialog results and
// callbacks that arrive after the window closed.

#include "../support/MessagePump.h"
#include "../support/OpenEditor.h"
#include "../support/TestFiles.h"
#include "../support/TestSoundFont.h"

#include <CLookAndFeel.h>
#include <CQRN.h>
#include <CQRNGUI.h>
#include <MMidi.h>
#include <RLevelMeter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace
{
/** An instrument of three groups, the first with a long tone over the whole
    keyboard, and the given surface. */
std::string writeInstrument (TempDir& dir, const std::string& file, const std::string& layout = {})
{
    std::vector<int32_t> tone;
    for (int i = 0; i < 96000; ++i)
        tone.push_back ((int32_t) (12000 * std::sin (i * 0.03)));

    const auto folder = juce::File (juce::String (dir.path (file))).getParentDirectory();
    folder.createDirectory();
    writeFile (folder.getChildFile ("tone.wav").getFullPathName().toStdString(), wav16 (1, tone));

    MInstrumentDocument doc;
    doc.name = juce::String (file)
                   .fromLastOccurrenceOf ("/", false, false)
                   .upToLastOccurrenceOf (".", false, false)
                   .toStdString();
    doc.vendor = "Pembrake Audio";
    doc.layoutXml = layout;
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 16;

    for (const char* name : { "One", "Two", "Three" })
    {
        MInstrumentDocument::Group group;
        group.name = name;
        group.record.active = std::string (name) == "One" ? 1 : 0;

        if (group.record.active != 0) // one voice per note, whichever groups play
        {
            auto zone = fullRangeZone ("tone.wav", "", 96000);
            zone.record.release = 5.0f;
            group.zones.push_back (zone);
        }
        doc.groups.push_back (group);
    }

    std::string error;
    const auto path = dir.path (file);
    EXPECT_TRUE (MInstrumentWriter::write (doc, path, error)) << error;
    return path;
}

/** Holds a load at its first progress report until released. */
class HoldingDelegate : public QRXDelegate
{
public:
    explicit HoldingDelegate (CQRN& p)
        : plugin (p)
    {
        plugin.instrument.setDelegate (this);
    }

    ~HoldingDelegate() override { plugin.instrument.setDelegate (&plugin); }

    bool loadProgress (float fraction, const std::string& group, const std::string& sample) override
    {
        while (holding)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return plugin.loadProgress (fraction, group, sample);
    }

    void activeGroupsChanged() override { plugin.activeGroupsChanged(); }
    void locateMissingSample (const std::string& path, char (&result)[missingSamplePathBytes]) override
    {
        plugin.locateMissingSample (path, result);
    }
    void settingsChanged() override { plugin.settingsChanged(); }

    std::atomic<bool> holding { true };

private:
    CQRN& plugin;
};

const char* const surface = R"(<Player width="420" height="200">
  <Button x="0" y="0" width="20" height="20" 2="10" 10="64"/>
  <Button x="20" y="0" width="20" height="20" 2="10" 10="64"/>
  <Button x="40" y="0" width="20" height="20" 2="6"/>
  <Button x="60" y="0" width="20" height="20" 2="7"/>
  <knob x="0" y="40" width="30" height="30" 2="274"/>
  <knob x="40" y="40" width="30" height="30" 2="9"/>
  <keyboard x="0" y="100" width="200" height="40" 2="1"/>
  <keyboard x="200" y="100" width="200" height="40" 2="1"/>
  <meter x="0" y="150" width="2" height="14" 2="0"/>
  <meter x="10" y="150" width="2" height="14" 2="1"/>
  <meter x="20" y="150" width="2" height="14" 2="35"/>
  <Label x="100" y="0" width="100" height="20" 2="1"/>
</Player>)";

/** A processor with one instrument of the test surface loaded, and its window. */
struct OpenWindow
{
    explicit OpenWindow (const std::string& layout = surface)
    {
        path = writeInstrument (dir, "lib/Keys.qrx", layout);
        plugin.scanInstrumentFolders (juce::String (dir.path ("lib")));
        EXPECT_TRUE (plugin.waitForLoads (10000));
        plugin.prepareToPlay (44100.0, blockSize);
        editor = openEditor<CQRNGUI> (plugin);
        editor->setVisible (true);
        pumpFor (50); // the end of the load rebuilds the surface once more
        editor->selectGroup (0);
        play(); // the audio thread switches groups
    }

    ~OpenWindow() { editor.reset(); }

    void play (juce::MidiBuffer midi = {}) { plugin.processBlock (buffer, midi); }

    juce::Button& button (int i) { return *editor->getPlayer().getButtons()[i]; }
    juce::Slider& knob (int i) { return *editor->getPlayer().getKnobs()[i]; }

    static constexpr int blockSize = 256;
    TempDir dir;
    std::string path;
    CQRN plugin;
    OpenEditor<CQRNGUI> editor;
    juce::AudioBuffer<float> buffer { 32, blockSize };
};
} // namespace

TEST (Editor, anEmptyLibraryShowsThePanelAndAChosenFolderFillsIt)
{
    TempDir dir;
    CQRN plugin;
    ASSERT_TRUE (plugin.getInstrumentFiles().isEmpty());
    auto editor = openEditor<CQRNGUI> (plugin);

    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 600, 250));
    EXPECT_EQ (editor->createComponentSnapshot (editor->getLocalBounds()).getPixelAt (5, 5), juce::Colour (0xFFD3D3D3));
    auto* panel = editor->getLibraryPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_FALSE (editor->getPlayer().isVisible());

    auto* label = dynamic_cast<juce::Label*> (panel->getChildComponent (0));
    auto* button = dynamic_cast<juce::TextButton*> (panel->getChildComponent (1));
    ASSERT_NE (label, nullptr);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (label->getText(), "Cannot find any instruments.");
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (0, 0, 600, 190));
    EXPECT_EQ (button->getButtonText(), "Choose folder...");
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (225, 110, 150, 30));

    // A folder that isn't there is ignored; one with an instrument loads it.
    editor->instrumentFolderChosen (juce::File (juce::String (dir.path ("missing"))));
    EXPECT_TRUE (plugin.getInstrumentFiles().isEmpty());

    writeInstrument (dir, "lib/Keys.qrx", surface);
    editor->instrumentFolderChosen (juce::File (juce::String (dir.path ("lib"))));
    ASSERT_TRUE (pumpUntil ([&] { return plugin.getLoadedPath().isNotEmpty() && ! editor->isShowingLoad(); }));
    EXPECT_FALSE (panel->isVisible());
    EXPECT_TRUE (editor->getPlayer().isVisible());
    EXPECT_EQ (editor->getBounds().getWidth(), 420);
}

TEST (Editor, theOverlayShowsAtOnceForARunningLoadAndAfterASecondForALaterOne)
{
    TempDir dir;
    const auto first = writeInstrument (dir, "a/First.qrx", surface);
    const auto second = writeInstrument (dir, "b/Second.qrx", surface);

    CQRN plugin;
    {
        HoldingDelegate hold (plugin);
        plugin.requestInstrument (-1, first, {}, false);
        auto editor = openEditor<CQRNGUI> (plugin);

        EXPECT_TRUE (editor->isOverlayShown());
        EXPECT_EQ (editor->getLoadingOverlay().getBounds(), juce::Rectangle<int> (0, 0, 600, 250));

        hold.holding = false;
        ASSERT_TRUE (pumpUntil ([&] { return ! editor->isShowingLoad(); }));
        EXPECT_FALSE (editor->isOverlayShown());
        EXPECT_EQ (editor->getWidth(), 420); // rebuilt for the loaded instrument

        // A load started while the window is open shows only after a second.
        hold.holding = true;
        plugin.requestInstrument (-1, second, {}, false);
        pumpFor (600);
        EXPECT_FALSE (editor->isOverlayShown());
        EXPECT_TRUE (pumpUntil ([&] { return editor->isOverlayShown(); }, 2000));
        EXPECT_EQ (editor->getLoadingOverlay().getBounds(), editor->getLocalBounds());
        hold.holding = false;
        ASSERT_TRUE (pumpUntil ([&] { return ! editor->isShowingLoad(); }));

        // A quick load never shows it.
        plugin.requestInstrument (-1, first, {}, false);
        ASSERT_TRUE (plugin.waitForLoads (10000));
        bool shown = false;
        pumpUntil (
            [&]
            {
                shown = shown || editor->isOverlayShown();
                return false;
            },
            1300);
        EXPECT_FALSE (shown);

        // A load a host requests on another thread shows too.
        hold.holding = true;
        std::thread ([&] { plugin.requestInstrument (-1, second, {}, false); }).join();
        EXPECT_TRUE (pumpUntil ([&] { return editor->isOverlayShown(); }, 2500));
        EXPECT_EQ (editor->getLoadingOverlay().getLoadingColour(), plugin.getLoadingColour());
        hold.holding = false;
        ASSERT_TRUE (pumpUntil ([&] { return ! editor->isShowingLoad(); }));
    }
}

TEST (Editor, aNoteButtonPlaysTwiceLightsEveryKeyboardAndMovesItsTwin)
{
    OpenWindow window;
    auto& pressed = window.button (0);
    auto& twin = window.button (1);
    auto& keyboards = window.editor->getPlayer().getKeyboards();
    ASSERT_EQ (keyboards.size(), 2);

    pressed.setState (juce::Button::buttonDown);
    window.play();
    // One note-on directly, one through the keyboard state.
    EXPECT_EQ (window.plugin.instrument.activeVoiceCount(), 2);
    // Every keyboard of the surface draws this one state.
    EXPECT_TRUE (window.editor->getPlayer().getKeyboardState().isNoteOn (1, 64));

    ASSERT_TRUE (pumpUntil ([&] { return twin.getState() == juce::Button::buttonDown; }));
    window.play();
    EXPECT_EQ (window.plugin.instrument.activeVoiceCount(), 2); // the twin added nothing

    pressed.setState (juce::Button::buttonNormal);
    EXPECT_FALSE (window.editor->getPlayer().getKeyboardState().isNoteOn (1, 64));
    ASSERT_TRUE (pumpUntil ([&] { return twin.getState() == juce::Button::buttonNormal; }));
    for (int i = 0; i < 100; ++i)
        window.play();
    EXPECT_EQ (window.plugin.instrument.activeVoiceCount(), 0);
}

TEST (Editor, hostControllersAndPitchBendMoveKnobsWithoutSending)
{
    OpenWindow window;
    auto& cutoff = window.knob (0); // bound to 274
    auto& bend = window.knob (1);   // bound to 9

    // Straight from the queue: the knob moves, the engine hears nothing.
    window.plugin.getMidiDisplayQueue().push (MMidi::controlChange, MMidi::brightness, 127);
    window.plugin.getMidiDisplayQueue().push (MMidi::pitchBend, MMidi::dataMask, MMidi::dataMask);
    window.editor->takeProcessorUpdates();
    EXPECT_DOUBLE_EQ (cutoff.getValue(), 1.0);
    EXPECT_DOUBLE_EQ (bend.getValue(), 1.0);
    window.play();
    EXPECT_EQ (window.plugin.instrument.getControllerValue (74), 0);

    // Through the host's block: the engine has it once, the knob shows it.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 64), 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 20);
    window.play (midi);
    window.editor->takeProcessorUpdates();
    EXPECT_DOUBLE_EQ (cutoff.getValue(), 64.0 / 127.0);
    EXPECT_EQ (window.plugin.instrument.getControllerValue (74), 64);
    EXPECT_EQ (window.button (0).getState(), juce::Button::buttonDown);
    EXPECT_TRUE (window.editor->getPlayer().getKeyboardState().isNoteOn (1, 64));
    window.play();
    EXPECT_EQ (window.plugin.instrument.activeVoiceCount(), 1); // the mirror played nothing

    // A refresh puts controller knobs back to 0.
    window.editor->handleAsyncUpdate();
    EXPECT_DOUBLE_EQ (cutoff.getValue(), 0.0);

    // A closed window's host MIDI is not kept.
    window.editor->setVisible (false);
    window.play (midi);
    EXPECT_EQ (window.plugin.getMidiDisplayQueue().drain ([] (const CDisplayMidiQueue::Event&) {}), 0);
}

TEST (Editor, metersTakeTheirPeakRegisterAndTheRegistersAreCleared)
{
    OpenWindow window;
    auto& meters = window.editor->getPlayer().getMeters();
    ASSERT_EQ (meters.size(), 3);

    for (auto* meter : meters)
        for (int i = 0; i < 200; ++i)
            meter->decayStep();

    const float floor = meters[0]->getLevelDb();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    window.play (midi);
    window.play();
    const float peak = window.plugin.getPeak (0);
    ASSERT_GT (peak, 0.0f);

    window.editor->takeProcessorUpdates();
    EXPECT_NEAR (meters[1]->getLevelDb(), 20.0f * std::log10 (peak), 1e-3f);
    EXPECT_EQ (meters[0]->getLevelDb(), floor); // binding 0
    EXPECT_EQ (meters[2]->getLevelDb(), floor); // binding 35

    for (int i = 0; i < CQRN::peakRegisterCount; ++i)
        EXPECT_EQ (window.plugin.getPeak (i), 0.0f) << i;
}

TEST (Editor, eachWindowKeepsItsOwnLookWhenAnotherInstanceCloses)
{
    auto ownLook = [] (juce::Component& editor) { return dynamic_cast<CLookAndFeel*> (&editor.getLookAndFeel()); };
    auto first = std::make_unique<OpenWindow>();
    OpenWindow second;

    ASSERT_NE (ownLook (*first->editor), nullptr);
    ASSERT_NE (ownLook (second.editor->getPlayer()), nullptr); // the surface draws with it too
    EXPECT_NE (ownLook (*first->editor), ownLook (*second.editor));
    // Other plug-ins in the host keep the framework's default.
    EXPECT_EQ (dynamic_cast<CLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    first.reset();
    EXPECT_EQ (ownLook (*second.editor), &second.editor->getPlayer().getLookAndFeel());
    EXPECT_NE (ownLook (*second.editor), nullptr);
}

TEST (Editor, groupsAreSelectedByMenuAndByButtonsThatStopAtBothEnds)
{
    OpenWindow window;
    auto& instrument = window.plugin.instrument;
    auto activeIs = [&] (int index)
    {
        return instrument.currentGroupIndex() == index && instrument.getActiveGroups().size() == 1
            && instrument.getActiveGroups()[0] == instrument.groupAt (index);
    };

    const auto menu = window.editor->makeGroupMenu();
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
        texts.add (juce::String (item.getItem().itemID) + item.getItem().text);
    EXPECT_EQ (texts.joinIntoString (","), "1One,2Two,3Three");

    // Each change takes effect at the next block.
    auto click = [&] (int button)
    {
        window.editor->buttonClicked (&window.button (button));
        window.play();
    };

    window.editor->groupMenuChosen (3);
    window.play();
    EXPECT_TRUE (activeIs (2));
    click (3); // next, at the end
    EXPECT_TRUE (activeIs (2));
    click (2); // previous
    click (2);
    EXPECT_TRUE (activeIs (0));
    click (2); // previous, at the start
    EXPECT_TRUE (activeIs (0));
    window.editor->groupMenuChosen (0); // closed without a choice
    window.editor->selectGroup (7);
    window.play();
    EXPECT_TRUE (activeIs (0));
}

TEST (Editor, allNotesOffKillsTheSoundingVoices)
{
    OpenWindow window;
    juce::MidiBuffer midi;
    for (int note : { 50, 55, 60 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    window.play (midi);
    auto playAWhile = [&]
    {
        for (int i = 0; i < 20; ++i)
            window.play();
    };
    playAWhile();
    ASSERT_EQ (window.plugin.instrument.activeVoiceCount(), 3); // held

    window.editor->allNotesOff(); // a fast fade, then silence
    playAWhile();
    EXPECT_EQ (window.plugin.instrument.activeVoiceCount(), 0);
    window.editor->allNotesOff(); // nothing left to kill
    playAWhile();
    EXPECT_EQ (window.plugin.instrument.activeVoiceCount(), 0);
}

// All notes off and group buttons pressed while a load holds the content
// neither freeze the window nor outlive the load: what they meant for the
// old groups is dropped.
TEST (Editor, contentButtonsDoNothingDuringALoadInsteadOfWaitingForIt)
{
    OpenWindow window;
    const auto other = writeInstrument (window.dir, "other/Other.qrx");
    HoldingDelegate hold (window.plugin);
    window.plugin.requestInstrument (-1, other, {}, false);
    ASSERT_TRUE (pumpUntil ([&] { return window.plugin.instrument.isReplacingContent(); }));

    // Should a press wait after all, the load is let go after 5 s.
    std::atomic<bool> pressed { false }, letGo { false };
    std::thread watchdog (
        [&]
        {
            for (int i = 0; i < 500 && ! pressed; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            letGo = true;
            hold.holding = false;
        });

    window.editor->allNotesOff();
    window.editor->selectGroup (1);
    window.editor->getPlayer().getBindings().buttonClicked (102, "2", true, false, 0);
    pressed = true;
    EXPECT_FALSE (letGo);
    watchdog.join();

    ASSERT_TRUE (pumpUntil ([&] { return ! window.plugin.isLoadInProgress() && ! window.editor->isShowingLoad(); }));
    window.play();
    EXPECT_EQ (window.plugin.instrument.currentGroupIndex(), 0); // as loaded
}

TEST (Editor, theInstrumentMenuHasOneSubmenuPerFolderAndPerBank)
{
    const juce::StringArray files { "/lib/Brass/Horn.qrx", "/lib/Brass/Tuba.qrx", "/lib/Keys/Piano.qrx",
        "/lib/Keys/GM.sf2#0:0", "/lib/Keys/GM.sf2#0:1" };
    auto nameOf = [] (const juce::String& file)
    {
        return file.contains ("#") ? file.fromLastOccurrenceOf ("#", false, false)
                                   : juce::File (file).getFileNameWithoutExtension();
    };

    juce::StringArray shape;
    const auto menu = CQRNGUI::makeInstrumentMenu (files, nameOf, "/lib/Keys/Piano.qrx");
    for (juce::PopupMenu::MenuItemIterator top (menu); top.next();)
    {
        ASSERT_NE (top.getItem().subMenu, nullptr);
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator item (*top.getItem().subMenu); item.next();)
            items.add (
                juce::String (item.getItem().itemID) + item.getItem().text + (item.getItem().isTicked ? "*" : ""));
        shape.add (top.getItem().text + "[" + items.joinIntoString (",") + "]");
    }
    EXPECT_EQ (shape.joinIntoString (" "), "Brass[1Horn,2Tuba] Keys[3Piano*] GM.sf2[40:0,50:1]");

    juce::StringArray flat;
    const auto one = CQRNGUI::makeInstrumentMenu ({ "/lib/A.qrx", "/lib/B.qrx" }, nameOf, "");
    for (juce::PopupMenu::MenuItemIterator item (one); item.next();)
        flat.add (juce::String (item.getItem().itemID) + item.getItem().text
            + (item.getItem().subMenu != nullptr ? "+" : ""));
    EXPECT_EQ (flat.joinIntoString (","), "1A,2B");
}

TEST (Editor, dialogResultsLoadAndRememberTheFolderAndLateOnesDoNothing)
{
    OpenWindow window;
    const auto other = writeInstrument (window.dir, "elsewhere/Other.qrx", surface);

    window.editor->instrumentFileChosen (juce::File(), true); // cancelled
    EXPECT_FALSE (window.plugin.isLoadInProgress());

    window.editor->instrumentFileChosen (juce::File (juce::String (other)), true);
    ASSERT_TRUE (window.plugin.waitForLoads (10000));
    EXPECT_EQ (window.plugin.getLoadedPath(), juce::String (other));
    EXPECT_EQ (window.plugin.getSettings()->getValue ("load instrument"),
        juce::File (juce::String (other)).getParentDirectory().getFullPathName());
    ASSERT_TRUE (pumpUntil ([&] { return ! window.editor->isShowingLoad(); }));

    // A menu choice that arrives after the window closed changes nothing.
    auto late = window.editor->whileOpen (&CQRNGUI::instrumentMenuChosen);
    window.editor.reset();
    late (1);
    EXPECT_FALSE (window.plugin.isLoadInProgress());
    EXPECT_EQ (window.plugin.getLoadedPath(), juce::String (other));
}

TEST (Editor, openingAfterAFailedLoadLoadsTheLastGoodInstrumentAgain)
{
    TempDir dir;
    const auto good = writeInstrument (dir, "lib/Keys.qrx", surface);
    writeFile (dir.path ("broken.qrx"), { 'n', 'o', 'p', 'e' });

    CQRN plugin;
    plugin.requestInstrument (-1, good, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    plugin.requestInstrument (-1, dir.path ("broken.qrx"), {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    ASSERT_FALSE (plugin.didLastLoadSucceed());

    auto editor = openEditor<CQRNGUI> (plugin);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_TRUE (plugin.didLastLoadSucceed());
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (good));
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 420; }));
}

// Hosts pass their scale (VST3 content scaling, the VST 2 and LV2 scale
// options) to setScaleFactor: the surface keeps its layout size at that
// scale through a reload, and the menus and boxes it opens take the same
// scale. The menus and boxes need a display (ctest runs this under a
// virtual one); without one only the first half runs.
TEST (Editor, aHostScaleReachesTheSurfaceItsMenusAndItsBoxes)
{
    OpenWindow window (R"(<Player width="300" height="200">
  <Button x="0" y="0" width="20" height="20" 2="8"/>
</Player>)");
    auto& editor = *window.editor;
    const auto size = editor.getBounds();
    ASSERT_EQ (size, juce::Rectangle<int> (0, 0, 300, 200));

    editor.setScaleFactor (2.0f);
    window.plugin.requestInstrument (-1, window.path, {}, false);
    ASSERT_TRUE (pumpUntil ([&] { return window.plugin.getLoadedPath().isNotEmpty() && ! editor.isShowingLoad(); }));
    EXPECT_EQ (editor.getBounds(), size);
    EXPECT_FLOAT_EQ (juce::Component::getApproximateScaleFactorForComponent (&editor.getPlayer()), 2.0f);

    editor.addToDesktop (0);
    if (editor.getWindowHandle() == nullptr)
    {
        editor.removeFromDesktop();
        GTEST_SKIP() << "no display";
    }
    editor.setVisible (true);

    const auto openedWindow = [&]() -> juce::Component*
    {
        juce::Component* found = nullptr;
        pumpUntil (
            [&]
            {
                auto& desktop = juce::Desktop::getInstance();
                for (int i = 0; i < desktop.getNumComponents(); ++i)
                    if (auto* c = desktop.getComponent (i); c != &editor && c->isShowing())
                        found = c;
                return found != nullptr;
            });
        return found;
    };

    editor.showGroupMenu();
    auto* menu = openedWindow();
    ASSERT_NE (menu, nullptr);
    EXPECT_FLOAT_EQ (menu->getDesktopScaleFactor(), 2.0f);
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpUntil ([&] { return juce::Desktop::getInstance().getNumComponents() == 1; }));

    editor.getPlayer().getButtons()[0]->triggerClick(); // the information box
    auto* box = dynamic_cast<juce::AlertWindow*> (openedWindow());
    ASSERT_NE (box, nullptr);
    EXPECT_FLOAT_EQ (static_cast<juce::Component*> (box)->getDesktopScaleFactor(), 2.0f);
    box->exitModalState (0);
    pumpUntil ([&] { return juce::Desktop::getInstance().getNumComponents() == 1; });
    editor.removeFromDesktop();
}

// Boxes are shown without a modal loop, so nothing ties them to what
// opened them: a layout's error box closes with the window, the information
// box with the processor (the host removes the plug-in). Needs a display
// (ctest runs it under a virtual one).
TEST (Editor, boxesCloseWithTheWindowOrTheProcessorThatOpenedThem)
{
    const auto boxes = []
    {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            n += dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr;
        return n;
    };

    auto window = std::make_unique<OpenWindow> ("<Player width=\"300\" height=\"200\"><knob");

    if (boxes() == 0)
        GTEST_SKIP() << "no display";

    window->editor.reset();
    EXPECT_EQ (boxes(), 0);

    window->plugin.showInstrumentInfo();
    window->plugin.showInstrumentInfo();
    EXPECT_EQ (boxes(), 2);
    window.reset();
    EXPECT_EQ (boxes(), 0);
    pumpFor (50);
}

// A load that asks for a missing sample's folder opens a dialog that belongs
// to the processor: closing the plug-in meanwhile ends the load and closes
// the dialog. Needs a display and JUCE's own dialog (ctest runs it under a
// virtual one).
TEST (Editor, theSampleFolderDialogClosesWithTheProcessor)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's own file dialog runs in another process";

    TempDir dir;
    const auto path = writeInstrument (dir, "lib/Keys.qrx");
    std::remove (dir.path ("lib/tone.wav").c_str());

    auto plugin = std::make_unique<CQRN>();
    plugin->requestInstrument (-1, path, {}, false);
    const auto windows = [] { return juce::Desktop::getInstance().getNumComponents(); };

    ASSERT_TRUE (pumpUntil ([&] { return windows() > 0; }));
    plugin.reset();
    EXPECT_EQ (windows(), 0);
    pumpFor (50);
}

TEST (Editor, theBrowserListsFileNamesByFolderMarksMissingSamplesAndLoadsTheChosenOne)
{
    OpenWindow window;
    const auto other = writeInstrument (window.dir, "lib/sub/Other.qrx", surface);
    juce::File (juce::String (window.dir.path ("lib/sub/tone.wav"))).deleteFile();

    // Opening the browser notices the new file.
    window.editor->showLibraryBrowser();
    auto* browser = window.editor->getLibraryBrowser();
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (browser->isVisible());
    EXPECT_EQ (browser->getBounds(), window.editor->getLocalBounds());
    ASSERT_EQ (browser->getEntries().size(), 2u);

    const auto& keys = browser->getEntries()[0];
    EXPECT_EQ (keys.fileName, "Keys.qrx");
    EXPECT_EQ (keys.storedName, ""); // the same as the file's name
    EXPECT_EQ (keys.folder, "");
    EXPECT_EQ (browser->getEntries()[1].fileName, "Other.qrx");
    EXPECT_EQ (browser->getEntries()[1].folder, "sub");
    EXPECT_EQ (browser->getLoadedPath(), juce::String (window.path));

    // Files are checked a few at a time, before anyone chooses them.
    while (window.editor->checkMissingSamples (1))
    {
    }
    EXPECT_FALSE (browser->getEntries()[0].missingSamples);
    EXPECT_TRUE (browser->getEntries()[1].missingSamples);

    window.plugin.askForSampleFolder = [] (const juce::String&, const juce::String&) { return juce::String(); };
    browser->onChoose (other);
    EXPECT_FALSE (browser->isVisible());
    ASSERT_TRUE (window.plugin.waitForLoads (10000));
    ASSERT_TRUE (pumpUntil ([&] { return ! window.editor->isShowingLoad(); }));
    EXPECT_EQ (window.plugin.getLoadedPath(), juce::String (other));

    // The surface says what is missing, and where to look.
    EXPECT_EQ (window.editor->statusText(), "1 sample missing");
    EXPECT_TRUE (window.editor->getStatusBadge().isVisible());
    EXPECT_TRUE (window.editor->problemsText().contains (window.dir.path ("lib/sub/tone.wav")));
    EXPECT_TRUE (window.editor->makeOptionsMenu().containsAnyActiveItems());

    // The badge stays under the browser (its close button is in that corner).
    window.editor->showLibraryBrowser();
    window.editor->rebuild();
    EXPECT_GT (window.editor->getIndexOfChildComponent (browser),
        window.editor->getIndexOfChildComponent (&window.editor->getStatusBadge()));

    // Favourites go to the settings at once.
    browser->onFavouriteChanged (other, true);
    EXPECT_TRUE (browser->isFavourite (other));
    EXPECT_TRUE (window.plugin.getFavourites().contains (other));
    browser->onFavouriteChanged (other, false);
    EXPECT_FALSE (window.plugin.getFavourites().contains (other));
}

TEST (Editor, theWindowsMenuSetsMiddleCTheTuningAndTheMemoryLimit)
{
    OpenWindow window;
    auto& editor = *window.editor;

    editor.optionsMenuChosen (CQRNGUI::middleC4Item);
    EXPECT_EQ (window.plugin.getMiddleCOctave(), 4);
    EXPECT_EQ (editor.getPlayer().getMiddleCOctave(), 4);
    editor.optionsMenuChosen (CQRNGUI::middleC3Item);
    EXPECT_EQ (window.plugin.getMiddleCOctave(), 3);

    // A scale file: taken whole; a broken one changes nothing and says why.
    const auto good = juce::File (juce::String (window.dir.path ("just.scl")));
    good.replaceWithText ("Just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n");
    const auto bad = juce::File (juce::String (window.dir.path ("bad.scl")));
    bad.replaceWithText ("Broken\n3\n9/8\n");

    EXPECT_EQ (editor.tuningFileChosen (good, false), "");
    EXPECT_EQ (window.plugin.getTuningName(), "Just major");
    const auto problem = editor.tuningFileChosen (bad, false);
    EXPECT_TRUE (problem.startsWith ("\"bad.scl\" was not loaded: ")) << problem;
    EXPECT_EQ (window.plugin.getTuningName(), "Just major");
    EXPECT_NE (editor.tuningFileChosen (juce::File (juce::String (window.dir.path ("none.kbm"))), true), "");

    editor.optionsMenuChosen (CQRNGUI::clearTuningItem);
    EXPECT_EQ (window.plugin.getTuningScale(), "");
    EXPECT_EQ (window.plugin.getTuningName(), "Equal temperament");

    editor.optionsMenuChosen (CQRNGUI::memoryDefaultItem + 3); // the third size: 4 GB
    EXPECT_EQ (window.plugin.getSampleMemoryLimit(), 4096);
    editor.optionsMenuChosen (CQRNGUI::memoryDefaultItem);
    EXPECT_EQ (window.plugin.getSampleMemoryLimit(), 0);
}

TEST (Editor, aBankOpensAtItsFirstPresetAndListsItsPresetsBelowItsName)
{
    OpenWindow window;
    TestSoundFont bank;
    bank.samples = { { "Tone", std::vector<int16_t> (2000, 4000) } };
    bank.instruments = { { "Tone", { { TestSoundFont::value (53, 0) } } } };
    bank.presets = { { "Organ", 16, 0, { { TestSoundFont::value (41, 0) } } },
        { "Piano", 0, 0, { { TestSoundFont::value (41, 0) } } } };
    writeFile (window.dir.path ("lib/GM.sf2"), bank.bytes());

    window.editor->instrumentFileChosen (juce::File (juce::String (window.dir.path ("lib/GM.sf2"))), true);
    ASSERT_TRUE (window.plugin.waitForLoads (10000));
    EXPECT_EQ (window.plugin.getLoadedPath(), juce::String (window.dir.path ("lib/GM.sf2#0:0")));

    window.editor->showLibraryBrowser();
    const auto entries = window.editor->getLibraryBrowser()->getEntries();
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].fileName, "000:000 Piano");
    EXPECT_EQ (entries[0].folder, "GM.sf2");
    EXPECT_EQ (entries[1].fileName, "000:016 Organ");

    // Not a bank after all: nothing loads.
    writeFile (window.dir.path ("broken.sf2"), { 'R', 'I', 'F', 'F' });
    window.editor->instrumentFileChosen (juce::File (juce::String (window.dir.path ("broken.sf2"))), true);
    ASSERT_TRUE (window.plugin.waitForLoads (10000));
    EXPECT_EQ (window.plugin.getLoadedPath(), juce::String (window.dir.path ("lib/GM.sf2#0:0")));
}
