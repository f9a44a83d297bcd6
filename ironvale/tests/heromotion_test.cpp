// The hero's motion: the stick's eight directions, the integrator and the
// move step over small collision worlds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "InputDevices/ps2controller.h"
#include "animblend/heroanimtable.h"
#include "framework_run.h"
#include "fysx_world.h"
#include "hero/heromotion.h"
#include "heroprobe_scene.h"

namespace heromotion_test {

using namespace VXS::hero;
using fysxtest::Block;
using fysxtest::Floor;
using fysxtest::Triangle;
using fysxtest::WallZ;

// Each component of a unit vector on a diagonal, the square root of one half.
constexpr float kS = 0.70710677f;

// A deflection equal to the dead zone still counts as no input; 0.01 more reads as forward, code
// 1. With a dead zone of 0 the edge is the centred stick itself, so the same check covers both
// kinds of state.
TEST(HeroStick, DeadZoneByStateReadsAtItsEdgeAsNoInput) {
    struct Case {
        int32_t state;
        float deadZone;
    };
    const Case cases[] = {{0, 0.165f}, {2, 0.165f}, {3, 0.3f}, {6, 0.4f}, {8, 0.4f}, {1, 0}, {4, 0},
                          {5, 0},      {7, 0},      {9, 0},    {10, 0},   {12, 0},   {16, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        EXPECT_FLOAT_EQ(HeroStickDeadZone(c.state), c.deadZone);
        // The 9s are junk that must be overwritten: with code 0 the direction and the angle are
        // set to zero, not left as they were.
        VxV3d dir{9, 9, 9};
        float angle = 9;
        EXPECT_EQ(HeroStickCode(0, c.deadZone, HeroStickDeadZone(c.state), &dir, &angle), 0);
        EXPECT_EQ(dir.x, 0);
        EXPECT_EQ(dir.z, 0);
        EXPECT_EQ(angle, 0);
        // Both outputs are optional, so a caller that wants the code alone may pass null for them.
        EXPECT_EQ(HeroStickCode(0, c.deadZone + 0.01f, HeroStickDeadZone(c.state), nullptr, nullptr), 1);
    }
}

// Code 1 covers the angles from -pi/8 up to but not including pi/8, and the other ranges are half
// open in the same way. Code 5 is the one that wraps: it starts at 7pi/8, runs through pi and goes
// on below -7pi/8.
TEST(HeroStick, RangesIncludeTheirLowerBoundOnly) {
    struct Case {
        float angle;
        int32_t code;
    };
    // The stored boundaries pi/8, 3pi/8, 5pi/8, 7pi/8 and their negatives.
    const auto below = [](float b) { return std::nextafter(b, -10.0f); };
    // The helper steps to the next float towards minus infinity, so for a negative boundary it
    // gives the larger turn: -0.392699 is still code 1 and the float just below it is code 2.
    const Case cases[] = {{0, 1},
                          {0.392699f, 8},
                          {below(0.392699f), 1},
                          {1.1781f, 7},
                          {below(1.1781f), 8},
                          {1.9635f, 6},
                          {below(1.9635f), 7},
                          {2.74889f, 5},
                          {below(2.74889f), 6},
                          {-0.392699f, 1},
                          {below(-0.392699f), 2},
                          {-1.1781f, 2},
                          {below(-1.1781f), 3},
                          {-1.9635f, 3},
                          {below(-1.9635f), 4},
                          {-2.74889f, 4},
                          {below(-2.74889f), 5},
                          {3.1415927f, 5},
                          {-3.1415927f, 5}};
    for (const Case& c : cases) EXPECT_EQ(HeroStickCodeOfAngle(c.angle), c.code) << "angle " << c.angle;
}

TEST(HeroStick, CodesFollowTheControllersSigns) {
    // The controller gives (128 - byte) / 128: byte 0 is full left on x and
    // full forward on y. The codes must name the same side as the walk the
    // locomotion plays for them.
    using VXS::InputDevices::StickAxis;
    struct Case {
        uint8_t xByte, yByte;
        int32_t code;
        const char* walk;  // the walk of that direction
        VxV3d dir;
    };
    // The straight cases take their expected length from StickAxis itself, because full deflection
    // need not be exactly 1.
    const float m = StickAxis(0);  // just below 1
    // Positive x is the hero's left. Byte 0 on x with y centred gives an angle of about +pi/2,
    // which lies between 3pi/8 and 5pi/8 and so is code 7. In the corners the stick is longer than
    // 1, so the direction is cut to unit length and each part is about kS.
    const Case cases[] = {
        {128, 0, 1, "H003_walk", {0, 0, m}},
        {0, 128, 7, "H120_WALK_LEFT", {m, 0, 0}},
        {255, 128, 3, "H121_WALK_RIGHT", {StickAxis(255), 0, 0}},
        {128, 255, 5, "H119_WALK_BACK", {0, 0, StickAxis(255)}},
        {0, 0, 8, "H169_WALK_45LEFT", {kS, 0, kS}},
        {255, 0, 2, "H171_WALK_45RIGHT", {-kS, 0, kS}},
        {0, 255, 6, "H177_WALK_BACK_45LEFT", {kS, 0, -kS}},
        {255, 255, 4, "H175_WALK_BACK_45RIGHT", {-kS, 0, -kS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.walk);
        VxV3d dir{};
        float angle = 0;
        const int32_t code = HeroStickCode(StickAxis(c.xByte), StickAxis(c.yByte), 0.165f, &dir, &angle);
        EXPECT_EQ(code, c.code);
        herotest::ExpectNearV(dir, c.dir, 2e-3f);
        int direction = -1;
        // Looks the walk up by name in the animation table. If no row has the name, direction
        // stays -1, which matches none of the codes, so a renamed row fails here.
        for (const auto& row : VXS::MG::HeroAnimTable)
            if (std::string(row.name) == c.walk) direction = row.direction;
        EXPECT_EQ(direction, code);
    }
}

// The direction is snapped to one of the eight, its length is the deflection capped at 1, and the
// angle stays as the stick gave it.
TEST(HeroStick, DeflectionScalesTheDirectionUpToOne) {
    struct Case {
        float x, y;
        VxV3d dir;
        float angle;
    };
    // For (0.3, 0.4) the length is 0.5 and the angle about 0.64, inside the range of code 8, so
    // the direction is the diagonal with 0.5 * kS on each axis. For x = -3 the length 3 is capped
    // to 1.
    const Case cases[] = {
        {0, 0.5f, {0, 0, 0.5f}, 0},
        {0, 2.0f, {0, 0, 1}, 0},
        {0.3f, 0.4f, {0.5f * kS, 0, 0.5f * kS}, std::atan2(0.3f, 0.4f)},
        {-3.0f, 0, {-1, 0, 0}, -1.5707964f},
    };
    for (const Case& c : cases) {
        VxV3d dir{};
        float angle = 9;
        HeroStickCode(c.x, c.y, 0.165f, &dir, &angle);
        herotest::ExpectNearV(dir, c.dir, 1e-6f);
        EXPECT_NEAR(angle, c.angle, 1e-6f);
    }
}

// With no time the drag factor is 0.5 to the power 0, which is 1, so neither the drag nor the push
// may touch the velocity. The tolerance of 0 asks for exact values.
TEST(HeroIntegrator, ZeroFrameTimeMovesNothing) {
    VxV3d v{3, 4, 5};
    const VxV3d d = HeroIntegrateSteps(&v, {100, kHeroGravity, 7}, 0.5f, 1.0f, 0);
    herotest::ExpectNearV(d, {0, 0, 0}, 0);
    herotest::ExpectNearV(v, {3, 4, 5}, 0);
}

TEST(HeroIntegrator, LongFrameRunsInSixtiethsAndTheRemainder) {
    const VxV3d a{1800, kHeroGravity, -600};
    VxV3d v{10, 20, -30};
    const VxV3d d = HeroIntegrateSteps(&v, a, 0.5f, 0.9f, 0.04f);
    // By hand: two steps of 1/60 and one of the rest.
    VxV3d rv{10, 20, -30}, rd{0, 0, 0};
    // 0.04 s is two steps of 0.01667 and a rest of about 0.00667.
    const float t3 = 0.04f - 2 * kHeroMotionStep;
    // The order matters: each step moves with the speed it began with, and drag and push change
    // the speed afterwards. On z the first step moves (-30 - 5) / 60 = -0.583 and leaves a speed
    // of -30 * 0.5 - 10 = -25. Drag is a power of the step's length, so the short last step loses
    // less speed.
    for (float t : {kHeroMotionStep, kHeroMotionStep, t3}) {
        rd.x += t * (rv.x + 0.5f * t * a.x);
        rd.y += t * (rv.y + 0.5f * t * a.y);
        rd.z += t * (rv.z + 0.5f * t * a.z);
        rv.x = rv.x * std::pow(0.5f, t * 60) + t * a.x;
        rv.z = rv.z * std::pow(0.5f, t * 60) + t * a.z;
        rv.y = rv.y * std::pow(0.9f, t * 60) + t * a.y;
    }
    herotest::ExpectNearV(d, rd, 1e-4f);
    herotest::ExpectNearV(v, rv, 1e-3f);
}

// The speed settles where a step's push makes up for its drag: v = v / 2 + 1800 / 60 gives v = 60.
TEST(HeroIntegrator, RunAccelerationWithHalfDragReachesSixty) {
    VxV3d v{0, 0, 0};
    // 200 frames are far more than needed, since the distance to 60 halves with every 1/60 s.
    for (int i = 0; i < 200; ++i) HeroIntegrateSteps(&v, {0, 0, 1800}, 0.5f, 1.0f, 1.0f / 30);
    EXPECT_NEAR(v.z, 60.0f, 1e-3f);
    EXPECT_EQ(v.x, 0);
    // Half the speed gone every 1/60 s with no push.
    HeroIntegrateSteps(&v, {0, 0, 0}, 0.5f, 1.0f, kHeroMotionStep);
    EXPECT_NEAR(v.z, 30.0f, 1e-3f);
}

// The lowest of the bits 0x8 to 0x40 decides when several are set: 0x18 gives 1 and 0x60 gives 3.
// Other bits don't count, so 0x87 gives 0.
TEST(HeroShadow, FirstShadowFlagGivesTheLevel) {
    struct Case {
        uint16_t flags;
        int32_t level;
    };
    const Case cases[] = {{0, 0}, {0x8, 1}, {0x10, 2}, {0x20, 3}, {0x40, 4}, {0x18, 1}, {0x60, 3}, {0x87, 0}};
    for (const Case& c : cases) EXPECT_EQ(HeroShadowLevelOf(c.flags), c.level) << c.flags;
}

// The body runs inside the framework with the triangles as the level's
// collision world.
void InWorld(const std::vector<Triangle>& triangles, const std::function<void()>& body,
             const std::vector<uint32_t>& surfaces = {}) {
    WithFramework([&] {
        // The scene lives only as long as this call, so a body must not keep anything that points
        // into the collision world. The body is run only once that world has been built.
        herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}), triangles, surfaces);
        if (scene.world && scene.world->ok) body();
    });
}

