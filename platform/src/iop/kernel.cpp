// The IOP kernel's threads, semaphores, event flags, interrupts and hardware
// timers on the shared scheduler.
#include "iop/kernel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../core/kobj.h"
#include "../core/sched.h"
#include "core/parts.h"
#include "iop_intc.h"
#include "ps2/console.h"
#include "ps2/session.h"
#include "ps2/video.h"

namespace ps2::iopk {
namespace {

using kobj::Err;
using kobj::R;

constexpr int kMaxThreads = 256;
constexpr int kMaxObjects = 256;
constexpr int kHighest = 1;
constexpr int kLowest = 126;
constexpr int kNumTimers = 6;

struct IntrHandler {
    int (*fn)(void*) = nullptr;
    void* arg = nullptr;
    bool enabled = false;
};

struct HardTimer {
    bool used = false;
    int source = 0;
    int size = 0;
    int prescale = 1;
    uint32_t compare = 0;
    uint32_t (*handler)(void*) = nullptr;
    void* arg = nullptr;
    bool running = false;
    // Moves to the current time on start and after each compare interrupt, so the count and the
    // next deadline are both measured from here.
    Tick start = 0;  // time the count was 0
    // Pending compare event, or 0 when none is scheduled; cancelling code tests for 0 first.
    EventId event = 0;
};

struct Intc final : InterruptController {
    bool Deliverable() const override;
    void Deliver() override;
};

// Semas and evfs keep the address of threads, so threads is declared first: members are built in
// order and destroyed in reverse. For the same reason a KernelState must stay where it was built.
struct KernelState {
    kobj::Threads threads{Cpu::IOP, kHighest, kLowest, kMaxThreads - 1, 1};
    kobj::Semas semas{&threads, kMaxObjects, 1};
    kobj::EventFlags evfs{&threads, kMaxObjects, 1};
    IntrHandler intr[iop::IOP_IRQ_COUNT];
    // One bit per interrupt line. Raising a line again before delivery sets the same bit, so its
    // handler runs once for both.
    uint64_t pending = 0;
    // True while Deliver runs handlers; it makes Deliverable answer false, so handlers do not
    // nest.
    bool in_handler = false;
    HardTimer timers[kNumTimers];
    Intc intc;
};

KernelState* gKernel = nullptr;

}  // namespace

// A fresh console: the last console's timers went with its clock, so a reset
// after this one has no events to cancel.
void ResetConsole() {
    delete gKernel;
    // With no kernel state, RaiseIntr and the thread, semaphore and timer calls would dereference
    // null, so ResetKernel has to run before them.
    gKernel = nullptr;
}

void ResetKernel() {
    // A reboot ends every IOP thread; a fresh console has none yet.
    if (Scheduler* s = Sched()) {
        auto& threads = s->Proc(Cpu::IOP).threads;
        for (Thread* t : threads)
            if (t) s->FreeThread(t);
    }
    // Timer events hold only an index and look up gKernel when they fire. One left over from the
    // old kernel would clear the event id of a new timer and raise its line, so all are cancelled
    // before the state is replaced.
    if (gKernel)
        for (HardTimer& t : gKernel->timers)
            if (t.event) CancelEvent(t.event);
    delete gKernel;
    gKernel = new KernelState;
    // The new state has its own Intc, so the controller registered for the old one must be
    // replaced too.
    SetInterruptController(Cpu::IOP, &gKernel->intc);
}

namespace {

Scheduler& S() { return *Sched(); }
kobj::Threads& T() { return gKernel->threads; }

bool InIntr() { return S().InInterrupt(); }
// Calls meant for interrupt handlers may also come from a thread that has
// interrupts disabled.
bool IntrAllowed() {
    if (InIntr()) return true;
    Thread* t = T().Self();
    return t && t->intr_disabled;
}

enum class Kind { Thread, Sema, EventFlag };

// Turns a shared kernel-object error into the IOP's code. Kind matters only for Err::Id, where the
// same failed lookup has a different code for threads, semaphores and event flags.
int Code(Err e, Kind kind) {
    switch (e) {
    case Err::None: return iop::KE_OK;
    case Err::Context: return iop::KE_ILLEGAL_CONTEXT;
    case Err::Id:
        return kind == Kind::Sema        ? iop::KE_UNKNOWN_SEMID
               : kind == Kind::EventFlag ? iop::KE_UNKNOWN_EVFID
                                         : iop::KE_UNKNOWN_THID;
    case Err::Priority: return iop::KE_ILLEGAL_PRIORITY;
    case Err::Entry: return iop::KE_ILLEGAL_ENTRY;
    case Err::NoSlot: return iop::KE_NO_MEMORY;
    case Err::Dormant: return iop::KE_DORMANT;
    case Err::NotDormant: return iop::KE_NOT_DORMANT;
    case Err::Self: return iop::KE_ILLEGAL_THID;
    case Err::NotSuspended: return iop::KE_NOT_SUSPEND;
    case Err::Zero: return iop::KE_SEMA_ZERO;
    case Err::Overflow: return iop::KE_SEMA_OVF;
    case Err::Deleted: return iop::KE_WAIT_DELETE;
    case Err::Released: return iop::KE_RELEASE_WAIT;
    case Err::Multi: return iop::KE_EVF_MULTI;
    case Err::Pattern: return iop::KE_EVF_ILPAT;
    case Err::Cond: return iop::KE_EVF_COND;
    case Err::NotWait: return iop::KE_NOT_WAIT;
    default: return iop::KE_ERROR;
    }
}

// Most calls answer KE_OK on success; creations answer the new id.
int Status(R r, Kind kind) { return r.ok() ? iop::KE_OK : Code(r.err, kind); }
int Value(R r, Kind kind) { return r.ok() ? r.value : Code(r.err, kind); }
int Done(int result) { return kobj::Threads::Done(result); }

// A thread call (not allowed in interrupt context) that may reschedule.
template <typename F>
int ThreadCall(Kind kind, F f, bool value = false) {
    if (InIntr()) return iop::KE_ILLEGAL_CONTEXT;
    R r = f();
    return Done(value ? Value(r, kind) : Status(r, kind));
}

// An interrupt-side call: never reschedules.
template <typename F>
int IntrCall(Kind kind, F f) {
    if (!IntrAllowed()) return iop::KE_ILLEGAL_CONTEXT;
    return Status(f(), kind);
}

// ---- hardware timers

Tick TicksPerCount(const HardTimer& t) {
    Tick base;
    switch (t.source) {
    case iop::TC_PIXEL: base = 22; break;  // 13.5 MHz dot clock
    // Two fields make a frame, so twice the field time divided by the lines in a frame gives the
    // time of one line.
    case iop::TC_HLINE: base = FieldTicks() * 2 / (PalTiming() ? 625 : 525); break;
    default: base = kEeCyclesPerSecond / kIopCyclesPerSecond; break;
    }
    return base * Tick(t.prescale);
}

void ArmTimer(int i);

int TimerLine(int i) {
    static const int kLines[] = {iop::IOP_IRQ_RTC0, iop::IOP_IRQ_RTC1, iop::IOP_IRQ_RTC2,
                                 iop::IOP_IRQ_RTC3, iop::IOP_IRQ_RTC4, iop::IOP_IRQ_RTC5};
    return kLines[i];
}

// The compare event raises the timer's interrupt line; the kernel's own
// handler on that line runs the program's handler, whose result is the next
// compare value (0 stops the timer).
int TimerIntr(void* arg) {
    int i = int(reinterpret_cast<intptr_t>(arg));
    HardTimer& t = gKernel->timers[i];
    // Stopping a timer cancels its event but not a line already raised, so a late interrupt can
    // still arrive here and must be ignored.
    if (!t.running) return 0;
    uint32_t next = t.handler ? t.handler(t.arg) : t.compare;
    // The count restarts at 0 once the handler has returned, so the next period is measured from
    // this moment and not from the previous deadline.
    t.start = Now();
    if (next == 0) {
        t.running = false;
        return 1;
    }
    t.compare = next;
    ArmTimer(i);
    return 1;
}

void TimerFire(int i) {
    // The event has been used up by firing; clearing the id keeps ArmTimer and FreeHardTimer from
    // cancelling it afterwards.
    gKernel->timers[i].event = 0;
    RaiseIntr(TimerLine(i));
}

// Brings the scheduled event into line with the timer's fields, so it must follow each change to
// running, start, compare or handler. The old event goes first, and a new one is set only if the
// timer runs and has both a handler and a nonzero compare.
void ArmTimer(int i) {
    HardTimer& t = gKernel->timers[i];
    if (t.event) CancelEvent(t.event);
    t.event = 0;
    if (!t.running || !t.handler || t.compare == 0) return;
    // The deadline counts from start, not from now. An unscaled pixel timer started at tick 1000
    // with compare 100 fires at 1000 + 100 * 22 = 3200; changing compare to 50 at tick 1500 moves
    // that to 2100.
    t.event = ScheduleAt(t.start + Tick(t.compare) * TicksPerCount(t), [i] { TimerFire(i); });
}

// Ids run from 1 to 6 and map to slots 0 to 5. An id whose timer is not allocated gives null, just
// like one out of range.
HardTimer* FindTimer(int id) {
    if (id < 1 || id > kNumTimers || !gKernel->timers[id - 1].used) return nullptr;
    return &gKernel->timers[id - 1];
}

}  // namespace

bool Intc::Deliverable() const {
    if (gKernel->in_handler || !gKernel->pending) return false;
    // A thread that disabled interrupts holds back delivery only while it is the one running on
    // the IOP; the pending bits wait.
    if (Thread* t = S().RunningOn(Cpu::IOP); t && t->intr_disabled) return false;
    for (int i = 0; i < iop::IOP_IRQ_COUNT; ++i)
        if ((gKernel->pending >> i & 1) && gKernel->intr[i].enabled && gKernel->intr[i].fn) return true;
    return false;
}

void Intc::Deliver() {
    gKernel->in_handler = true;
    for (int i = 0; i < iop::IOP_IRQ_COUNT; ++i) {
        IntrHandler& h = gKernel->intr[i];
        if (!(gKernel->pending >> i & 1) || !h.enabled || !h.fn) continue;
        // Cleared before the call, so a raise of the same line from inside the handler is kept and
        // not wiped out afterwards.
        gKernel->pending &= ~(1ull << i);
        h.fn(h.arg);
    }
    gKernel->in_handler = false;
}

void RaiseIntr(int intr) {
    if (intr < 0 || intr >= iop::IOP_IRQ_COUNT) return;
    // Only records the request; the handler runs later through Deliver. The 64-bit constant is
    // needed because line numbers go past 31.
    gKernel->pending |= 1ull << intr;
}

}  // namespace ps2::iopk

