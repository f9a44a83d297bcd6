/*
 * Poses a skeleton stored as a flat array of nodes, and ties it to the frames of a scene tree. A
 * hierarchy owns its nodes, matrices and interpolator, unless it is cut from another, in which
 * case it borrows the nodes and matrices. Per-frame plugin data holds a node id and a hierarchy,
 * and is copied, streamed and destroyed with the frame. The plugin must be attached first, since
 * that yields the offset used to find this data, and the module opened before hierarchies can be
 * created. After frames are bound by id, the matrix update walks the nodes in order, using push
 * and pop flags to track each parent.
 */
#include "plugin/hanim/vphanim.h"

#include <cstdint>
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "vxframe.h"
#include "base/align.h"

namespace {

VxInt32 hierarchyEntriesPerBlock = 128;
VxInt32 hierarchyBlocksAhead = 1;
VxFreeList hierarchyListRecord;
VxFreeList *hierarchyList = nullptr;
// Stays -1 until the plugin is attached; frameData must not be used before then.
VxInt32 frameDataOffset = -1;

VpHierarchyFrameData *frameData(const VxFrame *frame)
{
    return VxPluginData<VpHierarchyFrameData>(const_cast<VxFrame *>(frame), frameDataOffset);
}

VxFrame *parentOf(const VxFrame *frame) { return static_cast<VxFrame *>(frame->object.parent); }

// Deepest nesting of pushes over a run of node flags.
VxInt32 pushDepth(const VpHierarchyNode *nodes, VxInt32 numNodes)
{
    VxInt32 depth = 0;
    VxInt32 deepest = 0;
    for (VxInt32 i = 0; i < numNodes; i++) {
        // A node with both flags equals neither test and leaves the depth alone: it is a leaf with
        // a sibling after it.
        const VxInt32 f = nodes[i].flags & (vpHANIMPUSHPARENTMATRIX | vpHANIMPOPPARENTMATRIX);
        if (f == vpHANIMPUSHPARENTMATRIX) {
            depth++;
        } else if (f == vpHANIMPOPPARENTMATRIX && depth > 0) {
            depth--;
        }
        if (depth > deepest) {
            deepest = depth;
        }
    }
    return deepest;
}

// World matrix of the parent of a frame; the identity when there is none.
// A parent whose hierarchy waits for synchronisation has a stale world
// matrix, so it is made up here from the modelling matrices.
void parentWorld(const VxFrame *frame, VxMatrix *out)
{
    VxFrame *parent = frame != nullptr ? parentOf(frame) : nullptr;
    if (parent == nullptr) {
        VxMatrixSetIdentity(out);
        return;
    }
    if (VxFrameIsDirty(parent)) {
        *out = parent->modelling;
        // The product grows from the parent up to the root, each ancestor multiplied on the right.
        // A separate matrix receives it so that no operand is overwritten while it is read.
        for (VxFrame *a = parentOf(parent); a != nullptr; a = parentOf(a)) {
            VxMatrix product;
            VxMatrixMultiply(&product, out, &a->modelling);
            *out = product;
        }
        return;
    }
    *out = *VxFrameGetLTM(parent);
}

// Queues the root for object synchronisation only.
void queueForObjects(VxFrame *frame)
{
    if (frame == nullptr) {
        return;
    }
    VxFrame *root = frame->root;
    // Either flag means the root is already queued, and linking it twice would break the list. The
    // LTM flag is left unset because the matrix update writes the world matrices itself.
    if (root->object.privateFlags & (vxFRAMEHIERARCHYSYNCLTM | vxFRAMEHIERARCHYSYNCOBJ)) {
        return;
    }
    _vxLLAddFront(&ourGlobals.dirtyFrames, &root->inDirtyListLink);
    root->object.privateFlags |= vxFRAMEHIERARCHYSYNCOBJ;
}

// Search settings handed unchanged through the recursion of bindTree; onlyId is ignored when
// allIds is set.
struct BindWalk {
    VpHierarchy *hierarchy;
    VxInt32 onlyId; // bind nodes of this id only
    bool allIds;
};

// Walks the frame and its descendants depth first, marking them dirty. Nodes that share an id all
// receive the frame, and when several frames carry one id the last visited wins. A node whose id
// is not found keeps the frame it had.
void bindTree(VxFrame *frame, const BindWalk &walk)
{
    VxFrameMarkDirty(frame);
    const VxInt32 id = frameData(frame)->nodeId;
    if (walk.allIds || id == walk.onlyId) {
        for (VxInt32 i = 0; i < walk.hierarchy->numNodes; i++) {
            if (walk.hierarchy->nodes[i].nodeId == id) {
                walk.hierarchy->nodes[i].frame = frame;
            }
        }
    }
    for (VxFrame *c = frame->child; c != nullptr; c = c->next) {
        bindTree(c, walk);
    }
}

void *frameDataConstructor(void *object, VxInt32 offset, VxInt32)
{
    auto *data = VxPluginData<VpHierarchyFrameData>(object, offset);
    // -1 stands for no id; frameDataSize relies on it to tell that a frame has nothing to store.
    data->nodeId = -1;
    data->hierarchy = nullptr;
    return object;
}

void *frameDataDestructor(void *object, VxInt32 offset, VxInt32)
{
    auto *data = VxPluginData<VpHierarchyFrameData>(object, offset);
    VpHierarchy *hierarchy = data->hierarchy;
    if (hierarchy != nullptr) {
        for (VxInt32 i = 0; i < hierarchy->numNodes; i++) {
            hierarchy->nodes[i].frame = nullptr;
        }
        // A hierarchy that has since been set on another frame names that one as its parent and
        // must outlive this frame.
        if (hierarchy->parentFrame == object) {
            VpHierarchyDestroy(hierarchy);
        }
    }
    data->hierarchy = nullptr;
    data->nodeId = -1;
    return object;
}

// A copied frame gets its own hierarchy with the same nodes, flags and key size, but with no bound
// frames and a new interpolator. The copy has to be attached to its frames afterwards. If the
// hierarchy cannot be created, the frame still gets its id.
void *frameDataCopy(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    const auto *from = VxPluginData<VpHierarchyFrameData>(src, offset);
    auto *to = VxPluginData<VpHierarchyFrameData>(dst, offset);
    to->nodeId = from->nodeId;
    const VpHierarchy *h = from->hierarchy;
    if (h != nullptr && !(h->flags & vpHANIMHIERARCHYSUBHIERARCHY)) {
        VpHierarchy *copy = VpHierarchyCreateFromTemplate(h, h->flags, h->interpolator->maxKeySize);
        if (copy != nullptr) {
            VpHierarchySetOnFrame(static_cast<VxFrame *>(dst), copy);
        }
    }
    return dst;
}

// Must match what frameDataWrite emits: three integers for an id alone, otherwise five integers
// and three more per node. A 30-node hierarchy takes 20 + 12 * 30 = 380 bytes.
VxInt32 frameDataSize(const void *object, VxInt32 offset, VxInt32)
{
    const auto *data = VxPluginData<VpHierarchyFrameData>(object, offset);
    const VpHierarchy *h = data->hierarchy;
    if (data->nodeId == -1 && h == nullptr) {
        return 0;
    }
    if (h == nullptr || (h->flags & vpHANIMHIERARCHYSUBHIERARCHY)) {
        return 12;
    }
    return 20 + 12 * h->numNodes;
}

VxStream *frameDataWrite(VxStream *stream, VxInt32, const void *object, VxInt32 offset, VxInt32)
{
    const auto *data = VxPluginData<VpHierarchyFrameData>(object, offset);
    const VpHierarchy *h = data->hierarchy;
    const bool whole = h != nullptr && !(h->flags & vpHANIMHIERARCHYSUBHIERARCHY);
    // A node count of zero tells the reader that only the id follows from this frame. A hierarchy
    // cut from another is stored this way, because its nodes belong to its parent.
    const VxInt32 head[3] = {vpHANIMSTREAMVERSION, data->nodeId, whole ? h->numNodes : 0};
    if (VxStreamWriteInt32(stream, head, sizeof(head)) == nullptr) {
        return nullptr;
    }
    if (!whole) {
        return stream;
    }
    const VxInt32 more[2] = {h->flags, h->interpolator->maxKeySize};
    if (VxStreamWriteInt32(stream, more, sizeof(more)) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < h->numNodes; i++) {
        // Frame pointers are not stored; binding by id restores them after loading.
        const VxInt32 node[3] = {h->nodes[i].nodeId, h->nodes[i].nodeIndex, h->nodes[i].flags};
        if (VxStreamWriteInt32(stream, node, sizeof(node)) == nullptr) {
            return nullptr;
        }
    }
    return stream;
}

VxStream *frameDataRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    auto *data = VxPluginData<VpHierarchyFrameData>(object, offset);
    // A negative length is treated as an empty payload, so the first read fails instead of
    // wrapping to a huge size.
    VxPayloadReader in(stream, length < 0 ? 0 : VxUInt32(length));
    VxInt32 version = 0;
    if (!in.Int32s(&version, 1)) {
        return nullptr;
    }
    if (version != vpHANIMSTREAMVERSION) {
        return nullptr;
    }
    VxInt32 head[2];
    if (!in.Int32s(head, 2)) {
        return nullptr;
    }
    data->nodeId = head[0];
    const VxInt32 count = head[1];
    if (count != 0) {
        // The nodes must lie inside the chunk, and the interpolator's keys
        // be no larger than any scheme's.
        VxInt32 more[2];
        if (count < 0 || !in.Int32s(more, 2) || !in.Holds(VxUInt32(count), 12) || more[1] < 0 ||
            more[1] > _vtAnimLargestInterpKeySize()) {
            in.Fail();
            return nullptr;
        }
        // What a frame stores is a whole hierarchy: one marked as cut from
        // another would never free its nodes and matrices.
        VpHierarchy *h = VpHierarchyCreate(count, nullptr, nullptr,
                                           more[0] & ~vpHANIMHIERARCHYSUBHIERARCHY, more[1]);
        // The nodes are consumed even when the hierarchy could not be created, which keeps the
        // reader in step with the chunk; the frame then has just its id.
        for (VxInt32 i = 0; i < count; i++) {
            VxInt32 node[3];
            if (!in.Int32s(node, 3)) {
                if (h != nullptr) {
                    VpHierarchyDestroy(h);
                }
                return nullptr;
            }
            if (h != nullptr) {
                h->nodes[i].nodeId = node[0];
                h->nodes[i].nodeIndex = node[1];
                h->nodes[i].flags = node[2];
            }
        }
        // The hierarchy was created without flags, so the depth test in VpHierarchyCreate did not
        // see these and is made here.
        if (h != nullptr && pushDepth(h->nodes, count) > vpHANIMSTACKDEPTH) {
            VpHierarchyDestroy(h);
            in.Fail();
            return nullptr;
        }
        if (h != nullptr) {
            // A second hierarchy chunk replaces the first, which the frame
            // owned and nobody else can reach.
            VpHierarchy *old = data->hierarchy;
            // Setting the new hierarchy first clears the old one's parent frame, so destroying the
            // old one afterwards leaves the frame's data alone.
            VpHierarchySetOnFrame(static_cast<VxFrame *>(object), h);
            if (old != nullptr && old != h) {
                VpHierarchyDestroy(old);
            }
        }
    }
    return in.Finish() ? stream : nullptr;
}

} // namespace

