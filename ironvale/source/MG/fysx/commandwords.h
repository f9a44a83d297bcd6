// The data of one attribute command as the physics behaviours read it: one
// 32-bit word (an integer or a real) or a string, each only when the
// command holds it, so that a short or unterminated command is skipped
// instead of read past.
#pragma once

#include <cstdint>
#include <cstring>

#include "attribute.h"
#include "plcore/vxmatrix.h"

namespace VXS::fysx::cmd {

inline bool Word(const CAttributeCommand& c, uint32_t* out) {
    if (c.DataSize() < 4) return false;
    *out = c.GetWord();
    return true;
}

inline bool Real(const CAttributeCommand& c, float* out) {
    uint32_t w;
    if (!Word(c, &w)) return false;
    std::memcpy(out, &w, sizeof *out);
    return true;
}

// The command's string, or null when it is not terminated inside the
// command.
inline const char* String(const CAttributeCommand& c) {
    const uint32_t n = c.size >= 8 ? c.DataSize() : 0;
    return n > 0 && std::memchr(c.GetData(), 0, n) ? c.GetString() : nullptr;
}

// The matrix of a command that holds one whole, its type flags worked out
// afresh.
inline bool Matrix(const CAttributeCommand& c, VxMatrix* out) {
    if (c.DataSize() < sizeof(VxMatrix)) return false;
    std::memcpy(out, c.GetData(), sizeof *out);
    VxMatrixClassify(out, nullptr);
    return true;
}

}  // namespace VXS::fysx::cmd
