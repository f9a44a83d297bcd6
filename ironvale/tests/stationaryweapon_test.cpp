// "CStationaryWeapon": the aiming clamp at the yaw limits, the body's
// trail, the stick at rest, the minigun's spin gate, the droop, the
// nearest gun, and what level data may leave out (a weapon number outside
// the two kinds, a model without a yaw part).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "attribute_packets.h"
#include "bullet/bulletsystem.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "hero/hero.h"
#include "mklevel.h"
#include "mountedgun_fixture.h"
#include "resource_load.h"
#include "vxsmsg.h"
#include "vxssystem.h"
#include "weapon_fixture.h"
#include "weapons/stationaryweapon.h"

namespace stationaryweapon_test {
namespace {

namespace W = VXS::MG::Weapons;
using mklevel::Packet;
using mountedgun_fixture::GunModels;
using mountedgun_fixture::GunPacket;
using mountedgun_fixture::MakeGun;

// The physics scope and the loaded weapon models are locals inside the framework's callback, so
// they are destroyed, models first, once the body returns and before the callback ends. A body
// must therefore delete the guns it makes itself; a gun kept past the body would outlive the
// physics scope.
void WithGuns(const std::function<void()>& body) {
    GunModels();
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        fysxtest::ManagerScope physics;
        weapon_fixture::GunModels guns;
        mountedgun_fixture::LoadGunModels();
        VXS::MG::Bullet::CreateBulletSystem();
        // This position is a global that outlives a test, so it is set afresh for each body and no
        // result depends on where an earlier one left the hero.
        VXS::hero::HeroFramePosition = {0, 0, -100};
        body();
    });
}

// Sends the running tick straight to this one gun, at a fixed sixtieth of a second, so a count of
// ticks is also a time: 300 ticks are five seconds. The frame time is a global and keeps this
// value afterwards.
void Tick(W::CStationaryWeapon* gun, int n = 1) {
    frameTime = 1.0f / 60;
    for (int i = 0; i < n; ++i) gun->HandleEvents(VXS::CMsg(VXS::iMsgRunningTick));
}

// Yaw, body yaw and pitch get three different values so that no output can be right by taking the
// wrong one. The difference comes back in degrees (25 - 20 = 5), the world heading and the pitch
// in radians.
TEST(StationaryWeapon, TheStickAtRestOnlyReports) {
    WithGuns([] {
        W::CStationaryWeapon* gun = MakeGun(GunPacket());
        gun->yaw = 25;
        gun->bodyYaw = 20;
        gun->pitch = 5;
        // None of the expected results is -1, so an output that the call leaves unwritten fails
        // the checks below.
        float difference = -1, world = -1, pitch = -1;
        EXPECT_EQ(gun->AimByStick(&difference, &world, &pitch, 0, 0), 1u);
        EXPECT_FLOAT_EQ(gun->yaw, 25);
        EXPECT_FLOAT_EQ(gun->pitch, 5);
        EXPECT_FLOAT_EQ(difference, 5);
        // The heading offset is in degrees and is added before the conversion to radians, not
        // after it.
        EXPECT_NEAR(world, (25 + gun->headingOffset) * 3.14159265f / 180, 1e-5f);
        EXPECT_NEAR(pitch, 5 * 3.14159265f / 180, 1e-6f);
        delete gun;
    });
}

