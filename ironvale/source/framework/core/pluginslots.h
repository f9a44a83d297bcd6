// The framework's data on engine objects: the entity owning an atomic, a
// custom flag on atomics, the world a geometry's atomics go to, and the
// four slots of dynamic object lighting (clumps, world sectors, atomics,
// lights). Registered once at framework start, before the engine opens.
#pragma once

#include <cstdint>

#include "vpclump.h"

struct VpAtomic;
struct VpClump;
struct VpWorld;

namespace VXS {
class CEventHandler;
}

// Calls `fn` on every atomic of the clump.
template <typename Fn>
void EachAtomic(VpClump* clump, Fn fn) {
    VpClumpEachAtomic(
        clump,
        [](VpAtomic* atomic, void* data) -> VpAtomic* {
            (*static_cast<Fn*>(data))(atomic);
            return atomic;
        },
        &fn);
}

// The two world slots a geometry may select; world 0 is the main world.
extern VpWorld* worldSlots[2];

// Plugin ids.
enum : uint32_t {
    kAtomicOwnerPluginId = 0x7FF,
    kAtomicCustomFlagPluginId = 0x7FE,
    kGeometryWorldPluginId = 0x7FD,
    kClumpLightingPluginId = 100,
    kSectorDataPluginId = 101,
    kAtomicRenderControlPluginId = 102,
    kLightWeightPluginId = 103,
};

// Offsets of the slots in their objects (negative until registered).
extern int32_t atomicOwnerOffset, atomicCustomFlagOffset, geometryWorldOffset;
extern int32_t clumpLightingOffset, sectorDataOffset, atomicRenderControlOffset, lightWeightOffset;

// Entries 13, 14 and 15 of the plugin table.
bool AtomicOwnerPluginAttach();
bool AtomicCustomFlagPluginAttach();
bool GeometryWorldPluginAttach();
// Slots 100 to 103, in that order; false when one fails.
bool DynObjLightingRegisterPlugins();

void SetAtomicOwner(VpAtomic* atomic, VXS::CEventHandler* owner);
VXS::CEventHandler* GetAtomicOwner(VpAtomic* atomic);
void SetClumpOwner(VpClump* clump, VXS::CEventHandler* owner);

void SetAtomicCustomFlag(VpAtomic* atomic, bool set);
bool GetAtomicCustomFlag(VpAtomic* atomic);
void SetClumpCustomFlag(VpClump* clump, bool set);
bool ClumpHasCustomFlag(VpClump* clump);

// Slot 0 or 1; any other value leaves the selection as it is.
void SetGeometryWorld(VpAtomic* atomic, int slot);
void SetClumpWorld(VpClump* clump, int slot);
VpWorld* GetAtomicWorld(VpAtomic* atomic);
VpWorld* GetClumpWorld(VpClump* clump);

// Slot 101 of a world sector: word 0 the visible flag, word 1 the sector's
// surface data.
struct SectorData {
    uint32_t visible;
    uint32_t surfaces;  // console address of 4 bytes per triangle, or 0
};
static_assert(sizeof(SectorData) == 8);
