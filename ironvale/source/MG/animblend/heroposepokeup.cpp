// The crouch poke-up pose: aiming upwards over crouching cover, the hero
// straightens its lead leg and rises on it, keeping that foot where it was,
// bends the trailing leg so that its foot stays planted too, and
// straightens the spine; then the head levels and the spine and the gun arm
// turn as in cover.
#include <cmath>

#include "animblend/heroposectl.h"
#include "animblend/heroposemath.h"

namespace VXS::MG {

using namespace posemath;

namespace {

constexpr float kPokeUpEighthTurn = 0.3926991f;  // pi / 8
constexpr float kPokeUpSpineYaw[3] = {0.5f, 0.3f, 0.2f};

struct PokeUpLeg {
    HeroPoseBone* thigh;
    HeroPoseBone* knee;
    HeroPoseBone* foot;
    HeroPoseBone* toe;
};

PokeUpLeg PokeUpLegOf(HeroPoseRig& rig, bool left) {
    if (left)
        return {&rig.bones[kPoseLeftThigh], &rig.bones[kPoseLeftLowerLeg], &rig.bones[kPoseLeftFoot],
                &rig.bones[kPoseLeftToe]};
    return {&rig.bones[kPoseRightThigh], &rig.bones[kPoseRightLowerLeg], &rig.bones[kPoseRightFoot],
            &rig.bones[kPoseRightToe]};
}

// Straightens the lead leg, lifts the body onto it and keeps the trailing
// foot planted with a two-bone solve.
void PokeUpRise(HeroPoseHero* hero, float w) {
    HeroPoseRig& rig = hero->rig;
    const float legFactor = w * 0.4f * hero->aimPitch / kPokeUpEighthTurn;
    const float spineFactor = w * 0.5f * hero->aimPitch / kPokeUpEighthTurn;
    const bool leftLeads = hero->coverSide != 2;
    const PokeUpLeg lead = PokeUpLegOf(rig, leftLeads);
    const PokeUpLeg trail = PokeUpLegOf(rig, !leftLeads);

    const VxV3d p0 = lead.foot->matrix.pos;
    const VxV3d d0 = Sub(lead.toe->matrix.pos, lead.foot->matrix.pos);
    const VxV3d s0 = Sub(lead.foot->matrix.pos, lead.knee->matrix.pos);
    const VxV3d q0 = trail.foot->matrix.pos;
    const VxV3d t0 = trail.toe->matrix.pos;

    // Lead thigh: part of the way towards pointing straight down.
    {
        const VxV3d v = Sub(lead.knee->matrix.pos, lead.thigh->matrix.pos);
        const VxV3d axis = Normalised({v.z, 0, -v.x});
        const float len = Length(v);
        const float angle = legFactor * ClampedAcos(len > 0 ? -v.y / len : 0);
        PoseRotateBone(hero, lead.thigh, axis, angle, false);
    }
    // Lead knee: opened by twice as much.
    {
        const VxV3d c = Sub(lead.foot->matrix.pos, lead.knee->matrix.pos);
        PoseRotateBone(hero, lead.knee, Normalised(Cross(c, s0)), 2 * legFactor * AngleBetween(c, s0), false);
    }
    // Lead foot: its toe back to its first direction.
    {
        const VxV3d c = Sub(lead.toe->matrix.pos, lead.foot->matrix.pos);
        PoseRotateBone(hero, lead.foot, Normalised(Cross(c, d0)), AngleBetween(c, d0), false);
    }
    // Lift the body so that the lead foot is back where it was.
    const VxV3d delta = Sub(p0, lead.foot->matrix.pos);
    HeroPoseBone* root = &rig.bones[kPoseRoot];
    root->adjustTranslation = Add(root->adjustTranslation, PoseUnrotateVector(root->matrix, delta));
    rig.weaponFireMatrix.pos = Add(rig.weaponFireMatrix.pos, delta);
    if (rig.weaponHandholdValid) rig.weaponHandhold = Add(rig.weaponHandhold, delta);
    PoseTranslateSubtree(root, delta);

    // Trailing leg: reach back to its foot's first place. The swing puts
    // the hip-to-foot line on the target; the bend is then solved in the
    // plane of the leg as the swing left it (solving it with the thigh's
    // direction from before the swing turns the leg in a plane it no
    // longer lies in and leaves the foot off its place).
    {
        const VxV3d t = Sub(q0, trail.thigh->matrix.pos);
        if (Length(delta) > 0) {
            const VxV3d c = Sub(trail.foot->matrix.pos, trail.thigh->matrix.pos);
            PoseRotateBone(hero, trail.thigh, Normalised(Cross(t, c)), -AngleBetween(t, c), false);
        }
        const VxV3d h = Sub(trail.knee->matrix.pos, trail.thigh->matrix.pos);
        const VxV3d k = Sub(trail.foot->matrix.pos, trail.knee->matrix.pos);
        const VxV3d axis2 = Normalised(Cross(t, h));
        const float lt = Length(t), lh = Length(h), lk = Length(k);
        if (lt < lh + lk) {
            const float a1 = ClampedAcos((lt * lt + lh * lh - lk * lk) / (2 * lt * lh));
            const float a2 = AngleBetween(t, h);
            PoseRotateBone(hero, trail.thigh, axis2, a1 - a2, false);
            const float b1 = ClampedAcos((lh * lh + lk * lk - lt * lt) / (2 * lh * lk));
            const float b2 = AngleBetween(k, h);
            PoseRotateBone(hero, trail.knee, axis2, b1 - (kPosePi - b2), false);
        } else {
            PoseRotateBone(hero, trail.thigh, axis2, -AngleBetween(t, h), false);
            PoseRotateBone(hero, trail.knee, axis2, AngleBetween(k, h), false);
        }
    }
    // Trailing foot: its toe back towards where it was.
    {
        const VxV3d c = Sub(trail.toe->matrix.pos, trail.foot->matrix.pos);
        const VxV3d t2 = Sub(t0, trail.foot->matrix.pos);
        PoseRotateBone(hero, trail.foot, Normalised(Cross(c, t2)), AngleBetween(c, t2), false);
    }
    const HeroPoseBoneIndex spine[3] = {kPoseSpine1, kPoseSpine2, kPoseSpine3};
    for (HeroPoseBoneIndex b : spine) PoseTiltBone(hero, &rig.bones[b], 1, 1, spineFactor, true);
}

}  // namespace

void HeroPokeUpPose(HeroPoseHero* hero) {
    const float w = HeroPoseWeight(hero);
    if (!hero->heldWeapon) return;
    HeroPoseRig& rig = hero->rig;
    if (hero->aimPitch > 0) PokeUpRise(hero, w);
    PoseTiltBone(hero, &rig.bones[kPoseHead], 0, -1, w, false);
    const float d = w * WrapAngle(hero->aimYaw - hero->yaw);
    const HeroPoseBoneIndex spine[3] = {kPoseSpine1, kPoseSpine2, kPoseSpine3};
    for (int i = 0; i < 3; ++i)
        PoseRotateBone(hero, &rig.bones[spine[i]], PoseWorldUp, kPokeUpSpineYaw[i] * d, true);
    HeroCoverPitchDown(hero, w);
    HeroCoverAim(hero);
}

}  // namespace VXS::MG
