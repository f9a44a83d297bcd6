// Aiming and quantities on the HUD: the crosshair placed where the hero
// aims and widened by its inaccuracy ("HudCrossHair"), a bar of one or two
// values drawn as a cropped strip or a row of pips that kicks sideways when
// its value drops ("HudBar"), and a frame that opens with a short animation
// and hides its HUD group until it is open ("HudSlideBar").
//
// Scope "HudCrossHair": 0-4 str crosshair textures; 5 str crosshair
// message (data format "float*"); 6 f32 base spread; 7 f32 maximum spread;
// 8 f32 centre scale.
// Scope "HudBar": 0 str texture; 1 f32 value; 2 f32 second value; 3 str bar
// event; 4 u32 pips (0: a plain strip).
// Scope "HudSlideBar": 0 str line texture; 1 str panel texture.
#pragma once

#include <cstdint>

#include "hud.h"

namespace VXS::MG::HUD {

// The data of the crosshair message the hero sends.
struct CrossHairData {
    float viewAngle;  // radians
    float aimAngle;   // radians
    float direction;  // radians
    int32_t index;    // negative: none
};
static_assert(sizeof(CrossHairData) == 16);

class HudCrossHair : public Hud {
public:
    static constexpr int kTextures = 5;
    static constexpr int kCentreTexture = 2;

    HudCrossHair();
    ~HudCrossHair() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void Render(VxCamera* camera) override;

    // The crosshair's place in frame-buffer pixels for a raster of that size.
    static HudPen Place(const CrossHairData& data, int width, int height);

    VxTexture* textures[kTextures] = {};
    CEventId crosshairMsg;
    CrossHairData data{3.14159265f / 3.0f, 0.0f, 0.0f, -1};
    float baseSpread = 0.0f;
    float spread = 0.0f;
    float maximumSpread = 0.0f;
    float centreScale = 1.0f;
};

// The two values of the bar event.
struct HudBarValues {
    float value, second;
};

class HudBar : public Hud {
public:
    static constexpr int kSecondRed = 45, kSecondGreen = 45, kSecondBlue = 81;
    static constexpr float kKick = 4.0f;

    HudBar() = default;
    ~HudBar() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;
    void Render(VxCamera* camera) override;

    // Sets the values as the bar event does (clamped; the second to what
    // the first leaves), kicking a pip bar on a drop of more than 0.1.
    void SetValues(float a, float b);

    VxTexture* texture = nullptr;
    float value = 1.0f;
    float second = 0.0f;
    GEventId barEvent = 0;
    uint32_t pips = 0;
    float kickX = 0.0f;
    float kickSpeed = 0.0f;

private:
    void StepKick();
};

class HudSlideBar : public Hud {
public:
    enum State : int32_t { kClosed = 0, kLine = 1, kOpening = 2, kOpen = 3 };
    static constexpr float kLength = 20.0f;

    HudSlideBar();
    ~HudSlideBar() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void Render(VxCamera* camera) override;

    VxTexture* lineTexture = nullptr;
    VxTexture* panelTexture = nullptr;
    int32_t state = kClosed;
    float timer = 0.0f;
    float length = 0.0f;
    float opening = 0.0f;
};

}  // namespace VXS::MG::HUD
