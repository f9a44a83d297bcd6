// The hero on a rope: a real hero grabs a rope hanging over a small
// collision world and is driven tick by tick through its update with the
// sticks and buttons set as a pad read would leave them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "fysx/fysxmanager.h"
#include "fysx/rope.h"
#include "fysx_world.h"
#include "hero/herorope.h"
#include "hero/heroweapon.h"
#include "hero_fixture.h"
#include "prefs/userpreference.h"
#include "weapons/weaponinstance.h"

namespace herorope_test {
namespace {

using namespace VXS::hero;
using fysxtest::Floor;
using fysxtest::Triangle;
using VXS::MG::Weapons::CWeaponInstance;
namespace prefs = VXS::UserPreference;

constexpr uint16_t kCrouch = 0x100, kFire = 0x0004, kUse = 0x0080;
constexpr float kTick = 1.0f / 60;

std::string Name(int32_t id) {
    return id >= 0 && id < VXS::MG::kHeroAnimRows ? VXS::MG::HeroAnimTable[id].name : std::to_string(id);
}

// The crouch (0), fire (2) and use (7) controls bound for a scope's life.
struct Controls {
    Controls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
        prefs::controlSlots[0] = kCrouch;
        prefs::controlSlots[2] = kFire;
        prefs::controlSlots[7] = kUse;
    }
    ~Controls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
    }
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;
};

// One tick's pad: the movement stick's vertical deflection (climb), the
// aim stick's and the buttons.
struct Pad {
    float climb = 0;
    float aimX = 0, aimY = 0;
    uint16_t held = 0, pressed = 0;
};

// A hero holding weapon 0 standing at the origin facing +z, and a rope
// hanging 5 ahead of it from `top`, `length` long, in the world of the
// triangles.
class RopeRun {
public:
    RopeRun(float top, float length) : h(hero_fixture::MakeHero()) {
        EXPECT_NE(h, nullptr);
        if (!h) return;
        weapon = new CWeaponInstance(0, 0.25f);
        h->weaponSlots[0] = {weapon, 0, 1, 0};
        h->currentWeaponSlot = 0;
        h->heldWeapon = weapon;
        const VxMatrix start = fysxtest::HeadingFrame(0, {0, 0, 0});
        HeroSetStartMatrix(h, &start);
        // The rope's tuning as a level's physics manager sets it.
        VXS::fysx::FysxRopeDamping = 0.05f;
        VXS::fysx::FysxRopeRestDistance = 1e-3f;
        VXS::fysx::FysxRopeRestSteps = 30;
        rope.SetLength(5);
        rope.SetPointCount(9);
        rope.SetLength(length);
        const VxV3d anchor{0, top, 5};
        rope.SetAnchor(&anchor);
        rope.Activate();
    }
    ~RopeRun() {
        if (h) h->rope = nullptr;
        delete h;
        VXS::fysx::FysxRopeDamping = VXS::fysx::FysxRopeRestDistance = 0;
        VXS::fysx::FysxRopeRestSteps = 0;
    }
    RopeRun(const RopeRun&) = delete;
    RopeRun& operator=(const RopeRun&) = delete;

