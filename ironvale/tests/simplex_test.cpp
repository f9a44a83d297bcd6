// Simplex bodies and simplex strings: rest shapes, the fixed step, rest,
// lifetime, velocities, sticky bodies, the descriptions on a clump's frames,
// the clump-and-body pair, and a crate that falls on a floor and settles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "framework_run.h"
#include "fysx/colproxy.h"
#include "fysx/simplex.h"
#include "fysx/simplexclump.h"
#include "fysx/v3ops.h"
#include "fysx/worldcollision.h"
#include "fysx_clumps.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "maths/mgmaths.h"
#include "pluginslots.h"
#include "syscommands.h"
#include "vpworld.h"
#include "vxsmsg.h"
#include "vxssystem.h"

namespace simplex_test {

using namespace VXS::fysx;
using fysxtest::DataClump;
using fysxtest::ManagerScope;

// The simplex settings for a test body, put back afterwards.
struct SimplexSettings {
    // The parameters hide the members of the same names here, so these lines write the new values
    // to the globals, while the members keep the old ones.
    SimplexSettings(float damping, float restDistance, uint32_t restSteps, float stepGravity) {
        FysxSimplexDamping = damping;
        FysxSimplexRestDistance = restDistance;
        FysxSimplexRestSteps = restSteps;
        FysxStepGravity = stepGravity;
    }
    // With no parameters in the way, the names now mean the members, so the saved values go back.
    // Nested settings unwind correctly because C++ destroys locals in reverse order.
    ~SimplexSettings() {
        FysxSimplexDamping = damping;
        FysxSimplexRestDistance = restDistance;
        FysxSimplexRestSteps = restSteps;
        FysxStepGravity = stepGravity;
    }
    // Default initialisers run before the constructor's body, so these members capture the globals
    // before they are overwritten. Moving the capture into the body after the assignments would
    // save the test's values instead.
    float damping = FysxSimplexDamping, restDistance = FysxSimplexRestDistance;
    uint32_t restSteps = FysxSimplexRestSteps;
    float stepGravity = FysxStepGravity;
};

// No gravity, no damping, never at rest.
struct FreeSpace : SimplexSettings {
    // A squared movement cannot be below a rest distance of -1, so no step counts as still. The
    // huge step count is a second bar to rest.
    FreeSpace() : SimplexSettings(0, -1, 1000000, 0) {}
};

// The constructors get a bare pointer without a length, so the list's size alone picks the class.
// Sizes other than 1, 2 and 3 fall to Simplex4, which means callers must then supply four points.
std::unique_ptr<Simplex> MakeBody(VpClump* clump, const std::vector<VxV3d>& rest) {
    switch (rest.size()) {
    case 1: return std::make_unique<Simplex1>(clump, rest.data());
    case 2: return std::make_unique<Simplex2>(clump, rest.data());
    case 3: return std::make_unique<Simplex3>(clump, rest.data());
    default: return std::make_unique<Simplex4>(clump, rest.data());
    }
}

// The newest positions of a body of any kind.
std::vector<VxV3d> Points(Simplex* s) {
    // The base class gives no point count here, so the concrete type decides it. Anything that is
    // not one of the first three is taken to have four points.
    const int n = dynamic_cast<Simplex1*>(s)   ? 1
                  : dynamic_cast<Simplex2*>(s) ? 2
                  : dynamic_cast<Simplex3*>(s) ? 3
                                               : 4;
    std::vector<VxV3d> out;
    for (int i = 0; i < n; ++i) {
        // Each concrete class is asked for its own points array, hence the repeated casts. The
        // index `current` selects the newest set of positions, which changes as the body steps, so
        // it is read afresh on every call.
        if (auto* b = dynamic_cast<Simplex1*>(s)) out.push_back(b->points[b->current][i]);
        if (auto* b = dynamic_cast<Simplex2*>(s)) out.push_back(b->points[b->current][i]);
        if (auto* b = dynamic_cast<Simplex3*>(s)) out.push_back(b->points[b->current][i]);
        if (auto* b = dynamic_cast<Simplex4*>(s)) out.push_back(b->points[b->current][i]);
    }
    return out;
}

// The flag is a global that Update reads, so it must be set first, and it keeps its value after
// the call. By default each call stands for a whole tick, which also brings the clump's matrix up
// to date.
void Step(Simplex* s, bool last = true) {
    FysxIsLastStep = last;
    s->Update();
}

// Entry k has k + 1 points: a point, a rod, a triangle and a tetrahedron. Later tests pick shapes
// by index, so the order matters.
const std::vector<VxV3d> kShapes[] = {
    {{0, 0, 0}},
    {{0, 0, 1}, {0, 0, -1}},
    {{1, 0, 1}, {0, 1, 1}, {-1, -1, 1}},
    {{1, -1, 1}, {-1, -1, 1}, {0, -1, -1}, {0, 1, 0}},
};

TEST(SimplexBody, RestStepsZeroRestsInTheFirstStepAndNeverMoves) {
    WithFramework([] {
        ManagerScope scope;
        // Zero required steps are reached at once, so the body rests despite gravity and a
        // velocity that would otherwise carry it 3/60 = 0.05 units a step in x. The gravity is -98
        // units/s^2 over one step squared: -98/3600 = -0.0272222.
        SimplexSettings settings(0, 0, 0, -0.0272222f);
        for (const auto& shape : kShapes) {
            DataClump c;
            DataClump::Place(c.root, {0, 10, 0});
            auto body = MakeBody(c.clump, shape);
            body->SetState(kSimplexActive);
            body->SetVelocity({3, 4, 5});
            // Taken after the velocity is set, so the comparison covers the steps alone.
            const std::vector<VxV3d> before = Points(body.get());
            for (int i = 0; i < 5; ++i) Step(body.get());
            EXPECT_EQ(body->state, uint32_t(kSimplexResting)) << shape.size();
            const std::vector<VxV3d> after = Points(body.get());
            // Comparing bytes rather than using a tolerance catches even a rounding change in a
            // position.
            EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(VxV3d)), 0)
                << shape.size();
        }
    });
}

