// The framework's memory entries: every game object comes from here.
#pragma once

#include <cstddef>

// The allocation entry behind operator new: a block of the runtime's
// allocator. The file and line are for the caller's reference only. A
// request the allocator cannot meet stops in FatalError.
void* FrameworkAlloc(size_t size, const char* file, int line);
void FrameworkFree(void* block);
// Called at level clean-up, level load and framework stop; reports nothing.
void MemoryReport();
// Tests: called by MemoryReport when set.
extern void (*memoryReportTestHook)();
