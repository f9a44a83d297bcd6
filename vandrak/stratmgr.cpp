// The strat manager.
#include "stratmgr.h"

#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "debugprint.h"
#include "camera.h"
#include "gamedata.h"
#include "StratParticle.h"
#include "strateffect.h"

using MathLib::gPI;

// The effect manager and both pools must exist before Reset runs, because Reset empties the effect
// list and walks the strats. Both free lists are built by pushing at the front, so the last pool
// element is handed out first.
CStratMgr::CStratMgr() : mWorld{} {
    mWorld[kWLinkRecord].u = ToAddr(mLinkRecord);
    mEffectMgr = new CStratEffectMgr(this);
    mWorld[kWEffectMgr].u = ToAddr(mEffectMgr);
    mPool = new CStrat[kStratCount];
    for (int i = 0; i < kStratCount; ++i) {
        CStrat& s = mPool[i];
        s.mMgr = this;
        s.mNextStrat = mFreeStrats;
        mFreeStrats = &s;
    }
    mMessagePool = new CMessage[kMessageCount];
    for (int i = 0; i < kMessageCount; ++i) {
        mMessagePool[i].mNext = mFreeMessages;
        mFreeMessages = &mMessagePool[i];
    }
    mPairs = new CStrat*[kPairCount][2];
    Reset();
    // Reset leaves this word alone, so the suspended WADs survive a reset and are cleared only at
    // construction.
    mWorld[kWSuspendedWads].u = 0;
}

CStratMgr::~CStratMgr() {
    Reset();
    delete[] mPool;
    delete[] mMessagePool;
    delete[] mPairs;
    delete mEffectMgr;
}

// Effects go first, while their owner strats are still allocated. The link record, effect manager
// address and controller words keep their values.
void CStratMgr::Reset() {
    mEffectMgr->RemoveAll();
    for (CStrat* s = mHead; s;) {
        CStrat* next = s->mNextStrat;
        if (GameData.mParticleMgr) GameData.mParticleMgr->ForgetStrat(s);
        s->Free();
        s->mNextStrat = mFreeStrats;
        s->mPrevStrat = nullptr;
        mFreeStrats = s;
        s = next;
    }
    mWorld[kWCollisionOff].u = 0;
    mWorld[kWFrameCounter].u = 0;
    mPendingActiveGroups = 0;
    mPendingExclusive = nullptr;
    for (int w = kWPlayer; w <= kWRef4; ++w) mWorld[w].u = 0;
    mPairCount = 0;
    mPairsDirty = false;
    mLiveCount = mLiveMax = 0;
    mHead = mTail = nullptr;
    // An update loop that is still running finds no next strat and ends.
    mNext = nullptr;
    mWorld[kWResetWord].u = 1;
    mWorld[kWGameSpeed].f = 1.0f;
    ClearWorldGlobals();
    for (int k = 0; k < 3; ++k) mWorld[kWWorldVector + k].u = 0;
    std::srand(1);
}

// Clears only the first 512 words, the script globals. The engine's own words start at 512 and are
// handled by Reset.
void CStratMgr::ClearWorldGlobals() {
    for (int i = 0; i < kWorldVarCount; ++i) mWorld[i].u = 0;
}

// A strat is live when it is a pool element that is not on the free list. One that lingers for its
// sounds still counts as live.
bool CStratMgr::IsLive(const CStrat* s) const {
    if (!s) return false;
    for (const CStrat* t = mFreeStrats; t; t = t->mNextStrat)
        if (t == s) return false;
    return PoolElement(ToAddr(s)) == s;
}

// Accepts only the exact start of an element: the handle must lie inside the pool and a whole
// number of strats from its base. Free elements pass too, so use IsLive to tell them apart.
CStrat* CStratMgr::PoolElement(u32 handle) const {
    if (!handle) return nullptr;
    u32 base = ToAddr(mPool);
    u32 bytes = u32(sizeof(CStrat)) * kStratCount;
    if (handle < base || handle - base >= bytes || (handle - base) % sizeof(CStrat)) return nullptr;
    return FromAddr<CStrat>(handle);
}

// ---- adding and the update list ----

CStrat* CStratMgr::Add(CStratType* type, const MurlVar* spawnVars, const MURL_POS& pos, CWayPoint* wp,
                       CStratRegion* region, u32 spawnWord, CStrat* parent, int listPosition) {
    CStrat* s = mFreeStrats;
    if (!s) {
        printfRedirector("Strats: no free strat for %s; not spawned.\n", type->Name());
        return nullptr;
    }
    // The strat leaves the free list before it is linked, because both lists run through
    // mNextStrat.
    mFreeStrats = s->mNextStrat;
    s->Alloc(type, spawnVars, pos, wp, region, spawnWord, parent);
    // The parent doubles as the reference for kBefore and kAfter.
    Add(s, listPosition, parent);
    return s;
}

