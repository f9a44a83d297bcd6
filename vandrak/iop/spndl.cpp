// SPNDL, the disc-read arbiter: one queue of sector reads from the game on
// the EE (remote service) and from IOP modules (the `Spndl` library),
// served in order by one request thread through the read cache.
#include <cstring>

#include "Buffer.h"
#include "iop/cdvd.h"
#include "iop/ioman.h"
#include "iop/kernel.h"
#include "iop/sif.h"
#include "ps2/addr.h"
#include "ps2/iopmodule.h"

namespace iop::spndl {
namespace {

constexpr const char* kModuleName = "spindle_arbiter";
constexpr int kRpcPriority = 120;
// A lower number is more urgent on the IOP, so the remote service thread at 120 preempts the
// request thread at 121 and can go on queueing reads while one is being served.
constexpr int kChildPriority = 121;
constexpr int kThreadStack = 0x800;
// No more than the IOP's memory is ever asked for the cache.
constexpr uint64_t kMaxCacheBytes = 2 * 1024 * 1024;

uint32_t gStoredWord;
// The reply block, padded to the quadword that callers read.
struct alignas(16) ReplyBlock {
    Reply reply;
    uint32_t pad;
};
ReplyBlock gReplyBlock;
// Refers into the block, so what is written here is what Serve returns. Serve sets the result and
// batch_array words and leaves the version alone, so that stays as Start wrote it.
Reply& gReply = gReplyBlock.reply;
int32_t gNextId;
// Source of handles in the disc modes, where streamOpen opens no file and just counts up.
int32_t gOpenCount;
// Becomes nonzero once streamInitialise has fully succeeded; later calls then return at once and
// leave the queues and cache as they were built.
int gInitCount;
int gChildThread;
sceSifQueueData gRpcQueue;
sceSifServeData gRpcServer;
alignas(64) uint8_t gRpcBuffer[kReceiveBufferSize];

const char* ModeName(int32_t mode) { return mode == kNetwork ? "Network" : mode == kCd ? "CD" : "DVD"; }

// Moves a node from the free queue to the pending queue, filling its record on the way. Returns
// the new request id, or -1 when no node is free or streamInitialise has not built the queues yet.
int addRequestToQueue(int32_t handle, int32_t start, int32_t count, uint32_t dest, int32_t kind,
                      uint32_t flags, uint32_t callback, uint32_t user) {
    QueueNode* n = gArbiter.free ? popQueue(gArbiter.free) : nullptr;
    if (!n) {
        printf("addRequestToQueue: No free entries left\n");
        return -1;
    }
    auto* r = static_cast<ArbiterRequest*>(n->record);
    r->handle = handle;
    r->start_sector = start;
    r->sector_count = count;
    r->destination = dest;
    r->dest_kind = kind;
    r->request_id = gNextId++;
    r->bytes_delivered = 0;
    r->waiter = 0;
    r->flags = flags;
    r->callback = callback;
    r->user_data = callback ? user : 0;
    // Push before signalling: the request thread pops one node per signal, and a signal spent on
    // an empty queue would leave this node behind without one.
    pushQueue(gArbiter.pending, n);
    SignalSema(gArbiter.pending_count);
    return r->request_id;
}

void SendReadComplete(int32_t bytes, uint32_t callback, uint32_t user) {
    ReadComplete packet{};
    packet.bytes = uint32_t(bytes);
    packet.callback = callback;
    packet.user_data = user;
    // A result of 0 means the command was not accepted. The request thread retries every 100
    // microseconds without limit, because a dropped packet would leave the EE waiting for its
    // callback.
    while (sceSifSendCmd(kReadCompleteCommand, &packet, sizeof packet, nullptr, nullptr, 0) == 0)
        DelayThread(100);
}

// Reports a finished record: the callback first, then the waiting caller, so a waiter wakes only
// after the callback has run or its packet has been sent.
void Complete(ArbiterRequest* r) {
    if (r->callback) {
        if (r->flags & kLocalCaller)
            reinterpret_cast<ReadCallback>(::FromAddr<void>(r->callback))(r->bytes_delivered, r->user_data);
        else
            SendReadComplete(r->bytes_delivered, r->callback, r->user_data);
    }
    int waiter = r->waiter;
    // Cleared before the signal because the woken caller deletes the semaphore, and the record
    // must not keep its id.
    r->waiter = 0;
    if (waiter) SignalSema(waiter);
}

// Reads every sector of an ordinary request (the batch path does the same
// for each of its entries). False when the request was split and went back
// to the queue.
bool ServeOrdinary(QueueNode* n, ArbiterRequest* req) {
    // Trims the request by what the cache holds at its ends. When that covers everything,
    // sector_count is 0 and neither the split nor the disc read below happens.
    serveFromCache(req);
    // Taken after the trim and before the split, so restoring it undoes only what splitCheck
    // changed.
    ArbiterRequest before = *req;
    ArbiterRequest front;
    // With sectors 100-119 wanted and 108-111 cached, splitCheck delivers 108-111, `front` becomes
    // 100-107 and `req` keeps 112-119.
    if (req->sector_count > 0 && splitCheck(req, &front)) {
        // The part in front goes ahead of this one; the whole request still
        // completes once, when this part is done.
        if (addRequestToQueue(front.handle, front.start_sector, front.sector_count, front.destination,
                              front.dest_kind, front.flags, 0, 0) >= 0) {
            // Queued behind the front part, so it is served after it. This record keeps the id,
            // callback and waiter, while the front part has a new id and no callback. The node is
            // pending again, so the caller must neither complete nor free it.
            pushQueue(gArbiter.pending, n);
            SignalSema(gArbiter.pending_count);
            return false;
        }
        printf("processRequest: Could not add overlap request to queue\n");
        *req = before;  // read it all here instead
    }
    while (req->sector_count > 0) NETloadBuffer(req);
    return true;
}

void ServeBatch(ArbiterRequest* header) {
    ArbiterRequest* entries = gArbiter.batch[0];
    // A header counts its entries negatively (any int32, so in 64 bits).
    for (int32_t i = 0; i < -int64_t(header->sector_count) && i < gArbiter.batch_limit; ++i) {
        ArbiterRequest* e = &entries[i];
        serveFromCache(e);
        ArbiterRequest before = *e;
        ArbiterRequest front;
        // Repeats because the front part left in `e` may contain another cached buffer. Example:
        // the header counts -2 and entry 0 wants sectors 0-29 with 10-13 cached. Then k is 2,
        // entry 2 receives 14-29, the header becomes -3 and entry 0 shrinks to 0-9. The outer loop
        // rereads the header's count, so it reaches entry 2 as well.
        while (e->sector_count > 0 && splitCheck(e, &front)) {
            const int64_t k = -int64_t(header->sector_count);
            // The array is full, so the part behind has nowhere to go. The entry is put back as it
            // was before this split and read here in one stretch.
            if (k >= gArbiter.batch_limit) {
                printf("processRequest: Could not add overlap batch request to queue\n");
                *e = before;
                serveFromCache(e);
                break;
            }
            header->sector_count = int32_t(-(k + 1));
            entries[k] = *e;  // the part behind the buffer, at the end
            *e = front;
            // The copy at the end of the array took the callback along; clearing it here keeps it
            // from being called twice.
            e->callback = 0;
            e->user_data = 0;
            serveFromCache(e);
            before = *e;
        }
        while (e->sector_count > 0) NETloadBuffer(e);
        Complete(e);
    }
    SignalSema(gArbiter.batch_sema);
}

// Serves one record from the head of the pending queue. A positive sector_count is an ordinary
// read; a negative one is a batch header, and 0 goes the same way, runs no entries and completes
// with 0 bytes.
void processRequest() {
    QueueNode* n = popQueue(gArbiter.pending);
    if (!n) return;
    auto* req = static_cast<ArbiterRequest*>(n->record);
    // A popped record is no longer in the pending queue, so streamWaitForRequest finds it through
    // this pointer.
    gArbiter.current = req;
    if (req->sector_count > 0) {
        if (!ServeOrdinary(n, req)) {
            gArbiter.current = nullptr;
            return;
        }
    } else {
        ServeBatch(req);
    }
    Complete(req);
    gArbiter.current = nullptr;
    // Last, because addRequestToQueue may refill the record as soon as its node is free.
    pushQueue(gArbiter.free, n);
}

void ChildThread(void*) {
    for (;;) {
        // One signal stands for one queued node. The pause after a failed wait keeps this loop
        // from taking the processor.
        if (WaitSema(gArbiter.pending_count) != KE_OK) {
            DelayThread(1000);
            continue;
        }
        processRequest();
    }
}

// Builds the queues and the cache; false when memory ran out.
bool BuildState(int requests, int batch_entries, int cache_buffers, int sectors) {
    Arbiter& a = gArbiter;
    // Callers' threads and the request thread both work on the pending and free queues, so these
    // two are locked.
    a.pending = createQueue(true);
    a.free = createQueue(true);
    a.cache = createQueue(false);
    if (!a.pending || !a.free || !a.cache) return false;

    // Node i is tied to record i for good; the queues pass nodes around and the records stay in
    // place.
    auto* nodes = static_cast<QueueNode*>(AllocIop(uint32_t(requests) * sizeof(QueueNode)));
    auto* records = static_cast<ArbiterRequest*>(AllocIop(uint32_t(requests) * sizeof(ArbiterRequest)));
    if (!nodes || !records) {
        printf("createQueue: Out of memory\n");
        return false;
    }
    for (int i = 0; i < requests; ++i) {
        records[i] = ArbiterRequest{};
        nodes[i] = QueueNode{nullptr, nullptr, &records[i]};
        pushQueue(a.free, &nodes[i]);
    }

    uint32_t buffer_bytes = uint32_t(sectors) * kSectorSize;
    auto* bufs = static_cast<CacheBuffer*>(AllocIop(uint32_t(cache_buffers) * sizeof(CacheBuffer)));
    auto* cnodes = static_cast<QueueNode*>(AllocIop(uint32_t(cache_buffers) * sizeof(QueueNode)));
    auto* data = static_cast<uint8_t*>(AllocIop(uint32_t(cache_buffers) * buffer_bytes + 64));
    if (!bufs || !cnodes || !data) {
        printf("createQueue: Out of memory\n");
        return false;
    }
    // Rounds up to a 64-byte boundary. An address ending in 0x10 gives 64 - 16 = 48 bytes to skip;
    // an aligned one gives 64, which the outer mask turns into 0. At most 63 bytes are skipped,
    // which the 64 extra bytes above cover.
    uint8_t* aligned = data + ((64 - (::ToAddr(data) & 63)) & 63);
    for (int i = 0; i < cache_buffers; ++i) {
        // Buffer sizes are multiples of 2048, so aligning the first buffer aligns the others too.
        bufs[i] = CacheBuffer{-1, sectors, aligned + size_t(i) * buffer_bytes, -1, i};
        cnodes[i] = QueueNode{nullptr, nullptr, &bufs[i]};
        pushQueue(a.cache, &cnodes[i]);
    }
    a.requests = requests;
    a.cache_buffers = cache_buffers;
    a.sectors_per_buffer = sectors;

    // Starts at 0 because nothing is queued. Only `requests` nodes exist, so the count of pending
    // ones cannot pass this maximum.
    SemaParam count{SA_THFIFO, 0, 0, requests};
    a.pending_count = CreateSema(&count);
    if (a.pending_count <= 0) return false;

    if (batch_entries > 0) {
        uint32_t bytes = uint32_t(batch_entries) * sizeof(ArbiterRequest);
        a.batch[0] = static_cast<ArbiterRequest*>(AllocIop(bytes));
        a.batch[1] = static_cast<ArbiterRequest*>(AllocIop(bytes));
        if (!a.batch[0] || !a.batch[1]) {
            printf("createRequestQueue: Out of memory for batch control\n");
            // Batches are optional: BuildState still succeeds, batch_limit stays 0 so ServeBatch
            // runs no entries, and InitArbiter answers with a batch_array of 0.
            a.batch[0] = a.batch[1] = nullptr;
        } else {
            memset(a.batch[0], 0, bytes);
            memset(a.batch[1], 0, bytes);
            a.batch_limit = batch_entries;
        }
        SemaParam one{SA_THFIFO, 0, 1, 1};
        a.batch_sema = CreateSema(&one);
    }
    return true;
}

// ---- the remote service

void* Serve(int fno, void* data, int size) {
    const auto* w = static_cast<const int32_t*>(data);
    switch (fno) {
    case InitArbiter: {
        InitArgs a{};
        memcpy(&a, data, sizeof a);
        // Set before streamInitialise, which decides by the mode whether to bring up the drive.
        gMode = a.mode;
        printf("Spndl: InitArbiter set to \"%s\" mode\n", ModeName(gMode));
        gReply.result = streamInitialise(a.requests, a.batch_entries, a.cache_buffers, a.sectors_per_buffer);
        gReply.batch_array = gArbiter.batch[1] ? ::ToAddr(gArbiter.batch[1]) : 0;
        break;
    }
    case SpndlOpen: {
        char name[kReceiveBufferSize];
        // The name need not arrive terminated, so the search stops at the received size. A full
        // 512 bytes without a terminator is cut to 511 to leave room for one.
        size_t n = size > 0 ? strnlen(static_cast<const char*>(data), size_t(size)) : 0;
        if (n >= sizeof name) n = sizeof name - 1;
        memcpy(name, data, n);
        name[n] = '\0';
        gReply.result = streamOpen(name);
        break;
    }
    case SpndlReadFile: {
        ReadArgs a{};
        memcpy(&a, data, sizeof a);
        // Flags of 0 mark the callback as an EE address, which Complete sends back in a packet
        // instead of calling. The result is the request id, or -1.
        gReply.result = addRequestToQueue(a.handle, a.start_sector, a.sector_count, a.destination,
                                          a.dest_kind, 0, a.callback, a.user_data);
        break;
    }
    case SpndlWaitForRequest: {
        ReadArgs a{};
        memcpy(&a, data, sizeof a);
        StreamRequest r{a.start_sector, a.sector_count, a.destination, a.request_id, a.dest_kind};
        // With the wait flag set this blocks the service thread, so further remote calls are held
        // up until the read completes.
        gReply.result = streamWaitForRequest(a.handle, &r, int(a.callback));
        break;
    }
    case SpndlClose: gReply.result = streamClose(w[0]); break;
    // Origin 2 seeks to the end of the file, and the position reached is the size. The disc modes
    // have no file behind a handle and answer 0.
    case SpndlFileSize: gReply.result = gMode == kNetwork && w[0] >= 0 ? lseek(w[0], 0, 2) : 0; break;
    case SpndlStoreWord: gStoredWord = uint32_t(w[0]); break;
    default:
        printf("Spndl: Unknown Command Received %d\n", fno);
        gReply.result = -1;
        break;
    }
    return &gReplyBlock;
}

void RpcThread(void*) {
    printf("Starting %s IRX [v%d.%d]\n", kModuleName, 2, 2);
    sceSifInitRpc(0);
    // The queue is bound to the calling thread, so this has to run on the thread that enters
    // sceSifRpcLoop, which does not return.
    sceSifSetRpcQueue(&gRpcQueue, GetThreadId());
    sceSifRegisterRpc(&gRpcServer, kServer, &Serve, gRpcBuffer, nullptr, nullptr, &gRpcQueue);
    sceSifRpcLoop(&gRpcQueue);
}

// The exports start at index 4. ImportSpndl picks them by index and casts them back to their
// types, so the order here, the count of 9 and the indices there must change together.
void* const gEntries[] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    reinterpret_cast<void*>(&streamInitialise),
    reinterpret_cast<void*>(&streamOpen),
    reinterpret_cast<void*>(&streamQueueRead),
    reinterpret_cast<void*>(&streamWaitForRequest),
    reinterpret_cast<void*>(&streamClose),
};
const LibraryEntries gLibrary{"Spndl", kLibraryVersion, gEntries, 9};

// Resets the state, registers the library and starts the service thread. The request thread comes
// later, from the first successful streamInitialise, because the queue sizes are not known yet.
int Start(int, char**) {
    // A load starts from a clean module, as a fresh image on the IOP would.
    gArbiter = Arbiter{};
    gMode = kNetwork;
    gStoredWord = 0;
    gReply = Reply{0, 0, kVersion};
    gNextId = 1;
    gOpenCount = 0;
    gInitCount = 0;
    gChildThread = 0;
    if (RegisterLibraryEntries(&gLibrary) != KE_OK) {
        printf("start: %s Could not Register Library Entries\n", kModuleName);
        return NO_RESIDENT_END;
    }
    ThreadParam p{TH_C, 0, &RpcThread, kThreadStack, kRpcPriority};
    int t = CreateThread(&p);
    if (t <= 0 || StartThread(t, nullptr) != KE_OK) {
        printf("start: %s Could not start RPC Thread\n", kModuleName);
        // The module does not stay resident after this, so its entry table must not stay
        // registered.
        ReleaseLibraryEntries(&gLibrary);
        return NO_RESIDENT_END;
    }
    return RESIDENT_END;
}

}  // namespace