// A body standing at `pos` facing +z with its probe fully out.
HeroMoveBody Standing(const VxV3d& pos, float dt = 1.0f / 60) {
    HeroMoveBody b{};
    b.root = fysxtest::HeadingFrame(0, pos);
    b.velocity = {0, 0, 0};
    b.accel = {0, 0, 0};
    b.probeOffset = 2.0f;
    b.frameDt = dt;
    // The frame time counted in sixtieths of a second, so 1/30 gives 2. It describes the same
    // frame as frameDt, and a test that changes one by hand must change the other.
    b.frameScale = dt * 60;
    return b;
}

TEST(HeroMoveStep, SweepStopsTheProbeShortOfAWall) {
    struct Case {
        float wallZ;  // the probe's start is at z 0; the move is 10 along +z
        float move;   // what is left of it
    };
    // The clipped move ends 5.5 short of the wall: 8 - 5.5 = 2.5 and 9 - 5.5 = 3.5. The wall at 4
    // is already nearer than that, so the sweep leaves the move whole.
    const Case cases[] = {{30, 10}, {8, 2.5f}, {9, 3.5f}, {4, 10}};  // within 5.5 of the start: unclipped
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wallZ);
        InWorld(Floor(-20, -50, 50, -50, 50) + WallZ(c.wallZ, -20, 20, -10, 10), [&] {
            // The first argument is where the move would end and the second is the move itself,
            // which puts the start at 10 - 10 = 0.
            herotest::ExpectNearV(HeroSweepClip({0, 0, 10}, {0, 0, 10}), {0, 0, c.move}, 1e-3f);
        });
    }
}

