// The IOP's sound library: the SPU2's voices, cores, effect, interrupts and
// its two DMA channels (0: core 0, 1: core 1), as modules call it.
//
// Transfers take virtual time (kSdDmaTicksPerByte); a voice transfer's data
// is in place when it completes, which raises the channel's DMA interrupt
// line; the library's handler for that line calls the transfer handler.
// The SPU2's IRQ raises the SPU line; the library's handler calls the SPU2
// interrupt handler with the cores whose IRQ fired (bit 0 core 0, bit 1
// core 1). Handlers run in interrupt context.
#pragma once
#include <cstdint>

namespace iop {

#include "ps2/sd_codes.inc"

// Initialises the library. 0 (cold): sets up the mix as the console leaves
// it (below), stops the transfers and connects the interrupts; any other
// value only connects the interrupts. Returns 0.
//
// Cold set-up: every voice keyed off with volumes, pitch, envelope and
// addresses 0; dry sends (VMIXL, VMIXR) of every voice on, effect sends off;
// MMIX 0xFF0 on core 0 (voices, sound-data input: dry and to the effect)
// and 0xFFC on core 1 (the same and core 0's output dry); core 1's external
// volume 0x7FFF; master volumes 0x3FFF (full); effect return and input
// volumes 0; effect off, its work areas ending at 0x1DFFFF (core 0) and
// 0x1FFFFF (core 1); IRQs off; S/PDIF out as PCM.
int sceSdInit(int flag);
int sceSdQuit();

void sceSdSetParam(uint16_t entry, uint16_t value);
uint16_t sceSdGetParam(uint16_t entry);
void sceSdSetSwitch(uint16_t entry, uint32_t value);
uint32_t sceSdGetSwitch(uint16_t entry);
void sceSdSetAddr(uint16_t entry, uint32_t value);
uint32_t sceSdGetAddr(uint16_t entry);
void sceSdSetCoreAttr(uint16_t entry, uint16_t value);
uint16_t sceSdGetCoreAttr(uint16_t entry);

// Effect: mode (| SD_REV_MODE_CLEAR_WA to clear the work area), return
// volumes (depth), delay and feedback (echo and delay modes, 0-127). The
// work area runs from end - size(mode) + 1 to the core's effect end.
int sceSdSetEffectAttr(int core, sceSdEffectAttr* attr);
void sceSdGetEffectAttr(int core, sceSdEffectAttr* attr);
// Zeroes the work area that `mode` takes below the core's effect end.
int sceSdClearEffectWorkArea(int core, int channel, int mode);

// Batches: runs `num` commands, storing what the get commands read in
// `returns` (when not null); returns the number run. The Ex form runs a
// command whose voice field is SD_VOICE_XXX once per voice of `voice` (a
// 24-bit mask), each with its own slot in `returns`.
int sceSdProcBatch(sceSdBatch* batch, uint32_t* returns, uint32_t num);
int sceSdProcBatchEx(sceSdBatch* batch, uint32_t* returns, uint32_t num, uint32_t voice);

// ---- transfers
// Virtual time per byte of a DMA transfer (EE cycles; about 9.2 MB/s).
constexpr uint64_t kSdDmaTicksPerByte = 32;

// One transfer between IOP memory and sound memory on a channel: mode
// SD_TRANS_MODE_WRITE or _READ, | SD_TRANS_BY_IO for programmed I/O (done
// at once, no interrupt). Returns the size, or SCE_SD_ERR_BUSY.
int sceSdVoiceTrans(int16_t channel, uint16_t mode, uint8_t* iop_addr, uint32_t spu_addr, uint32_t size);
// flag SD_TRANS_STATUS_CHECK: 1 idle, 0 busy; _WAIT: blocks until idle, 1
// (SCE_SD_ERR_WAIT in interrupt context).
int sceSdVoiceTransStatus(int16_t channel, int16_t flag);

// Block transfer with the channel's core's sound-data input (write) or
// output area (read): the buffer holds 1024-byte units, each 512 bytes of
// left then 512 of right samples (256 of each); a unit goes every 256
// samples. SD_TRANS_LOOP repeats the buffer; SD_TRANS_MODE_WRITE_FROM starts
// at `start` in the buffer; SD_TRANS_MODE_STOP stops (as sceSdStopTrans).
// The transfer handler is called each time the buffer's start or middle is
// reached. Returns 0, SCE_SD_ERR_BUSY, or SCE_SD_ERR_ARGUMENT (a buffer
// smaller than one unit).
int sceSdBlockTrans(int16_t channel, uint16_t mode, uint8_t* iop_addr, uint32_t size,
                    uint8_t* start = nullptr);
// The IOP address of the unit last transferred, | 1 << 24 when it is in the
// buffer's second half; 0 when no block transfer runs.
uint32_t sceSdBlockTransStatus(int16_t channel, int16_t flag);
// Stops the channel's transfer. A block transfer answers its offset in the
// buffer, + 0x1000000 in the second half; otherwise 0.
uint32_t sceSdStopTrans(int16_t channel);

// ---- interrupt handlers (each returns the previous one)
typedef int (*sceSdTransIntrHandler)(int channel, void* arg);
typedef int (*sceSdSpu2IntrHandler)(int core_bits, void* arg);
typedef int (*SdIntrCallback)(void* arg);

sceSdTransIntrHandler sceSdSetTransIntrHandler(int channel, sceSdTransIntrHandler func, void* arg);
void* sceSdGetTransIntrHandlerArgument(int channel);
sceSdSpu2IntrHandler sceSdSetSpu2IntrHandler(sceSdSpu2IntrHandler func, void* arg);
void* sceSdGetSpu2IntrHandlerArgument();
// The older forms: called with a null argument, after the newer handler.
SdIntrCallback sceSdSetTransCallback(int channel, SdIntrCallback func);
SdIntrCallback sceSdSetIRQCallback(SdIntrCallback func);

}  // namespace iop
