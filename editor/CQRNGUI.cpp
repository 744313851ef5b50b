/*
 * Builds the editor window around the player surface and ties it to the processor. Control
 * callbacks become binding writes, note events, load requests or group changes, while a timer
 * brings back MIDI to show, load progress and peak levels. Loading is asynchronous: a request goes
 * to the processor, and its loadStarted and loadEnded callbacks show the overlay and then lay the
 * surface out again. Menus, file choosers and the library browser answer later, through callbacks
 * holding a SafePointer, because the window may be gone by then.
 */
#include "CQRNGUI.h"

#include "CNoteButtonMessage.h"
#include "CWebAddress.h"
#include "RFader.h"
#include "RLevelMeter.h"

#include <CQRN.h>
#include <MInstrumentFile.h>
#include <MMidi.h>
#include <MSoundFontImport.h>
#include <platform/MFileSystem.h>
#include <platform/MModulePath.h>

#include <cmath>

using orvel::MMidi;

namespace
{
constexpr const char* loadFolderKey = "load instrument";
// Button name that mirrorMidi sets around a state change it makes itself, and that
// buttonStateChanged checks for.
constexpr const char* reflectingName = "reflecting";

/** The folder part of a library path, whichever separator it uses. */
juce::String folderOf (const juce::String& path)
{
    // A bank's presets have the bank for their folder: a submenu per bank.
    if (orvel::MInstrument::isBankPreset (path.toStdString()))
        return path.upToLastOccurrenceOf ("#", false, false);

    // The later of the two separators wins: in "Pads/Warm\Air.qrx" they are at 4 and 9, which
    // gives "Pads/Warm". With neither present both indexes are -1 and the folder is empty.
    const auto separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return separator >= 0 ? path.substring (0, separator) : juce::String();
}

// Without a separator the index is -1, so the substring starts at 0 and the whole text comes back.
juce::String lastPartOf (const juce::String& folder)
{
    const auto separator = juce::jmax (folder.lastIndexOfChar ('/'), folder.lastIndexOfChar ('\\'));
    return folder.substring (separator + 1);
}

constexpr int maxTuningFileBytes = CQRN::maxTuningTextBytes;

/** The surface's tooltips; the browser shows its own, in its own look. */
class SurfaceTooltips : public juce::TooltipWindow
{
public:
    SurfaceTooltips (juce::Component* parent, std::function<juce::Component*()> browserToSkip)
        : juce::TooltipWindow (parent, 600)
        , skip (std::move (browserToSkip))
    {
    }

    // An empty tip means none is shown. The browser is asked for on each call, since it is created
    // on first use, long after this object, and may still be null.
    juce::String getTipFor (juce::Component& component) override
    {
        if (auto* browser = skip(); browser != nullptr && (browser == &component || browser->isParentOf (&component)))
            return {};

        return juce::TooltipWindow::getTipFor (component);
    }

private:
    std::function<juce::Component*()> skip;
};
} // namespace

CQRNGUI::CQRNGUI (CQRN& plugin)
    : juce::AudioProcessorEditor (plugin)
    , owner (plugin)
    , player (plugin.instrument, this)
{
    // Undone in the destructor: lookAndFeel is a member and goes before the Component base does,
    // so the window must not still point to it then.
    setLookAndFeel (&lookAndFeel);
    setSize (initialWidth, initialHeight);

    player.setShowsMessageBoxes (true);
    addAndMakeVisible (player);

    // Right-clicks on the surface's background open the window's menu.
    player.addMouseListener (this, false);

    statusBadge.setTooltip ("Click for details");
    statusBadge.onClick = [this] { showProblems(); };
    addChildComponent (statusBadge);

    if (juce::Desktop::getInstance().getMainMouseSource().canHover())
        tooltipWindow = std::make_unique<SurfaceTooltips> (this, [this] { return browser.get(); });

    // Files copied into the library folders since the last scan show up.
    owner.rescanLibraryIfChanged();

    // Needs the window's size set above, from which the panel is laid out. If an instrument is
    // loaded all the same, rebuild hides the panel again.
    if (owner.getInstrumentFiles().isEmpty())
        buildLibraryPanel();

    overlay = std::make_unique<CLoadingComponent>();

    // A load that began before this window was registered as a listener is picked up here. Setting
    // waitingForLoad keeps takeProcessorUpdates from starting the overlay's delay for it as well.
    if (owner.isLoadInProgress())
    {
        // In the loading instrument's colour, as in a window that was open
        // when the load started.
        overlay->setLoadingColour (owner.getLoadingColour());
        waitingForLoad = true;
        showOverlayNow();
    }

    const auto loaded = owner.getLoadedPath();

    // Left out during a load: loadEnded lays the surface out once that load has succeeded.
    if (! owner.isLoadInProgress() && loaded.isNotEmpty())
        rebuild();

    // Notes that a closed window never showed are old news.
    owner.getMidiDisplayQueue().discard();
    startTimer (meterTimer, meterPeriodMs);

    // Comes after the overlay is made, because loadStarted and loadEnded use it without a null
    // check.
    owner.addLoadListener (this);
    updateStatusBadge();

    // A load that failed earlier is asked for again by path. This stands after addLoadListener so
    // that the window is already registered when the new load starts.
    if (! owner.didLastLoadSucceed())
        owner.requestInstrument (-1, loaded, {}, false);
}

// The sources of callbacks go first (load listener, timers, pending update, mouse listener), so
// none can run while the parts they use are being released. The child components are then detached
// before their owners are reset.
CQRNGUI::~CQRNGUI()
{
    owner.removeLoadListener (this);
    setLookAndFeel (nullptr);
    owner.setMidiDisplayWanted (false);
    stopTimer (meterTimer);
    stopTimer (overlayTimer);
    stopTimer (missingCheckTimer);
    cancelPendingUpdate();

    player.removeMouseListener (this);
    alerts.closeAll();
    chooser.reset();
    overlay.reset();
    removeAllChildren();
    libraryPanel.reset();
    browser.reset();
    tooltipWindow.reset();
}

