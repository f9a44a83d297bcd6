// The hero's camera and aim ray: the eye at rest behind the shoulder, the
// simple camera following the aim, walls beside and behind the hero, the
// targeting message's answer, the depth smoothing, the crosshair message and
// the sniper view, the body points, and what the modules below the hero read
// of it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "MG/hooks/heroview.h"
#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "audiotoolkit.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx_world.h"
#include "hero/hero.h"
#include "hero/herocamera.h"
#include "hero_fixture.h"
#include "heroprobe_scene.h"
#include "ps2/addr.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace herocamera_test {

using namespace VXS::hero;
using fysxtest::Triangle;
using VXS::CEventHandler;
using VXS::CEventId;
using VXS::CMsg;

constexpr float kPi = std::numbers::pi_v<float>;

VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Length(const VxV3d& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
VxV3d Unit(const VxV3d& a) {
    const float l = Length(a);
    return {a.x / l, a.y / l, a.z / l};
}
VxV3d Back(float p, float h) { return {-std::sin(h) * std::cos(p), std::sin(p), -std::cos(h) * std::cos(p)}; }
VxV3d Right(float h) { return {std::cos(h), 0, -std::sin(h)}; }

void ExpectNearV(const VxV3d& got, const VxV3d& want, float tol, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// A hero of one-sixtieth ticks in a level of the given collision triangles
// (none: no collision world), with the framework's simple camera.
void InScene(const std::vector<Triangle>& triangles, const std::function<void(hero*)>& body) {
    hero_fixture::HeroResources();
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        hero_fixture::LoadHeroResources();
        weapon_fixture::GunModels guns;
        herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}), triangles);
        VXS::CAttributeHandler* camera = VXS::CClassFactory::Create(
            "simplecamera", hero_fixture::AsPacket(mklevel::Packet().Create("simplecamera").Build()));
        ASSERT_NE(camera, nullptr);
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        h->frameDt = 1.0f / 60;
        h->frameScale = 1;
        body(h);
        delete h;
        delete camera;
    });
}

// The open states' camera call for the pitch and heading.
void Tick(hero* h, const VxV3d& base, float p, float hd, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
        const float c = std::cos(p);
        HeroAimCamera(h, &base, 1, p, hd, 16, 5.8f * c * c + 0.1f);
    }
}

// A listener of one named message that keeps a copy of its data and may
// answer through it.
template <typename Data>
class Receiver : public CEventHandler {
public:
    explicit Receiver(const char* name) {
        RegisterMsg(id, name, nullptr);
        LinkMsg(id, nullptr, 0x8000);
    }
    ~Receiver() override { UnlinkAndUnRegisterMsg(id); }
    void HandleEvents(const CMsg& msg) override {
        if (msg.id != id.node) return;
        Data* data = FromAddr<Data>(msg.data);
        ++count;
        last = *data;
        if (answer) answer(*data);
    }
    CEventId id;
    int count = 0;
    Data last{};
    std::function<void(Data&)> answer;
};

