// "cover": firing spots per type and side, scored searches, occupancy, and
// the state that walks a soldier in and fights from it.
#include "maths/mgmaths.h"
#include "enemy/cover.h"

#include <cmath>

#include "astar/astar.h"
#include "classfactory.h"
#include "enemy/enemycombat.h"
#include "enemy/enemy1.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"
#include "fysx/worldcollision.h"
#include "multitask/dsthread.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"

namespace VXS::coverh {

namespace cover_local {

constexpr const char* kCoverFile = "cover";
constexpr uint16_t kCoverPriority = 0x8000;
// Types 0 to 3 probe for a wall this far ahead and stand off it.
constexpr float kWallProbe = 10.0f;
constexpr float kWallStandOff = 6.0f;
constexpr float kLowWallStandOff = 3.0f;
// Spots: the side step of types 0-3, the fire spot's lift, the over spot's.
constexpr float kSideStep = 10.0f;
constexpr float kSideFireLift = 7.0f;
constexpr float kOverLift = 15.0f;
constexpr float kOpenFireLift = 15.0f;
constexpr float kGroundProbe = 15.0f;
// Scores: recent uses, a cover that cannot hit, one that does not shield,
// one the target stands behind.
constexpr uint32_t kUsedWindowMs = 8000;
// Penalties are added to a squared distance, so each one weighs as a detour: 90000 equals a cover
// 300 units away, 40000 one 200 units away.
constexpr float kUsedAPenalty = 90000.0f;
constexpr float kUsedBPenalty = 40000.0f;
constexpr float kCannotHitPenalty = 90000.0f;
constexpr float kNotShieldedPenalty = 10000.0f;
constexpr float kBehindPenalty = 250000.0f;
// Side tests look from eight points this far around the point.
constexpr float kAroundRadius = 4.0f;
constexpr uint32_t kTopQueryIgnore = 4;
constexpr uint32_t kShotQueryMask = 5;
constexpr uint32_t kAreaLookupPeriod = 128;
// Squared distance for arrival, about 3.3 units.
constexpr float kArrivalSq = 10.890001f;
constexpr uint32_t kReportMs = 2000;

// Sentinel of the circular list of covers: created with the first cover, deleted with the last,
// and never a cover itself.
linkList* coverListHead = nullptr;
int32_t coverCounter = 0;
// The search being sent: a cover's event carries either this query or,
// when the AI looks the cover up as a state, a lookup record.
CoverQuery* searchInFlight = nullptr;

// Sends the group event with the query as the search in flight.
void SendSearch(GEventId id, CoverQuery* q) {
    // The previous search is kept and put back, so a search started while another is being
    // answered does not break the outer one. Covers recognise a search by comparing their event
    // data with this pointer.
    CoverQuery* outer = searchInFlight;
    searchInFlight = q;
    SendGameEvent(id, q);
    searchInFlight = outer;
}

CAttributeHandler* CreateCover(const CAttributePacket& packet) { return new cover(packet); }
const CClassRegistrar coverRegistrar("cover", CreateCover);

// The list is only one of several bases of a cover, so the cast shifts the pointer. Valid for
// nodes of real covers, never for the sentinel.
cover* CoverOfNode(linkList* node) { return static_cast<cover*>(node); }

// The heights of `top` above `base` by type.
float TopHeight(int32_t type) {
    switch (type) {
    case 0:
    case 1: return 5.0f;
    case 2:
    case 3:
    case 4: return 15.0f;
    case 5: return 10.0f;
    default: return 0.0f;
    }
}

using VXS::enemy::Add;
using VXS::enemy::Dot;
using VXS::enemy::Scale;
using VXS::enemy::Sub;

void AddSpot(cover* c, int32_t kind, const VxV3d& stand, const VxV3d& fire) {
    // The three arrays share one index and must grow together; a spot beyond the fourth is dropped
    // silently.
    if (c->spotCount >= kCoverMaxSpots) return;
    c->standSpots[c->spotCount] = stand;
    c->fireSpots[c->spotCount] = fire;
    c->spotKinds[c->spotCount] = kind;
    ++c->spotCount;
}

// True when the straight line, or a line from one of eight points 4 units around `point` at 45
// degree steps, reaches the top. A cover therefore counts as shielding only when all nine lines
// are blocked, which keeps a small sidestep of the target from changing the answer.
bool CoverTopVisibleFrom(const VxV3d& top, const VxV3d& point) {
    if (!fysx::LineBlockedByScene(&point, &top, kTopQueryIgnore)) return true;
    for (int32_t i = 0; i < 8; ++i) {
        const float a = float(i) * kPi / 4;
        const VxV3d p{point.x + kAroundRadius * std::sin(a), point.y, point.z + kAroundRadius * std::cos(a)};
        if (!fysx::LineBlockedByScene(&p, &top, kTopQueryIgnore)) return true;
    }
    return false;
}

// A mark of 0 means never used. The unsigned subtraction stays right when the clock wraps, and
// exactly 8000 ms still counts as recent.
bool WithinWindow(uint32_t mark) { return mark != 0 && uint32_t(lastTickTime - mark) <= kUsedWindowMs; }

// One step of the walk to the cover: 1 when the soldier has arrived.
int32_t CoverApproachStep(cover* c, const VxV3d* at, strategy::BehaviorContext* context) {
    if (context->area && AStarIsPointInArea(context->area, &c->position)) {
        // Height is left out of the arrival test: offsets of 2 and 2 give 8 and arrive, 3 and 2
        // give 13 and do not.
        const float dx = at->x - c->base.x, dz = at->z - c->base.z;
        if (dx * dx + dz * dz < kArrivalSq) {
            context->moveStatus = 0;
            return 1;
        }
        context->waypoint = *at;
        context->nextWaypoint = c->base;
        context->moveStatus = 2;
        return 0;
    }
    // The cover point lies outside the soldier's current area, so a route over the graph is
    // planned from where the soldier stands.
    context->position = c->position;
    strategy::PlanRoute(context, *at);
    return 0;
}

// Runs in the soldier's coroutine and never returns; it ends by being killed. `claimedCover` alone
// decides between the two loops: while it names this cover the soldier holds it, and once the
// claim is cleared elsewhere the soldier walks in again.
void CoverThread(DsThreadArgs* args) {
    auto* c = static_cast<cover*>(args->first);
    auto* context = static_cast<strategy::BehaviorContext*>(args->second);
    enemy::Cenemy1* owner = context->owner;
    // The walk heads for the base: worked out now when no tick has yet.
    if (c->spotCount == 0) ComputeCoverPositions(c);
    for (;;) {
        while (context->claimedCover == c) owner->HoldCover(c->holdTime);
        while (context->claimedCover != c) {
            owner->MoveTo(&c->base, 1);
            const VxV3d at = owner->CurrentPosition();
            if (CoverApproachStep(c, &at, context)) {
                // OccupyCover is fatal on a held cover, hence the test. If someone else got there
                // first, the claim stays unset and the loop yields and tries again.
                if (!c->occupant) OccupyCover(c, owner);
                // How the cover serves against the target, as the soldier
                // arrives: what its stance in the cover follows.
                if (context->claimedCover == c)
                    owner->coverProtection = TestCoverSide(c, &owner->targetPosition);
            } else {
                context->moveStatus = 1;
            }
            // Yields only while unclaimed, so a soldier that has just claimed the cover goes
            // straight on to holding it.
            if (context->claimedCover != c) DsThreadYield();
        }
    }
}

}  // namespace cover_local

// --------------------------------------------------------------- lifecycle

cover::cover() { Construct(); }

cover::cover(const CAttributePacket& packet) {
    Construct();
    clump = CreateClumpFromPacket(packet, this);
    if (!clump) FatalError(cover_local::kCoverFile, __LINE__, "Failed to create atomic");
    // The clump leaves the world but is kept, because system commands and MoveCover still work on
    // it.
    if (VpWorld* w = VpClumpGetWorld(clump)) VpWorldRemoveClump(w, clump);
}

void cover::Construct() {
    LinkMsg(iMsgRunningTick, nullptr, cover_local::kCoverPriority);
    linkedTick = true;
    if (!cover_local::coverListHead) cover_local::coverListHead = new linkList;
    cover_local::coverListHead->InsertAfter(this);
    serial = cover_local::coverCounter++;
}

cover::~cover() {
    // Released first, so that the soldier's `claimedCover` does not keep pointing at a deleted
    // cover.
    if (occupant) ReleaseCover(this, occupant);
    Unlink();
    // The sentinel pointing at itself means the list is empty. This can only be seen after the
    // Unlink above.
    if (cover_local::coverListHead && cover_local::coverListHead->next == cover_local::coverListHead) {
        delete cover_local::coverListHead;
        cover_local::coverListHead = nullptr;
    }
    if (linkedTick) UnlinkMsg(iMsgRunningTick);
    if (clump) DestroyClumpAndClear(clump);
}

void cover::SetPosition(const VxV3d& placed) {
    graph = AStarGraph::Instance();
    position = placed;
    AStarSnapToGrid(&position);
    // Area and spots belong to the old place. A null area makes the tick look it up again, and a
    // spot count of 0 makes the next user compute the spots anew.
    area = nullptr;
    spotCount = 0;
}

void cover::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        VxMatrix m;
        if (c.GetCommandId() != kSysMatrix || !fysx::cmd::Matrix(c, &m)) continue;
        at = m.at;
        right = m.right;
        SetPosition(m.pos);
    }
    for (CAttributeIterator it(packet, "cover"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        float real = 0;
        switch (c.GetCommandId()) {
        case kCoverCmdGroup:
            if (const char* name = fysx::cmd::String(c)) SetEventName(name);
            break;
        case kCoverCmdType:
            // Clearing the spot count marks the spots as out of date; the comma keeps both
            // assignments under the condition, so an unreadable word changes nothing.
            if (fysx::cmd::Word(c, &word)) coverType = int32_t(word), spotCount = 0;
            break;
        case kCoverCmdLeft:
            if (fysx::cmd::Word(c, &word)) leftEnabled = int32_t(word), spotCount = 0;
            break;
        case kCoverCmdOver:
            if (fysx::cmd::Word(c, &word)) overEnabled = int32_t(word), spotCount = 0;
            break;
        case kCoverCmdRight:
            if (fysx::cmd::Word(c, &word)) rightEnabled = int32_t(word), spotCount = 0;
            break;
        case kCoverCmdAnnounce:
            if (const char* name = fysx::cmd::String(c)) {
                // A new event name rearms the announcement, which the next tick sends once.
                announceEvent = GameEventIdFromName(name);
                announced = 0;
            }
            break;
        case kCoverCmdTag:
            if (fysx::cmd::Word(c, &word)) coverTag = word;
            break;
        case kCoverCmdSideDistance:
            // The attribute is scaled by ten: 2.5 becomes 25 world units.
            if (fysx::cmd::Real(c, &real)) sideDistance = real * 10;
            break;
        default: break;
        }
    }
}

