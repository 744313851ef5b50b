#pragma once

// The message loop of a plug-in build, run by hand from a test: plug-in
// builds of JUCE have no runDispatchLoopUntil.

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace orvel::test
{

/** Runs the message loop until done() or the time is up; false on time-out. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

/** Runs the message loop for ms milliseconds. */
inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

} // namespace orvel::test
