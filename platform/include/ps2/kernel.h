// The EE kernel: threads, semaphores, interrupt and DMA handlers, caches and
// program replacement, as the console's kernel offers them to programs.
#pragma once
#include <cstdint>

struct ThreadParam {
    int status;
    void (*entry)(void*);
    void* stack;
    int stackSize;
    void* gpReg;
    int initPriority;
    int currentPriority;
    uint32_t attr;
    uint32_t option;
    int waitType;
    int waitId;
    int wakeupCount;
};

struct SemaParam {
    int currentCount;
    int maxCount;
    int initCount;
    int numWaitThreads;
    uint32_t attr;
    uint32_t option;
};

// Thread status values reported by ReferThreadStatus.
enum {
    THS_RUN = 0x01,
    THS_READY = 0x02,
    THS_WAIT = 0x04,
    THS_SUSPEND = 0x08,
    THS_WAITSUSPEND = 0x0C,
    THS_DORMANT = 0x10,
};
// Wait types.
enum { TSW_NONE = 0, TSW_SLEEP = 1, TSW_SEMA = 2 };

// INTC interrupt causes.
enum {
    INTC_GS = 0,
    INTC_SBUS = 1,
    INTC_VBLANK_S = 2,
    INTC_VBLANK_E = 3,
    INTC_VIF0 = 4,
    INTC_VIF1 = 5,
    INTC_VU0 = 6,
    INTC_VU1 = 7,
    INTC_IPU = 8,
    INTC_TIM0 = 9,
    INTC_TIM1 = 10,
    INTC_TIM2 = 11,
    INTC_TIM3 = 12,
    INTC_SFIFO = 13,
    INTC_VU0WD = 14,
};
// DMA channels (DMAC interrupt causes).
enum {
    DMAC_VIF0 = 0,
    DMAC_VIF1 = 1,
    DMAC_GIF = 2,
    DMAC_FROM_IPU = 3,
    DMAC_TO_IPU = 4,
    DMAC_SIF0 = 5,
    DMAC_SIF1 = 6,
    DMAC_SIF2 = 7,
    DMAC_FROM_SPR = 8,
    DMAC_TO_SPR = 9,
};

// Threads. Priorities run from 0 (highest) to 127; id 0 means the caller.
int CreateThread(ThreadParam* param);
int DeleteThread(int thread_id);
int StartThread(int thread_id, void* arg);
[[noreturn]] void ExitThread();
[[noreturn]] void ExitDeleteThread();
int TerminateThread(int thread_id);
int ChangeThreadPriority(int thread_id, int priority);
int iChangeThreadPriority(int thread_id, int priority);
int RotateThreadReadyQueue(int priority);
int iRotateThreadReadyQueue(int priority);
int GetThreadId();
int ReferThreadStatus(int thread_id, ThreadParam* info);
int iReferThreadStatus(int thread_id, ThreadParam* info);
int SleepThread();
int WakeupThread(int thread_id);
int iWakeupThread(int thread_id);
int CancelWakeupThread(int thread_id);
int iCancelWakeupThread(int thread_id);
int SuspendThread(int thread_id);
int iSuspendThread(int thread_id);
int ResumeThread(int thread_id);
int iResumeThread(int thread_id);

// Semaphores.
int CreateSema(SemaParam* param);
int DeleteSema(int sema_id);
int iDeleteSema(int sema_id);
int SignalSema(int sema_id);
int iSignalSema(int sema_id);
int WaitSema(int sema_id);
int PollSema(int sema_id);
int iPollSema(int sema_id);
int ReferSemaStatus(int sema_id, SemaParam* info);
int iReferSemaStatus(int sema_id, SemaParam* info);

// Interrupt and DMA-end handlers. `next` is 0 to put the handler first, -1 to
// put it last, or the id of the handler to put it before. A handler that
// returns a negative value ends the chain for that interrupt.
int AddIntcHandler(int cause, int (*handler)(int cause), int next);
int RemoveIntcHandler(int cause, int handler_id);
int AddDmacHandler(int channel, int (*handler)(int channel), int next);
int RemoveDmacHandler(int channel, int handler_id);
// Return 1 when the mask changed, 0 when it already was so, -1 on a bad cause.
int EnableIntc(int cause);
int DisableIntc(int cause);
int EnableDmac(int channel);
int DisableDmac(int channel);
int iEnableIntc(int cause);
int iDisableIntc(int cause);
int iEnableDmac(int channel);
int iDisableDmac(int channel);
// Disable and enable interrupts; each returns 1 if interrupts were enabled.
int DIntr();
int EIntr();
int ExitHandler();

// Caches: the host has no separate caches, so these do nothing.
void FlushCache(int operation);
void iFlushCache(int operation);
void SyncDCache(void* start, void* end);
void iSyncDCache(void* start, void* end);
void InvalidDCache(void* start, void* end);
void iInvalidDCache(void* start, void* end);

// The CPU cycle counter (COP0 Count): 294,912,000 per second, 32 bits.
uint32_t GetCop0Count();

// Busy-wait step for loops that wait for an interrupt handler, a device or
// the other processor to change memory.
void SpinWait();
// A busy wait of `usec` microseconds: like SpinWait, but for a time rather
// than an event (the clock moves no further than the wait's end when nothing
// else can run).
void SpinWaitMicros(uint32_t usec);

// True while the program runs on the console; false when a host test calls
// program code without one (a program that reports a fatal error then
// leaves the display alone).
bool ProgramOnConsole();

// Replaces the running program by the one the disc path names.
[[noreturn]] void LoadExecPS2(const char* path, int argc, char** argv);
