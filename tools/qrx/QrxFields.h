#pragma once

#include <MGroup.h>
#include <MInstrumentSettings.h>
#include <MZone.h>

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvel::qrx
{

enum class FieldType
{
    int32,
    uint32,
    float32,
    uint64
};

/** What a value means beyond its type: keys take note names, flags
    true/false, colours "0xAARRGGBB", frames are sample positions. */
enum class FieldKind
{
    number,
    key,
    flag,
    colour,
    frames
};

/** One named field of a stored record, with everything said about it: info
    and build walk these tables, and the reference documents are printed
    from them, so a field is described once. */
struct Field
{
    const char* name;
    size_t offset;
    FieldType type;
    FieldKind kind;
    double low, high; // what build accepts; low > high: any value of the type
    const char* unit;
    const char* defaultText; // nullptr: the value of the record's defaults
    const char* meaning;

    bool hasRange() const noexcept { return low <= high; }
};

using FieldTable = std::vector<Field>;

const FieldTable& settingsFields();
const FieldTable& groupFields();
const FieldTable& zoneFields();

/** The records new fields start from: the settings and group defaults, and
    a zone's record before its sample fills it. */
const MInstrumentSettings& defaultSettings();
const MGroupRecord& defaultGroup();
const MZoneRecord& defaultZone();

/** A manifest's own top-level entries (not record fields). */
struct ManifestEntry
{
    const char* name;
    const char* type;
    const char* defaultText;
    const char* meaning;
};

const std::vector<ManifestEntry>& manifestEntries();

const Field* findField (const FieldTable& table, const juce::String& name);

/** The field's value in record as JSON: integers as numbers, floats in their
    shortest round-tripping form, non-finite floats as null. */
juce::var readField (const void* record, const Field& field);

/** Stores a JSON value into the field; false with a reason when the value
    has the wrong type or does not fit. where names the field in messages. */
bool writeField (
    void* record, const Field& field, const juce::var& value, const juce::String& where, juce::String& error);

/** A float as the shortest decimal that reads back as the same float. */
juce::var floatToVar (float value);

/** A number as the docs and messages show it: integers without a point. */
juce::String numberText (double value);

/** "0..127", or empty when the field takes any value of its type. */
juce::String rangeText (const Field& field);

/** The default as the docs show it. */
juce::String defaultText (const Field& field, const void* defaults);

/** Every field of record, in table order, as properties of object. */
void addFields (juce::DynamicObject& object, const void* record, const FieldTable& table);

/** A note name ("C3", "F#2", "Bb-1", any case) as a MIDI key number, with
    middle C (key 60) in octave middleCOctave (3 or 4). Nothing when text is
    not a note name. */
std::optional<int> parseNoteName (const juce::String& text, int middleCOctave);

/** Key 60 as "C3" or "C4". */
juce::String noteName (int key, int middleCOctave);

} // namespace orvel::qrx
