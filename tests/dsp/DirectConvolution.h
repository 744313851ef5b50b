/*
 * Gives the DSP tests a reference convolution, computed by the plain sum, and random input that
 * repeats for a given seed.
 */
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace orvel::test
{

/** y[n] = sum_k h[k] x[n - k] for n < x.size(), in double precision. */
inline std::vector<double> directConvolution (const std::vector<float>& x, const float* h, size_t hLen)
{
    std::vector<double> y (x.size(), 0.0);
    // k <= n keeps the unsigned n - k from wrapping; input before the start counts as silence.
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k <= n && k < hLen; ++k)
            y[n] += static_cast<double> (h[k]) * x[n - k];
    return y;
}

inline std::vector<float> randomSignal (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

} // namespace orvel::test
