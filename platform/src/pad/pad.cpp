// libpad and the controllers behind it, stepped once per V-blank.
#include "ps2/pad.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/parts.h"
#include "modules.h"
#include "script.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/frontend.h"
#include "ps2/session.h"
#include "ps2/video.h"

namespace ps2::pad {
namespace {

// Simulates the controller ports one step per V-blank and answers the scePad calls from the state
// those steps leave. OnVblank applies the script events that are due, lays live input over them,
// and StepPort then moves an open port through its states, builds its report and writes it to the
// program's buffer. Commands run the other way: a call stores its arguments, StartCommand starts a
// countdown, and FinishCommand applies the effect when it ends. They share gPad, so ResetConsole
// comes first, then scePadInit, which loads the script and hooks the V-blank, then scePadPortOpen.
constexpr int kPorts = 2;
constexpr int kSlots = 4;

// V-blanks a port spends in each step. A plugged pad is looked for, then
// identified (model, mode table, actuators); a command runs in the pad's
// configuration mode and the pad is identified again afterwards.
constexpr int kFindPadFrames = 2;
// A port opened with a pad plugged in spends 2 steps in FindPad and 3 in FindCTP1, so it is stable
// at the fifth V-blank.
constexpr int kIdentifyFrames = 3;
constexpr int kReprobeFrames = 1;
constexpr int kMainModeFrames = 8;  // enter config, set mode and lock, leave
constexpr int kPressModeFrames = 4;
constexpr int kActAlignFrames = 4;

enum class Kind { kDualShock2, kDigital };

// What the player does with one port's controller.
struct Input {
    bool connected = true;
    Kind kind = Kind::kDualShock2;
    uint16_t held = 0;                        // SCE_PAD* bits, 1 = pressed
    uint8_t pressure[16] = {};                // per button bit
    uint8_t stick[4] = {128, 128, 128, 128};  // rx, ry, lx, ly
};

enum class Cmd { kNone, kMainMode, kPressOn, kPressOff, kActAlign };

struct Port {
    bool open = false;
    uint8_t* area = nullptr;
    int state = scePadStateDiscon;
    int req = scePadReqStateComplete;
    int frames = 0;  // left in FindPad, FindCTP1 or ExecCmd
    // the controller as the port knows it
    Kind kind = Kind::kDualShock2;
    bool analog = false;
    bool locked = false;
    bool pressure = false;
    bool aligned = false;
    // Entry i says which motor direct[i] drives: 0 the small one, 1 the large one, anything else
    // none.
    uint8_t align[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t direct[6] = {};
    int motors[2] = {0, 0};  // as last logged
    // the command running
    Cmd cmd = Cmd::kNone;
    // Held here until FinishCommand, so the pad keeps its old mode while the countdown runs.
    int cmd_arg = 0, cmd_lock = 0;
    uint8_t cmd_align[6] = {};
    // the latest report
    scePadData report{};
    int length = 0;
};

struct PadState {
    bool initialised = false;
    // Survives scePadEnd and ResetIop, unlike initialised, so a later scePadInit neither loads the
    // script again nor registers a second V-blank callback, which would step the ports twice per
    // frame.
    bool hooked = false;
    std::vector<Event> script;
    size_t next_event = 0;
    Input input[kPorts];
    Port ports[kPorts][kSlots];
};
PadState* gPad = nullptr;

}  // namespace

void ResetConsole() {
    delete gPad;
    gPad = new PadState;
}

namespace {

// Counts from the start of the session, not of this program: with 600 frames done before it,
// V-blank 25 is session frame 625.
uint64_t SessionFrame() { return session::Current().frames_done + VblankCount(); }

// Pressure bytes of the report in order, as button bits.
constexpr uint16_t kPressureOrder[12] = {SCE_PADLright, SCE_PADLleft,  SCE_PADLup,   SCE_PADLdown,
                                         SCE_PADRup,    SCE_PADRright, SCE_PADRdown, SCE_PADRleft,
                                         SCE_PADL1,     SCE_PADR1,     SCE_PADL2,    SCE_PADR2};

struct ButtonName {
    const char* name;
    uint16_t bit;
};
constexpr ButtonName kButtons[] = {
    {"select", SCE_PADselect}, {"l3", SCE_PADi},          {"r3", SCE_PADj},        {"start", SCE_PADstart},
    {"up", SCE_PADLup},        {"right", SCE_PADLright},  {"down", SCE_PADLdown},  {"left", SCE_PADLleft},
    {"l2", SCE_PADL2},         {"r2", SCE_PADR2},         {"l1", SCE_PADL1},       {"r1", SCE_PADR1},
    {"triangle", SCE_PADRup},  {"circle", SCE_PADRright}, {"cross", SCE_PADRdown}, {"square", SCE_PADRleft},
};

// Needs a nonzero argument, as the count of trailing zeros is undefined for 0. A bit of 0x0008
// gives index 3.
int BitIndex(uint16_t bit) { return __builtin_ctz(bit); }

}  // namespace

bool ButtonBit(const std::string& name, uint16_t* bit) {
    for (const ButtonName& b : kButtons)
        if (name == b.name) {
            *bit = b.bit;
            return true;
        }
    return false;
}

namespace {

bool ByteValue(const std::string& s, int* v) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *v = atoi(s.c_str());
    return *v <= 255;
}

// Keeps held and pressure in agreement: any nonzero pressure counts as pressed, and 0 releases the
// button.
void SetButton(Input& in, uint16_t bit, int pressure) {
    in.pressure[BitIndex(bit)] = uint8_t(pressure);
    if (pressure)
        in.held |= bit;
    else
        in.held &= uint16_t(~bit);
}

// Checks one script item; applies it to `in` when given.
bool ApplyItem(const std::string& item, Input* in) {
    // With no target the changes land in a throwaway Input, so checking an item and applying it
    // run the same code and cannot disagree.
    Input scratch;
    Input& t = in ? *in : scratch;
    uint16_t bit;
    int v;
    if (item == "disconnect") {
        t.connected = false;
        return true;
    }
    if (item == "connect" || item == "connect=dualshock2" || item == "connect=digital") {
        t.connected = true;
        t.kind = item == "connect=digital" ? Kind::kDigital : Kind::kDualShock2;
        return true;
    }
    if (item == "release") {
        t.held = 0;
        memset(t.pressure, 0, sizeof t.pressure);
        memset(t.stick, 128, sizeof t.stick);
        return true;
    }
    if ((item[0] == '+' || item[0] == '-') && ButtonBit(item.substr(1), &bit)) {
        SetButton(t, bit, item[0] == '+' ? 255 : 0);
        return true;
    }
    size_t eq = item.find('=');
    if (eq == std::string::npos || !ByteValue(item.substr(eq + 1), &v)) return false;
    std::string name = item.substr(0, eq);
    static const char* const kSticks[4] = {"rx", "ry", "lx", "ly"};
    for (int i = 0; i < 4; ++i)
        if (name == kSticks[i]) {
            t.stick[i] = uint8_t(v);
            return true;
        }
    if (!ButtonBit(name, &bit)) return false;
    SetButton(t, bit, v);
    return true;
}

// Bounds of a controller script: a line holds a few items, and a script
// that changes the pads every frame of a 100,000-frame session is a few MB.
constexpr size_t kMaxScriptLine = 4096;
constexpr uint64_t kMaxScriptSize = 16u << 20;

// One script line (comment included); its events are added to `events`.
void ParseScriptLine(std::string line, int number, std::vector<Event>* events) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string frame_s, port_s, item;
    if (!(in >> frame_s)) return;  // blank
    // Eighteen digits always fit in 64 bits, so strtoull below cannot overflow.
    bool ok = (in >> port_s) && (port_s == "0" || port_s == "1") && frame_s.size() <= 18 &&
              frame_s.find_first_not_of("0123456789") == std::string::npos;
    std::vector<std::string> items;
    // No event is stored until the whole line has passed, so one bad item drops the line and not
    // just a part of it.
    while (ok && in >> item) {
        if (!ApplyItem(item, nullptr)) ok = false;
        items.push_back(item);
    }
    if (!ok || items.empty()) {
        Logf("PAD", "controller script line %d skipped: %s", number, line.c_str());
        return;
    }
    for (std::string& it : items)
        events->push_back(Event{strtoull(frame_s.c_str(), nullptr, 10), port_s[0] - '0', std::move(it)});
}

}  // namespace