void cover::HandleEvents(const CMsg& msg) {
    if (!msg.id || msg.id != iMsgRunningTick.node) return;
    if (spotCount == 0) ComputeCoverPositions(this);
    if (!announced) {
        SendGameEvent(announceEvent, this);
        announced = 1;
    }
    // The serial spreads the lookups of many covers over 128 ticks: serial 5 looks at ticks 5,
    // 133, 261 and so on until an area is found. A cover whose lookup fails goes inactive and
    // answers no searches.
    if (!area && ((uint32_t(tickCounter) - uint32_t(serial)) % cover_local::kAreaLookupPeriod) == 0) {
        VxV3d p = position;
        area = AStarGetArea(&p);
        if (!area) active = 0;
    }
}

// ------------------------------------------------------------------ search

void cover::HandleEvent(GEventId id, void* data) {
    if (id != event || !data) return;
    // The same event carries two kinds of record, told apart only by address. The test must come
    // before the cast to CoverQuery, since any other data is a soldier's lookup record. Being
    // inactive does not stop a cover from answering as a state.
    if (data != cover_local::searchInFlight) {
        // Looked up as a state: the soldier's script walks in and fights.
        strategy::BehaviorHandler::HandleEvent(id, data);
        return;
    }
    if (!active) return;
    auto* q = static_cast<CoverQuery*>(data);
    // Distance, occupancy and shielding are ignored here, and the last active cover to answer
    // wins.
    if (q->takeAny) {
        q->bestCover = this;
        return;
    }
    if (occupant || !q->queryPosition || !q->queryTarget) return;
    const VxV3d d = cover_local::Sub(*q->queryPosition, base);
    // Lowest score wins. A cover 200 units away with a recent A mark scores 40000 + 90000 =
    // 130000, and so beats an unmarked one 300 units away that cannot hit, at 90000 + 90000 =
    // 180000, if both shield.
    float score = cover_local::Dot(d, d);
    if (cover_local::WithinWindow(usedMarkA)) score += cover_local::kUsedAPenalty;
    if (cover_local::WithinWindow(usedMarkB)) score += cover_local::kUsedBPenalty;
    // Penalties only raise the score, so a cover already beaten can leave before the costly line
    // tests.
    if (!(score < q->bestScore)) return;
    const int32_t canHit = CoverCanHitTarget(this, q->queryTarget);
    if (!canHit) score += cover_local::kCannotHitPenalty;
    const int32_t side = TestCoverSide(this, q->queryTarget);
    if (side != 2) score += cover_local::kNotShieldedPenalty;
    // Adds to the penalty above: side 1 costs 10000, side 0 costs 260000 in total.
    if (side == 0) score += cover_local::kBehindPenalty;
    if (!(score < q->bestScore)) return;
    // The path search comes last, for a cover that would otherwise win; one that cannot be reached
    // leaves the query untouched. Copies are passed because the search takes non-const pointers.
    VxV3d goal = position, start = *q->queryPosition, first, second;
    if (!AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr)) return;
    q->bestCover = this;
    q->canHit = canHit;
    q->side = side;
    q->bestScore = score;
}

