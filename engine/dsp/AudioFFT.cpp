/*
 * Runs real transforms through FFTW on two owned arrays that the plans are bound to, so the
 * caller's data is copied in, transformed and copied out. init must have set a non-zero size
 * before forward or inverse is called. Both directions share the arrays, so one object can do only
 * one transform at a time.
 */
#include "AudioFFT.h"

#include <fftw3.h>

#include <mutex>

namespace audiofft
{

namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

R4Fft::~R4Fft()
{
    release();
}

void R4Fft::release()
{
    // Destroying plans needs the same lock as making them, as only FFTW's execute calls are
    // thread-safe.
    std::lock_guard<std::mutex> guard (plannerLock());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (forwardPlan);
    if (inversePlan != nullptr)
        fftwf_destroy_plan (inversePlan);
    fftwf_free (timeData);
    fftwf_free (spectrum);
    forwardPlan = inversePlan = nullptr;
    timeData = spectrum = nullptr;
    size = 0;
}

void R4Fft::init (size_t n)
{
    if (n == size)
        return;

    // This must come before the lock below is taken: release locks the same non-recursive mutex
    // and would otherwise deadlock.
    release();
    if (n == 0)
        return;

    std::lock_guard<std::mutex> guard (plannerLock());
    timeData = fftwf_alloc_real (n);
    spectrum = reinterpret_cast<float*> (fftwf_alloc_complex (n / 2 + 1));
    auto* complexSpectrum = reinterpret_cast<fftwf_complex*> (spectrum);
    // ESTIMATE plans without touching the arrays and gives the same plan on
    // every run, so results are reproducible.
    const int length = static_cast<int> (n);
    forwardPlan = fftwf_plan_dft_r2c_1d (length, timeData, complexSpectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (length, complexSpectrum, timeData, FFTW_ESTIMATE);
    size = n;
}

void R4Fft::forward (const float* data, float* re, float* im)
{
    for (size_t i = 0; i < size; ++i)
        timeData[i] = data[i];

    fftwf_execute (forwardPlan);

    const size_t bins = size / 2 + 1;
    for (size_t k = 0; k < bins; ++k)
    {
        re[k] = spectrum[2 * k];
        im[k] = spectrum[2 * k + 1];
    }
    im[0] = 0.0f;
    im[bins - 1] = 0.0f;
}

void R4Fft::inverse (float* data, const float* re, const float* im)
{
    const size_t bins = size / 2 + 1;
    for (size_t k = 0; k < bins; ++k)
    {
        spectrum[2 * k] = re[k];
        spectrum[2 * k + 1] = im[k];
    }
    // The real transform has no imaginary part at DC and Nyquist.
    spectrum[1] = 0.0f;
    spectrum[2 * bins - 1] = 0.0f;

    fftwf_execute (inversePlan);

    // FFTW leaves its transforms unscaled: with size 8, a sample of 1 comes back from forward and
    // inverse as 8, and this factor of 1/8 restores it.
    const float scale = 1.0f / static_cast<float> (size);
    for (size_t i = 0; i < size; ++i)
        data[i] = timeData[i] * scale;
}

} // namespace audiofft
