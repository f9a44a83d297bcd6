// The patch plugin: a patch mesh holds shared control points and a list of
// bicubic quadrilateral patches (16 control points) and cubic triangular
// patches (10), each with a material. Atomics carrying a mesh draw through
// the patch pipe, tessellated as finely as their level-of-detail callback
// asks. Meshes travel in streams inside their geometry's extension data.
#pragma once

#include <cstddef>

#include "plcore/vxtypes.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"

struct VxStream;

constexpr VxUInt32 vpID_PATCHPLUGIN = 0x123;
constexpr VxUInt32 vxID_PATCHMESH = 0x28;
constexpr VxUInt32 vpPATCHPIPEID = 0x11015;
// Posted (with the plugin id) when a mesh chunk has no struct chunk.
constexpr VxInt32 vpPATCH_E_NOSTRUCT = VxInt32(0x8000001A);

// Mesh flags.
constexpr VxUInt32 vpPATCHMESHPOSITIONS = 0x01;
constexpr VxUInt32 vpPATCHMESHNORMALS = 0x02;
constexpr VxUInt32 vpPATCHMESHPRELIGHTS = 0x04;
constexpr VxUInt32 vpPATCHMESHTEXTURED = 0x08;
constexpr VxUInt32 vpPATCHMESHLIGHT = 0x10;
constexpr VxUInt32 vpPATCHMESHMODULATEMATERIALCOLOR = 0x20;
constexpr VxUInt32 vpPATCHMESHSMOOTHNORMALS = 0x40;
constexpr VxUInt32 vpPATCHMESHTEXCOORDSETSMASK = 0x00FF0000;
constexpr VxInt32 vpPATCHMESHTEXCOORDSETSSHIFT = 16;

// Lock flags.
constexpr VxUInt32 vpPATCHMESHLOCKPATCHES = 0x01;
constexpr VxUInt32 vpPATCHMESHLOCKPOSITIONS = 0x02;
constexpr VxUInt32 vpPATCHMESHLOCKNORMALS = 0x04;
constexpr VxUInt32 vpPATCHMESHLOCKPRELIGHTS = 0x08;
constexpr VxUInt32 vpPATCHMESHLOCKTEXCOORDS1 = 0x100; // set k: 0x100 << k
constexpr VxUInt32 vpPATCHMESHLOCKALL = 0xFF0F;

constexpr VxInt32 vpQUADPATCHNUMCONTROLINDICES = 16;
constexpr VxInt32 vpTRIPATCHNUMCONTROLINDICES = 10;

struct VpQuadPatch {
    VxInt32 cpIndices[vpQUADPATCHNUMCONTROLINDICES]; // 4 x 4, row by row
    VxInt32 matIndex;
};
static_assert(sizeof(VpQuadPatch) == 68);

struct VpTriPatch {
    VxInt32 cpIndices[vpTRIPATCHNUMCONTROLINDICES];
    VxInt32 matIndex;
};
static_assert(sizeof(VpTriPatch) == 44);

struct VpPatchMesh {
    VxV3d *positions;
    VxV3d *normals;
    VxRGBA *preLightColors;
    VxTexCoords *texCoords[vpMAXTEXCOORDSETS];
    VxUInt32 flags;
    VxInt32 numControlPoints;
    VxInt32 numTriPatches;
    VxInt32 numQuadPatches;
    VxInt32 numTexCoordSets;
    VxUInt16 lockFlags;
    VxInt32 refCount;
    VpMaterialList matList;
    VpGeometry *geometry; // drawing geometry, made on first use
    VpQuadPatch *quadPatches;
    VpTriPatch *triPatches;
};

typedef VxInt32 (*VpPatchLODCallBack)(VpAtomic *atomic, void *userData);

struct VpPatchLODRange {
    VxUInt32 minLod;
    VxUInt32 maxLod;
    VxReal minRange;
    VxReal maxRange;
};

// Registers the plugin; call between VxEngineInit and VxEngineOpen.
VxBool VpPatchPluginAttach();

// Mesh of the counts with every array its flags name; one reference.
VpPatchMesh *VpPatchMeshCreate(VxInt32 numQuadPatches, VxInt32 numTriPatches,
                               VxInt32 numControlPoints, VxUInt32 flags);
VpPatchMesh *VpPatchMeshAddRef(VpPatchMesh *mesh);
// Drops a reference; true.
VxBool VpPatchMeshDestroy(VpPatchMesh *mesh);
VpPatchMesh *VpPatchMeshLock(VpPatchMesh *mesh, VxUInt32 lockFlags);
// Brings the drawing geometry (when made) up to date with what was locked.
VpPatchMesh *VpPatchMeshUnlock(VpPatchMesh *mesh);
// Null for an index out of range.
VpPatchMesh *VpPatchMeshSetQuadPatch(VpPatchMesh *mesh, VxInt32 index, const VpQuadPatch *patch);
VpPatchMesh *VpPatchMeshSetTriPatch(VpPatchMesh *mesh, VxInt32 index, const VpTriPatch *patch);
VpQuadPatch *VpPatchMeshGetQuadPatch(VpPatchMesh *mesh, VxInt32 index);
VpTriPatch *VpPatchMeshGetTriPatch(VpPatchMesh *mesh, VxInt32 index);

VpAtomic *VpPatchAtomicSetMesh(VpAtomic *atomic, VpPatchMesh *mesh);
VpPatchMesh *VpPatchAtomicGetMesh(const VpAtomic *atomic);
// Gives the atomic the patch pipe; null while that pipe is not built.
VpAtomic *VpPatchAtomicSetPipeline(VpAtomic *atomic);
// A null callback restores the default.
VpAtomic *VpPatchAtomicSetLODCallback(VpAtomic *atomic, VpPatchLODCallBack callback,
                                      void *userData);
const VpAtomic *VpPatchAtomicGetLODCallback(const VpAtomic *atomic, VpPatchLODCallBack *callback,
                                            void **userData);
// The level the atomic's callback asks for.
VxInt32 VpPatchAtomicGetLOD(VpAtomic *atomic);
VxBool VpPatchSetLODParameters(const VpPatchLODRange *range);
VxBool VpPatchGetLODParameters(VpPatchLODRange *range);
// The default callback: from the depth of the atomic's frame in front of
// the current camera; the maximum level without a camera or frames.
VxInt32 VpPatchAtomicDefaultLODCallback(VpAtomic *atomic, void *userData);

// The standalone mesh chunk.
VpPatchMesh *VpPatchMeshStreamRead(VxStream *stream);
const VpPatchMesh *VpPatchMeshStreamWrite(const VpPatchMesh *mesh, VxStream *stream);
VxUInt32 VpPatchMeshStreamGetSize(const VpPatchMesh *mesh);

// The geometry's patch mesh, or null.
VpPatchMesh *VpPatchGeometryGetMesh(const VpGeometry *geometry);
// The mesh's drawing geometry, made on first use (null when it cannot be).
VpGeometry *_vpPatchMeshGetGeometry(VpPatchMesh *mesh);
