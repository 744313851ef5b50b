// Runs the built orvel-render on the demo instrument (both forms) with MIDI
// files written here, and reads back the WAV files it writes.

#include "ToolRun.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>

using orvel::testing::ScratchFolder;
using orvel::testing::shellQuoted;
using orvel::testing::ToolResult;

namespace
{

const juce::String streamedForm = "Orvel Demo Keys (WAV).qrx";
const juce::String embeddedForm = "Orvel Demo Keys.qrx";

// 120 BPM for two beats, then 60 BPM: the note at tick 1440 sounds at 2 s
// (1.5 s if the change were ignored) and ends at 3 s.
constexpr double noteOnSeconds = 2.0;
constexpr double noteOffSeconds = 3.0;

void writeMidi (const juce::File& file, int format)
{
    juce::MidiMessageSequence tempo, notes;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    tempo.addEvent (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0.0);
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 960.0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1440.0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60), 1920.0);

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);

    if (format == 0)
    {
        tempo.addSequence (notes, 0.0);
        tempo.sort ();
        midi.addTrack (tempo);
    }
    else
    {
        midi.addTrack (tempo);
        midi.addTrack (notes);
    }

    file.deleteFile ();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk ());
    ASSERT_TRUE (midi.writeTo (out, format));
}

struct Audio
{
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;
    bool floatingPoint = false;
    juce::AudioBuffer<float> samples;
};

Audio readWav (const juce::File& file)
{
    Audio audio;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream ().release (), true));

    if (reader == nullptr)
    {
        ADD_FAILURE () << "not a WAV file: " << file.getFullPathName ();
        return audio;
    }

    audio.channels = (int) reader->numChannels;
    audio.sampleRate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.floatingPoint = reader->usesFloatingPointData;
    audio.samples.setSize (audio.channels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

struct Summary
{
    double seconds = -1.0;
    int peakVoices = -1;
    long long underruns = -1;
};

Summary parseSummary (const std::string& out)
{
    static const std::regex line (
        R"(^rendered ([0-9.]+) s, cpu [0-9.]+ s, [0-9.]+x realtime, peak voices ([0-9]+), underruns ([0-9]+)\n$)");
    std::smatch match;

    if (!std::regex_match (out, match, line))
    {
        ADD_FAILURE () << "summary line: \"" << out << "\"";
        return {};
    }

    return { std::stod (match[1]), std::stoi (match[2]), std::stoll (match[3]) };
}

class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp () override { demo = scratch.makeDemo (); }

    ToolResult render (const juce::String& instrument, const juce::File& midi, const juce::File& out,
        const std::string& extra = {}) const
    {
        return scratch.run (ORVEL_RENDER_TOOL,
            "--instrument " + shellQuoted (demo.getChildFile (instrument).getFullPathName ()) + " --midi "
                + shellQuoted (midi.getFullPathName ()) + " --out " + shellQuoted (out.getFullPathName ()) + " "
                + extra);
    }

    /** The first sample of the first pair louder than threshold, or -1. */
    static int firstSound (const Audio& audio, float threshold)
    {
        for (int i = 0; i < audio.samples.getNumSamples (); ++i)
            if (std::abs (audio.samples.getSample (0, i)) > threshold
                || std::abs (audio.samples.getSample (1, i)) > threshold)
                return i;

        return -1;
    }

    ScratchFolder scratch;
    juce::File demo;
};

class RenderTimingTest : public RenderToolTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (RenderTimingTest, NoteSoundsAtItsTimeAfterTheTempoChange)
{
    const int format = GetParam ();
    const auto midi = scratch.file ("note.mid");
    const auto out = scratch.file ("note.wav");
    writeMidi (midi, format);

    constexpr int rate = 48000;
    constexpr int block = 256;
    const auto result
        = render (streamedForm, midi, out, "--sample-rate 48000 --block-size 256 --outputs 2 --tail 1 --bits 32f");
    ASSERT_EQ (result.exitCode, 0) << (result.errLines.empty () ? "" : result.errLines.front ());
    EXPECT_TRUE (result.errLines.empty ());

    const auto summary = parseSummary (result.out);
    EXPECT_EQ (summary.underruns, 0);
    EXPECT_GE (summary.peakVoices, 1);
    EXPECT_NEAR (summary.seconds, noteOffSeconds + 1.0, 0.001);

    const auto audio = readWav (out);
    EXPECT_EQ (audio.channels, 4);
    EXPECT_EQ (audio.sampleRate, rate);
    EXPECT_EQ (audio.bits, 32);
    EXPECT_TRUE (audio.floatingPoint);
    EXPECT_NEAR (audio.samples.getNumSamples (), (noteOffSeconds + 1.0) * rate, block);

    // Silence until the note, then sound from its sample on.
    const int expected = (int) (noteOnSeconds * rate);
    const int first = firstSound (audio, 0.0f);
    EXPECT_GE (first, expected - block);
    EXPECT_LE (first, expected + block);
    EXPECT_GT (audio.samples.getRMSLevel (0, expected, rate / 2), 0.01f);

