// The PS2 world pipes: instance chains as VIF1 reads them, the bridge
// packet, the prebuilt pipes and pictures drawn through the default pipes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxerror.h"
#include "ps2/addr.h"
#include "ps2allinst.h"
#include "sky2_fixture.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vppds.h"
#include "vpworld.h"
#include "vpworldpipes.h"
#include "vximage.h"
#include "vxtexture.h"

using namespace skytest;

namespace {

// The engine on a fresh console with the prebuilt pipes, the world library
// and the PS2 world pipes attached.
void OnPs2World(const std::function<void()> &body, VxInt32 arena = 4 << 20)
{
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  vxtest::MemoryCounter::reset();
                  _vxEngineSetDriver(&vxSkyEngineDriver);
                  ASSERT_TRUE(VxEngineInit(&vxtest::countingMemory, 0, arena));
                  ASSERT_TRUE(VpPdsPluginAttach(7));
                  ASSERT_TRUE(VpPdsRegisterDefaultPipeTable());
                  ASSERT_TRUE(VpWorldPluginAttach());
                  ASSERT_TRUE(VxPs2WorldPipesAttach());
                  VxInt32 parameter = 1;
                  ASSERT_TRUE(VxEngineOpen(&parameter));
                  ASSERT_TRUE(VxEngineSetVideoMode(77));
                  ASSERT_TRUE(VxEngineStart());
                  body();
                  StopEngine();
              }),
              0);
}

VxPs2AllMatNodeData *worldMaterialNode()
{
    VxPipeline *p = VxPs2GetMaterialPipe();
    return p != nullptr ? static_cast<VxPs2AllMatNodeData *>(VxPipelineGetNode(p, 0)->privateData)
                        : nullptr;
}

// Decodes an all-inline chain the way DMA and VIF1 read it: tags, and the
// VIF commands that matter (NOP and STMOD 0 left out).
// Also collects, per batch, the x of each position and the red of each
// vertex colour.
std::vector<std::string> decodeChain(const VxUInt8 *chain, std::vector<std::vector<float>> *xs,
                                     std::vector<std::vector<int>> *reds = nullptr)
{
    std::vector<std::string> out;
    const auto *w = reinterpret_cast<const VxUInt32 *>(chain);
    char line[80];
    auto tag = [&](VxUInt32 word) {
        const VxUInt32 id = (word >> 28) & 7;
        std::snprintf(line, sizeof(line), "%s %u",
                      id == 6   ? "ret"
                      : id == 1 ? "cnt"
                                : "?",
                      word & 0xFFFF);
        out.emplace_back(line);
        return id;
    };
    VxUInt32 id = tag(w[0]);
    VxUInt32 left = w[0] & 0xFFFF; // quadwords of the current transfer
    VxUInt32 end = 4 + 4 * left;   // word index where it ends
    VxUInt32 at = 2;
    while (at < end) {
        const VxUInt32 code = w[at++];
        const VxUInt32 cmd = (code >> 24) & 0x7F;
        if ((cmd & 0x60) == 0x60) {
            const VxUInt32 num = (code >> 16) & 0xFF, vn = (cmd >> 2) & 3, vl = cmd & 3;
            const VxUInt32 bitsPer = (32u >> vl) * (vn + 1);
            const VxUInt32 words = (num * bitsPer + 31) / 32;
            std::snprintf(line, sizeof(line), "unpack %02x n=%u @%u%s%s", cmd, num, code & 0x3FF,
                          (code & 0x8000) ? " +" : "", (code & 0x4000) ? " u" : "");
            out.emplace_back(line);
            if (cmd == 0x68 && xs != nullptr) {
                std::vector<float> x;
                for (VxUInt32 i = 0; i < num; i++) {
                    float f;
                    std::memcpy(&f, &w[at + 3 * i], 4);
                    x.push_back(f);
                }
                xs->push_back(x);
            }
            if (cmd == 0x6E && reds != nullptr) {
                std::vector<int> r;
                for (VxUInt32 i = 0; i < num; i++) {
                    r.push_back(int(w[at + i] & 0xFF));
                }
                reds->push_back(r);
            }
            at += words;
            continue;
        }
        switch (cmd) {
        case 0x00:
        case 0x05: break;
        case 0x01:
            std::snprintf(line, sizeof(line), "stcycl %u,%u", code & 0xFF, (code >> 8) & 0xFF);
            out.emplace_back(line);
            break;
        case 0x04:
            std::snprintf(line, sizeof(line), "itop %u", code & 0x3FF);
            out.emplace_back(line);
            break;
        case 0x11: out.emplace_back("flush"); break;
        case 0x15: out.emplace_back("mscal"); break;
        case 0x17: out.emplace_back("mscnt"); break;
        default:
            std::snprintf(line, sizeof(line), "? %08x", code);
            out.emplace_back(line);
            break;
        }
    }
    if (at != end) {
        out.emplace_back("overrun");
    }
    (void)id;
    return out;
}

