// The EE kernel's threads, semaphores and interrupt handlers on the shared
// scheduler.
#include "ps2/kernel.h"

#include <algorithm>
#include <vector>

#include "../core/internal.h"
#include "../core/kobj.h"
#include "../core/sched.h"
#include "core/parts.h"
#include "ee_intc.h"
#include "ps2/console.h"

namespace ps2::ee {
namespace {

constexpr int kMaxThreads = 256;
constexpr int kMaxSemas = 256;
constexpr int kNumPriorities = 128;
constexpr int kNumIntc = 15;
constexpr int kNumDmac = 10;

struct Handler {
    int id;
    int (*fn)(int);
};

struct Intc final : InterruptController {
    bool Deliverable() const override;
    void Deliver() override;
};

struct EeKernelState {
    kobj::Threads threads{Cpu::EE, 0, kNumPriorities - 1, kMaxThreads - 1, 1};
    // Built with the address of `threads`, which therefore has to be declared before it.
    kobj::Semas semas{&threads, kMaxSemas - 1, 1};
    std::vector<Handler> intc_handlers[kNumIntc];
    std::vector<Handler> dmac_handlers[kNumDmac];
    uint32_t intc_stat = 0;
    uint32_t intc_mask = 0;
    uint32_t dstat = 0;  // bits 0-9 channel ends, 16-25 their masks
    // Set while Deliver runs, which keeps Deliverable false so that handlers don't nest.
    bool in_handler = false;
    int next_handler_id = 1;
    Intc intc;
};

EeKernelState* gEeKernel = nullptr;

}  // namespace

void ResetKernel() {
    delete gEeKernel;
    gEeKernel = new EeKernelState;
    // The controller lives inside the state object, so each reset has to register the new one.
    SetInterruptController(Cpu::EE, &gEeKernel->intc);
}

namespace {

Scheduler& S() { return *Sched(); }

int Done(int result) { return kobj::Threads::Done(result); }

// Calls the handlers in order until one returns a negative value. Because of the copy, a handler
// removed during the walk is still called in this round.
void RunHandlers(std::vector<Handler>& chain, int cause) {
    // Handlers may remove themselves: walk a copy.
    std::vector<Handler> copy = chain;
    for (auto& h : copy)
        if (h.fn(cause) < 0) break;
}

// `next` picks the place: 0 is the front, -1 the end, and another value goes before the handler
// with that id. Ids count up from 1 and are shared by INTC and DMAC, so a new id doesn't collide
// with the two special values.
int AddHandler(std::vector<Handler>& chain, int (*fn)(int), int next) {
    if (!fn) return -1;
    Handler h{gEeKernel->next_handler_id++, fn};
    if (next == 0) {
        chain.insert(chain.begin(), h);
    } else if (next == -1) {
        chain.push_back(h);
    } else {
        auto it = std::find_if(chain.begin(), chain.end(), [&](const Handler& x) { return x.id == next; });
        if (it == chain.end()) return -1;
        chain.insert(it, h);
    }
    return h.id;
}

int RemoveHandler(std::vector<Handler>& chain, int id) {
    auto it = std::find_if(chain.begin(), chain.end(), [&](const Handler& x) { return x.id == id; });
    if (it == chain.end()) return -1;
    chain.erase(it);
    return 0;
}

// Returns 1 if the bit changed and 0 if it already had the wanted value, which the enable and
// disable calls hand on to their callers.
int SetMaskBit(uint32_t& reg, uint32_t bit, bool on) {
    bool was = reg & bit;
    if (on)
        reg |= bit;
    else
        reg &= ~bit;
    return was != on ? 1 : 0;
}

}  // namespace

// Interrupts are enabled or disabled per thread, as the processor's status is
// part of a thread's context: what counts is the thread the EE runs now (or
// would run next); with no thread ready the EE idles with interrupts on.

bool Intc::Deliverable() const {
    if (gEeKernel->in_handler) return false;
    if (Thread* t = S().RunningOn(Cpu::EE); t && t->intr_disabled) return false;
    // A cause counts only if it is both pending and enabled. For D_STAT the mask half is shifted
    // down onto the status half: 0x00040004 gives 0x4, so channel 2 is due, while 0x00000004 gives
    // 0.
    return (gEeKernel->intc_stat & gEeKernel->intc_mask) ||
           (gEeKernel->dstat & (gEeKernel->dstat >> 16) & 0x3FF);
}

void Intc::Deliver() {
    // Handlers run with interrupts disabled, one cause at a time, lowest first.
    gEeKernel->in_handler = true;
    // Read afresh each round, so a cause raised or unmasked by a handler is still served in this
    // call. A cause that a DMAC handler raises in the INTC waits for the next delivery, as this
    // loop is over by then.
    while (uint32_t pend = gEeKernel->intc_stat & gEeKernel->intc_mask) {
        int cause = __builtin_ctz(pend);
        // Acknowledged before its handlers run: if the same cause is raised again meanwhile, the
        // bit is set anew and not lost.
        gEeKernel->intc_stat &= ~(1u << cause);
        RunHandlers(gEeKernel->intc_handlers[cause], cause);
    }
    while (uint32_t pend = gEeKernel->dstat & (gEeKernel->dstat >> 16) & 0x3FF) {
        int ch = __builtin_ctz(pend);
        gEeKernel->dstat &= ~(1u << ch);
        RunHandlers(gEeKernel->dmac_handlers[ch], ch);
    }
    gEeKernel->in_handler = false;
}

void RaiseIntc(int cause) {
    if (cause < 0 || cause >= kNumIntc) return;
    // Recorded even when masked, so enabling the cause later makes it deliverable. Raising it
    // again before delivery adds nothing, as one bit holds one event.
    gEeKernel->intc_stat |= 1u << cause;
}

void RaiseDmac(int channel) {
    if (channel < 0 || channel >= kNumDmac) return;
    // Only sets the status bit. Cpcond0 reads these bits too, whether or not the channel's
    // interrupt is enabled.
    gEeKernel->dstat |= 1u << channel;
}

uint32_t IntcStat() { return gEeKernel->intc_stat; }
uint32_t IntcMask() { return gEeKernel->intc_mask; }
void WriteIntcStat(uint32_t v) { gEeKernel->intc_stat &= ~v; }
// Writing a 1 flips the mask bit, so writing the same value twice restores the mask. 0x7FFF covers
// the 15 causes.
void WriteIntcMask(uint32_t v) { gEeKernel->intc_mask ^= (v & 0x7FFF); }
uint32_t DmacStat() { return gEeKernel->dstat; }
// One write does both jobs: 0x00040004 clears channel 2's end bit and flips its mask, leaving the
// other channels alone.
void WriteDmacStat(uint32_t v) {
    gEeKernel->dstat &= ~(v & 0x3FF);
    gEeKernel->dstat ^= (v & 0x03FF0000);
}

}  // namespace ps2::ee

