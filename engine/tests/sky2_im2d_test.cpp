// Immediate-mode 2D through VU1: what reaches the GS and the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ps2/addr.h"
#include "ps2/vu.h"
#include "sky2_fixture.h"
#include "skyim2d.h"
#include "skyvu1code.h"

using namespace skytest;

namespace sky2_im2d_test {
namespace {

constexpr uint8_t PRIM = 0x00, RGBAQ = 0x01, ST = 0x02, XYZF2 = 0x04;

VxSkyIm2DVertex Vertex(float x, float y, float r = 255, float g = 255, float b = 255, float a = 255)
{
    VxSkyIm2DVertex v{};
    v.x = x, v.y = y, v.z = 1000, v.cameraZ = 10;
    v.u = 0.25f, v.v = 0.5f, v.recipZ = 0.1f;
    v.red = r, v.green = g, v.blue = b, v.alpha = a;
    return v;
}

// Screen x of each XYZF2 write (the camera's origin is 1728, 1824 for a
// 640 x 448 frame buffer).
std::vector<int> XsDrawn(const GsTap &tap)
{
    std::vector<int> xs;
    for (const auto &[reg, value] : tap.writes) {
        if (reg == XYZF2) {
            xs.push_back(int(value & 0xFFFF) / 16 - 1728);
        }
    }
    return xs;
}

size_t Count(const GsTap &tap, uint8_t which)
{
    size_t n = 0;
    for (const auto &w : tap.writes) {
        n += w.first == which;
    }
    return n;
}

// Runs `draw` inside one camera update with the GS writes recorded.
template <class F>
void Record(Camera &cam, GsTap &tap, F draw)
{
    ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
    Drain();
    tap.Install();
    draw();
    Drain();
    tap.Remove();
    ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
}

// Each primitive type sends its primitives' vertices in order, one GIF
// packet (one PRIM) per primitive.
TEST(SkyIm2D, PrimitivesOfEachTypeReachTheGsInOrder)
{
    struct Case {
        const char *name;
        VxInt32 type, count;
        bool indexed;
        std::vector<int> xs; // vertex i sits at x = i
        size_t prims;
    };
    const Case cases[] = {
        {"line list", 1, 5, false, {0, 1, 2, 3}, 2},
        {"polyline", 2, 4, false, {0, 1, 1, 2, 2, 3}, 3},
        {"triangle list", 3, 7, false, {0, 1, 2, 3, 4, 5}, 2},
        {"triangle strip", 4, 5, false, {0, 1, 2, 1, 3, 2, 2, 3, 4}, 3},
        {"triangle fan", 5, 5, false, {0, 1, 2, 0, 2, 3, 0, 3, 4}, 3},
        {"indexed strip", 4, 4, true, {6, 5, 4, 5, 3, 4}, 2},
        {"polyline of one vertex", 2, 1, false, {}, 0},
        {"strip of two", 4, 2, false, {}, 0},
        {"type 0", 0, 6, false, {}, 0},
        {"type 6", 6, 6, false, {}, 0},
    };
    OnConsole(77, [&] {
        Camera cam;
        std::vector<VxSkyIm2DVertex> v;
        for (int i = 0; i < 8; i++) {
            v.push_back(Vertex(float(i), 20));
        }
        VxUInt16 indices[] = {6, 5, 4, 3};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            GsTap tap;
            Record(cam, tap, [&] {
                const VxBool ok =
                    c.indexed ? VxIm2DRenderIndexedPrimitive(c.type, v.data(), 8, indices, c.count)
                              : VxIm2DRenderPrimitive(c.type, v.data(), c.count);
                EXPECT_EQ(ok, 1);
            });
            EXPECT_EQ(XsDrawn(tap), c.xs);
            EXPECT_EQ(Count(tap, PRIM), c.prims);
        }
    });
}

// 100 lines go out as batches of 39, 39 and 22 primitives in chunks of at
// most 16: eight VU1 starts, 100 primitives.
TEST(SkyIm2D, LongCallsAreCutIntoBatchesAndChunks)
{
    OnConsole(77, [] {
        Camera cam;
        std::vector<VxSkyIm2DVertex> v;
        for (int i = 0; i < 200; i++) {
            v.push_back(Vertex(float(i), 30));
        }
        EXPECT_EQ(vxSkyIm2D.capacity, 39u);
        GsTap tap;
        uint64_t starts = 0;
        Record(cam, tap, [&] {
            starts = ps2::vu::Starts(1);
            VxIm2DRenderPrimitive(1, v.data(), 200);
            Drain();
            starts = ps2::vu::Starts(1) - starts;
        });
        EXPECT_EQ(starts, 8u);
        EXPECT_EQ(Count(tap, PRIM), 100u);
        std::vector<int> want;
        for (int i = 0; i < 200; i++) {
            want.push_back(i);
        }
        EXPECT_EQ(XsDrawn(tap), want);
    });
}

// Colours are scaled to the GS range (alpha 255 is 0x80; textured colours
// are halved), texture coordinates are perspective (s = u / z), and the fog
// program sets F from the camera-space z, up to the fog end (the far clip
// distance until render state 4 gives another).
TEST(SkyIm2D, VertexValuesAsTheGsGetsThem)
{
    OnConsole(77, [] {
        Camera cam;
        cam.camera->fogPlane = 5;
        VxCameraSetFarClipPlane(cam.camera, 25);
        const VxSkyIm2DVertex v[2] = {Vertex(10, 20, 255, 100, 0, 255), Vertex(30, 40)};
        struct Case {
            const char *name;
            bool fog, textured;
            uint64_t rgbaq; // of the first vertex, without Q
            uint32_t fogValue;
            float fogEnd = 0; // 0: not set
        };
        const Case cases[] = {
            {"plain", false, false, 0x80'00'64'FFull, 0},
            // F = 255 (25 - 10) / (25 - 5)
            {"fog", true, false, 0x80'00'64'FFull, 191},
            {"textured", false, true, 0x80'00'32'80ull, 0},
            // F = 255 (15 - 10) / (15 - 5)
            {"fog ending at 15", true, false, 0x80'00'64'FFull, 127, 15},
        };
        uint32_t fogEnd = 0;
        ASSERT_TRUE(VxSkyGetRenderState(4, &fogEnd));
        EXPECT_EQ(fogEnd, 0u) << "none set: the far clip distance";
        EXPECT_FALSE(VxSkySetRenderState(4, 0)) << "no value";
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            if (c.fogEnd != 0) {
                ASSERT_TRUE(VxSkySetRenderState(4, reinterpret_cast<uintptr_t>(&c.fogEnd)));
                float got = 0;
                ASSERT_TRUE(VxSkyGetRenderState(4, &got));
                EXPECT_EQ(got, c.fogEnd);
            }
            GsTap tap;
            Record(cam, tap, [&] {
                ASSERT_TRUE(VxRenderStateSet(14, reinterpret_cast<void *>(uintptr_t(c.fog))));
                vxSkyState.regs.primAttributes =
                    (vxSkyState.regs.primAttributes & ~uint64_t(0x10)) | (c.textured ? 0x10 : 0);
                // The fog values come with the object constants.
                _vxSkyObjectUpload(nullptr, nullptr, 0);
                VxIm2DRenderLine(const_cast<VxSkyIm2DVertex *>(v), 2, 0, 1);
            });
            vxSkyState.regs.primAttributes &= ~uint64_t(0x10);
            vxSkyState.regs.flags &= uint8_t(~1u);
            std::vector<uint64_t> rgbaq, st, xyzf;
            for (const auto &[reg, value] : tap.writes) {
                if (reg == RGBAQ) {
                    rgbaq.push_back(value);
                } else if (reg == ST) {
                    st.push_back(value);
                } else if (reg == XYZF2) {
                    xyzf.push_back(value);
                }
            }
            if (rgbaq.empty() || st.empty() || xyzf.size() != 2) {
                ADD_FAILURE() << "no vertices drawn";
                continue;
            }
            EXPECT_EQ(rgbaq[0] & 0xFFFFFFFFull, c.rgbaq);
            float s, t;
            const uint32_t sBits = uint32_t(st[0]), tBits = uint32_t(st[0] >> 32);
            std::memcpy(&s, &sBits, 4);
            std::memcpy(&t, &tBits, 4);
            EXPECT_FLOAT_EQ(s, 0.025f);
            EXPECT_FLOAT_EQ(t, 0.05f);
            EXPECT_EQ((xyzf[0] >> 32) & 0xFFFFFF, 1000u);
            EXPECT_EQ(uint32_t(xyzf[0] >> 56), c.fogValue);
            EXPECT_EQ(int((xyzf[1] >> 16) & 0xFFFF) / 16 - 1824, 40);
        }
    });
}

// A quad drawn as a triangle strip covers its rectangle on screen in the
// vertices' colour.
TEST(SkyIm2D, QuadOnScreen)
{
    OnConsole(77, [] {
        Camera cam;
        const VxRGBA black{0, 0, 0, 255};
        const VxSkyIm2DVertex v[4] = {Vertex(100, 50, 0, 255, 0), Vertex(100, 90, 0, 255, 0),
                                      Vertex(160, 50, 0, 255, 0), Vertex(160, 90, 0, 255, 0)};
        const uint64_t before = vxSkyDMA.flipsPerformed;
        ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
        ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&black), 3));
        VxRenderStateSet(6, nullptr);
        EXPECT_EQ(VxIm2DRenderPrimitive(4, const_cast<VxSkyIm2DVertex *>(v), 4), 1);
        ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
        ASSERT_TRUE(VxCameraShowRaster(cam.camera, nullptr, 0));
        WaitForFlips(before + 1);
        sceGsSyncV(0);
        sceGsSyncV(0);
        const ps2::gs::Picture &p = ps2::gs::ConsoleGs()->LastPicture();
        auto rgb = [&](uint32_t x, uint32_t y) {
            const uint8_t *c = p.At(x, y);
            return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        };
        EXPECT_EQ(rgb(100, 50), 0x00FF00u);
        EXPECT_EQ(rgb(159, 89), 0x00FF00u);
        EXPECT_EQ(rgb(130, 70), 0x00FF00u);
        EXPECT_EQ(rgb(99, 70), 0u);
        EXPECT_EQ(rgb(160, 70), 0u);
        EXPECT_EQ(rgb(130, 90), 0u);
    });
}

// The program's upload is called only when another program was loaded
// last; the empty program block ends VU1 at once.
TEST(SkyIm2D, ProgramsAreLoadedOnlyWhenTheyChange)
{
    EXPECT_EQ(_vxSkyVU1CodeSize(), 15376u);
    for (uint32_t b = 0; b < vxSKYVU1NUMBLOCKS; b++) {
        EXPECT_EQ(ToAddr(_vxSkyVU1CodeBlock(b)) & 15, 0u) << b;
    }
    OnConsole(77, [] {
        Camera cam;
        const VxSkyIm2DVertex v[2] = {Vertex(1, 1), Vertex(2, 2)};
        auto loadedMarker = [] {
            uint32_t lower;
            std::memcpy(&lower, ps2::vu::Unit(1).micro, 4);
            return lower;
        };
        ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
        struct Step {
            bool fog;
            uint32_t block;
        };
        for (const Step &s : {Step{false, vxSKYVU1IM2D}, Step{false, vxSKYVU1IM2D},
                              Step{true, vxSKYVU1IM2DFOG}, Step{false, vxSKYVU1IM2D}}) {
            VxRenderStateSet(14, reinterpret_cast<void *>(uintptr_t(s.fog)));
            // Something else in micro memory: only a call reloads the program.
            std::memset(ps2::vu::Unit(1).micro, 0, 8);
            const bool expectLoad = vxSkyVU1ProgramLoaded != _vxSkyVU1CodeBlock(s.block);
            VxIm2DRenderLine(const_cast<VxSkyIm2DVertex *>(v), 2, 0, 1);
            Drain();
            EXPECT_EQ(vxSkyVU1ProgramLoaded, _vxSkyVU1CodeBlock(s.block));
            EXPECT_EQ(loadedMarker(), expectLoad ? _vxSkyVU1RoutineId(s.block) : 0u);
        }
        VxRenderStateSet(14, nullptr);
        ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
    });
}

} // namespace

