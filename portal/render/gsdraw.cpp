/*
 * Sends immediate GS work from the CPU: clears, background uploads, blended rectangles,
 * render-to-texture switches and a depth fog made from the Z buffer. Most functions build a small
 * register packet in the scratchpad and pass it to SendGif, which waits for the GS before and
 * after, so the next packet can reuse the same memory. Sizes, offsets and buffer addresses come
 * from the display module, so InitGraphics has to have set them. Register changes stay in force
 * afterwards; PutDrawEnv brings back the normal drawing target.
 */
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
#include "vram.h"

namespace {

namespace gs = ps2::gs;
namespace dma = ps2::dma;

constexpr uint32_t kTgaHeader = 18;

uint8_t* gBackground = nullptr;

// Each user builds from the start of this one area, so a packet must be sent and finished before
// the next is written. The scratchpad is not cached, so packets here need no FlushCache.
sceGsAdReg* Scratch() { return reinterpret_cast<sceGsAdReg*>(ps2::g_scratchpad); }

// An A+D packet of the writes given, at `at`; returns its quadwords.
uint32_t AdPacket(sceGsAdReg* at, std::initializer_list<std::pair<uint64_t, uint64_t>> writes) {
    const uint32_t n = uint32_t(writes.size());
    at[0] = sceGsAdReg{gs::GifTag(n, true, gs::kGifPacked, 1), gs::kGifAd};
    uint32_t i = 1;
    // An A+D quadword holds the value in its low half and the register number in its high half,
    // the reverse of the pair's order.
    for (auto [reg, value] : writes) at[i++] = sceGsAdReg{value, reg};
    return n + 1;
}

// The first wait lets earlier transfers finish before the channel is changed; the last keeps the
// packet's memory in use until the GS has it. This is a plain transfer of `qwords` without DMA
// tags. A packet in cached memory must be flushed by the caller first.
void SendGif(const void* packet, uint32_t qwords) {
    sceDmaChan* ch = sceDmaGetChan(2);
    sceGsSyncPath(0, 0);
    ch->chcr = uint32_t(ch->chcr) & ~(D_CHCR_TTE | D_CHCR_TIE);
    sceDmaSendN(ch, packet, int(qwords));
    sceGsSyncPath(0, 0);
}

// Converts pixels to 12.4 coordinates: on a 640-wide screen x = 10 gives 160 + 27648 = 27808. A
// negative x wraps as unsigned but the sum comes out right, 27632 for -1.
uint64_t ScreenXyz(int x, int y, int z) {
    return gs::Xyz(uint32_t(x * 16) + DrawOffsetX(), uint32_t(y * 16) + DrawOffsetY(), uint32_t(z));
}

}  // namespace

// Clears far more than the screen: 16 pages across and 1024 lines of 32 bits are 4 MB, the whole
// of GS memory, so both frames, the Z buffer and loaded textures go. Context 1 is left with this
// frame, offset and scissor until PutDrawEnv sets them again.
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
        // The module's buffer is allocated at the first load and reused until FreeBackgroundImage.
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
    // TGA fields are little-endian. An item shorter than the header counts as width 0 and fails
    // the width check below, leaving the buffer unchanged.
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
            // Gives other ready threads of priority 16 a turn during the copy, seven times for 448
            // rows.
            if (i % 64 == 0) RotateThreadReadyQueue(16);
            // The file's rows run from the bottom up and its pixels are BGR, so rows are taken
            // last to first and the outer bytes swapped.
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
    // Sent in halves because a GIF tag counts at most 32767 quadwords: a 640 x 448 image is 53760,
    // a half 26880.
    const size_t half = size_t(w) * size_t(h) * 3 / 2;
    for (int part = 0; part < 2; ++part) {
        alignas(16) sceGsLoadImage li;
        sceGsSetDefLoadImage(&li, short(GetBackBufferTbp()), short((w + 63) / 64), SCE_GS_PSMCT24, 0,
                             short(part * h / 2), short(w), short(h / 2));
        // Both the transfer packet on the stack and the pixels are read by DMA, so they must be in
        // memory first.
        FlushCache(0);
        sceGsExecLoadImage(&li, buffer + part * half);
        sceGsSyncPath(0, 0);
    }
}

