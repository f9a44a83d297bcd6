// The hero's aim arithmetic (see heroaim.h).
#include "hero/heroaim.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VXS::hero {

namespace {

constexpr float kAimPi = std::numbers::pi_v<float>;

float AimWrapAngle(float a) {
    if (a > kAimPi || a < -kAimPi) a = std::remainder(a, 2 * kAimPi);
    return a;
}

float AimDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
VxV3d AimSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d AimAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d AimScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
VxV3d AimCross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Unit vector along a; a zero vector stays zero.
VxV3d AimUnit(const VxV3d& a) {
    float len = std::sqrt(AimDot(a, a));
    return len > 0 ? AimScale(a, 1.0f / len) : a;
}
// The clamp catches dot products that rounding pushes just outside -1..1, where acos gives NaN. A
// zero vector makes the dot 0 and the result pi/2.
float AimAngleBetween(const VxV3d& a, const VxV3d& b) {
    return std::acos(std::clamp(AimDot(AimUnit(a), AimUnit(b)), -1.0f, 1.0f));
}

float AimYawSign(const HeroAimInput& in) { return in.reverseYaw ? -1.0f : 1.0f; }

// Spread generator state: a 32-bit linear congruential step, seeded.
uint32_t gSpreadState = 1;

}  // namespace

int32_t RecoilSeed = 0;

float HeroRecoilDraw() {
    // The 64-bit product holds for any 32-bit seed. From seed 0 the first draws are 29573 and
    // 50302, which scale to about 0.211 and 0.359.
    RecoilSeed = static_cast<int32_t>((static_cast<int64_t>(RecoilSeed) * 3877 + 29573) % 139968);
    return static_cast<float>(RecoilSeed) * 7.14449e-6f;
}

float HeroAimYawChange(const HeroRecoilState& recoil, const HeroAimInput& in) {
    float x = in.stickX;
    if (in.slowdown) x *= 0.5f;
    if (in.scoped) x *= in.scaleB;
    // Recoil's step is added after the stick's scaling, so slowdown, zoom and reversal leave it
    // alone. HeroRecoilTick sets that step.
    return recoil.aimYawStep + AimYawSign(in) * kHeroYawRate * in.frameScale * x;
}

float HeroAimYawAcceleratedChange(const HeroRecoilState& recoil, HeroAimTwist& twist,
                                  const HeroAimInput& in) {
    float x = in.stickX;
    float ax = std::fabs(x);
    // The ramp grows only while the deflection holds or increases; easing off lets it decay even
    // with the stick still tilted. Only magnitudes are compared, so flipping from full left to
    // full right keeps the ramp.
    if (x != 0 && ax >= twist.lastStickX)
        twist.yawRamp = std::min(twist.yawRamp + in.frameDt, 1.0f);
    else
        twist.yawRamp = std::max(twist.yawRamp - in.frameDt, 0.0f);
    twist.lastStickX = ax;
    // Blends the two rates linearly: a ramp of 0.5 gives 0.036.
    float rate = (1 - twist.yawRamp) * kHeroYawRate + twist.yawRamp * kHeroYawRateHeld;
    if (in.slowdown) rate *= 0.5f;
    if (in.scoped) rate *= in.scaleB;
    return recoil.aimYawStep + AimYawSign(in) * rate * in.frameScale * x;
}

float HeroAimPitchChange(const HeroRecoilState& recoil, const HeroAimInput& in) {
    float y = in.stickY;
    if (in.slowdown) y *= 0.5f;
    if (in.scoped) y *= in.scaleA;
    float s = in.pitchOption ? 1.0f : -1.0f;
    return recoil.aimPitchStep + s * kHeroPitchRate * in.frameScale * y;
}

void HeroRecoilKick(HeroRecoilState& state, float recoil, int32_t shotCount, float stickX, float stickY,
                    float aimPitch, float aimYaw) {
    float r1 = HeroRecoilDraw();
    // The pitch kick lies between half and full strength and is negative: recoil 0.1 with a draw
    // of 0.5 gives -0.075. The yaw kick below goes either way by up to half the strength. Pitch
    // draws first, which fixes how the seed's sequence is shared out.
    state.recoilKickPitch = -(1 - 0.5f * r1) * recoil;
    state.recoilTime = 0;
    float r2 = HeroRecoilDraw();
    state.recoilKickYaw = (0.5f - r2) * recoil;
    bool untouchedBurst = shotCount != 0 && stickX == 0 && stickY == 0;
    if (!untouchedBurst) {
        state.recoilStartPitch = aimPitch;
        state.recoilStartYaw = aimYaw;
    }
    // The offsets recoilPitch and recoilYaw are not cleared here, so the shots of a burst add to
    // what earlier ones have already applied.
    state.recoilPhase = kRecoilKicking;
}

