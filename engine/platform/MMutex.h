#pragma once

#include <mutex>

namespace orvel
{

/** The engine's unnamed mutex: event queue and stream state. Waits have no
    time-out. */
using MMutex = std::mutex;
using MScopedLock = std::lock_guard<MMutex>;

} // namespace orvel
