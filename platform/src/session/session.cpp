// The session as the processes of one console run pass it on: settings in
// the environment, program descriptors on the disc, the exec that replaces one
// program by the next, and the programs' debug output.
#include "ps2/session.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/sched.h"
#include "ps2/disc.h"
#include "ps2/frontend.h"

namespace ps2::session {
namespace {

// Store writes these variables and Load reads them back, so a name or a value's form has to change
// in both. PS2_SESSION_STARTED_AS stands apart: ExecProgram sets it directly, and StartedAs reads
// it.
constexpr const char kDisc[] = "PS2_SESSION_DISC";
constexpr const char kCard0[] = "PS2_SESSION_CARD0";
constexpr const char kCard1[] = "PS2_SESSION_CARD1";
constexpr const char kPad[] = "PS2_SESSION_PAD";
constexpr const char kOut[] = "PS2_SESSION_OUT";
constexpr const char kFrameLimit[] = "PS2_SESSION_FRAME_LIMIT";
constexpr const char kFramesDone[] = "PS2_SESSION_FRAMES_DONE";
constexpr const char kTimeDone[] = "PS2_SESSION_TIME_DONE";
constexpr const char kRealtime[] = "PS2_SESSION_REALTIME";
constexpr const char kStarts[] = "PS2_SESSION_STARTS";
constexpr const char kStartedAs[] = "PS2_SESSION_STARTED_AS";
constexpr const char kPng[] = "PS2_SESSION_PNG";
constexpr const char kGsStats[] = "PS2_SESSION_GS_STATS";
constexpr const char kWindow[] = "PS2_SESSION_WINDOW";
constexpr const char kMixInput[] = "PS2_SESSION_MIX_INPUT";
constexpr const char kGsThreads[] = "PS2_SESSION_GS_THREADS";

// A descriptor is a few short lines; anything bigger is not one.
constexpr size_t kMaxDescriptor = 4096;
constexpr size_t kMaxProgramName = 64;
// Bounds of what is read of an executable looking for the program mark.
constexpr int kMaxProgramHeaders = 64;
// A note segment above this size is skipped, not refused, so the mark can still be found in
// another one.
constexpr uint64_t kMaxNoteSegment = 64 * 1024;

// Current hands out a reference to this object, so a SetCurrent changes what an earlier caller
// sees through it.
Settings g_current;
int g_argc = 0;
char** g_argv = nullptr;
bool g_display_off = false;
// Text of each CPU that has not yet reached a newline: index 0 is logged as EE, index 1 as IOP.
std::string g_partial[2];

// The value of an environment variable, "" when unset.
const char* Env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// Accepts decimal digits only: no sign, blank or prefix. The 20 characters allowed are the length
// of the largest 64-bit value, and *v stays untouched on failure.
bool ParseU64(std::string_view text, uint64_t* v) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t r = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t d = uint64_t(c - '0');
        // Tested before multiplying, since the product could wrap. With r at 1844674407370955161 a
        // next digit of 5 just fits, giving 18446744073709551615, while for 6 the bound drops to
        // 1844674407370955160 and the text is refused.
        if (r > (UINT64_MAX - d) / 10) return false;
        r = r * 10 + d;
    }
    *v = r;
    return true;
}

// Unset and empty both count as 0 and succeed, so a caller that needs another default has to map 0
// itself, as Load does for the thread count.
bool EnvNumber(const char* name, uint64_t* v, std::string* error) {
    std::string_view text = Env(name);
    if (text.empty()) {
        *v = 0;
        return true;
    }
    if (ParseU64(text, v)) return true;
    *error = std::string(name) + " is not a number: " + std::string(text);
    return false;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Looks only at what stands before the first colon, in any letter case: "CDROM0:\A;1" gives
// "cdrom0" and passes, while a path without a colon fails.
bool IsDiscDevice(const std::string& path) {
    size_t colon = path.find(':');
    if (colon == std::string::npos) return false;
    std::string dev = path.substr(0, colon);
    for (char& c : dev) c = char(tolower(static_cast<unsigned char>(c)));
    return dev == "cdrom0" || dev == "cdrom";
}

// Text from a disc file, fit for one log line.
std::string Printable(const std::string& s) {
    std::string r;
    // Works byte by byte, so a character of several bytes turns into as many question marks, and a
    // control character cannot break the log line.
    for (char c : s) r += (c >= 0x20 && c < 0x7F) ? c : '?';
    return r;
}

// Without a scheduler, without a current thread, or inside an interrupt there is no thread to ask,
// and the output counts as the EE's.
Cpu RunningCpu() {
    Scheduler* s = Sched();
    if (s && s->Current() && !s->InInterrupt()) return s->Current()->cpu;
    return Cpu::EE;
}

}  // namespace

