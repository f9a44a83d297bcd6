// Thread switches per second of host time: a semaphore ping-pong between two
// EE threads, and a thread woken by an interrupt handler.
#include <benchmark/benchmark.h>

#include "ps2/console.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"

namespace {

// Both are created before Ponger starts, since it reads them at once. The benchmark thread signals
// g_ping and waits on g_pong; Ponger does the reverse.
int g_ping, g_pong;

void Ponger(void*) {
    for (;;) {
        WaitSema(g_ping);
        SignalSema(g_pong);
    }
}

// The zeroed parameters give an initial count of 0, so the first wait blocks until the other side
// signals.
int MakeSema() {
    SemaParam p{};
    p.maxCount = 1;
    return CreateSema(&p);
}

void BM_SemaphorePingPong(benchmark::State& state) {
    uint64_t switches = 0;
    ps2::testing::RunOnEE([&] {
        g_ping = MakeSema();
        g_pong = MakeSema();
        ThreadParam p{};
        p.entry = &Ponger;
        p.initPriority = 10;
        int t = CreateThread(&p);
        // With both threads at priority 10, a signal does not preempt the signaller; control
        // passes when a thread blocks. One iteration is therefore two switches: to Ponger and
        // back.
        ChangeThreadPriority(0, 10);
        StartThread(t, nullptr);
        uint64_t before = ps2::ThreadSwitches();
        for (auto _ : state) {
            SignalSema(g_ping);
            WaitSema(g_pong);
        }
        switches = ps2::ThreadSwitches() - before;
        // Ponger loops forever, so it has to be ended from outside.
        TerminateThread(t);
    });
    state.counters["switches/s"] = benchmark::Counter(double(switches), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SemaphorePingPong);

int g_main_id;
int WakeMain(int) {
    // The timer's flag bits clear when written with 1, so writing back the value read leaves the
    // mode itself unchanged.
    WriteHwReg(T0_MODE, ReadHwReg(T0_MODE));  // clear the compare flag
    iWakeupThread(g_main_id);
    return 0;
}

void BM_InterruptWakeup(benchmark::State& state) {
    uint64_t switches = 0;
    ps2::testing::RunOnEE(
        [&] {
            // Set before the interrupt is enabled, because WakeMain reads it.
            g_main_id = GetThreadId();
            // Timer 0 interrupts every 2000 cycles; each one wakes the sleeper.
            int h = AddIntcHandler(INTC_TIM0, &WakeMain, 0);
            WriteHwReg(T0_COUNT, 0);
            // The timer counts at half the EE clock, so 1000 counts are 2000 cycles; T_MODE_ZRET
            // restarts it from 0 at each match.
            WriteHwReg(T0_COMP, 1000);
            WriteHwReg(T0_MODE, T_MODE_CUE | T_MODE_CMPE | T_MODE_ZRET);
            EnableIntc(INTC_TIM0);
            uint64_t before = ps2::ThreadSwitches();
            for (auto _ : state) SleepThread();
            switches = ps2::ThreadSwitches() - before;
            DisableIntc(INTC_TIM0);
            RemoveIntcHandler(INTC_TIM0, h);
        },
        ps2::ConsoleOptions{~ps2::Tick(0), false, false, 0});
    state.counters["switches/s"] = benchmark::Counter(double(switches), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterruptWakeup);

}  // namespace

BENCHMARK_MAIN();
