/*
 * Converts parsed SFZ regions into the groups and zones of an instrument document in two stages.
 * First each region is turned, on its own, into a finished zone plus a key saying what switches,
 * chooses or triggers it, and exclusive-group links are collected on the side. Once all regions
 * are through, equal keys become groups, the links become exclusive numbers and the zones are put
 * in playing order. The order matters, because a later region can still join two exclusive sets or
 * supply the default key switch. Opcodes that are dropped or only approximated are counted in the
 * report, while failures go back as false with a text in error.
 */
#include "MSfzImport.h"

#include "MDefaultLayout.h"
#include "MLimits.h"
#include "platform/MFileSystem.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <set>
#include <tuple>

namespace orvel
{

namespace
{
namespace fs = std::filesystem;

// Group record values (as the note handling reads them).
constexpr int32_t switchByChannel = 1, switchByNote = 2, switchByController = 3;
constexpr int32_t choiceRoundRobin = 1, choiceRandom = 3;
constexpr int32_t modeNormal = 0, modeOneShot = 1, modeLoop = 2;

// Limits every number read from an opcode, not just frame positions. 1e12 is well inside uint64_t,
// so the casts of offset, end and loop points stay defined.
constexpr double maxPointFrames = 1e12;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// plain char can hold for bytes above 127.
std::string lower (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

/** Numbered opcodes count as one in the report: "locc64" is "loccN". */
std::string reportName (const std::string& name)
{
    std::string result;

    // A whole run of digits becomes a single N, so "eq1_freq" is counted as "eqN_freq". Names are
    // cut at 48 characters to keep report entries short.
    for (size_t i = 0; i < name.size() && result.size() < 48; ++i)
    {
        if (std::isdigit ((unsigned char) name[i]))
        {
            while (i + 1 < name.size() && std::isdigit ((unsigned char) name[i + 1]))
                ++i;

            result.push_back ('N');
        }
        else
        {
            result.push_back (name[i]);
        }
    }

    return result;
}

// True when name is prefix followed by one to three digits and nothing else: "locc64" with "locc"
// gives 64, while "locc" and "locc1234" fail. On a failure number may already hold a partial
// value, so use it only after true.
bool endsWithNumber (const std::string& name, const char* prefix, int& number)
{
    const size_t n = std::char_traits<char>::length (prefix);

    if (name.size() <= n || name.size() > n + 3 || name.compare (0, n, prefix) != 0)
        return false;

    number = 0;

    for (size_t i = n; i < name.size(); ++i)
    {
        if (! std::isdigit ((unsigned char) name[i]))
            return false;

        number = number * 10 + (name[i] - '0');
    }

    return true;
}

/** The path with each missing component looked up ignoring case. */
std::string matchCase (const std::string& path)
{
    std::error_code ec;

    // The exact path is tried first, so folders are listed only when the name as written does not
    // exist.
    if (fs::exists (path, ec))
        return path;

    const fs::path wanted (path);
    fs::path found = wanted.root_path();

    for (const auto& part : wanted.relative_path())
    {
        const auto direct = found / part;

        // "." and ".." are followed without a lookup, since a directory listing does not contain
        // them. A component that exists as written wins over one that differs in case.
        if (part == "." || part == ".." || fs::exists (direct, ec))
        {
            found = direct;
            continue;
        }

        const auto name = lower (part.string());
        bool matched = false;
        int looked = 0;

        // A folder of millions of entries is not searched through.
        for (fs::directory_iterator it (found.empty() ? fs::path (".") : found, ec), end;
             ! ec && it != end && looked < 100000; it.increment (ec), ++looked)
        {
            if (lower (it->path().filename().string()) == name)
            {
                found = it->path();
                matched = true;
                break;
            }
        }

        // One unmatched component gives back the path as it was written, so an error message shows
        // the name from the SFZ file and not a half-corrected one.
        if (! matched)
            return path;
    }

    return found.string();
}

/** Joins the SFZ groups that turn one another off: regions of one joined
    set choke each other. */
class ExclusiveSets
{
public:
    // An id seen for the first time becomes its own root. Otherwise the parents are followed up to
    // the entry that points to itself.
    int find (int id)
    {
        auto it = parent.emplace (id, id).first;

        while (it->second != it->first)
            it = parent.find (it->second);

        return it->first;
    }

    void join (int a, int b)
    {
        const int ra = find (a), rb = find (b);

        // The smaller root always becomes the parent, so a set's root is its lowest id and the
        // parent chains cannot form a loop. After join (5, 2) and join (2, 9), both 5 and 9 lead
        // to 2.
        if (ra != rb)
            parent[std::max (ra, rb)] = std::min (ra, rb);

        // Marked even when both ids are the same, because a group that turns itself off is also a
        // set that chokes.
        joined.insert (std::min (ra, rb));
    }

    /** 1, 2... for the sets with a join; 0 for an id nothing turns off. */
    int32_t numberOf (int id)
    {
        const int root = find (id);

        if (joined.count (root) == 0)
        {
            // Joined later through another member?
            bool any = false;

            for (int j : joined)
                any = any || find (j) == root;

            if (! any)
                return 0;
        }

        // Numbers are given in the order sets are first asked for, starting at 1 because 0 means
        // no exclusive group. Call this only after the last join: a later one could change the
        // root and with it the number.
        return numbers.emplace (root, (int32_t) numbers.size() + 1).first->second;
    }

private:
    std::map<int, int> parent;
    std::set<int> joined;
    std::map<int, int32_t> numbers;
};

/** What makes regions belong to one of our groups. */
struct GroupKey
{
    bool releaseTrigger = false;
    float releaseDecay = 0.0f;
    int32_t choice = 0;
    int switchKey = -1;
    int channel = -1;
    int controller = -1, controllerLow = 0, controllerHigh = 127;

    auto tie() const
    {
        // Regions share a group exactly when all of these fields are equal. A new field must be
        // added here too, or regions that differ only in it would be merged into one group.
        return std::tie (
            switchKey, releaseTrigger, releaseDecay, choice, channel, controller, controllerLow, controllerHigh);
    }

    bool operator<(const GroupKey& other) const { return tie() < other.tie(); }
};

// Serves one conversion: run() appends to doc, and the collected regions, exclusive sets and
// default switch are not reset. It keeps references to the file, document, report and error text,
// which must outlive it.
class Converter
{
public:
    Converter (const MSfzFile& file, const std::string& filePath, MInstrumentDocument& document,
        MSfzImport::Report& out, MSfzImport::MissingSamples whenMissing, std::string& errorText)
        : sfz (file)
        , path (filePath)
        , doc (document)
        , report (out)
        , missing (whenMissing)
        , error (errorText)
    {
    }

    bool run();

private:
    // A converted region waiting for its group. The sequence value orders zones within the group,
    // and the label, if there is one, can become the group's name.
    struct Made
    {
        GroupKey key;
        MInstrumentDocument::Zone zone;
        double sequence = 0;
        std::string label;
        bool isDefaultSwitch = false;
    };

    bool convertRegion (const MSfzFile::Region& region);
    bool fail (const MSfzFile::Opcode& at, const std::string& why);
    bool number (const MSfzFile::Region& region, const char* name, double& value);
    bool key (const MSfzFile::Region& region, const char* name, int& value);
    void approximate (const std::string& name) { ++report.approximated[name]; }

    const MSfzFile& sfz;
    const std::string path;
    MInstrumentDocument& doc;
    MSfzImport::Report& report;
    const MSfzImport::MissingSamples missing;
    std::string& error;

    // The result of opening one sample file, kept by path so that many regions using the same file
    // read it once, failures included.
    struct SampleInfo
    {
        bool readable = false;
        std::string why;
        MZoneRecord record;
    };

    std::map<std::string, SampleInfo> samples;
    std::vector<Made> made;
    ExclusiveSets exclusive;
    std::vector<std::pair<size_t, std::pair<int, int>>> exclusiveOf; // made index, (group, off_by)
    int defaultSwitch = -1;
};

// Names the file and line of the opcode itself, such as "piano.sfz:12: reason". It returns false
// so that callers can write "return fail (...)".
bool Converter::fail (const MSfzFile::Opcode& at, const std::string& why)
{
    error = fs::path (at.file).filename().string() + ":" + std::to_string (at.line) + ": " + why;
    return false;
}

// Leaves value untouched when it returns false, which callers rely on to preset their defaults.
// Text after a leading number is accepted, so "12dB" reads as 12; text with no number, infinity
// and NaN are reported and treated as if the opcode were absent.
bool Converter::number (const MSfzFile::Region& region, const char* name, double& value)
{
    const auto* opcode = region.find (name);

    if (opcode == nullptr)
        return false;

    char* end = nullptr;
    const double parsed = std::strtod (opcode->value.c_str(), &end);

    if (end == opcode->value.c_str() || ! std::isfinite (parsed))
    {
        ++report.ignored[std::string (name) + " (not a number)"];
        return false;
    }

    // Far beyond any meaningful value: bounded before it meets a record.
    value = std::clamp (parsed, -maxPointFrames, maxPointFrames);
    return true;
}

// Like number(), but for keys, with the region's note offset added. The sum may lie outside 0 to
// 127, so callers check or clamp it.
bool Converter::key (const MSfzFile::Region& region, const char* name, int& value)
{
    const auto* opcode = region.find (name);

    if (opcode == nullptr)
        return false;

    int parsed = 0;

    if (! MSfzFile::parseKey (opcode->value, parsed))
    {
        ++report.ignored[std::string (name) + " (not a key)"];
        return false;
    }

    value = parsed + region.noteOffset;
    return true;
}

// Converts the regions, numbers the exclusive sets, creates the groups and then fills them with
// zones. The first region that fails ends the import, and doc may then be left incomplete.
bool Converter::run()
{
    for (const auto& [header, count] : sfz.ignoredHeaders)
        report.ignored[header] += count;

    for (const auto& region : sfz.regions)
        if (! convertRegion (region))
            return false;

    // Regions can be skipped without an error, so this catches a file in which none was left to
    // play.
    if (made.empty())
    {
        error = fs::path (path).filename().string() + ": no region plays a sample";
        return false;
    }

    for (const auto& [index, pair] : exclusiveOf)
    {
        // Regions whose SFZ group nothing turns off stay free (id 0).
        const auto [group, offBy] = pair;
        // Done after the last region because any region can merge two sets. A region with only
        // off_by takes the number of the group that turns it off.
        made[index].zone.record.exclusiveGroup = exclusive.numberOf (group != 0 ? group : offBy);
    }

    // Key-switched groups first: a switch empties the active list and the
    // groups after it in the same pass come back at once.
    std::map<GroupKey, size_t> groupOf;
    // Points into made, which must not grow from here on.
    std::vector<const Made*> ordered;

    for (const auto& m : made)
        ordered.push_back (&m);

    // The sort is stable, so within the key-switched groups and within the rest the order of the
    // file is kept.
    std::stable_sort (ordered.begin(), ordered.end(),
        [] (const Made* a, const Made* b) { return (a->key.switchKey >= 0) > (b->key.switchKey >= 0); });

    for (const Made* m : ordered)
    {
        // The first region with a given key creates the group, and its label names it. Later
        // regions with an equal key find the entry and add only their zone.
        auto [it, added] = groupOf.emplace (m->key, doc.groups.size());

        if (added)
        {
            MInstrumentDocument::Group group;
            auto& r = group.record;
            const auto& k = m->key;
            group.name = m->label;

            if (group.name.empty())
            {
                group.name = k.releaseTrigger ? "Release" : "Main";

                if (k.switchKey >= 0)
                    group.name += " (key switch " + std::to_string (k.switchKey) + ")";
                if (k.choice == choiceRoundRobin)
                    group.name += " (round robin)";
                if (k.choice == choiceRandom)
                    group.name += " (random)";
                if (k.controller >= 0)
                    group.name += " (CC " + std::to_string (k.controller) + ")";
                if (k.channel >= 0)
                    group.name += " (channel " + std::to_string (k.channel + 1) + ")";
            }

            group.name = group.name.substr (0, 64);
            r.zoneChoice = k.choice;
            r.releaseTrigger = k.releaseTrigger ? 1 : 0;
            r.releaseTriggerDecay = k.releaseDecay;
            r.active = 1;

            // At most one of the three conditions is set in a key, since convertRegion accepts a
            // channel only without a key switch, and a controller only without either. The order
            // of these branches therefore hides nothing.
            if (k.switchKey >= 0)
            {
                r.switchMode = switchByNote;
                r.switchKey = k.switchKey;
                r.active = 0;
            }
            else if (k.controller >= 0)
            {
                r.switchMode = switchByController;
                r.switchController = k.controller;
                r.switchControllerLow = k.controllerLow;
                r.switchControllerHigh = k.controllerHigh;
                // Controllers start at 0.
                r.active = k.controllerLow <= 0 ? 1 : 0;
            }
            else if (k.channel >= 0)
            {
                r.switchMode = switchByChannel;
                r.switchChannel = k.channel;
            }

            doc.groups.push_back (std::move (group));
        }
    }

    // Round robins play their zones in sequence order.
    std::vector<std::vector<std::pair<double, const Made*>>> zonesOf (doc.groups.size());

    // A second pass, because zonesOf is sized by the final number of groups.
    for (const Made* m : ordered)
        zonesOf[groupOf[m->key]].emplace_back (m->sequence, m);

    int lowestSwitch = -1;

    for (const auto& [k, index] : groupOf)
        if (k.switchKey >= 0 && (lowestSwitch < 0 || k.switchKey < lowestSwitch))
            lowestSwitch = k.switchKey;

    // With no sw_default the lowest switch is on, so the instrument sounds
    // before any switch is pressed.
    const int firstSwitch = defaultSwitch >= 0 ? defaultSwitch : lowestSwitch;

    for (const auto& [k, index] : groupOf)
    {
        auto& zones = zonesOf[index];
        // Zones outside a round robin all have sequence 0, so the stable sort leaves them in file
        // order.
        std::stable_sort (zones.begin(), zones.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

        for (const auto& [sequence, m] : zones)
            doc.groups[index].zones.push_back (m->zone);

        if (k.switchKey >= 0 && k.switchKey == firstSwitch)
            doc.groups[index].record.active = 1;
    }

    return true;
}

// Turns one region into an entry of made. Skipping a region counts the reason and returns true, so
// the import goes on; false is kept for errors that end it.
bool Converter::convertRegion (const MSfzFile::Region& region)
{
    // Being listed here only keeps a name out of the report of ignored opcodes. An opcode handled
    // below must be listed too, or it would be counted as ignored although it works.
    static const std::set<std::string> understood = { "sample", "lokey", "hikey", "key", "lovel", "hivel",
        "pitch_keycenter", "tune", "pitch", "transpose", "volume", "amplitude", "pan", "offset", "end", "loop_mode",
        "loopmode", "loop_start", "loopstart", "loop_end", "loopend", "ampeg_attack", "ampeg_decay", "ampeg_sustain",
        "ampeg_release", "ampeg_hold", "ampeg_delay", "trigger", "rt_decay", "group", "off_by", "seq_length",
        "seq_position", "lorand", "hirand", "sw_lokey", "sw_hikey", "sw_last", "sw_lolast", "sw_hilast", "sw_default",
        "sw_label", "lochan", "hichan", "amp_veltrack", "pitch_keytrack", "loop_crossfade", "group_label",
        "master_label", "global_label", "region_label", "off_mode" };

    for (const auto& [name, opcode] : region.opcodes)
    {
        int cc = 0;

        if (understood.count (name) == 0 && ! endsWithNumber (name, "locc", cc) && ! endsWithNumber (name, "hicc", cc)
            && name.rfind ("hint_", 0) != 0)
            ++report.ignored[reportName (name)];
    }

    const auto* sampleOpcode = region.find ("sample");

    if (sampleOpcode == nullptr || sampleOpcode->value.empty())
    {
        ++report.ignored["regions without a sample"];
        return true;
    }

    if (sampleOpcode->value[0] == '*')
    {
        ++report.ignored["sample=" + sampleOpcode->value.substr (0, 16) + " (generated sound)"];
        return true;
    }

    const std::string file = MSfzImport::samplePath (sfz, region);

    // The extra byte leaves room for a terminating zero.
    if ((int64_t) file.size() + 1 > maxTextBytes)
        return fail (*sampleOpcode, "the sample path is longer than " + std::to_string (maxTextBytes - 1) + " bytes");

    // Only a path not seen before is opened. Later regions with the same sample reuse the stored
    // record or the stored reason.
    auto [known, added] = samples.emplace (file, SampleInfo {});

    if (added)
    {
        auto& info = known->second;

        if (! MFileSystem::isRegularFile (file))
            info.why = "not found as a regular file";
        else
            info.readable = MInstrumentWriter::recordFromWave (file, info.record, &info.why);

        if (info.why.empty() && ! info.readable)
            info.why = "not a sample file that can be read";
    }

    const SampleInfo& info = known->second;
    MInstrumentDocument::Zone zone;
    zone.sampleName = file;
    zone.sourcePath = file;
    auto& r = zone.record;

    if (info.readable)
        r = info.record;
    else if (missing == MSfzImport::MissingSamples::fail)
        return fail (*sampleOpcode, "sample \"" + sampleOpcode->value + "\" (" + file + "): " + info.why);
    else
        r.sampleEnd = UINT32_MAX; // the load sets it from the sample it finds

    // Must be taken before the playback mode is overwritten below. It decides both the default
    // mode and whether the file's own loop points are kept.
    const bool fileLoops = info.readable && r.playbackMode == modeLoop;

    // SFZ's own defaults, not the sample file's: middle C, a plain
    // envelope with no release.
    r.rootKey = 60 + region.noteOffset;
    r.keyLow = 0;
    r.keyHigh = 127;
    r.velocityLow = 0;
    r.velocityHigh = 127;
    r.attack = r.decay = r.sustain = r.release = 0.0f;
    r.gain = r.pan = r.fineTune = 0.0f;
    r.playbackMode = fileLoops ? modeLoop : modeNormal;

    int k = 0;

    // The order gives the more specific opcode the last word: key sets range and root together,
    // then lokey, hikey and pitch_keycenter override their part. With key=60 and lokey=58 the zone
    // covers 58 to 60 with root 60.
    if (key (region, "key", k))
        r.keyLow = r.keyHigh = r.rootKey = k;
    if (key (region, "lokey", k))
        r.keyLow = k;
    if (key (region, "hikey", k))
        r.keyHigh = k;

    if (const auto* centre = region.find ("pitch_keycenter"); centre != nullptr && lower (centre->value) == "sample")
        r.rootKey = info.readable ? info.record.rootKey : 60;
    else if (key (region, "pitch_keycenter", k))
        r.rootKey = k;

    // hikey=-1 is SFZ's way to leave a region out of the keyboard.
    if (r.keyHigh < 0 || r.keyLow > 127 || r.keyLow > r.keyHigh)
    {
        ++report.ignored["regions no key reaches"];
        return true;
    }

    // Clamped only after the check above. Clamping first would turn a high key of -1 into 0 and
    // make the region sound on the lowest key.
    r.keyLow = std::clamp (r.keyLow, 0, 127);
    r.keyHigh = std::clamp (r.keyHigh, 0, 127);
    r.rootKey = std::clamp (r.rootKey, -128, 255);

    double v = 0;

    if (number (region, "lovel", v))
        r.velocityLow = (int32_t) std::clamp (v, 0.0, 127.0);
    if (number (region, "hivel", v))
        r.velocityHigh = (int32_t) std::clamp (v, 0.0, 127.0);

    double cents = 0;

    // The alias pitch is read only when tune gives no number. Everything adds up in cents: tune=50
    // with transpose=-2 makes 50 - 200 = -150.
    if (number (region, "tune", v) || number (region, "pitch", v))
        cents += v;
    if (number (region, "transpose", v))
        cents += 100.0 * v;

    r.fineTune = (float) std::clamp (cents, -9600.0, 9600.0);

    double dB = 0;

    if (number (region, "volume", v))
        dB += v;
    // Amplitude is a percentage, so 50 adds about -6 dB to the volume. Zero or less has no
    // logarithm and counts as -144 dB.
    if (number (region, "amplitude", v))
        dB += v > 0 ? 20.0 * std::log10 (v / 100.0) : -144.0;

    r.gain = (float) std::clamp (dB, -144.0, 24.0);

    if (number (region, "pan", v))
        r.pan = (float) std::clamp (v / 100.0, -1.0, 1.0);

    if (number (region, "amp_veltrack", v) && v != 100.0)
    {
        // Full tracking or none: the nearer of the two.
        r.ignoreVelocity = std::abs (v) < 50.0 ? 1 : 0;

        // Exactly 0 is expressed without loss and is not reported. 30 becomes no tracking and 60
        // full tracking, and both count as approximated.
        if (v != 0.0)
            approximate ("amp_veltrack");
    }

    if (number (region, "pitch_keytrack", v) && v != 100.0)
    {
        r.fixedPitch = std::abs (v) < 50.0 ? 1 : 0;

        if (v != 0.0)
            approximate ("pitch_keytrack");
    }

    // Envelope: seconds and percent in SFZ, milliseconds and dB here. The
    // attack reaches its peak and the release reaches silence in their
    // time, as SFZ's; the decay is one-pole towards the sustain, its time
    // the time constant: an SFZ decay of T seconds becomes one 60 dB down
    // after T.
    auto ms = [] (double seconds) { return (float) std::clamp (seconds * 1000.0, 0.0, 600000.0); };
    double delay = 0, hold = 0, decay = 0;

    if (number (region, "ampeg_attack", v))
        r.attack = ms (v);
    if (number (region, "ampeg_decay", v))
        decay = std::max (0.0, v);
    if (number (region, "ampeg_release", v))
        r.release = ms (v);
    // Percent of the peak becomes dB: 50 gives about -6, and 100 or more gives 0. Without the
    // opcode the sustain stays at 0 dB, the full level.
    if (number (region, "ampeg_sustain", v))
        r.sustain
            = v <= 0.0 ? -144.0f : (float) std::clamp (20.0 * std::log10 (std::min (v, 100.0) / 100.0), -144.0, 0.0);

    // No delay or hold stage here: the peak comes as late, and the decay
    // ends as late, as SFZ has them.
    if (number (region, "ampeg_delay", delay) && delay > 0)
    {
        // The attack is already in milliseconds, so it goes back to seconds before the delay is
        // added: 10 ms with a delay of 0.5 s becomes 510 ms.
        r.attack = ms (r.attack / 1000.0 + delay);
        approximate ("ampeg_delay");
    }

    if (number (region, "ampeg_hold", hold) && hold > 0)
        approximate ("ampeg_hold");
    else
        hold = 0;

    // With a hold, the decay meets SFZ's halfway down it.
    r.decay = ms ((decay + 2.0 * hold) / std::log (1000.0));

    // Points: SFZ's end and loop_end name the last frame played.
    if (number (region, "offset", v))
        r.sampleStart = (uint64_t) std::max (0.0, v);

    // sampleEnd is the last frame played, so the value is stored as it is, while loopEnd below is
    // one past the last frame: end=999 stores 999, but loop_end=999 stores 1000.
    if (number (region, "end", v))
    {
        if (v <= 0)
        {
            ++report.ignored["regions silenced by end"];
            return true;
        }

        r.sampleEnd = (uint64_t) v;
    }

    const auto* mode = region.find ("loop_mode");

    if (mode == nullptr)
        mode = region.find ("loopmode");

    if (mode != nullptr)
    {
        const auto name = lower (mode->value);

        if (name == "no_loop")
            r.playbackMode = modeNormal;
        else if (name == "one_shot")
            r.playbackMode = modeOneShot;
        else if (name == "loop_continuous" || name == "loop_sustain")
            r.playbackMode = modeLoop;
        else
            ++report.ignored["loop_mode=" + name.substr (0, 24)];

        if (name == "loop_sustain")
            approximate ("loop_mode=loop_sustain");
    }

    const bool hasLoopStart = number (region, "loop_start", v) || number (region, "loopstart", v);

    if (hasLoopStart)
        r.loopStart = (uint64_t) std::max (0.0, v);

    const bool hasLoopEnd = number (region, "loop_end", v) || number (region, "loopend", v);

    if (hasLoopEnd)
        r.loopEnd = (uint64_t) std::max (0.0, v) + 1;

    // Reached when the region asks for a loop that the file does not define. An unknown sample
    // end, UINT32_MAX, is passed on unchanged, since adding 1 would turn the marker into an
    // ordinary frame number.
    if (r.playbackMode == modeLoop && ! fileLoops)
    {
        // Loop points default to the whole sample.
        if (! hasLoopStart)
            r.loopStart = 0;
        if (! hasLoopEnd)
            r.loopEnd = r.sampleEnd == UINT32_MAX ? r.sampleEnd : r.sampleEnd + 1;
    }

    if (number (region, "loop_crossfade", v) && v > 0)
    {
        r.loopCrossfade = 1;
        approximate ("loop_crossfade");
    }

    Made m;
    // The reference r still points at the local zone that is moved from here, so every change to
    // the record has to come before this line.
    m.zone = std::move (zone);

    // What decides the group.
    auto& g = m.key;

    // Without a trigger opcode, or with "attack", the key keeps its default and the zone plays on
    // note-on. With rt_decay=6 the release decay is 12000 / 6 = 2000 ms, which has halved the
    // velocity, or -6 dB, after 1000 ms.
    if (const auto* trigger = region.find ("trigger"))
    {
        const auto name = lower (trigger->value);

        if (name == "release" || name == "release_key")
        {
            g.releaseTrigger = true;

            if (name == "release_key")
                approximate ("trigger=release_key");

            // rt_decay is dB per second held; the release trigger here
            // scales velocity down to nothing over its time. They agree at
            // -6 dB, which takes 6000 / rt_decay ms.
            if (number (region, "rt_decay", v) && v > 0)
                g.releaseDecay = (float) std::clamp (12000.0 / v, 1.0, 600000.0);
        }
        else if (name == "first" || name == "legato")
        {
            approximate ("trigger=" + name);
        }
        else if (name != "attack")
        {
            ++report.ignored["trigger=" + name.substr (0, 24)];
        }
    }

    // v keeps the length while the position goes into m.sequence. With length 3, positions 1, 2
    // and 3 get the sequences 1, 2 and 0, so the zones are stored as 3, 1, 2 and playing starts
    // with 1.
    if (number (region, "seq_length", v) && v > 1)
    {
        g.choice = choiceRoundRobin;
        number (region, "seq_position", m.sequence);

        // A round robin here starts at its second zone and wraps: the last
        // position goes first, so position 1 plays first.
        if (m.sequence >= v)
            m.sequence = 0;
    }
    else
    {
        double low = 0, high = 1;
        const bool hasLow = number (region, "lorand", low);
        const bool hasHigh = number (region, "hirand", high);

        // One of several ranges of the random value: chosen at random here,
        // each zone as likely as the next.
        if ((hasLow || hasHigh) && (low > 0 || high < 1))
        {
            g.choice = choiceRandom;
            approximate ("lorand/hirand");
        }
    }

    if (key (region, "sw_last", k) || key (region, "sw_lolast", k))
    {
        // One switch key per group is all that can be expressed, so a range from sw_lolast to
        // sw_hilast keeps its low key and is reported when the two differ.
        g.switchKey = std::clamp (k, 0, 127);

        if (int high = 0; key (region, "sw_hilast", high) && high != k)
            approximate ("sw_lolast/sw_hilast");

        if (const auto* label = region.find ("sw_label"))
            m.label = label->value;
    }

    // Held for the whole instrument, not for the region: the last region that gives one decides.
    if (key (region, "sw_default", k))
        defaultSwitch = std::clamp (k, 0, 127);

    double lowChannel = 1, highChannel = 16;
    number (region, "lochan", lowChannel);
    number (region, "hichan", highChannel);

    if (lowChannel > 1 || highChannel < 16)
    {
        // A single channel can switch a group, stored from 0, so lochan=hichan=10 becomes 9. Wider
        // ranges, and a channel combined with a key switch, are reported and the region plays on
        // all channels.
        if (lowChannel == highChannel && lowChannel >= 1 && lowChannel <= 16 && g.switchKey < 0)
            g.channel = (int) lowChannel - 1;
        else
            approximate ("lochan/hichan");
    }

    // Controller conditions: the first that limits anything switches the
    // group; the rest are not expressed.
    std::map<int, std::pair<int, int>> conditions;

    for (const auto& [name, opcode] : region.opcodes)
    {
        int cc = 0;
        const bool isLow = endsWithNumber (name, "locc", cc);

        if (! isLow && ! endsWithNumber (name, "hicc", cc))
            continue;

        if (cc >= midiValueCount || ! number (region, name.c_str(), v))
            continue;

        // Both limits of a controller meet in one entry, whichever comes first, and a missing one
        // keeps 0 or 127. The map is sorted, so the loop below tries the lowest controller number
        // first.
        auto& range = conditions.emplace (cc, std::make_pair (0, 127)).first->second;
        (isLow ? range.first : range.second) = (int) std::clamp (v, 0.0, 127.0);
    }

    for (const auto& [cc, range] : conditions)
    {
        // A range of 0 to 127 limits nothing, so it neither takes the single controller place nor
        // counts as approximated.
        if (range.first == 0 && range.second == 127)
            continue;

        if (g.controller < 0 && g.switchKey < 0 && g.channel < 0)
        {
            g.controller = cc;
            g.controllerLow = range.first;
            g.controllerHigh = range.second;
        }
        else
        {
            approximate ("loccN/hiccN");
        }
    }

    // A key switch's sw_label comes first, then group_label, then master_label.
    if (m.label.empty())
        for (const char* name : { "group_label", "master_label" })
            if (const auto* label = region.find (name); label != nullptr && m.label.empty())
                m.label = label->value;

    double group = 0, offBy = 0;
    const bool inGroup = number (region, "group", group) && group != 0;
    const bool turnedOff = number (region, "off_by", offBy) && offBy != 0;

    if (inGroup || turnedOff)
    {
        // Values within 1e9 fit an int, so the casts are defined for whatever number the file
        // holds.
        const int a = (int) std::clamp (group, -1e9, 1e9), b = (int) std::clamp (offBy, -1e9, 1e9);

        // Our exclusive groups choke both ways: a region turned off by
        // another group joins that group's set.
        if (turnedOff)
        {
            // Without a group of its own, the region joins b with itself, which marks that set as
            // one that chokes. With group=1 and off_by=2, sets 1 and 2 become one.
            exclusive.join (a != 0 ? a : b, b);

            if (a != b)
                approximate ("off_by (one way in SFZ, both ways here)");
        }

        // made.size() is the index this region is about to get, so this has to stay ahead of the
        // push_back below.
        exclusiveOf.emplace_back (made.size(), std::make_pair (a, b));
    }

    made.push_back (std::move (m));
    return true;
}
} // namespace

bool MSfzImport::read (
    const std::string& path, MInstrumentDocument& doc, Report& report, MissingSamples missing, std::string& error)
{
    MSfzFile sfz;

    if (! sfz.read (path, error))
        return false;

    return convert (sfz, path, doc, report, missing, error);
}

bool MSfzImport::convert (const MSfzFile& sfz, const std::string& path, MInstrumentDocument& doc, Report& report,
    MissingSamples missing, std::string& error)
{
    // Starts from an empty document, so whatever doc held is lost even when the conversion fails.
    // The report is not cleared: counts add to those already in it.
    doc = MInstrumentDocument();
    doc.name = fs::path (path).stem().string().substr (0, (size_t) maxTextBytes - 1);
    doc.vendor = "";
    doc.layoutXml = MDefaultLayout::document();
    // Many SFZ instruments layer and sustain: a larger pool than a file of
    // ours starts with.
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 64;

    Converter converter (sfz, path, doc, report, missing, error);
    return converter.run();
}

// For a folder "/lib/piano", default_path "..\Samples\" and sample "C4.wav", the result is
// "/lib/Samples/C4.wav", with its case matched to the disk. Without a sample opcode the path is
// empty.
std::string MSfzImport::samplePath (const MSfzFile& sfz, const MSfzFile::Region& region)
{
    const auto* sample = region.find ("sample");

    if (sample == nullptr)
        return {};

    // Plain joining without a separator, so a default_path that does not end in a slash acts as a
    // prefix of the file name: "Samples/soft_" with "C4.wav" gives "Samples/soft_C4.wav".
    std::string name = region.defaultPath + sample->value;
    std::replace (name.begin(), name.end(), '\\', '/');

    if (name.empty() || name[0] != '/')
        name = sfz.folder + "/" + name;

    return matchCase (fs::path (name).lexically_normal().string());
}

} // namespace orvel
