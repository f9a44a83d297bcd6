// Particle tanks: flags, storage layouts, the lock protocol, the render
// callback, the PS2 path choice and GS words, and quads on the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ps2/testing/log.h"
#include "ps2worldfixture.h"
#include "ps2worldsupport.h"
#include "ptanksky.h"
#include "base/align.h"
#include "plcore/vxmemory.h"
#include "ps2/dmac.h"
#include "ps2/gs_regs.h"
#include "ps2/hw.h"
#include "ps2/vif.h"
#include "skydma.h"
#include "skystate.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpptank.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxtexture.h"

using namespace skytest;

namespace ptank_test {
namespace {

void onTanks(const std::function<void()> &body) { OnPs2World(body, 8 << 20, true); }

// Callbacks that record what the render callback hands them; creation
// builds the quad geometry.
struct Recorder {
    static inline std::vector<VxUInt32> instanceFlags;
    static inline VxBool renderResult = 1;
    static inline int renders = 0;
    static VxBool create(VpAtomic *atomic, VpPTankProperties *, VxInt32 max, VxUInt32 flags,
                         VxUInt32)
    {
        return _vpPTankQuadCreate(atomic, max, flags);
    }
    static VxBool instance(VpAtomic *, VpPTankProperties *, VxInt32, VxUInt32 flags)
    {
        instanceFlags.push_back(flags);
        return 1;
    }
    static VxBool render(VpAtomic *, VpPTankProperties *, VxInt32)
    {
        renders++;
        return renderResult;
    }
    static inline int savedRenders = 0;
    static VpAtomic *saved(VpAtomic *atomic)
    {
        savedRenders++;
        return atomic;
    }
};
const VpPTankCallbacks kGeneric{nullptr, Recorder::create, nullptr, nullptr};
const VpPTankCallbacks kRecording{nullptr, Recorder::create, Recorder::instance, Recorder::render};

VxInt32 offsetOf(const VpPTankLockStruct &slot, const VpPTankLockStruct &base)
{
    return VxInt32(slot.data - base.data);
}

} // namespace

// Normalisation: constants give way to their per-particle property, the
// matrix carries position, size and rotation, a layout is always chosen.
TEST(PTank, FlagNormalisation)
{
    const std::pair<VxUInt32, VxUInt32> cases[] = {
        {0x2, 0x10000003},
        {0x8 | 0x1 | 0x4 | 0x20, 0x10000008},
        {0x80 | 0x80000, 0x10000081},
        {0x20080007, 0x20080007},
        {0x8 | 0x8000 | 0x40 | 0x40000 | 0x100 | 0x100000, 0x10000148},
        {0x20 | 0x20000 | 0x1000000 | 0x10000, 0x11010021},
    };
    for (const auto &[in, out] : cases) {
        EXPECT_EQ(_vpPTankNormaliseFlags(in), out) << std::hex << in;
    }
}

// The generic storage: interleaved records of the present elements (a
// 16-byte multiple with a matrix, the matrix after the position), or
// arrays one after another from a 16-byte boundary.
TEST(PTank, GenericLayouts)
{
    onTanks([] {
        VpAtomic *t = VpPTankCreateWithCallbacks(10, 0x20000007, 0, &kGeneric);
        ASSERT_NE(t, nullptr);
        VpPTankProperties &p = VpPTankGetData(t)->properties;
        EXPECT_EQ(p.stride, 24);
        EXPECT_EQ(p.numProperties, 3);
        EXPECT_EQ(offsetOf(p.size, p.position), 12);
        EXPECT_EQ(offsetOf(p.colour, p.position), 20);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.position.data) % 16, 0u);
        VpPTankDestroy(t);

        t = VpPTankCreateWithCallbacks(10, 0x20000009, 0, &kGeneric);
        ASSERT_NE(t, nullptr);
        VpPTankProperties &m = VpPTankGetData(t)->properties;
        EXPECT_EQ(m.stride, 80) << "position + matrix, padded";
        EXPECT_EQ(offsetOf(m.matrix, m.position), 12);
        VxInt32 *layout = VpPTankGetLayout(t);
        EXPECT_EQ(layout[0], 2);
        EXPECT_EQ(layout[1], 80);
        EXPECT_EQ(VxUInt32(layout[2]), 0x20000009u);
        VpPTankDestroy(t);

        t = VpPTankCreateWithCallbacks(10, 0x10000007, 0, &kGeneric);
        ASSERT_NE(t, nullptr);
        VpPTankProperties &a = VpPTankGetData(t)->properties;
        EXPECT_EQ(a.stride, 0);
        EXPECT_EQ(a.position.stride, 12);
        EXPECT_EQ(offsetOf(a.size, a.position), 120);
        EXPECT_EQ(offsetOf(a.colour, a.position), 200);
        EXPECT_EQ(a.colour.stride, 4);
        VpPTankDestroy(t);
    });
}

// Locks hand out a property's storage and mark writes; unlocking moves the
// marks into the instance flags; a property the tank lacks gives nothing.
TEST(PTank, LockProtocol)
{
    onTanks([] {
        VpAtomic *t = VpPTankCreateWithCallbacks(8, 0x20000007, 0, &kGeneric);
        ASSERT_NE(t, nullptr);
        VpPTankData *d = VpPTankGetData(t);
        d->instanceFlags = 0;
        VpPTankLockStruct l{reinterpret_cast<VxUInt8 *>(1), 7};
        EXPECT_FALSE(VpPTankLockProperty(t, &l, vpPTANKDFLAGMATRIX, vpPTANKLFLAGWRITE));
        EXPECT_EQ(l.data, nullptr);
        EXPECT_EQ(l.stride, 0);
        EXPECT_TRUE(VpPTankLockProperty(t, &l, vpPTANKDFLAGSIZE, 0));
        EXPECT_EQ(l.data, d->properties.size.data);
        EXPECT_EQ(l.stride, 24) << "the record stride";
        EXPECT_EQ(d->changeFlags, 0u) << "a read marks nothing";
        EXPECT_TRUE(VpPTankLockProperty(t, &l, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE));
        EXPECT_EQ(d->changeFlags, vpPTANKLFLAGWRITE | vpPTANKDFLAGCOLOR);
        VpPTankUnlock(t);
        EXPECT_EQ(d->changeFlags, 0u);
        EXPECT_EQ(d->instanceFlags, vpPTANKLFLAGWRITE | vpPTANKDFLAGCOLOR);
        EXPECT_TRUE(VpAtomicIsPTank(t));
        VpPTankDestroy(t);
        EXPECT_FALSE(VpAtomicIsPTank(nullptr));
    });
}

// The first render instances everything; no particles in use: nothing is
// instanced and the flags wait; a render callback answering 0 keeps the
// atomic's own render callback from drawing.
TEST(PTank, RenderCallback)
{
    onTanks([] {
        VpAtomic *t = VpPTankCreateWithCallbacks(8, 0x20000007, 0, &kRecording);
        ASSERT_NE(t, nullptr);
        VpPTankData *d = VpPTankGetData(t);
        d->savedRender = Recorder::saved;
        Recorder::instanceFlags.clear();
        Recorder::renders = Recorder::savedRenders = 0;
        t->renderCallBack(t);
        EXPECT_TRUE(Recorder::instanceFlags.empty());
        EXPECT_EQ(d->instanceFlags, vpPTANKIFLAGALL);
        d->pCount = 3;
        t->renderCallBack(t);
        ASSERT_EQ(Recorder::instanceFlags.size(), 1u);
        EXPECT_EQ(Recorder::instanceFlags[0], vpPTANKIFLAGALL);
        EXPECT_EQ(d->instanceFlags, 0u);
        EXPECT_EQ(Recorder::savedRenders, 1);
        Recorder::renderResult = 0;
        t->renderCallBack(t);
        Recorder::renderResult = 1;
        EXPECT_EQ(Recorder::renders, 2);
        EXPECT_EQ(Recorder::savedRenders, 1);
        VpPTankDestroy(t);
    });
}

