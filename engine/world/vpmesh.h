// Mesh headers: a geometry's or a world sector's triangles grouped by
// material into meshes, each one index list drawn as a triangle list or as
// triangle strips; the triangle list the builders consume; the mesh chunk.
#pragma once

#include "plcore/vxtypes.h"

struct VxStream;
struct VpMaterial;
struct VpMaterialList;

constexpr VxUInt32 vpID_MESHMODULE = 0x502;
// Extension sub-chunk of geometries and world sectors holding their meshes.
constexpr VxUInt32 vpID_BINMESHPLUGIN = 0x50E;

// Header flags: the primitive of every mesh.
constexpr VxUInt32 vpMESHHEADERTRILIST = 0x00;
constexpr VxUInt32 vpMESHHEADERTRISTRIP = 0x01;
constexpr VxUInt32 vpMESHHEADERTRIFAN = 0x02;
constexpr VxUInt32 vpMESHHEADERLINELIST = 0x04;
constexpr VxUInt32 vpMESHHEADERPOLYLINE = 0x08;
constexpr VxUInt32 vpMESHHEADERPRIM6 = 0x10;

// Head of a mesh header; the meshes follow it, then their indices.
struct VpMeshHeader {
    VxUInt32 flags;
    VxUInt16 meshCount;
    VxUInt16 serialNumber;
    VxUInt32 totalIndexCount;
    VxUInt32 firstMeshOffset;
};
static_assert(sizeof(VpMeshHeader) == 16);

struct VpMesh {
    VxUInt16 *indices;
    VxUInt32 indexCount;
    VpMaterial *material;
};

inline VpMesh *VpMeshHeaderGetMeshes(VpMeshHeader *header)
{
    return reinterpret_cast<VpMesh *>(header + 1);
}

// One triangle handed to the mesh builders, with its sort keys.
struct VpBuildTriangle {
    VxUInt16 vertIndex[3];
    VpMaterial *material;
    VxUInt16 matIndex;
    VxUInt16 textureRank;
    VxUInt16 rasterRank;
    VxUInt16 pipelineRank;
};

struct VpTriangleList {
    VpBuildTriangle *triangles;
    VxUInt32 count;
    VxUInt32 capacity;
};

typedef VpMesh *(*VpMeshCallBack)(VpMesh *mesh, VpMeshHeader *header, void *data);
// A strip method: makes a header of strips from a triangle list.
typedef VpMeshHeader *(*VpMeshTriStripMethod)(VpTriangleList *list, void *data);

// The shared empty header and, after it, the current strip method.
struct VpMeshStatic {
    VpMeshHeader emptyHeader;
    VpMeshTriStripMethod stripMethod;
    void *stripData;
};
extern VpMeshStatic _vpMeshStatic;

// The module's block in the engine globals.
struct _VpMeshModuleBlock {
    VxUInt16 nextSerialNum;
    struct VxFreeList *stripNodeFreeList;
    VxUInt8 meshFlagsToPrimType[17];
    VxUInt8 primTypeToMeshFlags[7];
};
constexpr VxInt32 vpMESHMODULEBLOCKSIZE = 48;
static_assert(sizeof(_VpMeshModuleBlock) <= vpMESHMODULEBLOCKSIZE);

// The module block, for the pipelines that read the two tables.
_VpMeshModuleBlock *_vpMeshModuleBlock();

void *_vpMeshModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpMeshModuleClose(void *globals, VxInt32 offset, VxInt32 size);

VxUInt16 VpMeshNextSerialNumber();
VpMeshHeader *VpMeshHeaderAlloc(size_t size);
void VpMeshHeaderFree(VpMeshHeader *header);
VxBool _vpMeshHeaderDestroy(VpMeshHeader *header);
VpMeshHeader *VpMeshHeaderForAllMeshes(VpMeshHeader *header, VpMeshCallBack callback, void *data);

