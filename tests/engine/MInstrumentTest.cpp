#include "../support/TestInstrument.h"

#include <MEngineProbe.h>
#include <MInstrument.h>
#include <MMidi.h>
#include <MRelaxed.h>
#include <platform/MClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace orvel;
using orvel::test::HeldReplacement;
using orvel::test::TestInstrument;

namespace
{
struct Dispatched
{
    int status, data1, data2, sampleIndex;

    bool operator== (const Dispatched& other) const
    {
        return status == other.status && data1 == other.data1 && data2 == other.data2
            && sampleIndex == other.sampleIndex;
    }
};

class RecordingProbe : public MEngineProbe
{
public:
    void eventDispatched (const MEvent& event, int sampleIndex) override
    {
        events.push_back ({ event.status, event.data1, event.data2, sampleIndex });
    }

    void blockRendered (float* const*, int numChannels, int) override { renderedChannels = numChannels; }

    std::vector<Dispatched> events;
    int renderedChannels = -1;
};

struct Block
{
    Block (int channels, int samples)
        : data ((size_t) channels, std::vector<float> ((size_t) samples, 0.5f))
    {
        for (auto& channel : data)
            pointers.push_back (channel.data());
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};
} // namespace

TEST (MInstrument, newInstrumentHasOneActiveDefaultGroup)
{
    MInstrument instrument;

    ASSERT_EQ (instrument.groupCount(), 1);
    EXPECT_EQ (instrument.groupAt (0)->name, "Default Group");
    EXPECT_TRUE (instrument.groupAt (0)->active);
    EXPECT_EQ (instrument.currentGroupIndex(), 0);
    EXPECT_EQ (instrument.groupAt (1), nullptr);
    EXPECT_EQ (instrument.groupAt (-1), nullptr);
}

TEST (MInstrument, renderWithoutZonesWritesZerosToEveryChannel)
{
    MInstrument instrument;

    for (int channels : { 1, 2, 3, 32 })
    {
        Block block (channels, 64);
        instrument.render (block.pointers.data(), channels, 64);

        for (const auto& channel : block.data)
            for (float sample : channel)
                ASSERT_EQ (sample, 0.0f) << channels << " channels";
    }
}

TEST (MInstrument, eventsAreDispatchedAtTheirSampleInTimeOrder)
{
    MInstrument instrument;
    RecordingProbe probe;
    instrument.setProbe (&probe);
    instrument.setSampleRate (48000.0f);

    instrument.addMidiEvent (MMidi::noteOn, 0, 60, 100, 10);
    instrument.addMidiEvent (MMidi::noteOn, 1, 62, 90, 5);    // behind a later event: not held back by it
    instrument.addMidiEvent (MMidi::noteOff, 15, 60, 0, 200); // beyond the block: dispatched at its end
    instrument.addMidiEvent (
        MMidi::controlChange, 0, MMidi::sustainPedal, 127, -5); // negative: also at the end, in order
    instrument.addMidiEvent (
        MMidi::controlChange, 0, MMidi::channelVolume, 100, 10); // same sample as an earlier one: after it

    Block block (2, 128);
    instrument.render (block.pointers.data(), 2, 128);

    const std::vector<Dispatched> expected { { MMidi::noteOn | 1, 62, 90, 5 }, { MMidi::noteOn, 60, 100, 10 },
        { MMidi::controlChange, MMidi::channelVolume, 100, 10 }, { MMidi::noteOff | 15, 60, 0, 127 },
        { MMidi::controlChange, MMidi::sustainPedal, 127, 127 } };
    EXPECT_EQ (probe.events, expected);
    EXPECT_TRUE (instrument.isSustainDown());
    EXPECT_EQ (probe.renderedChannels, 2);
}

TEST (MInstrument, liveEventIsDispatchedInTheNextBlock)
{
    MInstrument instrument;
    RecordingProbe probe;
    instrument.setProbe (&probe);

    Block block (2, 256);
    instrument.render (block.pointers.data(), 2, 256);

    std::thread messageThread ([&] { instrument.addMidiEvent (MMidi::programChange, 0, 7, 0, -1); });
    messageThread.join();

    EXPECT_EQ (instrument.getProgram(), 0);
    instrument.render (block.pointers.data(), 2, 256);

    ASSERT_EQ (probe.events.size(), 1u);
    EXPECT_EQ (probe.events[0].status, MMidi::programChange);
    EXPECT_EQ (instrument.getProgram(), 7);
}

TEST (MInstrument, eventsQueuedForNowWhileNoBlockRanAreOverdueNotLate)
{
    // A load queues a controller reset for "now" while the host holds
    // rendering off; the clock puts those events far past the next block.
    // They are due at its first sample, and the host's note at 0 with them.
    MInstrument instrument;
    RecordingProbe probe;
    instrument.setProbe (&probe);
    instrument.setSampleRate (48000.0f);

    static double now = 1000.0;
    MClock::setSource ([] { return now; });

    Block block (2, 256);
    instrument.render (block.pointers.data(), 2, 256);
    now += 30.0; // 1440 samples: well past the next block

    instrument.resetControllers();
    instrument.addMidiEvent (MMidi::noteOn, 0, 60, 100, 0);
    instrument.addMidiEvent (MMidi::noteOn, 0, 64, 100, 100);
    instrument.render (block.pointers.data(), 2, 256);

    ASSERT_GE (probe.events.size(), 3u);

    for (size_t i = 0; i + 2 < probe.events.size(); ++i)
        EXPECT_EQ (probe.events[i].sampleIndex, 0) << i;

    // The reset first, as queued, then the notes at their own samples.
    EXPECT_EQ (probe.events[probe.events.size() - 3].status, MMidi::controlChange);
    EXPECT_EQ (probe.events[probe.events.size() - 2], (Dispatched { MMidi::noteOn, 60, 100, 0 }));
    EXPECT_EQ (probe.events.back(), (Dispatched { MMidi::noteOn, 64, 100, 100 }));
    MClock::setSource (nullptr);
}

TEST (MInstrument, releasesDuringAReplacementReachTheVoicesThatOutliveIt)
{
    TestInstrument t;
    t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (44100, 16384)));
    t.noteOn (0, 60, 100);
    t.noteOn (0, 62, 100);
    t.cc (0, MMidi::sustainPedal, 127);
    t.noteOff (0, 62); // held by the pedal
    t.render (64);
    ASSERT_EQ (t.activeVoices(), 2);

    // A restore that keeps the voices holds the content; the key and the
    // pedal are let go meanwhile, and a new note is played.
    HeldReplacement replacement (t.instrument);
    EXPECT_EQ (t.render (64)[0][10], 0.0f); // silent while held
    t.noteOff (0, 60);
    t.cc (0, MMidi::sustainPedal, 0);
    t.noteOn (0, 64, 100); // never heard: it would start late
    replacement.release();

    t.render (64);
    EXPECT_EQ (t.activeVoices(), 0);
}

