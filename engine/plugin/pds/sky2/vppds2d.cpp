// The 2D stroke, text and fill pipes' callbacks and VU1 programs.
#include "vppds2d.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "plcore/vxengine.h"
#include "ps2/gs_regs.h"
#include "ps2allim3d.h"
#include "ps2allinst.h"
#include "skydma.h"
#include "vppdsvu1.h"
#include "vxcamera.h"

namespace {

// The single state shared by the three pipes. The set-up callbacks point the render data at its
// matrix, the instance callbacks read nodes or text from it, and the text pipe also writes back
// its text pointer and pen offset, so it must be filled before a pipe runs and left alone until
// that pipe has instanced.
Vt2dPipeState pipeState{};

// Brush colours of textured draws are scaled so that 128 is full intensity.
constexpr VxReal kHalf = 0.502353f; // 0x3F009A35

// Copies the bit pattern rather than converting the value, so 1.0f becomes 0x3F800000; memcpy
// avoids the aliasing trouble of a pointer cast.
VxUInt32 bits(VxReal f)
{
    VxUInt32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

void put(VxReal a, VxReal b, VxReal c, VxReal d)
{
    _vxSkyDMAPut(bits(a), bits(b), bits(c), bits(d));
}

// Must succeed before anything is put. On failure it prints the message, flushed at once, and the
// instance callbacks return 0 without writing constants.
bool openConstants(VxUInt32 qwords, const char *file, int line)
{
    if (_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, qwords)) {
        return true;
    }
    std::printf("%s(%d): DMA memory failure\n", file, line);
    std::fflush(stdout);
    return false;
}

// The unpack of n quadwords of constants to 975.
void putConstantsHeader(VxUInt32 n)
{
    // n has to equal the number of quadwords put afterwards, since both the DMA tag and the unpack
    // count by it: stroke 1 + 4 + 4 = 9, text 1 + 4 + 1 + 1 = 7, fill 1 + 4 + 4 + 1 = 10. Each
    // caller opens its packet for n + 2.
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, n), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, n, 0x3CF));
}

// 975: {width, pathValue, layerDepth, lengthValue}.
void putWidthRow(const Vt2dPipeState &s)
{
    put(s.brush->width, s.pathValue, s.layerDepth, s.lengthValue);
}

// 976-979 colours, alpha always x 0.502353, the rest by `c`; then
// 980-983 texture coordinates unless `uv` is false.
void putCorners(const Vt2dPipeBrush &b, VxReal c, bool uv)
{
    for (const Vt2dPipeCorner &k : b.corners) {
        // An alpha of 255 goes out as about 128, whether or not the brush has a texture.
        put(k.red * c, k.green * c, k.blue * c, k.alpha * kHalf);
    }
    if (uv) {
        for (const Vt2dPipeCorner &k : b.corners) {
            put(k.u, k.v, 0, 0);
        }
    }
}

VxReal brushScale(const Vt2dPipeBrush &b) { return b.texture != nullptr ? kHalf : 1.0f; }

// Advances both cursors through the references, so calls simply follow each other. words7 must
// agree with the second cluster's format: 3 for stroke (V3_32), 2 for fill (V2_32).
void putNode(VxReal *&a6, VxReal *&a7, const Vt2dPathNode &n, int words7)
{
    *a6++ = n.x;
    *a6++ = n.y;
    *a7++ = n.nx;
    *a7++ = n.ny;
    if (words7 == 3) {
        *a7++ = n.distance;
    }
}

// Null means there is nothing to draw for the code: a negative map entry, a code outside the
// extended range, or a font without glyphs.
const Vt2dPipeGlyph *glyphOf(const Vt2dPipeFont &f, VxUInt32 code)
{
    VxInt32 index = -1;
    if (code < 128) {
        index = f.map[code];
    } else {
        // Signed 64-bit arithmetic lets a code below firstExtended come out negative instead of
        // wrapping. With firstExtended 256, code 300 gives entry 44 and code 200 gives -56, which
        // the range test rejects.
        const int64_t e = int64_t(code) - f.firstExtended;
        if (e >= 0 && e < f.extendedCount && f.extendedMap != nullptr) {
            index = f.extendedMap[e];
        }
    }
    return index >= 0 && f.glyphs != nullptr ? &f.glyphs[index] : nullptr;
}

