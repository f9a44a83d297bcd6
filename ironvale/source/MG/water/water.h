// A rectangular patch of water: a height field on a regular grid run by a
// damped wave equation, stirred by wind waves fed in at its edges, by the
// hero wading through it and by bullets and explosions (which it announces
// as "WaterSplash" and "ExplosionSplash"), drawn each tick as shaded,
// textured strips through the draw queue's transparent pass. The entity
// matrix places it: its right, up and at rows are the local axes, its
// position the patch corner; the surface is the local plane y = 0 over
// x in 0 .. 10 width and z in 0 .. 10 depth. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "plcore/vxmatrix.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VxTexture;
struct BulletEvent;

namespace VXS::MG::water {

// The most cells a patch may have (columns times rows): a larger grid is
// refused, the patch stays still and undrawn. Its strips then take at
// most half the draw queue's vertices.
constexpr int32_t kMaxWaterCells = 1024;
// The hero's squared speed at which wading doubles the simulation rate.
constexpr float kWadeFullSpeed2 = 3416.0f;

// The data of "WaterSplash" and "ExplosionSplash".
struct WaterSplashEvent {
    VxV3d position;  // world
    VxV3d normal;    // (0, 1, 0)
};

struct WaterCell {
    int32_t row, column;
};

class water : public CSystemCommands, public CAttributeHandler, public CEventHandler, public GEventHandler {
public:
    explicit water(const CAttributePacket& packet);
    ~water() override;
    water(const water&) = delete;
    water& operator=(const water&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    void Tick(float seconds);
    // Rebuilds or clears the grid when a setting asked for it.
    void Prepare();
    // The interior cell of a point (world, or already local); false when
    // the point is above the surface or off the grid.
    bool CellOf(const VxV3d& point, bool local, WaterCell* cell) const;
    void Splash(WaterCell cell);
    void Step();
    void Wind();
    // Adds the tick's share to the step budget; the whole steps to run.
    int32_t TakeSteps(float factor, float seconds);
    void Draw();
    void BulletHit(const BulletEvent& bullet);
    void Explosion(const BulletEvent& blast);

    VxV3d ToLocal(const VxV3d& world) const;
    VxV3d ToWorld(const VxV3d& local) const;
    // Entry of interior cell (row, column) in A and B.
    int32_t Entry(int32_t row, int32_t column) const { return (row + 1) * (cols + 2) + column + 1; }

    VpClump* clump = nullptr;
    uint32_t rebuild = 0;
    uint32_t clear = 0;
    float* A = nullptr;            // current heights, (cols + 2) x (rows + 2)
    float* B = nullptr;            // previous heights
    float* normals = nullptr;      // cols x rows x 3
    int32_t width = 0, depth = 0;  // tens of units
    float propagation = 0;
    float damping = 0;
    float uvScale = 0;
    float uvStep = 0;
    float splashHeight = 0;
    uint32_t alpha = 255;
    float cellsX = 0, cellsZ = 0;  // cells per 10 units
    float rate = 0;                // steps per second
    float windAmplitude = 0;
    int32_t offsetX = 0, offsetZ = 0;
    int32_t cols = 0, rows = 0;
    VxTexture* texture = nullptr;
    float stepBudget = 0;
    VxMatrix placement{};
};

// The wading factor of a hero moving at `velocity`: 1 standing, 2 running.
float WadeFactor(const VxV3d& velocity);
// The wind shared by every patch.
struct WaterWind {
    float phase;
    int32_t counter;
};
extern WaterWind WaterWindState;

CAttributeHandler* CreateWater(const CAttributePacket& packet);

}  // namespace VXS::MG::water