    VxV3d Position() const {
        VxV3d p;
        h->HeroRootPosition(&p);
        return p;
    }
    void Tick(const Pad& pad) {
        h->padRecord.leftRadial[1] = pad.climb;
        h->padRecord.rightShaped[0] = pad.aimX;
        h->padRecord.rightShaped[1] = pad.aimY;
        h->buttonsHeld = pad.held;
        h->newButtons = pad.pressed;
        h->frameDt = kTick;
        h->frameScale = 1;
        h->HeroUpdate();
        rope.Update();
        if (anims.empty() || anims.back() != h->HeroCurrentAnim()) anims.push_back(h->HeroCurrentAnim());
    }
    // Ticks until `done` holds (at most `limit` ticks); whether it held.
    template <typename Done>
    bool TickUntil(const Pad& pad, int limit, Done done) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Tick(pad);
        }
        return done();
    }
    // Grabs the rope with the use button and hangs until the hanging
    // animation plays.
    bool Grab() {
        Tick({0, 0, 0, kUse, kUse});
        if (h->state != kHeroUsingRope) return false;
        return TickUntil({}, 300, [&] { return h->HeroCurrentAnim() == rope_anim::kIdle; });
    }
    // Plays an animation as the state would, past its cross-fade, at a
    // fraction of its duration.
    void Play(int32_t anim, float fraction = 0) {
        if (h->HeroCurrentAnim() != anim) {
            ASSERT_TRUE(h->animBlender->SwitchTo(anim)) << anim;
        }
        h->animBlender->Update(nullptr, nullptr, 1.0f);
        ASSERT_FALSE(h->animBlender->IsBlending());
        h->animBlender->SetTimeFraction(fraction);
        h->animBlender->Update(nullptr, nullptr, 0);
    }
    bool Saw(int32_t anim) const {
        for (int32_t a : anims)
            if (a == anim) return true;
        return false;
    }
    std::string Story() const {
        std::string s;
        for (int32_t a : anims) s += Name(a) + " ";
        return s;
    }

    hero* h;
    CWeaponInstance* weapon = nullptr;
    VXS::fysx::Rope rope;
    std::vector<int32_t> anims;  // each change of the current animation
};

template <typename Body>
void InWorld(const std::vector<Triangle>& triangles, Body body) {
    hero_fixture::WithHeroFramework([&] {
        fysxtest::TestWorld world(triangles);
        fysxtest::CollisionWorldScope scope(world, true);
        Controls controls;
        if (world.ok) body();
    });
}

std::vector<Triangle> FlatGround() { return Floor(0, -200, 200, -200, 200); }

TEST(HeroRope, SwingPushOfEachAnimation) {
    struct Case {
        int32_t anim;
        float push[3];  // at t = 0, 0.5 and 1
    };
    const float s5 = std::sin(0.5f), s1 = std::sin(1.0f);
    const Case cases[] = {
        {rope_anim::kIdle, {0, s5, s1}},
        {rope_anim::kShoot, {0, s5, s1}},
        {rope_anim::kUp2, {0, s5, s1}},
        {rope_anim::kDown1, {0, s5, s1}},
        {rope_anim::kUp1, {1, 0.5f, 0}},
        {rope_anim::kDown2, {1, 0.5f, 0}},
        {rope_anim::kSlide, {-1, -1, -1}},
        {rope_anim::kDiveToRope, {0, 0, 0}},
        {rope_anim::kToGround, {0, 0, 0}},
        {rope_anim::kSwitchGun, {0, 0, 0}},
        {0, {0, 0, 0}},
    };
    const float ts[3] = {0, 0.5f, 1};
    for (const Case& c : cases)
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(HeroRopeSwingPush(c.anim, ts[i]), c.push[i]) << Name(c.anim);
}

