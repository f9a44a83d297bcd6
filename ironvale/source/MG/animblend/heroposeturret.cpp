// The turret pose: at a mounted gun the hips turn and the spine leans with
// the gun while the feet stay where the animation planted them, the body
// sinks as the gun is raised, and the gun hand takes the gun's handle.
#include <cmath>

#include "animblend/heroanimtable.h"
#include "animblend/heroposectl.h"
#include "animblend/heroposemath.h"

namespace VXS::MG {

using namespace posemath;

namespace {

constexpr float kTurretSideShift = 8;
constexpr float kTurretDrop = 3;
constexpr float kTurretSink = 10;

// Turns only the bone's key: nothing below it is carried.
void TurretTurnKey(HeroPoseBone* bone, const VxV3d& axis, float angle) {
    const VxV3d l = PoseUnrotateVector(bone->matrix, axis);
    if (Length(l) == 0 || angle == 0) return;
    VtQuatRotate(&bone->adjustRotation, &l, angle * kPoseDegrees, 2);
}

// Moves the root and everything below it by v.
void TurretShift(HeroPoseRig& rig, const VxV3d& v) {
    HeroPoseBone* root = &rig.bones[kPoseRoot];
    root->adjustTranslation = Add(root->adjustTranslation, PoseUnrotateVector(root->matrix, v));
    PoseTranslateSubtree(root, v);
}

struct TurretLeg {
    HeroPoseBoneIndex thigh, knee, foot, toe;
};

// Brings the leg's foot back to `foot0` and its toe's direction back to
// `toe0 - foot0`.
void TurretPlantLeg(HeroPoseHero* hero, const TurretLeg& leg, const VxV3d& foot0, const VxV3d& toe0) {
    HeroPoseRig& rig = hero->rig;
    HeroPoseBone* thigh = &rig.bones[leg.thigh];
    HeroPoseBone* knee = &rig.bones[leg.knee];
    HeroPoseBone* foot = &rig.bones[leg.foot];
    const HeroPoseBone* toe = &rig.bones[leg.toe];

    // Swing the hip-to-foot line onto the remembered foot.
    const VxV3d a = Sub(foot0, thigh->matrix.pos);
    {
        const VxV3d c = Sub(foot->matrix.pos, thigh->matrix.pos);
        PoseRotateBone(hero, thigh, Normalised(Cross(a, c)), -AngleBetween(c, a), false);
    }
    // Bend the hip and the knee so that the leg spans the distance.
    const float l1 = Length(Sub(knee->matrix.pos, thigh->matrix.pos));
    const float l2 = Length(Sub(foot->matrix.pos, knee->matrix.pos));
    const float d = Length(a);
    const VxV3d u = Sub(knee->matrix.pos, thigh->matrix.pos);
    const VxV3d normal = Normalised(Cross(u, a));
    const float hip = ClampedAcos((l1 * l1 + d * d - l2 * l2) / (2 * l1 * d));
    PoseRotateBone(hero, thigh, normal, AngleBetween(u, a) - hip, false);
    const float kneeAngle = ClampedAcos((l1 * l1 + l2 * l2 - d * d) / (2 * l1 * l2));
    const float kneeNow =
        AngleBetween(Sub(thigh->matrix.pos, knee->matrix.pos), Sub(foot->matrix.pos, knee->matrix.pos));
    PoseRotateBone(hero, knee, normal, kneeNow - kneeAngle, false);
    // The foot's toe direction back to the remembered one: a right-handed
    // turn about now x then by the angle between them takes now onto then.
    const VxV3d now = Sub(toe->matrix.pos, foot->matrix.pos);
    const VxV3d then = Sub(toe0, foot0);
    TurretTurnKey(foot, Normalised(Cross(now, then)), AngleBetween(now, then));
}

}  // namespace

void HeroTurretPose(HeroPoseHero* hero) {
    HeroPoseRig& rig = hero->rig;
    const VxV3d leftFoot = rig.bones[kPoseLeftFoot].matrix.pos;
    const VxV3d leftToe = rig.bones[kPoseLeftToe].matrix.pos;
    const VxV3d rightFoot = rig.bones[kPoseRightFoot].matrix.pos;
    const VxV3d rightToe = rig.bones[kPoseRightToe].matrix.pos;

    // The mounted gun is the held weapon while it is manned; without one
    // there is no gun to turn or raise with.
    const float delta = hero->heldWeapon ? WrapAngle(hero->heldWeapon->MountedYaw() - hero->yaw) : 0.0f;
    if (delta != 0) {
        const float b = hero->yaw;
        const VxV3d forward{std::sin(b), 0, std::cos(b)};
        const VxV3d side{-std::cos(b), 0, std::sin(b)};
        const float s = std::sin(delta);
        TurretShift(rig,
                    Sub(Scale(side, kTurretSideShift * s), Scale(PoseWorldUp, kTurretDrop * std::fabs(s))));
        PoseRotateBone(hero, &rig.bones[kPoseHips], PoseWorldUp, delta, false);
        PoseRotateBone(hero, &rig.bones[kPoseSpine1], forward, 0.5f * delta, false);
    }
    if (hero->heldWeapon && rig.weaponFireMatrix.at.y > 0)
        TurretShift(rig, {0, -kTurretSink * rig.weaponFireMatrix.at.y, 0});

    TurretPlantLeg(hero, {kPoseLeftThigh, kPoseLeftLowerLeg, kPoseLeftFoot, kPoseLeftToe}, leftFoot, leftToe);
    TurretPlantLeg(hero, {kPoseRightThigh, kPoseRightLowerLeg, kPoseRightFoot, kPoseRightToe}, rightFoot,
                   rightToe);
    HeroTurretGrip(hero);
}

void HeroTurretGrip(HeroPoseHero* hero) {
    if (!hero->heldWeapon) return;
    const VxV3d* handle = hero->heldWeapon->HandlePoint();
    if (!handle) return;
    float time = 0;
    const HeroAnimRow& row = HeroPoseShownRow(hero->rig.blender, &time);
    const float weight = row.gripWeight(time);
    if (weight == 0) return;
    HeroPoseRig& rig = hero->rig;
    const int gunHand = row.gunHand(time);
    PoseArm arm;
    if (gunHand == kHeroGunRight)
        arm = {&rig.bones[kPoseRightShoulder], &rig.bones[kPoseRightUpperArm], &rig.bones[kPoseRightForearm],
               &rig.bones[kPoseRightGun]};
    else if (gunHand == kHeroGunLeft)
        arm = {&rig.bones[kPoseLeftShoulder], &rig.bones[kPoseLeftUpperArm], &rig.bones[kPoseLeftForearm],
               &rig.bones[kPoseLeftGun]};
    else
        return;  // no gun hand: both arms stay as animated
    // The gun hand reaches for the handle: no slide along the line of fire,
    // no straightening out of reach and no elbow twist.
    PoseArmReach(hero, arm, *handle, weight, false, gunHand);
}

}  // namespace VXS::MG
