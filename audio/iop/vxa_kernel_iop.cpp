// The IOP copy's memory routines: the kernel's memory, with interrupts
// suspended.
#include <cstring>

#include "iop/kernel.h"
#include "vxa_memory.h"

namespace iop {

namespace {

// The kernel keeps no block sizes, so each block starts with 16 bytes that
// hold its size: realloc then copies only what the old block holds.
constexpr uint32_t kSizePrefix = 16;

}  // namespace

void* VxaKernelMalloc(size_t size) {
    if (size > 0x7FFFFFF0u) return nullptr;
    int state;
    CpuSuspendIntr(&state);
    auto* p = static_cast<uint8_t*>(AllocSysMemory(ALLOC_FIRST, int(size + kSizePrefix), nullptr));
    CpuResumeIntr(state);
    if (!p) return nullptr;
    *reinterpret_cast<uint32_t*>(p) = uint32_t(size);
    return p + kSizePrefix;
}

void VxaKernelFree(void* p) {
    if (!p) return;
    int state;
    CpuSuspendIntr(&state);
    FreeSysMemory(static_cast<uint8_t*>(p) - kSizePrefix);
    CpuResumeIntr(state);
}

void* VxaKernelCalloc(size_t n, size_t size) {
    if (size && n > 0x7FFFFFF0u / size) return nullptr;
    void* p = VxaKernelMalloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
}

void* VxaKernelRealloc(void* p, size_t size) {
    if (!p) return VxaKernelMalloc(size);
    if (size == 0) {
        VxaKernelFree(p);
        return nullptr;
    }
    void* q = VxaKernelMalloc(size);
    if (!q) return nullptr;
    uint32_t old = *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) - kSizePrefix);
    memcpy(q, p, old < size ? old : size);
    VxaKernelFree(p);
    return q;
}

const VxaMemoryFuncs kVxaKernelMemoryFuncs = {&VxaKernelMalloc, &VxaKernelFree, &VxaKernelRealloc,
                                              &VxaKernelCalloc};

}  // namespace iop
