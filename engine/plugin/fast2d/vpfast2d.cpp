// The toolkit's fast strokes, fills and text: the drawing state of the 2D
// pipes is filled from the toolkit's path, brush and font, the Im3D state
// set to the batch's vertex count and the pipe run once per sub-path or
// glyph run.
#include "vpfast2d.h"

#include <algorithm>
#include <cstring>

#include "pipe/p2/vxim3d.h"
#include "pipe/p2/vxrenderstate.h"
#include "vppds.h"
#include "vppds2d.h"
#include "vxraster.h"

namespace {

constexpr VxInt32 renderStateTextureRaster = 1;
constexpr VxInt32 strokeBatch = 40; // nodes a stroke batch sends
constexpr VxUInt32 im3dStride = 20;

Vt2dState &st() { return _vt2dState; }

// The brush of the current draw as the pipes read it.
Vt2dPipeBrush drawBrush{};
// The four nodes a fill of fewer than three points sends.
Vt2dPathNode shortFill[4];

// The brush's value at (u, v) of the draw frame: the v = 0 edge runs from a
// (slot 2) by b - a (slot 3), the v = 1 edge from d (slot 0) by c - d
// (slot 1).
Vt2dPipeCorner cornerOf(const Vt2dBrush &b, VxReal u, VxReal v)
{
    auto mix = [&](auto field) {
        const VxReal e0 = field(b.slot[2]) + field(b.slot[3]) * u;
        const VxReal e1 = field(b.slot[0]) + field(b.slot[1]) * u;
        return e0 + (e1 - e0) * v;
    };
    Vt2dPipeCorner c{};
    if ((b.flags & vt2dBRUSHFLAG_GRADIENT) != 0) {
        c.red = mix([](const Vt2dBrushSlot &s) { return s.colour.red; });
        c.green = mix([](const Vt2dBrushSlot &s) { return s.colour.green; });
        c.blue = mix([](const Vt2dBrushSlot &s) { return s.colour.blue; });
        c.alpha = mix([](const Vt2dBrushSlot &s) { return s.colour.alpha; });
    } else {
        c.red = b.colour.red, c.green = b.colour.green;
        c.blue = b.colour.blue, c.alpha = b.colour.alpha;
    }
    if ((b.flags & vt2dBRUSHFLAG_TEXCOORDS) != 0) {
        c.u = mix([](const Vt2dBrushSlot &s) { return s.uv.u; });
        c.v = mix([](const Vt2dBrushSlot &s) { return s.uv.v; });
    }
    return c;
}

enum class Frame { Area, Stroke };

// The pipe's brush: corners at the frame's (0, 0), (1, 0), (0, 1), (1, 1);
// a stroke's sides (corners 0 and 1) are the toolkit's v = 0 side and v = 1
// side at the sub-path's start. The toolkit's width is half the band.
const Vt2dPipeBrush *pipeBrush(const Vt2dBrush &b, Frame frame)
{
    Vt2dPipeBrush &p = drawBrush;
    p = Vt2dPipeBrush{};
    if (frame == Frame::Stroke) {
        p.corners[0] = p.corners[2] = cornerOf(b, 0, 0);
        p.corners[1] = p.corners[3] = cornerOf(b, 0, 1);
    } else {
        p.corners[0] = cornerOf(b, 0, 0);
        p.corners[1] = cornerOf(b, 1, 0);
        p.corners[2] = cornerOf(b, 0, 1);
        p.corners[3] = cornerOf(b, 1, 1);
    }
    p.texture = b.texture;
    p.width = 2.0f * b.width;
    return &p;
}

// Starts a draw: the state cleared, the toolkit's camera, depth, flags and
// device matrix; vertices at z = 1 of the 2D space land on the layer depth.
Vt2dPipeState &beginDraw(const Vt2dPipeBrush *brush)
{
    Vt2dPipeState &s = *_vt2dPipeState();
    s = Vt2dPipeState{};
    s.boundCamera = st().camera;
    s.layerDepth = st().layerDepth;
    s.transformFlags = st().im3dFlags | (brush->texture != nullptr ? vxIM3D_VERTEXUV : 0u);
    s.brush = brush;
    VxMatrixCopy(&s.deviceMatrix, _vt2dCTMGetDeviceMatrix());
    const VxV3d depth = {1.0f, 1.0f, st().layerDepth};
    VxMatrixScale(&s.deviceMatrix, &depth, vxCOMBINEPRECONCAT);
    return s;
}

// Runs a 2D pipe over `vertices` vertices of the state; false when the
// count does not fit the Im3D state or the pipe fails.
bool run(VxUInt32 pipeId, VxUInt32 vertices)
{
    VxPipeline *pipe = VpPdsPipeById(pipeId);
    if (pipe == nullptr || vertices > 0xFFFF) {
        return false;
    }
    Vt2dPipeState &s = *_vt2dPipeState();
    s.vertexCount = vertices;
    VxIm3DState &im3d = _vxIm3DModuleBlock()->state;
    im3d.numVertices = VxUInt16(vertices);
    im3d.vertices = &s;
    im3d.stride = im3dStride;
    const bool ok = VxPipelineExecute(pipe, &im3d.render, 0) != nullptr;
    im3d.vertices = nullptr;
    return ok;
}

// The sub-path itself when flat, else its flattening in the scratch path.
const Vt2dPath *flatOf(const Vt2dPath *s)
{
    if (s->flat) {
        return s;
    }
    Vt2dPath *scratch = _vt2dPathGetScratch();
    _vt2dPathFlattenInto(scratch, s);
    return scratch;
}

// 1 / extent, 0 for a frame without extent (every point then takes the
// frame's first corner).
VxReal inverseExtent(VxReal extent) { return extent > 0.0f ? 1.0f / extent : 0.0f; }

} // namespace

