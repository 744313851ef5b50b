/*
 * Turns a JSON manifest into an instrument file. runBuild sorts the command line, then has a
 * ManifestReader parse the manifest and fill one document with its texts, settings, groups and
 * zones. While reading, the reader also gathers warnings and the list of files it opened, so
 * read() has to finish before those are asked for. A problem that stops the build travels as a
 * ManifestError from wherever it is found up to runBuild, which prints it and returns 1. The
 * document is written only after the warnings have been judged and the output paths checked
 * against the files read.
 */
#include "QrxCommands.h"
#include "QrxFields.h"
#include "QrxStrictJson.h"

#include <ToolFiles.h>

#include <CImageDecoder.h>
#include <MDefaultLayout.h>
#include <MInstrumentFile.h>
#include <MInstrumentWriter.h>
#include <MLimits.h>
#include <MSoundFile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include <unistd.h>

namespace orvel::qrx
{

namespace
{
namespace fs = std::filesystem;

// A manifest lists texts, fields and file names: even thousands of zones
// take a few MB.
constexpr int64_t maxManifestBytes = 16 * 1024 * 1024;

// JUCE's parser recurses once per level; a real manifest nests 5 deep.
constexpr int maxManifestDepth = 64;

/** A manifest that cannot be built; what() is the one line to show. */
struct ManifestError
{
    juce::String message;
};

// Being noreturn lets a function such as keyValue() end in a call to this without returning a
// value.
[[noreturn]] void fail (const juce::String& message)
{
    throw ManifestError { message };
}

// Works on the text of the path and the current folder; links are not followed. In /work,
// "out/../kit.qrx" becomes /work/kit.qrx. Sample paths and the output path get the same normal
// form, so they can be compared as they are.
fs::path absolutePath (const fs::path& path)
{
    return fs::absolute (path).lexically_normal();
}

// Builds one document from one manifest. read() appends to the members below, so a reader serves a
// single read; a second one would add every group again.
class ManifestReader
{
public:
    // Members are initialised in the order they are declared. manifestFolder has to use the member
    // manifestPath, because the parameter has been moved from by then.
    ManifestReader (fs::path manifestFile, fs::path outputFile, bool forceEmbed, int middleC)
        : manifestPath (std::move (manifestFile))
        , manifestFolder (absolutePath (manifestPath).parent_path())
        , outputPath (absolutePath (outputFile))
        , embedSwitch (forceEmbed)
        , middleCOctave (middleC)
    {
    }

    MInstrumentDocument read();

    /** Every file the manifest made us read, with what it is. */
    const std::vector<std::pair<std::string, std::string>>& inputs() const { return readFiles; }

    /** What builds but will not play as meant, one line each. */
    const std::vector<juce::String>& warnings() const { return cautions; }

    // Counts resolved paths, so a file shared by ten zones counts once.
    size_t distinctSamples() const { return sampleFiles.size(); }

private:
    juce::var parseManifest();
    void readTexts (juce::DynamicObject& manifest);
    void readSettings (const juce::var& settings);
    void readGroup (const juce::var& group, int index);
    void readZone (MInstrumentDocument::Group& group, const juce::var& zone, const juce::String& where);
    std::string sampleNameFor (const fs::path& wav);

    fs::path resolve (const juce::var& value, const juce::String& where) const;
    static juce::String text (const juce::var& value, const juce::String& where);
    static juce::DynamicObject& object (const juce::var& value, const juce::String& where);
    static const juce::Array<juce::var>& array (const juce::var& value, const juce::String& where);
    void applyFields (void* record, const FieldTable& table, const juce::NamedValueSet& properties,
        const std::set<juce::String>& otherKeys, const juce::String& where) const;
    juce::var keyValue (const Field& field, const juce::var& value, const juce::String& where) const;
    void checkGroup (const MInstrumentDocument::Group& group, const juce::String& where);
    void checkZone (const MInstrumentDocument::Group& group, const MInstrumentDocument::Zone& zone,
        const juce::DynamicObject& given, const MSoundFile& sample, const juce::String& where);
    void warn (const juce::String& text) { cautions.push_back (text); }
    std::string readFileBytes (const fs::path& path, const juce::String& where, int64_t limit);

