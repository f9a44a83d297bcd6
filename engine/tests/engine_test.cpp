/*
 * Tests the engine's life cycle of init, open, start, stop, close and term, with plugin modules
 * that log their opening and closing. Plugins are registered between init and open, and start then
 * opens the modules in that order while stop closes them in reverse. Calls out of order are
 * refused, and a step that fails part way must leave the earlier state intact so that the caller
 * can retry or shut down. The tests watch this through shared logs of events and device requests
 * and through a count of live allocations. The error slot and the option to bypass free lists are
 * covered at the end.
 */
#include <gtest/gtest.h>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "testsupport.h"
#include "vxdevice.h"

using namespace vxtest;

namespace engine_test {
namespace {

constexpr VxUInt32 idA = 0xF001;
constexpr VxUInt32 idB = 0xF002;
constexpr VxUInt32 idFail = 0xF003;

// Returning the pointer it was given reports success; a null return, as in openFail, makes the
// start fail.
void *openA(void *g, VxInt32, VxInt32)
{
    eventLog.push_back("open A");
    return g;
}
void *closeA(void *g, VxInt32, VxInt32)
{
    eventLog.push_back("close A");
    return g;
}
void *openB(void *g, VxInt32 offset, VxInt32 size)
{
    eventLog.push_back("open B");
    // Core modules are open before any later block: streams work here.
    VxMemory m{nullptr, 0};
    VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    EXPECT_NE(s, nullptr);
    if (s != nullptr) {
        VxStreamClose(s, nullptr);
    }
    // Holds for the fixture's registration of 12 bytes. The test that registers this module with 4
    // bytes expects it never to be opened.
    EXPECT_EQ(size, 12);
    EXPECT_EQ(offset % 8, 0);
    return g;
}
void *closeB(void *g, VxInt32, VxInt32)
{
    eventLog.push_back("close B");
    return g;
}
void *openFail(void *, VxInt32, VxInt32)
{
    eventLog.push_back("open Fail");
    return nullptr;
}
void *closeFail(void *g, VxInt32, VxInt32)
{
    eventLog.push_back("close Fail");
    return g;
}

class EngineLifecycle : public EngineTest {
protected:
    // Registration has to happen before the engine opens, because the layout of the globals is
    // fixed from then on.
    void registerPlugins() override
    {
        offsetA = VxEngineRegisterPlugin(8, idA, openA, closeA);
        offsetB = VxEngineRegisterPlugin(12, idB, openB, closeB);
    }
    VxInt32 offsetA = -1, offsetB = -1;
};

TEST_F(EngineLifecycle, ModulesOpenInRegistrationOrderAndCloseInReverse)
{
    EXPECT_EQ(eventLog, (std::vector<std::string>{"open A", "open B"}));
    // Blocks are laid out in registration order after the core modules.
    VxInt32 previous = -1;
    // Offsets must rise strictly through this list, so the core modules come first and the two
    // plugins last, with no two blocks starting at the same place.
    for (VxUInt32 id : {vxID_ERRORMODULE, vxID_VECTORMODULE, vxID_MATRIXMODULE, vxID_FRAMEMODULE,
                        vxID_STREAMMODULE, vxID_CAMERAMODULE, vxID_IMAGEMODULE, vxID_RASTERMODULE,
                        vxID_TEXTUREMODULE, vxID_PIPEMODULE, vxID_IMMEDIATEMODULE,
                        vxID_RESOURCESMODULE, idA, idB}) {
        VxInt32 offset = VxEngineGetPluginOffset(id);
        EXPECT_GT(offset, previous) << std::hex << id;
        previous = offset;
    }
    // The first module's block begins directly behind the fixed part of the globals.
    EXPECT_EQ(VxEngineGetPluginOffset(vxID_ERRORMODULE),
              static_cast<VxInt32>(sizeof(VxEngineGlobalsFixed)));
    EXPECT_EQ(VxEngineGetPluginOffset(idA), offsetA);

    eventLog.clear();
    ASSERT_TRUE(VxEngineStop());
    EXPECT_EQ(eventLog, (std::vector<std::string>{"close B", "close A"}));
    // A new start opens every module again from scratch, in order.
    eventLog.clear();
    ASSERT_TRUE(VxEngineStart());
    EXPECT_EQ(eventLog, (std::vector<std::string>{"open A", "open B"}));
}

TEST_F(EngineLifecycle, DeviceSeesRequestsInLifecycleOrder)
{
    // Opening sends 4, 0 and 11, and starting sends 2 and 17. The 17 comes after the modules have
    // opened, as a start that fails in a module never gets that far. Stop and close then add 18, 3
    // and 1.
    EXPECT_EQ(TestDevice::requests, (std::vector<VxInt32>{4, 0, 11, 2, 17}));
    EXPECT_EQ(TestDevice::openParameterSeen, 1);
    EXPECT_FLOAT_EQ(ourGlobals.device.gamma, 2.2f);
    EXPECT_TRUE(ourGlobals.standardFunctions.slot[vxSTANDARDRASTERCREATE](nullptr, nullptr, 7));
    EXPECT_FALSE(ourGlobals.standardFunctions.slot[vxSTANDARDRASTERLOCK](nullptr, nullptr, 7));
    ASSERT_TRUE(VxEngineStop());
    ASSERT_TRUE(VxEngineClose());
    EXPECT_EQ(TestDevice::requests, (std::vector<VxInt32>{4, 0, 11, 2, 17, 18, 3, 1}));
    // Leaves the engine started again, as the test found it.
    ASSERT_TRUE(VxEngineOpen(&TestDevice::openParameterSeen));
    ASSERT_TRUE(VxEngineStart());
}

TEST_F(EngineLifecycle, CallsOutOfOrderAreRefusedWithStateError)
{
    VxInt32 parameter = 1;
    struct Case {
        const char *name;
        VxBool (*call)(void *);
    } cases[] = {
        {"open while started", [](void *p) { return VxEngineOpen(p); }},
        {"start while started", [](void *) { return VxEngineStart(); }},
        {"close while started", [](void *) { return VxEngineClose(); }},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.call(&parameter)) << c.name;
        VxError e = takeError();
        EXPECT_EQ(e.sourceId, 0) << c.name;
        EXPECT_EQ(e.code, VX_E_ENGINESTATE) << c.name;
    }
    // Term while open and a second init: refused, nothing changes.
    EXPECT_FALSE(VxEngineTerm());
    EXPECT_FALSE(VxEngineInit(nullptr, 0, 0));
    EXPECT_EQ(VxEngineGetPluginOffset(idA), offsetA);
    EXPECT_EQ(ourGlobals.memoryInterface.malloc, countingMemory.malloc);
    EXPECT_TRUE(noError(takeError()));
    // Stop twice.
    ASSERT_TRUE(VxEngineStop());
    EXPECT_FALSE(VxEngineStop());
    EXPECT_EQ(takeError().code, VX_E_ENGINESTATE);
    ASSERT_TRUE(VxEngineStart());
}

TEST_F(EngineLifecycle, RegistrationAfterOpenIsRefused)
{
    EXPECT_EQ(VxEngineRegisterPlugin(4, 0xF0F0, nullptr, nullptr), -1);
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 0);
    EXPECT_EQ(e.code, VX_E_PLUGINREG);
    EXPECT_EQ(VxEngineGetPluginOffset(0xF0F0), -1);
}

