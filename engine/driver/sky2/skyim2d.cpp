/*
 * Draws screen-space lines and triangles by turning each call into VIF1 packets for a VU1 program.
 * The device entries pick the plain or fog pipe, a renderer breaks strips, fans and indexed input
 * into separate primitives, and each batch carries its constants, a program upload if needed,
 * vertex chunks and closing flushes. Batches copy their constants from vxSkyIm2D, so the templates
 * must be built and the camera set up before drawing. Two further entry points send matrix and
 * camera constants for transformed geometry through the same packet stream, and share the record
 * of the last VU1 program with the 2D batches.
 */
#include "skyim2d.h"

#include <algorithm>
#include <cstring>

#include "plcore/vxengine.h"
#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/gs_regs.h"
#include "ps2/vif.h"
#include "ps2/vu.h"
#include "skydevice.h"
#include "skydma.h"
#include "skyvu1code.h"
#include "vxcamera.h"
#include "vxraster.h"

VxSkyIm2DState vxSkyIm2D{};
// Changes when the call is written into a packet, not when VU1 receives the code. Anything else
// that loads VU1 code has to change it as well, or the next batch would skip an upload it needs;
// null forces one.
const void *vxSkyVU1ProgramLoaded = nullptr;

// Indexed by bit 0 of the render flags: 0 plain, 1 fog.
const VxSkyIm2DPipe vxSkyIm2DPipes[2] = {
    {&_vxSkyIm2DOpenBatch, _vxSkyVU1CodeBlock(vxSKYVU1IM2D), _vxSkyVU1CodeBlock(vxSKYVU1IM2DEND)},
    {&_vxSkyIm2DOpenBatch, _vxSkyVU1CodeBlock(vxSKYVU1IM2DFOG),
     _vxSkyVU1CodeBlock(vxSKYVU1IM2DFOGEND)},
};

