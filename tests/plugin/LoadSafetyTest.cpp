// Loads and restores against everything else a host does at the same time:
// no thread walks content a load is replacing, a save right after a restore
// keeps the restored instrument, the host's parameters show what plays,
// closing during a load is quick, and offline bounces wait for what they need.

#include "../support/MessagePump.h"
#include "../support/OpenEditor.h"
#include "../support/TestFiles.h"
#include "../support/TestInstrument.h"

#include <CQRN.h>
#include <CQRNGUI.h>
#include <platform/MClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvel;
using namespace orvel::test;

namespace
{
struct InstrumentOptions
{
    std::string file;
    std::string groupPrefix = "G";
    bool streaming = false;
    int groups = 2;
    int zonesPerGroup = 4;
    float gain = 0.0f;
    int streamFrames = 256;
    bool looped = false;
    int frames = 6000;
};

/** A playable instrument: each group spreads its zones over the keyboard,
    each zone its own sine WAV (so streaming has files to read). */
std::string writeInstrument (TempDir& dir, const InstrumentOptions& options)
{
    MInstrumentDocument doc;
    doc.name = options.file;
    doc.vendor = "Pembrake Audio";
    doc.settings.gain = options.gain;
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = options.streaming ? 1 : 0;
    doc.settings.streamBufferFrames = doc.settings.storedStreamBufferFrames = options.streamFrames;
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 16;

    const int frames = options.frames;

    for (int g = 0; g < options.groups; ++g)
    {
        MInstrumentDocument::Group group;
        group.name = options.groupPrefix + std::to_string (g);
        group.record.active = 1;

        for (int z = 0; z < options.zonesPerGroup; ++z)
        {
            const auto wave = options.groupPrefix + "-z" + std::to_string (z) + ".wav";

            if (g == 0)
            {
                std::vector<int32_t> tone;
                for (int i = 0; i < frames; ++i)
                    tone.push_back ((int32_t) (9000 * std::sin (i * (0.01 + 0.003 * z))));
                writeFile (dir.path (wave), wav16 (1, tone));
            }

            auto zone = fullRangeZone (wave, "", frames);
            zone.record.keyLow = z * 128 / options.zonesPerGroup;
            zone.record.keyHigh = (z + 1) * 128 / options.zonesPerGroup - 1;
            zone.record.release = 5.0f;

            if (options.looped)
            {
                zone.record.playbackMode = 2;
                zone.record.loopStart = 1000 + 100 * (uint64_t) z;
                zone.record.loopEnd = 5000 - 100 * (uint64_t) z;
            }

            group.zones.push_back (zone);
        }

        doc.groups.push_back (group);
    }

    std::string error;
    const auto path = dir.path (options.file);
    EXPECT_TRUE (MInstrumentWriter::write (doc, path, error)) << error;
    return path;
}

juce::MemoryBlock stateOf (CQRN& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return block;
}

/** The state a project saves with the instrument at path loaded and its
    live settings changed by change. */
juce::MemoryBlock savedStateOf (const std::string& path, const std::function<void (MInstrument&)>& change = {})
{
    CQRN plugin;
    plugin.requestInstrument (-1, path, {}, false);
    EXPECT_TRUE (plugin.waitForLoads (10000));

    if (change)
        change (plugin.instrument);

    return stateOf (plugin);
}

juce::RangedAudioParameter& parameter (CQRN& plugin, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (plugin.getParameters()[index]);
}

void setPlain (CQRN& plugin, int index, float value)
{
    auto& p = parameter (plugin, index);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

float plainValue (CQRN& plugin, int index)
{
    auto& p = parameter (plugin, index);
    return p.convertFrom0to1 (p.getValue());
}

constexpr int gainIndex = 0;
constexpr int group1GainIndex = 23;

/** Stands between the engine and the processor: holds a load at its first
    zone while its group names start with a closed prefix, otherwise passes
    everything on. */
class GateDelegate : public QRXDelegate
{
public:
    explicit GateDelegate (CQRN& p)
        : plugin (p)
    {
        plugin.instrument.setDelegate (this);
    }

    ~GateDelegate() override
    {
        if (attached)
            plugin.instrument.setDelegate (&plugin);
    }

    /** For a processor that goes first: the gate leaves it alone. */
    void forget() { attached = false; }

    void close (const std::string& prefix)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            closed = prefix;
        }

        opened.notify_all();
    }

