// orvel-render at data-set scale: the level it reports, shards, resumed runs,
// the JSON-lines report, seeded zone choice, and no GUI toolkit in a
// headless render. Instruments and MIDI files are written here, tiny.

#include "TestMidiFile.h"
#include "ToolRun.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "../support/TestFiles.h"
#include <MInstrumentWriter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using orvel::test::ScratchFolder;
using orvel::test::shellQuoted;
using orvel::test::ToolResult;
using orvel::test::writeTrack;

namespace
{

/** A square wave of the given half period at the given level, 16 bits. */
std::vector<int32_t> square (int frames, int halfPeriod, int32_t level)
{
    // Whole-number division gives the index of the half wave, and its parity the sign: with a half
    // period of 20, frames 0..19 are at +level, 20..39 at -level, and the pattern repeats every 40
    // frames.
    std::vector<int32_t> samples;

    for (int i = 0; i < frames; ++i)
        samples.push_back ((i / halfPeriod) % 2 == 0 ? level : -level);

    return samples;
}

/** Each group holds one full-range zone per wave given (fixed pitch, full
    level at any velocity); every group is active. zoneChoice applies to
    each group. adjust changes the document before it is written. */
juce::File writeInstrument (const ScratchFolder& scratch, const juce::String& name,
    const std::vector<std::vector<std::vector<int32_t>>>& groups, int zoneChoice,
    const std::function<void (orvel::MInstrumentDocument&)>& adjust = {})
{
    orvel::MInstrumentDocument doc;
    // The samples are stored inside the instrument, so a test can pass the one file around without
    // its WAVs.
    doc.samplesEmbedded = true;
    // Runs on across the groups instead of restarting in each, so no two zones write to the same
    // WAV file.
    int waveNumber = 0;

    for (const auto& waves : groups)
    {
        orvel::MInstrumentDocument::Group group;
        // The group is not in the list yet, so the size of the list is its index: Layer 0, Layer 1
        // and so on.
        group.name = "Layer " + std::to_string (doc.groups.size());
        group.record.active = 1;
        group.record.zoneChoice = zoneChoice;

        for (const auto& samples : waves)
        {
            const auto wav = scratch.file (name + juce::String (waveNumber++) + ".wav").getFullPathName().toStdString();
            orvel::test::writeFile (wav, orvel::test::wav16 (1, samples));
            auto zone = orvel::test::fullRangeZone (
                juce::File (wav).getFileName().toStdString(), wav, (uint64_t) samples.size());
            zone.record.fixedPitch = 1;
            zone.record.ignoreVelocity = 1;
            zone.record.release = 5.0f;
            group.zones.push_back (zone);
        }

        doc.groups.push_back (group);
    }

    // Called last, when all groups and zones are in place, so that it can change any of them. An
    // empty function is skipped.
    if (adjust)
        adjust (doc);

    const auto file = scratch.file (name + ".qrx");
    std::string error;
    // A failed write is recorded with the writer's message, and the path is returned all the same,
    // because the fatal ASSERT macros need a function without a return value.
    EXPECT_TRUE (orvel::MInstrumentWriter::write (doc, file.getFullPathName().toStdString(), error)) << error;
    return file;
}

/** Notes one after another, each a sixteenth at 120 BPM. */
void writeNotes (const juce::File& file, const std::vector<int>& notes)
{
    // Each note is held for 100 of its 120 ticks, so it ends 20 ticks before the next begins and
    // repeated notes on one key do not overlap.
    juce::MidiMessageSequence track;
    double tick = 0.0;

    for (const int note : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), tick);
        track.addEvent (juce::MidiMessage::noteOff (1, note), tick + 100.0);
        tick += 120.0;
    }

    writeTrack (file, track);
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The stream is released from its owner because the reader takes it over; the second argument
    // has it deleted if the file cannot be opened as a WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> samples;

    if (reader == nullptr)
    {
        // Records the failure and returns an empty buffer, so callers see zero samples instead of
        // a crash.
        ADD_FAILURE() << "not a WAV file: " << file.getFullPathName();
        return samples;
    }

    samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return samples;
}

// The whole file as bytes, so that the tests can demand identical files, header included, and not
// merely similar audio.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

