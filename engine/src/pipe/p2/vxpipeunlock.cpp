// Compilation of a locked pipeline: node order, cluster needs, slots and
// the compiled tables, all laid out inside the pipeline's node block.
#include <cstring>

#include "pipe/p2/vxpipeline.h"
#include "pipe/p2/vxpipepriv.h"
#include "plcore/vxengine.h"
#include "base/align.h"

namespace {

// Compile area cursors: temporary records from the top, records that stay
// in the compiled pipeline from the bottom.
VxUInt8 *compileBottom = nullptr;
// The free space is the gap between the two cursors. They are shared by all pipelines, so only one
// compilation may use them at a time.
VxUInt8 *compileTop = nullptr;
// Head of the groups that have not been merged into another, linked through nextRoot, newest
// first. Each group in this list receives one slot.
VxClusterGroup *rootGroups = nullptr;
// The next position to fill while sorting; nodes below it have their final place.
VxUInt32 placementCounter = 0;

// One bit per slot in a need list's slotMask, which is 32 bits wide.
constexpr VxUInt32 maxSlots = 32;
// Nonzero like the error codes, so callers treat it as a failure; the allocator has already posted
// the error itself.
constexpr VxInt32 compileNoMemory = -1;

_VxPipelineWorkRecord *work(VxPipeline *pipeline, VxUInt32 i)
{
    return pipeline->nodes[i].workRecord;
}

// Valid only for nodes that _vxPipelineGatherNeeds has already handled, since that is where
// needList is set.
VxClusterNeedList *needs(VxPipeline *pipeline, VxUInt32 i) { return work(pipeline, i)->needList; }

// The returned pointer survives later appends, because the array has its full capacity from the
// start. Dropping a cluster may put a different entry in its place.
VxClusterNeedEntry *findEntry(VxClusterNeedList *list, const VxClusterDefinition *cluster)
{
    for (VxUInt32 e = 0; e < list->count; e++) {
        if (list->entries[e].cluster == cluster) {
            return &list->entries[e];
        }
    }
    return nullptr;
}

// The caller must have checked with findEntry that the cluster is not in the list yet. reach is
// the number of incoming connections through which the cluster may still arrive.
VxClusterNeedEntry *appendEntry(VxClusterNeedList *list, VxClusterDefinition *cluster,
                                VxUInt32 need, VxUInt32 reach, VxPipelineNode *origin)
{
    // A list holds at most one entry per cluster definition, so it never
    // outgrows its capacity.
    VxClusterNeedEntry *entry = &list->entries[list->count++];
    *entry = {};
    entry->cluster = cluster;
    entry->need = need;
    entry->reach = reach;
    entry->list = list;
    entry->slot = vxPIPELINENOTCONNECTED;
    entry->origin = origin;
    return entry;
}

// The node's mode for a cluster on one of its outputs.
VxClusterOutputMode modeFor(const VxPipelineNode *node, VxUInt32 output,
                            const VxClusterDefinition *cluster)
{
    const VxPipelineNodeDefinition *def = node->definition;
    const VxNodeOutput &out = def->outputs[output];
    for (VxUInt32 j = 0; j < def->numClustersOfInterest; j++) {
        if (def->clustersOfInterest[j].cluster == cluster) {
            return out.modes != nullptr ? out.modes[j] : out.defaultMode;
        }
    }
    // The node does not know this cluster, so the output treats it by its default.
    return out.defaultMode;
}

} // namespace

// Hands out uncleared memory, so callers fill in each record themselves. These records disappear
// when the block is cut down at the end of compilation.
void *_vxPipelineCompileAllocTop(VxUInt32 size)
{
    size = _vxPipelineAlignUp(size);
    // Checking the gap before moving the cursor keeps the two from crossing. A size of zero passes
    // and yields a non-null pointer, which lets a pipeline without clusters go through the
    // callers' null checks.
    if (size > VxUInt32(compileTop - compileBottom)) {
        _vxErrorPost(0, VX_E_NOMEM);
        return nullptr;
    }
    compileTop -= size;
    return compileTop;
}

// Consecutive calls return adjacent memory, rounded up to the record alignment. The compiled
// tables depend on _vxPipelineBuildTables having zeroed the gap first.
void *_vxPipelineCompileAllocBottom(VxUInt32 size)
{
    size = _vxPipelineAlignUp(size);
    if (size > VxUInt32(compileTop - compileBottom)) {
        _vxErrorPost(0, VX_E_NOMEM);
        return nullptr;
    }
    VxUInt8 *p = compileBottom;
    compileBottom += size;
    return p;
}

