/*
 * Plays synthetic waves through a test instrument and compares the rendered samples, or what the
 * voice reports of itself, with values worked out by hand or from a formula. A constant wave
 * leaves only gain and envelope in the output, while a ramp holds its own frame index as its value
 * and so shows the position being read. Voice state carries over from one render call to the next,
 * so the notes and renders within a test form a sequence that can't be reordered.
 */
#include "../support/TestInstrument.h"

#include <MEngine.h>

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace orvel;
using namespace orvel::test;

namespace
{
// Reads the same at any position, so pitch and interpolation can't disturb a test of gain or
// envelope. A value of 16384 comes out as 0.5 at full gain.
std::vector<int32_t> constant (int frames, int value)
{
    return std::vector<int32_t> ((size_t) frames, value);
}

// Goes by the lowest index and makes no distinction for a releasing voice. The result is null when
// no voice is active, so callers assert on it before use.
MVoice* firstActive (MInstrument& instrument)
{
    for (int i = 0; i < instrument.voiceCount(); ++i)
        if (instrument.voiceAt (i)->isActive())
            return instrument.voiceAt (i);

    return nullptr;
}
} // namespace

// The increment is the number of wave frames passed per output sample: wave rate over output rate,
// times 2^(semitones from the root / 12). A 44100 Hz wave at its root of 60 gives 44100 / 48000 =
// 0.91875, and an octave up at equal rates gives 2.
TEST (MVoice, incrementFollowsRatesNoteAndTuning)
{
    struct Case
    {
        float outputRate;
        int note;
        float groupTune, fineTune;
        bool fixedPitch;
        double increment;
    };

    const Case cases[] = {
        { 48000.0f, 60, 0.0f, 0.0f, false, 0.91875 }, { 44100.0f, 72, 0.0f, 0.0f, false, 2.0 },
        { 44100.0f, 48, 0.0f, 0.0f, false, 0.5 },
        { 44100.0f, 60, 1.0f, -100.0f, false, 1.0 }, // a semitone up, a hundred cents down
        { 44100.0f, 72, 0.0f, 0.0f, true, 1.0 },     // the key does not move a fixed pitch
    };

    for (const auto& c : cases)
    {
        TestInstrument t (false, 4096, 4, c.outputRate);
        t.group()->tune = c.groupTune;
        t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 1000)), 0, 127, 0, 127,
            [&] (MZone& z)
            {
                z.fineTune = c.fineTune;
                z.fixedPitch = c.fixedPitch ? 1 : 0;
            });
        t.noteOn (0, c.note, 100);
        t.render (1);

        auto* voice = firstActive (t.instrument);
        ASSERT_NE (voice, nullptr);
        EXPECT_NEAR (voice->getIncrement(), c.increment, 1e-6) << c.note;
    }
}

TEST (MVoice, velocityGainFollowsCurveFloorAndRange)
{
    struct Case
    {
        int curve, velocity, floorDb, rangeDb;
        float dB;
    };

    // The expected level is the floor plus the curve's share of the span. Curve 0 still has a
    // share of 0.01 at velocity 0, hence -48 + 0.01 * 48 = -47.52, while curve 2 drops to the
    // floor itself. In the last case -30 + 20 ends at -10, not at the range value of 10.
    const Case cases[] = {
        { 0, 127, -48, 0, 0.0f }, { 2, 0, -48, 0, -48.0f }, { 0, 0, -48, 0, -47.52f },
        { 1, 64, -48, 0, 0.13853f * 48.0f - 48.0f }, { 2, 127, -30, 10, -10.0f }, // span |10 - 30| = 20
    };

    for (const auto& c : cases)
    {
        TestInstrument t (false, 4096, 4);
        t.instrument.settings.velocityCurve = c.curve;
        t.instrument.settings.velocityFloorDb = c.floorDb;
        t.instrument.settings.velocityRangeDb = c.rangeDb;
        auto* zone = t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 1000)), 0, 127, 0, 127,
            [] (MZone& z) { z.ignoreVelocity = 0; });

        // A note-on of velocity 0 is a note-off, so the voice is started directly.
        auto* voice = t.instrument.voiceAt (0);
        ASSERT_TRUE (voice->start (zone, 60, c.velocity, 0, 1.0f, 1.0f));
        EXPECT_NEAR (20.0 * std::log10 (voice->getVelocityGain()), c.dB, 0.01) << c.curve << "/" << c.velocity;
    }
}