std::vector<std::string> batchLines(VxUInt32 t, bool first, bool last)
{
    const std::string n = " n=" + std::to_string(t);
    std::vector<std::string> v = {"stcycl 4,1",
                                  "unpack 68" + n + " @0 +",
                                  "stcycl 4,1",
                                  "unpack 64" + n + " @1 +",
                                  "stcycl 4,1",
                                  "unpack 6e" + n + " @2 + u",
                                  "stcycl 4,1",
                                  "unpack 6a" + n + " @3 +",
                                  "itop " + std::to_string(t),
                                  first ? "mscal" : "mscnt"};
    if (last) {
        v.push_back("flush");
        v.push_back("flush");
    }
    return v;
}

// An atomic whose geometry has n vertices at x = 0..n-1, with a mesh header
// of one mesh kept by the test.
struct MeshAtomic {
    VpAtomic *atomic = nullptr;
    VpGeometry *geometry = nullptr;
    alignas(16) VxUInt8 header[sizeof(VpMeshHeader) + sizeof(VpMesh)] = {};
    std::vector<VxUInt16> indices;
    VpMaterial *material = nullptr;
    VxResEntry *slot = nullptr;

    MeshAtomic(VxInt32 n, VxUInt32 flags, std::vector<VxUInt16> idx) : indices(std::move(idx))
    {
        geometry = VpGeometryCreate(n, 0, vpGEOMETRYPRELIT);
        for (VxInt32 i = 0; i < n; i++) {
            geometry->morphTarget[0].verts[i] = {VxReal(i), 0, 0};
            geometry->preLitLum[i] = {VxUInt8(i), 2, 3, 4};
        }
        atomic = VpAtomicCreate();
        VpAtomicSetGeometry(atomic, geometry, 0);
        material = VpMaterialCreate();
        auto *h = reinterpret_cast<VpMeshHeader *>(header);
        h->flags = flags;
        h->meshCount = 1;
        h->totalIndexCount = VxUInt32(indices.size());
        VpMesh *m = VpMeshHeaderGetMeshes(h);
        m->indices = indices.data();
        m->indexCount = VxUInt32(indices.size());
        m->material = material;
    }
    ~MeshAtomic()
    {
        if (slot != nullptr) {
            VxResourcesFreeEntry(slot);
        }
        VpAtomicDestroy(atomic);
        VpGeometryDestroy(geometry);
        VpMaterialDestroy(material);
    }
    VxPs2AllPipeData record()
    {
        VxPs2AllPipeData r{};
        r.matNodeData = worldMaterialNode();
        r.object = atomic;
        r.meshHeader = reinterpret_cast<VpMeshHeader *>(header);
        r.mesh = VpMeshHeaderGetMeshes(r.meshHeader);
        r.instanceSlot = &slot;
        r.meshFlags = vxPS2ALLMESHACTIVE | vxPS2ALLALLPARTS | vxPS2ALLREBUILD;
        r.meshHeaderFlags = r.meshHeader->flags;
        r.numMorphTargets = 1;
        return r;
    }
    VxPs2AllInstanceData *instance() { return VxPs2AllInstanceGetData(slot); }
};

