// The soldier shoots: where a shot goes (lead, blend, spread), whether it
// may go at all (clip, cooldown, a comrade or a wall in the way), bursts,
// and the grenade: the arcs planned against a query blast, then the throw.
#include <cmath>
#include <cstdlib>

#include "animblend/animblend.h"
#include "bullet/bulletsystem.h"
#include "enemy/enemy1.h"
#include "enemy/enemycombat.h"
#include "enemy/enemyroster.h"
#include "enemy/ranks.h"
#include "error/fatalerror.h"
#include "fysx/boundingvolumes.h"
#include "fysx/rope.h"
#include "fysx/worldcollision.h"
#include "grenade/grenade.h"
#include "hero/hero.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"
#include "vxssystem.h"
#include "weapons/weaponinstance.h"
#include "weapons/weapons.h"

namespace VXS::enemy {

namespace enemy_fire {

constexpr const char* kFireFile = "enemyfire";
// Serves both as the limit a set target coordinate must lie within and as the starting "no arc
// yet" distance in grenade planning.
constexpr float kUnsetCoordinate = 1.234568e9f;
// A wall or a clipped end this near the muzzle blocks the shot.
constexpr float kMuzzleClearance = 12.0f;
// Negative, so the push on the rope goes against the direction of fire.
constexpr float kRopeRecoil = -150.0f;
constexpr float kLostTime = 3.0f;
// With kLostTime this leaves a window of 0.2 in which a burst may end in a grenade.
constexpr float kGrenadeMomentLost = 3.2f;
// Throw planning: the target lowered, the hand offset, the speeds tried,
// the yaw offsets, the launch pitch, the query blast's radius.
constexpr float kThrowTargetDrop = 12.0f;
constexpr VxV3d kThrowHand{6.7356f, 19.35471f, 2.256073f};
// Tried from fastest to slowest, each with all five yaws unless a wall cuts the row short: 35
// candidates at most.
constexpr float kThrowSpeeds[] = {252, 216, 180, 144, 108, 72, 36};
constexpr float kThrowYaws[] = {-kPi / 16, -kPi / 32, 0, kPi / 32, kPi / 16};
// Thirty degrees; negative is upward, because LaunchVelocity negates the sine.
constexpr float kThrowPitch = -kPi / 6;
constexpr float kQueryBlastRadius = 80.0f;
constexpr float kThrowSpeed = 180.0f;
constexpr float kThrowRelease = 0.4f;
constexpr int32_t kGrenadeWeapon = 13;
constexpr int32_t kJointLeftHand = 18;
// The shout's line key (the grenade warning is 2, "lost him" 1).
constexpr uint32_t kFireInTheHoleKey = 0;

// During these moves the firing and throwing code skips the turn on the spot and relies on
// ordinary aiming.
bool IsDirectionalMove(int32_t a) {
    return a == kAnimRun || a == kAnimRunBack || a == kAnimRunLeft || a == kAnimRunRight ||
           a == kAnimCrouchForward || a == kAnimCrouchBackwards || a == kAnimCrouchLeft ||
           a == kAnimCrouchRight;
}

// (0, 0, speed) pitched about x, then turned to `yaw`.
VxV3d LaunchVelocity(float speed, float pitch, float yaw) {
    // At speed 180 and pitch -30 degrees, along is about 155.9 and up is 90, so yaw 0 gives (0,
    // 90, 155.9).
    const float along = speed * std::cos(pitch), up = -speed * std::sin(pitch);
    return {along * std::sin(yaw), up, along * std::cos(yaw)};
}

}  // namespace enemy_fire

// Returns an offset to add to the target, not a point. It is zero without a weapon, for weapons
// with a projectile speed, and when the bullet speed is not positive, which also guards the
// division.
VxV3d Cenemy1::AimLead(const VxV3d* target) {
    if (!weapon) return {0, 0, 0};
    const int32_t id = weapon->GetWeaponId();
    if (MG::Weapons::GetProjectileSpeed(id) != 0) return {0, 0, 0};
    const float s = MG::Weapons::GetBulletSpeed(id);
    if (!(s > 0)) return {0, 0, 0};
    const VxV3d d = Sub(*target, weapon->GetFireMatrix()->pos);
    const float a = enemyRanking::GetRankAccuracy(rank);
    // Flight time multiplied by the last seen velocity, weakened by accuracy squared. At distance
    // 500, bullet speed 1000 and accuracy 0.5 the factor is 0.5 * 0.25 = 0.125, an eighth of the
    // velocity.
    return Scale(lastSeenVelocity, std::sqrt(Dot(d, d)) * a * a / s);
}

// Only turns the soldier towards the led target; the shot's own direction is worked out separately
// in FireAtTarget.
void Cenemy1::AimAtTarget() {
    if (!weapon) return;
    const VxV3d aim = Add(targetPosition, AimLead(&targetPosition));
    const VxV3d dir = Unit(Sub(aim, weapon->GetFireMatrix()->pos));
    TurnTowardsDirection(&dir);
}

// One firing attempt, meant to be repeated each tick. The soldier turns and aims even when no shot
// can go. blend draws the shot from the barrel's direction to the target, and spreadScale scales
// the scatter. Returns 1 once the weapon's Fire has been called, 0 on every earlier exit.
int32_t Cenemy1::FireAtTarget(float blend, float spreadScale) {
    if (!weapon) return 0;
    if (weapon->GetRounds() <= 0) {
        VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotClipEmpty, nullptr);
        return 0;
    }
    // Comes before the cooldown and blocking tests, so the trigger is pulled even on ticks when no
    // shot goes out.
    weapon->PullTrigger(true);
    if (!(targetPosition.x > -enemy_fire::kUnsetCoordinate &&
          targetPosition.x < enemy_fire::kUnsetCoordinate))
        FatalError(enemy_fire::kFireFile, __LINE__, "Err");
    const VxV3d* here = GetPositionRef();
    if (!enemy_fire::IsDirectionalMove(CurrentAnim())) {
        const float h = std::atan2(targetPosition.x - here->x, targetPosition.z - here->z);
        // A target more than 90 degrees off the heading needs a turn on the spot before the finer
        // aiming below.
        if (std::fabs(WrapAngle(h - behavior.heading)) > kPi / 2) TurnOnTheSpot(h);
    }
    AimAtTarget();
    if (!firesWeapon || fireCooldown > 0) return 0;
    // Ranks for which RankHasNoRocketLauncher is false hold their fire until blend reaches 1.
    if (blend < 1 && !enemyRanking::RankHasNoRocketLauncher(rank)) return 0;
    // A copy, so the corrections below leave the weapon's own matrix alone.
    VxMatrix aim = *weapon->GetFireMatrix();
    const bool heroInCover = hero::HeroIsTakingCover();
    // While the hero is in cover the shot starts from sightedAimPoint, and the spread is then
    // directed towards the real target position.
    const VxV3d aimPoint = heroInCover ? sightedAimPoint : targetPosition;
    const VxV3d dir = Unit(Sub(aimPoint, aim.pos));
    // The correction applies only when the barrel is within 45 degrees of the target; beyond that
    // the shot goes where the barrel points. A blend of 0.25 moves the direction a quarter of the
    // way, and values above 1 count as 1.
    if (blend > 0 &&
        std::fabs(WrapAngle(std::atan2(dir.x, dir.z) - std::atan2(aim.at.x, aim.at.z))) <= kPi / 4)
        aim.at = Add(aim.at, Scale(Sub(dir, aim.at), std::fmin(blend, 1.0f)));
    const int32_t id = weapon->GetWeaponId();
    VxMatrix spread;
    if (heroInCover) {
        const VxV3d toTarget = Unit(Sub(targetPosition, aim.pos));
        // Here only the weapon's accuracy counts; rank accuracy and spreadScale affect the other
        // branch alone.
        MG::Bullet::ApplyAimSpreadToward(&spread, &aim, &toTarget, MG::Weapons::GetWeaponAccuracy(id));
    } else {
        MG::Bullet::ApplyAimSpread(
            &spread, &aim,
            MG::Weapons::GetWeaponAccuracy(id) * enemyRanking::GetRankAccuracy(rank) * spreadScale);
    }
    aim = spread;
    VxV3d end = Add(aim.pos, Scale(aim.at, MG::Weapons::GetWeaponRange(id)));
    const int32_t first = TraceBulletObjects(&aim.pos, &end, this);
    // A result of 1 forbids the shot at any distance. Other nonzero results forbid it only when
    // something lies within 12 units of the muzzle, and 0 skips those tests.
    if (first == 1) return 0;
    if (first != 0) {
        const VxV3d reach = Sub(end, aim.pos);
        if (Dot(reach, reach) < enemy_fire::kMuzzleClearance * enemy_fire::kMuzzleClearance) return 0;
        const VxV3d near = Add(aim.pos, Scale(Unit(aim.at), enemy_fire::kMuzzleClearance));
        if (fysx::LineBlockedByScene(&aim.pos, &near, 4)) return 0;
    }
    int32_t fired = 0;
    // Fire returns the wait before the next shot, which the cooldown test above then enforces.
    fireCooldown = weapon->Fire(&aim, this, &fired);
    if (behavior.rope) {
        // The height is dropped so that the recoil swings the rope sideways only.
        VxV3d push = Scale(Unit(VxV3d{aim.at.x, 0, aim.at.z}), enemy_fire::kRopeRecoil);
        behavior.rope->PushAttached(&push);
    }
    return 1;
}