void CQRNGUI::buildLibraryPanel()
{
    struct LibraryPanel : public juce::Component
    {
        juce::Label label { {}, "Cannot find any instruments." };
        juce::TextButton button { "Choose folder..." };
    };

    auto panel = std::make_unique<LibraryPanel>();
    panel->setBounds (0, 0, getWidth(), getHeight());
    panel->label.setJustificationType (juce::Justification::centred);
    // The label is 60 shorter than the panel, so its centred text sits 30 above the panel's
    // middle. The button, 30 high and centred on that middle, reaches up 15 and stays clear of it.
    panel->label.setBounds (0, 0, getWidth(), getHeight() - 60);
    panel->addAndMakeVisible (panel->label);
    panel->button.setSize (150, 30);
    panel->button.setCentrePosition (panel->getLocalBounds().getCentre());
    panel->button.onClick = [this] { chooseInstrumentFolder(); };
    panel->addAndMakeVisible (panel->button);

    libraryPanel = std::move (panel);
    // The surface stays hidden until rebuild shows it.
    player.setVisible (false);
    addAndMakeVisible (*libraryPanel);
}

void CQRNGUI::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFFD3D3D3));
}

void CQRNGUI::visibilityChanged()
{
    // The processor is told to stop collecting notes for display while the window is hidden; the
    // destructor sends the same false.
    owner.setMidiDisplayWanted (isVisible());
}

//==============================================================================
void CQRNGUI::rebuild()
{
    // Has to come first: the size, labels and bindings used below belong to the layout this
    // creates. Runs from the constructor for an instrument already loaded, and from loadEnded
    // after each successful load.
    player.loadLayout();

    // A surface without a size leaves the window as large as it was. Otherwise the window takes
    // the surface's size, and the controls are refreshed directly, without waiting for the message
    // loop.
    if (player.getWidth() > 0 && player.getHeight() > 0)
    {
        player.setTopLeftPosition (0, 0);
        setSize (player.getWidth(), player.getHeight());
        handleAsyncUpdate();
    }

    setResizable (false, false);
    startTimer (meterTimer, meterPeriodMs);
    player.setVisible (true);

    // Hidden and kept, not deleted; the destructor releases it.
    if (libraryPanel != nullptr)
        libraryPanel->setVisible (false);

    // The instrument's name opens the browser: it should look like it.
    for (auto* label : player.getLabels())
        if (CPlayerGUI::bindingOf (*label) == 1 || CPlayerGUI::bindingOf (*label) == 2)
            label->setMouseCursor (juce::MouseCursor::PointingHandCursor);

    player.setMiddleCOctave (owner.getMiddleCOctave());

    // An open browser has to follow the window's new size and show the new loaded path and accent
    // colour.
    if (browser != nullptr)
    {
        browser->setBounds (getLocalBounds());
        refreshBrowser();
    }

    updateStatusBadge();
    updateWindowTitle();
}

void CQRNGUI::handleAsyncUpdate()
{
    // Reached directly from rebuild and through triggerAsyncUpdate when the engine reports a
    // change. During a load there is nothing to do, since rebuild refreshes the controls after a
    // success.
    if (owner.isLoadInProgress() || player.getWidth() <= 0)
        return;

    player.refreshControls();
}

//==============================================================================
void CQRNGUI::showLoadingOverlayAfter (int delayMs)
{
    // Set before the overlay is visible: takeProcessorUpdates tests it on each meter tick and
    // would otherwise restart the delay every time, so that the overlay might not appear until the
    // load was over.
    waitingForLoad = true;

    // With a delay, a load that ends in time shows no overlay at all: hideLoadingOverlay stops the
    // timer before it fires.
    if (delayMs > 0)
    {
        stopTimer (overlayTimer);
        startTimer (overlayTimer, delayMs);
    }
    else if (owner.isLoadInProgress())
        showOverlayNow();
}

void CQRNGUI::showOverlayNow()
{
    // Bounds are set at each showing because rebuild changes the window's size with the
    // instrument. The overlay is brought to the front without taking the keyboard focus.
    overlay->setBounds (0, 0, getWidth(), getHeight());
    overlay->setProgress (owner.getLoadProgress());
    addAndMakeVisible (*overlay);
    overlay->toFront (false);
}

void CQRNGUI::hideLoadingOverlay()
{
    // Clearing the flag lets takeProcessorUpdates notice the next load. The timer is stopped too,
    // for a load that ended before its delay ran out.
    waitingForLoad = false;
    stopTimer (overlayTimer);
    overlay->setVisible (false);
    removeChildComponent (overlay.get());
}

void CQRNGUI::loadStarted (juce::Colour colour)
{
    // The colour is set before the overlay can appear, so it does not show first in that of an
    // earlier load.
    setLoadingColour (colour);
    showLoadingOverlayAfter (loadOverlayDelayMs);
}

void CQRNGUI::loadEnded (bool succeeded)
{
    // The overlay goes whatever the outcome. After a failure the surface keeps its present layout,
    // and the badge and the browser alone are brought up to date.
    hideLoadingOverlay();

    if (succeeded)
        rebuild();

    updateStatusBadge();

    if (browser != nullptr)
        refreshBrowser();
}

void CQRNGUI::setLoadingColour (juce::Colour colour)
{
    overlay->setLoadingColour (colour);
}

//==============================================================================
void CQRNGUI::timerCallback (int timerId)
{
    if (timerId == meterTimer)
    {
        takeProcessorUpdates();
        return;
    }

    if (timerId == missingCheckTimer)
    {
        // False means that no paths are left to check, so the timer has done its work until
        // showLibraryBrowser fills the list again.
        if (! checkMissingSamples (missingChecksPerTick))
            stopTimer (missingCheckTimer);

        return;
    }

    if (timerId == overlayTimer)
    {
        // The load may have ended while the delay ran. The timer is stopped either way, which
        // makes it fire once per start.
        if (owner.isLoadInProgress())
            showOverlayNow();

        stopTimer (overlayTimer);
    }
}

