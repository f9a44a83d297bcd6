/*
 * Draws each caster into one shared texture and lays that texture over nearby collision triangles.
 * The three hooks registered here make, destroy and align the shared objects; the render message
 * passes through shadowManager as a game event to each CShadow and ends in RenderShadow. That
 * function places the shadow camera, renders the clump, softens and blurs, then calls
 * ProjectShadow, which fills the projection record before the collision callback reads it.
 * Objects, the vertex buffer and the saved lights are shared, so casters are drawn one after
 * another, each overwriting the texture of the last. The camera's axes come from
 * AlignShadowCameraToLight, since drawing moves the camera without turning it.
 */
#include "shadow/shadow.h"

#include <cstring>

#include "LevelResource/levelresource.h"
#include "MG/hooks/hooks.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/surfaces.h"
#include "plugin/collision/vpcollis.h"
#include "ps2/addr.h"
#include "skyim2d.h"
#include "skytexcache.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxraster.h"

uint32_t ShadowRenderActive = 0;

namespace VXS::shadow {

namespace {

constexpr const char* kShadowFile = "source/MG/shadow/shadow";
constexpr const char* kShadowManagerClass = "shadowManager";
constexpr const char* kShadowCameraFormat = "VxCamera*";
constexpr uint16_t kShadowRenderPriority = 0x8000;
// A camera texture can be drawn into by one camera and then read as a texture, which each step
// from caster to projection relies on. The 8888 format keeps an alpha channel, the part the
// projection uses.
constexpr VxInt32 kShadowRasterFlags = vxRASTERTYPECAMERATEXTURE | vxRASTERFORMAT8888;
// Render-state values.
constexpr uint32_t kShadowBlendZero = 1, kShadowBlendOne = 2, kShadowBlendSrcAlpha = 5,
                   kShadowBlendInvSrcAlpha = 6;
constexpr uint32_t kShadowFilterLinear = 2, kShadowAddressClamp = 3;
// A triangle takes the shadow when its normal meets the light below this.
constexpr float kShadowFacing = -0.1f;
// Receivers are lifted this far along their normal against z fighting.
constexpr float kShadowLift = 0.1f;
// The caster's centre sits this far above its frame.
constexpr float kShadowTargetRise = 4.0f;
const CClassRegistrar shadowManagerRegistrar(kShadowManagerClass, CreateShadowManager);
const Startup::MG::WorldEffectsHooks shadowHooks{InitShadows, ShutdownShadows, AlignShadowCameraToLight};
// The bool exists to make the call run during static initialisation; the hook table has static
// storage, so its address stays good afterwards.
const bool shadowHooksSet = (Startup::MG::SetWorldEffectsHooks(&shadowHooks), true);

// Looked up by the first CShadow and kept from then on. shadowManager sends nothing while it is 0.
GEventId renderShadowId = 0;

// A triangle list waiting to be drawn. Triangles go in whole, so count stays a multiple of three,
// up to 1500 vertices or 500 triangles.
struct ShadowBuffer {
    VxIm3DVertex vertices[kShadowVertices];
    int32_t count;
};
ShadowBuffer buffer;

// Two parallel arrays of which the first count entries are valid. The light pointers are held just
// between SaveWorldLightFlags and RestoreWorldLightFlags, inside one RenderShadow call.
struct SavedLights {
    VpLight* lights[kShadowSavedLights];
    uint8_t flags[kShadowSavedLights];
    int32_t count;
};
SavedLights savedLights;

// What the triangle callback needs of the projection.
struct Projection {
    // World space to texture space: x and y run from 0 to 1 across the texture, z is the depth
    // from the shadow camera as a fraction of its range.
    VxMatrix matrix;
    // The direction the light travels in, so a surface facing it gives a negative dot product.
    VxV3d light;
    bool fade;
    uint8_t alpha;
};
Projection projection;

// Render states are passed as pointers, so small integers travel inside the pointer value itself.
void* ShadowState(uintptr_t value) { return reinterpret_cast<void*>(value); }
void SetShadowState(VxInt32 state, uintptr_t value) { VxRenderStateSet(state, ShadowState(value)); }

float ShadowDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Gives the camera its own frame and an n by n z raster but no colour raster. InitShadows attaches
// one to the shadow camera; the work camera gets one for each draw.
VxCamera* CreateShadowCamera(int32_t n) {
    VxCamera* camera = VxCameraCreate();
    if (!camera) FatalError(kShadowFile, __LINE__, "could not create camera");
    VxCameraSetFrame(camera, VxFrameCreate());
    if (!VxCameraGetFrame(camera)) FatalError(kShadowFile, __LINE__, "could not create camera");
    VxFrameSetIdentity(VxCameraGetFrame(camera));
    if (VxRaster* z = VxRasterCreate(n, n, 0, vxRASTERTYPEZBUFFER)) {
        VxCameraSetZRaster(camera, z);
        VxCameraSetProjection(camera, vxPARALLEL);
    }
    return camera;
}

VxRaster* CreateShadowRaster(int32_t n) {
    VxRaster* raster = VxRasterCreate(n, n, 32, kShadowRasterFlags);
    if (!raster) FatalError(kShadowFile, __LINE__, "Could not create raster");
    return raster;
}

void DestroyShadowCamera(VxCamera*& camera) {
    if (!camera) return;
    if (VxFrame* frame = VxCameraGetFrame(camera)) {
        // The frame is taken off the camera before it is destroyed, so the camera never points at
        // a dead frame.
        VxCameraSetFrame(camera, nullptr);
        VxFrameDestroy(frame);
    }
    if (camera->zBuffer) VxRasterDestroy(camera->zBuffer);
    // The colour raster is merely let go, because Objects owns it and ShutdownShadows destroys it
    // separately. The z raster belongs to this camera alone and was destroyed above.
    camera->frameBuffer = nullptr;
    camera->zBuffer = nullptr;
    VxCameraDestroy(camera);
    camera = nullptr;
}

void DestroyShadowRaster(VxRaster*& raster) {
    if (!raster) return;
    // The texture cache lock is dropped first, so the cache is not left with a lock on a raster
    // that is gone.
    VxSkyTexCacheLockRaster(raster, 0);
    VxRasterDestroy(raster);
    raster = nullptr;
}

VpWorld* ShadowWorld() { return currentWorld; }

// Every light of the current world unlit while the caster is drawn.
void SaveWorldLightFlags() {
    savedLights.count = 0;
    if (VpWorld* world = ShadowWorld())
        VpWorldEachLight(
            world,
            [](VpLight* light, void*) -> VpLight* {
                if (savedLights.count == kShadowSavedLights) return light;
                savedLights.lights[savedLights.count] = light;
                // The flags are copied before they are cleared. With no flags set the light does
                // not act on the caster.
                savedLights.flags[savedLights.count++] = light->object.object.flags;
                light->object.object.flags = 0;
                // Returning the light keeps the iteration going to the next one.
                return light;
            },
            nullptr);
}

void RestoreWorldLightFlags() {
    for (int32_t i = 0; i < savedLights.count; ++i)
        savedLights.lights[i]->object.object.flags = savedLights.flags[i];
    // With the count back at 0, a second call changes nothing.
    savedLights.count = 0;
}

// Draws the queue with whatever texture and blend states are current. A null matrix means the
// vertices are already in world space, and VxIm3DEnd is paired with a transform that succeeded.
// The count is cleared even if the transform fails, so no triangle is left over to be drawn with
// another caster's texture.
void FlushShadowVertices() {
    if (buffer.count > 0 && VxIm3DTransform(buffer.vertices, uint32_t(buffer.count), nullptr,
                                            vxIM3D_VERTEXXYZ | vxIM3D_VERTEXRGBA | vxIM3D_VERTEXUV)) {
        VxIm3DRenderPrimitive(vxPRIMTYPETRILIST);
        VxIm3DEnd();
    }
    buffer.count = 0;
}

void EmitShadowTriangle(const VxV3d* const vertices[3], const VxV3d& normal, uint16_t surfaceFlags) {
    if (surfaceFlags & fysx::kSurfaceNoDecal) return;
    // A floor with normal (0, 1, 0) under a light going (0, -1, 0) gives -1 and passes; a wall
    // beside that light gives 0 and is refused. Written as a negated test, it also refuses a
    // result that is not a number.
    if (!(ShadowDot(normal, projection.light) < kShadowFacing)) return;
    VxV3d t[3];
    for (int i = 0; i < 3; ++i) VxV3dTransformPoints(&t[i], vertices[i], 1, &projection.matrix);
    // Drops triangles that lie wholly near the shadow camera. With a half window of 10 and no
    // fade, a depth of 4 gives 0.4 and a depth of 6 gives 0.6, so one corner at depth 6 is enough
    // to keep the triangle.
    if (t[0].z < 0.5f && t[1].z < 0.5f && t[2].z < 0.5f) return;
    // A triangle is dropped only if its three corners are past the same edge. One that straddles
    // the texture, or covers it with all corners outside, is kept.
    if ((t[0].x < 0 && t[1].x < 0 && t[2].x < 0) || (t[0].x > 1 && t[1].x > 1 && t[2].x > 1)) return;
    if ((t[0].y < 0 && t[1].y < 0 && t[2].y < 0) || (t[0].y > 1 && t[1].y > 1 && t[2].y > 1)) return;
    // Leaves room for three more vertices: at 1497 the triangle still fits and fills the buffer to
    // 1500, and the next call flushes first.
    if (buffer.count >= kShadowVertices - 2) FlushShadowVertices();
    for (int i = 0; i < 3; ++i) {
        VxIm3DVertex& v = buffer.vertices[buffer.count++];
        v.objVertex = {vertices[i]->x + kShadowLift * normal.x, vertices[i]->y + kShadowLift * normal.y,
                       vertices[i]->z + kShadowLift * normal.z};
        // Taken from the corner before the lift, so lifting does not shift the shadow on the
        // surface.
        v.u = t[i].x;
        v.v = t[i].y;
        if (projection.fade) {
            // The shadow weakens with the square of the depth and is gone where z reaches 1. With
            // alpha 127 and z 0.5, f is 0.75 and a becomes 95; a colour part of 255 then becomes
            // 255 * 95 >> 8 = 94.
            const float f = 1.0f - t[i].z * t[i].z;
            const uint32_t a = f < 0.0f ? 0u : uint32_t(int32_t(f * float(projection.alpha))) & 0xFF;
            v.colour = {uint8_t((uint32_t(Settings.colour[0]) * a) >> 8),
                        uint8_t((uint32_t(Settings.colour[1]) * a) >> 8),
                        uint8_t((uint32_t(Settings.colour[2]) * a) >> 8), uint8_t(a)};
        } else {
            // Without fade the strength is the same at any depth, and Settings.colour is not used.
            v.colour = {projection.alpha, projection.alpha, projection.alpha, projection.alpha};
        }
    }
}

// Returning the triangle lets the query go on to the next one.
VpCollisionTriangle* ShadowTriangleCallback(VpIntersection*, VpWorldSector* sector,
                                            VpCollisionTriangle* triangle, void*, VxReal) {
    const VxV3d* const v[3] = {triangle->vertices[0], triangle->vertices[1], triangle->vertices[2]};
    EmitShadowTriangle(v, triangle->normal, SurfaceList::GetTriangleFlags(sector, triangle));
    return triangle;
}

// Reads the word's bits as a float, without converting the number. The caller must have made sure
// that the command holds at least 4 bytes.
float ShadowReal(const CAttributeCommand& c) {
    float v;
    const uint32_t w = c.GetWord();
    std::memcpy(&v, &w, sizeof v);
    return v;
}

}  // namespace

// A command that a packet leaves out keeps its former value, since HandleAttributes puts no
// defaults back.
ShadowSettings Settings;
ShadowObjects Objects = {};

GEventId RenderShadowEventId() { return renderShadowId; }
int32_t ShadowVertexCount() { return buffer.count; }
const VxIm3DVertex* ShadowVertices() { return buffer.vertices; }
const VxMatrix& ShadowProjectionMatrix() { return projection.matrix; }

// Uses the light and matrix left by the last ProjectShadow. Before the first one the light is
// zero, so the facing test refuses every triangle.
void EmitShadowTriangleFor(const VxV3d vertices[3], const VxV3d& normal, uint16_t surfaceFlags) {
    const VxV3d* const v[3] = {&vertices[0], &vertices[1], &vertices[2]};
    EmitShadowTriangle(v, normal, surfaceFlags);
}

// The clump is borrowed: it is not destroyed here and must stay alive for as long as events can
// reach this object.
CShadow::CShadow(VpClump* caster, float radius) : radius(radius), caster(caster) {
    if (!renderShadowId) renderShadowId = GameEventIdFromName("rendershadow");
    SubscribeGameEvent(this, renderShadowId);
}

CShadow::~CShadow() { UnsubscribeGameEvent(this, renderShadowId); }

void CShadow::HandleEvent(GEventId id, void* data) {
    // shadowManager sends null when its message carries no camera, and then there is nothing to
    // draw into.
    if (id == renderShadowId && data) RenderShadow(this, static_cast<VxCamera*>(data));
}

CAttributeHandler* CreateShadowManager(const CAttributePacket&) { return new shadowManager(); }

shadowManager::shadowManager() {
    ReLinkMsg(renderMsg, "render", kShadowCameraFormat);
    // ReLinkMsg is given no priority, so its link is taken off again and replaced by one at
    // kShadowRenderPriority.
    UnlinkMsg(renderMsg);
    LinkMsg(renderMsg, kShadowCameraFormat, kShadowRenderPriority);
}

shadowManager::~shadowManager() { UnlinkAndUnRegisterMsg(renderMsg); }

void shadowManager::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, kShadowManagerClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // Each command below reads a 32-bit word, so shorter data is skipped.
        if (c.DataSize() < 4) continue;
        const uint32_t word = c.GetWord();
        switch (c.GetCommandId()) {
        case 0: Settings.intensity = ShadowReal(c); break;
        case 1: Settings.fade = word; break;
        // The attribute is in tens of world units: 2.5 gives a fade distance of 25.
        case 2: Settings.fadeDistance = ShadowReal(c) * 10.0f; break;
        case 3: Settings.blurPasses = word; break;
        case 4: Settings.soften = word; break;
        case 5: Settings.enabled = word; break;
        case 6:
            // The word holds red, green and blue from bit 16 downwards. 0xFF8000 is stored as 0,
            // 127, 255.
            Settings.colour[0] = uint8_t(255 - ((word >> 16) & 0xFF));
            Settings.colour[1] = uint8_t(255 - ((word >> 8) & 0xFF));
            Settings.colour[2] = uint8_t(255 - (word & 0xFF));
            break;
        default: break;
        }
    }
}

