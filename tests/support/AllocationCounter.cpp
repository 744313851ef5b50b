/*
 * Replaces the program's global operator new and delete with versions built on malloc and free, so
 * that allocations made through new can be counted. The forms of new all go through allocate(),
 * which adds one while the calling thread's flag is set. ScopedAllocationCounter only drives that
 * flag and total: its constructor zeroes and starts, its destructor stops. The state belongs to
 * the thread, not to the object, so use one counter at a time per thread; a nested one would reset
 * the outer count and end it early. Direct malloc calls are not seen.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local size_t allocations = 0;

void* allocate (std::size_t size, std::size_t alignment)
{
    if (counting)
        ++allocations;
    // malloc (0) may return null, which would be taken for a failure below, while operator new
    // must return a real pointer for size 0.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at alignment 64 become 128.
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (size);
    else
        p = std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size, alignof (std::max_align_t));
}
void* operator new[] (std::size_t size)
{
    return allocate (size, alignof (std::max_align_t));
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocate (size, static_cast<std::size_t> (a));
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocate (size, static_cast<std::size_t> (a));
}
// free() takes memory from both malloc and aligned_alloc, so the same body serves all the delete
// forms.
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

namespace orvel::test
{

ScopedAllocationCounter::ScopedAllocationCounter()
{
    allocations = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = false;
}

size_t ScopedAllocationCounter::count() const noexcept
{
    return allocations;
}

} // namespace orvel::test

// The nothrow forms too (std::stable_sort's buffer is one): left to the
// runtime, their memory would come from its allocator and go back to free()
// above, a mismatch AddressSanitizer stops on.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so an escaping bad_alloc would end the program; callers of this
    // form expect null.
    try
    {
        return allocate (size, alignof (std::max_align_t));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size, alignof (std::max_align_t));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
