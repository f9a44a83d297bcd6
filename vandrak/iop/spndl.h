// SPNDL's library for other IOP modules: the `Spndl` exports, reached
// through the IOP's library import so that a module that uses them works
// only once SPNDL is loaded.
#pragma once
#include <cstdint>

#include "spndl_protocol.h"

namespace iop::spndl {

// The shared layouts and codes, under the same names on the IOP.
using namespace ::spndl;

// What streamQueueRead reads of a request (five words, as words 1-5 of an
// EE read).
struct StreamRequest {
    int32_t start_sector;
    int32_t sector_count;
    uint32_t destination;
    int32_t request_id;  // streamWaitForRequest looks for this id
    int32_t dest_kind;
};
static_assert(sizeof(StreamRequest) == 20);

// Called on the arbiter's request thread when a read is complete.
using ReadCallback = void (*)(int32_t bytes, uint32_t user);

// streamInitialise results.
enum {
    kInitOk = 0,
    kInitNoThread = -1,
    kInitCdFailed = -2,
    kInitMediaFailed = -3,
    kInitNotReady = -4,
    kInitBadSizes = -5,
};

// The exports, entries 4-8 of the library.
int streamInitialise(int requests, int batch_entries, int cache_buffers, int sectors_per_buffer);
int streamOpen(const char* name);
int streamQueueRead(int handle, const StreamRequest* request, ReadCallback callback, uint32_t user);
int streamWaitForRequest(int handle, const StreamRequest* request, int wait);
int streamClose(int handle);

// The library as an importer sees it; every member is null when SPNDL is
// not loaded.
struct Library {
    decltype(&streamInitialise) initialise = nullptr;
    decltype(&streamOpen) open = nullptr;
    decltype(&streamQueueRead) queue_read = nullptr;
    decltype(&streamWaitForRequest) wait_for_request = nullptr;
    decltype(&streamClose) close = nullptr;
    bool loaded() const { return initialise != nullptr; }
};
Library ImportSpndl();

}  // namespace iop::spndl
