/*
 * Turns the text of a Scala scale and keyboard mapping into one pitch per MIDI key, then carries
 * the result to the audio thread. LineReader feeds parseScale and parseMapping, which check every
 * value and stop at the first fault with an error text. fromScala runs the scale first, as the
 * mapping's degrees are checked against its note count. It then takes each key through degreeOfKey
 * and centsOfDegree and shifts the result so that the reference note sounds at its frequency.
 * MKeyTable keeps just the numbers of a finished tuning, and MKeyTableMailbox swaps three such
 * tables between the writing and the reading thread.
 */
#include "MTuning.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvel
{

namespace
{
// 100000 cents is 1000 semitones either way. The error texts in parsePitch spell this limit out,
// so they have to change with it.
constexpr double maxCents = 100000.0;
// The lower limit also keeps the logarithm in fromScala finite. The error text in parseMapping
// repeats both limits as numbers.
constexpr double lowestReferenceHz = 1.0;
constexpr double highestReferenceHz = 20000.0;

// Above any count, note or ratio term a file needs; larger is refused
// before it can overflow anything.
constexpr uint64_t largestInteger = uint64_t (1) << 62;

// Splits a text into lines and counts them for error messages. It holds a view, not a copy, so the
// source text must outlive the reader and the lines it hands out.
class LineReader
{
public:
    explicit LineReader (std::string_view source)
        : text (source)
    {
        // A UTF-8 byte order mark would otherwise stick to the first line, where it would hide the
        // '!' of a comment or end up in the scale's description.
        if (text.substr (0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix (3);
    }

    /** The next line without its ending (LF, CRLF or CR); false at the end. */
    bool next (std::string_view& line) noexcept
    {
        if (position >= text.size())
            return false;

        // Either character ends a line. A last line without an ending is still delivered, while an
        // ending at the very end of the text adds no empty line after it.
        auto end = text.find_first_of ("\r\n", position);

        if (end == std::string_view::npos)
            end = text.size();

        line = text.substr (position, end - position);
        position = end + 1;

        // CRLF is one ending. Counting it as two would insert an empty line, which parseScale
        // could take for the description, and would put the line numbers in errors out of step.
        if (end < text.size() && text[end] == '\r' && position < text.size() && text[position] == '\n')
            ++position;

        ++number;
        return true;
    }

    int lineNumber() const noexcept { return number; }

private:
    std::string_view text;
    size_t position = 0;
    int number = 0;
};

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Returns a part of the same text, so nothing is copied; a line of blanks alone gives an empty
// view.
std::string_view trimmed (std::string_view s) noexcept
{
    while (! s.empty() && isSpace (s.front()))
        s.remove_prefix (1);

    while (! s.empty() && isSpace (s.back()))
        s.remove_suffix (1);

    return s;
}

// Blanks may stand before the '!'. A '!' later in the line does not make it a comment.
bool isComment (std::string_view line) noexcept
{
    const auto t = trimmed (line);
    return ! t.empty() && t.front() == '!';
}

/** The value of a line: its first word; what follows it is a remark. */
std::string_view firstWord (std::string_view line) noexcept
{
    // "3/2 perfect fifth" gives "3/2"; an empty or blank line gives an empty word, which both
    // parsers skip.
    const auto t = trimmed (line);
    size_t end = 0;

    while (end < t.size() && ! isSpace (t[end]))
        ++end;

    return t.substr (0, end);
}

/** A word as an error quotes it: short, and printable whatever the file held. */
std::string quoted (std::string_view word)
{
    constexpr size_t longest = 24;
    std::string out = "\"";

    for (size_t i = 0; i < word.size() && i < longest; ++i)
        out += (word[i] >= 0x20 && word[i] < 0x7f) ? word[i] : '?';

    if (word.size() > longest)
        out += "...";

    return out + "\"";
}

// notANumber and tooLarge are kept apart so that callers can word the two errors differently.
enum class Parsed
{
    ok,
    notANumber,
    tooLarge
};

/** Decimal digits only, at most largestInteger. */
Parsed parseUnsigned (std::string_view word, uint64_t& value) noexcept
{
    if (word.empty())
        return Parsed::notANumber;

    value = 0;

    for (char c : word)
    {
        if (c < '0' || c > '9')
            return Parsed::notANumber;

        value = value * 10 + (uint64_t) (c - '0');

        if (value > largestInteger)
            return Parsed::tooLarge;
    }

    return Parsed::ok;
}

/** An optionally signed integer. */
Parsed parseInteger (std::string_view word, int64_t& value) noexcept
{
    // The sign is taken off here because parseUnsigned accepts digits alone; a second sign is
    // therefore refused. The value is written just when the result is ok.
    const bool negative = ! word.empty() && word.front() == '-';

    if (! word.empty() && (word.front() == '-' || word.front() == '+'))
        word.remove_prefix (1);

    uint64_t magnitude = 0;
    const auto result = parseUnsigned (word, magnitude);

    if (result == Parsed::ok)
        value = negative ? -(int64_t) magnitude : (int64_t) magnitude;

    return result;
}

/** A decimal number: sign, digits, at most one point, digits; no exponent,
    no "inf" or "nan", whatever the locale. */
Parsed parseDecimal (std::string_view word, double& value) noexcept
{
    // std::from_chars takes a leading minus but no plus, so the plus has to go first.
    if (! word.empty() && word.front() == '+')
        word.remove_prefix (1);

    const std::string_view unsignedPart = ! word.empty() && word.front() == '-' ? word.substr (1) : word;
    int digits = 0, points = 0;

    // This scan comes before std::from_chars because that would accept "inf" and "nan". Counting
    // digits refuses "." and "-", while "5." and ".5" pass.
    for (char c : unsignedPart)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return Parsed::notANumber;
    }

    if (digits == 0 || points > 1)
        return Parsed::notANumber;

    const auto [end, failed]
        = std::from_chars (word.data(), word.data() + word.size(), value, std::chars_format::fixed);

    if (failed == std::errc::result_out_of_range || (failed == std::errc() && ! std::isfinite (value)))
        return Parsed::tooLarge;

    if (failed != std::errc() || end != word.data() + word.size())
        return Parsed::notANumber;

    return Parsed::ok;
}

// Division rounding down, where C++ rounds toward zero; b must not be 0. Keys below the middle
// note need it: -1 / 12 is 0 in C++, but here -1, which leaves the remainder 11 instead of -1, a
// valid index into the pattern.
int64_t floorDivide (int64_t a, int64_t b) noexcept
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Degree 0 is always 0 cents and is not stored, so degree d sits at cents[d - 1]. Pitches stay in
// file order and need not rise. After a successful parseScale there is at least one entry, which
// cents.back() relies on.
struct Scale
{
    std::string description;
    std::vector<double> cents; // degrees 1..n; the last is the period
};

// The defaults are the mapping used when no keyboard mapping text is given: key 60 plays degree 0
// and each key moves one degree.
struct Mapping
{
    int size = 0; // 0: one key per degree
    int firstNote = 0, lastNote = 127;
    int middleNote = 60;
    int referenceNote = 69;
    double referenceHz = 440.0;
    int octaveDegree = 0;     // 0: the scale's period
    std::vector<int> degrees; // -1: unmapped
};

/** Parses the pitch of one scale line into cents; an error text otherwise. */
bool parsePitch (std::string_view word, double& cents, std::string& why)
{
    const auto notAPitch = [&]
    {
        why = quoted (word) + " is not a ratio or a cents value";
        return false;
    };

    // A point anywhere makes the word a cents value, so "702.0" is cents while "2" is the ratio
    // 2/1, 1200 cents. "3.0/2" is therefore read as cents and refused for its slash.
    if (word.find ('.') != std::string_view::npos)
    {
        const auto parsed = parseDecimal (word, cents);

        if (parsed == Parsed::notANumber)
            return notAPitch();

        if (parsed == Parsed::tooLarge || std::abs (cents) > maxCents)
        {
            why = quoted (word) + " cents is outside -100000 to 100000";
            return false;
        }

        return true;
    }

    const auto slash = word.find ('/');
    const auto numeratorWord = word.substr (0, slash);
    const auto denominatorWord = slash == std::string_view::npos ? std::string_view ("1") : word.substr (slash + 1);

    int64_t numerator = 0;
    uint64_t denominator = 0;
    const auto top = parseInteger (numeratorWord, numerator);
    const auto bottom = parseUnsigned (denominatorWord, denominator);

    // Tested before the size, so a word with a stray character is reported as no pitch at all even
    // if its other half is too large. An empty half, as in "3/", lands here too.
    if (top == Parsed::notANumber || bottom == Parsed::notANumber)
        return notAPitch();

    if (top == Parsed::tooLarge || bottom == Parsed::tooLarge)
    {
        why = "the ratio " + quoted (word) + " has a number too large";
        return false;
    }

    if (numerator <= 0 || denominator == 0)
    {
        why = "the ratio " + quoted (word) + " is not above zero";
        return false;
    }

    // 3/2 gives 1200 * (1.58496 - 1), about 701.955 cents. Both terms are above zero by now, so
    // both logarithms are finite.
    cents = 1200.0 * (std::log2 ((double) numerator) - std::log2 ((double) denominator));

    if (std::abs (cents) > maxCents)
    {
        why = "the ratio " + quoted (word) + " is outside -100000 to 100000 cents";
        return false;
    }

    return true;
}

// Reads the description, then the count, then the pitches. On failure the scale may be partly
// filled; fromScala drops it.
bool parseScale (std::string_view source, Scale& scale, std::string& error)
{
    const auto fail = [&] (int line, const std::string& why)
    {
        error = line > 0 ? "scale, line " + std::to_string (line) + ": " + why : "scale: " + why;
        return false;
    };

    if (source.size() > (size_t) maxTuningTextBytes)
        return fail (0, "the file is larger than 64 KB");

    LineReader lines (source);
    std::string_view line;
    bool described = false;
    int countLine = 0;
    uint64_t count = 0;

    while (lines.next (line))
    {
        if (isComment (line))
            continue;

        if (! described)
        {
            // The first line that is not a comment, even an empty one.
            scale.description = std::string (trimmed (line));
            described = true;
            continue;
        }

        const auto word = firstWord (line);

        if (word.empty())
            continue;

        // Line numbers start at 1, so countLine 0 also means that the count has not been read yet.
        if (countLine == 0)
        {
            countLine = lines.lineNumber();
            const auto parsed = parseUnsigned (word, count);

            if (parsed == Parsed::notANumber)
                return fail (countLine, quoted (word) + " is not a number of notes");

            if (count == 0)
                return fail (countLine, "a scale needs at least one note");

            // Checked before the reserve below, so the file cannot ask for an arbitrary amount of
            // memory.
            if (parsed == Parsed::tooLarge || count > (uint64_t) maxScaleNotes)
                return fail (countLine, quoted (word) + " notes is more than the 1024 a scale may have");

            scale.cents.reserve ((size_t) count);
            continue;
        }

        // Blank and comment lines never get here, so they may follow the last pitch; any other
        // line there is an error.
        if (scale.cents.size() == count)
            return fail (lines.lineNumber(),
                "more pitch lines than the " + std::to_string (count) + " announced on line "
                    + std::to_string (countLine));

        double cents = 0.0;
        std::string why;

        if (! parsePitch (word, cents, why))
            return fail (lines.lineNumber(), why);

        scale.cents.push_back (cents);
    }

    if (! described)
        return fail (0, "the file has no description and no notes");

    if (countLine == 0)
        return fail (0, "the number of notes is missing");

    if (scale.cents.size() < count)
        return fail (0,
            std::to_string (count) + " notes announced on line " + std::to_string (countLine) + ", only "
                + std::to_string (scale.cents.size()) + " found");

    return true;
}

// Reads seven header fields in fixed order, one per line that is neither blank nor a comment, then
// the pattern entries. scaleNotes is the size of the scale already parsed and bounds every degree.
bool parseMapping (std::string_view source, int scaleNotes, Mapping& mapping, std::string& error)
{
    const auto fail = [&] (int line, const std::string& why)
    {
        error = line > 0 ? "keyboard mapping, line " + std::to_string (line) + ": " + why : "keyboard mapping: " + why;
        return false;
    };

    if (source.size() > (size_t) maxTuningTextBytes)
        return fail (0, "the file is larger than 64 KB");

    const char* const fieldNames[] = { "map size", "first note", "last note", "middle note", "reference note",
        "reference frequency", "formal octave degree" };
    constexpr int fieldCount = 7;

    LineReader lines (source);
    std::string_view line;
    int field = 0;
    int lastNoteLine = 0, referenceLine = 0;

    // Takes the field's name and the line number by reference, so both are those of the line being
    // read. The range is checked in 64 bits before the cast to int can lose anything.
    const auto integerField = [&] (std::string_view word, int64_t low, int64_t high, int& value)
    {
        int64_t parsed = 0;
        const auto result = parseInteger (word, parsed);
        const std::string name = fieldNames[field];

        if (result == Parsed::notANumber)
            return fail (lines.lineNumber(), quoted (word) + " is not a whole number (" + name + ")");

        if (result == Parsed::tooLarge || parsed < low || parsed > high)
            return fail (lines.lineNumber(),
                name + " " + quoted (word) + " is outside " + std::to_string (low) + " to " + std::to_string (high));

        value = (int) parsed;
        return true;
    };

    while (lines.next (line))
    {
        if (isComment (line))
            continue;

        const auto word = firstWord (line);

        if (word.empty())
            continue;

        switch (field)
        {
            case 0:
                if (! integerField (word, 0, maxKeyboardMapSize, mapping.size))
                    return false;
                break;
            case 1:
                if (! integerField (word, 0, midiValueCount - 1, mapping.firstNote))
                    return false;
                break;
            case 2:
                if (! integerField (word, 0, midiValueCount - 1, mapping.lastNote))
                    return false;
                lastNoteLine = lines.lineNumber();
                break;
            case 3:
                if (! integerField (word, 0, midiValueCount - 1, mapping.middleNote))
                    return false;
                break;
            case 4:
                if (! integerField (word, 0, midiValueCount - 1, mapping.referenceNote))
                    return false;
                referenceLine = lines.lineNumber();
                break;
            case 5:
            {
                const auto parsed = parseDecimal (word, mapping.referenceHz);

                if (parsed == Parsed::notANumber)
                    return fail (lines.lineNumber(), quoted (word) + " is not a frequency in Hz");

                // The negated comparisons would refuse a NaN as well, since any comparison with
                // one is false.
                if (parsed == Parsed::tooLarge || ! (mapping.referenceHz >= lowestReferenceHz)
                    || ! (mapping.referenceHz <= highestReferenceHz))
                    return fail (lines.lineNumber(),
                        "the reference frequency " + quoted (word) + " Hz is outside 1 to 20000 Hz");
                break;
            }
            case 6:
                if (! integerField (word, 0, scaleNotes, mapping.octaveDegree))
                    return false;
                break;
            default:
            {
                // With map size 0 the pattern has no entries, so even the first one is refused.
                if ((int) mapping.degrees.size() == mapping.size)
                    return fail (lines.lineNumber(), "more entries than the map size " + std::to_string (mapping.size));

                if (word == "x" || word == "X")
                {
                    mapping.degrees.push_back (-1);
                    break;
                }

                int64_t degree = 0;
                const auto parsed = parseInteger (word, degree);

                if (parsed == Parsed::notANumber)
                    return fail (lines.lineNumber(), quoted (word) + " is not a scale degree or x");

                // scaleNotes itself is allowed: it is the degree of the period, the last line of
                // the scale.
                if (parsed == Parsed::tooLarge || degree < 0 || degree > scaleNotes)
                    return fail (lines.lineNumber(),
                        "degree " + quoted (word) + " is outside the scale's 0 to " + std::to_string (scaleNotes));

                mapping.degrees.push_back ((int) degree);
                break;
            }
        }

        // Stops at 7, which keeps all further lines in the default case as pattern entries.
        field = std::min (field + 1, fieldCount);
    }

    if (field < fieldCount)
        return fail (0, std::string ("the ") + fieldNames[field] + " is missing");

    if (mapping.lastNote < mapping.firstNote)
        return fail (lastNoteLine, "the last note is below the first note");

    // Keys left out at the end of the pattern are unmapped.
    mapping.degrees.resize ((size_t) mapping.size, -1);

    if (mapping.size > 0)
    {
        // Finds the reference note's place in the repeating pattern. With middle note 60,
        // reference 57 and size 7 the offset is -3, the floor -1 and the index 4. Refusing an
        // unmapped entry here guarantees fromScala a degree to anchor the pitches on.
        const int64_t offset = mapping.referenceNote - mapping.middleNote;
        const int64_t index = offset - floorDivide (offset, mapping.size) * mapping.size;

        if (mapping.degrees[(size_t) index] < 0)
            return fail (referenceLine, "the reference note falls on an unmapped key");
    }

    return true;
}

/** The scale degree a key plays (any number of periods up or down); false
    for a key the pattern leaves unmapped. */
bool degreeOfKey (const Mapping& mapping, int octaveDegree, int key, int64_t& degree) noexcept
{
    const int64_t offset = key - mapping.middleNote;

    if (mapping.size == 0)
    {
        degree = offset;
        return true;
    }

    // With a 12-key pattern, middle note 60 and octave degree 7, key 74 has offset 14: repeat 1,
    // entry number 2. If that entry is degree 1, the key plays degree 1 * 7 + 1 = 8.
    const int64_t repeat = floorDivide (offset, mapping.size);
    const int entry = mapping.degrees[(size_t) (offset - repeat * mapping.size)];

    if (entry < 0)
        return false;

    degree = repeat * octaveDegree + entry;
    return true;
}

// Folds a degree into whole periods plus a step inside the scale. In a 7-note scale degree 8 is
// one period plus cents[0]; degree -1 is one period down plus cents[5]. The scale must not be
// empty, as its size is the divisor.
double centsOfDegree (const Scale& scale, int64_t degree) noexcept
{
    const auto size = (int64_t) scale.cents.size();
    const int64_t periods = floorDivide (degree, size);
    const int64_t step = degree - periods * size;
    return (double) periods * scale.cents.back() + (step == 0 ? 0.0 : scale.cents[(size_t) (step - 1)]);
}
} // namespace

MTuning::MTuning()
    : text ("12-tone equal temperament")
{
    for (int key = 0; key < midiValueCount; ++key)
    {
        pitches[(size_t) key] = (double) key;
        mapped[(size_t) key] = true;
    }
}

std::optional<MTuning> MTuning::fromScala (std::string_view scl, std::string_view kbm, std::string& error)
{
    error.clear();
    Scale scale;
    Mapping mapping;

    if (! parseScale (scl, scale, error))
        return std::nullopt;

    const int size = (int) scale.cents.size();

    if (! trimmed (kbm).empty() && ! parseMapping (kbm, size, mapping, error))
        return std::nullopt;

    // The period is the scale's last degree, so its number equals the scale's size.
    const int octaveDegree = mapping.octaveDegree == 0 ? size : mapping.octaveDegree;
    int64_t referenceDegree = 0;
    // The result can be ignored: parseMapping has refused an unmapped reference note, and without
    // a pattern every key has a degree.
    degreeOfKey (mapping, octaveDegree, mapping.referenceNote, referenceDegree);

    // 440 Hz gives 69 and 220 Hz gives 57; 432 Hz gives about 68.682.
    const double referencePitch = 69.0 + 12.0 * std::log2 (mapping.referenceHz / 440.0);
    const double referenceCents = centsOfDegree (scale, referenceDegree);

    MTuning tuning;
    tuning.text = std::move (scale.description);
    tuning.notes = size;
    tuning.equal = true;

    for (int key = 0; key < midiValueCount; ++key)
    {
        int64_t degree = 0;
        bool playable
            = key >= mapping.firstNote && key <= mapping.lastNote && degreeOfKey (mapping, octaveDegree, key, degree);
        double pitch = (double) key;

        if (playable)
        {
            // Only the distance from the reference degree counts. In a 12-tone equal scale with
            // the default mapping, key 60 is degree 0 and key 69 degree 9, so key 60 gets 69 + (0
            // - 900) / 100 = 60.
            pitch = referencePitch + (centsOfDegree (scale, degree) - referenceCents) / 100.0;

            // Tested before the clamp, which would let a NaN through. A key that cannot be played
            // keeps its own number as pitch.
            if (! std::isfinite (pitch))
                playable = false, pitch = (double) key;
            else
                pitch = std::clamp (pitch, lowestKeyPitch, highestKeyPitch);
        }

        tuning.pitches[(size_t) key] = pitch;
        tuning.mapped[(size_t) key] = playable;
        // One unmapped key is enough to make the tuning unequal, even if all the others are in
        // place. The tolerance absorbs rounding in the logarithms and sums.
        tuning.equal = tuning.equal && playable && std::abs (pitch - (double) key) < 1e-9;
    }

    // An equal-tempered file plays exactly what no tuning plays.
    if (tuning.equal)
        for (int key = 0; key < midiValueCount; ++key)
            tuning.pitches[(size_t) key] = (double) key;

    return tuning;
}

double MTuning::pitchOf (int note) const noexcept
{
    return note >= 0 && note < midiValueCount ? pitches[(size_t) note] : (double) note;
}

bool MTuning::isMapped (int note) const noexcept
{
    return note >= 0 && note < midiValueCount && mapped[(size_t) note];
}

MKeyTable::MKeyTable() noexcept
{
    for (int key = 0; key < midiValueCount; ++key)
    {
        pitch[(size_t) key] = (double) key;
        mapped[(size_t) key] = 1;
    }
}

// Takes over just the numbers, not the description string, so nothing is allocated.
void MKeyTable::copyFrom (const MTuning& tuning) noexcept
{
    for (int key = 0; key < midiValueCount; ++key)
    {
        pitch[(size_t) key] = tuning.pitchOf (key);
        mapped[(size_t) key] = tuning.isMapped (key) ? 1 : 0;
    }
}

// Fills the table that belongs to the writer, then trades it for the one in the middle. The first
// post fills table 2, sets middle to 2 | 4 = 6 and gets table 1 back. A second post before any
// take replaces the first. back, middle and front always name three different tables, and the
// release half of the exchange makes the filled table visible to the reader.
void MKeyTableMailbox::post (const MTuning& tuning) noexcept
{
    tables[back].copyFrom (tuning);
    back = (uint8_t) (middle.exchange ((uint8_t) (back | fresh), std::memory_order_acq_rel) & 3);
}

bool MKeyTableMailbox::take() noexcept
{
    // Without this test a second take would swap the previous table back in. The flag cannot
    // vanish before the exchange below, as this thread alone clears it.
    if ((middle.load (std::memory_order_acquire) & fresh) == 0)
        return false;

    // Hands the old table over without the flag and keeps the index of the new one. The writer may
    // fill the old table at its next posts, so a reference from current() must not be used across
    // a take.
    front = (uint8_t) (middle.exchange (front, std::memory_order_acq_rel) & 3);
    return true;
}

} // namespace orvel
