// The effect chain: delay lengths from exact sample counts, echoes against a
// double-precision filter reference, chorus taps, the reverb against
// juce::Reverb run directly, the chain order, and block-size independence.

#include "../support/ReferenceBiquad.h"
#include "../support/TestInstrument.h"

#include <playback/MEffects.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace
{
// Checks the effects at three levels: MDelay and MChorus driven alone, the whole MEffects chain,
// and complete instruments rendering through it. A chain is prepared with a sample rate, given
// settings through update and then fed one stereo sample per process call, which overwrites its
// arguments, so the tests copy the input before comparing. Results computed in double precision
// are compared within a tolerance, while stages rebuilt from the same classes must agree exactly.
// The noise and tones use fixed seeds, so both sides of a comparison see the same input. In the
// last test one thread alone writes the settings while another sets the tempo and renders.
constexpr double pi = 3.14159265358979323846;

/** The cookbook biquad in double precision, direct form I. */

/** What the delay lets you hear of a delayed sample: 12 kHz low-pass then
    150 Hz high-pass, both Butterworth. */
struct ReferenceColour
{
    // The first argument picks the kind, true for low-pass and false for high-pass. A Q of 1 /
    // sqrt (2) is what makes a second-order filter Butterworth, and the rate must be the one the
    // delay under test was prepared with.
    explicit ReferenceColour (double sr)
        : lowPass (true, 12000.0, 1.0 / std::sqrt (2.0), sr)
        , highPass (false, 150.0, 1.0 / std::sqrt (2.0), sr)
    {
    }

    // Both filters carry state between samples, so each channel needs its own instance and exactly
    // one call per sample, silent samples included.
    double process (double x) { return highPass.process (lowPass.process (x)); }

    ReferenceBiquad lowPass, highPass;
};

// Feedback 0 and mix 1 leave a single echo and no dry signal, so an impulse sent in at index 0 is
// first heard one delay length later. A sync of 0 leaves that side on the time in seconds.
MInstrumentSettings delaySettings (double seconds, int syncLeft = 0, int syncRight = 0)
{
    auto s = MInstrumentSettings::defaults();
    s.delayEnable = 1;
    s.delayTime = (float) seconds;
    s.delaySyncLeft = syncLeft;
    s.delaySyncRight = syncRight;
    s.delayFeedback = 0.0f;
    s.delayMix = 1.0f;
    return s;
}

// The same n and seed give the same samples again within one build, and the peak of 0.3 leaves
// room for echoes to add up.
std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

/** Index of the first sample whose magnitude exceeds 1e-9, or -1. */
int firstSound (const std::vector<float>& v)
{
    // For an impulse sent in at index 0 the result is the delay in samples. When nothing comes
    // back, -1 can't be mistaken for a length.
    for (size_t i = 0; i < v.size(); ++i)
        if (std::abs (v[i]) > 1e-9f)
            return (int) i;

    return -1;
}

/** Runs an impulse (left 1, right -0.5) and then silence through fx. */
void impulseThrough (MEffects& fx, int samples, std::vector<float>& left, std::vector<float>& right)
{
    // samples must be at least 1, because index 0 is written unconditionally. The vectors start as
    // the input and end as the output, since process works in place.
    left.assign ((size_t) samples, 0.0f);
    right.assign ((size_t) samples, 0.0f);
    left[0] = 1.0f;
    right[0] = -0.5f;

    for (int i = 0; i < samples; ++i)
        fx.process (left[(size_t) i], right[(size_t) i]);
}

// The result is interleaved, left then right, and holds 2 * frames values. Peaks stay within 9000
// on the left and 8000 on the right, well inside 16 bits, and the differing channels make a
// left/right swap visible.
std::vector<int32_t> stereoTone (int frames)
{
    std::mt19937 rng (3);
    std::uniform_int_distribution<int> n (-2000, 2000);
    std::vector<int32_t> out;

    for (int i = 0; i < frames; ++i)
    {
        out.push_back ((int32_t) (7000 * std::sin (i * 0.021)) + n (rng));
        out.push_back ((int32_t) (6000 * std::sin (i * 0.0077)) + n (rng));
    }

    return out;
}

/** Every effect on, with the filter and an LFO on the pan. */
void everythingOn (MInstrumentSettings& s)
{
    s.filterType = 1;
    s.filterCutoff = 0.3f;
    s.lfoShape = 1;
    s.lfoTarget = 3;
    s.lfoDepthSource = 0;
    s.lfoDepth = 0.4f;
    s.lfoRate = 7.0f;
    s.distortionEnable = 1;
    s.distortionDrive = 0.6f;
    s.convolutionEnable = 1;
    s.delayEnable = 1;
    // The sides get different lengths: 0.01 s on the left and, from the note value below, 4 * 60 /
    // 120 / 32 = 0.0625 s on the right.
    s.delayTime = 0.01f;
    s.delayFeedback = 0.4f;
    s.delaySyncRight = 6; // 1/32 at 120 BPM
    s.chorusEnable = 1;
    s.reverbEnable = 1;
    s.reverbMix = 0.3f;
    s.clipOutput = 0;
}
} // namespace

