/*
 * Renders short passages through a TestInstrument and checks the samples that come out. The first
 * tests use constant samples, so routing, clipping, gain and pan can be read off as plain levels.
 * The later ones play the same notes through the reference voice step and through other ways of
 * rendering, then compare the results. That comparison needs a fresh instrument for each run and
 * the same seeds, settings, clock and event order, since a difference in one of them could change
 * the output for reasons unrelated to the render path.
 */
#include "../support/TestInstrument.h"

#include <MEngine.h>
#include <MRelaxed.h>
#include <platform/MClock.h>
#include <QRXThreadClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace
{
// A constant wave gives the same level wherever the play position falls and however it is
// interpolated. Dividing by 32768 gives the level expected: 8192 becomes 0.25, 16384 becomes 0.5.
std::vector<int32_t> constant (int frames, int value)
{
    return std::vector<int32_t> ((size_t) frames, value);
}

// Called between blocks of the streaming runs, so that the worker has caught up before the next
// block needs the frames.
void waitForStreams (MInstrument& instrument)
{
    instrument.waitForStreams (10000);
}

// The worker reads the clock too (when it refills).
std::atomic<double> fakeNow { 0.0 };
// The clock source is passed as a plain function, so the time it reports has to live in a global
// that the test moves by hand.
double fakeClock()
{
    return fakeNow;
}
} // namespace

TEST (MRender, routesGroupsToTheirPairsWithinTheChannelsGiven)
{
    struct Case
    {
        int channels, pair;
        int soundingChannel; // left channel that carries the note
    };

    // Pair p needs channels 2p and 2p + 1, and both must exist. Pair 5 fits in 32 channels as 10
    // and 11, while pair 1 of three channels would need channel 3 and so falls back to the first
    // pair.
    const Case cases[] = {
        { 32, 5, 10 },
        { 2, 5, 0 }, // the pair does not exist: first pair
        { 3, 1, 0 }, // the third channel belongs to no pair
        { 4, 1, 2 },
    };

    for (const auto& c : cases)
    {
        TestInstrument t;
        t.group()->outputPair = c.pair;
        t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 8192)));
        t.noteOn (0, 60, 100);
        const auto out = t.render (8, c.channels);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            // The mono sample sounds on both channels of its pair; every other channel must be
            // exactly zero, not just quiet.
            const bool carries = ch == c.soundingChannel || ch == c.soundingChannel + 1;
            EXPECT_EQ (out[(size_t) ch][4], carries ? 0.25f : 0.0f) << c.channels << " channels, channel " << ch;
        }
    }
}

TEST (MRender, aPairBeyondTheSixteenNeverWritesOutsideTheChannels)
{
    // A state or the editor may write any pair before the group is
    // recomputed; the render loop must not double it into a wild index.
    for (const int32_t pair : { 1 << 30, INT32_MAX, INT32_MIN, -1 })
    {
        TestInstrument t;
        t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 8192)));
        // Written after the zone is added and with no refresh, so the render below sees the raw
        // value. Doubling 1 << 30 or either limit does not fit in 32 bits, and -1 would give
        // channel -2.
        t.group()->outputPair = pair;
        t.noteOn (0, 60, 100);
        const auto out = t.render (8, 32);
        // A pair that cannot be used plays on the first one, so the note is still heard.
        EXPECT_GT (out[0][4], 0.1f) << pair;

        t.instrument.refreshGroup (t.group());
        // The refresh stores a usable pair back in the group: negative values become 0 and values
        // past the end become 15, the last of the sixteen.
        EXPECT_EQ (t.group()->outputPair, pair < 0 ? 0 : 15);
    }
}

// Two zones at 24576 / 32768 = 0.75 sound on the same note and add up to 1.5, which shows whether
// the limit of 1.0 is applied. The group uses pair 1, channels 2 and 3, to prove that clipping is
// not confined to the first pair.
TEST (MRender, clipsEveryPairWhenAsked)
{
    for (int clip : { 1, 0 })
    {
        TestInstrument t;
        t.instrument.settings.clipOutput = clip;
        t.group()->outputPair = 1;
        t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 24576))); // 0.75
        t.addZone (t.group(), t.wave ("dc2.wav", 1, constant (1000, 24576)));
        t.noteOn (0, 60, 100);
        const auto out = t.render (8, 4);

        EXPECT_EQ (out[2][4], clip ? 1.0f : 1.5f);
        EXPECT_EQ (out[3][4], clip ? 1.0f : 1.5f);
    }
}