// --- Set-ups ---------------------------------------------------------------

struct PipeStatics {
    // One material for each pipe. Set-up stores its address in the mesh, which outlives the call,
    // so these cannot be locals.
    VpMaterial stroke, font, fill;
};
PipeStatics statics{};

// Common body of the three set-ups; they differ only in primitive type and material. The render
// data is filled in before VxPs2AllIm3DSetMesh gets it, and the mesh header is touched only after
// that call.
VxBool setup2D(VxPs2AllPipeData *record, VxMatrix **transformSlot, VxUInt32 primType,
               VpMaterial &material)
{
    const Vt2dPipeState &s = pipeState;
    auto *render = static_cast<VxIm3DRenderData *>(record->object);
    render->numIndices = s.vertexCount & 0xFFFF;
    // A plain integer kept in a pointer-typed slot; it is the count, not an address to follow.
    render->transformWords[0] = reinterpret_cast<void *>(std::uintptr_t(render->numIndices));
    render->matrix = &s.deviceMatrix;
    render->flags = s.transformFlags;
    render->primType = primType;
    render->renderPipeline = nullptr;
    render->indices = nullptr;
    VxPs2AllIm3DSetMesh(render, record);
    material.color = {255, 255, 255, 254};
    material.surfaceProps = {1.0f, 1.0f, 1.0f};
    VpMeshHeaderGetMeshes(record->meshHeader)->material = &material;
    VxPs2AllIm3DSetFlags(record);
    VxPs2AllIm3DGetTransform(render, transformSlot);
    // Starts at 1, the value the primitive switch receives unless the clip test changes it.
    VxInt32 clip = 1;
    VxPs2AllIm3DClipTest(render, &clip);
    VxPs2AllSetPrimitiveSwitch(record, clip);
    return 1;
}

} // namespace

Vt2dPipeState *_vt2dPipeState() { return &pipeState; }

VxBool VpPds2DStrokeSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    return setup2D(record, transformSlot, vxPRIMTYPE6, statics.stroke);
}

VxBool VpPds2DFontSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    return setup2D(record, transformSlot, vxPRIMTYPE6, statics.font);
}

// A triangle strip, matching the zig-zag order that _vpPds2DFillInstance writes and fillProgram
// walks.
VxBool VpPds2DFillSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    return setup2D(record, transformSlot, vxPRIMTYPETRISTRIP, statics.fill);
}

// --- Instancing ------------------------------------------------------------

VxBool _vpPds2DStrokeInstance(void *a6, void *a7)
{
    const Vt2dPipeState &s = pipeState;
    auto *p6 = static_cast<VxReal *>(a6);
    auto *p7 = static_cast<VxReal *>(a7);
    const VxUInt32 e = s.batchCount;
    for (VxUInt32 k = 0; k < e; k++) {
        // Batches hold 40 nodes but start 39 apart, repeating the joint node so that the segment
        // between two batches is not lost: batch 0 takes nodes 0-39, batch 1 nodes 39-78.
        for (VxUInt32 i = 0; i < 40; i++) {
            putNode(p6, p7, s.nodes[39 * k + i], 3);
        }
    }
    // vertexCount includes the repeated nodes. With 100 vertices and 2 full batches, 80 are done
    // and 20 remain, starting at node 78. The min keeps the unsigned subtraction from wrapping
    // below zero.
    const VxUInt32 rest = s.vertexCount - std::min(s.vertexCount, 40 * e);
    for (VxUInt32 i = 0; i < rest; i++) {
        putNode(p6, p7, s.nodes[39 * e + i], 3);
    }
    if (!openConstants(11, "plugin/pds/sky2/G3_2DStroke/G3_2DStroke_Node", __LINE__)) {
        return 0;
    }
    putConstantsHeader(9);
    putWidthRow(s);
    putCorners(*s.brush, brushScale(*s.brush), true);
    return 1;
}

