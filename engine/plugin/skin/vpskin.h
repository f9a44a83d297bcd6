// Skinning: a geometry's vertices deformed by up to four bones each. The
// skin holds per-vertex bone indices and weights, the inverse bind matrix
// of every bone, the bones actually used and optional bone-split tables;
// an atomic holds the animation hierarchy that drives it.
#pragma once

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

struct VpAtomic;
struct VpGeometry;
struct VpHierarchy;

constexpr VxUInt32 vpID_SKINPLUGIN = 0x116;

// Error codes posted with the plugin id.
constexpr VxInt32 vpSKIN_E_VERSION = VxInt32(0x80000004u);

// The native-layout platform number.
constexpr VxInt32 vpSKIN_PLATFORM = 4;

// The highest bone or remap index a vertex may use: the weight's low ten
// bits hold (index + 1) x 4.
constexpr VxInt32 vpSKINMAXVERTEXBONE = 254;

// Bone-split tables: remap indices (one byte per bone), per-mesh run
// counts and runs (two bytes each), all in one block.
struct VpSkinSplitData {
    VxInt32 boneLimit;
    VxInt32 numMeshes;
    VxInt32 numRLE;
    VxUInt8 *matrixRemapIndices;
    VxUInt8 *meshRLECount;
    VxUInt8 *meshRLE;
};

struct VpSkin {
    VxInt32 numBones;
    VxInt32 numBoneIds;             // used bones
    VxUInt8 *boneIds;               // in order of first use
    VxMatrix *skinToBoneMatrices;   // inverse bind matrices, 16-byte aligned
    VxInt32 maxNumWeightsForVertex; // 1 to 4
    VxUInt32 *vertexBoneIndices;    // four byte indices per vertex, index j in bits 8j..8j+7
    VxReal *vertexBoneWeights;      // four per vertex
    VxInt32 vertexCounts[4];        // vertices using 1, 2, 3 and 4 weights
    VpSkinSplitData boneData;
    void *data; // the block holding the arrays above
};

VxBool VpSkinPluginAttach();
VxBool VpSkinSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

VpSkin *VpSkinCreate(VxInt32 numVertices, VxInt32 numBones, const VxReal *vertexWeights,
                     const VxUInt32 *vertexIndices, const VxMatrix *inverseMatrices);
VpSkin *_vpSkinCreate(VxInt32 numVertices, VxInt32 numBones, VxInt32 numBoneIds, VxInt32 maxWeights,
                      const VxReal *vertexWeights, const VxUInt32 *vertexIndices,
                      const VxMatrix *inverseMatrices);
VpSkin *VpSkinDestroy(VpSkin *skin);

VpGeometry *VpSkinSetOnGeometry(VpGeometry *geometry, VpSkin *skin);
VpSkin *VpSkinOfGeometry(const VpGeometry *geometry);
// Weights carry their matrix addresses in their low ten bits afterwards.
VpGeometry *_vpSkinGeometryPrepare(VpGeometry *geometry, VpSkin *skin);

VxInt32 VpSkinBoneCount(const VpSkin *skin);
const VxMatrix *VpSkinInverseMatrices(const VpSkin *skin);
const VxUInt32 *VpSkinGetVertexBoneIndices(const VpSkin *skin);
const VxReal *VpSkinGetVertexBoneWeights(const VpSkin *skin);
VxBool VpSkinIsSplit(const VpSkin *skin);
const VxUInt8 *VpSkinGetBoneRemapIndices(const VpSkin *skin);
const VxUInt8 *VpSkinGetMeshBoneRunCounts(const VpSkin *skin);
const VxUInt8 *VpSkinGetMeshBoneRuns(const VpSkin *skin);

VpAtomic *VpSkinSetAtomicHierarchy(VpAtomic *atomic, VpHierarchy *hierarchy);
VpHierarchy *VpSkinAtomicGetHierarchy(const VpAtomic *atomic);

// How a skinned atomic is drawn: the generic skin pipe (0x11002).
enum VpSkinType : VxUInt32 {
    vpSKINTYPENASKINTYPE = 0,
    vpSKINTYPEGENERIC = 1,
};
// Gives the atomic the pipe of `type`; null for an unknown type.
VpAtomic *VpSkinAtomicSetType(VpAtomic *atomic, VpSkinType type);
// The type a pipeline of the skin plugin keeps as its plugin data; 0 when
// the atomic has no pipeline or one of another plugin (the prebuilt pipes
// belong to the prebuilt-pipes plugin).
VpSkinType VpSkinAtomicGetType(const VpAtomic *atomic);

// The bone matrix buffer: 256 matrices, 16-byte aligned; null while the
// plugin is closed.
VxMatrix *VpSkinGetMatrixCache();

VpSkin *VpSkinSplitDataCreate(VpSkin *skin, VxInt32 boneLimit, VxInt32 numBones, VxInt32 numMeshes,
                              VxInt32 numRLE);
VpSkin *VpSkinSplitDataDestroy(VpSkin *skin);
