/*
 * Turns numbered bindings of knobs, choices, buttons, labels, keyboards and meters into reads and
 * writes of one instrument, and into names and texts a user can read. A number has meaning only
 * together with its kind: 200 is a controller for a knob, a delay sync for a choice and the
 * distortion switch for a button. Writes store a value with relaxed atomics and, where the engine
 * has work to do, follow it with a refresh or apply request, a MIDI event or a control message.
 * Methods that touch settings or groups first call tryReadContent and give up when it yields
 * nothing. Group bindings pass through selectGroups, which turns a decimal mask into groups:
 * writes go to all of them, reads take the first. The position formulas appear in writeKnob,
 * knobPosition, knobValueText and knobPositionFromText, so a change to one range has to be made in
 * all four.
 */
#include "CPlayerBindings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <MInstrument.h>
#include <MMidi.h>
#include <MRelaxed.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using orvel::loadRelaxed;
using orvel::MControl;
using orvel::MGroup;
using orvel::MGroupRecord;
using orvel::MInstrumentSettings;
using orvel::MMidi;
using orvel::storeRelaxed;

namespace
{
// A mask addresses at most this many groups: bit i of a decimal number
// depends only on its last i + 1 digits, so longer texts cost nothing more.
constexpr int maxMaskedGroups = 4096;

float toFloat (double value) noexcept
{
    return (float) value;
}

// Rounds toward zero, so -11.99 becomes -11 and not -12. writeKnob and knobValueText share it,
// which keeps the shown number equal to the stored one; nudged makes up for it when the value was
// typed.
int32_t truncated (double value) noexcept
{
    return (int32_t) std::trunc (value);
}

// The settings a knob or fader moves 1:1 (position = value).
float MInstrumentSettings::*directKnobField (int binding) noexcept
{
    // Returning a member pointer lets writeKnob and knobPosition share one table, so a setting
    // added here is both written and read. Null tells them to look in their own switch for a
    // scaled value.
    switch (binding)
    {
        case 5:
            return &MInstrumentSettings::lfoDepth;
        case 6:
            return &MInstrumentSettings::controller91Level;
        case 10:
            return &MInstrumentSettings::filterCutoff;
        case 400:
            return &MInstrumentSettings::distortionDrive;
        case 401:
            return &MInstrumentSettings::distortionGain;
        case 402:
            return &MInstrumentSettings::distortionMix;
        case 405:
            return &MInstrumentSettings::delayTime;
        case 406:
            return &MInstrumentSettings::delayFeedback;
        case 407:
            return &MInstrumentSettings::delayMix;
        case 408:
            return &MInstrumentSettings::chorusFrequency;
        case 409:
            return &MInstrumentSettings::chorusMod;
        case 410:
            return &MInstrumentSettings::chorusMix;
        case 411:
            return &MInstrumentSettings::reverbSize;
        case 412:
            return &MInstrumentSettings::reverbDamping;
        case 413:
            return &MInstrumentSettings::reverbWidth;
        case 414:
            return &MInstrumentSettings::reverbMix;
        default:
            return nullptr;
    }
}

// Bindings whose write must be followed by requestSettingsApply. The others that store a setting
// (1, 5, 6 and 11) are stored and nothing more. 403 and 404 lie inside the range but never get
// this far, because writeKnob returns on numbers it has no setting for.
bool knobAppliesSettings (int binding) noexcept
{
    return binding == 2 || binding == 3 || binding == 4 || binding == 7 || binding == 8 || binding == 10
        || (binding >= 400 && binding <= 414);
}

// Settings that belong to the whole instrument; the choices kept per group are in groupComboField,
// which callers try first. The two tables share no number, so that order decides nothing today.
int32_t MInstrumentSettings::*comboField (int binding) noexcept
{
    switch (binding)
    {
        case 1:
            return &MInstrumentSettings::interpolation;
        case 2:
            return &MInstrumentSettings::velocityCurve;
        case 3:
            return &MInstrumentSettings::playMode;
        case 4:
            return &MInstrumentSettings::lfoShape;
        case 5:
            return &MInstrumentSettings::lfoTarget;
        case 6:
            return &MInstrumentSettings::lfoDepthSource;
        case 7:
            return &MInstrumentSettings::filterType;
        case 200:
            return &MInstrumentSettings::delaySyncLeft;
        case 201:
            return &MInstrumentSettings::delaySyncRight;
        default:
            return nullptr;
    }
}

int32_t MGroupRecord::*groupComboField (int binding) noexcept
{
    switch (binding)
    {
        case 100:
            return &MGroupRecord::switchMode;
        case 101:
            return &MGroupRecord::zoneChoice;
        case 102:
            return &MGroupRecord::outputPair;
        default:
            return nullptr;
    }
}

// Used for both the click and the state of an effect button, so the two can't drift apart. Null
// means the button has no on/off setting of the instrument behind it.
int32_t MInstrumentSettings::*enableField (int binding) noexcept
{
    switch (binding)
    {
        case 200:
            return &MInstrumentSettings::distortionEnable;
        case 201:
            return &MInstrumentSettings::delayEnable;
        case 202:
            return &MInstrumentSettings::chorusEnable;
        case 203:
            return &MInstrumentSettings::reverbEnable;
        case 204:
            return &MInstrumentSettings::convolutionEnable;
        default:
            return nullptr;
    }
}

// An empty result means the number is unknown, and describe then falls back to other text. Knob
// 207 gives "Controller 7", matching the controller number writeKnob sends.
juce::String knobName (int binding)
{
    if (binding >= 200 && binding <= 399)
        return "Controller " + juce::String (binding - 200);

    switch (binding)
    {
        case 1:
            return "Glide time";
        case 2:
            return "Instrument gain";
        case 3:
            return "Instrument pan";
        case 4:
            return "LFO rate";
        case 5:
            return "LFO depth";
        case 6:
            return "Controller 91 level";
        case 7:
            return "Velocity floor";
        case 8:
            return "Velocity range";
        case 9:
            return "Pitch bend";
        case 10:
            return "Filter cutoff";
        case 11:
            return "Fixed velocity";
        case 100:
            return "Group gain";
        case 101:
            return "Attack scale";
        case 102:
            return "Decay scale";
        case 103:
            return "Sustain scale";
        case 104:
            return "Release scale";
        case 105:
            return "Release trigger decay";
        case 106:
            return "Group pan";
        case 107:
            return "Group tune";
        case 400:
            return "Distortion drive";
        case 401:
            return "Distortion gain";
        case 402:
            return "Distortion mix";
        case 405:
            return "Delay time";
        case 406:
            return "Delay feedback";
        case 407:
            return "Delay mix";
        case 408:
            return "Chorus frequency";
        case 409:
            return "Chorus modulation";
        case 410:
            return "Chorus mix";
        case 411:
            return "Reverb size";
        case 412:
            return "Reverb damping";
        case 413:
            return "Reverb width";
        case 414:
            return "Reverb mix";
        default:
            return {};
    }
}

juce::String comboName (int binding)
{
    switch (binding)
    {
        case 1:
            return "Interpolation";
        case 2:
            return "Velocity curve";
        case 3:
            return "Play mode";
        case 4:
            return "LFO shape";
        case 5:
            return "LFO target";
        case 6:
            return "LFO depth source";
        case 7:
            return "Filter type";
        case 100:
            return "Group switch mode";
        case 101:
            return "Zone choice";
        case 102:
            return "Output pair";
        case 200:
            return "Delay sync left";
        case 201:
            return "Delay sync right";
        default:
            return {};
    }
}

juce::String buttonName (int binding, int note, int middleCOctave)
{
    switch (binding)
    {
        case 1:
            return "Instrument menu";
        case 2:
            return "Group menu";
        case 3:
            return "Load instrument";
        case 4:
            return "Previous instrument";
        case 5:
            return "Next instrument";
        case 6:
            return "Previous group";
        case 7:
            return "Next group";
        case 8:
            return "Information";
        case 9:
            return "All notes off";
        case 10:
            // The clamp keeps the note in the range JUCE has names for; outside it the name would
            // be empty. Note 60 with middleCOctave 3 reads "Note C3".
            return "Note " + juce::MidiMessage::getMidiNoteName (std::clamp (note, 0, 127), true, true, middleCOctave);
        case 11:
            return "Website";
        case 100:
            return "Release trigger";
        case 101:
            return "Group disabled";
        case 102:
            return "Group active";
        case 200:
            return "Distortion";
        case 201:
            return "Delay";
        case 202:
            return "Chorus";
        case 203:
            return "Reverb";
        case 204:
            return "Convolution";
        default:
            return {};
    }
}

// Names for the kinds without a table of their own. Knobs, choices and buttons give an empty
// string here because describe sends them to knobName, comboName and buttonName.
juce::String otherName (CPlayerBindings::Kind kind, int binding)
{
    using Kind = CPlayerBindings::Kind;

    switch (kind)
    {
        case Kind::label:
            switch (binding)
            {
                case 1:
                    return "Instrument name";
                case 2:
                    return "Group name";
                case 3:
                    return "Active groups";
                default:
                    return {};
            }

        case Kind::keyboard:
            // Channels are named 1 to 16, and a number outside that range is named as the nearest
            // end: binding 0 reads "Keyboard, channel 1".
            return "Keyboard, channel " + juce::String (std::clamp (binding, 1, 16));

        case Kind::meter:
            if (binding >= 1 && binding <= 32)
                return "Output " + juce::String (binding) + " level";

            return binding == 33 ? "Left level" : binding == 34 ? "Right level" : juce::String();

        case Kind::knob:
        case Kind::comboBox:
        case Kind::button:
        default:
            return {};
    }
}

juce::String kindName (CPlayerBindings::Kind kind)
{
    using Kind = CPlayerBindings::Kind;

    switch (kind)
    {
        case Kind::knob:
            return "Knob";
        case Kind::comboBox:
            return "Choice";
        case Kind::button:
            return "Button";
        case Kind::label:
            return "Text";
        case Kind::keyboard:
            return "Keyboard";
        case Kind::meter:
            return "Level meter";
        default:
            return {};
    }
}

bool isGroupBinding (CPlayerBindings::Kind kind, int binding) noexcept
{
    using Kind = CPlayerBindings::Kind;
    // Group bindings start at 100 and end at a different number for each kind. For labels,
    // keyboards and meters the end is 99, which makes the range empty, so they never count as
    // group bindings.
    const int last = kind == Kind::knob ? 107 : (kind == Kind::comboBox || kind == Kind::button) ? 102 : 99;
    return binding >= 100 && binding <= last;
}

/** v with the given decimals; never "-0.0". */
juce::String fixed (double v, int decimals)
{
    const double scale = std::pow (10.0, decimals);
    double rounded = std::round (v * scale) / scale;

    // Negative zero compares equal to zero, so this assignment looks idle but drops the sign:
    // -0.04 with one decimal rounds to -0.0 and would otherwise be shown with a minus.
    if (rounded == 0.0)
        rounded = 0.0;

    return juce::String (rounded, decimals);
}

juce::String percent (double v)
{
    return juce::String (juce::roundToInt (100.0 * v)) + "%";
}

/** A bend as a share of the instrument's range, signed ("+50%"). */
juce::String signedPercent (double v)
{
    // The sign is chosen after rounding, so 0.004 gives "0%" and not "+0%". A negative amount
    // brings its own minus.
    const int amount = juce::roundToInt (100.0 * v);
    return (amount > 0 ? "+" : "") + juce::String (amount) + "%";
}

// Where MMasterFilter puts the cutoff for a position.
double cutoffHz (double p)
{
    // Linear from 20 Hz at position 0 to 20000 Hz at position 1. knobPositionFromText inverts it
    // through these two end values instead of repeating the constants.
    return 19980.0 * p + 20.0;
}

juce::String panText (double v)
{
    // Rounding comes before the test for the centre, so a pan of 0.004 reads "Centre" and never
    // "0% right". A pan of -0.2 reads "20% left".
    const int amount = juce::roundToInt (100.0 * std::abs (v));

    if (amount == 0)
        return "Centre";

    return juce::String (amount) + (v < 0.0 ? "% left" : "% right");
}

// What leadingNumber splits a text into: "1.5 kHz" gives the value 1.5 and the rest "khz", which
// the caller must match with a unit or refuse.
struct TypedNumber
{
    double value = 0.0;
    juce::String rest; // lower case, no blanks
};

/** A leading decimal number (a sign, digits, one '.' or ','); nothing
    without a digit. */
std::optional<TypedNumber> leadingNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    // The pointer walks the characters owned by trimmed, so trimmed has to stay alive until the
    // rest has been copied out below.
    auto t = trimmed.getCharPointer();
    juce::String digits;