namespace {

// Primitives per program run. Sixteen triangles take 192 quadwords of input, within the 256 an
// UNPACK can carry, and 160 of output (a tag and nine registers each), together less than the
// 0x1E1 quadwords between the two VU buffers.
constexpr uint32_t kMaxChunk = 16;
namespace dma = ps2::dma;
namespace gs = ps2::gs;
namespace vif = ps2::vif;
// Added to the 2048 centre this gives 4095.9374, just under 4095.9375, the largest coordinate that
// 12.4 fixed point can hold.
constexpr float kGuard = 2047.9374f;
// The VIF write mask of the vertex unpacks.
constexpr uint32_t kVertexMask = 0xC000C000u;

uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float fromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void putQ(const VxSkyQword &q) { _vxSkyDMAPut(q.w[0], q.w[1], q.w[2], q.w[3]); }
void putF(const float *f) { _vxSkyDMAPut(bits(f[0]), bits(f[1]), bits(f[2]), bits(f[3])); }
// Copies 16 bytes through a local array, so the source needs no particular alignment or type.
void putRaw(const void *p)
{
    uint32_t w[4];
    std::memcpy(w, p, 16);
    _vxSkyDMAPut(w[0], w[1], w[2], w[3]);
}
void set4(float *q, float a, float b, float c, float d) { q[0] = a, q[1] = b, q[2] = c, q[3] = d; }

// The GIF tag template takes the batch's PRIM (tag bits 47-57).
void setGifPrim(uint64_t prim)
{
    // PACKED, three registers, PRE; the tag's upper word.
    const uint64_t tag = ps2::gs::GifTag(0, false, ps2::gs::kGifPacked, 3, true, uint32_t(prim));
    // Only the upper word changes, since PRIM lies wholly in it; NLOOP and EOP are in the lower
    // word, which the VU program writes for each primitive. The template is shared, so this must
    // run before the tag is copied into a packet.
    vxSkyIm2D.gifTag.w[1] = uint32_t(tag >> 32);
}

// A call of the program's upload chain when another one was loaded last.
bool programNeeded(const void *program) { return program != vxSkyVU1ProgramLoaded; }
// The call tag makes the DMA channel run the program's own chain and then return to the quadword
// after this one, so it must stand where a tag is expected, not inside the data of a cnt tag.
void callProgram(const void *program)
{
    _vxSkyDMAPut(dma::TagHead(dma::kCall, 0), ToAddr(program), 0, 0);
    vxSkyVU1ProgramLoaded = program;
}

// Sends x, y and z of each row with z repeated in the fourth word; the fourth float of a source
// row is not read.
void putMatrixRows(const float *m)
{
    for (int r = 0; r < 4; r++) {
        const float *row = m + 4 * r;
        _vxSkyDMAPut(bits(row[0]), bits(row[1]), bits(row[2]), bits(row[2]));
    }
}

// Primitives of a call and the positions of their vertices.
enum class PrimKind { lineList = 1, polyLine, triList, triStrip, triFan };

// Left-over vertices are dropped: seven vertices make two list triangles, and two vertices make no
// strip or fan triangle.
uint32_t primitiveCount(PrimKind kind, uint32_t n)
{
    switch (kind) {
    case PrimKind::lineList: return n / 2;
    case PrimKind::polyLine: return n < 2 ? 0 : n - 1;
    case PrimKind::triList: return n / 3;
    case PrimKind::triStrip:
    case PrimKind::triFan: return n < 3 ? 0 : n - 2;
    }
    return 0;
}

void primitivePositions(PrimKind kind, uint32_t i, uint32_t *p)
{
    switch (kind) {
    case PrimKind::lineList: p[0] = 2 * i, p[1] = 2 * i + 1; break;
    case PrimKind::polyLine: p[0] = i, p[1] = i + 1; break;
    case PrimKind::triList: p[0] = 3 * i, p[1] = 3 * i + 1, p[2] = 3 * i + 2; break;
    // Odd strip triangles swap their last two vertices to keep the winding of the even ones:
    // triangle 0 is 0, 1, 2 and triangle 1 is 1, 3, 2.
    case PrimKind::triStrip:
        p[0] = i;
        p[1] = (i & 1) ? i + 2 : i + 1;
        p[2] = (i & 1) ? i + 1 : i + 2;
        break;
    case PrimKind::triFan: p[0] = 0, p[1] = i + 1, p[2] = i + 2; break;
    }
}

const VxSkyIm2DPipe &currentPipe() { return vxSkyIm2DPipes[(vxSkyState.regs.flags & 1) ? 1 : 0]; }

// Sends `count` primitives in batches and chunks; vertices are named by
// position through the index array when there is one.
void sendPrimitives(const VxSkyIm2DPipe &pipe, PrimKind kind, const void *vertices, uint32_t n,
                    const VxUInt16 *indices)
{
    const bool lines = kind == PrimKind::lineList || kind == PrimKind::polyLine;
    const uint32_t q = lines ? 8 : 12, perPrim = lines ? 2 : 3;
    const uint32_t prims = primitiveCount(kind, n);
    const auto *base = static_cast<const uint8_t *>(vertices);
    const uint32_t capacity = vxSkyIm2D.capacity;
    // A capacity of 0, as left by _vxSkyIm2DUndo, draws nothing; without the test the batch size
    // would be 0 and the loop would not end. At a capacity of 39, 100 triangles go out as 39, 39
    // and 22.
    for (uint32_t done = 0; done < prims && capacity != 0;) {
        const uint32_t batch = std::min(capacity, prims - done);
        // Each primitive carries all its own vertices, so a strip can be split at any point. GS
        // type 5 is a fan, which with three vertices per GIF tag is a single triangle. If the open
        // fails, the remaining primitives are dropped while earlier batches stay queued.
        if (!pipe.openBatch(3, q, batch, lines ? 1 : 5, pipe.program)) {
            return;
        }
        // A batch of 39 becomes chunks of 16, 16 and 7.
        for (uint32_t c = 0; c < batch; c += kMaxChunk) {
            const uint32_t k = std::min(kMaxChunk, batch - c);
            // The count covers the vertices plus the UNPACK quadword before them and the start
            // quadword after them, but not the tag itself. ITOP hands the program its number of
            // primitives. These codes sit in the tag's upper half, which reaches VIF1 because the
            // chain is sent with tag transfer on.
            _vxSkyDMAPut(dma::TagHead(dma::kCnt, q * k + 2), 0, vif::Code(vif::kItop, 0, k),
                         vif::Stcycl(4, 4));
            // With a cycle of four, the mask's four rows line up with the four quadwords of a
            // vertex, and it keeps the last word of the second and fourth from being written.
            // UNPACK has to be the last word so that its data starts on the next quadword.
            _vxSkyDMAPut(vif::Code(vif::kStmask), kVertexMask, vif::Code(vif::kNop),
                         vif::Unpack(vif::kV4_32, q * k, 0, true, false, true));
            for (uint32_t j = 0; j < k; j++) {
                uint32_t pos[3];
                primitivePositions(kind, done + c + j, pos);
                for (uint32_t v = 0; v < perPrim; v++) {
                    const uint32_t index = indices != nullptr ? indices[pos[v]] : pos[v];
                    const uint8_t *vertex = base + size_t(index) * 64;
                    for (int w = 0; w < 4; w++) {
                        putRaw(vertex + 16 * w);
                    }
                }
            }
            // The first chunk starts the program from its beginning; later ones resume it where it
            // last stopped. Either way the data must already be unpacked when this is reached.
            putQ(c == 0 ? vxSkyIm2D.start : vxSkyIm2D.cont);
        }
        _vxSkyIm2DCloseBatch();
        done += batch;
    }
}

// One primitive from the given vertices: a batch of one with one chunk.
void sendOne(const VxSkyIm2DPipe &pipe, const void *vertices, const VxInt32 *which,
             uint32_t perPrim)
{
    if (vxSkyIm2D.capacity == 0) {
        return;
    }
    const uint32_t q = perPrim * 4;
    if (!pipe.openBatch(3, q, 1, perPrim == 2 ? 1 : 5, pipe.program)) {
        return;
    }
    _vxSkyDMAPut(dma::TagHead(dma::kCnt, q + 2), 0, vif::Code(vif::kItop, 0, 1), vif::Stcycl(4, 4));
    _vxSkyDMAPut(vif::Code(vif::kStmask), kVertexMask, vif::Code(vif::kNop),
                 vif::Unpack(vif::kV4_32, q, 0, true, false, true));
    const auto *base = static_cast<const uint8_t *>(vertices);
    for (uint32_t v = 0; v < perPrim; v++) {
        const uint8_t *vertex = base + size_t(uint32_t(which[v])) * 64;
        for (int w = 0; w < 4; w++) {
            putRaw(vertex + 16 * w);
        }
    }
    putQ(vxSkyIm2D.start);
    _vxSkyIm2DCloseBatch();
}

// ---------------------------------------------------------------------------
// The VU1 programs. Each chunk's ITOP primitives lie at the double-buffer
// top, four quadwords a vertex; the constants at 0x3F9 are the origin, the
// GIF tag with the batch's PRIM and the colour scale. Every primitive goes
// out as one GIF packet (ST, RGBAQ, XYZF2 per vertex), the last with EOP.
// The fog program takes the fog scale and end from the camera constants the
// object upload keeps at 0x3F6.

int32_t clampByte(float f)
{
    const int32_t i = int32_t(f);
    return i < 0 ? 0 : i > 255 ? 255 : i;
}

// A C++ form of the VU1 code: it reads a chunk at the current buffer top, builds the GIF packet
// further up in the same buffer and kicks it once. Plain and fog differ only in the last word of
// each vertex.
void im2dProgram(ps2::vu::Vu &vu, bool fog)
{
    const uint32_t top = vu.Xtop(), count = vu.Xitop();
    const float *origin = vu.F(0x3F9);
    const uint32_t *tag = vu.W(0x3FA);
    const float *scale = vu.F(0x3FB);
    const float *screen = vu.F(0x3F6);
    const uint32_t gsPrim =
        uint32_t(ps2::gs::prim::PRIM.Get(ps2::gs::giftag::PRIM.Get(uint64_t(tag[1]) << 32)));
    // Type 1 is a line; anything else is taken as a triangle, matching the 1 and 5 the senders
    // pass.
    const uint32_t perPrim = gsPrim == 1 ? 2 : 3;
    const uint32_t out = top + vxSKYIM2DOUTPUT;
    uint32_t at = out;
    for (uint32_t j = 0; j < count; j++) {
        uint32_t *t = vu.W(at++);
        // NLOOP is the vertex count, and bit 15 is EOP. Only the last primitive may set it,
        // because the kick sends packets until it meets EOP; an earlier one would cut off the
        // rest.
        t[0] = perPrim | (j + 1 == count ? 0x8000u : 0);
        t[1] = tag[1];
        t[2] = tag[2];
        t[3] = tag[3];
        for (uint32_t v = 0; v < perPrim; v++) {
            const uint32_t in = top + (j * perPrim + v) * 4;
            const float *p = vu.F(in), *uv = vu.F(in + 1), *c = vu.F(in + 2);
            uint32_t *st = vu.W(at++);
            // The GS divides S and T by Q, so both are multiplied by Q here first.
            st[0] = bits(uv[0] * uv[2]);
            st[1] = bits(uv[1] * uv[2]);
            st[2] = bits(uv[2]);
            st[3] = 0;
            uint32_t *rgba = vu.W(at++);
            for (int k = 0; k < 4; k++) {
                rgba[k] = uint32_t(clampByte(c[k] * scale[k]));
            }
            uint32_t *xyzf = vu.W(at++);
            // Moves the vertex into GS space in 12.4 fixed point. On a 640-wide parent with no
            // offset the origin is 1728, so x = 10 gives 1738 * 16 = 27808.
            xyzf[0] = uint32_t(int32_t((p[0] + origin[0]) * 16.0f)) & 0xFFFF;
            xyzf[1] = uint32_t(int32_t((p[1] + origin[1]) * 16.0f)) & 0xFFFF;
            // Depth is held to 24 bits and shifted by four, where the packed XYZF2 format expects
            // it; fog sits at the same shift in the next word.
            const float z = p[2] < 0.0f ? 0.0f : p[2] > 16777215.0f ? 16777215.0f : p[2];
            xyzf[2] = uint32_t(z) << 4;
            // Gives 255 at the fog plane and 0 at the fog end. With planes at 50 and 100 the scale
            // is -5.1, so a vertex at 75 gets 127. A 2D batch does not send the quadword at 0x3F6
            // itself, so a camera upload must have put it there.
            xyzf[3] = fog ? uint32_t(clampByte((p[3] - screen[3]) * screen[2])) << 4 : 0;
        }
    }
    // With no primitives there is no tag with EOP to end a transfer, so nothing may be kicked.
    if (count != 0) {
        vu.XgKick(out);
    }
}

void im2dPlain(ps2::vu::Vu &vu) { im2dProgram(vu, false); }
void im2dFog(ps2::vu::Vu &vu) { im2dProgram(vu, true); }

// Registered under the same ids whose code blocks the pipe table uploads, so the plain and fog
// pairing must agree in both places.
const ps2::vu::MicroprogramRegistration registerPlain(_vxSkyVU1RoutineId(vxSKYVU1IM2D), &im2dPlain,
                                                      "im2d");
const ps2::vu::MicroprogramRegistration registerFog(_vxSkyVU1RoutineId(vxSKYVU1IM2DFOG), &im2dFog,
                                                    "im2d fog");

} // namespace