namespace ps2::detail {

// Runs the program's main function as a thread and hands its result to StopConsole. Only the
// pointer to `body` is kept, so the function object must live until that thread has finished with
// it.
void StartEeMain(int priority, std::function<int()>* body) {
    using namespace ps2::ee;
    Thread* t = S().NewThread(Cpu::EE, 1, ThreadStackSize() * 2);
    t->priority = t->init_priority = priority;
    t->entry = [](void* p) { StopConsole((*static_cast<std::function<int()>*>(p))()); };
    t->arg = body;
    S().Start(t);
}

}  // namespace ps2::detail

using namespace ps2;
using namespace ps2::ee;

// ---------------------------------------------------------------- threads

namespace {
// The EE kernel answers every failure with -1.
int Ee(kobj::R r) { return r.ok() ? r.value : -1; }
// The plain calls pass their result through Done, while the forms with an `i` prefix return it
// directly.
int EeDone(kobj::R r) { return kobj::Threads::Done(Ee(r)); }
kobj::Threads& T() { return gEeKernel->threads; }
}  // namespace

// Copies the caller's fields into the definition that the shared thread code takes; a null `param`
// gives -1 before anything is created.
int CreateThread(ThreadParam* param) {
    if (!param) return -1;
    kobj::ThreadDef def;
    def.entry = param->entry;
    def.priority = param->initPriority;
    def.user_stack = param->stack;
    def.user_stack_size = param->stackSize;
    def.gp = param->gpReg;
    def.attr = param->attr;
    def.option = param->option;
    return EeDone(T().Create(def));
}

