/*
 * Keeps the numeric fields of instrument, group and zone records within fixed limits. Each bound
 * overload passes its record's fields one by one to hold, which loads the field, asks bounded for
 * the permitted value and writes back only a difference. A record already in range is therefore
 * only read, and running bound twice changes nothing more.
 */
#include "MFieldRanges.h"

#include <algorithm>
#include <cmath>

namespace orvel
{

namespace
{
// The three values are low, high and the fallback used for a number that is not finite.
constexpr MFieldRanges::Range unit { 0.0f, 1.0f, 0.0f };
constexpr MFieldRanges::Range pan { -1.0f, 1.0f, 0.0f };
constexpr MFieldRanges::Range gainDb { -144.0f, 24.0f, 0.0f };
constexpr MFieldRanges::Range envelopeMs { 0.0f, 600000.0f, 0.0f };
// Falls back to 1, unlike the ranges above, which fall back to 0.
constexpr MFieldRanges::Range groupScale { 0.0f, 100.0f, 1.0f };

// The records are read by the audio thread while other threads write them
// (each with one 32-bit store): each field is read whole, and corrected with
// one indivisible store only when it is out of range.
void hold (float& field, MFieldRanges::Range range) noexcept
{
    // The clamp and the comparison both use this one copy, so a write by another thread in between
    // cannot make them disagree.
    float value;
    __atomic_load (&field, &value, __ATOMIC_RELAXED);
    float held = MFieldRanges::bounded (value, range);

    // NaN compares unequal to itself: a NaN field is always replaced.
    if (held != value)
        __atomic_store (&field, &held, __ATOMIC_RELAXED);
}

void hold (float& field, float low, float high, float fallback) noexcept
{
    hold (field, MFieldRanges::Range { low, high, fallback });
}

// Integers have no NaN, so no fallback is needed: an out-of-range value goes to the nearer limit,
// as 7 becomes 2 in 0..2.
void hold (int32_t& field, int32_t low, int32_t high) noexcept
{
    const int32_t value = __atomic_load_n (&field, __ATOMIC_RELAXED);
    const int32_t held = MFieldRanges::bounded (value, low, high);

    if (held != value)
        __atomic_store_n (&field, held, __ATOMIC_RELAXED);
}
} // namespace

float MFieldRanges::bounded (float value, Range range) noexcept
{
    // Infinity also takes the fallback, not the nearest limit: with gainDb, 30 becomes 24 but
    // infinity becomes 0. Testing first matters because std::clamp would return NaN unchanged.
    if (! std::isfinite (value))
        return range.fallback;

    return std::clamp (value, range.low, range.high);
}

int32_t MFieldRanges::bounded (int32_t value, int32_t low, int32_t high) noexcept
{
    return std::clamp (value, low, high);
}

void MFieldRanges::bound (MInstrumentSettings& s) noexcept
{
    hold (s.interpolation, 0, 2);
    hold (s.velocityCurve, 0, 2);
    hold (s.playMode, 0, 2);
    hold (s.glideTime, 0.0f, 60000.0f, 0.0f);
    hold (s.gain, gainDb);
    hold (s.pan, pan);
    hold (s.lfoShape, 0, 4);
    hold (s.lfoTarget, 0, 3);
    hold (s.lfoDepthSource, 0, 3);
    hold (s.lfoRate, 0.0f, 100.0f, 3.0f);
    hold (s.lfoDepth, unit);
    hold (s.controller91Level, unit);
    hold (s.velocityFloorDb, -96, 0);
    hold (s.velocityRangeDb, -96, 96);
    hold (s.filterType, 0, 2);
    hold (s.filterCutoff, unit);
    // Same limits as unit but another fallback: a NaN here becomes 1, while a NaN lfoDepth becomes
    // 0.
    hold (s.distortionDrive, 0.0f, 1.0f, 1.0f);
    hold (s.distortionGain, 0.0f, 1.0f, 0.7f);
    hold (s.distortionMix, 0.0f, 1.0f, 0.5f);
    hold (s.delaySyncLeft, 0, 13);
    hold (s.delaySyncRight, 0, 13);
    hold (s.delayTime, 0.0f, 8.0f, 0.25f);
    hold (s.delayFeedback, 0.0f, 1.0f, 0.01f);
    hold (s.delayMix, 0.0f, 1.0f, 0.5f);
    hold (s.chorusFrequency, 0.0f, 20.0f, 0.5f);
    hold (s.chorusMod, 0.0f, 1.0f, 0.5f);
    hold (s.chorusMix, 0.0f, 1.0f, 0.5f);
    hold (s.reverbSize, 0.0f, 1.0f, 0.6f);
    hold (s.reverbDamping, 0.0f, 1.0f, 1.0f);
    hold (s.reverbWidth, 0.0f, 1.0f, 0.7f);
    hold (s.reverbMix, 0.0f, 1.0f, 0.5f);
}

void MFieldRanges::bound (MGroupRecord& g) noexcept
{
    hold (g.attackScale, groupScale);
    hold (g.decayScale, groupScale);
    hold (g.sustainScale, groupScale);
    hold (g.releaseScale, groupScale);
    hold (g.releaseTriggerDecay, envelopeMs);
    hold (g.gain, gainDb);
    // Pairs are counted from 0, so the highest index is one below the count.
    hold (g.outputPair, 0, outputPairCount - 1);
    hold (g.pan, pan);
    hold (g.tune, -96.0f, 96.0f, 0.0f);
}

void MFieldRanges::bound (MZoneRecord& z) noexcept
{
    // Wider than the MIDI keys 0 to 127, so a value such as -1 is left as it is.
    hold (z.rootKey, -128, 255);
    hold (z.gain, gainDb);
    hold (z.pan, pan);
    hold (z.attack, envelopeMs);
    hold (z.decay, envelopeMs);
    // Reaches up to 144, where gainDb would stop at 24.
    hold (z.sustain, -144.0f, 144.0f, 0.0f);
    hold (z.release, envelopeMs);
    hold (z.fineTune, -9600.0f, 9600.0f, 0.0f);
}

} // namespace orvel
