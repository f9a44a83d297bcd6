// The level-placed AI states a strategy's slots name, each an entity found
// by its event name (attribute 0) and run in the soldier's coroutine:
//   "idle"         looks around for ever (attribute 1: the turn flag)
//   "alertidle"    fires at the hero while he is in sight, looks for him
//                  otherwise, reloads and reports an empty clip (slot 12);
//                  slots 1, 4, 6, 8 and 9 cut its script short
//   "engage"       fights in the open from spots on a ring about the hero
//                  (1 radius / 10, 4 seconds between stops to fire, 5
//                  crouch, 6 fire while moving)
//   "tocover"      runs to the group's best cover and fights from it (2
//                  the hold time, 4 fire while moving)
//   "supercover"   walks to the level's best cover and fights a bout
//   "roll"         turns to the hero and rolls aside, then 1
//   "diveaway"     dives away from slot 8's danger and runs clear for 2 s,
//                  then 1
//   "speech"       has no name and cannot be entered
//   "throwgrenade" throws one grenade (2 pitch, 3 yaw offset, degrees),
//                  then 1
//   "vault"        walks to 20 before its marker and vaults, then 1
//   "toweapon"     takes the nearest mounted gun that answers 1 and fires
//                  it; leaving dismounts
// Main game thread; the scripts run in the soldier's coroutine.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "enemy/behavior.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VpWorld;

namespace VXS::strategy {

// The score of a spot whose line from the hero is clear.
constexpr float kEngageClearScore = 1.234568e9f;
// Slots that cut an alert soldier's script short.
constexpr uint32_t kAlertUrgentSlots = (1u << kSlotHeroVeryClose) | (1u << kSlotTargetRegained) |
                                       (1u << kSlotNearMissInCover) | (1u << kSlotGrenadeNear) |
                                       (1u << kSlotHeardNoise);

class idle : public CAttributeHandler, public BehaviorHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void Run(BehaviorContext* context) override;
    uint32_t turnFlag = 0;
};

class alertidle : public CAttributeHandler, public BehaviorHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void Run(BehaviorContext* context) override;
    void OnStrategySlot(BehaviorContext* context, int32_t slot, const VxV3d* position) override;
};

class engage : public CAttributeHandler, public BehaviorHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void Run(BehaviorContext* context) override;
    float engageRadius = 0;
    float farDistance = 0;
    float fireWhileMoving = 0;
    float unusedValue = 0;
    float fireInterval = 0;
    int32_t crouch = 0;
};

class tocover : public CAttributeHandler,
                public CEventHandler,
                public BehaviorHandler,
                public CSystemCommands {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    void Run(BehaviorContext* context) override;
    float fireWhileMoving = 0;
    uint32_t word1 = 0;
    float holdTime = 0;
    uint32_t word3 = 0;
};

class supercover : public CAttributeHandler,
                   public CEventHandler,
                   public BehaviorHandler,
                   public CSystemCommands {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    void Run(BehaviorContext* context) override;
};

class roll : public CAttributeHandler, public BehaviorHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void Run(BehaviorContext* context) override;
    GEventId nextEvent = 0;
};

class diveaway : public CAttributeHandler, public BehaviorHandler {
public:
    diveaway();
    ~diveaway() override;
    diveaway(const diveaway&) = delete;
    diveaway& operator=(const diveaway&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvent(GEventId id, void* data) override;
    void Run(BehaviorContext* context) override;
    GEventId nextEvent = 0;
    int32_t lastBlastFrame = -1;
};

class speech : public CAttributeHandler, public BehaviorHandler {
public:
    void HandleAttributes(const CAttributePacket&) override {}
    void Run(BehaviorContext* context) override;
    GEventId nextEvent = 0;
    uint32_t words[2] = {};
};

class throwgrenade : public CAttributeHandler, public BehaviorHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void Run(BehaviorContext* context) override;
    float pitch = 0;
    float yawOffset = 0;
    GEventId nextEvent = 0;
};

class vault : public CAttributeHandler, public CEventHandler, public BehaviorHandler, public CSystemCommands {
public:
    explicit vault(const CAttributePacket& packet);
    ~vault() override;
    vault(const vault&) = delete;
    vault& operator=(const vault&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    void Run(BehaviorContext* context) override;
    void Exit(BehaviorContext* context) override;
    // The approach point 20 before the marker and the take-off point 7
    // before it, along the marker's at axis.
    VxV3d ApproachPoint() const;
    VxV3d TakeOffPoint() const;
    GEventId nextEvent = 0;
    VpClump* marker = nullptr;
};

class toweapon : public CAttributeHandler, public CEventHandler, public BehaviorHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    void Run(BehaviorContext* context) override;
    void Exit(BehaviorContext* context) override;
    GEventId weaponEvent = 0;
};

// Helpers of the scripts, for their tests.
// The spot on the ring of radius r about the hero for the soldier at
// `from`: 1 chosen (or already there), 0 none.
int32_t PickEngageSpot(const VxV3d* from, BehaviorContext* context, float r);
// The spot moved onto what blocks its line from the hero (pulled back 6):
// 0 off the graph, rSq - distance² within the ring, else the clear score.
float ProbeEngageSpot(VpWorld* world, VxV3d* spot, float rSq);
// 0 at the point (within 2.5, same area), else 2 with a route asked for.
int32_t RouteToPoint(const VxV3d* p, BehaviorContext* context, const VxV3d* t);

}  // namespace VXS::strategy
