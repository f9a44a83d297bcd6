/*
 * Turns light positions and sprite settings from level data into two screen effects. A flare works
 * in two steps: its running tick works out visibility, direction, intensity and element centres
 * from the last camera position it heard, and RenderLensFlares later draws from those results in
 * immediate 2D. A glow does all its work in the tick and hands world-space squares to the draw
 * queue. Both share the element type, the placement reader and the pair of screen-effect events
 * that switch them off and on. The global LensFlares list is how the render call finds flares, so
 * construction and destruction keep it up to date.
 */
#include "lensflare/lensflare.h"

#include <cmath>
#include <cstring>

#include "ObrexWorld/obrexworld.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "error/fatalerror.h"
#include "fysx/worldcollision.h"
#include "pipe/p2/vxim3d.h"
#include "ps2/addr.h"
#include "skyim2d.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxraster.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::LENSFLARE {

namespace {

constexpr const char* kFlareFile = "source/MG/lensflare/lensflare";
constexpr const char* kFlareClass = "LensFlare";
constexpr uint16_t kFlareTickPriority = 0x8000;
constexpr float kFlareScreenWidth = 640.0f, kFlareScreenHeight = 480.0f;
constexpr float kFlareCentreX = 320.0f, kFlareCentreY = 240.0f;
constexpr const char* kGlowClass = "LightGlow";
// The class names registered here are also the attribute scopes that HandleAttributes reads, so
// the level data uses one name for both.
const CClassRegistrar flareRegistrar(kFlareClass, CreateLensFlare);
const CClassRegistrar glowRegistrar(kGlowClass, CreateLightGlow);

// Render states are passed as void*, so a plain number is widened to pointer size first. The
// texture raster state passes a real pointer instead.
void* FlareState(uint32_t value) { return reinterpret_cast<void*>(uintptr_t(value)); }

// Slots are never compacted: with slots 0 and 2 taken, the next flare gets slot 1.
void AddToFlareList(LensFlare* flare) {
    for (LensFlare*& slot : LensFlares.slots) {
        if (slot) continue;
        slot = flare;
        ++LensFlares.count;
        return;
    }
    FatalError(kFlareFile, __LINE__, "Number of lens flares in scene exceed max, increase MAX_LENSFLARE");
}

// A flare that is no longer listed, as after ResetLensFlares, matches no slot and leaves the count
// alone.
void RemoveFromFlareList(const LensFlare* flare) {
    for (LensFlare*& slot : LensFlares.slots) {
        if (slot != flare) continue;
        slot = nullptr;
        --LensFlares.count;
    }
}

VxSkyIm2DVertex FlareVertex(const ScreenPoint& p, float u, float v, const VxCamera* camera, uint32_t colour,
                            float alpha) {
    VxSkyIm2DVertex out{};
    out.x = p.x;
    out.y = p.y;
    out.z = VxIm2DGetNearScreenZ();
    out.cameraZ = camera->nearPlane;
    // All four corners get the same depth, so the texture is stretched without perspective. A near
    // plane of zero gives 0 here rather than a division by zero.
    out.recipZ = camera->nearPlane > 0.0f ? 1.0f / camera->nearPlane : 0.0f;
    out.u = u;
    out.v = v;
    // Unpacks 0x00RRGGBB: 0x00FF8000 becomes 255, 128, 0. Alpha comes in separately because it
    // changes with the intensity.
    out.red = float((colour >> 16) & 0xFF);
    out.green = float((colour >> 8) & 0xFF);
    out.blue = float(colour & 0xFF);
    out.alpha = alpha;
    return out;
}

// The placement matrix of the CSystemCommands scope, when the packet has one.
void ReadPlacement(const CAttributePacket& packet, VxMatrix* placement) {
    // With several matrices in the packet the last one wins; with none, the placement keeps its
    // earlier value.
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == kSysMatrix && c.DataSize() >= sizeof(VxMatrix))
            std::memcpy(placement, c.GetData(), sizeof(VxMatrix));
    }
}

