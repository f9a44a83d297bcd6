// The hero's inventory: ammunition, health and armour given to it, the
// held weapon's reload, selection and cycling, the HUD's events; and the
// free functions every game module reaches the hero and engine frames by.
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "hero/hero.h"
#include "prefs/userpreference.h"
#include "weapons/weapons.h"
#include "vpclump.h"
#include "vxframe.h"

namespace VXS::hero {

namespace {

// Keeps the hero's ammunition, weapon slots, health and armour, and reports weapon changes to the
// HUD through game events. Ammunition sits partly in a weapon's clip and partly in its slot's
// reserve, and a reload draws on the reserve. The current slot and the held weapon are separate
// state, so the HUD's clip count follows the slot while its fill and type follow the weapon in
// hand. The free functions forward to the current hero instance and fall back to zero or false
// without one.
const VxV3d inventoryZero{0, 0, 0};

// The match is by exact, case-sensitive name, so an entry must be spelled as in HeroAnimTable,
// capitals included. A negative id matches nothing; other ids must be valid rows of that table.
bool InventoryAnimIn(int32_t anim, const char* const* names, size_t count) {
    if (anim < 0) return false;
    const char* name = VXS::MG::HeroAnimTable[anim].name;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(names[i], name) == 0) return true;
    return false;
}

const char* const kTakingCoverAnims[] = {
    "H010_pc_wall_idle",
    "H014_pc2poke_left",
    "H017_pc_poke_left2wall_idle",
    "H075_pc_2blindfire_left",
    "H076_pc_blindfire_left",
    "H077_blindfire_left2pc",
    "H020_pc2poke_right",
    "H023_pc_poke_right2wall_idle",
    "H079_pc2blindfire_right",
    "H080_pc_blindfire_right",
    "H081_blindfire_right2pc",
    "H129_sc_left_idle",
    "H012_sc_left",
    "H013_sc_left2wall_idle",
    "H011_sc2left",
    "H014_sc2poke_left",
    "H017_sc_poke_left2wall_idle",
    "H075_sc_2blindfire_left",
    "H076_sc_blindfire_left",
    "H077_blindfire_left2sc",
    "H125_sc_left_idle2throw",
    "H124_sc_left_poke2throw",
    "H126_sc_left2cc_left",
    "H128_sc_left2sc_right",
    "H130_sc_right_idle",
    "H078_sc_right",
    "H019_sc_right2wall_idle",
    "H018_sc2right",
    "H020_sc2poke_right",
    "H023_sc_poke_right2wall_idle",
    "H079_sc2blindfire_right",
    "H080_sc_blindfire_right",
    "H081_blindfire_right2sc",
    "H132_sc_right_idle2throw",
    "H131_sc_right_poke2throw",
    "H133_sc_right2cc_right",
    "H135_sc_right2sc_left",
    "H037_c_forward2cc_leftleft",
    "H038_cc_left_idle",
    "H093_left_idle2move",
    "H094_left_move",
    "H095_cc_left_move2idle",
    "H039_cc_left2poke",
    "H042_cc_leftpoke2left_idle",
    "H062_cc_2blindfire_left",
    "H063_cc_blindfire_left",
    "H064_blindfire_left2cc",
    "H065_cc_2blindfire_upleft",
    "H066_cc_blindfire_upleft",
    "H067_blindfire_upleft2cc",
    "H068_cc_left2right",
    "H087_cc_upleft_grenade",
    "H088_cc_leftside_grenade",
    "H213_CC_LEFTPOKE_THROW",
    "H127_cc_left2sc_left",
    "H052_cc_poke_up2down",
    "H043_c_forward2cc_right",
    "H044_cc_right_idle",
    "H096_cc_right_idle2move",
    "H097_cc_right_move",
    "H098_cc_right_move2idle",
    "H045_cc_right2poke",
    "H048_cc_rightpoke2right_idle",
    "H069_cc_2blindfire_right",
    "H071_cc_blindfire_right",
    "H070_blindfire_right2cc",
    "H072_cc_2blindfire_upright",
    "H073_cc_blindfire_upright",
    "H074_blindfire_upright2cc",
    "H055_cc_right2left",
    "H089_cc_upright_grenade",
    "H090_rightside_grenade",
    "H214_CC_RIGHTPOKE_THROW",
    "H134_cc_right2sc_right",
    "H139_cc_poke_up_r",
    "H140_cc_poke_up_idle_r",
    "H141_cc_poke_shoot_r",
    "H142_cc_poke_up2down_r",
};
// A forgotten comma would silently join two names into one string; the count catches that as well
// as a lost entry.
static_assert(std::size(kTakingCoverAnims) == 78);

// Each of these names is also in kTakingCoverAnims, so HeroIsTakingCover holds whenever
// HeroIsBlindFiring does. A new blind-fire animation has to go into both lists to keep that true.
const char* const kBlindFireAnims[] = {
    "H075_pc_2blindfire_left",    "H076_pc_blindfire_left",    "H077_blindfire_left2pc",
    "H079_pc2blindfire_right",    "H080_pc_blindfire_right",   "H081_blindfire_right2pc",
    "H075_sc_2blindfire_left",    "H076_sc_blindfire_left",    "H077_blindfire_left2sc",
    "H079_sc2blindfire_right",    "H080_sc_blindfire_right",   "H081_blindfire_right2sc",
    "H062_cc_2blindfire_left",    "H063_cc_blindfire_left",    "H064_blindfire_left2cc",
    "H065_cc_2blindfire_upleft",  "H066_cc_blindfire_upleft",  "H067_blindfire_upleft2cc",
    "H069_cc_2blindfire_right",   "H071_cc_blindfire_right",   "H070_blindfire_right2cc",
    "H072_cc_2blindfire_upright", "H073_cc_blindfire_upright", "H074_blindfire_upright2cc",
};
static_assert(std::size(kBlindFireAnims) == 24);

// An unlimited slot counts even when not owned. Otherwise the slot must be owned and have a round
// in the clip or in reserve.
bool SlotUsable(const HeroWeaponSlot& slot) {
    if (slot.unlimited) return true;
    if (!slot.owned) return false;
    return (slot.instance && slot.instance->GetRoundsInClip() > 0) || slot.reserveRounds > 0;
}

}  // namespace

