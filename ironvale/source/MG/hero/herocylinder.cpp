// The pillar behaviour "CylindricalCover".
#include "hero/herocylinder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "classfactory.h"
#include "gamehooks.h"
#include "hero/herocover.h"
#include "ps2/addr.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::MG {

namespace {

// Ties a pillar's clump to the hero's cover search. Creating one through the class registrar links
// it to the level-load, running-tick and search messages. Attribute packets set its height and
// radius, the level-load and tick messages copy the frame's position, and a search measures from
// that copy. Pillars handed the same query share its best distance, so the nearest match ends up
// in the result.
constexpr uint16_t kPillarPriority = 0x8000;
constexpr const char* kPillarClass = "CylindricalCover";

CAttributeHandler* CreateCylindricalCover(const CAttributePacket& packet) {
    return new (std::nothrow) CylindricalCover(packet);
}

const CClassRegistrar cylindricalCoverRegistrar(kPillarClass, CreateCylindricalCover);

}  // namespace

CylindricalCover::CylindricalCover(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, this);
    LinkMsg(Startup::MG::AfterLevelLoad, nullptr, kPillarPriority);
    LinkMsg(iMsgRunningTick, nullptr, kPillarPriority);
    // Registration comes first because the link below and the test in HandleEvents both use
    // searchMsg.
    RegisterMsg(searchMsg, "iMsgSearchCylindricalCover", nullptr);
    LinkMsg(searchMsg, nullptr, kPillarPriority);
}

CylindricalCover::~CylindricalCover() {
    UnlinkAndUnRegisterMsg(searchMsg);
    UnlinkMsg(Startup::MG::AfterLevelLoad);
    UnlinkMsg(iMsgRunningTick);
    if (clump) DestroyClumpAndClear(clump);
}

void CylindricalCover::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, kPillarClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // Data shorter than four bytes is skipped. The same four bytes are read as a raw word and
        // as a float, and the command id picks which counts: a radius sent as 3.5 is stored as 35.
        if (c.DataSize() < sizeof(uint32_t)) continue;
        uint32_t word;
        std::memcpy(&word, c.GetData(), sizeof word);
        float real;
        std::memcpy(&real, &word, sizeof real);
        switch (c.GetCommandId()) {
        case 0: height = real * 10.0f; break;
        case 1: radius = real * 10.0f; break;
        case 2: attribute2 = word; break;
        default: break;
        }
    }
}

void CylindricalCover::HandleEvents(const CMsg& msg) {
    if (msg.id == Startup::MG::AfterLevelLoad.node || msg.id == iMsgRunningTick.node) {
        if (clump)
            if (VxFrame* f = VpClumpGetFrame(clump)) position = f->modelling.pos;
    } else if (msg.id == searchMsg.node) {
        AnswerSearch(FromAddr<VXS::hero::PillarSearchQuery>(msg.data));
    }
}

float CylindricalCover::GetHeightRange(const VxV3d& point, float* bottom, float* top) const {
    *bottom = position.y - point.y;
    *top = *bottom + height;
    return *top;
}

// Negative when the point is inside the circle.
float CylindricalCover::GetSurfaceDistance(const VxV3d& point) const {
    return std::hypot(position.x - point.x, position.z - point.z) - radius;
}

VxV3d CylindricalCover::GetDirectionTo(const VxV3d& point) const {
    const float dx = point.x - position.x, dz = point.z - position.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    // A point exactly on the axis has no direction, so it gets a zero vector instead of a division
    // by zero.
    return d > 0 ? VxV3d{dx / d, 0, dz / d} : VxV3d{dx, 0, dz};
}

void CylindricalCover::AnswerSearch(void* data) {
    auto* q = static_cast<VXS::hero::PillarSearchQuery*>(data);
    if (!q) return;
    const float dx = position.x - q->point.x, dz = position.z - q->point.z;
    const float s = std::sqrt(dx * dx + dz * dz) - radius;
    // The cone test avoids a division but uses the surface distance, so it widens close up. With a
    // unit direction, radius 35, axis distance 100 and cosLimit 0.5, s is 65 and the dot product
    // need only exceed 32.5, not 50.
    if (s < q->bestDistance && s * q->cosLimit < dx * q->direction.x + dz * q->direction.z) {
        q->bestDistance = s;
        if (q->result) *q->result = this;
    }
}

}  // namespace VXS::MG