void CQRNGUI::takeProcessorUpdates()
{
    owner.getMidiDisplayQueue().drain (
        [this] (const CDisplayMidiQueue::Event& event)
        {
            const auto message = juce::MidiMessage (event.status, event.data1, event.data2);

            // Keys light up (controller 123 releases them all); the engine
            // has these notes from the host already.
            if (! message.isPitchWheel())
            {
                // The keyboard state calls its listeners from within processNextMidiEvent, and
                // handleNoteOn and handleNoteOff return at once while this flag is set. Without it
                // every host note would reach the engine twice. The setter restores the flag when
                // the block ends.
                const juce::ScopedValueSetter<bool> mirroring (mirroringHostMidi, true);
                player.getKeyboardState().processNextMidiEvent (message);
            }

            // Outside the flag's scope, since mirrorMidi has its own guards: the reflecting name
            // for buttons and dontSendNotification for knobs.
            mirrorMidi (message);
        });

    // Several triggers before the message loop gets to run are merged into a single
    // handleAsyncUpdate.
    if (owner.takeEngineChanged())
        triggerAsyncUpdate();

    // A load requested from another thread (a host restoring a project).
    if (! waitingForLoad && owner.isLoadInProgress())
    {
        setLoadingColour (owner.getLoadingColour());
        showLoadingOverlayAfter (loadOverlayDelayMs);
    }

    if (isOverlayShown())
        overlay->setProgress (owner.getLoadProgress());

    // The text test catches the first tick after a load has ended, when the badge may still show a
    // percentage that nothing else would replace.
    if (owner.isLoadInProgress() || statusBadge.getButtonText().startsWith ("Loading"))
        updateStatusBadge();

    feedMeters();
}

void CQRNGUI::feedMeters()
{
    // Taken once: several meters may show one register.
    const auto peaks = owner.takePeaks();

    for (auto* meter : player.getMeters())
    {
        // Binding n reads peaks[n - 1], as registers count from 1. A binding outside the
        // registers, or a peak of 0, keeps the floor of -100 dB. A peak of 0.5 gives 20 * log10
        // (0.5), about -6 dB; one of 0.000001 would give -120 and is raised to -100.
        const int index = CPlayerGUI::bindingOf (*meter);
        float level = -100.0f;

        if (index >= 1 && index <= CQRN::peakRegisterCount)
            if (const float peak = peaks[(size_t) (index - 1)]; peak > 0.0f)
                level = juce::jmax (-100.0f, 20.0f * std::log10 (peak));

        meter->raiseLevel (level);
    }
}

void CQRNGUI::mirrorMidi (const juce::MidiMessage& message)
{
    // Called with host events from the display queue and with the window's own CNoteButtonMessage,
    // so one note lights every button bound to it, whichever way it arrived.
    if (message.isNoteOnOrOff())
    {
        const bool down = message.isNoteOn(); // velocity above 0

        for (auto* button : player.getButtons())
            if (CPlayerGUI::bindingOf (*button) == 10 && (int) button->getProperties()["10"] == message.getNoteNumber())
            {
                // The name keeps buttonStateChanged from playing the note again.
                button->setName (reflectingName);
                // The listener is called from within setState, so the name has to be set before
                // and cleared after. It also leaves "wasDown" alone, and a button pressed down by
                // this line therefore sends no note-off when it comes up.
                button->setState (down ? juce::Button::buttonDown : juce::Button::buttonNormal);
                button->setName ({});
            }

        return;
    }

    for (auto* knob : player.getKnobs())
    {
        const int binding = CPlayerGUI::bindingOf (*knob);

        // Knob bindings from 200 up stand for controller numbers: controller 7 moves binding 207,
        // and its value 64 sets the knob to 64 / 127, about 0.504. The pitch wheel's 14-bit range
        // is scaled by 16383. Sending no notification keeps sliderValueChanged from writing the
        // value back to the engine.
        if (binding >= 200 && message.isController() && message.getControllerNumber() + 200 == binding)
            knob->setValue (message.getControllerValue() / 127.0, juce::dontSendNotification);
        else if (binding == 9 && message.isPitchWheel())
            knob->setValue (message.getPitchWheelValue() / 16383.0, juce::dontSendNotification);
    }
}

void CQRNGUI::handleMessage (const juce::Message& message)
{
    if (auto* note = dynamic_cast<const CNoteButtonMessage*> (&message))
        mirrorMidi (note->midi);
}

//==============================================================================
void CQRNGUI::sliderValueChanged (juce::Slider* slider)
{
    player.getBindings().writeKnob (
        CPlayerGUI::bindingOf (*slider), CPlayerGUI::groupMaskOf (*slider), slider->getValue());
}

void CQRNGUI::faderValueChanged (RFader& fader, bool)
{
    player.getBindings().writeKnob (CPlayerGUI::bindingOf (fader), CPlayerGUI::groupMaskOf (fader), fader.getValue());
}

void CQRNGUI::comboBoxChanged (juce::ComboBox* box)
{
    // The item index counts from 0 and is -1 when nothing is selected.
    player.getBindings().writeCombo (
        CPlayerGUI::bindingOf (*box), CPlayerGUI::groupMaskOf (*box), box->getSelectedItemIndex());
}

void CQRNGUI::buttonClicked (juce::Button* button)
{
    const auto& binding = button->getProperties()["2"];

    // A string in property "2" is a web address. Such a button opens it and does nothing else,
    // whatever its binding.
    if (binding.isString())
    {
        CWebAddress::open (binding.toString());
        return;
    }

    // These bindings act on the window or the processor and return. Any other number leaves the
    // switch and goes to the surface's bindings below.
    switch (CPlayerGUI::bindingOf (*button))
    {
        case 1:
            showLibraryBrowser();
            return;
        case 2:
            showGroupMenu();
            return;
        case 3:
            chooseInstrumentFile (false);
            return;
        // 4 steps back and 5 forward: from library index 3 they ask for 2 and 4.
        case 4:
        case 5:
        {
            // Outside the library (the first entry's previous) nothing loads.
            owner.requestInstrument (
                owner.getLoadedIndex() + (CPlayerGUI::bindingOf (*button) == 4 ? -1 : 1), {}, {}, false);
            return;
        }
        case 6:
        case 7:
        {
            // Stays -1 when the content cannot be read at this moment, and then no group is
            // chosen. The content is held just for this one read and released before selectGroup
            // is called.
            int current = -1;

            if (auto content = owner.instrument.tryReadContent())
                current = owner.instrument.currentGroupIndex();

            if (current >= 0)
                selectGroup (current + (CPlayerGUI::bindingOf (*button) == 6 ? -1 : 1));

            return;
        }
        case 8:
            owner.showInstrumentInfo (this);
            return;
        case 9:
            allNotesOff();
            return;
        case 11:
            CWebAddress::open (player.getWebsite());
            return;
        default:
            break;
    }

    // The bindings get the button's new state, whether it toggles at all, and the note number from
    // property "10", which reads as 0 when the property is not set.
    player.getBindings().buttonClicked (CPlayerGUI::bindingOf (*button), CPlayerGUI::groupMaskOf (*button),
        button->getToggleState(), button->getClickingTogglesState() || button->isToggleable(),
        (int) button->getProperties()["10"]);
}

