// The EE's tests against an IOP booted as ironvale boots it, with VXA or
// without.
#pragma once
#include "../vxa_disc_suite.h"

namespace vxa_ee_test {

class VxaIopSuite : public vxa_test::VxaDiscSuite {
protected:
    static void Boot(bool vxa) {
        Reboot();
        if (vxa) LoadVxa();
    }
};

}  // namespace vxa_ee_test
