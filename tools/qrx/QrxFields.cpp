/*
 * Describes the members of the stored records in static tables and moves values between those
 * records, JSON and printed text. A table entry holds a member's offset and type, so readField and
 * writeField can copy it through a plain void pointer without knowing the record. rangeText and
 * defaultText print from the same entries, and parseNoteName and noteName turn keys into names and
 * back, given the same middle-C octave. A record has to be passed with the table made for it,
 * since nothing here checks the match.
 */
#include "QrxFields.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <MLimits.h>
#include <type_traits>

namespace orvel::qrx
{

namespace
{
// The choice is made at compile time, and the assertion depends on T, so it fires just for a
// member of some other type: a bool or int16_t member in a table stops the build instead of being
// read with the wrong width. A new type needs a branch here, a FieldType value and a case in both
// readField and writeField.
template <typename T> constexpr FieldType typeOf()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return FieldType::int32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return FieldType::uint32;
    else if constexpr (std::is_same_v<T, float>)
        return FieldType::float32;
    else
    {
        static_assert (std::is_same_v<T, uint64_t>, "records hold int32, uint32, float and uint64 fields only");
        return FieldType::uint64;
    }
}
} // namespace

// The type comes from the member itself, so a table entry cannot disagree
// with the record.
// clang-format off
#define ORVEL_FIELD(Record, member, kind, low, high, unit, defaultText, meaning) \
    Field { #member, offsetof (Record, member), typeOf<decltype (Record::member)>(), FieldKind::kind, \
        low, high, unit, defaultText, meaning }
// clang-format on

namespace
{
// Entries pass these two in the order any, none, which makes hasRange() false, so rangeText is
// empty and messages leave the range out. Swapped, they would read as the range 0..1.
constexpr double any = 1.0, none = 0.0; // low > high: no range
// Ten minutes in milliseconds, the upper limit of the zone envelope times and of the group's
// releaseTriggerDecay.
constexpr double maxMs = 600000.0;
} // namespace

