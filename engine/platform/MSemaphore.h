#pragma once

#include <semaphore.h>

namespace orvel
{

/** Counting semaphore with an upper bound, like the one the engine's worker
    waits on. A release that would lift the count above the maximum is
    refused and leaves the count unchanged.

    release never blocks and takes no lock, so the audio thread may call it.
    acquire blocks without a time-out. */
class MSemaphore
{
public:
    MSemaphore (int initialCount, int maximumCount);
    ~MSemaphore();

    MSemaphore (const MSemaphore&) = delete;
    MSemaphore& operator= (const MSemaphore&) = delete;

    /** Raises the count by one; false when the count is at its maximum. */
    bool release() noexcept;

    /** Waits until the count is above zero, then lowers it by one. */
    void acquire() noexcept;

    /** Lowers the count when it is above zero; never waits. */
    bool tryAcquire() noexcept;

    int count() const noexcept;
    int maximum() const noexcept { return maximumCount; }

private:
    mutable sem_t semaphore;
    const int maximumCount;
};

} // namespace orvel