// ---------------------------------------------------------------------------

void _vxSkyIm2DBuildTemplates()
{
    // The quadwords here are copied unchanged into packets, except for the GIF tag, whose PRIM is
    // filled in per batch. Zero words in the VIF quadwords act as NOPs.
    VxSkyIm2DState &s = vxSkyIm2D;
    s.cnt1 = {{dma::TagHead(dma::kCnt, 1), 0, 0, 0}};
    s.cnt1b = {{dma::TagHead(dma::kCnt, 1), 0, 0, 0}};
    // The UNPACK in the tag's last word takes the next three quadwords to 0x3F9: origin, GIF tag
    // and colour scale, in that order.
    s.consts = {{dma::TagHead(dma::kCnt, 3), 0, 0, vif::Unpack(vif::kV4_32, 3, 0x3F9)}};
    // PACKED, ST RGBAQ XYZF2, PRE (the PRIM set per batch).
    constexpr uint64_t tag = gs::GifTag(1, false, gs::kGifPacked, 3, true);
    constexpr uint64_t regs = gs::GifRegs({gs::reg::ST, gs::reg::RGBAQ, gs::reg::XYZF2});
    s.gifTag = {{uint32_t(tag), uint32_t(tag >> 32), uint32_t(regs), 0}};
    // OFFSET also resets the double buffering, so each batch starts filling at the base again.
    s.base = {{vif::Code(vif::kBase), vif::Code(vif::kOffset, 0, 0x1E1), 0, 0}};
    // FLUSH waits for the running program and its GIF transfer before a new start, while the
    // FLUSHE of the next template waits only for the program to end, letting later chunks overlap
    // with drawing.
    s.start = {{vif::Code(vif::kFlush), vif::Code(vif::kMscalf), 0, 0}};
    s.cont = {{vif::Code(vif::kFlushe), vif::Code(vif::kMscnt), 0, 0}};
    s.flush = {{vif::Code(vif::kFlush), 0, 0, 0}};
    s.zero = {{0, 0, 0, 0}};
    s.flush2 = {{0, 0, vif::Code(vif::kFlush), 0}};
    // Slightly above 1 and 0.5, so that truncation does not lose a step: 255 stays 255 with the
    // first and becomes 128 with the second. 128 is the GS's unit value for texture modulation and
    // alpha, so alpha is halved in both cases.
    const float untextured = fromBits(0x3F800149u), half = fromBits(0x3F008313u);
    set4(s.colourScaleUntextured, untextured, untextured, untextured, half);
    set4(s.colourScaleTextured, half, half, half, half);
}

