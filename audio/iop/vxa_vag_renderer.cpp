// The SPU2 VAG stream renderer: each packet goes by DMA into the next slot
// of a ring in SPU2 memory; the voices (one per channel) run through the
// ring because every channel block ends with the loop-end flag and each
// voice's loop address points at its block in the next slot. The end flags
// the voices raise at a block end tell that a slot has been consumed.
#include <cstring>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "ps2/addr.h"
#include "vxa_output.h"
#include "vxa_renderers.h"
#include "vxa_spu2_irq.h"
#include "vxa_wave_format.h"

namespace iop {

// Plays a stream through SPU2 voices by advancing a small state machine on each run of
// StartExecute. The parameter routines mostly record requests, gains and pitch. StartExecute then
// moves packets into the ring (FillBuffers, at `write`), retires played slots (PlayBuffers, at
// `play`) and changes the node status. These two words, one per core, are shared by all instances:
// hardware end flags are gathered here, and each renderer tests and clears only the bits in its
// own voice masks. Create must have obtained voices and SPU2 memory before anything else runs, and
// Destroy gives them back.
uint32_t _vxaSPU2VAGRendererHALENDX[2];

namespace vag {
namespace {

using R = VxaSPU2VAGRenderer;
R* Of(VxaObj* obj) { return static_cast<R*>(obj->data); }

constexpr uint16_t kAdsr1 = 0x1BFF, kAdsr2 = 7;
// Bytes of one ADPCM block, which decodes to 28 samples.
constexpr uint32_t kAdpcmBlock = 16;

uint32_t Base(const R* r) { return r->record.words[kVxaVoiceRecordSpu2]; }
uint32_t Mask(const R* r, uint32_t core) { return r->record.words[kVxaVoiceRecordMasks + core]; }
uint32_t Slot(const R* r, uint32_t k) { return Base(r) + k * r->slotSize; }

// ---- hardware

void _VxaSPU2VAGRendererReadHWENDXState() {
    // Writing the register clears its flags for the whole core, including voices of other
    // renderers, so what was read is first added to the shared copy. Without the OR, one
    // renderer's run would lose another's block ends.
    for (uint32_t core = 0; core < 2; ++core) {
        const uint32_t seen = sceSdGetSwitch(uint16_t(SD_S_ENDX | core));
        _vxaSPU2VAGRendererHALENDX[core] |= seen;
        if (seen) sceSdSetSwitch(uint16_t(SD_S_ENDX | core), seen);
    }
}

// The words are shared between renderers, so interrupts stay off while this renderer's bits are
// taken out of them.
void _VxaSPU2VAGRendererClearENDX(const R* r) {
    VxaIntrLock lock;
    for (uint32_t core = 0; core < 2; ++core) _vxaSPU2VAGRendererHALENDX[core] &= ~Mask(r, core);
}

// A new renderer has seen none of its voices' end flags.
void _VxaSPU2VAGRendererIntializeENDX(const R* r) { _VxaSPU2VAGRendererClearENDX(r); }

// Whether every voice of the renderer has its end flag in the copy.
bool _VxaSPU2VAGRendererGetENDX(const R* r) {
    // A core on which the renderer has no voices has mask 0 and passes at once. All voices must
    // have raised their flag, since a slot may be refilled only when its last channel has left it.
    for (uint32_t core = 0; core < 2; ++core)
        if ((_vxaSPU2VAGRendererHALENDX[core] & Mask(r, core)) != Mask(r, core)) return false;
    return true;
}

// Pitch 4096 plays at 48000 Hz: 24000 gives 2048, and 44100 gives 3763 (3763.2 cut off). The
// product is taken in 64 bits because it passes 32 bits from 1048576 Hz on.
void _VxaSPU2VAGRendererSetHWFrequency(R* r, uint32_t frequency) {
    const auto pitch = uint16_t(uint32_t(uint64_t(frequency) * 4096 / 48000));
    for (uint32_t c = 0; c < r->channelCount; ++c)
        sceSdSetParam(uint16_t(r->channels[c].code | SD_VP_PITCH), pitch);
}

// Points each voice at its own block within the slot at `play`. With two channels of 4096 bytes
// and `play` 1, channel 1 starts at the base + 8192 + 4096.
void _VxaSPU2VAGRendererSetSSAs(R* r) {
    VxaIntrLock lock;
    for (uint32_t c = 0; c < r->channelCount; ++c)
        sceSdSetAddr(uint16_t(r->channels[c].code | SD_VA_SSA), Slot(r, r->play) + c * r->channelBlock);
}

// Sets where each voice goes at the end of the slot now playing, so it must run again after every
// advance of `play` and before that slot ends. In the stream's last slot the voices are sent to
// the end block outside the ring instead of into the next slot. `end` equals `slots` when no last
// slot is known, which never matches `play`.
void _VxaSPU2VAGRendererSetLSAs(R* r) {
    VxaIntrLock lock;
    const uint32_t next = (r->play + 1) % r->slots;
    for (uint32_t c = 0; c < r->channelCount; ++c)
        sceSdSetAddr(uint16_t(r->channels[c].code | SD_VA_LSAX),
                     r->play == r->end ? kVxaEndBlockAddress : Slot(r, next) + c * r->channelBlock);
    r->loopSet = 1;
}

void WriteKeys(R* r, uint16_t selector) {
    // Keys of an earlier write may still be pending, so it gives them 41 microseconds. The wait
    // comes before the lock because a thread can't sleep with interrupts off.
    if (sceSdGetSwitch(SD_S_KON | 0) || sceSdGetSwitch(SD_S_KON | 1) || sceSdGetSwitch(SD_S_KOFF | 0) ||
        sceSdGetSwitch(SD_S_KOFF | 1))
        DelayThread(41);
    VxaIntrLock lock;
    for (uint32_t core = 0; core < 2; ++core)
        if (Mask(r, core)) sceSdSetSwitch(uint16_t(selector | core), Mask(r, core));
}

// The copy is cleared after key-on so that end flags left from before the start don't count as the
// first slot being consumed.
void _VxaSPU2VAGRendererStartChannels(R* r) {
    WriteKeys(r, SD_S_KON);
    _VxaSPU2VAGRendererClearENDX(r);
}
void _VxaSPU2VAGRendererStopChannels(R* r) { WriteKeys(r, SD_S_KOFF); }

// Writes the volumes in one step, without a ramp. `table` holds a left and a right value for each
// channel.
void _VxaSPU2VAGRendererSetVolumeRamp(R* r, const uint16_t* table) {
    for (uint32_t c = 0; c < r->channelCount; ++c) {
        sceSdSetParam(uint16_t(r->channels[c].code | SD_VP_VOLL), table[2 * c]);
        sceSdSetParam(uint16_t(r->channels[c].code | SD_VP_VOLR), table[2 * c + 1]);
    }
}
// A left and right zero for each of the 48 channels Create allows at most.
const uint16_t _VxaSPU2VAGRendererZeroVols[96] = {};

// With pitch 0 a voice stays where it is in the ring and remains keyed on, so writing the pitch
// again resumes it at the same sample.
void _VxaSPU2VAGRendererPauseChannels(R* r) {
    for (uint32_t c = 0; c < r->channelCount; ++c)
        sceSdSetParam(uint16_t(r->channels[c].code | SD_VP_PITCH), 0);
}
void _VxaSPU2VAGRendererUnPauseChannels(R* r) { _VxaSPU2VAGRendererSetHWFrequency(r, r->frequency); }

// True once every voice's envelope has reached 0, which is how the stopping state learns that the
// key-off has finished.
bool _VxaSPU2VAGRendererGetEnvState(R* r) {
    for (uint32_t c = 0; c < r->channelCount; ++c)
        if (sceSdGetParam(uint16_t(r->channels[c].code | SD_VP_ENVX)) != 0) return false;
    return true;
}

// ---- the ring

void _VxaSPU2VAGRendererUploadDone(uintptr_t, uintptr_t, void* argument, VxaDMAEvent*) {
    static_cast<R*>(argument)->uploadState = kVxaUploaded;
}

// Does nothing when the input has no packet; FillBuffers then tries again on a later call. The
// packet is kept in `packet` until the transfer ends, because the DMA reads straight from its
// data.
void _VxaSPU2VAGRendererStartPacketUpload(R* r) {
    auto* p = static_cast<VxaStreamPacket*>(VxaStreamConnectionGetPacket(&r->node.input));
    if (!p) return;
    r->packet = p;
    // A last packet marks its slot as the end; any other packet sets `end` to `slots`, meaning
    // none.
    r->end = (p->flags & kVxaPacketLast) ? r->write : r->slots;
    if (p->position) memcpy(&r->positions[r->write], p->position, sizeof(VxaStreamPosRecord));
    const uint32_t size = p->size < r->slotSize ? p->size : r->slotSize;
    // Every channel block ends with the loop-end flag.
    for (uint32_t c = 1; c <= r->channelCount; ++c) {
        // The flags are the second byte of an ADPCM block. With channel blocks of 4096 bytes,
        // channel 0's last block starts at 4080 and its flag byte is 4081. The check below keeps
        // the write inside a packet shorter than a slot.
        const uint32_t at = r->channelBlock * c - kAdpcmBlock + 1;
        if (at < size) p->data[at] |= 1;
    }
    // Set before the request is queued: the completion may come at once, and setting it afterwards
    // would overwrite kVxaUploaded and leave the ring waiting forever.
    r->uploadState = kVxaUploading;
    VxaDMARequestInit(&r->upload, kVxaDirWrite, ToAddr(p->data), Slot(r, r->write), size);
    r->upload.completion = VxaDMAEvent{kVxaEventCall, &_VxaSPU2VAGRendererUploadDone, r, 0};
    VxaDMASchedulerAddRequest(&r->upload, 1);
}

// May be called with no packet held. The pointer is cleared before the release so that a packet is
// given back only once.
void _VxaSPU2VAGRendererEndPacketUpload(R* r) {
    if (!r->packet) return;
    VxaIntrLock lock;
    VxaStreamPacket* p = r->packet;
    r->packet = nullptr;
    VxaStreamPacketRelease(p);
}

// Waits until either the scheduler gives the request up or its completion has changed the state.
// After that the DMA no longer uses the packet, so the callers can release it.
void _VxaSPU2VAGRendererCancelUpload(R* r) {
    if (r->uploadState == kVxaUploading)
        while (!VxaDMASchedulerCancelRequest(&r->upload) && r->uploadState == kVxaUploading) DelayThread(100);
}

bool _VxaSPU2VAGRendererIsOutputBufferFull(const R* r) { return r->full; }

// Takes one step per call: starts an upload, or closes a finished one and advances `write`.
// Returns nonzero when the ring holds at least one slot to play, and 0 when it is empty.
int _VxaSPU2VAGRendererFillBuffers(R* r) {
    if (_VxaSPU2VAGRendererIsOutputBufferFull(r)) return 1;
    if (r->uploadState == kVxaUploadIdle) {
        _VxaSPU2VAGRendererStartPacketUpload(r);
    } else if (r->uploadState == kVxaUploaded) {
        // Read before `write` moves on, as `end` names the slot just uploaded.
        const bool last = r->end == r->write;
        _VxaSPU2VAGRendererEndPacketUpload(r);
        r->write = (r->write + 1) % r->slots;
        // `write` equal to `play` could mean empty or full, so the flag tells them apart: with 3
        // slots and `play` 0, the third upload brings `write` from 2 to 0 and sets it. The last
        // packet sets it too, so a stream shorter than the ring can still reach the paused state,
        // which waits for a full ring.
        r->full = last || r->write == r->play;
        r->uploadState = kVxaUploadIdle;
    }
    return r->full ? 1 : r->write != r->play;
}

// Works out the position from channel 0's next address: the record stored with the slot's packet
// plus the samples played within it. An offset of 160 bytes is 10 ADPCM blocks, or 280 samples.
void _VxaSPU2VAGRendererUpdatePlayPos(R* r) {
    const uint32_t nax = sceSdGetAddr(uint16_t(r->channels[0].code | SD_VA_NAX));
    uint32_t slot, offset;
    // An address below the ring is taken as the end block: the last slot counts as fully played.
    // If no end is known, `slot` becomes `slots` and the old position stays.
    if (nax < Base(r)) {
        slot = r->end;
        offset = r->channelBlock;
    } else {
        slot = (nax - Base(r)) / r->slotSize;
        offset = (nax - Base(r)) % r->slotSize;
    }
    if (slot >= r->slots) return;
    r->position = r->positions[slot];
    r->position.sample += offset / kAdpcmBlock * 28;
}

// 0 when the stream has ended.
int _VxaSPU2VAGRendererPlayBuffers(VxaObj* obj) {
    R* r = Of(obj);
    // Returns 1 as well when the current slot is still playing; nothing changes until all voices
    // have passed its end.
    if (!_VxaSPU2VAGRendererGetENDX(r)) return 1;
    _VxaSPU2VAGRendererClearENDX(r);
    const bool ended = r->play == r->end;
    if (ended) {
        // Must come before `play` and the status change, while the voices' address still tells the
        // final position.
        _VxaSPU2VAGRendererUpdatePlayPos(r);
        r->node.status = kVxaNodeStopped;
        r->node.processState = kVxaProcessStop;
        r->loopSet = 0;
    }
    r->play = (r->play + 1) % r->slots;
    // The voices are already in the new slot, so this sets their way out of it.
    if (!ended) _VxaSPU2VAGRendererSetLSAs(r);
    // The slot the voices have just entered has not been filled yet; StartExecute then mutes them.
    r->drained = r->play == r->write;
    r->full = 0;
    if (!ended) return 1;
    if (r->playbackEnd) r->playbackEnd(obj, r->playbackArgument);
    return 0;
}

// The first start after creation or a flush loads addresses before key-on, since a voice begins at
// its start address. Later calls find `started` set and only restore volume and pitch, so playback
// goes on from where the voices were held.
void StartOrResume(R* r) {
    if (!r->started) {
        _VxaSPU2VAGRendererSetHWFrequency(r, r->frequency);
        _VxaSPU2VAGRendererSetSSAs(r);
        _VxaSPU2VAGRendererSetLSAs(r);
        _VxaSPU2VAGRendererSetVolumeRamp(r, r->volumes);
        _VxaSPU2VAGRendererStartChannels(r);
        r->started = 1;
    } else {
        _VxaSPU2VAGRendererSetVolumeRamp(r, r->volumes);
        _VxaSPU2VAGRendererUnPauseChannels(r);
    }
    r->paused = 0;
    r->drained = 0;
    r->node.status = kVxaNodePlaying;
}

// The pausing and starved states call this on every run; the flag keeps the pitch from being
// written each time. StartOrResume clears it.
void PauseOnce(R* r) {
    if (r->paused) return;
    _VxaSPU2VAGRendererPauseChannels(r);
    r->paused = 1;
}

// ---- parameters

// Written at once while playing, else when the voices next play.
void _vxaSPU2VAGRendererSetFreq(R* r, uint32_t frequency) {
    r->frequency = frequency;
    // A nonzero pitch would set held voices moving again, so outside playing the value only waits
    // in `frequency`, which StartOrResume writes.
    if (r->node.status == kVxaNodePlaying)
        _VxaSPU2VAGRendererSetHWFrequency(r, r->frequency);
    else
        r->frequencyPending = 1;
}

VxaObj* _VxaSPU2VAGRendererSetFreq(VxaObj* obj, uint32_t, void* data) {
    _vxaSPU2VAGRendererSetFreq(Of(obj), VxaParamUInt32(data));
    return obj;
}

VxaObj* _VxaSPU2VAGRendererGetFreq(VxaObj* obj, uint32_t, void* out) {
    memcpy(out, &Of(obj)->frequency, sizeof(uint32_t));
    return obj;
}

VxaObj* _VxaSPU2VAGRendererGetStreamPos(VxaObj* obj, uint32_t, void* out) {
    R* r = Of(obj);
    if (r->started && r->node.status != kVxaNodeStopped) _VxaSPU2VAGRendererUpdatePlayPos(r);
    // The caller receives the address of the renderer's own record, not a copy, so its contents
    // change with later updates.
    const VxaStreamPosRecord* p = &r->position;
    memcpy(out, &p, sizeof p);
    return obj;
}

// Only records the request; StartExecute acts on it in its next run.
VxaObj* _VxaSPU2VAGRendererSetProcessState(VxaObj* obj, uint32_t, void* data) {
    Of(obj)->node.processState = VxaParamUInt32(data);
    return obj;
}

// Gain 0x1000000 gives 16384 - 1 = 0x3FFF, the highest positive fixed volume. Gains of 1023 or
// less give 0 without the subtraction, which would wrap.
uint16_t VolumeOf(uint32_t gain) { return uint16_t(gain > 1023 ? (gain >> 10) - 1 : gain >> 10); }

// `bit` may hold several voices. The register serves the whole core, so callers hold the interrupt
// lock around this read and write.
void _VxaSPU2VAGRendererSetSdSwitch(uint32_t core, uint16_t selector, uint32_t bit, bool on) {
    const uint32_t now = sceSdGetSwitch(uint16_t(selector | core));
    sceSdSetSwitch(uint16_t(selector | core), on ? now | bit : now & ~bit);
}

// e: {channel, element, gain}.
void _vxaSPU2VAGRendererSetGainElement(R* r, const uint32_t* e) {
    if (e[0] >= r->channelCount || e[1] > 3) return;
    const uint32_t c = e[0], side = e[1] & 1;
    r->gains[4 * c + e[1]] = e[2];
    const uint32_t d = r->gains[4 * c + side], x = r->gains[4 * c + 2 + side];
    // A voice has a single volume per side, so the dry gain wins and the effect gain counts only
    // when the dry one is 0. The mix switches below decide which mixes hear the voice: with both
    // gains nonzero, both get it at the dry volume.
    const uint32_t volume = d ? d : x;
    const VxaVAGChannel& ch = r->channels[c];
    {
        VxaIntrLock lock;
        _VxaSPU2VAGRendererSetSdSwitch(ch.core, side ? SD_S_VMIXR : SD_S_VMIXL, 1u << ch.number, d != 0);
        _VxaSPU2VAGRendererSetSdSwitch(ch.core, side ? SD_S_VMIXER : SD_S_VMIXEL, 1u << ch.number, x != 0);
        r->volumes[2 * c + side] = VolumeOf(volume);
        // During a pause request the new volume stays in `volumes` until StartOrResume writes the
        // table.
        if (r->node.processState != kVxaProcessPause)
            sceSdSetParam(uint16_t(ch.code | (side ? SD_VP_VOLR : SD_VP_VOLL)), r->volumes[2 * c + side]);
    }
}

VxaObj* _VxaSPU2VAGRendererSetGainElement(VxaObj* obj, uint32_t, void* data) {
    if (data) _vxaSPU2VAGRendererSetGainElement(Of(obj), static_cast<const uint32_t*>(data));
    return obj;
}

// Forgets the end of the stream; with the flag set also stops the voices
// and empties the ring.
void _vxaSPU2VAGRendererSetFlush(R* r, uint32_t flag) {
    // FillBuffers compares `end` with `write`, so an upload in progress no longer counts as the
    // last one either.
    r->end = r->slots;
    if (r->packet) r->packet->flags &= ~kVxaPacketLast;
    if (!flag) return;
    switch (r->node.status) {
    case kVxaNodePlaying:
        _VxaSPU2VAGRendererStopChannels(r);
        // A playing voice needs time to fade after key-off, so the node passes through stopping;
        // voices already held go straight to stopped.
        r->node.status = kVxaNodeStopping;
        break;
    case kVxaNodePausing:
    case kVxaNodePaused:
    case kVxaNodeStarved:
        _VxaSPU2VAGRendererStopChannels(r);
        r->node.status = kVxaNodeStopped;
        break;
    default: break;
    }
    // The transfer must be over before the packet it reads is released.
    _VxaSPU2VAGRendererCancelUpload(r);
    _VxaSPU2VAGRendererEndPacketUpload(r);
    r->uploadState = kVxaUploadIdle;
    r->write = r->play = 0;
    r->full = 0;
    r->loopSet = 0;
    // Makes the next start key the voices on again from slot 0.
    r->started = 0;
    r->volumesApplied = 1;
}

VxaObj* _VxaSPU2VAGRendererSetFlush(VxaObj* obj, uint32_t, void* data) {
    _vxaSPU2VAGRendererSetFlush(Of(obj), VxaParamUInt32(data));
    return obj;
}

// ---- object routines

void FreeTables(R* r) {
    // `positions` lies inside the `gains` block and must not be freed on its own.
    if (r->gains) r->memory->free(r->gains);
    if (r->channels) r->memory->free(r->channels);
    r->gains = nullptr;
    r->channels = nullptr;
    r->positions = nullptr;
}

int _VxaSPU2VAGRendererCreate(VxaObj* obj, VxaObj* parent, void* data, VxaObjAllocFn allocator,
                              void* argument) {
    const auto* p = static_cast<const VxaStreamRendererParams*>(data);
    R* r = VxaRendererRecordCreate<R>(obj, parent, p, allocator, argument);
    if (!r) return 0;
    r->channelCount = p->subStream->format->channels;
    r->slotSize = p->subStream->bytesPerBlock;
    r->channelBlock = r->channelCount ? r->slotSize / r->channelCount : 0;
    // Undoes what exists so far, but does not release voices; a caller that already holds them has
    // to do that first.
    auto fail = [&] {
        FreeTables(r);
        VxaObjInterfaceRemove(r->binding);
        _VxaStreamNodeDestroy(obj);
        return 0;
    };
    // One voice per channel, each in its own block of whole ADPCM blocks.
    if (r->channelCount == 0 || r->channelCount > 48 || r->channelBlock < kAdpcmBlock ||
        r->channelBlock % kAdpcmBlock)
        return fail();
    // One allocation holds four 32-bit gains per channel, then one position record per slot.
    r->gains = static_cast<uint32_t*>(
        r->memory->alloc(16 * r->channelCount + uint32_t(sizeof(VxaStreamPosRecord)) * r->slots));
    r->channels =
        static_cast<VxaVAGChannel*>(r->memory->alloc(uint32_t(sizeof(VxaVAGChannel)) * r->channelCount));
    if (!r->gains || !r->channels) return fail();
    r->positions = reinterpret_cast<VxaStreamPosRecord*>(r->gains + 4 * r->channelCount);
    r->record.words[kVxaVoiceRecordBytes] = r->slots * r->slotSize;
    r->record.words[kVxaVoiceRecordCount] = r->channelCount;
    r->record.words[kVxaVoiceRecordCores] = p->allocationFlags;
    // The request goes out with size, voice count and cores, and the granted voice masks and ring
    // address are read from the same record.
    VxaRPCRequestResources(&r->record, kVxaVoiceRequest);
    if ((Mask(r, 0) == 0 && Mask(r, 1) == 0) || Base(r) == 0) return fail();
    uint32_t c = 0;
    // Hands out the granted voices in ascending order, core 0 first: a core 0 mask of 0x5 makes
    // voice 0 channel 0 and voice 2 channel 1.
    for (uint32_t core = 0; core < 2; ++core)
        for (uint32_t v = 0; v < 24 && c < r->channelCount; ++v)
            if (Mask(r, core) >> v & 1)
                r->channels[c++] = {core * 24 + v, core, v, uint32_t(SD_VOICE(int(core), int(v)))};
    if (c < r->channelCount) {
        VxaRPCReleaseResources(&r->record, kVxaVoiceRelease);
        return fail();
    }
    // Paired with VxaOutputSPU2TakeBackVoices in HandBack. No failure exit follows, so only
    // Destroy has to undo it.
    VxaOutputSPU2LendVoices(&r->record.words[kVxaVoiceRecordMasks]);
    // Must precede the gain calls below, which read the dry and effect gains of a side together.
    memset(r->gains, 0, 16 * r->channelCount);
    _VxaSPU2VAGRendererStopChannels(r);
    r->end = r->slots;
    r->frequency = 48000;
    _VxaSPU2VAGRendererSetSSAs(r);
    _VxaSPU2VAGRendererSetLSAs(r);
    r->loopSet = 0;
    _VxaSPU2VAGRendererSetHWFrequency(r, r->frequency);
    _VxaSPU2VAGRendererIntializeENDX(r);
    for (uint32_t k = 0; k < r->channelCount; ++k) {
        // A mono stream goes to both sides; otherwise even channels go left and odd ones right.
        // The zero written for the other side also takes the voice out of that dry mix.
        const uint32_t left = r->channelCount == 1 || k % 2 == 0, right = r->channelCount == 1 || k % 2 == 1;
        for (uint32_t e = 0; e < 2; ++e) {
            const uint32_t element[3] = {k, e, (e == 0 ? left : right) ? kVxaUnityGain : 0};
            _vxaSPU2VAGRendererSetGainElement(r, element);
        }
        sceSdSetParam(uint16_t(r->channels[k].code | SD_VP_ADSR1), kAdsr1);
        sceSdSetParam(uint16_t(r->channels[k].code | SD_VP_ADSR2), kAdsr2);
    }
    r->volumesApplied = 1;
    r->position = VxaStreamPosRecord{0, kVxaPosByIndex, 0, 2};
    _VxaStreamNodeCreationComplete(obj, nullptr, 0);
    return 1;
}

// The voices go back as the output keeps its own: in both dry mixes, in
// neither effect mix, their pitch to be written again.
void HandBack(R* r) {
    VxaIntrLock lock;
    for (uint32_t core = 0; core < 2; ++core) {
        const uint32_t mask = Mask(r, core);
        if (!mask) continue;
        _VxaSPU2VAGRendererSetSdSwitch(core, SD_S_VMIXL, mask, true);
        _VxaSPU2VAGRendererSetSdSwitch(core, SD_S_VMIXR, mask, true);
        _VxaSPU2VAGRendererSetSdSwitch(core, SD_S_VMIXEL, mask, false);
        _VxaSPU2VAGRendererSetSdSwitch(core, SD_S_VMIXER, mask, false);
        for (uint32_t v = 0; v < 24; ++v)
            if (mask >> v & 1) VxaVoiceSPU2Forget(core * 24 + v);
    }
    VxaOutputSPU2TakeBackVoices(&r->record.words[kVxaVoiceRecordMasks]);
}

void _VxaSPU2VAGRendererDestroy(VxaObj* obj, VxaObjFreeFn, void*) {
    R* r = Of(obj);
    // The upload's completion writes into this object, so it must be finished or cancelled before
    // anything is torn down.
    _VxaSPU2VAGRendererCancelUpload(r);
    _VxaSPU2VAGRendererEndPacketUpload(r);
    // The tables can go this early because the steps below work from the record's masks and not
    // from `channels`.
    FreeTables(r);
    // Silent and back in the output's mixes before the EE has them again:
    // it may start its own sounds on them at once.
    _VxaSPU2VAGRendererStopChannels(r);
    HandBack(r);
    VxaRPCReleaseResources(&r->record, kVxaVoiceRelease);
    _VxaSPU2VAGRendererClearENDX(r);
    VxaObjInterfaceRemove(r->binding);
    _VxaStreamNodeDestroy(obj);
}

// One pass of the state machine: a stream goes from stopped through pausing, where the ring fills,
// to paused or playing. Playing leads to starved when data runs out, to pausing on a pause request
// and to stopping on a stop request; stopping waits for silence.
int _VxaSPU2VAGRendererStartExecute(VxaObj* obj) {
    R* r = Of(obj);
    VxaStreamNode& n = r->node;
    if (n.steps < 1) return 1;
    _VxaSPU2VAGRendererReadHWENDXState();
    const uint32_t req = n.processState;
    switch (n.status) {
    case kVxaNodeStopped:
        // Stopping from paused leaves this cleared, so the volumes are written again here, one run
        // after the key-off.
        if (!r->volumesApplied) {
            _VxaSPU2VAGRendererSetVolumeRamp(r, r->volumes);
            r->volumesApplied = 1;
        }
        if (req == kVxaProcessStop) break;
        // Falls through so that the first upload starts in this same run.
        n.status = kVxaNodePausing;
        [[fallthrough]];
    case kVxaNodePausing:
        PauseOnce(r);
        if (_VxaSPU2VAGRendererFillBuffers(r)) {
            // Pausing becomes paused only with a full ring, while a play request starts as soon as
            // one slot is ready.
            if (req == kVxaProcessPause && r->full) n.status = kVxaNodePaused;
            if (req == kVxaProcessPlay) StartOrResume(r);
        } else {
            r->drained = r->play == r->write;
        }
        if (req == kVxaProcessStop) n.status = kVxaNodeStopped;
        break;
    case kVxaNodePaused:
        if (req == kVxaProcessStop) {
            _VxaSPU2VAGRendererStopChannels(r);
            n.status = kVxaNodeStopped;
            r->volumesApplied = 0;
        } else if (req == kVxaProcessPlay) {
            StartOrResume(r);
        }
        break;
    case kVxaNodePlaying:
        if (!r->loopSet) _VxaSPU2VAGRendererSetLSAs(r);
        // Filling before and after PlayBuffers lets one run finish an upload and start the next.
        _VxaSPU2VAGRendererFillBuffers(r);
        if (!_VxaSPU2VAGRendererPlayBuffers(obj)) break;
        _VxaSPU2VAGRendererFillBuffers(r);
        if (r->frequencyPending) {
            _VxaSPU2VAGRendererSetHWFrequency(r, r->frequency);
            r->frequencyPending = 0;
        }
        // Checked before the requests: the voices have run into a slot without new data, so they
        // are muted at once. Their pitch is stopped in the next run, by the starved state.
        if (r->drained) {
            _VxaSPU2VAGRendererSetVolumeRamp(r, _VxaSPU2VAGRendererZeroVols);
            n.status = kVxaNodeStarved;
        } else if (req == kVxaProcessPause) {
            _VxaSPU2VAGRendererSetVolumeRamp(r, _VxaSPU2VAGRendererZeroVols);
            PauseOnce(r);
            n.status = kVxaNodePausing;
        } else if (req == kVxaProcessStop) {
            _VxaSPU2VAGRendererStopChannels(r);
            n.status = kVxaNodeStopping;
        }
        break;
    case kVxaNodeStarved:
        PauseOnce(r);
        // Playback resumes with the first slot uploaded, without waiting for a full ring.
        if (_VxaSPU2VAGRendererFillBuffers(r) && req == kVxaProcessPlay) {
            r->drained = 0;
            StartOrResume(r);
        } else if (req == kVxaProcessPause) {
            n.status = kVxaNodePausing;
        } else if (req == kVxaProcessStop) {
            _VxaSPU2VAGRendererStopChannels(r);
            n.status = kVxaNodeStopping;
        }
        break;
    case kVxaNodeStopping:
        if (_VxaSPU2VAGRendererGetEnvState(r)) n.status = kVxaNodeStopped;
        break;
    default: break;
    }
    return 1;
}

const VxaRendererFormat kFormats[] = {
    {&vxaWAVEFORMAT_VAG, 4, 1, 1, 192000, 2},
    {&vxaWAVEFORMAT_VAG, 4, 2, 1, 192000, 2},
};
const VxaRendererCaps kCaps{kFormats, 2, 14, 0};

}  // namespace
}  // namespace vag

void _VxaSPU2VAGRendererGetParams(VxaObj* obj, void* buffer) { _VxaStreamRendererGetParams(obj, buffer); }

// Fills in a definition the caller has already created.
VxaObjDef* _VxaSPU2VAGRendererRegisterCommon(VxaObjDef* d) {
    using namespace vag;  // this file's helpers
    return VxaRendererDefSetup(d, {.id = &vxaSPU2VAGRENDERERID,
                                   .name = "SPU2 VAG renderer",
                                   .instanceSize = sizeof(VxaSPU2VAGRenderer),
                                   .create = &_VxaSPU2VAGRendererCreate,
                                   .destroy = &_VxaSPU2VAGRendererDestroy,
                                   .startExecute = &_VxaSPU2VAGRendererStartExecute,
                                   .getParams = &_VxaSPU2VAGRendererGetParams,
                                   .setFreq = &_VxaSPU2VAGRendererSetFreq,
                                   .setGain = &_VxaSPU2VAGRendererSetGainElement,
                                   .setProcessState = &_VxaSPU2VAGRendererSetProcessState,
                                   .setFlush = &_VxaSPU2VAGRendererSetFlush,
                                   .getFreq = &_VxaSPU2VAGRendererGetFreq,
                                   .getStreamPos = &_VxaSPU2VAGRendererGetStreamPos,
                                   .caps = &kCaps,
                                   .instancesPerBlock = 0});
}

// Returns null when no definition could be created.
VxaObjDef* VxaSPU2VAGRendererRegister() {
    VxaObjDef* d = VxaRendererDefCreate();
    return d ? _VxaSPU2VAGRendererRegisterCommon(d) : nullptr;
}

}  // namespace iop