TEST(SimplexBody, VelocityMovesEveryPointByASixtiethASecond) {
    WithFramework([] {
        ManagerScope scope;
        // At 60 steps a second this is 0.1, -0.2 and 0.05 units a step, different on each axis so
        // that swapped axes would show.
        const VxV3d v{6, -12, 3};
        struct Case {
            float damping;
            float perStep;  // fraction of v/60 moved each step
        };
        // Damping 0 keeps the whole velocity, and damping 1 removes it before the first move, so
        // the points stay put.
        for (const Case& k : {Case{0, 1}, Case{1, 0}}) {
            FreeSpace space;
            // Overrides the damping that FreeSpace has just set to 0. Its destructor still
            // restores the value from before the test, since that was saved first.
            FysxSimplexDamping = k.damping;
            for (const auto& shape : kShapes) {
                DataClump c;
                auto body = MakeBody(c.clump, shape);
                body->SetState(kSimplexActive);
                body->SetVelocity(v);
                std::vector<VxV3d> before = Points(body.get());
                for (int step = 1; step <= 3; ++step) {
                    Step(body.get());
                    const std::vector<VxV3d> now = Points(body.get());
                    for (size_t i = 0; i < now.size(); ++i) {
                        EXPECT_NEAR(now[i].x - before[i].x, v.x * kFysxStep * k.perStep, 1e-5f);
                        EXPECT_NEAR(now[i].y - before[i].y, v.y * kFysxStep * k.perStep, 1e-5f);
                        EXPECT_NEAR(now[i].z - before[i].z, v.z * kFysxStep * k.perStep, 1e-5f);
                    }
                    // Measures each step from the one before, so a velocity that grew or faded
                    // over the three steps would fail.
                    before = now;
                }
            }
        }
    });
}