TEST (MRender, masterGainAndPanApply)
{
    TestInstrument t;
    // A gain of 0 leaves the level unchanged, as in decibels: the right channel below still
    // carries 16384 / 32768 = 0.5.
    t.instrument.settings.gain = 0.0f;
    t.instrument.settings.pan = 0.5f;
    t.instrument.applySettings();
    t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 16384)));
    t.noteOn (0, 60, 100);
    const auto out = t.render (4);

    EXPECT_FLOAT_EQ (out[0][2], 0.25f); // left gain 1 - 0.5
    // A pan to the right only lowers the left side; the right side is not raised to make up for
    // it.
    EXPECT_FLOAT_EQ (out[1][2], 0.5f);
}

namespace
{
// One MIDI message with its two data bytes in message order, and its sample offset from the start
// of the block.
struct PassageEvent
{
    int type, data1, data2, offset;
};

/** A busy passage: notes, releases, bends, pedal and pan over blocks of
    random sizes; offsets are already where the queue puts them. */
std::vector<std::pair<int, std::vector<PassageEvent>>> busyPassage()
{
    // The standard fixes the sequence of mt19937 for a given seed, so the passage is the same on
    // every platform. One more or one fewer draw changes everything after it.
    std::mt19937 random (42);
    std::vector<std::pair<int, std::vector<PassageEvent>>> blocks;

    for (int block = 0; block < 60; ++block)
    {
        // Sizes run from 64 to 763, so a block can always be split into two parts that are not
        // empty.
        const int size = 64 + (int) (random() % 700);
        std::vector<PassageEvent> events;

        for (int e = 0; e < 6; ++e)
        {
            // Out of range (late or negative) offsets play at the block's last sample.
            int offset = (int) (random() % (unsigned) (size + 40)) - 20;
            // With a size of 100 the draw covers -20 to 119, and both -5 and 110 become 99. Events
            // are not sorted by offset; they stay in the order drawn.
            offset = offset < 0 || offset >= size ? size - 1 : offset;
            const int kind = (int) (random() % 6);
            // Notes 36 to 95 fall on both sides of the key split at 63/64 used by the test below.
            const int note = 36 + (int) (random() % 60);

            // Two kinds in six start a note and only one releases a random key, so voices pile up.
            // The velocity starts at 1 because a note-on with velocity 0 counts as a note-off in
            // MIDI. Braced initialisers are evaluated from left to right, which keeps the order of
            // the draws fixed.
            if (kind <= 1)
                events.push_back ({ MMidi::noteOn, note, 1 + (int) (random() % 127), offset });
            else if (kind == 2)
                events.push_back ({ MMidi::noteOff, note, 0, offset });
            else if (kind == 3)
                events.push_back ({ MMidi::pitchBend, (int) (random() % 128), (int) (random() % 128), offset });
            else if (kind == 4)
                events.push_back (
                    { MMidi::controlChange, (int) (random() % 2) == 0 ? MMidi::sustainPedal : MMidi::expression,
                        (int) (random() % 128), offset });
            else
                events.push_back ({ MMidi::controlChange, MMidi::pan, (int) (random() % 128), offset });
        }

        blocks.emplace_back (size, std::move (events));
    }

    return blocks;
}

// The values double as indices into the results array, and the comparison takes entry 0 as its
// reference, so reference must stay first.
enum class RenderForm
{
    reference, // the plain per-sample voice step, one sample at a time
    wholeBlocks,
    perSample,
    splitBlocks // each block in two calls, split at a random sample
};
} // namespace