void shadowManager::HandleEvents(const CMsg& msg) {
    // The node is tested first so that an unregistered message cannot match an event with a null
    // id.
    if (renderMsg.node && msg.id == renderMsg.node && renderShadowId)
        SendGameEvent(renderShadowId, msg.data ? FromAddr<VxCamera>(msg.data) : nullptr);
}

// Moves the camera without turning it, using the far plane it has at the time of the call. Looking
// straight down with a far plane of 20, a target at height 10 puts the camera at height 16.
void PlaceShadowCamera(const VxV3d& target) {
    VxFrame* frame = VxCameraGetFrame(Objects.shadowCamera);
    VxMatrix& m = frame->modelling;
    const float back = 0.3f * Objects.shadowCamera->farPlane;
    m.pos = {target.x - back * m.at.x, target.y - back * m.at.y, target.z - back * m.at.z};
    // The matrix was edited by hand, so what its type flags said about it may no longer hold.
    m.flags &= ~vxMATRIXTYPEMASK;
    VxFrameOrthoNormalize(frame);
}

// The view window is a half extent: RenderShadow passes twice the radius, so radius 5 gives x =
// 10, a picture 20 units across and a far plane of 20.
void SetShadowCameraSize(float x) {
    VxCamera* camera = Objects.shadowCamera;
    VxCameraSetFarClipPlane(camera, 2.0f * x);
    VxCameraSetNearClipPlane(camera, 0.001f * x);
    const VxV2d window{x, x};
    VxCameraSetViewWindow(camera, &window);
}

