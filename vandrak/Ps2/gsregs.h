// GS register words as vandrak's drawers write them, kept in one place.
#pragma once
#include <bit>

#include "ps2/gs_regs.h"
#include "types.h"

namespace gsreg {

// General register numbers (A+D), the shared ones as 64-bit words: the
// drawers shift them into register lists.
enum : u64 {
    PRIM = ps2::gs::reg::PRIM,
    RGBAQ = ps2::gs::reg::RGBAQ,
    ST = ps2::gs::reg::ST,
    UV = ps2::gs::reg::UV,
    XYZF2 = ps2::gs::reg::XYZF2,
    XYZ2 = ps2::gs::reg::XYZ2,
    TEX0_1 = ps2::gs::reg::TEX0_1,
    CLAMP_1 = ps2::gs::reg::CLAMP_1,
    TEX1_1 = ps2::gs::reg::TEX1_1,
    TEX2_1 = ps2::gs::reg::TEX2_1,
    XYOFFSET_1 = ps2::gs::reg::XYOFFSET_1,
    XYOFFSET_2 = ps2::gs::reg::XYOFFSET_2,
    MIPTBP1_1 = ps2::gs::reg::MIPTBP1_1,
    MIPTBP2_1 = ps2::gs::reg::MIPTBP2_1,
    TEXA = ps2::gs::reg::TEXA,
    TEXFLUSH = ps2::gs::reg::TEXFLUSH,
    SCISSOR_1 = ps2::gs::reg::SCISSOR_1,
    SCISSOR_2 = ps2::gs::reg::SCISSOR_2,
    ALPHA_1 = ps2::gs::reg::ALPHA_1,
    TEST_1 = ps2::gs::reg::TEST_1,
    PABE = ps2::gs::reg::PABE,
    FBA_1 = ps2::gs::reg::FBA_1,
    FRAME_1 = ps2::gs::reg::FRAME_1,
    ZBUF_1 = ps2::gs::reg::ZBUF_1,
    BITBLTBUF = ps2::gs::reg::BITBLTBUF,
    TRXPOS = ps2::gs::reg::TRXPOS,
    TRXREG = ps2::gs::reg::TRXREG,
    TRXDIR = ps2::gs::reg::TRXDIR,
    NOP = ps2::gs::reg::NOP,
};

// Pixel storage modes.
enum : u32 {
    PSMCT32 = 0x00,
    PSMCT24 = 0x01,
    PSMCT16 = 0x02,
    PSMCT16S = 0x0A,
    PSMT8 = 0x13,
    PSMT4 = 0x14,
    PSMT8H = 0x1B,
    // The Z formats share the bits 0x30, which the four-bit field of ZBUF cannot hold; ZbufPsm
    // puts them back.
    PSMZ32 = 0x30,
    PSMZ24 = 0x31,
    PSMZ16 = 0x32,
    PSMZ16S = 0x3A,
};

// GIF tag, first doubleword.
constexpr u64 GifTag(u32 nloop, bool eop, bool pre, u32 prim, u32 flg, u32 nreg) {
    // Counts wrap in their fields: 16 registers are written as 0, which the GIF reads as 16, and
    // nloop has to stay below 32768. The GIF uses prim only when pre is set.
    return u64(nloop & 0x7FFF) | u64(eop) << 15 | u64(pre) << 46 | u64(prim & 0x7FF) << 47 |
           u64(flg & 3) << 58 | u64(nreg & 0xF) << 60;
}
constexpr u32 kGifPacked = 0, kGifReglist = 1, kGifImage = 2;
// In packed mode this descriptor lets the data name its own target register, using the numbers of
// the enum above.
constexpr u32 kRegAd = 0xE;

constexpr u64 Prim(u32 type, bool iip, bool tme, bool fge, bool abe, bool fst) {
    // type is not masked, so it must stay within 0 to 7 or it would set flag bits. A textured,
    // blended sprite with UV coordinates is 6 + 16 + 64 + 256 = 0x156.
    return u64(type) | u64(iip) << 3 | u64(tme) << 4 | u64(fge) << 5 | u64(abe) << 6 | u64(fst) << 8;
}
constexpr u32 kPrimPoint = 0, kPrimTriStrip = 4, kPrimTriFan = 5, kPrimSprite = 6;

constexpr u64 Rgbaq(u32 r, u32 g, u32 b, u32 a, float q = 1.0f) {
    // q goes in as raw float bits, so 1.0f puts 0x3F800000 in the upper word.
    return u64(r & 0xFF) | u64(g & 0xFF) << 8 | u64(b & 0xFF) << 16 | u64(a & 0xFF) << 24 |
           u64(std::bit_cast<u32>(q)) << 32;
}
constexpr u64 Xyz(u32 x16, u32 y16, u32 z) {
    // x16 and y16 are in sixteenths of a pixel: pixel 2048 is passed as 32768.
    return u64(x16 & 0xFFFF) | u64(y16 & 0xFFFF) << 16 | u64(z) << 32;
}

constexpr u64 Frame(u32 fbp, u32 fbw, u32 psm, u32 fbmsk) {
    // fbw counts units of 64 pixels, so a width of 640 is 10; a set bit in fbmsk protects that bit
    // of the frame.
    return u64(fbp & 0x1FF) | u64(fbw & 0x3F) << 16 | u64(psm & 0x3F) << 24 | u64(fbmsk) << 32;
}
constexpr u64 Zbuf(u32 zbp, u32 psm, bool zmsk) {
    return u64(zbp & 0x1FF) | u64(psm & 0xF) << 24 | u64(zmsk) << 32;
}
constexpr u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix) {
    // Blending gives (a - b) * c / 128 + d; Alpha(0, 1, 0, 1, 0) is the usual mix by source alpha,
    // 0x44.
    return u64(a & 3) | u64(b & 3) << 2 | u64(c & 3) << 4 | u64(d & 3) << 6 | u64(fix & 0xFF) << 32;
}
constexpr u64 XyOffset(u32 ofx, u32 ofy) { return u64(ofx & 0xFFFF) | u64(ofy & 0xFFFF) << 32; }
constexpr u64 Scissor(u32 x0, u32 x1, u32 y0, u32 y1) {
    // Both ends are inclusive, so a width of 640 pixels is 0 and 639. The two x values come before
    // the two y values.
    return u64(x0 & 0x7FF) | u64(x1 & 0x7FF) << 16 | u64(y0 & 0x7FF) << 32 | u64(y1 & 0x7FF) << 48;
}
constexpr u64 Tex0(u32 tbp0, u32 tbw, u32 psm, u32 tw, u32 th, bool tcc, u32 tfx, u32 cbp = 0, u32 cpsm = 0,
                   u32 csm = 0, u32 csa = 0, u32 cld = 0) {
    // tw and th are logarithms, 8 for 256 texels. Each field is widened before its shift because
    // th crosses bit 32 and the CLUT fields lie above it.
    return u64(tbp0 & 0x3FFF) | u64(tbw & 0x3F) << 14 | u64(psm & 0x3F) << 20 | u64(tw & 0xF) << 26 |
           u64(th & 0xF) << 30 | u64(tcc) << 34 | u64(tfx & 3) << 35 | u64(cbp & 0x3FFF) << 37 |
           u64(cpsm & 0xF) << 51 | u64(csm & 1) << 55 | u64(csa & 0x1F) << 56 | u64(cld & 7) << 61;
}
// TEX1 with bilinear magnification and minification.
constexpr u64 kTex1Bilinear = 0x60;
constexpr u64 BitBltBuf(u32 sbp, u32 sbw, u32 spsm, u32 dbp, u32 dbw, u32 dpsm) {
    return u64(sbp & 0x3FFF) | u64(sbw & 0x3F) << 16 | u64(spsm & 0x3F) << 24 | u64(dbp & 0x3FFF) << 32 |
           u64(dbw & 0x3F) << 48 | u64(dpsm & 0x3F) << 56;
}
constexpr u64 TrxReg(u32 w, u32 h) { return u64(w & 0xFFF) | u64(h & 0xFFF) << 32; }
constexpr u64 TexA(u32 ta0, bool aem, u32 ta1) {
    return u64(ta0 & 0xFF) | u64(aem) << 15 | u64(ta1 & 0xFF) << 32;
}

// Field accessors.
constexpr u32 Tex0Tbp0(u64 tex0) { return u32(tex0 & 0x3FFF); }
// The old address is cleared first; an OR alone would mix the two, 0x100 over 0x200 giving 0x300.
constexpr u64 WithTex0Tbp0(u64 tex0, u32 tbp) { return (tex0 & ~u64(0x3FFF)) | (tbp & 0x3FFF); }
constexpr u64 WithTex0Psm(u64 tex0, u32 psm) { return (tex0 & ~(u64(0x3F) << 20)) | u64(psm & 0x3F) << 20; }
constexpr u64 WithBitBltDbp(u64 v, u32 dbp) { return (v & ~(u64(0x3FFF) << 32)) | u64(dbp & 0x3FFF) << 32; }
constexpr u32 FrameFbp(u64 frame) { return u32(frame & 0x1FF); }
constexpr u32 ZbufZbp(u64 zbuf) { return u32(zbuf & 0x1FF); }
constexpr u32 ZbufPsm(u64 zbuf) { return u32(zbuf >> 24 & 0xF) | 0x30; }

}  // namespace gsreg
