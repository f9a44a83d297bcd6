// Atomics (frame-attached drawable instances of a geometry) and clumps
// (groups of atomics, lights and cameras under one frame hierarchy), the
// clump module that pools both, and their chunk formats.
#pragma once

#include <cstddef>

#include "plcore/vxplugin.h"
#include "plcore/vxtypes.h"
#include "vxframe.h"

struct VxStream;
struct VxResEntry;
struct VxPipeline;
struct VxCamera;
struct VxFreeList;
struct VpGeometry;
struct VpLight;
struct VpWorld;
struct VpAtomic;
struct VpClump;

constexpr VxUInt32 vpID_CLUMPMODULE = 0x504;
// Two free-list pointers: atomics, then clumps.
constexpr VxInt32 vpCLUMPMODULEBLOCKSIZE = 2 * sizeof(VxFreeList *);
// Plugin id of the clump link on lights and cameras.
constexpr VxUInt32 vpID_CLUMPLINK = 0x10;

// Atomic flags.
constexpr VxUInt8 vpATOMICCOLLISIONTEST = 0x01;
constexpr VxUInt8 vpATOMICRENDER = 0x04;
// Atomic private flags: the world bounding sphere is out of date.
constexpr VxUInt8 vpATOMICPRIVATEWORLDBOUNDDIRTY = 0x01;

// Interpolator flags.
constexpr VxUInt32 vpINTERPOLATORDIRTYINSTANCE = 0x01; // read and cleared by the pipeline
constexpr VxUInt32 vpINTERPOLATORDIRTYSPHERE = 0x02;   // sphere to be recomputed

// VpAtomicSetGeometry flag: keep the atomic's bounding sphere.
constexpr VxInt32 vpATOMICSAMEBOUNDINGSPHERE = 0x01;

typedef VpAtomic *(*VpAtomicRenderCallback)(VpAtomic *atomic);
typedef VpClump *(*VpClumpCallback)(VpClump *clump);
typedef VpAtomic *(*VpAtomicCallBack)(VpAtomic *atomic, void *data);
typedef VpLight *(*VpLightCallBack)(VpLight *light, void *data);
typedef VxCamera *(*VpCameraCallBack)(VxCamera *camera, void *data);

struct VpInterpolator {
    VxUInt32 flags;
    VxInt16 startMorphTarget;
    VxInt16 endMorphTarget;
    VxReal time;
    VxReal recipTime;
    VxReal position;
};

struct VpAtomic {
    VxObjectHasFrame object; // parent: the atomic's frame
    VxResEntry *instanceData;
    VpGeometry *geometry;    // counted reference, or null
    VxSphere boundingSphere; // in the atomic's own space
    VxSphere worldBoundingSphere;
    VpClump *clump;
    VxLLLink inClumpLink;
    VpAtomicRenderCallback renderCallBack;
    VpInterpolator interpolator;
    VxUInt16 renderFrame; // kept by the world-object plugin
    VxLLLink llWorldSectorsInAtomic;
    VxPipeline *pipeline; // null: the default atomic pipeline
};

struct VpClump {
    VxObject object; // parent: the clump's root frame, or null
    VxLLLink atomicList;
    VxLLLink lightList;
    VxLLLink cameraList;
    VxLLLink inWorldLink; // both null while in no world
    VpClumpCallback callback;
};

// Plugin block on lights and cameras: the owning clump and the node in its
// light or camera list.
struct VpClumpLink {
    VpClump *clump;
    VxLLLink lClump;
};

// Free-list parameters (before the engine opens).
VxBool VpAtomicSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 preallocatedBlocks);
VxBool VpClumpSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 preallocatedBlocks);

// Atomics.
VpAtomic *VpAtomicCreate();
VxBool VpAtomicDestroy(VpAtomic *atomic);
VpAtomic *VpAtomicClone(VpAtomic *atomic);
VpAtomic *VpAtomicSetGeometry(VpAtomic *atomic, VpGeometry *geometry, VxInt32 flags);
VpAtomic *VpAtomicSetFrame(VpAtomic *atomic, VxFrame *frame);
inline VxFrame *VpAtomicGetFrame(const VpAtomic *atomic)
{
    return _vxObjectHasFrameGetFrame(atomic);
}
const VxSphere *VpAtomicGetWorldBoundingSphere(VpAtomic *atomic);
VpAtomic *VpAtomicDefaultRenderCallback(VpAtomic *atomic);
VxBool VpAtomicInstance(VpAtomic *atomic);
inline VpAtomic *VpAtomicSetRenderCallback(VpAtomic *atomic, VpAtomicRenderCallback callback)
{
    atomic->renderCallBack = callback != nullptr ? callback : VpAtomicDefaultRenderCallback;
    return atomic;
}

// Clumps.
VpClump *VpClumpCreate();
VxBool VpClumpDestroy(VpClump *clump);
VpClump *VpClumpClone(VpClump *clump);
inline VpClump *VpClumpSetFrame(VpClump *clump, VxFrame *frame)
{
    clump->object.parent = frame;
    return clump;
}
inline VxFrame *VpClumpGetFrame(const VpClump *clump)
{
    return static_cast<VxFrame *>(clump->object.parent);
}
VpClump *VpClumpAddAtomic(VpClump *clump, VpAtomic *atomic);
VpClump *VpClumpRemoveAtomic(VpClump *clump, VpAtomic *atomic);
VpClump *VpClumpAddLight(VpClump *clump, VpLight *light);
VpClump *VpClumpRemoveLight(VpClump *clump, VpLight *light);
VpClump *VpClumpAddCamera(VpClump *clump, VxCamera *camera);
VpClump *VpClumpRemoveCamera(VpClump *clump, VxCamera *camera);
VpClump *VpLightGetClump(const VpLight *light);
VpClump *VpCameraGetClump(const VxCamera *camera);
VpClump *VpClumpEachAtomic(VpClump *clump, VpAtomicCallBack callback, void *data);
VpClump *VpClumpEachLight(VpClump *clump, VpLightCallBack callback, void *data);
VpClump *VpClumpEachCamera(VpClump *clump, VpCameraCallBack callback, void *data);
VxInt32 VpClumpGetNumAtomics(VpClump *clump);
VxInt32 VpClumpGetNumLights(VpClump *clump);
VxInt32 VpClumpGetNumCameras(VpClump *clump);
VpClump *VpClumpRender(VpClump *clump);
VpClump *VpClumpSetCallback(VpClump *clump, VpClumpCallback callback);
VpClumpCallback VpClumpGetCallback(const VpClump *clump);
VpClump *VpClumpCreateSphere(const VxV3d *position, VxReal radius);

