// The voice scheduler.
#include "vxa_voicesched_ee.h"

#include "vxa_core_ee.h"
#include "vxa_listener_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_os_ee.h"
#include "vxa_output_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_util_ee.h"
#include "vxa_wave_ee.h"

namespace ee {

// Keeps each sound voice on one of two circular lists, idle or active, the active one ordered from
// lowest to highest computed priority. Starting a voice ranks it and adds its hardware voice count
// to the demand; stopping undoes both. The pass compares demand with pool size, takes hardware
// voices back from the low end and binds free ones further up. The state lives in one `sched`
// record, whose list sentinels the module's open links, so the open must come before a voice is
// added.
int32_t _vxaGvoiceClock = 0;

namespace {

struct Scheduler {
    int open;
    VxaObjHandle* output;
    int32_t poolSize;
    VxaObjHandle** voices;
    int32_t activeCount;
    int32_t demand;
    float rolloff;
    VxV3d listener;
    uint32_t lastCount;
    VxaSoundVoice active;  // sentinels: only their links are used
    VxaSoundVoice idle;
    VxaEEVoiceList list;
};
Scheduler sched{};

// Leaves the voice linked to itself, which Linked reads as being on no list. The voice must be on
// a list here, since both neighbours are written through.
void SchedUnlink(VxaSoundVoice* v) {
    v->previous->next = v->next;
    v->next->previous = v->previous;
    v->next = v->previous = v;
}
void InsertBefore(VxaSoundVoice* at, VxaSoundVoice* v) {
    v->next = at;
    v->previous = at->previous;
    at->previous->next = v;
    at->previous = v;
}
void InitList(VxaSoundVoice* sentinel) { sentinel->next = sentinel->previous = sentinel; }
bool Linked(const VxaSoundVoice* v) { return v->next && v->next != v; }

// The bound hardware voice told to stop and let go of its wave, then unbound.
void TakeBack(VxaSoundVoice* v) {
    VxaObjHandleSetParamInt32(v->hardware, kVxaVoice3DPlay, 0, 0);
    VxaObjHandleSetParamPointer(v->hardware, kVxaVoice3DWave, 0, nullptr);
    v->hardware = nullptr;
}

// Copies the sound voice's state to the hardware voice. Play comes last, so the start finds wave,
// rate, volume and distances already set.
void Bind(VxaSoundVoice* v, VxaObjHandle* h) {
    v->hardware = h;
    VxaObjHandleSetParamPointer(h, kVxaVoice3DWave, 0, v->wave);
    VxaObjHandleSetParamReal(h, kVxaVoice3DFrequency, 0, v->frequency);
    VxaObjHandleSetParamReal(h, kVxaVoice3DVolume, 0, v->volume);
    VxaObjHandleSetParamInt32(h, kVxaVoice3DLoop, 0, int32_t(v->loop));
    VxaObjHandleSetParamReal(h, kVxaVoice3DPan, 0, v->pan);
    VxaObjHandleSetParamData(h, kVxaVoice3DPosition, 0, &v->position);
    VxaObjHandleSetParamData(h, kVxaVoice3DVelocity, 0, &v->velocity);
    VxaObjHandleSetParamReal(h, kVxaVoice3DNear, 0, v->nearDistance);
    VxaObjHandleSetParamReal(h, kVxaVoice3DFar, 0, v->farDistance);
    VxaObjHandleSetParamInt32(h, kVxaVoice3DPlay, 0, 1);
}

// The voice ends at the front of the idle list, and the demand drops by the count Start added. An
// inactive voice gives 0 and stays where it is.
int Stop(VxaSoundVoice* v) {
    if (!v->active) return 0;
    SchedUnlink(v);
    if (v->hardware) TakeBack(v);
    v->playPosition = 0;
    InsertBefore(sched.idle.next, v);
    const int count = int(v->voiceCount);
    --sched.activeCount;
    sched.demand -= count;
    v->voiceCount = 0;
    v->active = 0;
    v->computedPriority = 0;
    return count;
}

bool Positional(const VxaSoundVoice* v) { return v->wave && (v->wave->flags & kVxaWavePositional); }

// The voice goes after those of equal priority: 0.4 joining 0.2, 0.4, 0.7 lands just before 0.7.
// It must already be on a list, as SchedUnlink needs its neighbours.
void RankNew(VxaSoundVoice* v) {
    v->computedPriority = _vxaVoiceSchedPriority(v, sched.listener, sched.rolloff);
    SchedUnlink(v);
    VxaSoundVoice* at = sched.active.next;
    while (at != &sched.active && !(at->computedPriority > v->computedPriority)) at = at->next;
    InsertBefore(at, v);
    v->active = 1;
}

// Looks towards the higher end first, and towards the lower end only if the voice did not move.
// Equal neighbours cause no move.
void Rerank(VxaSoundVoice* v) {
    v->computedPriority = _vxaVoiceSchedPriority(v, sched.listener, sched.rolloff);
    VxaSoundVoice* at = v->next;
    while (at != &sched.active && at->computedPriority < v->computedPriority) at = at->next;
    if (at != v->next) {
        SchedUnlink(v);
        InsertBefore(at, v);
    } else {
        VxaSoundVoice* before = v->previous;
        while (before != &sched.active && before->computedPriority > v->computedPriority)
            before = before->previous;
        if (before != v->previous) {
            SchedUnlink(v);
            InsertBefore(before->next, v);
        }
    }
    v->active = 1;
}

bool IsEEOutput(VxaObjHandle* output) {
    const VxaObjDef* d = output && output->obj ? output->obj->def : nullptr;
    return d && d->id.uuid && VxaUUIDCompare(d->id.uuid, &vxaSPU2OUTPUTID) == 0;
}

// Without a wave nothing changes, even for an active voice. A restart goes through Stop first, so
// the old count leaves the demand before the new one is added.
void Start(VxaSoundVoice* v) {
    if (!v->wave) return;
    if (v->active) Stop(v);
    RankNew(v);
    uint32_t count = v->wave->source.channels;
    // A positional voice on the SPU2 output takes two hardware voices when the speaker
    // configuration reads 4; otherwise the wave's channel count decides.
    if (Positional(v) && IsEEOutput(sched.output)) {
        int ok = 0;
        if (VxaObjHandleGetParamInt32(sched.output, kVxaOutputSpeakerConfig, 0, &ok) == 4 && ok) count = 2;
    }
    v->voiceCount = count;
    sched.demand += int32_t(count);
    ++sched.activeCount;
}

void SchedulingPass() { VxaVoiceSchedUpdate(); }

// Walks one list; false when the callback asked to stop.
bool Walk(VxaSoundVoice* list, bool audibleOnly, VxaVoiceSchedCallback callback, void* data) {
    for (VxaSoundVoice *v = list->next, *next; v != list; v = next) {
        // Fetched before the callback, which may stop the voice and so move it to the idle list.
        next = v->next;
        if (audibleOnly && !v->hardware) continue;
        if (!callback(v, data)) return false;
    }
    return true;
}

}  // namespace

// Gives 0 for a silent voice or a positional one beyond its far distance, whatever its own
// priority. With volume 1, near 10, far 110, distance 60 and rolloff 10, the factor is 50 / (50 x
// 10 + 100), about 0.083; a weight of 0.25 and a priority of 0.5 then give about 0.19.
float _vxaVoiceSchedPriority(const VxaSoundVoice* v, const VxV3d& listener, float rolloff) {
    if (!(v->volume > 0)) return 0;
    float a = 1.0f;
    if (Positional(v)) {
        const float dx = listener.x - v->position.x, dy = listener.y - v->position.y,
                    dz = listener.z - v->position.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < v->farDistance * v->farDistance) {
            const float d = d2 == 0 ? 0 : _vxaApproxSqrt(d2);
            if (!(d < v->nearDistance)) {
                const float u = d - v->nearDistance, range = v->farDistance - v->nearDistance;
                a = v->volume * (range - u) / (u * rolloff + range);
            }
        } else {
            a = 0;
        }
    }
    return a > 0 ? a * (1.0f - v->priorityWeight) + v->priority * v->priorityWeight : 0;
}

