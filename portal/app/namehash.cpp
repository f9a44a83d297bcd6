// The menu's name hash, on its own so that the authoring tools hash names
// exactly as the program does.
#include <cstdint>

#include "util.h"

namespace {

// Bob Jenkins' lookup2 mixing step.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b;
    a -= c;
    a ^= c >> 13;
    b -= c;
    b -= a;
    b ^= a << 8;
    c -= a;
    c -= b;
    c ^= b >> 13;
    a -= b;
    a -= c;
    a ^= c >> 12;
    b -= c;
    b -= a;
    b ^= a << 16;
    c -= a;
    c -= b;
    c ^= b >> 5;
    a -= b;
    a -= c;
    a ^= c >> 3;
    b -= c;
    b -= a;
    b ^= a << 10;
    c -= a;
    c -= b;
    c ^= b >> 15;
}

// Byte k[i] as the hash takes it: signed, sign-extended, then shifted.
inline uint32_t Byte(const unsigned char* k, int i, int shift) {
    return uint32_t(int32_t(int8_t(k[i]))) << shift;
}

constexpr int kHashedBytes = 30;

}  // namespace

uint32_t NameHash(const char* name) {
    unsigned char buf[kHashedBytes + 1];
    int n = 0;
    while (n < kHashedBytes && name[n]) {
        unsigned char ch = static_cast<unsigned char>(name[n]);
        buf[n++] = (ch >= 'A' && ch <= 'Z') ? static_cast<unsigned char>(ch + ('a' - 'A')) : ch;
    }
    buf[n] = 0;

    uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = 0;
    const unsigned char* k = buf;
    while (n >= 12) {
        a += Byte(k, 0, 0) + Byte(k, 1, 8) + Byte(k, 2, 16) + Byte(k, 3, 24);
        b += Byte(k, 4, 0) + Byte(k, 5, 8) + Byte(k, 6, 16) + Byte(k, 7, 24);
        c += Byte(k, 8, 0) + Byte(k, 9, 8) + Byte(k, 10, 16) + Byte(k, 11, 24);
        Mix(a, b, c);
        k += 12;
        n -= 12;
    }
    // The stored hashes add the bytes left, not the name's length.
    c += uint32_t(n);
    switch (n) {
    case 11: c += Byte(k, 10, 24); [[fallthrough]];
    case 10: c += Byte(k, 9, 16); [[fallthrough]];
    case 9: c += Byte(k, 8, 8); [[fallthrough]];
    case 8: b += Byte(k, 7, 24); [[fallthrough]];
    case 7: b += Byte(k, 6, 16); [[fallthrough]];
    case 6: b += Byte(k, 5, 8); [[fallthrough]];
    case 5: b += Byte(k, 4, 0); [[fallthrough]];
    case 4: a += Byte(k, 3, 24); [[fallthrough]];
    case 3: a += Byte(k, 2, 16); [[fallthrough]];
    case 2: a += Byte(k, 1, 8); [[fallthrough]];
    case 1: a += Byte(k, 0, 0); break;
    default: break;
    }
    Mix(a, b, c);
    return c;
}
