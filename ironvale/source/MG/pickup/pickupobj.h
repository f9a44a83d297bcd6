// "pickupobj": a model that falls to the ground and, while the hero is
// within 10 x its range factor, tells the hero every step by the message
// "iMsgHealthPacAcquired" (data: its pack type). It never goes away by
// itself. Main game thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::pickupobj {

constexpr float kPickupObjGravity = -98.1f;
constexpr float kPickupObjStep = 1.0f / 60;
constexpr float kPickupObjRadius = 3.0f;

// One step of a falling object at `position` (moved from `old` at
// `velocity`): kept inside the collision world's box across, pushed out of
// walls, and set on the ground when it is less than a step's fall above it
// (0, resting); else the height above the ground. With no ground below it
// goes back to `old` and the height stays `height`.
float SettleOnGround(VxV3d* position, const VxV3d& old, VxV3d* velocity, float radius, float dt,
                     float height);

class pickupobj final : public CSystemCommands, public CAttributeHandler, public CEventHandler {
public:
    // A packet that gives no model is fatal.
    explicit pickupobj(const CAttributePacket& packet);
    ~pickupobj() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void Update(float dt);

    VpClump* clump = nullptr;
    int32_t packType = 0;
    float rangeFactor = 0.3f;
    VxV3d velocity{0, 0, 0};
    float height = 0;
    float stepTime = 0;
    CEventId acquired;
};

}  // namespace VXS::pickupobj
