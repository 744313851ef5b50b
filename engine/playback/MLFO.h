#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace orvel
{

/** The instrument's table-driven LFO: a 32-bit phase whose top 8 bits pick
    one of 256 table entries and whose low 24 bits interpolate to the next.

    Threads: setSampleRate, setRate and setShape from any thread; step on the
    audio thread. The five shape tables are built once and never written
    again, so a shape change is one pointer switch and a sample reads either
    the whole old table or the whole new one. */
class MLFO
{
public:
    static constexpr int tableSize = 256;
    static constexpr int shapeCount = 5;
    using Table = std::array<float, tableSize + 1>;

    MLFO() noexcept;
    virtual ~MLFO() = default;

    MLFO (const MLFO&) = delete;
    MLFO& operator= (const MLFO&) = delete;

    /** A rate that is not positive (or not finite) means 44100. Takes effect
        on the speed at the next setRate. */
    void setSampleRate (float newSampleRate) noexcept;
    float getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    /** Hz; the phase keeps running. */
    void setRate (float hz) noexcept;

    /** 0 Triangle, 1 Sin, 2 Saw, 3 Square, 4 Exponent; other values keep
        the current table. */
    void setShape (int shape) noexcept;

    /** The value of this sample, then the phase advances. */
    float step() noexcept
    {
        const Table& t = *table.load (std::memory_order_acquire);
        const uint32_t idx = phase >> 24;
        const float frac = (float) (phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
        lfoValue = (1.0f - frac) * t[idx] + frac * t[idx + 1];
        phase += phaseIncrement.load (std::memory_order_relaxed);
        return lfoValue;
    }

    /** Audio thread, or while it does not run: the phase and value a new
        LFO starts with; rate and shape stay. */
    void restart() noexcept
    {
        phase = 0;
        lfoValue = 0.0f;
    }

    float getValue() const noexcept { return lfoValue; }
    uint32_t getPhase() const noexcept { return phase; }
    uint32_t getPhaseIncrement() const noexcept { return phaseIncrement.load (std::memory_order_relaxed); }
    const Table& getTable() const noexcept { return *table.load (std::memory_order_acquire); }

    /** The table of one shape (0..4). */
    static const Table& shapeTable (int shape) noexcept;

private:
    std::atomic<float> sampleRate { 44100.0f };
    uint32_t phase = 0; // audio thread
    std::atomic<uint32_t> phaseIncrement { 0 };
    std::atomic<const Table*> table;
    float lfoValue = 0.0f;
};

} // namespace orvel