float hero::HeroClipFill() const {
    if (!heldWeapon) return 0;
    const int32_t size = heldWeapon->GetClipSize();
    if (size == 0) return 0;
    // A single-round weapon shows full even when its clip is empty. Larger clips show their share,
    // such as 15 of 30 as 0.5.
    if (size == 1) return 1;
    return float(heldWeapon->GetRoundsInClip()) / float(size);
}

void hero::HeroShowAmmoClips() {
    // The event gets the address of this local copy, which is gone once the function returns, so a
    // receiver must not keep the pointer.
    int32_t clips = weaponSlots[currentWeaponSlot].reserveRounds;
    SendGameEvent(HeroGameEventIds[kEvSetAmmoClips], &clips);
}

void hero::HeroShowAmmoRounds() {
    float fill[2] = {HeroClipFill(), 0};
    SendGameEvent(HeroGameEventIds[kEvSetAmmoRounds], fill);
}

void hero::HeroShowWeaponType() {
    int32_t id = heldWeapon ? heldWeapon->GetWeaponId() : -1;
    SendGameEvent(HeroGameEventIds[kEvSetHudWeaponType], &id);
}

void hero::HeroShowGrenadeCount() {
    int32_t count = grenadeCounts[currentGrenadeType];
    SendGameEvent(HeroGameEventIds[kEvSetGrenadeCount], &count);
}

void hero::HeroShowGrenadeType() { SendGameEvent(HeroGameEventIds[kEvSetGrenadeType], &currentGrenadeType); }

