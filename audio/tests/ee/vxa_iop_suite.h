// Tests that boot the IOP as ironvale does: a disc with the IOP image and
// VXA, a reboot, then VXA when asked.
#pragma once
#include <gtest/gtest.h>

#include "iop/sif.h"
#include "ps2/sif.h"
#include "ps2/testing/disc.h"

namespace vxa_ee_test {

class VxaIopSuite : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("IRONVL/IOPRP270.IMG", "image");
        Write("IRONVL/VXA.IRX", "PS2IRX VXA\n");
        MountDisc();
    }
    static void Boot(bool vxa) {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
        if (!vxa) return;
        int result = -99;
        ASSERT_GT(sceSifLoadStartModule("cdrom0:\\IRONVL\\VXA.IRX;1", 0, nullptr, &result), 0);
        ASSERT_EQ(result, iop::REMOVABLE_RESIDENT_END);
    }
};

}  // namespace vxa_ee_test