VxBBox BuildShadowQueryBox(const VxV3d& p, float r) {
    VxBBox box;
    box.inf = {p.x - 4 * r, p.y - 2 * r, p.z - 4 * r};
    box.sup = {p.x + 4 * r, p.y + 2 * r, p.z + 4 * r};
    const VxV3d& at = VxCameraGetFrame(Objects.shadowCamera)->modelling.at;
    const float v[3] = {Settings.fadeDistance * at.x, Settings.fadeDistance * at.y,
                        Settings.fadeDistance * at.z};
    float* sup[3] = {&box.sup.x, &box.sup.y, &box.sup.z};
    float* inf[3] = {&box.inf.x, &box.inf.y, &box.inf.z};
    // Stretches just the side the light travels towards, whether or not fade is switched on. With
    // r = 5 at the origin, a light straight down and a fade distance of 25, inf.y goes from -10 to
    // -35 while sup.y stays 10.
    for (int i = 0; i < 3; ++i) *(v[i] > 0 ? sup[i] : inf[i]) += v[i];
    return box;
}

// Draws a rectangle as a strip of two triangles in plain white, so the texture comes through
// unchanged. `o` shifts the texture coordinates of all four corners, and a recipZ of 0 is kept
// from being divided by.
void DrawShadowQuad(float x0, float y0, float x1, float y1, float z, float recipZ, float o) {
    const float corners[4][4] = {
        {x0, y0, o, o}, {x0, y1, o, o + 1}, {x1, y0, o + 1, o}, {x1, y1, o + 1, o + 1}};
    VxSkyIm2DVertex strip[4] = {};
    for (int i = 0; i < 4; ++i) {
        VxSkyIm2DVertex& v = strip[i];
        v.x = corners[i][0], v.y = corners[i][1], v.z = z;
        v.cameraZ = recipZ != 0.0f ? 1.0f / recipZ : 0.0f;
        v.recipZ = recipZ;
        v.u = corners[i][2], v.v = corners[i][3];
        v.red = v.green = v.blue = v.alpha = 255.0f;
    }
    VxIm2DRenderPrimitive(vxPRIMTYPETRISTRIP, strip, 4);
}

