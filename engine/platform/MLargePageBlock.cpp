#include "MLargePageBlock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace orvel
{

namespace
{
constexpr size_t largePage = size_t (2) << 20;
constexpr size_t smallPage = size_t (4) << 10;

size_t roundUp (size_t bytes, size_t unit) noexcept
{
    return (bytes + unit - 1) / unit * unit;
}
} // namespace

MLargePageBlock::MLargePageBlock (size_t bytes)
{
    // Below one large page there is nothing to gain: whole small pages.
    const bool large = bytes >= largePage;
    length = roundUp (std::max<size_t> (bytes, 1), large ? largePage : smallPage);

    if (length < bytes)
        throw std::bad_alloc();

    const size_t slack = large ? largePage : 0;
    void* mapped = ::mmap (nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (mapped == MAP_FAILED)
        throw std::bad_alloc();

    // Large pages need an aligned start: give back what lies around it.
    auto* start = static_cast<char*> (mapped);
    auto* aligned
        = large ? reinterpret_cast<char*> (roundUp ((size_t) reinterpret_cast<uintptr_t> (start), largePage)) : start;

    if (aligned > start)
        ::munmap (start, (size_t) (aligned - start));

    if (start + length + slack > aligned + length)
        ::munmap (aligned + length, (size_t) (start + length + slack - (aligned + length)));

#ifdef MADV_HUGEPAGE
    if (large)
        ::madvise (aligned, length, MADV_HUGEPAGE); // a hint: small pages still work
#endif

    memory = aligned;
    std::memset (memory, 0, length);
}

MLargePageBlock::~MLargePageBlock()
{
    ::munmap (memory, length);
}

} // namespace orvel
