// ps2run: plays a disc. Sets the session up (disc, memory cards, controller
// script, output folder, frame budget), then starts the disc's boot program,
// the one named by the BOOT2 line of the disc's SYSTEM.CNF, as the console
// does after power-on: the program receives only its own path.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/session.h"
#include "ps2/window.h"

namespace {

namespace fs = std::filesystem;

// The usage text: on the error output with the reason and exit code 2 for a
// bad command line; asked for with --help, on the standard output and 0.
int Usage(const char* why) {
    FILE* out = why ? stderr : stdout;
    if (why) fprintf(stderr, "ps2run: %s\n", why);
    fprintf(out,
            "usage: ps2run --disc DIR [--card0 DIR] [--card1 DIR] [--pad SCRIPT] [--out DIR]\n"
            "              [--frames N] [--png LIST] [--realtime] [--gs-stats] [--gs-threads N]\n"
            "              [--window | --headless] [--mix-input]\n"
            "  --disc DIR    the disc folder (with SYSTEM.CNF)\n"
            "  --card0 DIR   memory card in port 0 (default OUT/card0), --card1 likewise\n"
            "  --pad SCRIPT  controller script\n"
            "  --out DIR     output folder: session.log and everything written (default out)\n"
            "  --frames N    stop after N frames, counted over every program of the session\n"
            "  --png LIST    write these frames as OUT/frame_N.png (e.g. 1,60,100-110)\n"
            "  --realtime    pace the console against the wall clock\n"
            "  --gs-stats    log what the GS drew in each frame (primitives, pixels by kind)\n"
            "  --gs-threads N  draw with N threads, each a share of the screen's rows (default 1;\n"
            "                the pictures are the same whatever N)\n"
            "  --window      show the console in a window, play it from the keyboard and game\n"
            "                pads, hear it, in real time (the default with a display and no --frames)\n"
            "  --headless    no window: files only\n"
            "  --mix-input   with --pad and a window: the keyboard and game pads add to the script\n"
            "  --help        this text\n");
    return why ? 2 : 0;
}

std::string Absolute(std::string_view p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? std::string(p) : a.lexically_normal().string();
}

bool MakeDir(std::string_view dir, std::string* error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        *error = "cannot create the folder " + std::string(dir);
        return false;
    }
    return true;
}

constexpr char kSystemCnf[] = "cdrom0:\\SYSTEM.CNF;1";
// A few short lines; anything larger is not one.
constexpr size_t kMaxSystemCnf = 4096;

// The BOOT2 path of the disc's SYSTEM.CNF.
bool BootPath(std::string* path, std::string* error) {
    if (!ps2::disc::Find(kSystemCnf)) {
        *error = "the disc has no SYSTEM.CNF";
        return false;
    }
    std::string text, why;
    if (!ps2::disc::ReadSmallFile(kSystemCnf, kMaxSystemCnf, &text, &why)) {
        *error = "SYSTEM.CNF: " + why;
        return false;
    }
    return ps2::session::ParseSystemCnf(text, path, error);
}

bool ParseFrames(const char* text, uint64_t* n) {
    if (!*text || strlen(text) > 18) return false;
    uint64_t v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + uint64_t(*c - '0');
    }
    if (v == 0) return false;
    *n = v;
    return true;
}

// The frames of a --png list past the frame limit, as list text ("900,
// 950-960"); empty when every one is within it.
std::string PngPastLimit(const ps2::session::Settings& s) {
    ps2::session::FrameRanges ranges;
    if (!s.frame_limit || s.png_frames.empty() || !ps2::session::ParseFrameList(s.png_frames, &ranges))
        return "";
    std::string past;
    for (auto [a, b] : ranges) {
        if (b <= s.frame_limit) continue;
        a = std::max(a, s.frame_limit + 1);
        if (!past.empty()) past += ',';
        past += std::to_string(a);
        if (b > a) past += "-" + std::to_string(b);
    }
    return past;
}

