// The hero's collision probes: the small geometric questions the hero, its
// camera, its cover states and its pose ask of the level. Each probe is a
// pure function of its arguments and of the level's collision world and
// "FysxStatic" objects; nothing survives a call.
//
// Probe frames: every probe works in the local coordinates of a frame whose
// rows are right, up, at and pos (orthonormal rows; callers build them from
// a heading and the world's up axis). A world point p has the local
// coordinates x = (p - pos).right, y = (p - pos).up, z = (p - pos).at; local
// y is the probe's vertical axis, z its forward axis, x its sideways one.
// Local boxes are given by their max corner `sup` and min corner `inf`.
//
// The box probes test one local box against the collision world's
// triangles first and the static objects' triangles second, and hand every
// triangle that touches the box, in local coordinates, to an evaluator that
// keeps the probe's result in its record.
#pragma once

#include <cstdint>

#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "plcore/vxmatrix.h"
#include "vpcollis.h"

namespace VXS::hero {

// A face whose world normal has y above this is a floor (cos 45 degrees).
extern const float kProbeFloorCos;
// The edge probes' wall limit on the normal's y (cos 60 degrees).
constexpr float kProbeSteepCos = 0.49999997f;
// A wall within 10 degrees of the local z axis faces the probe squarely.
constexpr float kProbeFacingCos = 0.9848077f;
// The hero's line queries are lowered this much for the world test.
constexpr float kHeroLineOffset = 0.01f;
// The ignore mask of HeroLineTestSimple and of every box probe's object
// pass: OnlyCameraCollide.
constexpr uint32_t kHeroIgnoreMask = 4;
// Corners of a triangle clipped to a height slab, and to a box.
constexpr int kSlabClipCorners = 5;
constexpr int kBoxClipCorners = 9;

// A triangle handed to an evaluator, in world space.
struct ProbeTriangle {
    VxV3d corner0, corner1, corner2;
    VxV3d normal;                   // unit, as stored with the triangle
    fysx::TriangleSurface surface;  // 0 without surface data
};

// One element of HeroProbeFloorProfile's caller array.
struct FloorColumn {
    float height;  // set to the box's min.y by the probe first
    fysx::TriangleSurface surface;
};

struct HeroProbe;
// `local` is the triangle's corners in the probe frame, in its own order.
using ProbeEvaluator = void (*)(const VxV3d local[3], HeroProbe* probe, const ProbeTriangle* triangle);

// The record of one probe call (on the caller's stack). Each probe uses
// only the fields it names.
struct HeroProbe {
    VxV3d right, up, at, pos;
    ProbeEvaluator evaluator;  // null: triangles are only box-tested
    VxBBox box;                // local
    fysx::TriangleSurface surface;

    // Ground, push-out and slope probes.
    float bestHeight, radiusX, radiusZ, height;
    float bestDepth;
    VxV3d push;
    float reachSq, highestAngle;

    // Box extent and profile probes.
    float topHeight, bottomHeight;
    uint32_t touched;
    int32_t* slots;
    int32_t slotCount;
    float step;
    float* columnTop;
    float* columnBottom;
    int32_t columnSpan;  // columns of the wall profile that cover the box
    FloorColumn* columns;
    int32_t columnCount;
    float facing;
    float* heights;
    int32_t cellsX, cellsZ;
    float cellX, cellZ;

