// Native commands that search the update list, move the strat within it,
// send messages and set the strat's own state; and the script array and
// string helpers.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "gamedata.h"
#include "stratcom.h"
#include "stratmgr.h"

namespace {

// The argument is looked up in the manager's pool rather than used as an address. The result can
// be null, and the message, type and search commands test for that.
CStrat* StratArg(CStrat* s, const MurlVar& v) { return s->mMgr->PoolElement(v.u); }
const char* Str(const MurlVar& v) { return FromHandle<const char>(v.u); }

// What a search matches: a group mask (0 any) or a type name (null any).
struct Match {
    u32 mask = 0;
    const char* name = nullptr;
    // Chooses which of the two criteria is used; the other is ignored, even when it is set.
    bool byName = false;
    bool activeOnly = false;
    bool visibleOnly = false;
    // 0 means no limit on distance.
    float range = 0.0f;
};

// The first strat from `start` on that passes the tests, or null.
CStrat* FindNextStrat(CStrat* self, CStrat* start, const Match& m) {
    // Distances are compared squared, which saves a square root. A side effect is that a negative
    // range acts like the positive one: -5 and 5 both give 25.
    const float r2 = m.range * m.range;
    MathLib::Vec4f me = self->mPos.pos;
    if (m.visibleOnly) me.y = 0.0f;
    for (CStrat* c = start; c; c = c->mNextStrat) {
        // One shared bit is enough for the mask test: a mask of 6 accepts a strat whose group mask
        // is 4. Names are compared without regard to case.
        if (m.byName ? (m.name && strcasecmp(c->mType->Name(), m.name) != 0)
                     : (m.mask && !(c->mGroupMask & m.mask)))
            continue;
        // The stamp must be exactly the previous frame's: at frame 100 a strat stamped 99 passes,
        // and one stamped 98 or 100 does not.
        if (m.visibleOnly && c->mLastDrawn != GameData.mFrameCounter - 1) continue;
        if (c == self) continue;
        if (r2 != 0.0f) {
            MathLib::Vec4f p = c->mPos.pos;
            if (m.visibleOnly) p.y = 0.0f;
            // The limit itself is outside: with a range of 10, a strat 6 away in x and 8 in z at
            // the same height gives 100 < 100 and is skipped. A NaN distance is skipped too.
            if (!((p - me).LengthSq() < r2)) continue;
        }
        if (m.activeOnly && (c->mStratFlags & CStrat::kSuspended)) continue;
        // A strat marked dead can still be linked in the list, so it has to be passed over here.
        // Suspended strats are passed over only when activeOnly is set.
        if (c->mStratFlags & CStrat::kDead) continue;
        return c;
    }
    return nullptr;
}

// The on-screen search: strats drawn last frame, the range measured in the
// ground plane (x and z).
CStrat* FindNextStratVisibleXZ(CStrat* self, CStrat* start, Match m) {
    // The Match is taken by value, so setting this does not change the caller's copy.
    m.visibleOnly = true;
    return FindNextStrat(self, start, m);
}

// The search forms' arguments: [strat p,] mask or name [, range].
void Search(CStrat* s, MurlVar* r, const MurlVar* a, bool next, bool byName, bool ranged, bool active,
            bool visible) {
    CStrat* start = s->mMgr->First();
    if (next) {
        // The next forms take the previous strat off the front, so that the mask or name is then
        // a[0] and the range a[1] in both forms. Without a previous strat there is no start and
        // the result is 0, which lets a script loop end.
        CStrat* p = StratArg(s, *a++);
        start = p ? p->mNextStrat : nullptr;
    }
    Match m;
    m.byName = byName;
    if (byName)
        m.name = Str(a[0]);
    else
        m.mask = a[0].u;
    if (ranged) m.range = a[1].f;
    m.activeOnly = active;
    if (!start)
        r->u = 0;
    else
        r->u = Handle(visible ? FindNextStratVisibleXZ(s, start, m) : FindNextStrat(s, start, m));
}

void SetFlag(CStrat* s, u32 flag, bool on) {
    if (on)
        s->mStratFlags |= flag;
    else
        s->mStratFlags &= ~flag;
}

// Moves self after or before the target, or retries next frame without one.
void MoveNextTo(CStrat* s, CStrat* target, bool after) {
    if (!target) {
        // kRepeatNative makes the same command run again, so the script goes no further until the
        // player or camera exists.
        s->mStratFlags |= CStrat::kYield | CStrat::kRepeatNative;
        return;
    }
    if (after)
        s->mMgr->MoveAfterStrat(s, target);
    else
        s->mMgr->MoveBeforeStrat(s, target);
}

// The arguments are the group, the message number and then the optional float and integer. Forms
// that lack one of the last two pass 0 for it.
void GroupMessage(CStrat* s, const MurlVar* a, float e, i32 i) {
    s->mMgr->SendGroupMessage(s, a[0].u, a[1].i, e, u32(i));
}
void NamedMessage(CStrat* s, const MurlVar* a, float e, i32 i) {
    if (const char* name = Str(a[0])) s->mMgr->SendGroupMessage(s, name, a[1].i, e, u32(i));
}
void Message(CStrat* s, const MurlVar* a, float e, i32 i) {
    // Delivered by a direct call on the receiver, with the calling strat as sender; if there is no
    // such strat the message is dropped.
    if (CStrat* t = StratArg(s, a[0])) t->ProcessMessage(s, a[1].i, e, u32(i));
}

// A script array's element count (the low half of the word before it).
u32 Count(const u32* a) { return a[-1] & 0xFFFF; }

}  // namespace