// ---- the library

int streamInitialise(int requests, int batch_entries, int cache_buffers, int sectors_per_buffer) {
    if (gInitCount > 0) return kInitOk;
    // The products are taken in 64 bits because they could overflow an int and slip under the
    // limit. 32 buffers of 32 sectors make exactly 2 MiB and pass; 33 are refused. At 44 bytes a
    // record, up to 47662 requests pass.
    if (requests < 1 || batch_entries < 0 || cache_buffers < 1 || sectors_per_buffer < 1 ||
        uint64_t(cache_buffers) * uint64_t(sectors_per_buffer) * kSectorSize > kMaxCacheBytes ||
        uint64_t(requests) > kMaxCacheBytes / sizeof(ArbiterRequest) ||
        uint64_t(batch_entries) > kMaxCacheBytes / sizeof(ArbiterRequest)) {
        printf("streamInitialise: Bad sizes [%d requests, %d batch, %d x %d sectors]\n", requests,
               batch_entries, cache_buffers, sectors_per_buffer);
        return kInitBadSizes;
    }
    // Network mode reads through file handles and needs no drive. In the other modes the drive is
    // initialised first, then told the media type, and sceCdDiskReady(0) blocks until it is ready.
    if (gMode != kNetwork) {
        if (!sceCdInit(SCECdINIT)) {
            printf("Could not initialise CD subsystem\n");
            return kInitCdFailed;
        }
        if (!sceCdMmode(gMode)) {
            printf("Could not select media type\n");
            return kInitMediaFailed;
        }
        if (sceCdDiskReady(0) != SCECdComplete) {
            printf("Disk was not ready\n");
            return kInitNotReady;
        }
    }
    if (!BuildState(requests, batch_entries, cache_buffers, sectors_per_buffer)) {
        // Drops the half-built state, so with no free queue addRequestToQueue answers -1 and
        // streamWaitForRequest finds nothing.
        gArbiter = Arbiter{};
        return kInitBadSizes;
    }
    // Created after BuildState because the thread waits on pending_count as soon as it runs.
    ThreadParam p{TH_C, 0, &ChildThread, kThreadStack, kChildPriority};
    gChildThread = CreateThread(&p);
    if (gChildThread <= 0 || StartThread(gChildThread, nullptr) != KE_OK) {
        printf("streamInitialise: Could not start child thread - Bad Thread id\n");
        return kInitNoThread;
    }
    // A failed call is not counted, so the next one goes through the whole setup again.
    ++gInitCount;
    return kInitOk;
}

