#pragma once

#include <functional>
#include <thread>

namespace orvel
{

/** A joinable thread. The engine ends its threads by asking them to stop and
    joining them; nothing is ever terminated forcibly.

    Threads: start, join and the destructor belong to the owning thread. */
class MThread
{
public:
    MThread() = default;
    ~MThread();

    MThread (const MThread&) = delete;
    MThread& operator= (const MThread&) = delete;

    /** Starts body on a new thread; false when one is already running or the
        system refuses a new thread. */
    bool start (std::function<void()> body);

    /** Waits for the thread to return. Does nothing when none was started. */
    void join();

    bool isStarted() const noexcept { return thread.joinable(); }

private:
    std::thread thread;
};

} // namespace orvel