    // Accepts the typographic minus (U+2212) as well as the hyphen and writes both as '-', the
    // form the number parser reads. Blanks after the sign are skipped, so "- 6 dB" is -6.
    if (*t == '+' || *t == '-' || *t == 0x2212)
    {
        if (*t != '+')
            digits << '-';

        ++t;

        while (t.isWhitespace())
            ++t;
    }

    bool anyDigit = false, point = false;

    // Collects digits until a character that can't continue the number, the terminating zero
    // included. A comma counts as the decimal point, so "1,5" is 1.5 and there is no grouping of
    // thousands. A second separator ends the number and lands in the rest: "1.2.3" leaves ".3",
    // which matches no unit.
    for (;; ++t)
    {
        const auto c = *t;

        if (c >= '0' && c <= '9')
        {
            digits << (char) c;
            anyDigit = true;
        }
        else if ((c == '.' || c == ',') && ! point)
        {
            digits << '.';
            point = true;
        }
        else
            break;
    }

    // Refuses a lone sign or point, which would otherwise be taken for zero and move the knob.
    if (! anyDigit)
        return std::nullopt;

    TypedNumber number;
    number.value = digits.getDoubleValue();
    // Blanks go and letters are lowered here once, so unit names need just one spelling: "K Hz"
    // and "kHz" both match "khz".
    number.rest = juce::String (t).removeCharacters (" \t").toLowerCase();

