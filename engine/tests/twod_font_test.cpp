// 2D fonts: lookup, measuring, flowing into a box, drawing through Im3D and
// outlines, the font chunk and the dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxchunk.h"
#include "twodtestsupport.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

using namespace twodtest;

namespace twod_font_test {
namespace {

// Absolute tolerance for the rounding left by summed widths and scaled positions; values that must
// survive exactly are compared with EXPECT_EQ instead.
constexpr VxReal eps = 1e-5f;

// One call of the render callback. The text is copied at call time, so a record stays valid
// whatever happens to the string the callback was given.
struct Drawn {
    std::string text;
    VxReal x, y, height;
};
// Lives outside the fixture because a render callback is a plain function pointer with no argument
// for test state. Fonts::SetUp empties it, and a test that flows several texts clears it between
// them.
std::vector<Drawn> drawn;

// Stands in for a real renderer when the layout alone is under test. It leaves the anchor where it
// was and returns the font, which reports success to the caller.
Vt2dFont *recordingRender(Vt2dFont *font, const void *string, VxV2d *anchor, Vt2dBrush *,
                          VxReal height)
{
    drawn.push_back({static_cast<const char *>(string), anchor->x, anchor->y, height});
    return font;
}

// Owns the brush and every font put in `fonts`. A test that gets a font by another route, such as
// reading a chunk, must push it there or it is not destroyed; a font handed to the dictionary must
// stay out.
class Fonts : public TwoDTest {
protected:
    Vt2dBrush *brush = nullptr;
    std::vector<Vt2dFont *> fonts;

