// The window: a session's screen, controller ports and sound reaching a
// person through SDL2 (the picture scaled to the window at 4:3, the keyboard
// and game pads as pads 1 and 2, the default sound device, real-time
// pacing). It is a process of its own, started by ps2run before the first
// program and kept over every hand-over; the programs reach it over a
// socket (ps2/frontend.h), so SDL never runs inside the console's process.
// Built when SDL2 is found; otherwise every session is headless.
#pragma once
#include <string>

#include "ps2/session.h"

namespace ps2::window {

// True when this build has the window at all.
bool Built();
// True when the environment names a display (DISPLAY or WAYLAND_DISPLAY):
// ps2run then opens the window unless told otherwise.
bool DisplayNamed();

// Starts the window process for the session `s` (its output folder takes
// the screenshots). On success *fd is the programs' end of the socket (kept
// open across exec); false with the reason when no window opens (within
// seconds: nothing waits for a display).
bool Start(const session::Settings& s, int* fd, std::string* why);

}  // namespace ps2::window