// The game's tank takes sprite path A with 32-byte records; rotation moves
// a tank to path B, normals or platform flag 0x4 to quads; separate arrays
// of the fast pipe's properties are buffered; 0x10 the immediate table.
TEST(PTank, Ps2PathChoiceAndRecords)
{
    struct Case {
        VxUInt32 data, platform;
        VpPTankSkyPath path;
    };
    const Case cases[] = {
        {0x20080007, 0, vpPTANKSKYPATHSPRITEA},      {0x20080027, 0, vpPTANKSKYPATHSPRITEB},
        {0x20080017, 0, vpPTANKSKYPATHQUADS},        {0x20080007, 0x4, vpPTANKSKYPATHQUADS},
        {0x10000007, 0x4, vpPTANKSKYPATHQUADS},      {0x10000007, 0, vpPTANKSKYPATHBUFFERED},
        {0x20080007, 0x10, vpPTANKSKYPATHIMMEDIATE}, {0x20080007, 0x14, vpPTANKSKYPATHQUADS},
        {0x10000009, 0, vpPTANKSKYPATHSPRITEB},      {0x11000027, 0x2, vpPTANKSKYPATHBUFFERED},
        {0x10140161, 0x8, vpPTANKSKYPATHBUFFERED},   {0x10000017, 0, vpPTANKSKYPATHQUADS},
        {0x10008001, 0, vpPTANKSKYPATHSPRITEB},      {0x10000007, 0x14, vpPTANKSKYPATHQUADS},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_vpPTankSkyChoosePath(c.data, c.platform), c.path)
            << std::hex << c.data << " / " << c.platform;
    }
    onTanks([] {
        VpAtomic *t = VpPTankCreate(600, 0x20080007, 0);
        ASSERT_NE(t, nullptr);
        const VpPTankProperties &p = VpPTankGetData(t)->properties;
        EXPECT_EQ(_vpPTankSkyBlock(t)->path, vpPTANKSKYPATHSPRITEA);
        EXPECT_EQ(p.stride, 32);
        EXPECT_EQ(offsetOf(p.size, p.position), 16);
        EXPECT_EQ(offsetOf(p.colour, p.position), 24);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.position.data) % 16, 0u);
        VpPTankDestroy(t);

        t = VpPTankCreate(10, 0x7, 0x4); // arrays, PS2 strides, slack after size and colour
        ASSERT_NE(t, nullptr);
        const VpPTankProperties &a = VpPTankGetData(t)->properties;
        EXPECT_EQ(a.position.stride, 16);
        EXPECT_EQ(offsetOf(a.size, a.position), 160);
        EXPECT_EQ(offsetOf(a.colour, a.position), 160 + 144);
        VpPTankDestroy(t);
    });
}

// ALPHA from the blend pair (5/6 source alpha blending, 2/2 with FIX
// 0x80, an unsupported pair keeps the word), as the first render of a tank
// computes it; the GS value accessors in their packed forms.
TEST(PTank, Ps2AlphaAndGsValues)
{
    struct Case {
        VxInt32 src, dst;
        bool supported;
        uint64_t alpha;
    };
    const Case cases[] = {
        {5, 6, true, 0x44}, {2, 2, true, 0x68 | uint64_t(0x80) << 32},
        {1, 1, true, 0x8a}, {6, 1, true, 0x02},
        {8, 7, true, 0x11}, {7, 8, true, 0x54},
        {6, 2, false, 0},   {5, 7, false, 0},
    };
    for (const Case &c : cases) {
        uint64_t alpha = 0x1234;
        EXPECT_EQ(_vpPTankSkyAlphaOf(c.src, c.dst, &alpha), c.supported) << c.src << "/" << c.dst;
        EXPECT_EQ(alpha, c.supported ? c.alpha : 0x1234u) << c.src << "/" << c.dst;
    }
    uint64_t clamp = 9;
    EXPECT_TRUE(_vpPTankSkyClampOf(0x3102, &clamp));
    EXPECT_EQ(clamp, 4u);
    EXPECT_FALSE(_vpPTankSkyClampOf(0x1202, &clamp));
    EXPECT_EQ(clamp, 4u);

    onTanks([] {
        VxRenderStateSet(vxRENDERSTATESRCBLEND, reinterpret_cast<void *>(5));
        VxRenderStateSet(vxRENDERSTATEDESTBLEND, reinterpret_cast<void *>(6));
        VpAtomic *t = VpPTankCreate(4, 0x20080007, 0);
        ASSERT_NE(t, nullptr);
        VpPTankData *d = VpPTankGetData(t);
        EXPECT_EQ(d->properties.srcBlend, 5);
        EXPECT_EQ(d->properties.dstBlend, 6);
        EXPECT_EQ(_vpPTankSkyBlock(t)->test, 0xeu);
        VxFrame *frame = VxFrameCreate();
        VpAtomicSetFrame(t, frame);
        d->pCount = 1;
        d->callbacks.instance(t, &d->properties, 1, d->instanceFlags);
        EXPECT_EQ(_vpPTankSkyBlock(t)->alpha, 0x44u);
        VxUInt32 v = 0;
        EXPECT_TRUE(VpPTankSkySetGSValue(t, vpPTANKSKYGSALPHA, 0x80000068));
        EXPECT_EQ(_vpPTankSkyBlock(t)->alpha, 0x68 | uint64_t(0x80) << 32);
        EXPECT_TRUE(VpPTankSkyGetGSValue(t, vpPTANKSKYGSALPHA, &v));
        EXPECT_EQ(v, 0x80000068u);
        EXPECT_TRUE(VpPTankSkySetGSValue(t, vpPTANKSKYGSTEST, 0x5000b));
        EXPECT_TRUE(VpPTankSkyGetGSValue(t, vpPTANKSKYGSTEST, &v));
        EXPECT_EQ(v, 0xbu);
        EXPECT_FALSE(VpPTankSkySetGSValue(t, 3, 0));
        VpAtomicSetFrame(t, nullptr);
        VxFrameDestroy(frame);
        VpPTankDestroy(t);
    });
}

// A material given to a tank is referenced by it: the caller may drop its
// own reference and the tank keeps drawing with it until destroyed.
TEST(PTank, SetMaterialTakesAReference)
{
    onTanks([] {
        VpAtomic *t = VpPTankCreate(4, 0x20080007, 0x4);
        ASSERT_NE(t, nullptr);
        VpMaterial *m = VpMaterialCreate();
        VpMaterial *old = VpPTankGetMaterial(t);
        const VxPipeline *pipe = old->pipeline;
        EXPECT_EQ(VpPTankSetMaterial(t, m), t);
        EXPECT_EQ(m->refCount, 2);
        EXPECT_EQ(m->pipeline, pipe);
        VpMaterialDestroy(m);
        EXPECT_EQ(VpPTankGetMaterial(t), m);
        EXPECT_EQ(m->refCount, 1);
        VpGeometry *g = t->geometry;
        for (VxInt32 i = 0; i < g->numTriangles; i++) {
            EXPECT_EQ(VpGeometryTriangleGetMaterial(g, &g->triangles[i]), m);
        }
        VpPTankDestroy(t); // frees m: the memory count at the end says so
    });
}

// A geometry whose meshes cannot be rebuilt after the lock (no memory for
// them) is a failure, not a success; nothing is lost or leaked.
TEST(PTank, SetMaterialReportsAGeometryItCouldNotRebuild)
{
    onTanks([] {
        VpAtomic *t = VpPTankCreate(4, 0x20080007, 0x4);
        ASSERT_NE(t, nullptr);
        ASSERT_GT(t->geometry->numTriangles, 0);
        VpMaterial *m = VpMaterialCreate();
        vxtest::MemoryCounter::failAfter = 0;
        EXPECT_EQ(VpPTankSetMaterial(t, m), nullptr);
        vxtest::MemoryCounter::failAfter = -1;
        EXPECT_EQ(VpPTankGetMaterial(t), m);
        EXPECT_EQ(t->geometry->mesh, nullptr);
        // Memory back: the next material is set and the meshes are there again.
        VpMaterial *second = VpMaterialCreate();
        EXPECT_EQ(VpPTankSetMaterial(t, second), t);
        EXPECT_NE(t->geometry->mesh, nullptr);
        VpMaterialDestroy(second);
        VpMaterialDestroy(m);
        VpPTankDestroy(t);
    });
}