// Fires at a given point without turning, spread or the muzzle clearance tests. The argument is
// overwritten with the unit direction to the point once the cooldown test is passed, so callers
// must not use it as a position afterwards.
void Cenemy1::FireAtPoint(VxV3d* point) {
    if (!weapon) return;
    if (weapon->GetRounds() <= 0) {
        VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotClipEmpty, nullptr);
        return;
    }
    weapon->PullTrigger(true);
    if (!firesWeapon || fireCooldown > 0) return;
    VxMatrix aim = *weapon->GetFireMatrix();
    *point = Unit(Sub(*point, aim.pos));
    aim.at = *point;
    const int32_t id = weapon->GetWeaponId();
    // The trace reaches as far as a bullet can fly, speed multiplied by lifetime, rather than the
    // weapon range FireAtTarget uses.
    VxV3d end =
        Add(aim.pos, Scale(*point, MG::Weapons::GetBulletSpeed(id) * MG::Weapons::GetBulletLifetime(id)));
    if (TraceBulletObjects(&aim.pos, &end, this) == 1) return;
    int32_t fired = 0;
    fireCooldown = weapon->Fire(&aim, this, &fired);
}

void Cenemy1::AimAndFireAtTarget() {
    if (!weapon) return;
    // A local copy, because FireAtPoint overwrites its argument; targetPosition must stay intact.
    VxV3d p = Add(targetPosition, AimLead(&targetPosition));
    const VxV3d dir = Sub(p, weapon->GetFireMatrix()->pos);
    TurnTowardsDirection(&dir);
    FireAtPoint(&p);
}

