// The allocation ceiling of the console fuzz tree: any single allocation
// above kCeiling stops the program with a message, so that libFuzzer records
// the input as a crash. A reader that allocates from a length the data do not
// back (a header claiming gigabytes in a stream of a few dozen bytes) is
// caught at the allocation, whether or not the host could have given the
// memory. The address tree has the same check from libFuzzer itself
// (-malloc_limit_mb, through the sanitizer's allocator); the console tree
// runs on the C library's allocator, whose entry points (the malloc family,
// through which global operator new allocates too) pass every size to the
// allocation hook of the test kit (ps2/testing/alloc.h), set here.
//
// Built into ps2_fuzz_support only in the console tree.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "ps2/testing/alloc.h"

namespace {

constexpr size_t kCeiling = size_t(64) << 20;

void Ceiling(size_t bytes) {
    if (bytes <= kCeiling) return;
    // Formatted on the stack: nothing more is allocated.
    char text[160];
    const int n = std::snprintf(
        text, sizeof text, "==%d== ERROR: fuzz allocation ceiling: one allocation of %zu bytes, above %zu\n",
        int(getpid()), bytes, kCeiling);
    if (n > 0) {
        const ssize_t written = write(2, text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
        (void)written;
    }
    std::abort();
}

struct Install {
    Install() { ps2::testing::SetAllocationHook(Ceiling); }
} install;

}  // namespace

// Named on the link line, so that this object is linked into every target.
extern "C" const int ps2_fuzz_allocation_ceiling = 1;
