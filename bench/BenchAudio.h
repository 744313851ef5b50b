#pragma once

// Shared by the audio benchmarks: a noise input and the real-time share.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace orvel::bench
{

inline std::vector<float> noise (size_t n)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> v (n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

/** Time per iteration over one second of audio (range(0) frames), in per cent. */
inline void reportRealTime (benchmark::State& state)
{
    state.counters["cpu_%"]
        = benchmark::Counter (0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * state.range (0));
}

} // namespace orvel::bench