std::vector<VxUInt16> iota(VxUInt32 n)
{
    std::vector<VxUInt16> v(n);
    for (VxUInt32 i = 0; i < n; i++) {
        v[i] = VxUInt16(i);
    }
    return v;
}

// Lists, strips and fans become batches as the default world pipe cuts
// them: 60 list vertices or 68 strip vertices (overlap 2) a batch.
TEST(Ps2World, InstanceChainsOfTheDefaultPipe)
{
    OnPs2World([] {
        ASSERT_NE(worldMaterialNode(), nullptr);
        struct Case {
            const char *name;
            VxUInt32 headerFlags;
            std::vector<VxUInt16> indices;
            std::vector<VxUInt32> batches;
            std::vector<std::vector<float>> xs; // positions sent, by batch (empty: not checked)
        };
        std::vector<float> strip2;
        for (int i = 66; i < 70; i++) {
            strip2.push_back(float(i));
        }
        const Case cases[] = {
            {"61-vertex list", vpMESHHEADERTRILIST, iota(61), {60, 1}, {}},
            {"70-vertex strip", vpMESHHEADERTRISTRIP, iota(70), {68, 4}, {}},
            {"5-index fan", vpMESHHEADERTRIFAN, iota(5), {9}, {{0, 1, 2, 0, 2, 3, 0, 3, 4}}},
            {"unindexed list",
             vpMESHHEADERTRILIST | vxPS2ALLUNINDEXED,
             {0, 0, 0},
             {3},
             {{0, 1, 2}}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            MeshAtomic a(80, c.headerFlags, c.indices);
            VxPs2AllPipeData r = a.record();
            ASSERT_TRUE(_vxPs2AllMatInstance(&r));
            VxPs2AllInstanceData *inst = a.instance();
            EXPECT_EQ(inst->numBatches, c.batches.size());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(inst->chain) % 128, 0u);
            std::vector<std::string> expected;
            VxUInt32 qwords = 0;
            for (size_t i = 0; i < c.batches.size(); i++) {
                const VxUInt32 t = c.batches[i];
                auto lines = batchLines(t, i == 0, i + 1 == c.batches.size());
                expected.insert(expected.end(), lines.begin(), lines.end());
                qwords +=
                    4 + (3 * t + 3) / 4 + (2 * t + 3) / 4 + (t + 3) / 4 + (3 * t + 15) / 16 + 1;
            }
            expected.insert(expected.begin(), {"ret " + std::to_string(qwords), "flush", "flush"});
            std::vector<std::vector<float>> xs;
            std::vector<std::vector<int>> reds;
            EXPECT_EQ(decodeChain(inst->chain, &xs, &reds), expected);
            // Every cluster of every batch holds that batch's vertices.
            ASSERT_EQ(xs.size(), reds.size());
            for (size_t b = 0; b < xs.size(); b++) {
                ASSERT_EQ(xs[b].size(), reds[b].size());
                for (size_t k = 0; k < xs[b].size(); k++) {
                    EXPECT_EQ(float(reds[b][k]), xs[b][k]) << b << ", " << k;
                }
            }
            if (c.headerFlags == vpMESHHEADERTRISTRIP) {
                ASSERT_EQ(xs.size(), 2u);
                EXPECT_EQ(xs[1], strip2); // the second batch repeats the last two
            }
            if (!c.xs.empty()) {
                EXPECT_EQ(xs, c.xs);
            }
            // The entry holds the chain and the room before it.
            EXPECT_EQ(a.slot->size, VxInt32(16 * (qwords + 1 + 9) + 559));
            EXPECT_LE(inst->chain + 16 * (qwords + 1),
                      reinterpret_cast<VxUInt8 *>(inst) + a.slot->size);
        }
    });
}

