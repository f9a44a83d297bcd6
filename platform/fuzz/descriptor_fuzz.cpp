// Fuzz target: a program descriptor on the disc (its "PS2EXEC <name>" line)
// as the launcher reads it. A name it gives is one it may look up: a bare
// file name that the text holds.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "ps2/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string name, error;
    if (ps2::session::ParseDescriptor(text, &name, &error)) {
        if (!ps2::session::SafeProgramName(name) || text.find(name) == std::string::npos) abort();
    } else if (error.empty()) {
        abort();
    }
    return 0;
}
