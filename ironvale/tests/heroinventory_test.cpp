// The hero's inventory: ammunition, health and armour given, reloads,
// weapon cycling and the HUD's events; the header functions without a hero.
#include <gtest/gtest.h>

#include <vector>

#include "MG/event/gevent.h"
#include "hero/heroload.h"
#include "hero_fixture.h"
#include "prefs/userpreference.h"
#include "vpworld.h"
#include "weapons/weapons.h"

namespace heroinventory_test {
namespace {

using namespace VXS::hero;

struct Counts : VXS::GEventHandler {
    void HandleEvent(GEventId, void* data) override { seen.push_back(*static_cast<int32_t*>(data)); }
    std::vector<int32_t> seen;
};

// A hero with the default load-out applied (weapon 0 unlimited) and every
// slot holding an instance but the airstrike's.
hero* LoadedHero() {
    InitialLoadout = DefaultInitialLoadout();
    hero* h = hero_fixture::MakeHero();
    if (h) ApplyInitialLoadout(h);
    return h;
}

TEST(HeroInventory, WithoutAHeroEveryGiveReturnsZero) {
    ASSERT_EQ(HeroInstance, nullptr);
    EXPECT_EQ(GiveAmmoToHero(13, 5), 0);
    EXPECT_EQ(GiveHealthToHero(0.5f), 0);
    EXPECT_EQ(GiveArmourToHero(0.5f), 0);
    EXPECT_FALSE(HeroIsTakingCover());
    EXPECT_FALSE(HeroIsBlindFiring());
    VxV3d v{1, 2, 3};
    GetHeroVelocity(&v);
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.z, 0);
}

TEST(HeroInventory, GivingAmmunitionHealthAndArmour) {
    hero_fixture::WithHeroFramework([] {
        hero* h = LoadedHero();
        ASSERT_NE(h, nullptr);
        Counts grenadeCount, clips;
        SubscribeGameEventByName(&grenadeCount, "setGrenadeCount");
        SubscribeGameEventByName(&clips, "setAmmoClips");

        // Grenades are capped at 50; the HUD hears the current type's count.
        h->grenadeCounts[1] = 35;
        h->grenadeCounts[0] = 4;
        h->currentGrenadeType = 0;
        EXPECT_EQ(GiveAmmoToHero(14, 30), 1);
        EXPECT_EQ(h->grenadeCounts[1], 50);
        ASSERT_EQ(grenadeCount.seen.size(), 1u);
        EXPECT_EQ(grenadeCount.seen[0], 4);

        // Two clips of a 30-round weapon with an empty clip and no reserve:
        // 30 in the clip and 30 in reserve.
        VXS::MG::Weapons::GetWeaponProperties(3)->clipSize = 30;
        HeroWeaponSlot& slot = h->weaponSlots[3];
        ASSERT_NE(slot.instance, nullptr);
        slot.instance->rounds = 0;
        slot.reserveRounds = 0;
        EXPECT_EQ(GiveAmmoToHero(3, 2), 1);
        EXPECT_EQ(slot.owned, 1);
        EXPECT_EQ(slot.instance->GetRoundsInClip(), 30);
        EXPECT_EQ(slot.reserveRounds, 30);
        ASSERT_FALSE(clips.seen.empty());
        EXPECT_EQ(clips.seen.back(), h->weaponSlots[h->currentWeaponSlot].reserveRounds);
        VXS::MG::Weapons::GetWeaponProperties(3)->clipSize = 6;

        // An unlimited weapon is owned but given nothing; the airstrike's
        // slot has no instance, so its id is held by no slot.
        const int32_t reserve0 = h->weaponSlots[0].reserveRounds;
        EXPECT_EQ(GiveAmmoToHero(0, 3), 0);
        EXPECT_EQ(h->weaponSlots[0].reserveRounds, reserve0);
        EXPECT_EQ(GiveAmmoToHero(7, 1), 0);

        const struct {
            float health, max, fraction;
            int32_t result;
            float after;
        } health[] = {{90, 100, 0.25f, 1, 100}, {100, 100, 0.25f, 0, 100}, {10, 100, 0.25f, 1, 35}};
        for (const auto& c : health) {
            h->health = c.health;
            h->maxHealth = c.max;
            EXPECT_EQ(GiveHealthToHero(c.fraction), c.result) << c.health;
            EXPECT_FLOAT_EQ(h->health, c.after) << c.health;
            h->armour = c.health;
            h->maxArmour = c.max;
            EXPECT_EQ(GiveArmourToHero(c.fraction), c.result) << c.health;
            EXPECT_FLOAT_EQ(h->armour, c.after) << c.health;
        }
        UnsubscribeGameEvent(&grenadeCount, GameEventIdFromName("setGrenadeCount"));
        UnsubscribeGameEvent(&clips, GameEventIdFromName("setAmmoClips"));
        delete h;
    });
}

TEST(HeroInventory, CyclingReloadingAndDeleting) {
    hero_fixture::WithHeroFramework([] {
        hero* h = LoadedHero();
        ASSERT_NE(h, nullptr);
        VXS::UserPreference::controlSlots[8] = 0x10;
        VXS::UserPreference::controlSlots[9] = 0x20;
        VXS::UserPreference::controlSlots[1] = 0;
        for (HeroWeaponSlot& s : h->weaponSlots) s.owned = s.unlimited = s.reserveRounds = 0;
        h->weaponSlots[0].owned = 1;
        h->currentWeaponSlot = 3;
        h->weaponSlots[3].unlimited = 1;
        // Forward from 3 with 4 to 10 unusable: 0. Backward from 0: 10
        // first, then down to 3.
        h->newButtons = 0x10;
        EXPECT_EQ(h->HeroFindNextWeapon(0), 0);
        h->newButtons = 0;
        EXPECT_EQ(h->HeroFindNextWeapon(0), 3);
        EXPECT_EQ(h->HeroFindNextWeapon(1), 0);
        h->currentWeaponSlot = 0;
        h->weaponSlots[10].owned = 1;
        h->newButtons = 0x20;
        EXPECT_EQ(h->HeroFindNextWeapon(0), 10);
        // Unbound controls never cycle.
        VXS::UserPreference::controlSlots[8] = VXS::UserPreference::controlSlots[9] = 0;
        h->newButtons = 0xffff;
        EXPECT_EQ(h->HeroFindNextWeapon(0), 0);
        // With no other usable slot the current one stays, and a zoom on stays.
        h->weaponSlots[10].owned = 0;
        h->weaponSlots[3].unlimited = 0;
        h->scoped = 1;
        EXPECT_EQ(h->HeroFindNextWeapon(1), 0);
        EXPECT_EQ(h->scoped, 1u);

        // Selecting a slot hands its weapon over; a weapon without clip or
        // reserve leaves the inventory at its reload.
        h->weaponSlots[2].owned = 1;
        h->HeroSelectWeapon(2);
        EXPECT_EQ(h->heldWeapon, h->weaponSlots[2].instance);
        EXPECT_EQ(VpClumpGetWorld(h->weaponSlots[0].instance->clump), nullptr);
        EXPECT_NE(VpClumpGetWorld(h->heldWeapon->clump), nullptr);
        h->heldWeapon->rounds = 0;
        EXPECT_EQ(h->HeroReloadWeapon(), 0);
        EXPECT_EQ(h->weaponSlots[2].owned, 0);
        // An unlimited slot refills its reserve to ten clips after the
        // reload has drawn on it: from an empty reserve the clip fills on
        // the reload after.
        h->weaponSlots[2].unlimited = 1;
        EXPECT_EQ(h->HeroReloadWeapon(), 1);
        EXPECT_EQ(h->heldWeapon->rounds, 0);
        EXPECT_EQ(h->weaponSlots[2].reserveRounds, 10 * VXS::MG::Weapons::GetClipSize(2));
        EXPECT_EQ(h->HeroReloadWeapon(), 1);
        EXPECT_EQ(h->heldWeapon->rounds, VXS::MG::Weapons::GetClipSize(2));
        EXPECT_EQ(h->weaponSlots[2].reserveRounds, 10 * VXS::MG::Weapons::GetClipSize(2));
        // A clip size of 1 shows full even when empty.
        VXS::MG::Weapons::GetWeaponProperties(2)->clipSize = 1;
        h->heldWeapon->rounds = 0;
        EXPECT_EQ(h->HeroClipFill(), 1.0f);
        VXS::MG::Weapons::GetWeaponProperties(2)->clipSize = 6;

        // The airstrike's instance is not the hero's to delete.
        VXS::MG::Weapons::CWeaponInstance airstrike(7, 0.25f);
        h->weaponSlots[kHeroAirstrikeSlot].instance = &airstrike;
        h->HeroDeleteWeapons();
        for (const HeroWeaponSlot& s : h->weaponSlots) EXPECT_EQ(s.instance, nullptr);
        EXPECT_EQ(h->heldWeapon, nullptr);
        EXPECT_EQ(airstrike.GetWeaponId(), 7);
        delete h;
    });
}

}  // namespace
}  // namespace heroinventory_test
