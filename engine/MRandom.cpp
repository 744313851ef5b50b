#include "MRandom.h"

#include <cstddef>

namespace orvel
{

void MRandom::reseed (uint32_t seed) noexcept
{
    // The state is filled by the minimal standard generator (16807 modulo
    // 2^31 - 1, by Schrage's method), then ten rounds are drawn and dropped.
    // The runtime's arithmetic takes the seed as a signed 32-bit word.
    int64_t word = (int32_t) (seed == 0 ? 1u : seed);
    state[0] = (uint32_t) word;

    for (int i = 1; i < degree; ++i)
    {
        const int64_t high = word / 127773;
        const int64_t low = word % 127773;
        word = 16807 * low - 2836 * high;

        if (word < 0)
            word += maxValue;

        state[(std::size_t) i] = (uint32_t) word;
    }

    front = separation;
    rear = 0;

    for (int i = 0; i < 10 * degree; ++i)
        next();
}

} // namespace orvel
