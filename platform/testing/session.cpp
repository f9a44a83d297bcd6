#include "ps2/testing/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "ps2/testing/folder_events.h"
#include "ps2/testing/temp_dir.h"

namespace ps2::testing {

namespace fs = std::filesystem;

namespace {

struct Child {
    pid_t pid = -1;
    fs::path terminal;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

Child Start(const std::string& ps2run, const fs::path& work, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}) {
    static int runs = 0;
    Child c;
    c.terminal = work / ("terminal_" + std::to_string(runs++) + ".txt");
    std::vector<std::string> all = {ps2run};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
        int fd = open(c.terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (fd < 0 || null < 0) _exit(127);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        // Headless, as in CI, even on a desktop: no display is named but
        // the one a run is given.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execv(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

fs::path OutOf(const std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--out") return args[i + 1];
    return {};
}

Session Finish(const Child& c, const std::string& ps2run, const std::vector<std::string>& args) {
    Session s;
    int status = 0;
    rusage ru{};
    if (c.pid < 0 || wait4(c.pid, &status, 0, &ru) != c.pid) {
        ADD_FAILURE() << "cannot run " << ps2run;
        return s;
    }
    s.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.started).count();
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    s.terminal = ReadFile(c.terminal);
    s.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    s.peak_kb = ru.ru_maxrss;
    if (fs::path out = OutOf(args); !out.empty()) s.log = ReadFile(out / "session.log");
    return s;
}

}  // namespace

Session PlaySession(const std::string& ps2run, const fs::path& work, const std::vector<std::string>& args) {
    return Finish(Start(ps2run, work, args), ps2run, args);
}

Session PlaySessionStopped(const std::string& ps2run, const fs::path& work,
                           const std::vector<std::string>& args, const std::string& wait_for, int signo) {
    const fs::path log = OutOf(args) / "session.log";
    Child c = Start(ps2run, work, args);
    // The session's own progress is the clock: the log is looked at until
    // the text is there or the session has ended.
    bool seen = false;
    int status = 0;
    while (c.pid > 0 && !seen) {
        std::error_code ec;
        seen = fs::exists(log, ec) && ReadFile(log).find(wait_for) != std::string::npos;
        if (seen) break;
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
            ADD_FAILURE() << "the session ended before its log showed: " << wait_for << "\n" << ReadFile(log);
            Session s;
            s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            s.terminal = ReadFile(c.terminal);
            s.log = ReadFile(log);
            return s;
        }
        usleep(2000);
    }
    if (seen) kill(c.pid, signo);
    return Finish(c, ps2run, args);
}

Session PlaySessionMarked(const std::string& ps2run, const fs::path& work,
                          const std::vector<std::string>& args, const std::vector<SessionMark>& marks) {
    const fs::path out = OutOf(args);
    std::vector<Session::Mark> times(marks.size());
    std::error_code ec;
    const int fd = out.empty() || !(fs::create_directories(out, ec), fs::is_directory(out, ec))
                       ? -1
                       : inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, out.c_str(), IN_CREATE | IN_CLOSE_WRITE) < 0) {
        ADD_FAILURE() << "cannot watch the output folder " << out;
        if (fd >= 0) close(fd);
        return Finish(Start(ps2run, work, args), ps2run, args);
    }
    Child c = Start(ps2run, work, args);
    clockid_t cpu_clock{};
    const bool clocked = c.pid > 0 && clock_getcpuclockid(c.pid, &cpu_clock) == 0;
    size_t left = clocked ? marks.size() : 0;
    // The folder's events are waited for, the session's end looked for
    // (without collecting it) between them.
    alignas(inotify_event) char events[4096];
    while (left > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            siginfo_t info{};
            if (waitid(P_PID, id_t(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == c.pid)
                break;
            continue;
        }
        const ssize_t n = read(fd, events, sizeof events);
        timespec cpu{};
        const bool timed = n > 0 && clock_gettime(cpu_clock, &cpu) == 0;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - c.started).count();
        if (!timed) continue;
        ForEachFolderEvent(events, size_t(n), [&](uint32_t mask, std::string_view name) {
            for (size_t i = 0; i < marks.size(); ++i)
                if (times[i].cpu_seconds < 0 && name == marks[i].file &&
                    (mask & (marks[i].closed ? IN_CLOSE_WRITE : IN_CREATE))) {
                    times[i] = {double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9, wall};
                    --left;
                }
        });
    }
    close(fd);
    Session s = Finish(c, ps2run, args);
    s.marks = times;
    return s;
}

std::vector<Session> PlaySessions(const std::string& ps2run, const fs::path& work,
                                  const std::vector<std::vector<std::string>>& runs) {
    std::vector<Child> children;
    for (const auto& args : runs) children.push_back(Start(ps2run, work, args));
    std::vector<Session> sessions;
    for (size_t i = 0; i < runs.size(); ++i) sessions.push_back(Finish(children[i], ps2run, runs[i]));
    return sessions;
}

std::vector<Session> PlaySessionsWith(const std::string& ps2run, const fs::path& work,
                                      const std::vector<SessionRun>& runs) {
    std::vector<Child> children;
    for (const SessionRun& r : runs) children.push_back(Start(ps2run, work, r.args, r.env));
    std::vector<Session> sessions;
    for (size_t i = 0; i < runs.size(); ++i) sessions.push_back(Finish(children[i], ps2run, runs[i].args));
    return sessions;
}

}  // namespace ps2::testing
