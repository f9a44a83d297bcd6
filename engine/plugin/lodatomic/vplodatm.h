// The level-of-detail atomic plugin: up to ten geometries per atomic, one
// per level, swapped in before the atomic is drawn. By default the level
// follows the atomic's depth in front of the current camera, the far range
// cut into ten equal bands with level 0 nearest; a game can supply its own
// level callback, fix a level, or switch the mechanism off. Works by
// hooking the atomic's render callback.
#pragma once

#include <cstddef>

#include "plcore/vxtypes.h"
#include "vpclump.h"

struct VxCamera;
struct VpGeometry;

constexpr VxUInt32 vpID_LODATOMICPLUGIN = 0x112;
constexpr VxInt32 vpLODATOMICMAXLOD = 10;

// Chooses a level for an atomic; a negative level keeps the current one,
// levels above the last select the last.
typedef VxInt32 (*VpLodAtomicLODCallBack)(VpAtomic *atomic);
typedef VpGeometry *(*VpLodAtomicGeometryCallBack)(VpGeometry *geometry, void *data);

// The record an atomic's extension points to; from the plugin's free list.
struct VpLodAtomicData {
    VxInt32 hooked;                     // 1 while the LOD render callback is installed
    VpAtomicRenderCallback savedRender; // the atomic's own callback while hooked
    VpLodAtomicLODCallBack levelCallback;
    VxReal farRange;
    VxReal levelScale;                         // vpLODATOMICMAXLOD / farRange
    VxInt32 currentLevel;                      // -1 before a level is chosen
    VpGeometry *geometries[vpLODATOMICMAXLOD]; // each holding a reference
};

// The struct chunk of the plugin's extension sub-chunk: the record's fields
// as 16 little-endian words. The callback words mean nothing in a file
// (written 0, ignored on reading); a level word is 1 where the level has a
// geometry.
struct VpLodAtomicChunkInfo {
    VxInt32 hooked;
    VxUInt32 renderCallbackWord;
    VxUInt32 levelCallbackWord;
    VxReal farRange;
    VxReal levelScale;
    VxInt32 currentLevel;
    VxInt32 levels[vpLODATOMICMAXLOD];
};
static_assert(sizeof(VpLodAtomicChunkInfo) == 64);
static_assert(offsetof(VpLodAtomicChunkInfo, farRange) == 12);
static_assert(offsetof(VpLodAtomicChunkInfo, currentLevel) == 20);
static_assert(offsetof(VpLodAtomicChunkInfo, levels) == 24);

// Registers the plugin; call between VxEngineInit and VxEngineOpen.
VxBool VpLodAtomicPluginAttach();
// Records per free-list block and blocks allocated ahead (before the
// engine opens).
VxBool VpLodAtomicSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

// Unless stated, each takes the atomic first and answers it, or null when
// it has no record where one is needed, the record cannot be allocated or
// the level lies outside 0 .. vpLODATOMICMAXLOD - 1.
VpAtomic *VpLodAtomicSetLevelGeometry(VpAtomic *atomic, VxInt32 level, VpGeometry *geometry);
VpGeometry *VpLodAtomicGetLevelGeometry(VpAtomic *atomic, VxInt32 level);
// Fixes the level: the atomic takes that level's geometry and keeps its own
// render callback.
VpAtomic *VpLodAtomicSetCurrentLevel(VpAtomic *atomic, VxInt32 level);
VxInt32 VpLodAtomicGetCurrentLevel(VpAtomic *atomic);
VpAtomic *VpLodAtomicSetFarRange(VpAtomic *atomic, VxReal farRange);
VxReal VpLodAtomicGetFarRange(VpAtomic *atomic);
// A null callback puts the default one back.
VpAtomic *VpLodAtomicSetLevelCallback(VpAtomic *atomic, VpLodAtomicLODCallBack callback);
// Chooses a level as drawing would, without drawing: the atomic when that
// level has a geometry, else null.
VpAtomic *VpLodAtomicSelectLevel(VpAtomic *atomic);
VpAtomic *VpLodAtomicEachLevelGeometry(VpAtomic *atomic, VpLodAtomicGeometryCallBack callback,
                                       void *data);
VpAtomic *VpLodAtomicEnable(VpAtomic *atomic);
VpAtomic *VpLodAtomicDisable(VpAtomic *atomic);
void VpLodAtomicSetCamera(VxCamera *camera);
VxCamera *VpLodAtomicGetCamera();

// The default level callback: the depth of the atomic's frame in front of
// the current camera, scaled by the level scale; -1 without a record, a
// current camera or the frames to measure with.
VxInt32 VpLodAtomicDefaultLevelCallback(VpAtomic *atomic);
// The render callback installed while hooked.
VpAtomic *_vpLodAtomicRender(VpAtomic *atomic);
// The atomic's record, or null.
VpLodAtomicData *_vpLodAtomicGetData(const VpAtomic *atomic);
