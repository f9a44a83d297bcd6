// The PS2Controller behaviour.
#include "ps2controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Loader/levelloader.h"
#include "classfactory.h"
#include "ps2/addr.h"
#include "ps2/pad.h"
#include "MG/hooks/heroview.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace VXS::InputDevices {

uint32_t PadDisconnected = 0;
uint32_t PadEverConnected = 0;

namespace {

enum : uint16_t { kSelect = 0x0100, kStart = 0x0800 };
constexpr float kIdleSeconds = 60.0f;

// The accepted-mode flags: the pad mode each one accepts (the sixth accepts
// none), by attribute command 2 onward.
enum ModeFlag : int {
    kMode12,
    kMode41,
    kMode23,
    kMode31,
    kMode53,
    kModeNone,
    kMode63,
    kMode73,
    kMode79,
    kModeEx768,
    kModeEx256,
    kModeFlagCount
};
// Indexed by command id minus 2, so its ten entries cover ids 2 to 11. kModeNone is left out,
// which shifts the later ones: command 7 reaches index 5 and sets kMode63.
constexpr ModeFlag kFlagOfCommand[] = {kMode12, kMode41, kMode23, kMode31,    kMode53,
                                       kMode63, kMode73, kMode79, kModeEx768, kModeEx256};

// Actuator 0 is the small motor, 1 the large one; the others drive nothing.
constexpr unsigned char kActAlign[6] = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF};

// The pressure bytes' buttons, in the pad's order.
constexpr uint16_t kPressureButtons[12] = {0x2000, 0x8000, 0x1000, 0x4000, 0x0010, 0x0020,
                                           0x0040, 0x0080, 0x0004, 0x0008, 0x0001, 0x0002};

const char* const kVibrationNames[6] = {"iMsgVibrationOn",      "iMsgVibrationOff",   "iMsgVibrationEnable",
                                        "iMsgVibrationDisable", "iMsgVibrationPause", "iMsgVibrationUnpause"};
enum { kVibOn, kVibOff, kVibEnable, kVibDisable, kVibPause, kVibUnpause };

// Live behaviours. The first one starts the pad library and the last one to go ends it, so the
// count has to stay balanced between constructor and destructor.
int users = 0;
// One DMA buffer for each of 2 ports with 4 slots, aligned to 64 bytes as the pad library demands.
// Port 1, slot 2 uses buffer 1 * 4 + 2 = 6.
alignas(64) unsigned char padBuffers[2 * 4][scePadDmaBufferMax];
float idleTimer = 0;
// Starts at a value no frame number has, so the first tick counts.
float lastFrameSeen = -1;

CAttributeHandler* Create(const CAttributePacket&) { return new PS2Controller; }

const CClassRegistrar registrar("PS2Controller", Create);

// An id that was never registered has a null node and must not match a message whose own id is
// null.
bool Is(const CMsg& msg, const CEventId& id) { return id.node != nullptr && msg.id == id.node; }

}  // namespace

// The low half of the mode byte is the length: 0x73 gives 3 * 2 - 2 = 4 bytes (the sticks), 0x79
// gives 16 (sticks and pressures). 0x41 gives 0, and then `analog` keeps what it had.
int CopyAnalogBytes(const uint8_t report[32], uint8_t analog[16]) {
    const int count = std::min((report[1] & 0xF) * 2 - 2, 16);
    if (count <= 0) return 0;
    std::memcpy(analog, report + 4, size_t(count));
    return count;
}

// The sign is turned round: byte 0 gives 1, 128 gives 0 and 255 gives -0.992.
float StickAxis(uint8_t byte) { return float(128 - int(byte)) * 0.0078125f; }

// Keeps the direction and rescales the length so that it grows from 0 at the edge of the zone to
// 1. With a zone of 0.25, (0.3, 0.4) has length 0.5, k is 0.25 / 0.75 = 0.333 and the result is
// (0.2, 0.267). The zone must be above 0, or a centred stick divides by zero, and below 1.
void RadialDeadZone(float x, float y, float dz, float out[2]) {
    const float m = std::sqrt(x * x + y * y);
    if (m < dz) {
        out[0] = out[1] = 0;
        return;
    }
    const float k = (std::min(m, 1.0f) - dz) / (1.0f - dz);
    out[0] = x / m * k;
    out[1] = y / m * k;
}