VpTriangleList *_vpTriangleListCreate(VxUInt32 capacity);
VpTriangleList *_vpTriangleListAdd(VpTriangleList *list, VpMaterial *material, VxUInt16 first,
                                   VxUInt16 second, VxUInt16 third, VxUInt16 materialIndex,
                                   VxUInt16 textureRank, VxUInt16 rasterRank,
                                   VxUInt16 pipelineRank);
VxBool _vpTriangleListDestroy(VpTriangleList *list);

// Adds triangles to a list with the render-order ranks of their materials'
// textures, rasters and pipelines (each numbered in order of first use).
class VpMaterialRanks {
public:
    VpMaterialRanks() = default;
    VpMaterialRanks(const VpMaterialRanks &) = delete;
    VpMaterialRanks &operator=(const VpMaterialRanks &) = delete;
    ~VpMaterialRanks();
    // Room for `distinct` values of each kind; false (out of memory posted)
    // when it cannot be had.
    bool init(VxInt32 distinct);
    VpTriangleList *add(VpTriangleList *list, VpMaterial *material, const VxUInt16 *corners,
                        VxUInt16 materialIndex);

private:
    const void **seen = nullptr;
    VxInt32 distinct = 0;
    VxInt32 counts[3] = {0, 0, 0};
};

// Builds a header from a triangle list (flags bit 0: strips, made by the
// current strip method); the list is consumed on success and left to the
// caller on failure.
VpMeshHeader *_vpMeshHeaderBuild(VpTriangleList *list, VxUInt32 flags);

// The strip method used by builds that ask for strips; a null function
// restores VpMeshStripGreedyKeepWinding with data 0.
VxBool VpMeshSetTriStripMethod(VpMeshTriStripMethod method, void *data);
VxBool VpMeshGetTriStripMethod(VpMeshTriStripMethod *method, void **data);

// Triangle lists: one mesh per material in render order, each mesh's
// triangles reordered so that consecutive ones share no vertex where
// possible.
VpMeshHeader *_vpMeshBuildTriangleLists(VpTriangleList *list);

// The built-in strip methods: greedy (heuristic or best-of-three start) or
// exhaustive search; the joined strip of each material keeps the triangles'
// winding or ignores it. The data word is not used.
VpMeshHeader *VpMeshStripGreedyKeepWinding(VpTriangleList *list, void *data);
VpMeshHeader *VpMeshStripGreedyBestKeepWinding(VpTriangleList *list, void *data);
VpMeshHeader *VpMeshStripGreedy(VpTriangleList *list, void *data);
VpMeshHeader *VpMeshStripGreedyBest(VpTriangleList *list, void *data);
VpMeshHeader *VpMeshStripSearchKeepWinding(VpTriangleList *list, void *data);
VpMeshHeader *VpMeshStripSearch(VpTriangleList *list, void *data);

// Render order of two build triangles (negative: a first): opaque before
// transparent, then raster rank, pipeline rank, texture rank and material
// index; triangles of one material compare equal.
int _vpMeshTriangleCompare(const VpBuildTriangle *a, const VpBuildTriangle *b);

// The list's triangles as pointers in render order and their runs of equal
// material. On success *order holds count pointers and *groups (when not
// null) groupCount run lengths, both to be freed with _vxFree; on failure
// posts the allocation error and answers 0.
VxBool _vpMeshSortTriangles(const VpTriangleList *list, const VpBuildTriangle ***order,
                            VxUInt32 **groups, VxUInt32 *groupCount);

VxStream *_vpMeshHeaderStreamWrite(const VpMeshHeader *header, const void *owner, VxStream *stream,
                                   const VpMaterialList *materialList);
VpMeshHeader *_vpMeshHeaderStreamRead(VxStream *stream, const void *owner,
                                      const VpMaterialList *materialList);
VxInt32 _vpMeshHeaderStreamGetSize(const VpMeshHeader *header, const void *owner);

// The reader bounded by the chunk holding the mesh data: counts that need
// more bytes than are left in it are refused before any allocation. What
// is left after the mesh stays for the caller.
class VxPayloadReader;
VpMeshHeader *_vpMeshHeaderStreamReadSized(VxPayloadReader &in, const void *owner,
                                           const VpMaterialList *materialList);
