// Animation, skeleton and bone commands. Animations are named by number
// through the strat's skeleton; a command given an animation or a bone its
// skeleton does not hold, or used on a strat without a skeleton, does
// nothing (a function answers 0).
#include "animation.h"
#include "animationcontroller.h"
#include "debugprint.h"
#include "skeleton.h"
#include "stratcom.h"

using DOZU::Animation;
using DOZU::AnimationController;
using DOZU::MultiCycleAnimationController;
using DOZU::SimpleAnimationController;
using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

namespace {

// An argument of 0 becomes an empty text, so the bone lookups do not receive a null pointer.
const char* Text(const MurlVar& a) { return a.u ? FromAddr<const char>(a.u) : ""; }
// May return null; BoneIndex accepts that and answers -1, so the bone commands need no test of
// their own.
CStrat* AnimOther(const MurlVar& a) { return a.u ? FromAddr<CStrat>(a.u) : nullptr; }

// The skeleton's first controller playing animation n, or null.
AnimationController* Controller(CStrat* s, i32 n) {
    // The skeleton is not tested here: a non-null animation is taken as proof that the strat has
    // one.
    const Animation* anim = s->GetAnim(n);
    return anim ? s->mSkeleton->GetAnimController(anim) : nullptr;
}
DOZU::BlendManagedAnimationController* Blended(CStrat* s, i32 n) {
    // The cast is unchecked, so controllers added to a strat's skeleton have to derive from the
    // blend-managed class. Null stays null.
    return static_cast<DOZU::BlendManagedAnimationController*>(Controller(s, n));
}

// The track of the strat's current multi-cycle controller holding
// animation n, or null.
MultiCycleAnimationController::Track* TrackOf(CStrat* s, i32 n) {
    // Looks in the strat's current controller alone, so an animation played through Play has no
    // track here.
    if (!s->mController) return nullptr;
    const Animation* anim = s->GetAnim(n);
    if (!anim) return nullptr;
    const int t = s->mController->GetAnimTrack(anim);
    return t < 0 ? nullptr : &s->mController->mTracks[t];
}

void Play(CStrat* s, i32 n, i32 loops) {
    // Set before the lookup, so it holds the requested number even when the skeleton lacks that
    // animation. Callers have to check mSkeleton first.
    s->mCurrentAnim = n;
    const Animation* anim = s->GetAnim(n);
    if (!anim) return;
    SimpleAnimationController* c = DOZU::gSACPool.Get()->Initialise(anim, anim->GetDefaultPriority());
    // The loop mode is in place before the skeleton receives the controller.
    c->mLoops = loops;
    s->mSkeleton->AddAnimationController(c);
}

// Puts `count` animations into one track, keys 0, 1, 2, ...: of a new
// controller (which then gets the loop mode) or of a free track of the
// strat's current one.
void AnimBlendPlay(CStrat* s, const MurlVar* a, int count, i32 loops, bool newController) {
    if (!s->mSkeleton) return;
    // count must not exceed kSlots; the commands below pass 1 to 4.
    const Animation* anims[MultiCycleAnimationController::kSlots];
    // All animations are looked up before any controller is touched, so one missing animation
    // leaves the strat's playback and mCurrentAnim as they were.
    for (int i = 0; i < count; ++i)
        if (!(anims[i] = s->GetAnim(a[i].i))) return;
    MultiCycleAnimationController* c;
    if (newController) {
        c = s->GetNewMultiAnimController();
        // The first animation stands for the whole blend: it gives the current number and, on the
        // next line, the priority.
        s->mCurrentAnim = a[0].i;
        c->Initialise(anims[0]->GetDefaultPriority());
    } else {
        c = s->mController;
        if (!c) return;
    }
    const int track = c->GetFreeTrack();
    // Without a free track the animations are dropped. Slots from count upwards are not written
    // here.
    if (track >= 0) {
        MultiCycleAnimationController::Track& t = c->mTracks[track];
        for (int i = 0; i < count; ++i) {
            t.mAnimations[i] = anims[i];
            t.mThresholds[i] = float(i);
        }
    }
    // The strat's current controller was handed to the skeleton when it was created, so it must
    // not be added a second time.
    if (!newController) return;
    c->mLoops = loops;
    s->mSkeleton->AddAnimationController(c);
}

// Bone k of a strat: the index, or -1 without a skeleton or such a bone.
int BoneIndex(const CStrat* s, const char* name) {
    // The matrices are tested as well because callers index mBoneMatrices with the result without
    // further checks.
    if (!s || !s->mSkeleton || !s->mBoneMatrices) return -1;
    const int k = s->mSkeleton->GetBoneIndex(name);
    // A bone may exist in the skeleton yet lie beyond the matrices: with 20 matrices, bone 19
    // passes and bone 20 gives -1.
    return k >= 0 && u32(k) < s->mBoneMatrixCount ? k : -1;
}

// The bone's model-space frame: the template's matrix undone from the
// skinning matrix.
Matrix BoneFrame(const CStrat* s, int k) {
    const DOZU::SkeletonTemplate* t = s->mSkelTemplate;
    // Without template matrices the skinning matrix itself serves as the frame.
    if (!t || !t->mInverseBindMatrices) return s->mBoneMatrices[k];
    // Inverts a local copy, since the template's own matrix must stay unchanged.
    Matrix inv = FromAddr<const DOZU::OMatrix>(t->mInverseBindMatrices)[k];
    inv.SelfInvert();
    // Points are row vectors, so the skinning matrix is the template's matrix times the bone
    // frame. Multiplying by the inverse on the left cancels the first factor; the other order
    // would not.
    return inv * s->mBoneMatrices[k];
}

// Row vector times matrix: row 3 is the translation, scaled by w. With unrotated axes and row 3 at
// (10,0,0,1), the point (1,2,3,1) becomes (11,2,3,1); with w 0 it would not be moved.
Vec4f WorldPoint(const Vec4f& p, const Matrix& d) {
    return d.GetRow(0) * p.x + d.GetRow(1) * p.y + d.GetRow(2) * p.z + d.GetRow(3) * p.w;
}

void BoneOverride(CStrat* s, const MurlVar* a, const Vec3f& axis) {
    const int k = BoneIndex(s, Text(a[0]));
    // A zero angle would turn nothing, so it does not use up one of the frame's limited overrides.
    if (k < 0 || a[1].f == 0.0f) return;
    // Angles come in 4096ths of a turn: 1024 gives 2 pi * 1024 / 4096, a quarter turn in radians.
    s->mSkeleton->AddBoneOverride(k, axis, a[1].f * (MathLib::gPI + MathLib::gPI) / 4096.0f);
}

// Puts the strat on another strat's bone, drawn from a quaternion of `m`.
void PlaceOnBone(CStrat* s, const Vec4f& pos, Matrix m) {
    s->mPos.pos = pos;
    // Scale has to be taken out first, since a quaternion holds rotation alone. m is a copy, so
    // the caller's matrix is unaffected.
    s->mPos.quat = MathLib::Quat(m.Orthonormalize());
    // Nothing in these commands clears the flag again, so the strat stays on its quaternion after
    // the call.
    s->mStratFlags |= CStrat::kUseQuat;
}

}  // namespace