void HeroRecoilTick(HeroRecoilState& state, float frameDt, float frameScale, float aimPitch, float stickX,
                    float stickY) {
    switch (state.recoilPhase) {
    case kRecoilKicking: {
        // The remaining kick halves every 1/60 s whatever the tick length: 0.08 is applied as
        // 0.04, 0.02, 0.01 and so on. Two ticks of half a frame add up to the same as one whole
        // frame.
        float c = std::exp2(-frameScale);
        float pitchStep = state.recoilKickPitch * (1 - c);
        state.aimYawStep = state.recoilKickYaw * (1 - c);
        state.recoilKickPitch *= c;
        state.recoilKickYaw *= c;
        state.recoilTime += frameDt;
        if (state.recoilTime >= 0.2f) state.recoilPhase = kRecoilRecovering;
        // The kick never carries the aim past the pitch limit.
        float limited = std::clamp(aimPitch + pitchStep, -kHeroPitchLimit, kHeroPitchLimit) - aimPitch;
        // If the aim already lies beyond the limit, the clamp would yield a step against the kick;
        // that step is dropped.
        if (limited * pitchStep < 0) limited = 0;
        state.aimPitchStep = limited;
        // Accumulates the limited step, not the full one, so recovery gives back only the pitch
        // that was really applied.
        state.recoilPitch = AimWrapAngle(state.recoilPitch + state.aimPitchStep);
        state.recoilYaw = AimWrapAngle(state.recoilYaw + state.aimYawStep);
        break;
    }
    case kRecoilRecovering: {
        // Touching the stick ends recovery, but this tick's step still runs. The next tick takes
        // the idle branch and forgets the remaining offset, leaving the aim where it is.
        if (stickX != 0 || stickY != 0) state.recoilPhase = kRecoilIdle;
        // A tenth of the offset returns per 1/60 s: an offset of 0.1 gives a step of -0.01 and
        // leaves 0.09.
        float c = std::pow(0.9f, frameScale);
        state.aimPitchStep = state.recoilPitch * (c - 1);
        state.aimYawStep = state.recoilYaw * (c - 1);
        state.recoilPitch = AimWrapAngle(state.recoilPitch * c);
        state.recoilYaw = AimWrapAngle(state.recoilYaw * c);
        break;
    }
    default:
        // The aim changes add these steps every tick, so a stale value would keep turning the
        // hero.
        state.aimPitchStep = state.aimYawStep = 0;
        state.recoilKickPitch = state.recoilKickYaw = 0;
        state.recoilPitch = state.recoilYaw = 0;
        break;
    }
}

void HeroSpreadSeed(uint32_t seed) { gSpreadState = seed; }

float HeroSpreadDraw() {
    // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence the same everywhere. Seed 1
    // gives about 0.2365 first.
    gSpreadState = gSpreadState * 1664525u + 1013904223u;
    // The top 24 bits: exact in a float, so the result stays below 1.
    return static_cast<float>(gSpreadState >> 8) * (1.0f / 16777216.0f);
}

VxV3d HeroSpreadDirection(const VxV3d& aim, float steadiness) {
    VxV3d a = AimUnit(aim);
    float r = (HeroSpreadDraw() * 2 - 1) * kAimPi;
    float u = HeroSpreadDraw();
    // The horizontal perpendicular of a, turned by r about a.
    VxV3d h = AimUnit(VxV3d{-a.z, 0, a.x});
    // h and its cross product with a are unit vectors spanning the plane across the aim, so r
    // picks a direction in it. For a vertical aim h is zero and the shot goes straight along the
    // aim.
    VxV3d across = AimAdd(AimScale(h, std::cos(r)), AimScale(AimCross(a, h), std::sin(r)));
    // With steadiness 0.9 the offset stays below 0.1, a deviation of less than about 5.7 degrees.
    return AimUnit(AimAdd(a, AimScale(across, u * (1 - steadiness))));
}

VxV3d HeroSpreadShotPoint(float spreadAngles[2], float steadiness, const VxV3d& target, const VxV3d& origin) {
    // The angles persist between calls and move by at most 6.5 and 15.5 degrees each, so the aim
    // point drifts instead of jumping.
    spreadAngles[0] = AimWrapAngle(spreadAngles[0] + (0.5f - HeroSpreadDraw()) * 0.22689281f);
    spreadAngles[1] = AimWrapAngle(spreadAngles[1] + (0.5f - HeroSpreadDraw()) * 0.5410521f);
    VxV3d offset = AimSub(target, origin);
    VxV3d d = AimUnit(offset);
    // The horizontal perpendicular of d, turned by the first walk about d.
    VxV3d h = AimUnit(VxV3d{-d.z, 0, d.x});
    VxV3d axis =
        AimAdd(AimScale(h, std::cos(spreadAngles[0])), AimScale(AimCross(d, h), std::sin(spreadAngles[0])));
    // The sine swings the turn to both sides: at steadiness 0.5 it reaches at most pi/4 either
    // way.
    float turn = (1 - steadiness) * (kAimPi / 2) * std::sin(spreadAngles[1]);
    // Rodrigues' turn of the offset about the unit axis (perpendicular to it).
    float c = std::cos(turn), s = std::sin(turn);
    VxV3d turned = AimAdd(AimAdd(AimScale(offset, c), AimScale(AimCross(axis, offset), s)),
                          AimScale(axis, AimDot(axis, offset) * (1 - c)));
    return AimAdd(origin, turned);
}

