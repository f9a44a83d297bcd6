// GS registers as programs see them: the general register numbers (A+D and
// REGLIST numbering), the privileged register addresses, the bit fields of
// each register and constexpr packers that build a register value from its
// fields. Every layout of a GS register lives here and nowhere else; code
// that writes or reads a register value goes through these.
#pragma once
#include <bit>
#include <cstdint>
#include <initializer_list>

namespace ps2::gs {

// Pixel storage modes: the PSM codes of TEX0, FRAME, ZBUF, BITBLTBUF, DISPFB
// and the stored headers that carry them. Unscoped, so that a code goes
// straight into a register field or a header word (psm::CT32); the GS model
// takes them typed, as Psm.
namespace psm {
enum Psm : uint8_t {
    CT32 = 0x00,
    CT24 = 0x01,
    CT16 = 0x02,
    CT16S = 0x0A,
    T8 = 0x13,
    T4 = 0x14,
    T8H = 0x1B,
    T4HL = 0x24,
    T4HH = 0x2C,
    Z32 = 0x30,
    Z24 = 0x31,
    Z16 = 0x32,
    Z16S = 0x3A,
};
}  // namespace psm
using psm::Psm;

// General register addresses.
namespace reg {
inline constexpr uint8_t PRIM = 0x00, RGBAQ = 0x01, ST = 0x02, UV = 0x03, XYZF2 = 0x04, XYZ2 = 0x05,
                         TEX0_1 = 0x06, TEX0_2 = 0x07, CLAMP_1 = 0x08, CLAMP_2 = 0x09, FOG = 0x0A,
                         XYZF3 = 0x0C, XYZ3 = 0x0D, TEX1_1 = 0x14, TEX1_2 = 0x15, TEX2_1 = 0x16,
                         TEX2_2 = 0x17, XYOFFSET_1 = 0x18, XYOFFSET_2 = 0x19, PRMODECONT = 0x1A,
                         PRMODE = 0x1B, TEXCLUT = 0x1C, SCANMSK = 0x22, MIPTBP1_1 = 0x34, MIPTBP1_2 = 0x35,
                         MIPTBP2_1 = 0x36, MIPTBP2_2 = 0x37, TEXA = 0x3B, FOGCOL = 0x3D, TEXFLUSH = 0x3F,
                         SCISSOR_1 = 0x40, SCISSOR_2 = 0x41, ALPHA_1 = 0x42, ALPHA_2 = 0x43, DIMX = 0x44,
                         DTHE = 0x45, COLCLAMP = 0x46, TEST_1 = 0x47, TEST_2 = 0x48, PABE = 0x49,
                         FBA_1 = 0x4A, FBA_2 = 0x4B, FRAME_1 = 0x4C, FRAME_2 = 0x4D, ZBUF_1 = 0x4E,
                         ZBUF_2 = 0x4F, BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52, TRXDIR = 0x53,
                         HWREG = 0x54, SIGNAL = 0x60, FINISH = 0x61, LABEL = 0x62, NOP = 0x7F;
}  // namespace reg

// Privileged register addresses.
namespace priv {
inline constexpr uint32_t PMODE = 0x12000000, SMODE1 = 0x12000010, SMODE2 = 0x12000020, SRFSH = 0x12000030,
                          SYNCH1 = 0x12000040, SYNCH2 = 0x12000050, SYNCV = 0x12000060, DISPFB1 = 0x12000070,
                          DISPLAY1 = 0x12000080, DISPFB2 = 0x12000090, DISPLAY2 = 0x120000A0,
                          EXTBUF = 0x120000B0, EXTDATA = 0x120000C0, EXTWRITE = 0x120000D0,
                          BGCOLOR = 0x120000E0, CSR = 0x12001000, IMR = 0x12001010, BUSDIR = 0x12001040,
                          SIGLBLID = 0x12001080;
}  // namespace priv

// CSR bits.
inline constexpr uint64_t kCsrSignal = 1u << 0, kCsrFinish = 1u << 1, kCsrHsInt = 1u << 2,
                          kCsrVsInt = 1u << 3, kCsrEdwInt = 1u << 4, kCsrFlush = 1u << 8, kCsrReset = 1u << 9,
                          kCsrNField = 1u << 12, kCsrField = 1u << 13;
// IMR mask bits (1: event does not interrupt).
inline constexpr uint64_t kImrSignal = 1u << 8, kImrFinish = 1u << 9, kImrHs = 1u << 10, kImrVs = 1u << 11,
                          kImrEdw = 1u << 12;

// A field of a 64-bit register: `width` bits from bit `shift`.
struct Field {
    uint8_t shift, width;
    constexpr uint64_t Low() const { return width >= 64 ? ~0ull : (1ull << width) - 1; }
    constexpr uint64_t Mask() const { return Low() << shift; }
    // The field's value in a register value.
    constexpr uint64_t Get(uint64_t reg) const { return (reg >> shift) & Low(); }
    // A value placed in the field (cut to the field's width).
    constexpr uint64_t Put(uint64_t value) const { return (value & Low()) << shift; }
    // The register value with the field replaced.
    constexpr uint64_t Set(uint64_t reg, uint64_t value) const { return (reg & ~Mask()) | Put(value); }
};

// The fields, register by register.
namespace prim {
inline constexpr Field PRIM{0, 3};
// The attribute bits IIP ... FIX as one field (PRMODE keeps the same ones).
inline constexpr Field ATTR{3, 8};
}  // namespace prim
// Attribute bits, as the ATTR field of PRIM and PRMODE holds them.
inline constexpr uint32_t kPrimIip = 1u << 0, kPrimTme = 1u << 1, kPrimFge = 1u << 2, kPrimAbe = 1u << 3,
                          kPrimAa1 = 1u << 4, kPrimFst = 1u << 5, kPrimCtxt = 1u << 6, kPrimFix = 1u << 7;
namespace rgbaq {
inline constexpr Field R{0, 8}, G{8, 8}, B{16, 8}, A{24, 8}, Q{32, 32}, RGBA{0, 32};
}
namespace st {
inline constexpr Field S{0, 32}, T{32, 32};
}
namespace uv {
inline constexpr Field U{0, 14}, V{16, 14};
}
namespace xyz {  // XYZ2, XYZ3; XYZF2, XYZF3 have Z 24 bits and F
inline constexpr Field X{0, 16}, Y{16, 16}, Z{32, 32}, ZF{32, 24}, F{56, 8};
}
namespace fog {
inline constexpr Field F{56, 8};
}
namespace tex0 {
inline constexpr Field TBP0{0, 14}, TBW{14, 6}, PSM{20, 6}, TW{26, 4}, TH{30, 4}, TCC{34, 1}, TFX{35, 2},
    CBP{37, 14}, CPSM{51, 4}, CSM{55, 1}, CSA{56, 5}, CLD{61, 3};
}
namespace tex1 {
inline constexpr Field LCM{0, 1}, MXL{2, 3}, MMAG{5, 1}, MMIN{6, 3}, MTBA{9, 1}, L{19, 2}, K{32, 12};
}
// Texture filters: TEX1 MMAG takes the first two, MMIN any.
inline constexpr uint32_t kFilterNearest = 0, kFilterLinear = 1, kFilterNearestMipNearest = 2,
                          kFilterNearestMipLinear = 3, kFilterLinearMipNearest = 4,
                          kFilterLinearMipLinear = 5;
// The filter fields of TEX1 (MMAG and MMIN) together.
inline constexpr uint64_t kTex1FilterMask = tex1::MMAG.Mask() | tex1::MMIN.Mask();
constexpr uint64_t Tex1Filter(uint32_t mmag, uint32_t mmin) {
    return tex1::MMAG.Put(mmag) | tex1::MMIN.Put(mmin);
}
namespace clamp {
inline constexpr Field WMS{0, 2}, WMT{2, 2}, MINU{4, 10}, MAXU{14, 10}, MINV{24, 10}, MAXV{34, 10};
}
namespace miptbp {  // MIPTBP1 (levels 1-3) and MIPTBP2 (levels 4-6)
inline constexpr Field TBP[3] = {{0, 14}, {20, 14}, {40, 14}};
inline constexpr Field TBW[3] = {{14, 6}, {34, 6}, {54, 6}};
}  // namespace miptbp
namespace texclut {
inline constexpr Field CBW{0, 6}, COU{6, 6}, COV{12, 10};
}
namespace texa {
inline constexpr Field TA0{0, 8}, AEM{15, 1}, TA1{32, 8};
}
namespace fogcol {
inline constexpr Field FCR{0, 8}, FCG{8, 8}, FCB{16, 8};
}
namespace xyoffset {
inline constexpr Field OFX{0, 16}, OFY{32, 16};
}
namespace scissor {
inline constexpr Field SCAX0{0, 11}, SCAX1{16, 11}, SCAY0{32, 11}, SCAY1{48, 11};
}
namespace alpha {
inline constexpr Field A{0, 2}, B{2, 2}, C{4, 2}, D{6, 2}, FIX{32, 8};
}
namespace dimx {  // entry (row i, column j) at bit 16 i + 4 j, 3 bits
constexpr Field Entry(int i, int j) { return {uint8_t(i * 16 + j * 4), 3}; }
}  // namespace dimx
namespace test {
inline constexpr Field ATE{0, 1}, ATST{1, 3}, AREF{4, 8}, AFAIL{12, 2}, DATE{14, 1}, DATM{15, 1}, ZTE{16, 1},
    ZTST{17, 2};
}
namespace frame {
inline constexpr Field FBP{0, 9}, FBW{16, 6}, PSM{24, 6}, FBMSK{32, 32};
}
namespace zbuf {
inline constexpr Field ZBP{0, 9}, PSM{24, 4}, ZMSK{32, 1};
}
namespace bitbltbuf {
inline constexpr Field SBP{0, 14}, SBW{16, 6}, SPSM{24, 6}, DBP{32, 14}, DBW{48, 6}, DPSM{56, 6};
}
namespace trxpos {
inline constexpr Field SSAX{0, 11}, SSAY{16, 11}, DSAX{32, 11}, DSAY{48, 11}, DIR{59, 2};
}
namespace trxreg {
inline constexpr Field RRW{0, 12}, RRH{32, 12};
}
namespace trxdir {
inline constexpr Field XDIR{0, 2};
}
namespace signal {  // SIGNAL and LABEL: the id and the mask of its bits to change
inline constexpr Field ID{0, 32}, IDMSK{32, 32};
}
// Privileged registers.
namespace csr {  // read side: FIFO state, revision and id of the chip
inline constexpr Field FIFO{14, 2}, REV{16, 8}, ID{24, 8};
}
namespace siglblid {
inline constexpr Field SIGID{0, 32}, LBLID{32, 32};
}
namespace pmode {
inline constexpr Field EN1{0, 1}, EN2{1, 1}, CRTMD{2, 3}, MMOD{5, 1}, AMOD{6, 1}, SLBG{7, 1}, ALP{8, 8};
}
namespace smode2 {
inline constexpr Field INT{0, 1}, FFMD{1, 1}, DPMS{2, 2};
}
namespace dispfb {
inline constexpr Field FBP{0, 9}, FBW{9, 6}, PSM{15, 5}, DBX{32, 11}, DBY{43, 11};
}
namespace display {
inline constexpr Field DX{0, 12}, DY{12, 11}, MAGH{23, 4}, MAGV{27, 2}, DW{32, 12}, DH{44, 11};
}
namespace bgcolor {
inline constexpr Field R{0, 8}, G{8, 8}, B{16, 8};
}

// Primitive types (PRIM).
inline constexpr uint32_t kPrimPoint = 0, kPrimLine = 1, kPrimLineStrip = 2, kPrimTriangle = 3,
                          kPrimTriangleStrip = 4, kPrimTriangleFan = 5, kPrimSprite = 6;
// Texture functions (TEX0 TFX).
inline constexpr uint32_t kTfxModulate = 0, kTfxDecal = 1, kTfxHighlight = 2, kTfxHighlight2 = 3;
// Texture wrap modes (CLAMP WMS and WMT).
inline constexpr uint32_t kWrapRepeat = 0, kWrapClamp = 1, kWrapRegionClamp = 2, kWrapRegionRepeat = 3;
// Alpha tests (TEST ATST) and what failing pixels keep (TEST AFAIL).
inline constexpr uint32_t kAtstNever = 0, kAtstAlways = 1, kAtstLess = 2, kAtstLequal = 3, kAtstEqual = 4,
                          kAtstGequal = 5, kAtstGreater = 6, kAtstNotequal = 7;
inline constexpr uint32_t kAfailKeep = 0, kAfailFbOnly = 1, kAfailZbOnly = 2, kAfailRgbOnly = 3;
// Depth tests (TEST ZTST).
inline constexpr uint32_t kZtstNever = 0, kZtstAlways = 1, kZtstGequal = 2, kZtstGreater = 3;
// Blend inputs (ALPHA): A, B and D the source or destination colour or zero
// (3 reads as zero too), C the source or destination alpha or FIX; FIX of
// 128 weighs by one.
inline constexpr uint32_t kBlendCs = 0, kBlendCd = 1, kBlendZero = 2;
inline constexpr uint32_t kBlendAs = 0, kBlendAd = 1, kBlendFix = 2;
inline constexpr uint32_t kBlendFixOne = 128;
// Half a line in XYOFFSET's OFY (1/16 pixel units): the odd-field offset of
// interlaced frame-mode drawing.
inline constexpr uint64_t kXyOffsetHalfLine = xyoffset::OFY.Put(8);

// Packers: register values from their fields.
// PRIM: primitive type and attribute bits (kPrimIip ...).
constexpr uint64_t Prim(uint32_t type, uint32_t attr = 0) {
    return prim::PRIM.Put(type) | prim::ATTR.Put(attr);
}
constexpr uint64_t Rgbaq(uint32_t r, uint32_t g, uint32_t b, uint32_t a, float q = 1.0f) {
    return rgbaq::R.Put(r) | rgbaq::G.Put(g) | rgbaq::B.Put(b) | rgbaq::A.Put(a) |
           rgbaq::Q.Put(std::bit_cast<uint32_t>(q));
}
constexpr uint64_t St(float s, float t) {
    return st::S.Put(std::bit_cast<uint32_t>(s)) | st::T.Put(std::bit_cast<uint32_t>(t));
}
constexpr uint64_t Uv(uint32_t u16, uint32_t v16) { return uv::U.Put(u16) | uv::V.Put(v16); }
// XYZ2/XYZ3: coordinates in 1/16 pixel.
constexpr uint64_t Xyz(uint32_t x16, uint32_t y16, uint32_t z) {
    return xyz::X.Put(x16) | xyz::Y.Put(y16) | xyz::Z.Put(z);
}
constexpr uint64_t Xyzf(uint32_t x16, uint32_t y16, uint32_t z, uint32_t f) {
    return xyz::X.Put(x16) | xyz::Y.Put(y16) | xyz::ZF.Put(z) | xyz::F.Put(f);
}
constexpr uint64_t Fog(uint32_t f) { return fog::F.Put(f); }
constexpr uint64_t Tex0(uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, uint32_t tcc,
                        uint32_t tfx, uint32_t cbp = 0, uint32_t cpsm = 0, uint32_t csm = 0, uint32_t csa = 0,
                        uint32_t cld = 0) {
    return tex0::TBP0.Put(tbp0) | tex0::TBW.Put(tbw) | tex0::PSM.Put(psm) | tex0::TW.Put(tw) |
           tex0::TH.Put(th) | tex0::TCC.Put(tcc) | tex0::TFX.Put(tfx) | tex0::CBP.Put(cbp) |
           tex0::CPSM.Put(cpsm) | tex0::CSM.Put(csm) | tex0::CSA.Put(csa) | tex0::CLD.Put(cld);
}
constexpr uint64_t Tex1(uint32_t lcm, uint32_t mxl, uint32_t mmag, uint32_t mmin, uint32_t mtba, uint32_t l,
                        uint32_t k) {
    return tex1::LCM.Put(lcm) | tex1::MXL.Put(mxl) | tex1::MMAG.Put(mmag) | tex1::MMIN.Put(mmin) |
           tex1::MTBA.Put(mtba) | tex1::L.Put(l) | tex1::K.Put(k);
}
constexpr uint64_t Clamp(uint32_t wms, uint32_t wmt, uint32_t minu, uint32_t maxu, uint32_t minv,
                         uint32_t maxv) {
    return clamp::WMS.Put(wms) | clamp::WMT.Put(wmt) | clamp::MINU.Put(minu) | clamp::MAXU.Put(maxu) |
           clamp::MINV.Put(minv) | clamp::MAXV.Put(maxv);
}
constexpr uint64_t Texa(uint32_t ta0, uint32_t aem, uint32_t ta1) {
    return texa::TA0.Put(ta0) | texa::AEM.Put(aem) | texa::TA1.Put(ta1);
}
constexpr uint64_t FogCol(uint32_t r, uint32_t g, uint32_t b) {
    return fogcol::FCR.Put(r) | fogcol::FCG.Put(g) | fogcol::FCB.Put(b);
}
// XYOFFSET: offsets in 1/16 pixel.
constexpr uint64_t XyOffset(uint32_t ofx16, uint32_t ofy16) {
    return xyoffset::OFX.Put(ofx16) | xyoffset::OFY.Put(ofy16);
}
constexpr uint64_t Scissor(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    return scissor::SCAX0.Put(x0) | scissor::SCAX1.Put(x1) | scissor::SCAY0.Put(y0) | scissor::SCAY1.Put(y1);
}
// ALPHA: (A - B) * C >> 7 + D, with FIX the fixed C.
constexpr uint64_t Alpha(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0) {
    return alpha::A.Put(a) | alpha::B.Put(b) | alpha::C.Put(c) | alpha::D.Put(d) | alpha::FIX.Put(fix);
}
constexpr uint64_t Test(uint32_t ate, uint32_t atst, uint32_t aref, uint32_t afail, uint32_t date,
                        uint32_t datm, uint32_t zte, uint32_t ztst) {
    return test::ATE.Put(ate) | test::ATST.Put(atst) | test::AREF.Put(aref) | test::AFAIL.Put(afail) |
           test::DATE.Put(date) | test::DATM.Put(datm) | test::ZTE.Put(zte) | test::ZTST.Put(ztst);
}
constexpr uint64_t Frame(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0) {
    return frame::FBP.Put(fbp) | frame::FBW.Put(fbw) | frame::PSM.Put(psm) | frame::FBMSK.Put(fbmsk);
}
// ZBUF: PSM is the Z format's low four bits (PSMZ32 0x30 ... PSMZ16S 0x3A).
constexpr uint64_t Zbuf(uint32_t zbp, uint32_t zpsm, uint32_t zmsk = 0) {
    return zbuf::ZBP.Put(zbp) | zbuf::PSM.Put(zpsm) | zbuf::ZMSK.Put(zmsk);
}
// The Z format a ZBUF value names (its PSM field holds the low four bits).
constexpr Psm ZbufPsm(uint64_t zbufValue) { return Psm(zbuf::PSM.Get(zbufValue) | psm::Z32); }
constexpr uint64_t BitBltBufReg(uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t dbp, uint32_t dbw,
                                uint32_t dpsm) {
    return bitbltbuf::SBP.Put(sbp) | bitbltbuf::SBW.Put(sbw) | bitbltbuf::SPSM.Put(spsm) |
           bitbltbuf::DBP.Put(dbp) | bitbltbuf::DBW.Put(dbw) | bitbltbuf::DPSM.Put(dpsm);
}
constexpr uint64_t TrxPosReg(uint32_t ssax, uint32_t ssay, uint32_t dsax, uint32_t dsay, uint32_t dir = 0) {
    return trxpos::SSAX.Put(ssax) | trxpos::SSAY.Put(ssay) | trxpos::DSAX.Put(dsax) | trxpos::DSAY.Put(dsay) |
           trxpos::DIR.Put(dir);
}
constexpr uint64_t TrxRegReg(uint32_t rrw, uint32_t rrh) {
    return trxreg::RRW.Put(rrw) | trxreg::RRH.Put(rrh);
}
constexpr uint64_t TexClut(uint32_t cbw, uint32_t cou, uint32_t cov) {
    return texclut::CBW.Put(cbw) | texclut::COU.Put(cou) | texclut::COV.Put(cov);
}
constexpr uint64_t Pmode(uint32_t en1, uint32_t en2, uint32_t mmod, uint32_t amod, uint32_t slbg,
                         uint32_t alp, uint32_t crtmd = 1) {
    return pmode::EN1.Put(en1) | pmode::EN2.Put(en2) | pmode::CRTMD.Put(crtmd) | pmode::MMOD.Put(mmod) |
           pmode::AMOD.Put(amod) | pmode::SLBG.Put(slbg) | pmode::ALP.Put(alp);
}
constexpr uint64_t Smode2(uint32_t interlace, uint32_t ffmd, uint32_t dpms = 0) {
    return smode2::INT.Put(interlace) | smode2::FFMD.Put(ffmd) | smode2::DPMS.Put(dpms);
}
constexpr uint64_t DispFb(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t dbx = 0, uint32_t dby = 0) {
    return dispfb::FBP.Put(fbp) | dispfb::FBW.Put(fbw) | dispfb::PSM.Put(psm) | dispfb::DBX.Put(dbx) |
           dispfb::DBY.Put(dby);
}
// DISPLAY: MAGH and MAGV are the magnifications minus one, DW and DH the
// sizes minus one (DW in clock units).
constexpr uint64_t Display(uint32_t dx, uint32_t dy, uint32_t magh, uint32_t magv, uint32_t dw, uint32_t dh) {
    return display::DX.Put(dx) | display::DY.Put(dy) | display::MAGH.Put(magh) | display::MAGV.Put(magv) |
           display::DW.Put(dw) | display::DH.Put(dh);
}
constexpr uint64_t BgColor(uint32_t r, uint32_t g, uint32_t b) {
    return bgcolor::R.Put(r) | bgcolor::G.Put(g) | bgcolor::B.Put(b);
}

// GIF tags: the first 64 bits (the second holds the register descriptors,
// four bits each, first register lowest).
namespace giftag {
inline constexpr Field NLOOP{0, 15}, EOP{15, 1}, PRE{46, 1}, PRIM{47, 11}, FLG{58, 2}, NREG{60, 4};
}
inline constexpr uint32_t kGifPacked = 0, kGifReglist = 1, kGifImage = 2;
// Register descriptors of PACKED data: A+D (address and data) and NOP.
inline constexpr uint64_t kGifAd = 0xE, kGifNop = 0xF;
// The register descriptors of a GIF tag's second 64 bits (PACKED or
// REGLIST): four bits each, the first register in the lowest bits. Takes
// register numbers (reg::...) or kGifAd / kGifNop; up to 16.
constexpr uint64_t GifRegs(std::initializer_list<uint64_t> regs) {
    uint64_t list = 0;
    int shift = 0;
    for (uint64_t r : regs) {
        list |= (r & 0xF) << shift;
        shift += 4;
    }
    return list;
}
constexpr uint64_t GifTag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg, bool pre = false,
                          uint32_t primValue = 0) {
    return giftag::NLOOP.Put(nloop) | giftag::EOP.Put(eop) | giftag::PRE.Put(pre) |
           giftag::PRIM.Put(primValue) | giftag::FLG.Put(flg) | giftag::NREG.Put(nreg);
}

static_assert(Frame(0, 16, 0) == 0x100000);
static_assert(Zbuf(0x100, 0xA, 1) == 0x10A000100ull);
static_assert(Scissor(0, 1023, 0, 1023) == 0x03FF000003FF0000ull);
static_assert(Test(0, 0, 0, 0, 0, 0, 1, 1) == 0x30000);
static_assert(Rgbaq(0, 0, 0, 0) == 0x3F80000000000000ull);
static_assert(GifTag(1, true, kGifPacked, 12) == (0x8001ull | uint64_t(12) << 60));
static_assert(GifRegs({reg::ST, reg::RGBAQ, reg::XYZF2}) == 0x412);
static_assert(ZbufPsm(Zbuf(0, psm::Z16S)) == psm::Z16S);

}  // namespace ps2::gs
