// The animation blender and the clump helpers beside it.
#include "animblend/animblend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ResourceManager/resource.h"
#include "animblend/animtracks.h"
#include "catfile/catfile.h"
#include "error/fatalerror.h"
#include "plcore/vxmatrix.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/lodatomic/vplodatm.h"
#include "plugin/skin/vpskin.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"

namespace VXS::MG {

namespace {

// Poses a clump's skeleton from one animation, or from a mix of two while it changes from one to
// the other. Loading the first slot builds the working set: the clump's own hierarchy becomes the
// current one, and two copies of it serve as target and blend result. Update then advances the
// interpolators, builds the matrices and drives the slot's visibility and message tracks. During a
// blend the blend hierarchy is shown; at its end the current one takes over the target's animation
// and time. Slots own their tracks but not their animations.
constexpr const char* kBlendSource = "animblend";
constexpr int kTrackNameSize = 64;
constexpr int kMaxAtomicsPerFrame = 64;
constexpr float kOneShotMargin = 0.01f;

// Program-wide: each blender starts its root counter one further on, so
// that characters orthonormalise their roots on different frames.
uint8_t nextRootCounter = 0;

constexpr int32_t kBlendHierarchyFlags = vpHANIMHIERARCHYUPDATEMODELLINGMATRICES | vpHANIMHIERARCHYUPDATELTMS;

// A slot's track from the single resource "name up to its first '.'" +
// extension, kept as text under "vxID_EXTENSION".
template <typename Track>
Track* TrackFromResource(const char* name, const char* extension) {
    char trackName[kTrackNameSize];
    // The name is cut at its first dot, so "walk.x" with ".AVF" looks for "walk.AVF". A result of
    // 64 characters or more is refused, as a shortened name could find another resource.
    const size_t stem = std::strcspn(name, ".");
    const int n = std::snprintf(trackName, sizeof trackName, "%.*s%s", int(stem), name, extension);
    if (n < 0 || n >= kTrackNameSize) return nullptr;
    const char* type = nullptr;
    const auto* text = static_cast<const char*>(FindResourceByName(trackName, nullptr, &type, nullptr));
    if (!text || !type || std::strcmp(type, "vxID_EXTENSION") != 0) return nullptr;
    auto* track = new Track;
    if (!track->Read(text)) {
        delete track;
        return nullptr;
    }
    return track;
}

// The step a slot's interpolator takes: a one-shot animation stops just
// before its end.
float LimitedStep(const AnimSlot& slot, const VtAnimInterpolator* interpolator, float dt) {
    if (slot.loop || !interpolator->animation) return dt;
    // With a duration of 2.0, a time of 1.95 and a dt of 0.1, the step is 0.04 and the clock rests
    // at 1.99. The inner max keeps a clock already past the margin from being moved back.
    return std::min(
        dt, std::max(0.0f, interpolator->animation->duration - interpolator->currentTime - kOneShotMargin));
}

void SetInterpolatorTime(VtAnimInterpolator* interpolator, float time) {
    if (interpolator->animation)
        VtAnimInterpolatorSetTime(interpolator, time);
    else
        interpolator->currentTime = time;
}

struct SkinSearch {
    VpHierarchy* hierarchy;
    VpSkin* skin;
};

VpAtomic* GiveHierarchyRememberSkin(VpAtomic* atomic, void* data) {
    auto* search = static_cast<SkinSearch*>(data);
    VpSkinSetAtomicHierarchy(atomic, search->hierarchy);
    if (atomic->geometry)
        if (VpSkin* skin = VpSkinOfGeometry(atomic->geometry)) search->skin = skin;
    return atomic;
}

// The atomic leaves its clump, world and frame before it is destroyed, so that none of them is
// left holding a dead pointer.
void DestroyBoneAtomic(VpAtomic* atomic) {
    if (atomic->clump) VpClumpRemoveAtomic(atomic->clump, atomic);
    if (VpWorld* world = VpAtomicGetWorld(atomic)) VpWorldRemoveAtomic(world, atomic);
    VpAtomicSetFrame(atomic, nullptr);
    VpAtomicDestroy(atomic);
}

// Atomics are gathered here and destroyed after the walk, because destroying one changes the
// clump's list that the walk follows. A 65th atomic on one frame is fatal.
struct FrameAtomics {
    VxFrame* frame;
    int count;
    VpAtomic* atomics[kMaxAtomicsPerFrame];
};

VpAtomic* CollectFrameAtomic(VpAtomic* atomic, void* data) {
    auto* found = static_cast<FrameAtomics*>(data);
    if (VpAtomicGetFrame(atomic) != found->frame) return atomic;
    if (found->count == kMaxAtomicsPerFrame)
        FatalError(kBlendSource, __LINE__, "Overflow of arbitrary buffer");
    found->atomics[found->count++] = atomic;
    return atomic;
}

void RemoveFrameAtomics(VpClump* clump, VxFrame* frame) {
    FrameAtomics found{frame, 0, {}};
    VpClumpEachAtomic(clump, CollectFrameAtomic, &found);
    for (int i = 0; i < found.count; ++i) DestroyBoneAtomic(found.atomics[i]);
}

VpHierarchy* FirstHierarchyBelow(VxFrame* frame) {
    // Depth first: a child's whole subtree is searched before its next sibling. The frame passed
    // in is not tested itself, which is why GetClumpHierarchy asks the root first.
    for (VxFrame* child = frame->child; child; child = child->next) {
        if (VpHierarchy* h = VpHierarchyOfFrame(child)) return h;
        if (VpHierarchy* h = FirstHierarchyBelow(child)) return h;
    }
    return nullptr;
}

}  // namespace

VpAtomic* SetSkinnedAtomicHierarchyCallback(VpAtomic* atomic, void* hierarchy) {
    if (atomic->geometry && VpSkinOfGeometry(atomic->geometry))
        VpSkinSetAtomicHierarchy(atomic, static_cast<VpHierarchy*>(hierarchy));
    return atomic;
}

VpAtomic* FirstAtomicCallback(VpAtomic* atomic, void* out) {
    *static_cast<VpAtomic**>(out) = atomic;
    return nullptr;
}

VpAtomic* FirstSkinnedAtomicCallback(VpAtomic* atomic, void* out) {
    if (!atomic->geometry || !VpSkinOfGeometry(atomic->geometry)) return atomic;
    *static_cast<VpAtomic**>(out) = atomic;
    return nullptr;
}

VpAtomic* FirstAtomicGeometryCallback(VpAtomic* atomic, void* out) {
    if (!atomic->geometry) FatalError(kBlendSource, __LINE__, "Atomic is missing geometry");
    *static_cast<VpGeometry**>(out) = atomic->geometry;
    return nullptr;
}

VpHierarchy* GetClumpHierarchy(VpClump* clump) {
    VxFrame* root = clump ? VpClumpGetFrame(clump) : nullptr;
    if (!root) return nullptr;
    if (VpHierarchy* h = VpHierarchyOfFrame(root)) return h;
    return FirstHierarchyBelow(root);
}

void SetAtomicLOD(VpAtomic* atomic, VpGeometry* geometry, int level, int32_t (*levelCallback)(VpAtomic*)) {
    VpLodAtomicSetLevelGeometry(atomic, level, geometry);
    VpLodAtomicSetLevelCallback(atomic, levelCallback);
    VpLodAtomicEnable(atomic);
}

AnimBlender::AnimBlender(int slotCount, VpClump* clump)
    : clump(clump),
      slots(new AnimSlot[size_t(std::max(slotCount, 0))]{}),
      slotCount(slotCount),
      rootCounter(nextRootCounter) {
    nextRootCounter = nextRootCounter >= kRootCounterPeriod ? 0 : uint8_t(nextRootCounter + 1);
}

AnimBlender::~AnimBlender() {
    // The current hierarchy goes back on the root frame; one that another
    // frame still holds stays there (two frames holding it would both free
    // it when the clump goes).
    VxFrame* root = clump ? VpClumpGetFrame(clump) : nullptr;
    if (currentHierarchy && root &&
        (currentHierarchy->parentFrame == root || currentHierarchy->parentFrame == nullptr) &&
        (VpHierarchyOfFrame(root) == nullptr || VpHierarchyOfFrame(root) == currentHierarchy))
        VpHierarchySetOnFrame(root, currentHierarchy);
    // These two are the blender's own copies, while the current hierarchy stays with the clump.
    // Frames and parent are let go first, since they belong to the clump and outlive the copies.
    for (VpHierarchy* h : {targetHierarchy, blendHierarchy}) {
        if (!h) continue;
        VpHierarchyDetachFrames(h);
        h->parentFrame = nullptr;
        VpHierarchyDestroy(h);
    }
    for (int i = slotCount - 1; i >= 0; --i) {
        delete slots[i].messages;
        delete slots[i].visibility;
    }
    delete[] slots;
    delete[] boneTranslations;
    delete animCatalogue;
    delete visibilityCatalogue;
    delete messageCatalogue;
}

AnimCatalogue* AnimBlender::OpenCatalogue(const char* name, int compareMode) {
    auto* catalogue = new AnimCatalogue;
    if (!catalogue->Open(name)) {
        delete catalogue;
        return nullptr;
    }
    catalogue->compareMode = compareMode;
    return catalogue;
}

// A catalogue that fails to open leaves null here, and LoadSlot then looks for a single resource
// instead.
void AnimBlender::SetAnimCatalogue(const char* name, int compareMode) {
    delete animCatalogue;
    animCatalogue = OpenCatalogue(name, compareMode);
}

void AnimBlender::SetVisibilityCatalogue(const char* name, int compareMode) {
    delete visibilityCatalogue;
    visibilityCatalogue = OpenCatalogue(name, compareMode);
}

void AnimBlender::SetMessageCatalogue(const char* name, int compareMode) {
    delete messageCatalogue;
    messageCatalogue = OpenCatalogue(name, compareMode);
}

// `index` must be at least 0 and below slotCount. A missing animation is fatal, but a missing
// visibility or message track just stays null. Only the first load starts playback; later ones
// fill their slot and return early.
void AnimBlender::LoadSlot(int index, const char* name, int loop) {
    VtAnimAnimation* animation = nullptr;
    if (animCatalogue) {
        animation = animCatalogue->FindAnimation(name);
    } else {
        const char* type = nullptr;
        void* data = FindResourceByName(name, nullptr, &type, nullptr);
        if (data && type && std::strcmp(type, "vxID_HANIMANIMATION") == 0)
            animation = static_cast<VtAnimAnimation*>(data);
    }
    VisibilityTrack* visibility = visibilityCatalogue ? visibilityCatalogue->FindVisibilityTrack(name)
                                                      : TrackFromResource<VisibilityTrack>(name, ".AVF");
    AnimMessageTrack* messages = messageCatalogue ? messageCatalogue->FindMessageTrack(name)
                                                  : TrackFromResource<AnimMessageTrack>(name, ".AMF");
    AnimSlot& slot = slots[index];
    delete slot.visibility;
    delete slot.messages;
    slot = {animation, visibility, messages, loop};
    if (!animation) FatalError(kBlendSource, __LINE__, "%s %s", "Can't find animation called for", name);
    if (visibility) visibility->Bind(clump);
    if (messages) messages->Bind(clump);
    if (currentSlot) return;

    targetIndex = sourceIndex = index;
    currentSlot = &slot;
    AttachFirstAnimation(animation);
    VpHierarchy* h = currentHierarchy;
    blendHierarchy = VpHierarchyCreateFromTemplate(h, h->flags, h->interpolator->maxKeySize);
    targetHierarchy = VpHierarchyCreateFromTemplate(h, h->flags, h->interpolator->maxKeySize);
    if (!blendHierarchy || !targetHierarchy)
        FatalError(kBlendSource, __LINE__, "Can't create blend hierarchies");
    VtAnimInterpolatorSetScheme(blendHierarchy->interpolator, vpSTDKEYTYPEID);
    // The blend copy is posed in place of the current hierarchy, so it needs the same parent
    // frame. The target copy only supplies keys; Update never builds its matrices.
    blendHierarchy->parentFrame = h->parentFrame;
    blendHierarchy->flags |= kBlendHierarchyFlags;
    targetHierarchy->flags |= kBlendHierarchyFlags;
    VtAnimInterpolatorAttachAnimation(h->interpolator, animation);

    // Rotation-only keys carry no bone offsets, so these are taken once from the skin's bind pose.
    // Only the first loaded animation is tested, as later loads have returned above.
    if (animation->scheme->typeId == kRotationOnlySchemeId && !boneTranslations) {
        boneTranslations = new (std::nothrow) BoneTranslation[size_t(h->numNodes)]{};
        if (!boneTranslations)
            FatalError(kBlendSource, __LINE__, "ERROR: OUT OF MEMORY trying to allocate bone translations\n");
        SkinSearch search{outputHierarchy, nullptr};
        VpClumpEachAtomic(clump, GiveHierarchyRememberSkin, &search);
        if (search.skin) ComputeBoneTranslations(search.skin);
    }
    // A zero step poses the clump and runs its tracks right away, without waiting for the next
    // frame.
    Update(nullptr, nullptr, 0);
    MarkRootFrameChanged();
}

void AnimBlender::AttachFirstAnimation(VtAnimAnimation* animation) {
    VpHierarchy* h = GetClumpHierarchy(clump);
    if (!h) FatalError(kBlendSource, __LINE__, "Clump has no hierarchy");
    VtAnimInterpolatorAttachAnimation(h->interpolator, animation);
    VpHierarchyUpdateMatrices(h);
    VpClumpEachAtomic(clump, SetSkinnedAtomicHierarchyCallback, h);
    h->flags |= kBlendHierarchyFlags;
    VtAnimInterpolatorAttachAnimation(h->interpolator, animation);
    VpHierarchyAttachFrames(h);
    VpHierarchyUpdateMatrices(h);
    VpAtomic* first = nullptr;
    VpClumpEachAtomic(clump, FirstAtomicCallback, &first);
    // The callback used above skips atomics without a skin, so the first atomic is given the
    // hierarchy explicitly.
    if (first) VpSkinSetAtomicHierarchy(first, h);
    currentHierarchy = outputHierarchy = h;
}

void AnimBlender::ComputeBoneTranslations(const VpSkin* skin) {
    if (!boneTranslations || !currentHierarchy) return;
    const int nodes = currentHierarchy->numNodes;
    const int bones = std::min(VpSkinBoneCount(skin), nodes);
    const VxMatrix* inverseBind = VpSkinInverseMatrices(skin);
    boneTranslations[0] = {-1, 0, 0, 0};
    std::vector<int> stack;
    int parent = 0;
    for (int i = 1; i < bones; ++i) {
        VxMatrix bind;
        // Inverting the inverse bind matrix gives the bone's bind pose; its position, taken
        // through the parent's inverse, is the offset in the parent's space. With unrotated bones,
        // a parent at (0, 10, 0) and a bone at (0, 13, 0) give (0, 3, 0).
        VxMatrixInvert(&bind, &inverseBind[i]);
        VxV3d offset;
        VxV3dTransformPoints(&offset, &bind.pos, 1, &inverseBind[parent]);
        boneTranslations[i] = {parent, offset.x, offset.y, offset.z};
        const int flags = currentHierarchy->nodes[i].flags;
        // The flags encode the tree in node order. A push saves the parent for a later sibling,
        // and a pop returns to it. If node 1 pushes and node 2 pops, node 2 hangs from 1 and node
        // 3 from 0 again. A node with both is a leaf whose next sibling shares its parent.
        if (flags & vpHANIMPUSHPARENTMATRIX) stack.push_back(parent);
        parent = i;
        if ((flags & vpHANIMPOPPARENTMATRIX) && !stack.empty()) {
            parent = stack.back();
            stack.pop_back();
        }
    }
}

void AnimBlender::ApplyBoneTranslations(VpHierarchy* hierarchy) const {
    if (!boneTranslations) return;
    // Needs matrices already built by VpHierarchyUpdateMatrices: it replaces their positions and
    // keeps their rotations. A parent has a lower index than its child, so its own position is
    // already corrected when the child uses it. Node 0 keeps its position.
    for (int i = 1; i < hierarchy->numNodes; ++i) {
        const BoneTranslation& bone = boneTranslations[i];
        if (bone.parent < 0 || bone.parent >= hierarchy->numNodes) continue;
        const VxV3d offset{bone.x, bone.y, bone.z};
        VxV3dTransformPoints(&hierarchy->matrices[i].pos, &offset, 1, &hierarchy->matrices[bone.parent]);
    }
}

bool AnimBlender::Switch(int index, const float* time) {
    AnimSlot& slot = slots[index];
    if (!slot.animation) FatalError(kBlendSource, __LINE__, "ANimation missing");
    // Asking again for the slot already current does not restart its blend. Before the first load
    // there is no target hierarchy, and the answer is false too.
    if (&slot == currentSlot || !targetHierarchy) return false;
    sourceIndex = targetIndex;
    blendRemaining = blendDuration;
    targetIndex = index;
    currentSlot = &slot;
    VtAnimInterpolatorAttachAnimation(targetHierarchy->interpolator, slot.animation);
    if (time) VtAnimInterpolatorSetTime(targetHierarchy->interpolator, *time);
    // The blend hierarchy starts from the current one's matrices, so it holds a pose even before
    // the next Update.
    CopyCurrentToBlend();
    return true;
}

bool AnimBlender::SwitchTo(int index) { return Switch(index, nullptr); }

bool AnimBlender::SwitchToAtTime(int index, float time) { return Switch(index, &time); }

void AnimBlender::CopyCurrentToBlend() {
    std::memcpy(blendHierarchy->matrices, currentHierarchy->matrices,
                sizeof(VxMatrix) * size_t(currentHierarchy->numNodes));
}

VpHierarchy* AnimBlender::Update(AnimPoseCallback callback, void* data, float dt) {
    if (!currentSlot || !currentHierarchy) return nullptr;
    VtAnimInterpolator* current = currentHierarchy->interpolator;
    if (blendRemaining <= 0) {
        VtAnimInterpolatorAdvance(current, LimitedStep(slots[targetIndex], current, dt));
        // The callback comes before the matrices are built, so that its changes to the keys show
        // in this frame. The bone translations come after, since they overwrite positions in those
        // matrices.
        if (callback) callback(currentHierarchy, data);
        VpHierarchyUpdateMatrices(currentHierarchy);
        ApplyBoneTranslations(currentHierarchy);
    } else {
        // The weight uses the time left before this step. With a blend of 0.5 and a dt of 0.125,
        // the first three calls mix at 0, 0.25 and 0.5; the fourth brings the rest to 0 and ends
        // the blend instead.
        const float weight = 1.0f - blendRemaining / blendDuration;
        VtAnimInterpolator* target = targetHierarchy->interpolator;
        VpClumpEachAtomic(clump, SetSkinnedAtomicHierarchyCallback, blendHierarchy);
        VpHierarchyAttachFrames(blendHierarchy);
        VtAnimInterpolatorAdvance(current, LimitedStep(slots[sourceIndex], current, dt));
        VtAnimInterpolatorAdvance(target, LimitedStep(slots[targetIndex], target, dt));
        blendRemaining -= dt;
        if (blendRemaining <= 0) {
            // The current hierarchy takes the target's animation and clock, so the motion goes on
            // from the same point, and the skins and frames return to it. The animation is
            // attached before the time is set, because setting the time works on the attached
            // animation.
            VpClumpEachAtomic(clump, SetSkinnedAtomicHierarchyCallback, currentHierarchy);
            VtAnimInterpolatorAttachAnimation(current, target->animation);
            SetInterpolatorTime(current, target->currentTime);
            if (callback) callback(currentHierarchy, data);
            VpHierarchyUpdateMatrices(currentHierarchy);
            VpHierarchyAttachFrames(currentHierarchy);
            ApplyBoneTranslations(currentHierarchy);
            blendRemaining = 0;
        } else {
            VtAnimInterpolatorBlend(blendHierarchy->interpolator, current, target, weight);
            if (callback) callback(blendHierarchy, data);
            VpHierarchyUpdateMatrices(blendHierarchy);
            ApplyBoneTranslations(blendHierarchy);
        }
    }
    const AnimSlot& shown = slots[targetIndex];
    if (shown.visibility) shown.visibility->Update(current->currentTime);
    if (shown.messages) shown.messages->Update(current->currentTime);
    if (blendRemaining > 0) {
        outputHierarchy = blendHierarchy;
    } else {
        outputHierarchy = currentHierarchy;
        sourceIndex = targetIndex;
    }
    return outputHierarchy;
}

bool AnimBlender::SetTimeFraction(float fraction) {
    if (!currentSlot || !currentHierarchy) return false;
    const float duration = currentSlot->animation ? currentSlot->animation->duration : 0;
    // A fraction of 0.25 with a duration of 2 gives 0.5; a missing or zero-length animation gives
    // 0. The pose itself changes at the next Update.
    const float time = duration > 0 ? fraction * duration : 0;
    SetInterpolatorTime(currentHierarchy->interpolator, time);
    SetInterpolatorTime(targetHierarchy->interpolator, time);
    return true;
}

void AnimBlender::MarkRootFrameChanged() {
    VxFrame* root = clump ? VpClumpGetFrame(clump) : nullptr;
    if (!root) return;
    // Once in kRootCounterPeriod + 1 calls the root is orthonormalised, which removes the rounding
    // drift that repeated rotations build up; the other calls only mark its matrix as changed.
    if (++rootCounter > kRootCounterPeriod) {
        VxFrameOrthoNormalize(root);
        rootCounter = 0;
    } else {
        VxMatrixMarkChanged(&root->modelling);
    }
    VxFrameMarkDirty(root);
}

void AnimBlender::RemoveBoneAtomics(int nodeId) {
    if (!currentHierarchy) return;
    const int index = VpHierarchyIndexOfId(currentHierarchy, nodeId);
    if (index < 0 || index >= currentHierarchy->numNodes) return;
    VxFrame* frame = currentHierarchy->nodes[index].frame;
    if (!frame) return;
    // Covers the bone's frame and its direct children, not deeper descendants. The frames stay;
    // only their atomics go.
    std::vector<VxFrame*> frames{frame};
    for (VxFrame* child = frame->child; child; child = child->next) frames.push_back(child);
    for (VxFrame* f : frames) RemoveFrameAtomics(clump, f);
}

int AnimBlender::NodeIdOfFrame(const VxFrame* frame) const {
    if (!currentHierarchy) return -1;
    for (int i = 0; i < currentHierarchy->numNodes; ++i)
        if (currentHierarchy->nodes[i].frame == frame) return currentHierarchy->nodes[i].nodeId;
    return -1;
}

// Null when the id is unknown, when no slot has been loaded yet, or when the node has no frame
// attached.
VxFrame* AnimBlender::FrameOfNode(int nodeId) const {
    if (!currentHierarchy) return nullptr;
    for (int i = 0; i < currentHierarchy->numNodes; ++i)
        if (currentHierarchy->nodes[i].nodeId == nodeId) return currentHierarchy->nodes[i].frame;
    return nullptr;
}

void AnimBlender::ShareHierarchy(VpClump* other) {
    VpHierarchy* h = GetClumpHierarchy(clump);
    // Works before any animation is loaded, because the hierarchy is looked up on the clump and
    // not taken from currentHierarchy. Atomics without a skin are passed over.
    if (other && h) VpClumpEachAtomic(other, SetSkinnedAtomicHierarchyCallback, h);
}

}  // namespace VXS::MG
