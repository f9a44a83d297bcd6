// "hudinfo", the opening and closing fade that ends the demo: its texture
// covers the screen at the start and fades out over the first second, and
// covers it again over the last second of its duration; then the program's
// exit flag is set and the demo hands back to the disc menu. Cross, after
// two seconds, skips to the last second.
// "obrexlogo": a logo drawn at half alpha.
//
// Scope "hudinfo": 0 str texture; 1 f32 duration in seconds (at least 10).
// Scope "obrexlogo": 0 str texture; 1 a word kept.
#pragma once

#include <cstdint>

#include "hud.h"
#include "modules/InputDevices/ps2controller.h"

namespace VXS::MG::HUD {

class hudinfo : public Hud {
public:
    static constexpr float kMinimumDuration = 10.0f;
    static constexpr uint16_t kCrossButton = 0x0040;

    hudinfo();
    ~hudinfo() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void Render(VxCamera* camera) override;

    float time = 0.0f;
    float duration = kMinimumDuration;
    VxTexture* texture = nullptr;
    uint8_t fadeAlpha = 0;
    CEventId padMsg;
    InputDevices::PadRawDataRecord pad{};
};

class obrexlogo : public Hud {
public:
    obrexlogo() = default;
    ~obrexlogo() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void Render(VxCamera* camera) override;

    float fadeTimer = 0.0f;
    float setting = 4.0f;
    VxTexture* texture = nullptr;
    uint8_t flag = 0;
};

}  // namespace VXS::MG::HUD
