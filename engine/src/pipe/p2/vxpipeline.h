// Render pipelines: graphs of nodes that pass one packet of typed arrays
// (clusters) between them. Pipelines are edited while locked and compiled
// by unlocking.
#pragma once

#include "pipe/p2/vxpipeheap.h"
#include "pipe/p2/vxrenderstate.h"
#include "plcore/vxmemory.h"
#include "plcore/vxtypes.h"

struct VxPipeline;
struct VxPipelineNode;
struct VxPipelineNodeDefinition;
struct VxPacket;

constexpr VxUInt32 vxPIPELINEMAXNODES = 64;
// Compilation keeps one bit per output in a 32-bit keep mask, so this limit cannot grow without
// widening those masks.
constexpr VxUInt32 vxPIPELINEMAXOUTPUTS = 32;
constexpr VxUInt32 vxPIPELINEMAXCLUSTERS = 32;
// Marks an unconnected output and a cluster of interest without a slot. As the largest 32-bit
// value it also fails a test such as index < numNodes, so it needs no separate check there.
constexpr VxUInt32 vxPIPELINENOTCONNECTED = 0xFFFFFFFFu;

// Cluster attribute bits (platform bits: 0x4000 and the top byte).
constexpr VxUInt32 CL_ATTRIB_REQUIRED = 0x1;
constexpr VxUInt32 CL_ATTRIB_READ = 0x2;
constexpr VxUInt32 CL_ATTRIB_WRITE = 0x4;
constexpr VxUInt32 CL_ATTRIB_DONTFILL = 0x8;
constexpr VxUInt32 CL_ATTRIB_PLACEHOLDER = 0x10;
constexpr VxUInt32 CL_ATTRIB_OPAQUE = 0x2000;

// When needs from several paths meet in one node, Required wins over Optional. A Required cluster
// that a predecessor's output marks invalid makes unlocking fail, while an Optional one is
// dropped.
enum VxClusterNeed : VxUInt32 {
    VxClusterNeedNone = 0,
    VxClusterNeedRequired = 1,
    VxClusterNeedOptional = 2,
};

// Propagate passes the successor's need on to this node's own input. Valid ends the need here
// because the node supplies the cluster, and Invalid means the cluster does not continue past that
// output.
enum VxClusterOutputMode : VxUInt32 {
    VxClusterPropagate = 0,
    VxClusterValid = 1,
    VxClusterInvalid = 2,
};

// VxCluster flags.
constexpr VxUInt16 VxClusterFlagValid = 0x1;
constexpr VxUInt16 VxClusterFlagExternal = 0x2;
constexpr VxUInt16 VxClusterFlagExternalWritable = 0x4;
constexpr VxUInt16 VxClusterFlagLocked = 0x8;

// Compilation identifies a cluster by the address of its definition and not by its name, so two
// definitions with equal names are two different clusters.
struct VxClusterDefinition {
    const char *name;
    VxUInt32 defaultStride;
    VxUInt32 attributes;
    const char *attributeSet;
};

// Unlocking rejects a null cluster, and also the same cluster listed twice in one node definition.
struct VxClusterRef {
    VxClusterDefinition *cluster;
    VxUInt32 creationFlags; // nonzero: the node makes the cluster even if nobody asks
    VxUInt32 reserved;
};

struct VxNodeOutput {
    const char *name;
    // Indexed like the definition's clustersOfInterest; when null, defaultMode stands for all of
    // them.
    VxClusterOutputMode *modes; // one per cluster of interest
    // Also applies to clusters the node does not list, so a node that propagates by default passes
    // on clusters it knows nothing about.
    VxClusterOutputMode defaultMode;
};

struct VxPipelineNodeParam {
    void *data;
    VxPipelineHeap *heap;
};

