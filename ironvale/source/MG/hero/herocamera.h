// The hero's third-person camera and its aim ray. Every tick the state that
// runs ends with one camera call: the camera sits behind the hero's
// shoulder, pulls in where the level is in the way, is published as the
// hero's targetInfo and sent to the simple camera ("SET_SIMPLECAMERA"); the
// aim ray through the crosshair then gives the point shots go to. Also the
// crosshair message for the HUD and the hero's body points for the enemies.
//
// Pitch p and heading h (positive pitch looks down):
//   forward(p, h) = (sin h cos p, -sin p, cos h cos p), back = -forward,
//   right(h) = (cos h, 0, -sin h), up(p, h) = (sin h sin p, cos p, cos h sin p).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plcore/vxtypes.h"

namespace VXS::hero {

class hero;

// The options menu's camera setting, 0 to 2: the column of heroTuning the
// camera reads. The options menu is not part of this build: it stays 0.
extern int32_t CameraOption;

// The data of "iMsgHeroTargeting": a receiver that the ray targets sets
// onTarget to 1 and may move end; the hero reads both back.
struct HeroTargetingData {
    VxV3d start;
    VxV3d end;
    uint32_t flags;
    uint32_t onTarget;
};
static_assert(sizeof(HeroTargetingData) == 32);
static_assert(offsetof(HeroTargetingData, onTarget) == 28);

// The data of "MSG_CROSSHAIRDATA".
struct HeroCrosshairData {
    float viewAngle;
    float offsetRadius;     // crosshairOffset[1]
    float offsetAngle;      // crosshairOffset[0]
    int32_t crosshairType;  // -1: no crosshair
};
static_assert(sizeof(HeroCrosshairData) == 16);

// The look-at offset from the pivot for pitch p and heading h: 4 units to
// the left with the default view offsets.
VxV3d HeroLookAtOffset(const hero* h, float pitch, float heading);

// The camera of the open states: eases the distance and the look-at offset,
// pulls the look-at point in front of a wall (when clipLookAt), pulls the
// eye in where the sight cone behind it is blocked, publishes targetInfo
// (mode 2), sends it to the camera and casts the aim ray.
void HeroAimCamera(hero* h, const VxV3d* base, uint32_t clipLookAt, float pitch, float heading,
                   float pivotHeight, float distance);
// The camera of the cover states: eases the aimDir the cover code set,
// always clips the look-at point; mode 0.
void HeroCoverAimCamera(hero* h, const VxV3d* base, float pitch, float heading, float pivotHeight,
                        float distance);
// aimDir = the look-at offset for the pitch and heading (the cover code).
void HeroCoverCameraAngle(hero* h, float pitch, float heading);
// The aim ray from just beyond the look-at point through the crosshair:
// aimTarget, aimRange and aimSlowdown, seen from `origin`.
void HeroUpdateTargeting(hero* h, const VxV3d* origin, float pitch, float heading);

// World position of body point 0 (trunk), 1 (head), 2 (right arm) or 3 (left
// arm) of the hero: 1 when written; 0 without a hero, for another index, for
// the head while the hero fires blind from cover, or for a joint its model
// lacks.
uint32_t GetHeroAimPoint(int32_t index, VxV3d* out);
// The at-row of the hero's head joint's world matrix; callers ask only while
// there is a hero (null otherwise, or when the model lacks the joint).
const VxV3d* GetHeroHeadFacing();

// The hero shows the modules below it (the pad, the particles' view line,
// the sound's default position) its values while it exists.
void HeroPublishViews();
void HeroWithdrawViews();

}  // namespace VXS::hero
