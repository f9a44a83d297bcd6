// TVSND's inner model: the memory pools, the sound cores with their
// hardware voices, the logical voices the EE drives, disc streams, the
// sound-memory transfer thread and the tick.
#pragma once
#include <cstdint>

#include "iop/libsd.h"
#include "ps2/addr.h"
#include "spndl.h"
#include "tvsnd_protocol.h"

namespace iop::tvsnd {

// The shared layouts and codes, under the same names on the IOP.
using namespace ::tvsnd;

constexpr uint32_t kSoundPoolBottom = 0x5010;
constexpr uint32_t kSoundPoolTop = 0x200000;
constexpr uint32_t kSilentBlock = 0x5000;  // a silent block below the sound pool
constexpr uint32_t kEffectAreaBytes = 128 * 1024;
constexpr uint32_t kIopRingBytes = 32 * 1024;
constexpr uint32_t kSoundRingBytes = 16 * 1024;
constexpr int kReadJobsPerStream = 4;
constexpr int kTransferJobsPerStream = 128;
constexpr uint32_t kTickMs = 20;
constexpr int kVoicesPerCore = 24;
constexpr uint32_t kStarved = 0x80000000u;  // hardware voice flag: starved, or skip one reading

// ---- lists: doubly linked, optionally guarded by a lock semaphore

struct Link {
    Link* next;
    Link* prev;
};
struct List {
    Link* head;
    Link* tail;
    int lock;  // 0: no lock
};
bool CreateList(List* l, bool locked);
void DeleteList(List* l);
void PushTail(List* l, Link* n);
Link* PopHead(List* l);
void Remove(List* l, Link* n);

// ---- memory pools

struct MemPool {
    uint32_t base;
    uint32_t bottom_limit;
    uint32_t bottom_mark;  // next bottom allocation
    uint32_t top_limit;
    uint32_t top_mark;  // end of the free space
    uint32_t index;
    uint32_t direction;  // 1 = from the bottom, other = from the top
};
void CreatePool(uint32_t index, uint32_t bottom, uint32_t top);
// Address, or 0 (reported) when the pool cannot give `bytes`.
uint32_t alMemAlloc(uint32_t pool, uint32_t bytes, uint32_t direction);
template <typename T>
T* AllocIopPool(uint32_t count) {
    uint32_t a = alMemAlloc(kPoolIop, uint32_t(sizeof(T)) * count, kPoolsOwn);
    return a ? ::FromAddr<T>(a) : nullptr;
}
extern MemPool gPools[kPoolCount];

// ---- voices

struct CoreState;
struct LogicalVoice;

struct HardwareVoice {
    Link link;
    CoreState* core;
    int core_no;
    int voice;
    uint32_t mask;
    uint16_t saved_pitch;  // non-zero while paused
    uint32_t dirty;        // bits 0-30: pending entries; kStarved
    uint32_t last_nax;
    uint32_t length;
    uint32_t start;
    uint32_t loop;
    uint16_t volume_left, volume_right, pitch, envelope1, envelope2;
    int32_t envelope;  // last reading, -1 = not read yet
    sceSdBatch pending[8];
    int pending_count;
    LogicalVoice* owner;
};

struct CoreState {
    uint32_t magic;  // 0xFEEDFACE
    List free;
    List active;
    int hold;
    int core;
    uint32_t busy;           // assigned and keyed
    uint32_t key_on;         // pending
    uint32_t key_off;        // pending
    uint32_t effect_send;    // bit 31 = changed
    sceSdEffectAttr effect;  // `core` holds the changed mark
    HardwareVoice* voices;
};

// Logical voice states and internal mode bits.
enum { kIdle = 0, kArmed = 1, kKeyedOn = 2, kKeyedOff = 4 };
enum : uint32_t {
    kStereo = 0x01,
    kLoop = 0x02,
    kDiscStream = 0x04,
    kReadToEnd = 0x08,
    kPaused = 0x10,
    kKeyed = 0x20,
};

struct Stream {
    uint8_t* iop_base;
    uint32_t iop_size, iop_write, iop_read;
    uint8_t* flag_ptr;
    int32_t iop_free, iop_avail;
    uint32_t snd_base, snd_size, snd_write, snd_flag_pos;
    int32_t snd_free, snd_filled;
    uint32_t last_addr;
    uint32_t file_start, file_length, read_pos;
    int32_t handle;
    int outstanding;  // sound-memory transfers
};

struct LogicalVoice {
    Link link;
    uint32_t magic;  // "ECVV"
    HardwareVoice* hw[2];
    int state;
    uint32_t mode;
    uint16_t pending;
    uint16_t stored_mode;
    uint16_t pitch, volume_left, volume_right, envelope1, envelope2;
    uint32_t start, length;
    int32_t handle;
    int index;
    bool in_use;
    Stream* stream;  // streaming voices only
};

struct ReadJob {
    Link link;
    uint32_t position;
    uint8_t* dest;
    uint32_t bytes;
    void (*routine)(LogicalVoice*, uint32_t);
    LogicalVoice* voice;
    spndl::StreamRequest request;
};

struct TransferJob {
    Link link;
    uint8_t* source;
    uint32_t dest;
    uint32_t bytes;
    void (*routine)(TransferJob*);
    LogicalVoice* voice;
};

struct Driver {
    CoreState core[2];
    List voice_free, voice_used, stream_free, stream_used;
    tvsnd::Reply* reply;
    LogicalVoice* voices;
    int stream_count;
    uint32_t init_word;  // kept from Init, never read
    // tick
    int tick_sema, tick_thread, timer;
    int hold;
    uint32_t ms, period, compare;
    // stream reader
    List read_free, read_pending;
    int read_sema;
    spndl::Library spndl;
    // sound-memory transfers (core 0)
    List xfer_free, xfer_pending, xfer_done;
    int xfer_pending_sema, xfer_done_sema, xfer_thread;
};

extern Driver* gDriver;
extern tvsnd::Reply gReply;
extern spndl::Library gSpndl;

void UpdatePoolWords();

// Cores and voices (tvsnd_core.cpp).
bool SetupCore(Driver* d, int core);
void ShutCore(Driver* d, int core);
void CoreUpdate(Driver* d, CoreState* c);
void ApplyVoiceFlags(LogicalVoice* v);
void EndVoiceIfDone(LogicalVoice* v);
void HwPause(HardwareVoice* hv);
void HwResume(HardwareVoice* hv);
uint32_t VoiceAddr(const LogicalVoice* v);
// The logical voice at an address from the EE, or null.
LogicalVoice* VoiceAt(uint32_t addr);

// Streams, transfers and the tick (tvsnd_stream.cpp).
bool AllocStreamMemory(Driver* d);
bool StartTransfers(Driver* d);
void StopTransfers(Driver* d);
bool StartStreamReader(Driver* d);
void StopStreamReader(Driver* d);
void ResetStream(LogicalVoice* v);
void StreamStep(LogicalVoice* v);
void CompleteTransfers(Driver* d);
bool StartTick(Driver* d);
void StopTick(Driver* d);

}  // namespace iop::tvsnd
