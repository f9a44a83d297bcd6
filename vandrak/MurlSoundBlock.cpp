/*
 * Keeps a strat's looping sounds going as it moves in and out of camera range. Play starts a sound
 * on the block's emitter and links a looping one into loopedVoices, using an entry from a pool
 * that all blocks share. Update moves the block, tests the range and calls Enable, which drops the
 * emitter out of range and triggers the remembered sounds again on return. InitVoiceList must run
 * before the first looping Play, because the free list is empty until then.
 */
#include "MurlSoundBlock.h"

#include "Common/SndEmitter.h"
#include "Common/SndEngine.h"
#include "Common/SndResource.h"
#include "Common/SndVoice.h"
#include "audio.h"
#include "gamedata.h"
#include "ps2/addr.h"
#include "strat.h"
#include "stratmgr.h"

using namespace Ruvo;
using MathLib::Vec3f;

MurlSoundBlock::VoiceEntry MurlSoundBlock::_voiceBlock[kVoiceEntries];
MurlSoundBlock::VoiceEntry* MurlSoundBlock::_lstFreeVoices = nullptr;

namespace {

constexpr uint32_t kNoControl = 0xFFFFFFFF;

// The resource the loader stored for the sound, or null.
ISndResource* ResourceOf(const MurlSound* s) {
    // The sound holds the address of a word, and that word holds the resource's address, so either
    // being 0 means there is nothing to play.
    if (!s || !s->resource) return nullptr;
    const uint32_t word = *FromAddr<const uint32_t>(s->resource);
    return word ? FromAddr<ISndResource>(word) : nullptr;
}

const char* NameOf(const MurlSound* s) { return s && s->name ? FromAddr<const char>(s->name) : nullptr; }

bool IsKind(ISndResource* r, const IInterface& kind) { return r && *r->GetResourceID() == kind; }

CSndCtrlParam* ControlOf(ISndResource* r) {
    return IsKind(r, IID_ISndPrivateControl) ? static_cast<CSndCtrlParam*>(r) : nullptr;
}

// prev holds the address of the link that leads to the entry, either a list head or another
// entry's next. An entry can therefore leave its list without knowing which list it is in.
void Push(MurlSoundBlock::VoiceEntry** head, MurlSoundBlock::VoiceEntry* e) {
    e->next = *head;
    e->prev = head;
    if (*head) (*head)->prev = &e->next;
    *head = e;
}

void Unlink(MurlSoundBlock::VoiceEntry* e) {
    *e->prev = e->next;
    if (e->next) e->next->prev = e->prev;
    e->next = nullptr;
    e->prev = nullptr;
}

// The emitter's voices, one per call of `fn`, until it answers true.
template <class F>
CSndVoice* FindVoice(CSndEmitter* emitter, F&& fn) {
    unsigned cursor = 0;
    ISndInterface* each = nullptr;
    while (emitter->Enumerate(IID_ISndVoice, &cursor, &each)) {
        auto* v = static_cast<CSndVoice*>(each);
        if (v && fn(v)) return v;
    }
    return nullptr;
}

}  // namespace

MurlSoundBlock::MurlSoundBlock(const Vec3f& p) : position(p) {}

// The entries belong to the static pool and outlive the block, so they go back to the free list
// here; otherwise the pool would shrink with each block destroyed.
MurlSoundBlock::~MurlSoundBlock() {
    while (VoiceEntry* e = loopedVoices) {
        e->sound = nullptr;
        Unlink(e);
        Push(&_lstFreeVoices, e);
    }
    ReleaseEmitter();
}

// Relinks all entries without telling the blocks, so no block may still hold looping sounds when
// this runs.
void MurlSoundBlock::InitVoiceList() {
    _lstFreeVoices = nullptr;
    for (VoiceEntry& e : _voiceBlock) {
        e = VoiceEntry{nullptr, nullptr, nullptr};
        Push(&_lstFreeVoices, &e);
    }
}

int MurlSoundBlock::FreeEntries() {
    int n = 0;
    for (const VoiceEntry* e = _lstFreeVoices; e; e = e->next) ++n;
    return n;
}

int MurlSoundBlock::LoopedCount() const {
    int n = 0;
    for (const VoiceEntry* e = loopedVoices; e; e = e->next) ++n;
    return n;
}

