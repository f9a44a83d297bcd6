// The movie's display path.
#include "moviedisp.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/gs_regs.h"
#include "ps2/gs_lib.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/vif.h"

namespace movie {

namespace {

using ps2::dma::Tag;
using ps2::dma::TagHead;
namespace vif = ps2::vif;
namespace vu = ps2::vu;

// Written from both thread code and the two interrupt handlers, so its members are volatile.
FieldState gField;
SlotQueue gSlots;
// Aligned to the 64-byte data cache line. The decoder should reach it through SlotAddress, which
// goes by the uncached alias in gSlots.base.
alignas(64) uint8_t gSlotMemory[kSlots][kSlotBytes];
SlotList gLists[kSlots];
bool gListsBuilt = false;
// One block serves the lists of both slots. KickList patches it in place, so it must not be
// changed while VIF1 is still sending a list.
CallBlock gCall;
ProgramBlock gProgram;
int gImageWidth = kFieldWidth, gImageHeight = kFieldHeight;
// Base pages of the two field buffers. FieldHandler shows one while VU1 fills the other.
uint32_t gBufferPage[2] = {0, kBuf1Page};
uint32_t gDisplayX = 0;  // the first buffer column shown
sceGsDispEnv gDisp;
int gReleaseSema = -1;

// BT.601 studio range.
constexpr float kLumaScale = 1.164f, kLumaOffset = 16.0f, kCrToR = 1.596f, kCbToG = -0.391f, kCrToG = -0.813f,
                kCbToB = 2.018f, kChromaOffset = 128.0f;

namespace gs = ps2::gs;
constexpr uint64_t AdTag(uint32_t nloop, bool eop) { return gs::GifTag(nloop, eop, gs::kGifPacked, 1); }
constexpr uint64_t kAdRegs = gs::kGifAd;

// Lets the other threads of priority 16 run (see the player's Yield).
void DisplayYield() {
    SpinWait();
    RotateThreadReadyQueue(16);
}

// ---- VU1 routines

VuParams ReadParams(vu::Vu& v) {
    VuParams p;
    for (uint32_t q = 0; q < kVuParamQwords; ++q)
        memcpy(reinterpret_cast<uint8_t*>(&p) + q * 16, v.Q(kVuParams + q), 16);
    return p;
}

// Adding 0.5 before the truncating cast rounds to nearest: 100.6 becomes 101.1, then 101. Clamping
// comes before the cast because a float outside the range of uint8_t has no defined conversion.
uint8_t Clamp8(float f) { return uint8_t(std::clamp(f + 0.5f, 0.0f, 255.0f)); }

// Converts the field's eight lines (luma rows 0, 2, ... for field 0, 1, 3,
// ... for field 1) of the macroblock at kVuInput and kicks them as an image
// transfer into the field buffer.
void ConvertField(vu::Vu& v, int field) {
    // The macroblock number lives in VU memory and goes up by one per run. KickList starts it at
    // -1, so the run started by MSCAL, before any input is unpacked, only moves it to 0; the first
    // MSCNT then converts macroblock 0. The range test also stops runs past the picture and a
    // division by zero columns.
    VuParams p = ReadParams(v);
    const int32_t mb = p.counter;
    v.W(kVuParams)[1] = uint32_t(mb + 1);
    if (mb < 0 || uint32_t(mb) >= p.mbCount || p.mbCols == 0) return;
    uint8_t raw[kMbBytes];
    for (uint32_t q = 0; q < kVuInputQwords; ++q) memcpy(raw + q * 16, v.Q(kVuInput + q), 16);

    // Macroblocks come row by row. With 45 columns, number 46 is column 1, row 1. It lands at x
    // 16, y 8 for the first field, and at y 8 + 4096 / 16 = 264 for the second.
    const uint32_t mbx = uint32_t(mb) % p.mbCols, mby = uint32_t(mb) / p.mbCols;
    uint64_t* out = reinterpret_cast<uint64_t*>(v.Q(kVuOutput));
    // Four A+D registers follow. EOP stays off because the IMAGE tag below belongs to the same
    // packet and ends it.
    out[0] = AdTag(4, false);
    out[1] = kAdRegs;
    // The destination base is counted in 256-byte blocks and fbp in 8192-byte pages, hence the
    // factor 32.
    out[2] = gs::BitBltBufReg(0, 0, 0, p.fbp * 32, p.fbw, SCE_GS_PSMCT32);
    out[3] = gs::reg::BITBLTBUF;
    out[4] = gs::TrxPosReg(0, 0, mbx * 16, mby * 8 + p.yoffset16 / 16);
    out[5] = gs::reg::TRXPOS;
    out[6] = gs::TrxRegReg(16, 8);
    out[7] = gs::reg::TRXREG;
    out[8] = 0;  // TRXDIR host to local
    out[9] = gs::reg::TRXDIR;
    // 16 x 8 pixels of 4 bytes are 512 bytes, or 32 quadwords. They start at out + 12, after the
    // six quadwords of tags and registers.
    out[10] = gs::GifTag(32, true, gs::kGifImage, 0);  // 32 quadwords
    out[11] = 0;
    ConvertFieldPixels(raw, p, field, reinterpret_cast<uint8_t*>(out + 12));
    // The stub takes the packet's address from VI1, so the register has to be set before the stub
    // runs.
    v.SetVi(1, kVuOutput);
    vu::FindMicroprogram(kVuKickStub)(v);
}

void KickStub(vu::Vu& v) { v.XgKick(v.vi[1]); }
void Mode0First(vu::Vu& v) { ConvertField(v, 0); }
void Mode0Second(vu::Vu& v) { ConvertField(v, 1); }
// Field pictures: one program, the field comes with the parameters.
void Mode1(vu::Vu& v) { ConvertField(v, int(ReadParams(v).field & 1)); }
void Mode2First(vu::Vu& v) { ConvertField(v, 0); }
void Mode2Second(vu::Vu& v) { ConvertField(v, 1); }

const vu::MicroprogramRegistration kRegs[] = {
    {kVuKickStub, &KickStub, "movie kick stub"},
    {kVuMode0First, &Mode0First, "movie frame, first field"},
    {kVuMode0Second, &Mode0Second, "movie frame, second field"},
    {kVuMode1Field, &Mode1, "movie field picture"},
    {kVuMode1Spare, &Mode1, "movie field picture (second block)"},
    {kVuMode2First, &Mode2First, "movie interlaced frame, first field"},
    {kVuMode2Second, &Mode2Second, "movie interlaced frame, second field"},
};

// Indexed by PictureMode. Mode 1 has the same program in both tables, since it reads the field
// from the parameters that KickList fills in; the other modes have a program per field.
constexpr uint32_t kFirstProgram[3] = {kProgMode0First, kProgMode1, kProgMode2First};
constexpr uint32_t kSecondProgram[3] = {kProgMode0Second, kProgMode1, kProgMode2Second};

void InitBlocks() {
    // Conversion programs.
    const vu::Entry entries[] = {{kProgMode0First, kVuMode0First}, {kProgMode0Second, kVuMode0Second},
                                 {kProgMode1, kVuMode1Field},      {kProgMode1Spare, kVuMode1Spare},
                                 {kProgMode2First, kVuMode2First}, {kProgMode2Second, kVuMode2Second}};
    // QWC counts quadwords and a pair is 8 bytes, so 48 pairs make 24. The MPG code, which counts
    // pairs, sits in the tag's upper half and reaches the VIF only because the chain is sent with
    // TTE.
    gProgram.tag = {TagHead(ps2::dma::kEnd, kProgPairs / 2),
                    0,
                    {vif::Code(vif::kNop), vif::Code(vif::kMpg, kProgPairs, 0)}};
    vu::FillMicrocode(gProgram.pairs, kProgPairs, entries, std::size(entries));

    // Call block.
    gCall = {};
    // RET sends the 13 quadwords after the tag (224 - 16 bytes) and then returns to the list that
    // called the block. The words after the stub must follow one another exactly as VIF1 parses
    // them.
    gCall.tag = {TagHead(ps2::dma::kRet, (sizeof(CallBlock) - 16) / 16),
                 0,
                 {vif::Code(vif::kNop), vif::Code(vif::kMpg, 4, kStubPair)}};
    gCall.stub[0] = vu::MarkerPair(kVuKickStub);
    gCall.stub[1] = vu::NopPair();
    gCall.stub[2] = vu::NopPair();
    gCall.stub[3] = vu::EndPair();
    gCall.strow[0] = vif::Code(vif::kStrow);
    gCall.stcol[0] = vif::Code(vif::kStcol);
    // Word 0 of each array is the VIF code; the four data words it consumes follow.
    for (int i = 1; i < 5; ++i) gCall.strow[i] = gCall.stcol[i] = 0x80;
    gCall.stcycl = vif::Stcycl(4, 4);
    gCall.unpack = vif::Unpack(vif::kV4_32, kVuParamQwords, kVuParams);
    // mbCols and mbCount stay 0 from the clearing above until BuildPacketLists fills them in, and
    // until then ConvertField draws nothing.
    gCall.params.counter = -1;
    gCall.params.fbp = 0;
    gCall.params.fbw = kBufWidthPages;
    gCall.params.lumaScale = kLumaScale;
    gCall.params.lumaOffset = kLumaOffset;
    gCall.params.crToR = kCrToR;
    gCall.params.cbToG = kCbToG;
    gCall.params.crToG = kCrToG;
    gCall.params.cbToB = kCbToB;
    gCall.params.chromaOffset = kChromaOffset;
    gCall.params.alpha = 128.0f;
    gCall.mscal = vif::Code(vif::kMscal, 0, kFirstProgram[0]);
}

// QWC is cleared so that the channel begins by fetching the tag at TADR instead of first sending
// leftover quadwords. CHCR comes last because its STR bit starts the transfer.
void SendVif1Chain(const void* first) {
    WriteHwReg(D1_CHCR + D_TADR_OFF, ToAddr(first));
    WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
    WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_TTE | D_CHCR_STR);
}

// Reads gDisplayX when called, so a column set by BuildPacketLists shows from the next
// SelectDisplayBuffer on.
uint64_t DispFb(uint32_t page) { return gs::DispFb(page, kBufWidthPages, SCE_GS_PSMCT32, gDisplayX); }

// Rewrites the shared call block and then sends the slot's list, which stays as built. The same
// list thus serves both fields; only program, line offset and field differ. VIF1 must be idle,
// which FieldHandler checks first.
void KickList(int slot, uint32_t program, uint32_t yoffset16, uint32_t field) {
    gCall.params.yoffset16 = yoffset16;
    gCall.params.counter = -1;
    gCall.params.field = field;
    gCall.mscal = vif::Code(vif::kMscal, 0, program);
    SendVif1Chain(&gLists[slot].tags[0]);
}

}  // namespace