VxInt32 _vt2dStrokeExtraVertices(VxInt32 n)
{
    return n <= strokeBatch ? 0 : (n - strokeBatch + strokeBatch - 2) / (strokeBatch - 1);
}

Vt2dPath *Vt2dPathStrokeFast(Vt2dPath *path, Vt2dBrush *brush)
{
    if (path == nullptr || brush == nullptr) {
        return nullptr;
    }
    const Vt2dPipeBrush *pb = pipeBrush(*brush, Frame::Stroke);
    for (const Vt2dPath *sub = path; sub != nullptr; sub = sub->next) {
        const Vt2dPath *flat = flatOf(sub);
        const VxInt32 n = _vt2dPathNodeCount(flat);
        if (n <= 0) {
            continue;
        }
        _vt2dBrushSetTextureStates(brush);
        Vt2dPipeState &s = beginDraw(pb);
        const VxInt32 extra = _vt2dStrokeExtraVertices(n);
        s.nodes = _vt2dPathNodes(flat);
        s.backNode = s.nodes + (n - 1);
        s.batchCount = VxUInt32(extra);
        if (!run(vpPDS2DSTROKEPIPE, VxUInt32(n + extra))) {
            return nullptr;
        }
    }
    return path;
}

Vt2dPath *Vt2dPathFillFast(Vt2dPath *path, Vt2dBrush *brush)
{
    if (path == nullptr || brush == nullptr) {
        return nullptr;
    }
    const Vt2dPipeBrush *pb = pipeBrush(*brush, Frame::Area);
    for (const Vt2dPath *sub = path; sub != nullptr; sub = sub->next) {
        const Vt2dPath *flat = flatOf(sub);
        const VxInt32 points = _vt2dPathNodeCount(flat);
        if (points <= 0) {
            continue;
        }
        _vt2dBrushSetTextureStates(brush);
        Vt2dPipeState &s = beginDraw(pb);
        const Vt2dPathNode *nodes = _vt2dPathNodes(flat);
        VxReal box[4] = {nodes[0].x, nodes[0].y, nodes[0].x, nodes[0].y};
        _vt2dPathExtendBBox(flat, box);
        s.fillFrame[0] = box[0];
        s.fillFrame[1] = box[1];
        s.fillFrame[2] = inverseExtent(box[2] - box[0]);
        s.fillFrame[3] = inverseExtent(box[3] - box[1]);
        // The last point closes the sub-path; the fan zig-zags from both
        // ends of the others, at least 3 vertices and an even count.
        const VxInt32 n = points - 1;
        VxInt32 count = std::max(n, 3);
        count += count & 1;
        // Fewer than three points: the pipe still takes four vertices, the
        // last point repeated, never read beyond the sub-path.
        if (n < 3) {
            for (VxInt32 i = 0; i < 4; i++) {
                shortFill[i] = nodes[std::min(i, std::max(n - 1, 0))];
            }
            s.nodes = shortFill;
            s.backNode = &shortFill[3];
        } else {
            s.nodes = nodes;
            s.backNode = &nodes[n - 1];
        }
        if (!run(vpPDS2DFILLPIPE, VxUInt32(count))) {
            return nullptr;
        }
    }
    return path;
}

