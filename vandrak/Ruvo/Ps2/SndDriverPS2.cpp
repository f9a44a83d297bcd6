/*
 * Talks to TVSND on the IOP through SIF RPC. Voice changes gather as records in one of two send
 * buffers, and Tick sends them as a batch without waiting; a direct command flushes the batch,
 * goes out alone and waits. Results, sounding voices and the batch frame are all read from one
 * shared reply buffer, so a result has to be taken before the next command overwrites it.
 * DownloadImage must bind the server first, because the send primitives do nothing until then.
 * Clients move from the free lists to the active list when lent out, and AddToFreeList takes them
 * back.
 */
#include "SndDriverPS2.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/align.h"
#include "../Common/SndFile.h"
#include "../Common/SndPool.h"
#include "SndBufferClient.h"
#include "SndBufferMixin.h"
#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"

namespace Ruvo {

uint32_t CSndDriver::_currentFrame = 0;

namespace {

constexpr uint32_t kCopyLimit = 8184;
// Leaves room to close a batch: at most 8172 bytes of old data and payload, plus a 4-byte header,
// make 8176; the 8-byte frame record makes 8184, and rounding to 16 gives exactly 8192.
constexpr uint32_t kBatchLimit = 8176;
constexpr uint32_t kVersion = 0x328;
constexpr int kSlots = 48;
// Reply words 156 to 203 are 48 words, as many as kSlots; GetVoiceStatus looks for voice handles
// in them.
constexpr int kSoundingFirst = 156, kSoundingLast = 203;

sceSifClientData gClient;
// One buffer can be filled while the other is still being sent. The alignment matches the 64-byte
// cache line, so cache operations on a buffer do not touch its neighbours.
alignas(64) uint8_t gSend[2][CSndDriver::kSendBufferSize];
uint32_t gIndex = 0;
uint32_t gRecords = 0;
uint32_t gUsed = 0;
alignas(64) uint32_t gReply[CSndDriver::kReplySize / 4];
sceSifDmaData gDma;
bool gDropReported = false;

void Append(const void* data, unsigned n) {
    if (n) std::memcpy(gSend[gIndex] + gUsed, data, n);
    gUsed += n;
}

void Dropped() {
    if (gDropReported) return;
    gDropReported = true;
    std::printf("Ruvo: TVSND send buffer full, records dropped\n");
}

void EmptySendState() {
    gUsed = 0;
    gRecords = 0;
    gIndex = 0;
}

}  // namespace

// ---- send primitives

bool CSndDriver::RpcBound() { return gClient.serve != nullptr; }
const uint32_t* CSndDriver::RpcReply() { return gReply; }

void CSndDriver::RpcReset() {
    gClient = sceSifClientData{};
    EmptySendState();
    std::memset(gReply, 0, sizeof gReply);
    _currentFrame = 0;
    gDropReported = false;
}

void CSndDriver::RpcCopy(const void* data, unsigned n) {
    if (!RpcBound()) return;
    if (gUsed + n < kCopyLimit)
        Append(data, n);
    else
        Dropped();
}

// Appends one record: a 4-byte header, the data and zero padding to a multiple of 4. The header
// gives the padded length in 16-bit units, so 6 bytes of data become 8 and the length field holds
// 4. A record that does not fit is dropped whole, never cut short.
void CSndDriver::RpcAddBatch(tvsnd::e_ALCommandMessage id, const void* data, unsigned n) {
    if (!RpcBound()) return;
    unsigned p = AlignUp(n, 4);
    if (gUsed + p >= kBatchLimit) {
        Dropped();
        return;
    }
    tvsnd::BatchRecord r{uint16_t(id), uint16_t(p / 2)};
    Append(&r, sizeof r);
    Append(data, n);
    static const uint8_t kZero[4] = {};
    Append(kZero, p - n);
    ++gRecords;
}

int CSndDriver::RpcWait() {
    if (!RpcBound()) return 0;
    return sceSifCheckStatRpc(&gClient.rpcd);
}

// Sends the current buffer and switches to the other one. It first waits for any call still
// running, since client data and reply buffer are shared. The frame counter rises with each send,
// direct commands included, and the new value is returned; 0 means the link is not bound.
uint32_t CSndDriver::RpcSend(tvsnd::e_ALCommandMessage cmd, eMode mode) {
    if (!RpcBound()) return 0;
    while (RpcWait()) SpinWait();
    // The closing record holds the frame number, so even a batch without voice changes has content
    // to send.
    if (cmd == tvsnd::kBatch) {
        tvsnd::BatchRecord r{tvsnd::kBatch, 2};
        Append(&r, sizeof r);
        Append(&_currentFrame, 4);
    }
    // SIF transfers work in 16-byte units, and the added bytes are zeroed so that nothing from an
    // earlier send goes along.
    uint32_t size = AlignUp(gUsed, 16);
    std::memset(gSend[gIndex] + gUsed, 0, size - gUsed);
    sceSifCallRpc(&gClient, cmd, mode == eNoWait ? SIF_RPCM_NOWAIT : 0, gSend[gIndex], int(size), gReply,
                  sizeof gReply, nullptr, nullptr);
    gUsed = 0;
    gRecords = 0;
    gIndex ^= 1;
    return ++_currentFrame;
}

void CSndDriver::RpcFlushBatch(eMode mode) {
    // Counts records, not bytes: data added by RpcCopy alone does not trigger a batch.
    if (gRecords) RpcSend(tvsnd::kBatch, mode);
}

// Without the flush, waiting records would end up in front of this command's arguments in the same
// buffer. Because the send waits, RpcResult can be read as soon as this returns.
void CSndDriver::RpcDirect(tvsnd::e_ALCommandMessage cmd, const void* data, unsigned n) {
    RpcFlushBatch(eWait);
    RpcCopy(data, n);
    RpcSend(cmd, eWait);
}

uint32_t CSndDriver::RpcResult(int i) { return (i == 0 || i == 1) ? gReply[10 + i] : 0; }
uint32_t CSndDriver::RpcGetBatchFrame() { return gReply[2]; }

// ---- the driver

ISndDriver* CreateSndDriver(ISndSystem::_INTERFACE_DESC* desc) {
    // Built with placement new in engine memory, which is why Release runs the destructor by hand
    // and calls MemFree instead of delete.
    void* m = ISndMemory::GetManager()->MemAlloc(sizeof(CSndDriver), 0);
    return m ? new (m) CSndDriver(desc) : nullptr;
}

CSndDriver::CSndDriver(ISndSystem::_INTERFACE_DESC* desc) : desc(desc) {
    InitializeListHead(&active);
    InitializeListHead(&freeVoices);
    InitializeListHead(&freeStreams);
}

CSndDriver::~CSndDriver() {
    while (!IsListEmpty(&active)) RemoveEntryList(active.Flink);
    // Idle clients are released while active ones were only unlinked. The loop relies on Release
    // taking the buffer off its list.
    for (_LIST_ENTRY* list : {&freeVoices, &freeStreams})
        while (!IsListEmpty(list)) BufferOf(list->Flink)->Release();
    RpcSend(tvsnd::kQuit, eWait);
    if (listener) {
        listener->~CSndDriver3D();
        ISndMemory::GetManager()->MemFree(listener, 0);
    }
}

int CSndDriver::Release() {
    int n = --refCount;
    if (n == 0) {
        this->~CSndDriver();
        ISndMemory::GetManager()->MemFree(this, 0);
    }
    return n;
}

int CSndDriver::Initialise(const void*) {
    void* mem = ISndMemory::GetManager()->MemAlloc(sizeof(CSndDriver3D), 0);
    if (mem) listener = new (mem) CSndDriver3D;
    EmptySendState();
    std::memset(gReply, 0, sizeof gReply);
    // Streams are clamped first so that the subtraction for voices cannot go below zero: 10
    // streams and 45 voices become 10 and 38, and 60 streams become 48 with no voices left.
    if (desc->streams > uint32_t(kSlots)) desc->streams = kSlots;
    if (desc->voices2D > kSlots - desc->streams) desc->voices2D = kSlots - desc->streams;
    timer = desc->timer;
    Util::srand(timer ? unsigned(timer->GetTime()) : 1u);
    return 1;
}

// Binds if needed, starts TVSND, checks its version and fills the free lists. It returns 0 when
// binding fails or the version differs, before any voice is requested.
int CSndDriver::DownloadImage(ISndResource*) {
    int16_t first = -1;
    if (!RpcBound()) {
        // A bind call can succeed before the server has registered, leaving the client unbound, so
        // it is tried up to ten times with a short pause.
        for (int attempt = 0; attempt < 10 && !RpcBound(); ++attempt) {
            if (sceSifBindRpc(&gClient, tvsnd::kServer, 0) < 0) return 0;
            if (RpcBound()) break;
            SpinWaitMicros(50);
        }
        if (!RpcBound()) return 0;
        FlushCache(0);
        first = 0;
    }
    const uint32_t n = desc->streams;
    struct {
        int16_t first;
        uint16_t streams;
        uint32_t iopBytes;
        // 64 KB for each stream plus a fixed 128 KB: 4 streams ask for 393216 bytes.
        uint32_t one;
    } init{first, uint16_t(n), n * 65536 + 131072, 1};
    static_assert(sizeof init == 12);
    RpcDirect(tvsnd::kInit, &init, sizeof init);
    uint32_t version = 0;
    Get(audioCommand(0), &version);
    if (version != kVersion) return 0;

    // One client per voice TVSND hands out; a zero handle is no voice.
    auto take = [this](tvsnd::e_ALCommandMessage cmd, _LIST_ENTRY* list) {
        RpcDirect(cmd, nullptr, 0);
        uint32_t handle = RpcResult(0);
        if (handle == 0) return;
        auto* c = new CSndBufferClient(this, handle);
        if (c) InsertTailList(list, &c->link);
    };
    // Streams come first and voices take the remaining slots, so 4 streams leave 44 voice
    // requests, whatever voices2D says.
    for (uint32_t i = 0; i < n; ++i) take(tvsnd::kStreamAlloc, &freeStreams);
    if (n < uint32_t(kSlots))
        for (uint32_t i = n; i < uint32_t(kSlots); ++i) take(tvsnd::kVoiceAlloc, &freeVoices);
    return 1;
}

// Copies data to sound RAM in chunks, through a staging buffer here and a block on the IOP. 70001
// bytes go as 32768, 32768 and 4465; the last DMA is rounded up to 4480, but kTransfer still names
// 4465.
int CSndDriver::DownloadData(void* dest, void* src, unsigned size) {
    if (!RpcBound()) return 0;
    uint32_t pool = tvsnd::kPoolIop;
    RpcDirect(tvsnd::kMemGetState, &pool, sizeof pool);
    // The pool marks are saved before the allocation, so that restoring them at the end gives the
    // IOP block back, also after a failed DMA.
    const uint32_t bottom = RpcResult(0), top = RpcResult(1);
    tvsnd::MemAllocArgs alloc{tvsnd::kPoolIop, kTransferChunk, tvsnd::kFromBottom};
    RpcDirect(tvsnd::kMemAlloc, &alloc, sizeof alloc);
    const uint32_t iop = RpcResult(0);
    auto* staging = static_cast<uint8_t*>(ISndMemory::GetManager()->MemAlloc(kTransferChunk, 0));

    bool ok = iop != 0 && staging != nullptr;
    const auto* from = static_cast<const uint8_t*>(src);
    uint32_t to = ToAddr(dest);
    for (unsigned left = size; ok && left > 0;) {
        unsigned chunk = left < kTransferChunk ? left : kTransferChunk;
        std::memcpy(staging, from, chunk);
        // DMA reads main memory, not the data cache, so the staged bytes must be written back
        // first.
        FlushCache(0);
        gDma = sceSifDmaData{ToAddr(staging), iop, int(AlignUp(chunk, 16)), 0};
        unsigned id = sceSifSetDma(&gDma, 1);
        if (id == 0) {
            ok = false;  // the chunk never reached the IOP
            break;
        }
        while (sceSifDmaStat(id) >= 0) SpinWait();
        // The DMA has finished by now, so the IOP block holds the whole chunk. RpcDirect waits as
        // well, which lets the next pass reuse both buffers.
        tvsnd::TransferArgs t{iop, to, chunk};
        RpcDirect(tvsnd::kTransfer, &t, sizeof t);
        from += chunk;
        to += chunk;
        left -= chunk;
    }
    ISndMemory::GetManager()->MemFree(staging, 0);
    tvsnd::MemRestoreArgs restore{tvsnd::kPoolIop, tvsnd::kRestoreBottom, bottom, top};
    RpcDirect(tvsnd::kMemRestore, &restore, sizeof restore);
    return ok ? 1 : 0;
}

// If the previous send is still running, the whole tick is skipped instead of stalling the frame,
// and no buffer is ticked.
void CSndDriver::Tick(int dt) {
    if (RpcWait()) return;
    if (listener) listener->Tick();
    for (_LIST_ENTRY *e = active.Flink, *next; e != &active; e = next) {
        next = e->Flink;
        BufferOf(e)->Tick(dt);
    }
    RpcSend(tvsnd::kBatch, eNoWait);
}

// A mixin is allocated on request, while a voice or stream is taken from its free list. An empty
// list gives null; no active voice is taken over.
ISndBuffer* CSndDriver::CreateInterface(const IInterface& id, ISndBuffer::_INTERFACE_DESC* d) {
    if (!(id == IID_ISndBuffer) || !d) return nullptr;
    if (d->flags & ISndBuffer::eMixin) {
        auto* m = new CSndBufferMixin(this);
        if (!m) return nullptr;
        m->Initialise(d, nullptr);
        InsertTailList(&active, &m->link);
        return m;
    }
    _LIST_ENTRY* list = (d->flags & ISndBuffer::eStream) ? &freeStreams : &freeVoices;
    if (IsListEmpty(list)) return nullptr;
    CSndBuffer* b = BufferOf(list->Flink);
    b->AddRef();
    b->Initialise(d, nullptr);
    RemoveEntryList(&b->link);
    InsertTailList(&active, &b->link);
    return b;
}

void CSndDriver::AddToFreeList(_LIST_ENTRY* link, bool stream) {
    InsertTailList(stream ? &freeStreams : &freeVoices, link);
}

// Reports the state as of the last reply, not a live query: all ones and 1 when the handle is
// among the sounding voices, otherwise 0 for both.
int CSndDriver::GetVoiceStatus(unsigned handle, unsigned& status) {
    for (int w = kSoundingFirst; w <= kSoundingLast; ++w)
        if (gReply[w] == handle) {
            status = 0xFFFFFFFF;
            return 1;
        }
    status = 0;
    return 0;
}

int CSndDriver::GetTime(int) const { return timer ? timer->GetTime() : 0; }

void* CSndDriver::GetInterface(const IInterface& id, void*) {
    return id == IID_ISndDriver3D ? listener : nullptr;
}

int CSndDriver::Set(audioCommand code, const void* data) {
    if (code == eSpeakerModeCode) {
        int m = *static_cast<const int32_t*>(data);
        speakerMode = eSpeakerMode(m < 0 ? 0 : m > 4 ? 4 : m);
        return 1;
    }
    if (code == eMasterVolume) {
        float v = RANGE(0.0f, *static_cast<const float*>(data), 1.0f);
        // Scales 0 to 1 onto 0 to 16383 and truncates, so 0.5 gives 8191.
        int32_t volume = int32_t(v * 16383.0f);
        RpcFlushBatch(eWait);
        RpcDirect(tvsnd::kMasterVol, &volume, sizeof volume);
        return 1;
    }
    return 0;
}

int CSndDriver::Get(audioCommand code, void* out) {
    uint32_t v;
    switch (code) {
    case eHardwareVoices: v = desc->voices2D; break;
    case e3DBuffers: v = desc->buffers3D; break;
    case eStreams: v = desc->streams; break;
    case eSpeakerModeCode: v = uint32_t(speakerMode); break;
    case eUnsupported4:
    case eUnsupported5: return 0;
    default: {
        // Other codes carry a byte offset into the reply in their low 16 bits: 624 reads word 156.
        // Offsets from 832 up fail and leave the output unwritten.
        uint32_t offset = code & 0xFFFF;
        if (offset >= kReplySize) return 0;
        v = gReply[offset / 4];
    }
    }
    *static_cast<uint32_t*>(out) = v;
    return 1;
}

}  // namespace Ruvo
