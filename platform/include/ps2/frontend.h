// Where a session meets a person: the displayed picture, the controller
// ports' live input, the motors and the sound. Headless sessions (tests, CI,
// --frames runs) have none attached; the window (ps2run --window) is one.
// Nothing here may change what the programs compute: the console calls the
// frontend at fixed points of virtual time and takes from it only what a
// controller script would give at the same V-blank.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ps2::gs {
struct Picture;
}

namespace ps2::frontend {

// One port's controller as a person holds it: pressed buttons (SCE_PAD*
// bits, 1 = pressed) and the sticks (rx, ry, lx, ly; 128 at rest).
struct PadInput {
    uint16_t held = 0;
    uint8_t stick[4] = {128, 128, 128, 128};
};

class Frontend {
public:
    virtual ~Frontend() = default;
    // At every V-blank start, after the GS's read-out: the picture as a
    // television shows it, for session frame `frame`. Input is taken here
    // and the wall clock may be waited for; the console's clock stands
    // still meanwhile.
    virtual void Present(uint64_t frame, const gs::Picture& screen) = 0;
    // The live input of port 0 or 1 as of the last Present; false when the
    // port has none.
    virtual bool LivePad(int port, PadInput* in) = 0;
    // A program set the motors of port 0 or 1 (small: on or off; large:
    // 0-255).
    virtual void Rumble(int port, int small, int large) = 0;
    // Mixed output frames (48 kHz, interleaved left, right) as the SPU2
    // produces them.
    virtual void Sound(const int16_t* frames, size_t count) = 0;
};

// The frontend of the running program; null when headless.
void Attach(Frontend* f);
Frontend* Attached();

// The session's window, a process of its own that ps2run starts (see
// ps2/window.h), reached over the socket `fd` the programs inherit: SDL, the
// display's and the sound device's libraries and their threads stay out of
// the console's process and memory. Null with the reason when the window
// process does not answer. `program` is the running program's disc path.
Frontend* ConnectWindow(int fd, const char* program, std::string* why);
// At the session's end: sends the sound left and waits (a few seconds at
// most) until the window has played it and closed.
void EndWindow();
// At a hand-over to the next program: sends this program's sound left (the
// next program reaches the window anew).
void HandOverWindow();

}  // namespace ps2::frontend
