// VIF0 and VIF1: the VIF code interpreter fed by DMA channels 0 and 1 and by
// CPU writes to the FIFOs, with UNPACK into VU data memory, MPG into micro
// memory, the VIF1 double buffer and VU starts, and DIRECT into PATH2.
//
// Timing: codes execute as soon as their data arrives; a VU start runs the
// microprogram to its end at once. The VIF stops taking data only when it
// waits for PATH3 (FLUSHA, DIRECT while PATH3 is inside a packet, an
// MSKPATH3 window), after an interrupt code (until FBRST.STC) or when
// stopped through FBRST; what the channel still sends then fills the FIFO
// (16 quadwords on VIF1, 8 on VIF0) before the channel stalls.
//
// UNPACK writes vector i at ADDR + (i / WL) * max(CL, WL) + i % WL: with
// CL >= WL the VIF skips CL - WL quadwords after every WL written; with
// CL < WL every write cycle of WL quadwords takes CL vectors of data and
// fills the rest, where a field whose mask selects data takes the row
// register. Fields that a format leaves undefined (z and w of V2, w of V3)
// are written as 0, except that V2 repeats x and y into z and w.
#include "ps2/vif.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "../ee/ee_intc.h"
#include "../gif/gif_internal.h"
#include "core/parts.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/gif.h"
#include "ps2/hw.h"
#include "ps2/vu.h"

namespace ps2::vif {
namespace {

using dma::Qword;

enum class St : uint8_t { kCode, kSkip, kPayload, kBlocked };
enum class Wait : uint8_t { kNone, kPath3, kIrq, kStop };

struct FifoEntry {
    Qword q;
    uint8_t from;  // first word of q that belongs to the stream
};

struct Unit {
    int index = 0;
    // Registers.
    uint32_t err = 0, mark = 0, cycle = 0, mode = 0, num = 0, mask = 0, code = 0, itops = 0;
    uint32_t base = 0, ofst = 0, tops = 0, itop = 0;
    uint32_t row[4] = {0, 0, 0, 0}, col[4] = {0, 0, 0, 0};
    bool mrk = false, dbf = false, vss = false, vfs = false, vis = false, intr = false, er1 = false;
    // Interpreter.
    St st = St::kCode;
    Wait wait = Wait::kNone;
    uint32_t cur = 0;         // code being executed
    uint32_t skip_left = 0;   // alignment words before the payload
    uint32_t words_left = 0;  // payload words still to come
    uint32_t word_pos = 0;    // position of the next word in its quadword
    uint32_t part[4] = {0, 0, 0, 0};
    uint32_t part_n = 0;
    uint32_t mpg_addr = 0;  // byte address in micro memory
    // UNPACK in progress.
    uint32_t up_fmt = 0, up_addr = 0, up_i = 0, up_num = 0, up_cl = 1, up_wl = 1;
    uint32_t up_bytes = 16;     // bytes of one input vector
    uint32_t up_data_left = 0;  // input vectors still to come
    bool up_masked = false, up_usn = false;
    uint8_t stage[16] = {};
    uint32_t stage_n = 0;
    std::deque<FifoEntry> fifo;
    size_t fifo_cap = 16;
    bool logged_bad = false;

