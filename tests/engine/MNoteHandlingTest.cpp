/*
 * Feeds MIDI events to an instrument, renders a few samples and checks which groups are active,
 * which voices sound and at what gain or pitch. Events wait for the next render, where an optional
 * last argument gives their sample offset, so the checks come after a render, often of a single
 * sample. Zones are told apart by a constant sample level that the helper reads back from the
 * playing voices. Tests that measure or order notes by time swap the clock for a shared variable
 * and move it by hand between renders.
 */
#include "../support/TestInstrument.h"

#include <platform/MClock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

using namespace orvel;
using namespace orvel::test;

namespace
{
// In milliseconds: adding 10000.0 below means 10 s. The value outlives a test, so a test that
// installs the fake clock assigns it before its first note.
double fakeNow = 0.0;
double fakeClock()
{
    return fakeNow;
}

// Installs the fake source for one scope. The destructor also runs when an ASSERT leaves the test
// early, so the fake does not leak into later tests. Declare it before the instrument: locals are
// destroyed in reverse order, so the instrument is gone before the source changes.
struct FakeClock
{
    FakeClock() { MClock::setSource (&fakeClock); }
    ~FakeClock() { MClock::setSource (nullptr); }
};

std::vector<int32_t> constant (int frames, int value)
{
    return std::vector<int32_t> ((size_t) frames, value);
}

/** Zones whose sample value tells which one sounds: zone n plays n * 1000. */
struct Tagged : TestInstrument
{
    // Tests of stealing pass 1 or 2 voices, so that one or two notes fill the pool and the next
    // has to steal.
    explicit Tagged (int voices = 32)
        : TestInstrument (false, 4096, voices)
    {
    }

    // The tag names the file, so different tags get different files. Its 100000 frames are far
    // longer than the renders here, so a voice that stops was stopped by an event and did not run
    // out. Tags from 1 to 32 work: 33 * 1000 would pass the 16-bit peak of 32767. The velocity
    // range starts full, and configure can narrow it.
    MZone* tagged (
        MGroup* group, int tag, int keyLow = 0, int keyHigh = 127, const std::function<void (MZone&)>& configure = {})
    {
        return addZone (group, wave ("z" + std::to_string (tag) + ".wav", 1, constant (100000, tag * 1000)), keyLow,
            keyHigh, 0, 127, configure);
    }

    /** The tags sounding now, from a one-sample render of each voice's zone. */
    std::multiset<int> sounding() const
    {
        // A multiset, because two voices may play the same zone: {1, 1} must differ from {1}.
        std::multiset<int> tags;

        for (int i = 0; i < instrument.voiceCount(); ++i)
        {
            auto* voice = instrument.voiceAt (i);

            // A fading voice is still active but is left out here, so a released, choked or stolen
            // note drops out of the tags at once. Use activeVoices() to count the fading ones too.
            if (voice->isActive() && ! voice->isReleasing())
            {
                float l, r;
                // Reads the zone's own data and not the voice's output, so gain, envelope and
                // pitch cannot alter the tag. For tag 3, 3000 / 32768 is read, and multiplying by
                // 32768 / 1000 gives 3 again; rounding absorbs the float error.
                voice->getZone()->readFrame (0, l, r);
                tags.insert ((int) std::lround (l * 32768.0f / 1000.0f));
            }
        }

        return tags;
    }
};
} // namespace

