// Both sides' SIF libraries: command packets, DMA and remote procedure calls.
#include <cstring>

#include "../core/kobj.h"
#include "../core/sched.h"
#include "core/parts.h"
#include "iop/kernel.h"
#include "iop/sif.h"
#include "link.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/sif.h"

namespace iop {
// One remote call on its way through the IOP. sceSifCallRpc creates it, the server's queue holds
// it through `next`, and sceSifExecRequest deletes it once the server function has run.
struct SifRequest {
    sceSifServeData* sd;
    int fno;
    std::vector<uint8_t> data;  // what the client sent
    int size;
    void* receive;
    int rsize;
    sceSifClientData* client;
    SifRequest* next;
};
}  // namespace iop

namespace ps2::sif {
namespace {

struct SifState {
    // Shared by all clients, so a wake-up says only that some bind or call has finished; WaitDone
    // checks its own client's flag again.
    ThreadList waiters;  // EE threads waiting for a bind or call
    iop::sceSifQueueData* queues = nullptr;
};
SifState* gSif = nullptr;

}  // namespace

void ResetSifConsole() {
    delete gSif;
    gSif = new SifState;
}

void ResetSifIop() {
    // Requests of the old IOP are gone with its memory; the EE's callers of
    // them stay waiting, as on a console whose IOP was reset under them.
    gSif->queues = nullptr;
}

namespace {

constexpr uint32_t kBusy = 0x1;

// Searches the queue set most recently first, then that queue's servers in registration order, so
// the first match wins when a number is registered twice.
iop::sceSifServeData* FindServer(uint32_t command) {
    for (iop::sceSifQueueData* q = gSif->queues; q; q = q->next)
        for (iop::sceSifServeData* s = q->link; s; s = s->next)
            if (s->command == command) return s;
    return nullptr;
}

void WaitDone(sceSifRpcData* rd) {
    while (rd->mode & kBusy) {
        if (!kobj::BlockOn(&gSif->waiters).ok()) {
            // Not on a thread: nothing else can run the link, so poll.
            SpinWait();
        }
    }
}

void Finish(sceSifRpcData* rd) {
    // The flag is cleared before the wake-up, otherwise a woken thread could find it still set and
    // block again.
    rd->mode &= ~kBusy;
    kobj::WakeAll(&gSif->waiters);
}

}  // namespace

// Both sides' tables are cast to HandlerEntry arrays, so a different entry size would make every
// index past 0 hit the wrong place.
static_assert(sizeof(sceSifCmdData) == sizeof(HandlerEntry) &&
              sizeof(iop::sceSifCmdData) == sizeof(HandlerEntry));

// The command-table calls, the same on both sides but for the table.
void* SetCmdBuffer(Dir to, void* buffer, int num) {
    HandlerTable& t = Handlers(to);
    void* old = t.entries;
    t.entries = static_cast<HandlerEntry*>(buffer);
    // A null buffer forces the count to 0 whatever `num` says, which makes AddCmdHandler ignore
    // user ids and Dispatch find no handler for them.
    t.count = buffer ? num : 0;
    return old;
}

void AddCmdHandler(Dir to, int cid, void (*handler)(void*, void*), void* data) {
    if (cid < 0) {
        SetSystemHandler(to, cid, handler, data);
        return;
    }
    HandlerTable& t = Handlers(to);
    // Ids past the end are dropped without notice: with a 32-entry table, id 40 is ignored. The
    // table must therefore be set before handlers are added.
    if (cid < t.count) t.entries[cid] = HandlerEntry{handler, data};
}

}  // namespace ps2::sif

using namespace ps2;
using namespace ps2::sif;

// ---------------------------------------------------------------- EE commands

void sceSifInitCmd() {}
// Detaches only the EE's user table; handlers for ids with bit 31 set stay in place.
void sceSifExitCmd() { Handlers(kToEe) = HandlerTable{}; }

