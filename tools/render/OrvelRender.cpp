// orvel-render: plays a standard MIDI file through an instrument with the
// plug-in's own processor, the way an offline host bounce does, and writes
// the result as a WAV file; or many MIDI files into a folder, several at once.

#include "MidiAppend.h"
#include "RenderBatch.h"
#include "RenderProgress.h"

#include <ToolFiles.h>

#include <CQRN.h>
#include <CSettingsFile.h>
#include <MInstrumentFile.h>
#include <MMidi.h>
#include <MRelaxed.h>
#include <platform/MFileSystem.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

constexpr const char* help
    = "usage: orvel-render --instrument FILE.qrx --midi FILE.mid --out FILE.wav [OPTIONS] [--save-state FILE]\n"
      "       orvel-render --instrument FILE.qrx --out-dir DIR [--jobs N] [OPTIONS] MIDI-FILE-OR-FOLDER...\n"
      "       orvel-render --help | --version\n"
      "\n"
      "Plays standard MIDI files through an instrument with the plug-in's own processor, as a\n"
      "host's offline bounce does, and writes WAV files.\n"
      "\n"
      "  --instrument FILE     the instrument (.qrx, .sfz, or a bank's preset: BANK.sf2#BANK:PROGRAM); may be\n"
      "                        left out when --state names one\n"
      "  --state FILE          a state the plug-in saved: its instrument with its live settings\n"
      "  --midi FILE           the MIDI file (format 0 or 1) of a single render\n"
      "  --out FILE            the WAV file of a single render\n"
      "  --save-state FILE     after a single render, write the plug-in's state (as --state reads it)\n"
      "  --out-dir DIR         render every MIDI file given (a folder: its .mid and .midi files)\n"
      "                        into DIR, one WAV file named after each\n"
      "  --jobs N              renders at once with --out-dir (default: all cores)\n"
      "  --sample-rate HZ      default 44100\n"
      "  --block-size N        default 512\n"
      "  --outputs N           stereo output pairs written, 1 to 16 (default 1)\n"
      "  --tail SECONDS        rendered after the last MIDI event (default 2)\n"
      "  --bits 16|24|32f      the WAV sample format (default 24)\n"
      "  --max-seconds S       the longest render accepted (default 3600)\n"
      "  --memory-limit MB     the sample memory the instrument may take\n"
      "  --seed N              random zone choice starts from N (0 to 4294967295) at every file;\n"
      "                        default: the state's seed, else a fixed one\n"
      "  --no-clip             with --bits 32f, keep samples beyond full scale (the instrument's\n"
      "                        output clipping included)\n"
      "  --shard K/N           with --out-dir: of all inputs sorted by path, render those whose\n"
      "                        index modulo N is K (K from 0)\n"
      "  --skip-existing       with --out-dir: leave out inputs whose WAV file is complete\n"
      "  --report FILE         with --out-dir: append one JSON line per input to FILE\n"
      "  --help, --version\n"
      "\n"
      "One line per render on stdout (with --out-dir: the MIDI file, then a total line); errors\n"
      "on stderr; progress on stderr only when it is a terminal. Exit status 0 when every file\n"
      "rendered, 1 when one failed, 2 for bad arguments.\n";

constexpr const char* seeHelp = "; see orvel-render --help";

/** A problem that ends the run; the message is the one line shown. */
struct Failure
{
    juce::String message;
    int exitCode = 1;
};

struct Options
{
    bool help = false;
    bool version = false;
    juce::File instrument; // may be empty when a state names it
    juce::File state;      // a state chunk saved by the plug-in
    juce::File midi;
    juce::File out;
    juce::File saveState; // where the state after the render goes
    double sampleRate = 44100.0;
    int blockSize = 512;
    int outputs = 1;
    double tail = 2.0;
    int bits = 24;
    double maxSeconds = 3600.0; // a longer render is refused: a few bytes of MIDI can ask for years
    int64_t memoryLimitMb = 0;  // 0: the engine's default
    std::optional<uint32_t> seed;
    bool noClip = false;

    // Many files: MIDI files and folders into a folder, jobs at once.
    juce::StringArray inputs;
    juce::File outDir;
    int jobs = 1;
    juce::StringArray passedOn; // the options each file's render takes over
    int shard = 0, shards = 1;
    bool skipExisting = false;
    juce::File report;

    // A process that renders the files its parent sends (see RenderBatch).
    bool worker = false;

    bool isBatch() const { return outDir != juce::File(); }
};

double parseNumber (const juce::String& option, const juce::String& text, double low, double high)
{
    const auto trimmed = text.trim();
    const char* begin = trimmed.toRawUTF8();
    char* end = nullptr;
    const double value = std::strtod (begin, &end);

    if (trimmed.isEmpty() || end == begin || *end != '\0' || ! std::isfinite (value) || value < low || value > high)
        throw Failure { option + " needs a number from " + juce::String (low) + " to " + juce::String (high)
                + ", not \"" + text + "\"",
            2 };

    return value;
}

