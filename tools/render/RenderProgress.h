#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <unistd.h>

/** One line of progress on stderr, redrawn in place, only when stderr is a
    terminal: piped or in CI a run prints nothing but its results. */
class RenderProgress
{
public:
    RenderProgress()
        : enabled (::isatty (STDERR_FILENO) == 1)
    {
    }

    ~RenderProgress() { clear(); }

    RenderProgress (const RenderProgress&) = delete;
    RenderProgress& operator= (const RenderProgress&) = delete;

    /** Shows text, at most ten times a second unless forced. */
    void show (const juce::String& text, bool force = false)
    {
        if (! enabled)
            return;

        const auto now = juce::Time::getMillisecondCounter();

        if (! force && shown && now - lastShown < 100)
            return;

        std::fprintf (stderr, "\r\033[K%s", text.toRawUTF8());
        std::fflush (stderr);
        lastShown = now;
        shown = true;
    }

    /** Removes the line, so that results print on a clean line. */
    void clear()
    {
        if (! shown)
            return;

        std::fputs ("\r\033[K", stderr);
        std::fflush (stderr);
        shown = false;
    }

private:
    const bool enabled;
    bool shown = false;
    juce::uint32 lastShown = 0;
};
