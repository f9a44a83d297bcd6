// HUD elements that animate or fill: a texture animation stepped every
// second tick ("HudMovie"), a texture tiled down the screen's left strip
// ("HudTiledThing") and the loading counter in the grid font ("HudLoading").
//
// Scope "HudMovie": 0 str frame-name prefix; 1 u32 first frame; 2 u32 last
// frame. Frame n's texture is the prefix followed by n in at least three
// digits ("fire" and 7: "fire007").
// Scope "HudTiledThing": 0 str texture.
#pragma once

#include <cstdint>

#include "hud.h"

namespace VXS::MG::HUD {

class HudMovie : public Hud {
public:
    static constexpr int kPrefixSize = 52;

    HudMovie() = default;
    ~HudMovie() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void Render(VxCamera* camera) override;

    uint32_t firstFrame = 0, lastFrame = 0, currentFrame = 0;
    uint32_t tickCount = 0;
    char prefix[kPrefixSize] = {};
    VxTexture* current = nullptr;
};

class HudTiledThing : public Hud {
public:
    // The strip it covers, in screen units.
    static constexpr float kStripWidth = 80.0f;
    static constexpr float kStripHeight = 500.0f;

    HudTiledThing() = default;
    ~HudTiledThing() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void Render(VxCamera* camera) override;

    VxTexture* texture = nullptr;
};

class HudLoading : public Hud {
public:
    HudLoading();
    ~HudLoading() override;
    void Render(VxCamera* camera) override;

    VxTexture* gridFont = nullptr;
    uint32_t frames = 0;
};

}  // namespace VXS::MG::HUD
