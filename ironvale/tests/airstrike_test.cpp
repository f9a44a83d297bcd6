// "CAirstrike": the targeting (hold time, leaving the target, releasing
// the trigger), the launch and its line of missiles, a trigger during a
// strike, and shot counts of 0 and beyond the limit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "attribute_packets.h"
#include "bullet/bulletsystem.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "hero/hero.h"
#include "mklevel.h"
#include "startup/sky/sky.h"
#include "vxsmsg.h"
#include "vxssystem.h"
#include "weapon_fixture.h"
#include "weapons/airstrike.h"

namespace airstrike_test {
namespace {

namespace W = VXS::MG::Weapons;
using mklevel::Packet;

// 6 missiles over 2 s along 30 units, a hold of half a second on a target
// of radius 5, no spread and no first delay unless the packet says more.
Packet StrikePacket(uint32_t shots = 6) {
    return Packet()
        .Scope("CAirstrike")
        .Word(0, shots)
        .Word(2, 2)
        .Word(0, shots)
        .Word(3, Real(3))
        .Word(4, Real(0))
        .Word(5, Real(0.5f))
        .Word(6, Real(0.5f));
}

// A floor at y 0 under a framework with a bullet system; the hero stands
// 30 back along -z.
void WithStrike(const Packet& packet, const std::function<void(W::CAirstrike*)>& body) {
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        weapon_fixture::GunModels guns;
        fysxtest::ManagerScope physics;
        fysxtest::TestWorld world(fysxtest::Floor(0, -100, 100, -100, 100));
        fysxtest::CollisionWorldScope scope(world, true);
        VXS::MG::Bullet::CreateBulletSystem();
        VXS::hero::HeroFramePosition = {0, 0, -30};
        const auto bytes = packet.Build();
        auto* strike =
            dynamic_cast<W::CAirstrike*>(VXS::CClassFactory::Create("CAirstrike", AsPacket(bytes)));
        ASSERT_NE(strike, nullptr);
        strike->HandleAttributes(AsPacket(bytes));
        EXPECT_EQ(W::CurrentAirstrike, strike);
        frameCounter = 1000;
        body(strike);
        delete strike;
        EXPECT_EQ(W::CurrentAirstrike, nullptr);
    });
}

// The gun held 10 above `spot` looking straight down (its muzzle 3 ahead).
void AimAt(W::CAirstrike* s, const VxV3d& spot) {
    VxMatrix m{};
    m.right = {1, 0, 0};
    m.up = {0, 0, 1};
    m.at = {0, -1, 0};
    m.pos = {spot.x, 10, spot.z};
    s->SetMatrix(&m);
}

// One frame: the trigger held (Fire) or not, then the running tick.
int32_t Frame(W::CAirstrike* s, bool held) {
    int32_t fired = 0;
    if (held) s->Fire(nullptr, nullptr, &fired);
    frameTime = 1.0f / 60;
    s->HandleEvents(VXS::CMsg(VXS::iMsgRunningTick));
    ++frameCounter;
    return fired;
}

TEST(Airstrike, HoldingExactlyTheHoldTimeDoesNotLaunchOneFrameMoreDoes) {
    const struct {
        float hold;
        int frames;  // frames of holding before the launch frame
    } cases[] = {{0.5f, 30}, {1.0f, 60}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hold);
        WithStrike(StrikePacket().Word(5, Real(c.hold)), [&](W::CAirstrike* s) {
            AimAt(s, {0, 0, 0});
            for (int i = 0; i <= c.frames; ++i) {
                EXPECT_EQ(Frame(s, true), 0) << "frame " << i;
                EXPECT_EQ(s->targeting, 1);
            }
            EXPECT_EQ(Frame(s, true), 1);
            EXPECT_EQ(s->strikeRunning, 1);
            EXPECT_EQ(s->targeting, 0);
        });
    }
}

