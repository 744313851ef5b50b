/*
 * Checks the instrument's data model through its public fields and calls, almost entirely without
 * looking at rendered audio. Each test builds a fresh instrument, whose first group exists from
 * the start, fills in groups, zones or settings, and triggers the step that derives values from
 * them: adding a zone, changing the sample rate, applying settings or rebuilding voices. The
 * derived numbers are then compared with formulas or tables written out here. Plain field writes
 * come before the triggering call, since the derived values are expected only after it.
 */
#include <MInstrument.h>
#include <MMidi.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;

namespace
{
// Key and velocity bounds are inclusive at both ends. The zone comes back in a unique_ptr because
// addZone takes it by move, so a test that inspects the zone later must take the raw pointer
// before moving it.
std::unique_ptr<MZone> makeZone (int keyLow, int keyHigh, int velocityLow, int velocityHigh)
{
    auto zone = std::make_unique<MZone> (true, false, 44100);
    zone->keyLow = keyLow;
    zone->keyHigh = keyHigh;
    zone->velocityLow = velocityLow;
    zone->velocityHigh = velocityHigh;
    return zone;
}

// Expected one-pole step per sample: ms * rate / 1000 is the time in samples, so 20 ms at 48000 Hz
// is 960 samples and gives about 0.00104. A time of 0 has no finite exponent here, so the tests
// write out the expected coefficient for that case themselves.
float coefficientFor (float ms, float rate)
{
    return 1.0f - std::exp (-1.0f / (ms * rate / 1000.0f));
}

// Counts reports so a test can tell one notification from none or two. loadProgress returns true
// and the missing-sample callback leaves its buffer untouched, as no test here depends on either.
struct CountingDelegate : QRXDelegate
{
    bool loadProgress (float, const std::string&, const std::string&) override { return true; }
    void activeGroupsChanged() override { ++groupChanges; }
    void locateMissingSample (const std::string&, char (&)[missingSamplePathBytes]) override { }
    void settingsChanged() override { ++settingsChanges; }

    int groupChanges = 0;
    int settingsChanges = 0;
};
} // namespace

TEST (MInstrumentModel, newInstrumentHasDefaultsAndOneActiveDefaultGroup)
{
    MInstrument instrument;

    ASSERT_EQ (instrument.groupCount(), 1);
    auto* group = instrument.groupAt (0);
    EXPECT_EQ (group->name, "Default Group");
    EXPECT_EQ (group->active, 1);
    // The active list is compared by pointer, so it must hold this very group and nothing else;
    // the group's own active flag is checked separately because the two have to agree.
    EXPECT_EQ (instrument.getActiveGroups(), std::vector<MGroup*> { group });
    EXPECT_EQ (instrument.currentGroupIndex(), 0);
    EXPECT_EQ (group->keyLow, 0);
    EXPECT_EQ (group->keyHigh, 127);
    EXPECT_EQ (group->velocityLow, 0);
    EXPECT_EQ (group->velocityHigh, 127);
    EXPECT_TRUE (group->zones.empty());

    EXPECT_EQ (instrument.name, "Untitled");
    EXPECT_EQ (instrument.vendor, "Orvelsoft");
    EXPECT_NE (instrument.layoutXml.find ("<player width=\"593\" height=\"242\">"), std::string::npos);
    EXPECT_EQ (instrument.voiceCount(), 32);
    EXPECT_EQ (instrument.settings.streamBufferFrames, 44100);
    EXPECT_EQ (instrument.settings.storedVoiceCount, 32);
    EXPECT_EQ (instrument.settings.lfoRate, 3.0f);
    EXPECT_EQ (instrument.settings.velocityFloorDb, -48);
    EXPECT_EQ (instrument.settings.reverbDamping, 1.0f);
}

