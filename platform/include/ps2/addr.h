// Console addresses are 32-bit words. Every piece of console memory (static
// data, the heap, thread stacks) lives below 2 GB, so a pointer converts to a
// word and back without loss; these helpers do it and stop the program on an
// address that does not fit.
#pragma once
#include <cstdint>

namespace ps2 {

[[noreturn]] void BadAddress(const void* p);
[[noreturn]] void BadAddressWord(uint32_t a);

// The 16 KB scratchpad of the EE.
extern unsigned char g_scratchpad[16384];

// True when the process runs under valgrind (which keeps the program's
// memory low by itself).
bool UnderValgrind();

}  // namespace ps2

inline uint32_t ToAddr(const volatile void* p) {
    auto v = reinterpret_cast<uintptr_t>(p);
    if (v >= 0x80000000u) ps2::BadAddress(const_cast<const void*>(p));
    return static_cast<uint32_t>(v);
}

template <typename T = void>
inline T* FromAddr(uint32_t a) {
    if (a >= 0x80000000u) ps2::BadAddressWord(a);
    return reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}

// Uncached (OR 0x20000000) and uncached-accelerated (OR 0x30000000) views of
// main memory: on the host they are the same memory as the cached view.
template <typename T>
inline T* UNCACHED(T* p) {
    return p;
}
template <typename T>
inline T* UNCACHED_ACCEL(T* p) {
    return p;
}

// Address of a scratchpad location as a DMA tag holds it: the offset inside
// the scratchpad with bit 31 set.
inline uint32_t SprAddr(const volatile void* p) {
    auto base = reinterpret_cast<uintptr_t>(ps2::g_scratchpad);
    auto v = reinterpret_cast<uintptr_t>(p);
    if (v < base || v >= base + sizeof(ps2::g_scratchpad)) ps2::BadAddress(const_cast<const void*>(p));
    return 0x80000000u | static_cast<uint32_t>(v - base);
}

// Inverse of SprAddr and ToAddr for a word taken from a DMA tag or register:
// bit 31 selects the scratchpad.
inline void* FromTagAddr(uint32_t a) {
    if (a & 0x80000000u) return ps2::g_scratchpad + (a & 0x3FFFu);
    return FromAddr<void>(a);
}
