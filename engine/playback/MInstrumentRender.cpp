// The render loop of MInstrument: per-sample modulation, voices mixed into
// their output pairs, the first pair's processing and clipping.

#include "../MEngine.h"
#include "../MEngineProbe.h"
#include "../MInstrument.h"
#include "../MPanLaw.h"
#include "../MRelaxed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
# include <emmintrin.h>
#endif

namespace orvel
{

namespace
{
/** The last step of every output sample. std::clamp would pass NaN through:
    nothing that is not a finite number leaves the engine. */
float outputSample (float value, bool clip) noexcept
{
    if (! std::isfinite (value))
        return 0.0f;

    return clip ? std::clamp (value, -1.0f, 1.0f) : value;
}

/** The bit of soundedPairs for a pair; the last bit stands for every pair
    from 63 on. */
uint64_t pairBit (int pair) noexcept
{
    return uint64_t (1) << std::min (pair, 63);
}

/** outputSample over count samples of a pair; joint: a sample that is not a
    number on either side silences both, as processFirstPair does. */
void finishPair (float* left, float* right, int count, bool clip, bool joint) noexcept
{
    int j = 0;

#if defined(__SSE2__)
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 low = _mm_set1_ps (-1.0f), high = _mm_set1_ps (1.0f);

    for (; j + 4 <= count; j += 4)
    {
        __m128 l = _mm_loadu_ps (left + j), r = _mm_loadu_ps (right + j);
        // False for infinities and NaN.
        __m128 finiteLeft = _mm_cmple_ps (_mm_and_ps (l, magnitude), largest);
        __m128 finiteRight = _mm_cmple_ps (_mm_and_ps (r, magnitude), largest);

        if (joint)
            finiteLeft = finiteRight = _mm_and_ps (finiteLeft, finiteRight);

        if (clip)
        {
            l = _mm_min_ps (_mm_max_ps (l, low), high);
            r = _mm_min_ps (_mm_max_ps (r, low), high);
        }

        _mm_storeu_ps (left + j, _mm_and_ps (l, finiteLeft));
        _mm_storeu_ps (right + j, _mm_and_ps (r, finiteRight));
    }
#endif

    for (; j < count; ++j)
    {
        if (joint && (! std::isfinite (left[j]) || ! std::isfinite (right[j])))
            left[j] = right[j] = 0.0f;

        left[j] = outputSample (left[j], clip);
        right[j] = outputSample (right[j], clip);
    }
}
} // namespace

void MInstrument::render (float* const* channels, int numChannels, int numSamples)
{
    renderBlock (channels, numChannels, numSamples, false);
}

void MInstrument::renderPerSample (float* const* channels, int numChannels, int numSamples)
{
    renderBlock (channels, numChannels, numSamples, true);
}

void MInstrument::renderBlock (float* const* channels, int numChannels, int numSamples, bool perSample)
{
    if (channels == nullptr || numSamples <= 0 || numChannels < 0)
        return;

    for (int channel = 0; channel < numChannels; ++channel)
        if (channels[channel] != nullptr)
            std::fill (channels[channel], channels[channel] + numSamples, 0.0f);

    if (isSilenced())
        return;

    // Silence while a load or restore replaces the content; a bounce waits.
    MContentReader content (contentLock, isNonRealtime() ? MContentReader::Mode::wait : MContentReader::Mode::tryOnly);

    if (! content)
        return;

    takeRequests();
    const int pairs = numChannels / 2;
    blockLength = numSamples;

    for (int i = 0; i < numSamples;)
    {
        processEvents (i, i == numSamples - 1);

        // A run ends where the next event is due; no event falls inside it.
        int end = perSample ? i + 1 : std::min ({ numSamples, i + runCapacity, nextEventSample (i, numSamples) });
        end = std::max (end, i + 1);

        for (int j = i; j < end; ++j)
            stepModulation (j - i);

        // Counted once for all voices.
        runSteadyPitch = 0;

        while (runSteadyPitch < end - i && runPitchMoving[runSteadyPitch] == 0)
            ++runSteadyPitch;

        soundedPairs = 0;
        renderVoices (channels, numChannels, i, end - i);

        if (streamWakeDue)
        {
            streamWakeDue = false;
            MEngine::wake();
        }

        // Both take what other threads published, so both run.
        const bool filterOn = pairs > 0 && masterFilter.takeDesign();
        const bool effectsOn = pairs > 0 && effects.takeParameters();
        const bool firstPairRuns = filterOn || effectsOn;

        if (firstPairRuns)
            for (int j = i; j < end; ++j)
                processFirstPair (channels[0][j], channels[1][j]);

        // A pair no voice reached is silent and stays so; the first pair
        // with nothing to run only needs what processFirstPair would do.
        const bool clip = loadRelaxed (settings.clipOutput) != 0;

        for (int pair = 0; pair < pairs; ++pair)
            if ((pair == 0 && firstPairRuns) || (soundedPairs & pairBit (pair)) != 0)
                finishPair (
                    channels[2 * pair] + i, channels[2 * pair + 1] + i, end - i, clip, pair == 0 && ! firstPairRuns);

        i = end;
    }

    renderedMs += (double) numSamples * 1000.0 / (double) sampleRate.load (std::memory_order_relaxed);

    if (probe != nullptr)
        probe->blockRendered (channels, numChannels, numSamples);
}

void MInstrument::stepModulation (int runIndex) noexcept
{
    smoothPitchBend();
    smoothMasterGain();
    stepLfo();

    runPitchBend[runIndex] = pitchBendRatio;
    runLfoPitch[runIndex] = currentLfoPitch();
    runPitchMoving[runIndex] = pitchBendMoving || loadRelaxed (settings.lfoDepth) > 0.0f ? 1 : 0;
    runMasterGain[runIndex] = masterGain;
    runPanLeft[runIndex] = panGainLeft;
    runPanRight[runIndex] = panGainRight;
}

void MInstrument::smoothPitchBend() noexcept
{
    // Master tune rides on the bend, so a new one glides in as a bend does.
    const float target = pitchBendTarget * masterTuneRatio;

    if (pitchBendRatio == target)
    {
        pitchBendMoving = false;
        return;
    }

    pitchBendMoving = true;

    if (std::abs (target - pitchBendRatio) < 0.01f)
        pitchBendRatio = target;
    else
        pitchBendRatio += target > pitchBendRatio ? 0.01f : -0.01f;
}

void MInstrument::smoothMasterGain() noexcept
{
    if (std::abs (masterGainTarget - masterGain) < 0.01f)
        masterGain = masterGainTarget;
    else
        masterGain += masterGainTarget > masterGain ? 0.01f : -0.01f;
}

void MInstrument::stepLfo() noexcept
{
    lfoValue = lfo.step();

    switch (lfoTargetInEffect.load (std::memory_order_relaxed))
    {
        case 2:
            // Expression replaces the smoothed gain: 0.5 -+ depth / 2.
            masterGain = (float) std::abs ((double) lfoValue * (double) loadRelaxed (settings.lfoDepth) * 0.5 + 0.5);
            break;

        case 3:
        {
            // The pan law on the LFO's pan; the stored pan setting is left alone.
            const auto law = MPanLaw::at (lfoValue * loadRelaxed (settings.lfoDepth));
            panGainLeft.store (law.left, std::memory_order_relaxed);
            panGainRight.store (law.right, std::memory_order_relaxed);
            break;
        }

        default:
            break;
    }
}

float MInstrument::currentLfoPitch() const noexcept
{
    return semitonesToRatio (lfoValue * loadRelaxed (settings.lfoDepth));
}

void MInstrument::renderVoices (float* const* channels, int numChannels, int start, int count)
{
    const size_t voiceCount = voices.size();

    for (size_t v = 0; v < voiceCount; ++v)
    {
        auto& voice = voices[v];

        // The next sounding voice's first frames load while this one renders.
        if (v + 1 < voiceCount && voices[v + 1]->isActive())
            voices[v + 1]->prefetch();

        for (int done = 0; done < count && voice->isActive();)
        {
            const MZone* zone = voice->getZone();
            const int pair = zone != nullptr && zone->group != nullptr ? zone->group->outputPair : 0;
            // Compared before doubling: a pair written by another thread may be anything.
            const int left = pair >= 0 && pair < numChannels / 2 ? 2 * pair : 0;

            // With fewer than two channels the right side has nowhere to go.
            float* outLeft = numChannels > 0 ? channels[left] + start + done : discardChannel + done;
            float* outRight = numChannels > 1 ? channels[left + 1] + start + done : discardChannel + done;

            MRunModulation mod;
            mod.pitchBend = runPitchBend + done;
            mod.lfoPitch = runLfoPitch + done;
            mod.pitchMoving = runPitchMoving + done;
            mod.masterGain = runMasterGain + done;
            mod.panLeft = runPanLeft + done;
            mod.panRight = runPanRight + done;
            mod.steadyPitch = std::max (0, runSteadyPitch - done);

            soundedPairs |= pairBit (left / 2);
            done += referenceVoiceStep ? voice->renderRunReference (outLeft, outRight, count - done, mod)
                                       : voice->renderRun (outLeft, outRight, count - done, mod);
        }
    }
}

void MInstrument::processFirstPair (float& left, float& right) noexcept
{
    // What is not a number would live on in the filter and effect states.
    if (! std::isfinite (left) || ! std::isfinite (right))
        left = right = 0.0f;

    masterFilter.process (left, right);
    effects.process (left, right);
}

} // namespace orvel
