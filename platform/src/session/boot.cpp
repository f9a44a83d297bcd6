// Program start-up: every EE program executable links this, and its main()
// runs as the EE main thread of a console that plays the session it was
// started in. The link renames the program's main to __real_main (see the
// ps2_program target); the process starts here instead.
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/frontend.h"
#include "ps2/session.h"
#include "ps2/spu2.h"
#include "ps2/video.h"

extern "C" int __real_main(int argc, char** argv);
extern "C" [[noreturn]] void __real_exit(int code);
extern "C" int __real_putc(int c, FILE* f);
extern "C" int __real_fputc(int c, FILE* f);
extern "C" int __real_vfprintf(FILE* f, const char* fmt, va_list ap);

namespace {

using namespace ps2;

// The mark of a console program, which the launcher looks for before it
// starts an executable: an ELF note, kept in the program's note segment.
struct ProgramNote {
    uint32_t namesz, descsz, type;
    char name[sizeof session::kProgramNoteName];
    char desc[sizeof session::kProgramNoteDesc];
};
static_assert(sizeof(ProgramNote) == 12 + 4 + 16);
[[gnu::used, gnu::section(".note.ps2.program"), gnu::aligned(4)]] const ProgramNote kProgramNote = {
    sizeof session::kProgramNoteName, sizeof session::kProgramNoteDesc, session::kProgramNoteType, "PS2",
    "console program"};

bool g_in_session = false;
FILE* g_log = nullptr;
frontend::Frontend* g_window = nullptr;

[[noreturn]] void Finish(int code) {
    session::FlushDebugOutput();
    spu2::SetWavOutput(nullptr);  // what was played up to now, header complete
    frontend::Attach(nullptr);
    frontend::EndWindow();  // the sound sent last has played
    const auto& s = session::Current();
    Logf("session", "program %d ended: exit code %d (frame %llu)", s.starts, code,
         (unsigned long long)(s.frames_done + VblankCount()));
    fflush(nullptr);
    if (g_log) fclose(g_log);
    _exit(code);
}

// argv as the program sees it: pointers and strings in one low-memory block.
char** CopyArgs(int argc, char** argv) {
    size_t bytes = sizeof(char*) * size_t(argc + 1);
    for (int i = 0; i < argc; ++i) bytes += strlen(argv[i]) + 1;
    auto* block = static_cast<char*>(malloc(bytes));
    if (!block) {
        fprintf(stderr, "ps2: out of memory for the argument vector\n");
        _exit(session::kSessionError);
    }
    ToAddr(block + bytes - 1);
    auto** out = reinterpret_cast<char**>(block);
    char* p = block + sizeof(char*) * size_t(argc + 1);
    for (int i = 0; i < argc; ++i) {
        size_t n = strlen(argv[i]) + 1;
        memcpy(p, argv[i], n);
        out[i] = p;
        p += n;
    }
    out[argc] = nullptr;
    return out;
}

// One log line listing the arguments, quoted, with quotes, backslashes and
// control characters escaped.
std::string Quoted(int argc, char** argv) {
    std::string r;
    for (int i = 0; i < argc; ++i) {
        if (i) r += ' ';
        r += '"';
        for (const char* c = argv[i]; *c; ++c) {
            unsigned char u = static_cast<unsigned char>(*c);
            if (u == '"' || u == '\\') {
                r += '\\';
                r += char(u);
            } else if (u < 0x20 || u == 0x7F) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\x%02x", u);
                r += buf;
            } else {
                r += char(u);
            }
        }
        r += '"';
    }
    return r;
}

int VDebug(const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return n;
    if (size_t(n) < sizeof small) {
        session::ProgramOutput(small, size_t(n));
    } else {
        std::string big(size_t(n) + 1, '\0');
        vsnprintf(big.data(), big.size(), fmt, ap);
        session::ProgramOutput(big.data(), size_t(n));
    }
    return n;
}

}  // namespace

