/*
 * Convolves a signal with an impulse response, either in equal partitions or in a mix of direct
 * taps and partitioned stages. Convolver keeps a ring of input spectra, multiplies each with the
 * response partition of matching age, and carries the second half of each inverse transform into
 * the next block. ImprovConv computes the nearest taps sample by sample and hands full blocks to
 * one Convolver per stage, whose results are played during the following block. Both must be
 * loaded by init before they give anything but zeros, and both carry state from call to call, so
 * samples must arrive in order.
 */
#include "FFTConvolver.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
# include <immintrin.h>
#endif

namespace fftconvolver
{

namespace
{

// Gives the smallest power of two not below n: 100 becomes 128, 128 stays, and both 0 and 1 give
// 1.
size_t nextPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Only the end is cut; quiet samples before the last audible one stay, so the remaining taps keep
// their delays.
size_t trimmedLength (const float* ir, size_t irLen)
{
    while (irLen > 0 && std::fabs (ir[irLen - 1]) < 1.0e-6f)
        --irLen;
    return irLen;
}

// re/im += a * b over n bins.
void complexMultiplyAccumulatePortable (SplitComplex& result, const SplitComplex& a, const SplitComplex& b) noexcept
{
    // __restrict promises that the result overlaps neither factor. The callers keep to this by
    // accumulating into preMultiplied or conv, which are separate from the stored spectra.
    float* __restrict re = result.re.data();
    float* __restrict im = result.im.data();
    const float* __restrict aRe = a.re.data();
    const float* __restrict aIm = a.im.data();
    const float* __restrict bRe = b.re.data();
    const float* __restrict bIm = b.im.data();
    const size_t n = result.size();
    for (size_t i = 0; i < n; ++i)
    {
        re[i] += aRe[i] * bRe[i] - aIm[i] * bIm[i];
        im[i] += aRe[i] * bIm[i] + aIm[i] * bRe[i];
    }
}

// Four independent vector sums, so that the additions do not wait on each
// other; the direct head spends most of the convolver's time here.
#if defined(__SSE2__) || defined(_M_X64)
float dotProductPortable (const float* a, const float* b, size_t n) noexcept
{
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
    size_t i = 0;
    // Takes 16 products per round and leaves the rest to the scalar loop: n = 20 makes one round
    // and four single steps. The loads are unaligned because the history pointer moves by one
    // float per sample.
    for (; i + 16 <= n; i += 16)
    {
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
        s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_loadu_ps (a + i + 8), _mm_loadu_ps (b + i + 8)));
        s3 = _mm_add_ps (s3, _mm_mul_ps (_mm_loadu_ps (a + i + 12), _mm_loadu_ps (b + i + 12)));
    }
    float lanes[4];
    _mm_storeu_ps (lanes, _mm_add_ps (_mm_add_ps (s0, s1), _mm_add_ps (s2, s3)));
    float sum = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
#else
float dotProductPortable (const float* __restrict a, const float* __restrict b, size_t n) noexcept
{
    float acc[8] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t j = 0; j < 8; ++j)
            acc[j] += a[i + j] * b[i + j];
    float sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
#endif

// Where the compiler can build code for a later instruction set and pick it at
// run time, the two inner loops also come in AVX2 with FMA: twice the width.
#if defined(__GNUC__) && defined(__x86_64__)
# define ORVEL_DSP_RUNTIME_AVX 1

// May run only on a CPU with both AVX2 and FMA, which dotProduct checks through useAvx. A fused
// multiply-add rounds once instead of twice, so results can differ from the portable version in
// the last bits.
__attribute__ ((target ("avx2,fma"))) float dotProductAvx (const float* a, const float* b, size_t n) noexcept
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        s0 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), s0);
        s1 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 8), _mm256_loadu_ps (b + i + 8), s1);
        s2 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 16), _mm256_loadu_ps (b + i + 16), s2);
        s3 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 24), _mm256_loadu_ps (b + i + 24), s3);
    }
    const __m256 s = _mm256_add_ps (_mm256_add_ps (s0, s1), _mm256_add_ps (s2, s3));
    // Folds the upper four lanes onto the lower four, then adds those four as scalars.
    const __m128 h = _mm_add_ps (_mm256_castps256_ps128 (s), _mm256_extractf128_ps (s, 1));
    float lanes[4];
    _mm_storeu_ps (lanes, h);
    float sum = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