// The values are read when the module opens, so they have to be set before that to have an effect.
VxBool VpHierarchySetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    hierarchyEntriesPerBlock = entriesPerBlock;
    hierarchyBlocksAhead = blocksAhead;
    return 1;
}

void *_vpHierarchyModuleOpen(void *globals, VxInt32, VxInt32)
{
    hierarchyList = VxFreeListCreatePreallocated(sizeof(VpHierarchy), hierarchyEntriesPerBlock,
                                                 alignof(VpHierarchy), hierarchyBlocksAhead,
                                                 &hierarchyListRecord);
    if (hierarchyList == nullptr) {
        return nullptr;
    }
    // Filled by position; the final zero is the custom data size, as standard keys need none.
    const VtAnimScheme standard = {
        vpSTDKEYTYPEID,     sizeof(VpStdInterpKey), sizeof(VpStdKeyFrame), VpStdKeyApply,
        VpStdKeyBlend,      VpStdKeyInterpolate,    VpStdKeyAdd,           VpStdKeyMulRecip,
        VpStdKeyStreamRead, VpStdKeyStreamWrite,    VpStdKeyStreamGetSize, 0,
    };
    VtAnimRegisterScheme(&standard);
    return globals;
}

void *_vpHierarchyModuleClose(void *globals, VxInt32, VxInt32)
{
    if (hierarchyList != nullptr) {
        VxFreeListDestroy(hierarchyList);
        // With the list cleared, later attempts to create a hierarchy return null rather than draw
        // from a destroyed list.
        hierarchyList = nullptr;
    }
    return globals;
}