int parseWhole (const juce::String& option, const juce::String& text, int low, int high)
{
    const double value = parseNumber (option, text, low, high);

    if (value != std::floor (value))
        throw Failure { option + " needs a whole number, not \"" + text + "\"", 2 };

    return (int) value;
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;
    std::map<juce::String, juce::String> given;
    static const juce::StringArray known { "--instrument", "--state", "--midi", "--out", "--sample-rate",
        "--block-size", "--outputs", "--tail", "--bits", "--max-seconds", "--memory-limit", "--out-dir", "--jobs",
        "--save-state", "--seed", "--shard", "--report" };
    static const juce::StringArray flags { "--no-clip", "--skip-existing", "--worker" };
    // What a render of one file among many takes over from the command line.
    static const juce::StringArray passed { "--instrument", "--state", "--sample-rate", "--block-size", "--outputs",
        "--tail", "--bits", "--max-seconds", "--memory-limit", "--seed" };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];

        if (option == "--help" || option == "-h")
        {
            options.help = true;
            return options;
        }

        if (option == "--version")
        {
            options.version = true;
            return options;
        }

        if (! option.startsWith ("-"))
        {
            options.inputs.add (option);
            continue;
        }

        if (flags.contains (option))
        {
            if (given.count (option) != 0)
                throw Failure { option + " is given twice", 2 };

            given[option] = {};
            continue;
        }

        if (! known.contains (option))
            throw Failure { "unknown argument \"" + option + "\"" + seeHelp, 2 };

        if (i + 1 >= args.size())
            throw Failure { option + " needs a value" + seeHelp, 2 };

        if (given.count (option) != 0)
            throw Failure { option + " is given twice", 2 };

        given[option] = args[++i];
    }

    const auto file
        = [] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

    options.worker = given.count ("--worker") != 0;
    options.noClip = given.count ("--no-clip") != 0;
    options.skipExisting = given.count ("--skip-existing") != 0;

    if (options.worker)
    {
        // The files come on stdin: neither a single render nor a folder.
    }
    else if (given.count ("--out-dir") != 0)
    {
        options.outDir = file (given["--out-dir"]);

        for (const char* single : { "--midi", "--out", "--save-state" })
            if (given.count (single) != 0)
                throw Failure { juce::String (single) + " is for a single render, not with --out-dir" + seeHelp, 2 };

        if (options.inputs.isEmpty())
            throw Failure { juce::String ("--out-dir needs MIDI files or folders to render") + seeHelp, 2 };

        options.jobs = juce::SystemStats::getNumCpus();
    }
    else
    {
        if (! options.inputs.isEmpty())
            throw Failure { "unexpected argument \"" + options.inputs[0] + "\" (MIDI files as arguments need --out-dir)"
                    + seeHelp,
                2 };

        for (const char* many : { "--jobs", "--shard", "--skip-existing", "--report" })
            if (given.count (many) != 0)
                throw Failure { juce::String (many) + " is for --out-dir" + seeHelp, 2 };

        for (const char* required : { "--midi", "--out" })
            if (given.count (required) == 0)
                throw Failure { juce::String ("missing ") + required + seeHelp, 2 };

        options.midi = file (given["--midi"]);
        options.out = file (given["--out"]);
    }

    if (given.count ("--instrument") == 0 && given.count ("--state") == 0)
        throw Failure { juce::String ("missing --instrument (or a --state that names one)") + seeHelp, 2 };

    if (given.count ("--instrument") != 0)
        options.instrument = file (given["--instrument"]);

    if (given.count ("--state") != 0)
        options.state = file (given["--state"]);

    if (given.count ("--save-state") != 0)
        options.saveState = file (given["--save-state"]);

    if (given.count ("--jobs") != 0)
        options.jobs = parseWhole ("--jobs", given["--jobs"], 1, 1024);

    if (given.count ("--sample-rate") != 0)
        options.sampleRate = parseNumber ("--sample-rate", given["--sample-rate"], 8000.0, 384000.0);

    if (given.count ("--block-size") != 0)
        options.blockSize = parseWhole ("--block-size", given["--block-size"], 1, 65536);

    if (given.count ("--outputs") != 0)
        options.outputs = parseWhole ("--outputs", given["--outputs"], 1, CQRN::outputBusCount);

    if (given.count ("--tail") != 0)
        options.tail = parseNumber ("--tail", given["--tail"], 0.0, 3600.0);

    if (given.count ("--max-seconds") != 0)
        options.maxSeconds = parseNumber ("--max-seconds", given["--max-seconds"], 0.001, 1.0e7);

    if (given.count ("--memory-limit") != 0)
        options.memoryLimitMb = parseWhole ("--memory-limit", given["--memory-limit"], 1, 1 << 30);

    if (given.count ("--seed") != 0)
    {
        const auto text = given["--seed"].trim();

        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 10
            || text.getLargeIntValue() > (juce::int64) UINT32_MAX)
            throw Failure { "--seed needs a whole number from 0 to 4294967295, not \"" + given["--seed"] + "\"", 2 };

        options.seed = (uint32_t) text.getLargeIntValue();
    }

    if (given.count ("--shard") != 0)
    {
        const auto text = given["--shard"].trim();
        const auto k = text.upToFirstOccurrenceOf ("/", false, false);
        const auto n = text.fromFirstOccurrenceOf ("/", false, false);
        const auto whole
            = [] (const juce::String& t) { return t.isNotEmpty() && t.length() <= 9 && t.containsOnly ("0123456789"); };

        if (! text.contains ("/") || ! whole (k) || ! whole (n) || n.getIntValue() < 1
            || k.getIntValue() >= n.getIntValue())
            throw Failure { "--shard needs K/N with 0 <= K < N, not \"" + given["--shard"] + "\"", 2 };

        options.shard = k.getIntValue();
        options.shards = n.getIntValue();
    }

    if (given.count ("--report") != 0)
        options.report = file (given["--report"]);

    if (given.count ("--bits") != 0)
    {
        const auto bits = given["--bits"];

        if (bits == "16")
            options.bits = 16;
        else if (bits == "24")
            options.bits = 24;
        else if (bits == "32f")
            options.bits = 32; // JUCE writes 32-bit WAV data as float
        else
            throw Failure { "--bits must be 16, 24 or 32f, not \"" + bits + "\"", 2 };
    }

    for (const auto& option : passed)
        if (given.count (option) != 0)
        {
            const bool isPath = option == "--instrument" || option == "--state";
            options.passedOn.add (option);
            options.passedOn.add (isPath ? file (given[option]).getFullPathName() : given[option]);
        }

    if (options.noClip)
        options.passedOn.add ("--no-clip");

    return options;
}