void cover::Run(strategy::BehaviorContext* context) {
    enemy::Cenemy1* owner = context->owner;
    if (!owner) return;
    // Tested anew on each call, so a target that moves round the cover, or a cover made inactive,
    // ends the hold.
    if (TestCoverSide(this, &owner->targetPosition) == 2 && (!occupant || occupant == owner)) {
        owner->StartBehaviorThread(cover_local::CoverThread, this);
        return;
    }
    // The cover no longer shields its holder: the hold ends here, with the
    // thread that acts on the claim, and the cover is free again.
    if (context->claimedCover == this) {
        if (context->thread != -1 && DsThreadIsLive(context->thread)) DsThreadKill(&context->thread);
        ReleaseCover(this, owner);
    }
    context->claimedCover = nullptr;
    // The state fires slot 0 unthrottled but keeps its own limit through the soldier's stamp:
    // after a report at 5000 ms the next comes later than 7000 ms. The stamp is renewed even if
    // the soldier refuses the event.
    uint32_t& stamp = owner->slotFiredAt[strategy::kSlotCoverTaken];
    if (uint32_t(lastTickTime - stamp) > cover_local::kReportMs) {
        strategy::FireStrategySlot(context->strategy, context, strategy::kSlotCoverTaken, nullptr);
        stamp = lastTickTime;
    }
}