VxBool VpHierarchyPluginAttach()
{
    if (VxEngineRegisterPlugin(0, vpID_HANIMPLUGIN, _vpHierarchyModuleOpen,
                               _vpHierarchyModuleClose) < 0) {
        return 0;
    }
    // The offset has to be stored before any frame's plugin data can be reached through frameData.
    frameDataOffset =
        VxFrameRegisterPlugin(sizeof(VpHierarchyFrameData), vpID_HANIMPLUGIN, frameDataConstructor,
                              frameDataDestructor, frameDataCopy);
    if (frameDataOffset < 0) {
        return 0;
    }
    return VxFrameRegisterPluginStream(vpID_HANIMPLUGIN, frameDataRead, frameDataWrite,
                                       frameDataSize) >= 0;
}

// Builds a hierarchy that owns its storage. Ids and flags may be null, leaving zeros for the
// caller to fill in, as the template copy and the stream reader do. Null is returned for a
// negative count, too deep a tree or failed memory, with whatever was allocated given back.
VpHierarchy *VpHierarchyCreate(VxInt32 numNodes, const VxInt32 *nodeFlags, const VxInt32 *nodeIds,
                               VxInt32 flags, VxInt32 maxKeySize)
{
    if (numNodes < 0 || hierarchyList == nullptr) {
        return nullptr;
    }
    if (nodeFlags != nullptr) {
        // Deeper trees than the matrix stack holds are refused.
        VxInt32 depth = 0;
        for (VxInt32 i = 0; i < numNodes; i++) {
            const VxInt32 f = nodeFlags[i] & (vpHANIMPUSHPARENTMATRIX | vpHANIMPOPPARENTMATRIX);
            depth += f == vpHANIMPUSHPARENTMATRIX               ? 1
                     : f == vpHANIMPOPPARENTMATRIX && depth > 0 ? -1
                                                                : 0;
            if (depth > vpHANIMSTACKDEPTH) {
                return nullptr;
            }
        }
    }
    auto *h = static_cast<VpHierarchy *>(_vxFreeListEntryAlloc(hierarchyList));
    if (h == nullptr) {
        return nullptr;
    }
    // Zeroing leaves the matrix pointers null for a hierarchy without matrices, which other
    // functions test for.
    std::memset(h, 0, sizeof(*h));
    h->flags = flags;
    h->numNodes = numNodes;
    // A whole hierarchy is its own parent, and -1 says that no node lies above its first.
    h->parentHierarchy = h;
    h->rootParentOffset = -1;
    h->nodes =
        static_cast<VpHierarchyNode *>(_vxMalloc(sizeof(VpHierarchyNode) * size_t(numNodes)));
    h->interpolator = VtAnimInterpolatorCreate(numNodes, maxKeySize);
    if (!(flags & vpHANIMHIERARCHYNOMATRICES)) {
        // Fifteen spare bytes leave room to move the start to a 16-byte boundary: a block at
        // 0x1004 puts the matrices at 0x1010. The original pointer is kept because that is the one
        // to free.
        h->matrixBlock = _vxMalloc(sizeof(VxMatrix) * size_t(numNodes) + 15);
        h->matrices = static_cast<VxMatrix *>(AlignUp(h->matrixBlock, 16));
    }
    if (h->nodes == nullptr || h->interpolator == nullptr ||
        (!(flags & vpHANIMHIERARCHYNOMATRICES) && h->matrixBlock == nullptr)) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        _vxFree(h->nodes);
        _vxFree(h->matrixBlock);
        if (h->interpolator != nullptr) {
            VtAnimInterpolatorDestroy(h->interpolator);
        }
        _vxFreeListEntryFree(hierarchyList, h);
        return nullptr;
    }
    for (VxInt32 i = 0; i < numNodes; i++) {
        h->nodes[i].nodeId = nodeIds != nullptr ? nodeIds[i] : 0;
        h->nodes[i].nodeIndex = i;
        h->nodes[i].flags = nodeFlags != nullptr ? nodeFlags[i] : 0;
        h->nodes[i].frame = nullptr;
    }
    if (!(flags & vpHANIMHIERARCHYNOMATRICES)) {
        for (VxInt32 i = 0; i < numNodes; i++) {
            VxMatrixSetIdentity(&h->matrices[i]);
        }
    }
    return h;
}