TEST (MDelay, tempoSyncGivesExactLengths)
{
    struct Case
    {
        // seconds is the time setting: the right side uses it in every case, the left only where
        // the sync yields no length. samples is what the left side must come to.
        float bpm;
        int denominator, sync;
        double seconds;
        int samples; // at 44.1 kHz
    };

    // A whole note lasts denominator * 60 / bpm seconds, and the note value divides that. In the
    // second row 8 * 60 / 120 = 4 s, and a quarter of it is 1 s, or 44100 samples.
    const Case cases[] = {
        { 120.0f, 4, 3, 0.25, 22050 }, // 1/4 in 4/4 (and 3/4): 0.5 s
        { 120.0f, 8, 3, 0.25, 44100 }, // 1/4 in 6/8: 1.0 s
        { 90.0f, 4, 9, 0.25, 19600 },  // 1/6: 4 * 60 / 90 / 6 = 0.4444 s
        { 120.0f, 4, 13, 0.25, 918 },  // 1/96: 918.75 samples, truncated
        { 120.0f, 4, 1, 0.25, 88200 }, // 1/1: 2 s
        { 120.0f, 4, 0, 0.25, 11025 }, // "Use time"
        { 0.0f, 4, 3, 0.3, 13230 },    // no tempo: the time setting
        { 120.0f, 4, 14, 0.1, 4410 },  // no such note value: the time setting
        { 40.0f, 4, 1, 0.25, 264600 }, // 6 s
    };

    for (const auto& c : cases)
    {
        MEffects fx;
        fx.prepare (44100.0);
        fx.setTempo (c.bpm, c.denominator);
        fx.update (delaySettings (c.seconds, c.sync, 0));

        const auto p = fx.parameters();
        EXPECT_EQ (p.delayLength[0], c.samples) << c.bpm << " BPM, sync " << c.sync;
        // The right side has sync 0, so a tempo that moves the left length must leave this one at
        // the time setting.
        EXPECT_EQ (p.delayLength[1], (int) (c.seconds * 44100.0)) << c.bpm << " BPM, sync " << c.sync;

        // Only the shorter lengths are also run as audio. The 44100, 88200 and 264600 sample cases
        // are checked by their number alone.
        if (c.samples < 30000)
        {
            std::vector<float> left, right;
            impulseThrough (fx, c.samples + 10, left, right);
            EXPECT_EQ (firstSound (left), c.samples) << c.bpm << " BPM, sync " << c.sync;
        }
    }
}

