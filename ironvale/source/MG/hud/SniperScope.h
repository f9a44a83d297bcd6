// "CSniperScope": the scope model framing the view while the hero looks
// through the sniper scope. It draws its clump over the finished frame with
// a parallel projection each time the frame's render message arrives (not
// in the HUD pass), and one frame of a translucent red flash under it after
// the hero is hurt while zoomed ("SniperScopePainEfx").
//
// Scope "CSniperScope": 0 str the scope clump (a loaded resource's name).
#pragma once

#include <cstdint>

#include "hud.h"

struct VpClump;

namespace VXS::MG::HUD {

class CSniperScope : public Hud {
public:
    static constexpr float kViewWindowHeight = 20.0f;
    static constexpr float kViewWindowAspect = 1.3333f;
    static constexpr float kDistance = 100.0f;

    CSniperScope();
    ~CSniperScope() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;
    void Render(VxCamera* camera) override;

    // Draws the scope into `camera`, leaving the camera as it found it.
    void DrawScope(VxCamera* camera);

    VpClump* clump = nullptr;
    GEventId painEvent = 0;
    uint32_t painPending = 0;
};

}  // namespace VXS::MG::HUD
