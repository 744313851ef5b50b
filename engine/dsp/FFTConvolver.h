#pragma once

#include "AudioFFT.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace fftconvolver
{

/** A zero-initialised array of T, aligned for SIMD loads. */
template <typename T> class Buffer
{
public:
    explicit Buffer (size_t initialSize = 0) { resize (initialSize); }
    virtual ~Buffer() { release(); }

    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    /** Reallocates only when n differs from the size; always leaves n zeros. */
    void resize (size_t n)
    {
        if (n != count)
        {
            release();
            if (n > 0)
                values = static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t { alignment }));
            count = n;
        }
        setZero();
    }

    void setZero() noexcept
    {
        for (size_t i = 0; i < count; ++i)
            values[i] = T();
    }

    /** Resizes to other's size and copies its values. */
    void copyFrom (const Buffer& other)
    {
        if (this == &other)
            return;
        resize (other.count);
        for (size_t i = 0; i < count; ++i)
            values[i] = other.values[i];
    }

    /** Exchanges contents without copying values. */
    void swap (Buffer& other) noexcept
    {
        std::swap (values, other.values);
        std::swap (count, other.count);
    }

    T* data() noexcept { return values; }
    const T* data() const noexcept { return values; }
    size_t size() const noexcept { return count; }
    T& operator[] (size_t i) noexcept { return values[i]; }
    const T& operator[] (size_t i) const noexcept { return values[i]; }

private:
    static constexpr size_t alignment = 32;

    void release() noexcept
    {
        if (values != nullptr)
            ::operator delete (values, std::align_val_t { alignment });
        values = nullptr;
        count = 0;
    }

    T* values = nullptr;
    size_t count = 0;
};

/** A spectrum of `size` bins as separate real and imaginary arrays. */
class SplitComplex
{
public:
    explicit SplitComplex (size_t initialSize = 0) { resize (initialSize); }

    void resize (size_t n)
    {
        count = n;
        re.resize (n);
        im.resize (n);
    }

    void setZero() noexcept
    {
        re.setZero();
        im.setZero();
    }

    void copyFrom (const SplitComplex& other)
    {
        count = other.count;
        re.copyFrom (other.re);
        im.copyFrom (other.im);
    }

    size_t size() const noexcept { return count; }

    size_t count = 0;
    Buffer<float> re;
    Buffer<float> im;
};

/** Uniformly partitioned overlap-add convolution in the frequency domain, with
    no latency: every call returns as many output samples as it was given.

    Each call transforms the partly filled input block once, so calls of a whole
    block are the cheap way to use it; ImprovConv keeps it fed that way. */
class Convolver
{
public:
    Convolver() = default;
    virtual ~Convolver() = default;

    Convolver (const Convolver&) = delete;
    Convolver& operator= (const Convolver&) = delete;

    /** Loads ir with the given block size (rounded up to a power of two).
        Trailing samples below 1e-6 are dropped; a response silent after that
        leaves the convolver empty, so that it outputs zeros. Returns false only
        for a block size of 0. Not real-time safe. */
    bool init (size_t blockSize, const float* ir, size_t irLen);

    /** Any len, including 1. output may be input. Never allocates. */
    void process (const float* input, float* output, size_t len) noexcept;

    /** Frees everything; the convolver is empty again. */
    void reset();

    /** Forgets the input so far and keeps the response, without allocating. */
    void clearHistory() noexcept;

    size_t getBlockSize() const noexcept { return blockSize; }
    size_t getSegmentCount() const noexcept { return segmentCount; }

private:
    size_t blockSize = 0;
    size_t segmentSize = 0;
    size_t segmentCount = 0;
    size_t complexSize = 0;
    std::vector<std::unique_ptr<SplitComplex>> segments; // spectra of the last input blocks
    std::vector<std::unique_ptr<SplitComplex>> irSegments;
    audiofft::R4Fft fft;
    Buffer<float> fftBuffer;
    SplitComplex preMultiplied;
    SplitComplex conv;
    Buffer<float> overlap;
    size_t current = 0;
    Buffer<float> inputBuffer;
    size_t inputBufferFill = 0;
};

/** Zero-latency convolution for one sample per call, equal to the direct
    convolution within float rounding.

    The response is cut into pieces that grow with their distance from the
    start, so that long blocks do the bulk of the work:
      - the first headBlockSize taps run in direct form on every sample, so the
        output has no latency and no transform runs per sample;
      - behind them come stages of Convolvers with blocks of headBlockSize,
        8 * headBlockSize, 64 * headBlockSize, ... (at most tailBlockSize). A
        stage of block b covers the taps from b on, up to where the next stage
        starts, and is fed one whole block at a time: the contribution of a
        block can only start with the next block, when it is ready. A larger
        stage is only added when the response is longer than twice its block.
    With head 128 and tail 4096 the built-in response runs as 128 direct taps,
    7 partitions of 128 and 4 of 1024. The output does not depend on how the
    input is split into calls. */
class ImprovConv
{
public:
    ImprovConv() = default;
    virtual ~ImprovConv() = default;

    ImprovConv (const ImprovConv&) = delete;
    ImprovConv& operator= (const ImprovConv&) = delete;

    /** Block sizes are rounded up to powers of two, the tail to at least the
        head. Returns false for a block size of 0. Not real-time safe. */
    bool init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLen);

    /** Any len, including 1. output may be input. Never allocates. */
    void process (const float* input, float* output, size_t len) noexcept;

    /** Frees everything; the convolver is empty and outputs zeros. */
    void reset();

    /** Forgets the input so far and keeps the response, without allocating. */
    void clearHistory() noexcept;

    size_t getHeadBlockSize() const noexcept { return headBlockSize; }
    size_t getTailBlockSize() const noexcept { return tailBlockSize; }
    /** Block sizes of the partitioned stages behind the direct head. */
    std::vector<size_t> getStageBlockSizes() const;

private:
    struct Stage
    {
        size_t blockSize = 0;
        Convolver convolver;
        Buffer<float> input;
        Buffer<float> output; // the stage's share of the current block
        size_t fill = 0;
    };

    size_t headBlockSize = 0;
    size_t tailBlockSize = 0;

    // Direct form: the first tap apart, then the taps for the headLength
    // samples before the current one, reversed (the first of them is 0 as its
    // delay belongs to the stages). The history holds every sample twice so
    // that those samples are always one contiguous run.
    size_t headLength = 0;
    float headFirstTap = 0.0f;
    Buffer<float> headTaps;
    Buffer<float> headHistory;
    size_t historyPos = 0;

    std::vector<std::unique_ptr<Stage>> stages;
};

} // namespace fftconvolver