    // Every group plays on the first pair; the second stays silent.
    for (int channel = 2; channel < 4; ++channel)
        EXPECT_EQ (audio.samples.getMagnitude (channel, 0, audio.samples.getNumSamples ()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (MidiFormats, RenderTimingTest, ::testing::Values (0, 1),
    [] (const ::testing::TestParamInfo<int>& format) { return "Format" + std::to_string (format.param); });

TEST_F (RenderToolTest, BothInstrumentFormsSoundAlike)
{
    const auto midi = scratch.file ("note.mid");
    writeMidi (midi, 1);

    const auto streamed = scratch.file ("streamed.wav");
    const auto embedded = scratch.file ("embedded.wav");
    ASSERT_EQ (render (streamedForm, midi, streamed, "--tail 0.5").exitCode, 0);
    const auto result = render (embeddedForm, midi, embedded, "--tail 0.5");
    ASSERT_EQ (result.exitCode, 0);
    EXPECT_EQ (parseSummary (result.out).underruns, 0);

    const auto a = readWav (streamed);
    const auto b = readWav (embedded);
    ASSERT_EQ (a.channels, 2); // the defaults: one pair, 24-bit, 44.1 kHz
    EXPECT_EQ (a.bits, 24);
    EXPECT_EQ (a.sampleRate, 44100.0);
    ASSERT_EQ (a.samples.getNumSamples (), b.samples.getNumSamples ());

    // Up to the note-off the same samples play from disk and from memory.
    // After it the key-release sound's level depends on how long the key was
    // held by the wall clock, which differs between two runs.
    const int noteOff = (int) (noteOffSeconds * 44100);
    double difference = 0.0, signal = 0.0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.samples.getNumSamples (); ++i)
        {
            const float x = a.samples.getSample (channel, i);
            const float d = x - b.samples.getSample (channel, i);

            if (i < noteOff)
            {
                ASSERT_NEAR (d, 0.0f, 3.0f / 8388608.0f) << "channel " << channel << " sample " << i;
            }

            difference += (double) d * d;
            signal += (double) x * x;
        }

    EXPECT_GT (signal, 1.0);
    EXPECT_LT (std::sqrt (difference / signal), 0.02);
}

TEST_F (RenderToolTest, WritesTheSampleFormatAsked)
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
        EXPECT_EQ (audio.channels, 32);
        EXPECT_EQ (audio.samples.getNumSamples (), (int) (noteOffSeconds * 44100));
    }
}

TEST_F (RenderToolTest, BadInputGivesOneLineAndNoFile)
{
    const auto midi = scratch.file ("note.mid");
    writeMidi (midi, 1);

    const auto garbage = scratch.file ("garbage.bin");
    ASSERT_TRUE (garbage.replaceWithText ("this is neither an instrument nor a MIDI file\n"));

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
    ASSERT_TRUE (lonely.getParentDirectory ().createDirectory ());
    ASSERT_TRUE (demo.getChildFile (streamedForm).copyFileTo (lonely));

    const auto out = scratch.file ("out.wav");
    const auto instrument = shellQuoted (demo.getChildFile (embeddedForm).getFullPathName ());
    const auto good = "--instrument " + instrument + " --midi " + shellQuoted (midi.getFullPathName ());
    const auto toOut = " --out " + shellQuoted (out.getFullPathName ());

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
        good + toOut + " --out " + shellQuoted (out.getFullPathName ()),
        "--instrument " + shellQuoted (scratch.file ("missing.qrx").getFullPathName ()) + " --midi "
            + shellQuoted (midi.getFullPathName ()) + toOut,
        "--instrument " + shellQuoted (garbage.getFullPathName ()) + " --midi " + shellQuoted (midi.getFullPathName ())
            + toOut,
        "--instrument " + shellQuoted (lonely.getFullPathName ()) + " --midi " + shellQuoted (midi.getFullPathName ())
            + toOut,
        "--instrument " + instrument + " --midi " + shellQuoted (scratch.file ("missing.mid").getFullPathName ())
            + toOut,
        "--instrument " + instrument + " --midi " + shellQuoted (garbage.getFullPathName ()) + toOut,
        "--instrument " + instrument + " --midi " + shellQuoted (formatTwo.getFullPathName ()) + toOut,
        good + " --out " + shellQuoted (scratch.file ("no/such/folder/out.wav").getFullPathName ()),
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments);
        const auto result = scratch.run (ORVEL_RENDER_TOOL, arguments);
        EXPECT_NE (result.exitCode, 0);
        EXPECT_EQ (result.errLines.size (), 1u);
        EXPECT_TRUE (result.out.empty ()) << result.out;
        EXPECT_FALSE (out.exists ());
        out.deleteFile ();
    }

    // Nothing temporary is left behind beside the output either.
    EXPECT_EQ (scratch.file ("").findChildFiles (juce::File::findFiles, false, "*.wav*").size (), 0);
}

} // namespace
