#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ps2/console.h"
#include "internal.h"
#include "parts.h"
#include "sched.h"

namespace ps2 {

// The MPEG library is linked only into programs that play movies.
namespace mpeg {
[[gnu::weak]] void ResetLibrary();
}

namespace {

// The console's parts in the order a fresh console resets them.
using Reset = void (*)();

// The EE's side, and what the whole console shares.
const Reset kConsoleParts[] = {
    &ee::ResetKernel,       // first: the parts below attach to its interrupt controller
    &dma::ResetController,  // before the channels' devices, which attach to it
    &gif::ResetRecorder,
    &vu::ResetUnits,
    &ResetVblank,  // schedules the first V-blank: the clock's first event
    &gif::ResetPath,
    &ipu::ResetIpu,
    &vif::ResetUnits,
    mpeg::ResetLibrary,  // null when no movie player is linked
    &ResetTimers,
    &gslib::ResetLibrary,
    &sif::ResetLinkConsole,  // takes the SIF0 channel's handler of the DMA controller
    &spu2::ResetSpu2,        // may schedule the output's first events
    &sif::ResetSifConsole,
    &sif::ResetLoaderConsole,
    &cdvd::ResetDrive,
    &gs::ResetDevice,  // after GIF and V-blank: it attaches to both
    &cdvd::ResetLibrary,
    &pad::ResetConsole,
    &ResetFileIoEe,
    &mc::ResetConsole,
    &deci2::ResetLink,
    &sdrpc::ResetRemote,
    &sndstream::ResetMultistream,
    &iopk::ResetConsole,  // the last console's IOP timers went with its clock
};

// The IOP's side: reset after the parts above when a console starts, and
// alone when the IOP reboots. Each part's console record above is fresh
// before its IOP side runs.
const Reset kIopParts[] = {
    &iopk::ResetKernel,  // first: ends the IOP's threads; the parts below register handlers
    &iopk::ResetSysmem, &iopk::ResetLoadcore,   &sif::ResetLinkIop,
    &sif::ResetSifIop,  &sif::ResetLoaderIop,   &sio2::ResetIop,
    &iop::ResetLibsd,  // after the SPU2: it takes its handlers back from it
    &cdvd::ResetStream, &ResetFileIoIop,        &pad::ResetIop,
    &mc::ResetIop,      &sdrpc::ResetRemoteIop, &iop::stream::ResetModule,
};

std::vector<void (*)()>& StopHooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

FILE* g_log_file = nullptr;
bool g_log_terminal = true;

}  // namespace

namespace detail {
ConsoleOptions g_options;
}

const ConsoleOptions& CurrentOptions() { return detail::g_options; }

void ResetIopSide() {
    for (Reset reset : kIopParts) reset();
}

StopHook::StopHook(void (*fn)()) { StopHooks().push_back(fn); }

void SetLogFile(FILE* f) { g_log_file = f; }
void SetLogToTerminal(bool on) { g_log_terminal = on; }

// One line: a final newline of the text is the line's own, every other
// control byte is escaped.
static std::string LogLineText(const char* prefix, const std::string& text) {
    std::string_view body = text;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    return std::string(prefix) + ": " + LogText(body) + '\n';
}

void LogLine(const char* prefix, const std::string& text) {
    std::string line = LogLineText(prefix, text);
    if (g_log_terminal) {
        fputs(line.c_str(), stdout);
        fflush(stdout);
    }
    if (g_log_file) {
        fputs(line.c_str(), g_log_file);
        fflush(g_log_file);
    }
}

void LogFileLine(const char* prefix, const std::string& text) {
    if (!g_log_file) return;
    std::string line = LogLineText(prefix, text);
    fputs(line.c_str(), g_log_file);
}

void Logf(const char* prefix, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    LogLine(prefix, buf);
}

int RunConsole(const ConsoleOptions& opt, std::function<int()> main_body) {
    if (Sched()) {
        Logf("ps2", "a console is already running");
        abort();
    }
    Scheduler sched;
    sched.Install();
    detail::g_options = opt;
    for (Reset reset : kConsoleParts)
        if (reset) reset();
    ResetIopSide();
    detail::StartEeMain(opt.main_priority, &main_body);
    int result = sched.Run(opt.time_limit, opt.realtime);
    for (auto fn : StopHooks()) fn();
    return result;
}

}  // namespace ps2
