// Worlds: the static scene, a material list and a binary tree of
// axis-aligned planes whose leaves, the atomic sectors, hold the world's
// vertices and triangles; the clumps, atomics, lights and cameras placed in
// a world and their ties to its sectors; the world's chunk format; and the
// world library's attach, which registers all of its modules.
#pragma once

#include <cstddef>

#include "plcore/vxmatrix.h"
#include "plcore/vxplugin.h"
#include "plcore/vxtypes.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxframe.h"

struct VxStream;
struct VxResEntry;
struct VxPipeline;
struct VxCamera;
struct VxFreeList;
struct VpMeshHeader;
struct VpMesh;
struct VpAtomic;
struct VpClump;
struct VpLight;
struct VpWorld;

// Engine modules of the world library beside those of its object classes.
constexpr VxUInt32 vpID_SECTORMODULE = 0x50A;
constexpr VxUInt32 vpID_WORLDMODULE = 0x507;
constexpr VxUInt32 vpID_WORLDSTREAMMODULE = 0x50B;
constexpr VxUInt32 vpID_WORLDOBJMODULE = 0x509;
// Plugin id of the per-object world blocks on cameras, atomics, clumps and
// lights.
constexpr VxUInt32 vpID_WORLDOBJPLUGIN = 0x509;

// Sector types: an atomic sector (leaf), a plane sector splitting along x,
// y or z (the axis's byte offset in a VxV3d), and a sector that world
// destruction leaves in place.
constexpr VxInt32 vpSECTORATOMIC = -1;
constexpr VxInt32 vpSECTORKEEP = -2;
constexpr VxInt32 vpSECTORPLANEX = 0;
constexpr VxInt32 vpSECTORPLANEY = 4;
constexpr VxInt32 vpSECTORPLANEZ = 8;

// Right subtrees a walk of a sector tree may keep pending.
constexpr VxInt32 vpSECTORSTACKDEPTH = 63;

// World flags.
constexpr VxUInt32 vpWORLDTRISTRIP = 0x01;
constexpr VxUInt32 vpWORLDTEXTURED = 0x04;
constexpr VxUInt32 vpWORLDPRELIT = 0x08;
constexpr VxUInt32 vpWORLDNORMALS = 0x10;
constexpr VxUInt32 vpWORLDTEXTURED2 = 0x80;
constexpr VxUInt32 vpWORLDNATIVE = 0x01000000;
constexpr VxUInt32 vpWORLDNATIVEINSTANCE = 0x02000000;
// Stream flag: plane sectors carry their own left and right extents.
constexpr VxUInt32 vpWORLDSECTORSOVERLAP = 0x40000000;
// Private flag: the world and all its sectors are one memory block.
constexpr VxUInt8 vpWORLDSINGLEMALLOC = 0x01;

// Render orders of the visible-sector list.
constexpr VxInt32 vpWORLDRENDERFRONT2BACK = 1;
constexpr VxInt32 vpWORLDRENDERBACK2FRONT = 2;

// Any sector: the type says which record it is.
struct VpSector {
    VxInt32 type;
};

struct VpPlaneSector {
    VxInt32 type;          // axis offset: 0 x, 4 y, 8 z
    VxReal value;          // the split plane's coordinate
    VpSector *leftSubTree; // lower side
    VpSector *rightSubTree;
    VxReal leftValue;  // largest coordinate reached by the left subtree
    VxReal rightValue; // smallest coordinate reached by the right subtree
};

// A triangle of an atomic sector.
struct VpSectorTriangle {
    VxUInt16 matIndex; // relative to the sector's materialBase
    VxUInt16 vertIndex[3];
};
static_assert(sizeof(VpSectorTriangle) == 8);

// Packed normal: three signed bytes scaled by 127 and a pad byte.
struct VpVertexNormal {
    VxInt8 x, y, z;
    VxUInt8 pad;
};
static_assert(sizeof(VpVertexNormal) == 4);

