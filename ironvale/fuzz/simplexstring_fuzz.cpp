// Simplex descriptions: whatever their bytes, the reader reads no further
// than them, deletes their line ends and gives a point count of 0 to 4.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fysx/simplexclump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy with its terminator only, so that a read past it is
    // caught.
    auto text = std::make_unique<char[]>(size + 1);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    VxV3d rest[4] = {};
    const int count = VXS::fysx::ParseSimplexDescription(text.get(), rest);
    if (count < 0 || count > 4) std::abort();
    for (const char* p = text.get(); *p; ++p)
        if (*p == '\r' || *p == '\n') std::abort();
    return 0;
}
