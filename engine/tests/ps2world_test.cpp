// The PS2 world pipes: instance chains as VIF1 reads them, the bridge
// packet, the prebuilt pipes and pictures drawn through the default pipes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/container_of.h"
#include "plcore/vxerror.h"
#include "ps2/testing/log.h"
#include "ps2/addr.h"
#include "ps2/vif.h"
#include "ps2allinst.h"
#include "ps2allvu1.h"
#include "objdevice.h"
#include "plcore/vxchunk.h"
#include "ps2worldfixture.h"
#include "ps2worldsupport.h"
#include "sky2_fixture.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vplight.h"
#include "vppds.h"
#include "vppds2d.h"
#include "vppdslightmap.h"
#include "vppdsmatfx.h"
#include "vppdspatch.h"
#include "vppdsskin.h"
#include "vppdsstream.h"
#include "vpmatfx.h"
#include "vppatch.h"
#include "plugin/lightmap/vplightmap.h"
#include "plugin/hanim/vphanim.h"
#include "vpskin.h"
#include "vpworld.h"
#include "pipe/p2/vxim3d.h"
#include "vpworldpipes.h"
#include "vximage.h"
#include "skystate.h"
#include "vxtexture.h"

using namespace skytest;

namespace ps2world_test {
namespace {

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

    // makeWorld, when given, makes the world around the texture.
    explicit LitWorld(const std::function<VpWorld *(VxTexture *)> &makeWorld = {},
                      VxReal windowX = kWindowX)
    {
        makeTexture();
        const VxBBox box{{100, 100, 100}, {-100, -100, -100}};
        world = makeWorld ? makeWorld(texture) : VpWorldCreate(&box);
        const VxV2d window{windowX, kWindowY};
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
    }
    // Four quadrants of 32 x 32 texels.
    void makeTexture()
    {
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
    static void project(VxV3d p, float *x, float *y, VxReal windowX = kWindowX)
    {
        const VxSkyVideoConfig &v = *_vxSkyGetVideoConfig();
        *x = (0.5f - 0.5f * p.x / (p.z * windowX)) * float(v.drawMode.width);
        *y = (0.5f - 0.5f * p.y / (p.z * kWindowY)) * float(v.drawMode.height);
    }
};

// A clump of one quad [x0, x1] x [y0, y1] at depth z facing the camera,
// textured (u along x, v along y) or in a plain modulating colour.
// A clump of one atomic of `geometry`, their frame at depth z.
VpClump *clumpOf(VpGeometry *geometry, VxReal z, VxFrame *&frame, VpAtomic *&atomic)
{
    frame = VxFrameCreate();
    const VxV3d at{0, 0, z};
    VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
    VpClump *clump = VpClumpCreate();
    VpClumpSetFrame(clump, frame);
    atomic = VpAtomicCreate();
    VpAtomicSetFrame(atomic, frame);
    VpAtomicSetGeometry(atomic, geometry, 0);
    VpClumpAddAtomic(clump, atomic);
    return clump;
}

struct QuadClump {
    VpClump *clump = nullptr;
    VpAtomic *atomic = nullptr;
    VpGeometry *geometry = nullptr;
    VpMaterial *material = nullptr;
    VxFrame *frame = nullptr;
    VxReal x0, y0, x1, y1, z;

    QuadClump(LitWorld &w, VxReal ax0, VxReal ay0, VxReal ax1, VxReal ay1, VxReal az,
              const VxRGBA *plain = nullptr, VxUInt32 extraFlags = 0)
        : x0(ax0), y0(ay0), x1(ax1), y1(ay1), z(az)
    {
        VxUInt32 flags = vpGEOMETRYNORMALS | vpGEOMETRYLIGHT | extraFlags;
        flags |= plain != nullptr ? 0x40u : VxUInt32(vpGEOMETRYTEXTURED);
        geometry = VpGeometryCreate(4, 2, flags);
        const VxV3d corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}};
        for (int i = 0; i < 4; i++) {
            geometry->morphTarget[0].verts[i] = corners[i];
            geometry->morphTarget[0].normals[i] = {0, 0, -1};
            if (plain == nullptr) {
                geometry->texCoords[0][i] = {VxReal(i & 1), VxReal(i >> 1)};
            }
            if (geometry->preLitLum != nullptr) {
                geometry->preLitLum[i] = {0, 0, 0, 255};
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
        clump = clumpOf(geometry, z, frame, atomic);
        VpWorldAddClump(w.world, clump);
    }
    ~QuadClump()
    {
        VpWorldRemoveClump(VpAtomicGetWorld(atomic), clump);
        VpClumpDestroy(clump);
        VpGeometryDestroy(geometry);
        VpMaterialDestroy(material);
    }
    VxResEntry *entry() const
    {
        VxPs2AllInstanceArray *a = *_vxPs2AllGeometryArraySlot(geometry);
        return a != nullptr ? VxPs2AllInstanceArrayEntries(a)[0] : nullptr;
    }
    // Pixel of the point at (s, t) across the quad.
    void at(float s, float t, float *x, float *y) const
    {
        LitWorld::project({x0 + (x1 - x0) * s, y0 + (y1 - y0) * t, z}, x, y);
    }
};

const ps2::gs::Picture &drawFrame(LitWorld &w, const std::function<void()> &draw)
{
    return DrawCameraFrame(w.cam.camera, draw);
}

VxRGBA lit(VxRGBA c, float light)
{
    auto f = [&](VxUInt8 v) { return VxUInt8(std::min(255.0f, std::round(float(v) * light))); };
    return {f(c.red), f(c.green), f(c.blue), 255};
}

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

// A geometry of two morph targets is drawn between them by the morph
// factor: halfway, a quad moved by 2 along x appears moved by 1.
TEST(Ps2World, MorphTargetsInterpolate)
{
    OnPs2World([] {
        LitWorld w;
        const VxRGBA plain{100, 50, 150, 255};
        QuadClump q(w, -1, -1, 1, 1, 10, &plain);
        VpGeometry *g = q.geometry;
        ASSERT_EQ(VpGeometryAddMorphTarget(g), 1);
        for (int i = 0; i < 4; i++) {
            const VxV3d p = g->morphTarget[0].verts[i];
            g->morphTarget[1].verts[i] = {p.x + 2, p.y, p.z};
            g->morphTarget[1].normals[i] = {0, 0, -1};
        }
        VpMorphTargetCalcBoundingSphere(&g->morphTarget[1], &g->morphTarget[1].boundingSphere);
        VpInterpolator &ip = q.atomic->interpolator;
        ip.startMorphTarget = 0;
        ip.endMorphTarget = 1;
        ip.recipTime = 1;
        ip.position = 0.5f;
        ip.flags |= vpINTERPOLATORDIRTYINSTANCE;
        const ps2::gs::Picture &p = drawFrame(w, [&] { VpClumpRender(q.clump); });
        auto at = [&](VxReal x, VxReal y) {
            float px, py;
            LitWorld::project({x, y, 10}, &px, &py);
            return pixel(p, px, py);
        };
        expectNear(at(1.5f, 0), lit(plain, 1.25f), 2); // inside the moved quad only
        expectNear(at(0.2f, 0), lit(plain, 1.25f), 2);
        expectNear(at(-0.5f, 0), kBackground, 0);                // left behind
        expectNear(at(2.5f, 0), kBackground, 0);                 // not reached
        EXPECT_NE(*_vxPs2AllAtomicArraySlot(q.atomic), nullptr); // the atomic's own
    });
}

// Changing prelight colours under a prelight lock refills only the colour
// cluster of the kept instance; an instance the arena evicts is rebuilt at
// the next draw.
TEST(Ps2World, InstancesAreRefilledAndRebuilt)
{
    OnPs2World([] {
        LitWorld w;
        QuadClump q(w, -2, -2, 2, 2, 10, nullptr, vpGEOMETRYPRELIT);
        drawFrame(w, [&] { VpClumpRender(q.clump); });
        VxResEntry *first = q.entry();
        ASSERT_NE(first, nullptr);
        VxPs2AllInstanceData *inst = VxPs2AllInstanceGetData(first);
        std::vector<std::vector<float>> xs;
        std::vector<std::vector<int>> reds;
        decodeChain(inst->chain, &xs, &reds);
        ASSERT_EQ(reds.size(), 1u);
        EXPECT_EQ(reds[0], (std::vector<int>{0, 0, 0, 0, 0, 0}));
        // Mark the positions in the chain: a refill of colours keeps them.
        auto *x0 = reinterpret_cast<float *>(inst->chain + 32);
        const float kept = *x0;
        *x0 = 1234.5f;
        for (int i = 0; i < 4; i++) {
            q.geometry->preLitLum[i] = {VxUInt8(10 * (i + 1)), 0, 0, 255};
        }
        VpGeometryLock(q.geometry, 8);
        drawFrame(w, [&] { VpClumpRender(q.clump); });
        EXPECT_EQ(q.entry(), first);
        xs.clear(), reds.clear();
        decodeChain(inst->chain, &xs, &reds);
        EXPECT_EQ(reds[0], (std::vector<int>{10, 20, 30, 20, 40, 30}));
        EXPECT_EQ(xs[0][0], 1234.5f);
        *x0 = kept;
        // Evicted: the slot empties and the next draw builds a new instance.
        VxResourcesFreeEntry(first);
        EXPECT_EQ(q.entry(), nullptr);
        const ps2::gs::Picture &p = drawFrame(w, [&] { VpClumpRender(q.clump); });
        ASSERT_NE(q.entry(), nullptr);
        float x, y;
        q.at(0.25f, 0.25f, &x, &y);
        const VxRGBA got = pixel(p, x, y), unlitPrelight = lit(LitWorld::quadrant(0, 0), 1.25f);
        EXPECT_GT(got.red, unlitPrelight.red); // the new prelight adds red only
        EXPECT_NEAR(got.green, unlitPrelight.green, 2);
        EXPECT_NEAR(got.blue, unlitPrelight.blue, 2);
    });
}

// The bridge packet: 16 quadwords of constants and register settings, the
// program's upload when it changes, the call of the chain.
TEST(Ps2World, BridgePacket)
{
    OnPs2World([] {
        LitWorld w;
        struct Case {
            const char *name;
            bool textured;
            bool programLoaded;
            VxUInt32 qwords;
        };
        const Case cases[] = {
            {"textured, new program", true, false, 18},
            {"textured, same program", true, true, 17},
            {"untextured, new program", false, false, 18},
            {"untextured, same program", false, true, 17},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            MeshAtomic a(3, vpMESHHEADERTRILIST, {0, 1, 2});
            VxPs2AllPipeData r = a.record();
            ASSERT_TRUE(_vxPs2AllMatInstance(&r));
            r.texture = c.textured ? w.texture : nullptr;
            r.colour = {255, 255, 255, 255};
            r.gsPrimitive = 3;
            ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
            vxSkyVU1ProgramLoaded = c.programLoaded ? vxPs2AllWorldVuCode[0] : nullptr;
            VxPs2AllMatBridge(&r);
            const VxUInt8 *end = vxSkyDMA.writeCursor;
            // The packet starts at its cnt tag of 15 quadwords.
            const VxUInt8 *start = end - 16;
            while (start > end - 16 * 20 &&
                   *reinterpret_cast<const VxUInt32 *>(start) != 0x1000000Fu) {
                start -= 16;
            }
            ASSERT_EQ(VxUInt32(end - start) / 16, c.qwords);
            const auto *q = reinterpret_cast<const VxUInt32 *>(start);
            EXPECT_EQ(q[0], 0x1000000Fu);
            EXPECT_EQ(q[7], 0x6C0103FAu);
            EXPECT_EQ(q[11 * 4 + 3], c.textured ? 0x50000004u : 0u);
            EXPECT_EQ(q[13 * 4 + 3], c.textured ? 0u : 0x50000002u);
            // The last quadword calls the chain with BASE 0 and the offset.
            const VxUInt32 *call = q + 4 * (c.qwords - 1);
            EXPECT_EQ(call[0], 0x50000000u);
            EXPECT_EQ(call[1], ToAddr(a.instance()->chain));
            EXPECT_EQ(call[2], 0x03000000u);
            EXPECT_EQ(call[3], 0x02000000u | 276u);
            EXPECT_EQ(a.instance()->useCounter.pending, 1u);
            ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
            Drain();
            _vxPs2AllBridgeReset();
        }
    });
}

// A raster that immediate-mode drawing set through the render state between
// two untextured meshes does not texture the second: the bridge's shadow of
// the texture state gives way to the driver's own.
TEST(Ps2World, BridgeTextureStateAfterImmediateDrawing)
{
    OnPs2World([] {
        LitWorld w;
        const uint64_t tme = ps2::gs::prim::ATTR.Put(ps2::gs::kPrimTme);
        const struct {
            const char *name;
            bool textured; // the mesh's own texture
        } cases[] = {{"untextured", false}, {"textured", true}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            MeshAtomic a(3, vpMESHHEADERTRILIST, {0, 1, 2});
            VxPs2AllPipeData r = a.record();
            ASSERT_TRUE(_vxPs2AllMatInstance(&r));
            r.colour = {255, 255, 255, 255};
            r.gsPrimitive = 3;
            ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
            r.texture = c.textured ? w.texture : nullptr;
            VxPs2AllMatBridge(&r);
            // Immediate drawing takes another state: a raster, or none.
            VxRenderStateSet(vxRENDERSTATETEXTURERASTER, c.textured ? nullptr : w.texture->raster);
            VxPs2AllMatBridge(&r);
            EXPECT_EQ((vxSkyState.regs.primAttributes & tme) != 0, c.textured);
            VxRaster *now = nullptr;
            VxRenderStateGet(vxRENDERSTATETEXTURERASTER, &now);
            EXPECT_EQ(now, c.textured ? w.texture->raster : nullptr);
            ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
            Drain();
            _vxPs2AllBridgeReset();
        }
    });
}

// ---------------------------------------------------------------------------
// Prebuilt pipes.

VpPdsPipeDescriptor testMaterial(VxUInt32 number)
{
    VpPdsPipeDescriptor d{};
    d.pluginId = vpID_PDSPLUGIN;
    d.pipeNumber = number;
    d.clusters[0] = {&vxClPS2xyz, vxPS2ALLMATXYZ};
    for (int i = 1; i < 10; i++) {
        d.clusters[i] = {nullptr, 10};
    }
    d.primitiveKind = 3;
    d.stride = 1;
    d.bufferArg1 = 69;
    d.bufferArg2 = 23;
    d.vifOffset = 276;
    d.resEntryAlloc = VxPs2AllMatResEntryAlloc;
    d.instance = VxPs2AllMatInstanceWorld;
    d.bridge = VxPs2AllMatBridge;
    return d;
}

TEST(Ps2World, PrebuiltPipeRegistry)
{
    OnPs2World([] {
        // Registered while the engine is open: built at once.
        static VpPdsPipeDescriptor materials[8];
        static VpPdsObjectPipeDescriptor object{vpID_PDSPLUGIN, 0x7770,  VxPs2AllAtomicSetup,
                                                nullptr,        nullptr, nullptr};
        EXPECT_EQ(_vpPdsRegistry()->capacity, 7);
        // An object pipe before its material pipe (built now, so no material
        // yet; at the next open material pipes are built first).
        const VpPdsPipeEntry o{&object, 0x7771, 0x7770, vpPDSOBJECTPIPE, nullptr};
        EXPECT_NE(VpPdsRegisterPipe(&o), nullptr);
        for (VxUInt32 i = 0; i < 7; i++) {
            materials[i] = testMaterial(i);
            const VpPdsPipeEntry e{&materials[i], 0, 0x7771 + i, vpPDSMATERIALPIPE, nullptr};
            EXPECT_NE(VpPdsRegisterPipe(&e), nullptr) << i;
        }
        EXPECT_EQ(_vpPdsRegistry()->count, 15); // the default table's 7 and 8 more
        EXPECT_EQ(_vpPdsRegistry()->capacity, 28);
        for (VxUInt32 i = 0; i < 7; i++) {
            VxPipeline *p = VpPdsPipeById(0x7771 + i);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->pluginData, 0x7771 + i);
        }
        // A duplicate id is refused with {0x131, 2} and the first kept.
        VxPipeline *kept = VpPdsPipeById(0x7771);
        const VpPdsPipeEntry dup{&materials[0], 0, 0x7771, vpPDSMATERIALPIPE, nullptr};
        VxError error{};
        VxErrorTake(&error);
        EXPECT_EQ(VpPdsRegisterPipe(&dup), nullptr);
        VxErrorTake(&error);
        EXPECT_EQ(error.sourceId, VxInt32(vpID_PDSPLUGIN));
        EXPECT_EQ(error.code, 2);
        EXPECT_EQ(VpPdsPipeById(0x7771), kept);
        EXPECT_EQ(VpPdsPipeById(0x9999), nullptr);
        // The defaults are the prebuilt world pipes.
        EXPECT_EQ(VxPs2GetMaterialPipe(), VpPdsPipeById(0x1001));
        EXPECT_EQ(VxPs2GetAtomicPipe(), VpPdsPipeById(0x1002));
        EXPECT_EQ(VxPs2GetSectorPipe(), VpPdsPipeById(0x1003));
        EXPECT_EQ(_vxPipelineModuleBlock()->defaultPipelines[2], VxPs2GetMaterialPipe());
        EXPECT_EQ(VpMaterialSetDefaultPipeline(nullptr), VxPs2GetMaterialPipe());
    });
}

// A material whose stream data selects pipe 0x1001 gets the default world
// material pipe; a pipe that cannot be built is reported {0x131, 3} and
// left out.
TEST(Ps2World, PrebuiltPipesFromStreamsAndFailedBuilds)
{
    OnPs2World([] {
        VpMaterial *m = VpMaterialCreate();
        m->pipeline = VxPs2GetMaterialPipe();
        std::vector<VxUInt8> bytes =
            vxtest::written([&](VxStream *s) { VpMaterialStreamWrite(m, s); });
        VpMaterialDestroy(m);
        VxStream *s = vxtest::openBytes(bytes);
        ASSERT_TRUE(VxStreamFindChunk(s, vxID_MATERIAL, nullptr, nullptr));
        VpMaterial *back = VpMaterialStreamRead(s);
        VxStreamClose(s, nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->pipeline, VpPdsPipeById(0x1001));
        EXPECT_NE(back->pipeline, nullptr);
        VpMaterialDestroy(back);
        // A colour cluster without the unsigned flag cannot be added.
        static VxClusterDefinition signedColours = {"PS2rgba.csl", 0, 0x6E002001u, "PS2"};
        static VpPdsPipeDescriptor bad = testMaterial(9);
        bad.clusters[1] = {&signedColours, vxPS2ALLMATRGBA};
        const VpPdsPipeEntry e{&bad, 0, 0x9990, vpPDSMATERIALPIPE, nullptr};
        VxError error{};
        VxErrorTake(&error);
        EXPECT_NE(VpPdsRegisterPipe(&e), nullptr); // registered, not built
        VxErrorTake(&error);
        EXPECT_EQ(error.sourceId, VxInt32(vpID_PDSPLUGIN));
        EXPECT_EQ(error.code, vpPDS_E_BUILD);
        EXPECT_EQ(VpPdsPipeById(0x9990), nullptr);
    });
}

// At engine open material pipes are built before object pipes, so an object
// pipe registered first still gets its material pipe. Eight registrations
// after attaching with 7 grow the registry to 14.
TEST(Ps2World, ObjectPipeRegisteredBeforeItsMaterialPipe)
{
    static VpPdsPipeDescriptor material = testMaterial(1);
    static VpPdsObjectPipeDescriptor object{vpID_PDSPLUGIN, 0x8880,  VxPs2AllAtomicSetup,
                                            nullptr,        nullptr, nullptr};
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  vxtest::MemoryCounter::reset();
                  _vxEngineSetDriver(&vxSkyEngineDriver);
                  ASSERT_TRUE(VxEngineInit(&vxtest::countingMemory, 0, 1 << 20));
                  ASSERT_TRUE(VpPdsPluginAttach(7));
                  EXPECT_EQ(_vpPdsRegistry()->capacity, 7);
                  const VpPdsPipeEntry o{&object, 0x8881, 0x8880, vpPDSOBJECTPIPE, nullptr};
                  const VpPdsPipeEntry m{&material, 0, 0x8881, vpPDSMATERIALPIPE, nullptr};
                  ASSERT_NE(VpPdsRegisterPipe(&o), nullptr);
                  ASSERT_NE(VpPdsRegisterPipe(&m), nullptr);
                  static VpPdsPipeDescriptor more[6];
                  for (VxUInt32 i = 0; i < 6; i++) {
                      more[i] = testMaterial(i);
                      const VpPdsPipeEntry e{&more[i], 0, 0x8890 + i, vpPDSMATERIALPIPE, nullptr};
                      ASSERT_NE(VpPdsRegisterPipe(&e), nullptr);
                  }
                  EXPECT_EQ(_vpPdsRegistry()->count, 8);
                  EXPECT_EQ(_vpPdsRegistry()->capacity, 14);
                  ASSERT_TRUE(VpWorldPluginAttach());
                  VxInt32 parameter = 1;
                  ASSERT_TRUE(VxEngineOpen(&parameter));
                  ASSERT_TRUE(VxEngineSetVideoMode(77));
                  ASSERT_TRUE(VxEngineStart());
                  VxPipeline *p = VpPdsPipeById(0x8880);
                  ASSERT_NE(p, nullptr);
                  auto *d = static_cast<VxPs2AllNodeData *>(VxPipelineGetNode(p, 0)->privateData);
                  EXPECT_EQ(d->materialPipeline, VpPdsPipeById(0x8881));
                  EXPECT_NE(d->materialPipeline, nullptr);
                  StopEngine();
              }),
              0);
}