TEST (MInstrument, controlsTakeEffectAtTheNextBlockForTheContentTheyWereMeantFor)
{
    TestInstrument t;
    t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (44100, 16384)));
    t.instrument.createGroup ("Two");
    auto activeAre = [&] (std::vector<int> expected)
    {
        std::vector<int> active;
        for (auto* group : t.instrument.getActiveGroups())
            for (int i = 0; i < t.instrument.groupCount(); ++i)
                active.push_back (t.instrument.groupAt (i) == group ? i : -1);
        active.erase (std::remove (active.begin(), active.end(), -1), active.end());
        std::sort (active.begin(), active.end());
        return active == expected;
    };

    ASSERT_TRUE (t.instrument.postControl (MControl::Kind::selectGroup, 0));
    EXPECT_EQ (t.instrument.currentGroupIndex(), 1); // not before the block
    t.render (16);
    EXPECT_EQ (t.instrument.currentGroupIndex(), 0);
    EXPECT_TRUE (activeAre ({ 0 }));

    t.instrument.postControl (MControl::Kind::groupOn, 1);
    t.instrument.postControl (MControl::Kind::groupOn, 7); // no such group
    t.render (16);
    EXPECT_TRUE (activeAre ({ 0, 1 }));

    // Meant for content that a restore has replaced since: dropped.
    t.instrument.postControl (MControl::Kind::groupOff, 1);
    t.instrument.replaceContent ([] {});
    t.render (16);
    EXPECT_TRUE (activeAre ({ 0, 1 }));

    t.noteOn (0, 60, 100);
    t.render (16);
    ASSERT_EQ (t.activeVoices(), 1);
    t.instrument.postControl (MControl::Kind::allNotesOff);
    for (int i = 0; i < 20; ++i)
        t.render (256);
    EXPECT_EQ (t.activeVoices(), 0);

    // A full queue drops and counts, and never grows.
    for (int i = 0; i < controlQueueCapacity + 5; ++i)
        t.instrument.postControl (MControl::Kind::groupOn, 0);
    EXPECT_EQ (t.instrument.droppedControls(), 5u);
    t.render (16);
    EXPECT_TRUE (t.instrument.postControl (MControl::Kind::groupOn, 0));
}

TEST (MInstrument, releasesAroundEveryKindOfChangeReachTheVoices)
{
    // A key and the pedal held, a change from the window or a host thread,
    // and both let go before the block that applies it: nothing hangs.
    enum class Change
    {
        selectOther,
        groupOff,
        groupOn,
        allNotesOff,
        groupParameter,
        restore
    };

    for (const auto change : { Change::selectOther, Change::groupOff, Change::groupOn, Change::allNotesOff,
             Change::groupParameter, Change::restore })
    {
        TestInstrument t;
        t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (44100, 16384)));
        t.instrument.createGroup ("Two");
        t.noteOn (0, 60, 100);
        t.cc (0, MMidi::sustainPedal, 127);
        t.render (64);
        ASSERT_EQ (t.activeVoices(), 1);

        switch (change)
        {
            case Change::selectOther:
                t.instrument.postControl (MControl::Kind::selectGroup, 1);
                break;
            case Change::groupOff:
                t.instrument.postControl (MControl::Kind::groupOff, 0);
                break;
            case Change::groupOn:
                t.instrument.postControl (MControl::Kind::groupOn, 1);
                break;
            case Change::allNotesOff:
                t.instrument.postControl (MControl::Kind::allNotesOff);
                break;
            case Change::groupParameter:
                storeRelaxed (t.group()->gain, -12.0f);
                t.instrument.requestGroupRefresh (t.group());
                break;
            case Change::restore:
                t.instrument.replaceContent ([] {});
                break;
        }

        t.noteOff (0, 60);
        t.cc (0, MMidi::sustainPedal, 0);
        t.render (64);
        t.render (64);
        EXPECT_EQ (t.activeVoices(), 0) << "change " << (int) change;
    }
}
