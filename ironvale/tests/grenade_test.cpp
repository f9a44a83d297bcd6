// Thrown grenades: where a throw comes down, the explosion events, early
// ignition by blasts and the hero's shots, the enemies' warning point, a
// model without a body and "GrenadeTest".
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "attribute_packets.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "game_events.h"
#include "grenade/grenade.h"
#include "hooks/heroview.h"
#include "mklevel.h"
#include "vxsmsg.h"
#include "vxssystem.h"
#include "weapon_fixture.h"
#include "weapons/weapons.h"

namespace grenade_test {
namespace {

namespace W = VXS::MG::Weapons;
using VXS::MG::Grenade;
using VXS::MG::GrenadeBoom;

// At this step the 0.2 s left after a blast is 12 ticks and a fuse of 3 s is 180.
constexpr float kTick = 1.0f / 60;

// Inside a framework with a physics manager: the grenade types' model is
// the shell casing with its two-point body (or, with `bodyless`, the
// rocket, which has none), and the grenade events looked up.
void WithGrenades(const std::function<void(weapon_fixture::GunModels&)>& body, bool bodyless = false) {
    // Runs the body with the models and the physics manager alive. Grenades the body leaves behind
    // are deleted before these go, so a test may throw one without keeping its pointer.
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        fysxtest::ManagerScope physics;
        weapon_fixture::GunModels models;
        // Sets the model of each id from the first grenade type to the last, on every call. A test
        // may therefore clear one, as the test of the missing model does, without upsetting the
        // next.
        for (int32_t id = VXS::MG::kGrenadeFrag; id <= VXS::MG::kGrenadeMini; ++id)
            W::GetWeaponProperties(id)->model = bodyless ? models.rocket : models.shell;
        // Must come before the body, since the grenades thrown there send these events.
        VXS::MG::InitGrenadeEventIds();
        body(models);
        // Whatever is left goes as a level unload would take it.
        VXS::DeleteLinkedHandlers(VXS::iMsgDeleteEntity);
    });
}

// Grenades still linked to the running tick (thrown and not yet gone off).
int LiveGrenades() { return GameEventBucketCount(BulletExplosionEventId()); }

// Sends n separate ticks of 1/60 s and not one long one, because fuses and throws are checked to
// the tick.
void Ticks(int n) {
    for (int i = 0; i < n; ++i) fysxtest::SendTick(kTick);
}

// A blast has no end point: the x of end carries its radius. With apply 0 the event only asks
// whether the grenade is reached; with 1 it also acts on the fuse.
BulletEvent Blast(const VxV3d& centre, float radius, int32_t apply) {
    BulletEvent e{};
    e.start = centre;
    e.end = {radius, 0, 0};
    e.kind = kBulletBlast;
    e.isBlast = 1;
    e.apply = apply;
    return e;
}

// The direction is the whole way from start to end, not a unit vector: a shot from x = -50 to 50
// gets (100, 0, 0).
BulletEvent Shot(const VxV3d& from, const VxV3d& to, void* shooter) {
    BulletEvent e{};
    e.start = from;
    e.end = to;
    e.kind = kBulletSegment;
    e.shooter = shooter;
    e.apply = 1;
    e.direction = {to.x - from.x, to.y - from.y, to.z - from.z};
    return e;
}

// Compares by component, so a tolerance of 0 demands equal values.
void ExpectNear(const VxV3d& got, const VxV3d& want, float tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(Grenade, AThrowComesDownToHeightOneWhereTheFlightModelSays) {
    // Gravity -98: half of it on y, and the drag of 0.0975 on the velocity.
    const struct {
        // The drop has no velocity and so no drag: 49 x t x t = 49 gives 1 s. The level throw
        // already starts at height 1, so its time is 0 and its velocity carries it nowhere.
        const char* what;
        VxV3d from, velocity;
        float time;
        VxV3d point;
    } cases[] = {
        {"level from height 1", {3, 1, -2}, {10, 0, 5}, 0, {3, 1, -2}},
        {"dropped from 50 above", {0, 50, 0}, {0, 0, 0}, 1.0f, {0, 1, 0}},
        // Up at 49 from height 1: the drag adds 0.0975 x 49 to the 49 of
        // half gravity, so back at height 1 after 1 / 1.0975 s.
        {"lobbed up", {0, 1, 0}, {0, 49, 0}, 0.9112f, {0, 1, 0}},
    };
    WithGrenades([&](weapon_fixture::GunModels&) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The landing time and point are read before any tick has run, so the constructor must
            // have worked them out; the fuse of 3 s plays no part in them.
            auto* g = new Grenade(VXS::MG::kGrenadeFrag, &c.from, &c.velocity, 3.0f);
            EXPECT_NEAR(g->landingTime, c.time, 0.01f);
            ExpectNear(g->landingPoint, c.point, 0.2f);
            delete g;
        }
    });
}

