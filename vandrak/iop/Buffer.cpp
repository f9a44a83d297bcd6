// Request buffering of the disc-read arbiter: queues, the read cache, disc
// and file reads into it, and delivery to the requester's memory.
#include "Buffer.h"

#include <algorithm>
#include <cstring>

#include "iop/cdvd.h"
#include "iop/ioman.h"
#include "iop/kernel.h"
#include "iop/libsd.h"
#include "iop/sif.h"
#include "ps2/addr.h"

namespace iop::spndl {

Arbiter gArbiter;
int32_t gMode;

namespace {

constexpr const char* kSourceName = "./Buffer";
constexpr int kSector = int(kSectorSize);

sceCdRMode gReadMode{255, 0, 0, 0};  // 255 retries, maximum speed, 2048-byte sectors
sceSifDmaData gDma;

bool DiscMode() { return gMode != kNetwork; }

// ---- delivery

struct Delivery {
    enum { kNone, kDma, kSound } what = kNone;
    unsigned dma_id = 0;
};

// False when the destination refused the data (nothing was written).
bool StartDelivery(const uint8_t* src, uint32_t dest, uint32_t bytes, int32_t kind, Delivery* d) {
    d->what = Delivery::kNone;
    if (bytes == 0 && kind != kDestSound4 && kind != kDestSound2) return true;
    switch (kind) {
    case kDestIop: memcpy(::FromAddr<uint8_t>(dest), src, bytes); return true;
    case kDestSound4:
    case kDestSound2: {
        bool four = kind == kDestSound4;
        if ((dest & 15) != 0 || bytes == 0) {
            printf("%s:line %d\n", kSourceName, four ? 65 : 99);
            return false;
        }
        sceSdVoiceTransStatus(1, SD_TRANS_STATUS_WAIT);
        int r;
        while ((r = sceSdVoiceTrans(1, SD_TRANS_MODE_WRITE, const_cast<uint8_t*>(src), dest, bytes)) ==
               SCE_SD_ERR_BUSY) {}
        if (four ? r == SCE_SD_ERR_TRANS_IO : r < 0) {
            printf("%s:line %d\n", kSourceName, four ? 75 : 109);
            return false;
        }
        d->what = Delivery::kSound;
        return true;
    }
    default: {
        gDma = sceSifDmaData{::ToAddr(src), dest, int(bytes), 0};
        unsigned id = 0;
        while (id == 0) {
            int state;
            CpuSuspendIntr(&state);
            id = sceSifSetDma(&gDma, 1);
            CpuResumeIntr(state);
        }
        d->what = Delivery::kDma;
        d->dma_id = id;
        return true;
    }
    }
}

void WaitDelivery(Delivery* d) {
    if (d->what == Delivery::kDma) {
        while (sceSifDmaStat(d->dma_id) >= 0) DelayThread(100);
    } else if (d->what == Delivery::kSound) {
        sceSdVoiceTransStatus(1, SD_TRANS_STATUS_WAIT);
    }
    d->what = Delivery::kNone;
}

bool Deliver(const uint8_t* src, uint32_t dest, uint32_t bytes, int32_t kind) {
    Delivery d;
    bool ok = StartDelivery(src, dest, bytes, kind, &d);
    WaitDelivery(&d);
    return ok;
}

// ---- disc reads

// Reads until the drive has done it without error, waiting for the drive to
// be ready again after each failure. A range the drive keeps failing on
// (such as one past the end of the disc) is given up after a number of
// tries, so that one bad request cannot stop every other reader.
constexpr int kReadAttempts = 16;

bool CdRead(uint32_t lsn, uint32_t sectors, uint8_t* buf) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (sceCdRead(lsn, sectors, buf, &gReadMode)) {
            sceCdSync(0);
            if (sceCdGetError() == SCECdErNO) return true;
        }
        while (sceCdDiskReady(0) != SCECdComplete) DelayThread(100);
        DelayThread(100);
    }
    printf("NETloadBuffer: Read Failed LSN:%8u x %u\n", lsn, sectors);
    return false;
}

bool Matches(const CacheBuffer* b, const ArbiterRequest* req) {
    if (b->first_sector < 0) return false;
    return DiscMode() || b->handle == req->handle;
}