// Without the prebuilt pipes the world's defaults are null and the
// creation posts {2, 0x80000006}.
TEST(Ps2World, NoPrebuiltPipesLeavesNullDefaults)
{
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  vxtest::MemoryCounter::reset();
                  _vxEngineSetDriver(&vxSkyEngineDriver);
                  ASSERT_TRUE(VxEngineInit(&vxtest::countingMemory, 0, 1 << 20));
                  ASSERT_TRUE(VpWorldPluginAttach());
                  ASSERT_TRUE(VxPs2WorldPipesAttach());
                  VxInt32 parameter = 1;
                  ASSERT_TRUE(VxEngineOpen(&parameter));
                  ASSERT_TRUE(VxEngineSetVideoMode(77));
                  ASSERT_TRUE(VxEngineStart());
                  VxError error{};
                  VxErrorTake(&error);
                  EXPECT_EQ(error.sourceId, 0); // engine-wide codes carry no source
                  EXPECT_EQ(error.code, VX_E_PIPEBUILD);
                  EXPECT_EQ(VxPs2GetMaterialPipe(), nullptr);
                  EXPECT_EQ(VxPs2GetAtomicPipe(), nullptr);
                  EXPECT_EQ(_vxPipelineModuleBlock()->defaultPipelines[0], nullptr);
                  StopEngine();
              }),
              0);
}

// A two-sector world with a textured floor: floor pixels where projected,
// background elsewhere; a clump straddling both sectors is drawn once.
TEST(Ps2World, TwoSectorWorld)
{
    OnPs2World([] {
        GridWorld grid;
        LitWorld w([&](VxTexture *t) { return (grid = makeGridWorld(2, 10, 10, 20, 4, t)).world; },
                   1.0f);
        const VxV3d eye{10, 0, 0};
        VxFrameTranslate(w.cam.frame, &eye, vxCOMBINEREPLACE);
        const VxRGBA plain{100, 50, 150, 255};
        QuadClump q(w, 9, -1, 11, 1, 15, &plain);
        static int draws = 0;
        draws = 0;
        VpAtomicSetRenderCallback(q.atomic, [](VpAtomic *a) {
            draws++;
            return VpAtomicDefaultRenderCallback(a);
        });
        const ps2::gs::Picture &p = drawFrame(w, [&] { VpWorldRender(w.world); });
        EXPECT_EQ(draws, 1);
        auto at = [&](VxReal x, VxReal y, VxReal z) {
            float px, py;
            LitWorld::project({x - eye.x, y, z}, &px, &py, 1.0f);
            return pixel(p, px, py);
        };
        // Each sector's texture runs 0-1 across it: quadrants by sector half.
        for (VxInt32 sector = 0; sector < 2; sector++) {
            for (VxUInt32 qx = 0; qx < 2; qx++) {
                for (VxUInt32 qy = 0; qy < 2; qy++) {
                    SCOPED_TRACE(testing::Message() << sector << " " << qx << " " << qy);
                    const VxReal x = VxReal(sector) * 10 + 2.5f + 5 * VxReal(qx);
                    const VxReal y = -2.5f + 5 * VxReal(qy);
                    expectNear(at(x, y, 20), LitWorld::quadrant(qx, qy), 2);
                }
            }
        }
        expectNear(at(10, 0, 15), lit(plain, 1.25f), 2);
        expectNear(at(10, 7, 20), kBackground, 0); // above the floor
        expectNear(at(-1, 0, 20), kBackground, 0); // left of it
        expectNear(at(21, 0, 20), kBackground, 0); // right of it
        drawFrame(w, [&] { VpWorldRender(w.world); });
        EXPECT_EQ(draws, 2);
    });
}

// ---------------------------------------------------------------------------
// Native data.

