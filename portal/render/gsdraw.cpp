#include "gsdraw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "dataglob.h"
#include "display.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/gs_lib.h"
#include "ps2/gs_regs.h"
#include "ps2/kernel.h"
#include "ps2/vif.h"

namespace {

namespace gs = ps2::gs;

constexpr uint32_t kTgaHeader = 18;
constexpr uint8_t kDmaEnd = 0x70;

uint8_t* gBackground = nullptr;

sceGsAdReg* Scratch() { return reinterpret_cast<sceGsAdReg*>(ps2::g_scratchpad); }

// An A+D packet of the writes given, at `at`; returns its quadwords.
uint32_t AdPacket(sceGsAdReg* at, std::initializer_list<std::pair<uint64_t, uint64_t>> writes) {
    const uint32_t n = uint32_t(writes.size());
    at[0] = sceGsAdReg{gs::GifTag(n, true, gs::kGifPacked, 1), gs::kGifAd};
    uint32_t i = 1;
    for (auto [reg, value] : writes) at[i++] = sceGsAdReg{value, reg};
    return n + 1;
}

void SendGif(const void* packet, uint32_t qwords) {
    sceDmaChan* ch = sceDmaGetChan(2);
    sceGsSyncPath(0, 0);
    ch->chcr = uint32_t(ch->chcr) & ~(D_CHCR_TTE | D_CHCR_TIE);
    sceDmaSendN(ch, packet, int(qwords));
    sceGsSyncPath(0, 0);
}

uint64_t ScreenXyz(int x, int y, int z) {
    return gs::Xyz(uint32_t(x * 16) + DrawOffsetX(), uint32_t(y * 16) + DrawOffsetY(), uint32_t(z));
}

}  // namespace

void ClearScreen(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint32_t n = AdPacket(Scratch(), {{gs::reg::PRMODECONT, 1},
                                            {gs::reg::FRAME_1, gs::Frame(0, 16, SCE_GS_PSMCT32)},
                                            {gs::reg::XYOFFSET_1, 0},
                                            {gs::reg::SCISSOR_1, gs::Scissor(0, 1024, 0, 1024)},
                                            {gs::reg::TEST_1, 0},
                                            {gs::reg::PRIM, gs::Prim(gs::kPrimSprite)},
                                            {gs::reg::RGBAQ, gs::Rgbaq(r, g, b, a)},
                                            {gs::reg::XYZF2, 0},
                                            {gs::reg::XYZF2, gs::Xyzf(1024 * 16, 1024 * 16, 0, 0)}});
    SendGif(Scratch(), n);
}