VxBool _vpPds2DFontInstance(void *a6, void *a7)
{
    Vt2dPipeState &s = pipeState;
    const Vt2dPipeFont &f = *s.font;
    auto *p6 = static_cast<VxReal *>(a6);
    auto *p7 = static_cast<VxReal *>(a7);
    const bool wide = (f.flags & vt2dPIPEFONTWIDE) != 0;
    const VxUInt32 width = wide ? 2 : 1;
    VxReal pen = 0;
    const VxUInt32 e = s.batchCount;
    const VxUInt32 n = s.vertexCount;
    for (VxUInt32 done = 0; done < n;) {
        // The first batchCount groups are full and the last takes what is left: 30 characters with
        // a count of 2 go as 12, 12 and 6. The count must therefore cover full groups only.
        const VxUInt32 group = done / 12 < e ? 12 : n - done;
        const VxUInt8 *first = s.text;
        s.text += width * group;
        // Each group is stored backwards, because fontProgram walks its batch from the end: "ABC"
        // is written C, B, A and drawn A, B, C. The groups themselves stay in text order.
        for (VxUInt32 j = group; j-- > 0;) {
            const VxUInt8 *c = first + width * j;
            // Wide characters are two bytes, low byte first: 0x41, 0x01 reads as 0x0141.
            const VxUInt32 code = wide ? VxUInt32(c[0] | c[1] << 8) : c[0];
            const Vt2dPipeGlyph *g = glyphOf(f, code);
            if (g != nullptr) {
                *p6++ = g->ua, *p6++ = g->va, *p6++ = g->advance;
                *p7++ = g->ub, *p7++ = g->vb;
                pen += g->advance;
            } else {
                // A missing glyph still fills its slot, keeping both arrays in step with the
                // character count. Its zero advance makes fontProgram skip the quad and move the
                // pen by the spacing alone.
                p6 = std::fill_n(p6, 3, 0.0f);
                p7 = std::fill_n(p7, 2, 0.0f);
            }
            pen += f.spacing;
        }
        done += group;
    }
    if (!openConstants(9, "plugin/pds/sky2/G3_2DFont/G3_2DFont_Node", __LINE__)) {
        return 0;
    }
    putConstantsHeader(7);
    putWidthRow(s);
    // No texture coordinates here, since each glyph brings its own. The pen row therefore lands at
    // 980 and the GIF tag at 981, where fontProgram looks for them.
    putCorners(*s.brush, kHalf, false);
    put(f.spacing, s.penOffset, 0, 0);
    _vxSkyDMAPut64(ps2::gs::GifTag(0, false, ps2::gs::kGifPacked, 3, true, 0x5B),
                   ps2::gs::GifRegs({ps2::gs::reg::ST, ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2}));
    // Set only after the constants are put, because they must carry the offset this run starts
    // from.
    s.penOffset = pen;
    return 1;
}

VxBool _vpPds2DFillInstance(void *a6, void *a7)
{
    const Vt2dPipeState &s = pipeState;
    auto *p6 = static_cast<VxReal *>(a6);
    auto *p7 = static_cast<VxReal *>(a7);
    // Takes nodes alternately from the front and from backNode downwards. For six nodes with
    // backNode at the last, the strip is 0, 5, 1, 4, 2, 3.
    for (VxUInt32 i = 0; i < s.vertexCount / 2; i++) {
        putNode(p6, p7, s.nodes[i], 2);
        putNode(p6, p7, *(s.backNode - i), 2);
    }
    if (!openConstants(12, "plugin/pds/sky2/G3_2DFill/G3_2DFill_Node", __LINE__)) {
        return 0;
    }
    putConstantsHeader(10);
    putWidthRow(s);
    putCorners(*s.brush, brushScale(*s.brush), true);
    // Follows the texture coordinates, so it lands at 984, which fillProgram reads as constant 9.
    put(s.fillFrame[0], s.fillFrame[1], s.fillFrame[2], s.fillFrame[3]);
    return 1;
}

// clusterData[0] and [1] are the arrays of the first and second cluster definitions; the order
// must match, as the two are written with different layouts.
VxBool VpPds2DStrokeInstance(VxPs2AllPipeData *, void **clusterData)
{
    return _vpPds2DStrokeInstance(clusterData[0], clusterData[1]);
}