// The limits have a small margin: a request 1.5 degrees past one is pulled back onto it, while one
// 3 degrees past changes nothing. The two ends answer differently, 0 at the top and 1 at the
// bottom, and code that reads the result has to allow for that.
TEST(StationaryWeapon, AYawJustPastALimitLandsOnItFartherPastIsIgnored) {
    const struct {
        float request;
        float yawAfter;
        uint32_t result;
    } cases[] = {
        {30, 30, 1},       // inside
        {61.5f, 60, 0},    // 1.5 past the top: on it, answered 0
        {-61.5f, -60, 1},  // 1.5 past the bottom: on it, answered 1
        {63, 10, 0},       // 3 past either: the yaw stays
        {-63, 10, 0},
    };
    WithGuns([&] {
        W::CStationaryWeapon* gun = MakeGun(GunPacket());
        // The table is written for limits of exactly 60 and -60. If the fixture's packet changes
        // them, these checks stop the test before the cases give misleading failures.
        ASSERT_FLOAT_EQ(gun->maxYaw, 60);
        ASSERT_FLOAT_EQ(gun->minYaw, -60);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.request);
            // Starting at 10, away from both limits and from every request, lets a yaw that stayed
            // be told from one that was clamped.
            gun->yaw = gun->bodyYaw = 10;
            float d, w, p;
            // The pitch request of 100 is far too high in every case, so the last two rows also
            // show that a refused yaw does not hold back the pitch, which still goes to 20.
            EXPECT_EQ(gun->SetAim(c.request, 100, &d, &w, &p), c.result);
            EXPECT_FLOAT_EQ(gun->yaw, c.yawAfter);
            EXPECT_FLOAT_EQ(gun->pitch, 20) << "the pitch is always clamped";
        }
        delete gun;
    });
}

// No tick is sent here, so the body has to be drawn along inside the aiming call itself. After the
// first full push the gun goes from -60 to -20, and the body must already have reached at least
// -30 for the gap to be within ten degrees.
TEST(StationaryWeapon, TheBodyTrailsTheGunByAtMostTenDegreesAtFortyDegreeSteps) {
    WithGuns([] {
        W::CStationaryWeapon* gun = MakeGun(GunPacket());
        gun->yaw = gun->bodyYaw = -60;
        // Three pushes cover the whole range from -60 to 60; the fourth asks for more and must
        // leave the yaw at the limit.
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            float d, w, p;
            gun->AimByStick(&d, &w, &p, 1, 0);
            EXPECT_LE(std::fabs(gun->yaw - gun->bodyYaw), 10.0f + 1e-4f);
            EXPECT_LE(std::fabs(d), 10.0f + 1e-4f);
        }
        EXPECT_FLOAT_EQ(gun->yaw, 60) << "-60, -20, 20, 60, then held at the top";
        delete gun;
    });
}

// The gate includes its own threshold: a spin of 7.0 fires, 6.9 only goes on spinning up. A pull
// from a standstill fires nothing but sets a spin of 0.01, so that later pulls have something to
// build on.
TEST(StationaryWeapon, TheMinigunFiresFromSeventyPercentSpin) {
    const struct {
        float spin;
        int32_t fired;
        int32_t state;
    } cases[] = {{6.9f, 0, W::SpinUp}, {7.0f, 1, W::SpinFiring}, {0, 0, W::SpinUp}};
    WithGuns([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.spin);
            W::CStationaryWeapon* gun = MakeGun(GunPacket());
            // The spin gate belongs to the minigun, so the test first makes sure that the default
            // packet really builds one.
            ASSERT_EQ(gun->GetWeaponId(), W::kMinigunId);
            gun->spinSpeed = c.spin;
            auto* bullets = VXS::MG::Bullet::GetBulletSystem();
            // All three cases share one bullet system and a bullet from an earlier case may still
            // be live, so the count is compared with the one before the shot.
            const int before = bullets->LiveBullets();
            int32_t fired = -1;
            gun->Fire(gun->GetFireMatrix(), gun, &fired);
            EXPECT_EQ(fired, c.fired);
            EXPECT_EQ(gun->spinState, c.state);
            EXPECT_EQ(bullets->LiveBullets() - before, c.fired);
            if (c.spin == 0) {
                EXPECT_FLOAT_EQ(gun->spinSpeed, 0.01f) << "a first pull starts the spin";
            }
            // Released: it spins down, and is idle once the spin is gone.
            gun->spinSpeed = std::max(gun->spinSpeed, 1.0f);
            // The spin was raised to at least 1 just above because the case starting from zero has
            // only 0.01 after its pull; the larger value leaves something for the first tick to
            // take, so that the spinning down state can be seen before idle.
            Tick(gun);
            EXPECT_EQ(gun->spinState, W::SpinDown);
            Tick(gun, 20);
            EXPECT_EQ(gun->spinState, W::SpinIdle);
            delete gun;
        }
    });
}

