#pragma once

#include "CLibraryBrowser.h"
#include "CLoadingComponent.h"
#include "CLookAndFeel.h"
#include "CPlayerGUI.h"
#include "RFaderDelegate.h"

#include <CQRN.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

/** The plug-in window: the instrument's player surface, the loading
    overlay, the panel shown for an empty library, the instrument and group
    menus and the file dialogs.

    Threads: message thread only. The audio and loader threads never call
    it: they publish to the processor (host MIDI to show, a changed-engine
    flag, the load progress) and timer 1 takes it from there every 50 ms.

    Menus, file choosers and message boxes are asynchronous (plug-ins run
    no modal loops); a choice that arrives after the window closed does
    nothing. */
class CQRNGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public juce::ComboBox::Listener,
                public juce::AsyncUpdater,
                public RFaderDelegate,
                private CQRN::LoadListener,
                private juce::MessageListener,
                private juce::MultiTimer
{
public:
    static constexpr int initialWidth = 600;
    static constexpr int initialHeight = 250;
    static constexpr int meterTimer = 1;
    static constexpr int overlayTimer = 2;
    static constexpr int meterPeriodMs = 50;
    static constexpr int loadOverlayDelayMs = 1000;
    static constexpr int missingCheckTimer = 3;
    static constexpr int missingCheckPeriodMs = 20;
    static constexpr int missingChecksPerTick = 8;

    explicit CQRNGUI (CQRN& plugin);
    ~CQRNGUI() override;

    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void parentHierarchyChanged() override;

    //==============================================================================
    /** The surface for the loaded instrument: its layout, its size, the
        engine's values; timer 1 starts. After each successful load. */
    void rebuild();

    /** Moves every control to the engine's values; nothing while a load
        runs. Coalesced through the async updater. */
    void handleAsyncUpdate() override;

    /** Shows the overlay after delayMs if the load still runs then; 0 shows
        it at once when a load runs. */
    void showLoadingOverlayAfter (int delayMs);
    void hideLoadingOverlay();
    void setLoadingColour (juce::Colour colour);

    /** From a load request until its end. */
    bool isShowingLoad() const noexcept { return waitingForLoad; }
    bool isOverlayShown() const noexcept { return overlay != nullptr && overlay->getParentComponent() == this; }
    CLoadingComponent& getLoadingOverlay() noexcept { return *overlay; }

    /** The panel shown for an empty library; null when there is none. */
    juce::Component* getLibraryPanel() noexcept { return libraryPanel.get(); }

    CPlayerGUI& getPlayer() noexcept { return player; }

    //==============================================================================
    // The library browser, the status badge and the window's own menu.

    /** The browser over the surface, fed with the library, favourites and
        recent instruments; the library is rescanned first when files came
        or went. */
    void showLibraryBrowser();
    void hideLibraryBrowser();
    /** Null until first shown. */
    CLibraryBrowser* getLibraryBrowser() noexcept { return browser.get(); }

    /** The library as the browser lists it: file names, folders below
        their library folder, the missing-sample marks found so far. */
    std::vector<CLibraryEntry> makeLibraryEntries() const;

    /** Checks a few library files for missing samples (timer 3, while the
        browser is shown); true while some are left to check. */
    bool checkMissingSamples (int count);

    /** What the badge says: a failed load or samples left out; empty when
        all is well (the overlay shows a running load). */
    juce::String statusText() const;
    juce::TextButton& getStatusBadge() noexcept { return statusBadge; }
    /** The badge's details in a box. */
    void showProblems();
    juce::String problemsText() const;

    /** Right-click menu: browse, open, tuning, middle C, start-up choice. */
    juce::PopupMenu makeOptionsMenu();
    void showOptionsMenu();
    void optionsMenuChosen (int itemId);

    enum OptionsItem
    {
        browseItem = 1,
        openFileItem,
        loadScaleItem,
        loadMappingItem,
        clearTuningItem,
        middleC3Item,
        middleC4Item,
        openLastItem,
        problemsItem,
        aboutItem,
        memoryDefaultItem = 100, // then one per size in memoryChoicesGB
    };

    static constexpr int memoryChoicesGB[] = { 1, 2, 4, 8, 16, 32, 64 };

    /** A .scl (or, with mapping, a .kbm) chooser; the file read is laid
        over the tuning, or its problem shown. */
    void chooseTuningFile (bool mapping);
    /** The tuning with the file's text; an empty text on failure. */
    juce::String tuningFileChosen (const juce::File& file, bool mapping);

    /** Timer 1: takes what the other threads published (host MIDI to show,
        a changed engine, the load progress), then feeds the meters. */
    void takeProcessorUpdates();

    /** Shows a note, controller or pitch bend on note buttons and knobs,
        without sending anything. */
    void mirrorMidi (const juce::MidiMessage& message);

    //==============================================================================
    // Editor actions. The asynchronous ones hand their result to the
    // ...Chosen handlers; a result after the window closed is dropped.

    void showInstrumentMenu();
    void showGroupMenu();
    /** "Load Instrument" (the plug-in's folder) or "Open Instrument" (the
        folder last opened from, remembered under "load instrument"). */
    void chooseInstrumentFile (bool openDialog);
    void chooseInstrumentFolder();

    /** The instrument menu: flat for one folder, else a submenu per folder;
        item ids are library index + 1. */
    static juce::PopupMenu makeInstrumentMenu (const juce::StringArray& files,
        const std::function<juce::String (const juce::String&)>& nameOf, const juce::String& loadedPath);
    juce::PopupMenu makeGroupMenu();

    juce::PopupMenu::Options menuOptions();
    void instrumentMenuChosen (int itemId);
    void groupMenuChosen (int itemId);
    void instrumentFileChosen (const juce::File& file, bool openDialog);
    void instrumentFolderChosen (const juce::File& folder);

    /** A callback that reaches this window only while it exists. */
    std::function<void (int)> whileOpen (void (CQRNGUI::*handler) (int));

    /** Makes group index the only active group and the current one;
        nothing for an index outside the groups. */
    void selectGroup (int index);

    void allNotesOff();

    //==============================================================================
    // The surface's controls.
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void faderValueChanged (RFader& fader, bool finished) override;
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;

private:
    void loadStarted (juce::Colour colour) override;
    void loadEnded (bool succeeded) override;
    void handleMessage (const juce::Message& message) override;
    void timerCallback (int timerId) override;
    void showOverlayNow();
    void feedMeters();
    void buildLibraryPanel();
    juce::File pluginFolder() const;
    void updateStatusBadge();
    void updateWindowTitle();
    void refreshBrowser();
    void chooseFolderToAdd();

    CQRN& owner;
    CLookAndFeel lookAndFeel; // this window's alone: two instances may show different colours
    CPlayerGUI player;
    std::unique_ptr<CLoadingComponent> overlay;
    std::unique_ptr<juce::Component> libraryPanel;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<CLibraryBrowser> browser;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::TextButton statusBadge;
    COwnedAlerts alerts { &lookAndFeel };
    std::map<juce::String, bool> missingKnown; // library path: samples missing
    juce::StringArray missingToCheck;
    bool waitingForLoad = false;
    bool mirroringHostMidi = false; // the keyboard state plays host notes back: not to the engine

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRNGUI)
};