CacheBuffer* Buf(QueueNode* n) { return static_cast<CacheBuffer*>(n->record); }

void MakeRecent(QueueNode* n) {
    unlinkQueue(gArbiter.cache, n);
    pushQueue(gArbiter.cache, n);
}

}  // namespace

// ---- queues

void* AllocIop(uint32_t bytes) {
    int state;
    CpuSuspendIntr(&state);
    void* p = AllocSysMemory(ALLOC_FIRST, int(bytes), nullptr);
    CpuResumeIntr(state);
    return p;
}

Queue* createQueue(bool locked) {
    auto* q = static_cast<Queue*>(AllocIop(sizeof(Queue)));
    if (!q) {
        printf("createQueue: Out of memory\n");
        return nullptr;
    }
    *q = Queue{nullptr, nullptr, 0};
    if (locked) {
        SemaParam p{SA_THFIFO, 0, 1, 1};
        q->lock = CreateSema(&p);
        if (q->lock <= 0) {
            printf("createQueue: Problem creating semaphore\n");
            FreeSysMemory(q);
            return nullptr;
        }
    }
    return q;
}

namespace {
bool Lock(Queue* q) { return q->lock == 0 || WaitSema(q->lock) == KE_OK; }
void Unlock(Queue* q) {
    if (q->lock) SignalSema(q->lock);
}
void Link(Queue* q, QueueNode* n) {
    n->next = nullptr;
    n->prev = q->tail;
    if (q->tail)
        q->tail->next = n;
    else
        q->head = n;
    q->tail = n;
}
void Unlink(Queue* q, QueueNode* n) {
    if (n->prev)
        n->prev->next = n->next;
    else
        q->head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        q->tail = n->prev;
    n->next = n->prev = nullptr;
}
}  // namespace

void pushQueue(Queue* q, QueueNode* n) {
    if (!Lock(q)) return;
    Link(q, n);
    Unlock(q);
}

QueueNode* popQueue(Queue* q) {
    if (!Lock(q)) return nullptr;
    QueueNode* n = q->head;
    if (n) Unlink(q, n);
    Unlock(q);
    return n;
}

void unlinkQueue(Queue* q, QueueNode* n) {
    if (!Lock(q)) return;
    Unlink(q, n);
    Unlock(q);
}

// ---- the cache

void serveFromCache(ArbiterRequest* req) {
    QueueNode* n = gArbiter.cache->tail;
    while (n && req->sector_count > 0) {
        CacheBuffer* b = Buf(n);
        if (!Matches(b, req)) {
            n = n->prev;
            continue;
        }
        // Sector arithmetic in 64 bits: a request may name any int32 sector.
        const int64_t off = int64_t(req->start_sector) - b->first_sector;
        if (off >= 0 && off < b->size) {
            const int32_t k = int32_t(std::min<int64_t>(b->size - off, req->sector_count));
            uint32_t bytes = uint32_t(k) * kSectorSize;
            bool ok = Deliver(b->buffer + size_t(off) * kSector, req->destination, bytes, req->dest_kind);
            req->start_sector += k;
            req->destination += bytes;
            if (ok) req->bytes_delivered += int32_t(bytes);
            req->sector_count -= k;
        } else if (off < 0 && req->sector_count + off >= 1 && req->sector_count + off <= b->size) {
            // The request ends inside this buffer: its tail comes from here,
            // its front stays to be read.
            const int32_t k = int32_t(req->sector_count + off);
            uint32_t bytes = uint32_t(k) * kSectorSize;
            bool ok =
                Deliver(b->buffer, req->destination + uint32_t(-off) * kSectorSize, bytes, req->dest_kind);
            req->sector_count -= k;
            if (ok) req->bytes_delivered += int32_t(bytes);
        } else {
            n = n->prev;
            continue;
        }
        MakeRecent(n);
        n = gArbiter.cache->tail;
    }
}

