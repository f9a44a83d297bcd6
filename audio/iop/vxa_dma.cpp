// The DMA dispatcher, its scheduler and the DMA streams.
#include "vxa_dma.h"

#include <cstring>

#include "base/align.h"
#include "iop/kernel.h"
#include "iop/libsd.h"

namespace iop {

// Moves sound data between IOP and SPU2 memory in chains of packets, with two chains per channel:
// one runs while a schedule thread builds the other. A sync-clock tick starts the waiting chain
// and wakes that thread, and each transfer interrupt ends a packet and starts the next. The
// builder takes packets from the streams first, then fills what is left of the budget with pieces
// of queued requests. State shared between threads is changed with interrupts off or under a
// channel's lockSema. The dispatcher ticks before the scheduler is ready, so _schedulerReady holds
// building back until then.
VxaDMAChannel _vxaDMADispatcher[kVxaDMAChannels];
alignas(64) uint8_t _vxaDMAClearBuffer[kVxaClearBufferSize];

namespace {

constexpr int kQueues = 3;
constexpr int kChannelWaitUsec = 5334;

// The request queues are shared by the channels, so one request can be split over both. Each
// channel has its own ring of packets for request pieces and its own circular list of streams,
// whose head is sync.
struct Scheduler {
    uint32_t sequence;
    VxaLink queues[kQueues];
    struct {
        int nextFree;
        VxaDMAPacket ring[kVxaDMARing];
        VxaDMASyncNode sync;
    } channel[kVxaDMAChannels];
};
Scheduler _vxaDMAScheduler;

alignas(64) uint8_t _nullDestinationStatic[1024];
// Streams without a client buffer use these: an input packet sends the null source, an output
// packet is written to the null destination. Both can be replaced by larger buffers, so compare
// with the current pointer.
uint8_t* _nullSource = _vxaDMAClearBuffer;
uint32_t _nullSourceSize = kVxaClearBufferSize;
uint8_t* _nullDestination = _nullDestinationStatic;
uint32_t _nullDestinationSize = sizeof _nullDestinationStatic;

VxaSPU2SyncClockEvent _dispatcherEvent;
VxaDMARequest _vxaDMAStreamClearRequest[4];
bool _suspended = false;
bool _schedulerReady = false;

uint32_t Addr(const void* p) { return ToAddr(p); }

// Packets join at the tail and leave from head.next. The link is not the first member of a packet,
// hence the offset arithmetic.
VxaDMAPacket* Oldest(VxaDMAChain* c) {
    return VxaLinkEmpty(&c->packets)
               ? nullptr
               : reinterpret_cast<VxaDMAPacket*>(reinterpret_cast<char*>(c->packets.next) -
                                                 offsetof(VxaDMAPacket, link));
}

void _vxaDMAChainInitialize(VxaDMAChain* c, int channel, VxaDMAEventFn finished) {
    VxaLinkInit(&c->packets);
    c->state = kVxaChainIdle;
    c->channel = channel;
    c->completion = VxaDMAEvent{kVxaEventCall, finished, nullptr, 0};
}

// The IOP address is passed first and the SPU2 address second in both directions, so source and
// destination swap places for a read. A refused transfer leaves the packet's state alone, so it
// can be tried again.
bool _vxaDMAChannelDispatchPacket(int channel, VxaDMAPacket* p) {
    int r;
    if (p->direction == kVxaDirWrite)
        r = sceSdVoiceTrans(int16_t(channel), SD_TRANS_MODE_WRITE, FromAddr<uint8_t>(p->source),
                            p->destination, p->size);
    else
        r = sceSdVoiceTrans(int16_t(channel), SD_TRANS_MODE_READ, FromAddr<uint8_t>(p->destination),
                            p->source, p->size);
    if (r < 0) return false;
    p->state = kVxaPktTransferring;
    return true;
}

// Starts a chain on its channel.
void _vxaDMAChainDispatch(int channel, VxaDMAChain* c) {
    VxaDMAPacket* p = Oldest(c);
    // A chain that was built with packets can be empty by now, because stopping a stream takes its
    // packets out. It completes at once, as no interrupt would come for it.
    if (!p) {
        c->state = kVxaChainIdle;
        _vxaDMAEventProcess(&c->completion, uintptr_t(channel), reinterpret_cast<uintptr_t>(c));
        return;
    }
    // Set before the transfer starts: its interrupt hands this address to
    // _vxaDMAChainContinueDispatch and may come right away.
    _vxaSPU2TransferIRQThread[channel].value2 = Addr(c);
    if (!_vxaDMAChannelDispatchPacket(channel, p)) {
        // The packet stays at the front of the chain, and the next tick tries the whole dispatch
        // again.
        c->state = kVxaChainRefused;
        return;
    }
    c->state = kVxaChainRunning;
    _vxaDMAEventProcess(&p->start, uintptr_t(channel), reinterpret_cast<uintptr_t>(p));
}

// The caller must have seen that ch->next is set. Current and next change together under the lock,
// because the schedule thread uses current to pick the chain it may fill.
void _VxaDMADispatcherDispatchNextChain(VxaDMAChannel* ch, int position) {
    ch->flags |= kVxaChDispatching;
    VxaDMAChain* c;
    {
        VxaIntrLock lock;
        c = ch->next;
        ch->current = c;
        ch->next = nullptr;
    }
    _vxaDMAChainDispatch(ch->channel, c);
    // Stored before the signal, since the schedule thread builds the following chain for this
    // position.
    ch->position = position;
    SignalSema(ch->scheduleSema);
}

// Runs when the last packet of a chain is done. If a tick passed while the chain was still
// running, the next chain is late and starts now instead of at the following tick.
void _VxaDMADispatcherChainFinished(uintptr_t channel, uintptr_t, void*, VxaDMAEvent*) {
    VxaDMAChannel* ch = &_vxaDMADispatcher[channel];
    WaitSema(ch->lockSema);
    ch->flags &= ~kVxaChDispatching;
    const bool overrun = ch->flags & kVxaChOverrun;
    if (overrun) ch->flags &= ~kVxaChOverrun;
    SignalSema(ch->lockSema);
    if (overrun && ch->next) _VxaDMADispatcherDispatchNextChain(ch, ch->position);
}

// Runs on each sync-clock tick and acts on the state of the current chain. With nothing current
// and nothing waiting it just wakes the schedule thread, which is also how the first chain comes
// about.
void _VxaDMADispatcherDispatchHandler(uintptr_t channel, uintptr_t position, void*, VxaDMAEvent*) {
    VxaDMAChannel* ch = &_vxaDMADispatcher[channel];
    if (!(ch->flags & kVxaChRunning)) return;
    VxaDMAChain* c = ch->current;
    if (!c) {
        if (ch->next) {
            _VxaDMADispatcherDispatchNextChain(ch, int(position));
        } else {
            ch->position = int(position);
            SignalSema(ch->scheduleSema);
        }
        return;
    }
    switch (c->state) {
    case kVxaChainIdle:
        // Without a next chain the channel is marked empty, and the schedule thread is woken at
        // the tick after this one. VxaDMAChannelSuspend waits for this empty state.
        if (ch->next)
            _VxaDMADispatcherDispatchNextChain(ch, int(position));
        else
            ch->current = nullptr;
        return;
    case kVxaChainRunning:
        WaitSema(ch->lockSema);
        // The chain has not finished within its tick, so the flag asks
        // _VxaDMADispatcherChainFinished to start the next one.
        ch->flags |= kVxaChOverrun;
        SignalSema(ch->lockSema);
        return;
    default:  // refused or stalled: try again
        // A stalled chain was refused in the middle: its interrupt value is already set, so just
        // the oldest packet is sent again. A refused chain never began and goes through the full
        // dispatch.
        if (c->state == kVxaChainStalled) {
            VxaDMAPacket* p = Oldest(c);
            if (p && _vxaDMAChannelDispatchPacket(int(channel), p)) {
                c->state = kVxaChainRunning;
                _vxaDMAEventProcess(&p->start, channel, reinterpret_cast<uintptr_t>(p));
            }
        } else {
            _vxaDMAChainDispatch(int(channel), c);
        }
        if (c->state == kVxaChainRefused) {
            ch->position = int(position);
            SignalSema(ch->scheduleSema);
        }
        return;
    }
}

// Each wake-up builds at most one chain, in whichever of the two is not current. The running flag
// is tested again after the wait because closing signals the semaphore merely to wake the thread.
void _VxaDMAChannelSchedule(void* p) {
    auto* ch = static_cast<VxaDMAChannel*>(p);
    while (ch->flags & kVxaChRunning) {
        WaitSema(ch->scheduleSema);
        if (!(ch->flags & kVxaChRunning)) break;
        if (ch->next) continue;
        // A suspended channel gets no new chains, so what it has drains away.
        if (ch->flags & kVxaChSuspended) continue;
        VxaDMAChain* c = ch->current == &ch->chains[0] ? &ch->chains[1] : &ch->chains[0];
        if (!VxaLinkEmpty(&c->packets)) continue;  // still draining (a stopped stream)
        c->state = kVxaChainIdle;
        if (ch->build) ch->build(ch->channel, c, ch->position, ch->budget, ch->user);
        // An empty chain is not offered to the dispatcher; a later tick wakes the thread to try
        // again.
        if (!VxaLinkEmpty(&c->packets)) {
            VxaIntrLock lock;
            ch->next = c;
        }
    }
    SignalSema(ch->lockSema);
}

// The running flag must be set before the thread starts, as its loop tests it first. scheduleSema
// begins at 0, so the thread sleeps until a tick wakes it. A failure deletes what was made.
int _VxaDMAChannelOpen(VxaDMAChannel* ch, int channel) {
    ch->channel = channel;
    ch->budget = kVxaDMABudget;
    ch->flags = kVxaChRunning;
    ch->current = nullptr;
    ch->next = nullptr;
    ch->position = 0;
    ch->build = &_VxaDMASchedulerChainBuild;
    ch->user = nullptr;
    for (auto& c : ch->chains) _vxaDMAChainInitialize(&c, channel, &_VxaDMADispatcherChainFinished);
    if (!VxaSemaphoreCreate(&ch->scheduleSema, 0, 1)) return 0;
    if (!VxaSemaphoreCreate(&ch->lockSema, 1, 1)) {
        VxaSemaphoreDelete(ch->scheduleSema);
        ch->scheduleSema = 0;
        return 0;
    }
    if (!_VxaThreadCreate(&ch->thread, &_VxaDMAChannelSchedule, kVxaSchedulePriority, kVxaScheduleStack) ||
        !_VxaThreadStart(&ch->thread, ch)) {
        VxaThreadTerminate(&ch->thread);
        VxaSemaphoreDelete(ch->scheduleSema);
        VxaSemaphoreDelete(ch->lockSema);
        ch->scheduleSema = ch->lockSema = 0;
        return 0;
    }
    return 1;
}

void _VxaDMAChannelClose(VxaDMAChannel* ch) {
    if (ch->thread.id <= 0) return;
    ch->flags &= ~kVxaChRunning;
    // The schedule thread gives the lock back as it leaves.
    WaitSema(ch->lockSema);
    SignalSema(ch->scheduleSema);
    WaitSema(ch->lockSema);
    VxaThreadTerminate(&ch->thread);
    VxaSemaphoreDelete(ch->scheduleSema);
    VxaSemaphoreDelete(ch->lockSema);
    ch->scheduleSema = ch->lockSema = 0;
}

}  // namespace

// ---- chains

void _vxaDMAChainAddPacket(VxaDMAChain* c, VxaDMAPacket* p) {
    // Appends at the tail, so packets are sent in the order they were added.
    VxaIntrLock lock;
    p->chain = c;
    p->state = kVxaPktQueued;
    VxaLinkInsertBefore(&c->packets, &p->link);
}

// Called for a transfer interrupt with the address stored at dispatch. It ends the oldest packet,
// then starts the next one, or completes the chain when none is left.
void _vxaDMAChainContinueDispatch(uint32_t channel, uint32_t chainAddress) {
    auto* c = FromAddr<VxaDMAChain>(chainAddress);
    // Only a running chain waits for this interrupt; a transfer made
    // outside the dispatcher completes nothing here.
    if (!c || c->state != kVxaChainRunning) return;
    VxaDMAPacket* p = Oldest(c);
    if (!p || p->state != kVxaPktTransferring) return;
    {
        VxaIntrLock lock;
        VxaLinkRemove(&p->link);
        // A null link marks the packet as being in no chain, which _vxaDMAPacketRemove tests. The
        // state is set before the end event because the event's callback may change it.
        p->link.next = p->link.prev = nullptr;
        p->state = kVxaPktFree;
    }
    _vxaDMAEventProcess(&p->end, channel, reinterpret_cast<uintptr_t>(p));
    if (VxaDMAPacket* n = Oldest(c)) {
        if (_vxaDMAChannelDispatchPacket(int(channel), n))
            _vxaDMAEventProcess(&n->start, channel, reinterpret_cast<uintptr_t>(n));
        else
            c->state = kVxaChainStalled;
        return;
    }
    c->state = kVxaChainIdle;
    _vxaDMAEventProcess(&c->completion, channel, reinterpret_cast<uintptr_t>(c));
}

// Takes back a packet the hardware has not begun; false means it is being transferred and must be
// waited for. The start and end events are still run, so that the owner's counts and indexes move
// as if it had been sent.
bool _vxaDMAPacketRemove(int channel, VxaDMAPacket* p) {
    {
        VxaIntrLock lock;
        if (p->state == kVxaPktTransferring) return false;
        if (p->link.next) {
            VxaLinkRemove(&p->link);
            p->link.next = p->link.prev = nullptr;
        }
        p->state = kVxaPktFree;
    }
    if (p->start.kind != kVxaEventNone)
        _vxaDMAEventProcess(&p->start, uintptr_t(channel), reinterpret_cast<uintptr_t>(p));
    _vxaDMAEventProcess(&p->end, uintptr_t(channel), reinterpret_cast<uintptr_t>(p));
    return true;
}

// ---- the dispatcher

int VxaDMADispatcherOpen() {
    _dispatcherEvent =
        VxaSPU2SyncClockEvent{nullptr, nullptr, kVxaEveryTick,
                              VxaDMAEvent{kVxaEventCall, &_VxaDMADispatcherDispatchHandler, nullptr, 0}};
    int opened = 0;
    for (; opened < kVxaDMAChannels; ++opened)
        if (!_VxaDMAChannelOpen(&_vxaDMADispatcher[opened], opened)) break;
    int irq = 0;
    if (opened == kVxaDMAChannels) {
        for (; irq < kVxaDMAChannels; ++irq)
            if (!_vxaSPU2TransferIRQOpen(irq)) break;
    }
    if (opened == kVxaDMAChannels && irq == kVxaDMAChannels && _vxaSPU2AccessIRQOpen()) {
        VxaSPU2SyncClockInitialize(0, normalInts, 2);
        VxaSPU2SyncClockAddEvent(0, &_dispatcherEvent);
        _suspended = false;
        return 1;
    }
    while (irq-- > 0) _vxaSPU2TransferIRQClose(irq);
    while (opened-- > 0) _VxaDMAChannelClose(&_vxaDMADispatcher[opened]);
    return 0;
}

void VxaDMADispatcherClose() {
    // The tick event goes first, so that no chain is started while the interrupts and channels are
    // closing.
    VxaSPU2SyncClockRemoveEvent(&_dispatcherEvent);
    VxaSPU2SyncClockUninitialize(0);
    // Held interrupt threads are let go so that they can leave.
    _vxaSPU2IRQThreadResumeAll();
    for (int ch = 0; ch < kVxaDMAChannels; ++ch) _vxaSPU2TransferIRQClose(ch);
    _vxaSPU2AccessIRQClose();
    for (auto& ch : _vxaDMADispatcher) _VxaDMAChannelClose(&ch);
}

void VxaDMADispatcherSetMode(int mode) {
    if (mode == 2)
        VxaSPU2SyncClockSetTable(0, bitstreamInts, 4);
    else
        VxaSPU2SyncClockSetTable(0, normalInts, 2);
}

// The second and later calls do nothing. The interrupt threads are held first so that they start
// no further packet; then each channel's running transfer is waited for. Channels suspended on
// their own are skipped, as their interrupt is already off.
void VxaDMADispatcherSuspend() {
    if (_suspended) return;
    _suspended = true;
    _vxaSPU2IRQThreadSuspendAll();
    for (int ch = 0; ch < kVxaDMAChannels; ++ch) {
        if (_vxaDMADispatcher[ch].flags & kVxaChSuspended) continue;
        sceSdVoiceTransStatus(int16_t(ch), SD_TRANS_STATUS_WAIT);
        VxaSPU2TransferIRQSuspend(ch);
    }
}

void VxaDMADispatcherResume() {
    if (!_suspended) return;
    for (int ch = 0; ch < kVxaDMAChannels; ++ch)
        if (!(_vxaDMADispatcher[ch].flags & kVxaChSuspended)) VxaSPU2TransferIRQResume(ch);
    _vxaSPU2IRQThreadResumeAll();
    _suspended = false;
}

// The flag is set first, so that the schedule thread adds nothing while the wait below drains the
// current and next chains. The interrupt is turned off after that, since draining depends on it.
void VxaDMAChannelSuspend(int channel) {
    if (channel < 0 || channel >= kVxaDMAChannels) return;
    VxaDMAChannel* ch = &_vxaDMADispatcher[channel];
    {
        VxaIntrLock lock;
        ch->flags |= kVxaChSuspended;
    }
    // The chains drain on sync-clock ticks: while the interrupt threads are
    // held no tick comes, and waiting would never end.
    while ((ch->current || ch->next) && !_vxaSPU2IRQThreadsHeld()) DelayThread(kChannelWaitUsec);
    VxaSPU2TransferIRQSuspend(channel);
}

void VxaDMAChannelResume(int channel) {
    if (channel < 0 || channel >= kVxaDMAChannels) return;
    VxaDMAChannel* ch = &_vxaDMADispatcher[channel];
    // While the whole dispatcher is suspended the interrupt stays off; with the flag cleared,
    // VxaDMADispatcherResume turns it on along with the others.
    if (!_suspended) VxaSPU2TransferIRQResume(channel);
    VxaIntrLock lock;
    ch->flags &= ~kVxaChSuspended;
}

int VxaDMAChannelIsEnabled(int channel) { return !(_vxaDMADispatcher[channel].flags & kVxaChSuspended); }

// A null callback leaves the channel idle. Any other callback replaces the scheduler on that
// channel, so streams and queued requests get no packets there unless it supplies them.
void VxaDMADispatcherSetChainBuildCallback(int channel, VxaDMAChainBuildFn callback, void* user) {
    _vxaDMADispatcher[channel].build = callback;
    _vxaDMADispatcher[channel].user = user;
}

// ---- the scheduler

namespace {

void _VxaDMASchedulerRequestStartCallback(uintptr_t channel, uintptr_t, void* argument, VxaDMAEvent*) {
    auto* r = static_cast<VxaDMARequest*>(argument);
    _vxaDMAEventProcess(&r->start, channel, reinterpret_cast<uintptr_t>(r));
}

// Runs when the packet carrying the request's end is done. If the last piece went out on one
// channel while an earlier piece is still on its way on the other, the end is handed to that
// packet, and the request completes when it arrives.
void _VxaDMASchedulerRequestEndCallback(uintptr_t channel, uintptr_t, void* argument, VxaDMAEvent*) {
    auto* r = static_cast<VxaDMARequest*>(argument);
    {
        VxaIntrLock lock;
        r->packet[channel] = nullptr;
        VxaDMAPacket* other = r->packet[channel ^ 1];
        // Ring packets are reused, so the argument is compared to make sure the packet still
        // belongs to this request.
        if (other && (other->state == kVxaPktQueued || other->state == kVxaPktTransferring) &&
            other->end.argument == r) {
            other->end.kind = kVxaEventCall;
            other->end.function = &_VxaDMASchedulerRequestEndCallback;
            return;
        }
        r->packet[0] = r->packet[1] = nullptr;
        r->state = kVxaReqCompleted;
    }
    _vxaDMAEventProcess(&r->completion, channel, reinterpret_cast<uintptr_t>(r));
}

// Searches the queues in order of priority, so a lower one waits until those above it are empty.
// New requests go in behind the head, which makes prev the oldest; the cast needs the link at the
// start of the request.
VxaDMARequest* OldestRequest() {
    for (VxaLink& q : _vxaDMAScheduler.queues)
        if (!VxaLinkEmpty(&q)) return reinterpret_cast<VxaDMARequest*>(q.prev);
    return nullptr;
}

// The sums are signed because stream packets are added without regard to the budget: an overspent
// chain gives a negative value and so 0, not a huge size. The rest is rounded down to 64 bytes, so
// 1000 bytes left allow 960.
int32_t Avail(uint32_t budget, uint32_t cost) {
    const int32_t a = int32_t(budget) - int32_t(cost) - int32_t(kVxaDMAPacketCost);
    return a > 0 ? AlignDown(a, 64) : 0;
}

}  // namespace

// Overwrites the whole record, so it must not be used on a request that is still linked in a
// queue. The null link tells a fresh request from a waiting one, although both have the queued
// state.
void VxaDMARequestInit(VxaDMARequest* r, int direction, uint32_t source, uint32_t destination,
                       uint32_t size) {
    *r = VxaDMARequest{};
    r->state = kVxaReqQueued;
    r->direction = direction;
    r->source = source;
    r->destination = destination;
    r->size = size;
    r->start.kind = r->completion.kind = kVxaEventNone;
}

int VxaDMASchedulerInitialize() {
    _vxaDMAScheduler.sequence = 0;
    for (VxaLink& q : _vxaDMAScheduler.queues) VxaLinkInit(&q);
    for (auto& c : _vxaDMAScheduler.channel) {
        c.nextFree = 0;
        for (VxaDMAPacket& p : c.ring) p = VxaDMAPacket{kVxaPktFree, {}, nullptr, 0, 0, 0, 0, 0, {}, {}};
        // An empty list is a head that points to itself, so adding and removing need no special
        // case.
        c.sync.next = c.sync.prev = &c.sync;
    }
    for (int id = 3; id <= 6; ++id)
        VxaDMARequestInit(&_vxaDMAStreamClearRequest[id - 3], kVxaDirWrite, 0, 0, 0);
    _schedulerReady = true;
    return 1;
}

void VxaDMASchedulerUninitialize() { _schedulerReady = false; }

// Priority 1 is served first. Values outside the range are clamped, so 0 goes to the first queue
// and 7 to the last. The request is linked in place and must stay valid until it completes.
int VxaDMASchedulerAddRequest(VxaDMARequest* r, int priority) {
    if (priority < 1) priority = 1;
    if (priority > kQueues) priority = kQueues;
    VxaIntrLock lock;
    r->sequence = _vxaDMAScheduler.sequence++;
    r->state = kVxaReqQueued;
    r->scheduled = 0;
    r->packetCounter = 0;
    r->packet[0] = r->packet[1] = nullptr;
    VxaLinkInsertAfter(&_vxaDMAScheduler.queues[priority - 1], &r->link);
    return 1;
}

// Takes the lock once per request, so requests from other threads can come in between these.
int VxaDMASchedulerAddMultipleRequests(VxaDMARequest* requests, int count, int priority) {
    for (int i = 0; i < count; ++i) VxaDMASchedulerAddRequest(&requests[i], priority);
    return 1;
}

// Returns 1 when nothing of the request is left to wait for, and no completion event is run by
// this call. It returns 0 when a piece is already queued or transferring: the rest is dropped, and
// completion is reported when that piece ends.
int VxaDMASchedulerCancelRequest(VxaDMARequest* r) {
    VxaIntrLock lock;
    if (r->state == kVxaReqCompleted) return 1;
    // A request whose last piece has been scheduled was already unlinked by the chain builder.
    if (r->link.next && r->scheduled < r->size) {
        VxaLinkRemove(&r->link);
        r->link.next = r->link.prev = nullptr;
    }
    for (VxaDMAPacket* p : r->packet)
        if (p && (p->state == kVxaPktQueued || p->state == kVxaPktTransferring) && p->end.argument == r) {
            // The piece in flight may not be the last one and so may have no end event of its own;
            // it is given one here.
            p->end.kind = kVxaEventCall;
            p->end.function = &_VxaDMASchedulerRequestEndCallback;
            return 0;
        }
    r->state = kVxaReqCompleted;
    return 1;
}

void VxaDMASchedulerAddSynchronizedRequest(int channel, VxaDMASyncNode* n) {
    VxaIntrLock lock;
    VxaDMASyncNode* head = &_vxaDMAScheduler.channel[channel].sync;
    n->next = head;
    n->prev = head->prev;
    head->prev->next = n;
    head->prev = n;
}

// Removing a node that is in no list does nothing, as its links are null.
void VxaDMASchedulerRemoveSynchronizedRequest(VxaDMASyncNode* n) {
    VxaIntrLock lock;
    if (!n->next) return;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n->prev = nullptr;
}

void _VxaDMASchedulerChainBuild(int channel, VxaDMAChain* chain, int position, uint32_t budget, void*) {
    // The dispatcher ticks from its open on; the scheduler is set up just after.
    if (!_schedulerReady) return;
    auto& sc = _vxaDMAScheduler.channel[channel];
    uint32_t cost = 0;
    // Streams come first and are not limited by the budget, since their packets belong to this
    // position. One node can give several packets by setting more.
    for (VxaDMASyncNode* n = sc.sync.next; n != &sc.sync; n = n->next) {
        int more;
        do {
            more = 0;
            if (VxaDMAPacket* p = n->getNext(channel, position, n->user, &more)) {
                _vxaDMAChainAddPacket(chain, p);
                cost += p->size + kVxaDMAPacketCost;
            }
        } while (more);
    }
    // The budget that is left goes to queued requests, cut into pieces. If each chain has room for
    // 4096 bytes, a request of 10000 goes out as 4096, 4096 and 1808, at offsets 0, 4096 and 8192.
    for (int32_t avail = Avail(budget, cost); avail > 0; avail = Avail(budget, cost)) {
        VxaIntrLock lock;
        VxaDMARequest* r = OldestRequest();
        if (!r) break;
        // A packet of the ring still queued or transferring is not taken
        // again: the rest of the request waits for a later chain.
        VxaDMAPacket* p = &sc.ring[sc.nextFree];
        if (p->state != kVxaPktFree) break;
        sc.nextFree = (sc.nextFree + 1) % kVxaDMARing;
        const uint32_t before = r->scheduled;
        const uint32_t chunk = uint32_t(avail) < r->size - before ? uint32_t(avail) : r->size - before;
        r->scheduled += chunk;
        if (r->scheduled >= r->size) {
            VxaLinkRemove(&r->link);
            r->link.next = r->link.prev = nullptr;
        }
        // Keeps the newest piece on this channel. Packets of a channel finish in order, so once
        // this one is done the earlier ones are too.
        r->packet[channel] = p;
        p->state = kVxaPktTaken;
        p->size = chunk;
        p->direction = r->direction;
        p->source = r->source + before;
        p->destination = r->destination + before;
        p->sequence = r->packetCounter++;
        // The events are off, but the request is still stored as their argument: cancelling and
        // the end callback use it to recognise the packet before turning its end event on.
        p->start = VxaDMAEvent{kVxaEventNone, nullptr, r, 0};
        p->end = VxaDMAEvent{kVxaEventNone, nullptr, r, 0};
        // The first piece reports the start and the last one the end; a request that fits in one
        // packet gets both.
        if (before == 0) {
            r->state = kVxaReqStarted;
            p->start.kind = kVxaEventCall;
            p->start.function = &_VxaDMASchedulerRequestStartCallback;
        }
        if (r->scheduled >= r->size) {
            p->end.kind = kVxaEventCall;
            p->end.function = &_VxaDMASchedulerRequestEndCallback;
        }
        _vxaDMAChainAddPacket(chain, p);
        cost += chunk + kVxaDMAPacketCost;
    }
}

// ---- streams

namespace {

void _VxaDMAStreamNullCompletion(uintptr_t, uintptr_t, void*, VxaDMAEvent*) {}

// A packet that starts with the null source means the client supplied no buffer in time, so it
// counts as a miss.
void _VxaDMAStreamInputPacketStartCallback(uintptr_t, uintptr_t packet, void* argument, VxaDMAEvent*) {
    auto* s = static_cast<VxaDMAStream*>(argument);
    if (reinterpret_cast<VxaDMAPacket*>(packet)->source == Addr(_nullSource)) ++s->misses;
}

void _VxaDMAStreamOutputPacketStartCallback(uintptr_t, uintptr_t packet, void* argument, VxaDMAEvent*) {
    auto* s = static_cast<VxaDMAStream*>(argument);
    if (reinterpret_cast<VxaDMAPacket*>(packet)->destination == Addr(_nullDestination)) ++s->misses;
}

void StreamPacketDone(VxaDMAStream* s, VxaDMAPacket* p, uint32_t* buffer, uint32_t null) {
    // The fill index passes the packet before the client hears of it, so that
    // a buffer supplied from the completion goes to the next packet, not to
    // this one (sent a tick later than the next, and replaced by the next
    // supply when this packet went out empty).
    {
        VxaIntrLock lock;
        // Buffers count as pending just when the client supplied them. The address then goes back
        // to the null buffer, so the old data is not sent again if no new buffer comes.
        if (*buffer != null && s->pending > 0) --s->pending;
        *buffer = null;
        p->state = kVxaPktTaken;
        s->fill = uint16_t((s->fill + 1) % s->count);
    }
    _vxaDMAEventProcess(&s->completion, reinterpret_cast<uintptr_t>(s), reinterpret_cast<uintptr_t>(p));
    // The count drops last, after the client's completion has run: VxaDMAStreamStop returns when
    // it reaches 0, and the stream may then be reused.
    VxaIntrLock lock;
    s->inFlight = s->inFlight - 1;
}

void _VxaDMAStreamInputPacketCompleteCallback(uintptr_t, uintptr_t packet, void* argument, VxaDMAEvent*) {
    auto* p = reinterpret_cast<VxaDMAPacket*>(packet);
    StreamPacketDone(static_cast<VxaDMAStream*>(argument), p, &p->source, Addr(_nullSource));
}

void _VxaDMAStreamOutputPacketCompleteCallback(uintptr_t, uintptr_t packet, void* argument, VxaDMAEvent*) {
    auto* p = reinterpret_cast<VxaDMAPacket*>(packet);
    StreamPacketDone(static_cast<VxaDMAStream*>(argument), p, &p->destination, Addr(_nullDestination));
}

// Stands in for a packet's end callback while a thread waits in VxaDMAStreamStop. It puts the
// saved callback back and runs it before waking the thread, so the thread finds the count in
// flight already lowered.
void _VxaDMAStreamStopPacketCompletion(uintptr_t a, uintptr_t b, void* argument, VxaDMAEvent* e) {
    auto* s = static_cast<VxaDMAStream*>(argument);
    VxaDMAEventFn saved = s->savedCompletion;
    e->function = saved;
    if (saved) saved(a, b, argument, e);
    if (s->stopThread) WakeupThread(s->stopThread);
}

// Even packets go out at even positions and odd ones at odd positions. If packet 0 is next and the
// position is 3, it counts a miss and sends nothing, and the same packet goes at position 4. An
// even packet count keeps this alternation when the index wraps.
VxaDMAPacket* _VxaDMAStreamGetNextPacket(int, int position, void* user, int*) {
    auto* s = static_cast<VxaDMAStream*>(user);
    if (s->state != kVxaStreamRunning) return nullptr;
    VxaIntrLock lock;
    VxaDMAPacket* p = &s->packets[s->dispatch];
    if (uint32_t(position & 1) != p->sequence || p->state == kVxaPktQueued ||
        p->state == kVxaPktTransferring) {
        ++s->misses;
        return nullptr;
    }
    p->state = kVxaPktTaken;
    s->dispatch = uint16_t((s->dispatch + 1) % s->count);
    s->inFlight = s->inFlight + 1;
    return p;
}

// Gives the buffer to the first packet that has none yet. With 4 packets, a fill index of 3 and 2
// pending buffers, that is packet 1. It refuses when each packet has a buffer, or when the packet
// is already being transferred.
int SetNextPacketBuffer(VxaDMAStream* s, uint32_t buffer, bool input) {
    if (s->state != kVxaStreamRunning || bool(s->input) != input) return 0;
    VxaIntrLock lock;
    if (s->pending >= s->count) return 0;
    VxaDMAPacket* p = &s->packets[(s->fill + s->pending) % s->count];
    if (p->state == kVxaPktTransferring) return 0;
    const uint32_t null = input ? Addr(_nullSource) : Addr(_nullDestination);
    (input ? p->source : p->destination) = buffer;
    // Passing the null buffer itself is accepted but adds nothing to the pending count, so the
    // next call sets the same packet.
    if (buffer != null) {
        ++s->pending;
        ++s->supplied;
    }
    return 1;
}

// The shared null buffer grows to the longest packet asked for and never shrinks. The static one
// it begins with must not be freed. The source is zeroed because it is sent; the destination is
// not, as its content is ignored.
uint8_t* NullBuffer(uint8_t** current, uint32_t* size, uint8_t* initial, uint32_t length, bool zero) {
    if (*size >= length) return *current;
    auto* fresh = static_cast<uint8_t*>(_vxaMallocAligned(length));
    if (!fresh) return *current;
    if (zero) memset(fresh, 0, length);
    if (*current != initial) _vxaFreeAligned(*current);
    *current = fresh;
    *size = length;
    return fresh;
}

}  // namespace

// Ids 3 to 6 lie 0x400 apart from 0x4000 on, so id 5 is at 0x4800; ids from 7 on start at 0x800,
// so id 8 is at 0xC00. Ids below 3 share the address of id 3.
uint32_t _VxaDMAStreamGetSPU2Address(int id) {
    if (id < 3) return 0x4000;
    if (id < 7) return 0x4000 + uint32_t(id - 3) * 0x400;
    return 0x800 + uint32_t(id - 7) * 0x400;
}

// The packets belong to the caller and must last as long as the stream, which keeps the pointer.
// Ids below 7 write to the SPU2, the others read from it.
void VxaDMAStreamInitialize(VxaDMAStream* s, int id, uint32_t length, uint32_t oddOffset, int count,
                            VxaDMAPacket* packets) {
    *s = VxaDMAStream{};
    s->input = id < 7 ? 1 : 0;
    s->state = kVxaStreamStopped;
    s->completion = VxaDMAEvent{kVxaEventCall, &_VxaDMAStreamNullCompletion, nullptr, 0};
    s->node.getNext = &_VxaDMAStreamGetNextPacket;
    s->node.user = s;
    s->packets = packets;
    s->count = uint16_t(count);
    // The null buffer has to be large enough before the packets below take its address.
    if (s->input)
        NullBuffer(&_nullSource, &_nullSourceSize, _vxaDMAClearBuffer, length, true);
    else
        NullBuffer(&_nullDestination, &_nullDestinationSize, _nullDestinationStatic, length, false);
    const uint32_t spu2 = _VxaDMAStreamGetSPU2Address(id);
    for (int i = 0; i < count; ++i) {
        VxaDMAPacket& p = packets[i];
        p = VxaDMAPacket{};
        p.state = kVxaPktFree;
        // Packets alternate between two halves. For id 4 with an odd offset of 0x200 they use
        // 0x4400, 0x4600, 0x4400 and so on.
        const uint32_t area = spu2 + ((i & 1) ? oddOffset : 0);
        if (s->input) {
            p.direction = kVxaDirWrite;
            p.source = Addr(_nullSource);
            p.destination = area;
            p.start = VxaDMAEvent{kVxaEventCall, &_VxaDMAStreamInputPacketStartCallback, s, 0};
            p.end = VxaDMAEvent{kVxaEventCall, &_VxaDMAStreamInputPacketCompleteCallback, s, 0};
        } else {
            p.direction = kVxaDirRead;
            p.source = area;
            p.destination = Addr(_nullDestination);
            p.start = VxaDMAEvent{kVxaEventCall, &_VxaDMAStreamOutputPacketStartCallback, s, 0};
            p.end = VxaDMAEvent{kVxaEventCall, &_VxaDMAStreamOutputPacketCompleteCallback, s, 0};
        }
        p.size = length;
        p.sequence = uint32_t(i & 1);
    }
}

// Input prefers channel 0 and output channel 1, but a suspended channel is passed over when the
// other is enabled. The choice is kept, because stopping needs the channel again.
void VxaDMAStreamStart(VxaDMAStream* s) {
    int channel = s->input ? 0 : 1;
    if (!VxaDMAChannelIsEnabled(channel) && VxaDMAChannelIsEnabled(channel ^ 1)) channel ^= 1;
    s->channel = channel;
    VxaDMASchedulerAddSynchronizedRequest(channel, &s->node);
    s->state = kVxaStreamRunning;
}

// Leaving the running state stops both new packets and new buffers. Then the packets in flight are
// ended from the oldest on: those still waiting are taken back, which also moves the fill index,
// and one being transferred is waited for. The calling thread can sleep here.
void VxaDMAStreamStop(VxaDMAStream* s) {
    if (s->state != kVxaStreamRunning) return;
    s->state = kVxaStreamStopping;
    VxaDMASchedulerRemoveSynchronizedRequest(&s->node);
    while (_vxaLockedCountCompare(&s->inFlight, 0) > 0) {
        VxaDMAPacket* p = &s->packets[s->fill];
        if (_vxaDMAPacketRemove(s->channel, p)) continue;
        {
            VxaIntrLock lock;
            // The transfer may have ended since the attempt to remove it, and then no callback
            // would come to wake this thread.
            if (p->state != kVxaPktTransferring) continue;
            s->stopThread = GetThreadId();
            s->savedCompletion = p->end.function;
            p->end.function = &_VxaDMAStreamStopPacketCompletion;
        }
        // A wake-up that arrives before the sleep is counted by the kernel, so it is not lost.
        SleepThread();
        s->stopThread = 0;
    }
    s->state = kVxaStreamStopped;
}

// Queues a write of 1024 zero bytes, the 0x400 between the areas of ids 3 to 6, at the highest
// priority. Other ids are ignored. The write runs with a later chain, so the area is not yet
// cleared on return.
void VxaDMAStreamClear(int id) {
    if (id < 3 || id > 6) return;
    VxaDMARequest* r = &_vxaDMAStreamClearRequest[id - 3];
    if (r->state == kVxaReqQueued && r->link.next) return;  // already waiting
    VxaDMARequestInit(r, kVxaDirWrite, Addr(_nullSource), _VxaDMAStreamGetSPU2Address(id), 1024);
    VxaDMASchedulerAddRequest(r, 1);
}

int VxaDMAStreamSetNextPacketSource(VxaDMAStream* s, const void* buffer) {
    return SetNextPacketBuffer(s, Addr(buffer), true);
}

int VxaDMAStreamSetNextPacketDestination(VxaDMAStream* s, void* buffer) {
    return SetNextPacketBuffer(s, Addr(buffer), false);
}

// Forgets the state without closing threads, semaphores or interrupts, so a running dispatcher is
// stopped with VxaDMADispatcherClose and not with this.
void _vxaDMAReset() {
    for (auto& ch : _vxaDMADispatcher) ch = VxaDMAChannel{};
    _vxaDMAScheduler = Scheduler{};
    _nullSource = _vxaDMAClearBuffer;
    _nullSourceSize = kVxaClearBufferSize;
    _nullDestination = _nullDestinationStatic;
    _nullDestinationSize = sizeof _nullDestinationStatic;
    _dispatcherEvent = VxaSPU2SyncClockEvent{};
    for (auto& r : _vxaDMAStreamClearRequest) r = VxaDMARequest{};
    _suspended = false;
    _schedulerReady = false;
}

}  // namespace iop
