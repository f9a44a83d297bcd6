// Ropes: parameters along the rope, the point count and length commands,
// the weighted constraint pass, grabbing, a rope hanging over a floor, and
// the "FysxRope" behaviour with its wake event, its AI lookup and its place
// in the manager's level-load check.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/fysxmanager.h"
#include "fysx/rope.h"
#include "fysx/worldcollision.h"
#include "fysx_clumps.h"
#include "fysx_objects.h"
#include "fysx_resources.h"
#include "fysx_world.h"
#include "mklevel.h"
#include "vxssystem.h"

namespace rope_test {

using namespace VXS::fysx;
using fysxtest::ManagerScope;
using mklevel::Packet;

constexpr float kPi = 3.14159265f;

// A rope of `count` points `spacing` apart hanging straight down from
// `anchor`, inactive.
void HangStraight(Rope& rope, uint32_t count, float spacing, const VxV3d& anchor = {0, 10, 0}) {
    // SetPointCount lays the points out with the segment length of the old count, so the length is
    // set twice. For 5 points 1 apart on a new rope: length 1 over one segment, then 4 over four
    // segments, which keeps the segment at 1.
    rope.SetLength(spacing);    // one segment of that length
    rope.SetPointCount(count);  // laid out with it
    rope.SetLength(spacing * float(count - 1));
    // The layout so far starts at height 0; the anchor moves the whole rope, so with y 10 the
    // points stand at 10, 9, 8 and so on.
    rope.SetAnchor(&anchor);
}

TEST(Ropes, ParametersMapOntoSegments) {
    WithFramework([] {
        ManagerScope scope;
        Rope rope;
        HangStraight(rope, 5, 1);
        // Five points make four segments, so 0.6 becomes 0.6 * 4 = 2.4: segment 2, fraction 0.4,
        // and y 10 - 2.4 = 7.6. Parameters outside 0 to 1 are clamped. The far end gives segment 4
        // with fraction 0, the last point itself, where no segment begins.
        const struct {
            float t;
            uint32_t segment;
            float fraction;
            float y;  // PointAtParam
        } cases[] = {
            {0.6f, 2, 0.4f, 7.6f}, {1, 4, 0, 6}, {-1, 0, 0, 10}, {0.25f, 1, 0, 9}, {7, 4, 0, 6},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.t);
            // Start values that no case expects, so an output left unwritten shows up.
            uint32_t segment = 99;
            float fraction = -1;
            rope.ParamToSegment(c.t, &segment, &fraction);
            EXPECT_EQ(segment, c.segment);
            EXPECT_NEAR(fraction, c.fraction, 1e-5f);
            VxV3d p{};
            rope.PointAtParam(&p, c.t);
            EXPECT_NEAR(p.y, c.y, 1e-5f);
        }
    });
}

TEST(Ropes, AdvanceParamMovesByFrameTimeOverLength) {
    WithFramework([] {
        ManagerScope scope;
        Rope rope;
        rope.SetLength(10);
        const float saved = frameTime;
        frameTime = 1.0f / 60;
        // The step is speed * frameTime / length, so 0.9 becomes 0.9 + 10 / 60 / 10 = 0.9166667.
        // Larger steps stop at the rope's ends, 0 and 1.
        const struct {
            float t, speed, want;
        } cases[] = {{0.9f, 10, 0.9166667f}, {0.9f, -1000, 0}, {0.5f, 1000, 1}, {0.5f, 0, 0.5f}};
        for (const auto& c : cases) EXPECT_FLOAT_EQ(rope.AdvanceParam(c.t, c.speed), c.want) << c.speed;
        frameTime = saved;
    });
}

