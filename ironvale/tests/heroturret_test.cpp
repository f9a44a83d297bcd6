// The hero at a mounted gun, against a test gun that answers as a mounted
// gun does: a real hero mounts it with the use button and is driven tick
// by tick through its update.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "fysx_world.h"
#include "hero/heroturret.h"
#include "hero/heroweapon.h"
#include "hero_fixture.h"
#include "prefs/userpreference.h"
#include "weapons/stationaryuse.h"
#include "weapons/weaponinstance.h"

namespace heroturret_test {
namespace {

using namespace VXS::hero;
using fysxtest::Floor;
using fysxtest::Triangle;
using VXS::MG::Weapons::CStationaryWeaponUse;
using VXS::MG::Weapons::CWeaponInstance;
namespace prefs = VXS::UserPreference;

// Button masks. Controls puts them in the control slots and Tick sends the same values as pad
// input, so both sides must use these constants for a press to be recognised.
constexpr uint16_t kUse = 0x0080, kDive = 0x0200;
constexpr float kPi = 3.14159265f;
// Multiplying by this turns degrees into radians and dividing turns them back. The hero's yaws are
// radians, while the test cases and the gun's own aim are in degrees.
constexpr float kDegree = kPi / 180;

// An id outside the table, such as -1, comes back as its number, so a failure message can be built
// without reading past the table.
std::string Name(int32_t id) {
    return id >= 0 && id < VXS::MG::kHeroAnimRows ? VXS::MG::HeroAnimTable[id].name : std::to_string(id);
}

// A mounted gun as its user sees it: aimed in degrees by 40 per unit of
// stick and tick, facing the yaw the test sets, standing its user 8.5
// (minigun) or 8 behind it.
class TestGun : public CWeaponInstance, public CStationaryWeaponUse {
public:
    TestGun(int32_t id, const VxV3d& at, const VxV3d& userAt)
        : CWeaponInstance(id, 0.0625f), position(at), userPosition(userAt) {}

    CWeaponInstance* GetWeaponInstance() override { return this; }
    const VxV3d* GetPosition() override { return &position; }
    void* GetUser() const override { return user; }
    const VxV3d* GetUserPosition() const override { return &userPosition; }
    float GetCameraDistance() const override { return 2; }
    float GetCameraHeight() const override { return 6; }
    float GetUserDistance() const override { return weaponId == kHeroMinigunId ? 8.5f : 8.0f; }
    float GetYawOffset() const override { return yawOffset; }
    // A manned gun refuses and keeps its user, even if the same user asks again. Passing null
    // therefore can't free it; that takes DropAsPickup.
    int32_t SetUser(void* u) override {
        if (user) return 0;
        user = u;
        return 1;
    }
    // Frees the gun but leaves the object alive, since GunRun owns it as a member. Hero code has
    // no other way here to clear the user, so a null user after a dismount or a dive shows that
    // this was called.
    bool DropAsPickup() override {
        user = nullptr;
        return true;
    }
    // Takes radians but stores and returns degrees.
    float SetYaw(float worldYaw) override {
        yawDegrees = worldYaw / kDegree;
        return yawDegrees;
    }
    // With the stick centred the aim stays put but is still written out, in radians, so the caller
    // gets the current aim on each call. Half a stick sideways for one tick adds 40 * 0.5 = 20
    // degrees of yaw; nothing limits the sum.
    uint32_t AimByStick(float* difference, float* worldYaw, float* pitch, float x, float y) override {
        if (x != 0 || y != 0) {
            yawDegrees += 40 * x;
            pitchDegrees += 40 * y;
        }
        *difference = 0;
        *worldYaw = yawDegrees * kDegree;
        *pitch = pitchDegrees * kDegree;
        return 1;
    }
    // Ignores where the user is and returns the yaw, in radians, that the test wants the body to
    // turn to.
    float FaceUser(const VxV3d*) override { return faceYaw; }
    bool AimAt(float*, float*, float*, float, float) override { return true; }
    // A mounted gun never reloads, and has no place in a hand or a world
    // of its own.
    bool NeedsReload() override { return false; }
    void SetMatrix(const VxMatrix*) override {}
    void RemoveFromWorld() override {}
    void AddToWorld() override {}

