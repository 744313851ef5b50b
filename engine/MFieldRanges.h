#pragma once

#include "MGroup.h"
#include "MInstrumentSettings.h"
#include "MZone.h"

#include <cstdint>

namespace orvel
{

/** The range of every number of the stored records that the engine computes
    with, in one place. Files, saved states and layouts may hold anything: a
    value is held to its range before the audio thread works with it. A
    float that is not finite becomes the field's default; everything else is
    clamped.

    | Record   | Field                                     | Range           | Default |
    |----------|-------------------------------------------|-----------------|---------|
    | settings | interpolation, velocityCurve, playMode    | 0..2            |         |
    | settings | glideTime (ms)                            | 0..60000        | 0       |
    | settings | gain (dB)                                 | -144..24        | 0       |
    | settings | pan                                       | -1..1           | 0       |
    | settings | lfoShape                                  | 0..4            |         |
    | settings | lfoTarget, lfoDepthSource                 | 0..3            |         |
    | settings | lfoRate (Hz)                              | 0..100          | 3       |
    | settings | lfoDepth, controller91Level               | 0..1            | 0       |
    | settings | velocityFloorDb                           | -96..0          |         |
    | settings | velocityRangeDb                           | -96..96         |         |
    | settings | filterType                                | 0..2            |         |
    | settings | filterCutoff                              | 0..1            | 0       |
    | settings | distortionDrive, distortionGain, distortionMix | 0..1       | 1, 0.7, 0.5 |
    | settings | delaySyncLeft, delaySyncRight             | 0..13           |         |
    | settings | delayTime (s)                             | 0..8            | 0.25    |
    | settings | delayFeedback, delayMix                   | 0..1            | 0.01, 0.5 |
    | settings | chorusFrequency (Hz)                      | 0..20           | 0.5     |
    | settings | chorusMod, chorusMix                      | 0..1            | 0.5     |
    | settings | reverbSize, reverbDamping, reverbWidth, reverbMix | 0..1    | 0.6, 1, 0.7, 0.5 |
    | group    | attackScale, decayScale, sustainScale, releaseScale | 0..100 | 1     |
    | group    | releaseTriggerDecay (ms)                  | 0..600000       | 0       |
    | group    | gain (dB)                                 | -144..24        | 0       |
    | group    | outputPair                                | 0..15           |         |
    | group    | pan                                       | -1..1           | 0       |
    | group    | tune (semitones)                          | -96..96         | 0       |
    | zone     | rootKey                                   | -128..255       |         |
    | zone     | gain (dB)                                 | -144..24        | 0       |
    | zone     | pan                                       | -1..1           | 0       |
    | zone     | attack, decay, release (ms)               | 0..600000       | 0       |
    | zone     | sustain (dB)                              | -144..144       | 0       |
    | zone     | fineTune (cents)                          | -9600..9600     | 0       |

    The voice pool settings are bounded by MInstrumentSettings::boundPoolSettings,
    the sample points by MZone::clampPoints. The other fields are only compared
    (key and velocity ranges, switch modes and keys, controller bounds,
    zoneChoice, playbackMode, fixedVelocity, exclusiveGroup, the switches):
    any value is safe, and values outside the named ones act as the code that
    compares them says. */
class MFieldRanges
{
public:
    struct Range
    {
        float low, high, fallback;
    };

    /** Non-finite: fallback; else clamped. */
    static float bounded (float value, Range range) noexcept;
    static int32_t bounded (int32_t value, int32_t low, int32_t high) noexcept;

    /** Hold every field of a record to its range. Only fields out of range
        are written, each with one 32-bit store, so a record that is in range
        (the usual case) is never written while the audio thread reads it. */
    static void bound (MInstrumentSettings& settings) noexcept;
    static void bound (MGroupRecord& group) noexcept;
    static void bound (MZoneRecord& zone) noexcept;

    static constexpr int32_t outputPairCount = 16;
};

} // namespace orvel
