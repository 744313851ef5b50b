/*
 * Defines the two constant float tables, with their values included from resource files at compile
 * time.
 */
#include "MDspTables.h"

namespace orvel
{

const float builtInImpulseResponse[builtInImpulseResponseSize] = {
#include "../../resources/dsp/BuiltInImpulseResponse.inc"
};

const float clipCurve[clipCurveSize] = {
#include "../../resources/dsp/ClipCurve.inc"
};

} // namespace orvel
