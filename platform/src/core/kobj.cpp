/*
 * Implements threads, semaphores and event flags on top of the one shared scheduler. A blocking
 * call takes the caller off its ready queue, records why it waits, links it into the object's
 * waiter list if there is one, and switches away. Whoever ends the wait goes through EndWait,
 * which stores a result in the thread and makes it ready; the blocked call then picks that result
 * up and returns it. Waking a thread does not run it: the caller goes on until it blocks or
 * reaches Done, where a better thread takes over.
 */
#include "kobj.h"

namespace ps2::kobj {

namespace {
Scheduler& S() { return *Sched(); }
}  // namespace

// ---------------------------------------------------------------- threads

Threads::Threads(Cpu cpu, int highest, int lowest, int max_threads, int first_id)
    : cpu_(cpu), highest_(highest), lowest_(lowest), max_threads_(max_threads), first_id_(first_id) {}

// Null when the running thread belongs to the other processor. An interrupt can arrive on top of a
// running thread, so a non-null result does not mean thread context; the blocking calls test
// InInterrupt as well.
Thread* Threads::Self() const {
    Thread* t = S().Current();
    return (t && t->cpu == cpu_) ? t : nullptr;
}

// Thread ids index the processor's table directly, without subtracting first_id_. Negative ids are
// refused before the cast to size_t would turn them into huge ones.
Thread* Threads::Find(int id) const {
    if (id == 0) return Self();
    auto& tab = S().Proc(cpu_).threads;
    if (id < 0 || size_t(id) >= tab.size()) return nullptr;
    return tab[id];
}

int Threads::Done(int result) {
    S().Dispatch();
    return result;
}

// Takes the lowest free id, so a deleted thread's id is soon used again. With first_id_ 1 and
// max_threads_ 3, ids 1 to 3 are tried and a fourth thread gets NoSlot. The fiber runs on its own
// stack of ThreadStackSize() bytes; user_stack is only recorded.
R Threads::Create(const ThreadDef& def) {
    if (!def.entry) return Fail(Err::Entry);
    if (!ValidPriority(def.priority)) return Fail(Err::Priority);
    auto& tab = S().Proc(cpu_).threads;
    int id = -1;
    for (int i = first_id_; i < first_id_ + max_threads_; ++i)
        if (size_t(i) >= tab.size() || !tab[i]) {
            id = i;
            break;
        }
    if (id < 0) return Fail(Err::NoSlot);
    Thread* t = S().NewThread(cpu_, id, ThreadStackSize());
    t->status = kThDormant;
    t->priority = t->init_priority = def.priority;
    t->entry = def.entry;
    t->user_stack = def.user_stack;
    t->user_stack_size = def.user_stack_size;
    t->gp = def.gp;
    t->attr = def.attr;
    t->option = def.option;
    return Ok(id);
}

R Threads::Delete(int id) {
    Thread* t = Find(id);
    if (!t) return Fail(Err::Id);
    if (t == Self()) return Fail(Err::Self);
    if (t->status != kThDormant) return Fail(Err::NotDormant);
    S().FreeThread(t);
    return Ok(id);
}

// A restart begins again at entry with the priority given at creation, whatever ChangePriority set
// during the previous run.
R Threads::Start(int id, void* arg) {
    Thread* t = Find(id);
    if (!t) return Fail(Err::Id);
    if (t->status != kThDormant) return Fail(Err::NotDormant);
    t->arg = arg;
    t->priority = t->init_priority;
    t->intr_disabled = false;
    S().Start(t);
    return Ok(id);
}

// Unready has to come first: it also clears the ready_mask bit of a queue that becomes empty,
// which a plain Remove would leave set. The event is cancelled because its callback holds the bare
// thread pointer.
static void Detach(Thread* t) {
    S().Unready(t);
    if (t->list) t->list->Remove(t);
    if (t->wait_event) {
        CancelEvent(t->wait_event);
        t->wait_event = 0;
    }
}

// The abandoned stack is not unwound; the next Start lays a fresh first frame over it.
R Threads::Terminate(int id) {
    Thread* t = Find(id);
    if (!t) return Fail(Err::Id);
    if (t == Self()) return Fail(Err::Self);
    if (t->status == kThDormant) return Fail(Err::Dormant);
    Detach(t);
    t->status = kThDormant;
    t->wait_type = kWaitNone;
    t->wait_id = 0;
    t->wakeup_count = 0;
    return Ok(t->id);
}

R Threads::ChangePriority(int id, int priority) {
    Thread* t = Find(id);
    if (!t) return Fail(Err::Id);
    if (!ValidPriority(priority)) return Fail(Err::Priority);
    if (t->status == kThDormant) return Fail(Err::Dormant);
    int old = t->priority;
    S().ChangePriority(t, priority);
    return Ok(old);
}

// The running thread stays in its ready queue, so rotating its own priority puts it behind its
// equals, and the switch follows in Done.
R Threads::Rotate(int priority) {
    if (!ValidPriority(priority)) return Fail(Err::Priority);
    S().Rotate(cpu_, priority);
    return Ok(priority);
}

// All wait fields are set before the switch, since EndWait may be called at any time after it. A
// null list means that no object holds the thread, as for sleep and delay.
R Threads::Wait(int type, int wait_id, ThreadList* list) {
    Thread* t = Self();
    if (!t || S().InInterrupt()) return Fail(Err::Context);
    S().Unready(t);
    t->status = kThWait;
    t->wait_type = type;
    t->wait_id = wait_id;
    t->wait_result = 0;
    if (list) list->PushBack(t);
    S().BlockCurrent();
    int r = t->wait_result;
    // EndWait stores errors as negative numbers: Deleted has the value 14, is stored as -14 and
    // becomes Err(14) again here. Successful results must therefore not be negative.
    return r < 0 ? Fail(Err(-r)) : Ok(r);
}

// Leaves neither list link nor timer behind, so a released delay cannot fire into a later wait of
// the same thread.
void Threads::EndWait(Thread* t, R result) {
    if (t->list) t->list->Remove(t);
    if (t->wait_event) {
        CancelEvent(t->wait_event);
        t->wait_event = 0;
    }
    t->wait_result = result.ok() ? result.value : -int(result.err);
    t->wait_type = kWaitNone;
    t->wait_id = 0;
    // A thread suspended during its wait keeps the result but stays off the ready queue until
    // Resume.
    if (t->status == kThWaitSuspend)
        t->status = kThSuspend;
    else
        S().MakeReady(t);
}

// Wakeups that came early are used up first: after two of them, two calls return at once and the
// third blocks.
R Threads::Sleep() {
    Thread* t = Self();
    if (!t || S().InInterrupt()) return Fail(Err::Context);
    if (t->wakeup_count > 0) {
        --t->wakeup_count;
        return Ok(t->id);
    }
    R r = Wait(kWaitSleep, 0, nullptr);
    return r.ok() ? Ok(t->id) : r;
}

// An interrupt handler may wake the very thread it interrupted, hence the exception for Self.
R Threads::Wakeup(int id, bool from_interrupt) {
    Thread* t = Find(id);
    if (id == 0 || !t) return Fail(Err::Id);
    if (t == Self() && !from_interrupt) return Fail(Err::Self);
    if (t->status == kThDormant) return Fail(Err::Dormant);
    // The bit test also matches a suspended sleeper. A thread waiting for anything else only has
    // the wakeup counted.
    if ((t->status & kThWait) && t->wait_type == kWaitSleep)
        EndWait(t, Ok(0));
    else
        ++t->wakeup_count;
    return Ok(id);
}

R Threads::CancelWakeup(int id) {
    Thread* t = Find(id);
    if (!t) return Fail(Err::Id);
    int n = t->wakeup_count;
    t->wakeup_count = 0;
    return Ok(n);
}

R Threads::Suspend(int id) {
    Thread* t = Find(id);
    if (!t) return Fail(Err::Id);
    if (t->status == kThDormant) return Fail(Err::Dormant);
    if (t->status & kThSuspend) return Fail(Err::Suspended);
    // A running thread has the ready status too. Suspending itself takes it off the queue, and it
    // stops at its next Done.
    if (t->status == kThReady) {
        S().Unready(t);
        t->status = kThSuspend;
    } else if (t->status == kThWait) {
        t->status = kThWaitSuspend;
    }
    return Ok(t->id);
}

R Threads::Resume(int id) {
    Thread* t = Find(id);
    if (!t) return Fail(Err::Id);
    if (!(t->status & kThSuspend)) return Fail(Err::NotSuspended);
    if (t->status == kThWaitSuspend)
        t->status = kThWait;
    else
        S().MakeReady(t);
    return Ok(t->id);
}

// Events fire only when the clock advances, which no running thread can overlap, so even a delay
// of 0 ticks cannot end before Wait has blocked.
R Threads::Delay(Tick ticks) {
    Thread* t = Self();
    if (!t || S().InInterrupt()) return Fail(Err::Context);
    t->wait_event = ScheduleAfter(ticks, [t] {
        t->wait_event = 0;
        EndWait(t, Ok(0));
    });
    return Wait(kWaitDelay, 0, nullptr);
}

R Threads::ReleaseWait(int id) {
    Thread* t = Find(id);
    if (!t) return Fail(Err::Id);
    if (!(t->status & kThWait)) return Fail(Err::NotWait);
    EndWait(t, Fail(Err::Released));
    return Ok(id);
}

// Takes the scheduler's current thread, not Self, so it serves both processors. It shows up as a
// semaphore wait with id 0, and returns Ok however the wait ended.
R BlockOn(ThreadList* list) {
    Thread* t = S().Current();
    if (!t || S().InInterrupt()) return Fail(Err::Context);
    S().Unready(t);
    t->status = kThWait;
    t->wait_type = kWaitSema;
    t->wait_id = 0;
    t->wait_result = 0;
    list->PushBack(t);
    S().BlockCurrent();
    return Ok(0);
}

// EndWait unlinks the head, which is what moves this loop on.
void WakeAll(ThreadList* list) {
    while (Thread* t = list->head) Threads::EndWait(t, Ok(0));
}

// ---------------------------------------------------------------- semaphores

template <typename T>
static int NewSlot(std::vector<T*>& table, int first_id, int max) {
    // Grows the table only as far as the slot it returns, so the caller can store at id - first_id
    // directly. With first_id 1 and only the second slot empty, the result is 2.
    for (int i = 0; i < max; ++i) {
        if (size_t(i) >= table.size()) table.resize(i + 1, nullptr);
        if (!table[i]) return i + first_id;
    }
    return -1;
}

template <typename T>
static T* Lookup(std::vector<T*>& table, int first_id, int id) {
    int i = id - first_id;
    if (i < 0 || size_t(i) >= table.size()) return nullptr;
    return table[i];
}

Semas::Semas(Threads* threads, int max, int first_id) : threads_(threads), max_(max), first_id_(first_id) {}

Semas::~Semas() {
    for (Sema* s : table_) delete s;
}

Sema* Semas::Find(int id) { return Lookup(table_, first_id_, id); }

R Semas::Create(int init, int max, uint32_t attr, uint32_t option) {
    if (init < 0 || max <= 0 || init > max) return Fail(Err::Param);
    int id = NewSlot(table_, first_id_, max_);
    if (id < 0) return Fail(Err::NoSlot);
    Sema* s = new Sema;
    s->count = s->init = init;
    s->max = max;
    s->attr = attr;
    s->option = option;
    table_[id - first_id_] = s;
    return Ok(id);
}

R Semas::Delete(int id) {
    Sema* s = Find(id);
    // The waiters go first: their list pointers lead into the semaphore that is about to be
    // deleted.
    if (!s) return Fail(Err::Id);
    while (Thread* t = s->waiters.head) Threads::EndWait(t, Fail(Err::Deleted));
    table_[id - first_id_] = nullptr;
    delete s;
    return Ok(id);
}

R Semas::Signal(int id) {
    Sema* s = Find(id);
    if (!s) return Fail(Err::Id);
    // The signal is handed straight to the first waiter and the count stays as it is, so no other
    // thread can take it before the woken one runs.
    if (Thread* t = s->waiters.head) {
        Threads::EndWait(t, Ok(id));
    } else {
        if (s->count >= s->max) return Fail(Err::Overflow);
        ++s->count;
    }
    return Ok(id);
}

R Semas::Wait(int id) {
    Sema* s = Find(id);
    if (!s) return Fail(Err::Id);
    // Checked before the count, so an interrupt handler fails here even if it would not block;
    // Poll has no such test.
    if (!threads_->Self() || Sched()->InInterrupt()) return Fail(Err::Context);
    if (s->count > 0) {
        --s->count;
        return Ok(id);
    }
    return threads_->Wait(kWaitSema, id, &s->waiters);
}

R Semas::Poll(int id) {
    Sema* s = Find(id);
    if (!s) return Fail(Err::Id);
    if (s->count <= 0) return Fail(Err::Zero);
    --s->count;
    return Ok(id);
}

// ---------------------------------------------------------------- event flags

EventFlags::EventFlags(Threads* threads, int max, int first_id)
    : threads_(threads), max_(max), first_id_(first_id) {}

EventFlags::~EventFlags() {
    for (EventFlag* e : table_) delete e;
}

EventFlag* EventFlags::Find(int id) { return Lookup(table_, first_id_, id); }

R EventFlags::Create(uint32_t attr, uint32_t option, uint32_t init) {
    int id = NewSlot(table_, first_id_, max_);
    if (id < 0) return Fail(Err::NoSlot);
    EventFlag* e = new EventFlag;
    e->attr = attr;
    e->option = option;
    e->pattern = e->init = init;
    table_[id - first_id_] = e;
    return Ok(id);
}

R EventFlags::Delete(int id) {
    EventFlag* e = Find(id);
    if (!e) return Fail(Err::Id);
    while (Thread* t = e->waiters.head) Threads::EndWait(t, Fail(Err::Deleted));
    table_[id - first_id_] = nullptr;
    delete e;
    return Ok(id);
}

// For pattern 0x5 and bits 0x6, the OR mode holds through 0x4 while the AND mode does not, as 0x2
// is missing.
static bool Satisfied(uint32_t pattern, uint32_t bits, int mode) {
    return (mode & kEvfOr) ? (pattern & bits) != 0 : (pattern & bits) == bits;
}

R EventFlags::Set(int id, uint32_t bits) {
    EventFlag* e = Find(id);
    if (!e) return Fail(Err::Id);
    e->pattern |= bits;
    // Waiters are served in queue order; a clearing waiter may leave nothing
    // for those behind it.
    for (Thread* t = e->waiters.head; t;) {
        // Saved now because EndWait clears the thread's links.
        Thread* next = t->next;
        if (Satisfied(e->pattern, t->evf_bits, t->evf_mode)) {
            // The waiter gets the pattern as it was before its own clearing.
            if (t->evf_result) *t->evf_result = e->pattern;
            if (t->evf_mode & kEvfClear) e->pattern = 0;
            Threads::EndWait(t, Ok(id));
        }
        t = next;
    }
    return Ok(id);
}

// Dropping bits can satisfy no waiter in either mode, so the queue need not be looked at.
R EventFlags::Clear(int id, uint32_t bits) {
    EventFlag* e = Find(id);
    if (!e) return Fail(Err::Id);
    e->pattern &= bits;
    return Ok(id);
}

R EventFlags::Poll(int id, uint32_t bits, int mode, uint32_t* result) {
    EventFlag* e = Find(id);
    if (!e) return Fail(Err::Id);
    // Zero bits would hold at once in AND mode and never in OR mode.
    if (bits == 0) return Fail(Err::Pattern);
    if (!(e->attr & kEvfMultiAttr) && !e->waiters.Empty()) return Fail(Err::Multi);
    if (!Satisfied(e->pattern, bits, mode)) return Fail(Err::Cond);
    if (result) *result = e->pattern;
    if (mode & kEvfClear) e->pattern = 0;
    return Ok(id);
}

// Poll does the checks and the immediate case; only an unmet condition goes on to block. Set
// writes through result later, so it must stay valid during the whole wait. A wait ended by
// deletion or release leaves it unwritten.
R EventFlags::Wait(int id, uint32_t bits, int mode, uint32_t* result) {
    R r = Poll(id, bits, mode, result);
    if (r.err != Err::Cond) return r;
    Thread* t = threads_->Self();
    if (!t || Sched()->InInterrupt()) return Fail(Err::Context);
    EventFlag* e = Find(id);
    t->evf_bits = bits;
    t->evf_mode = mode;
    t->evf_result = result;
    return threads_->Wait(kWaitEventFlag, id, &e->waiters);
}

}  // namespace ps2::kobj
