// The demo instrument that orvel-make-demo synthesizes: loaded with the
// engine, its groups, layers, takes, loops and release sound checked.

#include "ToolRun.h"

#include <MInstrument.h>
#include <MInstrumentWriter.h>
#include <MMidi.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

using namespace orvel;
using orvel::test::ScratchFolder;

namespace
{

// Takes the first group of the wanted kind and ignores later ones, so the tests rely on there
// being just one of each; bothFormsLoadWithTheirSettings holds the count at 2. Null when no group
// matches. The caller does not own the result.
MGroup* findGroup (const MInstrument& instrument, bool releaseTrigger)
{
    for (int i = 0; i < instrument.groupCount(); ++i)
        if ((instrument.groupAt (i)->releaseTrigger != 0) == releaseTrigger)
            return instrument.groupAt (i);

    return nullptr;
}

// The right channel is read and dropped. The streamed form's files are expected to be mono, see
// wavFilesCarryRootKeyAndLoop.
float frame (const MZone& zone, uint64_t index)
{
    float left = 0.0f, right = 0.0f;
    zone.readFrame (index, left, right);
    return left;
}

/** RMS of the loop and of its first difference, which grows with the
    weight of the upper partials. */
struct LoopLevels
{
    double rms = 0.0;
    // The difference's RMS divided by the signal's, so loudness cancels out: doubling every frame
    // leaves it unchanged.
    double brightness = 0.0;
};

// Needs a loop that is neither empty nor silent: otherwise 0 / 0 makes brightness NaN, which no
// comparison in the tests accepts.
LoopLevels loopLevels (const MZone& zone)
{
    double sum = 0.0, diff = 0.0;

    for (uint64_t i = zone.loopStart; i < zone.loopEnd; ++i)
    {
        const double x = frame (zone, i);
        // At the last i this reads the frame at loopEnd, one past the loop.
        // loopsAreWholePeriodsWithoutASeam checks that it equals the frame at loopStart, so the
        // differences cover the jump as well.
        const double d = x - frame (zone, i + 1);
        sum += x * x;
        diff += d * d;
    }

    const double n = (double) (zone.loopEnd - zone.loopStart);
    return { std::sqrt (sum / n), std::sqrt (diff / sum) };
}

// GoogleTest builds a new fixture for each test, so the demo is made and loaded afresh and notes
// played in one test cannot sound in another.
class DemoInstrumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        demo = scratch.makeDemo();
        ASSERT_TRUE (
            embedded.loadInstrument (demo.getChildFile ("Orvel Demo Keys.qrx").getFullPathName().toStdString()));
        keys = findGroup (embedded, false);
        release = findGroup (embedded, true);
        // A fatal failure in SetUp keeps the test body from running, so the tests use keys and
        // release without checking for null.
        ASSERT_NE (keys, nullptr);
        ASSERT_NE (release, nullptr);
    }

    // Declared before embedded and therefore destroyed after it: the instrument is gone before the
    // folder's destructor runs.
    ScratchFolder scratch;
    juce::File demo;
    MInstrument embedded;
    MGroup* keys = nullptr;
    MGroup* release = nullptr;
};

TEST_F (DemoInstrumentTest, bothFormsLoadWithTheirSettings)
{
    MInstrument streamed;
    ASSERT_TRUE (
        streamed.loadInstrument (demo.getChildFile ("Orvel Demo Keys (WAV).qrx").getFullPathName().toStdString()));

    // A host lists both forms as programs, by name: they differ.
    EXPECT_EQ (embedded.name, "Orvel Demo Keys");
    EXPECT_EQ (streamed.name, "Orvel Demo Keys (Streaming)");

    // One loop for both forms, so that a setting changed in only one of them shows up.
    for (const auto* instrument : { &embedded, &streamed })
    {
        EXPECT_EQ (instrument->vendor, "Orvelsoft");
        // The top byte must be full: 0xFF336699 passes, 0x00336699 does not.
        EXPECT_EQ (instrument->settings.accentColour >> 24, 0xFFu);
        EXPECT_EQ (instrument->groupCount(), 2);

        for (int g = 0; g < instrument->groupCount(); ++g)
            for (const auto& zone : instrument->groupAt (g)->zones)
            {
                EXPECT_TRUE (zone->loaded);
                EXPECT_GT (zone->sourceLength(), 0u);
                EXPECT_GT (zone->release, 0.0f);
            }
    }

    EXPECT_EQ (embedded.settings.diskStreaming, 0);
    EXPECT_EQ (streamed.settings.diskStreaming, 1);

    // Streaming has something to do: samples are longer than the preload.
    for (const auto& zone : findGroup (streamed, false)->zones)
        EXPECT_GT (zone->sourceLength(), (uint64_t) streamed.settings.streamBufferFrames);
}