// Splits output into its non-empty lines. With trailing blanks gone, the last element is the
// summary line that the batch tests look at.
std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;

    for (const auto& line : juce::StringArray::fromLines (juce::String (text).trimEnd()))
        if (line.isNotEmpty())
            lines.push_back (line.toStdString());

    return lines;
}

// clipped starts at -1, a count the tool can never report, so a summary that did not parse cannot
// pass the check for zero clipped samples.
struct Level
{
    double peakDb = 0.0;
    long long clipped = -1;
};

Level levelOf (const std::string& summary)
{
    // Tied to the end of the text, so the level must be the last thing in the summary. It is
    // static so that the pattern is compiled only once.
    static const std::regex level (R"(, peak (-?[0-9.]+|-inf) dBFS, clipped ([0-9]+)$)");
    std::smatch match;
    // The newline after the summary has to go first, or the number would not sit at the very end
    // where the pattern wants it.
    const auto line = juce::String (summary).trimEnd().toStdString();

    if (! std::regex_search (line, match, level))
    {
        ADD_FAILURE() << "no level in \"" << summary << "\"";
        return {};
    }

    // Silence is printed as -inf and becomes minus infinity here, which keeps comparisons with
    // finite levels meaningful. Text ending in ", peak -12.3 dBFS, clipped 0" gives -12.3 and 0.
    return { match[1] == "-inf" ? -INFINITY : std::stod (match[1]), std::stoll (match[2]) };
}

// Gives every test its own scratch folder and a way to run the renderer. The instruments and songs
// it builds are the same each time, so differences between renders come from the options under
// test.
class RenderScaleTest : public ::testing::Test
{
protected:
    ToolResult run (const std::string& arguments) const { return scratch.run (ORVEL_RENDER_TOOL, arguments); }

    static std::string quoted (const juce::File& file) { return shellQuoted (file.getFullPathName()); }

    /** Four zones of different pitch and level in one group, chosen at random. */
    juce::File randomInstrument() const
    {
        // The four waves differ in both pitch and level, so choosing another zone for even one
        // note changes the rendered file.
        return writeInstrument (scratch, "random",
            { { square (8000, 20, 8000), square (8000, 33, 12000), square (8000, 47, 16000),
                square (8000, 61, 20000) } },
            3);
    }

    /** A folder of small MIDI files of several notes each. */
    juce::File songs (int count) const
    {
        const auto folder = scratch.file ("songs");
        folder.createDirectory();

        // The fourth note cycles through 65, 66 and 67, so neighbouring songs differ while all of
        // them have the same number of notes and the same timing. song0 and song3 are alike.
        for (int i = 0; i < count; ++i)
            writeNotes (folder.getChildFile ("song" + juce::String (i) + ".mid"), { 60, 62, 64, 65 + i % 3, 67 });

        return folder;
    }

    ScratchFolder scratch;
};

} // namespace

