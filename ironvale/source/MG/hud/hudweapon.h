// "HudWeaponDisplay": the panel that shows the hero's weapon and grenade
// type. Six textured layers placed relative to a moving display pen; a
// timed state machine slides the panel in when the level starts, drops and
// flickers its parts into place, and swings it down and back up with a
// sound whenever the weapon or grenade type changes. A level value (0-1)
// makes the glow pulse, and turn red when low. The panel is the transform
// source of its HUD group: the group follows it and shrinks to nothing
// while it is hidden.
//
// Scope "HudWeaponDisplay": 0 str frame texture; 1 str layer 1 texture;
// 2 str glow texture; 3 str layer 3 texture; 4 f32 start x (the arrival
// starts again); 5 str level event; 6 str weapon event; 7-17 str weapon
// icons 0-10; 18 str grenade event; 19-22 str grenade icons 0-3.
#pragma once

#include <cstdint>

#include "hud.h"

namespace VXS::MG::HUD {

// x offset, y offset, scale x, scale y, alpha (low byte). Scale y 0: hidden.
struct WeaponDisplayLayer {
    float x, y, scaleX, scaleY;
    uint32_t alpha;
};

class HudWeaponDisplay : public Hud {
public:
    static constexpr int kWeaponIcons = 11;
    static constexpr int kGrenadeIcons = 4;
    // The weapon index chooses among the weapon icons and, last, the first
    // grenade icon.
    static constexpr uint32_t kMaxWeaponIndex = 11;
    static constexpr uint32_t kNoGrenadeIndex = 4;

    enum State : uint32_t {
        kUnused = 0,
        kShowing = 1,
        kAtRest = 2,
        kFlicker = 3,
        kSwingUp = 4,
        kSwingDown = 5,
        kWaiting = 6,
        kSlideIn = 7,
        kPause = 8,
        kDrop = 9,
    };
    struct StateInfo {
        float duration;
        uint32_t next;
        uint32_t shown;
    };
    static const StateInfo kStates[10];

    HudWeaponDisplay();
    ~HudWeaponDisplay() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;
    void Render(VxCamera* camera) override;

    // The pulse alpha of the glow (59 at rest, up to 255).
    int PulseAlpha() const;
    // The icon of the current weapon index (null for none).
    VxTexture* WeaponIcon() const;
    VxTexture* GrenadeIcon() const;

    GEventId weaponEvent = 0, grenadeEvent = 0, levelEvent = 0;
    uint32_t weaponIndex = 0;
    uint32_t grenadeIndex = 0;
    VxTexture* frameTexture = nullptr;
    VxTexture* layer1Texture = nullptr;
    VxTexture* glowTexture = nullptr;
    VxTexture* layer3Texture = nullptr;
    VxTexture* weaponIcons[kWeaponIcons] = {};
    VxTexture* grenadeIcons[kGrenadeIcons] = {};
    WeaponDisplayLayer layers[5];  // L1 .. L5
    uint32_t state = kWaiting;
    float stateTimer = 0.0f;
    float startX = 900.0f;
    HudPen displayPen{900.0f, 42.0f, 0.0f, 0.0f};
    float blinkTimer = 0.0f;
    float penSpeed = 0.0f;
    float swingRate = 0.0f;
    float level = 1.0f;
    float progress = 0.0f;
    // The cue the panel played last (null before the first).
    const char* lastSound = nullptr;

private:
    bool StepTimer();
    void StartSwing(uint32_t into);
    void Change();
    void StateWork();
    void DrawLayer(VxCamera* camera, VxTexture* texture, const WeaponDisplayLayer& layer, float dy, int r,
                   int g, int b, int a, float u, float v, float du, float dv, int32_t src, int32_t dst);
    void DrawIconLayer(VxCamera* camera, VxTexture* icon, const WeaponDisplayLayer& layer, bool smallShift);
};

}  // namespace VXS::MG::HUD
