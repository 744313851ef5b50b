// The LFO, its targets and the master filter, against closed forms and a
// double-precision direct form I run on the unfiltered render.

#include "../support/ReferenceBiquad.h"
#include "../support/TestInstrument.h"

#include <playback/MLFO.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

using namespace orvel;
using namespace orvel::test;

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A stereo test tone with noise, well inside full scale. */
std::vector<int32_t> toneWithNoise (int frames)
{
    std::mt19937 rng (7);
    std::uniform_int_distribution<int> noise (-3000, 3000);
    std::vector<int32_t> out;

    for (int i = 0; i < frames; ++i)
    {
        out.push_back ((int32_t) (6000 * std::sin (i * 0.05)) + noise (rng));
        out.push_back ((int32_t) (5000 * std::sin (i * 0.013)) + noise (rng));
    }

    return out;
}

/** The cookbook low- or high-pass with Q = 1, in double precision. */

double magnitude (const MBiquadCoefficients& c, double f, double sr)
{
    const auto z = std::polar (1.0, -2.0 * pi * f / sr); // z^-1
    return std::abs (((double) c.b0 + (double) c.b1 * z + (double) c.b2 * z * z)
        / (1.0 + (double) c.a1 * z + (double) c.a2 * z * z));
}

/** An instrument playing a long stereo tone on note 60 from sample 0. */
struct Playing
{
    explicit Playing (float sampleRate = 44100.0f)
        : t (false, 4096, 32, sampleRate)
    {
        t.addZone (t.group(), t.wave ("tone.wav", 2, toneWithNoise (40000), (int) sampleRate));
        t.noteOn (0, 60, 100);
    }

    void set (int filterType, float cutoff)
    {
        t.instrument.settings.filterType = filterType;
        t.instrument.settings.filterCutoff = cutoff;
        t.instrument.applySettings();
    }

    TestInstrument t;
};

const MVoice* soundingVoice (const MInstrument& instrument)
{
    for (int i = 0; i < instrument.voiceCount(); ++i)
        if (instrument.voiceAt (i)->isActive())
            return instrument.voiceAt (i);

    return nullptr;
}
} // namespace

TEST (MLFO, phaseIncrementFollowsRateAndSampleRate)
{
    MLFO lfo;
    EXPECT_EQ (lfo.getPhaseIncrement(), 292174u); // 3 Hz at 44.1 kHz from construction

    lfo.setSampleRate (48000.0f);
    EXPECT_EQ (lfo.getPhaseIncrement(), 292174u); // the rate waits for setRate
    lfo.setRate (1.0f);
    EXPECT_EQ (lfo.getPhaseIncrement(), 89478u); // 256 / 48000 * 2^24 = 89478.49

    lfo.setSampleRate (0.0f);
    EXPECT_EQ (lfo.getSampleRate(), 44100.0f);
    lfo.setSampleRate (-5.0f);
    EXPECT_EQ (lfo.getSampleRate(), 44100.0f);
}

TEST (MLFO, sineAtThreeHertzCyclesIn14700Samples)
{
    MLFO lfo;
    lfo.setShape (1);
    std::vector<float> v;

    for (int n = 0; n < 3 * 14700; ++n)
        v.push_back (lfo.step());

    for (int n : { 0, 1000, 3675, 7350, 11025, 14000 })
    {
        const double expected = std::sin (2.0 * pi * n / 14700.0);
        EXPECT_NEAR (v[(size_t) n], expected, 2e-4) << n;
        EXPECT_NEAR (v[(size_t) n + 14700], expected, 2e-4) << n;
        EXPECT_NEAR (v[(size_t) n + 2 * 14700], expected, 2e-4) << n;
    }

    // The phase runs freely across a rate change.
    const uint32_t before = lfo.getPhase();
    lfo.setRate (5.0f);
    EXPECT_EQ (lfo.getPhase(), before);
}

