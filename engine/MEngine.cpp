#include "MEngine.h"

#include "QRXThreadClient.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace orvel
{

namespace
{
struct Tables
{
    Tables()
    {
        for (int k = -2400; k <= 2400; ++k)
            pitch[(size_t) (k + 2400)] = (float) std::pow (2.0, k / 1200.0);

        for (int k = -6000; k <= 0; ++k)
            gain[(size_t) (k + 6000)] = (float) std::pow (10.0, k / 2000.0);
    }

    std::array<float, 4801> pitch;
    std::array<float, 6001> gain;
};

// Built when the library loads, before any instrument exists; never changed.
const Tables globalTables;

const Tables& tables()
{
    return globalTables;
}

struct Worker
{
    std::mutex clientsLock; // guards clients; held for a whole service pass
    std::vector<QRXThreadClient*> clients;
    std::mutex lifecycleLock; // serialises start and stop
    std::unique_ptr<MThread> thread;
    MSemaphore wakeUp { 0, MEngine::maxWakeCount };
    std::atomic<bool> stopping { false };
    std::atomic<uint32_t> randomSeed { 1 };

    // Passes finished, for offline renders waiting for a refill.
    std::mutex passLock;
    std::condition_variable passDone;
    std::atomic<uint64_t> passes { 0 };

    // An instrument that was never destroyed leaves the worker running at
    // exit: stop it rather than wait forever in the thread's join.
    ~Worker()
    {
        if (thread != nullptr)
        {
            stopping.store (true, std::memory_order_release);
            wakeUp.release();
            thread->join();
        }
    }

    void run()
    {
        while (! stopping.load (std::memory_order_acquire))
        {
            wakeUp.acquire();

            {
                std::lock_guard<std::mutex> lock (clientsLock);

                for (auto* client : clients)
                    client->service();
            }

            {
                std::lock_guard<std::mutex> lock (passLock);
                passes.fetch_add (1, std::memory_order_release);
            }

            passDone.notify_all();
        }
    }
};

Worker& worker()
{
    static Worker w;
    return w;
}
} // namespace

void MEngine::join (QRXThreadClient* client)
{
    tables();
    auto& w = worker();
    std::lock_guard<std::mutex> lifecycle (w.lifecycleLock);
    bool first;

    {
        std::lock_guard<std::mutex> lock (w.clientsLock);
        w.clients.push_back (client);
        first = w.clients.size() == 1;
    }

    if (first && w.thread == nullptr)
    {
        w.stopping.store (false, std::memory_order_release);
        while (w.wakeUp.tryAcquire())
        {
        }

        // Zone choice seeds its generators with the time the worker started.
        w.randomSeed.store ((uint32_t) std::time (nullptr), std::memory_order_relaxed);

        w.thread = std::make_unique<MThread>();
        w.thread->start ([&w] { w.run(); });
    }
}

void MEngine::leave (QRXThreadClient* client)
{
    auto& w = worker();
    std::lock_guard<std::mutex> lifecycle (w.lifecycleLock);
    bool last;

    {
        std::lock_guard<std::mutex> lock (w.clientsLock); // waits for a running pass
        w.clients.erase (std::remove (w.clients.begin(), w.clients.end(), client), w.clients.end());
        last = w.clients.empty();
    }

    if (last && w.thread != nullptr)
    {
        w.stopping.store (true, std::memory_order_release);

        // The semaphore may be at its maximum; keep waking until it returns.
        while (! w.wakeUp.release())
            w.wakeUp.tryAcquire();

        w.thread->join();
        w.thread.reset();
    }
}

void MEngine::wake() noexcept
{
    worker().wakeUp.release();
}

uint64_t MEngine::passesDone() noexcept
{
    return worker().passes.load (std::memory_order_acquire);
}

void MEngine::waitForPass (uint64_t seen, int timeoutMicroseconds)
{
    auto& w = worker();
    std::unique_lock<std::mutex> lock (w.passLock);
    w.passDone.wait_for (lock, std::chrono::microseconds (timeoutMicroseconds),
        [&w, seen] { return w.passes.load (std::memory_order_acquire) != seen; });
}

bool MEngine::isWorkerRunning()
{
    auto& w = worker();
    std::lock_guard<std::mutex> lifecycle (w.lifecycleLock);
    return w.thread != nullptr;
}

uint32_t MEngine::randomSeed()
{
    return worker().randomSeed.load (std::memory_order_relaxed);
}

int MEngine::clientCount()
{
    auto& w = worker();
    std::lock_guard<std::mutex> lock (w.clientsLock);
    return (int) w.clients.size();
}

const float* MEngine::pitchRatioTable() noexcept
{
    return tables().pitch.data();
}

const float* MEngine::gainTable() noexcept
{
    return tables().gain.data();
}

} // namespace orvel