    void open()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            closed.clear();
        }

        opened.notify_all();
    }

    /** Waits until a load sits at the gate. */
    bool waitUntilHeld (int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return arrived.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return held; });
    }

    bool loadProgress (float fraction, const std::string& groupName, const std::string& sampleName) override
    {
        {
            std::unique_lock<std::mutex> lock (mutex);

            if (! closed.empty() && groupName.rfind (closed, 0) == 0)
            {
                held = true;
                arrived.notify_all();
                opened.wait (lock, [&] { return closed.empty() || groupName.rfind (closed, 0) != 0; });
                held = false;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (delayPerZoneMs));
        zonesSeen.fetch_add (1);
        return plugin.loadProgress (fraction, groupName, sampleName);
    }

    void activeGroupsChanged() override { plugin.activeGroupsChanged(); }
    void locateMissingSample (const std::string& path, char (&result)[missingSamplePathBytes]) override
    {
        plugin.locateMissingSample (path, result);
    }
    void settingsChanged() override { plugin.settingsChanged(); }

    int delayPerZoneMs = 0;
    std::atomic<int> zonesSeen { 0 };

private:
    CQRN& plugin;
    bool attached = true;
    std::mutex mutex;
    std::condition_variable arrived, opened;
    std::string closed;
    bool held = false;
};

/** A host block of the plug-in's 32 channels with notes in it. */
void playBlock (CQRN& plugin, juce::AudioBuffer<float>& buffer, int round)
{
    juce::MidiBuffer midi;
    const int note = 30 + (round * 7) % 60;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 30 + ((round + 5) * 7) % 60), buffer.getNumSamples() / 2);
    plugin.processBlock (buffer, midi);
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}
} // namespace