/** The file's events in time order, in seconds, with its tempo map. */
struct MidiScore
{
    struct Event
    {
        double seconds;
        juce::MidiMessage message;
    };

    struct Tempo
    {
        double seconds;
        double bpm;
        double quarters = 0.0; // quarter notes before it
    };

    struct Signature
    {
        double seconds;
        int numerator;
        int denominator;
    };

    std::vector<Event> events; // what a host sends: no meta events
    std::vector<Tempo> tempi { { 0.0, 120.0 } };
    std::vector<Signature> signatures;
    double lastEventSeconds = 0.0;
};

MidiScore readMidi (const juce::File& file)
{
    const auto shown = "MIDI file \"" + file.getFullPathName() + "\"";

    // A bank's preset ("Bank.sf2#0:5") exists when its bank does.
    const auto onDisk = orvel::MInstrument::isBankPreset (file.getFullPathName().toStdString())
        ? juce::File (file.getFullPathName().upToLastOccurrenceOf ("#", false, false))
        : file;

    if (! onDisk.existsAsFile())
        throw Failure { shown + " does not exist" };

    // A FIFO or a device would block the read or never end it.
    if (! orvel::MFileSystem::isRegularFile (file.getFullPathName().toStdString()))
        throw Failure { shown + " is not a regular file" };

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        throw Failure { shown + " cannot be opened: " + stream.getStatus().getErrorMessage() };

    juce::MidiFile midiFile;
    int format = -1;

    // Hanging notes stay hanging, as a host would play them.
    if (! midiFile.readFrom (stream, false, &format) || midiFile.getNumTracks() == 0)
        throw Failure { shown + " is not a standard MIDI file" };

    if (format != 0 && format != 1)
        throw Failure { shown + " has format " + juce::String (format) + "; only formats 0 and 1 play" };

    // Ticks are divided by it: 0 ticks per quarter note (or per SMPTE frame)
    // puts every event at an infinite time.
    const int division = midiFile.getTimeFormat();

    if (division == 0 || (division < 0 && (division & 0xff) == 0))
        throw Failure { shown + " has a division of 0 ticks" };

    // Tempo events of any track apply to all of them. Timed here rather than
    // by MidiFile::convertTimestampTicksToSeconds, which walks every tempo
    // change for every event: 350 KB of them took 14 s, growing with the
    // square.
    struct TempoChange
    {
        double tick;
        double secondsPerQuarter;
    };

    std::vector<TempoChange> changes;

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        for (const auto* holder : *midiFile.getTrack (t))
            if (holder->message.isTempoMetaEvent())
                changes.push_back ({ holder->message.getTimeStamp(), holder->message.getTempoSecondsPerQuarterNote() });

    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });

    // Where each tempo starts, in ticks and seconds; 120 BPM until the first.
    struct Segment
    {
        double tick;
        double seconds;
        double secondsPerTick;
    };

    std::vector<Segment> segments { { 0.0, 0.0, 0.5 / division } };

    for (const auto& change : changes)
    {
        auto& last = segments.back();
        const double secondsPerTick = change.secondsPerQuarter / division;

        if (change.tick <= last.tick)
            last.secondsPerTick = secondsPerTick; // the last of one tick applies
        else
            segments.push_back (
                { change.tick, last.seconds + (change.tick - last.tick) * last.secondsPerTick, secondsPerTick });
    }

    const auto toSeconds = [&segments, division] (double tick)
    {
        // SMPTE: frames per second times ticks per frame.
        if (division < 0)
            return tick / (-(division >> 8) * (division & 0xff));

        const auto after = std::upper_bound (
            segments.begin(), segments.end(), tick, [] (double t, const Segment& s) { return t < s.tick; });
        const auto& segment = after == segments.begin() ? segments.front() : *(after - 1);
        return segment.seconds + (tick - segment.tick) * segment.secondsPerTick;
    };

    MidiScore score;
    std::vector<std::pair<double, double>> tempi;

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto& track = *midiFile.getTrack (t);

        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            auto message = track.getEventPointer (i)->message;
            const double seconds = std::max (0.0, toSeconds (message.getTimeStamp()));
            message.setTimeStamp (seconds);

            if (message.isTempoMetaEvent())
                tempi.emplace_back (seconds, 60.0 / message.getTempoSecondsPerQuarterNote());
            else if (message.isTimeSignatureMetaEvent())
            {
                int numerator = 4, denominator = 4;
                message.getTimeSignatureInfo (numerator, denominator);
                score.signatures.push_back ({ seconds, numerator, denominator });
            }
            else if (! message.isMetaEvent())
                score.events.push_back ({ seconds, message });
        }
    }

    const auto byTime = [] (const auto& a, const auto& b) { return a.seconds < b.seconds; };
    std::stable_sort (score.events.begin(), score.events.end(), byTime);
    std::stable_sort (score.signatures.begin(), score.signatures.end(), byTime);
    std::stable_sort (tempi.begin(), tempi.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [seconds, bpm] : tempi)
        if (std::isfinite (bpm) && bpm > 0.0)
        {
            auto& last = score.tempi.back();

            if (seconds <= last.seconds)
                last.bpm = bpm;
            else
                score.tempi.push_back ({ seconds, bpm, last.quarters + (seconds - last.seconds) * last.bpm / 60.0 });
        }

    if (! score.events.empty())
        score.lastEventSeconds = score.events.back().seconds;

    return score;
}