    if (! std::isfinite (number.value))
        return std::nullopt;

    return number;
}

// A suffix a user may type. The name must be lower case without blanks, since it is compared with
// TypedNumber::rest as it is.
struct Unit
{
    const char* name;
    double factor; // to the unit knobValueText shows
};

/** The units a binding's text may carry besides none. */
std::vector<Unit> unitsOf (int binding)
{
    // Controllers take a bare number from 0 to 127, so a percent sign or any other suffix makes
    // knobPositionFromText refuse the text.
    if (binding >= 200 && binding <= 399)
        return {};

    switch (binding)
    {
        case 1:
        case 105:
            return { { "ms", 1.0 }, { "s", 1000.0 }, { "sec", 1000.0 } };
        case 2:
        case 7:
        case 8:
        case 100:
            return { { "db", 1.0 } };
        case 4:
        case 10:
        case 408:
            return { { "hz", 1.0 }, { "khz", 1000.0 }, { "k", 1000.0 } };
        case 11:
            return {};
        case 101:
        case 102:
        case 103:
        case 104:
            return { { "x", 1.0 } };
        case 107:
            return { { "st", 1.0 }, { "semi", 1.0 }, { "semis", 1.0 }, { "semitone", 1.0 }, { "semitones", 1.0 } };
        case 405:
            // The delay time is shown in seconds, unlike the glide time and the release trigger
            // decay, so here milliseconds are the scaled unit: "250 ms" becomes 0.25.
            return { { "s", 1.0 }, { "sec", 1.0 }, { "ms", 0.001 } };
        default:
            // Percent is the unit for whatever isn't listed. The pan knobs 3 and 106 don't rely on
            // it, as knobPositionFromText hands them to panFromText.
            return { { "%", 1.0 } };
    }
}

/** Just past v, away from zero: a value the engine truncates to an integer
    lands on that integer, not the one below. */
double nudged (double v)
{
    // Typing -12 for the velocity floor gives position 0.8, and 60 * (0.8 - 1) comes out just
    // above -12 in binary, which would truncate to -11. Starting from -12.000001 keeps it at -12.
    // Zero has no direction to move in and stays exact; a nudge past either end of the range is
    // removed by the clamp in knobPositionFromText.
    return v == 0.0 ? v : v + std::copysign (1.0e-6, v);
}