// The switches are, in order, next, byName, ranged, active and visible. A name ending in F
// searches by mask and one ending in N by type name, so NextStratRangeN reads the previous strat,
// a name and a range. The visible forms all ask for active strats as well.
#define SEARCH(name, next, byName, ranged, active, visible)     \
    void mrl_##name(CStrat* s, MurlVar* r, const MurlVar* a) {  \
        Search(s, r, a, next, byName, ranged, active, visible); \
    }
SEARCH(FirstStratF, false, false, false, false, false)
SEARCH(NextStratF, true, false, false, false, false)
SEARCH(FirstStratRangeF, false, false, true, false, false)
SEARCH(NextStratRangeF, true, false, true, false, false)
SEARCH(FirstStratN, false, true, false, false, false)
SEARCH(NextStratN, true, true, false, false, false)
SEARCH(FirstStratRangeN, false, true, true, false, false)
SEARCH(NextStratRangeN, true, true, true, false, false)
SEARCH(FirstActiveStratF, false, false, false, true, false)
SEARCH(NextActiveStratF, true, false, false, true, false)
SEARCH(FirstActiveStratRangeF, false, false, true, true, false)
SEARCH(NextActiveStratRangeF, true, false, true, true, false)
SEARCH(FirstActiveStratN, false, true, false, true, false)
SEARCH(NextActiveStratN, true, true, false, true, false)
SEARCH(FirstActiveStratRangeN, false, true, true, true, false)
SEARCH(NextActiveStratRangeN, true, true, true, true, false)
SEARCH(FirstActiveStratVisibleXZF, false, false, false, true, true)
SEARCH(NextActiveStratVisibleXZF, true, false, false, true, true)
SEARCH(FirstActiveStratVisibleXZRangeF, false, false, true, true, true)
SEARCH(NextActiveStratVisibleXZRangeF, true, false, true, true, true)
SEARCH(FirstActiveStratVisibleXZN, false, true, false, true, true)
SEARCH(NextActiveStratVisibleXZN, true, true, false, true, true)
SEARCH(FirstActiveStratVisibleXZRangeN, false, true, true, true, true)
SEARCH(NextActiveStratVisibleXZRangeN, true, true, true, true, true)
#undef SEARCH

