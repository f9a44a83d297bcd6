#include "ps2/testing/session.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ps2/testing/temp_dir.h"

namespace ps2::testing {

namespace fs = std::filesystem;

Session PlaySession(const std::string& ps2run, const fs::path& work, const std::vector<std::string>& args) {
    static int runs = 0;
    fs::path term = work / ("terminal_" + std::to_string(runs++) + ".txt");
    std::vector<std::string> all = {ps2run};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Session s;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(term.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (fd < 0 || null < 0) _exit(127);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
        ADD_FAILURE() << "cannot run " << ps2run;
        return s;
    }
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    s.terminal = ReadFile(term);
    s.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    s.peak_kb = ru.ru_maxrss;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--out") s.log = ReadFile(fs::path(args[i + 1]) / "session.log");
    return s;
}

}  // namespace ps2::testing
