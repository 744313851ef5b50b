#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvel
{

/** A fixed ring of messages from any number of producers to one consumer:
    the way other threads reach the audio thread.

    Threads: push from any thread but the audio thread (producers take a
    mutex among themselves only, never one the consumer takes); drain from
    the audio thread alone, wait-free and without allocation. A full ring
    drops the message and counts it. */
template <typename Message, size_t capacity> class MMessageQueue
{
    static_assert (capacity > 0);

public:
    /** False when the ring is full (the message is dropped and counted). */
    bool push (const Message& message)
    {
        std::lock_guard<std::mutex> producers (producerMutex);
        const auto write = writeIndex.load (std::memory_order_relaxed);

        if (write - readIndex.load (std::memory_order_acquire) >= capacity)
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        slots[write % capacity] = message;
        writeIndex.store (write + 1, std::memory_order_release);
        return true;
    }

    /** Calls take for every message pushed before the call, oldest first. */
    template <typename Take> void drain (Take&& take) noexcept
    {
        const auto write = writeIndex.load (std::memory_order_acquire);
        auto read = readIndex.load (std::memory_order_relaxed);

        for (; read != write; ++read)
            take (slots[read % capacity]);

        readIndex.store (read, std::memory_order_release);
    }

    uint64_t droppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    // On the heap: instruments live on threads' stacks in tools and tests.
    std::unique_ptr<Message[]> slots = std::make_unique<Message[]> (capacity);
    std::atomic<uint64_t> writeIndex { 0 };
    std::atomic<uint64_t> readIndex { 0 };
    std::atomic<uint64_t> dropped { 0 };
    std::mutex producerMutex;
};

} // namespace orvel
