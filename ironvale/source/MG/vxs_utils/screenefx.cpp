/*
 * Draws full-screen effects from a grabbed picture of the screen, one effect at a time. A start
 * function ends the effect on show, fills the shared `state` with vertices and, where needed, step
 * and render callbacks, and ScreenEfxRender then advances and draws it on each call. When a step
 * reports the end, the state is cleared before the done callback runs. The TV-out and scatter
 * effects keep their own data beside it, which the state points to.
 */
#include "screenefx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ObrexWorld/backbuffer.h"
#include "audiotoolkit.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "maths/gamerand.h"
#include "pipe/p2/vxim3d.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxraster.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace {

constexpr const char* kEfxFile = "MG/vxs_utils/screenefx";

// Render-state values.
constexpr uintptr_t kFilterNearest = 1, kAddressWrap = 1, kAddressClamp = 3;
constexpr uintptr_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
// A bit in state.pending: it asks the next successful render to send the render-off event once.
constexpr uint32_t kPendingRenderOff = 1;

// Where each of the pieces starts, relative to the screen; ScatterStep moves them from there to
// offset 0.
constexpr float kScatterOffsetX[kScatterPieces] = {-24.876520f, -11.061272f, -10.524463f, 25.984913f,
                                                   -22.158665f};
constexpr float kScatterOffsetY[kScatterPieces] = {11.370113f, 6.730453f, -16.364883f, 15.766117f,
                                                   -5.716050f};

ScreenEfxState state;
TvOutState tv;
ScatterState scatter;

// The main camera's raster, which every effect covers.
VxRaster* ScreenRaster(int cameraLine, int rasterLine) {
    // The two line arguments tell the error report which caller failed. ScreenVertex reads
    // mainCamera without a test, so effects call this first.
    if (!mainCamera) FatalError(kEfxFile, cameraLine, "Invalid camera");
    if (!mainCamera->frameBuffer) FatalError(kEfxFile, rasterLine, "Invalid camera raster");
    return mainCamera->frameBuffer;
}

float RandomFraction() { return GameRandFraction(); }

VxSkyIm2DVertex ScreenVertex(float x, float y, float u, float v, float r, float g, float b, float a) {
    VxSkyIm2DVertex vertex{};
    const float nearClip = mainCamera->nearPlane;
    vertex.x = x;
    vertex.y = y;
    vertex.z = VxIm2DGetNearScreenZ();
    vertex.cameraZ = nearClip;
    vertex.u = u;
    vertex.v = v;
    // A near plane of 0.5 gives 2; one at or below 0 gives 0 instead of a division by zero.
    vertex.recipZ = nearClip > 0.0f ? 1.0f / nearClip : 0.0f;
    vertex.red = r, vertex.green = g, vertex.blue = b, vertex.alpha = a;
    return vertex;
}

// A strip of four corners over the rectangle, with the grab's coordinates
// of each corner (or the grab's whole range when `whole`).
void Quad(VxSkyIm2DVertex* out, float x0, float y0, float x1, float y1, float alpha, bool whole) {
    float u0, v0, u1, v1;
    if (whole) {
        VXS::world::GetBackBufferFullUV(&u0, &v0, &u1, &v1);
    } else {
        VXS::world::GetBackBufferUV(VxV2d{x0, y0}, &u0, &v0);
        VXS::world::GetBackBufferUV(VxV2d{x1, y1}, &u1, &v1);
    }
    const float xs[2] = {x0, x1}, ys[2] = {y0, y1}, us[2] = {u0, u1}, vs[2] = {v0, v1};
    // Bit 0 of i picks left or right and bit 1 top or bottom, giving the strip order top left, top
    // right, bottom left, bottom right.
    for (int i = 0; i < 4; ++i)
        out[i] = ScreenVertex(xs[i & 1], ys[i >> 1], us[i & 1], vs[i >> 1], 255, 255, 255, alpha);
}

void DrawStrip(VxSkyIm2DVertex* vertices, uint32_t count) {
    VxIm2DRenderPrimitive(vxPRIMTYPETRISTRIP, vertices, VxInt32(count));
}

// A zeroed state has no vertices and no callbacks, which is what ScreenEfxRender takes as nothing
// to show. `tv` and `scatter` are not touched.
void Clear() { std::memset(&state, 0, sizeof state); }

// Ends the effect on show early. A switch-off's owner waits for its done
// callback, so it is still told: the screen is as finished as it will get.
void EndEarly() {
    // Copied out because Clear wipes them. Clearing comes before the call, so a callback that
    // starts a new effect does not have it erased.
    const ScreenEfxDone done = state.done;
    void* argument = state.doneArgument;
    Clear();
    if (done) done(argument);
}

