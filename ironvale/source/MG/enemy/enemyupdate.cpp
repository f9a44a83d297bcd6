// The soldier's tick: its messages, sight of the hero, the coroutine and
// the state's script, the queued switch of state, and the movement
// integrated through the collision step; its pose and its locomotion.
#include <cmath>

#include "maths/mgmaths.h"
#include "animblend/animblend.h"
#include "enemy/enemy1.h"
#include "enemy/enemyanimtable.h"
#include "enemy/ranks.h"
#include "error/fatalerror.h"
#include "fysx/worldcollision.h"
#include "gamehooks.h"
#include "hero/hero.h"
#include "hero/herocamera.h"
#include "multitask/dsthread.h"
#include "plugin/hanim/vphanim.h"
#include "tool/anim/vtanim.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "weapons/weaponinstance.h"

namespace VXS::enemy {

namespace {

// Drives one soldier through a frame. The tick message reaches Update, which branches on the
// activity; for an active soldier it applies queued switches, tests nearness and sight of the
// hero, then runs the coroutine and, unless that holds the script, the state. The state steers
// through the locomotion methods, which choose animation and playback speed from the current
// velocity. IntegrateMovement comes after them, turning the gathered push into velocity, collision
// steps and a new pose. The fields of behavior carry the data between these stages, so their order
// matters.
constexpr const char* kUpdateFile = "enemyupdate";
constexpr float kHugeCoordinate = 1.234568e9f;
constexpr uint8_t kOrthoNormalizePeriod = 128;
// Motion kinds by posture 0 to 8.
constexpr int32_t kPostureAnims[8][9] = {
    {1, 1, 25, 29, 8, 55, 70, 72, 79},      // idle
    {0, 0, 17, 17, 0, 17, 0, 0, 0},         // run
    {2, 2, 17, 17, 2, 17, 2, 2, 2},         // walk
    {3, 3, 22, 22, 3, 22, 3, 3, 3},         // back
    {4, 4, 27, 27, 4, 27, 4, 4, 4},         // left
    {5, 5, 26, 26, 5, 26, 5, 5, 5},         // right
    {18, 18, 25, 18, 18, 18, 18, 18, 18},   // shoot
    {125, 125, 25, 29, 8, 55, 70, 72, 79},  // reload
};
constexpr int32_t kReloadAnim = 125;
constexpr int32_t kReloadAnim2 = 130;
// Sight: the hero's aim points (0 the spine), the nearest range the test
// answers, and what a sight line ignores.
constexpr int32_t kHeroAimPoints = 4;
// Ranges named Sq are squared, to be compared without a square root: 100 here means 10 units.
constexpr float kNearestSightSq = 100.0f;
constexpr uint32_t kSightIgnoreMask = 260;
// Proximity of the hero: within 40 (slot 10), within 10 (slot 1, melee).
constexpr float kHeroCloseSq = 1600.0f;
constexpr float kHeroVeryCloseSq = 100.0f;
constexpr float kSameLevelHeight = 20.0f;
constexpr float kInSightRangeSq = 10000.0f;
constexpr float kBodyOffscreenTime = 2.0f;
// Separation: the hero's room, a comrade's.
constexpr float kHeroRoomSq = 49.0f;
constexpr float kComradeRoomSq = 100.0f;
constexpr float kMoveRadius = 5.0f;
constexpr float kStanceDamping = 0.3f;
constexpr float kMovingDamping = 0.9f;
constexpr float kFallAcceleration = 9.8f;
constexpr float kStrideScale = 4.0f;
constexpr float kRunStrideScale = 0.75f;
constexpr float kStillStride = 0.08f;
constexpr float kLocomotionBlend = 0.1f;

// Tells the locomotion methods that the soldier is already under way, so that a large change of
// direction doesn't stop it for a turn on the spot.
bool IsMovingAnim(int32_t a) {
    return a == kAnimRun || a == kAnimRunBack || a == kAnimRunLeft || a == kAnimRunRight ||
           a == kAnimCrouchForward || a == kAnimCrouchBackwards || a == kAnimCrouchLeft ||
           a == kAnimCrouchRight;
}

float Length(const VxV3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Update starts this coroutine for a dying soldier. The handle's address goes to DsThreadEnd
// because Update checks that same handle on the next tick.
void DeathThread(DsThreadArgs* args) {
    auto* soldier = static_cast<Cenemy1*>(args->first);
    soldier->DeathAction();
    DsThreadEnd(&soldier->behavior.thread);
}

// The hold is released here once the swing is over, so the state's script can run again.
void MeleeThread(DsThreadArgs* args) {
    auto* soldier = static_cast<Cenemy1*>(args->first);
    soldier->GunbuttSwing();
    soldier->scriptHold = 0;
    DsThreadEnd(&soldier->behavior.thread);
}

// Off screen for a body: the projection fails, or its window point lies
// outside -0.5..1.5 across and below 1.5 down (nor above -0.5).
bool BodyOffScreen(const VxV3d* p) {
    VxV3d w;
    if (!ProjectToViewWindow(&w, p)) return true;
    // The margin of half a window on each side keeps a body near the edge counted as visible: x =
    // 1.4 is still on screen, y = 1.6 is not.
    return w.x > 1.5f || w.y > 1.5f || w.x < -0.5f || w.y < -0.5f;
}

}  // namespace

// ---------------------------------------------------------------- pose

int32_t Cenemy1::GetPostureAnim(int32_t kind) {
    int32_t posture = GetCurrentPosture();
    // A soldier on a rope moves as a standing one.
    if (posture < 0 || posture > kPostureFrontCoverRight) posture = kPostureStand;
    // An unknown kind falls back to idle, which keeps the table lookup in range.
    if (kind < 0 || kind > 7) kind = 0;
    // The row is the kind and the column the posture: kind 3 with posture 2 gives 22, with posture
    // 0 it gives 3.
    const int32_t anim = kPostureAnims[kind][posture];
    // One bit of the draw picks between the two reload animations, about half the time each. Only
    // postures 0 and 1 hold 125 in the reload row, so the others keep their single animation and
    // draw no random number.
    return anim == kReloadAnim && (std::rand() & 8) ? kReloadAnim2 : anim;
}

void Cenemy1::FrameUpkeep() {
    if (!graphics || !graphics->clump) return;
    VxFrame* frame = VpClumpGetFrame(graphics->clump);
    if (!frame) return;
    // Repeated rotation lets rounding errors skew the matrix, so it is squared up after 128 plain
    // updates. An active tick calls this twice, through UpdatePose and again from
    // IntegrateMovement, so that comes about every 64 ticks.
    if (graphics->updateCounter >= kOrthoNormalizePeriod) {
        VxFrameOrthoNormalize(frame);
        graphics->updateCounter = 0;
    } else {
        VxMatrixMarkChanged(&frame->modelling);
        ++graphics->updateCounter;
    }
    VxFrameMarkDirty(frame);
}

void Cenemy1::UpdatePose() {
    if (behavior.heading != appliedHeading) ApplyHeading();
    if (!graphics) FatalError(kUpdateFile, __LINE__, "NO graphics");
    FrameUpkeep();
    // The speed is 1 unless a locomotion method set a stride rate earlier in the tick.
    if (graphics->blender) graphics->blender->Update(nullptr, this, frameTime * animSpeed);
}

void Cenemy1::GetHeadPosition(VxV3d* out) {
    if (JointWorldPosition(kJointHead, out)) return;
    // A figure with a skeleton must have the head joint; the fallback below is meant for soldiers
    // without one.
    if (graphics && graphics->blender) FatalError(kUpdateFile, __LINE__, "Can't locate joint_Head");
    // A slot without a figure: the standing head height.
    const VxV3d* p = GetPositionRef();
    *out = {p->x, p->y + 17.5f, p->z};
}

// The cheap tests of angle and range come first, then rays against the scene, and the trace
// against objects last. Returns 1 only when all of them pass.
int32_t Cenemy1::CanSeeTarget(const VxV3d* eye, Cenemy1* self, VxV3d* out) {
    VxV3d aim[kHeroAimPoints];
    if (!hero::GetHeroAimPoint(0, &aim[0])) return 0;
    // The vector runs from the hero to the eye, which is why both parts are negated below to get
    // the heading toward the hero.
    const VxV3d v{eye->x - aim[0].x, eye->y - aim[0].y, eye->z - aim[0].z};
    // The head looks where its joint's at-row points (the body's without a
    // figure).
    float facing = self->behavior.heading;
    if (self->graphics && self->graphics->blender)
        if (VxFrame* head = self->graphics->blender->FrameOfNode(int(EnemyJointKey(kJointHead)))) {
            const VxMatrix* m = VxFrameGetLTM(head);
            facing = std::atan2(m->at.x, m->at.z);
        }
    // The field of view is 90 degrees to each side: a hero exactly abeam still passes, one
    // slightly behind does not.
    if (std::fabs(WrapAngle(std::atan2(-v.x, -v.z) - facing)) > kPi / 2) return 0;
    if (v.x * v.x + v.y * v.y + v.z * v.z < kNearestSightSq) return 0;
    // The spine is tried first and the other aim points only while no clear line is found, so
    // `seen` is the first visible point.
    int32_t seen = -1;
    if (!fysx::LineBlockedByScene(eye, &aim[0], kSightIgnoreMask)) seen = 0;
    for (int32_t i = 1; seen < 0 && i < kHeroAimPoints; ++i)
        if (hero::GetHeroAimPoint(i, &aim[i]) && !fysx::LineBlockedByScene(eye, &aim[i], kSightIgnoreMask))
            seen = i;
    if (seen < 0) return 0;
    *out = aim[seen];
    // A line clear of the scene already alerts the soldier and fills `out`, even when an object
    // stops the trace below and the answer is 0. Update passes targetPosition as `out`, so the
    // target can move without a sighting.
    alerted = 1;
    VxV3d end = aim[seen];
    if (TraceBulletObjects(eye, &end, self) != 0) return 0;
    // Stores the spine point even if another aim point was the visible one; that one is in `out`.
    sightedAimPoint = aim[0];
    return 1;
}

// ------------------------------------------------------------- messages

void Cenemy1::HandleEvents(const CMsg& msg) {
    if (!msg.id) return;
    if (msg.id == iMsgRunningTick.node) {
        Update(frameTime);
    } else if (msg.id == Startup::MG::AfterLevelLoad.node) {
        // Without a hero the target stays where it is (the origin until a
        // sighting).
        VxV3d aim;
        if (hero::GetHeroAimPoint(0, &aim)) targetPosition = aim;
        // Written as a negated range test so that a NaN fails too, since comparisons with NaN are
        // false.
        if (!(targetPosition.x > -kHugeCoordinate && targetPosition.x < kHugeCoordinate))
            FatalError(kUpdateFile, __LINE__, "Err2");
        // The level-load message is needed once; the flag records that the link is gone.
        UnlinkMsg(Startup::MG::AfterLevelLoad);
        linkedAfterLoad = false;
    } else if (heroTargetingMsg.node && msg.id == heroTargetingMsg.node) {
        // The message data is the address of the hero's targeting record. The flag is only raised
        // here, so a soldier that isn't targeted doesn't undo another's answer.
        if ((activity == kEnemyActive || activity == kEnemyWaitingForGraphics) && msg.data) {
            auto* aim = reinterpret_cast<hero::HeroTargetingData*>(uintptr_t(msg.data));
            if (IsTargetedBy(aim)) aim->onTarget = 1;
        }
    }
}

// ---------------------------------------------------------------- update

void Cenemy1::Update(float dt) {
    // Both timers run before the activity is looked at, so they also count down for dying, dead
    // and waiting soldiers.
    if (deathRetrigger > 0) deathRetrigger -= dt;
    if (hitRetrigger > 0) hitRetrigger -= dt;
    // While the figure is awaited there is no sight, script or movement, but queued switches still
    // go through unless a script holds them.
    if (activity & kEnemyWaitingForGraphics) {
        ApplyPendingSwitch();
        UpdateGraphicsPriority(this);
        return;
    }
    switch (activity) {
    case kEnemyInactive: ApplyPendingSwitch(); return;
    case kEnemyDying:
        // A coroutine that has ended is started again as long as the activity stays at dying, so
        // the death is over only when the activity changes.
        if (behavior.thread != -1 && DsThreadIsLive(behavior.thread))
            DsThreadRunIfDue(behavior.thread, dt);
        else
            RestartBehaviorThread(DeathThread, this);
        UpdateGraphicsPriority(this);
        return;
    case kEnemyDead: {
        const hero::hero* h = hero::HeroInstance;
        // While the hero looks through a scope the timer stands still, neither growing nor
        // resetting.
        if (!(h && h->scoped)) {
            if (BodyOffScreen(GetPositionRef()))
                offscreenTime += dt;
            else
                offscreenTime = 0;
        }
        // More than 2 seconds off screen in one stretch removes the body; a single visible tick
        // starts the count again. Nothing may touch the soldier after the delete is queued, hence
        // the return.
        if (offscreenTime > kBodyOffscreenTime) {
            Deactivate();
            CEventHandler::QueueDelete();
            return;
        }
        UpdateGraphicsPriority(this);
        return;
    }
    case kEnemyActive: break;
    default: return;
    }
    if (weapon) weapon->Update(dt);
    // Has to come before the strategy is read below, because a switch can replace it.
    ApplyPendingSwitch();
    UpdateGraphicsPriority(this);
    // Reset each tick, so a stride rate lasts only while a locomotion method keeps setting it.
    animSpeed = 1.0f;
    VXS::strategy::strategy* plan = behavior.strategy;
    // Without a strategy the patience is 0, which turns off the nearness test below.
    const float patience = plan ? plan->patience : 0;
    const VxV3d* here = GetPositionRef();
    // The hero close by.
    VxV3d heroAim;
    if (timeSinceSeen < patience && hero::GetHeroAimPoint(0, &heroAim)) {
        VxV3d d{here->x - heroAim.x, here->y - heroAim.y, here->z - heroAim.z};
        // Height differences under 20 are ignored. With 15 up and 8 across, q is 64 and the hero
        // counts as very close; with 25 up, q is 689 and he is merely close.
        if (std::fabs(d.y) < kSameLevelHeight) d.y = 0;
        const float q = d.x * d.x + d.y * d.y + d.z * d.z;
        if (q < kHeroCloseSq && !behavior.rope) {
            if (q < kHeroVeryCloseSq) {
                VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotHeroVeryClose,
                                                         nullptr);
                // The blow needs a clear line to the hero's spine and no script in progress,
                // otherwise each tick at this range would restart the swing.
                if (!scriptHold && !fysx::LineBlockedByScene(here, &heroAim, 4))
                    RestartBehaviorThread(MeleeThread, this);
            } else {
                VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotHeroClose, nullptr);
            }
        }
    }
    // Sight: every frame just after a sighting, else one frame in 16.
    const float seenBefore = timeSinceSeen;
    // A sighting sets the time to 0, which buys about three more tests in a row before the test
    // drops to one tick in 16. The serial spreads the cost: soldier 5 tests when the tick counter
    // modulo 16 is 5, soldier 6 one tick later.
    if (timeSinceSeen < 3 * dt || ((uint32_t(tickCounter) - uint32_t(behavior.serial)) & 15) == 0) {
        VxV3d eye;
        behavior.owner->GetHeadPosition(&eye);
        if (CanSeeTarget(&eye, behavior.owner, &targetPosition)) {
            hero::GetHeroVelocity(&lastSeenVelocity);
            timeSinceSeen = 0;
            // The flag stays up while there is no state to tell, so the news waits for a later
            // sighting.
            if (targetLost && behavior.current) {
                targetLost = 0;
                behavior.current->OnTargetRegained(&behavior);
                SendGameEvent(GameEventIdFromName("ISeeHim"), this);
            }
            const VxV3d* p = GetPositionRef();
            const float dx = targetPosition.x - p->x, dy = targetPosition.y - p->y,
                        dz = targetPosition.z - p->z;
            // Seeing the hero offers a chance to shoot only with rounds loaded, neither side in
            // cover and less than 100 units between them.
            if (weapon && weapon->GetRounds() > 0 && !IsHiddenInCover() && !hero::HeroIsTakingCover() &&
                dx * dx + dy * dy + dz * dz < kInSightRangeSq)
                VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotHeroInSight, nullptr);
        } else {
            timeSinceSeen += dt;
        }
    } else {
        timeSinceSeen += dt;
    }
    // Catches the one tick on which patience runs out: with patience 5, going from 4.99 to 5.01
    // reports the loss, and the next tick starts above 5 and does not.
    if (seenBefore <= patience && timeSinceSeen > patience) {
        targetLost = 1;
        if (behavior.current) behavior.current->OnTargetLost(&behavior);
    }
    if (fireCooldown > 0) fireCooldown -= dt;
    if (behavior.thread != -1 && DsThreadIsLive(behavior.thread))
        DsThreadRunIfDue(behavior.thread, dt);
    else
        scriptHold = 0;
    if (behavior.current && !scriptHold) {
        behavior.current->Run(&behavior);
        if (behavior.metaState) behavior.metaState->Tick(&behavior);
    }
    // Moves with what the state and coroutine asked for this tick. The weapon follows afterwards,
    // so that it is fixed to the hand of the new pose.
    IntegrateMovement();
    AttachWeaponToHand();
    // Cleared last, so a hit noted between ticks is visible to the whole tick that follows.
    hitThisTick = 0;
}

