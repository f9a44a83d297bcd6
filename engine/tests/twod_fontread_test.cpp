// Fonts read from metrics files written by the tests themselves, with a tiny
// raw RGBA image format registered for the bitmap fonts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "objdevice.h"
#include "twodtestsupport.h"
#include "vximage.h"
#include "vxtexture.h"

using namespace twodtest;
using vxtest::ObjDevice;
namespace fs = std::filesystem;

namespace twod_fontread_test {
namespace {

constexpr VxReal eps = 1e-5f;

// Images are served from the fixture's in-memory files under ".rgb" names.
struct Raw {
    // Pixels are stored row by row, four bytes each, so pixel (x, y) starts at byte (y * w + x) *
    // 4. The fill value goes into the alpha byte as well.
    VxInt32 w, h;
    std::vector<VxUInt8> rgba;
    Raw(VxInt32 width, VxInt32 height, VxUInt8 fill)
        : w(width), h(height), rgba(size_t(width * height * 4), fill)
    {}
    // Writes one value to all four channels, alpha included. There is no bounds check, so callers
    // must keep x below w and y below h.
    void set(VxInt32 x, VxInt32 y, VxUInt8 v)
    {
        for (int k = 0; k < 4; k++) {
            rgba[size_t((y * w + x) * 4 + k)] = v;
        }
    }
};

// Metrics files are real files on disk, while images live in the in-memory map that the registered
// "rgb" reader serves. Both are named by paths under dir, so one search path setting covers them.
// The directory carries the test's name, which keeps the files of different tests apart.
class FontFiles : public TwoDTest {
protected:
    fs::path dir;

    void SetUp() override
    {
        TwoDTest::SetUp();
        dir = fs::path(::testing::TempDir()) /
              ("fonts_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short may have left files here, and a stale metrics file could be
        // found by a test that expects a failed read.
        fs::remove_all(dir);
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        VxImageRegisterFileFormat("rgb", vxtest::fakeRead, nullptr);
        setPath({"a"});
        // These are static members and outlive a test, so they are zeroed here and again in
        // TearDown. Otherwise the raster size asked for by the padding test would carry over into
        // later tests.
        ObjDevice::wantWidth = ObjDevice::wantHeight = 0;
    }
    void TearDown() override
    {
        ObjDevice::wantWidth = ObjDevice::wantHeight = 0;
        TwoDTest::TearDown();
        fs::remove_all(dir);
    }
    // Joins the entries with ";" and ends each with "/", so {"a", "b"} becomes
    // "<dir>/a/;<dir>/b/". The new string replaces the former path.
    void setPath(const std::vector<std::string> &entries)
    {
        std::string p;
        for (const std::string &e : entries) {
            p += (p.empty() ? "" : ";") + (dir / e).string() + "/";
        }
        Vt2dFontSetPath(p.c_str());
    }
    void write(const std::string &sub, const std::string &name, const std::string &text)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it. Binary mode keeps "\n" and "\r\n" exactly as written
        // on every platform.
        std::ofstream(dir / sub / name, std::ios::binary) << text;
    }
    void writeImage(const std::string &name, const Raw &raw)
    {
        // The key is the full path under "a", so an image is found while "a" is on the search
        // path. The depth of 32 matches the four bytes per pixel in Raw.
        vxtest::fakeFiles[(dir / "a" / name).string()] = {raw.w, raw.h, 32, raw.rgba, {}};
    }
    Vt2dFontGlyph *glyphOf(Vt2dFont *font, VxInt32 code) { return _vt2dFontGetGlyph(font, code); }
};

TEST_F(FontFiles, SearchesEachPathEntryInTurn)
{
    // A header and a description line with no glyphs make a valid outline font, so the read
    // succeeds with numGlyphs 0. The file exists in "b" alone and is reached through the second
    // path entry.
    write("b", "big.met", "METRICS3\nx\n");
    setPath({"a", "b"});
    Vt2dFont *font = Vt2dFontRead("big");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->kind, vt2dFONTKIND_OUTLINE);
    EXPECT_EQ(font->numGlyphs, 0);
    Vt2dFontDestroy(font);

