// "CAirstrike", the hero's weapon 7: holding its aim on a spot for the
// hold time calls in a line of weapon-7 missiles from 200 units above the
// hero onto points running from the spot towards the hero, one every few
// frames. The owner fires it on every frame the trigger is held; a gap of
// two frames ends the targeting. The level's one air strike is the
// current one (CurrentAirstrike), which the hero's load-out puts in its
// slot 7. Main game thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "attribute.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "weapons/weaponinstance.h"

struct SoundHandle;

namespace VXS::MG::Weapons {

// The most missiles one strike releases; a level's larger count is cut.
constexpr uint32_t kMaxAirstrikeShots = 64;
// Missiles start this high above the hero.
constexpr float kAirstrikeHeight = 200.0f;

class CAirstrike final : public CWeaponInstance, public CAttributeHandler {
public:
    CAirstrike();
    ~CAirstrike() override;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    // Targeting and launch; the fire interval when a strike starts, else 0.
    float Fire(const VxMatrix* aim, void* shooter, int32_t* fired) override;
    // Fired on every frame the trigger is held, not only on a press.
    bool CanFire() override;

    // The aim matrices of a strike at `target` from `strikeOrigin`.
    void ComputeAimVectors(const VxV3d& target);
    void SetAimVector(uint32_t i, const VxV3d& aimPoint);

    uint32_t lastTriggerFrame = 0;
    int32_t targeting = 0;
    int32_t strikeRunning = 0;
    uint32_t shotCount = 0;
    float lineLength = 0;
    float spread = 0;
    std::vector<VxMatrix> aimVecs;
    float targetRadiusSq = 0;
    float holdTime = 0;
    VxV3d targetPoint{0, 0, 0};
    uint32_t targetingStartFrame = 0;
    VxV3d strikeOrigin{0, 0, 0};
    uint32_t shotIndex = 0;
    uint32_t lastShotFrame = 0;
    float firstDelay = 0;
    uint32_t duration = 0;
    uint32_t framesBetweenShots = 0;
    int32_t targetingSound = -1;
    int32_t confirmSound = -1;
    int32_t strikeSound = -1;
    SoundHandle* targetingHandle = nullptr;

private:
    void StopTargeting();
    void SetShotCount(uint32_t count);
};

}  // namespace VXS::MG::Weapons
