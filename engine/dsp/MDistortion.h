#pragma once

#include "FFTConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace orvel
{

/** One channel of the distortion (an op-amp clipping stage, eight times
    oversampled) and carrier of the impulse-response stage.

    Threads: setDrive, setGain and setMix from any thread; they only store the
    request, which the audio thread takes up at its next sample, so the filter
    coefficients and ramps are only ever touched there. prepare while not
    processing. process and processImpulseResponse on the audio thread. */
class MDistortion
{
public:
    static constexpr int oversampling = 8;

    /** Not real-time safe: loads the built-in impulse response. */
    MDistortion();

    MDistortion (const MDistortion&) = delete;
    MDistortion& operator= (const MDistortion&) = delete;

    /** Drive 0..1. The drive filter follows the drive and the sample rate at
        once (its coefficients are recomputed when either changes). */
    void setDrive (float drive, double sampleRate) noexcept;
    /** Gain and mix, 0..1, ramp linearly over 441 steps. */
    void setGain (float gain) noexcept;
    void setMix (float mix) noexcept;

    /** Zeroes the drive filter and takes the sample rate for it. */
    void prepare (double sampleRate) noexcept;

    /** Forgets every past sample (filters, oversampling, impulse response);
        settings and ramps stay. Audio thread; never allocates. */
    void clearState() noexcept;

    /** One sample in place through the distortion, dry/wet mixed. */
    void process (float* sample) noexcept;
    void process (float* samples, int numSamples) noexcept;

    /** One sample in place through the built-in impulse response, fully wet. */
    void processImpulseResponse (float* sample) noexcept;
    void processImpulseResponse (float* samples, int numSamples) noexcept;

    /** The transfer curve f(w), interpolated from the table, w clamped to +-4.5. */
    static float transferCurve (float w) noexcept;

    static constexpr float makeupGain = 6.2215986f;
    static constexpr float outputScale = 0.38f;
    static constexpr float impulseResponseInputGain = 0.02f;
    static constexpr float impulseResponseOutputGain = 2.7f;

private:
    void updateFromRequests() noexcept;
    void computeDriveFilter (float drive, double sampleRate) noexcept;
    void designDecimationFilter() noexcept;

    float previousInput = 0.0f;

    // Drive filter, normalised by a0.
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    // Decimation low-pass: y = p * (c + previous c) - q * previous y.
    float lowPassP = 0.0f, lowPassQ = 0.0f;
    float lowPassIn = 0.0f, lowPassOut = 0.0f;

    std::array<float, oversampling> scratch {};

    float driveValue = 0.99f; // drive the filter was computed for
    float coefficientRate = 44100.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix;

    std::atomic<float> requestedDrive { 0.9f };
    std::atomic<double> requestedRate { 44100.0 };
    std::atomic<float> requestedGain { 1.0f };
    std::atomic<float> requestedMix { 1.0f };

    fftconvolver::ImprovConv convolver;
};

} // namespace orvel
