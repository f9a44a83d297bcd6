/*
 * Implements the element base that other HUD classes build on: setup from attribute packets, show,
 * hide and transform messages, and one shared drawing pass per frame. Each element links to the
 * render message, and the first one to hear it in a frame runs RenderAllElements, which sends the
 * HUD render event; the subscribed elements then draw through their own Render. The frame number
 * of the last pass is shared by all elements and turns away later calls in that frame. HudIcon
 * adds a texture that it owns.
 */
#include "hud.h"

#include <cstring>

#include "ObrexWorld/obrexworld.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "ps2/addr.h"
#include "startup/sky/sky.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

GEventId HudRenderEventId = 0;

namespace {

constexpr const char* kCameraFormat = "VxCamera*";
constexpr uint16_t kLinkPriority = 0x8000;
// No pass has run yet.
constexpr uint64_t kNoPass = ~uint64_t(0);
uint64_t lastPassFrame = kNoPass;

void SetState(VxInt32 state, uintptr_t value) { VxRenderStateSet(state, reinterpret_cast<void*>(value)); }

// A message named by a string attribute, relinked (or dropped for "#").
void RelinkNamed(CEventHandler& handler, CEventId& id, const char* name) {
    if (HudIsNone(name)) {
        handler.UnlinkAndUnRegisterMsg(id);
        return;
    }
    handler.ReLinkMsg(id, name, nullptr);
}

template <typename T>
CAttributeHandler* Create(const CAttributePacket&) {
    return new T;
}

const CClassRegistrar registerHud("Hud", Create<Hud>);
const CClassRegistrar registerIcon("HudIcon", Create<HudIcon>);

}  // namespace

bool HudIsNone(const char* s) { return s == nullptr || s[0] == '#'; }

void HudReadTexture(VxTexture*& slot, const char* name) {
    // The slot owns its texture, so the old one is released before the pointer is overwritten.
    // Giving the same name again also goes through a release and a read.
    if (slot) VxTextureDestroy(slot);
    slot = HudIsNone(name) ? nullptr : VxTextureRead(name, nullptr);
}

float HudCommandReal(const CAttributeCommand& c) {
    // Data shorter than a float gives 0. The bytes are copied, so the packet data needs no
    // alignment.
    float f = 0.0f;
    if (c.DataSize() >= sizeof f) std::memcpy(&f, c.GetData(), sizeof f);
    return f;
}

Hud::Hud() {
    // The world event ids must be set up before the subscriptions below use them.
    world::InitWorldEventIds();
    if (HudRenderEventId == 0) HudRenderEventId = GameEventIdFromName("e_HudRender");
    ReLinkMsg(renderMsg, "render", kCameraFormat);
    LinkMsg(iMsgRunningTick, nullptr, kLinkPriority);
    RegisterMsg(transformMsg, "MSG_HUD_UPDATE", "VxV3d");
    SubscribeGameEvent(this, HudRenderEventId);
    SubscribeGameEvent(this, world::ScreenEfxRenderOffId);
    SubscribeGameEvent(this, world::ScreenEfxRenderOnId);
}

Hud::~Hud() {
    UnsubscribeGameEvent(this, HudRenderEventId);
    UnsubscribeGameEvent(this, world::ScreenEfxRenderOffId);
    UnsubscribeGameEvent(this, world::ScreenEfxRenderOnId);
    UnlinkAndUnRegisterMsg(renderMsg);
    UnlinkAndUnRegisterMsg(showMsg);
    UnlinkAndUnRegisterMsg(hideMsg);
    UnlinkAndUnRegisterMsg(transformMsg);
    UnlinkMsg(iMsgRunningTick);
}