void CStratMgr::Add(CStrat* s, int listPosition, CStrat* reference) {
    PutIntoList(s, listPosition, reference);
    if (++mLiveCount > mLiveMax) mLiveMax = mLiveCount;
}

// Before or after without a reference means last. If A is being updated, C is next and B is put
// after A, mNext becomes B and B runs this frame. The current strat is excepted, or moving it
// right before the next one would run it again.
void CStratMgr::PutIntoList(CStrat* s, int pos, CStrat* ref) {
    if ((pos == kBefore || pos == kAfter) && !ref) pos = kLast;
    CStrat* prev;
    CStrat* next;
    switch (pos) {
    case kFirst:
        prev = nullptr;
        next = mHead;
        break;
    case kBefore:
        prev = ref->mPrevStrat;
        next = ref;
        break;
    case kAfter:
        prev = ref;
        next = ref->mNextStrat;
        break;
    default:
        prev = mTail;
        next = nullptr;
        break;
    }
    s->mPrevStrat = prev;
    s->mNextStrat = next;
    if (prev)
        prev->mNextStrat = s;
    else
        mHead = s;
    if (next)
        next->mPrevStrat = s;
    else
        mTail = s;
    // A strat inserted right before the strat the update loop takes next is
    // updated this frame.
    if (next == mNext && s != mCurrent) mNext = s;
}

// Does not touch mNext and clears both links, so a caller must step mNext past the strat before
// calling this.
void CStratMgr::TakeOutOfList(CStrat* s) {
    if (s->mPrevStrat)
        s->mPrevStrat->mNextStrat = s->mNextStrat;
    else if (mHead == s)
        mHead = s->mNextStrat;
    if (s->mNextStrat)
        s->mNextStrat->mPrevStrat = s->mPrevStrat;
    else if (mTail == s)
        mTail = s->mPrevStrat;
    s->mNextStrat = s->mPrevStrat = nullptr;
}

// The loop's next strat moves on when the strat it names leaves its place.
namespace {
// PutIntoList reads the reference's links only after s is out, so they no longer name s. It may
// also set mNext back to s if s lands right before the loop's next strat.
void Move(CStratMgr& m, CStrat* s, int pos, CStrat* ref) {
    if (m.mNext == s) m.mNext = s->mNextStrat;
    m.TakeOutOfList(s);
    m.PutIntoList(s, pos, ref);
}
}  // namespace

void CStratMgr::MoveAfterStrat(CStrat* s, CStrat* ref) {
    // A strat placed relative to itself would end up linked to itself, and one already in place
    // needs no move.
    if (!ref || s == ref || ref->mNextStrat == s) return;
    Move(*this, s, kAfter, ref);
}
void CStratMgr::MoveBeforeStrat(CStrat* s, CStrat* ref) {
    if (!ref || s == ref || ref->mPrevStrat == s) return;
    Move(*this, s, kBefore, ref);
}
void CStratMgr::MoveToFirst(CStrat* s) {
    if (mHead == s) return;
    Move(*this, s, kFirst, nullptr);
}
void CStratMgr::MoveToLast(CStrat* s) {
    if (mTail == s) return;
    Move(*this, s, kLast, nullptr);
}

// ---- removal ----

void CStratMgr::RemoveStrat(CStrat* s, bool allowLingering) {
    // While a one-shot sound plays, the strat stays on the update list and in the live count. Its
    // references and effects go the first time; kReleased makes later calls return here until the
    // sound ends.
    if (allowLingering && s->PlayingAnyNonLoopingSfx()) {
        if (s->mStratFlags & CStrat::kReleased) return;
        RemoveStratReferences(s);
        RemoveStratEffects(s);
        s->FreeEverythingExceptSound();
        return;
    }
    if (mNext == s) mNext = s->mNextStrat;
    TakeOutOfList(s);
    // The pair list may still name this strat, so the next Update must take the dirty path instead
    // of checking the old pairs.
    if (s->mStratFlags & CStrat::kInCollisionPair) {
        mPairsDirty = true;
        s->mStratFlags &= ~CStrat::kInCollisionPair;
    }
    // A strat that lingered has already lost its references and effects.
    if (!(s->mStratFlags & CStrat::kReleased)) {
        RemoveStratReferences(s);
        RemoveStratEffects(s);
    }
    s->Free();
    s->mNextStrat = mFreeStrats;
    mFreeStrats = s;
    --mLiveCount;
}

