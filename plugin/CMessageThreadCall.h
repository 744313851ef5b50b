#pragma once

#include <platform/MClock.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <type_traits>

/** Runs work on the message thread for a thread that must wait for its
    result (the loader asking the user for a folder).

    The wait gives up when the caller's stop flag is raised (the plug-in is
    closing) or when the message loop has not picked the work up within
    startTimeoutMs (offline hosts and tools run none): a load must never hang
    on a thread that is not there. Work given up on before it started never
    runs; work that has started runs to its end, and what it captures is
    shared with it, so nothing it uses is freed under it. */
class CMessageThreadCall
{
public:
    /** True when work ran to its end; on the message thread it runs at once. */
    template <typename Work>
    static bool runAndWait (Work&& work, const std::atomic<bool>& stop, int startTimeoutMs = 2000)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            work();
            return true;
        }

        struct Handover
        {
            juce::WaitableEvent done;
            std::atomic<bool> started { false };
            std::atomic<bool> abandoned { false };
        };

        auto handover = std::make_shared<Handover>();
        auto task = std::make_shared<std::decay_t<Work>> (std::forward<Work> (work));

        if (! juce::MessageManager::callAsync (
                [handover, task]
                {
                    // Claimed by one side only: either it runs or the caller gave up.
                    bool expected = false;

                    if (! handover->started.compare_exchange_strong (expected, true))
                        return;

                    (*task)();
                    handover->done.signal();
                }))
            return false;

        const double askedAt = orvel::MClock::milliseconds();

        while (! handover->done.wait (50))
        {
            // Taking the start away: the work never runs. When it has
            // started already, only the stop flag ends the wait.
            bool notStarted = false;

            if (stop)
            {
                handover->started.compare_exchange_strong (notStarted, true);
                return false;
            }

            if (orvel::MClock::milliseconds() - askedAt > startTimeoutMs
                && handover->started.compare_exchange_strong (notStarted, true))
                return false;
        }

        return true;
    }
};
