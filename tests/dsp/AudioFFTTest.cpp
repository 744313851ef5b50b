/*
 * Checks the real-input FFT against a plain DFT sum, and its inverse against the original samples.
 * The forward transform gives n / 2 + 1 unscaled bins, and the inverse divides by n, so a round
 * trip restores the input. init has to come before a transform, since it fixes the size that
 * forward and inverse work on.
 */
#include "dsp/AudioFFT.h"
#include "DirectConvolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using orvel::test::randomSignal;

namespace
{

class R4FftSizes : public ::testing::TestWithParam<size_t>
{
};

TEST_P (R4FftSizes, forwardMatchesNaiveDftAndInverseRestoresInput)
{
    const size_t n = GetParam();
    const auto x = randomSignal (n, static_cast<unsigned> (n));

    audiofft::R4Fft fft;
    fft.init (n);
    ASSERT_EQ (fft.getSize(), n);

    std::vector<float> re (n / 2 + 1, 99.0f), im (n / 2 + 1, 99.0f);
    fft.forward (x.data(), re.data(), im.data());

    // The tolerance grows with sqrt(n), as a sum of n random terms does: 1.6e-4 for n = 256.
    double scale = std::sqrt (static_cast<double> (n));
    for (size_t k = 0; k <= n / 2; ++k)
    {
        double sumRe = 0.0, sumIm = 0.0;
        for (size_t j = 0; j < n; ++j)
        {
            // Reducing j * k modulo n keeps the angle within one turn, where rounding in the
            // argument stays small.
            const double angle = -2.0 * M_PI * static_cast<double> ((j * k) % n) / static_cast<double> (n);
            sumRe += x[j] * std::cos (angle);
            sumIm += x[j] * std::sin (angle);
        }
        EXPECT_NEAR (re[k], sumRe, 1.0e-5 * scale) << "bin " << k;
        EXPECT_NEAR (im[k], sumIm, 1.0e-5 * scale) << "bin " << k;
    }
    EXPECT_EQ (im[0], 0.0f);
    EXPECT_EQ (im[n / 2], 0.0f);

    std::vector<float> back (n, 99.0f);
    fft.inverse (back.data(), re.data(), im.data());
    for (size_t j = 0; j < n; ++j)
        EXPECT_NEAR (back[j], x[j], 1.0e-6 * std::log2 (static_cast<double> (n))) << "sample " << j;
}

INSTANTIATE_TEST_SUITE_P (PowersOfTwo, R4FftSizes, ::testing::Values (2u, 16u, 256u, 1024u));

TEST (R4Fft, inverseIgnoresImaginaryPartsAtDcAndNyquist)
{
    // A real signal has none there; stray values must not leak into the result.
    audiofft::R4Fft fft;
    fft.init (8);
    std::vector<float> re (5, 0.0f), im (5, 0.0f), out (8);
    re[0] = 8.0f;
    im[0] = 3.0f;
    im[4] = -2.0f;
    // Dividing by the size turns the 8 at DC into 1 in each of the 8 samples.
    fft.inverse (out.data(), re.data(), im.data());
    for (float v : out)
        EXPECT_FLOAT_EQ (v, 1.0f);
}

TEST (R4Fft, reinitialisingChangesSizeAndZeroFrees)
{
    audiofft::R4Fft fft;
    fft.init (256);
    fft.init (256);
    EXPECT_EQ (fft.getSize(), 256u);

    fft.init (16);
    std::vector<float> x (16, 0.0f), re (9), im (9);
    x[1] = 1.0f; // e^(-2 pi i k / 16)
    fft.forward (x.data(), re.data(), im.data());
    // Bin 4 is e^(-i pi / 2) = -i.
    EXPECT_NEAR (re[4], 0.0f, 1.0e-7f);
    EXPECT_NEAR (im[4], -1.0f, 1.0e-7f);

    fft.init (0);
    EXPECT_EQ (fft.getSize(), 0u);
}

} // namespace
