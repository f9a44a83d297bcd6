/*
 * Tests how engine calls turn into device requests and what the caller gets when the device does
 * not answer. Some unanswered requests have a default, such as a single subsystem, while others
 * fail with a posted device error. Render state writes are also held back until a current camera
 * is set. The last test stops after initialisation, where the default device is still in place and
 * its standard functions refuse.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plcore/vxengine.h"
#include "testsupport.h"
#include "vxdevice.h"

using namespace vxtest;

namespace device_test {
namespace {

class Device : public EngineTest {};

TEST_F(Device, QueriesAndCoreDefaults)
{
    EXPECT_EQ(VxEngineGetNumVideoModes(), 3);
    EXPECT_EQ(VxEngineGetMaxTextureSize(), 1024);
    EXPECT_TRUE(noError(takeError()));

    // A device that answers no subsystem request still has one subsystem.
    EXPECT_EQ(VxEngineGetNumSubSystems(), 1);
    EXPECT_EQ(VxEngineGetCurrentSubSystem(), 0);
    EXPECT_TRUE(noError(takeError()));
    VxSubSystemInfo info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(VxEngineGetSubSystemInfo(&info, 0), &info);
    EXPECT_STREQ(info.name, "Only rendering sub system");
    EXPECT_TRUE(VxEngineSetSubSystem(0));
    EXPECT_TRUE(noError(takeError()));

    // Each lambda returns true if its call did not report failure, so one loop can check null,
    // zero and -1 results alike. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    struct Failing {
        const char *name;
        bool (*call)();
    } failing[] = {
        {"subsystem info 1",
         [] {
             VxSubSystemInfo i;
             return VxEngineGetSubSystemInfo(&i, 1) != nullptr;
         }},
        {"select subsystem 1", [] { return VxEngineSetSubSystem(1) != 0; }},
        {"texture memory", [] { return VxEngineGetTextureMemorySize() != -1; }},
        {"current video mode", [] { return VxEngineGetCurrentVideoMode() != -1; }},
        {"video mode info",
         [] {
             VxVideoMode m;
             return VxEngineGetVideoModeInfo(&m, 0) != nullptr;
         }},
        {"select video mode", [] { return VxEngineSetVideoMode(2) != 0; }},
    };
    for (const Failing &c : failing) {
        EXPECT_FALSE(c.call()) << c.name;
        VxError e = takeError();
        EXPECT_EQ(e.sourceId, 1) << c.name;
        EXPECT_EQ(e.code, VX_ECORE_DEVICE) << c.name;
    }
    // The same query gave 3 above; once the device refuses it, the caller gets -1 and an error
    // instead of a default.
    TestDevice::refused = {vxDEVICEGETNUMMODES};
    EXPECT_EQ(VxEngineGetNumVideoModes(), -1);
    EXPECT_EQ(takeError().code, VX_ECORE_DEVICE);
}

TEST_F(Device, RequestWrapperDefaults)
{
    VxDevice *device = &ourGlobals.device;
    // Starts at a value no answer would give, so the 1 read back must have been written by the
    // wrapper.
    VxInt32 value = -5;
    EXPECT_TRUE(_vxEngineDeviceRequest(device, vxDEVICEGETNUMSUBSYSTEMS, &value, nullptr, 0));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(_vxEngineDeviceRequest(device, vxDEVICEFINALIZESTART, nullptr, nullptr, 0));
    EXPECT_TRUE(_vxEngineDeviceRequest(device, vxDEVICEINITIATESTOP, nullptr, nullptr, 0));
    EXPECT_TRUE(noError(takeError()));
    EXPECT_FALSE(_vxEngineDeviceRequest(device, vxDEVICESETSUBSYSTEM, nullptr, nullptr, 1));
    EXPECT_EQ(takeError().code, VX_ECORE_DEVICE);
    EXPECT_FALSE(_vxEngineDeviceRequest(device, vxDEVICEGETMODE, &value, nullptr, 0));
    EXPECT_EQ(takeError().code, VX_ECORE_DEVICE);
}

TEST_F(Device, RenderStatesNeedACameraUpdate)
{
    VxInt32 value = 0;
    EXPECT_FALSE(VxRenderStateSet(3, &value));
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 1);
    EXPECT_EQ(e.code, VX_ECORE_NOCAMERAUPDATE);
    EXPECT_TRUE(TestDevice::renderStates.empty());

    // Raw bytes are enough here, as the pointer just has to be non-null for the state calls.
    VxUInt8 camera[16];
    ourGlobals.currentCamera = reinterpret_cast<VxCamera *>(camera);
    EXPECT_TRUE(VxRenderStateSet(3, &value));
    EXPECT_FALSE(VxRenderStateSet(99, &value));
    // Cleared before the ASSERT below, which may leave the function early and would otherwise
    // leave the global pointing at a dead stack array.
    ourGlobals.currentCamera = nullptr;
    // Two entries, not three: the call without a camera never reached the device, while the
    // refused state 99 did and was recorded.
    ASSERT_EQ(TestDevice::renderStates.size(), 2u);
    EXPECT_EQ(TestDevice::renderStates[0].first, 3);
    EXPECT_TRUE(VxRenderStateGet(21, &value)); // no camera needed
    EXPECT_EQ(value, 42);

    // Depth runs backwards for 2D drawing on this device, with near at the high end.
    EXPECT_EQ(VxIm2DGetNearScreenZ(), 65535.0f);
    EXPECT_EQ(VxIm2DGetFarScreenZ(), 0.0f);
    EXPECT_FALSE(VxIm2DRenderPrimitive(1, nullptr, 0)); // the device has no Im2D yet
}

TEST(DefaultDevice, AnswersBeforeARealDeviceIsBound)
{
    MemoryCounter::reset();
    _vxEngineSetDriver(&testDriver);
    // The engine is not opened afterwards, so the device bound by initialisation is still the one
    // answering.
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    EXPECT_EQ(ourGlobals.device.requestHandler, _vxDefaultDeviceGet()->requestHandler);
    EXPECT_EQ(VxEngineGetNumVideoModes(), -1);
    EXPECT_EQ(VxEngineGetNumSubSystems(), 1);
    for (VxInt32 slot = 0; slot < vxSTANDARDNUMOFSTANDARD; slot++) {
        EXPECT_FALSE(ourGlobals.standardFunctions.slot[slot](nullptr, nullptr, 0)) << slot;
    }
    ASSERT_TRUE(VxEngineTerm());
    EXPECT_EQ(MemoryCounter::live(), 0);
}

} // namespace

} // namespace device_test