__attribute__ ((target ("avx2,fma"))) void complexMultiplyAccumulateAvx (
    SplitComplex& result, const SplitComplex& a, const SplitComplex& b) noexcept
{
    float* re = result.re.data();
    float* im = result.im.data();
    const float* aRe = a.re.data();
    const float* aIm = a.im.data();
    const float* bRe = b.re.data();
    const float* bIm = b.im.data();
    const size_t n = result.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 ar = _mm256_loadu_ps (aRe + i), ai = _mm256_loadu_ps (aIm + i);
        const __m256 br = _mm256_loadu_ps (bRe + i), bi = _mm256_loadu_ps (bIm + i);
        __m256 r = _mm256_fmadd_ps (ar, br, _mm256_loadu_ps (re + i));
        __m256 m = _mm256_fmadd_ps (ar, bi, _mm256_loadu_ps (im + i));
        // The real part is finished by subtracting ai * bi, the imaginary part by adding ai * br;
        // the first products were added to the old result above.
        r = _mm256_fnmadd_ps (ai, bi, r);
        m = _mm256_fmadd_ps (ai, br, m);
        _mm256_storeu_ps (re + i, r);
        _mm256_storeu_ps (im + i, m);
    }
    // Spectra have a power of two plus one bins, so from 8 + 1 bins on there is one left over: 129
    // bins make 16 vector rounds and one scalar step.
    for (; i < n; ++i)
    {
        re[i] += aRe[i] * bRe[i] - aIm[i] * bIm[i];
        im[i] += aRe[i] * bIm[i] + aIm[i] * bRe[i];
    }
}

bool detectAvx() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

// Set once during static initialisation, so the audio path only reads a flag. Until then it is
// false, which selects the portable loops.
const bool useAvx = detectAvx();
#endif

float dotProduct (const float* a, const float* b, size_t n) noexcept
{
#if ORVEL_DSP_RUNTIME_AVX
    if (useAvx)
        return dotProductAvx (a, b, n);
#endif
    return dotProductPortable (a, b, n);
}

void complexMultiplyAccumulate (SplitComplex& result, const SplitComplex& a, const SplitComplex& b) noexcept
{
#if ORVEL_DSP_RUNTIME_AVX
    if (useAvx)
        return complexMultiplyAccumulateAvx (result, a, b);
#endif
    complexMultiplyAccumulatePortable (result, a, b);
}

} // namespace

//==============================================================================

bool Convolver::init (size_t newBlockSize, const float* ir, size_t irLen)
{
    reset();
    if (newBlockSize == 0)
        return false;

    irLen = trimmedLength (ir, irLen);
    if (irLen == 0)
        return true;

    blockSize = nextPowerOfTwo (newBlockSize);
    // Convolving a block with a partition of the same length gives 2 * blockSize - 1 samples. A
    // segment of twice the block holds them all, so the circular transform does not wrap the tail
    // onto the start.
    segmentSize = 2 * blockSize;
    // Rounds up so that a partial last partition counts: 1000 taps in blocks of 128 give 1127 /
    // 128 = 8 partitions.
    segmentCount = (irLen + blockSize - 1) / blockSize;
    complexSize = segmentSize / 2 + 1;

    fft.init (segmentSize);
    fftBuffer.resize (segmentSize);

    segments.reserve (segmentCount);
    irSegments.reserve (segmentCount);
    for (size_t i = 0; i < segmentCount; ++i)
    {
        segments.push_back (std::make_unique<SplitComplex> (complexSize));

        // The last partition may be shorter than a block: with 1000 taps and blocks of 128 it has
        // 1000 - 896 = 104. The buffer is zeroed first so that the rest of the segment is silent.
        const size_t remaining = std::min (irLen - i * blockSize, blockSize);
        fftBuffer.setZero();
        std::copy (ir + i * blockSize, ir + i * blockSize + remaining, fftBuffer.data());
        auto segment = std::make_unique<SplitComplex> (complexSize);
        fft.forward (fftBuffer.data(), segment->re.data(), segment->im.data());
        irSegments.push_back (std::move (segment));
    }

    preMultiplied.resize (complexSize);
    conv.resize (complexSize);
    overlap.resize (blockSize);
    inputBuffer.resize (blockSize);
    inputBufferFill = 0;
    current = 0;
    return true;
}

