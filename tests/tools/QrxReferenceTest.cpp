// The tables orvel-qrx builds, checks and documents with, held to the engine
// and the player they describe.

#include <QrxFields.h>
#include <QrxLayoutReference.h>
#include <QrxStrictJson.h>

#include <CPlayerGUI.h>
#include <MFieldRanges.h>
#include <MInstrument.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace orvel;
using namespace orvel::qrx;

/** Writes value into the field, lets the engine hold the record to its
    ranges and reads back what it kept. */
template <typename Record> double heldByEngine (const Record& defaults, const Field& field, double value)
{
    // Works on a copy, so each probe starts from the same defaults and a value written for one
    // field cannot affect the next.
    Record record = defaults;
    juce::String error;

    if (field.type == FieldType::float32)
    {
        // The value is converted to the field's own type before its bytes are copied in. memcpy is
        // used because the field is known only by its offset, and it avoids reading or writing
        // through a pointer of the wrong type.
        const auto v = (float) value;
        std::memcpy (reinterpret_cast<uint8_t*> (&record) + field.offset, &v, sizeof (v));
    }
    else
    {
        const auto v = (int32_t) value;
        std::memcpy (reinterpret_cast<uint8_t*> (&record) + field.offset, &v, sizeof (v));
    }

    // The engine's own clamping decides the result. If the field comes back as written, the engine
    // sets no limit that the value crossed.
    MFieldRanges::bound (record);
    return readField (&record, field);
}

// Pushes each numeric field far beyond both ends of its documented range and compares where the
// engine stops it with the range in the table.
template <typename Record> void expectRangesAgree (const FieldTable& table, const Record& defaults)
{
    for (const auto& field : table)
    {
        // heldByEngine writes four bytes as a float or an int32, so fields of other types cannot
        // be probed this way.
        if (field.type != FieldType::float32 && field.type != FieldType::int32)
            continue;

        SCOPED_TRACE (field.name);
        // Far enough to cross a limit, yet small enough for a float to hold whole numbers of this
        // size exactly. For a range of -144..24 the probes are 1000024 and -1000144.
        const double far = 1.0e6;
        const double high = field.hasRange() ? field.high + far : far;
        const double low = field.hasRange() ? field.low - far : -far;
        const double above = heldByEngine (defaults, field, high);
        const double below = heldByEngine (defaults, field, low);

        // A field the engine holds must be refused by build exactly where
        // the engine would clamp it.
        if (above != high)
        {
            // Reached only when the engine changed the value. The table must then have a range,
            // and its upper end must be the very value the engine settled on; with -144..24 that
            // is 24.
            EXPECT_TRUE (field.hasRange()) << "the engine bounds a field build takes without a range";
            EXPECT_EQ (above, field.high);
        }

        if (below != low)
        {
            EXPECT_TRUE (field.hasRange()) << "the engine bounds a field build takes without a range";
            EXPECT_EQ (below, field.low);
        }
    }
}

// Changing a limit in the engine or in the field tables without the other makes this fail and name
// the field.
TEST (QrxFieldsTest, rangesAgreeWithTheEngineBounds)
{
    expectRangesAgree (settingsFields(), defaultSettings());
    expectRangesAgree (groupFields(), defaultGroup());

    MZoneRecord zone = defaultZone();
    expectRangesAgree (zoneFields(), zone);
}