TEST (LoadSafety, everyEntryPointWalksOnlyWholeContentWhileInstrumentsLoadAgainAndAgain)
{
    TempDir dir;
    const auto streamed = writeInstrument (dir, { "streamed.qrx", "S", true, 6, 24 });
    const auto inMemory = writeInstrument (dir, { "memory.qrx", "M", false, 3, 8, -6.0f });
    writeFile (dir.path ("broken.qrx"), { 'Q', 'R', 'X', '?', 0, 0, 0, 0 });
    const auto broken = dir.path ("broken.qrx");

    CQRN plugin;
    plugin.prepareToPlay (44100.0, 256);
    plugin.requestInstrument (-1, inMemory, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (20000));
    const auto memoryState = stateOf (plugin);
    plugin.requestInstrument (-1, streamed, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (20000));
    const auto streamedState = stateOf (plugin);

    std::atomic<bool> stop { false };
    std::mutex hostLock; // a host never prepares while it processes
    std::atomic<int> badStates { 0 }, badBlocks { 0 };
    std::vector<std::thread> threads;

    threads.emplace_back (
        [&]
        {
            juce::AudioBuffer<float> buffer (32, 256);

            for (int round = 0; ! stop; ++round)
            {
                // As the plug-in wrappers call it.
                std::lock_guard<std::mutex> lock (hostLock);
                const juce::ScopedLock callback (plugin.getCallbackLock());

                if (! plugin.isSuspended())
                {
                    playBlock (plugin, buffer, round);
                    badBlocks += allFinite (buffer) ? 0 : 1;
                }
            }
        });

    threads.emplace_back (
        [&]
        {
            for (int round = 0; ! stop; ++round)
            {
                {
                    std::lock_guard<std::mutex> lock (hostLock);
                    plugin.prepareToPlay (round % 2 == 0 ? 48000.0 : 44100.0, 256);
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    threads.emplace_back (
        [&]
        {
            for (int round = 0; ! stop; ++round)
                setPlain (plugin, group1GainIndex + 7 * (round % 6), -(float) (round % 20));
        });

    threads.emplace_back (
        [&]
        {
            // Every chunk is whole: its size matches the group count it states.
            while (! stop)
            {
                const auto state = stateOf (plugin);
                const auto* bytes = static_cast<const char*> (state.getData());
                const auto pathBytes = std::strlen (bytes) + 1;
                int32_t groups = -1;
                std::memcpy (&groups, bytes + pathBytes + 592, 4);
                // After the groups: the player's tuning, 40 bytes without a scale.
                badStates += state.getSize() == pathBytes + 600 + (size_t) groups * 580 + 40 ? 0 : 1;
            }
        });

    threads.emplace_back (
        [&]
        {
            while (! stop)
            {
                plugin.reset();
                std::this_thread::yield();
            }
        });

    for (int round = 0; round < 25; ++round)
    {
        plugin.requestInstrument (-1, round % 2 == 0 ? inMemory : streamed, {}, false);
        plugin.setStateInformation (streamedState.getData(), (int) streamedState.getSize());
        plugin.requestInstrument (-1, broken, {}, false); // fails after clearing
        plugin.setStateInformation (memoryState.getData(), (int) memoryState.getSize());
        ASSERT_TRUE (plugin.waitForLoads (60000));
    }

    stop = true;

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (badStates.load(), 0);
    EXPECT_EQ (badBlocks.load(), 0);
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (inMemory));
    EXPECT_EQ (plugin.instrument.groupCount(), 3);
}

TEST (LoadSafety, aFailedLoadLeavesNoVoiceOrStreamOnFreedZones)
{
    TempDir dir;
    const auto streamed = writeInstrument (dir, { "streamed.qrx", "S", true, 1, 4 });
    writeFile (dir.path ("broken.qrx"), { 'Q', 'R', 'X', ' ', 10, 0, 0, 0 }); // version too low

    MInstrument instrument;
    instrument.setSampleRate (44100.0f);
    ASSERT_TRUE (instrument.loadInstrument (streamed));

    Block block (2, 256);
    instrument.addMidiEvent (MMidi::noteOn, 0, 60, 100, 0);
    instrument.addMidiEvent (MMidi::noteOn, 0, 100, 100, 0);
    instrument.render (block.pointers.data(), 2, 256);
    ASSERT_EQ (instrument.activeVoiceCount(), 2);

    ASSERT_FALSE (instrument.loadInstrument (dir.path ("broken.qrx")));
    EXPECT_EQ (instrument.groupCount(), 0);

    for (int v = 0; v < instrument.voiceCount(); ++v)
    {
        const auto* voice = dynamic_cast<const MDSVoice*> (instrument.voiceAt (v));
        ASSERT_NE (voice, nullptr);
        EXPECT_FALSE (voice->isActive());
        EXPECT_FALSE (voice->isStreaming()) << "voice " << v;
    }

    // The worker and the next blocks find nothing to read.
    instrument.service();
    instrument.render (block.pointers.data(), 2, 256);
    EXPECT_TRUE (instrument.waitForStreams (1000));
}

TEST (LoadSafety, anEndedNoteStopsStreaming)
{
    TempDir dir;
    MInstrument instrument;
    instrument.setSampleRate (44100.0f);
    ASSERT_TRUE (instrument.loadInstrument (writeInstrument (dir, { "streamed.qrx", "S", true, 1, 1 })));

    Block block (2, 64);
    instrument.addMidiEvent (MMidi::noteOn, 0, 60, 100, 0);
    instrument.render (block.pointers.data(), 2, 64);
    const auto* voice = dynamic_cast<const MDSVoice*> (instrument.voiceAt (0));
    ASSERT_TRUE (voice->isActive());
    EXPECT_TRUE (voice->isStreaming());

    // Release of 5 ms: gone within a few blocks, and with it its stream.
    instrument.addMidiEvent (MMidi::noteOff, 0, 60, 0, 0);
    for (int i = 0; i < 20; ++i)
        instrument.render (block.pointers.data(), 2, 64);

    EXPECT_FALSE (voice->isActive());
    EXPECT_FALSE (voice->isStreaming());
    EXPECT_FALSE (voice->hasOpenRequests());
}

TEST (LoadSafety, aProjectSavedWhileAnEarlierLoadEndsKeepsTheRestoredInstrument)
{
    TempDir dir;
    const auto first = writeInstrument (dir, { "first.qrx", "First" });
    const auto second = writeInstrument (dir, { "second.qrx", "Second", false, 2, 4, -7.0f });

    const auto saved = savedStateOf (second, [] (MInstrument& instrument) { instrument.settings.pan = 0.5f; });

    CQRN plugin;
    GateDelegate gate (plugin);
    gate.close ("First");
    plugin.requestInstrument (-1, first, {}, false); // the library's first load
    ASSERT_TRUE (gate.waitUntilHeld());

    // The project opens while it runs; the restore's load sits at the gate.
    plugin.setStateInformation (saved.getData(), (int) saved.getSize());
    gate.close ("Second");
    ASSERT_TRUE (pumpUntil ([&] { return plugin.getLoadedPath() == juce::String (first); }));
    ASSERT_TRUE (gate.waitUntilHeld());

    EXPECT_EQ (stateOf (plugin), saved);

    gate.open();
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.instrument.name, "second.qrx");
    EXPECT_EQ (stateOf (plugin), saved);
}

TEST (LoadSafety, hostParametersShowTheRestoredValuesAndLaterHostChangesWin)
{
    TempDir dir;
    const auto path = writeInstrument (dir, { "horn.qrx", "Horn" });

    const auto saved = savedStateOf (path,
        [] (MInstrument& instrument)
        {
            instrument.settings.gain = -12.0f;
            instrument.groupAt (1)->gain = -4.0f;
            instrument.settings.reverbEnable = 1;
        });

    {
        // The knobs and lanes show what plays, with nothing written back.
        CQRN plugin;
        plugin.setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (plugin.waitForLoads (10000));
        EXPECT_TRUE (pumpUntil ([&] { return std::abs (plainValue (plugin, gainIndex) + 12.0f) < 0.01f; }));
        EXPECT_NEAR (plainValue (plugin, group1GainIndex + 7), -4.0f, 0.01f); // Group 2 Gain
        EXPECT_EQ (parameter (plugin, 18).getValue(), 1.0f);                  // Reverb Enable
        EXPECT_NEAR (plainValue (plugin, 1), 0.0f, 1e-6f);                    // Pan: the file's
        EXPECT_EQ (plugin.instrument.settings.gain, -12.0f);
    }

    // A host that sets a parameter after the restore returned wins, however
    // late the restore's load runs.
    CQRN plugin;
    GateDelegate gate (plugin);
    gate.close ("Horn");
    plugin.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (gate.waitUntilHeld());
    setPlain (plugin, gainIndex, -30.0f);
    setPlain (plugin, group1GainIndex + 7, -20.0f);
    gate.open();
    ASSERT_TRUE (plugin.waitForLoads (10000));

    EXPECT_NEAR (plugin.instrument.settings.gain, -30.0f, 1e-4f);
    EXPECT_NEAR (plugin.instrument.groupAt (1)->gain, -20.0f, 1e-4f);
    EXPECT_EQ (plugin.instrument.settings.reverbEnable, 1);
    pumpUntil ([] { return false; }, 100);
    EXPECT_NEAR (plainValue (plugin, gainIndex), -30.0f, 1e-3f);
}

TEST (LoadSafety, theEndOfALoadReachesABusyMessageThread)
{
    TempDir dir;
    const auto path = writeInstrument (dir, { "horn.qrx", "Horn" });
    CQRN plugin;
    auto editor = orvel::test::openEditor (plugin);
    auto* window = dynamic_cast<CQRNGUI*> (editor.get());
    ASSERT_NE (window, nullptr);

    plugin.requestInstrument (-1, path, {}, false); // on the message thread: the window shows it
    EXPECT_TRUE (window->isShowingLoad());

    // The message thread is busy for longer than any hand-over would wait:
    // the load ends while it never turns, and then an hour passes.
    ASSERT_TRUE (plugin.waitForLoads (10000));
    MClock::setSource (
        []
        {
            return 3.6e6
                + std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch())
                      .count();
        });
    const bool shown = pumpUntil ([&] { return ! window->isShowingLoad(); });
    MClock::setSource (nullptr);
    EXPECT_TRUE (shown);
}

TEST (LoadSafety, closingDuringALongLoadReturnsQuicklyWithoutStoppingAThread)
{
    TempDir dir;
    // Fifty zones at a tenth of a second each: five seconds of load.
    const auto slow = writeInstrument (dir, { "slow.qrx", "Slow", false, 1, 50 });

    auto plugin = std::make_unique<CQRN>();
    auto gate = std::make_unique<GateDelegate> (*plugin);
    gate->delayPerZoneMs = 100;
    plugin->requestInstrument (-1, slow, {}, false);
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    ASSERT_TRUE (plugin->isLoadInProgress());

    gate->forget();
    const int zonesBefore = gate->zonesSeen.load();
    plugin.reset();

    // The load gave up at its next zone instead of reading the other forty
    // (counted, not timed: a busy machine slows every zone alike).
    EXPECT_LE (gate->zonesSeen.load(), zonesBefore + 2);
}

TEST (LoadSafety, anOfflineBounceRightAfterARestorePlaysTheRestoredInstrument)
{
    TempDir dir;
    const auto path = writeInstrument (dir, { "horn.qrx", "Horn" });
    const auto saved = savedStateOf (path);

    CQRN plugin;
    plugin.setNonRealtime (true);
    plugin.prepareToPlay (44100.0, 512);
    GateDelegate gate (plugin);
    gate.close ("Horn");
    plugin.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (gate.waitUntilHeld());

    std::thread opener (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            gate.open();
        });

    // The first block waits for the restore: its note is played, not lost.
    juce::AudioBuffer<float> buffer (32, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    plugin.processBlock (buffer, midi);
    opener.join();
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (path));

    midi.clear();
    plugin.processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.01f);
}