void Convolver::reset()
{
    segments.clear();
    irSegments.clear();
    segments.shrink_to_fit();
    irSegments.shrink_to_fit();
    blockSize = segmentSize = segmentCount = complexSize = 0;
    fft.init (0);
    fftBuffer.resize (0);
    preMultiplied.resize (0);
    conv.resize (0);
    overlap.resize (0);
    inputBuffer.resize (0);
    inputBufferFill = 0;
    current = 0;
}

// The input buffer has to be zeroed along with its fill count, because process transforms the
// whole block, including the part not yet filled. The sum of older blocks is rebuilt at the next
// block start.
void Convolver::clearHistory() noexcept
{
    for (auto& segment : segments)
        segment->setZero();

    preMultiplied.setZero();
    overlap.setZero();
    inputBuffer.setZero();
    inputBufferFill = 0;
    current = 0;
}

void Convolver::process (const float* input, float* output, size_t len) noexcept
{
    if (segmentCount == 0)
    {
        std::fill (output, output + len, 0.0f);
        return;
    }

    size_t done = 0;
    while (done < len)
    {
        const bool wasEmpty = inputBufferFill == 0;
        const size_t pos = inputBufferFill;
        // A chunk never crosses a block boundary, so a long call is worked off in several rounds.
        // Its input is copied before its output is written, which is what permits working in
        // place.
        const size_t m = std::min (len - done, blockSize - inputBufferFill);

        std::copy (input + done, input + done + m, inputBuffer.data() + pos);

        // Transform the block as filled so far, zero-padded to the segment.
        std::copy (inputBuffer.data(), inputBuffer.data() + blockSize, fftBuffer.data());
        std::fill (fftBuffer.data() + blockSize, fftBuffer.data() + segmentSize, 0.0f);
        fft.forward (fftBuffer.data(), segments[current]->re.data(), segments[current]->im.data());

        // Older blocks do not change while this one fills: sum them once.
        if (wasEmpty)
        {
            // The ring is filled downwards, so the block from i blocks ago sits i places above
            // current. With 4 segments and current = 3, the previous block is at (3 + 1) % 4 = 0.
            preMultiplied.setZero();
            for (size_t i = 1; i < segmentCount; ++i)
                complexMultiplyAccumulate (preMultiplied, *irSegments[i], *segments[(current + i) % segmentCount]);
        }

        // Works on a copy because preMultiplied is needed again if the block is filled by several
        // calls. Both have the same size, so copyFrom does not reallocate.
        conv.copyFrom (preMultiplied);
        complexMultiplyAccumulate (conv, *segments[current], *irSegments[0]);
        fft.inverse (fftBuffer.data(), conv.re.data(), conv.im.data());

        // Samples still missing from the block are zeros in the transform and could only affect
        // later outputs, so the positions from pos to pos + m - 1 are already final.
        for (size_t i = 0; i < m; ++i)
            output[done + i] = fftBuffer[pos + i] + overlap[pos + i];

        inputBufferFill += m;
        if (inputBufferFill == blockSize)
        {
            inputBuffer.setZero();
            inputBufferFill = 0;
            // The second half is kept only once the block is full, as an earlier one would lack
            // the later samples' tails. It replaces the old overlap, which has been fully played
            // by now.
            std::copy (fftBuffer.data() + blockSize, fftBuffer.data() + segmentSize, overlap.data());
            current = (current > 0) ? current - 1 : segmentCount - 1;
        }
        done += m;
    }
}

//==============================================================================