// Counts distinct cluster definitions without extra memory: each pass finds the smallest address
// above the one found before. For the addresses 0x30, 0x10, 0x30 the passes find 0x10, then 0x30,
// then nothing, so the result is 2. The result sizes every need list.
VxUInt32 _vxPipelineCountClusters(VxPipeline *pipeline)
{
    VxUInt32 count = 0;
    uintptr_t previous = 0;
    bool first = true;
    while (true) {
        bool found = false;
        uintptr_t best = 0;
        for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
            const VxPipelineNodeDefinition *def = pipeline->nodes[i].definition;
            if (def == nullptr) {
                continue;
            }
            for (VxUInt32 j = 0; j < def->numClustersOfInterest; j++) {
                auto p = reinterpret_cast<uintptr_t>(def->clustersOfInterest[j].cluster);
                // The first pass has no lower bound, so even a null cluster is counted; gathering
                // the needs reports it later.
                if ((first || p > previous) && (!found || p < best)) {
                    best = p;
                    found = true;
                }
            }
        }
        if (!found) {
            return count;
        }
        count++;
        previous = best;
        first = false;
    }
}

// Exchanges the nodes at positions a and b with their output lists and work
// records, and the two indices in every node's outputs.
static void exchangeNodes(VxPipeline *pipeline, VxUInt32 a, VxUInt32 b)
{
    VxPipelineNode *na = &pipeline->nodes[a];
    VxPipelineNode *nb = &pipeline->nodes[b];
    VxUInt32 *listA = na->outputs;
    VxUInt32 *listB = nb->outputs;
    _VxPipelineWorkRecord *recordA = na->workRecord;
    _VxPipelineWorkRecord *recordB = nb->workRecord;
    // The lists trade contents rather than addresses, since each list stays with its position in
    // the block. Full-length copies are right only for the editable layout, where each list has
    // its maximum size.
    VxUInt32 tempList[vxPIPELINEMAXOUTPUTS];
    std::memcpy(tempList, listA, sizeof(tempList));
    std::memcpy(listA, listB, sizeof(tempList));
    std::memcpy(listB, tempList, sizeof(tempList));
    _VxPipelineWorkRecord tempRecord = *recordA;
    *recordA = *recordB;
    *recordB = tempRecord;
    VxPipelineNode tempNode = *na;
    *na = *nb;
    *nb = tempNode;
    // Swapping the node structs also swapped these pointers, so each position gets back its own
    // list and record, whose contents were exchanged above.
    na->outputs = listA;
    nb->outputs = listB;
    na->workRecord = recordA;
    nb->workRecord = recordB;
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        VxPipelineNode *node = &pipeline->nodes[i];
        for (VxUInt32 k = 0; k < node->numOutputs; k++) {
            // The else keeps an index just changed from a to b from being changed back.
            if (node->outputs[k] == a) {
                node->outputs[k] = b;
            } else if (node->outputs[k] == b) {
                node->outputs[k] = a;
            }
        }
    }
}

// Puts node k at the next free position, then at once places each successor whose last incoming
// connection this was. If the entry feeds A and B, and both feed C, the order becomes entry, A, B,
// C, because C must wait for B.
void _vxPipelinePlaceNode(VxPipeline *pipeline, VxUInt32 k)
{
    VxUInt32 p = placementCounter;
    if (k != p) {
        exchangeNodes(pipeline, k, p);
    }
    placementCounter++;
    for (VxUInt32 o = 0; o < pipeline->nodes[p].numOutputs; o++) {
        // The target is read from position p on each turn, because the nested placement below can
        // swap nodes and renumber this list. Position p itself no longer moves.
        VxUInt32 t = pipeline->nodes[p].outputs[o];
        if (t == vxPIPELINENOTCONNECTED) {
            continue;
        }
        _VxPipelineWorkRecord *w = work(pipeline, t);
        // Connections are counted, not nodes: two outputs leading to the same target add two to
        // both counters, so the comparison still holds.
        if (++w->placed == w->predecessorCount) {
            _vxPipelinePlaceNode(pipeline, t);
        }
    }
}

// Orders the nodes so that each comes after all its predecessors, which the later passes rely on.
// The layout stays editable throughout, so a failure here leaves nothing to restore except that
// nodes may have changed places.
VxBool _vxPipelineSortNodes(VxPipeline *pipeline)
{
    VxUInt32 n = pipeline->numNodes;
    for (VxUInt32 i = 0; i < n; i++) {
        work(pipeline, i)->predecessorCount = 0;
        work(pipeline, i)->placed = 0;
    }
    for (VxUInt32 i = 0; i < n; i++) {
        const VxPipelineNode *node = &pipeline->nodes[i];
        for (VxUInt32 k = 0; k < node->numOutputs; k++) {
            if (node->outputs[k] < n) {
                work(pipeline, node->outputs[k])->predecessorCount++;
            }
        }
    }
    // The entry node starts the order, so nothing may lead into it.
    if (work(pipeline, pipeline->entryNode)->predecessorCount != 0) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE36);
        return 0;
    }
    for (VxUInt32 i = 0; i < n; i++) {
        // A second node without predecessors could never be reached from the entry node.
        if (i != pipeline->entryNode && work(pipeline, i)->predecessorCount == 0) {
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE34);
            return 0;
        }
    }
    placementCounter = 0;
    _vxPipelinePlaceNode(pipeline, pipeline->entryNode);
    // The entry node now sits first, whatever follows.
    pipeline->entryNode = 0;
    for (VxUInt32 i = 0; i < n; i++) {
        // Nodes on a cycle, or behind one, never see all their incoming connections placed, so a
        // mismatch here means the graph has a cycle.
        if (work(pipeline, i)->placed != work(pipeline, i)->predecessorCount) {
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE28);
            return 0;
        }
    }
    return 1;
}

