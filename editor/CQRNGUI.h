#pragma once

#include "CPlayerGUI.h"
#include "RFaderDelegate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class CQRN;

/** The plug-in window: the instrument's player surface, whose controls
    report here and are applied through the surface's bindings.

    Threads: message thread, except postMidiForDisplay and engineStateChanged,
    which the processor calls from the audio thread and which never block. */
class CQRNGUI : public juce::AudioProcessorEditor,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public juce::ComboBox::Listener,
                public juce::MidiKeyboardState::Listener,
                public RFaderDelegate,
                private juce::AsyncUpdater
{
public:
    static constexpr int defaultWidth = 593;
    static constexpr int defaultHeight = 242;

    explicit CQRNGUI (CQRN& plugin);
    ~CQRNGUI() override;

    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    /** True while the window is shown; safe on any thread. */
    bool isShownForMidi() const noexcept { return shown.load (std::memory_order_relaxed); }

    /** Audio thread: a host note, controller or pitch bend to show on the
        keyboard and note buttons. */
    void postMidiForDisplay (const juce::MidiMessage& message, int samplePosition);

    /** Any thread: the engine's groups or settings changed; the window
        refreshes itself on the message thread. */
    void engineStateChanged();

    /** Message thread: a load started; the window shows it in the
        instrument's colour if it still runs after delayMs. */
    void showLoading (juce::Colour accent, int delayMs);

    /** Message thread: the load ended. */
    void loadFinished (bool succeeded);

    /** True while the window shows a load under way. */
    bool isShowingLoad() const noexcept { return loading; }

    /** Loader thread: how far the load is (0..1); shown asynchronously. */
    void setLoadingProgress (float fraction);

    CPlayerGUI& getPlayer() noexcept { return player; }

    // The surface's controls.
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void faderValueChanged (RFader& fader, bool finished) override;
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;

private:
    void handleAsyncUpdate() override;

    /** Builds the surface from the loaded instrument and takes its size. */
    void rebuildPlayer();

    CQRN& owner;
    std::atomic<bool> shown { false };
    juce::Colour loadingColour;
    bool loading = false;
    std::atomic<float> loadingProgress { 0.0f };
    CPlayerGUI player;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRNGUI)
};
