// "ObrexWorld": the behaviour that draws a level. It draws the level
// resource's render world into the camera of its render-in message and
// composes the 3D frame around it: the clear, the opaque world sector by
// sector (only sectors the visibility boxes leave shown, holding back the
// atomics listed as transparent), the sky domes of list 0, the queued
// effects, the sky domes of list 1 with the transparent objects sorted by
// depth, the lens flares and the full-screen effect; the camera then goes
// on by the render-out message. It owns the level's ambient light with a
// brightness control, a mode in which only the clear and the screen
// effects are drawn, and two messages that exchange its clip distances.
// The module also keeps the ids of the game events that cross modules.
// Main thread only.
#pragma once

#include <cstdint>

#include "MGWorld/worldrender.h"
#include "attribute.h"
#include "draw/drawqueue.h"
#include "event/gevent.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpAtomic;
struct VpClump;
struct VpLight;
struct VpWorld;
struct VpWorldSector;
struct VxCamera;

namespace VXS::world {

extern GEventId AddClumpToTransListId;
extern GEventId AddAtomicToTransListId;
extern GEventId RemoveClumpFromTransListId;
extern GEventId RemoveAtomicFromTransListId;
extern GEventId AddTransparentNodeToTransListId;
extern GEventId RemoveTransparentNodeFromTransListId;
extern GEventId ScreenEfxRenderOffId;
extern GEventId ScreenEfxRenderOnId;
extern GEventId SetBrightnessId;

// Computes the nine ids once (when the first is still 0).
void InitWorldEventIds();

constexpr int kMaxTransparentObjects = 150;

// The framework's flags word of an atomic: in the transparent list, and
// seen in view by this frame's opaque pass.
constexpr uint32_t kAtomicTransparent = 0x1;
constexpr uint32_t kAtomicInView = 0x2;
uint32_t& AtomicFlags(VpAtomic* atomic);

// The ambient intensity of a brightness setting (clamped to 0..1) for the
// ambient level at the middle setting.
float BrightnessIntensity(float brightness, float ambientLevel);

class ObrexWorld : public CEventHandler,
                   public GEventHandler,
                   public CAttributeHandler,
                   public CSystemCommands {
public:
    explicit ObrexWorld(const CAttributePacket& packet);
    ~ObrexWorld() override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;
    void HandleAttributes(const CAttributePacket& packet) override;

    // The opaque world: the shown sectors' geometry, then their atomics.
    void RenderWorldSectors(VxCamera* camera, VpWorld* world);
    // The sector's atomics not yet handled this frame: those in the
    // transparent list are only marked seen.
    static void RenderSectorAtomics(VpWorldSector* sector);

    // The transparent list.
    void AddAtomic(VpAtomic* atomic);
    void RemoveAtomic(VpAtomic* atomic);
    void AddNode(const TransListEntry* entry);
    void RemoveNode(void* object);
    void RenderTransparentObjects(VxCamera* camera);
    // Nearest first by the pivots' depths before the main camera; holes
    // last. A total order, also for pivots at or behind the camera.
    static int CompareTransparentEntries(const TransListEntry& a, const TransListEntry& b);

    uint32_t spareValue = 0;  // attribute 33, used by nothing
    void (ObrexWorld::*draw)(VxCamera* camera, VpWorld* world);
    WorldRenderStates states;
    WorldFlags worldFlags;
    int32_t fogMode = 2;  // kept, used by nothing
    int32_t fogType = 1;  // 0 no fog, 1 linear
    uint32_t fogColour = 0;
    float fogDensity = 0.0f;
    float spareDistance = 0.0f;  // kept, used by nothing
    float fogDistance = 0.0f;    // the camera's fog distance
    float fogEnd = 0.0f;         // the device's fog-end distance
    VxRGBA clearColour{0, 0, 0, 0};
    uint32_t clearColourBuffer = 1;
    uint32_t clearZBuffer = 1;
    float nearPlane = 50.0f;
    float farPlane = 5000.0f;
    VpWorld* world = nullptr;
    // The framework's current world that this world replaced.
    VpWorld* previousCurrentWorld = nullptr;
    uint32_t objectClipping = 1;
    float ambientLevel = 0.075f;  // brightness at the middle setting
    VpLight* ambientLight = nullptr;
    RenderMessages messages;
    uint32_t sceneSuppressed = 0;
    int32_t transCount = 0;
    TransListEntry transList[kMaxTransparentObjects] = {};
    GEventId clearBlackId = 0;
    uint32_t clearBlack = 0;

private:
    void Render(VxCamera* camera);
    void SetCameraDistances(VxCamera* camera) const;
    void SetFog() const;
    void SetTransparentStates() const;
    void MakeCurrentWorld();
    void SetAmbient(float intensity);
    int32_t Find(const void* object) const;
    void Append(const TransListEntry& entry);
    CEventId nearPlaneMsg, farPlaneMsg, afterLevelLoadMsg;
    bool rendering = false;
};

CAttributeHandler* CreateObrexWorld(const CAttributePacket& packet);

}  // namespace VXS::world