// Renders a loud and a quiet instrument in several sample formats and compares the printed peak
// and clip count with what the file really contains.
TEST_F (RenderScaleTest, reportsThePeakAndClippedSamplesAndKeepsFloatOverFullScaleOnlyWhenAsked)
{
    // Two full-scale layers of one square wave: about twice full scale.
    const auto loud
        = writeInstrument (scratch, "loud", { { square (4410, 50, 32767) }, { square (4410, 50, 32767) } }, 0);
    // A level of 3000 out of 32768 is about -20.8 dBFS, in the middle of the -30..-12 window
    // checked below. The two loud layers add up to about +6 dBFS.
    const auto quiet = writeInstrument (scratch, "quiet", { { square (4410, 50, 3000) } }, 0);
    const auto midi = scratch.file ("one.mid");
    writeNotes (midi, { 60 });

    // clips says whether the summary must count samples beyond full scale; floatOverFullScale says
    // whether the file itself may hold them. The two differ when clipping is reported but the
    // written samples are limited.
    struct Case
    {
        const char* name;
        juce::File instrument;
        std::string options;
        bool clips;
        bool floatOverFullScale;
    };

    // Only the combination of a float format and --no-clip keeps values above 1.0. Float alone
    // still limits them, and --no-clip has no effect on 16 bits.
    const Case cases[] = {
        { "24", loud, "--bits 24", true, false },
        { "16", loud, "--bits 16 --no-clip", true, false }, // integers cannot hold it
        { "32f", loud, "--bits 32f", true, false },
        { "32f-no-clip", loud, "--bits 32f --no-clip", true, true },
        { "quiet", quiet, "--bits 32f --no-clip", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = scratch.file (juce::String (c.name) + ".wav");
        const auto result = run ("--instrument " + quoted (c.instrument) + " --midi " + quoted (midi) + " --out "
            + quoted (out) + " --tail 0.1 " + c.options);
        ASSERT_EQ (result.exitCode, 0) << (result.errLines.empty() ? "" : result.errLines[0]);

        const auto level = levelOf (result.out);
        const auto audio = readWav (out);
        // The highest absolute value over all channels of the file, to set against the peak the
        // tool printed.
        const float written = audio.getMagnitude (0, audio.getNumSamples());

        // Counted over both channels: each clipped sample of the square is
        // beyond full scale on left and right alike.
        int64_t over = 0;

        if (c.floatOverFullScale)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    over += std::abs (audio.getSample (ch, i)) > 1.0f ? 1 : 0;

        if (c.clips)
        {
            // Well below the expected +6 dB, so the test depends on the layers adding up and not
            // on the exact gain of the voice path.
            EXPECT_GT (level.peakDb, 3.0);
            EXPECT_GT (level.clipped, 4000);
        }
        else
        {
            EXPECT_LT (level.peakDb, -12.0);
            EXPECT_GT (level.peakDb, -30.0);
            EXPECT_EQ (level.clipped, 0);
        }

        if (c.floatOverFullScale)
        {
            // The tolerance leaves room for a printed peak rounded to one decimal place, which can
            // be off by up to 0.05 dB.
            EXPECT_NEAR (20.0 * std::log10 (written), level.peakDb, 0.06);
            // Only this file still holds the excess, so only here can the reported count be
            // checked sample by sample.
            EXPECT_EQ (over, level.clipped);
        }
        else
        {
            // Clipping was counted, or there was none, but in either case the file must stay
            // within full scale.
            EXPECT_LE (written, 1.0f);
        }
    }
}

// Compares whole files rendered with equal, different and no seeds, and then checks that a saved
// state brings its seed along.
TEST_F (RenderScaleTest, aSeedRepeatsRandomZoneChoiceAndAnotherSeedChangesIt)
{
    const auto instrument = randomInstrument();
    const auto midi = scratch.file ("run.mid");
    // One key repeated twelve times leaves the choice among the four zones as the only thing that
    // varies. With 4 to the power of 12 possible sequences, two seeds are very unlikely to agree
    // by chance.
    writeNotes (midi, { 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60 });

    // Each call writes to a file of its own, named by the caller, so a comparison never reads the
    // same file twice. seed can hold any further options, not just a seed.
    const auto render = [&] (const std::string& name, const std::string& seed)
    {
        const auto out = scratch.file (name + ".wav");
        const auto result = run ("--instrument " + quoted (instrument) + " --midi " + quoted (midi) + " --out "
            + quoted (out) + " --tail 0.1 --bits 32f " + seed);
        EXPECT_EQ (result.exitCode, 0) << (result.errLines.empty() ? "" : result.errLines[0]);
        return bytesOf (out);
    };

    EXPECT_TRUE (render ("a", "--seed 7") == render ("b", "--seed 7"));
    EXPECT_FALSE (render ("c", "--seed 7") == render ("d", "--seed 8"));
    // Without a seed, a bounce still repeats.
    EXPECT_TRUE (render ("e", "") == render ("f", ""));

    // A seeded bounce's saved state carries the seed; its bounce plays alike.
    const auto state = scratch.file ("seeded.state");
    const auto seeded = render ("g", "--seed 7 --save-state " + quoted (state));
    EXPECT_TRUE (seeded == render ("h", "--seed 7"));
    // No --seed is given here, so the seed can have come only from the state file.
    EXPECT_TRUE (render ("i", "--state " + quoted (state)) == seeded);
    // Shows that the render without a seed differs from seed 7. Otherwise the previous check would
    // also pass if the state were ignored.
    EXPECT_FALSE (render ("j", "") == seeded);

    // A seed must fit 32 unsigned bits: 4294967296 is 2 to the power of 32, one more than the
    // largest. Each of these is a usage error with a single message.
    for (const auto* bad : { "--seed -1", "--seed 4294967296", "--seed x" })
    {
        SCOPED_TRACE (bad);
        const auto result = run ("--instrument " + quoted (instrument) + " --midi " + quoted (midi) + " --out "
            + quoted (scratch.file ("bad.wav")) + " " + bad);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_EQ (result.errLines.size(), 1u);
    }
}

// Renders one folder as a whole and again in three shards, then compares the two sets of files
// byte by byte. The seed makes the random choices repeatable, so any difference would come from
// how the work was split.
TEST_F (RenderScaleTest, shardsCoverEveryFileOnceAndTogetherEqualTheWholeRun)
{
    // Random choice, so that a file's render must not depend on the files a
    // worker rendered before it.
    const auto instrument = "--instrument " + quoted (randomInstrument()) + " --tail 0.1 --seed 3";
    // Seven files do not divide evenly by three, so the shards get 3, 2 and 2 and the uneven case
    // is covered.
    const auto folder = songs (7);
    const auto whole = scratch.file ("whole");
    const auto parts = scratch.file ("parts");

    const auto all = run (instrument + " --jobs 2 --out-dir " + quoted (whole) + " " + quoted (folder));
    ASSERT_EQ (all.exitCode, 0) << all.out;

    // Which shard rendered each song, filled from the lines the runs print and not from the files,
    // so that a song rendered twice is noticed even though the second render overwrites the first.
    std::map<std::string, int> shardOf;

    for (int k = 0; k < 3; ++k)
    {
        const auto result = run (instrument + " --jobs 1 --shard " + std::to_string (k) + "/3 --out-dir "
            + quoted (parts) + " " + quoted (folder));
        ASSERT_EQ (result.exitCode, 0) << result.out;
        const auto lines = linesOf (result.out);

        // The last line is the total and names no file. Writing the bound as i + 1 < size also
        // keeps an empty output from wrapping around below zero.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
        {
            // Takes the text before the first colon and then what follows the last slash, so a
            // line that begins with the path of song3.mid and a colon gives just "song3.mid".
            const auto name = juce::String (lines[i])
                                  .upToFirstOccurrenceOf (":", false, false)
                                  .fromLastOccurrenceOf ("/", false, false);
            // emplace leaves an existing entry alone and reports false, which is how a file
            // handled by two shards is caught.
            EXPECT_TRUE (shardOf.emplace (name.toStdString(), k).second) << name << " rendered twice";
        }
    }

    // Every file once, by its place in path order modulo 3.
    ASSERT_EQ (shardOf.size(), 7u);

    // The shard is the position in path order modulo 3: song4 belongs to shard 1 and song6 to
    // shard 0.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (shardOf["song" + std::to_string (i) + ".mid"], i % 3) << i;

    for (int i = 0; i < 7; ++i)
    {
        const auto name = "song" + juce::String (i) + ".wav";
        SCOPED_TRACE (name);
        EXPECT_TRUE (bytesOf (whole.getChildFile (name)) == bytesOf (parts.getChildFile (name)));
    }

    // Exactly the seven WAVs. Hidden files are counted too, so a leftover temporary file from any
    // shard would fail here.
    EXPECT_EQ (parts.findChildFiles (juce::File::findFiles, false, "*").size(), 7);

    // A single render of one file equals its render among many.
    const auto single = scratch.file ("single.wav");
    // song5 comes late in the order, so in the whole run its worker had most likely rendered other
    // songs before it; its bytes must not show that.
    const auto one
        = run (instrument + " --midi " + quoted (folder.getChildFile ("song5.mid")) + " --out " + quoted (single));
    ASSERT_EQ (one.exitCode, 0);
    EXPECT_TRUE (bytesOf (single) == bytesOf (whole.getChildFile ("song5.wav")));

    // The index counts from 0, so 3/3 is already out of range. A missing count, a negative index
    // and a count of zero are usage errors as well.
    for (const auto* bad : { "--shard 3/3", "--shard 1", "--shard -1/2", "--shard 0/0" })
    {
        SCOPED_TRACE (bad);
        const auto result = run (instrument + " " + bad + " --out-dir " + quoted (parts) + " " + quoted (folder));
        EXPECT_EQ (result.exitCode, 2);
    }
}

// Runs one command three times over the same folders: first from nothing, then with everything
// done, then after two of the outputs have been damaged.
TEST_F (RenderScaleTest, skipExistingResumesAndTheReportHasALinePerFile)
{
    const auto instrument = "--instrument " + quoted (randomInstrument()) + " --tail 0.1";
    const auto folder = songs (4);
    // A file that can never be rendered, so every run has one failure and the rest of the batch
    // has to go on around it.
    ASSERT_TRUE (folder.getChildFile ("broken.mid").replaceWithText ("not a MIDI file\n"));
    const auto out = scratch.file ("out");
    const auto report = scratch.file ("report.jsonl");
    // The report is kept outside the output folder, so it does not count among the files found
    // there later.
    const auto batch = instrument + " --jobs 2 --skip-existing --report " + quoted (report) + " --out-dir "
        + quoted (out) + " " + quoted (folder);

    const auto first = run (batch);
    EXPECT_EQ (first.exitCode, 1); // the broken file
    // Compared only up to the counts, because what follows them in the line is not predictable.
    EXPECT_EQ (linesOf (first.out).back().rfind ("total: 5 files, 4 rendered, 1 failed, 0 skipped, ", 0), 0u)
        << first.out;
    // Kept to show after the third run that a finished file came through unchanged.
    const auto rendered = bytesOf (out.getChildFile ("song2.wav"));

    // Nothing left to do but the broken file.
    const auto second = run (batch);
    // A failed file is tried again on every run and still sets the exit code, even when all the
    // others are skipped.
    EXPECT_EQ (second.exitCode, 1);
    EXPECT_EQ (linesOf (second.out).back().rfind ("total: 5 files, 0 rendered, 1 failed, 4 skipped, ", 0), 0u)
        << second.out;

    // What a killed run leaves: an unfinished hidden file, and a WAV file cut
    // short (as a copy that stopped). Neither counts as done.
    ASSERT_TRUE (out.getChildFile ("song1.wav").moveFileTo (out.getChildFile (".song1.wav.part")));
    auto cut = bytesOf (out.getChildFile ("song3.wav"));
    // Keeps the start of the file, header included, so the header announces more audio than is
    // there. Merely finding the file, or a readable header, is not enough to skip it.
    cut.setSize (cut.getSize() / 2);
    ASSERT_TRUE (out.getChildFile ("song3.wav").replaceWithData (cut.getData(), cut.getSize()));

    const auto third = run (batch);
    // The two rendered files are song1, whose output was moved away, and song3, whose output was
    // cut; song0 and song2 are skipped.
    EXPECT_EQ (linesOf (third.out).back().rfind ("total: 5 files, 2 rendered, 1 failed, 2 skipped, ", 0), 0u)
        << third.out;
    EXPECT_TRUE (rendered == bytesOf (out.getChildFile ("song2.wav")));
    // The two songs have the same notes in time, differing only in one pitch, so a complete song3
    // must be as long as song2.
    EXPECT_EQ (readWav (out.getChildFile ("song3.wav")).getNumSamples(),
        readWav (out.getChildFile ("song2.wav")).getNumSamples());
    // Four songs give four files. The broken one leaves nothing behind, and the hidden unfinished
    // file has been replaced or removed.
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, "*").size(), 4);
    EXPECT_FALSE (out.getChildFile (".song1.wav.part").exists());

    // One line per file and run: 5 + 5 + 5.
    const auto lines = linesOf (report.loadFileAsString().toStdString());
    // The report grows by one line per file in each run. If a later run started it afresh, only 5
    // lines would remain.
    ASSERT_EQ (lines.size(), 15u);
    std::map<std::string, int> statuses;

    for (const auto& line : lines)
    {
        SCOPED_TRACE (line);
        const auto json = juce::JSON::parse (juce::String (line));
        ASSERT_TRUE (json.isObject());

        // Every status carries all the fields, so a reader of the report never has to ask which
        // ones exist; a value that does not apply is still present.
        for (const auto* field :
            { "input", "output", "status", "seconds", "cpu_seconds", "peak_dbfs", "clipped", "error" })
            EXPECT_TRUE (json.hasProperty (field)) << field;

        const auto status = json["status"].toString().toStdString();
        ++statuses[status];
        EXPECT_TRUE (json["input"].toString().endsWith (".mid"));
        EXPECT_TRUE (json["output"].toString().startsWith (out.getFullPathName()));

        if (status == "ok")
        {
            // Five sixteenths at 120 BPM span 0.625 s, so a complete song lies above 0.5. The
            // loudest zone has a level of 20000 out of 32768, about -4.3 dBFS, which keeps the
            // peak below 0 and the clip count at 0.
            EXPECT_GT ((double) json["seconds"], 0.5);
            EXPECT_LT ((double) json["peak_dbfs"], 0.0);
            EXPECT_EQ ((int) json["clipped"], 0);
            // A JSON null is read back as a void value, so the error field is there but empty.
            EXPECT_TRUE (json["error"].isVoid());
        }
        else if (status == "failed")
        {
            EXPECT_TRUE (json["input"].toString().endsWith ("broken.mid"));
            EXPECT_TRUE (json["error"].toString().contains ("not a standard MIDI file"));
        }
    }

    // Added up over the three runs: 4 + 0 + 2 rendered, 0 + 4 + 2 skipped and 1 + 1 + 1 failed,
    // together the 15 lines.
    EXPECT_EQ (statuses["ok"], 6);
    EXPECT_EQ (statuses["skipped"], 6);
    EXPECT_EQ (statuses["failed"], 3);
}

