/*
 * Gives the tests an engine whose memory and device they can watch and make fail. The engine is
 * initialised with an allocator that counts into static counters and with a driver that supplies a
 * logging device; the fixture takes it up to started, then down again, and compares allocations
 * with frees. The counters, logs and refusals are shared by the whole process, so they are reset
 * before the engine comes up. The failing-start loop uses the same parts to try a start with its
 * allocations failing at successive points.
 */
#include "testsupport.h"
#include "vxdevice.h"

#include <cstdlib>
#include <cstring>

namespace vxtest {

long MemoryCounter::allocations = 0;
long MemoryCounter::frees = 0;
long MemoryCounter::failAfter = -1;
size_t MemoryCounter::largest = 0;

std::vector<VxInt32> TestDevice::requests;
std::set<VxInt32> TestDevice::refused;
VxInt32 TestDevice::openParameterSeen = 0;
std::vector<std::pair<VxInt32, void *>> TestDevice::renderStates;
std::vector<std::string> eventLog;

namespace {

// Counts failAfter down once per granted request. With 2, two requests pass (2 to 1, then 1 to 0)
// and every later one is refused, because 0 is not counted further. A negative value grants
// everything and stays as it is.
bool allowAllocation()
{
    if (MemoryCounter::failAfter == 0) {
        return false;
    }
    if (MemoryCounter::failAfter > 0) {
        MemoryCounter::failAfter--;
    }
    return true;
}

void *countMalloc(size_t size)
{
    // Recorded before the request may be refused, so largest also covers blocks that were never
    // handed out.
    if (size > MemoryCounter::largest) {
        MemoryCounter::largest = size;
    }
    if (!allowAllocation()) {
        return nullptr;
    }
    // A request for no bytes still gets a real block, so that null means failure alone and the
    // later free balances the count.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        MemoryCounter::allocations++;
    }
    return p;
}

void countFree(void *p)
{
    if (p != nullptr) {
        MemoryCounter::frees++;
        std::free(p);
    }
}

// Resizing swaps one live block for another, so neither counter moves. A null block is a first
// allocation and goes through countMalloc to be counted. A refusal leaves the old block valid and
// still owned by the caller.
void *countRealloc(void *p, size_t size)
{
    if (p == nullptr) {
        return countMalloc(size);
    }
    if (size > MemoryCounter::largest) {
        MemoryCounter::largest = size;
    }
    if (!allowAllocation()) {
        return nullptr;
    }
    return std::realloc(p, size);
}

// Goes through countMalloc, so a zeroed block uses up one step of failAfter and is counted once.
void *countCalloc(size_t count, size_t size)
{
    void *p = countMalloc(count * size);
    if (p != nullptr) {
        std::memset(p, 0, count * size);
    }
    return p;
}

// Declared ahead because the device below points to this function, while the function itself
// copies that device out on registration.
VxBool testRequest(VxInt32 request, void *out, void *in, VxInt32 number);

// Logs the state even when the answer is a refusal; 99 is the state that gets refused.
VxBool testSetRenderState(VxInt32 state, void *value)
{
    TestDevice::renderStates.push_back({state, value});
    return state != 99;
}

VxBool testGetRenderState(VxInt32 state, void *value)
{
    *static_cast<VxInt32 *>(value) = state * 2;
    return 1;
}

VxDevice testDevice = {
    2.2f,    testRequest, 65535.0f, 0.0f,    testSetRenderState, testGetRenderState,
    nullptr, nullptr,     nullptr,  nullptr,
};

// Accepts the number 7 alone, so a caller can tell whether its number came through.
VxBool testStandard(void *, void *, VxInt32 number) { return number == 7; }

VxBool testRequest(VxInt32 request, void *out, void *in, VxInt32 number)
{
    // Logged before the refusal check, so the log also shows refused requests.
    TestDevice::requests.push_back(request);
    if (TestDevice::refused.count(request) != 0) {
        return 0;
    }
    switch (request) {
    case vxDEVICEOPEN: TestDevice::openParameterSeen = *static_cast<VxInt32 *>(in); return 1;
    case vxDEVICECLOSE:
    case vxDEVICESTART:
    case vxDEVICESTOP: return 1;
    case vxDEVICEREGISTER: *static_cast<VxDevice *>(out) = testDevice; return 1;
    case vxDEVICEGETNUMMODES: *static_cast<VxInt32 *>(out) = 3; return 1;
    case vxDEVICESTANDARD: {
        auto *table = static_cast<VxStandardFunctionTable *>(out);
        // Fills the requested slots first and then replaces the one supported function; the other
        // way round the loop would overwrite it.
        for (VxInt32 i = 0; i < number; i++) {
            table->slot[i] = _vxStandardNotSupported;
        }
        table->slot[vxSTANDARDRASTERCREATE] = testStandard;
        return 1;
    }
    case vxDEVICEGETMAXTEXTURESIZE: *static_cast<VxInt32 *>(out) = 1024; return 1;
    default: return 0;
    }
}

VxDevice *testDeviceGet() { return &testDevice; }

} // namespace