// For grenades the amount counts pieces, for other weapons whole clips. Returns 1 when ammunition
// was added and 0 when no slot holds the weapon or its slot is unlimited.
int32_t hero::HeroGiveAmmo(uint32_t weaponId, int32_t amount) {
    if (weaponId >= uint32_t(kFirstGrenadeWeaponId) &&
        weaponId < uint32_t(kFirstGrenadeWeaponId + kHeroGrenadeTypes)) {
        int32_t& count = grenadeCounts[weaponId - kFirstGrenadeWeaponId];
        count = std::min(count + amount, kMaxGrenades);
        HeroShowGrenadeCount();
        return 1;
    }
    HeroWeaponSlot* slot = nullptr;
    for (HeroWeaponSlot& s : weaponSlots)
        if (s.instance && uint32_t(s.instance->GetWeaponId()) == weaponId) {
            slot = &s;
            break;
        }
    if (!slot) return 0;
    // Ownership is granted before the unlimited check, so an unlimited weapon becomes owned even
    // though 0 is returned.
    slot->owned = 1;
    if (slot->unlimited) return 0;
    // Two clips of a 30-round weapon add 60 rounds to the reserve.
    slot->reserveRounds += amount * VXS::MG::Weapons::GetClipSize(int32_t(weaponId));
    // An empty clip is filled at once from the rounds just added, which is why the HUD's clip
    // count is sent only afterwards. That count is the current slot's reserve, even if another
    // slot received the ammunition.
    if (slot->instance->GetRoundsInClip() == 0) slot->instance->Reload(&slot->reserveRounds);
    if (slot->instance->GetRoundsInClip() == 0) (void)HeroFindNextWeapon(1);
    HeroShowAmmoClips();
    return 1;
}

// The fraction is of the maximum, not of what is missing: 80 of 100 plus 0.25 would be 105 and is
// held at 100. Returns 0 at full health, so a caller can tell that nothing was used.
int32_t hero::HeroAddHealth(float fraction) {
    if (!(maxHealth > health)) return 0;
    health = std::min(health + maxHealth * fraction, maxHealth);
    return 1;
}

int32_t hero::HeroAddArmour(float fraction) {
    if (!(maxArmour > armour)) return 0;
    armour = std::min(armour + maxArmour * fraction, maxArmour);
    return 1;
}

bool hero::HeroHasReserveAmmo() const {
    const HeroWeaponSlot& slot = weaponSlots[currentWeaponSlot];
    return slot.unlimited || slot.reserveRounds > 0;
}

// Returns 1 while the weapon still has something to fire and 0 when both clip and reserve are
// spent.
int32_t hero::HeroReloadWeapon() {
    HeroWeaponSlot& slot = weaponSlots[currentWeaponSlot];
    if (!HeroHasReserveAmmo()) {
        if (heldWeapon && heldWeapon->GetRoundsInClip() > 0) return 1;
        slot.reserveRounds = 0;
        HeroShowAmmoClips();
        // A spent slot loses its ownership, so cycling passes over it until HeroGiveAmmo grants it
        // again.
        if (!slot.unlimited) slot.owned = 0;
        return 0;
    }
    if (heldWeapon) heldWeapon->Reload(&slot.reserveRounds);
    HeroShowAmmoRounds();
    // An unlimited slot is topped back up to ten clips after the reload has drawn on it, and
    // before the HUD is told, so the count shown does not fall. The slot number serves as the
    // weapon id here.
    if (slot.unlimited) slot.reserveRounds = 10 * VXS::MG::Weapons::GetClipSize(currentWeaponSlot);
    HeroShowAmmoClips();
    return 1;
}

// The old weapon leaves the world before heldWeapon is replaced, as its pointer is lost after
// that. The HUD events come last because they read the new slot and weapon. A slot without an
// instance leaves the hand empty, shown as type -1 and fill 0.
void hero::HeroSelectWeapon(int32_t slot) {
    if (heldWeapon) heldWeapon->RemoveFromWorld();
    currentWeaponSlot = slot;
    heldWeapon = weaponSlots[slot].instance;
    if (heldWeapon) heldWeapon->AddToWorld();
    HeroShowWeaponType();
    HeroShowAmmoRounds();
    HeroShowAmmoClips();
}

