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
std::vector<std::string> decodeChain(const VxUInt8 *chain, std::vector<std::vector<float>> *xs)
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
            EXPECT_EQ(decodeChain(inst->chain, &xs), expected);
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

} // namespace