struct VpWorldSector {
    VxInt32 type; // vpSECTORATOMIC
    VpSectorTriangle *triangles;
    VxV3d *vertices;
    VpVertexNormal *normals;
    VxTexCoords *texCoords[vpMAXTEXCOORDSETS];
    VxRGBA *preLitColors;
    VxResEntry *instanceEntry;
    // Tie lists: atomics that collide, the other atomics, local lights.
    VxLLLink collAtomicsInWorldSector;
    VxLLLink noCollAtomicsInWorldSector;
    VxLLLink lightsInWorldSector;
    VxBBox boundingBox;      // the sector's cell of the tree
    VxBBox tightBoundingBox; // its own vertices
    VpMeshHeader *meshHeader;
    VxPipeline *pipeline;
    VxUInt16 materialBase;
    VxUInt16 numVertices;
    VxUInt16 numTriangles;
    VxUInt16 pad;
};

typedef VpWorldSector *(*VpWorldSectorCallBackRender)(VpWorldSector *sector);
typedef VpWorldSector *(*VpWorldSectorCallBack)(VpWorldSector *sector, void *data);
typedef VpClump *(*VpClumpCallBack)(VpClump *clump, void *data);
typedef VpLight *(*VpLightCallBack)(VpLight *light, void *data);
typedef VpAtomic *(*VpAtomicCallBack)(VpAtomic *atomic, void *data);
typedef VpMesh *(*VpMeshCallBack)(VpMesh *mesh, VpMeshHeader *header, void *data);

struct VpWorld {
    VxObject object; // type 7
    VxUInt32 flags;  // kept right after the header: the mesh code reads it there
    VxInt32 renderOrder;
    VpMaterialList materials;
    VpSector *rootSector;
    VxInt32 numTexCoordSets;
    VxInt32 numClumps;
    VxLLLink *clumpCursor;
    VxLLLink clumpList;
    VxLLLink localLightList;
    VxLLLink directionalLightList; // global lights
    VxV3d origin;
    VxBBox boundingBox;
    VpWorldSectorCallBackRender sectorRenderCallback;
    VxPipeline *sectorPipeline; // for sectors without their own
};

// A tie of an atomic or a local light to one atomic sector. A tie with no
// object or no sector marks a walk's place in a sector list.
struct VpTie {
    VxLLLink lSector; // in one of the sector's tie lists
    void *object;     // the atomic or light
    VxLLLink lObject; // in the object's tie list
    VpWorldSector *sector;
};

// Sectors.
VxInt32 VpSectorAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                             VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VpSectorAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                   VxPluginDataChunkWriteCallBack write,
                                   VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VpSectorSetStreamPostReadCallback(VxUInt32 pluginId,
                                          VxPluginDataChunkPostReadCallBack callback);
VxInt32 VpSectorSetStreamSelectCallback(VxUInt32 pluginId,
                                        VxPluginDataChunkSelectCallBack callback);
VxInt32 VpSectorGetExtensionOffset(VxUInt32 pluginId);
VxBool VpSectorValidateExtensions();
inline VxInt32 VpWorldSectorGetNumTriangles(const VpWorldSector *sector)
{
    return sector->numTriangles;
}
inline VxInt32 VpWorldSectorGetNumVertices(const VpWorldSector *sector)
{
    return sector->numVertices;
}
VpWorldSector *VpWorldSectorForAllMeshes(VpWorldSector *sector, VpMeshCallBack callback,
                                         void *data);
VpWorldSector *VpWorldSectorRender(VpWorldSector *sector);
VpWorldSector *_vpWorldSectorDefaultRender(VpWorldSector *sector);

void *_vpSectorModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpSectorModuleClose(void *globals, VxInt32 offset, VxInt32 size);

// Worlds.
VpWorld *VpWorldCreate(const VxBBox *box);
VxBool VpWorldDestroy(VpWorld *world);
VpWorld *VpWorldBuildSectorMeshes(VpWorld *world);
VpWorld *VpWorldDestroySectorMeshes(VpWorld *world);
VpWorld *_vpWorldSectorBuildMesh(VpWorld *world, struct VpTriangleList *list, VpWorldSector *sector,
                                 VpMaterial **materials);
VpWorld *VpWorldEachSector(VpWorld *world, VpWorldSectorCallBack callback, void *data);
VpWorld *VpWorldEachClump(VpWorld *world, VpClumpCallBack callback, void *data);
VpWorld *VpWorldEachMaterial(VpWorld *world, VpMaterialCallBack callback, void *data);
VpWorld *VpWorldEachLight(VpWorld *world, VpLightCallBack callback, void *data);
VxBool _vpCurrentWorldEachGlobalLight(VpLightCallBack callback, void *data);
VpWorldSector *_vpWorldSectorEachLocalLight(VpWorldSector *sector, VpLightCallBack callback,
                                            void *data);