    size_t Process(const uint32_t* w, size_t n);
    void Exec();
    bool Stalled() const { return wait != Wait::kNone; }
    void Payload(const uint32_t* w, size_t n, size_t& used);
    void UnpackStart();
    size_t UnpackFeed(const uint32_t* w, size_t n);
    void UnpackWrite(const uint32_t* v);
    void FillTo(uint32_t target);
    void StartVu(uint32_t addr, bool cont);
    void AfterCode();
    void DrainFifo();
    void Wake();
    size_t Buffer(const Qword* q, size_t n, uint32_t from);
    void ResetState();
};

Unit g_units[2];

vu::Vu& VuOf(const Unit& u) { return vu::Unit(u.index); }

uint32_t PayloadWords(uint32_t c, uint32_t& skip, uint32_t word_pos) {
    const uint32_t cmd = (c >> 24) & 0x7F, num = (c >> 16) & 0xFF, imm = c & 0xFFFF;
    skip = 0;
    switch (cmd) {
    case kStmask: return 1;
    case kStrow:
    case kStcol: return 4;
    case kMpg: skip = word_pos & 1; return 2 * (num ? num : 256);
    case kDirect:
    case kDirecthl: skip = (4 - word_pos) & 3; return 4 * (imm ? imm : 65536);
    default: return 0;
    }
}

void Unit::ResetState() {
    const int i = index;
    const size_t cap = fifo_cap;
    *this = Unit{};
    index = i;
    fifo_cap = cap;
}

// Vector sizes in bytes by format (vn << 2 | vl).
uint32_t VectorBytes(uint32_t fmt) {
    const uint32_t vn = (fmt >> 2) & 3, vl = fmt & 3;
    if (vl == 3) return 2;  // V4-5 (the only valid vl 3)
    return ((32u >> vl) * (vn + 1)) / 8;
}

void Unit::UnpackStart() {
    const uint32_t c = cur;
    up_fmt = (c >> 24) & 0xF;
    up_masked = (c >> 24) & kUnpackMask;
    up_usn = c & kUnpackUsn;
    up_num = (c >> 16) & 0xFF;
    if (up_num == 0) up_num = 256;
    up_addr = c & 0x3FF;
    if (index == 1 && (c & kUnpackFlg)) up_addr += tops;
    up_cl = cycle & 0xFF;
    up_wl = (cycle >> 8) & 0xFF;
    if (up_cl == 0 && up_wl == 0) up_cl = up_wl = 1;  // CYCLE as reset leaves it
    if (up_wl == 0) up_wl = up_cl;
    up_i = 0;
    up_bytes = VectorBytes(up_fmt);
    if (up_cl >= up_wl) {
        up_data_left = up_num;
    } else {
        up_data_left = (up_num / up_wl) * up_cl + std::min(up_num % up_wl, up_cl);
    }
    stage_n = 0;
    words_left = (up_data_left * up_bytes + 3) / 4;
    num = up_num;
}

inline int32_t Ext(uint32_t v, int bits, bool usn) {
    if (usn) return int32_t(v);
    const uint32_t sign = 1u << (bits - 1);
    return int32_t((v ^ sign) - sign);
}

void Decode(uint32_t fmt, bool usn, const uint8_t* s, uint32_t out[4]) {
    auto rd16 = [&](int i) {
        uint16_t v;
        std::memcpy(&v, s + 2 * i, 2);
        return uint32_t(v);
    };
    auto rd32 = [&](int i) {
        uint32_t v;
        std::memcpy(&v, s + 4 * i, 4);
        return v;
    };
    switch (fmt) {
    case kS32: out[0] = out[1] = out[2] = out[3] = rd32(0); break;
    case kS16: out[0] = out[1] = out[2] = out[3] = uint32_t(Ext(rd16(0), 16, usn)); break;
    case kS8: out[0] = out[1] = out[2] = out[3] = uint32_t(Ext(s[0], 8, usn)); break;
    case kV2_32:
        out[0] = out[2] = rd32(0);
        out[1] = out[3] = rd32(1);
        break;
    case kV2_16:
        out[0] = out[2] = uint32_t(Ext(rd16(0), 16, usn));
        out[1] = out[3] = uint32_t(Ext(rd16(1), 16, usn));
        break;
    case kV2_8:
        out[0] = out[2] = uint32_t(Ext(s[0], 8, usn));
        out[1] = out[3] = uint32_t(Ext(s[1], 8, usn));
        break;
    case kV3_32:
        out[0] = rd32(0);
        out[1] = rd32(1);
        out[2] = rd32(2);
        out[3] = 0;
        break;
    case kV3_16:
        for (int i = 0; i < 3; ++i) out[i] = uint32_t(Ext(rd16(i), 16, usn));
        out[3] = 0;
        break;
    case kV3_8:
        for (int i = 0; i < 3; ++i) out[i] = uint32_t(Ext(s[i], 8, usn));
        out[3] = 0;
        break;
    case kV4_32: std::memcpy(out, s, 16); break;
    case kV4_16:
        for (int i = 0; i < 4; ++i) out[i] = uint32_t(Ext(rd16(i), 16, usn));
        break;
    case kV4_8:
        for (int i = 0; i < 4; ++i) out[i] = uint32_t(Ext(s[i], 8, usn));
        break;
    default: {  // V4-5: RGBA 5:5:5:1
        const uint32_t v = rd16(0);
        out[0] = (v & 0x1F) << 3;
        out[1] = ((v >> 5) & 0x1F) << 3;
        out[2] = ((v >> 10) & 0x1F) << 3;
        out[3] = ((v >> 15) & 1) << 7;
        break;
    }
    }
}

// Writes the next output quadword; `v` is null for a filling write.
void Unit::UnpackWrite(const uint32_t* v) {
    vu::Vu& vu = VuOf(*this);
    const uint32_t step = std::max(up_cl, up_wl);
    const uint32_t pos = up_i % up_wl;
    uint32_t* dst = vu.W(up_addr + (up_i / up_wl) * step + pos);
    ++up_i;
    num = up_num - up_i;
    if (v && !up_masked && mode == 0) {
        std::memcpy(dst, v, 16);
        return;
    }
    const uint32_t cyc = std::min<uint32_t>(pos, 3);
    for (int f = 0; f < 4; ++f) {
        const uint32_t m = up_masked ? (mask >> (cyc * 8 + f * 2)) & 3 : 0;
        switch (m) {
        case 0:
            if (!v) {
                dst[f] = row[f];
            } else if (mode == 1) {
                dst[f] = v[f] + row[f];
            } else if (mode == 2) {
                row[f] += v[f];
                dst[f] = row[f];
            } else {
                dst[f] = v[f];
            }
            break;
        case 1: dst[f] = row[f]; break;
        case 2: dst[f] = col[cyc]; break;
        default: break;
        }
    }
}

// Filling writes due before the next data vector (or up to `target`).
void Unit::FillTo(uint32_t target) {
    while (up_i < target && up_i % up_wl >= up_cl) UnpackWrite(nullptr);
}

size_t Unit::UnpackFeed(const uint32_t* w, size_t n) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(w);
    const size_t nb = std::min<size_t>(n, words_left) * 4;
    size_t pos = 0;
    if (stage_n) {
        const size_t k = std::min<size_t>(up_bytes - stage_n, nb);
        std::memcpy(stage + stage_n, b, k);
        stage_n += uint32_t(k);
        pos = k;
        if (stage_n == up_bytes) {
            uint32_t v[4];
            Decode(up_fmt, up_usn, stage, v);
            if (up_cl < up_wl) FillTo(up_num);
            UnpackWrite(v);
            --up_data_left;
            stage_n = 0;
        }
    }
    if (up_bytes == 16 && up_cl >= up_wl && !up_masked && mode == 0) {
        // V4-32 without mask or mode: straight copies. Vector up_i goes to
        // cycle up_i / WL, place up_i % WL of it (CL quadwords a cycle),
        // both counted along rather than divided out for each vector. With
        // CL equal to WL that is quadword ADDR + up_i: one copy up to the
        // end of the data, of the unpack or of VU memory (where it wraps).
        vu::Vu& vu = VuOf(*this);
        if (up_cl == up_wl) {
            while (up_data_left && nb - pos >= 16) {
                const uint32_t q = (up_addr + up_i) & (vu.Qwords() - 1);
                const uint32_t k = std::min({up_data_left, uint32_t((nb - pos) / 16), vu.Qwords() - q});
                std::memcpy(vu.Q(q), b + pos, size_t(k) * 16);
                up_i += k;
                up_data_left -= k;
                pos += size_t(k) * 16;
            }
        }
        uint32_t cyc = up_i / up_wl, at = up_i % up_wl;
        while (up_data_left && nb - pos >= 16) {
            std::memcpy(vu.Q(up_addr + cyc * up_cl + at), b + pos, 16);
            if (++at == up_wl) at = 0, ++cyc;
            ++up_i;
            --up_data_left;
            pos += 16;
        }
        num = up_num - up_i;
    }
    while (up_data_left && nb - pos >= up_bytes) {
        uint32_t v[4];
        Decode(up_fmt, up_usn, b + pos, v);
        if (up_cl < up_wl) FillTo(up_num);
        UnpackWrite(v);
        --up_data_left;
        pos += up_bytes;
    }
    if (up_data_left && pos < nb) {
        std::memcpy(stage, b + pos, nb - pos);
        stage_n = uint32_t(nb - pos);
        pos = nb;
    }
    const size_t words = (pos + 3) / 4;
    words_left -= uint32_t(words);
    if (words_left == 0) {
        while (up_i < up_num) UnpackWrite(nullptr);  // trailing filling writes
        num = 0;
    }
    return words;
}

void Unit::StartVu(uint32_t addr, bool cont) {
    vu::Vu& vu = VuOf(*this);
    if (index == 1) {
        vu.top = tops;
        dbf = !dbf;
        tops = base + (dbf ? ofst : 0);
    }
    vu.itop = itops;
    itop = itops;
    vu::Start(index, cont ? vu.tpc : addr);
}

// Executes the code in `cur` (its immediate part); may block.
void Unit::Exec() {
    const uint32_t c = cur;
    const uint32_t cmd = (c >> 24) & 0x7F, imm = c & 0xFFFF;
    st = St::kCode;
    code = c;
    if ((cmd & 0x60) == 0x60) {
        UnpackStart();
        if (words_left) {
            st = St::kPayload;
            return;
        }
        while (up_i < up_num) UnpackWrite(nullptr);
        num = 0;
        AfterCode();
        return;
    }
    switch (cmd) {
    case kNop: break;
    case kStcycl: cycle = imm; break;
    case kOffset:
        if (index == 1) {
            ofst = imm & 0x3FF;
            dbf = false;
            tops = base;
        }
        break;
    case kBase:
        if (index == 1) base = imm & 0x3FF;
        break;
    case kItop: itops = imm & 0x3FF; break;
    case kStmod: mode = imm & 3; break;
    case kMskpath3:
        if (index == 1) {
            const bool masked = imm & 0x8000;
            gif::SetPath3Mask(masked);
            // (Not while VIF1's own DIRECT packet is open: PATH3 could not start.)
            if (!masked && gif::Path3Pending() && !gif::Path2InPacket()) {
                // The window opens: PATH3 sends a packet before VIF1 goes on.
                wait = Wait::kPath3;
                gif::WaitForPath3(true);
            }
        }
        break;
    case kMark:
        mark = imm;
        mrk = true;
        break;
    case kFlushe:
    case kFlush: break;  // the VU and PATH1/2 are idle between codes
    case kFlusha:
        if (index == 1 && gif::Path3Holds() && !gif::Path2InPacket()) {
            st = St::kBlocked;
            wait = Wait::kPath3;
            gif::WaitForPath3(false);
            return;
        }
        break;
    case kMscal:
    case kMscalf: StartVu(imm, false); break;
    case kMscnt: StartVu(0, true); break;
    case kStmask:
    case kStrow:
    case kStcol:
    case kMpg:
        part_n = 0;
        mpg_addr = imm * 8;
        st = skip_left ? St::kSkip : St::kPayload;
        return;
    case kDirect:
    case kDirecthl:
        if (index != 1) {
            // VIF0 has no path to the GIF: the payload is skipped.
            er1 = true;
            part_n = 0;
            st = St::kSkip;
            skip_left += words_left;
            words_left = 0;
            return;
        }
        if (!gif::Path2CanSend()) {
            st = St::kBlocked;
            wait = Wait::kPath3;
            gif::WaitForPath3(false);
            return;
        }
        part_n = 0;
        st = skip_left ? St::kSkip : St::kPayload;
        return;
    default:
        er1 = true;
        if (!logged_bad) {
            logged_bad = true;
            Logf("ps2", "VIF%d: unknown code 0x%08x", index, c);
        }
        break;
    }
    AfterCode();
}

// A code has completed: its interrupt bit.
void Unit::AfterCode() {
    st = St::kCode;
    if ((cur & kCodeIrq) && !(err & VIF_ERR_MII)) {
        cur &= ~kCodeIrq;
        intr = true;
        ee::RaiseIntc(4 + index);
        if (((cur >> 24) & 0x7F) != kMark) {
            vis = true;
            if (wait == Wait::kNone) wait = Wait::kIrq;
        }
    }
}

void Unit::Payload(const uint32_t* w, size_t n, size_t& used) {
    const uint32_t cmd = (cur >> 24) & 0x7F;
    if ((cmd & 0x60) == 0x60) {
        used += UnpackFeed(w, n);
    } else if (cmd == kMpg) {
        vu::Vu& vu = VuOf(*this);
        const size_t k = std::min<size_t>(n, words_left);
        for (size_t i = 0; i < k; ++i) {
            std::memcpy(vu.micro + (mpg_addr & (vu.micro_size - 1)), &w[i], 4);
            mpg_addr += 4;
        }
        words_left -= uint32_t(k);
        used += k;
    } else if (cmd == kDirect || cmd == kDirecthl) {
        size_t i = 0;
        const size_t k = std::min<size_t>(n, words_left);
        while (i < k) {
            if (part_n == 0 && k - i >= 4) {
                const size_t q = (k - i) / 4;
                gif::Path2Send(w + i, q);
                i += 4 * q;
            } else {
                part[part_n++] = w[i++];
                if (part_n == 4) {
                    gif::Path2Send(part, 1);
                    part_n = 0;
                }
            }
        }
        words_left -= uint32_t(k);
        used += k;
    } else {
        const size_t k = std::min<size_t>(n, words_left);
        for (size_t i = 0; i < k; ++i) part[part_n++] = w[i];
        words_left -= uint32_t(k);
        used += k;
        if (words_left == 0) {
            if (cmd == kStmask)
                mask = part[0];
            else if (cmd == kStrow)
                std::memcpy(row, part, 16);
            else
                std::memcpy(col, part, 16);
        }
    }
    if (words_left == 0) AfterCode();
}

// Runs the stream; returns the words it used (all of them unless it stops).
size_t Unit::Process(const uint32_t* w, size_t n) {
    size_t used = 0;
    while (used < n && !Stalled()) {
        switch (st) {
        case St::kCode:
            cur = w[used++];
            word_pos = (word_pos + 1) & 3;
            words_left = PayloadWords(cur, skip_left, word_pos);
            Exec();
            break;
        case St::kSkip: {
            const size_t k = std::min<size_t>(skip_left, n - used);
            used += k;
            word_pos = uint32_t((word_pos + k) & 3);
            skip_left -= uint32_t(k);
            if (!skip_left) {
                if (words_left)
                    st = St::kPayload;
                else
                    AfterCode();
            }
            break;
        }
        case St::kPayload: {
            const size_t before = used;
            Payload(w + used, n - used, used);
            word_pos = uint32_t((word_pos + (used - before)) & 3);
            break;
        }
        case St::kBlocked: Exec(); break;
        }
    }
    return used;
}

// Puts quadwords the VIF cannot run yet into its FIFO (as many as fit).
size_t Unit::Buffer(const Qword* q, size_t n, uint32_t from) {
    size_t k = 0;
    while (k < n && fifo.size() < fifo_cap) fifo.push_back(FifoEntry{q[k++], uint8_t(from)});
    return k;
}

void Unit::DrainFifo() {
    while (!fifo.empty() && !Stalled()) {
        FifoEntry& e = fifo.front();
        word_pos = e.from;
        const size_t n = 4 - e.from;
        const size_t used = Process(e.q.w + e.from, n);
        if (used == n)
            fifo.pop_front();
        else
            e.from = uint8_t(e.from + used);
    }
}

void Unit::Wake() {
    wait = Wait::kNone;
    if (st == St::kBlocked) Exec();
    DrainFifo();
    if (!Stalled() && fifo.empty()) dma::Resume(index);
}

struct Sink final : dma::Sink {
    Unit& u;
    explicit Sink(Unit& unit) : u(unit) {}
    size_t Take(const Qword* q, size_t n) override {
        if (!u.fifo.empty()) u.DrainFifo();
        if (u.Stalled() || !u.fifo.empty()) return u.Buffer(q, n, 0);
        u.word_pos = 0;
        const size_t used = u.Process(q[0].w, 4 * n);
        if (used == 4 * n) return n;
        const size_t whole = used / 4;
        size_t taken = whole;
        if (used % 4) {
            u.fifo.push_back(FifoEntry{q[whole], uint8_t(used % 4)});
            ++taken;
        }
        return taken + u.Buffer(q + taken, n - taken, 0);
    }
    // VIF1 to memory: the GS's local-to-host data.
    size_t Give(Qword* q, size_t n) override {
        if (u.index != 1) return 0;
        return gif::CurrentGsPort()->ReadImage(reinterpret_cast<uint64_t*>(q), 2 * n) / 2;
    }
    bool TakeTag(const Qword& tag) override {
        if (!u.fifo.empty()) u.DrainFifo();
        if (u.Stalled() || !u.fifo.empty()) return u.Buffer(&tag, 1, 2) == 1;
        u.word_pos = 2;
        const size_t used = u.Process(tag.w + 2, 2);
        if (used < 2) u.fifo.push_back(FifoEntry{tag, uint8_t(2 + used)});
        return true;
    }
};
Sink g_sink0(g_units[0]), g_sink1(g_units[1]);

}  // namespace