// Everything is gathered in a local and moved to *s at the very end, so a failed load leaves the
// caller's settings as they were.
bool Load(Settings* s, std::string* error) {
    Settings r;
    r.disc = Env(kDisc);
    r.out = Env(kOut);
    if (r.disc.empty() || r.out.empty()) {
        *error = "no session: programs are started by ps2run (ps2run --disc DIR --out DIR)";
        return false;
    }
    r.card0 = Env(kCard0);
    r.card1 = Env(kCard1);
    r.pad = Env(kPad);
    r.png_frames = Env(kPng);
    if (!r.png_frames.empty() && !ParseFrameList(r.png_frames, nullptr)) {
        *error = std::string(kPng) + " is not a frame list: " + r.png_frames.str();
        return false;
    }
    uint64_t starts = 0, realtime = 0, gs_stats = 0, window = 0, mix_input = 0, gs_threads = 1;
    if (!EnvNumber(kFrameLimit, &r.frame_limit, error) || !EnvNumber(kFramesDone, &r.frames_done, error) ||
        !EnvNumber(kTimeDone, &r.time_done, error) || !EnvNumber(kRealtime, &realtime, error) ||
        !EnvNumber(kStarts, &starts, error) || !EnvNumber(kGsStats, &gs_stats, error) ||
        !EnvNumber(kWindow, &window, error) || !EnvNumber(kMixInput, &mix_input, error) ||
        !EnvNumber(kGsThreads, &gs_threads, error))
        return false;
    // Store removes the variable for a single thread, and EnvNumber reports a missing one as 0,
    // overwriting the initial 1.
    if (gs_threads == 0) gs_threads = 1;  // unset
    if (gs_threads > uint64_t(kMaxGsThreads)) {
        *error = "GS thread count out of range";
        return false;
    }
    // Bounded here so that the cast to int below cannot overflow.
    if (starts > 1'000'000) {
        *error = "session start count out of range";
        return false;
    }
    r.realtime = realtime != 0;
    r.gs_stats = gs_stats != 0;
    if (window > 1024) {
        *error = std::string(kWindow) + " is not a socket: " + std::to_string(window);
        return false;
    }
    // No window is -1 in Settings but a missing variable in the environment. Descriptor 0
    // therefore cannot be passed on: Store writes only positive ones, and a 0 read here means
    // none.
    r.window = window ? int(window) : -1;
    r.mix_input = mix_input != 0;
    r.gs_threads = int(gs_threads);
    r.starts = int(starts);
    *s = std::move(r);
    return true;
}

// Unlike Load, which takes 0 for unset, this refuses 0. *n is written only on success.
bool ParseGsThreads(std::string_view text, int* n) {
    uint64_t v = 0;
    if (!ParseU64(text, &v) || v == 0 || v > uint64_t(kMaxGsThreads)) return false;
    *n = int(v);
    return true;
}

void Store(const Settings& s) {
    // An empty value removes the variable instead of leaving it, so nothing set for an earlier
    // program of the session lingers. setenv copies its text, so the temporary string may go right
    // after the call.
    auto put = [](const char* name, std::string_view v) {
        if (v.empty())
            unsetenv(name);
        else
            setenv(name, HostString(v).c_str(), 1);
    };
    put(kDisc, s.disc);
    put(kCard0, s.card0);
    put(kCard1, s.card1);
    put(kPad, s.pad);
    put(kOut, s.out);
    put(kFrameLimit, std::to_string(s.frame_limit));
    put(kFramesDone, std::to_string(s.frames_done));
    put(kTimeDone, std::to_string(s.time_done));
    put(kRealtime, s.realtime ? "1" : "0");
    put(kGsStats, s.gs_stats ? "1" : "");
    put(kWindow, s.window > 0 ? std::to_string(s.window) : "");
    put(kMixInput, s.mix_input ? "1" : "");
    put(kGsThreads, s.gs_threads > 1 ? std::to_string(s.gs_threads) : "");
    put(kStarts, std::to_string(s.starts));
    put(kPng, s.png_frames);
}

