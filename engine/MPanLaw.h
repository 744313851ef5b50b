#pragma once

#include <cmath>

namespace orvel
{

/** Left and right gains for a pan position: the side the sound moves to
    stays at full level, the other falls linearly. */
struct MPanLaw
{
    float left = 1.0f;
    float right = 1.0f;

    static MPanLaw at (float pan) noexcept
    {
        if (pan <= 0.0f)
            return { 1.0f, std::abs (pan + 1.0f) };

        return { std::abs (1.0f - pan), 1.0f };
    }
};

} // namespace orvel
