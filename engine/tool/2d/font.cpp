// 2D fonts: the font record, character lookup, measuring, drawing, flowing
// text into a box, the font chunk and the font dictionary.
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "tool/2d/vt2d.h"
#include "vxdevice.h"
#include "vximage.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// These four values are read only when _vt2dFontOpen creates the free lists, so the setters near
// the end have effect only if called before it.
VxInt32 fontPerBlock = 8;
VxInt32 fontBlocksAhead = 1;
VxInt32 entryPerBlock = 16;
VxInt32 entryBlocksAhead = 1;

// Bounds a font chunk must keep: glyph indices are s16 and character codes
// 16-bit, so a map never needs more than one entry per code plus code -1.
constexpr VxInt32 maxGlyphs = 0x8000;

constexpr VxInt32 renderStateTextureRaster = 1;
constexpr VxInt32 maxExtended = 0x10001;

// Path chunk codes inside an outline glyph.
constexpr VxInt32 outlineGlyphStart = 2;
// The codes are part of the stored format: Vt2dFontStreamWrite emits them and readOutlineGlyph
// reads them back, so changing one makes existing font data unreadable.
constexpr VxInt32 outlineGlyphEnd = 3;
constexpr VxInt32 outlinePathStart = 5;
constexpr VxInt32 outlinePathsEnd = 6;
constexpr VxInt32 nodeCodeMove = 7;
constexpr VxInt32 nodeCodeLine = 8;
constexpr VxInt32 nodeCodeCurve = 9;

Vt2dFontGlyph *glyphAt(Vt2dFont *font, VxInt32 index)
{
    return static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, index));
}

// Slots 0 and 1 give the start and change along u of the v = 1 edge, slots 2 and 3 those of the v
// = 0 edge. An upper value of 200 and a lower one of 100 give 125 at v = 0.25.
VxRGBA brushColourAt(const Vt2dBrush *brush, VxReal u, VxReal v)
{
    const VxRGBAReal &top = brush->slot[0].colour;
    const VxRGBAReal &dt = brush->slot[1].colour;
    const VxRGBAReal &bottom = brush->slot[2].colour;
    const VxRGBAReal &db = brush->slot[3].colour;
    auto channel = [&](VxReal t0, VxReal tc, VxReal b0, VxReal bc) {
        const VxReal upper = t0 + tc * u;
        const VxReal lower = b0 + bc * u;
        // The fraction is dropped, so 127.9 becomes 127. The slots have to keep each channel
        // between 0 and 255, because 256 would wrap to 0.
        return VxUInt8(VxInt32(lower + (upper - lower) * v));
    };
    return {channel(top.red, dt.red, bottom.red, db.red),
            channel(top.green, dt.green, bottom.green, db.green),
            channel(top.blue, dt.blue, bottom.blue, db.blue),
            channel(top.alpha, dt.alpha, bottom.alpha, db.alpha)};
}

// Copies four bytes as they lie in memory, for integers and reals alike. The value must be exactly
// four bytes wide, as Vt2dFontStreamGetSize counts on it.
VxBool write32(VxStream *stream, const void *value)
{
    return VxStreamWrite(stream, value, 4) != nullptr;
}

VxBool writeInt(VxStream *stream, VxInt32 value) { return write32(stream, &value); }

// Both the size calculation and the writer ask this function, which keeps them agreed on whether a
// texture dictionary follows the glyphs.
VxInt32 textureNameCount(const Vt2dFont *font) { return font->texDictionary != nullptr ? 1 : 0; }

} // namespace

// ---------------------------------------------------------------------------
// Record and lookup

Vt2dFont *_vt2dFontCreate()
{
    auto *font = static_cast<Vt2dFont *>(_vxFreeListEntryAlloc(_vt2dState.fontFreeList));
    if (font == nullptr) {
        _vxErrorPost(vt2dMODULE, VxInt32(0x80000013));
        return nullptr;
    }
    // The cleared record is what lets Vt2dFontDestroy run on a font that is only half read:
    // pointers not yet set are null and are skipped there.
    std::memset(static_cast<void *>(font), 0, sizeof(Vt2dFont));
    font->kind = vt2dFONTKIND_OUTLINE;
    font->height = 1.0f;
    // A zero would name glyph 0. The value -1 is turned away by _vt2dFontGetGlyph, so a character
    // without a mapping has no glyph.
    for (VxInt16 &m : font->charMap) {
        m = -1;
    }
    font->glyphs = VxGrowListCreate(sizeof(Vt2dFontGlyph));
    if (font->glyphs == nullptr) {
        _vxFreeListEntryFree(_vt2dState.fontFreeList, font);
        return nullptr;
    }
    // This is the starting renderer; Vt2dFontStreamRead replaces it according to the kind of font
    // it finds.
    font->render = _vt2dFontRenderIm3D;
    return font;
}

