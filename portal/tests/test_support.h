// Helpers shared by the menu application's tests: the session log of a
// test body, V-blank waits and a temporary disc.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/kernel.h"
#include "ps2/video.h"

namespace portaltest {

namespace fs = std::filesystem;

// What the program prints while it lives (the program's printf goes to
// standard output as well as the session log).
class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStdout(); }
    ~LogCapture() { Text(); }
    // Ends the capture on the first call.
    const std::string& Text() {
        if (!done_) {
            fflush(stdout);
            text_ = ::testing::internal::GetCapturedStdout();
            done_ = true;
        }
        return text_;
    }
    bool Has(const std::string& what) { return Text().find(what) != std::string::npos; }
    size_t Count(const std::string& what) {
        const std::string& t = Text();
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    }

private:
    bool done_ = false;
    std::string text_;
};

// The platform's own session-log lines (device records such as motor
// changes) while it lives.
class SessionLog {
public:
    SessionLog() : f_(tmpfile()) { ps2::SetLogFile(f_); }
    ~SessionLog() {
        ps2::SetLogFile(nullptr);
        fclose(f_);
    }
    std::string Text() {
        fflush(f_);
        rewind(f_);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
        return s;
    }

private:
    FILE* f_;
};

inline void WaitVblank() {
    uint64_t v = ps2::VblankCount();
    while (ps2::VblankCount() == v) SpinWait();
}

// A disc folder for one test suite.
class TempDisc {
public:
    TempDisc() {
        char tmpl[] = "/tmp/portal_app_XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~TempDisc() {
        ps2::disc::Mount("");
        fs::remove_all(root);
    }
    void Write(const std::string& rel, const void* data, size_t n) const {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
    }
    void Write(const std::string& rel, const std::string& text) const { Write(rel, text.data(), text.size()); }
    bool Mount() const { return ps2::disc::Mount(root.string()); }
    fs::path root;
};

// The menu's data-path rule on the disc: "data/x.msh" is
// "cdrom0:\PORTAL\DATA\X.MSH;1".
inline const char* DiscDataPath(const char* name) {
    static std::string path;
    path = "cdrom0:\\PORTAL\\";
    for (const char* c = name; *c; ++c) path += *c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(*c)));
    path += ";1";
    return path.c_str();
}

}  // namespace portaltest