// The session ends before its first program: once in the log, and on the
// error output for whoever started ps2run.
int CannotBoot(const ps2::session::Settings& s, const std::string& why) {
    ps2::Logf("session", "cannot boot: %s", why.c_str());
    fprintf(stderr, "ps2run: cannot boot %s: %s\n", ps2::LogText(s.disc).c_str(), ps2::LogText(why).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Held until the program has its log: a session stopped early still ends
    // with a whole log and a finished sound file.
    ps2::session::HoldStopSignals();
    ps2::session::Settings s;
    s.out = "out";
    enum class Choice { kDefault, kWindow, kHeadless } window = Choice::kDefault;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--realtime") {
            s.realtime = true;
        } else if (a == "--gs-stats") {
            s.gs_stats = true;
        } else if (a == "--window") {
            window = Choice::kWindow;
        } else if (a == "--headless") {
            window = Choice::kHeadless;
        } else if (a == "--mix-input") {
            s.mix_input = true;
        } else if (a == "--help" || a == "-h") {
            return Usage(nullptr);
        } else if (a == "--disc" || a == "--card0" || a == "--card1" || a == "--pad" || a == "--out" ||
                   a == "--frames" || a == "--png" || a == "--gs-threads") {
            if (!(v = value())) return Usage((a + " needs a value").c_str());
            if (a == "--disc")
                s.disc = v;
            else if (a == "--card0")
                s.card0 = v;
            else if (a == "--card1")
                s.card1 = v;
            else if (a == "--pad")
                s.pad = v;
            else if (a == "--out")
                s.out = v;
            else if (a == "--png") {
                if (!ps2::session::ParseFrameList(v, nullptr))
                    return Usage("--png needs a frame list such as 1,60,100-110");
                s.png_frames = v;
            } else if (a == "--gs-threads") {
                if (!ps2::session::ParseGsThreads(v, &s.gs_threads))
                    return Usage("--gs-threads needs a number from 1 to 16");
            } else if (!ParseFrames(v, &s.frame_limit))
                return Usage("--frames needs a positive number");
        } else {
            return Usage(("unknown argument " + a).c_str());
        }
    }
    if (s.disc.empty()) return Usage("--disc is required");

    std::error_code ec;
    if (!fs::is_directory(s.disc.str(), ec)) {
        fprintf(stderr, "ps2run: no disc folder %s\n", s.disc.c_str());
        return 1;
    }
    s.disc = Absolute(s.disc);
    s.out = Absolute(s.out);
    if (s.card0.empty()) s.card0 = s.out + "/card0";
    if (s.card1.empty()) s.card1 = s.out + "/card1";
    s.card0 = Absolute(s.card0);
    s.card1 = Absolute(s.card1);
    std::string error;
    if (!MakeDir(s.out, &error) || !MakeDir(s.card0, &error) || !MakeDir(s.card1, &error)) {
        fprintf(stderr, "ps2run: %s\n", error.c_str());
        return 1;
    }
    if (!s.pad.empty()) {
        if (!fs::is_regular_file(s.pad.str(), ec)) {
            fprintf(stderr, "ps2run: no controller script %s\n", s.pad.c_str());
            return 1;
        }
        s.pad = Absolute(s.pad);
    }

    // The window when asked for, or by default where a display is named and
    // no frame budget given; asked for where none can open, ps2run ends at
    // once and says how to run without.
    std::string why;
    if (window == Choice::kWindow && !ps2::window::Start(s, &s.window, &why)) {
        fprintf(stderr,
                "ps2run: --window: %s\n"
                "ps2run: to run headless, leave out --window (or give --headless): the log, the\n"
                "ps2run: frames asked for with --png and sound.wav go to the output folder as ever\n",
                why.c_str());
        return 1;
    }
    if (window == Choice::kDefault && !s.frame_limit && ps2::window::Built() && ps2::window::DisplayNamed() &&
        !ps2::window::Start(s, &s.window, &why))
        fprintf(stderr, "ps2run: headless: %s\n", why.c_str());

    FILE* log = fopen(ps2::session::LogPath(s).c_str(), "we");
    if (!log) {
        fprintf(stderr, "ps2run: cannot write %s\n", ps2::session::LogPath(s).c_str());
        return 1;
    }
    ps2::SetLogFile(log);
    ps2::Logf("session", "begin: disc %s, out %s, frames %s%s%s", s.disc.c_str(), s.out.c_str(),
              s.frame_limit ? std::to_string(s.frame_limit).c_str() : "unlimited",
              s.realtime && s.window < 0 ? ", real time" : "", s.window >= 0 ? ", window" : "");

    // Frames asked for that the session never reaches are said at once (in
    // the log and on the terminal), not left out without a word.
    if (std::string past = PngPastLimit(s); !past.empty()) {
        ps2::Logf("session", "--png frames past --frames %llu are not written: %s",
                  (unsigned long long)s.frame_limit, past.c_str());
    }

    std::string boot;
    if (!ps2::disc::Mount(s.disc) || !BootPath(&boot, &error)) {
        if (error.empty()) error = "cannot mount the disc";
        return CannotBoot(s, error);
    }
    ps2::Logf("session", "boot program %s", boot.c_str());
    fflush(log);
    error = ps2::session::ExecProgram(s, boot, {});
    return CannotBoot(s, error);
}