TEST (MVoice, envelopeMatchesItsClosedForm)
{
    TestInstrument t (false, 4096, 4);
    const float attackMs = 2.0f, decayMs = 5.0f, sustainDb = -6.0f, releaseMs = 3.0f;
    auto* zone = t.addZone (t.group(), t.wave ("dc.wav", 1, constant (20000, 16384)), 0, 127, 0, 127,
        [&] (MZone& z)
        {
            z.attack = attackMs;
            z.decay = decayMs;
            z.sustain = sustainDb;
            z.release = releaseMs;
        });

    // 44.1 samples make a millisecond, so 2 ms is 88.2 samples and a is about 0.01127, the
    // fraction of the remaining distance covered per sample.
    const double a = 1.0 - std::exp (-1.0 / (attackMs * 44.1));
    const double d = 1.0 - std::exp (-1.0 / (decayMs * 44.1));
    const double r = 1.0 - std::exp (-1.0 / (releaseMs * 44.1));
    const double sustain = std::pow (10.0, sustainDb / 20.0);
    EXPECT_NEAR (zone->attackCoefficient, a, 1e-6);

    t.noteOn (0, 60, 100);
    const auto held = t.render (2000)[0];

    // Attack: e_k = 1.5873016 (1 - (1 - a)^k) until it passes 1; then the
    // decay approaches the sustain level geometrically.
    double envelope = 0.0;
    int k = 0;

    for (; k < 2000; ++k)
    {
        // The target is 1 / 0.63, so the curve crosses 1 near the nominal attack time instead of
        // creeping up to it. Here k = 87 is the first to pass 1, at about 1.002, and that sample
        // is held to exactly 1 as the start of the decay.
        envelope = 1.5873016 * (1.0 - std::pow (1.0 - a, k + 1));

        if (envelope > 1.0)
            break;

        ASSERT_NEAR (held[(size_t) k], 0.5 * envelope, 1e-5) << k;
    }

    ASSERT_NEAR (held[(size_t) k], 0.5, 1e-6);
    const int peak = k;

    for (k = peak + 1; k < 2000; ++k)
    {
        const double expected = sustain + (1.0 - sustain) * std::pow (1.0 - d, k - peak);
        ASSERT_NEAR (held[(size_t) k], 0.5 * expected, 1e-5) << k;
    }

    // Release from where the envelope is, towards -0.5873016.
    const double from = held[1999] / 0.5;
    t.noteOff (0, 60);
    const auto released = t.render (200)[0];
    int silentAt = -1;

    for (k = 0; k < 200; ++k)
    {
        // Aiming below zero lets the release reach silence in finite time. From a level of about
        // 0.5013 the power must fall to 0.5873 / 1.0886 = 0.5395, which takes 82 of the 132
        // samples in 3 ms, so silentAt becomes 81.
        const double expected = (from + 0.5873016) * std::pow (1.0 - r, k + 1) - 0.5873016;

        if (expected <= 0.0)
        {
            silentAt = k;
            break;
        }

        ASSERT_NEAR (released[(size_t) k], 0.5 * expected, 1e-5) << k;
    }

    // Still -1 if the curve never reached zero, and it is used as an index below.
    ASSERT_GT (silentAt, 0);
    EXPECT_EQ (released[(size_t) silentAt], 0.0f);
    EXPECT_EQ (t.activeVoices(), 0);
}

TEST (MVoice, zeroAttackStartsAtFullLevel)
{
    TestInstrument t (false, 4096, 4);
    t.addZone (t.group(), t.wave ("dc.wav", 1, constant (1000, 16384)));
    t.noteOn (0, 60, 100);
    EXPECT_FLOAT_EQ (t.render (1)[0][0], 0.5f);
}

