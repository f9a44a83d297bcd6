// MultiStream, the EE side: a queue of command records sent to STREAM in
// one RPC call per flush, a few immediate queries, and the bank and stream
// header helpers.
#include "ps2/multistream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/align.h"
#include "core/parts.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"
#include "ps2/spu2.h"
#include "sndstream/protocol.h"

namespace {

using namespace ps2::multistream;

// Most calls here only append a Command to one shared batch, so a result of 0 means queued, not
// done. The batch crosses to the IOP when it fills, on SOUND_FlushIOPCommand, or before a query,
// which needs the earlier commands to have run. SOUND_InitIOP has to succeed first, because
// queueing and flushing are refused until it sets `up`. Loads are noted by EE address and size,
// and the header helpers use those notes to reject truncated headers. Patching a bank fills the
// sample table that SOUND_PlaySFX reads its addresses from.
static_assert(SOUND_TO_EE == kToEe && SOUND_TO_SPU == kToSpu && SOUND_LOOP == kLoopValue);

constexpr int kBindTries = 100;  // 1 ms apart: a module that is there answers at once
constexpr ps2::Tick kBindRetry = ps2::MicrosToTicks(1000);
constexpr ps2::Tick kWaitPoll = ps2::MicrosToTicks(500);

struct StreamLibrary {
    bool up = false;
    bool closing = false;  // a shut-down is queued
    bool in_call = false;  // one RPC at a time on the client
    sceSifClientData client{};
    int queued = 0;
    alignas(16) Batch batch{};
    std::vector<uint32_t> samples;  // sound-memory address per sample, 0 unpatched
    int loader_thread = -1;
    bool loader_quit = false;
    int loader_mode = 0;
    // Last destination queued per channel, kept because a transfer's reply carries a state and a
    // byte count but no address.
    uint32_t ee_dest[SOUND_MAX_STREAMS] = {};
    // The last EE blocks that loads filled, with their sizes, so that header
    // readers can check a header against the bytes that were loaded.
    struct Loaded {
        uint32_t addr = 0, bytes = 0;
    };
    Loaded loaded[8];
    // Slot that the next new address overwrites.
    int next_loaded = 0;
};

StreamLibrary gStreams;

}  // namespace

void ps2::sndstream::ResetMultistream() {
    // Destroying first frees the sample table; the new object then starts with a null
    // `client.serve`, which the bind loop in SOUND_InitIOP tests.
    gStreams.~StreamLibrary();
    new (&gStreams) StreamLibrary();
}

