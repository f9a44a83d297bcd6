// The level-placed AI states: their attributes and their scripts.
#include "enemy/aistates.h"

#include <cmath>

#include "animblend/animblend.h"
#include "astar/astar.h"
#include "astar/astarformat.h"
#include "classfactory.h"
#include "enemy/enemy1.h"
#include "enemy/soldierops.h"
#include "enemy/coverops.h"
#include "enemy/enemycombat.h"
#include "enemy/ranks.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"
#include "fysx/worldcollision.h"
#include "grenade/grenade.h"
#include "hero/herocamera.h"
#include "hero/hero.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "multitask/dsthread.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::strategy {

namespace {

using enemy::Cenemy1;
using enemy::soldierOps;

constexpr const char* kStatesFile = "toloc";
constexpr float kDegreesToRadians = kPi / 180.0f;
// The score of a spot that nothing limits. It stands far above the squared radii it is compared
// with, so it ends a search.
constexpr float kNoHit = 1.234568e9f;
// The standing idle stance.
constexpr int32_t kStanceAnim = 1;
// The shooting stance a soldier takes at a cover that does not shield it.
constexpr int32_t kShootStanceAnim = 18;
// Arrivals: within 3.3 of a cover, 2.5 of a point, 6.6 of a held cover.
constexpr float kCoverArrivalSq = 10.890001f;
constexpr float kPointArrivalSq = 6.25f;
constexpr float kHeldCoverNearSq = 43.56f;
// "ImRunningToCover" goes out between these run times (seconds).
constexpr float kRunAnnounceFrom = 1.0f;
constexpr float kRunAnnounceTo = 1.3f;
// The engage state: the grenade decision a second in, the spots' raise
// above the ground and the pull-back from what blocks them.
constexpr float kEngageGrenadeAfter = 1.0f;
constexpr float kEngageProbeRaise = 10.0f;
constexpr float kEngagePullBack = 6.0f;
constexpr float kEngageEyeRaise = 1.5f;
constexpr float kEngageKeepRouteSq = 6.25f;
constexpr float kEngageSameLevel = 15.0f;
// Fifteen degrees between the spots tried around the hero.
constexpr float kEngageStep = kPi / 12;
constexpr float kEngageFullTurn = 6.2831855f;
constexpr float kEngageFireRaise = 15.0f;
// The roll: 40 aside, probed within 30; turning for half a second.
constexpr float kRollReach = 40.0f;
constexpr float kRollProbeSq = 900.0f;
constexpr float kRollTurnSeconds = 0.5f;
// The dive: eight directions 60 out; running clear of 80 for 2000 ms, no
// dash beyond 40.
constexpr float kDiveReach = 60.0f;
constexpr float kDiveRaise = 10.0f;
constexpr uint32_t kDiveIgnoreMask = 4;
constexpr float kDiveClearSq = 6400.0f;
constexpr uint32_t kDiveRunMs = 2000;
constexpr float kDiveDashSq = 1600.0f;
constexpr int32_t kDiveRecentFrames = 2;
// The vault's approach and take-off points before the marker.
constexpr float kVaultApproach = 20.0f;
constexpr float kVaultTakeOff = 7.0f;
// The gun query starts farther than any gun.
constexpr float kWeaponQueryFar = 1.0e20f;
constexpr float kMountReachSq = 10.890001f;

template <typename T>
CAttributeHandler* Make(const CAttributePacket&) {
    // The object is default-constructed and the packet ignored here. The cast gives the factory
    // the base pointer, whatever the layout of the state class.
    return static_cast<CAttributeHandler*>(new T);
}
CAttributeHandler* MakeVault(const CAttributePacket& packet) {
    // The vault alone needs its packet at construction, to create its marker clump from it.
    return static_cast<CAttributeHandler*>(new vault(packet));
}
const CClassRegistrar idleRegistrar("idle", Make<idle>);
const CClassRegistrar alertRegistrar("alertidle", Make<alertidle>);
const CClassRegistrar engageRegistrar("engage", Make<engage>);
const CClassRegistrar tocoverRegistrar("tocover", Make<tocover>);
const CClassRegistrar supercoverRegistrar("supercover", Make<supercover>);
const CClassRegistrar rollRegistrar("roll", Make<roll>);
const CClassRegistrar diveRegistrar("diveaway", Make<diveaway>);
const CClassRegistrar speechRegistrar("speech", Make<speech>);
const CClassRegistrar throwRegistrar("throwgrenade", Make<throwgrenade>);
const CClassRegistrar vaultRegistrar("vault", MakeVault);
const CClassRegistrar toweaponRegistrar("toweapon", Make<toweapon>);

using VXS::enemy::Sub;
float LengthSq(const VxV3d& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
float FlatDistanceSq(const VxV3d& a, const VxV3d& b) {
    // Height is left out, so points on different floors can count as close; callers that care also
    // test the walk area.
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}
VxV3d HeroPosition() {
    VxV3d p{0, 0, 0};
    hero::GetHeroFramePosition(&p);
    return p;
}

// The state's own event name (0) and, with `next`, the hand-over (1).
template <typename Each>
void ReadAttributes(BehaviorHandler* state, const CAttributePacket& packet, const char* scope, Each each) {
    // Walks the commands of one scope. Command 0 is handled here and does not reach the callback,
    // so each state's own numbers start at 1.
    for (CAttributeIterator it(packet, scope); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == 0) {
            if (const char* name = fysx::cmd::String(c)) state->SetEventName(name);
            continue;
        }
        each(c);
    }
}
void ReadNextEvent(const CAttributeCommand& c, GEventId* next) {
    if (c.GetCommandId() != 1) return;
    // A command without a string leaves the previous event in place.
    if (const char* name = fysx::cmd::String(c)) *next = GameEventIdFromName(name);
}

bool ClipEmpty(Cenemy1* s) { return soldierOps.clipRounds(s) <= 0; }

void StandStill(Cenemy1* s, const char* message) {
    if (!s->graphics || !s->graphics->blender) FatalError(kStatesFile, __LINE__, "%s", message);
    s->graphics->blender->SwitchTo(kStanceAnim);
}

// Slot 2 with its stamp; whether the queue took it.
int32_t FireNoCoverSlot(BehaviorContext* context) {
    // The time stamp is written whether or not the queue takes the slot. Callers use the result to
    // decide if they must keep the soldier busy themselves.
    const int32_t queued = FireStrategySlot(context->strategy, context, kSlotNoRoute, nullptr);
    context->owner->slotFiredAt[kSlotNoRoute] = lastTickTime;
    return queued;
}

// ----------------------------------------------------------------- scripts

void IdleScript(DsThreadArgs* args) {
    // The thread argument was passed as a BehaviorHandler pointer, so it has to be cast back to
    // that type before going down to the state class. The other scripts do the same.
    auto* self = static_cast<idle*>(static_cast<BehaviorHandler*>(args->first));
    auto* context = static_cast<BehaviorContext*>(args->second);
    // The loop has no yield of its own and relies on lookAround to take up the time.
    for (;;) soldierOps.lookAround(context->owner, self->turnFlag, 0);
}

void AlertScript(DsThreadArgs* args) {
    auto* context = static_cast<BehaviorContext*>(args->second);
    Cenemy1* s = context->owner;
    // Reloading first means that the loop starts with rounds in the clip.
    if (ClipEmpty(s)) soldierOps.reload(s, 1);
    for (;;) {
        if (s->SawTargetRecently())
            soldierOps.standAndFire(s, 0, 2 * UnitRandom());
        else
            soldierOps.lookAround(s, 1, 1);
        if (!ClipEmpty(s)) continue;
        // The strategy hears of the empty clip before the reload starts, since the reload may take
        // a while.
        FireStrategySlotThrottled(context, kSlotClipEmpty, nullptr);
        soldierOps.reload(s, 1);
    }
}

void EngageScript(DsThreadArgs* args) {
    auto* self = static_cast<engage*>(static_cast<BehaviorHandler*>(args->first));
    auto* context = static_cast<BehaviorContext*>(args->second);
    Cenemy1* s = context->owner;
    const GEventId engageId = GameEventIdFromName("Engage");
    // One random bit decides between telling only this soldier and sending the event out through
    // the game event system.
    if (GameRand() & 8)
        s->HandleEvent(engageId, nullptr);
    else
        SendGameEvent(engageId, s);
    // The fire timer starts at 0, not below it, so the first pass picks a spot without shooting
    // first.
    float fireTimer = 0, timeInState = 0, lastSeenTimer = s->timeSinceSeen;
    for (;;) {
        // The time stops counting once it has passed one second, so the grenade decision is made
        // once per run of the script.
        if (timeInState < kEngageGrenadeAfter) {
            timeInState += frameTime;
            if (timeInState >= kEngageGrenadeAfter) soldierOps.planGrenadeThrow(s);
        }
        if (fireTimer > 0) fireTimer -= frameTime;
        if (ClipEmpty(s)) {
            FireStrategySlotThrottled(context, kSlotClipEmpty, nullptr);
            soldierOps.reload(s, 1);
        }
        if (context->moveStatus != 0) {
            // A smaller time since the last sighting than on the previous pass means that the
            // target has just been seen again. The move is dropped and the timer set below zero,
            // so the repeated pass goes straight to the firing branch. With moveStatus at 0 that
            // pass can't come back here, so going on without a yield is bounded.
            if (s->timeSinceSeen < lastSeenTimer) {
                fireTimer = -1;
                context->moveStatus = 0;
                lastSeenTimer = s->timeSinceSeen;
                continue;
            }
            s->FollowRoute(0, self->fireWhileMoving);
        }
        if (context->moveStatus == 0) {
            VxV3d toHero = Sub(HeroPosition(), *s->GetPositionRef());
            // The timer is rearmed even when there is no clear shot, so the line of fire is tested
            // once per interval and not on every frame.
            if (fireTimer < 0) {
                if (s->SawTargetRecently() && enemy::LineOfFireClear(s, s->GetTargetPosition())) {
                    s->TurnTowardsDirection(&toHero);
                    soldierOps.standAndFire(s, 0, 1.0f);
                }
                fireTimer = self->fireInterval;
            }
            // A failed route query leaves the old route points to follow:
            // the soldier then comes back to pick a spot again rather than
            // standing with no route and never firing.
            if (PickEngageSpot(s->GetPositionRef(), context, self->engageRadius)) context->moveStatus = 1;
            // The direction is taken again because standAndFire may have run for a while, in which
            // the hero and the soldier can have moved.
            toHero = Sub(HeroPosition(), *s->GetPositionRef());
            s->TurnTowardsDirection(&toHero);
        }
        // Kept for the next pass, which compares against it to notice a new sighting.
        lastSeenTimer = s->timeSinceSeen;
        DsThreadYield();
    }
}

// "tocover"'s selection: 0 at the cover, 1 none or no route, 2 a route.
int32_t SelectGroupCover(BehaviorContext* context, GEventId group, int32_t* side) {
    Cenemy1* s = context->owner;
    coverh::cover* c = soldierOps.bestCoverInGroup(s, group, side);
    if (!c) return 1;
    // The choice is stored before any route is known, and the script reads it back for both
    // results 0 and 2.
    context->chosenCover = c;
    context->position = soldierOps.coverPosition(c);
    VxV3d d = Sub(context->position, *s->GetPositionRef());
    // A height difference below 20 is ignored. A soldier 3 aside and 15 below the cover has 9
    // left, under 10.89, and has arrived; with the height counted it would be 234.
    if (std::fabs(d.y) < 20) d.y = 0;
    // Closeness alone isn't enough: the cover must also lie in the soldier's present walk area, or
    // a wall could stand between them.
    if (AStarIsPointInArea(context->area, &context->position) && LengthSq(d) < kCoverArrivalSq) {
        context->moveStatus = 0;
        return 0;
    }
    // The cover's own area is given as the goal. Without a route the result is the same as having
    // no cover, and moveStatus is left alone.
    if (!PlanRoute(context, *s->GetPositionRef(), soldierOps.coverArea(c))) return 1;
    context->moveStatus = 1;
    return 2;
}

// Occupies the cover and spends one bout there. A side other than 0 means that the cover shields
// the soldier, who then holds it for holdTime; otherwise he fights standing or looks around.
void TakeCover(tocover* self, BehaviorContext* context, coverh::cover* c, int32_t side) {
    Cenemy1* s = context->owner;
    coverh::coverOps.occupy(c, s);
    s->coverProtection = side;
    if (side != 0) {
        soldierOps.holdCover(s, self->holdTime);
    } else if (s->SawTargetRecently()) {
        if (ClipEmpty(s)) soldierOps.reload(s, 1);
        s->ChangePosture(kShootStanceAnim);
        soldierOps.standAndFire(s, 0, 1.0f);
    } else {
        soldierOps.lookAround(s, 1, 1);
    }
    // Back to 0, so that the script's next pass makes a new selection, even where the selection
    // had just planned a route.
    context->moveStatus = 0;
}

// Alternates between following a route and selecting a cover, with moveStatus as the switch. The
// selection either takes the cover, falls back to fighting in the open, or leaves a route for the
// next passes to follow.
void ToCoverScript(DsThreadArgs* args) {
    auto* self = static_cast<tocover*>(static_cast<BehaviorHandler*>(args->first));
    auto* context = static_cast<BehaviorContext*>(args->second);
    Cenemy1* s = context->owner;
    const GEventId running = GameEventIdFromName("ImRunningToCover");
    float runTime = 0;
    int32_t side = 0;
    for (;;) {
        if (context->moveStatus != 0) {
            runTime += frameTime;
            // The event is repeated on each frame inside the window, so at 30 frames a second a
            // long run sends it about nine times. Runs shorter than a second stay silent.
            if (runTime >= kRunAnnounceFrom && runTime < kRunAnnounceTo) SendGameEvent(running, s);
            if (FlatDistanceSq(context->position, *s->GetPositionRef()) > kCoverArrivalSq)
                s->FollowRoute(0, self->fireWhileMoving);
            else
                context->moveStatus = 0;
        } else {
            coverh::cover* previous = context->claimedCover;
            // The held cover is given up before the search, but remembered, so that it can be
            // taken again below if it is chosen once more.
            if (previous) coverh::coverOps.release(previous, s);
            const int32_t r = SelectGroupCover(context, s->coverGroup, &side);
            if (r == 0) {
                runTime = 0;
                TakeCover(self, context, context->chosenCover, side);
            } else if (r == 1) {
                runTime = 0;
                // If the queue took the slot, the strategy will react and nothing more is done in
                // this pass. If not, the soldier fights or looks around where he stands.
                if (!FireNoCoverSlot(context)) {
                    if (s->SawTargetRecently()) {
                        if (ClipEmpty(s)) soldierOps.reload(s, 1);
                        soldierOps.standAndFire(s, 0, 1.0f);
                    } else {
                        soldierOps.lookAround(s, 1, 1);
                    }
                    s->SyncPosition();
                }
            } else if (previous && context->chosenCover == previous &&
                       LengthSq(Sub(coverh::coverOps.base(previous), *s->GetPositionRef())) <
                           kHeldCoverNearSq) {
                // A route was planned, but it leads back to the cover just released and its base
                // is less than 6.6 away. It is taken again at once: at a distance of 5, 25 is
                // below 43.56.
                runTime = 0;
                TakeCover(self, context, previous, side);
            }
        }
        DsThreadYield();
    }
}

// "supercover"'s selection: 0 at the cover, 1 none, 2 a route (or none).
int32_t SelectSuperCover(const VxV3d* p, BehaviorContext* context) {
    coverh::cover* c = soldierOps.bestCover(context->owner);
    if (!c) return 1;
    context->chosenCover = c;
    context->position = coverh::coverOps.base(c);
    // The same arrival rule as for group covers, but measured on the flat with no limit on height.
    if (AStarIsPointInArea(context->area, &context->position) &&
        FlatDistanceSq(*p, context->position) < kCoverArrivalSq) {
        context->moveStatus = 0;
        return 0;
    }
    // A failed route leaves moveStatus at 0, and since the result is 2 as well, the script simply
    // selects again on its next pass.
    if (PlanRoute(context, *p)) context->moveStatus = 1;
    return 2;
}

void SuperCoverScript(DsThreadArgs* args) {
    auto* context = static_cast<BehaviorContext*>(args->second);
    Cenemy1* s = context->owner;
    for (;;) {
        if (context->moveStatus != 0) {
            s->FollowRoute(0, 0);
        } else {
            // A copy, so that the selection works on one fixed position.
            const VxV3d here = *s->GetPositionRef();
            const int32_t r = SelectSuperCover(&here, context);
            if (r == 0) {
                // The cover held from the last bout is given back before
                // the next one is taken: a soldier holds one cover.
                if (context->claimedCover && context->claimedCover != context->chosenCover)
                    coverh::coverOps.release(context->claimedCover, s);
                // occupy comes before the fight, so the claim stands for as long as fightFromCover
                // runs.
                coverh::coverOps.occupy(context->chosenCover, s);
                soldierOps.fightFromCover(s);
                // Clears whatever crouch the fight left, before the soldier moves on.
                s->crouched = 0;
            } else if (r == 1 && !FireNoCoverSlot(context)) {
                // The slot is fired for result 1 alone, as the test stops early for 2. The
                // fallback shoots for 5 and then searches again.
                context->moveStatus = 0;
                if (ClipEmpty(s)) soldierOps.reload(s, 1);
                s->ChangePosture(kShootStanceAnim);
                soldierOps.standAndFire(s, 0, 5.0f);
            }
        }
        DsThreadYield();
    }
}

bool PickRollSpot(VxV3d* spot, BehaviorContext* context) {
    const VxMatrix* m = context->owner->GetTransform();
    const VxV3d p = m->pos, r = m->right;
    // The two candidates lie 40 to the soldier's right and left, along his own right axis.
    VxV3d a{p.x + kRollReach * r.x, p.y + kRollReach * r.y, p.z + kRollReach * r.z};
    VxV3d b{p.x - kRollReach * r.x, p.y - kRollReach * r.y, p.z - kRollReach * r.z};
    VpWorld* world = fysx::GetCollisionWorld();
    // The probe moves the points, so a spot blocked by the scene comes back shortened and raised.
    const float sa = ProbeEngageSpot(world, &a, kRollProbeSq);
    const float sb = ProbeEngageSpot(world, &b, kRollProbeSq);
    *spot = a;
    float score = sa;
    // A tie is common, since two spots at least 30 from the hero both score kNoHit; a random bit
    // then picks the side.
    if (sa < sb || (sa == sb && (GameRand() & 8))) {
        *spot = b;
        score = sb;
    }
    // A score of 0 means that neither side lies in a walk area, and the spot must not be used.
    return score != 0;
}

void RollScript(DsThreadArgs* args) {
    auto* self = static_cast<roll*>(static_cast<BehaviorHandler*>(args->first));
    auto* context = static_cast<BehaviorContext*>(args->second);
    Cenemy1* s = context->owner;
    VxV3d aim{0, 0, 0};
    const bool hero = hero::GetHeroAimPoint(0, &aim) != 0;
    const VxV3d d = Sub(aim, *s->GetPositionRef());
    // Ranks with quick reflexes skip both the pause and the half second of turning. Without an aim
    // point there is no direction to face, so the turn is skipped as well.
    if (hero && !enemyRanking::GetRankQuickReflexes(s->rank)) {
        soldierOps.randomPause(s);
        for (float t = kRollTurnSeconds; t > 0; t -= frameTime) {
            s->FaceDirection(&d, enemyRanking::GetRankTurnFactor(s->rank));
            DsThreadYield();
        }
    }
    VxV3d spot{0, 0, 0};
    if (PickRollSpot(&spot, context)) soldierOps.rollTo(s, &spot);
    // The position is set to where the soldier ended up, whether or not he rolled.
    context->position = *s->GetPositionRef();
    StandStill(s, "NO graphics");
    // The next event is queued before the thread ends itself.
    s->QueueStrategyEvent(self->nextEvent);
    DsThreadEnd(&context->thread);
}

// Scores a point by its squared distance from the event position, or 0 if the scene blocks the way
// or no walk area is there. On success the point is replaced by its raised copy.
float DiveScore(VxV3d* point, BehaviorContext* context) {
    const VxV3d* p = context->owner->GetPositionRef();
    const VxV3d from{p->x, p->y + kDiveRaise, p->z};
    VxV3d raised{point->x, point->y + kDiveRaise, point->z};
    if (fysx::LineBlockedByScene(&from, &raised, kDiveIgnoreMask)) return 0;
    VxV3d probe = raised;
    if (!AStarGetArea(&probe)) return 0;
    *point = raised;
    return LengthSq(Sub(raised, context->eventPosition));
}

bool PickDiveSpot(VxV3d* spot, BehaviorContext* context) {
    const VxV3d p = *context->owner->GetPositionRef();
    // DiveScore writes to its argument, so it gets a copy and the candidates are still built from
    // the unraised position.
    VxV3d here = p;
    // Standing still sets the score to beat, so a dive has to lead farther from the danger than
    // the present place.
    float best = DiveScore(&here, context);
    bool taken = false;
    for (int i = 0; i < 8; ++i) {
        const float a = float(i) * kPi / 4;
        // Steps of 45 degrees: i = 0 lies 60 along z and i = 2 lies 60 along x.
        VxV3d candidate{p.x + kDiveReach * std::sin(a), p.y, p.z + kDiveReach * std::cos(a)};
        const float score = DiveScore(&candidate, context);
        if (score > best) {
            best = score;
            *spot = candidate;
            taken = true;
        }
    }
    // The spot is written only when a candidate won, so on false the caller's value is unchanged.
    return taken;
}

// Sits out the rest of the 2000 ms. The unsigned difference stays right when the tick count wraps.
void WaitUntil(uint32_t start) {
    while (lastTickTime - start <= kDiveRunMs) DsThreadYield();
}

void Flee(BehaviorContext* context) {
    Cenemy1* s = context->owner;
    VxV3d spot{0, 0, 0};
    if (PickDiveSpot(&spot, context)) soldierOps.diveTowards(s, &spot);
    // The dive may have changed the place, so the first pass below has to plan from the new
    // position.
    context->moveStatus = 0;
    const uint32_t start = lastTickTime;
    float runTime = 0;
    const GEventId running = GameEventIdFromName("ImRunningToCover");
    while (lastTickTime - start <= kDiveRunMs) {
        if (context->moveStatus == 0) {
            const VxV3d here = *s->GetPositionRef();
            // Already more than 80 away, height included: there is no need to run, but the time is
            // still waited out.
            if (LengthSq(Sub(here, context->eventPosition)) > kDiveClearSq) return WaitUntil(start);
            VxV3d from = here;
            AStarArea* away =
                AStarFindAreaAwayFrom(&context->eventPosition, context->area, &from, kDiveClearSq);
            if (!away) return WaitUntil(start);
            const float c = AStarGetCellSize();
            const float x1 = away->x0 + float(away->cellsX) * c, z1 = away->z0 + float(away->cellsZ) * c;
            const VxV3d& e = context->eventPosition;
            // Picks, on each axis, the edge of the area farther from the danger. With edges at 0
            // and 40 and the danger at 10, the distances are 10 and 30, so 40 is taken.
            context->position.x = std::fabs(x1 - e.x) < std::fabs(away->x0 - e.x) ? away->x0 : x1;
            context->position.z = std::fabs(z1 - e.z) < std::fabs(away->z0 - e.z) ? away->z0 : z1;
            if (PlanRoute(context, here, away)) context->moveStatus = 1;
        }
        const VxV3d here = *s->GetPositionRef();
        VxV3d q{0, 0, 0};
        if (s->AdvanceMove(&here, context, &q)) {
            runTime += frameTime;
            if (runTime >= kRunAnnounceFrom && runTime < kRunAnnounceTo) SendGameEvent(running, s);
            VxV3d d = Sub(q, here);
            d.y = 0;
            if (LengthSq(d) > kDiveDashSq) {
                soldierOps.dashTo(s, &q);
            } else {
                s->RunTowards(&q, &here, 1);
                s->TurnTowardsDirection(&context->velocity);
            }
        }
        DsThreadYield();
    }
}

void DiveScript(DsThreadArgs* args) {
    auto* self = static_cast<diveaway*>(static_cast<BehaviorHandler*>(args->first));
    auto* context = static_cast<BehaviorContext*>(args->second);
    Cenemy1* s = context->owner;
    // Flees unless a grenade went off within the last two frames. On frame 100, a blast on frame
    // 98 skips the escape and one on frame 97 does not.
    if (self->lastBlastFrame < int32_t(frameCounter) - kDiveRecentFrames) Flee(context);
    context->position = *s->GetPositionRef();
    s->QueueStrategyEvent(self->nextEvent);
    // diveaway::Run refuses to start while the hold is set, so it is released here. The current
    // state is cleared along with it.
    s->scriptHold = 0;
    context->current = nullptr;
    DsThreadEnd(&context->thread);
}

void ThrowScript(DsThreadArgs* args) {
    auto* self = static_cast<throwgrenade*>(static_cast<BehaviorHandler*>(args->first));
    auto* context = static_cast<BehaviorContext*>(args->second);
    // The throw runs to its end inside this call, and the next event is queued after it.
    soldierOps.throwGrenade(context->owner, self->pitch, self->yawOffset);
    context->owner->QueueStrategyEvent(self->nextEvent);
    DsThreadEnd(&context->thread);
}

void VaultScript(DsThreadArgs* args) {
    auto* self = static_cast<vault*>(static_cast<BehaviorHandler*>(args->first));
    auto* context = static_cast<BehaviorContext*>(args->second);
    Cenemy1* s = context->owner;
    for (;;) {
        const VxV3d here = *s->GetPositionRef();
        if (context->moveStatus != 0) {
            VxV3d q{0, 0, 0};
            if (s->AdvanceMove(&here, context, &q)) {
                s->RunTowards(&q, &here, 0);
                s->TurnTowardsDirection(&context->velocity);
            }
        } else {
            // The approach point is read from the marker on each selection, so a marker that has
            // moved is followed.
            const VxV3d approach = self->ApproachPoint();
            const int32_t r = RouteToPoint(&here, context, &approach);
            if (!s->graphics) FatalError(kStatesFile, __LINE__, "NO GRAPHICS IN VAULT");
            if (r == 0) {
                // Position is switched from the approach point to the take-off point, 7 before the
                // marker, before the vault starts.
                context->position = self->TakeOffPoint();
                soldierOps.vault(s);
                s->QueueStrategyEvent(self->nextEvent);
            }
        }
        DsThreadYield();
    }
}

// Works in two stages: it asks for a gun once per frame until one answers, then walks to it,
// mounts it and operates it.
void WeaponScript(DsThreadArgs* args) {
    auto* self = static_cast<toweapon*>(static_cast<BehaviorHandler*>(args->first));
    auto* context = static_cast<BehaviorContext*>(args->second);
    Cenemy1* s = context->owner;
    for (;;) {
        // Both fields are reset before each query, as the context is handed to the event's
        // receivers and carries the answer back. A leftover gun would otherwise look like a new
        // find.
        context->foundWeapon = nullptr;
        context->weaponDistanceSq = kWeaponQueryFar;
        SendGameEvent(self->weaponEvent, context);
        if (context->foundWeapon) break;
        DsThreadYield();
    }
    for (;;) {
        // The user's position is read again on each pass, as the gun may move.
        const VxV3d user = *soldierOps.gunUserPosition(context->foundWeapon);
        // A nonzero result covers both walking and arriving; the distance below, 3.3 with height
        // included, tells them apart.
        if (soldierOps.moveTo(s, &user, 0)) {
            if (LengthSq(Sub(*s->GetPositionRef(), user)) < kMountReachSq) {
                soldierOps.mountStationaryWeapon(s, context->foundWeapon);
                soldierOps.operateStationaryWeapon(s);
            }
        } else {
            // The result of the slot is not needed here: the soldier shoots from where he stands
            // either way, then tries the walk again.
            FireNoCoverSlot(context);
            if (ClipEmpty(s)) soldierOps.reload(s, 1);
            soldierOps.standAndFire(s, 0, 5.0f);
        }
        DsThreadYield();
    }
}

}  // namespace