namespace {

// The object upload puts the transform rows (x, y, z, z), the camera
// constants and the caller's own unpacks into VU1 memory.
TEST(SkyIm2D, ObjectUploadPlacesTheConstants)
{
    OnConsole(77, [] {
        Camera cam;
        ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
        float m[16];
        for (int i = 0; i < 16; i++) {
            m[i] = float(i + 1);
        }
        alignas(16) const uint32_t caller[8] = {0, 0, 0, 0x6C010100u, 7, 8, 9, 10};
        std::memset(ps2::vu::Unit(1).Q(0x3F0), 0xFF, 16 * 10);
        EXPECT_EQ(_vxSkyObjectUpload(m, caller, 2), 1);
        Drain();
        ps2::vu::Vu &vu = ps2::vu::Unit(1);
        for (uint32_t r = 0; r < 4; r++) {
            const float *q = vu.F(0x3F0 + r);
            EXPECT_EQ((std::vector<float>{q[0], q[1], q[2], q[3]}),
                      (std::vector<float>{m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 2]}));
        }
        EXPECT_EQ(vu.W(0x3F4)[0] | vu.W(0x3F5)[3], 0u);
        EXPECT_EQ(std::memcmp(vu.F(0x3F6), vxSkyIm2D.screen, 16), 0);
        EXPECT_EQ(std::memcmp(vu.F(0x3F9), vxSkyIm2D.centre, 16), 0);
        EXPECT_EQ(vu.W(0x100)[0], 7u);
        EXPECT_EQ(vu.W(0x100)[3], 10u);
        ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
    });
}

} // namespace

} // namespace sky2_im2d_test
