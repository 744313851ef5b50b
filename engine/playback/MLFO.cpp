/*
 * Builds one-cycle wave tables and turns a rate in hertz into the step of a 32-bit phase, in which
 * a full cycle is 2^32 and one of 256 table entries is 2^24. The tables are shared by all
 * instances, and an instance only points at one. setRate divides by the stored sample rate, so it
 * must be called again after setSampleRate.
 */
#include "MLFO.h"

#include <cmath>

namespace orvel
{

namespace
{
std::array<MLFO::Table, MLFO::shapeCount> buildTables() noexcept
{
    std::array<MLFO::Table, MLFO::shapeCount> t {};

    auto& triangle = t[0];
    for (int a = 0; a < 64; ++a)
    {
        triangle[(size_t) a] = (float) a / 64.0f;
        triangle[(size_t) (64 + a)] = (float) (64 - a) / 64.0f;
        triangle[(size_t) (128 + a)] = (float) -a / 64.0f;
        triangle[(size_t) (192 + a)] = (float) (a - 64) / 64.0f;
    }
    // Entry 256 repeats the first, so a read one past entry 255 continues into the next cycle.
    triangle[256] = triangle[0];

    const float twoPi = 2.0f * 3.14159265358979f;
    for (int i = 0; i <= 256; ++i)
        t[1][(size_t) i] = std::sin ((float) i / 256.0f * twoPi);

    for (int i = 0; i < 256; ++i)
        t[2][(size_t) i] = (float) i / 255.0f * 2.0f - 1.0f;
    t[2][256] = -1.0f;

    for (int i = 0; i < 256; ++i)
        t[3][(size_t) i] = i < 128 ? 1.0f : -1.0f;
    t[3][256] = 1.0f;

    const float d = (float) std::exp (1.0) - 1.0f;
    for (int b = 0; b < 128; ++b)
    {
        t[4][(size_t) b] = (std::exp ((float) b / 128.0f) - 1.0f) / d * 2.0f - 1.0f;
        t[4][(size_t) (128 + b)] = (std::exp ((float) (128 - b) / 128.0f) - 1.0f) / d * 2.0f - 1.0f;
    }
    t[4][256] = -1.0f;

    return t;
}

const std::array<MLFO::Table, MLFO::shapeCount>& tables() noexcept
{
    // Built once, at the first call; the constructor makes that call, so later shape changes only
    // look up a finished table.
    static const auto built = buildTables();
    return built;
}
} // namespace

MLFO::MLFO() noexcept
    : table (&tables()[0])
{
    setRate (3.0f);
}

void MLFO::setSampleRate (float newSampleRate) noexcept
{
    sampleRate.store (
        newSampleRate > 0.0f && std::isfinite (newSampleRate) ? newSampleRate : 44100.0f, std::memory_order_relaxed);
}

void MLFO::setRate (float hz) noexcept
{
    // Single precision, truncated: 3 Hz at 44.1 kHz gives 292174.
    const float increment = hz * 256.0f / sampleRate.load (std::memory_order_relaxed) * 16777216.0f;

    // Out-of-range rates wrap like the 32-bit phase they drive.
    const double bounded = std::isfinite (increment) ? std::fmod ((double) increment, 4294967296.0) : 0.0;
    const auto whole = (int64_t) bounded;
    // A negative step becomes its 32-bit complement: -1 turns into 4294967295, which moves the
    // phase back by one.
    phaseIncrement.store ((uint32_t) (whole < 0 ? whole + 4294967296LL : whole), std::memory_order_relaxed);
}

void MLFO::setShape (int shape) noexcept
{
    if (shape >= 0 && shape < shapeCount)
        table.store (&tables()[(size_t) shape], std::memory_order_release);
}

const MLFO::Table& MLFO::shapeTable (int shape) noexcept
{
    return tables()[(size_t) shape];
}

} // namespace orvel
