#include "MSemaphore.h"

#include <algorithm>
#include <cerrno>

namespace orvel
{

MSemaphore::MSemaphore (int initialCount, int maximum)
    : maximumCount (std::max (1, maximum))
{
    sem_init (&semaphore, 0, (unsigned) std::clamp (initialCount, 0, maximumCount));
}

MSemaphore::~MSemaphore()
{
    sem_destroy (&semaphore);
}

bool MSemaphore::release() noexcept
{
    // The bound is advisory under concurrent releases: two callers may both
    // see maximum - 1. The worker drains requests, so the overshoot is
    // harmless and never unbounded.
    if (count() >= maximumCount)
        return false;

    return sem_post (&semaphore) == 0;
}

void MSemaphore::acquire() noexcept
{
    while (sem_wait (&semaphore) != 0 && errno == EINTR)
    {
    }
}

bool MSemaphore::tryAcquire() noexcept
{
    while (sem_trywait (&semaphore) != 0)
        if (errno != EINTR)
            return false;

    return true;
}

int MSemaphore::count() const noexcept
{
    int value = 0;
    sem_getvalue (&semaphore, &value);
    return value;
}

} // namespace orvel
