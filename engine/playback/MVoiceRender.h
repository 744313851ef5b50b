#pragma once

// The per-sample voice step, shared by MVoice and MDSVoice and inlined into
// their run loops. A run renders one voice over many samples; rendering each
// voice's run in voice order gives the same sums as the per-sample order.

#include "../MInstrument.h"
#include "../MZone.h"
#include "MVoice.h"

#include <cmath>

namespace orvel
{

template <typename Reader>
int MVoice::renderRunWith (Reader& reader, float* outLeft, float* outRight, int count, const MRunModulation& mod)
{
    const uint32_t startsBefore = starts;

    // Read once per run: a change from another thread lands in the next run.
    bool looping = false;
    double loopStart = 0.0, loopEnd = 0.0, sampleEnd = 0.0, targetLeft = 0.0, targetRight = 0.0;

    auto readZone = [&]
    {
        looping = zone->playbackMode == 2;
        loopStart = (double) zone->loopStart;
        loopEnd = (double) zone->loopEnd;
        // A loop that takes in the last frame jumps back before the end.
        sampleEnd = looping && zone->loopEnd > zone->sampleEnd ? (double) zone->loopEnd : (double) zone->sampleEnd;
        targetLeft = (double) (zone->zoneGain * zone->panLeft * velocityGain);
        targetRight = (double) (zone->zoneGain * zone->panRight * velocityGain);
    };

    readZone();

    for (int j = 0; j < count && active; ++j)
    {
        const float bend = mod.pitchBend[j];
        const float lfo = mod.lfoPitch[j];

        float left = 0.0f, right = 0.0f;
        reader.read (*this, position, left, right);

        updateEnvelope (bend, lfo);

        // The fade of a steal ended and the deferred note began: its zone's
        // points and gains apply from its first sample, not the old zone's
        // (which would end a note that starts past the old end at once).
        if (starts != startsBefore)
            readZone();

        left *= envelope;
        right *= envelope;

        if (gainLeft != targetLeft || gainRight != targetRight)
        {
            gainLeft = std::abs (targetLeft - gainLeft) <= 0.01 ? targetLeft
                                                                : gainLeft + (targetLeft > gainLeft ? 0.01 : -0.01);
            gainRight = std::abs (targetRight - gainRight) <= 0.01
                ? targetRight
                : gainRight + (targetRight > gainRight ? 0.01 : -0.01);
        }
        left = (float) (left * gainLeft);
        right = (float) (right * gainRight);

        bool incrementDue = mod.pitchMoving[j] != 0;

        if (glideTime > 0.0f)
        {
            glideRatio = MVoiceStep::glide (glideRatio, glideStep, glideTarget);

            incrementDue = true;
        }

        if (incrementDue)
            updateIncrement (bend, lfo);

        const double next = position + increment;

        if (looping && next - loopEnd >= 0.0)
        {
            position = wrapIntoLoop (next, loopStart, loopEnd);
            loopPassed = true;
        }
        else
        {
            position = next;
        }

        if (position >= sampleEnd)
            finish (bend, lfo);

        if (active)
        {
            outLeft[j] += (left * mod.masterGain[j]) * mod.panLeft[j];
            outRight[j] += (right * mod.masterGain[j]) * mod.panRight[j];
        }

        // A deferred start began a new note: another zone, perhaps another
        // output pair, other gains. The caller starts a new run.
        if (starts != startsBefore)
            return j + 1;
    }

    return count;
}

} // namespace orvel