VpGeometry *readGeometry(std::vector<VxUInt8> &bytes)
{
    VxStream *s = vxtest::openBytes(bytes);
    VpGeometry *g = nullptr;
    if (VxStreamFindChunk(s, vxID_GEOMETRY, nullptr, nullptr)) {
        g = VpGeometryStreamRead(s);
    }
    VxStreamClose(s, nullptr);
    return g;
}

std::vector<VxUInt8> chainBytes(VxResEntry *e)
{
    const VxUInt8 *chain = VxPs2AllInstanceGetData(e)->chain;
    const auto *data = static_cast<const VxUInt8 *>(VxResEntryGetData(e));
    return {chain, data + e->size};
}

std::vector<VxUInt8> pictureBytes(const ps2::gs::Picture &p)
{
    std::vector<VxUInt8> v;
    for (uint32_t y = 0; y < p.height; y++) {
        for (uint32_t x = 0; x < p.width; x++) {
            const uint8_t *c = p.At(x, y);
            v.insert(v.end(), c, c + 3);
        }
    }
    return v;
}

// The picture clump made native, written and read back: the same chains
// and the same picture; the size counts the chunk and each mesh's data.
TEST(Ps2World, NativeGeometryRoundTrip)
{
    OnPs2World([] {
        LitWorld w;
        QuadClump q(w, -2, -2, 2, 2, 10);
        EXPECT_EQ(_vxPs2AllGeometryNativeSize(q.geometry, 0, 0), 0); // not native
        const std::vector<VxUInt8> before =
            pictureBytes(drawFrame(w, [&] { VpClumpRender(q.clump); }));
        ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
        ASSERT_TRUE(VpAtomicInstance(q.atomic));
        ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
        Drain();
        ASSERT_NE(q.geometry->flags & vpGEOMETRYNATIVE, 0u);
        VxResEntry *e = q.entry();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->next, nullptr); // persistent
        const std::vector<VxUInt8> chain = chainBytes(e);
        EXPECT_EQ(_vxPs2AllGeometryNativeSize(q.geometry, 0, 0), VxInt32(16 + 8 + chain.size()));
        std::vector<VxUInt8> bytes =
            vxtest::written([&](VxStream *s) { VpGeometryStreamWrite(q.geometry, s); });
        EXPECT_EQ(chainBytes(e), chain); // written without a trace
        VpGeometry *back = readGeometry(bytes);
        ASSERT_NE(back, nullptr);
        VxPs2AllInstanceArray *array = *_vxPs2AllGeometryArraySlot(back);
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->count, 1u);
        EXPECT_EQ(chainBytes(VxPs2AllInstanceArrayEntries(array)[0]), chain);
        // Written again, the same native data.
        auto native = [](VpGeometry *g) {
            return vxtest::written(
                [&](VxStream *s) { _vxPs2AllGeometryNativeWrite(s, 0, g, 0, 0); });
        };
        EXPECT_EQ(native(back), native(q.geometry));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(
                      VxPs2AllInstanceGetData(VxPs2AllInstanceArrayEntries(array)[0])->chain) %
                      128,
                  0u); // no ref tags: 128-byte aligned
        // Textures are found by name in the dictionary; this one has none.
        VpMaterialSetTexture(VpMaterialListGetMaterial(&back->matList, 0), w.texture);
        VpAtomicSetGeometry(q.atomic, back, 0);
        const std::vector<VxUInt8> after =
            pictureBytes(drawFrame(w, [&] { VpClumpRender(q.clump); }));
        EXPECT_TRUE(after == before);
        VpGeometryDestroy(back);
    });
}

// Damaged native data is refused without reading past it: a cut anywhere,
// a size past the chunk, a tag walk that leaves the data.
TEST(Ps2World, DamagedNativeDataIsRefused)
{
    OnPs2World([] {
        LitWorld w;
        QuadClump q(w, -2, -2, 2, 2, 10);
        ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
        ASSERT_TRUE(VpAtomicInstance(q.atomic));
        ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
        Drain();
        std::vector<VxUInt8> bytes =
            vxtest::written([&](VxStream *s) { VpGeometryStreamWrite(q.geometry, s); });
        // Find the native chunk: its platform word 4 follows a struct header.
        const VxUInt32 dataSize = VxUInt32(chainBytes(q.entry()).size());
        size_t at = 0;
        for (size_t i = 0; i + 24 <= bytes.size(); i++) {
            VxUInt32 w3[3];
            std::memcpy(w3, &bytes[i], 12);
            if (w3[0] == 4 && w3[1] == dataSize && w3[2] == 1) {
                at = i + 4;
                break;
            }
        }
        ASSERT_NE(at, 0u);
        struct Case {
            const char *name;
            size_t offset;
            VxUInt32 value;
        };
        const Case cases[] = {
            {"data size past the chunk", at, dataSize + 16},
            {"huge data size", at, 0xFFFFFFF0u},
            {"first tag a cnt past the data", at + 8, 0x10000000u | 0xFFFF},
            {"an unknown tag", at + 8, 0x20000000u},
            {"a ref past the data", at + 8, 0x30000001u},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<VxUInt8> bad = bytes;
            std::memcpy(&bad[c.offset], &c.value, 4);
            if (std::string(c.name) == "a ref past the data") {
                const VxUInt32 far = 0x100000;
                std::memcpy(&bad[c.offset + 4], &far, 4);
            }
            const long live = vxtest::MemoryCounter::live();
            EXPECT_EQ(readGeometry(bad), nullptr);
            EXPECT_EQ(vxtest::MemoryCounter::live(), live);
        }
        for (size_t n = at; n < bytes.size(); n += 7) {
            std::vector<VxUInt8> cut(bytes.begin(), bytes.begin() + long(n));
            const long live = vxtest::MemoryCounter::live();
            EXPECT_EQ(readGeometry(cut), nullptr) << n;
            EXPECT_EQ(vxtest::MemoryCounter::live(), live);
        }
    });
}

// A geometry of three meshes writes 16 + 3 x 8 + its data sizes.
TEST(Ps2World, NativeSizeOfThreeMeshes)
{
    OnPs2World([] {
        LitWorld w;
        QuadClump q(w, -2, -2, 2, 2, 10);
        // Three materials on the quad's two triangles and a third triangle.
        VpGeometry *g = VpGeometryCreate(4, 3, vpGEOMETRYNORMALS | vpGEOMETRYLIGHT);
        for (int i = 0; i < 4; i++) {
            g->morphTarget[0].verts[i] = q.geometry->morphTarget[0].verts[i];
            g->morphTarget[0].normals[i] = {0, 0, -1};
        }
        VpMaterial *m[3];
        const VxUInt16 tris[3][3] = {{0, 1, 2}, {1, 3, 2}, {0, 3, 2}};
        for (int i = 0; i < 3; i++) {
            m[i] = VpMaterialCreate();
            m[i]->color = {VxUInt8(50 * i), 0, 0, 255};
            VpGeometryTriangleSetVertexIndices(g, &g->triangles[i], tris[i][0], tris[i][1],
                                               tris[i][2]);
            VpGeometryTriangleSetMaterial(g, &g->triangles[i], m[i]);
        }
        VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
        VpGeometryBuildMeshes(g);
        ASSERT_EQ(g->mesh->meshCount, 3);
        VpAtomicSetGeometry(q.atomic, g, 0);
        ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
        ASSERT_TRUE(VpAtomicInstance(q.atomic));
        ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
        Drain();
        VxPs2AllInstanceArray *a = *_vxPs2AllGeometryArraySlot(g);
        VxInt32 expected = 16;
        for (VxUInt32 i = 0; i < 3; i++) {
            expected += 8 + VxInt32(chainBytes(VxPs2AllInstanceArrayEntries(a)[i]).size());
        }
        EXPECT_EQ(_vxPs2AllGeometryNativeSize(g, 0, 0), expected);
        const std::vector<VxUInt8> ext =
            vxtest::written([&](VxStream *s) { _vxPs2AllGeometryNativeWrite(s, 0, g, 0, 0); });
        EXPECT_EQ(VxInt32(ext.size()), expected);
        VxUInt32 length;
        std::memcpy(&length, &ext[4], 4);
        EXPECT_EQ(VxInt32(length), expected - 12);
        VpAtomicSetGeometry(q.atomic, q.geometry, 0);
        VpGeometryDestroy(g);
        for (VpMaterial *mat : m) {
            VpMaterialDestroy(mat);
        }
    });
}

// ---------------------------------------------------------------------------
// Immediate-mode 3D.

VxIm3DVertex im3dVertex(VxReal x, VxReal y, VxReal z, VxRGBA c)
{
    VxIm3DVertex v{};
    v.objVertex = {x, y, z};
    v.colour = c;
    return v;
}

// Untextured Im3D through the PS2 pipes: a triangle and a fan of vertex
// colours land on their pixels, unindexed (vertices 0..n-1) and indexed;
// two renders in one frame each keep their own frame-memory instance.
TEST(Ps2World, Im3DPrimitivesOnScreen)
{
    OnPs2World([] {
        LitWorld w;
        ASSERT_NE(VxPs2Im3DGetFastTransformPipeline(), nullptr);
        EXPECT_EQ(VxIm3DGetTransformPipeline(), VxPs2Im3DGetFastTransformPipeline());
        EXPECT_EQ(VxIm3DGetRenderPipeline(vxPRIMTYPETRIFAN), VpPdsPipeById(6));
        EXPECT_EQ(VxIm3DGetRenderPipeline(vxPRIMTYPEPOLYLINE), VpPdsPipeById(7));
        // The queries report the pipes of the installation, by type.
        struct Query {
            VxInt32 type;
            VxUInt32 object, material; // 0: null
        };
        const Query queries[] = {
            {vxPRIMTYPELINELIST, 7, 5},
            {vxPRIMTYPEPOLYLINE, 7, 5},
            {vxPRIMTYPETRILIST, 6, 4},
            {vxPRIMTYPETRISTRIP, 6, 4},
            {vxPRIMTYPETRIFAN, 6, 4},
            {vxPRIMTYPE6, 0, 0},
            {0, 0, 0},
        };
        for (const Query &q : queries) {
            SCOPED_TRACE(q.type);
            EXPECT_EQ(VxPs2Im3DGetRenderPipeline(q.type),
                      q.object ? VpPdsPipeById(q.object) : nullptr);
            EXPECT_EQ(VxPs2Im3DGetMaterialPipeline(q.type),
                      q.material ? VpPdsPipeById(q.material) : nullptr);
        }
        const VxRGBA red{200, 20, 20, 255}, green{20, 200, 20, 255}, blue{20, 20, 200, 255};
        VxIm3DVertex triangle[3] = {im3dVertex(-3, 1, 10, red), im3dVertex(-1, 1, 10, red),
                                    im3dVertex(-2, 3, 10, red)};
        // A fan around (2, 2) at depth 10.
        VxIm3DVertex fan[5] = {im3dVertex(2, 2, 10, green), im3dVertex(1, 1, 10, green),
                               im3dVertex(3, 1, 10, green), im3dVertex(3, 3, 10, green),
                               im3dVertex(1, 3, 10, green)};
        VxIm3DVertex second[3] = {im3dVertex(-1, -3, 10, blue), im3dVertex(1, -3, 10, blue),
                                  im3dVertex(0, -1, 10, blue)};
        VxUInt16 fanIndices[5] = {0, 1, 2, 3, 4};
        // A horizontal line through the lines program.
        VxIm3DVertex line[2] = {im3dVertex(-3, -0.5f, 10, green), im3dVertex(-1, -0.5f, 10, green)};
        const ps2::gs::Picture &p = drawFrame(w, [&] {
            ASSERT_NE(VxIm3DTransform(triangle, 3, nullptr, 0), nullptr);
            EXPECT_TRUE(VxIm3DRenderPrimitive(vxPRIMTYPETRILIST));
            EXPECT_TRUE(VxIm3DEnd());
            ASSERT_NE(VxIm3DTransform(fan, 5, nullptr, 0), nullptr);
            EXPECT_TRUE(VxIm3DRenderIndexedPrimitive(vxPRIMTYPETRIFAN, fanIndices, 5));
            EXPECT_TRUE(VxIm3DEnd());
            ASSERT_NE(VxIm3DTransform(second, 3, nullptr, 0), nullptr);
            EXPECT_TRUE(VxIm3DRenderPrimitive(vxPRIMTYPETRILIST));
            EXPECT_TRUE(VxIm3DEnd());
            ASSERT_NE(VxIm3DTransform(line, 2, nullptr, 0), nullptr);
            EXPECT_TRUE(VxIm3DRenderPrimitive(vxPRIMTYPELINELIST));
            EXPECT_TRUE(VxIm3DEnd());
        });
        auto at = [&](VxReal x, VxReal y) {
            float px, py;
            LitWorld::project({x, y, 10}, &px, &py);
            return pixel(p, px, py);
        };
        expectNear(at(-2, 1.6f), red, 2);
        const VxV2d inFan[3] = {{2, 1.3f}, {2.7f, 2}, {2, 2.7f}}; // each of its 3 triangles
        for (const VxV2d &f : inFan) {
            SCOPED_TRACE(testing::Message() << "fan at " << f.x << ", " << f.y);
            expectNear(at(f.x, f.y), green, 2);
        }
        expectNear(at(1.3f, 2), kBackground, 0); // the fan is not closed
        {
            float px, py;
            LitWorld::project({-2, -0.5f, 10}, &px, &py);
            const uint8_t *c = p.At(uint32_t(px), uint32_t(py));
            const uint8_t *below = p.At(uint32_t(px), uint32_t(py) + 3);
            EXPECT_NEAR(c[1], green.green, 2) << "the line";
            EXPECT_EQ(below[1], 0) << "one pixel high";
        }
        expectNear(at(0, -2.5f), blue, 2);
        expectNear(at(0, 0), kBackground, 0);
        expectNear(at(-2, 3.5f), kBackground, 0);
    });
}

} // namespace

