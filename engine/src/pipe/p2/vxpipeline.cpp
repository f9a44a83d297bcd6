/*
 * Builds, edits and runs pipelines of nodes, and manages the packet of clusters that travels
 * between the nodes. A set locked field means open for editing: VxPipelineLock spreads the nodes
 * into a block with fixed places for each index, and execution refuses the pipeline until
 * VxPipelineUnlock. Links between nodes are indices, so removing a node renumbers them. During a
 * run the shared execution state names the pipeline whose packet is in use, and clusters are found
 * through the tables of the node holding the packet. Cluster data comes from one shared heap, or
 * from outside when flagged external.
 */
#include "pipe/p2/vxpipeline.h"

#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "pipe/p2/vxpipepriv.h"
#include "plcore/vxengine.h"
#include "vxcoremodules.h"

static_assert(sizeof(_VxPipelineModuleBlock) <= size_t(vxPIPELINEMODULEBLOCKSIZE));

namespace {

// Set by _vxPipelineModuleOpen; a negative value means that the module has no block yet.
VxInt32 blockOffset = -1;
bool opened = false;
VxPipelineHeap *pipelineHeap = nullptr;
// Both sizes are read when the free list is created, so a change made later takes effect at the
// next open.
VxInt32 pipelinesPerBlock = 64;
VxInt32 pipelineBlocksAhead = 1;

// State of the execution in progress.
struct ExecutionState {
    // VxPacketPassToPipeline can switch this to the receiving pipeline in the middle of a run.
    VxPipeline *pipeline;
    VxBool success;
    VxPipelineNodeParam param;
};
// Outside a run the pipeline is null, which makes VxPacketCreate return null.
ExecutionState execution = {};

// An editable node gets a list of the full length whatever its definition needs, so the place of a
// list follows from the node's index alone.
constexpr VxUInt32 outputListBytes = vxPIPELINEMAXOUTPUTS * sizeof(VxUInt32);

VxUInt8 *blockBytes(VxPipeline *pipeline) { return static_cast<VxUInt8 *>(pipeline->nodeBlock); }

// Tests by address range, so null and nodes of other pipelines give false. indexOf relies on this
// having been true.
bool isNodeOf(const VxPipeline *pipeline, const VxPipelineNode *node)
{
    if (pipeline == nullptr || node == nullptr || pipeline->nodes == nullptr) {
        return false;
    }
    return node >= pipeline->nodes && node < pipeline->nodes + pipeline->numNodes;
}

VxUInt32 indexOf(const VxPipeline *pipeline, const VxPipelineNode *node)
{
    return VxUInt32(node - pipeline->nodes);
}

// Compares cluster definitions by address, and gives vxPIPELINENOTCONNECTED when the node
// definition does not list the cluster.
VxUInt32 clusterIndex(const VxPipelineNodeDefinition *definition,
                      const VxClusterDefinition *cluster)
{
    for (VxUInt32 i = 0; i < definition->numClustersOfInterest; i++) {
        if (definition->clustersOfInterest[i].cluster == cluster) {
            return i;
        }
    }
    return vxPIPELINENOTCONNECTED;
}

// Data without the external flag is given back to the pipeline heap, so it must be a payload of
// that heap.
bool ownsData(const VxCluster *cluster)
{
    return cluster->data != nullptr && !(cluster->flags & VxClusterFlagExternal);
}

void freeOwnData(VxCluster *cluster)
{
    if (ownsData(cluster)) {
        _vxPipelineHeapFree(pipelineHeap, cluster->data);
    }
}

// Makes the slot inactive: with a null pipelineCluster, sends and packet releases pass it by, and
// the next VxClusterLock sets it up anew. The data is freed before the flags are cleared, because
// the flags tell own data from external data.
void releaseCluster(VxCluster *cluster)
{
    freeOwnData(cluster);
    cluster->flags = 0;
    cluster->data = nullptr;
    cluster->current = nullptr;
    cluster->numAlloced = 0;
    cluster->numUsed = 0;
    cluster->pipelineCluster = nullptr;
}

// The tables translate a node's own cluster numbers into packet slots, so the packet must carry
// those of the node that works on it next.
void takeNodeTables(VxPacket *packet, VxPipelineNode *node)
{
    packet->slotMap = node->slotMap;
    packet->keepMasks = node->keepMasks;
    packet->slotClusters = node->slotClusters;
}

// A node of a compiled pipeline leaves it: its callbacks and its use of
// the definition end.
void endNodeUse(VxPipelineNode *node, VxPipeline *pipeline)
{
    VxPipelineNodeDefinition *definition = node->definition;
    if (definition == nullptr) {
        return;
    }
    // The node's own callback runs before the use count falls, so it comes ahead of nodeTerm. With
    // two nodes on one definition, the first call takes the count from 2 to 1 and the second runs
    // nodeTerm.
    if (definition->pipelineNodeTerm != nullptr) {
        definition->pipelineNodeTerm(node, pipeline);
    }
    if (definition->useCount > 0 && --definition->useCount == 0 &&
        definition->nodeTerm != nullptr) {
        definition->nodeTerm(definition);
    }
}

// These tables are parts of the node block, so the pointers are dropped without freeing anything.
void clearCompiledTables(VxPipelineNode *node)
{
    node->slotClusters = nullptr;
    node->keepMasks = nullptr;
    node->privateData = nullptr;
    node->slotMap = nullptr;
}

// Appends the definitions as a chain in which output 0 of one node leads to the next, and takes
// the new nodes out again if one fails. On a pipeline of 5 nodes, 3 definitions take slots 5, 6
// and 7, with 5 leading to 6 and 6 to 7, and the caller gets 5 as the first index. The chain is
// not linked to the nodes already there.
VxPipeline *addFragment(VxPipeline *pipeline, VxUInt32 *firstIndexOut, VxUInt32 count,
                        VxPipelineNodeDefinition *const *defs)
{
    if (pipeline == nullptr) {
        _vxErrorPost(0, VX_E_BADARG);
        return nullptr;
    }
    if (!pipeline->locked) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE52);
        return nullptr;
    }
    if (count == 0) {
        return nullptr;
    }
    if (pipeline->numNodes + count > _vxPipelineMaxNodes()) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE42);
        return nullptr;
    }
    VxUInt32 first = pipeline->numNodes;
    VxUInt32 added = 0;
    bool ok = true;
    for (VxUInt32 k = 0; k < count && ok; k++) {
        VxUInt32 slot = pipeline->numNodes;
        if (!_vxPipelineNodeInit(pipeline, slot, defs[k])) {
            ok = false;
            break;
        }
        added++;
        if (k > 0) {
            VxPipelineNode *previous = &pipeline->nodes[slot - 1];
            // A definition without outputs can therefore stand only at the end of the chain. The
            // node just made is removed here, and the ones before it by the rollback below.
            if (previous->numOutputs == 0 ||
                VxPipelineNodeConnectOutput(pipeline, &previous->outputs[0],
                                            &pipeline->nodes[slot]) == nullptr) {
                _vxPipelineNodeDestroy(&pipeline->nodes[slot], pipeline);
                added--;
                ok = false;
            }
        }
    }
    if (!ok) {
        // Going from the last node to the first means that no other node shifts and no link is
        // renumbered.
        while (added > 0) {
            _vxPipelineNodeDestroy(&pipeline->nodes[first + added - 1], pipeline);
            added--;
        }
        return nullptr;
    }
    if (firstIndexOut != nullptr) {
        *firstIndexOut = first;
    }
    return pipeline;
}

} // namespace

// Module ----------------------------------------------------------------

