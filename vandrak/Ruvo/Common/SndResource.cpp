#include "SndResource.h"

#include <cstring>

#include "SndEngine.h"
#include "SndFile.h"

namespace Ruvo {

namespace {
SndResourceKind* gKinds = nullptr;
constexpr uint32_t kRiff = FourCC("RIFF"), kList = FourCC("LIST");
}  // namespace

SndResourceKind::SndResourceKind(uint32_t formType, ISndResource* (*create)())
    : formType(formType), create(create), next(gKinds) {
    gKinds = this;
}

// ---- the shared base

CSndResource::CSndResource(const IInterface* type) : type(type) {
    InitializeListHead(&link);
    InitializeListHead(&dependencyLink);
}

CSndResource::~CSndResource() {
    RemoveEntryList(&link);
    RemoveEntryList(&dependencyLink);
    if (!(*type == IID_ISndPrivateTrack) && !(*type == IID_ISndPrivateEventItem)) {
        if (memoryData) ISndMemory::GetManager()->MemFree(memoryData, 0);
        if (file) file->Release();
    }
    memoryData = nullptr;
    file = nullptr;
}

int CSndResource::GetDescriptorInternal(_OBJECTDESC* d) const {
    const uint32_t want = d->flags;
    d->flags = flags & (_OBJECTDESC::ePersistent | _OBJECTDESC::eNoSearch);
    auto give = [&](uint32_t bit) {
        if (!(want & bit) || !(flags & bit)) return false;
        d->flags |= bit;
        return true;
    };
    if (give(_OBJECTDESC::eUserValue)) d->userValue = userValue;
    if (give(_OBJECTDESC::eName)) {
        const char* n = name.c_str() ? name.c_str() : "";
        std::strncpy(d->name, n, sizeof d->name - 1);
        d->name[sizeof d->name - 1] = 0;
    }
    if (give(_OBJECTDESC::eIdentifier)) std::memcpy(d->identifier, identifier, sizeof identifier);
    if (give(_OBJECTDESC::eMemory)) {
        d->memoryData = memoryData;
        d->memorySize = memorySize;
    }
    if (give(_OBJECTDESC::eFile)) d->file = file;
    return 1;
}

int CSndResource::SetDescriptorInternal(_OBJECTDESC* d) {
    flags |= d->flags;
    if (d->flags & _OBJECTDESC::eUserValue) userValue = d->userValue;
    if (d->flags & _OBJECTDESC::eName) name.Set(d->name, unsigned(strnlen(d->name, sizeof d->name - 1)));
    if (d->flags & _OBJECTDESC::eIdentifier) std::memcpy(identifier, d->identifier, sizeof identifier);
    if (d->flags & _OBJECTDESC::eMemory) {
        memoryData = d->memoryData;
        memorySize = d->memorySize;
    }
    if (d->flags & _OBJECTDESC::eFile) {
        if (file) file->Release();
        file = d->file;
        if (file) file->AddRef();
    }
    return 1;
}

int CSndResource::Load(ISndFile* f, _RIFFHEADER& header) {
    if (header.size < 4 || header.size > 0x7FFFFFF0u) return 0;
    auto* block = static_cast<uint8_t*>(ISndMemory::GetManager()->MemAlloc(header.size + 8, 0));
    if (!block) return 0;
    if (!f->fread(block + 12, header.size - 4, 1)) {
        ISndMemory::GetManager()->MemFree(block, 0);
        return 0;
    }
    std::memcpy(block, &header, sizeof header);
    if (memoryData) ISndMemory::GetManager()->MemFree(memoryData, 0);
    memoryData = block;
    memorySize = header.size + 8;
    return 1;
}

void CSndResource::SetName(ISndFile* f, int size) {
    char buf[256];
    unsigned n = size < 0 ? 0 : unsigned(size) < sizeof buf ? unsigned(size) : unsigned(sizeof buf);
    if (n) f->fread(buf, n, 1);
    if (unsigned(size) > n) f->fseek(int(unsigned(size) - n), 1);
    unsigned len = unsigned(strnlen(buf, n));
    if (len == sizeof buf) len = sizeof buf - 1;  // no zero: cut to what a name can hold
    name.Set(buf, len);
    flags |= _OBJECTDESC::eName;
}

void CSndResource::SetIdentifier(ISndFile* f, int size) {
    unsigned n = size < 0                             ? 0
                 : unsigned(size) < sizeof identifier ? unsigned(size)
                                                      : unsigned(sizeof identifier);
    std::memset(identifier, 0, sizeof identifier);
    if (n) f->fread(identifier, n, 1);
    if (unsigned(size) > n) f->fseek(int(unsigned(size) - n), 1);
    flags |= _OBJECTDESC::eIdentifier;
}

// ---- loading from a file

ISndResource* ISndResource::Load(_OBJECTDESC* desc, _RIFFHEADER* header) {
    ISndSystem* system = ISndSystem::GetInstance(nullptr);
    ISndFile* file = nullptr;
    if (desc->flags & _OBJECTDESC::eFile) {
        file = desc->file;
        if (file) file->AddRef();
    } else if ((desc->flags & _OBJECTDESC::eName) && system) {
        auto* fm = static_cast<ISndFileManager*>(system->GetInterface(IID_ISndFileManager, nullptr));
        if (fm) file = fm->Open(desc);
    }
    if (!file) return nullptr;
    _RIFFHEADER local;
    if (!header) {
        if (!file->fread(&local, sizeof local, 1) || (local.id != kRiff && local.id != kList)) {
            file->Release();
            return nullptr;
        }
        header = &local;
    }
    auto* manager =
        system ? static_cast<CSndRsrcManager*>(system->GetInterface(IID_ISndResource, nullptr)) : nullptr;
    ISndResource* res = manager ? manager->CreateObject(header->type) : nullptr;
    if (res) {
        if (manager->Callback()) manager->Callback()->OnDescriptor(desc);
        res->SetDescriptor(desc);
        if (res->Load(file, *header) == 0) {
            res->Release();
            res = nullptr;
        }
    }
    file->Release();
    return res;
}

// ---- the manager

namespace {
CSndResource* Part(ISndResource* r) {
    return static_cast<CSndResource*>(r->GetInterface(IID_ISndPrivateResource, nullptr));
}
}  // namespace

CSndRsrcManager::CSndRsrcManager() { InitializeListHead(&resources); }

ISndResource* CSndRsrcManager::CreateObject(uint32_t formType) {
    for (SndResourceKind* k = gKinds; k; k = k->next)
        if (k->formType == formType) return k->create();
    return nullptr;
}

ISndResource* CSndRsrcManager::Find(_OBJECTDESC* desc) {
    _OBJECTDESC have;
    auto each = [&](auto&& match) -> ISndResource* {
        for (_LIST_ENTRY* e = resources.Flink; e != &resources; e = e->Flink) {
            CSndResource* r = Containing(e, &CSndResource::link);
            have.flags = _OBJECTDESC::eAll;
            r->GetDescriptorInternal(&have);
            if (match()) return r->Object();
        }
        return nullptr;
    };
    auto sameImage = [&] {
        return (have.flags & _OBJECTDESC::eMemory) && have.memoryData == desc->memoryData &&
               have.memorySize == desc->memorySize;
    };
    auto userValueFits = [&] {
        return !((have.flags & _OBJECTDESC::eUserValue) && (desc->flags & _OBJECTDESC::eUserValue)) ||
               have.userValue == desc->userValue;
    };
    if (desc->flags & _OBJECTDESC::eFile) {
        if (!(desc->flags & _OBJECTDESC::eMemory)) return nullptr;
        return each([&] { return (have.flags & _OBJECTDESC::eFile) && sameImage(); });
    }
    if (desc->flags & _OBJECTDESC::eMemory) return each(sameImage);
    if (desc->flags & _OBJECTDESC::eName) {
        char asked[sizeof desc->name];
        std::memcpy(asked, desc->name, sizeof asked);
        if (callback) callback->OnDescriptor(desc);
        desc->name[sizeof desc->name - 1] = 0;
        ISndResource* r = each([&] {
            return (have.flags & _OBJECTDESC::eName) && Util::mstricmp(have.name, desc->name) == 0 &&
                   userValueFits();
        });
        if (!r) std::memcpy(desc->name, asked, sizeof asked);
        return r;
    }
    if (desc->flags & _OBJECTDESC::eIdentifier)
        return each([&] {
            return (have.flags & _OBJECTDESC::eIdentifier) &&
                   std::memcmp(have.identifier, desc->identifier, 8) == 0 && userValueFits();
        });
    return nullptr;
}

ISndResource* CSndRsrcManager::Load(_OBJECTDESC* desc) {
    const uint32_t f = desc->flags;
    bool search;
    if (f & _OBJECTDESC::eFile) {
        search = !(f & _OBJECTDESC::eNoSearch) && desc->file && desc->file->GetMethod() == 2;
    } else if (f & (_OBJECTDESC::eMemory | _OBJECTDESC::eName)) {
        search = !(f & _OBJECTDESC::eNoSearch);
    } else if (f & _OBJECTDESC::eIdentifier) {
        if (f & _OBJECTDESC::eNoSearch) return nullptr;
        ISndResource* r = Find(desc);
        if (r) r->AddRef();
        return r;
    } else {
        return nullptr;
    }
    if (search) {
        if (ISndResource* r = Find(desc)) {
            r->AddRef();
            return r;
        }
    }
    if (f & _OBJECTDESC::eFindOnly) return nullptr;
    ISndResource* r = ISndResource::Load(desc, nullptr);
    if (!(f & _OBJECTDESC::eNoRegister)) Register(r);
    return r;
}

int CSndRsrcManager::Register(ISndResource* res) {
    if (!res) return 0;
    static _OBJECTDESC d;
    d.flags = _OBJECTDESC::eAll;
    res->GetDescriptor(&d);
    if (!(d.flags & _OBJECTDESC::eNoSearch) && Find(&d)) return 0;
    CSndResource* part = Part(res);
    RemoveEntryList(&part->link);
    InsertTailList(&resources, &part->link);
    res->AddRef();
    return 1;
}

int CSndRsrcManager::UnRegister(ISndResource* res) {
    if (!res) return 0;
    RemoveEntryList(&Part(res)->link);
    res->Release();
    return 1;
}

void CSndRsrcManager::ReleaseAll(bool all) {
    if (!all) {
        for (_LIST_ENTRY *e = resources.Flink, *next; e != &resources; e = next) {
            next = e->Flink;
            CSndResource* r = Containing(e, &CSndResource::link);
            if (!(r->Flags() & _OBJECTDESC::ePersistent)) r->Object()->Release();
        }
        return;
    }
    while (!IsListEmpty(&resources))
        for (_LIST_ENTRY *e = resources.Flink, *next; e != &resources; e = next) {
            next = e->Flink;
            Containing(e, &CSndResource::link)->Object()->Release();
        }
}

ISndRsrcCallback* CSndRsrcManager::InstallCallback(ISndRsrcCallback* cb) {
    ISndRsrcCallback* old = callback;
    callback = cb;
    return old;
}

}  // namespace Ruvo
