// Hardware registers of the EE, reached by their console addresses through
// these accessors (never through raw pointers). Reading a register that a
// loop polls lets the rest of the console run, as SpinWait does.
#pragma once
#include <cstdint>

// Timers 0-3.
constexpr uint32_t T0_COUNT = 0x10000000;
constexpr uint32_t T0_MODE = 0x10000010;
constexpr uint32_t T0_COMP = 0x10000020;
constexpr uint32_t T0_HOLD = 0x10000030;
constexpr uint32_t T1_COUNT = 0x10000800;
constexpr uint32_t T1_MODE = 0x10000810;
constexpr uint32_t T1_COMP = 0x10000820;
constexpr uint32_t T1_HOLD = 0x10000830;
constexpr uint32_t T2_COUNT = 0x10001000;
constexpr uint32_t T2_MODE = 0x10001010;
constexpr uint32_t T2_COMP = 0x10001020;
constexpr uint32_t T3_COUNT = 0x10001800;
constexpr uint32_t T3_MODE = 0x10001810;
constexpr uint32_t T3_COMP = 0x10001820;

// Timer mode register bits.
constexpr uint32_t T_MODE_CLKS_BUS = 0x0;
constexpr uint32_t T_MODE_CLKS_BUS16 = 0x1;
constexpr uint32_t T_MODE_CLKS_BUS256 = 0x2;
constexpr uint32_t T_MODE_CLKS_HBLANK = 0x3;
constexpr uint32_t T_MODE_ZRET = 0x40;
constexpr uint32_t T_MODE_CUE = 0x80;
constexpr uint32_t T_MODE_CMPE = 0x100;
constexpr uint32_t T_MODE_OVFE = 0x200;
constexpr uint32_t T_MODE_EQUF = 0x400;
constexpr uint32_t T_MODE_OVFF = 0x800;

// Interrupt controller and DMA controller status.
constexpr uint32_t INTC_STAT = 0x1000F000;
constexpr uint32_t INTC_MASK = 0x1000F010;
constexpr uint32_t D_STAT = 0x1000E010;

uint32_t ReadHwReg(uint32_t addr);
void WriteHwReg(uint32_t addr, uint32_t value);
// 64-bit registers (the GS's privileged registers at 0x12000000).
uint64_t ReadHwReg64(uint32_t addr);
void WriteHwReg64(uint32_t addr, uint64_t value);

namespace ps2 {

// A device's register window [base, base + size). Devices declare theirs as
// static objects; an access outside every window stops the program. A
// window of 64-bit registers gives read64/write64; 32-bit accesses to it
// reach the low or high half.
struct RegisterWindow {
    RegisterWindow(uint32_t base, uint32_t size, uint32_t (*read)(uint32_t addr),
                   void (*write)(uint32_t addr, uint32_t value), bool counts_time = false,
                   uint64_t (*time_step)(uint32_t addr) = nullptr);
    RegisterWindow(uint32_t base, uint32_t size, uint64_t (*read64)(uint32_t addr),
                   void (*write64)(uint32_t addr, uint64_t value));
    uint32_t base, size;
    uint32_t (*read)(uint32_t) = nullptr;
    void (*write)(uint32_t, uint32_t) = nullptr;
    uint64_t (*read64)(uint32_t) = nullptr;
    void (*write64)(uint32_t, uint64_t) = nullptr;
    // Registers that count time: a loop polling one lets the clock move on
    // (by time_step(addr) ticks when given, see PollTimeStep).
    bool counts_time = false;
    uint64_t (*time_step)(uint32_t) = nullptr;
    RegisterWindow* next;
};

}  // namespace ps2