void ResetUnits() {
    for (int i = 0; i < 2; ++i) {
        g_units[i].index = i;
        g_units[i].fifo_cap = i ? 16 : 8;
        g_units[i].ResetState();
    }
    dma::Attach(0, &g_sink0);
    dma::Attach(1, &g_sink1);
}

namespace {

uint32_t Stat(const Unit& u) {
    uint32_t s = 0;
    if (u.st == St::kSkip || u.st == St::kPayload)
        s |= 1;
    else if (u.st == St::kBlocked)
        s |= 2;
    if (u.wait == Wait::kPath3) s |= VIF_STAT_VGW;
    if (u.mrk) s |= VIF_STAT_MRK;
    if (u.dbf) s |= VIF_STAT_DBF;
    if (u.vss) s |= VIF_STAT_VSS;
    if (u.vfs) s |= VIF_STAT_VFS;
    if (u.vis) s |= VIF_STAT_VIS;
    if (u.intr) s |= VIF_STAT_INT;
    if (u.er1) s |= VIF_STAT_ER1;
    // Quadwords in the FIFO (a tag counts whole, as the channel sends it).
    s |= uint32_t(std::min<size_t>(u.fifo.size(), u.fifo_cap)) << VIF_STAT_FQC_SHIFT;
    return s;
}

uint32_t ReadReg(uint32_t addr) {
    const Unit& u = g_units[addr >= VIF1_BASE ? 1 : 0];
    const uint32_t off = addr & 0x3F0;
    switch (off) {
    case VIF_STAT_OFF: return Stat(u);
    case VIF_ERR_OFF: return u.err;
    case VIF_MARK_OFF: return u.mark;
    case VIF_CYCLE_OFF: return u.cycle;
    case VIF_MODE_OFF: return u.mode;
    case VIF_NUM_OFF: return u.num;
    case VIF_MASK_OFF: return u.mask;
    case VIF_CODE_OFF: return u.code;
    case VIF_ITOPS_OFF: return u.itops;
    case VIF_BASE_OFF: return u.base;
    case VIF_OFST_OFF: return u.ofst;
    case VIF_TOPS_OFF: return u.tops;
    case VIF_ITOP_OFF: return u.itop;
    case VIF_TOP_OFF: return u.index ? vu::Unit(1).top : 0;
    default:
        if (off >= VIF_R0_OFF && off < VIF_R0_OFF + 0x40) return u.row[(off - VIF_R0_OFF) >> 4];
        if (off >= VIF_C0_OFF && off < VIF_C0_OFF + 0x40) return u.col[(off - VIF_C0_OFF) >> 4];
        return 0;
    }
}

void WriteReg(uint32_t addr, uint32_t v) {
    Unit& u = g_units[addr >= VIF1_BASE ? 1 : 0];
    switch (addr & 0x3F0) {
    case VIF_FBRST_OFF:
        if (v & VIF_FBRST_RST) {
            const uint32_t err = u.err;
            u.ResetState();
            u.err = err;
            if (u.index == 1) gif::SetPath3Mask(false);
            // A channel that stalled on the full FIFO goes on into the reset VIF.
            const int i = u.index;
            ScheduleAfter(0, [i] { dma::Resume(i); });
        }
        if (v & VIF_FBRST_FBK) {
            u.vfs = true;
            u.wait = Wait::kStop;
        }
        if (v & VIF_FBRST_STP) {
            u.vss = true;
            u.wait = Wait::kStop;
        }
        if (v & VIF_FBRST_STC) {
            u.vss = u.vfs = u.vis = u.intr = u.er1 = false;
            if (u.wait == Wait::kIrq || u.wait == Wait::kStop) {
                const int i = u.index;
                ScheduleAfter(0, [i] { g_units[i].Wake(); });
            }
        }
        break;
    case VIF_ERR_OFF: u.err = v & 7; break;
    case VIF_MARK_OFF:
        u.mark = v & 0xFFFF;
        u.mrk = false;
        break;
    default: break;
    }
}
RegisterWindow vif0_window(VIF0_BASE, 0x180, &ReadReg, &WriteReg);
RegisterWindow vif1_window(VIF1_BASE, 0x180, &ReadReg, &WriteReg);

uint32_t g_fifo_words[2][4];
void WriteFifoWord(uint32_t addr, uint32_t v) {
    const int unit = addr >= VIF1_FIFO ? 1 : 0;
    g_fifo_words[unit][(addr >> 2) & 3] = v;
    if ((addr & 0xC) == 0xC) WriteFifo(unit, g_fifo_words[unit]);
}
uint32_t ReadFifoWord(uint32_t) { return 0; }
RegisterWindow fifo0_window(VIF0_FIFO, 0x10, &ReadFifoWord, &WriteFifoWord);
RegisterWindow fifo1_window(VIF1_FIFO, 0x10, &ReadFifoWord, &WriteFifoWord);

}  // namespace

void WriteFifo(int unit, const void* qword) {
    Unit& u = g_units[unit & 1];
    FifoEntry e{};
    std::memcpy(&e.q, qword, 16);
    u.DrainFifo();
    if (u.Stalled() || !u.fifo.empty()) {
        u.fifo.push_back(e);  // the CPU's writes are never lost
        return;
    }
    u.word_pos = 0;
    const size_t used = u.Process(e.q.w, 4);
    if (used < 4) {
        e.from = uint8_t(used);
        u.fifo.push_back(e);
    }
}

}  // namespace ps2::vif

namespace ps2::gif {
void Vif1Wake() { vif::g_units[1].Wake(); }
}  // namespace ps2::gif
