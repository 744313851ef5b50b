// Runs the built orvel-render on the demo instrument (both forms) with MIDI
// files written here, and reads back the WAV files it writes.

#include "OutputTargets.h"
#include "TestMidiFile.h"
#include "ToolRun.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <MInstrumentSettings.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Drives a command-line renderer from outside: the tests write MIDI, instrument and state files
// into a scratch folder, start the tool as a separate process, and judge it by its exit status,
// its output lines and the files it leaves. The fixture supplies the scratch folder and a demo
// instrument, small writers make the inputs, and the readers turn a WAV file or a summary line
// back into numbers to check. Inputs have to be closed before the tool starts, since another
// process sees only what has reached the file. Several tests share one reference note that sounds
// from 2 s to 3 s, so their expected lengths, windows and sample positions all follow from those
// two times. Others compare two renders with each other, sample by sample or byte by byte.
extern char** environ;

using orvel::test::ScratchFolder;
using orvel::test::shellQuoted;
using orvel::test::ToolResult;
using orvel::test::writeTrack;

namespace
{

// This form needs the Samples folder beside it; a copy without that folder serves below as an
// input that has to fail.
const juce::String streamedForm = "Orvel Demo Keys (WAV).qrx";
const juce::String embeddedForm = "Orvel Demo Keys.qrx";

// 120 BPM for two beats, then 60 BPM: the note at tick 1440 sounds at 2 s
// (1.5 s if the change were ignored) and ends at 3 s.
constexpr double noteOnSeconds = 2.0;
constexpr double noteOffSeconds = 3.0;

// Writes the reference note as MIDI format 0 (one merged track) or format 1 (tempo track and note
// track). The ASSERT macros need a void function and leave only this helper, so a caller runs on
// after a failure here.
void writeMidi (const juce::File& file, int format)
{
    juce::MidiMessageSequence tempo, notes;
    // Tempo is in microseconds a quarter: 960 ticks at 500000 are 2 x 0.5 s = 1 s, and the next
    // 480 ticks at 1000000 add 1 s, which puts the note-on at 2 s.
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    tempo.addEvent (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0.0);
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 960.0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1440.0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60), 1920.0);

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);

    if (format == 0)
    {
        // Format 0 allows a single track, so the notes join the tempo events, and the sort puts
        // them in time order as the file's delta times require.
        tempo.addSequence (notes, 0.0);
        tempo.sort();
        midi.addTrack (tempo);
    }
    else
    {
        // The tempo change lies in another track than the note, so the reader has to apply it
        // across tracks to time the note correctly.
        midi.addTrack (tempo);
        midi.addTrack (notes);
    }

    // FileOutputStream starts at the end of a file that exists, so without the delete a second
    // write would append to the old content.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (midi.writeTo (out, format));
}

// A WAV file's format and its samples as floats. The defaults, no channels and no samples, are
// what a failed read returns.
struct Audio
{
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;
    bool floatingPoint = false;
    juce::AudioBuffer<float> samples;
};

// Reads a whole WAV file into memory. As it returns a value it can't use ASSERT, so an unreadable
// file marks the test failed and yields an empty Audio; callers that index samples check the sizes
// first or loop over the sample count.
Audio readWav (const juce::File& file)
{
    Audio audio;
    juce::WavAudioFormat wav;
    // The reader takes over the released stream; the true flag has the format delete it when the
    // file can't be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
    {
        ADD_FAILURE() << "not a WAV file: " << file.getFullPathName();
        return audio;
    }

    audio.channels = (int) reader->numChannels;
    audio.sampleRate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.floatingPoint = reader->usesFloatingPointData;
    audio.samples.setSize (audio.channels, (int) reader->lengthInSamples);
    // The two flags ask for left and right, and a buffer with more than two channels gets all of
    // them. Integer samples are converted to floats, so 16, 24 and 32-bit files compare on one
    // scale.
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

// Figures from the summary line. The defaults are -1, which the pattern can't produce, so a
// summary that failed to parse can't pass for a run with 0 underruns.
struct Summary
{
    double seconds = -1.0;
    int peakVoices = -1;
    long long underruns = -1;
};

// Takes the complete standard output of a single render. The match covers the whole text, so an
// extra line or a missing newline fails, and "dropped events 0" is literal, so a single dropped
// event fails too. For example "rendered 4.0 s, ... peak voices 2, underruns 0, ..." gives { 4.0,
// 2, 0 }.
Summary parseSummary (const std::string& out)
{
    // Static, so the expression is compiled once and not for each call. The peak may read -inf,
    // the level of a silent render.
    static const std::regex line (
        R"(^rendered ([0-9.]+) s, cpu [0-9.]+ s, [0-9.]+x realtime, peak voices ([0-9]+), underruns ([0-9]+), dropped events 0, peak (-?[0-9.]+|-inf) dBFS, clipped [0-9]+\n$)");
    std::smatch match;

    if (! std::regex_match (out, match, line))
    {
        ADD_FAILURE() << "summary line: \"" << out << "\"";
        return {};
    }

    // Group 4, the peak level, is matched for its form but not returned.
    return { std::stod (match[1]), std::stoi (match[2]), std::stoll (match[3]) };
}

// Base of the render tests. GoogleTest builds a new fixture object for each test, so a test starts
// with its own scratch folder object and its own demo.
class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override { demo = scratch.makeDemo(); }

    // Runs one render of a form in the demo folder and waits for its result. Paths are quoted
    // because the demo's file names hold spaces and parentheses, which a shell would split or
    // interpret; extra is passed on unquoted, so it can hold several options.
    ToolResult render (const juce::String& instrument, const juce::File& midi, const juce::File& out,
        const std::string& extra = {}) const
    {
        return scratch.run (ORVEL_RENDER_TOOL,
            "--instrument " + shellQuoted (demo.getChildFile (instrument).getFullPathName()) + " --midi "
                + shellQuoted (midi.getFullPathName()) + " --out " + shellQuoted (out.getFullPathName()) + " " + extra);
    }

    /** The first sample of the first pair louder than threshold, or -1. */
    static int firstSound (const Audio& audio, float threshold)
    {
        // The comparison is strict, so a threshold of 0 finds the first sample that isn't exactly
        // zero. Both channels are read, so audio with samples needs at least two of them.
        for (int i = 0; i < audio.samples.getNumSamples(); ++i)
            if (std::abs (audio.samples.getSample (0, i)) > threshold
                || std::abs (audio.samples.getSample (1, i)) > threshold)
                return i;

        return -1;
    }

    // Declared before demo, so it is destroyed after it.
    ScratchFolder scratch;
    juce::File demo;
};

