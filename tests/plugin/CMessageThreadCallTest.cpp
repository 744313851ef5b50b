// Handing work to the message thread from a thread that waits for it.
#include "../support/MessagePump.h"

#include <CMessageThreadCall.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace
{
/** Runs the message loop on this (the message) thread until the call returns. */
template <typename Result> Result pumpWhileWaiting (std::future<Result>& pending)
{
    while (pending.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return pending.get();
}
} // namespace

TEST (CMessageThreadCall, runsOnTheMessageThreadAndWaitsForIt)
{
    std::atomic<bool> stop { false };
    std::atomic<bool> ranOnMessageThread { false };

    auto call = std::async (std::launch::async,
        [&]
        {
            return CMessageThreadCall::runAndWait (
                [&] { ranOnMessageThread = juce::MessageManager::existsAndIsCurrentThread(); }, stop);
        });

    EXPECT_TRUE (pumpWhileWaiting (call));
    EXPECT_TRUE (ranOnMessageThread);

    // Called on the message thread itself: at once.
    bool ran = false;
    EXPECT_TRUE (CMessageThreadCall::runAndWait ([&] { ran = true; }, stop));
    EXPECT_TRUE (ran);
}

TEST (CMessageThreadCall, givesUpWhenNoMessageLoopPicksTheWorkUpAndNeverRunsItLater)
{
    std::atomic<bool> stop { false };
    auto ran = std::make_shared<std::atomic<bool>> (false);

    // Nothing pumps messages meanwhile.
    auto call = std::async (
        std::launch::async, [&] { return CMessageThreadCall::runAndWait ([ran] { *ran = true; }, stop, 100); });
    EXPECT_FALSE (call.get());

    for (int i = 0; i < 20; ++i)
        juce::dispatchNextMessageOnSystemQueue (true);

    EXPECT_FALSE (*ran);
}

TEST (CMessageThreadCall, stopsWaitingWhenTheCallerCloses)
{
    std::atomic<bool> stop { false };
    std::atomic<bool> callerGone { false };

    // The work has started and lasts until the caller has stopped waiting.
    auto call = std::async (std::launch::async,
        [&]
        {
            const bool finished = CMessageThreadCall::runAndWait (
                [&]
                {
                    while (! callerGone)
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                },
                stop, 100);

            callerGone = true;
            return finished;
        });

    std::thread closer (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            stop = true;
        });

    EXPECT_FALSE (pumpWhileWaiting (call));
    closer.join();
}