// A field's name is the member's own spelling, so renaming a member of the record also renames the
// key that findField looks up and addFields writes. The order of the entries is the order in which
// addFields sets the properties.
const FieldTable& settingsFields()
{
// F passes nullptr as the default text, so defaultText prints the value held in the defaults
// record. The macro is local to this table and undefined after it, because the next two functions
// define their own F.
#define F(member, kind, low, high, unit, meaning)                                                                      \
 ORVEL_FIELD (MInstrumentSettings, member, kind, low, high, unit, nullptr, meaning)
    // The table is built on the first call and lives until the program ends, so a Field pointer
    // that findField returns from it stays valid.
    static const FieldTable table {
        F (streamBufferFrames, number, minStreamBufferFrames, maxStreamBufferFrames, "frames",
            "Frames each streaming voice buffers from disk."),
        F (storedStreamBufferFrames, number, minStreamBufferFrames, maxStreamBufferFrames, "frames",
            "Stored copy of streamBufferFrames; a load runs on this one."),
        F (samples16Bit, flag, 0, 1, "", "Samples held as 16-bit integers (else 32-bit float)."),
        F (storedSamples16Bit, flag, 0, 1, "", "Stored copy of samples16Bit; a load runs on this one."),
        F (diskStreaming, flag, 0, 1, "", "Samples stream from disk (else they are read whole into memory)."),
        F (storedDiskStreaming, flag, 0, 1, "", "Stored copy of diskStreaming; a load runs on this one."),
        F (voiceCount, number, minVoiceCount, maxVoiceCount, "voices", "Notes that may sound at once."),
        F (storedVoiceCount, number, minVoiceCount, maxVoiceCount, "voices",
            "Stored copy of voiceCount; a load runs on this one."),
        F (interpolation, number, 0, 2, "", "Resampling quality: 0 Low, 1 Mid, 2 High."),
        F (velocityCurve, number, 0, 2, "", "Velocity to level: 0 Normal, 1 Weak, 2 Strong."),
        F (playMode, number, 0, 2, "", "0 Poly, 1 Mono, 2 Legato."),
        F (glideTime, number, 0, 60000, "ms", "Pitch glide between notes in Mono and Legato."),
        F (gain, number, -144, 24, "dB", "Instrument level."),
        F (pan, number, -1, 1, "", "Instrument pan: -1 left, 0 centre, 1 right."),
        F (lfoShape, number, 0, 4, "", "LFO wave: 0 Triangle, 1 Sine, 2 Saw, 3 Square, 4 Exponent."),
        F (lfoTarget, number, 0, 3, "", "What the LFO moves: 0 None, 1 Pitch, 2 Expression, 3 Pan."),
        F (lfoDepthSource, number, 0, 3, "",
            "What sets the LFO depth: 0 None, 1 Mod Wheel, 2 After Touch, 3 Velocity."),
        F (lfoRate, number, 0, 100, "Hz", "LFO speed."),
        F (lfoDepth, number, 0, 1, "", "LFO depth, 0 none to 1 full."),
        F (controller91Level, number, 0, 1, "", "Reverb send (MIDI controller 91), 0..1."),
        F (velocityFloorDb, number, -96, 0, "dB", "Level of the softest velocity."),
        F (velocityRangeDb, number, -96, 96, "dB", "Level span from the softest to the hardest velocity."),
        F (filterType, number, 0, 2, "", "Master filter: 0 None, 1 Low Pass, 2 High Pass."),
        F (filterCutoff, number, 0, 1, "", "Filter cutoff: 0..1 maps to 20 + 19980 x Hz."),
        F (accentColour, colour, any, none, "ARGB", "Colour of the player surface's accents, 0xAARRGGBB."),
        F (clipOutput, flag, 0, 1, "", "Output clipped to -1..1."),
        F (distortionEnable, flag, 0, 1, "", "Distortion on."),
        F (distortionDrive, number, 0, 1, "", "Distortion drive."),
        F (distortionGain, number, 0, 1, "", "Distortion output level."),
        F (distortionMix, number, 0, 1, "", "Distortion wet share."),
        F (fixedVelocity, number, 0, 127, "", "Every note plays at this velocity; 0 off."),
        F (convolutionEnable, flag, 0, 1, "", "Convolution reverb (built-in impulse response) on."),
        F (delaySyncRight, number, 0, 13, "", "Right delay: 0 uses delayTime, 1..13 a tempo-synced note value."),
        F (delayEnable, flag, 0, 1, "", "Delay on."),
        F (delayTime, number, 0, 8, "s", "Delay time when not synced."),
        F (delaySyncLeft, number, 0, 13, "", "Left delay: 0 uses delayTime, 1..13 a tempo-synced note value."),
        F (delayFeedback, number, 0, 1, "", "Delay feedback."),
        F (delayMix, number, 0, 1, "", "Delay wet share."),
        F (chorusEnable, flag, 0, 1, "", "Chorus on."),
        F (chorusFrequency, number, 0, 20, "Hz", "Chorus modulation rate."),
        F (chorusMod, number, 0, 1, "", "Chorus modulation depth."),
        F (chorusMix, number, 0, 1, "", "Chorus wet share."),
        F (reverbEnable, flag, 0, 1, "", "Reverb on."),
        F (reverbSize, number, 0, 1, "", "Reverb room size."),
        F (reverbDamping, number, 0, 1, "", "Reverb damping."),
        F (reverbWidth, number, 0, 1, "", "Reverb stereo width."),
        F (reverbMix, number, 0, 1, "", "Reverb wet share."),
    };
#undef F
    return table;
}

