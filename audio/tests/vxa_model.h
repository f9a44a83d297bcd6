// Tests of VXA's object model and what builds on it: a fresh IOP with the
// memory and object modules open.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "iop/kernel.h"
#include "ps2/testing.h"
#include "vxa_file.h"
#include "vxa_memory.h"
#include "vxa_object.h"

namespace vxa_test {

// Opens the memory and object modules in their order, runs the body, closes
// them in reverse and checks that every byte went back to the kernel.
inline void WithModel(const std::function<void()>& body) {
    ASSERT_EQ(ps2::testing::RunOnIOP([&] {
                  iop::_vxaMemoryReset();
                  iop::_vxaObjectModelReset();
                  const uint32_t before = iop::QueryTotalFreeMemSize();
                  int (*open[])() = {iop::_vxaFreeListModuleOpen,  iop::_vxaHeapModuleOpen,
                                     iop::_vxaUniqueIDModuleOpen,  iop::_vxaLListModuleOpen,
                                     iop::_vxaParamTypeModuleOpen, iop::_vxaObjDefOpenModule,
                                     iop::_vxaObjOpenModule,       iop::_vxaObjInterfaceOpenModule,
                                     iop::_vxaObjHandleOpenModule};
                  int (*close[])() = {iop::_vxaObjHandleCloseModule, iop::_vxaObjInterfaceCloseModule,
                                      iop::_vxaObjCloseModule,       iop::_vxaObjDefCloseModule,
                                      iop::_vxaParamTypeModuleClose, iop::_vxaLListModuleClose,
                                      iop::_vxaUniqueIDModuleClose,  iop::_vxaHeapModuleClose,
                                      iop::_vxaFreeListModuleClose};
                  for (auto* o : open) ASSERT_EQ(o(), 1);
                  body();
                  for (auto* c : close) c();
                  EXPECT_EQ(iop::QueryTotalFreeMemSize(), before) << "memory left behind";
              }),
              0);
}

// WithModel, with the file back end installed and the file system open.
inline void WithFiles(const std::function<void()>& body) {
    WithModel([&] {
        iop::_vxaFileReset();
        ASSERT_EQ(iop::VxaInstallFileSystem(nullptr), 1);
        ASSERT_EQ(iop::VxaFsystemOpen(), 1);
        body();
        iop::VxaFsystemClose();
        iop::VxaUnInstallFileSystem();
    });
}

}  // namespace vxa_test
