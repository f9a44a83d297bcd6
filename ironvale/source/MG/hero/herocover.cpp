// The cover records and the helpers every cover state shares: sides, end
// and side probes, gaps, end clearance, the corner search and hand-over,
// the aim limits and the aim direction in cover.
#include "maths/mgmaths.h"
#include "hero/herocover.h"

#include <algorithm>
#include <cmath>

#include "animblend/heroanimtable.h"
#include "hero/hero.h"
#include "hero/heroaimcontrol.h"
#include "hero/herocamera.h"
#include "hero/heroprobe.h"

namespace VXS::hero {

//                                          kind r1  reach band side off  clr  eLo eHi gx0   gx1  gLo gHi wLo wHi r15
const HeroCoverParams StandCoverParams = {0, 16, 0, 7, 0, 0, 0, 12, 19, -3.5f, 3.5f, 8, 18, 8, 18, 0};
// The reach is negative to the left, but the probes take its absolute value; the side column, 1
// for left and 2 for right, decides the direction.
const HeroCoverParams StandCoverParamsLeft = {0,  16,    -10,  7, 1,  3.5f, 3.5f, 12,
                                              19, -3.5f, 3.5f, 8, 18, 8,    18,   0};
const HeroCoverParams StandCoverParamsRight = {0,  16,    10,   7, 2,  3.5f, 3.5f, 12,
                                               19, -3.5f, 3.5f, 8, 18, 8,    18,   0};
// The neutral records have side 0, on which the side and end probes return early, so their zero
// reach and offsets are not used there.
const HeroCoverParams CrouchCoverParams = {1, 2, 0, 2, 0, 0, 0, 6, 13, -3.5f, 3.5f, 2, 12, 4, 18, 0};
const HeroCoverParams CrouchCoverParamsLeft = {1,  2,     -10,  4, 1,  3.5f, 3.5f, 6,
                                               13, -3.5f, 3.5f, 2, 12, 4,    18,   0};
const HeroCoverParams CrouchCoverParamsRight = {1,  2,     10,   4, 2,  3.5f, 3.5f, 6,
                                                13, -3.5f, 3.5f, 2, 12, 4,    18,   0};

// Non-zero takes the pitch offset of the cover aim from altViewOffsets instead of viewOffsets.
int32_t AltViewOption = 0;

namespace {

// A box top up to this height counts as an empty box.
constexpr float kCoverEmptyTop = 0.010000001f;
// 30 degrees in radians, one step of the walk round a corner.
constexpr float kCoverArcStep = 0.5235988f;

VxV3d CvAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d CvScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
VxV3d CvCross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
VxV3d CvFacing(float h) { return {std::sin(h), 0, std::cos(h)}; }
VxV3d CvRaised(const VxV3d& p, float y) { return {p.x, p.y + y, p.z}; }

VxMatrix CvFrame(const VxV3d& right, const VxV3d& up, const VxV3d& at, const VxV3d& pos) {
    VxMatrix m;
    VxMatrixSetIdentity(&m);
    m.right = right;
    m.up = up;
    m.at = at;
    m.pos = pos;
    return m;
}

// The side frame: first axis vertical, second along the side, third F.
VxMatrix CvSideFrame(float h, int32_t side, const VxV3d& pos) {
    // For side 1 both the vertical and the side axis flip, which keeps the frame right-handed with
    // F as its third axis. The first axis then points down, so a box used with this frame must
    // reach equally far both ways in x.
    const VxV3d s = CoverSideDirection(h, side);
    return CvFrame(side == 1 ? VxV3d{0, -1, 0} : VxV3d{0, 1, 0}, s, CvFacing(h), pos);
}

// The slab frame: second axis along the side, third away from the cover.
VxMatrix CvSlabFrame(float h, int32_t side, const VxV3d& pos) {
    // The cross product points up for side 1 and down for side 2. The boxes used with it are
    // symmetric in x, so they cover the same heights either way.
    const VxV3d s = CoverSideDirection(h, side);
    const VxV3d back = CvScale(CvFacing(h), -1);
    return CvFrame(CvCross(s, back), s, back, pos);
}

bool CvSideOpenBand(const VxV3d& position, const HeroCoverParams* record, float heading, float offset,
                    float lift, float half) {
    if (!record || (record->side != 1 && record->side != 2)) return false;
    const VxMatrix f = CvSideFrame(heading, record->side, CvRaised(position, lift));
    // x is height, y runs along the side and z into the cover. Lift 16, half 3 and offset 3.5 give
    // a box from 13 to 19 high, 3.5 to 6.5 along the side, and from 5 behind the position to 10
    // ahead of it.
    const VxV3d mn{-half, offset, -5}, mx{half, offset + 3, 10};
    return HeroProbeBoxTop(&f, &mn, &mx) <= kCoverEmptyTop;
}

// The end distance along the record's side with the frame `lift` above the
// position and the box `half` wide; `open` tests the end.
template <typename Open>
float CvEndDistance(const VxV3d& position, const HeroCoverParams* record, float heading, float lift,
                    float half, Open open) {
    // Without a side there is no end to measure, and 0 comes back; 10 is the answer for a side
    // whose end was not found.
    if (!record || (record->side != 1 && record->side != 2)) return 0;
    const VxV3d s = CoverSideDirection(heading, record->side);
    const VxV3d f = CvFacing(heading);
    const VxMatrix frame = CvFrame(CvCross(s, f), s, f, CvRaised(position, lift));
    VxV3d mn{-half, 0, 0}, mx{half, 10, 10};
    int32_t slots[10];
    // Ten slots, each 1 wide along the side, tell where there is wall.
    HeroProbeHeightSlots(&frame, &mn, &mx, 10, slots, 1.0f);
    int n = 0;
    while (n < 10 && slots[n]) ++n;
    // The box is cut at the first empty slot, so that wall beyond a gap cannot count. With slots 1
    // to 4 filled and 5 empty it ends at 4, and the probe then gives the exact edge within that
    // run, say 3.6.
    mx.y = float(n);
    const float v = HeroProbeBoxTop(&frame, &mn, &mx);
    // An edge counts as an end only when the space just past it is open; otherwise the wall is
    // taken to go on for the whole 10.
    return open(v) ? v : 10.0f;
}

// b and c are the wall left to the left and right, d and e the clearances wanted there. A wall too
// short for both is centred on: b 2, c 4 with 3.5 each gives g 3 and a move of 1 to the right. On
// a longer wall only the short side is corrected: b 2, c 10 moves 1.5 to the right. A negative
// factor on left means a move to the right, and the reverse.
void CvEndClearance(VxV3d* out, float b, float c, float d, float e, float heading) {
    const VxV3d left = CvScale(CoverRight(heading), -1);
    const VxV3d right = CoverRight(heading);
    if (b + c <= d + e) {
        const float g = (b + c) / 2;
        if (b < g)
            *out = CvScale(left, b - g);
        else if (c < g)
            *out = CvScale(left, g - c);
        else
            *out = {0, 0, 0};
    } else if (b < d && c >= e) {
        *out = CvScale(left, b - d);
    } else if (b >= d && c < e) {
        *out = CvScale(right, c - e);
    } else {
        *out = {0, 0, 0};
    }
}

void CvPushBack(VxV3d* out, const VxV3d& position, const HeroCoverParams* record, float heading, float lift1,
                const VxV3d& mn1, const VxV3d& mx1, float lift2, const VxV3d& mn2, const VxV3d& mx2,
                float reach2) {
    if (!record || (record->side != 1 && record->side != 2)) {
        *out = {0, 0, 0};
        return;
    }
    const VxMatrix f1 = CvSlabFrame(heading, record->side, CvRaised(position, lift1));
    const VxMatrix f2 = CvSlabFrame(heading, record->side, CvRaised(position, lift2));
    const float free1 = HeroProbeBoxClearance(&f1, &mn1, &mx1);
    const float free2 = HeroProbeBoxClearance(&f2, &mn2, &mx2);
    // The slab that lacks more depth decides: free1 6 and free2 5 with reach2 6 give max(2, 1) =
    // 2. With both slabs clear to their full depth the push is 0.
    const float push = std::max(8 - free1, reach2 - free2);
    *out = CvScale(CoverSideDirection(heading, record->side), push);
}

// The wall profile over (-2, 0, 0)..(2, 20, 10): 8 columns of 0.5.
void CvWallProfile(const VxV3d& position, float heading, float top[8], float bottom[8]) {
    const VxMatrix f = CoverUprightFrame(heading, position);
    const VxV3d mn{-2, 0, 0}, mx{2, 20, 10};
    // The presets describe an empty column, its top below its bottom. A column the probe leaves
    // like this fails both corner wall tests, and in LowObstacleTest it is what passes for free
    // space.
    for (int i = 0; i < 8; ++i) {
        top[i] = 0;
        bottom[i] = 20;
    }
    HeroProbeWallProfile(&f, &mn, &mx, top, bottom, 0.5f);
}

bool CvWallHeading(bool nearest, const VxV3d& position, float* heading, VxV3d* direction, float startHeading,
                   float low, float high, float arc) {
    // The frame starts at low and the probe is given high - low, so both limits are heights above
    // the position.
    const VxMatrix f = CoverUprightFrame(startHeading, CvRaised(position, low));
    VxV3d d{0, 0, 0};
    const bool found = nearest ? HeroProbeNearestWall(&f, &d, high - low, 8, arc)
                               : HeroProbeWallDirection(&f, &d, high - low, 8, arc);
    // On failure both outputs keep their old values; either may be null.
    if (!found) return false;
    if (direction) *direction = d;
    // x before z, because heading 0 faces +z as in CvFacing.
    if (heading) *heading = std::atan2(d.x, d.z);
    return true;
}

// True when at least one of the three bits of 0xE0 is set; the range check comes first because the
// animation number indexes the table.
bool CvAnimHasCoverSet(int32_t anim) {
    return anim >= 0 && anim < VXS::MG::kHeroAnimRows &&
           (VXS::MG::HeroAnimTable[anim].stateFlags & 0xE0) != 0;
}

// One aim axis: inside the limits it follows the input and is clamped;
// outside it returns toward them at `rate`, or faster with the input.
float CvLimitAxis(float v, float e, float lo, float hi, float rate) {
    if (v >= lo && v <= hi) return std::clamp(v + e, lo, hi);
    if (v > hi) {
        // The way back ends on the limit instead of jumping past it: at 0.41 with hi 0.4 and rate
        // 0.02 the step is 0.01. Input toward the limits replaces a smaller step, so at 0.5 an
        // input of -0.05 gives 0.45; input further outward is ignored.
        float step = std::min(v - hi, rate);
        if (e < 0 && -e > step) step = -e;
        return v - step;
    }
    float step = std::min(rate, lo - v);
    if (e > 0 && e > step) step = e;
    return v + step;
}

float CvViewPitchOffset(const hero* h) { return (AltViewOption ? h->altViewOffsets : h->viewOffsets)[2]; }

}  // namespace

// Never null: a side other than 1 or 2 gives the neutral record, and a kind other than 0 the
// crouch records.
const HeroCoverParams* HeroCoverRecord(int32_t kind, int32_t side) {
    if (kind == 0)
        return side == 1 ? &StandCoverParamsLeft : side == 2 ? &StandCoverParamsRight : &StandCoverParams;
    return side == 1 ? &CrouchCoverParamsLeft : side == 2 ? &CrouchCoverParamsRight : &CrouchCoverParams;
}

// Heading 0 faces +z and gives -x here. This is the opposite of the first axis of
// CoverUprightFrame, so the two must not be mixed up when a sign is chosen.
VxV3d CoverRight(float h) { return {-std::cos(h), 0, std::sin(h)}; }

VxV3d CoverSideDirection(float h, int32_t side) {
    if (side == 1) return CvScale(CoverRight(h), -1);
    if (side == 2) return CoverRight(h);
    return {0, 0, 0};
}

VxMatrix CoverUprightFrame(float h, const VxV3d& pos) {
    return CvFrame({std::cos(h), 0, -std::sin(h)}, {0, 1, 0}, CvFacing(h), pos);
}

int32_t HeroCoverStickSide(hero* h, VxV3d* dir) {
    const float a = std::fabs(h->stickAngle);
    const float x = h->stickDir.x;
    if (a > 0.7853982f && a < 2.3561945f && std::fabs(x) > 0.4f) {
        // The stick's x is positive to the left: the push moves the hero
        // along -CoverRight by x.
        *dir = CvScale(CoverRight(h->coverYaw), -x);
        return x > 0 ? 1 : 2;
    }
    *dir = {0, 0, 0};
    return 0;
}

// An animation that has a direction of its own overrules the stick, so the side cannot switch in
// the middle of a move. Only a directionless one lets the stick choose, and with the stick at rest
// the present cover side stays.
int32_t HeroCoverSelectSide(hero* h, int32_t stickSide) {
    const int32_t a = h->HeroEffectiveAnim();
    const int32_t dir = a >= 0 && a < VXS::MG::kHeroAnimRows ? VXS::MG::HeroAnimTable[a].direction : 0;
    switch (dir) {
    case VXS::MG::kHeroLeft: return 1;
    case VXS::MG::kHeroRight: return 2;
    case VXS::MG::kHeroDirectionNone: return stickSide == 1 || stickSide == 2 ? stickSide : h->coverSide;
    default: return 0;
    }
}

// The standing band is fixed at heights 13 to 19 and does not come from the record's end band,
// unlike in CrouchSideOpen.
bool CoverSideOpen(const VxV3d& position, const HeroCoverParams* record, float heading, float offset) {
    return CvSideOpenBand(position, record, heading, offset, 16, 3);
}

// The same test with the last two arguments exchanged; both are floats, so the compiler will not
// notice a mix-up.
bool CoverSideOpenAt(const VxV3d& position, const HeroCoverParams* record, float offset, float heading) {
    return CoverSideOpen(position, record, heading, offset);
}

int32_t HeroWallEndProbe(hero* h, const VxV3d& position, float heading) {
    // The wall is looked for along coverYaw at heights 13 to 19, while the ends are tested along
    // the heading passed in.
    const VxMatrix f = CoverUprightFrame(h->coverYaw, CvRaised(position, 13));
    const VxV3d mn{-3, 0, 0}, mx{3, 6, 10};
    if (!HeroProbeWallFacing(&f, &mn, &mx)) return 0;
    const bool left = CoverSideOpen(position, &StandCoverParamsLeft, heading, 3.5f);
    const bool right = CoverSideOpen(position, &StandCoverParamsRight, heading, 3.5f);
    // Bit 1 is an open left end and bit 2 an open right end, so 3 means a wall open at both;
    // HeroCoverAimDirection reads its endClass by the same bits.
    return (left ? 1 : 0) + (right ? 2 : 0);
}

bool CrouchSideOpen(const VxV3d& position, const HeroCoverParams* record, float heading, float offset) {
    if (!record) return false;
    // The end band of 6 to 13 gives half 3.5 round the height 9.5.
    const float half = (record->endBandHigh - record->endBandLow) / 2;
    return CvSideOpenBand(position, record, heading, offset, (record->endBandLow + record->endBandHigh) / 2,
                          half);
}

int32_t HeroCrouchEndProbe(hero* h, const VxV3d& position, int32_t requestedSide, float heading,
                           float lowHeading) {
    const VxMatrix f = CoverUprightFrame(h->coverYaw, CvRaised(position, 3));
    const VxV3d mn{-3, 0, 0}, mx{3, 6, 10};
    // On the way into crouched cover at a cylinder the side tests run even when no wall faces the
    // hero.
    if (HeroProbeWallFacing(&f, &mn, &mx) || h->state == kHeroTakingCoverCylinderCrouch) {
        if (requestedSide == 1 &&
            CrouchSideOpen(position, &CrouchCoverParamsLeft, heading, CrouchCoverParamsLeft.sideProbeOffset))
            return 1;
        if (requestedSide == 2 && CrouchSideOpen(position, &CrouchCoverParamsRight, heading,
                                                 CrouchCoverParamsRight.sideProbeOffset))
            return 2;
    }
    // Reached also when the requested side is closed. The 4 stands apart from sides 1 and 2, and
    // an open side takes precedence over it.
    return LowCoverAhead(position, lowHeading) ? 4 : 0;
}

// The top of what stands in a narrow strip ahead must lie between 10 and 13. Lower does not count
// as cover here, and neither does higher: a top of 12 passes, 9 and 15 do not.
bool LowCoverAhead(const VxV3d& position, float heading) {
    const VxMatrix f = CoverUprightFrame(heading, position);
    const VxV3d mn{-1, 0, -5}, mx{1, 16, 10};
    const float v = HeroProbeBoxTop(&f, &mn, &mx);
    return v >= 10 && v <= 13;
}

float CoverWallGap(const VxV3d& position, const HeroCoverParams* record, float heading) {
    const VxV3d f = CvFacing(heading);
    const VxMatrix frame = CvFrame({std::cos(heading), 0, -std::sin(heading)}, f, {0, 1, 0}, position);
    // In this frame y points forward and z up, so the clearance is the distance to the wall, up to
    // 10, and the record's gap heights go into z.
    const VxV3d mn{record->gapBoxMinX, 0, record->gapBoxLow}, mx{record->gapBoxMaxX, 10, record->gapBoxHigh};
    return HeroProbeBoxClearance(&frame, &mn, &mx);
}

float HeroCoverGapTarget(hero* h) {
    const int32_t a = h->HeroEffectiveAnim();
    if (CvAnimHasCoverSet(a)) return 3;
    if (a == 83 || a == 144 || a == 171) {
        const float p = HeroAnimProgress(h);
        // Runs down from 7 at the start over 5 at a quarter to 3 at half the animation, where it
        // meets the constant below without a jump.
        if (p < 0.5f) return 7 - 8 * p;
    }
    return 3;
}

bool CoverWallHeading(const VxV3d& position, float* heading, VxV3d* direction, float startHeading, float low,
                      float high, float arc) {
    return CvWallHeading(true, position, heading, direction, startHeading, low, high, arc);
}

// Differs from CoverWallHeading only in the probe: that one takes the nearest wall, this one the
// wall direction probe.
bool CoverWallHeadingAt(const VxV3d& position, float* heading, VxV3d* direction, float startHeading,
                        float low, float high, float arc) {
    return CvWallHeading(false, position, heading, direction, startHeading, low, high, arc);
}

float CoverEndDistance(hero*, const VxV3d& position, const HeroCoverParams* record, float heading) {
    return CvEndDistance(position, record, heading, 16, 3,
                         [&](float v) { return CoverSideOpen(position, record, heading, v); });
}

float CrouchEndDistance(hero*, const VxV3d& position, const HeroCoverParams* record, float heading) {
    // 9.5 and 3.5 are the middle and half height of the crouch records' end band, 6 to 13. They
    // must change together with it, or the edge is measured at other heights than CrouchSideOpen
    // tests.
    return CvEndDistance(position, record, heading, 9.5f, 3.5f,
                         [&](float v) { return CrouchSideOpen(position, record, heading, v); });
}

void CoverEndClearance(VxV3d* out, hero* h, const VxV3d& position, float heading) {
    const float b = CoverEndDistance(h, position, &StandCoverParamsLeft, heading);
    const float c = CoverEndDistance(h, position, &StandCoverParamsRight, heading);
    CvEndClearance(out, b, c, StandCoverParamsLeft.sideClearance, StandCoverParamsRight.sideClearance,
                   heading);
}

void CrouchEndClearance(VxV3d* out, hero* h, const VxV3d& position, float heading) {
    const float b = CrouchEndDistance(h, position, &CrouchCoverParamsLeft, heading);
    const float c = CrouchEndDistance(h, position, &CrouchCoverParamsRight, heading);
    CvEndClearance(out, b, c, CrouchCoverParamsLeft.sideClearance, CrouchCoverParamsRight.sideClearance,
                   heading);
}

// Without a side nothing can be in the way: the answer is true and freeOut stays unwritten.
bool CoverSidePathClear(const VxV3d& position, const HeroCoverParams* record, float* freeOut, float heading) {
    if (!record || (record->side != 1 && record->side != 2)) return true;
    const float half = (20 - record->sideBandLow) / 2;
    // The band runs from sideBandLow up to 20: for 7, half is 6.5 and the middle lies at 13.5.
    const VxMatrix f = CvSlabFrame(heading, record->side, CvRaised(position, record->sideBandLow + half));
    const float reach = std::fabs(record->sideReach);
    const VxV3d mn{-half, 0, -1}, mx{half, reach, 3};
    const float free = HeroProbeBoxClearance(&f, &mn, &mx);
    if (freeOut) *freeOut = free;
    // The exact comparison relies on the probe giving back the full box depth when it meets
    // nothing.
    return free == reach;
}

void CoverSidePushBack(VxV3d* out, const VxV3d& position, const HeroCoverParams* record, float heading) {
    // The two slabs join at 13: heights 13 to 19 want 8 of free depth, heights 7 to 13 want 6.
    CvPushBack(out, position, record, heading, 16, {-3, 0, 0}, {3, 8, 3}, 10, {-3, 0, 0}, {3, 6, 3}, 6);
}

void CrouchSidePushBack(VxV3d* out, const VxV3d& position, const HeroCoverParams* record, float heading) {
    // Heights 6 to 10 want 8 of free depth, heights 2 to 6 want 4.
    CvPushBack(out, position, record, heading, 8, {-2, 0, -1}, {2, 8, 3}, 4, {-2, 0, -1}, {2, 4, 3}, 4);
}

float CoverTurnAngle(const VxV3d& position, const VxV3d& hitPoint, const VxMatrix* frame) {
    const float ax = frame->at.x, az = frame->at.z;
    const float dx = hitPoint.x - position.x, dz = hitPoint.z - position.z;
    const float aa = ax * ax + az * az, dd = dx * dx + dz * dz;
    // The clamp keeps rounding from pushing the cosine past 1, where acos has no result. hitPoint
    // must lie apart from position on the ground plane, as its distance is a divisor.
    const float c1 = std::clamp((ax * dx + az * dz) / std::sqrt(aa * dd), -1.0f, 1.0f);
    // The second angle comes from the length of the at axis over the distance: 1 over 2 gives 60
    // degrees. A hit nearer than that length is clamped to 1 and takes nothing off.
    const float c2 = std::clamp(std::sqrt(aa / dd), -1.0f, 1.0f);
    return std::acos(c1) - std::acos(c2);
}

float CrouchGroundProbe(const VxV3d& position, fysx::TriangleSurface* surface, float heading) {
    const VxMatrix f = CoverUprightFrame(heading, position);
    const VxV3d mn{-5, -10, -1}, mx{5, 3, 1};
    FloorColumn cols[10];
    HeroProbeFloorProfile(&f, &mn, &mx, 10, cols, 1.0f);
    float hmax = cols[0].height;
    for (int i = 1; i < 10; ++i) hmax = std::max(hmax, cols[i].height);
    // Picks the lowest of the columns within 1 of the highest: heights 0.4, 0 and -3 give 0. The
    // highest column itself qualifies, so best is set before it is used as an index.
    int best = -1;
    for (int i = 0; i < 10; ++i)
        if (cols[i].height >= hmax - 1 && (best < 0 || cols[i].height < cols[best].height)) best = i;
    if (surface) *surface = cols[best].surface;
    // The sign turns: floor 2 below the position returns 2, floor above it a negative value.
    return -cols[best].height;
}

// Each of the eight columns must have wall from 10 or lower up to 17 or higher, so one gap in the
// width of 4 is enough to refuse the corner.
bool StandCornerWallTest(const VxV3d& position, float heading) {
    float t[8], b[8];
    CvWallProfile(position, heading, t, b);
    for (int i = 0; i < 8; ++i)
        if (!(t[i] >= 17 && b[i] <= 10)) return false;
    return true;
}

bool CrouchCornerWallTest(const VxV3d& position, float heading) {
    float t[8], b[8];
    CvWallProfile(position, heading, t, b);
    // The third condition asks for 10 of height on its own: 4 to 12 meets the first two but spans
    // only 8, while 4 to 14 passes.
    for (int i = 0; i < 8; ++i)
        if (!(t[i] >= 10 && b[i] <= 5 && t[i] - b[i] >= 10)) return false;
    return true;
}

// True when no column rises above 7 and at least one has its bottom at 10 or more. With a top of 7
// or less that is the preset of an empty column, so some free space is required.
bool LowObstacleTest(const VxV3d& position, float heading) {
    float t[8], b[8];
    CvWallProfile(position, heading, t, b);
    bool high = false;
    for (int i = 0; i < 8; ++i) {
        if (t[i] > 7) return false;
        if (b[i] >= 10) high = true;
    }
    return high;
}

bool CoverCornerWallTest(const VxV3d& position, const HeroCoverParams* record, float heading) {
    if (!record) return false;
    if (record->kind == 0) return StandCornerWallTest(position, heading);
    if (record->kind == 1) return CrouchCornerWallTest(position, heading);
    return false;
}

bool HeroFindCoverCorner(hero*, const VxV3d& position, const HeroCoverParams* record, VxV3d* point,
                         float* heading, float startHeading) {
    if (!record || (record->side != 1 && record->side != 2)) return false;
    // The probes below are written for the engine's right vector R: the
    // corner on the screen's left (side 1) lies along +R.
    const bool alongR = record->side == 1;
    const float reach = std::fabs(record->sideReach);
    const float band = record->sideBandLow;
    // 1, 2. The end of the cover face.
    const float a = HeroWrapAngle(alongR ? startHeading - kPi / 2 : startHeading + kPi / 2);
    // The frame is turned a quarter so that it looks back at the end of the cover. For side 1 and
    // heading 0 it faces -x: the box then covers 0 to 5 toward the side, +x, and 0 to reach into
    // the cover, +z. Side 2 is the mirror image.
    VxV3d mn = alongR ? VxV3d{0, band, -5} : VxV3d{-reach, band, -5};
    VxV3d mx = alongR ? VxV3d{reach, 20, 0} : VxV3d{0, 20, 0};
    VxMatrix f = CoverUprightFrame(a, position);
    VxV3d e;
    if (!HeroProbeWallEdgePoint(&f, &mn, &mx, &e)) return false;
    // 3. The far face.
    const float dx = position.x - e.x, dz = position.z - e.z;
    // The distance from the corner is kept for the whole walk as the radius of the arc.
    const float r = std::sqrt(dx * dx + dz * dz);
    // The approach keeps 3 from the corner: nearer than that there is no
    // arc to walk.
    if (!(r >= 3)) return false;
    // Turned by 112.5 degrees, with the corner as origin and the radius as box size, to find where
    // the far face crosses.
    const float x = HeroWrapAngle(alongR ? startHeading - 1.9634954f : startHeading + 1.9634954f);
    mn = alongR ? VxV3d{0, band, -r} : VxV3d{-r, band, -r};
    mx = alongR ? VxV3d{r, 20, 0} : VxV3d{0, 20, 0};
    f = CoverUprightFrame(x, {e.x, position.y, e.z});
    VxV3d g;
    if (!HeroProbeWallEdgeCrossing(&f, &mn, &mx, &g)) return false;
    // 4. The target angle round the corner.
    const float l = std::atan2(g.x - e.x, g.z - e.z);
    // Leaves the end of the arc 3 away from the line through e and g: for r 5 the angle is
    // asin(0.6), and 5 * 0.6 = 3. A radius under 3 would have no such angle, hence the test above.
    const float s3 = std::asin(3 / r);
    const float c = HeroWrapAngle(alongR ? l + s3 : l - s3);
    // 5. The arc walk in 30 degree steps on level floor.
    float o = std::atan2(dx, dz);
    float previous = 0;
    VxV3d q{};
    for (int step = 0; step < 13; ++step) {
        o = HeroWrapAngle(alongR ? o - kCoverArcStep : o + kCoverArcStep);
        // dot and cross are the cosine and sine of c - o. The walk is over once o has passed c by
        // less than 90 degrees, and o is then set back to c. Side 1 from 90 to -20 degrees goes
        // 60, 30, 0, -30, and the last becomes -20. Without the dot test a target still far ahead
        // could look passed.
        const float dot = std::sin(o) * std::sin(c) + std::cos(o) * std::cos(c);
        const float cross = std::cos(o) * std::sin(c) - std::sin(o) * std::cos(c);
        const bool last = dot > 0 && (alongR ? cross > 0 : cross < 0);
        if (last) o = c;
        q = {e.x + r * std::sin(o), position.y, e.z + r * std::cos(o)};
        VxMatrix gf;
        VxMatrixSetIdentity(&gf);
        gf.pos = q;
        fysx::TriangleSurface surf{};
        const float height = HeroFindGround(&gf, &surf, 1, -100, 10);
        // Compared with the step before, so a gentle slope is accepted while a ledge or drop of
        // more than 1 ends the search. The first step is compared with 0.
        if (std::fabs(height - previous) > 1) return false;
        previous = height;
        if (last) break;
        // Twelve steps make a full circle; a target not met by the thirteenth is given up.
        if (step == 12) return false;
    }
    // 6. A wall must face the destination.
    const float n = HeroWrapAngle(alongR ? l - kPi / 2 : l + kPi / 2);
    float w;
    VxV3d wd;
    if (!CoverWallHeadingAt(q, &w, &wd, n, 1, 18, kPi / 4)) return false;
    // 7. Room to stand there.
    const VxV3d back = CvAdd(q, CvScale(CvFacing(w), -2.5f));
    const VxMatrix pf = CoverUprightFrame(w, CvRaised(back, 7));
    const VxV3d push = HeroProbeWallPush(&pf, 5.5f, 13, 5.5f);
    // A push of up to 1 is tolerated. The outputs are written only after this last test, so a
    // failed search leaves the caller's values as they were.
    if (std::sqrt(push.x * push.x + push.y * push.y + push.z * push.z) > 1) return false;
    *point = q;
    *heading = w;
    return true;
}

bool HeroTryTurnCorner(hero* h, const VxV3d& position, const HeroCoverParams* record, float heading) {
    // The button is asked first, which spares the probes in ticks without a press.
    if (!h->HeroControlPressed(7)) return false;
    VxV3d point;
    float w;
    if (!HeroFindCoverCorner(h, position, record, &point, &w, heading)) return false;
    // record is known to be non-null from here on, because the search above fails without one.
    if (!CoverCornerWallTest(point, record, w)) return false;
    // The left point goes first in both cases: for side 1 that is the new point, for side 2 the
    // present position.
    if (record->side == 1)
        h->HeroSetCornerPath(point, position);
    else if (record->side == 2)
        h->HeroSetCornerPath(position, point);
    else
        return false;
    if (record->kind == 0)
        h->state = kHeroTakingCoverWallTurningCorner;
    else if (record->kind == 1)
        h->state = kHeroTakingCoverCrouchTurningCorner;
    else
        return false;
    return true;
}

bool HeroCoverAimLimits(hero* h, float pitchMin, float pitchMax, float yawMin, float yawMax) {
    const float e = HeroAimPitch(h);
    // Pitch and yaw are limited separately; the return rates of 0.02 and 0.03 are scaled by
    // frameScale to suit the length of the tick.
    h->aimPitch = CvLimitAxis(h->aimPitch, e, pitchMin, pitchMax, h->frameScale * 0.02f);
    const float y = HeroAimYaw(h);
    h->coverAimYaw = CvLimitAxis(h->coverAimYaw, y, yawMin, yawMax, h->frameScale * 0.03f);
    // Saved before aimYaw is overwritten below, or the two would be equal.
    h->aimYawPrev = h->aimYaw;
    // coverAimYaw is relative to the cover and is what the limits apply to; aimYaw is the
    // resulting world heading.
    h->aimYaw = HeroWrapAngle(h->coverYaw + h->coverAimYaw);
    // False while the yaw is still on its way back into its limits; the pitch has no say in it.
    return h->coverAimYaw >= yawMin && h->coverAimYaw <= yawMax;
}

// Sets only the target in aimDir; HeroCoverAimCamera eases toward it, so this has to run before
// that call. An endClass outside 0 to 3 leaves aimDir alone.
void HeroCoverAimDirection(hero* h, int32_t endClass) {
    const float y = h->yaw;
    switch (endClass) {
    case 0: HeroCoverCameraAngle(h, h->aimPitch + CvViewPitchOffset(h), h->coverYaw); break;
    case 1:
    case 2:
    case 3:
        // The view swings 10 out to the side only if the open end is the one the hero is turned
        // to. With endClass 3 and coverSide 2 it goes right; with endClass 1 and coverSide 2 the
        // normal offset applies.
        if ((endClass & 1) && h->coverSide == 1)
            h->aimDir = CvScale(CoverRight(y), -10);
        else if ((endClass & 2) && h->coverSide == 2)
            h->aimDir = CvScale(CoverRight(y), 10);
        else
            HeroCoverCameraAngle(h, h->aimPitch + CvViewPitchOffset(h), y);
        break;
    default: break;
    }
}

int32_t HeroCoverAimSide(const hero* h) {
    const VxV3d r = CoverRight(h->coverYaw);
    // The dot product with CoverRight is negative on the left. Height plays no part, and an aimDir
    // without a sideways share gives 0.
    const float d = r.x * h->aimDir.x + r.z * h->aimDir.z;
    return d < 0 ? 1 : d > 0 ? 2 : 0;
}

}  // namespace VXS::hero
