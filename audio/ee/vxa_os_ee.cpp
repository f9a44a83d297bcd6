// The EE audio library's platform layer.
#include "vxa_os_ee.h"

#include "ps2/kernel.h"
#include "vxa_link_ee.h"
#include "vxa_memory.h"

namespace ee {

namespace {

// Wraps kernel threads and semaphores, reads the CPU cycle counter, and asks the IOP to suspend or
// resume its audio core. Creation gives the kernel one shared entry routine and start passes the
// thread record to it, so creation must come before start and the record must stay in place while
// the thread runs. A thread whose function returns deletes itself; its record and stack are left
// as they are.
void _VxaThreadFunc(void* argument) {
    auto* thread = static_cast<VxaThread*>(argument);
    thread->function(thread->userData);
    ExitDeleteThread();
}

uint32_t timerBase = 0;

}  // namespace

VxaThread* _VxaThreadCreate(VxaThread* thread, void (*function)(void*), int priority, int stackSize) {
    thread->callerStack = thread->stack ? 1 : 0;
    if (!thread->stack) thread->stack = _vxaMalloc(size_t(stackSize));
    ThreadParam p{};
    p.entry = &_VxaThreadFunc;
    p.stack = thread->stack;
    p.stackSize = stackSize;
    p.initPriority = priority;
    // Without a stack the id becomes -1, so a failed allocation and a refused CreateThread end in
    // the same clean-up below.
    thread->id = thread->stack ? CreateThread(&p) : -1;
    thread->function = function;
    if (thread->id <= 0) {
        if (!thread->callerStack) {
            _vxaFree(thread->stack);
            thread->stack = nullptr;
        }
        return nullptr;
    }
    return thread;
}

VxaThread* _VxaThreadStart(VxaThread* thread, void* userData) {
    thread->userData = userData;
    return StartThread(thread->id, thread) < 0 ? nullptr : thread;
}

void VxaThreadTerminate(VxaThread* thread) {
    TerminateThread(thread->id);
    DeleteThread(thread->id);
    if (!thread->callerStack) {
        _vxaFree(thread->stack);
        thread->stack = nullptr;
    }
}

int* VxaSemaphoreCreate(int* word, int initial, int max) {
    SemaParam p{};
    p.initCount = initial;
    p.maxCount = max;
    *word = CreateSema(&p);
    return *word >= 0 ? word : nullptr;
}

void VxaSemaphoreDestroy(int* word) {
    if (*word >= 0) DeleteSema(*word);
    *word = -1;
}

int _vxaTimerModuleOpen() {
    timerBase = GetCop0Count();
    return 1;
}
// Unsigned subtraction stays right across one wrap of the 32-bit counter, which at 294912000
// cycles a second comes about every 14.6 seconds.
uint32_t _vxaTimerModuleClose() { return GetCop0Count() - timerBase; }
uint32_t VxaTimerGetTicks() { return GetCop0Count(); }
uint32_t VxaTimerGetRate() { return kVxaTimerRate; }

uint32_t _vxaGCoreReservation[2] = {0, 0};

int VxaOsCoreSuspend() {
    const int ok =
        VxaRPCRequest(kVxaCoreSuspendRequest, 0, _vxaGCoreReservation[0], _vxaGCoreReservation[1], nullptr);
    ChangeThreadPriority(GetThreadId(), _vxaGoldThreadPriority);
    return ok;
}

int VxaOsCoreResume() {
    ChangeThreadPriority(GetThreadId(), kVxaRPCOpenerPriority);
    return VxaRPCRequest(kVxaCoreResumeRequest, 0, _vxaGCoreReservation[0], _vxaGCoreReservation[1], nullptr);
}

}  // namespace ee