TEST_F (DemoInstrumentTest, everyKeyHasTwoLayersOfTwoTakes)
{
    EXPECT_EQ (keys->zoneChoice, 1);

    // Both ends count: 76 keys, each looked up at several velocities.
    for (int key = 21; key <= 96; ++key)
    {
        SCOPED_TRACE ("key " + std::to_string (key));
        std::set<const MZone*> soft, hard;

        // 89 and 90 stand on either side of the border between the layers; 1 and 127 are the outer
        // ends.
        for (int velocity : { 1, 64, 89, 90, 127 })
        {
            const auto cell = keys->zoneTable.cell (key, velocity);
            // Fatal, because both entries are indexed below.
            ASSERT_EQ (cell.size(), 2u) << "velocity " << velocity;
            EXPECT_EQ (cell[0]->rootKey, cell[1]->rootKey);
            // Inside keys 34 to 86 a sample is shifted by at most 2 semitones; outside, by up to
            // 15, so key 21 may use a root as high as 36. Checking the first take is enough, as
            // both share a root.
            EXPECT_LE (std::abs (cell[0]->rootKey - key), key < 34 || key > 86 ? 15 : 2);
            (velocity < 90 ? soft : hard).insert (cell.begin(), cell.end());

            // The takes are different recordings of the same note.
            const auto a = loopLevels (*cell[0]), b = loopLevels (*cell[1]);
            EXPECT_NEAR (a.rms, b.rms, 0.3 * a.rms);
            EXPECT_NE (frame (*cell[0], 2000), frame (*cell[1], 2000));
        }

        // The sets drop repeats: three soft velocities insert six pointers, and only two may
        // remain, so the whole layer uses the same pair of takes. Fatal, since the first element
        // is dereferenced next.
        ASSERT_EQ (soft.size(), 2u);
        ASSERT_EQ (hard.size(), 2u);

        // The hard layer is louder and brighter than the soft one.
        const auto quiet = loopLevels (**soft.begin()), loud = loopLevels (**hard.begin());
        // The set orders zones by address, so either take may stand for its layer; the ratio has
        // to hold whichever it is.
        EXPECT_GT (loud.rms, 1.5 * quiet.rms);
        EXPECT_GT (loud.brightness, 1.2 * quiet.brightness);
    }
}

TEST_F (DemoInstrumentTest, loopsAreWholePeriodsWithoutASeam)
{
    for (const auto& zone : keys->zones)
    {
        SCOPED_TRACE ("root " + std::to_string (zone->rootKey) + " velocity " + std::to_string (zone->velocityLow));
        ASSERT_EQ (zone->playbackMode, 2);
        // These two keep the unsigned loop length from being zero or wrapping round in the sums
        // below.
        ASSERT_LT (zone->loopStart, zone->loopEnd);
        ASSERT_LE (zone->loopEnd, zone->sampleEnd);

        // Past the loop end the data goes on as from the loop start, so an
        // interpolating read across the jump sees one continuous wave.
        for (uint64_t j = 0; j < 4; ++j)
            EXPECT_EQ (frame (*zone, zone->loopEnd + j), frame (*zone, zone->loopStart + j));

        // The step across the seam is no bigger than the steps inside.
        float largestStep = 0.0f;

        // Stops one frame early, so the step across the seam is not part of the maximum it is
        // compared with.
        for (uint64_t i = zone->loopStart; i + 1 < zone->loopEnd; ++i)
            largestStep = std::max (largestStep, std::abs (frame (*zone, i + 1) - frame (*zone, i)));

        EXPECT_LE (std::abs (frame (*zone, zone->loopStart) - frame (*zone, zone->loopEnd - 1)), largestStep);

        // The loop holds whole periods of the root key's pitch.
        const double pitch
            = 440.0 * std::pow (2.0, (zone->rootKey - 69) / 12.0) * std::pow (2.0, -zone->fineTune / 1200.0);
        // A positive fineTune means a recording that many cents flat, hence the minus sign above.
        // With root 69 and no fine tune, a loop of 2205 frames holds 2205 * 440 / 44100 = 22
        // periods.
        const double periods = (double) (zone->loopEnd - zone->loopStart) * pitch / 44100.0;
        EXPECT_NEAR (periods, std::round (periods), 0.01);
        // Without this bound, a large fine tune could make a loop of the wrong length come out
        // whole.
        EXPECT_LT (std::abs (zone->fineTune), 2.0f);
    }
}