/** "Centre", "L 20", "20% left", "R20", "-20": the pan a text gives, -1..1. */
std::optional<double> panFromText (const juce::String& text)
{
    // Blanks and percent signs go first, so "20% left" becomes "20left" and the side word touches
    // the number whichever way round they were typed.
    auto t = text.trim().toLowerCase().removeCharacters (" \t%");

    if (t == "centre" || t == "center" || t == "c")
        return 0.0;

    // Zero means no side word was found, in which case the sign of the number decides: "-20" is
    // left and "20" is right.
    int side = 0;

    // The full words must come before the single letters: with "l" tried first, "left20" would
    // lose one letter and leave "eft20", which is no number.
    for (const char* word : { "left", "right", "l", "r" })
    {
        if (t.startsWith (word))
        {
            side = *word == 'l' ? -1 : 1;
            t = t.substring ((int) std::strlen (word));
            break;
        }

        if (t.endsWith (word))
        {
            side = *word == 'l' ? -1 : 1;
            t = t.dropLastCharacters ((int) std::strlen (word));
            break;
        }
    }

    const auto number = leadingNumber (t);

    // A side without a number, such as "left", is refused, and so is text left over after the
    // number.
    if (! number || number->rest.isNotEmpty())
        return std::nullopt;

    // With a side word the sign of the number is dropped, so "L -20" and "L 20" both give -0.2. An
    // amount above 100 goes beyond 1 here and is brought back by the clamp in
    // knobPositionFromText.
    return (side == 0 ? number->value : side * std::abs (number->value)) / 100.0;
}

/** The low bits of a decimal number of any length (leading blanks skipped;
    no digits: no bits). */
std::vector<bool> maskBits (const juce::String& text, int bitCount)
{
    auto t = text.getCharPointer();

    while (t.isWhitespace())
        ++t;

    std::string digits;

    // Stops at the first character that isn't a digit, so whatever follows the number is ignored.
    // A minus sign in front means no digits, hence no bits.
    for (; t.isDigit(); ++t)
        digits += (char) *t;

    // N mod 2^k is fixed by the last k digits, as 10^k is a multiple of 2^k.
    if ((int) digits.size() > bitCount)
        digits.erase (0, digits.size() - (size_t) bitCount);

    // The number in 32-bit words, least significant first.
    std::vector<uint32_t> words;

    // Schoolbook conversion: each digit multiplies the number so far by ten and is added to it.
    // For "10" the single word goes from 1 to 10, binary 1010, which selects groups 1 and 3.
    for (char c : digits)
    {
        // The digit enters as the first carry, so the same loop does both the multiplication and
        // the addition. Leading zeros leave the list of words empty.
        uint64_t carry = (uint64_t) (c - '0');

        for (auto& word : words)
        {
            // Needs 64 bits: a full 32-bit word times ten plus a carry below ten overflows 32 but
            // fits easily here. The low half stays in the word and the high half moves on to the
            // next.
            const uint64_t v = (uint64_t) word * 10 + carry;
            word = (uint32_t) v;
            carry = v >> 32;
        }

        // Grows the number by a word once it no longer fits: 4294967296 leaves 0 in the first word
        // and 1 in the second, which is bit 32.
        if (carry != 0)
            words.push_back ((uint32_t) carry);
    }

    std::vector<bool> bits ((size_t) bitCount, false);

    // Bits past the last word stay false, so a short mask selects nothing among the higher groups.
    for (int i = 0; i < bitCount; ++i)
        if ((size_t) (i / 32) < words.size())
            bits[(size_t) i] = ((words[(size_t) (i / 32)] >> (i % 32)) & 1u) != 0;

    return bits;
}
} // namespace

//==============================================================================
std::vector<MGroup*> CPlayerBindings::selectGroups (orvel::MInstrument& instrument, const juce::String& groupMask)
{
    // Bit i of the mask stands for group i, so "5" selects groups 0 and 2, in index order. The
    // pointers belong to the instrument; callers keep the result of tryReadContent alive while
    // they use them.
    std::vector<MGroup*> selected;
    const int count = std::min (instrument.groupCount(), maxMaskedGroups);
    const auto bits = maskBits (groupMask, count);

    for (int i = 0; i < count; ++i)
        if (bits[(size_t) i])
            selected.push_back (instrument.groupAt (i));

    // A mask that is empty, zero or has bits just for groups that don't exist means the current
    // group. Without a current group the result is empty, which is why callers test it before they
    // take front().
    if (selected.empty() && instrument.getCurrentGroup() != nullptr)
        selected.push_back (instrument.getCurrentGroup());

    return selected;
}

//==============================================================================
std::optional<double> CPlayerBindings::knobDefault (int binding) noexcept
{
    // Defaults are positions, not values, so changing a range in writeKnob changes what they stand
    // for. No value means the binding has no default, as with controllers and the fixed velocity.
    switch (binding)
    {
        case 1:
        case 3:
        case 9:
        case 101:
        case 102:
        case 103:
        case 104:
        case 106:
        case 107:
        case 400:
        case 401:
        case 402:
        case 407:
        case 408:
        case 409:
        case 410:
        case 411:
        case 412:
        case 413:
        case 414:
            // The middle is neutral for many of these: pan in the centre, bend and tune at zero,
            // envelope scales at 1. For the glide time it is 500 ms.
            return 0.5;
        case 2:
        case 100:
            // The position of 0 dB on a scale from -30 to +6 dB: 36 * (0.8333 - 1) + 6 = 0.
            return 1.0 - 6.0 / 36.0;
        case 4:
        case 5:
        case 6:
        case 7:
        case 105:
            return 0.0;
        case 8:
        case 10:
            return 1.0;
        case 405:
            return 0.25;
        case 406:
            return 0.3;
        default:
            return std::nullopt;
    }
}