// -------------------------------------------------------------------- spots

void ComputeCoverPositions(cover* c) {
    // Starts from the placed point each time, so repeated computation does not make the base
    // drift.
    c->base = c->position;
    if (c->coverType >= 0 && c->coverType <= 3) {
        VxV3d hit = cover_local::Add(c->base, cover_local::Scale(c->at, cover_local::kWallProbe));
        if (fysx::ClipLineToScene(&c->base, &hit)) {
            VxV3d v = cover_local::Sub(hit, c->base);
            const float l = std::sqrt(cover_local::Dot(v, v));
            if (l > 0) v = cover_local::Scale(v, 1 / l);
            // Measured back from the wall: with the wall 8 units ahead the base moves 2 forward,
            // or 5 for type 2. With the wall 4 ahead, a stand-off of 6 moves it 2 back.
            c->base =
                cover_local::Sub(hit, cover_local::Scale(v, c->coverType == 2 ? cover_local::kLowWallStandOff
                                                                              : cover_local::kWallStandOff));
        }
    }
    c->spotCount = 0;
    for (int32_t i = 0; i < kCoverMaxSpots; ++i) c->standSpots[i] = c->fireSpots[i] = c->base;
    const bool open = c->coverType == 4 || c->coverType == 5;
    const bool walled = c->coverType >= 0 && c->coverType <= 3;
    // Walled types keep the soldier at the base and shift only the fire spot: base (0,0,2) with
    // right axis (1,0,0) gives a left fire spot of (-10,7,2). Types 4 and 5 move the soldier
    // itself by `sideDistance` and fire from 15 above. Other types stand and fire at the base.
    const auto side = [&](int32_t kind, float sign) {
        if (walled) {
            VxV3d fire =
                cover_local::Add(c->base, cover_local::Scale(c->right, sign * cover_local::kSideStep));
            fire.y += cover_local::kSideFireLift;
            cover_local::AddSpot(c, kind, c->base, fire);
        } else if (open) {
            const VxV3d stand =
                cover_local::Add(c->base, cover_local::Scale(c->right, sign * c->sideDistance));
            VxV3d fire = stand;
            fire.y += cover_local::kOpenFireLift;
            cover_local::AddSpot(c, kind, stand, fire);
        } else {
            cover_local::AddSpot(c, kind, c->base, c->base);
        }
    };
    // The order fixes the indices, but disabled sides leave no gap: without a right side, the left
    // spot is index 0. Go by the kind, not the index.
    if (c->rightEnabled) side(kSpotRight, 1);
    if (c->leftEnabled) side(kSpotLeft, -1);
    if (c->overEnabled && c->coverType != 2 && (walled || open)) {
        // Types 3 and 4 report their over spot as a left one, so such a cover can hold two spots
        // of that kind.
        const int32_t kind = (c->coverType == 3 || c->coverType == 4) ? kSpotLeft : kSpotOver;
        VxV3d fire = c->base;
        fire.y += cover_local::kOverLift;
        cover_local::AddSpot(c, kind, c->base, fire);
    }
    // The base is dropped to the ground only after the spots are placed, so they keep the height
    // from before. A base at height 20 is probed from 35 down to 5.
    VxV3d up = c->base, down = c->base;
    up.y += cover_local::kGroundProbe;
    down.y -= cover_local::kGroundProbe;
    fysx::ClipLineToScene(&up, &down);
    c->base = down;
    c->top = c->base;
    c->top.y += cover_local::TopHeight(c->coverType);
}

