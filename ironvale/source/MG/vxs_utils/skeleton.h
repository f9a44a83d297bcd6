// A clump's frame tree, its animation hierarchy and its skin: finding the
// hierarchy, binding skinned atomics to it, putting it in the skin's bind
// pose and checking that the three fit.
#pragma once

#include <cstdint>

struct VpAtomic;
struct VpClump;
struct VpHierarchy;
struct VpSkin;
struct VxFrame;
struct VxMatrix;

namespace VXS {

struct CAttributePacket;

// Hierarchy flags and node flags.
enum : int32_t {
    kHierarchyDrivesFrames = 0x0002,
    kHierarchyUpdateModelling = 0x1000,
    kHierarchyUpdateLTMs = 0x2000,
    kHierarchyLocalSpace = 0x4000,
    kNodePop = 0x01,
    kNodePush = 0x02,
};

// Depth first, parent before children: the first frame with a hierarchy.
bool FindHierarchyInFrameTree(VxFrame* frame, VpHierarchy** out);
// Per-atomic callback: a skinned atomic is skinned by `data` (a hierarchy).
VpAtomic* BindSkinnedAtomic(VpAtomic* atomic, void* hierarchy);
void SetupHierarchyFromSkin(VpHierarchy* hierarchy, const VpSkin* skin);
bool ValidateHierarchyForSkin(const VpHierarchy* hierarchy, const VpSkin* skin);
// Below `frame` (children only, depth first) / among its direct children.
VxFrame* FindFrameByNodeId(VxFrame* frame, int32_t nodeId);
VxFrame* FindChildFrameByNodeId(VxFrame* frame, int32_t nodeId);
bool HierarchyHasFlags(const VpHierarchy* hierarchy, int32_t flags);
void InvertMatrices(const VxMatrix* in, VxMatrix* out, int count);
// The parent of each node from the push and pop flags (-1 for the root);
// false when the flags do not form one tree of exactly `count` nodes.
bool NodeParents(const VpHierarchy* hierarchy, int32_t* parents);

// The clump's hierarchy in its skin's bind pose (when an atomic is skinned),
// every skinned atomic bound to it; null when the clump has none.
VpHierarchy* BindClumpHierarchy(VpClump* clump);
// The packet's animation resource made current (time 0) on the clump's
// hierarchy, which skins the clump's skinned atomics and drives its frames;
// 0 when the packet names no animation or the clump has no hierarchy.
int ApplyAnimationResource(VpClump* clump, const CAttributePacket& packet);
// The clump's hierarchy `seconds` further on, its frames marked changed.
void AdvanceClumpAnimation(VpClump* clump, float seconds);

}  // namespace VXS