// Joins the fixture with a parameter, the MIDI format, so that one test body checks both file
// layouts.
class RenderTimingTest : public RenderToolTest, public ::testing::WithParamInterface<int>
{
};

// Checks the whole chain of tempo map, block processing and file writing: the sound has to start
// within one block of the time that follows from the tempo change.
TEST_P (RenderTimingTest, noteSoundsAtItsTimeAfterTheTempoChange)
{
    const int format = GetParam();
    const auto midi = scratch.file ("note.mid");
    const auto out = scratch.file ("note.wav");
    writeMidi (midi, format);

    // Rate and block repeat the numbers in the option string below; change them together, or the
    // expected positions no longer fit the render.
    constexpr int rate = 48000;
    constexpr int block = 256;
    const auto result
        = render (streamedForm, midi, out, "--sample-rate 48000 --block-size 256 --outputs 2 --tail 1 --bits 32f");
    ASSERT_EQ (result.exitCode, 0) << (result.errLines.empty() ? "" : result.errLines.front());
    EXPECT_TRUE (result.errLines.empty());

    const auto summary = parseSummary (result.out);
    EXPECT_EQ (summary.underruns, 0);
    EXPECT_GE (summary.peakVoices, 1);
    // The render lasts until the last event plus the tail: 3 s + 1 s = 4 s.
    EXPECT_NEAR (summary.seconds, noteOffSeconds + 1.0, 0.001);

    const auto audio = readWav (out);
    // An output is a stereo pair, so two outputs make four channels.
    EXPECT_EQ (audio.channels, 4);
    EXPECT_EQ (audio.sampleRate, rate);
    EXPECT_EQ (audio.bits, 32);
    EXPECT_TRUE (audio.floatingPoint);
    // The length may be off by up to one block: 4 s x 48000 = 192000 samples, give or take 256.
    EXPECT_NEAR (audio.samples.getNumSamples(), (noteOffSeconds + 1.0) * rate, block);

    // Silence until the note, then sound from its sample on.
    const int expected = (int) (noteOnSeconds * rate);
    // Expected is 2 s x 48000 = 96000. With the tempo change ignored, the note would start near
    // 72000 and fail the lower bound; a silent file gives -1 and fails it as well.
    const int first = firstSound (audio, 0.0f);
    EXPECT_GE (first, expected - block);
    EXPECT_LE (first, expected + block);
    // Looks at the half second after the note-on, 24000 samples, so a lone click at the right
    // place isn't enough to pass.
    EXPECT_GT (audio.samples.getRMSLevel (0, expected, rate / 2), 0.01f);

    // Every group plays on the first pair; the second stays silent.
    for (int channel = 2; channel < 4; ++channel)
        EXPECT_EQ (audio.samples.getMagnitude (channel, 0, audio.samples.getNumSamples()), 0.0f);
}

// Names the two instances Format0 and Format1, so a failure report shows which file layout broke.
INSTANTIATE_TEST_SUITE_P (MidiFormats, RenderTimingTest, ::testing::Values (0, 1),
    [] (const ::testing::TestParamInfo<int>& format) { return "Format" + std::to_string (format.param); });

// Renders the same MIDI file from both forms of the instrument and compares the results sample by
// sample.
TEST_F (RenderToolTest, bothInstrumentFormsSoundAlike)
{
    const auto midi = scratch.file ("note.mid");
    writeMidi (midi, 1);

    const auto streamed = scratch.file ("streamed.wav");
    const auto embedded = scratch.file ("embedded.wav");
    // Half a second of tail keeps the sound after the note-off in the comparison; without a tail
    // the render would end at the note-off.
    ASSERT_EQ (render (streamedForm, midi, streamed, "--tail 0.5").exitCode, 0);
    const auto result = render (embeddedForm, midi, embedded, "--tail 0.5");
    ASSERT_EQ (result.exitCode, 0);
    EXPECT_EQ (parseSummary (result.out).underruns, 0);

    const auto a = readWav (streamed);
    const auto b = readWav (embedded);
    ASSERT_EQ (a.channels, 2); // the defaults: one pair, 24-bit, 44.1 kHz
    EXPECT_EQ (a.bits, 24);
    EXPECT_EQ (a.sampleRate, 44100.0);
    // Has to be an ASSERT: the loop below indexes b by the length of a.
    ASSERT_EQ (a.samples.getNumSamples(), b.samples.getNumSamples());

    // The same samples play from disk and from memory, the key-release
    // sound after the note-off included: offline, how long the key was held
    // is measured in audio, not by the wall clock of either run.
    double signal = 0.0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.samples.getNumSamples(); ++i)
        {
            const float x = a.samples.getSample (channel, i);
            // The tolerance is three steps of a 24-bit sample, as 8388608 is 2^23, which leaves
            // room for rounding but not for another sample position or level.
            ASSERT_NEAR (x - b.samples.getSample (channel, i), 0.0f, 3.0f / 8388608.0f)
                << "channel " << channel << " sample " << i;
            signal += (double) x * x;
        }

    // Two silent files would agree perfectly, so the first one also has to hold a real signal.
    EXPECT_GT (signal, 1.0);
}

// Renders once for each bit depth at the largest output count used here, so the header fields and
// the exact length are checked for all three formats.
TEST_F (RenderToolTest, writesTheSampleFormatAsked)
{
    const auto midi = scratch.file ("note.mid");
    writeMidi (midi, 1);

    const struct
    {
        const char* option;
        int bits;
        bool floatingPoint;
    } cases[] = { { "16", 16, false }, { "24", 24, false }, { "32f", 32, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.option);
        const auto out = scratch.file (juce::String ("bits-") + c.option + ".wav");
        ASSERT_EQ (
            render (embeddedForm, midi, out, std::string ("--tail 0 --outputs 16 --bits ") + c.option).exitCode, 0);
        const auto audio = readWav (out);
        EXPECT_EQ (audio.bits, c.bits);
        EXPECT_EQ (audio.floatingPoint, c.floatingPoint);
        // 16 outputs of two channels each.
        EXPECT_EQ (audio.channels, 32);
        // With no tail, the file ends at the note-off to the sample: 3 s x 44100 = 132300, not
        // rounded up to a full block.
        EXPECT_EQ (audio.samples.getNumSamples(), (int) (noteOffSeconds * 44100));
    }
}

