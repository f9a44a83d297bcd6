// The register packers and fields against register values whose layout the
// hardware fixes, and fields replaced without touching their neighbours.
#include <gtest/gtest.h>

#include "ps2/gs_regs.h"

namespace gs_regs_test {
namespace {

using namespace ps2::gs;

// Expected values are written out as literals instead of being built from the field definitions,
// so a wrong shift in a packer can't cancel out against the same mistake in the test.
TEST(GsRegs, PackersPlaceEveryFieldWhereTheHardwareReadsIt) {
    struct Case {
        const char* what;
        // Both are held as 64 bits, so packers for narrow and wide registers share one table.
        uint64_t got, want;
    };
    // Many arguments fill their field or differ from their neighbours, so a shifted or overlapping
    // field changes the result. In the second row the type 5 sits in bits 0 to 2 and 0xFF moves up
    // by 3 to 0x7F8, giving 0x7FD. TEX0's height 9 straddles the 32-bit halves: its low two bits
    // land in 30 and 31, its high two in 32 and 33, so the shift has to be done in 64 bits.
    const Case cases[] = {
        {"PRIM textured sprite", Prim(kPrimSprite, kPrimTme), 0x16},
        {"PRIM all attributes", Prim(kPrimTriangleFan, 0xFF), 0x7FD},
        {"RGBAQ", Rgbaq(0x11, 0x22, 0x33, 0x44, 1.0f), 0x3F80000044332211ull},
        {"ST", St(1.0f, 2.0f), 0x400000003F800000ull},
        {"UV", Uv(0x3FFF, 0x1234), 0x12343FFFull},
        {"XYZ2", Xyz(0x8000, 0x7FF0, 0xFFFFFFFF), 0xFFFFFFFF7FF08000ull},
        {"XYZF2", Xyzf(1, 2, 0xFFFFFF, 0xAB), 0xABFFFFFF00020001ull},
        {"TEX0", Tex0(0x3FFF, 0x3F, 0x13, 10, 9, 1, 3, 0x2000, 0xA, 1, 0x1F, 7), 0xFFD4001E693FFFFFull},
        {"FRAME", Frame(0x1FF, 10, 0x02, 0xFF00FF00), 0xFF00FF00020A01FFull},
        {"ZBUF", Zbuf(0x100, 0x3A, 1), 0x10A000100ull},
        {"TEST", ps2::gs::Test(1, kAtstGequal, 0x40, kAfailFbOnly, 0, 0, 1, 2), 0x5140B},
        {"ALPHA", Alpha(0, 1, 0, 1, 0x80), 0x8000000044ull},
        {"SCISSOR", Scissor(1, 2047, 3, 1023), 0x03FF000307FF0001ull},
        {"XYOFFSET", XyOffset(0x7800, 0x7908), 0x0000790800007800ull},
        {"BITBLTBUF", BitBltBufReg(0, 10, 0x13, 0x3FFF, 1, 0x14), 0x14013FFF130A0000ull},
        {"TRXPOS", TrxPosReg(1, 2, 0x7FF, 0x7FF, 3), 0x1FFF07FF00020001ull},
        {"TRXREG", TrxRegReg(640, 448), 0x000001C000000280ull},
        {"DISPFB", DispFb(96, 12, 0, 40, 1), 0x0000082800001860ull},
        {"DISPLAY", Display(636, 50, 3, 0, 2559, 447), 0x001BF9FF0183227Cull},
        {"PMODE", Pmode(0, 1, 1, 1, 0, 0), 0x66},
        {"SMODE2", Smode2(1, 1), 0x3},
        {"GIF tag", GifTag(3, true, kGifPacked, 1, true, 0x16), 0x100B400000008003ull},
        {"GIF IMAGE tag", GifTag(0x7FFF, false, kGifImage, 0), 0x0800000000007FFFull},
        {"GIF registers, first lowest", GifRegs({reg::ST, reg::RGBAQ, reg::XYZF2}), 0x412},
        {"GIF registers, sixteen A+D",
         GifRegs({kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd,
                  kGifAd, kGifAd, kGifAd, kGifAd, kGifAd}),
         ~0ull - 0x1111111111111111ull},
        {"GIF registers, the number cut to four bits", GifRegs({reg::TEX0_1, reg::TEX1_1, reg::NOP}), 0xF46},
        {"TEX1 filters", Tex1Filter(kFilterLinear, kFilterLinearMipLinear), 0x160},
        {"TEX1 filter mask", kTex1FilterMask, 0x1E0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(GsRegs, FieldsReadAndReplaceOnlyTheirBits) {
    // Starting from all ones makes a bit wrongly cleared outside the replaced fields show up as a
    // zero.
    const uint64_t all = ~0ull;
    // Replacing TBP0 and CBP keeps the rest of a TEX0 as it was.
    const uint64_t t = tex0::CBP.Set(tex0::TBP0.Set(all, 0x1234), 0x0ABC);
    EXPECT_EQ(tex0::TBP0.Get(t), 0x1234u);
    EXPECT_EQ(tex0::CBP.Get(t), 0x0ABCu);
    // OR-ing in both masks refills the two replaced fields, so the result is all ones only if
    // every other bit survived.
    EXPECT_EQ(t | tex0::TBP0.Mask() | tex0::CBP.Mask(), all);
    // Values wider than the field are cut to it.
    EXPECT_EQ(frame::FBP.Put(0x3FF), 0x1FFu);
    // The 17-bit value loses its top bit, which would otherwise spill into bit 48.
    EXPECT_EQ(xyoffset::OFY.Put(0x1FFFF), 0x0000FFFF00000000ull);
    // 32-bit fields and the half-line offset.
    EXPECT_EQ(frame::FBMSK.Get(0xDEADBEEF00000000ull), 0xDEADBEEFu);
    // Offsets count sixteenths of a pixel, so half a line is 8, placed at OFY's bit 32.
    EXPECT_EQ(kXyOffsetHalfLine, 0x0000000800000000ull);
    // 2047 is the largest value the 11-bit height holds.
    EXPECT_EQ(display::DH.Get(Display(0, 0, 0, 0, 0, 2047)), 2047u);
    // The last matrix entry starts at bit 60, entries being four bits apart: 15 * 4.
    EXPECT_EQ(dimx::Entry(3, 3).Get(0x5000000000000000ull), 5u);
    // ZBUF keeps the low four bits of a Z format; the format comes back whole.
    for (Psm z : {psm::Z32, psm::Z24, psm::Z16, psm::Z16S})
        EXPECT_EQ(ZbufPsm(Zbuf(0x1FF, z, 1)), z) << int(z);
}

}  // namespace

}  // namespace gs_regs_test