namespace {

// The view with a frame for the tanks, their particles at depth 10.
struct TankScene : WorldView {
    VxFrame *frame = VxFrameCreate();
    static constexpr VxReal depth = 10.0f;
    ~TankScene() { VxFrameDestroy(frame); }
    // World units of one pixel across and down at the tanks' depth.
    VxReal unitX() const { return 2.0f * depth * wx / width(); }
    VxReal unitY() const { return 2.0f * depth * wy / height(); }
};

struct Particle {
    VxReal x, y, z, w;
    VxV2d size;
    VxRGBA colour;
    VxReal rotation; // with 0x20; else padding
};
static_assert(sizeof(Particle) == 32);

} // namespace

// 100 particles of 8 pixels on a grid, one colour each, through the quad
// path and through sprite paths A and B: every sprite's centre has its
// colour and it spans 8 pixels within 1; with 40 in use, the rest are not
// drawn; on path B a particle turned by 45 degrees stands on its corner.
TEST(PTank, ParticlesOnScreen)
{
    struct Case {
        const char *name;
        VxUInt32 dataFlags, platformFlags;
        VpPTankSkyPath path;
    };
    for (const Case &c : {Case{"quads", 0x20000007, 0x4, vpPTANKSKYPATHQUADS},
                          Case{"sprite path A", 0x20000007, 0, vpPTANKSKYPATHSPRITEA},
                          Case{"sprite path B", 0x20000027, 0, vpPTANKSKYPATHSPRITEB}}) {
        SCOPED_TRACE(c.name);
        onTanks([&] {
            TankScene scene;
            VpAtomic *t = VpPTankCreate(100, c.dataFlags, c.platformFlags);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(_vpPTankSkyBlock(t)->path, c.path);
            const VpPTankSkyPipes *pipes = _vpPTankSkyPipes();
            ASSERT_NE(pipes, nullptr);
            if (c.path != vpPTANKSKYPATHQUADS) {
                EXPECT_EQ(t->pipeline, c.path == vpPTANKSKYPATHSPRITEA ? pipes->spriteAtomic
                                                                       : pipes->cornerAtomic);
            }
            VpAtomicSetFrame(t, scene.frame);
            VpPTankData *d = VpPTankGetData(t);
            VpPTankLockStruct l;
            ASSERT_TRUE(VpPTankLockProperty(t, &l, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE));
            ASSERT_EQ(l.stride, 32);
            auto *particles = reinterpret_cast<Particle *>(l.data);
            std::vector<VxRGBA> colours;
            for (int i = 0; i < 100; i++) {
                // Centres between pixels: the edges fall mid-pixel.
                const VxReal px = 60.5f + 50 * (i % 10), py = 30.5f + 38 * (i / 10);
                // The point (px, py) at the tank's depth.
                particles[i] = {(0.5f - px / scene.width()) * 2 * scene.depth * scene.wx,
                                (0.5f - py / scene.height()) * 2 * scene.depth * scene.wy,
                                scene.depth,
                                0,
                                {8 * scene.unitX(), 8 * scene.unitY()},
                                {VxUInt8(40 + 2 * i), VxUInt8(250 - 2 * i), VxUInt8(100 + i), 255},
                                0.0f};
                colours.push_back(particles[i].colour);
            }
            VpPTankLockProperty(t, &l, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE);
            VpPTankLockProperty(t, &l, vpPTANKDFLAGSIZE, vpPTANKLFLAGWRITE);
            VpPTankUnlock(t);
            d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
            d->pCount = 100;
            auto centre = [&](int i, float *cx, float *cy) {
                scene.project({particles[i].x, particles[i].y, particles[i].z}, cx, cy);
            };
            // Twice: the first frame instances everything, the second
            // writes into the instance data.
            for (int frame = 0; frame < 2; frame++) {
                SCOPED_TRACE(testing::Message() << "frame " << frame);
                const ps2::gs::Picture &p =
                    DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
                for (int i = 0; i < 100; i++) {
                    SCOPED_TRACE(testing::Message() << "particle " << i);
                    float cx, cy;
                    centre(i, &cx, &cy);
                    expectNear(pixel(p, cx, cy), colours[size_t(i)], 1);
                    int run = 0;
                    for (int x = int(cx) - 12; x <= int(cx) + 12; x++) {
                        const VxRGBA k = pixel(p, float(x), cy);
                        run +=
                            k.red == colours[size_t(i)].red && k.green == colours[size_t(i)].green;
                    }
                    EXPECT_NEAR(run, 8, 1);
                }
                VpPTankLockProperty(t, &l, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE);
                VpPTankUnlock(t);
            }
            d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
            d->pCount = 40;
            const ps2::gs::Picture &p =
                DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
            for (int i : {0, 39, 40, 99}) {
                float cx, cy;
                centre(i, &cx, &cy);
                expectNear(pixel(p, cx, cy), i < 40 ? colours[size_t(i)] : kBackground, 1);
            }
            if (c.path == vpPTANKSKYPATHSPRITEB) {
                particles[0].rotation = 3.14159265f / 4;
                VpPTankLockProperty(t, &l, vpPTANKDFLAG2DROTATE, vpPTANKLFLAGWRITE);
                VpPTankLockProperty(t, &l, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE);
                VpPTankUnlock(t);
                const ps2::gs::Picture &turned =
                    DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
                float cx, cy;
                centre(0, &cx, &cy);
                // Half a diagonal is 5.7 pixels: (4.5, 0) inside, (3.5, 3.5) outside.
                expectNear(pixel(turned, cx + 4.5f, cy), colours[0], 1);
                expectNear(pixel(turned, cx, cy - 4.5f), colours[0], 1);
                expectNear(pixel(turned, cx + 3.5f, cy + 3.5f), kBackground, 0);
                expectNear(pixel(turned, cx - 3.5f, cy - 3.5f), kBackground, 0);
            }
            VpAtomicSetFrame(t, nullptr);
            VpPTankDestroy(t);
        });
    }
}

// The quad table: corners around the position by the camera's axes,
// two texture coordinates (0, 0, 1, 1) expanded to (0, 1), (1, 1), (1, 0),
// (0, 0); dropping the particles in use from 10 to 4 parks 4-9.
TEST(PTank, QuadCornersUVAndParking)
{
    onTanks([] {
        TankScene scene;
        VxCameraBeginUpdate(scene.cam.camera); // the current camera
        VpAtomic *t = VpPTankCreate(10, 0x10000087, 0x4);
        ASSERT_NE(t, nullptr);
        VpPTankData *d = VpPTankGetData(t);
        VpPTankProperties &p = d->properties;
        for (int i = 0; i < 10; i++) {
            VxReal *pos = reinterpret_cast<VxReal *>(p.position.data + i * p.position.stride);
            pos[0] = VxReal(i), pos[1] = 2, pos[2] = 3;
            VxReal *size = reinterpret_cast<VxReal *>(p.size.data + i * p.size.stride);
            size[0] = 2, size[1] = 4;
            VxReal *uv =
                reinterpret_cast<VxReal *>(p.vtx2TexCoords.data + i * p.vtx2TexCoords.stride);
            uv[0] = 0, uv[1] = 0, uv[2] = 1, uv[3] = 1;
        }
        d->pCount = 10;
        d->callbacks.instance(t, &p, 10, vpPTANKIFLAGALL);
        const VpGeometry *g = t->geometry;
        const VxV3d *v = g->morphTarget[0].verts;
        // The camera's right (1, 0, 0) negated: R = (-1, 0, 0); U = (0, 1, 0).
        const VxV3d want[4] = {{1, 0, 3}, {-1, 0, 3}, {-1, 4, 3}, {1, 4, 3}};
        const VxTexCoords uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(v[k].x, want[k].x) << k;
            EXPECT_EQ(v[k].y, want[k].y) << k;
            EXPECT_EQ(v[k].z, want[k].z) << k;
            EXPECT_EQ(g->texCoords[0][k].u, uv[k].u) << k;
            EXPECT_EQ(g->texCoords[0][k].v, uv[k].v) << k;
        }
        d->pCount = 4;
        d->callbacks.instance(t, &p, 4, vpPTANKIFLAGACTNUMCHG);
        for (int i = 0; i < 40; i++) {
            const bool parked = i >= 16;
            EXPECT_EQ(v[i].x == vpPTANKPARKED && v[i].y == vpPTANKPARKED && v[i].z == vpPTANKPARKED,
                      parked)
                << "vertex " << i;
        }
        VxCameraEndUpdate(scene.cam.camera);
        VpPTankDestroy(t);
    });
}