void Cenemy1::ApplyPendingSwitch() {
    // The pending flags stay set during a hold, so the switch is put off rather than lost.
    if (scriptHold) return;
    if (strategyPending) {
        // A new strategy brings its own first state, so it also cancels a queued state switch.
        // Clearing the flags before the events lets a request made by a receiver stand for the
        // next tick.
        switchPending = strategyPending = 0;
        SyncPosition();
        for (GEventId& id : triggerIds) UnsubscribeGameEvent(this, id);
        // The soldier stands in as the strategy before the event goes out. Receivers get the
        // context by address and can put another one there, so the field is read afresh for the
        // triggers.
        behavior.strategy = this;
        SendGameEvent(strategyEvent, &behavior);
        for (int32_t i = 0; i < VXS::strategy::kStrategyTriggerCount; ++i) {
            triggerIds[i] = behavior.strategy ? behavior.strategy->triggerEvents[i] : 0;
            if (triggerIds[i]) SubscribeGameEvent(behavior.strategy, triggerIds[i]);
        }
        VXS::strategy::CheckMainThread(kUpdateFile, __LINE__);
        // The first state is chosen only after the strategy and its triggers are in place.
        VXS::strategy::SwitchBehaviorByEvent(&behavior, initialBehaviorEvent);
    } else if (switchPending) {
        SyncPosition();
        switchPending = 0;
        VXS::strategy::CheckMainThread(kUpdateFile, __LINE__);
        VXS::strategy::SwitchBehaviorByEvent(&behavior, pendingBehaviorEvent);
    }
}