void CQRNGUI::buttonStateChanged (juce::Button* button)
{
    // Note buttons that don't toggle play while held.
    auto& props = button->getProperties();
    // A missing property reads as 0, which the range test below rejects, so note 0 cannot be
    // played from a button.
    const int note = (int) props["10"];

    if (CPlayerGUI::bindingOf (*button) != 10 || note < 1 || note > 127 || button->getClickingTogglesState()
        || button->getName() == reflectingName)
        return;

    auto& keyboard = player.getKeyboardState();

    if (button->getState() == juce::Button::buttonDown)
    {
        // The flag is kept in the button's own properties, so each button remembers its press and
        // sends one note-on for it, however often its state changes are reported.
        if ((bool) props.getWithDefault ("wasDown", false))
            return; // still held

        // The engine counts channels from 0 and the keyboard state from 1, so both calls mean the
        // same channel. The velocity is the same as well, 100 of 127.
        owner.instrument.addMidiEvent (MMidi::noteOn, 0, note, 100, -1);
        keyboard.noteOn (1, note, 100.0f / 127.0f);
        props.set ("wasDown", true);
        // JUCE takes ownership of the message. Posting it, rather than calling mirrorMidi here,
        // keeps other buttons' states from changing in the middle of this callback.
        postMessage (new CNoteButtonMessage (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)));
    }
    else if ((bool) props.getWithDefault ("wasDown", false))
    {
        // Reached for a button whose press sent a note-on, so each note-off has its partner.
        // Clearing "wasDown" readies the button for its next press.
        owner.instrument.addMidiEvent (MMidi::noteOff, 0, note, 0, -1);
        keyboard.noteOff (1, note, 0.0f);
        props.set ("wasDown", false);
        postMessage (new CNoteButtonMessage (juce::MidiMessage::noteOff (1, note)));
    }
}