    VxV3d position, userPosition;
    void* user = nullptr;
    // In radians, like faceYaw below; the two aim angles between them are in degrees.
    float yawOffset = 0;
    float yawDegrees = 0, pitchDegrees = 0;
    float faceYaw = 0;
};

// The control slots are global, so they hold this mapping for one scope and are zeroed at its end,
// or it would leak into later tests. Copying is barred because a destroyed copy would clear the
// slots early.
struct Controls {
    Controls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
        prefs::controlSlots[4] = kDive;
        prefs::controlSlots[7] = kUse;
    }
    ~Controls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
    }
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;
};

// A hero with weapon 0 in hand standing near the origin facing +z on level
// ground, and a gun about 10 ahead whose user stands `userAt` from the
// hero.
class GunRun {
public:
    // A constructor can't use ASSERT, which returns from the function, so a missing hero is
    // reported here and each test must check h before going on.
    explicit GunRun(int32_t id, const VxV3d& userAt = {0, 0, 0})
        : h(hero_fixture::MakeHero()), gun(id, {0, 5, 8}, userAt) {
        EXPECT_NE(h, nullptr);
        if (!h) return;
        hand = new CWeaponInstance(0, 0.25f);
        // The slot and heldWeapon must name the same instance: leaving the gun is expected to put
        // this weapon back in the hero's hand.
        h->weaponSlots[0] = {hand, 0, 1, 0};
        h->currentWeaponSlot = 0;
        h->heldWeapon = hand;
        const VxMatrix start = fysxtest::HeadingFrame(0, {0, 0, 0});
        HeroSetStartMatrix(h, &start);
        // The hero settles on its feet (the move probe sets it back a
        // little); the user position is taken from where it stands.
        for (int i = 0; i < 30; ++i) Tick();
        const VxV3d p = h->HeroRootMatrix()->pos;
        // Measured from the settled position because the cases at 9.9 and 10 sit right at the edge
        // of the mounting range, where a small drift would tip them over.
        gun.userPosition = {p.x + userAt.x, p.y + userAt.y, p.z + userAt.z};
    }
    // The hero is deleted in the destructor body, before the members go, so the gun it may still
    // hold outlives it.
    ~GunRun() { delete h; }
    GunRun(const GunRun&) = delete;
    GunRun& operator=(const GunRun&) = delete;

    // Runs one update of a sixtieth of a second. A fresh press needs the button in both masks; on
    // later ticks it stays in held alone. The pressure applies to the dive button.
    void Tick(uint16_t held = 0, uint16_t pressed = 0, float pressure = 0) {
        h->buttonsHeld = held;
        h->newButtons = pressed;
        h->padRecord.pressureCount = 1;
        h->padRecord.pressures[0] = {kDive, pressure};
        h->frameDt = 1.0f / 60;
        h->frameScale = 1;
        h->HeroUpdate();
    }
    // Mounts the gun and waits until the idle animation has faded in.
    bool Mount() {
        // The mount has to happen within the tick of the press; no later tick gets a chance.
        Tick(kUse, kUse);
        if (h->state != kHeroUsingStationaryWeapon) return false;
        // Waits at most 30 ticks, half a second. The loop can also end by running out, which is
        // why the condition is tested again for the result.
        for (int i = 0; i < 30 && (h->HeroAnimLocked() || h->HeroCurrentAnim() != Anims().idle); ++i) Tick();
        return h->HeroCurrentAnim() == Anims().idle && !h->HeroAnimLocked();
    }
    const HeroTurretAnims& Anims() const {
        return gun.weaponId == kHeroMinigunId ? HeroMinigunAnims : HeroMountedGunAnims;
    }
    float Y() const { return h->HeroRootMatrix()->pos.y; }

    hero* h;
    TestGun gun;
    CWeaponInstance* hand = nullptr;
};