// Checks the tables themselves: no field without a description, no key field without a range, and
// no gap between the fields and the records they describe.
TEST (QrxFieldsTest, everyFieldIsDescribedAndTheRecordsAreCovered)
{
    for (const auto* table : { &settingsFields(), &groupFields(), &zoneFields() })
    {
        for (const auto& field : *table)
        {
            SCOPED_TRACE (field.name);
            EXPECT_GT (std::strlen (field.meaning), 0u);

            if (field.kind == FieldKind::key)
            {
                EXPECT_TRUE (field.hasRange());
            }
        }
    }

    // The named fields end where each record's reserved bytes begin.
    auto end = [] (const FieldTable& table)
    {
        // Finds the byte just past the furthest field, counting 8 bytes for a uint64 and 4 for
        // anything else: a float at offset 12 gives 16. Taking the maximum means the order of the
        // table does not matter.
        size_t last = 0;

        for (const auto& f : table)
            last = std::max (last, f.offset + (f.type == FieldType::uint64 ? 8u : 4u));

        return last;
    };

    // A field placed in a record right before its reserved bytes but left out of the table makes
    // the two sides differ.
    EXPECT_EQ (end (settingsFields()), offsetof (MInstrumentSettings, reservedC0));
    EXPECT_EQ (end (groupFields()), offsetof (MGroupRecord, reserved));
    EXPECT_EQ (end (zoneFields()), offsetof (MZoneRecord, reserved));
    // The end offset cannot show a field missing from the middle of the table, so the count is
    // checked too.
    EXPECT_EQ (settingsFields().size(), 47u); // 48 words before reservedC0, one of them reserved
}

TEST (QrxFieldsTest, noteNamesInBothConventions)
{
    // key is empty where the text must be rejected, which keeps a rejected name apart from key 0.
    struct Case
    {
        const char* text;
        int middleC;
        std::optional<int> key;
    };

    // Case does not matter, and surrounding spaces are ignored. In BB-1 the second letter is a
    // flat: with C4 as middle C, C-1 is 0 and B-1 is 11, so the flat gives 10. Cb3 stays in the
    // octave it names and lands on 59, one below C3. A bare number is not a note name here.
    const Case cases[] = {
        { "C3", 3, 60 },
        { "C4", 4, 60 },
        { "c4", 3, 72 },
        { "F#2", 3, 54 },
        { "f#2", 4, 42 },
        { "Bb-1", 3, 22 },
        { "BB-1", 4, 10 },
        { "C-2", 3, 0 },
        { "C-1", 4, 0 },
        { "G8", 3, 127 },
        { "G9", 4, 127 },
        { "Cb3", 3, 59 },
        { " A3 ", 4, 57 },
        { "H3", 3, std::nullopt },
        { "C", 3, std::nullopt },
        { "C#", 3, std::nullopt },
        { "C3x", 3, std::nullopt },
        { "C--1", 3, std::nullopt },
        { "C123", 3, std::nullopt },
        { "60", 3, std::nullopt },
        { "", 3, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.text) + " with middle C in octave " + std::to_string (c.middleC));
        EXPECT_EQ (parseNoteName (c.text, c.middleC), c.key);
    }

    // A round trip over all 128 keys, so that every name the tool prints can be typed back in and
    // gives the same key.
    for (int middleC : { 3, 4 })
        for (int key = 0; key < 128; ++key)
            EXPECT_EQ (parseNoteName (noteName (key, middleC), middleC), key) << noteName (key, middleC);

    // The player's own names for the keys agree.
    for (int key : { 0, 59, 60, 61, 127 })
        for (int middleC : { 3, 4 })
            EXPECT_EQ (noteName (key, middleC), juce::MidiMessage::getMidiNoteName (key, true, true, middleC));
}