TEST(Ropes, CountThenLengthSetsTheSegmentLength) {
    WithFramework([] {
        ManagerScope scope;
        Rope rope;
        // One segment of 10 at first, so the ten points are laid out 10 apart and the last hangs
        // at -90. Only the second SetLength divides by the nine segments.
        rope.SetLength(10);
        rope.SetPointCount(10);
        EXPECT_FLOAT_EQ(rope.segmentLength, 10) << "laid out with the segment of the old count";
        EXPECT_FLOAT_EQ(rope.GetPoints()[9].y, -90);
        rope.SetLength(10);
        EXPECT_FLOAT_EQ(rope.segmentLength, 10.0f / 9);
        EXPECT_FLOAT_EQ(rope.segmentLengthSq, (10.0f / 9) * (10.0f / 9));

        // The count stays within the two fixed buffers, whatever asks.
        const struct { uint32_t count, kept; } cases[] = {{0, 2}, {1, 2}, {32, 32}, {33, 32}, {1000, 32}};
        for (const auto& c : cases) {
            // At least two points means at least one segment, so the division of the length by the
            // segment count stays finite.
            rope.SetPointCount(c.count);
            EXPECT_EQ(rope.GetPointCount(), c.kept) << c.count;
            EXPECT_TRUE(std::isfinite(rope.segmentLength)) << c.count;
        }
    });
}

TEST(Ropes, AWeightMakesItsEndOfASegmentMoveLess) {
    WithFramework([] {
        ManagerScope scope;
        Rope rope;
        HangStraight(rope, 6, 1);
        // The weight is shared between the two ends of segment 3 by the fraction: 0.5 each on top
        // of a base of 1. The four results stand for points 2 to 5, from the neighbour above the
        // segment to the one below.
        rope.Attach(3, 1, 0.5f);
        float w[4];
        rope.ConstraintWeights(w);
        EXPECT_FLOAT_EQ(w[0], 1);
        EXPECT_FLOAT_EQ(w[1], 1.5f);
        EXPECT_FLOAT_EQ(w[2], 1.5f);
        EXPECT_FLOAT_EQ(w[3], 1);

        // The last segment stretched to twice its length: point 4 carries
        // half the weight, point 5 none.
        const struct {
            bool attached;
            float up5, down4;
        } cases[] = {{true, 0.9f, 0.6f}, {false, 0.75f, 0.75f}};
        // The two moves add up to 1.5 in both cases; the weights only decide the split, each point
        // taking the other's share. With 1.5 at point 4 and 1 at point 5, point 5 moves 1.5 * 1.5
        // / 2.5 = 0.9 and point 4 moves 1.5 * 1 / 2.5 = 0.6.
        for (const auto& c : cases) {
            HangStraight(rope, 6, 1);
            // The same rope serves both cases, so the second needs a weight of 0 to cancel the
            // attachment left by the first.
            rope.Attach(3, c.attached ? 1.0f : 0.0f, 0.5f);
            VxV3d* p = rope.GetPoints();
            p[5].y -= 1;
            // A single pass: point 3 stays at 7 although point 4 has moved up or down beside it,
            // which leaves the segment between them off its rest length until a later pass.
            rope.SatisfyConstraints();
            EXPECT_FLOAT_EQ(p[5].y, 4 + c.up5) << c.attached;
            EXPECT_FLOAT_EQ(p[4].y, 6 - c.down4) << c.attached;
            EXPECT_FLOAT_EQ(p[3].y, 7) << "segments at rest length are left alone";
        }
        EXPECT_TRUE(fysxtest::StopsWithFatal([&] { rope.Attach(6, 1, 0); }, 421,
                                             "Asked to attach to invalid rope segment"));
    });
}

