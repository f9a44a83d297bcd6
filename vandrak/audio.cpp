/*
 * Runs the sound system and ties each loaded sound bank to a memory layer from -4 to 4, so that a
 * whole layer can be freed at once. The stream manager's hooks drive it: SetMemoryLayer saves the
 * allocator state, AllocSPUMemory takes sound memory, LoadSoundBank parses and patches a bank, and
 * FreeSPUMemory drops the layer's resources and restores the saved state. A fixed set of list
 * nodes moves between a free list and the layer lists to record what each layer holds. Until Init
 * succeeds the system pointer is null, and the public operations do nothing or return zero.
 */
#include "audio.h"

#include <new>

#include "Common/SndEmitter.h"
#include "Common/SndEngine.h"
#include "Common/SndFile.h"
#include "Common/SndPlayer.h"
#include "Common/SndResource.h"
#include "Common/SndVoice.h"
#include "MurlSoundBlock.h"
#include "Ps2/SndDriverPS2.h"
#include "debugprint.h"
#include "gamedata.h"
#include "ps2/addr.h"
#include "strat.h"
#include "stratmgr.h"

using namespace Ruvo;

namespace {

GameTimer myGameTimer;

CSndRsrcManager* Manager(ISndSystem* system) {
    return static_cast<CSndRsrcManager*>(system->GetInterface(IID_ISndResource, nullptr));
}

CSndResource* Part(ISndResource* r) {
    return static_cast<CSndResource*>(r->GetInterface(IID_ISndPrivateResource, nullptr));
}

bool IsRegistered(ISndResource* r) {
    // An entry linked to itself is in no list, so it counts as unregistered.
    CSndResource* p = Part(r);
    return p->link.Flink != &p->link;
}

// What a resource holds as resources of their own: a bank's nested waves,
// streams and definitions, and a definition's embedded waves and streams.
template <class F>
void EachNested(ISndResource* r, F&& fn) {
    const IInterface& kind = *r->GetResourceID();
    if (kind == IID_ISndPrivateBankContainer) {
        auto* bank = static_cast<CSndBankContainer*>(r);
        // Dependency returns null past the last index, which ends the loop.
        for (unsigned i = 0; ISndResource* d = bank->Dependency(i); ++i) fn(d);
    } else if (kind == IID_ISndPrivateControl) {
        auto* def = static_cast<CSndCtrlParam*>(r);
        for (unsigned i = 0; ISndResource* d = def->Dependency(i); ++i) fn(d);
    }
}

// Stops the voices playing `r` or anything nested in it.
void StopVoices(CSndEngine* engine, ISndResource* r) {
    engine->StopVoicesPlaying(r);
    EachNested(r, [&](ISndResource* d) { StopVoices(engine, d); });
}

// Unregisters what `r` holds, deepest first: nested resources point into the
// image the layer frees.
void UnregisterNested(CSndRsrcManager* m, ISndResource* r) {
    // The nested resources are gathered before any is unregistered, so the walk does not run over
    // a holder that is being changed.
    ISndResource* held[256];
    unsigned n = 0;
    EachNested(r, [&](ISndResource* d) {
        if (n < 256) held[n++] = d;
    });
    for (unsigned i = 0; i < n; ++i) {
        // The extra reference keeps the resource alive through the recursion and UnRegister, since
        // it is still read in between.
        held[i]->AddRef();
        UnregisterNested(m, held[i]);
        if (IsRegistered(held[i])) m->UnRegister(held[i]);
        held[i]->Release();
    }
}

// A stream's file as Ruvo reads it: the WAD's asynchronous disc file.
class AsyncSndFile : public ISndFile {
public:
    // Holds a reference on the disc file for as long as this object lives; the destructor gives it
    // back.
    explicit AsyncSndFile(AsyncFileWrapper* f) : file(f) { file->AddRef(); }
    ~AsyncSndFile() override { file->Release(); }
    void* GetInterface(const IInterface&, void*) override { return nullptr; }
    int AddRef() override { return ++refs; }
    int Release() override {
        if (--refs) return refs;
        delete this;
        return 0;
    }
    int GetMethod() const override { return 1; }
    unsigned GetHandle() const override { return unsigned(file->GetHandle()); }

private:
    AsyncFileWrapper* file;
    int refs = 1;
};

}  // namespace