// Only finds a slot and closes the scope if it differs; the caller must pass the result to
// HeroSelectWeapon to switch.
int32_t hero::HeroFindNextWeapon(int32_t force) {
    int32_t direction = 0;
    if (force == 1 || HeroControlPressed(8))
        direction = 1;
    else if (HeroControlPressed(1) || HeroControlPressed(9))
        direction = -1;
    if (direction == 0) return currentWeaponSlot;
    int32_t i = currentWeaponSlot;
    do {
        // Adding the slot count keeps the index from going negative: stepping back from slot 0
        // gives the last slot. If no other slot is usable the loop comes round to the current one
        // and returns it.
        i = (i + direction + kHeroWeaponSlots) % kHeroWeaponSlots;
    } while (i != currentWeaponSlot && !SlotUsable(weaponSlots[i]));
    if (scoped && i != currentWeaponSlot) HeroScopeOff(this);
    return i;
}

void hero::HeroDeleteWeapons() {
    for (int i = 0; i < kHeroWeaponSlots; ++i) {
        HeroWeaponSlot& slot = weaponSlots[i];
        // The airstrike's instance belongs to the level's airstrike.
        if (i != kHeroAirstrikeSlot) delete slot.instance;
        // The held pointer is cleared together with its slot so that neither outlives the
        // instance. A held weapon that is in no slot is left alone.
        if (heldWeapon == slot.instance) heldWeapon = nullptr;
        slot.instance = nullptr;
    }
}

// HandleEvents passes this result back to the message's sender, so it must stay 0 for kinds
// outside 0 to 2.
int32_t hero::HeroPrintPickupText(int32_t kind) {
    static const char* const kTexts[] = {"Health Pack\n", "Super Health Pack\n", "Medical Kit\n"};
    if (kind >= 0 && kind <= 2) {
        std::printf("%s", kTexts[kind]);
        return 1;
    }
    std::printf("Unkown object\n");
    return 0;
}

// Puts the current slot's own weapon back in hand after the drop. currentWeaponSlot does not
// change and no HUD event is sent, unlike in HeroSelectWeapon.
void HeroDropCarriedWeapon(hero* h) {
    if (h->heldWeapon) h->heldWeapon->Drop();
    h->heldWeapon = h->weaponSlots[h->currentWeaponSlot].instance;
    if (h->heldWeapon) h->heldWeapon->AddToWorld();
}

// --- Free functions ---

VxMatrix* GetObjectFrameMatrix(void* object) {
    // The pointer must address a VxObject, since the cast from void cannot check it. The result
    // points into the frame itself, so writing through it changes the frame; a null object or one
    // without a parent gives null.
    VxFrame* frame = object ? static_cast<VxFrame*>(static_cast<VxObject*>(object)->parent) : nullptr;
    return frame ? &frame->modelling : nullptr;
}

VxV3d* GetObjectFramePosition(void* object) {
    VxMatrix* m = GetObjectFrameMatrix(object);
    return m ? &m->pos : nullptr;
}

void GetHeroVelocity(VxV3d* out) { *out = HeroInstance ? HeroInstance->velocity : inventoryZero; }

// Reads the shared position directly, so unlike its neighbours it does not depend on HeroInstance.
void GetHeroFramePosition(VxV3d* out) { *out = HeroFramePosition; }

int32_t GiveAmmoToHero(int32_t weaponId, int32_t amount) {
    // The cast turns a negative id into a very large one, which keeps it out of the grenade range.
    return HeroInstance ? HeroInstance->HeroGiveAmmo(uint32_t(weaponId), amount) : 0;
}

int32_t GiveHealthToHero(float fraction) { return HeroInstance ? HeroInstance->HeroAddHealth(fraction) : 0; }

int32_t GiveArmourToHero(float fraction) { return HeroInstance ? HeroInstance->HeroAddArmour(fraction) : 0; }

bool HeroIsTakingCover() {
    return HeroInstance && InventoryAnimIn(HeroInstance->HeroEffectiveAnim(), kTakingCoverAnims,
                                           std::size(kTakingCoverAnims));
}

bool HeroIsBlindFiring() {
    return HeroInstance &&
           InventoryAnimIn(HeroInstance->HeroEffectiveAnim(), kBlindFireAnims, std::size(kBlindFireAnims));
}

}  // namespace VXS::hero
