// Keeping the held weapon clear: drawn back when the aim target is nearer
// than the muzzle, and the forearm turned when the barrel runs into a wall.
#include <cmath>

#include "heroanimtable.h"
#include "heropose.h"
#include "heroposemath.h"

namespace VXS::MG {

using namespace posemath;

namespace {

// The gun side's upper arm, forearm and hand, or false when the gun hand
// is neither gun bone.
bool ClearGunSide(HeroPoseHero* hero, HeroPoseBone** upperArm, HeroPoseBone** forearm, HeroPoseBone** hand) {
    HeroPoseBone* bones = hero->rig.bones;
    switch (HeroPoseGunHand(hero)) {
    case kHeroGunRight:
        *upperArm = &bones[kPoseRightUpperArm], *forearm = &bones[kPoseRightForearm],
        *hand = &bones[kPoseRightHand];
        return true;
    case kHeroGunLeft:
        *upperArm = &bones[kPoseLeftUpperArm], *forearm = &bones[kPoseLeftForearm],
        *hand = &bones[kPoseLeftHand];
        return true;
    default: return false;
    }
}

// Only the barrel's last ten units are tested.
constexpr float kClearBarrel = 10.0f;
// Objects of this kind do not block the barrel.
constexpr uint32_t kClearIgnoreMask = 1;

}  // namespace

void HeroWeaponPullBack(HeroPoseHero* hero, float a) {
    if (!hero->heldWeapon) return;
    HeroPoseBone *upperArm, *forearm, *hand;
    if (!ClearGunSide(hero, &upperArm, &forearm, &hand)) return;
    PoseMatrix& fire = hero->rig.weaponFireMatrix;
    const VxV3d d = fire.at;
    const VxV3d g = Sub(hero->aimTarget[0], fire.pos);
    if (Dot(g, d) >= 0) return;
    const float length = Length(g);
    const float k = length <= 1 ? length : 1 + 0.1f * (length - 1);
    const VxV3d pulled = Sub(fire.pos, Scale(d, k));

    // The hand bends the weapon back.
    {
        const VxV3d f = fire.pos;
        const float m = Dot(d, Sub(hand->matrix.pos, f));
        const VxV3d n = Add(f, Scale(d, m));
        const float lengthB = Length(Sub(f, n));
        const float ratio = lengthB != 0 ? Length(Sub(pulled, n)) / lengthB : 1.0f;
        const VxV3d axis = Normalised(Sub(n, hand->matrix.pos));
        PoseRotateBone(hero, hand, axis, 0.5f * a * ClampedAcos(ratio), true);
    }
    // The spine draws the fire point toward the pulled-back point.
    const int spine[3] = {kPoseSpine1, kPoseSpine2, kPoseSpine3};
    const float shares[3] = {0.25f, 0.3f, 0.5f};
    for (int i = 0; i < 3; ++i) {
        HeroPoseBone* bone = &hero->rig.bones[spine[i]];
        const VxV3d u = Sub(fire.pos, bone->matrix.pos);
        const VxV3d v = Sub(pulled, bone->matrix.pos);
        PoseRotateBone(hero, bone, Normalised(Cross(u, v)), shares[i] * a * AngleBetween(u, v), true);
    }
    // The upper arm folds toward the pulled-back point.
    {
        const VxV3d& x = upperArm->matrix.pos;
        const VxV3d& y = forearm->matrix.pos;
        const VxV3d t = Sub(pulled, x), e1 = Sub(y, x), e2 = Sub(fire.pos, y);
        const float lt = Length(t), l1 = Length(e1), l2 = Length(e2);
        const float c1 = AngleBetween(t, e1);
        const float d1 = l1 * lt != 0 ? ClampedAcos((l1 * l1 + lt * lt - l2 * l2) / (2 * l1 * lt)) : 0.0f;
        PoseRotateBone(hero, upperArm, Normalised(Cross(t, e1)), 0.8f * a * (d1 - c1), true);
    }
    // The forearm points the fire point at it.
    {
        const VxV3d w2 = Sub(fire.pos, forearm->matrix.pos);
        const VxV3d w1 = Sub(pulled, forearm->matrix.pos);
        PoseRotateBone(hero, forearm, Normalised(Cross(w2, w1)), a * AngleBetween(w2, w1), true);
    }
}

void HeroWeaponWallClearance(HeroPoseHero* hero) {
    HeroPoseWeapon* weapon = hero->heldWeapon;
    if (!weapon || !hero->probes.lineTest) return;
    const PoseMatrix& fire = hero->rig.weaponFireMatrix;
    const VxV3d start = Sub(fire.pos, Scale(fire.at, kClearBarrel));
    const float hit = hero->probes.lineTest(&start, &fire.pos, kClearIgnoreMask);
    const float depth = hit < 1 ? (1 - hit) * kClearBarrel : 0.0f;
    if (depth <= 0) return;
    weapon->SetFlags(kWeaponFlagBarrelBlocked);

    HeroPoseBone *upperArm, *forearm, *hand;
    if (!ClearGunSide(hero, &upperArm, &forearm, &hand) || !hero->probes.probeBoxDepth) return;
    const VxV3d q = Sub(forearm->matrix.pos, fire.pos);
    const float qy = Dot(q, fire.up), qz = Dot(q, fire.at);
    const VxV3d pivot = Add(fire.pos, Add(Scale(fire.up, qy), Scale(fire.at, qz)));
    const VxV3d axis = fire.right;
    const VxV3d arm = Scale(Add(Scale(fire.up, qy), Scale(fire.at, qz)), -1.0f);
    const float angle = hero->probes.probeBoxDepth(&pivot, &axis, &arm);
    PoseRotateBone(hero, forearm, axis, angle, true);
}

}  // namespace VXS::MG
