// Skeletons: the animated instance of a skeleton template. Each bone holds
// its pose and, during a frame, the weighted contributions of the animations
// playing on it; the skeleton blends them and turns the poses into matrices.
#pragma once
#include <cstddef>

#include "matrix.h"
#include "transform.h"
#include "types.h"
#include "vector.h"

class TDynamicMemoryManager;

namespace DOZU {

class Animation;
class AnimationController;
struct AnimationTable;
struct AnimationTrigger;
struct TriggerHandlerList;

// A bit set of 8 bytes, inline up to 63 bits. While word 1 is not negative
// word 0 holds bits 0-31 and word 1 bits 32-62; otherwise word 0 is the
// address of an owned array of -word 1 words.
class Bitfield {
public:
    Bitfield() : mWord0(0), mWord1(0) {}
    explicit Bitfield(int bits) : Bitfield() { Initialise(bits); }
    Bitfield(const Bitfield& other);
    Bitfield& operator=(const Bitfield& other);
    ~Bitfield();

    // An empty set of at least `bits` bits: inline below 64, else owned words.
    void Initialise(int bits);

    // True when every bit set in b is set here; missing words count as 0.
    bool Covers(const Bitfield& b) const;
    Bitfield& operator|=(const Bitfield& b);
    Bitfield& operator&=(const Bitfield& b);

    bool IsOwned() const { return mWord1 < 0; }
    int WordCount() const { return IsOwned() ? -mWord1 : 2; }
    u32 Word(int i) const;
    bool Test(int bit) const;
    // Sets a bit inside the current words; a bit beyond them is ignored.
    void Set(int bit);

private:
    u32* Words();
    const u32* Words() const;
    void Release();

    u32 mWord0;
    i32 mWord1;
};
static_assert(sizeof(Bitfield) == 8);

Bitfield operator&(const Bitfield& a, const Bitfield& b);

// A bone of a skeleton template as the model's WAD data holds it.
struct BoneRecord {
    char mName[24];    // NUL-terminated; compared over at most 17 characters
    i32 mValue24;      // read by the strat layer
    i32 mFirstChild;   // 0 = none
    i32 mNextSibling;  // 0 = none
    u8 mReserved36[60];
    float mOffset[4];  // the bone offset, read by the strat layer
    u8 mReserved112[64];
};
static_assert(sizeof(BoneRecord) == 176);
static_assert(offsetof(BoneRecord, mValue24) == 24 && offsetof(BoneRecord, mFirstChild) == 28 &&
              offsetof(BoneRecord, mNextSibling) == 32 && offsetof(BoneRecord, mOffset) == 96);

// Read-only skeleton data carried with a model in a WAD; addresses are
// relocated console addresses.
struct SkeletonTemplate {
    i32 mBoneCount;
    u32 mAnimationTable;       // AnimationTable
    u32 mInverseBindMatrices;  // OMatrix[mBoneCount] (model space to the bone's rest frame), or 0
    i32 mRootBone;             // -1 = none
    Bitfield mBoneMask;
    u32 mBindMatrices;  // OMatrix[mBoneCount]
    u32 mBones;         // BoneRecord[mBoneCount]

    const AnimationTable* GetAnimationTable() const;
    const OMatrix* GetBindMatrices() const;
    const BoneRecord* GetBoneRecord(int i) const;
    // The name of bone record i; empty for an index outside the template.
    const char* GetBoneName(int i) const { return i >= 0 && i < mBoneCount ? GetBoneRecord(i)->mName : ""; }
    // The animation of that name in the template's table, or null.
    const Animation* GetAnimation(const char* name) const;
};
static_assert(sizeof(SkeletonTemplate) == 32);
static_assert(offsetof(SkeletonTemplate, mRootBone) == 12 && offsetof(SkeletonTemplate, mBoneMask) == 16 &&
              offsetof(SkeletonTemplate, mBindMatrices) == 24 && offsetof(SkeletonTemplate, mBones) == 28);

// Per-instance geometry: which bones are used, their scales and offsets.
class GeometryInfo {
public:
    // Arrays of n from heap: usage 1, scale 1.0, offset 0.
    GeometryInfo(TDynamicMemoryManager* heap, int n);
    // Takes the source's arrays over; the source keeps null arrays.
    GeometryInfo(GeometryInfo& other);
    GeometryInfo& operator=(const GeometryInfo&) = delete;
    ~GeometryInfo();

    const char* mPrefix;  // animation name prefix, null = none
    i32* mBoneUsage;      // 0 = bone neither animated nor output
    float* mBoneScale;
    MathLib::Vec3f* mBoneOffset;
    i32 mBoneCount;
    i32 mFlip;  // non-zero mirrors the root conversion
};

class Bone {
public:
    Bone();

