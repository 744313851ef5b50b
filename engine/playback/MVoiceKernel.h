#pragma once

// The voice step for 16-bit frames (a zone's memory or a stream buffer), two
// output samples at a time in SSE2 lanes (left and right of sample j, then
// of sample j + 1). SSE2 is every x86-64's baseline; elsewhere voices use
// the per-sample step alone.
//
// It does the same float and double operations in the same order as the
// per-sample step in MVoiceRender.h, so its output is equal bit for bit: the
// int16 to float conversion and the 1/32768 scale are exact, and a product of
// two floats is exact in double, so a steady double gain rounds like a float
// multiply. (A build that fuses multiplies and adds would break the equality
// in either step; the reference test would say so.) Samples where something happens (the read window leaves the
// frames held, the envelope ends or finishes, the voice reaches its end, the
// gain is still gliding) go through the per-sample step one at a time.

#include "MVoiceRender.h"

#if defined(__SSE2__)
# include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace orvel
{

/** Calls run (method, mono) with the interpolation method and the channel
    layout as compile-time constants (std::integral_constant and
    std::bool_constant); an interpolation outside 0..2 takes other(). */
template <typename Run, typename Other>
inline int dispatchVoiceKernel (int interpolation, bool mono, Run&& run, Other&& other)
{
    using Stereo = std::false_type;
    using Mono = std::true_type;

    switch (interpolation * 2 + (mono ? 1 : 0))
    {
        case 0:
            return run (std::integral_constant<int, 0> {}, Stereo {});
        case 1:
            return run (std::integral_constant<int, 0> {}, Mono {});
        case 2:
            return run (std::integral_constant<int, 1> {}, Stereo {});
        case 3:
            return run (std::integral_constant<int, 1> {}, Mono {});
        case 4:
            return run (std::integral_constant<int, 2> {}, Stereo {});
        case 5:
            return run (std::integral_constant<int, 2> {}, Mono {});
        default:
            return other();
    }
}

/** Asks for the first cache lines from frames on (a hint; never faults). */
inline void prefetchFrames (const int16_t* frames) noexcept
{
#if defined(__SSE2__)
    const auto* line = reinterpret_cast<const char*> (frames);

    for (int n = 0; n < 4; ++n)
        _mm_prefetch (line + 64 * n, _MM_HINT_T0);
#else
    (void) frames;
#endif
}

#if defined(__SSE2__)

namespace voicekernel
{
/** The interpolation of MVoice::interpolate, on four lanes. */
template <int method> inline __m128 interpolate (__m128 ym1, __m128 y0, __m128 y1, __m128 y2, __m128 f) noexcept
{
    const auto k = [] (float v) { return _mm_set1_ps (v); };

    if constexpr (method == 0)
    {
        return _mm_add_ps (y0, _mm_mul_ps (_mm_sub_ps (y1, y0), f));
    }
    else if constexpr (method == 1)
    {
        const __m128 c1 = _mm_mul_ps (_mm_sub_ps (y1, ym1), k (0.5f));
        const __m128 c2
            = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (ym1, _mm_mul_ps (k (2.5f), y0)), _mm_mul_ps (k (2.0f), y1)),
                _mm_mul_ps (k (0.5f), y2));
        const __m128 c3
            = _mm_add_ps (_mm_mul_ps (k (1.5f), _mm_sub_ps (y0, y1)), _mm_mul_ps (k (0.5f), _mm_sub_ps (y2, ym1)));
        return _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, f), c2), f), c1), f), y0);
    }
    else
    {
        const __m128 z = _mm_sub_ps (f, k (0.5f));
        const __m128 e1 = _mm_add_ps (y1, y0), o1 = _mm_sub_ps (y1, y0);
        const __m128 e2 = _mm_add_ps (y2, ym1), o2 = _mm_sub_ps (y2, ym1);
        const __m128 c0 = _mm_add_ps (_mm_mul_ps (k (0.45868972f), e1), _mm_mul_ps (k (0.04131402f), e2));
        const __m128 c1 = _mm_add_ps (_mm_mul_ps (k (0.48068026f), o1), _mm_mul_ps (k (0.17577925f), o2));
        const __m128 c2 = _mm_add_ps (_mm_mul_ps (k (-0.246185f), e1), _mm_mul_ps (k (0.24614027f), e2));
        const __m128 c3 = _mm_add_ps (_mm_mul_ps (k (-0.36030924f), o1), _mm_mul_ps (k (0.10174986f), o2));
        return _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, z), c2), z), c1), z), c0);
    }
}