// Returns the next character code and moves the cursor past it. At the terminator it returns 0 and
// leaves the cursor in place, so a further call gives 0 again and never runs past the end.
VxInt32 _vt2dFontNextChar(const Vt2dFont *font, const VxUInt8 **cursor)
{
    const VxUInt8 *s = *cursor;
    if (font->flags & vt2dFONTFLAG_UNICODE) {
        // Two bytes make one code, low byte first, whatever the byte order of the machine: 0x41
        // followed by 0x01 gives 0x0141.
        const VxInt32 c = VxInt32(s[0]) | VxInt32(s[1]) << 8;
        if (c != 0) {
            *cursor = s + 2;
        }
        return c;
    }
    if (s[0] != 0) {
        *cursor = s + 1;
    }
    return s[0];
}

Vt2dFontGlyph *_vt2dFontGetGlyph(Vt2dFont *font, VxInt32 code)
{
    VxInt32 index;
    // Codes below 128 index charMap directly. Higher ones are looked up relative to extendedFirst:
    // if that is 160, code 165 reads entry 5, and code 150 gives -10 and no glyph.
    if (code < 128) {
        if (code < 0) {
            return nullptr;
        }
        index = font->charMap[code];
    } else {
        const VxInt32 d = code - font->extendedFirst;
        if (d < 0 || d >= font->extendedCount || font->extendedMap == nullptr) {
            return nullptr;
        }
        index = font->extendedMap[d];
    }
    // A map entry naming a glyph the font does not have counts as no glyph.
    if (index < 0 || index >= font->numGlyphs || index >= VxGrowListGetCount(font->glyphs)) {
        return nullptr;
    }
    return glyphAt(font, index);
}

// ---------------------------------------------------------------------------
// Measuring

Vt2dFont *Vt2dFontGetStringMetrics(Vt2dFont *font, const void *string, VxReal *width,
                                   VxInt32 *count)
{
    // The sum is in font units, for a height of 1, and includes the gap after the last glyph.
    // Widths 0.5 and 0.6 with an intergap of 0.1 give 1.3, which Vt2dFontGetStringWidth turns into
    // 26 at height 20.
    VxReal w = 0.0f;
    VxInt32 n = 0;
    const auto *cursor = static_cast<const VxUInt8 *>(string);
    for (VxInt32 c; (c = _vt2dFontNextChar(font, &cursor)) != 0;) {
        // A character without a glyph adds neither width nor count, in step with the renderers,
        // which skip it without moving on.
        if (const Vt2dFontGlyph *g = _vt2dFontGetGlyph(font, c)) {
            w += g->width + font->intergap;
            n++;
        }
    }
    if (width != nullptr) {
        *width = w;
    }
    if (count != nullptr) {
        *count = n;
    }
    return font;
}

VxReal Vt2dFontGetStringWidth(Vt2dFont *font, const void *string, VxReal height)
{
    VxReal w = 0.0f;
    Vt2dFontGetStringMetrics(font, string, &w, nullptr);
    return w * height;
}

VxReal Vt2dFontGetNativeHeight(Vt2dFont *font)
{
    VxV2d xStep, yStep, origin;
    Vt2dDeviceGetMetric(&xStep, &yStep, &origin);
    // The length of the device's y step scales the font's stored height, so the result follows the
    // current device metric.
    return font->height * VxV2dLength(&yStep);
}

Vt2dFont *Vt2dFontSetIntergapSpacing(Vt2dFont *font, VxReal intergap)
{
    font->intergap = intergap;
    return font;
}

VxBool Vt2dFontIsUnicode(const Vt2dFont *font) { return (font->flags & vt2dFONTFLAG_UNICODE) != 0; }

VxBool Vt2dFontNoOp() { return 1; }

// ---------------------------------------------------------------------------
// Drawing

Vt2dFont *Vt2dFontShow(Vt2dFont *font, const void *string, VxV2d *anchor, Vt2dBrush *brush,
                       VxReal height)
{
    // The call goes through the font's own function pointer with no test for null, so the font
    // must come from _vt2dFontCreate or the stream reader, which both set it.
    return font->render(font, string, anchor, brush, height);
}

Vt2dFontRenderFunction Vt2dFontSetRenderFastFunction(Vt2dFontRenderFunction function)
{
    const Vt2dFontRenderFunction old = _vt2dState.fontRenderFast;
    _vt2dState.fontRenderFast = function;
    return old;
}

// Fonts with raster glyphs get this as their renderer when read. It looks up the installed
// function at each call, so replacing that function also affects fonts already loaded. With none
// installed nothing is drawn and the anchor does not move.
Vt2dFont *Vt2dFontRenderFast(Vt2dFont *font, const void *string, VxV2d *anchor, Vt2dBrush *brush,
                             VxReal height)
{
    if (font == nullptr || string == nullptr) {
        return font;
    }
    if (_vt2dState.fontRenderFast == nullptr) {
        return font;
    }
    return _vt2dState.fontRenderFast(font, string, anchor, brush, height);
}

