/*
 * Turns a render message into one finished frame of the level, while attributes and game events
 * adjust the settings and the transparent list that the frame reads. Render draws the opaque
 * sectors through the draw pointer, then runs the sky dome, effect, transparent and flare steps,
 * after which HandleEvents forwards the message. The opaque pass and the list share two bits per
 * atomic: listing an atomic holds it back, and passing the frustum test marks it for drawing
 * later. The transparent step must therefore follow the opaque pass within the same frame.
 */
#include "ObrexWorld/obrexworld.h"

#include <algorithm>
#include <array>

#include "LevelResource/levelresource.h"
#include "MG/hooks/hooks.h"
#include "ObrexWorld/backbuffer.h"
#include "ObrexWorld/visbox.h"
#include "part/holes.h"
#include "decal/decals.h"
#include "classfactory.h"
#include "draw/fade.h"
#include "dynobjlighting/dynobjlighting.h"
#include "error/fatalerror.h"
#include "lensflare/lensflare.h"
#include "plcore/vxengine.h"
#include "plcore/vxplugin.h"
#include "plugin/lightmap/vplightmap.h"
#include "plugin/lodatomic/vplodatm.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "skydevice.h"
#include "skydome/skydome.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "vtmipmapk.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxs_utils/screenefx.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::world {

// Zero means not yet resolved. HandleEvent turns away id 0 first, so an unresolved id here cannot
// match an event.
GEventId AddClumpToTransListId = 0;
GEventId AddAtomicToTransListId = 0;
GEventId RemoveClumpFromTransListId = 0;
GEventId RemoveAtomicFromTransListId = 0;
GEventId AddTransparentNodeToTransListId = 0;
GEventId RemoveTransparentNodeFromTransListId = 0;
GEventId ScreenEfxRenderOffId = 0;
GEventId ScreenEfxRenderOnId = 0;
GEventId SetBrightnessId = 0;

void InitWorldEventIds() {
    if (AddClumpToTransListId != 0) return;
    AddClumpToTransListId = GameEventIdFromName("AddClumpToTransList");
    AddAtomicToTransListId = GameEventIdFromName("AddAtomicToTransList");
    RemoveClumpFromTransListId = GameEventIdFromName("RemoveClumpFromTransList");
    RemoveAtomicFromTransListId = GameEventIdFromName("RemoveAtomicFromTransList");
    AddTransparentNodeToTransListId = GameEventIdFromName("AddTransparentNodeToTransList");
    RemoveTransparentNodeFromTransListId = GameEventIdFromName("RemoveTransparentNodeFromTransList");
    ScreenEfxRenderOffId = GameEventIdFromName("iMsgScreenEfxRenderOff");
    ScreenEfxRenderOnId = GameEventIdFromName("iMsgScreenEfxRenderOn");
    SetBrightnessId = GameEventIdFromName("iMsgSetBrightness");
}