_VxPipelineModuleBlock *_vxPipelineModuleBlock()
{
    // Gives null unless the module is open, which is why _vxPipelineOpen reaches its block
    // directly while opened is still false.
    return opened && blockOffset >= 0 ? _vxEngineBlockAs<_VxPipelineModuleBlock>(blockOffset)
                                      : nullptr;
}

VxUInt32 _vxPipelineMaxNodes()
{
    _VxPipelineModuleBlock *block = _vxPipelineModuleBlock();
    // This number fixes where lists and records lie in an editable block, so it must not change
    // while such a block exists.
    return block != nullptr ? block->maxNodes : vxPIPELINEMAXNODES;
}

VxBool _vxPipelineOpen()
{
    if (opened) {
        // A second open is refused, as it would replace the heap that existing clusters take their
        // data from.
        return 0;
    }
    pipelineHeap = _vxPipelineHeapCreate(4096);
    if (pipelineHeap == nullptr) {
        return 0;
    }
    auto *block = _vxEngineBlockAs<_VxPipelineModuleBlock>(blockOffset);
    // Relies on blockOffset having been set by _vxPipelineModuleOpen. If the list cannot be made,
    // the heap is taken down again so that a later open can start over.
    if (VxFreeListCreatePreallocated(sizeof(VxPipeline), pipelinesPerBlock, 4, pipelineBlocksAhead,
                                     &block->pipelineList) == nullptr) {
        _vxPipelineHeapDestroy(pipelineHeap);
        pipelineHeap = nullptr;
        return 0;
    }
    block->maxNodes = vxPIPELINEMAXNODES;
    opened = true;
    _vxRenderStateVectorSetDefault(&block->defaultRenderState);
    block->spare[0] = block->spare[1] = 0;
    return 1;
}

VxBool _vxPipelineClose()
{
    if (opened) {
        // The block is looked up before opened is cleared, since afterwards the lookup gives null.
        VxFreeListDestroy(&_vxPipelineModuleBlock()->pipelineList);
        _vxPipelineHeapDestroy(pipelineHeap);
        pipelineHeap = nullptr;
        opened = false;
    }
    return 1;
}

void *_vxPipelineModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    blockOffset = offset;
    return _vxPipelineOpen() ? globals : nullptr;
}

void *_vxPipelineModuleClose(void *globals, VxInt32, VxInt32)
{
    _vxPipelineClose();
    return globals;
}

VxBool VxPipelineSetFreeListParams(VxInt32 blockSize, VxInt32 numBlocksToPreallocate)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    pipelinesPerBlock = blockSize;
    pipelineBlocksAhead = numBlocksToPreallocate;
    return 1;
}

VxBool _vxPipelineAttachPlatform() { return 1; }
void _vxPipelineTermPlatform() {}
VxPipelineHeap *_vxPipelineGetHeap() { return pipelineHeap; }

// Node block ------------------------------------------------------------

VxUInt32 _vxPipelineEditableBlockSize()
{
    VxUInt32 n = _vxPipelineMaxNodes();
    // The block holds n nodes, then n output lists, then n work records. The two address functions
    // below depend on this order and on the same n.
    return n * (sizeof(VxPipelineNode) + outputListBytes + sizeof(_VxPipelineWorkRecord));
}

VxUInt32 *_vxPipelineEditableOutputList(VxPipeline *pipeline, VxUInt32 index)
{
    VxUInt32 n = _vxPipelineMaxNodes();
    return reinterpret_cast<VxUInt32 *>(blockBytes(pipeline) + n * sizeof(VxPipelineNode) +
                                        index * outputListBytes);
}

_VxPipelineWorkRecord *_vxPipelineEditableWorkRecord(VxPipeline *pipeline, VxUInt32 index)
{
    VxUInt32 n = _vxPipelineMaxNodes();
    return reinterpret_cast<_VxPipelineWorkRecord *>(
               blockBytes(pipeline) + n * (sizeof(VxPipelineNode) + outputListBytes)) +
           index;
}

VxBool _vxPipelineResizeNodeBlock(VxPipeline *pipeline, VxUInt32 size)
{
    void *moved = _vxRealloc(pipeline->nodeBlock, size);
    // The pipeline's fields have not been touched at this point, so a failed resize leaves them as
    // they were.
    if (moved == nullptr) {
        _vxErrorPost(0, VX_E_NOMEM);
        return 0;
    }
    auto oldBase = reinterpret_cast<uintptr_t>(pipeline->nodeBlock);
    auto newBase = reinterpret_cast<uintptr_t>(moved);
    pipeline->nodeBlock = moved;
    pipeline->nodeBlockSize = size;
    pipeline->nodes = static_cast<VxPipelineNode *>(moved);
    if (oldBase != newBase && oldBase != 0) {
        // Keeps a pointer's distance from the start of the block: when the block moves from 0x1000
        // to 0x5000, 0x1240 becomes 0x5240. Null stays null, as for tables that do not exist.
        auto shift = [&](auto *&p) {
            if (p != nullptr) {
                p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(
                    reinterpret_cast<uintptr_t>(p) - oldBase + newBase);
            }
        };
        // Compiled tables point at each other inside the block.
        if (pipeline->packet != nullptr) {
            // Outer pointers are corrected before what they lead to: the packet before its fields,
            // and a slotClusters array before its elements.
            shift(pipeline->packet);
            VxPacket *packet = pipeline->packet;
            shift(packet->clusters);
            shift(packet->slotMap);
            shift(packet->keepMasks);
            shift(packet->slotClusters);
            for (VxUInt32 s = 0; s < packet->numClusters; s++) {
                shift(packet->clusters[s].pipelineCluster);
            }
        }
        shift(pipeline->inputClusters);
        for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
            // Init data is allocated separately from the block, so its pointer keeps its value.
            VxPipelineNode *node = &pipeline->nodes[i];
            shift(node->outputs);
            shift(node->slotClusters);
            if (node->slotClusters != nullptr) {
                for (VxUInt32 s = 0; s < pipeline->numClusterSlots; s++) {
                    shift(node->slotClusters[s]);
                }
            }
            shift(node->keepMasks);
            shift(node->privateData);
            shift(node->slotMap);
            shift(node->workRecord);
        }
    }
    return 1;
}

// Works in two ways. VxPipelineDuplicate passes two pipelines and gets copies of the nodes and
// their init data; VxPipelineLock passes one pipeline twice, and just the output lists and work
// records are laid out anew. The target must already have a block of the editable size.
VxBool _vxPipelineCopyNodes(VxPipeline *target, VxPipeline *source)
{
    VxUInt32 n = source->numNodes;
    if (target != source) {
        for (VxUInt32 i = n; i-- > 0;) {
            VxPipelineNode *to = &target->nodes[i];
            const VxPipelineNode *from = &source->nodes[i];
            *to = *from;
            // The struct copy brought the source's pointers along. Its tables belong to the
            // source's block, and its init data is freed with the source's node, so neither may be
            // shared.
            clearCompiledTables(to);
            to->initData = nullptr;
            to->initDataSize = 0;
            if (from->initData != nullptr) {
                void *copy = _vxMalloc(from->initDataSize);
                if (copy == nullptr) {
                    _vxErrorPost(0, VX_E_NOMEM);
                    // The nodes copied so far keep their own blocks; the
                    // rest must not share the source's.
                    for (VxUInt32 j = 0; j < i; j++) {
                        target->nodes[j].initData = nullptr;
                        target->nodes[j].initDataSize = 0;
                    }
                    // With the full count and usable lists and records, the caller can destroy the
                    // partial copy through normal node removal, which also frees the init data
                    // copied so far.
                    target->numNodes = n;
                    for (VxUInt32 j = 0; j < n; j++) {
                        target->nodes[j].outputs = _vxPipelineEditableOutputList(target, j);
                        std::memset(target->nodes[j].outputs, 0xFF, outputListBytes);
                        target->nodes[j].workRecord = _vxPipelineEditableWorkRecord(target, j);
                    }
                    return 0;
                }
                std::memcpy(copy, from->initData, from->initDataSize);
                to->initData = copy;
                to->initDataSize = from->initDataSize;
            }
        }
        target->numNodes = n;
    }
    // In the one-pipeline case the lists may be packed closer than the editable stride. Working
    // down from the last node, a spread-out list then lands on lists that have already been moved,
    // not on those still to be read; memmove covers an overlap with itself.
    for (VxUInt32 i = n; i-- > 0;) {
        VxPipelineNode *to = &target->nodes[i];
        const VxUInt32 *from = source->nodes[i].outputs;
        VxUInt32 *list = _vxPipelineEditableOutputList(target, i);
        if (from != nullptr && from != list && to->numOutputs > 0) {
            std::memmove(list, from, to->numOutputs * sizeof(VxUInt32));
        }
        to->outputs = list;
    }
    // The records get a pass of their own after the lists have moved, because in the one-pipeline
    // case both areas belong to the block being rearranged.
    for (VxUInt32 i = 0; i < n; i++) {
        VxPipelineNode *node = &target->nodes[i];
        node->workRecord = _vxPipelineEditableWorkRecord(target, i);
        std::memset(node->workRecord, 0, sizeof(_VxPipelineWorkRecord));
    }
    return 1;
}

