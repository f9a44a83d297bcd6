// VU0 and VU1: memories, registers, the microprogram registry and the start
// of a routine at a marker; VU0's COP2 view from the EE (cfc2/ctc2, qmtc2/
// qmfc2, vcallms) and FBRST/VPU_STAT.
#include "ps2/vu.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>

#include "../gif/gif_internal.h"
#include "core/parts.h"
#include "ps2/console.h"
#include "ps2/hw.h"
#include "ps2/vif.h"

namespace ps2::vu {
namespace {

alignas(64) uint8_t g_vu0_data[4096];
alignas(64) uint8_t g_vu0_micro[4096];
alignas(64) uint8_t g_vu1_data[16384];
alignas(64) uint8_t g_vu1_micro[16384];

Vu g_vu[2];
bool g_running[2];
uint64_t g_starts[2];
// The start address that Vu0CallMsr uses, counted in instruction pairs, not bytes. g_cmsar1 keeps
// only the last value written, for reading back.
uint32_t g_cmsar0 = 0, g_cmsar1 = 0;
bool g_logged_missing = false;

struct Registered {
    Microprogram fn;
    const char* name;
};
// A function-local static, so a registration made during static initialisation finds the map
// already constructed, in whatever order the files are initialised.
std::map<uint32_t, Registered>& Registry() {
    static std::map<uint32_t, Registered> r;
    return r;
}
// Counts the registrations, so that a thread's last look-ups are known to
// stand: a renderer starts the same few programs over and over (a command
// loop some dozen, in turn), each found again in the slot its id falls in.
std::atomic<uint64_t> g_registrations{0};
struct Found {
    uint32_t id = 0;
    Microprogram fn = nullptr;
};
// A direct-mapped cache of 256 slots. SlotOf keeps the top 8 bits of a 32-bit product: id 1 gives
// 0x9E3779B1 and slot 0x9E, id 2 gives 0x3C6EF362 and slot 0x3C. The starting count of UINT64_MAX
// makes a thread's first look-up see a stale cache.
struct LastFound {
    static constexpr int kSlotBits = 8;
    uint64_t registrations = UINT64_MAX;
    Found ids[1 << kSlotBits];
    static uint32_t SlotOf(uint32_t id) { return (id * 0x9E3779B1u) >> (32 - kSlotBits); }
};

// Clears registers only; data memory, micro memory and the running flags stay as they are. vf[0]
// must read (0, 0, 0, 1), so its w is put back after the memset.
void ResetRegs(Vu& vu) {
    std::memset(vu.vf, 0, sizeof vu.vf);
    vu.vf[0].w = 1.0f;
    std::memset(vu.vi, 0, sizeof vu.vi);
    vu.acc = Vf{};
    vu.q = vu.p = vu.i = vu.r = 0;
    vu.status = vu.mac = vu.clip = 0;
    vu.top = vu.itop = vu.tpc = 0;
}

}  // namespace

// Brings both units to their starting state. Registered microprograms survive, as does
// g_logged_missing, so the message about a missing marker comes once per process, not once per
// reset.
void ResetUnits() {
    std::memset(g_vu0_data, 0, sizeof g_vu0_data);
    std::memset(g_vu1_data, 0, sizeof g_vu1_data);
    // Micro memory starts as NOP pairs.
    for (uint8_t* m : {g_vu0_micro, g_vu1_micro}) {
        const size_t size = m == g_vu0_micro ? sizeof g_vu0_micro : sizeof g_vu1_micro;
        const InstrPair nop = NopPair();
        for (size_t i = 0; i < size; i += 8) std::memcpy(m + i, &nop, 8);
    }
    g_vu[0].index = 0;
    g_vu[0].data = g_vu0_data;
    g_vu[0].micro = g_vu0_micro;
    g_vu[0].data_size = sizeof g_vu0_data;
    g_vu[0].micro_size = sizeof g_vu0_micro;
    g_vu[1].index = 1;
    g_vu[1].data = g_vu1_data;
    g_vu[1].micro = g_vu1_micro;
    g_vu[1].data_size = sizeof g_vu1_data;
    g_vu[1].micro_size = sizeof g_vu1_micro;
    ResetRegs(g_vu[0]);
    ResetRegs(g_vu[1]);
    g_running[0] = g_running[1] = false;
    g_starts[0] = g_starts[1] = 0;
    g_cmsar0 = g_cmsar1 = 0;
}

namespace {

// Picks the memory by the address's 16 KB block. VU0's memories fill only the first 4 KB of
// theirs; past that the result is null, which ReadMem turns into 0 and WriteMem into a dropped
// write. Any block not named falls to VU1 data, so callers must pass only addresses of the four
// windows registered below.
uint8_t* MemOf(uint32_t addr, uint32_t& size) {
    switch (addr & ~0x3FFFu) {
    case VU0_MICRO: size = sizeof g_vu0_micro; return (addr & 0x3FFF) < size ? g_vu0_micro : nullptr;
    case VU0_MEM: size = sizeof g_vu0_data; return (addr & 0x3FFF) < size ? g_vu0_data : nullptr;
    case VU1_MICRO: size = sizeof g_vu1_micro; return g_vu1_micro;
    default: size = sizeof g_vu1_data; return g_vu1_data;
    }
}
uint32_t ReadMem(uint32_t addr) {
    uint32_t size;
    uint8_t* m = MemOf(addr, size);
    uint32_t v = 0;
    // The mask both wraps the offset and aligns it to a word, which needs a power-of-two size:
    // with 0x1000 it is 0xFFC, so offset 0x123 reads the word at 0x120.
    if (m) std::memcpy(&v, m + (addr & (size - 4)), 4);
    return v;
}
void WriteMem(uint32_t addr, uint32_t v) {
    uint32_t size;
    if (uint8_t* m = MemOf(addr, size)) std::memcpy(m + (addr & (size - 4)), &v, 4);
}
RegisterWindow vu0_micro_window(VU0_MICRO, 0x1000, &ReadMem, &WriteMem);
RegisterWindow vu0_mem_window(VU0_MEM, 0x1000, &ReadMem, &WriteMem);
RegisterWindow vu1_micro_window(VU1_MICRO, 0x4000, &ReadMem, &WriteMem);
RegisterWindow vu1_mem_window(VU1_MEM, 0x4000, &ReadMem, &WriteMem);

// Copies the bit pattern where a cast would convert the value: 1.0f gives 0x3F800000. Float() is
// the inverse.
uint32_t Bits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
float Float(uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

}  // namespace

void Vu::LoadVf(int reg, uint32_t qaddr) {
    // Loads into register 0 are dropped, which keeps its constant (0, 0, 0, 1).
    if (reg) std::memcpy(&vf[reg], Q(qaddr), 16);
}
void Vu::StoreVf(int reg, uint32_t qaddr) { std::memcpy(Q(qaddr), &vf[reg], 16); }

void Vu::XgKick(uint32_t qaddr) {
    if (index != 1) {
        Logf("ps2", "VU0 has no XGKICK");
        return;
    }
    // The mask wraps the address within data memory and relies on Qwords() being a power of two.
    gif::Path1Kick(data, data_size, qaddr & (Qwords() - 1));
}

Vu& Unit(int index) { return g_vu[index & 1]; }

void RegisterMicroprogram(uint32_t id, Microprogram fn, const char* name) {
    Registered& slot = Registry()[id];
    if (slot.fn != nullptr && slot.fn != fn) {
        // Two programs under one id: the later hides the earlier from every
        // marker that names the id.
        Logf("ps2", "VU microprogram id 0x%08x registered again: \"%s\" replaces \"%s\"", id,
             name != nullptr ? name : "(unnamed)", slot.name != nullptr ? slot.name : "(unnamed)");
    }
    slot = Registered{fn, name};
    // Raised after the slot is written: the release pairs with the acquire in FindMicroprogram, so
    // a thread that sees the new count also sees the new slot and drops its cached look-ups.
    g_registrations.fetch_add(1, std::memory_order_release);
}

// Tries the thread's own cache first and goes to the map on a miss. Any new registration empties
// the whole cache, since it may have replaced a cached function. Unknown ids are not cached and
// search the map each time.
Microprogram FindMicroprogram(uint32_t id) {
    thread_local LastFound last;
    const uint64_t registrations = g_registrations.load(std::memory_order_acquire);
    if (last.registrations != registrations) {
        last = {};
        last.registrations = registrations;
    } else {
        const Found& f = last.ids[LastFound::SlotOf(id)];
        // Ids can share a slot, so the id is compared too. The test of fn keeps an empty slot,
        // whose id is 0, from answering for id 0.
        if (f.fn && f.id == id) return f.fn;
    }
    auto it = Registry().find(id);
    if (it == Registry().end()) return nullptr;
    last.ids[LastFound::SlotOf(id)] = {id, it->second.fn};
    return it->second.fn;
}

// Runs the program to its end before returning. The address counts 8-byte pairs and wraps at the
// memory's size, 512 pairs on VU0 and 2048 on VU1: pair 528 on VU0 starts at 16. Starts() counts
// every call, including those that find no program.
void Start(int unit, uint32_t pair_addr) {
    Vu& vu = g_vu[unit & 1];
    const uint32_t pairs = vu.micro_size / 8;
    InstrPair pair;
    std::memcpy(&pair, vu.micro + (pair_addr % pairs) * 8, 8);
    ++g_starts[unit & 1];
    vu.tpc = pair_addr % pairs;
    if (pair.upper == kMarkerUpper) {
        if (Microprogram fn = FindMicroprogram(pair.lower)) {
            // Set only around the call, so Running() is true just for code that looks while fn is
            // executing.
            g_running[unit & 1] = true;
            fn(vu);
            g_running[unit & 1] = false;
            return;
        }
        Logf("ps2", "VU%d: no microprogram registered under id 0x%08x", unit, pair.lower);
        return;
    }
    if (pair.upper & kEBit) return;  // an empty program
    if (!g_logged_missing) {
        g_logged_missing = true;
        Logf("ps2", "VU%d started at pair 0x%x, which holds no microprogram marker", unit, pair_addr);
    }
}

bool Running(int unit) { return g_running[unit & 1]; }
uint64_t Starts(int unit) { return g_starts[unit & 1]; }

}  // namespace ps2::vu

using ps2::vu::g_vu;

uint32_t Vu0ReadControl(int reg) {
    ps2::Poll();
    ps2::vu::Vu& vu = ps2::vu::Unit(0);
    if (reg >= 0 && reg < 16) return vu.vi[reg];
    switch (reg) {
    case VU0_CR_STATUS: return vu.status;
    case VU0_CR_MAC: return vu.mac;
    case VU0_CR_CLIP: return vu.clip;
    case VU0_CR_R: return ps2::vu::Bits(vu.r);
    case VU0_CR_I: return ps2::vu::Bits(vu.i);
    case VU0_CR_Q: return ps2::vu::Bits(vu.q);
    case VU0_CR_TPC: return vu.tpc;
    case VU0_CR_CMSAR0: return ps2::vu::g_cmsar0;
    case VU0_CR_VPU_STAT:
        return (ps2::vu::Running(0) ? VPU_STAT_VBS0 : 0) | (ps2::vu::Running(1) ? VPU_STAT_VBS1 : 0);
    case VU0_CR_CMSAR1: return ps2::vu::g_cmsar1;
    default: return 0;
    }
}

void Vu0WriteControl(int reg, uint32_t value) {
    ps2::vu::Vu& vu = ps2::vu::Unit(0);
    // Register 0 fails this test and so stays 0. Values are cut to 16 bits: 0x12345 is stored as
    // 0x2345.
    if (reg > 0 && reg < 16) {
        vu.vi[reg] = uint16_t(value);
        return;
    }
    switch (reg) {
    case VU0_CR_STATUS: vu.status = value; break;
    case VU0_CR_CLIP: vu.clip = value; break;
    case VU0_CR_R: vu.r = ps2::vu::Float(value); break;
    case VU0_CR_I: vu.i = ps2::vu::Float(value); break;
    case VU0_CR_Q: vu.q = ps2::vu::Float(value); break;
    case VU0_CR_CMSAR0: ps2::vu::g_cmsar0 = value & 0xFFFF; break;
    // One write can reset both units, as each bit is tested by itself. Only registers are cleared.
    case VU0_CR_FBRST:
        if (value & FBRST_RS0) ps2::vu::ResetRegs(g_vu[0]);
        if (value & FBRST_RS1) ps2::vu::ResetRegs(g_vu[1]);
        break;
    // Unlike CMSAR0, which only stores an address for Vu0CallMsr, this write starts VU1 and
    // returns when its program has ended.
    case VU0_CR_CMSAR1:
        ps2::vu::g_cmsar1 = value & 0xFFFF;
        ps2::vu::Start(1, value & 0xFFFF);
        break;
    default: break;
    }
}

void Vu0WriteVf(int reg, const float v[4]) {
    if (reg > 0 && reg < 32) std::memcpy(&ps2::vu::Unit(0).vf[reg], v, 16);
}

// The register number wraps here (33 reads register 1), while Vu0WriteVf ignores numbers outside 1
// to 31.
void Vu0ReadVf(int reg, float v[4]) { std::memcpy(v, &ps2::vu::Unit(0).vf[reg & 31], 16); }

namespace {

// One register of VU1 as its quadword of the window.
void Vu1RegisterQuad(int n, uint32_t out[4]) {
    const ps2::vu::Vu& v1 = ps2::vu::Unit(1);
    // Scalar registers fill only the first word, so the other three, and any number without a
    // register, read as 0.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (n >= kVu1RegVf && n < kVu1RegVi) {
        // Indexed by n itself, which relies on kVu1RegVf being 0.
        std::memcpy(out, &v1.vf[n], 16);
        return;
    }
    if (n >= kVu1RegVi && n < kVu1RegStatus) {
        out[0] = v1.vi[n - kVu1RegVi];
        return;
    }
    switch (n) {
    case kVu1RegStatus: out[0] = v1.status; break;
    case kVu1RegMac: out[0] = v1.mac; break;
    case kVu1RegClip: out[0] = v1.clip; break;
    case kVu1RegR: out[0] = ps2::vu::Bits(v1.r); break;
    case kVu1RegI: out[0] = ps2::vu::Bits(v1.i); break;
    case kVu1RegQ: out[0] = ps2::vu::Bits(v1.q); break;
    case kVu1RegP: out[0] = ps2::vu::Bits(v1.p); break;
    case kVu1RegTpc: out[0] = v1.tpc; break;
    default: break;
    }
}

}  // namespace

