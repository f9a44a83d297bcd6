// "CylindricalCover": a pillar the hero can stand or crouch behind. It
// answers the hero's "iMsgSearchCylindricalCover" with its distance.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::MG {

class CylindricalCover : public VXS::CSystemCommands,
                         public VXS::CAttributeHandler,
                         public VXS::CEventHandler {
public:
    explicit CylindricalCover(const CAttributePacket& packet);
    ~CylindricalCover() override;
    CylindricalCover(const CylindricalCover&) = delete;
    CylindricalCover& operator=(const CylindricalCover&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    // bottom = position.y - point.y; returns bottom + height.
    float GetHeightRange(const VxV3d& point, float* bottom, float* top) const;
    // The horizontal distance from the point to the pillar's circle.
    float GetSurfaceDistance(const VxV3d& point) const;
    // The horizontal unit vector from the axis toward the point.
    VxV3d GetDirectionTo(const VxV3d& point) const;
    // Answers a search (a PillarSearchQuery): keeps this pillar when it is
    // nearer than the best so far and inside the cone.
    void AnswerSearch(void* query);

    CEventId searchMsg;
    VpClump* clump = nullptr;
    float height = 10.0f;
    float radius = 3.5f;
    uint32_t attribute2 = 0;  // stored, read by nothing
    VxV3d position{0, 0, 0};
};

}  // namespace VXS::MG