void mrl_GetFirstStrat(CStrat* s, MurlVar* r, const MurlVar* a) {
    Match m;
    m.mask = a[0].u;
    // The search position is kept in mLastSpawned, so a loop with this pair of commands overwrites
    // whatever strat was held there. The script gets just 1 or 0 and reaches the strat through
    // that field.
    s->mLastSpawned = FindNextStrat(s, s->mMgr->First(), m);
    r->i = s->mLastSpawned ? 1 : 0;
}
void mrl_GetNextStrat(CStrat* s, MurlVar* r, const MurlVar* a) {
    Match m;
    m.mask = a[0].u;
    // The strat found last time may be gone by now, so it is checked before its mNextStrat is
    // followed. If it is no longer live the walk ends with 0 and does not start again.
    CStrat* last = s->mMgr->IsLive(s->mLastSpawned) ? s->mLastSpawned : nullptr;
    s->mLastSpawned = last ? FindNextStrat(s, last->mNextStrat, m) : nullptr;
    r->i = s->mLastSpawned ? 1 : 0;
}

void mrl_AfterPlayer(CStrat* s, const MurlVar*) { MoveNextTo(s, s->mMgr->Player(), true); }
void mrl_BeforePlayer(CStrat* s, const MurlVar*) { MoveNextTo(s, s->mMgr->Player(), false); }
void mrl_AfterCamera(CStrat* s, const MurlVar*) { MoveNextTo(s, s->mMgr->Camera(), true); }
void mrl_BeforeCamera(CStrat* s, const MurlVar*) { MoveNextTo(s, s->mMgr->Camera(), false); }
// Unlike the player and camera forms, this one does not wait: it runs once, with whatever StratArg
// gives.
void mrl_AfterStrat(CStrat* s, const MurlVar* a) { s->mMgr->MoveAfterStrat(s, StratArg(s, a[0])); }
void mrl_BeforeStrat(CStrat* s, const MurlVar* a) { s->mMgr->MoveBeforeStrat(s, StratArg(s, a[0])); }
void mrl_FirstStrat(CStrat* s, const MurlVar*) { s->mMgr->MoveToFirst(s); }
void mrl_LastStrat(CStrat* s, const MurlVar*) { s->mMgr->MoveToLast(s); }

void mrl_SendMessageParamE(CStrat* s, const MurlVar* a) { Message(s, a, a[2].f, 0); }
void mrl_SendMessageParamEI(CStrat* s, const MurlVar* a) { Message(s, a, a[2].f, a[3].i); }
void mrl_SendGroupMessage(CStrat* s, const MurlVar* a) { GroupMessage(s, a, 0.0f, 0); }
void mrl_SendGroupMessageParamE(CStrat* s, const MurlVar* a) { GroupMessage(s, a, a[2].f, 0); }
void mrl_SendGroupMessageParamEI(CStrat* s, const MurlVar* a) { GroupMessage(s, a, a[2].f, a[3].i); }
void mrl_SendGroupMessageN(CStrat* s, const MurlVar* a) { NamedMessage(s, a, 0.0f, 0); }
void mrl_SendGroupMessageParamNE(CStrat* s, const MurlVar* a) { NamedMessage(s, a, a[2].f, 0); }
void mrl_SendGroupMessageParamNEI(CStrat* s, const MurlVar* a) { NamedMessage(s, a, a[2].f, a[3].i); }
void mrl_ReceivesMessage(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* t = StratArg(s, a[0]);
    r->i = t && t->ReceivesMessage(a[1].i) ? 1 : 0;
}