// Channels and output pairs are stored counting from 0 while their meaning texts name them from 1.
// No conversion happens on the way: channel 10 has to be given as 9.
const FieldTable& groupFields()
{
#define F(member, kind, low, high, unit, meaning)                                                                      \
 ORVEL_FIELD (MGroupRecord, member, kind, low, high, unit, nullptr, meaning)
    static const FieldTable table {
        F (switchMode, number, 0, 5, "",
            "What switches the group on: 0 Always, 1 Channel, 2 Note (a key switch), 3 Controller, 4 Program, "
            "5 Manual (menus and buttons only)."),
        F (switchChannel, number, 0, 15, "", "Switch mode 1: the MIDI channel, 0 for channel 1 to 15 for channel 16."),
        F (switchKey, key, 0, 127, "key", "Switch mode 2: the key that switches to this group."),
        F (switchController, number, 0, 127, "", "Switch mode 3: the MIDI controller number."),
        F (switchControllerLow, number, 0, 127, "", "Switch mode 3: lowest controller value that switches it on."),
        F (switchControllerHigh, number, 0, 127, "", "Switch mode 3: highest controller value that switches it on."),
        F (switchProgram, number, 0, 127, "", "Switch mode 4: the MIDI program number."),
        F (zoneChoice, number, 0, 3, "",
            "Which of the zones a note reaches play: 0 Stack (all), 1 Round Robin, 2 Random Robin, 3 Total Random."),
        F (attackScale, number, 0, 100, "x", "Multiplies every zone's attack time."),
        F (decayScale, number, 0, 100, "x", "Multiplies every zone's decay time."),
        F (sustainScale, number, 0, 100, "x", "Multiplies every zone's sustain level in dB."),
        F (releaseScale, number, 0, 100, "x", "Multiplies every zone's release time."),
        F (keyLow, key, 0, 127, "key", "Lowest key the group plays."),
        F (keyHigh, key, 0, 127, "key", "Highest key the group plays."),
        F (velocityHigh, number, 0, 127, "", "Highest velocity the group plays."),
        F (velocityLow, number, 0, 127, "", "Lowest velocity the group plays."),
        F (releaseTrigger, flag, 0, 1, "", "The group sounds when a key is released, not when it is pressed."),
        F (releaseTriggerDecay, number, 0, maxMs, "ms",
            "Release-triggered groups: time over which the release sound fades the longer the key was held; 0 "
            "never."),
        F (gain, number, -144, 24, "dB", "Group level; at or below -30 dB the group is silent."),
        F (groupDisabled, flag, 0, 1, "", "The group never plays."),
        F (outputPair, number, 0, 15, "", "Stereo output the group plays on: 0 for output 1 to 15 for output 16."),
        F (pan, number, -1, 1, "", "Group pan: -1 left, 0 centre, 1 right."),
        F (active, flag, 0, 1, "", "Switched on when the instrument loads."),
        F (tune, number, -96, 96, "semitones", "Transposes the group."),
    };
#undef F
    return table;
}

