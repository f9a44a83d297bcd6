// The scheduler shared by the two processors: emulated threads are fibers
// switched on one host thread in a fixed order; the virtual clock advances
// only when every thread of both processors waits.
#pragma once
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "fiber.h"
#include "ps2/console.h"

namespace ps2 {

enum ThreadStatus : int {
    kThRun = 0x01,
    kThReady = 0x02,
    kThWait = 0x04,
    kThSuspend = 0x08,
    kThWaitSuspend = 0x0C,
    kThDormant = 0x10,
};

struct Thread;

// Intrusive FIFO of threads (ready queues and wait queues share the links: a
// thread is in at most one list).
struct ThreadList {
    Thread* head = nullptr;
    Thread* tail = nullptr;
    int count = 0;
    void PushBack(Thread* t);
    void Remove(Thread* t);
    Thread* PopFront();
    bool Empty() const { return head == nullptr; }
};

struct Thread {
    int id = 0;
    Cpu cpu = Cpu::EE;
    int status = kThDormant;
    int priority = 0;
    int init_priority = 0;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    // What the program passed at creation (reported back, never used).
    void* user_stack = nullptr;
    int user_stack_size = 0;
    void* gp = nullptr;
    uint32_t attr = 0;
    uint32_t option = 0;

    int wait_type = 0;
    int wait_id = 0;
    int wakeup_count = 0;
    int wait_result = 0;
    ThreadList* wait_list = nullptr;  // list the thread waits in, if any
    EventId wait_event = 0;           // timeout or delay event, if any
    uint32_t evf_bits = 0;            // event flag wait: pattern and mode
    int evf_mode = 0;
    uint32_t* evf_result = nullptr;

    Fiber fiber;
    bool delete_when_stopped = false;
    bool intr_disabled = false;  // this thread runs with interrupts off

    // Spinning: the thread is ready but only polls; it runs again once
    // something else happened (epoch moved) or the clock passed its deadline.
    bool spinning = false;
    uint64_t spin_epoch = 0;
    Tick spin_deadline = 0;
    uint64_t poll_epoch = ~0ull;
    int poll_count = 0;

    Thread* prev = nullptr;
    Thread* next = nullptr;
    ThreadList* list = nullptr;
};

struct Processor {
    Cpu cpu = Cpu::EE;
    int num_priorities = 128;
    std::vector<ThreadList> ready;    // one FIFO per priority
    uint64_t ready_mask[2] = {0, 0};  // bit p: ready[p] is not empty
    std::vector<Thread*> threads;     // by id; null where free
    InterruptController* intc = nullptr;

    Thread* Top() const;  // highest-priority ready thread
};

class Scheduler {
public:
    Scheduler();
    ~Scheduler();
    void Install();  // becomes the running console's scheduler

    Processor& Proc(Cpu c) { return procs_[int(c)]; }
    Thread* Current() const { return current_; }
    // The thread a processor runs now, or would run next.
    Thread* RunningOn(Cpu c) {
        if (current_ && current_->cpu == c) return current_;
        return procs_[int(c)].Top();
    }
    Tick Now() const { return now_; }

    // Threads.
    Thread* NewThread(Cpu cpu, int id, size_t stack_size);
    void FreeThread(Thread* t);
    void Start(Thread* t);      // dormant -> ready (fresh context)
    void MakeReady(Thread* t);  // append to its ready queue
    void Unready(Thread* t);    // leave the ready queue
    void ChangePriority(Thread* t, int prio);
    void Rotate(Cpu cpu, int prio);
    // The current thread stops being ready (its status says why) and the
    // processor runs another; returns when the thread runs again.
    void BlockCurrent();
    // Ends the current thread for good: it is dormant (or deleted).
    [[noreturn]] void ExitCurrent(bool delete_it);
    // Called at the end of every kernel call and platform call: delivers
    // interrupts and gives the processor to a higher-priority thread.
    void Dispatch();
    void Spin(Tick deadline);  // see SpinWait / SpinUntil
    void Poll(bool time_register, Tick step = 0);

    // Clock and events.
    EventId Schedule(Tick when, std::function<void()> fn);
    bool Cancel(EventId id);

    bool InInterrupt() const { return in_interrupt_; }
    void InterruptsChanged();

    // Runs until Stop(); returns the stop result.
    int Run(Tick time_limit, bool realtime);
    void Stop(int result);
    bool Stopping() const { return stopping_; }

    uint64_t switches() const { return switches_; }
    uint64_t wall_waits() const { return wall_waits_; }

private:
    struct Event {
        Tick when;
        uint64_t seq;
        EventId id;
        bool operator>(const Event& o) const { return when != o.when ? when > o.when : seq > o.seq; }
    };

    static void ThreadEntry(void* p);
    void SwitchOut();  // current thread -> scheduler context
    void RunThread(Thread* t);
    void DeliverInterrupts();
    bool Eligible(const Thread* t) const;
    bool AdvanceClock(Tick time_limit);
    void PaceRealtime();

    Processor procs_[2];
    Thread* current_ = nullptr;
    Fiber sched_fiber_;
    bool in_interrupt_ = false;
    bool stopping_ = false;
    int stop_result_ = 0;
    Tick now_ = 0;
    uint64_t epoch_ = 1;
    uint64_t seq_ = 0;
    EventId next_event_id_ = 1;
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
    std::unordered_map<EventId, std::function<void()>> event_fns_;
    std::vector<Thread*> graveyard_;
    uint64_t switches_ = 0;
    uint64_t wall_waits_ = 0;
    bool realtime_ = false;
    uint64_t wall_start_ns_ = 0;
    Tick virt_start_ = 0;
};

// The running console's scheduler (null when no console runs).
Scheduler* Sched();

size_t ThreadStackSize();

}  // namespace ps2
