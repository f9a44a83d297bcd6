// Fuzz target: the Scheme reader and evaluator on a script text, in a fresh
// interpreter without file roots, output to a string port.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scheme.h"
#include "scheme_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    scheme::SchemeContext* ctx = scheme::interp_create();
    if (!ctx) return 0;
    // Scripts may loop for ever; each input gets a fixed number of steps.
    ctx->steps_left = 200000;
    std::vector<char> out(4096);
    scheme::set_output_string(ctx, out.data(), out.data() + out.size());
    scheme::load_string(ctx, text.c_str());
    scheme::interp_destroy(ctx);
    return 0;
}
