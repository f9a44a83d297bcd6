// The EE's side of the audio command link.
#include "vxa_link_ee.h"

#include <cstdio>
#include <cstring>

#include "ps2/addr.h"
#include "ps2/gs_lib.h"
#include "ps2/kernel.h"
#include "vxa_os_ee.h"

namespace ee {

// Carries commands, data and answers between the EE and the IOP as SIF commands. VxaRPCOpen has to
// succeed first: it installs the SIF handler, makes the semaphores and the receiver thread, then
// asks the IOP for its version and its work area. Commands leave through VxaRPCTransfer, either at
// once or, for transfers that find the work area busy, by way of a queue. Packets coming in pass
// from the interrupt handler through a ring to the receiver thread, which finishes transfers,
// sends the next piece of an upload, runs completion routines, wakes sleeping requesters and
// starts queued commands.
uint32_t _RPCIOPVersion = 0;
uint32_t _vxaGRPCDMAWorkArea = 0;
int _vxaGoldThreadPriority = 0;
int _RPCOpen = 0;
// Counts the packets put in the receive ring: the SIF handler signals it, the receiver thread
// waits on it.
int _RPCIRQSema = -1;
// Held for the whole of a VxaRPCTransfer, so the pieces of one command are not mixed with another
// caller's and the slots of _RPCSentCmd are handed out one caller at a time.
int _RPCTransferSema = -1;

namespace {

// A command waiting for the work area. src, dst and size describe the data sent along with the
// packet, at most one work area full; the packet's own fields describe the whole transfer. A
// download sends no data, so all three are 0.
struct QueueEntry {
    VxaRPCPacket packet;
    uint32_t src;
    uint32_t dst;
    uint32_t size;
};

// A thread sleeping on a synchronous request.
struct Waiter {
    int thread;
    uint32_t token;  // the result word handed out, or 0
    uint32_t result;
    volatile int state;
};
// Free is zero, so the zero-initialised table of waiters starts out empty.
enum { kWaiterFree, kWaiterAsleep, kWaiterAnswered, kWaiterFailed };

constexpr uint32_t kWaiters = 16;
constexpr uint32_t kCompletions = 32;
// The words handed out as result words and completion routines; the IOP only
// echoes them, and the link accepts no other.
constexpr uint32_t kResultWordBase = 0x5E5A0000;
constexpr uint32_t kCompletionBase = 0x5E5C0000;

sceSifCmdData _RPCCmdBuffer[kVxaRPCRing];
VxaRPCPacket _RPCSentCmd[kVxaRPCRing];
uint32_t _RPCSentCurrent = 0;
VxaRPCPacket _RPCReceivedCmd[kVxaRPCRing];
// Both counters run on and are reduced modulo the ring size only when a slot is indexed; equal
// counters mean an empty ring, a difference of kVxaRPCRing a full one. The handler moves this one,
// the receiver thread the next.
volatile uint32_t _RPCReceivedLast = 0;
volatile uint32_t _RPCReceivedCurrent = 0;
QueueEntry _RPCQueueCmd[kVxaRPCRing];
uint32_t _RPCQueueLast = 0;
uint32_t _RPCQueueCurrent = 0;
volatile int _RPCIOPRAMBusy = 0;
unsigned lastSifCmdId = 0;
VxaRPCHandler _RPCCmdHandler = nullptr;
void* _VxaRPCUserData = nullptr;
VxaThread _RPCThread;
alignas(16) uint8_t _RPCThreadStack[kVxaRPCStackSize];
volatile int _RPCThreadRunning = 0;
// Guards the queue's read count and the busy flag between the callers and
// the receiver thread.
int _RPCQueueSema = -1;

// The upload in flight: the IOP's continuations must name the rest of it,
// since the link sends from the address they carry.
struct Upload {
    uint32_t src, total, left;
};
Upload upload{};

void NoteStarted(const VxaRPCPacket& p) {
    if (p.type == kVxaUploadEeToSpu2) upload = {p.src, p.size, p.size};
}

// For an upload of 80 KB from S through a 32 KB area, the first continuation carries size 48 KB
// and src S + 32 KB, which is S + (80 - 48) KB. A size of 0, or one that does not shrink, is
// refused, so an upload cannot go on for ever.
bool IsOurContinuation(const VxaRPCPacket& p) {
    return p.size != 0 && p.size < upload.left && p.src == upload.src + (upload.total - p.size);
}

Waiter waiters[kWaiters];
VxaRPCCompletion completions[kCompletions];
uint32_t droppedPackets = 0;
uint32_t droppedCommands = 0;

void* Extra(uint32_t address, uint32_t size) { return size ? FromAddr<void>(address) : nullptr; }

unsigned SendFrom(VxaRPCPacket* packet, uint32_t src, uint32_t dst, uint32_t size) {
    return sceSifSendCmd(kVxaEeCommand, packet, sizeof *packet, Extra(src, size), Extra(dst, size),
                         int(size));
}

// Copies the packet into a ring slot first: the SIF DMA may still be reading it after the caller's
// own copy on the stack is gone. Called with _RPCTransferSema held.
unsigned SendDirect(const VxaRPCPacket& packet, uint32_t src, uint32_t dst, uint32_t size) {
    VxaRPCPacket& slot = _RPCSentCmd[_RPCSentCurrent++ % kVxaRPCRing];
    slot = packet;
    return SendFrom(&slot, src, dst, size);
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// A waiter on a request this packet answers (or would have answered).
Waiter* WaiterFor(const VxaRPCPacket& p) {
    const int thread = int(p.callback);
    for (Waiter& w : waiters) {
        if (w.state != kWaiterAsleep || w.thread != thread || thread <= 0) continue;
        // Tokens are compared only when both sides have one; a request made without a result word
        // is matched by its thread alone.
        if (w.token && p.param1 && p.param1 != w.token) continue;
        return &w;
    }
    return nullptr;
}

// An answer's type is its even request's plus one, hence the odd test and the upper limit one past
// the last request. The stream state report is odd too but answers no request, so it goes to the
// handler.
bool IsAnswer(uint32_t type) {
    return type % 2 == 1 && type > kVxaFirstRequest && type <= kVxaLastRequest + 1 &&
           type != kVxaStreamStateReport;
}

// A lost answer or command must not leave its requester asleep for good.
void FailWaiter(const VxaRPCPacket& p, bool interrupt) {
    Waiter* w = WaiterFor(p);
    if (!w) return;
    w->state = kWaiterFailed;
    // Interrupt handlers must use the kernel's i-calls, so the SIF handler passes true here.
    if (interrupt)
        iWakeupThread(w->thread);
    else
        WakeupThread(w->thread);
}

void Complete(uint32_t callback, uint32_t param1, uint32_t param2) {
    if (!callback) return;
    // The subtraction is unsigned: a word below the base wraps to a huge index and fails the range
    // test just as one too high does. Base + 3 gives entry 3.
    const uint32_t i = callback - kCompletionBase;
    if (i < kCompletions && completions[i]) {
        completions[i](param1, param2);
        return;
    }
    printf("EE  VxaRPC : completion %#x is not one the link registered; ignored\n", callback);
}

// Starts the queue's oldest command once nothing uses the work area; at
// most one per received packet.
void StartQueued() {
    WaitSema(_RPCQueueSema);
    // A negative sceSifDmaStat means that the last queued send has left the EE. If it has not, the
    // command stays queued until a later packet marked last brings the receiver thread here again.
    if (!_RPCIOPRAMBusy && _RPCQueueCurrent != _RPCQueueLast &&
        (lastSifCmdId == 0 || sceSifDmaStat(lastSifCmdId) < 0)) {
        QueueEntry& e = _RPCQueueCmd[_RPCQueueCurrent % kVxaRPCRing];
        // Uploads and downloads both pass through the work area.
        _RPCIOPRAMBusy = 1;
        NoteStarted(e.packet);
        lastSifCmdId = SendFrom(&e.packet, e.src, e.dst, e.size);
        ++_RPCQueueCurrent;
    }
    SignalSema(_RPCQueueSema);
}

void ClearBusy() {
    WaitSema(_RPCQueueSema);
    _RPCIOPRAMBusy = 0;
    SignalSema(_RPCQueueSema);
}

void _VxaRPCUpdateThread(void*) {
    _RPCThreadRunning = 1;
    memset(_RPCReceivedCmd, 0, sizeof _RPCReceivedCmd);
    _RPCReceivedLast = 0;
    _RPCReceivedCurrent = 0;
    while (_RPCThreadRunning) {
        WaitSema(_RPCIRQSema);
        if (!_RPCThreadRunning) break;
        if (_RPCReceivedCurrent == _RPCReceivedLast) continue;
        _VxaRPCProcessSystemCommand(&_RPCReceivedCmd[_RPCReceivedCurrent % kVxaRPCRing]);
        // Moved on only after the packet has been processed, because processing works in the slot
        // itself and the handler may refill a slot as soon as this count passes it.
        _RPCReceivedCurrent = _RPCReceivedCurrent + 1;
    }
    SignalSema(_RPCIRQSema);
}

// Wakes the sleepers when the link closes, since no answer can reach them any more; their
// VxaRPCRequest then returns 0.
void FailAllWaiters() {
    for (Waiter& w : waiters) {
        if (w.state != kWaiterAsleep) continue;
        w.state = kWaiterFailed;
        WakeupThread(w.thread);
    }
}

}  // namespace

void _VxaRPCSifIntHandler(void* data, void*) {
    // The IOP's packet is outside data: read no more than it says it holds.
    VxaRPCPacket p{};
    // The low byte of the header's first word is the packet's own size; the bits above it hold the
    // size of the extra data. Fields the packet does not reach stay zero.
    const uint32_t bytes = Min(static_cast<const sceSifCmdHdr*>(data)->size & 0xFF, sizeof p);
    memcpy(&p, data, bytes < sizeof(sceSifCmdHdr) ? sizeof(sceSifCmdHdr) : bytes);
    if (_RPCReceivedLast >= _RPCReceivedCurrent + kVxaRPCRing) {
        ++droppedPackets;
        printf("EE  VxaRPC : receive ring FULL! Packet of type %u dropped\n", p.type);
        FailWaiter(p, true);
        return;
    }
    _RPCReceivedCmd[_RPCReceivedLast % kVxaRPCRing] = p;
    // Counted only once the slot is filled, so the receiver thread cannot see a half-copied
    // packet.
    _RPCReceivedLast = _RPCReceivedLast + 1;
    iSignalSema(_RPCIRQSema);
}

int _VxaRPCProcessSystemCommand(VxaRPCPacket* p) {
    switch (p->type) {
    // The handshake values are taken once per open.
    case kVxaVersionAnswer:
        if (_RPCIOPVersion == 0) _RPCIOPVersion = p->param1;
        break;
    case kVxaWorkAreaAnswer:
        if (_vxaGRPCDMAWorkArea == 0) _vxaGRPCDMAWorkArea = p->param1;
        break;
    case kVxaCopyIopToEeData:
    case kVxaCopyEeToIopDone:
    case kVxaCopyIopToSpu2Done:
    case kVxaCopySpu2ToIopDone:
    case kVxaCopySpu2ToEeDone:
        if (!p->last) return 1;
        // A copy from EE to IOP does not hold the work area, so its end must not free the area
        // under an upload still running. Freeing comes before the completion routine, which may
        // then start another upload at once instead of queueing it.
        if (p->type != kVxaCopyEeToIopDone) ClearBusy();
        Complete(p->callback, p->param1, p->param2);
        break;
    case kVxaUploadPieceDone:
        if (p->last) {
            ClearBusy();
            Complete(p->callback, p->param1, p->param2);
        } else if (_RPCIOPRAMBusy && IsOurContinuation(*p)) {
            // The IOP has moved src, dst and size past the piece it wrote.
            p->type = kVxaUploadEeToSpu2;
            // Lowers the limit for the next continuation: in the 80 KB example left goes from 80
            // to 48 to 16 KB, and the pieces sent are 32, 32 and 16 KB, each to the start of the
            // work area.
            upload.left = p->size;
            SendFrom(p, p->src, _vxaGRPCDMAWorkArea, Min(p->size, kVxaWorkAreaSize));
        } else {
            printf("EE  VxaRPC : continuation of no upload in flight (src %#x, %u bytes left); ignored\n",
                   p->src, p->size);
        }
        break;
    default:
        if (IsAnswer(p->type)) {
            if (Waiter* w = WaiterFor(*p)) {
                w->result = p->param2;
                w->state = kWaiterAnswered;
                WakeupThread(w->thread);
            } else {
                printf("EE  VxaRPC : answer of type %u for no waiting request; ignored\n", p->type);
            }
        } else if (_RPCCmdHandler) {
            _RPCCmdHandler(_VxaRPCUserData, p->type, p->param1, p->param2, p->callback);
        }
        break;
    }
    // An unfinished upload comes back with last clear, so the queue waits until all its pieces are
    // through.
    if (p->last) StartQueued();
    return 1;
}

int VxaRPCOpen(VxaRPCHandler handler, void* userData, int priority) {
    sceSifInitCmd();
    // Interrupts stay off while the command buffer and handler are exchanged, so no packet arrives
    // between the two; they are turned on again only if they were on before.
    const int enabled = DIntr();
    sceSifSetCmdBuffer(_RPCCmdBuffer, kVxaRPCRing);
    sceSifAddCmdHandler(kVxaIopCommand, &_VxaRPCSifIntHandler, nullptr);
    if (enabled) EIntr();
    _RPCCmdHandler = handler;
    _VxaRPCUserData = userData;
    // The calling thread runs at the opener's priority from here on; ChangeThreadPriority returns
    // the one it had.
    _vxaGoldThreadPriority = ChangeThreadPriority(GetThreadId(), kVxaRPCOpenerPriority);

    auto undo = [] {
        sceSifRemoveCmdHandler(kVxaIopCommand);
        VxaSemaphoreDestroy(&_RPCIRQSema);
        VxaSemaphoreDestroy(&_RPCTransferSema);
        VxaSemaphoreDestroy(&_RPCQueueSema);
        return 0;
    };
    // Starts at 0 as a counter with room for one signal per ring slot; the two below start at 1
    // and serve as locks.
    if (!VxaSemaphoreCreate(&_RPCIRQSema, 0, kVxaRPCRing)) return undo();
    if (!VxaSemaphoreCreate(&_RPCTransferSema, 1, kVxaRPCRing)) return undo();
    if (!VxaSemaphoreCreate(&_RPCQueueSema, 1, 1)) return undo();
    _RPCThread = VxaThread{};
    _RPCThread.stack = _RPCThreadStack;
    if (!_VxaThreadCreate(&_RPCThread, &_VxaRPCUpdateThread, priority, kVxaRPCStackSize)) return undo();
    if (!_VxaThreadStart(&_RPCThread, nullptr)) {
        VxaThreadTerminate(&_RPCThread);
        return undo();
    }
    _RPCIOPRAMBusy = 0;
    lastSifCmdId = 0;
    // Drops commands left in the queue by an earlier opening.
    _RPCQueueCurrent = _RPCQueueLast;

    // Waits up to 600 vertical blanks, about 10 seconds at 60 Hz, for the receiver thread to store
    // the answer; a timeout returns 0.
    auto poll = [](volatile uint32_t& word) {
        for (int i = 0; i < kVxaRPCHandshakePolls && word == 0; ++i) {
            FlushCache(0);
            sceGsSyncV(0);
        }
        return word;
    };
    _RPCIOPVersion = 0;
    // Set before the first request, since VxaRPCTransfer refuses to send on a closed link. The
    // version is cleared before that too, or a quick answer would be wiped out.
    _RPCOpen = 1;
    VxaRPCTransfer(0, 0, 0, kVxaVersionRequest, 0, 0, 0, 0);
    if (poll(_RPCIOPVersion) != kVxaModuleVersion) {
        VxaRPCClose();
        return 0;
    }
    _vxaGRPCDMAWorkArea = 0;
    VxaRPCTransfer(0, 0, 0, kVxaWorkAreaRequest, 0, 0, 0, 0);
    if (poll(_vxaGRPCDMAWorkArea) == 0) {
        VxaRPCClose();
        return 0;
    }
    return 1;
}

void VxaRPCClose() {
    sceSifRemoveCmdHandler(kVxaIopCommand);
    _vxaGRPCDMAWorkArea = 0;
    _RPCOpen = 0;
    if (_RPCIRQSema >= 0 && _RPCThread.id > 0) {
        _RPCThreadRunning = 0;
        SignalSema(_RPCIRQSema);
        WaitSema(_RPCIRQSema);
        VxaThreadTerminate(&_RPCThread);
    }
    FailAllWaiters();
    VxaSemaphoreDestroy(&_RPCIRQSema);
    VxaSemaphoreDestroy(&_RPCTransferSema);
    VxaSemaphoreDestroy(&_RPCQueueSema);
}

int VxaRPCTransfer(uint32_t dst, uint32_t src, uint32_t size, uint32_t type, uint32_t, uint32_t callback,
                   uint32_t param1, uint32_t param2) {
    // A return of 1 means sent or queued, not carried out by the IOP.
    if (!_RPCOpen || _RPCTransferSema < 0) return 0;
    WaitSema(_RPCTransferSema);
    VxaRPCPacket p{};
    p.type = type;
    p.callback = callback;
    p.src = src;
    p.dst = dst;
    p.size = size;
    p.param1 = param1;
    p.param2 = param2;
    p.last = 1;
    switch (type) {
    case kVxaCopyIopToEe:
    case kVxaCopyIopToSpu2:
    case kVxaCopySpu2ToIop:
    case kVxaAutoDmaTick: SendDirect(p, 0, 0, 0); break;
    case kVxaUploadEeToSpu2:
    case kVxaCopySpu2ToEe: {
        QueueEntry e{p, 0, 0, 0};
        if (type == kVxaUploadEeToSpu2) e = {p, src, _vxaGRPCDMAWorkArea, Min(size, kVxaWorkAreaSize)};
        WaitSema(_RPCQueueSema);
        // Testing and setting the flag under the queue semaphore keeps two callers, or a caller
        // and StartQueued, from both taking the work area.
        if (!_RPCIOPRAMBusy) {
            _RPCIOPRAMBusy = 1;
            NoteStarted(p);
            SendDirect(p, e.src, e.dst, e.size);
        } else {
            if (_RPCQueueLast >= _RPCQueueCurrent + kVxaRPCRing) {
                printf("EE  VxaRPCTransfer : ERROR! DMA command queue FULL! Discarding oldest command!\n");
                ++droppedCommands;
                // The discarded command may have a thread asleep on it; it is woken as failed.
                FailWaiter(_RPCQueueCmd[_RPCQueueCurrent % kVxaRPCRing].packet, false);
                ++_RPCQueueCurrent;
            }
            _RPCQueueCmd[_RPCQueueLast++ % kVxaRPCRing] = e;
        }
        SignalSema(_RPCQueueSema);
        break;
    }
    default: {
        // Sends data of any length in pieces of at most kVxaMaxChunk, only the final one marked
        // last: two and a half chunks give last = 0, 0, 1. The loop runs once even for size 0, so
        // plain commands go out as a single packet.
        uint32_t offset = 0;
        do {
            const uint32_t piece = Min(size - offset, kVxaMaxChunk);
            p.last = offset + piece >= size ? 1 : 0;
            SendDirect(p, src + offset, dst + offset, piece);
            offset += piece;
        } while (offset < size);
        break;
    }
    }
    SignalSema(_RPCTransferSema);
    return 1;
}

int VxaRPCGetIOPRAMBusy() { return _RPCIOPRAMBusy; }

// Registering a routine again returns the word it already has, so one VxaRPCUnregisterCompletion
// removes it for all who share it.
uint32_t VxaRPCRegisterCompletion(VxaRPCCompletion completion) {
    for (uint32_t i = 0; i < kCompletions; ++i) {
        if (completions[i] == completion) return kCompletionBase + i;
    }
    for (uint32_t i = 0; i < kCompletions; ++i) {
        if (!completions[i]) {
            completions[i] = completion;
            return kCompletionBase + i;
        }
    }
    return 0;
}

void VxaRPCUnregisterCompletion(uint32_t token) {
    const uint32_t i = token - kCompletionBase;
    if (i < kCompletions) completions[i] = nullptr;
}

// Must not be called from the link's handler or a completion routine: those run on the receiver
// thread, which would then sleep waiting for an answer that only it can process. At most 16
// requests can wait at once; one more returns 0.
int VxaRPCRequest(uint32_t type, int withResult, uint32_t param1, uint32_t param2, uint32_t* result) {
    if (!_RPCOpen || _RPCQueueSema < 0) return 0;
    const int thread = GetThreadId();
    WaitSema(_RPCQueueSema);
    Waiter* w = nullptr;
    for (Waiter& candidate : waiters) {
        if (candidate.state == kWaiterFree) {
            w = &candidate;
            break;
        }
    }
    if (w) {
        w->thread = thread;
        w->token = withResult ? kResultWordBase + uint32_t(w - waiters) : 0;
        w->result = 0;
        // Marked asleep before the request goes out. An answer that comes before SleepThread then
        // finds its waiter, and the loop below sees the changed state and does not sleep.
        w->state = kWaiterAsleep;
    }
    // Released before the transfer, which may need this semaphore itself.
    SignalSema(_RPCQueueSema);
    if (!w) return 0;
    if (!VxaRPCTransfer(0, 0, 0, type, 0, uint32_t(thread), withResult ? w->token : param1, param2)) {
        w->state = kWaiterFree;
        return 0;
    }
    while (w->state == kWaiterAsleep) SleepThread();
    const int ok = w->state == kWaiterAnswered;
    if (ok && result) *result = w->result;
    // Freed last, after the result is read, because another thread may claim the slot right away.
    w->state = kWaiterFree;
    return ok;
}

int VxaRPCThreadId() { return _RPCThread.id; }
uint32_t VxaRPCDroppedPackets() { return droppedPackets; }
uint32_t VxaRPCDroppedCommands() { return droppedCommands; }

}  // namespace ee
