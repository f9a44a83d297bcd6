// The GIF: tag parsing (PACKED, REGLIST, IMAGE) for its three paths and the
// arbitration between them, in front of the GS port.
//
// Timing and arbitration. PATH1 (XGKICK) and PATH2 (VIF1 DIRECT) send their
// data at once, inside the call that produced it, so the GS sees them in the
// VIF1 stream's order. PATH3 (channel 2, or the FIFO written by the CPU)
// sends while it is unmasked and neither higher path is inside a packet;
// otherwise its data waits in the 16-quadword FIFO and the channel stalls. A
// mask (MSKPATH3, GIF_MODE.M3R) takes effect at the end of a PATH3 packet.
// When VIF1 lifts MSKPATH3 while PATH3 has data, VIF1 pauses and PATH3 sends
// one packet (up to its EOP) before VIF1 goes on: each MSKPATH3 window lets
// one PATH3 packet through, which is what the windows of the VIF1 stream are
// sized for. FLUSHA and DIRECT wait while PATH3 is inside a packet (FLUSHA
// also while PATH3 is unmasked with data to send). IMT is kept in GIF_MODE
// and GIF_STAT; since PATH3 gives up the bus only at packet ends here, it
// changes no order. An XGKICK goes out at once even in the rare case that
// PATH3 stopped inside a packet (its data split between CPU FIFO writes).
#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>

#include "core/parts.h"
#include "gif_internal.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/gif.h"
#include "ps2/gs_regs.h"
#include "ps2/hw.h"