// Nodes -----------------------------------------------------------------

VxBool _vxPipelineNodeInit(VxPipeline *pipeline, VxUInt32 slot,
                           VxPipelineNodeDefinition *definition)
{
    // The slot must equal numNodes, as the list and the record below are placed by that count.
    VxPipelineNode *node = &pipeline->nodes[slot];
    // Cleared ahead of the checks, so a rejected definition leaves a blank slot and an unchanged
    // count.
    std::memset(node, 0, sizeof(*node));
    if (definition == nullptr) {
        return 0;
    }
    // The limits are tested one after another so that each broken one posts its own error before
    // the node is rejected.
    bool ok = true;
    if (definition->numOutputs > vxPIPELINEMAXOUTPUTS) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE41);
        ok = false;
    }
    if (definition->numClustersOfInterest > vxPIPELINEMAXCLUSTERS) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE40);
        ok = false;
    }
    if (definition->numOutputs >= _vxPipelineMaxNodes()) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE42);
        ok = false;
    }
    if (!ok) {
        return 0;
    }
    VxUInt32 index = pipeline->numNodes;
    node->definition = definition;
    node->numOutputs = definition->numOutputs;
    node->outputs = _vxPipelineEditableOutputList(pipeline, index);
    // The whole list is marked, not just the outputs in use, because node removal copies lists at
    // full length.
    for (VxUInt32 i = 0; i < vxPIPELINEMAXOUTPUTS; i++) {
        node->outputs[i] = vxPIPELINENOTCONNECTED;
    }
    node->workRecord = _vxPipelineEditableWorkRecord(pipeline, index);
    std::memset(node->workRecord, 0, sizeof(_VxPipelineWorkRecord));
    pipeline->numNodes++;
    return 1;
}

void _vxPipelineNodeDestroy(VxPipelineNode *node, VxPipeline *pipeline)
{
    // In a compiled pipeline the slot is zeroed where it is and the other nodes keep their
    // indices, which VxPipelineDestroy needs while it walks them.
    if (!pipeline->locked) {
        endNodeUse(node, pipeline);
        VxPipelineNodeDefinition *definition = node->definition;
        // A definition that is editable and has no use left is a node's private clone and goes
        // with the node. One without the editable flag is left alone.
        if (definition != nullptr && definition->useCount == 0 && definition->editable) {
            _vxFree(definition);
        }
        _vxFree(node->initData);
        std::memset(node, 0, sizeof(*node));
        pipeline->numNodes--;
        return;
    }

    // No callbacks are run here, since VxPipelineLock ended the nodes' use of their definitions
    // when editing began.
    _vxFree(node->initData);
    node->initData = nullptr;
    VxPipelineNodeDefinition *definition = node->definition;
    if (definition != nullptr && definition->useCount == 0 && definition->editable) {
        _vxFree(definition);
    }
    node->definition = nullptr;

    VxUInt32 removed = indexOf(pipeline, node);
    VxUInt32 n = pipeline->numNodes;
    // The node structs move down by one while lists and records keep places fixed by index. Their
    // contents are therefore copied, and the two pointers that the struct copy brought along are
    // set back.
    for (VxUInt32 i = removed; i + 1 < n; i++) {
        VxPipelineNode *to = &pipeline->nodes[i];
        VxPipelineNode *from = &pipeline->nodes[i + 1];
        VxUInt32 *list = _vxPipelineEditableOutputList(pipeline, i);
        _VxPipelineWorkRecord *record = _vxPipelineEditableWorkRecord(pipeline, i);
        std::memcpy(list, from->outputs, outputListBytes);
        *record = *from->workRecord;
        *to = *from;
        to->outputs = list;
        to->workRecord = record;
    }
    std::memset(&pipeline->nodes[n - 1], 0, sizeof(VxPipelineNode));
    pipeline->numNodes = n - 1;
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        VxPipelineNode *p = &pipeline->nodes[i];
        for (VxUInt32 k = 0; k < p->numOutputs; k++) {
            // When node 1 of nodes 0 to 3 goes, outputs leading to 1 become unconnected, 2 becomes
            // 1, 3 becomes 2 and 0 stays.
            if (p->outputs[k] == removed) {
                p->outputs[k] = vxPIPELINENOTCONNECTED;
            } else if (p->outputs[k] != vxPIPELINENOTCONNECTED && p->outputs[k] > removed) {
                p->outputs[k]--;
            }
        }
    }
    // The entry designation follows its node.
    if (pipeline->entryNode != vxPIPELINENOTCONNECTED && pipeline->entryNode > removed) {
        pipeline->entryNode--;
    }
}

