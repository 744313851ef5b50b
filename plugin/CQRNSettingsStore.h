#pragma once

#include <type_traits>

/** Stores one engine setting from a host thread while the audio thread may
    read it. The engine's fields are plain; a relaxed atomic store on their
    storage is one indivisible 32-bit write that the compiler may neither
    split nor repeat, and costs the same as a plain store. */
template <typename T> inline void storeSettingRelaxed (T& field, T value) noexcept
{
    static_assert (std::is_trivially_copyable_v<T> && sizeof (T) == 4, "engine settings are 32-bit fields");
    __atomic_store (&field, &value, __ATOMIC_RELAXED);
}