// ---------------------------------------------------------------------------
// The skin pipes.

namespace {

// A strip of two quads along x at depth 10: x in [-2, 0] follows bone 0,
// the far end (x = 2) bone 1, so turning bone 1 bends the second quad
// about the joint at the origin.
struct SkinnedStrip {
    static constexpr VxReal kHalf = 0.5f;
    VpClump *clump = nullptr;
    VpAtomic *atomic = nullptr;
    VpGeometry *geometry = nullptr;
    VpMaterial *material = nullptr;
    VxFrame *frame = nullptr;

    explicit SkinnedStrip(const VxRGBA &colour)
    {
        geometry = VpGeometryCreate(6, 4, vpGEOMETRYNORMALS | vpGEOMETRYLIGHT | 0x40u);
        for (int i = 0; i < 6; i++) {
            geometry->morphTarget[0].verts[i] = {VxReal(i / 2) * 2 - 2, i & 1 ? kHalf : -kHalf, 0};
            geometry->morphTarget[0].normals[i] = {0, 0, -1};
            if (geometry->preLitLum != nullptr) {
                geometry->preLitLum[i] = {0, 0, 0, 255};
            }
        }
        material = VpMaterialCreate();
        material->color = colour;
        const VxUInt16 tris[4][3] = {{0, 2, 1}, {2, 3, 1}, {2, 4, 3}, {4, 5, 3}};
        for (int t = 0; t < 4; t++) {
            VpGeometryTriangleSetVertexIndices(geometry, &geometry->triangles[t], tris[t][0],
                                               tris[t][1], tris[t][2]);
            VpGeometryTriangleSetMaterial(geometry, &geometry->triangles[t], material);
        }
        VpMorphTargetCalcBoundingSphere(&geometry->morphTarget[0],
                                        &geometry->morphTarget[0].boundingSphere);
        VpGeometryBuildMeshes(geometry);
        VxReal weights[6 * 4] = {};
        VxUInt32 indices[6] = {};
        for (int i = 0; i < 6; i++) {
            weights[4 * i] = 1;
            indices[i] = i >= 4 ? 1 : 0;
        }
        VxMatrix inverse[2];
        VxMatrixSetIdentity(&inverse[0]);
        VxMatrixSetIdentity(&inverse[1]);
        VpSkinSetOnGeometry(geometry, VpSkinCreate(6, 2, weights, indices, inverse));
        clump = clumpOf(geometry, 10, frame, atomic);
        VpGeometryDestroy(geometry);
        VpMaterialDestroy(material);
    }
    ~SkinnedStrip()
    {
        VpSkinSetAtomicHierarchy(atomic, nullptr);
        VpClumpDestroy(clump);
    }
};

} // namespace

// The second bone turned 90 degrees by the hierarchy bends the strip's far
// quad upwards; without a hierarchy every bone is the identity.
TEST(Ps2World, SkinnedStripBendsWithItsHierarchy)
{
    OnPs2World(
        [] {
            LitWorld w;
            const VxRGBA plain{100, 50, 150, 255};
            SkinnedStrip s(plain);
            ASSERT_EQ(VpSkinAtomicSetType(s.atomic, vpSKINTYPEGENERIC), s.atomic);
            ASSERT_NE(s.atomic->pipeline, nullptr);
            EXPECT_EQ(s.atomic->pipeline, VpPdsPipeById(vpPDSSKINATOMICPIPE));
            // The prebuilt pipe is the prebuilt-pipes plugin's, not the skin's.
            EXPECT_EQ(VpSkinAtomicGetType(s.atomic), vpSKINTYPENASKINTYPE);
            VxMatrix nodes[2];
            VxMatrixSetIdentity(&nodes[0]);
            VxMatrixSetIdentity(&nodes[1]);
            nodes[1].right = {0, 1, 0}; // (x, y) -> (-y, x)
            nodes[1].up = {-1, 0, 0};
            VpHierarchy h{};
            h.flags = vpHANIMHIERARCHYLOCALSPACEMATRICES;
            h.numNodes = 2;
            h.matrices = nodes;
            auto at = [&](const ps2::gs::Picture &p, VxReal x, VxReal y) {
                float px, py;
                LitWorld::project({x, y, 10}, &px, &py);
                return pixel(p, px, py);
            };
            for (bool bent : {false, true}) {
                SCOPED_TRACE(bent ? "bent" : "straight");
                VpSkinSetAtomicHierarchy(s.atomic, bent ? &h : nullptr);
                const ps2::gs::Picture &p = drawFrame(w, [&] { VpClumpRender(s.clump); });
                expectNear(at(p, -1, 0), lit(plain, 1.25f), 2); // the first bone's quad
                const VxRGBA arm = at(p, 0, 1.5f), straight = at(p, 1.5f, 0);
                if (bent) {
                    expectNear(arm, lit(plain, 1.25f), 2);
                    expectNear(straight, kBackground, 0);
                } else {
                    expectNear(arm, kBackground, 0);
                    expectNear(straight, lit(plain, 1.25f), 2);
                }
            }
        },
        4 << 20, true);
}

// 64 bones fill quadwords 700-955 with an UNPACK of NUM 0; more bones than
// that, or hierarchy nodes beyond the skin's bones, are refused before
// anything is written.
TEST(Ps2World, SkinBoneUploadAndItsLimits)
{
    OnPs2World(
        [] {
            VxMatrix *bones = VpSkinGetMatrixCache();
            ASSERT_NE(bones, nullptr);
            for (int i = 0; i < 64; i++) {
                VxMatrixSetIdentity(&bones[i]);
                bones[i].pos = {VxReal(i), 0, 0};
            }
            const VxUInt8 *start = vxSkyDMA.writeCursor;
            ASSERT_TRUE(_vpPdsSkinUploadBones(bones, 64));
            const auto *w = reinterpret_cast<const VxUInt32 *>(start);
            EXPECT_EQ(w[0], 0x10000100u); // cnt of 256 quadwords
            EXPECT_EQ(w[2], ps2::vif::Stcycl(4, 4));
            EXPECT_EQ(w[3], 0x6C0002BCu); // UNPACK V4-32, NUM 0 (256), to 700
            EXPECT_EQ(700u + 256u - 1u, 955u);
            EXPECT_EQ(vxSkyDMA.writeCursor - start, 16 * 257);
            EXPECT_EQ(std::memcmp(start + 16, bones, 64 * 64), 0);

            struct Case {
                const char *name;
                VxInt32 bones, nodes; // nodes < 0: no hierarchy
                bool refused;
            };
            const Case cases[] = {
                {"64 bones", 64, -1, false},
                {"65 bones", 65, -1, true},
                {"nodes within the bones", 4, 4, false},
                {"more nodes than bones", 4, 5, true},
            };
            VxMatrix nodeMatrices[8];
            for (VxMatrix &m : nodeMatrices) {
                VxMatrixSetIdentity(&m);
            }
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                std::vector<VxReal> weights(4, 1.0f);
                std::vector<VxUInt32> indices(1, 0);
                std::vector<VxMatrix> inverse(size_t(c.bones));
                for (VxMatrix &m : inverse) {
                    VxMatrixSetIdentity(&m);
                }
                VpSkin *skin =
                    VpSkinCreate(1, c.bones, weights.data(), indices.data(), inverse.data());
                ASSERT_NE(skin, nullptr);
                VpAtomic *atomic = VpAtomicCreate();
                VpHierarchy h{};
                h.flags = vpHANIMHIERARCHYLOCALSPACEMATRICES;
                h.numNodes = c.nodes;
                h.matrices = nodeMatrices;
                VpSkinSetAtomicHierarchy(atomic, c.nodes >= 0 ? &h : nullptr);
                VxError e{};
                VxErrorTake(&e);
                VxMatrix *out = _vpPdsSkinComputeBoneMatrices(atomic, skin);
                VxErrorTake(&e);
                if (c.refused) {
                    EXPECT_EQ(out, nullptr);
                    EXPECT_EQ(e.sourceId, VxInt32(vpID_PDSPLUGIN));
                    EXPECT_EQ(e.code, vpPDS_E_SKIN);
                } else {
                    EXPECT_EQ(out, bones);
                }
                VpSkinSetAtomicHierarchy(atomic, nullptr);
                VpAtomicDestroy(atomic);
                VpSkinDestroy(skin);
            }
        },
        4 << 20, true);
}

// A skinned atomic read from a stream without a pipe of its own gets the
// skin pipe; a stream naming an unknown skin type is refused the pipe.
TEST(Ps2World, SkinnedAtomicFromAStreamChoosesTheSkinPipe)
{
    OnPs2World(
        [] {
            std::vector<VxUInt8> bytes;
            {
                SkinnedStrip s({100, 50, 150, 255});
                ASSERT_EQ(s.atomic->pipeline, nullptr);
                bytes = vxtest::written([&](VxStream *st) { VpClumpStreamWrite(s.clump, st); });
            }
            VxStream *st = vxtest::openBytes(bytes);
            ASSERT_TRUE(VxStreamFindChunk(st, vxID_CLUMP, nullptr, nullptr));
            VpClump *back = VpClumpStreamRead(st);
            VxStreamClose(st, nullptr);
            ASSERT_NE(back, nullptr);
            VxLLLink *link = back->atomicList.next;
            ASSERT_NE(link, &back->atomicList);
            auto *atomic = ContainerOf<VpAtomic>(link, offsetof(VpAtomic, inClumpLink));
            ASSERT_NE(VpSkinOfGeometry(atomic->geometry), nullptr);
            EXPECT_EQ(atomic->pipeline, VpPdsPipeById(vpPDSSKINATOMICPIPE));
            EXPECT_NE(atomic->pipeline, nullptr);
            EXPECT_EQ(VpSkinAtomicSetType(atomic, VpSkinType(7)), nullptr);
            EXPECT_EQ(atomic->pipeline, VpPdsPipeById(vpPDSSKINATOMICPIPE));
            VpClumpDestroy(back);
        },
        4 << 20, true);
}

// ---------------------------------------------------------------------------
// The 2D stroke, text and fill pipes, with the drawing state filled as the
// 2D toolkit fills it.