// Runs the tool on bad options, unusable inputs and exceeded limits. Each run has to fail with
// exactly one error line, print nothing on standard output and leave no output file.
TEST_F (RenderToolTest, badInputGivesOneLineAndNoFile)
{
    const auto midi = scratch.file ("note.mid");
    writeMidi (midi, 1);

    const auto garbage = scratch.file ("garbage.bin");
    ASSERT_TRUE (garbage.replaceWithText ("this is neither an instrument nor a MIDI file\n"));

    // Format 2 holds independent sequences instead of tracks that play together. The block closes
    // the stream at its end, so the file is complete before the tool reads it.
    const auto formatTwo = scratch.file ("format2.mid");
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
        juce::MidiFile file;
        file.setTicksPerQuarterNote (480);
        file.addTrack (track);
        file.addTrack (track);
        juce::FileOutputStream out (formatTwo);
        ASSERT_TRUE (file.writeTo (out, 2));
    }

    // The streamed form without its Samples folder.
    const auto lonely = scratch.file ("lonely/" + streamedForm);
    // The copy needs its own folder, as the Samples folder is looked for beside the instrument
    // file.
    ASSERT_TRUE (lonely.getParentDirectory().createDirectory());
    ASSERT_TRUE (demo.getChildFile (streamedForm).copyFileTo (lonely));

    // Ticks divided by 0; and one note-off 2^28 - 1 ticks of 16.7 s after
    // the note-on: 142 years.
    const auto divisionZero = scratch.file ("division0.mid");
    // The length is given because the data holds zero bytes, which would end a C string early.
    ASSERT_TRUE (divisionZero.replaceWithData (
        "MThd\0\0\0\6\0\0\0\1\0\0MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\x40\0\xff\x2f\0", 34));
    const auto centuries = scratch.file ("centuries.mid");
    ASSERT_TRUE (centuries.replaceWithData ("MThd\0\0\0\6\0\0\0\1\0\1MTrk\0\0\0\x16\0\xff\x51\x03\xff\xff\xff"
                                            "\0\x90\x3c\x64\xff\xff\xff\x7f\x80\x3c\x40\0\xff\x2f\0",
        44));

    // States that are not a file, or larger than any state of the instrument.
    const auto pipe = scratch.file ("pipe.state");
    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here. A
    // tool that simply opened it would hang the test instead of failing.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // Starts like a proper state, with the path of a real instrument, so that the size has to be
    // the ground for refusal and not an unreadable beginning.
    const auto huge = scratch.file ("huge.state");
    {
        const auto path = demo.getChildFile (embeddedForm).getFullPathName();
        // The extra byte is the path's terminating zero, which belongs to the state format.
        juce::MemoryBlock chunk (path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
        // Grows the block by the size of the whole instrument file; the true flag fills the new
        // part with zeros.
        chunk.setSize (chunk.getSize() + (size_t) demo.getChildFile (embeddedForm).getSize(), true);
        ASSERT_TRUE (huge.replaceWithData (chunk.getData(), chunk.getSize()));
    }

    const auto out = scratch.file ("out.wav");
    const auto instrument = shellQuoted (demo.getChildFile (embeddedForm).getFullPathName());
    // Complete but for the output, so on its own it tests the missing --out. The other cases add
    // toOut and then one fault.
    const auto good = "--instrument " + instrument + " --midi " + shellQuoted (midi.getFullPathName());
    const auto toOut = " --out " + shellQuoted (out.getFullPathName());
    // For the cases that replace --instrument, either by a state or by an unusable instrument.
    const auto midiOnly = " --midi " + shellQuoted (midi.getFullPathName()) + toOut;

    const std::string cases[] = {
        "",
        good,
        good + toOut + " --outputs 0",
        good + toOut + " --outputs 17",
        good + toOut + " --block-size 0",
        good + toOut + " --block-size 12.5",
        good + toOut + " --sample-rate fast",
        good + toOut + " --tail -1",
        good + toOut + " --bits 12",
        good + toOut + " --bits",
        good + toOut + " --loud yes",
        good + toOut + " --out " + shellQuoted (out.getFullPathName()),
        "--instrument " + shellQuoted (scratch.file ("missing.qrx").getFullPathName()) + " --midi "
            + shellQuoted (midi.getFullPathName()) + toOut,
        "--instrument " + shellQuoted (garbage.getFullPathName()) + " --midi " + shellQuoted (midi.getFullPathName())
            + toOut,
        "--instrument " + shellQuoted (lonely.getFullPathName()) + " --midi " + shellQuoted (midi.getFullPathName())
            + toOut,
        "--instrument " + instrument + " --midi " + shellQuoted (scratch.file ("missing.mid").getFullPathName())
            + toOut,
        "--instrument " + instrument + " --midi " + shellQuoted (garbage.getFullPathName()) + toOut,
        "--instrument " + instrument + " --midi " + shellQuoted (formatTwo.getFullPathName()) + toOut,
        good + " --out " + shellQuoted (scratch.file ("no/such/folder/out.wav").getFullPathName()),
        good + toOut + " --max-seconds 0",
        good + toOut + " --tail 10 --max-seconds 12",
        "--instrument " + instrument + " --midi " + shellQuoted (divisionZero.getFullPathName()) + toOut,
        "--instrument " + instrument + " --midi " + shellQuoted (centuries.getFullPathName()) + toOut,
        "--state /dev/zero" + midiOnly,
        "--state " + shellQuoted (pipe.getFullPathName()) + midiOnly,
        "--instrument " + shellQuoted (pipe.getFullPathName()) + midiOnly,
        "--instrument " + instrument + " --midi " + shellQuoted (pipe.getFullPathName()) + toOut,
        "--state " + shellQuoted (huge.getFullPathName()) + midiOnly,
        good + toOut + " --memory-limit 1",
        good + toOut + " --memory-limit 0",
    };

    // Checks the same contract for each case. Limits are probed just outside what is accepted: 17
    // outputs where 16 render, and 3 s of MIDI plus 10 s of tail = 13 s against a maximum of 12.
    for (const auto& arguments : cases)
    {
        // Adds the arguments to failure messages, since the checks are the same lines for every
        // case.
        SCOPED_TRACE (arguments);
        const auto result = scratch.run (ORVEL_RENDER_TOOL, arguments);
        EXPECT_NE (result.exitCode, 0);
        EXPECT_EQ (result.errLines.size(), 1u);
        EXPECT_TRUE (result.out.empty()) << result.out;
        EXPECT_FALSE (out.exists());
        // Clears the way for the next case: a file left by one failing run would otherwise make
        // the later ones fail too.
        out.deleteFile();
    }

    // Nothing temporary is left behind beside the output either.
    EXPECT_EQ (scratch.file ("").findChildFiles (juce::File::findFiles, false, "*.wav*").size(), 0);
}

