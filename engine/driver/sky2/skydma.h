// The DMA packet manager: producers write VIF1 and GIF packets into the
// scratchpad halves, the manager moves them into chain buffers in main
// memory and a command queue, run by the DMA-end handlers of VIF1 and the
// GIF, sends them; display flips happen at the next V-blank.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ps2/dmac.h"
#include "ps2/gs_regs.h"
#include "ps2/vif.h"
#include "skystate.h"

constexpr uint32_t vxSKYDMAPATHVIF = 0;
constexpr uint32_t vxSKYDMAPATHGIF = 0x80000000u;

// Command queue entries: a word and an argument (32 bits each). The word's
// low byte is the operation; for channel starts bits 8-9 give the transfer
// mode (0 normal, with the quadword count in bits 12-27; else chain, with
// bit 12 the tag transfer) and the argument is the data or chain address.
enum VxSkyDMAQueueOp : uint32_t {
    vxSKYQUEUEVIF1 = 0x01,   // start channel 1 (VIF1)
    vxSKYQUEUEGIF = 0x02,    // start channel 2 (GIF) once the paths are idle
    vxSKYQUEUEPAIRED = 0x21, // a VIF1 chain and its path-3 upload chain (two entries,
                             // the second's word 0x22 with the upload chain)
    vxSKYQUEUEPAIREDGIF = 0x22,
    vxSKYQUEUEFLIP = 0x40,     // show buffer (bit 0) of the display record at argument
    vxSKYQUEUECALLBACK = 0x4F, // call the function at argument (see VxSkyDMACallback)
    vxSKYQUEUERELEASE = 0x42,  // subtract the count (bits 12-27, 0 as 1) from the
                               // use counter at argument
    vxSKYQUEUEJUMP = 0x7F,     // the queue goes on at argument
};
// One entry of the command queue.
struct VxSkyDMACommand {
    uint32_t word;
    uint32_t argument;
};
static_assert(sizeof(VxSkyDMACommand) == 8 && offsetof(VxSkyDMACommand, argument) == 4);
constexpr uint32_t vxSKYQUEUEOPMASK = 0xFF;
constexpr uint32_t vxSKYQUEUECHAIN = 0x100; // chain mode (bits 8-9 non-zero)
constexpr uint32_t vxSKYQUEUEMODEMASK = 0x300;
constexpr uint32_t vxSKYQUEUETTE = 0x1000;   // chain mode: tags go to the peripheral
constexpr uint32_t vxSKYQUEUECOUNT = 0x1000; // normal mode: one quadword of the count

// Channel control words the manager and the device write to D1_CHCR and
// D2_CHCR.
enum VxSkyDMAChannelControl : uint32_t {
    vxSKYCHCRNORMAL = D_CHCR_STR,                                                 // 0x100
    vxSKYCHCRNORMALFROMMEMORY = D_CHCR_STR | D_CHCR_DIR,                          // 0x101
    vxSKYCHCRCHAIN = D_CHCR_STR | D_CHCR_MOD_CHAIN,                               // 0x104
    vxSKYCHCRCHAINTAGS = D_CHCR_STR | D_CHCR_TTE | D_CHCR_MOD_CHAIN | D_CHCR_DIR, // 0x145
};

// Packet types: the queue word of a closed packet's chain, and the flag of
// a GIF packet run inside a VIF one.
constexpr uint32_t vxSKYPACKETVIF = vxSKYQUEUEVIF1 | vxSKYQUEUECHAIN | vxSKYQUEUETTE;
constexpr uint32_t vxSKYPACKETGIFRUN = 0x80000000u;
constexpr uint32_t vxSKYPACKETGIFDIRECT = vxSKYQUEUEGIF | vxSKYQUEUECHAIN;
static_assert(vxSKYPACKETVIF == 0x1101 && vxSKYPACKETGIFDIRECT == 0x102);
static_assert(vxSKYCHCRCHAINTAGS == 0x145);

// Largest reservation: one scratchpad half.
constexpr uint32_t vxSKYDMAHALFQWORDS = 512;

using VxSkyDMAIdleCallback = void (*)(int32_t busy, int32_t freeBytes);
// A function the queue calls when it reaches it (command 0x4F), with 1 from
// an interrupt handler and 0 from thread code. Returning 0 holds the queue
// until VxSkyDMAResumeAfterCallback; anything else lets it go on at once.
using VxSkyDMACallback = int32_t (*)(int32_t fromInterrupt);

struct VxSkyDMAManager {
    uint8_t *writeCursor; // next quadword of the open packet (null: none open)
    uint8_t *halfBase;    // scratchpad half being filled
    uint8_t *destination; // where the current half will land
    uint32_t type;
    uint8_t *chainStart;
    uint8_t *directTag; // position of the open DIRECT tag
    uint8_t *deferredSlot;
    uint8_t *deferredChain;
    uint32_t deferredType;
    uint8_t *deferredUpload; // upload chain of the deferred packet (null: none)