void CQRNGUI::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int note, float velocity)
{
    // Two kinds of call are dropped: notes copied from the host by takeProcessorUpdates, which the
    // engine already has, and changes to the keyboard state made on a thread other than the
    // message thread.
    if (mirroringHostMidi || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // Channels 1 to 16 become 0 to 15. A velocity of 0.5 gives 63, while 0.005 gives 0 and is
    // raised to 1, because a note-on of velocity 0 means note-off in MIDI.
    owner.instrument.addMidiEvent (MMidi::noteOn, juce::jlimit (0, 15, midiChannel - 1), note,
        juce::jlimit (1, 127, (int) (velocity * 127.0f)), -1);
}

void CQRNGUI::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int note, float)
{
    if (mirroringHostMidi || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    owner.instrument.addMidiEvent (MMidi::noteOff, juce::jlimit (0, 15, midiChannel - 1), note, 0, -1);
}

//==============================================================================
void CQRNGUI::mouseDown (const juce::MouseEvent& event)
{
    // Tested before the labels, so a right-click on the instrument's name opens the options menu
    // and not the browser.
    if (event.mods.isPopupMenu())
    {
        showOptionsMenu();
        return;
    }

    if (auto* label = dynamic_cast<juce::Label*> (event.eventComponent); label != nullptr)
    {
        const int binding = CPlayerGUI::bindingOf (*label);

        if (binding == 1)
            showLibraryBrowser();
        else if (binding == 2)
            showGroupMenu();
    }
}

void CQRNGUI::mouseDoubleClick (const juce::MouseEvent& event)
{
    // The first click of the pair has opened the browser through mouseDown, and a file dialog
    // should not come up on top of it.
    if (browser != nullptr && browser->isVisible())
        return;

    if (auto* label = dynamic_cast<juce::Label*> (event.eventComponent))
        if (CPlayerGUI::bindingOf (*label) == 1)
            chooseInstrumentFile (true);
}

// Turns a member function into a menu callback. The menu answers after the calling method has
// returned; if the window has been deleted by then, the SafePointer is null and the choice is
// dropped.
std::function<void (int)> CQRNGUI::whileOpen (void (CQRNGUI::*handler) (int))
{
    return [safe = juce::Component::SafePointer<CQRNGUI> (this), handler] (int result)
    {
        if (auto* self = safe.getComponent())
            (self->*handler) (result);
    };
}

// Item ids are the file's index plus 1, in submenus too, because a dismissed menu answers 0.
// instrumentMenuChosen relies on this, so files must be the processor's list in its own order.
juce::PopupMenu CQRNGUI::makeInstrumentMenu (const juce::StringArray& files,
    const std::function<juce::String (const juce::String&)>& nameOf, const juce::String& loadedPath)
{
    juce::StringArray folders;

    for (const auto& file : files)
        folders.addIfNotAlreadyThere (folderOf (file));

    juce::PopupMenu menu;

    // A single folder needs no submenu, so its files go straight into the menu.
    if (folders.size() <= 1)
    {
        for (int i = 0; i < files.size(); ++i)
            menu.addItem (i + 1, nameOf (files[i]), true, files[i] == loadedPath);

        return menu;
    }

    for (const auto& folder : folders)
    {
        juce::PopupMenu sub;

        // Goes through the whole list for each folder to keep the library's indexes: "A/x", "B/y",
        // "A/z" give submenu A the ids 1 and 3, and submenu B the id 2.
        for (int i = 0; i < files.size(); ++i)
            if (folderOf (files[i]) == folder)
                sub.addItem (i + 1, nameOf (files[i]), true, files[i] == loadedPath);

        // Two folders with the same last part get submenus of the same name; their items still
        // differ by id.
        menu.addSubMenu (lastPartOf (folder), sub);
    }

    return menu;
}

void CQRNGUI::showInstrumentMenu()
{
    auto menu = makeInstrumentMenu (
        owner.getInstrumentFiles(), [this] (const juce::String& file) { return owner.getInstrumentName (file); },
        owner.getLoadedPath());
    menu.setLookAndFeel (&lookAndFeel);
    menu.showMenuAsync (menuOptions(), whileOpen (&CQRNGUI::instrumentMenuChosen));
}

juce::PopupMenu::Options CQRNGUI::menuOptions()
{
    // At the pointer, at this window's scale (a host may have scaled it), and
    // dismissed if the window closes.
    return juce::PopupMenu::Options().withTargetComponent (this).withMousePosition();
}

void CQRNGUI::instrumentMenuChosen (int itemId)
{
    // 0 is a dismissed menu. An instrument is asked for either by its library index with an empty
    // path, as here, or with index -1 and a path.
    if (itemId > 0)
        owner.requestInstrument (itemId - 1, {}, {}, false);
}

juce::PopupMenu CQRNGUI::makeGroupMenu()
{
    juce::PopupMenu menu;
    // Held to the end of the method, since the group pointers and names read below belong to the
    // content. If it cannot be had now, the menu comes back empty.
    auto content = owner.instrument.tryReadContent();

    if (! content)
        return menu;

    for (int i = 0; i < owner.instrument.groupCount(); ++i)
    {
        const auto* group = owner.instrument.groupAt (i);
        // juce::String copies the name, so the menu stays valid after the content is released.
        menu.addItem (i + 1, juce::String::fromUTF8 (group->name.data(), (int) group->name.size()), true,
            group == owner.instrument.getCurrentGroup());
    }

    return menu;
}

void CQRNGUI::showGroupMenu()
{
    auto menu = makeGroupMenu();
    menu.setLookAndFeel (&lookAndFeel);
    menu.showMenuAsync (menuOptions(), whileOpen (&CQRNGUI::groupMenuChosen));
}

void CQRNGUI::groupMenuChosen (int itemId)
{
    if (itemId > 0)
        selectGroup (itemId - 1);
}

void CQRNGUI::selectGroup (int index)
{
    // A load would keep the message thread waiting for the content.
    if (owner.isLoadInProgress())
        return;

    // The audio thread switches at its next block and says so (the
    // engine-changed flag refreshes this window).
    owner.instrument.postControl (orvel::MControl::Kind::selectGroup, index);
}

void CQRNGUI::allNotesOff()
{
    // Runs the bindings' action 9 as a button would, with no group mask, no toggle state and no
    // note.
    player.getBindings().buttonClicked (9, {}, false, false, 0);
}

//==============================================================================
juce::File CQRNGUI::pluginFolder() const
{
    return juce::File (juce::String::fromUTF8 (orvel::MModulePath::moduleFile().c_str())).getParentDirectory();
}

void CQRNGUI::chooseInstrumentFile (bool openDialog)
{
    // "Load" starts in the plug-in's folder every time. "Open" starts in the folder that
    // instrumentFileChosen stored last, and falls back to the plug-in's when there are no settings
    // or nothing is stored.
    auto start = pluginFolder();

    if (openDialog)
        if (auto* settings = owner.getSettings())
            if (const auto folder = settings->getValue (loadFolderKey); folder.isNotEmpty())
                start = juce::File (folder);

    // Kept in a member because the dialog stays open after this method returns, and destroying the
    // chooser would end it. All the dialogs share this member, so opening one replaces the one
    // before.
    chooser = std::make_unique<juce::FileChooser> (
        openDialog ? "Open Instrument" : "Load Instrument", start, "*.qrx;*.sfz;*.sf2;*.sf3");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [safe = juce::Component::SafePointer<CQRNGUI> (this), openDialog] (const juce::FileChooser& fc)
        {
            if (auto* self = safe.getComponent())
                self->instrumentFileChosen (fc.getResult(), openDialog);
        });
}

void CQRNGUI::instrumentFileChosen (const juce::File& file, bool openDialog)
{
    if (file == juce::File())
        return; // cancelled

    auto path = file.getFullPathName();

    // A bank opens at its first preset; the others are a click away in the
    // browser once the bank's folder is in the library.
    if (orvel::MSoundFontImport::isBankFile (path.toStdString()))
    {
        orvel::MSoundFont bank;
        std::string error;

        // A bank that reads well but holds no preset leaves the error empty, and the message then
        // uses its own wording. Returning here also leaves the stored folder as it was.
        if (! bank.read (path.toStdString(), error) || bank.presets.empty())
        {
            alerts.showMessage (juce::MessageBoxIconType::WarningIcon, owner.getName(),
                "Unable to open " + file.getFileName() + ": "
                    + (error.empty() ? juce::String ("it holds no preset") : juce::String::fromUTF8 (error.c_str())),
                this);
            return;
        }

        const auto& first = bank.presets.front();
        // The path now names one preset, in the form "Bank.sf2#0:5", with the preset's bank and
        // program numbers after the file.
        path = juce::String::fromUTF8 (
            orvel::MSoundFontImport::presetPath (path.toStdString(), first.bank, first.program).c_str());
    }

    owner.requestInstrument (-1, path, {}, false);

    if (openDialog)
        if (auto* settings = owner.getSettings())
        {
            // Stored once the request is made, without waiting for its outcome. It is the file's
            // folder that is kept, not the preset path.
            settings->setValue (loadFolderKey, file.getParentDirectory().getFullPathName());
            settings->saveIfNeeded();
        }
}

