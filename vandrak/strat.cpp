// Strat objects: allocation and release, the per-frame update, triggers,
// messages, suspension and handle clearing.
#include "strat.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "MurlSoundBlock.h"
#include "dynamicmemorymanager.h"
#include "fade.h"
#include "gamedata.h"
#include "map.h"
#include "skeleton.h"
#include "streammanager.h"
#include "stratmgr.h"
#include "stratregion.h"

using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

CStrat* CStrat::CollideStrat = nullptr;
CStrat* CStrat::MessageSender = nullptr;
float CStrat::MessageParam = 0.0f;
u32 CStrat::MessageFlags = 0;
Vec3f CStrat::AttachToDeltaPos{0, 0, 0};
float CStrat::AttachToDeltaYRot = 0.0f;

namespace {
// The strat's own destructor; pool elements are never freed one by one.
void DestroyStrat(baseobjbase* o) { static_cast<CStrat*>(o)->~CStrat(); }
}  // namespace

const baseobjvtable CStrat::kStratVtbl = {&baseobj::DrawThunk, &baseobj::DeferredDrawThunk, &DestroyStrat};

// A rand() of 2^30 gives 0.5. Rounding to float can lift the very largest values to exactly 1.0,
// so scaling the result to an index needs a clamp.
float RandomFraction() { return float(std::rand()) * (1.0f / 2147483648.0f); }

// A new strat counts as released and has no type, so Free on one that was never allocated does
// nothing.
CStrat::CStrat() : baseobj(nullptr), mNextStrat(nullptr), mPrevStrat(nullptr), mMgr(nullptr) {
    mVtbl = ToAddr(&kStratVtbl);
    mStratFlags = kReleased;
    mType = nullptr;
    mFrame = nullptr;
    mTriggers = nullptr;
    mCollBones = nullptr;
    mMessages = nullptr;
    mSoundBlock = nullptr;
}

CStrat::~CStrat() {}

TDynamicMemoryManager* CStrat::Heap() const { return mType->Wad()->Heap(); }
CStratWad* CStrat::Wad() const { return mType->Wad(); }