// Gives the node an editable copy of its definition, with the cluster appended unless it is null,
// so that later changes do not reach other nodes using the original. The copy and its arrays and
// names share one allocation, so freeing the definition frees them too.
VxPipelineNodeDefinition *_vxPipelineNodeCloneDefinition(VxPipelineNode *node,
                                                         VxClusterDefinition *cluster)
{
    const VxPipelineNodeDefinition *old = node->definition;
    VxUInt32 oldCount = old->numClustersOfInterest;
    VxUInt32 count = oldCount + (cluster != nullptr ? 1 : 0);
    auto textBytes = [](const char *s) {
        return s != nullptr ? _vxPipelineAlignUp(VxUInt32(std::strlen(s)) + 1) : 0;
    };

    // This sum must match the take calls below piece by piece, rounding included. Whatever is
    // newly copied there has to be counted here as well.
    VxUInt32 size = _vxPipelineAlignUp(sizeof(VxPipelineNodeDefinition));
    size += textBytes(old->name);
    size += _vxPipelineAlignUp(count * sizeof(VxClusterRef));
    size += _vxPipelineAlignUp(count * sizeof(VxClusterNeed));
    size += _vxPipelineAlignUp(old->numOutputs * sizeof(VxNodeOutput));
    for (VxUInt32 i = 0; i < old->numOutputs; i++) {
        size += textBytes(old->outputs[i].name);
        size += _vxPipelineAlignUp(count * sizeof(VxClusterOutputMode));
    }
    auto *raw = static_cast<VxUInt8 *>(_vxMalloc(size));
    if (raw == nullptr) {
        _vxErrorPost(0, VX_E_NOMEM);
        return nullptr;
    }
    std::memset(raw, 0, size);
    VxUInt8 *cursor = raw;
    auto take = [&](VxUInt32 bytes) {
        VxUInt8 *p = cursor;
        cursor += _vxPipelineAlignUp(bytes);
        return p;
    };
    auto copyText = [&](const char *s) -> const char * {
        if (s == nullptr) {
            return nullptr;
        }
        auto *p = reinterpret_cast<char *>(take(VxUInt32(std::strlen(s)) + 1));
        std::strcpy(p, s);
        return p;
    };

    auto *def =
        reinterpret_cast<VxPipelineNodeDefinition *>(take(sizeof(VxPipelineNodeDefinition)));
    def->name = copyText(old->name);
    def->nodeBody = old->nodeBody;
    def->nodeInit = old->nodeInit;
    def->nodeTerm = old->nodeTerm;
    def->pipelineNodeInit = old->pipelineNodeInit;
    def->pipelineNodeTerm = old->pipelineNodeTerm;
    def->pipelineNodeConfig = old->pipelineNodeConfig;
    def->configMsgHandler = old->configMsgHandler;
    def->numClustersOfInterest = count;
    def->clustersOfInterest = reinterpret_cast<VxClusterRef *>(take(count * sizeof(VxClusterRef)));
    def->inputRequirements = reinterpret_cast<VxClusterNeed *>(take(count * sizeof(VxClusterNeed)));
    for (VxUInt32 j = 0; j < oldCount; j++) {
        def->clustersOfInterest[j] = old->clustersOfInterest[j];
        def->inputRequirements[j] =
            old->inputRequirements != nullptr ? old->inputRequirements[j] : VxClusterNeedNone;
    }
    if (cluster != nullptr) {
        // The added cluster comes last, so callers find it at numClustersOfInterest - 1 when they
        // want to change its requirement.
        def->clustersOfInterest[oldCount] = {cluster, 0, 0};
        def->inputRequirements[oldCount] = VxClusterNeedNone;
    }
    def->numOutputs = old->numOutputs;
    def->outputs = reinterpret_cast<VxNodeOutput *>(take(old->numOutputs * sizeof(VxNodeOutput)));
    for (VxUInt32 i = 0; i < old->numOutputs; i++) {
        const VxNodeOutput &from = old->outputs[i];
        VxNodeOutput &to = def->outputs[i];
        to.name = copyText(from.name);
        to.modes =
            reinterpret_cast<VxClusterOutputMode *>(take(count * sizeof(VxClusterOutputMode)));
        // A null modes array stands for the default mode throughout. The copy writes it out, so
        // that it has an entry for the added cluster too: 2 clusters plus 1 give 3 entries.
        for (VxUInt32 j = 0; j < oldCount; j++) {
            to.modes[j] = from.modes != nullptr ? from.modes[j] : from.defaultMode;
        }
        if (cluster != nullptr) {
            to.modes[oldCount] = from.defaultMode;
        }
        to.defaultMode = from.defaultMode;
    }
    if (def->numOutputs == 0) {
        def->outputs = nullptr;
    }
    def->privateDataSize = old->privateDataSize;
    def->editable = 1;
    // Editable with no uses means that the clone belongs to this node until it is compiled, and
    // that node removal or the next clone frees it.
    def->useCount = 0;
    // An earlier clone can go only now, after its last field has been copied.
    if (old->useCount == 0 && old->editable) {
        _vxFree(const_cast<VxPipelineNodeDefinition *>(old));
    }
    node->definition = def;
    return def;
}

// Pipelines ---------------------------------------------------------------

VxPipeline *VxPipelineCreate()
{
    _VxPipelineModuleBlock *block = _vxPipelineModuleBlock();
    auto *pipeline = block != nullptr
                         ? static_cast<VxPipeline *>(_vxFreeListEntryAlloc(&block->pipelineList))
                         : nullptr;
    if (pipeline == nullptr) {
        _vxErrorPost(0, VX_E_NOMEM);
        return nullptr;
    }
    // A zeroed pipeline is not locked and has no nodes and no block. It can be locked or
    // destroyed, but VxPipelineExecute refuses it until it has nodes.
    std::memset(pipeline, 0, sizeof(*pipeline));
    return pipeline;
}

VxBool VxPipelineDestroy(VxPipeline *pipeline)
{
    if (pipeline == nullptr) {
        return 0;
    }
    if (pipeline->locked) {
        // Removal in a locked pipeline moves the rest down, so node 0 is removed until none are
        // left. In the other case nodes stay in place but numNodes falls with each removal, hence
        // the saved count.
        while (pipeline->numNodes > 0) {
            _vxPipelineNodeDestroy(&pipeline->nodes[0], pipeline);
        }
    } else {
        VxUInt32 n = pipeline->numNodes;
        for (VxUInt32 i = 0; i < n; i++) {
            _vxPipelineNodeDestroy(&pipeline->nodes[i], pipeline);
        }
    }
    _vxFree(pipeline->nodeBlock);
    pipeline->nodes = nullptr;
    pipeline->nodeBlock = nullptr;
    pipeline->nodeBlockSize = 0;
    _vxFreeListEntryFree(&_vxPipelineModuleBlock()->pipelineList, pipeline);
    return 1;
}

VxPipeline *VxPipelineLock(VxPipeline *pipeline)
{
    if (pipeline == nullptr) {
        return nullptr;
    }
    // Locking twice is harmless: edits made so far are kept, and one unlock is enough as there is
    // no count.
    if (pipeline->locked) {
        return pipeline;
    }
    VxUInt32 editable = _vxPipelineEditableBlockSize();
    if (pipeline->nodeBlock == nullptr) {
        void *block = _vxMalloc(editable);
        if (block == nullptr) {
            _vxErrorPost(0, VX_E_NOMEM);
            return nullptr;
        }
        std::memset(block, 0, editable);
        pipeline->nodeBlock = block;
        pipeline->nodeBlockSize = editable;
        pipeline->nodes = static_cast<VxPipelineNode *>(block);
    } else if (pipeline->nodeBlockSize < editable) {
        // Growing the block may move it, so node pointers the caller took before locking can be
        // stale afterwards.
        if (!_vxPipelineResizeNodeBlock(pipeline, editable)) {
            return nullptr;
        }
    }
    // Set once the block is large enough, so the failures above leave the pipeline compiled.
    pipeline->locked = 1;
    // The nodes leave the compiled pipeline while their private data is
    // still in place; re-expanding the output lists overwrites it.
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        endNodeUse(&pipeline->nodes[i], pipeline);
    }
    _vxPipelineCopyNodes(pipeline, pipeline);
    // The editable layout has taken over the space of the compiled tables, so the pointers to
    // them, the packet and the input list are dropped and must be rebuilt before the pipeline can
    // run.
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        clearCompiledTables(&pipeline->nodes[i]);
    }
    pipeline->packet = nullptr;
    pipeline->packetState = vxPACKETSTATENONE;
    pipeline->inputClusters = nullptr;
    pipeline->numInputClusters = 0;
    pipeline->numClusterSlots = 0;
    return pipeline;
}

VxPipeline *VxPipelineDuplicate(VxPipeline *pipeline)
{
    // The source must be compiled. An empty one yields an empty copy that has not been locked.
    if (pipeline == nullptr || pipeline->locked) {
        return nullptr;
    }
    VxPipeline *copy = VxPipelineCreate();
    if (copy == nullptr) {
        return nullptr;
    }
    copy->pluginId = pipeline->pluginId;
    // Copied as a plain pointer, so both pipelines refer to the same data.
    copy->pluginData = pipeline->pluginData;
    if (pipeline->numNodes > 0) {
        // Locking the empty copy gives it the editable block that the node copy writes into. A
        // failure at any of the three steps destroys the partial copy.
        if (VxPipelineLock(copy) == nullptr || !_vxPipelineCopyNodes(copy, pipeline) ||
            VxPipelineUnlock(copy) == nullptr) {
            VxPipelineDestroy(copy);
            return nullptr;
        }
    }
    return copy;
}