// Nobody uses the gun here. With a pitch speed of 2 it sinks from 15 to -10 and rests there; with
// a speed of 0 it must stay at 15.
TEST(StationaryWeapon, AFreeGunDroopsToItsLowestPitchUnlessItsPitchSpeedIsZero) {
    const struct {
        float pitchSpeed;
        float after;
    } cases[] = {{2, -10}, {0, 15}};
    WithGuns([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pitchSpeed);
            // Command 14 carries the pitch speed as the bits of a float in a word, hence the
            // conversion with Real.
            W::CStationaryWeapon* gun = MakeGun(GunPacket().Word(14, Real(c.pitchSpeed)));
            gun->pitch = 15;
            // Five seconds are more than the 25 degree fall needs, so the check also shows that
            // the droop stops at the lowest pitch instead of running past it.
            Tick(gun, 300);
            EXPECT_NEAR(gun->pitch, c.after, 1e-4f);
            delete gun;
        }
    });
}

// The guns come from identical packets and differ only in the user position set below, so the
// distance is measured to that point. Guns a and b tie at 10 and c stands at 30, all within the
// range of 50.
TEST(StationaryWeapon, FindNearestPrefersTheAskersGunThenTheFirstOfEquals) {
    WithGuns([] {
        W::CStationaryWeapon* a = MakeGun(GunPacket());
        W::CStationaryWeapon* b = MakeGun(GunPacket());
        W::CStationaryWeapon* c = MakeGun(GunPacket());
        // Only the addresses of these two matter: a user is a pointer that is compared, and the
        // values are not used.
        static int asker, other;
        a->userPosition = {10, 0, 0};
        b->userPosition = {-10, 0, 0};
        c->userPosition = {0, 0, 30};
        const VxV3d at{0, 0, 0};
        EXPECT_EQ(W::CStationaryWeaponUse::FindNearest(&asker, &at, 50), a) << "the first made of two at 10";
        c->SetUser(&asker);
        EXPECT_EQ(W::CStationaryWeaponUse::FindNearest(&asker, &at, 50), c)
            << "the asker's own, though farther";
        EXPECT_EQ(W::CStationaryWeaponUse::FindNearest(&other, &at, 50), a);
        a->SetUser(&other);
        EXPECT_EQ(W::CStationaryWeaponUse::FindNearest(nullptr, &at, 50), b) << "used guns are not offered";
        // The nearest free gun is 10 away, outside a range of 5, and the answer is then null,
        // which callers must expect.
        EXPECT_EQ(W::CStationaryWeaponUse::FindNearest(nullptr, &at, 5), nullptr);
        delete a;
        delete b;
        delete c;
    });
}

// The two kinds map to weapon ids 11 and 12, and any other number in the table gives id 0. Merely
// adding 11 would turn -1 into 10 and 2 into 13, so the range has to be checked at both ends
// before the sum.
TEST(StationaryWeapon, OnlyTheTwoMountedKindsAreTaken) {
    const struct {
        int32_t kind;
        int32_t id;
    } cases[] = {{0, 11}, {1, 12}, {2, 0}, {-1, 0}, {-11, 0}, {100, 0}};
    WithGuns([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            W::CStationaryWeapon* gun = MakeGun(GunPacket("gun", c.kind));
            EXPECT_EQ(gun->GetWeaponId(), c.id);
            EXPECT_EQ(gun->weapon, W::GetWeaponProperties(c.id));
            delete gun;
        }
    });
}