bool MurlSoundBlock::Listed(const MurlSound* sound) const {
    for (const VoiceEntry* e = loopedVoices; e; e = e->next)
        if (e->sound == sound) return true;
    return false;
}

// Compares squared distances, which saves a square root: with an outer range of 50 the limit is
// 2500. Without a camera strat it answers false and leaves `in` unwritten, so callers must test
// the result first.
bool MurlSoundBlock::CameraRange(bool* in) const {
    CStratMgr* mgr = GameData.mStratMgr;
    CStrat* camera = mgr ? mgr->Camera() : nullptr;
    if (!camera) return false;
    const Vec3f d = position - camera->mPos.pos.XYZ();
    *in = d.Dot(d) < range.outerRange * range.outerRange;
    return true;
}

void MurlSoundBlock::Play(const MurlSound* sound, float value) {
    ISndResource* r = ResourceOf(sound);
    if (!r || Listed(sound)) return;
    bool loops = false;
    if (IsKind(r, IID_ISndPrivateWave))
        loops = static_cast<CSndWave*>(r)->GetLoopLength(0) != 0;
    else if (IsKind(r, IID_ISndPrivateWaveStream))
        loops = static_cast<CSndWaveStream*>(r)->GetLoopLength(0) != 0;
    else if (CSndCtrlParam* c = ControlOf(r)) {
        _VOICE_PROPERTIES p{};
        loops = c->GetProperties(c->GetIDFromControlName(NameOf(sound)), &p) && (p.flags & 1);
    }
    // A looping sound is remembered before the range test: one started out
    // of range begins when the block comes into range. With the pool used
    // up it still plays, unremembered.
    if (loops) AddToLoopedList(sound);
    bool in;
    // The range is tested here only while there is no emitter; once one exists, Update decides
    // when it goes.
    if (!emitter && CameraRange(&in)) Enable(in);
    if (enabled && EnsureEmitter()) TriggerInternal(r, NameOf(sound), value);
}

void MurlSoundBlock::Play(const MurlSound* sound, const char* trigger) {
    ISndResource* r = ResourceOf(sound);
    if (!r) return;
    bool in;
    if (!emitter && CameraRange(&in)) Enable(in);
    if (enabled && EnsureEmitter()) TriggerInternal(r, trigger, 1.0f);
}

// The value acts only on sounds that are not controls; a control's trigger is played without it. A
// value of 1.0 or more leaves the voice's volume untouched.
void MurlSoundBlock::TriggerInternal(ISndResource* r, const char* trigger, float value) {
    if (CSndCtrlParam* c = ControlOf(r)) {
        CSndVoice* v = nullptr;
        c->Play(c->GetIDFromControlName(trigger), emitter, 0, &v);
        // The voice is not kept, so the reference handed back is released at once.
        if (v) v->Release();
        return;
    }
    CSndVoice* v = emitter->Play(r);
    if (v && value < 1.0f) v->Set(CSndVoice::eVolume, &value);
}

void MurlSoundBlock::Stop(const MurlSound* sound) {
    for (VoiceEntry* e = loopedVoices; e;) {
        // Read before Push, which overwrites e->next with the free list's head.
        VoiceEntry* next = e->next;
        if (e->sound == sound) {
            e->sound = nullptr;
            Unlink(e);
            Push(&_lstFreeVoices, e);
        }
        e = next;
    }
    // The list was cleaned first, so a sound stopped while out of range does not start again on
    // return.
    if (!emitter) return;
    ISndResource* r = ResourceOf(sound);
    if (CSndCtrlParam* c = ControlOf(r))
        c->Stop(c->GetIDFromControlName(NameOf(sound)), 0, nullptr);
    else
        emitter->Stop(r, 0);
}

void MurlSoundBlock::Stop(const MurlSound* sound, const char* trigger) {
    // Only a control has named triggers: any other sound is left alone.
    CSndCtrlParam* c = ControlOf(ResourceOf(sound));
    if (c && emitter) c->Stop(c->GetIDFromControlName(trigger), 0, nullptr);
}

void MurlSoundBlock::SetParameterControl(const MurlSound*, const char*, const char*, float) {}