// An element's texture by the command's name (a string ended within the
// command), with its size; the element's old texture goes.
void ReadElementTexture(const CAttributeCommand& c, FlareElement* e) {
    // A name without a terminator inside the command is ignored, and the element keeps the texture
    // it had.
    if (!std::memchr(c.GetString(), '\0', c.DataSize())) return;
    if (e->texture) VxTextureDestroy(e->texture);
    e->texture = VxTextureRead(c.GetString(), nullptr);
    // A failed read leaves the element with no texture and zero size, which the drawing loops
    // skip.
    const VxRaster* r = e->texture ? e->texture->raster : nullptr;
    e->width = r ? float(r->width) : 0.0f;
    e->height = r ? float(r->height) : 0.0f;
}

}  // namespace

LensFlareList LensFlares = {};

CAttributeHandler* CreateLensFlare(const CAttributePacket&) { return new LensFlare(); }

LensFlare::LensFlare() {
    // Takes its slot first: an 11th flare stops the program before it
    // hears anything.
    AddToFlareList(this);
    // The event ids must be set up before the subscriptions below read them.
    world::InitWorldEventIds();
    LinkMsg(iMsgRunningTick, nullptr, kFlareTickPriority);
    ReLinkMsg(cameraMsg, "SET_SIMPLECAMERA", "return VxReal");
    SubscribeGameEvent(this, world::ScreenEfxRenderOffId);
    SubscribeGameEvent(this, world::ScreenEfxRenderOnId);
}

LensFlare::~LensFlare() {
    UnlinkMsg(iMsgRunningTick);
    UnlinkAndUnRegisterMsg(cameraMsg);
    UnsubscribeGameEvent(this, world::ScreenEfxRenderOffId);
    UnsubscribeGameEvent(this, world::ScreenEfxRenderOnId);
    // Frees the slot so that RenderLensFlares can't reach a destroyed flare.
    RemoveFromFlareList(this);
    for (FlareElement& e : elements)
        if (e.texture) VxTextureDestroy(e.texture);
}