TEST (MDelay, lengthsStayInsideTheirBuffersAndKeepTheirTimes)
{
    MEffects fx;
    fx.prepare (44100.0);
    fx.update (delaySettings (0.5));
    EXPECT_EQ (fx.parameters().delayLength[0], 22050);

    fx.update (delaySettings (9.0)); // too long: the line keeps its length
    EXPECT_EQ (fx.parameters().delayLength[0], 22050);
    // The refused 9 s must not stay behind as the stored time either, or the next change of rate,
    // which works from the seconds, would bring it back.
    EXPECT_EQ (fx.parameters().delayTime[0], 0.5);

    fx.update (delaySettings (8.0));
    EXPECT_EQ (fx.parameters().delayLength[0], 352800);

    // 8 s fills the buffer exactly at 192 kHz and is held to it above.
    fx.prepare (192000.0);
    EXPECT_EQ (fx.parameters().delayLength[0], MDelay::bufferLength);
    // At this rate 8 s would need 3072000 samples, twice what the buffer holds.
    fx.prepare (384000.0);
    EXPECT_EQ (fx.parameters().delayLength[0], MDelay::bufferLength);

    // A rate change keeps the time in seconds.
    fx.update (delaySettings (0.5));
    // The 0.5 s came to 192000 samples at 384 kHz; a line that kept its samples instead of its
    // seconds would not arrive at 24000 here.
    fx.prepare (48000.0);
    EXPECT_EQ (fx.parameters().delayLength[0], 24000);

    // A tempo change re-syncs a running delay.
    fx.update (delaySettings (0.5, 3, 3));
    EXPECT_EQ (fx.parameters().delayLength[0], 24000);
    // No update call follows: setTempo alone has to recompute both lengths. At 60 BPM a quarter
    // note lasts 1 s, so 48000 can come only from the sync, not from the 0.5 s setting.
    fx.setTempo (60.0f, 4);
    EXPECT_EQ (fx.parameters().delayLength[0], 48000);
    EXPECT_EQ (fx.parameters().delayLength[1], 48000);
}

TEST (MDelay, shrinkingWhileRunningWrapsAtOnce)
{
    MDelay delay;
    delay.prepare (44100.0);
    delay.setLengths (5000, 5000);

    float l = 0.0f, r = 0.0f;
    // process writes its output back into l and r, so every pass feeds in the previous output.
    // With an empty line that stays zero.
    for (int i = 0; i < 3000; ++i)
        delay.process (&l, &r);

    // The index (3001) is past the new length: it wraps at the next sample,
    // and an impulse then comes back one length later.
    delay.setLengths (10, 10);
    delay.process (&l, &r);

    std::vector<float> out;
    for (int i = 0; i < 30; ++i)
    {
        l = r = i == 0 ? 1.0f : 0.0f;
        delay.process (&l, &r);
        out.push_back (l);
    }

    // A dry signal would sound at index 0, so 10 also shows that a delay whose mix was never set
    // gives the echo alone.
    EXPECT_EQ (firstSound (out), 10);
}

TEST (MDelay, echoesFeedBackUnfilteredAndSoundColoured)
{
    for (double sr : { 44100.0, 48000.0 })
    {
        MDelay delay;
        delay.prepare (sr);
        // Unequal lengths catch one side using the other's line.
        delay.setLengths (100, 37);
        delay.setFeedback (0.5f);

        // The 64 samples of noise are shorter than the left line and longer than the right one.
        // Left echoes therefore stand apart, at 100 to 163 and 200 to 263, while the right ones
        // overlap, at 37 to 100 and 74 to 137.
        const auto in = noise (64, 11);
        std::vector<double> feedLeft (1000, 0.0), feedRight (1000, 0.0);
        ReferenceColour colourLeft (sr), colourRight (sr);

        for (size_t i = 0; i < 1000; ++i)
        {
            // The lines as closed forms: x[n] plus feedback times what came
            // back one length earlier.
            const double xl = i < 64 ? in[i] : 0.0, xr = i < 64 ? -in[i] : 0.0;
            const double backLeft = i >= 100 ? feedLeft[i - 100] : 0.0;
            const double backRight = i >= 37 ? feedRight[i - 37] : 0.0;
            // The value fed back is the raw delayed one, before any colour. Filtering inside the
            // loop would dull each repeat further and drift from this reference from the second
            // echo on.
            feedLeft[i] = xl + 0.5 * backLeft;
            feedRight[i] = xr + 0.5 * backRight;

            float l = (float) xl, r = (float) xr;
            delay.process (&l, &r);
            // The reference filters in double precision, so the match is close but not exact. It
            // must be called even while backLeft is still zero, to keep its state in step with the
            // delay.
            ASSERT_NEAR (l, colourLeft.process (backLeft), 1e-5) << i;
            ASSERT_NEAR (r, colourRight.process (backRight), 1e-5) << i;
        }
    }
}