    void SetUp() override
    {
        TwoDTest::SetUp();
        brush = Vt2dBrushCreate();
        drawn.clear();
    }
    void TearDown() override
    {
        // Fonts and brush go before the base TearDown, the reverse of SetUp, where the base is set
        // up before anything is created.
        for (Vt2dFont *f : fonts) {
            Vt2dFontDestroy(f);
        }
        Vt2dBrushDestroy(brush);
        TwoDTest::TearDown();
    }
    // A font whose glyph i is given to codes[i] with widths[i].
    Vt2dFont *makeFont(const std::vector<std::pair<VxInt32, VxReal>> &glyphs)
    {
        Vt2dFont *font = _vt2dFontCreate();
        auto *g = static_cast<Vt2dFontGlyph *>(
            VxGrowListAddEntries(font->glyphs, VxInt32(glyphs.size())));
        // Clears every field the tests do not fill in, so raster and path start out null and the
        // texture coordinates zero.
        std::memset(static_cast<void *>(g), 0, sizeof(Vt2dFontGlyph) * glyphs.size());
        for (size_t i = 0; i < glyphs.size(); i++) {
            g[i].width = glyphs[i].second;
            // charMap is indexed directly by the code and covers codes below 128. A glyph with a
            // higher code is still added but gets no entry here; tests reach such codes through
            // extendedMap.
            if (glyphs[i].first < 128) {
                font->charMap[glyphs[i].first] = VxInt16(i);
            }
        }
        // Lookup treats map entries at or above this count as no glyph, so it has to match the
        // entries added above.
        font->numGlyphs = VxInt32(glyphs.size());
        fonts.push_back(font);
        return font;
    }
    // Glyphs a-z of width 0.5 and space of width 0.25, drawing into `drawn`.
    Vt2dFont *letters()
    {
        std::vector<std::pair<VxInt32, VxReal>> g;
        for (char c = 'a'; c <= 'z'; c++) {
            g.push_back({c, 0.5f});
        }
        g.push_back({' ', 0.25f});
        Vt2dFont *font = makeFont(g);
        font->render = recordingRender;
        return font;
    }
};

// 'x' and '?' have no glyph and add neither width nor intergap, so three glyphs are counted and
// the width is 0.6 + 0.85 + 0.6 = 2.05 units. Vt2dFontGetStringWidth scales that by the height:
// 4.1 at height 2.
TEST_F(Fonts, MeasuringSkipsCharactersWithoutGlyphs)
{
    Vt2dFont *font = makeFont({{'A', 0.5f}, {'B', 0.75f}});
    Vt2dFontSetIntergapSpacing(font, 0.1f);
    VxReal w = 0;
    VxInt32 n = 0;
    Vt2dFontGetStringMetrics(font, "AxB?A", &w, &n);
    EXPECT_EQ(n, 3);
    EXPECT_NEAR(w, 0.6f + 0.85f + 0.6f, eps); // intergap after the last glyph too
    EXPECT_NEAR(Vt2dFontGetStringWidth(font, "AxB?A", 2.0f), 2.0f * w, eps);

    // 16-bit units: "AB" is the single code 0x4241, which has no glyph here.
    font->flags |= vt2dFONTFLAG_UNICODE;
    const VxUInt8 narrow[] = {'A', 'B', 0, 0};
    Vt2dFontGetStringMetrics(font, narrow, &w, &n);
    EXPECT_EQ(n, 0);
    // With the low byte first these are the codes 0x41 and 0x42, ended by a 16-bit zero. Both have
    // glyphs, so the count is 2.
    const VxUInt8 wide[] = {'A', 0, 'B', 0, 0, 0};
    Vt2dFontGetStringMetrics(font, wide, &w, &n);
    EXPECT_EQ(n, 2);
}

// The font has one glyph, so index 0 is the sole valid map value. 'Z' maps to 40 and code 301 to
// 7, both too large; 299 and 302 lie just outside the extended range of 300 to 301. All four must
// give null rather than a pointer past the glyph list.
TEST_F(Fonts, MapEntriesBeyondTheGlyphsAreNoGlyph)
{
    Vt2dFont *font = makeFont({{'A', 0.5f}});
    font->charMap['Z'] = 40;
    VxInt16 map[2] = {0, 7};
    font->extendedFirst = 300;
    font->extendedCount = 2;
    // Allocated with _vxMalloc and left to the font; the test does not free it.
    font->extendedMap = static_cast<VxInt16 *>(_vxMalloc(sizeof(map)));
    std::memcpy(font->extendedMap, map, sizeof(map));
    EXPECT_EQ(_vt2dFontGetGlyph(font, 'Z'), nullptr);
    EXPECT_NE(_vt2dFontGetGlyph(font, 300), nullptr);
    EXPECT_EQ(_vt2dFontGetGlyph(font, 301), nullptr);
    EXPECT_EQ(_vt2dFontGetGlyph(font, 302), nullptr);
    EXPECT_EQ(_vt2dFontGetGlyph(font, 299), nullptr);
}

// Box width divided by height gives a line's capacity in glyph units: 4 / 2 = 2. "ab cd" needs
// 2.25, so it breaks at the space and "cd" goes one height lower. Centring measures the first line
// with its break space, 1.25 units, so it starts at 10 + (2 - 1.25) * 1 = 10.75, while "cd" starts
// at 11.
TEST_F(Fonts, FlowBreaksLinesAtSpacesAndLineFeeds)
{
    struct Line {
        const char *text;
        VxReal x, y;
    };
    struct Case {
        const char *name;
        const char *text;
        VxInt32 justification;
        VxReal boxWidth;
        // False when the text does not fit: Vt2dFontFlow then returns null, yet the lines drawn up
        // to that point are still expected. The eight-letter word needs 4 units where 1 is
        // available and has no space to break at, so each of the six lines comes out empty.
        bool fits;
        std::vector<Line> lines;
    };
    // Height 2, box at (10, 0) 12 high: lines at y = 10, 8, 6, ... 0.
    const Case cases[] = {
        {"one line", "ab cd", 0, 10.0f, true, {{"ab cd", 10.0f, 10.0f}}},
        {"wraps at the space", "ab cd", 0, 4.0f, true, {{"ab", 10.0f, 10.0f}, {"cd", 10.0f, 8.0f}}},
        {"centred by half the free width",
         "ab cd",
         1,
         4.0f,
         true,
         {{"ab", 10.0f + (2.0f - 1.25f) * 1.0f, 10.0f},
          {"cd", 10.0f + (2.0f - 1.0f) * 1.0f, 8.0f}}},
        {"right", "ab", 2, 4.0f, true, {{"ab", 10.0f + (2.0f - 1.0f) * 2.0f, 10.0f}}},
        {"line feed", "a\nb", 0, 10.0f, true, {{"a\n", 10.0f, 10.0f}, {"b", 10.0f, 8.0f}}},
        // The third space is the break; spaces after a break are skipped.
        {"runs of spaces", "ab   cd", 0, 4.0f, true, {{"ab  ", 10.0f, 10.0f}, {"cd", 10.0f, 8.0f}}},
        {"spaces after the break",
         "ab c   de",
         0,
         4.0f,
         true,
         {{"ab c", 10.0f, 10.0f}, {"de", 10.0f, 8.0f}}},
        {"empty", "", 1, 4.0f, true, {{"", 10.0f + 2.0f, 10.0f}}},
        {"word wider than the box",
         "abcdefgh",
         0,
         2.0f,
         false,
         {{"", 10.0f, 10.0f},
          {"", 10.0f, 8.0f},
          {"", 10.0f, 6.0f},
          {"", 10.0f, 4.0f},
          {"", 10.0f, 2.0f},
          {"", 10.0f, 0.0f}}},
    };
    Vt2dFont *font = letters();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drawn.clear();
        // The box is x, y, width, height, with y at the bottom: the first line sits at 0 + 12 - 2
        // = 10.
        const VxReal box[4] = {10.0f, 0.0f, c.boxWidth, 12.0f};
        std::string before = c.text;
        Vt2dFont *result = Vt2dFontFlow(font, c.text, box, c.justification, brush, 2.0f);
        EXPECT_EQ(result, c.fits ? font : nullptr);
        // The render callback takes no length, so each line must reach it as a terminated string.
        // Whatever is done to achieve that, the caller's text has to read the same afterwards.
        EXPECT_EQ(before, c.text);
        // ASSERT rather than EXPECT, because the loop below indexes c.lines by the number of
        // recorded calls.
        ASSERT_EQ(drawn.size(), c.lines.size());
        for (size_t i = 0; i < drawn.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(drawn[i].text, c.lines[i].text);
            EXPECT_NEAR(drawn[i].x, c.lines[i].x, eps);
            EXPECT_NEAR(drawn[i].y, c.lines[i].y, eps);
            EXPECT_NEAR(drawn[i].height, 2.0f, eps);
        }
    }
}

// Each line moves down by the height, so a height of zero or less would never reach the bottom of
// the box when a word does not fit. Such heights and a null font are refused before anything is
// drawn.
TEST_F(Fonts, FlowRefusesHeightsThatCannotLeaveTheBox)
{
    Vt2dFont *font = letters();
    const VxReal box[4] = {0.0f, 0.0f, 1.0f, 4.0f};
    EXPECT_EQ(Vt2dFontFlow(font, "abcdef", box, 0, brush, 0.0f), nullptr);
    EXPECT_EQ(Vt2dFontFlow(font, "abcdef", box, 0, brush, -1.0f), nullptr);
    EXPECT_EQ(Vt2dFontFlow(nullptr, "abcdef", box, 0, brush, 1.0f), nullptr);
    EXPECT_TRUE(drawn.empty());
}

TEST_F(Fonts, TwoSpacesBreakOnlyAtTheFirst)
{
    Vt2dFont *font = letters();
    // Capacity 2.5 units: "ab  " reaches 1.5; the second space is no break,
    // the third is; "cde" overflows.
    const VxReal box[4] = {0.0f, 0.0f, 2.5f, 10.0f};
    Vt2dFontFlow(font, "ab   cde", box, 0, brush, 1.0f);
    // Guards the two index accesses below; how many further lines may be drawn is left open.
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "ab  ");
    EXPECT_EQ(drawn[1].text, "cde");
}