// Expects p from 0 to 1, but just the controller and pitch bend paths clamp it; the other bindings
// store what the formula gives. When the content can't be read the movement is dropped, not kept
// for later.
void CPlayerBindings::writeKnob (int binding, const juce::String& groupMask, double p)
{
    // Tested once but held to the end of the method, so the read access covers the group pointers
    // and settings used below.
    auto content = instrument.tryReadContent();

    if (! content)
        return;

    auto& s = instrument.settings;

    if (binding >= 200 && binding <= 399)
    {
        // A controller is sent as an event and leaves no setting behind, so knobPosition has
        // nothing to read for it and returns 0. Position 0.5 sends the value 64.
        instrument.addMidiEvent (
            MMidi::controlChange, 0, binding - 200, juce::roundToInt (127.0 * std::clamp (p, 0.0, 1.0)), -1);
        return;
    }

    if (binding >= 100 && binding <= 107)
    {
        // The new value goes to each selected group as an absolute setting, so differences between
        // the groups are lost when one knob moves several.
        for (auto* group : selectGroups (instrument, groupMask))
        {
            switch (binding)
            {
                case 100:
                    // Spans -30 dB at position 0 to +6 dB at position 1, with 1 dB for each 1/36
                    // of travel.
                    storeRelaxed (group->gain, toFloat (36.0 * (p - 1.0) + 6.0));
                    break;
                case 101:
                    storeRelaxed (group->attackScale, toFloat (2.0 * p));
                    break;
                case 102:
                    storeRelaxed (group->decayScale, toFloat (2.0 * p));
                    break;
                case 103:
                    storeRelaxed (group->sustainScale, toFloat (2.0 * p));
                    break;
                case 104:
                    storeRelaxed (group->releaseScale, toFloat (2.0 * p));
                    break;
                case 105:
                    storeRelaxed (group->releaseTriggerDecay, toFloat (1000.0 * p));
                    break;
                case 106:
                    storeRelaxed (group->pan, toFloat (2.0 * p - 1.0));
                    break;
                case 107:
                    // Spans 12 semitones down to 12 up. Tune is the one group knob stored without
                    // a refresh request afterwards.
                    storeRelaxed (group->tune, toFloat (24.0 * (p - 0.5)));
                    break;
                default:
                    break;
            }

            // Zones are recomputed on the audio thread, between blocks.
            if (binding != 107)
                instrument.requestGroupRefresh (group);
        }

        return;
    }

    // Fields with no scaling are handled first; the switch holds the bindings whose position must
    // be converted to the unit of the setting.
    if (auto field = directKnobField (binding))
        storeRelaxed (s.*field, toFloat (p));
    else
        switch (binding)
        {
            case 1:
                storeRelaxed (s.glideTime, toFloat (1000.0 * p));
                break;
            case 2:
                storeRelaxed (s.gain, toFloat (36.0 * (p - 1.0) + 6.0));
                break;
            case 3:
                storeRelaxed (s.pan, toFloat (2.0 * p - 1.0));
                break;
            case 4:
                // The offset keeps the rate above zero: position 0 gives 0.02 Hz and position 1
                // gives 20.02 Hz. knobPositionFromText subtracts the same 0.001.
                storeRelaxed (s.lfoRate, toFloat (20.0 * (p + 0.001)));
                break;
            case 7:
                // The setting is a whole number of decibels from -60 to 0, so neighbouring
                // positions can store the same value: 0.99 and 1.0 both give 0.
                storeRelaxed (s.velocityFloorDb, truncated (60.0 * (p - 1.0)));
                break;
            case 8:
                storeRelaxed (s.velocityRangeDb, truncated (30.0 * (p - 1.0)));
                break;
            case 11:
                storeRelaxed (s.fixedVelocity, truncated (127.0 * p));
                break;
            case 9:
            {
                // The engine's own pitch-bend path: the same ratio, set on the
                // audio thread instead of under it.
                const int value = std::clamp (juce::roundToInt (8192.0 * (2.0 * p - 1.0 + 1.0)), 0, 16383);
                // A bend is a 14-bit value sent as two 7-bit halves, low half first. The middle
                // position gives 8192, so low 0 and high 64; position 1 would give 16384, one too
                // many, and is clamped to 16383. The return is early because no setting was stored
                // that would need applying.
                instrument.addMidiEvent (MMidi::pitchBend, 0, value & MMidi::dataMask, value >> 7, -1);
                return;
            }
            default:
                // An unknown number leaves before the request below, so the engine isn't asked to
                // apply a change that never happened.
                return;
        }

    // The request follows the store, so the new value is already in place when it is made.
    if (knobAppliesSettings (binding))
        instrument.requestSettingsApply();
}

