// MultiStream: the streaming sound library of the EE. Its IOP half is the
// module STREAM (loaded from the disc like any module); the EE side queues
// commands and sends them over SIF RPC with SOUND_FlushIOPCommand.
//
// What it does: loads files (whole or a byte range) from the disc into EE
// memory or sound memory through per-channel IOP buffers, plays resident
// samples of a bank on SPU2 voices, and streams ADPCM music from the disc
// through double-buffered rings in sound memory.
//
// Numbering: file slots 0-7, stream channels 0-7, sound channels 0-47
// (sound channel c is voice c % 24 of core c / 24).
//
// Calls that talk to the IOP, made before SOUND_InitIOP succeeded (the
// module is not loaded, or not yet) or after a shut-down, do nothing and
// answer -1; SOUND_WaitforFileToLoad then returns at once. The header
// helpers (SOUND_GetMSHInfo, SOUND_GetMIHInfo, SOUND_RateToPitch) work on
// EE memory alone.
//
// Timing: every flush and query is an RPC call (virtual time on the SIF and
// the IOP); disc files are read by sectors on the drive's time.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- file formats (little-endian)

// Bank header (".msh"): a header then one record per sample. The bank body
// (".msb") is the samples' ADPCM data, each sample at its offset.
struct SoundMSHHeader {
    uint32_t sampleCount;
    uint32_t bodySize;  // bytes of the ".msb"
    uint32_t reserved[2];
};
struct SoundMSHSample {
    uint32_t offset;   // byte offset in the body (16-byte aligned)
    uint32_t size;     // bytes of ADPCM data
    uint32_t rate;     // sample rate in Hz
    uint32_t spuAddr;  // 0 on disc; SOUND_PatchMSH writes the address in sound memory
};
static_assert(sizeof(SoundMSHHeader) == 16);
static_assert(sizeof(SoundMSHSample) == 16);
static_assert(offsetof(SoundMSHSample, offset) == 0);
static_assert(offsetof(SoundMSHSample, size) == 4);
static_assert(offsetof(SoundMSHSample, rate) == 8);
static_assert(offsetof(SoundMSHSample, spuAddr) == 12);

// Stream header (".mih"). The body (".mib") is ADPCM in units of
// files x trackSize bytes: one trackSize chunk per interleaved channel
// (left then right for a stereo track), repeated to the end; a short last
// unit is padded with silence.
struct SoundMIHHeader {
    uint32_t files;      // interleaved channels (1 or 2)
    uint32_t trackSize;  // bytes per chunk (a multiple of 16)
    uint32_t rate;       // sample rate in Hz
    uint32_t bodySize;   // bytes of the ".mib"
};
static_assert(sizeof(SoundMIHHeader) == 16);
static_assert(offsetof(SoundMIHHeader, files) == 0);
static_assert(offsetof(SoundMIHHeader, trackSize) == 4);
static_assert(offsetof(SoundMIHHeader, rate) == 8);
static_assert(offsetof(SoundMIHHeader, bodySize) == 12);

// ---- constants
constexpr int SOUND_MAX_FILES = 8;
constexpr int SOUND_MAX_STREAMS = 8;
constexpr int SOUND_MAX_CHANNELS = 48;
// Transfer destinations.
constexpr int SOUND_TO_EE = 126;
constexpr int SOUND_TO_SPU = 127;
// Loop values of SOUND_PlayStream.
constexpr int SOUND_LOOP = 0;
constexpr int SOUND_ONCE = 1;
// Where streams keep their rings in sound memory (up to the end of it).
constexpr uint32_t SOUND_STREAM_SPU_ADDR = 0x100000;

// ---- set-up (immediate: these talk to the IOP at once)
// Binds to STREAM and resets it. 0, or -1 when the module does not answer.
int SOUND_InitIOP();
// Sends the queued commands to the IOP and waits for them to be taken.
// 0, or -1 when the library is not initialised.
int SOUND_FlushIOPCommand();
// The final shut-down: stops every voice and stream, closes every file and
// buffer (queued) and marks the library uninitialised after the next flush.
int SOUND_ShutdownIOP();

// ---- set-up (queued)
int SOUND_ResetStreams();             // stops and closes every stream channel
int SOUND_SetReadRetries(int count);  // disc read attempts before a transfer fails
int SOUND_SetIOPPriorities(int keep, int rpc_priority, int stream_priority);  // keep != 0: unchanged
int SOUND_SetMaxStreamLimit(int count);      // stream channels that may play at once
int SOUND_SetSPULoadAddress(uint32_t addr);  // where SOUND_TO_SPU loads go
uint32_t SOUND_GetSPUStreamAddress();        // SOUND_STREAM_SPU_ADDR
int SOUND_SetSampleCount(int count);         // sample table size for the patch and play calls