// Adds recorded Im3D batches and two distinct textures, which lets a test provoke a texture change
// between glyphs.
class FontDrawing : public Fonts {
protected:
    VxRaster *rasters[2] = {};

    void SetUp() override
    {
        Fonts::SetUp();
        beginRecording();
        rasters[0] = VxRasterCreate(16, 16, 32, vxRASTERTYPETEXTURE);
        rasters[1] = VxRasterCreate(16, 16, 32, vxRASTERTYPETEXTURE);
    }
    void TearDown() override
    {
        endRecording();
        // Glyphs only borrow these rasters. They are destroyed before Fonts::TearDown destroys the
        // fonts, so a font destroy that touched glyph rasters would use freed memory.
        VxRasterDestroy(rasters[0]);
        VxRasterDestroy(rasters[1]);
        Fonts::TearDown();
    }
};

// Both glyphs share a raster and so land in one batch; 'x' adds no quad. The anchor advances by
// the widths plus intergaps times the height: 3 + 1.7 * 2 = 6.4.
TEST_F(FontDrawing, Im3DGlyphQuads)
{
    Vt2dFont *font = makeFont({{'A', 0.5f}, {'B', 1.0f}});
    font->baseline = 0.25f;
    font->intergap = 0.1f;
    for (VxInt32 i = 0; i < 2; i++) {
        auto *g = static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, i));
        g->raster = rasters[0];
        g->ul = 0.1f * VxReal(i);
        g->vt = 0.2f;
        g->ur = 0.1f * VxReal(i) + 0.05f;
        g->vb = 0.7f;
    }
    VxV2d anchor = {3.0f, 4.0f};
    ASSERT_EQ(_vt2dFontRenderIm3D(font, "AxB", &anchor, brush, 2.0f), font);
    EXPECT_NEAR(anchor.x, 3.0f + (0.6f + 1.1f) * 2.0f, eps);
    ASSERT_EQ(batches.size(), 1u);
    const Batch &b = batches[0];
    EXPECT_EQ(b.primType, VxUInt32(vxPRIMTYPETRILIST));
    // Masked so that other flags may be set without failing the test.
    EXPECT_EQ(b.flags & (vxIM3D_VERTEXUV | vxIM3D_NOCLIP), vxIM3D_VERTEXUV | vxIM3D_NOCLIP);
    ASSERT_EQ(b.vertices.size(), 8u);
    // Each quad's vertices run bottom left, top left, bottom right, top right, and its two
    // triangles share the diagonal from the first to the last. The second quad repeats the pattern
    // with 4 added.
    const std::vector<VxUInt16> indices = {0, 2, 3, 0, 3, 1, 4, 6, 7, 4, 7, 5};
    EXPECT_EQ(b.indices, indices);
    // Glyph B starts after A's width and the intergap; quads are 1 high.
    const VxReal xs[8] = {0, 0, 0.5f, 0.5f, 0.6f, 0.6f, 1.6f, 1.6f};
    const VxReal ys[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (size_t k = 0; k < 8; k++) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(b.vertices[k].objVertex.x, xs[k], eps);
        EXPECT_NEAR(b.vertices[k].objVertex.y, ys[k], eps);
    }
    // Vertex 4 is B's bottom left and takes ul and vb; vertex 7 is its top right and takes ur and
    // vt. The texture's v therefore runs against glyph y.
    EXPECT_NEAR(b.vertices[4].u, 0.1f, eps);
    EXPECT_NEAR(b.vertices[4].v, 0.7f, eps);
    EXPECT_NEAR(b.vertices[7].u, 0.15f, eps);
    EXPECT_NEAR(b.vertices[7].v, 0.2f, eps);
    // The device matrix places glyph space at anchor + height * (x, y - baseline).
    VxMatrix expected;
    Vt2dCTMPush();
    Vt2dCTMTranslate(3.0f, 4.0f);
    Vt2dCTMScale(2.0f, 2.0f);
    Vt2dCTMTranslate(0.0f, -0.25f);
    // Copied before the pop, because the device matrix depends on the current transform. A
    // glyph-space y of 0 ends up at 4 + 2 * (0 - 0.25) = 3.5.
    expected = *_vt2dCTMGetDeviceMatrix();
    Vt2dCTMPop();
    EXPECT_NEAR(b.matrix.pos.x, expected.pos.x, eps);
    EXPECT_NEAR(b.matrix.pos.y, expected.pos.y, eps);
    EXPECT_NEAR(b.matrix.right.x, expected.right.x, eps);
}

