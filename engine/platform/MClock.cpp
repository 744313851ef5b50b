#include "MClock.h"

#include <time.h>

namespace orvel
{

double MClock::milliseconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

} // namespace orvel
