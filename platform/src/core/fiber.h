// User-level execution contexts: one per emulated thread, all switched on the
// one host thread.
#pragma once
#include <cstddef>

extern "C" void ps2_fiber_switch(void** save_sp, void* load_sp);

namespace ps2 {

struct Fiber {
    void* sp = nullptr;  // saved stack pointer while not running
    unsigned char* stack = nullptr;
    size_t size = 0;
    unsigned checker_id = 0;  // the stack as made known to a memory checker
};

// Gives `f` a stack of `size` bytes (false when out of memory), and frees
// it. A memory checker the program runs under is told where the stack is,
// so that a switch onto it is not taken for a huge frame.
bool FiberAllocateStack(Fiber& f, size_t size);
void FiberFreeStack(Fiber& f);

// Prepares `f` (whose stack is already allocated) to run entry(arg) when
// first switched to. entry must never return.
void FiberInit(Fiber& f, void (*entry)(void*), void* arg);

inline void FiberSwitch(Fiber& from, Fiber& to) { ps2_fiber_switch(&from.sp, to.sp); }

}  // namespace ps2