void _vxSkyIm2DOpen()
{
    VxDevice &d = ourGlobals.device;
    d.drawLine2D = &_vxSkyIm2DDeviceRenderLine;
    d.drawTriangle2D = &_vxSkyIm2DDeviceRenderTriangle;
    d.drawPrimitive2D = &_vxSkyIm2DDeviceRenderPrimitive;
    d.drawIndexedPrimitive2D = &_vxSkyIm2DDeviceRenderIndexedPrimitive;
    _vxSkyIm2DBuildTemplates();
    // The largest batch whose reservation stays below 511 quadwords.
    uint32_t n = 0;
    // Uses the triangle size of 12 quadwords, so batches of lines, at 8, fit as well. The result
    // is 39: 9 + 468 + 32 = 509, while 40 would need 521.
    while (3 * ((n + 1 + 15) / 16) + 12 * (n + 1) + 32 < 511) {
        n++;
    }
    vxSkyIm2D.capacity = n;
    const float mw = float(vxSkyState.video.displayMode.width);
    const float mh = float(vxSkyState.video.displayMode.height);
    // The display size must be known by now. Only the first two values are set here; the camera
    // setup adds the fog pair to the same quadword.
    vxSkyIm2D.screen[0] = mw / (kGuard - mw / 2);
    vxSkyIm2D.screen[1] = mh / (kGuard - mh / 2);
    // Nothing is assumed to be in VU1 memory, so the first batch uploads its program.
    vxSkyVU1ProgramLoaded = nullptr;
}

