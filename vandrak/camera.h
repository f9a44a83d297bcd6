// Cameras: a placement in the world and a projection straight into GS screen
// coordinates. The projection is built left-handed (depth 0 at the near
// plane, 1 at the far plane) and then taken through the screen transform of
// the 640 x 224 field buffer, so that a point times the combined matrix,
// divided by w, gives GS primitive coordinates about (2048, 2048) and a
// z-buffer value that is large at the near plane.
#pragma once
#include "matrix.h"
#include "types.h"

// What the camera reads and tells around it: the hub's wide-screen flag and
// the depth-haze manager, whose blur and fog palettes follow the projection.
// The defaults stand for a normal screen and no haze.
class CCameraServices {
public:
    virtual ~CCameraServices() = default;
    virtual int WideScreen() { return 0; }
    // Sets a flag of the depth-haze manager (0x20 blur palette stale, 0x10
    // fog palette stale).
    virtual void SetHazeFlag(u32) {}
};

// Start-up points the cameras at the hub's services; null restores the
// defaults.
void SetCameraServices(CCameraServices* services);

constexpr u32 kHazeBlurPaletteStale = 0x20;
constexpr u32 kHazeFogPaletteStale = 0x10;

class TCamera {
public:
    // The matrices start as zeros, never as whatever the memory held: a
    // frame drawn before the user places the camera draws the same each run.
    TCamera();

    // Rebuilds the projection after a change of the switch, distance, field
    // of view or wide-screen flag.
    void Setup();
    // View and world-to-screen from the placement.
    void Update();

    float GetFarPlane() const { return mDistance * 1.2f + 150.0f; }

    MathLib::Matrix mWorldToScreen;  // view × projection
    MathLib::Matrix mProjection;
    MathLib::Matrix mPlacement;  // the camera's world transform, set by its user
    MathLib::Matrix mView;       // inverse of the placement
    float mOrthographic;         // 0 = perspective
    float mDistance;
    float mFOV;             // vertical, radians
    float mDepthReference;  // negative = the whole 24-bit z range
};