void LoadBackgroundImage(const char* itemName, uint8_t* buffer) {
    if (!buffer) {
        if (!gBackground) gBackground = static_cast<uint8_t*>(malloc(kBackgroundBytes));
        buffer = gBackground;
    }
    const uint64_t size = DataGlob::ItemSize(itemName);
    auto* item = static_cast<uint8_t*>(dgItem(itemName));
    // A missing item leaves the buffer as it was.
    if (!item) {
        printf("Missing background %s\n", itemName);
        return;
    }
    const int w = GetScreenWidth(), h = GetScreenHeight();
    const int width = size >= kTgaHeader ? int16_t(item[12] | item[13] << 8) : 0;
    const int height = size >= kTgaHeader ? int16_t(item[14] | item[15] << 8) : 0;
    const int depth = size >= kTgaHeader ? item[16] : 0;
    if (width != w) {
        printf("Incorrect width %d for background %s\n", width, itemName);
    } else if (height != h) {
        printf("Incorrect height %d for background %s\n", height, itemName);
    } else if (depth != 24) {
        printf("Incorrect bit depth %d for background %s\n", depth, itemName);
    } else if (size < kTgaHeader + uint64_t(w) * uint64_t(h) * 3 ||
               uint64_t(w) * uint64_t(h) * 3 > kBackgroundBytes) {
        // The item must hold every row it claims.
        printf("Short background %s\n", itemName);
    } else {
        const size_t row = size_t(w) * 3;
        for (int i = 0; i < h; ++i) {
            if (i % 64 == 0) RotateThreadReadyQueue(16);
            const uint8_t* src = item + kTgaHeader + size_t(h - 1 - i) * row;
            uint8_t* dst = buffer + size_t(i) * row;
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
    }
    free(item);
}

void FreeBackgroundImage() {
    free(gBackground);
    gBackground = nullptr;
}

const uint8_t* BackgroundImage() { return gBackground; }

void DrawBackground(const uint8_t* buffer) {
    if (!buffer) buffer = gBackground;
    if (!buffer) return;
    const int w = GetScreenWidth(), h = GetScreenHeight();
    const size_t half = size_t(w) * size_t(h) * 3 / 2;
    for (int part = 0; part < 2; ++part) {
        alignas(16) sceGsLoadImage li;
        sceGsSetDefLoadImage(&li, short(GetBackBufferTbp()), short((w + 63) / 64), SCE_GS_PSMCT24, 0,
                             short(part * h / 2), short(w), short(h / 2));
        FlushCache(0);
        sceGsExecLoadImage(&li, buffer + part * half);
        sceGsSyncPath(0, 0);
    }
}

void DrawRect(int x0, int y0, int x1, int y1, int z, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto* q = Scratch();
    q[0] = sceGsAdReg{uint64_t(kDmaEnd) << 24 | 2, 0};
    AdPacket(&q[1], {{gs::reg::ALPHA_1, gs::Alpha(0, 1, 0, 1)}});
    sceDmaChan* gif = sceDmaGetChan(2);
    sceGsSyncPath(0, 0);
    gif->chcr = uint32_t(gif->chcr) & ~(D_CHCR_TTE | D_CHCR_TIE);
    sceDmaSend(gif, q);
    sceGsSyncPath(0, 0);

    // One REGLIST GIF packet through VIF1 DIRECT.
    const uint64_t regs = uint64_t(gs::reg::PRIM) | uint64_t(gs::reg::RGBAQ) << 4 |
                          uint64_t(gs::reg::XYZ2) << 8 | uint64_t(gs::reg::XYZ2) << 12 |
                          uint64_t(gs::reg::XYZ2) << 16 | uint64_t(gs::reg::XYZ2) << 20;
    const uint64_t direct = ps2::vif::Code(ps2::vif::kDirect, 0, 4);
    q[0] = sceGsAdReg{uint64_t(kDmaEnd) << 24 | 4, direct << 32};
    q[1] = sceGsAdReg{gs::GifTag(1, true, gs::kGifReglist, 6), regs};
    q[2] = sceGsAdReg{gs::Prim(gs::kPrimTriangleStrip, gs::kPrimAbe),
                      uint64_t(r) | uint64_t(g) << 8 | uint64_t(b) << 16 | uint64_t(a) << 24};
    q[3] = sceGsAdReg{ScreenXyz(x0, y0, z), ScreenXyz(x1, y0, z)};
    q[4] = sceGsAdReg{ScreenXyz(x0, y1, z), ScreenXyz(x1, y1, z)};
    sceDmaChan* vif = sceDmaGetChan(1);
    vif->chcr = (uint32_t(vif->chcr) | D_CHCR_TTE) & ~D_CHCR_TIE;
    sceGsSyncPath(0, 0);
    sceDmaSend(vif, q);
    sceGsSyncPath(0, 0);
}

void SetBlendRegisters(uint64_t alpha, uint64_t pabe, uint64_t fba, uint64_t reg) {
    alignas(16) sceGsAdReg packet[5];
    const uint32_t n = AdPacket(
        packet, {{gs::reg::ALPHA_1, alpha}, {gs::reg::PABE, pabe}, {gs::reg::FBA_1, fba}, {reg, 0x8000}});
    FlushCache(0);
    SendGif(packet, n);
}

void SetGsRegisterNow(uint64_t reg, uint64_t value) {
    SendGif(Scratch(), AdPacket(Scratch(), {{reg, value}}));
}

void SetZBufferMask(int mask) {
    SetGsRegisterNow(gs::reg::ZBUF_1, gs::Zbuf(GetZBufferTbp() / 32, SCE_GS_PSMZ24 & 0xF, mask ? 1 : 0));
}

void BeginRenderToTexture(uint64_t tex0) {
    const uint32_t tbp = uint32_t(gs::tex0::TBP0.Get(tex0)), tbw = uint32_t(gs::tex0::TBW.Get(tex0));
    const uint32_t psm = uint32_t(gs::tex0::PSM.Get(tex0));
    const uint32_t tw = uint32_t(gs::tex0::TW.Get(tex0)), th = uint32_t(gs::tex0::TH.Get(tex0));
    SendGif(Scratch(),
            AdPacket(Scratch(), {{gs::reg::FRAME_1, gs::Frame(tbp / 32, tbw, psm)},
                                 {gs::reg::ZBUF_1, 0},
                                 {gs::reg::TEST_1, 0},
                                 {gs::reg::SCISSOR_1, gs::Scissor(0, (1u << tw) - 1, 0, (1u << th) - 1)}}));
}

void EndRenderToTexture(bool clear) {
    SendGif(Scratch(),
            AdPacket(Scratch(), {{gs::reg::COLCLAMP, 1}, {gs::reg::DTHE, 0}, {gs::reg::CLAMP_1, 0}}));
    PutDrawEnv(GetBackBufferIndex(), clear);
}

void DrawFrontBufferOverlay(uint8_t alpha) {
    auto* q = Scratch();
    const uint64_t regs = uint64_t(gs::reg::TEX0_1) | uint64_t(gs::reg::PRIM) << 4 |
                          uint64_t(gs::reg::RGBAQ) << 8 | uint64_t(gs::reg::UV) << 12 |
                          uint64_t(gs::reg::XYZ2) << 16 | uint64_t(gs::reg::UV) << 20 |
                          uint64_t(gs::reg::XYZ2) << 24;
    q[0] = sceGsAdReg{gs::GifTag(1, true, gs::kGifReglist, 7), regs};
    q[1] = sceGsAdReg{gs::Tex0(GetFrontBufferTbp(), 10, SCE_GS_PSMCT24, 10, 9, 0, 0),
                      gs::Prim(gs::kPrimSprite, gs::kPrimTme | gs::kPrimAbe | gs::kPrimFst)};
    q[2] = sceGsAdReg{gs::Rgbaq(127, 127, 127, alpha), gs::Uv(2 * 16, 2 * 16)};
    q[3] = sceGsAdReg{ScreenXyz(0, 0, 2000000), gs::Uv(639 * 16, 447 * 16)};
    q[4] = sceGsAdReg{ScreenXyz(GetScreenWidth(), GetScreenHeight(), 2000000), 0};
    SendGif(q, 5);
}

void ClearZBuffer() {
    const int w = GetScreenWidth(), h = GetScreenHeight();
    const uint32_t n =
        AdPacket(Scratch(),
                 {{gs::reg::FRAME_2, gs::Frame(GetZBufferTbp() / 32, uint32_t(w + 63) / 64, SCE_GS_PSMCT24)},
                  {gs::reg::ZBUF_2, gs::Zbuf(0, 0, 1)},
                  {gs::reg::TEST_2, 0},
                  {gs::reg::XYOFFSET_2, gs::XyOffset(DrawOffsetX(), DrawOffsetY())},
                  {gs::reg::SCISSOR_2, gs::Scissor(0, uint32_t(w - 1), 0, uint32_t(h - 1))},
                  {gs::reg::PRIM, gs::Prim(gs::kPrimSprite, gs::kPrimCtxt)},
                  {gs::reg::RGBAQ, gs::Rgbaq(0, 0, 0, 255)},
                  {gs::reg::XYZ2, ScreenXyz(0, 0, 0)},
                  {gs::reg::XYZ2, ScreenXyz(w, h, 0)}});
    SendGif(Scratch(), n);
}