TEST (MNoteHandling, switchingModes)
{
    struct Case
    {
        const char* what;
        int mode;
        std::function<void (MGroup&)> setUp;
        std::vector<std::array<int, 4>> events; // type, channel, data1, data2
        bool active;
    };

    // Controller and program modes are tested with a second, unrelated event, because the group
    // follows the stored value only when the next event arrives.
    const Case cases[] = {
        { "always", 0, {}, { { MMidi::controlChange, 0, MMidi::modulationWheel, 0 } }, true },
        { "channel match", 1, [] (MGroup& g) { g.switchChannel = 3; },
            { { MMidi::controlChange, 3, MMidi::modulationWheel, 0 } }, true },
        { "channel other", 1, [] (MGroup& g) { g.switchChannel = 3; },
            { { MMidi::controlChange, 4, MMidi::modulationWheel, 0 } }, false },
        // A key switch's velocity 0 counts.
        { "key switch", 2, [] (MGroup& g) { g.switchKey = 24; }, { { MMidi::noteOn, 0, 24, 0 } }, true },
        { "controller in range, next event", 3,
            [] (MGroup& g)
            {
                g.switchController = 20;
                g.switchControllerLow = 10;
                g.switchControllerHigh = 20;
            },
            { { MMidi::controlChange, 0, 20, 15 }, { MMidi::polyPressure, 0, 0, 0 } }, true },
        // Both bounds belong to the range; one step outside does not.
        { "controller at the bottom", 3,
            [] (MGroup& g)
            {
                g.switchController = 20;
                g.switchControllerLow = 10;
                g.switchControllerHigh = 20;
            },
            { { MMidi::controlChange, 0, 20, 10 }, { MMidi::polyPressure, 0, 0, 0 } }, true },
        { "controller at the top", 3,
            [] (MGroup& g)
            {
                g.switchController = 20;
                g.switchControllerLow = 10;
                g.switchControllerHigh = 20;
            },
            { { MMidi::controlChange, 0, 20, 20 }, { MMidi::polyPressure, 0, 0, 0 } }, true },
        { "controller below the bottom", 3,
            [] (MGroup& g)
            {
                // The trailing poly pressure is needed although the group must stay off: without
                // it no value would switch the group, and 9 would prove nothing about the lower
                // bound.
                g.switchController = 20;
                g.switchControllerLow = 10;
                g.switchControllerHigh = 20;
            },
            { { MMidi::controlChange, 0, 20, 9 }, { MMidi::polyPressure, 0, 0, 0 } }, false },
        { "controller above the top", 3,
            [] (MGroup& g)
            {
                g.switchController = 20;
                g.switchControllerLow = 10;
                g.switchControllerHigh = 20;
            },
            { { MMidi::controlChange, 0, 20, 21 }, { MMidi::polyPressure, 0, 0, 0 } }, false },
        { "controller event itself does not switch", 3,
            [] (MGroup& g)
            {
                g.switchController = 20;
                g.switchControllerLow = 10;
                g.switchControllerHigh = 20;
            },
            { { MMidi::controlChange, 0, 20, 15 } }, false },
        { "program", 4, [] (MGroup& g) { g.switchProgram = 5; },
            { { MMidi::programChange, 0, 5, 0 }, { MMidi::polyPressure, 0, 0, 0 } }, true },
        { "manual stays", 5, {}, { { MMidi::noteOn, 0, 60, 100 } }, false },
        { "disabled", 0, [] (MGroup& g) { g.groupDisabled = 1; },
            { { MMidi::controlChange, 0, MMidi::modulationWheel, 0 } }, false },
    };

    for (const auto& c : cases)
    {
        TestInstrument t;
        auto* group = t.instrument.createGroup ("Switched");
        group->switchMode = c.mode;

        // Calling an empty std::function throws, and two of the cases leave setUp empty.
        if (c.setUp)
            c.setUp (*group);

        // The events go into one block in their listed order, so the second finds the value that
        // the first one set.
        for (const auto& e : c.events)
            t.midi (e[0], e[1], e[2], e[3]);

        t.render (16);
        EXPECT_EQ (group->active != 0, c.active) << c.what;
    }
}

