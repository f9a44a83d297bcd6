/*
 * Draws one world pass for each render-in message: the handler takes the camera from the message,
 * renders the world through it and sends the render-out message, so that passes can be chained.
 * Most attributes are stored and read by the next pass, while a few act during attribute handling,
 * such as taking over the framework's current world or rebuilding the world with new flags. Render
 * states are saved before the pass sets its own and put back before the camera update ends. The
 * world pointer can be null after a failed lookup, so code that uses it tests it first.
 */
#include "MGWorld/mgworld.h"

#include <cmath>

#include "MG/hooks/hooks.h"
#include "classfactory.h"
#include "plugin/lightmap/vplightmap.h"
#include "plugin/lodatomic/vplodatm.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "skydevice.h"
#include "startup/sky/sky.h"
#include "vpworld.h"
#include "vtmipmapk.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::world {

namespace {

constexpr const char* kClassName = "MGWorld";
const CClassRegistrar registrar(kClassName, CreateMGWorld);

// Length of the bounding box's diagonal, 0 for a null world. Extents of 300, 400 and 0 give 500.
float Diagonal(const VpWorld* world) {
    if (!world) return 0.0f;
    const VxV3d& sup = world->boundingBox.sup;
    const VxV3d& inf = world->boundingBox.inf;
    const float dx = sup.x - inf.x, dy = sup.y - inf.y, dz = sup.z - inf.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

CAttributeHandler* CreateMGWorld(const CAttributePacket& packet) { return new MGWorld(packet); }

MGWorld::MGWorld(const CAttributePacket& packet) : draw(&MGWorld::RenderWorld) {
    SetObjectClipping(1);
    world = static_cast<VpWorld*>(FindResourceByType(packet, "vxID_WORLD"));
    if (!world) {
        // Deletion is queued, not immediate, so the object can still receive calls with a null
        // world.
        QueueDelete();
        return;
    }
    worldFlags.Take(world);
}

MGWorld::~MGWorld() {
    // Hands the place back only while this world still holds it. If another world has become
    // current since, the globals are left to that one.
    if (world && currentWorld == world) {
        // Back to the world this one replaced (none: no current world).
        if (previousCurrentWorld) MoveWorldContents(world, previousCurrentWorld);
        currentWorld = previousCurrentWorld;
        worldSlots[0] = previousCurrentWorld;
    }
    messages.Drop(*this);
}

void MGWorld::MakeCurrentWorld() {
    // Already current: the world it replaced stays the one to go back to.
    if (!world || currentWorld == world) return;
    // Saved before currentWorld is overwritten, because the destructor needs it to undo the
    // change.
    previousCurrentWorld = currentWorld;
    if (previousCurrentWorld) MoveWorldContents(previousCurrentWorld, world);
    currentWorld = world;
    worldSlots[0] = world;
}

void MGWorld::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, kClassName); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        float real = 0.0f;
        const bool hasWord = CommandWord(c, &word);
        CommandReal(c, &real);
        // Offered before the word test because a render message name may be shorter than four
        // bytes.
        messages.HandleCommand(*this, c);
        // Ids 6 to 11 become offsets 0 to 5. A smaller id wraps to a huge unsigned offset, which
        // TakeAttribute refuses, so id 5 still reaches the switch.
        if (!hasWord || states.TakeAttribute(c.GetCommandId() - 6, word)) continue;
        switch (c.GetCommandId()) {
        case 5:
            if (word) MakeCurrentWorld();
            break;
        case 12: objectClipping = word; break;
        case 13: worldFlags.Switch(kWorldPrelit, word != 0); break;
        case 14: worldFlags.Switch(kWorldDynamicLighting, word != 0); break;
        case 15:
            // The mask keeps the style within 0 to 7, so 9 selects style 1.
            if (world && VpLightmapCountWorldTextures(world) != 0) VpLightmapSetWorldStyle(word & 7, world);
            break;
        case 16:
            if (word <= 1) fogType = int32_t(word);
            break;
        case 17: fogDistance = real; break;
        case 18:
            if (word <= 3) fogMode = int32_t(word);
            break;
        case 19: fogDensity = real; break;
        case 20: spareDistance = real; break;
        case 21: fogColour = word; break;
        case 22:
            // Alpha sits in the top byte, then red, green and blue: 0x80FF2010 gives red 255,
            // green 32, blue 16 and alpha 128.
            clearColour = VxRGBA{uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24)};
            break;
        case 23: clearColourBuffer = word; break;
        case 24: clearZBuffer = word; break;
        // The attribute is a percentage: 0.5 gives the default factor 0.005.
        case 25: nearFactor = real * 0.01f; break;
        case 26:
            farFactor = real * 0.01f;
            if (world && mainCamera) VtMipmapKWorldCompute(world, mainCamera);
            break;
        default: break;
        }
    }
    // Done once after the loop, so a packet that changes both flags causes a single rebuild.
    worldFlags.Apply(world);
}