TEST (MInstrumentModel, derivedZoneValuesFollowTheirFormulas)
{
    MInstrument instrument;
    instrument.setSampleRate (48000.0f);
    auto* group = instrument.groupAt (0);
    // Group values combine with zone values in different ways: the scales multiply times (attack
    // 10 * 2 = 20 ms, release 300 * 0.5 = 150 ms), while sustain, gain and pan add up. Decay has
    // no group scale and stays at 20 ms.
    group->attackScale = 2.0f;
    group->releaseScale = 0.5f;
    group->sustainScale = 0.9f; // -3 dB
    group->gain = -6.0f;
    group->pan = 0.25f;

    auto zone = makeZone (0, 127, 0, 127);
    zone->attack = 10.0f;
    zone->decay = 20.0f;
    zone->sustain = -2.0f;
    zone->release = 300.0f;
    zone->gain = 1.5f;
    zone->pan = 0.5f;
    // Taken before the move, which leaves the unique_ptr empty. The pointer stays usable because
    // the group keeps the zone.
    MZone* z = zone.get();
    ASSERT_TRUE (instrument.addZone (group, std::move (zone)));

    EXPECT_FLOAT_EQ (z->attackCoefficient, coefficientFor (20.0f, 48000.0f));
    EXPECT_FLOAT_EQ (z->decayCoefficient, coefficientFor (20.0f, 48000.0f));
    EXPECT_FLOAT_EQ (z->releaseCoefficient, coefficientFor (150.0f, 48000.0f));
    // Levels add in decibels before the conversion to a linear factor: sustain is -2 + -3 = -5 dB,
    // gain is 1.5 + -6 = -4.5 dB. The divisor 20 makes these amplitude factors.
    EXPECT_NEAR (z->sustainGain, std::pow (10.0f, -5.0f / 20.0f), 1e-6);
    EXPECT_NEAR (z->zoneGain, std::pow (10.0f, -4.5f / 20.0f), 1e-6);
    // The pans add to 0.5 + 0.25 = 0.75 to the right. The side panned towards keeps full level and
    // the other drops to 1 - 0.75 = 0.25, so centre leaves both at 1.
    EXPECT_FLOAT_EQ (z->panRight, 1.0f);
    EXPECT_FLOAT_EQ (z->panLeft, 0.25f);
    EXPECT_EQ (z->group, group);

    // A sample-rate change recomputes every group.
    instrument.setSampleRate (96000.0f);
    EXPECT_FLOAT_EQ (z->attackCoefficient, coefficientFor (20.0f, 96000.0f));
}

TEST (MInstrumentModel, envelopeEdgeCases)
{
    // One row per special case: zone and group inputs first, then the times whose coefficients are
    // expected. The expected times differ from the inputs where a zero time is replaced, as in the
    // second row, where a decay of 0 becomes 1 ms because the level still has to fall to -6 dB.
    struct Case
    {
        const char* what;
        int mode;
        float sustain, decay, release, groupGain;
        float decayMs, releaseMs; // 0: coefficient 0
        bool silent;
    };

    const Case cases[] = {
        { "full sustain without decay keeps decay off", 0, 0.0f, 0.0f, 100.0f, 0.0f, 0.0f, 100.0f, false },
        { "lower sustain without decay decays in 1 ms", 0, -6.0f, 0.0f, 100.0f, 0.0f, 1.0f, 100.0f, false },
        { "one-shot without release never releases", 1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false },
        { "others without release take 1 ms", 2, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, false },
        { "group at -30 dB is silent", 0, 0.0f, 0.0f, 100.0f, -30.0f, 0.0f, 100.0f, true },
        { "group just above -30 dB is not", 0, 0.0f, 0.0f, 100.0f, -29.9f, 0.0f, 100.0f, false },
    };

    for (const auto& c : cases)
    {
        MInstrument instrument;
        auto* group = instrument.groupAt (0);
        group->gain = c.groupGain;
        auto zone = makeZone (0, 127, 0, 127);
        zone->playbackMode = c.mode;
        zone->sustain = c.sustain;
        zone->decay = c.decay;
        zone->release = c.release;
        // The boost shows that silence depends on the group's gain alone: -30 + 12 = -18 dB would
        // be audible as a sum, yet the zone gain must be exactly 0. At -29.9 dB the sum applies
        // again.
        zone->gain = 12.0f;
        MZone* z = zone.get();
        instrument.addZone (group, std::move (zone));

        // The instrument keeps its initial rate here, so 44100 Hz is the rate behind the expected
        // values. The zero case is chosen explicitly because coefficientFor would give 1 for 0 ms,
        // an instant step rather than a stage that is off.
        EXPECT_FLOAT_EQ (z->decayCoefficient, c.decayMs > 0 ? coefficientFor (c.decayMs, 44100.0f) : 0.0f) << c.what;
        EXPECT_FLOAT_EQ (z->releaseCoefficient, c.releaseMs > 0 ? coefficientFor (c.releaseMs, 44100.0f) : 0.0f)
            << c.what;
        EXPECT_EQ (z->zoneGain == 0.0f, c.silent) << c.what;
    }
}

