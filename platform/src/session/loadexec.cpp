// Program replacement: the running program ends and the one that a disc path
// names starts in its place, in the same session.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ps2/kernel.h"
#include "ps2/session.h"
#include "ps2/spu2.h"
#include "ps2/video.h"

namespace {

// Limits of the argument vector a program may hand on.
constexpr int kMaxArgs = 256;
constexpr size_t kMaxArgBytes = 64 * 1024;

std::string CheckArgs(int argc, char** argv, std::vector<std::string>* out) {
    if (argc < 0 || argc > kMaxArgs) return "bad argument count " + std::to_string(argc);
    if (argc > 0 && !argv) return "no argument vector";
    size_t total = 0;
    for (int i = 0; i < argc; ++i) {
        out->push_back(argv[i] ? argv[i] : "");
        total += out->back().size() + 1;
        if (total > kMaxArgBytes) return "argument vector too large";
    }
    return "";
}

}  // namespace

void LoadExecPS2(const char* path, int argc, char** argv) {
    using namespace ps2;
    {
        // In a block of its own: the console stops below without returning
        // here, and what this holds must be gone by then.
        std::string p = path ? path : "";
        ps2::Logf("session", "LoadExecPS2 %s argc=%d", p.c_str(), argc);
        std::vector<std::string> args;
        std::string error = CheckArgs(argc, argv, &args);
        if (error.empty()) {
            session::Settings s = session::Current();
            s.frames_done += VblankCount();
            s.time_done += Now();
            spu2::SetWavOutput(nullptr);  // this program's sound, complete up to now
            error = session::ExecProgram(s, p, args);
        }
        // Still here: the program could not be replaced, and the console
        // cannot go on with a program that expected to be gone.
        Logf("session", "LoadExecPS2 %s failed: %s", p.c_str(), error.c_str());
    }
    session::FlushDebugOutput();
    StopConsole(session::kSessionError);
    // Only reached outside a thread (interrupt context, no console).
    fflush(nullptr);
    _exit(session::kSessionError);
}