    setPath({"a"});
    EXPECT_EQ(Vt2dFontRead("big"), nullptr);
}

TEST_F(FontFiles, HeaderMustMatchExactly)
{
    const char *headers[] = {"METRICS3\r\n", "METRICS4\n", "", "metrics3\n"};
    for (const char *h : headers) {
        SCOPED_TRACE(h);
        // The body has the same well-formed shape for each header, which leaves the first line as
        // the reason for the failure. A carriage return before the newline is enough to spoil the
        // match.
        write("a", "f.met", std::string(h) + "desc\nxA\nbegin\nmoveto 0 0\nlineto 1 0\nend\n");
        EXPECT_EQ(Vt2dFontRead("f"), nullptr);
    }
    // The dictionary load leaves the image path as it found it.
    VxImageSetPath("keep/");
    EXPECT_EQ(Vt2dFontDictionaryFindOrLoad("absent"), nullptr);
    EXPECT_STREQ(VxImageGetPath(), "keep/");
}

TEST_F(FontFiles, OutlineGlyphsFromPathCommands)
{
    write("a", "o.met",
          "METRICS3\n"
          "an outline font\n"
          "xA\n"
          "begin\n"
          "moveto 0 0\n"
          "lineto 0.5 1\n"
          "lineto 1 0\n"
          "closepath\n"
          "moveto 0.6 0\n" // a lone moveto: dropped, but it sets the advance
          "end\n"
          "x\xC3\xA9\n" // U+00E9
          "begin\n"
          "moveto 0 0\n"
          "curveto 0 1 1 1 1 0\n"
          "nonsense 1 2\n"
          "end\n");
    Vt2dFont *font = Vt2dFontRead("o");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->numGlyphs, 2);
    EXPECT_EQ(font->render, _vt2dFontRenderOutline);
    EXPECT_TRUE(Vt2dFontIsUnicode(font));

    Vt2dFontGlyph *a = glyphOf(font, 'A');
    ASSERT_NE(a, nullptr);
    // The advance is the first value of the last path command, not the widest x. The outline
    // reaches x = 1, but the final "moveto 0.6 0" makes the width 0.6.
    EXPECT_NEAR(a->width, 0.6f, eps);
    ASSERT_NE(a->path, nullptr);
    EXPECT_EQ(a->path->next, nullptr);         // single-node sub-path removed
    // The moveto and two linetos give three nodes, and closepath adds a fourth.
    EXPECT_EQ(_vt2dPathNodeCount(a->path), 4); // closing node included
    EXPECT_EQ(a->path->closed, 1);

    Vt2dFontGlyph *e = glyphOf(font, 0xE9);
    ASSERT_NE(e, nullptr);
    // The unknown command "nonsense 1 2" is ignored. Had it counted, the width would be 1 rather
    // than 0.
    EXPECT_NEAR(e->width, 0.0f, eps); // first value of the curveto
    EXPECT_EQ(e->path->flat, 1);
    EXPECT_GT(_vt2dPathNodeCount(e->path), 4); // the curve is stored flattened
    EXPECT_EQ(glyphOf(font, 0xE8), nullptr);
    Vt2dFontDestroy(font);
}

// A glyph whose path closes before it has any node: nothing to close, the
// glyph has an empty path.
TEST_F(FontFiles, ClosingAPathWithoutNodes)
{
    write("a", "c.met",
          "METRICS3\n"
          "an outline font\n"
          "xA\n"
          "begin\n"
          "closepath\n"
          "end\n"
          "xB\n"
          "begin\n"
          "closepath\n"
          "moveto 0 0\n"
          "lineto 1 0\n"
          "lineto 1 1\n"
          "closepath\n"
          "end\n");
    Vt2dFont *font = Vt2dFontRead("c");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->numGlyphs, 2);
    Vt2dFontGlyph *a = glyphOf(font, 'A');
    ASSERT_NE(a, nullptr);
    // A null path and a path with no nodes are both accepted, so callers must cope with either
    // form.
    EXPECT_TRUE(a->path == nullptr || _vt2dPathNodeCount(a->path) == 0);
    Vt2dFontGlyph *b = glyphOf(font, 'B');
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->path, nullptr);
    // The leading closepath leaves nothing behind: the triangle after it still has three nodes
    // plus the closing one.
    EXPECT_EQ(_vt2dPathNodeCount(b->path), 4);
    EXPECT_EQ(b->path->closed, 1);
    Vt2dFontDestroy(font);
}

