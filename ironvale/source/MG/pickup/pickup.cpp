/*
 * Implements two kinds of collectable that share one hand-over, CollectPickup. Pickup follows a
 * simulated body and measures the hero's distance from the centre of the body's bound;
 * PickupStatic stays at the position from its attributes and runs on the running tick. Both
 * compare squared distances against a squared radius with a lower limit, then call CollectPickup
 * and change their own state only when it returns 1. After that a Pickup deletes itself, while a
 * PickupStatic leaves the world and can return after its respawn delay.
 */
#include "pickup/pickup.h"

#include <algorithm>
#include <cstring>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "fysx/boundingvolumes.h"
#include "fysx/simplex.h"
#include "fysx/simplexclump.h"
#include "hero/hero.h"
#include "soundapi.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "weapons/weaponinstance.h"

namespace VXS::Pickup {

namespace {

constexpr const char* kPickupFile = "pickup";
constexpr uint16_t kPickupTickPriority = 0x8000;
// Indexed by the level's weapon number. The order is not regular: number 1 is id 2, number 6 is id
// 17 and number 7 is id 1. Ids 7, 11 and 12 cannot be reached from a level number.
constexpr int32_t kWeaponIdOfNumber[kPickupWeaponNumbers] = {0, 2, 3,  4,  5,  6,  17, 1,
                                                             8, 9, 10, 13, 14, 15, 16};

float PickupDistanceSq(const VxV3d& a, const VxV3d& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Health and armour: level 0 is half the maximum, any other level all of it.
float PickupLevelFraction(int32_t level) { return level == 0 ? 0.5f : 1.0f; }

CAttributeHandler* CreatePickupStatic(const CAttributePacket& packet) { return new PickupStatic(packet); }
const CClassRegistrar pickupStaticRegistrar("PickupStatic", CreatePickupStatic);

// Dropped weapons become pickups while this module is in the program.
struct PickupMakerInstall {
    PickupMakerInstall() { MG::Weapons::DroppedWeaponPickupMaker = MakeWeaponPickup; }
} pickupMakerInstall;

}  // namespace

int32_t PickupWeaponIdOfNumber(int32_t number) {
    return number >= 0 && number < kPickupWeaponNumbers ? kWeaponIdOfNumber[number] : -1;
}

// Nothing is played or sent until the hero has accepted, so a refused pickup can be offered again
// on each step without side effects. Kinds outside 1 to 5 return 0, which makes a pickup without
// contents impossible to collect.
int32_t CollectPickup(int32_t kind, int32_t value, int32_t count) {
    int32_t taken = 0;
    const char* sound = "PickUpitem";
    switch (kind) {
    case kPickupHealth:
        taken = hero::GiveHealthToHero(PickupLevelFraction(value));
        sound = "PickUpHealth";
        break;
    case kPickupArmour: taken = hero::GiveArmourToHero(PickupLevelFraction(value)); break;
    case kPickupWeapon:
        taken = hero::GiveAmmoToHero(value, count);
        sound = "PickUpWeapon";
        break;
    case kPickupAmmo: taken = hero::GiveAmmoToHero(value, count); break;
    case kPickupEventItem: taken = 1; break;
    default: return 0;
    }
    // Any result other than 1 from the give functions counts as a refusal.
    if (taken != 1) return 0;
    VxV3d heroAt;
    hero::GetHeroFramePosition(&heroAt);
    Sound::PlayByName(sound, &heroAt, 0, 1.0f);
    if (kind == kPickupEventItem) SendGameEvent(GEventId(value), nullptr);
    return 1;
}

Pickup::Pickup(VpClump* c) : Pickup(c, fysx::CreateSimplexFromClump(c)) {}

Pickup::Pickup(VpClump* c, fysx::Simplex* body) : FysxObject(fysx::PickupList), clump(c), simplex(body) {
    // Only the public constructor can arrive here with a null body, since Make tests for it first.
    if (!simplex) FatalError(kPickupFile, 54, "Pickup created without a Simplex");
    // Only the pickup steps its body.
    simplex->Unlink();
}

// The body is made before the Pickup, so on failure no object exists that would destroy the clump,
// and the caller still owns it.
Pickup* Pickup::Make(VpClump* c) {
    fysx::Simplex* body = fysx::CreateSimplexFromClump(c);
    return body ? new Pickup(c, body) : nullptr;
}

Pickup::~Pickup() {
    if (clump) {
        // The clump leaves its world before it is destroyed, so the world keeps no pointer to it.
        if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
        VpClumpDestroy(clump);
        clump = nullptr;
    }
    delete simplex;
    simplex = nullptr;
}

// The kind is stored whatever it is, but a kind outside 1 to 5 leaves the old value in place.
void Pickup::SetContents(uint32_t k, int32_t v) {
    kind = int32_t(k);
    if (k >= kPickupHealth && k <= kPickupEventItem) value = v;
}

void Pickup::SetState(uint32_t s) { state = s; }

// May end with the object deleted, so a caller must not use the pickup after this returns. The
// centre and radius are read after the body's step, so the test uses this step's position.
void Pickup::Update() {
    if (simplex->GetState() == fysx::kSimplexInactive) return;
    simplex->Update();
    centre = simplex->bound.centre;
    // A bound of radius 3 gives 9 and is raised to 16, a reach of 4 units; radius 5 gives 25 and
    // is kept.
    radiusSq = std::max(simplex->bound.radius * simplex->bound.radius, kPickupMinRadiusSq);
    VxV3d heroAt;
    hero::GetHeroFramePosition(&heroAt);
    if (PickupDistanceSq(heroAt, centre) > radiusSq) return;
    if (CollectPickup(kind, value, 1) != 1) return;
    simplex->SetState(fysx::kSimplexInactive);
    // The manager took the next object before this step: deleting this
    // one here does not disturb its walk.
    delete this;
}

void Pickup::Render() { simplex->Render(); }
void Pickup::SetMatrix(const VxMatrix* matrix) { simplex->SetMatrix(matrix); }
VxMatrix* Pickup::GetMatrix() { return simplex->GetMatrix(); }

bool MakeWeaponPickup(VpClump* clump, int32_t weaponId) {
    Pickup* pickup = Pickup::Make(clump);
    if (!pickup) return false;
    pickup->SetContents(kPickupWeapon, weaponId);
    // Update returns at once while the body is inactive, so without this the weapon would neither
    // move nor be collectable.
    pickup->simplex->SetState(fysx::kSimplexActive);
    pickup->SetState(fysx::kFysxActive);
    return true;
}

// ---------------------------------------------------------------- static

PickupStatic::PickupStatic(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, this);
    matrix = VxMatrix{};
    matrix.right = {1, 0, 0};
    matrix.up = {0, 1, 0};
    matrix.at = {0, 0, 1};
    if (clump) {
        fysx::fysxBSphere sphere({0, 0, 0}, 0);
        // If no bounding sphere can be computed, `radiusSq` keeps its default of 16.
        if (fysx::ComputeClumpBoundingSphere(clump, &sphere))
            radiusSq = std::max(sphere.radius * sphere.radius, kPickupMinRadiusSq);
    }
    LinkMsg(iMsgRunningTick, nullptr, kPickupTickPriority);
}

PickupStatic::~PickupStatic() {
    UnlinkMsg(iMsgRunningTick);
    // A collected clump is outside the world. It is put back first, so DestroyClumpAndClear finds
    // it in the same situation as one that was never collected.
    if (clump && !inWorld && currentWorld) VpWorldAddClump(currentWorld, clump);
    DestroyClumpAndClear(clump);
}

void PickupStatic::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    // The system commands are read a second time to keep a copy of the matrix here, because
    // HandleEvents measures the hero's distance from `matrix.pos` and not from the clump. The 16
    // floats are four rows of four, and the fourth value of each row is ignored.
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() != kSysMatrix || c.DataSize() < sizeof(float) * 16) continue;
        float rows[16];
        std::memcpy(rows, c.GetData(), sizeof rows);
        matrix.right = {rows[0], rows[1], rows[2]};
        matrix.up = {rows[4], rows[5], rows[6]};
        matrix.at = {rows[8], rows[9], rows[10]};
        matrix.pos = {rows[12], rows[13], rows[14]};
    }
    for (CAttributeIterator it(packet, "PickupStatic"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() < 4) continue;
        const uint32_t word = c.GetWord();
        float real;
        // Copies the bits without converting the number: the word 0x40A00000 becomes 5.0f.
        std::memcpy(&real, &word, sizeof real);
        switch (c.GetCommandId()) {
        case 0:
            lifetime = real;
            elapsed = 0;
            break;
        case 1:
            respawnDelay = real;
            respawnTimer = 0;
            break;
        // The kind must come before commands 3, 4, 5 and 7 in the packet, because each of those is
        // dropped unless the kind already set matches it.
        case 2: kind = int32_t(word); break;
        case 3:
            if (kind == kPickupHealth) value = int32_t(word);
            break;
        case 4:
            if (kind == kPickupArmour) value = int32_t(word);
            break;
        case 5:
            if (kind == kPickupWeapon || kind == kPickupAmmo) {
                // Numbers outside the table (negative ones too) leave
                // the value as it was.
                const int32_t id = PickupWeaponIdOfNumber(int32_t(word));
                if (id >= 0) value = id;
            }
            break;
        case 6: count = int32_t(word); break;
        case 7:
            if (kind == kPickupEventItem) {
                const size_t n = strnlen(c.GetString(), c.DataSize());
                // The name is used only if its terminating zero lies within the command's data;
                // otherwise the value stays as it was.
                if (n < c.DataSize()) value = int32_t(GameEventIdFromName(c.GetString()));
            }
            break;
        default: break;
        }
    }
}