namespace {

struct GlyphBatch {
    VxInt32 vertices = 0;
    VxInt32 indices = 0;
};

void flushGlyphs(GlyphBatch &batch, const VxMatrix *device)
{
    // The first glyph normally triggers a flush before anything has been batched, and this test
    // makes that a plain reset.
    if (batch.indices > 0) {
        if (VxIm3DTransform(_vt2dState.im3dVertices, VxUInt32(batch.vertices), device,
                            vxIM3D_VERTEXUV | vxIM3D_NOCLIP) != nullptr) {
            VxIm3DRenderIndexedPrimitive(vxPRIMTYPETRILIST, _vt2dState.glyphQuadIndices,
                                         VxUInt32(batch.indices));
            VxIm3DEnd();
        }
    }
    // The batch is emptied even when the transform failed, so those glyphs are dropped and the
    // vertex buffer cannot overrun.
    batch = {};
}

} // namespace

Vt2dFont *_vt2dFontRenderIm3D(Vt2dFont *font, const void *string, VxV2d *anchor, Vt2dBrush *brush,
                              VxReal height)
{
    if (font == nullptr) {
        return nullptr;
    }
    Vt2dCTMPush();
    // The transforms act on a glyph point from the last to the first: the baseline is moved to
    // zero, the result is scaled by the height, then placed at the anchor. With baseline 0.25, a
    // point at y = 0.25 lands exactly on anchor->y.
    Vt2dCTMTranslate(anchor->x, anchor->y);
    Vt2dCTMScale(height, height);
    Vt2dCTMTranslate(0.0f, -font->baseline);
    // The matrix has to be fetched after the transforms above, or the glyphs would be drawn
    // without them.
    const VxMatrix *device = _vt2dCTMGetDeviceMatrix();

    // The width of the whole string lets a gradient run once across all of it and not once per
    // glyph. With w = 4, a glyph from 1 to 1.5 gets the range 0.25 to 0.375. A zero width yields r
    // = 0 and avoids the division.
    const VxReal w = Vt2dFontGetStringWidth(font, string, 1.0f);
    const VxReal r = w != 0.0f ? 1.0f / w : 0.0f;
    const VxReal z = _vt2dState.layerDepth;
    VxReal x = 0.0f;
    VxRaster *current = nullptr;
    GlyphBatch batch;
    const auto *cursor = static_cast<const VxUInt8 *>(string);
    for (VxInt32 c; (c = _vt2dFontNextChar(font, &cursor)) != 0;) {
        const Vt2dFontGlyph *g = _vt2dFontGetGlyph(font, c);
        if (g == nullptr) {
            continue;
        }
        // Each glyph adds 6 indices, so the first count above 378 is 384, or 64 glyphs. That is
        // all that glyphQuadIndices holds, and it uses 256 vertices.
        if (g->raster != current || batch.indices > 378) {
            // The flush must precede the change of raster, because the quads still waiting were
            // built for the old one.
            flushGlyphs(batch, device);
            if (g->raster != current) {
                VxRenderStateSet(renderStateTextureRaster, g->raster);
                current = g->raster;
                if (brush->texture != nullptr && (brush->flags & vt2dBRUSHFLAG_TEXCOORDS)) {
                    // The flag is cleared on the caller's brush itself and is not set again before
                    // returning.
                    brush->flags &= ~vt2dBRUSHFLAG_TEXCOORDS;
                }
            }
        }
        const VxReal right = x + g->width;
        struct Corner {
            VxReal x, y, u, v, cu, cv;
        };
        // The order is lower left, upper left, lower right, upper right, and the index pattern
        // built in _vt2dFontOpen relies on it. The last two fields are the position within the
        // whole string, for the gradient.
        const Corner corners[4] = {
            {x, 0.0f, g->ul, g->vb, x * r, 0.0f},
            {x, 1.0f, g->ul, g->vt, x * r, 1.0f},
            {right, 0.0f, g->ur, g->vb, right * r, 0.0f},
            {right, 1.0f, g->ur, g->vt, right * r, 1.0f},
        };
        for (const Corner &k : corners) {
            VxIm3DVertex &v = _vt2dState.im3dVertices[batch.vertices++];
            v.objVertex = {k.x, k.y, z};
            v.objNormal = {0.0f, 0.0f, 0.0f};
            v.u = k.u;
            v.v = k.v;
            v.colour = (brush->flags & vt2dBRUSHFLAG_GRADIENT) ? brushColourAt(brush, k.cu, k.cv)
                                                               : brush->colour;
        }
        batch.indices += 6;
        x = right + font->intergap;
    }
    flushGlyphs(batch, device);
    // The pen ran in font units, so it is scaled back by the height. The moved anchor lets a
    // following call continue on the same line.
    anchor->x += x * height;
    Vt2dCTMPop();
    return font;
}

