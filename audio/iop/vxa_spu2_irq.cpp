// SPU2 interrupts, the sync clock and the interrupt threads.
#include "vxa_spu2_irq.h"

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "vxa_dma.h"

namespace iop {

// Turns SPU2 interrupts into work on threads and derives a sync clock from them. Interrupt
// handlers only record a value and wake a thread; the thread passes the value to its work routine,
// which for the access interrupt runs the clock handler of each core named. That handler signals
// the events on the core's list and arms the next address of its table. One event flag gates all
// these threads, and the saved state lets libsd's own handlers be put back and taken over again.
// Open the access interrupt before setting up a clock, since resuming it rewrites the interrupt
// addresses and enables.
const VxaSPU2IRQEntry normalInts[2] = {{0x800, 1, 3}, {0xA00, 1, 3}};
const VxaSPU2IRQEntry bitstreamInts[4] = {{0x800, 1, 3}, {0x900, 0, 1}, {0xA00, 1, 3}, {0xB00, 0, 1}};

VxaSPU2SyncClock _vxaSPU2SyncClock[2];
VxaSPU2IRQThread _vxaSPU2AccessIRQThread;
VxaSPU2IRQThread _vxaSPU2TransferIRQThread[2];
// Core 1's interrupts are counted here in the interrupt handler and in the other counter on the
// thread. They part when wake-ups are merged.
uint32_t _directAccessIRQTick = 0;
uint32_t _clockAccessIRQTick = 0;

namespace {

struct IRQParam {
    void (*handler)(int core, VxaSPU2SyncClock* clock);
    VxaSPU2SyncClock* argument;
};
IRQParam _vxaSPU2IRQParams[2];

int _vxaSPU2IRQEventFlag = 0;
int _vxaSPU2IRQEventFlagCount = 0;
bool _threadsHeld = false;

// Handlers are saved on resume, when they are replaced; interrupt enables and addresses are saved
// on suspend.
struct SavedState {
    sceSdTransIntrHandler transHandler[2];
    void* transArgument[2];
    sceSdSpu2IntrHandler spu2Handler;
    void* spu2Argument;
    uint16_t irqEnable[2];
    uint32_t irqAddress[2];
    bool accessSuspended;
    bool transferSuspended[2];
    bool transferOpen[2];
    bool clockInitialised[2];
};
// The access interrupt and the transfer interrupts start handed back to
// libsd.
SavedState InitialSaved() {
    // Starting as suspended lets the first resume pass its guard. The zeroed enables keep that
    // resume from switching an interrupt on before a clock table is set.
    SavedState s{};
    s.accessSuspended = true;
    s.transferSuspended[0] = s.transferSuspended[1] = true;
    return s;
}
SavedState _saved = InitialSaved();

void _VxaSPUIRQThreadLoop(void* p) {
    auto* t = static_cast<VxaSPU2IRQThread*>(p);
    do {
        SleepThread();
        // Tested before the gate as well as after it, so a sleeping thread can be ended while the
        // threads are held.
        if (!t->running) break;
        uint32_t result = 0;
        WaitEventFlag(_vxaSPU2IRQEventFlag, 1, WEF_AND, &result);
        uint32_t v1, v2;
        {
            // Wake-ups that came while this thread waited are merged into
            // this one: it handles the latest recorded values.
            VxaIntrLock lock;
            v1 = t->value1;
            v2 = t->value2;
            CancelWakeupThread(0);
        }
        if (t->running) t->work(v1, v2);
    } while (t->running);
    // The destroying thread leaves its id in `value1` and sleeps until this wake-up.
    WakeupThread(int(t->value1));
}

void ReArm(int core, uint32_t address) {
    sceSdSetAddr(uint16_t(SD_A_IRQA | core), address);
    // Switching the enable off and on clears the interrupt already raised; otherwise the new
    // address would raise no other.
    sceSdSetCoreAttr(uint16_t(SD_C_IRQ_ENABLE | core), 0);
    sceSdSetCoreAttr(uint16_t(SD_C_IRQ_ENABLE | core), 1);
}

void _VxaSPU2AccessIRQHandler(uint32_t coreBits, uint32_t) {
    for (int core = 0; core < 2; ++core)
        if ((coreBits & (1u << core)) && _vxaSPU2IRQParams[core].handler)
            _vxaSPU2IRQParams[core].handler(core, _vxaSPU2IRQParams[core].argument);
}

}  // namespace

// The earlier state is kept and put back, so locks can nest: an inner one does not turn interrupts
// on early.
VxaIntrLock::VxaIntrLock() { CpuSuspendIntr(&state_); }
VxaIntrLock::~VxaIntrLock() { CpuResumeIntr(state_); }

// Uses the thread forms of the kernel calls, so it must not be called from an interrupt handler.
// The two values reach function events only.
void _vxaDMAEventProcess(VxaDMAEvent* e, uintptr_t a, uintptr_t b) {
    switch (e->kind) {
    case kVxaEventCall:
        if (e->function) e->function(a, b, e->argument, e);
        return;
    case kVxaEventSignal: SignalSema(e->id); return;
    case kVxaEventWake: WakeupThread(e->id); return;
    default: return;
    }
}

// ---- interrupt threads

int _vxaSPU2IRQThreadCreate(VxaSPU2IRQThread* t, void (*work)(uint32_t, uint32_t), int priority) {
    t->work = work;
    t->value1 = 0;
    t->value2 = 0;
    t->running = 1;
    if (!_VxaThreadCreate(&t->thread, &_VxaSPUIRQThreadLoop, priority, kVxaIRQStack)) {
        t->running = 0;
        return 0;
    }
    t->threadId = t->thread.id;
    // The first thread makes the shared gate, with its bit set so that nothing is held. It must
    // exist before a thread starts and waits on it.
    if (_vxaSPU2IRQEventFlagCount == 0) {
        EventFlagParam p{EA_MULTI, 0, 1};
        _vxaSPU2IRQEventFlag = CreateEventFlag(&p);
        if (_vxaSPU2IRQEventFlag <= 0) {
            _vxaSPU2IRQEventFlag = 0;
            VxaThreadTerminate(&t->thread);
            t->running = 0;
            return 0;
        }
        _threadsHeld = false;
    }
    // Counted before the start, so that the destroy on a failed start takes off exactly what was
    // added.
    ++_vxaSPU2IRQEventFlagCount;
    if (!_VxaThreadStart(&t->thread, t)) {
        _vxaSPU2IRQThreadDestroy(t);
        return 0;
    }
    return 1;
}

void _vxaSPU2IRQThreadDestroy(VxaSPU2IRQThread* t) {
    if (t->thread.id <= 0) return;
    ThreadInfo info{};
    // A thread that has started is asked to end and answers with a wake-up; a dormant one would
    // never answer, so it skips this. The id must be in place before `running` drops.
    if (ReferThreadStatus(t->thread.id, &info) == KE_OK && !(info.status & THS_DORMANT)) {
        t->value1 = uint32_t(GetThreadId());
        t->running = 0;
        WakeupThread(t->thread.id);
        SleepThread();
    }
    t->running = 0;
    VxaThreadTerminate(&t->thread);
    t->threadId = 0;
    if (--_vxaSPU2IRQEventFlagCount == 0) {
        DeleteEventFlag(_vxaSPU2IRQEventFlag);
        _vxaSPU2IRQEventFlag = 0;
        _threadsHeld = false;
    }
}

void _vxaSPU2IRQThreadSuspendAll() {
    // The kernel keeps the bits given in the mask, so this clears bit 0 only. Work already begun
    // runs on; the threads stop at their next wait.
    if (_vxaSPU2IRQEventFlag) ClearEventFlag(_vxaSPU2IRQEventFlag, ~1u);
    _threadsHeld = true;
}

void _vxaSPU2IRQThreadResumeAll() {
    if (_vxaSPU2IRQEventFlag) SetEventFlag(_vxaSPU2IRQEventFlag, 1);
    _threadsHeld = false;
}

bool _vxaSPU2IRQThreadsHeld() { return _threadsHeld && _vxaSPU2IRQEventFlag; }

// ---- transfer interrupts

int _VxaSPU2TransferIRQWakeThread(int channel, void*) {
    VxaSPU2IRQThread& t = _vxaSPU2TransferIRQThread[channel & 1];
    t.value1 = uint32_t(channel);
    iWakeupThread(t.threadId);
    return 0;
}

int _vxaSPU2TransferIRQOpen(int channel) {
    if (!_vxaSPU2IRQThreadCreate(&_vxaSPU2TransferIRQThread[channel], &_vxaDMAChainContinueDispatch,
                                 kVxaIRQPriority))
        return 0;
    _saved.transferOpen[channel] = true;
    // Hooked in only once the thread exists, as the handler wakes it by id. Closing goes the other
    // way round, so that no interrupt overwrites `value1` while the thread is being ended.
    VxaSPU2TransferIRQResume(channel);
    return 1;
}

void _vxaSPU2TransferIRQClose(int channel) {
    if (!_saved.transferOpen[channel]) return;
    VxaSPU2TransferIRQSuspend(channel);
    _vxaSPU2IRQThreadDestroy(&_vxaSPU2TransferIRQThread[channel]);
    _saved.transferOpen[channel] = false;
}

void VxaSPU2TransferIRQSuspend(int channel) {
    VxaIntrLock lock;
    if (_saved.transferSuspended[channel]) return;
    sceSdSetTransIntrHandler(channel, _saved.transHandler[channel], _saved.transArgument[channel]);
    _saved.transferSuspended[channel] = true;
}

void VxaSPU2TransferIRQResume(int channel) {
    VxaIntrLock lock;
    // Without this test a second resume would save this code's own handler as the one to put back.
    if (!_saved.transferSuspended[channel]) return;
    // The argument is read before the next call replaces it along with the handler.
    _saved.transArgument[channel] = sceSdGetTransIntrHandlerArgument(channel);
    _saved.transHandler[channel] = sceSdSetTransIntrHandler(channel, &_VxaSPU2TransferIRQWakeThread, nullptr);
    _saved.transferSuspended[channel] = false;
}

// ---- the access interrupt

int _VxaSPU2AccessIRQWakeThread(int coreBits, void*) {
    _vxaSPU2AccessIRQThread.value1 = uint32_t(coreBits);
    if (coreBits & 2) ++_directAccessIRQTick;
    iWakeupThread(_vxaSPU2AccessIRQThread.threadId);
    return 0;
}

int _vxaSPU2AccessIRQOpen() {
    if (!_vxaSPU2IRQThreadCreate(&_vxaSPU2AccessIRQThread, &_VxaSPU2AccessIRQHandler, kVxaIRQPriority))
        return 0;
    VxaSPU2AccessIRQResume();
    return 1;
}

void _vxaSPU2AccessIRQClose() {
    if (_vxaSPU2AccessIRQThread.thread.id <= 0) return;
    VxaSPU2AccessIRQSuspend();
    _vxaSPU2IRQThreadDestroy(&_vxaSPU2AccessIRQThread);
}

void VxaSPU2AccessIRQSuspend() {
    VxaIntrLock lock;
    if (_saved.accessSuspended) return;
    // From here interrupts go to the earlier handler; the enables are switched off after their
    // values are saved.
    sceSdSetSpu2IntrHandler(_saved.spu2Handler, _saved.spu2Argument);
    for (int core = 0; core < 2; ++core) {
        _saved.irqEnable[core] = sceSdGetCoreAttr(uint16_t(SD_C_IRQ_ENABLE | core));
        _saved.irqAddress[core] = sceSdGetAddr(uint16_t(SD_A_IRQA | core));
        sceSdSetCoreAttr(uint16_t(SD_C_IRQ_ENABLE | core), 0);
    }
    _saved.accessSuspended = true;
}

void VxaSPU2AccessIRQResume() {
    VxaIntrLock lock;
    if (!_saved.accessSuspended) return;
    _saved.spu2Argument = sceSdGetSpu2IntrHandlerArgument();
    _saved.spu2Handler = sceSdSetSpu2IntrHandler(&_VxaSPU2AccessIRQWakeThread, _vxaSPU2IRQParams);
    for (int core = 0; core < 2; ++core) {
        // The address goes in before the enable, so no interrupt is raised for an old address.
        sceSdSetAddr(uint16_t(SD_A_IRQA | core), _saved.irqAddress[core]);
        sceSdSetCoreAttr(uint16_t(SD_C_IRQ_ENABLE | core), _saved.irqEnable[core]);
    }
    _saved.accessSuspended = false;
}

// ---- the sync clock

void VxaSPU2SyncClockInitialize(int core, const VxaSPU2IRQEntry* table, int count) {
    VxaSPU2SyncClock& c = _vxaSPU2SyncClock[core];
    // An empty list points at itself. Events added before this call are dropped from the clock, so
    // add them afterwards.
    c.events.next = c.events.prev = &c.events;
    _vxaSPU2IRQParams[core] = IRQParam{&_VxaSPU2SyncClockHandler, &c};
    VxaSPU2SyncClockSetTable(core, table, count);
    _saved.clockInitialised[core] = true;
}

void VxaSPU2SyncClockSetTable(int core, const VxaSPU2IRQEntry* table, int count) {
    VxaSPU2SyncClock& c = _vxaSPU2SyncClock[core];
    VxaIntrLock lock;
    // The table is kept by pointer and must outlive its use; it needs at least one entry.
    c.table = table;
    c.count = int8_t(count);
    c.phase = 0;
    c.position = 0;
    sceSdSetAddr(uint16_t(SD_A_IRQA | core), table[0].address);
    sceSdSetCoreAttr(uint16_t(SD_C_IRQ_ENABLE | core), 1);
}

void VxaSPU2SyncClockUninitialize(int core) {
    VxaIntrLock lock;
    sceSdSetCoreAttr(uint16_t(SD_C_IRQ_ENABLE | core), 0);
    _vxaSPU2IRQParams[core] = IRQParam{};
    _saved.clockInitialised[core] = false;
}

void VxaSPU2SyncClockAddEvent(int core, VxaSPU2SyncClockEvent* e) {
    VxaSPU2SyncClock& c = _vxaSPU2SyncClock[core];
    VxaIntrLock lock;
    // The list runs from the largest mask to the smallest, with equal masks in order of arrival.
    // The event itself is linked in, so it must stay alive, and must not be added twice.
    VxaSPU2SyncClockEvent* at = c.events.next;
    while (at != &c.events && at->mask >= e->mask) at = at->next;
    e->next = at;
    e->prev = at->prev;
    at->prev->next = e;
    at->prev = e;
}

void VxaSPU2SyncClockRemoveEvent(VxaSPU2SyncClockEvent* e) {
    VxaIntrLock lock;
    // A null link marks an event on no list, so removing it again does nothing.
    if (!e->next) return;
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

void _VxaSPU2SyncClockHandler(int core, VxaSPU2SyncClock* c) {
    if (core == 1) {
        ++_clockAccessIRQTick;
        if (_clockAccessIRQTick != _directAccessIRQTick)
            Kprintf("WARNING: Dropped access IRQ, access IRQ %d, clock access IRQ %d\n",
                    int(_directAccessIRQTick), int(_clockAccessIRQTick));
    }
    const VxaSPU2IRQEntry& entry = c->table[c->position];
    const uintptr_t position = uintptr_t(c->position);
    VxaSPU2SyncClockEvent* e = c->events.next;
    // The link is read after the event has run, so an event must not remove itself from its own
    // call.
    for (; e != &c->events && e->mask == kVxaEveryTick; e = e->next) {
        if (entry.channels & 1) _vxaDMAEventProcess(&e->event, 0, position);
        if (entry.channels & 2) _vxaDMAEventProcess(&e->event, 1, position);
    }
    if (entry.tick) {
        // The phase is one bit going 128, 64, down to 1 and back to 128, starting at 128 after a
        // new table. A mask of 170 (128 + 32 + 8 + 2) thus matches every second tick.
        c->phase = uint16_t(c->phase >> 1);
        if (c->phase == 0) c->phase = 128;
        // Stops at the first mask without the phase bit, so masks on one clock must nest, each
        // within the larger ones. After 170, a mask of 128 is reached, but 85 never is.
        for (; e != &c->events && (e->mask & c->phase); e = e->next)
            _vxaDMAEventProcess(&e->event, uintptr_t(core), position);
    }
    VxaIntrLock lock;
    // The next address is armed only after the events have run. With the two-entry table 0x800 is
    // followed by 0xA00, then 0x800 again.
    if (++c->position >= c->count) c->position = 0;
    ReArm(core, c->table[c->position].address);
}

// Only forgets: threads, the event flag and libsd's handlers are not touched, so it suits a kernel
// that has started afresh.
void _vxaSPU2IRQReset() {
    for (auto& c : _vxaSPU2SyncClock) c = VxaSPU2SyncClock{};
    _vxaSPU2AccessIRQThread = VxaSPU2IRQThread{};
    _vxaSPU2TransferIRQThread[0] = _vxaSPU2TransferIRQThread[1] = VxaSPU2IRQThread{};
    _directAccessIRQTick = _clockAccessIRQTick = 0;
    _vxaSPU2IRQParams[0] = _vxaSPU2IRQParams[1] = IRQParam{};
    _vxaSPU2IRQEventFlag = _vxaSPU2IRQEventFlagCount = 0;
    _threadsHeld = false;
    _saved = InitialSaved();
}

}  // namespace iop
