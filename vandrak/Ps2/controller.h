// The two controller ports, read once per frame: each pad is brought into
// analog (and, where it has them, pressure) mode; its report becomes a
// button word with pressed and released edges, stick bytes, pressures and
// hold counters; the two motors run from timers that scripts set.
#pragma once
#include <cstddef>

#include "types.h"

class CPersistentData;

// Button bits of the button word (1 = held).
enum : u16 {
    PAD_L2 = 0x0001,
    PAD_R2 = 0x0002,
    PAD_L1 = 0x0004,
    PAD_R1 = 0x0008,
    PAD_TRIANGLE = 0x0010,
    PAD_CIRCLE = 0x0020,
    PAD_CROSS = 0x0040,
    PAD_SQUARE = 0x0080,
    PAD_SELECT = 0x0100,
    PAD_L3 = 0x0200,
    PAD_R3 = 0x0400,
    PAD_START = 0x0800,
    PAD_UP = 0x1000,
    PAD_RIGHT = 0x2000,
    PAD_DOWN = 0x4000,
    PAD_LEFT = 0x8000,
};

enum EPadType : u32 {
    PAD_TYPE_NONE = 0,
    PAD_TYPE_DIGITAL = 1,
    PAD_TYPE_ANALOG = 2,
    PAD_TYPE_PRESSURE = 3,
    PAD_TYPE_REFUSED = 4,  // a kind of pad this port does not take
};

constexpr int kPadButtons = 12;
// The buttons that have a pressure byte and a hold counter, in their order.
extern const u16 kPadButtonOrder[kPadButtons];
// Actuator 0 is the small motor, actuator 1 the big one.
extern const u8 pad_act_align[6];

struct TPadRecord {
    u32 mHold[kPadButtons];
    u32 mType;
    u32 mStickMode;  // 1: the left stick drives the direction buttons
    u16 mPrevious, mCurrent, mPressed, mReleased;
    u32 mSetupState;
    u32 mVibState;  // 0 query, 3 querying, 1 aligned, 2 running
    u8 mSticks[4];  // right X, right Y, left X, left Y: 255 - reported (128 centre)
    i16 mSmallTimer;
    i16 mBigTimer;
    i16 mBigLevel;
    i16 mBigStep;
    u8 mStatus;  // 0: the last report was valid
    u8 mPressure[kPadButtons];
    u8 mMotor[6];  // sent to the pad: small (0/1), big (0-255), the rest 0
};
static_assert(sizeof(TPadRecord) == 104);

class TControllerManager {
public:
    static constexpr int kPorts = 2;
    static constexpr int kBeginTries = 20;

    void Begin();
    void Update();
    void End();

    // The save data whose vibration setting allows the motors (null: none).
    void SetSaveData(const CPersistentData* data) { mpSaveData = data; }

    alignas(64) u8 mPadBuffer[kPorts][256];
    u32 mRumbleSuspended = 0;
    TPadRecord mPad[kPorts] = {};

private:
    void StepSetup(int port);
    void StepVibration(int port);
    const CPersistentData* mpSaveData = nullptr;
};