void _vxSkyIm2DClose() {}

void _vxSkyIm2DUndo()
{
    VxDevice &d = ourGlobals.device;
    d.drawLine2D = nullptr;
    d.drawTriangle2D = nullptr;
    d.drawPrimitive2D = nullptr;
    d.drawIndexedPrimitive2D = nullptr;
    // Stops the renderers too, for callers that reach them without going through the device table.
    vxSkyIm2D.capacity = 0;
}

void _vxSkyIm2DCameraSetup(VxCamera *camera)
{
    VxSkyIm2DState &s = vxSkyIm2D;
    VxSkyRenderRegisters &r = vxSkyState.regs;
    const VxRaster *raster = camera->frameBuffer;
    // Without a frame buffer the constants of the previous camera stay in force.
    if (raster == nullptr) {
        return;
    }
    const VxRaster *parent = raster->parent != nullptr ? raster->parent : raster;
    const float n = camera->nearPlane, f = camera->farPlane, d = camera->fogPlane;
    const float w = float(raster->width), h = float(raster->height);
    // Places the raster relative to its parent's centre, which lies at 2048 in GS space: a
    // sub-raster at offset 100 in a 640-wide parent starts at 100 - 320 + 2048 = 1828.
    const int32_t ox = raster->nOffsetX - parent->width / 2 + 2048;
    const int32_t oy = raster->nOffsetY - parent->height / 2 + 2048;
    const float mw = float(vxSkyState.video.displayMode.width);
    const float mh = float(vxSkyState.video.displayMode.height);
    const float fogEnd = r.fogEndFlag ? f : r.fogEnd;
    float p1, p2;
    // Both pairs map the near plane to -1 and the far plane to 1: as p2 + p1 / z in perspective,
    // as p1 + p2 * z otherwise. With planes 1 and 3, perspective gives p1 = -3 and p2 = 2. Flag 8
    // records which form is in use.
    if (camera->projectionType == vxPERSPECTIVE) {
        p1 = -2.0f * n * f / (f - n);
        p2 = (f + n) / (f - n);
        r.flags &= uint8_t(~8u);
    } else {
        p1 = -(f + n) / (f - n);
        p2 = 2.0f / (f - n);
        r.flags |= 8;
    }
    set4(s.origin, float(ox), float(oy), 0, 0);
    set4(s.nearClip, n, n, n, n);
    set4(s.farClip, f, f, f, f);
    // Negative so that the fog value falls as depth grows; the fog end must differ from the fog
    // plane.
    s.screen[2] = -255.0f / (fogEnd - d);
    s.screen[3] = fogEnd;
    set4(s.size, w, h, camera->zScale, 0);
    set4(s.shift, 0, 0, camera->zShift, 0);
    set4(s.centre, float(ox) + w / 2, float(oy) + h / 2, 0, 0);
    const float gx = kGuard - mw / 2, gy = kGuard - mh / 2;
    // Guard band and screen limits are half extents stored with their reciprocals; the screen ones
    // are five pixels wider than half the display.
    set4(s.guardX, gx, 1.0f / gx, p1, f);
    set4(s.guardY, gy, 1.0f / gy, p2, n);
    const float sx = mw / 2 + 5, sy = mh / 2 + 5;
    set4(s.screenX, sx, 1.0f / sx, p1, f);
    set4(s.screenY, sy, 1.0f / sy, p2, n);
}

