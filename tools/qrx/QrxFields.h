#pragma once

#include <MGroup.h>
#include <MInstrumentSettings.h>
#include <MZone.h>

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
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

/** One named field of a stored record. info and build both walk these
    tables, so a record's field list exists once. */
struct Field
{
    const char* name;
    size_t offset;
    FieldType type;
};

using FieldTable = std::vector<Field>;

const FieldTable& settingsFields();
const FieldTable& groupFields();
const FieldTable& zoneFields();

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

/** Every field of record, in table order, as properties of object. */
void addFields (juce::DynamicObject& object, const void* record, const FieldTable& table);

} // namespace orvel::qrx