// Copies ids, indices and flags. Matrices start as identities, frames are unbound and no animation
// state is carried over.
VpHierarchy *VpHierarchyCreateFromTemplate(const VpHierarchy *hierarchyTemplate, VxInt32 flags,
                                           VxInt32 maxKeySize)
{
    VpHierarchy *h =
        VpHierarchyCreate(hierarchyTemplate->numNodes, nullptr, nullptr, flags, maxKeySize);
    if (h == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < h->numNodes; i++) {
        h->nodes[i].nodeId = hierarchyTemplate->nodes[i].nodeId;
        h->nodes[i].nodeIndex = hierarchyTemplate->nodes[i].nodeIndex;
        h->nodes[i].flags = hierarchyTemplate->nodes[i].flags;
    }
    return h;
}

// Makes a view on one subtree, with its own interpolator but the parent's nodes and matrices. The
// parent must therefore outlive it, and binding frames through either one shows in both.
VpHierarchy *VpHierarchyCreateSub(VpHierarchy *hierarchy, VxInt32 firstNode, VxInt32 flags,
                                  VxInt32 maxKeySize)
{
    const VpHierarchyNode *nodes = hierarchy->nodes;
    if (firstNode < 0 || firstNode >= hierarchy->numNodes || hierarchyList == nullptr) {
        return nullptr;
    }
    // The subtree rooted at the first node; it ends where the depth it
    // opened closes, or at the last node.
    VxInt32 count = 1;
    // A pop on the first node means it is a leaf, so the count stays 1. With flags none, push,
    // pop, pop, starting at node 1 gives depth 1, node 2 brings it to 0, and the subtree is nodes
    // 1 and 2.
    if (!(nodes[firstNode].flags & vpHANIMPOPPARENTMATRIX)) {
        VxInt32 depth = 1;
        for (VxInt32 j = firstNode + 1; j < hierarchy->numNodes && depth > 0; j++) {
            count++;
            if (nodes[j].flags & vpHANIMPUSHPARENTMATRIX) {
                depth++;
            }
            if (nodes[j].flags & vpHANIMPOPPARENTMATRIX) {
                depth--;
            }
        }
    }
    // The node above the first one, by replaying the stack.
    VxInt32 stack[vpHANIMSTACKDEPTH + 1];
    VxInt32 top = 0;
    VxInt32 u = -1;
    // In the same four-node example, node 0 becomes the parent, node 1 saves it and takes over,
    // and node 2 restores it; node 3 thus has node 0 above it. A node with both flags saves and
    // restores at once, leaving the parent unchanged.
    for (VxInt32 j = 0; j < firstNode; j++) {
        if ((nodes[j].flags & vpHANIMPUSHPARENTMATRIX) && top <= vpHANIMSTACKDEPTH) {
            stack[top++] = u;
        }
        if (nodes[j].flags & vpHANIMPOPPARENTMATRIX) {
            u = top > 0 ? stack[--top] : -1;
        } else {
            u = j;
        }
    }

    auto *sub = static_cast<VpHierarchy *>(_vxFreeListEntryAlloc(hierarchyList));
    if (sub == nullptr) {
        return nullptr;
    }
    std::memset(sub, 0, sizeof(*sub));
    sub->interpolator =
        VtAnimInterpolatorCreateSub(hierarchy->interpolator, firstNode, count, maxKeySize);
    if (sub->interpolator == nullptr) {
        _vxFreeListEntryFree(hierarchyList, sub);
        return nullptr;
    }
    sub->flags = flags | vpHANIMHIERARCHYSUBHIERARCHY;
    sub->numNodes = count;
    // Pointers into the middle of the parent's arrays; the null matrixBlock goes with not owning
    // them.
    sub->matrices = hierarchy->matrices != nullptr ? hierarchy->matrices + firstNode : nullptr;
    sub->matrixBlock = nullptr;
    sub->nodes = hierarchy->nodes + firstNode;
    sub->parentFrame = nodes[firstNode].frame;
    sub->parentHierarchy = hierarchy;
    // An index into the parent hierarchy's matrices, or -1 when the subtree starts at the top.
    sub->rootParentOffset = u;
    return sub;
}

