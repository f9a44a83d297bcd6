// The hero's cover: the six cover records, the helpers every cover state
// shares (the side the hero works on, the probes that classify the ends of
// the cover and the space beside the hero, the outer-corner search and the
// hand-over to the corner states, the aim limits and the aim direction in
// cover), the cover move steps that hold the hero against the cover, and
// the pillar search.
//
// Headings: heading h faces F = (sin h, 0, cos h). The engine's right
// vector (cos h, 0, -sin h) shows on screen to the LEFT of a camera looking
// along F, and the stick reports x positive when pushed left. The cover
// code names its sides as the player sees them: side 1 is the left on
// screen (the stick pushed left, x > 0, walks and pokes there, with the
// animations named "left"), side 2 the right. Its lateral axis is therefore
// the screen's right, CoverRight(h) = (-cos h, 0, sin h); the left
// direction is -CoverRight(h).
#pragma once

#include <cstdint>

#include "fysx/surfaces.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

namespace VXS::MG {
class CylindricalCover;
}

namespace VXS::hero {

class hero;

// The options menu's alternative view: the cover code then reads the
// hero's altViewOffsets. The options menu is not part of this build: it
// stays 0.
extern int32_t AltViewOption;

// One cover record: how far the cover probes look.
struct HeroCoverParams {
    int32_t kind;     // 0 standing cover, 1 crouching cover
    float reserved1;  // 16 standing, 2 crouching; not read
    float sideReach;  // -10 left, +10 right, 0 without side
    float sideBandLow;
    int32_t side;  // 0 none, 1 left, 2 right
    float sideProbeOffset;
    float sideClearance;  // distance kept from the ends of the cover
    float endBandLow, endBandHigh;
    float gapBoxMinX, gapBoxMaxX, gapBoxLow, gapBoxHigh;
    float wallBandLow, wallBandHigh;
    int32_t reserved15;
};
static_assert(sizeof(HeroCoverParams) == 64);

extern const HeroCoverParams StandCoverParams;
extern const HeroCoverParams StandCoverParamsLeft;
extern const HeroCoverParams StandCoverParamsRight;
extern const HeroCoverParams CrouchCoverParams;
extern const HeroCoverParams CrouchCoverParamsLeft;
extern const HeroCoverParams CrouchCoverParamsRight;

// The record of a kind (0 standing, 1 crouching) for a side (1, 2, else none).
const HeroCoverParams* HeroCoverRecord(int32_t kind, int32_t side);

// The cover's lateral axis for heading h: the screen's right.
VxV3d CoverRight(float h);
// The direction of a side: -CoverRight for side 1, CoverRight for side 2,
// zero otherwise.
VxV3d CoverSideDirection(float h, int32_t side);
// The upright probe frame of a heading at a position.
VxMatrix CoverUprightFrame(float h, const VxV3d& pos);

// ---- sides ----

// The stick along the cover: 1 left, 2 right, 0 when the stick is not
// pushed sideways (within 45 degrees of forward or back, or |x| <= 0.4).
// *dir gets the stick's lateral push in the world, zero for 0.
int32_t HeroCoverStickSide(hero* h, VxV3d* dir);
// The side to work on: the direction of the animation (left 1, right 2);
// with an animation without direction the stick's side, else the kept one.
int32_t HeroCoverSelectSide(hero* h, int32_t stickSide);

// ---- ends and sides of the cover ----

bool CoverSideOpen(const VxV3d& position, const HeroCoverParams* record, float heading, float offset);
bool CoverSideOpenAt(const VxV3d& position, const HeroCoverParams* record, float offset, float heading);
// 0 along a wall, 1 at its left end, 2 at its right end, 3 both open.
int32_t HeroWallEndProbe(hero* h, const VxV3d& position, float heading);
bool CrouchSideOpen(const VxV3d& position, const HeroCoverParams* record, float heading, float offset);
// 1 or 2: the requested side is open; 4: low cover ahead to shoot over; 0.
int32_t HeroCrouchEndProbe(hero* h, const VxV3d& position, int32_t requestedSide, float heading,
                           float lowHeading);
bool LowCoverAhead(const VxV3d& position, float heading);
float CoverWallGap(const VxV3d& position, const HeroCoverParams* record, float heading);
float HeroCoverGapTarget(hero* h);
bool CoverWallHeading(const VxV3d& position, float* heading, VxV3d* direction, float startHeading, float low,
                      float high, float arc);
bool CoverWallHeadingAt(const VxV3d& position, float* heading, VxV3d* direction, float startHeading,
                        float low, float high, float arc);
float CoverEndDistance(hero* h, const VxV3d& position, const HeroCoverParams* record, float heading);
void CoverEndClearance(VxV3d* out, hero* h, const VxV3d& position, float heading);
float CrouchEndDistance(hero* h, const VxV3d& position, const HeroCoverParams* record, float heading);
void CrouchEndClearance(VxV3d* out, hero* h, const VxV3d& position, float heading);
bool CoverSidePathClear(const VxV3d& position, const HeroCoverParams* record, float* freeOut, float heading);
void CoverSidePushBack(VxV3d* out, const VxV3d& position, const HeroCoverParams* record, float heading);
void CrouchSidePushBack(VxV3d* out, const VxV3d& position, const HeroCoverParams* record, float heading);
float CoverTurnAngle(const VxV3d& position, const VxV3d& hitPoint, const VxMatrix* frame);
float CrouchGroundProbe(const VxV3d& position, fysx::TriangleSurface* surface, float heading);
bool StandCornerWallTest(const VxV3d& position, float heading);
bool CrouchCornerWallTest(const VxV3d& position, float heading);
bool LowObstacleTest(const VxV3d& position, float heading);
bool CoverCornerWallTest(const VxV3d& position, const HeroCoverParams* record, float heading);

// ---- corners ----

bool HeroFindCoverCorner(hero* h, const VxV3d& position, const HeroCoverParams* record, VxV3d* point,
                         float* heading, float startHeading);
// With a fresh press of the use control at a corner: stores the path and
// puts the hero into state 13 (standing) or 14 (crouching).
bool HeroTryTurnCorner(hero* h, const VxV3d& position, const HeroCoverParams* record, float heading);

// ---- aim ----

bool HeroCoverAimLimits(hero* h, float pitchMin, float pitchMax, float yawMin, float yawMax);
void HeroCoverAimDirection(hero* h, int32_t endClass);
// Aim points to the hero's left (1), right (2) of the cover heading, or
// straight (0).
int32_t HeroCoverAimSide(const hero* h);

// ---- move steps ----

float HeroWallCoverMove(hero* h, const HeroCoverParams* params);
float HeroWallCornerMove(hero* h, const HeroCoverParams* params);
float HeroCrouchCoverMove(hero* h, const HeroCoverParams* params);
float HeroCrouchCornerMove(hero* h, const HeroCoverParams* params);

// ---- the choice of state ----

// HeroChooseState's cover part, with the crouch control held: the cover
// states' own transitions and, from the open states, the search for a
// pillar or a wall.
int32_t HeroChooseCoverState(hero* h, int32_t current);

// ---- pillars ----

// The data of "iMsgSearchCylindricalCover".
struct PillarSearchQuery {
    VxV3d point;
    VxV3d direction;
    float cosLimit;
    float bestDistance;
    VXS::MG::CylindricalCover** result;
};

bool HeroSearchPillar(hero* h, const VxV3d& position, VXS::MG::CylindricalCover** slot, float heading,
                      float maxDistance, float halfAngle);
bool PillarStandTest(const hero* h, const VxV3d& position);
bool PillarCrouchTest(const hero* h, const VxV3d& position);
bool PillarPopUpTest(const hero* h, const VxV3d& position, float heading);
float HeroPillarCoverMove(hero* h, const HeroCoverParams* params);

}  // namespace VXS::hero
