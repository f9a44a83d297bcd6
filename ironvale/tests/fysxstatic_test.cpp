// Static collidable objects: damage stages under bullets, the destroyed
// event, hits that take no damage or do not wobble, blasts at the edge of
// their reach, reset after destruction, a damage limit of 0 and a linked
// event that carries no cover point; and the animated static object's
// triggers, its inactive proxy and its frame upkeep.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "anim_fixtures.h"
#include "animblend/animblend.h"
#include "attribute_packets.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/fysxstatic.h"
#include "fysx/queries.h"
#include "fysx/shrapnel.h"
#include "fysx/v3ops.h"
#include "fysx_clumps.h"
#include "fysx_objects.h"
#include "fysx_resources.h"
#include "mklevel.h"
#include "pluginslots.h"
#include "plugin/hanim/vphanim.h"
#include "weapons/weapons.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace fysxstatic_test {

using namespace VXS::fysx;
using fysxtest::ManagerScope;
using mklevel::Packet;

// A 2 x 2 x 2 box on the frame's own node.
constexpr const char* kBox =
    "7 8 -1 -1 -1 1 -1 -1 1 -1 1 -1 -1 1 -1 1 -1 1 1 -1 1 1 1 -1 1 1 "
    "6 4 4 7 6 5 4 0 1 2 3 4 0 4 5 1 4 3 2 6 7 4 0 3 7 4 4 1 5 6 2";
// The weapon index that Shoot, RifleDamage and the blast event share. They must agree, or a hit
// would read the damage of another table entry.
constexpr int32_t kRifle = 3;

// The damage stages "CRATE0" to "CRATE2", each a box.
void AddCrates(fysxtest::ClumpResources& models) {
    for (const char* id : {"CRATE0", "CRATE1", "CRATE2"}) {
        VpClump* c = models.AddEmpty(id);
        fysxtest::DataClump::AddProxy(VpClumpGetFrame(c), 1, kBox);
    }
}

// Returns the packet with the FysxStatic scope still open, so a caller can chain more commands,
// such as Word(3, 1), and have them land in that scope. The matrix puts the crate at z = 20, in
// the path of Shoot.
Packet CratePacket() {
    Packet p;
    p.Create("FysxStatic")
        .Scope("CSystemCommands")
        .String(0, "CRATE0")
        .String(0, "CRATE1")
        .String(0, "CRATE2")
        .Command(1, fysxtest::MatrixBytes(fysxtest::MatrixAt({0, 0, 20})))
        .Scope("FysxStatic")
        .Word(2, 1)
        .String(8, "crate_broken");
    return p;
}

// The caller owns the result. An object of another class comes back as null from the cast, so the
// tests assert on it before use.
template <typename T>
T* Make(const char* name, const Packet& packet) {
    const auto p = packet.Build();
    return dynamic_cast<T*>(VXS::CClassFactory::Create(name, AsPacket(p)));
}

// A shot along z at height y, as the bullet system makes it: the event,
// then the hit on whatever ended nearest. True when something was hit.
bool Shoot(float y, int32_t weapon = kRifle) {
    // CollisionHit is global and keeps the nearest hit so far. Without the reset the previous
    // shot's distance would still compete with this one.
    ResetCollisionHit();
    BulletEvent e{};
    e.start = {0, y, 0};
    e.end = {0, y, 100};
    e.kind = kBulletSegment;
    e.apply = 1;
    // The direction is the whole segment, end minus start, not a unit vector, and so agrees with
    // the length of 100.
    e.direction = {0, 0, 100};
    e.length = 100;
    // The subscribers answer before this call returns, and the lines below read what they left in
    // CollisionHit.
    SendGameEvent(BulletCollisionEventId(), &e);
    if (!CollisionHit.object) return false;
    // The cast is unchecked, so it relies on whatever stored the object being a bulletHittable.
    static_cast<bulletHittable*>(CollisionHit.object)
        ->OnBulletHit(&CollisionHit.triangle.point, &e.start, &e.direction, weapon);
    return true;
}

