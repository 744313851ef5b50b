/*
 * Turns filter settings into biquad coefficients and publishes them for the audio thread.
 * setDesign maps the normalised cutoff to whole Hz, gets the coefficients from design, and
 * publishes them together with the type.
 */
#include "MBiquad.h"

#include <algorithm>
#include <cmath>

namespace orvel
{

MBiquadCoefficients MBiquadCoefficients::design (Type type, double frequency, double sampleRate, double q) noexcept
{
    const double pi = 3.14159265358979323846;
    // At 44100 Hz the upper bound is 22005.9 Hz. Staying below Nyquist keeps sin(w), and so alpha,
    // above zero for a positive q.
    const double f = std::clamp (frequency, 1.0, 0.499 * sampleRate);
    const double w = 2.0 * pi * f / sampleRate;
    const double c = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);

    double b0, b1, b2;

    if (type == Type::lowPass)
    {
        b0 = (1.0 - c) / 2.0;
        b1 = 1.0 - c;
        b2 = (1.0 - c) / 2.0;
    }
    else
    {
        b0 = (1.0 + c) / 2.0;
        b1 = -(1.0 + c);
        b2 = (1.0 + c) / 2.0;
    }

    const double a0 = 1.0 + alpha;
    MBiquadCoefficients out;
    out.b0 = (float) (b0 / a0);
    out.b1 = (float) (b1 / a0);
    out.b2 = (float) (b2 / a0);
    // a1 and a2 keep the sign of the denominator, as MBiquad::process subtracts their terms.
    out.a1 = (float) (-2.0 * c / a0);
    out.a2 = (float) ((1.0 - alpha) / a0);
    return out;
}

int MMasterFilter::cutoffHz (float filterCutoff) noexcept
{
    // A setting of 0.5 gives 10010 Hz.
    const float hz = std::clamp (filterCutoff, 0.0f, 1.0f) * 19980.0f + 20.0f;
    return (int) hz;
}

void MMasterFilter::setDesign (int filterType, float filterCutoff, double sampleRate) noexcept
{
    Design design;
    // Starts from the published set so that switching off changes only the type.
    published.read (design);

    if (filterType <= 0)
    {
        design.type = 0;
    }
    else if (filterType <= 2)
    {
        design.type = filterType;
        design.coefficients = MBiquadCoefficients::design (
            filterType == 1 ? MBiquadCoefficients::Type::lowPass : MBiquadCoefficients::Type::highPass,
            (double) cutoffHz (filterCutoff), sampleRate, 1.0);
    }
    else
    {
        // Not a filter type we know: leave the filter as it is.
        return;
    }

    published.publish (design);
}

} // namespace orvel