    const fs::path manifestPath;
    const fs::path manifestFolder;
    // Needed while reading, well before anything is written: samples that are not embedded are
    // named relative to its folder.
    const fs::path outputPath;
    // Can only turn embedding on; false leaves the choice to the manifest.
    const bool embedSwitch;
    const int middleCOctave;

    // Filled step by step. Its samplesEmbedded must be settled before the first zone is read,
    // because sampleNameFor() chooses the form of the name by it.
    MInstrumentDocument doc;
    std::vector<juce::String> cautions;
    std::set<fs::path> sampleFiles;
    // File name to the path that first claimed it; used only when samples are embedded.
    std::map<std::string, fs::path> embeddedKeys;
    // Path and description in the order of reading, with a sample listed again for each zone that
    // uses it. runBuild hands the list to the output guard, so a file read here but not added
    // could be overwritten by the instrument.
    std::vector<std::pair<std::string, std::string>> readFiles;
};

/** What would make JUCE's parser overflow the stack or quietly ignore some
    of the text: nesting deeper than maxManifestDepth, and anything but
    blanks after the top-level value. Brackets inside strings (either quote,
    as the parser takes them) do not count. Empty when neither is found;
    other syntax errors are the parser's to report. */
juce::String structureProblem (const juce::String& text)
{
    // For {"a":[1]} the depth goes 1, 2, 1, 0; the last step sets ended, and from there on only
    // blanks may follow.
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool ended = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            // The character after a backslash is skipped, so the escaped quote in "a\"}" does not
            // end the string and the bracket behind it is not counted.
            if (c == '\\' && ! p.isEmpty())
                p.getAndAdvance();
            else if (c == quote)
                quote = 0;
        }
        else if (ended)
        {
            if (! juce::CharacterFunctions::isWhitespace (c))
                return "has more text after its closing bracket";
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if ((c == '{' || c == '[') && ++depth > maxManifestDepth)
            return "nests deeper than " + juce::String (maxManifestDepth) + " levels";
        else if ((c == '}' || c == ']') && --depth == 0)
            ended = true;
    }

