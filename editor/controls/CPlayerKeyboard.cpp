/*
 * Shades the framework's MIDI keyboard with translucent marks and can blank its note names. Two
 * bitsets indexed by note number say which keys are marked; getKeyMarkColour turns them, with two
 * opaque colours, into the shade both key painters use. The mark setters skip the repaint when
 * nothing changed.
 */
#include "CPlayerKeyboard.h"

namespace
{
// Light enough that the key stays a white (or black) key.
constexpr float mappedAlpha = 0.3f, keySwitchAlpha = 0.55f;
} // namespace

CPlayerKeyboard::CPlayerKeyboard (juce::MidiKeyboardState& keyboardState)
    : juce::MidiKeyboardComponent (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
}

CPlayerKeyboard::~CPlayerKeyboard() = default;

void CPlayerKeyboard::setShowNoteNames (bool shouldShow)
{
    showNoteNames = shouldShow;
    repaint();
}

void CPlayerKeyboard::setMiddleCOctave (int octave)
{
    setOctaveForMiddleC (juce::jlimit (3, 4, octave));
}

void CPlayerKeyboard::setKeyMarks (const std::bitset<128>& mapped, const std::bitset<128>& keySwitches)
{
    if (mapped == mappedKeys && keySwitches == keySwitchKeys)
        return;

    mappedKeys = mapped;
    keySwitchKeys = keySwitches;
    repaint();
}

void CPlayerKeyboard::setKeyMarkColours (juce::Colour mapped, juce::Colour keySwitch)
{
    // Stored colours are opaque, so the arguments are made opaque before comparing; a translucent
    // argument would otherwise never match and would repaint on every call.
    if (mapped.withAlpha (1.0f) == mappedColour && keySwitch.withAlpha (1.0f) == keySwitchColour)
        return;

    mappedColour = mapped.withAlpha (1.0f);
    keySwitchColour = keySwitch.withAlpha (1.0f);
    repaint();
}

juce::Colour CPlayerKeyboard::getKeyMarkColour (int midiNoteNumber) const noexcept
{
    if (midiNoteNumber < 0 || midiNoteNumber > 127)
        return juce::Colours::transparentBlack;

    const auto key = (size_t) midiNoteNumber;

    // Tested first, so a key in both sets shows only the key-switch colour.
    if (keySwitchKeys[key])
        return keySwitchColour.withAlpha (keySwitchAlpha);

    if (mappedKeys[key])
        return mappedColour.withAlpha (mappedAlpha);

    return juce::Colours::transparentBlack;
}

juce::String CPlayerKeyboard::getWhiteNoteText (int midiNoteNumber)
{
    if (! showNoteNames)
        return {};
    return juce::MidiKeyboardComponent::getWhiteNoteText (midiNoteNumber);
}

void CPlayerKeyboard::drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
    bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    // The mark goes down before the framework draws, so the pressed and hover tints, lines and
    // text stay on top.
    if (const auto mark = getKeyMarkColour (midiNoteNumber); ! mark.isTransparent())
    {
        g.setColour (mark);
        g.fillRect (area);
    }

    juce::MidiKeyboardComponent::drawWhiteNote (midiNoteNumber, g, area, isDown, isOver, lineColour, textColour);
}

void CPlayerKeyboard::drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
    bool isOver, juce::Colour noteFillColour)
{
    // The framework fills black keys itself, so the mark is mixed into the fill colour, a little
    // stronger: 0.3 becomes about 0.36, 0.55 about 0.66.
    const auto mark = getKeyMarkColour (midiNoteNumber);
    juce::MidiKeyboardComponent::drawBlackNote (midiNoteNumber, g, area, isDown, isOver,
        mark.isTransparent() ? noteFillColour : noteFillColour.overlaidWith (mark.withMultipliedAlpha (1.2f)));
}
