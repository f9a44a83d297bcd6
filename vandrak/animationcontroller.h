// Animation controllers: each plays animations on one skeleton with its own
// time, loop count, fade weight and priority. A skeleton keeps them in a
// list in descending priority, advances them and lets them add their bone
// contributions each frame.
#pragma once
#include "skeleton.h"
#include "types.h"

namespace DOZU {

class Animation;
class AnimationController;

// Where a pooled controller goes back when it is removed.
class AnimationControllerPoolBase {
public:
    virtual void Return(AnimationController* c) = 0;
    virtual ~AnimationControllerPoolBase() = default;
};

class AnimationController {
public:
    static constexpr u32 kPlaying = 0x80000000u;
    static constexpr u32 kUpdating = 0x40000000u;
    static constexpr u32 kWait = 0x20;         // no time or movement until fully faded in
    static constexpr u32 kNotReturned = 0x10;  // not returned to its pool when removed
    static constexpr u32 kKeep = 0x08;         // stays in the list when stopped
    static constexpr u32 kDelete = 0x04;       // deleted when removed (unless returned)
    static constexpr u32 kNoOverride = 0x02;   // never removes lower controllers
    static constexpr u32 kProtected = 0x01;    // never removed by a higher controller

    virtual ~AnimationController() = default;
    virtual void ApplyAnimation(Skeleton& s) const = 0;
    // 0 keep; 1 remove; 2 fully faded in (may remove what it covers).
    virtual int UpdateAnimation(Skeleton& s, float dt) = 0;
    virtual void SetTime(float t) = 0;
    virtual float GetTime() const = 0;
    virtual bool IsAnimPlaying(const Animation* a) const = 0;
    virtual int GetPriority() const = 0;
    virtual const Bitfield& GetBoneCoverage() const = 0;
    virtual void HandleTriggers(Skeleton& s, float from, float to) const = 0;
    virtual bool TestAnimationFlag(unsigned short) const { return false; }
    virtual bool IsPlaying() const { return (mFlags & kPlaying) != 0; }
    virtual bool IsUpdating() const { return (mFlags & kUpdating) != 0; }
    virtual void Stop() { mFlags &= ~(kPlaying | kUpdating); }
    virtual void Start() { mFlags |= kPlaying | kUpdating; }

    // Removal: back to the owner pool unless kNotReturned; else deleted if
    // kDelete; else left to its owner.
    static void Release(AnimationController* c);

    AnimationController* mNext = nullptr;  // the skeleton's list, or the pool's free list
    AnimationControllerPoolBase* mOwnerPool = nullptr;
    u32 mFlags = 0;
};

// Playback time, loops and fading shared by the controller kinds.
class BlendManagedAnimationController : public AnimationController {
public:
    int UpdateAnimation(Skeleton& s, float dt) override;
    void SetTime(float t) override { mTime = t; }
    float GetTime() const override { return mTime; }
    int GetPriority() const override { return mPriority; }
    virtual float GetTimeStep() const = 0;  // cycles per second

    float mTime = 0.0f;  // 0 <= time < 1
    float mPreviousTime = 0.0f;
    float mWeight = 0.0f;
    i32 mLoops = 0;  // cycles after the current one; negative = for ever
    float mSpeed = 1.0f;
    float mBlendInTime = 0.0f;   // seconds
    float mBlendOutTime = 0.0f;  // seconds; negative holds the last pose
    i32 mPriority = 0;

protected:
    // Sets every bone's capacity and scale so that this controller takes at
    // most its weight of what higher ones left; returns false when it adds
    // nothing. movementScale receives the root-movement factor.
    bool PrepareBones(Skeleton& s, float& movementScale) const;
};

class SimpleAnimationController : public BlendManagedAnimationController {
public:
    SimpleAnimationController* Initialise(const Animation* a, int priority);

    void ApplyAnimation(Skeleton& s) const override;
    float GetTimeStep() const override;
    const Bitfield& GetBoneCoverage() const override;
    void HandleTriggers(Skeleton& s, float from, float to) const override;
    bool TestAnimationFlag(unsigned short flag) const override;
    bool IsAnimPlaying(const Animation* a) const override { return mAnimation == a; }

    const Animation* mAnimation = nullptr;
};

// Up to four tracks, each blending between up to four phase-locked
// animations by a parameter; all tracks share one time.
class MultiCycleAnimationController : public BlendManagedAnimationController {
public:
    static constexpr int kTracks = 4;
    static constexpr int kSlots = 4;

    struct Track {
        const Animation* mAnimations[kSlots];
        float mThresholds[kSlots];
        float mParameter;
        float mWeight;
    };

    explicit MultiCycleAnimationController(int priority = 0);
    void Initialise(int priority);

    // The pair to blend on a track and the factor toward b.
    float FindAnimations(int track, const Animation*& a, const Animation*& b) const;
    int GetFreeTrack() const;
    int GetAnimTrack(const Animation* a) const;

    void ApplyAnimation(Skeleton& s) const override;
    float GetTimeStep() const override;
    const Bitfield& GetBoneCoverage() const override;
    void HandleTriggers(Skeleton& s, float from, float to) const override;
    bool TestAnimationFlag(unsigned short flag) const override;
    bool IsAnimPlaying(const Animation* a) const override { return GetAnimTrack(a) >= 0; }

    Track mTracks[kTracks];

private:
    mutable Bitfield mCoverage;  // union of the slots' coverage, rebuilt on demand
};

// Controllers in chunks of 1,025: element 0 of a chunk links to the previous
// chunk, elements 1 to 1,024 are handed out.
template <typename T>
class AnimationControllerPool : public AnimationControllerPoolBase {
public:
    static constexpr int kChunk = 1025;

    AnimationControllerPool() = default;
    AnimationControllerPool(const AnimationControllerPool&) = delete;
    AnimationControllerPool& operator=(const AnimationControllerPool&) = delete;
    ~AnimationControllerPool() override {
        while (mChunks) {
            T* chunk = mChunks;
            mChunks = static_cast<T*>(chunk[0].mNext);
            delete[] chunk;
        }
    }

    // A free controller with this pool as its owner.
    T* Get() {
        if (!mFree) {
            T* chunk = new T[kChunk];
            chunk[0].mNext = mChunks;
            mChunks = chunk;
            for (int i = 1; i < kChunk; ++i) chunk[i].mNext = i + 1 < kChunk ? &chunk[i + 1] : mFree;
            mFree = &chunk[1];
        }
        T* c = static_cast<T*>(mFree);
        mFree = c->mNext;
        c->mNext = nullptr;
        c->mOwnerPool = this;
        return c;
    }
    void Return(AnimationController* c) override {
        c->mNext = mFree;
        mFree = c;
    }

private:
    AnimationController* mFree = nullptr;
    T* mChunks = nullptr;
};

extern AnimationControllerPool<SimpleAnimationController> gSACPool;

}  // namespace DOZU
