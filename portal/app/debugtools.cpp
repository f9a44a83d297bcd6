/*
 * Reads rectangles of GS memory back over VIF1, builds TGA screenshots from them, prints VU1 state
 * and draws profile meters. SaveScreen and SaveMovieScreen each hand WriteTga a function that
 * reads one display line through ReadBack, so a picture is made of 640-pixel transfers. ReadBack
 * waits for the hardware and keeps its packet in static storage, as WriteTga does its row buffers,
 * so neither may be entered twice at the same time. The meters share ProfileMeter, which turns
 * frame records into columns; CpuMeter and MemMeter supply the part values, scale and colours.
 */
#include "debugtools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "display.h"
#include "procs.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/fileio.h"
#include "ps2/gif.h"
#include "ps2/gs_mem.h"
#include "ps2/gs_regs.h"
#include "ps2/gs_transfer.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/vif.h"
#include "ps2/vu.h"
#include "renderer.h"
#include "vram.h"
#include "vupacket.h"

namespace gs = ps2::gs;

namespace {

// VIF1_STAT's FIFO direction bit: set, the FIFO runs from VIF1 to memory.
constexpr uint32_t kVifStatFdr = 0x00800000;
constexpr int kReadBackErrorLine = 74;
// Polls of CSR before a FINISH that never comes counts as a failure.
constexpr int kFinishPolls = 1 << 20;

// The 0 for other formats makes the quadword count 0, which ReadBack then refuses.
int BitsPerPixel(int psm) {
    switch (gs::Psm(psm)) {
    case gs::Psm::CT32: return 32;
    case gs::Psm::CT24: return 24;
    case gs::Psm::CT16: return 16;
    case gs::Psm::T8: return 8;
    default: return 0;
    }
}

// Packed A+D layout: the 64-bit value fills the two low words and the register's address goes in
// the third.
ps2::dma::Qword AdQuad(uint8_t reg, uint64_t value) {
    return ps2::dma::Qword{{uint32_t(value), uint32_t(value >> 32), reg, 0}};
}

// A short write counts as a failure, not just a negative result.
bool WriteAll(int fd, const void* data, int bytes) { return sceWrite(fd, data, bytes) == bytes; }

// Writes a TGA of `rows` rows of 640 pixels, bottom row first; `readRow`
// fills a row of GS pixels for a display line.
template <typename ReadRow>
bool WriteTga(const char* path, int rows, const ReadRow& readRow) {
    printf("saving vram to %s...\n", path);
    int fd = sceOpen(path, SCE_WRONLY | SCE_CREAT | SCE_TRUNC);
    if (fd < 0) return false;
    TgaHeader header;
    header.width = kScreenWidth;
    header.height = uint16_t(rows);
    bool ok = WriteAll(fd, &header, sizeof header);
    // One row is 2560 bytes, exactly 40 cache lines of 64, so invalidating it after the DMA
    // touches no neighbouring data.
    alignas(64) static uint8_t gsRow[kScreenWidth * 4];
    static uint8_t tgaRow[kScreenWidth * 4];
    for (int y = rows - 1; ok && y >= 0; --y) {
        ok = readRow(y, gsRow);
        GsRowToTga(gsRow, tgaRow, kScreenWidth);
        ok = ok && WriteAll(fd, tgaRow, sizeof tgaRow);
    }
    ok = ok && WriteAll(fd, kTgaFooter, sizeof kTgaFooter);
    // The close stands before "&& ok" so that it also runs after a failed row or write.
    ok = sceClose(fd) >= 0 && ok;
    printf("vram dump complete.\n");
    return ok;
}

}  // namespace

uint32_t ReadBackQwords(int psm, int width, int height) {
    int bits = BitsPerPixel(psm);
    if (bits == 0 || width <= 0 || height <= 0) return 0;
    // The division drops a partial quadword: 640 x 1 pixels of 32 bits give 160, while 3 x 1 give
    // 0.
    return uint32_t(uint64_t(width) * uint64_t(height) * uint64_t(bits) / 128);
}

