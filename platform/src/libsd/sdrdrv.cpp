// The console's sound modules as the programs load them: LIBSD (the
// library itself is always linked; loading it registers it) and SDRDRV,
// which needs it and whose RPC server carries the EE's remote calls into it.
#include <cstring>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "iop/sif.h"
#include "libsd/sdrpc.h"
#include "ps2/addr.h"
#include "ps2/iopmodule.h"

namespace iop::sdrdrv {
namespace {

using ps2::sdrpc::Reply;
using ps2::sdrpc::Request;

sceSifQueueData g_queue;
sceSifServeData g_server;
// Receives one request at a time; Serve reads its arguments from here.
alignas(64) uint8_t g_buffer[sizeof(Request)];
// Static because Serve returns its address, and the RPC layer reads the reply after Serve has
// ended.
alignas(64) uint8_t g_reply[sizeof(Reply)];

// Zero stays null instead of becoming a pointer to the start of memory, so the library's own null
// tests still work.
uint8_t* Iop(uint32_t a) { return a ? ::FromAddr<uint8_t>(a) : nullptr; }

// Runs one library call on the server's thread. Calls without a result give 0, and an unknown
// number gives SCE_SD_ERR_ARGUMENT.
int Call(int fno, const Request& q, Reply& r) {
    const uint32_t* a = q.args;
    switch (fno) {
    case ps2::sdrpc::kInit: return sceSdInit(int(a[0]));
    case ps2::sdrpc::kQuit: return sceSdQuit();
    case ps2::sdrpc::kSetParam: sceSdSetParam(uint16_t(a[0]), uint16_t(a[1])); return 0;
    case ps2::sdrpc::kGetParam: return sceSdGetParam(uint16_t(a[0]));
    case ps2::sdrpc::kSetSwitch: sceSdSetSwitch(uint16_t(a[0]), a[1]); return 0;
    case ps2::sdrpc::kGetSwitch: return int(sceSdGetSwitch(uint16_t(a[0])));
    case ps2::sdrpc::kSetAddr: sceSdSetAddr(uint16_t(a[0]), a[1]); return 0;
    case ps2::sdrpc::kGetAddr: return int(sceSdGetAddr(uint16_t(a[0])));
    case ps2::sdrpc::kSetCoreAttr: sceSdSetCoreAttr(uint16_t(a[0]), uint16_t(a[1])); return 0;
    case ps2::sdrpc::kGetCoreAttr: return sceSdGetCoreAttr(uint16_t(a[0]));
    case ps2::sdrpc::kSetEffectAttr: {
        sceSdEffectAttr e;
        memcpy(&e, q.data, sizeof e);
        return sceSdSetEffectAttr(int(a[0]), &e);
    }
    case ps2::sdrpc::kGetEffectAttr: {
        // Zeroed because a bad core number makes the library leave it untouched; the reply then
        // carries zeros.
        sceSdEffectAttr e{};
        sceSdGetEffectAttr(int(a[0]), &e);
        memcpy(r.data, &e, sizeof e);
        return 0;
    }
    case ps2::sdrpc::kClearEffectWorkArea: return sceSdClearEffectWorkArea(int(a[0]), int(a[1]), int(a[2]));
    case ps2::sdrpc::kProcBatch:
    case ps2::sdrpc::kProcBatchEx: {
        uint32_t n = a[0];
        // Checked before the copy, since b holds kMaxBatch commands and n comes from the caller.
        if (n > uint32_t(ps2::sdrpc::kMaxBatch)) return SCE_SD_ERR_ARGUMENT;
        sceSdBatch b[ps2::sdrpc::kMaxBatch];
        memcpy(b, q.data, n * sizeof(sceSdBatch));
        // Counts the results the batch can produce before any of it runs, since the library writes
        // them without a limit. In the extended form, one plain command and two for all voices in
        // mask 7 need 1 + 3 + 3 = 7 slots.
        uint32_t slots = 0;
        for (uint32_t i = 0; i < n; ++i)
            slots += (b[i].entry & SD_VOICE_XXX) == SD_VOICE_XXX && fno == ps2::sdrpc::kProcBatchEx
                         ? uint32_t(__builtin_popcount(a[1] & 0xFFFFFF))
                         : 1u;
        if (slots > uint32_t(ps2::sdrpc::kMaxReturns)) return SCE_SD_ERR_ARGUMENT;
        uint32_t* ret = reinterpret_cast<uint32_t*>(r.data);
        int done =
            fno == ps2::sdrpc::kProcBatch ? sceSdProcBatch(b, ret, n) : sceSdProcBatchEx(b, ret, n, a[1]);
        // Tells how many entries of the data were filled, which is fewer than expected if a
        // command was unknown.
        r.count = uint32_t(done);
        return done;
    }
    case ps2::sdrpc::kVoiceTrans:
        return sceSdVoiceTrans(int16_t(a[0]), uint16_t(a[1]), Iop(a[2]), a[3], a[4]);
    // A waiting status call blocks this thread, and with it every later request, until the
    // transfer ends.
    case ps2::sdrpc::kVoiceTransStatus: return sceSdVoiceTransStatus(int16_t(a[0]), int16_t(a[1]));
    case ps2::sdrpc::kBlockTrans:
        return sceSdBlockTrans(int16_t(a[0]), uint16_t(a[1]), Iop(a[2]), a[3], Iop(a[4]));
    case ps2::sdrpc::kBlockTransStatus: return int(sceSdBlockTransStatus(int16_t(a[0]), int16_t(a[1])));
    case ps2::sdrpc::kStopTrans: return int(sceSdStopTrans(int16_t(a[0])));
    }
    return SCE_SD_ERR_ARGUMENT;
}

void* Serve(int fno, void* data, int) {
    const Request& q = *static_cast<const Request*>(data);
    Reply& r = *reinterpret_cast<Reply*>(g_reply);
    // The buffer is reused, so results of the previous call must not remain in it.
    memset(&r, 0, sizeof r);
    r.result = Call(fno, q, r);
    return &r;
}

void Thread(void*) {
    sceSifInitRpc(0);
    // The queue belongs to the calling thread, so this must run on the thread that enters the
    // loop. The server is registered on it before the loop starts to take requests.
    sceSifSetRpcQueue(&g_queue, GetThreadId());
    sceSifRegisterRpc(&g_server, ps2::sdrpc::kServer, &Serve, g_buffer, nullptr, nullptr, &g_queue);
    sceSifRpcLoop(&g_queue);
}

// The library's registration: what SDRDRV imports.
void* const g_libsd_entries[] = {nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void*>(&sceSdInit)};
// The name and version are what Start asks for, and the 5 is the length of the entry table; they
// have to change together.
const LibraryEntries g_libsd{"libsd", 0x101, g_libsd_entries, 5};

int Start(int, char**) {
    // LIBSD must have been started before, as StartLibsd makes the registration looked for here.
    if (!ImportLibrary("libsd", 0x101)) {
        Kprintf("SDRDRV: libsd is not loaded\n");
        return NO_RESIDENT_END;
    }
    ThreadParam p{TH_C, 0, &Thread, 0x1000, 24};
    int t = CreateThread(&p);
    // The module stays resident only if its server thread runs, because that thread does all its
    // work.
    if (t <= 0 || StartThread(t, nullptr) != KE_OK) return NO_RESIDENT_END;
    return RESIDENT_END;
}

int StartLibsd(int, char**) {
    return RegisterLibraryEntries(&g_libsd) == KE_OK ? RESIDENT_END : NO_RESIDENT_END;
}

}  // namespace
}  // namespace iop::sdrdrv

static ps2::IopModule libsd_module("LIBSD", &iop::sdrdrv::StartLibsd, 12 * 1024);
static ps2::IopModule sdrdrv_module("SDRDRV", &iop::sdrdrv::Start, 8 * 1024);
