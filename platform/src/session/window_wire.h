// What passes between a program and the window process ps2run starts for
// the session (over a stream socket the programs inherit): the program
// speaks, the window answers. Everything travels as these little-endian
// records, each followed by its bytes.
#pragma once
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace ps2::window::wire {

enum Kind : uint32_t {
    kStart = 1,  // a program starts; `text` bytes of its disc path follow
    kFrame = 2,  // a V-blank: width * height * 3 bytes of RGB picture, then `sound` stereo frames
    kEnd = 3,    // the session ends: the sound left follows; the answer comes once it has played
    kSound = 4,  // a hand-over to the next program: this one's sound left follows; no answer
};

struct Message {
    uint32_t kind;
    uint32_t width, height;  // the picture (kFrame)
    uint32_t sound;          // stereo frames of 16-bit sound after the picture
    uint32_t text;           // bytes of text (kStart)
    uint32_t pal;            // 50 fields a second, else 59.94
    uint64_t frame;          // the session frame (kFrame)
    int32_t motors[2][2];    // small (0 or 1) and large (0-255) motor of ports 0 and 1
};
static_assert(sizeof(Message) == 48 && offsetof(Message, frame) == 24 && offsetof(Message, motors) == 32);

struct Answer {
    uint32_t closed;      // the person closed the window: the session stops
    uint32_t live[2];     // port 0 and 1 have live input
    uint16_t held[2];     // SCE_PAD* bits pressed
    uint8_t stick[2][4];  // rx, ry, lx, ly
    uint32_t log;         // bytes of log lines ("\n"-ended) that follow
};
static_assert(sizeof(Answer) == 28 && offsetof(Answer, held) == 12 && offsetof(Answer, stick) == 16 &&
              offsetof(Answer, log) == 24);

// The window process's first words on the socket: 0 and no text when it
// has its window, else the reason it has none.
struct Hello {
    uint32_t ok;
    uint32_t text;
};
static_assert(sizeof(Hello) == 8);

// Whole records: false when the other end is gone (or, reading, a timeout
// set on the socket passed).
inline bool SendAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

inline bool RecvAll(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

}  // namespace ps2::window::wire
