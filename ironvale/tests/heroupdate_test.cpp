// The hero's tick and the transitions all states share.
#include <gtest/gtest.h>

#include "ObrexWorld/visbox.h"
#include "hero_fixture.h"
#include "vxssystem.h"
#include "prefs/userpreference.h"

namespace heroupdate_test {
namespace {

using namespace VXS::hero;
namespace prefs = VXS::UserPreference;

// The four masks are separate bits, so one button word can hold any mix of them. BindControls ties
// them to control slots.
constexpr uint16_t kCrouch = 0x100, kDive = 0x200, kNextGrenade = 0x400, kPrevGrenade = 0x800;

// The slots are cleared first, so no binding survives from an earlier call. An unbound slot holds
// mask 0, which shares no bit with any button word, even the 0xffff of the unbound rows.
void BindControls(bool bound) {
    for (uint16_t& c : prefs::controlSlots) c = 0;
    if (!bound) return;
    prefs::controlSlots[0] = kCrouch;
    prefs::controlSlots[4] = kDive;
    prefs::controlSlots[10] = kNextGrenade;
    prefs::controlSlots[11] = kPrevGrenade;
}

// One hero serves the whole table, so a row writes its inputs afresh before calling
// HeroChooseState. The answer is compared but not stored, so h->state plays no part in passing
// from row to row.
TEST(HeroUpdate, SharedTransitions) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        const struct {
            const char* what;
            bool bound;
            int32_t state;
            uint16_t held, pressed;
            VxV3d velocity;
            // The stick angle is in radians: 2.1 is about 120 degrees. The diving rows put an air
            // gap of 3.5 as still airborne and one of 3, at rest, as landed.
            float airGap, stickAngle;
            int32_t next;
        } cases[] = {
            {"unbound controls: never crouches nor dives",
             false,
             kHeroIdle,
             0xffff,
             0xffff,
             {0, 0, 0},
             0,
             0,
             kHeroIdle},
            {"unbound controls, moving", false, kHeroNormal, 0xffff, 0xffff, {1, 0, 0}, 0, 0, kHeroNormal},
            {"crouch held", true, kHeroIdle, kCrouch, 0, {0, 0, 0}, 0, 0, kHeroCrouching},
            {"stick back at 120 degrees crouches",
             true,
             kHeroNormal,
             kCrouch,
             0,
             {1, 0, 0},
             0,
             2.1f,
             kHeroCrouching},
            {"crouch released, still", true, kHeroCrouching, 0, 0, {0.01f, 0, 0.01f}, 0, 0, kHeroIdle},
            {"diving while rising", true, kHeroDiving, 0, 0, {0, 0.5f, 0}, 0, 0, kHeroDiving},
            {"diving high above ground", true, kHeroDiving, 0, 0, {0, -1, 0}, 3.5f, 0, kHeroDiving},
            {"landing", true, kHeroDiving, 0, 0, {0, 0, 0}, 3, 0, kHeroDivingRolling},
            {"falling stays", true, kHeroFalling, kCrouch, 0, {0, 0, 0}, 0, 0, kHeroFalling},
            {"rolling stays", true, kHeroDivingRolling, 0, 0, {0, 0, 0}, 0, 0, kHeroDivingRolling},
        };
        for (const auto& c : cases) {
            BindControls(c.bound);
            // Cleared so that a dive charge left by one row cannot change the answer for the next.
            h->diveCharge = {};
            h->buttonsHeld = c.held;
            h->newButtons = c.pressed;
            h->velocity = c.velocity;
            h->airGap = c.airGap;
            h->stickAngle = c.stickAngle;
            EXPECT_EQ(h->HeroChooseState(c.state), c.next) << c.what;
        }
        // The slots are global and outlive the hero, so they are emptied for the tests that
        // follow.
        BindControls(false);
        delete h;
    });
}