// Turns "1,60,100-110" into (1,1), (60,60), (100,110), in the order written, neither sorted nor
// merged. A null `ranges` only checks the text, and on failure the caller's list stays unchanged.
bool ParseFrameList(std::string_view text, FrameRanges* ranges) {
    if (text.empty() || text.size() > 4096) return false;
    FrameRanges r;
    size_t pos = 0;
    // The <= matters for a trailing comma: "1," has size 2 and leaves pos at 2, so one more round
    // sees an empty item, which ParseU64 refuses. Without the comma, pos ends one past the size
    // and the loop stops.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view item = text.substr(pos, comma - pos);
        size_t dash = item.find('-');
        uint64_t a = 0, b = 0;
        if (dash == std::string_view::npos) {
            if (!ParseU64(item, &a)) return false;
            b = a;
        } else if (!ParseU64(item.substr(0, dash), &a) || !ParseU64(item.substr(dash + 1), &b) || b < a) {
            return false;
        }
        r.emplace_back(a, b);
        pos = comma + 1;
    }
    if (ranges) *ranges = std::move(r);
    return true;
}

const Settings& Current() { return g_current; }
void SetCurrent(const Settings& s) { g_current = s; }

HostString LogPath(const Settings& s) { return s.out + "/session.log"; }

// ---------------------------------------------------------------- programs

bool SafeProgramName(const std::string& name) {
    // ResolveProgram appends the name to the executables folder. As no slash passes and a leading
    // dot is refused, the result names an entry of that folder itself, not "..", a hidden file or
    // a path elsewhere.
    if (name.empty() || name.size() > kMaxProgramName) return false;
    if (name[0] == '.' || name[0] == '-') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// Takes the first line whose name is exactly BOOT2, in capitals; blanks around name and value are
// dropped, and with them the carriage return of a CRLF file.
bool ParseSystemCnf(const std::string& text, std::string* boot_path, std::string* error) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)) != "BOOT2") continue;
        std::string path = Trim(line.substr(eq + 1));
        // An empty value ends the search, even if another BOOT2 line follows, and is reported like
        // a missing line.
        if (path.empty()) break;
        *boot_path = path;
        return true;
    }
    *error = "SYSTEM.CNF has no BOOT2 line";
    return false;
}

// Needs exactly one PS2EXEC line. Blank lines, '#' comments and lines with other keywords are
// passed over, and *name is written only once the whole text has been accepted.
bool ParseDescriptor(const std::string& text, std::string* name, std::string* error) {
    if (text.size() > kMaxDescriptor || text.find('\0') != std::string::npos) {
        *error = "not a program descriptor";
        return false;
    }
    std::string found;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = Trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        // The keyword runs up to the first whitespace: "PS2EXEC game" gives sp = 7 and the value
        // "game", whereas "PS2EXECgame" is one longer word and is ignored.
        size_t sp = 0;
        while (sp < line.size() && !isspace(static_cast<unsigned char>(line[sp]))) ++sp;
        if (line.substr(0, sp) != "PS2EXEC") continue;
        std::string value = Trim(line.substr(sp));
        // A second line is an error even if it repeats the same name.
        if (!found.empty()) {
            *error = "descriptor names more than one program";
            return false;
        }
        if (!SafeProgramName(value)) {
            *error = "descriptor names an unsafe program \"" + Printable(value) +
                     "\" (a bare file name is required)";
            return false;
        }
        found = value;
    }
    if (found.empty()) {
        *error = "descriptor names no program (no PS2EXEC line)";
        return false;
    }
    *name = found;
    return true;
}