VxPipeline *VxPipelineExecute(VxPipeline *pipeline, void *data, VxBool resetHeap)
{
    if (pipeline == nullptr || pipeline->locked || pipeline->numNodes == 0) {
        return nullptr;
    }
    // The heap serves the pipelines together, so a reset voids cluster data wherever it is held. A
    // call made from inside another run must pass 0 while the outer packet's data is still needed.
    if (resetHeap && pipelineHeap->dirty) {
        _vxPipelineHeapReset(pipelineHeap);
    }
    // Saved so that a node body can run another pipeline and then carry on with its own packet.
    ExecutionState outer = execution;
    execution.success = 1;
    execution.pipeline = pipeline;
    execution.param = {data, pipelineHeap};
    pipeline->packetState = vxPACKETSTATENONE;

    // Execution starts at index 0 and does not consult entryNode. Just this node's body is called
    // here, and a null body counts as success.
    VxPipelineNode *first = pipeline->nodes;
    if (first->definition->nodeBody != nullptr &&
        !first->definition->nodeBody(first, &execution.param)) {
        execution.success = 0;
    }
    // A packet still held when the body returns is released, which gives its own data back to the
    // heap before the next run.
    if (pipeline->packetState >= vxPACKETSTATECREATED) {
        pipeline->packetState = vxPACKETSTATECREATED;
        VxPacketRelease(pipeline->packet);
    }
    // A packet passed on to another pipeline ends with this execution too.
    VxPipeline *receiver = execution.pipeline;
    if (receiver != pipeline && receiver->packetState >= vxPACKETSTATECREATED) {
        VxPacketRelease(receiver->packet);
    }
    // Read before the outer state is restored, which overwrites it.
    VxBool success = execution.success;
    execution = outer;
    return success ? pipeline : nullptr;
}

// Editing -----------------------------------------------------------------

VxPipeline *VxPipelineAddFragment(VxPipeline *pipeline, VxUInt32 *firstIndexOut, ...)
{
    VxPipelineNodeDefinition *defs[vxPIPELINEMAXNODES + 1];
    VxUInt32 count = 0;
    va_list args;
    // The arguments after firstIndexOut must be definition pointers ending with a null one.
    va_start(args, firstIndexOut);
    while (true) {
        auto *def = va_arg(args, VxPipelineNodeDefinition *);
        if (def == nullptr) {
            break;
        }
        // One definition beyond the maximum is stored and further ones are just counted, so an
        // overlong list fails the limit check in addFragment instead of being cut short.
        if (count <= vxPIPELINEMAXNODES) {
            defs[count] = def;
        }
        count++;
    }
    va_end(args);
    if (count > vxPIPELINEMAXNODES + 1) {
        count = vxPIPELINEMAXNODES + 1; // too many in any case
    }
    return addFragment(pipeline, firstIndexOut, count, defs);
}

VxPipeline *VxPipelineAddFragmentArray(VxPipeline *pipeline, VxUInt32 *firstIndexOut,
                                       VxUInt32 count, VxPipelineNodeDefinition *const *defs)
{
    return addFragment(pipeline, firstIndexOut, count, defs);
}

VxPipeline *VxPipelineDestroyNode(VxPipeline *pipeline, VxPipelineNode *node)
{
    if (pipeline == nullptr || !pipeline->locked || !isNodeOf(pipeline, node)) {
        return nullptr;
    }
    // Nodes above the removed one move down, so pointers and indices the caller holds for them no
    // longer fit.
    _vxPipelineNodeDestroy(node, pipeline);
    return pipeline;
}

VxPipeline *VxPipelineNodeReplace(VxPipeline *pipeline, VxPipelineNode *node,
                                  VxPipelineNodeDefinition *definition)
{
    if (pipeline == nullptr || !pipeline->locked || !isNodeOf(pipeline, node) ||
        node->definition == nullptr || definition == nullptr) {
        return nullptr;
    }
    // The new node needs a free slot of the editable layout.
    if (pipeline->numNodes >= _vxPipelineMaxNodes()) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE42);
        return nullptr;
    }
    VxUInt32 oldIndex = indexOf(pipeline, node);
    VxUInt32 newIndex = pipeline->numNodes;
    if (!_vxPipelineNodeInit(pipeline, newIndex, definition)) {
        return nullptr;
    }
    VxPipelineNode *fresh = &pipeline->nodes[newIndex];
    // Outputs are carried over by position, not by name. Further outputs of the new node stay
    // unconnected, and the old node's init data is not carried over.
    VxUInt32 common = node->numOutputs < fresh->numOutputs ? node->numOutputs : fresh->numOutputs;
    for (VxUInt32 k = 0; k < common; k++) {
        fresh->outputs[k] = node->outputs[k];
    }
    // Links are redirected before the removal, which would otherwise mark them unconnected. The
    // loop includes the new node, so a link from the old node to itself becomes one from the new
    // node to itself.
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        VxPipelineNode *p = &pipeline->nodes[i];
        for (VxUInt32 k = 0; k < p->numOutputs; k++) {
            if (p->outputs[k] == oldIndex) {
                p->outputs[k] = newIndex;
            }
        }
    }
    bool wasEntry = pipeline->entryNode == oldIndex;
    _vxPipelineNodeDestroy(node, pipeline);
    if (wasEntry) {
        // The removal moved the new node down by one: replacing node 1 of 4 creates the new node
        // at index 4 and leaves it at 3.
        pipeline->entryNode = newIndex - 1;
    }
    return pipeline;
}