// Counts a game event and keeps its last data.
struct EventCount : VXS::GEventHandler {
    // The id is set in the initialiser because the subscription in the body, and the matching one
    // in the destructor, need it.
    explicit EventCount(const char* name) : id(GameEventIdFromName(name)) { SubscribeGameEvent(this, id); }
    ~EventCount() { UnsubscribeGameEvent(this, id); }
    void HandleEvent(GEventId, void* data) override {
        ++count;
        // An event without data still counts, but last keeps its earlier value. The cast limits
        // this handler to events whose data is a DestroyedEventData.
        if (data) last = *static_cast<DestroyedEventData*>(data);
    }
    GEventId id;
    int count = 0;
    DestroyedEventData last{};
};

// The weapon table's damage of the rifle for the test.
struct RifleDamage {
    explicit RifleDamage(float d) { VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = d; }
    // Leaves 0 in the table rather than the value found there, so each test that needs rifle
    // damage has to set its own.
    ~RifleDamage() { VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = 0; }
    void Set(float d) { VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = d; }
};

// Whether the clump is in the running level's world (world slot 0).
bool InMainWorld(VpClump* c) { return VpClumpGetWorld(c) == worldSlots[0]; }

// A level's own world in world slot 0 for the scope, as a level's world
// behaviour makes it; the framework's start-up world back after.
struct LevelWorldScope {
    LevelWorldScope() {
        // The box spans -100 to 100 on each axis, so the crate at z = 20 lies inside it.
        VxBBox box{{100, 100, 100}, {-100, -100, -100}};
        world = VpWorldCreate(&box);
        worldSlots[0] = world;
    }
    ~LevelWorldScope() {
        // The slot is switched back before the world is destroyed, so it never points at a
        // destroyed world.
        worldSlots[0] = mainWorld;
        VpWorldDestroy(world);
    }
    VpWorld* world = nullptr;
};

// The stages show in world slot 0, whichever world that is: the one the
// level's world behaviour draws.
class FysxStaticStages : public testing::TestWithParam<bool> {};
// False runs the test in the framework's own world, true in a fresh one that LevelWorldScope puts
// in slot 0. The lambda turns the flag into a readable test name.
INSTANTIATE_TEST_SUITE_P(Worlds, FysxStaticStages, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "LevelWorld" : "StartUpWorld";
                         });