// A batch holds at most 64 quads: exactly 64 must not leave an empty second batch, and 65 spill
// one quad over. In "AABA" the last A returns to the first texture but still opens a third batch,
// since drawing order is kept.
TEST_F(FontDrawing, Im3DBatchesSplitAtSixtyFourQuadsAndTextureChanges)
{
    Vt2dFont *font = makeFont({{'A', 0.5f}, {'B', 0.5f}});
    static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, 0))->raster = rasters[0];
    static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, 1))->raster = rasters[1];
    struct Case {
        std::string text;
        std::vector<size_t> quads;
    };
    const Case cases[] = {
        {std::string(64, 'A'), {64}},
        {std::string(65, 'A'), {64, 1}},
        {"AABA", {2, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.size());
        // Recording accumulates, so the batches of the previous case have to go first.
        batches.clear();
        VxV2d anchor = {0, 0};
        _vt2dFontRenderIm3D(font, c.text.c_str(), &anchor, brush, 1.0f);
        ASSERT_EQ(batches.size(), c.quads.size());
        for (size_t i = 0; i < batches.size(); i++) {
            EXPECT_EQ(batches[i].vertices.size(), 4 * c.quads[i]);
            EXPECT_EQ(batches[i].indices.size(), 6 * c.quads[i]);
        }
    }
}