// Runs a single render and a batch with no display set. Both must succeed without the display
// library ever being loaded.
TEST_F (RenderScaleTest, rendersWithoutLoadingTheDisplayLibrary)
{
    // A stand-in libX11 found first on the library path: loading it leaves a
    // mark, so a render that started a GUI toolkit is seen.
    const auto mark = scratch.file ("x11-loaded");
    const auto instrument = "--instrument " + quoted (randomInstrument()) + " --tail 0.1";
    const auto folder = songs (2);
    // Both display variables are removed, and the folder of the substitute library is put on the
    // path the loader searches before the system folders. The substitute learns from the
    // environment which file to create.
    const auto environment = "env -u DISPLAY -u WAYLAND_DISPLAY LD_LIBRARY_PATH="
        + shellQuoted (juce::File (ORVEL_FAKE_X11_LIBRARY).getParentDirectory().getFullPathName())
        + " ORVEL_FAKE_X11_MARK=" + quoted (mark) + " " + shellQuoted (ORVEL_RENDER_TOOL) + " ";

    // The single render and the batch with worker processes are separate ways through the tool, so
    // both are tried.
    const std::string runs[] = {
        instrument + " --midi " + quoted (folder.getChildFile ("song0.mid")) + " --out "
            + quoted (scratch.file ("a.wav")),
        instrument + " --jobs 2 --out-dir " + quoted (scratch.file ("many")) + " " + quoted (folder),
    };

    for (const auto& arguments : runs)
    {
        SCOPED_TRACE (arguments);
        // The command line contains variable assignments and quoted paths of its own, so it goes
        // to a shell as one argument. That is why text that is already quoted is quoted once more
        // as a whole.
        const auto result = scratch.run ("/usr/bin/env", "sh -c " + shellQuoted (environment + arguments));
        EXPECT_EQ (result.exitCode, 0) << result.out;
        EXPECT_FALSE (mark.exists());
    }
}

