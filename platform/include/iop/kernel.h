// The IOP kernel as its modules see it: threads, semaphores, event flags,
// interrupts, hardware timers, system memory, library registration and
// debug output. Everything here lives in namespace iop, apart from the EE's
// kernel of the same names.
#pragma once
#include <cstddef>
#include <cstdint>

namespace iop {

// Results.
enum {
    // Errors are negative, so a call that returns an id or a count can be tested with < 0. The
    // codes run in groups: interrupts from -100, timers from -150, modules and libraries from
    // -200, threads and waiting from -400.
    KE_OK = 0,
    KE_ERROR = -1,
    KE_ILLEGAL_CONTEXT = -100,
    KE_ILLEGAL_INTRCODE = -101,
    KE_CPUDI = -102,
    KE_INTRDISABLE = -103,
    KE_FOUND_HANDLER = -104,
    KE_NOTFOUND_HANDLER = -105,
    KE_NO_TIMER = -150,
    KE_ILLEGAL_TIMERID = -151,
    KE_ILLEGAL_SOURCE = -152,
    KE_ILLEGAL_PRESCALE = -153,
    KE_TIMER_BUSY = -154,
    KE_TIMER_NOT_SETUP = -155,
    KE_TIMER_NOT_INUSE = -156,
    KE_LINKERR = -200,
    KE_ILLEGAL_OBJECT = -201,
    KE_UNKNOWN_MODULE = -202,
    KE_NOFILE = -203,
    KE_FILEERR = -204,
    KE_MEMINUSE = -205,
    KE_LIBRARY_FOUND = -212,
    KE_LIBRARY_NOTFOUND = -213,
    KE_ILLEGAL_LIBRARY = -214,
    KE_NO_MEMORY = -400,
    KE_ILLEGAL_ATTR = -401,
    KE_ILLEGAL_ENTRY = -402,
    KE_ILLEGAL_PRIORITY = -403,
    KE_ILLEGAL_STACK_SIZE = -404,
    KE_ILLEGAL_MODE = -405,
    KE_ILLEGAL_THID = -406,
    KE_UNKNOWN_THID = -407,
    KE_UNKNOWN_SEMID = -408,
    KE_UNKNOWN_EVFID = -409,
    KE_DORMANT = -413,
    KE_NOT_DORMANT = -414,
    KE_NOT_SUSPEND = -415,
    KE_NOT_WAIT = -416,
    KE_CAN_NOT_WAIT = -417,
    KE_RELEASE_WAIT = -418,
    KE_SEMA_ZERO = -419,
    KE_SEMA_OVF = -420,
    KE_EVF_COND = -421,
    KE_EVF_MULTI = -422,
    KE_EVF_ILPAT = -423,
    KE_WAIT_DELETE = -425,
};

// ---- threads
constexpr uint32_t TH_C = 0x02000000;
// A lower number is more urgent, so the highest priority is the smaller value.
constexpr int USER_HIGHEST_PRIORITY = 9;
constexpr int USER_LOWEST_PRIORITY = 123;

// What CreateThread needs. The new thread is dormant, with initPriority as its priority, until
// StartThread hands entry its argument.
struct ThreadParam {
    uint32_t attr;
    uint32_t option;
    void (*entry)(void*);
    int stackSize;
    int initPriority;
};

// One bit for each state, so THS_WAITSUSPEND is THS_WAIT | THS_SUSPEND: 0x04 + 0x08 = 0x0C, a
// waiting thread that was also suspended.
enum {
    THS_RUN = 0x01,
    THS_READY = 0x02,
    THS_WAIT = 0x04,
    THS_SUSPEND = 0x08,
    THS_WAITSUSPEND = 0x0C,
    THS_DORMANT = 0x10
};
enum { TSW_SLEEP = 1, TSW_DELAY = 2, TSW_SEMA = 3, TSW_EVENTFLAG = 4 };

struct ThreadInfo {
    uint32_t attr;
    uint32_t option;
    int status;
    void (*entry)(void*);
    int stackSize;
    int initPriority;
    int currentPriority;
    // One of the TSW_ values while the thread waits; waitId then tells which semaphore or event
    // flag it waits for.
    int waitType;
    int waitId;
    int wakeupCount;
};

int CreateThread(ThreadParam* param);
// The thread must be dormant, or the result is KE_NOT_DORMANT; a thread ends and deletes itself
// with ExitDeleteThread.
int DeleteThread(int thid);
int StartThread(int thid, void* arg);
int ExitThread();
int ExitDeleteThread();
int TerminateThread(int thid);
int ChangeThreadPriority(int thid, int priority);
int RotateThreadReadyQueue(int priority);
int GetThreadId();
int ReferThreadStatus(int thid, ThreadInfo* info);
int SleepThread();
// A wakeup sent to a thread that is not asleep is counted, and a later SleepThread uses it up and
// returns at once.
int WakeupThread(int thid);
// The calls with a leading i are the forms for interrupt handlers, where the plain ones give
// KE_ILLEGAL_CONTEXT.
int iWakeupThread(int thid);
int CancelWakeupThread(int thid);
int SuspendThread(int thid);
int ResumeThread(int thid);
int ReleaseWaitThread(int thid);
int iReleaseWaitThread(int thid);
int DelayThread(int usec);

// ---- time (the system clock counts 36,864,000 per second)
struct SysClock {
    // The lower half of a 64-bit count. It wraps after 2^32 / 36,864,000, about 116 seconds, so
    // longer spans need hi as well.
    uint32_t low;
    uint32_t hi;
};
void GetSystemTime(SysClock* clock);
void USec2SysClock(uint32_t usec, SysClock* clock);
// Splits the time into whole seconds and the rest: 55,296,000 counts give sec 1 and usec 500,000.
void SysClock2USec(SysClock* clock, uint32_t* sec, uint32_t* usec);

// ---- semaphores
constexpr uint32_t SA_THFIFO = 0x000;
constexpr uint32_t SA_THPRI = 0x001;

struct SemaParam {
    uint32_t attr;
    uint32_t option;
    int initCount;
    // A signal that would take the count above this gives KE_SEMA_OVF.
    int maxCount;
};

struct SemaInfo {
    uint32_t attr;
    uint32_t option;
    int initCount;
    int maxCount;
    int currentCount;
    int numWaitThreads;
};

int CreateSema(SemaParam* param);
int DeleteSema(int semid);
int SignalSema(int semid);
int iSignalSema(int semid);
int WaitSema(int semid);
// Takes the semaphore without waiting; a count of zero gives KE_SEMA_ZERO.
int PollSema(int semid);
int ReferSemaStatus(int semid, SemaInfo* info);

// ---- event flags
constexpr uint32_t EA_SINGLE = 0x0;
constexpr uint32_t EA_MULTI = 0x2;
constexpr int WEF_AND = 0x00;
constexpr int WEF_OR = 0x01;
// Added to either mode with |, as in WEF_OR | WEF_CLEAR = 0x11. WEF_AND is 0, so a mode without
// WEF_OR waits for all the bits.
constexpr int WEF_CLEAR = 0x10;

struct EventFlagParam {
    uint32_t attr;
    uint32_t option;
    uint32_t initPattern;
};

struct EventFlagInfo {
    uint32_t attr;
    uint32_t option;
    uint32_t initPattern;
    uint32_t currentPattern;
    int numWaitThreads;
};

int CreateEventFlag(EventFlagParam* param);
int DeleteEventFlag(int evfid);
int SetEventFlag(int evfid, uint32_t bits);
int iSetEventFlag(int evfid, uint32_t bits);
// The bits given are the ones that stay set: to clear bit 0, pass ~1.
int ClearEventFlag(int evfid, uint32_t bits);
int iClearEventFlag(int evfid, uint32_t bits);
int WaitEventFlag(int evfid, uint32_t bits, int mode, uint32_t* result);
int PollEventFlag(int evfid, uint32_t bits, int mode, uint32_t* result);
int ReferEventFlagStatus(int evfid, EventFlagInfo* info);

// ---- interrupts
enum {
    IOP_IRQ_VBLANK = 0,
    IOP_IRQ_SBUS = 1,
    IOP_IRQ_CDVD = 2,
    IOP_IRQ_DMA = 3,
    IOP_IRQ_RTC0 = 4,
    IOP_IRQ_RTC1 = 5,
    IOP_IRQ_RTC2 = 6,
    IOP_IRQ_SIO0 = 7,
    IOP_IRQ_SIO1 = 8,
    IOP_IRQ_SPU = 9,
    IOP_IRQ_PIO = 10,
    IOP_IRQ_EVBLANK = 11,
    IOP_IRQ_DVD = 12,
    IOP_IRQ_PCMCIA = 13,
    IOP_IRQ_RTC3 = 14,
    IOP_IRQ_RTC4 = 15,
    IOP_IRQ_RTC5 = 16,
    IOP_IRQ_SIO2 = 17,
    IOP_IRQ_DMA_BASE = 32,  // DMA channel n ends: 32 + n
    IOP_IRQ_DMA_SPU = 36,   // channel 4: SPU2 core 0
    IOP_IRQ_DMA_SPU2 = 39,  // channel 7: SPU2 core 1
    IOP_IRQ_DMA_SIF0 = 41,
    IOP_IRQ_DMA_SIF1 = 42,
    // A bound and not an interrupt: numbers run from 0 to 47.
    IOP_IRQ_COUNT = 48,
};

// Registering does not enable the interrupt; EnableIntr does that.
int RegisterIntrHandler(int intr, int mode, int (*handler)(void*), void* arg);
int ReleaseIntrHandler(int intr);
int EnableIntr(int intr);
int DisableIntr(int intr, int* old);
// Saves the earlier state in *state for the matching CpuResumeIntr, so such pairs can be nested.
int CpuSuspendIntr(int* state);
int CpuResumeIntr(int state);
int CpuDisableIntr();
int CpuEnableIntr();
int QueryIntrContext();

// ---- hardware timers
constexpr int TC_SYSCLOCK = 1;
constexpr int TC_PIXEL = 2;
constexpr int TC_HLINE = 4;

// The size is the counter's width in bits, 16 or 32. On the system clock without prescaling, 16
// bits wrap after 65,536 / 36,864,000 s, about 1.8 ms.
int AllocHardTimer(int source, int size, int prescale);
int FreeHardTimer(int timid);
int SetTimerHandler(int timid, uint32_t compare, uint32_t (*handler)(void*), void* arg);
int SetTimerCompare(int timid, uint32_t compare);
int StartHardTimer(int timid);
int StopHardTimer(int timid);
uint32_t GetTimerCounter(int timid);
int GetHardTimerIntrCode(int timid);

// ---- system memory: 2 MB
constexpr int ALLOC_FIRST = 0;
constexpr int ALLOC_LAST = 1;
constexpr int ALLOC_ADDRESS = 2;

// ptr matters only with ALLOC_ADDRESS; the other modes search from the low or the high end of
// memory.
void* AllocSysMemory(int mode, int size, void* ptr);
int FreeSysMemory(void* ptr);
uint32_t QueryMemSize();
// The largest single free block. It can be far below the total when memory is split up, and it is
// what limits one allocation.
uint32_t QueryMaxFreeMemSize();
uint32_t QueryTotalFreeMemSize();

// ---- libraries exported by modules and imported by others
struct LibraryEntries {
    const char* name;      // up to 8 characters
    // Version 1.2 is 0x0102. Asking ImportLibrary for it accepts 0x0103, but neither 0x0101 nor
    // 0x0201.
    uint16_t version;      // major << 8 | minor
    void* const* entries;  // entries 0-3 are the standard module entries
    int count;
};
int RegisterLibraryEntries(const LibraryEntries* lib);
int ReleaseLibraryEntries(const LibraryEntries* lib);
// The registered library of that name whose major version matches and whose
// minor version is at least the one asked for; null when there is none.
const LibraryEntries* ImportLibrary(const char* name, uint16_t version);

// ---- debug output into the session log
int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int Kprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace iop
