#include <CRenderPace.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double blockMs = block * 1000.0 / rate;

/** Feeds blocks at the times gap(i) apart and returns the answer after each. */
std::vector<bool> feed (CRenderPace& pace, double& now, int blocks, const std::function<double (int)>& gap)
{
    std::vector<bool> answers;

    for (int i = 0; i < blocks; ++i)
    {
        answers.push_back (pace.blockStarts (now, block, rate));
        now += gap (i);
    }

    return answers;
}

bool any (const std::vector<bool>& answers)
{
    for (bool a : answers)
        if (a)
            return true;
    return false;
}
} // namespace

TEST (CRenderPace, realTimePlaybackIsNeverABounceEvenWithBlocksThatBunch)
{
    const std::vector<std::function<double (int)>> paces = {
        [] (int) { return blockMs; },                                    // even
        [] (int i) { return i % 2 == 0 ? 0.05 : 2.0 * blockMs - 0.05; }, // pairs back to back
        [] (int i) { return i % 4 == 3 ? 4.0 * blockMs - 0.3 : 0.1; },   // four at once
    };

    for (size_t p = 0; p < paces.size(); ++p)
    {
        CRenderPace pace;
        double now = 1000.0;
        EXPECT_FALSE (any (feed (pace, now, 2000, paces[p]))) << "pace " << p;
    }
}

TEST (CRenderPace, aBounceIsSeenAfterOneWindowAndRealTimeAfterTheNextOrAPause)
{
    CRenderPace pace;
    double now = 1000.0;
    const auto fast = [] (int) { return 0.2; };

    // A window needs 200 ms of audio: 19 blocks of 512 at 48 kHz.
    const auto bounce = feed (pace, now, 40, fast);
    const auto firstFast = std::find (bounce.begin(), bounce.end(), true) - bounce.begin();
    EXPECT_EQ (firstFast, 19);
    EXPECT_TRUE (bounce.back());

    // Back to the clock: real time again once a window shows it.
    const auto playback = feed (pace, now, 40, [] (int) { return blockMs; });
    EXPECT_TRUE (playback.front());
    EXPECT_FALSE (playback.back());

    // A second bounce, then the host stops for two seconds and plays.
    feed (pace, now, 40, fast);
    ASSERT_TRUE (pace.isFast());
    now += 2000.0;
    EXPECT_FALSE (pace.blockStarts (now, block, rate));
}