int streamOpen(const char* name) {
    if (gMode != kNetwork) return ++gOpenCount;
    int fd = open(name, IOP_RDONLY);
    // A descriptor of 0 counts as a failure too, so callers get a positive handle or -1.
    if (fd <= 0) {
        printf("Spndl: Open \"%s\" Failed\n", name);
        return -1;
    }
    return fd;
}

// Does not read request->request_id. The id is the return value, and the caller must put it into
// the request before passing that to streamWaitForRequest.
int streamQueueRead(int handle, const StreamRequest* request, ReadCallback callback, uint32_t user) {
    uint32_t cb = callback ? ::ToAddr(reinterpret_cast<const void*>(callback)) : 0;
    return addRequestToQueue(handle, request->start_sector, request->sector_count, request->destination,
                             request->dest_kind, kLocalCaller, cb, user);
}

// Looks the id up in the record being served, then in the pending queue. Without `wait` it only
// polls: 1 means still outstanding, 0 finished. With `wait` it blocks until Complete signals and
// then returns 0; -1 means it could not wait.
int streamWaitForRequest(int, const StreamRequest* request, int wait) {
    int32_t id = request->request_id;
    ArbiterRequest* found = nullptr;
    if (gArbiter.current && gArbiter.current->request_id == id) found = gArbiter.current;
    if (!found && gArbiter.pending) {
        for (QueueNode* n = gArbiter.pending->head; n; n = n->next) {
            auto* r = static_cast<ArbiterRequest*>(n->record);
            if (r->request_id == id) {
                found = r;
                break;
            }
        }
    }
    // An id that was never issued also ends here, and looks the same as a finished request.
    if (!found) return 0;
    if (!wait) return 1;
    // A record holds one semaphore, so a second caller cannot wait for the same request.
    if (found->waiter) {
        printf("streamWaitForRequest: Request already contains semaphore %d\n", found->waiter);
        return -1;
    }
    SemaParam p{SA_THFIFO, 0, 0, 1};
    int sema = CreateSema(&p);
    if (sema <= 0) {
        printf("streamWaitForRequest: Could not allocate semaphore\n");
        return -1;
    }
    // From here Complete can signal. If it does so before WaitSema is reached, the semaphore keeps
    // the count and the wait returns at once.
    found->waiter = sema;
    WaitSema(sema);
    DeleteSema(sema);
    return 0;
}