void DrawRect(int x0, int y0, int x1, int y1, int z, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto* q = Scratch();
    q[0] = sceGsAdReg{dma::TagHead(dma::kEnd, 2), 0};
    // Blends as (source - destination) * alpha / 128 + destination, so alpha 128 covers fully and
    // 64 covers half.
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
    // TTE, set below, passes the upper half of the DMA tag to the VIF, so the DIRECT code travels
    // there, after a zero word that is a NOP. Its count of 4 is the GIF tag plus six 64-bit values
    // packed two to a quadword.
    q[0] = sceGsAdReg{dma::TagHead(dma::kEnd, 4), direct << 32};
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
    // This packet is on the cached stack, unlike the scratchpad ones.
    FlushCache(0);
    SendGif(packet, n);
}

void SetGsRegisterNow(uint64_t reg, uint64_t value) {
    SendGif(Scratch(), AdPacket(Scratch(), {{reg, value}}));
}

void SetZBufferMask(int mask) {
    // The mask shares its register with the buffer's address and format, so all three are written.
    // The next PutDrawEnv replaces them.
    SetGsRegisterNow(gs::reg::ZBUF_1, gs::Zbuf(GetZBufferTbp() / 32, SCE_GS_PSMZ24 & 0xF, mask ? 1 : 0));
}

// The texture must start on a page boundary, since its block address is divided by 32. TW and TH
// are powers of two: TW 8 gives a scissor of 0 to 255. XYOFFSET_1 stays as it was.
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
    // Points context 1 back at the back buffer; pass clear as false to keep what was already drawn
    // there.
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
    // A vertex colour of 127 keeps the texture almost unchanged, as 128 stands for 1. Texels 2 to
    // 639 are stretched over the full width, so the picture comes back slightly enlarged. Blending
    // follows whatever ALPHA_1 holds.
    q[2] = sceGsAdReg{gs::Rgbaq(127, 127, 127, alpha), gs::Uv(2 * 16, 2 * 16)};
    q[3] = sceGsAdReg{ScreenXyz(0, 0, 2000000), gs::Uv(639 * 16, 447 * 16)};
    q[4] = sceGsAdReg{ScreenXyz(GetScreenWidth(), GetScreenHeight(), 2000000), 0};
    SendGif(q, 5);
}

// Draws a black sprite with the Z buffer's memory as the frame, in context 2, which leaves context
// 1's target alone. The 24-bit format writes zero depth and keeps each word's high byte; depth
// writes are masked so that the sprite does not also write Z at page 0.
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

namespace {

// The module's fog colour (R, G, B) for the built-in table.
constexpr uint32_t kFogColour = 0x808080;
constexpr uint32_t kClutEntries = 256;

// A DMA chain of CNT packets, closed by an END packet, in one buffer.
class FogChain {
public:
    // The capacity is in quadwords and nothing checks it later, so it must cover the whole chain.
    // Test Ok before the first Open.
    explicit FogChain(uint32_t capacity)
        : q_(static_cast<sceGsAdReg*>(std::aligned_alloc(16, size_t(capacity) * 16))) {}
    ~FogChain() { std::free(q_); }
    FogChain(const FogChain&) = delete;
    FogChain& operator=(const FogChain&) = delete;