TEST_P(FysxStaticStages, DamageAdvancesTheStagesAndDestroysOnce) {
    WithFramework([this] {
        // Declared before the models and the crate, and so destroyed after them: their clumps
        // leave the level's world while it still exists.
        std::optional<LevelWorldScope> level;
        if (GetParam()) level.emplace();
        ASSERT_NE(worldSlots[0], nullptr);
        ManagerScope scope;
        fysxtest::ClumpResources models;
        AddCrates(models);
        EventCount broken("crate_broken");
        RifleDamage rifle(0);
        std::unique_ptr<FysxStatic> crate(Make<FysxStatic>("FysxStatic", CratePacket().Word(3, 1)));
        // A failed ASSERT returns from the lambda only, and the scopes above are unwound on the
        // way out.
        ASSERT_NE(crate, nullptr);
        ASSERT_EQ(crate->stages.count, 3u);
        EXPECT_EQ(crate->GetHitKind(), 2);
        // The shots add up on one crate, and the totals fall on either side of the thirds of 100:
        // 30 is below 33.3 and keeps stage 0, 40 gives stage 1, 70 is above 66.7 and gives stage
        // 2, and 100 destroys.
        const struct {
            float damage;  // of this shot
            float total;
            int stage;  // -1: destroyed
        } cases[] = {{30, 30, 0}, {10, 40, 1}, {30, 70, 2}, {30, 100, -1}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.total);
            // The damage is read from the table when the shot lands, so it has to be set before
            // each one.
            rifle.Set(c.damage);
            EXPECT_TRUE(Shoot(0));
            EXPECT_FLOAT_EQ(crate->damage, c.total);
            if (c.stage >= 0) {
                EXPECT_EQ(crate->stages.current, uint32_t(c.stage));
                // Exactly one stage may be drawn and hittable, and both must change together. An
                // old proxy left active would go on stopping bullets with no model to be seen.
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(InMainWorld(crate->stages.items[i].clump), i == c.stage) << i;
                    EXPECT_EQ(crate->stages.items[i].proxy.IsActive(), i == c.stage) << i;
                }
                // The new stage stands where the old one stood.
                EXPECT_FLOAT_EQ(VxFrameGetLTM(VpClumpGetFrame(crate->stages.clump))->pos.z, 20);
                EXPECT_EQ(broken.count, 0);
            } else {
                EXPECT_FALSE(InMainWorld(crate->stages.clump));
                EXPECT_EQ(broken.count, 1);
                // The event carries the place and the up axis from the crate's matrix, so a
                // listener need not look at the crate itself.
                EXPECT_FLOAT_EQ(broken.last.position.z, 20);
                EXPECT_FLOAT_EQ(broken.last.up.y, 1);
            }
        }
        EXPECT_FALSE(Shoot(0)) << "a destroyed object is not hit";
        EXPECT_EQ(broken.count, 1);

        // Reset: stage 0 again, and it can be destroyed again.
        const auto reset = Packet().Scope("FysxStatic").Word(1, 1).Build();
        crate->HandleAttributes(AsPacket(reset));
        EXPECT_EQ(crate->damage, 0);
        EXPECT_EQ(crate->stages.current, 0u);
        EXPECT_TRUE(InMainWorld(crate->stages.clump));
        // A single shot of 100 goes from stage 0 straight to destruction, past the stages between.
        // The second event shows that the reset also cleared the destroyed state.
        rifle.Set(100);
        EXPECT_TRUE(Shoot(0));
        EXPECT_EQ(broken.count, 2);
    });
}

TEST(FysxStatic, HitsWithoutDamageOrWobble) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::ClumpResources models;
        AddCrates(models);
        // One hit of 40 is past a third of 100, so a crate that takes damage moves to stage 1 at
        // once.
        RifleDamage rifle(40);
        const struct {
            const char* name;
            uint32_t takesDamage;
            float wobble;
            int32_t kind;
            uint32_t stage;
            bool turns;
        } cases[] = {
            {"damage and wobble", 1, 1, 2, 1, true},
            {"no damage: the stage stays, the model still turns", 0, 1, 3, 0, true},
            {"no wobble: the stage moves, the model does not turn", 1, 0, 2, 1, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Command 3 switches damage, 6 gives the wobble as a real, and 9 and 10 give the
            // triangle and tetra counts checked below.
            std::unique_ptr<FysxStatic> crate(Make<FysxStatic>("FysxStatic", CratePacket()
                                                                                 .Word(3, c.takesDamage)
                                                                                 .Word(6, Real(c.wobble))
                                                                                 .Word(7, 1)
                                                                                 .Word(9, 4)
                                                                                 .Word(10, 2)));
            ASSERT_NE(crate, nullptr);
            // In these rows the kind follows the damage switch alone, 2 with it and 3 without; the
            // wobble makes no difference.
            EXPECT_EQ(crate->GetHitKind(), c.kind);
            ASSERT_NE(crate->shrapnel, nullptr);
            EXPECT_EQ(crate->shrapnel->triangleCount, 4u);
            EXPECT_EQ(crate->shrapnel->tetraCount, 2u);
            EXPECT_TRUE(Shoot(0));
            EXPECT_EQ(crate->stages.current, c.stage);
            EXPECT_TRUE(crate->shrapnel->IsActive()) << "hits throw shrapnel";
            EXPECT_EQ(crate->wasHit, 1u);
            // Set before the tick because the turn is bounded by the frame time: the limit checked
            // below is twice the wobble times 1/60.
            frameTime = 1.0f / 60;
            VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
            EXPECT_EQ(crate->wasHit, 0u) << "the tick takes the hit";
            const VxMatrix& m = VpClumpGetFrame(crate->stages.clump)->modelling;
            // An unturned crate has right = (1, 0, 0), so a z part shows a turn and asin gives its
            // angle. With a wobble of 1 the limit is 2/60, about 0.033 radians; with 0 just the
            // tolerance is left.
            EXPECT_EQ(m.right.z != 0, c.turns);
            EXPECT_LE(std::fabs(std::asin(m.right.z)), c.wobble / 60 * 2 + 1e-6f) << "at most 2A/60 a hit";
        }
    });
}