void Hud::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "Hud"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        // A payload under four bytes is read as its first byte, which the size check above
        // guarantees is there.
        const uint32_t word =
            c.DataSize() >= 4 ? c.GetWord() : uint32_t(*static_cast<const uint8_t*>(c.GetData()));
        switch (c.GetCommandId()) {
        case 0:
            renderPriority = uint16_t(word);
            // Linked again so that the new priority takes effect.
            UnlinkMsg(renderMsg);
            LinkMsg(renderMsg, kCameraFormat, renderPriority);
            break;
        case 1:
            // 0x00FF8040 gives red 255, green 128 and blue 64.
            red = uint8_t(word >> 16);
            green = uint8_t(word >> 8);
            blue = uint8_t(word);
            break;
        case 2: alpha = uint8_t(word); break;
        case 3: position.x = float(int32_t(word)); break;
        case 4: position.y = float(int32_t(word)); break;
        case 5: scale = HudCommandReal(c); break;
        case 6: stretchX = HudCommandReal(c); break;
        case 7: centred = word; break;
        case 8: transformSource = word; break;
        case 9: safeFrame = word; break;
        case 10: RelinkNamed(*this, showMsg, c.GetString()); break;
        case 11: RelinkNamed(*this, hideMsg, c.GetString()); break;
        case 12:
            // A source sends this message, so it is registered but not linked; other elements link
            // to it in order to receive it. The choice is made when command 12 is read, which is
            // why command 8 has to come earlier in the packet.
            if (transformSource) {
                if (HudIsNone(c.GetString())) {
                    UnRegisterMsg(transformMsg);
                } else {
                    ReRegisterMsg(transformMsg, c.GetString(), nullptr);
                }
            } else {
                RelinkNamed(*this, transformMsg, c.GetString());
            }
            break;
        case 13: visible = uint8_t(word); break;
        case 14: srcBlend = HudBlendCode(word); break;
        case 15: dstBlend = HudBlendCode(word); break;
        default: break;
        }
    }
}

void Hud::CheckCamera(VxCamera* camera, int line) const {
    if (!camera) FatalError(kHudFile, line, "NO HUD CAMERA");
}

void Hud::Render(VxCamera* camera) { CheckCamera(camera, __LINE__); }

void Hud::HandleEvents(const CMsg& msg) {
    // A null id would match a show, hide or transform message whose node is null.
    if (msg.id == nullptr) return;
    if (msg.id == iMsgRunningTick.node && transformSource) {
        // The pen carries the scale along, and receivers copy the whole pen into offset, so they
        // take on this element's scale as well as its position.
        position.scale = scale;
        if (transformMsg.node) SendMsg(CMsg(transformMsg, ToAddr(&position)));
    }
    if (msg.id == hideMsg.node) visible = 0;
    if (msg.id == showMsg.node) visible = 1;
    if (msg.id == transformMsg.node && !transformSource && msg.data != 0) {
        const HudPen* from = FromAddr<const HudPen>(msg.data);
        offset = *from;
    }
    if (msg.id == renderMsg.node) RenderAllElements(msg.data ? FromAddr<VxCamera>(msg.data) : nullptr);
}

void Hud::HandleEvent(GEventId id, void* data) {
    if (id == 0) return;
    if (id == HudRenderEventId) {
        Render(static_cast<VxCamera*>(data));
    } else if (id == world::ScreenEfxRenderOffId) {
        visible = 0;
    } else if (id == world::ScreenEfxRenderOnId) {
        visible = 1;
    }
}

void Hud::RenderAllElements(VxCamera* camera) {
    if (lastPassFrame == frameCounter) return;
    if (camera && VxCameraBeginUpdate(camera)) {
        SetState(vxRENDERSTATESHADEMODE, 2);
        SetState(vxRENDERSTATEZTESTENABLE, 0);
        SetState(vxRENDERSTATEZWRITEENABLE, 0);
        SetState(vxRENDERSTATETEXTUREFILTER, 2);
        SetState(vxRENDERSTATEVERTEXALPHAENABLE, 1);
        SendGameEvent(HudRenderEventId, camera);
        // Elements draw with their own blend modes, so the usual alpha blend is put back after the
        // event.
        SetState(vxRENDERSTATEDESTBLEND, kBlendInvSrcAlpha);
        SetState(vxRENDERSTATESRCBLEND, kBlendSrcAlpha);
        VxCameraEndUpdate(camera);
    }
    // Marked as done even when there was no camera or the update could not begin, so later render
    // messages in this frame do not try again.
    lastPassFrame = frameCounter;
}

void Hud::ResetRenderPass() { lastPassFrame = kNoPass; }

HudIcon::~HudIcon() {
    if (texture) VxTextureDestroy(texture);
}

void HudIcon::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudIcon"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == 0 && c.DataSize() > 0) HudReadTexture(texture, c.GetString());
    }
}

void HudIcon::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (visible)
        DrawSprite(camera, texture, position, offset, scale, red, green, blue, alpha, srcBlend, dstBlend);
}

}  // namespace VXS::MG::HUD
