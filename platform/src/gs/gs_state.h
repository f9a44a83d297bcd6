// The GS's internal state: decoded registers, the vertex queue, the CLUT
// buffer. Shared by the register side, the rasterizer and the read-out.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "ps2/gs.h"

namespace ps2::gs {

// A register field of at most 32 bits, read from a register value.
inline uint32_t Get(Field f, uint64_t v) { return uint32_t(f.Get(v)); }

// One drawing context, decoded.
struct Context {
    uint64_t tex0 = 0, tex1 = 0, tex2 = 0, clamp = 0, miptbp1 = 0, miptbp2 = 0;
    uint64_t xyoffset = 0, scissor = 0, alpha = 0, test = 0, fba = 0, frame = 0, zbuf = 0;
};

// A vertex as the rasterizer takes it: window coordinates in 1/16 pixel
// (XYOFFSET already taken off), colour, texture coordinates and fog.
struct Vertex {
    int32_t x = 0, y = 0;
    uint32_t z = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
    float s = 0, t = 0, q = 1;
    int32_t u = 0, v = 0;  // 1/16 texel
    uint8_t f = 0;
};

class DrawThreads;  // gs_threads.h

// The registers a drawing set-up reads besides its context's.
inline constexpr uint8_t kSetupRegs[7] = {reg::TEXA, reg::PABE,   reg::COLCLAMP, reg::DTHE,
                                          reg::DIMX, reg::FOGCOL, reg::SCANMSK};

// Whether a write of register r may change a drawing set-up: a context's
// registers and kSetupRegs.
inline constexpr auto kChangesSetup = [] {
    std::array<bool, 256> t{};
    for (uint8_t r :
         {reg::TEX0_1,    reg::TEX0_2,    reg::CLAMP_1,    reg::CLAMP_2,    reg::TEX1_1,    reg::TEX1_2,
          reg::TEX2_1,    reg::TEX2_2,    reg::XYOFFSET_1, reg::XYOFFSET_2, reg::MIPTBP1_1, reg::MIPTBP1_2,
          reg::MIPTBP2_1, reg::MIPTBP2_2, reg::SCISSOR_1,  reg::SCISSOR_2,  reg::ALPHA_1,   reg::ALPHA_2,
          reg::TEST_1,    reg::TEST_2,    reg::FBA_1,      reg::FBA_2,      reg::FRAME_1,   reg::FRAME_2,
          reg::ZBUF_1,    reg::ZBUF_2})
        t[r] = true;
    for (uint8_t r : kSetupRegs) t[r] = true;
    return t;
}();

struct Gs::State {
    // Unique across the process's GSs, where an address is not: one made
    // where an earlier one was finds none of the results drawing kept for
    // that one.
    static inline std::atomic<uint64_t> ids{0};
    const uint64_t id = ids.fetch_add(1, std::memory_order_relaxed) + 1;
    std::unique_ptr<LocalMemory> mem = LocalMemory::Create();
    TransferUnit xfer{*mem};

    uint64_t regs[256] = {};  // last values written
    Context ctx[2];
    // Counts the writes of registers a set-up reads (kChangesSetup): a
    // set-up made when it stood at its value is still good.
    uint64_t setup_writes = 0;

    // Vertex queue of the current primitive.
    Vertex vq[3];
    int nv = 0;  // vertices held
    int fan_first = 0;
    // Current attributes (RGBAQ, ST, UV, FOG).
    uint64_t rgbaq = 0, st = 0, uv = 0;
    uint8_t fog = 0;

    // CLUT buffer: 512 half-word entries; a 32-bit entry keeps its low half
    // at i and its high half at i + 256.
    uint16_t clut[512] = {};
    // The same entries as 32-bit colours, clut[i] | clut[i + 256] << 16,
    // kept in step with every load: a 32-bit palette's texels read one word.
    uint32_t clut_words[256] = {};
    uint64_t clut_version = 0;        // counts loads that changed an entry
    uint32_t cbp0 = ~0u, cbp1 = ~0u;  // CLD 2..5 comparison registers

    // Privileged registers.
    uint64_t pmode = 0, smode1 = 0, smode2 = 0, srfsh = 0, synch1 = 0, synch2 = 0, syncv = 0;
    uint64_t dispfb[2] = {}, display[2] = {}, extbuf = 0, extdata = 0, extwrite = 0, bgcolor = 0;
    uint64_t csr = 0, imr = 0x7F00, busdir = 0, siglblid = 0;
    bool irq = false;
    void (*on_irq)() = nullptr;  // the console's INTC line

    Picture pic;
    Picture screen;  // the whole frame of an interlaced display (ScreenPicture)
    int field = 0;   // of the last read-out
    // pic.Hash() while pic_hash_ok: the read-out clears it when a pixel or
    // the size changes.
    uint64_t pic_hash = 0;
    bool pic_hash_ok = false;
    bool output_off = false;
    // The last read-outs, to skip one whose inputs are as they were: the
    // display registers then, the memory epoch each closed (the last one
    // and the last of each field), and the epoch that closed at the first
    // read-out with these registers.
    struct Shown {
        bool valid = false;
        uint64_t regs[8] = {};
        uint64_t last = 0, field[2] = {}, regs_from = 0;
    } shown;
    uint64_t pixels = 0;
    Gs::DrawStats stats;  // since the last TakeDrawStats

    // The drawing threads, when there are more than one; the primitives
    // they have queued are all drawn once Sync returns. Whatever reads
    // local memory, or writes memory a queued primitive may read, calls it
    // first.
    std::unique_ptr<DrawThreads> threads;
    void Sync() {
        if (threads) SyncThreads();
    }
    void SyncThreads();

    void Raise(uint64_t csr_bit, uint64_t imr_bit);
    void LoadClut(uint64_t tex0);
    void Kick(bool draw, uint32_t x, uint32_t y, uint32_t z, uint8_t f);
};

// The rasterizer (gs_draw.cpp): draws one primitive of `n` vertices with the
// PRIM/PRMODE attributes `attr` (bits 3-10 of PRIM).
void DrawPrimitive(Gs::State& s, uint32_t type, uint32_t attr, const Vertex* v);

}  // namespace ps2::gs