TEST (MVoice, interpolationsAtHalfAFrame)
{
    // Frames 0, 1000, -2000, 3000, played an octave down: positions 0, 0.5, 1...
    // At 0.5 the four frames are (0 before the start), 0, 1000, -2000; at 1.5
    // they are 0, 1000, -2000, 3000.
    const std::vector<int32_t> frames { 0, 1000, -2000, 3000, 0, 0, 0, 0 };

    struct Case
    {
        int method;
        float atOneAndAHalf; // in sample units of 1/32768
    };

    const Case cases[] = {
        { 0, -500.0f },                                                   // halfway between 1000 and -2000
        { 1, -750.0f },                                                   // (-y-1 + 9 y0 + 9 y1 - y2) / 16
        { 2, 0.45868972f * (-1000.0f) + 0.04131402f * (3000.0f + 0.0f) }, // z = 0 leaves c0
    };

    for (const auto& c : cases)
    {
        TestInstrument t (false, 4096, 4);
        t.instrument.settings.interpolation = c.method;
        t.addZone (t.group(), t.wave ("steps.wav", 1, frames));
        t.noteOn (0, 48, 100);
        const auto out = t.render (4)[0];

        EXPECT_FLOAT_EQ (out[0], 0.0f);
        // Whole positions have to bypass the interpolation: the polynomial of method 2 does not
        // pass through the frames and would give about 195 here, not 1000.
        EXPECT_FLOAT_EQ (out[2], 1000.0f / 32768.0f); // whole frames are read as they are
        EXPECT_NEAR (out[3], c.atOneAndAHalf / 32768.0f, 1e-7) << c.method;
    }
}

TEST (MVoice, interpolationsAtAQuarterAndThreeQuartersOfAFrame)
{
    // At half a frame one coefficient of the z-form vanishes; at the
    // quarters every one counts. The reference is worked out independently
    // in double precision: Hermite as the Catmull-Rom weights of each frame,
    // the 2x-oversampled polynomial from its published constants in full.
    const std::vector<int32_t> frames { 0, 1000, -2000, 3000, -500, 0, 0, 0 };

    // y0 is the frame at or before the position, y1 the one after it, and f the distance from y0.
    // At f = 0.5 method 1 reduces to the weights (-1, 9, 9, -1) / 16 of the test above.
    auto reference = [] (int method, double ym1, double y0, double y1, double y2, double f)
    {
        if (method == 0)
            return y0 + (y1 - y0) * f;

        if (method == 1)
        {
            const double f2 = f * f, f3 = f2 * f;
            return 0.5
                * ((-f3 + 2 * f2 - f) * ym1 + (3 * f3 - 5 * f2 + 2) * y0 + (-3 * f3 + 4 * f2 + f) * y1
                    + (f3 - f2) * y2);
        }

        const double z = f - 0.5;
        const double e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
        const double c0 = 0.45868970870461956 * e1 + 0.04131401926395584 * e2;
        const double c1 = 0.48068024766578432 * o1 + 0.17577925564495955 * o2;
        const double c2 = -0.246185007019907091 * e1 + 0.24614027139700284 * e2;
        const double c3 = -0.36030925263849456 * o1 + 0.10174985775982505 * o2;
        return ((c3 * z + c2) * z + c1) * z + c0;
    };

    for (const int method : { 0, 1, 2 })
    {
        TestInstrument t (false, 4096, 4);
        t.instrument.settings.interpolation = method;
        t.addZone (t.group(), t.wave ("steps.wav", 1, frames));
        t.noteOn (0, 36, 100); // two octaves down: a quarter frame per sample
        const auto out = t.render (12)[0];

        // Positions 1.25 and 1.75 (samples 5 and 7) read frames 0..3; 2.25
        // and 2.75 (samples 9 and 11) read frames 1..4.
        for (const auto& [sample, first, f] :
            { std::tuple { 5, 0, 0.25 }, { 7, 0, 0.75 }, { 9, 1, 0.25 }, { 11, 1, 0.75 } })
        {
            const auto y = [&] (int i) { return (double) frames[(size_t) (first + i)]; };
            EXPECT_NEAR (out[(size_t) sample] * 32768.0, reference (method, y (0), y (1), y (2), y (3), f), 2e-3)
                << "method " << method << " at " << first + 1 + f;
        }
    }
}

TEST (MVoice, aLoopedZoneWithoutReleaseTimeEndsSoonAfterNoteOff)
{
    // Held, the loop plays on past its end; let go, a release of 0 ms
    // counts as 1 ms and the voice is free again.
    TestInstrument t (false, 4096, 4);
    t.addZone (t.group(), t.wave ("ramp.wav", 1, rampSamples (3000, 1)), 0, 127, 0, 127,
        [] (MZone& z)
        {
            z.playbackMode = 2;
            z.loopStart = 1000;
            z.loopEnd = 2000;
            z.release = 0.0f;
        });

    t.noteOn (0, 60, 100);
    // Twice the length of the wave, so a voice that did not loop would have ended by now.
    t.render (6000);
    EXPECT_EQ (t.activeVoices(), 1);

    t.noteOff (0, 60);
    t.render (300);
    EXPECT_EQ (t.activeVoices(), 0);
}