TEST(Ropes, GrabbingAtAHandsHeight) {
    WithFramework([] {
        ManagerScope scope;
        Rope rope;
        HangStraight(rope, 5, 1);  // points at y 10, 9, 8, 7, 6 on x = 0
        rope.Activate();
        // A heading of kPi / 2 faces +x, towards the rope, and -kPi / 2 faces away. The fraction
        // found here counts up from the segment's lower end: y 7.25 between points at 8 and 7
        // gives 0.25. ParamToSegment counts the other way, down from the upper end. A hand level
        // with the last point, at y 6, already finds nothing.
        const struct {
            const char* name;
            VxV3d hand;
            float heading;
            float reach;
            bool found;
            int32_t segment;
            float fraction;
            float grabY;
        } cases[] = {
            {"at point 2's height: the segment below it, at its top", {-1, 8, 0}, kPi / 2, 5, true, 2, 1, 8},
            {"between points", {-1, 7.25f, 0}, kPi / 2, 5, true, 2, 0.25f, 7.25f},
            {"facing away", {-1, 8, 0}, -kPi / 2, 5, false, 0, 0, 0},
            {"out of reach", {-3, 8, 0}, kPi / 2, 2, false, 0, 0, 0},
            {"above the anchor", {-1, 10.5f, 0}, kPi / 2, 5, false, 0, 0, 0},
            {"below the end", {-1, 6, 0}, kPi / 2, 5, false, 0, 0, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The results start at -7, which no case produces, so a miss that writes to them is
            // caught.
            RopeGrabQuery q{c.hand, c.heading, 0.5f, c.reach, {-7, -7, -7}, -7, -7};
            EXPECT_EQ(rope.FindGrabPoint(&q), c.found);
            if (c.found) {
                EXPECT_EQ(q.segment, c.segment);
                EXPECT_FLOAT_EQ(q.fraction, c.fraction);
                EXPECT_FLOAT_EQ(q.grabPoint.y, c.grabY);
                EXPECT_FLOAT_EQ(q.grabPoint.x, 0);
                // The shortened reach is what lets one query go from rope to rope and keep the
                // nearest: a later rope has to be closer than the last hit. That is also why a
                // miss must leave it alone.
                EXPECT_FLOAT_EQ(q.reach, 1) << "narrowed to the distance found";
            } else {
                EXPECT_EQ(q.segment, -7) << "results untouched";
                EXPECT_EQ(q.reach, c.reach);
            }
        }

        // The nearest active rope wins; an inactive one is not asked.
        Rope far, inactive;
        HangStraight(far, 5, 1, {-3, 10, 0});
        far.Activate();
        HangStraight(inactive, 5, 1, {-2.5f, 10, 0});  // nearer, but not asked
        // From x = -2 facing -x, far is 1 away and the inactive rope 0.5, so the inactive one
        // would win if it were asked. The first rope, at x = 0, lies behind the hand.
        RopeGrabQuery q{{-2, 8, 0}, -kPi / 2, 0.5f, 5, {}, -1, 0};
        EXPECT_EQ(FindGrabbableRope(&q), &far);
        q.heading = kPi / 2;
        // The last search narrowed reach to 1; without this reset the rope at distance 2 would be
        // out of reach.
        q.reach = 5;
        EXPECT_EQ(FindGrabbableRope(&q), &rope);
        q.heading = 0;  // facing neither
        q.reach = 5;
        EXPECT_EQ(FindGrabbableRope(&q), nullptr);
    });
}

TEST(Ropes, AnActiveRopeHangsOverTheFloorAndComesToRest) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::TestWorld world(fysxtest::Floor(0, -50, 50, -50, 50));
        ASSERT_TRUE(world.ok);
        // The collision world and the rope settings are globals that outlive this test, so they
        // are put back at the end. CollisionWorld would otherwise point into a world that is gone.
        CollisionWorld = world.world;
        FysxRopeDamping = 0.05f;
        FysxRopeRestDistance = 1e-3f;  // above one step of gravity squared
        FysxRopeRestSteps = 30;
        Rope rope;
        HangStraight(rope, 9, 2, {0, 12, 0});  // 16 long, 12 above the floor
        // Swung out sideways, then let go.
        for (uint32_t i = 1; i < 9; ++i) rope.points[0][i] = rope.points[1][i] = {2.0f * float(i), 12, 0};
        // Both position buffers were given the same points, so the rope starts without any speed
        // of its own, whichever buffer the first step reads.
        rope.Activate();
        frameTime = 1.0f / 60;
        // Stops as soon as the rope leaves the active state. The limit of 1200 ticks, 20 seconds
        // of game time, keeps a rope that does not settle from hanging the test; the next check
        // then fails.
        for (int i = 0; i < 1200 && rope.GetState() == kFysxActive; ++i) FysxManager::Tick();
        EXPECT_EQ(rope.GetState(), kRopeResting);
        const VxV3d* p = rope.GetPoints();
        EXPECT_FLOAT_EQ(p[0].y, 12) << "the anchor holds";
        for (uint32_t i = 0; i < 9; ++i) EXPECT_GT(p[i].y, -0.05f) << "point " << i << " above the floor";
        // With 16 of rope under an anchor at 12, at least 4 has nowhere to hang and must end up on
        // the floor.
        EXPECT_LT(p[8].y, 1) << "the end lies on the floor";
        // At rest nothing moves any more.
        const VxV3d end = p[8];
        FysxManager::Tick();
        EXPECT_EQ(rope.GetPoints()[8].y, end.y);
        // Waking clears the count of quiet steps, so the rope has to be quiet for the full 30
        // steps again before it rests.
        rope.SetState(kFysxActive);
        EXPECT_EQ(rope.quietSteps, 0u) << "woken";
        CollisionWorld = nullptr;
        FysxRopeDamping = FysxRopeRestDistance = 0;
        FysxRopeRestSteps = 0;
    });
}