TEST(FysxStatic, BlastsReachOnlyInsideTheSumOfTheRadii) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::ClumpResources models;
        AddCrates(models);
        // Ten times 3 is 30, still under a third of 100. The crate therefore stays at stage 0, and
        // the bound taken below remains that of the active proxy.
        RifleDamage rifle(3);
        std::unique_ptr<FysxStatic> crate(Make<FysxStatic>("FysxStatic", CratePacket().Word(3, 1)));
        ASSERT_NE(crate, nullptr);
        const fysxBSphere& b = crate->stages.proxy->bound;
        const float blastRadius = 4;
        // The rows share one crate, so the damage column is a running total. At a distance equal
        // to the sum of the radii the blast already misses.
        const struct {
            const char* name;
            float distance;
            int32_t apply;
            int32_t result;
            float damage;
        } cases[] = {
            {"exactly at the sum of the radii", b.radius + blastRadius, 1, 0, 0},
            {"a query inside", b.radius + blastRadius - 0.5f, 0, 1, 0},
            {"a real blast inside: ten times the weapon's damage", b.radius + blastRadius - 0.5f, 1, 1, 30},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            BulletEvent e{};
            e.start = {b.centre.x + c.distance, b.centre.y, b.centre.z};
            // For a blast the end is not a point: its x carries the radius.
            e.end = {blastRadius, 0, 0};
            e.kind = kBulletBlast;
            e.isBlast = 1;
            e.apply = c.apply;
            e.blastWeapon = kRifle;
            // Asks the crate directly instead of sending the event, so the return value can be
            // checked for a query that applies nothing.
            EXPECT_EQ(crate->TestBullet(&e), c.result);
            EXPECT_FLOAT_EQ(crate->damage, c.damage);
        }
    });
}

TEST(FysxStatic, ADamageLimitOfZeroAndALinkedEventWithoutACover) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::ClumpResources models;
        AddCrates(models);
        EventCount broken("crate_broken");
        // A limit of 0: any hit destroys, even one of no damage.
        for (float amount : {5.0f, 0.0f}) {
            // Each amount gets a fresh crate, since the first is already destroyed. With a limit
            // of 0 even a total of 0 has reached it.
            std::unique_ptr<FysxStatic> crate(
                Make<FysxStatic>("FysxStatic", CratePacket().Word(3, 1).Word(5, Real(0))));
            ASSERT_NE(crate, nullptr);
            const VxV3d at{0, 0, 20}, none{0, 0, 0};
            crate->ApplyDamage(&at, &none, &none, amount);
            EXPECT_FALSE(crate->stages.proxy->IsActive()) << amount;
        }
        // One event from each of the two crates.
        EXPECT_EQ(broken.count, 2);

        // Whatever else the linked event carried is left alone at two
        // thirds of the damage.
        std::unique_ptr<FysxStatic> crate(
            Make<FysxStatic>("FysxStatic", CratePacket().Word(3, 1).String(4, "cover_here")));
        ASSERT_NE(crate, nullptr);
        int32_t notACover[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The packet spells the name in lower case and the upper-case id still reaches the crate,
        // so case does not matter here.
        SendGameEvent(GameEventIdFromName("COVER_HERE"), notACover);
        // The crate keeps the sender's pointer, not a copy, so the array has to live as long as
        // the crate may use it.
        EXPECT_EQ(crate->linkedRecord, notACover);
        const VxV3d at{0, 0, 20}, none{0, 0, 0};
        // 70 is just past two thirds of 100 (66.7), the point at which the linked record comes
        // into play.
        crate->ApplyDamage(&at, &none, &none, 70);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(notACover[i], i + 1);
        // A second link command leaves the first event.
        const auto relink = Packet().Scope("FysxStatic").String(4, "elsewhere").Build();
        crate->HandleAttributes(AsPacket(relink));
        // The crate was the one subscriber, so an empty bucket proves that relinking dropped the
        // old subscription.
        EXPECT_EQ(GameEventBucketCount(GameEventIdFromName("COVER_HERE")), 0);
        // Destroyed by hand so that the count below is taken after the destructor. A subscription
        // left behind would point at a deleted handler.
        crate.reset();
        EXPECT_EQ(GameEventBucketCount(GameEventIdFromName("ELSEWHERE")), 0);
    });
}