TEST(EngineLifecycleBare, OpenWithoutParametersOrDriverFails)
{
    MemoryCounter::reset();
    TestDevice::reset();
    _vxEngineSetDriver(&testDriver);
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    EXPECT_FALSE(VxEngineOpen(nullptr));
    // Missing parameters are caught before the device is asked anything.
    EXPECT_TRUE(TestDevice::requests.empty());
    _vxEngineSetDriver(nullptr);
    VxInt32 parameter = 1;
    EXPECT_FALSE(VxEngineOpen(&parameter));
    _vxEngineSetDriver(&testDriver);
    // The device refusing open leaves the state initialised.
    TestDevice::refused = {vxDEVICEOPEN};
    EXPECT_FALSE(VxEngineOpen(&parameter));
    // A refused open does not raise the open count, and term still works because the engine is
    // back in its initialised state.
    EXPECT_EQ(_vxEngineGetOpenCount(), 0);
    EXPECT_TRUE(VxEngineTerm());
    EXPECT_EQ(MemoryCounter::live(), 0);
}

TEST(EngineLifecycleBare, DeviceRefusingStartLeavesStateOpened)
{
    MemoryCounter::reset();
    TestDevice::reset();
    _vxEngineSetDriver(&testDriver);
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    VxInt32 parameter = 1;
    ASSERT_TRUE(VxEngineOpen(&parameter));
    TestDevice::refused = {vxDEVICESTART};
    EXPECT_FALSE(VxEngineStart());
    EXPECT_EQ(ourGlobals.state, vxENGINESTATEOPENED);
    TestDevice::refused.clear();
    ASSERT_TRUE(VxEngineStart());
    // Clears what the refused start posted. The slot keeps the first error, so the check after the
    // refused stop would otherwise read the older one.
    takeError();
    TestDevice::refused = {vxDEVICESTOP};
    EXPECT_FALSE(VxEngineStop());
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 1);
    EXPECT_EQ(e.code, VX_ECORE_DEVICE);
    // The state stays started although the modules are already closed, so another stop is allowed
    // and can finish the job.
    EXPECT_EQ(ourGlobals.state, vxENGINESTATESTARTED);
    // The modules were closed by the refused stop; a second stop does not
    // close them again, and a new start opens them once.
    TestDevice::refused.clear();
    ASSERT_TRUE(VxEngineStop());
    ASSERT_TRUE(VxEngineStart());
    // Creating a matrix shows that the core modules work again after the interrupted stop.
    VxMatrix *m = VxMatrixCreate();
    EXPECT_NE(m, nullptr);
    VxMatrixDestroy(m);
    ASSERT_TRUE(VxEngineStop());
    ASSERT_TRUE(VxEngineClose());
    ASSERT_TRUE(VxEngineTerm());
    EXPECT_EQ(MemoryCounter::live(), 0);
}