bool ReadBack(uint32_t sbp, int psm, int x, int y, int width, int height, int bufferWidth, void* dest) {
    // Negative sizes become 0 and end in the silent refusal below. A whole 640 x 448 frame of 32
    // bits would be 71680 quadwords, over the limit of 32767, hence the row-wise screenshots.
    uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    uint64_t qwc = pixels * uint64_t(BitsPerPixel(psm)) / 128;
    // The transfer's count lives in a GIF tag's loop field: a larger one
    // cannot be asked for, and is refused rather than truncated.
    if (qwc > kReadBackMaxQwords) {
        printf("ERROR: Texture QWC is greater then GIFTAG_NLOOP! line:(%d), file:(%s)\n", kReadBackErrorLine,
               "dump");
        return false;
    }
    if (qwc == 0) return false;

    uint32_t savedMode = ReadHwReg(GIF_MODE);
    uint64_t savedImr = ReadHwReg64(gs::priv::IMR);
    // FINISH is masked while the CSR poll below watches for it, so no interrupt is raised for it.
    WriteHwReg64(gs::priv::IMR, savedImr | gs::kImrFinish);
    WriteHwReg64(gs::priv::CSR, gs::kCsrFinish);  // clears an old FINISH event

    constexpr uint32_t kRegs = 5;
    alignas(16) static ps2::dma::Qword packet[2 + kRegs];
    namespace vif = ps2::vif;
    // The three NOPs put DIRECT in the last word, so its data starts on the next quadword. Its
    // count of 6 is the GIF tag plus five register writes and must follow kRegs.
    packet[0] = ps2::dma::Qword{{vif::Code(vif::kNop), vif::Code(vif::kNop), vif::Code(vif::kNop),
                                 vif::Code(vif::kDirect, 0, 1 + kRegs)}};
    uint64_t tag = gs::GifTag(kRegs, true, gs::kGifPacked, 1);
    packet[1] = ps2::dma::Qword{{uint32_t(tag), uint32_t(tag >> 32), uint32_t(gs::kGifAd), 0}};
    packet[2] =
        AdQuad(gs::reg::BITBLTBUF, gs::BitBltBufReg(sbp, uint32_t(bufferWidth), uint32_t(psm), 0, 0, 0));
    packet[3] = AdQuad(gs::reg::TRXPOS, gs::TrxPosReg(uint32_t(x), uint32_t(y), 0, 0));
    packet[4] = AdQuad(gs::reg::TRXREG, gs::TrxRegReg(uint32_t(width), uint32_t(height)));
    // FINISH goes ahead of TRXDIR, which starts the transfer: the event marks the end of earlier
    // drawing and does not depend on data that nothing is taking yet.
    packet[5] = AdQuad(gs::reg::FINISH, 0);
    packet[6] = AdQuad(gs::reg::TRXDIR, uint64_t(gs::TrxDir::LocalToHost));
    // The packet was built through the data cache; it must be written back before the DMA reads
    // memory.
    FlushCache(0);
    sceDmaChan* vif1 = sceDmaGetChan(DMAC_VIF1);
    sceDmaSendN(vif1, packet, 2 + kRegs);
    sceDmaSync(vif1, 0, 0);
    printf(" 5 GS registers set\n");

    bool finished = false;
    for (int i = 0; i < kFinishPolls && !finished; ++i)
        finished = ReadHwReg64(gs::priv::CSR) & gs::kCsrFinish;
    if (finished) printf(" Finish event complete\n");

    // VIF1 and the GS bus are turned round after the packet has gone out, since the packet itself
    // used this path in the normal direction.
    WriteHwReg(VIF1_STAT, kVifStatFdr);
    WriteHwReg64(gs::priv::BUSDIR, 1);
    printf(" Changed VIF1 and GS direction complete\n");

    bool moved = false;
    // Without the FINISH event no DMA is started, but the directions and masks below are still put
    // back.
    if (finished) {
        vif1->madr = ToAddr(dest);
        vif1->qwc = uint32_t(qwc);
        // Setting STR starts the channel, so address and count have to be in place before it.
        vif1->chcr = D_CHCR_MOD_NORMAL | D_CHCR_STR;  // DIR clear: into memory
        moved = sceDmaSync(vif1, 0, 0) == 0;
        // The DMA wrote behind the cache; stale lines would otherwise hide the new pixels from the
        // CPU.
        InvalidDCache(dest, static_cast<uint8_t*>(dest) + qwc * 16);
        printf(" Transferred:(%d) QW from GS -> MEM complete\n", int(qwc));
    }

    WriteHwReg(VIF1_STAT, 0);
    WriteHwReg64(gs::priv::BUSDIR, 0);
    // The event is cleared before the old mask returns, or a FINISH left pending could raise its
    // interrupt.
    WriteHwReg64(gs::priv::CSR, gs::kCsrFinish);
    WriteHwReg64(gs::priv::IMR, savedImr);
    printf(" Restore VIF1 and GS direction complete\n");
    WriteHwReg(GIF_MODE, savedMode);
    printf(" Restore PATH3 direction complete\n");
    return finished && moved;
}

void GsRowToTga(const uint8_t* gs, uint8_t* tga, int pixels) {
    for (int i = 0; i < pixels; ++i) {
        const uint8_t* s = gs + 4 * i;
        uint8_t* d = tga + 4 * i;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        // Alpha 0x40 becomes 0x80; 0x80 doubles to 256 and is held at 255.
        d[3] = uint8_t(std::min(2 * int(s[3]), 0xFF));
    }
}

