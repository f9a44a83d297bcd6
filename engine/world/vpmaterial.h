// Materials (texture, colour, surface coefficients and an optional
// pipeline) and the material lists through which geometries and worlds own
// them, with their chunk formats.
#pragma once

#include <cstddef>

#include "plcore/vxplugin.h"
#include "plcore/vxtypes.h"

struct VxStream;
struct VxTexture;
struct VxPipeline;

constexpr VxUInt32 vpID_MATERIALMODULE = 0x501;

// Surface coefficients handed to the lighting upload, in stream order.
struct VpSurfaceProperties {
    VxReal ambient;
    VxReal specular;
    VxReal diffuse;
};
static_assert(sizeof(VpSurfaceProperties) == 12);

struct VpMaterial {
    VxTexture *texture; // counted reference, or null
    VxRGBA color;
    VxPipeline *pipeline; // null: the object pipeline's default material pipeline
    VpSurfaceProperties surfaceProps;
    VxInt16 refCount;
};

struct VpMaterialList {
    VpMaterial **materials;
    VxInt32 numMaterials;
    VxInt32 space;
};

// Entries the material-list array grows by.
constexpr VxInt32 vpMATERIALLISTGRANULARITY = 20;

// Struct payload of a material chunk (28 bytes, little-endian).
struct VpMaterialChunkInfo {
    VxInt32 flags; // written 0, ignored
    VxRGBA color;
    VxInt32 unused;   // written 0, ignored
    VxInt32 textured; // 1: a texture chunk follows
    VpSurfaceProperties surfaceProps;
};
static_assert(sizeof(VpMaterialChunkInfo) == 28);
static_assert(offsetof(VpMaterialChunkInfo, color) == 4);
static_assert(offsetof(VpMaterialChunkInfo, textured) == 12);
static_assert(offsetof(VpMaterialChunkInfo, surfaceProps) == 16);

typedef VpMaterial *(*VpMaterialCallBack)(VpMaterial *material, void *data);

VxBool VpMaterialSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VpMaterial *VpMaterialCreate();
VxBool VpMaterialDestroy(VpMaterial *material);
VpMaterial *VpMaterialClone(VpMaterial *material);
VpMaterial *VpMaterialSetTexture(VpMaterial *material, VxTexture *texture);
void _vpMaterialSetDefaultSurfaceProperties(const VpSurfaceProperties *properties);

VxUInt32 VpMaterialStreamGetSize(const VpMaterial *material);
const VpMaterial *VpMaterialStreamWrite(const VpMaterial *material, VxStream *stream);
VpMaterial *VpMaterialStreamRead(VxStream *stream);
VpMaterialChunkInfo *VpMaterialStreamReadInfo(VxStream *stream, VpMaterialChunkInfo *record,
                                              VxInt32 *sizeOut);

VxInt32 VpMaterialAddExtension(VxInt32 size, VxUInt32 pluginId,
                               VxPluginObjectConstructor constructor,
                               VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VpMaterialAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                     VxPluginDataChunkWriteCallBack write,
                                     VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VpMaterialSetStreamPostReadCallback(VxUInt32 pluginId,
                                            VxPluginDataChunkPostReadCallBack callback);
VxInt32 VpMaterialSetStreamSelectCallback(VxUInt32 pluginId,
                                          VxPluginDataChunkSelectCallBack callback);
VxInt32 VpMaterialGetExtensionOffset(VxUInt32 pluginId);
VxBool VpMaterialValidateExtensions();

// Pipeline selection read from a material's extension chunk: a plugin's
// read callback sets it, the material reader clears it before the
// extension chunk and afterwards invokes the select callback it names.
struct VpPipelineSelection {
    VxUInt32 pluginId; // 0: nothing selected
    VxUInt32 data;
};
VpPipelineSelection *_vpMaterialPipelineSelection();

VpMaterialList *VpMaterialListInit(VpMaterialList *list);
VpMaterialList *VpMaterialListDeinit(VpMaterialList *list);
VpMaterialList *VpMaterialListCopy(VpMaterialList *destination, const VpMaterialList *source);
VxInt32 VpMaterialListAppend(VpMaterialList *list, VpMaterial *material);
VxInt32 VpMaterialListFindMaterial(const VpMaterialList *list, const VpMaterial *material);
VpMaterial *VpMaterialListGetMaterial(const VpMaterialList *list, VxInt32 index);
VpMaterialList *VpMaterialListSetSize(VpMaterialList *list, VxInt32 n);
VpMaterial **_vpMaterialListAllocArray(VxInt32 n);

VxUInt32 VpMaterialListStreamGetSize(const VpMaterialList *list);
const VpMaterialList *VpMaterialListStreamWrite(const VpMaterialList *list, VxStream *stream);
VpMaterialList *VpMaterialListStreamRead(VxStream *stream, VpMaterialList *list);

void *_vpMaterialModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpMaterialModuleClose(void *globals, VxInt32 offset, VxInt32 size);

// Block size in the engine globals (the free-list pointer).
constexpr VxInt32 vpMATERIALMODULEBLOCKSIZE = sizeof(void *);

extern VxPluginRegistry materialTKList;