// Takes away one of the connections through which an optional cluster could reach the node. With
// reach 2 the first call only lowers it to 1; the second removes the entry and repeats the step
// for successors that got the cluster through this node.
void _vxPipelineDropOptionalCluster(VxPipeline *pipeline, VxUInt32 nodeIndex,
                                    VxClusterDefinition *cluster)
{
    VxClusterNeedList *list = needs(pipeline, nodeIndex);
    VxClusterNeedEntry *entry = findEntry(list, cluster);
    if (entry == nullptr) {
        return;
    }
    VxUInt32 reach = entry->reach;
    if (entry->reach > 0) {
        entry->reach--;
    }
    // This is the count from before the decrement, so 1 means that the last source has just gone.
    if (reach > 1) {
        return;
    }
    // The last entry fills the hole, so the order in the list changes and a loop over it must look
    // at the same index again.
    VxClusterNeedEntry *last = &list->entries[list->count - 1];
    if (entry != last) {
        *entry = *last;
    }
    list->count--;
    const VxPipelineNode *node = &pipeline->nodes[nodeIndex];
    for (VxUInt32 k = 0; k < node->numOutputs; k++) {
        VxUInt32 t = node->outputs[k];
        if (t != vxPIPELINENOTCONNECTED && modeFor(node, k, cluster) == VxClusterPropagate) {
            _vxPipelineDropOptionalCluster(pipeline, t, cluster);
        }
    }
}

// Builds each node's list of clusters needed on its input: the needs of its successors that pass
// through propagating outputs, plus its own requirements. Returns 0 or the error code it posted.
static VxInt32 _vxPipelineGatherNeeds(VxPipeline *pipeline, VxUInt32 k)
{
    // Going backwards through the sorted nodes means that the lists of all successors are ready
    // when a node reads them.
    for (VxUInt32 i = pipeline->numNodes; i-- > 0;) {
        VxPipelineNode *node = &pipeline->nodes[i];
        const VxPipelineNodeDefinition *def = node->definition;
        for (VxUInt32 a = 0; a < def->numClustersOfInterest; a++) {
            if (def->clustersOfInterest[a].cluster == nullptr) {
                _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE31);
                return VX_ECORE_PIPE31;
            }
            // A duplicate would give one cluster two modes and two requirements in the same node.
            for (VxUInt32 b = a + 1; b < def->numClustersOfInterest; b++) {
                if (def->clustersOfInterest[a].cluster == def->clustersOfInterest[b].cluster) {
                    _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE30);
                    return VX_ECORE_PIPE30;
                }
            }
        }
        auto *list =
            static_cast<VxClusterNeedList *>(_vxPipelineCompileAllocTop(sizeof(VxClusterNeedList)));
        auto *entries = list != nullptr
                            ? static_cast<VxClusterNeedEntry *>(
                                  _vxPipelineCompileAllocTop(k * sizeof(VxClusterNeedEntry)))
                            : nullptr;
        if (entries == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE32);
            return VX_ECORE_PIPE32;
        }
        *list = {0, k, 0, entries, node};
        node->workRecord->needList = list;
        // Each incoming connection may bring the cluster, so this is the starting reach of the
        // entries made below.
        VxUInt32 predecessors = node->workRecord->predecessorCount;

        for (VxUInt32 o = 0; o < node->numOutputs; o++) {
            VxUInt32 t = node->outputs[o];
            if (t == vxPIPELINENOTCONNECTED) {
                continue;
            }
            VxClusterNeedList *next = needs(pipeline, t);
            for (VxUInt32 e = 0; e < next->count;) {
                // A copy, because dropping the cluster below can overwrite this entry while its
                // values are still in use.
                VxClusterNeedEntry f = next->entries[e];
                VxClusterOutputMode mode = modeFor(node, o, f.cluster);
                if (mode == VxClusterPropagate) {
                    VxClusterNeedEntry *own = findEntry(list, f.cluster);
                    if (own == nullptr) {
                        // The origin names the node that asked for the cluster. If a second output
                        // turns an optional need into a required one, the origin moves to the node
                        // behind that stronger need.
                        appendEntry(list, f.cluster, f.need, predecessors, f.origin);
                    } else if (f.need == VxClusterNeedRequired) {
                        own->need = VxClusterNeedRequired;
                        own->origin = f.origin;
                    }
                } else if (f.need == VxClusterNeedRequired && mode != VxClusterValid) {
                    // A successor cannot run without the cluster, yet this output declares it
                    // invalid.
                    _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE29);
                    return VX_ECORE_PIPE29;
                } else if (f.need == VxClusterNeedOptional && mode == VxClusterInvalid) {
                    VxUInt32 before = next->count;
                    _vxPipelineDropOptionalCluster(pipeline, t, f.cluster);
                    // A shorter list means that the entry was removed and not merely counted down.
                    // The index then stays, as it now holds an entry not seen before.
                    if (next->count < before) {
                        continue; // the last entry moved into this place
                    }
                }
                e++;
            }
        }
        for (VxUInt32 j = 0; j < def->numClustersOfInterest; j++) {
            VxUInt32 m =
                def->inputRequirements != nullptr ? VxUInt32(def->inputRequirements[j]) : 0u;
            // Skipping these keeps entries with need 0 out of the lists for now, so in this pass
            // each entry is a real demand on the input.
            if (m == VxClusterNeedNone) {
                continue;
            }
            VxClusterDefinition *cluster = def->clustersOfInterest[j].cluster;
            VxClusterNeedEntry *own = findEntry(list, cluster);
            if (own == nullptr) {
                appendEntry(list, cluster, m, predecessors, node);
            } else if (m == VxClusterNeedRequired) {
                own->need = VxClusterNeedRequired;
                own->origin = node;
            }
        }
    }
    return 0;
}

