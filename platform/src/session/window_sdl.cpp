// The window process through SDL2: the displayed picture scaled at 4:3 with
// black bars, the keyboard and game pads as the controller ports, the SPU2's
// output on the default sound device, and the console paced to the field
// rate (by the sound device's clock while sound plays, else the wall clock):
// each V-blank's answer goes back to the program only when it is due.
#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ps2/console.h"
#include "ps2/frontend.h"
#include "ps2/gs.h"
#include "ps2/pad.h"
#include "ps2/video.h"
#include "ps2/window.h"
#include "ps2/window_config.h"
#include "session/window_wire.h"

namespace ps2::window {
namespace {

constexpr int kSoundRate = 48000;
constexpr int kSoundFrameBytes = 4;  // 16-bit stereo
// The sound device's buffer, and the sound kept queued ahead of it: about
// 40 ms together.
constexpr int kDeviceFrames = 512;
constexpr uint32_t kQueuedAhead = kSoundRate * 30 / 1000 * kSoundFrameBytes;
// A sound device that takes nothing for this long is not followed any more.
constexpr uint32_t kStuckDeviceMs = 500;
// Further behind the wall clock than this, the pace starts again from now
// (the lost time is counted, and shown) rather than racing to catch up.
constexpr double kMaxBehindSeconds = 0.1;
constexpr uint64_t kTitleEveryMs = 1000;

// Game pad buttons as DualShock buttons.
struct PadButton {
    SDL_GameControllerButton button;
    uint16_t bit;
};
constexpr PadButton kPadButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, SCE_PADRdown},         {SDL_CONTROLLER_BUTTON_B, SCE_PADRright},
    {SDL_CONTROLLER_BUTTON_X, SCE_PADRleft},         {SDL_CONTROLLER_BUTTON_Y, SCE_PADRup},
    {SDL_CONTROLLER_BUTTON_BACK, SCE_PADselect},     {SDL_CONTROLLER_BUTTON_START, SCE_PADstart},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, SCE_PADi},     {SDL_CONTROLLER_BUTTON_RIGHTSTICK, SCE_PADj},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SCE_PADL1}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SCE_PADR1},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, SCE_PADLup},     {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SCE_PADLdown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SCE_PADLleft}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SCE_PADLright},
};
// Triggers count as pressed past about a third of their travel.
constexpr int16_t kTriggerPressed = 10000;

uint8_t StickByte(int16_t axis) { return uint8_t((int(axis) + 32768) >> 8); }

uint64_t WallMs() { return SDL_GetTicks64(); }
double WallSeconds() { return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency()); }

// Keys a test pushes as if typed: "FRAME+KEY" presses and "FRAME-KEY"
// releases, blank-separated, each pushed at the V-blank of that session
// frame before input is read (PS2_WINDOW_TEST_KEYS).
struct TestKey {
    uint64_t frame;
    bool down;
    SDL_Keycode key;
};

std::vector<TestKey> TestKeys(std::string* bad) {
    std::vector<TestKey> keys;
    const char* text = getenv("PS2_WINDOW_TEST_KEYS");
    if (!text) return keys;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        size_t at = item.find_first_of("+-");
        SDL_Keycode key = at == std::string::npos ? SDLK_UNKNOWN : SDL_GetKeyFromName(item.c_str() + at + 1);
        if (at == 0 || key == SDLK_UNKNOWN || item.find_first_not_of("0123456789") != at) {
            *bad += " " + item;
            continue;
        }
        keys.push_back(TestKey{strtoull(item.c_str(), nullptr, 10), item[at] == '+', key});
    }
    return keys;
}

namespace wire = window::wire;
using wire::RecvAll;
using wire::SendAll;

// SIGINT or SIGTERM reached the window process too (Ctrl-C reaches the whole
// process group): a pause ends, the program stops.
volatile sig_atomic_t g_stop_signal = 0;

// Largest picture and sound a record may carry: anything larger is not one.
constexpr uint32_t kMaxPictureSide = 4096;
constexpr uint32_t kMaxSoundFrames = kSoundRate * 10;
constexpr uint32_t kMaxText = 4096;

class SdlWindow {
public:
    SdlWindow(const session::Settings& s, const Config& c) : out_(s.out.str()), config_(c) {}

