#include "fuzz_support.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

extern "C" [[noreturn]] void __real_exit(int code);

namespace {
std::jmp_buf* g_guard = nullptr;
}

// Every fuzz executable links with --wrap=exit: an exit() inside
// SurvivesExit returns there; any other exit() is the real one.
extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (std::jmp_buf* g = g_guard) {
        g_guard = nullptr;
        std::longjmp(*g, 1);
    }
    __real_exit(code);
}

namespace ps2::fuzz {

bool SurvivesExit(const std::function<void()>& body) {
    std::jmp_buf here;
    std::jmp_buf* outer = g_guard;
    if (setjmp(here) != 0) {
        g_guard = outer;
        return false;
    }
    g_guard = &here;
    body();
    g_guard = outer;
    return true;
}

bool WriteSeed(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool whole = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && whole;
}

}  // namespace ps2::fuzz
