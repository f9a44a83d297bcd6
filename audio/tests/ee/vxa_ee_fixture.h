// What the EE library's tests share: a memory interface that counts its live
// blocks, and engine streams over byte vectors that need no engine opened.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"

namespace vxa_ee_test {

struct Counting {
    static inline long live = 0;
    static inline bool refuse = false;  // every allocation fails while set
    static void* Malloc(size_t n) {
        if (refuse) return nullptr;
        ++live;
        return std::malloc(n);
    }
    static void Free(void* p) {
        if (p) --live;
        std::free(p);
    }
    static void* Realloc(void* p, size_t n) {
        if (!p) ++live;
        return std::realloc(p, n);
    }
    static void* Calloc(size_t n, size_t s) {
        ++live;
        return std::calloc(n, s);
    }
};
inline const VxMemoryInterface kCounting{&Counting::Malloc, &Counting::Free, &Counting::Realloc,
                                         &Counting::Calloc};

// A write stream that appends to `bytes`.
struct Written {
    std::vector<uint8_t> bytes;
    VxStream stream{};
    Written() {
        stream.type = vxSTREAMCUSTOM;
        stream.access = vxSTREAMWRITE;
        stream.custom.write = [](void* d, const void* b, VxUInt32 n) -> VxBool {
            auto* v = static_cast<std::vector<uint8_t>*>(d);
            v->insert(v->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
            return 1;
        };
        stream.custom.data = &bytes;
    }
};

// A read stream over `bytes` from `from` on.
inline VxStream ReadStream(std::vector<uint8_t>& bytes, uint32_t from = 0) {
    VxStream s{};
    s.type = vxSTREAMMEMORY;
    s.access = vxSTREAMREAD;
    s.memory = {from, uint32_t(bytes.size()), bytes.data()};
    return s;
}

}  // namespace vxa_ee_test