// The gradient spans the whole string, not each glyph. The colours belong to the corners (0,0),
// (1,0), (1,1) and (0,1), so red follows u up to 200 and green follows v up to 100; halfway along
// the bottom edge red is 100 and green 0.
TEST_F(FontDrawing, GradientColoursFollowTheString)
{
    Vt2dFont *font = makeFont({{'A', 1.0f}});
    const VxRGBA a = {0, 0, 0, 255}, b = {200, 0, 0, 255}, c = {200, 100, 0, 255},
                 d = {0, 100, 0, 255};
    Vt2dBrushSetColours(brush, &a, &b, &c, &d);
    brush->flags |= vt2dBRUSHFLAG_GRADIENT;
    VxV2d anchor = {0, 0};
    _vt2dFontRenderIm3D(font, "AA", &anchor, brush, 1.0f);
    ASSERT_EQ(batches.size(), 1u);
    const auto &v = batches[0].vertices;
    // Second glyph: left u = 0.5, right u = 1; bottom v = 0, top v = 1.
    EXPECT_EQ(v[4].colour.red, 100);
    EXPECT_EQ(v[4].colour.green, 0);
    EXPECT_EQ(v[5].colour.green, 100);
    EXPECT_EQ(v[7].colour.red, 200);
    EXPECT_EQ(v[7].colour.green, 100);
}

std::vector<VxV2d> strokeOrigins;
// Replaces the stroke function and notes the translation in force during the call. It has to be
// read here, because the transform is back to its old state once the string has been shown.
Vt2dPath *recordStroke(Vt2dPath *path, Vt2dBrush *)
{
    VxV2d origin = {Vt2dCTMGetMatrix()->pos.x, Vt2dCTMGetMatrix()->pos.y};
    strokeOrigins.push_back(origin);
    return path;
}

