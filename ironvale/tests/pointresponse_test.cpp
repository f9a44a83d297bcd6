// Point responses: bounce and slide, pull-back, the rod's axis-weighted
// friction, sticking, and the pacing of impact sounds.
#include <gtest/gtest.h>

#include "framework_run.h"
#include "fysx/pointresponse.h"
#include "fysx/surfaces.h"
#include "maths/mgmaths.h"
#include "vxssystem.h"

namespace pointresponse_test {

using namespace VXS::fysx;

// A hit of the move from `from` to `to` at fraction f on a surface with
// normal n of material 0 (friction 0.1, bounce 0.35).
struct Hit {
    Hit(const VxV3d& from, const VxV3d& to, float f, const VxV3d& n) : s(from), e(to) {
        q = MakeLineQuery(&s, &e, QueryStaticsAndWorld);
        q.best = f;
        q.hitNormal = n;
        q.hitPoint = {s.x + f * (e.x - s.x), s.y + f * (e.y - s.y), s.z + f * (e.z - s.z)};
    }
    VxV3d s, e;
    LineQuery q;
};

struct DefaultMaterial {
    DefaultMaterial() {
        SurfaceRecord* r = GetSurfaceRecord(0);
        r->friction = 0.1f;
        r->bounce = 0.35f;
    }
};

TEST(PointResponse, BounceSlideAndPullBack) {
    DefaultMaterial material;
    InitMathTables();
    struct Case {
        const char* name;
        VxV3d from, to;
        bool pullBack;
        bool moving;
        VxV3d start, end;
    };
    const Case cases[] = {
        // Straight down onto a floor at half way: the start moves down by
        // 0.485, the end bounces up with 0.35 of the speed.
        {"bounce", {0, 1, 0}, {0, 0, 0}, false, false, {0, 0.515f, 0}, {0, 0.865f, 0}},
        // k = 0.5 x 1.36 + 0.01 = 0.69 back along the path.
        {"pull-back", {0, 1, 0}, {0, 0, 0}, true, false, {0, 1, 0}, {0, 0.69f, 0}},
        // Sliding: the tangential part keeps 0.9, the normal part reflects.
        {"slide", {0, 1, 0}, {2, 0, 0}, false, false, {0.97f, 0.515f, 0}, {2.77f, 0.865f, 0}},
        // A moving proxy: the end goes just outside the hit point.
        {"moving", {0, 1, 0}, {0, 0, 0}, false, true, {0, 1, 0}, {0, 0.51f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hit h(c.from, c.to, 0.5f, {0, 1, 0});
        h.q.hitWhileMoving = c.moving;
        PointCollisionResponse(&h.q, 0, c.pullBack);
        EXPECT_NEAR(h.s.x, c.start.x, 1e-5f);
        EXPECT_NEAR(h.s.y, c.start.y, 1e-5f);
        EXPECT_NEAR(h.e.x, c.end.x, 1e-4f);
        EXPECT_NEAR(h.e.y, c.end.y, 1e-5f);
    }
    // The pull-back never reaches the whole path.
    Hit early({0, 1, 0}, {0, 0, 0}, 0.0f, {0, 1, 0});
    GetSurfaceRecord(0)->bounce = 1.0f;
    PointCollisionResponse(&early.q, 0, true);
    EXPECT_NEAR(early.e.y, 0.99999f, 1e-6f);
    GetSurfaceRecord(0)->bounce = 0.35f;
}

TEST(PointResponse, RodFrictionFollowsTheAxis) {
    DefaultMaterial material;
    InitMathTables();
    struct Case {
        VxV3d axis;
        float keptAlongX;  // of the tangential motion
    };
    // Along the axis 1 - 0.1 stays; across it 1 - 0.1 (1 - 0.9).
    const Case cases[] = {{{3, 0, 0}, 0.9f}, {{0, 0, 1}, 0.99f}};
    for (const Case& c : cases) {
        Hit h({0, 1, 0}, {2, 0, 0}, 0.5f, {0, 1, 0});
        VxV3d axis = c.axis;
        RodCollisionResponse(&h.q, &axis, 0, false, 0.9f);
        EXPECT_NEAR(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z, 1.0f, 1e-3f)
            << "normalised in place";
        EXPECT_NEAR(h.e.x - h.s.x, 2 * c.keptAlongX, 2e-3f);
        EXPECT_NEAR(h.e.y - h.s.y, 0.35f, 1e-5f);
    }
    Hit stick({0, 1, 0}, {0, 0, 0}, 0.5f, {0, 1, 0});
    StickCollisionResponse(&stick.q, 0);
    EXPECT_NEAR(stick.e.y, 0.515f, 1e-5f) << "k = 0.5 x 1.01 + 0.01";
    EXPECT_EQ(stick.s.y, 1.0f);
}

TEST(PointResponse, ImpactSoundsArePaced) {
    DefaultMaterial material;
    InitMathTables();
    WithFramework([] {
        ImpactSoundList& sounds = GetSurfaceRecord(0)->impactSounds[1];
        ASSERT_TRUE(sounds.Allocate(1));
        sounds.ids[0] = 3;
        struct Case {
            const char* name;
            VxV3d from, to;
            uint32_t list;
            uint32_t frameAdvance;
            bool plays;
        };
        const Case cases[] = {
            {"loud hit", {0, 1, 0}, {0, 0, 0}, 1, 0, true},
            {"loud hit the next frame", {0, 1, 0}, {0, 0, 0}, 1, 1, false},
            {"after the pause: a grazing hit", {0, 0.01f, 0}, {5, 0, 0}, 1, 40, false},
            {"list 0", {0, 1, 0}, {0, 0, 0}, 0, 0, false},
            {"loud again", {0, 1, 0}, {0, 0, 0}, 1, 0, true},
        };
        NextImpactSoundFrame = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            tickCounter += c.frameAdvance;
            const uint32_t before = NextImpactSoundFrame;
            Hit h(c.from, c.to, 0.5f, {0, 1, 0});
            PointCollisionResponse(&h.q, c.list, false);
            if (c.plays) {
                EXPECT_GE(NextImpactSoundFrame, tickCounter + 5);
                EXPECT_LE(NextImpactSoundFrame, tickCounter + 29);
            } else {
                EXPECT_EQ(NextImpactSoundFrame, before);
            }
        }
        sounds.Clear();
    });
}

}  // namespace pointresponse_test