namespace {

// Runs one RPC call; the client is shared by every thread of the program.
void Call(int fn, void* send, int ssize, Reply* reply) {
    while (gStreams.in_call) SpinWait();
    gStreams.in_call = true;
    alignas(16) Reply r{};
    sceSifCallRpc(&gStreams.client, uint32_t(fn), 0, send, AlignUp(ssize, 16), &r, sizeof r, nullptr,
                  nullptr);
    gStreams.in_call = false;
    if (reply) *reply = r;
}

// Appends one record, flushing first when all 32 slots are taken. Failures on the IOP are not seen
// here.
int Queue(int32_t op, std::initializer_list<int32_t> args, const char* path = nullptr) {
    if (!gStreams.up) return -1;
    if (gStreams.queued == kBatchMax) SOUND_FlushIOPCommand();
    // Checked again because the flush above may have delivered a queued shut-down, which clears
    // `up`.
    if (!gStreams.up) return -1;
    Command& c = gStreams.batch.cmd[gStreams.queued++];
    // Clearing the slot zeroes arguments the caller left out and guarantees the terminator after a
    // path of up to 63 characters.
    c = Command{};
    c.op = op;
    std::copy_n(args.begin(), std::min<size_t>(args.size(), 7), c.a);
    if (path) std::strncpy(c.path, path, kPathMax - 1);
    return 0;
}

Reply Ask(int32_t op, int32_t arg) {
    alignas(16) Query q{op, arg, {}};
    Reply r{-1, 0, {}};
    Call(kFnQuery, &q, sizeof q, &r);
    return r;
}

// Keeps one entry per address: a repeated load updates its size in place, while a ninth distinct
// address replaces the oldest entry.
void RecordLoad(uint32_t addr, uint32_t bytes) {
    for (auto& l : gStreams.loaded)
        if (l.addr == addr) {
            l.bytes = bytes;
            return;
        }
    gStreams.loaded[gStreams.next_loaded] = {addr, bytes};
    gStreams.next_loaded = (gStreams.next_loaded + 1) % int(std::size(gStreams.loaded));
}

// Bytes loaded at `p`, or -1 when no load of ours filled it.
int64_t LoadedBytes(const void* p) {
    // Only the exact start of a load matches; a pointer into its middle gives -1. Address 0 marks
    // an empty slot.
    for (const auto& l : gStreams.loaded)
        if (l.addr && l.addr == ToAddr(p)) return l.bytes;
    return -1;
}

bool ValidVoice(int c) { return c >= 0 && c < SOUND_MAX_CHANNELS; }
bool ValidStream(int c) { return c >= 0 && c < SOUND_MAX_STREAMS; }

// Does no loading itself: it sleeps until told to quit, and the loop absorbs wakeups meant for
// anything else. It clears its own id last, which lets SOUND_InitINTERNALFastLoad create another.
void Loader(void*) {
    while (!gStreams.loader_quit) SleepThread();
    gStreams.loader_thread = -1;
    ExitThread();
}

}  // namespace

int SOUND_InitIOP() {
    ps2::sndstream::ResetMultistream();
    for (int i = 0; i < kBindTries && !gStreams.client.serve; ++i) {
        // A negative result is a hard error, while a null `serve` after success means the server
        // is not registered yet and is worth another try, for about 100 ms in all.
        if (sceSifBindRpc(&gStreams.client, kServer, 0) < 0) return -1;
        if (gStreams.client.serve) break;
        ps2::Tick t = ps2::Now() + kBindRetry;
        while (ps2::Now() < t) ps2::SpinUntil(t);
    }
    if (!gStreams.client.serve) return -1;
    alignas(16) int32_t nothing[4] = {};
    // Sent directly, since Queue refuses work while `up` is false. The IOP stops its voices and
    // streams and closes its files and buffers before any new command can arrive.
    Call(kFnReset, nothing, sizeof nothing, nullptr);
    gStreams.up = true;
    return 0;
}

int SOUND_FlushIOPCommand() {
    if (!gStreams.up) return -1;
    // Taken out of the queue before the call: other threads may queue
    // while this one waits for the IOP.
    alignas(16) static Batch send;
    while (gStreams.in_call) SpinWait();
    // The wait above also protects the static copy, which an earlier call may still be sending
    // from.
    int n = gStreams.queued;
    send.count = n;
    std::copy_n(gStreams.batch.cmd, n, send.cmd);
    gStreams.queued = 0;
    // Read before the call, so that a shut-down queued while this thread waits counts for the next
    // batch, not this one.
    bool closing = gStreams.closing;
    // Only the used part is sent: 3 commands take 16 + 3 * 96 = 304 bytes. An empty queue makes no
    // call.
    if (n) Call(kFnBatch, &send, int(offsetof(Batch, cmd) + sizeof(Command) * size_t(n)), nullptr);
    if (closing) {
        gStreams.up = false;
        gStreams.closing = false;
    }
    return 0;
}

int SOUND_ShutdownIOP() {
    if (Queue(kOpShutdown, {}) < 0) return -1;
    // Set only after queueing, because Queue may flush a full batch first, and an earlier flag
    // would take the library down before the shut-down record was sent.
    gStreams.closing = true;
    return 0;
}