TEST(Grenade, EachTypeSendsItsEventThenGrenadeWentOffWithTheSamePointAndUp) {
    const struct {
        int32_t type;
        const char* event;
    } cases[] = {
        {13, "Grenade_Boom"},
        {14, "Stickygrenade_Boom"},
        {15, "Flashbang_Boom"},
        {16, "Minigrenade_Boom"},
        // A type the level data gave that is no grenade (its model the
        // rifle's) goes off with the common event only.
        {12, nullptr},
    };
    WithGrenades([&](weapon_fixture::GunModels&) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.type);
            // Shared by all five recorders, which add their event's id as it arrives. Comparing it
            // with the wanted list checks the order and also that no other type's event was sent.
            std::vector<GEventId> order;
            game_events::Recorder<GrenadeBoom> typeEvents[] = {
                game_events::Recorder<GrenadeBoom>("Grenade_Boom", &order),
                game_events::Recorder<GrenadeBoom>("Stickygrenade_Boom", &order),
                game_events::Recorder<GrenadeBoom>("Flashbang_Boom", &order),
                game_events::Recorder<GrenadeBoom>("Minigrenade_Boom", &order)};
            game_events::Recorder<GrenadeBoom> wentOff("GrenadeWentOff", &order);
            const VxV3d at{4, 6, 8}, still{0, 0, 0};
            // A fuse of 0: off on its first tick.
            new Grenade(c.type, &at, &still, 0.0f);
            Ticks(1);
            std::vector<GEventId> want;
            if (c.event) want.push_back(GameEventIdFromName(c.event));
            want.push_back(wentOff.id);
            EXPECT_EQ(order, want);
            ASSERT_EQ(wentOff.seen.size(), 1u);
            const GrenadeBoom& b = wentOff.seen[0];
            // The tolerance leaves room for the tick that sets it off; free fall over one tick is
            // only about 98 / 3600 = 0.03.
            ExpectNear(b.position, at, 0.5f);
            ExpectNear(b.direction, {0, 1, 0}, 0);
            for (auto& r : typeEvents)
                for (const GrenadeBoom& t : r.seen) {
                    ExpectNear(t.position, b.position, 0);
                    ExpectNear(t.direction, {0, 1, 0}, 0);
                }
            // Once only, then deleted by the system tick.
            Ticks(2);
            EXPECT_EQ(wentOff.seen.size(), 1u);
            // Clears the grenade that went off before the next case, so the count below starts
            // again from 0.
            VXS::DeleteLinkedHandlers(VXS::iMsgDeleteEntity);
            EXPECT_EQ(LiveGrenades(), 0);
        }
    });
}

// Ticks from the blast until the grenade goes off (-1: not within 200).
int TicksUntilOff(game_events::Recorder<GrenadeBoom>& wentOff) {
    // The recorder must be empty on entry, or the answer is 1 whatever the grenade does. 200 ticks
    // are 3.3 s, longer than the 2 s fuse, so a blast that cut nothing shows up as a large count
    // and not as -1.
    for (int i = 1; i <= 200; ++i) {
        Ticks(1);
        if (!wentOff.seen.empty()) return i;
    }
    return -1;
}

