// The EE's vector units VU0 and VU1 as the host runs them: data and micro
// memory, the vf/vi/ACC/Q/P/I registers, the VIF1 double buffer (TOP, ITOP)
// and host microprograms.
//
// Host microprograms. A microprogram is a C++ routine on one VU's state,
// registered under a 32-bit id. A program's microcode image keeps its own
// packaging (DMA tags, VIF MPG chunks, load addresses) and holds in micro
// memory, at each entry point, a marker instruction pair:
//
//   lower word (bytes 0-3 of the pair):  the routine's id
//   upper word (bytes 4-7 of the pair):  kMarkerUpper = 0x85A502FF
//
// The upper word is an upper-unit NOP (0x2FF) with the I bit (bit 31) set, so
// on the console's decoder the lower word would be a constant for the I
// register, never an instruction; bits 16-27 hold the pattern 0x5A5, which no
// upper NOP of real code carries. The E bit (bit 30) is clear. Everywhere
// else the image holds NOP pairs {kNopLower, kNopUpper}.
//
// Starting a VU at a pair address (VIF MSCAL/MSCALF/MSCNT, vcallms, VU1 by
// CMSAR1) runs the routine whose marker stands there, to its end, at once:
// the VU is idle again when the start returns. A start at a pair that
// carries the E bit (an empty program) ends at once; a start at any other
// pair logs once and ends at once.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ps2::vu {

constexpr uint32_t kMarkerUpper = 0x85A502FFu;
constexpr uint32_t kNopLower = 0x8000033Cu;
constexpr uint32_t kNopUpper = 0x000002FFu;
constexpr uint32_t kEBit = 0x40000000u;  // in the upper word

// One instruction pair as it lies in micro memory.
struct InstrPair {
    uint32_t lower;
    uint32_t upper;
};
static_assert(sizeof(InstrPair) == 8);

constexpr InstrPair MarkerPair(uint32_t id) { return InstrPair{id, kMarkerUpper}; }
constexpr InstrPair NopPair() { return InstrPair{kNopLower, kNopUpper}; }
// A NOP pair with the E bit: a program that ends at once.
constexpr InstrPair EndPair() { return InstrPair{kNopLower, kNopUpper | kEBit}; }

// One entry point of a microcode image: pair index and routine id.
struct Entry {
    uint32_t pair;
    uint32_t id;
};
// Fills `n` pairs of an image with NOP pairs and a marker at each entry
// (entries at or past `n` are ignored); usable in constant expressions.
constexpr void FillMicrocode(InstrPair* out, size_t n, const Entry* entries, size_t count) {
    for (size_t i = 0; i < n; ++i) out[i] = NopPair();
    for (size_t e = 0; e < count; ++e)
        if (entries[e].pair < n) out[entries[e].pair] = MarkerPair(entries[e].id);
}
constexpr uint64_t MarkerPairWord(uint32_t id) { return uint64_t(kMarkerUpper) << 32 | id; }
constexpr uint64_t NopPairWord() { return uint64_t(kNopUpper) << 32 | kNopLower; }

struct alignas(16) Vf {
    float x, y, z, w;
};
static_assert(sizeof(Vf) == 16);

// Console addresses of the VU memories (32-bit register accessors reach
// them; the host reaches them through Vu::data/micro).
constexpr uint32_t VU0_MICRO = 0x11000000;  // 4 KB
constexpr uint32_t VU0_MEM = 0x11004000;    // 4 KB
constexpr uint32_t VU1_MICRO = 0x11008000;  // 16 KB
constexpr uint32_t VU1_MEM = 0x1100C000;    // 16 KB

class Vu {
public:
    int index = 0;             // 0 or 1
    uint8_t* data = nullptr;   // data memory, data_size bytes
    uint8_t* micro = nullptr;  // micro memory, micro_size bytes
    uint32_t data_size = 0, micro_size = 0;

    Vf vf[32]{};
    uint16_t vi[16]{};
    Vf acc{};
    float q = 0, p = 0, i = 0, r = 0;
    uint32_t status = 0, mac = 0, clip = 0;
    // VIF1's double buffer as XTOP and XITOP read it (VU1; ITOP on both).
    uint32_t top = 0, itop = 0;
    // The pair address MSCNT continues at; a routine may set it before it
    // ends (default: the address it was started at).
    uint32_t tpc = 0;