TEST(Airstrike, LeavingTheTargetOrReleasingTheTriggerForTwoFramesCancels) {
    const struct {
        const char* what;
        VxV3d moveTo;
        int released;  // frames without the trigger
        bool cancelled;
    } cases[] = {
        {"aim moved 4.9 (radius 5)", {4.9f, 0, 0}, 0, false},
        {"aim moved 5.1", {5.1f, 0, 0}, 0, true},
        {"released one frame", {0, 0, 0}, 1, false},
        {"released two frames", {0, 0, 0}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WithStrike(StrikePacket(), [&](W::CAirstrike* s) {
            AimAt(s, {0, 0, 0});
            Frame(s, true);
            ASSERT_EQ(s->targeting, 1);
            for (int i = 0; i < c.released; ++i) Frame(s, false);
            AimAt(s, c.moveTo);
            if (c.released == 0) Frame(s, true);
            EXPECT_EQ(s->targeting, c.cancelled ? 0 : 1);
            EXPECT_EQ(s->targetingHandle == nullptr, true) << "no targeting sound in this level";
        });
    }
}

TEST(Airstrike, SixMissilesComeTwentyFramesApartFromAboveTheHeroWalkingToTheTarget) {
    WithStrike(StrikePacket(), [&](W::CAirstrike* s) {
        EXPECT_EQ(s->framesBetweenShots, 20u);
        AimAt(s, {0, 0, 0});
        for (int i = 0; i < 32; ++i) Frame(s, true);
        ASSERT_EQ(s->strikeRunning, 1);
        // The hero moves on: the missiles still start above where it was.
        VXS::hero::HeroFramePosition = {50, 0, 50};
        // Where each missile's line meets the ground: on the line from the
        // target to the hero, at 25, 20, ... 0 from the target; the first
        // farthest, never farther than the one before, and two side by
        // side share a point.
        float previous = 30;
        int same = 0;
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const VxMatrix& m = s->aimVecs[size_t(i)];
            EXPECT_NEAR(m.pos.x, 0, 1e-4f);
            EXPECT_NEAR(m.pos.y, 200, 1e-4f);
            EXPECT_NEAR(m.pos.z, -30, 1e-4f);
            ASSERT_LT(m.at.y, 0);
            const float t = -m.pos.y / m.at.y;
            const VxV3d ground{m.pos.x + t * m.at.x, 0, m.pos.z + t * m.at.z};
            EXPECT_NEAR(ground.x, 0, 1e-3f);
            const float along = -ground.z;
            EXPECT_NEAR(along / 5, std::round(along / 5), 1e-3f);
            if (i == 0) {
                EXPECT_NEAR(along, 25, 1e-3f);
            }
            EXPECT_LE(along, previous + 1e-3f);
            same = std::fabs(along - previous) < 1e-3f ? same + 1 : 0;
            EXPECT_LE(same, 1) << "at most two missiles share a point";
            previous = along;
        }
        auto* bullets = VXS::MG::Bullet::GetBulletSystem();
        std::vector<int> shotFrames;
        for (int f = 0; f < 110; ++f) {
            const int before = bullets->LiveBullets();
            Frame(s, false);
            if (bullets->LiveBullets() > before) shotFrames.push_back(f);
        }
        EXPECT_EQ(shotFrames, (std::vector<int>{0, 20, 40, 60, 80, 100}));
        EXPECT_EQ(s->strikeRunning, 0);
    });
}

TEST(Airstrike, TheTriggerDuringAStrikeDoesNothing) {
    WithStrike(StrikePacket(), [&](W::CAirstrike* s) {
        AimAt(s, {0, 0, 0});
        for (int i = 0; i < 32; ++i) Frame(s, true);
        ASSERT_EQ(s->strikeRunning, 1);
        const VxMatrix first = s->aimVecs[0];
        const int32_t rounds = s->rounds;
        AimAt(s, {40, 0, 40});
        for (int i = 0; i < 40; ++i) EXPECT_EQ(Frame(s, true), 0);
        EXPECT_EQ(s->targeting, 0);
        EXPECT_EQ(s->rounds, rounds);
        EXPECT_FLOAT_EQ(s->aimVecs[0].at.z, first.at.z);
    });
}

TEST(Airstrike, ShotCountsOfZeroNeverTargetAndLargeOnesAreCut) {
    const struct {
        uint32_t shots;
        uint32_t kept;
        bool launches;
    } cases[] = {{0, 0, false}, {1, 1, true}, {1000000, W::kMaxAirstrikeShots, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shots);
        WithStrike(StrikePacket(c.shots), [&](W::CAirstrike* s) {
            EXPECT_EQ(s->shotCount, c.kept);
            EXPECT_EQ(s->aimVecs.size(), size_t(c.kept));
            AimAt(s, {0, 0, 0});
            int launched = 0;
            for (int i = 0; i < 40; ++i) launched += Frame(s, true);
            EXPECT_EQ(launched, c.launches ? 1 : 0);
            for (int i = 0; i < 200; ++i) Frame(s, false);
            EXPECT_EQ(s->strikeRunning, 0);
        });
    }
}

}  // namespace
}  // namespace airstrike_test
