// orvel-render: plays a standard MIDI file through an instrument with the
// plug-in's own processor, the way an offline host bounce does, and writes
// the result as a WAV file; or many MIDI files into a folder, several at once.

#include "MidiAppend.h"
#include "RenderBatch.h"
#include "RenderProgress.h"

#include <ToolFiles.h>

#include <CQRN.h>
#include <MInstrumentFile.h>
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

    // Many files: MIDI files and folders into a folder, jobs at once.
    juce::StringArray inputs;
    juce::File outDir;
    int jobs = 1;
    juce::StringArray passedOn; // the options each file's render takes over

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
        "--save-state" };
    // What a render of one file among many takes over from the command line.
    static const juce::StringArray passed { "--instrument", "--state", "--sample-rate", "--block-size", "--outputs",
        "--tail", "--bits", "--max-seconds", "--memory-limit" };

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

    if (given.count ("--out-dir") != 0)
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

        if (given.count ("--jobs") != 0)
            throw Failure { juce::String ("--jobs is for --out-dir") + seeHelp, 2 };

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
    explicit LoadDelegate (orvel::QRXDelegate& processor)
        : owner (processor)
    {
    }

    bool loadProgress (float fraction, const std::string& group, const std::string& sample) override
    {
        return owner.loadProgress (fraction, group, sample);
    }

    void activeGroupsChanged() override { owner.activeGroupsChanged(); }

    void locateMissingSample (const std::string& path, char (&)[orvel::missingSamplePathBytes]) override
    {
        if (missing.empty())
            missing = path;
    }

    void settingsChanged() override { owner.settingsChanged(); }

    std::string missing;

private:
    orvel::QRXDelegate& owner;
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

/** Loads the way a host does: through the processor's request, with the
    saved state's settings laid over the instrument when one is given. */
void loadInstrument (CQRN& plugin, const Options& options, const juce::File& file, const SavedState& state)
{
    const auto& saved = state.block;
    const auto shown = "instrument \"" + file.getFullPathName() + "\"";

    // A bank's preset ("Bank.sf2#0:5") exists when its bank does.
    const auto onDisk = orvel::MInstrument::isBankPreset (file.getFullPathName().toStdString())
        ? juce::File (file.getFullPathName().upToLastOccurrenceOf ("#", false, false))
        : file;

    if (! onDisk.existsAsFile())
        throw Failure { shown + " does not exist" };

    if (options.memoryLimitMb > 0)
        plugin.instrument.setMemoryLimit ((uint64_t) options.memoryLimitMb << 20);

    LoadDelegate delegate (plugin);
    plugin.instrument.setDelegate (&delegate);
    plugin.requestInstrument (-1, file.getFullPathName(), saved, true);
    const bool finished = plugin.waitForLoads (600000);
    plugin.instrument.setDelegate (&plugin);

    if (! finished || ! plugin.didLastLoadSucceed() || plugin.getLoadedPath() != file.getFullPathName())
    {
        const bool imported = orvel::MInstrument::isImportedFormat (file.getFullPathName().toStdString());

        if (! plugin.instrument.lastLoadError().empty())
            throw Failure { shown + " cannot be loaded: " + juce::String (plugin.instrument.lastLoadError())
                + (imported ? "" : " (--memory-limit raises it)") };

        throw Failure { shown + " cannot be read as an instrument file" };
    }

    if (! delegate.missing.empty())
        throw Failure { shown + " names a sample file that cannot be opened: " + juce::String (delegate.missing) };

    // What of an SFZ file did not carry over, as the import reports it.
    const auto& report = plugin.instrument.importReport();

    for (const auto* kind : { &report.ignored, &report.approximated })
        for (const auto& [name, count] : *kind)
            std::cerr << "orvel-render: " << file.getFileName() << ": "
                      << (kind == &report.ignored ? "not imported: " : "approximated: ") << name << " (" << count
                      << (count == 1 ? " time)" : " times)") << std::endl;
}

// The temporary WAV file while it is written, for the signal handler: an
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

/** Removes the temporary file when the run is interrupted (SIGINT, SIGTERM,
    SIGHUP) while it exists. */
