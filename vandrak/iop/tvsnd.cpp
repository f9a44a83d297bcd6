// TVSND, vandrak's sound driver: the remote service the game's sound
// library calls, its command table and batches, the memory pools and the
// driver's start and end.
#include "tvsnd.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "iop/kernel.h"
#include "iop/sif.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/iopmodule.h"

namespace iop::tvsnd {

// Serves the EE's sound calls on the IOP: a call brings one command or a batch of records, and the
// handlers copy their arguments, change driver state and leave answers in one shared reply. Init
// has to come first, because it takes the memory block that holds the Driver record and sets
// gDriver, without which other commands are dropped. SetVoice and SetReverb just record changes
// that the core update sends on later, while Transfer and MasterVol call the sound library at
// once. Quit stops the threads and shuts the cores before the block goes back to the system.
Driver* gDriver;
// Goes back after each call as it stands, so a handler that writes no result leaves the previous
// one in place.
alignas(64) tvsnd::Reply gReply;
MemPool gPools[kPoolCount];
spndl::Library gSpndl;

namespace {

constexpr const char* kModuleName = "Talvane_Audio_Driver";
constexpr const char* kPoolNames[kPoolCount] = {"SPU", "IOP"};
constexpr int kRpcPriority = 30;
constexpr uint32_t kHeldBack = 0x600000;  // kept free on a development IOP
constexpr uint32_t kLargeIop = 0x200000;

void* gIopBlock;  // the IOP pool's memory
sceSifQueueData gRpcQueue;
sceSifServeData gRpcServer;
alignas(64) uint8_t gRpcBuffer[kReceiveBufferSize];

}  // namespace

// ---- lists

bool CreateList(List* l, bool locked) {
    *l = List{nullptr, nullptr, 0};
    if (!locked) return true;
    // Starts at one with a maximum of one, so it serves as a mutex that does not nest: a thread
    // that waits on it twice blocks itself.
    SemaParam p{SA_THFIFO, 0, 1, 1};
    l->lock = CreateSema(&p);
    return l->lock > 0;
}

void DeleteList(List* l) {
    if (l->lock > 0) DeleteSema(l->lock);
    *l = List{nullptr, nullptr, 0};
}

namespace {
bool Lock(List* l) { return l->lock == 0 || WaitSema(l->lock) == KE_OK; }
void Unlock(List* l) {
    if (l->lock) SignalSema(l->lock);
}
}  // namespace

// The list owns nothing: n is embedded in the caller's record and must be in no list, since both
// its links are overwritten.
void PushTail(List* l, Link* n) {
    if (!Lock(l)) return;
    n->next = nullptr;
    n->prev = l->tail;
    if (l->tail)
        l->tail->next = n;
    else
        l->head = n;
    l->tail = n;
    Unlock(l);
}

// n must be in l, as nothing searches for it: a null prev or next is taken to mean that n is this
// list's head or tail.
void Remove(List* l, Link* n) {
    if (!Lock(l)) return;
    if (n->prev)
        n->prev->next = n->next;
    else
        l->head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        l->tail = n->prev;
    n->next = n->prev = nullptr;
    Unlock(l);
}

// Gives null for an empty list. Remove takes the lock itself, so the caller must not hold it.
Link* PopHead(List* l) {
    Link* n = l->head;
    if (n) Remove(l, n);
    return n;
}

// ---- pools

void CreatePool(uint32_t index, uint32_t bottom, uint32_t top) {
    // The marks start on the limits, which makes the whole range free; free space is what lies
    // between bottom_mark and top_mark.
    gPools[index] = MemPool{bottom, bottom, bottom, top, top, index, kFromBottom};
}

void UpdatePoolWords() {
    // Allocations made before gDriver is set leave the reply alone, so Init calls this once more
    // after setting it.
    if (!gDriver) return;
    for (uint32_t i = 0; i < kPoolCount; ++i) {
        gReply.pool_total[i] = gPools[i].top_limit - gPools[i].bottom_limit;
        gReply.pool_free[i] = gPools[i].top_mark - gPools[i].bottom_mark;
    }
}

// Allocates from either end of the free space by moving one mark. Blocks cannot be freed singly;
// MemRestore moves a mark back to release what was taken since.
uint32_t alMemAlloc(uint32_t pool, uint32_t bytes, uint32_t direction) {
    MemPool& p = gPools[pool];
    // A request for 100 bytes takes 128. The 64-bit sum keeps a huge request from wrapping:
    // 0xFFFFFFFF becomes 0x100000000 and fails the test below, where 32 bits would give 0.
    uint64_t size = AlignUp(uint64_t(bytes), 64);
    if (size == 0) return 0;
    if (direction == kPoolsOwn) direction = p.direction;
    uint32_t free = p.top_mark - p.bottom_mark;
    if (free < size) {
        printf("TVSND: alMemAlloc[%s] failed [%d/%d]\n", kPoolNames[pool], int(size), int(free));
        return 0;
    }
    uint32_t addr;
    if (direction == kFromBottom) {
        addr = p.bottom_mark;
        p.bottom_mark += uint32_t(size);
    } else {
        p.top_mark -= uint32_t(size);
        addr = p.top_mark;
    }
    UpdatePoolWords();
    return addr;
}

namespace {

// ---- commands

template <typename T>
T Args(const void* data) {
    T t;
    // Reads sizeof t bytes however few were sent; the zero-filled buffer in RunCommand covers a
    // short record.
    memcpy(&t, data, sizeof t);
    return t;
}

// Releases everything the IOP pool handed out, the Driver record included, so gDriver must not be
// used afterwards.
void FreeIopBlock() {
    if (!gIopBlock) return;
    int r = FreeSysMemory(gIopBlock);
    if (r != KE_OK) printf("IOP: FreeSysMemory FAILED [%d]\n", r);
    gIopBlock = nullptr;
}

void Init(const void* data) {
    if (gDriver) return;
    auto a = Args<InitArgs>(data);

    uint32_t want = uint32_t(AlignUp(uint64_t(a.iop_pool_bytes), 256));
    int state;
    CpuSuspendIntr(&state);
    uint32_t avail = QueryMaxFreeMemSize();
    CpuResumeIntr(state);
    // 0x700000 free bytes leave 0x100000 to use and 0x500000 leave none; at 0x200000 or less
    // nothing is held back.
    if (avail > kLargeIop) avail = avail > kHeldBack ? avail - kHeldBack : 0;
    avail &= ~63u;
    if (want > avail) {
        printf("Warning: Requested IOP [%d bytes] Available IOP [%d bytes]\n", int(want), int(avail));
        // Too large a request is cut down, not refused; whether the smaller pool is enough shows
        // when the set-up below allocates from it.
        want = avail;
    }
    CpuSuspendIntr(&state);
    gIopBlock = want ? AllocSysMemory(ALLOC_FIRST, int(want), nullptr) : nullptr;
    CpuResumeIntr(state);
    if (!gIopBlock) {
        printf("IOP: AllocSysMemory FAILED\n");
        return;
    }
    uint32_t base = ::ToAddr(gIopBlock);
    CreatePool(kPoolIop, base, base + want);
    CreatePool(kPoolSound, kSoundPoolBottom, kSoundPoolTop);
    memset(&gReply, 0, sizeof gReply);

    auto* d = AllocIopPool<Driver>(1);
    if (!d) {
        FreeIopBlock();
        return;
    }
    new (d) Driver{};
    d->reply = &gReply;
    d->init_word = a.unused;
    d->stream_count = std::clamp<int>(a.stream_count, 0, kLogicalVoices);
    d->spndl = gSpndl;
    // Set before the set-up steps, since the allocations they make update the reply's pool words
    // only while gDriver is set.
    gDriver = d;
    gReply.version = kVersion;
    UpdatePoolWords();

    if (a.sound_library_ready == 0) {
        sceSdInit(0);
        sceSdSetCoreAttr(SD_C_SPDIF_MODE | SD_CORE_0, SD_SPDIF_MEDIA_DVD);
    }
    // The first failure skips the remaining steps. Core 1 takes its effect area from the top of
    // the still untouched sound pool, so it has to come before AllocStreamMemory.
    bool ok = SetupCore(d, 0) && SetupCore(d, 1) && AllocStreamMemory(d);
    if (ok) ok = StartTransfers(d);
    if (ok) ok = StartStreamReader(d);
    if (ok) ok = StartTick(d);
    if (!ok) {
        // Not enough of the pool for the driver's own records.
        printf("TVSND: Init failed, IOP pool too small\n");
        // Stopped in the reverse order of starting, and before the block that holds their records
        // is freed.
        StopTick(d);
        StopStreamReader(d);
        StopTransfers(d);
        gDriver = nullptr;
        FreeIopBlock();
        gReply.version = kVersion;
    }
}

void Quit(const void*) {
    Driver* d = gDriver;
    if (!d) return;
    StopTick(d);
    StopStreamReader(d);
    StopTransfers(d);
    // ShutCore still reads the driver record, so the block is freed after both cores.
    ShutCore(d, 0);
    ShutCore(d, 1);
    gDriver = nullptr;
    FreeIopBlock();
}

bool ValidPool(uint32_t pool) { return pool < kPoolCount; }

void MemAlloc(const void* data) {
    auto a = Args<MemAllocArgs>(data);
    gReply.result[0] = ValidPool(a.pool) ? alMemAlloc(a.pool, a.bytes, a.direction) : 0;
}

// The marks given here can be handed to MemRestore later to release what was allocated in between.
void MemGetState(const void* data) {
    uint32_t pool = Args<uint32_t>(data);
    if (!ValidPool(pool)) return;
    gReply.result[0] = gPools[pool].bottom_mark;
    gReply.result[1] = gPools[pool].top_mark;
}

void MemSetDirection(const void* data) {
    struct {
        uint32_t pool, direction;
    } a;
    memcpy(&a, data, sizeof a);
    if (ValidPool(a.pool)) gPools[a.pool].direction = a.direction;
}

void MemGetDirection(const void* data) {
    uint32_t pool = Args<uint32_t>(data);
    if (ValidPool(pool)) gReply.result[0] = gPools[pool].direction;
}

void MemRestore(const void* data) {
    auto a = Args<MemRestoreArgs>(data);
    if (!ValidPool(a.pool)) return;
    MemPool& p = gPools[a.pool];
    // Only the chosen mark moves. If the bottom mark was 0x5010 and a 0x1000-byte block took it to
    // 0x6010, kRestoreBottom with 0x5010 frees that block and leaves the top mark alone.
    uint32_t bottom = a.which == kRestoreTop ? p.bottom_mark : a.bottom_mark;
    uint32_t top = a.which == kRestoreBottom ? p.top_mark : a.top_mark;
    // Marks outside the pool would hand out memory that is not its own.
    if (bottom < p.bottom_limit || top > p.top_limit || bottom > top) {
        printf("TVSND: MemRestore[%s] bad marks [%08x/%08x]\n", kPoolNames[a.pool], bottom, top);
        return;
    }
    p.bottom_mark = bottom;
    p.top_mark = top;
    UpdatePoolWords();
}

void Take(List* from, List* to) {
    // Cleared first because the reply keeps its old words; 0 tells the caller that no voice was
    // free.
    gReply.result[0] = 0;
    Link* n = PopHead(from);
    if (!n) return;
    // The cast relies on link being the first member of LogicalVoice.
    auto* v = reinterpret_cast<LogicalVoice*>(n);
    v->in_use = true;
    PushTail(to, n);
    gReply.result[0] = VoiceAddr(v);
}

void Give(const void* data, bool streaming, List* used, List* free) {
    LogicalVoice* v = VoiceAt(Args<uint32_t>(data));
    // Only a voice of the right kind that is out of its free list goes back.
    if (!v || !v->in_use || (v->stream != nullptr) != streaming) return;
    // Cleared so that giving the same voice back twice stops at the test above and does not unlink
    // it from a list it has left.
    v->in_use = false;
    Remove(used, &v->link);
    PushTail(free, &v->link);
}

void VoiceAlloc(const void*) { Take(&gDriver->voice_free, &gDriver->voice_used); }
void VoiceFree(const void* data) { Give(data, false, &gDriver->voice_used, &gDriver->voice_free); }
void StreamAlloc(const void*) { Take(&gDriver->stream_free, &gDriver->stream_used); }
void StreamFree(const void* data) { Give(data, true, &gDriver->stream_used, &gDriver->stream_free); }

// Changes the logical voice's record only; ApplyVoiceFlags carries the marked changes to the
// hardware voices. Bits from several calls add up in pending until then, and the latest values
// win.
void SetVoice(const void* data) {
    auto a = Args<SetVoiceArgs>(data);
    LogicalVoice* v = VoiceAt(a.voice);
    if (!v) return;
    if (a.changes & kChangeStart) {
        uint32_t mode = 0;
        if (a.mode & kModeStereo) mode |= kStereo;
        if (a.mode & kModeStream) mode |= kDiscStream;
        if (a.mode & kModeLoop) mode |= kLoop;
        // Built from zero, which also drops kKeyed and kPaused, so the next key-on really keys the
        // voice again.
        v->mode = mode;
        if (a.length != 0 && a.handle != -1) {
            v->start = a.start;
            v->length = a.length;
            v->handle = a.handle;
            v->state = kArmed;
            gReply.stream_status[v->index] = VoiceAddr(v);
        }
    }
    // Comes after the start block, so a call that arms an idle voice also gets its other changes
    // queued. A voice still idle here stores new values below but marks nothing pending.
    if (v->state != kIdle) {
        v->stored_mode = a.mode;
        v->pending |= a.changes;
    }
    if (a.changes & kChangePitch) v->pitch = a.pitch;
    if (a.changes & kChangeEnvelope) {
        v->envelope1 = a.envelope1;
        v->envelope2 = a.envelope2;
    }
    if (a.changes & kChangeVolume) {
        v->volume_left = a.volume_left;
        v->volume_right = a.volume_right;
    }
}

void SetReverb(const void* data) {
    auto a = Args<SetReverbArgs>(data);
    if (a.core > 1) return;
    sceSdEffectAttr& e = gDriver->core[a.core].effect;
    e.mode = int(a.mode);
    e.depth_L = int16_t(a.depth_left);
    e.depth_R = int16_t(a.depth_right);
    e.delay = int(a.delay);
    e.feedback = int(a.feedback);
    e.core = 1;  // changed
}

void Transfer(const void* data) {
    auto a = Args<TransferArgs>(data);
    // Waits before and after the write, so the reply goes out once channel 1 has finished and this
    // thread serves no other call meanwhile.
    sceSdVoiceTransStatus(1, SD_TRANS_STATUS_WAIT);
    // Only a busy channel is tried again, after a pause of 100 microseconds; another error ends
    // the loop.
    while (sceSdVoiceTrans(1, SD_TRANS_MODE_WRITE, ::FromAddr<uint8_t>(a.source), a.destination, a.bytes) ==
           SCE_SD_ERR_BUSY) {
        DelayThread(100);
    }
    sceSdVoiceTransStatus(1, SD_TRANS_STATUS_WAIT);
}

void MasterVol(const void* data) {
    uint16_t v = uint16_t(Args<uint32_t>(data) & 0xFFFF);
    for (int c = 0; c < 2; ++c) {
        sceSdSetParam(uint16_t(SD_P_MVOLL | c), v);
        sceSdSetParam(uint16_t(SD_P_MVOLR | c), v);
    }
}

struct CommandEntry {
    void (*handler)(const void* data);
    const char* name;
};

// Commands other than Init, Quit and the memory commands need the driver.
const CommandEntry kCommands[kCommandCount] = {
    {&Init, "Init"},
    {&Quit, "Quit"},
    {&MemAlloc, "MemAlloc"},
    {&MemGetState, "MemGetState"},
    {&MemSetDirection, "MemSetDirection"},
    {&MemGetDirection, "MemGetDirection"},
    {&MemRestore, "MemRestore"},
    {&VoiceAlloc, "VoiceAlloc"},
    {&VoiceFree, "VoiceFree"},
    {&StreamAlloc, "StreamAlloc"},
    {&StreamFree, "StreamFree"},
    {&SetVoice, "SetVoice"},
    {&SetReverb, "SetReverb"},
    {&Transfer, "Transfer"},
    {&MasterVol, "MasterVol"},
};

// Largest data any command reads.
constexpr size_t kMaxCommandData = 64;

// n must be below kCommandCount, which both callers check. Without a driver only Init gets
// through, so the other handlers use gDriver without testing it.
void RunCommand(int n, const uint8_t* data, size_t size) {
    if (n != kInit && !gDriver) return;
    // Short data reads as zeros past its end, and data beyond 64 bytes is cut off.
    alignas(8) uint8_t local[kMaxCommandData] = {};
    memcpy(local, data, std::min(size, sizeof local));
    kCommands[n].handler(local);
}

void Hold(bool raise) {
    Driver* d = gDriver;
    if (!d) return;
    if (raise) {
        ++d->hold;
        ++d->core[0].hold;
        ++d->core[1].hold;
        return;
    }
    // The counts can be unequal after Init: that call was raised with no driver, so d->hold is
    // still 0, while SetupCore has set each core's count to 1 for this drop to take away.
    if (d->hold > 0) --d->hold;
    for (CoreState& c : d->core)
        if (c.hold > 0) --c.hold;
}

// Function 15: the records {command, length in halfwords, data padded to 4
// bytes} in order, up to one whose command is 15 or more; that record's word,
// when not 0, is the frame number of the reply.
void TVSNDBatch(const uint8_t* p, size_t total) {
    size_t at = 0;
    while (at + sizeof(BatchRecord) <= total) {
        BatchRecord r;
        memcpy(&r, p + at, sizeof r);
        at += sizeof r;
        if (r.command >= kCommandCount) {
            uint32_t frame = 0;
            if (at + 4 <= total) memcpy(&frame, p + at, 4);
            if (frame) gReply.frame = frame;
            break;
        }
        // Three halfwords are 6 bytes and take up 8, so the next record starts on a multiple of 4.
        size_t len = AlignUp(size_t(r.halfwords) * 2, 4);
        if (at + len > total) break;  // a record cut short ends the batch
        RunCommand(r.command, p + at, len);
        at += len;
    }
}

void* Dispatch(int fno, void* data, int size) {
    const auto* p = static_cast<const uint8_t*>(data);
    // size is signed; a negative one counts as empty.
    size_t total = size_t(std::clamp(size, 0, kReceiveBufferSize));
    Hold(true);
    if (fno >= 0 && fno < kCommandCount) {
        RunCommand(fno, p, total);
    } else {
        // Any number outside the command table is taken as a batch, not just 15.
        TVSNDBatch(p, total);
    }
    Hold(false);
    return &gReply;
}

void RpcThread(void*) {
    // The queue must name this thread, because the loop below sleeps until a request for the queue
    // wakes it. Handlers therefore run here one at a time.
    sceSifSetRpcQueue(&gRpcQueue, GetThreadId());
    sceSifRegisterRpc(&gRpcServer, kServer, &Dispatch, gRpcBuffer, nullptr, nullptr, &gRpcQueue);
    sceSifRpcLoop(&gRpcQueue);
}

int Start(int, char**) {
    // A load starts from a clean module, as a fresh image on the IOP would.
    gDriver = nullptr;
    gIopBlock = nullptr;
    memset(&gReply, 0, sizeof gReply);
    memset(gPools, 0, sizeof gPools);
    gSpndl = spndl::ImportSpndl();
    // Checked before any thread exists, so the module can still end without staying resident.
    if (!gSpndl.loaded()) {
        printf("%s: library Spndl is not loaded\n", kModuleName);
        return NO_RESIDENT_END;
    }
    sceSifInitCmd();
    sceSifInitRpc(0);
    ThreadParam p{TH_C, 0, &RpcThread, 0x1000, kRpcPriority};
    int t = CreateThread(&p);
    if (t <= 0 || StartThread(t, nullptr) != KE_OK) return NO_RESIDENT_END;
    return RESIDENT_END;
}

}  // namespace
}  // namespace iop::tvsnd

static ps2::IopModule tvsnd_module("TVSND", &iop::tvsnd::Start, 32 * 1024);