// Turns a pool strat into a live one. The type must be set and its WAD's heap in place, since the
// frame, trigger and collision-bone blocks come from there. mMgr is not set here, yet messages,
// spawning and suspension go through it.
void CStrat::Alloc(CStratType* type, const MurlVar* spawnVars, const MURL_POS& pos, CWayPoint* wp,
                   CStratRegion* region, u32 spawnWord, CStrat* parent) {
    Reset();
    mSpawnWord = spawnWord;
    mType = type;
    mNextStrat = mPrevStrat = nullptr;
    mCallStackTop = mCallStack;
    mPC = type->Code();

    TDynamicMemoryManager* heap = Heap();
    mFrame = nullptr;
    if (type->mFrameSize) {
        mFrame = static_cast<MurlVar*>(heap->Allocate(type->mFrameSize * 4u, false));
        // Slots that no spawn variable covers start at zero.
        std::memset(mFrame, 0, type->mFrameSize * 4u);
        // A type that names more spawn variables than its frame holds fills the frame.
        u32 n = type->mSpawnVarCount < type->mFrameSize ? type->mSpawnVarCount : type->mFrameSize;
        if (spawnVars && n) std::memcpy(mFrame, spawnVars, n * 4u);
    }
    mTriggers = nullptr;
    if (type->mTriggerCount) {
        mTriggers = static_cast<CTrigger*>(heap->Allocate(type->mTriggerCount * sizeof(CTrigger), false));
        // Zeroed slots have no handler, which is how CreateTrigger recognises a free one.
        std::memset(mTriggers, 0, type->mTriggerCount * sizeof(CTrigger));
    }
    mCollBones = nullptr;
    if (type->mCollBoneCount) {
        mCollBones = static_cast<CCollBone*>(heap->Allocate(type->mCollBoneCount * sizeof(CCollBone), false));
        std::memset(mCollBones, 0, type->mCollBoneCount * sizeof(CCollBone));
    }

    mWayPoint = wp;
    mRegion = region;
    mMessages = nullptr;
    mPos = mSpawnPos = mOldPos = pos;

    // This also drops kReleased, so a later release does its work again.
    mStratFlags = 0;
    mGroupMask = 0;
    mTouchMask = mReboundMask = 0;
    mWait = 0;
    mOwnSaveFlag = mOwnSaveVar = 0;
    mScale = Vec4f(1, 1, 1, 1);
    mCollRadius = 0.25f;
    mCollOffset = Vec4f(0, 0, 0, 1);
    mCollFlags = 0x80;
    mCollAgainstFlags = 0x81;
    mParent = parent;
    mLastSpawned = nullptr;
    mWallCollider = nullptr;
    mCollObj = nullptr;

    // A child starts with its parent's ground and wall contacts; without a parent they start
    // empty.
    if (parent) {
        mGroundHit = parent->mGroundHit;
        mGroundNormal = parent->mGroundNormal;
        mGroundHeight = parent->mGroundHeight;
        mGroundStrat = parent->mGroundStrat;
        mWallHit = parent->mWallHit;
        mWallNormal = parent->mWallNormal;
        mWallPoint = parent->mWallPoint;
        mWallStrat = parent->mWallStrat;
    } else {
        mGroundHit = 0;
        mGroundStrat = nullptr;
        mWallHit = 0;
        mWallStrat = nullptr;
        mGroundNormal = mWallNormal = mWallPoint = Vec3f(0, 0, 0);
        mGroundHeight = 0.0f;
    }

    mBonePos = mPos.pos;
    mRootMotion = Vec4f(0, 0, 0, 0);
    mRootMotionYRot = 0.0f;
    mSurfaceMask = 0;
    mRebound = Vec3f(0, 0, 0);
    mReboundCount = 0;
    mCurrentAnim = -1;
    mSkelTemplate = nullptr;
    mSkeleton = nullptr;
    mController = nullptr;
    mShadow = nullptr;
    mSkyDome = nullptr;
    mAttachedTo = nullptr;
    mSoundBlock = nullptr;

    CStratWad* wad = type->Wad();
    TMap* map = wad->Map();
    if (map)
        mLightColours[3] = map->mAmbient;
    else
        mFlags |= kRegionAmbient;
    mFlags &= ~kTrackMovement;
    // This is a copy: changing the WAD's mask later does not by itself reach this strat.
    mWadSuspendMask = wad->mSuspendMask;

    // Strats of a map drawn region by region are linked by drawing.
    if ((!map || !map->mVisibility) && wad->mSection) Relink(&wad->Section()->mObjects);
}

// kReleased makes a second call return at once. The sound block and the three heap blocks stay
// until Free, which can follow later because mType is kept.
void CStrat::FreeEverythingExceptSound() {
    if (mStratFlags & kReleased) return;
    mStratFlags |= kReleased;
    while (mMessages) mMessages = mMgr->FreeMessage(mMessages);
    if (mCollObj) FreeCollisionMesh();
    FreeSkin();
    FreeSkeleton();
    // The global pointer must go before FreeShadowAndSkyDome destroys the dome. A dome that
    // belongs to another strat is left in place.
    if (mSkyDome && GameData.mSkyDome == reinterpret_cast<baseobj*>(mSkyDome)) GameData.mSkyDome = nullptr;
    Relink(nullptr);
    FreeShadowAndSkyDome();
    FreeWallCollider();
}

void CStrat::Free() {
    FreeEverythingExceptSound();
    // Heap() goes through mType, so a strat without a type has to stop here.
    if (!mType) return;
    TDynamicMemoryManager* heap = Heap();
    heap->Free(mFrame);
    heap->Free(mTriggers);
    heap->Free(mCollBones);
    mFrame = nullptr;
    mTriggers = nullptr;
    mCollBones = nullptr;
    FreeSound();
}