// Some zone defaults depend on the sample, so they cannot be read from a fixed record. Those
// entries carry a text that defaultText prints instead of a value.
const FieldTable& zoneFields()
{
// Unlike the other two tables, this F takes a default text. It is needed wherever the zeroed
// defaultZone() would give the wrong answer: release is documented as 100, though that record
// holds 0. A nullptr means that the zero is the default.
#define F(member, kind, low, high, unit, defaultText, meaning)                                                         \
 ORVEL_FIELD (MZoneRecord, member, kind, low, high, unit, defaultText, meaning)
    // sampleEnd names the last frame itself, loopEnd the frame after the last looped one. A
    // 1000-frame sample looped as a whole has sampleEnd 999, loopStart 0 and loopEnd 1000, which
    // is why loopEnd may lie one past sampleEnd.
    static const FieldTable table {
        F (rootKey, key, -128, 255, "key", "the sample's root key (\"smpl\" chunk), else 0",
            "The key at which the sample plays at its recorded pitch."),
        F (keyLow, key, 0, 127, "key", nullptr, "Lowest key the zone plays."),
        F (keyHigh, key, 0, 127, "key", nullptr,
            "Highest key the zone plays. Give it: at 0 the zone plays key 0 only."),
        F (velocityHigh, number, 0, 127, "", nullptr,
            "Highest velocity the zone plays. Give it: at 0 no note reaches the zone."),
        F (velocityLow, number, 0, 127, "", nullptr, "Lowest velocity the zone plays."),
        F (playbackMode, number, 0, 2, "", "2 when the sample has a loop, else 0",
            "0 normal (plays while the key is held), 1 one-shot (plays to its end, ignores the release), 2 loop "
            "(repeats loopStart..loopEnd while held)."),
        F (sampleStart, frames, any, none, "frames", nullptr, "First frame played."),
        F (sampleEnd, frames, any, none, "frames", "the sample's last frame", "Last frame played."),
        F (loopStart, frames, any, none, "frames", "the sample's loop start, else 0", "First frame of the loop."),
        F (loopEnd, frames, any, none, "frames", "one past the sample's loop end, else sampleEnd",
            "The frame the voice jumps back from: one past the loop's last frame; may be one past sampleEnd."),
        F (gain, number, -144, 24, "dB", nullptr, "Zone level."),
        F (pan, number, -1, 1, "", nullptr, "Zone pan: -1 left, 0 centre, 1 right."),
        F (attack, number, 0, maxMs, "ms", nullptr, "Time to full level after the key is pressed."),
        F (decay, number, 0, maxMs, "ms", nullptr, "Time from full level to the sustain level."),
        F (sustain, number, -144, 144, "dB", nullptr, "Level held while the key is down, relative to full level."),
        F (release, number, 0, maxMs, "ms", "100",
            "Time the sound takes to fade after the key is released (or the sustain pedal lifted)."),
        F (fineTune, number, -9600, 9600, "cents", nullptr, "Tuning offset; 100 cents is a semitone."),
        F (fixedPitch, flag, 0, 1, "", nullptr, "Every key plays the sample at its recorded pitch."),
        F (ignoreVelocity, flag, 0, 1, "", nullptr, "Every velocity plays at full level."),
        F (exclusiveGroup, number, any, none, "", nullptr,
            "Zones with the same non-zero number cut each other off (a closed hi-hat stops an open one); 0 none."),
        F (loopCrossfade, flag, 0, 1, "", nullptr, "Crossfades 4000 frames into the loop's end."),
    };
#undef F
    return table;
}

#undef ORVEL_FIELD

// One shared copy, made on the first call. Callers get a const reference and must copy the record
// before they change fields in it.
const MInstrumentSettings& defaultSettings()
{
    static const auto record = MInstrumentSettings::defaults();
    return record;
}

const MGroupRecord& defaultGroup()
{
    static const auto record = MGroupRecord::defaults();
    return record;
}

// A zone starts from zeros rather than from a defaults() function. Its keyHigh and velocityHigh
// are therefore 0, which is why the texts of these two fields ask for a value to be given.
const MZoneRecord& defaultZone()
{
    static const auto record = []
    {
        // The memset clears the whole record, including members that have no entry in zoneFields,
        // so nothing in it is left uninitialised.
        MZoneRecord zone;
        std::memset (&zone, 0, sizeof (zone));
        return zone;
    }();
    return record;
}

