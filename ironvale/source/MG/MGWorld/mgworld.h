// "MGWorld": a complete pass of a world into the camera of its render-in
// message: clear, clip distances from the size of the framework's current
// world, fog, the world, then the frame's queued effects; the camera then
// goes on by the render-out message. The world is the first world
// resource of the creation packet (the resource registry owns it).
#pragma once

#include <cstdint>

#include "MGWorld/worldrender.h"
#include "attribute.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpWorld;
struct VxCamera;

namespace VXS::world {

class MGWorld : public CEventHandler, public CAttributeHandler, public CSystemCommands {
public:
    explicit MGWorld(const CAttributePacket& packet);
    ~MGWorld() override;
    void HandleEvents(const CMsg& msg) override;
    void HandleAttributes(const CAttributePacket& packet) override;

    // Called with the camera between the set-up of the render states and
    // their restore.
    void (MGWorld::*draw)(VxCamera* camera);
    WorldRenderStates states;
    WorldFlags worldFlags;
    int32_t fogMode = 2;  // kept, used by nothing
    int32_t fogType = 1;  // 0 no fog, 1 linear
    uint32_t fogColour = 0;
    float fogDensity = 0.0f;
    float spareDistance = 0.0f;  // kept, used by nothing
    // Percent of the clip range at which the fog starts.
    float fogDistance = 0.0f;
    VxRGBA clearColour{0, 0, 0, 0};
    uint32_t clearColourBuffer = 1;
    uint32_t clearZBuffer = 1;
    // Clip distances as fractions of the current world's diagonal.
    float nearFactor = 0.005f;
    float farFactor = 1.0f;
    VpWorld* world = nullptr;
    // The framework's current world that this world replaced.
    VpWorld* previousCurrentWorld = nullptr;
    uint32_t objectClipping = 1;
    RenderMessages messages;

private:
    void RenderWorld(VxCamera* camera);
    void Render(VxCamera* camera);
    void MakeCurrentWorld();
    // Inside this behaviour's own pass: a render chain that comes back to
    // it is not followed again.
    bool rendering = false;
};

CAttributeHandler* CreateMGWorld(const CAttributePacket& packet);

}  // namespace VXS::world