sceSifCmdData* sceSifSetCmdBuffer(sceSifCmdData* buffer, int num) {
    return static_cast<sceSifCmdData*>(SetCmdBuffer(kToEe, buffer, num));
}

void sceSifAddCmdHandler(int cid, sceSifCmdHandler handler, void* data) {
    AddCmdHandler(kToEe, cid, handler, data);
}

// Removing stores a null function, which Dispatch skips. The slot itself stays in the table.
void sceSifRemoveCmdHandler(int cid) { sceSifAddCmdHandler(cid, nullptr, nullptr); }

unsigned int sceSifSendCmd(int cid, void* packet, int packet_size, void* src_extra, void* dest_extra,
                           int size_extra) {
    unsigned int id = SendPacket(kToIop, cid, packet, packet_size, src_extra, dest_extra, size_extra);
    return kobj::Threads::Done(int(id));
}

unsigned int isceSifSendCmd(int cid, void* packet, int packet_size, void* src_extra, void* dest_extra,
                            int size_extra) {
    return SendPacket(kToIop, cid, packet, packet_size, src_extra, dest_extra, size_extra);
}

// ---------------------------------------------------------------- EE DMA

unsigned int isceSifSetDma(sceSifDmaData* sdd, int count) {
    // Each entry is a transfer of its own and the last one's number is returned. The channel lands
    // work in order, so once that number has landed the earlier entries have too. With no entries
    // the result is 0, which sceSifDmaStat reports as finished.
    unsigned int id = 0;
    for (int i = 0; i < count; ++i)
        id = Transfer(kToIop, FromAddr<void>(sdd[i].addr), FromAddr<void>(sdd[i].data), sdd[i].size);
    return id;
}

unsigned int sceSifSetDma(sceSifDmaData* sdd, int count) {
    return kobj::Threads::Done(int(isceSifSetDma(sdd, count)));
}

int sceSifDmaStat(unsigned int id) {
    // Poll lets landings that are due take effect first, so a caller looping on this call sees
    // progress. With 5 as the last landed number, id 5 gives -1 (finished) and id 6 gives 0.
    Poll();
    return id <= Landed(kToIop) ? -1 : 0;
}

// ---------------------------------------------------------------- EE RPC

void sceSifInitRpc(uint32_t) {}
void sceSifExitRpc() {}

// Binding is a round trip: a system packet looks the server up on the IOP, and a second one brings
// the pointer back to the EE and ends the wait. The result is 0 even when no server has that
// number, so the caller must check cd->serve and bind again if it is null. With SIF_RPCM_NOWAIT,
// `cd` has to stay alive until the busy flag clears.
int sceSifBindRpc(sceSifClientData* cd, uint32_t number, uint32_t mode) {
    if (!cd) return -1;
    cd->serve = nullptr;
    cd->command = number;
    cd->rpcd.mode |= kBusy;
    SendSystem(kToIop, [cd, number] {
        // The lookup happens when the packet is handled on the IOP, so a server registered after
        // the bind was sent can still be found.
        iop::sceSifServeData* s = FindServer(number);
        SendSystem(kToEe, [cd, s] {
            cd->serve = reinterpret_cast<sceSifServeData*>(s);
            Finish(&cd->rpcd);
        });
    });
    if (!(mode & SIF_RPCM_NOWAIT)) WaitDone(&cd->rpcd);
    return kobj::Threads::Done(0);
}

