#include "QrxCommands.h"
#include "QrxFields.h"

#include <ToolFiles.h>

#include <CImageDecoder.h>
#include <MDefaultLayout.h>
#include <MInstrumentFile.h>
#include <MInstrumentWriter.h>
#include <MLimits.h>

#include <filesystem>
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

[[noreturn]] void fail (const juce::String& message)
{
    throw ManifestError { message };
}

fs::path absolutePath (const fs::path& path)
{
    return fs::absolute (path).lexically_normal();
}

class ManifestReader
{
public:
    ManifestReader (fs::path manifestFile, fs::path outputFile, bool forceEmbed)
        : manifestPath (std::move (manifestFile))
        , manifestFolder (absolutePath (manifestPath).parent_path())
        , outputPath (absolutePath (outputFile))
        , embedSwitch (forceEmbed)
    {
    }

    MInstrumentDocument read();

    /** Every file the manifest made us read, with what it is. */
    const std::vector<std::pair<std::string, std::string>>& inputs() const { return readFiles; }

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
    static void applyFields (void* record, const FieldTable& table, const juce::NamedValueSet& properties,
        const std::set<juce::String>& otherKeys, const juce::String& where);
    std::string readFileBytes (const fs::path& path, const juce::String& where, int64_t limit);

    const fs::path manifestPath;
    const fs::path manifestFolder;
    const fs::path outputPath;
    const bool embedSwitch;

    MInstrumentDocument doc;
    std::map<std::string, fs::path> embeddedKeys;
    std::vector<std::pair<std::string, std::string>> readFiles;
};

/** What would make JUCE's parser overflow the stack or quietly ignore some
    of the text: nesting deeper than maxManifestDepth, and anything but
    blanks after the top-level value. Brackets inside strings (either quote,
    as the parser takes them) do not count. Empty when neither is found;
    other syntax errors are the parser's to report. */
juce::String structureProblem (const juce::String& text)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool ended = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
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

juce::var ManifestReader::parseManifest()
{
    const auto path = absolutePath (manifestPath).string();
    const auto shown = "manifest \"" + juce::String (manifestPath.string()) + "\"";
    std::string bytes, why;

    if (! tools::readRegularFile (path, maxManifestBytes, bytes, why))
        fail ("cannot read " + shown + ": " + juce::String (why));

    readFiles.emplace_back (path, "the manifest");

    // Decoded as a file is: a byte order mark says UTF-16.
    const auto text = juce::MemoryInputStream (bytes.data(), bytes.size(), false).readEntireStreamAsString();

    if (const auto problem = structureProblem (text); problem.isNotEmpty())
        fail (shown + " " + problem);

    juce::var parsed;
    const auto result = juce::JSON::parse (text, parsed);

    if (result.failed())
        fail (shown + " is not valid JSON: " + result.getErrorMessage());

    return parsed;
}

MInstrumentDocument ManifestReader::read()
{
    const auto parsed = parseManifest();
    auto& manifest = object (parsed, "the manifest");

    static const std::set<juce::String> known { "name", "vendor", "extraText", "layoutXml", "layoutFile", "image",
        "embed", "settings", "groups" };

    for (const auto& property : manifest.getProperties())
        if (known.count (property.name.toString()) == 0)
            fail ("unknown manifest field \"" + property.name.toString() + "\"");

    doc.samplesEmbedded = embedSwitch;

    if (manifest.hasProperty ("embed"))
    {
        const auto& embed = manifest.getProperty ("embed");

        if (! embed.isBool())
            fail ("embed must be true or false");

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

    return doc;
}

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
        const auto bytes = readFileBytes (
            resolve (manifest.getProperty ("image"), "image"), "image", CImageDecoder::maxEncodedBytes);
        doc.image.assign (bytes.begin(), bytes.end());
    }
}

void ManifestReader::readSettings (const juce::var& value)
{
    auto& settings = object (value, "settings");
    applyFields (&doc.settings, settingsFields(), settings.getProperties(), {}, "settings");

    // A writer stores the same value twice; the stored copy is what a load
    // runs on.
    for (const auto& field : settingsFields())
    {
        const juce::String name (field.name);

        if (! settings.hasProperty (name) || name.startsWith ("stored"))
            continue;

        const auto stored = "stored" + name.substring (0, 1).toUpperCase() + name.substring (1);

        juce::String unused; // the value passed the same check above

        if (const auto* copy = findField (settingsFields(), stored); copy != nullptr && ! settings.hasProperty (stored))
            writeField (&doc.settings, *copy, settings.getProperty (name), "settings." + stored, unused);
    }
}

