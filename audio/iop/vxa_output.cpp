// The SPU2 output and its voices.
#include "vxa_output.h"

#include <cstring>

#include "base/align.h"
#include "iop/kernel.h"
#include "vxa_vsd.h"

namespace iop {

// Four ADPCM blocks: the first ends the sample without repeat (the voice
// stops there and sets its end flag), the others are silence.
const uint8_t VxaEndBlock[64] = {
    0x0C, 0x01, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0x07, 0x00, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
    0x07, 0x00, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
    0x07, 0x00, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
};

namespace {

// Linear sweep rates by the number of 128-unit steps to go: {last step
// count of the run, rate}.
constexpr struct {
    int last;
    uint32_t rate;
} kRampRuns[] = {{1, 0x3D},   {2, 0x3A},   {3, 0x38},   {4, 0x37},   {5, 0x35},   {6, 0x34},  {8, 0x33},
                 {10, 0x32},  {12, 0x31},  {13, 0x30},  {17, 0x2F},  {22, 0x2E},  {24, 0x2D}, {28, 0x2C},
                 {36, 0x2B},  {43, 0x2A},  {50, 0x29},  {58, 0x28},  {73, 0x27},  {87, 0x26}, {100, 0x25},
                 {117, 0x24}, {142, 0x23}, {180, 0x22}, {208, 0x21}, {226, 0x20}, {256, 0x1F}};

// Expands the runs into one rate per step count. The run index moves on by at most one per step,
// so the last values must rise strictly and end at 256. Seven steps, for example, pass the run
// ending at 6 and take 0x33 from the run ending at 8, stored at v[6].
constexpr auto MakeRampTable() {
    struct T {
        uint32_t v[256];
    } t{};
    int run = 0;
    for (int steps = 1; steps <= 256; ++steps) {
        if (steps > kRampRuns[run].last) ++run;
        t.v[steps - 1] = kRampRuns[run].rate;
    }
    return t;
}
constexpr auto kRampTable = MakeRampTable();

}  // namespace

// Indexed by steps - 1, so 1 to 256 steps map to entries 0 to 255. The macros spell the computed
// table out as a plain array.
const uint32_t VxaRampTable[256] = {
#define R(i) kRampTable.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

// Indexed like the voices of the status block: 0-23 belong to core 0 and 24-47 to core 1.
VxaVoiceSPU2 VxaSPU2Voice[kVxaMaxVoices];
VxaOutputSPU2 _vxaOutput;

namespace {

constexpr uint16_t kAdsr1Idle = 15, kAdsr2Idle = 5;
constexpr uint16_t kAdsr1Play = 0x1BFF, kAdsr2Play = 7;
constexpr uint32_t kDefaultFrequency = 22050;
constexpr uint32_t kSecondCoreBit = 0x1000000;  // in a suspend mask: keep the input volume

// A voice's code holds its core in bit 0 and its number within the core above that. Voice 30 is
// number 6 of core 1: code 13, core bit 1, key mask 1 << 6 = 0x40. The selector is ORed in to
// address one of the voice's registers.
uint16_t VoiceEntry(const VxaVoiceSPU2* v, int selector) { return uint16_t(v->code | uint32_t(selector)); }
int CoreOf(const VxaVoiceSPU2* v) { return int(v->code & 1); }
uint32_t BitOf(const VxaVoiceSPU2* v) { return 1u << (v->code >> 1); }
uint16_t CoreEntry(int core, int selector) { return uint16_t(selector | core); }

int16_t Signed(uint16_t v) { return int16_t(v); }

// A fixed volume register for a magnitude, its sign by the phase flag.
uint16_t Fixed(int32_t magnitude, bool invert) {
    // Halves the magnitude and keeps bit 15 clear, since a set bit 15 would make the register a
    // sweep command. 0x7FFF becomes 0x3FFF, or 0x4000 when inverted.
    return uint16_t(((invert ? -magnitude : magnitude) >> 1) & 0x7FFF);
}

void SetLoopAddress(VxaVoiceSPU2* v, uint32_t address) { sceSdSetAddr(VoiceEntry(v, SD_VA_LSAX), address); }

// Sleeps until the clock event signals updateSema, then moves the ramp of the voices enabled in
// the status block one stage on.
void VxaOutputSPU2UpdateThread(void*) {
    while (_vxaOutput.rampRunning) {
        WaitSema(_vxaOutput.updateSema);
        // Destroy clears the flag and then signals, so the flag has to be tested again after the
        // wait or one more pass would run over an output being torn down.
        if (!_vxaOutput.rampRunning) break;
        for (uint32_t i = 0; i < _vxaOutput.voiceCount; ++i)
            if (Output.rampEnable[i]) VxaVoiceSPU2RampVolume(&VxaSPU2Voice[i]);
    }
}

// Runs when the reverb area has been zeroed. The effect is set from the values stored at this
// moment, and only then does the semaphore admit the next clear.
void VxaOutputSPU2SetReverbTypeCallback(uintptr_t, uintptr_t, void* argument, VxaDMAEvent*) {
    _VxaOutputSPU2SetReverbAttr(static_cast<VxaOutputSPU2Status*>(argument));
    SignalSema(_vxaOutput.reverbSema);
}

// Declared ahead because a finished batch queues the next one, whose requests complete through the
// same callback.
void QueueBatch(VxaTileCopy* c);

void VxaOutputSPU2TileCopyContinue(uintptr_t, uintptr_t, void* argument, VxaDMAEvent*) {
    auto* c = static_cast<VxaTileCopy*>(argument);
    // Requests of a batch complete one by one; just the last of them goes on to the next batch or
    // to the caller's completion.
    if (++c->done < c->queued) return;
    if (c->remaining == 0) {
        _vxaDMAEventProcess(&c->completion, 0, reinterpret_cast<uintptr_t>(c));
        return;
    }
    QueueBatch(c);
}

// Cuts the remaining bytes into at most count requests. With tiles of 1024, 2500 bytes and two
// requests, the first batch copies 1024 + 1024 and the second a single request of 452.
void QueueBatch(VxaTileCopy* c) {
    int n = 0;
    for (; n < c->count && c->remaining > 0; ++n) {
        const uint32_t size = c->remaining < c->tile ? c->remaining : c->tile;
        VxaDMARequest* r = &c->requests[n];
        const VxaDMAEvent completion{kVxaEventCall, &VxaOutputSPU2TileCopyContinue, c, 0};
        VxaDMARequestInit(r, c->direction, c->source, c->destination, size);
        r->completion = completion;
        c->source += c->sourceStep;
        c->destination += c->destinationStep;
        c->remaining -= size;
    }
    // The counters must be in place before the requests are handed over, because a completion
    // compares done with queued.
    c->queued = n;
    c->done = 0;
    // Nothing reads the copy's state after this call: the completions may already have advanced it
    // and queued another batch.
    VxaDMASchedulerAddMultipleRequests(c->requests, n, 1);
}

}  // namespace

// ---- tile copies

void VxaOutputSPU2InitializeMultipleRequests(VxaDMARequest* requests, int count, const VxaDMARequest* model,
                                             uint32_t sourceStep, uint32_t destinationStep,
                                             const VxaDMAEvent* completion) {
    // Request i lies i steps on from the model at both ends and keeps its size and direction.
    // Without a completion, the field stays as VxaDMARequestInit leaves it.
    for (int i = 0; i < count; ++i) {
        VxaDMARequestInit(&requests[i], model->direction, model->source + uint32_t(i) * sourceStep,
                          model->destination + uint32_t(i) * destinationStep, model->size);
        if (completion) requests[i].completion = *completion;
    }
}

void VxaOutputSPU2TileCopy(VxaTileCopy* c, const VxaDMARequest* model, uint32_t total,
                           VxaDMARequest* requests, int count, const VxaDMAEvent* completion) {
    // The copy goes on after this function returns, so the state and the request array must stay
    // valid until the completion has run. The model and the completion are copied out here and may
    // be the caller's locals.
    c->requests = requests;
    c->count = count;
    c->tile = model->size;
    c->remaining = total;
    c->source = model->source;
    c->destination = model->destination;
    c->sourceStep = 0;  // the same zero buffer for every tile
    c->destinationStep = model->size;
    c->direction = model->direction;
    c->completion = *completion;
    // An empty copy completes inside this call. A tile size of 0 has to be caught too: remaining
    // would never shrink and batches would follow each other without end.
    if (total == 0 || c->tile == 0) {
        _vxaDMAEventProcess(&c->completion, 0, reinterpret_cast<uintptr_t>(c));
        return;
    }
    QueueBatch(c);
}

// ---- the output

int VxaOutputSPU2Create(VxaOutputSPU2Status* output, const VxaOutputSPU2Params* params) {
    VxaOutputSPU2& o = _vxaOutput;
    // Created again without a destroy: the first output goes (its ramp event
    // is linked into the clock's list, its thread runs).
    if (o.created) VxaOutputSPU2Destroy(output);
    // Whatever was set in the old state is gone after this, including the EE address for status
    // transfers, which therefore has to be given after creation.
    o = VxaOutputSPU2{};
    o.voiceCount = params->voiceCount < kVxaMaxVoices ? params->voiceCount : kVxaMaxVoices;
    o.reverbMask = params->reverbMask & 3;
    o.availableMemory = kVxaAvailableIopMemory;
    // Core 0 gets its master volume once, here. The adjustable master volume acts on core 1, which
    // stays silent until the end of the setup.
    sceSdSetParam(CoreEntry(0, SD_P_MVOLL), 0x3FFF);
    sceSdSetParam(CoreEntry(0, SD_P_MVOLR), 0x3FFF);
    sceSdSetParam(CoreEntry(1, SD_P_MVOLL), 0);
    sceSdSetParam(CoreEntry(1, SD_P_MVOLR), 0);
    // Starts with its one token available, meaning that no reverb clear is running. A failure ends
    // the creation before the output counts as created.
    if (!VxaSemaphoreCreate(&o.reverbSema, 1, 1)) return 0;
    memset(_vxaDMAClearBuffer, 0, sizeof _vxaDMAClearBuffer);
    // Zeroes the sound-data inputs of both cores, 3 + 2 * core being the stream number, by
    // programmed I/O rather than DMA.
    sceSdVoiceTrans(0, SD_TRANS_MODE_WRITE | SD_TRANS_BY_IO, _vxaDMAClearBuffer,
                    _VxaDMAStreamGetSPU2Address(3), kVxaClearBufferSize);
    sceSdVoiceTrans(1, SD_TRANS_MODE_WRITE | SD_TRANS_BY_IO, _vxaDMAClearBuffer,
                    _VxaDMAStreamGetSPU2Address(5), kVxaClearBufferSize);
    // The transfer takes a pointer to writable bytes, so the constant block is copied first.
    static uint8_t endBlock[64];
    memcpy(endBlock, VxaEndBlock, sizeof endBlock);
    sceSdVoiceTrans(0, SD_TRANS_MODE_WRITE | SD_TRANS_BY_IO, endBlock, kVxaEndBlockAddress, sizeof endBlock);
    for (int core = 0; core < 2; ++core) {
        sceSdSetParam(CoreEntry(core, SD_P_BVOLL), 0x7FFF);
        sceSdSetParam(CoreEntry(core, SD_P_BVOLR), 0x7FFF);
    }
    // Covers the full 48 voices, not just the voiceCount in use, so that the rest are also left at
    // the park address with pitch 0.
    for (uint32_t i = 0; i < kVxaMaxVoices; ++i) {
        const uint16_t code = uint16_t(SD_VOICE(int(i / 24), int(i % 24)));
        sceSdSetParam(uint16_t(code | SD_VP_PITCH), 0);
        sceSdSetAddr(uint16_t(code | SD_VA_SSA), kVxaParkAddress);
        sceSdSetAddr(uint16_t(code | SD_VA_LSAX), kVxaParkAddress);
        sceSdSetParam(uint16_t(code | SD_VP_ADSR1), kAdsr1Idle);
        sceSdSetParam(uint16_t(code | SD_VP_ADSR2), kAdsr2Idle);
    }
    // Set before the thread starts, since its loop condition would otherwise end it at once. If a
    // step below fails, creation still goes on, without the volume ramps.
    o.rampRunning = 1;
    if (!VxaSemaphoreCreate(&o.updateSema, 0, 1) ||
        !_VxaThreadCreate(&o.rampThread, &VxaOutputSPU2UpdateThread, kVxaRampPriority, kVxaRampStack) ||
        !_VxaThreadStart(&o.rampThread, nullptr)) {
        o.rampRunning = 0;
        VxaThreadTerminate(&o.rampThread);
    }
    // Ties the ramp thread to the sync clock: the event signals updateSema, on which the thread
    // waits.
    o.rampEvent = VxaSPU2SyncClockEvent{nullptr, nullptr, kVxaRampMask,
                                        VxaDMAEvent{kVxaEventSignal, nullptr, nullptr, o.updateSema}};
    if (o.updateSema > 0) VxaSPU2SyncClockAddEvent(0, &o.rampEvent);
    for (int core = 0; core < 2; ++core) {
        sceSdSetAddr(CoreEntry(core, SD_A_ESA), kVxaReverbStart[core]);
        sceSdSetAddr(CoreEntry(core, SD_A_EEA), kVxaReverbEnd[core]);
        sceSdSetParam(CoreEntry(core, SD_P_EVOLL), 0);
        sceSdSetParam(CoreEntry(core, SD_P_EVOLR), 0);
    }
    o.created = true;
    // The block is filled before the setters run, because SetReverbType records the type from the
    // block rather than from its argument. Block and stored values then agree, and the first
    // update finds nothing to change.
    output->reverbType = 1;
    output->speakerConfig = 1;
    output->masterVolume = 0xFFFF;
    VxaOutputSPU2SetReverbType(output, 1);
    VxaOutputSPU2SetSpeakerConfig(output, 1);
    VxaOutputSPU2SetMasterVolume(output, 0xFFFF);
    return 1;
}

void VxaOutputSPU2Destroy(VxaOutputSPU2Status*) {
    VxaOutputSPU2& o = _vxaOutput;
    if (!o.created) return;
    // Stopped first, while the rest of the output still exists. It does nothing if the input was
    // never opened.
    VxaOutputSPU2CloseAutoDMA();
    o.rampRunning = 0;
    // The event is unlinked before its semaphore is deleted, so the clock cannot signal a dead id.
    VxaSPU2SyncClockRemoveEvent(&o.rampEvent);
    if (o.updateSema > 0) {
        SignalSema(o.updateSema);
        // The ramp thread (priority 10) leaves its loop at once.
        VxaThreadTerminate(&o.rampThread);
        VxaSemaphoreDelete(o.updateSema);
        o.updateSema = 0;
    }
    if (o.reverbSema > 0) {
        // A reverb clear in progress holds the token until its callback gives it back. Taking it
        // here waits for that copy, whose requests and state live in the output record.
        VxaSemaphoreTake(o.reverbSema);
        VxaSemaphoreDelete(o.reverbSema);
        o.reverbSema = 0;
    }
    if (o.memory) _vxaFree(o.memory);
    o.memory = nullptr;
    o.created = false;
}

void VxaOutputSPU2SetMasterVolume(VxaOutputSPU2Status*, uint32_t volume) {
    _vxaOutput.masterVolume = volume;
    // Scales 16 bits down to the register's positive fixed range: 0xFFFF becomes 0x3FFF.
    sceSdSetParam(CoreEntry(1, SD_P_MVOLL), uint16_t(volume >> 2));
    sceSdSetParam(CoreEntry(1, SD_P_MVOLR), uint16_t(volume >> 2));
}

void VxaOutputSPU2SetReverbGain(VxaOutputSPU2Status*, int16_t left, int16_t right) {
    // Stored even when no core has reverb, so that the comparison in the update settles.
    _vxaOutput.reverbGainLeft = left;
    _vxaOutput.reverbGainRight = right;
    for (int core = 0; core < 2; ++core)
        if (_vxaOutput.reverbMask & (1u << core)) {
            sceSdSetParam(CoreEntry(core, SD_P_EVOLL), uint16_t(left));
            sceSdSetParam(CoreEntry(core, SD_P_EVOLR), uint16_t(right));
        }
}

void VxaOutputSPU2SetSpeakerConfig(VxaOutputSPU2Status*, int32_t config) {
    _vxaOutput.speakerConfig = config;
    VxaIntrLock lock;
    // Configuration 5 alone is sent out as a bitstream; the others use PCM.
    sceSdSetCoreAttr(CoreEntry(0, SD_C_SPDIF_MODE), config == 5 ? SD_SPDIF_OUT_BITSTREAM : SD_SPDIF_OUT_PCM);
}

void VxaOutputSPU2SetReverbType(VxaOutputSPU2Status* output, int32_t type) {
    VxaOutputSPU2& o = _vxaOutput;
    if (!o.reverbMask) return;
    // The recorded type comes from the block and the effect mode from the argument. The callers
    // here pass the block's own value, which keeps the two in step.
    o.reverbType = output->reverbType;
    {
        VxaIntrLock lock;
        // Type 1 gives mode 0. Type 0 gives -1, which _VxaOutputSPU2SetReverbAttr takes as effect
        // off. The lock keeps a finishing clear from reading a half-written set.
        o.effect.mode = type - 1;
        o.effect.depth_L = o.reverbGainLeft;
        o.effect.depth_R = o.reverbGainRight;
        o.effect.delay = o.reverbDelay;
        o.effect.feedback = o.reverbFeedback;
    }
    // A clear already running picks the new values up when it completes.
    if (PollSema(o.reverbSema) != KE_OK) return;
    // The effect is silenced and disabled before its work area is zeroed, or it would go on
    // reading and writing there during the copy.
    for (int core = 0; core < 2; ++core)
        if (o.reverbMask & (1u << core)) {
            sceSdSetParam(CoreEntry(core, SD_P_EVOLL), 0);
            sceSdSetParam(CoreEntry(core, SD_P_EVOLR), 0);
            sceSdSetCoreAttr(CoreEntry(core, SD_C_EFFECT_ENABLE), 0);
        }
    VxaDMARequest model;
    VxaDMARequestInit(&model, kVxaDirWrite, ToAddr(_vxaDMAClearBuffer),
                      kVxaReverbStart[(o.reverbMask & 1) ? 0 : 1], kVxaClearBufferSize);
    // With both cores a single copy starts at core 0's area and runs through twice the length, so
    // core 1's area has to follow core 0's directly.
    const uint32_t total = o.reverbMask == 3 ? 2 * kVxaReverbArea : kVxaReverbArea;
    const VxaDMAEvent done{kVxaEventCall, &VxaOutputSPU2SetReverbTypeCallback, output, 0};
    // The copy state and requests are members of the output because the copy outlives this call;
    // model and done may be locals.
    VxaOutputSPU2TileCopy(&o.reverbCopy, &model, total, o.reverbRequests, kVxaReverbRequests, &done);
}

void _VxaOutputSPU2SetReverbAttr(VxaOutputSPU2Status*) {
    VxaOutputSPU2& o = _vxaOutput;
    VxaIntrLock lock;
    for (int core = 0; core < 2; ++core)
        if (o.reverbMask & (1u << core)) {
            // Works on a copy so that the shared effect settings stay free of a core number.
            sceSdEffectAttr attr = o.effect;
            attr.core = core;
            sceSdSetEffectAttr(core, &attr);
            sceSdSetCoreAttr(CoreEntry(core, SD_C_EFFECT_ENABLE), o.effect.mode != -1 ? 1 : 0);
        }
}

void VxaOutputSPU2Update(VxaOutputSPU2Status* output) {
    // Carries out what the voice updates have collected, so those come first. The order is key
    // off, volumes, key on, report to the EE, loop addresses. It sleeps in between and therefore
    // needs a thread context.
    VxaOutputSPU2& o = _vxaOutput;
    uint32_t on[2], off[2];
    {
        // Reading and clearing the masks under one lock keeps a key request from an interrupt from
        // slipping in between and being wiped.
        VxaIntrLock lock;
        for (int core = 0; core < 2; ++core) {
            on[core] = o.keyOn[core];
            off[core] = o.keyOff[core];
            o.keyOn[core] = o.keyOff[core] = 0;
        }
    }
    if (output->masterVolume != o.masterVolume) VxaOutputSPU2SetMasterVolume(output, output->masterVolume);
    if (output->reverbGainLeft != o.reverbGainLeft || output->reverbGainRight != o.reverbGainRight)
        VxaOutputSPU2SetReverbGain(output, output->reverbGainLeft, output->reverbGainRight);
    if (output->reverbType != o.reverbType || output->reverbDelay != o.reverbDelay ||
        output->reverbFeedback != o.reverbFeedback) {
        // Stored before the call, since SetReverbType builds the effect settings from these two
        // members.
        o.reverbDelay = output->reverbDelay;
        o.reverbFeedback = output->reverbFeedback;
        VxaOutputSPU2SetReverbType(output, output->reverbType);
        // SetReverbType returns early when no core has reverb and then records nothing. Without
        // this line the types would differ again at each update.
        o.reverbType = output->reverbType;
    }
    if (output->speakerConfig != o.speakerConfig)
        VxaOutputSPU2SetSpeakerConfig(output, output->speakerConfig);

    for (int core = 0; core < 2; ++core) sceSdSetSwitch(CoreEntry(core, SD_S_KOFF), off[core]);
    // A voice in both masks is being restarted. The gap lets its key off take effect before the
    // key on; with no restart there is no wait.
    if ((off[0] & on[0]) || (off[1] & on[1])) DelayThread(kVxaKeyGapUsec);
    for (uint32_t i = 0; i < o.voiceCount; ++i) {
        VxaVoiceSPU2* v = &VxaSPU2Voice[i];
        const int core = CoreOf(v);
        // Stopped and not restarted: the voice is sent to the park address instead of staying in
        // its old loop.
        if ((off[core] & BitOf(v)) && !(on[core] & BitOf(v))) {
            SetLoopAddress(v, kVxaParkAddress);
            v->status->loop = kVxaParkAddress;
        }
        // A new sound starts directly at its target volume, and a ramp left over from the previous
        // one is cancelled.
        if (on[core] & BitOf(v)) VxaVoiceSPU2SetVolume(v);
    }
    // Comes after the volumes and the start addresses, which must be in place when the voices
    // begin.
    for (int core = 0; core < 2; ++core) sceSdSetSwitch(CoreEntry(core, SD_S_KON), on[core]);
    for (uint32_t i = 0; i < o.voiceCount; ++i) {
        VxaVoiceSPU2Status& s = output->voices[i];
        if (s.state == kVxaVoiceFreeState) continue;
        s.position = VxaVoiceSPU2GetPosition(&VxaSPU2Voice[i]);
        // The start state ends here, once the key on has been issued; if it stayed, the next voice
        // update would key the voice again.
        if (s.state == kVxaVoiceStartState) s.state = kVxaVoicePlayingState;
    }
    // Address 0 means that the EE has not asked for status transfers.
    if (o.eeAddress)
        VxaRPCTransfer(o.eeAddress, ToAddr(output), sizeof *output, kVxaOutputUpdate, 0, 0, 0, 0);
    // Gives the voices just keyed on time to get going before their loop addresses are written.
    DelayThread(kVxaLoopSetUsec);
    for (uint32_t i = 0; i < o.voiceCount; ++i) {
        VxaVoiceSPU2* v = &VxaSPU2Voice[i];
        if (!(on[CoreOf(v)] & BitOf(v))) continue;
        // A voice without the loop flag is led to the end block at the end of its sample, where it
        // stops and raises its end flag.
        SetLoopAddress(v, (v->status->flags & kVxaVoiceLoop) ? v->status->loop : kVxaEndBlockAddress);
    }
}

void VxaOutputSPU2Suspend(VxaOutputSPU2Status*, const uint32_t masks[2]) {
    VxaOutputSPU2& o = _vxaOutput;
    for (int core = 0; core < 2; ++core) {
        // Bits 0-23 of a mask name the voices the EE holds and bit 24 the core's input. What is
        // held is neither saved here nor silenced later.
        if (!(masks[core] & kSecondCoreBit)) {
            o.inputVolume[core][0] = sceSdGetParam(CoreEntry(core, SD_P_BVOLL));
            o.inputVolume[core][1] = sceSdGetParam(CoreEntry(core, SD_P_BVOLR));
        }
        o.mix[core] = sceSdGetParam(CoreEntry(core, SD_P_MMIX));
        o.master[core][0] = sceSdGetParam(CoreEntry(core, SD_P_MVOLL));
        o.master[core][1] = sceSdGetParam(CoreEntry(core, SD_P_MVOLR));
        o.effectEnable[core] = sceSdGetCoreAttr(CoreEntry(core, SD_C_EFFECT_ENABLE));
        o.muteEnable[core] = sceSdGetCoreAttr(CoreEntry(core, SD_C_MUTE_ENABLE));
    }
    o.spdif = sceSdGetCoreAttr(CoreEntry(0, SD_C_SPDIF_MODE));
    // The voices are quieted once the core has stopped (the update may still
    // be running a renderer that writes them).
    o.holdMasks[0] = masks[0];
    o.holdMasks[1] = masks[1];
    // Just a request: VxaOutputSPU2HoldVoices does the silencing, using the masks stored above.
    o.holdPending = true;
}

void VxaOutputSPU2HoldVoices() {
    VxaOutputSPU2& o = _vxaOutput;
    // Harmless to call at any time: it acts once per suspend. A second pass would save the zeros
    // written by the first.
    if (!o.holdPending || o.held) return;
    o.holdPending = false;
    for (uint32_t i = 0; i < o.voiceCount; ++i) {
        VxaVoiceSPU2* v = &VxaSPU2Voice[i];
        if (o.holdMasks[CoreOf(v)] & BitOf(v)) continue;
        const uint16_t code = uint16_t(v->code);
        o.heldPitch[i] = sceSdGetParam(uint16_t(code | SD_VP_PITCH));
        o.heldVolume[i][0] = sceSdGetParam(uint16_t(code | SD_VP_VOLL));
        o.heldVolume[i][1] = sceSdGetParam(uint16_t(code | SD_VP_VOLR));
        // Pitch 0 keeps a voice where it is: a stream's voice stays in the
        // slot its renderer knows, and no block end is raised meanwhile.
        sceSdSetParam(uint16_t(code | SD_VP_PITCH), 0);
        sceSdSetParam(uint16_t(code | SD_VP_VOLL), 0);
        sceSdSetParam(uint16_t(code | SD_VP_VOLR), 0);
    }
    // The inputs the EE does not hold are fed by stopped streams: what they
    // last received would loop there.
    for (int core = 0; core < 2; ++core) {
        if (o.holdMasks[core] & kSecondCoreBit) continue;
        sceSdSetParam(CoreEntry(core, SD_P_BVOLL), 0);
        sceSdSetParam(CoreEntry(core, SD_P_BVOLR), 0);
    }
    // Tells Resume that the saved pitches and volumes are valid.
    o.held = true;
}

void VxaOutputSPU2LendVoices(const uint32_t masks[2]) {
    VxaIntrLock lock;
    // Restricted to the 24 voice bits, so that the input bit of a mask cannot be lent. Resume
    // leaves lent voices alone.
    for (int core = 0; core < 2; ++core) _vxaOutput.lent[core] |= masks[core] & 0xFFFFFF;
}

void VxaOutputSPU2TakeBackVoices(const uint32_t masks[2]) {
    VxaIntrLock lock;
    for (int core = 0; core < 2; ++core) _vxaOutput.lent[core] &= ~masks[core];
}

void VxaOutputSPU2Resume(VxaOutputSPU2Status*, const uint32_t masks[2]) {
    VxaOutputSPU2& o = _vxaOutput;
    // If the hold was still pending, the voices were never touched and there is nothing to put
    // back.
    o.holdPending = false;
    if (o.held) {
        o.held = false;
        for (uint32_t i = 0; i < o.voiceCount; ++i) {
            VxaVoiceSPU2* v = &VxaSPU2Voice[i];
            // Uses the masks given at the suspend, as these decided which voices were saved.
            if (o.holdMasks[CoreOf(v)] & BitOf(v)) continue;
            const uint16_t code = uint16_t(v->code);
            sceSdSetParam(uint16_t(code | SD_VP_VOLL), o.heldVolume[i][0]);
            sceSdSetParam(uint16_t(code | SD_VP_VOLR), o.heldVolume[i][1]);
            // Pitch comes last: the voice stands still until its volumes are back.
            sceSdSetParam(uint16_t(code | SD_VP_PITCH), o.heldPitch[i]);
        }
    }
    // What another user left in a core's sound-data input would loop there
    // at the restored input volume: clear the inputs the EE does not hold
    // before the streams that feed them start again.
    for (int core = 0; core < 2; ++core) {
        if (masks[core] & kSecondCoreBit) continue;
        sceSdVoiceTrans(int16_t(core), SD_TRANS_MODE_WRITE | SD_TRANS_BY_IO, _vxaDMAClearBuffer,
                        _VxaDMAStreamGetSPU2Address(3 + 2 * core), kVxaClearBufferSize);
    }
    // Pushes the stored values away from the block's: a stored type 1 becomes 2, differs from the
    // block's 1, and makes the next update write the reverb settings again.
    ++o.reverbType;
    ++o.reverbGainLeft;
    ++o.reverbGainRight;
    ++o.reverbDelay;
    ++o.reverbFeedback;
    for (uint32_t i = 0; i < o.voiceCount; ++i) {
        VxaVoiceSPU2* v = &VxaSPU2Voice[i];
        // A renderer's voice is its own: the block's entry for it is not.
        if ((masks[CoreOf(v)] | o.lent[CoreOf(v)]) & BitOf(v)) continue;
        // The same device for the pitch: a stored 22050 becomes 22051, so the voice update below
        // sees a difference and rewrites the register.
        ++v->frequency;
        ++v->currentLeft;
        ++v->currentRight;
        VxaVoiceSPU2Update(v);
    }
    for (int core = 0; core < 2; ++core) {
        // The masks should match those of the suspend, because input volumes were saved just for
        // the cores whose bit was clear there.
        if (!(masks[core] & kSecondCoreBit)) {
            sceSdSetParam(CoreEntry(core, SD_P_BVOLL), o.inputVolume[core][0]);
            sceSdSetParam(CoreEntry(core, SD_P_BVOLR), o.inputVolume[core][1]);
        }
        sceSdSetParam(CoreEntry(core, SD_P_MMIX), o.mix[core]);
        sceSdSetParam(CoreEntry(core, SD_P_MVOLL), o.master[core][0]);
        sceSdSetParam(CoreEntry(core, SD_P_MVOLR), o.master[core][1]);
        sceSdSetCoreAttr(CoreEntry(core, SD_C_EFFECT_ENABLE), o.effectEnable[core]);
        sceSdSetCoreAttr(CoreEntry(core, SD_C_MUTE_ENABLE), o.muteEnable[core]);
    }
    sceSdSetCoreAttr(CoreEntry(0, SD_C_SPDIF_MODE), o.spdif);
}

// ---- the auto-DMA input

int VxaOutputSPU2InitAutoDMA(uint32_t length) {
    VxaOutputSPU2& o = _vxaOutput;
    // The size must be a nonzero multiple of 1024, and a second open is refused while an image
    // exists.
    if (length == 0 || length % 1024 || o.image) return 0;
    // The spare 128 bytes leave room for the alignment: a block at 0x1010 is used from 0x1080, 112
    // bytes in. The original pointer is kept for freeing.
    o.imageAllocation = _vxaMalloc(length + 128);
    if (!o.imageAllocation) return 0;
    o.image = FromAddr<uint8_t>(AlignUp(ToAddr(o.imageAllocation), 128u));
    o.imageSize = length;
    o.half = 0;
    // The loop plays silence until the EE has filled the image.
    memset(o.image, 0, length);
    // Installed before the transfer starts, so that the first interrupt already finds its handler.
    VxaVSdSetTransIntrHandler(0, &VxaAutoDMAFunc, nullptr);
    if (VxaVSdBlockTrans(0, SD_TRANS_LOOP | SD_TRANS_MODE_WRITE, o.image, length) != 0) {
        VxaVSdSetTransIntrHandler(0, nullptr, nullptr);
        _vxaFree(o.imageAllocation);
        o.imageAllocation = nullptr;
        // A null image marks the input as closed and allows another open.
        o.image = nullptr;
        return 0;
    }
    return 1;
}

int VxaAutoDMAFunc(int, void*) {
    VxaOutputSPU2& o = _vxaOutput;
    // An interrupt that arrives around the close finds no image and is ignored.
    if (!o.image) return 0;
    // Tells the EE which half to fill next. With an image of 4096 bytes the calls report offsets
    // 0, 2048, 0 and so on, each with a size of 2048.
    VxaRPCTransfer(0, 0, 0, kVxaAutoDmaTick, 0, 0, ToAddr(o.image + o.half * o.imageSize / 2),
                   o.imageSize / 2);
    o.half ^= 1;
    return 0;
}

void VxaOutputSPU2CloseAutoDMA() {
    VxaOutputSPU2& o = _vxaOutput;
    if (!o.image) return;
    // The looping transfer reads the image, so it is stopped and its handler removed before the
    // memory is freed.
    VxaVSdBlockTrans(0, SD_TRANS_MODE_STOP, nullptr, 0);
    VxaVSdSetTransIntrHandler(0, nullptr, nullptr);
    _vxaFree(o.imageAllocation);
    o.imageAllocation = nullptr;
    o.image = nullptr;
    // What was last played would remain in the cores' inputs; both are overwritten with zeros
    // before the EE is told that the input is closed.
    memset(_vxaDMAClearBuffer, 0, sizeof _vxaDMAClearBuffer);
    VxaRPCTransfer(_VxaDMAStreamGetSPU2Address(3), ToAddr(_vxaDMAClearBuffer), kVxaClearBufferSize,
                   kVxaCopyIopToSpu2, 0, 0, 0, 0);
    VxaRPCTransfer(_VxaDMAStreamGetSPU2Address(5), ToAddr(_vxaDMAClearBuffer), kVxaClearBufferSize,
                   kVxaCopyIopToSpu2, 0, 0, 0, 0);
    VxaRPCTransfer(0, 0, 0, kVxaAutoDmaClosed, 0, 0, 0, 0);
}

// ---- voices

void VxaVoiceSPU2Create(VxaVoiceSPU2* v, uint32_t index, VxaOutputSPU2Status* output) {
    VxaVoiceSPU2Status& s = output->voices[index];
    s.start = s.loop = kVxaParkAddress;
    s.state = kVxaVoiceFreeState;
    s.frequency = kDefaultFrequency;
    s.flags = 0;
    v->index = index;
    v->code = uint32_t(SD_VOICE(int(index / 24), int(index % 24)));
    v->frequency = kDefaultFrequency;
    v->targetLeft = v->targetRight = 0x7FFF;
    v->ramping = 0;
    // Must be set before SetVolume is called below, which reads the phase flags through it. The
    // voice keeps pointing into the block, so the block has to outlive it.
    v->status = &s;
    v->output = output;
    sceSdSetAddr(VoiceEntry(v, SD_VA_SSA), kVxaParkAddress);
    VxaVoiceSPU2SetFrequency(v, kDefaultFrequency);
    VxaVoiceSPU2SetVolume(v);
}

// Nothing to release: the record is static and the status belongs to the block.
void VxaVoiceSPU2Destroy(VxaVoiceSPU2*) {}

void VxaVoiceSPU2SetFrequency(VxaVoiceSPU2* v, uint32_t frequency) {
    // Pitch 4096 plays at 48000 Hz, so 22050 gives 1881. The product fits 32 signed bits up to a
    // frequency of 524287.
    sceSdSetParam(VoiceEntry(v, SD_VP_PITCH), uint16_t(int32_t(frequency) * 4096 / 48000));
    v->frequency = frequency;
}

void VxaVoiceSPU2SetVolume(VxaVoiceSPU2* v) {
    const uint32_t flags = v->status->flags;
    sceSdSetParam(VoiceEntry(v, SD_VP_VOLL), Fixed(v->targetLeft, flags & kVxaVoiceInvertLeft));
    sceSdSetParam(VoiceEntry(v, SD_VP_VOLR), Fixed(v->targetRight, flags & kVxaVoiceInvertRight));
    // The registers now hold the targets, so a sweep in progress ends and the next ramp starts
    // from here.
    v->currentLeft = v->targetLeft;
    v->currentRight = v->targetRight;
    v->ramping = 0;
}

uint32_t VxaVoiceSPU2GetPosition(VxaVoiceSPU2* v) {
    const VxaVoiceSPU2Status& s = *v->status;
    if (s.state == kVxaVoiceStartState) return s.start;
    // Sixteen bytes hold 28 samples: 0x100 bytes past the start are 448 samples. An address below
    // the start, such as one in the end block, counts as 0.
    const int32_t played = int32_t(sceSdGetAddr(VoiceEntry(v, SD_VA_NAX))) - int32_t(s.start);
    return played > 0 ? uint32_t(played * 28 / 16) : 0;
}

void VxaVoiceSPU2Start(VxaVoiceSPU2* v) {
    VxaVoiceSPU2Status& s = *v->status;
    // Samples lie from the end block's address upwards; a lower start is refused and no key on is
    // collected.
    if (s.start < kVxaEndBlockAddress) return;
    // Converts samples to bytes, 28 samples to a 16-byte block: an offset of 56 starts 32 bytes
    // in.
    sceSdSetAddr(VoiceEntry(v, SD_VA_SSA), s.start + s.offset * 16 / 28);
    sceSdSetParam(VoiceEntry(v, SD_VP_ADSR1), kAdsr1Play);
    sceSdSetParam(VoiceEntry(v, SD_VP_ADSR2), kAdsr2Play);
    _vxaOutput.keyOn[CoreOf(v)] |= BitOf(v);
    if (!(s.flags & kVxaVoiceLoop)) s.loop = kVxaParkAddress;
}

void VxaVoiceSPU2Forget(uint32_t index) {
    // No real frequency equals this value, so the next voice update writes the pitch register
    // again. An index out of range is ignored.
    if (index < kVxaMaxVoices) VxaSPU2Voice[index].frequency = ~0u;
}

// Only collects the request; the register is written by the next output update.
void VxaVoiceSPU2Stop(VxaVoiceSPU2* v) { _vxaOutput.keyOff[CoreOf(v)] |= BitOf(v); }

void VxaVoiceSPU2Update(VxaVoiceSPU2* v) {
    VxaVoiceSPU2Status& s = *v->status;
    // A start without a sample address is turned into a stop.
    if (s.state == kVxaVoiceStartState && s.start == 0) s.state = kVxaVoiceStoppedState;
    // A starting voice is keyed off as well, which cuts the old sound; the output update then
    // leaves the gap before the key on.
    if (s.state == kVxaVoiceStartState || s.state == kVxaVoiceStoppedState) VxaVoiceSPU2Stop(v);
    if (s.frequency != v->frequency) VxaVoiceSPU2SetFrequency(v, s.frequency);
    // The upper half is the left volume, signed, and the lower half the right one, unsigned:
    // 0x7FFF4000 gives 0x7FFF and 0x4000.
    const int32_t left = int16_t(s.volume >> 16);
    const int32_t right = int32_t(s.volume & 0xFFFF);
    if (left != v->targetLeft || right != v->targetRight) {
        v->targetLeft = left;
        v->targetRight = right;
        // A negative left value applies the volumes at once. Otherwise just the targets change,
        // and the ramp thread or the next key on brings them to the registers.
        if (left < 0) VxaVoiceSPU2SetVolume(v);
    }
    if (s.state == kVxaVoiceStartState) {
        VxaVoiceSPU2Start(v);
    } else if (s.state == kVxaVoicePlayingState && sceSdGetParam(VoiceEntry(v, SD_VP_ENVX)) == 0) {
        // An envelope of 0 in a playing voice means that its sound has ended, for instance in the
        // end block.
        VxaVoiceSPU2Stop(v);
        s.state = kVxaVoiceStoppedState;
    }
}

void VxaVoiceSPU2RampVolume(VxaVoiceSPU2* v) {
    const uint32_t flags = v->status->flags;
    const bool invert[2] = {(flags & kVxaVoiceInvertLeft) != 0, (flags & kVxaVoiceInvertRight) != 0};
    const int selector[2] = {SD_VP_VOLL, SD_VP_VOLR};
    int32_t* current[2] = {&v->currentLeft, &v->currentRight};
    const int32_t target[2] = {v->targetLeft, v->targetRight};
    // During a sweep the true level is known to the hardware alone, so it is read back and the
    // next stage is planned from there.
    if (v->ramping) {
        const int readback[2] = {SD_VP_VOLXL, SD_VP_VOLXR};
        int32_t magnitude[2];
        for (int side = 0; side < 2; ++side) {
            const int32_t now = Signed(sceSdGetParam(VoiceEntry(v, readback[side])));
            // The phase flag has changed since the sweep began: the current level is written again
            // with the new sign before the ramp goes on.
            if ((now < 0) != invert[side]) {
                const int32_t m = now < 0 ? -now : now;
                sceSdSetParam(VoiceEntry(v, selector[side]), Fixed(m, invert[side]));
            }
            magnitude[side] = now < 0 ? -now : now;
        }
        // Within ten steps of 128 on both sides the ramp ends by setting the targets exactly.
        // Target 16384 with a level of 15200 leaves 1184, or 9 steps, and is close enough.
        const int32_t dl = (target[0] - magnitude[0]) >> 7, dr = (target[1] - magnitude[1]) >> 7;
        if (dl >= -10 && dl <= 10 && dr >= -10 && dr <= 10) {
            VxaVoiceSPU2SetVolume(v);
            return;
        }
        *current[0] = magnitude[0];
        *current[1] = magnitude[1];
    }
    for (int side = 0; side < 2; ++side) {
        // From 0 to 0x4000 is 128 steps, which gives rate 0x23 and the register value 0x8023. The
        // same way down gives 0xA024, and inverted phase adds 0x1000 to either.
        const int32_t n = (target[side] >> 7) - (*current[side] >> 7);
        if (n == 0) continue;
        const int32_t steps = n > 0 ? n : -n;
        // A right volume can reach 65535, or 511 steps, so longer ways use the table's last rate.
        // Later calls pick a new rate as the distance shrinks.
        const uint32_t rate = VxaRampTable[(steps > 256 ? 256 : steps) - 1];
        uint32_t value = n > 0 ? (0x8000 | rate) : (0xA000 | (rate + 1));
        if (invert[side]) value += 0x1000;
        sceSdSetParam(VoiceEntry(v, selector[side]), uint16_t(value));
        v->ramping = 1;
    }
}

// ---- the link's entries

void VxaOutputSPU2InstallLinkHooks(VxaLinkHooks* h) {
    // The lambdas capture nothing, so they convert to the plain function pointers of the table,
    // and they bind the link to the one global Output.
    h->outputCreate = [](uint32_t voices, uint32_t reverbCores) {
        const VxaOutputSPU2Params p{voices, reverbCores};
        VxaOutputSPU2Create(&Output, &p);
    };
    h->voiceCreate = [](uint32_t index, VxaOutputSPU2Status* output) {
        // No more voice records than the SPU2 has voices.
        if (index < kVxaMaxVoices) VxaVoiceSPU2Create(&VxaSPU2Voice[index], index, output ? output : &Output);
    };
    h->outputDestroy = [] { VxaOutputSPU2Destroy(&Output); };
    h->voiceDestroy = [](uint32_t index) {
        if (index < kVxaMaxVoices) VxaVoiceSPU2Destroy(&VxaSPU2Voice[index]);
    };
    h->voiceUpdate = [](uint32_t index) {
        // Commands that arrive before the output exists are dropped, since the voice's status
        // pointer is set up by the creation.
        if (index < kVxaMaxVoices && _vxaOutput.created) VxaVoiceSPU2Update(&VxaSPU2Voice[index]);
    };
    h->outputUpdate = [](uint32_t) {
        if (_vxaOutput.created) VxaOutputSPU2Update(&Output);
    };
    h->outputSetStatusAddress = [](uint32_t ee) { _vxaOutput.eeAddress = ee; };
    h->autoDmaOpen = [](uint32_t bytes) { VxaOutputSPU2InitAutoDMA(bytes); };
    h->autoDmaClose = [] { VxaOutputSPU2CloseAutoDMA(); };
    h->outputSuspend = [](uint32_t a, uint32_t b) {
        // The two command parameters are the masks for core 0 and core 1.
        const uint32_t masks[2] = {a, b};
        if (_vxaOutput.created) VxaOutputSPU2Suspend(&Output, masks);
    };
    h->outputResume = [](uint32_t a, uint32_t b) {
        const uint32_t masks[2] = {a, b};
        if (_vxaOutput.created) VxaOutputSPU2Resume(&Output, masks);
    };
}

void _vxaOutputReset() {
    // Only clears the records. The thread, semaphores and memory are released by
    // VxaOutputSPU2Destroy, which has to run first if an output exists.
    _vxaOutput = VxaOutputSPU2{};
    for (auto& v : VxaSPU2Voice) v = VxaVoiceSPU2{};
}

}  // namespace iop
