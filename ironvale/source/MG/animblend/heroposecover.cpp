// The cover pose: while the hero leans out of cover to shoot, the spine
// leans round the cover's open edge or straightens up, the head levels, the
// spine turns towards the facing, bends forward when aiming down, and the
// spine and the gun arm turn onto the aim target.
#include <cmath>

#include "animblend/heroposectl.h"
#include "animblend/heroposemath.h"

namespace VXS::MG {

using namespace posemath;

namespace {

constexpr float kCoverSpineLean[3] = {0.5f, 0.3f, 0.2f};
constexpr float kCoverSpineYaw[3] = {0.25f, 0.15f, 0.1f};
constexpr float kCoverPitchDown[3] = {0.5f, 0.3f, 0.2f};
constexpr float kCoverAimYaw[3] = {0.5f, 0.6f, 1.0f};
constexpr float kCoverHeadFullYaw = 0.5235988f;  // 30 degrees
constexpr HeroPoseBoneIndex kCoverSpine[3] = {kPoseSpine1, kPoseSpine2, kPoseSpine3};

}  // namespace

void HeroCoverPitchDown(HeroPoseHero* hero, float w) {
    if (!(hero->aimPitch < 0)) return;
    // Each spine bone bends forward by its share of the aim's drop. A turn
    // by a positive angle about the yaw frame's right row raises the line
    // of fire, so the (negative) pitch itself is the angle: the spine and
    // the gun go down with the aim.
    for (int i = 0; i < 3; ++i) {
        HeroPoseBone* bone = &hero->rig.bones[kCoverSpine[i]];
        const PoseMatrix frame = PoseYawFrame(hero, bone);
        PoseRotateBone(hero, bone, frame.right, kCoverPitchDown[i] * w * hero->aimPitch, true);
    }
}

void HeroCoverAim(HeroPoseHero* hero) {
    const float a = HeroAimWeight(hero);
    if (a == 0) return;
    HeroPoseRig& rig = hero->rig;
    const VxV3d& target = hero->aimTarget[0];
    for (int i = 0; i < 3; ++i) {
        HeroPoseBone* bone = &rig.bones[kCoverSpine[i]];
        PoseRotateBone(hero, bone, PoseWorldUp,
                       kCoverAimYaw[i] * a * PoseSolveYaw(bone, rig.weaponFireMatrix, target), true);
    }
    HeroPoseBone* arm = HeroGunArm(hero);
    if (!arm) return;  // a gun hand on neither gun bone: the arm stays as animated
    const PoseMatrix frame = PoseYawFrame(hero, arm);
    const PoseMatrix fire = PoseRelativeMatrix(frame, rig.weaponFireMatrix);
    const VxV3d local = PoseUnrotatePoint(frame, target);
    PoseRotateBone(hero, arm, frame.right, a * PoseSolvePitch(arm, fire, local), true);
}

void HeroCoverPose(HeroPoseHero* hero) {
    const float w = HeroPoseWeight(hero);
    if (!hero->heldWeapon) return;
    HeroPoseRig& rig = hero->rig;
    HeroPoseBone* arm = HeroGunArm(hero);

    // The cover axis points out of the cover, against its yaw.
    const VxV3d n{-std::sin(hero->coverYaw), 0, -std::cos(hero->coverYaw)};
    const float cross = std::sin(hero->aimYaw) * n.z - std::cos(hero->aimYaw) * n.x;
    const float dot = std::sin(hero->aimYaw) * n.x + std::cos(hero->aimYaw) * n.z;
    float lean = 0, upright = 0;
    if (hero->coverSide == 1 || hero->coverSide == 2) {
        const bool leans = hero->coverSide == 1 ? cross < 0 : cross > 0;
        if (leans)
            lean = w * WrapAngle(hero->yaw - hero->aimYaw);
        else
            upright = w * (1 + dot);
    }

    if (lean != 0) {
        for (int i = 0; i < 3; ++i)
            PoseRotateBone(hero, &rig.bones[kCoverSpine[i]], n, kCoverSpineLean[i] * lean, true);
    }

    if (upright != 0) {
        for (HeroPoseBoneIndex b : kCoverSpine) PoseTiltBone(hero, &rig.bones[b], 1, 1, upright, true);
        // Level the weapon: roll its right row back to the horizontal.
        const VxV3d at = rig.weaponFireMatrix.at;
        const VxV3d right = rig.weaponFireMatrix.right;
        const VxV3d h{at.z, 0, -at.x};
        const float hl = Length(h);
        if (hl > 0 && arm) {
            float roll = upright * ClampedAcos(Dot(right, h) / hl);
            if (right.y > 0) roll = -roll;
            PoseRotateBone(hero, arm, at, roll, true);
        }
        const float k = std::fmin(std::fabs(WrapAngle(hero->yaw - hero->aimYaw)) / kCoverHeadFullYaw, 1.0f);
        PoseTiltBone(hero, &rig.bones[kPoseHead], 0, -1, w * k, false);
    }

    const float d = w * WrapAngle(hero->aimYaw - hero->yaw);
    if (arm) PoseRotateBone(hero, arm, PoseWorldUp, 0.5f * d, true);
    for (int i = 0; i < 3; ++i)
        PoseRotateBone(hero, &rig.bones[kCoverSpine[i]], PoseWorldUp, kCoverSpineYaw[i] * d, true);

    HeroCoverPitchDown(hero, w);
    HeroCoverAim(hero);
}

}  // namespace VXS::MG