namespace ps2::gif {
namespace {

using dma::Qword;

namespace gs = ps2::gs;
namespace reg = ps2::gs::reg;
constexpr uint32_t kFlgPacked = gs::kGifPacked, kFlgReglist = gs::kGifReglist;
constexpr size_t kFifoQwords = 16;
constexpr Tick kRecheckTicks = 64;

// One path's position in its GIF packet stream.
struct Parser {
    bool in_packet = false;  // from a packet's first tag to its EOP tag's last data
    bool in_tag = false;     // a tag's data is still to come
    bool eop = false;
    uint32_t flg = 0, nreg = 0, reg_idx = 0, nloop = 0;
    uint64_t regs = 0;
    uint32_t q = 0x3F800000u;  // Q of the last ST (float bits)
};

struct GifState {
    Parser path[4];
    int active = 0;
    uint32_t mode = 0;  // GIF_MODE
    bool paused = false;
    bool vif_mask = false;   // MSKPATH3
    std::deque<Qword> fifo;  // PATH3 data not yet sent
    // VIF1 waiting on PATH3.
    bool vif_waiting = false;
    bool turn = false;   // PATH3 has the bus for one packet
    bool yield = false;  // the turn's packet has ended: PATH3 lets VIF1 go first
    EventId check_event = 0;
    uint32_t fifo_words[4] = {0, 0, 0, 0};  // CPU FIFO write in progress
    bool logged_refused = false;
};
GifState* gGif = nullptr;

struct ActiveScope {
    int saved;
    explicit ActiveScope(int p) : saved(gGif->active) { gGif->active = p; }
    ~ActiveScope() { gGif->active = saved; }
};

void EndTag(Parser& p) {
    p.in_tag = false;
    if (p.eop) p.in_packet = false;
}

void ReadTag(Parser& p, const uint32_t* w, GsPort* port) {
    const uint64_t tag = uint64_t(w[0]) | uint64_t(w[1]) << 32;
    p.nloop = uint32_t(gs::giftag::NLOOP.Get(tag));
    p.eop = gs::giftag::EOP.Get(tag);
    p.flg = uint32_t(gs::giftag::FLG.Get(tag));
    p.nreg = uint32_t(gs::giftag::NREG.Get(tag));
    if (p.nreg == 0) p.nreg = 16;
    p.regs = uint64_t(w[2]) | uint64_t(w[3]) << 32;
    p.reg_idx = 0;
    p.q = std::bit_cast<uint32_t>(1.0f);
    p.in_packet = true;
    p.in_tag = true;
    if (p.flg == kFlgPacked && gs::giftag::PRE.Get(tag)) port->WriteReg(reg::PRIM, gs::giftag::PRIM.Get(tag));
    if (p.nloop == 0) EndTag(p);
}

// PACKED data, one quadword per register descriptor, as the GS register
// value it stands for. The quadword's 32-bit words: PRIM in word 0; RGBA one
// channel a word; ST and Q; UV one coordinate a word; XYZF and XYZ with X and
// Y in words 0 and 1, Z from word 2 (bits 4-27 for XYZF), F in bits 4-11 of
// word 3 and ADC (the drawing-kick-off switch) in its bit 15.
void WritePacked(Parser& p, uint32_t desc, const uint32_t* w, GsPort* port) {
    const uint64_t lo = uint64_t(w[0]) | uint64_t(w[1]) << 32;
    const bool adc = w[3] & 0x8000;
    const uint32_t f = (w[3] >> 4) & 0xFF;
    switch (desc) {
    case reg::PRIM:
        port->WriteReg(reg::PRIM, gs::prim::PRIM.Put(w[0]) | gs::prim::ATTR.Put(w[0] >> 3));
        break;
    case reg::RGBAQ:
        port->WriteReg(reg::RGBAQ, gs::rgbaq::R.Put(w[0]) | gs::rgbaq::G.Put(w[1]) | gs::rgbaq::B.Put(w[2]) |
                                       gs::rgbaq::A.Put(w[3]) | gs::rgbaq::Q.Put(p.q));
        break;
    case reg::ST:
        p.q = w[2];
        port->WriteReg(reg::ST, lo);
        break;
    case reg::UV: port->WriteReg(reg::UV, gs::Uv(w[0], w[1])); break;
    case reg::XYZF2: port->WriteReg(adc ? reg::XYZF3 : reg::XYZF2, gs::Xyzf(w[0], w[1], w[2] >> 4, f)); break;
    case reg::XYZ2: port->WriteReg(adc ? reg::XYZ3 : reg::XYZ2, gs::Xyz(w[0], w[1], w[2])); break;
    case reg::FOG: port->WriteReg(reg::FOG, gs::Fog(f)); break;
    case gs::kGifAd: port->WriteReg(uint8_t(w[2] & 0xFF), lo); break;
    case gs::kGifNop: break;
    default: port->WriteReg(uint8_t(desc), lo); break;
    }
}

// Feeds up to `n` quadwords of one path; returns how many it used. With
// `stop_at_eop` it stops after the quadword that ends a packet.
size_t Feed(int path, const uint32_t* w, size_t n, bool stop_at_eop) {
    Parser& p = gGif->path[path];
    ActiveScope scope(path);
    GsPort* port = CurrentGsPort();
    size_t i = 0;
    while (i < n) {
        const uint32_t* q = w + 4 * i;
        if (!p.in_tag) {
            ReadTag(p, q, port);
            ++i;
        } else if (p.flg == kFlgPacked) {
            WritePacked(p, (p.regs >> (4 * p.reg_idx)) & 0xF, q, port);
            ++i;
            if (++p.reg_idx == p.nreg) {
                p.reg_idx = 0;
                if (--p.nloop == 0) EndTag(p);
            }
        } else if (p.flg == kFlgReglist) {
            for (int h = 0; h < 2 && p.in_tag; ++h) {
                uint32_t reg = (p.regs >> (4 * p.reg_idx)) & 0xF;
                if (reg != gs::kGifAd && reg != gs::kGifNop)
                    port->WriteReg(uint8_t(reg), uint64_t(q[2 * h]) | uint64_t(q[2 * h + 1]) << 32);
                if (++p.reg_idx == p.nreg) {
                    p.reg_idx = 0;
                    if (--p.nloop == 0) EndTag(p);
                }
            }
            // An odd count of registers leaves the quadword's upper half unused.
            ++i;
        } else {
            size_t k = std::min<size_t>(n - i, p.nloop);
            size_t took = port->WriteImage(reinterpret_cast<const uint64_t*>(q), 2 * k);
            if (took < 2 * k && !gGif->logged_refused) {
                gGif->logged_refused = true;
                Logf("ps2", "GIF: the GS refused %zu image units (no host-to-local transfer)", 2 * k - took);
            }
            i += k;
            p.nloop -= uint32_t(k);
            if (p.nloop == 0) EndTag(p);
        }
        if (stop_at_eop && !p.in_packet) break;
    }
    return i;
}

bool Path3Masked() { return gGif->vif_mask || (gGif->mode & 1); }

bool Path3MaySend() {
    if (gGif->paused || gGif->path[2].in_packet || gGif->path[1].in_packet) return false;
    if (gGif->yield) return false;
    return gGif->path[3].in_packet || !Path3Masked();
}

// Sends PATH3 data from `w` (after the FIFO) while PATH3 may; returns how
// many quadwords of `w` it used.
size_t RunPath3(const uint32_t* w, size_t n);

void PacketEnded3() {
    if (gGif->turn) {
        gGif->turn = false;
        gGif->yield = true;
    }
}

size_t SendPath3(const uint32_t* w, size_t n) {
    size_t used = 0;
    while (used < n && Path3MaySend()) {
        bool was_in = gGif->path[3].in_packet;
        size_t k = Feed(3, w + 4 * used, n - used, true);
        used += k;
        if ((was_in || k > 0) && !gGif->path[3].in_packet) PacketEnded3();
        if (k == 0) break;
    }
    return used;
}

void DrainFifo() {
    while (!gGif->fifo.empty() && Path3MaySend()) {
        Qword q = gGif->fifo.front();
        gGif->fifo.pop_front();
        SendPath3(q.w, 1);
    }
}

size_t RunPath3(const uint32_t* w, size_t n) {
    DrainFifo();
    size_t used = 0;
    if (gGif->fifo.empty()) used = SendPath3(w, n);
    // What PATH3 cannot send yet waits in the FIFO.
    while (used < n && gGif->fifo.size() < kFifoQwords) {
        Qword q;
        std::memcpy(&q, w + 4 * used, 16);
        gGif->fifo.push_back(q);
        ++used;
    }
    return used;
}

// Lets PATH3 go on (from an event) when it may and has data.
void KickPath3() {
    if (!gGif || !Path3MaySend()) return;
    DrainFifo();
    if (gGif->fifo.empty() && Path3MaySend()) dma::Resume(2);
}

bool WaitOver() {
    if (gGif->turn) {
        // The turn ends at PATH3's packet end, or when PATH3 has nothing to send.
        if (!gGif->path[3].in_packet && gGif->fifo.empty() && !dma::Busy(2)) {
            gGif->turn = false;
            return true;
        }
        return false;
    }
    if (gGif->yield) return true;
    return !Path3Holds();
}

void Check() {
    gGif->check_event = 0;
    if (!gGif->vif_waiting) return;
    if (WaitOver()) {
        gGif->vif_waiting = false;
        Vif1Wake();
        gGif->yield = false;
        ScheduleAfter(0, [] { KickPath3(); });
        return;
    }
    KickPath3();
    gGif->check_event = ScheduleAfter(kRecheckTicks, &Check);
}

struct Path3Sink final : dma::Sink {
    size_t Take(const Qword* q, size_t n) override {
        size_t used = RunPath3(q[0].w, n);
        if (gGif->vif_waiting) {
            // VIF1 waits on PATH3: see at once whether it may go on.
            if (gGif->check_event) CancelEvent(gGif->check_event);
            gGif->check_event = ScheduleAfter(0, &Check);
        }
        return used;
    }
    size_t Give(Qword* q, size_t n) override {
        ActiveScope scope(3);
        size_t got = CurrentGsPort()->ReadImage(reinterpret_cast<uint64_t*>(q), 2 * n);
        return got / 2;
    }
};
Path3Sink g_sink;

}  // namespace

void ResetPath() {
    delete gGif;
    gGif = new GifState;
    dma::Attach(2, &g_sink);
}

namespace {

uint32_t Stat() {
    uint32_t s = 0;
    if (gGif->mode & 1) s |= GIF_STAT_M3R;
    if (gGif->vif_mask) s |= GIF_STAT_M3P;
    if (gGif->mode & 4) s |= GIF_STAT_IMT;
    if (gGif->paused) s |= GIF_STAT_PSE;
    if (!gGif->fifo.empty() || dma::Busy(2)) s |= GIF_STAT_P3Q;
    int apath = gGif->path[1].in_packet ? 1 : gGif->path[2].in_packet ? 2 : gGif->path[3].in_packet ? 3 : 0;
    if (gGif->active) apath = gGif->active;
    if (apath) s |= GIF_STAT_OPH | uint32_t(apath) << GIF_STAT_APATH_SHIFT;
    s |= uint32_t(std::min<size_t>(gGif->fifo.size(), kFifoQwords)) << GIF_STAT_FQC_SHIFT;
    return s;
}

void ResetGif() {
    gGif->path[1] = gGif->path[2] = gGif->path[3] = Parser{};
    gGif->fifo.clear();
    gGif->vif_mask = false;
    gGif->mode = 0;
    gGif->paused = false;
    gGif->turn = gGif->yield = false;
    std::memset(gGif->fifo_words, 0, sizeof gGif->fifo_words);
}

uint32_t ReadReg(uint32_t addr) {
    switch (addr) {
    case GIF_MODE: return gGif->mode;
    case GIF_STAT: return Stat();
    default: return 0;
    }
}

void WriteReg(uint32_t addr, uint32_t v) {
    switch (addr) {
    case GIF_CTRL:
        if (v & 1) ResetGif();
        gGif->paused = (v & 8) != 0;
        break;
    case GIF_MODE: gGif->mode = v & 5; break;
    default: return;
    }
    ScheduleAfter(0, [] { KickPath3(); });
}
RegisterWindow regs_window(GIF_CTRL, 0x100, &ReadReg, &WriteReg);

void WriteFifoWord(uint32_t addr, uint32_t v) {
    gGif->fifo_words[(addr >> 2) & 3] = v;
    if ((addr & 0xC) == 0xC) WriteFifo(gGif->fifo_words);
}
uint32_t ReadFifoWord(uint32_t) { return 0; }
RegisterWindow fifo_window(GIF_FIFO, 0x10, &ReadFifoWord, &WriteFifoWord);

}  // namespace

int ActivePath() { return gGif ? gGif->active : 0; }

void WriteFifo(const void* qword) {
    uint32_t w[4];
    std::memcpy(w, qword, 16);
    DrainFifo();
    if (!gGif->fifo.empty() || SendPath3(w, 1) == 0) {
        Qword q;
        std::memcpy(&q, w, 16);
        gGif->fifo.push_back(q);
    }
}

void Path1Kick(const uint8_t* mem, uint32_t bytes, uint32_t qaddr) {
    const uint32_t qwords = bytes / 16;
    Parser& p = gGif->path[1];
    p.in_packet = false;
    p.in_tag = false;
    // At most one pass over the memory: a packet without EOP stops there.
    // The quadwords up to the memory's end, then (the packet going on) those
    // from its start, each run fed at once: Feed stops after the quadword
    // that ends the packet.
    if (qwords > 0) {
        uint32_t at = qaddr % qwords, left = qwords;
        while (left > 0) {
            const uint32_t run = std::min(left, qwords - at);
            Feed(1, reinterpret_cast<const uint32_t*>(mem + size_t(at) * 16), run, true);
            if (!p.in_packet) break;
            left -= run;
            at = 0;
        }
    }
    if (p.in_packet) {
        Logf("ps2", "GIF: PATH1 packet at 0x%x has no end", qaddr);
        p = Parser{};
    }
}

bool Path2CanSend() { return !gGif->path[3].in_packet; }
bool Path2InPacket() { return gGif->path[2].in_packet; }

void Path2Send(const uint32_t* words, size_t qwords) {
    Feed(2, words, qwords, false);
    if (!gGif->path[2].in_packet && Path3Pending()) ScheduleAfter(0, [] { KickPath3(); });
}

void SetPath3Mask(bool masked) {
    gGif->vif_mask = masked;
    if (!masked && Path3Pending()) ScheduleAfter(0, [] { KickPath3(); });
}

bool Path3Pending() { return !gGif->fifo.empty() || dma::Busy(2); }
bool Path3InPacket() { return gGif->path[3].in_packet; }
bool Path3Holds() { return gGif->path[3].in_packet || (!Path3Masked() && Path3Pending()); }

void WaitForPath3(bool one_packet) {
    gGif->vif_waiting = true;
    gGif->turn = one_packet;
    gGif->yield = false;
    ScheduleAfter(0, [] { KickPath3(); });
    if (gGif->check_event) CancelEvent(gGif->check_event);
    gGif->check_event = ScheduleAfter(0, &Check);
}

}  // namespace ps2::gif
