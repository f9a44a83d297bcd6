// Frames: nodes of the transform hierarchy with modelling and world
// matrices, the object header of every engine object and the header of
// objects that hang on frames.
#pragma once

#include "plcore/vxmatrix.h"
#include "plcore/vxplugin.h"
#include "plcore/vxtypes.h"

// Object kinds of the header.
enum VxObjectType : VxUInt8 {
    vxOBJECTFRAME = 0,
    vxOBJECTATOMIC = 1,
    vxOBJECTCLUMP = 2,
    vxOBJECTLIGHT = 3,
    vxOBJECTCAMERA = 4,
    vxOBJECTTEXDICTIONARY = 6,
    vxOBJECTWORLD = 7,
    vxOBJECTGEOMETRY = 8,
};

struct VxObject {
    VxUInt8 type;
    VxUInt8 subType;
    VxUInt8 flags;
    VxUInt8 privateFlags;
    void *parent;
};

struct VxObjectHasFrame;
typedef VxObjectHasFrame *(*VxObjectHasFrameSyncFunction)(VxObjectHasFrame *object);

struct VxObjectHasFrame {
    VxObject object;
    VxLLLink lFrame; // node in the frame's object list
    VxObjectHasFrameSyncFunction sync;
};

// Private flags of a frame.
constexpr VxUInt8 vxFRAMEHIERARCHYSYNCLTM = 0x01;
constexpr VxUInt8 vxFRAMEHIERARCHYSYNCOBJ = 0x02;
constexpr VxUInt8 vxFRAMESUBTREESYNCLTM = 0x04;
constexpr VxUInt8 vxFRAMESUBTREESYNCOBJ = 0x08;
constexpr VxUInt8 vxFRAMESTATICPLUGINSINPLACE = 0x10;

struct alignas(16) VxFrame {
    VxObject object;
    VxLLLink inDirtyListLink;
    VxMatrix modelling;
    VxMatrix ltm;
    VxLLLink objectList;
    VxFrame *child;
    VxFrame *next;
    VxFrame *root;
};

typedef VxFrame *(*VxFrameCallBack)(VxFrame *frame, void *data);
typedef VxObjectHasFrame *(*VxFrameObjectCallBack)(VxObjectHasFrame *object, void *data);

VxFrame *VxFrameCreate();
VxBool VxFrameInitInPlace(VxFrame *frame);
VxBool VxFrameDestroy(VxFrame *frame);
VxBool VxFrameDeinitInPlace(VxFrame *frame);
VxBool VxFrameDestroyHierarchy(VxFrame *frame);

VxFrame *VxFrameAddChild(VxFrame *parent, VxFrame *child);
VxFrame *VxFrameRemoveChild(VxFrame *child);
VxFrame *VxFrameGetRoot(VxFrame *frame);
VxFrame *VxFrameForAllChildren(VxFrame *frame, VxFrameCallBack callback, void *data);
VxFrame *VxFrameForAllObjects(VxFrame *frame, VxFrameObjectCallBack callback, void *data);
VxInt32 _vxFrameCountHierarchy(const VxFrame *frame);

VxFrame *VxFrameTranslate(VxFrame *frame, const VxV3d *v, VxInt32 combine);
VxFrame *VxFrameRotate(VxFrame *frame, const VxV3d *axis, VxReal angle, VxInt32 combine);
VxFrame *VxFrameScale(VxFrame *frame, const VxV3d *v, VxInt32 combine);
VxFrame *VxFrameTransform(VxFrame *frame, const VxMatrix *m, VxInt32 combine);
VxFrame *VxFrameOrthoNormalize(VxFrame *frame);
VxFrame *VxFrameSetIdentity(VxFrame *frame);

VxFrame *VxFrameMarkDirty(VxFrame *frame);
VxBool VxFrameIsDirty(const VxFrame *frame);
VxMatrix *VxFrameGetLTM(VxFrame *frame);
VxBool _vxFrameSyncDirty();
void _vxFrameSyncHierarchy(VxFrame *root);

VxFrame *VxFrameCloneHierarchy(VxFrame *frame);
VxFrame *_vxFrameResetHierarchyRoot(VxFrame *frame);
VxFrame *VxFrameDuplicateHierarchy(VxFrame *frame);
VxFrame *_vxFrameCloneRecurse(VxFrame *frame, VxFrame *root);

void _vxObjectHasFrameSetFrame(void *object, VxFrame *frame);
void _vxObjectHasFrameReleaseFrame(void *object);
inline VxFrame *_vxObjectHasFrameGetFrame(const void *object)
{
    return static_cast<VxFrame *>(static_cast<const VxObject *>(object)->parent);
}

VxInt32 VxFrameRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                              VxPluginObjectConstructor constructor,
                              VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VxFrameGetPluginOffset(VxUInt32 pluginId);
VxInt32 VxFrameRegisterPluginStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                    VxPluginDataChunkWriteCallBack write,
                                    VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VxFrameSetStreamPostReadCallback(VxUInt32 pluginId,
                                         VxPluginDataChunkPostReadCallBack callback);
VxBool VxFrameSetStaticPluginsSize(VxInt32 size);
VxBool VxFrameValidatePlugins();
VxBool VxFrameSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

// The frame class's registry (extension chunks of frame lists).
extern VxPluginRegistry frameTKList;