    ~SdlWindow() {
        if (audio_) SDL_CloseAudioDevice(audio_);
        for (SDL_GameController*& c : pads_)
            if (c) SDL_GameControllerClose(c);
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    bool Open(std::string* why) {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
            *why = std::string("no display (") + SDL_GetError() + ")";
            return false;
        }
        // SDL falls back on drivers that show nothing; only when asked for
        // (SDL_VIDEODRIVER) are they a display.
        const std::string driver = SDL_GetCurrentVideoDriver();
        if ((driver == "offscreen" || driver == "dummy") && !getenv("SDL_VIDEODRIVER")) {
            *why = "no display (neither DISPLAY nor WAYLAND_DISPLAY names one)";
            return false;
        }
        Uint32 flags = SDL_WINDOW_RESIZABLE | (config_.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        fullscreen_ = config_.fullscreen;
        window_ = SDL_CreateWindow("ps2run", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, config_.width,
                                   config_.height, flags);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) {
            *why = std::string("no window (") + SDL_GetError() + ")";
            return false;
        }
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, config_.linear ? "linear" : "nearest");
        OpenSound();
        std::string bad;
        test_keys_ = TestKeys(&bad);
        if (!bad.empty()) Note("PS2_WINDOW_TEST_KEYS items not taken:" + bad);
        for (const KeyBinding& k : config_.keys)
            bindings_.push_back({SDL_GetKeyFromName(k.key.c_str()), k.bit});
        pace_start_ = WallSeconds();
        title_at_ = WallMs();
        return true;
    }

    // A line for the session log, sent with the next answer.
    void Note(const std::string& line) { notes_ += line + "\n"; }

    // The program's records, answered, until the session ends.
    void Serve(int fd) {
        wire::Message m;
        while (RecvAll(fd, &m, sizeof m)) {
            if (m.width > kMaxPictureSide || m.height > kMaxPictureSide || m.sound > kMaxSoundFrames ||
                m.text > kMaxText)
                break;
            std::string text(m.text, '\0');
            picture_.width = m.width;
            picture_.height = m.height;
            picture_.rgb.resize(size_t(m.width) * m.height * 3);
            sound_.resize(size_t(m.sound) * 2);
            if (!RecvAll(fd, text.data(), text.size()) ||
                !RecvAll(fd, picture_.rgb.data(), picture_.rgb.size()) ||
                !RecvAll(fd, sound_.data(), sound_.size() * 2))
                break;
            if (audio_ && !sound_.empty())
                if (SDL_QueueAudio(audio_, sound_.data(), Uint32(sound_.size() * sizeof(int16_t))) == 0)
                    sound_queued_ += sound_.size() * sizeof(int16_t);
            if (m.kind == wire::kSound) continue;  // no answer
            if (m.kind == wire::kStart) {
                program_ = text;
                SDL_SetWindowTitle(window_, program_.c_str());
                continue;  // no answer
            }
            if (m.kind == wire::kEnd) {
                // Played out and the device closed (its output finished)
                // before the session is told it may end.
                PlayOut();
                if (audio_) SDL_CloseAudioDevice(audio_);
                audio_ = 0;
                char line[120];
                snprintf(line, sizeof line, "%" PRIu64 " fields shown in %.3f s of wall time, %.3f s behind",
                         paced_fields_, WallSeconds() - first_field_at_, behind_);
                Note(line);
                Answer(fd);
                break;
            }
            pal_ = m.pal != 0;
            for (int port = 0; port < 2; ++port) Rumble(port, m.motors[port][0], m.motors[port][1]);
            Present(m.frame);
            if (!Answer(fd)) break;
        }
    }