void CQRNGUI::chooseInstrumentFolder()
{
    chooser = std::make_unique<juce::FileChooser> (
        "Locate instrument folder", juce::File::getSpecialLocation (juce::File::userHomeDirectory), "*");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
        [safe = juce::Component::SafePointer<CQRNGUI> (this)] (const juce::FileChooser& fc)
        {
            if (auto* self = safe.getComponent())
                self->instrumentFolderChosen (fc.getResult());
        });
}

void CQRNGUI::instrumentFolderChosen (const juce::File& folder)
{
    // A cancelled dialog gives an empty File, which changes nothing. This replaces nothing in the
    // browser, unlike chooseFolderToAdd, which goes on to show it.
    if (folder != juce::File() && folder.isDirectory())
        owner.scanInstrumentFolders (folder.getFullPathName());
}

//==============================================================================
std::vector<CLibraryEntry> CQRNGUI::makeLibraryEntries() const
{
    auto entries = CLibraryBrowser::makeEntries (
        owner.getInstrumentFiles(), [this] (const juce::String& path) { return owner.getInstrumentName (path); },
        owner.getInstrumentFolders());

    // A path that has not been checked yet keeps the default of no mark.
    for (auto& entry : entries)
        if (const auto known = missingKnown.find (entry.path); known != missingKnown.end())
            entry.missingSamples = known->second;

    // What the last load found beats what the file names.
    const auto report = owner.getLoadReport();

    // Applies to the one entry the last load was for, and works both ways: it can clear a mark set
    // above as well as add one. A failed load says nothing about samples and is passed over.
    for (auto& entry : entries)
        if (entry.path == report.path && report.succeeded)
            entry.missingSamples = report.missingCount > 0;

    return entries;
}

void CQRNGUI::refreshBrowser()
{
    if (browser == nullptr)
        return;

    const auto files = owner.getInstrumentFiles();
    browser->setEntries (makeLibraryEntries());
    browser->setLoadedPath (owner.getLoadedPath());
    browser->setFavourites (owner.getFavourites());
    browser->setRecent (owner.getRecent());
    // The colour of the instrument last asked for: read without the content.
    browser->setAccentColour (owner.getLoadingColour().withAlpha ((juce::uint8) 0xFF));

    juce::StringArray folders;

    // Counts the distinct folders of the entries. The root's empty name counts as one, so entries
    // in "A", "A", "B" and "" make 3 folders. A bank's presets are separate instruments below a
    // folder of the bank's name.
    for (const auto& entry : browser->getEntries())
        folders.addIfNotAlreadyThere (entry.folder);

    browser->setStatusText (juce::String (files.size()) + (files.size() == 1 ? " instrument" : " instruments") + " in "
        + juce::String (folders.size()) + (folders.size() == 1 ? " folder" : " folders"));
}

void CQRNGUI::showLibraryBrowser()
{
    // Before anything is listed, so that refreshBrowser below already sees files added since the
    // last scan.
    owner.rescanLibraryIfChanged();

    if (browser == nullptr)
    {
        // Made once and then kept while the window lives, so the search text, the view and the
        // open folders are still there when the browser is shown again.
        browser = std::make_unique<CLibraryBrowser>();
        auto safe = juce::Component::SafePointer<CQRNGUI> (this);

        browser->onChoose = [safe] (const juce::String& path)
        {
            if (auto* self = safe.getComponent())
            {
                // Hiding the browser also stops the check for missing samples, so it is no longer
                // reading files when the load begins.
                self->hideLibraryBrowser();
                self->owner.requestInstrument (-1, path, {}, false);
            }
        };
        browser->onFavouriteChanged = [safe] (const juce::String& path, bool favourite)
        {
            if (auto* self = safe.getComponent())
            {
                self->owner.setFavourite (path, favourite);
                // The stars are set from the processor's list, not from the click, so they show
                // what was really stored.
                self->browser->setFavourites (self->owner.getFavourites());
            }
        };
        browser->onOpenFile = [safe]
        {
            if (auto* self = safe.getComponent())
                self->chooseInstrumentFile (true);
        };
        browser->onAddFolder = [safe]
        {
            if (auto* self = safe.getComponent())
                self->chooseFolderToAdd();
        };
        browser->onRescan = [safe]
        {
            if (auto* self = safe.getComponent())
            {
                self->owner.rescanLibrary();
                // Forgets the earlier results, so that showLibraryBrowser puts every .qrx file
                // back in line to be checked against the disk.
                self->missingKnown.clear();
                self->showLibraryBrowser();
            }
        };
        browser->onClose = [safe]
        {
            if (auto* self = safe.getComponent())
                self->hideLibraryBrowser();
        };
    }

    browser->setBounds (getLocalBounds());
    refreshBrowser();
    addAndMakeVisible (*browser);
    // True gives the browser the keyboard focus, so its keys work without a click.
    browser->toFront (true);

    // Instrument files are checked for missing samples a few at a time.
    missingToCheck.clear();

    // Results already in missingKnown are not looked up again. Files of other types are not
    // checked here and can get their mark from the report of a load.
    for (const auto& path : owner.getInstrumentFiles())
        if (missingKnown.count (path) == 0 && path.endsWithIgnoreCase (".qrx"))
            missingToCheck.add (path);

    if (! missingToCheck.isEmpty())
        startTimer (missingCheckTimer, missingCheckPeriodMs);
}

void CQRNGUI::hideLibraryBrowser()
{
    // Paths still waiting are left in the list; the next showLibraryBrowser clears it and gathers
    // those without a result afresh.
    stopTimer (missingCheckTimer);

    if (browser != nullptr)
    {
        browser->setVisible (false);
        removeChildComponent (browser.get());
    }
}

bool CQRNGUI::checkMissingSamples (int count)
{
    bool found = false;

    // Takes at most count paths from the front, so one timer tick holds up the message thread for
    // a few files and not the whole library. Returns true while paths remain.
    for (int i = 0; i < count && ! missingToCheck.isEmpty(); ++i)
    {
        const auto path = missingToCheck[0];
        missingToCheck.remove (0);

        std::vector<std::string> missing;
        // Asks for one missing sample at most: the mark depends on whether there is any, not on
        // how many.
        orvel::MInstrumentFile::findMissingSamples (path.toStdString(), missing, 1);
        missingKnown[path] = ! missing.empty();
        found = found || ! missing.empty();
    }

    // The entries are built again when a missing sample turned up. A file found complete looks the
    // same as an unchecked one, so it needs no update.
    if (found && browser != nullptr)
        browser->setEntries (makeLibraryEntries());

    return ! missingToCheck.isEmpty();
}

