#include "../support/TestInstrument.h"

#include <MEngine.h>
#include <platform/MClock.h>
#include <QRXThreadClient.h>

#include <gtest/gtest.h>

#include <chrono>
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
std::vector<int32_t> constant (int frames, int value)
{
    return std::vector<int32_t> ((size_t) frames, value);
}

void waitForStreams (MInstrument& instrument)
{
    instrument.waitForStreams (10000);
}

double fakeNow = 0.0;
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
        t.group()->outputPair = pair;
        t.noteOn (0, 60, 100);
        const auto out = t.render (8, 32);
        EXPECT_GT (out[0][4], 0.1f) << pair;

        t.instrument.refreshGroup (t.group());
        EXPECT_EQ (t.group()->outputPair, pair < 0 ? 0 : 15);
    }
}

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
    t.instrument.settings.gain = 0.0f;
    t.instrument.settings.pan = 0.5f;
    t.instrument.applySettings();
    t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 16384)));
    t.noteOn (0, 60, 100);
    const auto out = t.render (4);

    EXPECT_FLOAT_EQ (out[0][2], 0.25f); // left gain 1 - 0.5
    EXPECT_FLOAT_EQ (out[1][2], 0.5f);
}

TEST (MRender, runsBetweenEventsEqualThePerSampleOrder)
{
    MClock::setSource (&fakeClock);

    for (bool streaming : { false, true })
    {
        std::vector<std::vector<std::vector<float>>> results[2];

        for (int pass = 0; pass < 2; ++pass)
        {
            // Buffers long enough that no refill asked for in a block is
            // needed before the next, when the worker has caught up.
            TestInstrument t (streaming, 8192, 24, 48000.0f);
            auto* second = t.instrument.createGroup ("Pair 2");
            t.instrument.activateGroup (second);
            second->outputPair = 1;
            second->zoneChoice = 2;

            std::vector<int32_t> tone;
            for (int i = 0; i < 30000; ++i)
                tone.push_back ((int32_t) (12000 * std::sin (i * 0.031) + 3000 * std::sin (i * 0.17)));

            t.addZone (t.group(), t.wave ("tone.wav", 1, tone), 0, 63, 0, 127,
                [] (MZone& z)
                {
                    z.attack = 3;
                    z.decay = 40;
                    z.sustain = -9;
                    z.release = 30;
                    z.ignoreVelocity = 0;
                });
            t.addZone (t.group(), t.wave ("loop.wav", 2, rampSamples (12000, 2)), 64, 127, 0, 127,
                [] (MZone& z)
                {
                    z.playbackMode = 2;
                    z.loopStart = 3000;
                    z.loopEnd = 9000;
                    z.release = 80;
                });
            t.addZone (second, t.wave ("tone.wav", 1, tone), 0, 127, 0, 127,
                [] (MZone& z)
                {
                    z.release = 5;
                    z.pan = -0.4f;
                });
            t.addZone (second, t.wave ("loop.wav", 2, rampSamples (12000, 2)), 0, 127, 0, 127,
                [] (MZone& z)
                {
                    z.release = 5;
                    z.fineTune = 13;
                });

            std::mt19937 random (42);
            t.instrument.reseedZoneChoice (5);
            fakeNow = 0.0;

            for (int block = 0; block < 60; ++block)
            {
                const int size = 64 + (int) (random() % 700);

                for (int e = 0; e < 6; ++e)
                {
                    const int offset = (int) (random() % (unsigned) (size + 40)) - 20;
                    const int kind = (int) (random() % 6);
                    const int note = 36 + (int) (random() % 60);

                    if (kind <= 1)
                        t.noteOn (0, note, 1 + (int) (random() % 127), offset);
                    else if (kind == 2)
                        t.noteOff (0, note, offset);
                    else if (kind == 3)
                        t.pitchBend (0, (int) (random() % 16384), offset);
                    else if (kind == 4)
                        t.cc (0, (int) (random() % 2) == 0 ? MMidi::sustainPedal : MMidi::expression,
                            (int) (random() % 128), offset);
                    else
                        t.cc (0, MMidi::pan, (int) (random() % 128), offset);
                }

                results[pass].push_back (t.render (size, 4, pass == 1));
                fakeNow += 10.0;

                if (streaming)
                    waitForStreams (t.instrument);
            }

            EXPECT_EQ (t.instrument.underrunFrames(), 0u);
        }

        ASSERT_EQ (results[0].size(), results[1].size());
        size_t samples = 0, nonZero = 0;

        for (size_t b = 0; b < results[0].size(); ++b)
            for (size_t ch = 0; ch < 4; ++ch)
            {
                const auto& a = results[0][b][ch];
                const auto& r = results[1][b][ch];
                ASSERT_EQ (a.size(), r.size());

                ASSERT_EQ (std::memcmp (a.data(), r.data(), a.size() * sizeof (float)), 0)
                    << "block " << b << " channel " << ch << (streaming ? " streaming" : "");

                samples += a.size();
                nonZero += (size_t) std::count_if (a.begin(), a.end(), [] (float v) { return v != 0.0f; });
            }

        EXPECT_GT (nonZero, samples / 4); // the passage really is busy
    }

    MClock::setSource (nullptr);
}