TEST (MNoteHandling, keySwitchDeactivatesTheOthersFirst)
{
    TestInstrument t;
    auto* a = t.instrument.createGroup ("A");
    auto* b = t.instrument.createGroup ("B");
    // Both groups need mode 2, so that the second key has to turn off a group that the first one
    // turned on.
    a->switchMode = b->switchMode = 2;
    a->switchKey = 24;
    b->switchKey = 25;

    t.noteOn (0, 24, 100);
    t.render (4);
    EXPECT_TRUE (a->active != 0);
    EXPECT_FALSE (b->active != 0);

    t.noteOn (0, 25, 100);
    t.render (4);
    EXPECT_FALSE (a->active != 0);
    EXPECT_TRUE (b->active != 0);
    // An "Always" group visited before the key-switch group is removed too,
    // and comes back at the next event.
    EXPECT_FALSE (t.group (0)->active != 0);
    t.cc (0, MMidi::modulationWheel, 0);
    t.render (4);
    EXPECT_TRUE (t.group (0)->active != 0);
}

TEST (MNoteHandling, zonePickModes)
{
    Tagged t;
    auto* group = t.group();
    // The three zones cover the same keys and velocities, so note 60 has three candidates in each
    // mode.
    for (int tag = 1; tag <= 3; ++tag)
        t.tagged (group, tag);

    // Stack: every zone of the cell.
    t.noteOn (0, 60, 100);
    t.render (1);
    EXPECT_EQ (t.sounding(), (std::multiset<int> { 1, 2, 3 }));
    // Without this the old note would go on sounding, and reading the lowest tag in the loops
    // below could return the earlier pick.
    t.cc (0, MMidi::allNotesOff, 0);
    t.render (64);

    // Round robin from last index 2: 0, then 1.
    group->zoneChoice = 1;
    // The index holds the last pick. With three candidates, 2 wraps to 0, then come 1, 2 and 0
    // again, which gives tags 1, 2, 3, 1. The fourth note is there to show the wrap.
    group->roundRobinIndex = 2;
    std::vector<int> order;

    for (int i = 0; i < 4; ++i)
    {
        t.noteOn (0, 60, 100);
        t.render (1);
        order.push_back (*t.sounding().begin());
        t.cc (0, MMidi::allNotesOff, 0);
        t.render (64);
    }

    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3, 1 }));

    // Random robin never repeats its last pick.
    group->zoneChoice = 2;
    // A fixed seed makes the run repeatable.
    t.instrument.reseedZoneChoice (7);
    int previous = -1;

    // A free choice among three zones would repeat about every third time, so 50 notes would
    // almost surely show it. The start value -1 is no tag, so the first pick always passes.
    for (int i = 0; i < 50; ++i)
    {
        t.noteOn (0, 60, 100);
        t.render (1);
        const int picked = *t.sounding().begin();
        EXPECT_NE (picked, previous);
        previous = picked;
        t.cc (0, MMidi::allNotesOff, 0);
        t.render (64);
    }
}

TEST (MNoteHandling, randomRobinWithOneCandidateTakesIt)
{
    Tagged t;
    t.group()->zoneChoice = 2;
    t.tagged (t.group(), 4);

    // From the second note on, the sole candidate is also the last pick. Refusing a repeat here
    // would leave the note silent.
    for (int i = 0; i < 3; ++i)
    {
        t.noteOn (0, 60, 100);
        t.render (1);
        EXPECT_EQ (t.sounding(), std::multiset<int> { 4 });
        t.cc (0, MMidi::allNotesOff, 0);
        t.render (64);
    }
}

TEST (MNoteHandling, exclusiveGroupChokesOtherNotes)
{
    Tagged t;
    t.tagged (t.group(), 1, 0, 60, [] (MZone& z) { z.exclusiveGroup = 9; });
    t.tagged (t.group(), 2, 61, 127, [] (MZone& z) { z.exclusiveGroup = 9; });

    t.noteOn (0, 50, 100);
    t.render (4);
    // Note 50 gets no note-off, and its zone does not reach key 70. Only the shared exclusive
    // group can put it into release before the check.
    t.noteOn (0, 70, 100);
    t.render (1);
    EXPECT_EQ (t.sounding(), std::multiset<int> { 2 });
}

