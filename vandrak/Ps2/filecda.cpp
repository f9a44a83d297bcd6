/*
 * Queues disc reads on the IOP's SPNDL server over SIF RPC and passes their completions on to the
 * caller's callback. Init must come first: it installs the completion handler, binds the RPC
 * client and starts the arbiter. ReadFile sends the callback and request addresses along, and the
 * completion command brings them back, so the request must stay alive until then.
 */
#include "Ps2/filecda.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"
#include "spndl_protocol.h"

CFileCDA* CFileCDA::_instance = nullptr;

namespace {

constexpr int kCmdBufferEntries = 32;
sceSifCmdData gCmdBuffer[kCmdBufferEntries];
sceSifClientData gClient;
alignas(64) u32 gArgs[8];
alignas(64) u32 gResult[4];

// A read id SPNDL has not answered yet. The completion may come in before
// the call returns; it clears the id, and the answer must not set it again.
constexpr u32 kIdAwaitingAnswer = 0xFFFFFFFF;

u32 CodeAddr(CdaCallback f) { return f ? ToAddr(reinterpret_cast<const void*>(f)) : 0; }

CdaCallback CodeAt(u32 a) {
    return a ? reinterpret_cast<CdaCallback>(reinterpret_cast<uintptr_t>(FromAddr<void>(a))) : nullptr;
}

// Mode 0 makes the RPC wait for its reply, so the result can be read at once. All calls share one
// pair of buffers, so they must not overlap.
int Call(u32 fno, int sendBytes) {
    u32* args = UNCACHED(gArgs);
    u32* result = UNCACHED(gResult);
    std::memset(result, 0, sizeof gResult);
    sceSifCallRpc(&gClient, fno, 0, args, sendBytes, result, sizeof gResult, nullptr, nullptr);
    return i32(result[0]);
}

}  // namespace

CFileCDA* CFileCDA::Instance() {
    if (!_instance) _instance = new CFileCDA;
    return _instance;
}

bool CFileCDA::Init(u32 mode) {
    int was = DIntr();
    sceSifSetCmdBuffer(gCmdBuffer, kCmdBufferEntries);
    sceSifAddCmdHandler(spndl::kReadCompleteCommand, FileArbiterCallback, nullptr);
    if (was) EIntr();

    gClient = sceSifClientData{};
    for (;;) {
        if (sceSifBindRpc(&gClient, spndl::kServer, 0) < 0) {
            std::printf("Error in bind\n");
            std::exit(-1);
        }
        // A bind can succeed before the server is registered, leaving serve null; it is then
        // retried after a short delay.
        if (gClient.serve) break;
        for (int i = 0; i < 10000; ++i) (void)GetCop0Count();
    }

    spndl::InitArgs init{i32(mode), 32, 0, 8, 32};
    std::memcpy(UNCACHED(gArgs), &init, sizeof init);
    return Call(spndl::InitArbiter, sizeof init) == 0;
}

void CFileCDA::Shutdown() {
    int was = DIntr();
    sceSifRemoveCmdHandler(spndl::kReadCompleteCommand);
    if (was) EIntr();
}

bool CFileCDA::ReadFile(_cdaHandle handle, _OverlappedData* request, CdaCallback callback) {
    if (handle == -1) return false;
    spndl::ReadArgs args{handle, i32(request->mSector), i32(request->mCount), request->mDest,
                         0,      request->mKind,        CodeAddr(callback),   ToAddr(request)};
    std::memcpy(UNCACHED(gArgs), &args, sizeof args);
    request->mId = kIdAwaitingAnswer;
    i32 id = Call(spndl::SpndlReadFile, sizeof args);
    // SPNDL's ids start at 1; -1 means it had no room for the read.
    bool queued = id > 0;
    // With interrupts off, a completion cannot slip in between the test of mId and the write.
    int was = DIntr();
    if (!queued)
        request->mId = 0;
    else if (request->mId == kIdAwaitingAnswer)
        request->mId = u32(id);
    if (was) EIntr();
    return queued;
}

// Runs in the SIF command interrupt, and so does the callback, which must be fit for that. A read
// queued without a callback carries address 0 and ends here silently.
void FileArbiterCallback(void* packet, void*) {
    spndl::ReadComplete done;
    std::memcpy(&done, packet, sizeof done);
    if (CdaCallback callback = CodeAt(done.callback)) callback(done.bytes, FromAddr<void>(done.user_data));
}
