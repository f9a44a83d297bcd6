// The hero's aim arithmetic: the turn rates the right stick gives, the
// recoil kick and its recovery, the spread of a shot, the depth smoothing
// of the aim point, and the damage a hit takes from the hero's health.
// Each operation works on the fields it names and on nothing else, so the
// hero's states and its event handling call them with their own fields.
#pragma once

#include <cstdint>

#include "bullet/bulletevents.h"
#include "plcore/vxtypes.h"

namespace VXS::hero {

// The pitch the aim never passes, up or down (81 degrees).
constexpr float kHeroPitchLimit = 1.4137167f;
// Turn rates per 1/60 s at full stick: yaw before and after a second of
// holding, and pitch.
constexpr float kHeroYawRate = 0.03f;
constexpr float kHeroYawRateHeld = 0.042f;
constexpr float kHeroPitchRate = 0.02f;

// The recoil generator's seed, advanced by every draw.
extern int32_t RecoilSeed;
// One draw of the recoil generator, in [0, 1).
float HeroRecoilDraw();

enum HeroRecoilPhase : int32_t {
    kRecoilKicking = 0,
    kRecoilRecovering = 1,
    kRecoilIdle = 2,
};

// The recoil and aim-kick state, in the hero's field order.
struct HeroRecoilState {
    int32_t recoilPhase = kRecoilIdle;
    float recoilTime = 0;
    float recoilKickPitch = 0;
    float recoilKickYaw = 0;
    float aimPitchStep = 0;  // recoil's share of this tick's pitch change
    float aimYawStep = 0;    // recoil's share of this tick's yaw change
    float recoilPitch = 0;   // offset applied so far, in -pi..pi
    float recoilYaw = 0;
    float recoilStartPitch = 0;
    float recoilStartYaw = 0;
};
static_assert(sizeof(HeroRecoilState) == 40);

// The turn acceleration of the open states.
struct HeroAimTwist {
    float yawRamp = 0;     // 0..1, grows while the stick is held
    float lastStickX = 0;  // |right stick x| of the last tick
};

// The right stick and the factors of one tick's aim.
struct HeroAimInput {
    float stickX = 0;
    float stickY = 0;
    bool slowdown = false;      // the crosshair is on a target: half rates
    bool scoped = false;        // zoomed: the per-weapon factors apply
    float scaleA = 1.0f;        // pitch factor while zoomed
    float scaleB = 1.0f;        // yaw factor while zoomed
    bool reverseYaw = false;    // the hero's own switch or the yaw option
    bool pitchOption = false;   // the pitch-direction option
    float frameDt = 1.0f / 60;  // seconds of this tick
    float frameScale = 1.0f;    // frameDt x 60
};

// The yaw change of the cover and turret states.
float HeroAimYawChange(const HeroRecoilState& recoil, const HeroAimInput& in);
// The yaw change of the open states: the rate climbs from kHeroYawRate to
// kHeroYawRateHeld over a second of holding and falls back as fast.
float HeroAimYawAcceleratedChange(const HeroRecoilState& recoil, HeroAimTwist& twist, const HeroAimInput& in);
// The pitch change of every aiming state.
float HeroAimPitchChange(const HeroRecoilState& recoil, const HeroAimInput& in);

// Starts a kick of strength `recoil` (the weapon's recoil). The aim the
// kick started from is kept over an untouched burst: with `shotCount`
// shots already in the burst and the stick at rest, the start stays.
void HeroRecoilKick(HeroRecoilState& state, float recoil, int32_t shotCount, float stickX, float stickY,
                    float aimPitch, float aimYaw);
// Advances the recoil by one tick and sets the two steps.
void HeroRecoilTick(HeroRecoilState& state, float frameDt, float frameScale, float aimPitch, float stickX,
                    float stickY);

// The spread generator: uniform in [0, 1), the same sequence for the same
// seed on every host.
void HeroSpreadSeed(uint32_t seed);
float HeroSpreadDraw();

// A shot direction around `aim` (need not be unit): a random offset of
// length below 1 - steadiness in a random direction across the aim.
// A steadiness of 1 fires straight along the aim.
VxV3d HeroSpreadDirection(const VxV3d& aim, float steadiness);

// The wobble of the aim point: the two random walks in `spreadAngles` take
// a step each, then `target` is turned about `origin` by up to
// (1 - steadiness) x pi/2. A steady aim (1) leaves the target as it is.
VxV3d HeroSpreadShotPoint(float spreadAngles[2], float steadiness, const VxV3d& target, const VxV3d& origin);

// The depth smoothing of the aim point as seen from the eye `origin`: the
// aim line starts at `start`, runs along the unit `aimDir` and now ends at
// `target`; `previousRange` is last tick's distance along it. Returns the
// new range along unit(target - start): the target's own when the sight
// line turned by no more than `frameScale` degrees, otherwise the range
// the eye sees along a sight line turned back by four fifths of the
// excess. The result always lies between the previous and the new range.
float HeroSmoothAimRange(const VxV3d& origin, const VxV3d& start, const VxV3d& aimDir, const VxV3d& target,
                         float previousRange, float frameScale);

// The health fields a hit changes.
struct HeroHealthFields {
    float& health;
    float& healthToRecover;
    float& recoverDelay;
    float recoverDelayFull;
};
// The share of each hit that comes back after the delay.
constexpr float kHeroRecoverableShare = 0.75f;
// Takes `damage` from the health unless `invulnerable`; three quarters of
// it become recoverable after the full delay. True when the hero is dead
// afterwards (health 0 or less).
bool HeroTakeDamage(const HeroHealthFields& fields, float damage, bool invulnerable);
// The dying state's course once its death animation plays.
enum class HeroDeathStep {
    kWait,        // nothing to do this tick
    kStartTvOut,  // start the screen's switch-off, whose callback reports done
    kRestart,     // restart the level at its checkpoint
};
// The screen switches off once the animation is past 30%; the level
// restarts when the animation has ended and the switch-off has reported
// done (`tvOutStage` 2 or more, written by the callback). Updates
// `tvOutStage` for the two actions.
HeroDeathStep HeroDeathProgress(float progress, bool animEnded, int32_t& tvOutStage);
// The switch-off's done callback: `argument` is the hero's tvOutStage.
void HeroTvOutDone(void* argument);

// A live ray that missed the hero closely: marks the shot as a near miss
// when it points past `root`. Queries (apply clear) are left alone.
void HeroMarkNearMiss(BulletEvent& shot, const VxV3d& root);
// While blind-firing from cover only the trunk can be hit: true for the
// rows of the hero's joint table that the cover hides (arms, hands, head,
// legs).
bool HeroJointHiddenWhileBlindFiring(int32_t jointRow);

enum class HeroBlastOutcome { kMissed, kQueried, kDamaged };
// What a blast does to the hero, given the character test's result and
// whether the hero is exposed to the centre. A query blast (apply clear)
// only records that it would have caught the hero.
HeroBlastOutcome HeroResolveBlast(BulletEvent& shot, int32_t characterTest, bool exposed);

}  // namespace VXS::hero