// ------------------------------------------------------------------ helpers

float ProbeEngageSpot(VpWorld*, VxV3d* spot, float rSq) {
    // Checks the line from the hero to a spot, both raised by 10, and moves the spot to the last
    // free place. Returns 0 when it lies in no walk area, kNoHit at or beyond the radius, and
    // otherwise the squared radius less the squared distance.
    const VxV3d hero = HeroPosition();
    const VxV3d start{hero.x, hero.y + kEngageProbeRaise, hero.z};
    VxV3d end{spot->x, spot->y + kEngageProbeRaise, spot->z};
    const VxV3d wanted = end;
    if (fysx::ClipLineToScene(&start, &end)) {
        // The direction comes from the wanted end, since the clipped one may coincide with the
        // start and give no direction.
        VxV3d dir = Sub(wanted, start);
        const float l = std::sqrt(LengthSq(dir));
        if (l > 0) dir = {dir.x / l, dir.y / l, dir.z / l};
        // Pulls the spot 6 back towards the hero, so that it does not touch the obstacle.
        end = {end.x - dir.x * kEngagePullBack, end.y - dir.y * kEngagePullBack,
               end.z - dir.z * kEngagePullBack};
    }
    *spot = end;
    VxV3d probe = *spot;
    if (!AStarGetArea(&probe)) return 0;
    const float dSq = LengthSq(Sub(*spot, hero));
    // With a radius of 60 on level ground, an unblocked spot is 3600 + 100 away squared because of
    // the raise, and scores kNoHit. One blocked at 40 is pulled back to 34 and scores 3600 - 1256
    // = 2344.
    return dSq < rSq ? rSq - dSq : kNoHit;
}

