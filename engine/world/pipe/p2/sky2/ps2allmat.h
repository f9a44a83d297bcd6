// The PS2 material node "PS2AllMat.csl": the first node of every PS2
// material pipeline. It is never executed; the object node reads its
// private data (which vertex streams a mesh sends to VU1, in which unpack
// formats, how many vertices fit one VU1 input buffer, the VIF double-buffer
// offset and the VU1 programs) and calls its five callbacks per mesh.
#pragma once

#include <cstddef>

#include "pipe/p2/vxpipeline.h"
#include "ps2/vif.h"
#include "plcore/vxresource.h"

struct VxPs2AllPipeData;

// Cluster slots of a material pipeline.
enum VxPs2AllMatClusterSlot : VxUInt32 {
    vxPS2ALLMATXYZ = 0,
    vxPS2ALLMATXYZW = 1,
    vxPS2ALLMATUV = 2,
    vxPS2ALLMATUV2 = 3,
    vxPS2ALLMATRGBA = 4,
    vxPS2ALLMATNORMAL = 5,
    vxPS2ALLMATUSER1 = 6,
    vxPS2ALLMATUSER4 = 9,
    vxPS2ALLMATENDXYZ = 10,    // end morph target's positions (implicit)
    vxPS2ALLMATENDNORMAL = 11, // end morph target's normals (implicit)
    vxPS2ALLMATNUMSLOTS = 12,
    vxPS2ALLMATNUMUSERSLOTS = 10, // slots a builder can fill
};

// Platform bit of the cluster attributes: the VIF unpack is unsigned.
constexpr VxUInt32 vxPS2ALLMATUNSIGNED = 0x4000;
// Cluster attributes: the VIF UNPACK command of the cluster's format
// (ps2::vif::kV4_32 ...) in the top byte, the engine's flags below it.
constexpr VxUInt32 vxPs2AllMatClusterAttributes(VxUInt32 format, VxUInt32 flags)
{
    return ps2::vif::Code(ps2::vif::kUnpack | format) | flags;
}

// Primitive kinds a material pipeline draws.
constexpr VxUInt32 vxPS2ALLMATTRILIST = 0x1;
constexpr VxUInt32 vxPS2ALLMATTRISTRIP = 0x2;
constexpr VxUInt32 vxPS2ALLMATTRIANGLES = 0x3;
constexpr VxUInt32 vxPS2ALLMATLINELIST = 0x4;
constexpr VxUInt32 vxPS2ALLMATPOLYLINE = 0x8;
constexpr VxUInt32 vxPS2ALLMATLINES = 0xC;
constexpr VxUInt32 vxPS2ALLMATPOINTS = 0x10;

// Defaults of a fresh material node.
constexpr VxUInt32 vxPS2ALLMATDEFAULTBUFFER = 276; // quadwords
constexpr VxUInt32 vxPS2ALLMATDEFAULTSTRIDE = 4;
constexpr VxUInt32 vxPS2ALLMATDEFAULTVIFOFFSET = 276;
constexpr VxUInt32 vxPS2ALLMATDEFAULTCODECOUNT = 32;

// The five per-mesh callbacks: instance test (1), allocation of the
// instance's arena entry (2), instancing (3), the bridge that sends the
// mesh (4) and the post-mesh callback (5). Results of 1, 4 and 5 are not
// read.
typedef void (*VxPs2AllMatMeshCallback)(VxPs2AllPipeData *record);
typedef VxResEntry *(*VxPs2AllMatResEntryAllocCallback)(VxPs2AllPipeData *record, VxResEntry **slot,
                                                        VxInt32 size,
                                                        VxResEntryDestroyNotify destroy);
typedef VxBool (*VxPs2AllMatInstanceCallback)(VxPs2AllPipeData *record, void **clusterData);
typedef VxPs2AllMatMeshCallback VxPs2AllMatInstanceTestCallback;
typedef VxPs2AllMatMeshCallback VxPs2AllMatBridgeCallback;
typedef VxPs2AllMatMeshCallback VxPs2AllMatPostMeshCallback;

enum VxPs2AllMatCallbackType : VxUInt32 {
    vxPS2ALLMATCALLBACKINSTANCETEST = 1,
    vxPS2ALLMATCALLBACKRESENTRYALLOC = 2,
    vxPS2ALLMATCALLBACKINSTANCE = 3,
    vxPS2ALLMATCALLBACKBRIDGE = 4,
    vxPS2ALLMATCALLBACKPOSTMESH = 5,
};

// Any one of the callbacks, tagged with its signature (0 for null) so that
// a callback set into a slot of another signature is refused.
struct VxPs2AllMatCallback {
    enum Signature : VxUInt32 { none = 0, mesh = 1, alloc = 2, instancing = 3 };
    Signature signature = none;
    union {
        VxPs2AllMatMeshCallback meshCallback = nullptr;
        VxPs2AllMatResEntryAllocCallback resEntryAlloc;
        VxPs2AllMatInstanceCallback instance;
    };
    constexpr VxPs2AllMatCallback(std::nullptr_t = nullptr) {}
    constexpr VxPs2AllMatCallback(VxPs2AllMatMeshCallback f)
        : signature(f != nullptr ? mesh : none), meshCallback(f)
    {}
    constexpr VxPs2AllMatCallback(VxPs2AllMatResEntryAllocCallback f)
        : signature(f != nullptr ? alloc : none), resEntryAlloc(f)
    {}
    constexpr VxPs2AllMatCallback(VxPs2AllMatInstanceCallback f)
        : signature(f != nullptr ? instancing : none), instance(f)
    {}
};

