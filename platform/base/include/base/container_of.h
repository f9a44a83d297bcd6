// The way back from an intrusive link (or any member) to the object that
// holds it: `offset` is offsetof(T, member).
#pragma once
#include <cstddef>

template <typename T, typename M>
T* ContainerOf(M* member, size_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(member) - offset);
}

template <typename T, typename M>
const T* ContainerOf(const M* member, size_t offset) {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(member) - offset);
}