const VxMemoryInterface countingMemory = {countMalloc, countFree, countRealloc, countCalloc};
const VxEngineDriver testDriver = {testDeviceGet, nullptr};

// The resets come before init so that the count starts from nothing, and plugins are registered
// between init and open. The last takeError drops what the start may have left in the slot, so a
// test begins with none pending.
void EngineTest::SetUp()
{
    MemoryCounter::reset();
    TestDevice::reset();
    eventLog.clear();
    _vxEngineSetDriver(&testDriver);
    ASSERT_TRUE(VxEngineInit(&countingMemory, initFlags(), arenaSize()));
    registerPlugins();
    VxInt32 parameter = 1;
    ASSERT_TRUE(VxEngineOpen(&parameter));
    ASSERT_TRUE(VxEngineStart());
    takeError();
}

// Goes down in the reverse order of SetUp. The live count is read after term, because until then
// the engine may still hold memory of its own.
void EngineTest::TearDown()
{
    EXPECT_TRUE(VxEngineStop());
    EXPECT_TRUE(VxEngineClose());
    EXPECT_TRUE(VxEngineTerm());
    EXPECT_EQ(MemoryCounter::live(), 0) << "allocations not freed at term";
}

// If a start needs three allocations, tries 0, 1 and 2 fail and try 3 starts and ends the loop.
// Each try takes a fresh engine all the way up and down, so nothing from a failed start carries
// over.
void forEachFailingStart(const std::function<VxBool()> &attach,
                         const std::function<void(bool started, long n)> &check)
{
    for (long n = 0;; n++) {
        MemoryCounter::reset();
        _vxEngineSetDriver(&testDriver);
        ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
        ASSERT_TRUE(attach());
        VxInt32 parameter = 1;
        ASSERT_TRUE(VxEngineOpen(&parameter));
        // Armed for the start alone: init, attach and open have finished, and the limit is lifted
        // again before check and the shutdown, which may need memory.
        MemoryCounter::failAfter = n;
        const bool started = VxEngineStart();
        MemoryCounter::failAfter = -1;
        check(started, n);
        if (started) {
            EXPECT_TRUE(VxEngineStop());
        }
        EXPECT_TRUE(VxEngineClose());
        EXPECT_TRUE(VxEngineTerm());
        takeError();
        EXPECT_EQ(MemoryCounter::live(), 0) << n;
        if (started) {
            // A start that succeeds on try 0 made no allocation, so the loop would have tested no
            // failure at all.
            EXPECT_GT(n, 0);
            break;
        }
        // Stops the loop if the start goes on failing for some reason other than the armed
        // allocation.
        ASSERT_LT(n, 1000);
    }
}

} // namespace vxtest
