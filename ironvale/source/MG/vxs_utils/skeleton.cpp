/*
 * Ties a clump's skin, its node hierarchy and its frame tree together. The hierarchy is looked up
 * in the frame tree, posed from the skin's inverse bind matrices and handed to the skinned
 * atomics; an animation can then take over the pose and be moved on in time. Nodes lie in a flat
 * array whose push and pop flags encode the tree, and NodeParents turns those flags into parent
 * indices for the posing and checking code. AdvanceClumpAnimation binds nothing itself, so
 * ApplyAnimationResource has to come before it.
 */
#include "skeleton.h"

#include <algorithm>
#include <vector>

#include "plcore/vxmatrix.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/skin/vpskin.h"
#include "syscommands.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"
#include "vxframe.h"

namespace VXS {

namespace {

// Walks the subtree whose root is node `i`; the index after it, or -1 when
// the flags run past the node count.
int WalkNode(const VpHierarchy* h, int i) {
    if (i >= h->numNodes) return -1;
    // A pop flag marks a leaf. A node without it must have at least one child, and a child's push
    // flag says that another sibling follows its subtree.
    if (h->nodes[i].flags & kNodePop) return i + 1;
    int child = i + 1;
    for (;;) {
        if (child >= h->numNodes) return -1;
        const bool sibling = h->nodes[child].flags & kNodePush;
        const int next = WalkNode(h, child);
        if (next < 0 || !sibling) return next;
        child = next;
    }
}

}  // namespace

// The frame itself is tested before its children. On failure *out keeps its old value, so go by
// the result.
bool FindHierarchyInFrameTree(VxFrame* frame, VpHierarchy** out) {
    if (!frame) return false;
    if (VpHierarchy* h = VpHierarchyOfFrame(frame)) {
        *out = h;
        return true;
    }
    for (VxFrame* child = frame->child; child; child = child->next)
        if (FindHierarchyInFrameTree(child, out)) return true;
    return false;
}

VpAtomic* BindSkinnedAtomic(VpAtomic* atomic, void* hierarchy) {
    if (atomic->geometry && VpSkinOfGeometry(atomic->geometry))
        VpSkinSetAtomicHierarchy(atomic, static_cast<VpHierarchy*>(hierarchy));
    return atomic;
}

bool NodeParents(const VpHierarchy* h, int32_t* parents) {
    // Flags that end too early or too late are refused before anything is written to `parents`.
    if (h->numNodes <= 0 || WalkNode(h, 0) != h->numNodes) return false;
    std::vector<int32_t> stack;
    int32_t parent = -1;
    for (int i = 0; i < h->numNodes; ++i) {
        parents[i] = parent;
        // A node with a later sibling saves its own parent, and the last leaf of its subtree
        // restores it. Flags 0, push, pop, pop give parents -1, 0, 1, 0: node 1 saves 0, and leaf
        // 2 brings it back for node 3.
        if (h->nodes[i].flags & kNodePush) stack.push_back(parent);
        if (h->nodes[i].flags & kNodePop) {
            if (!stack.empty()) {
                parent = stack.back();
                stack.pop_back();
            }
        } else {
            parent = i;
        }
    }
    return true;
}

void SetupHierarchyFromSkin(VpHierarchy* h, const VpSkin* skin) {
    const VxMatrix* bind = VpSkinInverseMatrices(skin);
    if (!(h->flags & kHierarchyDrivesFrames)) {
        h->flags |= kHierarchyLocalSpace;
        // A skin of more bones than nodes sets the nodes' matrices only.
        InvertMatrices(bind, VpHierarchyMatrices(h), std::min(skin->numBones, h->numNodes));
        return;
    }
    std::vector<int32_t> parents(size_t(h->numNodes));
    if (!NodeParents(h, parents.data())) return;
    VpHierarchyAttachFrames(h);
    // Parents come before their children in the array, so parents[i] is below i and its bind
    // matrix is within the skin's bones too.
    for (int i = 0; i < h->numNodes && i < skin->numBones; ++i) {
        VxFrame* frame = h->nodes[i].frame;
        if (!frame) continue;
        VxMatrix own;
        VxMatrixInvert(&own, &bind[i]);
        // The inverted bind matrix places the bone in skin space; multiplying by the parent's bind
        // matrix makes that relative to the parent. Unrotated, a parent at x = 10 and a bone at x
        // = 12 give a local x of 2.
        if (parents[i] < 0)
            frame->modelling = own;
        else
            VxMatrixMultiply(&frame->modelling, &own, &bind[parents[i]]);
        VxFrameMarkDirty(frame);
    }
}

VxFrame* FindChildFrameByNodeId(VxFrame* frame, int32_t nodeId) {
    for (VxFrame* child = frame ? frame->child : nullptr; child; child = child->next)
        if (VpFrameNodeId(child) == nodeId) return child;
    return nullptr;
}

VxFrame* FindFrameByNodeId(VxFrame* frame, int32_t nodeId) {
    for (VxFrame* child = frame ? frame->child : nullptr; child; child = child->next) {
        // A match deep under the first child wins over a match on a later sibling.
        if (VpFrameNodeId(child) == nodeId) return child;
        if (VxFrame* below = FindFrameByNodeId(child, nodeId)) return below;
    }
    return nullptr;
}

bool ValidateHierarchyForSkin(const VpHierarchy* h, const VpSkin* skin) {
    if (!h || !skin || h->numNodes <= 0) return false;
    std::vector<int32_t> parents(size_t(h->numNodes));
    if (!NodeParents(h, parents.data()) || skin->numBones != h->numNodes) return false;
    if (!(h->flags & kHierarchyDrivesFrames)) return true;
    if (!h->parentFrame) return false;
    std::vector<VxFrame*> frames(size_t(h->numNodes));
    // The root node may sit on the parent frame itself. Later nodes are searched for strictly
    // below the frame of their parent node, so the ids must nest in the frames as they do in the
    // hierarchy; frames in between are allowed.
    frames[0] = VpFrameNodeId(h->parentFrame) == h->nodes[0].nodeId
                    ? h->parentFrame
                    : FindFrameByNodeId(h->parentFrame, h->nodes[0].nodeId);
    if (!frames[0]) return false;
    for (int i = 1; i < h->numNodes; ++i) {
        frames[size_t(i)] = FindFrameByNodeId(frames[size_t(parents[i])], h->nodes[i].nodeId);
        if (!frames[size_t(i)]) return false;
    }
    return true;
}

// True when all the bits asked for are set: 0x3000 against flags of 0x1000 is false.
bool HierarchyHasFlags(const VpHierarchy* h, int32_t flags) { return (h->flags & flags) == flags; }

void InvertMatrices(const VxMatrix* in, VxMatrix* out, int count) {
    for (int i = 0; i < count; ++i) VxMatrixInvert(&out[i], &in[i]);
}

VpHierarchy* BindClumpHierarchy(VpClump* clump) {
    VpHierarchy* h = nullptr;
    if (!FindHierarchyInFrameTree(VpClumpGetFrame(clump), &h)) return nullptr;
    // A clump without a skin skips the bind pose, yet its hierarchy is still returned.
    if (VpSkin* skin = GetClumpSkin(clump)) SetupHierarchyFromSkin(h, skin);
    VpClumpEachAtomic(clump, BindSkinnedAtomic, h);
    return h;
}

int ApplyAnimationResource(VpClump* clump, const CAttributePacket& packet) {
    auto* animation =
        static_cast<VtAnimAnimation*>(CSystemCommands::FindResourceByType(packet, "vxID_HANIMANIMATION"));
    VpHierarchy* h = nullptr;
    // Both lookups come before the first change, so a 0 leaves the clump as it was.
    if (!animation || !FindHierarchyInFrameTree(VpClumpGetFrame(clump), &h)) return 0;
    VpClumpEachAtomic(clump, BindSkinnedAtomic, h);
    h->flags |= kHierarchyUpdateModelling | kHierarchyUpdateLTMs;
    VtAnimInterpolatorAttachAnimation(h->interpolator, animation);
    VpHierarchyAttachFrames(h);
    VpHierarchyUpdateMatrices(h);
    return 1;
}

void AdvanceClumpAnimation(VpClump* clump, float seconds) {
    VxFrame* root = VpClumpGetFrame(clump);
    VpHierarchy* h = nullptr;
    if (!FindHierarchyInFrameTree(root, &h)) return;
    VtAnimInterpolatorAdvance(h->interpolator, seconds);
    VpHierarchyUpdateMatrices(h);
    // The update may have rewritten the root's matrix, so what its flags said about its type or
    // its being an identity no longer holds. They are cleared before the frame is marked dirty.
    root->modelling.flags &= ~(vxMATRIXTYPEMASK | vxMATRIXINTERNALIDENTITY);
    VxFrameMarkDirty(root);
}

}  // namespace VXS
