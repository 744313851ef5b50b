/*
 * Multiplies the physical page count by the page size, both widened to 64 bits beforehand.
 */
#include "MSystemMemory.h"

#include <unistd.h>

namespace orvel
{

uint64_t MSystemMemory::physicalBytes() noexcept
{
    const long pages = sysconf (_SC_PHYS_PAGES);
    const long pageSize = sysconf (_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? (uint64_t) pages * (uint64_t) pageSize : 0;
}

} // namespace orvel