// The world is built before the scope that uses it, and both last until the body is done. The body
// is a function of its own, so a failed ASSERT inside it ends that case and a loop around InWorld
// moves on to the next.
template <typename Body>
void InWorld(Body body) {
    hero_fixture::WithHeroFramework([&] {
        fysxtest::TestWorld world(Floor(0, -200, 200, -200, 200));
        fysxtest::CollisionWorldScope scope(world, true);
        Controls controls;
        if (world.ok) body();
    });
}

TEST(HeroMountedGun, FindNearestPrefersTheUsersOwnGunThenTheNearestFreeOne) {
    // These stand for users by address alone; their values are never read.
    int me = 0, other = 0;
    // The guns share one position and differ in where the user stands, so the distances 5, 3 and 1
    // are to the stand points. FindNearest is handed no list: it finds the guns because they
    // exist. The closest one is manned by someone else and must be passed over.
    TestGun far(12, {}, {0, 0, 5}), near(12, {}, {0, 0, 3}), taken(12, {}, {0, 0, 1});
    taken.user = &other;
    const VxV3d origin{0, 0, 0};
    struct Case {
        const char* what;
        void* farUser;
        float range;
        CStationaryWeaponUse* found;
    };
    // The range is exclusive: the gun at 3 isn't found within a range of 3. The user's own gun
    // ignores the range, so the one at 5 is found within 1.
    const Case cases[] = {
        {"the nearest free gun", nullptr, 10, &near},
        {"none nearer than the range", nullptr, 3, nullptr},
        {"the user's own gun, however far", &me, 1, &far},
    };
    for (const Case& c : cases) {
        far.user = c.farUser;
        EXPECT_EQ(CStationaryWeaponUse::FindNearest(&me, &origin, c.range), c.found) << c.what;
    }
    EXPECT_EQ(CStationaryWeaponUse::FindNearest(&other, &origin, 10), &taken);
}