TEST (MVoice, forwardLoopWrapsAndPlaybackEndsAtSampleEnd)
{
    TestInstrument t (false, 4096, 4);
    auto* zone = t.addZone (t.group(), t.wave ("ramp.wav", 1, rampSamples (3000, 1)), 0, 127, 0, 127,
        [] (MZone& z)
        {
            z.playbackMode = 2;
            z.loopStart = 1000;
            z.loopEnd = 2000;
        });

    // Each output sample is one wave frame here, so an index into the output is also a position.
    // While looping, loopEnd itself is not heard: 1999 is followed by 1000.
    t.noteOn (0, 60, 100);
    const auto looped = t.render (2002)[0];
    EXPECT_FLOAT_EQ (looped[1999], 1999.0f / 32768.0f);
    EXPECT_FLOAT_EQ (looped[2000], 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ (looped[2001], 1001.0f / 32768.0f);

    // The zone is changed in place for the second note. The looping voice is let go beforehand,
    // because whatever it still put out would be added to the samples compared below.
    zone->playbackMode = 0;
    zone->sampleEnd = 2500;
    t.noteOff (0, 60);
    t.render (1);
    t.noteOn (0, 60, 100);
    const auto once = t.render (2600)[0];
    EXPECT_FLOAT_EQ (once[2498], 2498.0f / 32768.0f);
    EXPECT_EQ (once[2499], 0.0f); // the sample reaching the end is not mixed
    EXPECT_EQ (t.activeVoices(), 0);
}

// With wave and output both at 48000 Hz the increment is 1 for note 60 and about 1.4983 for note
// 67. The glide raises a pitch factor in equal steps from 2^(-7/12), about 0.6674, to 1 over 100
// ms, which is 4800 samples.
TEST (MVoice, glideInMonoStartsFromThePreviousNote)
{
    TestInstrument t (false, 4096, 4, 48000.0f);
    t.instrument.settings.playMode = 1;
    t.instrument.settings.glideTime = 100.0f;
    t.addZone (t.group(), t.wave ("dc.wav", 1, constant (200000, 1000), 48000));

    t.noteOn (0, 60, 100);
    t.render (10);
    t.noteOn (0, 67, 100);
    t.render (1);

    // firstActive won't do here, as the voice of note 60 may still be fading out.
    MVoice* voice = nullptr;
    for (int i = 0; i < t.instrument.voiceCount(); ++i)
        if (t.instrument.voiceAt (i)->isActive() && t.instrument.voiceAt (i)->getNote() == 67
            && ! t.instrument.voiceAt (i)->isReleasing())
            voice = t.instrument.voiceAt (i);

    ASSERT_NE (voice, nullptr);
    const double target = semitonesToRatio (7.0f);
    const double step = (1.0 - semitonesToRatio (-7.0f)) / 4800.0;
    EXPECT_NEAR (voice->getIncrement(), target * (semitonesToRatio (-7.0f) + step), 1e-4);

    // After 4701 samples the factor is about 0.993; 200 more go past 4800, where it must stop at
    // the target without overshooting.
    t.render (4700);
    EXPECT_LT (voice->getIncrement(), target * 0.9999);
    t.render (200);
    EXPECT_NEAR (voice->getIncrement(), target, 1e-6);
}

TEST (MVoice, legatoKeepsPositionAndEnvelopeAndMovesThePitch)
{
    TestInstrument t (false, 4096, 4);
    t.instrument.settings.playMode = 2;
    // The attack of 10 ms is about 441 samples, so after 100 the envelope is still climbing and a
    // restart would show as a lower value.
    t.addZone (
        t.group(), t.wave ("ramp.wav", 1, rampSamples (20000, 1)), 0, 127, 0, 127, [] (MZone& z) { z.attack = 10.0f; });

    t.noteOn (0, 60, 100);
    t.render (100);
    auto* voice = firstActive (t.instrument);
    ASSERT_NE (voice, nullptr);
    // Copied now because the second note changes this same voice. A restart would put the position
    // back near 0.
    const double position = voice->getPosition();
    const float envelope = voice->getEnvelope();

    t.noteOn (0, 72, 100);
    t.render (1);
    EXPECT_EQ (t.activeVoices(), 1);
    EXPECT_EQ (voice->getNote(), 72);
    EXPECT_NEAR (voice->getPosition(), position + 2.0, 1e-9); // continues, now an octave up
    EXPECT_GT (voice->getEnvelope(), envelope);
}