extern "C" int __wrap_main(int argc, char** argv) {
    session::Settings s;
    std::string error;
    if (!session::Load(&s, &error)) {
        fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", error.c_str());
        return 2;
    }
    session::SetCurrent(s);
    g_log = fopen(session::LogPath(s).c_str(), "ae");
    if (!g_log) {
        fprintf(stderr, "ps2: cannot open the session log %s\n", session::LogPath(s).c_str());
        return session::kSessionError;
    }
    SetLogFile(g_log);
    g_in_session = true;
    session::TakeStopSignals();
    if (!disc::Mount(s.disc)) {
        Logf("session", "cannot mount the disc %s", s.disc.c_str());
        Finish(session::kSessionError);
    }
    // Under valgrind argv[0] is the executable's host path: the program
    // still sees the disc path it was started as.
    if (argc > 0 && UnderValgrind())
        if (const char* as = session::StartedAs()) argv[0] = const_cast<char*>(as);
    char** args = CopyArgs(argc, argv);
    session::SetProgramArgs(argc, args);
    Logf("session", "start %d: %s argc=%d (frame %llu, %.3f s)", s.starts, argc > 0 ? args[0] : "", argc,
         (unsigned long long)s.frames_done, Seconds(s.time_done));
    LogLine("session", "args: " + Quoted(argc, args));

    // The sound this program plays: sound.wav, sound-2.wav for the second
    // program of the session, and so on. (Named out here: the body below may
    // be stopped before it returns, and nothing on its stack is released.)
    char name[32];
    if (s.starts > 1)
        snprintf(name, sizeof name, "/sound-%d.wav", s.starts);
    else
        snprintf(name, sizeof name, "/sound.wav");
    const HostString wav = s.out + name;
    if (s.window >= 0) {
        // A window gone since an earlier program: the session goes on headless.
        std::string why;
        g_window = frontend::ConnectWindow(s.window, argc > 0 ? args[0] : "", &why);
        if (!g_window) Logf("session", "no window: %s", why.c_str());
        frontend::Attach(g_window);
    }
    ConsoleOptions opt;
    opt.realtime = s.realtime && !g_window;  // the window keeps its own pace
    int result = RunConsole(opt, [&]() -> int {
        spu2::SetWavOutput(wav.c_str());
        if (g_window)
            spu2::SetOutputTap([](const int16_t* frames, size_t count) { g_window->Sound(frames, count); });
        // SIGINT or SIGTERM: the program stops at the next V-blank.
        OnVblankStart([stopping = false](uint64_t) mutable {
            const int sig = session::StopSignal();
            if (!sig || stopping) return;
            stopping = true;
            Logf("session", "stopped by %s", sig == SIGINT ? "SIGINT" : "SIGTERM");
            StopConsole(128 + sig);
        });
        if (s.frame_limit) {
            OnVblankStart([limit = s.frame_limit, done = s.frames_done](uint64_t count) {
                if (done + count < limit) return;
                Logf("session", "frame limit %llu reached", (unsigned long long)limit);
                StopConsole(0);
            });
            if (s.frames_done >= s.frame_limit) {
                Logf("session", "frame limit %llu reached", (unsigned long long)s.frame_limit);
                return 0;
            }
        }
        return __real_main(argc, args);
    });
    Finish(result);
}

// exit() of a program ends its session with that code.
extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (!g_in_session) __real_exit(code);
    Logf("session", "exit(%d)", code);
    Finish(code);
}

// The program's console output goes to the session log, line by line.
extern "C" int __wrap_vprintf(const char* fmt, va_list ap) { return VDebug(fmt, ap); }

extern "C" int __wrap_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = VDebug(fmt, ap);
    va_end(ap);
    return n;
}

// The same calls as a fortified build spells them.
extern "C" int __wrap___vprintf_chk(int, const char* fmt, va_list ap) { return VDebug(fmt, ap); }

extern "C" int __wrap___printf_chk(int, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = VDebug(fmt, ap);
    va_end(ap);
    return n;
}

extern "C" int __wrap_puts(const char* text) {
    size_t n = strlen(text);
    session::ProgramOutput(text, n);
    session::ProgramOutput("\n", 1);
    return int(n + 1);
}

extern "C" int __wrap_putchar(int c) {
    char ch = char(c);
    session::ProgramOutput(&ch, 1);
    return static_cast<unsigned char>(ch);
}

// Character and formatted writes to stdout (putchar is putc on stdout once
// inlined). The log itself writes with fputs, which stays unwrapped.
extern "C" int __wrap_putc(int c, FILE* f) { return f == stdout ? __wrap_putchar(c) : __real_putc(c, f); }
extern "C" int __wrap_fputc(int c, FILE* f) { return f == stdout ? __wrap_putchar(c) : __real_fputc(c, f); }

extern "C" int __wrap_vfprintf(FILE* f, const char* fmt, va_list ap) {
    return f == stdout ? VDebug(fmt, ap) : __real_vfprintf(f, fmt, ap);
}

extern "C" int __wrap_fprintf(FILE* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = f == stdout ? VDebug(fmt, ap) : __real_vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}
