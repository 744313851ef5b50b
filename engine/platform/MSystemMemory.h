#pragma once

#include <cstdint>

namespace orvel
{

/** What the machine has in memory. */
class MSystemMemory
{
public:
    /** Bytes of physical memory; 0 when the system does not say. */
    static uint64_t physicalBytes() noexcept;
};

} // namespace orvel
