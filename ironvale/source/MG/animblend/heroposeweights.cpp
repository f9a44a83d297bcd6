// The weights the pose controllers read from the hero's animation table,
// the choice of the gun arm, and the bone rotation and tilt steps.
#include <cmath>

#include "animblend.h"
#include "heroanimtable.h"
#include "heropose.h"
#include "heroposemath.h"
#include "plugin/hanim/vphanim.h"
#include "tool/anim/vtanim.h"

namespace VXS::MG {

using namespace posemath;

namespace {

// Reads the pose weight, aim weight and gun hand from the animation table at the times now
// playing, and turns bones for the pose controllers. Both weights go through WeightsOf, which
// pairs a table row with the normalised time of the hierarchy playing it; a missing animation,
// duration or interpolator counts as time 0. HeroPoseShownRow makes the same pairing for a single
// row, and that row settles the gun arm. PoseRotateBone and PoseTiltBone end in
// PoseRotateBoneSplit, which updates the bone's key, the bones below it and, on request, the
// weapon, so that a later solve starts from the turned pose.
float WeightsNormalisedTime(const AnimBlender* blender, int slot, const VpHierarchy* hierarchy) {
    const VtAnimAnimation* animation = blender->slots[slot].animation;
    if (!animation || animation->duration <= 0 || !hierarchy || !hierarchy->interpolator) return 0;
    return hierarchy->interpolator->currentTime / animation->duration;
}

// Acur (the target) and, while blending, Aprev (the source) with their
// normalised times and the blend fraction.
struct WeightsBlend {
    const HeroAnimRow* current;
    float currentTime;
    const HeroAnimRow* previous;
    float previousTime;
    float fraction;
};

WeightsBlend WeightsOf(const AnimBlender* blender) {
    WeightsBlend b{};
    // Slots and table rows share one index, so the order of HeroAnimTable must match the blender's
    // slots.
    b.current = &HeroAnimTable[blender->targetIndex];
    if (blender->IsBlending()) {
        b.currentTime = WeightsNormalisedTime(blender, blender->targetIndex, blender->targetHierarchy);
        b.previous = &HeroAnimTable[blender->sourceIndex];
        b.previousTime = WeightsNormalisedTime(blender, blender->sourceIndex, blender->currentHierarchy);
        // The source's share, falling to 0 as the blend runs out: 0.05 left of 0.2 gives 0.25, so
        // the target already counts for 0.75.
        b.fraction = blender->blendRemaining / blender->blendDuration;
    } else {
        // Outside a blend the target plays on currentHierarchy; targetHierarchy is read only while
        // blending.
        b.currentTime = WeightsNormalisedTime(blender, blender->targetIndex, blender->currentHierarchy);
        // Keeps the pointer usable, so callers evaluate both rows without a null test and the zero
        // fraction drops the second.
        b.previous = b.current;
        b.previousTime = 0;
        b.fraction = 0;
    }
    return b;
}

}  // namespace

float HeroPoseWeight(const HeroPoseHero* hero) {
    const WeightsBlend b = WeightsOf(hero->rig.blender);
    const float c = b.current->poseWeight(b.currentTime);
    const float p = b.previous->poseWeight(b.previousTime);
    return (1 - b.fraction) * c + b.fraction * p;
}

// Each call moves the stored weight on by a frame step, so a controller calls it once a frame and
// passes the result along. Both curves start from the same previous weight, and their mix becomes
// the next call's start.
float HeroAimWeight(HeroPoseHero* hero) {
    const WeightsBlend b = WeightsOf(hero->rig.blender);
    const float previous = hero->rig.aimWeight;
    const float c = b.current->aimWeightCurve(b.currentTime, previous, hero->frameScale);
    const float p = b.previous->aimWeightCurve(b.previousTime, previous, hero->frameScale);
    hero->rig.aimWeight = (1 - b.fraction) * c + b.fraction * p;
    return hero->rig.aimWeight;
}

const HeroAnimRow& HeroPoseShownRow(const AnimBlender* blender, float* time) {
    // A gun hand cannot be averaged like a weight, so during a blend the source row alone decides,
    // and the hand can change only when the blend ends.
    const int slot = blender->IsBlending() ? blender->sourceIndex : blender->targetIndex;
    *time = WeightsNormalisedTime(blender, slot, blender->currentHierarchy);
    return HeroAnimTable[slot];
}

int HeroPoseGunHand(const HeroPoseHero* hero) {
    float t;
    const HeroAnimRow& row = HeroPoseShownRow(hero->rig.blender, &t);
    return row.gunHand(t);
}

HeroPoseBone* HeroGunArmOf(HeroPoseRig* rig, int gunHand) {
    switch (gunHand) {
    case kHeroGunRight: return &rig->bones[kPoseRightUpperArm];
    case kHeroGunLeft: return &rig->bones[kPoseLeftUpperArm];
    default: return nullptr;
    }
}

HeroPoseBone* HeroGunArm(HeroPoseHero* hero) { return HeroGunArmOf(&hero->rig, HeroPoseGunHand(hero)); }

// Turns a bone about a world axis through its own position. The key takes keyAngle, while the
// bones below and the weapon take carryAngle, so a solver can see the full turn though the key
// keeps only a share. The axis must have unit length; a zero axis or zero carryAngle leaves
// everything alone, keyAngle included.
void PoseRotateBoneSplit(HeroPoseHero* hero, HeroPoseBone* bone, const VxV3d& axis, float keyAngle,
                         float carryAngle, bool carriesWeapon) {
    const VxV3d local = PoseUnrotateVector(bone->matrix, axis);
    if (Dot(local, local) == 0 || carryAngle == 0) return;
    // The key lives in the bone's own space, hence the local axis, and takes degrees where the
    // callers work in radians.
    VtQuatRotate(&bone->adjustRotation, &local, keyAngle * kPoseDegrees, vxCOMBINEPOSTCONCAT);

    // Axis-angle matrix whose rows are the turned x, y and z axes: a quarter turn about world up
    // takes +z to +x.
    const float c = std::cos(carryAngle), s = std::sin(carryAngle), k = 1 - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    PoseMatrix m;
    m.right = {x * x * k + c, x * y * k + z * s, x * z * k - y * s};
    m.up = {x * y * k - z * s, y * y * k + c, y * z * k + x * s};
    m.at = {x * z * k + y * s, y * z * k - x * s, z * z * k + c};
    m.pos = bone->matrix.pos;
    auto turn = [&m](const VxV3d& v) {
        return VxV3d{v.x * m.right.x + v.y * m.up.x + v.z * m.at.x,
                     v.x * m.right.y + v.y * m.up.y + v.z * m.at.y,
                     v.x * m.right.z + v.y * m.up.z + v.z * m.at.z};
    };
    if (carriesWeapon) {
        PoseMatrix& f = hero->rig.weaponFireMatrix;
        f.right = turn(f.right);
        f.up = turn(f.up);
        f.at = turn(f.at);
        // Positions turn about the bone, so the pivot is taken off and put back; the direction
        // rows above need no pivot.
        f.pos = Add(turn(Sub(f.pos, m.pos)), m.pos);
        if (hero->rig.weaponHandholdValid)
            hero->rig.weaponHandhold = Add(turn(Sub(hero->rig.weaponHandhold, m.pos)), m.pos);
    }
    if (bone->firstChild) PoseRotateSubtree(bone->firstChild, m);
}

void PoseRotateBone(HeroPoseHero* hero, HeroPoseBone* bone, const VxV3d& axis, float angle,
                    bool carriesWeapon) {
    PoseRotateBoneSplit(hero, bone, axis, angle, angle, carriesWeapon);
}

// Tilts the chosen row towards world up when towards is positive, otherwise towards world down.
// The angle is the whole way there times factor: a level row with factor 0.5 turns 45 degrees.
void PoseTiltBone(HeroPoseHero* hero, HeroPoseBone* bone, int row, float towards, float factor,
                  bool carriesWeapon) {
    const VxV3d& v = row == 0 ? bone->matrix.right : bone->matrix.up;
    const VxV3d axis = Normalised(towards > 0 ? VxV3d{-v.z, 0, v.x} : VxV3d{v.z, 0, -v.x});
    const float angle = factor * ClampedAcos(towards > 0 ? v.y : -v.y);
    PoseRotateBone(hero, bone, axis, angle, carriesWeapon);
}

// Brings an angle into -pi to pi by whole turns; 0.159155 is about 1 / (2 pi). For 4, (4 + 3.1416)
// * 0.159155 truncates to 1, giving about -2.283, so a heading difference becomes the short way
// round.
float WrapAngle(float a) {
    if (a < -kPosePi)
        a += std::trunc(-(a - kPosePi) * 0.159155f) * kPoseTwoPi;
    else if (a > kPosePi)
        a -= std::trunc((a + kPosePi) * 0.159155f) * kPoseTwoPi;
    return a;
}

}  // namespace VXS::MG