namespace iop {

using namespace ps2;
using namespace ps2::iopk;

// ---------------------------------------------------------------- threads

int CreateThread(ThreadParam* param) {
    if (!param) return KE_ERROR;
    // This test precedes the context check in ThreadCall, so a bad stack size is reported even
    // from an interrupt handler.
    if (param->stackSize <= 0) return KE_ILLEGAL_STACK_SIZE;
    kobj::ThreadDef def;
    def.entry = param->entry;
    def.priority = param->initPriority;
    def.user_stack_size = param->stackSize;
    def.attr = param->attr;
    def.option = param->option;
    return ThreadCall(
        Kind::Thread, [&] { return T().Create(def); }, true);
}

int DeleteThread(int thid) {
    return ThreadCall(Kind::Thread, [&] { return T().Delete(thid); });
}
int StartThread(int thid, void* arg) {
    return ThreadCall(Kind::Thread, [&] { return T().Start(thid, arg); });
}

int ExitThread() {
    if (InIntr()) return KE_ILLEGAL_CONTEXT;
    // No return follows, so this relies on ExitCurrent not coming back. The flag is what separates
    // this call from ExitDeleteThread.
    S().ExitCurrent(false);
}

int ExitDeleteThread() {
    if (InIntr()) return KE_ILLEGAL_CONTEXT;
    S().ExitCurrent(true);
}

int TerminateThread(int thid) {
    return ThreadCall(Kind::Thread, [&] { return T().Terminate(thid); });
}
int ChangeThreadPriority(int thid, int priority) {
    return ThreadCall(Kind::Thread, [&] { return T().ChangePriority(thid, priority); });
}
int RotateThreadReadyQueue(int priority) {
    // Priority 0 stands for the caller's own priority, so it needs a current thread.
    if (priority == 0) {
        Thread* self = T().Self();
        if (!self) return KE_ILLEGAL_CONTEXT;
        priority = self->priority;
    }
    return ThreadCall(Kind::Thread, [&] { return T().Rotate(priority); });
}

int GetThreadId() {
    if (InIntr()) return KE_ILLEGAL_CONTEXT;
    Thread* t = T().Self();
    return t ? t->id : KE_ERROR;
}

int ReferThreadStatus(int thid, ThreadInfo* info) {
    Thread* t = T().Find(thid);
    if (!t) return thid == 0 ? KE_ILLEGAL_CONTEXT : KE_UNKNOWN_THID;
    int status = t->status;
    // The running thread is also marked ready in the scheduler, so it is told apart by comparing
    // it with the caller. Other status values pass through unchanged and must match the THS_
    // numbers.
    if (status == kThReady && t == T().Self()) status = THS_RUN;
    if (info) {
        info->attr = t->attr;
        info->option = t->option;
        info->status = status;
        info->entry = t->entry;
        info->stackSize = t->user_stack_size;
        info->initPriority = t->init_priority;
        info->currentPriority = t->priority;
        // Indexed by the scheduler's wait_type, so the order here must follow that numbering;
        // entry 0 means not waiting.
        static const int kTypes[] = {0, TSW_SLEEP, TSW_SEMA, TSW_EVENTFLAG, TSW_DELAY};
        info->waitType = kTypes[t->wait_type];
        info->waitId = t->wait_id;
        info->wakeupCount = t->wakeup_count;
    }
    return KE_OK;
}

int SleepThread() {
    return ThreadCall(Kind::Thread, [] { return T().Sleep(); });
}
int WakeupThread(int thid) {
    return ThreadCall(Kind::Thread, [&] { return T().Wakeup(thid, false); });
}
int iWakeupThread(int thid) {
    return IntrCall(Kind::Thread, [&] { return T().Wakeup(thid, true); });
}
// Answers the value from CancelWakeup on success, not KE_OK.
int CancelWakeupThread(int thid) {
    return ThreadCall(
        Kind::Thread, [&] { return T().CancelWakeup(thid); }, true);
}
int SuspendThread(int thid) {
    return ThreadCall(Kind::Thread, [&] { return T().Suspend(thid); });
}
int ResumeThread(int thid) {
    return ThreadCall(Kind::Thread, [&] { return T().Resume(thid); });
}
int ReleaseWaitThread(int thid) {
    return ThreadCall(Kind::Thread, [&] { return T().ReleaseWait(thid); });
}
int iReleaseWaitThread(int thid) {
    return IntrCall(Kind::Thread, [&] { return T().ReleaseWait(thid); });
}

int DelayThread(int usec) {
    if (usec < 0) usec = 0;
    // Uses ticks per millisecond, then divides by 1000, which keeps the product smaller than the
    // full clock rate would. At 300,000 ticks per millisecond, 50 usec would give 15,000 ticks.
    Tick ticks = Tick(usec) * (kEeCyclesPerSecond / 1000) / 1000;
    return ThreadCall(Kind::Thread, [&] { return T().Delay(ticks); });
}

// ---------------------------------------------------------------- time

static void ToClock(uint64_t v, SysClock* c) {
    c->low = uint32_t(v);
    c->hi = uint32_t(v >> 32);
}

// Scheduler time runs at the EE rate, so dividing by the ratio of the two clocks gives IOP clock
// counts.
void GetSystemTime(SysClock* clock) { ToClock(Now() / (kEeCyclesPerSecond / kIopCyclesPerSecond), clock); }

void USec2SysClock(uint32_t usec, SysClock* clock) {
    // Widened before multiplying, since a 32-bit product would wrap; the division rounds down.
    ToClock(uint64_t(usec) * kIopCyclesPerSecond / 1000000, clock);
}

void SysClock2USec(SysClock* clock, uint32_t* sec, uint32_t* usec) {
    uint64_t v = uint64_t(clock->hi) << 32 | clock->low;
    // Whole microseconds first, then split: 2,500,000 becomes 2 seconds and 500,000 microseconds.
    uint64_t us = v * 1000000 / kIopCyclesPerSecond;
    *sec = uint32_t(us / 1000000);
    *usec = uint32_t(us % 1000000);
}

// ---------------------------------------------------------------- semaphores

int CreateSema(SemaParam* param) {
    if (!param) return KE_ERROR;
    return ThreadCall(
        Kind::Sema,
        [&] { return gKernel->semas.Create(param->initCount, param->maxCount, param->attr, param->option); },
        true);
}
int DeleteSema(int semid) {
    return ThreadCall(Kind::Sema, [&] { return gKernel->semas.Delete(semid); });
}
int SignalSema(int semid) {
    return ThreadCall(Kind::Sema, [&] { return gKernel->semas.Signal(semid); });
}
int iSignalSema(int semid) {
    return IntrCall(Kind::Sema, [&] { return gKernel->semas.Signal(semid); });
}
int WaitSema(int semid) {
    return ThreadCall(Kind::Sema, [&] { return gKernel->semas.Wait(semid); });
}
// Skips both the context check and Done, so it can be called from a thread or an interrupt
// handler.
int PollSema(int semid) { return Status(gKernel->semas.Poll(semid), Kind::Sema); }

int ReferSemaStatus(int semid, SemaInfo* info) {
    kobj::Sema* s = gKernel->semas.Find(semid);
    if (!s) return KE_UNKNOWN_SEMID;
    if (info) {
        info->attr = s->attr;
        info->option = s->option;
        info->initCount = s->init;
        info->maxCount = s->max;
        info->currentCount = s->count;
        info->numWaitThreads = s->waiters.count;
    }
    return KE_OK;
}

// ---------------------------------------------------------------- event flags

int CreateEventFlag(EventFlagParam* param) {
    if (!param) return KE_ERROR;
    return ThreadCall(
        Kind::EventFlag, [&] { return gKernel->evfs.Create(param->attr, param->option, param->initPattern); },
        true);
}
int DeleteEventFlag(int evfid) {
    return ThreadCall(Kind::EventFlag, [&] { return gKernel->evfs.Delete(evfid); });
}
int SetEventFlag(int evfid, uint32_t bits) {
    return ThreadCall(Kind::EventFlag, [&] { return gKernel->evfs.Set(evfid, bits); });
}
int iSetEventFlag(int evfid, uint32_t bits) {
    return IntrCall(Kind::EventFlag, [&] { return gKernel->evfs.Set(evfid, bits); });
}
int ClearEventFlag(int evfid, uint32_t bits) {
    return ThreadCall(Kind::EventFlag, [&] { return gKernel->evfs.Clear(evfid, bits); });
}
int iClearEventFlag(int evfid, uint32_t bits) {
    return IntrCall(Kind::EventFlag, [&] { return gKernel->evfs.Clear(evfid, bits); });
}
int WaitEventFlag(int evfid, uint32_t bits, int mode, uint32_t* result) {
    // Only these two mode bits are accepted; a mode of 0 passes. The test comes before the context
    // check.
    if (mode & ~(WEF_OR | WEF_CLEAR)) return KE_ILLEGAL_MODE;
    return ThreadCall(Kind::EventFlag, [&] { return gKernel->evfs.Wait(evfid, bits, mode, result); });
}
int PollEventFlag(int evfid, uint32_t bits, int mode, uint32_t* result) {
    if (mode & ~(WEF_OR | WEF_CLEAR)) return KE_ILLEGAL_MODE;
    return Status(gKernel->evfs.Poll(evfid, bits, mode, result), Kind::EventFlag);
}

int ReferEventFlagStatus(int evfid, EventFlagInfo* info) {
    kobj::EventFlag* e = gKernel->evfs.Find(evfid);
    if (!e) return KE_UNKNOWN_EVFID;
    if (info) {
        info->attr = e->attr;
        info->option = e->option;
        info->initPattern = e->init;
        info->currentPattern = e->pattern;
        info->numWaitThreads = e->waiters.count;
    }
    return KE_OK;
}

// ---------------------------------------------------------------- interrupts

int RegisterIntrHandler(int intr, int, int (*handler)(void*), void* arg) {
    if (intr < 0 || intr >= IOP_IRQ_COUNT) return KE_ILLEGAL_INTRCODE;
    if (gKernel->intr[intr].fn) return KE_FOUND_HANDLER;
    gKernel->intr[intr].fn = handler;
    gKernel->intr[intr].arg = arg;
    return KE_OK;
}

int ReleaseIntrHandler(int intr) {
    if (intr < 0 || intr >= IOP_IRQ_COUNT) return KE_ILLEGAL_INTRCODE;
    if (!gKernel->intr[intr].fn) return KE_NOTFOUND_HANDLER;
    // The enabled flag and any pending bit are left alone, so an interrupt still pending goes to
    // the next handler registered on an enabled line.
    gKernel->intr[intr].fn = nullptr;
    gKernel->intr[intr].arg = nullptr;
    return KE_OK;
}

int EnableIntr(int intr) {
    if (intr < 0 || intr >= IOP_IRQ_COUNT) return KE_ILLEGAL_INTRCODE;
    // A line raised while disabled kept its pending bit, so it can become deliverable right here.
    gKernel->intr[intr].enabled = true;
    return kobj::Threads::Done(KE_OK);
}

int DisableIntr(int intr, int* old) {
    if (intr < 0 || intr >= IOP_IRQ_COUNT) return KE_ILLEGAL_INTRCODE;
    bool was = gKernel->intr[intr].enabled;
    gKernel->intr[intr].enabled = false;
    // Old receives the line number if the line was enabled and 0 if it was not.
    if (old) *old = was ? intr : 0;
    return was ? KE_OK : KE_INTRDISABLE;
}

// The disabled flag belongs to the calling thread. State records whether this call made the
// change: with nested calls the outer one gets 1 and the inner one 0, so the inner CpuResumeIntr
// does nothing and only the outer one enables interrupts again. In an interrupt handler it reports
// them as disabled and changes nothing.
int CpuSuspendIntr(int* state) {
    Thread* t = T().Self();
    bool was_disabled = InIntr() || (t && t->intr_disabled);
    if (state) *state = was_disabled ? 0 : 1;
    if (t && !InIntr()) t->intr_disabled = true;
    return was_disabled ? KE_CPUDI : KE_OK;
}

int CpuResumeIntr(int state) {
    Thread* t = T().Self();
    if (t && !InIntr() && state) {
        t->intr_disabled = false;
        // Interrupts held back by this thread may now be due, so this path ends in Done like a
        // thread call.
        return kobj::Threads::Done(KE_OK);
    }
    return KE_OK;
}

int CpuDisableIntr() {
    int state;
    return CpuSuspendIntr(&state);
}

// Passes 1 because CpuDisableIntr throws its saved state away; it therefore enables interrupts
// even inside an outer CpuSuspendIntr.
int CpuEnableIntr() { return CpuResumeIntr(1); }

int QueryIntrContext() { return InIntr() ? 1 : 0; }

// ---------------------------------------------------------------- hardware timers

int AllocHardTimer(int source, int size, int prescale) {
    if (source != TC_SYSCLOCK && source != TC_PIXEL && source != TC_HLINE) return KE_ILLEGAL_SOURCE;
    if (prescale != 1 && prescale != 8 && prescale != 16 && prescale != 256) return KE_ILLEGAL_PRESCALE;
    // Timers 0-2 count 16 bits, 3-5 count 32 bits.
    int first = size == 32 ? 3 : 0;
    // Takes the first free timer of the three. With size 32 and slot 3 in use, slot 4 is taken and
    // the answer is id 5. Any size other than 32 is treated as 16.
    for (int i = first; i < first + 3; ++i) {
        HardTimer& t = gKernel->timers[i];
        if (t.used) continue;
        t = HardTimer{};
        t.used = true;
        t.source = source;
        t.size = size == 32 ? 32 : 16;
        t.prescale = prescale;
        return i + 1;
    }
    return KE_NO_TIMER;
}

int FreeHardTimer(int timid) {
    HardTimer* t = FindTimer(timid);
    if (!t) return KE_ILLEGAL_TIMERID;
    if (t->event) CancelEvent(t->event);
    IntrHandler& line = gKernel->intr[TimerLine(timid - 1)];
    // Removes the line's handler only if it is the kernel's own, so one the program put there with
    // RegisterIntrHandler stays.
    if (line.fn == &TimerIntr) line = IntrHandler{};
    *t = HardTimer{};
    return KE_OK;
}

// Installs TimerIntr on the timer's line and enables it, so the program needs neither
// RegisterIntrHandler nor EnableIntr. It may come before or after StartHardTimer, since ArmTimer
// schedules nothing until the timer runs.
int SetTimerHandler(int timid, uint32_t compare, uint32_t (*handler)(void*), void* arg) {
    HardTimer* t = FindTimer(timid);
    if (!t) return KE_ILLEGAL_TIMERID;
    t->compare = compare;
    t->handler = handler;
    t->arg = arg;
    IntrHandler& line = gKernel->intr[TimerLine(timid - 1)];
    line.fn = &TimerIntr;
    // Carries the slot number, counted from 0, which TimerIntr casts back.
    line.arg = reinterpret_cast<void*>(intptr_t(timid - 1));
    line.enabled = true;
    ArmTimer(timid - 1);
    return KE_OK;
}

// Keeps the current count. A compare of 0 cancels the event but leaves the timer running, unlike a
// handler that returns 0.
int SetTimerCompare(int timid, uint32_t compare) {
    HardTimer* t = FindTimer(timid);
    if (!t) return KE_ILLEGAL_TIMERID;
    t->compare = compare;
    ArmTimer(timid - 1);
    return KE_OK;
}

int StartHardTimer(int timid) {
    HardTimer* t = FindTimer(timid);
    if (!t) return KE_ILLEGAL_TIMERID;
    if (t->running) return KE_TIMER_BUSY;
    t->running = true;
    // Must be set before ArmTimer, which works out the deadline from it.
    t->start = Now();
    ArmTimer(timid - 1);
    return KE_OK;
}

int StopHardTimer(int timid) {
    HardTimer* t = FindTimer(timid);
    if (!t) return KE_ILLEGAL_TIMERID;
    if (!t->running) return KE_TIMER_NOT_INUSE;
    t->running = false;
    // With running false, ArmTimer only cancels the event.
    ArmTimer(timid - 1);
    return KE_OK;
}

uint32_t GetTimerCounter(int timid) {
    HardTimer* t = FindTimer(timid);
    if (!t || !t->running) return 0;
    PollTimeStep();
    uint64_t n = (Now() - t->start) / TicksPerCount(*t);
    // A 16-bit timer wraps: 70,000 counts read as 70,000 - 65,536 = 4,464.
    return t->size == 32 ? uint32_t(n) : uint32_t(n & 0xFFFF);
}

int GetHardTimerIntrCode(int timid) {
    if (!FindTimer(timid)) return KE_ILLEGAL_TIMERID;
    return TimerLine(timid - 1);
}

// ---------------------------------------------------------------- debug output

static int Print(const char* fmt, va_list ap) {
    char buf[1024];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    // Output longer than the buffer is cut to 1023 characters, but n is still the full formatted
    // length, so the size sent is measured from the buffer.
    session::DebugOutput(Cpu::IOP, buf, strnlen(buf, sizeof buf));
    return n;
}

int printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = Print(fmt, ap);
    va_end(ap);
    return n;
}

int Kprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = Print(fmt, ap);
    va_end(ap);
    return n;
}

}  // namespace iop
