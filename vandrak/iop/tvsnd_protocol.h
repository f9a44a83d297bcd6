// What the EE and the IOP share of TVSND, the sound driver: its remote
// service, the command numbers and their data, the batch records and the
// reply block every call answers with. Both sides include this header, so
// it holds byte layouts only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvsnd {

constexpr uint32_t kServer = 0x01212121;
constexpr uint32_t kVersion = 0x328;
constexpr int kReceiveBufferSize = 8192;

// Command numbers: 0-14 index the command table, 15 is a batch.
enum e_ALCommandMessage : uint16_t {
    kInit = 0,
    kQuit = 1,
    kMemAlloc = 2,
    kMemGetState = 3,
    kMemSetDirection = 4,
    kMemGetDirection = 5,
    kMemRestore = 6,
    kVoiceAlloc = 7,
    kVoiceFree = 8,
    kStreamAlloc = 9,
    kStreamFree = 10,
    kSetVoice = 11,
    kSetReverb = 12,
    kTransfer = 13,
    kMasterVol = 14,
    kCommandCount = 15,
    kBatch = 15,
};

// Pools and allocation directions.
enum Pool : uint32_t { kPoolSound = 0, kPoolIop = 1, kPoolCount = 2 };
enum Direction : uint32_t { kFromTop = 0, kFromBottom = 1, kPoolsOwn = 2 };
// MemRestore: which marks.
enum Restore : uint32_t { kRestoreTop = 0, kRestoreBottom = 1, kRestoreBoth = 2 };

struct InitArgs {
    uint16_t sound_library_ready;  // 0: the driver initialises the sound library
    int16_t stream_count;
    uint32_t iop_pool_bytes;
    uint32_t unused;  // kept, never read
};
static_assert(sizeof(InitArgs) == 12);

struct MemAllocArgs {
    uint32_t pool;
    uint32_t bytes;
    uint32_t direction;
};
static_assert(sizeof(MemAllocArgs) == 12);

struct MemRestoreArgs {
    uint32_t pool;
    uint32_t which;
    uint32_t bottom_mark;
    uint32_t top_mark;
};
static_assert(sizeof(MemRestoreArgs) == 16);

// SetVoice change flags.
enum VoiceChange : uint16_t {
    kChangeVolume = 0x01,
    kChangePitch = 0x02,
    kChangeEnvelope = 0x04,
    kChangeStart = 0x08,
    kChangeKeyOn = 0x10,
    kChangeKeyOff = 0x20,
    kChangePause = 0x40,
};
// SetVoice mode bits.
enum VoiceModeBits : uint16_t { kModeStereo = 1, kModeStream = 2, kModeLoop = 4 };

struct SetVoiceArgs {
    uint32_t voice;  // logical voice address
    uint16_t changes;
    uint16_t mode;
    uint16_t pitch;  // 0x1000 = 48 kHz
    uint16_t volume_left;
    uint16_t volume_right;
    uint16_t envelope1;
    uint16_t envelope2;
    uint16_t pad;
    uint32_t start;   // sound memory address, or byte offset in the stream's file
    uint32_t length;  // bytes
    int32_t handle;   // file handle, -1 = none
};
static_assert(sizeof(SetVoiceArgs) == 32);
static_assert(offsetof(SetVoiceArgs, changes) == 4);
static_assert(offsetof(SetVoiceArgs, pitch) == 8);
static_assert(offsetof(SetVoiceArgs, envelope2) == 16);
static_assert(offsetof(SetVoiceArgs, start) == 20);
static_assert(offsetof(SetVoiceArgs, handle) == 28);

struct SetReverbArgs {
    uint32_t core;
    uint32_t mode;
    uint16_t depth_left;
    uint16_t depth_right;
    uint32_t delay;
    uint32_t feedback;
};
static_assert(sizeof(SetReverbArgs) == 20);

struct TransferArgs {
    uint32_t source;       // IOP address
    uint32_t destination;  // sound memory address
    uint32_t bytes;
};
static_assert(sizeof(TransferArgs) == 12);

// A batch record: this header, then `halfwords` x 2 bytes of data (padded
// to a multiple of 4 bytes). A command of 15 or more ends the batch; the
// word after its header is the sender's frame number.
struct BatchRecord {
    uint16_t command;
    uint16_t halfwords;
};
static_assert(sizeof(BatchRecord) == 4);

constexpr int kHardwareVoices = 48;  // core x 24 + voice
constexpr int kLogicalVoices = 48;

struct HardwareVoiceStatus {
    uint32_t owner;     // logical voice address, 0 = free
    uint16_t envelope;  // 0xFFFF from key-on until read; 0 once ended
    uint16_t zero;
    uint32_t position;  // play position in 1/4096 of the voice's length
};
static_assert(sizeof(HardwareVoiceStatus) == 12);

struct Reply {
    uint32_t version;  // kVersion
    uint32_t zero1;
    uint32_t frame;          // frame of the last batch with a non-zero frame
    uint32_t pool_total[2];  // sound, IOP
    uint32_t pool_free[2];
    uint32_t zero7[3];
    uint32_t result[2];  // words 10 and 11: the last command's results
    HardwareVoiceStatus hardware[kHardwareVoices];
    uint32_t stream_status[kLogicalVoices];
    uint32_t zero_tail[4];
};
static_assert(sizeof(Reply) == 832);
static_assert(offsetof(Reply, frame) == 8);
static_assert(offsetof(Reply, pool_total) == 12);
static_assert(offsetof(Reply, pool_free) == 20);
static_assert(offsetof(Reply, result) == 40);
static_assert(offsetof(Reply, hardware) == 48);
static_assert(offsetof(Reply, stream_status) == 624);
static_assert(offsetof(Reply, zero_tail) == 816);

}  // namespace tvsnd