namespace {

constexpr const char* kObrexWorldClass = "ObrexWorld";
constexpr const char* kObrexFile = "source/MG/ObrexWorld/obrexworld";
constexpr const char* kRealFormat = "VxReal*";
constexpr uint16_t kObrexPriority = 0x8000;
// Linear filtering between linearly filtered mipmap levels.
constexpr uint32_t kFilterTrilinear = 6;
// The ambient light lights atomics and the world.
constexpr uint8_t kAmbientLightFlags = vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD;

const CClassRegistrar obrexWorldRegistrar(kObrexWorldClass, CreateObrexWorld);

// The nine ids this behaviour subscribes to.
std::array<GEventId, 9> NineEventIds() {
    // The constructor and the destructor both walk this list, so an id added here is subscribed
    // and unsubscribed alike. The array size has to grow with it. clearBlackId belongs to the
    // object and is handled apart.
    return {AddClumpToTransListId,
            AddAtomicToTransListId,
            RemoveClumpFromTransListId,
            RemoveAtomicFromTransListId,
            AddTransparentNodeToTransListId,
            RemoveTransparentNodeFromTransListId,
            ScreenEfxRenderOffId,
            ScreenEfxRenderOnId,
            SetBrightnessId};
}

// For states whose value travels in the argument itself. The fog density is passed by address
// instead and does not go through here.
void SetWorldState(VxInt32 state, uint32_t value) { VxRenderStateSet(state, StateValue(value)); }

// Atomic entries of the transparent list.
void RenderListedAtomic(VxCamera*, void* object) {
    auto* atomic = static_cast<VpAtomic*>(object);
    uint32_t& flags = AtomicFlags(atomic);
    // The bit is set by RenderSectorAtomics, so an atomic outside the frustum or in a hidden
    // sector is skipped here although it stays listed.
    if ((flags & kAtomicInView) == 0) return;
    atomic->renderCallBack(atomic);
    // The mark is good for one draw. Left set, it would draw the atomic in a later frame in which
    // the opaque pass had not seen it.
    flags &= ~kAtomicInView;
}

const float* AtomicPivot(void* object) {
    // Static, because the caller receives a pointer into it and reads three floats from there
    // after the return.
    static const VxV3d origin{0, 0, 0};
    VxFrame* frame = VpAtomicGetFrame(static_cast<VpAtomic*>(object));
    return frame ? &VxFrameGetLTM(frame)->pos.x : &origin.x;
}

// Where an entry's pivot lies in the main camera's view: its depth, and
// the group it sorts in (in front of the camera, at or behind it, none).
struct PivotDepth {
    int group;
    float depth;
};

// Gives the sort a key that is always comparable. A view depth of 12 yields group 0 with 12, while
// -3 and 0 yield group 1 with their own depth. The argument `which` only selects the error text.
PivotDepth DepthOf(const TransListEntry& entry, int which) {
    if (!entry.pivot)
        FatalError(kObrexFile, __LINE__,
                   which == 1 ? "Transparent node1 does not have a GetPivotPntFn callback"
                              : "Transparent node2 does not have a GetPivotPntFn callback");
    const float* p = entry.pivot(entry.object);
    VxV3d point{p[0], p[1], p[2]};
    // Without a main camera the point stays in world space and its world z serves as the depth.
    if (mainCamera) VxV3dTransformPoints(&point, &point, 1, &mainCamera->viewMatrix);
    const float z = point.z;
    if (z > 0.0f) return {0, z};
    if (z <= 0.0f) return {1, z};
    // Both comparisons above fail for a NaN. A group of its own with a fixed depth makes such
    // entries equal to one another, which keeps the ordering consistent for std::sort.
    return {2, 0.0f};  // not a number
}

}  // namespace

uint32_t& AtomicFlags(VpAtomic* atomic) { return *VxPluginData<uint32_t>(atomic, atomicRenderControlOffset); }

float BrightnessIntensity(float brightness, float ambientLevel) {
    const float c = std::clamp(brightness, 0.0f, 1.0f);
    if (c > 0.5f) return (2.0f * c - 1.0f) * (0.2f - ambientLevel) + ambientLevel;
    if (c < 0.5f) return 2.0f * c * ambientLevel;
    return ambientLevel;
}

CAttributeHandler* CreateObrexWorld(const CAttributePacket& packet) { return new ObrexWorld(packet); }

