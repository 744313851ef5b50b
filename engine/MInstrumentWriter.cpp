/*
 * Serialises an in-memory instrument document to disk and builds zone records from sample files.
 * The body goes out in the exact order the reader expects, first into a temporary file beside the
 * target, which is renamed over the target only once every write has succeeded. Any failure stops
 * the writing, removes the temporary file and leaves a message in error.
 */
#include "MInstrumentWriter.h"

#include "MFileStream.h"
#include "MLimits.h"
#include "MSoundFile.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace orvel
{

MZoneRecord MInstrumentDocument::zeroRecord() noexcept
{
    MZoneRecord r;
    std::memset (&r, 0, sizeof (r));
    return r;
}

namespace
{
bool writeString (MFileStream& out, const std::string& text, int32_t limit, const char* what, std::string& error)
{
    // The limit counts the terminator: with a limit of 100, 99 bytes pass and 100 fail. A zero
    // byte inside the text would end the string early on reading and shift everything after it.
    if ((int64_t) text.size() + 1 > limit || text.find ('\0') != std::string::npos)
    {
        error = std::string (what) + " is longer than " + std::to_string (limit - 1) + " bytes or holds a zero byte";
        return false;
    }

    return out.write (text.c_str(), text.size() + 1);
}

// Returns false at the first failure. Text and sample failures set error; a failed stream write
// leaves it as it was, for the caller to fill in.
bool writeBody (const MInstrumentDocument& doc, MFileStream& out, std::string& error)
{
    const int32_t imageSize = (int32_t) doc.image.size();

    bool ok = out.write ("QRX ", 4) && out.writeInt32 (doc.version);
    const uint8_t embedded = doc.samplesEmbedded ? 1 : 0;
    ok = ok && out.write (&embedded, 1);

    if (! ok || ! writeString (out, doc.name, maxTextBytes, "name", error)
        || ! writeString (out, doc.vendor, maxTextBytes, "vendor", error))
        return false;

    if (! out.write (&doc.settings, sizeof (doc.settings))
        || ! writeString (out, doc.extraText, maxTextBytes, "extra text", error))
        return false;

    if (! out.writeInt32 (imageSize) || (imageSize > 0 && ! out.write (doc.image.data(), doc.image.size())))
        return false;

    if (! writeString (out, doc.layoutXml, maxLayoutBytes, "layout document", error)
        || ! out.writeInt32 ((int32_t) doc.reservedList.size()))
        return false;

    for (const auto& text : doc.reservedList)
        if (! writeString (out, text, maxTextBytes, "reserved text", error))
            return false;

    if (! out.writeInt32 ((int32_t) doc.groups.size()))
        return false;

    std::set<std::string> embeddedNames;
    // Follows the stored setting, not the one in effect, because a load copies the stored value
    // over the other.
    const int bytesPerSample = doc.settings.storedSamples16Bit != 0 ? 2 : 4;

    for (const auto& group : doc.groups)
    {
        if (! writeString (out, group.name, maxTextBytes, "group name", error)
            || ! out.write (&group.record, sizeof (group.record)) || ! out.writeInt32 ((int32_t) group.zones.size()))
            return false;

        for (const auto& zone : group.zones)
        {
            if (! writeString (out, zone.sampleName, maxTextBytes, "sample name", error))
                return false;

            // The insert succeeds only for a name's first occurrence, so later zones sharing it
            // write just the name and their record. The reader looks for the block by the same
            // rule.
            if (doc.samplesEmbedded && embeddedNames.insert (zone.sampleName).second)
            {
                const auto& path = zone.sourcePath.empty() ? zone.sampleName : zone.sourcePath;
                std::string why;
                const auto source = openSampleFile (path, &why);

                if (source == nullptr || ! source->writeEmbedded (out, bytesPerSample))
                {
                    error = "cannot read sample \"" + path + "\" to embed it" + (why.empty() ? "" : ": " + why);
                    return false;
                }
            }

            if (! out.write (&zone.record, sizeof (zone.record)))
                return false;
        }
    }

    return true;
}
} // namespace

bool MInstrumentWriter::write (const MInstrumentDocument& doc, const std::string& path, std::string& error)
{
    const std::string temporary = path + ".part";
    MFileStream out;

    if (! out.openForWriting (temporary))
    {
        error = "cannot create \"" + temporary + "\"";
        return false;
    }

    const bool ok = writeBody (doc, out, error);
    out.close();

    if (! ok)
    {
        // Keeps the more specific message when writeBody has given one.
        if (error.empty())
            error = "cannot write \"" + temporary + "\"";

        std::remove (temporary.c_str());
        return false;
    }

    // Until this rename the target is untouched, so a failed write leaves an existing instrument
    // as it was.
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        error = "cannot replace \"" + path + "\"";
        std::remove (temporary.c_str());
        return false;
    }

    return true;
}

// Works through a temporary zone, whose takeSourceDefaults fills the record from the opened
// source. When the sample does not open, record stays unchanged.
bool MInstrumentWriter::recordFromWave (const std::string& wavPath, MZoneRecord& record, std::string* why)
{
    MZone zone (true, false, 0);
    const auto source = openSampleFile (wavPath, why);

    if (source == nullptr)
        return false;

    record = MInstrumentDocument::zeroRecord();
    zone.record() = record;
    zone.takeSourceDefaults (*source);
    record = zone.record();
    return true;
}

} // namespace orvel