VxPipeline *VxPipelineInsertNode(VxPipeline *pipeline, VxPipelineNode *node,
                                 VxPipelineNode *successor, VxPipelineNodeDefinition *definition)
{
    // The pipeline must be compiled on entry, because the cluster tables read below are dropped by
    // locking. The lock and unlock are done here.
    if (pipeline == nullptr || pipeline->locked || definition == nullptr ||
        !isNodeOf(pipeline, node) || !isNodeOf(pipeline, successor)) {
        return nullptr;
    }
    // Kept as indices, since locking may move the block and leave both node pointers stale.
    VxUInt32 nodeIndex = indexOf(pipeline, node);
    VxUInt32 successorIndex = indexOf(pipeline, successor);
    VxUInt32 outputIndex = vxPIPELINENOTCONNECTED;
    // The first output leading to the successor is the one rerouted. If there is none, the call
    // fails before anything has changed.
    for (VxUInt32 k = 0; k < node->numOutputs; k++) {
        if (node->outputs[k] == successorIndex) {
            outputIndex = k;
            break;
        }
    }
    if (outputIndex == vxPIPELINENOTCONNECTED) {
        return nullptr;
    }

    // The clusters living at the two nodes.
    VxUInt32 room = 2 * pipeline->numClusterSlots;
    // Either node adds at most one cluster per slot, so twice the slot count is enough. One
    // element is requested when there are no slots, to avoid an allocation of zero bytes.
    auto *collected = static_cast<VxClusterDefinition **>(
        _vxMalloc((room > 0 ? room : 1) * sizeof(VxClusterDefinition *)));
    if (collected == nullptr) {
        _vxErrorPost(0, VX_E_NOMEM);
        return nullptr;
    }
    VxUInt32 numCollected = 0;
    for (VxPipelineNode *from : {node, successor}) {
        for (VxUInt32 s = 0; s < pipeline->numClusterSlots; s++) {
            if (from->slotClusters == nullptr || from->slotClusters[s] == nullptr) {
                continue;
            }
            VxClusterDefinition *c = from->slotClusters[s]->cluster;
            bool seen = false;
            for (VxUInt32 i = 0; i < numCollected; i++) {
                seen = seen || collected[i] == c;
            }
            if (!seen) {
                collected[numCollected++] = c;
            }
        }
    }

    VxUInt32 newIndex = 0;
    if (VxPipelineLock(pipeline) == nullptr ||
        VxPipelineAddFragmentArray(pipeline, &newIndex, 1, &definition) == nullptr) {
        _vxFree(collected);
        VxPipelineUnlock(pipeline);
        return nullptr;
    }
    VxPipelineNode *fresh = &pipeline->nodes[newIndex];
    for (VxUInt32 i = 0; i < numCollected; i++) {
        // Clusters of the two old nodes that the new definition does not list are added as
        // optional, so that the node in between knows of them.
        if (clusterIndex(fresh->definition, collected[i]) != vxPIPELINENOTCONNECTED) {
            continue;
        }
        // Each pass clones the clone before it, which is freed on the way. When memory runs out
        // the cluster is left out and the insertion goes on.
        VxPipelineNodeDefinition *def = _vxPipelineNodeCloneDefinition(fresh, collected[i]);
        if (def != nullptr) {
            def->inputRequirements[def->numClustersOfInterest - 1] = VxClusterNeedOptional;
        }
    }
    VxPipelineNode *from = &pipeline->nodes[nodeIndex];
    from->outputs[outputIndex] = vxPIPELINENOTCONNECTED;
    // For a link from 2 to 3 in a pipeline of 5 nodes the new node is 5: the output of node 2 now
    // leads to 5, and output 0 of node 5 leads to 3.
    from->outputs[outputIndex] = newIndex;
    if (fresh->numOutputs > 0) {
        fresh->outputs[0] = successorIndex;
    }
    VxPipeline *result = VxPipelineUnlock(pipeline);
    // A pipeline that fails to compile is destroyed here, so the caller's pointer is dead after
    // this failure.
    if (result == nullptr) {
        VxPipelineDestroy(pipeline);
    }
    _vxFree(collected);
    return result;
}

VxPipelineNode *VxPipelineGetNode(VxPipeline *pipeline, VxUInt32 index)
{
    if (pipeline == nullptr || index >= pipeline->numNodes) {
        return nullptr;
    }
    return &pipeline->nodes[index];
}

VxPipeline *VxPipelineSetEntryNode(VxPipeline *pipeline, VxPipelineNode *node)
{
    if (pipeline == nullptr || !pipeline->locked || !isNodeOf(pipeline, node)) {
        return nullptr;
    }
    // Stored as an index, which _vxPipelineNodeDestroy lowers when a node below it is removed.
    pipeline->entryNode = indexOf(pipeline, node);
    return pipeline;
}

VxPipelineNode *VxPipelineGetEntryNode(VxPipeline *pipeline)
{
    // The range test also rejects an unconnected marker. A new pipeline is zeroed, so its node 0
    // counts as the entry until another is set.
    if (pipeline == nullptr || !pipeline->locked || pipeline->entryNode >= pipeline->numNodes) {
        return nullptr;
    }
    return &pipeline->nodes[pipeline->entryNode];
}

VxPipelineNode *VxPipelineFindNodeByName(VxPipeline *pipeline, const char *name,
                                         VxPipelineNode *after, VxUInt32 *indexOut)
{
    VxUInt32 found = vxPIPELINENOTCONNECTED;
    if (pipeline != nullptr && name != nullptr && pipeline->numNodes > 0) {
        VxUInt32 start = 0;
        if (after != nullptr) {
            // The search starts behind the given node, so passing the last hit finds further nodes
            // of the same name. A node from elsewhere starts the search past the end, and nothing
            // is found.
            start = isNodeOf(pipeline, after) ? indexOf(pipeline, after) + 1 : pipeline->numNodes;
        }
        for (VxUInt32 i = start; i < pipeline->numNodes; i++) {
            const VxPipelineNodeDefinition *def = pipeline->nodes[i].definition;
            if (def != nullptr && def->name != nullptr &&
                ourGlobals.stringInterface.strcmp(def->name, name) == 0) {
                found = i;
                break;
            }
        }
    }
    // Written on failure too, with vxPIPELINENOTCONNECTED.
    if (indexOut != nullptr) {
        *indexOut = found;
    }
    return found != vxPIPELINENOTCONNECTED ? &pipeline->nodes[found] : nullptr;
}

VxPipeline *VxPipelineNodeConnectOutput(VxPipeline *pipeline, VxUInt32 *outputSlot,
                                        VxPipelineNode *node)
{
    // A slot in use is refused and has to be disconnected first, so an existing link is not
    // replaced unnoticed.
    if (pipeline == nullptr || outputSlot == nullptr || *outputSlot != vxPIPELINENOTCONNECTED ||
        !isNodeOf(pipeline, node) || node->definition == nullptr) {
        return nullptr;
    }
    *outputSlot = indexOf(pipeline, node);
    return pipeline;
}

VxPipeline *VxPipelineNodeDisconnectOutput(VxPipeline *pipeline, VxUInt32 *outputSlot,
                                           VxPipelineNode *node)
{
    // The caller must name the node that the slot leads to now; a mismatch changes nothing.
    if (pipeline == nullptr || outputSlot == nullptr || !isNodeOf(pipeline, node) ||
        *outputSlot != indexOf(pipeline, node)) {
        return nullptr;
    }
    *outputSlot = vxPIPELINENOTCONNECTED;
    return pipeline;
}

VxUInt32 *VxPipelineNodeFindOutputByName(VxPipelineNode *node, const char *name)
{
    if (node == nullptr || node->definition == nullptr || name == nullptr) {
        return nullptr;
    }
    const VxPipelineNodeDefinition *def = node->definition;
    for (VxUInt32 i = 0; i < def->numOutputs; i++) {
        if (def->outputs[i].name != nullptr &&
            ourGlobals.stringInterface.strcmp(def->outputs[i].name, name) == 0) {
            // The address lies in the node's output list. Removing a node with a lower index moves
            // the contents of this list down, and the address then belongs to another node.
            return &node->outputs[i];
        }
    }
    return nullptr;
}

VxUInt32 *VxPipelineNodeFindOutputByIndex(VxPipelineNode *node, VxUInt32 index)
{
    if (node == nullptr || node->definition == nullptr || index >= node->numOutputs) {
        return nullptr;
    }
    return &node->outputs[index];
}

VxPipelineNode *VxPipelineNodeFindInput(VxPipelineNode *node)
{
    // Links name a target node without an input number, so the node itself stands for its input
    // and can be passed on to VxPipelineNodeConnectOutput.
    return node != nullptr && node->definition != nullptr ? node : nullptr;
}

VxPipelineNode *VxPipelineNodeForAllConnectedOutputs(VxPipelineNode *node, VxPipeline *pipeline,
                                                     VxPipelineNodeOutputCallBack callback,
                                                     void *data)
{
    if (!isNodeOf(pipeline, node) || callback == nullptr) {
        return nullptr;
    }
    for (VxUInt32 k = 0; k < node->numOutputs; k++) {
        VxUInt32 target = node->outputs[k];
        // The range test passes over unconnected outputs. A null from the callback ends the walk,
        // but the node is returned either way.
        if (target < pipeline->numNodes &&
            callback(node, &pipeline->nodes[target], data) == nullptr) {
            break;
        }
    }
    return node;
}

void *VxPipelineNodeGetInitData(VxPipelineNode *node)
{
    return node != nullptr ? node->initData : nullptr;
}