std::string ExecutableDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    // readlink writes no terminating zero, so the string is built from the count it returned.
    std::string p(buf, size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// Tells a program of this platform from any other executable by a note in its ELF file, without
// running it. A file that cannot be opened or parsed simply counts as not one.
bool IsConsoleProgram(const std::string& exe) {
    // O_NONBLOCK keeps the open from waiting should the path be a FIFO.
    int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    // Anything but a regular file gets size 0, which makes the header read below fail.
    uint64_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    auto read_at = [&](uint64_t off, void* buf, uint64_t n) {
        // The order of the tests matters: size - off is unsigned and would wrap if off were past
        // the end. A short read counts as a failure too.
        return off <= size && n <= size - off && pread(fd, buf, n, off_t(off)) == ssize_t(n);
    };
    bool found = false;
    Elf64_Ehdr eh;
    // The layout is checked before the program headers are read, because they are read straight
    // into Elf64_Phdr structs, and their count sizes the vector.
    if (read_at(0, &eh, sizeof eh) && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_ident[EI_DATA] == ELFDATA2LSB &&
        (eh.e_type == ET_EXEC || eh.e_type == ET_DYN) && eh.e_phentsize == sizeof(Elf64_Phdr) &&
        eh.e_phnum <= kMaxProgramHeaders) {
        std::vector<Elf64_Phdr> ph(eh.e_phnum);
        if (read_at(eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr))) {
            std::vector<uint8_t> notes;
            for (const Elf64_Phdr& p : ph) {
                if (found || p.p_type != PT_NOTE || p.p_filesz > kMaxNoteSegment) continue;
                notes.resize(p.p_filesz);
                if (!read_at(p.p_offset, notes.data(), notes.size())) continue;
                // Header, name and text, each padded to the segment's alignment.
                const size_t pad = p.p_align == 8 ? 7 : 3;
                size_t at = 0;
                // The subtraction cannot wrap, because `at` only takes values of `next` that
                // passed the bounds test. Each round moves on by at least the 12-byte note header,
                // so the loop ends.
                while (!found && notes.size() - at >= sizeof(Elf64_Nhdr)) {
                    Elf64_Nhdr nh;
                    memcpy(&nh, notes.data() + at, sizeof nh);
                    size_t name_at = at + sizeof nh;
                    // Rounds up to the alignment. With a 5-byte name, header and name take 17
                    // bytes, so the text starts 20 bytes in with 4-byte padding, or 24 with 8-byte
                    // padding.
                    size_t desc_at = at + ((sizeof nh + size_t(nh.n_namesz) + pad) & ~pad);
                    size_t next = desc_at + ((size_t(nh.n_descsz) + pad) & ~pad);
                    if (desc_at > notes.size() || next > notes.size()) break;
                    // The lengths are compared first, so that each memcmp covers the whole field
                    // and stays within the bounds just tested.
                    found = nh.n_type == kProgramNoteType && nh.n_namesz == sizeof kProgramNoteName &&
                            nh.n_descsz == sizeof kProgramNoteDesc &&
                            memcmp(notes.data() + name_at, kProgramNoteName, sizeof kProgramNoteName) == 0 &&
                            memcmp(notes.data() + desc_at, kProgramNoteDesc, sizeof kProgramNoteDesc) == 0;
                    at = next;
                }
            }
        }
    }
    close(fd);
    return found;
}

// Goes from disc path to descriptor text, to program name, to host file, and stops at the first
// step that fails. *host_exe is set only when all have passed.
bool ResolveProgram(const std::string& disc_path, const std::string& bin_dir, std::string* host_exe,
                    std::string* error) {
    if (!IsDiscDevice(disc_path)) {
        *error = disc_path + ": not a disc path (cdrom0:)";
        return false;
    }
    std::string text, why;
    if (!disc::ReadSmallFile(disc_path, kMaxDescriptor, &text, &why)) {
        *error = disc_path + ": " + why;
        return false;
    }
    std::string name;
    if (!ParseDescriptor(text, &name, &why)) {
        *error = disc_path + ": " + why;
        return false;
    }
    if (bin_dir.empty()) {
        *error = "cannot find the platform's executables folder";
        return false;
    }
    std::string exe = bin_dir + "/" + name;
    struct stat st;
    if (stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(exe.c_str(), X_OK) != 0) {
        *error = disc_path + ": program \"" + name + "\" not found in " + bin_dir;
        return false;
    }
    // Checked here because a successful execv leaves no running program to return an error to.
    if (!IsConsoleProgram(exe)) {
        *error = disc_path + ": \"" + name + "\" is not a console program";
        return false;
    }
    *host_exe = exe;
    return true;
}

// ---------------------------------------------------------------- signals