// The level resource has to hold its render world and its transparent clumps before this runs,
// since both are read here.
ObrexWorld::ObrexWorld(const CAttributePacket&) : draw(&ObrexWorld::RenderWorldSectors) {
    SetObjectClipping(1);
    world = MG::levelResource.renderWorld;
    if (!world) FatalError(kObrexFile, __LINE__, "Can't find world");
    InitBackBuffer();
    RegisterMsg(nearPlaneMsg, "Set Near Plane", kRealFormat);
    RegisterMsg(farPlaneMsg, "Set Far Plane", kRealFormat);
    RegisterMsg(afterLevelLoadMsg, "AfterLevelLoad", nullptr);
    LinkMsg(nearPlaneMsg, kRealFormat, kObrexPriority);
    LinkMsg(farPlaneMsg, kRealFormat, kObrexPriority);
    LinkMsg(afterLevelLoadMsg, nullptr, kObrexPriority);
    // Has to precede the subscriptions, which would otherwise be made with ids of 0.
    InitWorldEventIds();
    for (GEventId id : NineEventIds()) SubscribeGameEvent(this, id);
    clearBlackId = SubscribeGameEventByName(this, "ClearBackgroundBlack");
    ambientLight = VpLightCreate(vpLIGHTAMBIENT);
    if (ambientLight) {
        ambientLight->object.object.flags = kAmbientLightFlags;
        VpWorldAddLight(world, ambientLight);
        DynObjLightingExcludeLight(ambientLight);
    }
    worldFlags.Take(world);
    transCount = 0;
    // Lists the level's own transparent atomics from the start. A later add event for one of them
    // changes nothing, because AddAtomic ignores what is already listed.
    for (int i = 0; i < MG::levelResource.transparentClumpCount; ++i)
        EachAtomic(MG::levelResource.transparentClumps[i], [this](VpAtomic* atomic) { AddAtomic(atomic); });
}

ObrexWorld::~ObrexWorld() {
    ReleaseBackBuffer();
    if (ambientLight) RemoveAndDestroyLight(ambientLight);
    ambientLight = nullptr;
    // Undoes MakeCurrentWorld, but only while this world is still the current one. If another
    // world has taken over since, the framework's pointers are left to it.
    if (world && currentWorld == world) {
        if (previousCurrentWorld) MoveWorldContents(world, previousCurrentWorld);
        currentWorld = previousCurrentWorld;
        worldSlots[0] = previousCurrentWorld;
    }
    transCount = 0;
    // Entries are dropped without calling their remove callbacks, unlike in RemoveNode.
    std::fill(std::begin(transList), std::end(transList), TransListEntry{});
    while (afterLevelLoadMsg.linkCount > 0 && IsLinked(afterLevelLoadMsg)) UnlinkMsg(afterLevelLoadMsg);
    messages.Drop(*this);
    UnlinkAndUnRegisterMsg(nearPlaneMsg);
    UnlinkAndUnRegisterMsg(farPlaneMsg);
    while (afterLevelLoadMsg.node) UnRegisterMsg(afterLevelLoadMsg);
    for (GEventId id : NineEventIds()) UnsubscribeGameEvent(this, id);
    UnsubscribeGameEvent(this, clearBlackId);
    ClearVisBoxes();
    FADE::ReleaseAllFades();
    ResetLensFlares();
}

void ObrexWorld::MakeCurrentWorld() {
    // The second test makes repeated calls harmless to the saved pointer. Without it
    // previousCurrentWorld would become this very world, and the destructor would then restore the
    // world it is leaving.
    if (!world || currentWorld == world) return;
    previousCurrentWorld = currentWorld;
    if (previousCurrentWorld) MoveWorldContents(previousCurrentWorld, world);
    currentWorld = world;
    worldSlots[0] = world;
}

void ObrexWorld::SetAmbient(float intensity) {
    if (!ambientLight) return;
    const VxRGBAReal colour{intensity, intensity, intensity, 1.0f};
    VpLightSetColor(ambientLight, &colour);
}