TEST(SimplexBody, TheClumpMatrixIsWrittenOnlyOnTheLastStepOfATick) {
    WithFramework([] {
        ManagerScope scope;
        FreeSpace space;
        for (const auto& shape : kShapes) {
            DataClump c;
            auto body = MakeBody(c.clump, shape);
            body->SetState(kSimplexActive);
            body->SetVelocity({60, 0, 0});
            // The body itself moves 60/60 = 1 unit in this step, but the frame must still show 0.
            Step(body.get(), false);
            EXPECT_FLOAT_EQ(c.root->modelling.pos.x, 0) << shape.size();
            Step(body.get(), true);
            // The matrix catches up with both steps, 1 + 1 = 2 units, so the unwritten step is not
            // lost.
            EXPECT_NEAR(c.root->modelling.pos.x, 2, 1e-4f) << shape.size();
        }
    });
}

TEST(SimplexBody, LifetimeEndsInThe121stActiveStepAndComesBackUnlimited) {
    WithFramework([] {
        ManagerScope scope;
        FreeSpace space;
        VpWorld* main = VXS::CreateMainWorld();
        VpWorld* const saved = worldSlots[0];
        // Activating a body puts its clump into the world in slot 0, so the slot must be filled
        // before SetState.
        worldSlots[0] = main;
        {
            DataClump c;
            Simplex1 body(c.clump, nullptr);
            // Two seconds at 60 steps a second make 120 steps. The body is still active after the
            // 120th and goes inactive in the next, which also takes its clump out of the world.
            body.SetLifetime(true, 2.0f);
            body.SetState(kSimplexActive);
            EXPECT_EQ(VpClumpGetWorld(c.clump), main);
            for (int step = 1; step <= 120; ++step) Step(&body);
            EXPECT_EQ(body.state, uint32_t(kSimplexActive));
            Step(&body);
            EXPECT_EQ(body.state, uint32_t(kSimplexInactive));
            EXPECT_EQ(VpClumpGetWorld(c.clump), nullptr);
            // Activating again does not restart the two seconds: the lifetime is now unlimited,
            // and the clump returns to the world.
            body.SetState(kSimplexActive);
            EXPECT_EQ(body.lifetime, kSimplexUnlimited);
            EXPECT_EQ(VpClumpGetWorld(c.clump), main);
            // Ends the body's activity before the inner scope destroys it and its clump; the world
            // itself is destroyed only after that.
            body.SetState(kSimplexInactive);
        }
        worldSlots[0] = saved;
        VpWorldDestroy(main);
    });
}

TEST(SimplexBody, RodAxisTiesAndOrder) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            VxV3d a, b;
            uint32_t axis;
            float firstOnAxis;  // point 0's coordinate on the axis after the swap
        };
        // The axis is the one with the largest coordinate difference, and the points are ordered
        // so that this coordinate grows. In the first case z runs from 1 to -1, so the points swap
        // and point 0 has -1. In the last, dx = 5 is largest and -2 already comes first, so
        // nothing swaps.
        const Case cases[] = {
            {{0, 0, 1}, {0, 0, -1}, 2, -1},      // swapped: the axis coordinate grows
            {{1, 1, 0}, {-1, -1, 0.5f}, 1, -1},  // |dx| = |dy| > |dz|: y
            {{1, 0, 1}, {-1, 0.5f, -1}, 2, -1},  // |dx| = |dz| > |dy|: z
            {{-2, 0, 0}, {3, 1, 1}, 0, -2},      // x
        };
        for (const Case& k : cases) {
            DataClump c;
            const VxV3d rest[2] = {k.a, k.b};
            Simplex2 rod(c.clump, rest);
            EXPECT_EQ(rod.axis, k.axis);
            EXPECT_FLOAT_EQ(VXS::fysx::v3::Component(rod.restPoints[0], int(k.axis)), k.firstOnAxis);
        }
        DataClump c;
        const VxV3d rest[2] = {{0, 0, 1}, {0, 0, -1}};
        Simplex2 rod(c.clump, rest);
        EXPECT_FLOAT_EQ(rod.weights[0], 0.5f);
        EXPECT_FLOAT_EQ(rod.weights[1], 0.5f);
        // The points are 2 apart, and the field holds the square of that length.
        EXPECT_FLOAT_EQ(rod.restLengthSq, 4);
    });
}

