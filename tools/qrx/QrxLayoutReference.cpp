/*
 * Holds the reference to the player's layout format as constant tables, and looks up entries in
 * the table of bindings. Each table is built on the first call of its function and lives until the
 * program ends, so references and pointers into it stay valid. To describe a control, findBinding
 * turns its kind and binding number into an entry, and bindingName turns that entry and the same
 * number into the name to show. The tables never change after they are built, so the calls can
 * come in any order.
 */
#include "QrxLayoutReference.h"

namespace orvel::qrx
{

using Kind = CPlayerBindings::Kind;

// Gives one row per tag, with the root first. The texts refer to attributes and bindings by
// number, such as "attribute 1" or "binding 11", so renumbering a row in layoutAttributes or
// bindingEntries means changing the words here too.
const std::vector<LayoutTag>& layoutTags()
{
    // A function-local static is built once, even if two threads make the first call together, and
    // does not depend on the order in which other globals are set up. Neighbouring string literals
    // are joined with nothing between them, so a text split over two lines must keep its space
    // inside the quotes, as in "PNG or " followed by "JPEG".
    static const std::vector<LayoutTag> tags {
        { "Player",
            "The root. Attributes `width` and `height` (pixels; default 593 x 242) and `website` (the address "
            "binding 11 opens). Tags are matched without regard to case." },
        { "Images",
            "Pictures the controls use: each child's tag is its number (`<3>...</3>`), its text the PNG or "
            "JPEG file in base 64. Attribute 1 of a control picks one by number." },
        { "Label", "A text; binding: label bindings." },
        { "keyboard", "A playable keyboard; binding: its MIDI channel." },
        { "knob",
            "A rotary knob, drawn from a film strip (attribute 1, frames in 11) or plainly; binding: knob "
            "bindings." },
        { "fader", "A slider with a cap picture (attribute 1); binding: knob bindings." },
        { "Combo", "A choice box; binding: choice bindings, which also give its items." },
        { "Button",
            "A button: a picture of two halves, normal and pressed (attribute 1), or a text button; "
            "binding: button bindings, or a web address (text) it opens." },
        { "meter", "A level meter bar (picture: attribute 1); binding: meter bindings." },
        { "vu",
            "A needle meter drawn from a vertical strip of square frames (attribute 1, frames in 11); binding: "
            "meter bindings." },
    };
    return tags;
}

// Gives one row per meaning, not one per attribute name: "x, y" and "width, height" each share a
// row. A search for the exact name "x" would therefore find nothing. The numbers are held as text
// because they are attribute names, not values to count with.
const std::vector<LayoutAttribute>& layoutAttributes()
{
    // Two attributes pack several choices into one number. Justification is a sum, so 33 is 1 +
    // 32, left and centred down, while 36 is 4 + 32, centred both ways. The group mask is read bit
    // by bit: 5 is binary 101, with bits 0 and 2 set, and picks groups 0 and 2. Attribute 3 is one
    // flag whose effect depends on the control that carries it.
    static const std::vector<LayoutAttribute> attributes {
        { "x, y", "all controls", "Position in pixels from the surface's top left (default 0)." },
        { "width, height", "all controls",
            "Size in pixels (default 50 x 50; choice boxes 100 x 20); 0 or less gives the default." },
        { "1", "knob, fader, Button, meter, vu", "Picture number: the child of `Images` with that tag." },
        { "2", "all controls", "Binding: what the control shows and changes (tables below)." },
        { "3", "Button, keyboard, meter, fader",
            "A flag (`1`, `true`, `yes`): a button toggles, a keyboard shows note names, a meter fades, a fader is "
            "horizontal." },
        { "4", "keyboard, vu",
            "Two numbers `low,high`: a keyboard's lowest and highest key (0..127), a needle "
            "meter's lowest and highest level in dB." },
        { "5", "Label",
            "Justification, the sum of: 1 left, 2 right, 4 centred across, 8 top, 16 bottom, 32 centred "
            "down (36 centres both ways)." },
        { "6", "Label", "Typeface name." },
        { "7", "Label", "Font height in pixels (default 12)." },
        { "8", "Label, Button", "The text shown." },
        { "9", "group controls",
            "Group mask: bit i of this decimal number picks group i; absent or -1 the current "
            "group." },
        { "10", "Button with binding 10", "The note the button plays, 0..127 (0 gives 60)." },
        { "11", "knob, vu", "Frames in the picture strip." },
    };
    return attributes;
}

// The names carry no colour id of their own. Only their position ties them to the player's list,
// so a colour added, removed or moved there needs the same change at the same place here.
const std::vector<const char*>& colourNames()
{
    // Mind the commas: two literals without one between them would join into a single name, and
    // each later name would move up to the wrong colour without a compile error.
    static const std::vector<const char*> names { "knob outline", "knob fill", "button", "button when on", "label text",
        "keyboard white keys", "keyboard black keys", "keyboard key under the mouse", "keyboard key held",
        "keyboard key separators", "choice text", "choice outline", "choice button", "choice arrow",
        "choice background" };
    return names;
}

// Gives the binding table that findBinding searches. A row covers the numbers from first to last,
// both included, and a single binding has the same number twice. Binding numbers are counted
// separately for each kind of control, so a number means nothing without its kind: 200 is
// "Controller 0" on a knob, "Delay sync left" on a choice box and "Distortion" on a button.
const std::vector<BindingEntry>& bindingEntries()
{
    // Within one kind the ranges must not overlap, because findBinding stops at the first row that
    // fits and would never reach the second. Gaps are allowed and mean that the number is not
    // documented: knobs have none for 12 to 99, nor for 403 and 404. A nameOffset other than 0
    // matters only where the name contains "{n}".
    static const std::vector<BindingEntry> entries {
        { Kind::knob, 1, 1, "Glide time", 0, "settings `glideTime`" },
        { Kind::knob, 2, 2, "Instrument gain", 0, "settings `gain`" },
        { Kind::knob, 3, 3, "Instrument pan", 0, "settings `pan`" },
        { Kind::knob, 4, 4, "LFO rate", 0, "settings `lfoRate`" },
        { Kind::knob, 5, 5, "LFO depth", 0, "settings `lfoDepth`" },
        { Kind::knob, 6, 6, "Controller 91 level", 0, "settings `controller91Level`" },
        { Kind::knob, 7, 7, "Velocity floor", 0, "settings `velocityFloorDb`" },
        { Kind::knob, 8, 8, "Velocity range", 0, "settings `velocityRangeDb`" },
        { Kind::knob, 9, 9, "Pitch bend", 0, "sends pitch bend" },
        { Kind::knob, 10, 10, "Filter cutoff", 0, "settings `filterCutoff`" },
        { Kind::knob, 11, 11, "Fixed velocity", 0, "settings `fixedVelocity`" },
        { Kind::knob, 100, 100, "Group gain", 0, "group `gain` (masked groups)" },
        { Kind::knob, 101, 101, "Attack scale", 0, "group `attackScale`" },
        { Kind::knob, 102, 102, "Decay scale", 0, "group `decayScale`" },
        { Kind::knob, 103, 103, "Sustain scale", 0, "group `sustainScale`" },
        { Kind::knob, 104, 104, "Release scale", 0, "group `releaseScale`" },
        { Kind::knob, 105, 105, "Release trigger decay", 0, "group `releaseTriggerDecay`" },
        { Kind::knob, 106, 106, "Group pan", 0, "group `pan`" },
        { Kind::knob, 107, 107, "Group tune", 0, "group `tune`" },
        { Kind::knob, 200, 399, "Controller {n}", 200, "sends MIDI controller n (binding - 200)" },
        { Kind::knob, 400, 400, "Distortion drive", 0, "settings `distortionDrive`" },
        { Kind::knob, 401, 401, "Distortion gain", 0, "settings `distortionGain`" },
        { Kind::knob, 402, 402, "Distortion mix", 0, "settings `distortionMix`" },
        { Kind::knob, 405, 405, "Delay time", 0, "settings `delayTime`" },
        { Kind::knob, 406, 406, "Delay feedback", 0, "settings `delayFeedback`" },
        { Kind::knob, 407, 407, "Delay mix", 0, "settings `delayMix`" },
        { Kind::knob, 408, 408, "Chorus frequency", 0, "settings `chorusFrequency`" },
        { Kind::knob, 409, 409, "Chorus modulation", 0, "settings `chorusMod`" },
        { Kind::knob, 410, 410, "Chorus mix", 0, "settings `chorusMix`" },
        { Kind::knob, 411, 411, "Reverb size", 0, "settings `reverbSize`" },
        { Kind::knob, 412, 412, "Reverb damping", 0, "settings `reverbDamping`" },
        { Kind::knob, 413, 413, "Reverb width", 0, "settings `reverbWidth`" },
        { Kind::knob, 414, 414, "Reverb mix", 0, "settings `reverbMix`" },

        { Kind::comboBox, 1, 1, "Interpolation", 0, "settings `interpolation`" },
        { Kind::comboBox, 2, 2, "Velocity curve", 0, "settings `velocityCurve`" },
        { Kind::comboBox, 3, 3, "Play mode", 0, "settings `playMode`" },
        { Kind::comboBox, 4, 4, "LFO shape", 0, "settings `lfoShape`" },
        { Kind::comboBox, 5, 5, "LFO target", 0, "settings `lfoTarget`" },
        { Kind::comboBox, 6, 6, "LFO depth source", 0, "settings `lfoDepthSource`" },
        { Kind::comboBox, 7, 7, "Filter type", 0, "settings `filterType`" },
        { Kind::comboBox, 100, 100, "Group switch mode", 0, "group `switchMode` (masked groups)" },
        { Kind::comboBox, 101, 101, "Zone choice", 0, "group `zoneChoice`" },
        { Kind::comboBox, 102, 102, "Output pair", 0, "group `outputPair`" },
        { Kind::comboBox, 200, 200, "Delay sync left", 0, "settings `delaySyncLeft`" },
        { Kind::comboBox, 201, 201, "Delay sync right", 0, "settings `delaySyncRight`" },

        { Kind::button, 1, 1, "Instrument menu", 0, "opens the library menu" },
        { Kind::button, 2, 2, "Group menu", 0, "opens the group menu" },
        { Kind::button, 3, 3, "Load instrument", 0, "asks for an instrument file to load" },
        { Kind::button, 4, 4, "Previous instrument", 0, "loads the library's previous entry" },
        { Kind::button, 5, 5, "Next instrument", 0, "loads the library's next entry" },
        { Kind::button, 6, 6, "Previous group", 0, "selects the previous group" },
        { Kind::button, 7, 7, "Next group", 0, "selects the next group" },
        { Kind::button, 8, 8, "Information", 0, "shows the information box" },
        { Kind::button, 9, 9, "All notes off", 0, "stops every sounding note" },
        { Kind::button, 10, 10, "Note {note}", 0, "plays the note of attribute 10 while held" },
        { Kind::button, 11, 11, "Website", 0, "opens the `website` of `Player`" },
        { Kind::button, 100, 100, "Release trigger", 0, "toggles group `releaseTrigger` (masked groups)" },
        { Kind::button, 101, 101, "Group disabled", 0, "toggles group `groupDisabled`" },
        { Kind::button, 102, 102, "Group active", 0, "switches the group on or off" },
        { Kind::button, 200, 200, "Distortion", 0, "toggles settings `distortionEnable`" },
        { Kind::button, 201, 201, "Delay", 0, "toggles settings `delayEnable`" },
        { Kind::button, 202, 202, "Chorus", 0, "toggles settings `chorusEnable`" },
        { Kind::button, 203, 203, "Reverb", 0, "toggles settings `reverbEnable`" },
        { Kind::button, 204, 204, "Convolution", 0, "toggles settings `convolutionEnable`" },

        { Kind::label, 1, 1, "Instrument name", 0, "the instrument's name; a click opens the library menu" },
        { Kind::label, 2, 2, "Group name", 0, "the current group's name; a click opens the group menu" },
        { Kind::label, 3, 3, "Active groups", 0, "the names of the groups switched on" },

        { Kind::keyboard, 1, 16, "Keyboard, channel {n}", 0, "plays on MIDI channel n (others are held to 1..16)" },

        { Kind::meter, 1, 32, "Output {n} level", 0, "level of output channel n (1 and 2 are output 1's pair)" },
        { Kind::meter, 33, 33, "Left level", 0, "the loudest left channel of all outputs" },
        { Kind::meter, 34, 34, "Right level", 0, "the loudest right channel of all outputs" },
    };
    return entries;
}

// The result points into the static table, so the caller must not delete it and may keep it as
// long as the program runs. Null is a normal answer for a number in no range, such as meter 35 or
// knob 403, and has to be tested before the entry goes to bindingName.
const BindingEntry* findBinding (CPlayerBindings::Kind kind, int binding)
{
    // The loop must go by reference: with a copy in entry, the address returned would be that of a
    // local that is gone after the return. Both ends of the range count, so meter 32 is still
    // "Output 32 level", while meter 33 passes that row by and finds "Left level".
    for (const auto& entry : bindingEntries())
        if (entry.kind == kind && entry.first <= binding && binding <= entry.last)
            return &entry;

    return nullptr;
}

// The entry should be the one findBinding gave for the same binding. The number is not checked
// against the entry's range, so a foreign one would simply produce a wrong name. The note of a
// button is not passed in, which is why its name is the same for any value of attribute 10.
juce::String bindingName (const BindingEntry& entry, int binding)
{
    // Knob 207 has the offset 200, so "Controller {n}" becomes "Controller 7"; keyboard 3 has the
    // offset 0 and becomes "Keyboard, channel 3". The "{n}" step leaves "{note}" alone, since the
    // closing brace must follow the n directly. Names without a placeholder come through
    // unchanged. Keep the names in the table plain ASCII, as this String constructor expects.
    return juce::String (entry.name)
        .replace ("{n}", juce::String (binding - entry.nameOffset))
        .replace ("{note}", "C3");
}

} // namespace orvel::qrx
