#pragma once

#include <cstdint>

namespace orvel
{

/** Millisecond wall clock for note times, live-event offsets and voice ages
    (offline renders time notes by their audio instead: see MInstrument).
    Monotonic, so it never jumps with the calendar, and kept as a double so
    differences stay right past the 49.7-day wrap of a 32-bit counter.
    Safe on any thread, the audio thread included. */
class MClock
{
public:
    static double milliseconds() noexcept;

    /** Tests stand in a clock of their own (null restores the real one). */
    using Source = double (*)();
    static void setSource (Source source) noexcept;
};

} // namespace orvel