TEST(SimplexBody, DegenerateShapesAreFatal) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            std::vector<VxV3d> rest;
            int line;
            const char* message;
        };
        // Coincident points span no line, plane or volume, so each size fails in its own solver. A
        // single point has nothing to solve and is left out.
        const Case cases[] = {
            {{{1, 2, 3}, {1, 2, 3}}, 434, "solver failed in Simplex2"},
            {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 845, "solve or invert failed in Simplex3."},
            {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1138, "Is tetrahedron planar?"},
        };
        for (const Case& k : cases) {
            DataClump c;
            // Both the reported line number and the message must match, so a change to either in
            // the simplex code needs this table changed too.
            EXPECT_TRUE(fysxtest::StopsWithFatal([&] { MakeBody(c.clump, k.rest); }, k.line, k.message))
                << k.line;
        }
    });
}

TEST(SimplexBody, TrianglesAndTetrahedraReseedTheGameGenerator) {
    WithFramework([] {
        ManagerScope scope;
        // Repeats the game generator's step from the seed 42. One draw gives (42 * 3877 + 29573) %
        // 139968 = 52439, and a second gives 102040. The largest product, about 543 million, still
        // fits in an int32_t.
        auto after = [](int draws) {
            int32_t x = 42;
            for (int i = 0; i < draws; ++i) x = (x * 3877 + 29573) % 139968;
            return x;
        };
        struct Case {
            std::vector<VxV3d> rest;
            int32_t seed;
        };
        const Case cases[] = {
            {kShapes[2], after(2)},  // one angle for each axis
            {kShapes[3], 42},        // solved at once: nothing drawn
            {kShapes[1], 777},       // a rod leaves the generator alone
        };
        for (const Case& k : cases) {
            DataClump c;
            // Set again for each case, because the case before may have reseeded it. As 777
            // differs from 42, a body that leaves the generator alone can be told from one that
            // reseeds it.
            UnitRandomSeed = 777;
            // The returned body is dropped at once; only what building it does to the generator
            // counts.
            MakeBody(c.clump, k.rest);
            EXPECT_EQ(UnitRandomSeed, k.seed) << k.rest.size();
        }
        // Leaves a fixed seed behind, so later random draws do not depend on which case ran last.
        UnitRandomSeed = 12345;
    });
}

TEST(SimplexBody, AngularVelocityTurnsTheBodyAndZeroTurnsNothing) {
    WithFramework([] {
        ManagerScope scope;
        FreeSpace space;
        // Starts at the rod, as a single point has no orientation to turn.
        for (size_t k = 1; k < 4; ++k) {
            DataClump c;
            auto body = MakeBody(c.clump, kShapes[k]);
            body->SetState(kSimplexActive);
            body->SetAngularVelocity({0, 0, 0});
            const std::vector<VxV3d> start = Points(body.get());
            Step(body.get());
            const std::vector<VxV3d> still = Points(body.get());
            for (size_t i = 0; i < still.size(); ++i) {
                EXPECT_FLOAT_EQ(still[i].x, start[i].x) << k;
                EXPECT_FLOAT_EQ(still[i].y, start[i].y) << k;
                EXPECT_FLOAT_EQ(still[i].z, start[i].z) << k;
            }
        }
        // A tetrahedron spun at 6 rad/s about y turns by about 0.1 rad a step
        // (position steps turn to first order, the constraints keep the
        // shape).
        DataClump c;
        auto body = MakeBody(c.clump, kShapes[3]);
        body->SetState(kSimplexActive);
        body->SetAngularVelocity({0, 6, 0});
        Step(body.get());
        // A turn about y leaves the right vector with cosine in x and sine, up to sign, in z, so
        // atan2 recovers the angle. The sign is dropped, so the direction of turn is not tested.
        // The expected size is 6/60 = 0.1 rad.
        const float angle = std::atan2(-c.root->modelling.right.z, c.root->modelling.right.x);
        EXPECT_NEAR(std::fabs(angle), 0.1f, 0.005f);
        EXPECT_NEAR(c.root->modelling.right.y, 0, 0.002f);
    });
}

