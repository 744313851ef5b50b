#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace orvel
{
class MInstrument;
class MGroup;
} // namespace orvel

/** What a surface control's binding number means: the engine value a
    knob, fader, combo box or button writes, and the position, item, state
    or text the refresh pass reads back. The editor's handlers and the
    player's refresh both go through here, so the two directions cannot
    drift apart.

    Message thread. Every call reads or writes the content only inside a
    tryReadContent and does nothing while a load replaces it (the surface is
    rebuilt after a load anyway). Settings and group fields are stored whole
    (MRelaxed.h), as the host parameters store them; notes and controllers go
    through the engine's event queue. */
class CPlayerBindings
{
public:
    explicit CPlayerBindings (orvel::MInstrument& instrumentIn) noexcept
        : instrument (instrumentIn)
    {
    }

    //==============================================================================
    // Knobs and faders (position 0..1).

    /** Where a double-click puts a knob; nothing when the binding has none. */
    static std::optional<double> knobDefault (int binding) noexcept;

    /** Bindings whose small values take most of a knob's travel. */
    static bool knobIsSkewed (int binding) noexcept { return binding == 1 || binding == 10; }
    static constexpr double knobSkew = 0.2;

    void writeKnob (int binding, const juce::String& groupMask, double position);

    /** The position the engine's value gives; 0 for bindings the engine
        keeps no value for. */
    double knobPosition (int binding, const juce::String& groupMask);

    //==============================================================================
    // Combo boxes (0-based item index, -1 none).

    static juce::StringArray comboItems (int binding);
    void writeCombo (int binding, const juce::String& groupMask, int index);

    /** The item the engine's value selects; nothing for other bindings. */
    std::optional<int> comboIndex (int binding, const juce::String& groupMask);

    //==============================================================================
    // Buttons.

    /** A click: the bindings that change the engine (all notes off, note
        buttons, group flags and activation, effect enables). Editor
        actions (menus, dialogs, loads, addresses) are not handled here. */
    void buttonClicked (int binding, const juce::String& groupMask, bool toggleState, bool toggleable, int note);

    /** A note button that plays while held. */
    void playNote (int note, bool down);

    /** The toggle state the engine gives; nothing for other bindings. */
    std::optional<bool> buttonState (int binding, const juce::String& groupMask);

    //==============================================================================
    // Labels.

    /** The text the engine gives; nothing for other bindings (or a group
        caption on an instrument without groups). */
    std::optional<juce::String> labelText (int binding);

    //==============================================================================
    // What assistive technology says about a control.

    enum class Kind
    {
        knob, // and fader
        comboBox,
        button,
        label,
        keyboard,
        meter
    };

    /** A control's accessible title: what its binding drives, with the
        first masked group's name for group bindings ("Attack scale, group
        Sustain") and the note's name for note buttons ("Note C3", after the
        middle-C octave). A
        binding that names nothing gives fallback (the control's own text)
        or, when that is empty, the kind of control. */
    juce::String describe (
        Kind kind, int binding, const juce::String& groupMask, int note, const juce::String& fallback);

    /** The engine value a knob or fader position stands for, with its unit
        ("-6.0 dB"). Needs no engine read, so it can follow the control. */
    static juce::String knobValueText (int binding, double position);

    /** The position typed text stands for: the inverse of knobValueText. The
        number may come with or without its unit ("-6", "-6 dB", "250ms",
        "+3 st"; a pan as "L 20", "20% right", "-20" or "Centre"); the
        position is held to 0..1. Nothing for text that is not a number in
        one of the binding's units. */
    static std::optional<double> knobPositionFromText (int binding, const juce::String& text);

    /** The octave number note 60 is named with in titles ("Note C3"): 3 or 4. */
    void setMiddleCOctave (int octave) noexcept { middleCOctave = octave == 4 ? 4 : 3; }
    int getMiddleCOctave() const noexcept { return middleCOctave; }

    //==============================================================================
    /** The groups a mask selects: bit i of the decimal number picks group i;
        no bit (or no number) picks the current group alone. Caller holds a
        content read. */
    static std::vector<orvel::MGroup*> selectGroups (orvel::MInstrument& instrument, const juce::String& groupMask);

private:
    orvel::MInstrument& instrument;
    int middleCOctave = 3;
};
