#include "FFTConvolver.h"

#include <algorithm>
#include <cmath>

namespace fftconvolver
{

namespace
{

size_t nextPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

size_t trimmedLength (const float* ir, size_t irLen)
{
    while (irLen > 0 && std::fabs (ir[irLen - 1]) < 1.0e-6f)
        --irLen;
    return irLen;
}

// re/im += a * b over n bins.
void complexMultiplyAccumulate (SplitComplex& result, const SplitComplex& a, const SplitComplex& b) noexcept
{
    float* __restrict re = result.re.data ();
    float* __restrict im = result.im.data ();
    const float* __restrict aRe = a.re.data ();
    const float* __restrict aIm = a.im.data ();
    const float* __restrict bRe = b.re.data ();
    const float* __restrict bIm = b.im.data ();
    const size_t n = result.size ();
    for (size_t i = 0; i < n; ++i)
    {
        re[i] += aRe[i] * bRe[i] - aIm[i] * bIm[i];
        im[i] += aRe[i] * bIm[i] + aIm[i] * bRe[i];
    }
}

// Eight partial sums, so that the compiler can keep them in vector registers
// without being allowed to reassociate.
float dotProduct (const float* __restrict a, const float* __restrict b, size_t n) noexcept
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

} // namespace

//==============================================================================

bool Convolver::init (size_t newBlockSize, const float* ir, size_t irLen)
{
    reset ();
    if (newBlockSize == 0)
        return false;

    irLen = trimmedLength (ir, irLen);
    if (irLen == 0)
        return true;

    blockSize = nextPowerOfTwo (newBlockSize);
    segmentSize = 2 * blockSize;
    segmentCount = (irLen + blockSize - 1) / blockSize;
    complexSize = segmentSize / 2 + 1;

    fft.init (segmentSize);
    fftBuffer.resize (segmentSize);

    segments.reserve (segmentCount);
    irSegments.reserve (segmentCount);
    for (size_t i = 0; i < segmentCount; ++i)
    {
        segments.push_back (std::make_unique<SplitComplex> (complexSize));

        const size_t remaining = std::min (irLen - i * blockSize, blockSize);
        fftBuffer.setZero ();
        std::copy (ir + i * blockSize, ir + i * blockSize + remaining, fftBuffer.data ());
        auto segment = std::make_unique<SplitComplex> (complexSize);
        fft.forward (fftBuffer.data (), segment->re.data (), segment->im.data ());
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

void Convolver::reset ()
{
    segments.clear ();
    irSegments.clear ();
    segments.shrink_to_fit ();
    irSegments.shrink_to_fit ();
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
        const size_t m = std::min (len - done, blockSize - inputBufferFill);

        std::copy (input + done, input + done + m, inputBuffer.data () + pos);

        // Transform the block as filled so far, zero-padded to the segment.
        std::copy (inputBuffer.data (), inputBuffer.data () + blockSize, fftBuffer.data ());
        std::fill (fftBuffer.data () + blockSize, fftBuffer.data () + segmentSize, 0.0f);
        fft.forward (fftBuffer.data (), segments[current]->re.data (), segments[current]->im.data ());

        // Older blocks do not change while this one fills: sum them once.
        if (wasEmpty)
        {
            preMultiplied.setZero ();
            for (size_t i = 1; i < segmentCount; ++i)
                complexMultiplyAccumulate (preMultiplied, *irSegments[i], *segments[(current + i) % segmentCount]);
        }

        conv.copyFrom (preMultiplied);
        complexMultiplyAccumulate (conv, *segments[current], *irSegments[0]);
        fft.inverse (fftBuffer.data (), conv.re.data (), conv.im.data ());

        for (size_t i = 0; i < m; ++i)
            output[done + i] = fftBuffer[pos + i] + overlap[pos + i];

        inputBufferFill += m;
        if (inputBufferFill == blockSize)
        {
            inputBuffer.setZero ();
            inputBufferFill = 0;
            std::copy (fftBuffer.data () + blockSize, fftBuffer.data () + segmentSize, overlap.data ());
            current = (current > 0) ? current - 1 : segmentCount - 1;
        }
        done += m;
    }
}

//==============================================================================

bool ImprovConv::init (size_t newHeadBlockSize, size_t newTailBlockSize, const float* ir, size_t irLen)
{
    reset ();
    if (newHeadBlockSize == 0 || newTailBlockSize == 0)
        return false;

    irLen = trimmedLength (ir, irLen);
    if (irLen == 0)
        return true;

    headBlockSize = nextPowerOfTwo (newHeadBlockSize);
    tailBlockSize = std::max (nextPowerOfTwo (newTailBlockSize), headBlockSize);

    headLength = std::min (irLen, headBlockSize);
    headTaps.resize (headLength);
    for (size_t k = 0; k < headLength; ++k)
        headTaps[k] = ir[headLength - 1 - k];
    headHistory.resize (2 * headLength);
    historyPos = 0;

    const size_t bodyEnd = std::min (irLen, 2 * tailBlockSize);
    if (bodyEnd > headBlockSize)
    {
        bodyConvolver.init (headBlockSize, ir + headBlockSize, bodyEnd - headBlockSize);
        bodyInput.resize (headBlockSize);
        bodyOutput.resize (headBlockSize);
    }
    bodyFill = 0;

    if (irLen > 2 * tailBlockSize)
    {
        tailConvolver.init (tailBlockSize, ir + 2 * tailBlockSize, irLen - 2 * tailBlockSize);
        tailOutput.resize (tailBlockSize);
        tailPrecalculated.resize (tailBlockSize);
        tailInput.resize (tailBlockSize);
        backgroundProcessingInput.resize (tailBlockSize);
    }
    tailInputFill = 0;
    precalculatedPos = 0;
    return true;
}

void ImprovConv::reset ()
{
    headBlockSize = tailBlockSize = 0;
    headLength = 0;
    headTaps.resize (0);
    headHistory.resize (0);
    historyPos = 0;
    bodyConvolver.reset ();
    bodyInput.resize (0);
    bodyOutput.resize (0);
    bodyFill = 0;
    tailConvolver.reset ();
    tailOutput.resize (0);
    tailPrecalculated.resize (0);
    tailInput.resize (0);
    backgroundProcessingInput.resize (0);
    tailInputFill = 0;
    precalculatedPos = 0;
}

void ImprovConv::doBackgroundProcessing () noexcept
{
    tailConvolver.process (backgroundProcessingInput.data (), tailOutput.data (), tailBlockSize);
}

void ImprovConv::process (const float* input, float* output, size_t len) noexcept
{
    if (headLength == 0)
    {
        std::fill (output, output + len, 0.0f);
        return;
    }

    const bool hasBody = bodyInput.size () > 0;
    const bool hasTail = tailInput.size () > 0;
    float* history = headHistory.data ();

    for (size_t i = 0; i < len; ++i)
    {
        const float x = input[i];

        history[historyPos] = x;
        history[historyPos + headLength] = x;
        float y = dotProduct (headTaps.data (), history + historyPos + 1, headLength);
        historyPos = (historyPos + 1 == headLength) ? 0 : historyPos + 1;

        if (hasBody)
        {
            y += bodyOutput[bodyFill];
            bodyInput[bodyFill] = x;
            if (++bodyFill == headBlockSize)
            {
                // This block's share of the body starts with the next block.
                bodyConvolver.process (bodyInput.data (), bodyOutput.data (), headBlockSize);
                bodyFill = 0;
            }
        }

        if (hasTail)
        {
            y += tailPrecalculated[precalculatedPos++];
            tailInput[tailInputFill] = x;
            if (++tailInputFill == tailBlockSize)
            {
                waitForBackgroundProcessing ();
                tailOutput.swap (tailPrecalculated);
                std::copy (tailInput.data (), tailInput.data () + tailBlockSize, backgroundProcessingInput.data ());
                doBackgroundProcessing ();
                tailInputFill = 0;
                precalculatedPos = 0;
            }
        }

        output[i] = y;
    }
}

} // namespace fftconvolver
