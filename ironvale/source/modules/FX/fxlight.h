// "CFXColorLight": an engine light of a chosen type, colour, radius and
// cone in the current world, with an optional clump as its model.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "syscommands.h"

struct VpClump;
struct VpLight;

namespace VXS::FX {

class CFXBaseLight : public CSystemCommands, public CAttributeHandler, public GEventHandler {
public:
    explicit CFXBaseLight(const CAttributePacket& packet);
    ~CFXBaseLight() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvent(GEventId, void*) override {}

    VpClump* clump = nullptr;
    VpLight* light = nullptr;
    uint32_t lightType = 0;
    GEventId eventId = 0;
    uint32_t option = 0;

private:
    void SetType(uint32_t type);
};

class CFXColorLight : public CFXBaseLight {
public:
    using CFXBaseLight::CFXBaseLight;
    void HandleAttributes(const CAttributePacket& packet) override;
};

// The engine light type of a type code (0 to 5); others stand as given.
uint32_t LightTypeFromCode(uint32_t code);

}  // namespace VXS::FX