    // Adds a contribution of weight w × scale, capped by what the capacity
    // leaves; a negative share adds nothing.
    void AddTransform(const AnimationOrientation* o, const AnimationPosition* p, float weight,
                      float movementScale);
    // Blends this frame's contributions into the pose, newest first; what
    // they weigh short of 1 keeps last frame's pose.
    void BlendTransforms();
    void ClearTransforms();

    Transform mPose;
    float mWeightSum;
    float mCapacity;
    float mScale;
    AnimationTransform* mTransforms;  // newest first
};

class Skeleton {
public:
    static constexpr int kMaxPendingTriggers = 16;

    Skeleton(TDynamicMemoryManager* heap, SkeletonTemplate& t, GeometryInfo& g, const OMatrix* bind);
    virtual ~Skeleton();
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    // Skeletons live in a strat WAD's heap and go back to it when deleted.
    static void* operator new(size_t size, TDynamicMemoryManager* heap);
    static void operator delete(void* p);
    static void operator delete(void* p, TDynamicMemoryManager* heap);

    // With a prefix, prefix + name first, then name alone.
    const Animation* GetAnimation(const char* name) const;
    const Animation* GetAnimation(int n) const;

    // Usage flag of bone i; 0 for an index outside the skeleton.
    int GetBoneUsage(int i) const;
    // The first used bone whose name matches ignoring case over 17
    // characters; -1 if none.
    int GetBoneIndex(const char* name) const;
    int GetBoneCount() const { return mBoneCount; }
    Bone& GetBone(int i) { return mBones[i]; }
    const Bone& GetBone(int i) const { return mBones[i]; }
    const SkeletonTemplate& GetTemplate() const { return *mTemplate; }
    const GeometryInfo& GetGeometry() const { return mGeometry; }
    GeometryInfo& GetGeometry() { return mGeometry; }

    // Local (parent-relative) matrices; entries of unused bones are left.
    void GetBoneMatrices(OMatrix* out) const;

    // Controllers.
    void AddAnimationController(AnimationController* c);
    AnimationController* GetAnimationController(int n) const;
    AnimationController* GetAnimController(const Animation* a) const;
    void AnimStop(const Animation* a);
    void AnimStopAll();
    void AnimClear(const Animation* a);
    void AnimClearAll();
    void UpdateAnimations(float dt);
    void ApplyAnimations();

    // Triggers.
    void AddPendingTrigger(const AnimationTrigger* t);
    int GetPendingTriggerCount() const { return mPendingTriggerCount; }
    const AnimationTrigger* GetPendingTrigger(int i) const { return mPendingTriggers[i]; }
    bool HandleTrigger(const AnimationTrigger* t, Skeleton* skel);
    void HandleTriggers();
    TriggerHandlerList* GetTriggerHandlers() { return mTriggerHandlers; }

protected:
    SkeletonTemplate* mTemplate;
    GeometryInfo mGeometry;
    Bone* mBones;
    i32 mBoneCount;
    AnimationController* mControllers;
    i32 mPendingTriggerCount;
    const AnimationTrigger* mPendingTriggers[kMaxPendingTriggers];
    TriggerHandlerList* mTriggerHandlers;
};

// A skeleton whose model-space matrices take per-bone offsets and rotations
// for one frame.
class OverridableSkeleton : public Skeleton {
public:
    static constexpr int kMaxOverrides = 8;

    struct BoneOverride {
        i32 mBone;
        float mAngle;  // 0: mVector is a model-space offset; else a rotation about it
        MathLib::Vec3f mVector;
    };

    OverridableSkeleton(TDynamicMemoryManager* heap, SkeletonTemplate& t, GeometryInfo& g,
                        const OMatrix* bind);

    // Overrides past the eighth of a frame are dropped.
    void AddBoneOverride(int bone, const MathLib::Vec3f& offset);
    void AddBoneOverride(int bone, const MathLib::Vec3f& axis, float angle);
    void ClearBoneOverrides() { mOverrideCount = 0; }
    int GetOverrideCount() const { return mOverrideCount; }

    // Model-space matrices of the subtree under `bone`: out[b] = local[b]·parent,
    // then the bone's overrides; out and local may be the same array.
    void RecurseAccMatrices(MathLib::Matrix* out, int bone, const MathLib::Matrix& parent,
                            const MathLib::Matrix* local);

private:
    BoneOverride mOverrides[kMaxOverrides];
    i32 mOverrideCount;
};

// The matrix exchanging y and z that bone 0 takes; flip mirrors x.
MathLib::Matrix RootConversionMatrix(bool flip);

// Frees a block of a strat WAD heap through the heap that owns it.
void FreeToOwningHeap(void* p);

}  // namespace DOZU