int streamClose(int handle) {
    if (gMode != kNetwork || handle < 0) return 0;
    if (gArbiter.cache) {
        // A later open may be given the same descriptor number, and buffers still marked with it
        // would then supply the old file's sectors. They stay in the queue, marked empty.
        for (QueueNode* n = gArbiter.cache->head; n; n = n->next) {
            auto* b = static_cast<CacheBuffer*>(n->record);
            if (b->handle == handle) {
                b->first_sector = -1;
                b->handle = -1;
            }
        }
    }
    close(handle);
    return 0;
}

Library ImportSpndl() {
    Library lib;
    const LibraryEntries* e = ImportLibrary("Spndl", kLibraryVersion);
    // Leaves the members null when the library is absent or its table too short for index 8, so
    // importers should test loaded() before calling through it.
    if (!e || e->count < 9) return lib;
    lib.initialise = reinterpret_cast<decltype(lib.initialise)>(e->entries[4]);
    lib.open = reinterpret_cast<decltype(lib.open)>(e->entries[5]);
    lib.queue_read = reinterpret_cast<decltype(lib.queue_read)>(e->entries[6]);
    lib.wait_for_request = reinterpret_cast<decltype(lib.wait_for_request)>(e->entries[7]);
    lib.close = reinterpret_cast<decltype(lib.close)>(e->entries[8]);
    return lib;
}

}  // namespace iop::spndl

static ps2::IopModule spndl_module("SPNDL", &iop::spndl::Start, 24 * 1024);
