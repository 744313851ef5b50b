/*
 * Tests the buffer type and the two convolvers built on it, a uniformly partitioned one and one
 * that splits the response into a head and stages of growing block size. Random input goes through
 * process in calls of various lengths, and the output is compared with the direct sum. Because a
 * convolver carries history from call to call, the comparisons set up a new one for each run. The
 * results must have no delay and must not depend on how the input was cut into calls.
 */
#include "dsp/FFTConvolver.h"
#include "../support/AllocationCounter.h"
#include "DirectConvolution.h"
#include "dsp/MDspTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using fftconvolver::Buffer;
using fftconvolver::Convolver;
using fftconvolver::ImprovConv;
using orvel::test::directConvolution;
using orvel::test::randomSignal;

namespace
{

// Feeds x through process in calls of the given lengths, cycling through them.
template <typename Conv>
std::vector<float> runInCalls (Conv& conv, const std::vector<float>& x, const std::vector<size_t>& calls)
{
    // The odd fill value makes samples that process leaves unwritten show up as failures.
    std::vector<float> y (x.size(), 12345.0f);
    size_t done = 0;
    for (size_t c = 0; done < x.size(); ++c)
    {
        // The last call is shortened to what is left: with 300 samples and oddSplits the calls are
        // 1, 7, 128 and then 164 rather than 300. A list holding only zeros would never finish.
        const size_t len = std::min (calls[c % calls.size()], x.size() - done);
        conv.process (x.data() + done, y.data() + done, len);
        done += len;
    }
    return y;
}

// Reports at most five bad samples, so that a broken convolver does not flood the log. The
// comparison is written as a negated <=, which makes NaN count as a failure; a plain > would let
// it through. A size mismatch ends this helper only, not the calling test.
void expectNear (const std::vector<float>& actual, const std::vector<double>& expected, double tolerance)
{
    ASSERT_EQ (actual.size(), expected.size());
    size_t failures = 0;
    for (size_t n = 0; n < actual.size() && failures < 5; ++n)
        if (! (std::fabs (actual[n] - expected[n]) <= tolerance))
        {
            ADD_FAILURE() << "sample " << n << ": " << actual[n] << " vs " << expected[n];
            ++failures;
        }
}

const std::vector<size_t> perSample { 1 };
// Mixes lengths below, equal to and above the 128 block, so that calls start and end in the middle
// of blocks.
const std::vector<size_t> oddSplits { 1, 7, 128, 300, 3, 61, 1000, 2 };

TEST (Buffer, resizeZeroesCopyAndSwapExchange)
{
    Buffer<float> a (4);
    a[0] = a[3] = 2.0f;
    // Kept to show that resizing to the same size clears the contents but does not move them.
    const float* storage = a.data();
    a.resize (4);
    EXPECT_EQ (a.data(), storage) << "same size keeps the allocation";
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (a[i], 0.0f);

    a[1] = 5.0f;
    Buffer<float> b;
    b.copyFrom (a);
    ASSERT_EQ (b.size(), 4u);
    EXPECT_EQ (b[1], 5.0f);
    EXPECT_NE (b.data(), a.data());

    Buffer<float> c (2);
    c[0] = 7.0f;
    const float* cStorage = c.data();
    // Swapping exchanges storage and size together, so b ends up with c's old pointer and its
    // length of 2, without copying elements.
    c.swap (b);
    EXPECT_EQ (b.size(), 2u);
    EXPECT_EQ (b.data(), cStorage);
    EXPECT_EQ (b[0], 7.0f);
    EXPECT_EQ (c[1], 5.0f);
}

TEST (Convolver, initRoundsBlockSizeRejectsZeroAndEmptiesOnSilence)
{
    const auto ir = randomSignal (300, 1);
    Convolver conv;
    EXPECT_FALSE (conv.init (0, ir.data(), ir.size()));
    EXPECT_EQ (conv.getSegmentCount(), 0u);

    // 100 is rounded up to the next power of two, 128, and 300 samples then need three segments,
    // the last one partly filled.
    ASSERT_TRUE (conv.init (100, ir.data(), ir.size()));
    EXPECT_EQ (conv.getBlockSize(), 128u);
    EXPECT_EQ (conv.getSegmentCount(), 3u);

    // Trailing values below 1e-6 are cut before counting segments.
    std::vector<float> padded (ir.begin(), ir.begin() + 256);
    padded.resize (700, 0.9e-6f);
    // The 444 quiet values at the end are dropped, leaving 256 samples in two segments; uncut, 700
    // samples would need six.
    ASSERT_TRUE (conv.init (128, padded.data(), padded.size()));
    EXPECT_EQ (conv.getSegmentCount(), 2u);

    const std::vector<float> silent (500, 0.5e-6f);
    // A response that is trimmed away entirely is still a success, unlike a zero block size. The
    // convolver is left with no segments and process writes zeros.
    EXPECT_TRUE (conv.init (64, silent.data(), silent.size()));
    EXPECT_EQ (conv.getSegmentCount(), 0u);
    const auto y = runInCalls (conv, randomSignal (200, 2), oddSplits);
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; }));
}

