#pragma once

// The cookbook low-pass and high-pass biquad in double precision, direct
// form I: the reference the engine's filters are checked against.

#include <cmath>

namespace orvel::test
{

struct ReferenceBiquad
{
    ReferenceBiquad (bool lowPass, double f, double q, double sr)
    {
        const double w = 2.0 * 3.14159265358979323846 * f / sr, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = (lowPass ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0) / a0;
        b1 = (lowPass ? 1.0 - c : -(1.0 + c)) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }

    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

} // namespace orvel::test
