// Speed of the effect chain in real-time terms: every iteration runs one
// second of stereo audio one sample at a time, the way the render loop does,
// and "cpu_%" is the share of one core that costs. Goal: the whole chain
// with every effect on below 5 % at 48 kHz.

#include "MInstrumentSettings.h"
#include "playback/MBiquad.h"
#include "playback/MEffects.h"

#include "BenchAudio.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
using orvel::bench::noise;
using orvel::bench::reportRealTime;

enum Effect
{
    none = 0,
    distortion = 1,
    impulseResponse = 2,
    delay = 4,
    chorus = 8,
    reverb = 16,
    all = 31
};

template <int effects> void BM_Chain (benchmark::State& state)
{
    const auto frames = static_cast<size_t> (state.range (0));
    auto fx = std::make_unique<orvel::MEffects>();
    fx->prepare (static_cast<double> (frames));

    auto s = orvel::MInstrumentSettings::defaults();
    s.distortionEnable = (effects & distortion) != 0;
    s.convolutionEnable = (effects & impulseResponse) != 0;
    s.delayEnable = (effects & delay) != 0;
    s.delayFeedback = 0.4f;
    s.chorusEnable = (effects & chorus) != 0;
    s.reverbEnable = (effects & reverb) != 0;
    fx->update (s);

    const auto input = noise (2 * frames);
    for (auto _ : state)
    {
        for (size_t n = 0; n < frames; ++n)
        {
            float l = input[2 * n], r = input[2 * n + 1];
            fx->process (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    reportRealTime (state);
}

// The master filter on both channels, as the render loop runs it.
void BM_MasterFilter (benchmark::State& state)
{
    const auto frames = static_cast<size_t> (state.range (0));
    orvel::MMasterFilter filter;
    filter.setDesign (1, 0.3f, static_cast<double> (frames));
    const auto input = noise (2 * frames);
    for (auto _ : state)
    {
        for (size_t n = 0; n < frames; ++n)
        {
            float l = input[2 * n], r = input[2 * n + 1];
            filter.process (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    reportRealTime (state);
}

} // namespace

#define ORVEL_RATES ->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond)

BENCHMARK (BM_MasterFilter) ORVEL_RATES;
BENCHMARK_TEMPLATE (BM_Chain, none) ORVEL_RATES;
BENCHMARK_TEMPLATE (BM_Chain, distortion) ORVEL_RATES;
BENCHMARK_TEMPLATE (BM_Chain, impulseResponse) ORVEL_RATES;
BENCHMARK_TEMPLATE (BM_Chain, delay) ORVEL_RATES;
BENCHMARK_TEMPLATE (BM_Chain, chorus) ORVEL_RATES;
BENCHMARK_TEMPLATE (BM_Chain, reverb) ORVEL_RATES;
BENCHMARK_TEMPLATE (BM_Chain, all) ORVEL_RATES;

BENCHMARK_MAIN();