namespace {

// The record uploads a stretch of DMA packets holds: for each, n and the
// clip words of its records.
std::vector<std::vector<VxUInt32>> recordUploads(const VxUInt8 *from, const VxUInt8 *to)
{
    std::vector<std::vector<VxUInt32>> uploads;
    for (const VxUInt8 *q = from; q + 32 <= to; q += 16) {
        VxUInt32 w[4];
        std::memcpy(w, q, 16);
        const VxUInt32 n = (w[0] & 0xFFFF) / 5;
        if (w[2] != ps2::vif::Stcycl(4, 4) ||
            (w[3] & 0xFF00FFFFu) != (0x6C000000u | vpPTANKVU1RECORDS) ||
            w[0] != (0x10000000u | (5 * n + 1))) {
            continue;
        }
        VxUInt32 count;
        std::memcpy(&count, q + 16, 4);
        EXPECT_EQ(count, n);
        std::vector<VxUInt32> clips;
        for (VxUInt32 i = 0; i < n && q + 32 + 80 * (i + 1) <= to; i++) {
            VpPTankInstanceRecord r;
            std::memcpy(&r, q + 32 + 80 * i, 80);
            clips.push_back(r.clip);
        }
        uploads.push_back(clips);
        q += 16 * (5 * n + 1);
    }
    return uploads;
}

} // namespace

// 100 frames, 40 of them behind the camera: 60 records go up in batches of
// 48 and 12 (the last, partial batch too); a frame across the frustum's
// edge is marked for clipping; without DMA memory the draw fails.
TEST(PTank, DrawInstancesBatches)
{
    onTanks([] {
        TankScene scene;
        VpAtomic *a = VpPTankCreate(1, 0x20080007, 0x4);
        ASSERT_NE(a, nullptr);
        VpAtomicSetFrame(a, scene.frame);
        a->boundingSphere = {{0, 0, 0}, 0.5f};
        std::vector<VxFrame *> frames;
        for (int i = 0; i < 100; i++) {
            VxFrame *f = VxFrameCreate();
            const bool behind = i % 5 >= 3;
            const VxV3d at{i == 0 ? 10.0f : 0.02f * VxReal(i), 0, behind ? -50.0f : 20.0f};
            VxFrameTranslate(f, &at, vxCOMBINEREPLACE);
            frames.push_back(f);
        }
        const VxV3d vector{0, 0, 1};
        ASSERT_TRUE(VxCameraBeginUpdate(scene.cam.camera));
        const VxUInt8 *start = vxSkyDMA.writeCursor;
        EXPECT_EQ(VpAtomicDrawInstances(a, frames.data(), 100, &vector), a);
        const auto uploads = recordUploads(start, vxSkyDMA.writeCursor);
        ASSERT_EQ(uploads.size(), 2u);
        EXPECT_EQ(uploads[0].size(), 48u);
        EXPECT_EQ(uploads[1].size(), 12u);
        EXPECT_EQ(uploads[0][0], 1u) << "x = 10 at z = 20 lies on the edge";
        EXPECT_EQ(uploads[0][1], 0u);

        _vxSkyDMAClose();
        ps2::testing::StdoutCapture out;
        EXPECT_EQ(VpAtomicDrawInstances(a, frames.data(), 100, &vector), nullptr);
        ASSERT_TRUE(_vxSkyDMAOpen());
        VxCameraEndUpdate(scene.cam.camera);
        VpAtomicSetFrame(a, nullptr);
        for (VxFrame *f : frames) {
            VxFrameDestroy(f);
        }
        VpPTankDestroy(a);
    });
}

// Rotated sprites: a particle turned by 45 degrees has its corners on the
// diagonals, a constant centre shifts them along the turned axes.
TEST(PTank, RotatedCornersTurn)
{
    onTanks([] {
        VpAtomic *t = VpPTankCreate(1, 0x20000025, 0x4); // position, size, rotation
        ASSERT_NE(t, nullptr);
        VpPTankData *d = VpPTankGetData(t);
        VpPTankProperties &p = d->properties;
        auto *pos = reinterpret_cast<VxReal *>(p.position.data);
        pos[0] = pos[1] = pos[2] = 0;
        auto *size = reinterpret_cast<VxReal *>(p.size.data);
        size[0] = size[1] = 2;
        *reinterpret_cast<VxReal *>(p.rotation.data) = 3.14159265f / 4;
        d->pCount = 1;
        d->callbacks.instance(t, &p, 1, vpPTANKIFLAGALL); // no camera: R (-1, 0, 0), U (0, 1, 0)
        const VxV3d *v = t->geometry->morphTarget[0].verts;
        const VxReal r = std::sqrt(2.0f);
        // R and U turned: (-c, -s, 0) and (-s, c, 0), c = s = 1 / sqrt 2.
        const VxV3d want[4] = {{r, 0, 0}, {0, -r, 0}, {-r, 0, 0}, {0, r, 0}};
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(v[k].x, want[k].x, 1e-5f) << k;
            EXPECT_NEAR(v[k].y, want[k].y, 1e-5f) << k;
        }
        VpPTankDestroy(t);
    });
}

// A double-buffered tank's mesh alternates between two instance data, each
// frame writing the one the previous frame's DMA does not read; a single
// buffer keeps one. Either way every frame shows the particles.
TEST(PTank, DoubleBufferAlternatesInstanceData)
{
    for (const VxUInt32 platformFlags : {0u, 0x2u}) {
        SCOPED_TRACE(testing::Message() << "platform flags " << platformFlags);
        onTanks([&] {
            TankScene scene;
            VpAtomic *t = VpPTankCreate(3, 0x20000007, platformFlags);
            ASSERT_NE(t, nullptr);
            VpAtomicSetFrame(t, scene.frame);
            VpPTankData *d = VpPTankGetData(t);
            VpPTankLockStruct l;
            std::vector<VxResEntry *> entries;
            for (int frame = 0; frame < 4; frame++) {
                VpPTankLockProperty(t, &l, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE);
                auto *particles = reinterpret_cast<Particle *>(l.data);
                const VxRGBA colour{VxUInt8(50 + 40 * frame), 200, 30, 255};
                for (int i = 0; i < 3; i++) {
                    particles[i] = {VxReal(i - 1), 0, scene.depth, 0, {0.5f, 0.5f}, colour, 0};
                }
                VpPTankLockProperty(t, &l, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE);
                VpPTankLockProperty(t, &l, vpPTANKDFLAGSIZE, vpPTANKLFLAGWRITE);
                VpPTankUnlock(t);
                d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
                d->pCount = 3;
                const ps2::gs::Picture &p =
                    DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
                float cx, cy;
                scene.project({0, 0, scene.depth}, &cx, &cy);
                expectNear(pixel(p, cx, cy), colour, 1);
                ASSERT_NE(_vpPTankSkyMeshSlot(t), nullptr);
                entries.push_back(*_vpPTankSkyMeshSlot(t));
            }
            if (platformFlags == 0) {
                EXPECT_EQ(entries[1], entries[0]);
                EXPECT_EQ(entries[2], entries[0]);
            } else {
                EXPECT_NE(entries[1], entries[0]);
                EXPECT_EQ(entries[2], entries[0]);
                EXPECT_EQ(entries[3], entries[1]);
            }
            VpAtomicSetFrame(t, nullptr);
            VpPTankDestroy(t);
        });
    }
}

namespace {

// The A+D words of the tank's GS set-up among the packets a stretch of the
// DMA writer holds: {register, value} in order, empty when none was sent.
std::vector<std::pair<VxUInt32, uint64_t>> tankGsWords(const VxUInt8 *from, const VxUInt8 *to)
{
    std::vector<std::pair<VxUInt32, uint64_t>> words;
    for (const VxUInt8 *q = from; q + 16 * 6 <= to; q += 16) {
        VxUInt32 w[4];
        std::memcpy(w, q, 16);
        if (w[0] != 0 || w[1] != 0 || w[2] != 0 || w[3] != 0x50000005u) {
            continue;
        }
        for (int k = 0; k < 4; k++) {
            uint64_t v[2];
            std::memcpy(v, q + 32 + 16 * k, 16);
            words.emplace_back(VxUInt32(v[1]), v[0]);
        }
        break;
    }
    return words;
}

} // namespace