// Initialisation data set by the builder while the pipeline is locked.
struct VxPs2AllMatPipeData {
    VxClusterDefinition *clusters[vxPS2ALLMATNUMUSERSLOTS];
    VxUInt32 reserved[2];
    VxUInt32 stripBufferSize; // quadwords, strip and polyline meshes
    VxUInt32 listBufferSize;  // quadwords, list meshes
    VxUInt32 stride;          // quadwords per vertex (low byte read)
    VxUInt32 primitiveKinds;  // 0 until a buffer-size setter runs
};

// Where one cluster sits within a vertex and its array in an instance.
struct VxPs2AllMatClusterLayout {
    VxUInt8 position; // rank among the present clusters, in slot order
    VxUInt8 pad[3];
    VxUInt32 arrayOffset;      // filled by the chain builder
    VxUInt32 morphArrayOffset; // the same for morphing objects
};

// How the vertices of one kind of mesh are cut into VU1 batches.
struct VxPs2AllMatBatchLayout {
    VxUInt8 unit;    // vertices per primitive step
    VxUInt8 overlap; // vertices repeated between batches
    VxUInt32 bufferSize;
    VxUInt32 verticesPerBatch;
    VxUInt32 batchesPerSegment;
    VxUInt32 morphVerticesPerBatch;
    VxUInt32 morphBatchesPerSegment;
    VxPs2AllMatClusterLayout clusters[vxPS2ALLMATNUMSLOTS];
};

struct VxPs2AllMatClusterEntry {
    VxUInt32 attributes; // 0: the slot is empty
    VxUInt32 elementWords;
};

// The node's private data.
struct VxPs2AllMatNodeData {
    VxPs2AllMatInstanceTestCallback instanceTestCallback;
    VxPs2AllMatResEntryAllocCallback resEntryAllocCallback;
    VxPs2AllMatInstanceCallback instanceCallback;
    VxPs2AllMatBridgeCallback bridgeCallback;
    VxPs2AllMatPostMeshCallback postMeshCallback;
    VxUInt32 vifOffset;        // quadwords
    const void *const *vuCode; // VU1 program uploads by code index
    VxUInt32 vuCodeCount;
    VxPs2AllMatClusterEntry clusterTable[vxPS2ALLMATNUMSLOTS];
    VxUInt32 readWriteWords[vxPS2ALLMATNUMUSERSLOTS];
    VxUInt32 primitiveKinds;
    VxUInt8 allOpaque;
    VxUInt8 numReadWriteClusters;
    VxUInt8 stride;
    VxPs2AllMatBatchLayout stripLayout;
    VxPs2AllMatBatchLayout listLayout;
};

VxPipelineNodeDefinition *VxPs2AllMatNodeDefinition();

// Building, on a locked pipeline's node.
VxPipelineNode *VxPs2AllMatAddCluster(VxPipelineNode *node, VxClusterDefinition *cluster,
                                      VxUInt32 slot);
VxPipelineNode *VxPs2AllMatSetTriangleBufferSizes(VxPipelineNode *node, VxUInt32 stride,
                                                  VxUInt32 stripVertices, VxUInt32 listTriangles);
VxPipelineNode *VxPs2AllMatSetLineBufferSizes(VxPipelineNode *node, VxUInt32 stride,
                                              VxUInt32 stripVertices, VxUInt32 listLines);
VxPipelineNode *VxPs2AllMatSetPointBufferSizes(VxPipelineNode *node, VxUInt32 stride,
                                               VxUInt32 points);

// Configuration, on the node of an unlocked pipeline.
VxPipelineNode *VxPs2AllMatSetBufferOffset(VxPipelineNode *node, VxUInt32 offset);
VxPipelineNode *VxPs2AllMatSetVuCode(VxPipelineNode *node, const void *const *code, VxUInt32 count);
const void *const *VxPs2AllMatGetVuCode(VxPipelineNode *node, VxUInt32 *count);
VxPipelineNode *VxPs2AllMatSetCallback(VxPipelineNode *node, VxPs2AllMatCallbackType which,
                                       VxPs2AllMatCallback callback);
VxUInt32 VxPs2AllMatGetVerticesPerBatch(VxPipelineNode *node, VxUInt32 meshHeaderFlags);

// The ready-made clusters of the slots.
extern VxClusterDefinition vxClPS2xyz, vxClPS2xyzw, vxClPS2uv, vxClPS2uv2, vxClPS2rgba,
    vxClPS2normal, vxClPS2user1, vxClPS2user2, vxClPS2user3, vxClPS2user4;
extern VxClusterDefinition vxClPS2DMAChain, vxClPS2LightsBlock, vxClPS2DMASessionRecord,
    vxClPS2Mesh;

// The default VU code array: 32 uploads of the empty VU1 program.
const void *const *_vxPs2AllMatDefaultVuCode();
// Element size in words of a cluster sent with the unpack command in the
// attributes' top byte.
VxUInt32 _vxPs2AllMatElementWords(VxUInt32 attributes);
VxBool PS2AllMatProcessInitData(VxPipelineNode *node);
VxBool _vxPs2AllMatComputeBatchLayouts(VxPs2AllMatNodeData *data);
VxBool _vxPs2AllMatPipelineNodeInit(VxPipelineNode *node);
// The last message of a refused initialisation (empty when none).
const char *_vxPs2AllMatLastMessage();