bool splitCheck(ArbiterRequest* req, ArbiterRequest* front) {
    for (QueueNode* n = gArbiter.cache->tail; n; n = n->prev) {
        CacheBuffer* b = Buf(n);
        if (!Matches(b, req)) continue;
        const int64_t buf_end = int64_t(b->first_sector) + b->size;
        const int64_t req_end = int64_t(req->start_sector) + req->sector_count;
        if (!(req->start_sector < b->first_sector && req_end > buf_end)) continue;
        uint32_t lead = uint32_t(int64_t(b->first_sector) - req->start_sector);
        bool ok = Deliver(b->buffer, req->destination + lead * kSectorSize, uint32_t(b->size) * kSectorSize,
                          req->dest_kind);
        *front = *req;
        front->sector_count = int32_t(lead);
        uint32_t advance = uint32_t(buf_end - req->start_sector) * kSectorSize;
        req->start_sector = int32_t(buf_end);
        req->sector_count = int32_t(req_end - buf_end);
        req->destination += advance;
        req->bytes_delivered += int32_t(ok ? advance : lead * kSectorSize);
        return true;
    }
    return false;
}

void NETloadBuffer(ArbiterRequest* req) {
    QueueNode* n = popQueue(gArbiter.cache);
    pushQueue(gArbiter.cache, n);
    CacheBuffer* b = Buf(n);
    int32_t count = std::min(req->sector_count, b->size);
    int32_t rest = b->size - count;
    uint32_t bytes = uint32_t(count) * kSectorSize;
    bool filled = true;        // the buffer holds what it should
    bool first_ok = true;      // the requested part was read
    bool unreachable = false;  // the seek failed: later sectors lie further on
    Delivery d;

    b->first_sector = -1;  // nothing valid while it is being filled
    if (DiscMode()) {
        sceCdSync(0);
        if (count > 0) {
            if (CdRead(uint32_t(req->start_sector), uint32_t(count), b->buffer))
                first_ok = StartDelivery(b->buffer, req->destination, bytes, req->dest_kind, &d);
            else
                filled = first_ok = false;
        }
        if (rest > 0 && filled &&
            !CdRead(uint32_t(req->start_sector + count), uint32_t(rest), b->buffer + bytes))
            filled = false;
    } else {
        // The IOP's seek takes an int: a sector whose offset does not fit
        // cannot be reached, and nothing is read from wherever the file was.
        int64_t offset = int64_t(req->start_sector) * kSector;
        int r = offset >= 0 && offset <= INT32_MAX ? lseek(req->handle, int(offset), 0) : -1;
        if (r < 0) {
            printf("NETloadBuffer: Seek Failed %d [h=%d] %8d of %8lld LSN:%8d to 0x%08x\n", r, req->handle,
                   int(bytes), static_cast<long long>(int64_t(req->sector_count) * kSector),
                   req->start_sector, ::ToAddr(b->buffer));
            filled = first_ok = false;
            unreachable = true;
        } else if (count > 0) {
            if (read(req->handle, b->buffer, int(bytes)) < 0) {
                printf("NETloadBuffer: read 1 Failed\n");
                filled = first_ok = false;
            } else {
                first_ok = StartDelivery(b->buffer, req->destination, bytes, req->dest_kind, &d);
            }
        }
        if (r >= 0 && rest > 0 && read(req->handle, b->buffer + bytes, rest * kSector) < 0) {
            printf("NETloadBuffer: read 3 Failed\n");
            filled = false;
        }
    }
    if (filled) {
        b->handle = req->handle;
        b->first_sector = req->start_sector;
    } else {
        b->handle = -1;
    }
    WaitDelivery(&d);
    if (unreachable) {
        // Every later sector of the request lies further on in the same
        // file, out of reach as well: the request ends here instead of
        // failing piece by piece (a huge count took hours).
        req->sector_count = 0;
        return;
    }
    // A failed read or refused delivery still moves the request on, but
    // what did not arrive is not counted as delivered.
    const int64_t next = int64_t(req->start_sector) + count;
    req->destination += bytes;
    if (first_ok) req->bytes_delivered += int32_t(bytes);
    req->sector_count -= count;
    if (next > INT32_MAX) {
        // No sector further on has a number: nothing more can be read.
        req->sector_count = 0;
        return;
    }
    req->start_sector = int32_t(next);
}

}  // namespace iop::spndl