CAudio* CAudio::_instance = nullptr;

CAudio* CAudio::Instance() {
    if (!_instance) _instance = new CAudio;
    return _instance;
}

CAudio::CAudio() {
    for (auto& s : layerState) s = {0, 0};
    // Each node starts as an empty circular list, linked to itself. List heads and entries share
    // this form, so linking and unlinking need no null checks.
    for (ResourceNode& n : resourceNodes) n = {&n, &n, nullptr};
    for (ResourceNode& n : layerResources) n = {&n, &n, nullptr};
}

void CAudio::Unlink(ResourceNode* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n->prev = n;
}

// Adds at the tail. The node must already be out of any other list, because its old neighbours are
// not updated.
void CAudio::Append(ResourceNode* head, ResourceNode* n) {
    n->prev = head->prev;
    n->next = head;
    head->prev->next = n;
    head->prev = n;
}

int CAudio::Count(const ResourceNode* head) {
    int n = 0;
    for (const ResourceNode* e = head->next; e != head; e = e->next) ++n;
    return n;
}

// Node 0 is the head of the free list and never holds a resource, which leaves kNodes - 1 usable
// nodes.
int CAudio::FreeNodes() const { return Count(&resourceNodes[0]); }
// Adding 4 maps layers -4 to 4 onto indices 0 to 8.
int CAudio::LayerCount(int layer) const { return Count(&layerResources[layer + 4]); }

int CAudio::Init() {
    ISndSystem::_INTERFACE_DESC desc{&myGameTimer, nullptr, 44, 64, 4, 128, {}};
    system = ISndSystem::GetInstance(&desc);
    if (!system) {
        printfRedirector("Failed to initialise sound system\n");
        return 0;
    }
    auto* driver = static_cast<CSndDriver*>(system->GetInterface(IID_ISndDriver, nullptr));
    if (!driver || !driver->DownloadImage(nullptr)) {
        // Shutdown clears the system pointer, so later calls see the failed start as no sound
        // system.
        Shutdown();
        printfRedirector("SoundError: TVSND not loaded or incorrect version\n");
        return 0;
    }
    MurlSoundBlock::InitVoiceList();
    // A start after a shutdown begins with the lists as constructed.
    for (ResourceNode& n : resourceNodes) n = {&n, &n, nullptr};
    for (ResourceNode& n : layerResources) n = {&n, &n, nullptr};
    for (int i = 1; i < kNodes; ++i) Append(&resourceNodes[0], &resourceNodes[i]);
    return 1;
}

void CAudio::Shutdown() {
    if (system) system->Release();
    system = nullptr;
}

void CAudio::Pause(bool pause) {
    if (!system) return;
    unsigned cookie = 0;
    ISndInterface* each = nullptr;
    while (system->Enumerate(IID_ISndPlayer, &cookie, &each)) {
        auto* player = static_cast<ISndPlayer*>(each->GetInterface(IID_ISndPlayer, nullptr));
        // The player named Frontend is skipped, so its sounds keep their state while the others
        // pause or resume.
        if (!player || Util::mstricmp(player->GetName(), "Frontend") == 0) continue;
        player->Pause(pause);
    }
}

void CAudio::Update(MathLib::Matrix*) {
    if (!system) return;
    CStratMgr* mgr = GameData.mStratMgr;
    CStrat* camera = mgr ? mgr->Camera() : nullptr;
    if (!camera) {
        // Rendering still runs each update without a camera, just with no listener.
        system->Render(nullptr);
        return;
    }
    MathLib::Matrix m;
    camera->GetMatrix(m, camera->mPos);
    AudioCamera listener;
    listener.position = camera->mPos.pos.XYZ();
    listener.velocity = MathLib::Vec3f(0, 0, 0);
    // Row 2 of the camera matrix is its forward axis and row 1 its up axis.
    listener.forwards = MathLib::Vec3f(m.m[2][0], m.m[2][1], m.m[2][2]);
    listener.up = MathLib::Vec3f(m.m[1][0], m.m[1][1], m.m[1][2]);
    system->Render(&listener);
}