// These entries are descriptions only: they have no offset, so readField and writeField cannot be
// used on them, and limits such as the 1023 bytes are stated but not enforced here. Strings are
// shown with their JSON quotes.
const std::vector<ManifestEntry>& manifestEntries()
{
    static const std::vector<ManifestEntry> entries {
        { "name", "text", "\"Untitled\"", "The instrument's name, at most 1023 bytes." },
        { "vendor", "text", "\"Orvelsoft\"", "Who made it, at most 1023 bytes." },
        { "extraText", "text", "empty", "Shown in the information box, at most 1023 bytes." },
        { "layoutXml", "text", "the built-in layout", "The player layout (docs/LAYOUT.md) as text." },
        { "layoutFile", "path", "the built-in layout",
            "A file holding the layout, relative to the manifest; not with layoutXml." },
        { "image", "path", "none", "A picture file (PNG or JPEG) the layout draws, stored as it is." },
        { "embed", "true/false", "false", "Store the samples in the instrument (as --embed does)." },
        { "settings", "object", "the defaults", "Settings record fields by name (docs/SETTINGS.md)." },
        { "groups", "list", "none", "The groups, each an object with group fields, a name and zones." },
    };
    return entries;
}

// The match is exact and case-sensitive, so "keylow" does not find keyLow. An unknown name gives
// nullptr, which the caller must test before using the field.
const Field* findField (const FieldTable& table, const juce::String& name)
{
    for (const auto& field : table)
        if (name == field.name)
            return &field;

    return nullptr;
}

// The result is a double var holding the short decimal, not the float widened bit by bit, so JSON
// written from it shows the short form. NaN and infinity have no JSON number and become a void
// var.
juce::var floatToVar (float value)
{
    if (! std::isfinite (value))
        return {};

    // Printing the float's double image would show 0.699999988 for 0.7.
    char text[32];

    // Tries 6, 7, 8 and 9 significant digits and stops at the first text that reads back as the
    // same float. For 16777216 six digits give 16777200 and seven give 16777220, so it stops at
    // eight. Nine digits are enough for any finite float, so the loop's last text is right even
    // without the break.
    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);

        if (std::strtof (text, nullptr) == value)
            break;
    }

    return std::strtod (text, nullptr);
}

// The record must be of the type the table was built for: the offset is applied to the raw
// pointer, and another record would yield unrelated bytes.
juce::var readField (const void* record, const Field& field)
{
    // Going through bytes and memcpy avoids reading the member through a wrongly typed or
    // misaligned pointer.
    const auto* at = static_cast<const uint8_t*> (record) + field.offset;

    switch (field.type)
    {
        case FieldType::int32:
        {
            int32_t v;
            std::memcpy (&v, at, sizeof (v));
            return v;
        }
        case FieldType::uint32:
        {
            uint32_t v;
            std::memcpy (&v, at, sizeof (v));
            // Widened to 64 bits because a value above 2147483647 would turn negative in an int:
            // the colour 0xFFFFFFFF stays 4294967295 and not -1.
            return (juce::int64) v;
        }
        case FieldType::float32:
        {
            float v;
            std::memcpy (&v, at, sizeof (v));
            return floatToVar (v);
        }
        case FieldType::uint64:
        {
            uint64_t v;
            std::memcpy (&v, at, sizeof (v));
            // juce::var has no unsigned 64-bit integer. writeField accepts frame numbers up to the
            // largest int64, so whatever it stored reads back unchanged.
            return (juce::int64) v;
        }
    }

    // Reached only when type holds none of the listed values. A FieldType added without a case
    // above would show up as null in the JSON.
    return {};
}

