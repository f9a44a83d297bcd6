// Delta morphing: shape targets that store, for the vertices they change,
// the differences from a geometry's base data; each atomic holds one value
// per target, applied to the shared geometry just before it renders.
#pragma once

#include "plcore/vxtypes.h"
#include "vpclump.h"

struct VpGeometry;
struct VxMatrix;

constexpr VxUInt32 vpID_DMORPHPLUGIN = 0x122;

// What a target carries.
constexpr VxInt32 vpDMORPHPOINTS = 0x02;
constexpr VxInt32 vpDMORPHTEXCOORDS = 0x04;
constexpr VxInt32 vpDMORPHPRELIGHT = 0x08;
constexpr VxInt32 vpDMORPHNORMALS = 0x10;

// A run byte: (changed << 7) | length.
constexpr VxUInt8 vpDMORPHCHANGEDRUN = 0x80;
constexpr VxInt32 vpDMORPHMAXRUN = 126;

struct VpDMorphTarget {
    VpGeometry *geometry;
    char *name;
    VxInt32 flags;
    VxInt32 lockFlags;
    VxUInt8 *runs;
    VxInt32 runSize;    // bytes
    VxInt32 numChanged; // vertices
    void *deltas;       // the block the arrays below point into
    VxV3d *positions;
    VxV3d *normals;
    VxRGBA *colours; // byte-wise differences modulo 256
    VxTexCoords *texCoords;
    VxSphere boundingSphere;
};

struct VpDMorphGeometryData {
    VxInt32 numTargets;
    VpDMorphTarget *targets;
    VxReal *applied; // the value last applied to the geometry, per target
};

struct VpDMorphAnimFrame {
    VxReal startValue;
    VxReal endValue;
    VxReal duration;
    VxReal recipDuration;
    VxInt32 next; // -1 stops the target
};
static_assert(sizeof(VpDMorphAnimFrame) == 20);

struct VpDMorphAnimTarget {
    VxInt32 numFrames;
    VpDMorphAnimFrame *frames;
};

// Built by the caller and only read here.
struct VpDMorphAnimation {
    VxInt32 numTargets;
    VpDMorphAnimTarget *targets;
};

typedef VpAtomic *(*VpDMorphAnimLoopCallBack)(VpAtomic *atomic, void *data);

struct VpDMorphAnimState {
    const VpDMorphAnimation *animation;
    VxReal totalTime;
    VxReal *frameTimes;     // per target
    VxInt32 *currentFrames; // per target; -1 when stopped
    VpDMorphAnimLoopCallBack loopCallBack;
    void *loopData;
};

struct VpDMorphAtomicData {
    VxReal *values;
    VxInt32 numValues;
    VpDMorphAnimState *animation;
    VpAtomicRenderCallback savedRender;
};

VxBool VpDMorphPluginAttach();

VpGeometry *VpDMorphGeometryCreateTargets(VpGeometry *geometry, VxInt32 count);
VpGeometry *VpDMorphGeometrySetTarget(VpGeometry *geometry, VxInt32 index, const VxV3d *positions,
                                      const VxV3d *normals, const VxRGBA *colours,
                                      const VxTexCoords *texCoords, VxInt32 flags);
VpGeometry *VpDMorphGeometryRemoveTarget(VpGeometry *geometry, VxInt32 index);
VpGeometry *VpDMorphGeometryDestroyTargets(VpGeometry *geometry);
VxInt32 VpDMorphGeometryGetNumTargets(const VpGeometry *geometry);
VpDMorphTarget *VpDMorphGeometryGetTarget(VpGeometry *geometry, VxInt32 index);
VpGeometry *VpDMorphGeometryTransformTargets(VpGeometry *geometry, const VxMatrix *matrix);

const VxSphere *VpDMorphTargetGetBoundingSphere(const VpDMorphTarget *target);
const char *VpDMorphTargetGetName(const VpDMorphTarget *target);
VpDMorphTarget *VpDMorphTargetSetName(VpDMorphTarget *target, const char *name);
VxInt32 VpDMorphTargetGetFlags(const VpDMorphTarget *target);

VpAtomic *VpDMorphAtomicInitialise(VpAtomic *atomic);
VpAtomic *VpDMorphAtomicSetValue(VpAtomic *atomic, VxInt32 target, VxReal value);
VxReal VpDMorphAtomicGetValue(const VpAtomic *atomic, VxInt32 target);

VpAtomic *VpDMorphAtomicSetAnimation(VpAtomic *atomic, const VpDMorphAnimation *animation);
const VpDMorphAnimation *VpDMorphAtomicGetAnimation(const VpAtomic *atomic);
VpAtomic *VpDMorphAtomicAddTime(VpAtomic *atomic, VxReal dt);
VxReal VpDMorphAtomicGetAnimTime(const VpAtomic *atomic);
VpAtomic *VpDMorphAtomicSetAnimLoopCallback(VpAtomic *atomic, VpDMorphAnimLoopCallBack callback,
                                            void *data);
VpDMorphAnimLoopCallBack VpDMorphAtomicGetAnimLoopCallback(const VpAtomic *atomic, void **data);
VpAtomic *VpDMorphAtomicSetAnimFrame(VpAtomic *atomic, VxInt32 target, VxInt32 frame);
VxInt32 VpDMorphAtomicGetAnimFrame(const VpAtomic *atomic, VxInt32 target);
VpAtomic *VpDMorphAtomicSetAnimFrameTime(VpAtomic *atomic, VxInt32 target, VxReal time);
VxReal VpDMorphAtomicGetAnimFrameTime(const VpAtomic *atomic, VxInt32 target);

// The render callback: applies the atomic's values, then renders.
VpAtomic *_vpDMorphAtomicRender(VpAtomic *atomic);