typedef VxBool (*VxNodeBodyFunction)(VxPipelineNode *node, const VxPipelineNodeParam *param);
// Runs when the definition's use count goes from zero to one. Returning zero makes the unlock
// fail.
typedef VxBool (*VxNodeInitFunction)(VxPipelineNodeDefinition *definition);
typedef void (*VxNodeTermFunction)(VxPipelineNodeDefinition *definition);
// Runs once per node during unlocking, last node first and after the definition's own init.
// Returning zero fails the unlock, and pipelineNodeTerm is then not called for that node.
typedef VxBool (*VxPipelineNodeInitFunction)(VxPipelineNode *node);
typedef void (*VxPipelineNodeTermFunction)(VxPipelineNode *node, VxPipeline *pipeline);
// Runs in a second pass, when all nodes of the pipeline have passed their inits. Returning zero
// undoes those inits.
typedef VxBool (*VxPipelineNodeConfigFunction)(VxPipelineNode *node, VxPipeline *pipeline);
typedef VxInt32 (*VxConfigMsgHandler)(VxPipelineNode *node, VxUInt32 msg, VxUInt32 intParam,
                                      void *ptrParam);

// One definition can serve several nodes. The arrays clustersOfInterest and inputRequirements and
// each output's modes run in parallel, so a change to one must be matched in the others.
struct VxPipelineNodeDefinition {
    const char *name;
    VxNodeBodyFunction nodeBody;
    VxNodeInitFunction nodeInit;
    VxNodeTermFunction nodeTerm;
    VxPipelineNodeInitFunction pipelineNodeInit;
    VxPipelineNodeTermFunction pipelineNodeTerm;
    VxPipelineNodeConfigFunction pipelineNodeConfig;
    VxConfigMsgHandler configMsgHandler;
    VxUInt32 numClustersOfInterest;
    VxClusterRef *clustersOfInterest;
    // Null means that the node itself needs no cluster on its input.
    VxClusterNeed *inputRequirements;
    VxUInt32 numOutputs;
    VxNodeOutput *outputs;
    VxUInt32 privateDataSize;
    VxUInt32 editable; // 1: a copy owned by the pipeline core
    // Counted per node, so a definition used by two nodes of one pipeline adds two.
    VxUInt32 useCount; // nodes of compiled pipelines using it
};

// One record per distinct cluster definition of a compiled pipeline.
struct VxPipelineCluster {
    VxClusterDefinition *cluster;
    // Starts as a copy of the definition's attributes each time the pipeline is compiled.
    VxUInt32 attributes;
};

struct VxCluster {
    VxUInt16 flags;
    VxUInt16 stride;
    void *data;
    void *current;
    VxUInt32 numAlloced;
    VxUInt32 numUsed;
    VxPipelineCluster *pipelineCluster;
    VxUInt32 attributes;
};

struct VxPacket {
    VxUInt16 reserved;
    VxUInt16 numClusters;
    VxPipeline *pipeline;
    VxUInt32 *slotMap;
    VxUInt32 *keepMasks;
    VxPipelineCluster **slotClusters;
    VxCluster *clusters; // numClusters records, right after the packet
};

struct _VxPipelineWorkRecord;

struct VxPipelineNode {
    VxPipelineNodeDefinition *definition;
    VxUInt32 numOutputs;
    // Node indices, or vxPIPELINENOTCONNECTED. While the pipeline is editable a list has room for
    // vxPIPELINEMAXOUTPUTS entries; compilation packs it to numOutputs entries, or sets it to null
    // when there are none.
    VxUInt32 *outputs;
    // Indexed by slot; null where this node has no cluster in that slot.
    VxPipelineCluster **slotClusters;
    // Holds numClusterSlots + 1 words. Word 1 + s has bit o set when the cluster in slot s
    // continues through output o, and word 0 is the AND of the masks of the node's clusters. With
    // masks 3 and 1, word 0 is 1: only output 0 keeps both.
    VxUInt32 *keepMasks;
    void *privateData;
    // Maps an index into clustersOfInterest to a slot, or to vxPIPELINENOTCONNECTED when the
    // cluster has none in this node.
    VxUInt32 *slotMap;
    // Serves editing and compilation; null once the node block has been cut to its compiled size.
    _VxPipelineWorkRecord *workRecord;
    void *initData;
    VxUInt32 initDataSize;
};

struct VxPipelineInputCluster {
    VxClusterDefinition *cluster;
    VxUInt32 need;
    VxUInt32 slot;
};

enum VxPipelinePacketState : VxUInt32 {
    vxPACKETSTATENONE = 0,
    vxPACKETSTATERELEASED = 1,
    vxPACKETSTATECREATED = 2,
    vxPACKETSTATESENT = 3,
};