// The blast's centre is 5 from the grenade, so radius 10 reaches it and radius 3 does not. A real
// blast leaves the smaller of the fuse and 0.2 s: 2 becomes 0.2, but 0.1 stays 0.1 and is not
// lengthened. A query in reach still answers 1.
TEST(Grenade, ARealBlastCutsALongFuseToAFifthOfASecondAndAQueryChangesNothing) {
    const struct {
        const char* what;
        float fuse;
        float blastRadius;
        int32_t apply;
        int32_t answer;
        float fuseAfter;
    } cases[] = {
        {"2 s left, real blast", 2.0f, 10, 1, 1, 0.2f},
        {"0.1 s left, real blast", 0.1f, 10, 1, 1, 0.1f},
        {"2 s left, query", 2.0f, 10, 0, 1, 2.0f},
        {"2 s left, blast out of reach", 2.0f, 3, 1, 0, 2.0f},
    };
    WithGrenades([&](weapon_fixture::GunModels&) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const VxV3d at{0, 5, 0}, still{0, 0, 0};
            auto* g = new Grenade(VXS::MG::kGrenadeFrag, &at, &still, c.fuse);
            BulletEvent blast = Blast({5, 5, 0}, c.blastRadius, c.apply);
            EXPECT_EQ(g->TestBullet(&blast), c.answer);
            EXPECT_FLOAT_EQ(g->fuse, c.fuseAfter);
            delete g;
        }
        // Delivered as the game event, the chain: off 0.2 s (12 ticks)
        // after the blast, not earlier.
        game_events::Recorder<GrenadeBoom> wentOff("GrenadeWentOff");
        const VxV3d at{0, 5, 0}, still{0, 0, 0};
        new Grenade(VXS::MG::kGrenadeFrag, &at, &still, 2.0f);
        BulletEvent blast = Blast({5, 5, 0}, 10, 1);
        // Sent as an event and not by calling TestBullet, so this also covers the grenade's own
        // link to the event.
        SendGameEvent(BulletExplosionEventId(), &blast);
        const int ticks = TicksUntilOff(wentOff);
        EXPECT_GE(ticks, 12);
        // Two ticks of slack over the exact 12, still far below the 120 that an uncut fuse of 2 s
        // would take.
        EXPECT_LE(ticks, 14);
    });
}

TEST(Grenade, OnlyTheHerosShotThroughItSetsItOffOnTheNextTick) {
    // Only the addresses matter: a shot counts as the hero's when its shooter is the pointer given
    // to SetHeroShooter.
    static int hero, enemy;
    const struct {
        const char* what;
        void* shooter;
        VxV3d from, to;
        int32_t answer;
        bool off;
    } cases[] = {
        {"the hero's shot through it", &hero, {-50, 5, 0}, {50, 5, 0}, 1, true},
        {"an enemy's shot through it", &enemy, {-50, 5, 0}, {50, 5, 0}, 0, false},
        {"the hero's shot past it", &hero, {-50, 15, 0}, {50, 15, 0}, 0, false},
    };
    WithGrenades([&](weapon_fixture::GunModels&) {
        VXS::heroview::SetHeroShooter(&hero);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            game_events::Recorder<GrenadeBoom> wentOff("GrenadeWentOff");
            const VxV3d at{0, 5, 0}, still{0, 0, 0};
            auto* g = new Grenade(VXS::MG::kGrenadeFrag, &at, &still, 2.5f);
            BulletEvent shot = Shot(c.from, c.to, c.shooter);
            // The first shot arrives through the event and does the work; the second, given
            // straight to the grenade, shows what state the first left it in.
            SendGameEvent(BulletCollisionEventId(), &shot);
            BulletEvent again = Shot(c.from, c.to, c.shooter);
            EXPECT_EQ(g->TestBullet(&again), c.off ? 0 : c.answer) << "a spent fuse answers 0";
            if (c.off) {
                EXPECT_EQ(g->fuse, 0);
            } else {
                EXPECT_FLOAT_EQ(g->fuse, 2.5f);
            }
            Ticks(1);
            EXPECT_EQ(wentOff.seen.size(), c.off ? 1u : 0u);
            // A grenade that has gone off is left to the system to delete, so deleting it here as
            // well would free it twice. The others are still live and must be deleted by hand.
            if (!c.off) delete g;
            VXS::DeleteLinkedHandlers(VXS::iMsgDeleteEntity);
        }
        // The hero's pointer outlives the grenades, so it is cleared for the tests that follow.
        // The checks above are expectations, which do not return early and skip this.
        VXS::heroview::SetHeroShooter(nullptr);
    });
}