// A hierarchy cut from another gives up its interpolator and its own record, while the shared
// arrays stay with the parent. The null result lets a caller clear its pointer in the same
// statement.
VpHierarchy *VpHierarchyDestroy(VpHierarchy *hierarchy)
{
    if (!(hierarchy->flags & vpHANIMHIERARCHYSUBHIERARCHY)) {
        if (hierarchy->matrixBlock != nullptr) {
            _vxFree(hierarchy->matrixBlock);
        }
        _vxFree(hierarchy->nodes);
    }
    VtAnimInterpolatorDestroy(hierarchy->interpolator);
    // The parent frame forgets the hierarchy only when it is the one it holds.
    if (hierarchy->parentFrame != nullptr &&
        frameData(hierarchy->parentFrame)->hierarchy == hierarchy) {
        frameData(hierarchy->parentFrame)->hierarchy = nullptr;
    }
    _vxFreeListEntryFree(hierarchyList, hierarchy);
    return nullptr;
}

VxBool VpHierarchySetOnFrame(VxFrame *frame, VpHierarchy *hierarchy)
{
    VpHierarchyFrameData *data = frameData(frame);
    // The hierarchy being replaced loses its link to the frame but is not destroyed; the caller
    // still has to do that. Passing null detaches without a replacement.
    if (data->hierarchy != nullptr) {
        data->hierarchy->parentFrame = nullptr;
    }
    data->hierarchy = hierarchy;
    if (hierarchy != nullptr) {
        hierarchy->parentFrame = frame;
    }
    return 1;
}

