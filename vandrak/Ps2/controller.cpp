/*
 * Polls both pads and turns their reports into button, edge, stick, pressure and hold state, while
 * running the rumble motors. Begin must open the ports first. Each Update then moves a connected
 * pad one step through its mode setup before reading it, so setup is spread over several frames.
 * Once setup settles, that same step drives the motors from the pad's timers and level. A
 * disconnect sends both state machines back to their start.
 */
#include "Ps2/controller.h"

#include <cstring>

#include "debugprint.h"
#include "persistentdata.h"
#include "ps2/gs_lib.h"
#include "ps2/pad.h"

// Pressure mode reports its pressures in this order, which lets Update copy them straight into
// mPressure; mHold uses the same index.
const u16 kPadButtonOrder[kPadButtons] = {PAD_RIGHT, PAD_LEFT,   PAD_UP, PAD_DOWN, PAD_TRIANGLE, PAD_CIRCLE,
                                          PAD_CROSS, PAD_SQUARE, PAD_L1, PAD_R1,   PAD_L2,       PAD_R2};
const u8 pad_act_align[6] = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF};

void TControllerManager::Begin() {
    printfRedirector("Init Controllers\n");
    scePadInit(0);
    for (int port = 0; port < kPorts; ++port) {
        TPadRecord& pad = mPad[port];
        pad.mType = PAD_TYPE_NONE;
        pad.mStickMode = 0;
        scePadPortOpen(port, 0, mPadBuffer[port]);
        std::memset(pad.mSticks, 128, sizeof pad.mSticks);
        // Only port 0 is waited for, with one check per vertical sync. Twenty disconnected results
        // end the wait; other states are not counted.
        if (port == 0) {
            int disconnected = 0;
            do {
                sceGsSyncV(0);
                const int state = scePadGetState(0, 0);
                if (state == scePadStateDiscon) {
                    ++disconnected;
                    pad.mType = PAD_TYPE_NONE;
                } else if (state == scePadStateStable || state == scePadStateFindCTP1) {
                    break;
                }
            } while (disconnected < kBeginTries);
        }
        pad.mSetupState = 0;
        pad.mVibState = 0;
        pad.mSmallTimer = pad.mBigTimer = pad.mBigLevel = pad.mBigStep = 0;
    }
}

void TControllerManager::End() {
    for (int port = 0; port < kPorts; ++port)
        for (int slot = 0; slot < 4; ++slot) scePadPortClose(port, slot);
    scePadEnd();
}

void TControllerManager::StepSetup(int port) {
    TPadRecord& pad = mPad[port];
    switch (pad.mSetupState) {
    case 0:
        // Index -1 asks for the number of modes in the pad's table. With none the pad cannot be
        // switched, so it settles as digital.
        if (scePadInfoMode(port, 0, InfoModeIdTable, -1) == 0) {
            pad.mType = PAD_TYPE_DIGITAL;
            pad.mSetupState = 3;
        } else {
            pad.mSetupState = 1;
        }
        break;
    case 1:
        if (scePadSetMainMode(port, 0, 1, 3) == 1) pad.mSetupState = 2;
        break;
    case 2: {
        const int req = scePadGetReqState(port, 0);
        if (req == scePadReqStateFaild)
            pad.mSetupState = 1;
        else if (req == scePadReqStateComplete)
            pad.mSetupState = 4;
        break;
    }
    case 4:
        if (scePadInfoPressMode(port, 0) == 1) {
            pad.mSetupState = 5;
        } else {
            pad.mType = PAD_TYPE_ANALOG;
            pad.mSetupState = 3;
        }
        break;
    case 5:
        if (scePadEnterPressMode(port, 0) == 1) pad.mSetupState = 6;
        break;
    case 6: {
        const int req = scePadGetReqState(port, 0);
        if (req == scePadReqStateFaild) {
            pad.mSetupState = 5;
        } else if (req == scePadReqStateComplete) {
            // The type changes only once the request completes, because Update then takes report
            // bytes 8 to 19 as pressures.
            pad.mType = PAD_TYPE_PRESSURE;
            pad.mSetupState = 3;
        }
        break;
    }
    case 3: StepVibration(port); break;
    default: pad.mSetupState = 0; break;
    }
}

void TControllerManager::StepVibration(int port) {
    TPadRecord& pad = mPad[port];
    switch (pad.mVibState) {
    case 0:
        // Set before the queries so that any failed one leaves the pad in state 3, without
        // vibration until a disconnect resets it.
        pad.mVibState = 3;
        if (scePadInfoAct(port, 0, -1, 0) != 2) break;
        if (scePadInfoAct(port, 0, 0, InfoActFunc) != 1 || scePadInfoAct(port, 0, 1, InfoActFunc) != 1) break;
        if (scePadInfoAct(port, 0, 0, InfoActSize) != 0 || scePadInfoAct(port, 0, 1, InfoActSize) != 1) break;
        scePadSetActAlign(port, 0, pad_act_align);
        pad.mVibState = 1;
        break;
    case 1:
        printfRedirector("Standard dual shock type rumble initialised\n");
        pad.mVibState = 2;
        break;
    case 2:
        // The bytes are cleared and sent on each call, so a motor stops when its timer runs out,
        // vibration is turned off or rumble is suspended.
        std::memset(pad.mMotor, 0, sizeof pad.mMotor);
        if (mpSaveData && mpSaveData->mVibration && !mRumbleSuspended) {
            if (pad.mSmallTimer) pad.mMotor[0] = 1;
            if (pad.mBigTimer) pad.mMotor[1] = u8(pad.mBigLevel & 0xFF);
        }
        scePadSetActDirect(port, 0, pad.mMotor);
        break;
    default: break;  // a pad without the standard motors: no vibration
    }
}