TEST (MDelay, aDisabledDelayKeepsItsBufferAndPassesTheDryInput)
{
    MEffects fx;
    fx.prepare (44100.0);
    auto s = delaySettings (0.1); // 4410 samples

    fx.update (s);
    std::vector<float> left, right;
    // After 100 samples of a 4410 sample line the impulse is still inside and has not been heard
    // yet.
    impulseThrough (fx, 100, left, right);

    s.delayEnable = 0;
    fx.update (s);
    const auto dry = noise (1000, 5);
    for (float x : dry)
    {
        float l = x, r = -x;
        fx.process (l, r);
        // Exact equality: with the delay off the samples must come through untouched, not merely
        // close.
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, -x);
    }

    s.delayEnable = 1;
    fx.update (s);
    std::vector<float> out;
    // Had the line kept running through the 1000 dry samples, the impulse would return at 3310.
    // Had it been cleared, firstSound would give -1.
    for (int i = 0; i < 4400; ++i)
    {
        float l = 0.0f, r = 0.0f;
        fx.process (l, r);
        out.push_back (l);
    }

    // The line stopped at index 100 with the impulse at 0: it comes back
    // after the remaining 4310 samples.
    EXPECT_EQ (firstSound (out), 4310);
}

TEST (MChorus, depthZeroTapsFixedDelays)
{
    MChorus chorus;
    chorus.prepare (44100.0f);
    chorus.setDepth (0.0f);

    // Let the depth ramp (441 steps) land.
    for (int i = 0; i < 500; ++i)
    {
        float l = 0.0f, r = 0.0f;
        chorus.process (&l, &r);
    }

    // The depth has to be settled before this is read, since the modulation changes the delay
    // while the depth is above zero.
    EXPECT_FLOAT_EQ (chorus.getDelayLeft(), 100.002f);
    EXPECT_FLOAT_EQ (chorus.getDelayRight(), 110.0015f);

    std::vector<float> left, right;
    // The shortest tap is just over 100 samples, so anything going round twice would need more
    // than 200 and falls outside this window. Only the first pass has to be predicted.
    for (int i = 0; i < 200; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = l;
        chorus.process (&l, &r);
        left.push_back (l);
        right.push_back (r);
    }

    // Mix 0.5: half dry, and half of the line read 100.002 (110.0015)
    // samples back, linearly interpolated.
    for (int i = 0; i < 200; ++i)
    {
        // The fraction of the delay splits the impulse over two samples. On the left, 100.002
        // gives 0.5 * 0.998 = 0.499 at index 100 and 0.5 * 0.002 = 0.001 at 101.
        const float wantLeft = i == 0 ? 0.5f : i == 100 ? 0.5f * 0.998f : i == 101 ? 0.5f * 0.002f : 0.0f;
        const float wantRight = i == 0 ? 0.5f : i == 110 ? 0.5f * 0.9985f : i == 111 ? 0.5f * 0.0015f : 0.0f;
        EXPECT_NEAR (left[(size_t) i], wantLeft, 1e-4) << i;
        EXPECT_NEAR (right[(size_t) i], wantRight, 1e-4) << i;
    }
}

TEST (MChorus, crossFeedbackAndModulatedDelaysStayInRange)
{
    MChorus chorus;
    chorus.prepare (48000.0f);
    chorus.setDepth (1.0f);
    chorus.setMix (1.0f);
    // One second at 5 Hz takes the left modulation through five full cycles, so both of its
    // extremes are reached.
    chorus.setFrequencies (5.0f, 6.0f);

    float minLeft = 1e9f, maxLeft = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
        chorus.process (&l, &r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        // The first 500 samples are left out because a depth still on its way to 1 could give
        // delays shorter than the minimum expected at full depth.
        if (i > 500)
        {
            minLeft = std::min (minLeft, chorus.getDelayLeft());
            maxLeft = std::max (maxLeft, chorus.getDelayLeft());
        }
    }

    // 100 samples plus (sin + 1.01) * 100 at depth 1.
    EXPECT_NEAR (minLeft, 100.0f + 0.01f * 100.0f + 0.002f, 0.05f);
    // The sine runs from -1 to 1, so the left delay spans 101.002 to 301.002 samples.
    EXPECT_NEAR (maxLeft, 100.0f + 2.01f * 100.0f + 0.002f, 0.05f);
}