// The second A starts one advance after the first, at 1 + 2 * (0.5 + 0.25) = 2.5, as neither B nor
// the unmapped 'x' moves it. Unlike the Im3D renderer, this one leaves the caller's anchor
// unchanged, and the transform is restored as well.
TEST_F(FontDrawing, OutlineGlyphsAreStrokedSideBySide)
{
    strokeOrigins.clear();
    Vt2dPathSetStrokeFastFunction(recordStroke);
    Vt2dFont *font = makeFont({{'A', 0.5f}, {'B', 0.5f}});
    font->render = _vt2dFontRenderOutline;
    for (VxInt32 i = 0; i < 2; i++) {
        auto *g = static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, i));
        // Both glyphs get a path, so B would be stroked too if its raster were ignored.
        g->path = Vt2dPathCreate();
        Vt2dPathMoveto(g->path, 0, 0);
        Vt2dPathLineto(g->path, 0.5f, 0);
        Vt2dPathFlatten(g->path);
    }
    // B has a raster: it is skipped entirely and does not advance.
    static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, 1))->raster = rasters[0];
    VxV2d anchor = {1.0f, 0.0f};
    font->baseline = 0.5f;
    font->intergap = 0.25f;
    ASSERT_EQ(Vt2dFontShow(font, "ABxA", &anchor, brush, 2.0f), font);
    Vt2dPathSetStrokeFastFunction(nullptr);
    ASSERT_EQ(strokeOrigins.size(), 2u);
    EXPECT_NEAR(strokeOrigins[0].x, 1.0f, eps);
    EXPECT_NEAR(strokeOrigins[0].y, -1.0f, eps); // baseline 0.5 of height 2
    EXPECT_NEAR(strokeOrigins[1].x, 1.0f + 2.0f * 0.75f, eps);
    EXPECT_NEAR(strokeOrigins[1].y, -1.0f, eps);
    EXPECT_NEAR(anchor.x, 1.0f, eps);
    EXPECT_EQ(Vt2dCTMGetMatrix()->pos.x, 0.0f);
}

class FontChunks : public Fonts {
protected:
    std::vector<VxUInt8> bytes;

    // Fills `bytes` with the whole chunk, header included. Closing the memory stream hands over
    // its buffer, which is copied and then released with _vxFree.
    bool writeFont(Vt2dFont *font)
    {
        VxMemory mem{nullptr, 0};
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &mem);
        const bool ok = Vt2dFontStreamWrite(font, s) != nullptr;
        VxMemory out{nullptr, 0};
        VxStreamClose(s, &out);
        bytes.assign(out.base, out.base + out.byteLength);
        _vxFree(out.base);
        return ok;
    }
    // Reads the chunk back from `bytes` limited to `length` bytes.
    Vt2dFont *readFont(size_t length)
    {
        VxMemory mem{bytes.data(), VxUInt32(length)};
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &mem);
        Vt2dFont *font = nullptr;
        VxUInt32 len = 0;
        // Moves the stream past the chunk header; Vt2dFontStreamRead starts at the contents.
        if (VxStreamFindChunk(s, vt2dID_FONT, &len, nullptr)) {
            font = Vt2dFontStreamRead(s);
        }
        VxStreamClose(s, &mem);
        return font;
    }
    // Covers the optional parts of the chunk: an extended map with one used and one empty entry, a
    // glyph whose path has two subpaths (a rectangle and an open line), and a glyph with no path
    // at all.
    Vt2dFont *outlineFont()
    {
        Vt2dFont *font = makeFont({{'A', 0.5f}, {'B', 0.75f}});
        font->render = _vt2dFontRenderOutline;
        font->intergap = 0.125f;
        font->baseline = 0.25f;
        font->flags = vt2dFONTFLAG_UNICODE;
        font->extendedFirst = 0x100;
        font->extendedCount = 2;
        // Four bytes hold two VxInt16 entries: code 0x100 gives glyph 1, which is B, and 0x101
        // gives none.
        font->extendedMap = static_cast<VxInt16 *>(_vxMalloc(4));
        font->extendedMap[0] = 1;
        font->extendedMap[1] = -1;
        auto *a = static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, 0));
        a->path = Vt2dPathCreate();
        Vt2dPathRect(a->path, 0, 0, 0.5f, 1);
        Vt2dPathMoveto(a->path, 0.1f, 0.1f);
        Vt2dPathLineto(a->path, 0.2f, 0.2f);
        _vt2dPathMakeFixed(a->path);
        return font;
    }
};