    return {};
}

// The order of the checks matters: the size limit comes before the text is held in memory, and the
// depth check before the recursive parser sees it. Each failure names the manifest as the user
// typed it, while the file is opened by its absolute path.
juce::var ManifestReader::parseManifest()
{
    const auto path = absolutePath (manifestPath).string();
    const auto shown = "manifest \"" + juce::String (manifestPath.string()) + "\"";
    std::string bytes, why;

    if (! tools::readRegularFile (path, maxManifestBytes, bytes, why))
        fail ("cannot read " + shown + ": " + juce::String (why));

    // Recorded so that an output path naming the manifest itself is refused.
    readFiles.emplace_back (path, "the manifest");

    // Decoded as a file is: a byte order mark says UTF-16.
    const auto text = juce::MemoryInputStream (bytes.data(), bytes.size(), false).readEntireStreamAsString();

    if (const auto problem = structureProblem (text); problem.isNotEmpty())
        fail (shown + " " + problem);

    // The parser below forgives what other JSON readers refuse.
    if (const auto problem = strictJsonProblem (text); problem.isNotEmpty())
        fail (shown + " is not valid JSON: " + problem);

    juce::var parsed;
    const auto result = juce::JSON::parse (text, parsed);

    if (result.failed())
        fail (shown + " is not valid JSON: " + result.getErrorMessage());

    return parsed;
}

// Unknown names are refused first, then embed is settled, and only then are the groups read, since
// naming a sample depends on it. Everything except the name check is optional: an entry that is
// left out keeps the document's default or the one chosen by the step that reads it.
MInstrumentDocument ManifestReader::read()
{
    const auto parsed = parseManifest();
    auto& manifest = object (parsed, "the manifest");

    for (const auto& property : manifest.getProperties())
    {
        const auto& entries = manifestEntries();

        // A misspelt entry such as "group" stops the build; otherwise it would be dropped and the
        // instrument would come out without it.
        if (std::none_of (entries.begin(), entries.end(),
                [&property] (const ManifestEntry& e) { return property.name.toString() == e.name; }))
            fail ("unknown manifest field \"" + property.name.toString() + "\"");
    }

    doc.samplesEmbedded = embedSwitch;

    if (manifest.hasProperty ("embed"))
    {
        const auto& embed = manifest.getProperty ("embed");

        // Only a JSON true or false is taken; 1 and "true" are refused.
        if (! embed.isBool())
            fail ("embed must be true or false");

        // The switch wins: --embed together with "embed": false still embeds.
        doc.samplesEmbedded = embedSwitch || (bool) embed;
    }

    readTexts (manifest);

    if (manifest.hasProperty ("settings"))
        readSettings (manifest.getProperty ("settings"));

    if (manifest.hasProperty ("groups"))
    {
        const auto& groups = array (manifest.getProperty ("groups"), "groups");

        for (int i = 0; i < groups.size(); ++i)
            readGroup (groups.getReference (i), i);
    }

    // Reached both when "groups" is left out and when it is an empty array. It is only a warning,
    // so the file is still written unless --strict is given.
    if (doc.groups.empty())
        warn ("the instrument has no groups: it plays nothing");

    return doc;
}

// A text that is not given leaves the document's own default in place. The layout is the
// exception, as it is set in every case: from the manifest, from a file or from the default
// layout.
void ManifestReader::readTexts (juce::DynamicObject& manifest)
{
    if (manifest.hasProperty ("name"))
        doc.name = text (manifest.getProperty ("name"), "name").toStdString();

    if (manifest.hasProperty ("vendor"))
        doc.vendor = text (manifest.getProperty ("vendor"), "vendor").toStdString();

    if (manifest.hasProperty ("extraText"))
        doc.extraText = text (manifest.getProperty ("extraText"), "extraText").toStdString();

    const bool inlineLayout = manifest.hasProperty ("layoutXml");
    const bool layoutFromFile = manifest.hasProperty ("layoutFile");

    if (inlineLayout && layoutFromFile)
        fail ("give layoutXml or layoutFile, not both");

    // Without one the instrument gets the layout a new instrument has.
    if (inlineLayout)
        doc.layoutXml = text (manifest.getProperty ("layoutXml"), "layoutXml").toStdString();
    else if (layoutFromFile)
        doc.layoutXml = readFileBytes (resolve (manifest.getProperty ("layoutFile"), "layoutFile"), "layoutFile",
            maxLayoutBytes - 1); // the format counts its terminator
    else
        doc.layoutXml = MDefaultLayout::document();

    if (manifest.hasProperty ("image"))
    {
        // The file's bytes go into the document as they are, without being decoded here. The limit
        // is the decoder's own, so an image too large for it already fails at build time.
        const auto bytes = readFileBytes (
            resolve (manifest.getProperty ("image"), "image"), "image", CImageDecoder::maxEncodedBytes);
        doc.image.assign (bytes.begin(), bytes.end());
    }
}

// Applies the given settings first, which checks them, then fills in the stored copies the
// manifest did not give itself.
void ManifestReader::readSettings (const juce::var& value)
{
    auto& settings = object (value, "settings");
    applyFields (&doc.settings, settingsFields(), settings.getProperties(), {}, "settings");

    // A writer stores the same value twice; the stored copy is what a load
    // runs on.
    for (const auto& field : settingsFields())
    {
        const juce::String name (field.name);

        // Only values present in the manifest are copied, and a stored field is never the source
        // of another copy.
        if (! settings.hasProperty (name) || name.startsWith ("stored"))
            continue;

        // A field called "abc" has its copy looked up as "storedAbc".
        const auto stored = "stored" + name.substring (0, 1).toUpperCase() + name.substring (1);

        juce::String unused; // the value passed the same check above

        // A stored value the manifest gives explicitly is kept, and a field without a stored twin
        // is passed over.
        if (const auto* copy = findField (settingsFields(), stored); copy != nullptr && ! settings.hasProperty (stored))
            writeField (&doc.settings, *copy, settings.getProperty (name), "settings." + stored, unused);
    }
}

// The group's own fields are applied before its zones are read, because checkZone() compares each
// zone's keys with the group's range. checkGroup() comes last, as it needs to know whether there
// are zones.
void ManifestReader::readGroup (const juce::var& value, int index)
{
    // Grows into the place shown in messages, e.g. groups[2].zones[0].keyLow, counted from 0.
    const auto where = "groups[" + juce::String (index) + "]";
    auto& group = object (value, where);

    MInstrumentDocument::Group result;

    if (! group.hasProperty ("name"))
        fail (where + ".name is missing");

    result.name = text (group.getProperty ("name"), where + ".name").toStdString();
    // "name" and "zones" are handled by this method; listing them keeps applyFields() from
    // refusing them as unknown.
    applyFields (&result.record, groupFields(), group.getProperties(), { "name", "zones" }, where);

    if (group.hasProperty ("zones"))
    {
        const auto& zones = array (group.getProperty ("zones"), where + ".zones");

        for (int i = 0; i < zones.size(); ++i)
            readZone (result, zones.getReference (i), where + ".zones[" + juce::String (i) + "]");
    }

    checkGroup (result, where);
    doc.groups.push_back (std::move (result));
}

// The steps build on each other: check that the sample is a regular file, take defaults from it,
// lay the manifest's fields over them, check the result, then name the sample. The zone joins the
// group only when all of them succeed.
void ManifestReader::readZone (MInstrumentDocument::Group& group, const juce::var& value, const juce::String& where)
{
    auto& zone = object (value, where);

    if (! zone.hasProperty ("sample"))
        fail (where + ".sample is missing");

    const auto wav = resolve (zone.getProperty ("sample"), where + ".sample");
    const auto shown = text (zone.getProperty ("sample"), where + ".sample");
    MInstrumentDocument::Zone result;

    // The WAV reader refuses a FIFO or device too, but only as unreadable.
    int64_t size = 0;
    std::string why;
    // Opened only to learn whether it is a regular file and, if not, why. The descriptor is ours
    // to close; the readers below open the file again by its path.
    const int descriptor = tools::openRegularFile (wav.string(), size, why);

    if (descriptor < 0)
        fail ("sample \"" + shown + "\" (" + where + ") cannot be read: " + juce::String (why) + " ("
            + juce::String (wav.string()) + ")");

    ::close (descriptor);
    readFiles.emplace_back (wav.string(), "a sample");

    // Fields the manifest leaves out take what a newly opened source sets.
    if (std::string problem; ! MInstrumentWriter::recordFromWave (wav.string(), result.record, &problem))
        fail ("sample \"" + shown + "\" (" + where + ") cannot be played: "
            + juce::String (problem.empty() ? std::string ("it is not a readable sample file") : problem)
            + " (WAV files of integer PCM or 32-bit float samples, and FLAC, Ogg Vorbis and AIFF files, one or two "
              "channels, are read)");

    // Has to follow recordFromWave(), which would otherwise overwrite what the manifest says.
    applyFields (&result.record, zoneFields(), zone.getProperties(), { "sample" }, where);

    // Opened again for what the record does not hold: rate and length.
    if (const auto sample = openSampleFile (wav.string()); sample != nullptr)
        checkZone (group, result, zone, *sample, where);

    sampleFiles.insert (wav);
    // sourcePath is where the sample lies on this machine; sampleName is the name the instrument
    // knows it by.
    result.sourcePath = wav.string();
    result.sampleName = sampleNameFor (wav);
    group.zones.push_back (std::move (result));
}

// Embedded samples go by their bare file name, others by a path relative to the instrument's
// folder. For /work/out/kit.qrx the sample /work/wavs/kick.wav is named ..\wavs\kick.wav.
std::string ManifestReader::sampleNameFor (const fs::path& wav)
{
    if (doc.samplesEmbedded)
    {
        // The key is the file name; one name must mean one sample.
        const auto key = wav.filename().string();
        // emplace() leaves an existing entry alone, so known is the first path that took the name.
        // Two zones sharing a/kick.wav pass; a/kick.wav and b/kick.wav clash.
        const auto [known, added] = embeddedKeys.emplace (key, wav);

        if (! added && known->second != wav)
            fail ("two different samples are named \"" + juce::String (key)
                + "\": " + juce::String (known->second.string()) + " and " + juce::String (wav.string()));

        return key;
    }

    // Instrument files name samples relative to the instrument, Windows-style.
    auto relative = wav.lexically_relative (outputPath.parent_path()).generic_string();

    // A backslash is an ordinary character in a POSIX file name. After the replacement below it
    // could not be told from a separator.
    if (relative.find ('\\') != std::string::npos)
        fail ("sample path \"" + juce::String (wav.string())
            + "\" holds a backslash, which instrument files use as separator");

    std::replace (relative.begin(), relative.end(), '/', '\\');

    // The reader's own rules must lead back to the same file.
    if (MInstrumentFile::resolveSamplePath (relative, outputPath.string()) != wav.string())
        fail ("sample path \"" + juce::String (wav.string()) + "\" cannot be named relative to \""
            + juce::String (outputPath.string()) + "\"; try embedding");

    // One byte is kept for the terminator: a name of exactly maxTextBytes - 1 bytes still fits.
    if ((int64_t) relative.size() + 1 > maxTextBytes)
        fail ("sample path \"" + juce::String (relative) + "\" is longer than " + juce::String (maxTextBytes - 1)
            + " bytes");

    return relative;
}

// File names in a manifest are relative to the manifest's folder, not to the current one. With the
// manifest in /work/kit, "../wavs/a.wav" is /work/wavs/a.wav. An absolute name replaces the folder
// altogether.
fs::path ManifestReader::resolve (const juce::var& value, const juce::String& where) const
{
    const auto name = text (value, where);

    if (name.isEmpty())
        fail (where + " must not be empty");

    return (manifestFolder / fs::path (name.toStdString())).lexically_normal();
}

// Does not convert: a number where a text belongs is refused, not turned into its digits.
juce::String ManifestReader::text (const juce::var& value, const juce::String& where)
{
    if (! value.isString())
        fail (where + " must be a string");

    return value.toString();
}

// The reference points into the parsed tree, so the var it came from must outlive it; read() holds
// the whole tree until it is done.
juce::DynamicObject& ManifestReader::object (const juce::var& value, const juce::String& where)
{
    auto* result = value.getDynamicObject();

    if (result == nullptr)
        fail (where + " must be a JSON object");

    return *result;
}

const juce::Array<juce::var>& ManifestReader::array (const juce::var& value, const juce::String& where)
{
    const auto* result = value.getArray();

    if (result == nullptr)
        fail (where + " must be a JSON array");

    return *result;
}

// Writes each given property into the record through its table entry, and fails on the first one
// that is unknown, has the wrong type or is out of range. Names in otherKeys are skipped because
// the caller deals with them. Fields not given are left untouched, which is how defaults set
// earlier survive.
void ManifestReader::applyFields (void* record, const FieldTable& table, const juce::NamedValueSet& properties,
    const std::set<juce::String>& otherKeys, const juce::String& where) const
{
    for (const auto& property : properties)
    {
        const auto name = property.name.toString();

        if (otherKeys.count (name) != 0)
            continue;

        const auto* field = findField (table, name);

        if (field == nullptr)
            fail ("unknown field \"" + name + "\" in " + where);

        const auto at = where + "." + name;
        // Only key fields accept note names; for the other kinds the value goes to writeField() as
        // it stands.
        const auto value = field->kind == FieldKind::key ? keyValue (*field, property.value, at) : property.value;
        juce::String error;

        if (! writeField (record, *field, value, at, error))
            fail (error);

        // Clamped at load, an out-of-range value would play as something
        // nobody wrote.
        if (field->hasRange() && field->kind != FieldKind::flag)
        {
            // The range is tested on the value read back from the record, so it is the number that
            // would be saved that counts. A note name is shown together with the key it stands
            // for.
            const double stored = readField (record, *field);

            if (stored < field->low || stored > field->high)
                fail (at + ": "
                    + (property.value.isString()
                            ? "\"" + property.value.toString() + "\" (key " + numberText (stored) + ")"
                            : numberText (stored))
                    + " is outside " + rangeText (*field));
        }
        else if (field->kind == FieldKind::flag && ! value.isBool())
        {
            // true and false need no check. A flag given as a number must be stored as 0 or 1, so
            // a stored 2 is refused.
            const double stored = readField (record, *field);

            if (stored != 0 && stored != 1)
                fail (at + ": " + numberText (stored) + " is outside 0..1 (or true/false)");
        }
    }
}

// Numbers pass through unchanged and get their range check in applyFields(). A string must be a
// note name, read with the chosen octave: "C3" is key 60 by default, while under --middle-c 4 that
// key is "C4".
juce::var ManifestReader::keyValue (const Field& field, const juce::var& value, const juce::String& where) const
{
    if (! value.isString())
        return value;

    if (const auto key = parseNoteName (value.toString(), middleCOctave))
        return *key;

    // The message also shows the other convention, since a name that is off by an octave often
    // comes from it. With 3 in force it says that key 60 is C3 and that --middle-c 4 makes it C4.
    fail (where + ": \"" + value.toString() + "\" is not a note name or a whole number from "
        + rangeText (field).replace ("..", " to ") + " (note names such as \"C3\", \"F#2\", \"Bb-1\"; key 60 is "
        + noteName (60, middleCOctave) + ", --middle-c " + juce::String (middleCOctave == 3 ? 4 : 3) + " makes it "
        + noteName (60, middleCOctave == 3 ? 4 : 3) + ")");
}

// Adds warnings and never fails: such a group can be written, but no note would sound it.
void ManifestReader::checkGroup (const MInstrumentDocument::Group& group, const juce::String& where)
{
    const auto& g = group.record;
    const auto named = where + " (\"" + juce::String (group.name) + "\")";

    if (group.zones.empty())
        warn (named + " has no zones: it plays nothing");

    if (g.keyLow > g.keyHigh)
        warn (named + ": no key reaches the group: keyLow " + juce::String (g.keyLow) + " is above keyHigh "
            + juce::String (g.keyHigh));

    // velocityHigh 0 is as unreachable as an inverted range, because the lowest note velocity is
    // 1.
    if (g.velocityLow > g.velocityHigh || g.velocityHigh < 1)
        warn (named + ": no velocity reaches the group: velocityLow " + juce::String (g.velocityLow) + ", velocityHigh "
            + juce::String (g.velocityHigh) + " (notes have velocities 1..127)");
}

// Warns about zones that can be built but not heard as meant. The raw JSON object is needed beside
// the record, which cannot tell a field that was left out from one given as 0.
void ManifestReader::checkZone (const MInstrumentDocument::Group& group, const MInstrumentDocument::Zone& zone,
    const juce::DynamicObject& given, const MSoundFile& sample, const juce::String& where)
{
    const auto& z = zone.record;
    const auto& g = group.record;

    // At most one key warning is given per zone. With keyHigh left out, keyLow 36 lets no key
    // through and keyLow 0 only key 0. A zone 0..35 in a group 36..60 is reported, one that
    // overlaps it partly is not. An inverted group range is skipped here, as checkGroup() reports
    // that.
    if (! given.hasProperty ("keyHigh"))
        warn (where + ": keyHigh is not given, so it is 0: "
            + (z.keyLow > 0 ? juce::String ("no key reaches the zone") : "only key 0 reaches the zone")
            + " (give its key range)");
    else if (z.keyLow > z.keyHigh)
        warn (where + ": no key reaches the zone: keyLow " + juce::String (z.keyLow) + " is above keyHigh "
            + juce::String (z.keyHigh));
    else if (g.keyLow <= g.keyHigh && (z.keyHigh < g.keyLow || z.keyLow > g.keyHigh))
        warn (where + ": no key reaches the zone: its keys " + juce::String (z.keyLow) + ".." + juce::String (z.keyHigh)
            + " are outside its group's " + juce::String (g.keyLow) + ".." + juce::String (g.keyHigh));

    // Unlike key 0, velocity 0 is no note at all, so a missing velocityHigh silences the zone
    // whatever velocityLow is.
    if (! given.hasProperty ("velocityHigh"))
        warn (where + ": velocityHigh is not given, so it is 0: no note reaches the zone (give its velocity range)");
    else if (z.velocityLow > z.velocityHigh || z.velocityHigh < 1)
        warn (where + ": no velocity reaches the zone: velocityLow " + juce::String (z.velocityLow) + ", velocityHigh "
            + juce::String (z.velocityHigh) + " (notes have velocities 1..127)");

    const auto length = sample.lengthInFrames();
    const auto rate = sample.sampleRate();
    const auto shown = "sample \"" + given.getProperty ("sample").toString() + "\" (" + where + ")";

    if (rate < 1000 || rate > 384000)
        warn (shown + ": a rate of " + juce::String (rate) + " Hz looks wrong (1000..384000 expected)");

    if (length < 2)
        warn (shown + " has " + juce::String ((juce::int64) length) + " frame" + (length == 1 ? "" : "s")
            + ": too short to play");

    // Loop points are checked in this mode only; in others they may hold anything.
    if (z.playbackMode == 2)
    {
        // Both loop warnings can appear for one zone. In a sample of 1000 frames the loop
        // 999..1000 passes both tests, 1000..1000 fails both, and 0..1001 fails only the second.
        if (z.loopStart >= z.loopEnd)
            warn (where + ": the loop is " + (z.loopStart == z.loopEnd ? "empty" : "inverted") + ": loopStart "
                + juce::String ((juce::int64) z.loopStart) + " is not before loopEnd "
                + juce::String ((juce::int64) z.loopEnd));

        // loopEnd may be one past the last frame.
        if (z.loopStart >= length || z.loopEnd > length)
            warn (where + ": the loop " + juce::String ((juce::int64) z.loopStart) + ".."
                + juce::String ((juce::int64) z.loopEnd) + " runs past the sample's end ("
                + juce::String ((juce::int64) length) + " frames); it is cut when the instrument loads");
    }
}

// where serves twice: it names the file in the error and, as "the image" for instance, in the list
// of inputs. The file is listed only once it has been read.
std::string ManifestReader::readFileBytes (const fs::path& path, const juce::String& where, int64_t limit)
{
    std::string bytes, why;

    if (! tools::readRegularFile (path.string(), limit, bytes, why))
        fail ("cannot read the " + where + " \"" + juce::String (path.string()) + "\": " + juce::String (why));

    readFiles.emplace_back (path.string(), "the " + where.toStdString());
    return bytes;
}
} // namespace