TEST (MNoteHandling, stealingTheOldestWithADeferredStart)
{
    FakeClock clock;
    Tagged t (2);
    t.tagged (t.group(), 1, 0, 59);
    t.tagged (t.group(), 2, 60, 127);

    // The start times lie a second apart, so the order of age is clear when the third note needs a
    // voice.
    fakeNow = 1000.0;
    t.noteOn (0, 50, 100);
    t.render (8);
    fakeNow = 2000.0;
    t.noteOn (0, 70, 100);
    t.render (8);

    // All voices sound: note 71 steals the one started first (note 50).
    fakeNow = 3000.0;
    t.noteOn (0, 71, 100);
    t.render (1);
    // Until the fade ends the voice has two roles: it still reports and fades note 50 while the
    // start of note 71 waits on it. Code that asks a voice for its note in this span gets the old
    // one.
    auto* stolen = t.instrument.voiceAt (0);
    EXPECT_TRUE (stolen->hasPendingStart());
    EXPECT_TRUE (stolen->isReleasing());
    EXPECT_EQ (stolen->getNote(), 50);

    // The fade at the fast rate ends within a hundred samples; then the new
    // note sounds on that voice.
    t.render (100);
    EXPECT_FALSE (stolen->hasPendingStart());
    EXPECT_EQ (stolen->getNote(), 71);
    EXPECT_FALSE (stolen->isReleasing());
}

TEST (MNoteHandling, aDeferredNotePlaysWithItsOwnZonesPoints)
{
    // Two zones slice one file: the second starts past the first one's end.
    // Its note, deferred by a steal, must not end at the old end.
    TestInstrument t (false, 4096, 1);
    const auto file = t.wave ("slices.wav", 1, rampSamples (40000, 1));
    t.addZone (t.group(), file, 60, 60, 0, 127,
        [] (MZone& z)
        {
            z.sampleEnd = 9999;
            z.release = 100.0f;
        });
    t.addZone (t.group(), file, 62, 62, 0, 127,
        [] (MZone& z)
        {
            // The slice lies wholly behind the first zone's end of 9999, so an end point kept from
            // the old note would stop the new one immediately.
            z.sampleStart = 20000;
            z.sampleEnd = 39999;
            z.fixedPitch = 1;
        });

    t.noteOn (0, 60, 100);
    t.render (64);
    t.noteOn (0, 62, 100); // the only voice: stolen, fading
    t.render (512);        // the fade ends inside this block

    auto* voice = t.instrument.voiceAt (0);
    EXPECT_TRUE (voice->isActive());
    EXPECT_EQ (voice->getNote(), 62);
    // At one frame per output sample the note can advance by less than the 512 samples of the
    // block, since the fade takes the first part. This puts the position between 20000 and 20512.
    EXPECT_GT (voice->getPosition(), 20000.0);
    EXPECT_LT (voice->getPosition(), 20512.0);
}

TEST (MNoteHandling, fixedVelocitySetsTheGainButNotTheZoneChoice)
{
    struct Case
    {
        int fixedVelocity, noteVelocity;
        int tag;          // the zone chosen: by the note's own velocity
        int gainVelocity; // the velocity the gain follows
    };

    const Case cases[] = {
        { 100, 20, 1, 100 },
        { 20, 100, 2, 20 },
        { 0, 100, 2, 100 }, // 0 and values past 127 mean the note's own
        { 128, 20, 1, 20 },
        { -5, 20, 1, 20 },
    };

    for (const auto& c : cases)
    {
        Tagged t;
        t.instrument.settings.fixedVelocity = c.fixedVelocity;
        t.instrument.settings.velocityCurve = 2;
        // The two zones split the velocities at 63 and 64 without overlap, so a note finds exactly
        // one of them. Ignoring velocity is turned off because the gain check needs a gain that
        // follows it.
        auto soft = [] (MZone& z)
        {
            z.velocityHigh = 63;
            z.ignoreVelocity = 0;
        };
        auto hard = [] (MZone& z)
        {
            z.velocityLow = 64;
            z.ignoreVelocity = 0;
        };
        t.tagged (t.group(), 1, 0, 127, soft);
        t.tagged (t.group(), 2, 0, 127, hard);

        t.noteOn (0, 60, c.noteVelocity);
        t.render (1);
        EXPECT_EQ (t.sounding(), std::multiset<int> { c.tag }) << c.fixedVelocity;

        // "Strong" curve, floor -48 dB, range 0: gain = 10^((v / 127 * 48 - 48) / 20).
        const float expected = std::pow (10.0f, ((float) c.gainVelocity / 127.0f * 48.0f - 48.0f) / 20.0f);
        EXPECT_NEAR (t.instrument.voiceAt (0)->getVelocityGain(), expected, 1e-3f * expected) << c.fixedVelocity;
    }
}