// The sprite paths' GS set-up: ALPHA from the tank's blend states (the
// driver's while they are off), CLAMP from the texture's address modes,
// TEST with the alpha test off for a raster without alpha and the driver's
// depth test; a texture addressed by mirroring leaves the mesh undrawn.
TEST(PTank, SpriteBridgeSendsTheTankGsWords)
{
    struct Case {
        const char *name;
        VxUInt32 rasterFormat; // 0: no texture
        VxUInt32 addressing;
        bool tankBlend;
        bool drawn;
        uint64_t clamp, alphaTest;
    };
    const Case cases[] = {
        {"no texture, tank blend", 0, 0, true, true, 0, 1},
        {"888, U clamp, tank blend", 0x600, 0x1302, true, true, 1, 0},
        {"8888, V clamp, driver blend", 0x500, 0x3102, false, true, 4, 1},
        {"mirrored", 0x500, 0x2202, true, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        onTanks([&] {
            TankScene scene;
            VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void *>(c.tankBlend));
            VxRenderStateSet(vxRENDERSTATESRCBLEND, reinterpret_cast<void *>(5));
            VxRenderStateSet(vxRENDERSTATEDESTBLEND, reinterpret_cast<void *>(6));
            VpAtomic *t = VpPTankCreate(1, 0x20000007, 0);
            ASSERT_NE(t, nullptr);
            VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void *>(0));
            VxRenderStateSet(vxRENDERSTATESRCBLEND, reinterpret_cast<void *>(2));
            VxRenderStateSet(vxRENDERSTATEDESTBLEND, reinterpret_cast<void *>(2));
            VpAtomicSetFrame(t, scene.frame);
            VxTexture *tex = nullptr;
            if (c.rasterFormat != 0) {
                VxRaster *raster =
                    VxRasterCreate(4, 4, 0, VxInt32(vxRASTERTYPETEXTURE | c.rasterFormat));
                ASSERT_NE(raster, nullptr);
                // Texels set, white: the sprites sample them.
                VxUInt8 *pixels = VxRasterLock(raster, 0, vxRASTERLOCKWRITE);
                ASSERT_NE(pixels, nullptr);
                std::memset(pixels, 0xFF, size_t(raster->stride) * 4);
                ASSERT_NE(VxRasterUnlock(raster), nullptr);
                tex = VxTextureCreate(raster);
                ASSERT_NE(tex, nullptr);
                tex->filterAddressing = c.addressing;
                VpMaterialSetTexture(VpPTankGetMaterial(t), tex);
                VxTextureDestroy(tex);
            }
            VpPTankData *d = VpPTankGetData(t);
            VpPTankLockStruct l;
            ASSERT_TRUE(VpPTankLockProperty(t, &l, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE));
            auto *particle = reinterpret_cast<Particle *>(l.data);
            *particle = {0, 0, scene.depth, 0, {1, 1}, {200, 100, 50, 255}, 0};
            VpPTankUnlock(t);
            d->pCount = 1;
            d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
            float cx, cy;
            scene.project({0, 0, scene.depth}, &cx, &cy);
            const ps2::gs::Picture &p =
                DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
            if (!c.drawn) {
                expectNear(pixel(p, cx, cy), kBackground, 0);
            }
            // Again with the writer at the start of an empty half, the
            // packets of the draw in one stretch.
            ASSERT_TRUE(VxCameraBeginUpdate(scene.cam.camera));
            _vxSkyDMAFrameAlloc(0, 1);
            const VxUInt8 *start = vxSkyDMA.writeCursor;
            const uint64_t driverTest = vxSkyState.regs.test1;
            const uint64_t driverAlpha = vxSkyState.regs.alpha1;
            t->renderCallBack(t);
            const auto words = tankGsWords(start, vxSkyDMA.writeCursor);
            ASSERT_TRUE(VxCameraEndUpdate(scene.cam.camera));
            if (!c.drawn) {
                EXPECT_TRUE(words.empty());
            } else {
                namespace reg = ps2::gs::reg;
                namespace test = ps2::gs::test;
                ASSERT_EQ(words.size(), 4u);
                EXPECT_EQ(words[0].first, reg::ALPHA_1);
                EXPECT_EQ(words[0].second, c.tankBlend ? 0x44u : driverAlpha);
                EXPECT_EQ(words[1].first, reg::TEST_1);
                EXPECT_EQ(test::ATE.Get(words[1].second), c.alphaTest);
                EXPECT_EQ(test::ATST.Get(words[1].second), 7u);
                EXPECT_EQ(words[1].second & (test::ZTE.Mask() | test::ZTST.Mask()),
                          driverTest & (test::ZTE.Mask() | test::ZTST.Mask()));
                EXPECT_EQ(words[2].first, reg::TEX1_1);
                EXPECT_EQ(words[3].first, reg::CLAMP_1);
                EXPECT_EQ(words[3].second, c.clamp);
            }
            VpAtomicSetFrame(t, nullptr);
            VpPTankDestroy(t);
        });
    }
}

// Whole runs through the scratchpad: every fill and the copy give exactly
// the pattern or the source over the run, runs larger than the scratchpad
// and with a tail of a few bytes included, a run off a quadword boundary
// too; the byte after the run is untouched, and channels 8 and 9 did the
// moving (their end status set).
TEST(PTank, WholeRunsThroughTheScratchpad)
{
    onTanks([] {
        const VxUInt32 runs[] = {0, 12, 16, 100, 16384, 16384 * 2 + 36};
        VxUInt8 pattern[32];
        for (int i = 0; i < 32; i++) {
            pattern[i] = VxUInt8(0xA0 + i);
        }
        std::vector<VxUInt8> source(16384 * 3);
        for (size_t i = 0; i < source.size(); i++) {
            source[i] = VxUInt8(i * 7 + i / 251);
        }
        auto *memory = static_cast<VxUInt8 *>(_vxMalloc(16384 * 3 + 64));
        ASSERT_NE(memory, nullptr);
        auto *aligned = AlignUp(memory, 16);
        auto *src = reinterpret_cast<VxUInt8 *>(_vxMalloc(16384 * 3 + 16));
        auto *srcAligned = AlignUp(src, 16);
        std::memcpy(srcAligned, source.data(), source.size());
        for (const VxUInt32 offset : {0u, 4u}) {
            for (const VxUInt32 bytes : runs) {
                if (offset != 0 && bytes > 16384) {
                    continue;
                }
                VxUInt8 *d = aligned + offset;
                for (const size_t size :
                     {size_t(4), size_t(8), size_t(16), size_t(32), size_t(0)}) {
                    SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << bytes
                                                    << " bytes, pattern " << size);
                    std::memset(aligned, 0x55, 16384 * 3 + 32);
                    WriteHwReg(D_STAT, 0x300);
                    switch (size) {
                    case 4: {
                        VxUInt32 v;
                        std::memcpy(&v, pattern, 4);
                        _vpPTankRunFill4(d, bytes, v);
                        break;
                    }
                    case 8: _vpPTankRunFill8(d, bytes, pattern); break;
                    case 16: _vpPTankRunFill16(d, bytes, pattern); break;
                    case 32: _vpPTankRunFill32(d, bytes, pattern); break;
                    default: _vpPTankRunCopy(d, srcAligned, bytes); break;
                    }
                    VxUInt32 wrong = 0;
                    for (VxUInt32 i = 0; i < bytes; i++) {
                        const VxUInt8 want = size != 0 ? pattern[i % size] : srcAligned[i];
                        wrong += d[i] != want;
                    }
                    EXPECT_EQ(wrong, 0u);
                    EXPECT_EQ(d[bytes], 0x55);
                    if (offset == 0 && bytes >= 16) {
                        EXPECT_NE(ReadHwReg(D_STAT) & 0x100, 0u) << "channel 8 moved the run";
                        EXPECT_EQ((ReadHwReg(D_STAT) & 0x200) != 0, size == 0)
                            << "channel 9 brings the copy's source in";
                    }
                }
            }
        }
        _vxFree(src);
        _vxFree(memory);
    });
}

