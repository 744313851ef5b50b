#pragma once

#include <cstddef>

namespace orvel::test
{

/** Counts heap allocations made by this thread while it exists (the test
    program replaces the global operator new). */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    size_t count() const noexcept;
};

} // namespace orvel::test