private:
    struct Binding {
        SDL_Keycode key;
        uint16_t bit;
    };

    bool Answer(int fd) {
        wire::Answer a{};
        a.closed = closed_;
        for (int port = 0; port < 2; ++port) {
            frontend::PadInput in;
            a.live[port] = LivePad(port, &in);
            a.held[port] = in.held;
            memcpy(a.stick[port], in.stick, sizeof in.stick);
        }
        a.log = uint32_t(notes_.size());
        const bool sent = SendAll(fd, &a, sizeof a) && SendAll(fd, notes_.data(), notes_.size());
        notes_.clear();
        return sent;
    }

    void Present(uint64_t frame) {
        frame_ = frame;
        PushTestKeys(frame);
        HandleEvents();
        Draw();
        while (paused_ && !closed_ && !g_stop_signal) {
            SDL_WaitEventTimeout(nullptr, 50);
            HandleEvents();
            Draw();
        }
        Pace();
        ++frames_shown_;
        UpdateTitle();
    }

    // What the keyboard (pad 1) and the game pads hold now.
    bool LivePad(int port, frontend::PadInput* in) {
        if (port == 0) in->held = keyboard_held_;
        if (SDL_GameController* c = pads_[port]) {
            for (const PadButton& b : kPadButtons)
                if (SDL_GameControllerGetButton(c, b.button)) in->held |= b.bit;
            if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > kTriggerPressed)
                in->held |= SCE_PADL2;
            if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > kTriggerPressed)
                in->held |= SCE_PADR2;
            const SDL_GameControllerAxis axes[4] = {SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY,
                                                    SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY};
            for (int i = 0; i < 4; ++i) in->stick[i] = StickByte(SDL_GameControllerGetAxis(c, axes[i]));
        }
        return port == 0 || pads_[port];
    }

    void Rumble(int port, int small, int large) {
        if (motors_[port][0] == small && motors_[port][1] == large) return;
        motors_[port][0] = small;
        motors_[port][1] = large;
        if (!pads_[port]) return;
        // Until the program changes them again (renewed at each change).
        constexpr Uint32 kUntilChanged = 60'000;
        SDL_GameControllerRumble(pads_[port], Uint16(large * 257), Uint16(small ? 0xFFFF : 0),
                                 small || large ? kUntilChanged : 0);
    }

    void OpenSound() {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            Note(std::string("no sound: ") + SDL_GetError());
            return;
        }
        SDL_AudioSpec want{}, have{};
        want.freq = kSoundRate;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = kDeviceFrames;
        audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!audio_) {
            Note(std::string("no sound: ") + SDL_GetError());
            return;
        }
        SDL_PauseAudioDevice(audio_, 0);
    }

    // The sound queued last, played out (a device that stops taking it is
    // not waited for).
    void PlayOut() {
        if (!audio_) return;
        uint32_t queued = SDL_GetQueuedAudioSize(audio_);
        uint64_t since = WallMs();
        while (queued && WallMs() - since < kStuckDeviceMs) {
            SDL_Delay(1);
            const uint32_t now = SDL_GetQueuedAudioSize(audio_);
            if (now < queued) since = WallMs();
            queued = now;
        }
        // The device's own buffer, a few milliseconds more.
        SDL_Delay(Uint32(kDeviceFrames * 2 * 1000 / kSoundRate));
    }

    void PushTestKeys(uint64_t frame) {
        while (next_test_key_ < test_keys_.size() && test_keys_[next_test_key_].frame <= frame) {
            const TestKey& k = test_keys_[next_test_key_++];
            SDL_Event e{};
            e.type = k.down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.state = k.down ? SDL_PRESSED : SDL_RELEASED;
            e.key.windowID = SDL_GetWindowID(window_);
            e.key.keysym.sym = k.key;
            e.key.keysym.scancode = SDL_GetScancodeFromKey(k.key);
            SDL_PushEvent(&e);
        }
    }

    void HandleEvents() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: Close(); break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: Key(e.key); break;
            case SDL_CONTROLLERDEVICEADDED: AddPad(e.cdevice.which); break;
            case SDL_CONTROLLERDEVICEREMOVED: RemovePad(e.cdevice.which); break;
            default: break;
            }
        }
    }

    void Key(const SDL_KeyboardEvent& k) {
        const bool down = k.type == SDL_KEYDOWN;
        const SDL_Keycode key = k.keysym.sym;
        if (down && !k.repeat) {
            if (key == SDLK_F12) screenshot_ = true;
            if (key == SDLK_p) Pause(!paused_);
            if (key == SDLK_F11 || (key == SDLK_RETURN && (k.keysym.mod & KMOD_ALT))) {
                fullscreen_ = !fullscreen_;
                SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                return;
            }
        }
        for (const Binding& b : bindings_)
            if (b.key == key)
                keyboard_held_ = down ? uint16_t(keyboard_held_ | b.bit) : uint16_t(keyboard_held_ & ~b.bit);
    }

    void Pause(bool on) {
        paused_ = on;
        char line[64];
        snprintf(line, sizeof line, "%s at frame %" PRIu64, on ? "paused" : "resumed", frame_);
        Note(line);
        if (audio_) SDL_PauseAudioDevice(audio_, on ? 1 : 0);
        SDL_SetWindowTitle(window_, (program_ + (on ? " - paused (P resumes)" : "")).c_str());
        // A pause is neither played nor fallen behind.
        if (on)
            paused_at_ = WallSeconds();
        else
            first_field_at_ += WallSeconds() - paused_at_;
        if (!on) pace_start_ = WallSeconds() - double(paced_fields_) * FieldSeconds();
    }

    void Close() {
        closed_ = true;
        paused_ = false;
    }

    void AddPad(int index) {
        for (int port = 0; port < 2; ++port) {
            if (pads_[port]) continue;
            pads_[port] = SDL_GameControllerOpen(index);
            if (pads_[port])
                Note("game pad \"" + std::string(SDL_GameControllerName(pads_[port])) + "\" is pad " +
                     std::to_string(port + 1));
            return;
        }
    }

    void RemovePad(SDL_JoystickID id) {
        for (SDL_GameController*& c : pads_)
            if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) {
                SDL_GameControllerClose(c);
                c = nullptr;
            }
    }

    void Draw() {
        const gs::Picture& p = picture_;
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (p.width && p.height) {
            if (!texture_ || tex_w_ != p.width || tex_h_ != p.height) {
                if (texture_) SDL_DestroyTexture(texture_);
                texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                             int(p.width), int(p.height));
                tex_w_ = p.width;
                tex_h_ = p.height;
            }
            if (texture_) {
                SDL_UpdateTexture(texture_, nullptr, p.rgb.data(), int(p.width * 3));
                const SDL_Rect r = PictureRect();
                SDL_RenderCopy(renderer_, texture_, nullptr, &r);
            }
        }
        if (screenshot_) Screenshot();
        SDL_RenderPresent(renderer_);
    }

    // The 4:3 picture, as large as the window holds, centred.
    SDL_Rect PictureRect() const {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        SDL_Rect r{0, 0, w, h};
        if (int64_t(w) * 3 > int64_t(h) * 4)
            r.w = h * 4 / 3;
        else
            r.h = w * 3 / 4;
        r.x = (w - r.w) / 2;
        r.y = (h - r.h) / 2;
        return r;
    }

    // The window as drawn, bars included, into OUT/screenshot_FRAME.png.
    void Screenshot() {
        screenshot_ = false;
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        gs::Picture shot;
        shot.width = uint32_t(w);
        shot.height = uint32_t(h);
        shot.rgb.resize(size_t(w) * size_t(h) * 3);
        char name[64];
        snprintf(name, sizeof name, "/screenshot_%06" PRIu64 ".png", frame_);
        const std::string path = out_ + name;
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, shot.rgb.data(), w * 3) != 0)
            Note(std::string("cannot read the window back: ") + SDL_GetError());
        else if (!gs::WritePng(path, shot))
            Note("cannot write " + path);
        else
            Note("screenshot of frame " + std::to_string(frame_) + ": " + path);
    }

    double FieldSeconds() const { return pal_ ? 1.0 / 50.0 : 1001.0 / 60000.0; }

    // Holds the console to the field rate. While sound plays, its device's
    // clock leads: the answer waits while more than kQueuedAhead is queued.
    void Pace() {
        const double field = FieldSeconds();
        // The pace counts from the first field on, not from the window's opening.
        if (!paced_fields_) first_field_at_ = pace_start_ = WallSeconds() - field;
        ++paced_fields_;
        if (audio_ && !audio_stuck_) {
            uint32_t queued = SDL_GetQueuedAudioSize(audio_);
            uint64_t since = WallMs();
            while (queued > kQueuedAhead) {
                SDL_Delay(1);
                const uint32_t now = SDL_GetQueuedAudioSize(audio_);
                if (now < queued) since = WallMs();
                if (WallMs() - since > kStuckDeviceMs) {
                    Note("the sound device takes nothing: paced by the wall clock from here");
                    audio_stuck_ = true;
                    break;
                }
                queued = now;
            }
            if (!audio_stuck_) {
                // Behind: the wall time the device has played silence for,
                // when the console's sound ran out (less its buffer's worth).
                const double played = double(sound_queued_ - queued) / double(kSoundRate * kSoundFrameBytes) +
                                      kMaxBehindSeconds;
                behind_ = std::max(behind_, WallSeconds() - first_field_at_ - played);
                pace_start_ = WallSeconds() - double(paced_fields_) * field;
                return;
            }
        }
        const double due = pace_start_ + double(paced_fields_) * field;
        const double now = WallSeconds();
        if (due > now) {
            SDL_Delay(Uint32((due - now) * 1000.0));
        } else if (now - due > kMaxBehindSeconds) {
            behind_ += now - due;
            pace_start_ = now - double(paced_fields_) * field;
        }
    }

    void UpdateTitle() {
        const uint64_t now = WallMs();
        if (now - title_at_ < kTitleEveryMs || paused_) return;
        const double rate = double(frames_shown_) * 1000.0 / double(now - title_at_);
        title_at_ = now;
        frames_shown_ = 0;
        char title[300];
        if (behind_ > 0)
            snprintf(title, sizeof title, "%s - %.1f fps - %.1f s behind", program_.c_str(), rate, behind_);
        else
            snprintf(title, sizeof title, "%s - %.1f fps", program_.c_str(), rate);
        SDL_SetWindowTitle(window_, title);
    }

    std::string out_, program_, notes_;
    Config config_;
    gs::Picture picture_;
    std::vector<int16_t> sound_;
    bool pal_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    uint32_t tex_w_ = 0, tex_h_ = 0;
    SDL_AudioDeviceID audio_ = 0;
    bool audio_stuck_ = false;
    SDL_GameController* pads_[2] = {};
    int motors_[2][2] = {};
    std::vector<Binding> bindings_;
    uint16_t keyboard_held_ = 0;
    std::vector<TestKey> test_keys_;
    size_t next_test_key_ = 0;
    uint64_t frame_ = 0;
    bool screenshot_ = false, paused_ = false, closed_ = false, fullscreen_ = false;
    double pace_start_ = 0, first_field_at_ = 0, paused_at_ = 0, behind_ = 0;
    uint64_t sound_queued_ = 0;  // bytes queued on the device so far
    uint64_t paced_fields_ = 0, frames_shown_ = 0, title_at_ = 0;
};

