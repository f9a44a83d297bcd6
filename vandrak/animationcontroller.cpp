/*
 * Moves animation controllers through time, fades them in and out, and blends their poses into a
 * skeleton's bones. The skeleton keeps them in a linked list, inserted by falling priority.
 * UpdateAnimations walks it, queues triggers and acts on each result: 0 keeps the controller, 1
 * releases it, and 2 means full weight, which lets it clear covered controllers behind it.
 * ApplyAnimations walks the same list, so controllers in front claim bone weight first and later
 * ones share what is left. Both controller kinds, single clip and multi-cycle, use the same time
 * and fade code.
 */
#include "animationcontroller.h"

#include <bit>

#include "MathLib.h"
#include "animation.h"

namespace DOZU {

using MathLib::FloatToInt;
using MathLib::MIN;

namespace {
// Just past the cycle's end, so that a trigger at exactly 1.0 fires.
const float kPastEnd = std::bit_cast<float>(0x3F800347u);
// Where a finished controller holds its time.
const float kLastTime = std::bit_cast<float>(0x3F7FF972u);
}  // namespace

AnimationControllerPool<SimpleAnimationController> gSACPool;

// The pool comes first, then deletion if flagged; with neither, the object is left to its holder.
// The caller must not use c afterwards, which is why the list code unlinks it before this call.
void AnimationController::Release(AnimationController* c) {
    if (c->mOwnerPool && !(c->mFlags & kNotReturned))
        c->mOwnerPool->Return(c);
    else if (c->mFlags & kDelete)
        delete c;
}

// ---- blend management ----

int BlendManagedAnimationController::UpdateAnimation(Skeleton& skel, float dt) {
    const float ts = GetTimeStep();
    // Times here are fractions of a cycle: at 2 cycles per second, a dt of 0.05 gives 0.1. The
    // speed is left out of step0, so a fade-in takes its set seconds even for a slowed clip.
    const float step0 = dt * ts;
    const float step = step0 * mSpeed;
    const float bin = mBlendInTime * ts;
    const float bout = mBlendOutTime * ts;

    if (!IsPlaying()) return (mFlags & kKeep) ? 0 : 1;

    mPreviousTime = mTime;
    // Positive once the last cycle is within its blend-out span: with bout 0.2, no loops left and
    // time 0.9 it is 0.1, half-way through the fade.
    const float fade = bout + mTime - float(mLoops) - 1.0f;
    float out = 0.0f;
    bool stopped = false;  // the last cycle ended and the controller stopped
    // While waiting for the fade-in the time stands still, and so does the
    // trigger window.
    const bool advance = !((mFlags & kWait) && mWeight != 1.0f);
    const float moved = advance ? step : 0.0f;
    mTime += moved;

    if (mTime >= 1.0f) {
        // Finishes the old cycle's triggers before the time is wrapped; the cycles after it are
        // handled below.
        HandleTriggers(skel, mTime - moved, kPastEnd);
        int n = FloatToInt(mTime);
        mTime -= float(n);
        if (mLoops < 0) {
            // A long step can pass whole cycles: a time of 2.3 gives n = 2, so one full cycle
            // fires here and the part up to 0.3 after it.
            for (int i = 0; i < n - 1; ++i) HandleTriggers(skel, 0.0f, kPastEnd);
            HandleTriggers(skel, 0.0f, mTime);
            // Counts below -1 climb by one at each update that wraps, then rest at -1, which loops
            // without end.
            if (mLoops < -1) ++mLoops;
        } else {
            // mLoops counts the cycles still to come after the present one, so 0 is the last cycle
            // and a negative result means the end was passed.
            mLoops -= n;
            out = bout + mTime - float(mLoops) - 1.0f;
            int full = n - 1;  // whole cycles passed over inside the step
            const bool finished = mLoops < 0;
            if (finished) {
                // Only the cycles that were still to play count; every one
                // of them was passed over whole.
                full = n + mLoops;
                // Must follow the sum above, which still needs the overshoot: one loop left and n
                // = 3 give mLoops = -2 and full = 1.
                mLoops = 0;
                // About 0.9999, so the pose stays at the clip's end; the wrapped time would show
                // its start.
                mTime = kLastTime;
                if (bout < 0.0f) {
                    mFlags &= ~kUpdating;  // hold the last pose, still playing
                    out = 0.0f;
                } else {
                    Stop();
                    stopped = true;
                }
            }
            for (int i = 0; i < full; ++i) HandleTriggers(skel, 0.0f, kPastEnd);
            if (!finished) HandleTriggers(skel, 0.0f, mTime);
        }
    } else {
        HandleTriggers(skel, mTime - moved, mTime);
        if (mLoops >= 0) out = fade + step0;
    }

    // A negative blend-in time leaves mWeight as it was set elsewhere, with no fading here.
    // Otherwise the weight grows by step0 / bin: 0.1 over 0.5 adds 0.2 per update.
    if (bin < 0.0f) return 0;
    // A controller that stopped at its end has faded out, even when it
    // landed exactly on the cycle's end with no blend-out span.
    if (out > 0.0f || stopped)
        mWeight = bout == 0.0f ? 0.0f : 1.0f - out / bout;
    else if (bin == 0.0f)
        mWeight = 1.0f;
    else
        mWeight = MIN(mWeight + step0 / bin, 1.0f);

    if (mWeight <= 0.0f) return 1;
    if (mWeight >= 1.0f && !(mFlags & kNoOverride)) return 2;
    return 0;
}

// Reserves this controller's share on each bone before any clip is added. A bone with weight sum
// 0.75 and a controller weight of 0.5 gets capacity 1 and scale 0.5. On false movementScale is not
// set, so callers must test the result first.
bool BlendManagedAnimationController::PrepareBones(Skeleton& skel, float& movementScale) const {
    // Written as a negated test so that a weight that is not a number is turned away too; the loop
    // below divides by the weight.
    if (!IsPlaying() || !(mWeight > 0.0f)) return false;
    for (int i = 0; i < skel.GetBoneCount(); ++i) {
        Bone& b = skel.GetBone(i);
        b.mCapacity = MIN(b.mWeightSum + mWeight, 1.0f);
        b.mScale = (b.mCapacity - b.mWeightSum) / mWeight;
    }
    // While the controller waits for its fade-in its time stands still, so it must add no root
    // movement either.
    movementScale = ((mFlags & kWait) && mWeight < 1.0f) ? 0.0f : mSpeed;
    return true;
}

// ---- simple ----

namespace {
// Callers receive a reference, so the empty set has to live in static storage.
const Bitfield& EmptyCoverage() {
    static const Bitfield empty;
    return empty;
}
}  // namespace

// The clip must not be null, since its blend times are read at once. Flags and the list link are
// left as they were. Returning this lets the call be chained.
SimpleAnimationController* SimpleAnimationController::Initialise(const Animation* a, int priority) {
    mAnimation = a;
    mTime = mPreviousTime = mWeight = 0.0f;
    mLoops = 0;
    mSpeed = 1.0f;
    mBlendInTime = a->GetBlendInSpeed();
    mBlendOutTime = a->GetBlendOutSpeed();
    mPriority = priority;
    return this;
}

void SimpleAnimationController::ApplyAnimation(Skeleton& skel) const {
    float ms;
    if (!mAnimation || !PrepareBones(skel, ms)) return;
    mAnimation->ApplyAnimation(skel, mTime, mWeight, ms, mPreviousTime);
}

float SimpleAnimationController::GetTimeStep() const { return mAnimation ? mAnimation->GetTimeStep() : 0.0f; }

const Bitfield& SimpleAnimationController::GetBoneCoverage() const {
    return mAnimation ? mAnimation->GetBoneCoverage() : EmptyCoverage();
}

void SimpleAnimationController::HandleTriggers(Skeleton& skel, float from, float to) const {
    if (mAnimation) mAnimation->HandleTriggers(skel, from, to);
}

bool SimpleAnimationController::TestAnimationFlag(unsigned short flag) const {
    return mAnimation && mAnimation->TestFlag(flag, mTime);
}

// ---- multi-cycle ----

MultiCycleAnimationController::MultiCycleAnimationController(int priority) { Initialise(priority); }

void MultiCycleAnimationController::Initialise(int priority) {
    for (Track& t : mTracks) t = Track{};
    // Track 0 starts at full weight, so clips put there play without setting any track weight.
    mTracks[0].mWeight = 1.0f;
    mLoops = -1;
    mSpeed = 1.0f;
    mBlendInTime = mBlendOutTime = 0.5f;
    mTime = mPreviousTime = mWeight = 0.0f;
    mPriority = priority;
}

// Expects slots filled from 0 without gaps and rising thresholds. Thresholds 0, 2, 6 and parameter
// 3 give slots 1 and 2 with a share of 0.25 for b. Outside the thresholds the nearest clip is used
// alone, and an empty track gives null for both.
float MultiCycleAnimationController::FindAnimations(int track, const Animation*& a,
                                                    const Animation*& b) const {
    const Track& t = mTracks[track];
    int i = 0;
    while (i < kSlots - 1 && t.mAnimations[i + 1] && t.mThresholds[i + 1] <= t.mParameter) ++i;
    if (i < kSlots - 1 && t.mAnimations[i + 1]) {
        a = t.mAnimations[i];
        b = t.mAnimations[i + 1];
        if (t.mParameter < t.mThresholds[i]) return 0.0f;
        // The divisor is above zero: the search stopped because the next threshold is greater than
        // the parameter, and the line above ensures this one is not.
        return (t.mParameter - t.mThresholds[i]) / (t.mThresholds[i + 1] - t.mThresholds[i]);
    }
    a = b = t.mAnimations[i];
    return 0.0f;
}

int MultiCycleAnimationController::GetFreeTrack() const {
    for (int i = 0; i < kTracks; ++i)
        if (!mTracks[i].mAnimations[0]) return i;
    return -1;
}

int MultiCycleAnimationController::GetAnimTrack(const Animation* a) const {
    for (int i = 0; i < kTracks; ++i)
        for (const Animation* s : mTracks[i].mAnimations)
            if (s && s == a) return i;
    return -1;
}

// The clips share one mTime, so their rates are blended to keep them in step: 1 and 2 cycles per
// second at a share of 0.25 run at 1.25. Track weights are not normalised, so they need to add up
// to 1 for a true average.
float MultiCycleAnimationController::GetTimeStep() const {
    float sum = 0.0f;
    for (int i = 0; i < kTracks; ++i) {
        if (mTracks[i].mWeight == 0.0f) continue;
        const Animation *a, *b;
        float f = FindAnimations(i, a, b);
        if (!a) continue;  // a weighted track without animations adds nothing
        sum += (a->GetTimeStep() * (1.0f - f) + b->GetTimeStep() * f) * mTracks[i].mWeight;
    }
    return sum;
}

void MultiCycleAnimationController::ApplyAnimation(Skeleton& skel) const {
    float ms;
    if (!PrepareBones(skel, ms)) return;
    for (int i = 0; i < kTracks; ++i) {
        const float tw = mTracks[i].mWeight;
        if (tw == 0.0f) continue;
        const Animation *a, *b;
        float f = FindAnimations(i, a, b);
        if (!a) continue;
        a->ApplyAnimation(skel, mTime, tw * mWeight * (1.0f - f), ms, mPreviousTime);
        // With a single clip b equals a and f is 0, so the second pass is skipped. When the track
        // weights add up to 1, the shares add up to mWeight, the amount PrepareBones reserved.
        if (b != a) b->ApplyAnimation(skel, mTime, tw * mWeight * f, ms, mPreviousTime);
    }
}

const Bitfield& MultiCycleAnimationController::GetBoneCoverage() const {
    // The set is rebuilt in a member on each call, so the returned reference changes with the next
    // call on this controller. Tracks of zero weight count too.
    mCoverage.Initialise(0);
    for (const Track& t : mTracks)
        for (const Animation* a : t.mAnimations)
            if (a) mCoverage |= a->GetBoneCoverage();
    return mCoverage;
}

// Clips fire whatever their track weight or the parameter, so one held in two slots queues its
// triggers twice.
void MultiCycleAnimationController::HandleTriggers(Skeleton& skel, float from, float to) const {
    for (const Track& t : mTracks)
        for (const Animation* a : t.mAnimations)
            if (a) a->HandleTriggers(skel, from, to);
}

bool MultiCycleAnimationController::TestAnimationFlag(unsigned short flag) const {
    for (const Track& t : mTracks)
        for (const Animation* a : t.mAnimations)
            if (a && a->TestFlag(flag, mTime)) return true;
    return false;
}

// ---- the skeleton's list ----

void Skeleton::AddAnimationController(AnimationController* c) {
    // Adding a controller that already plays changes nothing: it keeps its time and its place.
    if (c->IsPlaying()) return;
    // A stopped controller may still be in the list: take it out before it
    // goes in again at its place.
    for (AnimationController** link = &mControllers; *link; link = &(*link)->mNext) {
        // Walking the links rather than the nodes lets the head be removed like any other entry.
        if (*link == c) {
            *link = c->mNext;
            break;
        }
    }
    c->Start();
    AnimationController** link = &mControllers;
    while (*link && (*link)->GetPriority() > c->GetPriority()) link = &(*link)->mNext;
    // The search passes strictly higher priorities, so a newcomer goes in front of its equals and
    // claims bone weight before them: adding 3 to 5, 3, 3 puts it right after the 5.
    c->mNext = *link;
    *link = c;
}

AnimationController* Skeleton::GetAnimationController(int n) const {
    AnimationController* c = mControllers;
    for (; c && n > 0; --n) c = c->mNext;
    // A negative n skips the loop and gives null, as does an n past the end of the list.
    return n == 0 ? c : nullptr;
}

AnimationController* Skeleton::GetAnimController(const Animation* a) const {
    for (AnimationController* c = mControllers; c; c = c->mNext)
        if (c->IsAnimPlaying(a)) return c;
    return nullptr;
}

// Stopped controllers stay in the list until the next UpdateAnimations drops them, unless kKeep
// holds them there. AnimClear takes them out at once.
void Skeleton::AnimStop(const Animation* a) {
    for (AnimationController* c = mControllers; c; c = c->mNext)
        if (c->IsAnimPlaying(a)) c->Stop();
}

void Skeleton::AnimStopAll() {
    for (AnimationController* c = mControllers; c; c = c->mNext) c->Stop();
}

namespace {
// Unlinks and releases every controller after *link that `match` selects.
template <typename F>
void ClearWhere(AnimationController** link, F match) {
    while (AnimationController* c = *link) {
        // After a removal link stays where it is, as it already holds the next controller; moving
        // on would skip one.
        if (match(c)) {
            *link = c->mNext;
            c->mNext = nullptr;
            c->Stop();
            AnimationController::Release(c);
        } else {
            link = &c->mNext;
        }
    }
}
}  // namespace

void Skeleton::AnimClear(const Animation* a) {
    ClearWhere(&mControllers, [a](AnimationController* c) { return c->IsAnimPlaying(a); });
}

void Skeleton::AnimClearAll() {
    ClearWhere(&mControllers, [](AnimationController*) { return true; });
}

void Skeleton::UpdateAnimations(float dt) {
    // The pending triggers belong to one update, so the count starts again before the controllers
    // queue theirs.
    mPendingTriggerCount = 0;
    AnimationController** link = &mControllers;
    while (AnimationController* c = *link) {
        int r = c->UpdateAnimation(*this, dt);
        if (r == 1) {
            *link = c->mNext;
            c->mNext = nullptr;
            c->Stop();
            AnimationController::Release(c);
            continue;
        }
        if (r == 2) {
            // This controller fills the bones it covers, so one behind it whose template-masked
            // bones all lie within them has nothing left to add. A clip for the arms alone does
            // not remove a walk that also moves the legs.
            const Bitfield& cov = c->GetBoneCoverage();
            const Bitfield& mask = mTemplate->mBoneMask;
            ClearWhere(&c->mNext, [&](AnimationController* d) {
                return !(d->mFlags & AnimationController::kProtected) &&
                       cov.Covers(d->GetBoneCoverage() & mask);
            });
        }
        link = &c->mNext;
    }
    // Runs after the walk, so a trigger that adds or clears controllers cannot upset link in the
    // middle of the list.
    HandleTriggers();
}

void Skeleton::ApplyAnimations() {
    for (AnimationController* c = mControllers; c; c = c->mNext) c->ApplyAnimation(*this);

    // The root bone is filled up to a whole weight with the identity.
    static const AnimationOrientation kIdentityOrientation{0, 0, 0, -1024};
    static const AnimationPosition kIdentityPosition{0.0f, 0.0f, 0.0f};
    int root = mTemplate->mRootBone;
    if (root != -1 && GetBoneUsage(root)) {
        Bone& b = mBones[root];
        // Same rule as PrepareBones with a weight of 1: a root sum of 0.75 leaves 0.25 for the
        // identity, and a full root leaves nothing.
        b.mCapacity = MIN(b.mWeightSum + 1.0f, 1.0f);
        b.mScale = b.mCapacity - b.mWeightSum;
        b.AddTransform(&kIdentityOrientation, &kIdentityPosition, 1.0f, 1.0f);
    }

    // Has to come last, once the controllers and the root's identity have added their transforms.
    for (int i = 0; i < mBoneCount; ++i) mBones[i].BlendTransforms();
}

}  // namespace DOZU
