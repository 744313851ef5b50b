#pragma once

#include <cstddef>

namespace orvel
{

/** The built-in impulse response of the impulse-response stage: a small
    loudspeaker at 44.1 kHz (resources/dsp/generate_dsp_tables.cpp). */
constexpr size_t builtInImpulseResponseSize = 4352;
extern const float builtInImpulseResponse[builtInImpulseResponseSize];

/** The distortion's transfer curve: clipCurve[k] = f((k - 5000) / 1000), a
    smooth, odd, monotonic and saturating diode-pair characteristic. */
constexpr size_t clipCurveSize = 10001;
extern const float clipCurve[clipCurveSize];

} // namespace orvel
