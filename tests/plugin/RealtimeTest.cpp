// processBlock in steady state allocates nothing, for in-memory and
// streaming instruments alike, through a busy passage, and with the window
// open through blocks full of notes and controllers for it to show.

#include "../support/AllocationCounter.h"
#include "../support/OpenEditor.h"
#include "../support/TestFiles.h"
#include "../support/TestInstrument.h"

#include <CQRN.h>
#include <CQRNGUI.h>
#include <MMidi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace
{
// Builds the fixture the tests below load: two WAV files and an instrument document that refers to
// them, written under dir. The streaming flag picks both the settings and the file name. A failed
// write is reported with EXPECT, since ASSERT cannot be used in a function that returns a value;
// the path is returned regardless, and the caller's ASSERT on loadInstrument then ends the test.
std::string writeInstrument (TempDir& dir, bool streaming)
{
    std::vector<int32_t> tone;
    // 40000 mono frames of a sine with peak 10000, well inside 16 bits. One cycle takes 2 pi /
    // 0.05, about 126 frames.
    for (int i = 0; i < 40000; ++i)
        tone.push_back ((int32_t) (10000 * std::sin (i * 0.05)));

    writeFile (dir.path ("tone.wav"), wav16 (1, tone));
    writeFile (dir.path ("ramp.wav"), wav16 (2, rampSamples (30000, 2)));

    MInstrumentDocument doc;
    // Each setting has a live and a stored field; both get the same value, so the result does not
    // depend on which one the writer or loader reads.
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = streaming ? 1 : 0;
    doc.settings.streamBufferFrames = doc.settings.storedStreamBufferFrames = 2048;
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 16;

    MInstrumentDocument::Group group;
    group.name = "Main";
    group.record.active = 1;
    group.zones.push_back (fullRangeZone ("tone.wav", "", 40000));
    auto looped = fullRangeZone ("ramp.wav", "", 30000);
    // The loop points must lie inside the 30000 frames of ramp.wav. With keyLow at 64 this zone
    // overlaps the tone's: note 50 falls in the tone's range only, note 70 in both.
    looped.record.playbackMode = 2;
    looped.record.loopStart = 1000;
    looped.record.loopEnd = 20000;
    looped.record.keyLow = 64;
    group.zones.push_back (looped);
    doc.groups.push_back (group);

    std::string error;
    const auto path = dir.path (streaming ? "streaming.qrx" : "memory.qrx");
    EXPECT_TRUE (MInstrumentWriter::write (doc, path, error)) << error;
    return path;
}

// The seed is fixed, so every run gets the same events. It also means a shorter passage with the
// same block size is the beginning of a longer one: the 20 warm-up blocks below equal the first 20
// of the 400 counted ones.
std::vector<juce::MidiBuffer> busyPassage (int blocks, int blockSize)
{
    std::mt19937 random (3);
    std::vector<juce::MidiBuffer> passage ((size_t) blocks);

    for (auto& midi : passage)
        for (int e = 0; e < 12; ++e)
        {
            // Positions run from 0 to blockSize - 1 and come in random order; MidiBuffer keeps its
            // events sorted by position. Notes run from 40 to 89, on both sides of key 64 where
            // the second zone starts.
            const int at = (int) (random() % (unsigned) blockSize);
            const int note = 40 + (int) (random() % 50);

            // One event in five, on average, starts a note. Note-offs draw their own note, so some
            // match nothing that sounds, and random sustain values can keep released notes going.
            switch (random() % 5)
            {
                case 0:
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), at);
                    break;
                case 1:
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), at);
                    break;
                case 2:
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, (int) (random() % 16384)), at);
                    break;
                case 3:
                    midi.addEvent (
                        juce::MidiMessage::controllerEvent (1, MMidi::sustainPedal, (int) (random() % 128)), at);
                    break;
                default:
                    midi.addEvent (
                        juce::MidiMessage::controllerEvent (1, MMidi::expression, (int) (random() % 128)), at);
                    break;
            }
        }

    return passage;
}
} // namespace