void mrl_IsPlayer(CStrat* s, const MurlVar*) { s->mMgr->SetWorldStrat(CStratMgr::kWPlayer, s); }
void mrl_IsCamera(CStrat* s, const MurlVar*) { s->mMgr->SetWorldStrat(CStratMgr::kWCamera, s); }
void mrl_IsType(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* t = StratArg(s, a[0]);
    const char* name = Str(a[1]);
    r->i = t && name && strcasecmp(t->mType->Name(), name) == 0 ? 1 : 0;
}
// Nothing is freed here. The strat is marked dead and gives up its turn, and from then on the
// searches pass over it.
void mrl_Remove(CStrat* s, const MurlVar*) { s->mStratFlags |= CStrat::kDead | CStrat::kYield; }
void mrl_Hold(CStrat* s, const MurlVar*) { s->mStratFlags |= CStrat::kStopped | CStrat::kYield; }
void mrl_Hide(CStrat* s, const MurlVar* a) { SetFlag(s, CStrat::kHidden, a[0].i); }
void mrl_OnGround(CStrat* s, const MurlVar* a) { SetFlag(s, CStrat::kOnGround, a[0].i); }
void mrl_HoldTriggers(CStrat* s, const MurlVar*) { s->mStratFlags |= CStrat::kTriggersHeld; }
void mrl_ReleaseTriggers(CStrat* s, const MurlVar*) {
    // kWallTouched2 goes down together with the hold, so a touch noted there before the release
    // does not stay set.
    s->mStratFlags &= ~u32(CStrat::kTriggersHeld | CStrat::kWallTouched2);
}
void mrl_SuspendAlways(CStrat* s, const MurlVar* a) { SetFlag(s, CStrat::kSuspendAlways, a[0].i); }
void mrl_SuspendIfTooFar(CStrat* s, const MurlVar* a) { SetFlag(s, CStrat::kSuspendIfTooFar, a[0].i); }
void mrl_SuspendIfNotVisible(CStrat* s, const MurlVar* a) {
    SetFlag(s, CStrat::kSuspendIfNotVisible, a[0].i);
}
void mrl_SuspendWithParent(CStrat* s, const MurlVar* a) { SetFlag(s, CStrat::kSuspendWithParent, a[0].i); }
void mrl_UnsuspendStrat(CStrat* s, const MurlVar* a) {
    // The three conditions are cleared along with the suspension itself, so they cannot suspend
    // the strat again until they are set anew. kSuspendWithParent is left alone.
    if (CStrat* t = StratArg(s, a[0]))
        t->mStratFlags &= ~u32(CStrat::kSuspended | CStrat::kSuspendAlways | CStrat::kSuspendIfTooFar |
                               CStrat::kSuspendIfNotVisible);
}
void mrl_CollideWith(CStrat* s, const MurlVar* a) {
    // The call is made on the other strat, with the calling one as its argument.
    if (CStrat* t = StratArg(s, a[0])) t->CollideWithStrat(s);
}
void mrl_ClearWorldGlobals(CStrat* s, const MurlVar*) { s->mMgr->ClearWorldGlobals(); }
void mrl_UseControllerData(CStrat* s, const MurlVar* a) {
    s->mMgr->UseControllerData(a[0].i, a[1].i, a[2].i, a[3].i, a[4].u, a[5].u, a[6].u);
}

void mrl_MemFind(CStrat*, MurlVar* r, const MurlVar* a) {
    // Set before anything else, so that a null array, an empty one and a value that is not found
    // share the same answer.
    r->i = -1;
    const u32* arr = FromHandle<const u32>(a[0].u);
    if (!arr) return;
    const u32 n = Count(arr);
    for (u32 k = 0; k < n; ++k)
        if (arr[k] == a[1].u) {
            r->i = i32(k);
            return;
        }
}
void mrl_MemCopy(CStrat*, const MurlVar* a) {
    const u32* from = FromHandle<const u32>(a[0].u);
    u32* to = FromHandle<u32>(a[1].u);
    if (!from || !to) return;
    // The shorter array sets the amount: copying 8 elements into an array of 5 moves 5. With a
    // longer destination the rest keeps its old values, and its count word is not touched.
    const u32 n = std::min(Count(from), Count(to));
    // memmove, because a script may name the same array twice.
    std::memmove(to, from, n * sizeof *to);
}
void mrl_SameString(CStrat*, MurlVar* r, const MurlVar* a) {
    const char* x = Str(a[0]);
    const char* y = Str(a[1]);
    // A null string equals nothing, not even another null.
    r->i = x && y && strcasecmp(x, y) == 0 ? 1 : 0;
}