int SOUND_ResetStreams() { return Queue(kOpResetStreams, {}); }
int SOUND_SetReadRetries(int count) { return Queue(kOpSetReadRetries, {count}); }
int SOUND_SetIOPPriorities(int keep, int rpc_priority, int stream_priority) {
    // The IOP changes priorities only when `keep` is 0, and then only those given as values above
    // 0.
    return Queue(kOpSetPriorities, {keep, rpc_priority, stream_priority});
}
int SOUND_SetMaxStreamLimit(int count) { return Queue(kOpSetMaxStreams, {count}); }
int SOUND_SetSPULoadAddress(uint32_t addr) {
    // Below 0x5000 are the cores' output rings and input areas.
    if (addr < 0x5000 || addr >= ps2::spu2::kMemorySize) return -1;
    // The IOP copies this address into a transfer when it is started, so queue it before
    // SOUND_StartTransfer; later changes leave that transfer alone.
    return Queue(kOpSetSpuLoad, {int32_t(addr)});
}
uint32_t SOUND_GetSPUStreamAddress() { return SOUND_STREAM_SPU_ADDR; }

int SOUND_SetSampleCount(int count) {
    if (!gStreams.up || count < 0) return -1;
    // Zeroes every entry, so earlier patches are forgotten. Call it before SOUND_PatchMSH, which
    // refuses indices outside the table.
    gStreams.samples.assign(size_t(count), 0);
    return 0;
}

int SOUND_InitINTERNALFastLoad(int priority, void* stack, int stack_size) {
    if (!gStreams.up || gStreams.loader_thread >= 0 || !stack || stack_size < 4096) return -1;
    ThreadParam p{};
    p.entry = &Loader;
    p.stack = stack;
    p.stackSize = stack_size;
    p.initPriority = priority;
    gStreams.loader_quit = false;
    int t = CreateThread(&p);
    if (t < 0) return -1;
    gStreams.loader_thread = t;
    // The thread runs on the caller's stack, which must stay valid until the thread has exited,
    // not merely until SOUND_CloseFastLoad returns.
    StartThread(t, nullptr);
    return 0;
}

int SOUND_SetINTERNALFastLoad(int mode) {
    if (Queue(kOpLoaderMode, {mode}) < 0) return -1;
    gStreams.loader_mode = mode;
    return 0;
}

int SOUND_CloseFastLoad() {
    if (gStreams.loader_thread < 0) return -1;
    gStreams.loader_quit = true;
    WakeupThread(gStreams.loader_thread);
    return 0;
}

int SOUND_OpenFile(const char* path, int file) {
    if (!path || file < 0 || file >= SOUND_MAX_FILES || std::strlen(path) >= size_t(kPathMax)) return -1;
    // A file that cannot be opened still gives 0 here; it shows up as -1 from a later
    // SOUND_GetFileSize.
    return Queue(kOpOpenFile, {file}, path);
}
int SOUND_CloseFile(int file) { return Queue(kOpCloseFile, {file}); }

int SOUND_GetFileSize(int file) {
    if (SOUND_FlushIOPCommand() < 0) return -1;
    return Ask(kQueryFileSize, file).result;
}

int SOUND_GetFileInfo(int file, SoundFileInfo* info) {
    if (!info || SOUND_FlushIOPCommand() < 0) return -1;
    Reply r = Ask(kQueryFileSize, file);
    if (r.result < 0) return -1;
    info->size = uint32_t(r.result);
    // For a disc file the reply's `bytes` field carries the start sector; for a host file it is
    // -1.
    info->sector = r.bytes;
    return 0;
}

int SOUND_AllocateStreamBuffer(int channel, int size, uint32_t spu_addr) {
    if (!ValidStream(channel) || size <= 0) return -1;
    // The IOP stops the channel's stream and drops its old buffer first. A buffer smaller than one
    // disc sector makes transfers fail, and half its size is the stream chunk when no track size
    // is set.
    return Queue(kOpAllocBuffer, {channel, size, int32_t(spu_addr)});
}
int SOUND_CloseStreamBuffer(int channel) { return Queue(kOpCloseBuffer, {channel}); }