TEST(SimplexBody, APointBelowTheWorldRestsAtOnce) {
    WithFramework([] {
        ManagerScope scope;
        // A rest distance of -1 rules out rest through stillness, so only leaving the world can
        // explain the state checked below.
        SimplexSettings settings(0, -1, 1000, -0.0272222f);
        fysxtest::TestWorld world(fysxtest::Floor(0, 50, 60, 50, 60));  // a floor far away
        CollisionWorld = world.world;
        DataClump c;
        // Starts 0.01 above the world's lower bound. One step of gravity moves it 0.0272, which
        // takes it about 0.017 below.
        DataClump::Place(c.root, {0, world.world->boundingBox.inf.y + 0.01f, 0});
        Simplex1 body(c.clump, nullptr);
        body.SetState(kSimplexActive);
        Step(&body);
        EXPECT_EQ(body.state, uint32_t(kSimplexResting));
        // Cleared before the test world goes out of scope, so the global does not point at a
        // destroyed world.
        CollisionWorld = nullptr;
    });
}

// A flat proxy slab (its top at y = 0) under a sticky triangle falling onto
// it, on the proxy-clump list.
constexpr const char* kSlab =
    "1 8 -5 -1 -5 5 -1 -5 5 -1 5 -5 -1 5 -5 0 -5 5 0 -5 5 0 5 -5 0 5 "
    "6 4 4 7 6 5 4 0 1 2 3 4 0 4 5 1 4 3 2 6 7 4 0 3 7 4 4 1 5 6 2";

TEST(SimplexBody, StickyTrianglesStayOnTheWorldAndRideOnProxies) {
    WithFramework([] {
        ManagerScope scope;
        SimplexSettings settings(0, -1, 1000000, -0.0272222f);
        // On a world floor: it stops where it hit, for good.
        {
            fysxtest::TestWorld world(fysxtest::Floor(0, -10, 10, -10, 10));
            CollisionWorld = world.world;
            DataClump c;
            DataClump::Place(c.root, {0, 2, 0});
            // The triangle's lowest point is its third, 1 below the clump's origin, so it starts 1
            // unit above the floor.
            Simplex3 body(c.clump, kShapes[2].data());
            body.SetSticky(true);
            body.SetState(kSimplexActive);
            body.SetVelocity({0, -20, 0});
            // At 20 units/s the body covers a third of a unit a step and reaches the floor in
            // about three steps. The limit of 200 only keeps a failing run from looping for ever.
            int steps = 0;
            while (!body.IsStuck() && steps < 200) Step(&body), ++steps;
            ASSERT_TRUE(body.IsStuck());
            // No attachment means that it stuck to the world itself; a proxy would be named here.
            EXPECT_EQ(body.attachedTo, nullptr);
            const std::vector<VxV3d> stuck = Points(&body);
            EXPECT_NEAR(stuck[2].y, 0, 0.1f) << "the lowest point stopped at the floor";
            for (int i = 0; i < 100; ++i) Step(&body);
            // Gravity is still on, yet a hundred steps must not change a single bit of the
            // positions.
            EXPECT_EQ(std::memcmp(stuck.data(), Points(&body).data(), 3 * sizeof(VxV3d)), 0);
            CollisionWorld = nullptr;
        }
        // On a proxy: it rides along, and falls from rest once the proxy is
        // gone.
        {
            // The world floor lies far below the slab, so the slab's top at y = 0 is met first and
            // there is room to fall later.
            fysxtest::TestWorld world(fysxtest::Floor(-50, -10, 10, -10, 10));
            CollisionWorld = world.world;
            DataClump slabModel;
            DataClump::AddProxy(slabModel.root, 1, kSlab);
            // Allocated on the heap so that it can be deleted midway, while the body is still
            // attached to it.
            auto* slab = new ColProxyClump;
            slab->Build(slabModel.clump, nullptr);
            slab->SetState(kFysxActive);
            slab->Update();
            DataClump c;
            DataClump::Place(c.root, {0, 2, 0});
            Simplex3 body(c.clump, kShapes[2].data());
            body.SetSticky(true);
            // Lets the body collide with proxies as well as with the world.
            body.SetHitProxies(true);
            body.SetState(kSimplexActive);
            body.SetVelocity({0, -20, 0});
            int steps = 0;
            while (!body.IsStuck() && steps < 200) Step(&body), ++steps;
            ASSERT_TRUE(body.IsStuck());
            EXPECT_EQ(body.attachedTo, &slab->parts[0]);
            const VxV3d stuckAt = body.Centre();
            // Moving the model's frame is not enough: the slab's Update must follow, and then the
            // body's step carries the body by the same 3 and 2 units.
            DataClump::Place(slabModel.root, {3, 2, 0});
            slab->Update();
            Step(&body);
            EXPECT_NEAR(body.Centre().x, stuckAt.x + 3, 1e-4f);
            EXPECT_NEAR(body.Centre().y, stuckAt.y + 2, 1e-4f);
            // The body is not told directly. Its next step finds the proxy gone and lets go.
            delete slab;
            Step(&body);
            EXPECT_FALSE(body.IsStuck());
            const float letGo = body.Centre().y;
            for (int i = 0; i < 10; ++i) Step(&body);
            // Gravity alone adds 0.0272 to the movement with each step, so ten steps from rest
            // fall about 0.0272 * 55 = 1.5 units, well past the 0.5 asked for.
            EXPECT_LT(body.Centre().y, letGo - 0.5f) << "falls from rest";
            CollisionWorld = nullptr;
        }
    });
}