// Commands change the members one at a time. Those the frame uses take effect at the next Render,
// while the ambient light, the lightmap style, the object lighting and the current world change at
// once.
void ObrexWorld::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, kObrexWorldClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        float real = 0.0f;
        const bool hasWord = CommandWord(c, &word);
        CommandReal(c, &real);
        // The message object sees each command before the filter below, including those that carry
        // no word.
        messages.HandleCommand(*this, c);
        // The render states number their attributes from 0, so command 6 is offered as 0 and
        // command 7 as 1. What they accept skips the switch, and so does a command without a word,
        // so the cases below may rely on `word`.
        if (!hasWord || states.TakeAttribute(c.GetCommandId() - 6, word)) continue;
        switch (c.GetCommandId()) {
        case 5:
            if (word) MakeCurrentWorld();
            break;
        case 12: objectClipping = word; break;
        case 13: worldFlags.Switch(kWorldPrelit, word != 0); break;
        case 14: worldFlags.Switch(kWorldDynamicLighting, word != 0); break;
        case 15:
            if (VpLightmapCountWorldTextures(world) != 0) VpLightmapSetWorldStyle(word & 7, world);
            break;
        case 16:
            // A value out of range leaves the former setting in place; the fog mode below does
            // likewise.
            if (word <= 1) fogType = int32_t(word);
            break;
        // Distances arrive in units a tenth of those stored: 5 for the near plane becomes 50, the
        // member's default.
        case 17: fogDistance = real * 10.0f; break;
        case 18: fogEnd = real * 10.0f; break;
        case 19:
            if (word <= 3) fogMode = int32_t(word);
            break;
        case 20: fogDensity = real; break;
        case 21: spareDistance = real * 10.0f; break;
        case 22: fogColour = word; break;
        case 23:
            // The word holds alpha, red, green and blue from the top byte down, so 0xFF102030
            // becomes red 0x10, green 0x20, blue 0x30 and alpha 0xFF.
            clearColour = VxRGBA{uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24)};
            break;
        case 24: clearColourBuffer = word; break;
        case 25: clearZBuffer = word; break;
        case 26: nearPlane = real * 10.0f; break;
        case 27:
            farPlane = real * 10.0f;
            if ((world->flags & vpWORLDNATIVE) == 0 && mainCamera) {
                // The level's dictionary is current only during the computation. Afterwards none
                // is current, whichever was set before.
                VxTexDictionarySetCurrent(MG::levelResource.texDictionary);
                VtMipmapKWorldCompute(world, mainCamera);
                VxTexDictionarySetCurrent(nullptr);
            }
            break;
        case 28:
        case 29:
        case 30:
        // Commands 28 to 31 become the indices 1 to 4.
        case 31: DynObjLightingSetIntensity(int(c.GetCommandId()) - 27, real); break;
        case 32:
            // The new level moves the middle of the brightness curve and is also applied directly,
            // as if the brightness were 0.5. An earlier brightness setting is not kept and has to
            // be sent again.
            ambientLevel = real;
            SetAmbient(real);
            break;
        case 33: spareValue = word; break;
        default: break;
        }
    }
    // The switches of commands 13 and 14 are gathered in worldFlags and reach the world here
    // together, after the whole packet.
    worldFlags.Apply(world);
}

void ObrexWorld::HandleEvents(const CMsg& msg) {
    // The test of msg.id keeps an empty id from matching a message whose node is empty.
    if (msg.id && (msg.id == nearPlaneMsg.node || msg.id == farPlaneMsg.node)) {
        // The sent value and the clip distance change places.
        float* value = msg.data ? FromAddr<float>(msg.data) : nullptr;
        if (!value) return;
        float& plane = msg.id == nearPlaneMsg.node ? nearPlane : farPlane;
        // The sender gets the former distance back and can restore it by sending the same variable
        // again. With a near plane of 50 and a value of 20, the first message leaves 20 and 50,
        // and the second 50 and 20.
        std::swap(plane, *value);
        return;
    }
    if (msg.id && msg.id == afterLevelLoadMsg.node) {
        clearBlack = 0;
        return;
    }
    // A render message that arrives while one is being drawn or forwarded is dropped, so the frame
    // cannot start inside itself.
    if (!messages.IsIn(msg) || rendering) return;
    rendering = true;
    auto* camera = msg.data ? FromAddr<VxCamera>(msg.data) : nullptr;
    Render(camera);
    // Forwarded even when the camera is null, in which case Render has done no more than the
    // instancing step.
    messages.Forward(msg.data);
    rendering = false;
}