TEST (MNoteHandling, noteOffsReachChannelGroupVoicesOnlyFromTheirChannel)
{
    // Voices of a "Channel" group carry its channel; a note-off from another
    // channel leaves them sounding.
    Tagged t;
    auto* group = t.instrument.createGroup ("Channel 4");
    group->switchMode = 1;
    group->switchChannel = 3;
    t.tagged (group, 4);

    // No separate switching event is sent: this note-on activates the group by its channel and
    // also sounds in it.
    t.noteOn (3, 60, 100);
    t.render (8);
    // Must hold before going on: with no voice sounding, the final check for an empty set would
    // pass for the wrong reason.
    ASSERT_EQ (t.sounding(), std::multiset<int> { 4 });

    t.noteOff (5, 60);
    t.render (8);
    EXPECT_EQ (t.sounding(), std::multiset<int> { 4 });

    t.noteOff (3, 60);
    t.render (8);
    EXPECT_TRUE (t.sounding().empty());
}

TEST (MNoteHandling, noteOffCancelsADeferredStart)
{
    // Also when the stolen voice plays a one-shot zone without release
    // (which ignores note-offs itself) and the note-off comes at the very
    // sample of the note-on: the voice is free within the block.
    struct Case
    {
        int playbackMode, release, noteOffAt, samples;
    };

    for (const auto& c : { Case { 0, 0, 1, 200 }, Case { 1, 0, 0, 64 } })
    {
        Tagged t (1);
        t.tagged (t.group(), 1, 0, 127,
            [&] (MZone& z)
            {
                z.playbackMode = c.playbackMode;
                z.release = c.release;
            });
        t.noteOn (0, 50, 100);
        t.render (8);
        // Note 50 gets no note-off of its own, so the steal alone ends it, while note 70 waits for
        // the voice.
        t.noteOn (0, 70, 100);
        t.noteOff (0, 70, c.noteOffAt);
        t.render (c.samples);

        // Counts fading voices too, so zero means that the fade of note 50 is over and note 70 did
        // not take the voice.
        EXPECT_EQ (t.activeVoices(), 0) << "playback mode " << c.playbackMode; // nothing sounds
    }
}

TEST (MNoteHandling, monoKillsAndLegatoReuses)
{
    Tagged t;
    t.tagged (t.group(), 1);

    t.instrument.settings.playMode = 1;
    t.noteOn (0, 60, 100);
    // Starts one sample after note 60 in the same block, so the first voice already sounds when it
    // is cut off.
    t.noteOn (0, 62, 100, 1);
    t.render (2);
    EXPECT_EQ (t.sounding(), std::multiset<int> { 1 });
    EXPECT_EQ (t.activeVoices(), 2); // the first is fading out

    // Lets the fade finish, so the legato check starts from one active voice. A second voice there
    // would then show as a count of 2, even if one of them were fading.
    t.render (200);
    t.instrument.settings.playMode = 2;
    t.noteOn (0, 64, 100);
    t.render (2);
    EXPECT_EQ (t.activeVoices(), 1);
}

