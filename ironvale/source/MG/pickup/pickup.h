// Things the hero collects by walking up to them: a physics pickup (a
// dropped weapon or grenades tumbling on their own rigid body, gone once
// collected) and "PickupStatic" (a model the level places, which vanishes
// when collected and may come back). The contents go to the hero through
// its give functions; only when it accepts is the pickup taken, with the
// kind's sound at the hero. Main game thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "fysx/fysxobject.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::fysx {
class Simplex;
}

namespace VXS::Pickup {

enum PickupKind : int32_t {
    kPickupNone = 0,
    kPickupHealth = 1,     // value: level 0 (half) or 1 (full)
    kPickupArmour = 2,     // value: level 0 or 1
    kPickupWeapon = 3,     // value: weapon id
    kPickupAmmo = 4,       // value: weapon id
    kPickupEventItem = 5,  // value: game event id, sent on collection
};

// A pickup's sphere reaches at least this far (squared): 4 units.
constexpr float kPickupMinRadiusSq = 16.0f;

// Gives the contents of a kind to the hero (`count` clips for weapons and
// ammunition): 1 when the hero took them (an event item always), with the
// kind's sound played at the hero and an event item's event sent; else 0
// and nothing happens.
int32_t CollectPickup(int32_t kind, int32_t value, int32_t count);

// "PickupStatic"'s weapon numbers 0 to 14 as weapon ids; -1 for any other
// number (ignored).
int32_t PickupWeaponIdOfNumber(int32_t number);
constexpr int32_t kPickupWeaponNumbers = 15;

class Pickup final : public fysx::FysxObject {
public:
    // A pickup in the "Pickup" list on `clump` (owned from now on), its
    // body made from the clump's simplex string; a clump without one is
    // fatal.
    explicit Pickup(VpClump* clump);
    // The same, but null (the clump not taken) when the clump gives no body.
    static Pickup* Make(VpClump* clump);
    ~Pickup() override;

    // The kind; the value only for kinds 1 to 5.
    void SetContents(uint32_t kind, int32_t value);
    // The body's step, then the collection test against the hero; a
    // collected pickup deletes itself (the manager's step loop allows it).
    void Update() override;
    void Render() override;
    void SetMatrix(const VxMatrix* matrix) override;
    VxMatrix* GetMatrix() override;
    // The pickup and its body active.
    void SetState(uint32_t s) override;

    VpClump* clump = nullptr;
    fysx::Simplex* simplex = nullptr;
    int32_t kind = kPickupNone;
    int32_t value = 0;
    VxV3d centre{0, 0, 0};
    float radiusSq = 0;

private:
    Pickup(VpClump* clump, fysx::Simplex* body);
};

// Drops a weapon's clump as a pickup of kind 3 carrying its id: false (the
// clump kept by the caller) when the clump gives no body.
bool MakeWeaponPickup(VpClump* clump, int32_t weaponId);

class PickupStatic final : public CSystemCommands, public CAttributeHandler, public CEventHandler {
public:
    explicit PickupStatic(const CAttributePacket& packet);
    ~PickupStatic() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    VpClump* clump = nullptr;
    int32_t inWorld = 1;
    float lifetime = 0;
    float elapsed = 0;
    float respawnDelay = 0;
    float respawnTimer = 0;
    float radiusSq = kPickupMinRadiusSq;
    int32_t kind = kPickupNone;
    int32_t value = 0;
    int32_t count = 1;
    int32_t inactive = 0;
    VxMatrix matrix{};
};

}  // namespace VXS::Pickup