// The type behind `data` depends on the id: a clump, an atomic, a list entry, a bare object
// pointer or a float. Nothing checks it, so senders must match the casts below.
void ObrexWorld::HandleEvent(GEventId id, void* data) {
    if (id == 0) return;
    if (id == AddClumpToTransListId) {
        if (data) EachAtomic(static_cast<VpClump*>(data), [this](VpAtomic* atomic) { AddAtomic(atomic); });
    } else if (id == AddAtomicToTransListId) {
        AddAtomic(static_cast<VpAtomic*>(data));
    } else if (id == RemoveClumpFromTransListId) {
        if (data) EachAtomic(static_cast<VpClump*>(data), [this](VpAtomic* atomic) { RemoveAtomic(atomic); });
    } else if (id == RemoveAtomicFromTransListId) {
        RemoveAtomic(static_cast<VpAtomic*>(data));
    } else if (id == AddTransparentNodeToTransListId) {
        AddNode(static_cast<const TransListEntry*>(data));
    } else if (id == RemoveTransparentNodeFromTransListId) {
        // Takes the object pointer itself, not the entry that was sent to add it.
        RemoveNode(data);
    } else if (id == ScreenEfxRenderOffId) {
        sceneSuppressed = 1;
    } else if (id == ScreenEfxRenderOnId) {
        sceneSuppressed = 0;
    } else if (id == SetBrightnessId) {
        // Changes the light alone. ambientLevel stays, so successive settings do not build on one
        // another.
        if (data) SetAmbient(BrightnessIntensity(*static_cast<const float*>(data), ambientLevel));
    } else if (id == clearBlackId) {
        // Lasts until the AfterLevelLoad message resets it.
        clearBlack = 1;
    }
}

// Both callers use this before they begin the camera update, so the clip planes are in place when
// it starts.
void ObrexWorld::SetCameraDistances(VxCamera* camera) const {
    VxCameraSetNearClipPlane(camera, nearPlane);
    VxCameraSetFarClipPlane(camera, farPlane);
    SetObjectClipping(objectClipping);
    if (VxFrame* frame = VxCameraGetFrame(camera)) VxMatrixClassify(VxFrameGetLTM(frame), nullptr);
    camera->fogPlane = fogDistance;
    float end = fogEnd;
    VxSkySetRenderState(kSkyRenderStateFogEnd, reinterpret_cast<uintptr_t>(&end));
}

void ObrexWorld::SetFog() const {
    bool fog = false;
    if (fogType != 0) {
        SetWorldState(vxRENDERSTATEFOGENABLE, 1);
        // If the device refuses the fog type, `fog` is false and the branch below switches fog off
        // again, although it was enabled a line earlier.
        fog = VxRenderStateSet(vxRENDERSTATEFOGTYPE, StateValue(uint32_t(fogType)));
    }
    if (fog) {
        SetWorldState(vxRENDERSTATEFOGCOLOUR, fogColour);
        float density = fogDensity;
        VxRenderStateSet(kRenderStateFogDensity, &density);
    } else {
        SetWorldState(vxRENDERSTATEFOGENABLE, 0);
    }
}

void ObrexWorld::Render(VxCamera* camera) {
    // A world that is not native is instanced through the main camera before the target camera is
    // touched. This also happens when the message brought no camera.
    if ((world->flags & vpWORLDNATIVE) == 0 && mainCamera) {
        VpWorldAddCamera(world, mainCamera);
        if (VxCameraBeginUpdate(mainCamera)) {
            VpWorldInstance(world);
            VxCameraEndUpdate(mainCamera);
        }
        VpWorldRemoveCamera(world, mainCamera);
    }
    if (!camera) return;
    VpWorldAddCamera(world, camera);
    const VxRGBA black{0, 0, 0, 255};
    VxRGBA colour = clearBlack ? black : clearColour;
    VxCameraClear(camera, &colour,
                  4 | (clearZBuffer ? vxCAMERACLEARZ : 0) | (clearColourBuffer ? vxCAMERACLEARIMAGE : 0));
    SetCameraDistances(camera);
    if (VxCameraBeginUpdate(camera)) {
        VpLodAtomicSetCamera(camera);
        // Holds the states found on entry, so it has to be filled before states.Set overwrites
        // them.
        KeptRenderStates kept;
        kept.Keep();
        states.Set();
        SetWorldState(vxRENDERSTATETEXTUREFILTER, kFilterTrilinear);
        SetFog();
        if (!sceneSuppressed) (this->*draw)(camera, world);
        // The update is closed here because RenderTransparentObjects begins its own on the same
        // camera.
        VxCameraEndUpdate(camera);
        if (!sceneSuppressed) {
            RenderSkydomesAfterWorld(camera);
            RenderQueuedEffects(camera);
            RenderTransparentObjects(camera);
            RenderLensFlares(camera);
        }
        // A short update of its own, opened only to put the kept states back after the later steps
        // have changed them.
        if (VxCameraBeginUpdate(camera)) {
            kept.Restore();
            VxCameraEndUpdate(camera);
        }
        ScreenEfxRender(camera);
        // Emptied once the steps above are through with it, also when the scene was suppressed, so
        // that entries queued for this frame do not show up in the next.
        DrawQueue::Reset();
        DrawQueue::ClearSnakes();
    }
    VpWorldRemoveCamera(world, camera);
}