/** Tells the processor the file's tempo and time signature at the block
    being rendered, as a host's transport does. */
class ScorePlayHead : public juce::AudioPlayHead
{
public:
    ScorePlayHead (const MidiScore& s, double rate)
        : score (s)
        , sampleRate (rate)
    {
    }

    void moveTo (int64_t sample) noexcept { position = sample; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        const double seconds = (double) position / sampleRate;
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setTimeInSeconds (seconds);

        // Searched, not walked: a file may hold many thousands of changes,
        // and this runs for every block.
        const auto byTime = [] (double t, const auto& change) { return t < change.seconds; };
        const auto tempo = std::upper_bound (score.tempi.begin() + 1, score.tempi.end(), seconds, byTime) - 1;
        info.setBpm (tempo->bpm);
        info.setPpqPosition (tempo->quarters + (seconds - tempo->seconds) * tempo->bpm / 60.0);

        const auto signature = std::upper_bound (score.signatures.begin(), score.signatures.end(), seconds, byTime);

        if (signature != score.signatures.begin())
            info.setTimeSignature (TimeSignature { (signature - 1)->numerator, (signature - 1)->denominator });

        return info;
    }

private:
    const MidiScore& score;
    const double sampleRate;
    int64_t position = 0;
};

/** Stands in for the processor's engine callbacks during the load: a tool
    has nobody to ask where a missing sample went, so it reports it. */
class LoadDelegate : public orvel::QRXDelegate
{
public:
    /** processor: the one whose callbacks run meanwhile; null for the engine alone. */
    explicit LoadDelegate (orvel::QRXDelegate* processor)
        : owner (processor)
    {
    }

    bool loadProgress (float fraction, const std::string& group, const std::string& sample) override
    {
        return owner == nullptr || owner->loadProgress (fraction, group, sample);
    }

    void activeGroupsChanged() override
    {
        if (owner != nullptr)
            owner->activeGroupsChanged();
    }

    void locateMissingSample (const std::string& path, char (&)[orvel::missingSamplePathBytes]) override
    {
        if (missing.empty())
            missing = path;
    }

    void settingsChanged() override
    {
        if (owner != nullptr)
            owner->settingsChanged();
    }

    std::string missing;

private:
    orvel::QRXDelegate* owner;
};

double processCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

/** A saved state: the instrument path it names and the block after it. */
struct SavedState
{
    juce::String path;
    juce::MemoryBlock block;
};

/** Reads a state file, refusing one larger than any state of the instrument
    could be: its path, the settings record, two counts and one group record
    for each group the instrument file has room for. */
SavedState readState (const juce::File& stateFile, const juce::File& instrumentOption)
{
    const auto shown = "state file \"" + stateFile.getFullPathName() + "\"";
    orvel::MFileStream file;

    if (! orvel::MFileSystem::isRegularFile (stateFile.getFullPathName().toStdString()))
        throw Failure { shown + (stateFile.exists() ? " is not a regular file" : " does not exist") };

    if (! file.openForReading (stateFile.getFullPathName().toStdString()))
        throw Failure { shown + " cannot be read" };

    // The chunk: the instrument's path, a zero byte, then the saved settings.
    std::vector<char> head ((size_t) std::min<int64_t> (file.size(), CQRN::maxStatePathBytes));
    file.read (head.data(), head.size());
    const auto zero = std::find (head.begin(), head.end(), '\0');

    if (file.size() > 0 && zero == head.end())
        throw Failure { shown + " is not a saved state of this plug-in" };

    SavedState state;
    state.path = juce::String::fromUTF8 (head.data(), (int) (zero - head.begin()));

    // An instrument named on the command line replaces the one the state names.
    const auto instrument = instrumentOption != juce::File() ? instrumentOption : juce::File (state.path);

    if (state.path.isEmpty() && instrumentOption == juce::File())
        throw Failure { shown + " names no instrument" };

    if (! instrument.existsAsFile())
        throw Failure { "instrument \"" + instrument.getFullPathName() + "\" does not exist" };

    const auto pathBytes = (int64_t) (zero - head.begin()) + 1;
    const int64_t groupRoom = instrument.getSize() / orvel::MInstrumentFile::minimumGroupBytes;
    const int64_t largest = pathBytes + (int64_t) sizeof (orvel::MInstrumentSettings) + 8
        + groupRoom * (int64_t) sizeof (orvel::MGroupRecord);

    if (file.size() > largest)
        throw Failure { shown + " is larger than any state of \"" + instrument.getFullPathName() + "\" can be ("
            + juce::String (file.size()) + " bytes, at most " + juce::String (largest) + ")" };

    const auto rest = (size_t) std::max<int64_t> (0, file.size() - pathBytes);
    state.block.setSize (rest);

    if (! file.seek (pathBytes) || file.read (state.block.getData(), rest) != rest)
        throw Failure { shown + " cannot be read" };

    return state;
}

/** Fails when the load did not give the instrument asked for, and shows what
    of an imported instrument did not carry over. */