// Gives an offset pointing away from whoever is too near, or zero when there is room. The hero,
// within 7 units, takes precedence over comrades.
VxV3d SeparationPush(const Cenemy1* soldier, const VxV3d* position) {
    VxV3d hero{0, 0, 0};
    hero::GetHeroFramePosition(&hero);
    VxV3d d{position->x - hero.x, position->y - hero.y, position->z - hero.z};
    const float q = d.x * d.x + d.y * d.y + d.z * d.z;
    // Two bodies on the same spot have no direction between them, so a fixed one is used; a zero
    // offset would read as no push at all.
    if (q < kHeroRoomSq) return q == 0 ? VxV3d{1, 0, 0} : d;
    VxV3d push{0, 0, 0};
    linkList* head = EnemyRoster();
    if (!head) return push;
    // The list is a ring around a head that holds no soldier, so the walk ends on coming back to
    // it.
    for (linkList* node = head->next; node != head; node = node->next) {
        Cenemy1* other = SoldierOfNode(node);
        if (other == soldier || !IsActiveSoldier(other)) continue;
        const VxV3d& o = *other->GetPositionRef();
        const VxV3d e{position->x - o.x, position->y - o.y, position->z - o.z};
        const float qe = e.x * e.x + e.y * e.y + e.z * e.z;
        const float qp = push.x * push.x + push.y * push.y + push.z * push.z;
        // After the first comrade within 10 units, another adds its offset only if it is nearer
        // than the push is long. Comrades at 6 and then 8 units yield just the first offset; met
        // in the other order, both count.
        if (qe < kComradeRoomSq && (qe < qp || qp == 0)) {
            const VxV3d add = qe == 0 ? VxV3d{1, 0, 0} : e;
            push = {push.x + add.x, push.y + add.y, push.z + add.z};
        }
    }
    return push;
}

