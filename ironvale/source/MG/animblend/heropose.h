// The hero's pose: after the blender has produced the frame's pose, the
// procedural controllers bend the skeleton so that the gun points at the
// aim, the free hand holds the weapon, the head looks and the feet meet
// the ground. The rig captures the blended pose into 27 bone records, the
// controllers turn those copies (each turn carried through the bones below
// it and, for the gun side, through the weapon's fire matrix and handhold),
// and the blender's pose callback writes the accumulated turns back into
// the keys before the final matrices are computed.
//
// Angles are radians; a yaw y stands for the direction (sin y, 0, cos y);
// matrices are row-vector (v' = v M). The engine's quaternion rotation
// takes degrees.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "tool/quat/vtquat.h"

struct VpHierarchy;

namespace VXS::MG {

class AnimBlender;
struct HeroAnimRow;

// A world matrix as four rows: right, up, at and the position.
struct PoseMatrix {
    VxV3d right, up, at, pos;
};

struct HeroPoseBone {
    PoseMatrix matrix;  // world matrix, captured each frame, turned by the controllers
    int nodeIndex;      // in the blender's output hierarchy; -1 when its joint is missing
    uint32_t nodeId;    // CRC-32 of the joint's name
    HeroPoseBone* firstChild;
    HeroPoseBone* nextSibling;
    void* key;  // the bone's interpolated key (rotation, then translation)
    VtQuat capturedRotation;
    VxV3d capturedTranslation;
    VtQuat adjustRotation;
    VxV3d adjustTranslation;
};

// The rig's bones, record 0 first.
enum HeroPoseBoneIndex : int {
    kPoseHead,
    kPoseNeck,
    kPoseRightShoulder,
    kPoseRightUpperArm,
    kPoseRightForearm,
    kPoseRightHand,
    kPoseRightGun,  // "M60"
    kPoseLeftShoulder,
    kPoseLeftUpperArm,
    kPoseLeftForearm,
    kPoseLeftHand,
    kPoseLeftGun,  // "M60_2"
    kPoseSpine1,
    kPoseSpine2,
    kPoseSpine3,
    kPoseLeftThigh,
    kPoseLeftLowerLeg,
    kPoseLeftFoot,
    kPoseLeftToe,
    kPoseRightThigh,
    kPoseRightLowerLeg,
    kPoseRightFoot,
    kPoseRightToe,
    kPoseHips,
    kPoseMoveUpperBody,
    kPoseRoot2,
    kPoseRoot,
    kPoseBones
};
// The joint id (row of HeroJointTable) of each rig bone.
extern const int HeroPoseBoneJoint[kPoseBones];

struct HeroPoseRig {
    float aimPitchLimit;          // upper limit of the gun arm's pitch
    float aimWeight;              // smoothed aim weight
    PoseMatrix weaponFireMatrix;  // the held weapon's fire point; its at row is the line of fire
    VxV3d weaponHandhold;
    int weaponHandholdValid;
    HeroPoseBone bones[kPoseBones];
    AnimBlender* blender;
};

// What the pose needs of the held weapon. The weapon instance provides
// these through its own virtual operations.
class HeroPoseWeapon {
public:
    virtual ~HeroPoseWeapon() = default;
    // Puts the weapon on the gun bone the animation chooses.
    virtual void PlaceOnGunBone() = 0;
    // World matrix of the art's fire point.
    virtual PoseMatrix FireAimMatrix() = 0;
    // World position of the handhold point, or null.
    virtual const VxV3d* HandholdPoint() = 0;
    // World position of the handle point, or null.
    virtual const VxV3d* HandlePoint() = 0;
    // ORs the bits into the weapon's flags; the new flags.
    virtual uint32_t SetFlags(uint32_t bits) = 0;
    // The aim yaw of a mounted gun (0 for hand weapons).
    virtual float MountedYaw() = 0;
};

// Flag of a weapon whose barrel is blocked by a wall.
constexpr uint32_t kWeaponFlagBarrelBlocked = 0x20;

// The hero's state "HeroCrouching".
constexpr int kHeroStateCrouching = 3;

// The hero's probes used by the pose. Each line test returns the hit
// fraction along start -> end that it leaves in the shared hit record
// (1 or more when nothing is hit).
struct HeroPoseProbes {
    float (*lineTest)(const VxV3d* start, const VxV3d* end, uint32_t ignoreMask) = nullptr;
    float (*lineTestSimple)(const VxV3d* start, const VxV3d* end) = nullptr;
    float (*probeBoxDepth)(const VxV3d* pivot, const VxV3d* axis, const VxV3d* arm) = nullptr;
};

// The probes over the level's collision world and static objects, for the
// hero to put in its record.
HeroPoseProbes HeroPoseWorldProbes();

// The fields of the hero that its pose reads, owned and filled by the hero.
struct HeroPoseHero {
    HeroPoseRig rig;
    AnimBlender* animBlender = nullptr;
    HeroPoseWeapon* heldWeapon = nullptr;  // null when the hands are empty
    int state = 0;
    float aimYaw = 0;    // facing and aim
    float yaw = 0;       // lower body
    float aimPitch = 0;  // negative when aiming down
    float coverYaw = 0;
    int coverSide = 0;  // 1 or 2 in cover
    VxV3d diveDir{0, 0, 1};
    VxV3d aimTarget[2]{};  // with the shot spread, and the smoothed aim point
    float frameScale = 1;  // the frame time in sixtieths of a second
    float aimSteadiness = 1;
    uint32_t scoped = 0;
    VxV3d viewOrigin{}, viewTarget{};
    HeroPoseProbes probes;
};

// Module constants.
extern const VxV3d PoseXAxis;
extern const VxV3d PoseWorldUp;
extern const VxV3d PoseZAxis;
extern const VxV3d PoseOrigin;

// Frame.
void HeroPoseInit(HeroPoseHero* hero);
void HeroPosePass(HeroPoseHero* hero);
void HeroPoseCapture(HeroPoseHero* hero);
void HeroPoseApplyCallback(VpHierarchy* hierarchy, void* rig);

// A controller of one movement category.
using HeroPoseController = void (*)(HeroPoseHero* hero);
// The controller of each movement category, null for none.
extern const HeroPoseController HeroPoseControllers[8];

// Walks: a bone, its first child's subtree, then its next sibling's.
void PoseCaptureSubtree(HeroPoseBone* bone, VpHierarchy* hierarchy, const VxMatrix* matrices);
void PoseApplySubtree(HeroPoseBone* bone);
void PoseRotateSubtree(HeroPoseBone* bone, const PoseMatrix& m);
void PoseTranslateSubtree(HeroPoseBone* bone, const VxV3d& v);

// Each returns a static result that the next call overwrites.
const VxV3d& PoseUnrotatePoint(const PoseMatrix& m, const VxV3d& p);
const VxV3d& PoseUnrotateVector(const PoseMatrix& m, const VxV3d& v);
const PoseMatrix& PoseRelativeMatrix(const PoseMatrix& a, const PoseMatrix& b);

float PoseSolveYaw(const HeroPoseBone* bone, const PoseMatrix& m, const VxV3d& target);
float PoseSolvePitch(const HeroPoseBone* bone, const PoseMatrix& m, const VxV3d& target);
PoseMatrix PoseYawFrame(const HeroPoseHero* hero, const HeroPoseBone* bone);

// Weights and the rotation step.
float HeroPoseWeight(const HeroPoseHero* hero);
float HeroAimWeight(HeroPoseHero* hero);
// The row and normalised time that the gun hand, the grip and the head
// look read: the source slot while blending, else the target slot.
const HeroAnimRow& HeroPoseShownRow(const AnimBlender* blender, float* time);
// The joint id of the gun bone at the shown row's time.
int HeroPoseGunHand(const HeroPoseHero* hero);
// The gun arm's upper arm for a gun hand (a gun bone's joint id), or null
// when the gun hand is neither gun bone.
HeroPoseBone* HeroGunArmOf(HeroPoseRig* rig, int gunHand);
// The gun arm at the shown row's time.
HeroPoseBone* HeroGunArm(HeroPoseHero* hero);
void PoseRotateBone(HeroPoseHero* hero, HeroPoseBone* bone, const VxV3d& axis, float angle,
                    bool carriesWeapon);
// The adjustment quaternion turned by `keyAngle`, the pose below (and the
// weapon when carried) by `carryAngle`.
void PoseRotateBoneSplit(HeroPoseHero* hero, HeroPoseBone* bone, const VxV3d& axis, float keyAngle,
                         float carryAngle, bool carriesWeapon);
// Row 0 right, 1 up; towards +1 world up, -1 world down.
void PoseTiltBone(HeroPoseHero* hero, HeroPoseBone* bone, int row, float towards, float factor,
                  bool carriesWeapon);
float WrapAngle(float a);

// An arm that reaches for a point: shoulder, upper arm, forearm and the
// bone at the hand's end.
struct PoseArm {
    HeroPoseBone* shoulder;
    HeroPoseBone* upperArm;
    HeroPoseBone* forearm;
    HeroPoseBone* handEnd;
};
// The arm's reach for `grip` with `weight`: the shoulder's help when out of
// reach, the pointing of the arm and the bend at the elbow. With
// `offHand`, also the off hand's slide along the line of fire, its
// straightening when out of reach and its elbow twist, for the weapon held
// in `gunHand`.
void PoseArmReach(HeroPoseHero* hero, const PoseArm& arm, VxV3d grip, float weight, bool offHand,
                  int gunHand);

// Controllers.
void HeroStandMovePose(HeroPoseHero* hero);
void HeroWeaponPullBack(HeroPoseHero* hero, float aimWeight);
void HeroWeaponWallClearance(HeroPoseHero* hero);
void HeroHeadLook(HeroPoseHero* hero);
void HeroOffHandGrip(HeroPoseHero* hero);
void HeroFootContact(HeroPoseHero* hero);

}  // namespace VXS::MG