// Starts a render far too long to finish, signals it while it writes, and checks how it died and
// what it left. It spawns the tool itself because it needs the process ID while the render runs.
TEST_F (RenderToolTest, anInterruptedRenderLeavesNoFileBehind)
{
    const auto midi = scratch.file ("note.mid");
    writeMidi (midi, 1);
    const auto out = scratch.file ("out.wav");
    // These strings own the text that argv points to, so they have to live until the child is
    // spawned.
    const auto instrument = demo.getChildFile (embeddedForm).getFullPathName().toStdString();
    const auto midiPath = midi.getFullPathName().toStdString();
    const auto outPath = out.getFullPathName().toStdString();

    for (const int signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber);

        // An hour of tail: it is still writing when the signal comes.
        const char* argv[] = { ORVEL_RENDER_TOOL, "--instrument", instrument.c_str(), "--midi", midiPath.c_str(),
            "--out", outPath.c_str(), "--tail", "3500", nullptr };
        pid_t child = 0;
        // posix_spawn returns an error number directly, 0 on success. The argument list ends with
        // a null pointer, and the child gets this process's environment.
        ASSERT_EQ (posix_spawn (&child, ORVEL_RENDER_TOOL, nullptr, nullptr, const_cast<char**> (argv), environ), 0);

        // Lists output files under the final name or a longer one that starts with it, so it sees
        // the render's file whichever of the two it is written to.
        auto written = [&] { return scratch.file ("").findChildFiles (juce::File::findFiles, false, "*.wav*"); };

        // Polls every 20 ms for up to 60 s. A signal sent before the file exists would prove
        // nothing about its removal.
        for (int waited = 0; written().isEmpty() && waited < 60000; waited += 20)
            juce::Thread::sleep (20);

        ASSERT_FALSE (written().isEmpty());
        // Lets some more audio be written, so the signal lands in the middle of the render and not
        // at the file's creation.
        juce::Thread::sleep (200);
        ::kill (child, signalNumber);

        int status = 0;
        // Waits for the child to end, which also makes the file check below final: nothing is
        // writing any more.
        ASSERT_EQ (waitpid (child, &status, 0), child);
        // The child has to die of the signal itself. Catching it, cleaning up and leaving with an
        // ordinary exit status would fail here, as the parent could not tell that the run was
        // interrupted.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber);
        EXPECT_TRUE (written().isEmpty()) << written()[0].getFullPathName();
    }
}

} // namespace

namespace
{
/** A state chunk the plug-in would save: instrument path, settings record
    and a group count that matches nothing, so only the settings apply. */
void writeState (const juce::File& file, const juce::File& instrument, const orvel::MInstrumentSettings& settings)
{
    // The order of the appends is the format: path with its terminating zero, settings, group
    // count, current group. The test of saved states further down reads its chunk at the same
    // offsets.
    juce::MemoryBlock chunk;
    const auto path = instrument.getFullPathName();
    chunk.append (path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
    // Copies the struct's bytes as they lie in memory, so this test and the tool have to be built
    // with the same layout of MInstrumentSettings.
    chunk.append (&settings, sizeof (settings));
    const int32_t noGroups = -1, noCurrent = -1;
    chunk.append (&noGroups, 4);
    chunk.append (&noCurrent, 4);
    ASSERT_TRUE (file.replaceWithData (chunk.getData(), chunk.getSize()));
}

// Sum of the squared samples of all channels between two times. It isn't divided by the length, so
// only windows of equal length compare directly.
double energy (const Audio& audio, double fromSeconds, double toSeconds)
{
    double sum = 0.0;
    const int from = (int) (fromSeconds * audio.sampleRate);
    // The end is cut to the file's length, so a generous end time means the whole rest; a window
    // that starts past the end gives 0.
    const int to = std::min (audio.samples.getNumSamples(), (int) (toSeconds * audio.sampleRate));

    for (int channel = 0; channel < audio.channels; ++channel)
        for (int i = from; i < to; ++i)
            sum += (double) audio.samples.getSample (channel, i) * audio.samples.getSample (channel, i);

    return sum;
}
} // namespace

// Renders the reference note once with default settings and once for each effect or modulation,
// then checks that the sound changed and, where the direction is known, how.
TEST_F (RenderToolTest, everyEffectAndModulationPathChangesTheBounce)
{
    const auto midi = scratch.file ("note.mid");
    writeMidi (midi, 1);
    const auto instrument = demo.getChildFile (embeddedForm);

    // Passes the settings through a state file in place of --instrument. Each render lasts 3 s + 2
    // s of tail = 5 s. A failed run is reported with EXPECT, as a lambda that returns a value
    // can't use ASSERT.
    auto renderWith = [&] (const char* name, const orvel::MInstrumentSettings& settings)
    {
        const auto state = scratch.file (juce::String (name) + ".state");
        writeState (state, instrument, settings);
        const auto out = scratch.file (juce::String (name) + ".wav");
        const auto result = scratch.run (ORVEL_RENDER_TOOL,
            "--state " + shellQuoted (state.getFullPathName()) + " --midi " + shellQuoted (midi.getFullPathName())
                + " --out " + shellQuoted (out.getFullPathName()) + " --tail 2 --bits 32f");
        EXPECT_EQ (result.exitCode, 0) << name << ": " << (result.errLines.empty() ? "" : result.errLines[0]);
        return readWav (out);
    };

    const auto base = orvel::MInstrumentSettings::defaults();
    const auto dry = renderWith ("dry", base);
    // The second in which the key is held, measured against the filters.
    const double dryNote = energy (dry, 2.0, 3.0);
    // Starts 1.2 s after the note-off at 3 s, so the release has largely died away and what an
    // effect adds stands out.
    const double dryTail = energy (dry, 4.2, 5.0);
    // The thresholds below are fractions of the dry energy, so a silent dry render would make them
    // meaningless.
    ASSERT_GT (dryNote, 1.0);

    // What a case has to show beyond the general difference, which is required of all of them.
    enum Expect
    {
        differs,
        quieter,
        longerTail
    };

    // The change edits a copy of the default settings, so a case lists only the fields that matter
    // to it.
    struct Case
    {
        const char* name;
        std::function<void (orvel::MInstrumentSettings&)> change;
        Expect expect;
    };

    const Case cases[] = {
        { "lowpass",
            [] (auto& s)
            {
                s.filterType = 1;
                s.filterCutoff = 0.005f;
            },
            quieter },
        { "highpass",
            [] (auto& s)
            {
                s.filterType = 2;
                s.filterCutoff = 0.3f;
            },
            quieter },
        // Depth from the setting alone: with the mod wheel as its source, the
        // controller reset of a load would set it to 0.
        { "lfo-expression",
            [] (auto& s)
            {
                s.lfoTarget = 2;
                s.lfoDepthSource = 0;
                s.lfoDepth = 1.0f;
                s.lfoRate = 5.0f;
            },
            differs },
        { "lfo-pitch",
            [] (auto& s)
            {
                s.lfoTarget = 1;
                s.lfoDepthSource = 0;
                s.lfoDepth = 1.0f;
                s.lfoRate = 5.0f;
            },
            differs },
        { "lfo-pan",
            [] (auto& s)
            {
                s.lfoTarget = 3;
                s.lfoDepthSource = 0;
                s.lfoDepth = 1.0f;
                s.lfoRate = 5.0f;
            },
            differs },
        { "distortion",
            [] (auto& s)
            {
                s.distortionEnable = 1;
                s.distortionDrive = 8.0f;
                s.distortionMix = 1.0f;
            },
            differs },
        { "impulse-response", [] (auto& s) { s.convolutionEnable = 1; }, differs },
        { "delay",
            [] (auto& s)
            {
                s.delayEnable = 1;
                s.delayTime = 1.5f;
                s.delayFeedback = 0.5f;
                s.delayMix = 0.5f;
            },
            longerTail },
        { "chorus",
            [] (auto& s)
            {
                s.chorusEnable = 1;
                s.chorusMix = 0.5f;
            },
            differs },
        { "reverb",
            [] (auto& s)
            {
                s.reverbEnable = 1;
                s.reverbSize = 0.95f;
                s.reverbDamping = 0.1f;
                s.reverbMix = 0.6f;
            },
            longerTail },
    };

    for (const auto& c : cases)
    {
        // A fresh copy for each case, so effects don't pile up and a failure points to a single
        // one.
        auto settings = base;
        c.change (settings);
        const auto wet = renderWith (c.name, settings);
        // The loop below indexes wet by the length of dry, so unequal lengths have to stop the
        // test.
        ASSERT_EQ (wet.samples.getNumSamples(), dry.samples.getNumSamples()) << c.name;

        double difference = 0.0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < dry.samples.getNumSamples(); ++i)
            {
                const double d = wet.samples.getSample (channel, i) - dry.samples.getSample (channel, i);
                // Squaring the differences keeps positive and negative ones from cancelling out. A
                // setting that never reached the sound would give 0.
                difference += d * d;
            }

        // The difference has to exceed 1% of the dry energy, so rounding noise doesn't count as a
        // change. The end of 10 s is cut to the file's 5 s.
        EXPECT_GT (difference, 0.01 * energy (dry, 0.0, 10.0)) << c.name;

        if (c.expect == quieter)
        {
            // Half the energy is 3 dB less while the key is held.
            EXPECT_LT (energy (wet, 2.0, 3.0), 0.5 * dryNote) << c.name;
        }
        else if (c.expect == longerTail)
        {
            // Ten times the dry tail, plus a small constant: if the dry tail were exactly 0, the
            // factor alone would let the faintest residue pass.
            EXPECT_GT (energy (wet, 4.2, 5.0), 10.0 * dryTail + 1e-3) << c.name;
        }
    }
}