TEST(HeroMountedGun, UseMountsAndDismounts) {
    struct Case {
        const char* what;
        int32_t id;
        VxV3d userAt;
        bool taken;  // by someone else
        bool mounts;
    };
    const Case cases[] = {
        {"the minigun", kHeroMinigunId, {0, 0, 0}, false, true},
        {"the mounted gun", kHeroMountedGunId, {0, 0, 0}, false, true},
        {"a gun 9.9 away", kHeroMountedGunId, {0, 0, 9.9f}, false, true},
        {"a gun 10 away", kHeroMountedGunId, {0, 0, 10}, false, false},
        {"a gun someone else mans", kHeroMountedGunId, {0, 0, 0}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InWorld([&] {
            GunRun run(c.id, c.userAt);
            ASSERT_NE(run.h, nullptr);
            int other = 0;
            if (c.taken) run.gun.user = &other;
            // The offset is -2 degrees in radians, which makes body yaw and aim yaw differ and
            // lets the checks below tell them apart.
            run.gun.yawOffset = c.id == kHeroMountedGunId ? -0.034906585f : 0;
            // Starting away from the hero's heading makes the yaw check mean something: a mount
            // that failed to turn the gun would leave it at 30.
            run.gun.yawDegrees = 30;  // where the gun pointed before
            // Saved before the press, since mounting changes the hero's yaw by the gun's offset.
            const float yaw0 = run.h->yaw;
            run.Tick(kUse, kUse);
            if (!c.mounts) {
                EXPECT_NE(run.h->state, kHeroUsingStationaryWeapon);
                EXPECT_EQ(run.h->heldWeapon, run.hand);
                EXPECT_EQ(run.gun.user, c.taken ? &other : nullptr);
                // Leaves the lambda, not the test, so the remaining cases still run.
                return;
            }
            EXPECT_EQ(run.h->state, kHeroUsingStationaryWeapon);
            EXPECT_EQ(run.h->heldWeapon, &run.gun);
            EXPECT_EQ(run.gun.user, run.h);
            // The gun is turned to the hero's yaw and the hero takes the
            // gun's aim; at the mounted gun the body turns by its offset.
            EXPECT_NEAR(run.gun.yawDegrees * kDegree, yaw0, 1e-5f);
            EXPECT_NEAR(run.h->aimYaw, yaw0, 1e-5f);
            EXPECT_NEAR(run.h->yaw, yaw0 + run.gun.yawOffset, 1e-5f);
            // The camera orbits the gun: the look-at point is 4 to the side
            // of a pivot 20 above it.
            const VxV3d& look = run.h->targetInfo.lookAt;
            EXPECT_NEAR(std::hypot(look.x - run.gun.position.x, look.z - run.gun.position.z), 4, 1.5f);
            // The gun is at height 5, so the look-at point is expected near 25.
            EXPECT_NEAR(look.y, run.gun.position.y + 20, 1.5f);
            // The hero stands behind the gun at its body yaw.
            const VxMatrix* m = run.h->HeroRootMatrix();
            const float back = run.gun.GetUserDistance();
            // For a hero that started at yaw 0, the minigun puts it at z = 8 - 8.5 = -0.5. At the
            // mounted gun the body yaw is -2 degrees, so x is about 0.28 and z about 0.005.
            EXPECT_NEAR(m->pos.x, run.gun.position.x - back * std::sin(run.h->yaw), 1e-4f);
            EXPECT_NEAR(m->pos.z, run.gun.position.z - back * std::cos(run.h->yaw), 1e-4f);

            // Ticks with nothing held release the button, so the next press is a new one.
            for (int i = 0; i < 5; ++i) run.Tick();
            run.Tick(kUse, kUse);
            EXPECT_EQ(run.h->state, kHeroNormal);
            EXPECT_EQ(run.h->heldWeapon, run.hand);
            // Being the held weapon isn't enough; its model must also belong to a world.
            EXPECT_NE(VpClumpGetWorld(run.hand->clump), nullptr);
            EXPECT_EQ(run.gun.user, nullptr);
        });
    }
}

TEST(HeroMountedGun, TheDeadZoneOfEachGun) {
    struct Case {
        int32_t id;
        float degrees;  // of the target off the body yaw
        bool turns;
    };
    // The cases bracket the limits: the minigun's lies between 29 and 31 degrees, the mounted
    // gun's between 2 and 4.
    const Case cases[] = {
        {kHeroMinigunId, 20, false},   {kHeroMinigunId, -29, false},  {kHeroMinigunId, 31, true},
        {kHeroMountedGunId, 2, false}, {kHeroMountedGunId, -4, true}, {kHeroMountedGunId, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.degrees));
        InWorld([&] {
            GunRun run(c.id);
            ASSERT_NE(run.h, nullptr);
            ASSERT_TRUE(run.Mount()) << Name(run.h->HeroCurrentAnim());
            const float yaw = run.h->yaw;
            run.gun.faceYaw = yaw + c.degrees * kDegree;
            for (int i = 0; i < 8; ++i) run.Tick();
            if (!c.turns) {
                // Compared exactly, because inside the dead zone the yaw must not creep at all.
                EXPECT_EQ(run.h->yaw, yaw);
                EXPECT_EQ(run.h->HeroCurrentAnim(), run.Anims().idle);
                return;
            }
            EXPECT_EQ(run.h->HeroCurrentAnim(), c.degrees > 0 ? run.Anims().turnRight : run.Anims().turnLeft);
            EXPECT_NE(run.h->yaw, yaw);
            // The product is positive when the body moved toward the target's side, so one check
            // serves left and right.
            EXPECT_GT((run.h->yaw - yaw) * c.degrees, 0);
        });
    }
}

