// The stand and move pose controller: the upper body faces where the hero
// faces while the legs keep their own heading, and the gun arm and the
// spine turn and pitch so that the line of fire passes through the aim
// target.
#include <cmath>

#include "heroanimtable.h"
#include "heropose.h"
#include "heroposemath.h"

namespace VXS::MG {

using namespace posemath;

namespace {

constexpr float kStandPitchLow = 0.34906587f;           // 20 degrees
constexpr float kStandPitchHigh = 0.7853982f;           // 45 degrees
constexpr float kStandPitchFloor = -0.34906587f;        // -20 degrees
constexpr float kStandLimitRate = 2.0f / kPoseDegrees;  // 2 degrees a sixtieth

void StandMoveLimit(HeroPoseHero* hero) {
    float& limit = hero->rig.aimPitchLimit;
    const float step = kStandLimitRate * hero->frameScale;
    if (hero->state == kHeroStateCrouching) {
        if (limit > kStandPitchLow) limit = std::fmax(limit - step, kStandPitchLow);
    } else if (limit < kStandPitchHigh) {
        limit = std::fmin(limit + step, kStandPitchHigh);
    }
}

}  // namespace

void HeroStandMovePose(HeroPoseHero* hero) {
    HeroPoseRig& rig = hero->rig;
    const float poseWeight = HeroPoseWeight(hero);
    if (!hero->heldWeapon) return;
    // A gun hand that is neither gun bone leaves the arm as animated.
    HeroPoseBone* arm = HeroGunArm(hero);
    HeroPoseBone* spine[3] = {&rig.bones[kPoseSpine1], &rig.bones[kPoseSpine2], &rig.bones[kPoseSpine3]};
    const VxV3d& target = hero->aimTarget[0];

    // The upper body faces the aim while the legs keep their heading.
    const float twist = std::cos(hero->aimPitch) * WrapAngle(hero->aimYaw - hero->yaw);
    const float twistShares[3] = {0.5f, 0.3f, 0.2f};
    for (int i = 0; i < 3; ++i) PoseRotateBone(hero, spine[i], PoseWorldUp, twistShares[i] * twist, true);

    // Yaw aim: each step solves again with the fire matrix as the previous
    // steps left it; the keys take the aim weight's share of each turn.
    const float aimWeight = HeroAimWeight(hero);
    if (arm && aimWeight != 0) {
        const float armYaw = std::cos(hero->aimPitch) * PoseSolveYaw(arm, rig.weaponFireMatrix, target);
        PoseRotateBoneSplit(hero, arm, PoseWorldUp, aimWeight * armYaw, armYaw, true);
        const float yawFactors[3] = {0.5f, 0.6f, poseWeight};
        for (int i = 0; i < 3; ++i) {
            const float yaw = yawFactors[i] * PoseSolveYaw(spine[i], rig.weaponFireMatrix, target);
            PoseRotateBoneSplit(hero, spine[i], PoseWorldUp, aimWeight * yaw, yaw, true);
        }
    }

    StandMoveLimit(hero);
    if (!arm) return;

    // Pitch of the gun arm in its yaw frame, within the limits.
    PoseMatrix frame = PoseYawFrame(hero, arm);
    PoseMatrix fire = PoseRelativeMatrix(frame, rig.weaponFireMatrix);
    VxV3d local = PoseUnrotatePoint(frame, target);
    float pitch = aimWeight * PoseSolvePitch(arm, fire, local);
    bool clamped = false;
    if (pitch > rig.aimPitchLimit) {
        pitch = rig.aimPitchLimit;
        clamped = true;
    }
    if (pitch < kStandPitchFloor) {
        pitch = kStandPitchFloor;
        clamped = true;
    }
    PoseRotateBone(hero, arm, frame.right, pitch, true);

    // The spine takes the pitch the arm could not.
    if (clamped) {
        const float pitchFactors[3] = {0.5f, 0.6f, 1.0f};
        for (int i = 0; i < 3; ++i) {
            frame = PoseYawFrame(hero, spine[i]);
            fire = PoseRelativeMatrix(frame, rig.weaponFireMatrix);
            local = PoseUnrotatePoint(frame, target);
            const float q = pitchFactors[i] * poseWeight * PoseSolvePitch(spine[i], fire, local);
            PoseRotateBone(hero, spine[i], frame.right, q, true);
        }
    }

    HeroWeaponPullBack(hero, aimWeight);
    HeroWeaponWallClearance(hero);
}

}  // namespace VXS::MG