// Sends the request to the server's queue and wakes its thread. The answer comes back from
// sceSifExecRequest, which writes `receive` and then clears the busy flag. Until then `cd` and
// `receive` must stay valid, also when the call does not wait.
int sceSifCallRpc(sceSifClientData* cd, uint32_t fno, uint32_t mode, void* send, int ssize, void* receive,
                  int rsize, sceSifEndFunc end_func, void* end_param) {
    if (!cd || !cd->serve || ssize < 0 || rsize < 0) return -1;
    if (cd->rpcd.mode & kBusy) return -2;  // one call at a time per client
    auto* sd = reinterpret_cast<iop::sceSifServeData*>(cd->serve);
    cd->rpcd.mode |= kBusy;
    cd->end_function = end_func;
    cd->end_param = end_param;
    auto* req = new iop::SifRequest{sd, int(fno), {}, ssize, receive, rsize, cd, nullptr};
    // The data is copied now, so the caller may reuse `send` as soon as this returns, even with
    // SIF_RPCM_NOWAIT.
    if (ssize > 0 && send) req->data.assign(static_cast<uint8_t*>(send), static_cast<uint8_t*>(send) + ssize);
    uint32_t gen = IopGeneration();
    SendSystem(
        kToIop,
        [req, gen] {
            iop::sceSifQueueData* q = req->sd->base;
            if (gen != IopGeneration() || !q) {
                delete req;
                return;
            }
            // Requests are served in order of arrival. `last` is null exactly when the queue is
            // empty, which sceSifGetNextRequest keeps true by clearing it along with the final
            // request.
            if (q->last)
                q->last->next = req;
            else
                q->first = req;
            q->last = req;
            iop::iWakeupThread(q->thread_id);
        },
        64 + ssize);
    if (!(mode & SIF_RPCM_NOWAIT)) WaitDone(&cd->rpcd);
    return kobj::Threads::Done(0);
}

int sceSifCheckStatRpc(sceSifRpcData* rd) {
    Poll();
    return (rd->mode & kBusy) ? 1 : 0;
}

// ---------------------------------------------------------------- IOP side

