/*
 * Reads a monotonic millisecond clock, or calls a replacement function instead while one is set.
 */
#include "MClock.h"

#include <atomic>
#include <time.h>

namespace orvel
{

namespace
{
std::atomic<MClock::Source> replacement { nullptr };
}

void MClock::setSource (Source source) noexcept
{
    replacement.store (source);
}

double MClock::milliseconds() noexcept
{
    if (auto source = replacement.load (std::memory_order_relaxed))
        return source();

    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    // For example, 2 s and 500000 ns give 2000.5.
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

} // namespace orvel