namespace
{
/** An integral JSON value within [low, high]: integers, integral doubles
    and booleans. */
bool integerValue (const juce::var& value, juce::int64 low, juce::int64 high, juce::int64& result)
{
    // A bool counts as 0 or 1 here, which lets flags be given as true or false. Callers that must
    // not take a bool, such as the uint64 case of writeField, have to refuse it first.
    if (value.isBool())
        result = (bool) value ? 1 : 0;
    else if (value.isInt() || value.isInt64())
        result = (juce::int64) value;
    else if (value.isDouble())
    {
        // JSON may carry a whole number as 3.0, which is accepted as 3, while 3.5 fails the floor
        // test. The checks come before the cast because converting a NaN or a far too large double
        // to an integer is undefined.
        const double d = value;

        // Beyond 2^53 a double no longer says which integer was meant.
        if (! std::isfinite (d) || d != std::floor (d) || std::abs (d) > 9007199254740992.0)
            return false;

        result = (juce::int64) d;
    }
    else
        return false;

    // result has already been set when the value is out of range, so it may be used only if this
    // returns true.
    return result >= low && result <= high;
}

// Takes "0x" and one to eight hex digits, in either case, with blanks around them allowed. Shorter
// forms are not expanded: "0xFF8800" gives 0x00FF8800, with an alpha of 0.
bool hexValue (const juce::var& value, juce::int64& result)
{
    if (! value.isString())
        return false;

    const auto text = value.toString().trim();

    // The lower length limit matters because containsOnly is also true for an empty string, so a
    // bare "0x" would pass. The upper limit of ten characters keeps the number within 32 bits.
    if (! text.startsWithIgnoreCase ("0x") || text.length() < 3 || text.length() > 10
        || ! text.substring (2).containsOnly ("0123456789abcdefABCDEF"))
        return false;

    result = text.substring (2).getHexValue64();
    return true;
}
} // namespace

// Checks the value against the field's type and copies it in only when it fits, so on failure the
// record is untouched and error is set. The field's own low and high are not tested here: 200 in
// an int32 field with the range 0..127 is stored and returns true. A caller that wants the range
// kept must compare the value itself.
bool writeField (
    void* record, const Field& field, const juce::var& value, const juce::String& where, juce::String& error)
{
    auto* at = static_cast<uint8_t*> (record) + field.offset;
    juce::int64 n = 0;

    switch (field.type)
    {
        case FieldType::int32:
        {
            if (! integerValue (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n))
            {
                // The message is put together from the entry. For a key field with the range
                // 0..127 it reads "must be a whole number from 0 to 127 or a note name such as
                // "C3"". The note name itself is text and fails in this function, so it has to go
                // through parseNoteName first and arrive as a number.
                error = where + " must be a whole number"
                    + (field.hasRange() ? " from " + rangeText (field).replace ("..", " to ") : juce::String())
                    + (field.kind == FieldKind::flag ? " (or true/false)" : "")
                    + (field.kind == FieldKind::key ? " or a note name such as \"C3\"" : "");
                return false;
            }

            const auto v = (int32_t) n;
            std::memcpy (at, &v, sizeof (v));
            return true;
        }
        case FieldType::uint32:
        {
            // A number is tried first and a hex string second. hexValue overwrites whatever a
            // failed integerValue left in n, so the second attempt starts clean.
            if (! integerValue (value, 0, std::numeric_limits<uint32_t>::max(), n) && ! hexValue (value, n))
            {
                error = where + " must be an integer from 0 to 4294967295 or a string \"0xAARRGGBB\"";
                return false;
            }

            const auto v = (uint32_t) n;
            std::memcpy (at, &v, sizeof (v));
            return true;
        }
        case FieldType::float32:
        {
            // Booleans and strings are not numeric here, so true does not become 1.0 and "0.5" is
            // refused.
            const bool numeric = value.isInt() || value.isInt64() || value.isDouble();
            const double d = numeric ? (double) value : 0.0;

            // The magnitude is tested before the cast below, since a double beyond the largest
            // float cannot be converted with a defined result.
            if (! numeric || ! std::isfinite (d) || std::abs (d) > (double) std::numeric_limits<float>::max())
            {
                error = where + " must be a number";
                return false;
            }

            const auto v = (float) d;
            std::memcpy (at, &v, sizeof (v));
            return true;
        }
        case FieldType::uint64:
        {
            // The bool test has to stand before integerValue, which would take true as frame 1.
            // The upper limit is that of int64, because n is signed.
            if (value.isBool() || ! integerValue (value, 0, std::numeric_limits<juce::int64>::max(), n))
            {
                error = where + " must be a whole number of frames, 0 or more";
                return false;
            }

            const auto v = (uint64_t) n;
            std::memcpy (at, &v, sizeof (v));
            return true;
        }
    }

    // Reached only when type holds none of the listed values; error is then left as the caller
    // passed it.
    return false;
}

