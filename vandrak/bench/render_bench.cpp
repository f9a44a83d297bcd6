// vandrak's renderer: host time of whole frames, GS included. An empty frame
// (clear, render image, motion blur off), and one of 2,000 small textured
// triangles in 50 strips, half of them through the clipped program with
// their end triangles beyond the guard band. The off-screen variant draws
// the same triangles outside the scissor, so the GS rasterizes nothing:
// what it costs is our share (packets, DMA, VIF, the VU1 programs); the
// difference to the on-screen frame is the GS's. "build_us" is the EE's
// packet building alone.
//
// The scene frame: a map of 20,000 triangles in 8 regions (10 map models
// of 250 triangles each) and 50 objects in the regions' strat lists, 10 of
// them transparent and 5 skinned (two bones, the skin updated every frame),
// all from mkwad data, drawn through the map, the objects and the view's
// deferred pass.
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/align.h"
#include "MathLib.h"
#include "Ps2/dmapacket.h"
#include "Ps2/models.h"
#include "Ps2/vucodemgr.h"
#include "baseobj.h"
#include "map.h"
#include "scene.h"
#include "skin.h"
#include "wadfile.h"
#include "Ps2/renderer.h"
#include "Ps2/stddraw.h"
#include "camera.h"
#include "gamedata.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "ps2/vif.h"
#include "texture.h"
#include "view.h"

namespace {

constexpr int kStrips = 50;
constexpr int kPairs = 21;  // 42 vertices, 40 triangles a strip

struct alignas(16) Texture {
    TTexture t;
    u8 pad[8];
    u32 head[4];
    u64 tag[2];
    u32 pixels[64 * 64];
};

void InitTexture(Texture& x) {
    x = Texture{};
    x.t.mVtbl = ToAddr(&TTexture::kVtbl);
    x.t.mPsm = ps2::gs::psm::CT32;
    x.t.mTex0 = ps2::gs::Tex0(0, 1, ps2::gs::psm::CT32, 6, 6, true, 0);
    x.t.mBitBltBuf = ps2::gs::BitBltBufReg(0, 1, ps2::gs::psm::CT32, 0, 1, ps2::gs::psm::CT32);
    x.t.mTrxReg = ps2::gs::TrxRegReg(64, 64);
    x.head[3] = vifcode::Direct(64 * 64 / 4 + 1);
    x.tag[0] = ps2::gs::GifTag(64 * 64 / 4, true, ps2::gs::kGifImage, 0);
    for (u32 i = 0; i < 64 * 64; ++i) x.pixels[i] = 0x80000000u | (i * 2654435761u >> 8);
    x.t.mImage = ToAddr(x.head);
    x.t.mImageQwc = u16(2 + 64 * 64 / 4);
    x.t.mSize = u16(TextureVramBlocks(ps2::gs::psm::CT32, 64, 64));
}

// The batch words of one strip: rows of small triangles at depth 100.
std::vector<u32> StripWords(int index, bool clipped, float yShift) {
    std::vector<u32> w;
    const u64 tag = ps2::gs::GifTag(2 * kPairs, true, ps2::gs::kGifPacked, 3, true,
                                    ps2::gs::kPrimTriangleStrip | 0x8 | 0x10);
    const u64 regs = ps2::gs::GifRegs({ps2::gs::reg::ST, ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2});
    for (u64 v : {tag, regs}) w.push_back(u32(v)), w.push_back(u32(v >> 32));
    const float y0 = -35.0f + 1.4f * float(index % 25) + yShift;
    for (int i = 0; i < kPairs; ++i) {
        float x = -42.0f + 4.0f * float(i);
        if (clipped && (i == 0 || i == kPairs - 1)) x = i == 0 ? -320.0f : 320.0f;
        for (int k = 0; k < 2; ++k) {
            const float f[4] = {x, y0 + 1.2f * float(k), 100.0f, 1.0f};
            for (float v : f) w.push_back(std::bit_cast<u32>(v));
            for (u32 v : {u32(i * 200), u32(k * 4096), 0u, 0u}) w.push_back(v);
            for (u32 v : {128u, 128u, 128u, 0u}) w.push_back(v);
        }
    }
    return w;
}

void AppendObject(TRenderer* r, u32 entry, const std::vector<u32>& batch) {
    static const u8 colour[8] = {128, 128, 128, 128, 0, 0, 0, 0};
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt();
    p.Put32(ps2::vif::Stcycl(4, 4));
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, 4, kVu1ObjectMatrix, false, false, true));
    p.PutBytes(&MathLib::Matrix::_identity, 64);
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_8, 2, kVu1MaterialColour, false, true));
    p.PutBytes(colour, 8);
    p.Put32(ps2::vif::Code(ps2::vif::kMscalf, 0, entry));
    p.Put32(ps2::vif::Stcycl(4, 4));
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, u32(batch.size() / 4), 0, false, false, true));
    p.PutBytes(batch.data(), u32(batch.size() * 4));
    p.Put32(ps2::vif::Code(ps2::vif::kMscnt));
    while (p.Used() % 16) p.Put32(0);
    p.Close();
}