void Cenemy1::IntegrateMovement() {
    VXS::strategy::BehaviorContext& c = behavior;
    VxV3d* pos = GetPositionRef();
    VpWorld* world = fysx::GetCollisionWorld();
    if (world) {
        // Only x and z are kept inside the world's box; height is left to the collision step.
        pos->x = std::fmin(std::fmax(pos->x, world->boundingBox.inf.x), world->boundingBox.sup.x);
        pos->z = std::fmin(std::fmax(pos->z, world->boundingBox.inf.z), world->boundingBox.sup.z);
    }
    const float k = GetVelocityDamping();
    // Damping is the share of velocity kept each tick. A steady push d levels off at d / (1 - k):
    // ten times d at 0.9, but only about 1.4 times at 0.3.
    c.velocity = {c.velocity.x * k + c.moveDelta.x, c.velocity.y * k + c.moveDelta.y,
                  c.velocity.z * k + c.moveDelta.z};
    // The push is used up here. What the separation writes below enters the velocity on the next
    // tick.
    c.moveDelta = {0, 0, 0};
    if ((activity == kEnemyActive || activity == kEnemyWaitingForGraphics) && groundFollow) {
        const VxV3d p = SeparationPush(this, pos);
        const float q = p.x * p.x + p.y * p.y + p.z * p.z;
        if (q != 0) {
            // Dividing by the squared distance makes the push stronger the nearer the other is:
            // 0.2 at 5 units, 0.5 at 2 units.
            c.moveDelta = {p.x / q, p.y / q, p.z / q};
            c.moveTime += frameTime;
        }
    }
    // Velocity is counted per sixtieth of a second, so a tick of 1/30 s moves twice the velocity.
    VxV3d step{c.velocity.x * frameTime * 60, c.velocity.y * frameTime * 60, c.velocity.z * frameTime * 60};
    float speed = Length(c.velocity);
    if (speed * speed > kMaxSoldierSpeed * kMaxSoldierSpeed) {
        const float scale = kMaxSoldierSpeed / speed;
        c.velocity = {c.velocity.x * scale, c.velocity.y * scale, c.velocity.z * scale};
        speed = kMaxSoldierSpeed;
    }
    int32_t n = 1;
    if (speed * speed > 1.25f) {
        // Fast movement is cut into equal parts so that a thin wall isn't skipped between two
        // collision tests. The parts add up to the whole step.
        n = int32_t(kSubStepsPerSpeed * speed) + 1;
        step = {step.x / float(n), step.y / float(n), step.z / float(n)};
    }
    for (int32_t i = 1; i <= n; ++i) {
        // MoveStep gets the position from before the part as well as the new one.
        const VxV3d kept = *pos;
        *pos = {pos->x + step.x, pos->y + step.y, pos->z + step.z};
        float height = 0;
        const float fraction = n == 1 ? 1.0f : float(i) / float(n);
        // Each failed part adds a whole tick to moveTime, so a blocked soldier gathers it faster
        // than the clock.
        if (!MoveStep(pos, world, &kept, &step, &height, kMoveRadius, fraction)) c.moveTime += frameTime;
    }
    // Falling speed is added after the move and therefore shows on the next tick; a rope or the
    // ground suspends it.
    if (!c.onGround && !c.rope) c.velocity.y -= kFallAcceleration * frameTime;
    UpdatePose();
    FrameUpkeep();
    if (speechCooldown > 0) speechCooldown -= frameTime;
}