void checkLoad (const orvel::MInstrument& instrument, bool loaded, const juce::File& file, const LoadDelegate& delegate)
{
    const auto shown = "instrument \"" + file.getFullPathName() + "\"";

    if (! loaded)
    {
        const bool imported = orvel::MInstrument::isImportedFormat (file.getFullPathName().toStdString());

        if (! instrument.lastLoadError().empty())
            throw Failure { shown + " cannot be loaded: " + juce::String (instrument.lastLoadError())
                + (imported ? "" : " (--memory-limit raises it)") };

        throw Failure { shown + " cannot be read as an instrument file" };
    }

    if (! delegate.missing.empty())
        throw Failure { shown + " names a sample file that cannot be opened: " + juce::String (delegate.missing) };

    // What of an SFZ file did not carry over, as the import reports it.
    const auto& report = instrument.importReport();

    for (const auto* kind : { &report.ignored, &report.approximated })
        for (const auto& [name, count] : *kind)
            std::cerr << "orvel-render: " << file.getFileName() << ": "
                      << (kind == &report.ignored ? "not imported: " : "approximated: ") << name << " (" << count
                      << (count == 1 ? " time)" : " times)") << std::endl;
}

void requireInstrumentFile (const juce::File& file)
{
    // A bank's preset ("Bank.sf2#0:5") exists when its bank does.
    const auto onDisk = orvel::MInstrument::isBankPreset (file.getFullPathName().toStdString())
        ? juce::File (file.getFullPathName().upToLastOccurrenceOf ("#", false, false))
        : file;

    if (! onDisk.existsAsFile())
        throw Failure { "instrument \"" + file.getFullPathName() + "\" does not exist" };
}

/** Loads the way a host does: through the processor's request, with the
    saved state's settings laid over the instrument when one is given. */
void loadThroughProcessor (CQRN& plugin, const Options& options, const juce::File& file, const SavedState& state)
{
    requireInstrumentFile (file);

    if (options.memoryLimitMb > 0)
        plugin.instrument.setMemoryLimit ((uint64_t) options.memoryLimitMb << 20);

    LoadDelegate delegate (&plugin);
    plugin.instrument.setDelegate (&delegate);
    plugin.requestInstrument (-1, file.getFullPathName(), state.block, true);
    const bool finished = plugin.waitForLoads (600000);
    plugin.instrument.setDelegate (&plugin);

    checkLoad (plugin.instrument,
        finished && plugin.didLastLoadSucceed() && plugin.getLoadedPath() == file.getFullPathName(), file, delegate);
}

/** Loads into the engine alone: what the processor's load does when no state
    is laid over it, without its library, settings or loader thread. */
void loadIntoEngine (orvel::MInstrument& engine, LoadDelegate& delegate, const Options& options, const juce::File& file)
{
    requireInstrumentFile (file);

    // The limit the plug-in takes from its settings, unless one is given.
    int64_t limitMb = options.memoryLimitMb;

    if (limitMb <= 0)
        limitMb = CSettingsFile::open()->getValue (CQRN::memoryLimitKey).getLargeIntValue();

    if (limitMb > 0)
        engine.setMemoryLimit ((uint64_t) limitMb << 20);

    engine.setDelegate (&delegate);
    checkLoad (engine, engine.loadInstrument (file.getFullPathName().toStdString()), file, delegate);
}

// The unfinished WAV file while it is written, for the signal handler: an
// interrupted render leaves nothing behind.
char temporaryPath[4096] = {};
volatile std::sig_atomic_t temporaryPathSet = 0;

void removeTemporaryAndStop (int signalNumber)
{
    if (temporaryPathSet != 0)
        ::unlink (temporaryPath);

    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

/** The file a WAV file is written as until it is complete: hidden beside it
    (".NAME.part"), renamed into place at the end, removed on failure and on
    SIGINT, SIGTERM and SIGHUP. A run killed outright leaves only the hidden
    name, which nothing takes for a finished file; the next run replaces it. */
class PartFile
{
public:
    explicit PartFile (const juce::File& target)
        : finalFile (target)
        , partFile (target.getSiblingFile ("." + target.getFileName() + ".part"))
    {
        partFile.deleteFile();
        const auto path = partFile.getFullPathName().toStdString();

        if (path.size() < sizeof (temporaryPath))
        {
            temporaryPathSet = 0;
            std::memcpy (temporaryPath, path.c_str(), path.size() + 1);
            temporaryPathSet = 1;
        }

        for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            std::signal (signalNumber, removeTemporaryAndStop);
    }

    ~PartFile()
    {
        temporaryPathSet = 0;

        if (! moved)
            partFile.deleteFile();
    }

    PartFile (const PartFile&) = delete;
    PartFile& operator= (const PartFile&) = delete;

    const juce::File& getFile() const noexcept { return partFile; }

    bool moveIntoPlace()
    {
        moved = std::rename (partFile.getFullPathName().toRawUTF8(), finalFile.getFullPathName().toRawUTF8()) == 0;
        return moved;
    }

private:
    juce::File finalFile, partFile;
    bool moved = false;
};

/** Throws when an output may not be written: see OutputGuard. */
void refuseOutputs (const orvel::tools::OutputGuard& guard)
{
    if (const auto refused = guard.check(); ! refused.path.empty())
        throw Failure { "will not write \"" + juce::String (refused.path) + "\": " + juce::String (refused.reason), 2 };
}

/** The plug-in's state as a host would save it: instrument path, live
    settings and groups, the form --state reads. */
void saveState (CQRN& plugin, const juce::File& target, const orvel::tools::OutputGuard& guard)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);

    juce::TemporaryFile temporary (target);

    if (! temporary.getFile().replaceWithData (state.getData(), state.getSize()))
        throw Failure { "cannot write the state to \"" + target.getFullPathName() + "\"" };

    // What stands at the target now is what the rename would replace.
    refuseOutputs (guard);

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write the state to \"" + target.getFullPathName() + "\"" };
}

