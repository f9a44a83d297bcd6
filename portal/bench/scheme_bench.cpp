// Speed of the menu's Scheme interpreter: a call-heavy function and reading
// a large script.
#include <benchmark/benchmark.h>

#include <string>

#include "scheme.h"

namespace {

void BM_Fib25(benchmark::State& state) {
    scheme::SchemeContext* ctx = scheme::interp_create();
    scheme::load_string(ctx, "(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))");
    for (auto _ : state) {
        int rc = scheme::load_string(ctx, "(fib 25)");
        benchmark::DoNotOptimize(rc);
    }
    if (scheme::integer_value(scheme::result_value(ctx)) != 75025) state.SkipWithError("wrong result");
    scheme::interp_destroy(ctx);
}
BENCHMARK(BM_Fib25)->Unit(benchmark::kMillisecond);

// About 1 MB of script: quoted lists of symbols, numbers and strings, and
// definitions, each read and evaluated at top level.
std::string MakeScript() {
    std::string text;
    int i = 0;
    while (text.size() < (1u << 20)) {
        text += "(define item-" + std::to_string(i % 50) +
                " '(sprite \"label text\" 12 3.5 #t (nested list) #\\a))\n";
        text += "; a comment line between definitions\n";
        ++i;
    }
    return text;
}

void BM_Read1MBScript(benchmark::State& state) {
    std::string text = MakeScript();
    scheme::SchemeContext* ctx = scheme::interp_create();
    for (auto _ : state) {
        int rc = scheme::load_string(ctx, text.c_str());
        if (rc != 0) state.SkipWithError("script failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    scheme::interp_destroy(ctx);
}
BENCHMARK(BM_Read1MBScript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
