// VSd voice and block transfers over the DMA scheduler.
#include "vxa_vsd.h"

#include "iop/kernel.h"

namespace iop {

// Runs voice and block transfers on two channels through the DMA scheduler, each channel doing one
// transfer at a time. A transfer claims its channel by clearing the channel's bit in a shared
// event flag, and completion or a stop sets the bit again. Voice transfers are single requests,
// while block transfers keep a pair of packets per stream going, each completion queuing the next
// piece of the buffer. VxaVSdDMAInitialize must run first, because claiming, waiting and the voice
// completion event depend on what it sets up.
VxaVSdChannel _vxaVSdDMAChannel[2];
VxaVSdBlockTransInfo _vxaVSdBlockTransInfo[2];

namespace {

// Bit n is set while channel n is idle. An id of 0 means the flag has not been created.
int _vxaVSdDMAEvent = 0;
constexpr int kWriteInput = 0, kReadArea = 1, kStop = 2;
constexpr uint32_t kSecondHalf = 0x1000000;
// Memory-out areas by selector.
constexpr int _vxaVSdstreamType[14] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

bool Valid(int channel) { return channel == 0 || channel == 1; }

// The state is written before the bit is set, so a thread woken by the flag already sees the
// channel as idle.
void MarkIdle(int channel) {
    _vxaVSdDMAChannel[channel].state = kVxaVSdIdle;
    SetEventFlag(_vxaVSdDMAEvent, 1u << channel);
}

// Testing and clearing the bit under one interrupt lock keeps two callers from both taking the
// channel. ClearEventFlag keeps the bits set in its mask, hence the complement: channel 1 passes
// ~2 and leaves channel 0's bit alone.
bool Claim(int channel, int state) {
    VxaIntrLock lock;
    uint32_t bits = 0;
    if (PollEventFlag(_vxaVSdDMAEvent, 1u << channel, WEF_AND, &bits) != KE_OK) return false;
    ClearEventFlag(_vxaVSdDMAEvent, ~(1u << channel));
    _vxaVSdDMAChannel[channel].state = state;
    return true;
}

void CallUser(int channel) {
    VxaVSdChannel& c = _vxaVSdDMAChannel[channel];
    if (c.handler) c.handler(channel, c.argument);
}

void _vxaVSdDMAVoiceTransCompletion(uintptr_t, uintptr_t, void* argument, VxaDMAEvent*) {
    const int channel = int(reinterpret_cast<uintptr_t>(argument));
    // The channel is released before the handler runs, so the handler can start the next transfer
    // on it without getting SCE_SD_ERR_BUSY.
    MarkIdle(channel);
    CallUser(channel);
}

void _vxaVSdFinishedBlockTrans(uintptr_t, uintptr_t, void* argument, VxaDMAEvent*) {
    MarkIdle(int(static_cast<VxaDMAStream*>(argument)->reserved));
}

// Moves to the next packet of the buffer and hands its data to the streams.
void QueueNext(int channel, bool real) {
    VxaVSdBlockTransInfo& b = _vxaVSdBlockTransInfo[channel];
    b.position += b.step;
    // With a size of 4096 and a step of 1024 the offsets run 0, 1024, 2048, 3072. The next one,
    // 4096, wraps to 0 when looping and otherwise stops the transfer.
    if (b.position >= b.start + b.size) {
        if (!b.loop) {
            VxaVSdStopTrans(int16_t(channel));
            return;
        }
        b.position = b.start;
    }
    if (b.streamCount == 2) {
        VxaDMAStreamSetNextPacketSource(&b.streams[0], FromAddr<void>(b.position));
        VxaDMAStreamSetNextPacketSource(&b.streams[1], FromAddr<void>(b.position + 512));
    } else {
        VxaDMAStreamSetNextPacketDestination(&b.streams[0], FromAddr<void>(b.position));
    }
    // The handler runs as the first packet of either half is queued, not when that half has
    // finished. The middle is matched exactly, so it is reported only if half the size is a
    // multiple of the step: 4096 with a step of 1024 reports offset 2048, but 3072 reports only
    // the start.
    if (real && (b.position == b.start || b.position == b.start + b.size / 2)) CallUser(channel);
}

void _vxaVSdDMABlockTransPacketCompletion(uintptr_t, uintptr_t, void* argument, VxaDMAEvent*) {
    const int channel = int(reinterpret_cast<uintptr_t>(argument));
    // A stop sets the state to idle first, so a completion arriving after it queues nothing more.
    if (_vxaVSdDMAChannel[channel].state == kVxaVSdBlock) QueueNext(channel, true);
}

}  // namespace

int VxaVSdDMAInitialize() {
    if (_vxaVSdDMAEvent <= 0) {
        // The initial pattern 3 sets both bits, so both channels start out idle.
        EventFlagParam p{EA_MULTI, 0, 3};
        _vxaVSdDMAEvent = CreateEventFlag(&p);
        if (_vxaVSdDMAEvent <= 0) {
            _vxaVSdDMAEvent = 0;
            return 0;
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        VxaVSdChannel& c = _vxaVSdDMAChannel[ch];
        c.handler = nullptr;
        c.argument = nullptr;
        c.state = kVxaVSdIdle;
        c.priority = kVxaVSdPriority;
        VxaDMARequestInit(&c.request, kVxaDirWrite, 0, 0, 0);
        c.request.completion = VxaDMAEvent{kVxaEventCall, &_vxaVSdDMAVoiceTransCompletion,
                                           reinterpret_cast<void*>(uintptr_t(ch)), 0};
        c.request.state = kVxaReqCompleted;
    }
    return 1;
}

sceSdTransIntrHandler VxaVSdSetTransIntrHandler(int channel, sceSdTransIntrHandler handler, void* argument) {
    if (!Valid(channel)) return nullptr;
    VxaVSdChannel& c = _vxaVSdDMAChannel[channel];
    // Keeps a completion interrupt from pairing the new handler with the old argument.
    VxaIntrLock lock;
    sceSdTransIntrHandler previous = c.handler;
    c.handler = handler;
    c.argument = argument;
    return previous;
}

int VxaVSdVoiceTrans(int16_t channel, uint16_t mode, uint8_t* iop, uint32_t spu2, uint32_t size) {
    if (!Valid(channel)) return SCE_SD_ERR_ARGUMENT;
    if (mode & SD_TRANS_BY_IO) return SCE_SD_ERR_TRANS_IO;
    if (!Claim(channel, kVxaVSdVoice)) return SCE_SD_ERR_BUSY;
    VxaVSdChannel& c = _vxaVSdDMAChannel[channel];
    // Carried across the re-initialisation so that the request still ends in the voice completion,
    // which frees the channel.
    const VxaDMAEvent completion = c.request.completion;
    if (mode & SD_TRANS_MODE_READ)
        VxaDMARequestInit(&c.request, kVxaDirRead, spu2, ToAddr(iop), size);
    else
        VxaDMARequestInit(&c.request, kVxaDirWrite, ToAddr(iop), spu2, size);
    c.request.completion = completion;
    VxaDMASchedulerAddRequest(&c.request, c.priority);
    return int(size);
}

// Returns 1 when the channel is idle and 0 when a poll finds it busy. Block transfers hold the
// same bit, so they count as busy here too.
int VxaVSdVoiceTransStatus(int16_t channel, int16_t wait) {
    if (!Valid(channel)) return SCE_SD_ERR_ARGUMENT;
    uint32_t bits = 0;
    if (!wait) return PollEventFlag(_vxaVSdDMAEvent, 1u << channel, WEF_AND, &bits) == KE_OK ? 1 : 0;
    if (WaitEventFlag(_vxaVSdDMAEvent, 1u << channel, WEF_AND, &bits) != KE_OK) return SCE_SD_ERR_WAIT;
    return 1;
}

int VxaVSdBlockTrans(int16_t channel, uint16_t mode, uint8_t* buffer, uint32_t size) {
    if (!Valid(channel)) return SCE_SD_ERR_ARGUMENT;
    const int op = mode & 0xF;
    if (op == kStop) return int(VxaVSdStopTrans(channel));
    if (op != kWriteInput && op != kReadArea) return SCE_SD_ERR_ARGUMENT;
    VxaVSdBlockTransInfo& b = _vxaVSdBlockTransInfo[channel];
    int ids[2];
    uint32_t length, odd;
    if (op == kWriteInput) {
        b.streamCount = 2;
        ids[0] = channel == 0 ? 3 : 5;
        ids[1] = ids[0] + 1;
        length = 512;
        odd = 512;
        b.step = 1024;
    } else {
        // Bits 8 to 11 pick the area and bits 12 to 15 the packet length in KB. Mode 0x2301 gives
        // selector 3, stream type 10 and 2048-byte packets. A length of 0 is refused by the step
        // check below.
        const int selector = (mode >> 8) & 0xF;
        if (selector >= 14) return SCE_SD_ERR_ARGUMENT;
        b.streamCount = 1;
        ids[0] = _vxaVSdstreamType[selector];
        length = uint32_t((mode >> 12) & 0xF) * 1024;
        odd = 0;
        b.step = length;
    }
    if (b.step == 0 || size < b.step) return SCE_SD_ERR_ARGUMENT;
    if (!Claim(channel, kVxaVSdBlock)) return SCE_SD_ERR_BUSY;
    b.loop = (mode & SD_TRANS_LOOP) ? 1 : 0;
    b.start = ToAddr(buffer);
    b.size = size;
    for (int i = 0; i < b.streamCount; ++i) {
        VxaDMAStreamInitialize(&b.streams[i], ids[i], length, odd, 2, b.packets[i]);
        b.streams[i].reserved = uint32_t(channel);
    }
    // One step before the buffer, because QueueNext advances before it queues; the first packet
    // then lands on the start.
    b.position = b.start - b.step;
    {
        VxaIntrLock lock;
        for (int i = 0; i < b.streamCount; ++i) b.streams[i].state = kVxaStreamRunning;
    }
    // Fills both packets of each stream before starting. Passing false keeps the handler from
    // being called for these.
    QueueNext(channel, false);
    QueueNext(channel, false);
    // Only the last stream reports completions, so a two-stream transfer advances once per
    // 1024-byte step rather than twice.
    VxaDMAStream& last = b.streams[b.streamCount - 1];
    last.completion = VxaDMAEvent{kVxaEventCall, &_vxaVSdDMABlockTransPacketCompletion,
                                  reinterpret_cast<void*>(uintptr_t(channel)), 0};
    VxaIntrLock lock;
    for (int i = 0; i < b.streamCount; ++i) VxaDMAStreamStart(&b.streams[i]);
    return 0;
}

uint32_t VxaVSdStopTrans(int16_t channel) {
    if (!Valid(channel)) return 0;
    VxaVSdChannel& c = _vxaVSdDMAChannel[channel];
    if (c.state == kVxaVSdVoice) {
        // A cancelled request is marked idle here, without calling the handler. If the cancel
        // fails, the voice completion sets the bit, so wait for that.
        if (VxaDMASchedulerCancelRequest(&c.request)) {
            MarkIdle(channel);
        } else {
            uint32_t bits = 0;
            WaitEventFlag(_vxaVSdDMAEvent, 1u << channel, WEF_AND, &bits);
        }
        return 0;
    }
    if (c.state != kVxaVSdBlock) return 0;
    VxaVSdBlockTransInfo& b = _vxaVSdBlockTransInfo[channel];
    bool wait = false;
    {
        VxaIntrLock lock;
        c.state = kVxaVSdIdle;  // no more packets queued from here
        for (int i = 0; i < b.streamCount; ++i) {
            VxaDMAStream& s = b.streams[i];
            s.state = kVxaStreamStopped;
            VxaDMASchedulerRemoveSynchronizedRequest(&s.node);
            for (VxaDMAPacket& p : b.packets[i]) {
                if (p.state == kVxaPktTransferring) {
                    // A packet already transferring is left to finish, with its end event
                    // redirected to release the channel.
                    p.end = VxaDMAEvent{kVxaEventCall, &_vxaVSdFinishedBlockTrans, &s, 0};
                    wait = true;
                } else if (p.link.next) {
                    VxaLinkRemove(&p.link);
                    p.link.next = p.link.prev = nullptr;
                    p.state = kVxaPktFree;
                }
            }
        }
        // Only the last transferring packet reports the end.
        if (wait) {
            bool seen = false;
            // Scans from the last stream back: if both streams are transferring, the packet of
            // stream 1 keeps its event and that of stream 0 loses it.
            for (int i = b.streamCount - 1; i >= 0; --i)
                for (VxaDMAPacket& p : b.packets[i])
                    if (p.state == kVxaPktTransferring) {
                        if (seen) p.end = VxaDMAEvent{kVxaEventNone, nullptr, nullptr, 0};
                        seen = true;
                    }
        }
    }
    // Stopped from a completion (the end of a buffer that does not loop),
    // this runs on a transfer-interrupt thread that cannot wait for itself.
    const int self = GetThreadId();
    const bool onIRQThread =
        self == _vxaSPU2TransferIRQThread[0].threadId || self == _vxaSPU2TransferIRQThread[1].threadId;
    uint32_t bits = 0;
    if (wait && !onIRQThread)
        WaitEventFlag(_vxaVSdDMAEvent, 1u << channel, WEF_AND, &bits);
    else
        MarkIdle(channel);
    // The offset is that of the last packet queued, with a marker added in the second half. For a
    // size of 8192, offset 5120 returns 0x1001400.
    const uint32_t offset = b.position - b.start;
    return offset + (offset >= b.size / 2 ? kSecondHalf : 0);
}

// Leaves the states at 0 rather than kVxaVSdIdle, so VxaVSdDMAInitialize has to run again before
// any transfer.
void _vxaVSdReset() {
    _vxaVSdDMAEvent = 0;
    for (auto& c : _vxaVSdDMAChannel) c = VxaVSdChannel{};
    for (auto& b : _vxaVSdBlockTransInfo) b = VxaVSdBlockTransInfo{};
}

}  // namespace iop
