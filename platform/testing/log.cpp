/*
 * Sends the session log to a temporary file, and standard output to GoogleTest's capture, from
 * constructor to destructor, reading the text back on request.
 */
#include "ps2/testing/log.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ps2/console.h"

namespace ps2::testing {

LogCapture::LogCapture() : f_(tmpfile()) {
    if (!f_) throw std::runtime_error("cannot make a file for the session log");
    SetLogFile(f_);
    SetLogToTerminal(false);
}

LogCapture::~LogCapture() {
    // Detached before fclose, so no later log line reaches a closed file.
    SetLogFile(nullptr);
    SetLogToTerminal(true);
    fclose(f_);
}

std::string LogCapture::Text() {
    fflush(f_);
    // Reading through to the end leaves the position where the next log line belongs.
    rewind(f_);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    return s;
}

StdoutCapture::StdoutCapture() { ::testing::internal::CaptureStdout(); }

StdoutCapture::~StdoutCapture() { Text(); }

const std::string& StdoutCapture::Text() {
    if (!done_) {
        fflush(stdout);
        text_ = ::testing::internal::GetCapturedStdout();
        done_ = true;
    }
    return text_;
}

size_t StdoutCapture::Count(const std::string& what) {
    const std::string& t = Text();
    size_t n = 0;
    // Moving on by one counts overlaps: "aa" appears twice in "aaa".
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
}

}  // namespace ps2::testing