// Treats each axis alone, then splits on the length. Near full tilt the result snaps to a unit
// direction (0.75 long when scoped); below that each axis is capped at 0.2, or 0.5 when scoped.
// With a zone of 0.25, an axis at 0.9 shapes to 0.78 and leaves as 0.2, while at 1.0 it leaves as
// 1.
void ShapedStick(float x, float y, float dz, bool scoped, float out[2]) {
    auto shape = [dz](float v) {
        if (std::fabs(v) < dz) return 0.0f;
        v = std::clamp(v, -1.0f, 1.0f);
        // Multiplying by v restores the sign and bends the curve: 0.5 becomes 0.333 * 0.5 = 0.167.
        return (std::fabs(v) - dz) / (1.0f - dz) * v;
    };
    if (x == 0 && y == 0) {
        out[0] = out[1] = 0;
        return;
    }
    const float sx = shape(x), sy = shape(y);
    const float l = std::sqrt(sx * sx + sy * sy);
    if (l > 0.95f) {
        const float scale = scoped ? 0.75f : 1.0f;
        out[0] = sx / l * scale;
        out[1] = sy / l * scale;
        return;
    }
    const float limit = scoped ? 0.5f : 0.2f;
    out[0] = std::clamp(sx, -limit, limit);
    out[1] = std::clamp(sy, -limit, limit);
}

PS2Controller::PS2Controller() {
    if (users++ == 0 && scePadInit(0) != 1) std::printf("Initialization of pad failure\n");
    // The ids are filled in here, so registering has to come before the links below.
    for (int i = 0; i < 6; ++i) RegisterMsg(vibrationIds[i], kVibrationNames[i], nullptr);
    RegisterMsg(padRawData, "iMsgPadRawData", nullptr);
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    LinkMsg(iMsgPausedTick, nullptr, 0x8000);
    LinkMsg(padRawData, nullptr, 0x8000);
    for (const CEventId& id : vibrationIds) LinkMsg(id, nullptr, 0x8000);
    // Needed because the zeroed analog bytes would read as sticks pushed fully over; Reset puts
    // them at 128.
    Reset();
}

PS2Controller::~PS2Controller() {
    UnlinkMsg(iMsgRunningTick);
    UnlinkMsg(iMsgPausedTick);
    UnlinkAndUnRegisterMsg(padRawData);
    for (CEventId& id : vibrationIds) UnlinkAndUnRegisterMsg(id);
    if (--users == 0) scePadEnd();
}

void PS2Controller::ClosePort() {
    if (!portOpen) return;
    while (scePadPortClose(int(port), int(slot)) != 1) std::printf("Could not close pad\n");
    portOpen = 0;
}

void PS2Controller::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "PS2Controller"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        if (c.DataSize() < 4 || id > 11) continue;
        const uint32_t value = c.GetWord();
        if (id == 0 || id == 1) {
            // The port has to be closed under its old numbers before either changes. The next Tick
            // opens the new one.
            ClosePort();
            (id == 0 ? port : slot) = value;
        } else {
            acceptedModes[kFlagOfCommand[id - 2]] = value != 0;
        }
    }
}

void PS2Controller::HandleEvents(const CMsg& msg) {
    if (Is(msg, iMsgRunningTick) || Is(msg, iMsgPausedTick)) {
        Tick();
    } else if (Is(msg, padRawData)) {
        if (msg.data) Fill(*FromAddr<PadRawDataRecord>(msg.data));
    } else if (Is(msg, vibrationIds[kVibOn])) {
        if (msg.data) StartVibration(*FromAddr<VibrationRequest>(msg.data));
    } else if (Is(msg, vibrationIds[kVibEnable])) {
        vibrationEnabled = 1;
    } else if (Is(msg, vibrationIds[kVibDisable])) {
        // Blocks new requests only; a vibration already started runs until its timer ends.
        vibrationEnabled = 0;
    }
}

