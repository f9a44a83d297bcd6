// VXA's audio core: OS layer, timer, engine lifecycle, code modules, the
// update thread and the object action queue.
#include "vxa_core.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "iop/cdvd.h"
#include "iop/kernel.h"
#include "vxa_link.h"

namespace iop {

// Runs the audio core from one update thread. Opening the core opens a table of code modules in
// order, sets up the file hooks and semaphores and starts the thread. Each pass of the thread
// starts the object tree, lets go of the update for a period, takes it back, serves the queued
// object actions and finishes the tree. Object requests go through a record whose lock is held
// until the completion callback has dealt with the answer. Closing just asks the thread to stop:
// the thread takes the core down itself and then signals _vxaCoreIOPSema.
const VxaModuleInfo Module = {kVxaModuleName, kVxaModuleVersion};

// ---- operating-system layer

int* VxaSemaphoreCreate(int* id, int initial, int maximum) {
    // Waiting threads are served by priority. A failed create leaves 0 in *id, which
    // VxaSemaphoreDelete ignores, so cleanup code can delete semaphores that were never made.
    SemaParam p{SA_THPRI, 0, initial, maximum};
    *id = CreateSema(&p);
    if (*id > 0) return id;
    *id = 0;
    return nullptr;
}

void VxaSemaphoreDelete(int id) {
    if (id > 0) DeleteSema(id);
}

int VxaSemaphoreTake(int id) {
    int r = PollSema(id);
    if (r == KE_SEMA_ZERO) r = WaitSema(id);
    return r;
}

int VxaSemaphoreRelease(int id) { return SignalSema(id); }

namespace {

// A thread made by _VxaThreadCreate begins here with its VxaThread as the argument, so that record
// must outlive the start. ExitThread leaves the thread dormant, which is what _VxaThreadWaitExit
// looks for; the id stays in use until VxaThreadTerminate deletes it.
void _VxaThreadFunc(void* p) {
    auto* t = static_cast<VxaThread*>(p);
    t->routine(t->argument);
    ExitThread();
}

}  // namespace

VxaThread* _VxaThreadCreate(VxaThread* t, void (*routine)(void*), int priority, int stackSize) {
    ThreadParam p{TH_C, 0, &_VxaThreadFunc, stackSize, priority};
    t->id = CreateThread(&p);
    // Filling these in after CreateThread is soon enough, since the thread does not run before
    // StartThread.
    t->routine = routine;
    t->argument = nullptr;
    if (t->id > 0) return t;
    t->id = 0;
    return nullptr;
}

VxaThread* _VxaThreadStart(VxaThread* t, void* argument) {
    // Must be stored before StartThread: a new thread of higher priority can run at once and read
    // it.
    t->argument = argument;
    return StartThread(t->id, t) == KE_OK ? t : nullptr;
}

// A thread has to be dormant before it can be deleted, hence the order. Clearing the id makes a
// second call do nothing.
void VxaThreadTerminate(VxaThread* t) {
    if (t->id <= 0) return;
    TerminateThread(t->id);
    DeleteThread(t->id);
    t->id = 0;
}

// Polls up to 100 times with 1000 microseconds between polls. A failed status query also ends the
// wait, and the caller is not told whether the thread left or the time ran out.
void _VxaThreadWaitExit(const VxaThread* t) {
    ThreadInfo info{};
    for (int i = 0; i < 100; ++i) {
        if (ReferThreadStatus(t->id, &info) != KE_OK || (info.status & THS_DORMANT)) return;
        DelayThread(1000);
    }
}

void _vxaLockedCountCreate(volatile int32_t* count, int32_t value) {
    int state;
    CpuSuspendIntr(&state);
    *count = value;
    CpuResumeIntr(state);
}

// The sign of the result is the comparison: a count of 3 against 0 gives 3, and a count of 0
// against 2 gives -2. Interrupts are off just for the read, so the count may have changed by the
// time the caller looks at the result.
int32_t _vxaLockedCountCompare(volatile int32_t* count, int32_t value) {
    int state;
    CpuSuspendIntr(&state);
    int32_t v = *count;
    CpuResumeIntr(state);
    return v - value;
}

VxaCoreHooks _vxaCoreHooks{};

// The SPU2 interrupt goes first, then the DMA dispatcher, and the voices are held after both.
// VxaOsCoreResume brings the first two back in the opposite order.
void VxaOsCoreSuspend() {
    if (_vxaCoreHooks.spu2IntrSuspend) _vxaCoreHooks.spu2IntrSuspend();
    if (_vxaCoreHooks.dmaDispatcherSuspend) _vxaCoreHooks.dmaDispatcherSuspend();
    if (_vxaCoreHooks.outputHoldVoices) _vxaCoreHooks.outputHoldVoices();
}

void VxaOsCoreResume() {
    if (_vxaCoreHooks.dmaDispatcherResume) _vxaCoreHooks.dmaDispatcherResume();
    if (_vxaCoreHooks.spu2IntrResume) _vxaCoreHooks.spu2IntrResume();
}

// ---- timer

uint32_t _vxaPS2IOPCyclesPerSec = 0;

namespace {

uint64_t StartClock = 0;

uint64_t Now() {
    SysClock c;
    GetSystemTime(&c);
    return uint64_t(c.hi) << 32 | c.low;
}

}  // namespace

// Converting one million microseconds to clock ticks gives the ticks of one second. The low word
// is enough, as the IOP's clock makes about 37 million ticks a second.
int _vxaTimerModuleOpen() {
    SysClock c;
    USec2SysClock(1000000, &c);
    _vxaPS2IOPCyclesPerSec = c.low;
    VxaTimerStart();
    return 1;
}
int _vxaTimerModuleClose() {
    VxaTimerStop();
    return 1;
}
void VxaTimerStart() { StartClock = Now(); }
// The difference is taken in 64 bits and then cut to 32, so at about 37 million ticks a second the
// value wraps after roughly 116 seconds.
uint32_t VxaTimerGetValue() { return uint32_t(Now() - StartClock); }
// Nothing is halted: StartClock stays as it was, and later readings go on counting from the same
// start.
uint32_t VxaTimerStop() { return VxaTimerGetValue(); }

// ---- engine lifecycle

namespace {

// C++ may overload the standard searches for const and non-const strings; these wrappers give the
// function table one plain signature each.
const char* StrRChr(const char* s, int c) { return strrchr(s, c); }
const char* StrChr(const char* s, int c) { return strchr(s, c); }
const char* StrStr(const char* s, const char* t) { return strstr(s, t); }
// Works in place and changes ASCII letters alone: 'a' (97) becomes 'A' (65), and other bytes stay
// as they are.
char* StrUpr(char* s) {
    for (char* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 32);
    return s;
}

}  // namespace

// Copies the caller's memory functions, so the table passed in need not outlive the call; null
// selects the kernel's.
int VxEngineInit(const VxaMemoryFuncs* memFuncs) {
    ourGlobals.memory = memFuncs ? *memFuncs : kVxaKernelMemoryFuncs;
    ourGlobals.string =
        VxaStringFuncs{&::sprintf, &::vsprintf, &::strcpy,     &::strcat, &::strncat, &StrRChr, &StrChr,
                       &StrStr,    &::strcmp,   &::strcasecmp, &::strlen, &StrUpr,    &::strtok};
    return 1;
}
int VxEngineOpen() { return 1; }
int VxEngineStart() { return 1; }
int VxEngineStop() { return 1; }
int VxEngineClose() { return 1; }
int VxEngineTerm() { return 1; }

// ---- code modules and the core

int _vxaGcoreOpen = 0;
int _vxaGcoreClosing = 0;
uint32_t _vxaGblockAlign = 16;

namespace {

int _updating = 0;
uint32_t _tickTime = 0;
int _usingVxG = 0;
const VxaMemoryFuncs* _vxMemFuncs = nullptr;

int NoCallback(int) { return 1; }

}  // namespace

// With _usingVxG set, the engine belongs to the caller of _vxaCoreOpen: it is neither opened here
// nor shut down in _VxaCoreClosePlatform. Otherwise a failed step undoes the steps before it.
int _VxaCoreOpenPlatform() {
    if (_usingVxG) return 1;
    if (!VxEngineInit(_vxMemFuncs)) return 0;
    if (!VxEngineOpen()) {
        VxEngineTerm();
        return 0;
    }
    if (!VxEngineStart()) {
        VxEngineClose();
        VxEngineTerm();
        return 0;
    }
    return 1;
}

int _VxaCoreClosePlatform() {
    if (_usingVxG) return 1;
    VxEngineStop();
    VxEngineClose();
    VxEngineTerm();
    return 1;
}

int _vxaFileModuleOpen() { return 1; }
int _vxaFileModuleClose() { return 1; }

namespace {

// The order matters: modules open from first to last and close from last to first. The platform
// entry leads because it fills in the memory and string functions of ourGlobals.
const VxaCodeModule _codeModules[12] = {
    {&_VxaCoreOpenPlatform, &_VxaCoreClosePlatform},
    {&_vxaFileModuleOpen, &_vxaFileModuleClose},
    {&_vxaFreeListModuleOpen, &_vxaFreeListModuleClose},
    {&_vxaHeapModuleOpen, &_vxaHeapModuleClose},
    {&_vxaUniqueIDModuleOpen, &_vxaUniqueIDModuleClose},
    {&_vxaLListModuleOpen, &_vxaLListModuleClose},
    {&_vxaParamTypeModuleOpen, &_vxaParamTypeModuleClose},
    {&_vxaObjDefOpenModule, &_vxaObjDefCloseModule},
    {&_vxaObjOpenModule, &_vxaObjCloseModule},
    {&_vxaObjInterfaceOpenModule, &_vxaObjInterfaceCloseModule},
    {&_vxaObjHandleOpenModule, &_vxaObjHandleCloseModule},
    {&_vxaTimerModuleOpen, &_vxaTimerModuleClose},
};

}  // namespace

// A module counts as open once both its open routine and openCallback accept it. If entry 3 fails,
// entries 2, 1 and 0 are closed in that order, each followed by its closeCallback.
int _VxaCoreOpenCodeModules(const VxaCodeModule* table, int count, int (*openCallback)(int),
                            int (*closeCallback)(int)) {
    for (int i = 0; i < count; ++i) {
        if (table[i].open() && openCallback(i)) continue;
        // What the failed module made is in lists that the modules before it
        // (free lists, heaps) take down as they close.
        for (int k = i - 1; k >= 0; --k) {
            table[k].close();
            closeCallback(k);
        }
        return 0;
    }
    return 1;
}

int _vxaCoreOpen(const VxaMemoryFuncs* memFuncs, int usingGlobals) {
    _vxaGblockAlign = 16;
    // Both values must be set before the table is opened, because its first entry reads them.
    _vxMemFuncs = memFuncs;
    _usingVxG = usingGlobals;
    if (!_VxaCoreOpenCodeModules(_codeModules, 12, &NoCallback, &NoCallback)) return 0;
    _updating = 0;
    _tickTime = 0;
    _vxaGcoreOpen = 1;
    return 1;
}

void VxaCoreClose() {
    _vxaGcoreClosing = 1;
    // An update that was started but not finished is finished first, while the object modules are
    // still open.
    if (_updating) VxaCoreUpdateFinish();
    for (int i = 11; i >= 0; --i) _codeModules[i].close();
    _vxaGcoreOpen = 0;
    _vxaGcoreClosing = 0;
}

int VxaCoreIsOpen() { return _vxaGcoreOpen; }

// The update counts as started even when there is no top-level object, so VxaCoreClose still pairs
// it with a finish.
void VxaCoreUpdateStart() {
    _updating = 1;
    if (VxaObj* top = VxaObjGetTopLevelObject()) VxaObjStartExecute(top, 0);
}

void VxaCoreUpdateFinish() {
    if (VxaObj* top = VxaObjGetTopLevelObject()) VxaObjFinishExecute(top, 0);
    _updating = 0;
    ++_tickTime;
}

uint32_t VxaCoreTickTime() { return _tickTime; }

void VxaCoreSuspend() { VxaOsCoreSuspend(); }
void VxaCoreResume() { VxaOsCoreResume(); }

// Raises small values to 16 and keeps larger ones as given: 8 becomes 16, 64 stays 64.
// _vxaCoreOpen sets it back to 16.
uint32_t VxaSetBlockAlign(uint32_t n) {
    _vxaGblockAlign = n < 16 ? 16 : n;
    return _vxaGblockAlign;
}

// ---- the IOP core

int _vxaCoreIOPUpdate = 1;
int _vxaCoreIOPSema = 0;
int _updateThreadSema = 0;
int _vxaCoreFSOverriden = 0;
VxaSharedQueue _vxaObjectActionQueue;
VxaRPCCoreLocals _RPCCoreLocals;

namespace {

VxaThread _vxaCoreIOPUpdateThread;
void* _discTable = nullptr;
bool _fsInstalled = false;
bool _fsOpen = false;

void ReleaseDiscTable() {
    if (_discTable) _vxaFree(_discTable);
    _discTable = nullptr;
}

// Undoes a partly finished open from whatever point it reached. Semaphores not yet made have id 0
// and the two flags tell which file steps were done, so each failure path can call it. The disc
// table is freed before VxaCoreClose closes the heap modules.
void UndoOpen() {
    VxaSemaphoreDelete(_updateThreadSema);
    VxaSemaphoreDelete(_vxaObjectActionQueue.sema);
    VxaSemaphoreDelete(_vxaCoreIOPSema);
    _updateThreadSema = _vxaObjectActionQueue.sema = _vxaCoreIOPSema = 0;
    if (_fsOpen && _vxaCoreHooks.fsystemClose) _vxaCoreHooks.fsystemClose();
    _fsOpen = false;
    ReleaseDiscTable();
    if (_fsInstalled && _vxaCoreHooks.uninstallFileSystem) _vxaCoreHooks.uninstallFileSystem();
    _fsInstalled = false;
    VxaCoreClose();
}

}  // namespace

// Succeeds at once if the core is already open. With _vxaCoreFSOverriden set, no file system is
// installed, no disc is waited for and no disc table is made, but fsystemOpen is still called.
int _vxaCoreIOPOpen() {
    if (_vxaGcoreOpen) return 1;
    if (!_vxaCoreOpen(nullptr, 0)) return 0;
    // A core opened again after a close runs its update thread again.
    _vxaCoreIOPUpdate = 1;
    if (!_vxaCoreFSOverriden) {
        if (_vxaCoreHooks.installFileSystem && !_vxaCoreHooks.installFileSystem(0)) {
            UndoOpen();
            return 0;
        }
        // Set after the install has worked, so that a refused install is not followed by an
        // uninstall.
        _fsInstalled = true;
    }
    if (_vxaCoreHooks.fsystemOpen && !_vxaCoreHooks.fsystemOpen()) {
        UndoOpen();
        return 0;
    }
    _fsOpen = true;
    // This wait has no time limit: the caller stays here, polling every 1000 microseconds, until
    // the drive is ready.
    if (!_vxaCoreFSOverriden) {
        while (sceCdDiskReady(0) != SCECdComplete) DelayThread(1000);
        sceCdGetDiskType();
        _discTable = _vxaMalloc(kVxaDiscTableBytes);
        if (!_discTable) {
            UndoOpen();
            return 0;
        }
    }
    for (auto* reg : _vxaCoreHooks.registerDefinitions)
        if (reg) reg();
    VxaLinkInit(&_vxaObjectActionQueue.head);
    // All three start at 1 with a maximum of 1, so each works as a lock that is free at first.
    if (!VxaSemaphoreCreate(&_vxaCoreIOPSema, 1, 1) ||
        !VxaSemaphoreCreate(&_vxaObjectActionQueue.sema, 1, 1) ||
        !VxaSemaphoreCreate(&_updateThreadSema, 1, 1)) {
        UndoOpen();
        return 0;
    }
    if (!_VxaThreadCreate(&_vxaCoreIOPUpdateThread, &_vxaCoreIOPUpdateThreadFunc, kVxaUpdatePriority,
                          kVxaUpdateStack)) {
        UndoOpen();
        return 0;
    }
    // Taken on behalf of the update thread, which gives it back as its last act. _vxaCoreIOPClose
    // waits on it to learn that the shutdown is done.
    VxaSemaphoreTake(_vxaCoreIOPSema);
    if (!_VxaThreadStart(&_vxaCoreIOPUpdateThread, nullptr)) {
        VxaThreadTerminate(&_vxaCoreIOPUpdateThread);
        UndoOpen();
        return 0;
    }
    return 1;
}

namespace {
VxaDeferredAnswer _suspendAnswer;
volatile int _suspendDeferred = 0;

// Lets go of the update, unless a suspend waits for it: then the core is
// suspended and the update stays held until the resume releases it.
void ReleaseUpdate() {
    // The flag and its answer are read together with interrupts off, so that a suspend arriving
    // now is either seen whole or left for the next pass. The answer is copied because the
    // transfer runs after interrupts are back on.
    int state;
    CpuSuspendIntr(&state);
    const bool suspend = _suspendDeferred != 0;
    _suspendDeferred = 0;
    const VxaDeferredAnswer a = _suspendAnswer;
    CpuResumeIntr(state);
    if (!suspend) {
        VxaSemaphoreRelease(_updateThreadSema);
        return;
    }
    VxaCoreSuspend();
    VxaRPCTransfer(a.dst, a.src, a.size, a.type, a.reserved, a.callback, a.param1, a.param2);
}
}  // namespace

// Stores the answer and raises the flag in one step for ReleaseUpdate. A second call before the
// update is let go replaces the first answer.
void _vxaCoreDeferSuspend(const VxaDeferredAnswer& answer) {
    int state;
    CpuSuspendIntr(&state);
    _suspendAnswer = answer;
    _suspendDeferred = 1;
    CpuResumeIntr(state);
}

// Holds _updateThreadSema except during the delay, so other threads can take the update in that
// gap. The flag is tested once a pass, after the finish, so a started update is finished before
// the thread leaves.
void _vxaCoreIOPUpdateThreadFunc(void*) {
    VxaSemaphoreTake(_updateThreadSema);
    do {
        VxaCoreUpdateStart();
        ReleaseUpdate();
        DelayThread(kVxaUpdatePeriodUsec);
        VxaSemaphoreTake(_updateThreadSema);
        // Creations and releases run here, on this thread and with the update held, so they cannot
        // overlap a start or finish of the tree.
        VxaObjectActionQueueService();
        VxaCoreUpdateFinish();
    } while (_vxaCoreIOPUpdate == 1);

    // Serves requests that came in during the last finish, while the object modules are still
    // open; their completion also frees the request record for anyone waiting on its lock.
    VxaObjectActionQueueService();
    if (_fsOpen && _vxaCoreHooks.fsystemClose) _vxaCoreHooks.fsystemClose();
    _fsOpen = false;
    if (!_vxaCoreFSOverriden) ReleaseDiscTable();
    if (_fsInstalled && _vxaCoreHooks.uninstallFileSystem) _vxaCoreHooks.uninstallFileSystem();
    _fsInstalled = false;
    VxaCoreClose();
    // Taking the queue's lock before deleting it lets a thread that is still adding a node get out
    // first.
    VxaSemaphoreTake(_vxaObjectActionQueue.sema);
    VxaSemaphoreDelete(_vxaObjectActionQueue.sema);
    _vxaObjectActionQueue.sema = 0;
    VxaSemaphoreRelease(_updateThreadSema);
    // Must come last: it wakes _vxaCoreIOPClose, which terminates this thread and deletes both
    // semaphores.
    VxaSemaphoreRelease(_vxaCoreIOPSema);
}

// Blocks until the update thread has finished its pass and closed the core. Do not call it while
// holding _updateThreadSema, or the thread can never reach the test that ends its loop.
void _vxaCoreIOPClose() {
    if (!_vxaGcoreOpen) return;
    _vxaCoreIOPUpdate = 0;
    VxaSemaphoreTake(_vxaCoreIOPSema);
    VxaThreadTerminate(&_vxaCoreIOPUpdateThread);
    VxaSemaphoreDelete(_vxaCoreIOPSema);
    VxaSemaphoreDelete(_updateThreadSema);
    _vxaCoreIOPSema = _updateThreadSema = 0;
}

// ---- object actions

void VxaSharedQueueAdd(VxaSharedQueue* q, VxaObjectAction* node) {
    VxaSemaphoreTake(q->sema);
    VxaLinkInsertAfter(&q->head, &node->link);
    VxaSemaphoreRelease(q->sema);
}

namespace {

VxaObjectAction* TakeOldest(VxaSharedQueue* q) {
    VxaSemaphoreTake(q->sema);
    VxaObjectAction* node = nullptr;
    if (!VxaLinkEmpty(&q->head)) {
        // The cast works because link is the first member of VxaObjectAction.
        node = reinterpret_cast<VxaObjectAction*>(q->head.prev);
        VxaLinkRemove(&node->link);
    }
    VxaSemaphoreRelease(q->sema);
    return node;
}

}  // namespace

// The queue's lock is not held while an action runs, so more can be added meanwhile; the loop goes
// on until the queue is empty. A release takes its handle from _RPCCoreLocals and not from the
// node.
void VxaObjectActionQueueService() {
    while (VxaObjectAction* node = TakeOldest(&_vxaObjectActionQueue)) {
        int result = 1;
        if (node->action == kVxaActionRelease) {
            // The handle came from the EE: only a live handle is released.
            if (VxaObjHandleIsListed(_RPCCoreLocals.handle))
                VxaObjHandleRelease(_RPCCoreLocals.handle, nullptr);
            _RPCCoreLocals.handle = nullptr;
        } else if (node->action == kVxaActionCreate) {
            VxaObjCreateRequest* r = node->request;
            VxaObjDef* def = _vxaObjDefFindByUUID(nullptr, r->definition, nullptr);
            VxaObjInterfaceDef* iface = VxaObjInterfaceDefFindByUUID(r->interfaceId);
            VxaObjHandle* h = nullptr;
            // A request without an interface id is fine, but an id that finds no interface makes
            // the creation fail with result 2.
            if (def && (iface || !r->interfaceId))
                h = VxaObjHandleCreateUsingInterface(def, r->parent, r->params, iface, r->options);
            if (node->result) *node->result = h;
            result = h ? 1 : 2;
        }
        // The node must not be touched after this call: the callback frees the request's lock, and
        // a waiting requester may refill the same node at once.
        if (node->completion && node->completion->routine)
            node->completion->routine(node, result, node->completion->argument);
    }
}

// Takes the record's lock and leaves it taken; _vxaIOPObjectActionCallback gives it back. A second
// request therefore waits until the update thread has served the first. The pointers are stored as
// they are, so what they point to, and slot, must last until then.
void VxaIOPObjectCreate(VxaRPCCoreLocals* request, VxaObjHandle** slot, const VxaUUID* definition,
                        VxaObjHandle* parent, void* params, const VxaUUID* interfaceId,
                        VxaObjHandleOptions* options, const VxaDeferredAnswer* deferredAnswer) {
    VxaSemaphoreTake(request->lock);
    *slot = nullptr;
    request->request = VxaObjCreateRequest{definition, parent, params, interfaceId, options};
    if (deferredAnswer)
        request->answer = *deferredAnswer;
    else
        request->answer.type = 0;
    request->completion = VxaActionCompletion{&_vxaIOPObjectActionCallback, request};
    request->node.action = kVxaActionCreate;
    request->node.result = slot;
    request->node.completion = &request->completion;
    request->node.request = &request->request;
    VxaSharedQueueAdd(&_vxaObjectActionQueue, &request->node);
}

// Follows the same lock rule as VxaIOPObjectCreate. The handle travels in the record, so request
// has to be _RPCCoreLocals, where the service looks for it.
void VxaIOPObjectRelease(VxaRPCCoreLocals* request, VxaObjHandle* handle,
                         const VxaDeferredAnswer* deferredAnswer) {
    VxaSemaphoreTake(request->lock);
    request->handle = handle;
    if (deferredAnswer)
        request->answer = *deferredAnswer;
    else
        request->answer.type = 0;
    request->completion = VxaActionCompletion{&_vxaIOPObjectActionCallback, request};
    request->node.action = kVxaActionRelease;
    request->node.result = nullptr;
    request->node.completion = &request->completion;
    request->node.request = nullptr;
    VxaSharedQueueAdd(&_vxaObjectActionQueue, &request->node);
}

void _vxaIOPObjectActionCallback(VxaObjectAction* node, int result, void* p) {
    auto* r = static_cast<VxaRPCCoreLocals*>(p);
    VxaDeferredAnswer& a = r->answer;
    if (node->action == kVxaActionCreate) {
        VxaObjHandle* h = node->result ? *node->result : nullptr;
        if (result == 1 && h) {
            // On entry param2 carries the EE address for the new stream object, so it must be
            // passed on before it is overwritten with the handle's address. A failed creation
            // answers 0.
            if (_vxaCoreHooks.setStreamEEAddress) _vxaCoreHooks.setStreamEEAddress(h->obj, a.param2);
            a.param2 = ToAddr(h);
        } else {
            a.param2 = 0;
        }
    }
    // The answer is sent before the lock is freed, because the next requester overwrites it.
    if (a.type != 0) VxaRPCTransfer(a.dst, a.src, a.size, a.type, a.reserved, a.callback, a.param1, a.param2);
    VxaSemaphoreRelease(r->lock);
}

// Drops ids and pointers without deleting or freeing anything, so it does not replace
// _vxaCoreIOPClose on a running core. The entries of _vxaCoreHooks are kept.
void _vxaCoreReset() {
    _vxaGcoreOpen = _vxaGcoreClosing = 0;
    _updating = 0;
    _tickTime = 0;
    _vxaCoreIOPUpdate = 1;
    _vxaCoreIOPSema = _updateThreadSema = 0;
    _vxaCoreFSOverriden = 0;
    _suspendDeferred = 0;
    _vxaCoreIOPUpdateThread = VxaThread{};
    _discTable = nullptr;
    _fsInstalled = _fsOpen = false;
    _vxaObjectActionQueue = VxaSharedQueue{};
    VxaLinkInit(&_vxaObjectActionQueue.head);
    memset(&_RPCCoreLocals, 0, sizeof _RPCCoreLocals);
    ourGlobals = VxaEngineGlobals{};
    _vxaMemoryReset();
    _vxaObjectModelReset();
}

}  // namespace iop
