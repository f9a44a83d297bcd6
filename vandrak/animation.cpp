/*
 * Finds keyframed clips by name and adds their pose at a given time to a skeleton's bones. A
 * look-up goes from the skeleton, which tries its prefix first, to the template, which builds a
 * hashed key, and on to the table, which walks one bucket's chain. Calls on a found clip go
 * through a table of plain functions whose address is put in the WAD pointer table at start-up, so
 * that it is there when WAD data is loaded. References inside the clip data are 32-bit console
 * addresses, and FromAddr turns them into pointers.
 */
#include "animation.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "MathLib.h"
#include "animationtrigger.h"
#include "ps2/addr.h"
#include "wadfile.h"

namespace DOZU {

using MathLib::FloatToInt;
using MathLib::MAX;
using MathLib::MIN;

// ---- names ----

HashedString::~HashedString() {
    if (mMode == kOwned) delete[] FromAddr<char>(mText);
}

const char* HashedString::GetText() const { return FromAddr<const char>(mText); }

// Starts from the length and folds in one lower-cased character at a time: "A" and "a" both give
// (1 * 31) ^ 97 = 126. WAD names carry their hash ready-made, so changing any step here would make
// them impossible to find.
u32 HashedString::Hash(const char* s, u32 length) {
    u32 h = length;
    for (u32 i = 0; i < length; ++i) {
        // The explicit signed char gives bytes above 127 the same negative value on every
        // platform, whatever the sign of plain char.
        i32 c = static_cast<signed char>(s[i]);
        if (c >= 'A' && c <= 'Z') c += 32;
        h *= 31;
        h ^= h >> 7;
        h ^= u32(c);
    }
    return h;
}

u32 HashedString::Hash(const char* s) { return Hash(s, u32(std::strlen(s))); }

void HashedString::SetString(const char* s) {
    // The old text goes before s is read, so s must not point into the text this string owns.
    if (mMode == kOwned) delete[] FromAddr<char>(mText);
    mLength = u32(std::strlen(s));
    if (mMode == kOwned) {
        char* copy = new char[mLength + 1];
        std::memcpy(copy, s, mLength + 1);
        mText = ToAddr(copy);
    } else {
        // The address alone is kept, so the caller's text has to outlive this string.
        mText = ToAddr(s);
    }
    mHash = Hash(s, mLength);
}

// ---- the table ----

const Animation* AnimationTable::Get(const HashedString& key) const {
    if (mBucketCount == 0 || mBuckets == 0) return nullptr;
    const u32* buckets = FromAddr<const u32>(mBuckets);
    // The mask works as a remainder because the bucket count is a power of two: hash 126 with 8
    // buckets gives bucket 6.
    for (const Animation* a = FromAddr<const Animation>(buckets[key.mHash & (mBucketCount - 1)]); a;
         a = SingleAnimation::From(*a).GetNext()) {
        const HashedString& name = SingleAnimation::From(*a).mName;
        // Comparing two numbers first spares most text comparisons; the text still decides, since
        // different names can share a hash and a length.
        if (name.mHash != key.mHash || name.mLength != key.mLength) continue;
        if (key.mLength == 0 || name.mText == key.mText || strcasecmp(name.GetText(), key.GetText()) == 0)
            return a;
    }
    return nullptr;
}

const Animation* SkeletonTemplate::GetAnimation(const char* name) const {
    // A key borrows its text by console address, and the caller's text may
    // lie on a stack outside console memory: the key reads a copy (cut to
    // the buffer) that lives in it.
    static char text[1024];
    // The buffer is shared between calls, so this must not run on two threads at once. A null name
    // becomes the empty string, and a name over 1023 characters is looked up by its first 1023.
    std::snprintf(text, sizeof(text), "%s", name ? name : "");
    HashedString key(text);
    const AnimationTable* table = GetAnimationTable();
    return table ? table->Get(key) : nullptr;
}

// A prefixed clip wins over the plain one: prefix "a_" and name "run" try "a_run" first, then
// "run".
const Animation* Skeleton::GetAnimation(const char* name) const {
    if (mGeometry.mPrefix) {
        char joined[1024];
        std::snprintf(joined, sizeof(joined), "%s%s", mGeometry.mPrefix, name ? name : "");
        if (const Animation* a = mTemplate->GetAnimation(joined)) return a;
    }
    return mTemplate->GetAnimation(name);
}

const Animation* Skeleton::GetAnimation(int n) const {
    char text[16];
    std::snprintf(text, sizeof(text), "%d", n);
    return GetAnimation(text);
}

// ---- the virtual table word ----

const AnimationVtbl* Animation::FromVtblWord(u32 word) { return FromAddr<const AnimationVtbl>(word); }

const Animation* SingleAnimation::GetNext() const { return FromAddr<const Animation>(mNext); }

namespace {

const SingleAnimation& S(const Animation& a) { return SingleAnimation::From(a); }

template <typename T>
const T* Array(u32 word) {
    return FromAddr<const T>(word);
}

void ApplySingle(const Animation& anim, Skeleton& skel, float t, float w, float ms, float tp) {
    const SingleAnimation& a = S(anim);
    const int N = a.mTrackCount, K = a.mKeyCount;
    if (N <= 0 || K <= 0) return;
    const float* time = Array<float>(a.mKeyTimes);

    // The keys around t: time[k] <= t < time[k + 1]. A clip of one key, or a
    // time outside the keys, holds the nearest key rather than reading past
    // the key times.
    int k = 0;
    float u = 0.0f, split = 1.0f;
    if (K >= 2) {
        // The first guess takes the keys as evenly spaced, and the two loops then correct it. The
        // limit of K - 2 keeps key k + 1 inside the arrays.
        k = MIN(MAX(FloatToInt(t * float(K - 1)), 0), K - 2);
        while (k > 0 && t < time[k]) --k;
        while (k < K - 2 && time[k + 1] <= t) ++k;
        float span = time[k + 1] - time[k];
        // Two keys at the same time would divide by zero; u then stays 0 and key k is used alone.
        if (span > 0.0f) {
            u = (t - time[k]) / span;
            if (!(u >= 0.0f)) u = 0.0f;  // before the first key (or not a number)
            if (u > 1.0f) u = 1.0f;      // after the last key
            // The share of this frame's movement inside this key interval.
            float m = t < tp ? tp - 1.0f : tp;
            // With keys at 0.4 and 0.6, t = 0.5 and tp = 0.3, u is 0.5 and um is -0.5, so split is
            // 0.5: half the step lay in this interval. A step wholly inside it gives 1.
            float um = (m - time[k]) / span;
            split = um >= 0.0f ? 1.0f : u / (u - um);
        }
    }

    const i32* bones = Array<i32>(a.mTrackBones);
    const u32* okeys = Array<u32>(a.mOrientationKeys);
    const u32* pkeys = Array<u32>(a.mPositionKeys);
    int moving = 0;  // tracks before this one whose position changes
    for (int i = 0; i < N; ++i) {
        i32 entry = bones[i];
        // Bone 5 with a fixed position is stored as -6, and ~(-6) is 5. The complement also works
        // for bone 0, stored as -1.
        int b = entry < 0 ? ~entry : entry;
        int n = moving;
        // Counted before the skip below, because the position runs hold moving tracks even for
        // unused bones. For entries 3, ~5, 4 the third track reads place 1 of a run.
        if (entry >= 0) ++moving;
        if (!skel.GetBoneUsage(b)) continue;  // unused, or not a bone of this skeleton
        Bone& bone = skel.GetBone(b);
        auto orient = [&](int j) { return Array<AnimationOrientation>(okeys[j]) + i; };
        auto pos = [&](int j) {
            return (j == 0 || entry < 0) ? Array<AnimationPosition>(pkeys[0]) + i
                                         : Array<AnimationPosition>(pkeys[j]) + n;
        };
        bool movement = i == a.mMovementTrack;
        float trackMs = movement ? ms : 1.0f;
        // Exactly on a key the next one has no share. This also keeps a clip of one key from
        // reading a second.
        if (u == 0.0f) {
            if (w != 0.0f) bone.AddTransform(orient(k), pos(k), w, trackMs);
            continue;
        }
        // The weight is cut to the room left on the bone before it is shared out, so both keys
        // keep their proportion. Capacity 1, sum 0.75 and w 0.5 leave 0.25, or 0.125 for each key
        // when f is 0.5.
        float c = MIN(MAX(bone.mCapacity - bone.mWeightSum, 0.0f), w);
        float f = movement ? split : u;
        float wk = c * (1.0f - f), wk1 = c * f;
        if (wk != 0.0f) bone.AddTransform(orient(k), pos(k), wk, trackMs);
        if (wk1 != 0.0f) bone.AddTransform(orient(k + 1), pos(k + 1), wk1, trackMs);
    }
}

float TimeStep(const Animation& a) { return S(a).mTimeStep; }
float Time(const Animation& a) { return 1.0f / S(a).mTimeStep; }
float BlendIn(const Animation& a) { return S(a).mBlendInTime; }
float BlendOut(const Animation& a) { return S(a).mBlendOutTime; }
int Priority(const Animation& a) { return S(a).mDefaultPriority; }
const Bitfield& Coverage(const Animation& a) { return S(a).mBoneCoverage; }

// The window leaves out its end, so a trigger on the border of two successive windows is queued
// once, by the second.
void Triggers(const Animation& anim, Skeleton& skel, float from, float to) {
    const SingleAnimation& a = S(anim);
    const AnimationTrigger* t = Array<AnimationTrigger>(a.mTriggers);
    for (int i = 0; i < a.mTriggerCount; ++i)
        if (from <= t[i].mTime && t[i].mTime < to) skel.AddPendingTrigger(&t[i]);
}

// The loop stops at the first event after t, so events must be in ascending time. The last
// matching one wins: on at 0.2 and off at 0.6 reads true at 0.5, and false before 0.2.
bool Flag(const Animation& anim, unsigned short flag, float t) {
    const SingleAnimation& a = S(anim);
    const AnimationFlagEvent* e = Array<AnimationFlagEvent>(a.mFlagEvents);
    bool value = false;
    for (int i = 0; i < a.mFlagEventCount && e[i].mTime <= t; ++i)
        if (e[i].mFlag == flag) value = e[i].mValue != 0;
    return value;
}

// WAD-resident animations go with their WAD's memory.
void Destroy(Animation&) {}

// Constructed during static initialisation. kVtbl is defined further down, but its address alone
// is needed here.
struct Installer {
    Installer() { SingleAnimation::InstallVirtualTable(); }
} gInstaller;

}  // namespace

// The order must match the fields of AnimationVtbl. Several slots share a signature, so swapping
// TimeStep and Time, for instance, would still compile.
const AnimationVtbl SingleAnimation::kVtbl = {ApplySingle, TimeStep, Time,     BlendIn, BlendOut,
                                              Priority,    Coverage, Triggers, Flag,    Destroy};

void SingleAnimation::InstallVirtualTable() { gWadPointerTable[kWadPtrSingleAnimationVtbl] = ToAddr(&kVtbl); }

}  // namespace DOZU
