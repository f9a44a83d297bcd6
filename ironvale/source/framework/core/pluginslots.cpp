// The framework's plugin slots on engine objects.
#include "pluginslots.h"

#include <cstring>

#include "dynobjlighting/dynobjlighting.h"
#include "plcore/vxplugin.h"
#include "ps2/addr.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpworld.h"

// Geometries store the address of one of these two entries, not of a world, so changing an entry
// moves every geometry that selected it to the new world at once.
VpWorld* worldSlots[2] = {nullptr, nullptr};

// -1 until the attach functions below have run; the accessors use these offsets unchecked, so
// attaching comes first.
int32_t atomicOwnerOffset = -1, atomicCustomFlagOffset = -1, geometryWorldOffset = -1;
int32_t clumpLightingOffset = -1, sectorDataOffset = -1, atomicRenderControlOffset = -1,
        lightWeightOffset = -1;

namespace {

// Pointer slots hold console addresses: 4 bytes, as every slot.
void* ClearWord(void* object, VxInt32 offset, VxInt32) {
    *VxPluginData<uint32_t>(object, offset) = 0;
    return object;
}
// The custom flag starts out set, so an atomic has it until SetAtomicCustomFlag clears it.
void* FlagConstruct(void* object, VxInt32 offset, VxInt32) {
    *VxPluginData<uint32_t>(object, offset) = 1;
    return object;
}
// A copied object starts with the same word as its source: the same owner, flag or world
// selection.
void* CopyWord(void* dst, const void* src, VxInt32 offset, VxInt32) {
    *VxPluginData<uint32_t>(dst, offset) = *VxPluginData<uint32_t>(src, offset);
    return dst;
}

// Serves as both constructor and destructor for slots that own nothing.
void* Zero(void* object, VxInt32 offset, VxInt32 size) {
    std::memset(static_cast<uint8_t*>(object) + offset, 0, size);
    return object;
}
void* SectorConstruct(void* object, VxInt32 offset, VxInt32 size) {
    Zero(object, offset, size);
    // Sectors start visible; the rest of the slot stays zero.
    VxPluginData<SectorData>(object, offset)->visible = 1;
    return object;
}
// A weight of 1 leaves a light's colour unchanged in the object lighting.
void* WeightConstruct(void* object, VxInt32 offset, VxInt32 size) {
    Zero(object, offset, size);
    *VxPluginData<float>(object, offset) = 1.0f;
    return object;
}
// A light that goes is forgotten by the object lighting.
void* WeightDestruct(void* object, VxInt32 offset, VxInt32 size) {
    // Otherwise the collected and excluded lists would keep a pointer to a light that no longer
    // exists, and the next render would write a colour to it.
    DynObjLightingForgetLight(static_cast<VpLight*>(object));
    return Zero(object, offset, size);
}

void* CopyBytes(void* dst, const void* src, VxInt32 offset, VxInt32 size) {
    std::memcpy(static_cast<uint8_t*>(dst) + offset, static_cast<const uint8_t*>(src) + offset, size);
    return dst;
}

}  // namespace

// As with the other slots, a negative offset from the engine means that the slot was refused, and
// the caller gets false.
bool AtomicOwnerPluginAttach() {
    atomicOwnerOffset = VpAtomicAddExtension(4, kAtomicOwnerPluginId, ClearWord, nullptr, CopyWord);
    return atomicOwnerOffset >= 0;
}

bool AtomicCustomFlagPluginAttach() {
    atomicCustomFlagOffset =
        VpAtomicAddExtension(4, kAtomicCustomFlagPluginId, FlagConstruct, nullptr, CopyWord);
    return atomicCustomFlagOffset >= 0;
}

bool GeometryWorldPluginAttach() {
    geometryWorldOffset = VpGeometryAddExtension(4, kGeometryWorldPluginId, ClearWord, nullptr, CopyWord);
    return geometryWorldOffset >= 0;
}

