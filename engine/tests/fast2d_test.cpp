// The 2D toolkit's fast strokes, fills and text through the PS2 2D pipes,
// drawn on the console and checked on the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pipe/p2/vxrenderstate.h"
#include "plcore/vxchunk.h"
#include "ps2worldfixture.h"
#include "fast2dsupport.h"
#include "ps2worldsupport.h"
#include "objdevice.h"
#include "ps2/testing/temp_dir.h"
#include "tool/2d/vt2d.h"
#include "vpfast2d.h"
#include "vppds2d.h"
#include "vximage.h"
#include "vxraster.h"

using namespace skytest;

namespace fast2d_test {
namespace {

constexpr VxRGBA kRed{220, 30, 30, 255}, kGreen{30, 220, 30, 255}, kPureRed{255, 0, 0, 255};

// A horizontal row of pixels 100-540 at y 200: 41 points.
void rowPath(Toolkit &t)
{
    const VxV2d start = t.at(100, 200);
    Vt2dPathMoveto(t.path, start.x, start.y);
    for (int i = 1; i <= 40; i++) {
        const VxV2d p = t.at(100 + 11.0f * VxReal(i), 200);
        Vt2dPathLineto(t.path, p.x, p.y);
    }
}

} // namespace

// Sub-paths of more than 40 points add a vertex for every further batch of
// 39: the pipe repeats each batch's last node at the start of the next.
TEST(Fast2D, StrokeExtraVertices)
{
    const std::pair<VxInt32, VxInt32> cases[] = {{0, 0},  {1, 0},  {40, 0},  {41, 1},
                                                 {79, 1}, {80, 2}, {118, 2}, {119, 3}};
    for (const auto &[n, extra] : cases) {
        EXPECT_EQ(_vt2dStrokeExtraVertices(n), extra) << n << " points";
    }
}

// A 41-point stroke through the toolkit's stroke entry draws its band, as
// wide as the Im3D stroke draws it, in one pipe run of 42 vertices.
TEST(Fast2D, StrokeThroughTheToolkit)
{
    OnPs2World(
        [] {
            Toolkit t;
            rowPath(t);
            t.colour(kRed);
            t.brush->width = 4 * t.unitY(); // a band of 8 rows
            const ps2::gs::Picture &fast =
                t.frame([&] { EXPECT_EQ(Vt2dPathStroke(t.path, t.brush), t.path); });
            const Vt2dPipeState &s = *_vt2dPipeState();
            EXPECT_EQ(s.vertexCount, 42u);
            EXPECT_EQ(s.batchCount, 1u);
            EXPECT_EQ(s.brush->width, 2 * t.brush->width);
            const std::vector<std::pair<float, float>> inside = {
                {102, 200}, {320, 197}, {320, 203}, {538, 200}, {529, 201}};
            const std::vector<std::pair<float, float>> outside = {
                {320, 193}, {320, 207}, {90, 200}, {550, 200}};
            for (auto [x, y] : inside) {
                SCOPED_TRACE(testing::Message() << "inside " << x << ", " << y);
                expectNear(pixel(fast, x, y), kRed, 2);
            }
            for (auto [x, y] : outside) {
                SCOPED_TRACE(testing::Message() << "outside " << x << ", " << y);
                expectNear(pixel(fast, x, y), kBackground, 0);
            }
            const ps2::gs::Picture &im3d =
                t.frame([&] { EXPECT_EQ(_vt2dPathStrokeIm3D(t.path, t.brush), t.path); });
            for (auto [x, y] : inside) {
                expectNear(pixel(im3d, x, y), kRed, 2);
            }
            for (auto [x, y] : outside) {
                expectNear(pixel(im3d, x, y), kBackground, 0);
            }

            EXPECT_EQ(Vt2dPathStrokeFast(nullptr, t.brush), nullptr);
            EXPECT_EQ(Vt2dPathStrokeFast(t.path, nullptr), nullptr);
        },
        8 << 20, true);
}

// A closed square fills its inside; sub-paths of one and two points still
// send four vertices, all from the sub-path's own points; a frame without
// height gives a factor of 0, not infinity.
TEST(Fast2D, FillSquareAndShortSubPaths)
{
    OnPs2World(
        [] {
            Toolkit t;
            t.colour(kGreen);
            const VxV2d a = t.at(200, 100), b = t.at(400, 300);
            Vt2dPathRect(t.path, std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                         std::fabs(b.y - a.y));
            const ps2::gs::Picture &p =
                t.frame([&] { EXPECT_EQ(Vt2dPathFillFast(t.path, t.brush), t.path); });
            EXPECT_EQ(_vt2dPipeState()->vertexCount, 4u) << "five points, the last closing";
            for (auto [x, y] : std::vector<std::pair<float, float>>{
                     {205, 105}, {395, 105}, {205, 295}, {395, 295}, {300, 200}}) {
                SCOPED_TRACE(testing::Message() << "inside " << x << ", " << y);
                expectNear(pixel(p, x, y), kGreen, 2);
            }
            for (auto [x, y] : std::vector<std::pair<float, float>>{
                     {195, 200}, {405, 200}, {300, 95}, {300, 305}}) {
                SCOPED_TRACE(testing::Message() << "outside " << x << ", " << y);
                expectNear(pixel(p, x, y), kBackground, 0);
            }

            struct Case {
                const char *name;
                int points;
            };
            for (const Case &c : {Case{"one point", 1}, Case{"two points", 2}}) {
                SCOPED_TRACE(c.name);
                Vt2dPath *few = Vt2dPathCreate();
                for (int i = 0; i < c.points; i++) {
                    const VxV2d q = t.at(100 + 50.0f * VxReal(i), 50);
                    i == 0 ? Vt2dPathMoveto(few, q.x, q.y) : Vt2dPathLineto(few, q.x, q.y);
                }
                t.frame([&] { EXPECT_EQ(Vt2dPathFillFast(few, t.brush), few); });
                const Vt2dPipeState &s = *_vt2dPipeState();
                EXPECT_EQ(s.vertexCount, 4u);
                const Vt2dPathNode *nodes = _vt2dPathNodes(few);
                for (const Vt2dPathNode *n : {s.nodes, s.nodes + 1, s.backNode, s.backNode - 1}) {
                    const bool own = std::fabs(n->x - nodes[0].x) < 1e-4f ||
                                     std::fabs(n->x - nodes[c.points - 1].x) < 1e-4f;
                    EXPECT_TRUE(own) << n->x;
                }
                EXPECT_EQ(s.fillFrame[3], 0.0f) << "no height";
                EXPECT_TRUE(std::isfinite(s.fillFrame[2]));
                Vt2dPathDestroy(few);
            }
        },
        8 << 20, true);
}

namespace {

// A 64 x 64 texture: left half red, right half green.
VxRaster *halvesRaster()
{
    VxImage *image = VxImageCreate(64, 64, 32);
    VxImageAllocatePixels(image);
    for (VxUInt32 y = 0; y < 64; y++) {
        for (VxUInt32 x = 0; x < 64; x++) {
            const VxRGBA c = x < 32 ? kRed : kGreen;
            const VxUInt8 rgba[4] = {c.red, c.green, c.blue, 255};
            std::memcpy(image->pixels + y * image->stride + 4 * x, rgba, 4);
        }
    }
    VxRaster *raster = VxRasterCreate(64, 64, 32, vxRASTERTYPETEXTURE | 0x500);
    VxRasterSetFromImage(raster, image);
    VxImageDestroy(image);
    return raster;
}

} // namespace

// "AB" through the toolkit's fast text entry draws both glyphs and moves the
// anchor past them; glyphs on one raster are one pipe run, a raster change
// starts another; characters without a glyph are skipped.
TEST(Fast2D, TextRunsAndAnchor)
{
    OnPs2World(
        [] {
            Toolkit t;
            VxRaster *halves = halvesRaster();
            VxRaster *other = halvesRaster();
            Vt2dFont *font = _vt2dFontCreate();
            auto *g = static_cast<Vt2dFontGlyph *>(VxGrowListAddEntries(font->glyphs, 3));
            std::memset(static_cast<void *>(g), 0, 3 * sizeof(Vt2dFontGlyph));
            g[0] = {1.0f, halves, 0.0f, 0.0f, 0.5f, 1.0f, nullptr, 0};  // A: red half
            g[1] = {0.75f, halves, 0.5f, 0.0f, 1.0f, 1.0f, nullptr, 0}; // B: green half
            g[2] = {0.5f, other, 0.0f, 0.0f, 0.5f, 1.0f, nullptr, 0};   // C: other raster
            font->charMap['A'] = 0;
            font->charMap['B'] = 1;
            font->charMap['C'] = 2;
            font->numGlyphs = 3;
            font->intergap = 0.25f;
            font->render = Vt2dFontRenderFast;
            t.colour({255, 255, 255, 255});

            const VxReal height = 40 * t.unit(); // glyphs 40 px across per unit of advance
            const VxV2d start = t.at(100, 300);  // the baseline's left end
            VxV2d anchor = start;
            const ps2::gs::Picture &p = t.frame([&] {
                EXPECT_EQ(Vt2dFontRenderFast(font, "A?B", &anchor, t.brush, height), font);
            });
            const VxReal advance = 1.0f + 0.25f + 0.75f + 0.25f;
            EXPECT_NEAR(anchor.x - start.x, advance * height, 1e-4f);
            EXPECT_NEAR(_vt2dPipeState()->penOffset, advance, 1e-5f) << "one run";
            expectNear(pixel(p, 120, 280), kRed, 3);   // A: 40 px wide from 100
            expectNear(pixel(p, 165, 280), kGreen, 3); // B: 30 px from 150
            expectNear(pixel(p, 145, 280), kBackground, 0);
            expectNear(pixel(p, 120, 310), kBackground, 0); // below the baseline
            expectNear(pixel(p, 200, 280), kBackground, 0);

            anchor = start;
            t.frame([&] {
                EXPECT_EQ(Vt2dFontRenderFast(font, "ABC", &anchor, t.brush, height), font);
            });
            EXPECT_NEAR(_vt2dPipeState()->penOffset, 0.5f + 0.25f, 1e-5f)
                << "C is a run of its own";
            EXPECT_NEAR(anchor.x - start.x, (advance + 0.75f) * height, 1e-4f);

            EXPECT_EQ(Vt2dFontStringDrawFast(font, nullptr, &anchor, t.brush, height), font);
            EXPECT_EQ(Vt2dFontStringDrawFast(nullptr, "A", &anchor, t.brush, height), nullptr);
            Vt2dFontDestroy(font);
            VxRasterDestroy(halves);
            VxRasterDestroy(other);
        },
        8 << 20, true);
}

// A scene built through the API: a 100 x 60 rectangle filled red and
// outlined white 4 px wide, drawn through the atomic of its shape; a second
// shape sharing that node set 200 px to the right; "AB" in a font read by
// name from its metrics file; a pick region. Written as a scene chunk and read back, it draws the
// same frame and its two shapes share one node set again.
TEST(Fast2D, SceneOfShapesTextAndPickRegion)
{
    OnPs2World(
        [] {
            Toolkit t;
            // The font comes from a metrics file: "A" the left 32 x 32 of a
            // 64 x 32 picture (red), "B" the next 24 columns (green).
            ps2::testing::TempDir dir("scenefont");
            dir.Write("scenefont.met", std::string_view("METRICS1\nhalves.rgb\n0\n"
                                                        "0x41 0 0 32 32\n0x42 32 0 56 32\n"));
            dir.Write("halves.rgb", std::string_view("picture served from memory"));
            vxtest::FakeFile halves{64, 32, 32, {}, {}};
            for (VxInt32 y = 0; y < 32; y++) {
                for (VxInt32 x = 0; x < 64; x++) {
                    const VxRGBA c = x < 32 ? kRed : kGreen;
                    halves.pixels.insert(halves.pixels.end(), {c.red, c.green, c.blue, 255});
                }
            }
            vxtest::fakeFiles[(dir / "halves.rgb").string()] = halves;
            VxImageRegisterFileFormat("rgb", vxtest::fakeRead, nullptr);
            Vt2dFontSetPath((dir.path().string() + "/").c_str());

            const VxV2d a = t.at(200, 100), b = t.at(300, 160);
            const VxReal x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
            Vt2dShape *shape = Vt2dShapeCreate();
            Vt2dPath *inside = Vt2dPathCreate();
            Vt2dPathRect(inside, x0, y0, std::fabs(b.x - a.x), std::fabs(b.y - a.y));
            Vt2dPath *outline = Vt2dPathDuplicate(inside);
            t.colour(kPureRed);
            Vt2dShapeAddNode(shape, vt2dSHAPENODE_FILLED, inside, t.brush);
            Vt2dBrush *white = Vt2dBrushCreate();
            white->width = 2 * t.unit(); // a band of 4 px
            Vt2dShapeAddNode(shape, 0, outline, white);
            Vt2dBrushDestroy(white);
            Vt2dShapeEndEdit(shape);

            Vt2dScene *scene = Vt2dSceneCreate();
            Vt2dShape *second = Vt2dObjectCopy(nullptr, shape);
            Vt2dObjectTranslate(second, t.at(400, 0).x - t.at(200, 0).x, 0);
            Vt2dSceneAddChild(scene, shape);
            Vt2dSceneAddChild(scene, second);
            Vt2dString *text = Vt2dSceneCreateChildString(scene, "AB", "scenefont");
            ASSERT_NE(text, nullptr);
            const VxV2d pen = t.at(100, 300);
            Vt2dObjectTranslate(text, pen.x, pen.y);
            text->data.string.height = 40 * t.unit();
            Vt2dPickRegion *region = Vt2dSceneCreateChildPickRegion(scene);
            Vt2dPathRect(Vt2dPickRegionGetPath(region), x0, y0, 1, 1);
            Vt2dSceneEndEdit(scene);

            auto check = [&](const ps2::gs::Picture &p) {
                for (auto [x, y] : std::vector<std::pair<float, float>>{
                         {250, 130}, {210, 110}, {290, 150}, {450, 130}}) {
                    SCOPED_TRACE(testing::Message() << "inside " << x << ", " << y);
                    expectNear(pixel(p, x, y), kPureRed, 3);
                }
                for (auto [x, y] : std::vector<std::pair<float, float>>{
                         {250, 100}, {200, 130}, {300, 130}, {250, 160}, {400, 130}}) {
                    SCOPED_TRACE(testing::Message() << "outline " << x << ", " << y);
                    expectNear(pixel(p, x, y), {255, 255, 255, 255}, 3);
                }
                expectNear(pixel(p, 120, 280), kRed, 3);   // A: 40 px wide from 100
                expectNear(pixel(p, 155, 280), kGreen, 3); // B: 30 px from 140, no gap
                expectNear(pixel(p, 175, 280), kBackground, 0);
                expectNear(pixel(p, 350, 130), kBackground, 0);
            };
            const uint64_t drawn = [&] {
                const ps2::gs::Picture &p = t.frame([&] { Vt2dSceneRender(scene); });
                check(p);
                return p.Hash();
            }();
            const VxV2d hit = t.at(200.5f, 100.5f);
            EXPECT_TRUE(Vt2dPickRegionContainsPoint(Vt2dSceneGetChild(scene, 3), &hit));

            VxMemory m{nullptr, 0};
            VxStream *out = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
            ASSERT_EQ(Vt2dSceneStreamWrite(scene, out), scene);
            VxStreamClose(out, &m);
            VxStream *in = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
            ASSERT_TRUE(VxStreamFindChunk(in, vt2dID_SCENE, nullptr, nullptr));
            Vt2dScene *back = Vt2dSceneStreamRead(in);
            VxStreamClose(in, nullptr);
            _vxFree(m.base);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(Vt2dSceneGetChild(back, 0)->data.shape.nodeSet,
                      Vt2dSceneGetChild(back, 1)->data.shape.nodeSet);
            const ps2::gs::Picture &again = t.frame([&] { Vt2dSceneRender(back); });
            check(again);
            EXPECT_EQ(again.Hash(), drawn);

            Vt2dSceneDestroy(back);
            Vt2dSceneDestroy(scene);
            vxtest::fakeFiles.clear();
        },
        8 << 20, true);
}

namespace {

// A horizontal line of n points across pixels 50-590 at row 200, and a
// circle of n points about pixel (320, 330), radius 80 pixels.
Vt2dPath *longLine(const Toolkit &t, int n)
{
    Vt2dPath *p = Vt2dPathCreate();
    for (int i = 0; i < n; i++) {
        const VxV2d q = t.at(50 + 540.0f * VxReal(i) / VxReal(n - 1), 200);
        i == 0 ? Vt2dPathMoveto(p, q.x, q.y) : Vt2dPathLineto(p, q.x, q.y);
    }
    return p;
}

Vt2dPath *longCircle(const Toolkit &t, int n)
{
    Vt2dPath *p = Vt2dPathCreate();
    for (int i = 0; i <= n; i++) {
        const VxReal a = 6.2831853f * VxReal(i % n) / VxReal(n);
        const VxV2d q = t.at(320 + 80 * std::cos(a), 330 + 80 * std::sin(a));
        i == 0 ? Vt2dPathMoveto(p, q.x, q.y) : Vt2dPathLineto(p, q.x, q.y);
    }
    return p;
}

} // namespace

// Paths far longer than a batch or a scratchpad half are split by the pipe
// and drawn whole; a path whose instance data does not fit the frame's
// packet memory is refused (null) without drawing any of it, and drawing
// goes on afterwards. Vertex counts past the 16-bit Im3D count are refused
// before the pipe runs.
TEST(Fast2D, LongPathsDrawWholeOrAreRefused)
{
    OnPs2World(
        [] {
            Toolkit t;
            t.colour(kRed);
            t.brush->width = 3 * t.unitY(); // a band of 6 rows
            Vt2dPath *line = longLine(t, 20000);
            Vt2dPath *circle = longCircle(t, 20000);
            const ps2::gs::Picture &whole = t.frame([&] {
                EXPECT_EQ(Vt2dPathStroke(line, t.brush), line);
                EXPECT_EQ(Vt2dPathFill(circle, t.brush), circle);
            });
            for (float x : {52.0f, 200.0f, 320.0f, 450.0f, 588.0f}) {
                SCOPED_TRACE(testing::Message() << "line at " << x);
                expectNear(pixel(whole, x, 200), kRed, 2);
                expectNear(pixel(whole, x, 210), kBackground, 0);
            }
            for (auto [x, y] : std::vector<std::pair<float, float>>{
                     {320, 330}, {245, 330}, {395, 330}, {320, 255}, {320, 405}}) {
                SCOPED_TRACE(testing::Message() << "circle at " << x << ", " << y);
                expectNear(pixel(whole, x, y), kRed, 2);
            }
            expectNear(pixel(whole, 320, 420), kBackground, 0);
            Vt2dPathDestroy(line);
            Vt2dPathDestroy(circle);

            Vt2dPath *tooLong = longLine(t, 40000);
            Vt2dPath *tooRound = longCircle(t, 40000);
            Vt2dPath *past16Bits = longLine(t, 70000);
            Vt2dPath *shortLine = longLine(t, 2);
            t.colour(kGreen);
            const ps2::gs::Picture &after = t.frame([&] {
                EXPECT_EQ(Vt2dPathStroke(tooLong, t.brush), nullptr);
                EXPECT_EQ(Vt2dPathFill(tooRound, t.brush), nullptr);
                EXPECT_EQ(Vt2dPathStroke(past16Bits, t.brush), nullptr);
                EXPECT_EQ(Vt2dPathStroke(shortLine, t.brush), shortLine);
            });
            for (float x : {52.0f, 320.0f, 588.0f}) {
                expectNear(pixel(after, x, 200), kGreen, 2);
            }
            for (auto [x, y] : std::vector<std::pair<float, float>>{
                     {320, 330}, {245, 330}, {320, 100}, {20, 20}, {620, 440}}) {
                SCOPED_TRACE(testing::Message() << "nothing at " << x << ", " << y);
                expectNear(pixel(after, x, y), kBackground, 0);
            }
            Vt2dPathDestroy(tooLong);
            Vt2dPathDestroy(tooRound);
            Vt2dPathDestroy(past16Bits);
            Vt2dPathDestroy(shortLine);
        },
        8 << 20, true);
}

} // namespace fast2d_test
