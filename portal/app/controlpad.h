// One controller read through the pad library. A DUALSHOCK 2 is brought
// into locked analog mode with its motors aligned; the pad keeps this
// frame's and the last frame's buttons, answers button, edge and stick
// queries and routes presses to the scene's focused event handler. Every
// query takes the caller's input level and answers nothing while the pad's
// lock level is higher, so that screens such as an unskippable movie shut
// out lower input.
#pragma once
#include <cstdint>
#include <deque>

#include "eventhandler.h"

class ControlPad : public SchemeObj {
public:
    // Buttons, bit set = pressed.
    enum : uint16_t {
        kL2 = 0x0001,
        kR2 = 0x0002,
        kL1 = 0x0004,
        kR1 = 0x0008,
        kTriangle = 0x0010,
        kCircle = 0x0020,
        kCross = 0x0040,
        kSquare = 0x0080,
        kSelect = 0x0100,
        kL3 = 0x0200,
        kR3 = 0x0400,
        kStart = 0x0800,
        kUp = 0x1000,
        kRight = 0x2000,
        kDown = 0x4000,
        kLeft = 0x8000,
    };
    // Set-up phases.
    enum : int {
        kIdentify = 0,
        kDigital = 40,
        kRequestAnalog = 41,
        kAwaitAnalog = 42,
        kAnalog = 70,
        kAwaitAlign = 71,
        kReading = 99
    };
    static constexpr int kStableFrames = 60;

    ControlPad(int port, int slot);
    ~ControlPad() override;
    const char* ClassName() const override { return "ControlPad"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    // "controlpad%": anyheld, activity, up, down and held, the level
    // defaulting to 0.
    static void RegisterClass(SchemeContext* ctx);

    // One frame: state, set-up and the read.
    void Update();
    // Updates pad 0, then pad 1 when it exists.
    static void UpdatePads();

    bool AnyHeld(int level) const;
    bool Activity(int level) const;
    bool Down(uint16_t mask, int level) const;
    bool Up(uint16_t mask, int level) const;
    bool Held(uint16_t mask, int level) const;
    // A stick (bytes 4-7) or button pressure (bytes 8 and up) of the pad data.
    float Axis(int byteIndex, int deadZone, int level) const;
    bool Stable() const { return stableFrames_ >= kStableFrames; }

    void RaiseLock(int level);
    void LowerLock(int level);
    int LockLevel() const { return lockLevel_; }

    void SetVibration(uint8_t small, uint8_t large);

    void SetFocus(EventHandler* handler);
    void PushFocus(EventHandler* handler);
    EventHandler* PopFocus();
    EventHandler* Focus() const { return focus_; }
    // Calls the focused handler's hooks for this frame's buttons, activity
    // and the inactivity time-out.
    void RouteFocus();

    int Port() const { return port_; }
    int Phase() const { return phase_; }
    uint16_t Buttons() const { return buttons_; }
    uint16_t LastButtons() const { return lastButtons_; }
    const uint8_t* Data() const { return data_; }
    double timeout = 60.0;  // seconds without input before the timeout hook

    static int OpenCount() { return openCount_; }

private:
    int port_, slot_;
    alignas(64) uint8_t dmaArea_[256];
    uint8_t data_[32];
    uint8_t lastData_[32];
    uint16_t buttons_ = 0, lastButtons_ = 0, buttonsCopy_ = 0;
    uint8_t actAlign_[6] = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t actuators_[6] = {};  // small motor, large motor
    int stableFrames_ = 0;
    int phase_ = kIdentify;
    int lastId_ = 0;
    int exId_ = 0;
    int lockLevel_ = 0;
    double lastActivity_;
    EventHandler* focus_ = nullptr;
    std::deque<EventHandler*> focusStack_{nullptr};
    static int openCount_;
    static SchemeClass* sClass;
};

// Pad 0 always exists while the menu runs; pad 1 only in development mode.
extern ControlPad* gPad0;

// Port 0 at a lock level, for the cameras: a stick or pressure byte, a
// button mask held, a button mask newly pressed. Nothing before the pad
// exists.
float PadGetAxis(int axis, int deadZone, int level);
bool PadHeld(int mask, int level);
bool PadPressed(int mask, int level);
extern ControlPad* gPad1;
