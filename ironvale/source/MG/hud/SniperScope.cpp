/*
 * Draws a clump as a full-view HUD overlay when the render message brings a camera, with a red
 * flash beneath it if a pain event came since the last flash. The event only sets a flag; the
 * drawing waits for the message. DrawScope borrows the camera, changing its frame, projection,
 * view window and render states, then puts them back for later users.
 */
#include "SniperScope.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "pipe/p2/vxim3d.h"
#include "ps2/addr.h"
#include "skyim2d.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"

namespace VXS::MG::HUD {

namespace {

constexpr const char* kScopeFile = "source/MG/hud/SniperScope";

CAttributeHandler* CreateSniperScope(const CAttributePacket&) { return new CSniperScope; }
const CClassRegistrar registerSniperScope("CSniperScope", CreateSniperScope);

// The render states the scope changes, saved and put back.
constexpr VxInt32 kSavedStates[] = {vxRENDERSTATESRCBLEND,          vxRENDERSTATEDESTBLEND,
                                    vxRENDERSTATEVERTEXALPHAENABLE, vxRENDERSTATEZWRITEENABLE,
                                    vxRENDERSTATEZTESTENABLE,       vxRENDERSTATECULLMODE,
                                    vxRENDERSTATEFOGENABLE};

void Set(VxInt32 state, uintptr_t value) { VxRenderStateSet(state, reinterpret_cast<void*>(value)); }

// The red flash: raster (0, 0) to (640, 480) whatever the raster's size.
void DrawPainFlash(const VxCamera* camera) {
    const float recipZ = camera->nearPlane != 0.0f ? 1.0f / camera->nearPlane : 0.0f;
    // Strip order: the triangles are corners 0, 1, 2 and 1, 2, 3, sharing the diagonal from (0,
    // 480) to (640, 0).
    const float corners[4][2] = {{0, 0}, {0, kHudHeight}, {kHudWidth, 0}, {kHudWidth, kHudHeight}};
    VxSkyIm2DVertex quad[4]{};
    for (int i = 0; i < 4; ++i) {
        VxSkyIm2DVertex& q = quad[i];
        q.x = corners[i][0];
        q.y = corners[i][1];
        q.z = VxIm2DGetNearScreenZ();
        q.cameraZ = camera->nearPlane;
        q.recipZ = recipZ;
        q.red = 255.0f;
        q.alpha = 128.0f;
    }
    VxIm2DRenderPrimitive(vxPRIMTYPETRISTRIP, quad, 4);
}

}  // namespace

CSniperScope::CSniperScope() {
    painEvent = GameEventIdFromName("SniperScopePainEfx");
    SubscribeGameEvent(this, painEvent);
}

CSniperScope::~CSniperScope() { UnsubscribeGameEvent(this, painEvent); }

void CSniperScope::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "CSniperScope"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // A name that HudIsNone accepts clears the clump, and DrawScope then draws nothing.
        if (c.GetCommandId() == 0 && c.DataSize() > 0)
            clump = HudIsNone(c.GetString()) ? nullptr : FindClumpResourceByName(c.GetString());
    }
}

void CSniperScope::HandleEvent(GEventId id, void* data) {
    // The test against 0 keeps an unresolved painEvent from matching an event with no id.
    if (id != 0 && id == painEvent) painPending = 1;
    Hud::HandleEvent(id, data);
}

void CSniperScope::HandleEvents(const CMsg& msg) {
    // An unregistered renderMsg has a null node, which a message without an id would otherwise
    // match.
    if (msg.id != nullptr && msg.id == renderMsg.node) {
        DrawScope(msg.data ? FromAddr<VxCamera>(msg.data) : nullptr);
        return;
    }
    Hud::HandleEvents(msg);
}

// Empty because the drawing starts from the render message in HandleEvents.
void CSniperScope::Render(VxCamera*) {}

