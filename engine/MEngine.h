#pragma once

#include "platform/MSemaphore.h"
#include "platform/MThread.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orvel
{

class QRXThreadClient;

/** What all instruments of the process share: the worker thread that refills
    stream buffers, its wake semaphore, the client list, and the pitch and
    gain tables.

    Threads:
      - join/leave: the thread constructing or destroying an instrument;
      - wake: any thread, the audio thread included (never blocks, no lock);
      - the worker calls QRXThreadClient::service for every client, holding
        the client-list lock, so a client that has left is never served
        again once leave returns.
    The worker starts with the first client and is stopped and joined when
    the last one leaves. */
class MEngine
{
public:
    static constexpr int maxWakeCount = 999;

    static void join (QRXThreadClient* client);
    static void leave (QRXThreadClient* client);

    /** One stream request posted: wakes the worker once. */
    static void wake() noexcept;

    /** Offline waits: the number of service passes the worker has finished. */
    static uint64_t passesDone() noexcept;

    /** Offline waits: returns once the worker finishes a pass after the one
        counted as seen, or after timeoutMicroseconds. Never called on a
        real-time audio thread. */
    static void waitForPass (uint64_t seen, int timeoutMicroseconds);

    static bool isWorkerRunning();
    static int clientCount();

    /** The current time in seconds when the worker last started: the seed
        of zone choice, as the runtime's generator was once seeded. */
    static uint32_t randomSeed();

    /** cents + 2400 -> 2^(cents / 1200), cents in -2400..2400. */
    static const float* pitchRatioTable() noexcept;

    /** hundredths of a dB + 6000 -> 10^(k / 2000), k in -6000..0. */
    static const float* gainTable() noexcept;
};

/** 2^(x / 12): a cent-resolution table within two octaves, exact beyond. */
inline float semitonesToRatio (float x) noexcept
{
    if (x >= -24.0f && x <= 24.0f)
        return MEngine::pitchRatioTable()[2400 + (int) (100.0f * x)];

    return std::pow (2.0f, x / 12.0f);
}

/** 10^(x / 20): a 0.01 dB table from -60 to 0 dB, exact beyond. */
inline float dBToGain (float x) noexcept
{
    if (x >= -60.0f && x <= 0.0f)
        return MEngine::gainTable()[6000 + (int) (100.0f * x)];

    return std::pow (10.0f, x / 20.0f);
}

} // namespace orvel
