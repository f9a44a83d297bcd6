// "animatable": a prop that plays one skeletal animation, started and
// stopped by game events, with optional level-of-detail models.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "vxsmsg.h"

struct VpAtomic;
struct VpClump;

namespace VXS::MG {
class AnimBlender;
}

namespace VXS::MG::animatable {

enum AnimatableCommand : uint32_t {
    kAnimatableStartEvent = 0,  // string
    kAnimatablePlayNow = 1,     // int, non-zero: start now
    kAnimatableLoop = 2,        // no data
    kAnimatableStopEvent = 3,   // string
    kAnimatableAnimation = 4,   // string
    kAnimatableSpeed = 5,       // float
    kAnimatableFirstLod = 6,    // 6-14: string, the model of level id - 5
    kAnimatableLastLod = 15,
};

// Depth along the main camera's view per level-of-detail level.
constexpr float kAnimatableLodBand = 8.0f;

class animatable : public CAttributeHandler, public CEventHandler, public GEventHandler {
public:
    explicit animatable(const CAttributePacket& packet);
    ~animatable() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    void Start();
    void Stop();
    // The tick is linked.
    bool IsPlaying() const;

    GEventId startEvent = 0;
    GEventId stopEvent = 0;
    int loop = 0;
    AnimBlender* blender = nullptr;
    VpClump* clump = nullptr;
    float speed = 1.0f;

private:
    void SetLodModel(int level, const char* model);
};

// The level of an atomic of a prop with level-of-detail models: one level
// per 8 units of depth in front of the main camera, down to the nearest
// level that has a geometry.
int32_t AnimatableLodLevelCallback(VpAtomic* atomic);

}  // namespace VXS::MG::animatable