class TemporaryFileGuard
{
public:
    explicit TemporaryFileGuard (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();

        if (path.size() < sizeof (temporaryPath))
        {
            std::memcpy (temporaryPath, path.c_str(), path.size() + 1);
            temporaryPathSet = 1;
        }

        for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            std::signal (signalNumber, removeTemporaryAndStop);
    }

    ~TemporaryFileGuard() { temporaryPathSet = 0; }

    TemporaryFileGuard (const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator= (const TemporaryFileGuard&) = delete;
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

void render (const Options& options)
{
    // Read first: the state may name the instrument, which no output may
    // replace.
    SavedState state;

    if (options.state != juce::File())
        state = readState (options.state, options.instrument);

    const auto instrument = options.instrument != juce::File() ? options.instrument : juce::File (state.path);
    const auto path = [] (const juce::File& file) { return file.getFullPathName().toStdString(); };

    orvel::tools::OutputGuard guard;
    guard.addInput (path (instrument), "the instrument");
    guard.addInput (path (options.midi), "the MIDI file");

    if (options.state != juce::File())
        guard.addInput (path (options.state), "the state file");

    guard.addOutput (path (options.out), "the WAV file");

    if (options.saveState != juce::File())
        guard.addOutput (path (options.saveState), "the saved state");

    refuseOutputs (guard);

    const auto score = readMidi (options.midi);

    // Checked before anything is loaded or written: a few bytes of MIDI can
    // ask for centuries.
    const double lasts = score.lastEventSeconds + options.tail;

    if (! (lasts <= options.maxSeconds))
        throw Failure { "MIDI file \"" + options.midi.getFullPathName() + "\" with its tail lasts "
            + juce::String (lasts, 1) + " s, more than --max-seconds (" + juce::String (options.maxSeconds) + " s)" };

    // Checked before the work, so that a typo costs no render.
    if (options.saveState != juce::File() && ! options.saveState.getParentDirectory().isDirectory())
        throw Failure { "cannot write \"" + options.saveState.getFullPathName() + "\": its folder does not exist" };

    RenderProgress progress;
    progress.show ("orvel-render: loading "
            + (options.instrument != juce::File() ? options.instrument.getFileName() : options.state.getFileName()),
        true);

    CQRN plugin;

    // The processor starts loading the first instrument of its library, as
    // in a host; ours replaces it once that load is over.
    if (! plugin.waitForLoads (60000))
        throw Failure { "the processor's own library load did not finish" };

    loadInstrument (plugin, options, instrument, state);

    // Its samples are inputs too; the embedded ones have bare names.
    for (int g = 0; g < plugin.instrument.groupCount(); ++g)
        for (const auto& zone : plugin.instrument.groupAt (g)->zones)
            if (zone->source != nullptr && zone->source->path().rfind ('/', 0) == 0)
                guard.addInput (zone->source->path(), "a sample of the instrument");

    refuseOutputs (guard);

    const int channels = 2 * CQRN::outputBusCount;
    const int written = 2 * options.outputs;

    // Written beside the target and moved into place at the end, so a
    // failed run leaves no half-written file.
    if (! options.out.getParentDirectory().isDirectory())
        throw Failure { "cannot write \"" + options.out.getFullPathName() + "\": its folder does not exist" };

    juce::TemporaryFile temporary (options.out);
    const TemporaryFileGuard removedOnSignal (temporary.getFile());
    std::unique_ptr<juce::AudioFormatWriter> writer;

    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

        if (! stream->openedOk())
            throw Failure { "cannot write \"" + options.out.getFullPathName()
                + "\": " + stream->getStatus().getErrorMessage() };

        juce::WavAudioFormat wav;
        writer.reset (
            wav.createWriterFor (stream.get(), options.sampleRate, (unsigned int) written, options.bits, {}, 0));

        if (writer == nullptr)
            throw Failure { "cannot write a WAV file with " + juce::String (written) + " channels at "
                + juce::String (options.sampleRate) + " Hz" };

        stream.release(); // the writer owns it now
    }

    ScorePlayHead playHead (score, options.sampleRate);
    plugin.setNonRealtime (true);
    plugin.setPlayHead (&playHead);
    plugin.setPlayConfigDetails (0, channels, options.sampleRate, options.blockSize);
    plugin.prepareToPlay (options.sampleRate, options.blockSize);

    const auto toSample = [&] (double seconds) { return (int64_t) std::llround (seconds * options.sampleRate); };
    const int64_t total = (int64_t) std::ceil (lasts * options.sampleRate);

    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi, single;
    size_t nextEvent = 0;
    int peakVoices = 0;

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
        plugin.processBlock (buffer, midi);
        peakVoices = std::max (peakVoices, plugin.instrument.activeVoiceCount());

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, length))
            throw Failure { "cannot write \"" + options.out.getFullPathName() + "\": the disk may be full" };

        progress.show (juce::String::formatted ("orvel-render: %s %3d%% of %.1f s",
            options.midi.getFileName().toRawUTF8(), (int) (100 * (start + length) / total), lasts));
    }

    const double cpuSeconds = processCpuSeconds() - cpuStart;
    plugin.releaseResources();
    plugin.setPlayHead (nullptr);

    if (! writer->flush())
        throw Failure { "cannot write \"" + options.out.getFullPathName() + "\": the disk may be full" };

    writer.reset();
    refuseOutputs (guard);

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write \"" + options.out.getFullPathName() + "\"" };

    if (options.saveState != juce::File())
        saveState (plugin, options.saveState, guard);

    progress.clear();

    const double seconds = (double) total / options.sampleRate;
    std::cout << juce::String::formatted (
        "rendered %.3f s, cpu %.3f s, %.1fx realtime, peak voices %d, underruns %llu, dropped events %llu", seconds,
        cpuSeconds, cpuSeconds > 0.0 ? seconds / cpuSeconds : 0.0, peakVoices,
        (unsigned long long) plugin.instrument.underrunFrames(),
        (unsigned long long) plugin.instrument.droppedMidiEvents())
              << std::endl;
}

