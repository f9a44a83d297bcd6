// Seeing single allocations (target ps2_testing_alloc): a program linked
// with it has the malloc family (and so global operator new, which allocates
// with it) pass the size of every allocation to one hook before the C
// library's allocator makes it.
//
//     ps2::testing::LargestAllocation watch;
//     ... read a file whose header claims gigabytes ...
//     EXPECT_LE(watch.Bytes(), file.size());
//
// The fuzz support of the console tree sets the hook to its allocation
// ceiling.
#pragma once

#include <cstddef>

namespace ps2::testing {

// Called with the size of every allocation, before it is made; nullptr for
// none. The hook must not allocate.
using AllocationHook = void (*)(size_t bytes);
void SetAllocationHook(AllocationHook hook);

// The largest single allocation made while it lives, on any thread. Watches
// do not nest; one replaces the hook for its life.
class LargestAllocation {
public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;
    size_t Bytes() const;
};

}  // namespace ps2::testing