int DeleteThread(int thread_id) { return EeDone(T().Delete(thread_id)); }
int StartThread(int thread_id, void* arg) { return EeDone(T().Start(thread_id, arg)); }
void ExitThread() { S().ExitCurrent(false); }
void ExitDeleteThread() { S().ExitCurrent(true); }
int TerminateThread(int thread_id) { return EeDone(T().Terminate(thread_id)); }
int ChangeThreadPriority(int thread_id, int priority) {
    return EeDone(T().ChangePriority(thread_id, priority));
}
int iChangeThreadPriority(int thread_id, int priority) { return Ee(T().ChangePriority(thread_id, priority)); }
int RotateThreadReadyQueue(int priority) {
    int r = EeDone(T().Rotate(priority));
    // A thread that keeps rotating the queue with nothing else happening is
    // busy-waiting (for an interrupt, a device or another thread): on the
    // console that loop spends time, so here it is a poll like a register
    // read, and the clock moves for it.
    ps2::Poll();
    return r;
}
// Unlike the plain form, this one doesn't poll, so it doesn't move the clock.
int iRotateThreadReadyQueue(int priority) { return Ee(T().Rotate(priority)); }

int GetThreadId() {
    Thread* t = T().Self();
    // -1 when no thread is current.
    return t ? t->id : -1;
}

int iReferThreadStatus(int thread_id, ThreadParam* info) {
    Thread* t = T().Find(thread_id);
    if (!t) return -1;
    int status = t->status;
    // The scheduler keeps the running thread's status as ready, so the calling thread has to be
    // told apart here to be reported as running.
    if (status == kThReady && t == T().Self()) status = THS_RUN;
    // `info` may be null; the status is returned either way.
    if (info) {
        info->status = status;
        info->entry = t->entry;
        info->stack = t->user_stack;
        info->stackSize = t->user_stack_size;
        info->gpReg = t->gp;
        info->initPriority = t->init_priority;
        info->currentPriority = t->priority;
        info->attr = t->attr;
        info->option = t->option;
        info->waitType = t->wait_type;
        info->waitId = t->wait_id;
        info->wakeupCount = t->wakeup_count;
    }
    return status;
}
int ReferThreadStatus(int thread_id, ThreadParam* info) {
    return kobj::Threads::Done(iReferThreadStatus(thread_id, info));
}

int SleepThread() { return EeDone(T().Sleep()); }
int WakeupThread(int thread_id) { return EeDone(T().Wakeup(thread_id, false)); }
int iWakeupThread(int thread_id) { return Ee(T().Wakeup(thread_id, true)); }
int CancelWakeupThread(int thread_id) { return EeDone(T().CancelWakeup(thread_id)); }
int iCancelWakeupThread(int thread_id) { return Ee(T().CancelWakeup(thread_id)); }
int SuspendThread(int thread_id) { return EeDone(T().Suspend(thread_id)); }
int iSuspendThread(int thread_id) { return Ee(T().Suspend(thread_id)); }
int ResumeThread(int thread_id) { return EeDone(T().Resume(thread_id)); }
int iResumeThread(int thread_id) { return Ee(T().Resume(thread_id)); }

// ---------------------------------------------------------------- semaphores

int CreateSema(SemaParam* param) {
    // Checked here because the fields are read before the semaphore code sees the call.
    if (!param) return -1;
    return EeDone(gEeKernel->semas.Create(param->initCount, param->maxCount, param->attr, param->option));
}
int DeleteSema(int sema_id) { return EeDone(gEeKernel->semas.Delete(sema_id)); }
int iDeleteSema(int sema_id) { return Ee(gEeKernel->semas.Delete(sema_id)); }
int SignalSema(int sema_id) { return EeDone(gEeKernel->semas.Signal(sema_id)); }
int iSignalSema(int sema_id) { return Ee(gEeKernel->semas.Signal(sema_id)); }
int WaitSema(int sema_id) { return EeDone(gEeKernel->semas.Wait(sema_id)); }
int PollSema(int sema_id) { return EeDone(gEeKernel->semas.Poll(sema_id)); }
int iPollSema(int sema_id) { return Ee(gEeKernel->semas.Poll(sema_id)); }

