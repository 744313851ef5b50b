#pragma once

#include "../dsp/MDistortion.h"
#include "../MInstrumentSettings.h"
#include "MBiquad.h"
#include "MPublished.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace orvel
{

/** Stereo delay with a high- and low-pass on what is heard; the feedback
    path takes the unfiltered delayed sample.

    Threads: audio thread, apart from prepare (never during process). */
class MDelay
{
public:
    /** 8 seconds at 192 kHz. Lengths are held to this, so above 192 kHz the
        longest delay is shorter than 8 seconds. */
    static constexpr int bufferLength = 1536000;

    /** Allocates both buffers. */
    MDelay();

    MDelay (const MDelay&) = delete;
    MDelay& operator= (const MDelay&) = delete;

    /** Zeroes the lines, resets the indices and the mix ramp, designs the
        colouring filters (150 Hz high-pass, 12 kHz low-pass) for sr. */
    void prepare (double sampleRate) noexcept;

    /** truncate(seconds * sampleRate), held to 0..bufferLength. */
    static int lengthFor (double seconds, double sampleRate) noexcept;

    /** Lengths in samples; a line whose index is past a new, shorter length
        wraps at its next sample. 0 acts as a one-sample delay. */
    void setLengths (int left, int right) noexcept;
    void setFeedback (float newFeedback) noexcept { feedback = newFeedback; }
    void setMix (float target) noexcept { mix.setTargetValue (target); }

    /** One sample of both lines, in place. */
    void process (float* left, float* right) noexcept;

    /** Silent lines and filters; lengths, feedback and mix stay. */
    void clear() noexcept;

    /** Lengths, feedback and mix as a new delay has them; prepare follows. */
    void restart() noexcept;

    int getLengthLeft() const noexcept { return lengthLeft; }
    int getLengthRight() const noexcept { return lengthRight; }

private:
    int indexLeft = 0, indexRight = 0;
    int lengthLeft = 0, lengthRight = 0;
    float outputLeft = 0.0f, outputRight = 0.0f;
    float feedback = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix;
    std::vector<float> bufferLeft, bufferRight;
    // Whether process wrote the lines since they were last zeroed: 12 MB
    // left silent need no second pass.
    bool linesWritten = false;
    void zeroLines() noexcept;
    MBiquadCoefficients highPass, lowPass;
    MBiquad highPassLeft, highPassRight, lowPassLeft, lowPassRight;
};

/** Stereo chorus: two sine-modulated delay lines with cross feedback.

    Threads: audio thread, apart from prepare (never during process). */
class MChorus
{
public:
    /** Two 4410-sample lines, oscillators at 0.7 and 0.9 Hz at 44.1 kHz. */
    MChorus();

    MChorus (const MChorus&) = delete;
    MChorus& operator= (const MChorus&) = delete;

    /** New zeroed lines of 0.1 s; oscillators back to 0.7 and 0.9 Hz at sr,
        their phases kept. */
    void prepare (float sampleRate);

    void setFrequencies (float left, float right) noexcept;
    void setDepth (float target) noexcept { depth.setTargetValue (target); }
    void setMix (float target) noexcept { mix.setTargetValue (target); }

    void process (float* left, float* right) noexcept;

    /** Silent lines; rates, depth and mix stay. */
    void clear() noexcept;

    /** Depth, mix and oscillator phases as a new chorus has them; prepare
        follows. */
    void restart() noexcept;

    /** The delays of the last sample, in samples. */
    float getDelayLeft() const noexcept { return delayLeft; }
    float getDelayRight() const noexcept { return delayRight; }

private:
    struct Oscillator
    {
        float frequency = 0.0f, sampleRate = 44100.0f, phase = 0.0f, increment = 0.0f;

        void setFrequency (float hz) noexcept;
        float next() noexcept;
    };

    struct Line
    {
        int writeIndex = 0;
        std::vector<float> buffer;

        float read (float delay) const noexcept;
        void write (float value) noexcept;
    };

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> depth, mix;
    float baseDelay = 0.5f;
    float feedback = 0.45f;
    float delayLeft = 0.0f, delayRight = 0.0f;
    Oscillator oscillatorLeft, oscillatorRight;
    Line lineLeft, lineRight;
};

/** What update derives from the settings: computed on the thread that
    changed them and handed whole to the audio thread. */
struct MEffectParameters
{
    uint8_t distortionOn = 0, irStageOn = 0, delayOn = 0, chorusOn = 0, reverbOn = 0;
    int32_t delaySync[2] = { 0, 0 };    // as last set, for tempo changes
    float delaySetTime = 0.25f;         // delayTime as last set
    double delayTime[2] = { 0.0, 0.0 }; // seconds
    int32_t delayLength[2] = { 0, 0 };  // samples
    float delayFeedback = 0.0f;
    float delayMix = 1.0f;
    float chorusFrequency[2] = { 0.7f, 0.9f };
    float chorusDepth = 0.5f;
    float chorusMix = 0.5f;
    juce::Reverb::Parameters reverb;
};

/** The effect chain of the first output pair: distortion, impulse-response
    stage, delay, chorus, reverb.

    Threads: update and setTempo from any thread, without locks; what they
    derive reaches the audio thread whole before its next sample. prepare
    allocates and must not overlap process. process on the audio thread. */
class MEffects
{
public:
    /** Note values of the delay sync indices 1..13 (index 0: delayTime). */
    static constexpr std::array<int, 14> noteValues { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };

    /** Longest delay time accepted; longer ones keep the line as it was. */
    static constexpr float maxDelayTime = 8.0f;

    MEffects();

    MEffects (const MEffects&) = delete;
    MEffects& operator= (const MEffects&) = delete;

    void prepare (double sampleRate);
    void update (const MInstrumentSettings& settings) noexcept;

    /** Stores the tempo; a running delay follows it at once (its synced
        lines get new lengths) without reading the settings again. */
    void setTempo (float bpm, int denominator) noexcept;
    float getTempo() const noexcept { return tempo.load (std::memory_order_relaxed); }
    int getTimeSigDenominator() const noexcept { return timeSigDenominator.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    /** The delay switch as the last update left it. */
    bool isDelayOn() const noexcept;

    /** Seconds for one delay line: the synced note value when the index is
        1..13 and the tempo positive, otherwise delayTime. */
    static double delayTimeFor (int syncIndex, float delayTime, float bpm, int denominator) noexcept;

    /** The newest parameters handed to the audio thread. May yield to
        writers: not for the audio thread, whose paths (update, setTempo,
        process) never wait. */
    MEffectParameters parameters() const noexcept;

    /** Audio thread: one sample of the first output pair. */
    void process (float& left, float& right) noexcept;

    /** Audio thread: takes newer parameters; false when no stage runs, so
        process would leave every sample as it is. */
    bool takeParameters() noexcept;

    /** While process does not run: every stage as a new chain has it before
        its first update and prepare (states, ramps, rate and tempo), the
        parameters last published kept. Then update and prepare as after a
        load. Allocates. */
    void restart();

private:
    void apply (const MEffectParameters& next) noexcept;
    void deriveDelayLines (MEffectParameters& p) const noexcept;

    juce::Reverb reverb;
    MDelay delay;
    std::array<MDistortion, 2> distortion;
    std::array<MDistortion, 2> irStage;
    MChorus chorus;

    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<float> tempo { 120.0f };
    std::atomic<int> timeSigDenominator { 4 };

    MPublished<MEffectParameters> published;
    MEffectParameters current;                      // audio thread
    uint32_t seen = 0;                              // audio thread
    bool distortionRan = false, irStageRan = false; // since built (audio thread)
};

} // namespace orvel