void *VxPipelineNodeCreateInitData(VxPipelineNode *node, VxUInt32 size)
{
    if (node == nullptr) {
        return nullptr;
    }
    // The old data is gone even when the new allocation fails; the node then has none and a size
    // of 0. New memory is not filled here.
    _vxFree(node->initData);
    node->initData = _vxMalloc(size);
    node->initDataSize = node->initData != nullptr ? size : 0;
    if (node->initData == nullptr) {
        _vxErrorPost(0, VX_E_NOMEM);
    }
    return node->initData;
}

VxInt32 VxPipelineNodeSendConfigMsg(VxPipelineNode *node, VxUInt32 msg, VxUInt32 intParam,
                                    void *ptrParam)
{
    // Gives -1 without a node and 0 for a node without a handler, otherwise whatever the handler
    // returns.
    if (node == nullptr) {
        return -1;
    }
    if (node->definition == nullptr || node->definition->configMsgHandler == nullptr) {
        return 0;
    }
    return node->definition->configMsgHandler(node, msg, intParam, ptrParam);
}

VxPipelineNodeDefinition *VxPipelineNodeAddCluster(VxPipelineNode *node,
                                                   VxClusterDefinition *cluster)
{
    if (node == nullptr || node->definition == nullptr) {
        return nullptr;
    }
    // A null cluster passes this test and yields a plain private copy of the definition, while a
    // cluster already listed is refused.
    if (cluster != nullptr && clusterIndex(node->definition, cluster) != vxPIPELINENOTCONNECTED) {
        return nullptr;
    }
    return _vxPipelineNodeCloneDefinition(node, cluster);
}

VxPipeline *VxPipelineNodeRequestCluster(VxPipeline *pipeline, VxPipelineNode *node,
                                         VxClusterDefinition *cluster)
{
    if (pipeline == nullptr || !pipeline->locked || !isNodeOf(pipeline, node) ||
        node->definition == nullptr || cluster == nullptr ||
        clusterIndex(node->definition, cluster) != vxPIPELINENOTCONNECTED) {
        return nullptr;
    }
    VxPipelineNodeDefinition *def = _vxPipelineNodeCloneDefinition(node, cluster);
    if (def == nullptr) {
        return nullptr;
    }
    // The clone enters the added cluster with no requirement. Raising it to optional is what sets
    // this call apart from VxPipelineNodeAddCluster.
    def->inputRequirements[def->numClustersOfInterest - 1] = VxClusterNeedOptional;
    return pipeline;
}

VxPipeline *VxPipelineNodeReplaceCluster(VxPipeline *pipeline, VxPipelineNode *node,
                                         VxClusterDefinition *oldCluster,
                                         VxClusterDefinition *newCluster)
{
    if (pipeline == nullptr || !pipeline->locked || !isNodeOf(pipeline, node) ||
        node->definition == nullptr || oldCluster == nullptr || newCluster == nullptr) {
        return nullptr;
    }
    VxUInt32 index = clusterIndex(node->definition, oldCluster);
    if (index == vxPIPELINENOTCONNECTED) {
        return nullptr;
    }
    // Cloning keeps the swap from other nodes that share the definition. The order stays the same,
    // so the index is still right in the copy, and the old cluster's requirement and output modes
    // now apply to the new one.
    VxPipelineNodeDefinition *def = _vxPipelineNodeCloneDefinition(node, nullptr);
    if (def == nullptr) {
        return nullptr;
    }
    def->clustersOfInterest[index].cluster = newCluster;
    return pipeline;
}

// Packets and clusters -----------------------------------------------------

VxPacket *VxPacketCreate(VxPipelineNode *node)
{
    // The packet is that of the running pipeline, not one looked up through the node. It is reused
    // and not allocated.
    VxPipeline *pipeline = execution.pipeline;
    if (pipeline == nullptr || node == nullptr || pipeline->packet == nullptr) {
        return nullptr;
    }
    pipeline->packetState = vxPACKETSTATECREATED;
    takeNodeTables(pipeline->packet, node);
    return pipeline->packet;
}

VxPipelineNode *VxPacketSendToOutput(VxPipeline *pipeline, VxPipelineNode *node,
                                     VxUInt32 outputIndex)
{
    if (pipeline == nullptr || node == nullptr || outputIndex >= node->numOutputs) {
        return nullptr;
    }
    VxUInt32 target = node->outputs[outputIndex];
    // An unconnected output fails this test too, and the packet then stays with the sending node.
    if (target >= pipeline->numNodes) {
        return nullptr;
    }
    VxPipelineNode *next = &pipeline->nodes[target];
    if (pipeline->packetState >= vxPACKETSTATECREATED) {
        VxPacket *packet = pipeline->packet;
        // The guard avoids a shift by 32 or more, which is undefined for a 32-bit value.
        VxUInt32 bit = outputIndex < 32 ? 1u << outputIndex : 0;
        // keepMasks[0] marks outputs for which nothing has to be dropped, and keepMasks[1 + s]
        // those for which slot s lives on. Output 1 has bit 2: if keepMasks[0] is 1 the slots are
        // checked, a slot mask of 3 keeps its cluster and a mask of 1 releases it.
        if (packet->keepMasks != nullptr && !(packet->keepMasks[0] & bit)) {
            for (VxUInt32 s = 0; s < packet->numClusters; s++) {
                VxCluster *cluster = &packet->clusters[s];
                if (!(packet->keepMasks[1 + s] & bit) && cluster->pipelineCluster != nullptr) {
                    releaseCluster(cluster);
                }
            }
        }
        // Comes after the releases, since the masks tested above belong to the sending node.
        takeNodeTables(packet, next);
        pipeline->packetState = vxPACKETSTATESENT;
    }
    return next;
}

VxBool VxPacketPassToPipeline(VxPipeline *from, VxPipeline *to)
{
    if (from == nullptr || to == nullptr || to->numNodes == 0 || to->locked) {
        return 0;
    }
    // Having no packet to move counts as success, and the run stays with the sending pipeline.
    if (from->packetState < vxPACKETSTATECREATED) {
        return 1;
    }
    VxPacket *source = from->packet;
    VxPacket *target = to->packet;
    VxPipelineNode *first = to->nodes;
    for (VxUInt32 i = 0; i < to->numInputClusters; i++) {
        const VxPipelineInputCluster &input = to->inputClusters[i];
        for (VxUInt32 s = 0; s < source->numClusters; s++) {
            VxCluster *cluster = &source->clusters[s];
            // Matched by cluster definition, as the slot numbers of two pipelines are unrelated. A
            // cluster without data is not moved, and the receiving slot is then left as it was.
            if (cluster->pipelineCluster == nullptr || cluster->data == nullptr ||
                cluster->pipelineCluster->cluster != input.cluster) {
                continue;
            }
            VxCluster *into = &target->clusters[input.slot];
            // Own data still in the receiving slot is given back before the slot is overwritten.
            releaseCluster(into);
            *into = *cluster;
            // The struct copy still points into the sender's table, so the record is replaced by
            // the receiver's own.
            into->pipelineCluster = first->slotClusters[input.slot];
            // The data now belongs to the receiving slot. Without blanking the old one, the
            // release of the source below would free data the receiver is using.
            std::memset(cluster, 0, sizeof(*cluster));
            break;
        }
    }
    VxPacketRelease(source);
    to->packetState = vxPACKETSTATESENT;
    takeNodeTables(target, first);
    // The following node bodies work on the receiving pipeline's packet.
    if (execution.pipeline == from) {
        // VxPipelineExecute compares this with the pipeline it started, to release the receiver's
        // packet as well.
        execution.pipeline = to;
    }
    return 1;
}