std::string ReadScript(FILE* f, std::vector<Event>* events) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return strerror(errno);
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > kMaxScriptSize)
        return "too large: " + std::to_string(st.st_size) + " bytes, at most " +
               std::to_string(kMaxScriptSize);
    std::string line;
    for (int number = 1;; ++number) {
        line.clear();
        int c;
        while ((c = getc(f)) != EOF && c != '\n') {
            // Tested before the byte is added: a line of exactly 4096 bytes passes, and one more
            // byte refuses the script.
            if (line.size() == kMaxScriptLine)
                return "line " + std::to_string(number) + " is longer than " +
                       std::to_string(kMaxScriptLine) + " bytes";
            line += char(c);
        }
        // getc returns EOF for an error as well, so this comes before the end-of-file tests;
        // otherwise a failed read would pass for a complete script.
        if (ferror(f)) return "cannot read line " + std::to_string(number);
        if (c == EOF && line.empty()) return "";
        ParseScriptLine(std::move(line), number, events);
        if (c == EOF) return "";
    }
}

namespace {

void LoadScript() {
    const HostString& path = session::Current().pad;
    if (path.empty()) return;
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f) {
        Logf("PAD", "cannot read the controller script %s", path.c_str());
        return;
    }
    std::vector<Event> events;
    std::string why = ReadScript(f, &events);
    fclose(f);
    if (!why.empty()) {
        Logf("PAD", "controller script %s refused: %s", path.c_str(), why.c_str());
        return;
    }
    gPad->script = std::move(events);
    // Stable, because events of the same frame must keep file order: the later line has the last
    // word.
    std::stable_sort(gPad->script.begin(), gPad->script.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
}

// Script changes up to the session frame `frame`.
void CatchUp(uint64_t frame) {
    // Applies all events due, not just those of this frame, so frames that passed before
    // scePadInit are made up. The items were checked when read, so the result needs no test.
    while (gPad->next_event < gPad->script.size() && gPad->script[gPad->next_event].frame <= frame) {
        const Event& e = gPad->script[gPad->next_event++];
        ApplyItem(e.item, &gPad->input[e.port]);
    }
}

// False during ExecCmd, so the port reports no data and takes no new command while one runs.
bool Identified(const Port& p) { return p.state == scePadStateFindCTP1 || p.state == scePadStateStable; }

// A pad that is unplugged comes back digital, without pressure or motor alignment. A command cut
// short is reported as failed; a finished one keeps its result.
void ForgetController(Port& p) {
    p.analog = p.locked = p.pressure = p.aligned = false;
    memset(p.align, 0xFF, sizeof p.align);
    if (p.cmd != Cmd::kNone) p.req = scePadReqStateFaild;
    p.cmd = Cmd::kNone;
}

void SetMotors(int port, int slot, Port& p, int small, int large) {
    if (small == p.motors[0] && large == p.motors[1]) return;
    p.motors[0] = small;
    p.motors[1] = large;
    Logf("PAD", "frame %llu port %d slot %d motors %d %d", (unsigned long long)SessionFrame(), port, slot,
         small, large);
    if (frontend::Frontend* f = frontend::Attached(); f && slot == 0) f->Rumble(port, small, large);
}

void FinishCommand(Port& p) {
    switch (p.cmd) {
    case Cmd::kMainMode:
        p.analog = p.cmd_arg == 1;
        if (p.cmd_lock == 3) p.locked = true;
        if (p.cmd_lock == 2) p.locked = false;
        // A mode change ends pressure mode, so scePadEnterPressMode has to follow
        // scePadSetMainMode, not precede it.
        p.pressure = false;
        break;
    case Cmd::kPressOn: p.pressure = true; break;
    case Cmd::kPressOff: p.pressure = false; break;
    case Cmd::kActAlign:
        memcpy(p.align, p.cmd_align, sizeof p.align);
        p.aligned = true;
        break;
    case Cmd::kNone: break;
    }
    p.cmd = Cmd::kNone;
    p.req = scePadReqStateComplete;
}

void MakeReport(Port& p, const Input& in) {
    scePadData& r = p.report;
    memset(&r, 0, sizeof r);
    p.length = 0;
    if (!Identified(p)) {
        r.status = 0xFF;
        return;
    }
    bool analog = p.kind == Kind::kDualShock2 && p.analog;
    r.mode = !analog ? 0x41 : p.pressure ? 0x79 : 0x73;
    // Reports carry 0 for pressed, high byte first: held 0x4000 becomes 0xBFFF, so buttons[0] is
    // 0xBF and buttons[1] is 0xFF.
    uint16_t inverted = uint16_t(~in.held);
    r.buttons[0] = uint8_t(inverted >> 8);
    r.buttons[1] = uint8_t(inverted);
    if (analog) {
        r.rjoy_h = in.stick[0];
        r.rjoy_v = in.stick[1];
        r.ljoy_h = in.stick[2];
        r.ljoy_v = in.stick[3];
    }
    if (analog && p.pressure)
        for (int i = 0; i < 12; ++i) r.press[i] = in.pressure[BitIndex(kPressureOrder[i])];
    // The low digit of mode counts the 16-bit words after the 2-byte header: 0x41 gives 4 bytes,
    // 0x73 gives 8 and 0x79 gives 20.
    p.length = 2 + 2 * (r.mode & 0xF);
}

void WriteArea(Port& p, uint64_t vblank) {
    if (!p.area) return;
    // The buffer holds two frames used in turn by V-blank parity: V-blank 7 writes the second, 8
    // the first. The frame written last time stays whole meanwhile.
    auto* f = reinterpret_cast<scePadDmaFrame*>(p.area) + (vblank & 1);
    memset(f, 0, sizeof *f);
    f->frame = uint32_t(vblank);
    f->state = uint8_t(p.state);
    f->req_state = uint8_t(p.req);
    f->ok = p.report.status == 0;
    memcpy(f->data, &p.report, sizeof f->data);
    f->length = uint32_t(p.length);
}

void StepPort(int port, int slot, Port& p, const Input& in, uint64_t vblank) {
    // Only slot 0 has a controller: no multitap is plugged in.
    bool present = slot == 0 && in.connected;
    // A change of model counts as an unplug for one step, so the old pad's state is forgotten; the
    // next step finds the port in Discon and takes the new kind.
    if (present && p.state != scePadStateDiscon && in.kind != p.kind) present = false;  // swapped
    if (!present) {
        if (p.state != scePadStateDiscon) ForgetController(p);
        p.state = scePadStateDiscon;
        SetMotors(port, slot, p, 0, 0);
    } else {
        switch (p.state) {
        case scePadStateDiscon:
        case scePadStateError:
            p.kind = in.kind;
            p.state = scePadStateFindPad;
            p.frames = kFindPadFrames;
            break;
        case scePadStateFindPad:
            if (--p.frames <= 0) {
                p.state = scePadStateFindCTP1;
                p.frames = kIdentifyFrames;
            }
            break;
        case scePadStateFindCTP1:
            if (--p.frames <= 0) p.state = scePadStateStable;
            break;
        case scePadStateExecCmd:
            if (--p.frames <= 0) {
                FinishCommand(p);
                // The pad is identified again, but this state already counts as Identified, so
                // reports and new commands resume from here.
                p.state = scePadStateFindCTP1;
                p.frames = kReprobeFrames;
            }
            break;
        default: break;
        }
        int small = 0, large = 0;
        if (p.aligned && p.state != scePadStateExecCmd) {
            for (int i = 0; i < 6; ++i) {
                // With align {0, 1, 0xFF, ...} and direct {1, 200, ...}, small becomes 1 and large
                // 200. Small is only on or off; if two entries name the large motor, the later one
                // counts.
                if (p.align[i] == 0 && p.direct[i]) small = 1;
                if (p.align[i] == 1) large = p.direct[i];
            }
        }
        SetMotors(port, slot, p, small, large);
    }
    MakeReport(p, in);
    WriteArea(p, vblank);
}

// A port's input this V-blank: the script's, with a person's live input
// over it (when there is no script, or the session mixes the two). Pressed
// is pressed in either; a live stick away from rest takes the stick.
Input WithLiveInput(int port) {
    // A copy, so live presses last for this V-blank and never leak into the state the script
    // builds up.
    Input in = gPad->input[port];
    frontend::Frontend* f = frontend::Attached();
    frontend::PadInput live;
    const session::Settings& s = session::Current();
    if (!f || (!s.pad.empty() && !s.mix_input) || !f->LivePad(port, &live)) return in;
    // Takes one set bit at a time: m & -m is the lowest and m & (m - 1) removes it, so 0x0018
    // gives 0x0008, then 0x0010.
    for (uint16_t m = live.held; m; m &= uint16_t(m - 1)) SetButton(in, uint16_t(m & -m), 255);
    for (int i = 0; i < 4; ++i)
        if (live.stick[i] != 128) in.stick[i] = live.stick[i];
    return in;
}

void OnVblank(uint64_t count) {
    if (!gPad->initialised) return;
    CatchUp(session::Current().frames_done + count);
    for (int port = 0; port < kPorts; ++port) {
        const Input in = WithLiveInput(port);
        for (int slot = 0; slot < kSlots; ++slot) {
            Port& p = gPad->ports[port][slot];
            if (p.open) StepPort(port, slot, p, in, count);
        }
    }
}

// The open port, or null.
Port* Open(int port, int slot) {
    if (!gPad->initialised || !sio2::Present(sio2::kPadman)) return nullptr;
    if (port < 0 || port >= kPorts || slot < 0 || slot >= kSlots) return nullptr;
    Port* p = &gPad->ports[port][slot];
    return p->open ? p : nullptr;
}

// A port that can take a command now.
Port* Ready(int port, int slot) {
    Port* p = Open(port, slot);
    // A command is accepted in FindCTP1 as well as Stable, but not over a running one, and a
    // digital pad takes none.
    if (!p || !Identified(*p) || p->cmd != Cmd::kNone || p->kind != Kind::kDualShock2) return nullptr;
    return p;
}

// Returning 1 means accepted, not done: the outcome appears in req when StepPort has counted
// frames down, or as failed if the pad is pulled first.
int StartCommand(Port* p, Cmd cmd, int frames) {
    p->cmd = cmd;
    p->req = scePadReqStateBusy;
    p->state = scePadStateExecCmd;
    p->frames = frames;
    return 1;
}

}  // namespace