// Constant colour and size on sprite path A are filled into the instance
// data by the whole-run fills: a new constant colour reaches every sprite,
// each the constant size.
TEST(PTank, ConstantFillsReachEverySprite)
{
    onTanks([] {
        TankScene scene;
        VpAtomic *t = VpPTankCreate(12, 0x20000001, 0); // positions; colour and size constant
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(_vpPTankSkyBlock(t)->path, vpPTANKSKYPATHSPRITEA);
        VpAtomicSetFrame(t, scene.frame);
        VpPTankData *d = VpPTankGetData(t);
        VpPTankLockStruct l;
        ASSERT_TRUE(VpPTankLockProperty(t, &l, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE));
        std::vector<std::pair<float, float>> centres;
        for (int i = 0; i < 12; i++) {
            const VxReal px = 100.5f + 40 * (i % 6), py = 100.5f + 60 * (i / 6);
            auto *pos = reinterpret_cast<VxReal *>(l.data + size_t(i) * size_t(l.stride));
            pos[0] = (0.5f - px / scene.width()) * 2 * scene.depth * scene.wx;
            pos[1] = (0.5f - py / scene.height()) * 2 * scene.depth * scene.wy;
            pos[2] = scene.depth;
            centres.emplace_back(px, py);
        }
        VpPTankUnlock(t);
        d->properties.cSize = {8 * scene.unitX(), 8 * scene.unitY()};
        d->pCount = 12;
        for (const VxRGBA colour :
             {VxRGBA{200, 40, 90, 255}, VxRGBA{30, 220, 140, 255}, VxRGBA{250, 250, 20, 255}}) {
            d->properties.cColor = colour;
            d->instanceFlags |= vpPTANKDFLAGCNSCOLOR | vpPTANKDFLAGCNSSIZE | vpPTANKIFLAGACTNUMCHG;
            const ps2::gs::Picture &p =
                DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
            for (const auto &[cx, cy] : centres) {
                expectNear(pixel(p, cx, cy), colour, 1);
                int run = 0;
                for (int x = int(cx) - 12; x <= int(cx) + 12; x++) {
                    run += pixel(p, float(x), cy).green == colour.green;
                }
                EXPECT_NEAR(run, 8, 1);
            }
        }
        VpAtomicSetFrame(t, nullptr);
        VpPTankDestroy(t);
    });
}

namespace {

// Every sprite's centre (pixel coordinates) has its colour and it spans 8
// pixels across within 1; those from `drawn` on are not drawn.
void expectSprites(const ps2::gs::Picture &p, const std::vector<std::pair<float, float>> &centres,
                   const std::vector<VxRGBA> &colours, int drawn)
{
    for (int i = 0; i < int(centres.size()); i++) {
        SCOPED_TRACE(testing::Message() << "particle " << i);
        const auto [cx, cy] = centres[size_t(i)];
        const VxRGBA want = i < drawn ? colours[size_t(i)] : kBackground;
        expectNear(pixel(p, cx, cy), want, 1);
        if (i >= drawn) {
            continue;
        }
        int run = 0;
        for (int x = int(cx) - 12; x <= int(cx) + 12; x++) {
            const VxRGBA k = pixel(p, float(x), cy);
            run += k.red == want.red && k.green == want.green;
        }
        EXPECT_NEAR(run, 8, 1);
    }
}

// A buffered tank's properties written through the lock protocol: 100
// particles on a grid of 8-pixel sprites, one colour each, in the buffer
// the tank is written into next.
struct BufferedGrid {
    std::vector<VxRGBA> colours;
    std::vector<std::pair<float, float>> centres;
    void write(VpAtomic *t, const TankScene &scene, VxReal angle = 0)
    {
        VpPTankData *d = VpPTankGetData(t);
        VpPTankLockStruct pos, colour, size, rotation;
        ASSERT_TRUE(VpPTankLockProperty(t, &pos, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE));
        ASSERT_EQ(pos.stride, 16);
        const bool ownColour =
            VpPTankLockProperty(t, &colour, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE);
        const bool ownSize = VpPTankLockProperty(t, &size, vpPTANKDFLAGSIZE, vpPTANKLFLAGWRITE);
        const bool turned =
            VpPTankLockProperty(t, &rotation, vpPTANKDFLAG2DROTATE, vpPTANKLFLAGWRITE);
        VpPTankLockStruct corners;
        const bool cornerColours =
            !ownColour && VpPTankLockProperty(t, &corners, vpPTANKDFLAGVTXCOLOR, vpPTANKLFLAGWRITE);
        colours.clear();
        centres.clear();
        for (int i = 0; i < 100; i++) {
            const VxReal px = 60.5f + 50 * (i % 10), py = 30.5f + 38 * (i / 10);
            auto *p = reinterpret_cast<VxReal *>(pos.data + 16 * size_t(i));
            p[0] = (0.5f - px / scene.width()) * 2 * scene.depth * scene.wx;
            p[1] = (0.5f - py / scene.height()) * 2 * scene.depth * scene.wy;
            p[2] = scene.depth;
            const VxRGBA c{VxUInt8(40 + 2 * i), VxUInt8(250 - 2 * i), VxUInt8(100 + i), 255};
            if (ownColour) {
                std::memcpy(colour.data + 4 * size_t(i), &c, 4);
            }
            for (int k = 0; cornerColours && k < 4; k++) {
                std::memcpy(corners.data + 16 * size_t(i) + 4 * size_t(k), &c, 4);
            }
            if (ownSize) {
                const VxV2d s{8 * scene.unitX(), 8 * scene.unitY()};
                std::memcpy(size.data + 8 * size_t(i), &s, 8);
            }
            if (turned) {
                std::memcpy(rotation.data + 4 * size_t(i), &angle, 4);
            }
            colours.push_back(ownColour || cornerColours ? c : d->properties.cColor);
            centres.emplace_back(px, py);
        }
        VpPTankUnlock(t);
    }
    // Every sprite's centre has its colour and it spans 8 pixels within 1;
    // those from `drawn` on are not drawn.
    void expectDrawn(const ps2::gs::Picture &p, int drawn = 100) const
    {
        expectSprites(p, centres, colours, drawn);
    }
};

} // namespace

// Buffered tanks (separate arrays of the fast pipe's properties) draw
// through pipeline 0 from their batches, single and double buffered and in
// rows with rotation, four texture coordinates and vertex colours (the
// colour of each corner when the particles have no colour of their own): every
// sprite's centre has its colour and it spans 8 pixels; with 40 in use the
// rest are not drawn; a double-buffered tank writes and sends its buffers
// in turn.
TEST(PTank, BufferedParticlesOnScreen)
{
    struct Case {
        const char *name;
        VxUInt32 dataFlags, platformFlags, row;
    };
    const Case cases[] = {
        {"plain", 0x10000007, 0, 0},
        {"double-buffered", 0x10000007, 0x2, 0},
        {"rotation", 0x10000027, 0, 4},
        {"four texture coordinates", 0x10000107, 0, 2},
        {"every cluster, double-buffered", 0x10000167, 0x2, 7},
        {"vertex colours and rotation", 0x10000065, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        onTanks([&] {
            TankScene scene;
            VpAtomic *t = VpPTankCreate(100, c.dataFlags, c.platformFlags);
            ASSERT_NE(t, nullptr);
            VpPTankSkyBlock *b = _vpPTankSkyBlock(t);
            ASSERT_EQ(b->path, vpPTANKSKYPATHBUFFERED);
            EXPECT_EQ(b->row, c.row);
            EXPECT_EQ(b->batches, VxUInt32(99 / _vpPTankFastParticlesPerBatch(c.row) + 1));
            ASSERT_NE(_vpPTankSkyPipes()->fast, nullptr);
            EXPECT_EQ(t->pipeline, _vpPTankSkyPipes()->fast);
            VpAtomicSetFrame(t, scene.frame);
            VpPTankData *d = VpPTankGetData(t);
            BufferedGrid grid;
            std::vector<VxUInt32> sent;
            for (int frame = 0; frame < 3; frame++) {
                SCOPED_TRACE(testing::Message() << "frame " << frame);
                VxUInt8 *next = VpPTankSkyGetWritePointer(t, vpPTANKDFLAGPOSITION);
                grid.write(t, scene);
                EXPECT_EQ(next, d->properties.position.data) << "the lock's buffer";
                d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
                d->pCount = 100;
                const ps2::gs::Picture &p =
                    DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
                grid.expectDrawn(p);
                sent.push_back(b->currentBuffer);
                EXPECT_EQ(b->fast[b->currentBuffer].properties[0], next) << "written, then sent";
            }
            if (c.platformFlags == 0) {
                EXPECT_EQ(sent, (std::vector<VxUInt32>{0, 0, 0}));
            } else {
                EXPECT_EQ(sent, (std::vector<VxUInt32>{1, 0, 1}));
            }
            grid.write(t, scene);
            d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
            d->pCount = 40;
            grid.expectDrawn(DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); }), 40);
            VpAtomicSetFrame(t, nullptr);
            VpPTankDestroy(t);
        });
    }
}

