// The EE's remote calls to the sound library: one RPC per call to SDRDRV's
// server, waiting for the answer.
#include "base/align.h"
#include "ps2/sdremote.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "core/parts.h"
#include "libsd/sdrpc.h"
#include "ps2/console.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"

namespace {

namespace rpc = ps2::sdrpc;
// Each sceSdRemote call copies its variable arguments into one shared request block, sends it as a
// single blocking RPC and unpacks the answer from one shared reply block. A semaphore is held for
// the whole call, so the blocks belong to one caller at a time. Call binds to the server on first
// use and again after either reset function has cleared g_bound. Refused arguments and failed
// transport both come back as SCE_SD_ERR_ARGUMENT.
static_assert(kSdRemoteServer == rpc::kServer && kSdRemoteMaxBatch == rpc::kMaxBatch);
static_assert(rSdInit == rpc::kInit && rSdProcBatchEx == rpc::kProcBatchEx && rSdQuit == rpc::kQuit &&
              rSdStopTrans == rpc::kStopTrans && rSdClearEffectWorkArea == rpc::kClearEffectWorkArea);
static_assert(sizeof(sceSdBatch) == 8 && sizeof(sceSdEffectAttr) == 20);

sceSifClientData g_client;
bool g_bound = false;
int g_lock = -1;  // one call at a time: the buffers are shared
// SIF transfers work in 16-byte units, and 64 bytes is an EE cache line, so each block starts on a
// line of its own.
alignas(64) rpc::Request g_send;
alignas(64) rpc::Reply g_recv;

}  // namespace

// A new console, or a new IOP whose server is another: bind again.
void ps2::sdrpc::ResetRemote() {
    g_bound = false;
    g_lock = -1;
}
// The semaphore stays valid here, because it belongs to the EE's kernel and not to the IOP.
void ps2::sdrpc::ResetRemoteIop() { g_bound = false; }

namespace {

// The first caller creates the semaphore with count 1, so its own wait passes. The destructor
// signals when sceSdRemote returns, after the reply has been copied out.
struct Lock {
    Lock() {
        if (g_lock < 0) {
            SemaParam p{};
            p.initCount = 1;
            p.maxCount = 1;
            g_lock = CreateSema(&p);
        }
        if (g_lock >= 0) WaitSema(g_lock);
    }
    ~Lock() {
        if (g_lock >= 0) SignalSema(g_lock);
    }
};

constexpr int kHead = int(offsetof(rpc::Reply, data));
constexpr int kArgs = int(sizeof g_send.args);

// Sizes are rounded up to 16. An effect record going out sends 32 + 20 = 52, so 64 bytes; one
// coming back takes 16 + 20 = 36, so 48.
int Call(int fno, int send_data, int recv_data) {
    if (!g_bound) sceSdRemoteInit();
    int ssize = AlignUp(kArgs + send_data, 16);
    int rsize = AlignUp(kHead + recv_data, 16);
    if (sceSifCallRpc(&g_client, uint32_t(fno), 0, &g_send, ssize, &g_recv, rsize, nullptr, nullptr) < 0)
        return SCE_SD_ERR_ARGUMENT;
    return g_recv.result;
}

}  // namespace

// Must not take Lock: Call runs it with the semaphore already held, and waiting again would
// deadlock.
int sceSdRemoteInit() {
    if (g_bound && g_client.serve) return 0;
    sceSifInitRpc(0);
    for (;;) {
        memset(&g_client, 0, sizeof g_client);
        if (sceSifBindRpc(&g_client, rpc::kServer, 0) < 0) return -1;
        // A bind can succeed with no server registered yet, leaving serve null. It is then retried
        // about every millisecond, so this blocks until the module is up.
        if (g_client.serve) break;
        ps2::Tick until = ps2::Now() + ps2::MicrosToTicks(1000);
        while (ps2::Now() < until) ps2::SpinUntil(until);
    }
    g_bound = true;
    return 0;
}