// Turns the soldier's bearing from the hero in steps of 15 degrees and keeps the best spot at
// radius r. Returns 0 when none is usable, else 1, also when the soldier is already there.
int32_t PickEngageSpot(const VxV3d* from, BehaviorContext* context, float r) {
    Cenemy1* s = context->owner;
    const VxV3d hero = HeroPosition();
    VxV3d d = Sub(*from, hero);
    d.y = 0;
    const float l = std::sqrt(LengthSq(d));
    // The offset is flat and scaled to the radius. With the soldier exactly at the hero's place it
    // stays zero, which avoids the division.
    if (l > 0) d = {d.x / l * r, 0, d.z / l * r};
    float best = 0;
    VxV3d bestSpot{0, 0, 0};
    VpWorld* world = fysx::GetCollisionWorld();
    for (float a = kEngageStep; a < kEngageFullTurn; a += kEngageStep) {
        const float c = std::cos(a), sn = std::sin(a);
        VxV3d candidate{hero.x + d.x * c + d.z * sn, hero.y + d.y, hero.z + d.z * c - d.x * sn};
        // The push keeps the candidate clear of other soldiers and is added before the probe, so
        // the score belongs to the shifted place.
        const VxV3d push = enemy::SoldierSpacingOffset(s, &candidate);
        candidate = {candidate.x + push.x, candidate.y + push.y, candidate.z + push.z};
        const float score = ProbeEngageSpot(world, &candidate, r * r);
        if (score > best) {
            const VxV3d eye{candidate.x, candidate.y + kEngageEyeRaise, candidate.z};
            // Tested only for a spot that would win, and from a point slightly above it, so that
            // no comrade stands between the soldier and the target.
            if (enemy::LineClearOfSoldiers(s, &eye, s->GetTargetPosition())) {
                best = score;
                bestSpot = candidate;
                // No later spot can beat this score.
                if (score == kNoHit) break;
            }
        }
    }
    if (best == 0) return 0;
    VxV3d dd = Sub(bestSpot, *from);
    if (std::fabs(dd.y) < kEngageSameLevel) dd.y = 0;
    // Less than 2.5 away, with a height difference under 15 ignored: position and route are left
    // as they are.
    if (LengthSq(dd) < kEngageKeepRouteSq) return 1;
    context->position = bestSpot;
    PlanRoute(context, *from);
    return 1;
}

