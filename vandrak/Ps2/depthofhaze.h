// Depth haze: depth fog and a depth-of-field blur computed on the GS from
// the finished picture and its Z buffer. The Z buffer's depths are copied
// into the frame's alpha channel as an 8-bit depth index; the frame is then
// read as an indexed texture through a palette that holds, for each depth
// index, the fog colour and amount or the blur amount. The main camera's
// depth reference is moved so that the ramps fall into the index range.
#pragma once
#include "MathLib.h"
#include "types.h"

class TRenderer;
class TPalette;

// The palette index a pixel at view distance z gets from its depth under
// the main camera (nearer pixels have larger indices).
int GetPaletteEntryIndex(float z);

class TDepthOfHazeManager {
public:
    enum : u32 {
        kFogOn = 0x01,
        kBlurOn = 0x02,
        kWobbleStale = 0x04,
        kDepthReferenceStale = 0x08,
        kFogPaletteStale = 0x10,
        kBlurPaletteStale = 0x20,
        kBlurFogOrder = 0x40,  // far blurred instead of near
    };
    static constexpr int kWobbleEntries = 595;
    static constexpr u32 kSubroutineBytes = 64 * 1024;
    static constexpr int kStrips = 80;
    static constexpr int kBands = 20;
    static constexpr int kBandRows = 17;

    explicit TDepthOfHazeManager(const TRenderer& r);
    ~TDepthOfHazeManager();
    TDepthOfHazeManager(const TDepthOfHazeManager&) = delete;
    TDepthOfHazeManager& operator=(const TDepthOfHazeManager&) = delete;

    void Reset();
    void Update();
    void UpdatePalette(TPalette* p, float a, float b, unsigned char alpha, bool blur);
    void BuildQuickFogTable();
    void Draw(TRenderer* r);
    // Fog and blur on or off; the renderer's quick-fog lookup follows the
    // fog's table while fog is on.
    void SwitchFog(bool on, TRenderer* r);
    void SwitchBlur(bool on);
    // Logical entry i of a palette (its place in the GS's CLUT order).
    static u32& Entry(TPalette* p, int i);

    u32 mFlags;
    float mDepthReference = -1.0f;
    float mFogStart, mFogEnd;
    float mFogMultiplier;
    float mBlurEnd, mBlurStart;
    float mWobbleFrequency, mWobbleAmplitude;
    u8 mFogColour[4];
    u8 mFogAlpha, mBlurAlpha;
    TPalette* mFogPalette = nullptr;
    TPalette* mBlurPalette = nullptr;
    float mWobble[kWobbleEntries];
    MathLib::Matrix mProjection;
    float mQuickFog[256];
    u8* mSubroutine = nullptr;
    u8* mSubroutineArea = nullptr;

private:
    static TPalette* CreatePalette();
    void BuildSubroutine(const TRenderer& r);
    void DrawBlur(TRenderer* r);
};