TEST (MInstrumentModel, zoneWithoutGroupUsesItsOwnValues)
{
    MZone zone (true, false, 44100);
    zone.gain = -6.0f;
    zone.pan = -0.5f;
    zone.attack = 0.0f;
    // The rate is passed in and the group may be null, in which case nothing is scaled or added. A
    // zero attack yields 1, reaching the full level in a single step, and a pan of -0.5 leaves the
    // left at 1 and lowers the right to 0.5.
    zone.computeDerived (nullptr, 44100.0f);

    EXPECT_FLOAT_EQ (zone.attackCoefficient, 1.0f);
    EXPECT_NEAR (zone.zoneGain, std::pow (10.0f, -0.3f), 1e-6);
    EXPECT_FLOAT_EQ (zone.panLeft, 1.0f);
    EXPECT_FLOAT_EQ (zone.panRight, 0.5f);
}

TEST (MInstrumentModel, clampPointsKeepsPointsInsideTheSample)
{
    // The expected points keep start < end <= length - 1 and start <= loopStart < loopEnd <= end +
    // 1. For 600, 500, 0, 900 in 1000 frames, the end stays at 500, the start falls to 499, the
    // loop start rises to 499 and the loop end falls to 501.
    struct Case
    {
        uint64_t length, start, end, loopStart, loopEnd;
        uint64_t wantStart, wantEnd, wantLoopStart, wantLoopEnd;
    };

    // A loop may take in the last frame: it jumps back from one past it.
    const Case cases[] = {
        { 1000, 5000, 6000, 7000, 8000, 998, 999, 999, 1000 }, // everything past the end
        { 1000, 10, 500, 100, 400, 10, 500, 100, 400 },        // already inside
        { 1000, 0, 0, 0, 0, 0, 1, 0, 1 },                      // zero end
        { 1000, 600, 500, 0, 900, 499, 500, 499, 501 },        // start after end, loop outside
        { 2, 7, 7, 7, 7, 0, 1, 1, 2 },                         // shortest playable sample
        { 3000, 0, 2999, 0, 3000, 0, 2999, 0, 3000 },          // a loop over the whole file
    };

    for (const auto& c : cases)
    {
        MZone zone (true, false, 44100);
        zone.sampleStart = c.start;
        zone.sampleEnd = c.end;
        zone.loopStart = c.loopStart;
        zone.loopEnd = c.loopEnd;
        zone.clampPoints (c.length);

        EXPECT_EQ (zone.sampleStart, c.wantStart);
        EXPECT_EQ (zone.sampleEnd, c.wantEnd);
        EXPECT_EQ (zone.loopStart, c.wantLoopStart);
        EXPECT_EQ (zone.loopEnd, c.wantLoopEnd);
        // Checked apart from the table so that a mistaken row cannot quietly accept an empty range
        // or an end beyond the last frame.
        EXPECT_LT (zone.sampleStart, zone.sampleEnd);
        EXPECT_LE (zone.sampleEnd, c.length - 1);
    }
}

TEST (MInstrumentModel, zoneTableListsZonesByCellInZoneOrder)
{
    MInstrument instrument;
    auto* group = instrument.groupAt (0);

    // The ranges overlap on purpose: all three zones meet at key 60, velocities 110 to 115, while
    // keys 61 and 71 and velocity 99 each drop some of them. The order of adding is the order
    // expected within a cell.
    auto narrow = makeZone (60, 60, 100, 127);
    auto wide = makeZone (50, 70, 0, 127);
    auto late = makeZone (60, 61, 110, 115);
    auto* n = narrow.get();
    auto* w = wide.get();
    auto* l = late.get();
    instrument.addZone (group, std::move (narrow));
    instrument.addZone (group, std::move (wide));
    instrument.addZone (group, std::move (late));

    int narrowCells = 0;

    // Walks all 128 * 128 cells, so an entry for the narrow zone outside its range would also
    // raise the total. One key times velocities 100 to 127 makes 28.
    for (int k = 0; k < 128; ++k)
        for (int v = 0; v < 128; ++v)
        {
            const auto cell = group->zoneTable.cell (k, v);
            narrowCells += (int) std::count (cell.begin(), cell.end(), n);
            ASSERT_EQ ((int) cell.size(), group->zoneTable.count (k, v));
        }

    EXPECT_EQ (narrowCells, 28); // (60, 100) .. (60, 127)
    EXPECT_EQ (group->zoneTable.cell (60, 112), (std::vector<MZone*> { n, w, l }));
    EXPECT_EQ (group->zoneTable.cell (60, 99), (std::vector<MZone*> { w }));
    EXPECT_EQ (group->zoneTable.cell (61, 112), (std::vector<MZone*> { w, l }));
    EXPECT_TRUE (group->zoneTable.cell (71, 112).empty());
    // The cell holds three zones, so index 3 is one past the last and yields null; key 128 lies
    // outside the table and counts as empty instead of being read.
    EXPECT_EQ (group->zoneTable.at (60, 112, 3), nullptr);
    EXPECT_EQ (group->zoneTable.count (128, 0), 0);
    EXPECT_EQ (group->lastAddedZone, l);

    // The cells hold plain pointers to zones the group owns, so clearing the zones has to empty
    // the table as well.
    instrument.clearZones (group);
    EXPECT_TRUE (group->zoneTable.cell (60, 112).empty());
}

