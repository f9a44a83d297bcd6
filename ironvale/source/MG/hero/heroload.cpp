/*
 * Sets up what the hero starts a level with. Packets read by InitialLoad overwrite fields of the
 * global InitialLoadout record, and ApplyInitialLoadout turns that record into weapon instances
 * and counts on the hero. The weapons list has to be present before those packets, because clips
 * become rounds through the weapon's clip size. Separately, a startpos waits for the
 * AfterLevelLoad message and then hands its frame's matrix to the hero.
 */
#include "hero/heroload.h"

#include <algorithm>
#include <iterator>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "gamehooks.h"
#include "hero/hero.h"
#include "weapons/weapons.h"
#include "vpclump.h"
#include "vxframe.h"

namespace VXS::hero {

constexpr const char* kInitialLoadFile = "source/MG/hero/InitialLoad";

namespace {

constexpr uint16_t kStartPosPriority = 0x8000;

CAttributeHandler* CreateInitialLoad(const CAttributePacket&) { return new VXS::InitialLoad; }
CAttributeHandler* CreateStartPos(const CAttributePacket& packet) {
    return static_cast<CAttributeHandler*>(new startpos(packet));
}
const CClassRegistrar initialLoadRegistrar("InitialLoad", CreateInitialLoad);
const CClassRegistrar startPosRegistrar("startpos", CreateStartPos);

}  // namespace

InitialLoadoutRecord DefaultInitialLoadout() {
    InitialLoadoutRecord r{};
    r.slots[0] = {3, 1};
    return r;
}

InitialLoadoutRecord InitialLoadout = DefaultInitialLoadout();

void SetInitialWeapon(int32_t slot, uint32_t clips) {
    InitialLoadout.slots[slot].owned = clips != 0 ? 1 : 0;
    InitialLoadout.slots[slot].rounds = int32_t(clips) * VXS::MG::Weapons::GetClipSize(slot);
}

void ApplyInitialLoadout(hero* h) {
    InitialLoadoutRecord& l = InitialLoadout;
    h->currentGrenadeType = l.grenadeType;
    std::copy(std::begin(l.grenades), std::end(l.grenades), h->grenadeCounts);
    // A selected slot outside the inventory counts as one not owned.
    const bool selectedValid = l.selectedSlot >= 0 && l.selectedSlot < kHeroWeaponSlots;
    // The fallback is the highest owned slot: with 0 and 4 owned and 7 selected, slot 4 is taken.
    // It is written back through the reference, so the shared record changes too.
    if (!selectedValid || !l.slots[l.selectedSlot].owned) {
        int32_t highest = -1;
        for (int32_t i = 0; i < kHeroWeaponSlots; ++i)
            if (l.slots[i].owned) highest = i;
        if (highest < 0) FatalError(kInitialLoadFile, 63, "NO guns specified in initialLoad!");
        l.selectedSlot = highest;
    }
    h->currentWeaponSlot = l.selectedSlot;
    // Weapons of an earlier load-out are the hero's own: not lost.
    h->HeroDeleteWeapons();
    // Clearing any earlier would drop the old instance pointers before HeroDeleteWeapons runs.
    for (HeroWeaponSlot& slot : h->weaponSlots) slot = HeroWeaponSlot{};
    for (int32_t i = 0; i < kHeroWeaponSlots; ++i) {
        HeroWeaponSlot& slot = h->weaponSlots[i];
        // The level's air strike, when it has one; else the slot stays empty.
        slot.instance =
            i == kHeroAirstrikeSlot ? VXS::MG::Weapons::CurrentAirstrike : new CWeaponInstance(i, 0.25f);
        if (!slot.instance) continue;
        // Slots that are not owned get an instance as well; all stay out of the world until the
        // held one is added back below.
        slot.instance->RemoveFromWorld();
        if (l.slots[i].owned) {
            slot.owned = 1;
            // One clip is left out of the reserve: 30 rounds with a clip size of 10 give 20. The
            // floor of 0 covers a total below one clip.
            slot.reserveRounds = std::max(0, l.slots[i].rounds - VXS::MG::Weapons::GetClipSize(i));
        }
    }
    h->weaponSlots[l.selectedSlot].unlimited = 1;
    h->heldWeapon = h->weaponSlots[l.selectedSlot].instance;
    // Null when the selected slot is the air strike and the level has none.
    if (h->heldWeapon) h->heldWeapon->AddToWorld();
}

void hero::HeroLoadInitialInventory() { ApplyInitialLoadout(this); }

startpos::startpos(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, this);
    LinkMsg(Startup::MG::AfterLevelLoad, nullptr, kStartPosPriority);
}

startpos::~startpos() {
    // Covers a marker destroyed before the message has come.
    UnlinkMsg(Startup::MG::AfterLevelLoad);
    if (clump) DestroyClump(clump);
}

void startpos::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    if (clump) HandleSystemCommands(clump, packet);
}

void startpos::HandleEvents(const CMsg& msg) {
    if (msg.id != Startup::MG::AfterLevelLoad.node) return;
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    if (HeroInstance && frame) HeroSetStartMatrix(HeroInstance, &frame->modelling);
    // Unlinked even when the hero or the frame was missing, so the start is not tried again.
    UnlinkMsg(Startup::MG::AfterLevelLoad);
}

}  // namespace VXS::hero

namespace VXS {

void InitialLoad::HandleAttributes(const CAttributePacket& packet) {
    if (!VXS::MG::Weapons::WeaponsListPresent)
        FatalError(hero::kInitialLoadFile, 161, "Weapons list MUST be before initial load!");
    for (CAttributeIterator it(packet, "InitialLoad"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() < 4) continue;
        const uint32_t id = c.GetCommandId();
        const uint32_t w = c.GetWord();
        // Ids 1 to 11 stand for slots 0 to 10: id 3 with word 2 gives slot 2 two clips. Other ids
        // are ignored, and a field that no command names keeps its earlier value.
        if (id == 0)
            hero::InitialLoadout.selectedSlot = int32_t(w);
        else if (id >= 1 && id <= 11)
            hero::SetInitialWeapon(int32_t(id - 1), w);
        else if (id >= 12 && id <= 15)
            hero::InitialLoadout.grenades[id - 12] = int32_t(w);
    }
}

}  // namespace VXS