Vt2dFont *_vt2dFontRenderOutline(Vt2dFont *font, const void *string, VxV2d *anchor,
                                 Vt2dBrush *brush, VxReal height)
{
    if (font == nullptr) {
        return nullptr;
    }
    Vt2dCTMPush();
    Vt2dCTMTranslate(anchor->x, anchor->y);
    Vt2dCTMScale(height, height);
    Vt2dCTMTranslate(0.0f, -font->baseline);
    const auto *cursor = static_cast<const VxUInt8 *>(string);
    for (VxInt32 c; (c = _vt2dFontNextChar(font, &cursor)) != 0;) {
        const Vt2dFontGlyph *g = _vt2dFontGetGlyph(font, c);
        // Glyphs that carry a raster belong to the other renderers; here they are passed over
        // without any advance.
        if (g == nullptr || g->raster != nullptr) {
            continue;
        }
        if (g->path != nullptr) {
            Vt2dPathStroke(g->path, brush);
        }
        // The pen is the CTM itself, so the step is in font units, the height being already in the
        // matrix. A glyph without a path, such as a space, still takes its width.
        Vt2dCTMTranslate(g->width + font->intergap, 0.0f);
    }
    Vt2dCTMPop();
    return font;
}

// ---------------------------------------------------------------------------
// Flowing text into a box

namespace {

// Draws the bytes [start, end) of a string: the text is copied so that the
// caller's string stays as it was.
void drawLine(Vt2dFont *font, const VxUInt8 *start, const VxUInt8 *end, VxReal x, VxReal y,
              Vt2dBrush *brush, VxReal height)
{
    // Two zero bytes are added because a Unicode string ends in a two-byte zero, while a byte
    // string stops at the first. The local buffer thus serves up to 256 bytes of text, and longer
    // lines use the heap.
    const size_t bytes = size_t(end - start);
    VxUInt8 local[258];
    VxUInt8 *text =
        bytes + 2 <= sizeof(local) ? local : static_cast<VxUInt8 *>(_vxMalloc(bytes + 2));
    if (text == nullptr) {
        return;
    }
    std::memcpy(text, start, bytes);
    text[bytes] = 0;
    text[bytes + 1] = 0;
    // The renderer may move its anchor, so it gets a copy that ends with this call.
    VxV2d pen = {x, y};
    font->render(font, text, &pen, brush, height);
    if (text != local) {
        _vxFree(text);
    }
}

} // namespace

Vt2dFont *Vt2dFontFlow(Vt2dFont *font, const void *string, const VxReal *box, VxInt32 justification,
                       Vt2dBrush *brush, VxReal height)
{
    // The factor is the share of the unused width placed to the left, with the height multiplied
    // in because that width is in font units. For a box 200 wide at height 20 the capacity is 10;
    // a centred line of width 6 moves right by 4 * 10 = 40.
    VxReal f = 0.0f;
    if (justification == 1) {
        f = height * 0.5f;
    } else if (justification == 2) {
        f = height;
    }
    // A height of zero or less would never leave the box.
    if (font == nullptr || !(height > 0.0f)) {
        return nullptr;
    }
    const VxReal bx = box[0], by = box[1], bw = box[2], bh = box[3];
    const VxReal capacity = bw / height;
    // Lines are placed by their lower edge, starting one height below the top of the box and
    // moving down. The box holds its low corner first, then width and height.
    VxReal y = by + bh - height;
    const auto *lineStart = static_cast<const VxUInt8 *>(string);
    const VxUInt8 *breakAt = lineStart;
    const VxUInt8 *cursor = lineStart;
    VxReal lineWidth = 0.0f;
    VxReal breakWidth = 0.0f;
    bool canBreak = true;
    for (;;) {
        // here keeps the position before the character and next the one after it: a break at a
        // space leaves the space out of the line, while a break at a newline falls behind it.
        const VxUInt8 *here = cursor;
        const VxUInt8 *next = cursor;
        const VxInt32 c = _vt2dFontNextChar(font, &next);
        if (c == 0) {
            break;
        }
        if (const Vt2dFontGlyph *g = _vt2dFontGetGlyph(font, c)) {
            lineWidth += g->width + font->intergap;
        }
        if (canBreak && c == ' ') {
            breakAt = here;
            breakWidth = lineWidth;
            canBreak = false;
        } else {
            canBreak = true;
            if (c == '\n') {
                breakAt = next;
                breakWidth = lineWidth;
            }
        }
        if (lineWidth > capacity || c == '\n') {
            drawLine(font, lineStart, breakAt, bx + (capacity - breakWidth) * f, y, brush, height);
            // Spaces at the break are skipped, so the next line starts at a word. This also drops
            // spaces that follow a newline.
            for (;;) {
                const VxUInt8 *after = breakAt;
                if (_vt2dFontNextChar(font, &after) != ' ') {
                    break;
                }
                breakAt = after;
            }
            // The falling y is what ends the loop: even a wrap that found no break point uses up a
            // line. With by = 0, bh = 50 and height 20, lines go at 30 and 10, and the next would
            // be at -10, so null is returned. Lines already drawn stay.
            y -= height;
            if (y < by) {
                return nullptr;
            }
            // The cursor goes back to the break, so the characters after it are measured again as
            // part of the new line.
            lineStart = cursor = breakAt;
            lineWidth = 0.0f;
            canBreak = true;
            continue;
        }
        cursor = next;
    }
    // The remainder never exceeded the capacity, so it is drawn in one piece and justified by its
    // full width.
    drawLine(font, lineStart, cursor, bx + (capacity - lineWidth) * f, y, brush, height);
    return font;
}