// Reads the instrument back as a position, undoing the scaling in writeKnob. The result isn't
// clamped: a setting outside the range of the knob gives a position outside 0 to 1. Unreadable
// content, no group and an unknown number all give 0, which callers can't tell from a real zero.
double CPlayerBindings::knobPosition (int binding, const juce::String& groupMask)
{
    auto content = instrument.tryReadContent();

    if (! content)
        return 0.0;

    const auto& s = instrument.settings;

    if (binding >= 100 && binding <= 107)
    {
        const auto groups = selectGroups (instrument, groupMask);

        if (groups.empty())
            return 0.0;

        // Several selected groups may hold different values; the one with the lowest index speaks
        // for them all.
        const MGroupRecord& g = *groups.front();

        switch (binding)
        {
            case 100:
                return (loadRelaxed (g.gain) - 6.0) / 36.0 + 1.0;
            case 101:
                return loadRelaxed (g.attackScale) / 2.0;
            case 102:
                return loadRelaxed (g.decayScale) / 2.0;
            case 103:
                return loadRelaxed (g.sustainScale) / 2.0;
            case 104:
                return loadRelaxed (g.releaseScale) / 2.0;
            case 105:
                return loadRelaxed (g.releaseTriggerDecay) / 1000.0;
            case 106:
                return (loadRelaxed (g.pan) + 1.0) / 2.0;
            case 107:
                return (loadRelaxed (g.tune) + 12.0) / 24.0;
            default:
                return 0.0;
        }
    }

    if (auto field = directKnobField (binding))
        return loadRelaxed (s.*field);

    switch (binding)
    {
        case 1:
            return loadRelaxed (s.glideTime) / 1000.0;
        case 2:
            return (loadRelaxed (s.gain) - 6.0) / 36.0 + 1.0;
        case 3:
            return (loadRelaxed (s.pan) + 1.0) / 2.0;
        case 4:
            return loadRelaxed (s.lfoRate) / 20.0;
        case 7:
            // The stored decibels are an integer, and dividing by 60.0 rather than 60 keeps the
            // fraction: -12 gives 0.8 instead of 1.
            return loadRelaxed (s.velocityFloorDb) / 60.0 + 1.0;
        case 8:
            return loadRelaxed (s.velocityRangeDb) / 30.0 + 1.0;
        case 11:
            return loadRelaxed (s.fixedVelocity) / 127.0;
        case 9:
        {
            const int range = instrument.getPitchBendRange();
            const double ratio = instrument.getPitchBendTarget();

            // Guards the division by the range and the logarithm below. The negated comparison
            // also catches a ratio that is NaN, which "ratio <= 0" would let through. The knob
            // then rests in the middle, meaning no bend.
            if (range == 0 || ! (ratio > 0.0))
                return 0.5;

            // Twelve times log2 turns the frequency ratio into semitones, and dividing by the
            // range gives -1 to 1. With a range of 2, a ratio one semitone up gives 1 / 2 / 2 +
            // 0.5 = 0.75.
            return 12.0 * std::log2 (ratio) / range / 2.0 + 0.5;
        }
        default:
            return 0.0;
    }
}

//==============================================================================
juce::String CPlayerBindings::describe (
    Kind kind, int binding, const juce::String& groupMask, int note, const juce::String& fallback)
{
    juce::String name;

    if (kind == Kind::knob)
        name = knobName (binding);
    else if (kind == Kind::comboBox)
        name = comboName (binding);
    else if (kind == Kind::button)
        name = buttonName (binding, note, middleCOctave);
    else
        name = otherName (kind, binding);

    // An unknown binding gets the caller's text, and the general name of its kind when that is
    // empty too.
    if (name.isEmpty())
        return fallback.isNotEmpty() ? fallback : kindName (kind);

    // The group's name is an addition that may be missing: with unreadable content or no group
    // selected, the plain name is still returned. With several groups just the first is named, the
    // same one whose value knobPosition shows.
    if (isGroupBinding (kind, binding))
        if (auto content = instrument.tryReadContent())
            if (const auto groups = selectGroups (instrument, groupMask); ! groups.empty())
                name << ", group "
                     << juce::String::fromUTF8 (groups.front()->name.data(), (int) groups.front()->name.size());

    return name;
}

// Works from the position alone and never reads the instrument, so it can describe a position not
// yet written. Its formulas must match writeKnob, or the text would differ from what the engine
// gets.
juce::String CPlayerBindings::knobValueText (int binding, double p)
{
    if (binding >= 200 && binding <= 399)
        return juce::String (juce::roundToInt (127.0 * p));

    switch (binding)
    {
        case 1:
        case 105:
            return fixed (1000.0 * p, 0) + " ms";
        case 2:
        case 100:
            return fixed (36.0 * (p - 1.0) + 6.0, 1) + " dB";
        case 3:
        case 106:
            return panText (2.0 * p - 1.0);
        case 4:
            return fixed (20.0 * (p + 0.001), 2) + " Hz";
        case 7:
            // Truncated like the stored setting, not rounded: position 0.99 is -0.6 dB and reads
            // "0 dB", because 0 is what writeKnob stores.
            return juce::String (truncated (60.0 * (p - 1.0))) + " dB";
        case 8:
            return juce::String (truncated (30.0 * (p - 1.0))) + " dB";
        case 9:
            return signedPercent (2.0 * p - 1.0);
        case 10:
            return juce::String (juce::roundToInt (cutoffHz (p))) + " Hz";
        case 11:
            return juce::String (truncated (127.0 * p));
        case 101:
        case 102:
        case 103:
        case 104:
            return fixed (2.0 * p, 2) + "x";
        case 107:
            return fixed (24.0 * (p - 0.5), 1) + " semitones";
        case 405:
            return fixed (p, 2) + " s";
        case 408:
            return fixed (p, 2) + " Hz";
        default:
            return percent (p);
    }
}

