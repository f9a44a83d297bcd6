#include "ps2/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ps2::testing {
namespace {

// How long the server is given to say its display number.
constexpr int kStartMs = 10'000;

}  // namespace

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

bool Xvfb::Start(std::string* why, int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = "cannot make a pipe";
        return false;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        // The write end stays open across exec: -displayfd writes the number there.
        fcntl(fds[1], F_SETFD, 0);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        *why = "cannot fork";
        return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    while (number.find('\n') == std::string::npos && poll(&p, 1, kStartMs) == 1) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, size_t(n));
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        // Ended already (a zombie, which the signal leaves alone) or stopped now.
        int status = 0;
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
        *why = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "no Xvfb to run (Debian's xvfb package)"
                                                               : "Xvfb did not come up";
        pid_ = -1;
        return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

}  // namespace ps2::testing