/** Offline renders start random zone choice here when neither --seed nor the
    state gives a seed: two bounces of one file are alike. */
constexpr uint32_t defaultOfflineSeed = 1;

struct RenderResult
{
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    int peakVoices = 0;
    uint64_t underruns = 0;
    uint64_t droppedEvents = 0;
    float peak = 0.0f;   // the largest magnitude written, before clipping
    int64_t clipped = 0; // samples beyond full scale, all channels
};

juce::String decibelsText (float peak)
{
    return peak > 0.0f ? juce::String (20.0 * std::log10 ((double) peak), 1) : juce::String ("-inf");
}

juce::String summaryOf (const RenderResult& r)
{
    return juce::String::formatted (
               "rendered %.3f s, cpu %.3f s, %.1fx realtime, peak voices %d, underruns %llu, dropped events %llu",
               r.seconds, r.cpuSeconds, r.cpuSeconds > 0.0 ? r.seconds / r.cpuSeconds : 0.0, r.peakVoices,
               (unsigned long long) r.underruns, (unsigned long long) r.droppedEvents)
        + ", peak " + decibelsText (r.peak) + " dBFS, clipped " + juce::String (r.clipped);
}

/** A worker's engine: loaded by its first file that needs one and kept for
    the rest, each of which starts from the playback state the load left
    (MInstrument::resetPlayback), so it renders as it would alone. */
struct KeptEngine
{
    LoadDelegate delegate { nullptr };
    std::unique_ptr<orvel::MInstrument> engine;
    bool played = false;
};

/** Renders one MIDI file into one WAV file. The engine plays it alone, as the
    processor's offline block does (host MIDI of at most three bytes queued,
    the transport's tempo, one render call per block); the processor itself
    is built only to read or write a state. kept: a worker's engine to reuse
    (null: a load of its own). */
