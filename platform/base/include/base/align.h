// Rounding of sizes, offsets and addresses to a boundary that is a power of
// two, for integers of any width and for pointers.
#pragma once
#include <cstdint>
#include <type_traits>

template <typename T>
requires std::is_integral_v<T>
constexpr T AlignUp(T value, std::type_identity_t<T> alignment) {
    return T((value + (alignment - 1)) & ~(alignment - 1));
}

template <typename T>
requires std::is_integral_v<T>
constexpr T AlignDown(T value, std::type_identity_t<T> alignment) { return T(value & ~(alignment - 1)); }

template <typename T>
T* AlignUp(T* p, uintptr_t alignment) {
    return reinterpret_cast<T*>(AlignUp(reinterpret_cast<uintptr_t>(p), alignment));
}

template <typename T>
T* AlignDown(T* p, uintptr_t alignment) {
    return reinterpret_cast<T*>(AlignDown(reinterpret_cast<uintptr_t>(p), alignment));
}
