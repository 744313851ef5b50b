#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orvel
{

/** Hands a small value set from any number of writer threads to one reader
    (the audio thread) without locks, so the reader only ever sees a whole set.

    Writers take a ticket, claim its slot and fill it behind a sequence count;
    the newest finished ticket is published. The reader checks that ticket
    once per sample and copies the slot, retrying a few times if a writer
    reused the slot meanwhile; when all tries fail it keeps what it has and
    looks again at its next sample. Payload words are atomics, so there is no
    data race for the memory model (or ThreadSanitizer) to object to. */
template <typename T, int slotCount = 4> class MPublished
{
    static_assert (std::is_trivially_copyable_v<T>);
    static_assert (slotCount >= 2);

public:
    explicit MPublished (const T& initial = T {}) noexcept { publish (initial); }

    MPublished (const MPublished&) = delete;
    MPublished& operator= (const MPublished&) = delete;

    /** Any thread; never blocks. */
    void publish (const T& value) noexcept
    {
        Words words {};
        std::memcpy (words.data(), static_cast<const void*> (&value), sizeof (T));

        for (;;)
        {
            const uint32_t ticket = nextTicket.fetch_add (1, std::memory_order_relaxed);
            Slot& slot = slots[ticket % slotCount];
            uint32_t sequence = slot.sequence.load (std::memory_order_relaxed);

            // Another writer still fills this slot: take the next one.
            if ((sequence & 1u) != 0
                || ! slot.sequence.compare_exchange_strong (sequence, sequence + 1, std::memory_order_acq_rel))
                continue;

            // Release stores: a reader that sees any new word also sees the
            // odd count and so rejects its copy. No fences, which
            // ThreadSanitizer cannot follow.
            for (size_t i = 0; i < wordCount; ++i)
                slot.words[i].store (words[i], std::memory_order_release);

            slot.ticket.store (ticket, std::memory_order_release);
            slot.sequence.store (sequence + 2, std::memory_order_release);

            // Only ever move forward, so an older set finishing late is dropped.
            const uint32_t mine = ticket + 1;
            uint32_t newest = latest.load (std::memory_order_relaxed);

            while ((int32_t) (mine - newest) > 0
                && ! latest.compare_exchange_weak (newest, mine, std::memory_order_release, std::memory_order_relaxed))
            {
            }

            return;
        }
    }

    /** The newest whole set; false (and out untouched) when none could be
        read whole just now. Any thread. */
    bool read (T& out) const noexcept
    {
        uint32_t ignored = 0;
        return fetch (out, ignored, true);
    }

    /** Reader side: copies the newest set when it is newer than seen. */
    bool fetchIfNewer (T& out, uint32_t& seen) const noexcept { return fetch (out, seen, false); }

    /** The newest set that can be read whole right now: the newest, else
        the one before it, and so on through the slots. Never waits, so the
        audio thread may call it; false only when every slot was being
        rewritten while it was read. Any thread. */
    bool readRecent (T& out) const noexcept
    {
        const uint32_t newest = latest.load (std::memory_order_acquire);

        for (uint32_t back = 0; back < (uint32_t) slotCount && back < newest; ++back)
            if (readTicket (newest - 1 - back, out))
                return true;

        return false;
    }

private:
    static constexpr size_t wordCount = (sizeof (T) + sizeof (uint32_t) - 1) / sizeof (uint32_t);
    using Words = std::array<uint32_t, wordCount>;

    struct Slot
    {
        std::atomic<uint32_t> sequence { 0 };
        std::atomic<uint32_t> ticket { 0 };
        std::array<std::atomic<uint32_t>, wordCount> words {};
    };

    bool readTicket (uint32_t ticket, T& out) const noexcept
    {
        const Slot& slot = slots[ticket % slotCount];
        const uint32_t before = slot.sequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
            return false;

        Words words;

        for (size_t i = 0; i < wordCount; ++i)
            words[i] = slot.words[i].load (std::memory_order_acquire);

        if (slot.ticket.load (std::memory_order_acquire) != ticket
            || slot.sequence.load (std::memory_order_relaxed) != before)
            return false;

        std::memcpy (static_cast<void*> (&out), words.data(), sizeof (T));
        return true;
    }

    bool fetch (T& out, uint32_t& seen, bool always) const noexcept
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const uint32_t newest = latest.load (std::memory_order_acquire);

            if (newest == 0 || (! always && newest == seen))
                return false;

            const Slot& slot = slots[(newest - 1) % slotCount];
            const uint32_t before = slot.sequence.load (std::memory_order_acquire);

            if ((before & 1u) != 0)
                continue;

            Words words;

            for (size_t i = 0; i < wordCount; ++i)
                words[i] = slot.words[i].load (std::memory_order_acquire);

            // Acquire loads keep the re-check below after the payload reads.
            const uint32_t ticket = slot.ticket.load (std::memory_order_acquire);

            if (slot.sequence.load (std::memory_order_relaxed) != before || ticket != newest - 1)
                continue;

            std::memcpy (static_cast<void*> (&out), words.data(), sizeof (T));
            seen = newest;
            return true;
        }

        return false;
    }

    std::array<Slot, slotCount> slots;
    std::atomic<uint32_t> nextTicket { 0 };
    std::atomic<uint32_t> latest { 0 };
};

} // namespace orvel
