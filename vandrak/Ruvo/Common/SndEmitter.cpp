/*
 * Connects a voice to the driver buffer that sounds it and works out 3D level, pan and pitch.
 * SetFlags comes first, since it makes the 3D context and CreateBuffer picks the buffer kind from
 * the same flags. Set then passes position, velocity, range and head mode to both context and
 * buffer, and the context's methods combine them with the engine's listener. Emitters form a tree
 * through children and link, in which an attached child takes its parent's voice. The engine hands
 * out buffers and takes them back.
 */
#include "SndEmitter.h"

#include <cmath>

#include "SndBuffer.h"
#include "SndDriver.h"
#include "SndEngine.h"
#include "SndResource.h"

namespace Ruvo {

CSndPool<CSndCustom3DContext> CSndCustom3DContext::_pool("CSndCustom3DContext", 256);

namespace {

const CSndDriver3D* Listener() {
    ISndSystem* system = ISndSystem::GetInstance(nullptr);
    return system ? static_cast<const CSndDriver3D*>(system->GetInterface(IID_ISndDriver3D, nullptr))
                  : nullptr;
}

float Length(const MathLib::Vec3f& v) { return std::sqrt(v.Dot(v)); }

}  // namespace

// Fades the gain linearly between the two distances, then converts it to hundredths of a decibel.
// With a range of 10 to 110, a source 60 away has gain 0.5 and returns -602. Without a listener,
// with the mode off or with an empty range it returns 0, full level.
int CSndCustom3DContext::GetAttentuation() const {
    const CSndDriver3D* l = Listener();
    const float range = maxDistance - minDistance;
    if (!l || mode == eOff || !(range > 0)) return 0;
    float d;
    if (mode == eHeadRelative)
        d = Length(position);
    else if (mode == eWorld)
        d = Length(l->GetPosition() - position);
    else
        return 0;
    if (d <= minDistance) return 0;
    const float gain = d < maxDistance ? (maxDistance - d) / range : 0.0f;
    return Math::Linear2Decibels(gain);
}

// Gives each side a level that already includes the distance fade, so adding GetAttentuation would
// count it twice. Modes other than eWorld leave both sides at 0.
void CSndCustom3DContext::GetPan2D(int& left, int& right) const {
    left = right = 0;
    const CSndDriver3D* l = Listener();
    const float range = maxDistance - minDistance;
    if (!l || mode != eWorld || !(range > 0)) return;
    const MathLib::Vec3f v = l->GetPosition() - position;
    const float d = Length(v);
    const float gain = d <= minDistance ? 1.0f : d < maxDistance ? (maxDistance - d) / range : 0.0f;
    // A listener practically on the source has no direction to divide out, so both sides keep 0.
    if (d <= 0.0001f) return;
    const MathLib::Vec3f n = v / d;
    // With unit listener axes p runs from 0 to 2, and 1 is the centre. Only one side is lowered:
    // at p 0.5 and gain 1, left is -602 and right stays 0.
    const float p = n.Dot(l->GetUpwards().Cross(l->GetForwards())) + 1.0f;
    left = Math::Linear2Decibels(p <= 1.0f ? p * gain : gain);
    right = Math::Linear2Decibels(p > 1.0f ? (2.0f - p) * gain : gain);
}

int16_t CSndCustom3DContext::GetDoppler() const {
    const CSndDriver3D* l = Listener();
    auto* engine = static_cast<CSndEngine*>(ISndSystem::GetInstance(nullptr));
    if (!l || !engine || mode != eWorld || stamp == 0) return 0;
    int64_t now;
    engine->GetSystemTime(&now);
    if (now == 0 || now == stamp) return 0;
    const float d0 = Length(position - l->GetPosition());
    const MathLib::Vec3f u = (velocity - l->GetVelocity()) / float(stamp);
    // Relative motion of at most 0.01 on every axis counts as standing still and leaves the pitch
    // alone.
    if (!(std::fabs(u.x) > 0.01f || std::fabs(u.y) > 0.01f || std::fabs(u.z) > 0.01f)) return 0;
    float speed = Length(u);
    const float d1 = Length((position + velocity) - (l->GetPosition() + l->GetVelocity()));
    // Distance now is compared with distance after one velocity step. An approach makes speed
    // negative, which lifts the ratio above 1: -0.44375 gives 0.355/0.1775 = 2, about 4096 or one
    // octave up, while a receding source lowers the pitch.
    if (d1 < d0) speed = -speed;
    const float ratio = 0.355f / (0.355f + 0.4f * speed);
    // An approach at the speed of sound or faster has no finite ratio.
    if (!(ratio > 0.0f) || !std::isfinite(ratio)) return 0;
    // Clamped before narrowing so that an extreme ratio cannot wrap round to the opposite sign.
    return int16_t(RANGE(-32767, Math::RatioToPitch(ratio), 32767));
}

// ---- emitters

CSndPool<CSndEmitter> CSndEmitter::_pool("CSndEmitter", 256);

namespace {
CSndEngine* Engine() { return static_cast<CSndEngine*>(ISndSystem::GetInstance(nullptr)); }
}  // namespace

CSndEmitter::~CSndEmitter() {
    // Harmless when Release has already unlinked the emitter, since a removed entry points at
    // itself.
    RemoveEntryList(&link);
    delete context;
    ReleaseBuffer();
    if (player) player->Release();
}

void* CSndEmitter::GetInterface(const IInterface& id, void*) {
    return id == IID_ISndBuffer ? buffer : nullptr;
}

// When one reference is left the emitter drops off its parent's list. A track-owned one is also
// stopped and handed to the engine, and the caller gets 0 just as after deletion, so a result of 0
// means the pointer must not be used again.
int CSndEmitter::Release() {
    const int n = --refCount;
    if (n == 0) {
        delete this;
        return 0;
    }
    if (n == 1) {
        RemoveEntryList(&link);
        InitializeListHead(&link);
        if (emitterFlags & eTrackOwned) {
            StopBuffer(64);
            if (CSndEngine* e = Engine()) e->ReleaseInterface(IID_ISndEmitter, this);
            return 0;
        }
    }
    return n;
}

int CSndEmitter::Stop(CSndVoice* v, unsigned flags) {
    if (v && v->GetState() != CSndVoice::eStopped) v->Stop(flags);
    return 1;
}

// The voice is asked for its state only once a direct child is found to carry it; a voice not
// among the children reads as stopped.
int CSndEmitter::GetStatus(const CSndVoice* v) const {
    if (!v) return CSndVoice::eStopped;
    for (const _LIST_ENTRY* e = children.Flink; e != &children; e = e->Flink)
        if (Containing(const_cast<_LIST_ENTRY*>(e), &CSndEmitter::link)->voice == v) return v->GetState();
    return CSndVoice::eStopped;
}

CSndVoice* CSndEmitter::Play(ISndResource* resource) {
    CSndEngine* e = Engine();
    if (!resource || !e) return nullptr;
    // Definitions play their controls by name through the definition itself.
    if (*resource->GetResourceID() == IID_ISndPrivateControl) return nullptr;
    auto* v = static_cast<CSndVoice*>(e->CreateInterface(IID_ISndVoice, nullptr));
    if (!v) return nullptr;
    // The voice is started only if Initialise succeeds, but it is returned either way, so a
    // non-null result does not prove that it plays.
    if (v->Initialise(resource, 0xFFFFFFFF, this, player)) v->Play(CSndVoice::eReleaseAtOne);
    return v;
}

int CSndEmitter::Stop(ISndResource* resource, unsigned) {
    if (CSndEngine* e = Engine()) e->StopActiveVoices(this, resource);
    return 1;
}

CSndVoice* CSndEmitter::GetStatus(const ISndResource* resource) const {
    for (const _LIST_ENTRY* e = children.Flink; e != &children; e = e->Flink) {
        CSndVoice* v = Containing(const_cast<_LIST_ENTRY*>(e), &CSndEmitter::link)->voice;
        if (!v) continue;
        // With a resource, the first voice playing it matches whatever its state; with null, the
        // first voice that has not stopped.
        if (resource ? v->GetResource() == resource : v->GetState() != CSndVoice::eStopped) return v;
    }
    return nullptr;
}

// Call repeatedly with the same cursor, starting at 0. With two children it returns 1 twice,
// moving the cursor to 1 and 2, then returns 0 and resets it. A null cursor yields the first child
// each time. The list is walked afresh on every call, so attaching or removing children in between
// shifts the positions.
int CSndEmitter::Enumerate(const IInterface& id, unsigned* cursor, ISndInterface** out) {
    unsigned zero = 0;
    unsigned& at = cursor ? *cursor : zero;
    if (out) *out = nullptr;
    if (id == IID_ISndVoice && out) {
        unsigned i = 0;
        for (_LIST_ENTRY* e = children.Flink; e != &children; e = e->Flink, ++i)
            if (i == at) {
                *out = Containing(e, &CSndEmitter::link)->voice;
                ++at;
                return 1;
            }
    }
    at = 0;
    return 0;
}

// The command fixes what value must point at: a 32-bit mode, two floats for the range (minimum
// first), three for a vector, or a 16-bit priority. Unknown commands return 0 and change nothing.
int CSndEmitter::Set(uint32_t command, const void* value) {
    switch (command) {
    case eEmitterHeadMode: {
        const uint32_t mode = *static_cast<const uint32_t*>(value);
        if (context) context->mode = mode;
        if (buffer) buffer->SetHeadMode(mode);
        return 1;
    }
    case eEmitterRange: {
        const auto* r = static_cast<const float*>(value);
        if (context) {
            context->minDistance = r[0];
            context->maxDistance = r[1];
        }
        if (buffer) buffer->SetRange(MathLib::Vec2f{r[0], r[1]});
        return 1;
    }
    case eEmitterPosition:
    case eEmitterVelocity: {
        const auto* f = static_cast<const float*>(value);
        const MathLib::Vec3f v{f[0], f[1], f[2]};
        if (context) {
            if (command == eEmitterPosition) {
                context->position = v;
                // The time of this update: Doppler reads it.
                if (CSndEngine* e = Engine()) e->GetSystemTime(&context->stamp);
            } else {
                context->velocity = v;
            }
        }
        if (buffer) command == eEmitterPosition ? buffer->SetPosition(v) : buffer->SetVelocity(v);
        return 1;
    }
    case eEmitterPriority: priority = *static_cast<const uint16_t*>(value); return 1;
    default: return 0;
    }
}

int CSndEmitter::Get(uint32_t command, void* value) {
    if (command == 1) return 1;
    if (command == eEmitterPriority) {
        *static_cast<uint16_t*>(value) = priority;
        return 1;
    }
    return 0;
}

bool CSndEmitter::IsPlaying() const {
    if (!buffer) return false;
    // The zero matters, because the base CSndBuffer::GetStatus writes nothing and such a buffer
    // must read as silent.
    unsigned status = 0;
    buffer->GetStatus(&status);
    return status > 0;
}

void CSndEmitter::SetFlags(uint32_t flags) {
    emitterFlags = flags;
    // Once made, the context stays until the emitter is destroyed, even if later flags lack e3D.
    if ((flags & e3D) && !context) context = new CSndCustom3DContext;
}

// Stream emitters get a stream buffer, track-owned ones a plain 2D or 3D buffer, and the rest a
// mixin that can take other buffers' output. With e3D alone the flags are 4 | 16 = 20.
bool CSndEmitter::CreateBuffer(uint16_t arg) {
    const bool is3D = emitterFlags & e3D;
    ISndBuffer::_INTERFACE_DESC d{
        (emitterFlags & eStreamEmitter) ? ISndBuffer::eStream
        : (emitterFlags & eTrackOwned)
            ? (is3D ? ISndBuffer::e3D : ISndBuffer::e2D)
            : (is3D ? ISndBuffer::e3D | ISndBuffer::eMixin : ISndBuffer::e2D | ISndBuffer::eMixin)};
    bufferArg = arg;
    CSndEngine* e = Engine();
    if (!e) return false;
    buffer = static_cast<ISndBuffer*>(e->CreateInterface(IID_ISndBuffer, &d));
    // Only a stream may take over a buffer when the engine has none to give, and this emitter's
    // priority goes with the request; other kinds just fail.
    if (!buffer && (emitterFlags & eStreamEmitter)) buffer = e->StealBuffer(priority);
    return buffer != nullptr;
}

void CSndEmitter::ReleaseBuffer() {
    if (!buffer) return;
    // The buffer goes back through the engine while there is one, and is released directly once
    // the engine is gone. Clearing the pointer keeps a second call from releasing it twice.
    if (CSndEngine* e = Engine())
        e->ReleaseInterface(IID_ISndBuffer, buffer);
    else
        buffer->Release();
    buffer = nullptr;
}

int CSndEmitter::Initialise() {
    if (!buffer) return 1;
    buffer->SetOutputBuffer(nullptr);
    if (emitterFlags & eTrackOwned) {
        buffer->Pause();
        buffer->SetFilter(nullptr);
    }
    return 1;
}

void CSndEmitter::StartBuffer() {
    if (buffer) buffer->Play(playFlags);
}
void CSndEmitter::ResumeBuffer() { StartBuffer(); }
void CSndEmitter::PauseBuffer() {
    if (buffer) buffer->Pause();
}
void CSndEmitter::StopBuffer(unsigned flags) {
    if (buffer) buffer->Stop(flags);
}

void CSndEmitter::SetOutputBuffer(CSndEmitter* output, bool) {
    if (buffer) buffer->SetOutputBuffer(output ? static_cast<CSndBuffer*>(output->buffer) : nullptr);
}

void CSndEmitter::AttachSoundEmitter(CSndEmitter* child) {
    // The reference is added before the child changes lists. Release takes the child off again
    // when its count falls to 1. The voice is copied now, so a later change of this emitter's
    // voice does not reach the child.
    child->AddRef();
    child->voice = voice;
    RemoveEntryList(&child->link);
    InsertTailList(&children, &child->link);
}

void CSndEmitter::AssociatePlayer(ISndPlayer* p) {
    // Null is ignored, so the current player stays until another replaces it or the emitter is
    // destroyed.
    if (!p) return;
    if (player) player->Release();
    player = p;
    p->AddRef();
}

// Only looping or not is kept, in bit 0: a count of 3 acts like 1. It takes effect at the next
// StartBuffer.
void CSndEmitter::SetLoopCount(unsigned count) { playFlags = (playFlags & ~1u) | (count ? 1u : 0u); }

// A buffer that does not loop may play on under the engine's auto-release list for the given
// number of ticks; a looping one would not end by itself, so it only loses the reference. Release
// comes last because it may delete the emitter.
void CSndEmitter::AutoRelease(int ticks) {
    if (buffer && !(buffer->GetFlags() & ISndBuffer::eLooped)) {
        RemoveEntryList(&link);
        InitializeListHead(&link);
        autoReleaseTicks = ticks;
        if (CSndEngine* e = Engine()) e->AddToAutoReleaseList(this);
    }
    Release();
}

int CSndEmitter::DoAutoRelease() {
    // Counts down while the buffer sounds and drops straight to 0 once it is silent: a start of 3
    // gives 2, 1, 0. A negative start moves away from 0, so only silence brings it there.
    autoReleaseTicks = IsPlaying() ? autoReleaseTicks - 1 : 0;
    return autoReleaseTicks;
}

}  // namespace Ruvo
