// Voice throughput: N sustained voices at 48 kHz for each interpolation,
// from memory and streaming, beside a plain loop that only reads and
// interpolates the same data. Goals, in ns per stereo voice-sample with 2048
// voices: "High" from memory at most 5.5 ("Mid" and "Low" no slower),
// streaming at most 7 counting the worker's refills (process CPU time).
// Also: the fixed cost of a render without voices, and the block in which a
// 128-note chord starts against an average block of the same voices (goal:
// at most 3x).
//
// The machine may be shared: compare figures of one run, in rounds, e.g.
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true (medians of interleaved rounds).

#include "../tests/support/TestInstrument.h"

#include <playback/MVoice.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace
{
constexpr int blockSize = 256;
constexpr float rate = 48000.0f;
constexpr int sampleFrames = 200000;

std::vector<int32_t> noise (int frames)
{
    std::vector<int32_t> samples;
    uint32_t state = 1;

    for (int i = 0; i < frames * 2; ++i)
    {
        state = state * 1664525u + 1013904223u;
        samples.push_back ((int16_t) (state >> 16) / 4);
    }

    return samples;
}

void voices (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const int interpolation = (int) state.range (1);
    const bool streaming = state.range (2) != 0;

    TestInstrument t (streaming, 8192, count, rate);
    t.instrument.settings.interpolation = interpolation;
    t.instrument.settings.clipOutput = 0;
    t.addZone (t.group(), t.wave ("noise.wav", 2, noise (sampleFrames), 44100), 0, 127, 0, 127,
        [] (MZone& z)
        {
            z.playbackMode = 2;
            z.loopStart = 1000;
            z.loopEnd = sampleFrames - 1000;
            z.release = 100;
        });

    // Every voice its own pitch: notes spread over the keyboard, then fine
    // offsets through a stacked group of the same zone.
    for (int v = 0; v < count; ++v)
        t.noteOn (0, 24 + (v * 7) % 72, 100);

    Block block (2, blockSize);
    t.instrument.render (block.pointers.data(), 2, blockSize);

    for (auto _ : state)
    {
        t.instrument.render (block.pointers.data(), 2, blockSize);
        benchmark::DoNotOptimize (block.data[0][0]);
    }

    const double voiceSamples = (double) count * blockSize * (double) state.iterations();
    state.counters["ns_per_voice_sample"]
        = benchmark::Counter (voiceSamples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"]
        = benchmark::Counter ((double) blockSize * (double) state.iterations() / rate, benchmark::Counter::kIsRate);
    state.counters["active"] = t.activeVoices();
    state.counters["underrun_frames"] = (double) t.instrument.underrunFrames();
}

/** A render with no voice sounding: what every block costs at least. */
void silentRender (benchmark::State& state)
{
    TestInstrument t (false, 8192, 2048, rate);
    t.addZone (t.group(), t.wave ("noise.wav", 2, noise (1000), 44100));
    Block block (2, blockSize);

    for (auto _ : state)
    {
        t.instrument.render (block.pointers.data(), 2, blockSize);
        benchmark::DoNotOptimize (block.data[0][0]);
    }

    state.counters["ms_per_audio_second"]
        = benchmark::Counter ((double) blockSize * (double) state.iterations() / rate * 1e-3,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The block in which a 128-note chord starts, against the blocks that
    follow with the same voices sounding (medians). */
void chordBlock (benchmark::State& state)
{
    constexpr int notes = 128, following = 8;
    TestInstrument t (false, 8192, notes, rate);
    t.instrument.settings.clipOutput = 0;
    t.addZone (t.group(), t.wave ("noise.wav", 2, noise (sampleFrames), 44100), 0, 127, 0, 127,
        [] (MZone& z)
        {
            z.playbackMode = 2;
            z.loopStart = 1000;
            z.loopEnd = sampleFrames - 1000;
        });

    Block block (2, blockSize);
    std::vector<double> first, steady;
    using Clock = std::chrono::steady_clock;

    auto timed = [&]
    {
        const auto begin = Clock::now();
        t.instrument.render (block.pointers.data(), 2, blockSize);
        benchmark::DoNotOptimize (block.data[0][0]);
        return std::chrono::duration<double> (Clock::now() - begin).count();
    };

    for (auto _ : state)
    {
        t.instrument.stopAllVoices();

        for (int n = 0; n < notes; ++n)
            t.noteOn (0, n, 100);

        double total = 0.0;
        const double chord = timed();
        first.push_back (chord);
        total += chord;

        for (int b = 0; b < following; ++b)
        {
            const double s = timed();
            steady.push_back (s);
            total += s;
        }

        state.SetIterationTime (total);
    }

    auto median = [] (std::vector<double> v)
    {
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        return v[v.size() / 2];
    };

    state.counters["chord_block_us"] = median (first) * 1e6;
    state.counters["average_block_us"] = median (steady) * 1e6;
    state.counters["worst_block_ratio"] = median (first) / median (steady);
}

/** The floor: read four stereo frames and interpolate, nothing else. */
void plainLoop (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto data = noise (sampleFrames);
    std::vector<int16_t> frames (data.begin(), data.end());
    std::vector<double> positions ((size_t) count), increments ((size_t) count);

    for (int v = 0; v < count; ++v)
    {
        positions[(size_t) v] = 1000.0 + v;
        increments[(size_t) v] = std::pow (2.0, ((v * 7) % 72 - 36) / 12.0) * 44100.0 / rate;
    }

    std::vector<float> left (blockSize), right (blockSize);

    for (auto _ : state)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);

        for (int v = 0; v < count; ++v)
        {
            double p = positions[(size_t) v];

            for (int j = 0; j < blockSize; ++j)
            {
                const auto i = (size_t) p;
                const float f = (float) (p - (double) i);
                const int16_t* y = frames.data() + 2 * (i - 1);
                constexpr float s = 1.0f / 32768.0f;
                left[(size_t) j] += MVoice::interpolate (2, y[0] * s, y[2] * s, y[4] * s, y[6] * s, f);
                right[(size_t) j] += MVoice::interpolate (2, y[1] * s, y[3] * s, y[5] * s, y[7] * s, f);
                p += increments[(size_t) v];

                if (p >= sampleFrames - 1000)
                    p -= sampleFrames - 2000;
            }

            positions[(size_t) v] = p;
        }

        benchmark::DoNotOptimize (left[0]);
    }

    const double voiceSamples = (double) count * blockSize * (double) state.iterations();
    state.counters["ns_per_voice_sample"]
        = benchmark::Counter (voiceSamples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Process CPU time: a streaming run counts the worker's refills too.
BENCHMARK (voices)
    ->ArgsProduct ({ { 16, 256, 2048 }, { 0, 1, 2 }, { 0, 1 } })
    ->ArgNames ({ "voices", "interpolation", "streaming" })
    ->MeasureProcessCPUTime()
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (silentRender)->Unit (benchmark::kMicrosecond);
BENCHMARK (chordBlock)->UseManualTime()->Unit (benchmark::kMicrosecond);

BENCHMARK (plainLoop)->Arg (256)->Arg (2048)->ArgName ("voices")->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
