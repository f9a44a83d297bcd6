// Test device, counting memory interface and an engine fixture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plcore/vxengine.h"
#include "vxdevice.h"

namespace vxtest {

// Memory interface that counts live allocations.
struct MemoryCounter {
    static long allocations;
    static long frees;
    static long failAfter; // fail the allocation when this many more succeeded; -1 never
    static size_t largest; // the largest block asked for since the reset
    static void reset()
    {
        largest = 0;
        allocations = frees = 0;
        failAfter = -1;
    }
    static long live() { return allocations - frees; }
};
extern const VxMemoryInterface countingMemory;

// A device that logs every request and refuses the ones listed.
struct TestDevice {
    static std::vector<VxInt32> requests;
    static std::set<VxInt32> refused;
    static VxInt32 openParameterSeen;
    static std::vector<std::pair<VxInt32, void *>> renderStates;
    static void reset()
    {
        renderStates.clear();
        requests.clear();
        refused.clear();
        openParameterSeen = 0;
    }
};
extern const VxEngineDriver testDriver;

// Engine lifecycle event log shared by test modules.
extern std::vector<std::string> eventLog;

// Error taken from the slot.
inline VxError takeError()
{
    VxError e;
    VxErrorTake(&e);
    return e;
}

inline bool noError(const VxError &e) { return e.sourceId == 0 && e.code == VX_E_NOERROR; }

// Brings the engine up to started with the counting memory and the test
// device, and checks on the way down that every allocation was freed.
class EngineTest : public ::testing::Test {
protected:
    virtual void registerPlugins() {}
    virtual VxInt32 arenaSize() { return 0; }
    virtual VxUInt32 initFlags() { return 0; }
    void SetUp() override;
    void TearDown() override;
};

// Starts the engine again and again, `attach` attaching the plugins each
// time, the `n`th allocation of the start failing on try `n` (from 0), until a
// start succeeds. `check(started, n)` runs with the engine open (and started
// if it did); then the engine closes, and every try must leak nothing.
void forEachFailingStart(const std::function<VxBool()> &attach,
                         const std::function<void(bool started, long n)> &check);

} // namespace vxtest
