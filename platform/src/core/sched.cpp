/*
 * Runs the threads of both processors as fibers on one host thread, against a virtual clock that
 * moves only when no thread can run. Each round of Run delivers interrupts and gives the top
 * thread of each processor a turn; if none ran, AdvanceClock jumps to the next event or spin
 * deadline. A thread keeps the host until it blocks, spins, exits, stops the console or finds in
 * Dispatch that it must yield. epoch_ counts whatever may have changed what a polling thread sees,
 * and a thread that spins is held back until it moves or its deadline comes.
 */
#include "sched.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "ps2/addr.h"

namespace ps2 {

namespace {
Scheduler* g_sched = nullptr;
// Kept outside the scheduler so that it can still be read after the console is gone.
bool g_last_stalled = false;  // the last run ended on its limit or a deadlock
constexpr Tick kNever = ~Tick(0);
// Consecutive reads of registers with nothing else happening before the
// reading thread counts as spinning.
constexpr int kPollsBeforeSpin = 16;
// Clock step of a thread that spins on a time-counting register.
constexpr Tick kTimePollStep = 1024;

uint64_t WallNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
}  // namespace

Scheduler* Sched() { return g_sched; }

// The environment is read once, at the first call. A value of 128 gives 131072 bytes; one outside
// 64 to 65536, such as 32, is ignored in favour of 512 KB.
size_t ThreadStackSize() {
    static size_t size = [] {
        if (const char* s = getenv("PS2_THREAD_STACK_KB")) {
            long kb = strtol(s, nullptr, 10);
            if (kb >= 64 && kb <= 65536) return size_t(kb) * 1024;
        }
        return size_t(512) * 1024;
    }();
    return size;
}

// ---------------------------------------------------------------- lists

void ThreadList::PushBack(Thread* t) {
    // The links live in the thread itself, so it can be on one list at a time, a ready queue or a
    // waiter list, and must be off any other before this.
    t->list = this;
    t->next = nullptr;
    t->prev = tail;
    if (tail)
        tail->next = t;
    else
        head = t;
    tail = t;
    ++count;
}

void ThreadList::Remove(Thread* t) {
    if (t->prev)
        t->prev->next = t->next;
    else
        head = t->next;
    if (t->next)
        t->next->prev = t->prev;
    else
        tail = t->prev;
    t->prev = t->next = nullptr;
    t->list = nullptr;
    --count;
}

Thread* ThreadList::PopFront() {
    Thread* t = head;
    if (t) Remove(t);
    return t;
}

// Lower numbers win, so the lowest set bit names the queue. The masks are tested first because the
// result of ctz is undefined for zero. The running thread is still queued and may be the one
// returned.
Thread* Processor::Top() const {
    if (ready_mask[0]) return ready[__builtin_ctzll(ready_mask[0])].head;
    if (ready_mask[1]) return ready[64 + __builtin_ctzll(ready_mask[1])].head;
    return nullptr;
}

// ---------------------------------------------------------------- threads

Scheduler::Scheduler() {
    for (int c = 0; c < 2; ++c) {
        procs_[c].cpu = Cpu(c);
        procs_[c].num_priorities = 128;
        procs_[c].ready.resize(128);
    }
}

void Scheduler::Install() { g_sched = this; }

Scheduler::~Scheduler() {
    if (g_sched == this) g_sched = nullptr;
    // Threads due for deletion have already left their table slot, so the two loops never meet the
    // same thread.
    for (auto& p : procs_)
        for (Thread* t : p.threads)
            if (t) {
                FiberFreeStack(t->fiber);
                delete t;
            }
    for (Thread* t : graveyard_) {
        FiberFreeStack(t->fiber);
        delete t;
    }
}

Thread* Scheduler::NewThread(Cpu cpu, int id, size_t stack_size) {
    auto* t = new Thread;
    t->id = id;
    t->cpu = cpu;
    if (!FiberAllocateStack(t->fiber, stack_size)) {
        fprintf(stderr, "ps2: out of memory for a thread stack\n");
        abort();
    }
    ToAddr(t->fiber.stack + stack_size - 1);  // stacks hold console addresses too
    auto& tab = procs_[int(cpu)].threads;
    if (size_t(id) >= tab.size()) tab.resize(id + 1, nullptr);
    tab[id] = t;
    return t;
}

// The slot is emptied first, which frees the id even while the thread itself has to live on a
// little.
void Scheduler::FreeThread(Thread* t) {
    auto& tab = procs_[int(t->cpu)].threads;
    if (size_t(t->id) < tab.size() && tab[t->id] == t) tab[t->id] = nullptr;
    if (t->list) t->list->Remove(t);
    if (t->wait_event) Cancel(t->wait_event);
    t->wait_event = 0;
    if (t == current_) {
        // Still running on its own stack: free it once it has switched away.
        t->delete_when_stopped = true;
        return;
    }
    FiberFreeStack(t->fiber);
    delete t;
}

void Scheduler::ThreadEntry(void* p) {
    auto* t = static_cast<Thread*>(p);
    // An exception has no caller to reach beyond the fiber's first frame, so it ends the program
    // here.
    try {
        t->entry(t->arg);
    } catch (const std::exception& e) {
        Logf("ps2", "thread %d ended by an exception: %s", t->id, e.what());
        abort();
    } catch (...) {
        Logf("ps2", "thread %d ended by an exception", t->id);
        abort();
    }
    // The fiber has nowhere to return to. The thread becomes dormant but keeps its slot and stack,
    // and can be started again.
    g_sched->ExitCurrent(false);
}

void Scheduler::Start(Thread* t) {
    FiberInit(t->fiber, &Scheduler::ThreadEntry, t);
    t->spinning = false;
    t->wakeup_count = 0;
    t->wait_type = 0;
    t->wait_id = 0;
    MakeReady(t);
}

void Scheduler::MakeReady(Thread* t) {
    Processor& p = procs_[int(t->cpu)];
    t->status = kThReady;
    p.ready[t->priority].PushBack(t);
    // Two 64-bit words cover 128 priorities: 70 is bit 6 of word 1.
    p.ready_mask[t->priority >> 6] |= 1ull << (t->priority & 63);
}

// Does nothing for a thread that is not in its ready queue, so callers need not know its state.
void Scheduler::Unready(Thread* t) {
    Processor& p = procs_[int(t->cpu)];
    ThreadList& l = p.ready[t->priority];
    if (t->list != &l) return;
    l.Remove(t);
    if (l.Empty()) p.ready_mask[t->priority >> 6] &= ~(1ull << (t->priority & 63));
}

void Scheduler::ChangePriority(Thread* t, int prio) {
    if (t->status == kThReady) {
        // The old queue is found through t->priority, so the thread must leave it before the
        // number changes.
        Unready(t);
        t->priority = prio;
        MakeReady(t);
    } else {
        t->priority = prio;
    }
}

void Scheduler::Rotate(Cpu cpu, int prio) {
    Processor& p = procs_[int(cpu)];
    ThreadList& l = p.ready[prio];
    if (l.count < 2) return;
    Thread* t = l.PopFront();
    l.PushBack(t);
}

// Returns only when RunThread picks this thread again, so its status and lists must be settled
// beforehand.
void Scheduler::SwitchOut() {
    Thread* t = current_;
    FiberSwitch(t->fiber, sched_fiber_);
}

void Scheduler::BlockCurrent() {
    // A handler borrows the stack it interrupted. Switching away from it would leave in_interrupt_
    // set and block all further delivery.
    if (in_interrupt_) {
        Logf("ps2", "a thread tried to wait inside an interrupt handler");
        abort();
    }
    SwitchOut();
}

// A thread cannot free the stack it stands on; with delete_it it is only marked, and RunThread
// passes it to the graveyard.
void Scheduler::ExitCurrent(bool delete_it) {
    Thread* t = current_;
    Unready(t);
    if (t->list) t->list->Remove(t);
    t->status = kThDormant;
    if (delete_it) {
        auto& tab = procs_[int(t->cpu)].threads;
        if (size_t(t->id) < tab.size() && tab[t->id] == t) tab[t->id] = nullptr;
        t->delete_when_stopped = true;
    }
    SwitchOut();
    // A dormant thread is never switched to again.
    abort();
}

// The point where preemption happens. A thread of equal priority does not displace the caller,
// which is still the head of its queue; a Rotate or a suspension does.
void Scheduler::Dispatch() {
    Thread* t = current_;
    if (!t || in_interrupt_) return;
    DeliverInterrupts();
    if (stopping_ || t->status != kThReady || procs_[int(t->cpu)].Top() != t) SwitchOut();
}

void Scheduler::InterruptsChanged() { Dispatch(); }

// The thread stays ready at the head of its queue, so lower priorities of its processor do not run
// in the meantime. A deadline of 0 means none.
void Scheduler::Spin(Tick deadline) {
    Thread* t = current_;
    if (!t || in_interrupt_) return;
    DeliverInterrupts();
    t->spinning = true;
    t->spin_epoch = epoch_;
    t->spin_deadline = deadline;
    SwitchOut();
}

void Scheduler::Poll(bool time_register, Tick step) {
    Thread* t = current_;
    if (!t || in_interrupt_) return;
    // Only reads within one epoch add up: fifteen return at once and the sixteenth spins. For a
    // time register with step 100 the deadline is 1024 ticks away, with step 5000 it is 5000.
    if (t->poll_epoch != epoch_) {
        t->poll_epoch = epoch_;
        t->poll_count = 0;
    }
    if (++t->poll_count < kPollsBeforeSpin) return;
    t->poll_count = 0;
    Spin(time_register ? now_ + std::max(step, kTimePollStep) : 0);
}

// ---------------------------------------------------------------- events

EventId Scheduler::Schedule(Tick when, std::function<void()> fn) {
    if (when < now_) when = now_;
    EventId id = next_event_id_++;
    events_.push(Event{when, seq_++, id});
    event_fns_.emplace(id, std::move(fn));
    return id;
}

// True only while the event is pending. An event whose callback is running has already been
// erased.
bool Scheduler::Cancel(EventId id) { return event_fns_.erase(id) != 0; }

void Scheduler::DeliverInterrupts() {
    if (in_interrupt_) return;
    for (auto& p : procs_) {
        // A loop, since a handler may leave another interrupt deliverable; it is taken after the
        // handler, not nested in it.
        while (p.intc && p.intc->Deliverable()) {
            in_interrupt_ = true;
            p.intc->Deliver();
            in_interrupt_ = false;
            ++epoch_;
        }
    }
}

bool Scheduler::Eligible(const Thread* t) const {
    if (!t->spinning) return true;
    if (t->spin_epoch != epoch_) return true;
    return t->spin_deadline && now_ >= t->spin_deadline;
}

bool Scheduler::AdvanceClock(Tick time_limit) {
    // Drop cancelled events at the front.
    while (!events_.empty() && !event_fns_.count(events_.top().id)) events_.pop();
    Tick target = events_.empty() ? kNever : events_.top().when;
    // Only the top threads matter, as no other could run. With an event at 5000 and a deadline at
    // 3000 the clock stops at 3000, and the event stays queued.
    for (auto& p : procs_) {
        Thread* t = p.Top();
        if (t && t->spinning && t->spin_deadline && t->spin_deadline < target) target = t->spin_deadline;
    }
    if (target == kNever) {
        Logf("ps2", "every thread waits and nothing is left to happen: the console stops");
        g_last_stalled = true;
        Stop(-1);
        return false;
    }
    // A limit of 0 means no limit, and a target exactly on the limit is still reached.
    if (time_limit && target > time_limit) {
        Logf("ps2", "time limit of %.3f s reached", Seconds(time_limit));
        g_last_stalled = true;
        Stop(-1);
        return false;
    }
    if (target > now_) now_ = target;
    if (realtime_) PaceRealtime();
    // Moves even if the time did not, so that each spinning thread looks again.
    ++epoch_;
    // Also runs events that a callback adds for the current time.
    while (!events_.empty() && events_.top().when <= now_) {
        Event e = events_.top();
        events_.pop();
        auto it = event_fns_.find(e.id);
        if (it == event_fns_.end()) continue;
        // Moved out and erased before the call, so the callback can schedule and cancel freely
        // while the map changes.
        std::function<void()> fn = std::move(it->second);
        event_fns_.erase(it);
        in_interrupt_ = true;
        fn();
        in_interrupt_ = false;
        if (stopping_) return false;
    }
    return true;
}

// Measured from the start of the run: at 0.5 s of console time and 0.3 s of host time it sleeps
// 0.2 s. A host that is late does not sleep until it has caught up.
void Scheduler::PaceRealtime() {
    uint64_t due = wall_start_ns_ + uint64_t(Seconds(now_ - virt_start_) * 1e9);
    uint64_t wall = WallNs();
    if (due > wall) {
        ++wall_waits_;
        timespec ts{time_t((due - wall) / 1000000000ull), long((due - wall) % 1000000000ull)};
        nanosleep(&ts, nullptr);
    }
}

// ---------------------------------------------------------------- the loop

void Scheduler::RunThread(Thread* t) {
    bool was_spinning = t->spinning;
    t->spinning = false;
    current_ = t;
    ++switches_;
    FiberSwitch(sched_fiber_, t->fiber);
    current_ = nullptr;
    // A spinning thread that looked and went back to spinning has changed nothing. Counting it
    // would let two such threads wake each other forever, and the clock would never move.
    if (!(was_spinning && t->spinning)) ++epoch_;
    if (t->delete_when_stopped) {
        if (t->list) t->list->Remove(t);
        graveyard_.push_back(t);
    }
}

int Scheduler::Run(Tick time_limit, bool realtime) {
    g_sched = this;
    g_last_stalled = false;
    realtime_ = realtime;
    wall_waits_ = 0;
    wall_start_ns_ = WallNs();
    virt_start_ = now_;
    while (!stopping_) {
        DeliverInterrupts();
        bool ran = false;
        for (auto& p : procs_) {
            if (stopping_) break;
            Thread* t = p.Top();
            if (!t || !Eligible(t)) continue;
            RunThread(t);
            ran = true;
            DeliverInterrupts();
        }
        // This is the scheduler's own fiber, so none of these stacks is in use.
        for (Thread* t : graveyard_) {
            FiberFreeStack(t->fiber);
            delete t;
        }
        graveyard_.clear();
        if (!ran && !stopping_) AdvanceClock(time_limit);
    }
    return stop_result_;
}

// The first result stands. Called by a thread, this does not return, since the loop ends; called
// by a handler, it returns and the loop sees the flag later.
void Scheduler::Stop(int result) {
    if (!stopping_) {
        stopping_ = true;
        stop_result_ = result;
    }
    if (current_ && !in_interrupt_) SwitchOut();
}

// ---------------------------------------------------------------- public

Tick Now() { return g_sched ? g_sched->Now() : 0; }

// These two need an installed scheduler, whereas CancelEvent and the waits below do nothing
// without one.
EventId ScheduleAt(Tick when, std::function<void()> fn) { return g_sched->Schedule(when, std::move(fn)); }
EventId ScheduleAfter(Tick delay, std::function<void()> fn) {
    return g_sched->Schedule(g_sched->Now() + delay, std::move(fn));
}
bool CancelEvent(EventId id) { return g_sched && g_sched->Cancel(id); }

void SpinWait() {
    if (g_sched) g_sched->Spin(0);
}
// Comes back at the deadline or when the epoch moves, whichever is first, so returning does not
// prove that the time has passed.
void SpinUntil(Tick deadline) {
    if (g_sched) g_sched->Spin(deadline);
}
void Poll() {
    if (g_sched) g_sched->Poll(false);
}
void PollTimeStep(Tick step) {
    if (g_sched) g_sched->Poll(true, step);
}
bool InInterrupt() { return g_sched && g_sched->InInterrupt(); }
void InterruptsChanged() {
    if (g_sched) g_sched->InterruptsChanged();
}

void SetInterruptController(Cpu cpu, InterruptController* ic) { g_sched->Proc(cpu).intc = ic; }

void StopConsole(int result) {
    if (g_sched) g_sched->Stop(result);
}
bool ConsoleRunning() { return g_sched && !g_sched->Stopping(); }
bool LastConsoleStalled() { return g_last_stalled; }

}  // namespace ps2

void SpinWait() { ps2::SpinWait(); }
void SpinWaitMicros(uint32_t usec) { ps2::SpinUntil(ps2::Now() + ps2::MicrosToTicks(usec)); }
bool ProgramOnConsole() { return ps2::ConsoleRunning(); }

namespace ps2 {
uint64_t ThreadSwitches() { return Sched() ? Sched()->switches() : 0; }
uint64_t WallClockWaits() { return Sched() ? Sched()->wall_waits() : 0; }
}  // namespace ps2