void ManifestReader::readGroup (const juce::var& value, int index)
{
    const auto where = "groups[" + juce::String (index) + "]";
    auto& group = object (value, where);

    MInstrumentDocument::Group result;

    if (! group.hasProperty ("name"))
        fail (where + ".name is missing");

    result.name = text (group.getProperty ("name"), where + ".name").toStdString();
    applyFields (&result.record, groupFields(), group.getProperties(), { "name", "zones" }, where);

    if (group.hasProperty ("zones"))
    {
        const auto& zones = array (group.getProperty ("zones"), where + ".zones");

        for (int i = 0; i < zones.size(); ++i)
            readZone (result, zones.getReference (i), where + ".zones[" + juce::String (i) + "]");
    }

    doc.groups.push_back (std::move (result));
}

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

    applyFields (&result.record, zoneFields(), zone.getProperties(), { "sample" }, where);

    result.sourcePath = wav.string();
    result.sampleName = sampleNameFor (wav);
    group.zones.push_back (std::move (result));
}

std::string ManifestReader::sampleNameFor (const fs::path& wav)
{
    if (doc.samplesEmbedded)
    {
        // The key is the file name; one name must mean one sample.
        const auto key = wav.filename().string();
        const auto [known, added] = embeddedKeys.emplace (key, wav);

        if (! added && known->second != wav)
            fail ("two different samples are named \"" + juce::String (key)
                + "\": " + juce::String (known->second.string()) + " and " + juce::String (wav.string()));

        return key;
    }

    // Instrument files name samples relative to the instrument, Windows-style.
    auto relative = wav.lexically_relative (outputPath.parent_path()).generic_string();

    if (relative.find ('\\') != std::string::npos)
        fail ("sample path \"" + juce::String (wav.string())
            + "\" holds a backslash, which instrument files use as separator");

    std::replace (relative.begin(), relative.end(), '/', '\\');

    // The reader's own rules must lead back to the same file.
    if (MInstrumentFile::resolveSamplePath (relative, outputPath.string()) != wav.string())
        fail ("sample path \"" + juce::String (wav.string()) + "\" cannot be named relative to \""
            + juce::String (outputPath.string()) + "\"; try embedding");

    if ((int64_t) relative.size() + 1 > maxTextBytes)
        fail ("sample path \"" + juce::String (relative) + "\" is longer than " + juce::String (maxTextBytes - 1)
            + " bytes");

    return relative;
}

fs::path ManifestReader::resolve (const juce::var& value, const juce::String& where) const
{
    const auto name = text (value, where);

    if (name.isEmpty())
        fail (where + " must not be empty");

    return (manifestFolder / fs::path (name.toStdString())).lexically_normal();
}

juce::String ManifestReader::text (const juce::var& value, const juce::String& where)
{
    if (! value.isString())
        fail (where + " must be a string");

    return value.toString();
}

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

void ManifestReader::applyFields (void* record, const FieldTable& table, const juce::NamedValueSet& properties,
    const std::set<juce::String>& otherKeys, const juce::String& where)
{
    for (const auto& property : properties)
    {
        const auto name = property.name.toString();

        if (otherKeys.count (name) != 0)
            continue;

        const auto* field = findField (table, name);

        if (field == nullptr)
            fail ("unknown field \"" + name + "\" in " + where);

        juce::String error;

        if (! writeField (record, *field, property.value, where + "." + name, error))
            fail (error);
    }
}

std::string ManifestReader::readFileBytes (const fs::path& path, const juce::String& where, int64_t limit)
{
    std::string bytes, why;

    if (! tools::readRegularFile (path.string(), limit, bytes, why))
        fail ("cannot read the " + where + " \"" + juce::String (path.string()) + "\": " + juce::String (why));

    readFiles.emplace_back (path.string(), "the " + where.toStdString());
    return bytes;
}
} // namespace

int runBuild (const std::vector<std::string>& arguments)
{
    std::vector<std::string> paths;
    bool embed = false;

    for (const auto& argument : arguments)
    {
        if (argument == "--embed")
            embed = true;
        else if (argument.size() > 1 && argument[0] == '-')
        {
            reportError ("unknown option \"" + argument + "\"");
            return 2;
        }
        else
            paths.push_back (argument);
    }

    if (paths.size() != 2)
    {
        reportError ("usage: orvel-qrx build MANIFEST.json OUT.qrx [--embed]");
        return 2;
    }

    try
    {
        ManifestReader reader (paths[0], paths[1], embed);
        const auto doc = reader.read();
        const auto target = absolutePath (paths[1]).string();

        // The writer fills target + ".part" and renames it over target: each
        // must be a regular file or new, and none of what was read.
        tools::OutputGuard guard;

        for (const auto& [path, what] : reader.inputs())
            guard.addInput (path, what);

        guard.addOutput (target, "the instrument written");
        guard.addOutput (target + ".part", "the instrument's temporary file");

        if (const auto refused = guard.check(); ! refused.path.empty())
        {
            reportError ("will not write \"" + refused.path + "\": " + refused.reason);
            return 1;
        }

        std::string error;

        if (! MInstrumentWriter::write (doc, target, error))
        {
            reportError ("cannot write \"" + paths[1] + "\": " + error);
            return 1;
        }
    }
    catch (const ManifestError& e)
    {
        reportError (e.message.toStdString());
        return 1;
    }

    return 0;
}

} // namespace orvel::qrx