TEST_F(FontFiles, Utf8Decoding)
{
    struct Case {
        const char *bytes;
        VxInt32 used, code;
    };
    // Five and six byte sequences are decoded too, beyond the four byte limit of current UTF-8.
    // For E2 82 AC the payload bits are 2, 2 and 0x2C, giving 2 << 12 | 2 << 6 | 0x2C = 0x20AC.
    const Case cases[] = {
        {"A", 1, 0x41},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF8\x88\x80\x80\x80", 5, 0x200000},
        {"\xFC\x84\x80\x80\x80\x80", 6, 0x4000000},
        {"\xE2\x82", 0, -7}, // cut short by the end of the text
        {"\xFC", 0, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // A value no sequence decodes to. A truncated sequence must return 0 and leave the output
        // untouched, so -7 has to survive the call.
        VxInt32 code = -7;
        const auto n = VxInt32(std::strlen(c.bytes));
        EXPECT_EQ(_vt2dUtf8Decode(reinterpret_cast<const VxUInt8 *>(c.bytes), n, &code), c.used);
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(FontFiles, BitmapGlyphRectangles)
{
    writeImage("g.rgb", Raw(64, 32, 200));
    // After the image name and the baseline in pixels, each row holds a character code and the
    // left, top, right and bottom pixel edges. Codes may be decimal, hexadecimal or octal.
    write("a", "r.met",
          "METRICS1\n"
          "g.rgb\n"
          "8\n"
          "0x41 0 0 16 32\n"
          "66 16 0 48 32\n"
          "too few 1 2\n"
          "-5 0 0 16 32\n"      // a glyph no character reaches
          "67 0 10 16 10\n"     // no height: skipped
          "0x263A 48 0 64 32\n" // a 16-bit character
          "010 0 0 8 32\n");    // octal 8
    Vt2dFont *font = Vt2dFontRead("r");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->kind, vt2dFONTKIND_BITMAP);
    // Of the seven rows, the one with too few numbers and the one without height are dropped. The
    // negative code still makes a glyph, which leaves five.
    EXPECT_EQ(font->numGlyphs, 5);
    EXPECT_TRUE(Vt2dFontIsUnicode(font));
    EXPECT_NEAR(font->height, 32.0f, eps);
    // The map holds glyph indices, so an entry of 5 or more would point past the last glyph.
    for (VxInt16 m : font->charMap) {
        EXPECT_LT(m, 5);
    }
    EXPECT_NEAR(font->baseline, 8.0f / 32.0f, eps);
    EXPECT_EQ(font->render, Vt2dFontRenderFast);

    Vt2dFontGlyph *a = glyphOf(font, 'A');
    ASSERT_NE(a, nullptr);
    // Widths are in units of the font height: 16 pixels / 32 = 0.5. Texture coordinates are
    // divided by the image size instead, so the right edge is 16 / 64.
    EXPECT_NEAR(a->width, 0.5f, eps);
    EXPECT_NEAR(a->ur, 16.0f / 64.0f, eps);
    EXPECT_NEAR(a->vb, 1.0f, eps);
    EXPECT_EQ(a->textureName, 'a');
    ASSERT_NE(a->raster, nullptr);
    VxTexture *t = VxTexDictionaryFindNamedTexture(font->texDictionary, "a");
    ASSERT_NE(t, nullptr);
    // The glyph's raster is the very one owned by the named texture in the font's dictionary, not
    // a second copy.
    EXPECT_EQ(t->raster, a->raster);
    EXPECT_NEAR(glyphOf(font, 'B')->width, 1.0f, eps);
    EXPECT_EQ(glyphOf(font, 'C'), nullptr);
    ASSERT_NE(glyphOf(font, 0x263A), nullptr);
    EXPECT_NEAR(glyphOf(font, 8)->width, 0.25f, eps);
    EXPECT_EQ(font->extendedFirst, -1);
    // The extended range starts at -1, not at -5, and runs through 0x263A inclusive, so it spans
    // 0x263A - (-1) + 1 entries.
    EXPECT_EQ(font->extendedCount, 0x263A + 2);
    Vt2dFontDestroy(font);
}

TEST_F(FontFiles, BitmapFailuresAndEmptyFonts)
{
    write("a", "noimage.met", "METRICS1\nmissing.rgb\n8\n65 0 0 8 8\n");
    EXPECT_EQ(Vt2dFontRead("noimage"), nullptr);

    // With a blank image name no image is needed, and the result is a font without glyphs rather
    // than a failure.
    write("a", "empty.met", "METRICS1\n\n");
    Vt2dFont *font = Vt2dFontRead("empty");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->numGlyphs, 0);
    Vt2dFontDestroy(font);

    // An image name longer than its buffer is cut, not overrun.
    write("a", "long.met", "METRICS1\n" + std::string(200, 'n') + ".rgb\n8\n");
    EXPECT_EQ(Vt2dFontRead("long"), nullptr);
}

// A METRICS2 sheet: marker colour 0, cells 10 wide in bands 12 high.
Raw markerSheet(VxInt32 width, VxInt32 cellsInBand0, VxInt32 cellsInBand1)
{
    Raw raw(width, 24, 255);
    const VxInt32 cells[2] = {cellsInBand0, cellsInBand1};
    for (VxInt32 band = 0; band < 2; band++) {
        const VxInt32 y = band * 12;
        // A marker in column 0 opens each band. With three cells the band's markers stand at x =
        // 0, 10, 20, 30 and 31, so width must be greater than 10 * cells + 1.
        raw.set(0, y, 0);
        for (VxInt32 c = 1; c <= cells[band]; c++) {
            raw.set(10 * c, y, 0);
        }
        // Two adjacent markers end the band's cells.
        raw.set(10 * cells[band] + 1, y, 0);
    }
    return raw;
}

TEST_F(FontFiles, MarkerSeparatedCells)
{
    writeImage("s.rgb", markerSheet(64, 3, 2));
    // The string is split after \xA9 because a hex escape takes every hex digit that follows, and
    // the "D" would become part of it. Each text line names the cells of one band, left to right.
    write("a", "s.met",
          "METRICS2\ns.rgb\n9\nAB\n\xC3\xA9"
          "D\nEF\n");
    Vt2dFont *font = Vt2dFontRead("s");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->numGlyphs, 5);
    // Bands lie 12 rows apart and the height comes out as 10. The baseline is 9 / 10, and a cell's
    // 6 usable columns give the width 6 / 10.
    EXPECT_NEAR(font->height, 10.0f, eps);
    EXPECT_NEAR(font->baseline, 0.9f, eps);
    const VxInt32 codes[] = {'A', 'B', 0xE9, 'D', 'E'};
    for (VxInt32 i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        Vt2dFontGlyph *g = glyphOf(font, codes[i]);
        ASSERT_NE(g, nullptr);
        // Glyphs 0 to 2 are in the first band, and 3 and 4 are cells 0 and 1 of the second. For
        // 'E' that gives u from 12 / 64 to 18 / 64 and v from 14 / 24 to 22 / 24.
        const VxInt32 cell = i < 3 ? i : i - 3;
        const VxInt32 top = i < 3 ? 0 : 12;
        EXPECT_NEAR(g->ul, VxReal(10 * cell + 2) / 64.0f, eps);
        EXPECT_NEAR(g->ur, VxReal(10 * cell + 8) / 64.0f, eps);
        EXPECT_NEAR(g->vt, VxReal(top + 2) / 24.0f, eps);
        EXPECT_NEAR(g->vb, VxReal(top + 10) / 24.0f, eps);
        EXPECT_NEAR(g->width, 0.6f, eps);
        EXPECT_EQ(g->textureName, 'a');
        EXPECT_NE(g->raster, nullptr);
    }
    // The second band has two cells, so the third character named for it gets no glyph.
    EXPECT_EQ(glyphOf(font, 'F'), nullptr);
    Vt2dFontDestroy(font);
}