// ---- the colour conversion

void ConvertFieldPixelsPlain(const uint8_t* mb, const VuParams& p, int field, uint8_t* out) {
    // Planes lie one after the other: 256 bytes of luma, 64 of Cb, 64 of Cr. With chroma at 128,
    // luma 16 gives 0 and luma 235 gives 1.164 * 219 = 254.9, rounded to 255.
    const uint8_t* y = mb;
    const uint8_t* cb = mb + 256;
    const uint8_t* cr = mb + 320;
    const uint32_t alpha = uint32_t(p.alpha);
    for (int r = 0; r < 8; ++r) {
        const int sr = 2 * r + field;
        // Comes to r for either field: r = 3 reads luma row 6 or 7 and chroma row 3 both times.
        // Each field therefore uses all eight chroma rows.
        const int cr_row = sr / 2;
        for (int x = 0; x < 16; ++x) {
            const float fy = p.lumaScale * (float(y[sr * 16 + x]) - p.lumaOffset);
            const float fcb = float(cb[cr_row * 8 + x / 2]) - p.chromaOffset;
            const float fcr = float(cr[cr_row * 8 + x / 2]) - p.chromaOffset;
            // Red goes in the lowest byte and alpha in the highest, the PSMCT32 layout.
            const uint32_t pix = uint32_t(Clamp8(fy + p.crToR * fcr)) |
                                 uint32_t(Clamp8(fy + p.cbToG * fcb + p.crToG * fcr)) << 8 |
                                 uint32_t(Clamp8(fy + p.cbToB * fcb)) << 16 | alpha << 24;
            memcpy(out + (r * 16 + x) * 4, &pix, 4);
        }
    }
}