// Adds the clusters that nodes make themselves, as entries with need 0, and records in keepMask
// which outputs carry each cluster on.
static void _vxPipelineMarkProducers(VxPipeline *pipeline)
{
    // Forward order matters: a successor's list still holds only what it needs from outside. Were
    // the successor handled first, the clusters it makes for itself would look like demands on
    // this node.
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        VxPipelineNode *node = &pipeline->nodes[i];
        const VxPipelineNodeDefinition *def = node->definition;
        VxClusterNeedList *list = needs(pipeline, i);
        for (VxUInt32 j = 0; j < def->numClustersOfInterest; j++) {
            VxClusterDefinition *cluster = def->clustersOfInterest[j].cluster;
            // The node creates such a cluster unasked, so it needs an entry, and with it a slot,
            // even without a consumer.
            if (def->clustersOfInterest[j].creationFlags != 0 &&
                findEntry(list, cluster) == nullptr) {
                appendEntry(list, cluster, 0, 1, node);
            }
        }
        for (VxUInt32 o = 0; o < node->numOutputs; o++) {
            VxUInt32 t = node->outputs[o];
            if (t == vxPIPELINENOTCONNECTED) {
                continue;
            }
            VxClusterNeedList *next = needs(pipeline, t);
            for (VxUInt32 e = 0; e < next->count; e++) {
                VxClusterDefinition *cluster = next->entries[e].cluster;
                VxClusterOutputMode mode = modeFor(node, o, cluster);
                VxClusterNeedEntry *own = findEntry(list, cluster);
                if (mode == VxClusterInvalid) {
                    continue;
                }
                // A propagated cluster belongs to whoever made it, so this node only marks its
                // existing entry and adds none.
                if (mode == VxClusterPropagate) {
                    if (own != nullptr) {
                        own->keepMask |= 1u << o;
                    }
                    continue;
                }
                // The output supplies a cluster the successor wants and this node does not take
                // in, so the node counts as its maker.
                if (own == nullptr) {
                    own = appendEntry(list, cluster, 0, 1, node);
                }
                // One bit per output: a cluster kept on outputs 0 and 2 has the mask 5.
                own->keepMask |= 1u << o;
            }
        }
    }
}

// Follows parent up from a merged group to the group that stands for the whole chain; only that
// one has a null parent.
static VxClusterGroup *rootOf(VxClusterGroup *group)
{
    while (group->parent != nullptr) {
        group = group->parent;
    }
    return group;
}

