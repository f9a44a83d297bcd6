// ironvale's disc folder with its IOP image and VXA, and the start of its
// IOP, for the tests of both halves of the audio library.
#pragma once
#include <gtest/gtest.h>

#include "iop/sif.h"
#include "ps2/sif.h"
#include "ps2/testing/disc.h"

namespace vxa_disc {

class IronvaleDisc : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("IRONVL/IOPRP270.IMG", "image");
        Write("IRONVL/VXA.IRX", "PS2IRX VXA\n");
        MountDisc();
    }
    static void RebootIop() {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
    }
    static void LoadVxa(int expect = iop::REMOVABLE_RESIDENT_END) {
        int result = -99;
        ASSERT_GT(sceSifLoadStartModule("cdrom0:\\IRONVL\\VXA.IRX;1", 0, nullptr, &result), 0);
        ASSERT_EQ(result, expect);
    }
};

}  // namespace vxa_disc