void LensFlare::HandleAttributes(const CAttributePacket& packet) {
    ReadPlacement(packet, &placement);
    for (CAttributeIterator it(packet, kFlareClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        // Each element owns six consecutive command ids, so 12 elements use 0 to 71. Id 14 is
        // element 2 (14 / 6), field 2 (14 % 6), its scale. GetWord below needs the four bytes
        // checked here.
        if (id >= 6 * kFlareElements || c.DataSize() < 4) continue;
        FlareElement& e = elements[id / 6];
        const uint32_t word = c.GetWord();
        float real;
        // The same four bytes serve as integer or float depending on the field; memcpy
        // reinterprets the bits without converting the value.
        std::memcpy(&real, &word, sizeof real);
        switch (id % 6) {
        case 0: ReadElementTexture(c, &e); break;
        case 1: e.axisPosition = real; break;
        case 2: e.scale = real; break;
        case 3: e.colour = word; break;
        case 4: e.rotate = word ? 1 : 0; break;
        default: e.alpha = word; break;
        }
    }
}

void LensFlare::HandleEvents(const CMsg& msg) {
    if (msg.id == iMsgRunningTick.node) {
        Tick();
    } else if (cameraMsg.node && msg.id == cameraMsg.node && msg.data) {
        // The message data is the address of a record whose first three floats are taken as the
        // eye. Until a camera message arrives the eye stays at the origin.
        const float* record = FromAddr<float>(msg.data);
        eye = {record[0], record[1], record[2]};
    }
}

void LensFlare::HandleEvent(GEventId id, void*) {
    if (id == world::ScreenEfxRenderOffId)
        disabled = 1;
    else if (id == world::ScreenEfxRenderOnId)
        disabled = 0;
}

void LensFlare::Tick() {
    const VxV3d light = placement.pos;
    VxV3d s{0, 0, 0};
    // Either a blocked line or a failed projection hides the flare. Direction, intensity and
    // centres then keep old values, which does no harm because Render stops on visible.
    if (fysx::LineBlockedByScene(&eye, &light, 4) || !ProjectToScreen(&s, &light)) {
        visible = 0;
        return;
    }
    visible = 1;
    const float dx = s.x - kFlareCentreX, dy = s.y - kFlareCentreY;
    const float dist = std::sqrt(dx * dx + dy * dy);
    // For a light at (480, 360) the offset is (160, 120), the distance 200 and the direction (0.8,
    // 0.6). The zero test avoids dividing when the light is exactly at the centre.
    direction = dist != 0.0f ? ScreenPoint{dx / dist, dy / dist} : ScreenPoint{0, 0};
    // Falls from 1 at the centre to 0 at 400 pixels, the distance of a screen corner; 200 pixels
    // gives 0.5.
    intensity = 1.0f - dist * 0.0025f;
    if (intensity < 0.0f) intensity = 0.0f;
    if (intensity > 1.0f) intensity = 1.0f;
    // corners[0] holds the element's centre until Render replaces it with a real corner. With the
    // light at (480, 360), axis position 0.5 gives (400, 300) and -1 gives the mirrored point
    // (160, 120).
    for (FlareElement& e : elements)
        e.corners[0] = {kFlareCentreX + e.axisPosition * dist * direction.x,
                        kFlareCentreY + e.axisPosition * dist * direction.y};
}

void LensFlare::Render(VxCamera* camera) {
    // These exits come before the camera update begins, so that each successful begin is matched
    // by the end at the bottom.
    if (!camera || disabled || !visible || intensity == 0.0f) return;
    if (!VxCameraBeginUpdate(camera)) return;
    const VxRaster* target = camera->frameBuffer;
    // Tick works in 640 x 480; these factors map to the real raster, such as 0.8 across for one
    // 512 wide.
    const float fx = target ? float(target->width) / kFlareScreenWidth : 1.0f;
    const float fy = target ? float(target->height) / kFlareScreenHeight : 1.0f;
    VxRenderStateSet(vxRENDERSTATESHADEMODE, FlareState(2));
    // Depth test and depth write are both off: the light's visibility was already decided in Tick,
    // and the sprites must not leave depth behind.
    VxRenderStateSet(vxRENDERSTATEZTESTENABLE, FlareState(0));
    VxRenderStateSet(vxRENDERSTATEZWRITEENABLE, FlareState(0));
    // Source 5 with destination 2 is the additive pair; the glow queues the same two values.
    VxRenderStateSet(vxRENDERSTATESRCBLEND, FlareState(5));
    VxRenderStateSet(vxRENDERSTATEDESTBLEND, FlareState(2));
    VxRenderStateSet(vxRENDERSTATETEXTUREFILTER, FlareState(2));
    VxRenderStateSet(vxRENDERSTATEFOGENABLE, FlareState(0));
    VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, FlareState(1));
    for (FlareElement& e : elements) {
        if (!e.texture) continue;
        const ScreenPoint pivot{e.corners[0].x * fx, e.corners[0].y * fy};
        // Half the texture's size times the scale, in raster pixels: 64 wide at scale 2 with fx
        // 0.8 gives 51.2.
        const float hw = e.width * e.scale * 0.5f * fx, hh = e.height * e.scale * 0.5f * fy;
        const float left = pivot.x - hw, top = pivot.y - hh, right = left + 2 * hw, bottom = top + 2 * hh;
        if ((left < 0 && right < 0) || (left > kFlareScreenWidth && right > kFlareScreenWidth) ||
            (top < 0 && bottom < 0) || (top > kFlareScreenHeight && bottom > kFlareScreenHeight))
            continue;
        // Triangle strip order, which the texture coordinates below rely on.
        ScreenPoint c[4] = {{left, top}, {left, bottom}, {right, top}, {right, bottom}};
        if (e.rotate) {
            for (ScreenPoint& p : c) {
                const float x = p.x - pivot.x, y = p.y - pivot.y;
                // Rotates the corner about the pivot with the direction as cosine and sine. For
                // direction (0, 1) an offset of (10, 0) becomes (0, 10), so the sprite's right
                // side points from the centre towards the light.
                p = {x * direction.x - y * direction.y + pivot.x,
                     y * direction.x + x * direction.y + pivot.y};
            }
        }
        std::memcpy(e.corners, c, sizeof c);
        VxRaster* raster = e.texture->raster;
        if (!raster) FatalError(kFlareFile, __LINE__, "Invalid Raster");
        VxRenderStateSet(vxRENDERSTATETEXTURERASTER, raster);
        // The fraction is dropped: alpha 255 at intensity 0.5 gives 127. A result of 0 would add
        // nothing, so the element is skipped.
        const uint16_t a = uint16_t(float(e.alpha) * intensity);
        if (a == 0) continue;
        VxSkyIm2DVertex strip[4] = {
            FlareVertex(c[0], 0, 0, camera, e.colour, a), FlareVertex(c[1], 0, 1, camera, e.colour, a),
            FlareVertex(c[2], 1, 0, camera, e.colour, a), FlareVertex(c[3], 1, 1, camera, e.colour, a)};
        VxIm2DRenderPrimitive(vxPRIMTYPETRISTRIP, strip, 4);
    }
    // Puts the destination blend to 6 for later drawing; the other states set above stay as they
    // are.
    VxRenderStateSet(vxRENDERSTATEDESTBLEND, FlareState(6));
    VxRenderStateSet(vxRENDERSTATESRCBLEND, FlareState(5));
    VxCameraEndUpdate(camera);
}