void CStratMgr::RemoveStratsFromWad(CStratWad* wad) {
    for (CStrat* s = mHead; s;) {
        // Read before the removal, which reuses mNextStrat for the free list. Lingering is
        // refused, so the WAD's strats go at once even if they are still sounding.
        CStrat* next = s->mNextStrat;
        if (s->mType && s->mType->Wad() == wad) RemoveStrat(s, false);
        s = next;
    }
}

// Pool slots are reused, so a reference left behind would later name a different strat. World
// globals carry no type: any that equals the handle is cleared.
void CStratMgr::RemoveStratReferences(CStrat* s) {
    for (CStrat* t = mHead; t; t = t->mNextStrat)
        if (t != s) t->RemoveStratReferences(s);
    for (int w = kWPlayer; w <= kWRef4; ++w)
        if (WorldStrat(w) == s) mWorld[w].u = 0;
    u32 h = Handle(s);
    for (int i = 0; i < kWorldVarCount; ++i)
        if (mWorld[i].u == h) mWorld[i].u = 0;
    if (mPendingExclusive == s) mPendingExclusive = nullptr;
    if (mExclusive == s) mExclusive = nullptr;
    if (CStrat::CollideStrat == s) CStrat::CollideStrat = nullptr;
    if (CStrat::MessageSender == s) CStrat::MessageSender = nullptr;
}

// The words from kWPlayer to kWRef4 are skipped because they hold strats, not effects.
void CStratMgr::RemoveEffectReferences(CStratEffect* e) {
    for (CStrat* t = mHead; t; t = t->mNextStrat) t->RemoveEffectReferences(e);
    u32 h = Handle(e);
    for (int i = 0; i < kWorldVarCount; ++i)
        if (mWorld[i].u == h) mWorld[i].u = 0;
}

// A strat's effects go with it; its particles stay but no longer follow its
// pool slot.
void CStratMgr::RemoveStratEffects(CStrat* s) {
    mEffectMgr->RemoveStratEffects(s);
    if (GameData.mParticleMgr) GameData.mParticleMgr->ForgetStrat(s);
}
void CStratMgr::UpdateEffects() { mEffectMgr->Update(); }

// ---- messages ----

CMessage* CStratMgr::GetNewMessage(i32 kind, const u32* handler, CStrat* sender, float param, u32 flags) {
    CMessage* m = mFreeMessages;
    if (!m) {
        // The message is printed once per program run, and Reset does not rearm it.
        static bool reported = false;
        if (!reported) printfRedirector("Strats: no free message; message %d dropped.\n", int(kind));
        reported = true;
        return nullptr;
    }
    mFreeMessages = m->mNext;
    m->mNext = nullptr;
    m->mSender = sender;
    m->mKind = kind;
    m->mParam = param;
    m->mFlags = flags;
    m->mHandler = handler;
    return m;
}

// Negative kinds come first in ascending order, equal ones in order of arrival; all others follow
// in order of arrival. Adding -2 to -3, -1, 5 gives -3, -2, -1, 5. The head can change, so the
// caller must store the result.
CMessage* CStratMgr::AddNewMessage(CMessage* queue, i32 kind, const u32* handler, CStrat* sender, float param,
                                   u32 flags) {
    CMessage* m = GetNewMessage(kind, handler, sender, param, flags);
    if (!m) return queue;
    if (!queue) return m;
    if (kind >= 0) {
        CMessage* t = queue;
        while (t->mNext) t = t->mNext;
        t->mNext = m;
        return queue;
    }
    if (kind < queue->mKind) {
        m->mNext = queue;
        return m;
    }
    CMessage* t = queue;
    while (t->mNext && t->mNext->mKind <= kind) t = t->mNext;
    m->mNext = t->mNext;
    t->mNext = m;
    return queue;
}

// Returns the message that followed, read before the link is reused, so a caller can free a queue
// step by step.
CMessage* CStratMgr::FreeMessage(CMessage* m) {
    CMessage* next = m->mNext;
    m->mNext = mFreeMessages;
    mFreeMessages = m;
    return next;
}

// A mask of 0 reaches every strat that is not released, the sender included. Otherwise one shared
// bit is enough: mask 5 reaches a strat whose group mask is 4.
void CStratMgr::SendGroupMessage(CStrat* sender, u32 groupMask, i32 id, float param, u32 flags) {
    for (CStrat* s = mHead; s; s = s->mNextStrat)
        if (!(s->mStratFlags & CStrat::kReleased) && (groupMask == 0 || (s->mGroupMask & groupMask)))
            s->ProcessMessage(sender, id, param, flags);
}

void CStratMgr::SendGroupMessage(CStrat* sender, const char* typeName, i32 id, float param, u32 flags) {
    for (CStrat* s = mHead; s; s = s->mNextStrat)
        if (!(s->mStratFlags & CStrat::kReleased) && strcasecmp(s->mType->Name(), typeName) == 0)
            s->ProcessMessage(sender, id, param, flags);
}

