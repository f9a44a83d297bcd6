// The IOP kernel: threads, semaphores, event flags, interrupts, timers,
// system memory and libraries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/testing.h"

using ps2::testing::RunOnIOP;

namespace iop_kernel_test {
namespace {

// One trace record: a label, a result code or bit pattern, and the tick at which it was made.
// Equality includes the time, so a comparison of two traces checks the order of thread switches
// and the exact simulated moment of each.
struct Step {
    std::string what;
    int value;
    ps2::Tick time;
    bool operator==(const Step& o) const { return what == o.what && value == o.value && time == o.time; }
};
// Lets gtest print a readable step when two traces differ.
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.what << " " << s.value << " @" << s.time << "}";
}

std::vector<Step> g_trace;
// Every thread of the scenario appends to the same vector, so the order of its elements is the
// order in which the threads really ran.
void Trace(const char* what, int value = 0) { g_trace.push_back({what, value, ps2::Now()}); }

// Returns the new thread's id. The thread stays dormant until StartThread, and a smaller prio
// number means a higher priority.
int NewThread(void (*entry)(void*), int prio) {
    iop::ThreadParam p{iop::TH_C, 0, entry, 0x800, prio};
    return iop::CreateThread(&p);
}

// Kept global because thread entries and timer handlers are plain function pointers, so their
// lambdas cannot capture the ids.
int g_evf, g_sema;

// Runs as a timer interrupt, hence the i-form of the signal call. A nonzero return would be taken
// as the next compare value and rearm the timer.
uint32_t SignalFromTimer(void*) {
    iop::iSignalSema(g_sema);
    return 0;  // one shot
}

// Plays the whole scenario from an empty trace and returns a copy, so that two runs can be
// compared.
std::vector<Step> RunScenario() {
    g_trace.clear();
    int rc = RunOnIOP([] {
        // EA_MULTI is needed because A and B wait on this flag at the same time; a single-waiter
        // flag would refuse B.
        iop::EventFlagParam ep{iop::EA_MULTI, 0, 0};
        g_evf = iop::CreateEventFlag(&ep);
        iop::SemaParam sp{0, 0, 0, 1};
        g_sema = iop::CreateSema(&sp);
        int a = NewThread(
            [](void*) {
                Trace("A waits for 1 and 2");
                uint32_t res = 0;
                iop::WaitEventFlag(g_evf, 0x3, iop::WEF_AND, &res);
                Trace("A got", int(res));
            },
            20);
        int b = NewThread(
            [](void*) {
                Trace("B waits for 1 or 4, clearing");
                uint32_t res = 0;
                iop::WaitEventFlag(g_evf, 0x5, iop::WEF_OR | iop::WEF_CLEAR, &res);
                Trace("B got", int(res));
            },
            24);
        iop::StartThread(a, nullptr);  // higher priority: runs at once
        iop::StartThread(b, nullptr);
        Trace("poll empty sema", iop::PollSema(g_sema));
        // The pattern becomes 0x1. A needs both bits of 0x3 and keeps waiting, while B needs
        // either bit of 0x5, so it wakes with 1 and resets the pattern to 0.
        iop::SetEventFlag(g_evf, 0x1);  // B's condition holds; it clears the flag
        Trace("after set 1");
        iop::DelayThread(1000);
        Trace("delayed 1 ms");
        iop::SetEventFlag(g_evf, 0x3);  // now A's holds
        Trace("after set 3");

        // A timer interrupt held back while interrupts are off.
        int tim = iop::AllocHardTimer(iop::TC_SYSCLOCK, 32, 1);
        iop::SysClock c;
        iop::USec2SysClock(1000, &c);
        iop::SetTimerHandler(tim, c.low, &SignalFromTimer, nullptr);
        iop::StartHardTimer(tim);
        int state;
        iop::CpuSuspendIntr(&state);
        // The wait lasts 2 ms and the timer is due after 1 ms, so the interrupt falls inside the
        // masked stretch. The poll that follows must still find the semaphore empty.
        ps2::Tick until = ps2::Now() + 2 * ps2::MicrosToTicks(1000);
        while (ps2::Now() < until) ps2::SpinUntil(until);
        Trace("interrupts off", iop::PollSema(g_sema));
        // The pending interrupt is delivered here, before the next poll, which therefore succeeds
        // at the same tick.
        iop::CpuResumeIntr(state);
        Trace("interrupts on", iop::PollSema(g_sema));
        iop::FreeHardTimer(tim);
    });
    EXPECT_EQ(rc, 0);
    return g_trace;
}

TEST(IopKernel, SchedulingTrace) {
    // Ticks of ps2::Now() in one millisecond, eight times the 36864 that the IOP system clock
    // counts in that time.
    const ps2::Tick ms = 294912;
    const std::vector<Step> expected = {
        {"A waits for 1 and 2", 0, 0},
        {"B waits for 1 or 4, clearing", 0, 0},
        {"poll empty sema", iop::KE_SEMA_ZERO, 0},
        {"B got", 1, 0},  // woken above the caller's priority: runs first
        {"after set 1", 0, 0},
        {"delayed 1 ms", 0, ms},
        {"A got", 3, ms},
        {"after set 3", 0, ms},
        {"interrupts off", iop::KE_SEMA_ZERO, 3 * ms},
        {"interrupts on", iop::KE_OK, 3 * ms},
    };
    auto first = RunScenario();
    EXPECT_EQ(first, expected);
    // The second run must match tick for tick, so scheduling has to be deterministic and nothing
    // may leak from one run into the next.
    EXPECT_EQ(RunScenario(), first);
}

TEST(IopKernel, ErrorCodes) {
    RunOnIOP([] {
        // Created with a count of 1 and a maximum of 1, so one more signal overflows, the first
        // poll takes the unit and the second finds none.
        iop::SemaParam sp{0, 0, 1, 1};
        int s = iop::CreateSema(&sp);
        ASSERT_GT(s, 0);
        EXPECT_EQ(iop::SignalSema(s), iop::KE_SEMA_OVF);
        EXPECT_EQ(iop::PollSema(s), iop::KE_OK);
        EXPECT_EQ(iop::PollSema(s), iop::KE_SEMA_ZERO);
        EXPECT_EQ(iop::WaitSema(999), iop::KE_UNKNOWN_SEMID);
        EXPECT_EQ(iop::iSignalSema(s), iop::KE_ILLEGAL_CONTEXT);  // interrupts are on

        iop::ThreadParam bad{iop::TH_C, 0, [](void*) {}, 0x800, 127};
        EXPECT_EQ(iop::CreateThread(&bad), iop::KE_ILLEGAL_PRIORITY);
        // The priority is made valid first, so that the null entry is the sole reason for the next
        // failure.
        bad.initPriority = 50;
        bad.entry = nullptr;
        EXPECT_EQ(iop::CreateThread(&bad), iop::KE_ILLEGAL_ENTRY);
        EXPECT_EQ(iop::StartThread(999, nullptr), iop::KE_UNKNOWN_THID);

        // A waiter released by deletion, a second waiter on a single-waiter flag.
        static int sema, evf, sema_result, evf_result;
        sema = s;
        iop::EventFlagParam ep{iop::EA_SINGLE, 0, 0};
        evf = iop::CreateEventFlag(&ep);
        // Both threads outrank the caller: each runs inside its StartThread call until it blocks.
        // The checks below rely on them already waiting.
        int t1 = NewThread([](void*) { sema_result = iop::WaitSema(sema); }, 10);
        int t2 = NewThread([](void*) { evf_result = iop::WaitEventFlag(evf, 1, iop::WEF_AND, nullptr); }, 10);
        iop::StartThread(t1, nullptr);
        iop::StartThread(t2, nullptr);
        EXPECT_EQ(iop::StartThread(t1, nullptr), iop::KE_NOT_DORMANT);
        EXPECT_EQ(iop::WaitEventFlag(evf, 1, iop::WEF_AND, nullptr), iop::KE_EVF_MULTI);
        EXPECT_EQ(iop::PollEventFlag(evf, 0, iop::WEF_AND, nullptr), iop::KE_EVF_ILPAT);
        // Deletion wakes the waiter with an error, and its higher priority lets it store the
        // result before this call returns.
        EXPECT_EQ(iop::DeleteSema(s), iop::KE_OK);
        EXPECT_EQ(sema_result, iop::KE_WAIT_DELETE);
        EXPECT_EQ(iop::DeleteEventFlag(evf), iop::KE_OK);
        EXPECT_EQ(evf_result, iop::KE_WAIT_DELETE);

        ep.attr = iop::EA_MULTI;
        evf = iop::CreateEventFlag(&ep);
        iop::SetEventFlag(evf, 0x6);
        // 0x6 & 0x3 is 0x2: not enough for AND, enough for OR. The result then reports the whole
        // pattern, 0x6, not just the matching bit.
        EXPECT_EQ(iop::PollEventFlag(evf, 0x3, iop::WEF_AND, nullptr), iop::KE_EVF_COND);
        uint32_t res = 0;
        EXPECT_EQ(iop::PollEventFlag(evf, 0x3, iop::WEF_OR, &res), iop::KE_OK);
        EXPECT_EQ(res, 0x6u);
        // The argument is a mask of the bits to keep: 0x6 & ~0x2 leaves 0x4.
        iop::ClearEventFlag(evf, ~0x2u);
        iop::EventFlagInfo info{};
        iop::ReferEventFlagStatus(evf, &info);
        EXPECT_EQ(info.currentPattern, 0x4u);

        int st = 0;
        EXPECT_EQ(iop::CpuSuspendIntr(&st), iop::KE_OK);
        // A nested suspend reports that interrupts are already off, so the state saved by the
        // first call is the one to resume with.
        EXPECT_EQ(iop::CpuSuspendIntr(nullptr), iop::KE_CPUDI);
        EXPECT_EQ(iop::CpuResumeIntr(st), iop::KE_OK);
    });
}

TEST(IopKernel, SystemMemoryIsTwoMegabytes) {
    RunOnIOP([] {
        EXPECT_EQ(iop::QueryMemSize(), 2u * 1024 * 1024);
        uint32_t max_free = iop::QueryMaxFreeMemSize();
        EXPECT_GT(max_free, 1536u * 1024);
        EXPECT_LT(max_free, 2u * 1024 * 1024);
        void* a = iop::AllocSysMemory(iop::ALLOC_FIRST, 100000, nullptr);
        ASSERT_NE(a, nullptr);
        // 100000 bytes round up to 391 units of 256, which is 100096.
        EXPECT_EQ(iop::QueryMaxFreeMemSize(), max_free - 100096);  // 256-byte units
        EXPECT_EQ(iop::AllocSysMemory(iop::ALLOC_FIRST, int(max_free), nullptr), nullptr);
        void* b = iop::AllocSysMemory(iop::ALLOC_LAST, 4096, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_GT(b, a);
        // Takes the exact remainder between a and b, leaving no free byte, so that even a one-byte
        // request fails.
        void* rest = iop::AllocSysMemory(iop::ALLOC_FIRST, int(iop::QueryMaxFreeMemSize()), nullptr);
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(iop::QueryTotalFreeMemSize(), 0u);
        EXPECT_EQ(iop::AllocSysMemory(iop::ALLOC_FIRST, 1, nullptr), nullptr);
        EXPECT_EQ(iop::FreeSysMemory(a), iop::KE_OK);
        EXPECT_EQ(iop::FreeSysMemory(a), iop::KE_ERROR);
        EXPECT_EQ(iop::FreeSysMemory(rest), iop::KE_OK);
        EXPECT_EQ(iop::FreeSysMemory(b), iop::KE_OK);
        // The freed neighbours must have merged back into one block of the original size.
        EXPECT_EQ(iop::QueryMaxFreeMemSize(), max_free);
        EXPECT_LT(ToAddr(b), 0x80000000u);
    });
}

TEST(IopKernel, HardwareTimerHandlerRearms) {
    // A 20 ms tick on the system clock, as a sound driver runs it: the
    // handler signals a semaphore and returns the same compare value.
    static std::vector<ps2::Tick> ticks;
    static int sema;
    // The vector is static and would keep its old entries if the test were repeated in one
    // process.
    ticks.clear();
    RunOnIOP([] {
        iop::SemaParam sp{0, 0, 0, 100};
        sema = iop::CreateSema(&sp);
        int tim = iop::AllocHardTimer(iop::TC_SYSCLOCK, 32, 1);
        ASSERT_GT(tim, 0);
        iop::SysClock period;
        iop::USec2SysClock(20000, &period);
        EXPECT_EQ(period.low, 737280u);  // 20 ms of 36.864 MHz
        iop::SetTimerHandler(
            tim, period.low,
            [](void* arg) -> uint32_t {
                iop::iSignalSema(sema);
                // The argument points at period.low, a local of the test thread, so the timer has
                // to be stopped before that thread's function returns.
                return *static_cast<uint32_t*>(arg);
            },
            &period.low);
        ps2::Tick start = ps2::Now();
        iop::StartHardTimer(tim);
        for (int i = 0; i < 5; ++i) {
            // Each interrupt adds one unit and each pass takes one, so the recorded times are
            // those of the interrupts.
            iop::WaitSema(sema);
            ticks.push_back(ps2::Now() - start);
        }
        EXPECT_EQ(iop::StopHardTimer(tim), iop::KE_OK);
        EXPECT_EQ(iop::FreeHardTimer(tim), iop::KE_OK);
        EXPECT_EQ(iop::FreeHardTimer(tim), iop::KE_ILLEGAL_TIMERID);
        iop::SysClock now;
        iop::GetSystemTime(&now);
        uint32_t sec, usec;
        iop::SysClock2USec(&now, &sec, &usec);
        // Holds because no simulated time passes between the two clock readings; both sides round
        // down to whole microseconds.
        EXPECT_EQ(sec * 1000000ull + usec, ps2::Now() * 1000000 / ps2::kEeCyclesPerSecond);
    });
    const ps2::Tick ms20 = 20 * 294912;
    EXPECT_EQ(ticks, (std::vector<ps2::Tick>{ms20, 2 * ms20, 3 * ms20, 4 * ms20, 5 * ms20}));
}

int Twice(int v) { return 2 * v; }

TEST(IopKernel, LibrariesByNameAndVersion) {
    RunOnIOP([] {
        // The first four slots stay null, so Twice is reached through index 4.
        static void* const entries[] = {nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void*>(&Twice)};
        static const iop::LibraryEntries lib{"Spndl", 0x101, entries, 5};
        EXPECT_EQ(iop::ImportLibrary("Spndl", 0x101), nullptr);
        EXPECT_EQ(iop::RegisterLibraryEntries(&lib), iop::KE_OK);
        EXPECT_EQ(iop::RegisterLibraryEntries(&lib), iop::KE_LIBRARY_FOUND);
        // An older minor of the same major is satisfied by 0x101. The caller gets the registered
        // table itself, not a copy, so the table must outlive its registration.
        const iop::LibraryEntries* got = iop::ImportLibrary("Spndl", 0x100);
        ASSERT_EQ(got, &lib);
        EXPECT_EQ(reinterpret_cast<int (*)(int)>(got->entries[4])(21), 42);
        EXPECT_EQ(iop::ImportLibrary("Spndl", 0x102), nullptr);  // newer minor asked
        EXPECT_EQ(iop::ImportLibrary("Spndl", 0x201), nullptr);  // other major
        EXPECT_EQ(iop::ReleaseLibraryEntries(&lib), iop::KE_OK);
        EXPECT_EQ(iop::ImportLibrary("Spndl", 0x101), nullptr);
    });
}

}  // namespace

}  // namespace iop_kernel_test