int SOUND_SetFileRange(int channel, uint32_t offset, uint32_t size) {
    return Queue(kOpSetRange, {channel, int32_t(offset), int32_t(size)});
}
int SOUND_SetEEDestination(int channel, void* dest) {
    if (!dest || !ValidStream(channel)) return -1;
    if (Queue(kOpSetEeDest, {channel, int32_t(ToAddr(dest))}) < 0) return -1;
    gStreams.ee_dest[channel] = ToAddr(dest);
    return 0;
}
int SOUND_StartTransfer(int channel, int file, int dest_kind) {
    if (!ValidStream(channel) || Queue(kOpStartTransfer, {channel, file, dest_kind}) < 0) return -1;
    // Size 0 makes SOUND_GetMSHInfo and the other header readers refuse this address until
    // SOUND_WaitforFileToLoad records the real count.
    if (dest_kind == SOUND_TO_EE) RecordLoad(gStreams.ee_dest[channel], 0);  // nothing there yet
    return 0;
}

int SOUND_LoadFile(int file, int channel, int dest_kind, void* dest) {
    if (dest_kind != SOUND_TO_EE && dest_kind != SOUND_TO_SPU) return -1;
    if (dest_kind == SOUND_TO_EE && SOUND_SetEEDestination(channel, dest) < 0) return -1;
    // The largest size stands for the whole file, as the IOP cuts the range at the file's end.
    if (SOUND_SetFileRange(channel, 0, 0xFFFFFFFFu) < 0) return -1;
    return SOUND_StartTransfer(channel, file, dest_kind);
}

// Polls without a timeout, and returns -1 for a channel that is idle or failed. In loader mode 2
// the IOP does not run pending transfers, so the state stays busy until another thread changes the
// mode.
int SOUND_WaitforFileToLoad(int channel) {
    if (!ValidStream(channel) || SOUND_FlushIOPCommand() < 0) return -1;
    for (;;) {
        Reply r = Ask(kQueryTransfer, channel);
        if (r.result == kDone) {
            RecordLoad(gStreams.ee_dest[channel], uint32_t(r.bytes));
            return r.bytes;
        }
        if (r.result != kBusy) return -1;
        ps2::Tick t = ps2::Now() + kWaitPoll;
        while (ps2::Now() < t) ps2::SpinUntil(t);
    }
}

// A bank header that claims more samples than were loaded is refused.
bool MshFits(const void* msh) {
    int64_t have = LoadedBytes(msh);
    if (have < 0) return true;  // not loaded by us: the caller vouches for it
    // Tested before `sampleCount` is read, as the field may not have been loaded.
    if (have < int64_t(sizeof(SoundMSHHeader))) return false;
    // Computed in 64 bits so that a huge sample count cannot wrap to a small size and pass.
    uint64_t need = sizeof(SoundMSHHeader) +
                    uint64_t(static_cast<const SoundMSHHeader*>(msh)->sampleCount) * sizeof(SoundMSHSample);
    return need <= uint64_t(have);
}

int SOUND_GetMSHInfo(const void* msh) {
    if (!msh || !MshFits(msh)) return -1;
    uint32_t n = static_cast<const SoundMSHHeader*>(msh)->sampleCount;
    return n > 0x7FFFFFFF ? -1 : int(n);
}

const SoundMSHSample* SOUND_GetMSHSample(const void* msh, int index) {
    if (!msh || index < 0 || uint32_t(index) >= static_cast<const SoundMSHHeader*>(msh)->sampleCount ||
        !MshFits(msh))
        return nullptr;
    const auto* first = static_cast<const uint8_t*>(msh) + sizeof(SoundMSHHeader);
    return reinterpret_cast<const SoundMSHSample*>(first) + index;
}

