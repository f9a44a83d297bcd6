// Demo-disc start and end routines.
#include "ps2/demo.h"

#include <cerrno>
#include <cstdlib>

#include "ps2/console.h"
#include "ps2/kernel.h"
#include "ps2/session.h"

namespace {

// Checks the eight values a demo program is started with, hands them out as numbers, and at the
// end starts the menu again with the exit reason added. sceDemoStart keeps the caller's argv
// pointer, even when it rejects the values, so that array must last until sceDemoEnd; without a
// start, sceDemoEnd uses the session's own arguments. ReturnVector copies them, fills gaps and
// sets the reason before LoadExecPS2 takes over.
int g_demo_argc = 0;
char** g_demo_argv = nullptr;
bool g_demo_started = false;

// A whole decimal number (optional sign) within [lo, hi].
bool Decimal(const char* s, long long lo, long long hi, long long* v) {
    if (!s || !*s) return false;
    const char* p = s;
    if (*p == '-' || *p == '+') ++p;
    // strtoll would skip leading spaces, so a digit is required here and " 5" fails.
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long r = strtoll(s, &end, 10);
    if (errno || *end != '\0' || r < lo || r > hi) return false;
    *v = r;
    return true;
}

}  // namespace

int sceDemoStart(int argc, char** argv, uint16_t* language, uint16_t* aspect, uint16_t* playmode,
                 uint16_t* to_inactive, uint16_t* to_gameplay, uint16_t* mediatype, uint16_t* volume,
                 uint32_t* sector) {
    g_demo_argc = argc;
    g_demo_argv = argv;
    g_demo_started = true;
    if (argc < 9 || !argv) {
        ps2::Logf("session", "sceDemoStart: %d arguments, 9 needed", argc);
        return DEMO_START_TOO_FEW;
    }
    // Seven 16-bit values (taken as signed or unsigned text) and one 32-bit.
    long long v[8];
    for (int i = 0; i < 7; ++i) {
        // Either reading of 16 bits is taken: "-1" and "65535" both end up as 0xFFFF.
        if (!Decimal(argv[i + 1], -32768, 65535, &v[i])) {
            ps2::Logf("session", "sceDemoStart: argument %d is not a 16-bit number", i + 1);
            return DEMO_START_BAD_VALUE;
        }
    }
    if (!Decimal(argv[8], -2147483648LL, 4294967295LL, &v[7])) {
        ps2::Logf("session", "sceDemoStart: argument 8 is not a 32-bit number");
        return DEMO_START_BAD_VALUE;
    }
    // Reached only when all eight values parsed, so a failure leaves the outputs untouched.
    uint16_t* outs[7] = {language, aspect, playmode, to_inactive, to_gameplay, mediatype, volume};
    for (int i = 0; i < 7; ++i)
        if (outs[i]) *outs[i] = uint16_t(v[i]);
    if (sector) *sector = uint32_t(v[7]);
    return DEMO_START_OK;
}

void sceDemoEnd(int reason) {
    using namespace ps2;
    int argc = g_demo_started ? g_demo_argc : session::ProgramArgc();
    char** argv = g_demo_started ? g_demo_argv : session::ProgramArgv();
    if (!argv) argc = 0;
    std::vector<std::string> vec = demo::ReturnVector(argc, argv, reason);
    session::SwitchDisplayOff();
    Logf("session", "sceDemoEnd: exit reason %d, back to %s", reason, demo::kMenuPath);
    // The strings live until the exec replaces the program.
    static std::vector<std::string> keep;
    static std::vector<char*> ptrs;
    // keep is complete before ptrs is filled, since the pointers lead into its strings.
    keep = std::move(vec);
    ptrs.clear();
    for (auto& s : keep) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    LoadExecPS2(demo::kMenuPath, int(keep.size()), ptrs.data());
}

namespace ps2::demo {

std::vector<std::string> ReturnVector(int argc, char* const* argv, int reason) {
    std::vector<std::string> v;
    if (argc < 0 || !argv) argc = 0;
    for (int i = 0; i < argc; ++i) v.push_back(argv[i] ? argv[i] : "");
    // A missing path stays empty, missing values read as 0.
    while (int(v.size()) < kDemoVectorSize) v.push_back(v.empty() ? "" : "0");
    v[kExitWhyIndex] = std::to_string(reason);
    return v;
}

}  // namespace ps2::demo
