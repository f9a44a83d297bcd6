// The program's end of the session's window: at each V-blank the picture
// and the sound since the last one go to the window process, and its answer
// (the live pads, whether the window was closed, its log lines) comes back
// before the console goes on. While the answer is awaited the console's
// clock stands still: that is how the window paces it and pauses it.
//
// Nothing here allocates console memory: the buffers are host pages, the
// link is one static object.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ps2/console.h"
#include "ps2/frontend.h"
#include "ps2/gs.h"
#include "ps2/host_memory.h"
#include "ps2/video.h"
#include "session/window_wire.h"

namespace ps2::frontend {
namespace {

namespace wire = window::wire;
using wire::RecvAll;
using wire::SendAll;

// Sound kept for the next V-blank: a few fields' worth at 48 kHz, grown
// only if a field ever brings more.
constexpr size_t kSoundReserve = 48000 / 10 * 2;
// How long the session's end waits for the window to play out its sound.
constexpr int kEndSeconds = 5;

class WindowLink final : public Frontend {
public:
    bool Open(int fd, const char* program, std::string* why) {
        fd_ = fd;
        sound_.reserve(kSoundReserve);
        wire::Message m{};
        m.kind = wire::kStart;
        m.text = uint32_t(strlen(program));
        if (!SendAll(fd_, &m, sizeof m) || !SendAll(fd_, program, m.text)) {
            *why = std::string("the window process is gone (") + strerror(errno) + ")";
            fd_ = -1;
            return false;
        }
        return true;
    }

    void Present(uint64_t frame, const gs::Picture& screen) override {
        if (fd_ < 0) return;
        wire::Message m{};
        m.kind = wire::kFrame;
        m.width = screen.width;
        m.height = screen.height;
        if (screen.rgb.size() < size_t(m.width) * m.height * 3) m.width = m.height = 0;
        m.sound = uint32_t(sound_.size() / 2);
        m.pal = PalTiming();
        m.frame = frame;
        memcpy(m.motors, motors_, sizeof m.motors);
        wire::Answer a{};
        if (!SendAll(fd_, &m, sizeof m) || !SendAll(fd_, screen.rgb.data(), size_t(m.width) * m.height * 3) ||
            !SendAll(fd_, sound_.data(), sound_.size() * 2) || !TakeAnswer(&a)) {
            Gone();
            return;
        }
        sound_.clear();
        answer_ = a;
        if (a.closed && !closed_) {
            closed_ = true;
            LogLine("session", "stopped: the window was closed");
            StopConsole(0);
        }
    }

    bool LivePad(int port, PadInput* in) override {
        if (fd_ < 0 || port < 0 || port > 1 || !answer_.live[port]) return false;
        in->held = answer_.held[port];
        memcpy(in->stick, answer_.stick[port], sizeof in->stick);
        return true;
    }

    void Rumble(int port, int small, int large) override {
        if (port < 0 || port > 1) return;
        motors_[port][0] = small;
        motors_[port][1] = large;
    }

    void Sound(const int16_t* frames, size_t count) override {
        if (fd_ >= 0) sound_.insert(sound_.end(), frames, frames + 2 * count);
    }

    void HandOver() {
        if (fd_ < 0) return;
        wire::Message m{};
        m.kind = wire::kSound;
        m.sound = uint32_t(sound_.size() / 2);
        if (!SendAll(fd_, &m, sizeof m) || !SendAll(fd_, sound_.data(), sound_.size() * 2)) Gone();
        sound_.clear();
    }

    void End() {
        if (fd_ < 0) return;
        wire::Message m{};
        m.kind = wire::kEnd;
        m.sound = uint32_t(sound_.size() / 2);
        // The answer comes once the sound has played; a window that hangs is
        // not waited for past a few seconds.
        timeval tv{kEndSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        wire::Answer a{};
        if (SendAll(fd_, &m, sizeof m) && SendAll(fd_, sound_.data(), sound_.size() * 2)) TakeAnswer(&a);
        sound_.clear();
        fd_ = -1;
    }

private:
    // The answer and the log lines after it.
    bool TakeAnswer(wire::Answer* a) {
        if (!RecvAll(fd_, a, sizeof *a)) return false;
        if (!a->log) return true;
        log_.resize(a->log);
        if (!RecvAll(fd_, log_.data(), log_.size())) return false;
        size_t at = 0;
        while (at < log_.size()) {
            size_t nl = log_.find('\n', at);
            if (nl == HostString::npos) nl = log_.size();
            LogLine("window", std::string(log_.data() + at, nl - at));
            at = nl + 1;
        }
        return true;
    }

    void Gone() {
        fd_ = -1;
        answer_ = {};
        LogLine("window", "the window process is gone: headless from here");
    }

    int fd_ = -1;
    bool closed_ = false;
    HostVector<int16_t> sound_;
    HostString log_;
    wire::Answer answer_{};
    int32_t motors_[2][2] = {};
};

WindowLink g_link;

}  // namespace

Frontend* ConnectWindow(int fd, const char* program, std::string* why) {
    return g_link.Open(fd, program, why) ? &g_link : nullptr;
}

void EndWindow() { g_link.End(); }
void HandOverWindow() { g_link.HandOver(); }

}  // namespace ps2::frontend
