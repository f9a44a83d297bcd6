// "CVisiAnimTest": a clump that plays one animation together with a
// visibility track.
#pragma once

#include "attribute.h"
#include "vxsmsg.h"

struct VpClump;
struct VpHierarchy;
struct VtAnimAnimation;

namespace VXS::MG {
class VisibilityTrack;
}

namespace VXS::visi_anim_test {

class CVisiAnimTest : public CAttributeHandler, public CEventHandler {
public:
    explicit CVisiAnimTest(const CAttributePacket& packet);
    ~CVisiAnimTest() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    VpClump* clump = nullptr;
    VpHierarchy* hierarchy = nullptr;      // the clump's own
    VtAnimAnimation* animation = nullptr;  // a loaded resource
    MG::VisibilityTrack* visibility = nullptr;
};

}  // namespace VXS::visi_anim_test