namespace
{
/** Notes an eighth apart, each held for a dotted quarter, at 120 BPM: their
    releases play the demo's key-release sound, whose level depends on how
    long each key was held. */
void writeNotes (const juce::File& file, const std::vector<int>& notes)
{
    // For { 60, 67 } the first note runs from tick 240 to 960 and the second from 480 to 1200, so
    // neighbouring notes overlap. The first starts an eighth in, not at tick 0.
    juce::MidiMessageSequence track;
    double tick = 0.0;

    for (const int note : notes)
    {
        // The step is taken inside the call, so the note-off in the next line already counts from
        // the new position.
        track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), tick += 240.0);
        track.addEvent (juce::MidiMessage::noteOff (1, note), tick + 720.0);
    }

    track.updateMatchedPairs();
    track.sort();

    writeTrack (file, track);
}

// Splits output into lines. The end is trimmed first, or the final newline could add an empty line
// and spoil the line counts.
std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;

    for (const auto& line : juce::StringArray::fromLines (juce::String (text).trimEnd()))
        lines.push_back (line.toStdString());

    return lines;
}
} // namespace

// Checks the two informational options, then combinations of arguments that can't be carried out
// and have to be refused before any rendering.
TEST_F (RenderToolTest, answersHelpAndVersionAndRefusesBadArguments)
{
    const auto help = scratch.run (ORVEL_RENDER_TOOL, "--help");
    EXPECT_EQ (help.exitCode, 0);
    // rfind with position 0 looks only at the start of the text, so this asks whether the output
    // begins with the usage line.
    EXPECT_EQ (help.out.rfind ("usage: orvel-render", 0), 0u) << help.out;
    EXPECT_NE (help.out.find ("--out-dir"), std::string::npos);
    EXPECT_TRUE (help.errLines.empty());

    const auto version = scratch.run (ORVEL_RENDER_TOOL, "--version");
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, std::string ("orvel-render ") + ORVEL_VERSION + "\n");
    EXPECT_TRUE (version.errLines.empty());

    const auto midi = scratch.file ("a/x.mid");
    ASSERT_TRUE (midi.getParentDirectory().createDirectory());
    writeNotes (midi, { 60 });
    // Has the same file name as the first MIDI file but lies in another folder. In one output
    // folder both would become x.wav, which the last case expects to be refused.
    const auto twin = scratch.file ("b/x.mid");
    ASSERT_TRUE (twin.getParentDirectory().createDirectory());
    writeNotes (twin, { 62 });

    const auto instrument = "--instrument " + shellQuoted (demo.getChildFile (embeddedForm).getFullPathName());
    const auto outDir = scratch.file ("out");
    const auto toDir = " --out-dir " + shellQuoted (outDir.getFullPathName());
    const auto one = " " + shellQuoted (midi.getFullPathName());

    // Usage errors: status 2, one line, nothing rendered.
    const std::string cases[] = {
        instrument + toDir,
        instrument + one,
        instrument + toDir + " --jobs 0" + one,
        instrument + toDir + " --jobs many" + one,
        instrument + toDir + " --out " + shellQuoted (scratch.file ("o.wav").getFullPathName()) + one,
        instrument + toDir + " --save-state " + shellQuoted (scratch.file ("s.state").getFullPathName()) + one,
        instrument + " --midi " + shellQuoted (midi.getFullPathName()) + " --out "
            + shellQuoted (scratch.file ("o.wav").getFullPathName()) + " --jobs 2",
        instrument + toDir + one + " " + shellQuoted (twin.getFullPathName()),
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments);
        const auto result = scratch.run (ORVEL_RENDER_TOOL, arguments);
        // Exactly 2, the status for a command that can't be run as given; a batch in which some
        // files failed ends with 1.
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_EQ (result.errLines.size(), 1u);
        EXPECT_TRUE (result.out.empty()) << result.out;
        // Holds whether or not the folder was created, as a search in a missing folder finds
        // nothing.
        EXPECT_TRUE (outDir.findChildFiles (juce::File::findFiles, false, "*").isEmpty());
    }
}

