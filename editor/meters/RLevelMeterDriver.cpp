#include "RLevelMeterDriver.h"

#include "RLevelMeter.h"

#include <algorithm>

namespace
{
RLevelMeterDriver* shared = nullptr;
} // namespace

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    if (shared == this)
        shared = nullptr;
}

RLevelMeterDriver& RLevelMeterDriver::getShared()
{
    // A VST3 host may build the window on a thread of its own while it holds
    // the message manager's lock, which keeps the message thread out.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (shared == nullptr)
        shared = new RLevelMeterDriver();
    return *shared;
}

RLevelMeterDriver* RLevelMeterDriver::getSharedIfExists() noexcept
{
    return shared;
}

void RLevelMeterDriver::add (RLevelMeter* meter)
{
    bool first;
    {
        const juce::ScopedLock sl (lock);
        first = meters.empty();
        meters.push_back (meter);
    }
    if (first)
        startTimer (tickMs);
}

void RLevelMeterDriver::remove (RLevelMeter* meter)
{
    bool empty;
    {
        const juce::ScopedLock sl (lock);
        for (auto i = (int) meters.size(); --i >= 0;)
        {
            if (meters[(size_t) i] != meter)
                continue;
            meters.erase (meters.begin() + i);
            // Keeps a walk under way on the entry after the removed one.
            if (i <= walkIndex)
                --walkIndex;
        }
        empty = meters.empty();
    }
    if (empty)
        stopTimer();
}

int RLevelMeterDriver::getNumMeters() const
{
    const juce::ScopedLock sl (lock);
    return (int) meters.size();
}

bool RLevelMeterDriver::contains (const RLevelMeter* meter) const
{
    const juce::ScopedLock sl (lock);
    return std::find (meters.begin(), meters.end(), meter) != meters.end();
}

void RLevelMeterDriver::timerCallback()
{
    for (walkIndex = 0;; ++walkIndex)
    {
        RLevelMeter* meter;
        {
            const juce::ScopedLock sl (lock);
            if (walkIndex < 0 || walkIndex >= (int) meters.size())
                break;
            meter = meters[(size_t) walkIndex];
        }
        meter->decayStep();
    }
    walkIndex = -1;
}