TEST_F(FontChunks, OutlineFontRoundTrip)
{
    Vt2dFont *font = outlineFont();
    ASSERT_TRUE(writeFont(font));
    VxChunkHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    EXPECT_EQ(header.type, vt2dID_FONT);
    // The stored length leaves out the 12-byte header, which is why the damage test adds 12 to get
    // the full size.
    EXPECT_EQ(header.length, Vt2dFontStreamGetSize(font));

    Vt2dFont *back = readFont(bytes.size());
    ASSERT_NE(back, nullptr);
    fonts.push_back(back);
    EXPECT_EQ(back->kind, vt2dFONTKIND_OUTLINE);
    EXPECT_EQ(back->render, _vt2dFontRenderOutline);
    EXPECT_EQ(back->numGlyphs, 2);
    EXPECT_EQ(back->flags, vt2dFONTFLAG_UNICODE);
    EXPECT_NEAR(back->intergap, 0.125f, eps);
    EXPECT_NEAR(back->baseline, 0.25f, eps);
    EXPECT_EQ(back->charMap['A'], 0);
    EXPECT_EQ(back->charMap['C'], -1);
    // Comparing pointers shows that both codes lead to the same glyph entry, not to two equal
    // ones.
    EXPECT_EQ(_vt2dFontGetGlyph(back, 0x100), _vt2dFontGetGlyph(back, 'B'));
    const Vt2dFontGlyph *a = _vt2dFontGetGlyph(back, 'A');
    ASSERT_NE(a->path, nullptr);
    ASSERT_NE(a->path->next, nullptr);
    EXPECT_EQ(a->path->next->next, nullptr);
    const Vt2dFontGlyph *orig = _vt2dFontGetGlyph(font, 'A');
    ASSERT_EQ(_vt2dPathNodeCount(a->path), _vt2dPathNodeCount(orig->path));
    EXPECT_EQ(a->path->closed, orig->path->closed);
    for (VxInt32 k = 0; k < _vt2dPathNodeCount(a->path); k++) {
        EXPECT_EQ(_vt2dPathNodes(a->path)[k].type, _vt2dPathNodes(orig->path)[k].type);
        // Compared without tolerance: coordinates must come back from the stream unchanged.
        EXPECT_EQ(_vt2dPathNodes(a->path)[k].x, _vt2dPathNodes(orig->path)[k].x);
    }
    EXPECT_EQ(_vt2dFontGetGlyph(back, 'B')->path, nullptr);
}

TEST_F(FontChunks, DamagedChunksFailWithoutLeaks)
{
    Vt2dFont *font = outlineFont();
    ASSERT_TRUE(writeFont(font));
    const size_t full = 12 + Vt2dFontStreamGetSize(font);
    // Every truncation fails.
    for (size_t cut = 12; cut < full; cut += 7) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(readFont(cut), nullptr);
    }
    // Counts that the chunk cannot hold.
    struct Patch {
        size_t offset;
        VxInt32 value;
    };
    // Offsets are the 12-byte header plus the field's place in the contents. Negative counts must
    // be rejected, and so must 0x7FFFFFFF, which overflows 32 bits as soon as it is multiplied by
    // an entry size of 2 or more.
    const Patch patches[] = {
        {12 + 28, -1}, // glyph count
        {12 + 28, 0x7FFFFFFF},
        {12 + 32, -5}, // extended count
        {12 + 32, 0x7FFFFFFF},
    };
    // Every patch starts from this intact copy, so each failure comes from a single damaged field.
    const std::vector<VxUInt8> good = bytes;
    for (const Patch &p : patches) {
        SCOPED_TRACE(p.value);
        bytes = good;
        std::memcpy(&bytes[p.offset], &p.value, 4);
        EXPECT_EQ(readFont(bytes.size()), nullptr);
    }
    // A node count far beyond the chunk: the read stops at the chunk's end.
    bytes = good;
    // Comes to 332 and holds only for outlineFont: the 4 matches its two extended entries and the
    // 256 the 128 two-byte entries of charMap. A change to the chunk layout or to that font must
    // be carried over here.
    const size_t nodeCount = 12 + 36 + 4 + 256 + 8 + 16;
    VxInt32 huge = 0x10000000;
    std::memcpy(&bytes[nodeCount], &huge, 4);
    EXPECT_EQ(readFont(bytes.size()), nullptr);
}