void CAudio::SetMasterVolume(float volume) {
    if (!system) return;
    auto* driver = static_cast<CSndDriver*>(system->GetInterface(IID_ISndDriver, nullptr));
    if (driver) driver->Set(eMasterVolume, &volume);
}

// Call this before allocating for a layer: the state saved here is what FreeSPUMemory goes back
// to. Layers 0 and up allocate from the bottom of sound memory, negative ones from the top. The
// direction is set first so that the saved state belongs to it.
void CAudio::SetMemoryLayer(int layer) {
    if (!system || layer < -4 || layer > 4) return;
    ISndMemory* m = ISndMemory::GetManager();
    const auto wanted = layer >= 0 ? ISndMemory::eFromBottom : ISndMemory::eFromTop;
    if (m->GetDirection() != wanted) m->SetDirection(wanted);
    layerState[layer + 4] = m->GetState();
}

// The first argument is ignored; the direction is the one SetMemoryLayer last chose. Returns 0
// without a system or for a zero size.
unsigned CAudio::AllocSPUMemory(unsigned, unsigned size) {
    if (!system || size == 0) return 0;
    return ToAddr(ISndMemory::GetManager()->MemAlloc(size, 1));
}

void CAudio::FreeSPUMemory(int layer) {
    if (!system || layer < -4 || layer > 4) return;
    auto* engine = static_cast<CSndEngine*>(system);
    ResourceNode* head = &layerResources[layer + 4];
    // Voices still playing what the layer holds stop before it goes.
    for (ResourceNode* n = head->next; n != head; n = n->next)
        if (n->resource) StopVoices(engine, n->resource);
    // Repeats until the system reports that nothing is pending, so no queued allocation work is
    // left when the resources are released.
    while (!system->FlushPendingAllocations()) {}
    CSndRsrcManager* manager = Manager(system);
    while (head->next != head) {
        ResourceNode* n = head->next;
        Unlink(n);
        if (n->resource) {
            // Nested resources leave the manager before their holder, while the holder can still
            // list them.
            UnregisterNested(manager, n->resource);
            manager->UnRegister(n->resource);
            n->resource->Release();
            n->resource = nullptr;
        }
        Append(&resourceNodes[0], n);
    }
    ISndMemory::CState& saved = layerState[layer + 4];
    // Both ends are zero until SetMemoryLayer has saved a state for this layer; restoring that
    // would reset the allocator to nothing.
    if (saved.bottom && saved.top) {
        ISndMemory* m = ISndMemory::GetManager();
        m->SetDirection(layer > 0    ? ISndMemory::eFromBottom
                        : layer == 0 ? ISndMemory::ePoolDirection
                                     : ISndMemory::eFromTop);
        m->RestoreState(saved);
    }
}

ISndResource* CAudio::LoadFromMemory(unsigned char* data, int layer) {
    if (!system || !data) return nullptr;
    // The size field at offset 4 leaves out the 8 bytes in front of the data, so a field of 1000
    // means an image of 1008 bytes.
    uint32_t size;
    Util::memcpy(&size, data + 4, 4);
    auto* wrapper = new MemFileWrapper(data, size + 8);
    static _OBJECTDESC desc;
    desc = _OBJECTDESC{};
    desc.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoSearch | _OBJECTDESC::eUserValue;
    desc.file = wrapper;
    desc.userValue = uint32_t(layer);
    ISndResource* r = Manager(system)->Load(&desc);
    // Patch uses this range to recognise streams inside the image, so PatchResource must run
    // before another bank is loaded.
    loadedImage = data;
    loadedSize = size + 8;
    if (r) {
        // The resource's descriptor is replaced so that it no longer names the memory wrapper,
        // which is released just below.
        desc.flags = _OBJECTDESC::eFile;
        desc.file = nullptr;
        r->SetDescriptor(&desc);
    }
    wrapper->Release();
    return r;
}