juce::String numberText (double value)
{
    // Below 1e15 a whole double converts to int64 exactly, so -144.0 prints as "-144" with no
    // point or exponent.
    if (value == std::floor (value) && std::abs (value) < 1e15)
        return juce::String ((juce::int64) value);

    // Fractions go through float, the precision the records store, so digits beyond it are lost:
    // 0.123456789 prints as 0.12345679.
    return floatToVar ((float) value).toString();
}

// The two dots are also what writeField replaces with " to " for its messages, so a change of the
// separator must be made in both places.
juce::String rangeText (const Field& field)
{
    if (! field.hasRange())
        return {};

    return numberText (field.low) + ".." + numberText (field.high);
}

// The entry's own text comes first, then a colour in hex, then the plain number. defaults must be
// the default record belonging to the same table; it is not read when the entry has a text.
juce::String defaultText (const Field& field, const void* defaults)
{
    if (field.defaultText != nullptr)
        return field.defaultText;

    const auto value = readField (defaults, field);

    // The digits are padded to eight, so a colour with alpha 0 prints as 0x00FF8800 and not
    // 0xFF8800. Upper case applies to the digits alone, as "0x" is put in front afterwards. Eight
    // digits are enough because readField gives the colour as a positive 64-bit number.
    if (field.kind == FieldKind::colour)
        return "0x" + juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 8).toUpperCase();

    return numberText ((double) value);
}

// Reads a letter, an optional # or b, and an octave that must be there. With middle C in octave 3,
// "F#2" is 5 + 1 + (2 - 3 + 5) * 12 = 54 and "Bb-1" is 11 - 1 + 12 = 22. The result is not limited
// to 0..127, so the caller has to check the range.
std::optional<int> parseNoteName (const juce::String& text, int middleCOctave)
{
    const auto t = text.trim().toLowerCase();
    static const int pitchClass[] = { 9, 11, 0, 2, 4, 5, 7 }; // a..g

    if (t.isEmpty() || t[0] < 'a' || t[0] > 'g')
        return std::nullopt;

    int key = pitchClass[t[0] - 'a'];
    int i = 1;

    // The first letter is already consumed, so a "b" in second place is a flat: "b3" is B and
    // "bb3" is B flat. The key may leave its octave here, so "Cb3" gives 59, the same key as "B2".
    if (i < t.length() && (t[i] == '#' || t[i] == 'b'))
        key += t[i++] == '#' ? 1 : -1;

    const auto octave = t.substring (i);
    const auto digits = octave.startsWithChar ('-') ? octave.substring (1) : octave;

    // "C" alone, "C-" and "C3x" end here. The limit of two digits also keeps the number small
    // enough for the arithmetic below.
    if (digits.isEmpty() || digits.length() > 2 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    // Key 60 is C in the middle-C octave.
    return key + (octave.getIntValue() - middleCOctave + 5) * 12;
}

// The reverse of parseNoteName for the same middleCOctave. Black keys are always named as sharps,
// so a key read from "Bb2" comes back as "A#2".
juce::String noteName (int key, int middleCOctave)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // floor keeps the index below within 0..11 for negative keys as well, which a zone's rootKey
    // may be. For key -1 it gives octave -1 and index 11, while integer division would give octave
    // 0 and index -1.
    const int octave = (int) std::floor (key / 12.0);
    return juce::String (names[key - octave * 12]) + juce::String (octave - 5 + middleCOctave);
}

// A property of the same name already in object is replaced, so keys that are not record fields
// must not share a name with one.
void addFields (juce::DynamicObject& object, const void* record, const FieldTable& table)
{
    for (const auto& field : table)
        object.setProperty (field.name, readField (record, field));
}

} // namespace orvel::qrx
