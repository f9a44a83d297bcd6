// The controllers that run whatever the movement category: the free hand
// takes hold of the weapon, the head looks at the aim point, and the feet
// meet ground that is higher than the animation put them.
#include <cmath>

#include "heroanimtable.h"
#include "heropose.h"
#include "heroposemath.h"
#include "maths/mgmaths.h"

namespace VXS::MG {

using namespace posemath;

namespace {

constexpr float kLookReach = 0.92f;              // of the arm's length
constexpr float kLookShoulderMax = 0.43633232f;  // 25 degrees

// A turn that carries the bones below but never the weapon; `keyAngle` goes
// into the key, `carryAngle` to the bones below.
void LookTurn(HeroPoseHero* hero, HeroPoseBone* bone, const VxV3d& axis, float keyAngle, float carryAngle,
              bool carry) {
    if (carry) {
        PoseRotateBoneSplit(hero, bone, axis, keyAngle, carryAngle, false);
        return;
    }
    const VxV3d local = PoseUnrotateVector(bone->matrix, axis);
    if (Dot(local, local) == 0 || keyAngle == 0) return;
    VtQuatRotate(&bone->adjustRotation, &local, keyAngle * kPoseDegrees, vxCOMBINEPOSTCONCAT);
}

}  // namespace

void HeroHeadLook(HeroPoseHero* hero) {
    float t;
    const HeroAnimRow& row = HeroPoseShownRow(hero->rig.blender, &t);
    const float w = row.headLookWeight(t);
    if (w == 0) return;
    HeroPoseBone* head = &hero->rig.bones[kPoseHead];
    const VxV3d d = Sub(hero->aimTarget[1], head->matrix.pos);
    const float length = Length(d);
    // A target at the head gives no direction to look.
    if (length == 0) return;
    const VxV3d& a = head->matrix.at;
    const VxV3d axis = Normalised(Cross(a, d));
    const float angle = w * w * ClampedAcos(Dot(a, d) / length);
    LookTurn(hero, head, axis, angle, angle, false);
}

void HeroOffHandGrip(HeroPoseHero* hero) {
    HeroPoseRig& rig = hero->rig;
    float time;
    const HeroAnimRow& row = HeroPoseShownRow(rig.blender, &time);
    const float weight = row.gripWeight(time);
    if (weight == 0) return;
    const int gunHand = row.gunHand(time);
    PoseArm arm;
    HeroPoseBone* gun;
    if (gunHand == kHeroGunRight) {
        arm = {&rig.bones[kPoseLeftShoulder], &rig.bones[kPoseLeftUpperArm], &rig.bones[kPoseLeftForearm],
               &rig.bones[kPoseLeftGun]};
        gun = &rig.bones[kPoseRightGun];
    } else if (gunHand == kHeroGunLeft) {
        arm = {&rig.bones[kPoseRightShoulder], &rig.bones[kPoseRightUpperArm], &rig.bones[kPoseRightForearm],
               &rig.bones[kPoseRightGun]};
        gun = &rig.bones[kPoseLeftGun];
    } else {
        return;  // no gun hand: both arms as animated
    }

    // The grip point: half a unit along the line of fire from the gun bone,
    // or below the barrel level with the handhold.
    const VxV3d a = rig.weaponFireMatrix.at;
    const VxV3d o = rig.weaponFireMatrix.pos;
    VxV3d grip;
    if (!rig.weaponHandholdValid) {
        grip = Add(gun->matrix.pos, Scale(a, 0.5f));
    } else {
        const VxV3d& h = rig.weaponHandhold;
        const float aa = Dot(a, a);
        const VxV3d q = aa != 0 ? Add(o, Scale(a, Dot(a, Sub(h, o)) / aa)) : o;
        const VxV3d n = Normalised(Sub(Scale(a, Dot(a, PoseWorldUp)), PoseWorldUp));
        grip = Add(q, Scale(n, Length(Sub(q, h))));
    }
    PoseArmReach(hero, arm, grip, weight, true, gunHand);
}

void PoseArmReach(HeroPoseHero* hero, const PoseArm& arm, VxV3d grip, float weight, bool offHand,
                  int gunHand) {
    HeroPoseBone* shoulder = arm.shoulder;
    HeroPoseBone* upperArm = arm.upperArm;
    HeroPoseBone* forearm = arm.forearm;
    HeroPoseBone* handEnd = arm.handEnd;
    const VxV3d a = hero->rig.weaponFireMatrix.at;

    const float l1 = Length(Sub(forearm->matrix.pos, upperArm->matrix.pos));
    const float l2 = Length(Sub(handEnd->matrix.pos, forearm->matrix.pos));
    const float reach = kLookReach * (l1 + l2);
    VxV3d v = Sub(grip, upperArm->matrix.pos);

    // The shoulder helps a grip out of reach, by 25 degrees at most.
    if (reach < Length(v)) {
        const VxV3d s = Sub(grip, shoulder->matrix.pos);
        const VxV3d b = Sub(upperArm->matrix.pos, shoulder->matrix.pos);
        const float ls = Length(s), lb = Length(b);
        const float alpha =
            ls * lb != 0 ? ClampedAcos((ls * ls + lb * lb - reach * reach) / (2 * ls * lb)) : 0.0f;
        float delta = alpha - AngleBetween(s, b);
        delta = std::fmax(-kLookShoulderMax, std::fmin(delta, kLookShoulderMax));
        LookTurn(hero, shoulder, Normalised(Cross(s, b)), weight * delta, delta, true);
        v = Sub(grip, upperArm->matrix.pos);
    }

    // Point the arm at the grip.
    {
        const VxV3d c = Sub(handEnd->matrix.pos, upperArm->matrix.pos);
        const float theta = -AngleBetween(v, c);
        LookTurn(hero, upperArm, Normalised(Cross(v, c)), weight * theta, theta, true);
    }

    // Out of reach still: the off hand slides back along the line of fire.
    v = Sub(grip, upperArm->matrix.pos);
    if (offHand && reach < Length(v)) {
        float s0, s1;
        if (SolveQuadratic(&s0, &s1, Dot(a, a), -2 * Dot(v, a), Dot(v, v) - reach * reach) == 2) {
            grip = Sub(grip, Scale(a, s0));
            v = Sub(grip, upperArm->matrix.pos);
        }
    }

    VxV3d u = Sub(forearm->matrix.pos, upperArm->matrix.pos);
    const VxV3d axis = Normalised(Cross(v, u));
    const float lv = Length(v);
    if (offHand && l1 + l2 < lv) {
        // Beyond the arm's length: straighten it toward the grip.
        const VxV3d f = Sub(handEnd->matrix.pos, forearm->matrix.pos);
        const float upper = -weight * AngleBetween(v, u);
        const float lower = weight * AngleBetween(f, u);
        LookTurn(hero, upperArm, axis, upper, upper, false);
        LookTurn(hero, forearm, axis, lower, lower, false);
        return;
    }

    // The law of cosines for the elbow.
    {
        const float beta = lv * l1 != 0 ? ClampedAcos((l1 * l1 + lv * lv - l2 * l2) / (2 * lv * l1)) : 0.0f;
        const float gamma = AngleBetween(v, u);
        const float turn = weight * (beta - gamma);
        LookTurn(hero, upperArm, axis, turn, turn, true);
    }
    {
        u = Sub(forearm->matrix.pos, upperArm->matrix.pos);
        const VxV3d f = Sub(handEnd->matrix.pos, forearm->matrix.pos);
        const float epsilon =
            l1 * l2 != 0 ? ClampedAcos((l1 * l1 + l2 * l2 - lv * lv) / (2 * l1 * l2)) : 0.0f;
        const float phi = AngleBetween(f, u);
        const float turn = weight * (epsilon - (kPosePi - phi));
        LookTurn(hero, forearm, axis, turn, turn, true);
    }
    if (!offHand) return;

    // Elbow twist: the elbow points away from the body's up.
    {
        const VxV3d& x = upperArm->matrix.pos;
        const VxV3d e = Normalised(Sub(handEnd->matrix.pos, x));
        const VxV3d& y = forearm->matrix.pos;
        const VxV3d m = Add(x, Scale(e, Dot(Sub(y, x), e)));
        const VxV3d k = Normalised(Sub(m, y));
        const VxV3d& neckUp = hero->rig.bones[kPoseNeck].matrix.up;
        const VxV3d r = Normalised(Sub(neckUp, Scale(e, Dot(neckUp, e))));
        const float t = Dot(e, Cross(r, k));
        if ((gunHand == kHeroGunRight && t < 0) || (gunHand == kHeroGunLeft && t > 0)) {
            const float turn = weight * ClampedAcos(Dot(r, k));
            LookTurn(hero, upperArm, e, turn, turn, true);
        }
    }
}

void HeroFootContact(HeroPoseHero* hero) {
    if (!hero->probes.lineTestSimple) return;
    HeroPoseBone* bones = hero->rig.bones;
    const int legs[2][3] = {{kPoseLeftThigh, kPoseLeftLowerLeg, kPoseLeftToe},
                            {kPoseRightThigh, kPoseRightLowerLeg, kPoseRightToe}};
    for (const auto& leg : legs) {
        HeroPoseBone* thigh = &bones[leg[0]];
        HeroPoseBone* lower = &bones[leg[1]];
        const VxV3d& toe = bones[leg[2]].matrix.pos;
        const float h = thigh->matrix.pos.y - toe.y;
        const VxV3d start{toe.x, toe.y + h, toe.z};
        const VxV3d end{toe.x, toe.y - h, toe.z};
        const float f = hero->probes.lineTestSimple(&start, &end);
        if (f > 0.5f) continue;
        const VxV3d d = Sub(thigh->matrix.pos, lower->matrix.pos);
        const float ld = Length(d);
        if (ld == 0) continue;
        const float c = Clamp1((2 * h * f - (lower->matrix.pos.y - toe.y)) / ld);
        const float angle = ClampedAcos(d.y / ld) - std::acos(c);
        const VxV3d axis = Normalised(VxV3d{thigh->matrix.right.x, 0, thigh->matrix.right.z});
        LookTurn(hero, thigh, axis, angle, angle, false);
        LookTurn(hero, lower, axis, -angle, -angle, false);
    }
}

}  // namespace VXS::MG