// ---- playing ----

void mrl_AnimPlay(CStrat* s, const MurlVar* a) {
    if (s->mSkeleton) Play(s, a[0].i, 0);
}
void mrl_AnimPlayLoop(CStrat* s, const MurlVar* a) {
    // -1 is the loop mode for repeating, 0 the one mrl_AnimPlay uses. Without a skeleton
    // mCurrentAnim is left alone too.
    if (s->mSkeleton) Play(s, a[0].i, -1);
}
// The count is also the number of argument words read as animation numbers, from a[0] on.
void mrl_AnimPlay2(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 2, 0, true); }
void mrl_AnimPlay3(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 3, 0, true); }
void mrl_AnimPlay4(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 4, 0, true); }
void mrl_AnimPlayLoop2(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 2, -1, true); }
void mrl_AnimPlayLoop3(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 3, -1, true); }
void mrl_AnimPlayLoop4(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 4, -1, true); }
// A track added to a playing controller leaves its loop mode as it is.
void mrl_AnimBlendPlay1(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 1, 0, false); }
void mrl_AnimBlendPlay2(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 2, 0, false); }
void mrl_AnimBlendPlay3(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 3, 0, false); }
void mrl_AnimBlendPlay4(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 4, 0, false); }
// On this path loops is not read, so these four act like the plain forms above.
void mrl_AnimBlendPlayLoop1(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 1, -1, false); }
void mrl_AnimBlendPlayLoop2(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 2, -1, false); }
void mrl_AnimBlendPlayLoop3(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 3, -1, false); }
void mrl_AnimBlendPlayLoop4(CStrat* s, const MurlVar* a) { AnimBlendPlay(s, a, 4, -1, false); }