void MGWorld::HandleEvents(const CMsg& msg) {
    if (!messages.IsIn(msg) || rendering) return;
    rendering = true;
    auto* camera = msg.data ? FromAddr<VxCamera>(msg.data) : nullptr;
    if (camera && world) Render(camera);
    // Sent even without a camera or world, so the rest of the chain still runs. The guard is still
    // set here, which stops a chain that leads back to this behaviour.
    messages.Forward(msg.data);
    rendering = false;
}

void MGWorld::Render(VxCamera* camera) {
    VpWorldAddCamera(world, camera);
    VxCameraClear(camera, &clearColour,
                  4 | (clearZBuffer ? vxCAMERACLEARZ : 0) | (clearColourBuffer ? vxCAMERACLEARIMAGE : 0));
    // The framework's current world sets the scale, which need not be this
    // behaviour's world.
    const float size = Diagonal(currentWorld ? currentWorld : world);
    // With a diagonal of 500 and the default factors, the near plane lies at 2.5 and the far plane
    // at 500.
    VxCameraSetNearClipPlane(camera, nearFactor * size);
    VxCameraSetFarClipPlane(camera, farFactor * size);
    SetObjectClipping(objectClipping);
    if (VxFrame* frame = VxCameraGetFrame(camera)) VxMatrixClassify(VxFrameGetLTM(frame), nullptr);
    if (VxCameraBeginUpdate(camera)) {
        VpLodAtomicSetCamera(camera);
        // Must precede states.Set, or the pass's own values would be the ones kept. Of the fog
        // states, only the enable switch is kept.
        KeptRenderStates kept;
        kept.Keep();
        states.Set();
        bool fog = false;
        if (fogType != 0) {
            VxRenderStateSet(vxRENDERSTATEFOGENABLE, StateValue(1));
            // If the engine refuses the type, fog stays false and the branch below turns fog off
            // again.
            fog = VxRenderStateSet(vxRENDERSTATEFOGTYPE, StateValue(uint32_t(fogType)));
        }
        if (fog) {
            VxRenderStateSet(vxRENDERSTATEFOGCOLOUR, StateValue(fogColour));
            VxRenderStateSet(kRenderStateFogDensity, &fogDensity);
            float far = camera->farPlane;
            camera->fogPlane = fogDistance * (far - camera->nearPlane) * 0.01f;
            // This state is passed by address, hence the local copy of the far plane, where the
            // fog ends.
            VxSkySetRenderState(kSkyRenderStateFogEnd, reinterpret_cast<uintptr_t>(&far));
        } else {
            VxRenderStateSet(vxRENDERSTATEFOGENABLE, StateValue(0));
        }
        (this->*draw)(camera);
        kept.Restore();
        VxCameraEndUpdate(camera);
        // The queued effects begin an update of their own and leave it
        // open for a transparent pass; this pass has none to follow.
        if (RenderQueuedEffects(camera)) VxCameraEndUpdate(camera);
    }
    // Also reached when the update could not begin, so the camera added at the top is removed
    // either way.
    VpWorldRemoveCamera(world, camera);
}

void MGWorld::RenderWorld(VxCamera*) { VpWorldRender(world); }

}  // namespace VXS::world