TEST(HeroMoveStep, LandsSnapsLiftsAndCancelsByTheGap) {
    struct Case {
        const char* name;
        float startY;
        float dt;
        float velocityY;
        float gap;  // returned
        float endY;
    };
    const float dt = 1.0f / 30;  // snaps below 98.1 dt^2 = 0.109
    // The rows below the floor use a frame time of 0, so the fall speed of -5 selects the kind of
    // lift without first moving the body. The whole lift returns the gap found, -1, and ends at 0;
    // the half lift returns what remains, -0.5.
    const Case cases[] = {
        {"standing", 0, dt, 0, 0, 0},
        {"small drop snaps", 0.1f, dt, 0, 0, 0},
        {"higher stays in the air", 0.5f, dt, 0, 0.5f, 0.5f},
        {"below the floor, at rest: half the lift", -1, 0, 0, -0.5f, -0.5f},
        {"below the floor, falling: the whole lift", -1, 0, -5, -1, 0},
    };
    // Standing gives no acceleration, so nothing pulls the body down before the gap is measured.
    InWorld(Floor(0, -50, 50, -50, 50), [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HeroMoveBody b = Standing({0, c.startY, 0}, c.dt);
            b.velocity.y = c.velocityY;
            const float gap = HeroMoveStep(&b, HeroMoveKind::kWalk);
            EXPECT_NEAR(gap, c.gap, 1e-4f);
            EXPECT_NEAR(b.airGap, c.gap, 1e-4f);
            EXPECT_NEAR(b.root.pos.y, c.endY, 1e-4f);
        }
    });
}

