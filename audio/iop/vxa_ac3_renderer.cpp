// The SPU2 AC3 bit-stream renderer: AC3 frames go undecoded to the digital
// output. The output is switched from PCM to bit-stream mode (master volume
// faded out, the input muted, silence sent, then the switch and the
// bit-stream clock) and core 0's left input is fed with bursts: each frame's
// bytes, then zeros up to the burst length, 512 bytes per DMA packet. On the
// way back the PCM mode is faded in again.
#include <cstring>
#include <initializer_list>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "ps2/addr.h"
#include "vxa_core.h"
#include "vxa_renderers.h"
#include "vxa_spu2_irq.h"
#include "vxa_wave_format.h"

namespace iop {
namespace ac3 {
namespace {

using R = VxaSPU2AC3Renderer;
R* Of(VxaObj* obj) { return static_cast<R*>(obj->data); }

constexpr uint32_t kBlock = 512;
constexpr uint16_t kFadeOutSweep = 0xA002, kFadeInSweep = 0x9002;
constexpr uint16_t kFadeFrames = 15, kSilencePackets = 5, kSettleFrames = 3;

// Clears first and sets second, so a bit named in both masks ends up set. The lock keeps a change
// made by an interrupt from being lost between the read and the write.
void Set(R* r, uint16_t set, uint16_t clear = 0) {
    VxaIntrLock lock;
    r->flags = uint16_t((r->flags & ~clear) | set);
}
// True when at least one bit of the mask is set; callers pass several bits to ask for either of
// them.
bool Has(const R* r, uint16_t f) { return (r->flags & f) != 0; }

// An empty slot counts as not in use. The mark is the handover between threads: StartExecute sets
// it when it queues a packet, and the DMA callback clears it after the last frame.
bool InUse(const VxaStreamPacket* p) { return p && (p->flags & kVxaPacketInUse); }

// ---- feeding, once per completed left packet on the DMA interrupt thread

void _VxaSPU2AC3RendererCallback(uintptr_t, uintptr_t, void* argument, VxaDMAEvent*) {
    // The ring has three cursors: this callback moves play, StartExecute moves download, and
    // CompletePackets moves release. Apart from them, just the flush changes the cursors, by
    // setting them all to 0.
    R* r = static_cast<R*>(argument);
    const uint32_t status = r->node.status;
    // While pausing or paused the DMA keeps running on silence. The frame, burst and stream
    // positions stay untouched, so play goes on from the same byte.
    if (Has(r, kVxaAc3SendingSilence | kVxaAc3Flushing) || status == kVxaNodePausing ||
        status == kVxaNodePaused) {
        VxaDMAStreamSetNextPacketSource(&r->left, r->silence);
        if (Has(r, kVxaAc3SendingSilence)) {
            VxaDMAStreamSetNextPacketSource(&r->right, r->silence);
            // This is the clock of the silence stage: phase counts completed left packets here,
            // while in the fades and the settling it counts calls of StartExecute.
            r->phase = uint16_t(r->phase + 1);
        }
        return;
    }
    if (status != kVxaNodePlaying && status != kVxaNodeStarved) return;
    uint32_t len = r->burstSent + kBlock;
    const uint8_t* source = r->silence;
    if (status == kVxaNodePlaying) r->position.sample += r->samplesPerBlock;
    // Frame data is needed while the frame is unfinished or when this block would pass the burst's
    // end; otherwise the block is silence. With a frame of 1792 bytes and a burst of 6144, blocks
    // 1 to 4 carry data and 5 to 12 zeros; at burstSent 6144 len is 6656, so the next burst
    // begins.
    if (r->burstSent < r->frameSize || r->burstLength < len) {
        VxaStreamPacket* p = r->packets[r->play];
        if (!InUse(p)) {
            // With no packet ready the burst is given up, so the next frame to arrive starts a
            // burst of its own.
            r->burstSent = 0;
            VxaDMAStreamSetNextPacketSource(&r->left, r->silence);
            return;
        }
        source = p->data + r->frameSize * r->frameIndex + r->frameSent;
        r->frameSent += kBlock;
        if (r->burstLength < len) {
            // A new burst starts inside this block.
            const uint32_t k = len - r->burstLength;
            len = kBlock;
            if (k < kBlock) {
                memset(r->bounce, 0, kBlock - k);
                memcpy(r->bounce + (kBlock - k), source, k);
                source = r->bounce;
                r->frameSent = k;
            }
        } else if (r->frameSent >= r->frameSize) {
            // The frame ends inside this block: its rest, then zeros.
            const uint32_t k = r->frameSent - r->frameSize;
            // For a 1792-byte frame the fourth block brings frameSent to 2048, so k is 256: the
            // bounce block gets the last 256 frame bytes and 256 zeros.
            if (k > 0) {
                memcpy(r->bounce, source, kBlock - k);
                memset(r->bounce + (kBlock - k), 0, k);
                source = r->bounce;
            }
            r->frameSent = 0;
            if (++r->frameIndex >= r->framesPerPacket) {
                r->frameIndex = 0;
                // The position is read before the in-use mark is cleared, because after that
                // CompletePackets may release the packet.
                if (p->position) memcpy(&r->position, p->position, sizeof r->position);
                p->flags &= ~kVxaPacketInUse;
                r->play = (r->play + 1) % r->slots;
            }
        } else if (ToAddr(source) % 16) {
            memcpy(r->bounce, source, kBlock);
            source = r->bounce;
        }
    }
    r->burstSent = len;
    VxaDMAStreamSetNextPacketSource(&r->left, source);
}

// ---- the state machine

void _vxaSPU2AC3RendererSetMode(R* r, int mode) {
    // Only starts a switch; StartExecute carries it out over many calls. A request made during a
    // switch, or for the mode already set, does nothing, so callers may repeat it on each update.
    // Mode 1 is bit-stream and begins with the fade-out; mode 2 is PCM and begins with the
    // silence.
    const bool switching = Has(r, kVxaAc3ToBitstream | kVxaAc3ToPcm);
    if (mode == 1 && Has(r, kVxaAc3Pcm) && !switching) {
        Set(r, kVxaAc3ToBitstream | kVxaAc3FadingOut, kVxaAc3Pcm);
        r->phase = 0;
    } else if (mode == 2 && Has(r, kVxaAc3Bitstream) && !switching) {
        Set(r, kVxaAc3ToPcm | kVxaAc3SilenceRequested, kVxaAc3Bitstream);
        r->phase = 0;
    }
}

void StopStreams(R* r) {
    // The flag makes a second call harmless. Both streams are stopped although normal play starts
    // just the left one.
    if (!Has(r, kVxaAc3Running)) return;
    VxaDMAStreamStop(&r->left);
    VxaDMAStreamStop(&r->right);
    Set(r, 0, kVxaAc3Running);
}

void _VxaSPU2AC3RendererCompletePackets(VxaObj* obj) {
    R* r = Of(obj);
    // Releases finished packets in queue order, up to the first empty slot or packet still in use.
    // Setting the slot to null is what lets StartExecute fill it again.
    while (VxaStreamPacket* p = r->packets[r->release]) {
        if (InUse(p)) break;
        // Read now, because the packet may be gone once it is released.
        const bool last = p->flags & kVxaPacketLast;
        {
            VxaIntrLock lock;
            if (last) r->node.processState = kVxaProcessStop;
            r->packets[r->release] = nullptr;
            VxaStreamPacketRelease(p);
        }
        r->release = (r->release + 1) % r->slots;
        // Called outside the lock, with the slot already emptied and the cursor moved on.
        if (last && r->playbackEnd) r->playbackEnd(obj, r->playbackArgument);
    }
}

void _vxaSPU2AC3RendererSetFlush(VxaObj* obj) {
    R* r = Of(obj);
    // Set first so that the callback sends silence and leaves the ring alone while it is emptied,
    // and cleared after the cursors are reset. Packets already played go through CompletePackets
    // and can still report the end of the stream; the others are released without that call.
    Set(r, kVxaAc3Flushing);
    _VxaSPU2AC3RendererCompletePackets(obj);
    for (uint32_t i = 0, k = r->play; i < r->slots; ++i, k = (k + 1) % r->slots)
        if (VxaStreamPacket* p = r->packets[k]) {
            VxaIntrLock lock;
            p->flags &= ~kVxaPacketInUse;
            r->packets[k] = nullptr;
            VxaStreamPacketRelease(p);
        }
    r->frameSent = r->burstSent = r->play = r->download = r->release = r->frameIndex = 0;
    Set(r, 0, kVxaAc3Flushing);
}

void SetSpdif(R* r, bool bitstream) {
    const uint16_t protect = r->copyProtection == 2 ? 0x80 : 0;
    // One lock covers both writes, so no interrupt finds the output and the DMA dispatcher in
    // different modes.
    VxaIntrLock lock;
    sceSdSetCoreAttr(SD_C_SPDIF_MODE, uint16_t(protect | (bitstream ? SD_SPDIF_OUT_BITSTREAM : 0)));
    VxaDMADispatcherSetMode(bitstream ? 2 : 1);
}

// One step of the mode switch, then of the node's play, pause or stop request. The stages test the
// flags afresh in turn, so a single call can end one and begin the next: the call that ends the
// fade-out also starts the silence. Going to bit-stream runs fade-out, silence, settling; going to
// PCM runs silence, fade-in.
int _VxaSPU2AC3RendererStartExecute(VxaObj* obj) {
    R* r = Of(obj);
    VxaStreamNode& n = r->node;
    if (n.steps < 1) return 1;
    if (Has(r, kVxaAc3FadingOut)) {
        // The volumes must be saved before the sweep overwrites them; WaitForPcm writes them back
        // if the switch does not finish in time.
        if (r->phase == 0) {
            r->savedMaster[0] = sceSdGetParam(SD_P_MVOLL | 1);
            r->savedMaster[1] = sceSdGetParam(SD_P_MVOLR | 1);
            sceSdSetParam(SD_P_MVOLL | 1, kFadeOutSweep);
            sceSdSetParam(SD_P_MVOLR | 1, kFadeOutSweep);
            r->phaseLength = kFadeFrames;
        }
        // Phase runs from 0 to 15, so the sixteenth call ends the fade. Core 0's input is muted
        // before the silence starts.
        if (r->phase == kFadeFrames) {
            Set(r, kVxaAc3SilenceRequested, kVxaAc3FadingOut);
            sceSdSetParam(SD_P_BVOLL | 0, 0);
            sceSdSetParam(SD_P_BVOLR | 0, 0);
        }
        r->phase = uint16_t(r->phase + 1);
    }
    if (Has(r, kVxaAc3FadingIn)) {
        if (r->phase == 0) {
            sceSdSetParam(SD_P_MVOLL | 1, kFadeInSweep);
            sceSdSetParam(SD_P_MVOLR | 1, kFadeInSweep);
            r->phaseLength = kFadeFrames;
        }
        if (r->phase == kFadeFrames) {
            Set(r, kVxaAc3Pcm, kVxaAc3FadingIn | kVxaAc3ToPcm | kVxaAc3ToBitstream);
            SetSpdif(r, false);
        }
        r->phase = uint16_t(r->phase + 1);
    }
    if (Has(r, kVxaAc3SilenceRequested)) {
        // The count is reset before SendingSilence is set, since from then on the callback may
        // advance it. The streams are stopped before their packet sources are replaced.
        r->phase = 0;
        Set(r, kVxaAc3SendingSilence, kVxaAc3SilenceRequested | kVxaAc3SwitchPoint);
        StopStreams(r);
        for (VxaDMAPacket* p :
             {&r->leftPackets[0], &r->leftPackets[1], &r->rightPackets[0], &r->rightPackets[1]})
            p->source = ToAddr(r->silence);
        VxaIntrLock lock;
        VxaDMAStreamStart(&r->left);
        VxaDMAStreamStart(&r->right);
        r->flags = uint16_t(r->flags | kVxaAc3Running);
    }
    // Passes once six left packets have completed, as phase must exceed 5.
    if (Has(r, kVxaAc3SendingSilence) && r->phase > kSilencePackets) {
        // When neither direction flag is set, the silence came from a stop request, and the switch
        // point lets the stop branch below finish it.
        Set(r, kVxaAc3SwitchPoint, kVxaAc3SendingSilence);
        StopStreams(r);
        if (Has(r, kVxaAc3ToBitstream)) {
            SetSpdif(r, true);
            r->phase = 0;
            Set(r, kVxaAc3Settling);
        } else if (Has(r, kVxaAc3ToPcm)) {
            r->phase = 0;
            Set(r, kVxaAc3FadingIn);
        }
    }
    if (Has(r, kVxaAc3Settling)) {
        // The bit-stream flag appears on the fourth call, and the play branch below does not start
        // the frame DMA without it.
        if (r->phase == kSettleFrames)
            Set(r, kVxaAc3Bitstream, kVxaAc3Settling | kVxaAc3SwitchPoint | kVxaAc3ToBitstream);
        r->phase = uint16_t(r->phase + 1);
    }
    const uint32_t req = n.processState;
    const bool switching = Has(r, kVxaAc3ToBitstream | kVxaAc3ToPcm);
    if (req == kVxaProcessStop) {
        if (Has(r, kVxaAc3Enabled) && Has(r, kVxaAc3Bitstream)) _vxaSPU2AC3RendererSetMode(r, 2);
        // A stream that ended stops from playing as from starving.
        if (n.status == kVxaNodePlaying || n.status == kVxaNodeStarved) n.status = kVxaNodeStopping;
        // The flags are tested again instead of using switching, because SetMode may have begun a
        // switch just above. The node stays in stopping until that switch is over.
        if (n.status != kVxaNodeStopping || Has(r, kVxaAc3ToBitstream | kVxaAc3ToPcm)) return 1;
        if (Has(r, kVxaAc3SwitchPoint) || (Has(r, kVxaAc3Pcm) && !switching)) {
            _vxaSPU2AC3RendererSetFlush(obj);
            _vxaStreamNodeProcessComplete(obj);
            Set(r, 0, kVxaAc3SwitchPoint);
        } else if (Has(r, kVxaAc3Bitstream) && !Has(r, kVxaAc3SendingSilence)) {
            Set(r, kVxaAc3SilenceRequested);
        }
        return 1;
    }
    if (req == kVxaProcessPlay) {
        // The download slot is occupied only when the ring is full, so play waits for all buffers:
        // with two slots, the second packet brings download back to slot 0, which is taken.
        if (Has(r, kVxaAc3Bitstream) && !Has(r, kVxaAc3Running) && r->packets[r->download]) {
            VxaIntrLock lock;
            VxaDMAStreamStart(&r->left);
            r->flags = uint16_t(r->flags | kVxaAc3Running);
            _vxaStreamNodeProcessComplete(obj);
        }
        _VxaSPU2AC3RendererCompletePackets(obj);
    }
    if (req == kVxaProcessPlay || req == kVxaProcessPause) {
        if (Has(r, kVxaAc3Enabled) && Has(r, kVxaAc3Pcm)) _vxaSPU2AC3RendererSetMode(r, 1);
        if (n.status == kVxaNodeStarved && r->download != r->play)
            n.status = req == kVxaProcessPause ? kVxaNodePausing : kVxaNodePlaying;
        if (n.status == kVxaNodePausing && r->packets[r->download]) _vxaStreamNodeProcessComplete(obj);
    }
    if (!r->packets[r->download]) {
        if (auto* p = static_cast<VxaStreamPacket*>(VxaStreamConnectionGetPacket(&r->node.input))) {
            // Marked before it enters the ring, because a queued packet without the mark counts as
            // played and would be released.
            p->flags |= kVxaPacketInUse;
            r->packets[r->download] = p;
            r->download = (r->download + 1) % r->slots;
        }
    }
    // Equal cursors mean either a full or an empty ring; the null slot tells that it is empty.
    if (r->download == r->play && !r->packets[r->play] && req == kVxaProcessPlay &&
        n.status == kVxaNodePlaying)
        n.status = kVxaNodeStarved;
    return 1;
}

// ---- parameters

// The bit-stream goes out as it is: a frequency changes nothing.
VxaObj* _VxaSPU2AC3RendererSetFreq(VxaObj* obj, uint32_t, void*) { return obj; }

// e: {channel, element, gain}: a gain enables the renderer, none disables it.
void _vxaSPU2AC3RendererSetGainElement(R* r, const uint32_t* e) {
    if (e[2])
        Set(r, kVxaAc3Enabled);
    else
        Set(r, 0, kVxaAc3Enabled);
}

VxaObj* _VxaSPU2AC3RendererSetGainElement(VxaObj* obj, uint32_t, void* data) {
    if (data) _vxaSPU2AC3RendererSetGainElement(Of(obj), static_cast<const uint32_t*>(data));
    return obj;
}

VxaObj* _VxaSPU2AC3RendererSetFlush(VxaObj* obj, uint32_t, void* data) {
    if (VxaParamUInt32(data)) _vxaSPU2AC3RendererSetFlush(obj);
    return obj;
}

VxaObj* _VxaSPU2AC3RendererGetFreq(VxaObj* obj, uint32_t, void* out) {
    memcpy(out, &Of(obj)->rate, sizeof(uint32_t));
    return obj;
}

VxaObj* _VxaSPU2AC3RendererGetStreamPos(VxaObj* obj, uint32_t, void* out) {
    // Hands out the address of the live record, not a copy, so the caller sees it move on as the
    // callback plays.
    const VxaStreamPosRecord* p = &Of(obj)->position;
    memcpy(out, &p, sizeof p);
    return obj;
}

// ---- object routines

int _VxaSPU2AC3RendererCreate(VxaObj* obj, VxaObj* parent, void* data, VxaObjAllocFn allocator,
                              void* argument) {
    const auto* p = static_cast<const VxaStreamRendererParams*>(data);
    R* r = VxaRendererRecordCreate<R>(obj, parent, p, allocator, argument);
    if (!r) return 0;
    r->copyProtection = p->copyProtection;
    r->frameSize = p->subStream->copyUnit;
    r->framesPerPacket = r->frameSize ? p->subStream->bytesPerBlock / r->frameSize : 0;
    r->rate = p->subStream->format->rate;
    // Full volume stands in until a fade-out has saved the real values.
    r->savedMaster[0] = r->savedMaster[1] = 0x7FFF;
    // The starting mode is read from the core, so an output already in bit-stream mode needs no
    // switch.
    r->spdifMode = sceSdGetCoreAttr(SD_C_SPDIF_MODE);
    r->flags = (r->spdifMode & 1) ? kVxaAc3Bitstream : kVxaAc3Pcm;
    r->position = VxaStreamPosRecord{0, kVxaPosByIndex, 0, 2};
    const uint32_t samplesPerFrame = VxaWaveFormatGetSamplesPerAudioFrame(p->subStream->format);
    // The division yields 2 at 48000 and 44100 Hz and 3 at 32000 Hz. With the 1536 samples of an
    // AC3 frame that makes bursts of 2 x 2 x 1536 = 6144 or 3 x 2 x 1536 = 9216 bytes.
    const uint32_t q = 0xFFFFFFFFu / uint32_t(r->rate * 44739u);
    r->burstLength = q * 2 * samplesPerFrame;
    auto fail = [&] {
        VxaObjInterfaceRemove(r->binding);
        _VxaStreamNodeDestroy(obj);
        return 0;
    };
    // Whole frames in each packet, each inside a burst of whole blocks.
    if (r->framesPerPacket == 0 || r->burstLength < r->frameSize || r->burstLength % kBlock) return fail();
    // At 48000 Hz a burst has 6144 / 512 = 12 blocks, so each block counts for 1536 / 12 = 128
    // samples.
    r->samplesPerBlock = samplesPerFrame / (r->burstLength / kBlock);
    // One allocation holds the bounce block and, behind it, the packet slots, so freeing bounce
    // frees both. The slots are zeroed because null means empty.
    r->bounce =
        static_cast<uint8_t*>(r->memory->alloc(kBlock + uint32_t(sizeof(VxaStreamPacket*)) * r->slots));
    if (!r->bounce) return fail();
    r->packets = reinterpret_cast<VxaStreamPacket**>(r->bounce + kBlock);
    memset(r->packets, 0, sizeof(VxaStreamPacket*) * r->slots);
    VxaDMAStreamInitialize(&r->left, 3, kBlock, kBlock, 2, r->leftPackets);
    VxaDMAStreamInitialize(&r->right, 4, kBlock, kBlock, 2, r->rightPackets);
    // Just the left stream reports completion; it sets the pace for the right one too.
    r->left.completion = VxaDMAEvent{kVxaEventCall, &_VxaSPU2AC3RendererCallback, r, 0};
    r->silence = FromAddr<uint8_t>(r->leftPackets[0].source);
    const uint32_t enable[3] = {0, 0, 1};
    _vxaSPU2AC3RendererSetGainElement(r, enable);
    _VxaStreamNodeCreationComplete(obj, nullptr, 0);
    return 1;
}

void _VxaSPU2AC3RendererDestroy(VxaObj* obj, VxaObjFreeFn, void*) {
    R* r = Of(obj);
    _vxaSPU2AC3RendererSetFlush(obj);
    r->node.processState = kVxaProcessStop;
    Set(r, 0, kVxaAc3Enabled);
    // Enough for the fade-out, the silence, the fade-in and the settling.
    _VxaSPU2AC3RendererWaitForPcm(obj, 4 * (2 * kFadeFrames + kSilencePackets + kSettleFrames + 2));
    // The DMA may still read the bounce block, so the streams are stopped before it is freed.
    StopStreams(r);
    r->memory->free(r->bounce);
    VxaObjInterfaceRemove(r->binding);
    _VxaStreamNodeDestroy(obj);
}

const VxaRendererFormat kFormats[] = {
    {&vxaWAVEFORMAT_AC3, 16, 1, 32000, 48000, 2},
    {&vxaWAVEFORMAT_AC3, 16, 6, 32000, 48000, 6},
};
const VxaRendererCaps kCaps{kFormats, 2, 0, 2};

}  // namespace
}  // namespace ac3

// Steps the state machine itself until the output is in PCM mode and the node has stopped, and
// then returns 1. The test comes before each step, so a renderer already there returns at once.
// After most updates it forces the mode and returns 0.
int _VxaSPU2AC3RendererWaitForPcm(VxaObj* obj, int most) {
    using namespace ac3;  // this file's helpers
    R* r = Of(obj);
    for (int i = 0; i < most; ++i) {
        if (Has(r, kVxaAc3Pcm) && !Has(r, kVxaAc3ToBitstream | kVxaAc3ToPcm) &&
            r->node.status == kVxaNodeStopped)
            return 1;
        _VxaSPU2AC3RendererStartExecute(obj);
        DelayThread(kVxaUpdatePeriodUsec);
    }
    // The clock that counts the silence stands still (a suspended core):
    // the output goes back to PCM mode at once.
    StopStreams(r);
    SetSpdif(r, false);
    sceSdSetParam(SD_P_MVOLL | 1, r->savedMaster[0]);
    sceSdSetParam(SD_P_MVOLR | 1, r->savedMaster[1]);
    // Clears each flag but the PCM one, so no half-done switch, and no enabled state, is left.
    Set(r, kVxaAc3Pcm, uint16_t(~kVxaAc3Pcm));
    r->node.status = kVxaNodeStopped;
    return 0;
}

// Default creation parameters: the renderers' defaults with two buffers and
// no allocation flags.
void _VxaSPU2AC3RendererGetParams(VxaObj* obj, void* buffer) {
    // Fills in the common defaults first; called later, it could overwrite the two values set
    // here.
    _VxaStreamRendererGetParams(obj, buffer);
    auto* p = static_cast<VxaStreamRendererParams*>(buffer);
    p->buffers = 2;
    p->allocationFlags = 0;
}

VxaObjDef* _VxaSPU2AC3RendererRegisterCommon(VxaObjDef* d) {
    using namespace ac3;  // this file's helpers
    // There is no process-state routine: StartExecute reads the node's processState on each call.
    return VxaRendererDefSetup(d, {.id = &vxaSPU2AC3RENDERERID,
                                   .name = "SPU2 AC3 renderer",
                                   .instanceSize = sizeof(VxaSPU2AC3Renderer),
                                   .create = &_VxaSPU2AC3RendererCreate,
                                   .destroy = &_VxaSPU2AC3RendererDestroy,
                                   .startExecute = &_VxaSPU2AC3RendererStartExecute,
                                   .getParams = &_VxaSPU2AC3RendererGetParams,
                                   .setFreq = &_VxaSPU2AC3RendererSetFreq,
                                   .setGain = &_VxaSPU2AC3RendererSetGainElement,
                                   .setProcessState = nullptr,
                                   .setFlush = &_VxaSPU2AC3RendererSetFlush,
                                   .getFreq = &_VxaSPU2AC3RendererGetFreq,
                                   .getStreamPos = &_VxaSPU2AC3RendererGetStreamPos,
                                   .caps = &kCaps,
                                   .instancesPerBlock = 1});
}

VxaObjDef* VxaSPU2AC3RendererRegister() {
    VxaObjDef* d = VxaRendererDefCreate();
    return d ? _VxaSPU2AC3RendererRegisterCommon(d) : nullptr;
}

}  // namespace iop