TEST_F (DemoInstrumentTest, keyReleasePlaysAfterNoteOff)
{
    EXPECT_GT (release->releaseTriggerDecay, 0.0f);

    // Covers the full MIDI range, wider than the keys 21 to 96 checked for the layers.
    for (int key = 0; key < 128; ++key)
        for (int velocity : { 0, 64, 127 })
            EXPECT_GE (release->zoneTable.count (key, velocity), 1) << key << " " << velocity;

    for (const auto& zone : release->zones)
        EXPECT_EQ (zone->playbackMode, 1);

    // Counts by group, because the released key's own voice may still be fading beside the release
    // sound. The zone is asked for only when the voice is active.
    const auto releaseVoices = [this]
    {
        int count = 0;

        for (int i = 0; i < embedded.voiceCount(); ++i)
            if (auto* voice = embedded.voiceAt (i); voice->isActive() && voice->getZone()->group == release)
                ++count;

        return count;
    };

    std::vector<float> left (512), right (512);
    float* channels[] = { left.data(), right.data() };
    embedded.setSampleRate (44100.0f);
    embedded.addMidiEvent (MMidi::noteOn, 0, 60, 100, 0);
    embedded.render (channels, 2, 512);
    // While the key is held, only the keys group may sound; this shows that the voice counted
    // later comes from the note off.
    EXPECT_EQ (releaseVoices(), 0);
    EXPECT_GE (embedded.activeVoiceCount(), 1);

    embedded.addMidiEvent (MMidi::noteOff, 0, 60, 0, 0);
    embedded.render (channels, 2, 512);
    EXPECT_EQ (releaseVoices(), 1);
}

TEST_F (DemoInstrumentTest, wavFilesCarryRootKeyAndLoop)
{
    MInstrument streamed;
    const auto instrumentFile = demo.getChildFile ("Orvel Demo Keys (WAV).qrx");
    ASSERT_TRUE (streamed.loadInstrument (instrumentFile.getFullPathName().toStdString()));

    juce::WavAudioFormat wav;
    int64_t bytes = 0;

    for (int g = 0; g < streamed.groupCount(); ++g)
        for (const auto& zone : streamed.groupAt (g)->zones)
        {
            const juce::File file (juce::String (zone->source->path()));
            ASSERT_TRUE (file.existsAsFile()) << zone->source->path();
            EXPECT_EQ (file.getParentDirectory(), demo.getChildFile ("Samples"));
            SCOPED_TRACE (file.getFileName());

            // The reader takes over the released stream; the true argument has JUCE delete it if
            // no reader can be made.
            std::unique_ptr<juce::AudioFormatReader> reader (
                wav.createReaderFor (file.createInputStream().release(), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->bitsPerSample, 16u);
            EXPECT_EQ (reader->numChannels, 1u);
            EXPECT_EQ (reader->sampleRate, 44100.0);

            // Read from the WAV alone, then compared with the zone the instrument file produced:
            // the two must agree.
            MZoneRecord fromWave {};
            ASSERT_TRUE (MInstrumentWriter::recordFromWave (file.getFullPathName().toStdString(), fromWave));
            EXPECT_EQ (fromWave.rootKey, zone->rootKey);

            if (zone->playbackMode == 2)
            {
                EXPECT_EQ (fromWave.loopStart, zone->loopStart);
                EXPECT_EQ (fromWave.loopEnd, zone->loopEnd);
            }
        }

    // Recursive, so both instrument files, the samples and the MIDI file count towards the limit.
    for (const auto& file : demo.findChildFiles (juce::File::findFiles, true))
        bytes += file.getSize();

    EXPECT_LT (bytes, 8 * 1024 * 1024); // a few MB in all
}

TEST_F (DemoInstrumentTest, pieceHasTwoTracksATempoChangePedalAndBothLayers)
{
    juce::MidiFile midi;
    int format = -1;
    juce::FileInputStream in (demo.getChildFile ("demo.mid"));
    // The false stops JUCE from adding note offs of its own, so the events stay as the file has
    // them.
    ASSERT_TRUE (midi.readFrom (in, false, &format));
    EXPECT_EQ (format, 1);
    EXPECT_EQ (midi.getNumTracks(), 2);
    // Must come before the length checks at the end, which are in seconds.
    midi.convertTimestampTicksToSeconds();

    // Whole beats per minute, each once: 0.5 seconds a quarter gives 120, and repeating that tempo
    // adds nothing.
    std::set<int> tempi;
    bool pedalDown = false, pedalUp = false, soft = false, hard = false;

    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack (t))
        {
            const auto& m = event->message;

            // A note on with velocity 0 is a note off to JUCE's isNoteOn, so it cannot pass for a
            // soft note. The border of 90 is the one between the instrument's layers.
            if (m.isTempoMetaEvent())
                tempi.insert ((int) std::lround (60.0 / m.getTempoSecondsPerQuarterNote()));
            else if (m.isController() && m.getControllerNumber() == MMidi::sustainPedal)
                (m.getControllerValue() >= MMidi::pedalDownFrom ? pedalDown : pedalUp) = true;
            else if (m.isNoteOn())
                (m.getVelocity() >= 90 ? hard : soft) = true;
        }

    EXPECT_GE (tempi.size(), 2u);
    EXPECT_TRUE (pedalDown && pedalUp);
    EXPECT_TRUE (soft && hard);
    EXPECT_GE (midi.getLastTimestamp(), 20.0);
    EXPECT_LE (midi.getLastTimestamp(), 30.0);
}

} // namespace
