#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <bitset>

/** The player surface's on-screen keyboard (horizontal), which can hide the
    note names on its C keys, names them after a middle C of octave 3 or 4,
    and shades the keys the instrument maps and the keys that switch its
    groups. Message thread only. */
class CPlayerKeyboard : public juce::MidiKeyboardComponent, public juce::SettableTooltipClient
{
public:
    explicit CPlayerKeyboard (juce::MidiKeyboardState& keyboardState);
    ~CPlayerKeyboard() override;

    void setShowNoteNames (bool shouldShow);
    bool getShowNoteNames() const noexcept { return showNoteNames; }

    /** The octave number note 60 is named with: 3 ("C3", the default) or 4;
        other numbers are held to these. */
    void setMiddleCOctave (int octave);
    int getMiddleCOctave() const noexcept { return getOctaveForMiddleC(); }

    /** Keys some zone plays, and keys that switch groups (shown over the
        mapped shade). Repaints only on a change. */
    void setKeyMarks (const std::bitset<128>& mapped, const std::bitset<128>& keySwitches);
    const std::bitset<128>& getMappedKeys() const noexcept { return mappedKeys; }
    const std::bitset<128>& getKeySwitches() const noexcept { return keySwitchKeys; }

    /** The shades' colours, opaque; they are laid lightly over the keys. */
    void setKeyMarkColours (juce::Colour mapped, juce::Colour keySwitch);

    /** The colour a white key's mark lays over it; transparent for none. */
    juce::Colour getKeyMarkColour (int midiNoteNumber) const noexcept;

    /** The framework's text (name and octave on C keys) while names are
        shown, otherwise none. */
    juce::String getWhiteNoteText (int midiNoteNumber) override;

protected:
    void drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
        juce::Colour noteFillColour) override;

private:
    bool showNoteNames = true;
    std::bitset<128> mappedKeys, keySwitchKeys;
    juce::Colour mappedColour { 0xFF5B9BD5 }, keySwitchColour { 0xFFF28C28 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerKeyboard)
};