// ---------------------------------------------------------------------------
// Destroying

VxBool Vt2dFontDestroy(Vt2dFont *font)
{
    if (font == nullptr) {
        return 0;
    }
    if (font->glyphs != nullptr) {
        // The count comes from the list and not from numGlyphs, which stays 0 while a font is
        // being read. This way a failed read still frees the paths of the glyphs it got to.
        const VxInt32 n = VxGrowListGetCount(font->glyphs);
        for (VxInt32 i = 0; i < n; i++) {
            Vt2dFontGlyph *g = glyphAt(font, i);
            if (g->path != nullptr) {
                Vt2dPathDestroy(g->path);
            }
        }
        VxGrowListDestroy(font->glyphs);
    }
    if (font->extendedMap != nullptr) {
        _vxFree(font->extendedMap);
    }
    if (font->texDictionary != nullptr) {
        // Glyph rasters are borrowed from the textures in this dictionary, so they are not
        // released one by one with the glyphs.
        VxTexDictionaryDestroy(font->texDictionary);
    }
    _vxFreeListEntryFree(_vt2dState.fontFreeList, font);
    return 1;
}

// ---------------------------------------------------------------------------
// Stream chunk

VxUInt32 Vt2dFontStreamGetSize(const Vt2dFont *font)
{
    // The result must match what Vt2dFontStreamWrite emits byte for byte, since it goes into the
    // chunk header before the data. The nine header words and the character map alone make 36 +
    // 256 = 292 bytes.
    if (font == nullptr) {
        return 0;
    }
    VxUInt32 size = 9 * 4 + VxUInt32(font->extendedCount > 0 ? font->extendedCount : 0) * 2 + 256;
    auto *glyphs = font->glyphs;
    if (font->kind == vt2dFONTKIND_OUTLINE) {
        for (VxInt32 i = 0; i < font->numGlyphs; i++) {
            const auto *g = static_cast<const Vt2dFontGlyph *>(VxGrowListGetEntry(glyphs, i));
            size += 4 + 4;
            for (const Vt2dPath *p = g->path; p != nullptr; p = p->next) {
                // Five words per path and six per node: a glyph with one path of 10 nodes takes 8
                // + 20 + 240 + 8 = 276 bytes.
                size += 5 * 4 + VxUInt32(_vt2dPathNodeCount(p)) * 24;
            }
            size += 4 + 4;
        }
    } else {
        // Five reals and a one-byte texture name make 21 bytes per glyph, with no padding between
        // records.
        size += VxUInt32(font->numGlyphs) * (5 * 4 + 1);
        if (textureNameCount(font)) {
            size += 12 + VxTexDictionaryStreamGetSize(font->texDictionary);
        }
    }
    return size;
}

Vt2dFont *Vt2dFontStreamWrite(Vt2dFont *font, VxStream *stream)
{
    if (font == nullptr ||
        VxStreamPutChunkHeader(stream, vt2dID_FONT, VxInt32(Vt2dFontStreamGetSize(font)),
                               vxLIBRARYVERSION, vxLIBRARYBUILD) == nullptr) {
        return nullptr;
    }
    // The order of these fields is the format that Vt2dFontStreamRead expects. The chain stops at
    // the first failed write, and the function then returns null with the chunk partly written.
    bool ok = writeInt(stream, 1) && writeInt(stream, font->kind) &&
              write32(stream, &font->height) && write32(stream, &font->baseline) &&
              write32(stream, &font->intergap) && write32(stream, &font->flags) &&
              writeInt(stream, font->extendedFirst) && writeInt(stream, font->numGlyphs) &&
              writeInt(stream, font->extendedCount);
    if (ok && font->extendedCount > 0) {
        ok = VxStreamWrite(stream, font->extendedMap, VxUInt32(font->extendedCount) * 2) != nullptr;
    }
    ok = ok && VxStreamWrite(stream, font->charMap, sizeof(font->charMap)) != nullptr;
    for (VxInt32 i = 0; ok && i < font->numGlyphs; i++) {
        const Vt2dFontGlyph *g = glyphAt(font, i);
        if (font->kind == vt2dFONTKIND_OUTLINE) {
            ok = writeInt(stream, outlineGlyphStart) && write32(stream, &g->width);
            for (const Vt2dPath *p = g->path; ok && p != nullptr; p = p->next) {
                const VxInt32 n = _vt2dPathNodeCount(p);
                ok = writeInt(stream, outlinePathStart) && writeInt(stream, p->closed) &&
                     writeInt(stream, p->flat) && write32(stream, &p->inset) && writeInt(stream, n);
                const Vt2dPathNode *nodes = _vt2dPathNodes(p);
                for (VxInt32 k = 0; ok && k < n; k++) {
                    const Vt2dPathNode &node = nodes[k];
                    // Node types are stored under codes of their own, so the values of the enum in
                    // memory can change without touching the format. The reader maps them back in
                    // the same way.
                    const VxInt32 code = node.type == vt2dPATHNODEMOVE   ? nodeCodeMove
                                         : node.type == vt2dPATHNODELINE ? nodeCodeLine
                                                                         : nodeCodeCurve;
                    ok = writeInt(stream, code) && write32(stream, &node.x) &&
                         write32(stream, &node.y) && write32(stream, &node.nx) &&
                         write32(stream, &node.ny) && write32(stream, &node.distance);
                }
            }
            ok = ok && writeInt(stream, outlinePathsEnd) && writeInt(stream, outlineGlyphEnd);
        } else {
            ok = write32(stream, &g->ul) && write32(stream, &g->vt) && write32(stream, &g->ur) &&
                 write32(stream, &g->vb) && write32(stream, &g->width) &&
                 VxStreamWrite(stream, &g->textureName, 1) != nullptr;
        }
    }
    if (ok && font->kind != vt2dFONTKIND_OUTLINE && textureNameCount(font)) {
        ok = VxTexDictionaryStreamWrite(font->texDictionary, stream) != nullptr;
    }
    return ok ? font : nullptr;
}