// The sections share one hero and run in order, so each sets the fields it depends on before its
// tick.
TEST(HeroUpdate, TickWork) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        BindControls(true);
        h->frameDt = 0.5f;
        // The scale is the tick counted in sixtieths of a second: 0.5 x 60 = 30.
        h->frameScale = 30;
        // A grenade cycle with no grenades of any other type comes back to
        // the start type; one with grenades stops there.
        h->currentGrenadeType = 2;
        h->newButtons = kNextGrenade;
        h->HeroCycleGrenadeType();
        EXPECT_EQ(h->currentGrenadeType, 2);
        h->grenadeCounts[1] = 3;
        h->newButtons = kPrevGrenade;
        h->HeroCycleGrenadeType();
        EXPECT_EQ(h->currentGrenadeType, 1);
        // Type 1 is now the one with grenades, so stepping forward from it passes the empty types
        // and ends on 1 again.
        h->newButtons = kNextGrenade;
        h->HeroCycleGrenadeType();
        EXPECT_EQ(h->currentGrenadeType, 1);

        // Crouching raises the stance and counts the crouch time; other
        // states lower it and clear the time.
        h->newButtons = 0;
        // With no new press the tick cycles no grenades, and the held crouch button keeps the
        // crouching state in place.
        h->buttonsHeld = kCrouch;
        h->state = kHeroCrouching;
        h->HeroUpdate();
        EXPECT_EQ(h->stanceHeight, 3.5f);
        EXPECT_EQ(h->crouchTime, 0.5f);
        h->buttonsHeld = 0;
        h->state = kHeroIdle;
        h->HeroUpdate();
        EXPECT_EQ(h->stanceHeight, 3.0f);
        EXPECT_EQ(h->crouchTime, 0.0f);

        // Recovery waits out its delay, then gives health back up to the
        // maximum.
        h->health = 4;
        h->healthToRecover = 3;
        // The delay of 0.4 s is shorter than the 0.5 s tick, so a single tick both ends it and
        // raises the health from 4 to 4.5.
        h->recoverDelay = 0.4f;
        h->HeroUpdate();
        EXPECT_EQ(h->health, 4.5f);
        EXPECT_EQ(h->healthShown, 4.5f);
        // Another half point would give 6.25. The health stops at 6 and the rest of the recovery
        // is dropped to 0.
        h->health = 5.75f;
        h->HeroUpdate();
        EXPECT_EQ(h->health, 6.0f);
        EXPECT_EQ(h->healthToRecover, 0.0f);

        // An end-of-level timer at 0 stays there.
        EndOfLevelTimer = 0;
        h->HeroUpdate();
        EXPECT_EQ(EndOfLevelTimer, 0.0f);
        BindControls(false);
        delete h;
    });
}

// Each running tick the hero's published position selects the visibility
// boxes: a box about it is active, and stays so while the hero stays.
TEST(HeroUpdate, TheRunningTickSelectsTheVisibilityBoxes) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        // The packet names only the class, so the test sets the bounds by hand.
        const mklevel::Bytes bytes = mklevel::Packet().Create("CVisBox").Build();
        auto* box = dynamic_cast<VXS::VISBOX::CVisBox*>(
            VXS::CClassFactory::Create("CVisBox", hero_fixture::AsPacket(bytes)));
        ASSERT_NE(box, nullptr);
        auto& boxes = VXS::VISBOX::VisBoxManager;
        // Far away from the hero: nothing active.
        box->minimum = {1000, 1000, 1000};
        box->maximum = {1001, 1001, 1001};
        h->HandleEvents(VXS::CMsg(VXS::iMsgRunningTick, 0));
        EXPECT_EQ(boxes.activeCount, 0);
        // The position is copied after a tick has published it, and the box is then centred on it,
        // 2 wide on each axis.
        const VxV3d p = HeroFramePosition;
        box->minimum = {p.x - 1, p.y - 1, p.z - 1};
        box->maximum = {p.x + 1, p.y + 1, p.z + 1};
        // The second pass shows that a box already active is not listed twice.
        for (int tick = 0; tick < 2; ++tick) {
            h->HandleEvents(VXS::CMsg(VXS::iMsgRunningTick, 0));
            ASSERT_EQ(boxes.activeCount, 1);
            EXPECT_EQ(boxes.active[0], box);
        }
        // The active list holds a plain pointer to the box, so it is emptied before the box is
        // deleted.
        ClearVisBoxes();
        delete box;
        delete h;
    });
}

}  // namespace
}  // namespace heroupdate_test
