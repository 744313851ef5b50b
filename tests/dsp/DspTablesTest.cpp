/*
 * Pins down two constant tables, the built-in impulse response and the clipping curve, and the
 * lookup that reads the curve. The tables are compared with reference numbers and with properties
 * of their shape: length, peak, energy spread, symmetry and slope. The lookup is then compared
 * with the table itself, so its expectations rest on the table checks.
 */
#include "dsp/MDistortion.h"
#include "dsp/MDspTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using orvel::builtInImpulseResponse;
using orvel::builtInImpulseResponseSize;
using orvel::clipCurve;
using orvel::clipCurveSize;

TEST (BuiltInImpulseResponse, hasTheShapeOfTheSpeakerResponse)
{
    ASSERT_EQ (builtInImpulseResponseSize, 4352u);

    // Counts back from the end to the last sample of at least 1e-6; 4274 of 4352 leaves 78
    // negligible samples at the tail.
    size_t trimmed = builtInImpulseResponseSize;
    while (trimmed > 0 && std::fabs (builtInImpulseResponse[trimmed - 1]) < 1.0e-6f)
        --trimmed;
    EXPECT_EQ (trimmed, 4274u);

    size_t peak = 0;
    for (size_t n = 0; n < builtInImpulseResponseSize; ++n)
        if (std::fabs (builtInImpulseResponse[n]) > std::fabs (builtInImpulseResponse[peak]))
            peak = n;
    EXPECT_EQ (peak, 16u);
    EXPECT_NEAR (builtInImpulseResponse[16], 0.98767f, 5.0e-6f);

    const float leadIn[] = { -0.00424f, -0.00641f, -0.00967f, -0.01544f };
    for (size_t n = 0; n < 4; ++n)
        EXPECT_NEAR (builtInImpulseResponse[n], leadIn[n], 5.0e-6f) << "sample " << n;

    // Sums squares to find how many leading samples hold 99 % of the energy; the count goes up
    // after each addition, so 449 is a length, not an index.
    double total = 0.0;
    for (size_t n = 0; n < builtInImpulseResponseSize; ++n)
        total += static_cast<double> (builtInImpulseResponse[n]) * builtInImpulseResponse[n];
    double early = 0.0;
    size_t samplesFor99Percent = 0;
    while (early < 0.99 * total)
    {
        early += static_cast<double> (builtInImpulseResponse[samplesFor99Percent])
            * builtInImpulseResponse[samplesFor99Percent];
        ++samplesFor99Percent;
    }
    EXPECT_EQ (samplesFor99Percent, 449u);
}

TEST (ClipCurve, passesThroughTheReferencePointsAndIsOddMonotonicAndSaturating)
{
    ASSERT_EQ (clipCurveSize, 10001u);
    // The grid step is 0.001 with x = 0 at index 5000, so -5 maps to 0 and 5 to 10000. Rounding
    // matters because x * 1000 may land just under a whole number, which a plain cast would cut to
    // the index below.
    auto at = [] (double x) { return clipCurve[static_cast<size_t> (std::lround (x * 1000.0 + 5000.0))]; };

    const std::pair<double, float> points[]
        = { { 0.0, 0.0f }, { 0.01, 0.0056330f }, { 0.1, 0.045099f }, { 0.5, 0.096174f }, { 1.0, 0.11652f },
              { 2.0, 0.13593f }, { 3.0, 0.14699f }, { 4.0, 0.15475f }, { 4.5, 0.15791f }, { 5.0, 0.16073f } };
    for (const auto& [x, f] : points)
    {
        EXPECT_NEAR (at (x), f, 1.0e-6f) << "f(" << x << ")";
        EXPECT_NEAR (at (-x), -f, 1.0e-6f) << "f(" << -x << ")";
    }
    EXPECT_NEAR ((at (0.001) - at (-0.001)) / 0.002, 0.56520, 1.0e-4) << "slope at 0";

    // The mirror of k is 10000 - k, so the centre, 5000, is compared with its own negative and has
    // to be zero.
    for (size_t k = 0; k < clipCurveSize; ++k)
        ASSERT_EQ (clipCurve[k], -clipCurve[clipCurveSize - 1 - k]) << "odd at " << k;
    for (size_t k = 1; k < clipCurveSize; ++k)
        ASSERT_GT (clipCurve[k], clipCurve[k - 1]) << "monotonic at " << k;
    // Saturating: the slope only ever falls above zero.
    for (size_t k = 5001; k + 1 < clipCurveSize; ++k)
        ASSERT_LE (clipCurve[k + 1] - clipCurve[k], clipCurve[k] - clipCurve[k - 1] + 1.0e-7f) << "concave at " << k;
}

TEST (ClipCurve, lookupReturnsTableValuesOnTheGridAndClipsAtFourAndAHalf)
{
    using orvel::MDistortion;
    // Equality is exact on the grid: 0.5 reads index 5500. Inputs past 4.5 either way stop at
    // indices 9500 and 500, so even -1e6 stays inside the table.
    EXPECT_EQ (MDistortion::transferCurve (0.0f), 0.0f);
    EXPECT_EQ (MDistortion::transferCurve (0.5f), clipCurve[5500]);
    EXPECT_EQ (MDistortion::transferCurve (4.5f), clipCurve[9500]);
    EXPECT_EQ (MDistortion::transferCurve (7.0f), clipCurve[9500]);
    EXPECT_EQ (MDistortion::transferCurve (-1.0e6f), clipCurve[500]);

    // Between grid points the interpolation stays between the neighbours.
    for (float w : { 0.0004f, 0.0123f, 0.7777f, 3.3333f, -2.0005f })
    {
        // floor gives the left neighbour for negative inputs too: -2.0005 becomes 2999.5, so k is
        // 2999. The strict bounds below work because the table rises at every step.
        const auto k = static_cast<size_t> (std::floor (w * 1000.0f + 5000.0f));
        const float v = MDistortion::transferCurve (w);
        EXPECT_GT (v, clipCurve[k]) << w;
        EXPECT_LT (v, clipCurve[k + 1]) << w;
    }
}

} // namespace