TEST (MEffects, reverbMatchesJuceReverbWithWetAndDryFromTheMix)
{
    for (double sr : { 44100.0, 48000.0 })
    {
        MEffects fx;
        fx.prepare (sr);
        auto s = MInstrumentSettings::defaults();
        s.reverbEnable = 1;
        s.reverbMix = 0.25f;
        fx.update (s);

        // The mix m is split into wet m and dry 1 - m, here 0.25 and 0.75.
        const auto p = fx.parameters().reverb;
        EXPECT_EQ (p.wetLevel, 0.25f);
        EXPECT_EQ (p.dryLevel, 0.75f);

        juce::Reverb reference;
        reference.setSampleRate (sr);
        juce::Reverb::Parameters rp;
        // Size, damping and width are written out as numbers, so this also pins the defaults that
        // fx takes from MInstrumentSettings.
        rp.roomSize = 0.6f;
        rp.damping = 1.0f;
        rp.wetLevel = 0.25f;
        rp.dryLevel = 0.75f;
        rp.width = 0.7f;
        rp.freezeMode = 0.0f;
        reference.setParameters (rp);

        const auto in = noise (20000, 9);
        for (size_t i = 0; i < in.size(); ++i)
        {
            // 7 shares no factor with 20000, so the right channel gets the same samples in another
            // order. Equal channels would hide a mistake in the stereo width.
            float l = in[i], r = in[(i * 7) % in.size()];
            float rl = l, rr = r;
            fx.process (l, r);
            reference.processStereo (&rl, &rr, 1);
            ASSERT_EQ (l, rl) << i;
            ASSERT_EQ (r, rr) << i;
        }
    }
}

TEST (MEffects, chainRunsDistortionImpulseResponseDelayChorusReverbInOrder)
{
    constexpr double sr = 48000.0;
    MEffects fx;
    fx.prepare (sr);
    auto s = MInstrumentSettings::defaults();
    everythingOn (s);
    fx.update (s);

    // The same stages built by hand and run in the documented order.
    std::array<std::unique_ptr<MDistortion>, 4> d;
    // Four instances because each keeps its own state: 0 and 1 distort left and right, 2 and 3 run
    // the impulse response for left and right.
    for (auto& stage : d)
    {
        stage = std::make_unique<MDistortion>();
        stage->prepare (sr);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        d[(size_t) ch]->setDrive (0.6f, sr);
        d[(size_t) ch]->setGain (s.distortionGain);
        d[(size_t) ch]->setMix (s.distortionMix);
    }

    // fx is never told a tempo, so the right side's 1/32 counts at 120 BPM and gives 0.0625 *
    // 48000 = 3000 samples. A run of 6000 is long enough to hear that echo.
    auto delay = std::make_unique<MDelay>();
    delay->prepare (sr);
    // The time setting is a float: 0.01f s is 479.99998 samples, truncated.
    delay->setLengths ((int) ((double) 0.01f * sr), (int) (4.0 * 60.0 / 120.0 / 32.0 * sr));
    delay->setFeedback (0.4f);
    delay->setMix (s.delayMix);

    MChorus chorus;
    chorus.prepare ((float) sr);
    // The right side modulates at 1.2 times the left rate; the setting holds only the left one.
    chorus.setFrequencies (s.chorusFrequency, 1.2f * s.chorusFrequency);
    chorus.setDepth (s.chorusMod);
    chorus.setMix (s.chorusMix);

    juce::Reverb reverb;
    reverb.setSampleRate (sr);
    reverb.reset();
    juce::Reverb::Parameters rp;
    rp.roomSize = s.reverbSize;
    rp.damping = s.reverbDamping;
    rp.wetLevel = 0.3f;
    rp.dryLevel = 1.0f - 0.3f;
    rp.width = s.reverbWidth;
    rp.freezeMode = 0.0f;
    reverb.setParameters (rp);

    const auto in = noise (6000, 21);
    for (size_t i = 0; i < in.size(); ++i)
    {
        float l = in[i], r = -0.5f * in[i];
        // The copies must be taken before fx.process, which replaces l and r with its output.
        float hl = l, hr = r;
        fx.process (l, r);

        d[0]->process (&hl);
        d[1]->process (&hr);
        d[2]->processImpulseResponse (&hl);
        d[3]->processImpulseResponse (&hr);
        delay->process (&hl, &hr);
        chorus.process (&hl, &hr);
        reverb.processStereo (&hl, &hr, 1);

        // The same arithmetic in the same order gives the same bits, so no tolerance is needed,
        // and a stage out of place shows up as a difference.
        ASSERT_EQ (l, hl) << i;
        ASSERT_EQ (r, hr) << i;
    }
}