// Copies source over destination through the linear filter, which averages neighbouring texels.
// The shift of 0.5 / w is 1/128 for a 64 wide destination, one texel of a 128 wide source. The two
// rasters must differ, as one is read while the other is drawn.
void SoftenShadowTexture(VxRaster* destination, VxRaster* source) {
    VxCamera* work = Objects.workCamera;
    const float w = float(destination->width);
    work->frameBuffer = destination;
    if (VxCameraBeginUpdate(work)) {
        // One and zero replace the old contents, alpha included, instead of mixing with them. The
        // depth test is off because nothing here clears the work camera's z raster.
        SetShadowState(vxRENDERSTATESRCBLEND, kShadowBlendOne);
        SetShadowState(vxRENDERSTATEDESTBLEND, kShadowBlendZero);
        SetShadowState(vxRENDERSTATEZTESTENABLE, 0);
        SetShadowState(vxRENDERSTATETEXTUREFILTER, kShadowFilterLinear);
        VxRenderStateSet(vxRENDERSTATETEXTURERASTER, source);
        DrawShadowQuad(0, 0, w, w, VxIm2DGetFarScreenZ(), 1.0f / work->farPlane, 0.5f / w);
        SetShadowState(vxRENDERSTATEZTESTENABLE, 1);
        SetShadowState(vxRENDERSTATESRCBLEND, kShadowBlendSrcAlpha);
        SetShadowState(vxRENDERSTATEDESTBLEND, kShadowBlendInvSrcAlpha);
        VxCameraEndUpdate(work);
    }
    work->frameBuffer = nullptr;
}

