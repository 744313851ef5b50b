/*
 * Distorts a signal sample by sample and separately runs it through a fixed impulse response. The
 * setters leave their values in atomics, and each distorted sample first takes these up, then
 * passes eight interpolated steps through the drive filter, the clipping table and a low-pass, of
 * which the last result is mixed with the dry input. The filter memories link each step to the one
 * before, so samples must be processed in order and by one thread. The impulse-response path
 * shares none of that state and has its own history in the convolver.
 */
#include "MDistortion.h"

#include "../MInterpolation.h"
#include "MDspTables.h"

#include <algorithm>
#include <cmath>

namespace orvel
{

namespace
{
// 10 ms at 44.1 kHz; the ramps keep this length at every sample rate.
constexpr int rampSteps = 441;
} // namespace

MDistortion::MDistortion()
{
    designDecimationFilter();
    computeDriveFilter (requestedDrive.load(), requestedRate.load());

    // The ramp lengths must be set before the targets: without a length, setTargetValue would jump
    // straight to the value. Gain advances once per oversampled step, so its ramp spans about 441
    // / 8 = 55 input samples, while mix advances once per input sample and spans 441.
    gain.reset (rampSteps);
    mix.reset (rampSteps);
    // Fade in from silence rather than start at full level.
    gain.setTargetValue (requestedGain.load());
    mix.setTargetValue (requestedMix.load());

    convolver.init (128, 4096, builtInImpulseResponse, builtInImpulseResponseSize);
}

void MDistortion::setDrive (float drive, double sampleRate) noexcept
{
    // Drive and rate are separate relaxed stores, so the audio thread may see one before the
    // other. It then computes the filter again when the second arrives. A rate of 0 or less keeps
    // the previous one.
    requestedDrive.store (drive, std::memory_order_relaxed);
    if (sampleRate > 0.0)
        requestedRate.store (sampleRate, std::memory_order_relaxed);
}

void MDistortion::setGain (float newGain) noexcept
{
    requestedGain.store (newGain, std::memory_order_relaxed);
}

void MDistortion::setMix (float newMix) noexcept
{
    requestedMix.store (newMix, std::memory_order_relaxed);
}

void MDistortion::prepare (double sampleRate) noexcept
{
    if (sampleRate > 0.0)
        requestedRate.store (sampleRate, std::memory_order_relaxed);
    designDecimationFilter();
    x1 = x2 = y1 = y2 = 0.0f;
}

void MDistortion::clearState() noexcept
{
    previousInput = 0.0f;
    x1 = x2 = y1 = y2 = 0.0f;
    lowPassIn = lowPassOut = 0.0f;
    scratch.fill (0.0f);
    convolver.clearHistory();
}

void MDistortion::designDecimationFilter() noexcept
{
    // Prewarped bilinear one-pole with its cutoff at half the base rate, i.e.
    // 1/16 of the oversampled rate, whatever the rate is.
    const double t = std::tan (juce::MathConstants<double>::pi / (2.0 * oversampling));
    // With eightfold oversampling t is about 0.199, giving P = 0.166 and Q = -0.668. The gain at
    // DC is 2P / (1 + Q) = 1, so the filter leaves the level of slow signals alone.
    lowPassP = static_cast<float> (1.0 / (1.0 + 1.0 / t));
    lowPassQ = static_cast<float> ((1.0 - 1.0 / t) / (1.0 + 1.0 / t));
}

void MDistortion::computeDriveFilter (float drive, double sampleRate) noexcept
{
    // H(s) = (1 + p s + r s^2) / (1 + q s + r s^2) of the op-amp stage, bilinear
    // at the oversampled rate: unity at low frequencies, a mid-band lift that
    // grows with drive.
    const double r1 = 1000000.0;
    // Resistance falls as drive rises, from 1004700 at drive 0 to 4700 at drive 1. The fixed part
    // keeps it above zero over that range.
    const double rd = (1.0f - drive) * 1000000.0f + 4700.0f;
    const double c1 = 0.047e-6;
    const double c2 = 10.0e-12;
    const double k = 2.0 * oversampling * sampleRate;
    const double p = c1 * r1 + c1 * rd + c2 * r1;
    const double q = c1 * rd + c2 * r1;
    const double r = c1 * c2 * rd * r1;

    const double a0 = 1.0 + q * k + r * k * k;
    b0 = static_cast<float> ((1.0 + p * k + r * k * k) / a0);
    b1 = static_cast<float> ((2.0 - 2.0 * r * k * k) / a0);
    b2 = static_cast<float> ((1.0 - p * k + r * k * k) / a0);
    a1 = static_cast<float> ((2.0 - 2.0 * r * k * k) / a0);
    a2 = static_cast<float> ((1.0 - q * k + r * k * k) / a0);

    // Records what the coefficients were made for, so that updateFromRequests recomputes them only
    // after a change.
    driveValue = drive;
    coefficientRate = static_cast<float> (sampleRate);
}

void MDistortion::updateFromRequests() noexcept
{
    const float drive = requestedDrive.load (std::memory_order_relaxed);
    const double rate = requestedRate.load (std::memory_order_relaxed);
    // The rate is compared as a float because it was stored as one; a double that a float cannot
    // hold exactly would otherwise look changed on every sample.
    if (drive != driveValue || static_cast<float> (rate) != coefficientRate)
        computeDriveFilter (drive, rate);

    // Setting an unchanged target does nothing, so calling this for every sample does not restart
    // a running ramp.
    gain.setTargetValue (requestedGain.load (std::memory_order_relaxed));
    mix.setTargetValue (requestedMix.load (std::memory_order_relaxed));
}

float MDistortion::transferCurve (float w) noexcept
{
    w = std::clamp (w, -4.5f, 4.5f);
    // Table entries are 0.001 apart with w = 0 at index 5000. For w = 1.2345 the position is
    // 6234.5, so the curve is read halfway between entries 6234 and 6235.
    const float position = w * 1000.0f + 5000.0f;
    const int idx = std::clamp (static_cast<int> (std::floor (position)), 0, static_cast<int> (clipCurveSize) - 1);
    const float fr = position - static_cast<float> (idx);
    if (fr == 0.0f)
        return clipCurve[idx];

    // Past the table's ends the curve continues flat (f(-5) on the left).
    const int last = static_cast<int> (clipCurveSize) - 1;
    const float ym1 = idx >= 1 ? clipCurve[idx - 1] : -0.16073039f;
    const float y0 = clipCurve[idx];
    const float y1 = idx + 1 <= last ? clipCurve[idx + 1] : y0;
    const float y2 = idx + 2 <= last ? clipCurve[idx + 2] : y0;

    return interpolateOptimal4Point (ym1, y0, y1, y2, fr);
}

void MDistortion::process (float* sample) noexcept
{
    updateFromRequests();

    const float x = *sample;
    // The eight steps run in a straight line from the previous input to this one: going from 0 to
    // 1 they are 0.125, 0.25 and so on up to 1.
    const float step = (x - previousInput) / static_cast<float> (oversampling);

    for (int j = 1; j <= oversampling; ++j)
    {
        const float u = previousInput + step * static_cast<float> (j);
        const float v = gain.getNextValue() * 1.5f * u;

        const float w = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values must be moved first, or x2 and y2 would receive the new sample as well.
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = w;

        const float c = transferCurve (w);
        const float y = lowPassP * (c + lowPassIn) - lowPassQ * lowPassOut;
        lowPassIn = c;
        lowPassOut = y;
        scratch[static_cast<size_t> (j - 1)] = y;
    }

    previousInput = x;
    // Only the eighth low-pass result is kept, which brings the rate back down; the other seven
    // were still needed to advance the filters.
    const float m = mix.getNextValue();
    *sample = (1.0f - m) * x + m * (scratch[oversampling - 1] * makeupGain * outputScale);
}

void MDistortion::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        process (samples + i);
}

void MDistortion::processImpulseResponse (float* sample) noexcept
{
    processImpulseResponse (sample, 1);
}

void MDistortion::processImpulseResponse (float* samples, int numSamples) noexcept
{
    // Also keeps a negative count from turning into a huge size_t in the cast below.
    if (numSamples <= 0)
        return;
    for (int i = 0; i < numSamples; ++i)
        samples[i] *= impulseResponseInputGain;
    convolver.process (samples, samples, static_cast<size_t> (numSamples));
    for (int i = 0; i < numSamples; ++i)
        samples[i] *= impulseResponseOutputGain;
}

} // namespace orvel
