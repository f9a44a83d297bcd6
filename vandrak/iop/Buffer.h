// The arbiter's request buffering: request records and their queues, the
// read cache in front of the disc, the reads that fill it and the deliveries
// into EE, IOP and sound memory.
#pragma once
#include <cstdint>

#include "spndl.h"

namespace iop::spndl {

// One read, the unit of the request queue (eleven words).
struct ArbiterRequest {
    int32_t handle;        // file handle (Network mode)
    int32_t start_sector;  // advanced as data is delivered
    int32_t sector_count;  // sectors still to deliver; <= 0: batch header
    uint32_t destination;  // advanced as data is delivered
    int32_t request_id;
    int32_t dest_kind;
    int32_t bytes_delivered;
    uint32_t flags;     // kLocalCaller: the callback is an IOP function
    uint32_t callback;  // 0 = none
    uint32_t user_data;
    int32_t waiter;  // semaphore of a waiting caller, or 0
};
static_assert(sizeof(ArbiterRequest) == 44);
constexpr uint32_t kLocalCaller = 8;

// Doubly linked queue; records go in at the tail and out at the head.
struct QueueNode {
    QueueNode* next;
    QueueNode* prev;
    void* record;
};
struct Queue {
    QueueNode* head;
    QueueNode* tail;
    int lock;  // 0: unlocked queue
};

// Null when out of memory (reported).
Queue* createQueue(bool locked);
void pushQueue(Queue* q, QueueNode* n);
QueueNode* popQueue(Queue* q);
// Takes `n` out of wherever it sits in `q`.
void unlinkQueue(Queue* q, QueueNode* n);

struct CacheBuffer {
    int32_t first_sector;  // -1 = empty
    int32_t size;          // sectors
    uint8_t* buffer;
    int32_t handle;  // -1 = none
    int32_t index;
};

// The arbiter, one static instance.
struct Arbiter {
    Queue* pending;
    Queue* free;
    Queue* cache;  // least recently used at the head
    ArbiterRequest* current;
    int pending_count;  // semaphore: one signal per queued request
    ArbiterRequest* batch[2];
    int batch_limit;
    int batch_sema;
    int requests;
    int cache_buffers;
    int sectors_per_buffer;
};

extern Arbiter gArbiter;
extern int32_t gMode;

// System memory with interrupts disabled; null when there is none.
void* AllocIop(uint32_t bytes);

// Cache walks. serveFromCache delivers what the cache holds of the
// request's ends; splitCheck delivers a buffer lying strictly inside the
// request and hands the part in front of it back in `front`.
void serveFromCache(ArbiterRequest* req);
bool splitCheck(ArbiterRequest* req, ArbiterRequest* front);
// One disc read into the least recently used buffer, delivering its first
// part to the request and reading ahead into the rest.
void NETloadBuffer(ArbiterRequest* req);

}  // namespace iop::spndl
