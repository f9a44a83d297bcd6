// A character's animation blender: a fixed number of slots, each one
// animation loaded by name with its optional visibility and message
// tracks; switching slots cross-fades from the pose shown for a fixed
// time. The owner calls Update once a frame. Also the clump helpers that
// the blender and its owners share.
#pragma once

#include <cstdint>

struct VpAtomic;
struct VpClump;
struct VpGeometry;
struct VpHierarchy;
struct VpSkin;
struct VtAnimAnimation;
struct VxFrame;

namespace VXS::MG {

class AnimCatalogue;
class AnimMessageTrack;
class VisibilityTrack;

struct AnimSlot {
    VtAnimAnimation* animation;   // not owned
    VisibilityTrack* visibility;  // owned
    AnimMessageTrack* messages;   // owned
    int loop;                     // non-zero: loops
};

// A node's bind-pose position in its parent's bind-pose space.
struct BoneTranslation {
    int parent;  // -1 for node 0
    float x, y, z;
};

// The animation scheme whose animations carry rotations only: the bones'
// lengths come from the skin.
constexpr int kRotationOnlySchemeId = 256;
constexpr float kBlendDuration = 0.1f;
// Root-frame updates between two orthonormalisations, less one.
constexpr int kRootCounterPeriod = 128;

using AnimPoseCallback = void (*)(VpHierarchy* hierarchy, void* data);

class AnimBlender {
public:
    AnimBlender(int slotCount, VpClump* clump);
    AnimBlender(const AnimBlender&) = delete;
    AnimBlender& operator=(const AnimBlender&) = delete;
    ~AnimBlender();

    void SetAnimCatalogue(const char* name, int compareMode);
    void SetVisibilityCatalogue(const char* name, int compareMode);
    void SetMessageCatalogue(const char* name, int compareMode);

    void LoadSlot(int index, const char* name, int loop);
    void LoadLoopingSlot(int index, const char* name) { LoadSlot(index, name, 1); }
    bool SwitchTo(int index);
    bool SwitchToAtTime(int index, float time);
    // One frame; the hierarchy shown. Before any slot is loaded: null, and
    // nothing happens.
    VpHierarchy* Update(AnimPoseCallback callback, void* data, float dt);
    bool SetTimeFraction(float fraction);
    bool IsBlending() const { return blendRemaining > 0; }
    void MarkRootFrameChanged();
    void RemoveBoneAtomics(int nodeId);
    int NodeIdOfFrame(const VxFrame* frame) const;
    VxFrame* FrameOfNode(int nodeId) const;
    // Every skinned atomic of `other` follows this blender's skeleton.
    void ShareHierarchy(VpClump* other);

    void ComputeBoneTranslations(const VpSkin* skin);
    void ApplyBoneTranslations(VpHierarchy* hierarchy) const;

    AnimCatalogue* animCatalogue = nullptr;
    AnimCatalogue* visibilityCatalogue = nullptr;
    AnimCatalogue* messageCatalogue = nullptr;
    VpClump* clump;
    AnimSlot* slots;
    AnimSlot* currentSlot = nullptr;
    BoneTranslation* boneTranslations = nullptr;
    int slotCount;
    int targetIndex = 0;
    int sourceIndex = 0;
    VpHierarchy* currentHierarchy = nullptr;
    VpHierarchy* targetHierarchy = nullptr;
    VpHierarchy* blendHierarchy = nullptr;
    VpHierarchy* outputHierarchy = nullptr;
    float blendRemaining = 0;
    float blendDuration = kBlendDuration;
    uint8_t rootCounter;

private:
    AnimCatalogue* OpenCatalogue(const char* name, int compareMode);
    void AttachFirstAnimation(VtAnimAnimation* animation);
    void CopyCurrentToBlend();
    bool Switch(int index, const float* time);
};

// Per-atomic callbacks for VpClumpEachAtomic.
VpAtomic* SetSkinnedAtomicHierarchyCallback(VpAtomic* atomic, void* hierarchy);
VpAtomic* FirstAtomicCallback(VpAtomic* atomic, void* out);          // VpAtomic**
VpAtomic* FirstSkinnedAtomicCallback(VpAtomic* atomic, void* out);   // VpAtomic**
VpAtomic* FirstAtomicGeometryCallback(VpAtomic* atomic, void* out);  // VpGeometry**
// The hierarchy on the clump's root frame, else the first below it depth
// first, else null.
VpHierarchy* GetClumpHierarchy(VpClump* clump);
void SetAtomicLOD(VpAtomic* atomic, VpGeometry* geometry, int level, int32_t (*levelCallback)(VpAtomic*));

}  // namespace VXS::MG
