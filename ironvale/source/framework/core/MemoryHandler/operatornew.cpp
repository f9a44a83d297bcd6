// The program's global new and delete go through the framework's memory
// entries.
#include <new>

#include "memoryhandler.h"

void* operator new(size_t size) { return FrameworkAlloc(size, __FILE__, __LINE__); }
void* operator new[](size_t size) { return FrameworkAlloc(size, __FILE__, __LINE__); }
void operator delete(void* p) noexcept { FrameworkFree(p); }
void operator delete[](void* p) noexcept { FrameworkFree(p); }
void operator delete(void* p, size_t) noexcept { FrameworkFree(p); }
void operator delete[](void* p, size_t) noexcept { FrameworkFree(p); }