// An IOP reset ends PADMAN and the ports it served: the library has to be
// initialised and its ports opened again; the motors stop.
void ResetIop() {
    if (!gPad) return;
    for (int port = 0; port < kPorts; ++port)
        for (int slot = 0; slot < kSlots; ++slot) {
            Port& p = gPad->ports[port][slot];
            // Before the wipe, because SetMotors compares with the last values in p; a cleared
            // port would look already stopped and the frontend would not be told.
            if (p.open) SetMotors(port, slot, p, 0, 0);
            p = Port{};
        }
    gPad->initialised = false;
}

}  // namespace ps2::pad

using namespace ps2::pad;

int scePadInit(int) {
    // The library binds to PADMAN's server: without the module it waits.
    while (!ps2::sio2::Present(ps2::sio2::kPadman)) ps2::SpinWait();
    if (gPad->initialised) return 1;
    gPad->initialised = true;
    if (!gPad->hooked) {
        gPad->hooked = true;
        LoadScript();
        ps2::OnVblankStart([](uint64_t count) { OnVblank(count); });
    }
    // Brings the inputs up to date before a port is opened, since scePadPortOpen takes the pad's
    // kind from them.
    CatchUp(SessionFrame());
    return 1;
}

int scePadEnd() {
    if (!gPad->initialised) return 0;
    // Ports are closed while initialised is still true, as Open would otherwise refuse them and
    // their motors would not be stopped.
    for (int port = 0; port < kPorts; ++port)
        for (int slot = 0; slot < kSlots; ++slot) scePadPortClose(port, slot);
    gPad->initialised = false;
    return 1;
}