TEST (MRender, everyRenderFormEqualsThePerSampleReferenceBitForBit)
{
    MClock::setSource (&fakeClock);
    const auto passage = busyPassage();

    struct Mode
    {
        bool streaming;
        int playMode; // Poly, or Mono with glide
        int lfoTarget;
        int interpolation;
    };

    // Without the LFO on, the pitch stands still between bends.
    const Mode modes[] = { { false, 0, 1, 2 }, { false, 1, 3, 1 }, { false, 0, 0, 0 }, { false, 0, 0, 2 },
        { true, 0, 1, 2 }, { true, 0, 0, 2 }, { true, 1, 0, 1 } };

    for (const auto& mode : modes)
    {
        // Indexed by form, block, channel and sample.
        std::vector<std::vector<std::vector<float>>> results[4];

        for (int form = 0; form < 4; ++form)
        {
            // Few voices, so notes steal; buffers long enough that no refill
            // asked for in a block is needed before the next once the worker
            // has caught up.
            TestInstrument t (mode.streaming, 8192, 10, 48000.0f);
            auto& settings = t.instrument.settings;
            settings.interpolation = mode.interpolation;
            settings.playMode = mode.playMode;
            settings.glideTime = 15.0f;
            settings.lfoTarget = mode.lfoTarget;
            settings.lfoDepth = mode.lfoTarget != 0 ? 0.4f : 0.0f;
            settings.lfoRate = 7.0f;
            t.instrument.applySettings();
            // The reference and perSample forms both render one sample at a time; this switch is
            // what sets them apart.
            t.instrument.useReferenceVoiceStep ((RenderForm) form == RenderForm::reference);

            // A second group on channels 2 and 3 makes each note sound in both groups and fills
            // all four rendered channels. Its two zones cover every key, so the zone choice has
            // something to decide on each note.
            auto* second = t.instrument.createGroup ("Pair 2");
            t.instrument.activateGroup (second);
            second->outputPair = 1;
            second->zoneChoice = 2;

            std::vector<int32_t> tone, noisy;
            // The two sines peak at 15000 together, well within 16 bits.
            for (int i = 0; i < 30000; ++i)
                tone.push_back ((int32_t) (12000 * std::sin (i * 0.031) + 3000 * std::sin (i * 0.17)));

            std::mt19937 noise (7);
            // Interleaved stereo, so 48000 values make 24000 frames. The loop end at 9000 and the
            // sample end at 20000 both lie inside them.
            for (int i = 0; i < 2 * 24000; ++i)
                noisy.push_back ((int32_t) (noise() % 60001) - 30000);

            t.addZone (t.group(), t.wave ("tone.wav", 1, tone), 0, 63, 0, 127,
                [] (MZone& z)
                {
                    z.attack = 3;
                    z.decay = 40;
                    z.sustain = -9;
                    z.release = 30;
                    z.ignoreVelocity = 0;
                });
            t.addZone (t.group(), t.wave ("loop.wav", 2, noisy), 64, 127, 0, 127,
                [] (MZone& z)
                {
                    z.playbackMode = 2;
                    z.loopStart = 5000;
                    z.loopEnd = 9000;
                    z.loopCrossfade = 1;
                    z.release = 80;
                });
            t.addZone (second, t.wave ("tone.wav", 1, tone), 0, 127, 0, 127,
                [] (MZone& z)
                {
                    z.release = 5;
                    z.pan = -0.4f;
                });
            t.addZone (second, t.wave ("loop.wav", 2, noisy), 0, 127, 0, 127,
                [] (MZone& z)
                {
                    z.release = 5;
                    z.fineTune = 13;
                    z.sampleEnd = 20000;
                });

            // Created anew for each form, though only splitBlocks draws from it.
            std::mt19937 splits (3);
            // Without the same seed in every form, the second group could pick different zones and
            // the outputs would differ for that reason alone.
            t.instrument.reseedZoneChoice (5);
            fakeNow = 0.0;

            for (const auto& [size, events] : passage)
            {
                // The split lies between 1 and size - 1, so both calls render at least one sample.
                const int split = (RenderForm) form == RenderForm::splitBlocks
                    ? 1 + (int) (splits() % (unsigned) (size - 1))
                    : size;
                // Renders the samples from from up to but not including to, queueing only the
                // events inside that range with offsets counted from its start. With a split at
                // 40, an event at 70 goes to the second call at offset 30, and one at exactly 40
                // goes there at offset 0.
                auto play = [&] (int from, int to)
                {
                    for (const auto& e : events)
                        if (e.offset >= from && e.offset < to)
                            t.midi (e.type, 0, e.data1, e.data2, e.offset - from);

                    const bool perSample
                        = (RenderForm) form == RenderForm::reference || (RenderForm) form == RenderForm::perSample;
                    return t.render (to - from, 4, perSample);
                };

                auto out = play (0, split);

                if (split < size)
                {
                    const auto rest = play (split, size);
                    for (size_t ch = 0; ch < out.size(); ++ch)
                        out[ch].insert (out[ch].end(), rest[ch].begin(), rest[ch].end());
                }

                results[form].push_back (std::move (out));
                // Time moves once per whole block, so both halves of a split block see the same
                // clock as an unsplit one.
                fakeNow = fakeNow + 10.0;

                if (mode.streaming)
                    waitForStreams (t.instrument);
            }

            // A voice that ran out of streamed frames would make the output depend on the worker's
            // timing, and the comparison would mean nothing.
            EXPECT_EQ (t.instrument.underrunFrames(), 0u);
        }

        size_t samples = 0, nonZero = 0;

        for (int form = 1; form < 4; ++form)
        {
            ASSERT_EQ (results[0].size(), results[form].size());

            for (size_t b = 0; b < results[0].size(); ++b)
                for (size_t ch = 0; ch < 4; ++ch)
                {
                    const auto& r = results[0][b][ch];
                    const auto& a = results[form][b][ch];
                    ASSERT_EQ (a.size(), r.size());

                    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as
                    // floats but differ here.
                    ASSERT_EQ (std::memcmp (a.data(), r.data(), a.size() * sizeof (float)), 0)
                        << "form " << form << " block " << b << " channel " << ch << " play mode " << mode.playMode
                        << " lfo " << mode.lfoTarget << " interpolation " << mode.interpolation
                        << (mode.streaming ? " streaming" : "");

                    samples += a.size();
                    nonZero += (size_t) std::count_if (a.begin(), a.end(), [] (float v) { return v != 0.0f; });
                }
        }

        // Forms that all rendered silence would match too, so at least a quarter of the samples
        // must be nonzero.
        EXPECT_GT (nonZero, samples / 4); // the passage really is busy
    }

    MClock::setSource (nullptr);
}

