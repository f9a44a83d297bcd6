// The soldier's combat tables: how a hit zone reacts and weighs, what a
// reaction dies into, and where a corpse may come to rest. Pure lookups
// and the scene tests of corpse placement; main game thread only.
#pragma once

#include <cmath>
#include <cstdint>

#include "plcore/vxtypes.h"

namespace VXS::enemy {

class Cenemy1;

// Vector steps of the soldier, his states and the covers.
inline VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VxV3d Add(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VxV3d Scale(const VxV3d& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The unit vector along `a`; a zero vector stays as it is.
inline VxV3d Unit(const VxV3d& a) {
    const float l = std::sqrt(Dot(a, a));
    return l > 0 ? Scale(a, 1 / l) : a;
}

// The figure's current animation: how far it has played (0 while it blends
// in; 1 with no figure, no animation or one without length) and whether it
// has ended (its end within the blend time; true with no animation).
float AnimProgressOf(const Cenemy1* s);
bool AnimEndedOf(const Cenemy1* s);
// Switches the figure to animation `anim`; a soldier without a figure stops
// the game ("NO graphics", reported against `file`).
void SwitchAnimOf(Cenemy1* s, int32_t anim, const char* file);

// Animations the hits, reactions and deaths play.
enum EnemyCombatAnim : int32_t {
    kAnimCrouchCoverIdle = 29,
    kAnimDuckIdle = 55,
    kAnimDiveSplat = 123,
    kAnimDiveSplatToDuck = 124,
    kAnimVaultLeft = 126,
    kAnimVaultRight = 127,
    kAnimGunBash = 128,
    kAnimGrenadeThrow = 129,
    kAnimRopeSlide = 145,
    kAnimRopeShootIdle = 146,
    kAnimRopeHit = 148,
    kAnimSpinTurn = 150,
    kAnimSplatTwitch = 151,
    kAnimFlashStart = 152,
    kAnimFlashLoop = 153,
    kAnimFlashEnd = 154,
    kAnimHitFront = 155,
    kAnimHitChest = 156,
    kAnimHitLegLeft = 157,
    kAnimHitLegRight = 158,
    kAnimHitChest2 = 159,
    kAnimHitHead = 160,
    kAnimHitBack = 161,
    kAnimHitArmLeft = 162,
    kAnimHitArmRight = 163,
    kAnimPokeLeftHit = 164,
    kAnimPokeRightHit = 165,
    kAnimCoverLeftHit = 166,
    kAnimDuckHit = 167,
    kAnimDuckLeftHit = 168,
    kAnimDuckRightHit = 169,
    kAnimTowerDeath1 = 185,
    kAnimTowerDeath2 = 186,
    kAnimTowerDeath3 = 187,
    kAnimGrenadeDeath = 188,
};

// The accumulated hit weight that kills.
constexpr float kLethalHitWeight = 2.0f;
// The hit zones' weights: a limb, and the trunk and head.
constexpr float kLimbHitWeight = 1.0f;
constexpr float kTrunkHitWeight = 40.0f;

// The reaction and weight of a hit in joint `zone` (-1 unknown), from
// behind or not; `chestRoll` chooses between the two chest hits (bit 3 of
// a rand()). A grenade weapon reacts as zones 7-9. `knocksHat` is set for
// the head zones.
int32_t HitZoneReaction(int32_t zone, bool fromBehind, bool grenade, int32_t chestRoll, float* weight,
                        bool* knocksHat);
// The posture's override of a reaction for the animation playing, or the
// reaction itself.
int32_t PostureHitOverride(int32_t currentAnim, int32_t reaction);

// The death of a reaction: the animation, the corpse box (-1 none) and
// whether the body flies; `roll` is a rand() for the three-way picks,
// `splatProgress` how much of a dive's splat has played.
struct DeathChoice {
    int32_t anim;
    int32_t box;
    bool flying;
};
DeathChoice DeathOfReaction(int32_t reaction, int32_t roll, float splatProgress);

// The 20 corpse boxes: 8 corners each in the soldier's local space.
constexpr int32_t kCorpseBoxCount = 20;
constexpr int32_t kCorpseBoxCorners = 8;
const VxV3d* CorpseBox(int32_t box);

// P (+)= V per component: both negative the more negative, both positive
// the larger, else the sum.
void CombinePenetration(VxV3d* p, const VxV3d* v);
// One segment test of the corpse placement: 1 on a contact.
int32_t SegmentPenetration(const VxV3d* centre, const VxV3d* point, float height, VxV3d* p);
// The heading of least penetration of `box` at `end`, from `start`.
float FindClearHeading(int32_t box, const VxV3d* end, float start);
// Moves the end point and heading so the box rests on the ground in open
// space.
void SettleCorpse(const VxV3d* head, const VxV3d* chest, VxV3d* end, float* heading, int32_t box);

}  // namespace VXS::enemy
