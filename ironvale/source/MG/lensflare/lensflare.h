// Lens flares: the row of coloured sprites a bright light throws across the
// screen on the line from the light through the screen centre. A "LensFlare"
// entity sits at the light's position; each running tick it tests whether
// the light is seen from the camera and where it lands on the screen, and
// the level's world behaviour draws every flare over the finished scene,
// additively, in a 640 x 480 screen mapped onto the camera's raster. Main
// thread only.
#pragma once

#include <cstdint>

#include "MG/event/gevent.h"
#include "attribute.h"
#include "plcore/vxmatrix.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VxCamera;
struct VxTexture;

namespace VXS::MG::LENSFLARE {

constexpr int MAX_LENSFLARE = 10;
constexpr int kFlareElements = 12;

struct ScreenPoint {
    float x, y;
};

struct FlareElement {
    VxTexture* texture;  // none: not drawn
    float width, height;
    float axisPosition;  // 0 at the screen centre, 1 at the light
    float scale;
    ScreenPoint corners[4];  // top-left, bottom-left, top-right, bottom-right
    uint32_t colour;         // 0x00RRGGBB
    uint32_t alpha;          // at full intensity, 0-255
    uint32_t rotate;         // 1: along the flare axis
};

class LensFlare : public CSystemCommands,
                  public GEventHandler,
                  public CAttributeHandler,
                  public CEventHandler {
public:
    LensFlare();
    ~LensFlare() override;
    LensFlare(const LensFlare&) = delete;
    LensFlare& operator=(const LensFlare&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    // Where the light is seen from the eye, and the elements' centres.
    void Tick();
    void Render(VxCamera* camera);

    FlareElement elements[kFlareElements] = {};
    VxMatrix placement{};  // the position is the light's
    VxV3d eye{0, 0, 0};
    uint32_t visible = 0;
    uint32_t disabled = 0;
    ScreenPoint direction{0, 0};
    float intensity = 0.0f;
    CEventId cameraMsg;
};

// The flares of the level in slot order. A flare takes the first free slot
// (slots of destroyed flares are free again); an 11th live flare is fatal.
struct LensFlareList {
    LensFlare* slots[MAX_LENSFLARE];
    int32_t count;  // the highest slot in use, plus one
};
extern LensFlareList LensFlares;

CAttributeHandler* CreateLensFlare(const CAttributePacket& packet);

constexpr int kGlowElements = 3;

// A halo round a light: up to three camera-facing squares centred on it,
// brighter the straighter the camera looks at the light, queued every
// running tick as one transparent node of the draw queue. Of each element
// it uses the texture, its size (in the scale field: half the square's
// edge, world units), colour, alpha and rotate.
class LightGlow : public CSystemCommands,
                  public GEventHandler,
                  public CAttributeHandler,
                  public CEventHandler {
public:
    LightGlow();
    ~LightGlow() override;
    LightGlow(const LightGlow&) = delete;
    LightGlow& operator=(const LightGlow&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    // Queues the glow as seen from the main camera.
    void Draw();

    FlareElement elements[kGlowElements] = {};
    VxMatrix placement{};  // the position is the light's
    uint32_t enabled = 1;
};

// The glow's fade for D, the cosine between the view axis and the line to
// the light: 1 dead ahead, 0 beyond about 29.5 degrees.
float GlowFade(float facing);

CAttributeHandler* CreateLightGlow(const CAttributePacket& packet);

}  // namespace VXS::MG::LENSFLARE

// Every flare of the list, in slot order, into the camera.
void RenderLensFlares(VxCamera* camera);
// Empties the list; at the level clean-up.
void ResetLensFlares();