void ReleaseLines() {
    if (tv.lines) VxTextureDestroy(tv.lines);
    // Nulling the pointer makes a repeated release do nothing.
    tv.lines = nullptr;
}

// TV out -------------------------------------------------------------

void NewFlickerInterval() { tv.flickerInterval = RandomFraction() * tv.flickerPeriod; }

void StartCollapse(bool sound) {
    // ScreenEfxRender steps before it draws, so the event can go out in the same call that starts
    // the collapse.
    state.pending |= kPendingRenderOff;
    state.rasterChoice = 1;
    // Stops the line overlay; from here on the steps replace the mesh with a single shrinking
    // quad.
    state.render = nullptr;
    tv.phase = 3;
    if (sound) AudioToolkitManager::PlaySoundByName("TV Out", nullptr, 0, 1.0f);
    SendGameEvent(GameEventIdFromName("ClearBackgroundBlack"), nullptr);
}

// Centred on 0: with an amplitude of 0.1, a fraction of 0.25 gives -0.025.
float TearOffset() { return RandomFraction() * tv.amplitude - tv.amplitude * 0.5f; }

void Tear() {
    float uMin, vMin, uMax, vMax;
    VXS::world::GetBackBufferFullUV(&uMin, &vMin, &uMax, &vMax);
    float top = TearOffset();
    for (int band = 0; band < kTvOutBands; ++band) {
        const float bottom = TearOffset();
        for (int column = 0; column < 20; ++column) {
            // Each column holds a top and a bottom vertex, so band 1, column 0 starts at index 40.
            const int i = (band * 20 + column) * 2;
            // Offsets are added to the resting coordinates, not to the last ones, so the tearing
            // does not drift. The clamp keeps them inside the grabbed picture.
            state.vertices[i].u = std::clamp(tv.restU[i] + top, uMin, uMax);
            state.vertices[i + 1].u = std::clamp(tv.restU[i + 1] + bottom, uMin, uMax);
        }
        // A band's lower edge and the next band's upper edge share one offset, which keeps the
        // picture joined across bands.
        top = bottom;
    }
}

// Phases 2 and 1 alternate between torn and calm picture until the duration is over; 3 shrinks the
// height, 4 holds, 5 shrinks the width and ends. Phases 3 to 5 move a fixed amount per call,
// whatever dt is.
bool TvOutStep(float dt) {
    tv.elapsed += dt;
    tv.flickerElapsed += dt;
    switch (tv.phase) {
    case 1:
        if (tv.elapsed >= tv.duration) {
            StartCollapse(true);
        } else if (tv.flickerElapsed >= tv.flickerInterval) {
            tv.flickerElapsed = 0;
            tv.phase = 2;
            NewFlickerInterval();
        }
        return false;
    case 2:
        if (tv.flickerElapsed >= tv.flickerInterval) {
            tv.flickerElapsed = 0;
            tv.phase = 1;
            NewFlickerInterval();
            // Puts the picture back at rest, since Tear leaves its last offsets in the vertices.
            for (uint32_t i = 0; i < state.vertexCount; ++i) state.vertices[i].u = tv.restU[i];
            // In the torn phase the duration is tested just as a flicker ends, and the collapse
            // then starts without the sound.
            if (tv.elapsed >= tv.duration) StartCollapse(false);
        } else {
            Tear();
        }
        return false;
    case 3: {
        const VxRaster* r = ScreenRaster(250, 254);
        const float w = float(r->width), h = float(r->height);
        tv.distance += 20;
        Quad(state.vertices, 0, tv.distance, w, h - tv.distance, 255, true);
        state.vertexCount = 4;
        // At a height of 448 the limit is 112, so six steps of 20 reach it and leave a strip from
        // 120 to 328.
        if (tv.distance >= h * 0.25f) tv.phase = 4, tv.distance = 0;
        return false;
    }
    // `distance` serves as a counter here: seven calls pass while the last quad stays on show.
    case 4:
        tv.distance += 1;
        if (tv.distance >= 7) tv.phase = 5, tv.distance = 0;
        return false;
    case 5: {
        const VxRaster* r = ScreenRaster(332, 336);
        const float w = float(r->width), h = float(r->height);
        tv.distance += 40;
        Quad(state.vertices, tv.distance, 0, w - tv.distance, h, 255, true);
        state.vertexCount = 4;
        // At a width of 640 the limit is 160, reached on the fourth step of 40. That call returns
        // true, so its quad is not drawn.
        if (tv.distance >= w * 0.25f) {
            // Clear does not free the texture, so it has to go before the effect reports its end.
            ReleaseLines();
            tv.phase = 0;
            return true;
        }
        return false;
    }
    default: return true;
    }
}