TEST(HeroMoveStep, NoGroundWithinReachCancelsTheMove) {
    // A ledge over a drop of 150: running off it leaves the hero where it
    // stood.
    InWorld(Floor(0, -50, 50, -50, 10) + Floor(-150, -50, 50, 10, 200), [&] {
        HeroMoveBody b = Standing({0, 0, 9.5f});
        // One frame covers 120 / 60 = 2, from 9.5 to 11.5, which is past the ledge's edge at 10.
        b.velocity = {0, 0, 120};
        const float gap = HeroMoveStep(&b, HeroMoveKind::kWalk);
        // A gap at or above the reach is how the step reports that it found no ground.
        EXPECT_GE(gap, kHeroGroundReach);
        herotest::ExpectNearV(b.root.pos, {0, 0, 9.5f}, 1e-5f);
    });
    // A drop of 50 is followed.
    InWorld(Floor(0, -50, 50, -50, 10) + Floor(-50, -50, 50, 10, 200), [&] {
        HeroMoveBody c = Standing({0, 0, 9.5f});
        c.velocity = {0, 0, 120};
        // 50 is within reach but far too much to snap, so the hero keeps its height and the gap is
        // returned as it is.
        EXPECT_NEAR(HeroMoveStep(&c, HeroMoveKind::kWalk), 50.0f, 1e-3f);
        EXPECT_GT(c.root.pos.z, 11.0f);
    });
}