TEST(FysxStatic, APacketWithoutAClumpIsFatal) {
    WithFramework([] {
        ManagerScope scope;
        // No clump resources are added in this test, so the name finds nothing and creation has to
        // stop.
        const auto p = Packet().Create("FysxStatic").Scope("CSystemCommands").String(0, "NOTHING").Build();
        EXPECT_TRUE(fysxtest::StopsWithFatal([&] { VXS::CClassFactory::Create("FysxStatic", AsPacket(p)); },
                                             484, "Failed to find and initialize clump array"));
    });
}

// ------------------------------------------------ FysxStaticAnimatable

// The skeleton with a box proxy on its own frame as "DOOR", and two slides.
void AddDoor(fysxtest::ClumpResources& models) {
    anim_fixtures::Skeleton door;
    fysxtest::DataClump::AddProxy(VpClumpGetFrame(door.clump), 1, kBox);
    // The proxy goes on first, because Release hands the clump over to the models.
    models.Add("DOOR", door.Release());
    VXS::AddResource("OPEN", "OPEN", "vxID_HANIMANIMATION", anim_fixtures::Slide(1, {0, 0, 0}, {1, 0, 0}), 0);
    VXS::AddResource("SHUT", "SHUT", "vxID_HANIMANIMATION", anim_fixtures::Slide(1, {1, 0, 0}, {0, 0, 0}), 0);
}

// Slot 0 uses command 3 for its animation, 6 for its event and 7 for its restart flag. Slot 1 has
// its animation and event five numbers on, at 8 and 11, and is given no restart flag.
Packet DoorPacket(const char* event0, const char* event1, uint32_t restart0, uint32_t active = 1) {
    Packet p;
    p.Create("FysxStaticAnimatable")
        .Scope("CSystemCommands")
        .String(0, "DOOR")
        .Command(1, fysxtest::MatrixBytes(fysxtest::MatrixAt({0, 0, 20})))
        .Scope("FysxStaticAnimatable")
        .Word(0, active)
        .String(3, "OPEN")
        .String(6, event0)
        .Word(7, restart0)
        .String(8, "SHUT")
        .String(11, event1);
    return p;
}

float DoorTime(FysxStaticAnimatable* door) {
    return door->blender->currentHierarchy->interpolator->currentTime;
}

// Sends the tick messages directly, without a frame loop. The frame time is global and keeps this
// value after the call.
void Ticks(int n, float seconds = 0.1f) {
    frameTime = seconds;
    for (int i = 0; i < n; ++i) VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
}

