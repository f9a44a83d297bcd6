// The EE audio library's platform layer: thread records over the kernel's
// threads, the clock on the CPU cycle counter, and the audio core's suspend
// and resume requests to the IOP.
#pragma once
#include <cstdint>

namespace ee {

struct VxaThread {
    int id;
    void (*function)(void* userData);
    void* userData;
    uint32_t callerStack;  // 1 when the caller gave the stack, 0 when creation allocated it
    void* stack;
};

// Makes a kernel thread that runs `function` (its user data set at start) on
// the record's stack, or on one allocated here when the record has none.
// Null when the kernel refuses (an allocated stack is freed again).
VxaThread* _VxaThreadCreate(VxaThread* thread, void (*function)(void*), int priority, int stackSize);
// Starts the thread with `userData`; null when the kernel refuses.
VxaThread* _VxaThreadStart(VxaThread* thread, void* userData);
// Terminates and deletes the thread; frees the stack that creation allocated.
void VxaThreadTerminate(VxaThread* thread);

// A kernel semaphore in `word`; the word's address, or null (the word then
// -1) when the kernel refuses. Destroy deletes it and sets the word to -1.
int* VxaSemaphoreCreate(int* word, int initial, int max);
void VxaSemaphoreDestroy(int* word);

constexpr uint32_t kVxaTimerRate = 294912000;  // CPU cycles per second
int _vxaTimerModuleOpen();
uint32_t _vxaTimerModuleClose();  // cycles since the open
uint32_t VxaTimerGetTicks();
uint32_t VxaTimerGetRate();

// The two per-core reservation words the output holds (bit v: hardware voice
// v, 0x1000000: the PCM input); the output object keeps them up to date.
extern uint32_t _vxaGCoreReservation[2];
// Suspends the IOP's audio core (request 58, sleeping until it answers),
// then gives the caller back the priority it had before the link opened.
// 1 when the IOP answered.
int VxaOsCoreSuspend();
// Raises the caller to priority 50, then resumes the audio core (request 60).
int VxaOsCoreResume();

}  // namespace ee