TEST (MNoteHandling, sustainPedalHoldsNotesUntilReleased)
{
    Tagged t;
    t.tagged (t.group(), 1);

    t.noteOn (0, 60, 100);
    // The pedal has to come before the note-off in the block; that note-off then marks the voice
    // as sustained and does not release it.
    t.cc (0, MMidi::sustainPedal, 127);
    t.noteOff (0, 60);
    t.render (16);
    EXPECT_EQ (t.sounding(), std::multiset<int> { 1 });
    EXPECT_TRUE (t.instrument.voiceAt (0)->isSustained());

    t.noteOff (0, 60); // a second note-off finds nothing more
    t.render (16);
    EXPECT_EQ (t.sounding().size(), 1u);

    t.cc (0, MMidi::sustainPedal, 0);
    t.render (1);
    EXPECT_TRUE (t.sounding().empty());
}

TEST (MNoteHandling, releaseTriggerVelocityFadesWithHoldTime)
{
    FakeClock clock;

    struct Case
    {
        float decay;
        double held;
        bool played;
        int velocity;
        int expected;
    };

    // The velocity falls linearly to zero over the decay time: 100 * (1 - 250 / 500) = 50. A hold
    // of 600 ms is past the 500 ms, so the result stops at 0 and does not turn negative.
    const Case cases[] = {
        { 0.0f, 0.0, false, 0, 127 }, // never played: velocity 127
        { 500.0f, 250.0, true, 100, 50 },
        { 500.0f, 600.0, true, 100, 0 },
    };

    for (const auto& c : cases)
    {
        Tagged t;
        auto* release = t.instrument.createGroup ("Release");
        t.instrument.activateGroup (release);
        release->releaseTrigger = 1;
        release->releaseTriggerDecay = c.decay;
        // The default group has no zones, so the voice examined below comes from the release
        // group.
        t.tagged (release, 5, 0, 127, [] (MZone& z) { z.ignoreVelocity = 0; });
        t.instrument.settings.velocityCurve = 2;

        fakeNow = 10000.0;

        if (c.played)
            t.noteOn (0, 60, c.velocity);

        t.render (4);
        // Moved after the render that handles the press and before the note-off, so that the two
        // see different times.
        fakeNow += c.held;
        t.noteOff (0, 60);
        t.render (1);

        auto* voice = t.instrument.voiceAt (0);
        ASSERT_TRUE (voice->isActive());
        EXPECT_EQ (voice->getZone()->group, release);
        const float expectedGain = std::pow (10.0f, ((float) c.expected / 127.0f * 48.0f - 48.0f) / 20.0f);
        // Velocity 0 still gives -48 dB, a gain of 0.004, so the voice is active. Velocity 50
        // gives 0.035, well beyond the tolerance from it.
        EXPECT_NEAR (voice->getVelocityGain(), expectedGain, 1e-3) << c.held;
    }
}

TEST (MNoteHandling, offlineTheHoldTimeIsTheAudiosNotTheWallClocks)
{
    // A bounce runs at any speed: here the wall clock stands still, then
    // jumps 10 s, while 250 ms of audio pass between the key's press and
    // release. Offline the key was held 250 ms; in real time 10 s.
    FakeClock clock;

    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        Tagged t;
        auto* release = t.instrument.createGroup ("Release");
        t.instrument.activateGroup (release);
        release->releaseTrigger = 1;
        release->releaseTriggerDecay = 500.0f;
        t.tagged (release, 5, 0, 127, [] (MZone& z) { z.ignoreVelocity = 0; });
        t.instrument.settings.velocityCurve = 2;
        t.instrument.setNonRealtime (offline);

        fakeNow = 10000.0;
        // A hold time wrongly counted from the start of the audio would be 260 ms and give
        // velocity 48, which the tolerance tells apart from 50.
        t.render (441); // 10 ms: the audio clock has moved before the key
        t.noteOn (0, 60, 100);
        t.render (11025); // 250 ms at 44.1 kHz
        fakeNow += 10000.0;
        t.noteOff (0, 60);
        t.render (1);

        auto* voice = t.instrument.voiceAt (0);
        ASSERT_TRUE (voice->isActive());
        EXPECT_EQ (voice->getZone()->group, release);
        // Offline, 250 ms of a 500 ms decay halve the velocity of 100. In real time the 10 s jump
        // is far past the decay, which leaves 0.
        const int expected = offline ? 50 : 0;
        const float expectedGain = std::pow (10.0f, ((float) expected / 127.0f * 48.0f - 48.0f) / 20.0f);
        EXPECT_NEAR (voice->getVelocityGain(), expectedGain, 1e-3);
    }
}