void CSniperScope::DrawScope(VxCamera* camera) {
    if (!camera) FatalError(kScopeFile, __LINE__, "NO HUD CAMERA");
    // Returning here leaves painPending set, so a flash asked for while hidden appears at the next
    // draw that gets through.
    if (!visible || !clump) return;
    VpWorld* world = currentWorld;
    if (world) VpWorldAddCamera(world, camera);
    VxFrame* frame = VxCameraGetFrame(camera);
    VxMatrix saved{};
    VxMatrix identity;
    VxMatrixSetIdentity(&identity);
    if (frame) {
        saved = frame->modelling;
        VxFrameTransform(frame, &identity, vxCOMBINEREPLACE);
        VxMatrix look;
        VxMatrixSetIdentity(&look);
        // Right and at are both negated, a half turn about up, so the camera looks along negative
        // z.
        look.right = {-1.0f, 0.0f, 0.0f};
        look.up = {0.0f, 1.0f, 0.0f};
        look.at = {0.0f, 0.0f, -1.0f};
        look.pos = {0.0f, 0.0f, 0.0f};
        VxMatrix ortho;
        VxMatrixOrthoNormalize(&ortho, &look);
        VxFrameTransform(frame, &ortho, vxCOMBINEREPLACE);
        const VxV3d back{0.0f, 0.0f, kDistance};
        // Post-concatenation moves the turned camera along the parent's z, to (0, 0, kDistance).
        // Pre-concatenation would use the turned axes and end at (0, 0, -kDistance).
        VxFrameTranslate(frame, &back, vxCOMBINEPOSTCONCAT);
    }
    const VxInt32 projection = camera->projectionType;
    const VxV2d window = camera->viewWindow;
    // Under parallel projection the clump's drawn size depends on the view window, not on
    // kDistance.
    VxCameraSetProjection(camera, vxPARALLEL);
    const VxV2d scopeWindow{kViewWindowHeight * kViewWindowAspect, kViewWindowHeight};
    VxCameraSetViewWindow(camera, &scopeWindow);

    if (VxCameraBeginUpdate(camera)) {
        void* states[std::size(kSavedStates)] = {};
        for (size_t i = 0; i < std::size(kSavedStates); ++i) VxRenderStateGet(kSavedStates[i], &states[i]);
        if (painPending) {
            // Source alpha with a destination factor of one adds red to the picture and darkens
            // nothing.
            Set(vxRENDERSTATESRCBLEND, kBlendSrcAlpha);
            Set(vxRENDERSTATEDESTBLEND, kBlendOne);
            Set(vxRENDERSTATEZWRITEENABLE, 0);
            Set(vxRENDERSTATEZTESTENABLE, 0);
            VxRenderStateSet(vxRENDERSTATETEXTURERASTER, nullptr);
            Set(vxRENDERSTATEVERTEXALPHAENABLE, 1);
            Set(vxRENDERSTATEFOGENABLE, 0);
            DrawPainFlash(camera);
            // Cleared only once drawn: several events before a draw give one flash, and a failed
            // camera update keeps it waiting.
            painPending = 0;
        }
        Set(vxRENDERSTATESRCBLEND, uintptr_t(uint32_t(srcBlend)));
        Set(vxRENDERSTATEDESTBLEND, uintptr_t(uint32_t(dstBlend)));
        // With depth test and writes off, the clump covers the scene whatever its depth and leaves
        // the depth buffer unchanged.
        Set(vxRENDERSTATEZWRITEENABLE, 0);
        Set(vxRENDERSTATEZTESTENABLE, 0);
        VpClumpRender(clump);
        for (size_t i = 0; i < std::size(kSavedStates); ++i) VxRenderStateSet(kSavedStates[i], states[i]);
        VxCameraEndUpdate(camera);
    }

    if (world) VpWorldRemoveCamera(world, camera);
    if (frame) {
        // The saved modelling matrix returns with its axes made unit length and perpendicular
        // again.
        VxFrameTransform(frame, &identity, vxCOMBINEREPLACE);
        VxMatrix restored;
        VxMatrixOrthoNormalize(&restored, &saved);
        VxFrameTransform(frame, &restored, vxCOMBINEREPLACE);
    }
    VxCameraSetViewWindow(camera, &window);
    VxCameraSetProjection(camera, projection);
}

}  // namespace VXS::MG::HUD