TEST (MEffects, instrumentRendersTheSameInWholeSplitAndPerSampleBlocks)
{
    std::vector<std::vector<float>> results[3];

    for (int pass = 0; pass < 3; ++pass)
    {
        TestInstrument t (false, 4096, 32, 48000.0f);
        everythingOn (t.instrument.settings);
        t.instrument.applySettings();
        t.addZone (t.group(), t.wave ("tone.wav", 2, stereoTone (12000), 48000));
        t.noteOn (0, 60, 100);

        constexpr int total = 9000;
        results[pass].assign (2, {});

        if (pass == 0)
        {
            results[pass] = t.render (total);
        }
        else
        {
            std::mt19937 rng (4);
            // The generator is made anew with the same seed in passes 1 and 2, so both cut the
            // 9000 samples at the same places and differ only in the last argument of render.
            std::uniform_int_distribution<int> size (1, 700);

            for (int done = 0; done < total;)
            {
                const int n = std::min (total - done, size (rng));
                const auto part = t.render (n, 2, pass == 2);
                for (int ch = 0; ch < 2; ++ch)
                    results[pass][(size_t) ch].insert (
                        results[pass][(size_t) ch].end(), part[(size_t) ch].begin(), part[(size_t) ch].end());
                done += n;
            }
        }
    }

    EXPECT_EQ (results[0], results[1]);
    EXPECT_EQ (results[0], results[2]);

    // Three silent renders would also be equal, so this makes sure there is still sound near the
    // end.
    EXPECT_GT (std::abs (results[0][0][8990]), 1e-4f);
}

TEST (MEffects, instrumentRunsTheChainOnTheFilteredFirstPairOnly)
{
    constexpr int n = 4000;
    constexpr double sr = 44100.0;

    // The dry instrument supplies the chain's input: same tone and same note, with filter and
    // effects left at their defaults.
    TestInstrument dry;
    dry.addZone (dry.group(), dry.wave ("tone.wav", 2, stereoTone (n)));
    dry.noteOn (0, 60, 100);
    const auto in = dry.render (n);

    TestInstrument wet;
    auto& s = wet.instrument.settings;
    s.delayEnable = 1;
    s.delayTime = 0.003f;
    s.delayFeedback = 0.3f;
    s.reverbEnable = 1;
    s.filterType = 2;
    s.filterCutoff = 0.01f;
    s.clipOutput = 0;
    wet.instrument.applySettings();
    wet.addZone (wet.group(), wet.wave ("tone.wav", 2, stereoTone (n)));
    wet.noteOn (0, 60, 100);
    const auto out = wet.render (n);

    // Reference: a double-precision high-pass, then a separate chain.
    MEffects fx;
    fx.prepare (sr);
    // The filter settings in s are covered by the two biquads below, which must run before the
    // chain, as the filter does in the instrument.
    fx.update (s);
    ReferenceBiquad hpLeft (false, MMasterFilter::cutoffHz (0.01f), 1.0, sr);
    ReferenceBiquad hpRight (false, MMasterFilter::cutoffHz (0.01f), 1.0, sr);

    for (int i = 0; i < n; ++i)
    {
        float l = (float) hpLeft.process (in[0][(size_t) i]);
        float r = (float) hpRight.process (in[1][(size_t) i]);
        fx.process (l, r);
        // The reference filter is double precision, and the feedback and reverb carry its small
        // differences onward, hence a tolerance.
        ASSERT_NEAR (out[0][(size_t) i], l, 1e-4) << i;
        ASSERT_NEAR (out[1][(size_t) i], r, 1e-4) << i;
    }
}

