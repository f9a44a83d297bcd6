// The rope pose: hanging on a rope, the spine bends with the aim's
// elevation, the gun arm aims at the target and the rope arm swings back so
// that its hand stays on the rope where the animation put it.
#include <cmath>

#include "animblend/heroposectl.h"
#include "animblend/heroposemath.h"

namespace VXS::MG {

using namespace posemath;

void HeroRopePose(HeroPoseHero* hero) {
    if (!hero->heldWeapon) return;
    HeroPoseRig& rig = hero->rig;
    HeroPoseBone* gunArm = HeroGunArm(hero);
    if (!gunArm) {
        // A gun hand on neither gun bone names no roles: the body stays as
        // animated, and the aim weight still moves.
        HeroAimWeight(hero);
        return;
    }
    const bool rightGun = gunArm == &rig.bones[kPoseRightUpperArm];
    HeroPoseBone* gunForearm = &rig.bones[rightGun ? kPoseRightForearm : kPoseLeftForearm];
    HeroPoseBone* ropeArm = &rig.bones[rightGun ? kPoseLeftUpperArm : kPoseRightUpperArm];
    const HeroPoseBone* ropeHand = &rig.bones[rightGun ? kPoseLeftGun : kPoseRightGun];
    const VxV3d g0 = ropeHand->matrix.pos;

    // The spine bends about the line towards the rope shoulder.
    const HeroPoseBoneIndex spine[3] = {kPoseSpine1, kPoseSpine2, kPoseSpine3};
    const float bend[3] = {0.1f, 0.1f, 0.2f};
    for (int i = 0; i < 3; ++i) {
        HeroPoseBone* bone = &rig.bones[spine[i]];
        const VxV3d axis = Normalised(Sub(ropeArm->matrix.pos, bone->matrix.pos));
        PoseRotateBone(hero, bone, axis, bend[i] * hero->aimPitch, true);
    }

    const float a = HeroAimWeight(hero);
    const VxV3d& target = hero->aimTarget[0];
    const float pitchShare[2] = {0.3f, 1.0f};
    HeroPoseBone* pitched[2] = {gunForearm, gunArm};
    for (int i = 0; i < 2; ++i) {
        const PoseMatrix frame = PoseYawFrame(hero, pitched[i]);
        const PoseMatrix fire = PoseRelativeMatrix(frame, rig.weaponFireMatrix);
        const VxV3d local = PoseUnrotatePoint(frame, target);
        PoseRotateBone(hero, pitched[i], frame.right,
                       pitchShare[i] * a * PoseSolvePitch(pitched[i], fire, local), true);
    }

    // Swing the line of fire parallel to the shoulder-to-target line.
    const VxV3d p = gunArm->matrix.pos;
    const VxV3d t = Sub(target, p);
    {
        const VxV3d d = rig.weaponFireMatrix.at;
        const float lt = Length(t);
        const float angle = a * ClampedAcos(lt > 0 ? Dot(d, t) / lt : 0);
        PoseRotateBone(hero, gunArm, Normalised(Cross(d, t)), angle, true);
    }
    // Then turn the barrel's sideways offset so that the line passes
    // through the target.
    {
        const VxV3d f = rig.weaponFireMatrix.pos;
        const VxV3d d = rig.weaponFireMatrix.at;
        const VxV3d foot = Add(f, Scale(d, -Dot(d, Sub(f, p))));
        const VxV3d e = Sub(foot, p);
        const float ee = Dot(e, e), tt = Dot(t, t);
        const float alpha = ClampedAcos(ee * tt > 0 ? Dot(e, t) / std::sqrt(ee * tt) : 0);
        const float beta = ClampedAcos(tt > 0 ? std::sqrt(ee / tt) : 0);
        PoseRotateBone(hero, gunArm, Normalised(Cross(d, e)), -a * (alpha - beta), true);
    }

    // The rope hand back onto its line from the shoulder.
    const VxV3d u = Sub(ropeHand->matrix.pos, ropeArm->matrix.pos);
    const VxV3d v = Sub(g0, ropeArm->matrix.pos);
    PoseRotateBone(hero, ropeArm, Normalised(Cross(u, v)), AngleBetween(u, v), false);
}

}  // namespace VXS::MG
