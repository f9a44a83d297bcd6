// The soldier fights from its claimed cover: settling into the cover's
// idle, holding it while it still shields him, peeking, popping out to
// shoot from a firing spot, blind fire, and the slot-0 report of a cover
// that no longer serves; and the walk to a point along the A* route.
#include <cmath>
#include <cstdlib>

#include "animblend/animblend.h"
#include "astar/astar.h"
#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "enemy/enemycombat.h"
#include "error/fatalerror.h"
#include "hero/hero.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "weapons/weaponinstance.h"

namespace VXS::enemy {

namespace enemy_cover {

// Runs the soldier's fight around a claimed cover as blocking steps that yield between ticks, so
// the methods belong on a coroutine. HoldCover is the long loop: it settles the soldier, keeps him
// down, looks out, then fires blind or pops out, until the cover fails or chance ends it;
// FightFromCover is a single shorter round. Both rely on behavior.claimedCover, targetPosition and
// timeSinceSeen, which may change across a yield, so tests are repeated after waits. A cover that
// no longer serves is reported to the strategy slots, and MoveTo handles the walks to open firing
// spots.
constexpr const char* kCoverActionsFile = "enemycover";
constexpr float kArrivalSq = 10.89f;
constexpr float kLostTime = 3.0f;
constexpr float kGrenadeMomentLost = 3.2f;
constexpr float kReappearRangeSq = 225.0f;
constexpr float kSameSpotSq = 10.89f;
constexpr float kDriftGain = 0.1f;
constexpr int32_t kJointSpine1 = 7;
constexpr uint32_t kRetestPeriodMask = 15;
constexpr float kBlindHoldTime = 0.5f;
constexpr float kPokeWait = 0.75f;
constexpr float kOpenStandTime = 2.0f;

// Animations of the cover actions by their catalogue numbers.
enum CoverAnim : int32_t {
    kStance = 1,
    kRunBack = 3,
    kWallIdle = 8,
    kCrouchIdle = 25,
    kCrouchCoverIdle = 29,
    kDuckIdle = 55,
    kAttentionIdle = 70,
    kFrontLeftIdle = 72,
    kFrontRightIdle = 79,
};

void WaitEnded(Cenemy1* s) {
    while (!AnimEndedOf(s)) DsThreadYield();
}

// The serial shifts the phase, so soldiers with different serials can spread their tests: serial 5
// passes on ticks 5, 21 and 37. Unsigned subtraction keeps the rhythm when the counter wraps, and
// the mask works because 16 is a power of two.
bool OneTickIn16(const Cenemy1* s) {
    return ((uint32_t(tickCounter) - uint32_t(s->behavior.serial)) & kRetestPeriodMask) == 0;
}

// A throttled report that the cover no longer serves: whether it fired.
bool ReportCover(Cenemy1* s) {
    return VXS::strategy::FireStrategySlotThrottled(&s->behavior, VXS::strategy::kSlotCoverTaken, nullptr) !=
           0;
}

void ReportClipEmpty(Cenemy1* s) {
    if (s->weapon && s->weapon->GetRounds() <= 0)
        VXS::strategy::FireStrategySlotThrottled(&s->behavior, VXS::strategy::kSlotClipEmpty, nullptr);
}

// Records the muzzle as the spot's fire point.
void RecordFireSpot(Cenemy1* s, coverh::cover* c, int32_t spot) {
    // The muzzle's place depends on the pose at the moment of the call, so callers strike the pose
    // or reach the spot first.
    if (s->weapon) coverh::SetCoverFirePosition(c, &s->weapon->GetFireMatrix()->pos, spot);
}

// A cover without firing spots (all three sides switched off in the level)
// is reported as unusable instead of stopping the game.
bool NoSpots(Cenemy1* s, coverh::cover* c) {
    // Callers pick a spot with rand() % count, so a count of zero must end here, before that
    // division.
    if (coverh::GetCoverPositionCount(c) != 0) return false;
    ReportCover(s);
    return true;
}

}  // namespace enemy_cover

// Stances 0 to 3 are the cover poses, 4 is standing and 5 crouching. With coverProtection 0 the
// type falls back to one of the last two: type 1 gives 5 and type 3 gives 4. No cover gives -1,
// which GetCoverIdleAnim turns into the standing idle.
int32_t Cenemy1::GetCoverStance() {
    coverh::cover* c = behavior.claimedCover;
    if (!c) return -1;
    if (coverProtection != 0) return c->coverType;
    switch (c->coverType) {
    case 0:
    case 1:
    case 5: return 5;
    case 2:
    case 3:
    case 4: return 4;
    default: return c->coverType;
    }
}

int32_t Cenemy1::GetCoverIdleAnim(int32_t stance) {
    switch (stance) {
    case 0: return enemy_cover::kCrouchCoverIdle;
    case 1: return enemy_cover::kDuckIdle;
    case 2: return enemy_cover::kWallIdle;
    case 3: {
        const int32_t posture = graphics && graphics->blender ? GetCurrentPosture() : -1;
        if (posture == kPostureFrontCoverLeft) return enemy_cover::kFrontLeftIdle;
        if (posture == kPostureFrontCoverRight) return enemy_cover::kFrontRightIdle;
        return enemy_cover::kAttentionIdle;
    }
    case 4: return enemy_cover::kStance;
    case 5: return enemy_cover::kCrouchIdle;
    default: return enemy_cover::kStance;
    }
}

bool Cenemy1::HeroFacesSoldier() {
    if (targetLost) return false;
    const hero::hero* h = hero::HeroInstance;
    if (!h || !h->clump) return false;
    const VxFrame* frame = VpClumpGetFrame(h->clump);
    if (!frame) return false;
    const VxV3d* p = GetPositionRef();
    // Points from the soldier to targetPosition, so a negative product with the hero's forward
    // axis means that he looks back towards the soldier. With the target 10 units ahead along z
    // and the hero looking along -z it is -10, hence true.
    VxV3d d{targetPosition.x - p->x, targetPosition.y - p->y, targetPosition.z - p->z};
    const VxV3d& at = frame->modelling.at;
    return d.x * at.x + d.y * at.y + d.z * at.z <= 0;
}

// Driven by behavior.moveStatus: 0 asks for an arrival test and a new path, 1 follows the route,
// and 3 runs straight at the destination. Returns 1 on arrival and 0 when no path is found; a
// nonzero early returns 1 as soon as the status is 0 or AdvanceMove fails, without the distance
// test.
int32_t Cenemy1::MoveTo(const VxV3d* destination, int32_t early) {
    behavior.position = *destination;
    inCover = 0;
    for (;;) {
        const VxV3d here = *GetPositionRef();
        if (behavior.moveStatus == 0) {
            if (early) return 1;
            // The limit of 10.89 is 3.3 squared, so no root is needed. Height is left out, and the
            // destination must also lie in the current area, so a near point across a boundary is
            // not an arrival.
            const float dx = here.x - destination->x, dz = here.z - destination->z;
            VxV3d d = *destination;
            if (behavior.area && AStarIsPointInArea(behavior.area, &d) &&
                dx * dx + dz * dz < enemy_cover::kArrivalSq)
                break;
            VxV3d goal = *destination, start = here;
            AStarArea* step = AStarFindPath(&goal, &start, &behavior.waypoint, &behavior.nextWaypoint,
                                            behavior.area, nullptr);
            if (!step) {
                behavior.moveStatus = 3;
                return 0;
            }
            behavior.area = step;
            behavior.moveStatus = 1;
            continue;
        }
        if (behavior.moveStatus == 3) {
            RunTowards(destination, &here, 0);
        } else {
            VxV3d q;
            if (!AdvanceMove(&here, &behavior, &q)) {
                if (early) return 1;
                // The route ran out: back to the arrival test, which ends the walk or plans the
                // next path.
                if (behavior.moveStatus == 0) continue;
                break;
            }
            RunTowards(&q, &here, 0);
        }
        TurnTowardsDirection(&behavior.velocity);
        DsThreadYield();
    }
    behavior.moveStatus = 0;
    return 1;
}

int32_t Cenemy1::SettleIntoCover() {
    coverh::cover* c = behavior.claimedCover;
    if (!c) FatalError(enemy_cover::kCoverActionsFile, __LINE__, "COVER ERR");
    behavior.velocity = {0, 0, 0};
    inCover = 1;
    const int32_t stance = GetCoverStance();
    ChangePosture(GetCoverIdleAnim(stance));
    inCover = 1;
    do {
        if (stance < 5) {
            const VxV3d facing = coverh::GetCoverFacing(c);
            TurnTowardsDirection(&facing);
        }
        DsThreadYield();
    } while (graphics && graphics->blender && graphics->blender->IsBlending());
    // Measured after the blend, when the spine is where the idle holds it; during the blend the
    // point would belong to neither pose.
    VxV3d spine;
    if (JointWorldPosition(enemy_cover::kJointSpine1, &spine)) coverh::SetCoverTop(c, &spine);
    return 1;
}

// One tick of staying down. It does not end with a yield, so a caller that loops over it must
// yield itself, as HoldCover does.
void Cenemy1::HoldCoverTick() {
    if (weapon && weapon->GetRounds() <= 0) Reload(GetCurrentPosture() == kPostureStand ? 1 : 0);
    const int32_t stance = GetCoverStance();
    ChangePosture(GetCoverIdleAnim(stance));
    coverh::cover* c = behavior.claimedCover;
    if (!c) {
        enemy_cover::ReportCover(this);
        return;
    }
    const VxV3d base = coverh::GetCoverBase(c);
    const VxV3d* p = GetPositionRef();
    // Draws him back to the base by a tenth of the offset, so the pull fades as he nears it: 2
    // units off gives a velocity of 0.2.
    behavior.velocity = {(base.x - p->x) * enemy_cover::kDriftGain, 0,
                         (base.z - p->z) * enemy_cover::kDriftGain};
    if (enemy_cover::OneTickIn16(this) &&
        !(coverh::TestCoverSide(c, &targetPosition) == 2 && !coverh::CoverCanHitTarget(c, &targetPosition))) {
        enemy_cover::ReportCover(this);
        return;
    }
    if (stance < 5) {
        const VxV3d facing = coverh::GetCoverFacing(c);
        TurnTowardsDirection(&facing);
    }
}

// Returns at once if the target was seen within 3 seconds or the clip is empty. Otherwise he aims
// until timeSinceSeen falls below 3 or he is hit; the wait has no time limit of its own.
void Cenemy1::WaitForReappearance() {
    if (timeSinceSeen < enemy_cover::kLostTime) return;
    if (weapon && weapon->GetRounds() <= 0) return;
    const VxV3d kept = targetPosition;
    bool hit = false;
    while (timeSinceSeen >= enemy_cover::kLostTime) {
        AimAtTarget();
        DsThreadYield();
        if (hitThisTick) {
            hit = true;
            break;
        }
    }
    // He fires at a target that comes back within 15 units of where it was (225 is 15 squared): 12
    // units off gives 144 and a burst, 16 gives 256 and none. A hit ends the wait with no shot.
    const VxV3d d{targetPosition.x - kept.x, targetPosition.y - kept.y, targetPosition.z - kept.z};
    if (!hit && d.x * d.x + d.y * d.y + d.z * d.z < enemy_cover::kReappearRangeSq) {
        AimAndFireAtTarget();
        BurstFire(0, UnitRandom(), 0);
    }
}

// One pop-out from a random firing spot: the stance picks the animations and kind the way out, 1
// and 2 being the two sides. On side 0 he fights standing instead. The result is 0 on every path,
// so it tells the caller nothing.
int32_t Cenemy1::PeekAndShoot() {
    coverh::cover* c = behavior.claimedCover;
    if (!c || enemy_cover::NoSpots(this, c)) return 0;
    const float r = UnitRandom();
    if (coverh::TestCoverSide(c, &targetPosition) == 0) {
        StandAndFire(0, r);
        WaitForReappearance();
        enemy_cover::ReportClipEmpty(this);
        return 0;
    }
    const int32_t spot = std::rand() % coverh::GetCoverPositionCount(c);
    VxV3d stand;
    const int32_t kind = coverh::GetCoverStandPosition(c, &stand, spot);
    const int32_t stance = GetCoverStance();
    const auto play = [this](int32_t anim) {
        ChangePosture(anim);
        WaitForAnimEnd();
    };
    const auto finish = [this](int32_t anim, int32_t idle) {
        ChangePosture(anim);
        WaitForAnimEnd();
        ChangePosture(idle);
    };
    const bool seen = timeSinceSeen < enemy_cover::kLostTime;
    switch (stance) {
    case 0:
        if (kind == 2) {
            play(34);
            ChangePosture(35);
            enemy_cover::RecordFireSpot(this, c, spot);
            if (seen) {
                ChangePosture(36);
                BurstFire(0, r, 0);
            }
            ChangePosture(35);
            WaitForReappearance();
            finish(37, enemy_cover::kCrouchCoverIdle);
        } else if (kind == 1) {
            play(30);
            ChangePosture(32);
            enemy_cover::RecordFireSpot(this, c, spot);
            if (seen) BurstFire(0, r, 0);
            WaitForReappearance();
            finish(33, enemy_cover::kCrouchCoverIdle);
        } else if (kind == 3) {
            play(38);
            ChangePosture(40);
            enemy_cover::RecordFireSpot(this, c, spot);
            BurstFire(0, r, 0);
            WaitForReappearance();
            finish(41, enemy_cover::kCrouchCoverIdle);
        }
        break;
    case 1: {
        struct Lean {
            int32_t out, shoot, idle, back;
        };
        // Kind 1 leans out with 65, fires in 67, waits in 66 and returns with 68 before the duck
        // idle; a kind other than 1 or 2 takes the last row.
        const Lean lean = kind == 2   ? Lean{61, 63, 62, 64}
                          : kind == 1 ? Lean{65, 67, 66, 68}
                                      : Lean{56, 58, 57, 59};
        play(lean.out);
        ChangePosture(lean.shoot);
        WaitForBlend();
        enemy_cover::RecordFireSpot(this, c, spot);
        BurstFire(0, r, 0);
        ChangePosture(lean.idle);
        WaitForReappearance();
        finish(lean.back, enemy_cover::kDuckIdle);
        break;
    }
    case 2: {
        if (kind != 1 && kind != 2) break;
        const int32_t out = kind == 1 ? 14 : 11, shoot = kind == 1 ? 15 : 12, back = kind == 1 ? 16 : 13;
        play(out);
        play(shoot);
        enemy_cover::RecordFireSpot(this, c, spot);
        if (timeSinceSeen < enemy_cover::kLostTime) {
            BurstFire(0, r, 0);
        } else {
            // The target is out of sight: he stays out until it is seen or 1 + 1.5 * r seconds
            // pass, 1.6 for r = 0.4.
            for (float t = frameTime; t < 1 + 1.5f * r && timeSinceSeen >= enemy_cover::kLostTime;
                 t += frameTime)
                DsThreadYield();
        }
        finish(back, enemy_cover::kWallIdle);
        break;
    }
    case 3: {
        if (kind != 1 && kind != 2) break;
        const bool rightSide = kind == 1;
        // Kind 1 plays 80 to 83 around idle 79 and kind 2 plays 73 to 76 around idle 72. The
        // shooting animation, 82 or 75, is skipped when the target has been out of sight for 3
        // seconds or more.
        const int32_t idle = rightSide ? enemy_cover::kFrontRightIdle : enemy_cover::kFrontLeftIdle;
        ChangePosture(idle);
        WaitForBlend();
        SwitchAnimOf(this, rightSide ? 80 : 73, enemy_cover::kCoverActionsFile);
        enemy_cover::WaitEnded(this);
        SwitchAnimOf(this, rightSide ? 81 : 74, enemy_cover::kCoverActionsFile);
        WaitForBlend();
        enemy_cover::RecordFireSpot(this, c, spot);
        if (timeSinceSeen < enemy_cover::kLostTime) {
            SwitchAnimOf(this, rightSide ? 82 : 75, enemy_cover::kCoverActionsFile);
            BurstFire(0, r, 0);
        }
        WaitForReappearance();
        SwitchAnimOf(this, rightSide ? 83 : 76, enemy_cover::kCoverActionsFile);
        SwitchAnimOf(this, idle, enemy_cover::kCoverActionsFile);
        break;
    }
    case 4: {
        if (kind != 1 && kind != 2) break;
        ChangePosture(enemy_cover::kRunBack);
        MoveTo(&stand, 0);
        enemy_cover::RecordFireSpot(this, c, spot);
        // The result of StandAndFire counts as time already spent: 1.2 leaves 0.8 seconds of
        // standing before the run back. MoveTo has cleared inCover, which SettleIntoCover sets
        // again.
        float t = StandAndFire(0, enemy_cover::kOpenStandTime);
        while (t < enemy_cover::kOpenStandTime) {
            ChangePosture(enemy_cover::kStance);
            DsThreadYield();
            t += frameTime;
        }
        ChangePosture(enemy_cover::kRunBack);
        const VxV3d base = coverh::GetCoverBase(c);
        MoveTo(&base, 0);
        break;
    }
    case 5:
        if (kind == 1 || kind == 2) {
            // He does not walk back afterwards; the drift in HoldCoverTick draws him to the base
            // later.
            crouched = 1;
            MoveTo(&stand, 0);
            enemy_cover::RecordFireSpot(this, c, spot);
            ChangePosture(enemy_cover::kCrouchIdle);
            BurstFire(0, r, 0);
        } else if (kind == 3) {
            SwitchAnimOf(this, 54, enemy_cover::kCoverActionsFile);
            enemy_cover::WaitEnded(this);
            SwitchAnimOf(this, enemy_cover::kDuckIdle, enemy_cover::kCoverActionsFile);
            WaitForBlend();
            SwitchAnimOf(this, 56, enemy_cover::kCoverActionsFile);
            enemy_cover::WaitEnded(this);
            ChangePosture(58);
            enemy_cover::RecordFireSpot(this, c, spot);
            BurstFire(0, r, 0);
            WaitForReappearance();
            SwitchAnimOf(this, 59, enemy_cover::kCoverActionsFile);
            enemy_cover::WaitEnded(this);
            SwitchAnimOf(this, enemy_cover::kDuckIdle, enemy_cover::kCoverActionsFile);
            WaitForBlend();
            SwitchAnimOf(this, 60, enemy_cover::kCoverActionsFile);
            SwitchAnimOf(this, 59, enemy_cover::kCoverActionsFile);
            ChangePosture(enemy_cover::kCrouchIdle);
        }
        break;
    default: break;
    }
    return 0;
}

// Looks out without shooting. The result of CanSeeTarget is dropped here; HoldCover reads
// timeSinceSeen and targetPosition after the peek instead. Stances 2 and 4 have no peek and return
// without one.
int32_t Cenemy1::PeekFromCover() {
    coverh::cover* c = behavior.claimedCover;
    if (!c || enemy_cover::NoSpots(this, c)) return 0;
    if (coverh::TestCoverSide(c, &targetPosition) == 0) return 0;
    const int32_t spot = std::rand() % coverh::GetCoverPositionCount(c);
    VxV3d stand;
    const int32_t kind = coverh::GetCoverStandPosition(c, &stand, spot);
    const auto look = [this] {
        VxV3d eye, seen;
        GetHeadPosition(&eye);
        CanSeeTarget(&eye, this, &seen);
    };
    const auto outAndBack = [&](int32_t out, int32_t back, int32_t idle, bool switchIdle) {
        ChangePosture(out);
        WaitForAnimEnd();
        look();
        ChangePosture(back);
        WaitForAnimEnd();
        if (switchIdle)
            SwitchAnimOf(this, idle, enemy_cover::kCoverActionsFile);
        else
            ChangePosture(idle);
    };
    switch (GetCoverStance()) {
    case 0: {
        const int32_t out = kind == 1 ? 30 : kind == 2 ? 34 : 38;
        const int32_t back = kind == 1 ? 33 : kind == 2 ? 37 : 41;
        ChangePosture(out);
        WaitForAnimEnd();
        ChangePosture(back);
        // Here the look falls halfway through the way back, not at the end of the way out.
        WaitAnimHalfway();
        look();
        ChangePosture(enemy_cover::kCrouchCoverIdle);
        break;
    }
    case 1:
        if (kind == 1) outAndBack(108, 109, enemy_cover::kDuckIdle, false);
        if (kind == 2) outAndBack(106, 107, enemy_cover::kDuckIdle, false);
        if (kind == 3) outAndBack(110, 111, enemy_cover::kDuckIdle, false);
        break;
    case 3:
        if (kind == 1) outAndBack(114, 115, enemy_cover::kFrontRightIdle, true);
        if (kind == 2) outAndBack(112, 113, enemy_cover::kFrontLeftIdle, true);
        break;
    case 5:
        if (kind == 3) {
            ChangePosture(enemy_cover::kStance);
            look();
            ChangePosture(enemy_cover::kCrouchIdle);
        }
        break;
    default: break;
    }
    return 0;
}

int32_t Cenemy1::BlindFireFromCover() {
    coverh::cover* c = behavior.claimedCover;
    if (!c || enemy_cover::NoSpots(this, c)) return 0;
    const float r = UnitRandom();
    if (!coverh::CoverCanHitTarget(c, &targetPosition)) {
        StandAndFire(0, r);
        WaitForReappearance();
        return 0;
    }
    const int32_t spot = std::rand() % coverh::GetCoverPositionCount(c);
    VxV3d stand;
    const int32_t kind = coverh::GetCoverStandPosition(c, &stand, spot);
    // first and after are the ways out and back and second is the firing pose: 94, 97 and 96 for
    // kind 2 in stance 1. The 1 passed to BurstFire sets these shots apart from the other bursts
    // here, which pass 0.
    const auto blind = [&](int32_t first, int32_t second, int32_t after, int32_t idle) {
        ChangePosture(first);
        WaitForAnimEnd();
        ChangePosture(second);
        BurstFire(0, r, 1);
        ChangePosture(after);
        enemy_cover::WaitEnded(this);
        SwitchAnimOf(this, idle, enemy_cover::kCoverActionsFile);
    };
    const int32_t stance = GetCoverStance();
    if (stance == 1) {
        if (kind == 2) blind(94, 96, 97, enemy_cover::kDuckIdle);
        if (kind == 3) blind(102, 104, 105, enemy_cover::kDuckIdle);
        if (kind == 1) blind(98, 100, 101, enemy_cover::kDuckIdle);
    } else if (stance == 3) {
        if (kind == 1) blind(90, 92, 93, enemy_cover::kFrontRightIdle);
        if (kind == 2) blind(86, 88, 89, enemy_cover::kFrontLeftIdle);
    } else {
        // Stances other than 1 and 3 have no blind-fire animations here, so he holds half a second
        // and pops out normally.
        for (float t = 0; t < enemy_cover::kBlindHoldTime; t += frameTime) {
            HoldCoverTick();
            DsThreadYield();
        }
        PeekAndShoot();
    }
    return 0;
}

// A round settles, checks the cover, holds, peeks and shoots. Blind fire leads to another round, a
// pop-out does so about half the time, and a cover that fails ends the loop. The claimed cover is
// read anew at the start of a round, and having none then is fatal.
void Cenemy1::HoldCover(float holdTime) {
    const float f = UnitRandom();
    for (;;) {
        coverh::cover* c = behavior.claimedCover;
        if (!c) FatalError(enemy_cover::kCoverActionsFile, __LINE__, "NO cover!");
        SettleIntoCover();
        const int32_t side = coverh::TestCoverSide(c, &targetPosition);
        // Testing one bit of rand() makes this about an even chance, so a cover that cannot hit
        // the target is given up on some rounds and held once more on others; side 0 ends the stay
        // at once.
        if (side == 0 || ((std::rand() & 8) && !coverh::CoverCanHitTarget(c, &targetPosition))) {
            // The window from 3 to 3.2 seconds ties the throw to the moment after losing sight:
            // 3.1 plans one, 3.5 does not.
            if (timeSinceSeen >= enemy_cover::kLostTime && timeSinceSeen < enemy_cover::kGrenadeMomentLost)
                PlanGrenadeThrow();
            if (!enemy_cover::ReportCover(this)) {
                if (SawTargetRecently()) {
                    if (weapon && weapon->GetRounds() <= 0) Reload(1);
                    StandAndFire(0, 1);
                } else {
                    HoldCoverTick();
                    PeekAndShoot();
                }
            }
            break;
        }
        const float hold =
            holdTime + 0.02f * f + (timeSinceSeen >= enemy_cover::kLostTime ? UnitRandom() : 0.0f);
        for (float t = 0; t < hold;) {
            HoldCoverTick();
            DsThreadYield();
            // A hit restarts the count, so he looks out only after a full hold without one.
            t = hitThisTick ? 0.0f : t + frameTime;
        }
        const auto serves = [&] {
            return coverh::TestCoverSide(c, &targetPosition) != 0 &&
                   coverh::CoverCanHitTarget(c, &targetPosition);
        };
        if (serves()) {
            // Blind fire needs a target that was seen recently and has moved less than 3.3 units
            // since before the peek.
            const VxV3d kept = targetPosition;
            PeekFromCover();
            const VxV3d d{targetPosition.x - kept.x, targetPosition.y - kept.y, targetPosition.z - kept.z};
            if (timeSinceSeen < enemy_cover::kLostTime &&
                d.x * d.x + d.y * d.y + d.z * d.z < enemy_cover::kSameSpotSq) {
                BlindFireFromCover();
                continue;
            }
        }
        if (serves()) {
            // Starting at a random w shortens the wait: a draw of 0.4 starts at 0.2 and leaves
            // 0.55 seconds.
            for (float w = 0.5f * UnitRandom(); w < enemy_cover::kPokeWait; w += frameTime) {
                HoldCoverTick();
                DsThreadYield();
            }
            PeekAndShoot();
            if (!(std::rand() & 8)) continue;
            break;
        }
        if (timeSinceSeen >= enemy_cover::kLostTime && timeSinceSeen < enemy_cover::kGrenadeMomentLost)
            PlanGrenadeThrow();
        enemy_cover::ReportCover(this);
        break;
    }
    // The claim may have gone during the yields, so it is tested before marking.
    if (behavior.claimedCover) coverh::MarkCoverUsedB(behavior.claimedCover);
}

// Returns 1 after a pop-out and 0 when the cover was reported. The cover is tested on one tick in
// 16, when the target must be on side 2 and within its reach; on other ticks a claimed cover is
// accepted as it is.
int32_t Cenemy1::FightFromCover() {
    coverh::cover* c = behavior.claimedCover;
    const bool unusable =
        !c || (enemy_cover::OneTickIn16(this) && (coverh::TestCoverSide(c, &targetPosition) != 2 ||
                                                  !coverh::CoverCanHitTarget(c, &targetPosition)));
    if (!unusable) {
        SettleIntoCover();
        while (HeroFacesSoldier()) {
            HoldCoverTick();
            DsThreadYield();
        }
        PeekAndShoot();
        return 1;
    }
    if (timeSinceSeen >= enemy_cover::kLostTime && timeSinceSeen < enemy_cover::kGrenadeMomentLost)
        PlanGrenadeThrow();
    enemy_cover::ReportCover(this);
    return 0;
}

}  // namespace VXS::enemy