// Each pass copies the texture to the work raster shifted by one texel, then copies it back
// unshifted, filtering on the way. The result therefore ends in `texture` after any number of
// passes, and the two rasters must not be the same.
void BlurShadowTexture(VxRaster* texture, VxRaster* workRaster, uint32_t passes) {
    VxCamera* work = Objects.workCamera;
    const float w = float(texture->width);
    for (uint32_t i = 0; i < passes; ++i) {
        work->frameBuffer = workRaster;
        if (VxCameraBeginUpdate(work)) {
            SetShadowState(vxRENDERSTATESRCBLEND, kShadowBlendOne);
            SetShadowState(vxRENDERSTATEDESTBLEND, kShadowBlendZero);
            SetShadowState(vxRENDERSTATEZTESTENABLE, 0);
            SetShadowState(vxRENDERSTATETEXTUREFILTER, kShadowFilterLinear);
            VxRenderStateSet(vxRENDERSTATETEXTURERASTER, texture);
            DrawShadowQuad(0, 0, w, w, VxIm2DGetFarScreenZ(), 1.0f / work->farPlane, 1.0f / w);
            VxCameraEndUpdate(work);
        }
        work->frameBuffer = texture;
        if (VxCameraBeginUpdate(work)) {
            // The blend, depth and filter states set in the first half still hold here and are put
            // back after this draw.
            VxRenderStateSet(vxRENDERSTATETEXTURERASTER, workRaster);
            DrawShadowQuad(0, 0, w, w, VxIm2DGetFarScreenZ(), 1.0f / work->farPlane, 0);
            SetShadowState(vxRENDERSTATEZTESTENABLE, 1);
            SetShadowState(vxRENDERSTATESRCBLEND, kShadowBlendSrcAlpha);
            SetShadowState(vxRENDERSTATEDESTBLEND, kShadowBlendInvSrcAlpha);
            VxCameraEndUpdate(work);
        }
    }
    work->frameBuffer = nullptr;
}