namespace {

// A run of glyphs on one raster as the text pipe reads it: a glyph table of
// the run's distinct glyphs and the run as 16-bit indices into it.
struct GlyphRun {
    Vt2dPipeFont font{};
    Vt2dPipeGlyph glyphs[vt2dFASTRUNGLYPHS];
    const Vt2dFontGlyph *sources[vt2dFASTRUNGLYPHS];
    VxInt32 numGlyphs = 0;
    VxUInt16 text[vt2dFASTRUNCHARS];
    VxInt32 length = 0;
    VxReal pen = 0; // advance of the runs drawn so far

    explicit GlyphRun(const Vt2dFont &f)
    {
        font.spacing = f.intergap;
        font.flags = vt2dPIPEFONTWIDE;
        for (VxInt32 i = 0; i < 128; i++) {
            font.map[i] = VxInt16(i);
        }
        font.glyphs = glyphs;
    }
    // Adds a glyph; false when the run is full (draw it first).
    bool add(const Vt2dFontGlyph *g)
    {
        VxInt32 slot = 0;
        while (slot < numGlyphs && sources[slot] != g) {
            slot++;
        }
        if (length == vt2dFASTRUNCHARS || (slot == numGlyphs && numGlyphs == vt2dFASTRUNGLYPHS)) {
            return false;
        }
        if (slot == numGlyphs) {
            // Glyph rows run up the 2D space: the pipe's first row (v = va)
            // is the glyph's bottom.
            sources[slot] = g;
            glyphs[slot] = {g->width, g->raster, g->ul, g->vb, g->ur, g->vt};
            numGlyphs++;
        }
        text[length++] = VxUInt16(slot);
        return true;
    }
    bool draw()
    {
        if (length == 0) {
            return true;
        }
        Vt2dPipeState &s = *_vt2dPipeState();
        s.font = &font;
        s.text = reinterpret_cast<const VxUInt8 *>(text);
        s.batchCount = VxUInt32(length) / 12;
        s.pathValue = 0.0f;
        s.lengthValue = 1.0f;
        s.penOffset = pen;
        if (!run(vpPDS2DFONTPIPE, VxUInt32(length))) {
            return false;
        }
        pen += s.penOffset; // the run's advance
        numGlyphs = 0;
        length = 0;
        return true;
    }
};

} // namespace

Vt2dFont *Vt2dFontStringDrawFast(Vt2dFont *font, const void *string, VxV2d *anchor,
                                 Vt2dBrush *brush, VxReal height)
{
    if (font == nullptr || string == nullptr) {
        return font;
    }
    if (brush == nullptr || anchor == nullptr) {
        return nullptr;
    }
    Vt2dCTMPush();
    Vt2dCTMTranslate(anchor->x, anchor->y);
    Vt2dCTMScale(height, height);
    Vt2dCTMTranslate(0.0f, -font->baseline);
    const Vt2dPipeBrush *pb = pipeBrush(*brush, Frame::Area);
    beginDraw(pb);

    GlyphRun run(*font);
    const VxRaster *current = nullptr;
    bool ok = true;
    const auto *cursor = static_cast<const VxUInt8 *>(string);
    for (VxInt32 c; ok && (c = _vt2dFontNextChar(font, &cursor)) != 0;) {
        const Vt2dFontGlyph *g = _vt2dFontGetGlyph(font, c);
        if (g == nullptr) {
            continue;
        }
        if (g->raster != current) {
            ok = run.draw();
            VxRenderStateSet(renderStateTextureRaster, g->raster);
            current = g->raster;
        }
        if (ok && !run.add(g)) {
            ok = run.draw() && run.add(g);
        }
    }
    ok = ok && run.draw();
    if (ok) {
        anchor->x += run.pen * height;
    }
    Vt2dCTMPop();
    return ok ? font : nullptr;
}