// ------------------------------------------------------- "FysxRope"

FysxRope* MakeRope(const Packet& packet) {
    // The packet's bytes are kept in a local so that they last through Create. The cast gives null
    // when the class built is not a FysxRope, and the caller owns the result.
    const auto p = packet.Build();
    return dynamic_cast<FysxRope*>(VXS::CClassFactory::Create("FysxRope", AsPacket(p)));
}

Packet RopePacket() {
    Packet p;
    // The order of the commands matters: the count (command 2, four segments) comes before the
    // length (command 3), so the length is divided by the new count. Length and width arrive in
    // tenths of the rope's own values: 2.0 becomes 20 and 0.03 becomes 0.3.
    p.Create("FysxRope")
        .Scope("CSystemCommands")
        .String(0, "HOOK")
        .Command(1, fysxtest::MatrixBytes(fysxtest::MatrixAt({5, 40, 0})))
        .Scope("FysxRope")
        .String(0, "rope_wake")
        .Word(1, 0)
        .Word(2, 4)
        .Word(3, Real(2.0f))
        .Word(4, Real(0.03f))
        .Word(5, Real(0.5f))
        .Word(7, Real(3.0f))
        .String(8, "slide_down")
        .String(9, "arrived")
        .Word(10, Real(0.75f));
    return p;
}