    bool Ok() const { return q_ != nullptr; }
    // Starts a packet; Close sets its tag.
    void Open() {
        tag_ = n_++;
        q_[tag_] = sceGsAdReg{0, 0};
    }
    void Close(dma::TagId id) {
        // The count leaves out the tag itself: a packet with one A+D write holds two quadwords
        // after its tag.
        const uint32_t qwc = n_ - tag_ - 1;
        q_[tag_] = sceGsAdReg{dma::TagHead(id, qwc), 0};
    }
    void Ad(std::initializer_list<std::pair<uint64_t, uint64_t>> writes) { n_ += AdPacket(&q_[n_], writes); }
    void Put(uint64_t lo, uint64_t hi) { q_[n_++] = sceGsAdReg{lo, hi}; }
    uint32_t Size() const { return n_; }
    const void* Data() const { return q_; }

private:
    sceGsAdReg* q_;
    uint32_t n_ = 0;
    uint32_t tag_ = 0;
};

uint64_t Sprite16(uint32_t x, uint32_t y) { return gs::Xyz(x * 16, y * 16, 0); }
uint64_t Uv16(uint32_t u, uint32_t v) { return gs::Uv(u * 16, v * 16); }

// The REGLIST tag of `count` textured sprites (UV, XYZ2, UV, XYZ2).
uint64_t SpriteListTag(uint32_t count) { return gs::GifTag(count, true, gs::kGifReglist, 4); }
// UV comes before XYZ2 because the XYZ2 write submits the vertex with the UV then current. Four
// values make two quadwords per sprite.
constexpr uint64_t kSpriteRegs = uint64_t(gs::reg::UV) | uint64_t(gs::reg::XYZ2) << 4 |
                                 uint64_t(gs::reg::UV) << 8 | uint64_t(gs::reg::XYZ2) << 12;

// Turns depth into an 8-bit index in each Z word's unused high byte, then draws that byte as a
// texture through an alpha table. Pass 1 overwrites the word's upper 16 bits, so depth bits 16-23
// are lost and the Z buffer needs clearing before further depth tests. A null clut selects the
// built-in table; a null colour leaves out the final draw.
void RunDepthFog(const uint32_t* clut, const uint32_t* colour) {
    const uint32_t w = uint32_t(GetScreenWidth()), h = uint32_t(GetScreenHeight());
    const uint32_t ztbp = GetZBufferTbp(), bw = (w + 63) / 64, pagesY = (h + 31) / 32;
    const uint32_t blocks = bw * pagesY * 32, quadrants = bw * pagesY * 4;
    const VramBuffer table = VramAlloc(16, 16, kVram32Bit);
    if (table.tbp == kVramFailed) {
        printf("No room for the depth fog table\n");
        return;
    }
    // For 640 x 448 there are 4480 blocks and 560 quadrants, so 8960 + 1120 + 64 quadwords of
    // sprites and table; the last 64 leave room for the tags and register writes.
    FogChain c(blocks * 2 + quadrants * 2 + kClutEntries / 4 + 64);
    if (!c.Ok()) {
        VramFree(table.tbp, table.psm);
        return;
    }

    // Pass 1: every word of the Z buffer read through its 24-bit view (Z's
    // high byte as blue, modulated to keep blue alone) and written back into
    // its own high half through the 16-bit view, whose pack puts the top 5
    // bits of blue into bits 26-30 and the vertex alpha's top bit into bit
    // 31: the high byte becomes 0x80 | (Z >> 19) << 2. A 32-bit block and
    // the 16-bit block of the same number sit at transposed places of their
    // pages, and inside a 16-bit block the right 8 columns are the high
    // halves of the 32-bit block's words, so each block is one sprite.
    c.Open();
    c.Ad({{gs::reg::FRAME_2, gs::Frame(ztbp / 32, bw, SCE_GS_PSMCT16)},
          {gs::reg::ZBUF_2, gs::Zbuf(0, 0, 1)},
          {gs::reg::TEST_2, gs::Test(0, 0, 0, 0, 0, 0, 1, 1)},
          {gs::reg::XYOFFSET_2, 0},
          {gs::reg::SCISSOR_2, gs::Scissor(0, bw * 64 - 1, 0, pagesY * 64 - 1)},
          {gs::reg::TEX0_2, gs::Tex0(ztbp, bw, SCE_GS_PSMCT24, 10, 10, 0, gs::kTfxModulate)},
          {gs::reg::TEX1_2, 0},
          {gs::reg::CLAMP_2, 0},
          {gs::reg::DTHE, 0},
          {gs::reg::COLCLAMP, 1},
          {gs::reg::TEXFLUSH, 0},
          {gs::reg::PRIM, gs::Prim(gs::kPrimSprite, gs::kPrimTme | gs::kPrimFst | gs::kPrimCtxt)},
          {gs::reg::RGBAQ, gs::Rgbaq(0, 0, 0x80, 0x80)}});
    c.Put(SpriteListTag(blocks), kSpriteRegs);
    for (uint32_t py = 0; py < pagesY; ++py)
        for (uint32_t px = 0; px < bw; ++px)
            for (uint32_t by = 0; by < 4; ++by)
                for (uint32_t bx = 0; bx < 8; ++bx) {
                    // Block column 2 of row 1 is read at (16, 8) and written at (24, 16): column
                    // and row trade places, and the extra 8 picks the high halves.
                    const uint32_t sx = px * 64 + bx * 8, sy = py * 32 + by * 8;
                    const uint32_t dx = px * 64 + by * 16 + 8, dy = py * 64 + bx * 8;
                    c.Put(Uv16(sx, sy), Sprite16(dx, dy));
                    c.Put(Uv16(sx + 8, sy + 8), Sprite16(dx + 8, dy + 8));
                }
    c.Close(dma::kCnt);

    // The colour table: the caller's or the module's, into VRAM, then into
    // the GS's table store with the high-byte texture's TEX0.
    c.Open();
    c.Ad({{gs::reg::BITBLTBUF, gs::BitBltBufReg(0, 0, 0, table.tbp, 1, SCE_GS_PSMCT32)},
          {gs::reg::TRXPOS, gs::TrxPosReg(0, 0, 0, 0)},
          {gs::reg::TRXREG, gs::TrxRegReg(16, 16)},
          {gs::reg::TRXDIR, 0}});
    c.Put(gs::GifTag(kClutEntries / 4, true, gs::kGifImage, 0), 0);
    for (uint32_t i = 0; i < kClutEntries; i += 4) {
        uint32_t e[4];
        for (uint32_t k = 0; k < 4; ++k) {
            if (clut) {
                // The caller's 256 entries are copied as they stand, so they must already be in
                // CSM1 order.
                e[k] = clut[i + k];
            } else {
                // Stored in CSM1 order: bits 3 and 4 of the place swapped.
                const uint32_t j = i + k, n = (j & ~0x18u) | (j & 8) << 1 | (j & 16) >> 1;
                // Alpha rises from 0 at index 128 to 127 at 255. Depth 0x800000 gives index 192
                // and alpha 64, half fog at full vertex alpha; larger Z values get more.
                const uint32_t a = n == 255 ? 127 : n <= 128 ? 0 : n - 128;
                e[k] = kFogColour | a << 24;
            }
        }
        c.Put(uint64_t(e[0]) | uint64_t(e[1]) << 32, uint64_t(e[2]) | uint64_t(e[3]) << 32);
    }
    // The high byte of the Z buffer's words as an 8-bit indexed texture. A
    // depth word sits in the 32-bit view with bit 3 and 4 of its block
    // number flipped: half a page across and half a page down.
    c.Ad({{gs::reg::TEXFLUSH, 0},
          {gs::reg::TEX0_2, gs::Tex0(ztbp, bw, ps2::gs::psm::T8H, 10, 10, 1, gs::kTfxModulate, table.tbp,
                                     SCE_GS_PSMCT32, 0, 0, 1)}});
    if (colour) {
        const uint32_t rgba = *colour;
        c.Ad({{gs::reg::FRAME_2, gs::Frame(GetBackBufferTbp() / 32, bw, SCE_GS_PSMCT32)},
              {gs::reg::SCISSOR_2, gs::Scissor(0, w - 1, 0, h - 1)},
              {gs::reg::ALPHA_1, gs::Alpha(0, 1, 0, 1)},
              {gs::reg::ALPHA_2, gs::Alpha(0, 1, 0, 1)},
              {gs::reg::PRIM,
               gs::Prim(gs::kPrimSprite, gs::kPrimTme | gs::kPrimAbe | gs::kPrimFst | gs::kPrimCtxt)},
              {gs::reg::RGBAQ, gs::Rgbaq(rgba & 0xFF, rgba >> 8 & 0xFF, rgba >> 16 & 0xFF, rgba >> 24)}});
        c.Put(SpriteListTag(quadrants), kSpriteRegs);
        for (uint32_t py = 0; py < pagesY; ++py)
            for (uint32_t px = 0; px < bw; ++px)
                for (uint32_t qy = 0; qy < 2; ++qy)
                    for (uint32_t qx = 0; qx < 2; ++qx) {
                        const uint32_t x = px * 64 + qx * 32, y = py * 32 + qy * 16;
                        // Reads the diagonally opposite quadrant of the same page: screen (0, 0)
                        // takes its index from (32, 16).
                        const uint32_t u = px * 64 + (1 - qx) * 32, v = py * 32 + (1 - qy) * 16;
                        c.Put(Uv16(u, v), Sprite16(x, y));
                        c.Put(Uv16(u + 32, v + 16), Sprite16(x + 32, y + 16));
                    }
    }
    c.Close(dma::kEnd);

    FlushCache(0);
    sceDmaChan* ch = sceDmaGetChan(2);
    sceGsSyncPath(0, 0);
    ch->chcr = uint32_t(ch->chcr) & ~(D_CHCR_TTE | D_CHCR_TIE);
    sceDmaSend(ch, c.Data());
    // The chain's buffer is freed on return, so the transfer must be over.
    sceGsSyncPath(0, 0);
    // The TEX0_2 write has already loaded the table into the GS's own store, so its VRAM can go.
    VramFree(table.tbp, table.psm);
}

}  // namespace

void ApplyDepthFog(const uint32_t* clut, uint32_t colour) { RunDepthFog(clut, &colour); }

// Leaves the index texture in TEX0_2 and the table loaded for the caller's own drawing. FRAME_2
// still points at the Z buffer, so it must be set before drawing in context 2.
void ApplyDepthFogSetup(const uint32_t* clut) { RunDepthFog(clut, nullptr); }