TEST (MInstrumentModel, tablesOfManyZonesListEveryCellInZoneOrder)
{
    // Rebuilt in full for each added zone, twenty thousand zones took hours.
    MInstrument instrument;
    auto* group = instrument.groupAt (0);
    std::vector<MZone*> added;

    for (int i = 0; i < 20000; ++i)
    {
        // The ranges stay within 0 to 127: keys reach at most 124 + 3 = 127 and velocities 99 + 27
        // = 126. No zone therefore covers velocity 127, which makes the probe at 127/127 a check
        // of an empty cell.
        auto zone = makeZone (i % 125, i % 125 + (i % 4), (i * 7) % 100, (i * 7) % 100 + 27);
        added.push_back (zone.get());
        instrument.addZone (group, std::move (zone));
    }

    for (const auto& [key, velocity] : { std::pair { 0, 0 }, { 60, 64 }, { 127, 127 }, { 3, 120 } })
    {
        std::vector<MZone*> expected;

        // A plain scan in the order of adding gives the reference list, independent of how the
        // table is built, so both membership and order are compared.
        for (auto* zone : added)
            if (zone->keyLow <= key && key <= zone->keyHigh && zone->velocityLow <= velocity
                && velocity <= zone->velocityHigh)
                expected.push_back (zone);

        EXPECT_EQ (group->zoneTable.cell (key, velocity), expected) << key << "/" << velocity;
    }
}

TEST (MInstrumentModel, switchingManyGroupsNeedsNoSearchAndKeepsTheirOrder)
{
    // Each event passes every group; a search of the list for each of them
    // made an event cost seconds with tens of thousands of groups.
    MInstrument instrument;
    std::vector<MGroup*> channelGroups[2];

    for (int g = 0; g < 10000; ++g)
    {
        // A new group starts out inactive, so the channel 0 and channel 1 halves enter the active
        // list only through the events below.
        auto* group = instrument.createGroup ("G");
        group->switchMode = 1;
        group->switchChannel = g % 2;
        channelGroups[g % 2].push_back (group);
    }

    float left[64], right[64];
    float* channels[] = { left, right };

    // The channel alternates with each block, so the active half is swapped 1000 times. The last
    // block is 999, an odd number, which leaves the channel 1 groups active.
    for (int block = 0; block < 1000; ++block)
    {
        instrument.addMidiEvent (MMidi::controlChange, block % 2, MMidi::modulationWheel, 0, 0);
        instrument.render (channels, 2, 64);
    }

    // The "Default Group" stays, then the channel 1 groups in their order.
    auto expected = channelGroups[1];
    expected.insert (expected.begin(), instrument.groupAt (0));
    EXPECT_EQ (instrument.getActiveGroups(), expected);

    for (auto* group : channelGroups[0])
        ASSERT_EQ (group->active, 0);
}

