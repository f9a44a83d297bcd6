// PlaySession: one ps2run session as a child process, for end-to-end tests
// that play a disc as a user would (the whole session is one process:
// ps2run and each program it becomes).
//
//   ps2::testing::Session s = ps2::testing::PlaySession(PS2RUN_PATH, work,
//       {"--disc", disc, "--out", out, "--frames", "600"});
//   EXPECT_EQ(s.code, 0);
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace ps2::testing {

struct Session {
    int code = -1;            // exit code; 128 + the signal when killed
    std::string terminal;     // standard output and error
    std::string log;          // OUT/session.log when --out was given
    double cpu_seconds = 0;   // of every thread
    double wall_seconds = 0;  // from start to exit (for benchmarks: tests keep to the virtual clock)
    long peak_kb = 0;
    // The times so far at each mark of PlaySessionMarked (-1 for one that
    // never came).
    struct Mark {
        double cpu_seconds = -1, wall_seconds = -1;
    };
    std::vector<Mark> marks;
};

// Runs `ps2run` with the arguments (standard input from /dev/null, its
// output into a file in `work`, no display named: headless, as in CI); a
// failure to start is a test failure.
Session PlaySession(const std::string& ps2run, const std::filesystem::path& work,
                    const std::vector<std::string>& args);

// Runs `ps2run` as PlaySession does and, once the session log holds
// `wait_for`, sends the session the signal `signo` (as Ctrl-C or a kill
// would), then waits for its end. A session that ends before the text shows
// is a test failure. The log needs --out among the arguments.
Session PlaySessionStopped(const std::string& ps2run, const std::filesystem::path& work,
                           const std::vector<std::string>& args, const std::string& wait_for, int signo);

// A moment of a session seen from outside: a file of its output folder
// (--out) made (`closed` false: as the session opens it) or written whole
// (as it closes it), such as frame_001380.png of --png 1380.
struct SessionMark {
    std::string file;
    bool closed = true;
};

// Runs `ps2run` as PlaySession does and notes at each mark the session's
// CPU time (of every thread) and wall time so far, into Session::marks in
// the order of `marks`: for a benchmark timing a part of a session, from
// one mark to another. The marks need --out among the arguments.
Session PlaySessionMarked(const std::string& ps2run, const std::filesystem::path& work,
                          const std::vector<std::string>& args, const std::vector<SessionMark>& marks);

// Several sessions at once, one child process each (each with its own --out):
// for a test that compares runs, or needs several, and should not wait for
// one before it starts the next. The results come in the order of `runs`.
std::vector<Session> PlaySessions(const std::string& ps2run, const std::filesystem::path& work,
                                  const std::vector<std::vector<std::string>>& runs);

// The same with environment variables of each run's own ("DISPLAY=:5").
struct SessionRun {
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=VALUE
};
std::vector<Session> PlaySessionsWith(const std::string& ps2run, const std::filesystem::path& work,
                                      const std::vector<SessionRun>& runs);

}  // namespace ps2::testing
