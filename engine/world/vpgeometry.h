// Geometries: the shared, reference-counted vertex and triangle data that
// atomics draw, with morph targets, bounding spheres, the material list and
// the mesh header built from the triangles; and their chunk format.
#pragma once

#include <cstddef>

#include "plcore/vxplugin.h"
#include "plcore/vxtypes.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vxframe.h"

struct VxStream;
struct VxMatrix;
struct VxResEntry;

constexpr VxUInt32 vpID_GEOMETRYMODULE = 0x503;
constexpr VxUInt8 vpGEOMETRY = 8; // object type

// Format flags.
constexpr VxUInt32 vpGEOMETRYTRISTRIP = 0x01;
// The stream code passes this bit through with the rest of the format word and never tests it.
constexpr VxUInt32 vpGEOMETRYPIPEFLAG1 = 0x02; // kept for the pipelines
constexpr VxUInt32 vpGEOMETRYTEXTURED = 0x04;  // exactly one texture-coordinate set
constexpr VxUInt32 vpGEOMETRYPRELIT = 0x08;
constexpr VxUInt32 vpGEOMETRYNORMALS = 0x10;
constexpr VxUInt32 vpGEOMETRYLIGHT = 0x20;
constexpr VxUInt32 vpGEOMETRYPIPEFLAG2 = 0x40; // kept for the pipelines
constexpr VxUInt32 vpGEOMETRYTEXTURED2 = 0x80; // two or more sets
// Bits 16-23 hold a plain number, not flags: 0x00030000 means three sets. A zero here sends the
// stream reader to the two textured flags for the count.
constexpr VxUInt32 vpGEOMETRYTEXCOORDSETSMASK = 0x00FF0000;
constexpr VxUInt32 vpGEOMETRYNATIVE = 0x01000000;
constexpr VxUInt32 vpGEOMETRYNATIVEINSTANCE = 0x02000000;
// Bits 24-27, which take in both native flags.
constexpr VxUInt32 vpGEOMETRYKEPTCALLERFLAGS = 0x0F000000;

constexpr VxInt32 vpMAXTEXCOORDSETS = 8;
// Corner indices are 16 bits wide, so the largest vertex index at this limit is 65534.
constexpr VxInt32 vpGEOMETRYMAXVERTICES = 65535;

// Lock flags.
constexpr VxUInt16 vpGEOMETRYLOCKTRIANGLES = 0x001;
constexpr VxUInt16 vpGEOMETRYLOCKTRANSFORM = 0x006; // vertices and normals
// Bits 0-11, so it includes the triangle and transform locks above.
constexpr VxUInt16 vpGEOMETRYLOCKALL = 0xFFF;

// In memory the three corners come first and the material last. The stream packs the same eight
// bytes as two 32-bit words in another order, so a triangle can't be copied to or from a file
// unchanged.
struct VpGeometryTriangle {
    VxUInt16 vertIndex[3];
    VxInt16 matIndex; // -1: no material
};
// The stream reader loads the file's 8-byte records straight into the triangle array and unpacks
// them in place, so a change of size would break loading.
static_assert(sizeof(VpGeometryTriangle) == 8);

struct VpGeometry;

struct VpMorphTarget {
    VpGeometry *parentGeom;
    // Streamed as four consecutive reals starting at centre.x, and restored from the file rather
    // than computed again.
    VxSphere boundingSphere;
    VxV3d *verts;   // null when native or without vertices
    VxV3d *normals; // only with the normals flag
};

struct VpGeometry {
    VxObject object;
    VxUInt32 flags;
    VxUInt16 lockFlags;
    VxInt16 refCount;
    VxInt32 numTriangles;
    // Shared by the colours, each texture-coordinate set and the arrays of the morph targets; all
    // of them are streamed with this length.
    VxInt32 numVertices;
    VxInt32 numMorphTargets;
    // Kept as a number beside the flags; the stream writer merges it into bits 16-23 of the format
    // word.
    VxInt32 numTexCoordSets;
    VpMaterialList matList;
    VpGeometryTriangle *triangles;
    VxRGBA *preLitLum;
    // The stream code uses only the first numTexCoordSets entries and expects each of those to be
    // allocated.
    VxTexCoords *texCoords[vpMAXTEXCOORDSETS];
    VpMeshHeader *mesh;
    VxResEntry *instanceData;
    VpMorphTarget *morphTarget;
};

// The stream reader passes the file's whole format word as formatFlags, set count included, and
// takes null as failure.
VpGeometry *VpGeometryCreate(VxInt32 numVertices, VxInt32 numTriangles, VxUInt32 formatFlags);
VxBool VpGeometryDestroy(VpGeometry *geometry);
VpGeometry *VpGeometryAddRef(VpGeometry *geometry);
// A negative result means failure. For a file with three morph targets the stream reader asks for
// two, relying on VpGeometryCreate to have made the first.
VxInt32 VpGeometryAddMorphTargets(VpGeometry *geometry, VxInt32 n);
VxInt32 VpGeometryAddMorphTarget(VpGeometry *geometry);
VpGeometry *VpGeometryRemoveMorphTarget(VpGeometry *geometry, VxInt32 index);
const VpMorphTarget *VpMorphTargetCalcBoundingSphere(const VpMorphTarget *morphTarget,
                                                     VxSphere *sphereOut);