// Takes a byte address and drops its low four bits: 0x123 becomes 0x120, quadword 0x12. Addresses
// in the register window read VU1's registers instead of VU0's data memory.
void Vu0LoadQuad(int reg, uint32_t addr) {
    if (reg <= 0 || reg >= 32) return;
    ps2::vu::Vu& v0 = ps2::vu::Unit(0);
    uint32_t q[4];
    addr &= ~15u;
    if (addr >= kVu1RegWindow && addr < kVu1RegWindow + kVu1RegCount * 16)
        Vu1RegisterQuad(int((addr - kVu1RegWindow) / 16), q);
    else
        std::memcpy(q, v0.Q(addr / 16), 16);
    std::memcpy(&v0.vf[reg], q, 16);
}

// The address is in bytes and a pair takes 8, so 0x40 starts pair 8; g_cmsar0 below already counts
// pairs.
void Vu0CallMs(uint32_t addr) { ps2::vu::Start(0, addr / 8); }
void Vu0CallMsr() { ps2::vu::Start(0, ps2::vu::g_cmsar0); }

// Resets VU0's registers and VIF0, leaving VU0's memories as they are.
void sceVpu0Reset() {
    ps2::vu::ResetRegs(g_vu[0]);
    WriteHwReg(VIF0_FBRST, VIF_FBRST_RST);
}