namespace iop {

void sceSifInitCmd() {}

sceSifCmdData* sceSifSetCmdBuffer(sceSifCmdData* buffer, int num) {
    return static_cast<sceSifCmdData*>(SetCmdBuffer(kToIop, buffer, num));
}

void sceSifAddCmdHandler(int cid, sceSifCmdHandler handler, void* data) {
    AddCmdHandler(kToIop, cid, handler, data);
}

void sceSifRemoveCmdHandler(int cid) { sceSifAddCmdHandler(cid, nullptr, nullptr); }

unsigned int isceSifSendCmd(int cid, void* packet, int packet_size, void* src_extra, void* dest_extra,
                            int size_extra) {
    return SendPacket(kToEe, cid, packet, packet_size, src_extra, dest_extra, size_extra);
}

unsigned int sceSifSendCmd(int cid, void* packet, int packet_size, void* src_extra, void* dest_extra,
                           int size_extra) {
    return kobj::Threads::Done(
        int(isceSifSendCmd(cid, packet, packet_size, src_extra, dest_extra, size_extra)));
}

unsigned int sceSifSetDma(sceSifDmaData* sdd, int count) {
    unsigned int id = 0;
    for (int i = 0; i < count; ++i)
        id = Transfer(kToEe, FromAddr<void>(sdd[i].addr), FromAddr<void>(sdd[i].data), sdd[i].size);
    return id;
}

int sceSifDmaStat(unsigned int id) {
    Poll();
    return id <= Landed(kToEe) ? -1 : 0;
}

void sceSifInitRpc(int) {}

// Must come before sceSifRegisterRpc, because clearing the queue also drops its list of servers.
// The queue must not be on the global list already, or its `next` would no longer lead to the
// rest.
void sceSifSetRpcQueue(sceSifQueueData* qd, int thread_id) {
    *qd = sceSifQueueData{};
    qd->thread_id = thread_id;
    qd->next = ps2::sif::gSif->queues;
    ps2::sif::gSif->queues = qd;
}

void sceSifRegisterRpc(sceSifServeData* sd, uint32_t command, sceSifRpcFunc func, void* buff,
                       sceSifRpcFunc cfunc, void* cbuff, sceSifQueueData* qd) {
    *sd = sceSifServeData{};
    sd->command = command;
    sd->func = func;
    sd->buff = buff;
    sd->cfunc = cfunc;
    sd->cbuff = cbuff;
    // sceSifCallRpc finds the queue for a request through this pointer, so a server without it
    // never receives a call.
    sd->base = qd;
    // Servers are kept in registration order.
    sceSifServeData** p = &qd->link;
    while (*p) p = &(*p)->next;
    *p = sd;
}

// Takes the server out of reach of new binds. `sd->base` is left set, so a client that is already
// bound still reaches the queue.
sceSifServeData* sceSifRemoveRpc(sceSifServeData* sd, sceSifQueueData* qd) {
    for (sceSifServeData** p = &qd->link; *p; p = &(*p)->next) {
        if (*p == sd) {
            *p = sd->next;
            return sd;
        }
    }
    return nullptr;
}

sceSifQueueData* sceSifRemoveRpcQueue(sceSifQueueData* qd) {
    for (sceSifQueueData** p = &ps2::sif::gSif->queues; *p; p = &(*p)->next) {
        if (*p == qd) {
            *p = qd->next;
            return qd;
        }
    }
    return nullptr;
}

sceSifServeData* sceSifGetNextRequest(sceSifQueueData* qd) {
    int state;
    // sceSifCallRpc's packet appends to this same list from interrupt context, so the unlinking
    // must not be interrupted halfway.
    CpuSuspendIntr(&state);
    SifRequest* req = qd->first;
    if (req) {
        qd->first = req->next;
        if (!qd->first) qd->last = nullptr;
    }
    CpuResumeIntr(state);
    if (!req) return nullptr;
    sceSifServeData* sd = req->sd;
    // The client's data arrives in the server's buffer in whole quadwords.
    if (sd->buff && req->size > 0) {
        memcpy(sd->buff, req->data.data(), size_t(req->size));
        // 20 bytes of data are followed by 12 zero bytes, so `buff` needs room for the size
        // rounded up to 16.
        size_t rounded = AlignUp(size_t(req->size), 16);
        memset(static_cast<uint8_t*>(sd->buff) + req->size, 0, rounded - size_t(req->size));
    }
    sd->fno = req->fno;
    sd->size = req->size;
    sd->receive = req->receive;
    sd->rsize = req->rsize;
    // The server holds one request at a time. It has to go through sceSifExecRequest before the
    // next one is fetched, or this pointer is overwritten.
    sd->request = req;
    return sd;
}

void sceSifExecRequest(sceSifServeData* sd) {
    SifRequest* req = sd->request;
    if (!req) return;
    // Cleared first, so running the same server again without a new request does nothing.
    sd->request = nullptr;
    void* reply = sd->func ? sd->func(sd->fno, sd->buff, sd->size) : nullptr;
    sceSifClientData* cd = req->client;
    // Captures the client and not `req`, which is deleted before this runs. The busy flag is
    // cleared before the end function, so that function can start another call on the same client
    // without getting -2.
    auto finish = [cd] {
        Finish(&cd->rpcd);
        if (cd->end_function) cd->end_function(cd->end_param);
    };
    if (reply && req->receive && req->rsize > 0) {
        // Queued ahead of the finishing packet on the same channel, so the reply is in place
        // before the client stops being busy. It reads `rsize` bytes whatever the server produced,
        // so the reply must be at least that long, and it writes up to the next multiple of 16 at
        // the receiver.
        Transfer(kToEe, req->receive, reply, req->rsize);
    }
    // Sent even when there is no reply, since this alone releases the client.
    SendSystem(kToEe, finish);
    delete req;
}

void sceSifRpcLoop(sceSifQueueData* qd) {
    for (;;) {
        while (sceSifServeData* sd = sceSifGetNextRequest(qd)) sceSifExecRequest(sd);
        // Wake-ups are counted by the kernel, so a request that arrives after the queue was found
        // empty but before this call makes it return at once.
        SleepThread();
    }
}

}  // namespace iop
