// Fuzz target: the window's settings file as ps2run reads it. Whatever the
// text, the settings that come out are in their ranges, every key binding
// names a pad button, and each refused line is named by file and line.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ps2/window_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Key names as SDL might know them: short, letters, digits and spaces.
    auto known_key = [](const std::string& k) {
        if (k.size() > 16) return false;
        for (char c : k)
            if (!isalnum(static_cast<unsigned char>(c)) && c != ' ') return false;
        return true;
    };
    ps2::window::Config c = ps2::window::DefaultConfig();
    std::vector<std::string> refused;
    ps2::window::ParseConfig(text, "window.txt", known_key, &c, &refused);
    if (c.width < 64 || c.width > 16384 || c.height < 64 || c.height > 16384) abort();
    for (const ps2::window::KeyBinding& k : c.keys)
        if (k.bit == 0 || !known_key(k.key)) abort();
    for (const std::string& r : refused)
        if (r.rfind("window.txt:", 0) != 0) abort();
    return 0;
}
