// The cover move steps: the hero's motion in cover, held at its gap from
// the cover and turned toward it, short of the ends of the cover, off low
// obstacles beside it and on the ground; and the corner walks.
#include <algorithm>
#include <cmath>

#include "animblend/heroanimtable.h"
#include "fysx/worldcollision.h"
#include "hero/hero.h"
#include "hero/herocover.h"
#include "hero/heromotion.h"
#include "hero/heroprobe.h"
#include "vpworld.h"

namespace VXS::hero {

namespace {

// Radians. A difference between the wall's heading and coverYaw at or below this turns nothing, so
// the yaw rests once it is nearly aligned.
constexpr float kMoveHalfDegree = 0.008726646f;
constexpr float kMoveCornerPiece = 0.59999996f;
constexpr float kMoveCornerGap = 3.0f;
constexpr float kMoveWallLost = 10.0f;

enum class CoverMoveKind { kWall, kCrouch };

// Unit vector in the ground plane: heading 0 faces +z and pi/2 faces +x.
VxV3d MvFacing(float h) { return {std::sin(h), 0, std::cos(h)}; }

// An effective animation outside the table, such as -1, counts as standing: MvOpen then drops the
// horizontal acceleration and MvCoverMove skips its turning and gap steps.
bool MvAnimMoves(const hero* h) {
    const int32_t a = h->HeroEffectiveAnim();
    return a >= 0 && a < VXS::MG::kHeroAnimRows && VXS::MG::HeroAnimTable[a].moves != 0;
}

// Steps 1 to 4: the probe offset, the world bounds, the acceleration of a
// standing animation and the integration. P gets the clamped position.
VxV3d MvOpen(hero* h, VxV3d* p) {
    h->probeOffset = h->probeOffset > -2 ? h->probeOffset + (-2 - h->probeOffset) * 0.3f : 2.0f;
    h->HeroRootPosition(p);
    // The clamp acts on the position before the step, in x and z only. With no collision world the
    // position passes through as it is.
    if (const VpWorld* world = fysx::GetCollisionWorld()) {
        p->z = std::clamp(p->z, world->boundingBox.inf.z, world->boundingBox.sup.z);
        p->x = std::clamp(p->x, world->boundingBox.inf.x, world->boundingBox.sup.x);
    }
    // Must come before the integration, which would otherwise read the acceleration left on a
    // standing hero.
    if (!MvAnimMoves(h)) h->accel.x = h->accel.z = 0;
    VxV3d d;
    HeroIntegrateMotion(&d, h);
    return d;
}

// Steps 9 to 11 with the ground `g` under Q: lifts the hero onto ground
// above its feet and writes the root frame.
float MvClose(hero* h, VxV3d q, float ground, bool alwaysHalve) {
    // `ground` is positive when the ground lies above q. Ground 4 gives -4; halved, the hero rises
    // 2 and -2 is returned. A hero already falling rises the full 4 unless alwaysHalve is set.
    // Ground below q leaves position and velocity alone and returns the positive drop.
    float result = -ground;
    if (result < 0) {
        if (alwaysHalve || h->velocity.y >= 0) result *= 0.5f;
        h->velocity.y = 0;
        q.y -= result;
    }
    // Without a root matrix the new position is lost, though the velocity change and the result
    // stand.
    if (VxMatrix* m = h->HeroRootMatrix()) {
        m->right = {std::cos(h->yaw), 0, -std::sin(h->yaw)};
        m->up = {0, 1, 0};
        m->at = {std::sin(h->yaw), 0, std::cos(h->yaw)};
        m->pos = q;
    }
    return result;
}

float MvGroundUnder(hero* h, const VxV3d& q) {
    VxMatrix f;
    VxMatrixSetIdentity(&f);
    f.pos = q;
    fysx::TriangleSurface surface{};
    const float g = HeroFindGround(&f, &surface, 1, -100, 10);
    HeroSetShadowLevel(h, surface.flags);
    return g;
}

float MvCrouchGround(hero* h, const VxV3d& q) {
    fysx::TriangleSurface surface{};
    // Negated so that ground above the feet is positive, as MvClose expects.
    const float g = -CrouchGroundProbe(q, &surface, h->coverYaw);
    HeroSetShadowLevel(h, surface.flags);
    return g;
}

// Each step works on the position the previous one left, so the order matters: shorten the step at
// the cover's end, turn and close the gap, clear the ends, then probe the ground under the final
// position.
float MvCoverMove(hero* h, const HeroCoverParams* params, CoverMoveKind kind) {
    const bool crouch = kind == CoverMoveKind::kCrouch;
    VxV3d p;
    VxV3d d = MvOpen(h, &p);
    // 5. Short of the end of the cover on the record's side.
    const float s =
        crouch ? CrouchEndDistance(h, p, params, h->coverYaw) : CoverEndDistance(h, p, params, h->coverYaw);
    if (s < 10) {
        const float len = std::sqrt(d.x * d.x + d.z * d.z);
        // With s 4 and a clearance of 3, a step of length 2 is cut to 1. With s 2 the allowance is
        // -1, and the step is reversed to back the hero off the end. The vertical part is
        // untouched.
        const float allowed = s - params->sideClearance;
        if (allowed < len) {
            const float nx = len > 0 ? d.x / len : 0, nz = len > 0 ? d.z / len : 0;
            d.x = allowed * nx;
            d.z = allowed * nz;
        }
    }
    VxV3d q{p.x + d.x, p.y + d.y, p.z + d.z};
    // 7. Along the cover.
    if (MvAnimMoves(h)) {
        float wallHeading;
        VxV3d dir;
        const float arc = crouch ? 0.5235988f : 0.7853982f;
        const float a = CoverWallHeading(q, &wallHeading, &dir, h->coverYaw, params->wallBandLow,
                                         params->wallBandHigh, arc)
                            ? HeroWrapAngle(wallHeading - h->coverYaw)
                            : 0;
        // Turns by 30 percent of the difference per call: 0.2 radians off turns 0.06. A failed
        // wall search gives 0 and keeps the yaw.
        if (std::fabs(a) > kMoveHalfDegree) h->coverYaw += 0.3f * a;
        h->coverYaw = HeroWrapAngle(h->coverYaw);
        const VxV3d f = MvFacing(h->coverYaw);
        if (CoverSidePathClear(q, params, nullptr, h->coverYaw)) {
            h->wallNormal = {-f.x, 0, -f.z};
            const float g = CoverWallGap(q, params, h->coverYaw);
            const float target = HeroCoverGapTarget(h);
            // Closes half the excess each call: gap 7 with target 3 moves the hero 2 toward the
            // cover. A hero nearer than the target is not pushed out here.
            if (g > target) {
                q.x += 0.5f * (g - target) * f.x;
                q.z += 0.5f * (g - target) * f.z;
            }
        } else {
            // Something beside the hero within the reach: follow a wall that
            // turns, keep off a low obstacle. The box's lateral axis is the
            // screen's right, as the record's reach is signed.
            VxMatrix frame = CoverUprightFrame(h->coverYaw, {q.x + f.x, q.y, q.z + f.z});
            frame.right = CoverRight(h->coverYaw);
            const float reach = params->sideReach;
            // The sign of the reach picks the side: 5 spans x 0 to 5, -5 spans -5 to 0. The frame
            // sits one unit ahead of the hero, so depth runs back from there.
            const VxV3d mn{std::min(reach, 0.0f), params->sideBandLow, -std::fabs(reach)};
            const VxV3d mx{std::max(reach, 0.0f), 20, 0};
            VxV3d hit;
            if (HeroProbeWallEdgePoint(&frame, &mn, &mx, &hit)) {
                VxMatrix gf;
                VxMatrixSetIdentity(&gf);
                gf.pos = {hit.x, q.y, hit.z};
                // The height found at the hit decides: 12 turns a crouching hero along the
                // obstacle but pushes a standing one away from it.
                if (HeroFindGroundHeight(&gf, 1, 0, 20) >= (crouch ? 10.0f : 19.0f)) {
                    const float turn = CoverTurnAngle(q, hit, &frame);
                    // A left obstacle (negative reach) lies toward increasing
                    // heading.
                    h->coverYaw = HeroWrapAngle(reach < 0 ? h->coverYaw + turn : h->coverYaw - turn);
                } else {
                    VxV3d push;
                    if (crouch)
                        CrouchSidePushBack(&push, q, params, h->coverYaw);
                    else
                        CoverSidePushBack(&push, q, params, h->coverYaw);
                    q = {q.x - push.x, q.y - push.y, q.z - push.z};
                }
            }
        }
    }
    // 8. Clear of both ends.
    VxV3d clear;
    if (crouch)
        CrouchEndClearance(&clear, h, q, h->coverYaw);
    else
        CoverEndClearance(&clear, h, q, h->coverYaw);
    // Applied before the ground probe, so the height is taken where the hero really ends up.
    q = {q.x + clear.x, q.y + clear.y, q.z + clear.z};
    // 9 to 11.
    return crouch ? MvClose(h, q, MvCrouchGround(h, q), true) : MvClose(h, q, MvGroundUnder(h, q), false);
}

// Spends the integrated displacement in short pieces, turning the heading and the direction of
// travel together so the path bends round the corner. A zero displacement skips the loop, so
// arrival is not tested and the state stays.
float MvCornerMove(hero* h, const HeroCoverParams* params, CoverMoveKind kind, int32_t arrival) {
    VxV3d p;
    const VxV3d d = MvOpen(h, &p);
    const VxV3d t = h->cornerPath[0];
    float r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    VxV3d n = r > 0 ? VxV3d{d.x / r, d.y / r, d.z / r} : VxV3d{0, 0, 0};
    VxV3d q = p;
    while (r > 0) {
        // A displacement of 1.5 is walked as 0.6, 0.6 and 0.3; the last piece brings r to exactly
        // 0.
        const float step = std::min(r, kMoveCornerPiece);
        // Distance is horizontal, but the snap takes the target's height too. The rest of the
        // displacement is dropped.
        if (std::hypot(t.x - q.x, t.z - q.z) < step) {
            q = t;
            h->state = arrival;
            break;
        }
        q = {q.x + step * n.x, q.y + step * n.y, q.z + step * n.z};
        float wallHeading;
        float a = CoverWallHeading(q, &wallHeading, nullptr, h->coverYaw, params->wallBandLow,
                                   params->wallBandHigh, 0.7853982f)
                      ? HeroWrapAngle(wallHeading - h->coverYaw)
                      : 0;
        a = std::fabs(a) > kMoveHalfDegree ? a * 0.3f : 0;
        h->coverYaw = HeroWrapAngle(h->coverYaw + a);
        const float c = std::cos(a), s = std::sin(a);
        // Rotates the direction by the same angle just added to coverYaw; without it the hero
        // would turn but keep walking straight.
        n = {n.x * c + n.z * s, n.y, -n.x * s + n.z * c};
        const VxV3d f = MvFacing(h->coverYaw);
        h->wallNormal = {-f.x, 0, -f.z};
        const float g = CoverWallGap(q, params, h->coverYaw);
        // Losing the wall also ends the walk, at the present position instead of the path point.
        if (g >= kMoveWallLost) {
            h->state = arrival;
            break;
        }
        // Unlike the straight move this corrects both ways: a gap of 2 pushes the hero out by 0.5.
        // The correction is not charged to r.
        q.x += 0.5f * (g - kMoveCornerGap) * f.x;
        q.z += 0.5f * (g - kMoveCornerGap) * f.z;
        r -= step;
    }
    // Here a falling crouched hero gets the full lift, where the straight crouch move halves it.
    if (kind == CoverMoveKind::kCrouch) return MvClose(h, q, MvCrouchGround(h, q), false);
    return MvClose(h, q, MvGroundUnder(h, q), false);
}

}  // namespace

float HeroWallCoverMove(hero* h, const HeroCoverParams* params) {
    return MvCoverMove(h, params, CoverMoveKind::kWall);
}

float HeroCrouchCoverMove(hero* h, const HeroCoverParams* params) {
    return MvCoverMove(h, params, CoverMoveKind::kCrouch);
}

// Sets the hero's state to kHeroTakingCoverWall on arrival or when the wall is lost; until then
// the state is left alone.
float HeroWallCornerMove(hero* h, const HeroCoverParams* params) {
    return MvCornerMove(h, params, CoverMoveKind::kWall, kHeroTakingCoverWall);
}

float HeroCrouchCornerMove(hero* h, const HeroCoverParams* params) {
    return MvCornerMove(h, params, CoverMoveKind::kCrouch, kHeroTakingCoverCrouch);
}

}  // namespace VXS::hero