// Walks the resource and everything nested in it. Waves get spuBase as their data start, unless it
// is zero. Streams on disc are moved by whole sectors of 2048 bytes: sector 10 adds 20480 to the
// play start.
void CAudio::Patch(ISndResource* r, unsigned spuBase, unsigned streamSector, ISndFile* file,
                   const uint8_t* image, uint32_t imageSize) {
    const IInterface& kind = *r->GetResourceID();
    if (kind == IID_ISndPrivateWave) {
        if (spuBase) static_cast<CSndWave*>(r)->SetDataStart(FromAddr<void>(spuBase));
    } else if (kind == IID_ISndPrivateWaveStream) {
        auto* s = static_cast<CSndWaveStream*>(r);
        // A play start inside the bank image is that image's own data (no
        // "strm"): it is not a place on the disc to move by sectors.
        const uint32_t start = s->GetPlayStart();
        // The lower bound is tested first because the subtraction is unsigned and would wrap for a
        // start below the image.
        const bool inImage = image && start >= ToAddr(image) && start - ToAddr(image) < imageSize;
        if (!inImage) s->SetPlayStart(start + streamSector * 2048);
        static _OBJECTDESC d;
        d = _OBJECTDESC{};
        d.flags = _OBJECTDESC::eFile;
        d.file = file;
        if (!inImage) s->SetDescriptor(&d);
    }
    EachNested(r, [&](ISndResource* n) { Patch(n, spuBase, streamSector, file, image, imageSize); });
}

// Files the resource under its layer, then patches its addresses. With a zero spuBase it is
// patched but joins no layer, so FreeSPUMemory will not release it. When it returns false for lack
// of a node, the resource has been released and the caller must not use it.
bool CAudio::PatchResource(ISndResource* r, unsigned spuBase, int layer, unsigned streamSector,
                           ISndFile* file) {
    if (!system || !r || layer < -4 || layer > 4) return false;
    if (spuBase) {
        ResourceNode* n = resourceNodes[0].next;
        if (n == &resourceNodes[0]) {
            // Every node is in use: the resource cannot be freed with its
            // layer, so it is not kept.
            CSndRsrcManager* m = Manager(system);
            UnregisterNested(m, r);
            if (IsRegistered(r)) m->UnRegister(r);
            r->Release();
            return false;
        }
        Unlink(n);
        n->resource = r;
        Append(&layerResources[layer + 4], n);
    }
    Patch(r, spuBase, streamSector, file, loadedImage, loadedSize);
    return true;
}

ISndEmitter* CAudio::CreateEmitter(const char* playerName, unsigned flags) {
    if (!system) return nullptr;
    ISndPlayer::_INTERFACE_DESC pd{playerName};
    auto* player = static_cast<ISndPlayer*>(system->GetInterface(IID_ISndPlayer, &pd));
    // A player of this name is reused if there is one, so emitters with the same player name share
    // it.
    if (!player) player = static_cast<ISndPlayer*>(system->CreateInterface(IID_ISndPlayer, &pd));
    if (!player) return nullptr;
    ISndEmitter::_INTERFACE_DESC ed{flags, 1, 0};
    auto* e = static_cast<ISndEmitter*>(player->CreateInterface(IID_ISndEmitter, &ed));
    player->Release();
    return e;
}

// ---- the stream manager's hooks

void CAudioStreamServices::SetMemoryLayer(int slot) { CAudio::Instance()->SetMemoryLayer(slot); }

u32 CAudioStreamServices::AllocSPUMemory(u32 direction, u32 size) {
    return CAudio::Instance()->AllocSPUMemory(direction, size);
}

void CAudioStreamServices::FreeSPUMemory(int slot) { CAudio::Instance()->FreeSPUMemory(slot); }

u32 CAudioStreamServices::LoadSoundBank(void* bank, int slot, u32 soundAddress, u32 streamSector,
                                        AsyncFileWrapper* file) {
    CAudio* audio = CAudio::Instance();
    ISndResource* r = audio->LoadFromMemory(static_cast<unsigned char*>(bank), slot);
    if (!r) return 0;
    ISndFile* f = file ? new AsyncSndFile(file) : nullptr;
    const bool kept = audio->PatchResource(r, soundAddress, slot, streamSector, f);
    // Drops the reference from construction; from here the file lives only through references
    // taken during patching.
    if (f) f->Release();
    // The resource's address serves as the bank's handle, and 0 means that it was not loaded or
    // not kept.
    return kept ? ToAddr(r) : 0;
}