// Fires on each frame until the time, the rounds or the sight of the target runs out, and returns
// the advanced t so the caller can carry on from it. It yields, so it must run on a behaviour
// thread. A nonzero randomFlag keeps firing at an unseen target, with a random blend and slightly
// less spread.
float Cenemy1::BurstFire(float t, float duration, int32_t randomFlag) {
    const float burst = enemyRanking::GetRankBurstTime(rank);
    // With duration 1.0, a burst time of 0.5 and a random value of 0.5, firing ends at 1.0 + 0.01
    // + 0.5 = 1.51.
    const float end = duration + UnitRandom() * 0.02f + burst;
    // Weapon and rounds are tested again on each pass, since both may change while the thread has
    // yielded.
    while (t < end && weapon && weapon->GetRounds() > 0 &&
           (timeSinceSeen < enemy_fire::kLostTime || randomFlag)) {
        const VxV3d* here = GetPositionRef();
        if (!enemy_fire::IsDirectionalMove(CurrentAnim())) {
            const float h = std::atan2(targetPosition.x - here->x, targetPosition.z - here->z);
            if (std::fabs(WrapAngle(h - behavior.heading)) > kPi / 2) TurnOnTheSpot(h);
        }
        AimAtTarget();
        // Advanced before the shot, so the blend grows with it: at a burst time of 0.5, t = 0.1
        // gives 0.2 and t = 0.5 gives full aim. A burst time of 0 uses full aim at once.
        t += frameTime;
        if (randomFlag)
            FireAtTarget(0.5f + 0.5f * UnitRandom(), 0.9f);
        else
            FireAtTarget(burst != 0 ? t / burst : 1.0f, 1.0f);
        DsThreadYield();
    }
    // Catches a burst that ends just as the target is lost; once 3.2 has passed, the moment for a
    // grenade is gone.
    if (timeSinceSeen >= enemy_fire::kLostTime && timeSinceSeen < enemy_fire::kGrenadeMomentLost)
        PlanGrenadeThrow();
    return t;
}