// ------------------------------------------------------- simplex strings

TEST(SimplexStrings, DescriptionsBuildTheFirstBodyMet) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            const char* name;
            const char* text;
            int points;  // 0: no body
            std::vector<VxV3d> rest;
        };
        // The second number is the point count, followed by three reals a point; the first number
        // may be 0 or 9 without changing the result. More than four points are cut to four, while
        // a count below 1 gives no body. In the last case two points need six reals and only five
        // follow.
        const Case cases[] = {
            {"triangle", "0 3 1 0 1 0 1 1 -1 -1 1", 3, {{1, 0, 1}, {0, 1, 1}, {-1, -1, 1}}},
            {"seven points: the first four",
             "9 7 1 -1 1 -1 -1 1 0 -1 -1 0 1 0 5 5 5 6 6 6 7 7 7",
             4,
             {{1, -1, 1}, {-1, -1, 1}, {0, -1, -1}, {0, 1, 0}}},
            {"line ends deleted", "0 1 \r\n4 5 \n6", 1, {}},
            {"no point count", "0", 0, {}},
            {"empty", "", 0, {}},
            {"count 0", "0 0 1 2 3", 0, {}},
            {"count -2", "0 -2 1 2 3", 0, {}},
            {"a missing real", "0 2 1 0 0 -1 0", 0, {}},
        };
        for (const Case& k : cases) {
            DataClump c;
            DataClump::AddSimplex(c.root, 1, k.text);
            // The caller owns the new body, or gets null when the clump describes none.
            std::unique_ptr<Simplex> body(CreateSimplexFromClump(c.clump));
            if (k.points == 0) {
                EXPECT_EQ(body, nullptr) << k.name;
                continue;
            }
            ASSERT_NE(body, nullptr) << k.name;
            EXPECT_EQ(Points(body.get()).size(), size_t(k.points)) << k.name;
            EXPECT_EQ(body->state, uint32_t(kSimplexInactive)) << k.name;
            if (auto* t = dynamic_cast<Simplex3*>(body.get())) {
                for (int i = 0; i < 3; ++i) {
                    EXPECT_FLOAT_EQ(t->restPoints[i].x, k.rest[i].x);
                    EXPECT_FLOAT_EQ(t->restPoints[i].y, k.rest[i].y);
                    EXPECT_FLOAT_EQ(t->restPoints[i].z, k.rest[i].z);
                    EXPECT_NEAR(t->weights[i], 1.0f / 3, 1e-6f);
                }
            }
            if (auto* t = dynamic_cast<Simplex4*>(body.get())) {
                for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(t->restPoints[i].z, k.rest[i].z);
            }
            if (auto* p = dynamic_cast<Simplex1*>(body.get())) {
                // The text's y of 5 is ignored for a single point; it takes the clump's origin
                // instead of its described position.
                EXPECT_FLOAT_EQ(p->points[p->current][0].y, 0) << "a point body sits at the clump's origin";
            }
        }
    });
}