// Joins entries that refer to the same cluster data as it flows from node to node, so that they
// later share a slot. All entries of a group have the same cluster definition.
static VxInt32 _vxPipelineGroupClusters(VxPipeline *pipeline)
{
    rootGroups = nullptr;
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        VxPipelineNode *node = &pipeline->nodes[i];
        VxClusterNeedList *list = needs(pipeline, i);
        for (VxUInt32 e = 0; e < list->count; e++) {
            VxClusterNeedEntry *entry = &list->entries[e];
            // A predecessor has already put this entry in its own group, because its cluster flows
            // in from there.
            if (entry->group != nullptr) {
                continue;
            }
            auto *group =
                static_cast<VxClusterGroup *>(_vxPipelineCompileAllocTop(sizeof(VxClusterGroup)));
            if (group == nullptr) {
                _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE32);
                return VX_ECORE_PIPE32;
            }
            *group = {entry, nullptr, rootGroups, nullptr};
            rootGroups = group;
            entry->group = group;
            entry->nextInGroup = nullptr;
        }
        for (VxUInt32 o = 0; o < node->numOutputs; o++) {
            VxUInt32 t = node->outputs[o];
            if (t == vxPIPELINENOTCONNECTED) {
                continue;
            }
            VxClusterNeedList *next = needs(pipeline, t);
            for (VxUInt32 e = 0; e < next->count; e++) {
                VxClusterNeedEntry *entry = &next->entries[e];
                // The successor makes this cluster itself, so it starts a group of its own and
                // does not continue this node's data.
                if (entry->need == 0) {
                    continue;
                }
                VxClusterNeedEntry *own = findEntry(list, entry->cluster);
                // The cluster ends at this output, so the two entries need not share a slot.
                if (own == nullptr || !(own->keepMask & (1u << o))) {
                    continue;
                }
                // The first predecessor to arrive takes the entry into its group. That group may
                // already be merged into another, which is fine, since slot assignment walks the
                // merged chain too.
                if (entry->group == nullptr) {
                    entry->group = own->group;
                    entry->nextInGroup = own->group->firstEntry;
                    own->group->firstEntry = entry;
                    continue;
                }
                // The entry already has a group from another predecessor. If B and C each make a
                // cluster that D reads, D joined B's group first, and C's group must now merge
                // with it so that D finds the data in one slot either way.
                VxClusterGroup *into = rootOf(entry->group);
                VxClusterGroup *merged = rootOf(own->group);
                if (into == merged) {
                    continue;
                }
                // Appending at the tail keeps the chain whole, and any groups merged into this one
                // earlier come along with it.
                VxClusterGroup *tail = into;
                while (tail->nextMerged != nullptr) {
                    tail = tail->nextMerged;
                }
                tail->nextMerged = merged;
                merged->parent = into;
                // A merged group must leave the root list, or it would be given a second slot of
                // its own.
                for (VxClusterGroup **link = &rootGroups; *link != nullptr;
                     link = &(*link)->nextRoot) {
                    if (*link == merged) {
                        *link = merged->nextRoot;
                        break;
                    }
                }
                merged->nextRoot = nullptr;
            }
        }
    }
    return 0;
}

// Gives each root group the lowest slot that is free in all nodes it touches. Groups without a
// common node may receive the same slot.
static VxInt32 assignSlots(VxPipeline *pipeline)
{
    VxUInt32 highest = 0;
    bool any = false;
    for (VxClusterGroup *root = rootGroups; root != nullptr; root = root->nextRoot) {
        VxUInt32 taken = 0;
        for (VxClusterGroup *g = root; g != nullptr; g = g->nextMerged) {
            for (VxClusterNeedEntry *e = g->firstEntry; e != nullptr; e = e->nextInGroup) {
                // A slot is unusable if even one node of the group has it: the masks 1 and 4 give
                // 5, so slot 1 is chosen.
                taken |= e->list->slotMask;
            }
        }
        // Must come before the search, which would otherwise find no clear bit and shift by 32.
        if (taken == 0xFFFFFFFFu) {
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE32);
            return VX_ECORE_PIPE32;
        }
        VxUInt32 slot = 0;
        while (taken & (1u << slot)) {
            slot++;
        }
        for (VxClusterGroup *g = root; g != nullptr; g = g->nextMerged) {
            for (VxClusterNeedEntry *e = g->firstEntry; e != nullptr; e = e->nextInGroup) {
                e->slot = slot;
                e->list->slotMask |= 1u << slot;
            }
        }
        highest = slot > highest ? slot : highest;
        any = true;
    }
    // The flag separates no clusters at all, which gives 0, from slot 0 being the only one, which
    // gives 1.
    pipeline->numClusterSlots = any ? highest + 1 : 0;
    return 0;
}

// Appends the record {cluster, its attributes} to the compiled cluster table
// growing at the bottom of the compile area; null when the area is full.
static VxPipelineCluster *_vxPipelineAddClusterRecord(VxClusterDefinition *cluster)
{
    auto *record =
        static_cast<VxPipelineCluster *>(_vxPipelineCompileAllocBottom(sizeof(VxPipelineCluster)));
    if (record != nullptr) {
        *record = {cluster, cluster->attributes};
    }
    return record;
}