RenderResult render (
    const Options& options, const juce::File& midiFile, const juce::File& outFile, KeptEngine* kept = nullptr)
{
    // Read first: the state may name the instrument, which no output may
    // replace.
    SavedState state;

    if (options.state != juce::File())
        state = readState (options.state, options.instrument);

    const auto instrumentFile = options.instrument != juce::File() ? options.instrument : juce::File (state.path);
    const auto path = [] (const juce::File& file) { return file.getFullPathName().toStdString(); };

    orvel::tools::OutputGuard guard;
    guard.addInput (path (instrumentFile), "the instrument");
    guard.addInput (path (midiFile), "the MIDI file");

    if (options.state != juce::File())
        guard.addInput (path (options.state), "the state file");

    guard.addOutput (path (outFile), "the WAV file");

    if (options.saveState != juce::File())
        guard.addOutput (path (options.saveState), "the saved state");

    refuseOutputs (guard);

    const auto score = readMidi (midiFile);

    // Checked before anything is loaded or written: a few bytes of MIDI can
    // ask for centuries.
    const double lasts = score.lastEventSeconds + options.tail;

    if (! (lasts <= options.maxSeconds))
        throw Failure { "MIDI file \"" + midiFile.getFullPathName() + "\" with its tail lasts "
            + juce::String (lasts, 1) + " s, more than --max-seconds (" + juce::String (options.maxSeconds) + " s)" };

    // Checked before the work, so that a typo costs no render.
    if (options.saveState != juce::File() && ! options.saveState.getParentDirectory().isDirectory())
        throw Failure { "cannot write \"" + options.saveState.getFullPathName() + "\": its folder does not exist" };

    RenderProgress progress;
    progress.show ("orvel-render: loading "
            + (options.instrument != juce::File() ? options.instrument.getFileName() : options.state.getFileName()),
        true);

    // As the processor sets it on the thread that builds it, for its blocks.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    std::unique_ptr<CQRN> plugin;
    LoadDelegate engineDelegate (nullptr);
    std::unique_ptr<orvel::MInstrument> engine;
    const bool needsProcessor = options.state != juce::File() || options.saveState != juce::File();

    if (needsProcessor)
    {
        plugin = std::make_unique<CQRN>();

        // The processor starts loading the first instrument of its library,
        // as in a host; ours replaces it once that load is over.
        if (! plugin->waitForLoads (60000))
            throw Failure { "the processor's own library load did not finish" };

        loadThroughProcessor (*plugin, options, instrumentFile, state);
    }
    else if (kept != nullptr && kept->engine != nullptr)
    {
        requireInstrumentFile (instrumentFile);
    }
    else
    {
        engine = std::make_unique<orvel::MInstrument>();
        loadIntoEngine (*engine, kept != nullptr ? kept->delegate : engineDelegate, options, instrumentFile);

        if (kept != nullptr)
            kept->engine = std::move (engine);
    }

    auto& instrument = plugin != nullptr ? plugin->instrument : (engine != nullptr ? *engine : *kept->engine);
    const bool reused = plugin == nullptr && engine == nullptr && kept->played;

    // Its samples are inputs too; the embedded ones have bare names.
    for (int g = 0; g < instrument.groupCount(); ++g)
        for (const auto& zone : instrument.groupAt (g)->zones)
            if (zone->source != nullptr && zone->source->path().rfind ('/', 0) == 0)
                guard.addInput (zone->source->path(), "a sample of the instrument");

    refuseOutputs (guard);

    const int channels = 2 * CQRN::outputBusCount;
    const int written = 2 * options.outputs;

    // Written beside the target and moved into place at the end, so a
    // failed run leaves no half-written file.
    if (! outFile.getParentDirectory().isDirectory())
        throw Failure { "cannot write \"" + outFile.getFullPathName() + "\": its folder does not exist" };

    PartFile part (outFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;

    {
        auto stream = std::make_unique<juce::FileOutputStream> (part.getFile());

        if (! stream->openedOk())
            throw Failure { "cannot write \"" + outFile.getFullPathName()
                + "\": " + stream->getStatus().getErrorMessage() };

        juce::WavAudioFormat wav;
        writer.reset (
            wav.createWriterFor (stream.get(), options.sampleRate, (unsigned int) written, options.bits, {}, 0));

        if (writer == nullptr)
            throw Failure { "cannot write a WAV file with " + juce::String (written) + " channels at "
                + juce::String (options.sampleRate) + " Hz" };

        stream.release(); // the writer owns it now
    }

    // One seed for the whole file, so the same file and state play alike. A
    // seed given goes into a saved state too, so the session's bounce repeats.
    if (plugin != nullptr && options.seed)
        plugin->setZoneSeed (options.seed);

    // A kept engine's last file changed what it plays with; its sample rate
    // stays prepared (preparing again would end the effects' first ramps).
    if (reused)
        instrument.resetPlayback();

    if (plugin == nullptr && engine == nullptr)
        kept->played = true;

    const auto seed
        = options.seed ? options.seed : (plugin != nullptr ? plugin->getZoneSeed() : std::optional<uint32_t>());
    instrument.reseedZoneChoice (seed.value_or (defaultOfflineSeed));

    ScorePlayHead playHead (score, options.sampleRate);

    if (plugin != nullptr)
    {
        plugin->setNonRealtime (true);
        plugin->prepareToPlay (options.sampleRate, options.blockSize);
    }
    else if (! reused)
    {
        instrument.setNonRealtime (true);
        instrument.setSampleRate ((float) options.sampleRate);
    }

    const auto toSample = [&] (double seconds) { return (int64_t) std::llround (seconds * options.sampleRate); };
    const int64_t total = (int64_t) std::ceil (lasts * options.sampleRate);
    // The engine renders unclipped, so that what lies beyond full scale is
    // counted; then it is clipped here as the engine would have (integer
    // files cannot hold it; float files keep it only when asked).
    const auto instrumentClips = orvel::loadRelaxed (instrument.settings.clipOutput);
    orvel::storeRelaxed (instrument.settings.clipOutput, int32_t { 0 });
    const bool clip = options.bits != 32 || (instrumentClips != 0 && ! options.noClip);

    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi, single;
    size_t nextEvent = 0;
    RenderResult result;

    const double cpuStart = processCpuSeconds();

    for (int64_t start = 0; start < total; start += options.blockSize)
    {
        const int length = (int) std::min<int64_t> (options.blockSize, total - start);
        buffer.setSize (channels, length, false, false, true);
        midi.clear();

        for (; nextEvent < score.events.size() && toSample (score.events[nextEvent].seconds) < start + length;
             ++nextEvent)
        {
            const auto& message = score.events[nextEvent].message;
            appendEvent (
                midi, single, message, (int) std::max<int64_t> (0, toSample (score.events[nextEvent].seconds) - start));
        }

        playHead.moveTo (start);

        {
            const juce::ScopedNoDenormals noDenormals;

            for (const auto metadata : midi)
            {
                if (metadata.numBytes < 1 || metadata.numBytes > 3)
                    continue; // system exclusive and empty events, as the processor skips them

                const auto* bytes = metadata.data;
                instrument.addMidiEvent (bytes[0] & orvel::MMidi::typeMask, bytes[0] & orvel::MMidi::channelMask,
                    metadata.numBytes > 1 ? bytes[1] : 0, metadata.numBytes > 2 ? bytes[2] : 0,
                    metadata.samplePosition);
            }

            if (const auto position = playHead.getPosition())
                instrument.setTempo ((float) position->getBpm().orFallback (120.0),
                    position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {}).denominator);

            instrument.render (buffer.getArrayOfWritePointers(), channels, length);
        }

        result.peakVoices = std::max (result.peakVoices, instrument.activeVoiceCount());

        for (int c = 0; c < written; ++c)
        {
            auto* samples = buffer.getWritePointer (c);

            for (int i = 0; i < length; ++i)
            {
                const float magnitude = std::abs (samples[i]);
                result.peak = std::max (result.peak, magnitude);
                result.clipped += magnitude > 1.0f ? 1 : 0;
            }

            if (clip)
                juce::FloatVectorOperations::clip (samples, samples, -1.0f, 1.0f, length);
        }

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, length))
            throw Failure { "cannot write \"" + outFile.getFullPathName() + "\": the disk may be full" };

        progress.show (juce::String::formatted ("orvel-render: %s %3d%% of %.1f s", midiFile.getFileName().toRawUTF8(),
            (int) (100 * (start + length) / total), lasts));
    }

    result.cpuSeconds = processCpuSeconds() - cpuStart;
    orvel::storeRelaxed (instrument.settings.clipOutput, instrumentClips); // as a saved state should hold it

    if (plugin != nullptr)
        plugin->releaseResources();

    if (! writer->flush())
        throw Failure { "cannot write \"" + outFile.getFullPathName() + "\": the disk may be full" };

    writer.reset();
    refuseOutputs (guard);

    if (! part.moveIntoPlace())
        throw Failure { "cannot write \"" + outFile.getFullPathName() + "\"" };

    if (options.saveState != juce::File())
        saveState (*plugin, options.saveState, guard);

    progress.clear();

    result.seconds = (double) total / options.sampleRate;
    result.underruns = instrument.underrunFrames();
    result.droppedEvents = instrument.droppedMidiEvents();
    return result;
}

