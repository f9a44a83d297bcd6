// Fuzz target: a disc's SYSTEM.CNF as the launcher reads it for the BOOT2
// program. A path it finds is a trimmed, non-empty piece of one line.
#include <cctype>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "ps2/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string path, error;
    if (ps2::session::ParseSystemCnf(text, &path, &error)) {
        if (path.empty() || isspace(static_cast<unsigned char>(path.front())) ||
            isspace(static_cast<unsigned char>(path.back())) || path.find('\n') != std::string::npos ||
            text.find(path) == std::string::npos)
            abort();
    } else if (error.empty()) {
        abort();
    }
    return 0;
}