// Times whole frames whose drawers `draw` adds after the view's begin;
// "build_us" is the EE's part, from the view's begin to the 2D passes.
void TimeFrames(benchmark::State& state, TRenderer* r, const std::function<void()>& draw) {
    double buildSeconds = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        r->DrawBegin();
        const auto t0 = std::chrono::steady_clock::now();
        GameData.mView->Begin(r);
        draw();
        r->Draw2D();
        r->DrawFront2D();
        buildSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r->DrawEnd();
        ++frames;
    }
    state.counters["build_us"] = frames ? buildSeconds / double(frames) * 1e6 : 0;
}

void RunFrames(benchmark::State& state, bool triangles, float yShift) {
    ps2::testing::RunOnEE([&] {
        GameData.Construct();
        GameData.mCamera->mPlacement = MathLib::Matrix::_identity;
        GameData.mCamera->Setup();
        TRenderer* r = GameData.mRenderer;
        static Texture tex;
        InitTexture(tex);
        std::vector<std::vector<u32>> batches;
        for (int s = 0; s < kStrips; ++s)
            batches.push_back(StripWords(s, s >= kStrips / 2, yShift + (s >= 25 ? 40.0f : 0.0f)));
        TimeFrames(state, r, [&] {
            if (!triangles) return;
            tex.t.Select(r);
            for (int s = 0; s < kStrips; ++s)
                AppendObject(r, s >= kStrips / 2 ? kDrawXyzStfRgb + kDrawClipped : kDrawXyzStfRgb,
                             batches[size_t(s)]);
        });
    });
}

// ---- the scene ----

// A grid of `rows` strips of `columns` quads facing the camera, centred on
// the origin, `size` across.
mkwad::MeshMaterial Grid(int rows, int columns, float size, i32 r, i32 g, i32 b) {
    mkwad::MeshMaterial m;
    for (int y = 0; y < rows; ++y) {
        std::vector<mkwad::MeshVertex> strip;
        for (int x = 0; x <= columns; ++x)
            for (int k = 0; k < 2; ++k) {
                mkwad::MeshVertex v;
                v.x = size * (float(x) / float(columns) - 0.5f);
                v.y = size * (float(y + k) / float(rows) - 0.5f);
                v.s = float(x) / float(columns), v.t = float(y + k) / float(rows);
                v.c[0] = r, v.c[1] = g, v.c[2] = b;
                strip.push_back(v);
            }
        m.strips.push_back(strip);
    }
    return m;
}

// The scene's data image, relocated in place as the stream manager leaves it.
struct SceneImage {
    u8* image = nullptr;
    u32 mapAt = 0, plainAt = 0, clearAt = 0, skinnedAt = 0, skinAt = 0;