TEST (LoadSafety, offlineBouncesOfAStreamedInstrumentMatchTheInMemoryOneAtAnyBlockSize)
{
    TempDir dir;
    // Long samples: the notes never reach their ends, where streamed and
    // in-memory reads differ by design.
    const auto inMemory = writeInstrument (dir, { "memory.qrx", "M", false, 1, 4, 0.0f, 256, false, 40000 });
    const auto streamed = writeInstrument (dir, { "streamed.qrx", "S", true, 1, 4, 0.0f, 256, false, 40000 });
    const auto loopedStream = writeInstrument (dir, { "looped.qrx", "L", true, 1, 4, 0.0f, 256, true });

    // A chord held across many stream buffers (and loop passes), released.
    constexpr int total = 30000;
    const auto bounce = [&] (const std::string& path, int blockSize, std::initializer_list<int> notes)
    {
        CQRN plugin;
        plugin.setNonRealtime (true);
        plugin.prepareToPlay (44100.0, blockSize);
        plugin.requestInstrument (-1, path, {}, false);

        std::vector<float> left;
        juce::AudioBuffer<float> buffer (32, blockSize);

        // A first block waits for the load and takes the controller resets
        // it queues.
        juce::MidiBuffer none;
        plugin.processBlock (buffer, none);

        for (int start = 0; start < total; start += blockSize)
        {
            juce::MidiBuffer midi;
            for (int note : notes)
            {
                if (start == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 3);
                if (start <= 20000 && 20000 < start + blockSize)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 20000 - start);
            }

            plugin.processBlock (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }

        EXPECT_EQ (plugin.instrument.underrunFrames(), 0u);
        left.resize (total);
        return left;
    };

    const auto differing = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        int count = 0;

        for (size_t i = 0; i < a.size(); ++i)
            count += a[i] == b[i] ? 0 : 1;

        return count;
    };

    const auto reference = bounce (inMemory, 512, { 20, 50, 60, 64 });
    ASSERT_GT (*std::max_element (reference.begin(), reference.end()), 0.1f);

    for (int blockSize : { 128, 512, 8192 })
        EXPECT_EQ (differing (bounce (streamed, blockSize, { 20, 50, 60, 64 }), reference), 0)
            << "block size " << blockSize;

    // Looping at high pitch: a refill every few samples, the same at any size.
    const auto looped = bounce (loopedStream, 128, { 50, 80, 110 });
    EXPECT_EQ (differing (bounce (loopedStream, 8192, { 50, 80, 110 }), looped), 0);
}

