// The starting load-out ("InitialLoad") and the start position.
#include <gtest/gtest.h>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "hero/heroload.h"
#include "hero_fixture.h"
#include "weapons/weapons.h"

namespace heroload_test {
namespace {

using namespace VXS::hero;

// Builds the packet, lets the class factory create the element from it and deletes the element
// again. The commands take effect inside Create and write to the global InitialLoadout, so callers
// can check the result after the element is gone.
void ReadInitialLoad(const mklevel::Packet& p) {
    const mklevel::Bytes bytes = p.Build();
    VXS::CAttributeHandler* e = VXS::CClassFactory::Create("InitialLoad", hero_fixture::AsPacket(bytes));
    ASSERT_NE(e, nullptr);
    delete e;
}

TEST(HeroLoad, WithoutInitialLoadTheHeroStartsWithWeaponZero) {
    hero_fixture::WithHeroFramework([] {
        // The load-out is a global shared by the tests, so it is reset before the hero is made.
        InitialLoadout = DefaultInitialLoadout();
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        h->HeroAfterLevelLoad();
        EXPECT_EQ(h->currentWeaponSlot, 0);
        EXPECT_EQ(h->heldWeapon, h->weaponSlots[0].instance);
        EXPECT_EQ(h->weaponSlots[0].unlimited, 1);
        EXPECT_EQ(h->weaponSlots[0].reserveRounds, 0);  // 3 rounds fit the clip
        for (int i = 1; i < kHeroWeaponSlots; ++i) EXPECT_EQ(h->weaponSlots[i].owned, 0) << i;
        EXPECT_EQ(h->weaponSlots[kHeroAirstrikeSlot].instance, nullptr);
        for (int32_t n : h->grenadeCounts) EXPECT_EQ(n, 0);
        delete h;
    });
}

// Commands 1 and up give clips to slot command - 1, so Word(5, 1) is one clip for slot 4. Command
// 0 selects a slot, and 13 and 15 set grenade counts 1 and 3.
TEST(HeroLoad, InitialLoadCommands) {
    hero_fixture::WithHeroFramework([] {
        InitialLoadout = DefaultInitialLoadout();
        // Must be set before the read: with it at 0 a weapon command is a fatal error.
        VXS::MG::Weapons::WeaponsListPresent = 1;
        // The read multiplies clips by clip size, so the size has to be in place first: 1 clip of
        // 30 gives 30 rounds.
        VXS::MG::Weapons::GetWeaponProperties(4)->clipSize = 30;
        VXS::MG::Weapons::GetWeaponProperties(5)->clipSize = 30;
        // Slot 5 selected but not owned: the highest owned slot (4) is.
        ReadInitialLoad(mklevel::Packet()
                            .Create("InitialLoad")
                            .Scope("InitialLoad")
                            .Word(1, 0)
                            .Word(5, 1)
                            .Word(0, 5)
                            .Word(13, 7)
                            .Word(15, 60));
        EXPECT_EQ(InitialLoadout.slots[4].rounds, 30);
        // A count of 0 takes away weapon 0, which the default load-out owns.
        EXPECT_EQ(InitialLoadout.slots[0].owned, 0);
        EXPECT_EQ(InitialLoadout.grenades[1], 7);
        EXPECT_EQ(InitialLoadout.grenades[3], 60);  // not capped here
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        ApplyInitialLoadout(h);
        // Applying writes the slot it fell back to into the global load-out too, not just into the
        // hero.
        EXPECT_EQ(InitialLoadout.selectedSlot, 4);
        EXPECT_EQ(h->currentWeaponSlot, 4);
        EXPECT_EQ(h->weaponSlots[4].reserveRounds, 0);  // one clip: a full clip, nothing more
        EXPECT_EQ(h->weaponSlots[4].unlimited, 1);
        // Three clips of a 30-round weapon leave 60 in reserve.
        ReadInitialLoad(mklevel::Packet().Create("InitialLoad").Scope("InitialLoad").Word(6, 3));
        ApplyInitialLoadout(h);
        EXPECT_EQ(h->weaponSlots[5].reserveRounds, 60);
        EXPECT_EQ(h->weaponSlots[5].unlimited, 0);
        // A selected slot past the inventory counts as not owned.
        ReadInitialLoad(mklevel::Packet().Create("InitialLoad").Scope("InitialLoad").Word(0, 99));
        // The load-out was not reset between the reads, so slot 5 still has its three clips and is
        // now the highest owned slot.
        ApplyInitialLoadout(h);
        EXPECT_EQ(h->currentWeaponSlot, 5);
        delete h;
        // Weapon properties outlive the hero, so later tests would otherwise see 30-round clips.
        VXS::MG::Weapons::GetWeaponProperties(4)->clipSize =
            VXS::MG::Weapons::GetWeaponProperties(5)->clipSize = 6;
        VXS::MG::Weapons::WeaponsListPresent = 0;
        InitialLoadout = DefaultInitialLoadout();
    });
}

TEST(HeroLoad, FatalErrors) {
    hero_fixture::WithHeroFramework([] {
        InitialLoadout = DefaultInitialLoadout();
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        // Turns a fatal error into an int exception, which EXPECT_THROW can catch.
        fatalErrorTestHook = [](int) { throw 1; };
        VXS::MG::Weapons::WeaponsListPresent = 0;
        const mklevel::Bytes bytes =
            mklevel::Packet().Create("InitialLoad").Scope("InitialLoad").Word(1, 1).Build();
        EXPECT_THROW(VXS::CClassFactory::Create("InitialLoad", hero_fixture::AsPacket(bytes)), int);
        // Weapon 0 is the one weapon the default load-out owns. Without it there is no slot to
        // fall back to.
        InitialLoadout.slots[0].owned = 0;
        EXPECT_THROW(ApplyInitialLoadout(h), int);
        // Cleared before the hero is deleted, since an exception leaving a destructor would by
        // default end the program.
        fatalErrorTestHook = nullptr;
        delete h;
        InitialLoadout = DefaultInitialLoadout();
    });
}

}  // namespace
}  // namespace heroload_test
