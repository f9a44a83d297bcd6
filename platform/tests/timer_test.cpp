// EE timers: counting rates, compare and overflow interrupts, flags.
#include <gtest/gtest.h>

#include "ps2/console.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/video.h"

using ps2::testing::RunOnEE;

namespace timer_test {
namespace {

int g_irqs;
ps2::Tick g_irq_time[4];

int TimerHandler(int) {
    if (g_irqs < 4) g_irq_time[g_irqs] = ps2::Now();
    ++g_irqs;
    uint32_t mode = ReadHwReg(T0_MODE);
    WriteHwReg(T0_MODE, mode);  // writing the flags back clears them
    return 0;
}

TEST(Timers, OverflowAndCompareInterrupts) {
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t comp;
        ps2::Tick period;  // cycles between interrupts
    };
    const Case cases[] = {
        // Bus clock / 16, overflow interrupt: 65536 counts of 32 cycles.
        {"overflow bus/16", T_MODE_CLKS_BUS16 | T_MODE_CUE | T_MODE_OVFE, 0, 65536ull * 32},
        // Bus clock, compare 1000 with zero return: 1000 counts of 2 cycles.
        {"compare bus", T_MODE_CLKS_BUS | T_MODE_CUE | T_MODE_CMPE | T_MODE_ZRET, 1000, 2000},
        // Bus clock / 256, compare without zero return: once per wrap.
        {"compare wraps", T_MODE_CLKS_BUS256 | T_MODE_CUE | T_MODE_CMPE, 10, 65536ull * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_irqs = 0;
        RunOnEE([&] {
            int h = AddIntcHandler(INTC_TIM0, &TimerHandler, 0);
            WriteHwReg(T0_COUNT, 0);
            WriteHwReg(T0_COMP, c.comp);
            WriteHwReg(T0_HOLD, 0);
            ps2::Tick start = ps2::Now();
            WriteHwReg(T0_MODE, c.mode);
            EnableIntc(INTC_TIM0);
            while (g_irqs < 3) SpinWait();
            DisableIntc(INTC_TIM0);
            RemoveIntcHandler(INTC_TIM0, h);
            ps2::Tick first = c.comp && (c.mode & T_MODE_ZRET) ? c.period : c.comp ? c.comp * 512 : c.period;
            EXPECT_EQ(g_irq_time[0] - start, first);
            EXPECT_EQ(g_irq_time[1] - g_irq_time[0], c.period);
            EXPECT_EQ(g_irq_time[2] - g_irq_time[1], c.period);
        });
    }
}

TEST(Timers, CountReadsFollowTheClockAndPollingProgresses) {
    RunOnEE([] {
        WriteHwReg(T1_COUNT, 0);
        WriteHwReg(T1_MODE, T_MODE_CLKS_BUS16 | T_MODE_CUE);
        EXPECT_EQ(ReadHwReg(T1_COUNT), 0u);
        // A loop polling the count reaches its target without any event.
        while (ReadHwReg(T1_COUNT) < 500) {}
        uint32_t c = ReadHwReg(T1_COUNT);
        EXPECT_GE(c, 500u);
        EXPECT_LT(c, 600u);
        EXPECT_EQ(ReadHwReg(T1_COUNT), uint32_t(ps2::Now() / 32));
        // Stopping the count holds the value.
        WriteHwReg(T1_MODE, T_MODE_CLKS_BUS16);
        uint32_t held = ReadHwReg(T1_COUNT);
        uint32_t before = GetCop0Count();
        while (GetCop0Count() - before < 100000) {}
        EXPECT_EQ(ReadHwReg(T1_COUNT), held);
        EXPECT_EQ(ReadHwReg(T1_MODE) & 0x3FF, T_MODE_CLKS_BUS16);
    });
}

// A frame's budget counted in H-blanks (525 a frame): a loop that polls the
// counter up to 500 ends within a count of it, still ahead of the V-blank
// that ends the frame, so that a wait for that V-blank costs no extra frame.
TEST(Timers, PollingAnHblankCounterStopsAtItsTarget) {
    RunOnEE([] {
        const uint64_t start = ps2::VblankCount();
        while (ps2::VblankCount() == start) SpinWait();
        const uint64_t frame = ps2::VblankCount();
        WriteHwReg(T0_MODE, T_MODE_CLKS_HBLANK | T_MODE_CUE);
        WriteHwReg(T0_COUNT, 0);
        const uint64_t switches = ps2::ThreadSwitches();
        while (ReadHwReg(T0_COUNT) < 500) {}
        const uint32_t c = ReadHwReg(T0_COUNT);
        // The clock steps a count at a time, not in slivers of one.
        EXPECT_LE(ps2::ThreadSwitches() - switches, 520u);
        EXPECT_GE(c, 500u);
        EXPECT_LE(c, 501u);
        EXPECT_EQ(ps2::VblankCount(), frame + 1);  // into the frame's second field, not past it
        WriteHwReg(T0_MODE, 0);
    });
}

}  // namespace

}  // namespace timer_test