// Returns 0 within 2.5 of the point and in the same walk area, otherwise 2. A failed route also
// gives 2 but leaves moveStatus unchanged, so VaultScript asks again on the next frame.
int32_t RouteToPoint(const VxV3d* p, BehaviorContext* context, const VxV3d* t) {
    VxV3d target = *t;
    if (AStarIsPointInArea(context->area, &target) && FlatDistanceSq(*p, *t) < kPointArrivalSq) {
        context->moveStatus = 0;
        return 0;
    }
    context->position = *t;
    if (PlanRoute(context, *p)) context->moveStatus = 1;
    return 2;
}

// ------------------------------------------------------------------ states

void idle::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "idle", [this](const CAttributeCommand& c) {
        uint32_t w = 0;
        // A command whose word can't be read leaves the flag as it was.
        if (c.GetCommandId() == 1 && fysx::cmd::Word(c, &w)) turnFlag = w;
    });
}
void idle::Run(BehaviorContext* context) {
    if (context->owner) context->owner->StartBehaviorThread(IdleScript, static_cast<BehaviorHandler*>(this));
}

void alertidle::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "alertidle", [](const CAttributeCommand&) {});
}
void alertidle::Run(BehaviorContext* context) {
    if (context->owner) context->owner->StartBehaviorThread(AlertScript, static_cast<BehaviorHandler*>(this));
}
void alertidle::OnStrategySlot(BehaviorContext* context, int32_t slot, const VxV3d*) {
    // The range is checked first, since the slot number is used as a shift count.
    if (slot < 0 || slot > kSlotHeardNoise || !(kAlertUrgentSlots & (1u << slot))) return;
    // Kills the running script on an urgent slot, which cuts a long look around or burst short. A
    // soldier under scriptHold is left alone, and a thread that is unset or no longer live is not
    // touched.
    if (context->owner && context->owner->scriptHold == 0 && context->thread != -1 &&
        DsThreadIsLive(context->thread))
        DsThreadKill(&context->thread);
}