// Renders the files A, B and A again in one worker, and each of A and B in a process of its own.
// Anything B leaves behind in the engine would show as a difference in the second A.
TEST_F (RenderScaleTest, aWorkerRendersEveryFileAsAFreshProcessWouldWhateverItRenderedBefore)
{
    // Every effect with a tail or a ramp, the filter, the LFO on the mod
    // wheel, looped notes, voices few enough to be stolen; the second group sounds only
    // while controller 7 is low, so a volume left over from the last file
    // would silence it. Streamed from buffers far shorter than the samples.
    const auto effected = [] (bool streaming)
    {
        // Returns a function for writeInstrument's adjust parameter. streaming is captured by
        // value because the returned function is called after this one has ended.
        return [streaming] (orvel::MInstrumentDocument& doc)
        {
            auto& s = doc.settings;
            // Six voices are fewer than the notes B holds down, so voices must be taken over. Each
            // of these settings is written together with its stored counterpart, so the two cannot
            // disagree.
            s.voiceCount = s.storedVoiceCount = 6;
            s.diskStreaming = s.storedDiskStreaming = streaming ? 1 : 0;
            s.streamBufferFrames = s.storedStreamBufferFrames = 256;
            s.lfoTarget = 1;
            s.lfoDepthSource = 1;
            // With no depth of its own, the LFO is heard only through the mod wheel. B leaves the
            // wheel at 120, and that must not carry over into the next A.
            s.lfoDepth = 0.0f;
            s.lfoRate = 5.0f;
            s.filterType = 1;
            s.filterCutoff = 0.7f;
            s.distortionEnable = s.convolutionEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
            s.delaySyncLeft = 4; // a quarter: follows the tempo
            s.delayTime = 0.4f;
            s.delayFeedback = 0.7f;
            s.reverbSize = 0.95f;
            s.reverbDamping = 0.2f;
            // Looped, so that the notes held at the end of a file still sound.
            for (auto& group : doc.groups)
                for (auto& zone : group.zones)
                {
                    // The loop of 1000..15000 lies inside the 20000 frames the samples are given
                    // below, and far exceeds the 256-frame stream buffers, so streaming has to
                    // refill them over and over.
                    zone.record.playbackMode = 2;
                    zone.record.loopStart = 1000;
                    zone.record.loopEnd = 15000;
                }

            // Needs an instrument with at least two groups, which layers provides. B sets
            // controller 7 to 100, outside 0..63, so a value left over would silence this group in
            // the second A.
            doc.groups[1].record.switchMode = 3;
            doc.groups[1].record.switchController = 7;
            doc.groups[1].record.switchControllerLow = 0;
            doc.groups[1].record.switchControllerHigh = 63;
        };
    };

    const auto layers = [] (int frames)
    {
        // All five half periods differ, so a wrong zone or a missing group changes the waveform.
        return std::vector<std::vector<std::vector<int32_t>>> {
            { square (frames, 20, 6000), square (frames, 31, 7000), square (frames, 45, 8000) },
            { square (frames, 70, 5000), square (frames, 90, 4000) },
        };
    };

    const auto demo = scratch.makeDemo();

    // A: plain notes. B: everything a file can change that outlives it,
    // still sounding (pedal down, notes held, tails ringing) at its end.
    const auto folder = scratch.file ("ab");
    folder.createDirectory();
    juce::MidiMessageSequence a, b;

    for (int n = 0; n < 6; ++n)
    {
        // The keys rise from 52 to 77 and the velocities from 60 to 110. Each note lasts 200 ticks
        // while the next starts after 120, so neighbours overlap, and every note is released.
        a.addEvent (juce::MidiMessage::noteOn (1, 52 + 5 * n, (juce::uint8) (60 + 10 * n)), n * 120.0);
        a.addEvent (juce::MidiMessage::noteOff (1, 52 + 5 * n), n * 120.0 + 200.0);
    }

    // 750000 microseconds per quarter is 80 BPM. The later change to 400000 gives 150 BPM, the
    // tempo left at the end, which the synced delay would follow if it were not reset.
    b.addEvent (juce::MidiMessage::tempoMetaEvent (750000), 0.0);
    b.addEvent (juce::MidiMessage::controllerEvent (1, 101, 0), 0.0); // bend range through data entry
    // Controllers 101 and 100 at 0 select the pitch bend range, and data entry 12 then sets it to
    // 12 semitones. The order matters, because data entry applies to the parameter selected last.
    b.addEvent (juce::MidiMessage::controllerEvent (1, 100, 0), 0.0);
    b.addEvent (juce::MidiMessage::controllerEvent (1, 6, 12), 0.0);
    b.addEvent (juce::MidiMessage::programChange (1, 5), 0.0);

    // The last pair presses the sustain pedal, and nothing in the file lifts it again. The others
    // move volume, pan, mod wheel, expression and sound controllers away from where a fresh start
    // would have them.
    for (const auto& [controller, value] : std::vector<std::pair<int, int>> { { 7, 100 }, { 10, 10 }, { 1, 120 },
             { 11, 90 }, { 72, 20 }, { 73, 100 }, { 74, 40 }, { 75, 30 }, { 70, 90 }, { 91, 127 }, { 64, 127 } })
        b.addEvent (juce::MidiMessage::controllerEvent (1, controller, value), 10.0);

    for (int n = 0; n < 10; ++n)
    {
        b.addEvent (juce::MidiMessage::noteOn (1, 40 + 3 * n, (juce::uint8) 110), 20.0 + n * 60.0);
        b.addEvent (juce::MidiMessage::aftertouchChange (1, 40 + 3 * n, 80), 30.0 + n * 60.0);

        // Only every second note is released, and with the pedal down even those go on sounding,
        // so the file ends with voices still busy.
        if (n % 2 == 0)
            b.addEvent (juce::MidiMessage::noteOff (1, 40 + 3 * n), 50.0 + n * 60.0);
    }

    // The centre is 8192, so 14000 bends upwards by 5808 / 8192 of 12 semitones, about 8.5. It is
    // never returned to the centre.
    b.addEvent (juce::MidiMessage::pitchWheel (1, 14000), 300.0);
    b.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 400.0);
    b.addEvent (juce::MidiMessage::noteOn (1, 90, (juce::uint8) 127), 700.0);

    // Named so that a batch of one worker takes them in this order.
    writeTrack (folder.getChildFile ("1-a.mid"), a);
    writeTrack (folder.getChildFile ("2-b.mid"), b);
    // The same bytes as the first file but rendered after B: any state that survives from one file
    // to the next makes the two outputs differ.
    ASSERT_TRUE (folder.getChildFile ("1-a.mid").copyFileTo (folder.getChildFile ("3-a.mid")));

    struct Case
    {
        const char* name;
        juce::File instrument;
    };

    const Case cases[] = {
        { "demo in memory", demo.getChildFile ("Orvel Demo Keys.qrx") },
        { "demo streamed", demo.getChildFile ("Orvel Demo Keys (WAV).qrx") },
        { "effects in memory", writeInstrument (scratch, "fx", layers (20000), 3, effected (false)) },
        { "effects streamed", writeInstrument (scratch, "fxs", layers (20000), 3, effected (true)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto options = "--instrument " + quoted (c.instrument) + " --tail 0.4 --bits 32f";
        const auto out = scratch.file (juce::String ("out ") + c.name);
        // One job means one worker takes all three files in order. With more, the second A might
        // land on a worker that had not rendered B.
        const auto batch = run (options + " --jobs 1 --out-dir " + quoted (out) + " " + quoted (folder));
        ASSERT_EQ (batch.exitCode, 0) << batch.out;

        // Renders one file in a new process for comparison. The output name is reused, which works
        // because the bytes are read back before the next call overwrites it.
        const auto alone = [&] (const char* midi)
        {
            const auto wav = scratch.file ("alone.wav");
            const auto result
                = run (options + " --midi " + quoted (folder.getChildFile (midi)) + " --out " + quoted (wav));
            EXPECT_EQ (result.exitCode, 0) << result.out;
            return bytesOf (wav);
        };

        // The first A is checked against a fresh process, and the second A against the first, so
        // all three are equal if both checks hold.
        const auto first = bytesOf (out.getChildFile ("1-a.wav"));
        EXPECT_TRUE (first == alone ("1-a.mid"));
        EXPECT_TRUE (bytesOf (out.getChildFile ("3-a.wav")) == first);
        EXPECT_TRUE (bytesOf (out.getChildFile ("2-b.wav")) == alone ("2-b.mid"));
        // Both files have the same format, so a larger one holds more audio. This keeps the
        // equality checks from passing on a B that was cut short.
        EXPECT_GT (bytesOf (out.getChildFile ("2-b.wav")).getSize(), first.getSize());
    }
}