int scePadPortOpen(int port, int slot, void* addr) {
    if (!gPad->initialised || !ps2::sio2::Present(ps2::sio2::kPadman)) return 0;
    if (port < 0 || port >= kPorts || slot < 0 || slot >= kSlots) return 0;
    // The buffer must start on a 64-byte boundary: an address ending in 0x20 has low bits left and
    // is refused.
    if (!addr || (ToAddr(addr) & 63)) return 0;
    Port& p = gPad->ports[port][slot];
    if (p.open) return 0;
    p = Port{};
    p.open = true;
    p.area = static_cast<uint8_t*>(addr);
    // Needs scePadDmaBufferMax bytes, which have to stay valid until the port is closed, as
    // WriteArea writes there at each V-blank.
    memset(p.area, 0, scePadDmaBufferMax);
    p.state = scePadStateFindPad;
    p.frames = kFindPadFrames;
    // Taken now so that StepPort does not mistake a digital pad for a swap on its first step.
    p.kind = gPad->input[port].kind;
    p.report.status = 0xFF;
    return 1;
}

int scePadPortClose(int port, int slot) {
    Port* p = Open(port, slot);
    if (!p) return 0;
    SetMotors(port, slot, *p, 0, 0);
    *p = Port{};
    return 1;
}

int scePadGetState(int port, int slot) {
    ps2::Poll();
    Port* p = Open(port, slot);
    return p ? p->state : scePadStateDiscon;
}