void engage::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "engage", [this](const CAttributeCommand& c) {
        float f = 0;
        uint32_t w = 0;
        switch (c.GetCommandId()) {
        case 1:
            // Distances are given in tenths of the game's length: an attribute of 6 becomes a
            // radius of 60.
            if (fysx::cmd::Real(c, &f)) engageRadius = f * 10;
            break;
        case 2:
            if (fysx::cmd::Real(c, &f)) farDistance = f * 10;
            break;
        case 3:
            if (fysx::cmd::Real(c, &f)) unusedValue = f;
            break;
        case 4:
            if (fysx::cmd::Real(c, &f)) fireInterval = f;
            break;
        case 5:
            if (fysx::cmd::Word(c, &w)) crouch = int32_t(w);
            break;
        case 6:
            if (fysx::cmd::Real(c, &f)) fireWhileMoving = f;
            break;
        default: break;
        }
    });
}
void engage::Run(BehaviorContext* context) {
    if (!context->owner) return;
    // Set before the thread starts, so the script begins in the right posture.
    context->owner->crouched = crouch;
    context->owner->StartBehaviorThread(EngageScript, static_cast<BehaviorHandler*>(this));
}

void tocover::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "tocover", [this](const CAttributeCommand& c) {
        float f = 0;
        uint32_t w = 0;
        switch (c.GetCommandId()) {
        case 1:
            if (fysx::cmd::Word(c, &w)) word1 = w;
            break;
        case 2:
            if (fysx::cmd::Real(c, &f)) holdTime = f;
            break;
        case 3:
            if (fysx::cmd::Word(c, &w)) word3 = w;
            break;
        case 4:
            // Handed to FollowRoute on each frame of the run to the cover.
            if (fysx::cmd::Real(c, &f)) fireWhileMoving = f;
            break;
        default: break;
        }
    });
}
void tocover::Run(BehaviorContext* context) {
    if (context->owner)
        context->owner->StartBehaviorThread(ToCoverScript, static_cast<BehaviorHandler*>(this));
}

