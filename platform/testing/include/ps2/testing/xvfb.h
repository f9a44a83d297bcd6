// A virtual X display for a test of the window, started by the test itself:
//
//   ps2::testing::Xvfb x;
//   std::string why;
//   if (!x.Start(&why)) { ... skip, saying why ... }
//   run with "DISPLAY=" + x.Display()
//
// Xvfb picks a free display number; the server ends with the object.
#pragma once
#include <sys/types.h>

#include <string>

namespace ps2::testing {

class Xvfb {
public:
    Xvfb() = default;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb();
    // Starts a server with one 24-bit screen of this size; false with the
    // reason when there is no Xvfb or it does not come up within seconds.
    bool Start(std::string* why, int width = 1024, int height = 768);
    // ":N" of the running server.
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace ps2::testing