namespace {

bool readOutlineGlyph(VxPayloadReader &r, Vt2dFontGlyph *g)
{
    VxInt32 lead;
    if (!r.Read(&lead, 4) || !r.Read(&g->width, 4)) {
        return false;
    }
    Vt2dPath *last = nullptr;
    for (;;) {
        VxInt32 code;
        if (!r.Read(&code, 4)) {
            return false;
        }
        if (code == outlinePathsEnd) {
            break;
        }
        Vt2dPath *p = Vt2dPathCreate();
        if (p == nullptr) {
            return false;
        }
        // The path is linked to the glyph before its contents are read. If a later read fails,
        // Vt2dFontDestroy can then reach it and free it.
        if (last == nullptr) {
            g->path = p;
        } else {
            last->next = p;
        }
        last = p;
        VxInt32 n;
        if (!r.Read(&p->closed, 4) || !r.Read(&p->flat, 4) || !r.Read(&p->inset, 4) ||
            !r.Read(&n, 4) || n < 0) {
            return false;
        }
        // Nodes are added as they arrive so that a bad count cannot ask for
        // more memory than the chunk holds.
        for (VxInt32 k = 0; k < n; k++) {
            VxInt32 nodeCode;
            VxReal v[5];
            if (!r.Read(&nodeCode, 4) || !r.Reals(v, 5)) {
                return false;
            }
            auto *node = static_cast<Vt2dPathNode *>(
                VxGrowListAddEntry(static_cast<VxGrowList *>(p->nodes)));
            if (node == nullptr) {
                return false;
            }
            node->type = nodeCode == nodeCodeMove   ? vt2dPATHNODEMOVE
                         : nodeCode == nodeCodeLine ? vt2dPATHNODELINE
                                                    : vt2dPATHNODECURVE;
            node->x = v[0];
            node->y = v[1];
            node->nx = v[2];
            node->ny = v[3];
            node->distance = v[4];
        }
        // This comes after the last node, because the loop above still adds to p->nodes as a grow
        // list.
        if (_vt2dPathMakeFixed(p) == nullptr) {
            return false;
        }
    }
    VxInt32 trail;
    return r.Read(&trail, 4);
}

} // namespace