// Renders the same files twice, serially from a folder and on four jobs from a list of names, and
// needs equal WAV files from both. One broken file must not stop the others.
TEST_F (RenderToolTest, rendersManyFilesInParallelAlikeAndReportsTheBadOne)
{
    const auto songs = scratch.file ("songs");
    ASSERT_TRUE (songs.createDirectory());
    // The endings vary on purpose: .mid, .MID and .midi all have to be picked up from the folder.
    const std::vector<std::pair<const char*, std::vector<int>>> pieces = {
        { "one.mid", { 48, 55, 64 } },
        { "Two.MID", { 50, 57 } },
        { "three.midi", { 60, 64, 67, 72 } },
        { "four.mid", { 36 } },
        { "five.mid", { 72, 76 } },
    };

    for (const auto& [name, notes] : pieces)
        writeNotes (songs.getChildFile (name), notes);

    ASSERT_TRUE (songs.getChildFile ("broken.mid").replaceWithText ("not a MIDI file\n"));
    // Has to be passed over in silence: the folder run counts six files, the five pieces and the
    // broken one.
    ASSERT_TRUE (songs.getChildFile ("notes.txt").replaceWithText ("not rendered\n"));

    const auto instrument = "--instrument " + shellQuoted (demo.getChildFile (embeddedForm).getFullPathName());
    const auto serial = scratch.file ("serial");
    const auto parallel = scratch.file ("parallel");

    // The folder on one core; the same files named one by one on four.
    const auto first = scratch.run (ORVEL_RENDER_TOOL,
        instrument + " --tail 0.5 --jobs 1 --out-dir " + shellQuoted (serial.getFullPathName()) + " "
            + shellQuoted (songs.getFullPathName()));

    std::string named;
    // Leaves out the text file, which the folder run skips by itself, so that both runs work on
    // the same six MIDI files.
    for (const auto& file : songs.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileName() != "notes.txt")
            named += " " + shellQuoted (file.getFullPathName());

    // A folder without MIDI files is one more failed input.
    const auto empty = scratch.file ("empty");
    ASSERT_TRUE (empty.createDirectory());
    // The seventh input of the second run, and its second failure.
    named += " " + shellQuoted (empty.getFullPathName());

    const auto second = scratch.run (ORVEL_RENDER_TOOL,
        instrument + " --tail 0.5 --jobs 4 --out-dir " + shellQuoted (parallel.getFullPathName()) + named);

    for (const auto* result : { &first, &second })
    {
        const bool withEmpty = result == &second;
        // Status 1 means the batch ran but something in it failed.
        EXPECT_EQ (result->exitCode, 1);
        ASSERT_EQ (result->errLines.size(), withEmpty ? 2u : 1u);
        // The last error line is the broken file's in both runs; the empty folder is reported
        // before it.
        const auto& broken = result->errLines.back();
        EXPECT_NE (broken.find ("broken.mid"), std::string::npos) << broken;
        EXPECT_NE (broken.find ("not a standard MIDI file"), std::string::npos) << broken;

        if (withEmpty)
        {
            EXPECT_NE (result->errLines[0].find ("empty"), std::string::npos) << result->errLines[0];
        }

        const auto lines = linesOf (result->out);
        // One line for each rendered piece and the total; failed inputs show up only among the
        // errors.
        ASSERT_EQ (lines.size(), pieces.size() + 1) << result->out;

        // Stops before the last line, the total, which has its own check. Case is ignored in the
        // pattern because of Two.MID.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_TRUE (std::regex_match (lines[i],
                std::regex (
                    R"(.*\.midi?: rendered [0-9.]+ s, cpu .* peak voices [0-9]+, underruns 0, dropped events 0, peak -?[0-9.]+ dBFS, clipped 0)",
                    std::regex::icase)))
                << lines[i];

        EXPECT_EQ (
            lines.back().rfind (
                withEmpty ? "total: 7 files, 5 rendered, 2 failed, " : "total: 6 files, 5 rendered, 1 failed, ", 0),
            0u)
            << lines.back();
    }

    // A job count that influenced the audio, through state shared between renders for instance,
    // would show up as a difference here.
    for (const auto& [name, notes] : pieces)
    {
        const auto wav = juce::File (name).getFileNameWithoutExtension() + ".wav";
        SCOPED_TRACE (wav);
        juce::MemoryBlock a, b;
        ASSERT_TRUE (serial.getChildFile (wav).loadFileAsData (a));
        ASSERT_TRUE (parallel.getChildFile (wav).loadFileAsData (b));
        // Looks at the first second; the first note of a piece starts at 0.25 s, so a silent file
        // can't pass the byte comparison unnoticed.
        EXPECT_GT (readWav (serial.getChildFile (wav)).samples.getMagnitude (0, 0, 44100), 0.01f);
        EXPECT_TRUE (a == b);
    }

    // Nothing of the bad file, nothing temporary.
    EXPECT_EQ (serial.findChildFiles (juce::File::findFiles, false, "*").size(), (int) pieces.size());
    EXPECT_EQ (parallel.findChildFiles (juce::File::findFiles, false, "*").size(), (int) pieces.size());
}

