// Light boxes: axis-aligned boxes placed as "CLightBox" entities, each with
// a list of level lights named by the game events their light behaviours
// listen to. The object lighting asks the boxes around every draw of a
// lit object: the boxes holding the object switch their lights on (lights
// of light-box mode 1 fade with the object's distance) and off again
// afterwards; at the level start every box switches its lights off. Main
// thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "plcore/vxmatrix.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::FX {
class CFXBaseLight;
}

namespace VXS::LIGHTBOX {

// The light-box mode of a light that fades with the object's distance.
constexpr uint32_t kLightBoxFadeMode = 1;

class CLightBox : public CSystemCommands,
                  public CAttributeHandler,
                  public CEventHandler,
                  public GEventHandler {
public:
    explicit CLightBox(const CAttributePacket& packet);
    ~CLightBox() override;
    CLightBox(const CLightBox&) = delete;
    CLightBox& operator=(const CLightBox&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    void HandleEvent(GEventId id, void* data) override;

    // Takes the light behaviours subscribed to the names in `text`
    // (separated by runs of ';', line feed, form feed, ',' and ' ') whose
    // lights are switched on; null or "" changes nothing. Subscribers that
    // are not light behaviours are passed over.
    void ReadLightNames(const char* text);
    // Switches the box's lights on for an object at `position` (fading
    // lights weighted by its distance) or off (weight 1 again).
    void SetLights(bool on, const VxV3d& position);
    bool Contains(const VxV3d& point) const;

    int32_t lightCount = 0;
    FX::CFXBaseLight** lights = nullptr;
    VxV3d maximum{0, 0, 0};
    VxV3d minimum{0, 0, 0};
    VxMatrix placement{};
    VpClump* clump = nullptr;
    GEventId onId = 0, offId = 0, offAllId = 0;
};

// A mode-1 light's weight for an object `distance` away: 1 at the light,
// 0 at its radius and beyond, 0 whatever the distance without a radius.
float LightBoxFade(float radius, float distance);

CAttributeHandler* CreateLightBox(const CAttributePacket& packet);

}  // namespace VXS::LIGHTBOX