TEST (LoadSafety, processorsMadeAndDroppedRoundAfterRoundWhileTheirLoadsRun)
{
    // As a host scanning, opening and closing projects: each processor's
    // library scan, load, worker and posted load end are under way when it
    // goes. ORVEL_INSTANCE_ROUNDS sets the rounds (the sanitizer builds run
    // hundreds).
    TempDir dir;
    juce::File (juce::String (dir.path ("lib"))).createDirectory();
    writeInstrument (dir, { "lib/a.qrx", "A" });
    writeInstrument (dir, { "lib/b.qrx", "B", true });
    const juce::String library (dir.path ("lib"));

    const auto* roundsText = std::getenv ("ORVEL_INSTANCE_ROUNDS");
    const int rounds = roundsText != nullptr ? std::max (1, std::atoi (roundsText)) : 10;
    juce::AudioBuffer<float> buffer (32, 128);

    for (int round = 0; round < rounds; ++round)
    {
        std::vector<std::unique_ptr<CQRN>> processors;

        for (int i = 0; i < 3; ++i)
        {
            processors.push_back (std::make_unique<CQRN>());
            processors.back()->scanInstrumentFolders (library);
        }

        for (size_t i = 0; i < processors.size(); ++i)
        {
            if ((round + (int) i) % 3 == 0)
                continue; // dropped before it was ever prepared

            processors[i]->prepareToPlay (44100.0, 128);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            processors[i]->processBlock (buffer, midi);
        }

        // Some rounds deliver posted load ends, some leave them pending.
        if (round % 2 == 1)
            pumpFor (round % 10);

        std::rotate (processors.begin(), processors.begin() + round % 3, processors.end());

        while (! processors.empty())
            processors.pop_back();
    }

    pumpFor (10); // what the dropped ones posted finds them gone
}