void CStratMgr::SetSuspendFlags() {
    for (CStrat* s = mHead; s; s = s->mNextStrat) s->SetSuspendFlag();
}

// ---- controllers ----

float ConvertRawAnalogToFloat(int raw) {
    // Low raw values come out positive. The extra step below zero makes both ends reach 128, so
    // raw 0 gives 1.0 and raw 255 gives -1.0. Raw 88 to 167 is the dead zone; raw 87 gives 1/128,
    // so the output starts near zero at its edge.
    int d = 128 - raw;
    if (d < 0) d -= 1;
    if (d >= -40 && d <= 40) return 0.0f;
    int v = d > 40 ? (d - 40) * 128 / 88 : (d + 40) * 128 / 88;
    return float(v) / 128.0f;
}

namespace {
void Stick(MurlVar* w, int rawX, int rawY) {
    // Y is mirrored before conversion, so its sign runs opposite to that of X: raw 0 gives x = 1
    // but y = -1.
    float x = ConvertRawAnalogToFloat(rawX), y = ConvertRawAnalogToFloat(255 - rawY);
    w[0].f = x;
    w[1].f = y;
    // The angle is measured from the positive y axis with 4096 units to a turn: x = 1, y = 0 gives
    // 1024. A centred stick gives 0.
    w[2].f = std::atan2(x, y) * 4096.0f / (gPI + gPI);
    float mag = std::sqrt(x * x + y * y);
    // A full diagonal has length 1.41 and is cut to 1.
    w[3].f = mag < 1.0f ? mag : 1.0f;
}
}  // namespace

// Fills the first controller block from the arguments instead of the pad. The values last until
// the next Update, which refills the block.
void CStratMgr::UseControllerData(int leftX, int leftY, int rightX, int rightY, u32 held, u32 pressed,
                                  u32 released) {
    MurlVar* w = &mWorld[kWController0];
    w[kCHeld].u = held;
    w[kCPressed].u = pressed;
    w[kCReleased].u = released;
    Stick(&w[kCLeftX], leftX, leftY);
    Stick(&w[kCRightX], rightX, rightY);
}

void CStratMgr::UpdateControllers() {
    for (int port = 0; port < 2; ++port) {
        const TPadRecord& pad = GameData.mPad[port];
        MurlVar* w = &mWorld[port == 0 ? kWController0 : kWController1];
        w[kCHeld].u = pad.mCurrent;
        w[kCPressed].u = pad.mPressed;
        w[kCReleased].u = pad.mReleased;
        // The pad record stores the right stick first, then the left.
        Stick(&w[kCLeftX], pad.mSticks[2], pad.mSticks[3]);
        Stick(&w[kCRightX], pad.mSticks[0], pad.mSticks[1]);
    }
}

// ---- the frame ----

void CStratMgr::Update() {
    // At speed 1 a step is 1/60 second, at 0.5 it is 1/120.
    GameData.mFrameStep = GameSpeed() * (1.0f / 60.0f);
    mUpdatedCount = 0;
    mWorld[kWFrameCounter].u += 1;
    // The pending values are taken over once, so a change made while strats run counts from the
    // next frame and all strats see the same state.
    mActiveGroups = mPendingActiveGroups;
    mExclusive = mPendingExclusive;

    if (mPairsDirty) {
        UpdateAndCheckStratCollisions();
        mPairsDirty = false;
    } else {
        CheckStratCollisions();
    }
    UpdateControllers();

    // The next strat is kept in a member, not a local, so that adding, moving or removing strats
    // from inside s->Update() can correct it.
    mNext = mHead;
    while (CStrat* s = mNext) {
        mCurrent = s;
        mNext = s->mNextStrat;
        if (s->mStratFlags & CStrat::kDead) {
            RemoveStrat(s, true);
        } else {
            s->SetVisibilityFlags();
            s->SetSuspendFlag();
            if (!s->Suspended()) {
                s->Update();
                ++mUpdatedCount;
            }
        }
    }
    mCurrent = nullptr;
    mNext = nullptr;

    // Done after all strats have run and before any is drawn, so drawing uses this frame's camera.
    if (CStrat* cam = Camera(); cam && GameData.mCamera) {
        MathLib::Matrix m;
        cam->GetMatrix(m, cam->mPos);
        GameData.mCamera->mPlacement = m;
    }

    // A second pass, so each strat is drawn after every strat has been updated. Suspended strats
    // are still drawn.
    for (CStrat* s = mHead; s;) {
        CStrat* next = s->mNextStrat;
        if (!s->Suspended()) s->UpdateAfterStratCode();
        s->Draw();
        s = next;
    }
    // Effects come last and see the final state of the strats.
    UpdateEffects();
}
