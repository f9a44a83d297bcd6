// Attribute packets written by mklevel's packet builder, as the framework
// reads them, and float attribute words.
#pragma once
#include <cstdint>
#include <cstring>

#include "attribute.h"
#include "mklevel.h"

inline const VXS::CAttributePacket& AsPacket(const mklevel::Bytes& b) {
    return *reinterpret_cast<const VXS::CAttributePacket*>(b.data());
}

inline uint32_t Real(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