// A mesh naming a vertex the geometry does not have is not instanced.
TEST(Ps2World, IndexPastTheVerticesFailsInstancing)
{
    OnPs2World([] {
        MeshAtomic a(4, vpMESHHEADERTRILIST, {0, 1, 4});
        VxPs2AllPipeData r = a.record();
        EXPECT_FALSE(_vxPs2AllMatInstance(&r));
    });
}

// ---------------------------------------------------------------------------
// Pictures.

constexpr VxReal kWindowX = 0.5f, kWindowY = 0.35f;

// A world with a camera at the origin looking along +z, ambient light 0.25
// and a white directional light along the view.
struct LitWorld {
    Camera cam;
    VpWorld *world = nullptr;
    VpLight *ambient = nullptr, *directional = nullptr;
    VxFrame *lightFrame = nullptr;
    VxRaster *raster = nullptr;
    VxTexture *texture = nullptr;

    LitWorld()
    {
        const VxBBox box{{100, 100, 100}, {-100, -100, -100}};
        world = VpWorldCreate(&box);
        const VxV2d window{kWindowX, kWindowY};
        VxCameraSetViewWindow(cam.camera, &window);
        VxCameraSetNearClipPlane(cam.camera, 0.5f);
        VxCameraSetFarClipPlane(cam.camera, 200.0f);
        VpWorldAddCamera(world, cam.camera);
        ambient = VpLightCreate(vpLIGHTAMBIENT);
        const VxRGBAReal quarter{0.25f, 0.25f, 0.25f, 1};
        VpLightSetColor(ambient, &quarter);
        directional = VpLightCreate(vpLIGHTDIRECTIONAL);
        const VxRGBAReal white{1, 1, 1, 1};
        VpLightSetColor(directional, &white);
        lightFrame = VxFrameCreate();
        _vxObjectHasFrameSetFrame(directional, lightFrame);
        VpWorldAddLight(world, ambient);
        VpWorldAddLight(world, directional);
        // Four quadrants of 32 x 32 texels.
        VxImage *image = VxImageCreate(64, 64, 32);
        VxImageAllocatePixels(image);
        for (VxUInt32 y = 0; y < 64; y++) {
            for (VxUInt32 x = 0; x < 64; x++) {
                const VxRGBA c = quadrant(x / 32, y / 32);
                const VxUInt8 rgba[4] = {c.red, c.green, c.blue, 255};
                std::memcpy(image->pixels + y * image->stride + 4 * x, rgba, 4);
            }
        }
        raster = VxRasterCreate(64, 64, 32, vxRASTERTYPETEXTURE | 0x500);
        VxRasterSetFromImage(raster, image);
        VxImageDestroy(image);
        texture = VxTextureCreate(raster);
    }
    ~LitWorld()
    {
        VpWorldRemoveLight(world, ambient);
        VpWorldRemoveLight(world, directional);
        _vxObjectHasFrameSetFrame(directional, nullptr);
        VxFrameDestroy(lightFrame);
        VpLightDestroy(ambient);
        VpLightDestroy(directional);
        VpWorldRemoveCamera(world, cam.camera);
        VpWorldDestroy(world);
        VxTextureDestroy(texture);
    }
    static VxRGBA quadrant(VxUInt32 qx, VxUInt32 qy)
    {
        static const VxRGBA colours[4] = {
            {160, 80, 40, 255}, {40, 160, 80, 255}, {80, 40, 160, 255}, {120, 120, 120, 255}};
        return colours[qy * 2 + qx];
    }
    // Pixel of a point in camera space.
    static void project(VxV3d p, float *x, float *y)
    {
        const VxSkyVideoConfig &v = *_vxSkyGetVideoConfig();
        *x = (0.5f - 0.5f * p.x / (p.z * kWindowX)) * float(v.drawMode.width);
        *y = (0.5f - 0.5f * p.y / (p.z * kWindowY)) * float(v.drawMode.height);
    }
};

