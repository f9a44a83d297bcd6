// "PS2Controller": the behaviour that owns one controller port and slot. It
// sets the pad up, reads it every tick, runs the vibration timers, pauses the
// game when a pad that worked is pulled out, and ends the demo when Start
// and Select are held together or nothing is touched for a minute.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "vxsmsg.h"

namespace VXS::InputDevices {

// The data of "iMsgPadRawData", filled for the sender.
struct PadRawDataRecord {
    uint32_t port;  // in: must be the behaviour's
    uint32_t slot;  // in: must be the behaviour's
    uint32_t valid;
    uint16_t buttons;  // 1 = pressed
    float rightRadial[2];
    float leftRadial[2];
    float rightShaped[2];
    float leftShaped[2];
    uint32_t pressureCount;  // 12
    struct {
        uint32_t button;
        float pressure;  // 0..1
    } pressures[12];
};

// The data of "iMsgVibrationOn".
struct VibrationRequest {
    uint32_t port;
    uint32_t slot;
    uint32_t mask;  // actuators 0-5
    uint32_t levels[6];
    float durations[6];  // seconds
};

// 1 while the pad reports disconnected, 0 while it is usable.
extern uint32_t PadDisconnected;
// Set when a pad is first seen usable; never cleared.
extern uint32_t PadEverConnected;

// Copies a report's analog bytes (from its byte 4) into the 16 of
// `analog`: as many as the mode byte's length in half-words gives, less the
// button word's two, and never more than the 16 (a report may claim up to
// 28). Returns the number copied.
int CopyAnalogBytes(const uint8_t report[32], uint8_t analog[16]);
// Stick axis value of a pad byte (128 centre).
float StickAxis(uint8_t byte);
// A stick's outputs with a radial dead zone, and shaped (`scoped`: the
// hero looks through a sniper scope).
void RadialDeadZone(float x, float y, float deadZone, float out[2]);
void ShapedStick(float x, float y, float deadZone, bool scoped, float out[2]);

class PS2Controller : public CEventHandler, public CAttributeHandler {
public:
    PS2Controller();
    ~PS2Controller() override;
    void HandleEvents(const CMsg& msg) override;
    void HandleAttributes(const CAttributePacket& packet) override;

    uint32_t portOpen = 0;
    uint32_t buttons = 0;
    float activity = 0;
    uint8_t analog[16] = {};
    uint32_t setupState = 0;
    uint32_t countdownHold = 0;
    uint32_t vibrationEnabled = 1;
    float vibrationTimers[6] = {};
    uint8_t actuatorLevels[6] = {};
    uint32_t port = 0, slot = 0;
    CEventId vibrationIds[6];
    float deadZone = 0.25f;
    CEventId padRawData;
    CEventId unusedIds[22];
    uint32_t acceptedModes[11] = {};

private:
    void Tick();
    void SetupStep();
    void AwaitRequest(uint32_t retry, uint32_t next);
    void ReadPad();
    void Reset();
    void ClosePort();
    void Fill(PadRawDataRecord& record);
    void StartVibration(const VibrationRequest& request);
};

}  // namespace VXS::InputDevices
