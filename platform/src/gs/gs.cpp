// The GS's register side: general registers of both contexts, the vertex
// queue that starts primitives, CLUT loads, SIGNAL/FINISH/LABEL events and
// the privileged registers.
#include <cstring>
#include <utility>

#include "gs/gs_state.h"
#include "gs/gs_threads.h"

namespace ps2::gs {

namespace {

// Formats whose texels are palette indices. LoadClut ignores a TEX0 or TEX2 write that selects a
// format outside this set.
bool IsIndexed(uint32_t psm) {
    return psm == uint32_t(Psm::T8) || psm == uint32_t(Psm::T4) || psm == uint32_t(Psm::T8H) ||
           psm == uint32_t(Psm::T4HL) || psm == uint32_t(Psm::T4HH);
}
// Tells 256-entry palettes from 16-entry ones, so the answer is useful just for formats IsIndexed
// accepts.
bool Is8Bit(uint32_t psm) { return psm == uint32_t(Psm::T8) || psm == uint32_t(Psm::T8H); }

// CSM1 keeps 256-entry palettes with bits 3 and 4 of the index swapped.
uint32_t Csm1Swap(uint32_t i) { return (i & ~0x18u) | ((i & 8) << 1) | ((i & 16) >> 1); }

// Number of vertices of each primitive type (type 7 draws nothing).
constexpr int kVerts[8] = {1, 2, 2, 3, 3, 3, 2, 0};

// The queue drawn (TransferUnit::BeforeFirstChange): before a transfer
// changes texels queued primitives still read.
void SyncState(void* s) { static_cast<Gs::State*>(s)->Sync(); }

}  // namespace

// The CSR bit is set even when IMR masks the event, so a program can still poll for it. The irq
// latch and the callback need a clear IMR bit. The latch then stays until TakeInterrupt, the CSR
// bit until a CSR write clears it.
void Gs::State::Raise(uint64_t csr_bit, uint64_t imr_bit) {
    csr |= csr_bit;
    if (!(imr & imr_bit)) {
        irq = true;
        if (on_irq) on_irq();
    }
}

// Copies a palette from local memory into clut when the CLD field asks for it. A 32-bit entry o is
// split, low half at clut[o] and high half at clut[o + 256], while clut_words holds the joined
// form; the two must be kept in step.
void Gs::State::LoadClut(uint64_t tex0) {
    const uint32_t psm = Get(tex0::PSM, tex0), cbp = Get(tex0::CBP, tex0), cpsm = Get(tex0::CPSM, tex0);
    const uint32_t csm = Get(tex0::CSM, tex0), csa = Get(tex0::CSA, tex0), cld = Get(tex0::CLD, tex0);
    if (!IsIndexed(psm)) return;
    // CLD 2 and 3 load and remember the palette's base; 4 and 5 load only if the base differs from
    // the remembered one. That test looks at CBP alone: a second CLD 4 write with the same CBP
    // loads nothing, even if CSA or the texels in memory have changed.
    switch (cld) {
    case 0: return;
    case 1: break;
    case 2: cbp0 = cbp; break;
    case 3: cbp1 = cbp; break;
    case 4:
        if (cbp == cbp0) return;
        cbp0 = cbp;
        break;
    case 5:
        if (cbp == cbp1) return;
        cbp1 = cbp;
        break;
    default: return;  // 6, 7: no load
    }
    const bool c32 = cpsm == 0 || cpsm == 1;  // PSMCT32 (24 read as 32)
    const Psm cfmt = c32 ? Psm::CT32 : cpsm == uint32_t(Psm::CT16S) ? Psm::CT16S : Psm::CT16;
    const uint32_t n = Is8Bit(psm) ? 256 : 16;
    const uint64_t texclut = regs[reg::TEXCLUT];
    if (threads) {
        // The palette is read from memory: the queue is drawn first where it
        // draws there (queued primitives keep copies of the palette).
        uint32_t x0 = 0, y0 = 0, x1 = n == 256 ? 15 : 7, y1 = n == 256 ? 15 : 1, bw = 1;
        if (csm != 0) {
            bw = Get(texclut::CBW, texclut);
            x0 = Get(texclut::COU, texclut) * 16, y0 = y1 = Get(texclut::COV, texclut);
            x1 = x0 + n - 1;
        }
        // The rectangle has to cover what the loop below reads: 16x16 or 8x2 texels from the
        // corner in CSM1, otherwise one row of n texels starting at COU * 16.
        threads->BeforeRead(*this, cfmt, cbp, bw, x0, y0, x1, y1);
    }
    bool changed = false;
    for (uint32_t e = 0; e < n; ++e) {
        uint32_t x, y, bw = 1;
        if (csm == 0) {
            if (n == 256) {
                // Entry 8 gives j = 16 and is read from x 0, y 1; entry 16 gives j = 8 and is read
                // from x 8, y 0.
                uint32_t j = Csm1Swap(e);
                x = j & 15;
                y = j >> 4;
            } else {
                x = e & 7;
                y = e >> 3;
            }
        } else {
            bw = Get(texclut::CBW, texclut);
            x = Get(texclut::COU, texclut) * 16 + e;
            y = Get(texclut::COV, texclut);
        }
        const uint32_t v = mem->ReadPixel(cfmt, cbp, bw, x & 2047, y & 2047);
        if (c32) {
            // CSA places 16-entry palettes in steps of 16, and 32-bit entries wrap at 256 because
            // their high halves fill the rest: CSA 17, entry 3 gives 275, which becomes 19.
            const uint32_t o = (n == 256 ? e : csa * 16 + e) & 255;
            changed |= clut[o] != uint16_t(v) || clut[o + 256] != uint16_t(v >> 16);
            clut[o] = uint16_t(v);
            clut[o + 256] = uint16_t(v >> 16);
            clut_words[o] = v;
        } else {
            // 16-bit entries may use all 512 halfwords, so CSA 17, entry 3 stays at 275. Its
            // joined word is then number 19, rebuilt from clut[19] and clut[275].
            const uint32_t o = (n == 256 ? e : csa * 16 + e) & 511;
            changed |= clut[o] != uint16_t(v);
            clut[o] = uint16_t(v);
            const uint32_t w = o & 255;
            clut_words[w] = uint32_t(clut[w]) | uint32_t(clut[w + 256]) << 16;
        }
    }
    // Reloading an identical palette leaves the version alone, so a version compare sees only real
    // changes.
    if (changed) ++clut_version;
}

// Adds one vertex to vq and draws once the primitive type has enough. With draw false (XYZ3,
// XYZF3) the queue still advances as if the primitive had been drawn, which is how a strip skips a
// triangle. On entry nv is below the type's vertex count, which holds because a PRIM write sets nv
// to 0.
void Gs::State::Kick(bool draw, uint32_t x, uint32_t y, uint32_t z, uint8_t f) {
    const uint64_t prim = regs[reg::PRIM];
    const uint32_t type = Get(prim::PRIM, prim);
    // The type comes from PRIM in either case; PRMODECONT bit 0 only chooses whether the
    // attributes, the context among them, come from PRIM or PRMODE.
    const uint32_t attr =
        (regs[reg::PRMODECONT] & 1) ? Get(prim::ATTR, prim) : Get(prim::ATTR, regs[reg::PRMODE]);
    const Context& c = ctx[(attr & kPrimCtxt) ? 1 : 0];
    Vertex& v = vq[nv];
    // Both sides are made signed first, so that a vertex left of or above the offset goes negative
    // instead of wrapping.
    v.x = int32_t(x) - int32_t(Get(xyoffset::OFX, c.xyoffset));
    v.y = int32_t(y) - int32_t(Get(xyoffset::OFY, c.xyoffset));
    v.z = z;
    v.r = uint8_t(Get(rgbaq::R, rgbaq));
    v.g = uint8_t(Get(rgbaq::G, rgbaq));
    v.b = uint8_t(Get(rgbaq::B, rgbaq));
    v.a = uint8_t(Get(rgbaq::A, rgbaq));
    uint32_t qb = Get(rgbaq::Q, rgbaq), sb = Get(st::S, st), tb = Get(st::T, st);
    // Q, S and T arrive as float bit patterns, so the bits are copied rather than converted as
    // integers.
    std::memcpy(&v.q, &qb, 4);
    std::memcpy(&v.s, &sb, 4);
    std::memcpy(&v.t, &tb, 4);
    v.u = int32_t(Get(uv::U, uv));
    v.v = int32_t(Get(uv::V, uv));
    v.f = f;
    ++nv;
    const int need = kVerts[type];
    if (need == 0) {
        nv = 0;
        return;
    }
    if (nv < need) return;
    if (draw) DrawPrimitive(*this, type, attr, vq);
    switch (type) {
    case 2:  // line strip: the end starts the next line
        vq[0] = vq[1];
        nv = 1;
        break;
    // After A, B, C the queue keeps B and C, so D completes the triangle B, C, D.
    case 4:  // triangle strip
        vq[0] = vq[1];
        vq[1] = vq[2];
        nv = 2;
        break;
    case 5:  // fan: the first vertex stays
        vq[1] = vq[2];
        nv = 2;
        break;
    default: nv = 0; break;
    }
}

Gs::Gs() : s_(std::make_unique<State>()) {}
Gs::~Gs() = default;

// Queued drawing is finished first, so the caller neither sees old pixels nor has its writes
// overtaken. The const overload leaves out TouchAll, since its caller can only read.
LocalMemory& Gs::Mem() {
    s_->Sync();
    // Whatever the caller writes counts as written now.
    s_->mem->TouchAll();
    return *s_->mem;
}
const LocalMemory& Gs::Mem() const {
    s_->Sync();
    return *s_->mem;
}
TransferUnit& Gs::Transfers() {
    s_->Sync();
    return s_->xfer;
}
// Returns the raw value last written. The merge a TEX2 write makes goes to the context's tex0 and
// does not show in TEX0 here.
uint64_t Gs::Reg(uint8_t r) const { return s_->regs[r]; }
uint64_t Gs::PixelsDrawn() const {
    s_->Sync();
    return s_->pixels;
}
Gs::DrawStats Gs::TakeDrawStats() {
    s_->Sync();
    return std::exchange(s_->stats, DrawStats{});
}
// Sync comes before the reset because queued primitives would otherwise lose the threads that are
// to draw them. With n of 1 or less, threads stays null and DrawThreadCount gives 1.
void Gs::SetDrawThreads(int n) {
    s_->Sync();
    s_->threads.reset();
    if (n > 1) s_->threads = std::make_unique<DrawThreads>(n);
}
int Gs::DrawThreadCount() const { return s_->threads ? s_->threads->Threads() : 1; }
const Picture& Gs::LastPicture() const { return s_->pic; }
void Gs::SetOutputOff(bool off) { s_->output_off = off; }

// Reads and clears the latch, so several events between two calls are reported as one.
bool Gs::TakeInterrupt() {
    bool r = s_->irq;
    s_->irq = false;
    return r;
}

// The raw value is stored before the switch, because Kick and LoadClut read PRIM, PRMODE,
// PRMODECONT and TEXCLUT back from regs.
void Gs::WriteReg(uint8_t r, uint64_t v) {
    State& s = *s_;
    s.regs[r] = v;
    // Counts writes, not changes: writing the same value again also raises it.
    if (kChangesSetup[r]) ++s.setup_writes;
    switch (r) {
    case reg::PRIM: s.nv = 0; break;
    case reg::RGBAQ: s.rgbaq = v; break;
    case reg::ST: s.st = v; break;
    case reg::UV: s.uv = v; break;
    case reg::FOG: s.fog = uint8_t(Get(fog::F, v)); break;
    case reg::XYZF2:
    case reg::XYZF3:
        s.Kick(r == reg::XYZF2, Get(xyz::X, v), Get(xyz::Y, v), Get(xyz::ZF, v), uint8_t(Get(xyz::F, v)));
        break;
    case reg::XYZ2:
    // These carry no fog of their own and take the last FOG value; the fog in an XYZF write serves
    // that vertex alone.
    case reg::XYZ3: s.Kick(r == reg::XYZ2, Get(xyz::X, v), Get(xyz::Y, v), Get(xyz::Z, v), s.fog); break;
    case reg::TEX0_1:
    case reg::TEX0_2:
        s.ctx[r - reg::TEX0_1].tex0 = v;
        s.LoadClut(v);
        break;
    case reg::TEX2_1:
    case reg::TEX2_2: {
        // TEX2 writes the format and CLUT fields of TEX0.
        constexpr uint64_t kMask = tex0::PSM.Mask() | tex0::CBP.Mask() | tex0::CPSM.Mask() |
                                   tex0::CSM.Mask() | tex0::CSA.Mask() | tex0::CLD.Mask();
        uint64_t& t0 = s.ctx[r - reg::TEX2_1].tex0;
        t0 = (t0 & ~kMask) | (v & kMask);
        s.ctx[r - reg::TEX2_1].tex2 = v;
        // The merged value is passed, not v, so the load sees the same fields as the context.
        s.LoadClut(t0);
        break;
    }
    case reg::CLAMP_1:
    case reg::CLAMP_2: s.ctx[r - reg::CLAMP_1].clamp = v; break;
    case reg::TEX1_1:
    case reg::TEX1_2: s.ctx[r - reg::TEX1_1].tex1 = v; break;
    case reg::XYOFFSET_1:
    case reg::XYOFFSET_2: s.ctx[r - reg::XYOFFSET_1].xyoffset = v; break;
    case reg::MIPTBP1_1:
    case reg::MIPTBP1_2: s.ctx[r - reg::MIPTBP1_1].miptbp1 = v; break;
    case reg::MIPTBP2_1:
    case reg::MIPTBP2_2: s.ctx[r - reg::MIPTBP2_1].miptbp2 = v; break;
    case reg::SCISSOR_1:
    case reg::SCISSOR_2: s.ctx[r - reg::SCISSOR_1].scissor = v; break;
    case reg::ALPHA_1:
    case reg::ALPHA_2: s.ctx[r - reg::ALPHA_1].alpha = v; break;
    case reg::TEST_1:
    case reg::TEST_2: s.ctx[r - reg::TEST_1].test = v; break;
    case reg::FBA_1:
    case reg::FBA_2: s.ctx[r - reg::FBA_1].fba = v; break;
    case reg::FRAME_1:
    case reg::FRAME_2: s.ctx[r - reg::FRAME_1].frame = v; break;
    case reg::ZBUF_1:
    case reg::ZBUF_2: s.ctx[r - reg::ZBUF_1].zbuf = v; break;
    case reg::BITBLTBUF: s.xfer.WriteBitBltBuf(v); break;
    case reg::TRXPOS: s.xfer.WriteTrxPos(v); break;
    case reg::TRXREG: s.xfer.WriteTrxReg(v); break;
    // Transfers read and write memory the queued primitives may draw or read:
    // the queue is drawn first where their pages meet.
    case reg::TRXDIR:
        if (s.threads) s.threads->StartTransfer(s, Get(trxdir::XDIR, v));
        s.xfer.WriteTrxDir(v);
        break;
    case reg::HWREG:
        if (s.threads && s.threads->BeforeImage(s, true)) s.xfer.BeforeFirstChange(&SyncState, &s);
        s.xfer.WriteHwReg(v);
        break;
    case reg::SIGNAL: {
        const uint32_t id = Get(signal::ID, v), mask = Get(signal::IDMSK, v);
        const uint32_t old = Get(siglblid::SIGID, s.siglblid);
        // Only bits set in IDMSK change: old 0x12345678, ID 0xAAAABBBB and mask 0x0000FFFF give
        // 0x1234BBBB. LABEL merges the same way into its own half but raises no event.
        s.siglblid = siglblid::SIGID.Set(s.siglblid, (old & ~mask) | (id & mask));
        s.Raise(kCsrSignal, kImrSignal);
        break;
    }
    case reg::FINISH: s.Raise(kCsrFinish, kImrFinish); break;
    case reg::LABEL: {
        const uint32_t id = Get(signal::ID, v), mask = Get(signal::IDMSK, v);
        const uint32_t old = Get(siglblid::LBLID, s.siglblid);
        s.siglblid = siglblid::LBLID.Set(s.siglblid, (old & ~mask) | (id & mask));
        break;
    }
    default: break;
    }
}

// Bulk form of HWREG, with the same guard before it. The result may be less than count, which the
// GIF logs as refused data.
size_t Gs::WriteImage(const uint64_t* data, size_t count) {
    if (s_->threads && s_->threads->BeforeImage(*s_, true)) s_->xfer.BeforeFirstChange(&SyncState, s_.get());
    return s_->xfer.WriteImage(data, count);
}
size_t Gs::ReadImage(uint64_t* out, size_t count) {
    if (s_->threads) s_->threads->BeforeImage(*s_, false);
    return s_->xfer.ReadImage(out, count);
}

uint64_t Gs::ReadPriv(uint32_t addr) const {
    const State& s = *s_;
    switch (addr) {
    case priv::PMODE: return s.pmode;
    case priv::SMODE1: return s.smode1;
    case priv::SMODE2: return s.smode2;
    case priv::SRFSH: return s.srfsh;
    case priv::SYNCH1: return s.synch1;
    case priv::SYNCH2: return s.synch2;
    case priv::SYNCV: return s.syncv;
    case priv::DISPFB1: return s.dispfb[0];
    case priv::DISPLAY1: return s.display[0];
    case priv::DISPFB2: return s.dispfb[1];
    case priv::DISPLAY2: return s.display[1];
    case priv::EXTBUF: return s.extbuf;
    case priv::EXTDATA: return s.extdata;
    case priv::EXTWRITE: return s.extwrite;
    case priv::BGCOLOR: return s.bgcolor;
    case priv::CSR:
        // FIFO empty (bit 14), revision and id of the chip.
        return (s.csr & (0x1F | kCsrField | kCsrNField)) | csr::FIFO.Put(1) | csr::REV.Put(0x1B) |
               csr::ID.Put(0x55);
    case priv::IMR: return s.imr;
    case priv::BUSDIR: return s.busdir;
    case priv::SIGLBLID: return s.siglblid;
    default: return 0;
    }
}

void Gs::WritePriv(uint32_t addr, uint64_t v) {
    State& s = *s_;
    switch (addr) {
    case priv::PMODE: s.pmode = v; break;
    case priv::SMODE1: s.smode1 = v; break;
    case priv::SMODE2: s.smode2 = v; break;
    case priv::SRFSH: s.srfsh = v; break;
    case priv::SYNCH1: s.synch1 = v; break;
    case priv::SYNCH2: s.synch2 = v; break;
    case priv::SYNCV: s.syncv = v; break;
    case priv::DISPFB1: s.dispfb[0] = v; break;
    case priv::DISPLAY1: s.display[0] = v; break;
    case priv::DISPFB2: s.dispfb[1] = v; break;
    case priv::DISPLAY2: s.display[1] = v; break;
    case priv::EXTBUF: s.extbuf = v; break;
    case priv::EXTDATA: s.extdata = v; break;
    case priv::EXTWRITE: s.extwrite = v; break;
    case priv::BGCOLOR: s.bgcolor = v; break;
    case priv::CSR:
        // Writing 0x2 clears bit 1 and leaves the other events pending.
        s.csr &= ~(v & 0x1F);  // 1 bits acknowledge events
        if (v & kCsrReset) {
            // Drawing state and events go; memory and display registers stay.
            s.nv = 0;
            s.csr &= kCsrField | kCsrNField;
            s.xfer.WriteTrxDir(3);
        }
        break;
    case priv::IMR: s.imr = v & 0x7F00; break;
    case priv::BUSDIR: s.busdir = v & 1; break;
    case priv::SIGLBLID: s.siglblid = v; break;
    default: break;
    }
}

// The field bit and the picture are settled before Raise, because Raise may call on_irq at once
// and its receiver should find both up to date.
void Gs::VblankStart(int field) {
    State& s = *s_;
    if (field & 1)
        s.csr |= kCsrField;
    else
        s.csr &= ~kCsrField;
    ReadOut(field);
    s.Raise(kCsrVsInt, kImrVs);
}

}  // namespace ps2::gs