VpHierarchy *VpHierarchyOfFrame(const VxFrame *frame) { return frameData(frame)->hierarchy; }

VxInt32 VpFrameNodeId(const VxFrame *frame) { return frameData(frame)->nodeId; }

VxBool VpFrameSetNodeId(VxFrame *frame, VxInt32 nodeId)
{
    frameData(frame)->nodeId = nodeId;
    return 1;
}

VxMatrix *VpHierarchyMatrices(const VpHierarchy *hierarchy) { return hierarchy->matrices; }

// Returns the position in the node array, not the stored nodeIndex. The first match wins, and -1
// means the id is absent.
VxInt32 VpHierarchyIndexOfId(const VpHierarchy *hierarchy, VxInt32 nodeId)
{
    for (VxInt32 i = 0; i < hierarchy->numNodes; i++) {
        if (hierarchy->nodes[i].nodeId == nodeId) {
            return i;
        }
    }
    return -1;
}

// Does nothing until the hierarchy has a parent frame, as the search starts there and goes down
// through its children.
VpHierarchy *VpHierarchyAttachFrames(VpHierarchy *hierarchy)
{
    if (hierarchy->parentFrame != nullptr) {
        bindTree(hierarchy->parentFrame, BindWalk{hierarchy, 0, true});
    }
    return hierarchy;
}

// The index picks an id, and the search then binds by that id, so other nodes with the same id are
// bound too. The index must be within the node array.
VpHierarchy *VpHierarchyAttachFrameIndex(VpHierarchy *hierarchy, VxInt32 nodeIndex)
{
    if (hierarchy->parentFrame != nullptr) {
        bindTree(hierarchy->parentFrame,
                 BindWalk{hierarchy, hierarchy->nodes[nodeIndex].nodeId, false});
    }
    return hierarchy;
}

// Later matrix updates still fill the matrix array but no longer touch the frames.
VpHierarchy *VpHierarchyDetachFrames(VpHierarchy *hierarchy)
{
    for (VxInt32 i = 0; i < hierarchy->numNodes; i++) {
        hierarchy->nodes[i].frame = nullptr;
    }
    return hierarchy;
}

VpHierarchy *VpHierarchyDetachFrameIndex(VpHierarchy *hierarchy, VxInt32 nodeIndex)
{
    hierarchy->nodes[nodeIndex].frame = nullptr;
    return hierarchy;
}