VxBool _vxSkyIm2DOpenBatch(uint32_t headerQwords, uint32_t primQwords, uint32_t count,
                           uint32_t gsPrim, const void *program)
{
    VxSkyIm2DState &s = vxSkyIm2D;
    const bool load = programNeeded(program);
    const uint32_t chunks = (count + kMaxChunk - 1) / kMaxChunk;
    // Reserves for the whole batch, including the four quadwords that _vxSkyIm2DCloseBatch adds. A
    // full triangle batch asks for 9 + 468 + 21 + 1 = 499, within the 512 of one scratchpad half.
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF,
                             headerQwords * chunks + primQwords * count + 21 + (load ? 1 : 0))) {
        return 0;
    }
    const uint64_t attributes = vxSkyState.regs.primAttributes;
    putQ(s.cnt1);
    // The wait must come before the constants, because a program still running from the previous
    // batch reads the same addresses.
    _vxSkyDMAPut(vif::Stcycl(4, 4), 0, vif::Code(vif::kFlush), 0);
    putQ(s.consts);
    putF(s.origin);
    setGifPrim(gsPrim | attributes);
    putQ(s.gifTag);
    // Bit 4 of PRIM turns texturing on, and the colour scale has to match it.
    putF((attributes & 0x10) ? s.colourScaleTextured : s.colourScaleUntextured);
    putQ(s.cnt1);
    putQ(s.base);
    if (load) {
        callProgram(program);
    }
    return 1;
}