// Lays out the compiled part from the bottom up: packet, its clusters, cluster records, per-node
// tables, input clusters. It reads the temporary lists at the top, so they must stay intact until
// it ends.
static VxInt32 _vxPipelineBuildTables(VxPipeline *pipeline)
{
    VxUInt32 slots = pipeline->numClusterSlots;
    // Sorting put the entry node first, so its needs are what the pipeline expects from outside.
    VxClusterNeedList *firstList = needs(pipeline, 0);
    VxUInt32 numInputs = 0;
    for (VxUInt32 e = 0; e < firstList->count; e++) {
        VxUInt32 need = firstList->entries[e].need;
        numInputs += (need == VxClusterNeedRequired || need == VxClusterNeedOptional) ? 1 : 0;
    }
    // Clears only the gap, not the temporary lists above it. Unused slots count on this: their
    // cluster pointers stay null and their keep masks 0.
    std::memset(compileBottom, 0, size_t(compileTop - compileBottom));

    auto *packet = static_cast<VxPacket *>(_vxPipelineCompileAllocBottom(sizeof(VxPacket)));
    auto *clusters =
        static_cast<VxCluster *>(_vxPipelineCompileAllocBottom(slots * sizeof(VxCluster)));
    if (packet == nullptr || clusters == nullptr) {
        return compileNoMemory;
    }
    packet->numClusters = VxUInt16(slots);
    packet->pipeline = pipeline;
    packet->clusters = clusters;
    pipeline->packet = packet;
    pipeline->packetState = vxPACKETSTATENONE;

    // The records are indexed as an array from here, so nothing else may be allocated until the
    // last one has been added.
    VxPipelineCluster *records = reinterpret_cast<VxPipelineCluster *>(compileBottom);
    VxUInt32 numRecords = 0;
    auto recordOf = [&](const VxClusterDefinition *cluster) -> VxPipelineCluster * {
        for (VxUInt32 r = 0; r < numRecords; r++) {
            if (records[r].cluster == cluster) {
                return &records[r];
            }
        }
        return nullptr;
    };
    for (VxClusterGroup *root = rootGroups; root != nullptr; root = root->nextRoot) {
        VxClusterDefinition *cluster = root->firstEntry->cluster;
        // Two separate groups can have the same cluster definition; they share one record.
        if (recordOf(cluster) != nullptr) {
            continue;
        }
        if (_vxPipelineAddClusterRecord(cluster) == nullptr) {
            return compileNoMemory;
        }
        numRecords++;
    }

    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        VxPipelineNode *node = &pipeline->nodes[i];
        const VxPipelineNodeDefinition *def = node->definition;
        VxClusterNeedList *list = needs(pipeline, i);
        if (slots > 0) {
            node->slotClusters = static_cast<VxPipelineCluster **>(
                _vxPipelineCompileAllocBottom(slots * sizeof(VxPipelineCluster *)));
            if (node->slotClusters == nullptr) {
                return compileNoMemory;
            }
        }
        // The extra word in front holds the combined mask.
        node->keepMasks =
            static_cast<VxUInt32 *>(_vxPipelineCompileAllocBottom((slots + 1) * sizeof(VxUInt32)));
        if (node->keepMasks == nullptr) {
            return compileNoMemory;
        }
        if (def->numClustersOfInterest > 0) {
            node->slotMap = static_cast<VxUInt32 *>(
                _vxPipelineCompileAllocBottom(def->numClustersOfInterest * sizeof(VxUInt32)));
            if (node->slotMap == nullptr) {
                return compileNoMemory;
            }
        }
        if (def->privateDataSize > 0) {
            node->privateData = _vxPipelineCompileAllocBottom(AlignUp(def->privateDataSize, 4));
            if (node->privateData == nullptr) {
                return compileNoMemory;
            }
        }
        // All ones is the neutral start for the AND, and a node without entries keeps it.
        VxUInt32 all = 0xFFFFFFFFu;
        for (VxUInt32 e = 0; e < list->count; e++) {
            const VxClusterNeedEntry &entry = list->entries[e];
            node->slotClusters[entry.slot] = recordOf(entry.cluster);
            node->keepMasks[1 + entry.slot] = entry.keepMask;
            all &= entry.keepMask;
        }
        node->keepMasks[0] = all;
        for (VxUInt32 j = 0; j < def->numClustersOfInterest; j++) {
            // Stays this way if nobody needs the cluster here and the node does not create it
            // unasked.
            node->slotMap[j] = vxPIPELINENOTCONNECTED;
            for (VxUInt32 s = 0; s < slots; s++) {
                if (node->slotClusters[s] != nullptr &&
                    node->slotClusters[s]->cluster == def->clustersOfInterest[j].cluster) {
                    node->slotMap[j] = s;
                    break;
                }
            }
        }
    }

    pipeline->numInputClusters = 0;
    pipeline->inputClusters = nullptr;
    if (numInputs > 0) {
        auto *inputs = static_cast<VxPipelineInputCluster *>(
            _vxPipelineCompileAllocBottom(numInputs * sizeof(VxPipelineInputCluster)));
        if (inputs == nullptr) {
            return compileNoMemory;
        }
        VxUInt32 n = 0;
        for (VxUInt32 e = 0; e < firstList->count; e++) {
            const VxClusterNeedEntry &entry = firstList->entries[e];
            if (entry.need == VxClusterNeedRequired || entry.need == VxClusterNeedOptional) {
                inputs[n++] = {entry.cluster, entry.need, entry.slot};
            }
        }
        // Ordered by the cluster definition's address (a full pointer here).
        for (VxUInt32 a = 1; a < n; a++) {
            for (VxUInt32 b = a; b > 0 && reinterpret_cast<uintptr_t>(inputs[b - 1].cluster) >
                                              reinterpret_cast<uintptr_t>(inputs[b].cluster);
                 b--) {
                VxPipelineInputCluster t = inputs[b - 1];
                inputs[b - 1] = inputs[b];
                inputs[b] = t;
            }
        }
        pipeline->numInputClusters = n;
        pipeline->inputClusters = inputs;
    }
    return 0;
}