TEST (MNoteHandling, controllers)
{
    TestInstrument t;
    // Set to values other than zero, so that a reset of gain or pan by controller 121 would show.
    t.instrument.settings.gain = -3.0f;
    t.instrument.settings.pan = 0.25f;
    t.cc (0, MMidi::brightness, 64);
    t.cc (0, MMidi::attackTime, 127);
    t.cc (0, MMidi::soundController7, 127);
    t.cc (0, MMidi::dataEntry, 12);
    t.cc (0, MMidi::sustainPedal, 127);
    t.render (4);

    EXPECT_NEAR (t.instrument.settings.filterCutoff, 0.0325, 0.0005);
    EXPECT_FLOAT_EQ (t.group()->attackScale, 2.0f);
    EXPECT_FLOAT_EQ (t.group()->sustainScale, 2.0f);
    EXPECT_EQ (t.instrument.getPitchBendRange(), 12);

    // 121: the pedal lifts and voices stop in the next block; gain, pan,
    // bend range and expression stay.
    t.cc (0, MMidi::resetAllControllers, 0);
    // The block that reads the controller still reports the pedal as down, and the one after it
    // clears it. One longer render would not show this order.
    t.render (4);
    EXPECT_TRUE (t.instrument.isSustainDown());
    t.render (4);
    EXPECT_FALSE (t.instrument.isSustainDown());
    EXPECT_FLOAT_EQ (t.instrument.settings.gain, -3.0f);
    EXPECT_FLOAT_EQ (t.instrument.settings.pan, 0.25f);
    EXPECT_EQ (t.instrument.getPitchBendRange(), 12);

    t.cc (0, MMidi::channelVolume, 0);
    t.cc (0, MMidi::pan, 0);
    t.cc (0, MMidi::expression, 0);
    t.render (1);
    EXPECT_FLOAT_EQ (t.instrument.settings.gain, -60.0f);
    EXPECT_FLOAT_EQ (t.instrument.settings.pan, -1.0f);
    // 10^-1.5 is 0.0316, or -30 dB, so the target stays above silence. The target is checked
    // because the gain in use may still be moving after one sample.
    EXPECT_NEAR (t.instrument.getMasterGainTarget(), std::pow (10.0f, -1.5f), 1e-6);
}

TEST (MNoteHandling, pitchBendIsSmoothedInSteps)
{
    TestInstrument t;
    t.cc (0, MMidi::dataEntry, 12);
    // The centre is 8192, so the top value gives 8191 / 8192 = 0.99988 of the range. The range of
    // 12 semitones makes that nearly an octave, a ratio of about 1.9998.
    t.pitchBend (0, 16383); // +0.99988 of 12 semitones
    t.render (1);
    const float target = t.instrument.getPitchBendTarget();
    EXPECT_NEAR (target, std::pow (2.0f, 0.99988f), 1e-3);

    // Starts at 1 to count the render above. The limit of 1000 ends the loop if the bend does not
    // settle.
    int moving = 1;
    while (t.instrument.isPitchBendMoving() && moving < 1000)
    {
        t.render (1);
        ++moving;
    }

    // Exact equality is meant: after 99 steps the ratio is near 1.99 and less than a full step
    // remains, so the last step has to land on the target and not pass it.
    EXPECT_EQ (t.instrument.getPitchBendRatio(), target);
    // The way from 1 to 1.9998 takes 100 steps of 0.01, rounded up, and the count is one render
    // more: 101.
    EXPECT_EQ (moving, (int) std::ceil ((target - 1.0f) / 0.01f) + 1);
}
