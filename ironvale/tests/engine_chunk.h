// Reads back what a writer produced: the object of one engine chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "plcore/vxstream.h"

namespace enginetest {

// The object of one engine chunk of type `type`, read from its payload by
// `read`; null when the bytes are not such a chunk.
template <typename T>
T* ReadChunk(const std::vector<uint8_t>& bytes, uint32_t type, T* (*read)(VxStream*)) {
    if (bytes.size() < 12 || bytes[0] != type) return nullptr;
    std::vector<uint8_t> payload(bytes.begin() + 12, bytes.end());
    VxMemory m{payload.data(), uint32_t(payload.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    T* object = read(s);
    VxStreamClose(s, nullptr);
    return object;
}

}  // namespace enginetest