int sceSdRemote(int, int func, ...) {
    Lock lock;
    va_list ap;
    va_start(ap, func);
    // Words a function doesn't use go out as zero, not as leftovers of the previous call.
    memset(g_send.args, 0, sizeof g_send.args);
    // Stands for an unknown function number and for arguments refused before any RPC is made.
    int result = SCE_SD_ERR_ARGUMENT;
    switch (func) {
    case rSdSetEffectAttr: {
        g_send.args[0] = uint32_t(va_arg(ap, int));
        const sceSdEffectAttr* e = va_arg(ap, const sceSdEffectAttr*);
        if (!e) break;
        memcpy(g_send.data, e, sizeof *e);
        result = Call(func, int(sizeof *e), 0);
        break;
    }
    case rSdGetEffectAttr: {
        g_send.args[0] = uint32_t(va_arg(ap, int));
        sceSdEffectAttr* e = va_arg(ap, sceSdEffectAttr*);
        if (!e) break;
        result = Call(func, 0, int(sizeof *e));
        memcpy(e, g_recv.data, sizeof *e);
        break;
    }
    case rSdProcBatch:
    case rSdProcBatchEx: {
        const sceSdBatch* b = va_arg(ap, const sceSdBatch*);
        uint32_t* returns = va_arg(ap, uint32_t*);
        uint32_t n = va_arg(ap, uint32_t);
        // The voice mask is passed for the Ex form alone; reading it otherwise would take an
        // argument the caller never gave.
        uint32_t voice = func == rSdProcBatchEx ? va_arg(ap, uint32_t) : 0;
        if (!b || n > uint32_t(rpc::kMaxBatch)) break;
        g_send.args[0] = n;
        g_send.args[1] = voice;
        memcpy(g_send.data, b, n * sizeof *b);
        uint32_t slots = n;
        // An entry for SD_VOICE_XXX returns one word per voice set in the 24-bit mask, any other
        // entry one word. With mask 0x7, two such entries and one plain one need 3 + 3 + 1 = 7
        // slots.
        if (func == rSdProcBatchEx) {
            slots = 0;
            for (uint32_t i = 0; i < n; ++i)
                slots += (b[i].entry & SD_VOICE_XXX) == SD_VOICE_XXX
                             ? uint32_t(__builtin_popcount(voice & 0xFFFFFF))
                             : 1u;
            if (slots > uint32_t(rpc::kMaxReturns)) break;
        }
        result = Call(func, int(n * sizeof *b), returns ? int(slots * 4) : 0);
        if (returns && result > 0) memcpy(returns, g_recv.data, size_t(result) * 4);
        break;
    }
    case rSdInit:
    case rSdQuit:
    case rSdSetParam:
    case rSdGetParam:
    case rSdSetSwitch:
    case rSdGetSwitch:
    case rSdSetAddr:
    case rSdGetAddr:
    case rSdSetCoreAttr:
    case rSdGetCoreAttr:
    case rSdClearEffectWorkArea:
    case rSdVoiceTrans:
    case rSdVoiceTransStatus:
    case rSdBlockTrans:
    case rSdBlockTransStatus:
    case rSdStopTrans: {
        // Plain word arguments: as many as the longest call takes.
        static const struct {
            // Needs a row for each case label above: a function without one would be sent with no
            // arguments.
            int func, count;
        } kCounts[] = {{rSdInit, 1},
                       {rSdQuit, 0},
                       {rSdSetParam, 2},
                       {rSdGetParam, 1},
                       {rSdSetSwitch, 2},
                       {rSdGetSwitch, 1},
                       {rSdSetAddr, 2},
                       {rSdGetAddr, 1},
                       {rSdSetCoreAttr, 2},
                       {rSdGetCoreAttr, 1},
                       {rSdClearEffectWorkArea, 3},
                       {rSdVoiceTrans, 5},
                       {rSdVoiceTransStatus, 2},
                       {rSdBlockTrans, 5},
                       {rSdBlockTransStatus, 2},
                       {rSdStopTrans, 1}};
        int count = 0;
        for (const auto& k : kCounts)
            if (k.func == func) count = k.count;
        for (int i = 0; i < count; ++i) g_send.args[i] = va_arg(ap, uint32_t);
        result = Call(func, 0, 0);
        break;
    }
    }
    va_end(ap);
    return result;
}