void ObrexWorld::RenderWorldSectors(VxCamera* camera, VpWorld*) {
    RenderBulletHoles();
    // The decals go to the draw queue, which the effect step flushes.
    VXS::DecalManager::RenderDecals();
    VpCameraEachVisibleSector(
        camera,
        [](VpWorldSector* sector, void*) -> VpWorldSector* {
            if (IsSectorVisible(sector)) VpWorldSectorRender(sector);
            return sector;
        },
        nullptr);
    // A second walk, so that the geometry of all shown sectors is drawn before the first atomic.
    VpCameraEachVisibleSector(
        camera,
        [](VpWorldSector* sector, void*) -> VpWorldSector* {
            if (IsSectorVisible(sector)) RenderSectorAtomics(sector);
            return sector;
        },
        nullptr);
}

void ObrexWorld::RenderSectorAtomics(VpWorldSector* sector) {
    VpSectorEachAtomic(
        sector,
        [](VpAtomic* atomic, void*) -> VpAtomic* {
            // An atomic that reaches into several sectors is met once in each. The frame stamp
            // written below lets only the first meeting count.
            if ((atomic->object.object.flags & vpATOMICRENDER) == 0 ||
                atomic->renderFrame == ourGlobals.renderFrame)
                return atomic;
            if (VxCameraFrustumTestSphere(ourGlobals.currentCamera, VpAtomicGetWorldBoundingSphere(atomic)) !=
                vxFRUSTUMOUTSIDE) {
                uint32_t& flags = AtomicFlags(atomic);
                if (flags & kAtomicTransparent)
                    flags |= kAtomicInView;
                else
                    atomic->renderCallBack(atomic);
            }
            // Stamped even when the sphere test failed, which spares the same test in the next
            // sector.
            atomic->renderFrame = ourGlobals.renderFrame;
            return atomic;
        },
        nullptr);
}

// The transparent list ------------------------------------------------

int32_t ObrexWorld::Find(const void* object) const {
    // Holes have a null object, so a search for null would find one. AddAtomic and RemoveAtomic
    // turn null away beforehand.
    for (int32_t i = 0; i < transCount; ++i)
        if (transList[i].object == object) return i;
    return -1;
}

void ObrexWorld::Append(const TransListEntry& entry) {
    // Holes are not reused, so they count towards the limit until RenderTransparentObjects next
    // shortens the list.
    if (transCount >= kMaxTransparentObjects)
        FatalError(kObrexFile, __LINE__, "Exceed max number of transparent objects");
    transList[transCount++] = entry;
}

void ObrexWorld::AddAtomic(VpAtomic* atomic) {
    if (!atomic || Find(atomic) >= 0) return;
    // Kind 0 keeps the atomic listed from frame to frame, and there is no remove callback to run.
    Append({0, atomic, RenderListedAtomic, AtomicPivot, nullptr});
    uint32_t& flags = AtomicFlags(atomic);
    // Starts unseen, so it is not drawn until an opaque pass has found it in view.
    flags = (flags | kAtomicTransparent) & ~kAtomicInView;
}

void ObrexWorld::RemoveAtomic(VpAtomic* atomic) {
    if (!atomic) return;
    const int32_t i = Find(atomic);
    if (i < 0) return;
    // Without the transparent bit the opaque pass draws the atomic directly again.
    AtomicFlags(atomic) &= ~(kAtomicTransparent | kAtomicInView);
    // Leaves a hole instead of moving the later entries; the next sort takes it to the end.
    transList[i] = TransListEntry{};
}