void _vxSkyIm2DCloseBatch()
{
    // Makes what follows in the stream wait until the batch's last program run and its drawing are
    // done. The quadwords come out of the reservation made at open, and the DMA packet itself is
    // not closed here.
    putQ(vxSkyIm2D.cnt1);
    putQ(vxSkyIm2D.flush);
    putQ(vxSkyIm2D.cnt1b);
    putQ(vxSkyIm2D.flush);
}

// Prepares VU1 for transformed geometry but starts no program. The caller's quadwords follow a
// finished cnt block, so they must form DMA chain blocks themselves, beginning with a tag. If no
// packet can be opened, nothing is written and the caller is not told.
void VxSkyIm2DOpenTransformBatch(uint64_t primBits, const void *program, const float *matrix,
                                 const void *quadwords, uint32_t count)
{
    VxSkyIm2DState &s = vxSkyIm2D;
    const bool load = programNeeded(program);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, count + 19 + (load ? 1 : 0))) {
        return;
    }
    putQ(s.cnt1);
    _vxSkyDMAPut(vif::Code(vif::kFlush), 0, vif::Code(vif::kFlush), 0);
    // Thirteen quadwords from 0x3F0: matrix, near and far clip, then the screen values at 0x3F6
    // and the GIF tag at 0x3FA. This overwrites the 2D origin and colour scale, which is why each
    // 2D batch sends its own again.
    _vxSkyDMAPut(dma::TagHead(dma::kCnt, 13), 0, vif::Stcycl(4, 4),
                 vif::Unpack(vif::kV4_32, 13, 0x3F0));
    putMatrixRows(matrix);
    putF(s.nearClip);
    putF(s.farClip);
    putF(s.screen);
    putF(s.size);
    putF(s.shift);
    putF(s.centre);
    setGifPrim(primBits | vxSkyState.regs.primAttributes);
    putQ(s.gifTag);
    putQ(s.zero);
    putQ(s.zero);
    putQ(s.cnt1);
    putQ(s.base);
    const auto *q = static_cast<const uint8_t *>(quadwords);
    for (uint32_t i = 0; i < count; i++) {
        putRaw(q + 16 * size_t(i));
    }
    if (load) {
        callProgram(program);
    }
}

// Unlike in VxSkyIm2DOpenTransformBatch, the extra quadwords lie inside the single cnt block, so
// they must be VIF codes and data, not DMA tags. The result is 1 even when no packet could be
// opened.
VxBool _vxSkyObjectUpload(const float *matrix, const void *quadwords, uint32_t count)
{
    VxSkyIm2DState &s = vxSkyIm2D;
    // With a matrix the upload starts at 0x3F0 and zeroes the two clip quadwords; without one it
    // starts at 0x3F6 and leaves matrix and clip values as they were. The screen values land at
    // 0x3F6 either way.
    const uint32_t m = matrix != nullptr ? 10 : 4;
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, m + count + 5)) {
        return 1;
    }
    _vxSkyDMAPut(dma::TagHead(dma::kCnt, m + count + 3), 0, 0, 0);
    putQ(s.flush2);
    _vxSkyDMAPut(0, 0, vif::Stcycl(4, 4),
                 vif::Unpack(vif::kV4_32, m, matrix != nullptr ? 0x3F0u : 0x3F6u));
    if (matrix != nullptr) {
        putMatrixRows(matrix);
        putQ(s.zero);
        putQ(s.zero);
    }
    putF(s.screen);
    putF(s.size);
    putF(s.shift);
    putF(s.centre);
    putQ(s.base);
    const auto *q = static_cast<const uint8_t *>(quadwords);
    for (uint32_t i = 0; i < count; i++) {
        putRaw(q + 16 * size_t(i));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Renderers by primitive type, plain and indexed.

#define IM2D_RENDERERS(Name, K)                                                                \
    void _vxSkyIm2DRender##Name(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count)      \
    {                                                                                          \
        sendPrimitives(pipe, K, vertices, count < 0 ? 0 : uint32_t(count), nullptr);           \
    }                                                                                          \
    void _vxSkyIm2DRenderIndexed##Name(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32,     \
                                       VxUInt16 *indices, VxInt32 numIndices)                  \
    {                                                                                          \
        sendPrimitives(pipe, K, vertices, numIndices < 0 ? 0 : uint32_t(numIndices), indices); \
    }