TEST(EngineLifecycleBare, ModuleFailingToOpenUndoesStart)
{
    MemoryCounter::reset();
    TestDevice::reset();
    eventLog.clear();
    _vxEngineSetDriver(&testDriver);
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    ASSERT_GE(VxEngineRegisterPlugin(4, idA, openA, closeA), 0);
    ASSERT_GE(VxEngineRegisterPlugin(4, idFail, openFail, closeFail), 0);
    ASSERT_GE(VxEngineRegisterPlugin(4, idB, openB, closeB), 0);
    VxInt32 parameter = 1;
    ASSERT_TRUE(VxEngineOpen(&parameter));
    // Drops the requests made by opening, so that the list below holds those of the failed start
    // alone.
    TestDevice::requests.clear();
    EXPECT_FALSE(VxEngineStart());
    // The failing module is not closed, since it never opened, and B behind it is not reached. A,
    // which did open, is closed again, and the device gets request 3 to undo request 2.
    EXPECT_EQ(eventLog, (std::vector<std::string>{"open A", "open Fail", "close A"}));
    EXPECT_EQ(TestDevice::requests, (std::vector<VxInt32>{2, 3}));
    EXPECT_EQ(ourGlobals.state, vxENGINESTATEOPENED);
    ASSERT_TRUE(VxEngineClose());
    ASSERT_TRUE(VxEngineTerm());
    EXPECT_EQ(MemoryCounter::live(), 0);
}

