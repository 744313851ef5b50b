#include <MRandom.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvel;

TEST (MRandom, drawsWhatTheRuntimesRandDrawsAfterTheSameSeed)
{
    // The runtime's own generator is the reference: same seeding, same values.
    for (const uint32_t seed : { 0u, 1u, 42u, 1700000000u, 3000000000u, 4294967295u })
    {
        MRandom random (seed);
        std::srand (seed);

        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (random.next(), std::rand()) << "seed " << seed << ", draw " << i;
    }

    static_assert (MRandom::maxValue == RAND_MAX);
}