int SOUND_PatchMSH(void* msh, int index, uint32_t base) {
    auto* s = const_cast<SoundMSHSample*>(SOUND_GetMSHSample(msh, index));
    if (!s) return -1;
    const auto* h = static_cast<const SoundMSHHeader*>(msh);
    uint64_t end = uint64_t(s->offset) + s->size;
    // A sample must lie inside the body, and the body inside sound memory.
    if (s->size == 0 || end > h->bodySize || uint64_t(base) + end > ps2::spu2::kMemorySize) return -1;
    if (size_t(index) >= gStreams.samples.size()) return -1;
    // The header and the table change only after all checks pass. With base 0x5000 and offset
    // 0x100, both get 0x5100.
    s->spuAddr = base + s->offset;
    gStreams.samples[size_t(index)] = s->spuAddr;
    return 0;
}

int SOUND_GetMIHInfo(const void* mih, int* files, int* track_size, int* rate) {
    if (!mih || (LoadedBytes(mih) >= 0 && LoadedBytes(mih) < int64_t(sizeof(SoundMIHHeader)))) return -1;
    const auto* h = static_cast<const SoundMIHHeader*>(mih);
    // Track sizes must be multiples of 16 because the IOP sets loop and end flags on 16-byte
    // blocks.
    if (h->files < 1 || h->files > 2 || h->trackSize < 16 || h->trackSize % 16 || h->trackSize > 0x40000 ||
        h->rate == 0 || h->rate > 192000)
        return -1;
    if (files) *files = int(h->files);
    if (track_size) *track_size = int(h->trackSize);
    if (rate) *rate = int(h->rate);
    return 0;
}

// Pitch 4096 means 48000 Hz: 44100 gives 3763, rounded down. The product is 64-bit because rates
// from 524288 up would overflow an int.
int SOUND_RateToPitch(int rate) { return int(int64_t(rate) * 4096 / 48000); }

int SOUND_PlaySFX(int index, int channel, int vol_left, int vol_right, int pitch, int attack, int release) {
    // A zero table entry is a sample never patched, so it has no address to play.
    if (!gStreams.up || index < 0 || size_t(index) >= gStreams.samples.size() ||
        !gStreams.samples[size_t(index)] || !ValidVoice(channel))
        return -1;
    return Queue(kOpPlaySfx, {channel, int32_t(gStreams.samples[size_t(index)]), vol_left, vol_right, pitch,
                              attack, release});
}
int SOUND_StopSound(int channel) { return ValidVoice(channel) ? Queue(kOpStopSound, {channel}) : -1; }
int SOUND_SetChannelVolume(int channel, int vol_left, int vol_right) {
    return ValidVoice(channel) ? Queue(kOpSetVolume, {channel, vol_left, vol_right}) : -1;
}
int SOUND_SetChannelPitch(int channel, int pitch) {
    return ValidVoice(channel) ? Queue(kOpSetPitch, {channel, pitch}) : -1;
}

int SOUND_PlayStream(int channel, int file, int sound_channel, int vol_left, int vol_right, int pitch,
                     int loop) {
    if (!ValidStream(channel) || !ValidVoice(sound_channel)) return -1;
    // `loop` repeats the stream only when it equals SOUND_LOOP, which is 0; other values play it
    // once.
    return Queue(kOpPlayStream, {channel, file, sound_channel, vol_left, vol_right, pitch, loop});
}
int SOUND_SetStreamParent_Int(int channel, int track_size) {
    // The IOP ignores this unless the channel's stream has been set to play and has not started,
    // so queue it after SOUND_PlayStream and before the flush.
    return ValidStream(channel) ? Queue(kOpSetParent, {channel, track_size}) : -1;
}
int SOUND_SetStreamChild_Int(int parent, int child, int sound_channel, int volume, uint32_t spu_addr) {
    if (!ValidStream(parent) || !ValidStream(child) || !ValidVoice(sound_channel)) return -1;
    // Has the same ordering rule as the parent call. The child's voice plays the right side at
    // `volume` and the parent's voice is then heard only on the left.
    return Queue(kOpSetChild, {parent, child, sound_channel, volume, int32_t(spu_addr)});
}
// Stopping either channel of a parent and child pair stops both.
int SOUND_StopStream(int channel) { return ValidStream(channel) ? Queue(kOpStopStream, {channel}) : -1; }