    SceneImage() {
        mkwad::Image img;
        std::string why;
        mkwad::ModelOffsets o;
        mkwad::MeshModel tile;
        tile.integer = true;
        tile.materials.push_back(Grid(5, 25, 4.0f, 90, 120, 60));  // 250 triangles
        tile.materials[0].program = mkwad::kProgramIntRgb;
        mkwad::AddModel(img, tile, &o, &why);
        const u32 tileAt = o.model;
        mkwad::MeshModel plain;
        plain.materials = {Grid(2, 4, 1.0f, 200, 40, 40), Grid(2, 4, 0.6f, 40, 40, 200)};
        mkwad::AddModel(img, plain, &o, &why);
        plainAt = o.model;
        mkwad::MeshModel clear = plain;
        for (auto& m : clear.materials) m.transparent = true, m.colour[3] = 64;
        mkwad::AddModel(img, clear, &o, &why);
        clearAt = o.model;
        mkwad::MeshModel skinned;
        skinned.skinBones = {0, 1};
        skinned.materials = {Grid(2, 4, 1.0f, 40, 200, 40), Grid(2, 4, 1.0f, 200, 200, 40)};
        for (auto& v : skinned.materials[1].strips[0]) v.bone = 1;
        for (auto& v : skinned.materials[1].strips[1]) v.bone = 1;
        mkwad::AddModel(img, skinned, &o, &why);
        skinnedAt = o.model, skinAt = o.skin;
        // 8 regions side by side across x, each seeing every region.
        mkwad::MapDesc map;
        map.regions.resize(8);
        for (int g = 0; g < 8; ++g) {
            mkwad::MapRegion& r = map.regions[size_t(g)];
            const float x0 = -40.0f + 10.0f * float(g);
            const float planes[4][4] = {{1, 0, 0, -x0}, {-1, 0, 0, x0 + 10}, {0, 0, 1, 50}, {0, 0, -1, 200}};
            std::memcpy(r.planes, planes, sizeof planes);
            r.visible = {u32(g)};
            for (u32 k = 0; k < 8; ++k)
                if (k != u32(g)) r.visible.push_back(k);
            for (int t = 0; t < 10; ++t)
                r.models.push_back({tileAt, x0 + 2.5f + 5.0f * float(t % 2), -10.0f + 4.5f * float(t / 2),
                                    60.0f + 3.0f * float(t % 3)});
        }
        mkwad::AddMap(img, map, &mapAt, &why);
        // Loaded: copied into 64-byte aligned memory and relocated.
        mkwad::WadContents c = img.Contents();
        image = static_cast<u8*>(std::aligned_alloc(64, AlignUp(c.image.size(), 64)));
        std::memcpy(image, c.image.data(), c.image.size());
        struct Handler : CWadRelocationHandler {
            void CollisionTree(void*) override {}
            void Map(void*) override {}
            void StratWad(void*) override {}
            u32 SoundBank(void*) override { return 0; }
            void StratHeapSize(u32) override {}
        } handler;
        u32 acc = 0;
        WadRelocation pass{image, u32(c.image.size()), c.reloc.data(), c.reloc.data() + c.reloc.size(), &acc};
        while (!WadRelocate(pass, handler)) {}
    }
    template <typename T>
    T* At(u32 offset) const {
        return reinterpret_cast<T*>(image + offset);
    }
};

void RunScene(benchmark::State& state, bool offScreen) {
    ps2::testing::RunOnEE([&] {
        GameData.Construct();
        GameData.mCamera->mPlacement = MathLib::Matrix::_identity;
        GameData.mCamera->mPlacement.SetRow(3, MathLib::Vec4f(0, 0, 0, 1));
        GameData.mCamera->Setup();
        TMapModel::InstallVirtualTable();
        Skin::InstallVirtualTable();
        CreateVUCodeManagers();
        Skin::Init(gVU0CodeMgr);
        TRenderer* r = GameData.mRenderer;
        static SceneImage scene;
        TMap* map = scene.At<TMap>(scene.mapAt);
        std::vector<std::unique_ptr<baseobj>> objs;
        for (int i = 0; i < 50; ++i) {
            TRegion& g = map->Regions()[i % 8];
            auto o = std::make_unique<baseobj>(g.Strats());
            const bool skinned = i >= 45, clear = i >= 35 && !skinned;
            model* m = scene.At<model>(skinned ? scene.skinnedAt : clear ? scene.clearAt : scene.plainAt);
            o->SetModel(m);
            if (skinned) {
                o->mModel2 = m;
                o->mUpdater = scene.At<TModelUpdater>(scene.skinAt);
                o->mBoneMatrices =
                    new MathLib::Matrix[2]{MathLib::Matrix::_identity, MathLib::Matrix::_identity};
                o->mBoneMatrixCount = 2;
                o->mBoneMatrices[1].SetRow(3, MathLib::Vec4f(0, 1, 0, 1));
            }
            const float x0 = -40.0f + 10.0f * float(i % 8);
            o->mMatrix.SetRow(
                3, MathLib::Vec4f(x0 + 5.0f, -6.0f + 2.0f * float(i / 8), 40.0f + float(i % 5), 1));
            objs.push_back(std::move(o));
        }
        TimeFrames(state, r, [&] {
            if (offScreen) r->SetRegisters(ps2::gs::Scissor(0, 0, 0, 0), ps2::gs::reg::SCISSOR_1);
            map->DrawMap(r);
            map->DrawStrats(r);
            GameData.mView->End(r);
        });
    });
}

void BM_Scene(benchmark::State& state) { RunScene(state, false); }
// The same frame with a one-pixel scissor: the GS sets every primitive up
// but fills next to nothing.
void BM_SceneOffScreen(benchmark::State& state) { RunScene(state, true); }

void BM_EmptyFrame(benchmark::State& state) { RunFrames(state, false, 0); }
void BM_Triangles2000(benchmark::State& state) { RunFrames(state, true, 0); }
// The same frame with every triangle below the screen (outside the scissor).
void BM_Triangles2000OffScreen(benchmark::State& state) { RunFrames(state, true, -300.0f); }

BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles2000OffScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneOffScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