TEST (MRender, aLoopShorterThanOneStepHoldsAHighNoteInEveryInterpolation)
{
    // Four octaves up, each step is sixteen frames: a three-frame loop must
    // hold the note, in the kernel and the reference step alike.
    for (int interpolation = 0; interpolation <= 2; ++interpolation)
    {
        std::vector<std::vector<float>> outputs[2];

        for (int reference = 0; reference < 2; ++reference)
        {
            TestInstrument t;
            t.instrument.settings.interpolation = interpolation;
            t.instrument.applySettings();
            t.instrument.useReferenceVoiceStep (reference == 1);
            t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 16384)), 0, 127, 0, 127,
                [] (MZone& z)
                {
                    // The loop holds frames 100, 101 and 102. A step from 96 lands on 112, and
                    // taking off one loop length gives 109, still outside, so the wrap has to
                    // remove as many lengths as it takes.
                    z.playbackMode = 2;
                    z.loopStart = 100;
                    z.loopEnd = 103;
                    z.ignoreVelocity = 1;
                });
            t.noteOn (0, 108, 127);
            outputs[reference] = t.render (4096);
            EXPECT_EQ (t.activeVoices(), 1) << "interpolation " << interpolation;
            // At sixteen frames a step the voice would pass the end of the 1000-frame sample after
            // about 63 output samples. Both positions compared lie beyond that, so only a loop
            // that holds can give the same level at each.
            EXPECT_NEAR (outputs[reference][0][4095], outputs[reference][0][100], 1e-6f);
            EXPECT_GT (std::abs (outputs[reference][0][4095]), 0.1f);
        }

        EXPECT_EQ (outputs[0], outputs[1]) << "interpolation " << interpolation;
    }
}

TEST (MRender, aGroupsPanMovedWhileANoteSoundsEqualsTheReferenceOnBothChannels)
{
    // The voice's gains glide to the new pan over the next samples: the
    // vectorised step hands those to the per-sample one and takes over again.
    std::vector<std::vector<float>> outputs[2];

    for (const bool reference : { false, true })
    {
        TestInstrument t;
        t.instrument.useReferenceVoiceStep (reference);
        std::vector<int32_t> tone;
        for (int i = 0; i < 40000; ++i)
            tone.push_back ((int32_t) (12000 * std::sin (i * 0.021)));

        t.addZone (t.group(), t.wave ("tone.wav", 1, tone));
        ASSERT_NE (t.group()->zones[0]->shortFrames(), nullptr); // 16-bit frames: the vectorised step runs
        t.noteOn (0, 61, 100);

        for (int block = 0; block < 12; ++block)
        {
            if (block == 4 || block == 8)
            {
                // The new pan is stored before the refresh is requested, so the refresh cannot run
                // on the old value.
                storeRelaxed (t.group()->pan, block == 4 ? -0.8f : 0.6f);
                t.instrument.requestGroupRefresh (t.group());
            }

            auto out = t.render (256);
            // Each block adds its left and then its right channel, so block n is found at 2n and
            // 2n + 1. The messages and the level helper below rely on this.
            outputs[reference ? 1 : 0].insert (outputs[reference ? 1 : 0].end(), out.begin(), out.end());
        }
    }

    ASSERT_EQ (outputs[0].size(), outputs[1].size());

    for (size_t b = 0; b < outputs[0].size(); ++b)
        ASSERT_EQ (std::memcmp (outputs[0][b].data(), outputs[1][b].data(), outputs[0][b].size() * sizeof (float)), 0)
            << "block " << b / 2 << " channel " << b % 2;

    // The pan really moved the sound from side to side.
    const auto level = [&] (size_t block, size_t channel)
    {
        float peak = 0.0f;
        for (float v : outputs[0][2 * block + channel])
            peak = std::max (peak, std::abs (v));
        return peak;
    };
    // Blocks 6 and 10 come two full blocks after the pan changes at 4 and 8, leaving 512 samples
    // for the gains to settle. A negative pan favours the left, a positive one the right.
    EXPECT_GT (level (6, 0), 2.0f * level (6, 1));
    EXPECT_GT (level (10, 1), 1.5f * level (10, 0));
}
