// VXA's audio core on the IOP: the update thread, the object action queue,
// load and unload, suspend and the OS layer.
#include <string>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "ps2/testing.h"
#include "vxa_fixture.h"

namespace vxa_core_test {
namespace {

using namespace iop;
using namespace vxa_test;
using ps2::testing::RunOnIOP;

// Exercises the audio core on the IOP by comparing free memory, the update tick count and the
// stream object's counters before and after each step. The fixture's tests run their bodies
// through OnIop, which clears the core and link state first. A body that depends on the update
// thread sleeps for some update periods before it reads the counters. The code module test needs
// neither core nor disc and checks the order of opens and closes from a log.
class VxaCore : public VxaDisc {
protected:
    // A fresh module state on the IOP, then the body.
    static void OnIop(const std::function<void()>& body) {
        ASSERT_EQ(RunOnIOP(
                      [&] {
                          // Module state is global and outlives a test, so both resets come before
                          // the body.
                          _vxaCoreReset();
                          _vxaLinkReset();
                          body();
                      },
                      20),
                  0);
    }
};

TEST_F(VxaCore, UpdatesEveryPeriodAndCloseWaitsForTheThread) {
    OnIop([] {
        const uint32_t before = QueryTotalFreeMemSize();
        ASSERT_EQ(_vxaCoreIOPOpen(), 1);
        EXPECT_EQ(VxaCoreIsOpen(), 1);
        EXPECT_EQ(_vxaGblockAlign, 16u);
        // Opens are not counted: the single close below still ends the core and returns all its
        // memory.
        EXPECT_EQ(_vxaCoreIOPOpen(), 1) << "a second open finds the core open";
        EXPECT_NE(_vxaObjDefFindByUUID(nullptr, &vxaSPU2IOPSTREAMID, nullptr), nullptr)
            << "registered at open";
        EXPECT_LT(QueryTotalFreeMemSize(), before - kVxaDiscTableBytes) << "the disc table is reserved";

        // Objects under the top level run once per update: start, then
        // finish one period later.
        VxaObjDef* def = _vxaObjDefFindByUUID(nullptr, &vxaSPU2IOPSTREAMID, nullptr);
        ASSERT_NE(VxaObjCreate(def, nullptr, 0, nullptr, nullptr, nullptr), nullptr);
        const uint32_t ticks = VxaCoreTickTime();
        // The sleep starts at an unknown point within a period, so ten periods may show nine or
        // ten ticks. The extra 100 microseconds keep the wait from ending right on a tick.
        DelayThread(10 * kVxaUpdatePeriodUsec + 100);
        const uint32_t ran = VxaCoreTickTime() - ticks;
        EXPECT_GE(ran, 9u);
        EXPECT_LE(ran, 10u);
        // An update may be in flight here, started but not yet finished, so the counters may
        // differ by one.
        EXPECT_GE(gStream.started - gStream.finished, 0);
        EXPECT_LE(gStream.started - gStream.finished, 1);

        SysClock t0, t1;
        GetSystemTime(&t0);
        _vxaCoreIOPClose();
        GetSystemTime(&t1);
        uint32_t s = 0, us = 0;
        // Only the low words are subtracted. Unsigned arithmetic keeps the difference right across
        // one wrap, which is ample for a wait of about one period.
        SysClock d{t1.low - t0.low, 0};
        SysClock2USec(&d, &s, &us);
        EXPECT_LE(s * 1000000 + us, uint32_t(kVxaUpdatePeriodUsec) + 1000) << "at most one period";
        EXPECT_EQ(VxaCoreIsOpen(), 0);
        // Equal counters show that close let the update in flight finish before it returned.
        EXPECT_EQ(gStream.started, gStream.finished);
        EXPECT_EQ(QueryTotalFreeMemSize(), before) << "everything goes back at close";

        // Opened again, the core runs its update thread again.
        ASSERT_EQ(_vxaCoreIOPOpen(), 1);
        const uint32_t again = VxaCoreTickTime();
        DelayThread(5 * kVxaUpdatePeriodUsec);
        EXPECT_GE(VxaCoreTickTime() - again, 4u);
        _vxaCoreIOPClose();
        EXPECT_EQ(QueryTotalFreeMemSize(), before);
    });
}

TEST_F(VxaCore, AFailedStepUndoesTheOpen) {
    OnIop([] {
        const uint32_t before = QueryTotalFreeMemSize();
        // Returning 0 makes this step of the open fail, so the steps before it have to be undone.
        _vxaCoreHooks.fsystemOpen = [] { return 0; };
        static int uninstalled;
        uninstalled = 0;
        _vxaCoreHooks.uninstallFileSystem = [] { ++uninstalled; };
        EXPECT_EQ(_vxaCoreIOPOpen(), 0);
        EXPECT_EQ(VxaCoreIsOpen(), 0);
        EXPECT_EQ(uninstalled, 1);
        EXPECT_EQ(QueryTotalFreeMemSize(), before);
        // With the failing hook gone the same open succeeds, so the failed attempt left nothing
        // behind that blocks a retry.
        _vxaCoreHooks.fsystemOpen = nullptr;
        EXPECT_EQ(_vxaCoreIOPOpen(), 1);
        _vxaCoreIOPClose();
        EXPECT_EQ(QueryTotalFreeMemSize(), before);
    });
}

TEST_F(VxaCore, HoldingTheUpdateLockParksTheThreadWithoutSkippingAnUpdate) {
    OnIop([] {
        ASSERT_EQ(_vxaCoreIOPOpen(), 1);
        VxaObjDef* def = _vxaObjDefFindByUUID(nullptr, &vxaSPU2IOPSTREAMID, nullptr);
        ASSERT_NE(VxaObjCreate(def, nullptr, 0, nullptr, nullptr, nullptr), nullptr);
        DelayThread(3 * kVxaUpdatePeriodUsec);
        // The update thread needs this semaphore for each update, so holding it stops the tick
        // count until the release below.
        VxaSemaphoreTake(_updateThreadSema);
        const uint32_t held = VxaCoreTickTime();
        const int started = gStream.started;
        DelayThread(20 * kVxaUpdatePeriodUsec);
        EXPECT_EQ(VxaCoreTickTime(), held) << "parked";
        // One more start is allowed, since the thread may begin an update around the moment the
        // semaphore is taken.
        EXPECT_LE(gStream.started - started, 1);
        VxaSemaphoreRelease(_updateThreadSema);
        DelayThread(5 * kVxaUpdatePeriodUsec);
        EXPECT_GE(VxaCoreTickTime() - held, 4u);
        // Every started update finishes exactly once.
        EXPECT_LE(gStream.started - gStream.finished, 1);
        // The object was created before the first tick, so its finished updates match the tick
        // count exactly, even across the pause.
        EXPECT_EQ(uint32_t(gStream.finished), VxaCoreTickTime());
        _vxaCoreIOPClose();
    });
}

TEST_F(VxaCore, ActionsRunOnTheUpdateThreadAndAlwaysComplete) {
    OnIop([] {
        ASSERT_EQ(_vxaCoreIOPOpen(), 1);
        ASSERT_TRUE(VxaSemaphoreCreate(&_RPCCoreLocals.lock, 1, 1));
        struct Case {
            const VxaUUID* def;
            const VxaUUID* iface;
            bool made;
        };
        constexpr VxaUUID kUnknown{1, 2, 3, {4}};
        // One valid pair, then an unknown definition, then an unknown interface. The failing cases
        // must still complete and release the lock.
        for (Case c :
             {Case{&vxaSPU2IOPSTREAMID, &vxaSTREAMINTERFACEID, true},
              Case{&kUnknown, &vxaSTREAMINTERFACEID, false}, Case{&vxaSPU2IOPSTREAMID, &kUnknown, false}}) {
            // A non-null junk value, so that the clearing of the slot can be seen.
            VxaObjHandle* slot = reinterpret_cast<VxaObjHandle*>(1);
            const int created = gStream.created;
            VxaIOPObjectCreate(&_RPCCoreLocals, &slot, c.def, nullptr, nullptr, c.iface, nullptr, nullptr);
            EXPECT_EQ(slot, nullptr) << "cleared at once";
            EXPECT_EQ(PollSema(_RPCCoreLocals.lock), KE_SEMA_ZERO) << "held until completion";
            DelayThread(2 * kVxaUpdatePeriodUsec);
            EXPECT_EQ(slot != nullptr, c.made);
            EXPECT_EQ(gStream.created - created, c.made ? 1 : 0);
            EXPECT_EQ(PollSema(_RPCCoreLocals.lock), KE_OK) << "released by the completion";
            // The successful poll above took the semaphore, so it is given back for the next
            // request.
            SignalSema(_RPCCoreLocals.lock);
            if (!slot) continue;
            EXPECT_TRUE(VxaObjHandleIsListed(slot));
            VxaIOPObjectRelease(&_RPCCoreLocals, slot, nullptr);
            DelayThread(2 * kVxaUpdatePeriodUsec);
            EXPECT_FALSE(VxaObjHandleIsListed(slot));
            // An absolute count works because only the first case gets past the continue.
            EXPECT_EQ(gStream.destroyed, 1);
            EXPECT_EQ(PollSema(_RPCCoreLocals.lock), KE_OK);
            SignalSema(_RPCCoreLocals.lock);
            // A handle that is no longer live is not released twice.
            VxaIOPObjectRelease(&_RPCCoreLocals, slot, nullptr);
            DelayThread(2 * kVxaUpdatePeriodUsec);
            EXPECT_EQ(gStream.destroyed, 1);
            EXPECT_EQ(PollSema(_RPCCoreLocals.lock), KE_OK);
            SignalSema(_RPCCoreLocals.lock);
        }
        _vxaCoreIOPClose();
        // Deleted after the core has closed, when no completion can still signal it.
        DeleteSema(_RPCCoreLocals.lock);
    });
}

std::string gModuleLog;

TEST(VxaCodeModules, AFailedOpenClosesTheOpenedOnesInReverse) {
    // Static, so the captureless lambdas in the table can read it.
    static bool failThird;
    const VxaCodeModule table[4] = {
        {[] { return gModuleLog += "o0 ", 1; }, [] { return gModuleLog += "c0 ", 1; }},
        {[] { return gModuleLog += "o1 ", 1; }, [] { return gModuleLog += "c1 ", 1; }},
        {[] { return gModuleLog += "o2 ", failThird ? 0 : 1; }, [] { return gModuleLog += "c2 ", 1; }},
        {[] { return gModuleLog += "o3 ", 1; }, [] { return gModuleLog += "c3 ", 1; }},
    };
    auto yes = [](int) { return 1; };
    struct Case {
        bool fail;
        int result;
        const char* log;
    };
    // When module 2 fails, module 3 is never opened and module 2 itself is not closed; only 1 and
    // then 0 are, giving "c1 c0".
    for (Case c : {Case{false, 1, "o0 o1 o2 o3 "}, Case{true, 0, "o0 o1 o2 c1 c0 "}}) {
        failThird = c.fail;
        gModuleLog.clear();
        EXPECT_EQ(_VxaCoreOpenCodeModules(table, 4, yes, yes), c.result);
        EXPECT_EQ(gModuleLog, c.log);
    }
}

TEST_F(VxaCore, TimerCountsSystemClockTicks) {
    OnIop([] {
        ASSERT_EQ(_vxaTimerModuleOpen(), 1);
        EXPECT_EQ(_vxaPS2IOPCyclesPerSec, 36864000u);
        DelayThread(250000);
        const uint32_t v = VxaTimerStop();
        // A quarter second is 9216000 ticks; the upper bound adds a hundredth of a second, 368640
        // ticks, for overhead.
        EXPECT_GE(v, 36864000u / 4);
        EXPECT_LT(v, 36864000u / 4 + 36864000u / 100);
        volatile int32_t count;
        _vxaLockedCountCreate(&count, 7);
        // Comparing 7 with 5 gives the difference, 2, not just a sign.
        EXPECT_EQ(_vxaLockedCountCompare(&count, 5), 2);
        VxaThread t{};
        EXPECT_EQ(_VxaThreadCreate(
                      &t, [](void*) {}, 200, 2048),
                  nullptr)
            << "not a priority";
        // A request below 16 still yields 16, while a larger one such as 64 is taken as given.
        EXPECT_EQ(VxaSetBlockAlign(4), 16u);
        EXPECT_EQ(VxaSetBlockAlign(64), 64u);
    });
}

}  // namespace

}  // namespace vxa_core_test