// At rest in the open the eye settles 10 x (5.8 cos² p + 0.1) behind the
// look-at point, which lies 4 units to the left of the pivot; the simple
// camera sits at the eye and looks at the look-at point.
TEST(HeroAimCamera, EyeAtRestAndTheCameraFollowingYawAndPitch) {
    struct Case {
        float pitch, heading;
        VxV3d base;
    };
    const Case cases[] = {
        {0, 0, {0, 0, 0}},          {0.3f, 0, {5, 1, -3}},   {-0.5f, 1.0f, {0, 0, 0}},
        {0.8f, -2.5f, {-20, 4, 7}}, {-1.3f, kPi, {0, 0, 0}},
    };
    InScene({}, [&](hero* h) {
        for (const Case& c : cases) {
            SCOPED_TRACE("pitch " + std::to_string(c.pitch) + " heading " + std::to_string(c.heading));
            Tick(h, c.base, c.pitch, c.heading, 300);
            const HeroTargetInfo& t = h->targetInfo;
            const float cp = std::cos(c.pitch);
            const VxV3d pivot{c.base.x, c.base.y + 16, c.base.z};
            const VxV3d left = Right(c.heading);
            ExpectNearV(t.lookAt, {pivot.x - 4 * left.x, pivot.y, pivot.z - 4 * left.z}, 1e-3f, "look-at");
            const VxV3d back = Back(c.pitch, c.heading);
            const float d = 10 * (5.8f * cp * cp + 0.1f);
            ExpectNearV(t.eye, {t.lookAt.x + d * back.x, t.lookAt.y + d * back.y, t.lookAt.z + d * back.z},
                        2e-3f, "eye");
            ExpectNearV(t.right, Right(c.heading), 1e-6f, "right");
            EXPECT_FLOAT_EQ(t.viewAngle, kPi / 4);
            EXPECT_EQ(t.mode, 2u);
            // The framework's camera took the record.
            const VxMatrix& m = VxCameraGetFrame(renderCamera)->modelling;
            ExpectNearV(m.pos, t.eye, 2e-3f, "camera at the eye");
            ExpectNearV(m.at, Unit(Sub(t.lookAt, t.eye)), 1e-4f, "camera toward the look-at point");
            ExpectNearV(m.right, t.right, 1e-4f, "camera's right");
            EXPECT_EQ(mainCamera, renderCamera);
        }
    });
}

// A wall between the pivot and the look-at point: the look-at point stops
// 2.5 x the option's camera width short of it, and the offset is a unit
// vector for that tick only.
TEST(HeroAimCamera, LookAtPointStopsShortOfAWallBeside) {
    struct Case {
        int32_t option;
        float lookAtX;
    };
    const Case cases[] = {{0, -2 + 2.5f * 0.7f}, {1, -2 + 2.5f * 0.1f}, {2, -2 + 2.5f * 0.7f}};
    const auto wall =
        fysxtest::WallX(-2, -1, 1, 0, 40) + fysxtest::Flipped(fysxtest::WallX(-2, -1, 1, 0, 40));
    InScene(wall, [&](hero* h) {
        for (const Case& c : cases) {
            SCOPED_TRACE("camera option " + std::to_string(c.option));
            CameraOption = c.option;
            Tick(h, {0, 0, 0}, 0, 0, 200);
            ExpectNearV(h->targetInfo.lookAt, {c.lookAtX, 16, 0}, 1e-3f, "look-at");
            EXPECT_NEAR(Length(h->aimDir), 1.0f, 1e-5f);
            ExpectNearV(h->aimDirPrev, {-4, 0, 0}, 1e-3f, "the eased offset goes on");
        }
        CameraOption = 0;
        // Away from the wall the look-at point is back at its place.
        Tick(h, {0, 0, 100}, 0, 0);
        ExpectNearV(h->targetInfo.lookAt, {-4, 16, 100}, 1e-3f, "open look-at");
    });
}

// A wall behind the hero (one face across the view axis) pulls the eye in
// front of it at once; in the open again the extension eases out by 0.9 a
// tick.
TEST(HeroAimCamera, WallBehindSnapsInAndEasesOut) {
    const std::vector<Triangle> face = {{{-100, -50, -20}, {100, -50, -20}, {0, 150, -20}}};
    const auto wall = face + fysxtest::Flipped(face);
    InScene(wall, [&](hero* h) {
        const VxV3d far{300, 0, 0}, near{0, 0, 0};
        Tick(h, far, 0, 0, 300);
        const float rest = Length(Sub(h->targetInfo.eye, h->targetInfo.lookAt));
        ASSERT_NEAR(rest, 59, 1e-2f);
        Tick(h, near, 0, 0);
        EXPECT_NEAR(h->targetInfo.eye.z, -20, 1e-3f) << "the eye comes in to the wall";
        const float snapped = h->aimDistanceScale;
        EXPECT_NEAR(snapped, 20.0f / 58, 1e-5f);
        // The extension at rest, in units of 10 x viewOffsets[0].
        const float open = rest / 58;
        float gap = open - snapped;
        for (int i = 0; i < 5; ++i) {
            Tick(h, far, 0, 0);
            const float next = open - h->aimDistanceScale;
            EXPECT_NEAR(next / gap, 0.9f, 1e-4f) << "tick " << i;
            gap = next;
        }
    });
}