void CQRNGUI::chooseFolderToAdd()
{
    chooser = std::make_unique<juce::FileChooser> (
        "Add Instrument Folder", juce::File::getSpecialLocation (juce::File::userHomeDirectory), "*");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
        [safe = juce::Component::SafePointer<CQRNGUI> (this)] (const juce::FileChooser& fc)
        {
            if (auto* self = safe.getComponent())
                if (const auto folder = fc.getResult(); folder != juce::File() && folder.isDirectory())
                {
                    // The folder joins the library before showLibraryBrowser runs, which then
                    // lists its instruments and queues them for checking.
                    self->owner.addInstrumentFolder (folder.getFullPathName());

                    // The empty library's panel gives way to the browser.
                    if (self->libraryPanel != nullptr && ! self->owner.getInstrumentFiles().isEmpty())
                        self->libraryPanel->setVisible (false);

                    self->showLibraryBrowser();
                }
        });
}

//==============================================================================
juce::String CQRNGUI::statusText() const
{
    // A running load comes before the report of the previous one. Progress runs from 0 to 1 and is
    // rounded: 0.426 shows as "Loading 43%".
    if (owner.isLoadInProgress())
        return "Loading " + juce::String (juce::roundToInt (100.0f * owner.getLoadProgress())) + "%";

    const auto report = owner.getLoadReport();

    // No path means that there is no load to report on, and the empty text hides the badge.
    if (report.path.isEmpty())
        return {};

    if (! report.succeeded)
        return "Load failed";

    if (report.missingCount == 1)
        return "1 sample missing";

    if (report.missingCount > 1)
        return juce::String (report.missingCount) + " samples missing";

    return {};
}

juce::String CQRNGUI::problemsText() const
{
    const auto report = owner.getLoadReport();
    juce::String text;

    // A failure is told on its own, with the reason if there is one. An empty result means no
    // problem; showProblems and makeOptionsMenu use that to leave out the box and the menu item.
    if (! report.succeeded)
    {
        text << "Unable to load " << report.path;

        if (report.error.isNotEmpty())
            text << ": " << report.error;

        return text;
    }

    if (report.missingCount == 0)
        return {};

    text << juce::File (report.path).getFileName() << " plays without " << report.missingCount
         << (report.missingCount == 1 ? " sample" : " samples") << " that could not be found:\n";

    constexpr int shown = 12;

    // The list may hold fewer names than shown, hence the smaller of the two. With 15 missing
    // samples and at least 12 names, 12 are listed and the last line says "... and 3 more".
    for (int i = 0; i < juce::jmin (shown, report.missingSamples.size()); ++i)
        text << "\n" << report.missingSamples[i];

    if (report.missingCount > shown)
        text << "\n... and " << (report.missingCount - shown) << " more";

    text << "\n\nPut the samples where the instrument expects them, or choose the instrument again and pick "
            "the folder that holds them.";
    return text;
}

void CQRNGUI::updateStatusBadge()
{
    const auto text = statusText();
    statusBadge.setButtonText (text);
    statusBadge.setVisible (text.isNotEmpty());

    if (text.isEmpty())
        return;

    const bool loading = owner.isLoadInProgress();
    // Asked only when no load is running, because the report then still belongs to an earlier load
    // and must not turn the progress badge red.
    const bool failed = ! loading && ! owner.getLoadReport().succeeded;
    const auto colour = loading ? juce::Colour (0xFF3A3F47)
        : failed                ? juce::Colour (0xFFB3261E)
                                : juce::Colour (0xFFE0A030);
    statusBadge.setColour (juce::TextButton::buttonColourId, colour);
    statusBadge.setColour (juce::TextButton::textColourOffId, colour.contrasting (1.0f));

    // The text gets 10 of room on each side, and the badge ends 6 from the right edge: in a window
    // 600 wide, a text of 80 makes a badge of 100 that starts at 494.
    const int width = juce::Font (13.0f).getStringWidth (text) + 20;
    statusBadge.setBounds (getWidth() - width - 6, 6, width, 22);
    // The order of these calls sets the stacking: badge, then the browser above it, then the
    // overlay above both. None of them takes the keyboard focus.
    statusBadge.toFront (false);

    // Over the surface, never over the browser's close button or the overlay.
    if (browser != nullptr && browser->isVisible())
        browser->toFront (false);

    if (isOverlayShown())
        overlay->toFront (false);
}

void CQRNGUI::showProblems()
{
    const auto text = problemsText();

    if (text.isNotEmpty())
        alerts.showMessage (juce::MessageBoxIconType::WarningIcon, owner.getName(), text, this);
}

