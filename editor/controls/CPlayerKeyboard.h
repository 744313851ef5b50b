#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The player surface's on-screen keyboard (horizontal), which can hide the
    note names on its C keys. Message thread only. */
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard (juce::MidiKeyboardState& keyboardState);
    ~CPlayerKeyboard() override;

    void setShowNoteNames (bool shouldShow);
    bool getShowNoteNames() const noexcept { return showNoteNames; }

    /** The framework's text (name and octave on C keys) while names are
        shown, otherwise none. */
    juce::String getWhiteNoteText (int midiNoteNumber) override;

private:
    bool showNoteNames = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerKeyboard)
};
