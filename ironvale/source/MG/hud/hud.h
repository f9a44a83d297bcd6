// The HUD element base. Every on-screen item of the HUD (texts, counters,
// icons, fades ...) is a Hud: an entity made by class name from the level
// stream and configured by an attribute packet, drawn once per frame in
// the HUD render pass, which the first element to hear the level's render
// message "render" runs by sending the game event "e_HudRender".
//
// Attribute commands of the scope "Hud":
//   0 u16 render priority (the render message relinked at it)
//   1 u32 colour 0x00RRGGBB        2 u32 alpha (low byte)
//   3 s32 position x               4 s32 position y
//   5 f32 scale                    6 f32 stretch x
//   7 u32 centred                  8 u32 transform source
//   9 u32 safe frame              10 str show message
//  11 str hide message            12 str transform message (after 8)
//  13 u8 visible                  14 u32 source blend   15 u32 destination blend
// ("#" as a string's first character means none; blends are 0-based.)
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "hudrender.h"
#include "vxsmsg.h"

namespace VXS::MG::HUD {

// The HUD render pass's game event, computed by the first Hud.
extern GEventId HudRenderEventId;

// A module file name for FatalError.
constexpr const char* kHudFile = "source/MG/hud/hud";

class Hud : public HudRender, public CAttributeHandler, public CEventHandler, public GEventHandler {
public:
    Hud();
    ~Hud() override;

    void HandleAttributes(const CAttributePacket& packet) override;
    // Draws the element (inside the HUD render pass); the base draws nothing.
    virtual void Render(VxCamera* camera);
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    // The HUD render pass: at most once per frame.
    static void RenderAllElements(VxCamera* camera);
    // Forgets the frame of the last pass (tests).
    static void ResetRenderPass();

    CEventId renderMsg;
    CEventId showMsg;
    CEventId hideMsg;
    CEventId transformMsg;
    uint32_t transformSource = 0;
    uint8_t visible = 1;
    HudPen position{0.0f, 0.0f, 0.0f, 0.0f};
    HudPen offset{0.0f, 0.0f, 0.0f, 1.0f};
    uint8_t alpha = 255, red = 255, green = 255, blue = 255;
    uint16_t renderPriority = 5;
    int32_t srcBlend = kBlendSrcAlpha;
    int32_t dstBlend = kBlendInvSrcAlpha;

protected:
    // Reports "NO HUD CAMERA" without a camera (does not return then).
    void CheckCamera(VxCamera* camera, int line) const;
};

// "HudIcon": one texture (scope "HudIcon", command 0: its name).
class HudIcon : public Hud {
public:
    HudIcon() = default;
    ~HudIcon() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void Render(VxCamera* camera) override;

    VxTexture* texture = nullptr;
};

// Helpers of the HUD elements' attribute handling.
bool HudIsNone(const char* s);
// A texture by name, or none for "#..." (the previous one released).
void HudReadTexture(VxTexture*& slot, const char* name);
float HudCommandReal(const CAttributeCommand& c);

}  // namespace VXS::MG::HUD
