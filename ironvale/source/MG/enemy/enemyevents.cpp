// What a soldier hears through the game events: bullets and blasts, its
// comrades' shouts and deaths, the hero's gun-butt blow and death, a flash
// grenade, its wake event and its strategy's triggers. The handler never
// switches behaviour itself: it fires strategy slots, starts reactions and
// has lines spoken. Main thread only, inside SendGameEvent.
#include <cmath>
#include <cstdlib>

#include "animblend/animblend.h"
#include "enemy/enemy1.h"
#include "enemy/enemycombat.h"
#include "enemy/enemyroster.h"
#include "enemy/ranks.h"
#include "error/fatalerror.h"
#include "fysx/colproxy.h"
#include "fysx/queries.h"
#include "fysx/worldcollision.h"
#include "grenade/grenade.h"
#include "hero/hero.h"
#include "hero/herocamera.h"
#include "soundapi.h"
#include "vxssystem.h"

namespace VXS::enemy {

namespace enemy_events {

constexpr const char* kEventsFile = "enemyevents";
// This is 80 units squared, compared with a squared distance so that no square root is needed.
constexpr float kComradeRangeSq = 6400.0f;
// Near misses: the bounding-sphere scale in cover and in the open.
constexpr float kNearMissScaleInCover = 2.0f;
constexpr float kNearMissScale = 8.0f;
// A query blast is tested this much smaller than a live one.
constexpr float kQueryBlastShrink = 30.0f;
// The blast direction is made a unit vector before this is applied, so the push is the same at the
// edge of the radius as at its centre.
constexpr float kBlastPush = 100.0f;
constexpr int32_t kJointSpine1 = 7;
constexpr float kLineLift = 10.0f;
constexpr uint32_t kManDownIgnoreMask = 0x104;
// The gun-butt blow's reach and cone.
constexpr float kBashRangeSq = 400.0f;
// Sixty degrees to each side of the hero's yaw, 120 degrees in all.
constexpr float kBashCone = 1.0471976f;
// A flash blinds within 100 units in the 144 degrees ahead, or within 20.
constexpr float kFlashRangeSq = 10000.0f;
// A half-angle, compared with the absolute bearing: 144 degrees to each side of the heading, which
// leaves out only the 72 degrees behind the soldier.
constexpr float kFlashCone = 2.5132742f;
constexpr float kFlashCloseSq = 400.0f;
// A sighting call is taken up only when timeSinceSeen is above this.
constexpr float kLostTime = 3.0f;
constexpr int32_t kSoundProperty = 3;

// The line keys of the comrades' lines.
enum LineKey : uint32_t {
    kKeyTakeHimDown = 3,
    kKeyGoGoGo = 4,
    kKeyTakeCover = 5,
    kKeyGetDown = 6,
    kKeyContact = 7,
    kKeyThere = 8,
    kKeyManDown = 9,
};

// The take-cover lines: the roster resolves nine tables; this one is
// resolved here, on first use, so that its lines are heard.
VXS::Sound::SoundName takeCoverLines[] = {
    {"ENVO_takecover1", 0}, {"ENVO_takecover2", 0}, {"ENVO_takecover3", 0}, {nullptr, 0}};
bool takeCoverResolved = false;

// Returns the sound index of take-cover line k, resolving the table on the first call. k must be 0
// to 2, because entry 3 is the null terminator.
int32_t TakeCoverSound(int32_t k) {
    if (!takeCoverResolved) {
        VXS::Sound::ResolveSoundIndices(takeCoverLines);
        takeCoverResolved = true;
    }
    // A negative index is handed on as 0, so the caller does not get a negative sound number.
    return takeCoverLines[k].index < 0 ? 0 : takeCoverLines[k].index;
}

// Says one random entry of a roster table of `count` lines.
void SayFromTable(Cenemy1* speaker, uint32_t key, int32_t table, int32_t count) {
    // count must be above 0, since it is the divisor, and no larger than the table; with 4, the
    // entries 0 to 3 can be picked.
    SayLine(speaker, key, EnemySoundTable(table)[std::rand() % count].index);
}

// Thread entry started by RestartBehaviorThread, which passes the soldier as the first argument.
// The reaction runs to its end here, and only then is the behaviour thread ended.
void FlashEntry(DsThreadArgs* args) {
    auto* soldier = static_cast<Cenemy1*>(args->first);
    soldier->FlashReaction();
    DsThreadEnd(&soldier->behavior.thread);
}

// Thread entry for the death after a gun-butt blow. It only plays the death out: HandleEvent has
// already set the dying state, sent the events and raised the kill count before starting it.
void BashDeathEntry(DsThreadArgs* args) {
    auto* soldier = static_cast<Cenemy1*>(args->first);
    soldier->DeathAction();
    DsThreadEnd(&soldier->behavior.thread);
}

// Looks the name up again on each call, so HandleEvent repeats the lookup for each name it passes
// before it finds a match.
GEventId NamedId(const char* name) { return GameEventIdFromName(name); }

}  // namespace enemy_events

// Decides whether an event from other concerns soldier. A null sender counts as nearby, so an
// event sent without data reaches everyone; the soldier's own event is refused. Otherwise the
// distance must be under 80: an offset of (48, 0, 64) gives 2304 + 4096 = 6400 and is already too
// far.
bool IsComradeNearby(Cenemy1* soldier, Cenemy1* other) {
    if (!other) return true;
    if (other == soldier) return false;
    const VxV3d* a = soldier->GetPositionRef();
    const VxV3d* b = other->GetPositionRef();
    const float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return dx * dx + dy * dy + dz * dz < enemy_events::kComradeRangeSq;
}

// Stricter than inCover alone: the soldier must also hold a claimed cover whose protection is 2.
// The quick-reflex branch of HandleEvent uses this test, while the ordinary near miss looks at
// inCover only.
bool Cenemy1::IsHiddenInCover() { return behavior.claimedCover && coverProtection == 2 && inCover; }

// Runs the strategy's own handler first, then compares the id with one event after another. Each
// match returns, so an id handled above is not tried against the triggers at the end. data is cast
// without a check according to the id (a BulletEvent, the sending soldier or a GrenadeBoom), so
// the sender must pass the matching type.
void Cenemy1::HandleEvent(GEventId id, void* data) {
    strategy::strategy::HandleEvent(id, data);
    // Without this, an id of 0 would match a wakeEvent or trigger that is itself 0.
    if (id == 0) return;
    if (id == BulletCollisionEventId()) {
        auto* e = static_cast<BulletEvent*>(data);
        if (!e || e->shooter == this) return;
        // A dying soldier no longer answers queries (apply 0), but live bullets are still tested
        // against it.
        if (activity == kEnemyDying && e->apply == 0) return;
        if (!graphics) FatalError(enemy_events::kEventsFile, __LINE__, "NO graphics for bullet collision");
        fysx::ColProxyClump* proxy = graphics->proxy;
        const int32_t r = BulletTestCharacter(e, proxy);
        if (r == kBulletHit) {
            // A direct hit does no damage in this branch. It enters the soldier in the shared
            // CollisionHit record and returns, so a hit does not also count as a near miss.
            fysx::CollisionHit.object = static_cast<bulletHittable*>(this);
            fysx::CollisionHit.surface = {0, fysx::kSurfaceShotRefracted};
            // A far query is accepted on the cylinder alone: the record then
            // names no joint of this soldier.
            if (fysx::CollisionHit.character != proxy) {
                fysx::CollisionHit.character = proxy;
                fysx::CollisionHit.nodeId = 0;
            }
            return;
        }
        // The smaller scale means that a bullet must pass closer to be noticed by a soldier in
        // cover.
        const float scale = inCover ? enemy_events::kNearMissScaleInCover : enemy_events::kNearMissScale;
        // Tested after the hit branch: a silent bullet can still hit, but its misses alert nobody.
        if (e->silent) return;
        const bool live = e->apply == 1;
        // Two ways to be near, both for live bullets only: the hero's shot was graded a near miss,
        // or a clean miss by any other shooter or the hero crosses the enlarged bounding sphere.
        // Without a proxy the second way is closed.
        const bool near = (e->shooter == hero::HeroInstance && r == kBulletNearMiss && live) ||
                          (r == kBulletMissed && live && proxy && SegmentNearBoundingSphere(e, proxy, scale));
        if (!near) return;
        // Ranks with quick reflexes react to any near bullet, even one that stops short of them;
        // the others go through the test below.
        if (enemyRanking::GetRankQuickReflexes(rank)) {
            VXS::strategy::FireStrategySlotThrottled(
                &behavior,
                IsHiddenInCover() ? VXS::strategy::kSlotNearMissInCover : VXS::strategy::kSlotNearMiss,
                nullptr);
            hitThisTick = 1;
            return;
        }
        const VxV3d* p = GetPositionRef();
        const VxV3d d{e->end.x - e->start.x, e->end.y - e->start.y, e->end.z - e->start.z};
        const VxV3d beyond{e->end.x - p->x, e->end.y - p->y, e->end.z - p->z};
        // Positive when the bullet's end lies past the soldier along its flight. With the start at
        // x = 0 and the soldier at x = 10, an end at 30 gives 30 * 20 = 600 and alarms; an end at
        // 6 gives 6 * -4 = -24 and is ignored.
        if (d.x * beyond.x + d.y * beyond.y + d.z * beyond.z > 0) {
            hitThisTick = 1;
            VXS::strategy::FireStrategySlotThrottled(
                &behavior, inCover ? VXS::strategy::kSlotNearMissInCover : VXS::strategy::kSlotNearMiss,
                nullptr);
        }
        return;
    }
    if (id == BulletExplosionEventId()) {
        auto* e = static_cast<BulletEvent*>(data);
        if (!graphics) FatalError(enemy_events::kEventsFile, __LINE__, "No graphics");
        if (!e || BulletTestCharacter(e, graphics->proxy) != kBulletHit) return;
        // A blast radius of 80 is tested as 50 when it is only a query, so a query has to come
        // closer than a live blast to count.
        const float radius = e->BlastRadius() - (e->apply == 0 ? enemy_events::kQueryBlastShrink : 0.0f);
        if (!graphics->proxy || !graphics->proxy->IsExposedToPoint(&e->start, radius)) return;
        // A query gets its answer through resultB and must leave before the push and the hit are
        // applied.
        if (e->apply == 0) {
            e->resultB = 1;
            return;
        }
        // Starts from the soldier's position, which stays in use if the joint lookup writes
        // nothing.
        VxV3d j = *GetPositionRef();
        JointWorldPosition(enemy_events::kJointSpine1, &j);
        VxV3d v{j.x - e->start.x, j.y - e->start.y, j.z - e->start.z};
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // A blast exactly at the joint has no direction; v then stays zero and the hit carries no
        // push.
        if (l != 0) v = {v.x / l, v.y / l, v.z / l};
        v = {v.x * enemy_events::kBlastPush, v.y * enemy_events::kBlastPush, v.z * enemy_events::kBlastPush};
        OnBulletHit(GetPositionRef(), &e->start, &v, e->blastWeapon);
        return;
    }
    if (id == enemy_events::NamedId("Engage")) {
        if (IsComradeNearby(this, static_cast<Cenemy1*>(data)))
            enemy_events::SayFromTable(this, enemy_events::kKeyTakeHimDown, kTakeHimDownLines, 4);
        return;
    }
    if (id == enemy_events::NamedId("ImRunningToCover")) {
        if (!IsComradeNearby(this, static_cast<Cenemy1*>(data))) return;
        // The first draw picks the kind of line, a second one the line itself.
        const int32_t k = std::rand() % 3;
        if (k == 0)
            enemy_events::SayFromTable(this, enemy_events::kKeyGoGoGo, kGoGoGoLines, 3);
        else if (k == 1)
            SayLine(this, enemy_events::kKeyTakeCover, enemy_events::TakeCoverSound(std::rand() % 3));
        else
            enemy_events::SayFromTable(this, enemy_events::kKeyGetDown, kGetDownLines, 4);
        return;
    }
    if (id == enemy_events::NamedId("ISeeHim")) {
        auto* sender = static_cast<Cenemy1*>(data);
        // A soldier who has seen the target lately ignores the call. Because timeSinceSeen is set
        // to 0 below, further calls are also ignored until it has grown past the limit again.
        if (!IsComradeNearby(this, sender) || !(timeSinceSeen > enemy_events::kLostTime)) return;
        // The comrade who saw the hero speaks, not the one who hears it, yet the choice of line
        // follows the hearer's targetLost. Without a sender this soldier speaks for itself.
        Cenemy1* speaker = sender ? sender : this;
        if (targetLost)
            enemy_events::SayFromTable(speaker, enemy_events::kKeyContact, kContactLines, 5);
        else
            enemy_events::SayFromTable(speaker, enemy_events::kKeyThere, kThereLines, 4);
        // Being told counts as seeing: the timer restarts and the speaker's target position is
        // taken over.
        timeSinceSeen = 0;
        targetPosition = speaker->targetPosition;
        if (targetLost && behavior.current) {
            // Cleared before the call, so the behaviour finds the target already regained. Without
            // a current behaviour the flag stays set.
            targetLost = 0;
            behavior.current->OnTargetRegained(&behavior);
        }
        return;
    }
    if (id == enemy_events::NamedId("ManDown")) {
        auto* dead = static_cast<Cenemy1*>(data);
        if (!IsComradeNearby(this, dead)) return;
        const VxV3d* a = GetPositionRef();
        // An unnamed dead soldier is placed at this one's own position, which makes the sight line
        // below zero in length.
        const VxV3d* b = dead ? dead->GetPositionRef() : a;
        const VxV3d from{a->x, a->y + enemy_events::kLineLift, a->z},
            to{b->x, b->y + enemy_events::kLineLift, b->z};
        // A death behind scene geometry goes unnoticed: no slot is fired and no line spoken.
        if (fysx::LineBlockedByScene(&from, &to, enemy_events::kManDownIgnoreMask)) return;
        VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotManDown, nullptr);
        enemy_events::SayFromTable(this, enemy_events::kKeyManDown, kManDownLines, 3);
        return;
    }
    if (id == enemy_events::NamedId("HeroBashing")) {
        if (!graphics) FatalError(enemy_events::kEventsFile, __LINE__, "Graphics not enabled");
        // CurrentAnim is consulted only when there is a blender. A soldier in this animation is
        // exempt from the blow.
        if (graphics->blender && CurrentAnim() == kAnimDiveSplat) return;
        // Relies on the order of the activity values: dying and all later ones are refused, so a
        // second blow cannot count the same kill twice.
        if (activity >= kEnemyDying) return;
        VxV3d heroPos{0, 0, 0};
        hero::GetHeroFramePosition(&heroPos);
        const VxV3d* p = GetPositionRef();
        // Points from the hero to the soldier, and serves in turn for the reach, the cone, the
        // push and the choice of animation.
        VxV3d d{p->x - heroPos.x, p->y - heroPos.y, p->z - heroPos.z};
        if (!(d.x * d.x + d.y * d.y + d.z * d.z < enemy_events::kBashRangeSq)) return;
        const float facing = hero::HeroInstance ? hero::HeroInstance->HeroGetYaw() : 0.0f;
        // Yaw is measured from +z towards +x. The wrap matters near the half turn: a bearing of
        // 3.0 against a yaw of -3.0 differs by 6.0, which wraps to about -0.28 and lies inside the
        // cone.
        const float a = WrapAngle(std::atan2(d.x, d.z) - facing);
        if (!(a > -enemy_events::kBashCone && a < enemy_events::kBashCone)) return;
        Sound::PlayByNameWithProperty("Gunbutt", p, enemy_events::kSoundProperty, 0, 1.0f);
        const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (l != 0) d = {d.x / l, d.y / l, d.z / l};
        // The blow adds one unit of movement away from the hero, then the position is
        // synchronised.
        behavior.moveDelta = {behavior.moveDelta.x + d.x, behavior.moveDelta.y + d.y,
                              behavior.moveDelta.z + d.z};
        SyncPosition();
        const VxMatrix* t = GetTransform();
        // A positive product means the soldier faces away from the hero and is struck in the back.
        // A soldier on a rope gets the rope animation instead, whichever side was struck.
        reactionAnim = (d.x * t->at.x + d.y * t->at.y + d.z * t->at.z > 0) ? kAnimHitBack : kAnimHitFront;
        if (behavior.rope) reactionAnim = kAnimRopeHit;
        // The blow kills as a lethal bullet does: the soldier is dying at
        // once, and its death event and the body count go out, so that a
        // level waiting for them goes on.
        activity = kEnemyDying;
        SendGameEvent(deathEvent, nullptr);
        // Raised between the two events, so a handler of BodyCountPlus reads a count that includes
        // this soldier, while a handler of deathEvent does not.
        ++enemiesKilled;
        SendGameEvent(GameEventIdFromName("BodyCountPlus"), static_cast<CEventHandler*>(this));
        deathRetrigger = 0.5f;
        RestartBehaviorThread(enemy_events::BashDeathEntry, this);
        return;
    }
    if (id == enemy_events::NamedId("Flashbang_Boom")) {
        if (scriptHold || !data) return;
        const VxV3d& at = static_cast<MG::GrenadeBoom*>(data)->position;
        const VxV3d* p = GetPositionRef();
        // Points from the soldier to the flash, so its bearing can be compared with the soldier's
        // own heading.
        const VxV3d d{at.x - p->x, at.y - p->y, at.z - p->z};
        const float q = d.x * d.x + d.y * d.y + d.z * d.z;
        if (!(q < enemy_events::kFlashRangeSq)) return;
        const float a = WrapAngle(std::atan2(d.x, d.z) - behavior.heading);
        // At 150 degrees off the heading (2.62) a flash 50 units away has no effect, but one 15
        // units away does, since 225 is below 400.
        if (std::fabs(a) < enemy_events::kFlashCone || q < enemy_events::kFlashCloseSq)
            RestartBehaviorThread(enemy_events::FlashEntry, this);
        return;
    }
    if (id == wakeEvent) {
        if (activity != kEnemyInactive) return;
        // Without a hero the origin stands for it.
        VxV3d aim{0, 0, 0};
        hero::GetHeroAimPoint(0, &aim);
        const VxV3d* p = GetPositionRef();
        const float dx = aim.x - p->x, dy = aim.y - p->y, dz = aim.z - p->z;
        // wakeRangeSq is a least distance: the soldier wakes when the aim point is that far away
        // or farther, and a value of 0 accepts any distance.
        if (wakeRangeSq <= dx * dx + dy * dy + dz * dz) Activate();
        return;
    }
    if (id == enemy_events::NamedId("HeroIsDead")) {
        VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotHeroDead, nullptr);
        return;
    }
    // The loop does not stop at a match, so one event placed in several triggers fires each of
    // their slots. Slot numbers must stay consecutive from kSlotTrigger0.
    for (int32_t i = 0; i < VXS::strategy::kStrategyTriggerCount; ++i)
        if (id == triggerEvents[i])
            VXS::strategy::FireStrategySlot(this, &behavior, VXS::strategy::kSlotTrigger0 + i, nullptr);
}

}  // namespace VXS::enemy