bool SaveScreen(const char* path) {
    // The address is taken once, so the rows all come from the same buffer even if the display
    // swaps during the save.
    uint32_t tbp = GetFrontBufferTbp();
    return WriteTga(path, kScreenHeight, [tbp](int y, uint8_t* row) {
        return ReadBack(tbp, int(gs::Psm::CT32), 0, y, kScreenWidth, 1, kScreenWidth / 64, row);
    });
}

bool SaveMovieScreen(const char* path) {
    // Both field buffers lie in one frame 768 pixels wide, the second 256
    // lines below the first; the picture starts 40 pixels in.
    constexpr int kBufferWidth = 768 / 64;
    constexpr int kSecondField = 256;
    constexpr int kLeft = 40;
    return WriteTga(path, kMovieScreenHeight, [](int y, uint8_t* row) {
        int line = y / 2 + (y & 1 ? kSecondField : 0);
        return ReadBack(0, int(gs::Psm::CT32), kLeft, line, kScreenWidth, 1, kBufferWidth, row);
    });
}

// ---- VU1

void Vu1Upload(const void* data, uint32_t vuAddr, uint32_t count) { WriteVu1Data(data, vuAddr, count); }
void Vu1Upload4(const void* data, uint32_t vuAddr) { WriteVu1Data(data, vuAddr, 4); }

// ---- dumps

void DumpVramPages() { VramDump(); }

void DumpVu1Memory() {
    // 1024 quadwords of 16 bytes cover the 16 KB of VU1 data memory.
    for (uint32_t q = 0; q < 1024; ++q) {
        uint32_t a = ps2::vu::VU1_MEM + q * 16;
        printf("VU1Mem %4x: %08x %08x %08x %08x\n", q, ReadHwReg(a), ReadHwReg(a + 4), ReadHwReg(a + 8),
               ReadHwReg(a + 12));
    }
}

// Only VF and VI names are written to `buf`; the others are literals. Callers must use the
// returned pointer, which for VF and VI lives as long as `buf`.
const char* Vu1RegisterName(int n, char buf[8]) {
    if (n >= 0 && n < 32) {
        snprintf(buf, 8, "VF%02d", n);
        return buf;
    }
    if (n >= 32 && n < 48) {
        snprintf(buf, 8, "VI%02d", n - 32);
        return buf;
    }
    switch (n) {
    case kVu1RegStatus: return "STAT";
    case kVu1RegMac: return "MAC ";
    case kVu1RegClip: return "CLIP";
    case kVu1RegR: return "R   ";
    case kVu1RegI: return "I   ";
    case kVu1RegQ: return "Q   ";
    case kVu1RegP: return "P   ";
    case kVu1RegTpc: return "TPC ";
    default: return "????";
    }
}

void FormatVu1Real(uint32_t bits, char* out, size_t size) {
    constexpr uint32_t kDead = 0xDEADDEAD;
    if (bits == kDead) {
        snprintf(out, size, "---DEAD--- ");
        return;
    }
    float f;
    memcpy(&f, &bits, 4);
    double m = std::fabs(double(f));
    bool exponent = m >= 10000.0 || (m < 0.001 && m != 0.0);
    snprintf(out, size, exponent ? "%10.5e " : "%10.5f ", double(f));
}

void DumpVu1Registers(bool withValues) {
    // VU0's vf01 carries each register; it is given back afterwards.
    float saved[4];
    Vu0ReadVf(1, saved);
    for (int n = 0; n <= kVu1RegTpc; ++n) {
        if (n == 51 || n == 56 || n == 57) continue;
        // VU0 loads the register from the window, 16 bytes apiece (VF05 is at offset 80), and the
        // next read brings it to memory.
        Vu0LoadQuad(1, kVu1RegWindow + 16 * uint32_t(n));
        float f[4];
        Vu0ReadVf(1, f);
        uint32_t w[4];
        memcpy(w, f, 16);
        char name[8];
        printf("VU1Reg %s: %08x %08x %08x %08x", Vu1RegisterName(n, name), w[0], w[1], w[2], w[3]);
        if (withValues) {
            // VF registers print four reals and I, Q and P one; the rest hold no reals and stay in
            // hex.
            int fields = n < 32 ? 4 : (n == kVu1RegI || n == kVu1RegQ || n == kVu1RegP) ? 1 : 0;
            if (fields) printf("  ");
            for (int i = 0; i < fields; ++i) {
                char text[32];
                FormatVu1Real(w[i], text, sizeof text);
                printf("%s", text);
            }
        }
        printf("\n");
    }
    Vu0WriteVf(1, saved);
}