int32_t GetCoverPositionCount(cover* c) {
    // A cover with no usable side stays at 0 spots and is computed again on each call.
    if (c->spotCount == 0) ComputeCoverPositions(c);
    return c->spotCount;
}

int32_t GetCoverStandPosition(cover* c, VxV3d* out, int32_t index) {
    if (c->spotCount == 0) ComputeCoverPositions(c);
    // Kinds start at 1, so 0 tells the caller that there is no such spot; `out` is then left
    // unwritten.
    if (index < 0 || index >= c->spotCount) return 0;
    *out = c->standSpots[index];
    return c->spotKinds[index];
}

int32_t GetCoverFirePosition(cover* c, VxV3d* out, int32_t index) {
    if (c->spotCount == 0) ComputeCoverPositions(c);
    if (index < 0 || index >= c->spotCount) return 0;
    *out = c->fireSpots[index];
    return c->spotKinds[index];
}

void SetCoverFirePosition(cover* c, const VxV3d* point, int32_t index) {
    if (c->spotCount == 0) ComputeCoverPositions(c);
    // The override lasts until the spots are next computed, which a new placement or a change of
    // type or sides brings about.
    if (index >= 0 && index < c->spotCount) c->fireSpots[index] = *point;
}

VxV3d GetCoverFacing(cover* c) { return c->at; }
VxV3d GetCoverBase(cover* c) {
    if (c->spotCount == 0) ComputeCoverPositions(c);
    return c->base;
}
VxV3d GetCoverTop(cover* c) {
    if (c->spotCount == 0) ComputeCoverPositions(c);
    return c->top;
}
// Replaced by the computed top whenever the spots are worked out again.
void SetCoverTop(cover* c, const VxV3d* top) { c->top = *top; }

int32_t TestCoverSide(cover* c, const VxV3d* point) {
    if (!c->active) return c->sideState = 0;
    const VxV3d d = cover_local::Sub(*point, c->top);
    // A negative projection on the facing puts the point behind the cover: facing +z with the top
    // at z 10, a point at z 4 gives -6 and the result 0.
    if (cover_local::Dot(d, c->at) < 0) return c->sideState = 0;
    return c->sideState = cover_local::CoverTopVisibleFrom(c->top, *point) ? 1 : 2;
}