namespace {

struct TwoD {
    Vt2dPipeState &s = *_vt2dPipeState();
    Vt2dPipeBrush brush{};
    VxIm3DState im3d{};
    // 2D (x, y) lands on (x, y, 10) in camera space.
    explicit TwoD(VxCamera *camera, VxRGBA c = {200, 20, 20, 255})
    {
        s = Vt2dPipeState{};
        s.boundCamera = camera;
        s.brush = &brush;
        s.layerDepth = 1;
        VxMatrixSetIdentity(&s.deviceMatrix);
        s.deviceMatrix.pos = {0, 0, 9};
        for (Vt2dPipeCorner &k : brush.corners) {
            k = {VxReal(c.red), VxReal(c.green), VxReal(c.blue), VxReal(c.alpha), 0, 0};
        }
        brush.width = 0.5f;
    }
    bool run(VxUInt32 pipe)
    {
        im3d.numVertices = VxUInt16(s.vertexCount);
        im3d.vertices = &im3d;
        im3d.stride = 20;
        return VxPipelineExecute(VpPdsPipeById(pipe), &im3d.render, 0) != nullptr;
    }
};

// The constants' packet a worker wrote at `start`: cnt, STCYCL, UNPACK to
// 975, then the rows.
const float *constantRows(const VxUInt8 *start, VxUInt32 rows)
{
    const auto *w = reinterpret_cast<const VxUInt32 *>(start);
    EXPECT_EQ(w[0], 0x10000000u | rows);
    EXPECT_EQ(w[2], ps2::vif::Stcycl(4, 4));
    EXPECT_EQ(w[3], 0x6C0003CFu | rows << 16);
    return reinterpret_cast<const float *>(start + 16);
}

// Stroke batches repeat the last node of a batch; fill vertices zig-zag
// from both ends; colours are unscaled untextured and halved textured;
// the packets carry the constants at 975.
TEST(Ps2World, TwoDStrokeAndFillInstancing)
{
    OnPs2World(
        [] {
            TwoD d(nullptr);
            std::vector<Vt2dPathNode> nodes(41);
            for (int i = 0; i < 41; i++) {
                nodes[size_t(i)] = {0, VxReal(i), VxReal(100 + i), VxReal(i) * 0.5f, 7, 9};
            }
            d.s.nodes = nodes.data();
            d.s.vertexCount = 42;
            d.s.batchCount = 1;
            d.s.pathValue = 3;
            d.s.lengthValue = 4;
            d.brush.corners[2].u = 0.25f;
            std::vector<float> a6(2 * 42), a7(3 * 42);
            const VxUInt8 *start = vxSkyDMA.writeCursor;
            ASSERT_TRUE(_vpPds2DStrokeInstance(a6.data(), a7.data()));
            EXPECT_EQ(vxSkyDMA.writeCursor - start, 16 * 10);
            std::vector<float> xs;
            for (size_t i = 0; i < 42; i++) {
                xs.push_back(a6[2 * i]);
                EXPECT_EQ(a6[2 * i + 1], a6[2 * i] + 100);
                EXPECT_EQ(a7[3 * i], a6[2 * i] * 0.5f);
                EXPECT_EQ(a7[3 * i + 2], 9);
            }
            std::vector<float> want;
            for (int i = 0; i < 40; i++) {
                want.push_back(VxReal(i));
            }
            want.push_back(39);
            want.push_back(40);
            EXPECT_EQ(xs, want) << "nodes 0-39, then 39-40";
            const float *r = constantRows(start, 9);
            EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0.5f, 3, 1, 4}));
            EXPECT_EQ(std::vector<float>(r + 4, r + 8),
                      (std::vector<float>{200, 20, 20, 255 * 0.502353f}))
                << "untextured: colours unscaled, alpha x 0.502353";
            EXPECT_EQ(r[4 * 7], 0.25f) << "corner 2's u at 982";

            // Fill of 6: front 0, back 0, front 1, back 1, front 2, back 2.
            d.s.vertexCount = 6;
            d.s.backNode = &nodes[40];
            d.s.fillFrame[0] = 5, d.s.fillFrame[1] = 6, d.s.fillFrame[2] = 0.5f;
            d.s.fillFrame[3] = 0.25f;
            VxTexture *notDrawn = reinterpret_cast<VxTexture *>(&d); // never read
            d.brush.texture = notDrawn;
            start = vxSkyDMA.writeCursor;
            ASSERT_TRUE(_vpPds2DFillInstance(a6.data(), a7.data()));
            const float order[6] = {0, 40, 1, 39, 2, 38};
            for (size_t i = 0; i < 6; i++) {
                EXPECT_EQ(a6[2 * i], order[i]) << "vertex " << i;
                EXPECT_EQ(a7[2 * i + 1], 7);
            }
            r = constantRows(start, 10);
            const float h = 0.502353f;
            EXPECT_EQ(std::vector<float>(r + 4, r + 8),
                      (std::vector<float>{200 * h, 20 * h, 20 * h, 255 * h}))
                << "textured: every component x 0.502353";
            EXPECT_EQ(std::vector<float>(r + 36, r + 40), (std::vector<float>{5, 6, 0.5f, 0.25f}));
        },
        4 << 20, true);
}

// A 13-character run of a two-glyph font is sent as characters 11 down to 0,
// then 12; its advance becomes penOffset; codes of 128 and more use the
// extended map; 16-bit codes when the font says so.
TEST(Ps2World, TwoDTextInstancing)
{
    OnPs2World(
        [] {
            TwoD d(nullptr);
            const Vt2dPipeGlyph glyphs[3] = {
                {2, nullptr, 0, 0, 0.5f, 1}, {3, nullptr, 0.5f, 0, 1, 1}, {5, nullptr, 9, 9, 9, 9}};
            Vt2dPipeFont font{};
            font.spacing = 0.25f;
            std::fill(std::begin(font.map), std::end(font.map), VxInt16(-1));
            font.map['A'] = 0;
            font.map['B'] = 1;
            font.map[200 - 128] = 2; // never used for code 200
            const VxInt16 extended[2] = {-1, 1};
            font.firstExtended = 199;
            font.extendedCount = 2;
            font.extendedMap = extended;
            font.glyphs = glyphs;
            d.s.font = &font;
            const char *run = "ABAAAAAAAAAAB";
            d.s.text = reinterpret_cast<const VxUInt8 *>(run);
            d.s.vertexCount = 13;
            d.s.batchCount = 1;
            d.s.penOffset = 7;
            std::vector<float> a6(3 * 13), a7(2 * 13);
            const VxUInt8 *start = vxSkyDMA.writeCursor;
            ASSERT_TRUE(_vpPds2DFontInstance(a6.data(), a7.data()));
            std::vector<float> advances;
            for (size_t i = 0; i < 13; i++) {
                advances.push_back(a6[3 * i + 2]);
            }
            EXPECT_EQ(advances, (std::vector<float>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 2, 3}))
                << "11 down to 0, then 12";
            EXPECT_EQ(a7[2 * 10], 1) << "B's ub";
            EXPECT_EQ(d.s.text, reinterpret_cast<const VxUInt8 *>(run) + 13);
            EXPECT_EQ(d.s.penOffset, 11 * 2 + 2 * 3 + 13 * 0.25f);
            const float *r = constantRows(start, 7);
            EXPECT_EQ(r[4 * 5 + 0], 0.25f);
            EXPECT_EQ(r[4 * 5 + 1], 7) << "the pen at the run's start";
            const auto *tag = reinterpret_cast<const VxUInt32 *>(r + 4 * 6);
            EXPECT_EQ(tag[1], 0x302DC000u);
            EXPECT_EQ(tag[2], 0x412u);

            struct Case {
                const char *name;
                std::vector<VxUInt8> bytes;
                VxUInt32 flags;
                float advance; // 0: no glyph
            };
            const Case cases[] = {
                {"8-bit 200 in the extended map", {200}, 0, 3},
                {"8-bit 199 extended entry -1", {199}, 0, 0},
                {"8-bit 250 past the extended map", {250}, 0, 0},
                {"16-bit 'B'", {'B', 0}, vt2dPIPEFONTWIDE, 3},
                {"16-bit 0x100 + 'A' outside the map", {'A', 1}, vt2dPIPEFONTWIDE, 0},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                font.flags = c.flags;
                d.s.text = c.bytes.data();
                d.s.vertexCount = 1;
                d.s.batchCount = 0;
                ASSERT_TRUE(_vpPds2DFontInstance(a6.data(), a7.data()));
                EXPECT_EQ(a6[2], c.advance);
                EXPECT_EQ(d.s.penOffset, c.advance + 0.25f);
                EXPECT_EQ(d.s.text, c.bytes.data() + c.bytes.size());
            }
        },
        4 << 20, true);
}

// Without room for its constants a 2D draw fails rather than drawing with
// whatever constants VU1 still holds.
TEST(Ps2World, TwoDDmaMemoryFailureFailsTheDraw)
{
    OnPs2World(
        [] {
            TwoD d(nullptr);
            Vt2dPathNode nodes[4] = {};
            const Vt2dPipeFont font{};
            const VxUInt8 text[1] = {'A'};
            d.s.nodes = nodes;
            d.s.backNode = &nodes[3];
            d.s.font = &font;
            d.s.text = text;
            d.s.vertexCount = 4;
            float a6[16], a7[16];
            _vxSkyDMAClose();
            ps2::testing::StdoutCapture out;
            EXPECT_FALSE(_vpPds2DStrokeInstance(a6, a7));
            EXPECT_FALSE(_vpPds2DFillInstance(a6, a7));
            d.s.vertexCount = 1;
            EXPECT_FALSE(_vpPds2DFontInstance(a6, a7));
            const std::string &t = out.Text();
            EXPECT_NE(t.find("plugin/pds/sky2/G3_2DStroke/G3_2DStroke_Node("), std::string::npos);
            EXPECT_NE(t.find("plugin/pds/sky2/G3_2DFill/G3_2DFill_Node("), std::string::npos);
            EXPECT_NE(t.find("plugin/pds/sky2/G3_2DFont/G3_2DFont_Node("), std::string::npos);
            EXPECT_EQ(out.Count(": DMA memory failure\n"), 3u);
            ASSERT_TRUE(_vxSkyDMAOpen());
        },
        4 << 20, true);
}

// A stroke of 41 nodes draws a line of the brush's width across both its
// batches; a square fill covers the square; "AB" draws both glyphs' texels
// at their pen positions; a parallel camera bound to the toolkit picks
// program 1.
TEST(Ps2World, TwoDPictures)
{
    OnPs2World(
        [] {
            LitWorld w;
            for (VxUInt32 id : {vpPDS2DSTROKEPIPE, vpPDS2DFONTPIPE, vpPDS2DFILLPIPE}) {
                ASSERT_NE(VpPdsPipeById(id), nullptr) << std::hex << id;
            }
            const VxRGBA red{200, 20, 20, 255}, green{20, 200, 20, 255};
            std::vector<Vt2dPathNode> line(41);
            for (int i = 0; i < 41; i++) {
                line[size_t(i)] = {0, -4 + 0.2f * VxReal(i), 2, 0, 0, 0};
            }
            const Vt2dPathNode square[4] = {{0, -1, -3, 0, 0, 0},
                                            {0, 1, -3, 0, 0, 0},
                                            {0, 1, -1, 0, 0, 0},
                                            {0, -1, -1, 0, 0, 0}};
            const ps2::gs::Picture &p = drawFrame(w, [&] {
                TwoD stroke(w.cam.camera, red);
                stroke.s.nodes = line.data();
                stroke.s.vertexCount = 42;
                stroke.s.batchCount = 1;
                EXPECT_TRUE(stroke.run(vpPDS2DSTROKEPIPE));
                EXPECT_EQ(vxSkyVU1ProgramLoaded, vpPds2DStrokeVuCode[0]);
                TwoD fill(w.cam.camera, green);
                fill.s.nodes = square;
                fill.s.backNode = &square[3];
                fill.s.vertexCount = 4;
                fill.s.fillFrame[0] = -1, fill.s.fillFrame[1] = -3;
                fill.s.fillFrame[2] = 0.5f, fill.s.fillFrame[3] = 0.5f;
                EXPECT_TRUE(fill.run(vpPDS2DFILLPIPE));
            });
            auto at = [&](VxReal x, VxReal y) {
                float px, py;
                LitWorld::project({x, y, 10}, &px, &py);
                return pixel(p, px, py);
            };
            for (VxReal x : {-3.9f, -2.0f, 3.3f, 3.9f}) { // 3.9: past node 39
                SCOPED_TRACE(testing::Message() << "stroke at x " << x);
                expectNear(at(x, 2), red, 2);
                expectNear(at(x, 2.2f), red, 2);
                expectNear(at(x, 2.4f), kBackground, 0); // the brush is 0.5 wide
            }
            expectNear(at(4.2f, 2), kBackground, 0);
            for (VxV2d q : {VxV2d{-0.9f, -2.9f}, VxV2d{0.9f, -1.1f}, VxV2d{0, -2}}) {
                SCOPED_TRACE(testing::Message() << "fill at " << q.x << ", " << q.y);
                expectNear(at(q.x, q.y), green, 2);
            }
            expectNear(at(1.2f, -2), kBackground, 0);
            expectNear(at(0, -3.2f), kBackground, 0);

            // "AB" of a font whose glyphs are the texture's two top quadrants.
            const Vt2dPipeGlyph glyphs[2] = {{2, w.raster, 0, 0, 0.5f, 0.5f},
                                             {2, w.raster, 0.5f, 0, 1, 0.5f}};
            Vt2dPipeFont font{};
            std::fill(std::begin(font.map), std::end(font.map), VxInt16(-1));
            font.map['A'] = 0;
            font.map['B'] = 1;
            font.glyphs = glyphs;
            const VxUInt8 ab[2] = {'A', 'B'};
            const ps2::gs::Picture &t = drawFrame(w, [&] {
                TwoD text(w.cam.camera, {255, 255, 255, 255});
                text.s.font = &font;
                text.s.text = ab;
                text.s.vertexCount = 2;
                text.s.pathValue = 0;
                text.s.lengthValue = 1;
                VxRenderStateSet(vxRENDERSTATETEXTURERASTER, w.raster);
                EXPECT_TRUE(text.run(vpPDS2DFONTPIPE));
                VxRenderStateSet(vxRENDERSTATETEXTURERASTER, nullptr);
                EXPECT_EQ(text.s.penOffset, 4);
            });
            auto textAt = [&](VxReal x, VxReal y) {
                float px, py;
                LitWorld::project({x, y, 10}, &px, &py);
                return pixel(t, px, py);
            };
            expectNear(textAt(1, 0.5f), LitWorld::quadrant(0, 0), 3);
            expectNear(textAt(3, 0.5f), LitWorld::quadrant(1, 0), 3);
            expectNear(textAt(5, 0.5f), kBackground, 0);
            expectNear(textAt(1, 1.5f), kBackground, 0);

            VxCameraSetProjection(w.cam.camera, vxPARALLEL);
            drawFrame(w, [&] {
                TwoD stroke(w.cam.camera, red);
                stroke.s.nodes = line.data();
                stroke.s.vertexCount = 2;
                EXPECT_TRUE(stroke.run(vpPDS2DSTROKEPIPE));
                EXPECT_EQ(vxSkyVU1ProgramLoaded, vpPds2DStrokeVuCode[1]);
            });
        },
        4 << 20, true);
}

