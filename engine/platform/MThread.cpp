/*
 * Wraps std::thread so that a refused start returns false and destruction joins.
 */
#include "MThread.h"

#include <system_error>

namespace orvel
{

MThread::~MThread()
{
    join();
}

bool MThread::start (std::function<void()> body)
{
    // Assigning over a joinable std::thread would terminate the process; a finished body still
    // counts until join.
    if (thread.joinable())
        return false;

    try
    {
        thread = std::thread (std::move (body));
    }
    catch (const std::system_error&)
    {
        return false;
    }

    return true;
}

void MThread::join()
{
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

} // namespace orvel