VpGeometry *VpGeometryLock(VpGeometry *geometry, VxInt32 lockFlags);
VpGeometry *VpGeometryTransform(VpGeometry *geometry, const VxMatrix *matrix);
// Last step of a stream read, once triangles, materials and plugin data are in place; null there
// discards the geometry.
VpGeometry *VpGeometryBuildMeshes(VpGeometry *geometry);
VpGeometry *VpGeometryCreateSphere(VxReal radius);

VpGeometry *VpGeometryTriangleSetVertexIndices(VpGeometry *geometry, VpGeometryTriangle *triangle,
                                               VxUInt16 index0, VxUInt16 index1, VxUInt16 index2);
const VpGeometry *VpGeometryTriangleGetVertexIndices(const VpGeometry *geometry,
                                                     const VpGeometryTriangle *triangle,
                                                     VxUInt16 *index0, VxUInt16 *index1,
                                                     VxUInt16 *index2);
VpGeometry *VpGeometryTriangleSetMaterial(VpGeometry *geometry, VpGeometryTriangle *triangle,
                                          VpMaterial *material);
VpMaterial *VpGeometryTriangleGetMaterial(const VpGeometry *geometry,
                                          const VpGeometryTriangle *triangle);
VpGeometry *VpGeometryEachMaterial(VpGeometry *geometry, VpMaterialCallBack callback, void *data);
VpGeometry *VpGeometryEachMesh(VpGeometry *geometry, VpMeshCallBack callback, void *data);

VxInt32 VpGeometryAddExtension(VxInt32 size, VxUInt32 pluginId,
                               VxPluginObjectConstructor constructor,
                               VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VpGeometryAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                     VxPluginDataChunkWriteCallBack write,
                                     VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VpGeometrySetStreamPostReadCallback(VxUInt32 pluginId,
                                            VxPluginDataChunkPostReadCallBack callback);
VxInt32 VpGeometryGetExtensionOffset(VxUInt32 pluginId);
VxBool VpGeometryValidateExtensions();
VxPluginRegistryEntry *_vpGeometryFirstPluginEntry();

// The mesh chunk on geometries (extension-stream callbacks).
VxStream *_vpGeometryMeshRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset,
                              VxInt32 size);
VxStream *_vpGeometryMeshWrite(VxStream *stream, VxInt32 length, const void *object, VxInt32 offset,
                               VxInt32 size);
VxInt32 _vpGeometryMeshGetSize(const void *object, VxInt32 offset, VxInt32 size);

// Stream format.

// The 16-byte head of a geometry struct chunk.
struct VpGeometryChunkInfo {
    VxInt32 format; // flags with the number of texture-coordinate sets in bits 16-23
    VxInt32 numTriangles;
    VxInt32 numVertices;
    VxInt32 numMorphTargets;
};
// The head is read and written as raw bytes, so its size is part of the file format.
static_assert(sizeof(VpGeometryChunkInfo) == 16);

// Per morph target in a geometry struct chunk.
struct VpMorphTargetChunkInfo {
    VxSphere boundingSphere;
    // Any nonzero value means that the vertex array follows this record; the normals, if present,
    // come after it.
    VxInt32 pointsPresent;
    VxInt32 normalsPresent;
};
static_assert(sizeof(VpMorphTargetChunkInfo) == 24);
static_assert(offsetof(VpMorphTargetChunkInfo, pointsPresent) == 16);

// Counts the payload only, without the 12-byte header of the geometry chunk itself.
VxUInt32 VpGeometryStreamGetSize(const VpGeometry *geometry);
// Writes the geometry chunk's own header too, whereas VpGeometryStreamRead starts at the struct
// chunk inside it. A caller must therefore consume the outer header before reading.
const VpGeometry *VpGeometryStreamWrite(const VpGeometry *geometry, VxStream *stream);
VpGeometry *VpGeometryStreamRead(VxStream *stream);
// Consumes the struct chunk, so the stream must be repositioned before a full read. sizeOut may be
// null.
VpGeometryChunkInfo *VpGeometryStreamReadInfo(VxStream *stream, VpGeometryChunkInfo *header,
                                              VxInt32 *sizeOut);

void *_vpGeometryModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpGeometryModuleClose(void *globals, VxInt32 offset, VxInt32 size);
constexpr VxInt32 vpGEOMETRYMODULEBLOCKSIZE = 4;

extern VxPluginRegistry geometryTKList;