TEST(SimplexStrings, FramesAreSearchedDepthFirstAndCounted) {
    WithFramework([] {
        ManagerScope scope;
        DataClump c;
        // The root announces none; the first child carries a rod, its child a
        // point, the second child a point under a prefixed name.
        DataClump::AddSimplex(c.root, 0, "0 1 0 0 0");
        // (A frame added last is its parent's first child.)
        VxFrame* b = c.AddChild(c.root);
        VxFrame* a = c.AddChild(c.root);
        VxFrame* deep = c.AddChild(a);
        // The string's name has an empty prefix and the count's name has "crate", yet both are
        // still recognised by what follows the dot.
        DataClump::AddString(a, ".CSimplexString", "0 2 0 0 1 0 0 -1");
        DataClump::AddInt(a, "crate.NumSimplexStrings", 1);
        DataClump::AddSimplex(deep, 1, "0 1 0 0 0");
        DataClump::AddSimplex(b, 1, "0 1 0 0 0");
        // Three frames announce one string each. The root carries a string too but announces 0, so
        // it is not counted.
        EXPECT_EQ(CountClumpSimplexStrings(c.clump), 3);
        // Done before the body is created, since creation takes the root's position of that
        // moment.
        DataClump::Place(c.root, {0, 7, 0});
        std::unique_ptr<Simplex> body(CreateSimplexFromClump(c.clump));
        ASSERT_NE(dynamic_cast<Simplex2*>(body.get()), nullptr) << "the rod on the first child";
        // Placed with the root frame's matrix.
        EXPECT_FLOAT_EQ(body->bound.centre.y, 7);
        // A description that gives no body ends the search there.
        DataClump d;
        // Added first, so it is searched second. Its description is good, which shows that the
        // search stops at the bad one rather than moving on.
        VxFrame* second = d.AddChild(d.root);
        VxFrame* first = d.AddChild(d.root);
        // One point needs three reals and only two are given.
        DataClump::AddSimplex(first, 1, "0 1 0 0");
        DataClump::AddSimplex(second, 1, "0 1 0 0 0");
        EXPECT_EQ(CreateSimplexFromClump(d.clump), nullptr);
    });
}

TEST(SimplexClumps, PairsCloneActivateAndDeactivate) {
    WithFramework([] {
        ManagerScope scope;
        SimplexSettings settings(0, -1, 1000, 0);
        VpWorld* main = VXS::CreateMainWorld();
        VpWorld* const saved = worldSlots[0];
        worldSlots[0] = main;
        DataClump model;
        DataClump::AddSimplex(model.root, 1, "0 1 0 0 0");
        {
            SimplexClump pair;
            ASSERT_TRUE(pair.init(model.clump));
            // The pair works on its own copy, so placing or activating it leaves the model alone.
            ASSERT_NE(pair.clump, model.clump);
            VxMatrix m = FysxIdentityMatrix;
            m.pos = {1, 2, 3};
            // One call must move both halves: the frame's matrix is checked through z and the
            // body's bound through y.
            pair.SetMatrix(m);
            EXPECT_FLOAT_EQ(VxFrameGetLTM(VpClumpGetFrame(pair.clump))->pos.z, 3);
            EXPECT_FLOAT_EQ(pair.simplex->bound.centre.y, 2);
            pair.Activate();
            EXPECT_EQ(VpClumpGetWorld(pair.clump), main);
            EXPECT_EQ(pair.simplex->state, uint32_t(kSimplexActive));
            pair.Deactivate();
            EXPECT_EQ(VpClumpGetWorld(pair.clump), nullptr);
            EXPECT_EQ(pair.simplex->state, uint32_t(kSimplexInactive));
            // Starts the body directly, bypassing the pair's Activate; Deactivate must still stop
            // it.
            pair.simplex->SetState(kSimplexActive);
            pair.Deactivate();  // in no world: only the body stops
            EXPECT_EQ(pair.simplex->state, uint32_t(kSimplexInactive));
        }
        EXPECT_TRUE(fysxtest::StopsWithFatal(
            [] {
                SimplexClump pair;
                pair.init(nullptr);
            },
            1460, "can't clone NULL clump"));
        worldSlots[0] = saved;
        VpWorldDestroy(main);
    });
}

