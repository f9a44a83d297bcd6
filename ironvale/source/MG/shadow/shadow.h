// Projected shadows. A caster (the hero, each soldier) owns a CShadow with
// its clump and a radius; the level's "shadowManager" sets the shared
// settings and turns each "render" into the game event "rendershadow".
// Every CShadow then draws its caster, unlit, into a 128 x 128 texture with
// a parallel camera looking along the level's directional light, softens
// and blurs it if asked, and projects it onto the collision triangles
// around the caster that face the light, darkening the camera's picture
// there. The cameras and rasters are made once at the program's start and
// shared. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "pipe/p2/vxim3d.h"
#include "plcore/vxmatrix.h"
#include "vxsmsg.h"

struct VpClump;
struct VpLight;
struct VxCamera;
struct VxRaster;

namespace VXS::shadow {

constexpr int32_t kShadowTextureSize = 128;
constexpr int32_t kShadowSoftSize = 64;
constexpr int32_t kShadowVertices = 1500;
// Light flags kept while a caster is drawn unlit; lights beyond these
// stay as they are (only the texture's alpha reaches the picture).
constexpr int32_t kShadowSavedLights = 100;

struct ShadowSettings {
    uint32_t enabled = 0;
    float intensity = 0.5f;  // negative: the inverted blend, magnitude used
    uint32_t fade = 0;
    float fadeDistance = 0.0f;
    uint32_t blurPasses = 0;
    uint32_t soften = 0;
    uint8_t colour[3] = {0, 0, 0};  // 255 minus the attribute's red, green, blue
};
extern ShadowSettings Settings;

struct ShadowObjects {
    VxCamera* shadowCamera;
    VxCamera* workCamera;
    VxRaster* shadowRaster;
    VxRaster* workRasters[2];
    VxRaster* texture;  // the shadow raster or the first work raster
    VpLight* light;     // the level's directional light, or none
};
extern ShadowObjects Objects;

class CShadow : public GEventHandler {
public:
    CShadow(VpClump* caster, float radius);
    virtual ~CShadow();
    CShadow(const CShadow&) = delete;
    CShadow& operator=(const CShadow&) = delete;
    // "rendershadow": the shadow into the camera given as data.
    void HandleEvent(GEventId id, void* data) override;

    float radius;
    VpClump* caster;
};

class shadowManager : public CAttributeHandler, public CEventHandler {
public:
    shadowManager();
    ~shadowManager() override;
    shadowManager(const shadowManager&) = delete;
    shadowManager& operator=(const shadowManager&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    CEventId renderMsg;
};

// The id of "rendershadow"; 0 until the first CShadow.
GEventId RenderShadowEventId();

void RenderShadow(CShadow* shadow, VxCamera* camera);
// The shadow camera 0.3 of its far distance back from `target` along the
// light.
void PlaceShadowCamera(const VxV3d& target);
// Far 2x, near 0.001x, view window x by x.
void SetShadowCameraSize(float x);
// The box of collision triangles a caster at `p` of radius `r` may darken.
VxBBox BuildShadowQueryBox(const VxV3d& p, float r);
void SoftenShadowTexture(VxRaster* destination, VxRaster* source);
void BlurShadowTexture(VxRaster* texture, VxRaster* work, uint32_t passes);
void DrawShadowQuad(float x0, float y0, float x1, float y1, float z, float recipZ, float offset);
// Darkens the current camera's picture over the box's triangles; `b` the
// intensity, `c` the fade distance (0: no fade).
void ProjectShadow(VxRaster* texture, const VxBBox& box, float b, float c);
// The triangles queued for the next flush (tests).
int32_t ShadowVertexCount();
const VxIm3DVertex* ShadowVertices();
// The projection's world-to-texture matrix of the last ProjectShadow.
const VxMatrix& ShadowProjectionMatrix();
// Queues one collision triangle as the projection would; the flushes it
// makes draw into the current camera.
void EmitShadowTriangleFor(const VxV3d vertices[3], const VxV3d& normal, uint16_t surfaceFlags);

CAttributeHandler* CreateShadowManager(const CAttributePacket& packet);

}  // namespace VXS::shadow

// 1 while a caster is drawn into its shadow texture.
extern uint32_t ShadowRenderActive;

// The program's start: the shared cameras and rasters.
void InitShadows();
// The program's stop: all of them destroyed.
void ShutdownShadows();
// Each level's start: the level's directional light chosen and the shadow
// camera turned along it (straight down without one).
void AlignShadowCameraToLight();