// Stops at the first refusal: the slots before it stay registered, those after it keep their
// offset of -1.
bool DynObjLightingRegisterPlugins() {
    clumpLightingOffset = VpClumpAddExtension(4, kClumpLightingPluginId, Zero, Zero, CopyBytes);
    if (clumpLightingOffset < 0) return false;
    // The slot is 8 bytes, which SectorData must not outgrow.
    sectorDataOffset = VpSectorAddExtension(8, kSectorDataPluginId, SectorConstruct, Zero, CopyBytes);
    if (sectorDataOffset < 0) return false;
    atomicRenderControlOffset = VpAtomicAddExtension(4, kAtomicRenderControlPluginId, Zero, Zero, CopyBytes);
    if (atomicRenderControlOffset < 0) return false;
    lightWeightOffset =
        VpLightAddExtension(4, kLightWeightPluginId, WeightConstruct, WeightDestruct, CopyBytes);
    return lightWeightOffset >= 0;
}

// Records the owner without taking possession; null clears the slot. The owner must outlive the
// atomic or clear the slot itself.
void SetAtomicOwner(VpAtomic* atomic, VXS::CEventHandler* owner) {
    *VxPluginData<uint32_t>(atomic, atomicOwnerOffset) = owner ? ToAddr(owner) : 0;
}

VXS::CEventHandler* GetAtomicOwner(VpAtomic* atomic) {
    return FromAddr<VXS::CEventHandler>(*VxPluginData<uint32_t>(atomic, atomicOwnerOffset));
}

void SetClumpOwner(VpClump* clump, VXS::CEventHandler* owner) {
    EachAtomic(clump, [owner](VpAtomic* a) { SetAtomicOwner(a, owner); });
}

// Only bit 0 changes: a word of 6 becomes 7 when set and 6 again when cleared.
void SetAtomicCustomFlag(VpAtomic* atomic, bool set) {
    uint32_t& flags = *VxPluginData<uint32_t>(atomic, atomicCustomFlagOffset);
    flags = set ? flags | 1u : flags & ~1u;
}

bool GetAtomicCustomFlag(VpAtomic* atomic) {
    return *VxPluginData<uint32_t>(atomic, atomicCustomFlagOffset) & 1u;
}

void SetClumpCustomFlag(VpClump* clump, bool set) {
    EachAtomic(clump, [set](VpAtomic* a) { SetAtomicCustomFlag(a, set); });
}

// True as soon as one atomic has the flag; a clump without atomics gives false.
bool ClumpHasCustomFlag(VpClump* clump) {
    bool any = false;
    EachAtomic(clump, [&any](VpAtomic* a) { any = any || GetAtomicCustomFlag(a); });
    return any;
}

// The choice is stored in the geometry, so every atomic that shares it changes world too. Slots
// other than 0 and 1, and atomics without geometry, are ignored.
void SetGeometryWorld(VpAtomic* atomic, int slot) {
    if ((slot != 0 && slot != 1) || atomic->geometry == nullptr) return;
    *VxPluginData<uint32_t>(atomic->geometry, geometryWorldOffset) = ToAddr(&worldSlots[slot]);
}

void SetClumpWorld(VpClump* clump, int slot) {
    EachAtomic(clump, [slot](VpAtomic* a) { SetGeometryWorld(a, slot); });
}

// Two steps: the geometry's word leads to an entry of worldSlots, and that entry to the world.
// Null comes back when there is no geometry, no selection or an empty entry.
VpWorld* GetAtomicWorld(VpAtomic* atomic) {
    if (atomic->geometry == nullptr) return nullptr;
    VpWorld** selected = FromAddr<VpWorld*>(*VxPluginData<uint32_t>(atomic->geometry, geometryWorldOffset));
    return selected ? *selected : nullptr;
}

VpWorld* GetClumpWorld(VpClump* clump) {
    VpAtomic* first = nullptr;
    VpClumpEachAtomic(
        clump,
        [](VpAtomic* atomic, void* data) -> VpAtomic* {
            VpAtomic*& f = *static_cast<VpAtomic**>(data);
            // The callback returns the atomic each time, so the null test is what keeps the first
            // one visited.
            if (f == nullptr) f = atomic;
            return atomic;
        },
        &first);
    // The first atomic speaks for the clump, which holds when the world was chosen through
    // SetClumpWorld and the geometries were not changed singly since.
    return first ? GetAtomicWorld(first) : nullptr;
}
