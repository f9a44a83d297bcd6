// The framework's memory entries.
#include "memoryhandler.h"

#include <cstdlib>

#include "error/fatalerror.h"

void* FrameworkAlloc(size_t size, const char*, int) {
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    void* block = std::malloc(size ? size : 1);
    if (block == nullptr)
        FatalError("framework/core/MemoryHandler/MemoryHandler", __LINE__, "out of memory: %zu bytes", size);
    return block;
}

void FrameworkFree(void* block) {
    if (block) std::free(block);
}

void (*memoryReportTestHook)() = nullptr;

void MemoryReport() {
    // Does nothing unless a test has set the hook.
    if (memoryReportTestHook) memoryReportTestHook();
}