TEST (MInstrumentModel, groupListOperations)
{
    MInstrument instrument;
    CountingDelegate delegate;
    // The instrument holds a plain pointer, and the delegate, declared later, is destroyed first.
    // It is therefore detached at the end of the test, before the instrument's destructor runs.
    instrument.setDelegate (&delegate);

    auto* first = instrument.groupAt (0);
    // Creating a group makes it the current one but does not activate it, so the first
    // activateGroup call below is what accounts for the single report.
    auto* second = instrument.createGroup ("Second");
    EXPECT_EQ (instrument.currentGroupIndex(), 1);

    instrument.activateGroup (second);
    instrument.activateGroup (second); // already listed: nothing
    instrument.activateGroup (nullptr);
    EXPECT_EQ (instrument.getActiveGroups(), (std::vector<MGroup*> { first, second }));
    EXPECT_EQ (delegate.groupChanges, 1);

    instrument.deactivateGroup (first);
    EXPECT_EQ (instrument.getActiveGroups(), (std::vector<MGroup*> { second }));
    EXPECT_EQ (first->active, 0);
    instrument.deactivateGroup (first); // not listed: nothing reported
    EXPECT_EQ (delegate.groupChanges, 2);

    instrument.deactivateAllGroups(); // without a report
    EXPECT_TRUE (instrument.getActiveGroups().empty());
    EXPECT_EQ (second->active, 0);
    EXPECT_EQ (delegate.groupChanges, 2);

    // Only indices 0 and 1 exist, so 5 selects no group at all: the index becomes -1 and the
    // pointer null, instead of the previous choice staying in place.
    instrument.setCurrentGroup (5);
    EXPECT_EQ (instrument.currentGroupIndex(), -1);
    EXPECT_EQ (instrument.getCurrentGroup(), nullptr);
    instrument.setCurrentGroup (0);
    EXPECT_EQ (instrument.getCurrentGroup(), first);

    EXPECT_FALSE (instrument.addZone (first, nullptr));
    EXPECT_TRUE (first->zones.empty());

    instrument.clearInstrument();
    EXPECT_EQ (instrument.groupCount(), 0);
    EXPECT_EQ (instrument.currentGroupIndex(), -1);
    EXPECT_EQ (instrument.name, "Untitled"); // texts and settings stay
    instrument.setDelegate (nullptr);
}

TEST (MInstrumentModel, applySettingsDerivesMasterGainAndPan)
{
    MInstrument instrument;
    CountingDelegate delegate;
    instrument.setDelegate (&delegate);

    instrument.settings.gain = -6.0f;
    instrument.settings.pan = -0.25f;
    instrument.applySettings();
    EXPECT_NEAR (instrument.getMasterGainTarget(), std::pow (10.0f, -0.3f), 1e-6);
    EXPECT_FLOAT_EQ (instrument.getPanGainLeft(), 1.0f);
    EXPECT_FLOAT_EQ (instrument.getPanGainRight(), 0.75f);
    // Writing the two fields reports nothing by itself; the single applySettings call makes one
    // report for both.
    EXPECT_EQ (delegate.settingsChanges, 1);

    // -130 dB is about 0.0000003 as a factor, so the target becomes an exact 0 and not a tiny
    // remainder.
    instrument.settings.gain = -130.0f; // below a millionth: silence
    instrument.applySettings();
    EXPECT_EQ (instrument.getMasterGainTarget(), 0.0f);
    instrument.setDelegate (nullptr);
}

TEST (MInstrumentModel, voicePoolFollowsSettingsWithinBounds)
{
    struct Case
    {
        int32_t voices, frames, diskStreaming;
        int wantVoices, wantFrames;
    };

    // Voices are held to 1 to 4096 and frames to 256 to 262144, then voices times frames to
    // 16777216. With 1000 voices that leaves 16777 frames each; with 32 voices the share would be
    // 524288, so the upper limit of 262144 decides.
    const Case cases[] = {
        { 8, 4096, 1, 8, 4096 },
        { 0, 4096, 0, 1, 4096 },
        { 1000000, 44100, 1, 4096, 4096 }, // the pool's stream memory stays bounded
        { 1000, 1 << 18, 1, 1000, 16777 },
        { 32, 1 << 29, 1, 32, 1 << 18 },
        { 32, -5, 1, 32, 256 },
    };

    for (const auto& c : cases)
    {
        MInstrument instrument;
        instrument.settings.voiceCount = c.voices;
        instrument.settings.streamBufferFrames = c.frames;
        instrument.settings.diskStreaming = c.diskStreaming;
        instrument.rebuildVoices();

        EXPECT_EQ (instrument.voiceCount(), c.wantVoices) << c.voices;
        // The bounded frame count is written back into the settings, so the stored value matches
        // what the voices really use.
        EXPECT_EQ (instrument.settings.streamBufferFrames, c.wantFrames) << c.frames;

        // Even a request for 0 voices yields one, so index 0 exists in each case. The cast tells
        // the two voice types apart: it gives null when disk streaming is off.
        auto* streaming = dynamic_cast<MDSVoice*> (instrument.voiceAt (0));
        EXPECT_EQ (streaming != nullptr, c.diskStreaming != 0);

        if (streaming != nullptr)
        {
            EXPECT_EQ (streaming->streamBufferFrames(), c.wantFrames);
        }
    }
}
