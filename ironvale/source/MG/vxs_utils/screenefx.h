// Full-screen effects drawn over the finished picture by re-drawing the
// grabbed back buffer as immediate-mode 2D geometry: the TV switch-off, a
// translucent ghost of the screen, and a scatter of five offset copies
// that slide into place. One effect at a time; the world's render pass
// calls ScreenEfxRender once a frame after the scene. Main thread only.
#pragma once

#include <cstdint>

#include "skyim2d.h"

struct VxCamera;
struct VxTexture;

constexpr int kScreenEfxVertices = 800;
constexpr int kTvOutBands = 19;
constexpr int kScatterPieces = 5;

enum ScreenEfxKind : uint32_t { kEfxNone = 0, kEfxTvOut = 1, kEfxGhost = 2, kEfxScatter = 3 };

using ScreenEfxDone = void (*)(void* argument);

struct TvOutState {
    VxTexture* lines;  // "tv_lines", or null
    VxSkyIm2DVertex overlay[4];
    float amplitude;
    float duration;
    float elapsed;
    float flickerInterval;
    float flickerPeriod;
    float flickerElapsed;
    uint32_t phase;  // 0 done, 1 steady, 2 tearing, 3-5 collapse
    float distance;
    float restU[kScreenEfxVertices];  // each grid vertex's undistorted u
};

struct ScatterState {
    float width, height;
    float elapsed, duration;
    float velocity[kScatterPieces][2];  // pixels a second
};

struct ScreenEfxState {
    uint32_t kind;
    uint32_t vertexCount;
    VxSkyIm2DVertex vertices[kScreenEfxVertices];
    uint32_t pending;        // bit 0: "iMsgScreenEfxRenderOff" is due
    bool (*step)(float dt);  // true when the effect is finished
    void (*render)();
    void* effect;
    int rasterChoice;  // of the back-buffer grab
    ScreenEfxDone done;
    void* doneArgument;
};

// `done` (with `argument`) is called once when the switch-off has
// finished, or when it ends early: stopped, or replaced by another effect.
void ScreenEfxStartTvOut(ScreenEfxDone done, void* argument, float amplitude, float flickerPeriod,
                         float duration);
void ScreenEfxStartGhost(uint8_t alpha);
void ScreenEfxStartScatter(float duration);
// Ends the effect on show; a pending done callback is called.
void ScreenEfxStop();
// The owner of `argument` goes away: its pending done callback is dropped
// (the effect itself runs on).
void ScreenEfxForgetDone(void* argument);
void ScreenEfxReset();
void ScreenEfxRender(VxCamera* camera);

// What is shown (tests and debug read-outs).
const ScreenEfxState& ScreenEfxCurrent();
const TvOutState& ScreenEfxTvOut();
const ScatterState& ScreenEfxScatter();