int scePadGetReqState(int port, int slot) {
    ps2::Poll();
    Port* p = Open(port, slot);
    return p ? p->req : scePadReqStateFaild;
}

int scePadSetReqState(int port, int slot, int state) {
    Port* p = Open(port, slot);
    if (!p) return 0;
    // Changes only what scePadGetReqState returns; a running command goes on and overwrites it
    // with its own result.
    p->req = state;
    return 1;
}

int scePadRead(int port, int slot, unsigned char* data) {
    ps2::Poll();
    Port* p = Open(port, slot);
    if (!p || !data) return 0;
    // Copies the full structure whatever the length, so data needs room for sizeof(scePadData);
    // without a valid report it still receives the 0xFF status.
    memcpy(data, &p->report, sizeof p->report);
    return p->report.status == 0 ? p->length : 0;
}

int scePadInfoMode(int port, int slot, int term, int offs) {
    Port* p = Open(port, slot);
    if (!p || !Identified(*p)) return 0;
    bool ds2 = p->kind == Kind::kDualShock2;
    static const int kTable[2] = {4, 7};
    switch (term) {
    case InfoModeCurID: return ds2 && p->analog ? 7 : 4;
    case InfoModeCurExID: return ds2 ? kTable[p->analog] : 0;
    case InfoModeCurExOffs: return ds2 && p->analog ? 1 : 0;
    case InfoModeIdTable:
        if (!ds2) return 0;
        if (offs == -1) return 2;
        return offs >= 0 && offs < 2 ? kTable[offs] : 0;
    default: return 0;
    }
}