// In the standing animation at low speed the soldier stops almost at once instead of sliding;
// otherwise, and without a figure, most of the velocity carries over.
float Cenemy1::GetVelocityDamping() {
    if (graphics && CurrentAnim() == kAnimStance && Length(behavior.velocity) < GetAnimTravelRate())
        return kStanceDamping;
    return kMovingDamping;
}

float Cenemy1::GetAnimTravelRate() {
    const int32_t anim = graphics ? CurrentAnim() : -1;
    const int32_t c = GetAnimPosture(anim);
    // The posture is tested before the direction, so crouched side and back steps get the crouch
    // rate, 0.65 of the upright forward one.
    if (c == kPostureCrouch || c == kPostureCrouchCover || c == kPostureDuck) return 0.07956f;
    if (anim == kAnimRunBack || anim == kAnimRunLeft || anim == kAnimRunRight) return 0.06084f;
    return 0.1224f;
}

// Playback speed that matches the feet to the ground: a velocity of 0.5 with a rank factor of 1
// gives 2.0, or 1.5 in the run animation.
float Cenemy1::GetStrideRate() {
    float r = Length(behavior.velocity) * enemyRanking::GetRankStrideFactor(rank) * kStrideScale;
    if (graphics && CurrentAnim() == kAnimRun) r *= kRunStrideScale;
    return r;
}