// Runs the passes in the order they depend on: needs, producers, groups, slots, tables. k is the
// number of distinct clusters and the capacity of each need list. A nonzero result leaves the
// pipeline half compiled, and the caller must restore it.
VxInt32 _vxPipelineResolveDependencies(VxPipeline *pipeline, VxUInt32 k)
{
    VxInt32 result = _vxPipelineGatherNeeds(pipeline, k);
    if (result != 0) {
        return result;
    }
    _vxPipelineMarkProducers(pipeline);
    result = _vxPipelineGroupClusters(pipeline);
    if (result != 0) {
        return result;
    }
    result = assignSlots(pipeline);
    if (result != 0) {
        return result;
    }
    return _vxPipelineBuildTables(pipeline);
}

// Undoes the node uses of nodes [from, numNodes).
static void undoNodeUses(VxPipeline *pipeline, VxUInt32 from)
{
    // Ascending order is the reverse of the init loop, which ran from the last node down.
    for (VxUInt32 i = from; i < pipeline->numNodes; i++) {
        VxPipelineNode *node = &pipeline->nodes[i];
        VxPipelineNodeDefinition *def = node->definition;
        if (def->pipelineNodeTerm != nullptr) {
            def->pipelineNodeTerm(node, pipeline);
        }
        // Another node, perhaps in another pipeline, may still use the definition, so its term
        // waits for the last use to go.
        if (--def->useCount == 0 && def->nodeTerm != nullptr) {
            def->nodeTerm(def);
        }
    }
}

// Clears the pointers to compiled tables, whose space the editable layout takes over, then
// rebuilds that layout. The block must already be large enough. It returns null so that a failing
// unlock can return its result directly.
static VxPipeline *backToEditable(VxPipeline *pipeline)
{
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        VxPipelineNode *node = &pipeline->nodes[i];
        node->slotClusters = nullptr;
        node->keepMasks = nullptr;
        node->privateData = nullptr;
        node->slotMap = nullptr;
    }
    pipeline->packet = nullptr;
    pipeline->inputClusters = nullptr;
    pipeline->numInputClusters = 0;
    pipeline->numClusterSlots = 0;
    _vxPipelineCopyNodes(pipeline, pipeline);
    return nullptr;
}