// ---------------------------------------------------------------------------
// Lightmap pipes.

// Triangle lists keep their list bit (GS triangles), every other mesh kind
// goes to VU1 as a strip; the driver's and clip bits stay.
TEST(Ps2World, LightmapPrimitiveSwitch)
{
    struct Case {
        const char *name;
        VxUInt32 headerFlags;
        VxUInt8 primitive;
        VxUInt8 bits;
    };
    const Case cases[] = {
        {"list", vpMESHHEADERTRILIST, 3, 0x23 | 0x04},
        {"strip", vpMESHHEADERTRISTRIP, 4, 0x23},
        {"line list", vpMESHHEADERLINELIST, 4, 0x23},
        {"polyline", vpMESHHEADERPOLYLINE, 4, 0x23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VpMeshHeader header{};
        header.flags = c.headerFlags;
        VxPs2AllPipeData r{};
        r.meshHeader = &header;
        r.switchBits = 0x23 | 0x04 | 0x10; // fog, clip, culling, a stale list and lines
        _vpPdsLightmapPrimitiveSwitch(&r);
        EXPECT_EQ(r.gsPrimitive, c.primitive);
        EXPECT_EQ(r.switchBits, c.bits);
    }
}

// The finalize puts back ALPHA_1, TEST_1 and FOGCOL from the driver's images.
TEST(Ps2World, LightmapFinalizeRestoresTheDriverRegisters)
{
    OnPs2World(
        [] {
            LitWorld w;
            ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
            VxSkyRenderRegisters &regs = vxSkyState.regs;
            const uint64_t alpha = regs.alpha1, test = regs.test1, fogcol = regs.fogcol;
            ASSERT_TRUE(VpPdsLightmapFinalize(nullptr));
            const auto *q = reinterpret_cast<const uint64_t *>(vxSkyDMA.writeCursor - 64);
            EXPECT_EQ(q[0], 0x1000000000008003ull);
            EXPECT_EQ(q[1], 0xEull);
            EXPECT_EQ(q[2], alpha);
            EXPECT_EQ(q[3], 0x42u);
            EXPECT_EQ(q[4], test);
            EXPECT_EQ(q[5], 0x47u);
            EXPECT_EQ(q[6], fogcol);
            EXPECT_EQ(q[7], 0x3Du);
            ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
            Drain();
        },
        4 << 20, true);
}

// The bridge's constants and GS block: ALPHA_1 by the material's alpha, the
// base texture (the plugin's fallback when untextured or when the style
// leaves the material's texture out), the lightmap in context 2 and the
// extra word by style bit 1.
TEST(Ps2World, LightmapBridgePacket)
{
    OnPs2World(
        [] {
            LitWorld w;
            VxTexture *fallback = VpLightmapFallbackTexture();
            ASSERT_NE(fallback, nullptr);
            VxRaster *lightRaster = VxRasterCreate(2, 2, 0, 0x2504);
            ASSERT_NE(lightRaster, nullptr);
            VxTexture *lightmap = VxTextureCreate(lightRaster);
            MeshAtomic a(3, vpMESHHEADERTRILIST, {0, 1, 2});
            ASSERT_EQ(VpLightmapAtomicSetTexture(a.atomic, lightmap), a.atomic);
            struct Case {
                const char *name;
                VxUInt32 style;
                bool textured;
                VxUInt8 alpha;
                bool baseIsMaterial;
                uint64_t alpha1;
                VxUInt32 extra;
            };
            const Case cases[] = {
                {"opaque, material texture", 3, true, 255, true, 0x000000800000002Aull, 1},
                {"translucent", 3, true, 254, true, 0x0000008000000044ull, 1},
                {"untextured: fallback", 1, false, 255, false, 0x000000800000002Aull, 0},
                {"style without base: fallback", 2, true, 255, false, 0x000000800000002Aull, 1},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                ASSERT_TRUE(VpLightmapSetWorldStyle(c.style, w.world));
                VxPs2AllPipeData r{};
                r.object = a.atomic;
                r.texture = c.textured ? w.texture : nullptr;
                r.colour = {255, 255, 255, c.alpha};
                r.switchBits = 0x04;
                ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
                VpPdsLightmapBridge(&r);
                const VxUInt8 *end = vxSkyDMA.writeCursor;
                const VxUInt8 *start = end - 16;
                while (start > end - 16 * 40 &&
                       *reinterpret_cast<const VxUInt32 *>(start) != 0x10000012u) {
                    start -= 16;
                }
                const auto *q = reinterpret_cast<const VxUInt32 *>(start);
                const auto *d = reinterpret_cast<const uint64_t *>(start);
                ASSERT_EQ(q[0], 0x10000012u);
                EXPECT_EQ(q[3], 0x6C0803C8u);
                EXPECT_EQ(q[1 * 4 + 1], 0x30004000u | (3u | 0x50u) << 15);
                EXPECT_EQ(q[2 * 4 + 1], 0x30004000u | (3u | 0x258u) << 15);
                VxTexture *base = c.baseIsMaterial ? w.texture : fallback;
                EXPECT_EQ(d[2 * 5], _vxSkyRasterExt(base->raster)->tex0); // 972: TEX0_1
                EXPECT_EQ(d[2 * 5 + 1], 0x06u);
                EXPECT_EQ(d[2 * 8], _vxSkyRasterExt(lightRaster)->tex0); // 975: TEX0_2
                EXPECT_EQ(d[2 * 8 + 1], 0x07u);
                EXPECT_EQ(q[9 * 4 + 3], 0x50000009u);
                EXPECT_EQ(d[2 * 11], c.alpha1);
                EXPECT_EQ(d[2 * 11 + 1], 0x42u);
                EXPECT_EQ(d[2 * 13], 0x5000Du);
                EXPECT_EQ(d[2 * 15], 0x0000008000000052ull);
                EXPECT_EQ(d[2 * 17], 0x51001u);
                EXPECT_EQ(_vxPs2AllBridge.extraWord, c.extra);
                ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
                Drain();
            }
            _vxPs2AllBridgeReset();
        },
        4 << 20, true);
}

// A quad drawn by the lightmap pipe: its base texture (the four quadrants)
// in context 1, then a 2x2 lightmap over it in context 2 by its second
// texture-coordinate set; the second pass blends with ALPHA_2 = (0 - Cs) x
// Ad + Cd, so each quadrant shows the lit base less its lightmap texel.
TEST(Ps2World, LightmapQuadPicture)
{
    OnPs2World(
        [] {
            LitWorld w;
            QuadClump q(w, -2, -2, 2, 2, 10, nullptr, vpGEOMETRYTEXTURED2);
            for (int i = 0; i < 4; i++) {
                q.geometry->texCoords[1][i] = q.geometry->texCoords[0][i];
            }
            const VxRGBA texels[4] = {
                {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {64, 64, 192, 255}};
            VxImage *image = VxImageCreate(2, 2, 32);
            VxImageAllocatePixels(image);
            for (int i = 0; i < 4; i++) {
                const VxUInt8 rgba[4] = {texels[i].red, texels[i].green, texels[i].blue, 255};
                std::memcpy(image->pixels + (i >> 1) * image->stride + 4 * (i & 1), rgba, 4);
            }
            VxRaster *raster = VxRasterCreate(2, 2, 0, 0x2504);
            VxRasterSetFromImage(raster, image);
            VxImageDestroy(image);
            ASSERT_EQ(VpLightmapAtomicSetTexture(q.atomic, VxTextureCreate(raster)), q.atomic);
            q.atomic->pipeline = VpPdsPipeById(vpPDSLIGHTMAPATOMICPIPE);
            ASSERT_NE(q.atomic->pipeline, nullptr);
            const ps2::gs::Picture &p = drawFrame(w, [&] { VpClumpRender(q.clump); });
            for (VxUInt32 i = 0; i < 4; i++) {
                float x, y;
                q.at(0.25f + 0.5f * float(i & 1), 0.25f + 0.5f * float(i >> 1), &x, &y);
                const VxRGBA base = lit(LitWorld::quadrant(i & 1, i >> 1), 1.25f);
                auto less = [](VxUInt8 a, VxUInt8 b) { return VxUInt8(a > b ? a - b : 0); };
                const VxRGBA light = lit(texels[i], 1.25f); // the vertex colour modulates both
                const VxRGBA want{less(base.red, light.red), less(base.green, light.green),
                                  less(base.blue, light.blue), 255};
                SCOPED_TRACE(i);
                expectNear(pixel(p, x, y), want, 2);
            }
        },
        4 << 20, true);
}

// ---------------------------------------------------------------------------
// Material-effects, patch and stream-selected pipes.

VxPs2AllMatNodeData *materialNodeOf(VxUInt32 pipeId)
{
    VxPipeline *p = VpPdsPipeById(pipeId);
    return p != nullptr ? static_cast<VxPs2AllMatNodeData *>(VxPipelineGetNode(p, 0)->privateData)
                        : nullptr;
}

// The last packet within 80 quadwords of the cursor that starts with a
// quadword of word 0 `first` and has `second` as word 3 of that quadword
// or of the next.
const VxUInt32 *findPacket(VxUInt32 first, VxUInt32 second)
{
    const VxUInt8 *end = vxSkyDMA.writeCursor;
    for (const VxUInt8 *p = end - 32; p >= end - 16 * 80; p -= 16) {
        const auto *q = reinterpret_cast<const VxUInt32 *>(p);
        if (q[0] == first && (q[7] == second || q[3] == second)) {
            return q;
        }
    }
    return nullptr;
}

VxUInt32 qwordsToCursor(const VxUInt32 *start)
{
    return VxUInt32(vxSkyDMA.writeCursor - reinterpret_cast<const VxUInt8 *>(start)) / 16;
}

float realOf(VxUInt32 w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Each effect type's packet: its size, first cnt and VU block, the
// context-2 block where the type has one, the epilogue last, and the
// type's first program; the code array is back at its first entry after
// every mesh. A type no bridge knows draws as the world bridge does.
TEST(Ps2World, MaterialEffectsBridgePackets)
{
    OnPs2World(
        [] {
            LitWorld w;
            VxPs2AllMatNodeData *node = materialNodeOf(vpPDSMATFXATOMICMATPIPE);
            ASSERT_NE(node, nullptr);
            const void *const *code = node->vuCode;
            ASSERT_EQ(node->vuCodeCount, vpPDSMATFXNUMPROGRAMS);
            struct Case {
                const char *name;
                VxInt32 type;    // set up
                VxInt32 stored;  // the type word as a file left it
                VxUInt32 first;  // word 0 of the first quadword
                VxUInt32 second; // word 3 of the second
                VxUInt32 size;
                bool context2;
                VxUInt32 epilogue; // 0: none
                VxUInt32 program;
            };
            const Case cases[] = {
                {"bump", 1, 1, 0x10000000u | 26, 0x6C0A03BCu, 33, false, 3, 4},
                {"environment", 2, 2, 0x10000000u | 34, 0x6C0B03BCu, 40, true, 2, 8},
                {"bump and environment", 3, 3, 0x10000000u | 43, 0x6C1403BCu, 51, true, 4, 12},
                {"dual", 4, 4, 0x10000000u | 30, 0x6C0703BCu, 36, true, 2, 16},
                {"transform", 5, 5, 0x10000003u, 0x6C0303BCu, 4 + 18, false, 0, 20},
                {"transform and dual", 6, 6, 0x10000000u | 33, 0x6C0A03BCu, 39, true, 2, 24},
                {"no effect", 4, 0, 0x1000000Fu, 0x6C0103FAu, 18, false, 0, 0},
                {"unknown type from a file", 4, 7, 0x1000000Fu, 0x6C0103FAu, 18, false, 0, 0},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                MeshAtomic a(3, vpMESHHEADERTRILIST, {0, 1, 2});
                ASSERT_EQ(VpMatFxMaterialSetEffects(a.material, c.type), a.material);
                _vpMatFxMaterialGetData(a.material)->flags = c.stored;
                VxPs2AllPipeData r = a.record();
                r.matNodeData = node;
                ASSERT_TRUE(_vxPs2AllMatInstance(&r));
                r.texture = w.texture;
                r.colour = {255, 255, 255, 255};
                r.gsPrimitive = 3;
                ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
                vxSkyVU1ProgramLoaded = nullptr;
                VpPdsMatFxBridge(&r);
                EXPECT_EQ(node->vuCode, code);
                EXPECT_EQ(node->vuCodeCount, vpPDSMATFXNUMPROGRAMS);
                EXPECT_EQ(vxSkyVU1ProgramLoaded, code[c.program]);
                const VxUInt32 *q = findPacket(c.first, c.second);
                ASSERT_NE(q, nullptr);
                EXPECT_EQ(qwordsToCursor(q), c.size);
                const VxUInt32 num = (c.second >> 16) & 0xFF;
                if (c.context2) {
                    const VxUInt32 *block = q + 4 * (2 + num);
                    EXPECT_EQ(block[3], 0x50000006u);
                    EXPECT_EQ(block[2 * 4 + 2], 0x43u); // ALPHA_2
                    EXPECT_EQ(block[6 * 4 + 2], 0x4Fu); // ZBUF_2
                }
                if (c.epilogue != 0) {
                    const VxUInt32 *e = q + 4 * (c.size - c.epilogue - 1);
                    EXPECT_EQ(e[0], 0x10000000u | c.epilogue);
                    EXPECT_EQ(e[3], 0x50000000u | c.epilogue);
                    EXPECT_EQ(e[-4], 0x50000000u); // the chain's call before it
                }
                if (c.type == 1 || c.type == 3) { // the camera's depth constants
                    EXPECT_EQ(realOf(q[2 * 4 + 3]), 200.0f);
                    EXPECT_FLOAT_EQ(realOf(q[2 * 4 + 2]), 1.0f / (200.0f - 0.5f));
                }
                if (c.type == 5) { // no matrices: the identity rows
                    const float want[3][2] = {{1, 0}, {0, 1}, {0, 0}};
                    for (int row = 0; row < 3; row++) {
                        EXPECT_EQ(realOf(q[4 * (1 + row)]), want[row][0]);
                        EXPECT_EQ(realOf(q[4 * (1 + row) + 1]), want[row][1]);
                    }
                }
                if (c.type == 2) { // no environment texture: TEX0_2 and CLAMP_2 are 0
                    EXPECT_EQ(q[4 * 4 + 2], 0x07u);
                    EXPECT_EQ(q[4 * 4] | q[4 * 4 + 1], 0u);
                    const VxUInt32 *block = q + 4 * (2 + num);
                    EXPECT_EQ(block[3 * 4 + 2], 0x09u);
                    EXPECT_EQ(block[3 * 4] | block[3 * 4 + 1], 0u);
                }
                ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
                Drain();
                _vxPs2AllBridgeReset();
            }
        },
        4 << 20, true);
}

// The effect frame matrix takes the drawn object's space into the effect
// frame's (a sector's space is the world's); it is kept until the object,
// the frame or the engine's frame changes.
TEST(Ps2World, MaterialEffectsFrameMatrix)
{
    OnPs2World(
        [] {
            LitWorld w;
            QuadClump q(w, -2, -2, 2, 2, 10); // the atomic's frame at z = 10
            VxFrame *effect = VxFrameCreate();
            const VxV3d up5{0, 5, 0}, up1{0, 1, 0};
            VxFrameTranslate(effect, &up5, vxCOMBINEREPLACE);
            const VxInt32 sectorWord[4] = {vpSECTORATOMIC, 0, 0, 0};
            VxPs2AllPipeData atomic{}, sector{};
            atomic.object = q.atomic;
            sector.object = const_cast<VxInt32 *>(sectorWord);
            auto posOf = [&](VxFrame *frame, const VxPs2AllPipeData &r) {
                VxMatrix m;
                _vpPdsMatFxFrameMatrix(frame, &m, &r);
                EXPECT_EQ(m.right.x, 1.0f);
                EXPECT_EQ(m.up.y, 1.0f);
                return m.pos;
            };
            auto expectPos = [](VxV3d got, VxV3d want) {
                EXPECT_NEAR(got.x, want.x, 1e-5f);
                EXPECT_NEAR(got.y, want.y, 1e-5f);
                EXPECT_NEAR(got.z, want.z, 1e-5f);
            };
            expectPos(posOf(effect, atomic), {0, -5, 10});
            VxFrameTranslate(effect, &up1, vxCOMBINEPOSTCONCAT);
            expectPos(posOf(effect, atomic), {0, -5, 10}); // kept within the frame
            ourGlobals.renderFrame++;
            expectPos(posOf(effect, atomic), {0, -6, 10});
            expectPos(posOf(effect, sector), {0, -6, 0}); // another object
            // No frame: the camera's, at the origin.
            expectPos(posOf(nullptr, atomic), {0, 0, 10});
            VxFrameDestroy(effect);
        },
        4 << 20, true);
}

// A uniform texture of one colour.
VxTexture *plainTexture(VxRGBA c)
{
    VxImage *image = VxImageCreate(8, 8, 32);
    VxImageAllocatePixels(image);
    for (VxUInt32 y = 0; y < 8; y++) {
        for (VxUInt32 x = 0; x < 8; x++) {
            const VxUInt8 rgba[4] = {c.red, c.green, c.blue, c.alpha};
            std::memcpy(image->pixels + y * image->stride + 4 * x, rgba, 4);
        }
    }
    VxRaster *raster = VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE | 0x500);
    VxRasterSetFromImage(raster, image);
    VxImageDestroy(image);
    return VxTextureCreate(raster);
}

// The quad through the material-effects pipe: an environment map adds its
// texels to the lit base; a dual texture of half alpha blends half way
// from the base to its own (lit) texels.
TEST(Ps2World, MaterialEffectsPictures)
{
    OnPs2World(
        [] {
            LitWorld w;
            QuadClump q(w, -2, -2, 2, 2, 10);
            const ps2::gs::Picture &plain = drawFrame(w, [&] { VpClumpRender(q.clump); });
            VxRGBA before[4];
            float px[4], py[4];
            for (VxUInt32 i = 0; i < 4; i++) {
                q.at(0.25f + 0.5f * float(i & 1), 0.25f + 0.5f * float(i >> 1), &px[i], &py[i]);
                before[i] = pixel(plain, px[i], py[i]);
            }
            ASSERT_EQ(VpMatFxAtomicEnableEffects(q.atomic), q.atomic);

            VxTexture *env = plainTexture({60, 30, 10, 255});
            ASSERT_EQ(VpMatFxMaterialSetEffects(q.material, vpMATFXEFFECTENVMAP), q.material);
            VpMatFxMaterialSetEnvMapTexture(q.material, env);
            VpMatFxMaterialSetEnvMapCoefficient(q.material, 1.0f);
            const ps2::gs::Picture &shiny = drawFrame(w, [&] { VpClumpRender(q.clump); });
            for (VxUInt32 i = 0; i < 4; i++) {
                SCOPED_TRACE(i);
                const VxRGBA b = before[i];
                auto add = [](VxUInt8 d, int s) { return VxUInt8(std::min(255, int(d) + s)); };
                expectNear(pixel(shiny, px[i], py[i]),
                           {add(b.red, 60), add(b.green, 30), add(b.blue, 10), 255}, 2);
            }

            const VxRGBA texel{200, 40, 100, 128};
            VxTexture *dual = plainTexture(texel);
            ASSERT_EQ(VpMatFxMaterialSetEffects(q.material, vpMATFXEFFECTDUAL), q.material);
            VpMatFxMaterialSetDualTexture(q.material, dual);
            const ps2::gs::Picture &blended = drawFrame(w, [&] { VpClumpRender(q.clump); });
            const VxRGBA top = lit(texel, 1.25f);
            for (VxUInt32 i = 0; i < 4; i++) {
                SCOPED_TRACE(i);
                const VxRGBA b = before[i];
                auto half = [](VxUInt8 s, VxUInt8 d) { return VxUInt8((int(s) + int(d)) / 2); };
                expectNear(
                    pixel(blended, px[i], py[i]),
                    {half(top.red, b.red), half(top.green, b.green), half(top.blue, b.blue), 255},
                    2);
            }
            VpMatFxMaterialSetEffects(q.material, vpMATFXEFFECTNULL);
            VxTextureDestroy(env);
            VxTextureDestroy(dual);
        },
        4 << 20, true);
}

// The patch set-up uploads {x^3, x^2, x, n} with x = 1 / (n - 1) and the
// screen clip pair; fewer than two subdivisions are drawn as two.
TEST(Ps2World, PatchSubdivisionConstants)
{
    OnPs2World(
        [] {
            LitWorld w;
            QuadClump q(w, -2, -2, 2, 2, 10);
            struct Case {
                VxInt32 lod;
                float want[3];
                VxUInt32 n;
            };
            const Case cases[] = {
                {5, {0.015625f, 0.0625f, 0.25f}, 5},
                {2, {1, 1, 1}, 2},
                {1, {1, 1, 1}, 2},
                {-3, {1, 1, 1}, 2},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.lod);
                static VxInt32 level;
                level = c.lod;
                VpPatchAtomicSetLODCallback(
                    q.atomic, [](VpAtomic *, void *) { return level; }, nullptr);
                ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
                VxPs2AllPipeData r{};
                r.object = q.atomic;
                r.transformPointer = &r.transform;
                EXPECT_TRUE(VpPdsPatchAtomicSetup(&r, &r.transformPointer));
                const auto *u = reinterpret_cast<const VxUInt32 *>(vxSkyDMA.writeCursor - 64);
                EXPECT_EQ(u[0], 0x10000003u);
                EXPECT_EQ(u[3], 0x6C0303B9u);
                for (int k = 0; k < 3; k++) {
                    EXPECT_EQ(realOf(u[4 + k]), c.want[k]);
                }
                EXPECT_EQ(u[7], c.n);
                EXPECT_EQ(realOf(u[8]), vxSkyIm2D.screenX[0]);
                EXPECT_EQ(realOf(u[12]), vxSkyIm2D.screenY[0]);
                ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
                Drain();
            }
        },
        4 << 20, true);
}

// A stream-selected atomic uploads no lights block, lit geometry or not,
// and sends its world matrix to 991; with ten bones its skinned set-up
// writes the skin's counts, the 40 bone rows and the matrix: 1 + 1 + 1 +
// 40 + 1 + 4 quadwords.
TEST(Ps2World, StreamSelectedSetups)
{
    OnPs2World(
        [] {
            LitWorld w;
            QuadClump q(w, -2, -2, 2, 2, 10);
            ASSERT_NE(q.geometry->flags & vpGEOMETRYLIGHT, 0u);
            ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
            VxPs2AllPipeData r{};
            r.object = q.atomic;
            r.transformPointer = &r.transform;
            _vxPs2AllLightsReset(32);
            ASSERT_TRUE(VpPdsStreamAtomicSetup(&r, &r.transformPointer));
            EXPECT_EQ(_vxPs2AllLights.count, vxPS2ALLLIGHTSNONE);
            EXPECT_EQ(std::memcmp(&r.transform, &w.cam.camera->viewMatrix, sizeof(VxMatrix)), 0);
            const auto *u = reinterpret_cast<const VxUInt32 *>(vxSkyDMA.writeCursor - 80);
            EXPECT_EQ(u[0], 0x10000004u);
            EXPECT_EQ(u[3], 0x6C0403DFu);
            EXPECT_EQ(realOf(u[4 * 4 + 2]), 10.0f); // the position row: the frame at z = 10
            EXPECT_EQ(u[4 * 4 + 3], 0u);

            std::vector<VxReal> weights(4 * 4, 0.0f);
            std::vector<VxUInt32> indices(4, 0);
            for (VxUInt32 i = 0; i < 4; i++) {
                weights[4 * i] = 1;
                indices[i] = i;
            }
            std::vector<VxMatrix> inverse(10);
            for (VxMatrix &m : inverse) {
                VxMatrixSetIdentity(&m);
            }
            VpSkin *skin = VpSkinCreate(4, 10, weights.data(), indices.data(), inverse.data());
            ASSERT_NE(skin, nullptr);
            VpSkinSetOnGeometry(q.geometry, skin);
            const VxUInt8 *start = vxSkyDMA.writeCursor;
            r = {};
            r.object = q.atomic;
            r.transformPointer = &r.transform;
            ASSERT_TRUE(VpPdsStreamSkinAtomicSetup(&r, &r.transformPointer));
            ASSERT_EQ((vxSkyDMA.writeCursor - start) / 16, 1 + 1 + 1 + 40 + 1 + 4);
            const auto *v = reinterpret_cast<const VxUInt32 *>(start);
            EXPECT_EQ(v[0], 0x10000001u);
            EXPECT_EQ(v[3], 0x6C0102D4u);
            EXPECT_EQ(std::memcmp(&v[4], skin->vertexCounts, 16), 0);
            EXPECT_EQ(v[8], 0x10000028u);
            EXPECT_EQ(v[11], 0x6C2802D5u);
            EXPECT_EQ(v[4 * 43], 0x10000004u);
            EXPECT_EQ(v[4 * 43 + 3], 0x6C0403DFu);
            ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
            Drain();
        },
        4 << 20, true);
}

// The stream bridges: the guard-band pair and a switch word without the
// screen bit, the cull word cleared for them and for later world bridges
// until cull state 3 sets it again; the dual and environment packets with
// their blocks, and a material without effect data drawn plainly.
TEST(Ps2World, StreamSelectedBridges)
{
    OnPs2World(
        [] {
            LitWorld w;
            VxSkyRenderRegisters &regs = vxSkyState.regs;
            auto cullState3 = [] {
                VxInt32 cull = 3;
                ASSERT_TRUE(VxRenderStateSet(vxRENDERSTATECULLMODE,
                                             reinterpret_cast<void *>(intptr_t(cull))));
            };
            struct Case {
                const char *name;
                VxUInt32 pipe;
                VxInt32 effect; // -1: no effect data
                VxUInt32 first, second, size;
            };
            const Case cases[] = {
                {"plain", vpPDSSTREAMMATPIPE, -1, 0x1000000Fu, 0x6C0103FAu, 18},
                {"dual", vpPDSSTREAMDUALMATPIPE, vpMATFXEFFECTDUAL, 0x10000000u | 29, 0x6C0603D9u,
                 35},
                {"environment", vpPDSSTREAMENVMATPIPE + 2, vpMATFXEFFECTENVMAP, 0x10000000u | 32,
                 0x6C0903D6u, 38},
                {"dual without effect data", vpPDSSTREAMDUALMATPIPE + 1, -1, 0x1000000Fu,
                 0x6C0103FAu, 18},
                {"environment without effect data", vpPDSSTREAMENVMATPIPE, -1, 0x1000000Fu,
                 0x6C0103FAu, 18},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                MeshAtomic a(3, vpMESHHEADERTRILIST, {0, 1, 2});
                if (c.effect >= 0) {
                    ASSERT_EQ(VpMatFxMaterialSetEffects(a.material, c.effect), a.material);
                }
                VxPs2AllPipeData r = a.record();
                r.matNodeData = materialNodeOf(c.pipe);
                ASSERT_NE(r.matNodeData, nullptr);
                ASSERT_TRUE(_vxPs2AllMatInstance(&r));
                r.texture = w.texture;
                r.colour = {255, 255, 255, 255};
                r.gsPrimitive = 3;
                r.switchBits = 0x0F; // fog, clip, list, the driver's bit
                ASSERT_TRUE(VxCameraBeginUpdate(w.cam.camera));
                cullState3();
                EXPECT_EQ(regs.cullWord, 0x20u);
                vxSkyVU1ProgramLoaded = nullptr;
                r.matNodeData->bridgeCallback(&r);
                EXPECT_EQ(regs.cullWord, 0u);
                EXPECT_EQ(vxSkyVU1ProgramLoaded, r.matNodeData->vuCode[0]);
                const VxUInt32 *q = findPacket(c.first, c.second);
                ASSERT_NE(q, nullptr);
                EXPECT_EQ(qwordsToCursor(q), c.size);
                // The switch quadword is the last of the mesh constants.
                const VxUInt32 *sw = q + 4 * (c.size - (c.size == 18 ? 8 : 11));
                EXPECT_EQ(sw[0], 7u);
                EXPECT_EQ(sw[2], 0u);
                EXPECT_EQ(realOf(sw[-8]), vxSkyIm2D.guardX[0]);
                // A world bridge after it sends the cleared cull word too.
                MeshAtomic b(3, vpMESHHEADERTRILIST, {0, 1, 2});
                VxPs2AllPipeData rb = b.record();
                ASSERT_TRUE(_vxPs2AllMatInstance(&rb));
                VxPs2AllMatBridge(&rb);
                EXPECT_EQ(reinterpret_cast<const VxUInt32 *>(vxSkyDMA.writeCursor)[-4 * 8 + 2], 0u);
                ASSERT_TRUE(VxCameraEndUpdate(w.cam.camera));
                Drain();
                _vxPs2AllBridgeReset();
            }
        },
        4 << 20, true);
}

// A quad through the stream-selected pipes: placed by its world matrix,
// lit by the light at the eye alone (the world's lights play no part): a
// quarter ambient, the rest by the cosine towards the eye, which is
// 10 / sqrt(108) at every corner.
TEST(Ps2World, StreamSelectedQuadPicture)
{
    OnPs2World(
        [] {
            LitWorld w;
            QuadClump q(w, -2, -2, 2, 2, 10);
            q.atomic->pipeline = VpPdsPipeById(vpPDSSTREAMATOMICPIPE);
            q.material->pipeline = VpPdsPipeById(vpPDSSTREAMMATPIPE);
            ASSERT_NE(q.atomic->pipeline, nullptr);
            ASSERT_NE(q.material->pipeline, nullptr);
            const ps2::gs::Picture &p = drawFrame(w, [&] { VpClumpRender(q.clump); });
            for (VxUInt32 i = 0; i < 4; i++) {
                SCOPED_TRACE(i);
                float x, y;
                q.at(0.25f + 0.5f * float(i & 1), 0.25f + 0.5f * float(i >> 1), &x, &y);
                const float light = 0.25f + 0.75f * 10.0f / std::sqrt(108.0f);
                expectNear(pixel(p, x, y), lit(LitWorld::quadrant(i & 1, i >> 1), light), 2);
            }
            float x, y;
            q.at(-0.1f, 0.5f, &x, &y);
            expectNear(pixel(p, x, y), kBackground, 0);
            q.material->pipeline = nullptr;
        },
        4 << 20, true);
}

// A bicubic patch laid flat on a square and a cubic triangle laid flat on
// a triangle, tessellated by the patch programs: the square is covered,
// the triangle's centre is drawn and the far side of its long edge is not.
TEST(Ps2World, PatchPicture)
{
    OnPs2World(
        [] {
            LitWorld w;
            const VxRGBA red{200, 40, 40, 255}, green{40, 200, 40, 255};
            VpPatchMesh *mesh =
                VpPatchMeshCreate(1, 1, 26, vpPATCHMESHPOSITIONS | vpPATCHMESHPRELIGHTS);
            ASSERT_NE(mesh, nullptr);
            VpQuadPatch quad;
            for (VxInt32 k = 0; k < 16; k++) { // x in [-3, -1], y in [-1, 1], row by row
                mesh->positions[k] = {-3 + VxReal(k % 4) * 2 / 3, -1 + VxReal(k / 4) * 2 / 3, 0};
                mesh->preLightColors[k] = red;
                quad.cpIndices[k] = k;
            }
            quad.matIndex = 0;
            VpPatchMeshSetQuadPatch(mesh, 0, &quad);
            // Corners a (1, -1), b (3, -1), c (1, 1); point (i, j, k) at
            // (i a + j b + k c) / 3, by rows of k.
            VpTriPatch tri;
            VxInt32 index = 0;
            for (VxInt32 k = 0; k < 4; k++) {
                for (VxInt32 j = 0; j + k < 4; j++, index++) {
                    const VxInt32 i = 3 - j - k;
                    mesh->positions[16 + index] = {VxReal(i + 3 * j + k) / 3,
                                                   VxReal(-i - j + k) / 3, 0};
                    mesh->preLightColors[16 + index] = green;
                    tri.cpIndices[index] = 16 + index;
                }
            }
            tri.matIndex = 0;
            VpPatchMeshSetTriPatch(mesh, 0, &tri);
            VpMaterial *material = VpMaterialCreate();
            VpMaterialListAppend(&mesh->matList, material);
            VpMaterialDestroy(material);

            VxFrame *frame = VxFrameCreate();
            const VxV3d at{0, 0, 10};
            VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
            VpClump *clump = VpClumpCreate();
            VpClumpSetFrame(clump, frame);
            VpAtomic *atomic = VpAtomicCreate();
            VpAtomicSetFrame(atomic, frame);
            ASSERT_EQ(VpPatchAtomicSetMesh(atomic, mesh), atomic);
            ASSERT_EQ(VpPatchAtomicSetPipeline(atomic), atomic);
            VpPatchAtomicSetLODCallback(
                atomic, [](VpAtomic *, void *) { return VxInt32(4); }, nullptr);
            VpClumpAddAtomic(clump, atomic);
            const ps2::gs::Picture &p = drawFrame(w, [&] { VpClumpRender(clump); });
            auto at2 = [&](VxReal x, VxReal y) {
                float px, py;
                LitWorld::project({x, y, 10}, &px, &py);
                return pixel(p, px, py);
            };
            for (const VxV2d &inside : {VxV2d{-2.8f, -0.8f}, VxV2d{-1.2f, 0.8f}, VxV2d{-2, 0}}) {
                SCOPED_TRACE(testing::Message() << inside.x << ", " << inside.y);
                expectNear(at2(inside.x, inside.y), red, 2);
            }
            expectNear(at2(5.0f / 3, -1.0f / 3), green, 2); // the triangle's centre
            expectNear(at2(1.2f, -0.8f), green, 2);
            expectNear(at2(2.5f, 0.5f), kBackground, 0); // beyond the long edge
            expectNear(at2(-3.5f, 0), kBackground, 0);
            VpClumpDestroy(clump);
            VpPatchMeshDestroy(mesh);
        },
        4 << 20, true);
}

// A lightmapped sector quad, prelit white and unlit, with a white base:
// the texture, or the plugin's white fallback when the material has none.
// The lightmap pass subtracts its texels scaled by the base's alpha
// (ALPHA_2 (0 - Cs) x Ad + Cd), so a lightmap holds how much each texel is
// darkened: the picture shows the light (white less the texel) times the
// base.
TEST(Ps2World, LightmapSectorPicture)
{
    OnPs2World(
        [] {
            const VxRGBA dark[4] = {
                {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {64, 64, 192, 255}};
            for (bool textured : {true, false}) {
                SCOPED_TRACE(textured ? "white texture" : "no texture: the fallback");
                VxTexture *white = plainTexture({255, 255, 255, 255});
                GridWorld grid;
                LitWorld w([&](VxTexture *) {
                    return (grid = makeGridWorld(1, 4, 4, 10, 1, textured ? white : nullptr)).world;
                });
                const VxV3d eye{2, 0, 0};
                VxFrameTranslate(w.cam.frame, &eye, vxCOMBINEREPLACE);
                VxImage *image = VxImageCreate(2, 2, 32);
                VxImageAllocatePixels(image);
                for (int i = 0; i < 4; i++) {
                    const VxUInt8 rgba[4] = {dark[i].red, dark[i].green, dark[i].blue, 255};
                    std::memcpy(image->pixels + (i >> 1) * image->stride + 4 * (i & 1), rgba, 4);
                }
                VxRaster *raster = VxRasterCreate(2, 2, 0, 0x2504);
                VxRasterSetFromImage(raster, image);
                VxImageDestroy(image);
                VpWorldSector *sector = grid.sectors[0];
                ASSERT_EQ(VpLightmapSectorSetTexture(sector, VxTextureCreate(raster)), sector);
                sector->pipeline = VpPdsPipeById(vpPDSLIGHTMAPSECTORPIPE);
                ASSERT_NE(sector->pipeline, nullptr);
                // Point sampling: each quadrant of the quad one texel.
                ASSERT_TRUE(VpLightmapSetWorldStyle(3 | 4, w.world));
                const ps2::gs::Picture &p = drawFrame(w, [&] { VpWorldRender(w.world); });
                for (VxUInt32 i = 0; i < 4; i++) {
                    SCOPED_TRACE(i);
                    float x, y;
                    LitWorld::project({-1 + 2 * VxReal(i & 1), -1 + 2 * VxReal(i >> 1), 10}, &x, &y,
                                      1.0f);
                    const VxRGBA light{VxUInt8(255 - dark[i].red), VxUInt8(255 - dark[i].green),
                                       VxUInt8(255 - dark[i].blue), 255};
                    expectNear(pixel(p, x, y), light, 2);
                }
                VxTextureDestroy(white);
            }
        },
        4 << 20, true);
}

} // namespace

} // namespace ps2world_test
