// Animations: keyframed clips for a subset of a skeleton's bones over one
// cycle (time 0 to 1). They come ready-made inside WAD data; their
// virtual-table word is set through the WAD pointer table at load, and a
// skeleton template finds them by name through a hash table.
#pragma once
#include <cstddef>

#include "skeleton.h"
#include "transform.h"
#include "types.h"

namespace DOZU {

struct AnimationTrigger;

// A string with its length and a case-blind hash. Mode 1 owns a private
// copy of the text; other modes (2 for look-up keys) borrow the caller's.
struct HashedString {
    static constexpr i32 kOwned = 1;
    static constexpr i32 kBorrowed = 2;

    u32 mText;  // console address of the text
    u32 mLength;
    i32 mMode;
    u32 mHash;

    HashedString() : mText(0), mLength(0), mMode(kBorrowed), mHash(0) {}
    explicit HashedString(const char* s, i32 mode = kBorrowed) : HashedString() {
        mMode = mode;
        SetString(s);
    }
    HashedString(const HashedString&) = delete;
    HashedString& operator=(const HashedString&) = delete;
    ~HashedString();

    void SetString(const char* s);
    const char* GetText() const;

    // Hash of the first `length` characters, letters taken as lower case.
    static u32 Hash(const char* s, u32 length);
    static u32 Hash(const char* s);
};
static_assert(sizeof(HashedString) == 16);
static_assert(offsetof(HashedString, mLength) == 4 && offsetof(HashedString, mMode) == 8 &&
              offsetof(HashedString, mHash) == 12);

class Animation;

// An animation kind's operations in slot order.
struct AnimationVtbl {
    void (*ApplyAnimation)(const Animation&, Skeleton&, float t, float weight, float movementScale,
                           float previousT);
    float (*GetTimeStep)(const Animation&);
    float (*GetTime)(const Animation&);
    float (*GetBlendInSpeed)(const Animation&);
    float (*GetBlendOutSpeed)(const Animation&);
    int (*GetDefaultPriority)(const Animation&);
    const Bitfield& (*GetBoneCoverage)(const Animation&);
    void (*HandleTriggers)(const Animation&, Skeleton&, float from, float to);
    bool (*TestFlag)(const Animation&, unsigned short flag, float t);
    void (*Destroy)(Animation&);
};

// The head every animation starts with: its virtual-table word.
class Animation {
public:
    // Adds the bracketing keys of every track at time t to the bones.
    void ApplyAnimation(Skeleton& s, float t, float weight, float movementScale, float previousT) const {
        Vtbl().ApplyAnimation(*this, s, t, weight, movementScale, previousT);
    }
    float GetTimeStep() const { return Vtbl().GetTimeStep(*this); }  // cycles per second
    float GetTime() const { return Vtbl().GetTime(*this); }          // seconds per cycle
    float GetBlendInSpeed() const { return Vtbl().GetBlendInSpeed(*this); }
    float GetBlendOutSpeed() const { return Vtbl().GetBlendOutSpeed(*this); }
    int GetDefaultPriority() const { return Vtbl().GetDefaultPriority(*this); }
    const Bitfield& GetBoneCoverage() const { return Vtbl().GetBoneCoverage(*this); }
    // Queues on the skeleton every trigger with from <= time < to.
    void HandleTriggers(Skeleton& s, float from, float to) const {
        Vtbl().HandleTriggers(*this, s, from, to);
    }
    bool TestFlag(unsigned short flag, float t) const { return Vtbl().TestFlag(*this, flag, t); }

    const AnimationVtbl& Vtbl() const { return *FromVtblWord(mVtbl); }

    u32 mVtbl;

private:
    static const AnimationVtbl* FromVtblWord(u32 word);
};
static_assert(sizeof(Animation) == 4);

// A flag event: the flag has the value from its time on.
struct AnimationFlagEvent {
    u16 mFlag;
    u16 mValue;
    float mTime;
};
static_assert(sizeof(AnimationFlagEvent) == 8);

// The one kind of animation, as it lies in WAD data.
struct SingleAnimation {
    Animation mBase;
    HashedString mName;
    u32 mNext;        // Animation: next in the same hash bucket
    i32 mTrackCount;  // N
    u32 mTrackBones;  // i32[N]: bone, or ~bone for a track whose position never changes
    i32 mKeyCount;    // K
    u32 mKeyTimes;    // float[K], ascending
    u32 mKeyBlock;
    u32 mOrientationKeys;  // K addresses of N AnimationOrientations
    u32 mPositionKeys;     // K addresses of AnimationPosition runs
    float mTimeStep;       // cycles per second
    float mBlendInTime;    // seconds
    float mBlendOutTime;   // seconds; negative holds the last pose
    i32 mDefaultPriority;
    Bitfield mBoneCoverage;
    i32 mMovementTrack;  // the track carrying root movement; none if out of range
    i32 mTriggerCount;
    u32 mTriggers;  // AnimationTrigger[mTriggerCount]
    i32 mCount88;
    u32 mArray92;
    i32 mCount96;
    u32 mArray100;
    i32 mFlagEventCount;
    u32 mFlagEvents;  // AnimationFlagEvent[mFlagEventCount]

    static const SingleAnimation& From(const Animation& a) {
        return reinterpret_cast<const SingleAnimation&>(a);
    }
    const Animation& AsAnimation() const { return mBase; }
    const char* GetName() const { return mName.GetText(); }
    const Animation* GetNext() const;

    // The operations of the kind; its address goes into the WAD pointer
    // table at start-up.
    static const AnimationVtbl kVtbl;
    static void InstallVirtualTable();
};
static_assert(sizeof(SingleAnimation) == 112);
static_assert(
    offsetof(SingleAnimation, mName) == 4 && offsetof(SingleAnimation, mNext) == 20 &&
    offsetof(SingleAnimation, mTrackCount) == 24 && offsetof(SingleAnimation, mTrackBones) == 28 &&
    offsetof(SingleAnimation, mKeyCount) == 32 && offsetof(SingleAnimation, mKeyTimes) == 36 &&
    offsetof(SingleAnimation, mKeyBlock) == 40 && offsetof(SingleAnimation, mOrientationKeys) == 44 &&
    offsetof(SingleAnimation, mPositionKeys) == 48 && offsetof(SingleAnimation, mTimeStep) == 52 &&
    offsetof(SingleAnimation, mBlendInTime) == 56 && offsetof(SingleAnimation, mBlendOutTime) == 60 &&
    offsetof(SingleAnimation, mDefaultPriority) == 64 && offsetof(SingleAnimation, mBoneCoverage) == 68 &&
    offsetof(SingleAnimation, mMovementTrack) == 76 && offsetof(SingleAnimation, mTriggerCount) == 80 &&
    offsetof(SingleAnimation, mTriggers) == 84 && offsetof(SingleAnimation, mCount88) == 88 &&
    offsetof(SingleAnimation, mCount96) == 96 && offsetof(SingleAnimation, mFlagEventCount) == 104 &&
    offsetof(SingleAnimation, mFlagEvents) == 108);

// Animations by name: bucket i chains those whose hash & (count - 1) = i.
struct AnimationTable {
    u32 mBucketCount;  // a power of two
    u32 mBuckets;      // Animation addresses

    // The first animation of the key's name (ignoring case), or null.
    const Animation* Get(const HashedString& key) const;
};
static_assert(sizeof(AnimationTable) == 8);

}  // namespace DOZU
