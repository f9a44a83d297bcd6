// The helicopter's script text as a level gives it: whatever its bytes,
// the word reader reads no further than them, gives words that fit the
// word buffer and moves on with every word, so that the script ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enemy/heliscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char* begin = text.data();
    const char* end = begin + std::strlen(begin);
    const char* cursor = begin;
    char word[VXS::enemy::kHeliWordSize];
    size_t words = 0;
    while (VXS::enemy::NextScriptWord(cursor, word)) {
        if (cursor < begin || cursor > end) std::abort();
        const size_t n = strnlen(word, sizeof word);
        if (n == 0 || n >= sizeof word) std::abort();
        if (++words > size) std::abort();  // every word takes at least a byte
    }
    if (cursor != end) std::abort();
    return 0;
}
