// The allocation hook (ps2/testing/alloc.h): the malloc family of the
// program, each passing its size to the hook and going on to the C library's
// own functions. Global operator new, whoever defines it (the C++ library,
// or a program that routes it through its own memory entries), allocates
// with malloc or aligned_alloc and so passes the hook too; it is not
// replaced here, as programs and tests may replace it themselves.
#include "ps2/testing/alloc.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace ps2::testing {

namespace {

std::atomic<AllocationHook> hook{nullptr};
std::atomic<size_t> largest{0};

void Record(size_t bytes) {
    size_t seen = largest.load(std::memory_order_relaxed);
    while (bytes > seen && !largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {}
}

}  // namespace

void SetAllocationHook(AllocationHook h) { hook.store(h); }

LargestAllocation::LargestAllocation() {
    largest.store(0);
    SetAllocationHook(Record);
}

LargestAllocation::~LargestAllocation() { SetAllocationHook(nullptr); }

size_t LargestAllocation::Bytes() const { return largest.load(); }

}  // namespace ps2::testing

namespace {

void Check(size_t size) {
    if (ps2::testing::AllocationHook h = ps2::testing::hook.load(std::memory_order_relaxed)) h(size);
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    Check(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    Check(size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept {
    Check(size);
    return __libc_realloc(block, size);
}

void free(void* block) noexcept { __libc_free(block); }

void* memalign(size_t alignment, size_t size) noexcept {
    Check(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    Check(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    Check(size);
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