TEST_F(FontFiles, MarkerSheetPaddedByTheDriver)
{
    writeImage("p.rgb", markerSheet(120, 2, 0));
    write("a", "p.met", "METRICS2\np.rgb\n0\nAB\n");
    ObjDevice::wantWidth = 128;
    ObjDevice::wantHeight = 24;
    Vt2dFont *font = Vt2dFontRead("p");
    ASSERT_NE(font, nullptr);
    Vt2dFontGlyph *b = glyphOf(font, 'B');
    ASSERT_NE(b, nullptr);
    // The 120 pixel image fills only part of the 128 pixel raster, so u shrinks by 120 / 128. Cell
    // 1 starts at pixel 12, which ends up at 12 / 128.
    EXPECT_NEAR(b->ul, (12.0f / 120.0f) * (120.0f / 128.0f), eps);
    EXPECT_NEAR(b->vt, 2.0f / 24.0f, eps);
    Vt2dFontDestroy(font);
}

TEST_F(FontFiles, MarkerSheetsWithoutRoomForCellsFail)
{
    // The second marker row sits at row 1 or 2: the cells would have no
    // height left inside their border.
    for (VxInt32 rowBelow : {1, 2}) {
        SCOPED_TRACE(rowBelow);
        Raw raw(32, 8, 255);
        raw.set(0, 0, 0);
        raw.set(0, rowBelow, 0);
        // Gives the cell a right-hand marker, so the row distance is what makes the read fail. A
        // distance of 12 gives a height of 10 above, so 1 and 2 would give -1 and 0.
        raw.set(10, 0, 0);
        writeImage("t.rgb", raw);
        write("a", "t.met", "METRICS2\nt.rgb\n0\nA\n");
        EXPECT_EQ(Vt2dFontRead("t"), nullptr);
    }
    Raw single(32, 8, 255);
    single.set(0, 0, 0); // no second marker row at all
    writeImage("u.rgb", single);
    write("a", "u.met", "METRICS2\nu.rgb\n0\nA\n");
    EXPECT_EQ(Vt2dFontRead("u"), nullptr);
}

} // namespace

} // namespace twod_fontread_test
