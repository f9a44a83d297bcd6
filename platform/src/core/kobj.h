// Kernel objects shared by the EE's and the IOP's kernels: threads,
// semaphores and event flags on the shared scheduler. Operations report
// failures as `Err`; each processor's kernel turns them into its own codes.
#pragma once
#include <cstdint>
#include <vector>

#include "sched.h"

namespace ps2::kobj {

enum class Err {
    None,
    Context,     // not allowed here (interrupt context, no thread)
    Id,          // no such object
    Priority,    // priority out of range
    Entry,       // no entry point
    Param,       // other bad argument
    NoSlot,      // table full
    Dormant,     // thread not started
    NotDormant,  // thread started
    Self,        // not allowed on the caller
    NotSuspended,
    Suspended,
    Zero,      // poll of an empty semaphore
    Overflow,  // semaphore count would pass its maximum
    Deleted,   // wait ended because the object was deleted
    Released,  // wait ended by release
    Multi,     // a single-waiter event flag already has a waiter
    Pattern,   // zero wait pattern
    Cond,      // poll of an event flag whose condition does not hold
    NotWait,
};

struct R {
    Err err = Err::None;
    int value = 0;
    bool ok() const { return err == Err::None; }
};
inline R Fail(Err e) { return R{e, 0}; }
inline R Ok(int v) { return R{Err::None, v}; }

// Wait types as threads report them.
enum WaitType { kWaitNone = 0, kWaitSleep = 1, kWaitSema = 2, kWaitEventFlag = 3, kWaitDelay = 4 };

struct ThreadDef {
    void (*entry)(void*) = nullptr;
    int priority = 0;
    void* user_stack = nullptr;
    int user_stack_size = 0;
    void* gp = nullptr;
    uint32_t attr = 0;
    uint32_t option = 0;
};

class Threads {
public:
    Threads(Cpu cpu, int highest, int lowest, int max_threads, int first_id);
    Cpu cpu() const { return cpu_; }
    Thread* Self() const;
    Thread* Find(int id) const;  // 0: the caller
    bool ValidPriority(int p) const { return p >= highest_ && p <= lowest_; }

    R Create(const ThreadDef& def);
    R Delete(int id);
    R Start(int id, void* arg);
    R Terminate(int id);
    R ChangePriority(int id, int priority);  // value: the old priority
    R Rotate(int priority);
    R Sleep();
    R Wakeup(int id, bool from_interrupt);
    R CancelWakeup(int id);  // value: the count cancelled
    R Suspend(int id);
    R Resume(int id);
    R Delay(Tick ticks);
    R ReleaseWait(int id);

    // Blocks the caller in a wait of `type`; the wait's result is returned.
    R Wait(int type, int wait_id, ThreadList* list);
    // Ends the wait of `t` with `result`.
    static void EndWait(Thread* t, R result);

    // End of every call from a thread: interrupts and preemption.
    static int Done(int result);

private:
    Cpu cpu_;
    int highest_, lowest_, max_threads_, first_id_;
};

// Waits of the platform's own libraries, which use no kernel objects: the
// calling thread (of either processor) sleeps on `list` until WakeAll.
R BlockOn(ThreadList* list);
void WakeAll(ThreadList* list);

struct Sema {
    int count = 0;
    int max = 0;
    int init = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    ThreadList waiters;
};

class Semas {
public:
    Semas(Threads* threads, int max, int first_id);
    ~Semas();
    R Create(int init, int max, uint32_t attr, uint32_t option);
    R Delete(int id);
    R Signal(int id);
    R Wait(int id);
    R Poll(int id);
    Sema* Find(int id);

private:
    Threads* threads_;
    std::vector<Sema*> table_;
    int max_, first_id_;
};

struct EventFlag {
    uint32_t pattern = 0;
    uint32_t init = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    ThreadList waiters;
};

// Wait modes of event flags.
enum { kEvfAnd = 0, kEvfOr = 1, kEvfClear = 0x10 };
// Attribute: more than one waiter allowed.
constexpr uint32_t kEvfMultiAttr = 0x02;

class EventFlags {
public:
    EventFlags(Threads* threads, int max, int first_id);
    ~EventFlags();
    R Create(uint32_t attr, uint32_t option, uint32_t init);
    R Delete(int id);
    R Set(int id, uint32_t bits);
    R Clear(int id, uint32_t bits);  // pattern &= bits
    R Wait(int id, uint32_t bits, int mode, uint32_t* result);
    R Poll(int id, uint32_t bits, int mode, uint32_t* result);
    EventFlag* Find(int id);

private:
    Threads* threads_;
    std::vector<EventFlag*> table_;
    int max_, first_id_;
};

}  // namespace ps2::kobj
