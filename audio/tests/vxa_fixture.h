// What VXA's core and link tests share: a disc with the IOP image and the
// module, and a stand-in for the SPU2 IOP stream definition that counts its
// executions.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iop/kernel.h"
#include "iop/sif.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/sif.h"
#include "ps2/testing/disc.h"
#include "vxa_core.h"
#include "vxa_ironvale_disc.h"
#include "vxa_link.h"

namespace vxa_test {

// The stand-in stream: counts start and finish of execution per object and
// remembers the EE address it was given.
struct StreamCounts {
    int created = 0;
    int destroyed = 0;
    int started = 0;
    int finished = 0;
    uint32_t eeAddress = 0;
    iop::VxaObj* last = nullptr;
};
inline StreamCounts gStream;

inline int RegisterTestStream() {
    using namespace iop;
    VxaObjDef* d = VxaObjDefCreate(nullptr, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
    if (!d) return 0;
    VxaObjDefAssignID(d, &vxaSPU2IOPSTREAMID, "stream");
    d->instanceLayout = VxaInstanceLayout(16, 4);
    d->create = [](VxaObj* o, VxaObj*, void*, VxaObjAllocFn, void*) {
        ++gStream.created;
        gStream.last = o;
        return 1;
    };
    d->startExecute = [](VxaObj*) {
        ++gStream.started;
        return 1;
    };
    d->finishExecute = [](VxaObj*) {
        ++gStream.finished;
        return 1;
    };
    d->destroy = [](VxaObj*, VxaObjFreeFn, void*) { ++gStream.destroyed; };
    if (!VxaObjDefSetupParams(d, nullptr, 0, nullptr, 0)) return 0;
    VxaObjInterfaceDef* i = VxaObjInterfaceDefCreate(nullptr);
    if (!i || !VxaObjInterfaceDefSetup(i, nullptr, 0, nullptr, 0)) return 0;
    VxaObjInterfaceDefAssignID(i, &vxaSTREAMINTERFACEID, "stream interface");
    return 1;
}

inline void InstallTestStream() {
    gStream = StreamCounts{};
    iop::_vxaCoreHooks = iop::VxaCoreHooks{};
    iop::_vxaCoreHooks.registerDefinitions[5] = &RegisterTestStream;
    iop::_vxaCoreHooks.setStreamEEAddress = [](iop::VxaObj*, uint32_t ee) { gStream.eeAddress = ee; };
}

class VxaDisc : public vxa_disc::IronvaleDisc {
protected:
    void SetUp() override {
        InstallTestStream();
        iop::_vxaLinkHooks = iop::VxaLinkHooks{};
    }
    // The start of ironvale's IOP: reboot, then load VXA once.
    static void Boot(int expect = iop::REMOVABLE_RESIDENT_END) {
        RebootIop();
        LoadVxa(expect);
    }
};

}  // namespace vxa_test