/** A worker of a batch: reads pairs of paths (the MIDI file and the WAV file,
    each ended by a zero byte) from stdin until it ends and answers each with
    one line on stdout (see RenderBatch). */
int runWorker (const Options& options)
{
    std::string midiPath, outPath;
    KeptEngine kept;

    while (std::getline (std::cin, midiPath, '\0') && std::getline (std::cin, outPath, '\0'))
    {
        std::string line;

        try
        {
            const auto result = render (options, juce::File (juce::String::fromUTF8 (midiPath.c_str())),
                juce::File (juce::String::fromUTF8 (outPath.c_str())), &kept);
            line = juce::String::formatted ("ok\t%.9g\t%.9g\t%.9g\t%lld\t", result.seconds, result.cpuSeconds,
                       (double) result.peak, (long long) result.clipped)
                       .toStdString()
                + summaryOf (result).toStdString();
        }
        catch (const Failure& failure)
        {
            line = "failed\t" + failure.message.replaceCharacters ("\t\r\n", "   ").toStdString();
        }

        std::cout << line << '\n' << std::flush;
    }

    return 0;
}

/** Renders every MIDI file named (folders: their .mid and .midi files) into
    the output folder, by worker processes. Returns the number that failed. */
int renderMany (const Options& options)
{
    struct Input
    {
        juce::File midi;
        juce::String shown;
    };

    std::vector<Input> inputs;
    int failed = 0;

    for (const auto& named : options.inputs)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (named);

        if (! file.isDirectory())
        {
            inputs.push_back ({ file, named }); // a bad file is its own render's error
            continue;
        }

        juce::StringArray found;

        for (const auto& child : file.findChildFiles (juce::File::findFiles, false, "*"))
            if (child.getFileName().matchesWildcard ("*.mid", true)
                || child.getFileName().matchesWildcard ("*.midi", true))
                found.add (child.getFileName());

        found.sortNatural();

        if (found.isEmpty())
        {
            std::cerr << "orvel-render: " << named << ": a folder without .mid or .midi files" << std::endl;
            ++failed;
        }

        for (const auto& name : found)
            inputs.push_back ({ file.getChildFile (name), named.trimCharactersAtEnd ("/") + "/" + name });
    }

    // Every render would fail alike: said once.
    for (const auto& given : { options.instrument, options.state })
        if (given != juce::File() && ! given.existsAsFile())
            throw Failure { "\"" + given.getFullPathName() + "\" does not exist" };

    // Shards split one order whatever order the files were named in: by full
    // path, byte by byte.
    std::stable_sort (inputs.begin(), inputs.end(),
        [] (const Input& a, const Input& b)
        { return std::strcmp (a.midi.getFullPathName().toRawUTF8(), b.midi.getFullPathName().toRawUTF8()) < 0; });

    std::map<juce::String, juce::String> writers;
    std::vector<RenderBatch::Job> jobs;
    orvel::tools::OutputGuard guard;

    for (const auto& [given, what] :
        { std::pair (options.instrument, "the instrument"), std::pair (options.state, "the state file") })
        if (given != juce::File())
            guard.addInput (given.getFullPathName().toStdString(), what);

    for (size_t index = 0; index < inputs.size(); ++index)
    {
        const auto& input = inputs[index];
        const auto out = options.outDir.getChildFile (input.midi.getFileNameWithoutExtension() + ".wav");
        const auto [previous, isNew] = writers.emplace (out.getFullPathName(), input.shown);

        // Checked across all shards: each refuses alike.
        if (! isNew)
            throw Failure { "\"" + previous->second + "\" and \"" + input.shown + "\" would both write \""
                    + out.getFullPathName() + "\"",
                2 };

        guard.addInput (
            input.midi.getFullPathName().toStdString(), "the MIDI file \"" + input.shown.toStdString() + "\"");
        guard.addOutput (out.getFullPathName().toStdString(), "the WAV file of \"" + input.shown.toStdString() + "\"");

        if ((int) (index % (size_t) options.shards) == options.shard)
            jobs.push_back ({ input.shown, input.midi, out });
    }

    // Each render checks its own output too; checked here, nothing has started.
    refuseOutputs (guard);

    if (! options.outDir.isDirectory() && ! options.outDir.createDirectory())
        throw Failure { "cannot create the folder \"" + options.outDir.getFullPathName() + "\"" };

    RenderBatch::Settings settings;
    settings.worker.add (juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName());
    settings.worker.add ("--worker");
    settings.worker.addArray (options.passedOn);
    settings.parallel = options.jobs;
    settings.failedBefore = failed;
    settings.skipExisting = options.skipExisting;
    settings.report = options.report;

    return RenderBatch::run (jobs, settings);
}

} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = parseArguments (args);

        if (options.help)
        {
            std::cout << help;
            return 0;
        }

        if (options.version)
        {
            std::cout << "orvel-render " << ORVEL_VERSION << std::endl;
            return 0;
        }

        // No GUI is started: nothing here draws or needs a display.
        if (options.worker)
            return runWorker (options);

        if (options.isBatch())
            return renderMany (options) == 0 ? 0 : 1;

        std::cout << summaryOf (render (options, options.midi, options.out)) << std::endl;
        return 0;
    }
    catch (const Failure& failure)
    {
        std::cerr << "orvel-render: " << failure.message << std::endl;
        return failure.exitCode;
    }
}
