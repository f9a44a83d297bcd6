// The crouch blind-fire pose: firing blind over crouching cover, the spine
// straightens and twists when the hero faces away from the cover's open
// side, and the gun arm turns onto the aim target.
#include <cmath>

#include "animblend/heroposectl.h"

namespace VXS::MG {

void HeroBlindFirePose(HeroPoseHero* hero) {
    if (!hero->heldWeapon) return;
    HeroPoseRig& rig = hero->rig;
    HeroPoseBone* arm = HeroGunArm(hero);

    // m: the cover's yaw direction.
    const VxV3d m{std::sin(hero->coverYaw), 0, std::cos(hero->coverYaw)};
    const float cross = std::cos(hero->aimYaw) * m.x - std::sin(hero->aimYaw) * m.z;
    const float dot = std::sin(hero->aimYaw) * m.x + std::cos(hero->aimYaw) * m.z;
    const bool active = (hero->coverSide == 1 && cross <= 0) || (hero->coverSide == 2 && cross >= 0);
    if (active) {
        const float w = HeroPoseWeight(hero);
        const float s = (1 - dot) * 0.5f * w;
        if (s != 0) {
            const HeroPoseBoneIndex spine[3] = {kPoseSpine1, kPoseSpine2, kPoseSpine3};
            for (HeroPoseBoneIndex b : spine) PoseTiltBone(hero, &rig.bones[b], 1, 1, s, true);
            const float d = w * WrapAngle(0.8f * (hero->aimYaw - hero->yaw));
            const float share[3] = {0.5f, 0.3f, 0.2f};
            for (int i = 0; i < 3; ++i) {
                HeroPoseBone* bone = &rig.bones[spine[i]];
                const VxV3d up = bone->matrix.up;  // as the turns above left it
                PoseRotateBone(hero, bone, up, share[i] * d, true);
            }
        }
    }

    const float a = HeroAimWeight(hero);
    if (a == 0 || !arm) return;  // a gun hand on neither gun bone: the arm stays as animated
    const VxV3d& target = hero->aimTarget[0];
    PoseRotateBone(hero, arm, PoseWorldUp, a * PoseSolveYaw(arm, rig.weaponFireMatrix, target), true);
    const PoseMatrix frame = PoseYawFrame(hero, arm);
    const PoseMatrix fire = PoseRelativeMatrix(frame, rig.weaponFireMatrix);
    const VxV3d local = PoseUnrotatePoint(frame, target);
    PoseRotateBone(hero, arm, frame.right, a * PoseSolvePitch(arm, fire, local), true);
}

}  // namespace VXS::MG