// The settings file, written with the defaults when it is missing; its
// refused lines go to `w`'s notes.
Config LoadConfig(std::vector<std::string>* notes) {
    Config c = DefaultConfig();
    const std::string path = ConfigPath();
    if (path.empty()) return c;
    std::ifstream in(path);
    if (!in) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        std::ofstream(path) << DefaultConfigText();
        notes->push_back("settings written with the defaults: " + path);
        return c;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> refused;
    ParseConfig(
        text.str(), path, [](const std::string& k) { return SDL_GetKeyFromName(k.c_str()) != SDLK_UNKNOWN; },
        &c, &refused);
    for (const std::string& r : refused) notes->push_back("setting refused, the default stays: " + r);
    return c;
}

// The window process: says whether it has its window, then serves.
int Serve(int fd, const session::Settings& s) {
    std::vector<std::string> notes;
    const Config c = LoadConfig(&notes);
    SdlWindow w(s, c);
    std::string why;
    const bool ok = w.Open(&why);
    wire::Hello hello{ok ? 1u : 0u, uint32_t(why.size())};
    if (!SendAll(fd, &hello, sizeof hello) || !SendAll(fd, why.data(), why.size()) || !ok) return 1;
    for (const std::string& n : notes) w.Note(n);
    w.Serve(fd);
    return 0;
}