// Constants of a buffered tank (colour and size here) are rewritten into
// every batch: a new constant colour shows on every sprite of both
// batches; with two buffers each buffer receives the change once, at its
// next turn, and nothing stays pending.
TEST(PTank, BufferedConstantsReachEveryBatchOncePerBuffer)
{
    onTanks([] {
        TankScene scene;
        VpAtomic *t = VpPTankCreate(100, 0x10000001, 0x2); // position; colour and size constant
        ASSERT_NE(t, nullptr);
        VpPTankSkyBlock *b = _vpPTankSkyBlock(t);
        ASSERT_EQ(b->path, vpPTANKSKYPATHBUFFERED);
        ASSERT_EQ(b->batches, 2u);
        VpAtomicSetFrame(t, scene.frame);
        VpPTankData *d = VpPTankGetData(t);
        d->properties.cSize = {8 * scene.unitX(), 8 * scene.unitY()};
        d->pCount = 100;
        BufferedGrid grid;
        const VxRGBA first{200, 40, 90, 255}, second{30, 220, 140, 255};
        d->properties.cColor = first;
        for (int frame = 0; frame < 5; frame++) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            if (frame == 2) {
                d->properties.cColor = second;
                d->instanceFlags |= vpPTANKDFLAGCNSCOLOR;
            }
            grid.write(t, scene);
            d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
            grid.expectDrawn(DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); }));
            EXPECT_EQ(grid.colours[0].green, (frame < 2 ? first : second).green);
            const VxUInt32 other = 1 - b->currentBuffer;
            EXPECT_EQ(b->fast[b->currentBuffer].pending, 0u);
            // The other buffer still has the change to receive only right
            // after it was made.
            EXPECT_EQ((b->fast[other].pending & vpPTANKDFLAGCNSCOLOR) != 0,
                      frame == 0 || frame == 2);
        }
        VpAtomicSetFrame(t, nullptr);
        VpPTankDestroy(t);
    });
}

// The tank-level operations of the buffered path: set particle count
// recomputes the batches and refuses a count past the buffers (or below 0);
// instance data size is every buffer's chains and arrays; a tank whose
// caller gives the buffers (0x8) draws nothing until it has them, then
// draws from them; write pointers of other paths are the storage's.
TEST(PTank, BufferedCountSizeAndCallerBuffers)
{
    onTanks([] {
        TankScene scene;
        VpAtomic *t = VpPTankCreate(150, 0x10000007, 0x2);
        ASSERT_NE(t, nullptr);
        VpPTankSkyBlock *b = _vpPTankSkyBlock(t);
        EXPECT_EQ(b->batches, 3u);
        EXPECT_EQ(VpPTankSkyGetInstanceDataSize(t), 2 * _vpPTankFastBufferBytes(0x10000007, 150));
        EXPECT_EQ(_vpPTankFastBufferBytes(0x10000007, 150),
                  3u * 16 * (3 + 1 + 3 + 1) + 3u * 52 * (16 + 4 + 8))
            << "three batches: chains of three ref tags, the ret tag, GIF tag, info and the "
               "constant texture coordinates, ITOP; the arrays";
        EXPECT_TRUE(VpPTankSkySetParticleCount(t, 60));
        EXPECT_EQ(b->batches, 2u);
        EXPECT_EQ(VpPTankGetData(t)->maxPCount, 60);
        EXPECT_FALSE(VpPTankSkySetParticleCount(t, 157));
        EXPECT_FALSE(VpPTankSkySetParticleCount(t, -1));
        EXPECT_TRUE(VpPTankSkySetParticleCount(t, 156));
        EXPECT_EQ(b->batches, 3u);
        EXPECT_TRUE(VpPTankSkySetParticleCount(t, 0));
        EXPECT_EQ(b->batches, 1u);
        VpPTankDestroy(t);

        t = VpPTankCreate(10, 0x20080007, 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(VpPTankSkyGetInstanceDataSize(t), 320u);
        EXPECT_EQ(VpPTankSkyGetWritePointer(t, vpPTANKDFLAGSIZE),
                  VpPTankGetData(t)->properties.size.data);
        EXPECT_FALSE(VpPTankSkySetParticleCount(t, 11));
        EXPECT_FALSE(VpPTankSkySetBuffers(t, nullptr));
        VpPTankDestroy(t);

        t = VpPTankCreate(100, 0x10000007, 0x8);
        ASSERT_NE(t, nullptr);
        b = _vpPTankSkyBlock(t);
        EXPECT_EQ(b->capacityBatches, 0u);
        EXPECT_EQ(VpPTankGetData(t)->properties.position.data, nullptr);
        VpAtomicSetFrame(t, scene.frame);
        VpPTankGetData(t)->pCount = 100;
        expectNear(
            pixel(DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); }), 60.5f, 30.5f),
            kBackground, 0);
        const VxUInt32 bytes = VpPTankSkyGetInstanceDataSize(t);
        auto *memory = static_cast<VxUInt8 *>(_vxMalloc(bytes + 16));
        ASSERT_NE(memory, nullptr);
        auto *aligned = AlignUp(memory, 16);
        EXPECT_FALSE(VpPTankSkySetBuffers(t, aligned + 4));
        ASSERT_TRUE(VpPTankSkySetBuffers(t, aligned));
        EXPECT_EQ(VpPTankGetData(t)->properties.position.data, aligned + 2 * 16 * 8);
        BufferedGrid grid;
        grid.write(t, scene);
        grid.expectDrawn(DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); }));
        VpAtomicSetFrame(t, nullptr);
        VpPTankDestroy(t);
        _vxFree(memory);
    });
}