// The aim ray: over open ground the aim point lies 1000 units out; a wall
// ahead takes it; a receiver of the targeting message on the ray takes it
// and makes aimSlowdown 1 until an answer of 0; a receiver off the ray
// leaves it.
TEST(HeroTargeting, PicksTheRightTargetOrNone) {
    const auto wall =
        fysxtest::WallZ(200, -30, 30, -10, 60) + fysxtest::Flipped(fysxtest::WallZ(200, -30, 30, -10, 60));
    InScene(wall, [&](hero* h) {
        Receiver<HeroTargetingData> enemy("iMsgHeroTargeting");
        struct Case {
            const char* name;
            VxV3d base;
            float enemyZ;  // an enemy stands on the ray's line at this z (0: none)
            float wantZ;   // where the aim point settles
            uint32_t slowdown;
        };
        const Case cases[] = {
            {"open ground", {300, 0, 0}, 0, 0, 0},
            {"wall ahead", {0, 0, 0}, 0, 200, 0},
            {"enemy before the wall", {0, 0, 0}, 120, 120, 1},
            {"enemy in the open", {300, 0, 0}, 500, 500, 1},
            {"enemy behind the wall", {0, 0, 0}, 260, 200, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            enemy.answer = [&](HeroTargetingData& d) {
                if (c.enemyZ == 0) return;
                const VxV3d dir = Unit(Sub(d.end, d.start));
                const float along = (c.enemyZ - d.start.z) / dir.z;
                // Only what the ray reaches before the level stops it.
                if (along > Length(Sub(d.end, d.start))) return;
                d.end = {d.start.x + along * dir.x, d.start.y + along * dir.y, c.enemyZ};
                d.onTarget = 1;
            };
            Tick(h, c.base, 0, 0, 60);
            EXPECT_EQ(enemy.last.flags, h->targetingFlags);
            EXPECT_EQ(enemy.last.onTarget, 0u) << "sent with onTarget 0";
            const VxV3d start = enemy.last.start;
            EXPECT_GT(start.z, h->targetInfo.lookAt.z) << "the ray starts beyond the look-at point";
            if (c.wantZ == 0) {
                EXPECT_NEAR(h->aimRange, 1000, 0.5f);
            } else {
                EXPECT_NEAR(h->aimTarget[1].z, c.wantZ, 0.05f);
                EXPECT_NEAR(h->aimRange, Length(Sub(h->aimTarget[1], start)), 0.05f);
            }
            EXPECT_EQ(h->aimSlowdown, c.slowdown);
            // The crosshair sits a little above the level view axis.
            EXPECT_GT(h->aimTarget[1].y, h->targetInfo.lookAt.y);
        }
        // A steady aim adds no wobble.
        ExpectNearV(h->aimTarget[0], h->aimTarget[1], 1e-3f, "steady");
    });
}

// When the crosshair leaves a near wall for the far distance, the aim point
// moves out in depth only as fast as the sight line from the origin may
// turn: frameScale degrees plus a fifth of the excess a tick. Wherever the
// sight lines from the origin run parallel to the aim line the range stays
// finite and between the old and the new one.
TEST(HeroTargeting, DepthSmoothingIsBoundedWithParallelSightLines) {
    InScene({}, [&](hero* h) {
        struct Case {
            const char* name;
            float previousRange;
            float along, across;  // the origin from the ray's start: along the aim and across it
        };
        const Case cases[] = {
            {"origin behind the start on the aim line", 40, -50, 0},
            {"origin at the ray's start", 40, 0, 0},
            {"origin far to the side", 40, 0, 5000},
            {"origin beside a near previous point", 0.001f, -1, 1e-3f},
            {"previous range far beyond", 5000, -30, 10},
            {"the usual origin below", 50, -60, -20},
        };
        const VxV3d base{0, 0, 0};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Tick(h, base, 0, 0, 60);
            // The ray's start and direction of this tick, from a first call.
            Receiver<HeroTargetingData> ray("iMsgHeroTargeting");
            h->aimRange = c.previousRange;
            HeroUpdateTargeting(h, &base, 0, 0);
            const VxV3d s = ray.last.start;
            const VxV3d v = Unit(Sub(ray.last.end, s));
            const VxV3d side = Unit({v.z, 0, -v.x});
            const VxV3d origin{s.x + c.along * v.x + c.across * side.x,
                               s.y + c.along * v.y + c.across * side.y,
                               s.z + c.along * v.z + c.across * side.z};
            h->aimRange = c.previousRange;
            HeroUpdateTargeting(h, &origin, 0, 0);
            EXPECT_TRUE(std::isfinite(h->aimRange));
            EXPECT_GE(h->aimRange, std::fmin(c.previousRange, 1000.0f) - 1e-2f);
            EXPECT_LE(h->aimRange, std::fmax(c.previousRange, 1000.0f) + 1e-2f);
            EXPECT_TRUE(std::isfinite(h->aimTarget[1].x) && std::isfinite(h->aimTarget[1].y) &&
                        std::isfinite(h->aimTarget[1].z));
        }
        // From a near wall to the far distance: the sight line from the
        // origin turns by 1 degree plus a fifth of the excess.
        const VxV3d origin{0, 10, 0};
        h->aimRange = 30;
        Receiver<HeroTargetingData> ray("iMsgHeroTargeting");
        HeroUpdateTargeting(h, &origin, 0, 0);
        const VxV3d s = ray.last.start;
        const VxV3d v = Unit(Sub(ray.last.end, s));
        const VxV3d before{s.x + 30 * v.x, s.y + 30 * v.y, s.z + 30 * v.z};
        const VxV3d far{s.x + 1000 * v.x, s.y + 1000 * v.y, s.z + 1000 * v.z};
        auto angle = [&](const VxV3d& a, const VxV3d& b) {
            const VxV3d ua = Unit(Sub(a, origin)), ub = Unit(Sub(b, origin));
            return std::acos(std::fmin(1.0f, ua.x * ub.x + ua.y * ub.y + ua.z * ub.z));
        };
        const float excess = angle(before, far) - kPi / 180;
        ASSERT_GT(excess, 0);
        EXPECT_NEAR(angle(h->aimTarget[1], far), 0.8f * excess, 1e-3f);
        EXPECT_GT(h->aimRange, 30);
        EXPECT_LT(h->aimRange, 1000);
    });
}