TEST(FysxRopeBehaviour, CommandsWakeEventAndAILookup) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::ClumpResources models;
        models.AddEmpty("HOOK");
        std::unique_ptr<FysxRope> r(MakeRope(RopePacket()));
        ASSERT_NE(r, nullptr);
        Rope* rope = r->GetRope();
        EXPECT_EQ(VpClumpGetWorld(r->clump), nullptr) << "the rope draws itself";
        EXPECT_EQ(rope->GetPointCount(), 5u);
        EXPECT_FLOAT_EQ(rope->length, 20);
        EXPECT_FLOAT_EQ(rope->segmentLength, 5) << "the length command after the count";
        EXPECT_FLOAT_EQ(rope->width, 0.3f);
        EXPECT_FLOAT_EQ(rope->stiffness, 0.5f);
        EXPECT_FLOAT_EQ(rope->textureScale, 3);
        EXPECT_FLOAT_EQ(r->slideTarget, 0.75f);
        // The packet spells the name in small letters; both spellings give the same id because
        // event names ignore case.
        EXPECT_EQ(r->arrivalEvent, GameEventIdFromName("ARRIVED"));
        EXPECT_FLOAT_EQ(rope->anchor.x, 5);
        // The points are still 1 apart, as laid out by the count command, although segmentLength
        // is already 5. The length command does not move them.
        EXPECT_FLOAT_EQ(rope->GetEndPoint()->y, 40 - 4) << "laid out when the count changed";
        EXPECT_EQ(rope->GetState(), kFysxInactive);

        SendGameEvent(GameEventIdFromName("ROPE_WAKE"), nullptr);
        EXPECT_EQ(rope->GetState(), kFysxActive);

        // The sender passes an empty context with the event, and the rope answers by entering
        // itself as current.
        VXS::strategy::BehaviorContext lookup;
        SendGameEvent(GameEventIdFromName("SLIDE_DOWN"), &lookup);
        EXPECT_EQ(lookup.current, static_cast<VXS::strategy::BehaviorHandler*>(r.get()));
        VXS::strategy::BehaviorContext other;
        SendGameEvent(GameEventIdFromName("ROPE_WAKE"), &other);
        EXPECT_EQ(other.current, nullptr) << "the wake event is no AI lookup";

        // Segment counts beyond the buffers are kept within them.
        for (const auto& [segments, points] : {std::pair{0, 2u}, {-3, 2u}, {31, 32u}, {40, 32u}}) {
            // The count is taken as signed: -3 ends at the minimum of 2 points, where an unsigned
            // reading would be huge and end at 32. At the top, 31 segments need exactly the 32
            // points there are.
            const auto p = Packet().Scope("FysxRope").Word(2, uint32_t(segments)).Build();
            r->HandleAttributes(AsPacket(p));
            EXPECT_EQ(rope->GetPointCount(), points) << segments;
        }

        // A name that does not end inside its command is skipped; the
        // commands after it still apply.
        const auto cut = Packet()
                             .Scope("FysxRope")
                             .Command(0, {'w', 'a', 'k', 'e'})
                             .Command(8, {'s', 'l', 'i', 'd'})
                             .Word(5, Real(0.25f))
                             .Build();
        // Both names lack their terminator within 4 bytes, so the earlier event ids stay in force.
        r->HandleAttributes(AsPacket(cut));
        EXPECT_EQ(r->wakeEvent, GameEventIdFromName("ROPE_WAKE"));
        EXPECT_EQ(r->event, GameEventIdFromName("SLIDE_DOWN"));
        EXPECT_FLOAT_EQ(rope->stiffness, 0.25f);

        // Gone with its subscriptions.
        r.reset();
        EXPECT_EQ(GameEventBucketCount(GameEventIdFromName("ROPE_WAKE")), 0);
        EXPECT_EQ(GameEventBucketCount(GameEventIdFromName("SLIDE_DOWN")), 0);
        EXPECT_TRUE(RopeList->IsEmpty());
    });
}

TEST(FysxRopeBehaviour, ARopeLeftFromThePreviousLevelStopsTheNextLoad) {
    WithFramework([] {
        fysxtest::ClumpResources models;
        models.AddEmpty("HOOK");
        // Held by a plain pointer because the manager has to go before the rope does. The rope
        // list outlives it, so the next manager finds the leftover while it is being constructed.
        auto* manager = new FysxManager;
        std::unique_ptr<FysxRope> leftover(MakeRope(RopePacket()));
        ASSERT_NE(leftover, nullptr);
        delete manager;
        EXPECT_TRUE(fysxtest::StopsWithFatal(
            [] { new FysxManager; }, 623, "Global Rope List not empty on level load, contains 1 elements"));
        // No destructor runs for a manager whose constructor did not finish, so the flag is
        // cleared by hand before the next one is made.
        FysxManagerExists = false;
        // Destroying the rope takes it off the list, which is what lets the next manager load.
        leftover.reset();
        EXPECT_TRUE(RopeList->IsEmpty());
        ManagerScope next;  // loads now
    });
}

}  // namespace rope_test