namespace
{
juce::String sizeText (int64_t bytes)
{
    if (bytes < 1000)
        return juce::String (bytes) + " bytes";

    if (bytes < 1000 * 1000)
        return juce::String ((double) bytes / 1000.0, 1) + " KB";

    return juce::String ((double) bytes / 1.0e6, 1) + " MB";
}

// Adds an s for every number but one: "0 zones", "1 zone", "2 zones".
juce::String counted (size_t n, const char* what)
{
    return juce::String ((juce::int64) n) + " " + what + (n == 1 ? "" : "s");
}

/** The writer's reason without its temporary file: a user never named it. */
std::string withoutTemporaryName (std::string text, const std::string& target)
{
    const auto temporary = target + ".part";

    // Each replacement makes the text five characters shorter, so the loop ends even if a
    // replacement forms a new match.
    for (auto at = text.find (temporary); at != std::string::npos; at = text.find (temporary))
        text.replace (at, temporary.size(), target);

    return text;
}

// Gives 0 for anything but exactly "3" or "4", which the caller takes as wrong usage.
int parseMiddleC (const std::string& text)
{
    return text == "3" ? 3 : text == "4" ? 4 : 0;
}
} // namespace

// Options and the two paths may come in any order. Wrong usage returns 2 before any file is
// touched; every failure reported after that returns 1.
int runBuild (const std::vector<std::string>& arguments)
{
    std::vector<std::string> paths;
    bool embed = false, strict = false;
    int middleC = 3;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--embed")
            embed = true;
        else if (argument == "--strict")
            strict = true;
        else if (argument == "--middle-c")
        {
            // Steps over the option's value so that it is not taken for a path. As the last
            // argument the option has no value and ends up as 0, the same as a bad one.
            middleC = i + 1 < arguments.size() ? parseMiddleC (arguments[++i]) : 0;

            if (middleC == 0)
            {
                reportError ("--middle-c takes 3 (key 60 is C3, the default) or 4 (key 60 is C4)");
                return 2;
            }
        }
        else if (argument.size() > 1 && argument[0] == '-')
        {
            // A lone "-" does not get here; it counts as a path.
            reportError ("unknown option \"" + argument + "\"");
            return 2;
        }
        else
            paths.push_back (argument);
    }

    if (paths.size() != 2)
    {
        reportError ("usage: orvel-qrx build MANIFEST.json OUT.qrx [--embed] [--strict] [--middle-c 3|4]");
        return 2;
    }

    try
    {
        ManifestReader reader (paths[0], paths[1], embed, middleC);
        const auto doc = reader.read();
        // Formed the same way as the reader's outputPath, so the relative sample names fit the
        // place the file is written to.
        const auto target = absolutePath (paths[1]).string();

        // All warnings are printed before --strict is applied, so one run shows everything there
        // is to mend.
        for (const auto& warning : reader.warnings())
            reportError ((strict ? "error: " : "warning: ") + warning.toStdString());

        if (strict && ! reader.warnings().empty())
        {
            reportError (
                "not written: " + counted (reader.warnings().size(), "warning").toStdString() + " with --strict");
            return 1;
        }

        // Said before the writer's own message, which names its temporary file.
        const auto folder = fs::path (target).parent_path();

        // With an error code these calls return false on failure and do not throw. ec stays in
        // scope for the second question, which only picks the wording.
        if (std::error_code ec; ! fs::is_directory (folder, ec))
        {
            reportError ("cannot write " + paths[1] + ": folder " + folder.string()
                + (fs::exists (folder, ec) ? " is not a folder" : " does not exist"));
            return 1;
        }

        // The writer fills target + ".part" and renames it over target: each
        // must be a regular file or new, and none of what was read.
        tools::OutputGuard guard;

        for (const auto& [path, what] : reader.inputs())
            guard.addInput (path, what);

        guard.addOutput (target, "the instrument written");
        guard.addOutput (target + ".part", "the instrument's temporary file");

        // Asked as late as possible, right before the write, because the check looks at the file
        // system as it is at that moment.
        if (const auto refused = guard.check(); ! refused.path.empty())
        {
            reportError ("will not write \"" + refused.path + "\": " + refused.reason);
            return 1;
        }

        std::string error;

        if (! MInstrumentWriter::write (doc, target, error))
        {
            reportError ("cannot write " + paths[1] + ": " + withoutTemporaryName (error, target));
            return 1;
        }

        size_t zones = 0;

        for (const auto& group : doc.groups)
            zones += group.zones.size();

        // By now the instrument is written, so failing to read its size is no error: the line
        // shows 0 bytes and the status stays 0.
        std::error_code ec;
        const auto bytes = (int64_t) fs::file_size (target, ec);
        std::cout << "built " << paths[1] << ": " << counted (doc.groups.size(), "group") << ", "
                  << counted (zones, "zone") << ", " << counted (reader.distinctSamples(), "sample") << ", "
                  << sizeText (ec ? 0 : bytes) << std::endl;
    }
    catch (const ManifestError& e)
    {
        // These come from the reader, so nothing has been written when one arrives.
        reportError (e.message.toStdString());
        return 1;
    }

    return 0;
}

} // namespace orvel::qrx