// Runs one frame in a fixed order: motion from the carrier, root motion, rebound, triggers, script
// code, then animation, sound and the collision object. Triggers come before ExecuteVM so that
// their messages are queued when the code runs, and the collision object comes last so that it
// sees the final position.
void CStrat::Update() {
    mOldPos = mPos;
    if (CStrat* a = mAttachedTo) {
        Matrix before, now;
        a->GetMatrix(before, a->mOldPos);
        a->GetMatrix(now, a->mPos);
        float oldY = mPos.ang[1];
        // Yaw is carried only when the carrier turns by angles. With 4096 to a turn, 4000 plus a
        // turn of 200 becomes 104; fmod keeps the sign, so negative angles stay negative.
        if (!(a->mStratFlags & kUseQuat))
            mPos.ang[1] = std::fmod(mPos.ang[1] + (a->mPos.ang[1] - a->mOldPos.ang[1]), 4096.0f);
        // The point goes into the carrier's space at its old pose and back out at its new one, so
        // it follows turns as well as shifts. A carrier that only moves 2 along x moves the point
        // by 2 along x.
        Vec3f p = mPos.pos.XYZ().TransformPoint(before.OrthonormalInverse()).TransformPoint(now);
        AttachToDeltaPos = p - mPos.pos.XYZ();
        AttachToDeltaYRot = mPos.ang[1] - oldY;
        mPos.pos = Vec4f(p, mPos.pos.w);
    } else {
        AttachToDeltaPos = Vec3f(0, 0, 0);
        AttachToDeltaYRot = 0.0f;
    }
    // Taken again after the carry, so the difference between mPos and mOldPos leaves out the
    // carrier's motion.
    mOldPos = mPos;
    if (mSkeleton) {
        mSkeleton->ClearBoneOverrides();
        mPos.pos.x += mRootMotion.x;
        mPos.pos.y += mRootMotion.y;
        mPos.pos.z += mRootMotion.z;
        mPos.ang[1] += mRootMotionYRot;
    }
    ApplyRebound();
    CheckTriggers();
    ExecuteVM();
    UpdateAnim();
    UpdateSound();
    UpdateCollisionObject();
    // The pointer is shared by all strats; clearing it keeps it from reaching the next one's
    // update.
    CollideStrat = nullptr;
}

// ---- triggers ----

bool CStrat::TriggerGate() const {
    // Callers may index the slots freely once this holds. While it fails, the countdowns stand
    // still and incoming events are dropped, not kept for later.
    return mTriggers && mType->mTriggerCount && !(mStratFlags & (kTriggersHeld | kSuspended)) && mWait == 0;
}

// The message takes its own copy of the handler address, so the slot may change before the message
// is handled.
void CStrat::Queue(const CTrigger& t, i32 kind, CStrat* sender, float param, u32 flags) {
    mMessages = mMgr->AddNewMessage(mMessages, kind, FromHandle<const u32>(t.mHandler), sender, param, flags);
}

int CStrat::GetNumberOfTriggers() const { return mType->mTriggerCount; }

// Takes the first slot without a handler; when all are taken, nothing is created and nobody is
// told.
void CStrat::CreateTrigger(u32 kind, const u32* handler, i32 parameter) {
    for (int i = 0; i < GetNumberOfTriggers() && mTriggers; ++i) {
        CTrigger& t = mTriggers[i];
        if (t.mHandler) continue;
        t.mKind = kind;
        t.mHandler = Handle(handler);
        // For the timed kinds mA keeps the period and mB counts down. A parameter of 5 fires on
        // the fifth check; 0 and 1 both fire on the first.
        t.mA = t.mB = parameter;
        switch (kind) {
        case kTriggerMessage:
            t.mB = 0;
            mStratFlags |= kHasMessageTrigger;
            break;
        // The countdown starts between 3 and 182.
        case kTriggerRandom: t.mA = 3 + std::rand() % 180; break;
        // The parameter is an offset into the type's text; mA holds the resulting address of the
        // event name.
        case kTriggerAnim: t.mA = i32(mType->mTextBase + u32(parameter)); break;
        default: break;
        }
        return;
    }
}