// The crosshair message: the weapon's crosshair type with the crosshair's
// offsets; none for a weapon that cannot fire or for no weapon; and in the
// sniper view (zoomed in an animation that allows it) no crosshair and no
// offsets. Zoomed in an animation without the zoom flag the crosshair shows.
TEST(HeroCrosshair, TypeOffsetsAndTheSniperView) {
    InScene({}, [&](hero* h) {
        int32_t zoomAnim = -1, plainAnim = -1;
        for (const VXS::MG::HeroAnimRow& row : VXS::MG::HeroAnimTable) {
            if (zoomAnim < 0 && (row.stateFlags & 8)) zoomAnim = row.id;
            if (plainAnim < 0 && !(row.stateFlags & 8)) plainAnim = row.id;
        }
        ASSERT_GE(zoomAnim, 0);
        ASSERT_GE(plainAnim, 0);
        VXS::MG::Weapons::CWeaponInstance gun(2, 0.25f);
        Receiver<HeroCrosshairData> hud("MSG_CROSSHAIRDATA");
        struct Case {
            const char* name;
            bool weapon, blocked, scoped;
            int32_t anim;
            float radius;
            int32_t type;
        };
        const Case cases[] = {
            {"weapon", true, false, false, zoomAnim, -0.0453786f, gun.GetCrosshairType()},
            {"weapon that cannot fire", true, true, false, plainAnim, -0.0453786f, -1},
            {"no weapon", false, false, false, plainAnim, -0.0453786f, -1},
            {"sniper view", true, false, true, zoomAnim, 0, -1},
            {"zoomed where the animation allows no zoom", true, false, true, plainAnim, -0.0453786f,
             gun.GetCrosshairType()},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            h->heldWeapon = c.weapon ? &gun : nullptr;
            gun.flags = c.blocked ? VXS::MG::Weapons::kWeaponBlocked : 0;
            h->scoped = c.scoped;
            h->animBlender->SwitchTo(c.anim);  // false when it already plays
            ASSERT_EQ(h->HeroCurrentAnim(), c.anim);
            const int before = hud.count;
            HeroSendCrosshair(h, 0.5f);
            ASSERT_EQ(hud.count, before + 1);
            EXPECT_EQ(hud.last.viewAngle, 0.5f);
            EXPECT_FLOAT_EQ(hud.last.offsetRadius, c.radius);
            EXPECT_EQ(hud.last.offsetAngle, 0.0f);
            EXPECT_EQ(hud.last.crosshairType, c.type);
        }
        h->heldWeapon = nullptr;
        h->scoped = 0;
    });
}

