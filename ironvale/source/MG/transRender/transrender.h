// "transRender": a pass that draws a second world over what the camera of
// its render-in message already holds, its sectors back to front, without
// clearing and without touching the clip distances; the camera then goes
// on by the render-out message. The world is the first world resource of
// the creation packet (the resource registry owns it).
#pragma once

#include <cstdint>

#include "MGWorld/worldrender.h"
#include "attribute.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpWorld;
struct VxCamera;

namespace VXS::trans {

class transRender : public CEventHandler, public CAttributeHandler, public CSystemCommands {
public:
    explicit transRender(const CAttributePacket& packet);
    ~transRender() override;
    void HandleEvents(const CMsg& msg) override;
    void HandleAttributes(const CAttributePacket& packet) override;

    void (transRender::*draw)(VxCamera* camera);
    world::WorldRenderStates states;
    world::WorldFlags worldFlags;
    int32_t fogType = 1;  // an engine fog type, 0 for none
    uint32_t fogColour = 0;
    float fogDensity = 0.0f;
    float fogDistance = 0.0f;  // a distance, given to the camera as it is
    VpWorld* world = nullptr;
    uint32_t objectClipping = 1;
    world::RenderMessages messages;
    // Attributes 18 to 22: kept, used by nothing.
    uint32_t spareColour = 0;
    uint32_t spareFlags[2] = {0, 0};
    float spareValues[2] = {0.0f, 0.0f};

private:
    void RenderWorld(VxCamera* camera);
    void Render(VxCamera* camera);
    bool rendering = false;
};

CAttributeHandler* CreateTransRender(const CAttributePacket& packet);

}  // namespace VXS::trans