// The way back from knobValueText, with a few more spellings accepted. Text that can't be
// understood gives no value, so the caller can leave the knob alone; a number that is understood
// but too large or too small goes to the nearest end.
std::optional<double> CPlayerBindings::knobPositionFromText (int binding, const juce::String& text)
{
    std::optional<double> position;

    // Pan is parsed apart because its text may hold a side word before the number, or no number at
    // all, as in "Centre".
    if (binding == 3 || binding == 106)
    {
        if (const auto pan = panFromText (text))
            position = (*pan + 1.0) / 2.0;
    }
    else if (const auto number = leadingNumber (text))
    {
        // Stays empty until the suffix is accepted. No suffix counts as the unit knobValueText
        // shows; an unfamiliar one, such as "5 dB" for a glide time, is refused rather than read
        // as a bare 5.
        std::optional<double> factor;

        if (number->rest.isEmpty())
            factor = 1.0;

        for (const auto& unit : unitsOf (binding))
            if (number->rest == unit.name)
                factor = unit.factor;

        if (! factor)
            return std::nullopt;

        // From here on the number is in the displayed unit: "1.5 kHz" has become 1500.
        const double v = number->value * *factor;

        if (binding >= 200 && binding <= 399)
            position = v / 127.0;
        else
            switch (binding)
            {
                case 1:
                case 105:
                    position = v / 1000.0;
                    break;
                case 2:
                case 100:
                    // Typing -6 gives (-6 - 6) / 36 + 1 = 0.6667, which writeKnob turns back into
                    // -6 dB.
                    position = (v - 6.0) / 36.0 + 1.0;
                    break;
                case 4:
                    // Undoes the offset of the rate: 5 Hz gives 0.249, and 20 * (0.249 + 0.001) is
                    // 5 again. Rates under 0.02 Hz come out negative and end at position 0.
                    position = v / 20.0 - 0.001;
                    break;
                case 7:
                    position = nudged (v) / 60.0 + 1.0;
                    break;
                case 8:
                    position = nudged (v) / 30.0 + 1.0;
                    break;
                case 9:
                    position = (v / 100.0 + 1.0) / 2.0;
                    break;
                case 10:
                    // For 1000 Hz this is 980 / 19980, about 0.049.
                    position = (v - cutoffHz (0.0)) / (cutoffHz (1.0) - cutoffHz (0.0));
                    break;
                case 11:
                    position = nudged (v) / 127.0;
                    break;
                case 101:
                case 102:
                case 103:
                case 104:
                    position = v / 2.0;
                    break;
                case 107:
                    position = v / 24.0 + 0.5;
                    break;
                case 405:
                case 408:
                    position = v;
                    break;
                default:
                    position = v / 100.0;
                    break;
            }
    }

    // Empty when the text held no number or the pan parser refused it. The test for a finite value
    // must precede the clamp, which can't repair NaN.
    if (! position || ! std::isfinite (*position))
        return std::nullopt;

    // "20 dB" for a gain ends at 1.0, which is +6 dB, instead of being refused.
    return std::clamp (*position, 0.0, 1.0);
}

//==============================================================================
juce::StringArray CPlayerBindings::comboItems (int binding)
{
    // The place of an item in its list is the number writeCombo stores and comboIndex returns, so
    // "Saw" for the LFO shape is 2. Reordering or inserting items changes what stored numbers
    // mean.
    switch (binding)
    {
        case 1:
            return { "Low", "Mid", "High" };
        case 2:
            return { "Normal", "Weak", "Strong" };
        case 3:
            return { "Poly", "Mono", "Legato" };
        case 4:
            return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case 5:
            return { "None", "Pitch", "Expression", "Pan" };
        case 6:
            return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case 7:
            return { "None", "Low Pass", "High Pass" };
        case 100:
            return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case 101:
            return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        case 102:
        {
            // Shown from 1 to 16 but stored from 0 to 15, so the item "1" is index 0.
            juce::StringArray pairs;

            for (int i = 1; i <= 16; ++i)
                pairs.add (juce::String (i));

            return pairs;
        }
        case 200:
        case 201:
            // Index 0 is the entry without a note length; the plain lengths are 1 to 7 and the
            // triplets 8 to 13.
            return { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/2 Triplet (1/3)",
                "1/4 Triplet (1/6)", "1/8 Triplet (1/12)", "1/16 Triplet (1/24)", "1/32 Triplet (1/48)",
                "1/64 Triplet (1/96)" };
        default:
            return {};
    }
}

// Stores the index of the chosen item unchanged, apart from the output pair. Does nothing when the
// content can't be read or the number is in neither table.
void CPlayerBindings::writeCombo (int binding, const juce::String& groupMask, int index)
{
    auto content = instrument.tryReadContent();

    if (! content)
        return;

    if (auto field = groupComboField (binding))
    {
        // Keeps an index past the end of the list on the last of the 16 output pairs.
        const int32_t value = binding == 102 ? std::min (index, 15) : index;

        for (auto* group : selectGroups (instrument, groupMask))
            storeRelaxed ((*group).*field, value);

        return;
    }

    if (auto field = comboField (binding))
    {
        storeRelaxed (instrument.settings.*field, (int32_t) index);

        // The LFO shape, the filter type and the two delay syncs ask for an apply. The other
        // choices, those of groups included, are stored and nothing more.
        if (binding == 4 || binding == 7 || binding == 200 || binding == 201)
            instrument.requestSettingsApply();
    }
}

// No value means there is nothing to show: unreadable content, no group selected or an unknown
// number. Index 0 is a real choice, so it can't serve for that. With several groups the first one
// counts.
std::optional<int> CPlayerBindings::comboIndex (int binding, const juce::String& groupMask)
{
    auto content = instrument.tryReadContent();

    if (! content)
        return std::nullopt;

    if (auto field = groupComboField (binding))
    {
        const auto groups = selectGroups (instrument, groupMask);

        if (groups.empty())
            return std::nullopt;

        return (int) loadRelaxed ((*groups.front()).*field);
    }

    if (auto field = comboField (binding))
        return (int) loadRelaxed (instrument.settings.*field);

    return std::nullopt;
}

