// Speed of the DSP stages in real-time terms: every iteration renders one
// second of stereo audio one sample at a time, the way the render loop calls
// them, and "cpu_%" is the share of one core that costs.

#include "dsp/FFTConvolver.h"
#include "dsp/MDistortion.h"
#include "dsp/MDspTables.h"

#include "BenchAudio.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace
{
using orvel::bench::noise;
using orvel::bench::reportRealTime;

// Times the impulse-response stage alone. Its cpu_% can be set against the naive reference below,
// which gets the same noise, frame counts and loop shape.
void BM_ImpulseResponseStage (benchmark::State& state)
{
    // The argument is both a frame count and a sample rate: 44100 frames last one second at 44100
    // Hz, and the percentage holds only while an iteration covers exactly one second.
    const auto frames = static_cast<size_t> (state.range (0));
    auto left = std::make_unique<orvel::MDistortion>();
    auto right = std::make_unique<orvel::MDistortion>();
    // Interleaved stereo, left at 2n and right at 2n + 1. The generator's seed is fixed, so each
    // benchmark here gets the same samples for the same frame count.
    const auto input = noise (2 * frames);
    for (auto _ : state)
    {
        for (size_t n = 0; n < frames; ++n)
        {
            // The stage overwrites the sample it is given, so it works on copies and every
            // iteration starts from the same input.
            float l = input[2 * n], r = input[2 * n + 1];
            left->processImpulseResponse (&l);
            right->processImpulseResponse (&r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    // An iteration of 10 ms reports as 1 %. Items are stereo frames, not single samples.
    reportRealTime (state);
}

// The reference: a Convolver of 128-sample blocks fed one sample per call, so
// each sample and channel costs a 256-point forward and inverse FFT.
void BM_ImpulseResponseNaiveReference (benchmark::State& state)
{
    const auto frames = static_cast<size_t> (state.range (0));
    // One convolver per channel, as each carries its own signal history from call to call. Loading
    // the response happens before the timed loop and is not counted.
    std::array<fftconvolver::Convolver, 2> conv;
    for (auto& c : conv)
        c.init (128, orvel::builtInImpulseResponse, orvel::builtInImpulseResponseSize);
    const auto input = noise (2 * frames);
    for (auto _ : state)
    {
        for (size_t n = 0; n < frames; ++n)
        {
            float l = input[2 * n] * 0.02f, r = input[2 * n + 1] * 0.02f;
            // Input and output are the same variable. At 44100 frames this makes 88200 calls per
            // iteration over both channels.
            conv[0].process (&l, &l, 1);
            conv[1].process (&r, &r, 1);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    reportRealTime (state);
}

void BM_Distortion (benchmark::State& state)
{
    const auto frames = static_cast<size_t> (state.range (0));
    const double rate = static_cast<double> (frames);
    auto left = std::make_unique<orvel::MDistortion>();
    auto right = std::make_unique<orvel::MDistortion>();
    // The list holds raw pointers because a unique_ptr cannot be copied out of an initializer
    // list; left and right keep ownership.
    for (auto* d : { left.get(), right.get() })
    {
        d->prepare (rate);
        d->setDrive (0.8f, rate);
        d->setGain (0.9f);
        d->setMix (0.7f);
    }
    const auto input = noise (2 * frames);
    for (auto _ : state)
    {
        for (size_t n = 0; n < frames; ++n)
        {
            float l = input[2 * n], r = input[2 * n + 1];
            left->process (&l);
            right->process (&r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    reportRealTime (state);
}

// Distortion followed by the impulse-response stage, as the chain runs them.
void BM_DistortionAndImpulseResponse (benchmark::State& state)
{
    const auto frames = static_cast<size_t> (state.range (0));
    const double rate = static_cast<double> (frames);
    // Stages 0 and 1 distort left and right, 2 and 3 convolve left and right, so no object serves
    // two roles.
    std::array<std::unique_ptr<orvel::MDistortion>, 4> stages;
    for (auto& d : stages)
    {
        d = std::make_unique<orvel::MDistortion>();
        d->prepare (rate);
        // Gain and mix keep their initial values here, unlike in BM_Distortion, so the two results
        // do not differ by the convolution alone.
        d->setDrive (0.8f, rate);
    }
    const auto input = noise (2 * frames);
    for (auto _ : state)
    {
        for (size_t n = 0; n < frames; ++n)
        {
            float l = input[2 * n], r = input[2 * n + 1];
            stages[0]->process (&l);
            stages[1]->process (&r);
            // Takes the distorted value that stage 0 left in l.
            stages[2]->processImpulseResponse (&l);
            stages[3]->processImpulseResponse (&r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    reportRealTime (state);
}

} // namespace

// Another rate needs only another Arg, since buffer length and rate both follow from it.
BENCHMARK (BM_ImpulseResponseStage)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImpulseResponseNaiveReference)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Distortion)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DistortionAndImpulseResponse)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
