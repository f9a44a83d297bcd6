// Morphing: an atomic animated between the morph targets of its geometry
// along the geometry's chain of interpolators.
#pragma once

#include "plcore/vxtypes.h"

struct VpAtomic;
struct VpGeometry;

constexpr VxUInt32 vpID_MORPHPLUGIN = 0x105;

// Error posted when an atomic has no geometry.
constexpr VxInt32 vpMORPH_E_NOGEOMETRY = 1;

struct VpMorphInterpolator {
    VxInt32 flags;
    VxInt16 startMorphTarget;
    VxInt16 endMorphTarget;
    VxReal time; // duration in seconds
    VxReal recipTime;
    VpMorphInterpolator *next; // in the same array
};

// Called when the current interpolator's time is used up; moves the atomic
// on and returns the time carried into the interpolator it moved to.
typedef VxReal (*VpMorphGeometryCallBack)(VpAtomic *atomic, VxReal time);

struct VpMorphGeometryData {
    VxInt32 numInterpolators;
    VpMorphGeometryCallBack callback;
    VpMorphInterpolator *interpolators;
};

struct VpMorphAtomicData {
    VpMorphInterpolator *current;
    VxReal time;          // seconds into the current interpolator
    VpGeometry *geometry; // the geometry `current` belongs to
};

VxBool VpMorphPluginAttach();

VpGeometry *VpMorphGeometryCreateInterpolators(VpGeometry *geometry, VxInt32 count);
VpGeometry *VpMorphGeometrySetInterpolator(VpGeometry *geometry, VxInt32 index, VxInt32 startTarget,
                                           VxInt32 endTarget, VxReal duration);
VpGeometry *VpMorphGeometrySetNextInterpolator(VpGeometry *geometry, VxInt32 index, VxInt32 next);
VpGeometry *VpMorphGeometrySetCallback(VpGeometry *geometry, VpMorphGeometryCallBack callback);
VpMorphGeometryCallBack VpMorphGeometryGetCallback(const VpGeometry *geometry);
VpMorphInterpolator *VpMorphGeometryGetInterpolator(VpGeometry *geometry, VxInt32 index);
VxInt32 VpMorphGeometryGetNumInterpolators(const VpGeometry *geometry);

VpMorphInterpolator *VpMorphAtomicGetInterpolator(VpAtomic *atomic, VxInt32 index);
VxInt32 VpMorphAtomicGetCurrentInterpolator(VpAtomic *atomic);
VpAtomic *VpMorphAtomicSetCurrentInterpolator(VpAtomic *atomic, VxInt32 index);
VpAtomic *VpMorphAtomicSetTime(VpAtomic *atomic, VxReal time);
VpAtomic *VpMorphAtomicAddTime(VpAtomic *atomic, VxReal dt);
VxReal VpMorphAtomicGetTime(const VpAtomic *atomic);

VxReal VpMorphDefaultCallback(VpAtomic *atomic, VxReal time);
