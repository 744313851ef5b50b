#pragma once

namespace orvel
{

/** The optimal 4-point, 3rd-order polynomial for 2x oversampled data
    (z-form): y at fraction f between y0 and y1, from y-1, y0, y1, y2. */
inline float interpolateOptimal4Point (float ym1, float y0, float y1, float y2, float f) noexcept
{
    const float z = f - 0.5f;
    const float e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
    const float c0 = 0.45868972f * e1 + 0.04131402f * e2;
    const float c1 = 0.48068026f * o1 + 0.17577925f * o2;
    const float c2 = -0.246185f * e1 + 0.24614027f * e2;
    const float c3 = -0.36030924f * o1 + 0.10174986f * o2;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

} // namespace orvel
