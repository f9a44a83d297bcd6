/*
 * Turns a stick deflection into one of eight direction codes, and carries a body through one frame
 * of movement. HeroMoveStep integrates the velocity, cuts the displacement at a wall found by a
 * line test, pushes the result out of walls and settles it against the ground. Wall tests are
 * aimed by aimYaw, while the finished root frame takes yaw. The line test answers through the
 * shared fysx::CollisionHit, which must be read before another line test runs. The airGap left by
 * one step decides whether gravity acts in the next.
 */
#include "hero/heromotion.h"

#include <algorithm>
#include <cmath>

#include "fysx/queries.h"
#include "fysx/v3ops.h"
#include "fysx/worldcollision.h"
#include "hero/heroprobe.h"
#include "vpworld.h"

namespace VXS::hero {

namespace {

// The stick's range boundaries as stored: pi/8, 3pi/8, 5pi/8, 7pi/8.
constexpr float kStickPi8 = 0.392699f;
constexpr float kStick3Pi8 = 1.1781f;
constexpr float kStick5Pi8 = 1.9635f;
constexpr float kStick7Pi8 = 2.74889f;
constexpr float kStickDiagonal = 0.70710677f;  // sqrt(0.5)

namespace hmv = fysx::v3;

// Builds a level frame with orthonormal rows, as the probes require. Yaw 0 looks along +z and yaw
// pi/2 along +x, which matches a heading taken as atan2(x, z).
VxMatrix MotionYawFrame(float yaw, const VxV3d& pos) {
    VxMatrix m{};
    const float s = std::sin(yaw), c = std::cos(yaw);
    m.right = {c, 0, -s};
    m.up = {0, 1, 0};
    m.at = {s, 0, c};
    m.pos = pos;
    return m;
}

// The move probe's point for the feet at `q`.
VxV3d MotionProbePoint(const HeroMoveBody& body, const VxV3d& q) {
    const VxV3d ahead{std::sin(body.aimYaw), 0, std::cos(body.aimYaw)};
    const VxV3d right{std::cos(body.aimYaw), 0, -std::sin(body.aimYaw)};
    VxV3d p = hmv::AddScaled(hmv::AddScaled(q, ahead, body.probeOffset), right, body.sideOffset);
    p.y += kHeroProbeLift;
    return p;
}

}  // namespace

float HeroStickDeadZone(int32_t state) {
    switch (state) {
    case 0:
    case 2: return 0.165f;
    case 3: return 0.3f;
    case 6:
    case 8: return 0.4f;
    default: return 0.0f;
    }
}

int32_t HeroStickCodeOfAngle(float a) {
    // Neighbouring ranges share the same constant, so no angle falls between two of them. The back
    // range straddles the jump from pi to -pi, which is why it is the fallthrough and not a test.
    if (a >= -kStickPi8 && a < kStickPi8) return 1;
    if (a >= kStickPi8 && a < kStick3Pi8) return 8;
    if (a >= kStick3Pi8 && a < kStick5Pi8) return 7;
    if (a >= kStick5Pi8 && a < kStick7Pi8) return 6;
    if (a >= -kStick3Pi8 && a < -kStickPi8) return 2;
    if (a >= -kStick5Pi8 && a < -kStick3Pi8) return 3;
    if (a >= -kStick7Pi8 && a < -kStick5Pi8) return 4;
    return 5;
}

VxV3d HeroStickCodeDirection(int32_t code) {
    const float s = kStickDiagonal;
    switch (code) {
    case 0: return {0, 0, 0};
    case 1: return {0, 0, 1};
    case 8: return {s, 0, s};
    case 7: return {1, 0, 0};
    case 6: return {s, 0, -s};
    case 2: return {-s, 0, s};
    case 3: return {-1, 0, 0};
    case 4: return {-s, 0, -s};
    default: return {0, 0, -1};
    }
}

int32_t HeroStickCode(float x, float y, float deadZone, VxV3d* dir, float* angle) {
    if (angle) *angle = 0;
    float m = std::sqrt(x * x + y * y);
    if (m <= deadZone) {
        if (dir) *dir = {0, 0, 0};
        return 0;
    }
    // The deflection is capped at 1 but not rescaled past the dead zone, so 0.2 against a dead
    // zone of 0.165 still gives a vector of length 0.2. For x = y = 0.5 the length is 0.707 and
    // the angle pi/4, so the code is 8 and the vector (0.5, 0, 0.5).
    m = std::min(m, 1.0f);
    const float length = std::sqrt(x * x + y * y);
    if (length != 0) {
        x /= length;
        y /= length;
    }
    const float a = std::atan2(x, y);
    if (angle) *angle = a;
    const int32_t code = HeroStickCodeOfAngle(a);
    if (dir) *dir = hmv::Scale(HeroStickCodeDirection(code), m);
    return code;
}

VxV3d HeroIntegrateSteps(VxV3d* velocity, const VxV3d& accel, float dragXZ, float dragY, float dt) {
    VxV3d d{0, 0, 0};
    for (float left = dt; left > 0; left -= kHeroMotionStep) {
        const float t = std::min(left, kHeroMotionStep);
        const VxV3d v = *velocity;
        // The displacement uses the velocity from before this step's drag, plus half the
        // acceleration's gain. The velocity itself is damped first and accelerated after, so new
        // acceleration escapes drag until the next step.
        d = hmv::Add(d, hmv::Scale(hmv::AddScaled(v, accel, 0.5f * t), t));
        // Drag is stated per 1/60 s. With dragXZ 0.5 a full step halves the velocity, and a
        // remainder of 1/120 s multiplies it by 0.707.
        const float kxz = std::pow(dragXZ, t * 60), ky = std::pow(dragY, t * 60);
        velocity->x *= kxz;
        velocity->z *= kxz;
        velocity->y *= ky;
        *velocity = hmv::AddScaled(*velocity, accel, t);
    }
    return d;
}

VxV3d HeroSweepClip(const VxV3d& end, const VxV3d& displacement) {
    const float d = std::sqrt(hmv::Dot(displacement, displacement));
    if (d == 0) return displacement;
    const VxV3d u = hmv::Scale(displacement, 1 / d);
    const float length = d + kHeroSweepBack;
    const VxV3d start = hmv::AddScaled(end, u, -length);
    HeroLineTestSimple(&start, &end);
    const float f = fysx::CollisionHit.distance;
    // The fraction f runs from a start 5.5 behind the move, so 5.5 of the 11 subtracted undoes
    // that and the rest is clearance. For d = 20 and f = 0.8 the line is 25.5 long, the hit lies
    // 14.9 ahead of the move's start, and the reach is 9.4.
    const float reach = length * f - kHeroSweepStop;
    if (f < 1 && reach > 0) return hmv::Scale(u, reach);
    return displacement;
}

int32_t HeroShadowLevelOf(uint16_t flags) {
    // The lowest level wins when several flags are set.
    if (flags & fysx::kSurfaceShadowed1) return 1;
    if (flags & fysx::kSurfaceShadowed2) return 2;
    if (flags & fysx::kSurfaceShadowed3) return 3;
    if (flags & fysx::kSurfaceShadowed4) return 4;
    return 0;
}

void HeroPushOut(const HeroMoveBody& body, VxV3d* q) {
    for (int i = 0; i < 3; ++i) {
        // The frame is rebuilt from the moved position on each pass, because leaving one wall can
        // lead into another. The cylinder spans 7 to 20 above the feet; anything lower is left to
        // the ground search.
        const VxMatrix frame = MotionYawFrame(body.aimYaw, MotionProbePoint(body, *q));
        const VxV3d push = HeroProbeWallPush(&frame, kHeroPushRadius, kHeroPushHeight, kHeroPushRadius);
        *q = hmv::Sub(*q, push);
        if (hmv::IsZero(push)) break;
    }
}

float HeroMoveStep(HeroMoveBody* body, HeroMoveKind kind) {
    VxV3d p = body->root.pos;
    // 1. Stay over the collision world.
    if (const VpWorld* world = fysx::GetCollisionWorld()) {
        p.x = std::clamp(p.x, world->boundingBox.inf.x, world->boundingBox.sup.x);
        p.z = std::clamp(p.z, world->boundingBox.inf.z, world->boundingBox.sup.z);
    }
    // 2. The probe eases out ahead while the feet keep their place: one
    // step a tick (a loop would never end while the frame time is 0).
    const VxV3d ahead{std::sin(body->aimYaw), 0, std::cos(body->aimYaw)};
    if (body->probeOffset < 2.0f) {
        // The position moves back by the same g that the offset gains, so the probe point stays
        // where it was until the cap of 2 cuts in. From offset 0 at frameScale 1, g is 0.6.
        const float g = (2.0f - body->probeOffset) * 0.3f * body->frameScale;
        p = hmv::AddScaled(p, ahead, -g);
        body->probeOffset = std::min(body->probeOffset + g, 2.0f);
    }
    // 3. Integrate; gravity takes over the vertical while in the air.
    if (body->airGap > 0) body->accel.y = kHeroGravity;
    VxV3d d = HeroIntegrateSteps(&body->velocity, body->accel, body->dragXZ, body->dragY, body->frameDt);
    // 4. Clip at walls ahead, 5. push out of walls.
    d = HeroSweepClip(MotionProbePoint(*body, hmv::Add(p, d)), d);
    VxV3d q = p;
    if (kind == HeroMoveKind::kWalk) {
        q = hmv::Add(p, d);
        HeroPushOut(*body, &q);
    } else {
        const float length = std::sqrt(hmv::Dot(d, d));
        // A length of 10 gives three pieces of 3.33. Pieces stay shorter than the 5.5 push radius,
        // so successive cylinders overlap along the path. A zero move still counts as one piece,
        // which keeps the division valid and runs the push-out once.
        const int pieces = length > 0 ? int(std::ceil(length / kHeroDivePiece)) : 1;
        const VxV3d piece = hmv::Scale(d, 1.0f / float(pieces));
        for (int i = 0; i < pieces; ++i) {
            q = hmv::Add(q, piece);
            HeroPushOut(*body, &q);
        }
    }
    // 6. The ground.
    const VxMatrix feet = MotionYawFrame(body->aimYaw, q);
    const float h =
        HeroFindGround(&feet, &body->ground, kHeroGroundRadius, kHeroGroundBelow, kHeroGroundAbove);
    // Positive means the feet are above the ground, negative that they are below it.
    float gap = -h;
    // 7 to 9, by kind.
    switch (kind) {
    case HeroMoveKind::kWalk:
        if (gap < 0) {
            // Unless the body is falling, it rises only half way per step, which spreads a climb
            // over several frames: ground 4 above the feet lifts them by 2 and leaves a gap of -2.
            if (body->velocity.y >= -0.1f) gap *= 0.5f;
            q.y -= gap;
        } else if (gap < kHeroGroundReach) {
            // The snap covers only the distance gravity adds in one frame, about 0.027 at 1/60 s.
            // A larger gap stays open, so the next step applies gravity.
            if (gap < -kHeroGravity * body->frameDt * body->frameDt) {
                q.y -= gap;
                gap = 0;
            }
        } else {
            // A search that finds nothing returns -100, making the gap exactly 100 and landing
            // here. The position goes back to p, yet the gap is still reported, so the body counts
            // as airborne next time.
            q = p;
        }
        break;
    case HeroMoveKind::kDive: break;
    case HeroMoveKind::kDiveRoll:
        if (gap < 0) {
            gap *= 0.5f;
            body->velocity.y = 0;
            q.y -= gap;
        }
        break;
    }
    // 10. The root frame from the body's yaw.
    body->root = MotionYawFrame(body->yaw, q);
    body->airGap = gap;
    return gap;
}

}  // namespace VXS::hero