TEST (Realtime, processBlockAllocatesNothingInSteadyState)
{
    for (bool streaming : { false, true })
    {
        // Declared before the plugin, so destroyed after it: the sample files stay on disk for as
        // long as the plugin may read them.
        TempDir dir;
        CQRN plugin;
        ASSERT_TRUE (plugin.instrument.loadInstrument (writeInstrument (dir, streaming)));

        constexpr int blockSize = 256;
        plugin.prepareToPlay (48000.0, blockSize);
        juce::AudioBuffer<float> buffer (32, blockSize);

        // These blocks are not counted. Whatever is allocated only the first time notes and
        // controllers arrive falls outside the steady state being measured.
        auto warmUp = busyPassage (20, blockSize);
        for (auto& midi : warmUp)
            plugin.processBlock (buffer, midi);

        auto passage = busyPassage (400, blockSize);
        size_t allocations = 0;

        for (auto& midi : passage)
        {
            {
                // The counter lives in a scope of its own so that only processBlock is measured,
                // not the sleep below. It sees this thread alone, so allocations on a background
                // thread do not fail the test.
                ScopedAllocationCounter counter;
                plugin.processBlock (buffer, midi);
                allocations += counter.count();
            }

            // A block lasts 256 / 48000 s, about 5.3 ms, so a 0.1 ms pause lets other threads run
            // while the passage still plays far faster than real time.
            if (streaming)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        EXPECT_EQ (allocations, 0u) << (streaming ? "streaming" : "in memory");
        EXPECT_GT (plugin.getPeak (CQRN::leftPeakIndex), 0.0f); // it really played
    }
}

TEST (Realtime, processBlockAllocatesNothingWhileTheWindowShowsHostMidi)
{
    TempDir dir;
    CQRN plugin;
    ASSERT_TRUE (plugin.instrument.loadInstrument (writeInstrument (dir, false)));
    // Held after the plugin in declaration order, so the editor is closed first, while the
    // processor it must notify still exists. The window pointer below only borrows it.
    auto editor = orvel::test::openEditor (plugin);
    auto* window = dynamic_cast<CQRNGUI*> (editor.get());
    ASSERT_NE (window, nullptr);
    window->setVisible (true);

    constexpr int blockSize = 256;
    plugin.prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (32, blockSize);

    // 256 events a block: the window's ring fills between its reads and
    // drops the rest.
    std::vector<juce::MidiBuffer> passage (200);
    // One event at each sample position, with the four kinds taking turns. The values stay in
    // range: the highest pitch wheel value is 254 * 64 = 16256, below 16384.
    for (auto& midi : passage)
        for (int at = 0; at < blockSize; ++at)
        {
            const int note = 40 + at % 48;
            switch (at % 4)
            {
                case 0:
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), at);
                    break;
                case 1:
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, at % 128), at);
                    break;
                case 2:
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, at * 64), at);
                    break;
                default:
                    midi.addEvent (juce::MidiMessage::noteOff (1, note - 1), at);
                    break;
            }
        }

    for (int i = 0; i < 20; ++i)
    {
        // A copy, because processBlock takes the buffer by non-const reference and may change it;
        // these 20 entries are played again in the counted run.
        auto warmUp = passage[(size_t) i];
        plugin.processBlock (buffer, warmUp);
    }

    size_t allocations = 0;

    // The window reads after blocks 9, 19, 29 and so on, so up to 2560 events arrive between two
    // reads. That call stays outside the counter, as only the audio side must not allocate.
    // Nothing here runs the message loop, so a JUCE timer would not fire by itself.
    for (size_t block = 0; block < passage.size(); ++block)
    {
        {
            ScopedAllocationCounter counter;
            plugin.processBlock (buffer, passage[block]);
            allocations += counter.count();
        }

        // The window reads now and then, as its timer would.
        if (block % 10 == 9)
            window->takeProcessorUpdates();
    }

    EXPECT_EQ (allocations, 0u);
}

TEST (Realtime, processBlockAllocatesNothingWithItsMidiQueuesFullOrTheContentHeld)
{
    TempDir dir;
    CQRN plugin;
    ASSERT_TRUE (plugin.instrument.loadInstrument (writeInstrument (dir, false)));

    constexpr int blockSize = 256;
    plugin.prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (32, blockSize);
    juce::MidiBuffer none;
    plugin.processBlock (buffer, none); // takes the load's controller reset

    // More host events than one block takes, and more "now" events from
    // another thread than the queue holds: the rest are dropped and counted.
    constexpr int extra = 100;
    // Built before counting starts, since adding events can grow the buffer. The remainders keep
    // values within 0 to 127 and positions inside the block.
    juce::MidiBuffer flood;
    for (int i = 0; i < eventQueueCapacity + extra; ++i)
        flood.addEvent (juce::MidiMessage::controllerEvent (1, 74, i % 128), i % blockSize);

    // Joined before the next processBlock, so nothing drains the queue while it fills and the
    // number of dropped events is exact.
    std::thread window (
        [&]
        {
            for (int i = 0; i < eventQueueCapacity + extra; ++i)
                plugin.instrument.addMidiEvent (MMidi::controlChange, 0, 74, i % 128, -1);
        });
    window.join();

    size_t allocations = 0;
    {
        ScopedAllocationCounter counter;
        plugin.processBlock (buffer, flood);
        allocations += counter.count();
    }
    // Each of the two sources goes over by extra, so 2 * 100 = 200 events are dropped. The text
    // checked below has that 200 written out and must change along with extra.
    EXPECT_EQ (plugin.instrument.droppedMidiEvents(), (uint64_t) (2 * extra));
    EXPECT_TRUE (plugin.infoText().endsWith ("\nDropped: 200 MIDI events, 0 controls"));

    // A load holding the content: the blocks are silent, a release still
    // gets in, and nothing waits or allocates.
    {
        // The constructor returns only once the other thread is inside the replacement, so every
        // block in this scope meets held content. Leaving the scope lets go and joins that thread.
        HeldReplacement held (plugin.instrument);

        for (int b = 0; b < 20; ++b)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), b);
            // Created after the MIDI buffer is filled, so the event's own storage is not counted.
            ScopedAllocationCounter counter;
            plugin.processBlock (buffer, midi);
            allocations += counter.count();
        }
    }

    EXPECT_EQ (allocations, 0u);
}
