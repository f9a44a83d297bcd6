#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ps2/console.h"
#include "internal.h"
#include "sched.h"

namespace ps2 {

namespace {

struct Hook {
    void (*fn)();
    int order;
    ResetScope scope;
};

std::vector<Hook>& Hooks() {
    static std::vector<Hook> hooks;
    return hooks;
}

std::vector<void (*)()>& StopHooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

FILE* g_log_file = nullptr;
bool g_log_terminal = true;

} // namespace

namespace detail {
ConsoleOptions g_options;
}

const ConsoleOptions& CurrentOptions() { return detail::g_options; }

ResetHook::ResetHook(void (*fn)(), int order, ResetScope scope) {
    auto& h = Hooks();
    auto it = h.begin();
    while (it != h.end() && it->order <= order) ++it;
    h.insert(it, Hook{fn, order, scope});
}

void ResetIopSide() {
    for (auto& h : Hooks())
        if (h.scope == ResetScope::Iop) h.fn();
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
    for (auto& h : Hooks()) h.fn();
    detail::StartEeMain(opt.main_priority, std::move(main_body));
    int result = sched.Run(opt.time_limit, opt.realtime);
    for (auto fn : StopHooks()) fn();
    return result;
}

} // namespace ps2