// ----------------------------------------------------------------- crate

using fysxtest::SendTick;

// The manager's values that let bodies settle, as a level gives them:
// gravity 9.8 (-98 units/s^2), damping 0.01, rest distance 0.001 (above the
// mean squared movement that gravity alone adds in one step, 0.00074, which
// the still test sees before the floor stops it), rest after 10 still steps.
TEST(SimplexCrate, FallsBouncesAndSettlesOnTheFloor) {
    WithFramework([] {
        ManagerScope scope;
        // The zeros are only placeholders, soon replaced by the packet. The object is here to
        // restore the old values when the test ends.
        SimplexSettings settings(0, 0, 0, 0);
        const auto packet = mklevel::Packet()
                                .Create("FysxManager")
                                .Scope("FysxManager")
                                .Word(0, Real(9.8f))
                                .Word(2, Real(0.01f))
                                .Word(3, Real(0.001f))
                                .Word(4, 10)
                                .Build();
        scope.manager->HandleAttributes(AsPacket(packet));
        // The packet's positive 9.8 becomes -98: ten times larger and pointing down. One step then
        // adds 98/3600 = 0.0272 units, whose square is the 0.00074 mentioned above.
        EXPECT_FLOAT_EQ(FysxGravity, -98.0f);
        fysxtest::TestWorld world(fysxtest::Floor(0, -20, 20, -20, 20));
        CollisionWorld = world.world;
        DataClump crate;
        DataClump::AddSimplex(crate.root, 1, "0 4 1 -1 1 -1 -1 1 0 -1 -1 0 1 0");
        // The tetrahedron reaches 1 below its origin, so it starts with 5 units to fall.
        DataClump::Place(crate.root, {0, 6, 0});
        std::unique_ptr<Simplex> body(CreateSimplexFromClump(crate.clump));
        ASSERT_NE(body, nullptr);
        body->SetState(kSimplexActive);
        float lowest = 6, y = 6;
        bool fell = false, bounced = false;
        int frames = 0;
        while (body->state != kSimplexResting && frames < 600) {
            // Goes through the tick message rather than calling Update, so the manager itself
            // drives the steps.
            SendTick(1.0f / 60);
            ++frames;
            const float now = crate.root->modelling.pos.y;
            if (now < 5) fell = true;
            // Counts a rise only after the fall, from near the floor, and by more than 0.001 in
            // one frame, so tiny jitter is not taken for a bounce. Here `y` is still the previous
            // frame's height, so it must be updated after this test.
            if (fell && now > y + 1e-3f && y < 1.5f) bounced = true;
            lowest = std::fmin(lowest, now);
            y = now;
        }
        EXPECT_TRUE(fell);
        EXPECT_TRUE(bounced) << "it rises again after touching the floor";
        ASSERT_EQ(body->state, uint32_t(kSimplexResting)) << "at rest after " << frames << " frames";
        EXPECT_GT(lowest, 0.9f) << "the lowest point (1 below the centre) stays above the floor";
        // The centre ends 1 above the floor, the depth of the crate's lowest points.
        EXPECT_NEAR(y, 1, 0.1f);
        // A copy, not a reference, so that two more seconds of ticks can be compared with it byte
        // for byte.
        const VxMatrix settled = crate.root->modelling;
        for (int i = 0; i < 120; ++i) SendTick(1.0f / 60);
        EXPECT_EQ(std::memcmp(&settled, &crate.root->modelling, sizeof settled), 0) << "its matrix unchanged";
        // The body goes while its clump and the collision world still exist; the global is then
        // cleared before the test world is destroyed.
        body.reset();
        CollisionWorld = nullptr;
    });
}

}  // namespace simplex_test