// ---- controlling and reading ----

void mrl_AnimStop(CStrat* s, const MurlVar* a) {
    if (const Animation* anim = s->GetAnim(a[0].i)) s->mSkeleton->AnimStop(anim);
}
void mrl_AnimClear(CStrat* s, const MurlVar* a) {
    if (const Animation* anim = s->GetAnim(a[0].i)) s->mSkeleton->AnimClear(anim);
}
void mrl_AnimStopAll(CStrat* s, const MurlVar*) {
    if (s->mSkeleton) s->mSkeleton->AnimStopAll();
}
void mrl_AnimClearAll(CStrat* s, const MurlVar*) {
    if (s->mSkeleton) s->mSkeleton->AnimClearAll();
}
// If several controllers play the animation, the first one found is changed and the others run on.
void mrl_AnimSetTime(CStrat* s, const MurlVar* a) {
    if (AnimationController* c = Controller(s, a[0].i)) c->SetTime(a[1].f);
}
void mrl_AnimSetSpeed(CStrat* s, const MurlVar* a) {
    if (auto* c = Blended(s, a[0].i)) c->mSpeed = a[1].f;
}
void mrl_AnimSetWeight(CStrat* s, const MurlVar* a) {
    if (auto* c = Blended(s, a[0].i)) c->mWeight = a[1].f;
}
// The parameter belongs to the track, so a[0] merely finds it: either animation of a blended pair
// will do.
void mrl_AnimSetBlend(CStrat* s, const MurlVar* a) {
    if (auto* t = TrackOf(s, a[0].i)) t->mParameter = a[1].f;
}
void mrl_AnimSetBlendWeight(CStrat* s, const MurlVar* a) {
    if (auto* t = TrackOf(s, a[0].i)) t->mWeight = a[1].f;
}
// 0 can mean the start of the animation or that it is not playing; mrl_AnimPlaying tells the two
// apart.
void mrl_AnimTime(CStrat* s, MurlVar* r, const MurlVar* a) {
    const AnimationController* c = Controller(s, a[0].i);
    r->f = c ? c->GetTime() : 0.0f;
}
void mrl_AnimWeight(CStrat* s, MurlVar* r, const MurlVar* a) {
    const auto* c = Blended(s, a[0].i);
    r->f = c ? c->mWeight : 0.0f;
}
void mrl_AnimPlaying(CStrat* s, MurlVar* r, const MurlVar* a) { r->i = Controller(s, a[0].i) ? 1 : 0; }
void mrl_AnimLength(CStrat* s, MurlVar* r, const MurlVar* a) {
    const Animation* anim = s->GetAnim(a[0].i);
    // Read from the animation, not from a controller, so it need not be playing. A time of 1.5 is
    // returned as 90.
    r->f = anim ? anim->GetTime() * 60.0f : 0.0f;
}
void mrl_AnimBlend(CStrat* s, MurlVar* r, const MurlVar* a) {
    const auto* t = TrackOf(s, a[0].i);
    r->f = t ? t->mParameter : 0.0f;
}
void mrl_AnimBlendWeight(CStrat* s, MurlVar* r, const MurlVar* a) {
    const auto* t = TrackOf(s, a[0].i);
    r->f = t ? t->mWeight : 0.0f;
}

// ---- model parts ----

void mrl_SetSkin(CStrat* s, const MurlVar* a) {
    s->SetSkin(a[0].u ? FromAddr<CStratModelWrapper>(a[0].u) : nullptr);
}
void mrl_SetMorph(CStrat* s, const MurlVar* a) {
    s->SetMorph(a[0].u ? FromAddr<CStratModelWrapper>(a[0].u) : nullptr);
}
void mrl_SetSkeleton(CStrat* s, const MurlVar* a) {
    s->SetSkeleton(a[0].u ? FromAddr<DOZU::SkeletonTemplate>(a[0].u) : nullptr);
}

// ---- bones ----