struct ConvolverCase
{
    size_t blockSize, irLen;
};

class ConvolverMatchesDirect : public ::testing::TestWithParam<ConvolverCase>
{
};

TEST_P (ConvolverMatchesDirect, forAnySplitOfTheInput)
{
    const auto [blockSize, irLen] = GetParam();
    const auto ir = randomSignal (irLen, 3);
    const auto x = randomSignal (3000, 4);
    const auto expected = directConvolution (x, ir.data(), ir.size());
    // Rounding error grows with the square root of the response length and with the number of FFT
    // stages. For block 128 and length 129 this gives about 2e-6 * 11.4 * 9 = 2e-4; the factor 4
    // keeps the logarithm above zero for a block of 1.
    const double tolerance = 2.0e-6 * std::sqrt (static_cast<double> (irLen)) * std::log2 (4.0 * blockSize);

    for (const auto& calls : { perSample, oddSplits, std::vector<size_t> { blockSize } })
    {
        Convolver conv;
        ASSERT_TRUE (conv.init (blockSize, ir.data(), ir.size()));
        SCOPED_TRACE (calls.size() == 1 ? "calls of " + std::to_string (calls[0]) : std::string ("odd splits"));
        expectNear (runInCalls (conv, x, calls), expected, tolerance);
    }
}

// Lengths 127 and 129 sit on either side of one 128 block, and a block of 1 is the smallest size
// init accepts.
INSTANTIATE_TEST_SUITE_P (Sizes, ConvolverMatchesDirect,
    ::testing::Values (ConvolverCase { 128, 1 }, ConvolverCase { 128, 127 }, ConvolverCase { 128, 129 },
        ConvolverCase { 64, 1000 }, ConvolverCase { 1, 5 }));

TEST (ImprovConv, rejectsZeroBlockSizesAndOutputsZerosWhenEmpty)
{
    const auto ir = randomSignal (100, 5);
    ImprovConv conv;
    EXPECT_FALSE (conv.init (0, 4096, ir.data(), ir.size()));
    EXPECT_FALSE (conv.init (128, 0, ir.data(), ir.size()));

    const std::vector<float> silent (300, 0.0f);
    EXPECT_TRUE (conv.init (128, 4096, silent.data(), silent.size()));
    auto y = runInCalls (conv, randomSignal (300, 6), oddSplits);
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; }));

    // The same object is set up again after holding an empty response. reset then drops the
    // response as well as the history, so the output is zero until another init.
    ASSERT_TRUE (conv.init (128, 4096, ir.data(), ir.size()));
    conv.reset();
    y = runInCalls (conv, randomSignal (300, 6), perSample);
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; }));
}

TEST (ImprovConv, unitImpulseResponsePassesInputUnchangedWithoutDelay)
{
    const float unit[] = { 1.0f, 0.0f, 0.0f };
    ImprovConv conv;
    ASSERT_TRUE (conv.init (128, 4096, unit, 3));
    const auto x = randomSignal (1000, 7);
    // Equality is exact, so a delay of a single sample or any rounding would fail here.
    EXPECT_EQ (runInCalls (conv, x, perSample), x);
}