TEST (MLFO, tablesHaveTheirShapes)
{
    const float e = (float) std::exp (1.0);
    const float exponentEnd = (std::exp (1.0f / 128.0f) - 1.0f) / (e - 1.0f) * 2.0f - 1.0f;

    struct Case
    {
        int shape, index;
        float value;
    };

    const Case cases[] = {
        { 0, 0, 0.0f },
        { 0, 32, 0.5f },
        { 0, 64, 1.0f },
        { 0, 128, 0.0f },
        { 0, 192, -1.0f },
        { 0, 256, 0.0f },
        { 1, 0, 0.0f },
        { 1, 64, 1.0f },
        { 1, 192, -1.0f },
        { 2, 0, -1.0f },
        { 2, 255, 1.0f },
        { 2, 256, -1.0f },
        { 3, 0, 1.0f },
        { 3, 127, 1.0f },
        { 3, 128, -1.0f },
        { 3, 255, -1.0f },
        { 3, 256, 1.0f },
        { 4, 0, -1.0f },
        { 4, 128, 1.0f },
        { 4, 255, exponentEnd },
        { 4, 256, -1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (MLFO::shapeTable (c.shape)[(size_t) c.index], c.value, 1e-6) << c.shape << " at " << c.index;

    EXPECT_NEAR (exponentEnd, -0.991f, 5e-4);

    // Exponent: slow then fast rise, fast then slow fall.
    const auto& ex = MLFO::shapeTable (4);
    for (size_t i = 1; i < 128; ++i)
    {
        EXPECT_GT (ex[i], ex[i - 1]);
        EXPECT_GT (ex[i + 1] - ex[i], ex[i] - ex[i - 1]);
        EXPECT_LT (ex[128 + i], ex[127 + i]);
    }

    MLFO lfo;
    lfo.setShape (3);
    lfo.setShape (7); // unknown: the table stays
    EXPECT_EQ (&lfo.getTable(), &MLFO::shapeTable (3));
}

TEST (MModulation, squareOnPitchSwingsOneSemitoneEachWay)
{
    TestInstrument t;
    auto& s = t.instrument.settings;
    s.lfoShape = 3;
    s.lfoTarget = 1;
    s.lfoDepthSource = 0;
    s.lfoDepth = 1.0f;
    t.instrument.applySettings();
    t.addZone (t.group(), t.wave ("dc.wav", 1, std::vector<int32_t> (40000, 1000)));
    t.noteOn (0, 60, 100);

    const double up = std::pow (2.0, 1.0 / 12.0), down = 1.0 / up;
    int atUp = 0, atDown = 0, between = 0;
    double previous = 0.0;
    bool falling = false;

    for (int n = 0; n < 14700; ++n)
    {
        t.render (1);
        const double inc = soundingVoice (t.instrument)->getIncrement();

        if (std::abs (inc - up) < 1e-5)
            ++atUp;
        else if (std::abs (inc - down) < 1e-5)
            ++atDown;
        else
        {
            ++between;
            EXPECT_TRUE (inc > down && inc < up) << n;
        }

        if (n > 0 && inc < previous - 1e-9)
            falling = true;
        if (falling && inc > previous + 1e-9 && n < 14000)
            ADD_FAILURE() << "rose again at " << n;

        previous = inc;
    }

    // The falling edge interpolates across one table step: 2^24 / 292174 =
    // 57.4 samples; the first samples also rise from 0 at the start.
    EXPECT_GT (atUp, 7000);
    EXPECT_GT (atDown, 7000);
    EXPECT_LE (between, 2 * 58 + 2);
}

TEST (MModulation, expressionAndPanTargetsFollowTheSquare)
{
    struct Case
    {
        int target;
        float depth;
        float high[3], low[3]; // master gain, left, right on each plateau
    };

    const Case cases[] = {
        { 2, 1.0f, { 1.0f, 1.0f, 1.0f }, { 0.0f, 1.0f, 1.0f } },
        { 2, 0.4f, { 0.7f, 1.0f, 1.0f }, { 0.3f, 1.0f, 1.0f } },
        { 3, 0.5f, { 1.0f, 0.5f, 1.0f }, { 1.0f, 1.0f, 0.5f } },
        { 3, 1.0f, { 1.0f, 0.0f, 1.0f }, { 1.0f, 1.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        TestInstrument t;
        auto& s = t.instrument.settings;
        s.lfoShape = 3;
        s.lfoTarget = c.target;
        s.lfoDepthSource = 0;
        s.lfoDepth = c.depth;
        t.instrument.applySettings();

        t.render (3000); // idx 52: the high plateau
        EXPECT_NEAR (t.instrument.getMasterGain(), c.high[0], 1e-6) << c.target << " " << c.depth;
        EXPECT_NEAR (t.instrument.getPanGainLeft(), c.high[1], 1e-6);
        EXPECT_NEAR (t.instrument.getPanGainRight(), c.high[2], 1e-6);

        t.render (6000); // idx 183: the low plateau
        EXPECT_NEAR (t.instrument.getMasterGain(), c.low[0], 1e-6) << c.target << " " << c.depth;
        EXPECT_NEAR (t.instrument.getPanGainLeft(), c.low[1], 1e-6);
        EXPECT_NEAR (t.instrument.getPanGainRight(), c.low[2], 1e-6);
        EXPECT_EQ (s.pan, 0.0f); // the stored setting is not overwritten
    }
}

TEST (MMasterFilter, designsTheCookbookResponse)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        for (double f : { 20.0, 250.0, 1000.0, 8000.0, 20000.0 })
        {
            const auto lp = MBiquadCoefficients::design (MBiquadCoefficients::Type::lowPass, f, sr, 1.0);
            const auto hp = MBiquadCoefficients::design (MBiquadCoefficients::Type::highPass, f, sr, 1.0);

            // With Q = 1 both pass unity at the cutoff. Float coefficients
            // put the DC gain of a very low cutoff off by up to 1 %.
            EXPECT_NEAR (magnitude (lp, 0.0, sr), 1.0, f < 100.0 ? 1e-2 : 1e-3) << f << " at " << sr;
            EXPECT_NEAR (magnitude (lp, f, sr), 1.0, 2e-3) << f << " at " << sr;
            EXPECT_NEAR (magnitude (lp, sr / 2, sr), 0.0, 1e-3) << f << " at " << sr;
            EXPECT_NEAR (magnitude (hp, 0.0, sr), 0.0, 1e-3) << f << " at " << sr;
            EXPECT_NEAR (magnitude (hp, f, sr), 1.0, 2e-3) << f << " at " << sr;
            EXPECT_NEAR (magnitude (hp, sr / 2, sr), 1.0, 1e-3) << f << " at " << sr;
        }
    }

    // A cutoff of 1 is 20 kHz: at 44.1 kHz the low-pass is near transparent
    // through the audible band, within 0.2 dB up to 10 kHz.
    EXPECT_EQ (MMasterFilter::cutoffHz (1.0f), 20000);
    EXPECT_EQ (MMasterFilter::cutoffHz (0.0f), 20);
    EXPECT_EQ (MMasterFilter::cutoffHz (0.05f), 1019);

    const auto top = MBiquadCoefficients::design (MBiquadCoefficients::Type::lowPass, 20000.0, 44100.0, 1.0);
    for (double f = 20.0; f <= 10000.0; f *= 1.5)
        EXPECT_NEAR (20.0 * std::log10 (magnitude (top, f, 44100.0)), 0.0, 0.2) << f;

    // Above Nyquist (20 kHz at 32 kHz) the design stays stable.
    const auto held = MBiquadCoefficients::design (MBiquadCoefficients::Type::lowPass, 20000.0, 32000.0, 1.0);
    EXPECT_LT (std::abs (held.a2), 1.0f);
    EXPECT_LT (std::abs (held.a1), 1.0f + held.a2);
}

TEST (MMasterFilter, filtersTheFirstPairLikeADirectFormReference)
{
    constexpr int n = 3000;

    for (int type : { 1, 2 })
    {
        Playing dry;
        const auto in = dry.t.render (n, 4);

        Playing wet;
        wet.set (type, 0.05f);
        const auto out = wet.t.render (n, 4);

        for (int ch = 0; ch < 2; ++ch)
        {
            ReferenceBiquad ref (type == 1, 1019.0, 1.0, 44100.0);

            for (int i = 0; i < n; ++i)
                ASSERT_NEAR (out[(size_t) ch][(size_t) i], ref.process (in[(size_t) ch][(size_t) i]), 2e-5)
                    << "type " << type << " channel " << ch << " sample " << i;
        }

        // The second pair is silent either way: nothing routed there.
        EXPECT_EQ (out[2], std::vector<float> (n, 0.0f));
    }
}

TEST (MMasterFilter, switchingOffStopsAtOnceAndOnResumesTheOldState)
{
    constexpr int a = 700, b = 500, c = 900;

    Playing dry;
    const auto inA = dry.t.render (a);
    const auto inB = dry.t.render (b);
    const auto inC = dry.t.render (c);

    Playing wet;
    wet.set (1, 0.02f);
    const auto outA = wet.t.render (a);
    wet.set (0, 0.02f);
    const auto outB = wet.t.render (b);
    wet.set (1, 0.02f);
    const auto outC = wet.t.render (c);

    const double f = MMasterFilter::cutoffHz (0.02f);

    for (int ch = 0; ch < 2; ++ch)
    {
        ReferenceBiquad ref (true, f, 1.0, 44100.0);

        for (int i = 0; i < a; ++i)
            ASSERT_NEAR (outA[(size_t) ch][(size_t) i], ref.process (inA[(size_t) ch][(size_t) i]), 2e-5) << i;

        EXPECT_EQ (outB[(size_t) ch], inB[(size_t) ch]); // off from the first sample

        // On again: the state left at the end of the first block carries on.
        for (int i = 0; i < c; ++i)
            ASSERT_NEAR (outC[(size_t) ch][(size_t) i], ref.process (inC[(size_t) ch][(size_t) i]), 2e-5) << i;
    }
}