CAttributeHandler* CreateLightGlow(const CAttributePacket&) { return new LightGlow(); }

// The ramp covers cosines 0.87 to 1, so 0.935 gives 0.5.
float GlowFade(float facing) {
    const float e = (facing - 0.87f) / 0.13f;
    return e < 0.0f ? 0.0f : e > 1.0f ? 1.0f : e;
}

LightGlow::LightGlow() {
    LinkMsg(iMsgRunningTick, nullptr, kFlareTickPriority);
    world::InitWorldEventIds();
    SubscribeGameEvent(this, world::ScreenEfxRenderOffId);
    SubscribeGameEvent(this, world::ScreenEfxRenderOnId);
}

LightGlow::~LightGlow() {
    UnlinkMsg(iMsgRunningTick);
    UnsubscribeGameEvent(this, world::ScreenEfxRenderOffId);
    UnsubscribeGameEvent(this, world::ScreenEfxRenderOnId);
    for (FlareElement& e : elements)
        if (e.texture) VxTextureDestroy(e.texture);
}

void LightGlow::HandleAttributes(const CAttributePacket& packet) {
    ReadPlacement(packet, &placement);
    for (CAttributeIterator it(packet, kGlowClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        // Five ids per element here, since a glow has no axis position: id 7 is element 1, field
        // 2, its colour.
        if (id >= 5 * kGlowElements || c.DataSize() < 4) continue;
        FlareElement& e = elements[id / 5];
        const uint32_t word = c.GetWord();
        float real;
        std::memcpy(&real, &word, sizeof real);
        switch (id % 5) {
        case 0: ReadElementTexture(c, &e); break;
        case 1: e.scale = real; break;
        case 2: e.colour = word; break;
        case 3: e.rotate = word ? 1 : 0; break;
        default: e.alpha = word; break;
        }
    }
}

void LightGlow::HandleEvents(const CMsg& msg) {
    if (msg.id == iMsgRunningTick.node) Draw();
}

void LightGlow::HandleEvent(GEventId id, void*) {
    if (id == world::ScreenEfxRenderOffId)
        enabled = 0;
    else if (id == world::ScreenEfxRenderOnId)
        enabled = 1;
}

void LightGlow::Draw() {
    if (!enabled) return;
    VxCamera* camera = mainCamera;
    if (!camera) FatalError(kFlareFile, __LINE__, "Invalid camera");
    VxFrame* frame = VxCameraGetFrame(camera);
    if (!frame) FatalError(kFlareFile, __LINE__, "Invalid camera frame");
    const VxMatrix* m = VxFrameGetLTM(frame);
    if (!m) FatalError(kFlareFile, __LINE__, "Invalid camera frame matrix");
    const VxV3d light = placement.pos;
    const VxV3d up = m->up;
    VxV3d at;
    VxV3dNormalize(&at, &m->at);
    VxV3d toCamera{m->pos.x - light.x, m->pos.y - light.y, m->pos.z - light.z};
    VxV3dNormalize(&toCamera, &toCamera);
    // toCamera runs from the light to the camera, hence the minus sign. A camera at the origin
    // looking along +z at a light at (0, 0, 10) has toCamera (0, 0, -1) and facing 1; a negative
    // value means the light is behind.
    const float facing = -VxV3dDotProduct(&toCamera, &at);
    if (facing < 0.0f) return;
    const float fade = GlowFade(facing);
    int textured = 0;
    float largest = 0.0f;
    for (const FlareElement& e : elements) {
        if (!e.texture) continue;
        ++textured;
        if (e.scale > largest) largest = e.scale;
    }
    if (textured == 0) return;
    const VxSphere sphere{light, largest};
    if (VxCameraFrustumTestSphere(camera, &sphere) == vxFRUSTUMOUTSIDE) return;
    VxV3d s{0, 0, 0};
    ScreenPoint dir{0, 0};
    // This screen direction matters only to elements with rotate set; the squares' positions come
    // from the world position.
    if (ProjectToScreen(&s, &light)) {
        const float dx = s.x - kFlareCentreX, dy = s.y - kFlareCentreY;
        const float dist = std::sqrt(dx * dx + dy * dy);
        if (dist != 0.0f) dir = {dx / dist, dy / dist};
    }
    // The square's second axis: across the view, at right angles to up.
    const VxV3d back{-at.x, -at.y, -at.z};
    VxV3d side;
    VxV3dCrossProduct(&side, &back, &up);
    DrawQueue::BeginTransparentNode();
    for (const FlareElement& e : elements) {
        if (!e.texture) continue;
        const float h = e.scale;
        // Truncates through uint32_t first, then keeps the low 8 bits, so the element's alpha has
        // to be within 0 to 255.
        const uint8_t alpha = uint8_t(uint32_t(fade * float(e.alpha)));
        DrawQueue::Texture(e.texture);
        DrawQueue::RenderState(vxRENDERSTATESRCBLEND, 5);
        DrawQueue::RenderState(vxRENDERSTATEDESTBLEND, 2);
        DrawQueue::RenderState(vxRENDERSTATEVERTEXALPHAENABLE, 1);
        DrawQueue::BeginPrimitive(vxPRIMTYPETRISTRIP, vxIM3D_VERTEXUV | vxIM3D_VERTEXRGBA, 4);
        // Each row is the offset along up, the offset along side, then u and v. So v follows up
        // and u follows side.
        const float corners[4][4] = {{-h, -h, 0, 0}, {h, -h, 0, 1}, {-h, h, 1, 0}, {h, h, 1, 1}};
        for (const auto& c : corners) {
            const float p = c[0], q = c[1];
            // Turns the offsets within the square's own plane; direction (1, 0) leaves them
            // unchanged.
            const float a = e.rotate ? p * dir.x + q * dir.y : p;
            const float b = e.rotate ? q * dir.x - p * dir.y : q;
            DrawQueue::Vertex({light.x + a * up.x + b * side.x, light.y + a * up.y + b * side.y,
                               light.z + a * up.z + b * side.z});
            DrawQueue::TexCoord(c[2], c[3]);
            DrawQueue::Color(uint8_t((e.colour >> 16) & 0xFF), uint8_t((e.colour >> 8) & 0xFF),
                             uint8_t(e.colour & 0xFF), alpha);
        }
        DrawQueue::EndPrimitive();
    }
    // These closing states are queued inside the node as well, so they follow its squares when the
    // queue is drawn.
    DrawQueue::RenderState(vxRENDERSTATESRCBLEND, 5);
    DrawQueue::RenderState(vxRENDERSTATEDESTBLEND, 6);
    DrawQueue::RenderState(vxRENDERSTATEVERTEXALPHAENABLE, 0);
    DrawQueue::EndTransparentNode(&light);
}

}  // namespace VXS::MG::LENSFLARE

// Slot order is drawing order, and empty slots may lie between used ones.
void RenderLensFlares(VxCamera* camera) {
    for (VXS::MG::LENSFLARE::LensFlare* flare : VXS::MG::LENSFLARE::LensFlares.slots)
        if (flare) flare->Render(camera);
}

// Only forgets the pointers; the flares themselves are not destroyed here.
void ResetLensFlares() { VXS::MG::LENSFLARE::LensFlares = {}; }