void ObrexWorld::AddNode(const TransListEntry* entry) {
    if (!entry) FatalError(kObrexFile, __LINE__, "Trying to add a transparent node that does not exist");
    if (Find(entry->object) >= 0) return;
    // Stored by copy, so the caller's entry need not outlive the call. The object it points to
    // must last as long as it is listed.
    Append(*entry);
}

void ObrexWorld::RemoveNode(void* object) {
    for (int32_t i = 0; i < transCount; ++i) {
        TransListEntry& entry = transList[i];
        if (entry.object != object) continue;
        // Called while the entry still holds the object, which the next line clears.
        if (entry.remove) entry.remove(entry.object);
        entry = TransListEntry{};
    }
}

// Pivots at depths 20, -3, 5 and -30 come out as 5, 20, -30, -3, followed by any holes. Two holes
// compare equal, as std::sort requires.
int ObrexWorld::CompareTransparentEntries(const TransListEntry& a, const TransListEntry& b) {
    if (!a.object) return b.object ? 1 : 0;
    if (!b.object) return -1;
    const PivotDepth da = DepthOf(a, 1), db = DepthOf(b, 2);
    if (da.group != db.group) return da.group < db.group ? -1 : 1;
    // Within a group the lesser depth first: the nearest of the pivots in
    // front, and behind the camera the farthest, as the projected depth
    // orders them.
    if (da.depth < db.depth) return -1;
    if (da.depth > db.depth) return 1;
    return 0;
}

void ObrexWorld::SetTransparentStates() const {
    SetWorldState(vxRENDERSTATEFOGENABLE, fogType != 0 ? 1 : 0);
    SetWorldState(vxRENDERSTATESRCBLEND, states.srcBlend);
    SetWorldState(vxRENDERSTATEDESTBLEND, states.destBlend);
    SetWorldState(vxRENDERSTATEVERTEXALPHAENABLE, 1);
    // Depth is tested but not written, so one transparent object cannot hide another that is drawn
    // after it.
    SetWorldState(vxRENDERSTATEZWRITEENABLE, 0);
    SetWorldState(vxRENDERSTATEZTESTENABLE, states.zTest);
    SetWorldState(vxRENDERSTATECULLMODE, states.cullMode);
    SetWorldState(vxRENDERSTATETEXTUREFILTER, kFilterTrilinear);
}

void ObrexWorld::RenderTransparentObjects(VxCamera* camera) {
    FADE::UpdateFades();
    RenderSkydomesBeforeTransparents(camera);
    if (transCount == 0 || !camera) return;
    // Sorting also gathers the holes at the end, which is what allows the list to be shortened by
    // a mere count below.
    std::sort(transList, transList + transCount, [](const TransListEntry& a, const TransListEntry& b) {
        return CompareTransparentEntries(a, b) < 0;
    });
    SetCameraDistances(camera);
    if (!VxCameraBeginUpdate(camera)) return;
    SetFog();
    int32_t handled = 0;
    for (int32_t i = 0; i < transCount; ++i) {
        TransListEntry& entry = transList[i];
        if (!entry.object) continue;
        // Set anew for each entry, because the previous entry's callback may have changed any of
        // them.
        SetTransparentStates();
        if (entry.render) entry.render(camera, entry.object);
        // Bit 0 of the kind marks an entry for a single draw: it is released and cleared as soon
        // as it has been rendered.
        if (entry.kind & 1) {
            if (entry.remove) entry.remove(entry.object);
            entry = TransListEntry{};
        }
        ++handled;
    }
    // A single-draw entry is counted although it is now a hole, since live entries may follow it.
    // From three live entries, one of them single-draw, and one old hole, the count goes from 4 to
    // 3; the next frame sorts the new hole last and arrives at 2.
    transCount = handled;
    SetTransparentStates();
    VxCameraEndUpdate(camera);
}

}  // namespace VXS::world