// Four pixels a step: the same single-precision sums, in the same order,
// as ConvertFieldPixelsPlain takes them, so every byte comes out the same.
// The rounding's clamp is a max and a min (a sum below 0 becomes 0, above
// 255 becomes 255), and the conversion to an integer truncates.
void ConvertFieldPixels(const uint8_t* mb, const VuParams& p, int field, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 scale = _mm_set1_ps(p.lumaScale), luma_off = _mm_set1_ps(p.lumaOffset);
    const __m128 chroma_off = _mm_set1_ps(p.chromaOffset);
    const __m128 cr_r = _mm_set1_ps(p.crToR), cb_g = _mm_set1_ps(p.cbToG), cr_g = _mm_set1_ps(p.crToG);
    const __m128 cb_b = _mm_set1_ps(p.cbToB);
    const __m128 half = _mm_set1_ps(0.5f), lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f);
    const __m128i alpha = _mm_set1_epi32(int32_t(uint32_t(p.alpha) << 24));
    // Bytes 4k to 4k + 3 of a 16-byte vector as floats.
    auto floats = [&](__m128i b, int k) {
        // Widens in two steps, bytes to words to dwords. For k = 2 the upper eight bytes become
        // words, and the lower four of these, bytes 8 to 11, become floats.
        const __m128i w = k < 2 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
        return _mm_cvtepi32_ps(k & 1 ? _mm_unpackhi_epi16(w, zero) : _mm_unpacklo_epi16(w, zero));
    };
    auto byte = [&](__m128 f) {
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_add_ps(f, half), lo), hi));
    };
    for (int r = 0; r < 8; ++r) {
        const int sr = 2 * r + field;
        const int cr_row = sr / 2;
        const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb + sr * 16));
        // Each chroma sample for its two pixels.
        const __m128i cbv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mb + 256 + cr_row * 8));
        // Loads just 8 bytes. The last Cr row starts at 320 + 56 = 376, so a 16-byte load would
        // run past the 384-byte macroblock.
        const __m128i crv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mb + 320 + cr_row * 8));
        // Pairing a row with itself gives c0 c0 c1 c1 and so on, the same choice as x / 2 in the
        // plain form: pixels 4 to 7 take samples 2, 2, 3, 3.
        const __m128i cb2 = _mm_unpacklo_epi8(cbv, cbv), cr2 = _mm_unpacklo_epi8(crv, crv);
        for (int k = 0; k < 4; ++k) {
            const __m128 fy = _mm_mul_ps(scale, _mm_sub_ps(floats(yv, k), luma_off));
            const __m128 fcb = _mm_sub_ps(floats(cb2, k), chroma_off);
            const __m128 fcr = _mm_sub_ps(floats(cr2, k), chroma_off);
            const __m128i red = byte(_mm_add_ps(fy, _mm_mul_ps(cr_r, fcr)));
            const __m128i green =
                byte(_mm_add_ps(_mm_add_ps(fy, _mm_mul_ps(cb_g, fcb)), _mm_mul_ps(cr_g, fcr)));
            const __m128i blue = byte(_mm_add_ps(fy, _mm_mul_ps(cb_b, fcb)));
            // Each lane holds 0 to 255 after the clamp, so the shifted colours cannot overlap and
            // a plain OR packs them.
            const __m128i pix = _mm_or_si128(_mm_or_si128(red, _mm_slli_epi32(green, 8)),
                                             _mm_or_si128(_mm_slli_epi32(blue, 16), alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (r * 16 + k * 4) * 4), pix);
        }
    }
}

