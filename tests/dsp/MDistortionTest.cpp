#include "dsp/MDistortion.h"
#include "../support/AllocationCounter.h"
#include "DirectConvolution.h"
#include "dsp/MDspTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

using orvel::MDistortion;
using orvel::test::randomSignal;

namespace
{

constexpr float wetScale = 6.2215986f * 0.38f;

std::vector<float> run (MDistortion& d, std::vector<float> x)
{
    for (auto& s : x)
        d.process (&s);
    return x;
}

TEST (MDistortion, mixRampsToZeroIn441SamplesAndThenPassesTheInput)
{
    MDistortion d;
    run (d, randomSignal (1000, 1)); // settle the start-up ramps

    d.setMix (0.0f);
    const auto x = randomSignal (2000, 2);
    const auto y = run (d, x);
    EXPECT_NE (y[439], x[439]) << "still ramping";
    for (size_t n = 440; n < x.size(); ++n)
        ASSERT_EQ (y[n], x[n]) << "sample " << n;
}

TEST (MDistortion, fullMixWithZeroGainIsSilent)
{
    MDistortion d;
    d.setGain (0.0f);
    d.setMix (1.0f);
    const auto y = run (d, randomSignal (2000, 3));
    for (size_t n = 440; n < y.size(); ++n)
        ASSERT_EQ (y[n], 0.0f) << "sample " << n;
}

struct SettleCase
{
    float input, gain, mix, drive;
    double sampleRate;
    float curveValue; // f(1.5 * gain * input), from the reference points
};

class MDistortionSettles : public ::testing::TestWithParam<SettleCase>
{
};

// The drive filter has unity gain at DC and the decimation low-pass too, so a
// constant input ends at the static curve.
TEST_P (MDistortionSettles, toTheStaticCurveForAConstantInput)
{
    const auto& c = GetParam();
    MDistortion d;
    d.prepare (c.sampleRate);
    d.setDrive (c.drive, c.sampleRate);
    d.setGain (c.gain);
    d.setMix (c.mix);
    const auto y = run (d, std::vector<float> (30000, c.input));
    const float expected = (1.0f - c.mix) * c.input + c.mix * wetScale * c.curveValue;
    EXPECT_NEAR (y.back(), expected, 2.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Cases, MDistortionSettles,
    ::testing::Values (SettleCase { 2.0f / 3.0f, 1.0f, 1.0f, 0.9f, 44100.0, 0.11652f },
        SettleCase { -2.0f / 3.0f, 1.0f, 1.0f, 0.9f, 44100.0, -0.11652f },
        SettleCase { 1.0f, 1.0f / 3.0f, 0.5f, 0.0f, 48000.0, 0.096174f },
        SettleCase { 0.2f / 3.0f, 1.0f, 1.0f, 1.0f, 96000.0, 0.045099f },
        SettleCase { 2.0f, 1.0f, 0.75f, 0.5f, 44100.0, 0.14699f },
        // Far past 4.5 the curve is clipped there.
        SettleCase { 10.0f, 1.0f, 1.0f, 0.9f, 44100.0, 0.15791f },
        SettleCase { -40.0f, 0.5f, 1.0f, 0.9f, 48000.0, -0.15791f }));

// Amplitude of a sine of the given frequency in y[start..], fitted by least squares.
double sineAmplitude (const std::vector<float>& y, size_t start, double frequency, double sampleRate)
{
    double s = 0.0, c = 0.0;
    const size_t n = y.size() - start;
    for (size_t i = start; i < y.size(); ++i)
    {
        const double phase = 2.0 * M_PI * frequency * static_cast<double> (i) / sampleRate;
        s += y[i] * std::sin (phase);
        c += y[i] * std::cos (phase);
    }
    return 2.0 * std::hypot (s, c) / static_cast<double> (n);
}

// |H(s)| of the op-amp stage, (1 + p s + r s^2) / (1 + q s + r s^2), at the
// analogue frequency the bilinear transform maps f to at 8x oversampling.
double driveFilterGain (double drive, double frequency, double sampleRate)
{
    const double rd = (1.0 - drive) * 1.0e6 + 4700.0, r1 = 1.0e6, c1 = 0.047e-6, c2 = 10.0e-12;
    const double p = c1 * r1 + c1 * rd + c2 * r1, q = c1 * rd + c2 * r1, r = c1 * c2 * rd * r1;
    const double k = 2.0 * 8.0 * sampleRate;
    const std::complex<double> s (0.0, k * std::tan (M_PI * frequency / (8.0 * sampleRate)));
    return std::abs ((1.0 + p * s + r * s * s) / (1.0 + q * s + r * s * s));
}

struct DriveCase
{
    float drive;
    double sampleRate, frequency;
};

class MDistortionDrive : public ::testing::TestWithParam<DriveCase>
{
};

// At a low level the curve is nearly linear, so the drive's effect is the drive
// filter's gain relative to no drive (everything else is the same in both runs).
// The level stays high enough for the table lookup, whose index w * 1000 + 5000
// is a float, to resolve it; the lifts stay small for the same reason.
TEST_P (MDistortionDrive, liftsTheMidBandAsTheAnalogueStage)
{
    const auto& c = GetParam();
    const size_t length = static_cast<size_t> (c.sampleRate / 2);
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = 1.0e-4f
            * static_cast<float> (std::sin (2.0 * M_PI * c.frequency * static_cast<double> (i) / c.sampleRate));

    double amplitude[2];
    const float drives[2] = { c.drive, 0.0f };
    for (int i = 0; i < 2; ++i)
    {
        MDistortion d;
        d.prepare (c.sampleRate);
        d.setDrive (drives[i], c.sampleRate);
        amplitude[i] = sineAmplitude (run (d, x), length / 2, c.frequency, c.sampleRate);
    }
    const double expected
        = driveFilterGain (c.drive, c.frequency, c.sampleRate) / driveFilterGain (0.0, c.frequency, c.sampleRate);
    EXPECT_GT (expected, 1.3) << "the case should show a lift";
    EXPECT_NEAR (amplitude[0] / amplitude[1], expected, 0.01 * expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, MDistortionDrive,
    ::testing::Values (
        DriveCase { 0.9f, 44100.0, 1000.0 }, DriveCase { 0.5f, 48000.0, 2000.0 }, DriveCase { 0.6f, 96000.0, 250.0 }));

TEST (MDistortion, impulseResponseStageGivesTheBuiltInResponseScaled)
{
    MDistortion perSample, inBlocks;
    std::vector<float> y (orvel::builtInImpulseResponseSize, 0.0f);
    y[0] = 1.0f;
    std::vector<float> z = y;

    for (auto& s : y)
        perSample.processImpulseResponse (&s);
    for (size_t done = 0; done < z.size(); done += 333)
        inBlocks.processImpulseResponse (z.data() + done, static_cast<int> (std::min<size_t> (333, z.size() - done)));

    for (size_t n = 0; n < y.size(); ++n)
        ASSERT_NEAR (y[n], 0.054f * orvel::builtInImpulseResponse[n], 1.0e-7f) << "sample " << n;
    EXPECT_EQ (z, y);
}

TEST (MDistortion, processingDoesNotAllocate)
{
    MDistortion d;
    auto x = randomSignal (5000, 4);
    orvel::test::ScopedAllocationCounter counter;
    d.setDrive (0.3f, 48000.0);
    d.setGain (0.7f);
    d.setMix (0.4f);
    for (auto& s : x)
    {
        d.process (&s);
        d.processImpulseResponse (&s);
    }
    EXPECT_EQ (counter.count(), 0u);
}

// Settings arrive from other threads while the audio thread runs; the output
// stays bounded and finite (under ThreadSanitizer this also checks for races).
TEST (MDistortion, settingsFromAnotherThreadWhileProcessing)
{
    MDistortion d;
    std::atomic<bool> done { false };
    std::thread writer (
        [&]
        {
            for (int i = 0; ! done.load(); ++i)
            {
                const float v = static_cast<float> (i % 101) / 100.0f;
                d.setDrive (v, i % 2 ? 44100.0 : 48000.0);
                d.setGain (1.0f - v);
                d.setMix (v);
            }
        });

    auto x = randomSignal (100000, 5);
    bool bounded = true;
    for (auto& s : x)
    {
        d.process (&s);
        d.processImpulseResponse (&s);
        bounded = bounded && std::isfinite (s) && std::fabs (s) < 10.0f;
    }
    done = true;
    writer.join();
    EXPECT_TRUE (bounded);
}

} // namespace
