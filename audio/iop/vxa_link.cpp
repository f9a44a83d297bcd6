// The IOP side of the audio command link.
#include "vxa_link.h"

#include <cstring>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "base/align.h"
#include "ps2/iopmodule.h"
#include "vxa_spu2.h"

namespace iop {

// Runs the IOP end of a command link with the EE over SIF commands. An interrupt handler queues
// incoming packets in a ring and the link thread takes them out one at a time; copies, uploads and
// version queries are served directly, and other types go to the handler given to VxaRPCOpen,
// which for the module is VxaIOPHandleRPCCommand. Replies and outgoing data leave through
// VxaRPCTransfer, serialized by a semaphore. Threads that need something from the EE register a
// record, send a request and sleep until the link thread receives the answer and wakes them.
VxaOutputSPU2Status Output alignas(64);
// Staging buffer for both EE-to-SPU2 uploads and SPU2-to-EE copies. VxaRPCOpen allocates it and
// VxaRPCClose frees it, and the EE learns its address through kVxaWorkAreaRequest.
void* _vxaGRPCDMAWorkArea = nullptr;
int _RPCOpen = 0;
// Holds IOP addresses of replacement file routines. kVxaFsOverrideQuery gives out the address of
// this table, and kVxaFsOverride later copies whatever it holds then, so it must be filled between
// the two.
uint32_t _vxaCoreFSOverrideInterface[kVxaFsOverrideWords];
// Every hook is optional and tested before its call. The three SPU2 transfer hooks fall back to
// libsd when null, and a null init hook counts as success in VxaRPCOpen.
VxaLinkHooks _vxaLinkHooks{};

namespace {

VxaRPCPacket _RPCReceivedCmd[kVxaRing];
// The received counters run freely and are reduced modulo kVxaRing only to pick a slot. Equal
// counters mean an empty ring, and a distance of kVxaRing a full one. The interrupt handler
// advances Last and the link thread advances Current.
uint32_t _RPCReceivedCurrent = 0;
uint32_t _RPCReceivedLast = 0;
VxaRPCPacket _RPCSentCmd[kVxaRing];
uint32_t _RPCSentCurrent = 0;
// The upload's completion packet, kept outside the ring because the transfer interrupt may come
// after the ring slot has been reused.
VxaRPCPacket _RPCDMACmd;
sceSifCmdData _RPCCmdBuffer[kVxaRing];
VxaRPCHandler _RPCCmdHandler = nullptr;
void* _VxaRPCUserData = nullptr;
int _RPCIRQSema = 0;
int _RPCTransferSema = 0;
VxaThread _RPCThread;
volatile int _RPCThreadRunning = 0;
bool _dmaOpen = false;
uint32_t _outputVoices = 0;

// Records of resource requests in progress: the EE's answers name them by
// IOP address, and only these are written to.
constexpr int kPendingRecords = 16;
VxaRPCRequestRecord* _RPCPendingRecords[kPendingRecords];

int SdVoiceTrans(int16_t ch, uint16_t mode, uint8_t* iop, uint32_t spu2, uint32_t size) {
    if (_vxaLinkHooks.sdVoiceTrans) return _vxaLinkHooks.sdVoiceTrans(ch, mode, iop, spu2, size);
    return sceSdVoiceTrans(ch, mode, iop, spu2, size);
}
int SdVoiceTransStatus(int16_t ch, int16_t flag) {
    if (_vxaLinkHooks.sdVoiceTransStatus) return _vxaLinkHooks.sdVoiceTransStatus(ch, flag);
    return sceSdVoiceTransStatus(ch, flag);
}
void SdSetTransIntrHandler(int ch, sceSdTransIntrHandler func, void* arg) {
    if (_vxaLinkHooks.sdSetTransIntrHandler)
        _vxaLinkHooks.sdSetTransIntrHandler(ch, func, arg);
    else
        sceSdSetTransIntrHandler(ch, func, arg);
}

// Sends the completed piece of an EE-to-SPU2 upload. The packet is used
// once: a later channel-1 transfer that is not an upload piece sends
// nothing.
int _VxaRPCSPU2IntHandler(int, void* arg) {
    auto* cmd = static_cast<VxaRPCPacket*>(arg);
    if (cmd->type == kVxaUploadPieceDone) {
        // The i-variant is the one allowed in interrupt context. The packet goes out without a
        // data block, as its fields say all the EE needs.
        isceSifSendCmd(kVxaIopCommand, cmd, sizeof *cmd, nullptr, nullptr, 0);
        cmd->type = 0;
    }
    return 1;
}

// Reports completion by returning the request's callback and both parameters unchanged, so that
// the EE can match the reply to its request.
void Echo(const VxaRPCPacket* cmd, uint32_t type) {
    VxaRPCTransfer(0, 0, 0, type, 0, cmd->callback, cmd->param1, cmd->param2);
}

// Sends a reply without data: with size 0, VxaRPCTransfer still sends exactly one packet. It waits
// for the transfer semaphore, so it must be called from a thread and not from an interrupt.
void Answer(uint32_t type, uint32_t callback, uint32_t param1, uint32_t param2) {
    VxaRPCTransfer(0, 0, 0, type, 0, callback, param1, param2);
}

// Compares the address from the EE with the registered records and never dereferences it, so a
// stale or unknown address simply yields false.
bool Pending(uint32_t address, VxaRPCRequestRecord** record) {
    for (VxaRPCRequestRecord* r : _RPCPendingRecords)
        if (r && ToAddr(r) == address) {
            *record = r;
            return true;
        }
    return false;
}

// Closes in the reverse order of opening. The flag makes a second call do nothing, which
// VxaRPCOpen's failure path relies on when it calls this and then VxaRPCClose.
void ClosePieces() {
    if (_dmaOpen) {
        if (_vxaLinkHooks.dmaSchedulerUninit) _vxaLinkHooks.dmaSchedulerUninit();
        if (_vxaLinkHooks.dmaDispatcherClose) _vxaLinkHooks.dmaDispatcherClose();
    }
    _dmaOpen = false;
}

}  // namespace

uint32_t VxaOutputVoiceCount() { return _outputVoices; }

// ---- receive

void _VxaRPCSifIntHandler(void* packet, void*) {
    if (_RPCReceivedLast < _RPCReceivedCurrent + kVxaRing) {
        memcpy(&_RPCReceivedCmd[_RPCReceivedLast % kVxaRing], packet, sizeof(VxaRPCPacket));
        ++_RPCReceivedLast;
        iSignalSema(_RPCIRQSema);
    }
}

void _VxaRPCUpdateThread(void*) {
    _RPCThreadRunning = 1;
    memset(_RPCReceivedCmd, 0, sizeof _RPCReceivedCmd);
    _RPCReceivedCurrent = _RPCReceivedLast = 0;
    while (_RPCThreadRunning) {
        WaitSema(_RPCIRQSema);
        // VxaRPCClose clears the flag and then signals, so a wakeup can mean leave rather than a
        // new packet.
        if (!_RPCThreadRunning) break;
        // A packet that arrived before the counters were cleared above leaves a signal with
        // nothing in the ring, so such a wakeup just waits again.
        if (_RPCReceivedCurrent == _RPCReceivedLast) continue;
        _VxaRPCProcessSystemCommand(&_RPCReceivedCmd[_RPCReceivedCurrent % kVxaRing]);
        // Advance only after the command is finished: until then the slot counts as occupied and
        // the interrupt handler cannot overwrite a packet that is still being read or, for
        // uploads, changed in place.
        ++_RPCReceivedCurrent;
    }
    SignalSema(_RPCIRQSema);
}

// ---- system exchanges

void VxaSPU2DMAIOPToEE(uint32_t eeDst, const void* iopSrc, uint32_t size, int wait) {
    uint32_t src = ToAddr(iopSrc);
    unsigned id = 0;
    while (size > 0) {
        uint32_t chunk = size > kVxaMaxChunk ? kVxaMaxChunk : size;
        size -= chunk;
        // Only the final chunk is rounded up: a remainder of 10 bytes is sent as 12. Up to 3 bytes
        // past size are therefore written, and the EE destination needs room for them.
        if (size == 0) chunk = AlignUp(chunk, 4);
        sceSifDmaData d{src, eeDst, int(chunk), 0};
        int state;
        CpuSuspendIntr(&state);
        id = sceSifSetDma(&d, 1);
        CpuResumeIntr(state);
        src += chunk;
        eeDst += chunk;
    }
    // A negative status means the DMA has completed. Only the last id is polled, with a short
    // sleep between polls so that other threads can run.
    if (wait && id)
        while (sceSifDmaStat(id) >= 0) DelayThread(10);
}

// Reads go through voice channel 0, while uploads use channel 1. Without wait, the destination
// must not be read or reused until the transfer ends.
void VxaSPU2DMASRAMToIOP(void* iopDst, uint32_t spu2Src, uint32_t size, int wait) {
    sceSdVoiceTrans(0, SD_TRANS_MODE_READ, static_cast<uint8_t*>(iopDst), spu2Src, size);
    if (wait) sceSdVoiceTransStatus(0, SD_TRANS_STATUS_WAIT);
}

// Runs on the link thread, so whatever blocks here holds up every later packet. The packet is the
// ring's own slot and may be modified.
void _VxaRPCProcessSystemCommand(VxaRPCPacket* cmd) {
    switch (cmd->type) {
    case kVxaVersionRequest: Answer(kVxaVersionAnswer, cmd->callback, kVxaModuleVersion, 0); return;
    case kVxaWorkAreaRequest:
        Answer(kVxaWorkAreaAnswer, cmd->callback, ToAddr(_vxaGRPCDMAWorkArea), 0);
        return;
    case kVxaCopyIopToEe:
        // The request is answered with the data itself: VxaRPCTransfer relabels the type as
        // kVxaCopyIopToEeData and sends the IOP block along with the packets.
        VxaRPCTransfer(cmd->dst, cmd->src, cmd->size, kVxaCopyIopToEe, 0, cmd->callback, cmd->param1,
                       cmd->param2);
        return;
    case kVxaCopyEeToIop:
        // The data came with the SIF command and is already in place, so only the last packet of a
        // copy needs a reply.
        if (cmd->last) Echo(cmd, kVxaCopyEeToIopDone);
        return;
    case kVxaCopyIopToSpu2:
        if (cmd->last) {
            printf("EE  - vxaRPCDMAIOPTOSRAM - ** ERROR ** Not implemented yet\n");
            Echo(cmd, kVxaCopyIopToSpu2Done);
        }
        return;
    case kVxaCopySpu2ToIop:
        VxaSPU2DMASRAMToIOP(FromAddr<void>(cmd->dst), cmd->src, cmd->size, 1);
        if (cmd->last) Echo(cmd, kVxaCopySpu2ToIopDone);
        return;
    case kVxaUploadEeToSpu2: {
        // The piece must already be in the work area. The packet is rewritten to describe what
        // remains: with a work area of W bytes and a size of W + 100, this piece is W, and the
        // completion reports size 100, both addresses advanced by W and last 0. The next round
        // would take 100 and report size 0 and last 1.
        const uint32_t piece = cmd->size < kVxaWorkAreaSize ? cmd->size : kVxaWorkAreaSize;
        const uint32_t spu2 = cmd->dst;
        cmd->type = kVxaUploadPieceDone;
        cmd->size -= piece;
        cmd->dst += piece;
        cmd->src += piece;
        cmd->last = cmd->size == 0 ? 1 : 0;
        // The previous upload must be over before _RPCDMACmd is overwritten, because its interrupt
        // still sends that packet.
        SdVoiceTransStatus(1, SD_TRANS_STATUS_WAIT);
        _RPCDMACmd = *cmd;
        SdSetTransIntrHandler(1, &_VxaRPCSPU2IntHandler, &_RPCDMACmd);
        if (SdVoiceTrans(1, SD_TRANS_MODE_WRITE, static_cast<uint8_t*>(_vxaGRPCDMAWorkArea), spu2, piece) <
            0) {
            // No transfer was started, so disarm the packet; otherwise a later channel 1 interrupt
            // would report this piece as done.
            _RPCDMACmd.type = 0;
            printf("IOP : VxaRPC DMA failure vxaRPCDMAEETOSRAM 0x%08x 0x%08x %d\n",
                   ToAddr(_vxaGRPCDMAWorkArea), spu2, int(piece));
        }
        return;
    }
    case kVxaCopySpu2ToEe: {
        SdSetTransIntrHandler(1, &_VxaRPCSPU2IntHandler, &_RPCDMACmd);
        uint32_t size = cmd->size, src = cmd->src, dst = cmd->dst;
        while (size > 0) {
            const uint32_t piece = size < kVxaWorkAreaSize ? size : kVxaWorkAreaSize;
            // Both steps wait because every piece passes through the same work area: the SPU2 read
            // must finish before the EE copy starts, and that copy before the next read overwrites
            // the buffer.
            VxaSPU2DMASRAMToIOP(_vxaGRPCDMAWorkArea, src, piece, 1);
            VxaSPU2DMAIOPToEE(dst, _vxaGRPCDMAWorkArea, piece, 1);
            dst += piece;
            src += piece;
            size -= piece;
        }
        Echo(cmd, kVxaCopySpu2ToEeDone);
        return;
    }
    default:
        if (_RPCCmdHandler)
            _RPCCmdHandler(_VxaRPCUserData, cmd->type, cmd->param1, cmd->param2, cmd->callback);
        return;
    }
}

// ---- send

int VxaRPCTransfer(uint32_t dst, uint32_t src, uint32_t size, uint32_t type, uint32_t, uint32_t callback,
                   uint32_t param1, uint32_t param2) {
    VxaSemaphoreTake(_RPCTransferSema);
    uint32_t sendType = type;
    bool withData = true;
    switch (type) {
    case kVxaCopyIopToEe: sendType = kVxaCopyIopToEeData; break;
    // This copy stays on the IOP side: it waits for channel 1, starts the write and returns
    // without sending the EE a packet.
    case kVxaCopyIopToSpu2: {
        SdVoiceTransStatus(1, SD_TRANS_STATUS_WAIT);
        int done = SdVoiceTrans(1, SD_TRANS_MODE_WRITE, FromAddr<uint8_t>(src), dst, size);
        if (done != int(size))
            printf("IOP : VxaRPC DMA failure vxaRPCDMAIOPTOSRAM %p %p %d\n", FromAddr<void>(src),
                   FromAddr<void>(dst), int(size));
        return SignalSema(_RPCTransferSema);
    }
    case kVxaCopyEeToIop:
    case kVxaUploadEeToSpu2:
    case kVxaCopySpu2ToEe:
    // For these types size and addresses only inform the EE, so the packet goes out without a data
    // block even when size is not zero.
    case kVxaAutoDmaTick: withData = false; break;
    default: break;
    }
    uint32_t remaining = withData ? size : 0;
    uint32_t from = src, to = dst;
    do {
        const uint32_t chunk = remaining > kVxaMaxChunk ? kVxaMaxChunk : remaining;
        // Each send gets its own slot because the SIF DMA may still be reading the packet after
        // the call returns. A slot is reused after kVxaRing further packets.
        VxaRPCPacket* p = &_RPCSentCmd[_RPCSentCurrent++ % kVxaRing];
        memset(&p->header, 0, sizeof p->header);
        p->type = sendType;
        p->callback = callback;
        // Each packet describes the whole transfer; only from and to advance. With M for
        // kVxaMaxChunk, a size of 2M + 10 gives chunks of M, M and 10 with last set to 0, 0 and 1.
        p->src = src;
        p->dst = dst;
        p->size = size;
        p->param1 = param1;
        p->param2 = param2;
        p->last = remaining <= chunk ? 1 : 0;
        sceSifSendCmd(kVxaIopCommand, p, sizeof *p, chunk ? FromAddr<void>(from) : nullptr,
                      chunk ? FromAddr<void>(to) : nullptr, int(chunk));
        from += chunk;
        to += chunk;
        remaining -= chunk;
    } while (remaining > 0);
    return SignalSema(_RPCTransferSema);
}

// ---- open and close

int VxaRPCOpen(VxaRPCHandler handler, void* userData, int priority) {
    // A second load of the module finds the link open: one link thread, one
    // work area.
    if (_RPCOpen) return 1;
    sceSifInitCmd();
    int state;
    CpuSuspendIntr(&state);
    sceSifSetCmdBuffer(_RPCCmdBuffer, int(kVxaRing));
    sceSifAddCmdHandler(kVxaEeCommand, &_VxaRPCSifIntHandler, nullptr);
    CpuResumeIntr(state);
    _RPCCmdHandler = handler;
    _VxaRPCUserData = userData;
    ChangeThreadPriority(GetThreadId(), 50);
    // Starts at 0 and counts received packets, up to one for each ring slot. The transfer
    // semaphore below starts at 1 and so acts as a lock.
    if (!VxaSemaphoreCreate(&_RPCIRQSema, 0, int(kVxaRing))) {
        VxaRPCClose();
        return 0;
    }
    if (!VxaSemaphoreCreate(&_RPCTransferSema, 1, int(kVxaRing))) {
        VxaRPCClose();
        return 0;
    }
    if (!_VxaThreadCreate(&_RPCThread, &_VxaRPCUpdateThread, priority, kVxaLinkStack) ||
        !_VxaThreadStart(&_RPCThread, nullptr)) {
        VxaRPCClose();
        return 0;
    }
    _vxaGRPCDMAWorkArea = _vxaMalloc(kVxaWorkAreaSize);
    if (!_vxaGRPCDMAWorkArea || sceSdInit(0) == -301) {
        VxaRPCClose();
        return 0;
    }
    if (_vxaLinkHooks.dmaDispatcherOpen && !_vxaLinkHooks.dmaDispatcherOpen()) {
        VxaRPCClose();
        return 0;
    }
    if (_vxaLinkHooks.dmaSchedulerInit && !_vxaLinkHooks.dmaSchedulerInit()) {
        // _dmaOpen is not set yet, so ClosePieces inside VxaRPCClose would skip the dispatcher; it
        // has to be closed here.
        if (_vxaLinkHooks.dmaDispatcherClose) _vxaLinkHooks.dmaDispatcherClose();
        VxaRPCClose();
        return 0;
    }
    _dmaOpen = true;
    if (_vxaLinkHooks.sdWrappersInit && !_vxaLinkHooks.sdWrappersInit()) {
        ClosePieces();
        VxaRPCClose();
        return 0;
    }
    _RPCOpen = 1;
    return 1;
}

void VxaRPCClose() {
    // No more packets come in; the link thread leaves before the work area
    // it copies through goes.
    sceSifRemoveCmdHandler(kVxaEeCommand);
    if (_RPCThread.id > 0) {
        if (_RPCThreadRunning) {
            _RPCThreadRunning = 0;
            SignalSema(_RPCIRQSema);
            // Wait until the thread has left its loop; one held in a handler
            // (waiting for the EE) is terminated after a while.
            _VxaThreadWaitExit(&_RPCThread);
        }
        VxaThreadTerminate(&_RPCThread);
    }
    ClosePieces();
    if (_vxaGRPCDMAWorkArea) _vxaFree(_vxaGRPCDMAWorkArea);
    _vxaGRPCDMAWorkArea = nullptr;
    VxaSemaphoreDelete(_RPCIRQSema);
    VxaSemaphoreDelete(_RPCTransferSema);
    _RPCIRQSema = _RPCTransferSema = 0;
    _RPCCmdHandler = nullptr;
    _RPCOpen = 0;
}

// ---- resource requests

void VxaRPCRequestResources(VxaRPCRequestRecord* record, uint32_t requestType) {
    int slot = -1;
    for (int i = 0; i < kPendingRecords && slot < 0; ++i)
        if (!_RPCPendingRecords[i]) slot = i;
    if (slot < 0) return;
    // Register before sending, since the dispatcher ignores answers for records it does not find
    // in the table. An answer that arrives before SleepThread is not lost, because the kernel
    // counts wakeups.
    _RPCPendingRecords[slot] = record;
    record->words[kVxaRecordIop] = ToAddr(record);
    record->words[kVxaRecordThread] = uint32_t(GetThreadId());
    Answer(requestType, 0, ToAddr(record), 0);
    SleepThread();
    VxaRPCTransfer(record->words[kVxaRecordEe], record->words[kVxaRecordIop], sizeof *record, requestType + 1,
                   0, 0, ToAddr(record), 0);
    SleepThread();
    _RPCPendingRecords[slot] = nullptr;
}

// A single round trip that uses the EE address stored in the record by an earlier request. The
// same limits apply: a free slot, and not the link thread.
void VxaRPCReleaseResources(VxaRPCRequestRecord* record, uint32_t releaseType) {
    int slot = -1;
    for (int i = 0; i < kPendingRecords && slot < 0; ++i)
        if (!_RPCPendingRecords[i]) slot = i;
    if (slot < 0) return;
    _RPCPendingRecords[slot] = record;
    record->words[kVxaRecordThread] = uint32_t(GetThreadId());
    VxaRPCTransfer(record->words[kVxaRecordEe], record->words[kVxaRecordIop], sizeof *record, releaseType, 0,
                   0, ToAddr(record), 0);
    SleepThread();
    _RPCPendingRecords[slot] = nullptr;
}

// ---- the application dispatcher

void VxaIOPHandleRPCCommand(void* userData, uint32_t type, uint32_t param1, uint32_t param2,
                            uint32_t callback) {
    VxaRPCRequestRecord* record = nullptr;
    switch (type) {
    case kVxaOutputCreate: {
        // The SPU2 has 48 voices: no more voice records than that.
        const uint32_t voices = param1 < kVxaMaxVoices ? param1 : kVxaMaxVoices;
        if (_vxaLinkHooks.outputCreate) _vxaLinkHooks.outputCreate(voices, param2);
        for (uint32_t i = 0; i < voices; ++i)
            if (_vxaLinkHooks.voiceCreate)
                _vxaLinkHooks.voiceCreate(i, static_cast<VxaOutputSPU2Status*>(userData));
        _outputVoices = voices;
        Answer(kVxaOutputCreated, callback, voices, 1);
        return;
    }
    case kVxaOutputDestroy:
        if (_vxaLinkHooks.outputDestroy) _vxaLinkHooks.outputDestroy();
        for (uint32_t i = 0; i < _outputVoices; ++i)
            if (_vxaLinkHooks.voiceDestroy) _vxaLinkHooks.voiceDestroy(i);
        // With the count at 0, a later update or a repeated destroy touches no voice.
        _outputVoices = 0;
        return;
    case kVxaOutputQuery:
        Answer(kVxaOutputQueryAnswer, callback, QueryMaxFreeMemSize(), kVxaAvailableIopMemory);
        return;
    case kVxaOutputUpdate:
        for (uint32_t i = 0; i < _outputVoices; ++i)
            if (_vxaLinkHooks.voiceUpdate) _vxaLinkHooks.voiceUpdate(i);
        if (_vxaLinkHooks.outputUpdate) _vxaLinkHooks.outputUpdate(param1);
        return;
    case kVxaOutputStatusAddress:
        if (_vxaLinkHooks.outputSetStatusAddress) _vxaLinkHooks.outputSetStatusAddress(param1);
        Answer(kVxaOutputStatusAnswer, callback, ToAddr(userData), 0);
        return;
    case kVxaAutoDmaOpen:
        if (_vxaLinkHooks.autoDmaOpen) _vxaLinkHooks.autoDmaOpen(param1);
        return;
    case kVxaAutoDmaClose:
        if (_vxaLinkHooks.autoDmaClose) _vxaLinkHooks.autoDmaClose();
        return;
    case kVxaVoiceRequestAnswer:
    case kVxaPcmRequestAnswer:
        if (!Pending(param1, &record)) return;
        // Stored before the wakeup, because the sleeping requester uses this address as the
        // destination of its next transfer.
        record->words[kVxaRecordEe] = param2;
        WakeupThread(int(record->words[kVxaRecordThread]));
        return;
    case kVxaVoiceGranted:
    case kVxaVoiceReleased:
    case kVxaPcmGranted:
    case kVxaPcmReleased:
        if (!Pending(param1, &record)) return;
        WakeupThread(int(record->words[kVxaRecordThread]));
        return;
    case kVxaCoreOpenRequest: {
        // A lock left from an earlier open is kept, so a repeated request also answers 1.
        const bool ok = _RPCCoreLocals.lock > 0 || VxaSemaphoreCreate(&_RPCCoreLocals.lock, 1, 1);
        VxaLinkInit(&_RPCCoreLocals.node.link);
        Answer(kVxaCoreOpenRequest + 1, callback, param1, ok ? 1 : 0);
        return;
    }
    case kVxaCoreCloseRequest:
        if (_RPCCoreLocals.lock > 0) {
            // Taking the lock first waits until its current holder is done, so it is not deleted
            // under a thread that is using it.
            VxaSemaphoreTake(_RPCCoreLocals.lock);
            VxaSemaphoreDelete(_RPCCoreLocals.lock);
            _RPCCoreLocals.lock = 0;
        }
        Answer(kVxaCoreCloseRequest + 1, callback, param1, param2);
        return;
    case kVxaFsOverrideQuery:
        Answer(kVxaFsOverrideQuery + 1, callback, param1, ToAddr(_vxaCoreFSOverrideInterface));
        return;
    case kVxaFsOverride:
        for (uint32_t i = 0; i < kVxaFsOverrideWords; ++i)
            ourGlobals.file.routines[i] =
                _vxaCoreFSOverrideInterface[i] ? FromAddr<void>(_vxaCoreFSOverrideInterface[i]) : nullptr;
        _vxaCoreFSOverriden = 1;
        Answer(kVxaFsOverride + 1, callback, 0, 0);
        return;
    case kVxaStreamCreate: {
        // The fields follow the argument order of VxaRPCTransfer. The reply is handed over with
        // the request instead of being sent here.
        const VxaDeferredAnswer a{0, 0, 0, kVxaStreamCreate + 1, 0, callback, param1, param2};
        VxaIOPObjectCreate(&_RPCCoreLocals, &_RPCCoreLocals.handle, &vxaSPU2IOPSTREAMID, nullptr, nullptr,
                           &vxaSTREAMINTERFACEID, nullptr, &a);
        return;
    }
    case kVxaStreamDestroy: {
        const VxaDeferredAnswer a{0, 0, 0, kVxaStreamDestroy + 1, 0, callback, param1, param2};
        // The handle comes from the EE: one that names no live handle releases nothing.
        VxaIOPObjectRelease(&_RPCCoreLocals, VxaObjHandleListedAt(param2), &a);
        return;
    }
    case kVxaStreamStateUpdate: return;
    case kVxaStreamStateQuery: {
        // The handle comes from the EE: only a live handle reaches the stream.
        VxaObjHandle* h = VxaObjHandleListedAt(param2);
        // The hook receives the callback and takes over the answer; without a live handle or a
        // hook, a 0 is answered at once.
        if (h && _vxaLinkHooks.streamStateQuery)
            _vxaLinkHooks.streamStateQuery(h->obj, param1, callback);
        else
            Answer(kVxaStreamStateQuery + 1, callback, param1, 0);
        return;
    }
    case kVxaCoreSuspendRequest:
        if (_vxaLinkHooks.outputSuspend) _vxaLinkHooks.outputSuspend(param1, param2);
        // The update thread may be asleep in a renderer's creation until this
        // thread answers its request: never wait for it. While it holds the
        // update it suspends the core itself when it lets go, and answers.
        if (PollSema(_updateThreadSema) == KE_SEMA_ZERO) {
            _vxaCoreDeferSuspend(VxaDeferredAnswer{0, 0, 0, kVxaCoreSuspendRequest + 1, 0, callback, 0, 0});
            return;
        }
        VxaCoreSuspend();
        Answer(kVxaCoreSuspendRequest + 1, callback, 0, 0);
        return;
    case kVxaCoreResumeRequest:
        if (_vxaLinkHooks.outputResume) _vxaLinkHooks.outputResume(param1, param2);
        // Resume the core before releasing the semaphore, so that whoever takes it next finds the
        // core running.
        VxaCoreResume();
        VxaSemaphoreRelease(_updateThreadSema);
        Answer(kVxaCoreResumeRequest + 1, callback, 0, 0);
        return;
    case kVxaDmaChannelSuspend:
        if (_vxaLinkHooks.dmaChannelSuspend) _vxaLinkHooks.dmaChannelSuspend(param1);
        Answer(kVxaDmaChannelSuspend + 1, callback, 0, 0);
        return;
    case kVxaDmaChannelResume:
        if (_vxaLinkHooks.dmaChannelResume) _vxaLinkHooks.dmaChannelResume(param1);
        Answer(kVxaDmaChannelResume + 1, callback, 0, 0);
        return;
    default: return;  // not a type this side serves
    }
}

// Only forgets: it deletes no semaphore, ends no thread and frees no memory, since the old ids and
// pointers mean nothing on a fresh IOP. For a live link use VxaRPCClose. Installed hooks stay.
void _vxaLinkReset() {
    _vxaGRPCDMAWorkArea = nullptr;
    _RPCOpen = 0;
    _RPCReceivedCurrent = _RPCReceivedLast = _RPCSentCurrent = 0;
    _RPCCmdHandler = nullptr;
    _VxaRPCUserData = nullptr;
    _RPCIRQSema = _RPCTransferSema = 0;
    _RPCThread = VxaThread{};
    _RPCThreadRunning = 0;
    _dmaOpen = false;
    _outputVoices = 0;
    memset(_RPCPendingRecords, 0, sizeof _RPCPendingRecords);
    memset(&_RPCDMACmd, 0, sizeof _RPCDMACmd);
}

// ---- the module entry

int VxaModuleStart(int argc, char**) {
    // The IOP calls the entry with a negative argc to unload the module. The core is closed while
    // the link is still open.
    if (argc < 0) {
        _vxaCoreIOPClose();
        VxaRPCClose();
        return NO_RESIDENT_END;
    }
    // A fresh IOP starts from a clean module; a second load on the same IOP
    // finds the core open.
    if (!ps2::IopModuleLoaded("VXA")) {
        _vxaCoreReset();
        _vxaLinkReset();
        _vxaSPU2Reset();
    }
    // The core opens first because commands can arrive as soon as the link is up, and their
    // handlers use the core's state. If the link fails, the core is closed again and the module
    // does not stay resident.
    if (!_vxaCoreIOPOpen()) return NO_RESIDENT_END;
    if (!VxaRPCOpen(&VxaIOPHandleRPCCommand, &Output, kVxaLinkPriority)) {
        _vxaCoreIOPClose();
        return NO_RESIDENT_END;
    }
    return REMOVABLE_RESIDENT_END;
}

namespace {
// Carries the same name that VxaModuleStart passes to IopModuleLoaded; keep the two equal.
ps2::IopModule vxa_module("VXA", &VxaModuleStart, 48 * 1024);
}

}  // namespace iop
