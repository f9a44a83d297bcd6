// The hero's animation table: one constant row per animation of the
// "heroanim" catalogue, the row index being the hero blender's slot. Each row
// says whether the animation loops, how fast it plays, which hand holds the
// gun, which pose controller adjusts it and how the controllers' weights
// fade over it. The weights are small functions of the animation's
// normalised time t (0 at its start, 1 at its end) shared between rows.
#pragma once

#include <cstdint>

namespace VXS::MG {

constexpr int kHeroAnimRows = 235;

// Joint ids of the gun bones: "M60" in the right hand, "M60_2" in the left.
constexpr int kHeroGunRight = 14;
constexpr int kHeroGunLeft = 15;

// Movement categories: the pose controller that adjusts an animation.
enum HeroMovementCategory : int {
    kHeroCategoryNone = 0,
    kHeroCategoryStandMove = 1,
    kHeroCategoryCover = 2,
    kHeroCategoryCrouchPokeUp = 3,
    kHeroCategoryCrouchBlindFire = 4,
    kHeroCategoryDiveAir = 5,
    kHeroCategoryRope = 6,
    kHeroCategoryTurret = 7,
};
constexpr int kHeroCategories = 8;

// Directions of locomotion cycles, in 45 degree steps clockwise from forward.
enum HeroDirection : int {
    kHeroDirectionNone = 0,
    kHeroForward = 1,
    kHeroForwardRight = 2,
    kHeroRight = 3,
    kHeroBackRight = 4,
    kHeroBack = 5,
    kHeroBackLeft = 6,
    kHeroLeft = 7,
    kHeroForwardLeft = 8,
};

// Pose flag: run the foot-contact controller.
constexpr int kHeroPoseFootContact = 8;

using HeroGunHandCurve = int (*)(float t);
using HeroWeightCurve = float (*)(float t);
// An aim-weight curve sees the previous aim weight and the frame's steps
// (sixtieths of a second); the rising and falling kinds ignore t.
using HeroAimCurve = float (*)(float t, float previous, float steps);

struct HeroAnimRow {
    int id;    // the row index: the blender slot
    int loop;  // the slot's loop flag
    float speed;
    int moves;      // 0: the hero's movement vector is held at zero
    int direction;  // HeroDirection
    const char* name;
    HeroGunHandCurve gunHand;  // joint id of the gun bone at t
    float steadinessFloor;
    int stateFlags;
    int movementCategory;  // HeroMovementCategory
    int poseFlags;
    HeroWeightCurve headLookWeight;
    HeroWeightCurve poseWeight;
    HeroAimCurve aimWeightCurve;
    HeroWeightCurve gripWeight;
};

extern const HeroAnimRow HeroAnimTable[kHeroAnimRows];

// The shared curves, for readers that compare a row's curve with one.
namespace HeroCurves {

float One(float t);
float Zero(float t);
float T(float t);
float OneMinusT(float t);
float Sine(float t);  // sin(pi t)
float B1(float t);    // max(0, 1 - 2 sin(pi t))
float B2(float t);    // B1 squared
// Down then held: (a - t) / a before a, else 0.
float D(float a, float t);
// Held then up: 0 before b, else (t - b) / (1 - b); `upTo` holds 0 at b too.
float U(float b, float t, bool upTo = false);
// Down, held, up: (a - t) / a before a, 0 before b, (t - b) / (1 - b) after.
float R(float a, float b, float t);
// Down by 0.1, held to 0.4, up to 1 by 0.7, held.
float P(float t);

float AimRise(float t, float previous, float steps);  // min(previous + 0.1 steps, 1)
float AimFall(float t, float previous, float steps);  // max(previous - 0.1 steps, 0)

}  // namespace HeroCurves

// The hero's joints by id, ending with {-1, null}. The skeleton's node ids
// are the CRC-32 hashes of these names. "M60" and "M60_2" are the gun bones.
struct HeroJoint {
    int id;
    const char* name;
};
constexpr int kHeroJoints = 29;
extern const HeroJoint HeroJointTable[kHeroJoints + 1];

}  // namespace VXS::MG
