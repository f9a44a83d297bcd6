/*
 * Runs playback from one engine object whose state is a timed event queue and linked lists of
 * players, voices, emitters and parameter controls. Render measures the time since the last tick,
 * moves the listener to the camera and calls Tick, which dispatches due events before it ticks
 * players, active voices and the driver. DispatchEvent turns an event into work on its track: it
 * starts or stops the emitter's buffer, passes on a marker, or queues a recurring item again. The
 * player list and both voice lists hold a reference to their members, so whatever unlinks one must
 * also drop that reference.
 */
#include "SndEngine.h"

#include <new>

#include "SndDriver.h"
#include "SndEmitter.h"
#include "SndFile.h"
#include "SndPlayer.h"
#include "SndPool.h"
#include "SndResource.h"
#include "SndSequencer.h"
#include "SndVoice.h"

namespace Ruvo {

namespace {

CSndEngine* gEngine = nullptr;

template <class T, class... A>
T* Make(A&&... args) {
    // Memory from here belongs to the sound memory manager, so the object must go back through
    // Unmake and not through delete. Null means the allocation failed; the engine checks for that
    // in Initialise.
    void* m = ISndMemory::GetManager()->MemAlloc(sizeof(T), 0);
    return m ? new (m) T(static_cast<A&&>(args)...) : nullptr;
}

template <class T>
void Unmake(T* p) {
    if (!p) return;
    p->~T();
    ISndMemory::GetManager()->MemFree(p, 0);
}

// Calls `fn` on each object of a list, reading the next link first.
template <class T, class F>
void Each(_LIST_ENTRY* head, _LIST_ENTRY T::*link, F fn) {
    for (_LIST_ENTRY *e = head->Flink, *next; e != head; e = next) {
        // With the next link saved, `fn` may unlink or delete the object it is given. The saved
        // neighbour must stay in the list until `fn` returns, or the walk goes on from a stale
        // entry.
        next = e->Flink;
        fn(Containing(e, link));
    }
}

}  // namespace

ISndSystem* ISndSystem::GetInstance(_INTERFACE_DESC* desc) {
    // A null `desc` only looks the engine up. Once an engine exists a new `desc` is ignored, and
    // no reference is added for the caller.
    if (gEngine || !desc) return gEngine;
    // Plain new is used instead of Make because the engine's destructor deletes the memory manager
    // while the engine's own storage is still in use.
    auto* e = new (std::nothrow) CSndEngine;
    if (!e) return nullptr;
    // The pointer is set before Initialise so that code run during start-up can already find the
    // engine. If Initialise fails, the destructor clears it again.
    gEngine = e;
    if (!e->Initialise(desc)) {
        delete e;
        return nullptr;
    }
    return e;
}

CSndEngine::CSndEngine() {
    // The heads must link to themselves before anything can fail, since the destructor walks these
    // lists even after an unsuccessful Initialise.
    for (_LIST_ENTRY* l :
         {&players, &queuedVoices, &activeVoices, &releasedEmitters, &autoReleaseEmitters, &pendingControls})
        InitializeListHead(l);
    queue = Make<CPriorityQueue>();
    resources = Make<CSndRsrcManager>();
    driver = CreateSndDriver(&desc);
}

int CSndEngine::Initialise(_INTERFACE_DESC* d) {
    desc = *d;
    if (!queue || !resources || !driver) return 0;
    queue->Initialise(512);
    return driver->Initialise(desc.objectGuid) > 0 ? 1 : 0;
}

CSndEngine::~CSndEngine() {
    // Teardown runs from users to what they use: voices stop and get their last ticks, then
    // controls and players go, then the driver and the resources. The two managers go last because
    // Unmake still frees through the memory manager.
    StopActiveVoices();
    Reset(true);
    Each(&pendingControls, &CSndParameterControl::link, [](CSndParameterControl* c) { delete c; });
    Each(&players, &ISndPlayer::playerLink, [](ISndPlayer* p) {
        RemoveEntryList(&p->playerLink);
        p->Release();
    });
    if (driver) driver->Release();
    if (resources) resources->ReleaseAll(true);
    Unmake(queue);
    Unmake(resources);
    SafeDeletePoolManagerInstance();
    SafeDeleteMemoryManagerInstance();
    if (gEngine == this) gEngine = nullptr;
}

int CSndEngine::Release() {
    int n = --refCount;
    if (n == 0) delete this;
    return n;
}

void* CSndEngine::GetInterface(const IInterface& id, void* arg) {
    if (id == IID_ISndDriver) return driver;
    if (id == IID_ISndDriver3D) return driver->GetInterface(IID_ISndDriver3D, arg);
    if (id == IID_ISndFileManager) return desc.fileManager;
    if (id == IID_ISndResource) return resources;
    if (id == IID_ISndPlayer && arg) {
        // `arg` points to a name pointer, not to the characters themselves. A player found this
        // way carries a new reference that the caller must release.
        const char* name = *static_cast<const char* const*>(arg);
        for (_LIST_ENTRY* e = players.Flink; e != &players; e = e->Flink) {
            ISndPlayer* p = Containing(e, &ISndPlayer::playerLink);
            if (Util::mstricmp(p->GetName(), name) == 0) {
                p->AddRef();
                return p;
            }
        }
    }
    return nullptr;
}

void* CSndEngine::CreateInterface(const IInterface& id, void* d) {
    if (id == IID_ISndPlayer) {
        CSndPlayer* p = Make<CSndPlayer>();
        if (!p) return nullptr;
        // The list takes its own reference here, which ReleaseInterface or the engine's destructor
        // drops later.
        AddPlayer(p);
        p->Initialise(static_cast<ISndPlayer::_INTERFACE_DESC*>(d));
        // The cast to the interface comes before the pointer turns into void*, so a caller casting
        // back to ISndPlayer gets the right address whatever the order of the base classes.
        return static_cast<ISndPlayer*>(p);
    }
    if (id == IID_ISndEmitter) return CreateEmitter(d, nullptr);
    if (id == IID_ISndVoice) return new CSndVoice;
    if (!(id == IID_ISndBuffer) || !d) return nullptr;
    const uint32_t flags = static_cast<ISndBuffer::_INTERFACE_DESC*>(d)->flags;
    // One budget pays for each buffer, tested in the order stream, 3D, 2D. A buffer with both the
    // stream and the 3D flag costs one stream and no 3D buffer. The buffer overload of
    // ReleaseInterface tests in the same order, so the same budget gets the unit back.
    uint32_t* budget = (flags & ISndBuffer::eStream) ? &desc.streams
                       : (flags & ISndBuffer::e3D)   ? &desc.buffers3D
                       : (flags & ISndBuffer::e2D)   ? &desc.voices2D
                                                     : nullptr;
    if (!budget || *budget == 0) return nullptr;
    ISndBuffer* b = driver->CreateInterface(IID_ISndBuffer, static_cast<ISndBuffer::_INTERFACE_DESC*>(d));
    // The budget is charged only once the driver has delivered, so a failed creation costs
    // nothing.
    if (b) --*budget;
    return b;
}

void CSndEngine::ReleaseInterface(const IInterface& id, ISndInterface* obj) {
    if (!obj) return;
    if (id == IID_ISndPlayer) {
        auto* p = static_cast<ISndPlayer*>(obj);
        RemoveEntryList(&p->playerLink);
        p->Release();
    } else if (id == IID_ISndVoice) {
        obj->Release();
    }
}

void* CSndEngine::CreateEmitter(void* d, ISndPlayer* player) {
    if (!d) return nullptr;
    const auto* desc = static_cast<ISndEmitter::_INTERFACE_DESC*>(d);
    auto* e = new CSndEmitter;
    if (!e) return nullptr;
    e->SetFlags(desc->flags);
    e->SetPriority(desc->priority);
    // Initialise runs only when CreateBuffer succeeds, but the emitter is returned either way, so
    // callers can receive one without a working buffer.
    if (e->CreateBuffer(desc->bufferArg)) e->Initialise();
    e->AssociatePlayer(player);
    return static_cast<ISndEmitter*>(e);
}

void CSndEngine::ReleaseInterface(const IInterface& id, CSndEmitter* e) {
    if (!(id == IID_ISndEmitter) || !e) return;
    // One still sounding is finished by FlushCachedAllocations; the rest go now.
    if (e->IsPlaying()) {
        // The emitter moves here with the reference the caller gave up; FlushCachedAllocations
        // drops it once the buffer reports status 0.
        RemoveEntryList(&e->link);
        InsertTailList(&releasedEmitters, &e->link);
    } else {
        e->Release();
    }
}

void CSndEngine::AddToAutoReleaseList(CSndEmitter* e) {
    // This extra reference keeps the emitter alive until DoAutoRelease answers 0 and
    // FlushCachedAllocations releases it.
    e->AddRef();
    RemoveEntryList(&e->link);
    InsertTailList(&autoReleaseEmitters, &e->link);
}

int CSndEngine::FlushCachedAllocations() {
    int complete = 1;
    Each(&releasedEmitters, &CSndEmitter::link, [&](CSndEmitter* e) {
        // Output and data are detached on every pass, and the status is read afterwards. A buffer
        // that still reports a nonzero status keeps its emitter on the list for the next call and
        // makes the result 0.
        e->SetOutputBuffer(nullptr, false);
        if (auto* b = static_cast<ISndBuffer*>(e->GetInterface(IID_ISndBuffer, nullptr))) {
            b->SetBufferData(nullptr, 0);
            unsigned status = 0;
            b->GetStatus(&status);
            if (status != 0) {
                complete = 0;
                return;
            }
        }
        RemoveEntryList(&e->link);
        // Linking the entry to itself makes a later RemoveEntryList on it harmless, for instance
        // while the emitter is being destroyed.
        InitializeListHead(&e->link);
        e->Release();
    });
    Each(&autoReleaseEmitters, &CSndEmitter::link, [&](CSndEmitter* e) {
        if (e->DoAutoRelease() != 0) {
            complete = 0;
            return;
        }
        RemoveEntryList(&e->link);
        InitializeListHead(&e->link);
        e->Release();
    });
    return complete;
}

ISndBuffer* CSndEngine::StealBuffer(unsigned short priority) {
    CSndEmitter* victim = nullptr;
    Each(&activeVoices, &CSndVoice::sequencerLink, [&](CSndVoice* v) {
        CSndEmitter* owner = v->GetEmitter();
        if (!owner) return;
        Each(owner->Children(), &CSndEmitter::link, [&](CSndEmitter* c) {
            if ((c->Flags() & CSndEmitter::eStreamEmitter) && (!victim || c->Priority() < victim->Priority()))
                victim = c;
        });
    });
    // Only a strictly lower priority gives way. With stream emitters at 10 and 40, a request at 30
    // takes the buffer of the one at 10, while a request at 10 gets null. Among equals the first
    // one found is the candidate.
    if (!victim || victim->Priority() >= priority) return nullptr;
    victim->ReleaseBuffer();
    ISndBuffer::_INTERFACE_DESC d{ISndBuffer::eStream};
    return driver->CreateInterface(IID_ISndBuffer, &d);
}

void CSndEngine::StopActiveVoices(CSndEmitter* emitter, void* resource) {
    Each(&activeVoices, &CSndVoice::sequencerLink, [&](CSndVoice* v) {
        if (v->GetEmitter() != emitter || (resource && v->GetResource() != resource)) return;
        v->Pause(true);
        v->Stop(2);
    });
}

int CSndEngine::EnforceSoundLayering(uint16_t controlFlags, uint16_t layer, unsigned* flags,
                                     CSndVoice* self) {
    for (_LIST_ENTRY* e = activeVoices.Flink; e != &activeVoices; e = e->Flink) {
        CSndVoice* v = Containing(e, &CSndVoice::sequencerLink);
        auto* r = static_cast<ISndResource*>(v->GetResource());
        // Only voices playing a definition count; a single wave or stream in the same layer is
        // passed over. The loop ends at the first match, so at most one voice is stopped.
        if (v == self || !r || !(*r->GetResourceID() == IID_ISndPrivateControl) || v->GetLayerID() != layer)
            continue;
        if (controlFlags & 1)
            *flags |= 0x4000;
        else
            v->Stop(2);
        break;
    }
    return 1;
}

CSndParameterControl* CSndEngine::FindParameterContext(unsigned short id, const ISndParameterTarget* voice) {
    for (_LIST_ENTRY* e = pendingControls.Flink; e != &pendingControls; e = e->Flink) {
        CSndParameterControl* c = Containing(e, &CSndParameterControl::link);
        // A control is identified by the pair of id and voice, so the same parameter can be
        // pending on several voices at once.
        if (c->id == id && c->voice == voice) return c;
    }
    return nullptr;
}

void CSndEngine::ScheduleParameterControls(CSndParameterControl* c) {
    // Unlinking first lets a control that is already pending be scheduled again: it moves to the
    // tail and is not listed twice. Its link must therefore be initialised, even on first use.
    RemoveEntryList(&c->link);
    InsertTailList(&pendingControls, &c->link);
}

void CSndEngine::ApplyParameterControls() {
    // Every control is updated before any is applied, so no voice is changed while other controls
    // still wait for their update. A control is deleted once Apply answers nonzero; the others
    // stay for the next tick.
    Each(&pendingControls, &CSndParameterControl::link, [](CSndParameterControl* c) { c->Update(); });
    Each(&pendingControls, &CSndParameterControl::link, [](CSndParameterControl* c) {
        if (c->Apply()) delete c;
    });
}

void CSndEngine::FlushPendingParameterControls(const ISndParameterTarget* voice) {
    Each(&pendingControls, &CSndParameterControl::link, [voice](CSndParameterControl* c) {
        // Controls hold a bare pointer to their voice, so they have to go before that voice does.
        if (c->voice == voice) delete c;
    });
}

void CSndEngine::StopVoicesPlaying(void* resource) {
    Each(&activeVoices, &CSndVoice::sequencerLink, [&](CSndVoice* v) {
        if (v->GetResource() != resource) return;
        v->Pause(true);
        v->Stop(2);
    });
}

void CSndEngine::ReleaseInterface(const IInterface& id, ISndBuffer* b) {
    if (!(id == IID_ISndBuffer) || !b) return;
    // The flags are read before Release, which may destroy the buffer.
    const uint32_t flags = b->GetFlags();
    ++*((flags & ISndBuffer::eStream) ? &desc.streams
        : (flags & ISndBuffer::e3D)   ? &desc.buffers3D
                                      : &desc.voices2D);
    b->Release();
}

int CSndEngine::Enumerate(const IInterface& id, unsigned* index, ISndInterface** out) {
    if (!out) return 0;
    *out = nullptr;
    unsigned zero = 0;
    unsigned& at = index ? *index : zero;
    _LIST_ENTRY* head = id == IID_ISndPlayer ? &players : id == IID_ISndVoice ? &activeVoices : nullptr;
    if (head) {
        unsigned i = 0;
        for (_LIST_ENTRY* e = head->Flink; e != head; e = e->Flink, ++i) {
            // The cursor is a position counted from the head on each call. With two players,
            // successive calls answer 1, 1 and 0 and leave the cursor at 1, 2 and 0, ready for a
            // new round. A null `index` gives the first entry each time. No reference is added,
            // and changing the list between calls can skip or repeat entries.
            if (i != at) continue;
            *out = head == &players ? static_cast<ISndInterface*>(Containing(e, &ISndPlayer::playerLink))
                                    : static_cast<ISndInterface*>(Containing(e, &CSndVoice::sequencerLink));
            ++at;
            return 1;
        }
    }
    at = 0;
    return 0;
}

void CSndEngine::GetSystemTime(int64_t* t) const {
    *t = desc.timer ? desc.timer->GetTime() : driver->GetTime(0);
}

void CSndEngine::SetTimeOffset(bool now) {
    // With `now` false, the zero tells Render to take its own clock reading as the start, so its
    // first step is 0.
    if (now)
        GetSystemTime(&lastTick);
    else
        lastTick = 0;
}

void CSndEngine::Render(ISndCamera* camera) {
    int64_t now;
    GetSystemTime(&now);
    // Zero means no tick has been timed yet; without this the first step would be the whole clock
    // reading.
    if (lastTick == 0) lastTick = now;
    if (camera) {
        if (CSndDriver3D* l = driver->Listener()) {
            l->SetPosition(camera->GetPosition());
            l->SetVelocity(camera->GetVelocity());
            l->SetOrientation(camera->GetUpVector(), camera->GetForwards());
        }
    }
    Tick(int32_t(now - lastTick));
}

void CSndEngine::Tick(int dt) {
    int64_t now;
    GetSystemTime(&now);
    const int64_t shift = dt;
    for (_LIST_ENTRY* e = players.Flink; e != &players; e = e->Flink) {
        ISndPlayer* p = Containing(e, &ISndPlayer::playerLink);
        // Events of a paused player move on with the clock, so their remaining wait does not
        // shrink. After a step of 20, an event due at 1500 becomes due at 1520. This must come
        // before the dispatch below, or such events could fire during the pause.
        if (p->IsPaused()) queue->AdjustEventTimes(shift, p);
    }
    DispatchEventsUntil(&now, &now);
    FlushCachedAllocations();
    ApplyParameterControls();
    Each(&players, &ISndPlayer::playerLink, [dt](ISndPlayer* p) { p->Tick(dt); });
    Each(&activeVoices, &CSndVoice::sequencerLink, [dt](CSndVoice* v) { v->Tick(dt); });
    driver->Tick(dt);
    // Set last, because marker events dispatched above measure against the previous tick.
    lastTick = now;
}

void CSndEngine::AddPlayer(ISndPlayer* player) {
    player->AddRef();
    InsertTailList(&players, &player->playerLink);
}

void CSndEngine::EnqueueVoice(CSndVoice* v) {
    v->AddRef();
    InsertTailList(&queuedVoices, &v->queueLink);
}

void CSndEngine::RemoveVoiceFromQueueList(CSndVoice* v) {
    RemoveEntryList(&v->queueLink);
    v->Release();
}

CSndVoice* CSndEngine::DequeueVoice(unsigned layer) {
    for (_LIST_ENTRY *e = queuedVoices.Flink, *next; e != &queuedVoices; e = next) {
        next = e->Flink;
        CSndVoice* v = Containing(e, &CSndVoice::queueLink);
        if (v->GetLayerID() != layer) continue;
        RemoveEntryList(e);
        // This drops the queue's reference. A voice that nobody else holds is gone at that point,
        // so the search goes on to the next one in the layer. The voice returned carries no
        // reference for the caller.
        if (v->Release() > 0) return v;
    }
    return nullptr;
}

void CSndEngine::AddVoiceToSequencerList(CSndVoice* v) {
    // The active list keeps the voice alive while it sounds; RemoveVoiceFromSequencerList is the
    // matching release and may destroy the voice.
    v->AddRef();
    InsertTailList(&activeVoices, &v->sequencerLink);
}

void CSndEngine::RemoveVoiceFromSequencerList(CSndVoice* v) {
    RemoveEntryList(&v->sequencerLink);
    v->Release();
}

void CSndEngine::StopActiveVoices() {
    Each(&activeVoices, &CSndVoice::sequencerLink, [](CSndVoice* v) {
        v->Pause(true);
        v->Stop(2);
    });
}

void CSndEngine::StopActiveVoices(ISndPlayer* player) {
    Each(&activeVoices, &CSndVoice::sequencerLink, [player](CSndVoice* v) {
        if (v->GetPlayer() != player) return;
        v->Pause(true);
        v->Stop(2);
    });
}

void CSndEngine::PauseVoices(ISndPlayer* player, bool pause) {
    Each(&activeVoices, &CSndVoice::sequencerLink, [player, pause](CSndVoice* v) {
        if (v->GetPlayer() == player) v->Pause(pause);
    });
}

int CSndEngine::Enqueue(ISndEventItem* item) {
    int64_t now;
    GetSystemTime(&now);
    if (now >= item->time) {
        // Items already due go first, so an event that arrives late does not overtake earlier
        // ones.
        DispatchEventsUntil(&now, &now);
        return DispatchEvent(item);
    }
    return queue->Push(item);
}

int CSndEngine::DispatchEventsUntil(const int64_t*, const int64_t* limit) {
    // Only `limit` is used. The loop ends early when DispatchEvent answers 0, which can come only
    // from a recurring item that could not be pushed back.
    while (ISndEventItem* item = queue->PopIfLessThanOrEqual(limit))
        if (!DispatchEvent(item)) break;
    return 1;
}

int CSndEngine::DispatchEvent(ISndEventItem* item) {
    CSndTrack* track = item->GetTrack();
    CSndVoice* voice = track ? track->voice : nullptr;
    CSndEmitter* emitter = track ? track->emitter : nullptr;
    const TRACK_EVENT* event = track ? static_cast<CSndEventItem*>(item)->event : nullptr;
    int64_t now;
    GetSystemTime(&now);
    switch (item->GetType()) {
    case TRACK_EVENT::eCrossfade: ProcessCrossfadeEvent(item); break;
    case TRACK_EVENT::ePlayVaried:
        if (track && event) {
            // Pitch and volume are drawn before the fall through to ePlay, so the buffer starts
            // with the new values.
            track->paramPitch =
                SelectParameterVariation(event->Field<int16_t>(16), event->Field<int16_t>(18));
            if (voice) voice->UpdateTrackPitch(track);
            track->paramVolume =
                SelectParameterVariation(event->Field<int16_t>(20), event->Field<int16_t>(22));
            if (voice) voice->UpdateTrackVolume(track);
        }
        [[fallthrough]];
    case TRACK_EVENT::ePlay:
        if (emitter) emitter->StartBuffer();
        if (track) track->trackFlags |= CSndTrack::ePlaying | CSndTrack::eDispatched;
        break;
    case TRACK_EVENT::eStop:
        if (track) track->trackFlags &= ~uint16_t(CSndTrack::ePlaying);
        if (emitter) emitter->StopBuffer(0);
        break;
    case TRACK_EVENT::ePitchUpdate:
    case TRACK_EVENT::eVolumeUpdate:
    case TRACK_EVENT::eFilterUpdate:
        // The new time must be set before Enqueue below. With the old one the item would still be
        // due, and Enqueue would dispatch it again at once without end.
        ProcessComplexEvent(item, now);
        if (voice && item->GetType() == TRACK_EVENT::ePitchUpdate) voice->UpdateTrackPitch(track);
        if (voice && item->GetType() == TRACK_EVENT::eVolumeUpdate) voice->UpdateTrackVolume(track);
        // A filter update switches the filter off; this platform's buffers
        // have no filter stage, so it is only described.
        if (voice && item->GetType() == TRACK_EVENT::eFilterUpdate) voice->UpdateTrackFilter(track, false);
        // The item goes back to the queue and keeps its reference, so this path must not reach the
        // Release below, which ends one-shot events.
        return Enqueue(item);
    case TRACK_EVENT::eMarker:
    case TRACK_EVENT::eMarkerToo:
        // The offset is zero or negative as long as the clock runs forward: with the last tick at
        // 1000 and now at 1020, the track gets -20.
        if (track && event) track->HandleMarkerEvent(event, lastTick - now);
        break;
    default: break;
    }
    item->Release();
    return 1;
}

int CSndEngine::ProcessCrossfadeEvent(ISndEventItem*) { return 0; }

int CSndEngine::ProcessComplexEvent(ISndEventItem* item, int64_t now) {
    return ScheduleNextRecurringEvent(item, now);
}

int CSndEngine::ScheduleNextRecurringEvent(ISndEventItem* item, int64_t now) {
    item->time = now + 1000;
    return 1;
}

void CSndEngine::FreeEventsAtOrAfter(CSndTrack* track, int64_t) {
    _LIST_ENTRY* items = track->Items();
    // The time argument is ignored and the track's whole list is emptied. Each item leaves the
    // queue before its release, so the queue is not left pointing at a freed item.
    while (!IsListEmpty(items)) {
        auto* item = static_cast<CSndEventItem*>(Containing(items->Flink, &CSndResource::link));
        queue->Remove(item);
        RemoveEntryList(&item->link);
        InitializeListHead(&item->link);
        item->Release();
    }
}

short CSndEngine::SelectParameterVariation(short lo, short hi) {
    // Equal bounds return early, which also avoids a division by zero in the modulo. With lo -100,
    // hi 100 and a draw of 250, the result is -100 + 250 % 200 = -50.
    if (lo == hi) return lo;
    int r = int(Util::rand());
    return short(lo + r % (hi - lo));
}

int CSndEngine::FlushPendingAllocations() {
    int complete = FlushCachedAllocations();
    bool stopping = false;
    Each(&activeVoices, &CSndVoice::sequencerLink, [&](CSndVoice* v) {
        // A tick of 0 lets a voice move its state on without any time passing. The answer is 1
        // only when no emitter is waiting and no voice is still stopping, so a caller can repeat
        // the call until then.
        v->Tick(0);
        if (v->GetState() == CSndVoice::eStopping) stopping = true;
    });
    driver->Tick(0);
    return complete && !stopping ? 1 : 0;
}

void CSndEngine::Reset(bool release) {
    // Stopping voices get up to nine ticks of zero length to finish; the limit keeps a voice that
    // never ends from hanging the reset.
    for (int n = 0; n < 9 && !IsListEmpty(&activeVoices); ++n) Tick(0);
    FlushCachedAllocations();
    // Resources stay loaded while any voice is active, because voices point straight at what they
    // play.
    if (release && IsListEmpty(&activeVoices)) resources->ReleaseAll(false);
    lastTick = 0;
}

}  // namespace Ruvo