TEST(HeroRope, LetGoNeedsGroundLessThanFiveBelowTheLandingPoint) {
    // The grip is at (0, 38, 0) and the hero's feet at height 20; aiming
    // along +z the landing point is (0, 20, -10). A floor patch lies under
    // it only.
    struct Case {
        const char* what;
        float floor;  // the patch's height; NAN: none
        uint32_t lets;
    };
    const Case cases[] = {
        {"floor 5 below", 15, 0},
        {"floor 4.9 below", 15.1f, 1},
        {"floor level with the feet", 20, 1},
        {"floor 2 above the feet", 22, 0},
        {"floor 101 below", -81, 0},
        {"no floor", NAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Triangle> ground =
            std::isnan(c.floor) ? Floor(-500, 300, 310, 300, 310) : Floor(c.floor, -5, 5, -15, -5);
        InWorld(ground, [&] {
            std::unique_ptr<hero> h(hero_fixture::MakeHero());
            ASSERT_NE(h, nullptr);
            VxMatrix* root = h->HeroRootMatrix();
            ASSERT_NE(root, nullptr);
            root->pos = {1, 20, 2};
            h->aimYaw = 0;
            h->ropeQuery.grabPoint = {0, 38, 0};
            EXPECT_EQ(HeroRopeRelease(h.get()), c.lets);
            EXPECT_FLOAT_EQ(root->pos.x, c.lets ? 0.0f : 1.0f);
            EXPECT_FLOAT_EQ(root->pos.y, 20);
            EXPECT_FLOAT_EQ(root->pos.z, c.lets ? -10.0f : 2.0f);
        });
    }
}

// Level ground, and a floor patch at `ledge` over x -20..-6, z -5..15:
// the landing point of a hero hanging from the rope at (0, y, 5) and aiming
// along +x.
std::vector<Triangle> GroundAndLedge(float ledge) { return FlatGround() + Floor(ledge, -20, -6, -5, 15); }

TEST(HeroRope, GrabHangClimbSlideAndLetGo) {
    // The rope hangs from 60 to 10 above the ground.
    InWorld(GroundAndLedge(5), [] {
        RopeRun run(60, 50);
        ASSERT_NE(run.h, nullptr);
        const VxV3d rest = *run.rope.GetEndPoint();
        ASSERT_TRUE(run.Grab()) << run.Story();
        EXPECT_TRUE(run.Saw(rope_anim::kDiveToRope)) << run.Story();
        EXPECT_EQ(run.h->state, kHeroUsingRope);
        EXPECT_EQ(run.rope.attached, 1);
        EXPECT_GT(run.Position().y, 10);  // the feet left the ground
        // The weight and the swing move the rope's lower end.
        float swing = 0;
        for (int i = 0; i < 60; ++i) {
            run.Tick({});
            const VxV3d end = *run.rope.GetEndPoint();
            swing = std::fmax(swing, std::hypot(end.x - rest.x, end.z - rest.z));
        }
        EXPECT_GT(swing, 0.1f);

        // Sliding: 20 a second down the rope while the slide control is
        // held, whatever the animation's time.
        run.anims.clear();
        ASSERT_TRUE(run.TickUntil({-1, 0, 0, kCrouch}, 30, [&] {
            return run.h->HeroCurrentAnim() == rope_anim::kSlide && !run.h->HeroAnimLocked();
        })) << run.Story();
        float grip = run.h->ropeQuery.grabPoint.y;
        for (int i = 0; i < 15; ++i) run.Tick({-1, 0, 0, kCrouch});
        EXPECT_EQ(run.h->HeroCurrentAnim(), rope_anim::kSlide) << run.Story();
        EXPECT_NEAR(run.h->ropeQuery.grabPoint.y, grip - 5, 0.1f);

        // Climbing: the two climb steps in turn, and up the rope.
        run.anims.clear();
        float y = run.Position().y;
        for (int i = 0; i < 180; ++i) run.Tick({1});
        EXPECT_TRUE(run.Saw(rope_anim::kUp1) && run.Saw(rope_anim::kUp2)) << run.Story();
        EXPECT_GT(run.Position().y, y + 1);

        // Climbing down.
        run.anims.clear();
        y = run.Position().y;
        for (int i = 0; i < 120; ++i) run.Tick({-1});
        EXPECT_TRUE(run.Saw(rope_anim::kDown1) && run.Saw(rope_anim::kDown2)) << run.Story();
        EXPECT_LT(run.Position().y, y - 1);

        // Down to the rope's end, then letting go over the ledge: the hero
        // stands 10 back from the grip and the rope hangs free.
        for (int i = 0; i < 60; ++i) run.Tick({-1, 0, 0, kCrouch});
        run.TickUntil({}, 60, [&] { return run.h->HeroCurrentAnim() == rope_anim::kIdle; });
        run.h->aimYaw = 3.14159265f / 2;
        for (int i = 0; i < 10; ++i) run.Tick({});
        const VxV3d g = run.h->ropeQuery.grabPoint;
        const float yaw = run.h->aimYaw;
        run.Tick({0, 0, 0, kUse, kUse});
        EXPECT_EQ(run.h->state, kHeroNormal) << run.Position().y;
        EXPECT_EQ(run.h->HeroCurrentAnim(), rope_anim::kToGround);
        EXPECT_EQ(run.h->rope, nullptr);
        EXPECT_EQ(run.rope.attached, 0);
        EXPECT_NEAR(run.Position().x, g.x - 10 * std::sin(yaw), 1e-3f);
        EXPECT_NEAR(run.Position().z, g.z - 10 * std::cos(yaw), 1e-3f);
        // The hero lands on the ledge.
        for (int i = 0; i < 60; ++i) run.Tick({});
        EXPECT_NEAR(run.Position().y, 5, 0.01f);
    });
}

TEST(HeroRope, AUsePressLetsGoOnlyWhileHanging) {
    struct Case {
        int32_t anim;
        bool lets;
    };
    const Case cases[] = {
        {rope_anim::kIdle, true},   {rope_anim::kShoot, true},  {rope_anim::kUp1, false},
        {rope_anim::kUp2, false},   {rope_anim::kSlide, false}, {rope_anim::kDown1, false},
        {rope_anim::kDown2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.anim));
        // The ledge lies 2 below the feet of the hero hanging where it
        // grabbed.
        InWorld(GroundAndLedge(14), [&] {
            RopeRun run(60, 50);
            ASSERT_NE(run.h, nullptr);
            ASSERT_TRUE(run.Grab()) << run.Story();
            run.h->aimYaw = 3.14159265f / 2;
            run.Tick({});
            ASSERT_NEAR(run.Position().y, 16, 1);
            run.Play(c.anim, 0.1f);
            run.Tick({0, 0, 0, kUse, kUse});
            EXPECT_EQ(run.h->state, c.lets ? kHeroNormal : kHeroUsingRope);
            EXPECT_EQ(run.h->rope, c.lets ? nullptr : &run.rope);
            EXPECT_EQ(run.rope.attached, c.lets ? 0 : 1);
        });
    }
}