    // Data memory by quadword address, wrapping at the memory's size.
    float* F(uint32_t qaddr) { return reinterpret_cast<float*>(Q(qaddr)); }
    uint32_t* W(uint32_t qaddr) { return reinterpret_cast<uint32_t*>(Q(qaddr)); }
    uint8_t* Q(uint32_t qaddr) { return data + (qaddr * 16 & (data_size - 1)); }
    uint32_t Qwords() const { return data_size / 16; }
    void LoadVf(int r, uint32_t qaddr);
    void StoreVf(int r, uint32_t qaddr);
    uint16_t Xtop() const { return uint16_t(top); }
    uint16_t Xitop() const { return uint16_t(itop); }
    // VU1: sends the GIF packet at qaddr in data memory to the GIF (PATH1).
    void XgKick(uint32_t qaddr);
    void SetVi(int r, uint32_t v) {
        if (r) vi[r] = uint16_t(v);
    }
};

Vu& Unit(int index);

using Microprogram = void (*)(Vu& vu);
// Registers (or replaces) the routine under `id`. Registrations last for the
// process, across consoles. Registering the same routine again is quiet; a
// different routine under a taken id replaces it and logs a line naming both.
void RegisterMicroprogram(uint32_t id, Microprogram fn, const char* name = nullptr);
Microprogram FindMicroprogram(uint32_t id);
// Static registration helper.
struct MicroprogramRegistration {
    MicroprogramRegistration(uint32_t id, Microprogram fn, const char* name = nullptr) {
        RegisterMicroprogram(id, fn, name);
    }
};

// Starts VU `unit` at instruction pair `pair_addr` (the VIF and vcallms use
// it); returns when the routine has ended. A VU held in reset or stopped by
// FBRST does not start.
void Start(int unit, uint32_t pair_addr);
// True while a routine runs on the unit (only inside Start).
bool Running(int unit);
uint64_t Starts(int unit);

}  // namespace ps2::vu

// VU0 as the EE program reaches it (macro mode and COP2 control registers).
// Register numbers of cfc2/ctc2.
constexpr int VU0_CR_STATUS = 16;
constexpr int VU0_CR_MAC = 17;
constexpr int VU0_CR_CLIP = 18;
constexpr int VU0_CR_R = 20;
constexpr int VU0_CR_I = 21;
constexpr int VU0_CR_Q = 22;
constexpr int VU0_CR_TPC = 26;
constexpr int VU0_CR_CMSAR0 = 27;
constexpr int VU0_CR_FBRST = 28;
constexpr int VU0_CR_VPU_STAT = 29;
constexpr int VU0_CR_CMSAR1 = 31;

// FBRST bits (VU0 in bits 0-3, VU1 in bits 8-11).
constexpr uint32_t FBRST_FB0 = 0x1, FBRST_RS0 = 0x2, FBRST_DE0 = 0x4, FBRST_TE0 = 0x8;
constexpr uint32_t FBRST_FB1 = 0x100, FBRST_RS1 = 0x200, FBRST_DE1 = 0x400, FBRST_TE1 = 0x800;
// VPU_STAT bits: VU0 running 0x1, VU1 running 0x100.
constexpr uint32_t VPU_STAT_VBS0 = 0x1;
constexpr uint32_t VPU_STAT_VBS1 = 0x100;

// cfc2/ctc2: vi0-vi15 (0-15) and the control registers above. Writing
// CMSAR1 starts VU1 at that pair address.
uint32_t Vu0ReadControl(int reg);
void Vu0WriteControl(int reg, uint32_t value);
// qmtc2/qmfc2 with interlock: the running microprogram has always ended.
void Vu0WriteVf(int reg, const float v[4]);
void Vu0ReadVf(int reg, float v[4]);
// vcallms: starts VU0 at byte address `addr` of micro memory (pair addr / 8);
// vcallmsr: at the pair address held in CMSAR0.
void Vu0CallMs(uint32_t addr);
void Vu0CallMsr();
// Resets VU0 (registers, status, its VIF's view), as the library call does.
void sceVpu0Reset();

// VU1's registers as VU0 sees them from its data address 0x4000 on: one
// quadword per register number n at 0x4000 + 16 n. VF00-VF31 (0-31) whole;
// in the x word: VI00-VI15 (32-47), STATUS 48, MAC 49, CLIP 50, R 52, I 53,
// Q 54, P 55 and TPC 58. The other numbers of the window (51, 56, 57,
// 59-63) read as zeros.
constexpr uint32_t kVu1RegWindow = 0x4000;
constexpr int kVu1RegCount = 64;
enum Vu1RegNumber : int {
    kVu1RegVf = 0,
    kVu1RegVi = 32,
    kVu1RegStatus = 48,
    kVu1RegMac = 49,
    kVu1RegClip = 50,
    kVu1RegR = 52,
    kVu1RegI = 53,
    kVu1RegQ = 54,
    kVu1RegP = 55,
    kVu1RegTpc = 58,
};
// Macro-mode load (vlq): VU0's vf `reg` from VU0 data byte address `addr`,
// a quadword boundary; the VU1 window above when addr is inside it, else
// VU0's own data memory (wrapping at its size).
void Vu0LoadQuad(int reg, uint32_t addr);
