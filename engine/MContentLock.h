#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvel
{

/** Guards an instrument's content (groups, zones, voices, their records)
    against being replaced while someone walks it.

    One writer at a time (a load or a state restore) replaces the content;
    any number of readers walk it. Readers never exclude each other, so only
    a replacement can keep a reader out.

    Threads:
      - the audio thread and the worker only ever tryRead: wait-free, no
        system call on the way in; it fails only while a writer holds or
        waits for the lock, and the caller then skips its work (the audio
        thread plays silence);
      - message, host and loader threads may read (waits for a replacement
        to end) or tryRead;
      - write waits for the readers inside to leave; meanwhile new readers
        are refused, so a writer is never starved by back-to-back blocks.
    A thread that holds a read must not ask for the write (it would wait for
    itself), and must not read again while a writer may be waiting. */
class MContentLock
{
public:
    MContentLock() = default;
    MContentLock (const MContentLock&) = delete;
    MContentLock& operator= (const MContentLock&) = delete;

    bool tryRead() noexcept
    {
        // Announce first, then look: paired with write(), which raises its
        // flag first and then counts readers, one of the two sees the other.
        readers.fetch_add (1, std::memory_order_seq_cst);

        if (writing.load (std::memory_order_seq_cst))
        {
            endRead();
            return false;
        }

        return true;
    }

    void read()
    {
        while (! tryRead())
        {
            std::unique_lock<std::mutex> lock (waitMutex);
            released.wait (lock, [this] { return ! writing.load (std::memory_order_seq_cst); });
        }
    }

    /** Lock-free: a writer waiting for the last reader looks again every
        millisecond instead of being woken, so the audio thread never takes
        the mutex nor makes a system call here. */
    void endRead() noexcept { readers.fetch_sub (1, std::memory_order_seq_cst); }

    void write()
    {
        std::unique_lock<std::mutex> lock (waitMutex);
        writerDone.wait (lock, [this] { return ! writerInside; });
        enterWrite (lock);
    }

    /** write(), unless another writer holds or waits for the lock (a load
        may hold it for seconds): false then, at once. Still waits for the
        readers inside, who leave within a block. */
    bool tryWrite()
    {
        std::unique_lock<std::mutex> lock (waitMutex);

        if (writerInside)
            return false;

        enterWrite (lock);
        return true;
    }

    void endWrite()
    {
        {
            std::lock_guard<std::mutex> lock (waitMutex);
            writing.store (false, std::memory_order_seq_cst);
            writerInside = false;
        }

        released.notify_all();
        writerDone.notify_all();
    }

    /** True while a replacement holds or waits for the lock. */
    bool isReplacing() const noexcept { return writing.load (std::memory_order_seq_cst); }

private:
    void enterWrite (std::unique_lock<std::mutex>& lock)
    {
        writerInside = true;
        writing.store (true, std::memory_order_seq_cst);

        // Readers leave within a block and never wake anyone (endRead).
        while (! drained.wait_for (
            lock, std::chrono::milliseconds (1), [this] { return readers.load (std::memory_order_seq_cst) == 0; }))
        {
        }
    }

    std::atomic<int> readers { 0 };
    std::atomic<bool> writing { false };
    std::mutex waitMutex;
    bool writerInside = false; // guarded by waitMutex
    std::condition_variable released, drained, writerDone;
};

/** A read of the content, held for the scope; test it before use. */
class MContentReader
{
public:
    enum class Mode
    {
        wait,
        tryOnly
    };

    MContentReader (MContentLock& lockIn, Mode mode)
        : lock (&lockIn)
    {
        if (mode == Mode::wait)
            lock->read();
        else if (! lock->tryRead())
            lock = nullptr;
    }

    MContentReader (MContentReader&& other) noexcept
        : lock (other.lock)
    {
        other.lock = nullptr;
    }
    MContentReader& operator= (MContentReader&&) = delete;
    MContentReader (const MContentReader&) = delete;

    ~MContentReader()
    {
        if (lock != nullptr)
            lock->endRead();
    }

    explicit operator bool() const noexcept { return lock != nullptr; }

private:
    MContentLock* lock;
};

/** The write of a replacement, held for the scope. */
class MContentWriter
{
public:
    explicit MContentWriter (MContentLock& lockIn)
        : lock (lockIn)
    {
        lock.write();
    }

    /** The write only if no other writer holds or waits for it; test it. */
    MContentWriter (MContentLock& lockIn, std::try_to_lock_t)
        : lock (lockIn)
        , owns (lock.tryWrite())
    {
    }

    ~MContentWriter()
    {
        if (owns)
            lock.endWrite();
    }

    explicit operator bool() const noexcept { return owns; }

    MContentWriter (const MContentWriter&) = delete;
    MContentWriter& operator= (const MContentWriter&) = delete;

private:
    MContentLock& lock;
    bool owns = true;
};

} // namespace orvel