// Run in a ThreadSanitizer build: every modulation and effect setting moves
// on another thread while the audio thread renders and follows the tempo.
TEST (MEffectsStress, settingsChangeWhileRendering)
{
    TestInstrument t (false, 4096, 32, 48000.0f);
    everythingOn (t.instrument.settings);
    t.instrument.settings.lfoTarget = 3; // the LFO writes the pan gains too
    t.instrument.applySettings();

    std::vector<int32_t> tone = stereoTone (20000);
    // The run lasts 600 * 256 = 153600 samples and the tone only 20000 frames, so the zone loops
    // to keep the voice sounding throughout.
    t.addZone (t.group(), t.wave ("tone.wav", 2, tone, 48000), 0, 127, 0, 127,
        [] (MZone& z)
        {
            z.playbackMode = 2;
            z.loopStart = 1000;
            z.loopEnd = 19000;
        });
    t.noteOn (0, 60, 100);

    std::atomic<bool> done { false };
    std::thread writer (
        [&]
        {
            std::mt19937 rng (99);
            std::uniform_real_distribution<float> u (0.0f, 1.0f);
            // Sync 0 is the time setting and 1 to 13 are note values, so the writer keeps moving
            // both sides between seconds and tempo.
            std::uniform_int_distribution<int> flag (0, 1), sync (0, 13), type (0, 2), shape (0, 4);
            auto& s = t.instrument.settings;

            while (! done.load())
            {
                s.gain = -20.0f * u (rng);
                s.pan = 2.0f * u (rng) - 1.0f;
                s.lfoShape = shape (rng);
                s.lfoRate = 0.1f + 10.0f * u (rng);
                s.filterType = type (rng);
                s.filterCutoff = u (rng);
                s.distortionEnable = flag (rng);
                s.distortionDrive = u (rng);
                s.distortionGain = u (rng);
                s.distortionMix = u (rng);
                s.convolutionEnable = flag (rng);
                s.delayEnable = flag (rng);
                s.delayTime = 9.0f * u (rng); // sometimes too long
                s.delaySyncLeft = sync (rng);
                s.delaySyncRight = sync (rng);
                s.delayFeedback = 0.9f * u (rng);
                s.delayMix = u (rng);
                s.chorusEnable = flag (rng);
                s.chorusFrequency = 3.0f * u (rng);
                s.chorusMod = u (rng);
                s.chorusMix = u (rng);
                s.reverbEnable = flag (rng);
                s.reverbSize = u (rng);
                s.reverbDamping = u (rng);
                s.reverbWidth = u (rng);
                s.reverbMix = u (rng);
                // Called on the writer's thread, so new settings are handed over while render may
                // be in the middle of a block.
                t.instrument.applySettings();
            }
        });

    Block block (2, 256);
    for (int b = 0; b < 600; ++b)
    {
        // The host path reports tempo on the audio thread, which must not
        // wait for the writer to read the delay's parameters.
        t.instrument.setTempo (b % 50 < 25 ? 120.0f : 95.0f, b % 100 < 50 ? 4 : 8);
        t.instrument.render (block.pointers.data(), 2, 256);

        for (const auto& channel : block.data)
            for (float x : channel)
                ASSERT_TRUE (std::isfinite (x)) << "block " << b;
    }

    // The writer uses t and done by reference, so it has to be stopped and joined before either
    // goes out of scope.
    done.store (true);
    writer.join();
}