void CStrat::CheckTriggers() {
    if (TriggerGate()) {
        for (int i = 0; i < GetNumberOfTriggers(); ++i) {
            CTrigger& t = mTriggers[i];
            switch (t.mKind) {
            case kTriggerEvery:
                if (--t.mB <= 0) {
                    Queue(t, kMsgEvery);
                    t.mB = t.mA;
                }
                break;
            case kTriggerRandom:
                --t.mA;
                // Fires on consecutive frames as the count passes 3, 2 and 1, then draws a new
                // count. A start of 10 waits six frames and then sends three messages; a start of
                // 3 sends only two.
                if (t.mA <= 3) Queue(t, kMsgRandom);
                if (t.mA <= 1) t.mA = 3 + std::rand() % 180;
                break;
            case kTriggerOnce:
                if (--t.mB <= 0) {
                    Queue(t, kMsgOnce);
                    // Only the kind is cleared. The handler stays, so CreateTrigger does not reuse
                    // the slot.
                    t.mKind = 0;
                }
                break;
            case kTriggerFadeIdle:
                if (!gFade.Running()) {
                    Queue(t, kMsgFadeIdle);
                    t.mKind = 0;
                }
                break;
            case kTriggerWall:
                if (mStratFlags & kWallTouched) Queue(t, kMsgWall);
                break;
            default: break;
            }
        }
    }
    // Cleared even when the gate is closed, so a wall touch during a wait or suspension is lost.
    mStratFlags &= ~(kWallTouched | kWallTouched2);
}

void CStrat::CollideWithStrat(CStrat* other) {
    if (!TriggerGate()) return;
    for (int i = 0; i < GetNumberOfTriggers(); ++i)
        if (mTriggers[i].mKind == kTriggerTouch) {
            Queue(mTriggers[i], kMsgCollision, other);
            // Only the first touch trigger answers, so one call queues at most one message.
            return;
        }
}

void CStrat::AnimationTriggerActivated(const char* name) {
    if (!TriggerGate()) return;
    for (int i = 0; i < GetNumberOfTriggers(); ++i) {
        CTrigger& t = mTriggers[i];
        if (t.mKind == kTriggerAnim && t.mA && strcasecmp(FromAddr<const char>(u32(t.mA)), name) == 0) {
            Queue(t, kMsgAnim);
            return;
        }
    }
}

// The script id itself becomes the message kind; ids are zero or more, which keeps them apart from
// the negative system kinds. Only the first matching trigger answers.
void CStrat::ProcessMessage(CStrat* sender, i32 id, float param, u32 flags) {
    if (!TriggerGate() || !(mStratFlags & kHasMessageTrigger)) return;
    for (int i = 0; i < GetNumberOfTriggers(); ++i) {
        CTrigger& t = mTriggers[i];
        if (t.mKind == kTriggerMessage && t.mA == id) {
            Queue(t, id, sender, param, flags);
            return;
        }
    }
}

// Unlike ProcessMessage this ignores the gate: a waiting or suspended strat still answers true,
// though it would drop the message.
bool CStrat::ReceivesMessage(i32 id) const {
    if (!(mStratFlags & kHasMessageTrigger) || !mTriggers) return false;
    for (int i = 0; i < GetNumberOfTriggers(); ++i)
        if (mTriggers[i].mKind == kTriggerMessage && mTriggers[i].mA == id) return true;
    return false;
}

// ---- spawning ----

void CStrat::CheckSpawn() {}

// args[0] is the type's handle and the spawn variables start at args[2]. The new strat gets this
// one's position, waypoint, region and spawn word, and this one as its parent.
CStrat* CStrat::SpawnStrat(const MurlVar* args, int listPosition) {
    CheckSpawn();
    CStratType* type = FromHandle<CStratType>(args[0].u);
    if (!type) {
        Fault("spawn of no strat type");
        return nullptr;
    }
    return mMgr->Add(type, &args[2], mPos, mWayPoint, mRegion, mSpawnWord, this, listPosition);
}

// ---- references ----

void CStrat::ClearSlots(u32 handle) {
    // Slots carry no type, so every slot whose 32 bits equal the handle is cleared. A zero handle
    // would match empty slots and is skipped.
    if (!handle || !mFrame) return;
    for (u32 i = 0; i < mType->mFrameSize; ++i)
        if (mFrame[i].u == handle) mFrame[i].u = 0;
}

