// Particle drawing: the batches in the renderer's packet and the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "Ps2/depthofhaze.h"
#include "StratParticle.h"
#include "renderfixture.h"
#include "ps2/dmac.h"
#include "ps2/vif.h"

using namespace render_test;
using MathLib::Vec3f;

namespace particledraw_test {
namespace {

namespace vif = ps2::vif;

// The batch block's VIF words: the per-batch constants, the positions and
// the colours unpacked relative to TOPS, and the continuation.
constexpr u32 kConstants = vif::Unpack(vif::kV4_32, 2, 0, false, false, true);
constexpr u32 Positions(u32 k) { return vif::Unpack(vif::kV4_32, k, 4, false, false, true); }
constexpr u32 Colours(u32 k) { return vif::Unpack(vif::kV4_8, k, 3, false, true, true); }
constexpr u32 kContinue = vif::Code(vif::kMscnt);

constexpr u64 kSpriteTagLo = 0x8001 | 0x56ull << 47 | 1ull << 46 | 5ull << 60;

// The batch block a run of k particles makes: the words from its CNT tag to
// its last padding word.
std::vector<u32> BatchBlock(const std::vector<CStratParticle*>& ps, float frameStep,
                            const std::vector<u32>& alpha, const std::vector<u32>& size) {
    const u32 k = u32(ps.size());
    std::vector<u32> w = {ps2::dma::TagHead(ps2::dma::kCnt, 0), 0, vif::Stcycl(4, 4), kConstants};
    for (u32 v : {std::bit_cast<u32>(frameStep), k, std::bit_cast<u32>(2048.0f), std::bit_cast<u32>(640.0f)})
        w.push_back(v);
    const u64 tag = u64(kSpriteTagLo & ~0x7FFFull) | k | 1ull << 15;
    w.push_back(u32(tag));
    w.push_back(u32(tag >> 32));
    w.push_back(0x00042412);  // ST, RGBAQ, XYZF2, ST, XYZF2
    w.push_back(0);
    w.push_back(vif::Stcycl(5, 1));
    w.push_back(Positions(k));
    for (size_t i = 0; i < ps.size(); ++i) {
        for (int c = 0; c < 3; ++c) w.push_back(std::bit_cast<u32>(ps[i]->pos[c]));
        w.push_back(size[i]);
    }
    w.push_back(vif::Stcycl(5, 1));
    w.push_back(Colours(k));
    for (size_t i = 0; i < ps.size(); ++i)
        w.push_back(ps[i]->colour[0] | ps[i]->colour[1] << 8 | ps[i]->colour[2] << 16 | alpha[i] << 24);
    w.push_back(kContinue);
    while (w.size() % 4) w.push_back(0);
    w[0] |= u32(w.size() / 4 - 1);
    return w;
}

struct Drawn {
    std::vector<u32> words;
    // Index of `block` in the words from `from` on, or -1.
    long Find(const std::vector<u32>& block, size_t from = 0) const {
        auto it = std::search(words.begin() + long(from), words.end(), block.begin(), block.end());
        return it == words.end() ? -1 : long(it - words.begin());
    }
    size_t Count(u32 word) const { return size_t(std::count(words.begin(), words.end(), word)); }
};

// The words DrawParticles appends in a frame with the camera at the origin
// looking down +z.
Drawn DrawOnce(TRenderer* r, CParticleMgr& m) {
    Drawn d;
    RunFrame(r, [&] {
        r->mDepthOfHaze->SwitchFog(false, r);
        const u8* from = r->mPacket.mWrite;
        m.DrawParticles(r);
        d.words.resize(size_t(r->mPacket.mWrite - from) / 4);
        std::memcpy(d.words.data(), from, d.words.size() * 4);
    });
    return d;
}

std::vector<CStratParticle*> ListOrder(CParticleMgr& m) {
    std::vector<CStratParticle*> v;
    for (CStratParticle* l : m.lists)
        for (CStratParticle* p = l; p; p = p->next) v.push_back(p);
    return v;
}

// A manager whose builder has the texture and colour.
std::unique_ptr<CParticleMgr> Builder(TTextureBase* t, u8 r, u8 g, u8 b, u8 a) {
    auto m = std::make_unique<CParticleMgr>();
    m->PTReset(nullptr);
    m->PTTexture(t);
    m->PTColour(r, g, b, a);
    return m;
}

TEST(ParticleDraw, RunsGoOutInBatchesOfAHundredTheSameEveryTime) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        auto tex = MakeCt32(3, 3, [](u32, u32) { return 0x800000FFu; });
        auto m = Builder(tex->tex, 200, 100, 50, 128);
        for (int i = 0; i < 250; ++i)
            m->SpawnParticlePosVel(nullptr, {float(i) * 0.01f, 0, 10}, {0, 0, 0}, nullptr);
        const Drawn d = DrawOnce(r, *m);
        const std::vector<CStratParticle*> order = ListOrder(*m);
        ASSERT_EQ(order.size(), 250u);
        long at = 0;
        for (size_t first : {0u, 100u, 200u}) {
            const size_t k = std::min<size_t>(100, 250 - first);
            const std::vector<CStratParticle*> ps(order.begin() + long(first),
                                                  order.begin() + long(first + k));
            const long found = d.Find(
                BatchBlock(ps, 1.0f, std::vector<u32>(k, 128), std::vector<u32>(k, 1u << 22)), size_t(at));
            ASSERT_GE(found, at) << "batch from " << first;
            at = found + 1;
        }
        EXPECT_EQ(d.Count(kContinue), 3u);  // one continuation per batch
        // The constants and the state around the pass.
        EXPECT_EQ(d.Count(vif::Code(vif::kMscalf, 0, 0x28)), 1u);
        EXPECT_EQ(d.Count(vif::Unpack(vif::kV4_32, 5, 0, false, false, true)), 1u);
        EXPECT_EQ(r->mAlphaMode, 0);
        EXPECT_EQ(r->mZMode, eZWrite);
        // A second run makes the same packets from its first batch on (the
        // texture is resident by then, so its upload is not repeated).
        const Drawn again = DrawOnce(r, *m);
        const long first = d.Find({vif::Stcycl(4, 4), kConstants}),
                   firstAgain = again.Find({vif::Stcycl(4, 4), kConstants});
        ASSERT_GE(first, 0);
        ASSERT_GE(firstAgain, 0);
        EXPECT_TRUE(std::equal(d.words.begin() + first, d.words.end(), again.words.begin() + firstAgain,
                               again.words.end()));
    });
}