void supercover::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "supercover", [](const CAttributeCommand&) {});
}
void supercover::Run(BehaviorContext* context) {
    if (context->owner)
        context->owner->StartBehaviorThread(SuperCoverScript, static_cast<BehaviorHandler*>(this));
}

void roll::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "roll",
                   [this](const CAttributeCommand& c) { ReadNextEvent(c, &nextEvent); });
}
void roll::Run(BehaviorContext* context) {
    if (context->owner) context->owner->StartBehaviorThread(RollScript, static_cast<BehaviorHandler*>(this));
}

diveaway::diveaway() {
    // The ids have to exist before the subscription can use one. The destructor removes the same
    // subscription, so that no event reaches a destroyed state.
    MG::InitGrenadeEventIds();
    SubscribeGameEvent(this, MG::GrenadeWentOffEventId());
}
diveaway::~diveaway() { UnsubscribeGameEvent(this, MG::GrenadeWentOffEventId()); }
void diveaway::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "diveaway",
                   [this](const CAttributeCommand& c) { ReadNextEvent(c, &nextEvent); });
}
void diveaway::HandleEvent(GEventId id, void* data) {
    // The id 0 is excluded, so an event without an id can't count as a blast. The frame noted here
    // lets DiveScript skip an escape that comes too late.
    if (id != 0 && id == MG::GrenadeWentOffEventId()) lastBlastFrame = int32_t(frameCounter);
    BehaviorHandler::HandleEvent(id, data);
}
void diveaway::Run(BehaviorContext* context) {
    // Restarts the thread instead of starting it as the other states do, but not while the soldier
    // is held by a script.
    if (context->owner && !context->owner->scriptHold)
        context->owner->RestartBehaviorThread(DiveScript, static_cast<BehaviorHandler*>(this));
}