// Turns the interpolator's current keys into matrices, with local matrices multiplied onto the
// parent's in node order. Results go to the matrix array, the bound frames or both, as the flags
// ask. A subtree starts from a matrix of its parent hierarchy, so that one should be updated
// first. Returns 0 when the interpolator has no apply callback yet.
VxBool VpHierarchyUpdateMatrices(VpHierarchy *hierarchy)
{
    VtAnimInterpolator *interpolator = hierarchy->interpolator;
    if (interpolator->keyApply == nullptr) {
        return 0;
    }
    const VxInt32 flags = hierarchy->flags;
    const bool framesOnly = (flags & vpHANIMHIERARCHYNOMATRICES) != 0;
    const bool updateLTMs = (flags & vpHANIMHIERARCHYUPDATELTMS) != 0;
    const bool updateModelling = (flags & vpHANIMHIERARCHYUPDATEMODELLINGMATRICES) != 0;
    // Without a matrix array, products serve directly as world matrices, so local space is ruled
    // out.
    const bool localSpace = !framesOnly && (flags & vpHANIMHIERARCHYLOCALSPACEMATRICES) != 0;

    VxMatrix parent;
    VxMatrix world; // F: world matrix above the hierarchy
    VxMatrixSetIdentity(&world);
    // Three starting points: the node above a subtree, the identity for local space, or the world
    // matrix above the parent frame. In local space the world matrix is fetched just when frames
    // need it.
    if (!framesOnly && (flags & vpHANIMHIERARCHYSUBHIERARCHY) &&
        hierarchy->rootParentOffset != -1) {
        VpHierarchy *above = hierarchy->parentHierarchy;
        parent = above->matrices[hierarchy->rootParentOffset];
        if (updateLTMs && localSpace) {
            // The subtree's matrices are relative to the parent hierarchy, so the world matrix is
            // the one above that hierarchy's frame.
            parentWorld(above->parentFrame, &world);
        }
    } else if (localSpace) {
        VxMatrixSetIdentity(&parent);
        if (updateLTMs) {
            parentWorld(hierarchy->parentFrame, &world);
        }
    } else {
        parentWorld(hierarchy->parentFrame, &world);
        parent = world;
    }

    if (updateLTMs) {
        queueForObjects(hierarchy->parentFrame);
    }

    // Parents saved by pushes; pushes past the stack's depth are not saved
    // and a pop with nothing saved goes back to the hierarchy's own parent.
    VxMatrix stack[vpHANIMSTACKDEPTH + 1];
    VxInt32 top = 0;
    // Kept apart because parent changes during the walk, and an unmatched pop returns here.
    const VxMatrix base = parent;
    for (VxInt32 i = 0; i < hierarchy->numNodes; i++) {
        VxMatrix local;
        interpolator->keyApply(&local, VtAnimInterpolatorKey(interpolator, i));
        VxMatrix scratch;
        // The scratch matrix lives for one pass; a later node needs it only through parent or the
        // stack, which hold copies.
        VxMatrix *m = framesOnly ? &scratch : &hierarchy->matrices[i];
        VxMatrixMultiply(m, &local, &parent);

        VxFrame *frame = hierarchy->nodes[i].frame;
        if (frame != nullptr) {
            if (updateModelling) {
                frame->modelling = local;
                // When world matrices are written as well, marking the frame dirty would have them
                // worked out again, so it is done only without them.
                if (!updateLTMs) {
                    VxFrameMarkDirty(frame);
                }
            }
            if (updateLTMs) {
                if (localSpace) {
                    VxMatrixMultiply(&frame->ltm, m, &world);
                } else {
                    frame->ltm = *m;
                }
                // The world matrix is now current, so its sync flag is cleared, while the objects
                // attached to the frame still have to follow the move.
                frame->object.privateFlags &= VxUInt8(~vxFRAMESUBTREESYNCLTM);
                frame->object.privateFlags |= vxFRAMESUBTREESYNCOBJ;
            }
        }

        const VxInt32 f =
            hierarchy->nodes[i].flags & (vpHANIMPUSHPARENTMATRIX | vpHANIMPOPPARENTMATRIX);
        // With flags none, push, pop, pop, node 0 becomes the parent; node 1 saves node 0's matrix
        // and becomes the parent of node 2; the pop at node 2 brings back node 0's matrix for node
        // 3. A node with both flags enters no branch, so the next node shares its parent.
        if (f == vpHANIMPOPPARENTMATRIX) {
            parent = top > 0 ? stack[--top] : base;
        } else if (f == vpHANIMPUSHPARENTMATRIX) {
            if (top < vpHANIMSTACKDEPTH) {
                stack[top++] = parent;
            }
            parent = *m;
        } else if (f == 0) {
            parent = *m;
        }
    }
    return 1;
}