TEST(Grenade, EnemiesAreWarnedOfTheLandingPointUntilTwoSecondsThenOfWhereItIs) {
    WithGrenades([&](weapon_fixture::GunModels&) {
        // Thrown level from height 11 at 30 along x: it lands near x = 13.
        const VxV3d from{0, 11, 0}, velocity{30, 0, 0};
        auto* g = new Grenade(VXS::MG::kGrenadeFrag, &from, &velocity, 5.0f);
        const VxV3d landing = g->landingPoint;
        // Falling from 11 to 1 takes the root of 10 / 49, about 0.45 s. That is 13.6 along x at
        // speed 30, less 0.6 for the drag, so about 13.
        EXPECT_GT(landing.x, 10.0f);
        // The change comes at exactly 2 s: 1.99 still gives the landing point, 2.0 already the
        // grenade's own position.
        const struct {
            float flight;
            bool landingPoint;
        } cases[] = {{1.5f, true}, {1.99f, true}, {2.0f, false}, {2.5f, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.flight);
            // Set by hand with no tick run, so the grenade has not flown and its position stays
            // well away from the landing point. The two answers cannot be confused.
            g->flightTime = c.flight;
            const VxV3d warned = g->WarningPoint();
            if (c.landingPoint)
                ExpectNear(warned, landing, 0);
            else
                ExpectNear(warned, g->Position(), 0);
        }
        delete g;
    });
}

TEST(Grenade, AModelWithoutABodyStillCountsDownIsShotAndGoesOff) {
    static int hero;
    WithGrenades(
        [&](weapon_fixture::GunModels&) {
            VXS::heroview::SetHeroShooter(&hero);
            game_events::Recorder<GrenadeBoom> wentOff("GrenadeWentOff");
            const VxV3d at{0, 5, 0}, still{0, 0, 0};
            auto* g = new Grenade(VXS::MG::kGrenadeFrag, &at, &still, 1.0f);
            EXPECT_EQ(g->body, nullptr);
            Ticks(10);  // past the thrower's clearance
            // A query with apply 0, so it leaves the fuse alone and the shot below still finds a
            // grenade that can be set off.
            BulletEvent query = Blast({0, 5, 3}, 5, 0);
            EXPECT_EQ(g->TestBullet(&query), 1) << "the model's own sphere is reached";
            BulletEvent shot = Shot({-50, 5, 0}, {50, 5, 0}, &hero);
            EXPECT_EQ(g->TestBullet(&shot), 1);
            Ticks(1);
            // Only 11 of the 60 ticks of its fuse have passed, so it is the shot that set it off
            // and not the countdown.
            EXPECT_EQ(wentOff.seen.size(), 1u);
            VXS::heroview::SetHeroShooter(nullptr);
        },
        true);
}

TEST(Grenade, AThrowOfATypeTheLevelGaveNoModelThrowsNothing) {
    WithGrenades([&](weapon_fixture::GunModels&) {
        const VxV3d at{0, 5, 0}, still{0, 0, 0};
        // Cleared after WithGrenades has set the models, so only this type is without one; the
        // frag thrown below still works.
        W::GetWeaponProperties(VXS::MG::kGrenadeMini)->model = nullptr;
        EXPECT_EQ(Grenade::Throw(VXS::MG::kGrenadeMini, &at, &still, 1.0f), nullptr);
        EXPECT_EQ(LiveGrenades(), 0);
        Grenade* g = Grenade::Throw(VXS::MG::kGrenadeFrag, &at, &still, 1.0f);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(LiveGrenades(), 1);
        delete g;
    });
}

TEST(Grenade, GrenadeTestThrowsOnTick181AndEvery181TicksAfter) {
    WithGrenades([&](weapon_fixture::GunModels&) {
        // The tick counter is shared and not part of the object, so it has to start from 0 here
        // for the first throw to fall on tick 181.
        VXS::MG::GrenadeTestTicks = 0;
        const auto bytes = mklevel::Packet().Build();
        auto* test =
            dynamic_cast<VXS::MG::GrenadeTest*>(VXS::CClassFactory::Create("GrenadeTest", AsPacket(bytes)));
        ASSERT_NE(test, nullptr);
        // The steps add up to ticks 180, 181, 361 and 362, so each throw is checked on the tick
        // before it and on the tick itself.
        const struct {
            int ticks;
            int live;
        } steps[] = {{180, 0}, {1, 1}, {180, 1}, {1, 2}};
        for (const auto& s : steps) {
            Ticks(s.ticks);
            // The first grenade's fuse of 3 s outlasts the second throw.
            EXPECT_EQ(LiveGrenades(), s.live);
        }
        // Deletes only the thrower; the two grenades it threw are left for WithGrenades to clear.
        delete test;
    });
}

}  // namespace
}  // namespace grenade_test