// Tries speeds and yaws, keeps the landing nearest the target whose query blast catches the hero
// and no soldier, and throws at that yaw. Returns 0 without throwing if none qualifies or no
// grenade is left, and 1 after ThrowGrenade has finished.
int32_t Cenemy1::PlanGrenadeThrow() {
    if (grenadeCount <= 0) return 0;
    const VxV3d target{targetPosition.x, targetPosition.y - enemy_fire::kThrowTargetDrop, targetPosition.z};
    const VxV3d here = *GetPositionRef();
    const VxV3d d = Unit(Sub(target, here));
    const float yaw0 = std::atan2(d.x, d.z);
    const float c0 = std::cos(yaw0), s0 = std::sin(yaw0);
    // Turns the hand offset by the yaw towards the target. At 90 degrees (6.74, 19.35, 2.26)
    // becomes (2.26, 19.35, -6.74).
    const VxV3d hand{here.x + enemy_fire::kThrowHand.x * c0 + enemy_fire::kThrowHand.z * s0,
                     here.y + enemy_fire::kThrowHand.y,
                     here.z - enemy_fire::kThrowHand.x * s0 + enemy_fire::kThrowHand.z * c0};
    throwArcCount = 0;
    throwTarget = target;
    throwFrom = here;
    float best = enemy_fire::kUnsetCoordinate;
    float chosenYaw = 0;
    for (float speed : enemy_fire::kThrowSpeeds) {
        for (float a : enemy_fire::kThrowYaws) {
            if (throwArcCount >= kEnemyThrowArcCount) break;
            // Filled in place; the count rises only for an accepted arc, so the next candidate
            // overwrites a rejected one.
            ThrowArc& arc = throwArcs[throwArcCount];
            const VxV3d v = enemy_fire::LaunchVelocity(speed, enemy_fire::kThrowPitch, WrapAngle(yaw0 + a));
            fysx::InitBallisticState(&hand, &v, &arc.a2, &arc.a1, &arc.a0);
            float r0 = 0, r1 = 0;
            // Finds when the arc is at the target's height. A lobbed grenade can cross it twice,
            // and the second root is taken as the landing time.
            SolveQuadratic(&r0, &r1, arc.a2.y, arc.a1.y, arc.a0.y - target.y);
            arc.time = r1;
            const float T = r1;
            arc.end = Add(Add(Scale(arc.a2, T * T), Scale(arc.a1, T)), arc.a0);
            VxV3d cut = arc.end;
            // Tests the straight line from the hand to the landing point, not the curve. When it
            // is cut, the remaining yaws at this speed are skipped and the next slower speed is
            // tried.
            if (fysx::ClipLineToScene(&hand, &cut)) {
                arc.end = cut;
                break;
            }
            const VxV3d miss = Sub(target, arc.end);
            // The blast query is made only for arcs that would improve on the best so far.
            if (Dot(miss, miss) < best) {
                int32_t heroCaught = 0, soldierCaught = 0;
                QueryBlast(&arc.end, &heroCaught, &soldierCaught, enemy_fire::kQueryBlastRadius);
                if (heroCaught && !soldierCaught) {
                    // Updated only after the query passes, so a closer arc that would catch a
                    // soldier does not shut out later ones.
                    best = Dot(miss, miss);
                    chosenYaw = a;
                    ++throwArcCount;
                }
            }
        }
    }
    // Exact comparison works because best still holds the very same constant if no arc was
    // accepted.
    if (best == enemy_fire::kUnsetCoordinate) return 0;
    ThrowGrenade(enemy_fire::kThrowPitch, chosenYaw);
    return 1;
}

// Plays the whole throw and returns when the animation is over. It yields while the arm swings, so
// it belongs on the behaviour thread. yawOffset is added to the bearing at the moment of release,
// not to the one used in planning.
void Cenemy1::ThrowGrenade(float pitch, float yawOffset) {
    if (!graphics) FatalError(enemy_fire::kFireFile, __LINE__, "Graphics not enabled");
    ChangePosture(kAnimGrenadeThrow);
    // The blend must be over first, so that the progress read below belongs to the throw.
    WaitForBlend();
    grenadeInHand = 1;
    const VxV3d* here = GetPositionRef();
    if (!enemy_fire::IsDirectionalMove(CurrentAnim())) {
        const float h = std::atan2(targetPosition.x - here->x, targetPosition.z - here->z);
        if (std::fabs(WrapAngle(h - behavior.heading)) > kPi / 2) TurnOnTheSpot(h);
    }
    VxV3d hand = *here;
    // Until 40 percent of the animation the soldier keeps turning after the target, which may move
    // between frames.
    while (AnimProgressOf(this) < enemy_fire::kThrowRelease) {
        if (!JointWorldPosition(enemy_fire::kJointLeftHand, &hand)) hand = *GetPositionRef();
        const VxV3d d = Sub(targetPosition, hand);
        FaceDirection(&d, 1);
        DsThreadYield();
    }
    SayLine(this, enemy_fire::kFireInTheHoleKey, EnemySoundTable(kFireInTheHoleLines)[std::rand() % 3].index);
    // Read again after the last yield, because the hand has moved on since the loop measured it.
    if (!JointWorldPosition(enemy_fire::kJointLeftHand, &hand)) hand = *GetPositionRef();
    const VxV3d dir = Unit(Sub(targetPosition, hand));
    const VxV3d v =
        enemy_fire::LaunchVelocity(enemy_fire::kThrowSpeed, pitch, std::atan2(dir.x, dir.z) + yawOffset);
    // Cleared as the real grenade is launched, so the soldier no longer counts as holding one.
    grenadeInHand = 0;
    MG::Grenade::Throw(enemy_fire::kGrenadeWeapon, &hand, &v,
                       MG::Weapons::GetGrenadeFuseTime(enemy_fire::kGrenadeWeapon));
    // A throw the level asks of a soldier with none left leaves the count
    // at 0.
    if (grenadeCount > 0) --grenadeCount;
    WaitForAnimEnd();
    ChangePosture(GetPostureAnim(0));
}

}  // namespace VXS::enemy