TEST(HeroRope, AimPitchStaysWithin81Degrees) {
    InWorld(FlatGround(), [] {
        RopeRun run(60, 50);
        ASSERT_NE(run.h, nullptr);
        ASSERT_TRUE(run.Grab()) << run.Story();
        for (float stick : {1.0f, -1.0f}) {
            float extreme = 0;
            for (int i = 0; i < 240; ++i) {
                run.Tick({0, 0, stick});
                ASSERT_LE(std::fabs(run.h->aimPitch), 1.4137167f);
                extreme = std::fmax(extreme, std::fabs(run.h->aimPitch));
            }
            EXPECT_FLOAT_EQ(extreme, 1.4137167f) << stick;
            EXPECT_EQ(run.h->state, kHeroUsingRope);
        }
    });
}

TEST(HeroRope, AnEmptyWeaponWithoutClimbInputSwitchesGuns) {
    struct Case {
        const char* what;
        int32_t rounds;
        float climb;
        uint16_t held;
        int32_t anim;
    };
    const Case cases[] = {
        {"empty, no climb input", 0, 0, 0, rope_anim::kSwitchGun},
        {"empty, climbing", 0, 1, 0, rope_anim::kUp1},
        {"loaded", 30, 0, 0, rope_anim::kIdle},
        {"loaded, firing", 30, 0, kFire, rope_anim::kShoot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InWorld(FlatGround(), [&] {
            RopeRun run(60, 50);
            ASSERT_NE(run.h, nullptr);
            ASSERT_TRUE(run.Grab()) << run.Story();
            run.weapon->SetRounds(c.rounds);
            run.anims.clear();
            for (int i = 0; i < 12; ++i) run.Tick({c.climb, 0, 0, c.held, c.held});
            EXPECT_TRUE(run.Saw(c.anim)) << run.Story();
        });
    }
}

}  // namespace
}  // namespace herorope_test
