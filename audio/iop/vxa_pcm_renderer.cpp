// The SPU2 PCM stream renderer: 16-bit stereo packets (left half, right
// half) fed 512 bytes a side per sync tick into a core's sound-data input
// through two synchronised DMA streams, on the input the EE grants (core
// 1's, else core 0's).
#include <cstring>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "ps2/addr.h"
#include "vxa_renderers.h"
#include "vxa_spu2_irq.h"
#include "vxa_wave_format.h"

namespace iop {
namespace pcm {
namespace {

using R = VxaSPU2PCMRenderer;
// Keeps a ring of input packets playing on one core's sound-data input. The node's execute pass
// does the slow half: it takes packets in at `download`, gives played ones back at `release` and
// moves the node through its states. The right stream's completion does the fast half: it picks
// the next block for both sides and advances `play`. The halves meet in the ring indices and the
// flag word, which carries pause, starvation and a two-stage flush. Creation needs a granted input
// before it sets up the streams; destruction stops them before the packets and tables go.
R* Of(VxaObj* obj) { return static_cast<R*>(obj->data); }

void SetFlag(R* r, uint32_t set, uint32_t clear = 0) {
    VxaIntrLock lock;
    r->flags = (r->flags & ~clear) | set;
}

// Once per right-channel packet, on the DMA interrupt thread.
void _VxaSPU2PCMRendererSynchronousDMACallback(uintptr_t, uintptr_t, void* argument, VxaDMAEvent*) {
    R* r = static_cast<R*>(argument);
    uint32_t flags = r->flags;
    // Equal indices mean an empty ring only when the slot holds no packet. Running dry also sets
    // the paused bit, which this callback does not clear, so silence lasts until the execute pass
    // has refilled the ring and unpauses.
    if (r->play == r->download && !r->packets[r->play])
        flags |= kVxaPcmNoData | kVxaPcmPaused;
    else
        flags &= ~kVxaPcmNoData;
    bool silence = (flags & (kVxaPcmPaused | kVxaPcmNoData)) != 0;
    // The later stage is tested first, so one call moves a flush on by one stage: a request
    // becomes flushing on the first callback and flushed on the second, with silence sent both
    // times.
    if (flags & kVxaPcmFlushing) {
        flags = (flags & ~kVxaPcmFlushing) | kVxaPcmFlushed;
        silence = true;
    }
    if (flags & kVxaPcmFlushRequested) {
        flags = (flags & ~kVxaPcmFlushRequested) | kVxaPcmFlushing;
        silence = true;
    }
    r->flags = flags;
    const uint8_t* left = r->silence;
    const uint8_t* right = r->silence;
    if (!silence && (flags & kVxaPcmRunning)) {
        VxaStreamPacket* p = r->packets[r->play];
        left = p->data + kVxaPcmBlock * r->block;
        // The right side starts at half the packet. With 4096-byte packets, block 1 is read at 512
        // for the left and at 2048 + 512 = 2560 for the right.
        right = p->data + r->packetSize / 2 + kVxaPcmBlock * r->block;
        // A packet's own position is taken at its first block; otherwise the count grows by 512 /
        // 2 = 256 samples. Silence leaves it unchanged.
        if (r->block == 0 && p->position)
            memcpy(&r->position, p->position, sizeof r->position);
        else
            r->position.sample += kVxaPcmBlock / 2;
        // A finished packet stays in its slot: only `play` moves on here, and the execute pass
        // releases what lies behind it.
        if (++r->block >= r->blocksPerPacket) {
            r->block = 0;
            r->play = (r->play + 1) % r->slots;
        }
    }
    if (flags & kVxaPcmRunning) {
        VxaDMAStreamSetNextPacketSource(&r->left, left);
        VxaDMAStreamSetNextPacketSource(&r->right, right);
    }
}

// One packet from the input into the slot at the download index: false
// when the input has none.
bool _VxaSPU2PCMRendererStartPacketDownload(R* r) {
    for (;;) {
        auto* p = static_cast<VxaStreamPacket*>(VxaStreamConnectionGetPacket(&r->node.input));
        if (!p) return false;
        // A packet too small for its blocks is handed back unplayed.
        if (p->size < r->blocksPerPacket * kVxaPcmBlock * r->channelCount) {
            VxaIntrLock lock;
            VxaStreamPacketRelease(p);
            continue;
        }
        r->packets[r->download] = p;
        r->download = (r->download + 1) % r->slots;
        ++r->held;
        return true;
    }
}

int _VxaSPU2PCMRendererFillBuffers(R* r) {
    // One slot stays free, so 4 slots hold at most 3 packets and a drained ring can be told from a
    // full one. Played packets count as held until they are released. The result is 1 only when
    // the ring is full to that limit.
    while (r->held < r->slots - 1 && _VxaSPU2PCMRendererStartPacketDownload(r)) {}
    return r->held >= r->slots - 1;
}

void _VxaSPU2PCMRendererEndPacketDownload(VxaObj* obj) {
    R* r = Of(obj);
    while (r->release != r->play && r->packets[r->release]) {
        VxaStreamPacket* p = r->packets[r->release];
        const bool last = p->flags & kVxaPacketLast;
        {
            VxaIntrLock lock;
            // The last packet turns the request into a stop. The execute pass under way has
            // already read its request, so the stop is taken up on the next one.
            if (last) r->node.processState = kVxaProcessStop;
            r->packets[r->release] = nullptr;
            VxaStreamPacketRelease(p);
        }
        r->release = (r->release + 1) % r->slots;
        --r->held;
        if (last && r->playbackEnd) r->playbackEnd(obj, r->playbackArgument);
    }
}

// The streams keep running on silence, so a later unpause need not restart them.
void _VxaSPU2PCMRendererPauseChannels(R* r) { SetFlag(r, kVxaPcmPaused); }
void _VxaSPU2PCMRendererUnPauseChannels(R* r) {
    SetFlag(r, 0, kVxaPcmPaused);
    if (r->flags & kVxaPcmRunning) return;
    // Both streams start under one lock, so no interrupt falls between them and the sides stay in
    // step. The running bit comes first because the callback hands over sources only while it is
    // set.
    VxaIntrLock lock;
    r->flags = r->flags | kVxaPcmRunning;
    VxaDMAStreamStart(&r->left);
    VxaDMAStreamStart(&r->right);
}
void _VxaSPU2PCMRendererStopChannels(R* r) {
    if (!(r->flags & kVxaPcmRunning)) return;
    VxaDMAStreamStop(&r->left);
    VxaDMAStreamStop(&r->right);
    SetFlag(r, 0, kVxaPcmRunning);
}

void _vxaSPU2PCMRendererSetFlush(R* r) {
    SetFlag(r, kVxaPcmFlushRequested);
    // Streams that do not run have nothing in flight.
    if (!(r->flags & kVxaPcmRunning)) SetFlag(r, kVxaPcmFlushed, kVxaPcmFlushRequested);
    for (uint32_t i = 0, k = r->release; i < r->slots; ++i, k = (k + 1) % r->slots)
        if (VxaStreamPacket* p = r->packets[k]) {
            VxaIntrLock lock;
            r->packets[k] = nullptr;
            VxaStreamPacketRelease(p);
        }
    VxaIntrLock lock;
    r->block = r->held = r->download = r->play = r->release = 0;
}

VxaObj* _VxaSPU2PCMRendererSetFlush(VxaObj* obj, uint32_t, void* data) {
    if (VxaParamUInt32(data)) _vxaSPU2PCMRendererSetFlush(Of(obj));
    return obj;
}

VxaObj* _VxaSPU2PCMRendererGetFreq(VxaObj* obj, uint32_t, void* out) {
    const uint32_t rate = 48000;
    memcpy(out, &rate, sizeof rate);
    return obj;
}

VxaObj* _VxaSPU2PCMRendererGetStreamPos(VxaObj* obj, uint32_t, void* out) {
    // Hands out the record's address, not a copy: the reader sees the position move, and the
    // pointer is good only as long as the renderer.
    const VxaStreamPosRecord* p = &Of(obj)->position;
    memcpy(out, &p, sizeof p);
    return obj;
}

// The input plays at the output rate: a frequency changes nothing.
void _vxaSPU2PCMRendererSetFreq(R*, uint32_t) {}

VxaObj* _VxaSPU2PCMRendererSetFreq(VxaObj* obj, uint32_t, void* data) {
    _vxaSPU2PCMRendererSetFreq(Of(obj), VxaParamUInt32(data));
    return obj;
}

// e: {channel, element, gain}.
void _vxaSPU2PCMRendererSetGainElement(R* r, const uint32_t* e) {
    // Elements 0 and 1 are the direct left and right gains, 2 and 3 the effect ones. Channel 0
    // plays by 0 and 2, channel 1 by 1 and 3; the crossed gains are only stored.
    if (e[0] >= r->channelCount || e[1] > 3) return;
    r->gains[4 * e[0] + e[1]] = e[2];
    const uint32_t side = e[0] & 1;
    const uint32_t d = r->gains[4 * e[0] + side], x = r->gains[4 * e[0] + 2 + side];
    // Each side has one volume for both paths, so the effect gain counts only when the direct one
    // is 0. The mix bits below switch each path on or off.
    const uint32_t gain = d ? d : x;
    // A gain of 0x1000000 gives 32768 - 1 = 0x7FFF. Gains up to 511 shift to 0 and skip the
    // subtraction, which would wrap to 0xFFFF.
    const auto volume = uint16_t(gain > 511 ? (gain >> 9) - 1 : gain >> 9);
    const uint16_t direct = side ? SD_MMIX_MINR : SD_MMIX_MINL, effect = side ? SD_MMIX_MINER : SD_MMIX_MINEL;
    VxaIntrLock lock;
    sceSdSetParam(uint16_t((side ? SD_P_BVOLR : SD_P_BVOLL) | r->core), volume);
    uint16_t mix = sceSdGetParam(uint16_t(SD_P_MMIX | r->core));
    mix = uint16_t(d ? mix | direct : mix & ~direct);
    mix = uint16_t(x ? mix | effect : mix & ~effect);
    sceSdSetParam(uint16_t(SD_P_MMIX | r->core), mix);
}

VxaObj* _VxaSPU2PCMRendererSetGainElement(VxaObj* obj, uint32_t, void* data) {
    if (data) _vxaSPU2PCMRendererSetGainElement(Of(obj), static_cast<const uint32_t*>(data));
    return obj;
}

void FreeTables(R* r) {
    if (r->gains) r->memory->free(r->gains);
    if (r->packets) r->memory->free(r->packets);
    r->gains = nullptr;
    r->packets = nullptr;
}

bool AskInput(R* r, uint32_t mask) {
    r->record.words[kVxaPcmRecordChannels] = r->channelCount;
    r->record.words[kVxaPcmRecordBits] = mask;
    r->record.words[kVxaPcmRecordResult] = 0;
    VxaRPCRequestResources(&r->record, kVxaPcmRequest);
    return r->record.words[kVxaPcmRecordResult] == mask;
}

int _VxaSPU2PCMRendererCreate(VxaObj* obj, VxaObj* parent, void* data, VxaObjAllocFn allocator,
                              void* argument) {
    const auto* p = static_cast<const VxaStreamRendererParams*>(data);
    R* r = VxaRendererRecordCreate<R>(obj, parent, p, allocator, argument);
    if (!r) return 0;
    r->position = VxaStreamPosRecord{0, kVxaPosByIndex, 0, 2};
    r->channelCount = p->subStream->format->channels;
    r->packetSize = p->subStream->bytesPerBlock;
    r->channelBytes = r->channelCount ? r->packetSize / r->channelCount : 0;
    r->format = p->subStream->format;
    // Blocks per side: 4096 / 512 / 2 = 4. The test for 0 channels only avoids the division; such
    // a stream is turned away below.
    r->blocksPerPacket = r->channelCount ? r->packetSize / kVxaPcmBlock / r->channelCount : 0;
    // Undoes creation up to the input request. It does not give an input back, so no step after a
    // grant may fail through it.
    auto fail = [&] {
        FreeTables(r);
        VxaObjInterfaceRemove(r->binding);
        _VxaStreamNodeDestroy(obj);
        return 0;
    };
    // The ring keeps one slot free, so with fewer than 2 it could hold no packet.
    if (r->channelCount != 2 || r->blocksPerPacket == 0 || r->slots < 2) return fail();
    r->gains = static_cast<uint32_t*>(r->memory->alloc(16 * r->channelCount));
    r->packets =
        static_cast<VxaStreamPacket**>(r->memory->alloc(uint32_t(sizeof(VxaStreamPacket*)) * r->slots));
    if (!r->gains || !r->packets) return fail();
    memset(r->packets, 0, sizeof(VxaStreamPacket*) * r->slots);
    memset(r->gains, 0, 16 * r->channelCount);
    if (!(p->allocationFlags & 1)) return fail();
    if (AskInput(r, kVxaInputCore1))
        r->core = 1;
    else if (AskInput(r, kVxaInputCore0))
        r->core = 0;
    else
        return fail();
    const int id = int(r->core * 2 + 3);
    VxaDMAStreamInitialize(&r->left, id, kVxaPcmBlock, kVxaPcmBlock, 2, r->leftPackets);
    VxaDMAStreamInitialize(&r->right, id + 1, kVxaPcmBlock, kVxaPcmBlock, 2, r->rightPackets);
    // Only the right stream reports completion, so one callback serves the pair.
    r->right.completion = VxaDMAEvent{kVxaEventCall, &_VxaSPU2PCMRendererSynchronousDMACallback, r, 0};
    // Taken from the left stream's first packet, so the stream must be initialised before this.
    r->silence = FromAddr<uint8_t>(r->leftPackets[0].source);
    VxaIntrLock lock;
    sceSdSetParam(uint16_t(SD_P_BVOLL | r->core), 0x7FFF);
    sceSdSetParam(uint16_t(SD_P_BVOLR | r->core), 0x7FFF);
    const uint16_t mix = sceSdGetParam(uint16_t(SD_P_MMIX | r->core));
    sceSdSetParam(uint16_t(SD_P_MMIX | r->core),
                  uint16_t((mix & ~(SD_MMIX_MINEL | SD_MMIX_MINER)) | SD_MMIX_MINL | SD_MMIX_MINR));
    _VxaStreamNodeCreationComplete(obj, nullptr, 0);
    return 1;
}

void _VxaSPU2PCMRendererDestroy(VxaObj* obj, VxaObjFreeFn, void*) {
    R* r = Of(obj);
    // The input is muted before its streams stop. The flush follows the stop, when it completes at
    // once, and precedes the freeing of the packet table it walks.
    sceSdSetParam(uint16_t(SD_P_BVOLL | r->core), 0);
    sceSdSetParam(uint16_t(SD_P_BVOLR | r->core), 0);
    _VxaSPU2PCMRendererStopChannels(r);
    VxaDMAStreamClear(int(r->core * 2 + 3));
    VxaDMAStreamClear(int(r->core * 2 + 4));
    _vxaSPU2PCMRendererSetFlush(r);
    FreeTables(r);
    VxaRPCReleaseResources(&r->record, kVxaPcmRelease);
    VxaObjInterfaceRemove(r->binding);
    _VxaStreamNodeDestroy(obj);
}

int _VxaSPU2PCMRendererStartExecute(VxaObj* obj) {
    R* r = Of(obj);
    VxaStreamNode& n = r->node;
    if (n.steps < 1) return 1;
    r->lastStatus = n.status;
    const uint32_t req = n.processState;
    if (req == kVxaProcessPlay) {
        switch (n.status) {
        case kVxaNodeStopped:
            // Playback starts only on a full ring; until then the node is starved and tries again
            // on later passes.
            if (_VxaSPU2PCMRendererFillBuffers(r)) {
                _VxaSPU2PCMRendererUnPauseChannels(r);
                _vxaStreamNodeProcessComplete(obj);
            } else {
                n.status = kVxaNodeStarved;
            }
            break;
        case kVxaNodePaused:
            if (_VxaSPU2PCMRendererFillBuffers(r)) {
                _VxaSPU2PCMRendererUnPauseChannels(r);
                _vxaStreamNodeProcessComplete(obj);
            }
            break;
        case kVxaNodePlaying:
            _VxaSPU2PCMRendererEndPacketDownload(obj);
            _VxaSPU2PCMRendererFillBuffers(r);
            break;
        case kVxaNodeStarved:
            if (_VxaSPU2PCMRendererFillBuffers(r)) {
                _VxaSPU2PCMRendererUnPauseChannels(r);
                n.status = kVxaNodePlaying;
            }
            break;
        default: break;
        }
    } else if (req == kVxaProcessPause) {
        if (n.status == kVxaNodePausing) {
            _VxaSPU2PCMRendererPauseChannels(r);
            _vxaStreamNodeProcessComplete(obj);
        } else if (n.status == kVxaNodePaused) {
            _VxaSPU2PCMRendererFillBuffers(r);
        } else if (n.status == kVxaNodeStarved && _VxaSPU2PCMRendererFillBuffers(r)) {
            n.status = kVxaNodePausing;
        }
    } else if (req == kVxaProcessStop) {
        // A stream that ended stops from playing as from starving.
        if (n.status == kVxaNodeStarved || n.status == kVxaNodePlaying) n.status = kVxaNodeStopping;
        if (n.status == kVxaNodeStopping) {
            _VxaSPU2PCMRendererPauseChannels(r);
            // A flush bit means one is under way or done, so it is not begun anew on each pass.
            // With running streams the node completes on a later pass, after two callbacks;
            // otherwise in this one.
            if (!(r->flags & (kVxaPcmFlushRequested | kVxaPcmFlushing | kVxaPcmFlushed)))
                _vxaSPU2PCMRendererSetFlush(r);
            if (r->flags & kVxaPcmFlushed) {
                SetFlag(r, 0, kVxaPcmFlushed);
                _vxaStreamNodeProcessComplete(obj);
            }
        }
    }
    // The callback found the ring dry, so the node falls back to starved and must fill the ring
    // again before it is heard.
    if ((r->flags & kVxaPcmNoData) && req == kVxaProcessPlay && n.status == kVxaNodePlaying)
        n.status = kVxaNodeStarved;
    return 1;
}

// Played at the output rate only: a stream of another rate finds no renderer.
const VxaRendererFormat kFormats[] = {{&vxaWAVEFORMAT_PCM, 16, 2, 48000, 48000, 0}};
const VxaRendererCaps kCaps{kFormats, 1, 0, 1};

}  // namespace
}  // namespace pcm

void _VxaSPU2PCMRendererGetParams(VxaObj* obj, void* buffer) { _VxaStreamRendererGetParams(obj, buffer); }

VxaObjDef* _VxaSPU2PCMRendererRegisterCommon(VxaObjDef* d) {
    using namespace pcm;  // this file's helpers
    // No hook is given for a change of process state, since the execute pass reads the request
    // itself.
    return VxaRendererDefSetup(d, {.id = &vxaSPU2PCMRENDERERID,
                                   .name = "SPU2 PCM renderer",
                                   .instanceSize = sizeof(VxaSPU2PCMRenderer),
                                   .create = &_VxaSPU2PCMRendererCreate,
                                   .destroy = &_VxaSPU2PCMRendererDestroy,
                                   .startExecute = &_VxaSPU2PCMRendererStartExecute,
                                   .getParams = &_VxaSPU2PCMRendererGetParams,
                                   .setFreq = &_VxaSPU2PCMRendererSetFreq,
                                   .setGain = &_VxaSPU2PCMRendererSetGainElement,
                                   .setProcessState = nullptr,
                                   .setFlush = &_VxaSPU2PCMRendererSetFlush,
                                   .getFreq = &_VxaSPU2PCMRendererGetFreq,
                                   .getStreamPos = &_VxaSPU2PCMRendererGetStreamPos,
                                   .caps = &kCaps,
                                   .instancesPerBlock = 0});
}

VxaObjDef* VxaSPU2PCMRendererRegister() {
    VxaObjDef* d = VxaRendererDefCreate();
    return d ? _VxaSPU2PCMRendererRegisterCommon(d) : nullptr;
}

}  // namespace iop