int scePadSetMainMode(int port, int slot, int offs, int lock) {
    Port* p = Ready(port, slot);
    if (!p || (offs != 0 && offs != 1)) return 0;
    p->cmd_arg = offs;
    p->cmd_lock = lock;
    return StartCommand(p, Cmd::kMainMode, kMainModeFrames);
}

int scePadInfoPressMode(int port, int slot) {
    Port* p = Open(port, slot);
    return p && Identified(*p) && p->kind == Kind::kDualShock2 ? 1 : 0;
}

int scePadEnterPressMode(int port, int slot) {
    Port* p = Ready(port, slot);
    // Pressure bytes exist only in the analog report, so digital mode has nothing to switch on.
    if (!p || !p->analog) return 0;
    return StartCommand(p, Cmd::kPressOn, kPressModeFrames);
}

int scePadExitPressMode(int port, int slot) {
    Port* p = Ready(port, slot);
    if (!p || !p->analog) return 0;
    return StartCommand(p, Cmd::kPressOff, kPressModeFrames);
}

int scePadInfoAct(int port, int slot, int actno, int term) {
    Port* p = Open(port, slot);
    if (!p || !Identified(*p) || p->kind != Kind::kDualShock2) return 0;
    if (actno == -1) return 2;
    if (actno < 0 || actno > 1) return 0;
    // Actuator 0: the small motor (on or off); 1: the large one (a byte).
    switch (term) {
    case InfoActFunc: return 1;
    case InfoActSub: return actno;
    case InfoActSize: return actno;
    case InfoActCurr: return actno ? 20 : 10;
    default: return 0;
    }
}

int scePadSetActAlign(int port, int slot, const unsigned char* data) {
    Port* p = Ready(port, slot);
    if (!p || !data) return 0;
    // Six bytes are copied, so the caller may reuse its buffer at once; the alignment takes effect
    // in FinishCommand.
    memcpy(p->cmd_align, data, sizeof p->cmd_align);
    return StartCommand(p, Cmd::kActAlign, kActAlignFrames);
}

int scePadSetActDirect(int port, int slot, const unsigned char* data) {
    // Open rather than Ready: motor values are no command, are accepted even while one runs, and
    // drive the motors at the next step outside ExecCmd that has an alignment.
    Port* p = Open(port, slot);
    if (!p || !data) return 0;
    memcpy(p->direct, data, sizeof p->direct);
    return 1;
}