bool ImprovConv::init (size_t newHeadBlockSize, size_t newTailBlockSize, const float* ir, size_t irLen)
{
    reset();
    if (newHeadBlockSize == 0 || newTailBlockSize == 0)
        return false;

    irLen = trimmedLength (ir, irLen);
    if (irLen == 0)
        return true;

    headBlockSize = nextPowerOfTwo (newHeadBlockSize);
    tailBlockSize = std::max (nextPowerOfTwo (newTailBlockSize), headBlockSize);

    // The dot product runs over the samples before the current one: loading a
    // sample right after storing it would stall on the store.
    headLength = std::min (irLen, headBlockSize);
    headFirstTap = ir[0];
    headTaps.resize (headLength);
    // Reverses the taps to match a history that runs from oldest to newest. With headLength 4 the
    // array is 0, ir[3], ir[2], ir[1], against the samples 4, 3, 2 and 1 steps back.
    for (size_t k = 1; k < headLength; ++k)
        headTaps[k] = ir[headLength - k];
    headHistory.resize (2 * headLength);
    historyPos = 0;

    // Blocks grow eightfold: each stage then holds about seven partitions, which
    // balances the per-block transforms against the spectral products.
    std::vector<size_t> blockSizes;
    // A response that fits into the direct head needs no stages.
    if (irLen > headBlockSize)
        blockSizes.push_back (headBlockSize);
    while (! blockSizes.empty())
    {
        // With head 128, tail 4096 and 5000 taps, 1024 is added since 5000 > 2048. The next
        // candidate is min(8192, 4096) = 4096, and 5000 <= 8192 ends the growth. Reaching the tail
        // size also ends it, as the next size then equals the last.
        const size_t next = std::min (blockSizes.back() * 8, tailBlockSize);
        if (next == blockSizes.back() || irLen <= 2 * next)
            break;
        blockSizes.push_back (next);
    }

    for (size_t i = 0; i < blockSizes.size(); ++i)
    {
        // The block size is also the first tap of the stage, because playing its output one block
        // late supplies exactly that delay. In the example above the stages cover taps 128 to 1023
        // and 1024 to 4999, without gap or overlap.
        const size_t start = blockSizes[i];
        const size_t end = i + 1 < blockSizes.size() ? blockSizes[i + 1] : irLen;
        auto stage = std::make_unique<Stage>();
        stage->blockSize = start;
        stage->convolver.init (start, ir + start, end - start);
        stage->input.resize (start);
        stage->output.resize (start);
        stages.push_back (std::move (stage));
    }
    return true;
}

void ImprovConv::reset()
{
    // A headLength of 0 is what process takes as the sign of an empty convolver.
    headBlockSize = tailBlockSize = 0;
    headLength = 0;
    headFirstTap = 0.0f;
    headTaps.resize (0);
    headHistory.resize (0);
    historyPos = 0;
    stages.clear();
    stages.shrink_to_fit();
}

std::vector<size_t> ImprovConv::getStageBlockSizes() const
{
    std::vector<size_t> sizes;
    for (const auto& stage : stages)
        sizes.push_back (stage->blockSize);
    return sizes;
}

void ImprovConv::clearHistory() noexcept
{
    headHistory.setZero();
    historyPos = 0;

    for (auto& stage : stages)
    {
        stage->convolver.clearHistory();
        stage->input.setZero();
        stage->output.setZero();
        // All stages restart at 0 together with the history, so their block boundaries stay
        // aligned with one another.
        stage->fill = 0;
    }
}

void ImprovConv::process (const float* input, float* output, size_t len) noexcept
{
    if (headLength == 0)
    {
        std::fill (output, output + len, 0.0f);
        return;
    }

    float* history = headHistory.data();
    for (size_t i = 0; i < len; ++i)
    {
        // Read before output[i] is written, since both may be the same array.
        const float x = input[i];

        // historyPos points at the oldest stored sample, so the run starting there ends with the
        // previous input. The current input enters only through the first tap and is stored
        // afterwards.
        float y = headFirstTap * x + dotProduct (headTaps.data(), history + historyPos, headLength);
        // With headLength 4, a sample stored at 1 also goes to 5, so a run starting at 2 reads 2
        // to 5 without wrapping.
        history[historyPos] = x;
        history[historyPos + headLength] = x;
        historyPos = (historyPos + 1 == headLength) ? 0 : historyPos + 1;

        for (const auto& stage : stages)
        {
            // The old output must be read before the block can complete, because process below
            // overwrites it. In a stage of 128, sample 0 is convolved after sample 127 arrives and
            // is first heard at sample 128, as tap 128 demands.
            y += stage->output[stage->fill];
            stage->input[stage->fill] = x;
            if (++stage->fill == stage->blockSize)
            {
                // This block's share starts with the next block.
                stage->convolver.process (stage->input.data(), stage->output.data(), stage->blockSize);
                stage->fill = 0;
            }
        }

        output[i] = y;
    }
}

} // namespace fftconvolver