// A clump of one quad [x0, x1] x [y0, y1] at depth z facing the camera,
// textured (u along x, v along y) or in a plain modulating colour.
struct QuadClump {
    VpClump *clump = nullptr;
    VpAtomic *atomic = nullptr;
    VpGeometry *geometry = nullptr;
    VpMaterial *material = nullptr;
    VxFrame *frame = nullptr;
    VxReal x0, y0, x1, y1, z;

    QuadClump(LitWorld &w, VxReal ax0, VxReal ay0, VxReal ax1, VxReal ay1, VxReal az,
              const VxRGBA *plain = nullptr)
        : x0(ax0), y0(ay0), x1(ax1), y1(ay1), z(az)
    {
        VxUInt32 flags = vpGEOMETRYNORMALS | vpGEOMETRYLIGHT;
        flags |= plain != nullptr ? 0x40u : VxUInt32(vpGEOMETRYTEXTURED);
        geometry = VpGeometryCreate(4, 2, flags);
        const VxV3d corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}};
        for (int i = 0; i < 4; i++) {
            geometry->morphTarget[0].verts[i] = corners[i];
            geometry->morphTarget[0].normals[i] = {0, 0, -1};
            if (plain == nullptr) {
                geometry->texCoords[0][i] = {VxReal(i & 1), VxReal(i >> 1)};
            }
        }
        material = VpMaterialCreate();
        if (plain != nullptr) {
            material->color = *plain;
        } else {
            VpMaterialSetTexture(material, w.texture);
        }
        VpGeometryTriangleSetVertexIndices(geometry, &geometry->triangles[0], 0, 1, 2);
        VpGeometryTriangleSetVertexIndices(geometry, &geometry->triangles[1], 1, 3, 2);
        VpGeometryTriangleSetMaterial(geometry, &geometry->triangles[0], material);
        VpGeometryTriangleSetMaterial(geometry, &geometry->triangles[1], material);
        VpMorphTargetCalcBoundingSphere(&geometry->morphTarget[0],
                                        &geometry->morphTarget[0].boundingSphere);
        VpGeometryBuildMeshes(geometry);
        frame = VxFrameCreate();
        const VxV3d at{0, 0, z};
        VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
        clump = VpClumpCreate();
        VpClumpSetFrame(clump, frame);
        atomic = VpAtomicCreate();
        VpAtomicSetFrame(atomic, frame);
        VpAtomicSetGeometry(atomic, geometry, 0);
        VpClumpAddAtomic(clump, atomic);
        VpWorldAddClump(w.world, clump);
    }
    ~QuadClump()
    {
        VpWorldRemoveClump(VpAtomicGetWorld(atomic), clump);
        VpClumpDestroy(clump);
        VpGeometryDestroy(geometry);
        VpMaterialDestroy(material);
    }
    // Pixel of the point at (s, t) across the quad.
    void at(float s, float t, float *x, float *y) const
    {
        LitWorld::project({x0 + (x1 - x0) * s, y0 + (y1 - y0) * t, z}, x, y);
    }
};

const ps2::gs::Picture &drawFrame(LitWorld &w, const std::function<void()> &draw)
{
    const VxRGBA background{0, 0, 64, 255};
    const uint64_t before = vxSkyDMA.flipsPerformed;
    EXPECT_TRUE(VxCameraBeginUpdate(w.cam.camera));
    EXPECT_TRUE(VxCameraClear(w.cam.camera, const_cast<VxRGBA *>(&background), 3));
    draw();
    EXPECT_TRUE(VxCameraEndUpdate(w.cam.camera));
    EXPECT_TRUE(VxCameraShowRaster(w.cam.camera, nullptr, 0));
    WaitForFlips(before + 1);
    sceGsSyncV(0);
    sceGsSyncV(0);
    return ps2::gs::ConsoleGs()->LastPicture();
}