TEST(EngineLifecycleBare, FailedInitUndoesItsStepsAndTermClearsRegistrations)
{
    _vxEngineSetDriver(&testDriver);
    // Lets the allocation fail one step later each time round, so that init is cut off at
    // different depths. It may also succeed once the limit is beyond what it needs, hence the
    // check of ok.
    for (long failAfter = 0; failAfter < 4; failAfter++) {
        MemoryCounter::reset();
        MemoryCounter::failAfter = failAfter;
        VxBool ok = VxEngineInit(&countingMemory, 0, 0);
        // Switched off before term and the next calls, which need working allocations.
        MemoryCounter::failAfter = -1;
        if (ok) {
            EXPECT_TRUE(VxEngineTerm());
        }
        EXPECT_EQ(ourGlobals.state, vxENGINESTATENAENGINESTATE) << failAfter;
        EXPECT_EQ(MemoryCounter::live(), 0) << failAfter;
    }
    // Registrations vanish at term: a new init starts from the core table.
    MemoryCounter::reset();
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    VxInt32 first = VxEngineRegisterPlugin(4, idA, openA, closeA);
    ASSERT_TRUE(VxEngineTerm());
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    EXPECT_EQ(VxEngineGetPluginOffset(idA), -1);
    // The same offset as before shows that term also gave back the space of the old registration,
    // not just its id.
    EXPECT_EQ(VxEngineRegisterPlugin(4, idA, openA, closeA), first);
    // An engine block may not pass the 16384 bytes of the record.
    EXPECT_EQ(VxEngineRegisterPlugin(vxENGINEGLOBALSSIZE, 0xF00D, nullptr, nullptr), -1);
    ASSERT_TRUE(VxEngineTerm());
    EXPECT_EQ(MemoryCounter::live(), 0);
}

class EngineBypassFreeLists : public EngineLifecycle {
protected:
    VxUInt32 initFlags() override { return vxENGINEINITFREELISTS_BYPASS; }
};

TEST_F(EngineBypassFreeLists, EntriesArePlainAllocationsAndAllAreFreed)
{
    EXPECT_EQ(ourGlobals.freeListEntryAlloc, _vxFreeListMallocAlloc);
    EXPECT_FALSE(_vxFreeListGetPreallocation());
    long before = MemoryCounter::live();
    VxMemory m{nullptr, 0};
    VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    ASSERT_NE(s, nullptr);
    // With free lists bypassed, the stream is one allocation of its own, and closing it returns
    // the count to where it was.
    EXPECT_EQ(MemoryCounter::live(), before + 1);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(MemoryCounter::live(), before);
}

TEST(ErrorSlot, FirstPostWinsUntilTaken)
{
    MemoryCounter::reset();
    _vxEngineSetDriver(&testDriver);
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    VxInt32 parameter = 1;
    ASSERT_TRUE(VxEngineOpen(&parameter));
    ASSERT_TRUE(VxEngineStart());
    takeError();

    // General codes such as VX_E_NOMEM and VX_E_VERSION are reported with source 0 whichever
    // module posts them, while other codes keep the poster's id: (7, VX_E_NOMEM) reads back as (0,
    // VX_E_NOMEM), but (1, 5) stays as it is.
    struct Case {
        VxInt32 source, code;
        VxInt32 wantSource, wantCode;
    } cases[] = {
        {1, 5, 1, 5},
        {7, VX_E_NOMEM, 0, VX_E_NOMEM},
        {vxMODULE_QUAT, 3, vxMODULE_QUAT, 3},
        {2, VX_E_VERSION, 0, VX_E_VERSION},
    };
    for (const Case &c : cases) {
        _vxErrorPost(c.source, c.code);
        _vxErrorPost(1, VX_E_NOMEM); // dropped: one is pending
        VxError e = takeError();
        EXPECT_EQ(e.sourceId, c.wantSource);
        EXPECT_EQ(e.code, c.wantCode);
        // Taking the error empties the slot, and the dropped second post does not turn up later.
        EXPECT_TRUE(noError(takeError()));
    }
    EXPECT_EQ(VxErrorCodeMake(VX_E_COMBINATION, "Invalid combination type"), VX_E_COMBINATION);
    ASSERT_TRUE(VxEngineStop());
    // After a stop the slot keeps working.
    _vxErrorPost(1, 5);
    EXPECT_EQ(takeError().code, 5);
    ASSERT_TRUE(VxEngineClose());
    ASSERT_TRUE(VxEngineTerm());
    EXPECT_EQ(VxEngineGetVersion(), 0x35000u);
}

} // namespace

} // namespace engine_test