    // Wall direction and edge probes.
    float radiusSq, bestRatio;
    VxV3d bestPoint;
    float bestDistSq;
    VxV3d bestDir;
    float cosLimit, rightmost, leftmost;
    float leftCross, rightCross;
    float* depth;
    int32_t depthColumns, depthRows;
    float colStep, rowStep, nearestSq;
    VxV3d nearestPoint;
};

// ---- line tests ----

// The nearest hit of the segment among the static objects and the world's
// triangles whose surface flags miss `ignoreMask`, published in
// fysx::CollisionHit (its distance < 1: blocked at that fraction).
void HeroLineTest(const VxV3d* start, const VxV3d* end, uint32_t ignoreMask);
// HeroLineTest with ignore mask 4 (OnlyCameraCollide).
void HeroLineTestSimple(const VxV3d* start, const VxV3d* end);

// ---- the box probe procedure ----

// A record for `frame` and the local box `box` with every field zeroed.
HeroProbe MakeHeroProbe(const VxMatrix* frame, const VxBBox& box, ProbeEvaluator evaluator);
// Runs the world pass, then the object pass, over the probe's box.
void RunBoxProbe(HeroProbe* probe);
// The world axis-aligned bounds of a local box.
void ProbeBoxBounds(const VxMatrix* frame, const VxBBox* local, VxBBox* world);
// The triangle clipped to the box's y slab only (0..5 corners), and to the
// whole box, y then x then z (0..9 corners). Corners on a plane are inside.
int32_t ProbeClipToSlab(VxV3d* out, const VxBBox* local, const VxV3d tri[3]);
int32_t ProbeClipToBox(VxV3d* out, const VxBBox* local, const VxV3d tri[3]);
// Unit normal of (corner1 - corner0) x (corner2 - corner0); zero for a
// degenerate triangle.
VxV3d* ProbeTriangleNormal(VxV3d* out, const VxV3d tri[3]);
// The callbacks of the two passes; the data is the HeroProbe.
VpCollisionTriangle* ProbeWorldTriangle(VpIntersection* intersection, VpWorldSector* sector,
                                        VpCollisionTriangle* triangle, void* data, VxReal distance);
int ProbeObjectTriangle(const fysx::CollisionTriangleRef* triangle, void* data);

// ---- ground, push-out and slope ----

// The highest local height of geometry inside the vertical cylinder of
// radius r around the frame's y axis between yLow and yHigh; yLow when none.
// *surfaceOut gets the surface word of the triangle that gave it (0: none).
float HeroFindGround(const VxMatrix* frame, fysx::TriangleSurface* surfaceOut, float r, float yLow,
                     float yHigh);
float HeroFindGroundHeight(const VxMatrix* frame, float r, float yLow, float yHigh);
// The world displacement from the axis out to the deepest contact of
// geometry inside the elliptic cylinder (semi-axes rx, rz; heights 0..h);
// zero when nothing intrudes. The hero moves by its negative.
VxV3d HeroProbeWallPush(const VxMatrix* frame, float rx, float h, float rz);
// Minus the largest elevation angle (radians) of facing geometry within
// the reach |forward| in the vertical plane through `position` along
// `forward`; 0 when nothing rises above the position.
float HeroProbeBoxDepth(const VxV3d* position, const VxV3d* right, const VxV3d* forward);

// ---- box extents and profiles ----

// Highest point of geometry in the box above min.y; 0 when empty.
float HeroProbeBoxTop(const VxMatrix* frame, const VxV3d* min, const VxV3d* max);
// Lowest point above min.y; max.y - min.y when empty.
float HeroProbeBoxClearance(const VxMatrix* frame, const VxV3d* min, const VxV3d* max);
// The lowest and highest local y of geometry in the box when they differ.
bool HeroProbeBoxSpan(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, float* low, float* high);
// Any triangle touches the box.
bool HeroProbeBoxOccupied(const VxMatrix* frame, const VxV3d* min, const VxV3d* max);
// slots[0..count-1] = 0, then 1 for every unit band an edge passes through.
// A step of 0 or less marks nothing.
void HeroProbeHeightSlots(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, int32_t count,
                          int32_t* slots, float step);
// Per column of width `step` from min.x: the highest and lowest local y of
// facing, coverable wall geometry (empty: min.y and max.y). The arrays hold
// the columns taken from min.x while below max.x. A step of 0 or less
// leaves them as they were.
void HeroProbeWallProfile(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, float* top,
                          float* bottom, float step);
// Per column: the highest floor height and its surface word. A step of 0
// or less only sets the heights to min.y.
void HeroProbeFloorProfile(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, int32_t count,
                           FloorColumn* columns, float step);
// Some wall in the box has a horizontal normal within 10 degrees of local z.
bool HeroProbeWallFacing(const VxMatrix* frame, const VxV3d* min, const VxV3d* max);
// Per cell of a cellsX x cellsZ grid (row-major: z row, then x column): the
// highest facing geometry, from min.y. Cell sizes of 0 or less leave the
// cells at min.y.
void HeroProbeHeightGrid(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, int32_t cellsX,
                         int32_t cellsZ, float* heights, float cellX, float cellZ);

// ---- wall directions and edges ----

// The wall point within the radius max.x - min.x of the local y axis whose
// direction is nearest local z; its world position in *out.
bool HeroProbeWallEdgePoint(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, VxV3d* out);
// The same among the points where wall edges cross the radius circle.
bool HeroProbeWallEdgeCrossing(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, VxV3d* out);
// The world horizontal unit direction to the nearest wall point ahead.
bool HeroProbeWallDirection(const VxMatrix* frame, VxV3d* out, float height, float reach, float halfAngle);
// The same with the nearest points clamped to the edges' ends.
bool HeroProbeNearestWall(const VxMatrix* frame, VxV3d* out, float height, float reach, float halfAngle);
// As HeroProbeWallDirection, true only for a wall that also reaches both
// sides.
bool HeroProbeFlatWall(const VxMatrix* frame, VxV3d* out, float height, float reach, float halfAngle);
// acos(xl / radius) + acos(xr / radius) of the outermost crossings of a
// facing wall with the radius circle; pi when none.
float HeroProbeWallSides(const VxMatrix* frame, float height, float radius);
// depth[0..2n]: a tenth of the distance ahead of the nearest facing surface
// in each column at one height; kNoHitDistance where none. A negative n or
// a step of 0 or less leaves every depth at kNoHitDistance.
void HeroProbeDepthRow(const VxV3d* position, int32_t n, float* depth, float lift, float heading, float step);
// A rows x (2n + 1) grid of depths of facing surfaces; returns the local
// heading atan2(x, z) of the nearest facing point (0: none).
float HeroProbeDepthGrid(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, int32_t n, int32_t rows,
                         float* depth, float colStep, float rowStep);

// ---- sight cone ----

struct SightCone {
    VxV3d pos, right, up, at;
    float baseRadius;  // a
    float height;      // b
    float topRatio;    // h
    float hard, soft;
};

// How far a cone along the frame's local y stays clear: both fractions
// start at `fraction`; *hardOut and *softOut get them; returns the hard one.
float HeroProbeSightCone(const VxMatrix* frame, float* hardOut, float* softOut, float a, float b, float h,
                         float fraction);
VpCollisionTriangle* SightConeWorldTriangle(VpIntersection* intersection, VpWorldSector* sector,
                                            VpCollisionTriangle* triangle, void* data, VxReal distance);
int SightConeObjectTriangle(const fysx::CollisionTriangleRef* triangle, void* data);
bool SightConeBoxTest(SightCone* cone, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2);
void SightConeFaceTest(SightCone* cone, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2);
void SightConeBaseTest(SightCone* cone, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2);
void SightConeRimRays(SightCone* cone, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2);
void SightConeVertexTest(SightCone* cone, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2);
void SightConeEdgeTest(SightCone* cone, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2);

}  // namespace VXS::hero