void VxPacketRelease(VxPacket *packet)
{
    if (packet == nullptr) {
        return;
    }
    packet->pipeline->packetState = vxPACKETSTATERELEASED;
    for (VxUInt32 s = 0; s < packet->numClusters; s++) {
        if (packet->clusters[s].pipelineCluster != nullptr) {
            releaseCluster(&packet->clusters[s]);
        }
    }
}

VxCluster *VxClusterLock(VxPacket *packet, VxUInt32 clusterIndex)
{
    if (packet == nullptr || packet->slotMap == nullptr) {
        return nullptr;
    }
    // The index counts in the order of the node's clusters of interest and must lie within that
    // list, as it is not checked here.
    VxUInt32 slot = packet->slotMap[clusterIndex];
    if (slot == vxPIPELINENOTCONNECTED) {
        return nullptr;
    }
    VxCluster *cluster = &packet->clusters[slot];
    // The first lock activates the slot and loads the creation attributes; later locks leave
    // changed attributes alone.
    if (cluster->pipelineCluster == nullptr) {
        cluster->pipelineCluster = packet->slotClusters[slot];
        cluster->attributes = cluster->pipelineCluster->attributes;
    }
    cluster->flags |= VxClusterFlagLocked;
    // External data not flagged writable is copied before it is handed out, so writes do not reach
    // the owner's memory. With 100 elements allocated, 40 used and a stride of 12, 1200 bytes are
    // allocated and 480 copied. Clearing the external flag makes the copy the cluster's own, to be
    // freed with it.
    if ((cluster->flags & (VxClusterFlagExternal | VxClusterFlagExternalWritable)) ==
        VxClusterFlagExternal) {
        size_t bytes = size_t(cluster->numAlloced) * cluster->stride;
        void *copy = _vxPipelineHeapAlloc(pipelineHeap, VxUInt32(bytes));
        if (copy == nullptr) {
            return nullptr;
        }
        std::memcpy(copy, cluster->data, size_t(cluster->numUsed) * cluster->stride);
        cluster->data = copy;
        cluster->flags = VxUInt16((cluster->flags & ~VxClusterFlagExternal) | VxClusterFlagValid);
    }
    cluster->current = cluster->data;
    return cluster;
}

VxCluster *VxClusterInitialize(VxCluster *cluster, VxUInt32 count, VxUInt32 stride)
{
    // Old contents are dropped here, where VxClusterResize keeps them. The new elements are not
    // filled, and numUsed starts at 0.
    freeOwnData(cluster);
    cluster->data = _vxPipelineHeapAlloc(pipelineHeap, count * stride);
    cluster->current = cluster->data;
    // The field has 16 bits, so strides must stay below 65536.
    cluster->stride = VxUInt16(stride);
    cluster->numUsed = 0;
    if (cluster->data == nullptr) {
        cluster->numAlloced = 0;
        cluster->flags &=
            VxUInt16(~(VxClusterFlagValid | VxClusterFlagExternal | VxClusterFlagExternalWritable));
        return nullptr;
    }
    cluster->flags =
        VxUInt16((cluster->flags & ~(VxClusterFlagExternal | VxClusterFlagExternalWritable)) |
                 VxClusterFlagValid);
    cluster->numAlloced = count;
    return cluster;
}

VxCluster *VxClusterResize(VxCluster *cluster, VxUInt32 count)
{
    // Uses the stride already in the cluster, which must therefore be set beforehand.
    VxUInt32 bytes = count * cluster->stride;
    void *data;
    if (ownsData(cluster)) {
        data = _vxPipelineHeapResize(pipelineHeap, cluster->data, bytes);
    } else {
        // External (or no) data is never handed to the heap: resizing it
        // makes an own copy.
        data = _vxPipelineHeapAlloc(pipelineHeap, bytes);
        if (data != nullptr && cluster->data != nullptr) {
            // With 40 elements in use, growing to 100 copies 40 and shrinking to 25 copies 25.
            VxUInt32 keep = cluster->numUsed < count ? cluster->numUsed : count;
            std::memcpy(data, cluster->data, size_t(keep) * cluster->stride);
        }
        if (data != nullptr) {
            cluster->flags &= VxUInt16(~(VxClusterFlagExternal | VxClusterFlagExternalWritable));
        }
    }
    // On failure the cluster keeps its former data and counts.
    if (data == nullptr) {
        return nullptr;
    }
    // The data may have moved, so pointers into the former block are stale and current starts
    // again at the beginning.
    cluster->data = cluster->current = data;
    if (cluster->numUsed > count) {
        cluster->numUsed = count;
    }
    cluster->numAlloced = count;
    cluster->flags |= VxClusterFlagValid;
    return cluster;
}

VxCluster *VxClusterSetData(VxCluster *cluster, void *data, VxUInt32 stride, VxUInt32 count)
{
    // Setting the same pointer again must not free it. Without the external flag the data will
    // later be given back to the pipeline heap, so it must come from there.
    if (cluster->data != data) {
        freeOwnData(cluster);
    }
    cluster->data = cluster->current = data;
    cluster->stride = VxUInt16(stride);
    cluster->numAlloced = cluster->numUsed = count;
    cluster->flags |= VxClusterFlagValid;
    return cluster;
}

VxCluster *VxClusterSetExternalData(VxCluster *cluster, void *data, VxUInt32 stride, VxUInt32 count)
{
    VxClusterSetData(cluster, data, stride, count);
    // Flagged after the call, so that VxClusterSetData still judges the former data by its former
    // flags. The memory stays the caller's and must outlive the cluster's use of it.
    cluster->flags |= VxClusterFlagValid | VxClusterFlagExternal;
    return cluster;
}

VxCluster *VxClusterDestroy(VxCluster *cluster)
{
    // Unlike releaseCluster, this leaves pipelineCluster set, so the slot stays active without
    // data.
    freeOwnData(cluster);
    cluster->flags = 0;
    cluster->data = nullptr;
    cluster->current = nullptr;
    cluster->numAlloced = cluster->numUsed = 0;
    return nullptr;
}

VxCluster *VxClusterSetStride(VxCluster *cluster, VxUInt32 stride)
{
    // Data and counts are not converted; the new stride sets the element size for later copies and
    // resizes.
    cluster->stride = VxUInt16(stride);
    return cluster;
}

VxUInt32 VxClusterGetAttributes(const VxCluster *cluster)
{
    return cluster != nullptr ? cluster->attributes : 0xFFFFFFFFu;
}

VxCluster *VxClusterSetAttributes(VxCluster *cluster, VxUInt32 attributes)
{
    if (cluster == nullptr) {
        return nullptr;
    }
    cluster->attributes = attributes;
    return cluster;
}

VxUInt32 VxPipelineClusterGetCreationAttributes(const VxPipelineCluster *record)
{
    return record != nullptr ? record->attributes : 0xFFFFFFFFu;
}

VxPipelineCluster *VxPipelineClusterSetCreationAttributes(VxPipelineCluster *record,
                                                          VxUInt32 attributes)
{
    if (record == nullptr) {
        return nullptr;
    }
    // Takes effect when VxClusterLock next activates a slot with this record. Clusters already
    // active keep their attributes.
    record->attributes = attributes;
    return record;
}

VxPipelineCluster *VxPipelineNodeGetPipelineCluster(VxPipelineNode *node, VxUInt32 clusterIndex)
{
    // The slot map is null while a pipeline is open for editing, so the records can be reached
    // only once it is compiled.
    if (node == nullptr || node->definition == nullptr || node->slotMap == nullptr ||
        clusterIndex >= node->definition->numClustersOfInterest) {
        return nullptr;
    }
    VxUInt32 slot = node->slotMap[clusterIndex];
    if (slot == vxPIPELINENOTCONNECTED) {
        return nullptr;
    }
    return node->slotClusters[slot];
}