TEST(HeroMoveStep, RunningIntoAWallKeepsTheProbeOut) {
    InWorld(Floor(0, -50, 50, -50, 50) + WallZ(20, -30, 30, 0, 30), [&] {
        HeroMoveBody b = Standing({0, 0, 0}, 1.0f / 15);
        b.accel = {0, 0, 1800};
        // Keeps the furthest point of the whole run, not the last one, so a single frame too close
        // to the wall fails as well.
        float closest = 0;
        for (int i = 0; i < 60; ++i) {
            HeroMoveStep(&b, HeroMoveKind::kWalk);
            closest = std::max(closest, b.root.pos.z);
        }
        // The probe point rides 2 ahead of the feet and keeps 5.5 from the wall.
        EXPECT_LE(closest + 2.0f, 20 - kHeroPushRadius + 0.05f);
        // The lower bound shows that the hero did get to the wall; a body that never moved would
        // pass the check above.
        EXPECT_GT(closest + 2.0f, 20 - kHeroPushRadius - 1.0f);
        EXPECT_NEAR(b.root.pos.y, 0, 1e-4f);
    });
}

TEST(HeroMoveStep, PushOutMovesTheProbeClearOfAWall) {
    InWorld(Floor(0, -50, 50, -50, 50) + WallZ(20, -30, 30, 0, 30), [&] {
        HeroMoveBody b = Standing({0, 0, 15});  // probe at 17: 3 from the wall
        HeroMoveStep(&b, HeroMoveKind::kWalk);
        // The probe is pushed back from 17 to 14.5 and the feet go with it, from 15 to 12.5.
        EXPECT_NEAR(b.root.pos.z + 2.0f, 20 - kHeroPushRadius, 0.05f);
    });
}

// The offset grows by 0.6 for each unit of frameScale up to 2, and the feet go back so that the
// probe point stays put. At a scale of 4 the offset stops at 2, while the feet go back the full 4
// * 0.6 = 2.4.
TEST(HeroMoveStep, ProbeEasesOutOneStepATick) {
    InWorld(Floor(0, -50, 50, -50, 50), [&] {
        struct Case {
            float scale;
            float offset, z;
        };
        // frameScale 0 (a zero frame time) must not hang and changes nothing.
        const Case cases[] = {{1, 0.6f, -0.6f}, {0.5f, 0.3f, -0.3f}, {0, 0, 0}, {4, 2.0f, -2.4f}};
        for (const Case& c : cases) {
            HeroMoveBody b = Standing({0, 0, 0}, c.scale / 60);
            b.probeOffset = 0;
            HeroMoveStep(&b, HeroMoveKind::kWalk);
            EXPECT_NEAR(b.probeOffset, c.offset, 1e-5f) << c.scale;
            EXPECT_NEAR(b.root.pos.z, c.z, 1e-5f) << c.scale;
        }
    });
}

TEST(HeroMoveStep, StaysOverTheCollisionWorld) {
    InWorld(Floor(0, -50, 50, -50, 50), [&] {
        // There is no velocity here, so any change of place comes from the clamp to the world's
        // box. Each axis is clamped by itself.
        HeroMoveBody b = Standing({500, 0, -500});
        HeroMoveStep(&b, HeroMoveKind::kWalk);
        // The world's box reaches 1 past the floor; nothing is under that edge
        // within the ground radius, so the move is cancelled there.
        EXPECT_NEAR(b.root.pos.x, 51, 1e-4f);
        EXPECT_NEAR(b.root.pos.z, -51, 1e-4f);
    });
}