// The body points: four joints of the hero's skeleton, the head above the
// trunk; the head is hidden while firing blind from cover; nothing without
// a hero or for another index.
TEST(HeroAimPoints, JointsHeadWhileBlindFiringAndNoHero) {
    VxV3d out{7, 7, 7};
    EXPECT_EQ(GetHeroAimPoint(0, &out), 0u) << "no hero";
    InScene({}, [&](hero* h) {
        VxV3d points[4];
        for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(GetHeroAimPoint(i, &points[i]), 1u) << i;
        EXPECT_GT(points[1].y, points[0].y) << "the head above the spine";
        EXPECT_NE(Length(Sub(points[2], points[3])), 0.0f) << "two arms";
        const VxV3d* facing = GetHeroHeadFacing();
        ASSERT_NE(facing, nullptr);
        EXPECT_NEAR(Length(*facing), 1.0f, 1e-3f);
        EXPECT_EQ(GetHeroAimPoint(4, &out), 0u);
        EXPECT_EQ(GetHeroAimPoint(-1, &out), 0u);

        const int32_t blind = HeroAnimId("H076_pc_blindfire_left");
        ASSERT_GE(blind, 0);
        ASSERT_TRUE(h->animBlender->SwitchTo(blind));
        h->animBlender->Update(nullptr, nullptr, 0.5f);
        ASSERT_TRUE(HeroIsBlindFiring());
        out = {7, 7, 7};
        EXPECT_EQ(GetHeroAimPoint(1, &out), 0u);
        EXPECT_EQ(out.x, 7.0f) << "nothing written";
        for (int32_t i : {0, 2, 3}) EXPECT_EQ(GetHeroAimPoint(i, &out), 1u) << i;
    });
    EXPECT_EQ(GetHeroAimPoint(0, &out), 0u) << "the hero is gone";
}

// What the modules below the hero read of it: whether the sniper zoom is on
// (the pad shapes the sticks for it), the camera's view line (the particles
// follow it), the hero's position (a sound given no place plays there). Without a hero they have their
// no-hero answers.
TEST(HeroViews, ModulesReadTheHerosValuesAndNothingWithoutAHero) {
    VxV3d from{1, 1, 1}, to{2, 2, 2};
    auto expectNoHero = [&] {
        EXPECT_FALSE(VXS::heroview::HeroSniperScope());
        EXPECT_FALSE(VXS::heroview::HeroViewLine(&from, &to));
        EXPECT_EQ(AudioToolkitManager::HeroPosition(), nullptr);
    };
    expectNoHero();
    InScene({}, [&](hero* h) {
        for (uint32_t scoped : {1u, 0u}) {
            h->scoped = scoped;
            EXPECT_EQ(VXS::heroview::HeroSniperScope(), scoped != 0);
        }

        Tick(h, {3, 0, 4}, 0.2f, 0.7f);
        ASSERT_TRUE(VXS::heroview::HeroViewLine(&from, &to));
        ExpectNearV(from, h->targetInfo.eye, 0, "from the eye");
        ExpectNearV(to, h->targetInfo.lookAt, 0, "to the look-at point");

        ASSERT_EQ(AudioToolkitManager::HeroPosition(), &HeroFramePosition);
        HeroFramePosition = {5, 6, 7};
        EXPECT_EQ(AudioToolkitManager::HeroPosition()->y, 6.0f);
    });
    expectNoHero();
}

}  // namespace herocamera_test