VpWorld *VpWorldRender(VpWorld *world);
VxBool VpWorldInstance(VpWorld *world);
VpWorld *VpWorldSetSectorRenderCallback(VpWorld *world, VpWorldSectorCallBackRender callback);
VpWorldSectorCallBackRender VpWorldGetSectorRenderCallback(const VpWorld *world);
VpWorld *VpSectorGetWorld(const VpWorldSector *sector);
VxBool _vpWorldListAdd(VpWorld *world, size_t size);
VxBool _vpWorldListRemove(VpWorld *world);
VxBool _vpWorldGetSectorsBoundingBox(const VpWorld *world, VxBBox *box);
VpWorld *_vpWorldSetSectorBoxes(VpWorld *world);
VxInt32 VpWorldAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                            VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VpWorldAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                  VxPluginDataChunkWriteCallBack write,
                                  VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VpWorldSetStreamPostReadCallback(VxUInt32 pluginId,
                                         VxPluginDataChunkPostReadCallBack callback);
VxInt32 VpWorldSetStreamSelectCallback(VxUInt32 pluginId, VxPluginDataChunkSelectCallBack callback);
VxInt32 VpWorldGetExtensionOffset(VxUInt32 pluginId);
VxBool VpWorldValidateExtensions();

// The world module's block: the world-entry free list and the list of live
// worlds.
constexpr VxInt32 vpWORLDMODULEBLOCKSIZE = sizeof(void *) + 2 * sizeof(void *);

void *_vpWorldModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpWorldModuleClose(void *globals, VxInt32 offset, VxInt32 size);

// Hooks of the platform pipelines, each optional: creating and destroying
// the default world pipelines at the world module's open and close, and
// releasing a sector's instanced data before it is instanced anew.
struct VpWorldPipelineHooks {
    VxBool (*createDefaultPipelines)();
    void (*destroyDefaultPipelines)();
    void (*sectorReleaseInstances)(VpWorldSector *sector);
};
void _vpWorldSetPipelineHooks(const VpWorldPipelineHooks *hooks);

// Objects in worlds.
VpWorld *VpWorldAddCamera(VpWorld *world, VxCamera *camera);
VpWorld *VpWorldRemoveCamera(VpWorld *world, VxCamera *camera);
VpWorld *VpWorldAddAtomic(VpWorld *world, VpAtomic *atomic);
VpWorld *VpWorldRemoveAtomic(VpWorld *world, VpAtomic *atomic);
VpWorld *VpWorldAddLight(VpWorld *world, VpLight *light);
VpWorld *VpWorldRemoveLight(VpWorld *world, VpLight *light);
VpWorld *VpWorldAddClump(VpWorld *world, VpClump *clump);
VpWorld *VpWorldRemoveClump(VpWorld *world, VpClump *clump);
VpWorld *VpCameraGetWorld(const VxCamera *camera);
VpWorld *VpAtomicGetWorld(const VpAtomic *atomic);
VpWorld *VpClumpGetWorld(const VpClump *clump);
VpWorld *VpLightGetWorld(const VpLight *light);
VxBool VpWorldSetAtomicTieFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VxBool VpWorldSetLightTieFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

typedef VxCamera *(*VpCameraCallBack)(VxCamera *camera, void *data);
VxCamera *VpCameraEachVisibleSector(VxCamera *camera, VpWorldSectorCallBack callback, void *data);
VpAtomic *VpAtomicEachSector(VpAtomic *atomic, VpWorldSectorCallBack callback, void *data);
VpLight *VpLightEachSector(VpLight *light, VpWorldSectorCallBack callback, void *data);
VpWorldSector *VpSectorEachAtomic(VpWorldSector *sector, VpAtomicCallBack callback, void *data);
VpWorldSector *VpSectorEachCollisionAtomic(VpWorldSector *sector, VpAtomicCallBack callback,
                                           void *data);