void TvOutRender() {
    if (tv.phase != 2) return;
    VxRenderStateSet(vxRENDERSTATETEXTURERASTER, tv.lines ? tv.lines->raster : nullptr);
    // The overlay's coordinates run past 1 to repeat the texture, which the clamp set for the main
    // picture would prevent.
    VxRenderStateSet(vxRENDERSTATETEXTUREADDRESS, reinterpret_cast<void*>(kAddressWrap));
    VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(uintptr_t(1)));
    DrawStrip(tv.overlay, 4);
}

// Scatter ------------------------------------------------------------

bool ScatterStep(float dt) {
    scatter.elapsed += dt;
    // Tested before the pieces move, so the step that reaches the duration ends the effect without
    // another draw.
    if (scatter.elapsed >= scatter.duration) return true;
    for (int piece = 0; piece < kScatterPieces; ++piece) {
        for (int i = 0; i < 4; ++i) {
            VxSkyIm2DVertex& v = state.vertices[piece * 4 + i];
            v.x += scatter.velocity[piece][0] * dt;
            v.y += scatter.velocity[piece][1] * dt;
        }
    }
    return false;
}

void ScatterRender() {
    // Starts at 1 because ScreenEfxRender has already drawn piece 0 as the state's own four
    // vertices. The texture and blend states set there still apply.
    for (int piece = 1; piece < kScatterPieces; ++piece) DrawStrip(state.vertices + piece * 4, 4);
}

}  // namespace

void ScreenEfxStartTvOut(ScreenEfxDone done, void* argument, float amplitude, float flickerPeriod,
                         float duration) {
    const VxRaster* r = ScreenRaster(503, 507);
    const float w = float(r->width), h = float(r->height);
    EndEarly();
    // Must come before the memset, which would lose the pointer to a texture still held.
    ReleaseLines();
    std::memset(&tv, 0, sizeof tv);
    uint32_t n = 0;
    for (int band = 0; band < kTvOutBands; ++band) {
        const float top = float(band) * h / kTvOutBands;
        // The last edge is h itself, so rounding can't leave a gap at the bottom; x does the same
        // with w.
        const float bottom = band == kTvOutBands - 1 ? h : float(band + 1) * h / kTvOutBands;
        for (int column = 0; column < 20; ++column) {
            const int step = band == 0 ? column : kTvOutBands - column;
            const float x = step == kTvOutBands ? w : float(step) * w / kTvOutBands;
            for (const float y : {top, bottom}) {
                // Tested before the write, so the vertex array is not overrun.
                if (n + 1 >= uint32_t(kScreenEfxVertices))
                    FatalError(kEfxFile, 529, "Exceed Max Number of Verts");
                float u, v;
                VXS::world::GetBackBufferUV(VxV2d{x, y}, &u, &v);
                state.vertices[n] = ScreenVertex(x, y, u, v, 255, 255, 255, 255);
                // Kept as the rest position from which Tear offsets and to which the calm phase
                // returns.
                tv.restU[n] = u;
                ++n;
            }
        }
    }
    state.vertexCount = n;

    tv.lines = VxTextureRead("tv_lines", nullptr);
    float uEnd = 0, vEnd = 0;
    if (tv.lines && tv.lines->raster && tv.lines->raster->width > 0 && tv.lines->raster->height > 0) {
        // The number of repeats across the screen: a width of 640 and a 64-wide texture give 10 -
        // 2 = 8. Without a usable texture the coordinates stay 0.
        uEnd = w / float(tv.lines->raster->width) - 2.0f;
        vEnd = h / float(tv.lines->raster->height) - 2.0f;
    }
    const float xs[2] = {0, w}, ys[2] = {0, h}, us[2] = {0, uEnd}, vs[2] = {0, vEnd};
    for (int i = 0; i < 4; ++i)
        tv.overlay[i] = ScreenVertex(xs[i & 1], ys[i >> 1], us[i & 1], vs[i >> 1], 80, 85, 0, 15);

    tv.amplitude = amplitude;
    tv.flickerPeriod = flickerPeriod;
    tv.duration = duration;
    // Needs flickerPeriod, so it follows that assignment.
    NewFlickerInterval();
    // Begins in the torn phase, so the flicker shows from the first frame.
    tv.phase = 2;
    state.kind = kEfxTvOut;
    state.rasterChoice = 0;
    state.step = TvOutStep;
    state.render = TvOutRender;
    state.effect = &tv;
    state.done = done;
    state.doneArgument = argument;
}

