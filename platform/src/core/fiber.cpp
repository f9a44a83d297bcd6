#include "fiber.h"
#include "base/align.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define PS2_FIBER_VALGRIND 1
#endif

extern "C" void ps2_fiber_start();

namespace ps2 {

bool FiberAllocateStack(Fiber& f, size_t size) {
    f.size = size;
    f.stack = static_cast<unsigned char*>(malloc(size));
    if (!f.stack) return false;
#ifdef PS2_FIBER_VALGRIND
    f.checker_id = VALGRIND_STACK_REGISTER(f.stack, f.stack + size);
#endif
    return true;
}

void FiberFreeStack(Fiber& f) {
#ifdef PS2_FIBER_VALGRIND
    if (f.stack) VALGRIND_STACK_DEREGISTER(f.checker_id);
#endif
    free(f.stack);
    f.stack = nullptr;
}

void FiberInit(Fiber& f, void (*entry)(void*), void* arg) {
    auto top = AlignDown(reinterpret_cast<uintptr_t>(f.stack + f.size), 16);
    // Frame popped by ps2_fiber_switch: control words, r15, r14, r13, r12,
    // rbx, rbp, return address. After the return the stack pointer is 16-byte
    // aligned, as a call into ps2_fiber_start's callee expects.
    auto* sp = reinterpret_cast<uint64_t*>(top - 16);
    *--sp = reinterpret_cast<uint64_t>(&ps2_fiber_start);
    *--sp = 0;                                  // rbp
    *--sp = 0;                                  // rbx
    *--sp = reinterpret_cast<uint64_t>(arg);    // r12
    *--sp = reinterpret_cast<uint64_t>(entry);  // r13
    *--sp = 0;                                  // r14
    *--sp = 0;                                  // r15
    uint32_t mxcsr = 0x1F80;
    uint16_t fpucw = 0x037F;
    *--sp = 0;
    memcpy(sp, &mxcsr, 4);
    memcpy(reinterpret_cast<char*>(sp) + 4, &fpucw, 2);
    f.sp = sp;
}

}  // namespace ps2