//==============================================================================
juce::PopupMenu CQRNGUI::makeOptionsMenu()
{
    // Built anew for every showing, so ticks, names and enabled items follow the processor's
    // present settings.
    juce::PopupMenu menu;
    menu.addItem (browseItem, "Browse Instruments...");
    menu.addItem (openFileItem, "Open File...");
    menu.addSeparator();

    juce::PopupMenu tuning;
    const bool tuned = owner.getTuningScale().isNotEmpty();
    tuning.addItem (clearTuningItem, "Equal Temperament", true, ! tuned);
    tuning.addItem (
        loadScaleItem, tuned ? "Scale: " + owner.getTuningName() + "..." : "Load Scala Scale (.scl)...", true, tuned);
    // Disabled until a scale is loaded, since a mapping is set together with the current scale in
    // tuningFileChosen.
    tuning.addItem (loadMappingItem,
        owner.getTuningMapping().isNotEmpty() ? "Keyboard Mapping Loaded (.kbm)..." : "Load Keyboard Mapping (.kbm)...",
        tuned, owner.getTuningMapping().isNotEmpty());
    menu.addSubMenu ("Tuning", tuning);

    juce::PopupMenu middleC;
    middleC.addItem (middleC3Item, "Middle C is C3", true, owner.getMiddleCOctave() == 3);
    middleC.addItem (middleC4Item, "Middle C is C4", true, owner.getMiddleCOctave() == 4);
    menu.addSubMenu ("Note Names", middleC);

    juce::PopupMenu memory;
    const int limit = owner.getSampleMemoryLimit();
    // The default is in bytes and is divided by 2 to the power 30: 8589934592 shows as "8.0 GB". A
    // stored limit of 0 stands for this default.
    memory.addItem (memoryDefaultItem,
        "Half of This Computer's Memory ("
            + juce::String ((double) orvel::MInstrument::defaultMemoryLimit() / (1 << 30), 1) + " GB)",
        true, limit == 0);

    // The choices take the ids right after memoryDefaultItem, so no other item may use one of
    // those. The limit is kept in MB: the tick for 4 GB needs a limit of 4096.
    for (int i = 0; i < (int) std::size (memoryChoicesGB); ++i)
        memory.addItem (memoryDefaultItem + 1 + i, juce::String (memoryChoicesGB[i]) + " GB", true,
            limit == memoryChoicesGB[i] * 1024);

    menu.addSubMenu ("Sample Memory Limit", memory);

    // The Standalone always comes back with its last instrument.
    if (owner.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        menu.addItem (openLastItem, "New Instances Open the Last Instrument", true, owner.opensLastInstrument());

    if (problemsText().isNotEmpty())
    {
        menu.addSeparator();
        menu.addItem (problemsItem, "Load Problems...");
    }

    menu.addSeparator();
    menu.addItem (aboutItem, "About...");
    return menu;
}

void CQRNGUI::showOptionsMenu()
{
    auto menu = makeOptionsMenu();
    menu.setLookAndFeel (&lookAndFeel);
    menu.showMenuAsync (menuOptions(), whileOpen (&CQRNGUI::optionsMenuChosen));
}

void CQRNGUI::optionsMenuChosen (int itemId)
{
    switch (itemId)
    {
        case browseItem:
            showLibraryBrowser();
            break;
        case openFileItem:
            chooseInstrumentFile (true);
            break;
        case loadScaleItem:
            chooseTuningFile (false);
            break;
        case loadMappingItem:
            chooseTuningFile (true);
            break;
        case clearTuningItem:
        {
            juce::String ignored;
            // Empty texts for both scale and mapping bring back equal temperament.
            owner.setTuning ({}, {}, ignored);
            break;
        }
        case middleC3Item:
        case middleC4Item:
            owner.setMiddleCOctave (itemId == middleC4Item ? 4 : 3);
            // Read back from the processor, so the surface shows the octave it now holds.
            player.setMiddleCOctave (owner.getMiddleCOctave());
            break;
        case openLastItem:
            owner.setOpensLastInstrument (! owner.opensLastInstrument());
            break;
        case problemsItem:
            showProblems();
            break;
        case aboutItem:
            owner.showInstrumentInfo (this);
            break;
        default:
            // The range test also turns away the 0 of a dismissed menu. The id memoryDefaultItem +
            // 2 picks memoryChoicesGB[1], which is multiplied by 1024 to give MB; the default item
            // itself stores 0.
            if (itemId >= memoryDefaultItem && itemId <= memoryDefaultItem + (int) std::size (memoryChoicesGB))
                owner.setSampleMemoryLimit (
                    itemId == memoryDefaultItem ? 0 : memoryChoicesGB[itemId - memoryDefaultItem - 1] * 1024);
            break;
    }
}

void CQRNGUI::chooseTuningFile (bool mapping)
{
    chooser = std::make_unique<juce::FileChooser> (mapping ? "Load Keyboard Mapping" : "Load Scala Scale",
        juce::File::getSpecialLocation (juce::File::userHomeDirectory), mapping ? "*.kbm" : "*.scl");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [safe = juce::Component::SafePointer<CQRNGUI> (this), mapping] (const juce::FileChooser& fc)
        {
            if (auto* self = safe.getComponent())
                if (fc.getResult() != juce::File())
                    if (const auto problem = self->tuningFileChosen (fc.getResult(), mapping); problem.isNotEmpty())
                        self->alerts.showMessage (
                            juce::MessageBoxIconType::WarningIcon, self->owner.getName(), problem, self);
        });
}

// Returns the message to show, or an empty text when the tuning was set.
juce::String CQRNGUI::tuningFileChosen (const juce::File& file, bool mapping)
{
    // Only regular files, and only as much as a tuning can be.
    if (! orvel::MFileSystem::isRegularFile (file.getFullPathName().toStdString()))
        return "\"" + file.getFullPathName() + "\" is not a file that can be read.";

    // The size is tested before the file is read, so a huge file is not pulled into memory.
    if (file.getSize() > maxTuningFileBytes)
        return "\"" + file.getFileName() + "\" is too large for a tuning file.";

    const auto text = file.loadFileAsString();
    // A mapping goes on top of the scale already in use, while a new scale is set with an empty
    // mapping and so drops the one before.
    const auto scale = mapping ? owner.getTuningScale() : text;
    const auto keyboard = mapping ? text : juce::String();
    juce::String error;

    if (! owner.setTuning (scale, keyboard, error))
        return "\"" + file.getFileName() + "\" was not loaded: " + error;

    return {};
}

//==============================================================================
void CQRNGUI::parentHierarchyChanged()
{
    // In the constructor the editor has no parent yet, so the title can first be set when it is
    // placed in a window.
    updateWindowTitle();
}

void CQRNGUI::updateWindowTitle()
{
    // A host titles its own windows; the Standalone's is ours.
    if (owner.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;

    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
    {
        juce::String instrumentName;

        // If the content cannot be read just now, the name stays empty and the title is the
        // plug-in's name alone. rebuild sets it again after a load.
        if (auto content = owner.instrument.tryReadContent())
            instrumentName = juce::String::fromUTF8 (owner.instrument.name.c_str());

        window->setName (owner.getLoadedPath().isNotEmpty() && instrumentName.isNotEmpty()
                ? owner.getName() + " - " + instrumentName
                : owner.getName());
    }
}
