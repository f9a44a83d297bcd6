/*
 * Builds DMA chains in the two halves of the scratchpad, copies them into one of two main-memory
 * buffers, and plays the other buffer's command queue on the VIF1 and GIF channels meanwhile.
 * Within a buffer, queue segments and packets grow up from the bottom while frame blocks grow down
 * from the top. Closing a packet reserves its queue entry; a flush waits for the earlier buffer to
 * finish, then gives the current one to the runner. DMA-end and V-blank interrupts carry the
 * runner on, so thread code turns interrupts off before calling it. Settings go in before open,
 * and stop drains the queue before removing the handlers.
 */
#include "skydma.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/gif.h"
#include "ps2/gs_regs.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/video.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

VxSkyDMAManager vxSkyDMA{};

namespace {

constexpr uint32_t kStaticBytes = 2048;
constexpr uint32_t kSegmentBytes = 128;
// Fifteen entries of 8 bytes end at 0x78. The sixteenth slot is kept back for the jump to the next
// segment, or for a last entry when the buffer is full.
constexpr uint32_t kSegmentLimit = 0x78;
constexpr uint32_t kDefaultSize = 0x100000;
constexpr uint32_t kDefaultRing = 1024;
constexpr uint32_t kHalfBytes = 8192;
constexpr uint32_t kCommandBytes = sizeof(VxSkyDMACommand);

namespace dma = ps2::dma;
namespace vif = ps2::vif;
namespace gs = ps2::gs;

// VIF codes the packets use again and again: FLUSHA, and path 3 unmasked
// (MSKPATH3 0) or masked (bit 15).
constexpr uint32_t kFlusha = vif::Code(vif::kFlusha);
constexpr uint32_t kMskpath3Off = vif::Code(vif::kMskpath3);
constexpr uint32_t kMskpath3On = vif::Code(vif::kMskpath3, 0, 0x8000);

VxSkyDMAManager &m = vxSkyDMA;

// Interrupts off for a short section; restores the state found.
struct InterruptsOff {
    int was;
    InterruptsOff() : was(DIntr()) {}
    ~InterruptsOff()
    {
        if (was) {
            EIntr();
        }
    }
};

// Set while a handler calls the runner. It decides whether the runner may spin on the hardware or
// has to leave its entry in the queue and return.
bool inHandler = false;
// The paired start has masked path 3 and waits for the mask to take.
bool pairedMaskWritten = false;

// With no packet open the write cursor is null and the count is 0, which makes moveHalf do
// nothing.
uint32_t bytesInHalf()
{
    return m.writeCursor != nullptr ? uint32_t(m.writeCursor - m.halfBase) : 0;
}

void writeDMACommand(uint8_t *at, uint32_t word, uint32_t argument)
{
    *reinterpret_cast<VxSkyDMACommand *>(at) = VxSkyDMACommand{word, argument};
}
// Patches a quadword that the DMA controller will read, so the store bypasses the data cache.
// Queue entries go through writeDMACommand instead, since the CPU itself reads those.
void write4(uint8_t *at, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    auto *w = reinterpret_cast<uint32_t *>(UNCACHED(at));
    w[0] = a, w[1] = b, w[2] = c, w[3] = d;
}

void waitScratchpadChannel()
{
    while (ReadHwReg(D8_CHCR) & D_CHCR_STR) {
        SpinWait();
    }
}

// Moves the filled part of the current half to its place in main memory and
// switches to the other half.
void moveHalf()
{
    // The copy is started but not waited for: the CPU goes on filling the other half meanwhile.
    // Waiting before the start is what keeps the half about to be filled from still being read by
    // the previous copy.
    const uint32_t b = bytesInHalf();
    if (b == 0) {
        return;
    }
    waitScratchpadChannel();
    WriteHwReg(D_STAT, 0x100); // clear channel 8's end status
    WriteHwReg(D8_CHCR + D_SADR_OFF, uint32_t(m.halfBase - ps2::g_scratchpad));
    WriteHwReg(D8_CHCR + D_MADR_OFF, ToAddr(m.destination));
    WriteHwReg(D8_CHCR + D_QWC_OFF, b / 16);
    WriteHwReg(D8_CHCR, D_CHCR_STR);
    // The placeholder tag may lie in the half being moved. Its pointer has to follow it to main
    // memory, or a later patch would land in scratchpad bytes that by then belong to other data.
    if (m.windowPlaceholder >= m.halfBase && m.windowPlaceholder < m.halfBase + kHalfBytes) {
        m.windowPlaceholder = m.destination + (m.windowPlaceholder - m.halfBase);
    }
    m.destination += b;
    // The halves sit at offsets 0 and 8192, so the exclusive-or swaps one for the other.
    m.halfBase = ps2::g_scratchpad + ((m.halfBase - ps2::g_scratchpad) ^ kHalfBytes);
    m.writeCursor = m.halfBase;
}

// Fills the queue slot that the last packet close reserved. The write waits for the scratchpad
// copy to end, so a published entry never names a chain whose tail has yet to reach memory. A
// packet with an upload takes two adjacent entries, the VIF1 chain first and the GIF chain second,
// and the runner reads them as a pair.
void publishDeferred()
{
    if (m.deferredSlot == nullptr) {
        return;
    }
    waitScratchpadChannel();
    if (m.deferredUpload != nullptr) {
        writeDMACommand(m.deferredSlot, vxSKYQUEUEPAIRED | vxSKYQUEUECHAIN | vxSKYQUEUETTE,
                        ToAddr(m.deferredChain));
        writeDMACommand(m.deferredSlot + kCommandBytes, vxSKYQUEUEPAIREDGIF | vxSKYQUEUECHAIN,
                        ToAddr(m.deferredUpload));
    } else {
        writeDMACommand(m.deferredSlot, m.deferredType, ToAddr(m.deferredChain));
    }
    m.deferredSlot = nullptr;
}

// Ends the GIF run of a VIF packet: writes its DIRECT tag, or gives back the
// tag's slot when nothing was written after it.
void patchDirect()
{
    // Counts the quadwords from the tag to the write position, less the tag itself. With the tag
    // at 0x1000, the destination at 0x1010 and 48 bytes in the half, (16 + 48) / 16 - 1 gives 3,
    // which goes into both the DMA tag and the DIRECT code. With nothing written it gives 0.
    const int32_t q = int32_t((m.destination - m.directTag + bytesInHalf()) / 16) - 1;
    if (q > 0) {
        waitScratchpadChannel();
        write4(m.directTag, dma::TagHead(dma::kCnt, uint32_t(q)), 0, 0,
               vif::Code(vif::kDirect, 0, uint32_t(q)));
    } else {
        m.destination -= 16;
    }
}

// Room for one queue entry (two when `two`): chains a new command segment
// from the bottom pointer when the current one is full. False when no
// segment fits below the top pointer.
bool ensureQueueRoom()
{
    // Two entries must fit because a packet may turn out to be paired when it closes. At offset
    // 104 the slots at 104 and 112 are free; at 112 only one is left, so the jump goes there and a
    // new segment starts.
    if (m.queueWrite < m.segmentLimit - kCommandBytes) {
        return true;
    }
    uint8_t *start = AlignUp(m.bottomPointer, 64);
    if (start + kSegmentBytes >= m.topPointer) {
        return false;
    }
    writeDMACommand(m.queueWrite, vxSKYQUEUEJUMP, ToAddr(start));
    m.queueWrite = start;
    m.segmentLimit = start + kSegmentLimit;
    m.bottomPointer = start + kSegmentBytes;
    return true;
}

// Writes one entry with the packet closed; flushes when the buffer is full.
void queueEntry(uint32_t argument, uint32_t word)
{
    if (m.queueWrite < m.segmentLimit) {
        writeDMACommand(m.queueWrite, word, argument);
        m.queueWrite += kCommandBytes;
        return;
    }
    // Unlike ensureQueueRoom, this cannot refuse. If no new segment fits, the entry takes the slot
    // meant for the jump and the flush switches to the other buffer.
    uint8_t *start = AlignUp(m.bottomPointer, 64);
    if (start + kSegmentBytes >= m.topPointer) {
        writeDMACommand(m.queueWrite, word, argument); // the reserved slot
        m.queueWrite += kCommandBytes;
        _vxSkyDMAFlush();
        return;
    }
    writeDMACommand(m.queueWrite, vxSKYQUEUEJUMP, ToAddr(start));
    m.queueWrite = start;
    m.segmentLimit = start + kSegmentLimit;
    m.bottomPointer = start + kSegmentBytes;
    writeDMACommand(m.queueWrite, word, argument);
    m.queueWrite += kCommandBytes;
}

// Turns the counters noted since the last drain into release entries, which lie behind the packets
// that used them. Clearing usesInPacket first means a counter that stands in the ring twice is
// released once, as its second visit finds 0. The count field has 16 bits, so 70000 uses become
// entries of 65535 and 4465.
void drainRing()
{
    while (m.ringRead != m.ringWrite) {
        auto *c = FromAddr<VxSkyDMAUseCounter>(m.ring[m.ringRead]);
        m.ringRead = uint16_t((m.ringRead + 1) % m.ringCapacity);
        uint32_t count = c->usesInPacket;
        c->usesInPacket = 0;
        while (count > 0) {
            const uint32_t n = count > 65535 ? 65535 : count;
            queueEntry(ToAddr(&c->pending), vxSKYQUEUERELEASE | n * vxSKYQUEUECOUNT);
            count -= n;
        }
    }
}

// A stopped DMA channel is not enough: data may still wait in the VIF1 FIFO, or VU1 may still be
// running and sending on path 1.
bool pathsIdle()
{
    return ((ReadHwReg(GIF_STAT) >> GIF_STAT_APATH_SHIFT) & 3) == 0 &&
           (ReadHwReg(D1_CHCR) & D_CHCR_STR) == 0 && (ReadHwReg(D2_CHCR) & D_CHCR_STR) == 0 &&
           (ReadHwReg(VIF1_STAT) & (0x1Fu << VIF_STAT_FQC_SHIFT | VIF_STAT_VPS_MASK)) == 0 &&
           (Vu0ReadControl(VU0_CR_VPU_STAT) & VPU_STAT_VBS1) == 0;
}

// The runner's wait for idle paths before it starts the GIF channel. A
// handler cannot let the console's clock move, so there the runner stops
// and goes on from thread code or the next V-blank.
bool runnerWaitIdle()
{
    if (inHandler) {
        if (!pathsIdle()) {
            // The caller returns without advancing queueRead, so the same entry is tried again
            // later.
            m.waitingForIdle = 1;
            return false;
        }
        return true;
    }
    while (!pathsIdle()) {
        SpinWait();
    }
    return true;
}

// Thread code: runs the queue again where a handler had to stop it.
void resumeWaitingRunner()
{
    if (m.waitingForIdle) {
        InterruptsOff off;
        // The flag is cleared before the run because the run may set it again. Cause -1 reports no
        // finished transfer, so inFlight is left alone.
        m.waitingForIdle = 0;
        _vxSkyDMAQueueRun(-1);
    }
}

void startChain(uint32_t chcr, uint32_t word, uint32_t argument, uint32_t base)
{
    // Without mode bits the argument is the data address and the count field its length in
    // quadwords. Otherwise the argument is the first tag's address, and QWC is zero so that the
    // channel begins by fetching that tag.
    if ((word & vxSKYQUEUEMODEMASK) == 0) {
        WriteHwReg(chcr + D_MADR_OFF, argument);
        WriteHwReg(chcr + D_QWC_OFF, (word / vxSKYQUEUECOUNT) & 0xFFFF);
        WriteHwReg(chcr, base);
    } else {
        // The mode bits become CHCR MOD, the tag-transfer bit CHCR TTE.
        WriteHwReg(chcr + D_TADR_OFF, argument);
        WriteHwReg(chcr + D_QWC_OFF, 0);
        WriteHwReg(chcr, base | ((word & (vxSKYQUEUEMODEMASK | vxSKYQUEUETTE)) >> 6));
    }
}

int _vxSkyVSyncHandler(int)
{
    // Retries an entry that an earlier handler run had to leave. If this run reaches a flip, the
    // code below can still show it in the same V-blank.
    if (m.waitingForIdle && !m.flipPending && m.inFlight == 0) {
        inHandler = true;
        m.waitingForIdle = 0;
        _vxSkyDMAQueueRun(0);
        inHandler = false;
    }
    // Spaces the flips. A flip sets the count to 1, so with a minimum of 2 the next V-blank raises
    // it to 2 and returns, and the one after may flip. A minimum of 0 or 1 allows a flip at each
    // V-blank.
    if (m.vblanksSinceFlip < m.minVSyncsPerFlip) {
        m.vblanksSinceFlip = uint8_t(m.vblanksSinceFlip + 1);
        return 0;
    }
    if (!m.flipPending) {
        return 0;
    }
    inHandler = true;
    m.flipPending = 0;
    m.vblanksSinceFlip = 1;
    const int field = (ReadHwReg64(ps2::gs::priv::CSR) & ps2::gs::kCsrField) ? 1 : 0;
    auto *rec = const_cast<VxSkyDisplayBuffers *>(m.recordToShow);
    const int b = m.bufferToShow & 1;
    sceGsPutDispEnv(field ? &rec->dispOdd[b] : &rec->dispEven[b]);
    const uint64_t *pair = field ? rec->circuit1Odd[b] : rec->circuit1Even[b];
    WriteHwReg64(ps2::gs::priv::DISPFB1, pair[0]);
    WriteHwReg64(ps2::gs::priv::DISPLAY1, pair[1]);
    // Moves the drawing offset by half a line to match the field, in both contexts of the packet
    // with the shown buffer's index. fieldFlag records the choice, and _vxSkyDMAOffsetWithField
    // works out later fields from it.
    if (m.interlaceHalfLine) {
        m.fieldFlag = field == 0 ? 1 : 0;
        VxSkyDisplayBuffers::DrawPacket &p = b ? rec->draw1 : rec->draw0;
        constexpr uint64_t half = ps2::gs::kXyOffsetHalfLine;
        if (field == 0) {
            p.ctx1.xyoffset.data |= half;
            p.ctx2.xyoffset.data |= half;
        } else {
            p.ctx1.xyoffset.data &= ~half;
            p.ctx2.xyoffset.data &= ~half;
        }
    }
    m.flipsPerformed++;
    m.flipsInHandler++;
    // Keeps the V-blank counts of the last four flips, the newest at index 3.
    for (int i = 0; i < 3; i++) {
        m.flipVblank[i] = m.flipVblank[i + 1];
    }
    m.flipVblank[3] = ps2::VblankCount();
    // The four chains are ordered by field, then buffer: odd field and buffer 0 give index 2. A
    // chain counts as in flight, so the queue goes on when its DMA-end interrupt arrives; without
    // one it goes on at once.
    const uint32_t chain = rec->fieldChain[field * 2 + b];
    if (chain != 0) {
        WriteHwReg(D2_CHCR + D_TADR_OFF, chain);
        WriteHwReg(D2_CHCR + D_QWC_OFF, 0);
        WriteHwReg(D2_CHCR, vxSKYCHCRCHAIN);
        m.inFlight = uint8_t(m.inFlight + 1);
    } else {
        _vxSkyDMAQueueRun(0);
    }
    inHandler = false;
    return 0;
}

int dmaEndHandler(int channel)
{
    inHandler = true;
    _vxSkyDMAQueueRun(channel);
    inHandler = false;
    return 0;
}

// Quadwords 0 to 33 are VIF codes that upload packets refer to: quadword 7 unmasks path 3, the
// zero words after it are NOPs that leave it open for a while, and quadword 32 masks it again.
// Quadword 63 is a return tag carrying the 64 quadwords behind it, the spacer sent between two
// uploads. _vxSkyDMAUploadOpen depends on these positions.
void fillStaticBlock(uint8_t *s)
{
    std::memset(s, 0, kStaticBytes);
    auto q = [s](int i) { return reinterpret_cast<uint32_t *>(s + 16 * i); };
    q(7)[0] = vif::Code(vif::kFlush);
    q(7)[3] = kMskpath3Off;
    q(32)[0] = kMskpath3On;
    q(33)[0] = kFlusha;
    q(33)[1] = kFlusha;
    q(33)[2] = vif::Code(vif::kFlush);
    q(63)[0] = dma::TagHead(dma::kRet, 64);
    for (int i = 64; i < 128; i++) {
        q(i)[2] = gs::reg::NOP; // A+D write to no register: the spacer
    }
}

// Makes the current buffer empty: one queue segment at the bottom, and the space from
// bottomPointer to topPointer free. Blocks taken from this buffer earlier lose their space here,
// so its queue must have finished first.
void resetCurrentBuffer()
{
    uint8_t *base = m.chainBase[m.current];
    m.queueWrite = base;
    m.segmentLimit = base + kSegmentLimit;
    m.bottomPointer = base + kSegmentBytes;
    m.topPointer = base + m.half;
    m.latestBlockEnd = base + m.half;
    m.writeCursor = nullptr;
    m.uploadCursor = nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Graphics path helpers.

int WaitGsPathsIdle()
{
    while ((ReadHwReg(D1_CHCR) & D_CHCR_STR) || (ReadHwReg(D2_CHCR) & D_CHCR_STR) ||
           (ReadHwReg(VIF1_STAT) & 3) || (Vu0ReadControl(VU0_CR_VPU_STAT) & VPU_STAT_VBS1) ||
           ((ReadHwReg(GIF_STAT) >> GIF_STAT_APATH_SHIFT) & 3)) {
        SpinWait();
    }
    return 0;
}

void ResetVif1Path()
{
    WriteHwReg(VIF1_FBRST, VIF_FBRST_RST);
    WriteHwReg(VIF1_ERR, VIF_ERR_ME0);
    Vu0WriteControl(VU0_CR_FBRST, Vu0ReadControl(VU0_CR_FBRST) | FBRST_RS1);
    while (Vu0ReadControl(VU0_CR_VPU_STAT) & VPU_STAT_VBS1) {
        SpinWait();
    }
    Vu0WriteControl(VU0_CR_FBRST, FBRST_DE0 | FBRST_DE1);
    using namespace ps2::vif;
    // STMASK takes the word after it as data, so the 0 in the first quadword is the mask value and
    // not a NOP.
    alignas(16) const uint32_t codes[2][4] = {
        {Stcycl(4, 4), Code(kStmask), 0, Code(kStmod)},
        {Code(kMskpath3), Code(kBase), Code(kOffset), Code(kItop)},
    };
    WriteFifo(1, codes[0]);
    WriteFifo(1, codes[1]);
    WriteHwReg(GIF_CTRL, 1);
}

void _vxSkyResetGraphicsPath()
{
    WriteHwReg(VIF1_FBRST, VIF_FBRST_RST);
    WriteHwReg(VIF0_FBRST, VIF_FBRST_RST);
    WriteHwReg(GIF_CTRL, 1);
    Vu0WriteControl(VU0_CR_FBRST, Vu0ReadControl(VU0_CR_FBRST) | FBRST_RS1);
    Vu0WriteControl(VU0_CR_FBRST, Vu0ReadControl(VU0_CR_FBRST) | FBRST_RS0);
    ResetVif1Path();
    sceDmaReset(1);
}

// ---------------------------------------------------------------------------
// Settings and lifecycle.

VxBool VxSkyDMASetBuffer(uint32_t size, uint32_t ringCapacity, void *buffer)
{
    if (m.open) {
        return 0;
    }
    if (buffer != nullptr && (ToAddr(buffer) & 127) != 0) {
        return 0;
    }
    m.setBuffer = buffer;
    m.setSize = size;
    if (ringCapacity != 0) {
        m.setRingCapacity = uint16_t(ringCapacity);
    }
    return 1;
}

void VxSkyDMASetIdleCallback(VxSkyDMAIdleCallback fn) { m.idleCallback = fn; }

// Releases a queue that a callback held by returning 0. The hold counts as one transfer in flight,
// so inFlight has to be zeroed before the runner can take another entry. Returns 0 when nothing is
// held.
VxBool VxSkyDMAResumeAfterCallback()
{
    InterruptsOff off;
    if (!m.heldByCallback) {
        return 0;
    }
    m.heldByCallback = 0;
    m.inFlight = 0;
    if (!m.flipPending) {
        _vxSkyDMAQueueRun(-1);
    }
    return 1;
}

void VxSkyDMASetMinVSyncsPerFlip(uint32_t count) { m.minVSyncsPerFlip = uint8_t(count); }

// Installs the three handlers or none: each is tried only if the one before it succeeded, and a
// failure removes those already in place and sets the ids to -1. The enable results are kept
// because stop disables just those causes whose result was 1.
VxBool _vxSkyDMAInstallHandlers()
{
    m.handlerVblank = AddIntcHandler(INTC_VBLANK_S, &_vxSkyVSyncHandler, 0);
    m.handlerVif1 = m.handlerVblank >= 0 ? AddDmacHandler(1, &dmaEndHandler, 0) : -1;
    m.handlerGif = m.handlerVif1 >= 0 ? AddDmacHandler(2, &dmaEndHandler, 0) : -1;
    if (m.handlerVblank < 0 || m.handlerVif1 < 0 || m.handlerGif < 0) {
        if (m.handlerVif1 >= 0) {
            RemoveDmacHandler(1, m.handlerVif1);
        }
        if (m.handlerVblank >= 0) {
            RemoveIntcHandler(INTC_VBLANK_S, m.handlerVblank);
        }
        m.handlerVblank = m.handlerVif1 = m.handlerGif = -1;
        return 0;
    }
    m.vblanksSinceFlip = 1;
    m.enabledVblank = EnableIntc(INTC_VBLANK_S);
    m.enabledVif1 = EnableDmac(1);
    m.enabledGif = EnableDmac(2);
    WriteHwReg(VIF1_ERR, ReadHwReg(VIF0_ERR) | VIF_ERR_ME0);
    WriteHwReg(VIF0_ERR, ReadHwReg(VIF0_ERR) | VIF_ERR_ME0);
    WriteHwReg(D_CTRL, ReadHwReg(D_CTRL) & 0xFFFFF8FD);
    return 1;
}

VxBool _vxSkyDMAOpen()
{
    const uint32_t size = m.setSize != 0 ? m.setSize : kDefaultSize;
    if (m.setRingCapacity == 0) {
        m.setRingCapacity = kDefaultRing;
    }
    m.ringCapacity = m.setRingCapacity;
    m.allocated = nullptr;
    if (m.setBuffer != nullptr) {
        m.buffer = static_cast<uint8_t *>(m.setBuffer);
    } else {
        m.allocated = _vxMalloc(size + 128);
        if (m.allocated == nullptr) {
            return 0;
        }
        m.buffer = AlignUp(static_cast<uint8_t *>(m.allocated), 128);
    }
    if (!_vxSkyDMAInstallHandlers()) {
        _vxFree(m.allocated);
        m.allocated = nullptr;
        m.buffer = nullptr;
        return 0;
    }
    // The buffer holds the static block, two equal halves and the ring, in that order. With the
    // defaults, 1048576 - 2048 - 4096 leaves 1042432, so a half is 521216 bytes, the second starts
    // at 523264 and the ring at 1044480.
    m.half = AlignDown((size - kStaticBytes - 4 * m.ringCapacity) / 2, 128);
    m.staticBlock = m.buffer;
    m.chainBase[0] = m.buffer + kStaticBytes;
    m.chainBase[1] = m.chainBase[0] + m.half;
    m.ring = reinterpret_cast<uint32_t *>(m.chainBase[1] + m.half);
    m.ringRead = m.ringWrite = 0;
    m.current = 0;
    resetCurrentBuffer();
    fillStaticBlock(m.staticBlock);
    // The DMA controller reads main memory, not the data cache, so the static block must be
    // written back before a chain refers to it.
    SyncDCache(m.staticBlock, m.chainBase[1] + m.half - 1);
    m.queueRead = m.queueEnd = m.chainBase[0];
    m.inFlight = 0;
    m.halfBase = ps2::g_scratchpad;
    m.destination = nullptr;
    m.deferredSlot = nullptr;
    m.type = 0;
    m.flipPending = 0;
    m.queuedFlips = 0;
    m.flipSinceFlush = 0;
    m.waitingForIdle = 0;
    m.heldByCallback = 0;
    pairedMaskWritten = false;
    m.uploadCursor = nullptr;
    m.windowPlaceholder = nullptr;
    m.deferredUpload = nullptr;
    m.open = true;
    return 1;
}

// Plays out what is still queued, then takes the handlers away. The order matters: a pending flip
// is cleared by the V-blank handler and inFlight by the DMA handlers, so the wait could not end
// without them. A held callback also counts as in flight and has to be resumed before this
// returns.
void _vxSkyDMAStop()
{
    if (!m.open || m.handlerVblank < 0) {
        return;
    }
    _vxSkyDMAPacketClose();
    publishDeferred();
    if (m.queueWrite != m.chainBase[m.current]) {
        _vxSkyDMAFlush();
    }
    while (m.inFlight != 0 || m.flipPending != 0 || m.queueRead != m.queueEnd) {
        resumeWaitingRunner();
        SpinWait();
    }
    if (m.enabledGif == 1) {
        DisableDmac(2);
    }
    if (m.enabledVif1 == 1) {
        DisableDmac(1);
    }
    if (m.enabledVblank == 1) {
        DisableIntc(INTC_VBLANK_S);
    }
    RemoveDmacHandler(2, m.handlerGif);
    RemoveDmacHandler(1, m.handlerVif1);
    RemoveIntcHandler(INTC_VBLANK_S, m.handlerVblank);
    m.handlerVblank = m.handlerVif1 = m.handlerGif = -1;
}

// Frees the memory only if open allocated it. The buffer, size, idle callback and flip spacing
// settings are cleared, while the ring capacity stays for the next open.
void _vxSkyDMAClose()
{
    if (!m.open) {
        return;
    }
    _vxSkyDMAStop();
    m.staticBlock = nullptr;
    if (m.allocated != nullptr) {
        _vxFree(m.allocated);
    }
    m.allocated = nullptr;
    m.buffer = nullptr;
    m.setBuffer = nullptr;
    m.setSize = 0;
    m.idleCallback = nullptr;
    m.minVSyncsPerFlip = 0;
    m.open = false;
}

// ---------------------------------------------------------------------------
// Producers.

VxBool _vxSkyDMAPacketOpen(uint32_t path, uint32_t n)
{
    const bool gif = path == vxSKYDMAPATHGIF;
    // One reservation must fit one scratchpad half, with its end quadword,
    // its DIRECT tag and, for a new packet's first GIF run, one more.
    if (!m.open || n + (gif ? 3 : 1) > vxSKYDMAHALFQWORDS) {
        return 0;
    }
    for (;;) {
        uint32_t r = n + 1;
        if (gif && !(m.type & vxSKYPACKETGIFRUN)) {
            r += 1;
        }
        bool fresh = m.type == 0;
        if (m.type == vxSKYPACKETGIFDIRECT) {
            _vxSkyDMAPacketClose();
            fresh = true;
        } else if (!fresh && m.destination + bytesInHalf() + 16 * r >= m.topPointer) {
            _vxSkyDMAPacketClose();
            fresh = true;
        }
        if (!fresh) {
            // One reservation must lie in a single half. With 8000 bytes filled and r at 13, 8208
            // bytes would be needed, so the half is moved out first.
            if (bytesInHalf() + 16 * r > kHalfBytes && bytesInHalf() > 0) {
                moveHalf();
            }
            m.bottomPointer = m.destination + bytesInHalf() + 16 * r;
            const bool inGif = (m.type & vxSKYPACKETGIFRUN) != 0;
            if (gif == inGif) {
                return 1;
            }
            if (inGif) {
                patchDirect();
                m.type &= ~vxSKYPACKETGIFRUN;
                return 1;
            }
            // Emptying the half first puts the DIRECT tag's slot in main memory, where patchDirect
            // can fill it once the length is known.
            moveHalf();
            m.directTag = m.destination;
            m.destination += 16;
            m.type |= vxSKYPACKETGIFRUN;
            return 1;
        }
        const bool segmentFits = ensureQueueRoom();
        if (gif) {
            r += 1;
        }
        uint8_t *start = AlignUp(m.bottomPointer, 128);
        if (!segmentFits || start + 16 * r > m.topPointer) {
            // Flushing helps only if the request fits an empty buffer. Without this test, one that
            // is too large would flush and retry forever.
            if (16 * (n + (gif ? 2 : 1)) + 192 > m.half) {
                return 0;
            }
            _vxSkyDMAFlush();
            continue;
        }
        m.bottomPointer = start + 16 * r;
        m.writeCursor = m.halfBase;
        m.type = vxSKYPACKETVIF;
        m.chainStart = start;
        m.destination = start;
        if (gif) {
            m.directTag = start;
            m.destination = start + 16;
            m.type |= vxSKYPACKETGIFRUN;
        }
        return 1;
    }
}

// Opens a packet for the GIF channel in one of three ways: more room in the open GIF packet, a
// continuation of the open upload chain, or a new packet. The caller must reserve no more than one
// scratchpad half, end tag included.
VxBool _vxSkyDMAPacketOpenGIF(uint32_t n)
{
    if (!m.open || n + 1 > vxSKYDMAHALFQWORDS) {
        return 0;
    }
    const uint32_t r = n + 1;
    for (;;) {
        if (m.type == vxSKYPACKETGIFDIRECT &&
            m.destination + bytesInHalf() + 16 * r < m.topPointer) {
            if (bytesInHalf() + 16 * r > kHalfBytes) {
                moveHalf();
            }
            m.bottomPointer = m.destination + bytesInHalf() + 16 * r;
            return 1;
        }
        if (m.uploadCursor != nullptr && m.type != vxSKYPACKETGIFDIRECT &&
            AlignDown(m.destination + bytesInHalf() + 0xCF, 128) + 16 * r <= m.topPointer) {
            // The upload chain runs straight on into the GIF data.
            if (m.type & vxSKYPACKETGIFRUN) {
                patchDirect();
                m.type &= ~vxSKYPACKETGIFRUN;
            }
            // Ends the VIF1 chain here, as what follows belongs to the GIF chain. The upload's
            // open end is then linked to the new data, and the later close ends both with a single
            // tag.
            _vxSkyDMAPut(dma::TagHead(dma::kEnd, 0), 0, vif::Code(vif::kNop, 0, 0x13),
                         kMskpath3Off);
            moveHalf();
            uint8_t *start = AlignDown(m.destination + 0xCF, 128) - 16;
            waitScratchpadChannel();
            write4(m.uploadCursor, dma::TagHead(dma::kNext, 0), ToAddr(start), 0, 0);
            m.destination = start;
            m.writeCursor = m.halfBase;
            m.bottomPointer = start + 16 * r;
            m.type = vxSKYPACKETGIFDIRECT;
            return 1;
        }
        _vxSkyDMAPacketClose();
        const bool segmentFits = ensureQueueRoom();
        // Puts the first quadword just below a 128-byte boundary, so the second falls on it. A
        // bottom pointer of 0x1000 gives 0x1070, with the second quadword at 0x1080.
        uint8_t *start = AlignDown(m.bottomPointer + 0x8F, 128) - 16;
        if (!segmentFits || start + 16 * r > m.topPointer) {
            if (16 * r + 0x130 > m.half) {
                return 0;
            }
            _vxSkyDMAFlush();
            continue;
        }
        m.bottomPointer = start + 16 * r;
        m.writeCursor = m.halfBase;
        m.type = vxSKYPACKETGIFDIRECT;
        m.chainStart = start;
        m.destination = start;
        m.uploadCursor = nullptr;
        return 1;
    }
}

// Ends the open packet and reserves its queue entries, leaving them for publishDeferred to fill,
// since the last half is still being copied. The previous packet's entries are published first
// because there is room to remember just one. The ring is drained even with no packet open, so
// releases noted since then still reach the queue.
void _vxSkyDMAPacketClose()
{
    if (m.type != 0) {
        if (m.type & vxSKYPACKETGIFRUN) {
            patchDirect();
            m.type &= ~vxSKYPACKETGIFRUN;
        }
        if (m.uploadCursor != nullptr) {
            _vxSkyDMAPut(dma::TagHead(dma::kEnd, 0), 0, kFlusha, kMskpath3Off);
            // An upload that ran on into GIF data already got its end from the tag above;
            // otherwise the upload chain needs an end tag of its own.
            if (m.type != vxSKYPACKETGIFDIRECT) {
                write4(m.uploadCursor, dma::TagHead(dma::kEnd, 0), 0, kFlusha, kMskpath3Off);
            }
        } else {
            _vxSkyDMAPut(dma::TagHead(dma::kEnd, 0), 0, kMskpath3Off, 0);
        }
        m.windowPlaceholder = nullptr;
        moveHalf();
        publishDeferred();
        m.deferredSlot = m.queueWrite;
        m.deferredChain = m.chainStart;
        m.deferredType = m.type;
        m.deferredUpload = m.uploadCursor != nullptr ? m.uploadChainStart : nullptr;
        m.queueWrite += m.uploadCursor != nullptr ? 2 * kCommandBytes : kCommandBytes;
        m.uploadCursor = nullptr;
        m.uploadChainStart = nullptr;
        m.writeCursor = nullptr;
        m.chainStart = nullptr;
        m.type = 0;
    }
    drainRing();
}

// Closing and publishing first keeps the order: the command runs after the packets built before
// it.
void _vxSkyDMAQueueCommand(uint32_t argument, uint32_t word)
{
    _vxSkyDMAPacketClose();
    publishDeferred();
    queueEntry(argument, word);
}

// Waits until the runner has finished the other buffer, hands it the current queue and starts
// filling the one just freed. The idle callback is called on each turn of the wait with 1 and the
// free byte count, and a last time with 0.
void _vxSkyDMAFlush()
{
    if (!m.open) {
        return;
    }
    _vxSkyDMAPacketClose();
    publishDeferred();
    for (;;) {
        const bool busy = m.queueRead != m.queueEnd || m.inFlight > 0;
        if (m.idleCallback != nullptr) {
            m.idleCallback(busy ? 1 : 0, int32_t(m.topPointer - m.bottomPointer));
        }
        if (!busy) {
            break;
        }
        resumeWaitingRunner();
        SpinWait();
    }
    {
        // The runner compares these two pointers, so an interrupt must not see one of them already
        // in the new buffer and the other still in the old.
        InterruptsOff off;
        m.queueEnd = m.queueWrite;
        m.queueRead = m.chainBase[m.current];
    }
    m.current ^= 1;
    resetCurrentBuffer();
    // Discards cached lines left from the buffer's last use, which could otherwise be written back
    // over packets that DMA puts there.
    InvalidDCache(m.chainBase[m.current], m.chainBase[m.current] + m.half - 1);
    InterruptsOff off;
    _vxSkyDMAQueueRun(-1);
}

// Takes a block from the top of the current buffer, 64-byte aligned up to 127 bytes and 128-byte
// aligned above that; with the top at 0x80000, 200 bytes give 0x7FF00. When it would meet the
// bottom pointer, the buffer is flushed and the open packet reopened in the next one with its
// reservation. Returns null if the block and that reservation exceed a buffer. With kick, data
// already in the scratchpad half is moved to memory first.
void *_vxSkyDMAFrameAlloc(uint32_t bytes, VxBool kick)
{
    if (!m.open) {
        return nullptr;
    }
    if (kick) {
        moveHalf();
        waitScratchpadChannel();
    }
    for (;;) {
        uint8_t *top;
        if (bytes <= 127) {
            top = AlignDown(m.topPointer, 64) - AlignUp(bytes, 64);
        } else {
            top = AlignDown(AlignDown(m.topPointer, 128) - AlignUp(bytes, 128), 128);
        }
        if (top > m.bottomPointer) {
            m.latestBlockEnd = m.topPointer;
            m.topPointer = top;
            return top;
        }
        const uint32_t held =
            m.type != 0 ? AlignUp(uint32_t(m.bottomPointer - m.destination) + 0x20, 128) : 0;
        if (held + 128 + bytes > m.half) {
            return nullptr;
        }
        const uint32_t type = m.type;
        _vxSkyDMAPacketClose();
        if (m.queueWrite != m.chainBase[m.current]) {
            _vxSkyDMAFlush();
        }
        if (type == vxSKYPACKETGIFDIRECT) {
            _vxSkyDMAPacketOpenGIF(held / 16);
        } else if (type != 0) {
            _vxSkyDMAPacketOpen(type & vxSKYPACKETGIFRUN, held / 16);
        }
    }
}

void _vxSkyDMAAddRelease(VxSkyDMAUseCounter *counter)
{
    m.ring[m.ringWrite] = ToAddr(counter);
    m.ringWrite = uint16_t((m.ringWrite + 1) % m.ringCapacity);
    // The write index meeting the read index means the ring is full, so its older half is drained.
    // With 1024 slots and both at 0, the write index is set to 512 for the close, which releases
    // slots 0 to 511; slots 512 to 1023 then remain.
    if (m.ringWrite == m.ringRead) {
        const uint16_t full = m.ringWrite;
        const uint16_t mid = uint16_t((m.ringRead + m.ringCapacity / 2) % m.ringCapacity);
        m.ringWrite = mid;
        _vxSkyDMAPacketClose();
        m.ringRead = mid;
        m.ringWrite = full;
    }
}

// ---------------------------------------------------------------------------
// Queue runner, flips.

void _vxSkyDMAQueueRun(int cause)
{
    if ((cause == 1 || cause == 2) && m.inFlight > 0) {
        m.inFlight = uint8_t(m.inFlight - 1);
    }
    while (m.inFlight == 0 && m.queueRead != m.queueEnd && !m.flipPending) {
        const auto *e = reinterpret_cast<const VxSkyDMACommand *>(m.queueRead);
        const uint32_t word = e[0].word, argument = e[0].argument;
        switch (word & vxSKYQUEUEOPMASK) {
        case vxSKYQUEUEVIF1:
            m.queueRead += kCommandBytes;
            startChain(D1_CHCR, word, argument, vxSKYCHCRNORMALFROMMEMORY);
            m.inFlight = uint8_t(m.inFlight + 1);
            break;
        case vxSKYQUEUEGIF:
            if (!runnerWaitIdle()) {
                return;
            }
            m.queueRead += kCommandBytes;
            WriteHwReg(GIF_MODE, 0);
            startChain(D2_CHCR, word, argument, vxSKYCHCRNORMAL);
            m.inFlight = uint8_t(m.inFlight + 1);
            break;
        case vxSKYQUEUEPAIRED: {
            const uint32_t gifChain = e[1].argument;
            // The flag outlives an early return, so a retry goes straight to the check below and
            // does not write the mask again.
            if (!pairedMaskWritten) {
                if (!runnerWaitIdle()) {
                    return;
                }
                alignas(16) const uint32_t mask[4] = {kMskpath3On, 0, 0, 0};
                ps2::vif::WriteFifo(1, mask);
                pairedMaskWritten = true;
            }
            // Path 3 must be masked before its chain starts.
            while (!(ReadHwReg(GIF_STAT) & GIF_STAT_M3P)) {
                if (inHandler) {
                    m.waitingForIdle = 1;
                    return;
                }
                SpinWait();
            }
            pairedMaskWritten = false;
            m.queueRead += 2 * kCommandBytes;
            WriteHwReg(GIF_MODE, 4);
            WriteHwReg(D2_CHCR + D_TADR_OFF, gifChain);
            WriteHwReg(D2_CHCR + D_QWC_OFF, 0);
            WriteHwReg(D2_CHCR, vxSKYCHCRCHAIN);
            WriteHwReg(D1_CHCR + D_TADR_OFF, argument);
            WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
            // Gives the upload data time to reach the GIF FIFO before the VIF1 chain starts and
            // opens path 3. The wait is bounded, far more tightly in a handler, and ends early if
            // the GIF channel is already done.
            for (int polls = 0;
                 ((ReadHwReg(GIF_STAT) >> GIF_STAT_FQC_SHIFT) & 0x1F) == 0 &&
                 ReadHwReg(D2_CHCR) & D_CHCR_STR && polls < (inHandler ? 100 : 100000);
                 polls++) {
                SpinWait();
            }
            WriteHwReg(D1_CHCR, vxSKYCHCRCHAINTAGS);
            // Both channels raise an end interrupt, so the queue goes on after the second.
            m.inFlight = uint8_t(m.inFlight + 2);
            break;
        }
        case vxSKYQUEUEFLIP:
        case vxSKYQUEUEFLIP | 1:
            m.queueRead += kCommandBytes;
            m.flipPending = 1;
            m.bufferToShow = uint8_t(word & 1);
            m.recordToShow = FromAddr<const VxSkyDisplayBuffers>(argument);
            m.queuedFlips = uint8_t(m.queuedFlips - 1);
            break;
        case vxSKYQUEUERELEASE: {
            m.queueRead += kCommandBytes;
            // This is reached with nothing in flight, so the chains queued before it have been
            // read by DMA. A count field of 0 stands for one use.
            const uint32_t count = (word / vxSKYQUEUECOUNT) & 0xFFFF;
            *FromAddr<uint32_t>(argument) -= count != 0 ? count : 1;
            break;
        }
        case vxSKYQUEUECALLBACK: {
            m.queueRead += kCommandBytes;
            const auto fn = reinterpret_cast<VxSkyDMACallback>(FromAddr<void>(argument));
            // A callback that returns 0 holds the queue, as if a transfer were in flight, until
            // VxSkyDMAResumeAfterCallback.
            const bool held = fn(inHandler ? 1 : 0) == 0;
            m.heldByCallback = held ? 1 : 0;
            m.inFlight = held ? 1 : 0;
            break;
        }
        case vxSKYQUEUEJUMP: m.queueRead = FromAddr<uint8_t>(argument); break;
        default: m.queueRead += kCommandBytes; break;
        }
    }
}

void _vxSkyDMAQueueFlip(const VxSkyDisplayBuffers *record, uint32_t frame)
{
    // The flip waits for the GS to finish the frame's drawing.
    if (_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 24)) {
        _vxSkyDMAPut(dma::TagHead(dma::kCnt, 23), 0, kFlusha, kFlusha);
        for (int i = 0; i < 23; i++) {
            _vxSkyDMAPut(0, 0, 0, 0);
        }
    }
    // A second flip since the last kick flushes first, so the earlier flip gets to the runner. The
    // new one stays in the current buffer until a later flush.
    if (m.flipSinceFlush) {
        _vxSkyDMAFlush();
    }
    m.flipSinceFlush = 1;
    _vxSkyDMAQueueCommand(ToAddr(record), vxSKYQUEUEFLIP | (frame & 1));
    InterruptsOff off;
    m.queuedFlips = uint8_t(m.queuedFlips + 1);
    if (m.inFlight == 0 && !m.flipPending) {
        _vxSkyDMAQueueRun(-1);
    }
}

// Hands over a frame whose flip is still in the unflushed buffer. It does nothing if no flip was
// queued since the last call.
void _vxSkyDMAKickIfIdle()
{
    if (!m.flipSinceFlush) {
        return;
    }
    m.flipSinceFlush = 0;
    {
        InterruptsOff off;
        if (m.queueRead != m.queueEnd && m.inFlight == 0 && !m.flipPending) {
            _vxSkyDMAQueueRun(-1);
        }
    }
    if (m.queueWrite != m.chainBase[m.current]) {
        _vxSkyDMAFlush();
    }
}

// Starts a texture upload in the GIF chain that runs beside the VIF1 packet, and puts into that
// packet the window in which path 3 may send it. With early set, the window goes into the
// placeholder left by the previous upload, so the transfer can begin sooner. Returns 0 when there
// is no room.
VxBool _vxSkyDMAUploadOpen(VxBool early, uint32_t n)
{
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 2)) {
        return 0;
    }
    uint8_t *start;
    // The new upload goes right behind the last one if the block has space for it and its linking
    // quadwords; otherwise it gets a block of its own.
    if (m.uploadCursor != nullptr && m.uploadBlockEnd - m.uploadCursor >= ptrdiff_t(16 * (n + 4))) {
        start = m.uploadCursor + 16;
    } else {
        auto *block = static_cast<uint8_t *>(_vxSkyDMAFrameAlloc(16 * (n + 3), 0));
        if (block == nullptr) {
            return 0;
        }
        start = block;
        m.uploadBlockEnd = m.latestBlockEnd;
    }
    // Tested again after the allocation, which may have flushed and closed the packet. The cursor
    // is then null and this upload starts a new chain.
    if (m.uploadCursor != nullptr) {
        // Between two uploads the GIF gets the spacer: the previous upload's
        // last tag calls it, and it returns to the next upload.
        constexpr uint64_t spacerTag = gs::GifTag(64, false, gs::kGifPacked, 1);
        // The tag 48 bytes back becomes a call carrying three quadwords, the last being the GIF
        // tag written next. It calls offset 1008, the return tag at quadword 63, whose 64
        // quadwords are the loops that GIF tag announces. The return lands on the tag 16 bytes
        // past the cursor, which leads to the new upload.
        write4(m.uploadCursor - 48, dma::TagHead(dma::kCall, 3), ToAddr(m.staticBlock + 1008), 0,
               0);
        write4(m.uploadCursor, uint32_t(spacerTag), uint32_t(spacerTag >> 32), uint32_t(gs::kGifAd),
               0);
        write4(m.uploadCursor + 16, dma::TagHead(dma::kNext, 0), ToAddr(start), 0, 0);
    } else {
        m.uploadChainStart = start;
    }
    m.uploadCursor = UNCACHED_ACCEL(start);
    const uint32_t staticAddr = ToAddr(m.staticBlock);
    if (early && m.windowPlaceholder != nullptr) {
        // A scratchpad copy still running could overwrite the patched tag with the old
        // placeholder. This window refers to 0x21 quadwords and leaves out the static block's
        // closing FLUSHA codes; the tag put below waits in their place.
        waitScratchpadChannel();
        write4(m.windowPlaceholder, dma::TagHead(dma::kRef, 0x21), staticAddr, kFlusha, kFlusha);
        _vxSkyDMAPut(dma::TagHead(dma::kCnt, 0), 0, kFlusha, kFlusha);
    } else {
        _vxSkyDMAPut(dma::TagHead(dma::kRef, 0x22), staticAddr, kFlusha, kFlusha);
    }
    // Leaves an empty tag that passes nothing on, for the next early upload to replace.
    m.windowPlaceholder = m.writeCursor;
    _vxSkyDMAPut(dma::TagHead(dma::kCnt, 0), 0, 0, 0);
    return 1;
}

// Sets or clears the half-line bit for the field in which the frame being built will be shown.
// Each flip still to come changes the parity: with fieldFlag 1 and one flip queued the bit stays
// clear, with two it is set. When the runner takes a flip, queuedFlips drops as flipPending rises,
// so the result holds; interrupts are off to read the three values together.
uint64_t _vxSkyDMAOffsetWithField(uint64_t xy)
{
    constexpr uint64_t kHalfLine = ps2::gs::kXyOffsetHalfLine;
    xy &= ~kHalfLine;
    if (vxSkyDMA.interlaceHalfLine) {
        const int was = DIntr();
        const uint32_t odd = vxSkyDMA.fieldFlag ^ (vxSkyDMA.queuedFlips & 1) ^ vxSkyDMA.flipPending;
        if (was) {
            EIntr();
        }
        if (odd & 1) {
            xy |= kHalfLine;
        }
    }
    return xy;
}