// Has no step callback, so it stays until another effect starts or it is stopped or reset. Calling
// it again while it shows changes nothing, not even the alpha.
void ScreenEfxStartGhost(uint8_t alpha) {
    const VxRaster* r = ScreenRaster(612, 616);
    if (state.kind == kEfxGhost) return;
    EndEarly();
    Quad(state.vertices, 0, 0, float(r->width), float(r->height), alpha, true);
    state.rasterChoice = 1;
    state.kind = kEfxGhost;
    state.vertexCount = 4;
}

void ScreenEfxStartScatter(float duration) {
    const VxRaster* r = ScreenRaster(749, 753);
    EndEarly();
    std::memset(&scatter, 0, sizeof scatter);
    scatter.width = float(r->width);
    scatter.height = float(r->height);
    scatter.duration = duration;
    for (int piece = 0; piece < kScatterPieces; ++piece) {
        const float dx = kScatterOffsetX[piece], dy = kScatterOffsetY[piece];
        Quad(state.vertices + piece * 4, dx, dy, scatter.width + dx, scatter.height + dy, 128, true);
        // The velocity cancels the offset over the duration: -24.87652 over 2 s gives 12.43826 per
        // second. With a duration of 0 the first step ends the effect.
        scatter.velocity[piece][0] = duration > 0 ? -dx / duration : 0.0f;
        scatter.velocity[piece][1] = duration > 0 ? -dy / duration : 0.0f;
    }
    state.kind = kEfxScatter;
    // Counts piece 0 alone; ScatterRender adds the rest.
    state.vertexCount = 4;
    state.step = ScatterStep;
    state.render = ScatterRender;
    state.effect = &scatter;
}

void ScreenEfxStop() { EndEarly(); }

// For an owner that goes away before its effect ends: the effect plays on, but its callback is
// dropped. A different argument leaves the callback in place.
void ScreenEfxForgetDone(void* argument) {
    if (state.done && state.doneArgument == argument) {
        state.done = nullptr;
        state.doneArgument = nullptr;
    }
}

// Unlike ScreenEfxStop, drops the effect without calling its done callback.
void ScreenEfxReset() {
    Clear();
    ReleaseLines();
    std::memset(&tv, 0, sizeof tv);
    std::memset(&scatter, 0, sizeof scatter);
}

void ScreenEfxRender(VxCamera* camera) {
    if (state.vertexCount == 0 || !camera) return;
    // Steps before the camera update begins, so time also passes in frames where the update fails.
    if (state.step && state.step(frameTime)) {
        const ScreenEfxDone done = state.done;
        void* argument = state.doneArgument;
        // Cleared before the callback, which may start the next effect; that one is first drawn on
        // the following call.
        Clear();
        if (done) done(argument);
        return;
    }
    if (!VxCameraBeginUpdate(camera)) return;
    // Reached after the update has begun; if that fails, the flag stays set and the event goes out
    // on a later frame.
    if (state.pending & kPendingRenderOff) {
        SendGameEvent(GameEventIdFromName("iMsgScreenEfxRenderOff"), &tv);
        state.pending &= ~kPendingRenderOff;
    }
    VxRenderStateSet(vxRENDERSTATETEXTURERASTER, VXS::world::GetBackBufferRaster(state.rasterChoice));
    VxRenderStateSet(vxRENDERSTATETEXTUREFILTER, reinterpret_cast<void*>(kFilterNearest));
    VxRenderStateSet(vxRENDERSTATEFOGENABLE, nullptr);
    // With depth test and depth writes off, the picture covers what is there and leaves the depth
    // buffer as it was.
    VxRenderStateSet(vxRENDERSTATEZTESTENABLE, nullptr);
    VxRenderStateSet(vxRENDERSTATEZWRITEENABLE, nullptr);
    VxRenderStateSet(vxRENDERSTATESRCBLEND, reinterpret_cast<void*>(kBlendSrcAlpha));
    VxRenderStateSet(vxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(kBlendInvSrcAlpha));
    VxRenderStateSet(vxRENDERSTATETEXTUREADDRESS, reinterpret_cast<void*>(kAddressClamp));
    VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(uintptr_t(1)));
    DrawStrip(state.vertices, state.vertexCount);
    if (state.render) state.render();
    VxCameraEndUpdate(camera);
}

// The three accessors return references to the live data, so their contents change as effects
// step, start or clear.
const ScreenEfxState& ScreenEfxCurrent() { return state; }
const TvOutState& ScreenEfxTvOut() { return tv; }
const ScatterState& ScreenEfxScatter() { return scatter; }