// Drops the links this strat holds to s, so none outlives it. Queued messages from s stay in the
// queue with a null sender, so handlers must expect one.
void CStrat::RemoveStratReferences(CStrat* s) {
    if (mParent == s) mParent = nullptr;
    if (mLastSpawned == s) mLastSpawned = nullptr;
    if (mAttachedTo == s) mAttachedTo = nullptr;
    if (mWallStrat == s) mWallStrat = nullptr;
    if (mGroundStrat == s) mGroundStrat = nullptr;
    ClearSlots(Handle(s));
    for (CMessage* m = mMessages; m; m = m->mNext)
        if (m->mSender == s) m->mSender = nullptr;
}

void CStrat::RemoveEffectReferences(CStratEffect* e) { ClearSlots(Handle(e)); }

CWayPoint* CStrat::GetFirstWP() const { return mWayPoint ? mWayPoint->GetFirst() : nullptr; }
CWayPoint* CStrat::GetLastWP() const { return mWayPoint ? mWayPoint->GetLast() : nullptr; }

// ---- sound ----

void CStrat::InitSound() {
    // Created on first use, so a silent strat costs no heap memory.
    if (!mSoundBlock)
        mSoundBlock = ::new (Heap()->Allocate(sizeof(MurlSoundBlock), false)) MurlSoundBlock(mPos.pos.XYZ());
}
bool CStrat::PlayingAnyNonLoopingSfx() const { return mSoundBlock && mSoundBlock->IsPlayingAnyNonLooping(); }
void CStrat::UpdateSound() {
    if (mSoundBlock) mSoundBlock->Update(GameData.mFrameStep, mPos.pos.XYZ());
}
void CStrat::FreeSound() {
    if (!mSoundBlock) return;
    // The block was built by placement new in the WAD heap, so its destructor runs by hand before
    // the memory goes back.
    mSoundBlock->~MurlSoundBlock();
    Heap()->Free(mSoundBlock);
    mSoundBlock = nullptr;
}

// ---- suspension ----

void CStrat::SetVisibilityFlags() {
    // Drawing stamps are compared with the previous frame: at counter 100, a stamp of 99 counts as
    // drawn. SetSuspendFlag reads the resulting flags, so this should run before it.
    u32 f = GameData.mFrameCounter - 1;
    if (mLastDrawRequest == f)
        mStratFlags &= ~kNotDrawn1;
    else
        mStratFlags |= kNotDrawn1;
    if (mLastDrawn == f || (mShadow && mShadow->mLastDrawn == f))
        mStratFlags &= ~kNotDrawn2;
    else
        mStratFlags |= kNotDrawn2;
}

void CStrat::SetSuspendFlag() {
    bool suspended;
    // The parent's flag alone decides here, as it stands now: if the parent has not been evaluated
    // yet this frame, its last result is used. Once the parent link is cleared, the strat's own
    // conditions apply.
    if ((mStratFlags & kSuspendWithParent) && mParent) {
        suspended = mParent->Suspended();
    } else {
        u32 f = mStratFlags;
        CStrat* exclusive = mMgr->mExclusive;
        // One reason is enough to suspend. The group test counts only when both masks are nonzero:
        // group 0x2 against active groups 0x5 suspends, group 0x4 does not. An exclusive strat
        // suspends others, not itself.
        suspended = (f & kSuspendAlways) || ((f & kSuspendIfTooFar) && (f & kNotDrawn1)) ||
                    ((f & kSuspendIfNotVisible) && (f & kNotDrawn2)) ||
                    (mWadSuspendMask & mMgr->SuspendedWads()) ||
                    (mGroupMask && mMgr->mActiveGroups && !(mGroupMask & mMgr->mActiveGroups)) ||
                    (exclusive && exclusive != this);
    }
    if (suspended)
        mStratFlags |= kSuspended;
    else
        mStratFlags &= ~kSuspended;
}