// Has to be called inside the camera's update. Texture and blend states are set before the query
// because a full buffer is flushed from within it.
void ProjectShadow(VxRaster* texture, const VxBBox& box, float b, float c) {
    VxRenderStateSet(vxRENDERSTATETEXTURERASTER, texture);
    // Coordinates outside 0 to 1 take the edge texel, which is clear unless the caster reaches the
    // border of the texture.
    SetShadowState(vxRENDERSTATETEXTUREADDRESS, kShadowAddressClamp);
    SetShadowState(vxRENDERSTATEVERTEXALPHAENABLE, 1);
    SetShadowState(vxRENDERSTATETEXTUREFILTER, kShadowFilterLinear);
    // The source adds nothing; the picture is only scaled, by one minus alpha here or by alpha
    // when the intensity is negative.
    SetShadowState(vxRENDERSTATESRCBLEND, kShadowBlendZero);
    if (b >= 0.0f) {
        SetShadowState(vxRENDERSTATEDESTBLEND, kShadowBlendInvSrcAlpha);
    } else {
        SetShadowState(vxRENDERSTATEDESTBLEND, kShadowBlendSrcAlpha);
        b = -b;
    }
    const VxMatrix& camera = VxCameraGetFrame(Objects.shadowCamera)->modelling;
    projection.light = camera.at;
    const float d = Objects.shadowCamera->viewWindow.x;
    VxMatrixInvert(&projection.matrix, &camera);
    // Camera x from -d to d becomes 0.5 to -0.5, and the shift below makes that 1 to 0: with d =
    // 10, x = 10 lands at 0 and x = -10 at 1. Depth is divided by c + d, so with c = 25 a depth of
    // 35 gives 1, where the fade ends.
    const VxV3d scale{-0.5f / d, -0.5f / d, 1.0f / (c + d)};
    VxMatrixScale(&projection.matrix, &scale, vxCOMBINEPOSTCONCAT);
    const VxV3d shift{0.5f, 0.5f, 0.0f};
    VxMatrixTranslate(&projection.matrix, &shift, vxCOMBINEPOSTCONCAT);
    projection.fade = c > 0.0f;
    // The magnitude must not exceed 1 to fit the byte; 0.5 gives 127.
    projection.alpha = uint8_t(int32_t(b * 255.0f));
    buffer.count = 0;
    // The level's separate collision world is preferred, with the drawn world as the fallback.
    VpWorld* world = LevelCollisionWorld ? LevelCollisionWorld : currentWorld;
    if (world) {
        VpIntersection query{};
        query.type = vpINTERSECTBOX;
        query.t.box = box;
        VpCollisionWorldQuery(world, &query, ShadowTriangleCallback, nullptr);
    }
    FlushShadowVertices();
    SetShadowState(vxRENDERSTATEDESTBLEND, kShadowBlendInvSrcAlpha);
    SetShadowState(vxRENDERSTATESRCBLEND, kShadowBlendSrcAlpha);
}

