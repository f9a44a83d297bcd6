// "helicopter": the script's words on its coroutine (hover, flight along a
// path, the rope's length, messages), the rope eased to its length under
// "rope_node", the wake that happens once, the shots that glance off it and
// its own that are passed over, and a helicopter deleted mid-script.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "enemy/helicopter.h"
#include "framework_run.h"
#include "fysx/fysxmanager.h"
#include "fysx/queries.h"
#include "fysx/rope.h"
#include "fysx/splinepath.h"
#include "fysx/surfaces.h"
#include "fysx_objects.h"
#include "fysx_resources.h"
#include "game_events.h"
#include "mklevel.h"
#include "multitask/dsthread.h"
#include "soldier_resources.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace helicopter_test {
namespace {

using mklevel::Packet;
using VXS::enemy::helicopter;

constexpr float kTick = 1.0f / 60;

Packet HelicopterPacket(const std::string& script, const VxV3d& at = {0, 100, 0}) {
    return Packet()
        .Create("helicopter")
        .Scope("CSystemCommands")
        .String(0, "CHOPPER")
        .Command(1, fysxtest::MatrixBytes(fysxtest::MatrixAt(at)))
        .Scope("helicopter")
        .String(0, "Chopper")
        .String(1, script)
        .String(3, "chopper_rope");
}

std::unique_ptr<helicopter> MakeHelicopter(const Packet& packet) {
    const auto bytes = packet.Build();
    auto* made = VXS::CClassFactory::Create("helicopter", AsPacket(bytes));
    auto* h = dynamic_cast<helicopter*>(made);
    EXPECT_NE(h, nullptr);
    if (h) h->HandleAttributes(AsPacket(bytes));
    return std::unique_ptr<helicopter>(h);
}

int FreeThreads() {
    std::vector<int32_t> taken;
    while (!DsThreadNoneFree())
        taken.push_back(DsThreadStart(
            [](DsThreadArgs*) {
                for (;;) DsThreadYield();
            },
            nullptr, nullptr));
    for (int32_t& id : taken) DsThreadKill(&id);
    return int(taken.size());
}

void Wake() { SendGameEvent(GameEventIdFromName("Chopper"), nullptr); }

void Ticks(int n) {
    for (int i = 0; i < n; ++i) fysxtest::SendTick(kTick);
}

// Paths made for one test, gone with it.
struct Paths {
    ~Paths() {
        while (SplinePathList) delete SplinePathList;
    }
    SplinePath* Make(const char* name, const std::vector<VxV3d>& knots, float speed = 1.0f) {
        SplinePath* p = CreateSplinePath(&SplinePathList, name);
        for (const VxV3d& k : knots) {
            const VxMatrix m = fysxtest::MatrixAt(k);
            p->AddKnot(&m, speed);
        }
        return p;
    }
};

void WithHelicopter(const std::function<void()>& body) {
    soldier_fixture::HelicopterResources();
    WithFramework([&] {
        fysxtest::ManagerScope physics;
        soldier_fixture::LoadHelicopterResources();
        frameTime = kTick;
        body();
        FreeAllResources();
    });
}

TEST(Helicopter, ScriptWordsOnItsCoroutine) {
    struct Case {
        const char* name;
        const char* script;
        int ticks;       // after the wake's own update
        int messages;    // "done" events seen by then
        int prefix = 0;  // 'x's written before the script
    };
    const Case cases[] = {
        // Nothing to do: the coroutine starts and ends again, sending nothing.
        {"an empty script", "", 10, 0},
        // A hover of 0 or less goes straight on (the wake's update already
        // reached the message, and the script restarts and sends it again
        // every other tick).
        {"HOVER 0", "HOVER 0 MSG done HOVER 1", 0, 1},
        {"a negative hover", "HOVER -3 MSG done HOVER 1", 0, 1},
        // One second of hover is 60 ticks of 1/60 s.
        {"HOVER 1 not yet over", "HOVER 1 MSG done HOVER 5", 58, 0},
        {"HOVER 1 over", "HOVER 1 MSG done HOVER 5", 61, 1},
        // Unknown words are passed over.
        {"unknown words", "WAIT 3 MSG done HOVER 5", 0, 1},
        // A word longer than a script word is passed over whole: its tail
        // does not read as words of its own.
        {"an overlong word", "MSG done HOVER 5", 2, 0, 130},
        {"an overlong word, then a word", " MSG done HOVER 5", 0, 1, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithHelicopter([&] {
            const int freeBefore = FreeThreads();
            game_events::Recorder<int> done("done");
            auto h = MakeHelicopter(HelicopterPacket(std::string(size_t(c.prefix), 'x') + c.script));
            ASSERT_NE(h, nullptr);
            Wake();
            Ticks(c.ticks);
            EXPECT_EQ(int(done.seen.size()), c.messages);
            h.reset();
            EXPECT_EQ(FreeThreads(), freeBefore);  // the coroutine went with it
        });
    }
}

TEST(Helicopter, AnEmptyScriptLeavesNoCoroutineBehind) {
    WithHelicopter([] {
        const int freeBefore = FreeThreads();
        auto h = MakeHelicopter(HelicopterPacket(""));
        Wake();
        // Started on one tick, ended at its next resume, started again.
        for (int i = 0; i < 9; ++i) {
            Ticks(1);
            EXPECT_GE(FreeThreads(), freeBefore - 1);
        }
        h.reset();
        EXPECT_EQ(FreeThreads(), freeBefore);
    });
}

TEST(Helicopter, FlightAlongAPath) {
    WithHelicopter([] {
        Paths paths;
        // A straight path of 100 along +x at height 100, knot speed 0: each
        // tick creeps 0.1.
        SplinePath* p = paths.Make("p1", {{0, 100, 0}, {50, 100, 0}, {100, 100, 0}}, 0.0f);
        ASSERT_NEAR(p->totalLength, 100, 0.5f);
        auto h = MakeHelicopter(HelicopterPacket("GO p1 MSG landed HOVER 100", {0, 100, 0}));
        game_events::Recorder<int> landed("landed");
        Wake();
        EXPECT_EQ(h->onPath, 1);
        const float first = h->pathDistance;
        Ticks(10);
        EXPECT_NEAR(h->pathDistance - first, 1.0f, 1e-3f);
        EXPECT_NEAR(h->position.x, first + 0.9f, 0.05f);  // the position lags one step
        EXPECT_TRUE(landed.seen.empty());
    });
}

TEST(Helicopter, GoTwiceOnOnePathStartsTheSecondAtItsStart) {
    WithHelicopter([] {
        Paths paths;
        paths.Make("p1", {{0, 100, 0}, {10, 100, 0}}, 60.0f);
        // Placed at the middle: the first flight starts there, the second
        // from the start.
        auto h = MakeHelicopter(HelicopterPacket("GO p1 MSG first GO p1 HOVER 100", {5, 100, 0}));
        game_events::Recorder<int> first("first");
        Wake();
        EXPECT_GT(h->position.x, 4.0f);
        int ticks = 0;
        while (first.seen.empty() && ticks < 100) Ticks(1), ++ticks;
        ASSERT_EQ(first.seen.size(), 1u);
        // The message and the second flight's first step ran in one resume.
        EXPECT_NEAR(h->position.x, 0.0f, 1e-3f);
        EXPECT_EQ(h->onPath, 1);
    });
}

TEST(Helicopter, APathOfLengthZeroIsNotFlown) {
    WithHelicopter([] {
        Paths paths;
        paths.Make("dot", {{7, 100, 7}});
        auto h = MakeHelicopter(HelicopterPacket("GO dot MSG done HOVER 100", {0, 100, 0}));
        game_events::Recorder<int> done("done");
        Wake();
        EXPECT_EQ(done.seen.size(), 1u);
        EXPECT_EQ(h->onPath, 0);
        EXPECT_FLOAT_EQ(h->position.x, 0);
    });
}

TEST(Helicopter, WobbleAndBobKeepTheModelNearItsPosition) {
    WithHelicopter([] {
        auto h = MakeHelicopter(HelicopterPacket("HOVER 100", {10, 100, -20}));
        Wake();
        Ticks(120);
        const VxMatrix& m = VpClumpGetFrame(h->clump)->modelling;
        EXPECT_NEAR(m.pos.y, 100, 2.01f);
        EXPECT_NEAR(m.pos.x, 10, 2.01f);
        EXPECT_NEAR(m.pos.z, -20, 2.01f);
        // Only a small tilt, and the rows stay unit length.
        EXPECT_LT(std::fabs(h->tiltX), 0.01f);
        EXPECT_LT(std::fabs(h->tiltZ), 0.01f);
        EXPECT_NEAR(m.up.y, 1, 1e-3f);
        const float right = m.right.x * m.right.x + m.right.y * m.right.y + m.right.z * m.right.z;
        EXPECT_NEAR(right, 1, 1e-3f);
    });
}

// A rope entity the helicopter's rope query finds.
Packet RopePacket() {
    return Packet()
        .Create("FysxRope")
        .Scope("CSystemCommands")
        .String(0, "HOOK")
        .Command(1, fysxtest::MatrixBytes(fysxtest::MatrixAt({0, 0, 0})))
        .Scope("FysxRope")
        .Word(1, 0)
        .Word(2, 8)
        .Word(3, Real(0.1f))
        .String(8, "chopper_rope");
}

TEST(Helicopter, TheRopeEasesToItsLengthUnderTheRopeNode) {
    WithHelicopter([] {
        fysxtest::ClumpResources models;
        models.AddEmpty("HOOK");
        const auto ropeBytes = RopePacket().Build();
        std::unique_ptr<VXS::fysx::FysxRope> rope(
            dynamic_cast<VXS::fysx::FysxRope*>(VXS::CClassFactory::Create("FysxRope", AsPacket(ropeBytes))));
        ASSERT_NE(rope, nullptr);
        rope->HandleAttributes(AsPacket(ropeBytes));
        auto h = MakeHelicopter(HelicopterPacket("ROPELENGTH 3 HOVER 100", {0, 100, 0}));
        Wake();
        ASSERT_EQ(h->rope, rope->GetRope());
        // The wake's update set the target and took the first step: 55
        // steps in all ease it home.
        Ticks(53);
        EXPECT_GT(std::fabs(h->ropeLength - 30), 0.1f);
        Ticks(1);
        EXPECT_LE(std::fabs(h->ropeLength - 30), 0.1f);
        const float applied = h->rope->length;
        Ticks(5);
        EXPECT_FLOAT_EQ(h->rope->length, applied);                 // settled: no longer applied
        EXPECT_NE(h->rope->GetState(), VXS::fysx::kFysxInactive);  // hanging, awake or resting
        // The anchor hangs under the belly: "rope_node" is 4 below the body.
        const VxV3d* top = &h->rope->GetPoints()[0];
        const VxV3d* body = h->GetFramePosition();
        EXPECT_NEAR(top->y, body->y - 4, 1.0f);
    });
}

TEST(Helicopter, TheRopeRaisedToZeroIsPutAway) {
    WithHelicopter([] {
        fysxtest::ClumpResources models;
        models.AddEmpty("HOOK");
        const auto ropeBytes = RopePacket().Build();
        std::unique_ptr<VXS::fysx::FysxRope> rope(
            dynamic_cast<VXS::fysx::FysxRope*>(VXS::CClassFactory::Create("FysxRope", AsPacket(ropeBytes))));
        rope->HandleAttributes(AsPacket(ropeBytes));
        auto h = MakeHelicopter(HelicopterPacket("ROPELENGTH 3 HOVER 2 ROPELENGTH 0 HOVER 100", {0, 100, 0}));
        Wake();
        Ticks(120);
        EXPECT_LE(std::fabs(h->ropeLength - 30), 0.1f);
        // 30 units at 10 a second: about 3 s.
        Ticks(170);
        EXPECT_GT(h->ropeLength, 0.0f);
        Ticks(20);
        EXPECT_FLOAT_EQ(h->ropeLength, 0.0f);
        EXPECT_EQ(h->rope->GetState(), VXS::fysx::kFysxInactive);
    });
}

TEST(Helicopter, WakesOnce) {
    WithHelicopter([] {
        game_events::Recorder<int> rotors("AddAtomicToTransList");
        auto h = MakeHelicopter(HelicopterPacket("HOVER 100"));
        EXPECT_EQ(h->woken, 0);
        Ticks(3);  // asleep: no tick of its own
        EXPECT_EQ(h->scriptThread, -1);
        Wake();
        Wake();
        EXPECT_EQ(h->woken, 1);
        EXPECT_EQ(rotors.seen.size(), 2u);  // "prop" and "tailprop", once
        const float before = VXS::enemy::bobPhaseSlow;
        Ticks(1);
        // One update a tick, not two.
        EXPECT_NEAR(VXS::enemy::bobPhaseSlow - before, kTick * 0.35f, 1e-6f);
    });
}

BulletEvent ShotThrough(const VxV3d& from, const VxV3d& to, void* shooter) {
    BulletEvent e{};
    e.start = from;
    e.end = to;
    e.kind = kBulletSegment;
    e.shooter = shooter;
    e.apply = 1;
    e.direction = {to.x - from.x, to.y - from.y, to.z - from.z};
    e.length = std::sqrt(e.direction.x * e.direction.x + e.direction.y * e.direction.y +
                         e.direction.z * e.direction.z);
    return e;
}

TEST(Helicopter, ShotsRicochetAndItsOwnArePassedOver) {
    WithHelicopter([] {
        auto h = MakeHelicopter(HelicopterPacket("HOVER 100", {0, 100, 0}));
        Wake();
        Ticks(1);
        const VxV3d from = *h->GetFramePosition(), to{from.x, from.y, from.z};
        const struct {
            const char* name;
            void* shooter;
            bool hit;
        } cases[] = {
            {"someone else's shot", nullptr, true},
            {"its own shot", static_cast<void*>(h.get()), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            VXS::fysx::ResetCollisionHit();
            BulletEvent shot =
                ShotThrough({from.x - 100, from.y, from.z}, {to.x + 100, to.y, to.z}, c.shooter);
            SendGameEvent(BulletCollisionEventId(), &shot);
            if (c.hit) {
                EXPECT_EQ(VXS::fysx::CollisionHit.object, static_cast<bulletHittable*>(h.get()));
                EXPECT_EQ(VXS::fysx::CollisionHit.surface.flags, VXS::fysx::kSurfaceShotRicochet);
                EXPECT_EQ(VXS::fysx::CollisionHit.surface.material, 2);
            } else {
                EXPECT_EQ(VXS::fysx::CollisionHit.object, nullptr);
            }
        }
    });
}

TEST(Helicopter, WrapsAnglesIntoHalfTurns) {
    const struct {
        float in, out;
    } cases[] = {{0, 0},
                 {3.0f, 3.0f},
                 {4.0f, 4.0f - 6.2831853f},
                 {-4.0f, -4.0f + 6.2831853f},
                 {10.0f, 10.0f - 2 * 6.2831853f}};
    for (const auto& c : cases) EXPECT_NEAR(VXS::enemy::WrapHeliAngle(c.in), c.out, 1e-4f) << c.in;
}

}  // namespace
}  // namespace helicopter_test