void mrl_BoneNames(CStrat* s, const MurlVar*) {
    if (!s->mSkeleton) return;
    const DOZU::SkeletonTemplate& t = s->mSkeleton->GetTemplate();
    // The names go to the debug output one line each, not into PrintBuffer.
    for (int i = 0; i < t.mBoneCount; ++i) printfRedirector("Bone - \"%s\"\n", t.GetBoneName(i));
}
void mrl_GetRawBoneY(CStrat* s, MurlVar* r, const MurlVar* a) {
    const int k = BoneIndex(s, Text(a[0]));
    // The y of the skinning matrix's translation row as it stands: neither BoneFrame nor the draw
    // matrix is applied, so it is not a height in the world.
    r->f = k < 0 ? 0.0f : s->mBoneMatrices[k].m[3][1];
}
void mrl_UseBone(CStrat* s, const MurlVar* a) {
    const int k = BoneIndex(s, Text(a[0]));
    if (k < 0) return;
    Matrix d;
    s->GetDrawMatrix(d, s->mPos);
    // Row 3 of the frame is the bone's origin, which the draw matrix carries into the world. The
    // stored point is a snapshot: it does not follow later movement until the command runs again.
    s->mBonePos = WorldPoint(BoneFrame(s, k).GetRow(3), d);
}
void mrl_MoveToStratBone(CStrat* s, const MurlVar* a) {
    CStrat* o = AnimOther(a[0]);
    const int k = BoneIndex(o, Text(a[1]));
    if (k < 0) return;
    Matrix d;
    // The bone belongs to the other strat, so that strat's draw matrix is the one to use.
    o->GetDrawMatrix(d, o->mPos);
    const Vec4f pos = WorldPoint(BoneFrame(o, k).GetRow(3), d);
    // The rotation uses the skinning matrix, which holds the bone's turn away from the bind pose.
    // A bone in its bind pose therefore gives this strat the other strat's own orientation.
    PlaceOnBone(s, pos, o->mBoneMatrices[k] * d.Orthonormalize());
}
void mrl_AlignToBone(CStrat* s, const MurlVar* a) {
    CStrat* o = AnimOther(a[0]);
    const int k = BoneIndex(o, Text(a[1]));
    if (k < 0) return;
    Matrix d;
    o->GetDrawMatrix(d, o->mPos);
    // Here the whole bone frame is used, so the strat takes on the bone's own axes as well as its
    // position, unlike mrl_MoveToStratBone.
    const Matrix rd = BoneFrame(o, k) * d;
    PlaceOnBone(s, rd.GetRow(3), rd);
}
// Overrides of a bone the skeleton does not hold are refused; the skeleton
// refuses a ninth in one frame.
void mrl_SetBonePos(CStrat* s, const MurlVar* a) {
    const int k = BoneIndex(s, Text(a[0]));
    // A zero vector is still added, unlike a zero angle in BoneOverride.
    if (k >= 0) s->mSkeleton->AddBoneOverride(k, Vec3f(a[1].f, a[2].f, a[3].f));
}
// Each axis command adds an override of its own, so turning one bone about three axes uses three
// of them.
void mrl_SetBoneXRot(CStrat* s, const MurlVar* a) { BoneOverride(s, a, Vec3f(1, 0, 0)); }
void mrl_SetBoneYRot(CStrat* s, const MurlVar* a) { BoneOverride(s, a, Vec3f(0, 1, 0)); }
void mrl_SetBoneZRot(CStrat* s, const MurlVar* a) { BoneOverride(s, a, Vec3f(0, 0, 1)); }
// A bone already listed gets the new radius; otherwise it takes a free entry, and with none left
// the call does nothing. Radius 0 marks an entry as free, so passing 0 removes the bone.
void mrl_CollisionBone(CStrat* s, const MurlVar* a) { s->AddCollBone(Text(a[0]), a[1].f); }
void mrl_CollisionOffBone(CStrat* s, const MurlVar* a) { s->RemoveCollBone(Text(a[0])); }
// An argument of 0 stores null, the same as mrl_DetachFromStrat.
void mrl_AttachToStrat(CStrat* s, const MurlVar* a) { s->mAttachedTo = AnimOther(a[0]); }
void mrl_DetachFromStrat(CStrat* s, const MurlVar*) { s->mAttachedTo = nullptr; }