Vt2dFont *Vt2dFontStreamRead(VxStream *stream)
{
    Vt2dFont *font = _vt2dFontCreate();
    if (font == nullptr) {
        return nullptr;
    }
    // A font stream has no chunk of its own: it is bounded by what the
    // stream holds.
    VxPayloadReader r = VxPayloadReader::Rest(stream);
    // Each failure below ends here, and whatever the font already owns goes with it. New resources
    // must therefore be stored in the font before the next step that can fail.
    auto fail = [&]() -> Vt2dFont * {
        Vt2dFontDestroy(font);
        return nullptr;
    };
    VxInt32 version;
    if (!r.Read(&version, 4) || !r.Read(&font->kind, 4) || !r.Read(&font->height, 4) ||
        !r.Read(&font->baseline, 4) || !r.Read(&font->intergap, 4) || !r.Read(&font->flags, 4) ||
        !r.Read(&font->extendedFirst, 4) || !r.Read(&font->numGlyphs, 4) ||
        !r.Read(&font->extendedCount, 4)) {
        return fail();
    }
    const VxInt32 numGlyphs = font->numGlyphs;
    font->numGlyphs = 0; // until the glyph list holds them
    // The counts come from the stream, so they are checked before they size an allocation. The
    // glyph limit of 0x8000 matches the largest signed 16-bit index, 32767.
    if (numGlyphs < 0 || numGlyphs > maxGlyphs || font->extendedCount < 0 ||
        font->extendedCount > maxExtended) {
        return fail();
    }
    if (font->extendedCount > 0) {
        const VxUInt32 bytes = VxUInt32(font->extendedCount) * 2;
        font->extendedMap = static_cast<VxInt16 *>(_vxMalloc(bytes));
        if (font->extendedMap == nullptr || !r.Read(font->extendedMap, bytes)) {
            return fail();
        }
    }
    if (!r.Read(font->charMap, sizeof(font->charMap))) {
        return fail();
    }
    if (numGlyphs > 0) {
        auto *added = static_cast<Vt2dFontGlyph *>(VxGrowListAddEntries(font->glyphs, numGlyphs));
        if (added == nullptr) {
            return fail();
        }
        // Clearing the new entries gives every glyph a null path and raster, which destroying
        // relies on if reading stops part way.
        std::memset(static_cast<void *>(added), 0, sizeof(Vt2dFontGlyph) * size_t(numGlyphs));
    }
    if (font->kind == vt2dFONTKIND_OUTLINE) {
        for (VxInt32 i = 0; i < numGlyphs; i++) {
            if (!readOutlineGlyph(r, glyphAt(font, i))) {
                return fail();
            }
        }
        font->render = _vt2dFontRenderOutline;
    } else {
        for (VxInt32 i = 0; i < numGlyphs; i++) {
            Vt2dFontGlyph *g = glyphAt(font, i);
            if (!r.Read(&g->ul, 4) || !r.Read(&g->vt, 4) || !r.Read(&g->ur, 4) ||
                !r.Read(&g->vb, 4) || !r.Read(&g->width, 4) || !r.Read(&g->textureName, 1)) {
                return fail();
            }
            g->path = nullptr;
        }
        // The dictionary follows the glyph table in the stream, so it can be looked for only after
        // all glyph records have been read. A font of this kind without one is refused.
        if (!VxStreamFindChunk(stream, vxID_TEXDICTIONARY, nullptr, nullptr)) {
            return fail();
        }
        font->texDictionary = VxTexDictionaryStreamRead(stream);
        if (font->texDictionary == nullptr) {
            return fail();
        }
        for (VxInt32 i = 0; i < numGlyphs; i++) {
            Vt2dFontGlyph *g = glyphAt(font, i);
            // A name of zero means the glyph has no texture, and its raster stays null from the
            // clearing above.
            if (g->textureName == 0) {
                continue;
            }
            // The single stored byte becomes a one-letter texture name, so 65 looks for the
            // texture "A". A name that cannot be found fails the whole font.
            const char name[2] = {char(g->textureName), 0};
            VxTexture *t = VxTexDictionaryFindNamedTexture(font->texDictionary, name);
            if (t == nullptr || t->raster == nullptr) {
                return fail();
            }
            g->raster = t->raster;
        }
        font->reserved[0] = font->reserved[1] = 0;
        font->render = Vt2dFontRenderFast;
    }
    // From here on _vt2dFontGetGlyph can find glyphs; until now the count of 0 made every lookup
    // fail.
    font->numGlyphs = numGlyphs;
    return font;
}

// ---------------------------------------------------------------------------
// Font path, read function and dictionary

const char *Vt2dFontSetPath(const char *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    // strncpy writes no terminator when the path fills the space, so the last byte is set
    // separately. A longer path is cut off.
    std::strncpy(_vt2dState.fontPath, path, vt2dFONTPATHLENGTH - 1);
    _vt2dState.fontPath[vt2dFONTPATHLENGTH - 1] = 0;
    return path;
}

VxBool Vt2dFontSetReadCallback(Vt2dFontReadFunction function)
{
    _vt2dState.fontRead = function;
    return 1;
}

Vt2dFontReadFunction Vt2dFontGetReadCallback() { return _vt2dState.fontRead; }

Vt2dFont *_vt2dFontCallReadCallback(const char *name)
{
    return _vt2dState.fontRead != nullptr ? _vt2dState.fontRead(name) : nullptr;
}

Vt2dFont *Vt2dFontDictionaryFind(const char *name)
{
    for (Vt2dFontDictionaryEntry *e = _vt2dState.fontDictionary; e != nullptr; e = e->next) {
        if (std::strcmp(e->name, name) == 0) {
            return e->font;
        }
    }
    return nullptr;
}

