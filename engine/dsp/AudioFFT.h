#pragma once

#include <cstddef>

struct fftwf_plan_s;

namespace audiofft
{

/** A real FFT of a fixed power-of-two size n with split-complex spectra of
    n/2 + 1 bins.

    forward:  X[k] = sum_j data[j] * e^(-2 pi i j k / n), k = 0..n/2, stored as
              re[k], im[k]; im[0] and im[n/2] are 0.
    inverse:  the exact inverse of forward, 1/n included. */
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;

    /** Sets the size. Not real-time safe: it allocates and plans. */
    virtual void init (size_t n) = 0;
    virtual void forward (const float* data, float* re, float* im) = 0;
    virtual void inverse (float* data, const float* re, const float* im) = 0;
};

/** FFTAbstract on FFTW's single-precision real transforms. Planning happens in
    init only (FFTW's planner is not thread-safe, so it runs under one lock for
    the whole process); forward and inverse neither allocate nor lock. */
class R4Fft final : public FFTAbstract
{
public:
    R4Fft() = default;
    ~R4Fft() override;

    R4Fft (const R4Fft&) = delete;
    R4Fft& operator= (const R4Fft&) = delete;

    /** n a power of two, or 0 to free everything. Returns at once when n is the
        current size. */
    void init (size_t n) override;
    void forward (const float* data, float* re, float* im) override;
    void inverse (float* data, const float* re, const float* im) override;

    size_t getSize() const noexcept { return size; }

private:
    void release();

    size_t size = 0;
    float* timeData = nullptr; // n floats
    float* spectrum = nullptr; // n/2 + 1 interleaved complex values
    fftwf_plan_s* forwardPlan = nullptr;
    fftwf_plan_s* inversePlan = nullptr;
};

} // namespace audiofft