/** Frames i-1 .. i+2 as floats: [y-1 L, y-1 R, y0 L, y0 R] and
    [y1 L, y1 R, y2 L, y2 R]; mono frames as [y-1, y0, y1, y2] twice over. */
template <bool mono> inline void loadFrames (const int16_t* frames, int64_t i, __m128& low, __m128& high) noexcept
{
    // Scaled before interpolating, as the per-sample step does: scaling the
    // result instead could round differently where a term falls below the
    // float's normal range.
    const __m128 scale = _mm_set1_ps (1.0f / 32768.0f);

    if constexpr (mono)
    {
        const __m128i raw = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (frames + (i - 1)));
        const __m128 y = _mm_mul_ps (_mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (raw, raw), 16)), scale);
        low = _mm_unpacklo_ps (y, y);
        high = _mm_unpackhi_ps (y, y);
    }
    else
    {
        const __m128i raw = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (frames + 2 * (i - 1)));
        low = _mm_mul_ps (_mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (raw, raw), 16)), scale);
        high = _mm_mul_ps (_mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpackhi_epi16 (raw, raw), 16)), scale);
    }
}

/** Two floats into the low lanes. */
inline __m128 loadPair (const float* p) noexcept
{
    return _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p));
}

/** One plain sample of a stretch: where it reads and its envelope. */
struct Tap
{
    int64_t frame;
    float fraction;
    float envelope;
};

/** The interpolated, enveloped and gained stereo value of taps a and b, as
    [a L, a R, b L, b R]. */
template <int method, bool mono>
inline __m128 voiceValue (const int16_t* frames, const Tap& a, const Tap& b, __m128 gains) noexcept
{
    __m128 aLow, aHigh, bLow, bHigh;
    loadFrames<mono> (frames, a.frame, aLow, aHigh);
    loadFrames<mono> (frames, b.frame, bLow, bHigh);

    const __m128 ym1 = _mm_movelh_ps (aLow, bLow);
    const __m128 y0 = _mm_movehl_ps (bLow, aLow);
    const __m128 y1 = _mm_movelh_ps (aHigh, bHigh);
    const __m128 y2 = _mm_movehl_ps (bHigh, aHigh);
    const __m128 f = _mm_setr_ps (a.fraction, a.fraction, b.fraction, b.fraction);

    // A whole frame is read as it is, not interpolated.
    const __m128 whole = _mm_cmpeq_ps (f, _mm_setzero_ps());
    const __m128 value
        = _mm_or_ps (_mm_and_ps (whole, y0), _mm_andnot_ps (whole, interpolate<method> (ym1, y0, y1, y2, f)));

    const __m128 enveloped = _mm_mul_ps (value, _mm_setr_ps (a.envelope, a.envelope, b.envelope, b.envelope));
    return _mm_mul_ps (enveloped, gains);
}
} // namespace voicekernel