bool MurlSoundBlock::IsPlaying(const MurlSound* sound) const {
    // A remembered looping sound counts as playing even while the block is out of range and has no
    // emitter.
    if (Listed(sound)) return true;
    if (!emitter) return false;
    ISndResource* r = ResourceOf(sound);
    if (CSndCtrlParam* c = ControlOf(r)) {
        const uint32_t id = c->GetIDFromControlName(NameOf(sound));
        // Without this test, an unknown name would match any voice whose control id holds the same
        // value.
        if (id == kNoControl) return false;
        return FindVoice(emitter, [&](CSndVoice* v) {
                   return v->GetControlID() == id && v->GetState() != CSndVoice::eStopped;
               }) != nullptr;
    }
    const CSndVoice* v = emitter->GetStatus(static_cast<const ISndResource*>(r));
    return v && v->GetState() != CSndVoice::eStopped;
}

bool MurlSoundBlock::IsPlayingAnyNonLooping() const {
    if (!emitter) return false;
    return FindVoice(emitter, [](CSndVoice* v) {
               return !(v->GetFlags() & CSndVoice::eLooping) && v->GetState() != CSndVoice::eStopped;
           }) != nullptr;
}

// Unlike IsPlaying, this does not look at the state, so the voice found through a control may
// already have stopped.
CSndVoice* MurlSoundBlock::GetVoice(const MurlSound* sound) const {
    if (!emitter) return nullptr;
    ISndResource* r = ResourceOf(sound);
    if (CSndCtrlParam* c = ControlOf(r)) {
        const uint32_t id = c->GetIDFromControlName(NameOf(sound));
        if (id == kNoControl) return nullptr;
        return FindVoice(emitter, [&](CSndVoice* v) { return v->GetControlID() == id; });
    }
    return emitter->GetStatus(static_cast<const ISndResource*>(r));
}

void MurlSoundBlock::Update(float dt, const Vec3f& newPosition) {
    // A frame that took no time (the game stopped) gives no speed.
    const Vec3f velocity = dt != 0.0f ? (newPosition - position) * (1.0f / dt) : Vec3f(0, 0, 0);
    // Must follow the velocity, which needs the old position: 0.5 units in 0.1 seconds gives 5
    // units per second.
    position = newPosition;
    bool in;
    if (CameraRange(&in)) Enable(in);
    if (emitter) {
        emitter->Set(eEmitterPosition, &position);
        emitter->Set(eEmitterVelocity, &velocity);
    }
}

void MurlSoundBlock::Enable(bool on) {
    if (!on) {
        // Only the emitter goes; loopedVoices stays as it is, for the restart.
        ReleaseEmitter();
        enabled = false;
        return;
    }
    if (enabled) return;
    // On failure enabled stays false, so the next Update in range tries again.
    if (!EnsureEmitter()) return;
    for (VoiceEntry* e = loopedVoices; e; e = e->next)
        if (e->sound) TriggerInternal(ResourceOf(e->sound), NameOf(e->sound), 1.0f);
    enabled = true;
}

bool MurlSoundBlock::EnsureEmitter() {
    if (!emitter) {
        emitter = static_cast<CSndEmitter*>(CAudio::Instance()->CreateEmitter("Game3D", CSndEmitter::e3D));
        // A new emitter needs the range now, because SetRange reaches only an emitter that already
        // exists.
        if (emitter) emitter->Set(eEmitterRange, &range);
    }
    return emitter != nullptr;
}

void MurlSoundBlock::ReleaseEmitter() {
    if (!emitter) return;
    emitter->Stop(static_cast<ISndResource*>(nullptr), 0);
    emitter->Release();
    emitter = nullptr;
}

void MurlSoundBlock::SetRange(float inner, float outer) {
    range.innerRange = inner;
    range.outerRange = outer;
    if (emitter) emitter->Set(eEmitterRange, &range);
}

bool MurlSoundBlock::AddToLoopedList(const MurlSound* sound) {
    VoiceEntry* e = _lstFreeVoices;
    if (!e) return false;
    // The first free entry's prev is the address of _lstFreeVoices, so unlinking it also advances
    // the free list.
    Unlink(e);
    e->sound = sound;
    Push(&loopedVoices, e);
    return true;
}
