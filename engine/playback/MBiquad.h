#pragma once

#include "MPublished.h"

#include <cmath>
#include <cstdint>

namespace orvel
{

/** Five biquad coefficients, already divided by a0. */
struct MBiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    enum class Type
    {
        lowPass,
        highPass
    };

    /** The Audio EQ Cookbook low- or high-pass, designed in double precision.
        A frequency at or above Nyquist is held just below it, so a low sample
        rate cannot make the filter unstable. */
    static MBiquadCoefficients design (Type type, double frequency, double sampleRate, double q) noexcept;
};

/** One channel of direct form I state, single precision. */
struct MBiquad
{
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;

    float process (float x, const MBiquadCoefficients& c) noexcept
    {
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clear() noexcept { y1 = y2 = x1 = x2 = 0.0f; }
};

/** The instrument's master filter: a low- or high-pass biquad per channel of
    the first output pair.

    Threads: setDesign from any thread; it designs the coefficients there and
    publishes type and coefficients as one set, which process picks up on the
    audio thread before its next sample. The state survives redesigns and
    the filter being switched off. */
class MMasterFilter
{
public:
    struct Design
    {
        int32_t type = 0; // 0 off, 1 low pass, 2 high pass
        MBiquadCoefficients coefficients;
    };

    /** filterType 0 switches the filter off and keeps the coefficients;
        1 and 2 design for the normalised cutoff (20 + 19980 x Hz, truncated). */
    void setDesign (int filterType, float filterCutoff, double sampleRate) noexcept;

    /** The cutoff in whole Hz for a normalised setting. */
    static int cutoffHz (float filterCutoff) noexcept;

    /** Audio thread: filters the pair in place when the filter is on. */
    void process (float& left, float& right) noexcept
    {
        published.fetchIfNewer (current, seen);

        if (current.type > 0)
        {
            left = stateLeft.process (left, current.coefficients);
            right = stateRight.process (right, current.coefficients);

            // A state that overflowed would ring on for ever: start afresh.
            if (! std::isfinite (left) || ! std::isfinite (right))
            {
                stateLeft.clear();
                stateRight.clear();
                left = right = 0.0f;
            }
        }
    }

    /** Audio thread: takes a newer design; false when the filter is off. */
    bool takeDesign() noexcept
    {
        published.fetchIfNewer (current, seen);
        return current.type > 0;
    }

    /** Forgets past samples (while the audio thread does not run); the
        design stays. */
    void clearState() noexcept
    {
        stateLeft.clear();
        stateRight.clear();
    }

    /** The set the audio thread runs with now (audio thread or tests). */
    const Design& currentDesign() const noexcept { return current; }

private:
    MPublished<Design> published;
    Design current;    // audio thread
    uint32_t seen = 0; // audio thread
    MBiquad stateLeft, stateRight;
};

} // namespace orvel