void PickupStatic::HandleEvents(const CMsg& msg) {
    // A delay of 0 means no return. Once the timer has reached the delay this holds on every tick
    // until the next collection, and `inWorld` keeps the clump from being added twice. The test
    // comes before the addition below, so the pickup returns on the tick after the sum reaches the
    // delay.
    if (respawnDelay > 0 && respawnTimer >= respawnDelay) {
        if (clump && !inWorld && currentWorld) VpWorldAddClump(currentWorld, clump);
        inWorld = 1;
        inactive = 0;
    }
    respawnTimer += frameTime;
    if (msg.id != iMsgRunningTick.node || inactive) return;
    elapsed += frameTime;
    // A lifetime of 0 means no limit. `elapsed` grows only on ticks that get past the inactive
    // test above.
    if (lifetime > 0 && elapsed >= lifetime) {
        inactive = 1;
        return;
    }
    VxV3d heroAt;
    hero::GetHeroFramePosition(&heroAt);
    if (PickupDistanceSq(heroAt, matrix.pos) > radiusSq) return;
    if (CollectPickup(kind, value, count) != 1) return;
    // The respawn delay counts from the moment of collection.
    respawnTimer = 0;
    if (clump) {
        if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
    }
    inWorld = 0;
    inactive = 1;
}

}  // namespace VXS::Pickup