// Negative counts become 0 and draw nothing. The indexed forms take their primitive count from the
// number of indices and ignore the vertex count.
IM2D_RENDERERS(LineList, PrimKind::lineList)
IM2D_RENDERERS(PolyLine, PrimKind::polyLine)
IM2D_RENDERERS(TriList, PrimKind::triList)
IM2D_RENDERERS(TriStrip, PrimKind::triStrip)
IM2D_RENDERERS(TriFan, PrimKind::triFan)
#undef IM2D_RENDERERS

namespace {

using Renderer = void (*)(const VxSkyIm2DPipe &, void *, VxInt32);
using IndexedRenderer = void (*)(const VxSkyIm2DPipe &, void *, VxInt32, VxUInt16 *, VxInt32);
// Both tables follow the order of PrimKind, whose values from 1 to 5 are also the device's
// primitive types; a change to one needs the same change in the others.
const Renderer kRenderers[5] = {&_vxSkyIm2DRenderLineList, &_vxSkyIm2DRenderPolyLine,
                                &_vxSkyIm2DRenderTriList, &_vxSkyIm2DRenderTriStrip,
                                &_vxSkyIm2DRenderTriFan};
const IndexedRenderer kIndexedRenderers[5] = {
    &_vxSkyIm2DRenderIndexedLineList, &_vxSkyIm2DRenderIndexedPolyLine,
    &_vxSkyIm2DRenderIndexedTriList, &_vxSkyIm2DRenderIndexedTriStrip,
    &_vxSkyIm2DRenderIndexedTriFan};

} // namespace

void _vxSkyIm2DRenderLine(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 i0, VxInt32 i1)
{
    const VxInt32 which[2] = {i0, i1};
    sendOne(pipe, vertices, which, 2);
}

void _vxSkyIm2DRenderTriangle(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 i0, VxInt32 i1,
                              VxInt32 i2)
{
    const VxInt32 which[3] = {i0, i1, i2};
    sendOne(pipe, vertices, which, 3);
}

VxBool _vxSkyIm2DDeviceRenderLine(void *vertices, VxInt32, VxInt32 vert1, VxInt32 vert2)
{
    _vxSkyIm2DRenderLine(currentPipe(), vertices, vert1, vert2);
    return 1;
}

VxBool _vxSkyIm2DDeviceRenderTriangle(void *vertices, VxInt32, VxInt32 vert1, VxInt32 vert2,
                                      VxInt32 vert3)
{
    _vxSkyIm2DRenderTriangle(currentPipe(), vertices, vert1, vert2, vert3);
    return 1;
}

VxBool _vxSkyIm2DDeviceRenderPrimitive(VxInt32 primType, void *vertices, VxInt32 numVertices)
{
    // Other primitive types are skipped, and the call still returns 1.
    if (primType >= 1 && primType <= 5) {
        kRenderers[primType - 1](currentPipe(), vertices, numVertices);
    }
    return 1;
}

VxBool _vxSkyIm2DDeviceRenderIndexedPrimitive(VxInt32 primType, void *vertices, VxInt32 numVertices,
                                              VxUInt16 *indices, VxInt32 numIndices)
{
    if (primType >= 1 && primType <= 5) {
        kIndexedRenderers[primType - 1](currentPipe(), vertices, numVertices, indices, numIndices);
    }
    return 1;
}