int _vxaVoiceSchedModuleOpen() {
    sched = Scheduler{};
    sched.open = 1;
    sched.rolloff = 10.0f;
    InitList(&sched.active);
    InitList(&sched.idle);
    _vxaGvoiceClock = 0;
    sched.lastCount = VxaTimerGetTicks();
    _vxaGvoiceSchedulingPass = &SchedulingPass;
    return VxaSoundVoiceRegister();
}

int _vxaVoiceSchedModuleClose() {
    const int result = VxaSoundVoiceUnregister();
    _vxaGvoiceSchedulingPass = nullptr;
    sched.open = 0;
    sched.output = nullptr;
    return result;
}

int SetVoicePool(VxaObjHandle* output, VxaObjHandle** voices, int32_t count) {
    sched.output = output;
    sched.voices = voices;
    sched.poolSize = count;
    sched.list = VxaEEVoiceList{uint32_t(count < 0 ? 0 : count), voices};
    if (output) VxaObjHandleSetParamPointer(output, kVxaOutputVoiceList, 0, &sched.list);
    return 1;
}

int VxaVoiceSchedAddVoice(VxaSoundVoice* v) {
    v->active = 0;
    v->voiceCount = 0;
    v->hardware = nullptr;
    InsertBefore(sched.idle.next, v);
    return 1;
}

