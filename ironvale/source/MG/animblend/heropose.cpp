// The hero's pose rig: binding, the per-frame pass, the capture and the
// write-back, the subtree walks and the geometric helpers the controllers
// share.
#include "heropose.h"

#include <cmath>

#include "animblend.h"
#include "heroanimtable.h"
#include "heroposectl.h"
#include "heroposemath.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"
#include "tool/anim/vtanim.h"

namespace VXS::MG {

using namespace posemath;

const VxV3d PoseXAxis{1, 0, 0};
const VxV3d PoseWorldUp{0, 1, 0};
const VxV3d PoseZAxis{0, 0, 1};
const VxV3d PoseOrigin{0, 0, 0};

// The entries follow HeroPoseBoneIndex, and each is used as a row number of HeroJointTable, so a
// bone inserted in the enum needs its entry at the same place here. Joints 5 and 6 have no rig
// bone, which is why 27 of the 29 joints appear.
const int HeroPoseBoneJoint[kPoseBones] = {
    16,  // Head
    7,   // Neck
    8,   // RightShoulder
    9,   // RightUpperArm
    10,  // RightForearm1
    19,  // RightHand
    14,  // M60
    17,  // LeftShoulder
    13,  // LeftUpperArm
    18,  // LeftForearm1
    20,  // LeftHand
    15,  // M60_2
    11,  // Spine1
    12,  // Spine2
    4,   // Spine3
    21,  // LeftThigh
    22,  // LeftLowerLeg
    23,  // LeftFoot
    24,  // LeftToe
    25,  // RightThigh
    26,  // RightLowerLeg
    27,  // RightFoot
    28,  // RightToe
    3,   // Hips
    2,   // Move_UPPERBODY
    1,   // ROOT2
    0,   // ROOT
};

namespace {

// Parent and child, in the order the children are added: each new child
// goes to the head of its parent's list.
constexpr int kPoseLinks[][2] = {
    {kPoseRoot, kPoseRoot2},
    {kPoseRoot2, kPoseMoveUpperBody},
    {kPoseMoveUpperBody, kPoseHips},
    {kPoseHips, kPoseSpine1},
    {kPoseHips, kPoseLeftThigh},
    {kPoseHips, kPoseRightThigh},
    {kPoseRightThigh, kPoseRightLowerLeg},
    {kPoseRightLowerLeg, kPoseRightFoot},
    {kPoseRightFoot, kPoseRightToe},
    {kPoseLeftThigh, kPoseLeftLowerLeg},
    {kPoseLeftLowerLeg, kPoseLeftFoot},
    {kPoseLeftFoot, kPoseLeftToe},
    {kPoseSpine1, kPoseSpine2},
    {kPoseSpine2, kPoseSpine3},
    {kPoseSpine3, kPoseNeck},
    {kPoseNeck, kPoseHead},
    {kPoseNeck, kPoseRightShoulder},
    {kPoseNeck, kPoseLeftShoulder},
    {kPoseLeftShoulder, kPoseLeftUpperArm},
    {kPoseLeftUpperArm, kPoseLeftForearm},
    {kPoseLeftForearm, kPoseLeftHand},
    {kPoseLeftHand, kPoseLeftGun},
    {kPoseRightShoulder, kPoseRightUpperArm},
    {kPoseRightUpperArm, kPoseRightForearm},
    {kPoseRightForearm, kPoseRightHand},
    {kPoseRightHand, kPoseRightGun},
};

// The movement categories in the order the pass tests them.
constexpr int kPoseDispatchOrder[] = {
    kHeroCategoryDiveAir, kHeroCategoryStandMove, kHeroCategoryCrouchPokeUp, kHeroCategoryCrouchBlindFire,
    kHeroCategoryCover,   kHeroCategoryRope,      kHeroCategoryTurret,
};

// Multiplies by the three rotation rows and ignores m.pos, so it suits directions; points must
// first be made relative to a pivot, as PoseRotateSubtree does.
VxV3d PoseRowTimes(const VxV3d& v, const PoseMatrix& m) {
    return {v.x * m.right.x + v.y * m.up.x + v.z * m.at.x, v.x * m.right.y + v.y * m.up.y + v.z * m.at.y,
            v.x * m.right.z + v.y * m.up.z + v.z * m.at.z};
}

VpStdInterpKey* PoseKey(HeroPoseBone* bone) { return static_cast<VpStdInterpKey*>(bone->key); }

// A slot outside the table counts as having no category, so the pass never indexes the table with
// it.
int PoseCategory(int slot) {
    return slot >= 0 && slot < kHeroAnimRows ? HeroAnimTable[slot].movementCategory : kHeroCategoryNone;
}

int PoseFlags(int slot) { return slot >= 0 && slot < kHeroAnimRows ? HeroAnimTable[slot].poseFlags : 0; }

}  // namespace

// Indexed by HeroMovementCategory, so the order must match that enum.
const HeroPoseController HeroPoseControllers[kHeroCategories] = {
    nullptr,            // none
    HeroStandMovePose,  // stand and move
    HeroCoverPose,      // cover
    HeroPokeUpPose,     // crouch poke-up
    HeroBlindFirePose,  // crouch blind fire
    HeroDiveAirPose,    // dive air
    HeroRopePose,       // rope
    HeroTurretPose,     // turret
};

// Run once hero->animBlender is set, because the rig keeps its own copy of that pointer and the
// pass uses only the copy.
void HeroPoseInit(HeroPoseHero* hero) {
    HeroPoseRig& rig = hero->rig;
    for (int i = 0; i < kPoseBones; ++i) {
        HeroPoseBone& bone = rig.bones[i];
        // Clearing the record also drops old child and sibling links, so a repeated initialisation
        // does not link a bone twice. The null key makes the write-back skip the bone until a
        // capture finds its joint.
        bone = HeroPoseBone{};
        bone.nodeIndex = -1;
        bone.nodeId = Crc32String(HeroJointTable[HeroPoseBoneJoint[i]].name);
        bone.adjustRotation = VtQuat{{0, 0, 0}, 1};
    }
    // 45 degrees.
    rig.aimPitchLimit = 0.7853982f;
    rig.aimWeight = 0;
    rig.weaponFireMatrix = PoseMatrix{};
    rig.weaponHandhold = VxV3d{};
    rig.weaponHandholdValid = 0;
    rig.blender = hero->animBlender;
    for (const auto& link : kPoseLinks) {
        HeroPoseBone& parent = rig.bones[link[0]];
        HeroPoseBone& child = rig.bones[link[1]];
        // Prepending reverses the order of kPoseLinks: the hips' children end up as right thigh,
        // left thigh, spine 1, and the neck's as left shoulder, right shoulder, head.
        child.nextSibling = parent.firstChild;
        parent.firstChild = &child;
    }
}

void HeroPosePass(HeroPoseHero* hero) {
    HeroPoseRig& rig = hero->rig;
    AnimBlender* blender = rig.blender;
    if (!blender || !blender->Update(nullptr, nullptr, 0)) return;
    // The weapon must sit on its bone in the new pose before the capture reads its fire matrix and
    // handhold.
    if (hero->heldWeapon) hero->heldWeapon->PlaceOnGunBone();
    HeroPoseCapture(hero);

    const int target = blender->targetIndex;
    const int source = blender->IsBlending() ? blender->sourceIndex : target;
    const int categoryT = PoseCategory(target), categoryS = PoseCategory(source);
    // At most one controller runs per frame, the first in dispatch order that serves either slot.
    // Blending from a rope animation to a cover one runs only the cover controller, since cover is
    // tested before rope. Category none is not in the list, so two such slots run nothing.
    for (int category : kPoseDispatchOrder) {
        if (category != categoryT && category != categoryS) continue;
        if (HeroPoseControllers[category]) HeroPoseControllers[category](hero);
        break;
    }
    // The grip follows the category controller because that controller may have carried the
    // weapon, and with it the handhold, to a new place.
    HeroOffHandGrip(hero);
    HeroHeadLook(hero);
    if ((PoseFlags(target) | PoseFlags(source)) & kHeroPoseFootContact) HeroFootContact(hero);
    // The second update hands the rig to the callback, which writes the turns gathered above into
    // the keys.
    blender->Update(HeroPoseApplyCallback, &rig, 0);
}

// Without a weapon the fire matrix keeps its last value; only weaponHandholdValid tells whether
// the handhold may be used.
void HeroPoseCapture(HeroPoseHero* hero) {
    HeroPoseRig& rig = hero->rig;
    if (HeroPoseWeapon* weapon = hero->heldWeapon) {
        rig.weaponFireMatrix = weapon->FireAimMatrix();
        if (const VxV3d* handhold = weapon->HandholdPoint()) {
            // Copied by value, because the controllers move the rig's handhold along with the arm.
            rig.weaponHandhold = *handhold;
            rig.weaponHandholdValid = 1;
        } else {
            rig.weaponHandholdValid = 0;
        }
    } else {
        rig.weaponHandholdValid = 0;
    }
    VpHierarchy* hierarchy = rig.blender ? rig.blender->outputHierarchy : nullptr;
    if (!hierarchy) return;
    PoseCaptureSubtree(&rig.bones[kPoseRoot], hierarchy, VpHierarchyMatrices(hierarchy));
}

void HeroPoseApplyCallback(VpHierarchy*, void* rig) {
    PoseApplySubtree(&static_cast<HeroPoseRig*>(rig)->bones[kPoseRoot]);
}

// Siblings are walked by the loop and children by recursion; a null first child simply ends the
// inner loop.
void PoseCaptureSubtree(HeroPoseBone* bone, VpHierarchy* hierarchy, const VxMatrix* matrices) {
    for (; bone; bone = bone->nextSibling) {
        // Back to the identity, so turns add up within one frame and do not leak into the next.
        bone->adjustRotation = VtQuat{{0, 0, 0}, 1};
        bone->adjustTranslation = VxV3d{0, 0, 0};
        bone->nodeIndex = VpHierarchyIndexOfId(hierarchy, VxInt32(bone->nodeId));
        // A joint the skeleton lacks has no matrix and no key: the bone
        // keeps nothing to turn and nothing to write back.
        if (bone->nodeIndex < 0 || bone->nodeIndex >= hierarchy->numNodes || !hierarchy->interpolator) {
            bone->nodeIndex = -1;
            bone->key = nullptr;
        } else {
            const VxMatrix& m = matrices[bone->nodeIndex];
            bone->matrix = PoseMatrix{m.right, m.up, m.at, m.pos};
            VpStdInterpKey* key =
                static_cast<VpStdInterpKey*>(VtAnimInterpolatorKey(hierarchy->interpolator, bone->nodeIndex));
            bone->key = key;
            // The blended key is kept apart from the live one, so the write-back starts from this
            // value however often it runs.
            bone->capturedRotation = key->q;
            bone->capturedTranslation = key->t;
        }
        PoseCaptureSubtree(bone->firstChild, hierarchy, matrices);
    }
}

void PoseApplySubtree(HeroPoseBone* bone) {
    for (; bone; bone = bone->nextSibling) {
        if (VpStdInterpKey* key = PoseKey(bone)) {
            const VxV3d& a = bone->capturedRotation.imag;
            const float s = bone->capturedRotation.real;
            const VxV3d& b = bone->adjustRotation.imag;
            const float t = bone->adjustRotation.real;
            // The quaternion product captured * adjust. The order matters, as swapping the factors
            // flips the cross term. An identity adjustment (imaginary part 0, real part 1) gives
            // the captured rotation back unchanged.
            key->q.imag = Add(Add(Cross(a, b), Scale(b, s)), Scale(a, t));
            key->q.real = s * t - Dot(a, b);
            key->t = Add(bone->capturedTranslation, bone->adjustTranslation);
        }
        PoseApplySubtree(bone->firstChild);
    }
}

// Turns the given bone, its later siblings and everything below them about m.pos. Passing the left
// shoulder therefore also turns the right shoulder and the head; to turn what hangs below a bone,
// pass its firstChild. Only the matrix copies change, so the same turn must also go into a bone's
// adjustRotation to reach the skeleton. m must not be a matrix inside the walked bones, since its
// rows would change while being read.
void PoseRotateSubtree(HeroPoseBone* bone, const PoseMatrix& m) {
    for (; bone; bone = bone->nextSibling) {
        PoseMatrix& b = bone->matrix;
        b.right = PoseRowTimes(b.right, m);
        b.up = PoseRowTimes(b.up, m);
        b.at = PoseRowTimes(b.at, m);
        b.pos = Add(PoseRowTimes(Sub(b.pos, m.pos), m), m.pos);
        PoseRotateSubtree(bone->firstChild, m);
    }
}

// Covers the same bones as PoseRotateSubtree, later siblings included.
void PoseTranslateSubtree(HeroPoseBone* bone, const VxV3d& v) {
    for (; bone; bone = bone->nextSibling) {
        bone->matrix.pos = Add(bone->matrix.pos, v);
        PoseTranslateSubtree(bone->firstChild, v);
    }
}

// Multiplies by the transpose, which undoes the turn only if m's rows are orthonormal. The result
// is still placed around m.pos, not relative to it: with pos (10,0,0), right (0,0,-1) and at
// (1,0,0), the point (13,0,0) becomes (10,0,3).
const VxV3d& PoseUnrotatePoint(const PoseMatrix& m, const VxV3d& p) {
    static VxV3d result;
    const VxV3d q = Sub(p, m.pos);
    result = Add(VxV3d{Dot(q, m.right), Dot(q, m.up), Dot(q, m.at)}, m.pos);
    return result;
}

const VxV3d& PoseUnrotateVector(const PoseMatrix& m, const VxV3d& v) {
    static VxV3d result;
    result = VxV3d{Dot(v, m.right), Dot(v, m.up), Dot(v, m.at)};
    return result;
}

// The rows are b's axes seen in a's frame, and the position is b's turned back about a.pos, so a
// against itself gives the identity at a.pos. It overwrites PoseUnrotatePoint's static result, and
// a must not be an earlier result of this function.
const PoseMatrix& PoseRelativeMatrix(const PoseMatrix& a, const PoseMatrix& b) {
    static PoseMatrix result;
    auto rel = [&a](const VxV3d& row) { return VxV3d{Dot(row, a.right), Dot(row, a.up), Dot(row, a.at)}; };
    result.right = rel(b.right);
    result.up = rel(b.up);
    result.at = rel(b.at);
    result.pos = PoseUnrotatePoint(a, b.pos);
    return result;
}

namespace {

// The turn in one plane, about the axis through p normal to it, that puts
// the line through e along a onto the target d (all relative to p, as
// (u, v) pairs whose second member is z).
float PoseSolvePlane(float eu, float ev, float au, float av, float du, float dv) {
    const float aa = au * au + av * av;
    // A line with no extent in the plane, or a target at the pivot, gives
    // no direction to turn to.
    if (aa == 0) return 0;
    // (nu, nv) is the point of the line nearest the pivot. Its distance stays fixed as the line
    // turns, so the line meets the target once this point stands at angle u from the target's
    // direction.
    const float k = (eu * au + ev * av) / aa;
    const float nu = eu - k * au, nv = ev - k * av;
    const float g = nu * nu + nv * nv, h = du * du + dv * dv;
    if (g * h == 0) return 0;
    const float o = ClampedAcos((nu * du + nv * dv) / std::sqrt(g * h));
    // A target nearer to the pivot than the line makes the ratio exceed 1, outside the range of
    // acos.
    const float u = ClampedAcos(std::sqrt(g / h));
    // The signs tell on which side of (nu, nv) the line runs and the target lies. With e (1,0), a
    // (0,1) and d (0,2), o is 90 degrees, u is 60 and both signs are positive, giving -30:
    // positive angles turn from v towards u, as yaw does from z towards x. Results are not wrapped
    // and can pass 180 degrees either way.
    const float c1 = nu * av - nv * au;
    const float c2 = nu * dv - nv * du;
    if (c1 < 0) return c2 > 0 ? kPoseTwoPi - o - u : o - u;
    return c2 > 0 ? u - o : u - (kPoseTwoPi - o);
}

}  // namespace

// Works in the ground plane, ignoring height. m supplies the line, through its position along its
// at row, and the bone's position is the pivot.
float PoseSolveYaw(const HeroPoseBone* bone, const PoseMatrix& m, const VxV3d& target) {
    const VxV3d& p = bone->matrix.pos;
    return PoseSolvePlane(m.pos.x - p.x, m.pos.z - p.z, m.at.x, m.at.z, target.x - p.x, target.z - p.z);
}

// Ignores x, so the line and target should first be expressed in a frame whose z axis is the
// heading. Unrotating them by PoseYawFrame does that and leaves the pivot in place.
float PoseSolvePitch(const HeroPoseBone* bone, const PoseMatrix& m, const VxV3d& target) {
    const VxV3d& p = bone->matrix.pos;
    return PoseSolvePlane(m.pos.y - p.y, m.pos.z - p.z, m.at.y, m.at.z, target.y - p.y, target.z - p.z);
}

// The heading is the line of fire with its vertical part dropped: an at row of (0.6,-0.8,0) gives
// (1,0,0). It reads the rig's current fire matrix, so turns already carried into the weapon this
// frame are included.
PoseMatrix PoseYawFrame(const HeroPoseHero* hero, const HeroPoseBone* bone) {
    const VxV3d h = Normalised(VxV3d{hero->rig.weaponFireMatrix.at.x, 0, hero->rig.weaponFireMatrix.at.z});
    return PoseMatrix{{-h.z, 0, h.x}, {0, 1, 0}, h, bone->matrix.pos};
}

}  // namespace VXS::MG