VpWorldSector *VpSectorEachLight(VpWorldSector *sector, VpLightCallBack callback, void *data);
VxCamera *VpCameraEachVisibleClump(VxCamera *camera, VpClumpCallBack callback, void *data);

void *_vpWorldObjectModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpWorldObjectModuleClose(void *globals, VxInt32 offset, VxInt32 size);
VxBool _vpWorldObjectPluginAttach();

// Stream format.

// Struct payload of the world chunk (version 0x34001 and later).
struct VpWorldChunkInfo {
    VxInt32 rootIsWorldSector;
    VxV3d invWorldOrigin;
    VxInt32 numTriangles;
    VxInt32 numVertices;
    VxInt32 numPlaneSectors;
    VxInt32 numWorldSectors;
    VxInt32 colSectorSize; // reserved: 0
    VxUInt32 format;
    VxBBox boundingBox; // sup, then inf
};
static_assert(sizeof(VpWorldChunkInfo) == 64);
static_assert(offsetof(VpWorldChunkInfo, invWorldOrigin) == 4);
static_assert(offsetof(VpWorldChunkInfo, numTriangles) == 16);
static_assert(offsetof(VpWorldChunkInfo, numWorldSectors) == 28);
static_assert(offsetof(VpWorldChunkInfo, colSectorSize) == 32);
static_assert(offsetof(VpWorldChunkInfo, format) == 36);
static_assert(offsetof(VpWorldChunkInfo, boundingBox) == 40);
// Struct versions up to this one are 52 bytes with surface properties and
// no box; the box is read from versions above vpWORLDBOXVERSION.
constexpr VxUInt32 vpWORLDOLDSTRUCTVERSION = 0x34000;
constexpr VxUInt32 vpWORLDBOXVERSION = 0x34002;
constexpr VxUInt32 vpWORLDOLDSTRUCTSIZE = 52;

// Struct payload of a plane-sector chunk.
struct VpPlaneSectorChunkInfo {
    VxInt32 type;
    VxReal value;
    VxInt32 leftIsWorldSector;
    VxInt32 rightIsWorldSector;
    VxReal leftValue;
    VxReal rightValue;
};
static_assert(sizeof(VpPlaneSectorChunkInfo) == 24);
static_assert(offsetof(VpPlaneSectorChunkInfo, leftValue) == 16);

// Head of an atomic-sector struct payload; the arrays follow it.
struct VpWorldSectorChunkInfo {
    VxInt32 matListWindowBase;
    VxInt32 numTriangles;
    VxInt32 numVertices;
    VxV3d inf;
    VxV3d sup;
    VxInt32 unused0;
    VxInt32 unused1;
};
static_assert(sizeof(VpWorldSectorChunkInfo) == 44);
static_assert(offsetof(VpWorldSectorChunkInfo, inf) == 12);
static_assert(offsetof(VpWorldSectorChunkInfo, sup) == 24);

VxUInt32 VpWorldStreamGetSize(const VpWorld *world);
const VpWorld *VpWorldStreamWrite(const VpWorld *world, VxStream *stream);
VpWorld *VpWorldStreamRead(VxStream *stream);
VpWorldChunkInfo *VpWorldStreamReadInfo(VxStream *stream, VpWorldChunkInfo *info, VxInt32 *sizeOut);
VpWorldSectorChunkInfo *VpWorldSectorStreamReadInfo(VxStream *stream, VpWorldSectorChunkInfo *info,
                                                    VxInt32 *sizeOut);
VpPlaneSectorChunkInfo *VpPlaneSectorStreamReadInfo(VxStream *stream, VpPlaneSectorChunkInfo *info,
                                                    VxInt32 *sizeOut);
void *_vpWorldStreamModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpWorldStreamModuleClose(void *globals, VxInt32 offset, VxInt32 size);

// Pipeline selection (plugin 0x1F) on worlds and sectors.
VpPipelineSelection *_vpWorldPipelineSelection();
VpPipelineSelection *_vpSectorPipelineSelection();

// The registries of the two classes.
extern VxPluginRegistry worldTKList;
extern VxPluginRegistry sectorTKList;

// Registers the world library with the engine; call between VxEngineInit
// and VxEngineOpen. Answers 1 when every registration succeeded.
VxBool VpWorldPluginAttach();