    // Path-3 upload chain of the open VIF packet.
    uint8_t *uploadCursor; // next upload-chain quadword (null: none)
    uint8_t *uploadBlockEnd;
    uint8_t *uploadChainStart;
    uint8_t *windowPlaceholder; // last placeholder quadword (scratchpad or memory)

    uint8_t *buffer; // aligned start
    void *allocated; // what the manager allocated (null: caller's)
    uint8_t *staticBlock;
    uint8_t *chainBase[2];
    uint32_t half; // H: bytes of one chain buffer
    int current;
    uint8_t *topPointer;
    uint8_t *bottomPointer;
    uint8_t *latestBlockEnd;
    uint8_t *queueWrite;
    uint8_t *segmentLimit;

    uint8_t *queueRead;
    uint8_t *queueEnd;
    uint8_t inFlight;
    uint8_t flipPending;
    const VxSkyDisplayBuffers *recordToShow;
    uint8_t bufferToShow;
    uint8_t queuedFlips;
    uint8_t flipSinceFlush;
    uint8_t vblanksSinceFlip;
    uint8_t interlaceHalfLine;
    uint8_t fieldFlag;
    uint8_t waitingForIdle; // the runner stopped in a handler before a GIF start
    uint8_t heldByCallback; // a queued callback returned 0: the queue waits

    uint32_t *ring; // console addresses of the counters, four bytes each
    uint16_t ringCapacity;
    uint16_t ringRead;
    uint16_t ringWrite;

    // Settings.
    void *setBuffer;
    uint32_t setSize;
    VxSkyDMAIdleCallback idleCallback;
    uint8_t minVSyncsPerFlip;
    uint16_t setRingCapacity;

    int handlerVblank, handlerVif1, handlerGif;
    int enabledVblank, enabledVif1, enabledGif;
    bool open;

    // Counters for tests and tools.
    uint64_t flipsPerformed;
    uint64_t flipVblank[4]; // V-blank count of the last flips, newest last
    uint64_t flipsInHandler;
};

extern VxSkyDMAManager vxSkyDMA;

VxBool VxSkyDMASetBuffer(uint32_t size, uint32_t ringCapacity, void *buffer);
VxBool _vxSkyDMAOpen();
// An XYOFFSET value with its half-line bit (bit 35) for the field the frame
// being built will be shown in.
uint64_t _vxSkyDMAOffsetWithField(uint64_t xy);
void _vxSkyDMAStop();
void _vxSkyDMAClose();
VxBool _vxSkyDMAInstallHandlers();
void VxSkyDMASetIdleCallback(VxSkyDMAIdleCallback fn);
void VxSkyDMASetMinVSyncsPerFlip(uint32_t count);
// Lets a queue held by a callback go on; 1 when it was held and now runs,
// 0 when nothing held it.
VxBool VxSkyDMAResumeAfterCallback();

VxBool _vxSkyDMAPacketOpen(uint32_t path, uint32_t n);
VxBool _vxSkyDMAPacketOpenGIF(uint32_t n);
void _vxSkyDMAPacketClose();
void _vxSkyDMAFlush();
void *_vxSkyDMAFrameAlloc(uint32_t bytes, VxBool kick);
void _vxSkyDMAAddRelease(VxSkyDMAUseCounter *counter);
// Reserves n quadwords of path-3 upload chain (written at uploadCursor; the
// last three must be a cnt tag of QWC 2, a GIF tag with EOP and one A+D
// quadword) and opens an upload window in the VIF stream; with `early` the
// window goes where the previous upload's placeholder stands.
VxBool _vxSkyDMAUploadOpen(VxBool early, uint32_t n);
void _vxSkyDMAQueueCommand(uint32_t argument, uint32_t word);
void _vxSkyDMAQueueFlip(const VxSkyDisplayBuffers *record, uint32_t frame);
void _vxSkyDMAKickIfIdle();
void _vxSkyDMAQueueRun(int cause);

// Wait helpers of the graphics path.
int WaitGsPathsIdle();
void ResetVif1Path();
void _vxSkyResetGraphicsPath();

// Producer helpers: write at the cursor and advance.
inline void _vxSkyDMAPut(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    auto *q = reinterpret_cast<uint32_t *>(vxSkyDMA.writeCursor);
    q[0] = w0, q[1] = w1, q[2] = w2, q[3] = w3;
    vxSkyDMA.writeCursor += 16;
}
inline void _vxSkyDMAPut64(uint64_t lo, uint64_t hi)
{
    auto *q = reinterpret_cast<uint64_t *>(vxSkyDMA.writeCursor);
    q[0] = lo, q[1] = hi;
    vxSkyDMA.writeCursor += 16;
}
// GIF tag {NLOOP n, EOP, PACKED, NREG 1, A+D}.
inline void _vxSkyDMAPutGifAD(uint32_t nloop)
{
    _vxSkyDMAPut64(ps2::gs::GifTag(nloop, true, ps2::gs::kGifPacked, 1), ps2::gs::kGifAd);
}
inline void _vxSkyDMAPutAD(uint32_t reg, uint64_t value) { _vxSkyDMAPut64(value, reg); }