namespace {

// Written in a signal handler and read by ordinary code, hence the volatile sig_atomic_t. It holds
// the signal's number, 0 while none has come.
volatile sig_atomic_t g_stop_signal = 0;

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The first signal is only noted, for the console to see through StopSignal. A second one, of
// either kind, restores the default action and raises itself; it is blocked while its handler
// runs, so the process ends when the handler returns.
void OnStopSignal(int sig) {
    if (g_stop_signal) {
        // Asked again before the console could stop: at once.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    g_stop_signal = sig;
}

}  // namespace

// Blocked signals stay pending, and both the mask and the pending signals survive execv, so a stop
// asked for early waits until some program calls TakeStopSignals.
void HoldStopSignals() {
    sigset_t set = StopSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// The handlers must be in place before the signals are unblocked: one already pending is delivered
// at once and would otherwise end the process by its default action.
void TakeStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t set = StopSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int StopSignal() { return g_stop_signal; }

// Returns only on failure, with the reason. The settings are a copy, so the raised start count
// reaches the next program through the environment and not the caller.
std::string ExecProgram(Settings s, const std::string& disc_path, const std::vector<std::string>& args) {
    if (!disc::Mounted() && !disc::Mount(s.disc)) return "cannot mount the disc " + s.disc.str();
    std::string exe, error;
    if (!ResolveProgram(disc_path, ExecutableDir(), &exe, &error)) return error;
    s.starts += 1;
    std::vector<std::string> all;
    all.reserve(args.size() + 1);
    // The program finds its own disc path in argv[0] and the given arguments from argv[1] on.
    all.push_back(disc_path);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must not change from here until execv.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The checks that can refuse the program are done by here. What follows changes this process,
    // and a failing execv does not undo the environment.
    frontend::HandOverWindow();
    Store(s);
    setenv(kStartedAs, disc_path.c_str(), 1);
    // Unfinished lines go to the log first, then the stdio buffers are written out; execv discards
    // this process's memory and would lose both.
    FlushDebugOutput();
    fflush(nullptr);
    // A stop signal taken here waits for the next program, or, once it has
    // come already, is handed on to it.
    sigset_t held = StopSignals(), before;
    sigprocmask(SIG_BLOCK, &held, &before);
    // The note in g_stop_signal dies with this program's memory, so the signal itself is raised
    // while blocked and stays pending across execv.
    if (g_stop_signal) raise(g_stop_signal);
    execv(exe.c_str(), argv.data());
    // Saved at once, since the signal calls below may overwrite errno.
    const int err = errno;
    if (g_stop_signal) {
        // Taken already: the one raised above must not count as a second.
        const timespec now{};
        // With a zero timeout this takes one pending signal per round and fails as soon as none is
        // left.
        while (sigtimedwait(&held, nullptr, &now) > 0) {}
    }
    // Unblocking comes after the draining. Otherwise OnStopSignal would run with g_stop_signal
    // already set and end the process before the error is returned.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return "cannot start " + exe + ": " + strerror(err);
}

const char* StartedAs() { return getenv(kStartedAs); }

// ---------------------------------------------------------------- program

void SetProgramArgs(int argc, char** argv) {
    // Keeps the pointer and copies nothing, so the vector has to outlive every use of ProgramArgv.
    g_argc = argc;
    g_argv = argv;
}
int ProgramArgc() { return g_argc; }
char** ProgramArgv() { return g_argv; }

// Text may arrive in pieces of any size: "ab" followed by "c\nd" logs "abc" and keeps "d" for
// later. Each CPU has its own buffer, so their lines do not mix.
void DebugOutput(Cpu cpu, const char* text, size_t len) {
    std::string& part = g_partial[int(cpu) & 1];
    const char* prefix = cpu == Cpu::IOP ? "IOP" : "EE";
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n') {
            LogLine(prefix, part);
            part.clear();
        } else {
            part += text[i];
        }
    }
}

// Logs what still lacks its newline, as a line of its own. Called in mid-line it splits that line
// in two, so it belongs where a program ends.
void FlushDebugOutput() {
    for (int c = 0; c < 2; ++c) {
        if (g_partial[c].empty()) continue;
        LogLine(c == 1 ? "IOP" : "EE", g_partial[c]);
        g_partial[c].clear();
    }
}

void SwitchDisplayOff() {
    // There is no way back: nothing sets this to false again for the life of the process.
    g_display_off = true;
    LogLine("session", "display off");
}
bool DisplayOff() { return g_display_off; }

void ProgramOutput(const char* text, size_t len) { DebugOutput(RunningCpu(), text, len); }

}  // namespace ps2::session