// ---- set-up

void DisplaySetup(int width, int height) {
    gField.active = false;
    gField.fields = 0;
    gField.lateFields = 0;
    gField.releasePending = false;
    gField.mode = kModeFrame;
    gImageWidth = width;
    gImageHeight = height;
    gBufferPage[0] = 0;
    gBufferPage[1] = uint32_t((width + 63) / 64) * uint32_t((height + 31) / 32);
    gSlots.base = UNCACHED(&gSlotMemory[0][0]);
    gSlots.write = 0;
    gSlots.count = 0;
    for (auto& s : gSlots.status) s = kSlotFree;
    // InitBlocks clears the call block, macroblock counts included, so BuildPacketLists has to run
    // after this function and again after each new set-up.
    gListsBuilt = false;
    InitBlocks();

    // Interlaced frame mode (FFMD 1) whatever mode the menu left behind:
    // each field shows kShownLines of its own field buffer whole, one buffer
    // line on two picture lines, a 640 x 448 picture.
    gDisplayX = 0;
    sceGsSetDefDispEnv(&gDisp, SCE_GS_PSMCT32, kShownWidth, kShownLines, 0, 0);
    gDisp.smode2 = gs::Smode2(SCE_GS_INTERLACE, SCE_GS_FRAME);
    // DH holds the height less one: 2 * 224 - 1 = 447 for 448 lines.
    gDisp.display = gs::display::DH.Set(gDisp.display, 2 * kShownLines - 1);
    gDisp.dispfb = DispFb(gBufferPage[0]);
    sceGsPutDispEnv(&gDisp);
    // Each call waits for a vertical blank, so set-up blocks its thread for 24 of them, about 0.4
    // seconds at 60 Hz.
    for (int i = 0; i < 24; ++i) sceGsSyncV(0);

    alignas(16) static uint64_t draw[7][2];
    const uint32_t fbw = uint32_t(width + 63) / 64;
    // The count must match the register rows that follow, here draw[1] to draw[6].
    draw[0][0] = AdTag(6, true);
    draw[0][1] = kAdRegs;
    draw[1][0] = 1;  // PRMODECONT: take the attributes from PRIM
    draw[1][1] = ps2::gs::reg::PRMODECONT;
    draw[2][0] = gs::Frame(0, fbw, SCE_GS_PSMCT32);
    draw[2][1] = ps2::gs::reg::FRAME_1;
    draw[3][0] = gs::Test(0, 0, 0, 0, 0, 0, 1, SCE_GS_ZALWAYS);
    draw[3][1] = ps2::gs::reg::TEST_1;
    draw[4][0] = gs::Scissor(0, uint32_t(width - 1), 0, 2047);
    draw[4][1] = ps2::gs::reg::SCISSOR_1;
    draw[5][0] = 0;
    draw[5][1] = ps2::gs::reg::XYOFFSET_1;
    draw[6][0] = 0;
    draw[6][1] = ps2::gs::reg::CLAMP_1;
    sceGsPutDrawEnv(reinterpret_cast<const sceGifTag*>(draw));

    // The conversion programs into VU1 micro memory.
    SendVif1Chain(&gProgram);
    // The programs must be in micro memory before a list's MSCAL starts one.
    ps2::dma::Wait(1);
}

