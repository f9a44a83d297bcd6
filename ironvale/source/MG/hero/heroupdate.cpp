// The hero's tick: controls, weapon timers, the dispatch to the current
// state and the work every state shares; and the transitions every state
// shares (HeroChooseState).
#include <cmath>
#include <cstring>

#include "maths/mgmaths.h"
#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "hero/hero.h"
#include "hero/herocover.h"
#include "soundapi.h"
#include "enemy/enemy1.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vxframe.h"

namespace VXS::hero {

// The hero's root position as of the last dispatch. HeroUpdate refreshes it after the state
// function has moved the hero and before the weapon fires, and HandleEvents passes it on to the
// visibility boxes once the tick is done.
VxV3d HeroFramePosition{0, 0, 0};
// Seconds left until the level ends. Zero or less means no countdown is running, so setting a
// positive value starts one.
float EndOfLevelTimer = 0;

// HeroUpdate indexes this table directly by state, so a row's place has to equal the number in its
// first column.
const HeroStateRow HeroStateTable[kHeroStateCount] = {
    {0, &hero::HeroIdle, "HeroIdle"},
    {1, &hero::HeroFalling, "HeroFalling"},
    {2, &hero::HeroNormal, "HeroNormal"},
    {3, &hero::HeroCrouching, "HeroCrouching"},
    {4, &hero::HeroDiving, "HeroDiving"},
    {5, &hero::HeroDivingRolling, "HeroDivingRolling"},
    {6, &hero::HeroTakingCover_Wall, "HeroTakingCover_Wall"},
    {7, &hero::HeroTakingStandCover2, "HeroTakingStandCover2"},
    {8, &hero::HeroTakingCover_Crouch, "HeroTakingCover_Crouch"},
    {9, &hero::HeroTakingCover_Crouch_PopOut, "HeroTakingCover_Crouch_PopOut"},
    {10, &hero::HeroUsingStationaryWeapon, "HeroUsingStationaryWeapon"},
    {11, &hero::HeroUsingRope, "HeroUsingRope"},
    {12, &hero::HeroDying, "HeroDying"},
    {13, &hero::HeroTakingCover_Wall_TurningCorner, "HeroTakingCover_Wall_TurningCorner"},
    {14, &hero::HeroTakingCover_Crouch_TurningCorner, "HeroTakingCover_Crouch_TurningCorner"},
    {15, &hero::HeroTakingCover_CylinderStand, "HeroTakingCover_CylinderStand"},
    {16, &hero::HeroTakingCover_CylinderCrouch, "HeroTakingCover_CylinderCrouch"},
};

namespace {

// Animation flags: weapon switching and reloading allowed; firing allowed.
constexpr int kAnimSwitchAllowed = 1;
// Tested on both the effective and the current animation, so a blend between a firing and a
// non-firing animation does not shoot.
constexpr int kAnimFireAllowed = 2;
constexpr float kReloadTime = 1.35f;
// Time left on the reload timer, not time elapsed: the rounds go in 1.08 s after the reload
// starts.
constexpr float kReloadCallbackTime = 0.27f;
// Shorter than a 1/60 s tick, so at that rate the weapon changes on the tick after the request.
constexpr float kSwitchDelay = 0.01f;

// An id outside the table has no flags, which forbids switching and firing.
int AnimFlags(int32_t anim) {
    return anim >= 0 && anim < VXS::MG::kHeroAnimRows ? VXS::MG::HeroAnimTable[anim].stateFlags : 0;
}

// The animations during which a reload request is refused.
bool ReloadRefusedIn(int32_t anim) {
    static const char* const kNames[] = {
        "H110_s_switch_gun",    "H203_PC_RELOAD",      "H200_SC_LEFT_RELOAD",
        "H201_SC_RIGHT_RELOAD", "H199_CC_LEFT_RELOAD", "H202_CC_RIGHT_RELOAD",
    };
    // Has to come before the table lookup below, which would otherwise read ahead of the first
    // row.
    if (anim < 0) return false;
    for (const char* name : kNames)
        if (HeroAnimId(name) == anim) return true;
    // The eight turret animations.
    const char* name = VXS::MG::HeroAnimTable[anim].name;
    return std::strstr(name, "turret") != nullptr;
}

// The states from which a dive can be charged and started. Falling, diving, rolling, the crouch
// cover pop-out, the rope and dying are left out, so the dive control does nothing there.
bool DiveInputState(int32_t s) {
    switch (s) {
    case kHeroIdle:
    case kHeroNormal:
    case kHeroCrouching:
    case kHeroTakingCoverWall:
    case kHeroTakingStandCover2:
    case kHeroTakingCoverCrouch:
    case kHeroUsingStationaryWeapon:
    case kHeroTakingCoverWallTurningCorner:
    case kHeroTakingCoverCrouchTurningCorner:
    case kHeroTakingCoverCylinderStand:
    case kHeroTakingCoverCylinderCrouch: return true;
    default: return false;
    }
}

// The range test relies on the four cover states from wall to crouch pop-out being numbered in a
// row. The two corner-turning states do not count, so the cover aim and move direction are cleared
// during them.
bool CoverState(int32_t s) {
    return (s >= kHeroTakingCoverWall && s <= kHeroTakingCoverCrouchPopOut) ||
           s == kHeroTakingCoverCylinderStand || s == kHeroTakingCoverCylinderCrouch;
}

}  // namespace

void hero::HeroCycleGrenadeType() {
    int step = 0;
    if (HeroControlPressed(10))
        step = 1;
    else if (HeroControlPressed(11))
        step = -1;
    if (step == 0) return;
    const int32_t start = currentGrenadeType;
    do {
        // Adding the number of types before the remainder keeps a step back from type 0 positive,
        // so it wraps to the last type. The loop passes over types with no grenades and stops at
        // the starting type when no other has one.
        currentGrenadeType = (currentGrenadeType + step + kHeroGrenadeTypes) % kHeroGrenadeTypes;
    } while (grenadeCounts[currentGrenadeType] <= 0 && currentGrenadeType != start);
    HeroShowGrenadeType();
}

// To be called after writing the root matrix by hand, as the turret control does; without it the
// frame hierarchy would not learn of the change.
void hero::HeroCommitRootFrame() {
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    if (!frame) return;
    // Small errors build up in a matrix that is turned tick after tick, so it is made orthonormal
    // again once per kRootCounterPeriod + 1 commits and merely marked as changed on the others.
    // Without a blender there is no counter and the matrix is never renormalized here.
    if (animBlender && ++animBlender->rootCounter == VXS::MG::kRootCounterPeriod + 1) {
        VxFrameOrthoNormalize(frame);
        animBlender->rootCounter = 0;
    } else {
        VxMatrixMarkChanged(&frame->modelling);
    }
    VxFrameMarkDirty(frame);
}

// Runs one tick in a fixed order: input and timers first, then the state function, which moves and
// poses the hero, then whatever depends on the result, such as firing, the grenade and the
// weapon's place in the hand. frameDt and frameScale must be set beforehand, as HandleEvents does.
void hero::HeroUpdate() {
    // 1. End of level.
    if (EndOfLevelTimer > 0) {
        EndOfLevelTimer -= frameDt;
        // Inside the positive test, so the exit is called on the tick the timer runs out and not
        // again after it.
        if (EndOfLevelTimer <= 0) ExitDemoEndOfLevel();
    }
    // 2, 3. The stick, in the hero's frame and in the world.
    stickDirCode = HeroReadStick(this, &stickDir, &stickAngle);
    const float c = std::cos(yaw), s = std::sin(yaw);
    // Turns the stick by the body's yaw: pushed straight ahead (z = 1) at a yaw of 90 degrees it
    // becomes world +x.
    stickDirWorld = {stickDir.x * c + stickDir.z * s, 0, -stickDir.x * s + stickDir.z * c};
    // 4 to 8.
    VXS::enemy::BalanceEnemyGraphicsSlots();
    // Must precede the zoom and the dispatch, which both read useAction. It may also change state
    // and heldWeapon, so a gun mounted here already gets its state function in this tick.
    useAction = HeroUseButton(this);
    HeroUpdateZoom(this);
    if (heldWeapon) heldWeapon->Update(frameDt);
    HeroUpdateRecoil(this);

    // Sampled once, so the reload, switch and trigger steps below judge the same animation even if
    // the weapon changes between them.
    const int32_t effective = HeroEffectiveAnim();
    const bool switchAllowed = (AnimFlags(effective) & kAnimSwitchAllowed) != 0;
    // 9. Reload request.
    if (HeroControlPressed(3) && !ReloadRefusedIn(effective) && heldWeapon) heldWeapon->RequestReload();
    // 10. Grenade type.
    HeroCycleGrenadeType();
    HeroShowGrenadeCount();
    // 11. Weapon switch.
    if (switchAllowed && !(heldWeapon && heldWeapon->IsCarried())) {
        // While no switch is waiting the wanted slot is polled; once one is, the slot stays fixed
        // until the timer runs out or reloadDone cuts the wait short.
        if (weaponSwitchTimer <= 0) {
            pendingWeaponSlot = HeroFindNextWeapon(0);
            if (pendingWeaponSlot != currentWeaponSlot) {
                reloadDone = 0;
                weaponSwitchTimer = kSwitchDelay;
            }
        } else {
            weaponSwitchTimer -= frameDt;
            if (reloadDone || weaponSwitchTimer <= 0) {
                HeroSelectWeapon(pendingWeaponSlot);
                weaponSwitchTimer = 0;
                VxV3d root;
                HeroRootPosition(&root);
                // heldWeapon is read again because HeroSelectWeapon may have replaced it.
                if (heldWeapon) heldWeapon->WeaponCallbackAt(&root);
            }
            weaponBusyTime = weaponSwitchTimer;
        }
    } else {
        // An animation that forbids switching, or a carried weapon, cancels a waiting switch.
        weaponSwitchTimer = 0;
    }
    // 12. Reload timer.
    if (weaponSwitchTimer > 0 || !switchAllowed) reloadTimer = 0;
    // An empty weapon starts its reload by itself. With neither reserve ammunition nor rounds in
    // the clip, the switch timer is started toward another slot instead, and step 11 makes that
    // switch on a later tick.
    if (heldWeapon && heldWeapon->IsEmptyIdle()) {
        if (reloadTimer <= 0) {
            if (HeroHasReserveAmmo() || heldWeapon->GetRoundsInClip() > 0) {
                reloadDone = 0;
                reloadTimer = kReloadTime;
            } else {
                pendingWeaponSlot = HeroFindNextWeapon(1);
                if (pendingWeaponSlot != currentWeaponSlot) {
                    reloadDone = 0;
                    weaponSwitchTimer = kSwitchDelay;
                }
            }
        } else {
            const float before = reloadTimer;
            reloadTimer = reloadDone ? 0 : reloadTimer - frameDt;
            // Comparing the time before and after the step makes this run on the tick that crosses
            // the mark: 0.28 s falling to 0.263 s fires it, while later ticks start below the mark
            // and do not.
            if (before > kReloadCallbackTime && reloadTimer < kReloadCallbackTime) {
                VxV3d root;
                HeroRootPosition(&root);
                heldWeapon->WeaponCallbackAt(&root);
                HeroFinishReload(this);
            }
            weaponBusyTime = reloadTimer;
        }
    }
    // 13. Fire trigger.
    if (HeroControlHeld(2)) {
        // Shooting counts as aiming: the pitch is not drawn back to level until 1.5 s have passed.
        pitchAutoCentre = 0;
        pitchAutoCentreDelay = 1.5f;
        const bool fireAllowed =
            (AnimFlags(effective) & kAnimFireAllowed) && (AnimFlags(HeroCurrentAnim()) & kAnimFireAllowed);
        // With the control held in an animation that bars firing the trigger is released, so
        // automatic fire stops when such an animation begins.
        if (heldWeapon) heldWeapon->SetTrigger(fireAllowed ? 1 : 0);
    }
    // 14 to 17.
    HeroUpdateAimSteadiness(this);
    // Moves by 0.5 per tick whatever the tick's length, so going between 3 standing and 5 crouched
    // takes four ticks.
    if (state == kHeroCrouching)
        stanceHeight = std::fmin(stanceHeight + 0.5f, 5.0f);
    else
        stanceHeight = std::fmax(stanceHeight - 0.5f, 3.0f);
    if (!CoverState(state)) {
        coverAimYaw = 0;
        coverMoveDir = {0, 0, 0};
    }
    if (state == kHeroCrouching) {
        // Stops counting after an hour of crouching.
        if (crouchTime < 3600) crouchTime += frameDt;
    } else {
        crouchTime = 0;
    }
    // 18. Dispatch.
    const int32_t before = state;
    // The function may write a new state, but that state's own function first runs on the next
    // tick.
    if (before >= 0 && before < kHeroStateCount && HeroStateTable[before].function)
        (this->*HeroStateTable[before].function)();
    // 19 to 23.
    HeroSendCrosshair(this, targetInfo.viewAngle);
    // Has to follow the dispatch and precede firing, because HeroFireWeapon raises its noise at
    // this position.
    HeroRootPosition(&HeroFramePosition);
    if (heldWeapon && heldWeapon->CanFire()) HeroFireWeapon(this);
    HeroUpdateGrenadeThrow(this);
    // The name is looked up once. A negative id is ruled out below so that it cannot match a
    // negative animation.
    static const int32_t bashAnim = HeroAnimId("H160_stance_bash");
    if (HeroEffectiveAnim() == bashAnim && bashAnim >= 0 &&
        (!HeroAnimEnded() || (animBlender && animBlender->IsBlending())))
        HeroUpdateBash(this);
    // 24 to 26.
    if (state == before)
        stateTime += frameDt;
    else
        stateTime = 0;
    // The dispatch may have changed both the pose and the held weapon, so the weapon is set on the
    // hand again even if no shot was fired.
    HeroPlaceWeaponOnBone(this);
    if (heldWeapon && heldWeapon->HasLaserSight()) HeroDrawLaserSight(this);
    // 27. Health recovery.
    if (healthToRecover > 0) {
        if (recoverDelay > 0) recoverDelay -= frameDt;
        // Tested again after the countdown, so recovery begins on the very tick the delay ends. It
        // gives back one point of health per second.
        if (recoverDelay <= 0) {
            health += frameDt;
            healthToRecover -= frameDt;
            if (health >= maxHealth) {
                health = maxHealth;
                healthToRecover = 0;
            }
        }
    }
    // 28. The HUD's health bar.
    if (health != healthShown) {
        // Both values are fractions of maxHealth: 50 of 200 health with 20 still to recover sends
        // 0.25 and 0.1.
        float bar[2] = {health / maxHealth, healthToRecover / maxHealth};
        SendGameEvent(HeroGameEventIds[kEvSetHealthBar], bar);
        healthShown = health;
    }
}

// Returns the next state and leaves storing it to the caller. It is not a pure query: it advances
// the dive charge, and starting a dive sets the yaw, the velocity and the dive direction.
int32_t hero::HeroChooseState(int32_t current) {
    VxV3d p;
    HeroRootPosition(&p);
    bool startDive = false;
    // 1. Dive input.
    if (DiveInputState(current)) {
        // A press opens the charge and later ticks feed it until HeroTrackDivePressure clears
        // divePending, so the dive starts no earlier than the tick after the press.
        if (!diveCharge.diveInputRunning) {
            if (HeroControlPressed(4)) {
                diveCharge = DiveCharge{};
                diveCharge.divePending = 1;
                diveCharge.diveInputRunning = 1;
                HeroTrackDivePressure(this);
            }
        } else {
            HeroTrackDivePressure(this);
            if (!diveCharge.divePending) startDive = true;
        }
    }
    if (!startDive) {
        // 2 to 4.
        if (current == kHeroFalling || current == kHeroDivingRolling) return current;
        if (current == kHeroDiving) {
            // Still rising, or more than 3 above the ground: the dive goes on. Otherwise the hero
            // lands and the roll begins.
            if (velocity.y > 0 || airGap > 3) return kHeroDiving;
            VXS::Sound::PlayByIndexWithProperty(sndDivingLanding, &p, 3, 0, 1.0f);
            if (cameraShake.rate > 0) {
                cameraShake.on = 1;
                SendGameEvent(cameraShakeEvent, &cameraShake);
            }
            return kHeroDivingRolling;
        }
        // The crouch control and the stick do not take the hero off a mounted gun; a dive or the
        // use button does.
        if (current == kHeroUsingStationaryWeapon) return current;
        // 5. Crouch control not held.
        if (!HeroControlHeld(0))
            return velocity.x * velocity.x + velocity.z * velocity.z < 0.001f ? kHeroIdle : kHeroNormal;
        // 6, 8. Crouch control held: the cover states and the cover search.
        return HeroChooseCoverState(this, current);
    }
    // 7. Dive start.
    diveCharge.diveInputRunning = 0;
    diveDirCode = HeroGetStickDirCode(this);
    // Codes 0 and 1 both go straight ahead and each further code adds 45 degrees: code 3 with an
    // aim yaw of 0 gives -90 degrees, a dive toward -x. A code outside the table keeps the
    // previous diveYaw.
    static constexpr float kOffsets[9] = {0,   0,           -kPi / 4, -kPi / 2, -3 * kPi / 4,
                                          kPi, 3 * kPi / 4, kPi / 2,  kPi / 4};
    if (diveDirCode >= 0 && diveDirCode <= 8) diveYaw = HeroWrapAngle(aimYaw + kOffsets[diveDirCode]);
    // The body faces the aim while the velocity follows diveYaw, which allows sideways and
    // backward dives.
    yaw = aimYaw;
    diveDir = {std::sin(diveYaw), 0, std::cos(diveYaw)};
    velocity = {100 * std::sin(diveYaw), 25, 100 * std::cos(diveYaw)};
    // A light press dives at half speed: 50 along the ground and 12.5 up instead of 100 and 25.
    if (diveCharge.diveStrength < 0.7f) velocity = {velocity.x * 0.5f, velocity.y * 0.5f, velocity.z * 0.5f};
    VXS::Sound::PlayByIndexWithProperty(sndDivingGrunt, &p, 3, 0, 1.0f);
    if (heldWeapon && heldWeapon->IsCarried()) HeroDropCarriedWeapon(this);
    return kHeroDiving;
}

}  // namespace VXS::hero