TEST(HeroMoveStep, RootFrameFollowsTheYawNotTheAim) {
    InWorld(Floor(0, -50, 50, -50, 50), [&] {
        HeroMoveBody b = Standing({0, 0, 0});
        b.yaw = 1.0f;
        b.aimYaw = -0.5f;
        HeroMoveStep(&b, HeroMoveKind::kWalk);
        // A yaw of 0 faces +z and a growing yaw turns towards +x. The aim yaw differs in sign, so
        // a frame built from it would fail on x.
        herotest::ExpectNearV(b.root.at, {std::sin(1.0f), 0, std::cos(1.0f)}, 1e-6f);
        herotest::ExpectNearV(b.root.right, {std::cos(1.0f), 0, -std::sin(1.0f)}, 1e-6f);
        herotest::ExpectNearV(b.root.up, {0, 1, 0}, 0);
    });
}

TEST(HeroMoveStep, DiveStepsReportTheGapAndTheRollLiftsByHalf) {
    struct Case {
        const char* name;
        HeroMoveKind kind;
        float startY, velocityY;
        float gap, endY, endVelocityY;
    };
    // A plain dive changes neither height nor fall speed, even below the floor. A roll below the
    // floor goes up by half the gap and loses its fall speed, though a walk falling at the same
    // speed takes the whole lift.
    const Case cases[] = {
        {"dive over the floor: no snap", HeroMoveKind::kDive, 0.05f, 0, 0.05f, 0.05f, 0},
        {"dive below the floor: no lift", HeroMoveKind::kDive, -1, -5, 1 * -1, -1, -5},
        {"roll below the floor", HeroMoveKind::kDiveRoll, -1, -5, -0.5f, -0.5f, 0},
        {"roll over the floor: no snap", HeroMoveKind::kDiveRoll, 0.05f, 0, 0.05f, 0.05f, 0},
    };
    InWorld(Floor(0, -50, 50, -50, 50), [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HeroMoveBody b = Standing({0, c.startY, 0}, 0);
            b.velocity.y = c.velocityY;
            EXPECT_NEAR(HeroMoveStep(&b, c.kind), c.gap, 1e-4f);
            EXPECT_NEAR(b.root.pos.y, c.endY, 1e-4f);
            EXPECT_NEAR(b.velocity.y, c.endVelocityY, 1e-4f);
        }
    });
}

TEST(HeroMoveStep, DiveIntoAThinWallIsStoppedPieceByPiece) {
    // A fast dive whose sweep finds the wall too close to clip: the pieces
    // of 4 keep the push-out from letting the hero through.
    InWorld(Floor(0, -50, 50, -50, 50) + WallZ(6, -30, 30, 0, 30) +
                fysxtest::Flipped(WallZ(6.2f, -30, 30, 0, 30)),
            [&] {
                HeroMoveBody b = Standing({0, 0, -1.5f}, 1.0f / 15);
                // 150 for 1/15 s is a move of 10, which would carry the probe from 0.5 to 10.5,
                // beyond both walls. The first piece ends at 4.5, still in front of the wall,
                // where the push-out can act.
                b.velocity = {0, 0, 150};
                // A drag factor of 1 keeps the full speed, so the move really is 10 long.
                b.dragXZ = 1.0f;
                HeroMoveStep(&b, HeroMoveKind::kDive);
                EXPECT_LT(b.root.pos.z + 2.0f, 6.0f);
            });
}

TEST(HeroMoveStep, GroundSurfaceIsReported) {
    const uint32_t shadowed3 = herotest::SurfaceWord(1, VXS::fysx::kSurfaceShadowed3);
    InWorld(Floor(0, -50, 50, -50, 50),
            [&] {
                HeroMoveBody b = Standing({0, 0, 0});
                HeroMoveStep(&b, HeroMoveKind::kWalk);
                // The flag set on the floor's triangles must come back through the ground found by
                // the step; level 3 is bit 0x20.
                EXPECT_EQ(HeroShadowLevelOf(b.ground.flags), 3);
            },
            {shadowed3, shadowed3});
}

}  // namespace heromotion_test