TEST(StationaryWeapon, AModelWithoutAYawPartIsAimedWithoutTurningIt) {
    WithGuns([] {
        W::CStationaryWeapon* gun = MakeGun(GunPacket("post"));
        // With the clump present, the null yaw frame below means that the model has no such part,
        // not that the model failed to load.
        ASSERT_NE(gun->clump, nullptr);
        EXPECT_EQ(gun->yawFrame, nullptr);
        float d, w, p;
        EXPECT_EQ(gun->AimByStick(&d, &w, &p, 0.5f, 0.5f), 1u);
        const float offset = gun->headingOffset;
        // SetYaw takes a world heading in radians and returns the gun's own yaw in degrees: 0.3
        // radians are about 17.19 degrees, less the heading offset.
        EXPECT_NEAR(gun->SetYaw(0.3f), 0.3f * 180 / 3.14159265f - offset, 1e-3f);
        const VxV3d point{10, 0, 10};
        gun->FaceUser(&point);
        Tick(gun, 2);
        // Facing a user and ticking both run without a yaw frame, and neither may change the yaw
        // that was set.
        EXPECT_NEAR(gun->yaw, 0.3f * 180 / 3.14159265f - offset, 1e-3f);
        delete gun;
    });
}

TEST(StationaryWeapon, TheYawPartTurnsAboutTheVertical) {
    WithGuns([] {
        W::CStationaryWeapon* gun = MakeGun(GunPacket());
        ASSERT_NE(gun->yawFrame, nullptr);
        ASSERT_NE(gun->pitchFrames[0], nullptr);
        EXPECT_EQ(gun->pitchFrames[1], nullptr);
        ASSERT_NE(gun->barrelFrame, nullptr);
        float d, w, p;
        // The frame's matrix is read only after a tick has followed the new aim.
        gun->SetAim(30, 0, &d, &w, &p);
        Tick(gun);
        const VxMatrix& m = gun->yawFrame->modelling;
        // For a turn of 30 degrees about the vertical the forward row is (0.5, 0, 0.866): the sine
        // goes to x and the cosine to z. Swapped terms or a wrong sign would show here.
        EXPECT_NEAR(m.at.x, std::sin(30 * 3.14159265f / 180), 1e-4f);
        EXPECT_NEAR(m.at.z, std::cos(30 * 3.14159265f / 180), 1e-4f);
        EXPECT_NEAR(m.pos.y, 2, 1e-4f) << "the base offset is kept";
        delete gun;
    });
}

TEST(StationaryWeapon, TheCollisionBoxIsWhereTheLevelPutsTheGun) {
    WithGuns([] {
        const VxV3d places[] = {{0, 0, 0}, {50, -2, 20}};
        // A box left at the origin would pass at the first place, so the second one is needed,
        // with all three coordinates different from zero.
        for (const VxV3d& at : places) {
            SCOPED_TRACE(at.x);
            // The placing matrix: rows right, up, at and position.
            const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at.x, at.y, at.z, 0};
            mklevel::Bytes matrix;
            // The sixteen floats become 64 bytes of little-endian words, the form in which a level
            // packet carries a matrix.
            for (float f : rows) {
                const mklevel::Bytes word = Packet::Le32(Real(f));
                matrix.insert(matrix.end(), word.begin(), word.end());
            }
            W::CStationaryWeapon* gun = MakeGun(GunPacket().Scope("CSystemCommands").Command(1, matrix));
            EXPECT_NEAR(gun->proxy.bound.centre.x, at.x, 0.01f);
            // The height is checked loosely: the centre may lie anywhere from the gun's base to
            // about 2 above it, so for a base at -2 it may be between -2.01 and 0.01.
            EXPECT_NEAR(gun->proxy.bound.centre.y, at.y + 1, 1.01f);
            EXPECT_NEAR(gun->proxy.bound.centre.z, at.z, 0.01f);
            delete gun;
        }
    });
}

}  // namespace
}  // namespace stationaryweapon_test