float HeroSmoothAimRange(const VxV3d& origin, const VxV3d& start, const VxV3d& aimDir, const VxV3d& target,
                         float previousRange, float frameScale) {
    VxV3d w = AimUnit(AimSub(target, start));
    float range = std::sqrt(AimDot(AimSub(target, start), AimSub(target, start)));
    VxV3d u = AimUnit(AimSub(target, origin));
    // The sight line to the point at last tick's range on the new aim line; its angle to u shows
    // how far the depth change alone moves the view.
    VxV3d q = AimUnit(AimSub(AimAdd(start, AimScale(w, previousRange)), origin));
    float angle = std::acos(std::clamp(AimDot(u, q), -1.0f, 1.0f));
    float limit = frameScale * (kAimPi / 180);
    // Written as a negation so that a NaN angle also returns the new range.
    if (!(angle > limit)) return range;
    VxV3d axis = AimUnit(AimCross(u, q));
    // The unit vector across u, in the plane of both sight lines and pointing towards q.
    VxV3d towardQ = AimCross(axis, u);
    // At a limit of 1 degree and an angle of 6, the line turns back 4 degrees from the new sight
    // line.
    float turn = 0.8f * (angle - limit);
    VxV3d seen = AimAdd(AimScale(u, std::cos(turn)), AimScale(towardQ, std::sin(turn)));
    VxV3d toStart = AimSub(start, origin);
    float a1 = AimAngleBetween(toStart, seen);
    float a2 = AimAngleBetween(toStart, aimDir);
    float lo = std::min(previousRange, range);
    float hi = std::max(previousRange, range);
    // Where the eye's line runs (nearly) parallel to the aim line the two
    // meet far out or nowhere: the new range stands.
    float den = std::sin(a2 - a1);
    if (std::fabs(den) < 1e-4f) return range;
    // Law of sines in the triangle of eye, aim start and meeting point, whose angle at the meeting
    // point is a2 - a1. With the start 1 away, a1 30 degrees and a2 90, the range is 0.5 / 0.866,
    // about 0.577.
    float smoothed = std::sqrt(AimDot(toStart, toStart)) * std::sin(a1) / den;
    if (!std::isfinite(smoothed)) return range;
    return std::clamp(smoothed, lo, hi);
}

bool HeroTakeDamage(const HeroHealthFields& fields, float damage, bool invulnerable) {
    if (!invulnerable) {
        fields.health -= damage;
        // Hits accumulate here while each one restarts the full delay. From health 6, a hit of 2
        // leaves 4 with 1.5 recoverable.
        fields.healthToRecover += kHeroRecoverableShare * damage;
        fields.recoverDelay = fields.recoverDelayFull;
    }
    return fields.health <= 0;
}

HeroDeathStep HeroDeathProgress(float progress, bool animEnded, int32_t& tvOutStage) {
    // Stage 0 lets this fire once; HeroTvOutDone later moves stage 1 to 2, and the restart below
    // returns it to 0.
    if (progress > 0.3f && tvOutStage == 0) {
        tvOutStage = 1;
        return HeroDeathStep::kStartTvOut;
    }
    if (animEnded && tvOutStage >= 2) {
        tvOutStage = 0;
        return HeroDeathStep::kRestart;
    }
    return HeroDeathStep::kWait;
}

void HeroTvOutDone(void* argument) { *static_cast<int32_t*>(argument) = 2; }

void HeroMarkNearMiss(BulletEvent& shot, const VxV3d& root) {
    if (!shot.apply) return;
    VxV3d dir = AimSub(shot.end, shot.start);
    // A positive dot means the ray's end lies beyond the root along its direction; a ray that
    // stops short is not marked.
    if (AimDot(dir, AimSub(shot.end, root)) > 0) shot.nearMiss = 1;
}

bool HeroJointHiddenWhileBlindFiring(int32_t jointRow) {
    switch (jointRow) {
    case 9:   // joint_RightUpperArm
    case 10:  // joint_RightForearm1
    case 13:  // joint_LeftUpperArm
    case 16:  // joint_Head
    case 18:  // joint_LeftForearm1
    case 19:  // joint_RightHand
    case 20:  // joint_LeftHand
        return true;
    // Rows not listed, including -1 for an unknown joint, count as not hidden.
    default: return jointRow >= 21 && jointRow <= 28;  // the legs
    }
}

HeroBlastOutcome HeroResolveBlast(BulletEvent& shot, int32_t characterTest, bool exposed) {
    // Only test result 2 counts as caught, and cover from the centre cancels it before the shot is
    // written to.
    if (characterTest != 2 || !exposed) return HeroBlastOutcome::kMissed;
    if (!shot.apply) {
        shot.resultA = 1;
        return HeroBlastOutcome::kQueried;
    }
    return HeroBlastOutcome::kDamaged;
}

}  // namespace VXS::hero
