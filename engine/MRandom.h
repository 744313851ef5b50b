#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvel
{

/** The runtime library's rand() as an object: the same additive feedback
    generator (31 words, taps 3 and 31), the same seeding as srand() and the
    same values from 0 to 2^31 - 1, without the process-wide lock that rand()
    takes on every call. Each owner keeps its own.

    Not thread-safe: one thread draws from it (the audio thread, for zone
    choice). */
class MRandom
{
public:
    static constexpr int32_t maxValue = 2147483647;

    explicit MRandom (uint32_t seed = 1) noexcept { reseed (seed); }

    /** As srand (seed). */
    void reseed (uint32_t seed) noexcept;

    /** As rand(): 0 .. maxValue. */
    int32_t next() noexcept
    {
        state[(std::size_t) front] += state[(std::size_t) rear];
        const auto value = (int32_t) (state[(std::size_t) front] >> 1);
        front = front + 1 == degree ? 0 : front + 1;
        rear = rear + 1 == degree ? 0 : rear + 1;
        return value;
    }

private:
    static constexpr int degree = 31;
    static constexpr int separation = 3;

    std::array<uint32_t, degree> state {};
    int front = separation;
    int rear = 0;
};

} // namespace orvel