TEST (ImprovConv, builtInResponseOneSampleAtATimeEqualsDirectConvolution)
{
    const float* ir = orvel::builtInImpulseResponse;
    const size_t irLen = orvel::builtInImpulseResponseSize;
    // Long enough for the response to be fully covered more than twice.
    const auto x = randomSignal (3 * irLen, 8);
    const auto expected = directConvolution (x, ir, irLen);

    ImprovConv conv;
    ASSERT_TRUE (conv.init (128, 4096, ir, irLen));
    EXPECT_EQ (conv.getHeadBlockSize(), 128u);
    EXPECT_EQ (conv.getTailBlockSize(), 4096u);
    expectNear (runInCalls (conv, x, perSample), expected, 2.0e-5);

    // A unit impulse brings the response itself back.
    std::vector<float> impulse (irLen, 0.0f);
    impulse[0] = 1.0f;
    // A second convolver is needed because the first still holds the history of the random signal,
    // which would add to the response.
    ImprovConv fresh;
    ASSERT_TRUE (fresh.init (128, 4096, ir, irLen));
    const auto response = runInCalls (fresh, impulse, perSample);
    for (size_t n = 0; n < irLen; ++n)
        ASSERT_NEAR (response[n], ir[n], 1.0e-6) << "sample " << n;
}

struct StageCase
{
    const char* name;
    size_t head, tail, irLen;
    // Block sizes expected from getStageBlockSizes after init, smallest first; empty when the head
    // alone covers the response.
    std::vector<size_t> stageBlocks;
};

class ImprovConvStages : public ::testing::TestWithParam<StageCase>
{
};

// Small blocks, so that every stage runs through many blocks.
TEST_P (ImprovConvStages, matchDirectAndDoNotDependOnCallSizes)
{
    const auto& c = GetParam();
    const auto ir = randomSignal (c.irLen, 9);
    const auto x = randomSignal (2000, 10);
    const auto expected = directConvolution (x, ir.data(), ir.size());

    // Only the per-sample output is held against the direct sum with a tolerance. The other two
    // must equal it bit for bit, which proves that call sizes change nothing, not even the
    // rounding.
    std::vector<std::vector<float>> outputs;
    for (const auto& calls : { perSample, oddSplits, std::vector<size_t> { x.size() } })
    {
        ImprovConv conv;
        ASSERT_TRUE (conv.init (c.head, c.tail, ir.data(), ir.size()));
        EXPECT_EQ (conv.getStageBlockSizes(), c.stageBlocks);
        outputs.push_back (runInCalls (conv, x, calls));
    }
    expectNear (outputs[0], expected, 1.0e-5 * std::sqrt (static_cast<double> (c.irLen)));
    EXPECT_EQ (outputs[1], outputs[0]) << "odd splits";
    EXPECT_EQ (outputs[2], outputs[0]) << "one call";
}

// Stage blocks grow by a factor of eight until the tail block caps them: 2, 16, 128 in one case,
// but 4 then 16, not 32, in another. Sizes 3 and 10 are first rounded up to 4 and 16.
INSTANTIATE_TEST_SUITE_P (Arrangements, ImprovConvStages,
    ::testing::Values (StageCase { "HeadOnly", 128, 4096, 100, {} }, StageCase { "OneStage", 16, 64, 100, { 16 } },
        StageCase { "ThreeStages", 2, 1024, 300, { 2, 16, 128 } },
        StageCase { "CappedAtTheTailBlock", 4, 16, 300, { 4, 16 } },
        StageCase { "UnroundedSizes", 3, 10, 77, { 4, 16 } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (Convolution, processingDoesNotAllocate)
{
    const auto ir = randomSignal (9000, 11);
    const auto x = randomSignal (10000, 12);
    std::vector<float> y (x.size());

    ImprovConv improv;
    ASSERT_TRUE (improv.init (128, 4096, ir.data(), ir.size()));
    Convolver conv;
    ASSERT_TRUE (conv.init (128, ir.data(), ir.size()));

    // Created after y and both init calls, so that what they allocate is not counted.
    orvel::test::ScopedAllocationCounter counter;
    // 10000 single samples cross the 4096 block boundary twice, so work done only at block ends is
    // covered as well.
    for (size_t n = 0; n < x.size(); ++n)
        improv.process (&x[n], &y[n], 1);
    improv.process (x.data(), y.data(), x.size());
    for (size_t n = 0; n < 300; ++n)
        conv.process (&x[n], &y[n], 1);
    conv.process (x.data(), y.data(), x.size());
    EXPECT_EQ (counter.count(), 0u);
}

} // namespace
