// Particle drawing: runs of particles that share texture and flags go to
// VU1 micro-program 0x28 in batches of up to 100; the EE does the depth,
// near fade, fog and batching, the program builds each particle's sprite.
#include <cstring>

#include "Ps2/depthofhaze.h"
#include "Ps2/renderer.h"
#include "StratParticle.h"
#include "camera.h"
#include "gamedata.h"
#include "ps2/vif.h"

namespace {

namespace vif = ps2::vif;

constexpr u32 kParticleProgram = 0x28;
constexpr u32 kEffectStcycl4 = vif::Stcycl(4, 4);
constexpr u32 kStcycl5 = vif::Stcycl(5, 1);  // one quadword written in five: 0x01000105
constexpr float kNearFadeDepth = 4.0f;

u32 FloatBits(float f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

u32 BlendIndex(u32 flags) {
    switch (flags & kPtBlendMask) {
    case PT_BLEND_0: return 0;
    case PT_BLEND_2: return 2;
    case PT_BLEND_3: return 3;
    default: return 1;
    }
}

void SetDrawState(TRenderer* r, u8 alpha, u8 test, u8 z) {
    r->mAlphaMode = alpha;
    r->mTestMode = test;
    r->mZMode = z;
    r->SetRegisters(r->mTest[eTest3D], ps2::gs::reg::TEST_1, r->mZbuf[z], ps2::gs::reg::ZBUF_1,
                    r->mAlpha[alpha], ps2::gs::reg::ALPHA_1);
}

}  // namespace

void CParticleMgr::InitGifTags() {
    // The 5 matches the five registers listed below, two corners that share one colour.
    // DrawParticles puts this tag in each batch with its own loop count.
    spriteGifTag[0] = ps2::gs::GifTag(1, true, ps2::gs::kGifPacked, 5, true, 0x56);
    spriteGifTag[1] = ps2::gs::GifRegs(
        {ps2::gs::reg::ST, ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2, ps2::gs::reg::ST, ps2::gs::reg::XYZF2});
    lineGifTag[0] = ps2::gs::GifTag(1, true, ps2::gs::kGifPacked, 4, true, 0x49);
    lineGifTag[1] = ps2::gs::GifRegs(
        {ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2, ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2});
}

// Must come before the first batch: its MSCALF starts the program, and each batch then resumes it
// with MSCNT. The matrix rows take quadwords 0-3 and the sprite scale quadword 4.
void CParticleMgr::SetParticleWorldMatrix(TRenderer* r) {
    // The view camera's projection (the view keeps its inverse).
    const float p11 = r->mView.mCamera ? r->mView.mCamera->mProjection.m[1][1] : 0.0f;
    // A projection value of 1.7 gives sy = -0.01, and sx = -0.0075 on a wide screen; without a
    // camera both are 0.
    const float sy = p11 * (-1.0f / 170.0f);
    const float sx = GameData.mWideScreen == 1 ? sy * 0.75f : sy;
    TPacketBuffer& pk = r->mPacket;
    pk.OpenCnt(vif::kNop);
    pk.Put32(vif::kNop);
    pk.Put32(vif::kNop);
    pk.Put32(kEffectStcycl4);
    pk.Put32(vifcode::kFlusha);
    pk.Put32(vif::Unpack(vif::kV4_32, 5, 0, false, false, true));
    const MathLib::Matrix& m = r->mView.mWorldToScreen;
    for (int row = 0; row < 4; ++row) pk.PutBytes(m.m[row], 16);
    const float size[4] = {sx, sy, 0.0f, 0.0f};
    pk.PutBytes(size, 16);
    pk.Put32(vif::kNop);
    pk.Put32(vif::kNop);
    pk.Put32(vif::kNop);
    pk.Put32(vif::Code(vif::kMscalf, 0, kParticleProgram));
    pk.Close();
}

void CParticleMgr::DrawParticles(TRenderer* r) {
    SetDrawState(r, 1, eTest3D, eZNoWrite);
    SetParticleWorldMatrix(r);
    const bool fog = r->mDepthOfHaze && (r->mDepthOfHaze->mFlags & TDepthOfHazeManager::kFogOn);
    const MathLib::Vec4f plane = r->mView.mDepthRow;
    TPacketBuffer& pk = r->mPacket;
    u32 colours[kBatchMax];

    for (CStratParticle* head : lists) {
        for (CStratParticle* p = head; p;) {
            TTextureBase* const t = p->texture;
            const u32 f = p->flags;
            if (t) t->Select(r);
            // Taken after Select, so rewinding to it leaves in place whatever Select put in the
            // packet.
            u8* const mark = pk.mWrite;
            const u32 blend = BlendIndex(f);
            r->SetRegisters(r->mAlpha[blend], ps2::gs::reg::ALPHA_1);
            r->mAlphaMode = u8(blend);

            pk.OpenCnt(kEffectStcycl4);
            pk.Put32(vif::Unpack(vif::kV4_32, 2, 0, false, false, true));
            u8* const header = pk.mWrite;
            // x is one over the frame count: a masked value of 3 gives 0.25. y stays 0 until the
            // batch's particle count is known.
            pk.PutQ(u64(FloatBits(1.0f / float((f & PT_FRAMES_MASK) + 1))),
                    u64(FloatBits(2048.0f)) | u64(FloatBits(640.0f)) << 32);
            u8* const tag = pk.mWrite;
            pk.PutQ(spriteGifTag[0], spriteGifTag[1]);
            pk.Put32(kStcycl5);
            // Holds the place of the position unpack, whose count is known only after the loop.
            u8* const slot = pk.mWrite;
            pk.Put32(vif::kNop);

            u32 k = 0;
            // A change of texture or flags or a full batch ends the run, and p then stands at the
            // first particle of the next one. Skipped particles do not count towards kBatchMax.
            for (; p && p->texture == t && p->flags == f && k < kBatchMax; p = p->next) {
                const float depth = plane.x * p->pos[0] + plane.y * p->pos[1] + plane.z * p->pos[2] + plane.w;
                if (depth <= 0.0f) continue;
                // Nearer than kNearFadeDepth, size and alpha shrink in proportion: at depth 1 both
                // are a quarter.
                const float n = depth < kNearFadeDepth ? depth * 0.25f : 1.0f;
                const float a = float(p->colour[3]) * n * (fog ? r->GetQuickFogValue(depth) : 1.0f);
                const u32 alpha = u32(int(a)) & 0xFF;
                if (fog && alpha == 0) continue;
                // The size, in steps of 1/4194304, gives up its low three bits to the frame's
                // whole part: scale 1.0, n 1.0 and frame 0x0200 give 0x400002. scale * n must stay
                // below 512 to fit the int.
                const u32 s = (u32(int(p->scale * n * 4194304.0f)) & ~7u) | ((p->frame >> 8) & 7u);
                pk.Put32(FloatBits(p->pos[0]));
                pk.Put32(FloatBits(p->pos[1]));
                pk.Put32(FloatBits(p->pos[2]));
                pk.Put32(s);
                // Kept aside because the packet takes the batch's positions first, then its
                // colours.
                colours[k++] =
                    u32(p->colour[0]) | u32(p->colour[1]) << 8 | u32(p->colour[2]) << 16 | alpha << 24;
            }
            if (k == 0 || pk.mFull) {
                // Nothing to draw: drop the blend write and the header.
                if (!pk.mFull) {
                    pk.mWrite = mark;
                    pk.mOpenTag = nullptr;
                }
                continue;
            }
            // The count goes into the header's y as an integer, and below into the tag's 15-bit
            // loop count, which keeps the end-of-packet bit above it.
            std::memcpy(header + 4, &k, 4);
            u64 tagLo = (spriteGifTag[0] & ~u64(0x7FFF)) | k;
            std::memcpy(tag, &tagLo, 8);
            // Position i lands at quadword 4 + 5i and colour i at 3 + 5i, so 9 and 8 for the
            // second particle. The step of five equals the tag's five registers.
            const u32 unpack = vif::Unpack(vif::kV4_32, k, 4, false, false, true);
            std::memcpy(slot, &unpack, 4);
            pk.Put32(kStcycl5);
            pk.Put32(vif::Unpack(vif::kV4_8, k, 3, false, true, true));
            pk.PutBytes(colours, k * 4);
            pk.Put32(vif::Code(vif::kMscnt));
            pk.Close();
        }
    }
    // Leaves alpha mode 0 and depth writes on for what is drawn next.
    SetDrawState(r, 0, eTest3D, eZWrite);
}