// ---- meters

ProfileMeter::ProfileMeter(const char* name, FrameProfile* profile) : RenderNode(name), profile_(profile) {}

void ProfileMeter::Reset() { PickColours(); }

// Up to 65 records give 65 column edges and so 64 strips; the first absent record ends the
// history. Parts are summed upwards and a smaller top is higher. With a scale of 78125, two parts
// of 1,000,000 cycles have tops at 52.2 and 39.4, and anything beyond the full height stops at 0.
std::vector<ProfileMeter::Column> ProfileMeter::Columns() const {
    std::vector<Column> columns;
    if (!profile_) return columns;
    float scale = Scale();
    for (int i = 1; i <= kSamples + 1; ++i) {
        if (!profile_->record(i)) break;
        Column c{float(i), {}};
        float sum = 0;
        for (float v : Parts(i)) {
            sum += v;
            c.tops.push_back(std::max(0.0f, kHeight - sum / scale));
        }
        columns.push_back(std::move(c));
    }
    return columns;
}

// Joins neighbouring columns part by part. Columns may have different part counts, so only the
// parts both have are drawn, and fewer than two columns draw nothing.
void ProfileMeter::Draw(Renderer* r) {
    ApplySettings(r);
    std::vector<Column> columns = Columns();
    VuPacket* p = r->Packet();
    for (size_t c = 1; c < columns.size(); ++c) {
        const Column& a = columns[c - 1];
        const Column& b = columns[c];
        size_t parts = std::min(a.tops.size(), b.tops.size());
        float lowA = kHeight, lowB = kHeight;
        for (size_t k = 0; k < parts; ++k) {
            const Vector& colour = colours_[k & 1];
            const float v[4][3] = {{a.x, lowA, 0}, {b.x, lowB, 0}, {a.x, a.tops[k], 0}, {b.x, b.tops[k], 0}};
            for (int s = 0; s < 4; ++s) p->LoadVertex(v[s], colour, s);
            // The two triangles share the edge between vertices 1 and 2 and together fill the
            // strip between both columns.
            p->DrawTriangle(0, 1, 2);
            p->DrawTriangle(1, 2, 3);
            lowA = a.tops[k];
            lowB = b.tops[k];
        }
    }
    RestoreSettings(r);
}

// The colours are picked here because the base constructor cannot reach the derived PickColours.
CpuMeter::CpuMeter(FrameProfile* profile, const char* name) : ProfileMeter(name, profile) { PickColours(); }

// The marks are running cycle counts, so each part is the difference from the mark before: 100,
// 250, 400 give 100, 150, 150. The record must exist; Columns checks that first.
std::vector<float> CpuMeter::Parts(int record) const {
    const FrameProfile::Record* rec = profile_->record(record);
    std::vector<float> parts;
    uint32_t last = 0;
    for (uint32_t m = 0; m < rec->marks && m < 4; ++m) {
        parts.push_back(float(rec->cycles[m] - last));
        last = rec->cycles[m];
    }
    return parts;
}

// At a frame interval of 2 a unit stands for twice the cycles, so the height covers both periods.
float CpuMeter::Scale() const { return kCyclesUnit * float(std::max(1, GetFrameInterval())); }

// The interval is looked at on construction and Reset only, while Scale reads it at each call;
// after a change the colours stay as they were until Reset.
void CpuMeter::PickColours() {
    int divisor = GetFrameInterval();
    if (divisor <= 1) {
        colours_[0] = Vector(0, 255, 0, 128);
        colours_[1] = Vector(0, 128, 255, 128);
    } else if (divisor == 2) {
        colours_[0] = Vector(255, 255, 0, 128);
        colours_[1] = Vector(255, 128, 0, 128);
    } else {
        colours_[0] = Vector(255, 0, 0, 128);
        colours_[1] = Vector(255, 0, 255, 128);
    }
}

MemMeter::MemMeter(FrameProfile* profile, const char* name) : ProfileMeter(name, profile) { PickColours(); }

std::vector<float> MemMeter::Parts(int record) const {
    const FrameProfile::Record* rec = profile_->record(record);
    if (rec->marks == 0) return {};
    // The last mark counts, held to the first four: 3 marks use index 2, 7 use index 3. Zero marks
    // had to leave above, since the subtraction would wrap.
    uint32_t m = std::min<uint32_t>(rec->marks, 4) - 1;
    return {float(rec->memoryUsed[m]), float(rec->memoryFree[m])};
}

void MemMeter::PickColours() {
    colours_[0] = Vector(255, 64, 64, 128);
    colours_[1] = Vector(64, 64, 255, 128);
}