// Draws one flat sprite from the top of the frame over both buffers, relying on the frame, scissor
// and zero offset from DisplaySetup. For a height of 240 it covers 8 * 64 + 3 * 240 = 1232 lines;
// the two buffers take up the first 512.
void DisplayClear(uint32_t rgba) {
    alignas(16) static uint64_t clear[5][2];
    const uint32_t lines = uint32_t((gImageHeight + 31) / 32) * 64 + 3 * uint32_t(gImageHeight);
    clear[0][0] = AdTag(4, true);
    clear[0][1] = kAdRegs;
    clear[1][0] = gs::Prim(gs::kPrimSprite);
    clear[1][1] = ps2::gs::reg::PRIM;
    clear[2][0] = rgba;
    clear[2][1] = ps2::gs::reg::RGBAQ;
    clear[3][0] = 0;
    clear[3][1] = ps2::gs::reg::XYZ2;
    // Vertex coordinates have four fraction bits, hence the shifts. The second XYZ2 write
    // completes the sprite and draws it; its right and bottom edges are exclusive.
    clear[4][0] = gs::Xyz(uint32_t(gImageWidth) << 4, lines << 4, 0);
    clear[4][1] = ps2::gs::reg::XYZ2;
    sceGsPutDrawEnv(reinterpret_cast<const sceGifTag*>(clear));
}

