#pragma once

#include <juce_events/juce_events.h>

/** The Standalone program quits as on a normal quit (its state saved) when
    a session manager or a logout sends SIGTERM, or a terminal SIGINT.

    The handler only sets a flag; a timer on the message thread asks the
    application to quit. One per process (the Standalone's one processor);
    created and destroyed on the message thread, which restores the
    handlers found before. */
class CQuitOnSignal : private juce::Timer
{
public:
    static constexpr int pollMs = 100;

    CQuitOnSignal();
    ~CQuitOnSignal() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (CQuitOnSignal)
};