// Opens and closes the update of each camera it uses, so it must be called outside any camera
// update.
void RenderShadow(CShadow* shadow, VxCamera* camera) {
    ShadowObjects& o = Objects;
    if (!Settings.enabled || !o.shadowCamera || !o.shadowRaster || !o.workRasters[0] || !o.workRasters[1] ||
        !o.workCamera || !shadow->caster || !camera)
        return;
    VxFrame* casterFrame = VpClumpGetFrame(shadow->caster);
    if (!casterFrame) return;
    const VxV3d p = casterFrame->modelling.pos;
    PlaceShadowCamera({p.x, p.y + kShadowTargetRise, p.z});
    SetShadowCameraSize(2.0f * shadow->radius);
    const VxBBox box = BuildShadowQueryBox(p, shadow->radius);
    const VxSphere sphere{p, 2.0f * shadow->radius};
    // A caster out of view ends here, before lights are changed or rasters locked, so there is
    // nothing to undo.
    if (VxCameraFrustumTestSphere(camera, &sphere) == vxFRUSTUMOUTSIDE) return;
    SaveWorldLightFlags();
    casterFrame->modelling.flags &= ~vxMATRIXTYPEMASK;
    VxFrameOrthoNormalize(casterFrame);
    VxRaster* const pinned[3] = {o.shadowRaster, o.workRasters[0], o.workRasters[1]};
    // The three rasters are drawn and read in turn until the projection is done. The loop at the
    // end must release each lock taken here.
    for (VxRaster* r : pinned) VxSkyTexCacheLockRaster(r, 1);
    // Alpha 0 marks the texels the caster does not cover; at a positive intensity they leave the
    // picture as it was.
    VxRGBA clear{255, 255, 255, 0};
    VxCameraClear(o.shadowCamera, &clear, vxCAMERACLEARIMAGE | vxCAMERACLEARZ);
    VpWorld* world = ShadowWorld();
    if (world) VpWorldAddCamera(world, o.shadowCamera);
    if (VxCameraBeginUpdate(o.shadowCamera)) {
        void* zWrite = nullptr;
        void* zTest = nullptr;
        // The z states are saved and put back, since the caster is drawn with neither depth test
        // nor depth writes.
        VxRenderStateGet(vxRENDERSTATEZWRITEENABLE, &zWrite);
        VxRenderStateGet(vxRENDERSTATEZTESTENABLE, &zTest);
        SetShadowState(vxRENDERSTATEZWRITEENABLE, 0);
        SetShadowState(vxRENDERSTATEZTESTENABLE, 0);
        ShadowRenderActive = 1;
        VpClumpRender(shadow->caster);
        ShadowRenderActive = 0;
        VxRenderStateSet(vxRENDERSTATEZWRITEENABLE, zWrite);
        VxRenderStateSet(vxRENDERSTATEZTESTENABLE, zTest);
        VxCameraEndUpdate(o.shadowCamera);
    }
    // Stands outside the update block so that the lights come back even if the update could not
    // begin.
    RestoreWorldLightFlags();
    if (Settings.soften) {
        SoftenShadowTexture(o.workRasters[0], o.shadowRaster);
        o.texture = o.workRasters[0];
    } else {
        o.texture = o.shadowRaster;
    }
    // Softening may have put the picture in the first work raster, so the blur takes the second
    // one as its scratch space.
    if (Settings.blurPasses > 0) BlurShadowTexture(o.texture, o.workRasters[1], Settings.blurPasses);
    if (world) VpWorldRemoveCamera(world, o.shadowCamera);
    if (VxCameraBeginUpdate(camera)) {
        ProjectShadow(o.texture, box, Settings.intensity, Settings.fade ? Settings.fadeDistance : 0.0f);
        VxCameraEndUpdate(camera);
    }
    for (VxRaster* r : pinned) VxSkyTexCacheLockRaster(r, 0);
}

}  // namespace VXS::shadow

