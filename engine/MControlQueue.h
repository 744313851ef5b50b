#pragma once

#include "MLimits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace orvel
{

/** A change of what the instrument plays, made by the window or another
    non-real-time thread and applied by the audio thread between blocks. */
struct MControl
{
    enum class Kind : uint8_t
    {
        allNotesOff, // every sounding voice stops at once
        groupOn,     // group joins the active groups
        groupOff,    // group leaves them
        selectGroup  // group becomes the only active and the current one
    };

    Kind kind = Kind::allNotesOff;
    int32_t group = -1;
    uint64_t content = 0; // the content it was meant for: a load or restore since drops it
};

/** A fixed ring of MControl from any number of producers to one consumer.

    Threads: push from any thread but the audio thread (producers take a
    mutex among themselves only); drain from the audio thread alone, wait-free
    and without allocation. A full ring drops the control and counts it. */
class MControlQueue
{
public:
    /** False when the ring is full (the control is dropped and counted). */
    bool push (const MControl& control)
    {
        std::lock_guard<std::mutex> producers (producerMutex);
        const auto write = writeIndex.load (std::memory_order_relaxed);

        if (write - readIndex.load (std::memory_order_acquire) >= slots.size())
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        slots[write % slots.size()] = control;
        writeIndex.store (write + 1, std::memory_order_release);
        return true;
    }

    /** Calls apply for every control pushed before the call, oldest first. */
    template <typename Apply> void drain (Apply&& apply) noexcept
    {
        const auto write = writeIndex.load (std::memory_order_acquire);
        auto read = readIndex.load (std::memory_order_relaxed);

        for (; read != write; ++read)
            apply (slots[read % slots.size()]);

        readIndex.store (read, std::memory_order_release);
    }

    uint64_t droppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    std::array<MControl, controlQueueCapacity> slots {};
    std::atomic<uint64_t> writeIndex { 0 };
    std::atomic<uint64_t> readIndex { 0 };
    std::atomic<uint64_t> dropped { 0 };
    std::mutex producerMutex;
};

} // namespace orvel
