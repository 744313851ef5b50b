/*
 * Fills an instrument from a file or from a document already in memory, and answers smaller
 * questions about a file: which samples are absent, and its name or vendor with its accent colour.
 * Both loads clear the instrument, size the voice pool, then build groups zone by zone through the
 * same placing and finishing steps, with one running total of sample memory held against the
 * instrument's limit. A file is read strictly in order, so a zone that is added or left out must
 * leave the stream just behind its record. No lock is taken here; the content rule expects the
 * caller to hold the write side.
 */
#include "MInstrumentFile.h"

#include "MInstrument.h"
#include "MInstrumentWriter.h"
#include "platform/MFileSystem.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace orvel
{

namespace
{
constexpr int64_t minimumGroupBytes = MInstrumentFile::minimumGroupBytes;
// A group takes at least the zero byte of an empty name, its record and a four-byte zone count.
static_assert (minimumGroupBytes == 1 + (int64_t) sizeof (MGroupRecord) + 4);

std::string replaceAll (std::string text, char from, char to)
{
    std::replace (text.begin(), text.end(), from, to);
    return text;
}

// The file holds a record's bytes as they lie in memory, so changing a record's layout changes the
// file format.
template <typename Record> void readRecord (MFileStream& file, Record& record)
{
    // A record the file cannot complete keeps the bytes it had.
    Record read;
    if (file.readExactly (&read, sizeof (read)))
        record = read;
}

// Stops at the end of the file, so a skip over data that was cut short leaves nothing remaining
// and the reading loops end.
void skipBytes (MFileStream& file, int64_t bytes)
{
    file.seek (std::min (file.size(), file.tell() + bytes));
}

/** Loads one instrument file; see MInstrumentFile. */
class Loader
{
public:
    // Keeps references to the instrument and the error text and a pointer to the document, so
    // these must outlive the loader. runDocument needs the document; run does not use it.
    Loader (MInstrument& target, std::string filePath, std::string& errorText,
        const MInstrumentDocument* fromDocument = nullptr)
        : instrument (target)
        , path (std::move (filePath))
        , error (errorText)
        , document (fromDocument)
    {
    }

    bool run();
    bool runDocument();

private:
    // added and leftOut let the load go on, abandoned and overLimit end it at once, and malformed
    // ends it but keeps what was read so far.
    enum class ZoneResult
    {
        added,
        leftOut,
        abandoned,
        malformed,
        overLimit
    };

    // Zero-based positions and their totals, for the progress value. It is built inside the group
    // and zone loops, so neither total is zero.
    struct ZonePlace
    {
        int group, groupTotal, zone, zoneTotal;
    };

    bool readHeader();
    bool preparePool();
    bool readGroups();
    void finishGroup (MGroup* group);
    ZoneResult readZone (MGroup& group, const ZonePlace& place);
    ZoneResult placeZone (MGroup& group, std::unique_ptr<MZone> zone, bool opened, const std::string& samplePath,
        const std::string& sampleName, const ZonePlace& place, const MZoneRecord* record);
    std::unique_ptr<MZone> makeZone() const;
    ZoneResult finishZone (MGroup& group, std::unique_ptr<MZone> zone, bool fromSharedFile, const MZoneRecord* record);
    bool readText (int32_t limit, std::string& text);
    bool reserve (uint64_t bytes);
    void finish();

    MInstrument& instrument;
    const std::string path;
    std::string& error;
    const MInstrumentDocument* document;
    // Shared, because zones with embedded samples and the instrument go on using the open file
    // after the loader is gone.
    MSharedFileStream file = std::make_shared<MFileStream>();
    bool samplesEmbedded = false;
    int replacementFailures = 0;
    // Sample name to the file position of its embedded block's header.
    std::map<std::string, int64_t> embeddedBlocks;
    uint64_t memoryTaken = 0;
    // Tells a refusal by the memory limit from other failures, which reach the callers as the same
    // false.
    bool overLimit = false;
};

// Counts bytes before they are allocated. A refusal adds nothing, sets overLimit and leaves the
// message for the user.
bool Loader::reserve (uint64_t bytes)
{
    const uint64_t limit = instrument.getMemoryLimit();

    // Comparing with limit - bytes cannot wrap as a sum could: with a limit of 100 and 70 taken,
    // 40 more is refused because 70 is above 60.
    if (bytes <= limit && memoryTaken <= limit - bytes)
    {
        memoryTaken += bytes;
        return true;
    }

    overLimit = true;
    error = "the instrument needs more sample memory than the limit of " + std::to_string (limit >> 20) + " MB";
    return false;
}

// A text cut off by the end of the file counts as read, but empty; a text with no zero byte within
// the limit is the one failure.
bool Loader::readText (int32_t limit, std::string& text)
{
    return MInstrumentFile::readString (*file, limit, text) != MInstrumentFile::StringResult::unterminated;
}

bool Loader::run()
{
    if (! file->openForReading (path))
        return false;

    // A path that cannot be opened has returned by now with the instrument untouched. From here
    // the old content is gone, even if the magic or version is then refused.
    instrument.clearInstrument();
    instrument.resetControllers();

    char head[4] = {};

    if (! file->readExactly (head, 4) || std::memcmp (head, MInstrumentFile::magic, 4) != 0)
        return false;

    if (file->readInt32() < MInstrumentFile::minimumVersion)
        return false;

    if (! readHeader())
    {
        instrument.clearInstrument();
        return false;
    }

    const bool complete = readGroups();

    if (overLimit)
    {
        // What it took so far goes back: a refused load holds no memory.
        instrument.clearInstrument();
        return false;
    }

    // Zones of a file without embedded samples open their own sources. Otherwise the file stays
    // open even after an incomplete read, since zones already added may read from it.
    if (! samplesEmbedded)
        file->close();
    else
        instrument.keepFileOpen (file);

    // An incomplete read is not finished here: readGroups has done so itself where the part read
    // is to be playable.
    if (complete)
        finish();

    return complete;
}

bool Loader::readHeader()
{
    // readByte gives a negative value at the end of the file, which counts as not embedded.
    const int flag = file->readByte();
    samplesEmbedded = flag > 0;

    if (! readText (maxTextBytes, instrument.name) || ! readText (maxTextBytes, instrument.vendor))
        return false;

    readRecord (*file, instrument.settings);

    if (! readText (maxTextBytes, instrument.extraText))
        return false;

    const int32_t imageSize = file->readInt32();

    // Checked against the bytes left before anything is sized by it, so a damaged count cannot
    // cause a huge allocation.
    if (imageSize < 0 || imageSize > file->remaining())
        return false;

    instrument.backgroundImage.clear();
    instrument.refusedImageBytes = 0;

    if (imageSize > maxImageBytes)
    {
        // The instrument still plays; the window shows its built-in picture.
        instrument.refusedImageBytes = imageSize;
        file->seek (file->tell() + imageSize);
    }
    else if (imageSize > 0)
    {
        instrument.backgroundImage.resize ((size_t) imageSize);
        file->read (instrument.backgroundImage.data(), (size_t) imageSize);
    }

    if (! readText (maxLayoutBytes, instrument.layoutXml))
        return false;

    const int32_t reservedCount = file->readInt32();

    // These texts are read just to step over them. The check on the remaining bytes keeps a huge
    // count from looping on at the end of the file; a negative count reads none.
    for (int32_t i = 0; i < reservedCount && file->remaining() > 0; ++i)
    {
        std::string dropped;

        if (! readText (maxTextBytes, dropped))
            return false;
    }

    return preparePool();
}

// Must run after the settings are in place and before the first zone: makeZone takes its sample
// format and streaming choice from them.
bool Loader::preparePool()
{
    instrument.settings.applyStoredCopies();

    // The stream buffers of the pool count against the limit too.
    auto pool = instrument.settings;
    // Bounded on a copy, so the size is worked out from values in range while the instrument's own
    // settings stay as they are here.
    pool.boundPoolSettings();

    // Reserved before the voices are built, so a pool over the limit is never allocated. 64 voices
    // with 4096 frames in 16 bit need 64 * 2 * 4096 * 2 * 2 = 2097152 bytes; the cast makes the
    // product 64 bits wide.
    if (pool.diskStreaming != 0
        && ! reserve ((uint64_t) pool.voiceCount * 2u * (uint64_t) pool.streamBufferFrames * 2u
            * (pool.samples16Bit != 0 ? 2u : 4u)))
        return false;

    instrument.rebuildVoices();
    return true;
}

// Running out of bytes between groups or zones ends the loops normally and still counts as
// complete.
bool Loader::readGroups()
{
    const int32_t groupTotal = file->readInt32();

    for (int32_t g = 0; g < groupTotal; ++g)
    {
        // Counts are only as good as the bytes behind them.
        if (file->remaining() < minimumGroupBytes)
            break;

        std::string groupName;

        if (! readText (maxTextBytes, groupName))
            return false;

        MGroup* group = instrument.createGroup (groupName);
        // Read over the record createGroup made, so one that is cut short leaves the group with
        // its initial values.
        readRecord (*file, group->record());

        const int32_t zoneTotal = file->readInt32();

        for (int32_t z = 0; z < zoneTotal && file->remaining() > 0; ++z)
        {
            switch (readZone (*group, { g, groupTotal, z, zoneTotal }))
            {
                case ZoneResult::abandoned:
                    return false;

                // The stream position can no longer be relied on, so reading stops, but the groups
                // so far are made playable even though the load reports failure.
                case ZoneResult::malformed:
                    finish();
                    return false;

                case ZoneResult::overLimit:
                    return false;

                case ZoneResult::added:
                case ZoneResult::leftOut:
                    break;
            }
        }

        finishGroup (group);
    }

    return true;
}

// Runs once the group's zones are in, because the refresh works on them. The stored active flag is
// a wish: it is cleared first, then activateGroup puts the group on the list. Values other than 1
// end as inactive.
void Loader::finishGroup (MGroup* group)
{
    instrument.refreshGroup (group);

    if (group->active == 1)
    {
        group->active = 0; // not in the list yet
        instrument.activateGroup (group);
    }
    else
    {
        group->active = 0;
    }
}

// The counterpart of run for content that is already in memory. The loader's own file is never
// opened; path serves to resolve relative sample names.
bool Loader::runDocument()
{
    const auto& doc = *document;
    instrument.clearInstrument();
    instrument.resetControllers();
    instrument.name = doc.name;
    instrument.vendor = doc.vendor;
    instrument.settings = doc.settings;
    instrument.extraText = doc.extraText;
    instrument.backgroundImage = doc.image;
    instrument.refusedImageBytes = 0;
    instrument.layoutXml = doc.layoutXml;

    if (! preparePool())
    {
        instrument.clearInstrument();
        return false;
    }

    const int groupTotal = (int) doc.groups.size();

    for (int g = 0; g < groupTotal; ++g)
    {
        const auto& source = doc.groups[(size_t) g];
        MGroup* group = instrument.createGroup (source.name);
        group->record() = source.record;
        const int zoneTotal = (int) source.zones.size();

        for (int z = 0; z < zoneTotal; ++z)
        {
            const auto& made = source.zones[(size_t) z];
            const std::string samplePath = MInstrumentFile::resolveSamplePath (made.sampleName, path);
            // A document zone brings either a factory for its source, as for a sample inside a
            // bank, or a name to open as a file.
            auto zone = makeZone();
            const bool opened
                = made.makeSource ? zone->adoptSource (made.makeSource()) : zone->openSource (samplePath, nullptr, 0);

            // A sample inside a bank is not searched for elsewhere.
            if (made.makeSource && ! opened)
                continue;
            // Passing the record matters: with a null one, placeZone and finishZone would turn to
            // the file for it.
            const auto result = placeZone (*group, std::move (zone), opened, samplePath, made.sampleName,
                { g, groupTotal, z, zoneTotal }, &made.record);

            // When the delegate stops the load, the groups built so far stay; when the limit does,
            // everything is cleared to give the memory back.
            if (result == ZoneResult::abandoned || result == ZoneResult::overLimit)
            {
                if (overLimit)
                    instrument.clearInstrument();

                return false;
            }
        }

        finishGroup (group);
    }

    finish();
    return true;
}

std::unique_ptr<MZone> Loader::makeZone() const
{
    const auto& s = instrument.settings;
    return std::make_unique<MZone> (s.samples16Bit != 0, s.diskStreaming != 0, s.streamBufferFrames);
}

// Reads one zone: its sample name, the embedded block if there is one, then the record. It works
// out where the record starts before the source is opened.
Loader::ZoneResult Loader::readZone (MGroup& group, const ZonePlace& place)
{
    std::string sampleName;

    if (! readText (maxTextBytes, sampleName))
        return ZoneResult::malformed;

    const std::string samplePath = MInstrumentFile::resolveSamplePath (sampleName, path);
    auto zone = makeZone();
    bool opened;
    int64_t resumeAt = 0;

    if (samplesEmbedded)
    {
        const int64_t here = file->tell();
        const auto known = embeddedBlocks.find (sampleName);
        int64_t blockAt = here;

        // A sample used by several zones is stored once, at the first zone that names it. Later
        // zones hold the name followed directly by the record, so reading resumes right here.
        if (known != embeddedBlocks.end())
        {
            blockAt = known->second;
            resumeAt = here;
        }
        else
        {
            embeddedBlocks[sampleName] = here;
            MEmbeddedSampleHeader header {};
            // The fallback when the header is cut short or claims more data than the file has:
            // resuming at the end stops the loops instead of reading sample data as records.
            resumeAt = file->size();

            if (file->readExactly (&header, sizeof (header)))
            {
                // Stepping by the instrument's format, unless the header
                // itself says 2 or 4: then the header is what the data is.
                const uint64_t bytes = header.bytesPerSample == 2 || header.bytesPerSample == 4
                    ? (uint64_t) header.bytesPerSample
                    : (instrument.settings.samples16Bit != 0 ? 2u : 4u);
                const uint64_t channels = (uint64_t) std::max (0, header.channelCount);
                const uint64_t available = (uint64_t) (file->size() - here - (int64_t) sizeof (header));
                const uint64_t frameBytes = channels * bytes;

                if (frameBytes == 0)
                    resumeAt = here + (int64_t) sizeof (header);
                else if (header.frameCount <= available / frameBytes)
                    resumeAt = here + (int64_t) sizeof (header) + (int64_t) (header.frameCount * frameBytes);
            }
        }

        opened = zone->openSource (sampleName, file, blockAt);
        // Wherever openSource left the shared file, the record is read from the right place, also
        // when opening failed.
        file->seek (resumeAt);
    }
    else
    {
        opened = zone->openSource (samplePath, nullptr, 0);
    }

    return placeZone (group, std::move (zone), opened, samplePath, sampleName, place, nullptr);
}

// Reports progress, then finishes an opened zone or looks for a substitute for one that did not
// open. A null record means the zone's record is still to be read from the file.
Loader::ZoneResult Loader::placeZone (MGroup& group, std::unique_ptr<MZone> zone, bool opened,
    const std::string& samplePath, const std::string& sampleName, const ZonePlace& place, const MZoneRecord* record)
{
    if (auto* delegate = instrument.getDelegate())
    {
        // Each group counts for an equal share, whatever its size: zone 2 of 8 in group 1 of 4
        // gives 0.25 / 4 + 0.25 = 0.3125.
        const float progress = ((float) place.zone / (float) place.zoneTotal) / (float) place.groupTotal
            + (float) place.group / (float) place.groupTotal;

        if (! delegate->loadProgress (progress, group.name, sampleName))
            return ZoneResult::abandoned;
    }

    if (opened)
        return finishZone (group, std::move (zone), record == nullptr && samplesEmbedded, record);

    instrument.stopAllVoices();
    zone.reset();

    auto* delegate = instrument.getDelegate();

    // Failed answers, empty or not openable, are counted over the whole load. At the maximum the
    // delegate is no longer asked, so a library that has moved does not bring a question for every
    // zone.
    if (delegate != nullptr && replacementFailures < MInstrumentFile::maxReplacementFailures)
    {
        char answer[missingSamplePathBytes] = {};
        delegate->locateMissingSample (samplePath, answer);
        // Ends the text even if the delegate filled the whole buffer.
        answer[missingSamplePathBytes - 1] = 0;

        if (answer[0] != 0)
        {
            auto replacement = makeZone();

            // The replacement has a file of its own, so the shared file need not be put back
            // afterwards.
            if (replacement->openSource (answer, nullptr, 0))
                return finishZone (group, std::move (replacement), false, record);
        }

        ++replacementFailures;
    }

    if (delegate != nullptr)
        delegate->sampleLeftOut (samplePath);

    // The left-out zone's record still lies in the file; without this step the next sample name
    // would be read from its bytes.
    if (record == nullptr)
        skipBytes (*file, (int64_t) sizeof (MZoneRecord));

    return ZoneResult::leftOut;
}

Loader::ZoneResult Loader::finishZone (
    MGroup& group, std::unique_ptr<MZone> zone, bool fromSharedFile, const MZoneRecord* record)
{
    // Taken before the length is looked at, so a zone left out below has its record behind it in
    // the file already.
    if (record != nullptr)
        zone->record() = *record;
    else
        readRecord (*file, zone->record());

    const int64_t afterRecord = file->tell();
    const uint64_t length = zone->sourceLength();

    // Fewer than two frames leave no room for a start before an end.
    if (length < 2)
        return ZoneResult::leftOut;

    // Points come from the record but the length from the source actually opened, which may be a
    // replacement, so they are fitted before memory is sized and filled.
    zone->clampPoints (length);

    // Asked before the zone is filled, so the zone that would break the limit never loads its
    // frames.
    if (! reserve (zone->memoryBytes()))
        return ZoneResult::overLimit;

    // The preload crossfades its loop ends towards the frames before the
    // loop: they are read first.
    if (zone->loopCrossfade != 0)
        zone->readPreLoopFrames();

    zone->fillMemory();

    // Reading moved the shared file; the next zone block follows the record.
    if (fromSharedFile)
        file->seek (afterRecord);

    return instrument.addZone (&group, std::move (zone)) ? ZoneResult::added : ZoneResult::leftOut;
}

// Gives a playable starting state: with no group marked active, the first one is activated. The
// settings are applied directly, as nothing renders during a load.
void Loader::finish()
{
    if (instrument.getActiveGroups().empty())
        instrument.activateGroup (instrument.groupAt (0));

    instrument.setCurrentGroup (0);
    instrument.applySettings();
}
} // namespace

//==============================================================================
bool MInstrumentFile::load (MInstrument& instrument, const std::string& path, std::string& error)
{
    // A loader serves a single load: its memory total, failure count and block positions start
    // empty.
    Loader loader (instrument, path, error);
    return loader.run();
}

bool MInstrumentFile::loadDocument (
    MInstrument& instrument, const MInstrumentDocument& document, const std::string& path, std::string& error)
{
    Loader loader (instrument, path, error, &document);
    return loader.runDocument();
}

// Walks the same layout as Loader without building anything, so a change to the file's order of
// fields must be made in both. When it returns false, the list may already hold paths found before
// the damage.
bool MInstrumentFile::findMissingSamples (const std::string& path, std::vector<std::string>& missing, size_t maxPaths)
{
    missing.clear();
    MFileStream file;
    char head[4] = {};

    if (! file.openForReading (path) || ! file.readExactly (head, 4) || std::memcmp (head, magic, 4) != 0
        || file.readInt32() < minimumVersion)
        return false;

    if (file.readByte() > 0)
        return true; // embedded: nothing to go missing

    std::string text;
    auto skipText = [&] (int32_t limit) { return readString (file, limit, text) != StringResult::unterminated; };

    if (! skipText (maxTextBytes) || ! skipText (maxTextBytes))
        return false;

    skipBytes (file, (int64_t) sizeof (MInstrumentSettings));

    if (! skipText (maxTextBytes))
        return false;

    const int32_t imageSize = file.readInt32();

    if (imageSize < 0 || imageSize > file.remaining())
        return false;

    skipBytes (file, imageSize);

    if (! skipText (maxLayoutBytes))
        return false;

    const int32_t reservedCount = file.readInt32();

    for (int32_t i = 0; i < reservedCount && file.remaining() > 0; ++i)
        if (! skipText (maxTextBytes))
            return false;

    std::set<std::string> checked;
    const int32_t groupTotal = file.readInt32();

    for (int32_t g = 0; g < groupTotal && file.remaining() >= minimumGroupBytes; ++g)
    {
        if (! skipText (maxTextBytes))
            return false;

        skipBytes (file, (int64_t) sizeof (MGroupRecord));
        const int32_t zoneTotal = file.readInt32();

        for (int32_t z = 0; z < zoneTotal && file.remaining() > 0; ++z)
        {
            if (! skipText (maxTextBytes))
                return false;

            // No sample block has to be stepped over here, since files with embedded samples have
            // returned above.
            skipBytes (file, (int64_t) sizeof (MZoneRecord));
            const auto samplePath = resolveSamplePath (text, path);

            // Instruments name one sample from many zones.
            if (! checked.insert (samplePath).second)
                continue;

            if (! MFileSystem::isRegularFile (samplePath))
            {
                missing.push_back (samplePath);

                // Enough to report; the rest of the file is not looked at.
                if (missing.size() >= maxPaths)
                    return true;
            }
        }
    }

    return true;
}

// Reads no further than the settings record. The version is passed over without a check, and text
// changes once both names have been read.
uint32_t MInstrumentFile::readSummary (const std::string& path, bool vendor, std::string& text)
{
    MFileStream file;
    char head[4] = {};

    if (! file.openForReading (path) || ! file.readExactly (head, 4) || std::memcmp (head, magic, 4) != 0)
        return 0;

    file.readInt32();
    file.readByte();

    std::string name, maker;

    if (readString (file, maxTextBytes, name) == StringResult::unterminated
        || readString (file, maxTextBytes, maker) == StringResult::unterminated)
        return 0;

    text = vendor ? maker : name;

    MInstrumentSettings settings = MInstrumentSettings::defaults();
    // Cleared first, so a file that ends inside the settings gives 0 instead of the default
    // colour.
    settings.accentColour = 0;
    readRecord (file, settings);
    return settings.accentColour;
}

// The limit includes the closing zero: with a limit of 4, "abc" is read whole, while "abcd" is
// unterminated and leaves the file behind its fourth byte. On both failures the result is empty.
MInstrumentFile::StringResult MInstrumentFile::readString (MFileStream& file, int32_t limit, std::string& result)
{
    result.clear();

    for (int32_t i = 0; i < limit; ++i)
    {
        const int c = file.readByte();

        if (c < 0)
        {
            result.clear();
            return StringResult::endOfFile;
        }

        if (c == 0)
            return StringResult::ok;

        result.push_back ((char) c);
    }

    result.clear();
    return StringResult::unterminated;
}

// Works on text alone, with backslashes, and never looks at the disk. "..\..\Samples\a.wav" for
// "C:\Lib\Kits\x" drops two folders from "C:\Lib\Kits" and gives "C:\Samples\a.wav".
std::string MInstrumentFile::resolveSamplePathWindows (const std::string& sampleName, const std::string& instrumentPath)
{
    std::string s = sampleName;

    if (s.empty() || (! instrumentPath.empty() && instrumentPath[0] == '.'))
        return s;

    // A leading backslash or a drive letter makes the name absolute, so the instrument's folder
    // plays no part.
    if (s[0] == '\\' || (s.size() > 1 && s[1] == ':'))
        return s;

    s = replaceAll (s, '/', '\\');

    int ups = 0;
    size_t after = 0;

    // Counts the steps up wherever they stand in the name; what lies before the last of them is
    // dropped.
    for (auto found = s.find ("..\\"); found != std::string::npos; found = s.find ("..\\", found + 3))
    {
        ++ups;
        after = found + 3;
    }

    if (ups > 0)
        s = s.substr (after);

    const auto lastSeparator = instrumentPath.rfind ('\\');
    std::string folder = lastSeparator == std::string::npos ? instrumentPath : instrumentPath.substr (0, lastSeparator);

    for (int i = 0; i < ups; ++i)
    {
        const auto cut = folder.rfind ('\\');

        // More steps up than there are folders stay at the topmost one.
        if (cut == std::string::npos)
            break;

        folder = folder.substr (0, cut);
    }

    return folder + "\\" + s;
}

// Lets names written with either kind of slash work here: both paths go through the backslash form
// and come back with forward slashes. "Samples\kick.wav" beside "/lib/kit" gives
// "/lib/Samples/kick.wav". Names with a drive letter come back unchanged.
std::string MInstrumentFile::resolveSamplePath (const std::string& sampleName, const std::string& instrumentPath)
{
    if (sampleName.size() > 1 && sampleName[1] == ':')
        return sampleName;

    // Made on this system: already absolute.
    if (! sampleName.empty() && sampleName[0] == '/')
        return sampleName;

    const auto windowsForm = resolveSamplePathWindows (sampleName, replaceAll (instrumentPath, '/', '\\'));
    return replaceAll (windowsForm, '\\', '/');
}

} // namespace orvel