// Follows a state through the tool twice: given to saved, then saved to again. The first step
// checks the content, the second that saving and loading lose nothing.
TEST_F (RenderToolTest, savesTheStateItWasGivenInTheFormItReads)
{
    const auto midi = scratch.file ("held.mid");
    writeNotes (midi, { 60, 67 });
    const auto instrument = demo.getChildFile (embeddedForm);

    auto settings = orvel::MInstrumentSettings::defaults();
    // These values differ from what the test relies on finding later only if the tool drops them;
    // both fractions are exact in binary, so they can be compared with ==.
    settings.gain = -6.0f;
    settings.reverbEnable = 1;
    settings.reverbMix = 0.25f;
    const auto given = scratch.file ("given.state");
    writeState (given, instrument, settings);

    // Renders from one state and has the tool write another in the same run.
    auto renderSaving = [&] (const juce::File& state, const juce::File& saved, const juce::File& out)
    {
        return scratch.run (ORVEL_RENDER_TOOL,
            "--state " + shellQuoted (state.getFullPathName()) + " --midi " + shellQuoted (midi.getFullPathName())
                + " --out " + shellQuoted (out.getFullPathName()) + " --tail 0.5 --save-state "
                + shellQuoted (saved.getFullPathName()));
    };

    const auto saved = scratch.file ("saved.state");
    const auto first = renderSaving (given, saved, scratch.file ("first.wav"));
    ASSERT_EQ (first.exitCode, 0) << (first.errLines.empty() ? "" : first.errLines[0]);
    EXPECT_TRUE (first.errLines.empty());

    // The instrument's path, the live settings, then every group.
    juce::MemoryBlock chunk;
    ASSERT_TRUE (saved.loadFileAsData (chunk));
    const auto path = instrument.getFullPathName();
    const auto pathBytes = (size_t) path.getNumBytesAsUTF8() + 1;
    // The 8 bytes are the two 32-bit numbers after the settings. More than that means group data
    // follows, and the size also covers the two copies below.
    ASSERT_GT (chunk.getSize(), pathBytes + sizeof (orvel::MInstrumentSettings) + 8);
    // Reads up to the first zero byte, which is the end of the path in the chunk.
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) chunk.getData()), path);

    orvel::MInstrumentSettings restored;
    // The settings start wherever the path ends, at an offset that needn't suit the struct's
    // alignment, so they are copied and not read through a cast pointer.
    std::memcpy (&restored, (const char*) chunk.getData() + pathBytes, sizeof (restored));
    EXPECT_EQ (restored.gain, -6.0f);
    EXPECT_EQ (restored.reverbEnable, 1);
    EXPECT_EQ (restored.reverbMix, 0.25f);

    int32_t groups = 0;
    std::memcpy (&groups, (const char*) chunk.getData() + pathBytes + sizeof (restored), 4);
    // The given state said -1 groups; the saved one has to carry the instrument's real count.
    EXPECT_EQ (groups, 2);

    // Read back, it renders the same and saves itself unchanged.
    const auto again = scratch.file ("again.state");
    const auto second = renderSaving (saved, again, scratch.file ("second.wav"));
    ASSERT_EQ (second.exitCode, 0) << (second.errLines.empty() ? "" : second.errLines[0]);
    juce::MemoryBlock secondChunk, firstAudio, secondAudio;
    ASSERT_TRUE (again.loadFileAsData (secondChunk));
    // Compares every byte, so group data and settings not checked one by one above are covered as
    // well.
    EXPECT_TRUE (secondChunk == chunk);
    ASSERT_TRUE (scratch.file ("first.wav").loadFileAsData (firstAudio));
    ASSERT_TRUE (scratch.file ("second.wav").loadFileAsData (secondAudio));
    EXPECT_TRUE (firstAudio == secondAudio);

    // A folder that is not there fails before the render.
    const auto nowhere = scratch.file ("no/such/folder/s.state");
    // An unwritable state path has to be noticed early, or a long render would be spent before the
    // error.
    const auto failed = renderSaving (saved, nowhere, scratch.file ("third.wav"));
    EXPECT_NE (failed.exitCode, 0);
    EXPECT_EQ (failed.errLines.size(), 1u);
    EXPECT_FALSE (scratch.file ("third.wav").exists());
}

namespace
{
/** One track at 120 BPM (480 ticks a quarter) with events first to count - 1
    of a run on tick 0: program changes and channel volumes in turn, the
    last a volume of 127. Then a note for half a second. */
void writeEventRun (const juce::File& file, int first, int count)
{
    // The values follow from the index in the full run, not from first. A run of 100000 and one
    // that starts at 99998 thus end in the same two events: program 30 (99998 % 128), then volume
    // 127. The count has to be even for the last event to be a volume.
    juce::MidiMessageSequence track;

    for (int i = first; i < count; ++i)
        track.addEvent (i % 2 == 0 ? juce::MidiMessage::programChange (1, i % 128)
                                   : juce::MidiMessage::controllerEvent (1, 7, i == count - 1 ? 127 : i % 100),
            0.0);

    // Added after the run: events on the same tick keep the order in which they were added, so the
    // note comes after all the changes.
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    // Tick 240 is half a quarter, 0.25 s at 120 BPM and 480 ticks a quarter.
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 240.0);

    writeTrack (file, track);
}
} // namespace

// A few hundred KB of events on one tick were quadratic work in one block.
// All of them must reach the processor in file order: the note sounds at
// the last volume as if only the last two events were there (the first
// volume, 1, would make it 60 dB quieter).
TEST_F (RenderToolTest, aHundredThousandEventsInOneBlockPlayInFileOrder)
{
    constexpr int count = 100000;
    const auto many = scratch.file ("many.mid");
    const auto few = scratch.file ("few.mid");
    writeEventRun (many, 0, count);
    // Only the last program change and the last volume, the state that the long run has to arrive
    // at.
    writeEventRun (few, count - 2, count);

    const auto manyOut = scratch.file ("many.wav");
    const auto fewOut = scratch.file ("few.wav");
    const auto result = render (embeddedForm, many, manyOut, "--tail 0.5 --bits 32f");
    ASSERT_EQ (result.exitCode, 0) << (result.errLines.empty() ? "" : result.errLines.front());
    ASSERT_EQ (render (embeddedForm, few, fewOut, "--tail 0.5 --bits 32f").exitCode, 0);

    const auto a = readWav (manyOut);
    const auto b = readWav (fewOut);
    ASSERT_EQ (a.samples.getNumSamples(), b.samples.getNumSamples());
    // Rules out that both files agree because both are silent, as they would if the note were
    // lost.
    EXPECT_GT (a.samples.getRMSLevel (0, 0, a.samples.getNumSamples()), 0.01f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.samples.getNumSamples(); ++i)
            ASSERT_EQ (a.samples.getSample (channel, i), b.samples.getSample (channel, i))
                << "channel " << channel << " sample " << i;
}

// 50,000 tempo changes one tick apart, 120 and 60 BPM in turn at 30,000
// ticks a quarter: 1.25 s, less the last tick. The note comes a quarter at
// 60 BPM after the last change, at 2.25 s. Timed by walking every change
// for every event and block, such a file took minutes.
TEST_F (RenderToolTest, tensOfThousandsOfTempoChangesTimeTheNote)
{
    // Many ticks a quarter keep the changes dense: 25000 ticks at 0.5 s a quarter are 0.417 s and
    // 25000 at 1 s a quarter 0.833 s, together 1.25 s.
    constexpr int changes = 50000, ticksPerQuarter = 30000;
    juce::MidiMessageSequence track;

    for (int i = 0; i < changes; ++i)
        track.addEvent (juce::MidiMessage::tempoMetaEvent (i % 2 == 0 ? 500000 : 1000000), i);

    // The last change is on tick 49999, an odd index and so 60 BPM; from there a quarter of 30000
    // ticks lasts exactly 1 s.
    const double noteTick = changes - 1 + ticksPerQuarter;
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), noteTick);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), noteTick + ticksPerQuarter);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
    const auto midi = scratch.file ("tempi.mid");
    {
        juce::FileOutputStream out (midi);
        ASSERT_TRUE (file.writeTo (out, 0));
    }

    const auto out = scratch.file ("tempi.wav");
    const auto result = render (embeddedForm, midi, out, "--tail 0.5 --block-size 256");
    ASSERT_EQ (result.exitCode, 0) << (result.errLines.empty() ? "" : result.errLines.front());

    // The last change comes one tick before the full 1.25 s, and a tick at 60 BPM is 1/30000 s.
    const double noteSeconds = 2.25 - 1.0 / ticksPerQuarter;
    // The note lasts one quarter, 1 s, and the tail 0.5 s, so the total is just under 3.75 s.
    EXPECT_NEAR (parseSummary (result.out).seconds, noteSeconds + 1.0 + 0.5, 0.001);

    const auto audio = readWav (out);
    // About 2.24997 s x 44100 = 99223.5, rounded to 99224; the check allows one block of 256 to
    // either side.
    const int expected = (int) std::lround (noteSeconds * audio.sampleRate);
    EXPECT_NEAR (firstSound (audio, 0.0f), expected, 256);
}