int VxaVoiceSchedSetState(VxaSoundVoice* v, int operation) {
    switch (operation) {
    case kVxaSchedStart: Start(v); return 1;
    case kVxaSchedStop: return Stop(v);
    case kVxaSchedRerank:
        if (v->active) Rerank(v);
        return 1;
    default: return 0;
    }
}

// Stop moves an active voice to the idle list, from which it is then unlinked. The Linked test
// lets a voice already removed pass.
int VxaVoiceSchedRemove(VxaSoundVoice* v) {
    const int count = Stop(v);
    if (Linked(v)) SchedUnlink(v);
    return count;
}

void VxaVoiceSchedUpdate() {
    if (!sched.output) return;
    int ok = 0;
    auto* listenerObj =
        static_cast<VxaObj*>(VxaObjHandleGetParamPointer(sched.output, kVxaOutputListener, 0, &ok));
    if (ok && listenerObj) {
        const auto* l = static_cast<const VxaListener*>(listenerObj->data);
        sched.listener = l->position;
        sched.rolloff = l->rolloff;
    }
    const uint32_t count = VxaTimerGetTicks();
    const uint32_t elapsed = count - sched.lastCount;
    _vxaGvoiceClock += int32_t(float(elapsed) / float(VxaTimerGetRate()) * 1000.0f);
    sched.lastCount = count;

    // With demand 50 and a pool of 48 the shortfall is 2: if the two lowest voices count 1 and 2,
    // both go without hardware (0 < 2, 1 < 2), and the third, at 3 passed, may have it. The pass
    // does not re-rank; it uses the order Start and Rerank left.
    const int32_t short_ = sched.demand - sched.poolSize;
    int32_t passed = 0;
    for (VxaSoundVoice* v = sched.active.next; v != &sched.active; v = v->next) {
        if (passed < short_) {
            if (v->hardware) {
                TakeBack(v);
                v->startTime = uint32_t(_vxaGvoiceClock);
            }
        } else if (!v->hardware) {
            // Voices that lose their hardware come earlier in the list, so theirs is released
            // before a higher one asks for a free voice.
            auto* h = static_cast<VxaObjHandle*>(
                VxaObjHandleGetParamPointer(sched.output, kVxaOutputFreeVoice, 0, &ok));
            if (ok && h) Bind(v, h);
        }
        passed += int32_t(v->voiceCount);
    }
}

void VxaVoiceSchedForAllAudible(VxaVoiceSchedCallback callback, void* data) {
    if (sched.open) Walk(&sched.active, true, callback, data);
}

void VxaVoiceSchedForAll(VxaVoiceSchedCallback callback, void* data) {
    if (sched.open && Walk(&sched.idle, false, callback, data)) Walk(&sched.active, false, callback, data);
}

int32_t VxaVoiceSchedActiveCount() { return sched.activeCount; }
int32_t VxaVoiceSchedDemand() { return sched.demand; }
VxaSoundVoice* VxaVoiceSchedFirstActive() { return VxaVoiceSchedNextActive(&sched.active); }
VxaSoundVoice* VxaVoiceSchedNextActive(VxaSoundVoice* v) {
    return v->next == &sched.active ? nullptr : v->next;
}

}  // namespace ee