void PS2Controller::Reset() {
    std::fill(std::begin(vibrationTimers), std::end(vibrationTimers), 0.0f);
    std::fill(std::begin(actuatorLevels), std::end(actuatorLevels), uint8_t(0));
    std::fill(analog, analog + 4, uint8_t(128));
    std::fill(analog + 4, analog + 16, uint8_t(0));
    activity = 0;
    buttons = 0;
}

void PS2Controller::Tick() {
    if (!portOpen) {
        while (scePadPortOpen(int(port), int(slot), padBuffers[(port & 1) * 4 + (slot & 3)]) != 1)
            std::printf("Could not open pad\n");
        portOpen = 1;
    } else {
        switch (scePadGetState(int(port), int(slot))) {
        case scePadStateDiscon:
            // Back to the first step, so a pad plugged in again is identified and set up afresh.
            setupState = 0;
            PadDisconnected = 1;
            // Without this condition a game started with no pad would be paused at once.
            if (PadEverConnected) SetPausedMode();
            break;
        case scePadStateFindPad:
        case scePadStateError: setupState = 0; break;
        case scePadStateFindCTP1:
        case scePadStateStable:
            PadEverConnected = 1;
            PadDisconnected = 0;
            SetupStep();
            break;
        default: break;
        }
    }

    const int level = CLevelLoader::GetInstance()->GetLevel();
    if ((buttons & kStart) && (buttons & kSelect) && level != kLevelShell) ExitDemoQuit();

    // The idle timer is shared by all behaviours, so frame time is added once a frame however many
    // of them tick. Input on one of them clears it for all.
    if (float(frameCounter) != lastFrameSeen) {
        lastFrameSeen = float(frameCounter);
        idleTimer += frameTime;
    }
    if (buttons != 0 || activity != 0) idleTimer = 0;
    if (idleTimer > kIdleSeconds) {
        idleTimer = 0;
        if (level != kLevelShell) ExitDemoIdle();
    }
}

// A command sent: back to `retry` when it failed, on to `next` once done.
void PS2Controller::AwaitRequest(uint32_t retry, uint32_t next) {
    // While the request is still running neither test matches, and the same step asks again next
    // tick.
    const int state = scePadGetReqState(int(port), int(slot));
    if (state == scePadReqStateFaild) setupState = retry;
    if (state == scePadReqStateComplete) setupState = next;
}

// One step of the setup per tick, since the pad answers requests later. A pad with id 7 goes 0, 2
// and 3, 4, 5 and 6, 7, 8; without pressure support it goes 0, 2, 6, 7, 8. State 8 is the end and
// reads the pad on every tick.
void PS2Controller::SetupStep() {
    const int p = int(port), s = int(slot);
    switch (setupState) {
    case 0:
        switch (scePadInfoMode(p, s, InfoModeCurID, 0)) {
        case 4: setupState = 1; break;
        case 7: setupState = 2; break;
        case 2:
        case 3:
        case 5:
        case 6: setupState = 8; break;
        case 14:
            scePadInfoMode(p, s, InfoModeCurExID, 0);
            setupState = 8;
            break;
        default: break;
        }
        break;
    case 1:
        if (scePadInfoMode(p, s, InfoModeCurExID, 0) == 0)
            setupState = 8;
        else if (scePadSetMainMode(p, s, 1, 3) == 1)
            setupState = 0;
        break;
    case 2:
        if (scePadInfoPressMode(p, s) == 0) {
            setupState = 6;
            break;
        }
        setupState = 3;
        [[fallthrough]];
    case 3:
        if (scePadEnterPressMode(p, s) == 1) setupState = 4;
        break;
    case 4: AwaitRequest(3, 5); break;
    case 5:
        setupState = scePadInfoAct(p, s, -1, 0) != 0 ? 6 : 8;
        if (setupState == 8) break;
        [[fallthrough]];
    case 6:
        if (scePadSetActAlign(p, s, kActAlign) == 1) setupState = 7;
        break;
    case 7: AwaitRequest(6, 8); break;
    case 8: ReadPad(); break;
    default: break;
    }
}