void SelectDisplayBuffer(int which) {
    gDisp.dispfb = DispFb(gBufferPage[which & 1]);
    WriteHwReg64(ps2::gs::priv::DISPFB2, gDisp.dispfb);
}

void StartDisplay() {
    // The counters are cleared before active is set, because FieldHandler starts counting and
    // kicking lists as soon as it sees the flag.
    sceGsSyncV(0);
    gField.fields = 0;
    gField.lateFields = 0;
    gField.active = true;
}

// Must run in a thread, as it yields while VIF1 is busy. The signal at the end wakes a thread that
// waits for a slot, so a waiter must not take the wake-up as proof that one is free.
void StopDisplay() {
    while (ps2::dma::Busy(1)) DisplayYield();
    gField.active = false;
    if (gReleaseSema >= 0) SignalSema(gReleaseSema);
}

bool DisplayActive() { return gField.active; }

void ResetDisplay() {
    // Cleared first, so that FieldHandler leaves the queue alone while it is emptied. Dropping
    // releasePending keeps a late FINISH from releasing a picture queued after the reset.
    gField.active = false;
    gField.releasePending = false;
    SelectDisplayBuffer(0);
    gSlots.write = 0;
    gSlots.count = 0;
    for (auto& s : gSlots.status) s = kSlotFree;
}

// ---- slots

uint8_t* SlotAddress(int slot) { return gSlots.base + size_t(slot) * kSlotBytes; }

// Reserves nothing: repeated calls give the same slot until MarkDecoded moves write on. The count
// test matters because FieldHandler marks a slot free while its second field is still being sent;
// the slot stays counted until FINISH.
int TakeFreeSlot() {
    if (gSlots.count >= gSlots.size) return -1;
    const int s = gSlots.write;
    return gSlots.status[s] == kSlotFree ? s : -1;
}

void MarkDecoded(int slot) {
    gSlots.status[slot] = kSlotDecoded;
    gSlots.write = (slot + 1) % gSlots.size;
    // GsFinishHandler lowers the same count. Without the mask, an interrupt between the read and
    // the write would lose its decrement: 1 is read, the handler stores 0, and 2 is written
    // instead of 1.
    DIntr();
    gSlots.count = gSlots.count + 1;
    EIntr();
}

int OldestDecoded() {
    if (gSlots.count == 0) return -1;
    // Steps back count slots from write. With write 0 and count 1 this is (0 - 1 + 2) % 2 = 1;
    // adding size keeps the remainder from going negative.
    return (gSlots.write - gSlots.count + gSlots.size) % gSlots.size;
}

// Changes count without masking interrupts, as it is called from GsFinishHandler. A caller in a
// thread would have to mask them itself.
void ReleaseSlot() {
    const int s = OldestDecoded();
    if (s < 0) return;
    gSlots.status[s] = kSlotFree;
    gSlots.count = gSlots.count - 1;
}

int DecodedCount() { return gSlots.count; }

// ---- packet lists