// Plugin data.
VxInt32 VpAtomicAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                             VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VpClumpAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                            VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VpAtomicAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                   VxPluginDataChunkWriteCallBack write,
                                   VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VpClumpAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                  VxPluginDataChunkWriteCallBack write,
                                  VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VpAtomicSetStreamPostReadCallback(VxUInt32 pluginId,
                                          VxPluginDataChunkPostReadCallBack callback);
VxInt32 VpClumpSetStreamPostReadCallback(VxUInt32 pluginId,
                                         VxPluginDataChunkPostReadCallBack callback);
VxInt32 VpAtomicSetStreamSelectCallback(VxUInt32 pluginId,
                                        VxPluginDataChunkSelectCallBack callback);
VxInt32 VpAtomicGetExtensionOffset(VxUInt32 pluginId);
VxInt32 VpClumpGetExtensionOffset(VxUInt32 pluginId);
VxBool VpAtomicValidateExtensions();
VxBool VpClumpValidateExtensions();

// Hooks for the libraries that place atomics in worlds and instance their
// geometry. With none installed an atomic is in no world and releasing a
// geometry's instances frees its instance entry.
typedef VpWorld *(*VpAtomicWorldQuery)(const VpAtomic *atomic);
typedef void (*VpGeometryInstanceRelease)(VpGeometry *geometry);
void _vpAtomicSetWorldQuery(VpAtomicWorldQuery query);
void _vpAtomicSetGeometryInstanceRelease(VpGeometryInstanceRelease release);

// Module open and close and the registrations the world library's attach
// makes: the module itself and the clump links on cameras and lights.
void *_vpClumpModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpClumpModuleClose(void *globals, VxInt32 offset, VxInt32 size);
VxBool _vpClumpModuleAttach();
VxBool _vpClumpLinkPluginAttach();

// Stream format.

// Struct payload of the clump chunk; structs of version 0x33000 and older
// hold the atomic count only.
struct VpClumpChunkInfo {
    VxInt32 numAtomics;
    VxInt32 numLights;
    VxInt32 numCameras;
};
static_assert(sizeof(VpClumpChunkInfo) == 12);
static_assert(offsetof(VpClumpChunkInfo, numCameras) == 8);
constexpr VxUInt32 vpCLUMPOLDSTRUCTVERSION = 0x33000;

// Struct payload of the atomic chunk.
struct VpAtomicChunkInfo {
    VxInt32 frameIndex;
    VxInt32 geomIndex;
    VxInt32 flags;  // atomic flags in the low byte
    VxInt32 unused; // 0
};
static_assert(sizeof(VpAtomicChunkInfo) == 16);
static_assert(offsetof(VpAtomicChunkInfo, geomIndex) == 4);
static_assert(offsetof(VpAtomicChunkInfo, flags) == 8);
static_assert(offsetof(VpAtomicChunkInfo, unused) == 12);

VxUInt32 VpClumpStreamGetSize(VpClump *clump);
VpClump *VpClumpStreamWrite(VpClump *clump, VxStream *stream);
VpClump *VpClumpStreamRead(VxStream *stream);
VpClumpChunkInfo *VpClumpStreamReadInfo(VxStream *stream, VpClumpChunkInfo *counts,
                                        VxInt32 *sizeOut);
VxUInt32 VpAtomicStreamGetSize(const VpAtomic *atomic);
const VpAtomic *VpAtomicStreamWrite(const VpAtomic *atomic, VxStream *stream);
VpAtomic *VpAtomicStreamRead(VxStream *stream);

// Pipeline selection carried in extension chunks (plugin 0x1F): the
// object's pipeline's plugin id and data, read into the class's selection
// which its reader then hands to the named plugin's select callback.
constexpr VxUInt32 vpID_PIPELINESELECT = 0x1F;
struct VpPipelineSelection;
VpPipelineSelection *_vpAtomicPipelineSelection();
VxStream *_vpAtomicPipelineSelectRead(VxStream *stream, VxInt32 length, void *object,
                                      VxInt32 offset, VxInt32 size);
VxStream *_vpAtomicPipelineSelectWrite(VxStream *stream, VxInt32 length, const void *object,
                                       VxInt32 offset, VxInt32 size);
VxInt32 _vpAtomicPipelineSelectGetSize(const void *object, VxInt32 offset, VxInt32 size);
VxStream *_vpMaterialPipelineSelectRead(VxStream *stream, VxInt32 length, void *object,
                                        VxInt32 offset, VxInt32 size);
VxStream *_vpMaterialPipelineSelectWrite(VxStream *stream, VxInt32 length, const void *object,
                                         VxInt32 offset, VxInt32 size);
VxInt32 _vpMaterialPipelineSelectGetSize(const void *object, VxInt32 offset, VxInt32 size);

// The registries of the two classes.
extern VxPluginRegistry atomicTKList;
extern VxPluginRegistry clumpTKList;