// ------------------------------------------------------------ locomotion

void Cenemy1::RunTowards(const VxV3d* target, const VxV3d* current, int32_t setPosture) {
    inCover = 0;
    if (!IsMovingAnim(CurrentAnim())) {
        const float h = std::atan2(target->x - current->x, target->z - current->z);
        if (std::fabs(WrapAngle(h - behavior.heading)) > kPi / 2) TurnOnTheSpot(h);
    }
    // Without this request the posture is kept, and a crouched soldier moves on crouched. The
    // change precedes the travel rate, which depends on the animation.
    if (setPosture && GetCurrentPosture() != kPostureStand) ChangePosture(kAnimRun);
    StepTowards(target, current, GetAnimTravelRate());
    const float r = GetStrideRate();
    // The test uses the real velocity, so a soldier that makes no headway idles instead of running
    // in place.
    if (r < kStillStride) {
        ChangePosture(GetPostureAnim(0));
        animSpeed = 1;
    } else {
        ChangePosture(GetPostureAnim(1));
        animSpeed = r;
    }
}

void Cenemy1::WalkTowards(const VxV3d* target, const VxV3d* current) {
    const float h = std::atan2(target->x - current->x, target->z - current->z);
    // Unlike RunTowards, this turns on the spot even out of a moving animation.
    if (std::fabs(WrapAngle(h - behavior.heading)) > kPi / 2) TurnOnTheSpot(h);
    StepTowards(target, current, GetAnimTravelRate() * 0.3f);
    const float r = GetStrideRate();
    if (r < kStillStride) {
        ChangePosture(GetPostureAnim(0));
        animSpeed = 1;
    } else {
        ChangePosture(GetPostureAnim(2));
        animSpeed = r;
    }
}