TEST (QrxStrictJsonTest, refusesWhatIsNotStrictJsonWithLineAndColumn)
{
    // Lines and columns count from 1, and the position is that of the character where the text
    // goes wrong. For the trailing comma in the first case that is the closing brace at column 11,
    // not the comma at column 9.
    const std::pair<const char*, const char*> cases[] = {
        { "{ \"a\": 1, }", "line 1, column 11: a trailing comma before '}'" },
        { "[1, 2,\n]", "line 2, column 1: a trailing comma before ']'" },
        { "{\n  // note\n  \"a\": 1 }", "line 2, column 3: comments are not allowed" },
        { "{ /* x */ }", "line 1, column 3: comments are not allowed" },
        { "{ 'a': 1 }", "line 1, column 3: names take double quotes" },
        { "{ \"a\": 'b' }", "line 1, column 8: strings take double quotes" },
        { "{ a: 1 }", "line 1, column 3: expected a name in double quotes, found 'a'" },
        { "{ \"a\": 1 \"b\": 2 }", "line 1, column 10: expected ',' or '}'" },
        { "{ \"a\": 1, \"a\": 2 }", "line 1, column 11: \"a\" is given twice" },
        { "{ \"a\": 01 }", "line 1, column 9: numbers do not start with 0" },
        { "{ \"a\": .5 }", "line 1, column 8: expected a value" },
        { "{ \"a\": 1. }", "line 1, column 10: expected a digit" },
        { "{ \"a\": +1 }", "line 1, column 8: expected a value" },
        { "{ \"a\": NaN }", "line 1, column 8: expected a value" },
        { "{ \"a\": \"x\\q\" }", "unknown escape \\q" },
        { "{ \"a\": \"tab\there\" }", "a control character inside a string" },
        { "{ \"a\": \"open }", "a string is not closed" },
        { "{ \"a\": tru }", "line 1, column 8: expected a value" },
        { "{} x", "line 1, column 4: more text after the value" },
        { "", "line 1, column 1: expected a value, found the end of the text" },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        const auto problem = strictJsonProblem (juce::String::fromUTF8 (text));
        // A substring is enough, so some cases leave out the position and check only the reason.
        EXPECT_TRUE (problem.contains (expected)) << problem;
    }

    // An empty result means that no problem was found. A leading byte order mark is accepted, and
    // "a" and "A" count as two different names, so they are not a repeat.
    for (const char* good : { "{}", " [ ] ", "{ \"a\": [1, -0.5e+3, 2E-2, true, false, null, \"\\u00e9\\n\"] }",
             "\xEF\xBB\xBF{ \"b\": { \"c\": {} } }", "{ \"a\": 1, \"A\": 2 }" })
        EXPECT_EQ (strictJsonProblem (juce::String::fromUTF8 (good)), juce::String()) << good;
}

// Asks the player to describe every number in a wide range for each kind of control and compares
// the answer with the reference, so that a binding missing on either side shows up.
TEST (QrxLayoutReferenceTest, documentedBindingsAreThePlayersOwn)
{
    using Kind = CPlayerBindings::Kind;
    MInstrument instrument;
    CPlayerBindings bindings (instrument);

    // The second text is what the player answers for a number that means nothing to that kind of
    // control, so getting anything else back reveals a real binding.
    const std::pair<Kind, const char*> kinds[]
        = { { Kind::knob, "Knob" }, { Kind::comboBox, "Choice" }, { Kind::button, "Button" }, { Kind::label, "Text" },
              { Kind::keyboard, "Keyboard" }, { Kind::meter, "Level meter" } };

    for (const auto& [kind, unnamed] : kinds)
    {
        // The range starts below zero and runs on to 2000 to cover numbers outside the reference
        // as well as those in it.
        for (int binding = -2; binding <= 2000; ++binding)
        {
            const auto* entry = findBinding (kind, binding);
            const auto said = bindings.describe (kind, binding, {}, 60, {});
            SCOPED_TRACE (std::string (unnamed) + " binding " + std::to_string (binding) + ": " + said.toStdString());

            // Group bindings add the group's name.
            if (entry != nullptr)
            {
                EXPECT_EQ (said.upToFirstOccurrenceOf (", group ", false, false), bindingName (*entry, binding));
            }
            else if (kind != Kind::keyboard) // any keyboard binding names a channel, held to 1..16
            {
                EXPECT_EQ (said, unnamed) << "the player names a binding the reference leaves out";
            }

            if (kind == Kind::comboBox)
            {
                // Has to hold both ways: a choice in the reference must have items in the player,
                // and one with items must be in the reference.
                EXPECT_EQ (entry != nullptr, ! CPlayerBindings::comboItems (binding).isEmpty());
            }
        }
    }

    EXPECT_EQ (colourNames().size(), CPlayerGUI::colourIds().size());
}
} // namespace