void speech::Run(BehaviorContext* context) {
    FatalError(kStatesFile, __LINE__, "Not currently working, but easy to fix");
    if (context->owner) context->owner->QueueStrategyEvent(nextEvent);
}

void throwgrenade::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "throwgrenade", [this](const CAttributeCommand& c) {
        float f = 0;
        if (c.GetCommandId() == 1) ReadNextEvent(c, &nextEvent);
        // The attributes are in degrees and the throw works in radians: 45 becomes about 0.785.
        if (c.GetCommandId() == 2 && fysx::cmd::Real(c, &f)) pitch = f * kDegreesToRadians;
        if (c.GetCommandId() == 3 && fysx::cmd::Real(c, &f)) yawOffset = f * kDegreesToRadians;
    });
}
void throwgrenade::Run(BehaviorContext* context) {
    if (context->owner) context->owner->StartBehaviorThread(ThrowScript, static_cast<BehaviorHandler*>(this));
}

vault::vault(const CAttributePacket& packet) {
    // The state owns this clump and destroys it in its destructor. Creation may yield null, so the
    // later uses test for it.
    marker = CreateClumpFromPacket(packet, this);
    if (marker) HandleSystemCommands(marker, packet);
}
vault::~vault() {
    if (marker) DestroyClump(marker);
}
void vault::HandleAttributes(const CAttributePacket& packet) {
    // Later packets can carry system commands for the marker too, so they are passed on before the
    // state reads its own.
    if (marker) HandleSystemCommands(marker, packet);
    ReadAttributes(this, packet, "vault",
                   [this](const CAttributeCommand& c) { ReadNextEvent(c, &nextEvent); });
}
VxV3d vault::ApproachPoint() const {
    const VxFrame* f = marker ? VpClumpGetFrame(marker) : nullptr;
    if (!f) return {0, 0, 0};
    const VxMatrix& m = f->modelling;
    // Steps 20 back from the marker against its at axis: a marker at the origin facing +z gives
    // (0, 0, -20).
    return {m.pos.x - kVaultApproach * m.at.x, m.pos.y - kVaultApproach * m.at.y,
            m.pos.z - kVaultApproach * m.at.z};
}
VxV3d vault::TakeOffPoint() const {
    const VxFrame* f = marker ? VpClumpGetFrame(marker) : nullptr;
    if (!f) return {0, 0, 0};
    const VxMatrix& m = f->modelling;
    // The same line as the approach point but 7 back, so the soldier arrives behind it and moves
    // forward over it.
    return {m.pos.x - kVaultTakeOff * m.at.x, m.pos.y - kVaultTakeOff * m.at.y,
            m.pos.z - kVaultTakeOff * m.at.z};
}
void vault::Run(BehaviorContext* context) {
    if (context->owner) context->owner->StartBehaviorThread(VaultScript, static_cast<BehaviorHandler*>(this));
}
void vault::Exit(BehaviorContext* context) {
    // Set on every exit, so a vault that is cut short does not leave the soldier without ground
    // following.
    if (context->owner) context->owner->groundFollow = 1;
}

void toweapon::HandleAttributes(const CAttributePacket& packet) {
    ReadAttributes(this, packet, "toweapon",
                   [this](const CAttributeCommand& c) { ReadNextEvent(c, &weaponEvent); });
}
void toweapon::Run(BehaviorContext* context) {
    if (context->owner)
        context->owner->StartBehaviorThread(WeaponScript, static_cast<BehaviorHandler*>(this));
}
void toweapon::Exit(BehaviorContext* context) {
    if (!context->owner) return;
    // Called whether or not the soldier had reached the gun, as the state can be left at any stage
    // of the script.
    soldierOps.dismountStationaryWeapon(context->owner);
    context->owner->groundFollow = 1;
}

}  // namespace VXS::strategy
