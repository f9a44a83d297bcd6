// Capturing what a test body writes.
//
// LogCapture: the session log lines (ps2::Logf, device records such as
// motor changes) written while it lives; they stay off the terminal then.
//
// StdoutCapture: everything printed to standard output while it lives (a
// test links no program start-up, so a program's printf goes there).
//
//   ps2::testing::LogCapture log;
//   ASSERT_EQ(ps2::testing::RunOnEE([] { ... }), 0);
//   EXPECT_TRUE(log.Has("port 0 slot 0 motors 1 200"));
//
// One of each at a time.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace ps2::testing {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Everything captured so far.
    std::string Text();
    bool Has(const std::string& what) { return Text().find(what) != std::string::npos; }

private:
    FILE* f_;
};

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Ends the capture on the first call.
    const std::string& Text();
    bool Has(const std::string& what) { return Text().find(what) != std::string::npos; }
    // How often `what` appears.
    size_t Count(const std::string& what);

private:
    bool done_ = false;
    std::string text_;
};

}  // namespace ps2::testing