// Moves toward one point while facing another, choosing forward, backward or sideways steps by the
// angle between the two.
void Cenemy1::LocomoteTowards(const VxV3d* face, const VxV3d* move) {
    const VxV3d* p = GetPositionRef();
    const float a = std::atan2(face->x - p->x, face->z - p->z);
    if (!IsMovingAnim(CurrentAnim()) && std::fabs(WrapAngle(a - behavior.heading)) > kPi / 2)
        TurnOnTheSpot(a);
    StepTowards(move, p, GetAnimTravelRate());
    const float r = GetStrideRate();
    if (r < kStillStride) {
        ChangePosture(GetPostureAnim(0));
        return;
    }
    const VxV3d& v = behavior.velocity;
    // The angle from the direction of movement to the faced point. Facing heading 0 while moving
    // toward -x gives +90 degrees, which is kind 4 below.
    const float f = WrapAngle(a - std::atan2(v.x, v.z));
    const VxV3d toFace{face->x - p->x, 0, face->z - p->z};
    int32_t kind;
    if (std::fabs(f) > 3 * kPi / 4) {
        TurnTowardsDirection(&toFace);
        kind = 3;
    } else if (std::fabs(f) < kPi / 4) {
        TurnTowardsDirection(&v);
        kind = 1;
    } else {
        TurnTowardsDirection(&toFace);
        if (f > 0)
            kind = CurrentAnim() == GetPostureAnim(5) ? 1 : 4;
        else
            kind = CurrentAnim() == GetPostureAnim(4) ? 1 : 5;
    }
    if (MG::AnimBlender* b = graphics ? graphics->blender : nullptr) {
        b->blendDuration = kLocomotionBlend;
        // A running blend is left to finish. The new animation takes over the old one's time,
        // which keeps the steps in phase.
        if (!b->IsBlending()) {
            const float time = b->currentHierarchy && b->currentHierarchy->interpolator
                                   ? b->currentHierarchy->interpolator->currentTime
                                   : 0;
            b->SwitchToAtTime(GetPostureAnim(kind), time);
        }
    }
    animSpeed = r;
}

// Follows the route one tick at a time, facing the target if it was seen lately and there is fire
// to give, else running along the path. It returns 0 in each case, so the result doesn't tell
// whether the route has ended.
int32_t Cenemy1::FollowRoute(int32_t, float fireEnable) {
    VxV3d q;
    // A copy, because the reference follows the live position and both calls below should measure
    // from the same place.
    const VxV3d here = *GetPositionRef();
    const bool moving = AdvanceMove(&here, &behavior, &q);
    if (((uint32_t(tickCounter) - uint32_t(behavior.serial)) & 15) == 0) SyncPosition();
    if (!moving) return 0;
    if (SawTargetRecently() && fireEnable > 0 && weapon && weapon->GetRounds() > 0) {
        // Aimed fire on the move comes with the soldier's combat: it faces
        // the target while it moves.
        LocomoteTowards(&targetPosition, &q);
        return 0;
    }
    RunTowards(&q, &here, 0);
    TurnTowardsDirection(&behavior.velocity);
    return 0;
}

}  // namespace VXS::enemy