// Returns the semaphore's id on success, not its count; the count is only written to `info`, which
// may be null.
int iReferSemaStatus(int sema_id, SemaParam* info) {
    kobj::Sema* s = gEeKernel->semas.Find(sema_id);
    if (!s) return -1;
    if (info) {
        info->currentCount = s->count;
        info->maxCount = s->max;
        info->initCount = s->init;
        info->numWaitThreads = s->waiters.count;
        info->attr = s->attr;
        info->option = s->option;
    }
    return sema_id;
}
int ReferSemaStatus(int sema_id, SemaParam* info) {
    return kobj::Threads::Done(iReferSemaStatus(sema_id, info));
}

// ---------------------------------------------------------------- interrupts

int AddIntcHandler(int cause, int (*handler)(int), int next) {
    if (cause < 0 || cause >= kNumIntc) return -1;
    return AddHandler(gEeKernel->intc_handlers[cause], handler, next);
}
int RemoveIntcHandler(int cause, int handler_id) {
    if (cause < 0 || cause >= kNumIntc) return -1;
    return RemoveHandler(gEeKernel->intc_handlers[cause], handler_id);
}
int AddDmacHandler(int channel, int (*handler)(int), int next) {
    if (channel < 0 || channel >= kNumDmac) return -1;
    // The range check above matters because the channel indexes a fixed array of ten lists.
    return AddHandler(gEeKernel->dmac_handlers[channel], handler, next);
}
int RemoveDmacHandler(int channel, int handler_id) {
    if (channel < 0 || channel >= kNumDmac) return -1;
    return RemoveHandler(gEeKernel->dmac_handlers[channel], handler_id);
}

int iEnableIntc(int cause) {
    if (cause < 0 || cause >= kNumIntc) return -1;
    // Sets the bit outright, unlike a write to the INTC_MASK register, which would flip it.
    // Enabling twice is harmless and returns 0 the second time.
    return SetMaskBit(gEeKernel->intc_mask, 1u << cause, true);
}
int iDisableIntc(int cause) {
    if (cause < 0 || cause >= kNumIntc) return -1;
    return SetMaskBit(gEeKernel->intc_mask, 1u << cause, false);
}
int iEnableDmac(int channel) {
    if (channel < 0 || channel >= kNumDmac) return -1;
    // The channel masks share a word with the status bits, 16 places up: channel 3 uses bit 19.
    // The end bits stay as they are, so an end recorded earlier becomes deliverable.
    return SetMaskBit(gEeKernel->dstat, 1u << (16 + channel), true);
}
int iDisableDmac(int channel) {
    if (channel < 0 || channel >= kNumDmac) return -1;
    return SetMaskBit(gEeKernel->dstat, 1u << (16 + channel), false);
}
int EnableIntc(int cause) { return Done(iEnableIntc(cause)); }
int DisableIntc(int cause) { return Done(iDisableIntc(cause)); }
int EnableDmac(int channel) { return Done(iEnableDmac(channel)); }
int DisableDmac(int channel) { return Done(iDisableDmac(channel)); }

// Returns 1 if interrupts were enabled before the call, so that the caller knows whether to enable
// them again. Within a handler, or with no current thread, it changes nothing and returns 0.
int DIntr() {
    Thread* t = T().Self();
    if (!t || InInterrupt()) return 0;
    int was = t->intr_disabled ? 0 : 1;
    t->intr_disabled = true;
    return was;
}

int EIntr() {
    Thread* t = T().Self();
    if (!t || InInterrupt()) return 0;
    int was = t->intr_disabled ? 0 : 1;
    t->intr_disabled = false;
    // Enabling can make a pending cause deliverable, so this result goes through Done; DIntr only
    // holds interrupts back and returns directly.
    return Done(was);
}

int ExitHandler() { return 0; }

// ---------------------------------------------------------------- caches

void FlushCache(int) {}
// The cache calls have nothing to do here: the DMA walker copies through plain host pointers, with
// no cache modelled in between.
void iFlushCache(int) {}
void SyncDCache(void*, void*) {}
void iSyncDCache(void*, void*) {}
void InvalidDCache(void*, void*) {}
void iInvalidDCache(void*, void*) {}

uint32_t GetCop0Count() {
    // Reading the counter moves the clock, so a loop waiting for a count makes progress. The
    // result is the low 32 bits of the time and wraps; unsigned differences stay right across one
    // wrap.
    PollTimeStep();
    return uint32_t(Now());
}
