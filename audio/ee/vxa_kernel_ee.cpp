// The EE copy's memory routines: the C library's heap, as the EE's other
// code allocates.
#include <cstdlib>

#include "vxa_memory.h"

namespace ee {

void* VxaKernelMalloc(size_t size) { return size > 0x7FFFFFF0u ? nullptr : std::malloc(size); }

void VxaKernelFree(void* p) { std::free(p); }

void* VxaKernelCalloc(size_t n, size_t size) {
    if (size && n > 0x7FFFFFF0u / size) return nullptr;
    return std::calloc(n, size);
}

void* VxaKernelRealloc(void* p, size_t size) {
    if (!p) return VxaKernelMalloc(size);
    if (size == 0) {
        std::free(p);
        return nullptr;
    }
    return size > 0x7FFFFFF0u ? nullptr : std::realloc(p, size);
}

const VxaMemoryFuncs kVxaKernelMemoryFuncs = {&VxaKernelMalloc, &VxaKernelFree, &VxaKernelRealloc,
                                              &VxaKernelCalloc};

}  // namespace ee