namespace {

Vt2dFontDictionaryEntry *findEntry(const char *name)
{
    for (Vt2dFontDictionaryEntry *e = _vt2dState.fontDictionary; e != nullptr; e = e->next) {
        if (std::strcmp(e->name, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

} // namespace

Vt2dFontDictionaryEntry *_vt2dFontDictionaryAdd(const char *name, Vt2dFont *font)
{
    // A name already present keeps its font. The font passed in is then not stored, and it stays
    // with the caller.
    if (Vt2dFontDictionaryEntry *e = findEntry(name)) {
        return e;
    }
    auto *e = static_cast<Vt2dFontDictionaryEntry *>(
        _vxFreeListEntryAlloc(_vt2dState.fontDictEntryFreeList));
    if (e == nullptr) {
        return nullptr;
    }
    const size_t n = std::strlen(name) + 1;
    // The entry keeps its own copy of the name, so the caller's string need not outlive the call.
    // _vt2dFontClose frees the copy.
    e->name = static_cast<char *>(_vxMalloc(n));
    if (e->name == nullptr) {
        _vxFreeListEntryFree(_vt2dState.fontDictEntryFreeList, e);
        return nullptr;
    }
    std::memcpy(e->name, name, n);
    e->font = font;
    // New entries go to the front, which makes the list run from newest to oldest.
    e->next = _vt2dState.fontDictionary;
    _vt2dState.fontDictionary = e;
    return e;
}

Vt2dFontDictionaryEntry *Vt2dFontDictionaryFindOrLoad(const char *name)
{
    if (Vt2dFontDictionaryEntry *e = findEntry(name)) {
        return e;
    }
    // The read callback may set another image path, so the current one is copied rather than kept
    // as a pointer. The copy holds at most 127 characters.
    char saved[128];
    const char *path = VxImageGetPath();
    std::strncpy(saved, path != nullptr ? path : "", sizeof(saved) - 1);
    saved[sizeof(saved) - 1] = 0;
    Vt2dFont *font = _vt2dFontCallReadCallback(name);
    // The path is put back before the result is tested, so a failed load restores it too.
    VxImageSetPath(saved);
    if (font == nullptr) {
        return nullptr;
    }
    Vt2dFontDictionaryEntry *e = _vt2dFontDictionaryAdd(name, font);
    if (e == nullptr) {
        // Without an entry nothing would own the freshly read font, so it is destroyed and null is
        // returned.
        Vt2dFontDestroy(font);
    }
    return e;
}

// ---------------------------------------------------------------------------
// Module life cycle

VxBool Vt2dFontSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    fontPerBlock = entriesPerBlock;
    fontBlocksAhead = blocksAhead;
    return 1;
}

VxBool Vt2dFontDictionarySetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    entryPerBlock = entriesPerBlock;
    entryBlocksAhead = blocksAhead;
    return 1;
}

VxBool _vt2dFontOpen()
{
    Vt2dState &s = _vt2dState;
    s.fontFreeList =
        VxFreeListCreatePreallocated(sizeof(Vt2dFont), fontPerBlock, 16, fontBlocksAhead, nullptr);
    s.fontDictEntryFreeList = VxFreeListCreatePreallocated(
        sizeof(Vt2dFontDictionaryEntry), entryPerBlock, 16, entryBlocksAhead, nullptr);
    std::strcpy(s.fontPath, "fonts\\");
    for (VxInt32 k = 0; k < 64; k++) {
        // Each glyph has four vertices and two triangles that share the edge from the first to the
        // last vertex. For k = 2 the indices are 8, 10, 11 and 8, 11, 9.
        const auto a = VxUInt16(4 * k);
        const VxUInt16 quad[6] = {a, VxUInt16(a + 2), VxUInt16(a + 3),
                                  a, VxUInt16(a + 3), VxUInt16(a + 1)};
        std::memcpy(&s.glyphQuadIndices[6 * k], quad, sizeof(quad));
    }
    s.extendedCodes = nullptr;
    s.extendedCodeCapacity = 0;
    s.fontDictionary = nullptr;
    s.fontRead = Vt2dFontRead;
    // If only one list could be created it is kept despite the failure result; _vt2dFontClose
    // tests each list on its own and can clean up after that.
    return s.fontFreeList != nullptr && s.fontDictEntryFreeList != nullptr;
}

VxBool _vt2dFontClose()
{
    Vt2dState &s = _vt2dState;
    for (Vt2dFontDictionaryEntry *e = s.fontDictionary; e != nullptr;) {
        // The link is read first, because the entry goes back to its free list before the loop
        // moves on.
        Vt2dFontDictionaryEntry *next = e->next;
        _vxFree(e->name);
        Vt2dFontDestroy(e->font);
        _vxFreeListEntryFree(s.fontDictEntryFreeList, e);
        e = next;
    }
    s.fontDictionary = nullptr;
    // The fonts in the dictionary must be gone before this, since Vt2dFontDestroy returns their
    // records to this list. A font outside the dictionary is not destroyed here, so its owner has
    // to do that before closing.
    if (s.fontFreeList != nullptr) {
        VxFreeListDestroy(s.fontFreeList);
        s.fontFreeList = nullptr;
    }
    if (s.fontDictEntryFreeList != nullptr) {
        VxFreeListDestroy(s.fontDictEntryFreeList);
        s.fontDictEntryFreeList = nullptr;
    }
    if (s.extendedCodes != nullptr) {
        _vxFree(s.extendedCodes);
        s.extendedCodes = nullptr;
    }
    s.extendedCodeCapacity = 0;
    return 1;
}