// Compiles the pipeline inside its own node block: enlarge the block, sort the nodes, move work
// records to the top, resolve the clusters, cut the block to size, then run the callbacks.
VxPipeline *VxPipelineUnlock(VxPipeline *pipeline)
{
    if (pipeline == nullptr) {
        _vxErrorPost(0, VX_E_BADARG);
        return nullptr;
    }
    if (!pipeline->locked) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE52);
        return nullptr;
    }
    VxUInt32 n = pipeline->numNodes;
    // With no nodes there is no entry node to check and nothing to compile.
    if (n == 0) {
        pipeline->locked = 0;
        return pipeline;
    }
    if (pipeline->entryNode >= n || pipeline->nodes[pipeline->entryNode].definition == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_PIPE36);
        return nullptr;
    }
    VxUInt32 k = _vxPipelineCountClusters(pipeline);

    // Working size: the editable layout, or everything compilation takes.
    VxUInt32 bound = n * sizeof(VxPipelineNode) + n * sizeof(_VxPipelineWorkRecord);
    // The number of slots is not known yet, so the estimate takes the maximum of 32 here and in
    // the per-node tables.
    bound += _vxPipelineAlignUp(sizeof(VxPacket)) + maxSlots * sizeof(VxCluster);
    bound += k * _vxPipelineAlignUp(sizeof(VxPipelineCluster));
    bound += k * sizeof(VxPipelineInputCluster);
    for (VxUInt32 i = 0; i < n; i++) {
        const VxPipelineNodeDefinition *def = pipeline->nodes[i].definition;
        bound += _vxPipelineAlignUp(pipeline->nodes[i].numOutputs * sizeof(VxUInt32));
        bound += _vxPipelineAlignUp(sizeof(VxClusterNeedList)) + k * sizeof(VxClusterNeedEntry);
        // At most one group is made per entry, and a list has at most k entries.
        bound += k * sizeof(VxClusterGroup);
        bound += maxSlots * sizeof(VxPipelineCluster *);
        bound += _vxPipelineAlignUp((maxSlots + 1) * sizeof(VxUInt32));
        if (def != nullptr) {
            bound += _vxPipelineAlignUp(def->numClustersOfInterest * sizeof(VxUInt32));
            bound += _vxPipelineAlignUp(AlignUp(def->privateDataSize, 4));
        }
    }
    bound += 8 * vxPIPELINERECORDALIGN;
    VxUInt32 size = _vxPipelineEditableBlockSize();
    // Never less than the editable layout, so that a failed compilation can be laid out again
    // without another allocation.
    if (bound > size) {
        size = bound;
    }
    size = _vxPipelineAlignUp(size);
    if (pipeline->nodeBlockSize < size && !_vxPipelineResizeNodeBlock(pipeline, size)) {
        return nullptr;
    }
    if (!_vxPipelineSortNodes(pipeline)) {
        return nullptr;
    }

    // Work records to the top end, output lists packed after the nodes.
    VxUInt8 *base = static_cast<VxUInt8 *>(pipeline->nodeBlock);
    // Read only after the resize, which may have replaced the block. The compile area ends just
    // below the work records.
    VxUInt8 *top = base + pipeline->nodeBlockSize - n * sizeof(_VxPipelineWorkRecord);
    // The records move towards higher addresses, so starting with the last keeps one from
    // overwriting another that has yet to move.
    for (VxUInt32 i = n; i-- > 0;) {
        auto *to = reinterpret_cast<_VxPipelineWorkRecord *>(top) + i;
        std::memmove(to, pipeline->nodes[i].workRecord, sizeof(_VxPipelineWorkRecord));
        pipeline->nodes[i].workRecord = to;
    }
    VxUInt8 *bottom = base + n * sizeof(VxPipelineNode);
    for (VxUInt32 i = 0; i < n; i++) {
        VxPipelineNode *node = &pipeline->nodes[i];
        if (node->numOutputs == 0) {
            node->outputs = nullptr;
            continue;
        }
        VxUInt32 bytes = node->numOutputs * sizeof(VxUInt32);
        std::memmove(bottom, node->outputs, bytes);
        node->outputs = reinterpret_cast<VxUInt32 *>(bottom);
        // With 8-byte pointers, three outputs take 12 bytes and advance the cursor by 16.
        bottom += _vxPipelineAlignUp(bytes);
    }
    compileBottom = bottom;
    compileTop = top;

    if (_vxPipelineResolveDependencies(pipeline, k) != 0) {
        return backToEditable(pipeline);
    }
    // Everything above the bottom cursor was temporary, so the block can end there.
    VxUInt32 compiledSize = VxUInt32(compileBottom - base);
    if (!_vxPipelineResizeNodeBlock(pipeline, compiledSize)) {
        return backToEditable(pipeline);
    }
    for (VxUInt32 i = 0; i < n; i++) {
        // The work records lay at the top of the block and went with the part cut off.
        pipeline->nodes[i].workRecord = nullptr;
    }

    // Init callbacks, last node first.
    bool failed = false;
    // First node of the range whose inits have all succeeded; a failure undoes the nodes from here
    // to the end.
    VxUInt32 completeFrom = n;
    for (VxUInt32 i = n; i-- > 0;) {
        VxPipelineNode *node = &pipeline->nodes[i];
        VxPipelineNodeDefinition *def = node->definition;
        // Only the first use runs nodeInit. If nodes 1 and 3 share a new definition, node 3 runs
        // it and node 1 just raises the count to 2. On failure the use is taken back without
        // calling nodeTerm.
        if (def->useCount++ == 0 && def->nodeInit != nullptr && !def->nodeInit(def)) {
            def->useCount--;
            failed = true;
            break;
        }
        if (def->pipelineNodeInit != nullptr && !def->pipelineNodeInit(node)) {
            // This node is not in the range undone later, so its use of the definition is released
            // here.
            if (--def->useCount == 0 && def->nodeTerm != nullptr) {
                def->nodeTerm(def);
            }
            failed = true;
            break;
        }
        completeFrom = i;
    }
    if (!failed) {
        for (VxUInt32 i = n; i-- > 0;) {
            VxPipelineNode *node = &pipeline->nodes[i];
            VxPipelineNodeDefinition *def = node->definition;
            if (def->pipelineNodeConfig != nullptr && !def->pipelineNodeConfig(node, pipeline)) {
                failed = true;
                // All inits have succeeded by now, so all nodes must be undone.
                completeFrom = 0;
                break;
            }
        }
    }
    if (failed) {
        undoNodeUses(pipeline, completeFrom);
        // The compiled block may be smaller than the editable layout, so it has to grow before
        // that layout can be rebuilt.
        if (pipeline->nodeBlockSize < _vxPipelineEditableBlockSize() &&
            !_vxPipelineResizeNodeBlock(pipeline, _vxPipelineEditableBlockSize())) {
            return nullptr;
        }
        return backToEditable(pipeline);
    }
    // Cleared only after the last callback has succeeded, so the callbacks still see the pipeline
    // as locked.
    pipeline->locked = 0;
    return pipeline;
}