template <int method, bool mono, bool stream>
int MVoice::renderPlainStretch (
    const PlainFrames& source, float* outLeft, float* outRight, int count, const MRunModulation& mod, int offset)
{
    using namespace voicekernel;

    const MZone& z = *zone;
    const double targetLeft = (double) (z.zoneGain * z.panLeft * velocityGain);
    const double targetRight = (double) (z.zoneGain * z.panRight * velocityGain);

    // A gain still gliding toward its target takes the per-sample step.
    if (gainLeft != targetLeft || gainRight != targetRight || outLeft == outRight)
        return 0;

    float* __restrict left = outLeft;
    float* __restrict right = outRight;
    const int16_t* frames = source.frames;
    const int64_t first = source.first;
    const bool looping = z.playbackMode == 2;
    const double loopStart = (double) z.loopStart, loopEnd = (double) z.loopEnd;
    const double sampleEnd = looping && z.loopEnd > z.sampleEnd ? loopEnd : (double) z.sampleEnd; // as the step's
    double low = source.low, high = source.high;
    const double end = source.end;
    bool passed = loopPassed;

    // From memory, four frames that cross the loop's seam are read wrapped,
    // as a stream holds them: by the per-sample step, so the plain reads
    // stay clear of the seam on both sides.
    auto keepClearOfSeam = [&]
    {
        if (stream || ! looping || loopEnd <= loopStart)
            return;

        high = std::min (source.high, loopEnd - 2.0);

        if (passed)
            low = std::max (source.low, loopStart + 1.0);
    };

    keepClearOfSeam();
    const bool lfoOnPitch = loadRelaxed (instrument.settings.lfoTarget) == 1;
    const bool gliding = glideTime > 0.0f;
    const float step = glideStep, target = glideTarget;
    const float base = (float) baseIncrement;
    const float maxStep = maxIncrement;

    // The envelope's stage for this stretch; an attack may end inside it,
    // and a decay that stops moving stays where it is.
    enum class Stage
    {
        steady,
        release,
        attack,
        decay
    };

    Stage stage = releasing          ? Stage::release
        : attacking                  ? Stage::attack
        : z.decayCoefficient != 0.0f ? Stage::decay
                                     : Stage::steady;
    const float releaseRate = pending || killed ? fastReleaseRate : z.releaseCoefficient;
    const float attackRate = z.attackCoefficient, decayRate = z.decayCoefficient, sustain = z.sustainGain;

    if (stage == Stage::release && z.releaseCoefficient == 0.0f)
        return 0;

    // A steady double gain equals a float multiply (see above).
    const __m128 gains = _mm_setr_ps ((float) targetLeft, (float) targetRight, (float) targetLeft, (float) targetRight);

    const float* bend = mod.pitchBend + offset;
    const float* lfo = mod.lfoPitch + offset;
    const uint8_t* moving = mod.pitchMoving + offset;
    const float* master = mod.masterGain + offset;
    const float* panLeft = mod.panLeft + offset;
    const float* panRight = mod.panRight + offset;

    double pos = position, inc = increment;
    double readAt = stream ? *source.streamPosition : position;
    float env = envelope, ratio = glideRatio;

    // Ask for the frames this stretch will read all at once: a voice's data
    // is seldom in cache when its turn comes, and misses in flight together
    // cost little more than one.
    if (readAt >= low && inc > 0.0)
    {
        constexpr int64_t channels = mono ? 1 : 2;
        const double last = std::min (readAt + inc * count + 3.0, high + 2.0);
        const auto* line = reinterpret_cast<const char*> (frames + channels * ((int64_t) readAt - 1 - first));
        const auto* stop = reinterpret_cast<const char*> (frames + channels * ((int64_t) last - first));

        for (int n = 0; line < stop && n < 64; line += 64, ++n)
            _mm_prefetch (line, _MM_HINT_T0);
    }

    // One sample's scalar step; false (and nothing changed) when the sample
    // needs the per-sample step.
    auto advance = [&] (int j, Tap& tap) noexcept
    {
        if (! (readAt >= low && readAt < high))
            return false;

        // A stream moves on by the increment before this sample's update.
        const double readNext = readAt + inc;

        if (stream && readNext >= end)
            return false;

        float e = env;
        Stage s = stage;

        switch (s)
        {
            case Stage::release:
                e = MVoiceStep::release (e, releaseRate);

                if (e <= 0.0f)
                    return false;

                break;

            case Stage::attack:
                e = MVoiceStep::attack (e, attackRate);

                if (e > 1.0f)
                {
                    e = 1.0f;
                    s = decayRate != 0.0f ? Stage::decay : Stage::steady;
                }

                break;

            case Stage::decay:
                e = MVoiceStep::decay (e, sustain, decayRate);

                if (e == env)
                    s = Stage::steady;

                break;

            case Stage::steady:
                break;
        }

        float r = ratio;
        double n = inc;
        bool due = moving[j] != 0;

        if (gliding)
        {
            r = MVoiceStep::glide (r, step, target);

            due = true;
        }

        if (due)
        {
            float m = bend[j] * r;

            if (lfoOnPitch)
                m *= lfo[j];

            n = std::min (base * m, maxStep);
        }

        const double next = pos + n;
        const bool wraps = looping && next - loopEnd >= 0.0;
        const double p = wraps ? wrapIntoLoop (next, loopStart, loopEnd) : next;

        if (p >= sampleEnd)
            return false;

        if (wraps && ! passed)
        {
            passed = true;
            keepClearOfSeam();
        }

        const auto whole = (int64_t) readAt;
        tap.frame = whole - first;
        tap.fraction = (float) (readAt - (double) whole);
        tap.envelope = e;
        readAt = stream ? readNext : p;
        pos = p;
        inc = n;
        env = e;
        ratio = r;
        stage = s;
        return true;
    };

    auto mixPair = [&] (int j, const Tap& a, const Tap& b) noexcept
    {
        const __m128 v = voiceValue<method, mono> (frames, a, b, gains);
        const __m128 m = loadPair (master + j);
        const __m128 mixed = _mm_mul_ps (
            _mm_mul_ps (v, _mm_unpacklo_ps (m, m)), _mm_unpacklo_ps (loadPair (panLeft + j), loadPair (panRight + j)));

        // [a L, b L, a R, b R] onto the two outputs.
        const __m128 split = _mm_shuffle_ps (mixed, mixed, _MM_SHUFFLE (3, 1, 2, 0));
        __m128 out = _mm_loadh_pi (loadPair (left + j), reinterpret_cast<const __m64*> (right + j));
        out = _mm_add_ps (out, split);
        _mm_storel_pi (reinterpret_cast<__m64*> (left + j), out);
        _mm_storeh_pi (reinterpret_cast<__m64*> (right + j), out);
    };

    // Samples before the pitch first moves in this stretch.
    int calm = std::min (count, std::max (0, mod.steadyPitch - offset));
    while (calm < count && moving[calm] == 0)
        ++calm;

    int j = 0;

    while (j < count)
    {
        Tap a, b;

        // Steady envelope and pitch: work out how many samples cannot reach
        // an edge (a margin of two covers the rounding of the estimate) and
        // run those without any test.
        if (stage == Stage::steady && ! gliding && inc > 0.0 && j < calm)
        {
            double room = std::min (high, sampleEnd);

            if (looping)
                room = std::min (room, loopEnd);

            if constexpr (stream)
                room = std::min ({ room - pos, high - readAt, end - readAt });
            else
                room -= pos;

            const double fits = room / inc - 2.0;
            const int clear = fits > 0.0 ? (int) std::min (fits, (double) (calm - j)) : 0;
            const int clearEnd = j + (clear & ~1);

            if (readAt >= low)
            {
                auto take = [&] (Tap& tap) noexcept
                {
                    const auto whole = (int64_t) readAt;
                    tap.frame = whole - first;
                    tap.fraction = (float) (readAt - (double) whole);
                    tap.envelope = env;
                    pos += inc;
                    readAt = stream ? readAt + inc : pos;
                };

                for (; j < clearEnd; j += 2)
                {
                    take (a);
                    take (b);
                    mixPair (j, a, b);
                }
            }

            if (j >= count)
                break;
        }

        if (! advance (j, a))
            break;

        if (j + 1 < count && advance (j + 1, b))
        {
            mixPair (j, a, b);
            j += 2;
            continue;
        }

        // A last plain sample on its own.
        const __m128 v = voiceValue<method, mono> (frames, a, a, gains);
        const __m128 mixed
            = _mm_mul_ps (_mm_mul_ps (v, _mm_set1_ps (master[j])), _mm_setr_ps (panLeft[j], panRight[j], 0.0f, 0.0f));
        left[j] += _mm_cvtss_f32 (mixed);
        right[j] += _mm_cvtss_f32 (_mm_shuffle_ps (mixed, mixed, _MM_SHUFFLE (1, 1, 1, 1)));
        ++j;
        break;
    }

    position = pos;
    loopPassed = passed;
    increment = inc;
    envelope = env;
    glideRatio = ratio;
    attacking = stage == Stage::attack;

    if constexpr (stream)
        *source.streamPosition = readAt;

    return j;
}