// Immediate tanks (platform flag 0x10): a 64-byte record a particle behind
// a 16-byte header, the colours after the records, every record made a
// unit sprite and every colour opaque white; the header's fields read back
// as written; the tank draws on the immediate particle pipes.
TEST(PTank, ImmediateStorageAndAccessors)
{
    onTanks([] {
        for (const VxUInt32 flags : {0x5u, 0x7u | 0x20u | 0x80u}) {
            SCOPED_TRACE(testing::Message() << "data flags " << std::hex << flags);
            const bool colours = (flags & vpPTANKDFLAGCOLOR) != 0;
            // The allocation: 64 bytes a particle (68 with colours) and 44.
            static std::vector<size_t> sizes;
            static void *(*realMalloc)(size_t);
            VxMemoryInterface &memory = ourGlobals.memoryInterface;
            realMalloc = memory.malloc;
            sizes.clear();
            memory.malloc = [](size_t n) {
                sizes.push_back(n);
                return realMalloc(n);
            };
            VpPTankProperties direct{};
            void *raw = _vpPTankSkyImmediateCallbacks()->alloc(&direct, 6, flags, 0x10);
            memory.malloc = realMalloc;
            ASSERT_NE(raw, nullptr);
            EXPECT_EQ(sizes, std::vector<size_t>{6 * (colours ? 68u : 64u) + 44});
            _vxFree(raw);
            VpAtomic *t = VpPTankCreate(6, flags, 0x10);
            ASSERT_NE(t, nullptr);
            VpPTankData *d = VpPTankGetData(t);
            EXPECT_EQ(_vpPTankSkyBlock(t), nullptr);
            EXPECT_EQ(d->callbacks.alloc, _vpPTankSkyImmediateCallbacks()->alloc);
            EXPECT_EQ(d->callbacks.instance, nullptr);
            EXPECT_EQ(t->pipeline, VpPdsPipeById(colours ? 0x50018 : 0x50016));
            EXPECT_EQ(VpPTankGetMaterial(t)->pipeline, VpPdsPipeById(colours ? 0x50017 : 0x50015));
            EXPECT_EQ(t->geometry->numVertices, 0);
            EXPECT_EQ(d->stages.begin, nullptr);
            EXPECT_EQ(d->stages.position, nullptr);
            const VpPTankProperties &p = d->properties;
            const auto *header = static_cast<const VxUInt8 *>(p.platform);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(header) % 16, 0u);
            EXPECT_LT(header - static_cast<const VxUInt8 *>(d->data), 16);
            EXPECT_EQ(p.position.data, header + 16);
            EXPECT_EQ(p.position.stride, 64);
            EXPECT_EQ(p.size.data, header + 32);
            EXPECT_EQ(p.size.stride, 64);
            EXPECT_EQ(p.rotation.data, (flags & 0x20) != 0 ? header + 40 : nullptr);
            EXPECT_EQ(p.vtx2TexCoords.data, (flags & 0x80) != 0 ? header + 48 : nullptr);
            EXPECT_EQ(p.colour.data, colours ? header + 16 + 6 * 64 : nullptr);
            const auto *records = reinterpret_cast<const VpPdsPTankRecord *>(header + 16);
            for (int i = 0; i < 6; i++) {
                EXPECT_EQ(records[i].width, 1.0f);
                EXPECT_EQ(records[i].v1, 1.0f);
                EXPECT_EQ(records[i].colour[3], 255u);
            }
            for (int k = 0; colours && k < 24; k++) {
                EXPECT_EQ(p.colour.data[k], 0xff);
            }
            EXPECT_EQ(VpPTankSkyImmediateGetFirst(t), 0u);
            EXPECT_TRUE(VpPTankSkyImmediateSetFirst(t, 0x1234));
            EXPECT_TRUE(VpPTankSkyImmediateSetValue(t, 0xdeadbeef));
            EXPECT_TRUE(VpPTankSkyImmediateSetFlags(t, 0x5));
            EXPECT_EQ(VpPTankSkyImmediateGetFirst(t), 0x1234u);
            EXPECT_EQ(VpPTankSkyImmediateGetValue(t), 0xdeadbeefu);
            EXPECT_EQ(VpPTankSkyImmediateGetFlags(t), 0x5u);
            EXPECT_TRUE(VpPTankSkyImmediateReset(t));
            // The write pointer of an immediate tank is a write lock's.
            EXPECT_EQ(VpPTankSkyGetWritePointer(t, vpPTANKDFLAGPOSITION), header + 16);
            VpPTankUnlock(t);
            VpPTankDestroy(t);
        }
        // Another tank has no such header.
        VpAtomic *quads = VpPTankCreate(6, 0x5, 0x14);
        ASSERT_NE(quads, nullptr);
        EXPECT_FALSE(VpPTankSkyImmediateSetFirst(quads, 1));
        EXPECT_EQ(VpPTankSkyImmediateGetFlags(quads), 0u);
        VpPTankDestroy(quads);
    });
}

// Immediate tanks on screen, with per-particle colours and with the
// tank's colour: 12 particles of 8 pixels, each centre its colour and each
// sprite 8 pixels across within 1; with 5 in use the rest are not drawn;
// the atomic's own render does not run after the tank's; a rotation turns
// the sprite.
TEST(PTank, ImmediateParticlesOnScreen)
{
    for (const bool perParticle : {true, false}) {
        SCOPED_TRACE(perParticle ? "per-particle colour" : "tank colour");
        onTanks([&] {
            TankScene scene;
            VpAtomic *t = VpPTankCreate(12, perParticle ? 0x27 : 0x5, 0x10);
            ASSERT_NE(t, nullptr);
            VpAtomicSetFrame(t, scene.frame);
            VpPTankData *d = VpPTankGetData(t);
            d->properties.cColor = {30, 200, 90, 255};
            VpPTankLockStruct pos, size, colour{};
            ASSERT_TRUE(VpPTankLockProperty(t, &pos, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE));
            ASSERT_TRUE(VpPTankLockProperty(t, &size, vpPTANKDFLAGSIZE, vpPTANKLFLAGWRITE));
            if (perParticle) {
                ASSERT_TRUE(VpPTankLockProperty(t, &colour, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE));
            }
            std::vector<VxRGBA> colours;
            std::vector<std::pair<float, float>> centres;
            for (int i = 0; i < 12; i++) {
                const VxReal px = 80.5f + 90 * (i % 6), py = 100.5f + 150 * (i / 6);
                const VxV3d at{(0.5f - px / scene.width()) * 2 * scene.depth * scene.wx,
                               (0.5f - py / scene.height()) * 2 * scene.depth * scene.wy,
                               scene.depth};
                std::memcpy(pos.data + 64 * i, &at, sizeof at);
                const VxV2d s{8 * scene.unitX(), 8 * scene.unitY()};
                std::memcpy(size.data + 64 * i, &s, sizeof s);
                const VxRGBA k = perParticle ? VxRGBA{VxUInt8(40 + 15 * i), VxUInt8(240 - 15 * i),
                                                      VxUInt8(100 + i), 255}
                                             : d->properties.cColor;
                if (perParticle) {
                    std::memcpy(colour.data + 4 * i, &k, 4);
                }
                colours.push_back(k);
                float cx, cy;
                scene.project(at, &cx, &cy);
                centres.emplace_back(cx, cy);
            }
            VpPTankUnlock(t);
            const VpAtomicRenderCallback saved = d->savedRender;
            // The tank's own blend states (one, zero) while it draws.
            d->properties.vertexAlphaBlend = 1;
            d->properties.srcBlend = 2;
            d->properties.dstBlend = 1;
            static int savedRuns;
            static VxInt32 during[3];
            savedRuns = 0;
            d->savedRender = [](VpAtomic *a) {
                savedRuns++;
                for (int k = 0; k < 3; k++) {
                    VxRenderStateGet(10 + k, &during[k]);
                }
                return VpAtomicDefaultRenderCallback(a);
            };
            for (const VxInt32 inUse : {12, 12, 5}) {
                SCOPED_TRACE(testing::Message() << inUse << " in use");
                d->pCount = inUse;
                const ps2::gs::Picture &p =
                    DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
                expectSprites(p, centres, colours, inUse);
            }
            EXPECT_EQ(savedRuns, 3); // once a frame, by the tank's render only
            EXPECT_EQ(during[0], 2);
            EXPECT_EQ(during[1], 1);
            EXPECT_EQ(during[2], 1);
            // Turned by 45 degrees (the particle's own angle, or the tank's),
            // a sprite stands on its corner; the render states are as before.
            d->pCount = 12;
            if (perParticle) {
                ASSERT_TRUE(VpPTankLockProperty(t, &pos, vpPTANKDFLAG2DROTATE, vpPTANKLFLAGWRITE));
                const VxReal angle = 3.14159265f / 4;
                std::memcpy(pos.data, &angle, 4);
                VpPTankUnlock(t);
            } else {
                d->properties.cRotate = 3.14159265f / 4;
            }
            VxInt32 before[3], after[3];
            for (int k = 0; k < 3; k++) {
                VxRenderStateGet(10 + k, &before[k]);
            }
            const ps2::gs::Picture &turned =
                DrawCameraFrame(scene.cam.camera, [&] { t->renderCallBack(t); });
            for (int k = 0; k < 3; k++) {
                VxRenderStateGet(10 + k, &after[k]);
                EXPECT_EQ(after[k], before[k]) << "render state " << 10 + k;
            }
            const auto [cx, cy] = centres[0];
            expectNear(pixel(turned, cx + 4.5f, cy), colours[0], 1);
            expectNear(pixel(turned, cx, cy - 4.5f), colours[0], 1);
            expectNear(pixel(turned, cx + 3.5f, cy + 3.5f), kBackground, 0);
            expectNear(pixel(turned, cx - 3.5f, cy - 3.5f), kBackground, 0);
            d->savedRender = saved;
            VpAtomicSetFrame(t, nullptr);
            VpPTankDestroy(t);
        });
    }
}

} // namespace ptank_test