TEST(ParticleDraw, NearFadeBehindTheCameraAndFrames) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        auto tex = MakeCt32(3, 3, [](u32, u32) { return 0x800000FFu; });
        auto m = Builder(tex->tex, 10, 20, 30, 128);
        m->SpawnParticlePosVel(nullptr, {0, 0, -1}, {0, 0, 0}, nullptr);  // behind
        m->SpawnParticlePosVel(nullptr, {0, 0, 2}, {0, 0, 0}, nullptr);   // depth 2
        CStratParticle* near = ListOrder(*m)[0];
        near->frame = 0x0350;
        m->PTColour(10, 20, 30, 1);
        m->SpawnParticlePosVel(nullptr, {1, 0, 2}, {0, 0, 0}, nullptr);  // alpha 1 at depth 2
        const std::vector<CStratParticle*> order = ListOrder(*m);
        const Drawn d = DrawOnce(r, *m);
        // Half alpha and size; alpha 1 halves to 0 and is still sent; frame 3.
        const std::vector<CStratParticle*> sent = {order[0], order[1]};
        EXPECT_GE(d.Find(BatchBlock(sent, 1.0f, {0, 64}, {1u << 21, 1u << 21 | 3})), 0);

        // A run wholly behind the camera (no texture to select) adds nothing.
        auto alone = Builder(tex->tex, 10, 20, 30, 128);
        alone->SpawnParticlePosVel(nullptr, {0, 0, 5}, {0, 0, 0}, nullptr);
        const Drawn one = DrawOnce(r, *alone);
        alone->PTTexture(nullptr);
        alone->SpawnParticlePosVel(nullptr, {0, 0, -5}, {0, 0, 0}, nullptr);
        EXPECT_EQ(DrawOnce(r, *alone).words, one.words);
    });
}

TEST(ParticleDraw, WithFogAFadedParticleIsLeftOut) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        auto m = Builder(nullptr, 10, 20, 30, 1);
        m->SpawnParticlePosVel(nullptr, {0, 0, 2}, {0, 0, 0}, nullptr);
        Drawn d;
        // Fog on, its table built by the haze manager's update.
        r->mDepthOfHaze->SwitchFog(true, r);
        r->mDepthOfHaze->Update();
        RunFrame(r, [&] {
            const u8* from = r->mPacket.mWrite;
            m->DrawParticles(r);
            d.words.resize(size_t(r->mPacket.mWrite - from) / 4);
            std::memcpy(d.words.data(), from, d.words.size() * 4);
        });
        r->mDepthOfHaze->SwitchFog(false, r);
        r->mDepthOfHaze->Update();
        EXPECT_EQ(d.Count(kContinue), 0u);
        EXPECT_EQ(DrawOnce(r, *m).Count(kContinue), 1u);
    });
}

TEST(ParticleDraw, ThePictureShowsSpritesAtTheProjectedPoints) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        auto tex = MakeCt32(3, 3, [](u32, u32) { return 0x8000C000u; });
        auto m = Builder(tex->tex, 128, 128, 128, 128);
        m->PTFlags(PT_BLEND_0);
        const Vec3f points[] = {{-10, 5, 60}, {12, -6, 80}};
        for (const Vec3f& p : points) m->SpawnParticlePosVel(nullptr, p, {0, 0, 0}, nullptr);
        const sceGsDrawEnv1* env = nullptr;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            m->DrawParticles(r);
        });
        // Every drawn pixel belongs to a sprite around one of the points.
        std::vector<std::pair<float, float>> at;
        for (const Vec3f& p : points) {
            float x, y;
            Project(p.x, p.y, p.z, x, y);
            EXPECT_NE(FramePixel(env, u32(x), u32(y)) & 0x00FF00, 0u) << p.x;
            at.emplace_back(x, y);
        }
        u32 drawn = 0;
        for (u32 y = 0; y < 224; ++y)
            for (u32 x = 0; x < 640; ++x)
                if (FramePixel(env, x, y)) {
                    ++drawn;
                    bool near = false;
                    for (auto [px, py] : at)
                        near |= std::fabs(float(x) - px) < 12 && std::fabs(float(y) - py) < 12;
                    EXPECT_TRUE(near) << x << ", " << y;
                }
        EXPECT_GT(drawn, 8u);
    });
}

}  // namespace

}  // namespace particledraw_test