void TControllerManager::Update() {
    for (int port = 0; port < kPorts; ++port) {
        TPadRecord& pad = mPad[port];
        alignas(16) u8 report[32];
        // The first byte is the status, zero when valid, so a frame without a read counts as
        // invalid.
        std::memset(report, 0xFF, sizeof report);
        bool read = false;
        const int state = scePadGetState(port, 0);
        if (state == scePadStateDiscon) {
            pad.mType = PAD_TYPE_NONE;
            pad.mSetupState = 0;
            pad.mVibState = 0;
        } else if (state == scePadStateFindCTP1 || state == scePadStateStable) {
            StepSetup(port);
            scePadRead(port, 0, report);
            read = true;
        }
        pad.mStatus = report[0];
        const bool valid = pad.mStatus == 0;

        if (!mRumbleSuspended) {
            if (pad.mSmallTimer) --pad.mSmallTimer;
            if (pad.mBigTimer) --pad.mBigTimer;
            // The level moves by its step each frame and ends the rumble at zero: 100 with step
            // -30 gives 70, 40, 10, then -20, which clears timer, level and step.
            if (pad.mBigStep && pad.mBigLevel) {
                pad.mBigLevel = i16(pad.mBigLevel + pad.mBigStep);
                if (pad.mBigLevel <= 0) pad.mBigTimer = pad.mBigLevel = pad.mBigStep = 0;
            }
        }

        if (pad.mType != PAD_TYPE_NONE && valid && read) {
            // The high four bits give the kind of pad: 7 is analog, 4 digital. Port 0 takes only
            // 7, port 1 both. A refused pad is handled as if it had not been read.
            const int id = report[1] >> 4;
            if (!(id == 7 || (port == 1 && id == 4))) {
                pad.mType = PAD_TYPE_REFUSED;
                read = false;
            }
        }

        if (read && valid) {
            for (int i = 0; i < 4; ++i) pad.mSticks[i] = u8(255 - report[4 + i]);
            // The pad sends a 0 bit for a held button: bytes 0xFF and 0xBF become 0x0040,
            // PAD_CROSS.
            u16 buttons = u16(~(report[2] * 256 + report[3]));
            if (pad.mStickMode == 1) {
                // The stored bytes are inverted: 255 is full left or full up.
                const u8 lx = pad.mSticks[2], ly = pad.mSticks[3];
                // Bytes 65 to 191 leave the direction alone. The bits join before the edges are
                // worked out, so the stick gives presses and releases too.
                if (lx >= 192) buttons |= PAD_LEFT;
                if (lx < 65) buttons |= PAD_RIGHT;
                if (ly >= 192) buttons |= PAD_UP;
                if (ly < 65) buttons |= PAD_DOWN;
            }
            pad.mPrevious = pad.mCurrent;
            pad.mCurrent = buttons;
            pad.mPressed = u16(buttons & ~pad.mPrevious);
            pad.mReleased = u16(pad.mPrevious & ~buttons);
            switch (pad.mType) {
            case PAD_TYPE_DIGITAL:
                pad.mSticks[3] = (buttons & PAD_UP) ? 255 : (buttons & PAD_DOWN) ? 0 : 128;
                pad.mSticks[2] = (buttons & PAD_LEFT) ? 255 : (buttons & PAD_RIGHT) ? 0 : 128;
                pad.mSticks[0] = pad.mSticks[1] = 128;
                [[fallthrough]];
            case PAD_TYPE_ANALOG:
                for (int i = 0; i < kPadButtons; ++i)
                    pad.mPressure[i] = (buttons & kPadButtonOrder[i]) ? 255 : 0;
                break;
            case PAD_TYPE_PRESSURE: std::memcpy(pad.mPressure, report + 8, kPadButtons); break;
            default: break;
            }
            for (int i = 0; i < kPadButtons; ++i)
                pad.mHold[i] = (buttons & kPadButtonOrder[i]) ? pad.mHold[i] + 1 : 0;
        } else {
            // With no usable report, held buttons are released once: the next such frame finds
            // mCurrent 0 and reports nothing.
            std::memset(pad.mSticks, 128, sizeof pad.mSticks);
            pad.mPressed = 0;
            pad.mReleased = pad.mCurrent;
            pad.mPrevious = pad.mCurrent;
            pad.mCurrent = 0;
        }
    }
}