void PS2Controller::ReadPad() {
    // Zeroed so that a read that delivers nothing leaves mode 0, which matches no case and ends in
    // Reset.
    alignas(16) unsigned char data[32] = {};
    scePadRead(int(port), int(slot), data);
    const uint8_t mode = data[1];
    int flag = -1;
    switch (mode) {
    case 0x12: flag = kMode12; break;
    case 0x23: flag = kMode23; break;
    case 0x31: flag = kMode31; break;
    case 0x41: flag = kMode41; break;
    case 0x53: flag = kMode53; break;
    case 0x63: flag = kMode63; break;
    case 0x73: flag = kMode73; break;
    case 0x79: flag = kMode79; break;
    default:
        if ((mode >> 4) == 14) {
            const int ex = scePadInfoMode(int(port), int(slot), InfoModeCurExID, 0);
            flag = ex == 768 ? kModeEx768 : ex == 256 ? kModeEx256 : -1;
        }
        break;
    }
    if (flag >= 0 && acceptedModes[flag]) {
        // The report has 0 for a pressed button, hence the inversion: bytes 0xFF and 0xBF become
        // 0x0040.
        buttons = ((uint32_t(data[2]) << 8) | data[3]) ^ 0xFFFF;
        CopyAnalogBytes(data, analog);
    } else {
        Reset();
    }
    for (int i = 0; i < 6; ++i) {
        if (vibrationTimers[i] > 0) vibrationTimers[i] -= frameTime;
        // Cleared before the levels are sent, so a motor whose time is up is told to stop in this
        // same tick.
        if (vibrationTimers[i] <= 0) actuatorLevels[i] = 0;
    }
    scePadSetActDirect(int(port), int(slot), actuatorLevels);
}

void PS2Controller::Fill(PadRawDataRecord& r) {
    // A record for another port or slot is left untouched, so several behaviours can listen to one
    // message and the matching one answers.
    if (r.port != port || r.slot != slot) return;
    r.valid = 1;
    r.buttons = uint16_t(buttons);
    const bool scoped = VXS::heroview::HeroSniperScope();
    const float rx = StickAxis(analog[0]), ry = StickAxis(analog[1]);
    const float lx = StickAxis(analog[2]), ly = StickAxis(analog[3]);
    RadialDeadZone(rx, ry, deadZone, r.rightRadial);
    RadialDeadZone(lx, ly, deadZone, r.leftRadial);
    ShapedStick(rx, ry, deadZone, scoped, r.rightShaped);
    ShapedStick(lx, ly, deadZone, scoped, r.leftShaped);
    // Tick reads this sum for the idle timer, so stick movement counts there only once a record
    // has been filled.
    activity = r.rightRadial[0] + r.rightRadial[1] + r.leftRadial[0] + r.leftRadial[1] + r.rightShaped[0] +
               r.rightShaped[1] + r.leftShaped[0] + r.leftShaped[1];
    r.pressureCount = 12;
    for (int i = 0; i < 12; ++i) {
        r.pressures[i].button = kPressureButtons[i];
        r.pressures[i].pressure = float(analog[4 + i]) / 255.0f;
    }
}

void PS2Controller::StartVibration(const VibrationRequest& q) {
    if (!vibrationEnabled || q.port != port || q.slot != slot) return;
    for (int i = 0; i < 6; ++i) {
        if (!(q.mask & (1u << i))) continue;
        // Just the low byte is kept: 255 is the strongest level and 256 becomes 0. Actuators
        // outside the mask keep their running level and time.
        actuatorLevels[i] = uint8_t(q.levels[i] & 0xFF);
        vibrationTimers[i] = q.durations[i];
    }
}

}  // namespace VXS::InputDevices
