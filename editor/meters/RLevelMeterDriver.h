#pragma once

#include <juce_events/juce_events.h>

#include <vector>

class RLevelMeter;

/** The one timer that lets every meter of the process fall: every 50 ms each
    live meter decays by one step. Created on first use, deleted at shutdown.

    The list is guarded by a lock and read one entry at a time, so meters may
    be added and removed while a tick walks it (also from inside a meter's
    step). Used on the message thread, or with the message manager locked. */
class RLevelMeterDriver : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    static constexpr int tickMs = 50;

    ~RLevelMeterDriver() override;

    /** The shared instance, created on first use. */
    static RLevelMeterDriver& getShared();

    /** The shared instance if it exists (null after shutdown). */
    static RLevelMeterDriver* getSharedIfExists() noexcept;

    /** Appends the meter; the first one starts the timer. */
    void add (RLevelMeter* meter);

    /** Removes every occurrence; the last one stops the timer. */
    void remove (RLevelMeter* meter);

    int getNumMeters() const;
    bool contains (const RLevelMeter* meter) const;

    /** One decay step for every meter in the list, in order. */
    void timerCallback() override;

private:
    RLevelMeterDriver() = default;

    juce::CriticalSection lock;
    std::vector<RLevelMeter*> meters;
    int walkIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RLevelMeterDriver)
};