// How long ps2run waits for the window process to say whether it has a window.
constexpr int kHelloMs = 10'000;

}  // namespace

bool Built() { return true; }

bool DisplayNamed() {
    const char* x = getenv("DISPLAY");
    const char* wl = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

bool Start(const session::Settings& s, int* fd, std::string* why) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = std::string("cannot make a socket: ") + strerror(errno);
        return false;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("cannot start the window process: ") + strerror(errno);
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        // The session's stop signals are the console's: the window ends when
        // the last program does (its socket closes). Here they only end a
        // pause, so that the program can take them at its next V-blank.
        struct sigaction sa {};
        sa.sa_handler = [](int) { g_stop_signal = 1; };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigprocmask(SIG_UNBLOCK, &held, nullptr);
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        close(pair[0]);
        _exit(Serve(pair[1], s));
    }
    close(pair[1]);
    wire::Hello hello{};
    pollfd p{pair[0], POLLIN, 0};
    std::string text;
    bool answered =
        poll(&p, 1, kHelloMs) == 1 && RecvAll(pair[0], &hello, sizeof hello) && hello.text <= kMaxText;
    if (answered) {
        text.resize(hello.text);
        answered = RecvAll(pair[0], text.data(), text.size());
    }
    if (!answered || !hello.ok) {
        *why = answered ? text : "the window process did not answer";
        close(pair[0]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    // The programs' end, kept open across each exec.
    fcntl(pair[0], F_SETFD, 0);
    *fd = pair[0];
    return true;
}

}  // namespace ps2::window