struct VxPipeline {
    VxUInt32 locked;
    VxUInt32 numNodes;
    VxPipelineNode *nodes;
    // Highest slot in use plus one. Clusters that never meet in a node can share a slot, so this
    // can be less than the number of clusters.
    VxUInt32 numClusterSlots;
    VxUInt32 packetState;
    VxPacket *packet;
    VxUInt32 numInputClusters;
    VxPipelineInputCluster *inputClusters;
    // One block holds the nodes, output lists, packet, cluster records and per-node tables, so do
    // not keep pointers into it across a resize.
    void *nodeBlock;
    VxUInt32 nodeBlockSize;
    // An index into nodes. Unlocking sorts the nodes and leaves the entry node at 0.
    VxUInt32 entryNode;
    VxUInt32 pluginId;
    VxUInt32 pluginData;
};

// The pipeline module's engine block.
struct _VxPipelineModuleBlock {
    VxFreeList pipelineList;
    VxRenderStateVector defaultRenderState;
    VxUInt32 spare[2];
    VxUInt32 maxNodes;
    // Default world pipelines: current atomic, sector, material, then the
    // built-in default of each kind.
    VxPipeline *defaultPipelines[6];
};

// The open block, or null while the module is closed.
_VxPipelineModuleBlock *_vxPipelineModuleBlock();

VxBool _vxPipelineOpen();
VxBool _vxPipelineClose();
VxBool VxPipelineSetFreeListParams(VxInt32 blockSize, VxInt32 numBlocksToPreallocate);
VxBool _vxPipelineAttachPlatform();
void _vxPipelineTermPlatform();
VxPipelineHeap *_vxPipelineGetHeap();

VxPipeline *VxPipelineCreate();
VxBool VxPipelineDestroy(VxPipeline *pipeline);
VxPipeline *VxPipelineLock(VxPipeline *pipeline);
// Sorts the nodes in place, so an index or node pointer taken while editing may mean another node
// afterwards, even after a failure. On failure it returns null and the pipeline stays locked.
VxPipeline *VxPipelineUnlock(VxPipeline *pipeline);
VxPipeline *VxPipelineDuplicate(VxPipeline *pipeline);
VxPipeline *VxPipelineExecute(VxPipeline *pipeline, void *data, VxBool resetHeap);

// Appends one node per definition up to the terminating null, chaining
// each new node's first output to the next.
VxPipeline *VxPipelineAddFragment(VxPipeline *pipeline, VxUInt32 *firstIndexOut, ...);
// The same with an array of definitions.
VxPipeline *VxPipelineAddFragmentArray(VxPipeline *pipeline, VxUInt32 *firstIndexOut,
                                       VxUInt32 count, VxPipelineNodeDefinition *const *defs);
VxPipeline *VxPipelineDestroyNode(VxPipeline *pipeline, VxPipelineNode *node);
VxPipeline *VxPipelineNodeReplace(VxPipeline *pipeline, VxPipelineNode *node,
                                  VxPipelineNodeDefinition *definition);
VxPipeline *VxPipelineInsertNode(VxPipeline *pipeline, VxPipelineNode *node,
                                 VxPipelineNode *successor, VxPipelineNodeDefinition *definition);
VxPipelineNode *VxPipelineGetNode(VxPipeline *pipeline, VxUInt32 index);
VxPipeline *VxPipelineSetEntryNode(VxPipeline *pipeline, VxPipelineNode *node);
VxPipelineNode *VxPipelineGetEntryNode(VxPipeline *pipeline);
VxPipelineNode *VxPipelineFindNodeByName(VxPipeline *pipeline, const char *name,
                                         VxPipelineNode *after, VxUInt32 *indexOut);
VxPipeline *VxPipelineNodeConnectOutput(VxPipeline *pipeline, VxUInt32 *outputSlot,
                                        VxPipelineNode *node);
VxPipeline *VxPipelineNodeDisconnectOutput(VxPipeline *pipeline, VxUInt32 *outputSlot,
                                           VxPipelineNode *node);
