// The shared half compiled twice: the IOP's copy and the EE's keep separate
// lists, globals and memory, as on two processors.
#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "ps2/testing.h"
#include "vxa_copies.h"
#include "vxa_globals.h"

namespace vxa_copies_test {
namespace {

using ps2::testing::RunOnIOP;

TEST(VxaCopies, EachCopyKeepsItsOwnListsGlobalsAndMemory) {
    ASSERT_EQ(RunOnIOP([] {
                  iop::_vxaMemoryReset();
                  iop::ourGlobals.memory = {};
                  const uint32_t kernel_free = iop::QueryTotalFreeMemSize();

                  // The IOP's copy opens its modules on the IOP kernel's memory.
                  ASSERT_EQ(iop::_vxaFreeListModuleOpen(), 1);
                  ASSERT_EQ(iop::_vxaLListModuleOpen(), 1);
                  EXPECT_NE(iop::_vxaGfreeListLLNodes, nullptr);
                  EXPECT_FALSE(vxa_copies_ee::HasNodeList()) << "the EE's copy saw the IOP's open";
                  const uint32_t iop_open = iop::QueryTotalFreeMemSize();
                  EXPECT_LT(iop_open, kernel_free);

                  // The EE's copy opens its own, through its own routines, and takes
                  // nothing from the IOP.
                  ASSERT_TRUE(vxa_copies_ee::Open());
                  EXPECT_TRUE(vxa_copies_ee::HasNodeList());
                  EXPECT_GT(vxa_copies_ee::Allocations(), 0);
                  EXPECT_EQ(iop::ourGlobals.memory.malloc, nullptr)
                      << "the EE's routines went into the IOP's globals";
                  EXPECT_EQ(iop::QueryTotalFreeMemSize(), iop_open);

                  // The IOP's copy allocates without the EE's routines.
                  const int ee_allocations = vxa_copies_ee::Allocations();
                  iop::VxaLList list;
                  iop::VxaLListInit(&list);
                  int value = 0;
                  ASSERT_NE(iop::VxaLListAddData(&list, &value), nullptr);
                  iop::VxaLListEmpty(&list);
                  EXPECT_EQ(vxa_copies_ee::Allocations(), ee_allocations);

                  // Closing the IOP's copy leaves the EE's working.
                  iop::_vxaLListModuleClose();
                  iop::_vxaFreeListModuleClose();
                  EXPECT_EQ(iop::_vxaGfreeListLLNodes, nullptr);
                  EXPECT_EQ(iop::QueryTotalFreeMemSize(), kernel_free);
                  EXPECT_TRUE(vxa_copies_ee::HasNodeList());
                  EXPECT_TRUE(vxa_copies_ee::AddNode(&value));
                  vxa_copies_ee::Close();
                  EXPECT_FALSE(vxa_copies_ee::HasNodeList());
              }),
              0);
}

}  // namespace

}  // namespace vxa_copies_test
