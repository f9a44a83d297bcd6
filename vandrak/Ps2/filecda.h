// The EE client of SPNDL, the IOP's disc-read arbiter: the stream manager's
// asynchronous reads go through it, and SPNDL reports each finished read by
// a SIF command that calls the reader's callback in interrupt context.
#pragma once
#include <cstddef>

#include "types.h"

using _cdaHandle = i32;

// One asynchronous read of a client.
struct _OverlappedData {
    u32 mSector;       // first disc sector
    u32 mCount;        // sectors
    u32 mDest;         // destination address
    volatile u32 mId;  // non-zero while the read is in flight
    i32 mKind;         // 0 = EE memory, 2 = sound memory
};
static_assert(sizeof(_OverlappedData) == 20);
static_assert(offsetof(_OverlappedData, mId) == 12);

// Called in interrupt context with the bytes delivered and the request.
using CdaCallback = void (*)(u32 bytes, void* user);

class CFileCDA {
public:
    static CFileCDA* Instance();

    // Installs the completion handler, binds SPNDL's service and starts the
    // arbiter in `mode` (1 CD, 2 DVD). A failed bind ends the program; a
    // refused start gives false.
    bool Init(u32 mode);
    void Shutdown();
    // Queues a read; its completion calls callback(bytes, request). False
    // (and the request's id 0) when the handle is -1 or SPNDL refuses it.
    bool ReadFile(_cdaHandle handle, _OverlappedData* request, CdaCallback callback);
    void CloseFile(_cdaHandle) {}

    static CFileCDA* _instance;
};

// The handler of SPNDL's completion command.
void FileArbiterCallback(void* packet, void*);