TEST(HeroMountedGun, TheTurnLandsOnItsTargetAndPlaysToItsEnd) {
    for (float degrees : {10.0f, -10.0f}) {
        SCOPED_TRACE(degrees);
        InWorld([&] {
            GunRun run(kHeroMountedGunId);
            ASSERT_NE(run.h, nullptr);
            ASSERT_TRUE(run.Mount());
            const float target = run.h->yaw + degrees * kDegree;
            run.gun.faceYaw = target;
            const int32_t turn = degrees > 0 ? run.Anims().turnRight : run.Anims().turnLeft;
            // Two degrees a tick, and the last step lands exactly.
            int ticks = 0;
            // Ten degrees at two a tick takes 5 ticks. The check below allows 7, and the cap of 20
            // ends the loop if the target is never reached.
            while (run.h->yaw != target && ticks < 20) {
                const float before = run.h->yaw;
                run.Tick();
                ++ticks;
                // The limit is checked while the turn is still short of its target; the landing
                // step is covered by the exact comparison after the loop.
                if (run.h->yaw != target) {
                    EXPECT_LE(std::fabs(run.h->yaw - before), 2 * kDegree + 1e-6f);
                }
            }
            EXPECT_EQ(run.h->yaw, target);
            EXPECT_LE(ticks, 7);
            // The turn plays on until its end, then the idle.
            float progress = 0;
            int more = 0;
            while (run.h->HeroCurrentAnim() == turn && more < 200) {
                // Read before the tick, so after the loop it holds the last progress of the turn
                // and not that of the idle that replaced it.
                progress = HeroAnimProgress(run.h);
                run.Tick();
                ++more;
                EXPECT_EQ(run.h->yaw, target);
            }
            EXPECT_EQ(run.h->HeroCurrentAnim(), run.Anims().idle);
            // More than a second of animation must remain after the body has arrived, so reaching
            // the yaw doesn't cut the turn short.
            EXPECT_GT(more, 60);
            EXPECT_GT(progress, 0.9f);
        });
    }
}

TEST(HeroMountedGun, ATargetOnTheOtherSideIsTakenAtOnce) {
    InWorld([] {
        GunRun run(kHeroMountedGunId);
        ASSERT_NE(run.h, nullptr);
        ASSERT_TRUE(run.Mount());
        const float start = run.h->yaw;
        run.gun.faceYaw = start + 30 * kDegree;
        for (int i = 0; i < 4; ++i) run.Tick();
        ASSERT_EQ(run.h->HeroCurrentAnim(), run.Anims().turnRight);
        // Makes sure the body is well into the right turn, so that the new target really lies on
        // the other side.
        ASSERT_GT(run.h->yaw, start + 3 * kDegree);
        run.gun.faceYaw = start - 5 * kDegree;
        run.Tick();
        // One tick covers more than 8 degrees here, from beyond +3 to exactly -5, far over the
        // usual two a tick.
        EXPECT_EQ(run.h->yaw, start - 5 * kDegree);
    });
}

TEST(HeroMountedGun, TheHeroFollowsTheGroundUnderItsStandPoint) {
    struct Case {
        float from, to;  // the hero's height before and after a tick
    };
    // From below, a tick closes half the gap: -2 goes to -1 and -0.5 to -0.25. From above, the
    // hero drops to the ground at once.
    const Case cases[] = {{-2, -1}, {2, 0}, {0, 0}, {-0.5f, -0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        InWorld([&] {
            GunRun run(kHeroMountedGunId);
            ASSERT_NE(run.h, nullptr);
            ASSERT_TRUE(run.Mount());
            run.h->HeroRootMatrix()->pos.y = c.from;
            run.Tick();
            EXPECT_FLOAT_EQ(run.Y(), c.to);
        });
    }
}

TEST(HeroMountedGun, ADiveOffTheGunLeavesItFree) {
    InWorld([] {
        GunRun run(kHeroMountedGunId);
        ASSERT_NE(run.h, nullptr);
        ASSERT_TRUE(run.Mount());
        // The press is new on this tick only; the loop then keeps the button held at full pressure
        // and gives the hero up to 10 more ticks to leave the gun.
        run.Tick(kDive, kDive, 1);
        for (int i = 0; i < 10 && run.h->state == kHeroUsingStationaryWeapon; ++i) run.Tick(kDive, 0, 1);
        EXPECT_EQ(run.h->state, kHeroDiving);
        EXPECT_EQ(run.h->heldWeapon, run.hand);
        EXPECT_EQ(run.gun.user, nullptr);
    });
}

}  // namespace
}  // namespace heroturret_test