// An output replaces a regular file or is new: a FIFO, a link, a folder or
// a device in its place, or one of the run's inputs, is refused with status
// 2 before anything renders, and left as it was.
TEST_F (RenderToolTest, refusesOutputsThatAreNoRegularFileOrAnInput)
{
    const auto midi = scratch.file ("note.mid");
    writeMidi (midi, 1);
    const auto instrument = demo.getChildFile (embeddedForm);
    const auto state = scratch.file ("given.state");
    writeState (state, instrument, orvel::MInstrumentSettings::defaults());

    // The instrument by another name: a hard link, and a path through a
    // linked folder.
    const auto hardLink = scratch.file ("hard.qrx");
    // A hard link shares no part of its path with the original, so comparing names can't reveal
    // it; the tool has to compare the files themselves.
    ASSERT_EQ (::link (instrument.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    const auto linkedFolder = scratch.file ("linked-demo");
    ASSERT_EQ (::symlink (demo.getFullPathName().toRawUTF8(), linkedFolder.getFullPathName().toRawUTF8()), 0);

    // A file that the command line never names: the streamed instrument brings it in as an input.
    const auto sample = demo.getChildFile ("Samples").findChildFiles (juce::File::findFiles, false, "*.wav")[0];

    // Many files: one output folder holding a FIFO in a WAV file's place, one
    // where the instrument has the name a WAV file would get.
    const auto batch = scratch.file ("batch");
    // In a batch the output name comes from the MIDI file, so note.mid leads to note.wav in each
    // of these two folders.
    ASSERT_TRUE (batch.getChildFile ("fifo").createDirectory());
    ASSERT_EQ (::mkfifo (batch.getChildFile ("fifo/note.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (batch.getChildFile ("named").createDirectory());
    ASSERT_TRUE (instrument.copyFileTo (batch.getChildFile ("named/note.wav")));

    const auto q = [] (const juce::File& file) { return shellQuoted (file.getFullPathName()); };
    const auto single = "--instrument " + q (instrument) + " --midi " + q (midi);

    // One refused command line, the file it must not touch and a phrase that the error has to
    // contain.
    struct Case
    {
        std::string arguments;
        juce::File target; // what must stay as it was
        std::string reason;
    };

    std::vector<Case> cases;

    // Tries each target in both output roles, as the WAV file and as the saved state.
    for (const auto& target : orvel::test::nonRegularTargets (scratch.file ("")))
    {
        cases.push_back ({ single + " --out " + q (target.file), target.file, target.reason });
        cases.push_back ({ single + " --out " + q (scratch.file ("a.wav")) + " --save-state " + q (target.file),
            target.file, target.reason });
    }

    // Doesn't exist yet and must not after the runs: it is the unused output of one case and the
    // doubly used one of another.
    const auto newWav = scratch.file ("new.wav");
    cases.insert (cases.end(),
        {
            { single + " --out " + q (instrument), instrument, "it is the instrument" },
            { single + " --out " + q (midi), midi, "it is the MIDI file" },
            { single + " --out " + q (hardLink), instrument, "it is the instrument" },
            { single + " --out " + q (linkedFolder.getChildFile (embeddedForm)), instrument, "it is the instrument" },
            { "--state " + q (state) + " --midi " + q (midi) + " --out " + q (state), state, "it is the state file" },
            { "--state " + q (state) + " --midi " + q (midi) + " --out " + q (newWav) + " --save-state "
                    + q (instrument),
                instrument, "it is the instrument" },
            { single + " --out " + q (newWav) + " --save-state " + q (newWav), newWav, "it is also the WAV file" },
            { "--instrument " + q (demo.getChildFile (streamedForm)) + " --midi " + q (midi) + " --out " + q (sample),
                sample, "it is a sample of the instrument" },
            { "--instrument " + q (instrument) + " --out-dir " + q (batch.getChildFile ("fifo")) + " " + q (midi),
                batch.getChildFile ("fifo/note.wav"), "it is a FIFO" },
            { "--instrument " + q (batch.getChildFile ("named/note.wav")) + " --out-dir "
                    + q (batch.getChildFile ("named")) + " " + q (midi),
                batch.getChildFile ("named/note.wav"), "it is the instrument" },
        });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        // Taken just before the run, so the comparison shows what this case alone did to the
        // target.
        const auto before = orvel::test::whatIsAt (c.target);
        const auto linked = orvel::test::whatIsAt (scratch.file ("linked.txt"));
        const auto result = scratch.run (ORVEL_RENDER_TOOL, c.arguments + " --tail 0");

        EXPECT_EQ (result.exitCode, 2);
        ASSERT_EQ (result.errLines.size(), 1u);
        // The reason is checked as well as the status, so a case refused on other grounds doesn't
        // pass.
        EXPECT_NE (result.errLines[0].find (c.reason), std::string::npos) << result.errLines[0];
        EXPECT_TRUE (result.out.empty()) << result.out;
        EXPECT_EQ (orvel::test::whatIsAt (c.target), before);
        EXPECT_EQ (orvel::test::whatIsAt (scratch.file ("linked.txt")), linked);
    }

    // The device node has to survive: a tool that wrote to a temporary file and renamed it over
    // the target would put a regular file here.
    EXPECT_EQ (orvel::test::whatIsAt (juce::File ("/dev/null")).rfind ("character device", 0), 0u);

    // Nothing rendered, nothing temporary left beside the outputs: only
    // the batch folders' own FIFO and instrument.
    for (const auto& [folder, wavs] : { std::pair (scratch.file (""), 0), std::pair (demo, 0),
             std::pair (batch.getChildFile ("fifo"), 1), std::pair (batch.getChildFile ("named"), 1) })
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav*").size(), wavs)
            << folder.getFullPathName();
}