int32_t CoverCanHitTarget(cover* c, const VxV3d* target) {
    if (!c->active) return 0;
    c->lastTarget = *target;
    if (c->spotCount == 0) ComputeCoverPositions(c);
    // Aims at eight points 4 units around the target rather than at its centre; one clear line
    // from any fire spot is enough.
    for (int32_t i = 0; i < 8; ++i) {
        const float a = float(i) * kPi / 4;
        const VxV3d t{target->x + cover_local::kAroundRadius * std::sin(a), target->y,
                      target->z + cover_local::kAroundRadius * std::cos(a)};
        for (int32_t s = 0; s < c->spotCount; ++s)
            if (!fysx::LineBlockedByScene(&t, &c->fireSpots[s], cover_local::kShotQueryMask)) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- searches

cover* FirstCover() {
    if (!cover_local::coverListHead || cover_local::coverListHead->next == cover_local::coverListHead)
        return nullptr;
    return cover_local::CoverOfNode(cover_local::coverListHead->next);
}

cover* NextActiveCover(cover* c) {
    if (!c || !cover_local::coverListHead) return nullptr;
    // The search begins after `c` and skips inactive covers. FirstCover does not skip them, so a
    // walk over the list must check its first cover itself.
    for (linkList* node = c->next; node != cover_local::coverListHead; node = node->next)
        if (cover_local::CoverOfNode(node)->active) return cover_local::CoverOfNode(node);
    return nullptr;
}

cover* FindBestCover(VxV3d* soldierPosition, VxV3d* target) {
    CoverQuery q;
    q.queryPosition = soldierPosition;
    q.queryTarget = target;
    CoverQuery* outer = cover_local::searchInFlight;
    cover_local::searchInFlight = &q;
    // Each cover is called with its own event, so its event test passes whatever its group;
    // HandleEvent itself turns away an inactive first cover.
    for (cover* c = FirstCover(); c; c = NextActiveCover(c)) c->HandleEvent(c->event, &q);
    cover_local::searchInFlight = outer;
    return q.bestCover;
}

cover* FindBestCoverInGroup(VxV3d* soldierPosition, VxV3d* target, GEventId group, CoverQuery* query) {
    query->queryPosition = soldierPosition;
    query->queryTarget = target;
    // The score and best cover are not reset: a query used again keeps its earlier result as the
    // mark to beat, so pass a fresh one for a new search.
    query->takeAny = 0;
    cover_local::SendSearch(group, query);
    return query->bestCover;
}

cover* FindCoverByEvent(GEventId event) {
    CoverQuery q;
    q.takeAny = 1;
    cover_local::SendSearch(event, &q);
    return q.bestCover;
}

void OccupyCover(cover* c, enemy::Cenemy1* soldier) {
    // Fatal even if the holder is this same soldier; callers check `occupant` first.
    if (c->occupant) FatalError(cover_local::kCoverFile, __LINE__, "logic err");
    c->occupant = soldier;
    soldier->behavior.claimedCover = c;
}

void ReleaseCover(cover* c, enemy::Cenemy1* soldier) {
    // Either side may be null. Nothing checks that the two belong together, so passing a soldier
    // who is not the occupant would clear the claim of both.
    if (c) c->occupant = nullptr;
    if (soldier) soldier->behavior.claimedCover = nullptr;
}

void MarkCoverUsedA(cover* c) {
    if (c) c->usedMarkA = lastTickTime;
}
void MarkCoverUsedB(cover* c) {
    if (c) c->usedMarkB = lastTickTime;
}
void SetCoverActive(cover* c) { c->active = 1; }
// A soldier holding the cover loses it at the next Run, because TestCoverSide returns 0 for an
// inactive cover.
void ClearCoverActive(cover* c) { c->active = 0; }
bool IsCoverInactive(cover* c) { return !c->active; }
bool IsCoverOccupied(cover* c) { return c->occupant != nullptr; }

void MoveCover(cover* c, const VxV3d* delta) {
    VxFrame* frame = c->clump ? VpClumpGetFrame(c->clump) : nullptr;
    if (!frame) return;
    frame->modelling.pos = cover_local::Add(frame->modelling.pos, *delta);
    VxMatrixMarkChanged(&frame->modelling);
    VxFrameMarkDirty(frame);
}

}  // namespace VXS::coverh
