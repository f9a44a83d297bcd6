// The HUD's texts and numbers: a line of text, a counter driven by game
// events and the demo's countdown timer, which ends the demo at zero.
//
// Scope "HudText": 1 str texture (kept, not drawn); 2, 3 f32 and 4 u32
// (kept); 5 u32 blink; 6 str text; 7, 8 str show and hide game events.
// Scope "HudCounter" (after the HudText commands): 0 str format; 1 s32
// reset value; 2 s32 minimum; 3 s32 maximum; 4-7 str increment, decrement,
// reset and set game events.
// Scope "HudTimer" (after the HudText commands): 1, 2 str start and stop
// game events; 3 str a third event's name (its id kept only).
#pragma once

#include <cstdint>

#include "hud.h"

namespace VXS::MG::HUD {

class HudText : public Hud {
public:
    static constexpr int kTextSize = 80;

    HudText();
    ~HudText() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;
    void Render(VxCamera* camera) override;

    HudFont font;
    VxTexture* texture = nullptr;
    char text[kTextSize] = {};
    float real2 = 0.0f, real3 = 0.0f;
    uint32_t word4 = 0;
    uint32_t blink = 0;
    GEventId showEvent = 0, hideEvent = 0;
    float blinkTimer = 0.0f, blinkPhase = 0.0f;

protected:
    // The text at the element's place, colour and scale.
    void DrawOwnText(VxCamera* camera);
};

class HudCounter : public HudText {
public:
    static constexpr int kFormatSize = 50;

    HudCounter() = default;
    ~HudCounter() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvent(GEventId id, void* data) override;
    void Render(VxCamera* camera) override;

    GEventId incrementEvent = 0, decrementEvent = 0, resetEvent = 0, setEvent = 0;
    int32_t value = 0;
    int32_t resetValue = 0;
    int32_t minimum = 0;
    int32_t maximum = 99;
    char format[kFormatSize] = {};
};

// The countdown's remaining seconds for the whole run of the program:
// 600 at the start, written by every running timer each tick.
extern float HudTimerRemaining;

class HudTimer : public HudText {
public:
    HudTimer();
    ~HudTimer() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;
    void Render(VxCamera* camera) override;

    GEventId startEvent = 0, stopEvent = 0, thirdEvent = 0;
    float remaining;
    uint32_t running = 1;
};

// `format` with `value` for its integer conversion, into `out` (`size`
// bytes, always terminated). Only the first conversion of d, i, u, x, X,
// o or c (with flags, width and precision) takes the value; "%%" is a
// percent sign; any other conversion is copied as written.
void FormatCounter(char* out, int size, const char* format, int32_t value);

}  // namespace VXS::MG::HUD