template <typename Reader, typename Plain>
int MVoice::renderRunKernel (
    Reader& reader, Plain&& plain, float* outLeft, float* outRight, int count, const MRunModulation& mod)
{
    const uint32_t startsBefore = starts;

    for (int j = 0; j < count && active;)
    {
        j += plain (outLeft + j, outRight + j, count - j, j);

        if (j >= count)
            break;

        MRunModulation one;
        one.pitchBend = mod.pitchBend + j;
        one.lfoPitch = mod.lfoPitch + j;
        one.pitchMoving = mod.pitchMoving + j;
        one.masterGain = mod.masterGain + j;
        one.panLeft = mod.panLeft + j;
        one.panRight = mod.panRight + j;
        one.steadyPitch = std::max (0, mod.steadyPitch - j);
        renderRunWith (reader, outLeft + j, outRight + j, 1, one);
        ++j;

        if (starts != startsBefore)
            return j;
    }

    return count;
}

#else

template <typename Reader, typename Plain>
int MVoice::renderRunKernel (
    Reader& reader, Plain&&, float* outLeft, float* outRight, int count, const MRunModulation& mod)
{
    return renderRunWith (reader, outLeft, outRight, count, mod);
}

template <int method, bool mono, bool stream>
int MVoice::renderPlainStretch (const PlainFrames&, float*, float*, int, const MRunModulation&, int)
{
    return 0;
}

#endif

} // namespace orvel