VxRGBA pixel(const ps2::gs::Picture &p, float x, float y)
{
    const uint8_t *c = p.At(uint32_t(x), uint32_t(y));
    return {c[0], c[1], c[2], 255};
}

void expectNear(VxRGBA got, VxRGBA want, int within)
{
    EXPECT_NEAR(got.red, want.red, within);
    EXPECT_NEAR(got.green, want.green, within);
    EXPECT_NEAR(got.blue, want.blue, within);
}

VxRGBA lit(VxRGBA c, float light)
{
    auto f = [&](VxUInt8 v) { return VxUInt8(std::min(255.0f, std::round(float(v) * light))); };
    return {f(c.red), f(c.green), f(c.blue), 255};
}

constexpr VxRGBA kBackground{0, 0, 64, 255};

// Each quadrant of the texture shows its colour times the light, the
// corners land on their projected pixels.
TEST(Ps2World, LitTexturedQuad)
{
    OnPs2World([] {
        LitWorld w;
        QuadClump q(w, -2, -2, 2, 2, 10);
        const ps2::gs::Picture &p =
            drawFrame(w, [&] { EXPECT_EQ(VpClumpRender(q.clump), q.clump); });
        for (VxUInt32 qy = 0; qy < 2; qy++) {
            for (VxUInt32 qx = 0; qx < 2; qx++) {
                SCOPED_TRACE(testing::Message() << "quadrant " << qx << "," << qy);
                float x, y;
                q.at(0.25f + 0.5f * float(qx), 0.25f + 0.5f * float(qy), &x, &y);
                expectNear(pixel(p, x, y), lit(LitWorld::quadrant(qx, qy), 1.25f), 2);
            }
        }
        // Corners: one pixel inside is the quad, two outside the background.
        for (int c = 0; c < 4; c++) {
            SCOPED_TRACE(c);
            float x, y;
            q.at(float(c & 1), float(c >> 1), &x, &y);
            const float cx = 320, cy = 224; // the quad is centred on the screen
            const float ix = x < cx ? x + 1 : x - 1.01f, iy = y < cy ? y + 1 : y - 1.01f;
            const float ox = x < cx ? x - 2 : x + 1, oy = y < cy ? y - 2 : y + 1;
            EXPECT_NE(pixel(p, ix, iy).blue == 64 && pixel(p, ix, iy).red == 0, true);
            expectNear(pixel(p, ox, iy), kBackground, 0);
            expectNear(pixel(p, ix, oy), kBackground, 0);
        }
        expectNear(pixel(p, 10, 10), kBackground, 0);
    });
}

// A nearer quad over half of the first shows in the overlap whatever the
// order they are drawn in.
TEST(Ps2World, NearerQuadWinsTheOverlap)
{
    OnPs2World([] {
        LitWorld w;
        QuadClump far(w, -2, -2, 2, 2, 10);
        const VxRGBA plain{100, 50, 150, 255};
        QuadClump near(w, 0, -1, 3, 1, 8, &plain);
        const VxRGBA nearColour = lit(plain, 1.25f);
        for (bool nearFirst : {false, true}) {
            SCOPED_TRACE(nearFirst ? "near first" : "far first");
            const ps2::gs::Picture &p = drawFrame(w, [&] {
                VpClumpRender(nearFirst ? near.clump : far.clump);
                VpClumpRender(nearFirst ? far.clump : near.clump);
            });
            float x, y;
            near.at(0.2f, 0.5f, &x, &y); // over the far quad
            expectNear(pixel(p, x, y), nearColour, 2);
            far.at(0.1f, 0.1f, &x, &y); // far quad only
            expectNear(pixel(p, x, y), lit(LitWorld::quadrant(0, 0), 1.25f), 2);
        }
    });
}

} // namespace