void BuildPacketLists(int width, int height) {
    // Rounds up to whole macroblocks and clamps to what a slot holds. 640 x 448 gives 40 * 28 =
    // 1120, and 720 x 480 the full 45 * 30 = 1350. The height is that of the whole picture, not of
    // a field.
    const uint32_t cols = uint32_t(std::clamp((width + 15) / 16, 1, kMbCols));
    const uint32_t rows = uint32_t(std::clamp((height + 15) / 16, 1, kMbRows));
    const uint32_t count = cols * rows;
    gCall.params.mbCols = cols;
    gCall.params.mbCount = count;
    // The pictures stand at the buffers' left edge.
    gDisplayX = DisplayX(width);
    for (int s = 0; s < kSlots; ++s) {
        SlotList& l = gLists[s];
        l.tags[0] = {
            TagHead(ps2::dma::kCall, 0), ToAddr(&gCall), {vif::Code(vif::kNop), vif::Code(vif::kNop)}};
        for (uint32_t i = 0; i < count; ++i) {
            // Each tag's MSCNT converts the macroblock unpacked by the tag before it, then UNPACK
            // loads the next into the same VU input area. The first tag has a NOP, since nothing
            // has been loaded yet.
            l.tags[1 + i] = {TagHead(ps2::dma::kRef, kVuInputQwords),
                             ToAddr(SlotAddress(s) + i * kMbBytes),
                             {i ? vif::Code(vif::kMscnt) : vif::Code(vif::kNop),
                              vif::Unpack(vif::kV4_32, kVuInputQwords, kVuInput)}};
        }
        // Converts the last macroblock, which has no REF tag after it to do so, then passes the
        // two quadwords of the FINISH packet to the GS with DIRECT.
        l.tags[1 + count] = {TagHead(ps2::dma::kEnd, sizeof(FinishPacket) / 16),
                             0,
                             {vif::Code(vif::kMscnt), vif::Code(vif::kDirect, 0, sizeof(FinishPacket) / 16)}};
        // The END tag's data follows it.
        auto* after =
            reinterpret_cast<FinishPacket*>(reinterpret_cast<uint8_t*>(l.tags) + (2 + count) * sizeof(Tag));
        after->giftag[0] = AdTag(1, true);
        after->giftag[1] = kAdRegs;
        after->finish[0] = 0;
        after->finish[1] = ps2::gs::reg::FINISH;
    }
    gListsBuilt = true;
}

bool PacketListsBuilt() { return gListsBuilt; }
// The clamp keeps the value a valid index into the program tables. FieldHandler reads it at each
// field, so a change applies from the next list kicked.
void SetPictureMode(int mode) { gField.mode = std::clamp(mode, 0, 2); }

// ---- interrupt side

void FieldHandler() {
    // Recorded even while the display is inactive, so Fields() keeps reporting the current field.
    gField.gsField = (ReadHwReg64(ps2::gs::priv::CSR) & ps2::gs::kCsrField) ? 1 : 0;
    if (!gField.active) return;
    gField.fields = gField.fields + 1;
    // A list still on its way puts the picture off without counting as a late field. Its status is
    // unchanged, so it waits for the next field of the right parity.
    if (ps2::dma::Busy(1) || ps2::dma::Busy(2)) return;
    const int s = OldestDecoded();
    if (s < 0) {
        gField.lateFields = gField.lateFields + 1;
        return;
    }
    const int mode = gField.mode;
    // A picture starts on field 1 only: buffer 1 is shown while the first field is converted into
    // buffer 0. The following field 0 shows buffer 0 and fills buffer 1, which the next field 1
    // displays. The buffer being written is thus not the one on screen.
    if (gField.gsField == 1 && gSlots.status[s] == kSlotDecoded) {
        SelectDisplayBuffer(1);
        KickList(s, kFirstProgram[mode], 0, 0);
        gSlots.status[s] = kSlotFirstShown;
    } else if (gField.gsField == 0 && gSlots.status[s] == kSlotFirstShown) {
        SelectDisplayBuffer(0);
        KickList(s, kSecondProgram[mode], kSecondFieldParam, 1);
        // The DMA still reads the slot here, so count is left alone; the FINISH at the end of this
        // list completes the release.
        gSlots.status[s] = kSlotFree;
        gField.releasePending = true;
    }
}

int GsFinishHandler(int) {
    // Writing 1 to the FINISH bit acknowledges the event, so that the next one can be seen.
    WriteHwReg64(ps2::gs::priv::CSR, ps2::gs::kCsrFinish);
    // Both lists of a picture end in FINISH, but only the second field's sets releasePending, so
    // the slot survives the first. The release precedes the signal so that the woken thread finds
    // the slot free.
    if (gField.releasePending) {
        ReleaseSlot();
        gField.releasePending = false;
        if (gReleaseSema >= 0) iSignalSema(gReleaseSema);
    }
    return 0;
}

// The handler and StopDisplay keep using the id, and neither set-up nor reset clears it, so pass
// -1 before deleting the semaphore.
void SetSlotReleaseSema(int sema) { gReleaseSema = sema; }

const FieldState& Fields() { return gField; }
const CallBlock& CurrentCallBlock() { return gCall; }

}  // namespace movie