// Rasters are not compared with the original's: the font read back has its own dictionary, and its
// glyph must point into that one. The source font's render function was never set here, so the
// expected Vt2dFontRenderFast follows from the bitmap kind.
TEST_F(FontChunks, BitmapFontTexturesComeBackByName)
{
    Vt2dFont *font = makeFont({{'A', 0.5f}});
    font->kind = vt2dFONTKIND_BITMAP;
    font->texDictionary = VxTexDictionaryCreate();
    VxTexture *t = VxTextureCreate(VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE));
    VxTextureSetName(t, "a");
    VxTexDictionaryAddTexture(font->texDictionary, t);
    auto *g = static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, 0));
    g->textureName = 'a';
    g->raster = t->raster;
    g->ur = 0.5f;
    ASSERT_TRUE(writeFont(font));
    Vt2dFont *back = readFont(bytes.size());
    ASSERT_NE(back, nullptr);
    fonts.push_back(back);
    EXPECT_EQ(back->render, Vt2dFontRenderFast);
    const Vt2dFontGlyph *a = _vt2dFontGetGlyph(back, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->raster, nullptr);
    EXPECT_EQ(a->raster, VxTexDictionaryFindNamedTexture(back->texDictionary, "a")->raster);
    EXPECT_NEAR(a->ur, 0.5f, eps);

    // A glyph naming a texture the dictionary lacks fails the read.
    g->textureName = 'q';
    ASSERT_TRUE(writeFont(font));
    EXPECT_EQ(readFont(bytes.size()), nullptr);
}

Vt2dFont *countingReads(const char *name);
std::vector<std::string> readNames;
// Records each load and deliberately changes the image path, as a reader might, so the test can
// tell whether the dictionary puts it back. The name "none" plays a font that cannot be loaded.
Vt2dFont *countingReads(const char *name)
{
    readNames.push_back(name);
    VxImageSetPath("changed/");
    if (std::strcmp(name, "none") == 0) {
        return nullptr;
    }
    return _vt2dFontCreate();
}

// The recorded names prove the caching: the second request for "hud" causes no read. "HUD" is
// missing from them because Vt2dFontDictionaryFind only searches, and does so by exact case. The
// path must be restored after a failed load too.
TEST_F(Fonts, DictionaryLoadsOnceAndRestoresTheImagePath)
{
    readNames.clear();
    EXPECT_EQ(Vt2dFontGetReadCallback(), Vt2dFontRead);
    Vt2dFontSetReadCallback(countingReads);
    VxImageSetPath("images/");
    Vt2dFontDictionaryEntry *e = Vt2dFontDictionaryFindOrLoad("hud");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "hud");
    EXPECT_STREQ(VxImageGetPath(), "images/");
    EXPECT_EQ(Vt2dFontDictionaryFindOrLoad("hud"), e);
    EXPECT_EQ(Vt2dFontDictionaryFind("hud"), e->font);
    EXPECT_EQ(Vt2dFontDictionaryFind("HUD"), nullptr);
    EXPECT_EQ(Vt2dFontDictionaryFindOrLoad("none"), nullptr);
    EXPECT_STREQ(VxImageGetPath(), "images/");
    EXPECT_EQ(readNames, (std::vector<std::string>{"hud", "none"}));
    // Adding an existing name hands back the entry and adds nothing.
    EXPECT_EQ(_vt2dFontDictionaryAdd("hud", nullptr), e);
    // The font belongs to the dictionary now; closing the toolkit frees it.
}

} // namespace

} // namespace twod_font_test
