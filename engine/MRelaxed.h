#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orvel
{

// Settings and group fields are plain 32-bit fields that a host thread may
// store while the audio thread reads them. A relaxed atomic access on their
// storage is one indivisible access the compiler may neither split nor
// repeat, at the cost of a plain one.

template <typename T> inline T loadRelaxed (const T& field) noexcept
{
    static_assert (std::is_trivially_copyable_v<T> && sizeof (T) == 4, "shared engine fields are 32-bit");
    T value;
    __atomic_load (&field, &value, __ATOMIC_RELAXED);
    return value;
}

template <typename T> inline void storeRelaxed (T& field, T value) noexcept
{
    static_assert (std::is_trivially_copyable_v<T> && sizeof (T) == 4, "shared engine fields are 32-bit");
    __atomic_store (&field, &value, __ATOMIC_RELAXED);
}

/** Copies a record of 32-bit fields one field at a time, each read whole. */
inline void copyRelaxed (void* destination, const void* source, std::size_t bytes) noexcept
{
    const auto* from = static_cast<const uint32_t*> (source);
    auto* to = static_cast<uint8_t*> (destination);

    for (std::size_t i = 0; i < bytes / 4; ++i)
    {
        const uint32_t word = loadRelaxed (from[i]);
        std::memcpy (to + 4 * i, &word, 4);
    }
}

} // namespace orvel