// The EE loader thread: started with `priority` on the caller's stack
// block, it lives until SOUND_CloseFastLoad. Transfers run on the IOP and
// waits poll it, so the thread holds no work of its own.
// Loader modes go to STREAM: 1 normal; 2 holds its disc work (transfers
// and stream refills, for a movie that needs the drive) until another mode
// comes, as 7 after the movie.
int SOUND_InitINTERNALFastLoad(int priority, void* stack, int stack_size);
int SOUND_SetINTERNALFastLoad(int mode);
int SOUND_CloseFastLoad();

// ---- files and stream buffers (queued)
int SOUND_OpenFile(const char* path, int file);
int SOUND_CloseFile(int file);
// Immediate: flushes, then asks the IOP. Bytes, or -1 when not open.
int SOUND_GetFileSize(int file);
struct SoundFileInfo {
    uint32_t size;   // bytes
    int32_t sector;  // first sector on the disc; -1 for a host0: file
};
// Immediate, as SOUND_GetFileSize. 0, or -1 when not open.
int SOUND_GetFileInfo(int file, SoundFileInfo* info);
// An IOP buffer of `size` bytes for the channel; `spu_addr` is where the
// channel's stream plays from (0 for a channel that only transfers).
int SOUND_AllocateStreamBuffer(int channel, int size, uint32_t spu_addr);
int SOUND_CloseStreamBuffer(int channel);

// ---- transfers (queued; start them with a flush)
// Byte range of the next transfer on the channel and the EE destination.
int SOUND_SetFileRange(int channel, uint32_t offset, uint32_t size);
int SOUND_SetEEDestination(int channel, void* dest);
// Starts the channel's transfer of its range of `file` to `dest_kind`
// (SOUND_TO_EE: the EE destination; SOUND_TO_SPU: the SPU load address).
int SOUND_StartTransfer(int channel, int file, int dest_kind);
// The whole file: range 0..size, destination `dest` (EE) or the SPU load
// address, started.
int SOUND_LoadFile(int file, int channel, int dest_kind, void* dest);
// Immediate: flushes, then waits (virtual time) until the channel's
// transfer has ended. Bytes transferred, or -1 (failed, none, not initialised).
int SOUND_WaitforFileToLoad(int channel);

// ---- banks (EE side only)
// Sample count of a bank header.
int SOUND_GetMSHInfo(const void* msh);
// Writes sample i's sound-memory address for a body loaded at `base` and
// records it for SOUND_PlaySFX. 0, or -1 when the sample lies outside the
// body, sound memory or the sample table.
int SOUND_PatchMSH(void* msh, int index, uint32_t base);
const SoundMSHSample* SOUND_GetMSHSample(const void* msh, int index);
// Stream header: channels, chunk size, sample rate. 0, or -1 when malformed.
int SOUND_GetMIHInfo(const void* mih, int* files, int* track_size, int* rate);
// Pitch for a sample rate (0x1000 = 48 kHz).
int SOUND_RateToPitch(int rate);

// ---- effects (queued)
// Plays sample `index` on sound channel `channel`. Volumes 0-0x3FFF;
// attack 0-127 (the envelope's attack rate), release 0-31 (its release rate).
int SOUND_PlaySFX(int index, int channel, int vol_left, int vol_right, int pitch, int attack, int release);
int SOUND_StopSound(int channel);  // key off
int SOUND_SetChannelVolume(int channel, int vol_left, int vol_right);
int SOUND_SetChannelPitch(int channel, int pitch);

// ---- streams (queued)
// Plays `file` on stream channel `channel` through its buffer on sound
// channel `sound_channel`; loop SOUND_LOOP or SOUND_ONCE. A stream alone is
// mono with chunks of half its buffer; parent and child calls in the same
// flush make it a stereo pair (parent left, child right).
int SOUND_PlayStream(int channel, int file, int sound_channel, int vol_left, int vol_right, int pitch,
                     int loop);
// The stream's chunk size; its ring is [spu_addr, spu_addr + 2 x track_size).
int SOUND_SetStreamParent_Int(int channel, int track_size);
// `child` plays the parent's second chunk of each unit on `sound_channel`
// from a ring at `spu_addr`.
int SOUND_SetStreamChild_Int(int parent, int child, int sound_channel, int volume, uint32_t spu_addr);
int SOUND_StopStream(int channel);