/** Renders every MIDI file named (folders: their .mid and .midi files) into
    the output folder, several at once. Returns the number that failed. */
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

    const auto self = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName();
    std::map<juce::String, juce::String> writers;
    std::vector<RenderBatch::Job> jobs;
    orvel::tools::OutputGuard guard;

    for (const auto& [given, what] :
        { std::pair (options.instrument, "the instrument"), std::pair (options.state, "the state file") })
        if (given != juce::File())
            guard.addInput (given.getFullPathName().toStdString(), what);

    for (const auto& input : inputs)
    {
        const auto out = options.outDir.getChildFile (input.midi.getFileNameWithoutExtension() + ".wav");
        const auto [previous, isNew] = writers.emplace (out.getFullPathName(), input.shown);

        if (! isNew)
            throw Failure { "\"" + previous->second + "\" and \"" + input.shown + "\" would both write \""
                    + out.getFullPathName() + "\"",
                2 };

        RenderBatch::Job job;
        job.shown = input.shown;
        job.command.add (self);
        job.command.addArray (options.passedOn);
        job.command.addArray ({ "--midi", input.midi.getFullPathName(), "--out", out.getFullPathName() });
        jobs.push_back (job);
        guard.addInput (
            input.midi.getFullPathName().toStdString(), "the MIDI file \"" + input.shown.toStdString() + "\"");
        guard.addOutput (out.getFullPathName().toStdString(), "the WAV file of \"" + input.shown.toStdString() + "\"");
    }

    // Each run checks its own output too; checked here, nothing has started.
    refuseOutputs (guard);

    if (! options.outDir.isDirectory() && ! options.outDir.createDirectory())
        throw Failure { "cannot create the folder \"" + options.outDir.getFullPathName() + "\"" };

    return RenderBatch::run (jobs, options.jobs, failed);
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

        if (options.isBatch())
            return renderMany (options) == 0 ? 0 : 1;

        juce::ScopedJuceInitialiser_GUI juce;
        render (options);
        return 0;
    }
    catch (const Failure& failure)
    {
        std::cerr << "orvel-render: " << failure.message << std::endl;
        return failure.exitCode;
    }
}