VxBool VpPds2DFontInstance(VxPs2AllPipeData *, void **clusterData)
{
    return _vpPds2DFontInstance(clusterData[0], clusterData[1]);
}

VxBool VpPds2DFillInstance(VxPs2AllPipeData *, void **clusterData)
{
    return _vpPds2DFillInstance(clusterData[0], clusterData[1]);
}

void VpPds2DBridge(VxPs2AllPipeData *record)
{
    // Alpha below 255 keeps the primitive's alpha blending on.
    record->colour.alpha = 254;
    const VxCamera *camera = pipeState.boundCamera;
    const bool perspective = camera != nullptr && camera->projectionType == 1;
    // Without a bound camera the draw counts as parallel. The 0 and 1 follow the order of the
    // VuCode pairs at the end, parallel program second.
    _vxPs2AllMatIm3DBridgeProgram(record, perspective ? 0 : 1);
}

// The formats here and below fix how many floats a vertex takes from each array, so they must
// change together with the instance loops. Stroke has x, y here and nx, ny, distance in the next.
VxClusterDefinition vpClPS2stroke1 = {"PS2stroke1.csl", 0,
                                      vxPs2AllMatClusterAttributes(ps2::vif::kV2_32, 0x7), "PS2"};
VxClusterDefinition vpClPS2stroke2 = {"PS2stroke2.csl", 0,
                                      vxPs2AllMatClusterAttributes(ps2::vif::kV3_32, 0x7), "PS2"};
// Text packs ua, va and advance here, with ub and vb in the second cluster.
VxClusterDefinition vpClPS2font1 = {"PS2font1.csl", 0,
                                    vxPs2AllMatClusterAttributes(ps2::vif::kV3_32, 0x7), "PS2"};
VxClusterDefinition vpClPS2font2 = {"PS2font2.csl", 0,
                                    vxPs2AllMatClusterAttributes(ps2::vif::kV2_32, 0x7), "PS2"};
VxClusterDefinition vpClPS2fill1 = {"PS2fill1.csl", 0,
                                    vxPs2AllMatClusterAttributes(ps2::vif::kV2_32, 0x7), "PS2"};
VxClusterDefinition vpClPS2fill2 = {"PS2fill2.csl", 0,
                                    vxPs2AllMatClusterAttributes(ps2::vif::kV2_32, 0x7), "PS2"};

// ---------------------------------------------------------------------------
// VU1: each program expands its batch into a triangle list (xyz, uv, rgba a
// vertex) at 480, a few triangles at a time, and draws it with the world
// routine: no lights, colours as the constants give them.

