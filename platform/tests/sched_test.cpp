// The scheduler and the EE kernel's threads, semaphores and interrupts.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sched.h"
#include "ps2/console.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/video.h"

using ps2::testing::RunOnEE;

namespace sched_test {
namespace {

struct Step {
    std::string thread;
    std::string event;
    ps2::Tick time;
    bool operator==(const Step& o) const { return thread == o.thread && event == o.event && time == o.time; }
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.thread << " " << s.event << " @" << s.time << "}";
}

std::vector<Step> g_trace;
void Trace(const char* thread, const char* event) { g_trace.push_back({thread, event, ps2::Now()}); }

int MakeSema(int init, int max) {
    SemaParam p{};
    p.initCount = init;
    p.maxCount = max;
    return CreateSema(&p);
}

int MakeThread(void (*entry)(void*), int prio) {
    static char stack[4096];  // what the program offers; the platform uses its own
    ThreadParam p{};
    p.entry = entry;
    p.stack = stack;
    p.stackSize = sizeof stack;
    p.initPriority = prio;
    return CreateThread(&p);
}

// ---- the four-thread scenario: priorities 1, 16, 16, 32 and a V-blank handler

struct Scenario {
    int s, done, h, a;
    int vblanks;
    volatile int flag;
} g_sc;

int OnVblank(int) {
    if (++g_sc.vblanks <= 3) iWakeupThread(g_sc.h);
    return 0;
}

void ThreadH(void*) {
    Trace("H", "start");
    for (int i = 1; i <= 3; ++i) {
        SleepThread();
        Trace("H", "wake");
        if (i == 1) {
            WakeupThread(g_sc.a);
            SignalSema(g_sc.s);
        }
        if (i == 2) g_sc.flag = 1;
    }
    SignalSema(g_sc.done);
}

void ThreadA(void*) {
    Trace("A", "start");
    SignalSema(g_sc.s);
    Trace("A", "signalled");
    RotateThreadReadyQueue(16);
    Trace("A", "rotated");
    SleepThread();
    Trace("A", "woken");
    SignalSema(g_sc.done);
}

void ThreadB(void*) {
    Trace("B", "start");
    WaitSema(g_sc.s);
    Trace("B", "got");
    WaitSema(g_sc.s);
    Trace("B", "got");
    SignalSema(g_sc.done);
}

void ThreadL(void*) {
    Trace("L", "start");
    while (!g_sc.flag) SpinWait();
    Trace("L", "flag");
    SignalSema(g_sc.done);
}

std::vector<Step> RunScenario() {
    g_trace.clear();
    g_sc = {};
    int rc = RunOnEE([] {
        g_sc.s = MakeSema(0, 1);
        g_sc.done = MakeSema(0, 4);
        int handler = AddIntcHandler(INTC_VBLANK_S, &OnVblank, 0);
        EnableIntc(INTC_VBLANK_S);
        int l = MakeThread(&ThreadL, 32);
        int b = MakeThread(&ThreadB, 16);
        g_sc.a = MakeThread(&ThreadA, 16);
        g_sc.h = MakeThread(&ThreadH, 1);
        StartThread(l, nullptr);
        StartThread(b, nullptr);
        StartThread(g_sc.a, nullptr);
        StartThread(g_sc.h, nullptr);
        Trace("main", "started");
        ChangeThreadPriority(0, 64);
        for (int i = 0; i < 4; ++i) WaitSema(g_sc.done);
        Trace("main", "done");
        DisableIntc(INTC_VBLANK_S);
        RemoveIntcHandler(INTC_VBLANK_S, handler);
    });
    EXPECT_EQ(rc, 0);
    return g_trace;
}

TEST(Scheduler, PrioritiesSemaphoresSleepsRotationAndVblankGiveTheExpectedTrace) {
    const ps2::Tick V1 = 4920120, V2 = 9840240, V3 = 14760360;  // 1/59.94 s apart
    const std::vector<Step> expected = {
        {"main", "started", 0}, {"H", "start", 0},      // highest priority first
        {"B", "start", 0},                              // started before A at the same priority
        {"A", "start", 0},      {"A", "signalled", 0},  // waking B does not preempt an equal priority
        {"B", "got", 0},                                // the rotation hands over to B
        {"A", "rotated", 0},    {"L", "start", 0},      // only when 1 and 16 all wait
        {"H", "wake", V1},                              // the V-blank handler wakes H
        {"A", "woken", V1},                             // A was made ready before B
        {"B", "got", V1},       {"H", "wake", V2},      // runs before the spinning L goes on
        {"L", "flag", V2},      {"H", "wake", V3},     {"main", "done", V3},
    };
    auto first = RunScenario();
    EXPECT_EQ(first, expected);
    auto second = RunScenario();
    EXPECT_EQ(second, first);
}

// ---- interrupts held back while disabled

int g_handled;
int CountHandler(int) {
    ++g_handled;
    return 0;
}

TEST(Scheduler, HeldBackInterruptIsDeliveredWhenEnabledAgain) {
    struct Case {
        const char* name;
        void (*hold)();
        void (*release)();
    };
    const Case cases[] = {
        {"DIntr/EIntr", [] { DIntr(); }, [] { EIntr(); }},
        {"DisableIntc/EnableIntc", [] { DisableIntc(INTC_VBLANK_S); }, [] { EnableIntc(INTC_VBLANK_S); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_handled = 0;
        RunOnEE([&] {
            AddIntcHandler(INTC_VBLANK_S, &CountHandler, 0);
            EnableIntc(INTC_VBLANK_S);
            c.hold();
            ps2::Tick later = ps2::VblankTime(1) + 1000;
            while (ps2::Now() < later) ps2::SpinUntil(later);
            EXPECT_EQ(g_handled, 0);
            EXPECT_TRUE(ReadHwReg(INTC_STAT) & (1u << INTC_VBLANK_S));
            c.release();
            EXPECT_EQ(g_handled, 1);  // delivered at once, not lost
            EXPECT_FALSE(ReadHwReg(INTC_STAT) & (1u << INTC_VBLANK_S));
        });
    }
}

TEST(Scheduler, InterruptWokenThreadPreemptsTheRunningOne) {
    // The main thread (priority 10) polls; the V-blank handler wakes a thread
    // of priority 5, which must run before the main thread's next step.
    g_trace.clear();
    static int waiter;
    RunOnEE([] {
        ChangeThreadPriority(0, 10);
        waiter = MakeThread(
            [](void*) {
                SleepThread();
                Trace("high", "woken");
            },
            5);
        StartThread(waiter, nullptr);
        AddIntcHandler(
            INTC_VBLANK_S,
            [](int) {
                iWakeupThread(waiter);
                return 0;
            },
            0);
        EnableIntc(INTC_VBLANK_S);
        uint64_t seen = ps2::VblankCount();
        while (ps2::VblankCount() == seen) SpinWait();
        Trace("main", "after vblank");
    });
    ASSERT_EQ(g_trace.size(), 2u);
    EXPECT_EQ(g_trace[0].thread, "high");
    EXPECT_EQ(g_trace[1].thread, "main");
}

TEST(Scheduler, SixHundredVblanksTakeTenPointZeroOneSecondsAndNoWaiting) {
    static int count;
    static int main_id;
    count = 0;
    ps2::Tick end = 0;
    uint64_t waits = 1;
    RunOnEE([&] {
        main_id = GetThreadId();
        AddIntcHandler(
            INTC_VBLANK_S,
            [](int) {
                if (++count == 600) iWakeupThread(main_id);
                return 0;
            },
            0);
        EnableIntc(INTC_VBLANK_S);
        SleepThread();
        end = ps2::Now();
        waits = ps2::WallClockWaits();
    });
    EXPECT_EQ(count, 600);
    EXPECT_NEAR(ps2::Seconds(end), 10.01, 0.0001);
    EXPECT_EQ(waits, 0u);
}

// ---- results of kernel calls

TEST(Kernel, ThreadCallResults) {
    RunOnEE([] {
        static int ran;
        ran = 0;
        int self = GetThreadId();
        EXPECT_EQ(self, 1);
        ThreadParam bad{};
        bad.entry = [](void*) {};
        bad.initPriority = 128;
        EXPECT_EQ(CreateThread(&bad), -1);
        EXPECT_EQ(CreateThread(nullptr), -1);

        int t = MakeThread([](void* arg) { ran = *static_cast<int*>(arg); }, 20);
        ASSERT_GT(t, 1);
        ThreadParam info{};
        EXPECT_EQ(ReferThreadStatus(t, &info), THS_DORMANT);
        EXPECT_EQ(info.initPriority, 20);
        EXPECT_EQ(info.stackSize, 4096);
        EXPECT_EQ(ReferThreadStatus(0, &info), THS_RUN);

        EXPECT_EQ(WakeupThread(t), -1);     // dormant
        EXPECT_EQ(WakeupThread(self), -1);  // self
        EXPECT_EQ(TerminateThread(t), -1);  // not started
        static int arg = 7;
        EXPECT_EQ(StartThread(t, &arg), t);
        EXPECT_EQ(StartThread(t, &arg), -1);  // already running
        EXPECT_EQ(ReferThreadStatus(t, nullptr), THS_READY);
        EXPECT_EQ(DeleteThread(t), -1);  // not dormant
        EXPECT_EQ(ChangeThreadPriority(t, 200), -1);
        EXPECT_EQ(ChangeThreadPriority(0, 30), 0);  // old priority; t now runs
        EXPECT_EQ(ran, 7);
        EXPECT_EQ(ReferThreadStatus(t, nullptr), THS_DORMANT);
        EXPECT_EQ(DeleteThread(t), t);
        EXPECT_EQ(ReferThreadStatus(t, nullptr), -1);
        EXPECT_EQ(RotateThreadReadyQueue(-1), -1);
        EXPECT_EQ(RotateThreadReadyQueue(30), 30);
    });
}

TEST(Kernel, WakeupCountsSuspendAndTerminate) {
    RunOnEE([] {
        static int woke;
        woke = 0;
        int t = MakeThread(
            [](void*) {
                for (;;) {
                    SleepThread();
                    ++woke;
                }
            },
            10);  // higher than main (0 -> lowered below)
        ChangeThreadPriority(0, 20);
        StartThread(t, nullptr);  // runs and sleeps
        ThreadParam info{};
        EXPECT_EQ(ReferThreadStatus(t, &info), THS_WAIT);
        EXPECT_EQ(info.waitType, TSW_SLEEP);

        EXPECT_EQ(SuspendThread(t), t);
        EXPECT_EQ(ReferThreadStatus(t, nullptr), THS_WAITSUSPEND);
        EXPECT_EQ(WakeupThread(t), t);  // ends the sleep, stays suspended
        EXPECT_EQ(woke, 0);
        EXPECT_EQ(ReferThreadStatus(t, nullptr), THS_SUSPEND);
        EXPECT_EQ(ResumeThread(t), t);  // runs, sleeps again
        EXPECT_EQ(woke, 1);

        // Wake-ups sent while not sleeping are counted and consumed by sleeps.
        EXPECT_EQ(SuspendThread(t), t);
        WakeupThread(t);  // ends the current sleep
        ResumeThread(t);  // woke = 2, sleeps again
        EXPECT_EQ(woke, 2);
        EXPECT_EQ(CancelWakeupThread(t), 0);
        SuspendThread(t);
        WakeupThread(t);
        WakeupThread(t);  // counted
        WakeupThread(t);  // counted
        ReferThreadStatus(t, &info);
        EXPECT_EQ(info.wakeupCount, 2);
        ResumeThread(t);  // two sleeps return at once, third waits
        EXPECT_EQ(woke, 5);
        EXPECT_EQ(CancelWakeupThread(t), 0);

        EXPECT_EQ(TerminateThread(t), t);
        EXPECT_EQ(ReferThreadStatus(t, nullptr), THS_DORMANT);
        EXPECT_EQ(StartThread(t, nullptr), t);  // restarts from its entry
        EXPECT_EQ(woke, 5);
        EXPECT_EQ(ReferThreadStatus(t, nullptr), THS_WAIT);
    });
}

TEST(Kernel, SemaphoreResults) {
    RunOnEE([] {
        SemaParam p{};
        p.initCount = 2;
        p.maxCount = 1;
        EXPECT_EQ(CreateSema(&p), -1);  // init above max
        p.initCount = 0;
        p.maxCount = 0;
        EXPECT_EQ(CreateSema(&p), -1);
        int s = MakeSema(1, 2);
        ASSERT_GT(s, 0);
        EXPECT_EQ(PollSema(s), s);
        EXPECT_EQ(PollSema(s), -1);
        EXPECT_EQ(SignalSema(s), s);
        EXPECT_EQ(SignalSema(s), s);
        EXPECT_EQ(SignalSema(s), -1);  // would pass the maximum
        SemaParam info{};
        EXPECT_EQ(ReferSemaStatus(s, &info), s);
        EXPECT_EQ(info.currentCount, 2);
        EXPECT_EQ(info.maxCount, 2);
        EXPECT_EQ(info.initCount, 1);
        EXPECT_EQ(WaitSema(s), s);
        EXPECT_EQ(WaitSema(s), s);

        // A waiter released by DeleteSema sees an error.
        static int sema, result;
        sema = s;
        result = 0;
        int t = MakeThread([](void*) { result = WaitSema(sema); }, 10);
        ChangeThreadPriority(0, 20);
        StartThread(t, nullptr);
        EXPECT_EQ(ReferSemaStatus(s, &info), s);
        EXPECT_EQ(info.numWaitThreads, 1);
        EXPECT_EQ(DeleteSema(s), s);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(SignalSema(s), -1);
        EXPECT_EQ(WaitSema(99), -1);
    });
}

TEST(Kernel, HandlerChainsAndMaskResults) {
    static std::string order;
    order.clear();
    RunOnEE([] {
        EXPECT_EQ(AddIntcHandler(
                      15, [](int) { return 0; }, 0),
                  -1);
        int a = AddIntcHandler(
            INTC_VBLANK_S,
            [](int) {
                order += "a";
                return 0;
            },
            0);
        int b = AddIntcHandler(
            INTC_VBLANK_S,
            [](int) {
                order += "b";
                return 0;
            },
            -1);
        int c = AddIntcHandler(
            INTC_VBLANK_S,
            [](int) {
                order += "c";
                return 0;
            },
            b);  // before b
        int d = AddIntcHandler(
            INTC_VBLANK_S,
            [](int) {
                order += "d";
                return -1;
            },
            0);  // first, ends the chain
        ASSERT_GT(a, 0);
        EXPECT_EQ(EnableIntc(INTC_VBLANK_S), 1);
        EXPECT_EQ(EnableIntc(INTC_VBLANK_S), 0);
        uint64_t n = ps2::VblankCount();
        while (ps2::VblankCount() == n) SpinWait();
        EXPECT_EQ(order, "d");
        EXPECT_EQ(RemoveIntcHandler(INTC_VBLANK_S, d), 0);
        EXPECT_EQ(RemoveIntcHandler(INTC_VBLANK_S, d), -1);
        n = ps2::VblankCount();
        while (ps2::VblankCount() == n) SpinWait();
        EXPECT_EQ(order, "dacb");
        EXPECT_EQ(DisableIntc(INTC_VBLANK_S), 1);
        EXPECT_EQ(DisableIntc(INTC_VBLANK_S), 0);
        EXPECT_EQ(EnableDmac(DMAC_GIF), 1);
        EXPECT_EQ(EnableDmac(DMAC_GIF), 0);
        EXPECT_TRUE(ReadHwReg(D_STAT) & (1u << (16 + DMAC_GIF)));
        EXPECT_EQ(DisableDmac(DMAC_GIF), 1);
        EXPECT_EQ(EnableDmac(10), -1);
        EXPECT_EQ(DIntr(), 1);
        EXPECT_EQ(DIntr(), 0);
        EXPECT_EQ(EIntr(), 0);
        EXPECT_EQ(EIntr(), 1);
        (void)c;
    });
}

// ---- both processors on one scheduler

TEST(Scheduler, IopThreadRunsWhileTheEeSpins) {
    static volatile int flag;
    static std::vector<std::string> order;
    flag = 0;
    order.clear();
    RunOnEE([] {
        ps2::Scheduler* s = ps2::Sched();
        ps2::Thread* t = s->NewThread(ps2::Cpu::IOP, 1, 64 * 1024);
        t->priority = t->init_priority = 8;
        t->entry = [](void*) {
            order.push_back("iop");
            flag = 1;
        };
        s->Start(t);
        order.push_back("ee before");
        while (!flag) SpinWait();
        order.push_back("ee after");
        EXPECT_EQ(ps2::Now(), 0u);  // no time had to pass
    });
    EXPECT_EQ(order, (std::vector<std::string>{"ee before", "iop", "ee after"}));
}

TEST(Scheduler, DeadlockStopsTheConsole) {
    int rc = RunOnEE(
        [] {
            int s = MakeSema(0, 1);
            WaitSema(s);  // nobody will ever signal: the time limit ends the run
            ADD_FAILURE() << "unreachable";
        },
        ps2::ConsoleOptions{ps2::kEeCyclesPerSecond, false, false, 0});
    EXPECT_EQ(rc, -1);
}

// A console that stops while its EE main still waits releases the main's
// body, and what the body holds, when the run returns.
TEST(Scheduler, AMainThatNeverReturnsIsReleasedWithItsConsole) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    int rc = ps2::RunConsole(ps2::ConsoleOptions{ps2::kEeCyclesPerSecond, false, false, 0},
                             [held = std::move(held)]() -> int {
                                 int s = MakeSema(0, 1);
                                 WaitSema(s);  // the time limit ends the run here
                                 return *held;
                             });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(watch.expired());
}

}  // namespace

namespace {

volatile int g_vblanks_seen = 0;
int CountVblank(int) {
    g_vblanks_seen = g_vblanks_seen + 1;
    return 0;
}

// A thread that waits for an interrupt by rotating the ready queue while no
// other thread of its priority is ready is busy-waiting: the clock moves and
// the interrupt comes (a picture loader waiting for its next job does this
// while the main thread sleeps for the V-blank).
TEST(Sched, RotatingAloneLetsTheClockMove) {
    ASSERT_EQ(RunOnEE([] {
                  g_vblanks_seen = 0;
                  int h = AddIntcHandler(INTC_VBLANK_S, CountVblank, 0);
                  EnableIntc(INTC_VBLANK_S);
                  ChangeThreadPriority(0, 16);
                  const ps2::Tick start = ps2::Now();
                  while (g_vblanks_seen < 3) RotateThreadReadyQueue(16);
                  EXPECT_GT(ps2::Now(), start);
                  DisableIntc(INTC_VBLANK_S);
                  RemoveIntcHandler(INTC_VBLANK_S, h);
              }),
              0);
}

}  // namespace

}  // namespace sched_test
