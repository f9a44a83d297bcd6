// Tests that boot the IOP as ironvale does: a disc with the IOP image and
// VXA, a reboot, then VXA when asked. Used by the tests of both halves.
#pragma once
#include <gtest/gtest.h>

#include "iop/sif.h"
#include "ps2/sif.h"
#include "ps2/testing/disc.h"

namespace vxa_test {

class VxaDiscSuite : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("IRONVL/IOPRP270.IMG", "image");
        Write("IRONVL/VXA.IRX", "PS2IRX VXA\n");
        MountDisc();
    }
    static void Reboot() {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
    }
    static void LoadVxa(int expect = iop::REMOVABLE_RESIDENT_END) {
        int result = -99;
        ASSERT_GT(sceSifLoadStartModule("cdrom0:\\IRONVL\\VXA.IRX;1", 0, nullptr, &result), 0);
        ASSERT_EQ(result, expect);
    }
};

}  // namespace vxa_test