VxUInt32 *VxPipelineNodeFindOutputByName(VxPipelineNode *node, const char *name);
VxUInt32 *VxPipelineNodeFindOutputByIndex(VxPipelineNode *node, VxUInt32 index);
VxPipelineNode *VxPipelineNodeFindInput(VxPipelineNode *node);
typedef VxPipelineNode *(*VxPipelineNodeOutputCallBack)(VxPipelineNode *node,
                                                        VxPipelineNode *following, void *data);
VxPipelineNode *VxPipelineNodeForAllConnectedOutputs(VxPipelineNode *node, VxPipeline *pipeline,
                                                     VxPipelineNodeOutputCallBack callback,
                                                     void *data);
void *VxPipelineNodeGetInitData(VxPipelineNode *node);
void *VxPipelineNodeCreateInitData(VxPipelineNode *node, VxUInt32 size);
VxInt32 VxPipelineNodeSendConfigMsg(VxPipelineNode *node, VxUInt32 msg, VxUInt32 intParam,
                                    void *ptrParam);
VxPipelineNodeDefinition *VxPipelineNodeAddCluster(VxPipelineNode *node,
                                                   VxClusterDefinition *cluster);
VxPipeline *VxPipelineNodeRequestCluster(VxPipeline *pipeline, VxPipelineNode *node,
                                         VxClusterDefinition *cluster);
VxPipeline *VxPipelineNodeReplaceCluster(VxPipeline *pipeline, VxPipelineNode *node,
                                         VxClusterDefinition *oldCluster,
                                         VxClusterDefinition *newCluster);

// Packets and clusters, from node bodies during an execution.
VxPacket *VxPacketCreate(VxPipelineNode *node);
VxPipelineNode *VxPacketSendToOutput(VxPipeline *pipeline, VxPipelineNode *node,
                                     VxUInt32 outputIndex);
VxBool VxPacketPassToPipeline(VxPipeline *from, VxPipeline *to);
void VxPacketRelease(VxPacket *packet);
VxCluster *VxClusterLock(VxPacket *packet, VxUInt32 clusterIndex);
VxCluster *VxClusterInitialize(VxCluster *cluster, VxUInt32 count, VxUInt32 stride);
VxCluster *VxClusterResize(VxCluster *cluster, VxUInt32 count);
VxCluster *VxClusterSetData(VxCluster *cluster, void *data, VxUInt32 stride, VxUInt32 count);
VxCluster *VxClusterSetExternalData(VxCluster *cluster, void *data, VxUInt32 stride,
                                    VxUInt32 count);
VxCluster *VxClusterDestroy(VxCluster *cluster);
VxCluster *VxClusterSetStride(VxCluster *cluster, VxUInt32 stride);
VxUInt32 VxClusterGetAttributes(const VxCluster *cluster);
VxCluster *VxClusterSetAttributes(VxCluster *cluster, VxUInt32 attributes);
VxUInt32 VxPipelineClusterGetCreationAttributes(const VxPipelineCluster *record);
VxPipelineCluster *VxPipelineClusterSetCreationAttributes(VxPipelineCluster *record,
                                                          VxUInt32 attributes);
VxPipelineCluster *VxPipelineNodeGetPipelineCluster(VxPipelineNode *node, VxUInt32 clusterIndex);

// Internal steps shared by editing and compilation.
VxBool _vxPipelineNodeInit(VxPipeline *pipeline, VxUInt32 slot,
                           VxPipelineNodeDefinition *definition);
void _vxPipelineNodeDestroy(VxPipelineNode *node, VxPipeline *pipeline);
VxBool _vxPipelineResizeNodeBlock(VxPipeline *pipeline, VxUInt32 size);
// Unlocking passes the same pipeline as target and source to bring a failed compilation back to
// the editable layout.
VxBool _vxPipelineCopyNodes(VxPipeline *target, VxPipeline *source);
VxPipelineNodeDefinition *_vxPipelineNodeCloneDefinition(VxPipelineNode *node,
                                                         VxClusterDefinition *cluster);
VxUInt32 _vxPipelineEditableBlockSize();
VxUInt32 *_vxPipelineEditableOutputList(VxPipeline *pipeline, VxUInt32 index);
_VxPipelineWorkRecord *_vxPipelineEditableWorkRecord(VxPipeline *pipeline, VxUInt32 index);

void *_vxPipelineModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vxPipelineModuleClose(void *globals, VxInt32 offset, VxInt32 size);