using namespace VXS::shadow;

void InitShadows() {
    ShadowObjects& o = Objects;
    o.shadowCamera = CreateShadowCamera(kShadowTextureSize);
    o.shadowRaster = CreateShadowRaster(kShadowTextureSize);
    VxCameraSetRaster(o.shadowCamera, o.shadowRaster);
    // The size follows the setting at the time of this call. A soften attribute that arrives later
    // changes the drawing steps, not the rasters.
    const int32_t s = Settings.soften ? kShadowSoftSize : kShadowTextureSize;
    o.workCamera = CreateShadowCamera(s);
    o.workRasters[0] = CreateShadowRaster(s);
    o.workRasters[1] = CreateShadowRaster(s);
    o.texture = o.shadowRaster;
}

void ShutdownShadows() {
    ShadowObjects& o = Objects;
    DestroyShadowCamera(o.shadowCamera);
    DestroyShadowCamera(o.workCamera);
    DestroyShadowRaster(o.shadowRaster);
    DestroyShadowRaster(o.workRasters[0]);
    DestroyShadowRaster(o.workRasters[1]);
    // Also clears `texture`, which merely pointed at one of the rasters above, and `light`, which
    // belongs to the world.
    o = {};
}

void AlignShadowCameraToLight() {
    ShadowObjects& o = Objects;
    if (!o.shadowCamera) return;
    // Forgets the light of the level before, which may no longer exist.
    o.light = nullptr;
    if (VpWorld* world = currentWorld)
        VpWorldEachLight(
            world,
            [](VpLight* light, void*) -> VpLight* {
                // The iteration is not stopped at a match, so the last directional light found is
                // the one used.
                if (light->object.object.subType == vpLIGHTDIRECTIONAL) Objects.light = light;
                return light;
            },
            nullptr);
    VxFrame* frame = VxCameraGetFrame(o.shadowCamera);
    if (!frame) FatalError(kShadowFile, __LINE__, "Invalid Camera Frame");
    VxMatrix& m = frame->modelling;
    if (o.light) {
        auto* lightFrame = static_cast<VxFrame*>(o.light->object.object.parent);
        if (!lightFrame) FatalError(kShadowFile, __LINE__, "Invalid Light Matrix");
        const VxMatrix& l = lightFrame->modelling;
        // Just the axes are taken over; RenderShadow sets the position for each caster.
        m.right = l.right;
        m.up = l.up;
        m.at = l.at;
        m.flags &= ~vxMATRIXTYPEMASK;
        VxMatrixMarkChanged(&m);
        VxMatrixOrthoNormalize(&m, &m);
    } else {
        // These axes are already perpendicular and of unit length, so this branch needs no
        // orthonormalising.
        m.right = {1, 0, 0};
        m.up = {0, 0, 1};
        m.at = {0, -1, 0};
        m.flags &= ~vxMATRIXTYPEMASK;
    }
    // The matrix was written directly, so the frame has to be told that it changed.
    VxFrameMarkDirty(frame);
}