TEST(FysxStaticAnimatable, ShotsAndEventsPlayTheSlots) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::ClumpResources models;
        AddDoor(models);
        // Three ticks of 0.1 bring the animation to 0.3. The second shot either leaves it there or
        // sets it back to 0.
        const struct {
            const char* name;
            const char* event0;
            const char* event1;
            uint32_t restart0;
            float timeAfterSecondShot;
        } cases[] = {
            {"without restart the second shot is ignored", "BULLETHITME", "door_shut", 0, 0.3f},
            {"with restart every shot starts it again", "BULLETHITME", "door_shut", 1, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::unique_ptr<FysxStaticAnimatable> door(Make<FysxStaticAnimatable>(
                "FysxStaticAnimatable", DoorPacket(c.event0, c.event1, c.restart0)));
            ASSERT_NE(door, nullptr);
            EXPECT_EQ(door->GetHitKind(), 4);
            // -1 means that no slot has played yet.
            EXPECT_EQ(door->currentSlot, -1);
            EXPECT_TRUE(Shoot(0));
            EXPECT_EQ(door->currentSlot, 0);
            Ticks(3);
            EXPECT_NEAR(DoorTime(door.get()), 0.3f, 1e-5f);
            // The shot still counts as a hit when the animation ignores it, so true is expected in
            // both cases.
            EXPECT_TRUE(Shoot(0));
            EXPECT_NEAR(DoorTime(door.get()), c.timeAfterSecondShot, 1e-5f);
            // The other slot's event always switches.
            SendGameEvent(GameEventIdFromName(c.event1), nullptr);
            EXPECT_EQ(door->currentSlot, 1);
        }

        // Both slots on one event: only slot 0 ever plays.
        std::unique_ptr<FysxStaticAnimatable> door(
            Make<FysxStaticAnimatable>("FysxStaticAnimatable", DoorPacket("door_go", "door_go", 0)));
        ASSERT_NE(door, nullptr);
        // The first event starts slot 0 and the second arrives while it plays with restart off.
        // Even then the event must not fall through to slot 1.
        for (int i = 0; i < 2; ++i) {
            SendGameEvent(GameEventIdFromName("door_go"), nullptr);
            EXPECT_EQ(door->currentSlot, 0);
        }
    });
}

TEST(FysxStaticAnimatable, AnInactiveProxyLetsShotsThroughButStillAnimates) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::ClumpResources models;
        AddDoor(models);
        std::unique_ptr<FysxStaticAnimatable> door(
            Make<FysxStaticAnimatable>("FysxStaticAnimatable", DoorPacket("BULLETHITME", "door_shut", 0, 0)));
        ASSERT_NE(door, nullptr);
        // Nothing is hit, so OnBulletHit is not called and slot 0 stays unplayed although its
        // event is the shot's.
        EXPECT_FALSE(Shoot(0));
        EXPECT_EQ(door->currentSlot, -1);
        // Game events reach the door without its proxy, and two ticks of 0.1 then give 0.2.
        SendGameEvent(GameEventIdFromName("door_shut"), nullptr);
        Ticks(2);
        EXPECT_NEAR(DoorTime(door.get()), 0.2f, 1e-5f);
        EXPECT_TRUE(InMainWorld(door->clump)) << "still drawn";
    });
}

TEST(FysxStaticAnimatable, EveryHundredAndTwentyNinthTickOrthonormalisesTheFrame) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::ClumpResources models;
        AddDoor(models);
        std::unique_ptr<FysxStaticAnimatable> door(
            Make<FysxStaticAnimatable>("FysxStaticAnimatable", DoorPacket("door_go", "door_shut", 0)));
        ASSERT_NE(door, nullptr);
        VxFrame* frame = VpClumpGetFrame(door->clump);
        Ticks(5);
        frame->modelling.right = {2, 0, 0};  // not unit: an orthonormalisation shows
        // Starts the count from a known value. If the idle ticks below advanced it, the frame
        // would be orthonormalised before the 129th playing tick.
        door->blender->rootCounter = 0;
        Ticks(5);
        EXPECT_FLOAT_EQ(frame->modelling.right.x, 2) << "idle: no upkeep";
        SendGameEvent(GameEventIdFromName("door_go"), nullptr);
        Ticks(128, 1.0f / 60);
        EXPECT_FLOAT_EQ(frame->modelling.right.x, 2) << "128 ticks only mark the frame changed";
        Ticks(1, 1.0f / 60);
        EXPECT_FLOAT_EQ(frame->modelling.right.x, 1) << "the 129th orthonormalises it";
        // The counter starts over, so the next upkeep is a full round away.
        EXPECT_EQ(door->blender->rootCounter, 0);
    });
}

}  // namespace fysxstatic_test
