// Fuzz target: a sound bank image as the audio front end hands it to Ruvo:
// a memory file over the bytes, loaded through the resource manager with
// the library's own kinds. Every registered resource is then asked what it
// holds, so each reader's bounds are walked, and every control of a sound
// definition plays for a while, so its tracks' events are read and run.
#include <cstdint>
#include <cstring>

#include "Common/SndEngine.h"
#include "Common/SndFile.h"
#include "Common/SndPlayer.h"
#include "Common/SndResource.h"
#include "Common/SndCommon.h"
#include "Common/SndVoice.h"

namespace {

using namespace Ruvo;

CSndRsrcManager* gManager;
CSndEngine* gEngine;
volatile uint8_t gSink;

struct Clock : ISndTimer {
    int now = 1;
    int GetTime() const override { return now; }
} gClock;

// Plays the control, with a parameter set, for two seconds of engine ticks.
void PlayFor(CSndCtrlParam* d, unsigned control) {
    CSndVoice* v = nullptr;
    if (!d->Play(control, nullptr, 0, &v) || !v) return;
    static const _PARAMETER_CONTROL_ENTRY entries[] = {{{32768, 2, 0.0f, 1.0f}, "speed"}};
    const _PARAMETER_CONTROL_DESC pd{1, entries};
    v->SetParameterControl(&pd);
    for (int t = 0; t < 40; ++t) {
        gClock.now += 50;
        gEngine->Tick(50);
    }
    d->Stop(0xFFFFFFFF, CSndVoice::eImmediateStop, nullptr);
    v->Release();
}

void Touch(const void* p, uint32_t size) {
    if (p && size) gSink = gSink ^ static_cast<const uint8_t*>(p)[size - 1];
}

void Inspect(ISndResource* r) {
    const IInterface& kind = *r->GetResourceID();
    if (kind == IID_ISndPrivateWave) {
        auto* w = static_cast<CSndWave*>(r);
        Touch(w->GetDataStart(), w->GetDataLength());
        for (unsigned i = 0; i < 4; ++i) gSink = gSink ^ uint8_t(w->GetLoopStart(i) + w->GetLoopLength(i));
        void* data;
        unsigned size;
        w->GetAssociatedData(&data, &size);
        Touch(data, size);
    } else if (kind == IID_ISndPrivateControl) {
        auto* d = static_cast<CSndCtrlParam*>(r);
        unsigned cursor = 0;
        const char* name = nullptr;
        while (d->EnumerateControls(&cursor, &name)) {
            const unsigned id = d->GetIDFromControlName(name);
            _VOICE_PROPERTIES p;
            d->GetProperties(cursor - 1, &p);
            d->SelectControlVariation(0, cursor - 1);
            d->SelectControlVariation(16, cursor - 1);
            if (const _SOUNDBANK_CONTROL_ENTRY* c = d->Control(cursor - 1))
                if (const _SOUNDBANK_SOUND_ENTRY* s = d->Sound(c->sound))
                    for (unsigned t = 0; t < s->trackCount; ++t)
                        if (const _SOUNDBANK_TRACK_ENTRY* e = d->GetTrackEvents(s->firstTrack, t))
                            gSink = gSink ^ uint8_t(e->events + id);
        }
        for (unsigned i = 0; d->GetDependancy(i); ++i) {}
        for (unsigned c = 0; c < d->ControlCount() && c < 8; ++c) PlayFor(d, c);
    } else if (kind == IID_ISndPrivateFxImage) {
        auto* x = static_cast<CSndFxImage*>(r);
        Touch(x->GetImageData(), x->GetImageSize());
        unsigned at = 0;
        ISndResource* fx;
        while (x->Enumerate(IID_ISndPrivateFx, &at, &fx)) {}
    } else if (kind == IID_ISndPrivateFx) {
        auto* f = static_cast<CSndFx*>(r);
        for (int i = 0; i < 3; ++i) Touch(f->Tables(i).data, f->Tables(i).count * 4);
    } else if (kind == IID_ISndPrivateReverb) {
        Touch(static_cast<CSndReverbParam*>(r)->GetData(), 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ISndSystem::_INTERFACE_DESC desc{&gClock, nullptr, 44, 64, 4, 128, {}};
    gEngine = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
    gManager = gEngine->ResourceManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // Every input starts from the same clock and the same random numbers,
    // whatever the inputs before it played: a finding replays alone.
    gClock.now = 1;
    gEngine->SetTimeOffset(false);
    Util::srand(1);
    // Exactly the input's bytes: a read past them is a fault.
    auto* image = static_cast<uint8_t*>(ISndMemory::GetManager()->MemAlloc(uint32_t(size ? size : 1), 0));
    std::memcpy(image, data, size);
    auto* file = new MemFileWrapper(image, uint32_t(size));
    _OBJECTDESC desc{};
    desc.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoSearch;
    desc.file = file;
    ISndResource* bank = gManager->Load(&desc);
    file->Release();
    for (unsigned i = 0; ISndResource* r = gManager->Registered(i); ++i) Inspect(r);
    if (bank) bank->Release();
    gManager->ReleaseAll(true);
    ISndMemory::GetManager()->MemFree(image, 0);
    return 0;
}