//==============================================================================
void CPlayerBindings::playNote (int note, bool down)
{
    // The same clamped key is used for both events, so a note out of range is still ended by the
    // release that belongs to it. The note starts with velocity 100, and no content is read, as
    // this just hands over an event.
    const int key = std::clamp (note, 0, 127);

    if (down)
        instrument.addMidiEvent (MMidi::noteOn, 0, key, 100, -1);
    else
        instrument.addMidiEvent (MMidi::noteOff, 0, key, 0, -1);
}

// Handles notes first, then what the audio thread must do itself, then plain settings. The order
// matters: the first two groups return before the common content check, so a note or "all notes
// off" doesn't depend on readable content.
void CPlayerBindings::buttonClicked (int binding, const juce::String& groupMask, bool on, bool toggleable, int note)
{
    if (binding == 10)
    {
        // A note needs both halves, on to start it and off to end it, so a button that can't
        // toggle plays nothing.
        if (toggleable)
            playNote (note, on);

        return;
    }

    if (binding == 9 || binding == 102)
    {
        // The voice pool and the active list belong to the audio thread: it
        // applies the change at its next block, with the voices sounding and
        // no MIDI lost around it. A press during a load does nothing (the
        // load brings new voices and groups, and drops what was meant for
        // the old ones).
        if (binding == 9)
        {
            instrument.postControl (MControl::Kind::allNotesOff);
            return;
        }

        auto content = instrument.tryReadContent();

        if (! content)
            return;

        // The message carries the index of a group, not its pointer, so each selected group is
        // looked up again in the instrument. A button with a mask for three groups posts three
        // messages.
        for (auto* group : selectGroups (instrument, groupMask))
            for (int i = 0; i < instrument.groupCount(); ++i)
                if (instrument.groupAt (i) == group)
                    instrument.postControl (on ? MControl::Kind::groupOn : MControl::Kind::groupOff, i);
        return;
    }

    auto content = instrument.tryReadContent();

    if (! content)
        return;

    // Flags kept per group, stored as 1 or 0 in the selected groups, with no request after the
    // store.
    if (binding == 100 || binding == 101)
    {
        for (auto* group : selectGroups (instrument, groupMask))
            storeRelaxed (binding == 100 ? group->releaseTrigger : group->groupDisabled, (int32_t) (on ? 1 : 0));

        return;
    }

    // An effect switches only from a button that can toggle, since a plain press carries no
    // lasting state. Numbers without a field here, such as the menu and the previous and next
    // buttons, fall through with no effect on the instrument.
    if (auto field = enableField (binding); field != nullptr && toggleable)
    {
        storeRelaxed (instrument.settings.*field, (int32_t) (on ? 1 : 0));
        instrument.requestSettingsApply();
    }
}

// No value means the button has no state to show, which differs from being off. With several
// groups selected the first decides.
std::optional<bool> CPlayerBindings::buttonState (int binding, const juce::String& groupMask)
{
    auto content = instrument.tryReadContent();

    if (! content)
        return std::nullopt;

    if (binding >= 100 && binding <= 102)
    {
        const auto groups = selectGroups (instrument, groupMask);

        if (groups.empty())
            return std::nullopt;

        const auto* group = groups.front();

        if (binding == 100)
            return loadRelaxed (group->releaseTrigger) != 0;

        if (binding == 101)
            return loadRelaxed (group->groupDisabled) != 0;

        // Being active isn't a flag in the group but membership in the instrument's list, so the
        // group is searched for by pointer. buttonClicked posts this change, so the list may still
        // show the old state right after a click.
        const auto& active = instrument.getActiveGroups();
        return std::find (active.begin(), active.end(), group) != active.end();
    }

    if (auto field = enableField (binding))
        return loadRelaxed (instrument.settings.*field) != 0;

    return std::nullopt;
}

//==============================================================================
std::optional<juce::String> CPlayerBindings::labelText (int binding)
{
    // No value means there is no text to set, while an empty string is a real text, such as the
    // active groups when none is active.
    auto content = instrument.tryReadContent();

    if (! content)
        return std::nullopt;

    switch (binding)
    {
        case 1:
            return juce::String::fromUTF8 (instrument.name.data(), (int) instrument.name.size());

        case 2:
        {
            if (instrument.groupCount() == 0)
                return std::nullopt;

            // Reading this label can change the instrument: with groups but none current, the
            // first becomes current. From then on selectGroups also has a group to fall back on
            // when a mask selects none. The name is read through the current group right after, so
            // this has to come first.
            if (instrument.getCurrentGroup() == nullptr)
                instrument.setCurrentGroup (0);

            const auto& name = instrument.getCurrentGroup()->name;
            return juce::String::fromUTF8 (name.data(), (int) name.size());
        }

        case 3:
        {
            juce::String text;
            const auto& active = instrument.getActiveGroups();

            // Walks the instrument's groups rather than the active list, so the names come in
            // group order, not in the order of that list. Each name is followed by a space, the
            // last one too.
            for (int i = 0; i < instrument.groupCount(); ++i)
                if (auto* group = instrument.groupAt (i);
                    std::find (active.begin(), active.end(), group) != active.end())
                    text << juce::String::fromUTF8 (group->name.data(), (int) group->name.size()) << " ";

            return text;
        }

        default:
            return std::nullopt;
    }
}