namespace {

constexpr VxPs2AllVu1Layout kTwoDScratchLayout{
    3, 0, 1, 2, -1, vpPDS2DVU1OUTPUT, vpPDS2DVU1CONSTANTS};
// At three quadwords a vertex this is eight whole triangles.
constexpr uint32_t kTwoDChunk = 24; // vertices: 72 quadwords up to the output

using V2dVertex = VpPdsVu1Vertex;

struct Expander : VpPdsTriangleExpander {
    Expander(ps2::vu::Vu &vu, uint32_t bits)
        : VpPdsTriangleExpander{vu, kTwoDScratchLayout, vpPDS2DVU1SCRATCH, kTwoDChunk, bits}
    {}
};

// Constants: colours and texture coordinates of corner k.
V2dVertex cornerVertex(ps2::vu::Vu &vu, float x, float y, int k)
{
    // Corner k has its colour at 976 + k and its texture coordinates at 980 + k. That holds only
    // for stroke and fill; text keeps its pen and tag there, so fontProgram copies the colours
    // itself.
    V2dVertex v{x, y, 1, 0, 0, {}, {}};
    std::memcpy(v.rgba, vu.F(vpPDS2DVU1CONSTANTS + 1 + uint32_t(k)), 16);
    v.u = vu.F(vpPDS2DVU1CONSTANTS + 5 + uint32_t(k))[0];
    v.v = vu.F(vpPDS2DVU1CONSTANTS + 5 + uint32_t(k))[1];
    return v;
}

// Lists of triangles with the tag's attributes; colours taken as they are.
void prepare(ps2::vu::Vu &vu, const uint32_t *tag) { _vpPdsVu1PrepareTriangleList(vu, tag, true); }

// Stroke: a quad of the brush's width along each segment between
// consecutive nodes; the two sides take corners 0 and 1.
template <uint32_t Bits>
void strokeProgram(ps2::vu::Vu &vu)
{
    prepare(vu, vu.W(vxPS2ALLVU1GIFTAG));
    const float half = 0.5f * vu.F(vpPDS2DVU1CONSTANTS)[0];
    Expander out{vu, Bits};
    // Written as i + 1 < itop so that a batch of no nodes or one node draws nothing instead of
    // wrapping.
    for (uint32_t i = 0; i + 1 < vu.itop; i++) {
        // Each vertex takes two quadwords, one from each cluster, hence the stride of 2.
        const float *a = vu.F(vu.top + 2 * i), *b = vu.F(vu.top + 2 * i + 2);
        const float dx = b[0] - a[0], dy = b[1] - a[1];
        const float len = std::sqrt(dx * dx + dy * dy);
        // Coincident nodes have no direction, and dividing by their length would spoil the
        // vertices.
        if (len == 0) {
            continue;
        }
        // The segment's perpendicular, scaled to half the width. From (0, 0) to (10, 0) with width
        // 4 it is (0, 2), so side 0 runs at y = 2 and side 1 at y = -2.
        const float nx = -dy / len * half, ny = dx / len * half;
        const V2dVertex a0 = cornerVertex(vu, a[0] + nx, a[1] + ny, 0);
        const V2dVertex a1 = cornerVertex(vu, a[0] - nx, a[1] - ny, 1);
        const V2dVertex b0 = cornerVertex(vu, b[0] + nx, b[1] + ny, 0);
        const V2dVertex b1 = cornerVertex(vu, b[0] - nx, b[1] - ny, 1);
        out.triangle(a0, a1, b0);
        out.triangle(a1, b1, b0);
    }
    // Draws the triangles still waiting in a partly filled chunk.
    out.flush();
}

// Text: the batch holds its characters last first; each glyph is a quad
// from the pen at (pen, pathValue) of its advance by lengthValue, textured
// from {ua, va} to {ub, vb}. The pen at 980 moves on for the next batch.
template <uint32_t Bits>
void fontProgram(ps2::vu::Vu &vu)
{
    prepare(vu, vu.W(vpPDS2DVU1CONSTANTS + 6));
    const float *c = vu.F(vpPDS2DVU1CONSTANTS);
    const float y0 = c[1], height = c[3];
    float *penRow = vu.F(vpPDS2DVU1CONSTANTS + 5);
    const float spacing = penRow[0];
    float pen = penRow[1];
    Expander out{vu, Bits};
    for (uint32_t j = vu.itop; j-- > 0;) {
        const float *g = vu.F(vu.top + 2 * j), *h = vu.F(vu.top + 2 * j + 1);
        const float advance = g[2];
        if (advance != 0) {
            V2dVertex p[4];
            for (int k = 0; k < 4; k++) {
                // Bit 0 of k selects right and bit 1 bottom, the order of the colour rows. With
                // the pen at 10, y0 0, advance 6 and height 8, corner 3 is (16, 8) with {ub, vb}.
                const bool right = (k & 1) != 0, bottom = (k & 2) != 0;
                p[k] = {pen + (right ? advance : 0),
                        y0 + (bottom ? height : 0),
                        1,
                        right ? h[0] : g[0],
                        bottom ? h[1] : g[1],
                        {},
                        {}};
                std::memcpy(p[k].rgba, vu.F(vpPDS2DVU1CONSTANTS + 1 + uint32_t(k)), 16);
            }
            out.triangle(p[0], p[1], p[2]);
            out.triangle(p[1], p[3], p[2]);
        }
        // Must add up just as _vpPds2DFontInstance does, spacing after every character included,
        // or the pen kept there would drift from what is drawn.
        pen += advance + spacing;
    }
    out.flush();
    // Goes back into VU memory because the constants are sent once for the whole run, not for each
    // batch.
    penRow[1] = pen;
}

// Fill: the batch is a strip zig-zagging across the polygon; colours and
// texture coordinates blend the corners across the fill frame.
template <uint32_t Bits>
void fillProgram(ps2::vu::Vu &vu)
{
    prepare(vu, vu.W(vxPS2ALLVU1GIFTAG));
    const float *frame = vu.F(vpPDS2DVU1CONSTANTS + 9);
    auto at = [&](uint32_t i) {
        const float *p = vu.F(vu.top + 2 * i);
        // The frame is an origin and a scale for each axis. With {10, 20, 0.01, 0.02}, point (35,
        // 20) gives s = 0.25, t = 0. Clamping gives points outside the frame the values at its
        // edge.
        const float s = std::clamp((p[0] - frame[0]) * frame[2], 0.0f, 1.0f);
        const float t = std::clamp((p[1] - frame[1]) * frame[3], 0.0f, 1.0f);
        // Bilinear weights, adding up to 1, for the corners left-top, right-top, left-bottom and
        // right-bottom. The point above yields 0.75, 0.25, 0, 0.
        const float w[4] = {(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t};
        V2dVertex v{p[0], p[1], 1, 0, 0, {}, {}};
        for (int k = 0; k < 4; k++) {
            // Only the colour and texture coordinates are used, so the position passed is a dummy.
            const V2dVertex c = cornerVertex(vu, 0, 0, k);
            v.u += w[k] * c.u, v.v += w[k] * c.v;
            for (int m = 0; m < 4; m++) {
                v.rgba[m] += w[k] * c.rgba[m];
            }
        }
        return v;
    };
    Expander out{vu, Bits};
    // Every vertex from the third on closes a triangle with the two before it: six vertices make
    // four.
    for (uint32_t i = 0; i + 2 < vu.itop; i++) {
        out.triangle(at(i), at(i + 1), at(i + 2));
    }
    out.flush();
}

constexpr VxPs2AllVu1Upload kTwoDUploads[6] = {
    _vxPs2AllVu1MakeUpload(vpPDS2DVU1IDBASE | 0),
    _vxPs2AllVu1MakeUpload(vpPDS2DVU1IDBASE | 2),
    _vxPs2AllVu1MakeUpload(vpPDS2DVU1IDBASE | 0x10),
    _vxPs2AllVu1MakeUpload(vpPDS2DVU1IDBASE | 0x12),
    _vxPs2AllVu1MakeUpload(vpPDS2DVU1IDBASE | 0x20),
    _vxPs2AllVu1MakeUpload(vpPDS2DVU1IDBASE | 0x22),
};

// Pairs each id with its program; the ids must match those in kTwoDUploads. Stroke, text and fill
// are 0x10 apart, and adding 2 selects the parallel variant.
const ps2::vu::MicroprogramRegistration kTwoDRegistrations[6] = {
    {vpPDS2DVU1IDBASE | 0, &strokeProgram<0>, "2D stroke"},
    {vpPDS2DVU1IDBASE | 2, &strokeProgram<vxPS2ALLVU1PARALLEL>, "2D stroke parallel"},
    {vpPDS2DVU1IDBASE | 0x10, &fontProgram<0>, "2D text"},
    {vpPDS2DVU1IDBASE | 0x12, &fontProgram<vxPS2ALLVU1PARALLEL>, "2D text parallel"},
    {vpPDS2DVU1IDBASE | 0x20, &fillProgram<0>, "2D fill"},
    {vpPDS2DVU1IDBASE | 0x22, &fillProgram<vxPS2ALLVU1PARALLEL>, "2D fill parallel"},
};

} // namespace

// Entry 0 is the general program and entry 1 the parallel one, here and in the next two arrays;
// the indices rely on the order of kTwoDUploads.
const void *const vpPds2DStrokeVuCode[2] = {&kTwoDUploads[0], &kTwoDUploads[1]};
const void *const vpPds2DFontVuCode[2] = {&kTwoDUploads[2], &kTwoDUploads[3]};
const void *const vpPds2DFillVuCode[2] = {&kTwoDUploads[4], &kTwoDUploads[5]};
