// Fuzz target: the Scheme reader and evaluator on a script text, in a fresh
// interpreter without file roots, output to a string port. The text runs
// twice, with direct evaluation and with every step through the machine:
// when both runs end within their budget and memory, their output and
// return code must agree.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scheme.h"
#include "scheme_internal.h"

namespace {

struct SchemeFuzzOutcome {
    int code;
    std::string output;
    bool complete;  // ended within its steps and its memory
};

SchemeFuzzOutcome RunSchemeText(const std::string& text, bool plain_steps) {
    scheme::SchemeContext* ctx = scheme::interp_create();
    if (!ctx) return {0, {}, false};
    ctx->plain_steps = plain_steps;
    // Scripts may loop for ever; each input gets a fixed number of steps.
    ctx->steps_left = 200000;
    std::vector<char> out(4096, 0);
    scheme::set_output_string(ctx, out.data(), out.data() + out.size() - 1);
    int code = scheme::load_string(ctx, text.c_str());
    SchemeFuzzOutcome outcome{code, std::string(out.data()), ctx->steps_left >= 0 && !ctx->no_memory};
    scheme::interp_destroy(ctx);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    SchemeFuzzOutcome direct = RunSchemeText(text, false);
    SchemeFuzzOutcome plain = RunSchemeText(text, true);
    // The collector's own report counts cells, which the two ways use differently.
    bool comparable = direct.complete && plain.complete && text.find("gc-verbose") == std::string::npos;
    if (comparable && (direct.code != plain.code || direct.output != plain.output)) {
        std::fprintf(stderr, "direct and plain evaluation differ: %d / %d\n[%s]\n[%s]\n", direct.code,
                     plain.code, direct.output.c_str(), plain.output.c_str());
        std::abort();
    }
    return 0;
}
