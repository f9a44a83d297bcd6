// Sound resources: the descriptor that names one, the interface every kind
// answers, the shared base that carries a resource's identity, and the
// resource manager that creates, loads, registers and finds them.
#pragma once
#include <cstdint>

#include "SndCommon.h"
#include "SndPool.h"

namespace Ruvo {

class ISndFile;
class ISndDataBank;
class CSndResource;

// A RIFF element header: `type` is present only for "RIFF" and "LIST".
struct _RIFFHEADER {
    uint32_t id;
    uint32_t size;
    uint32_t type;
};
static_assert(sizeof(_RIFFHEADER) == 12);

constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct _OBJECTDESC {
    enum : uint32_t {
        ePersistent = 0x001,
        eName = 0x002,
        eIdentifier = 0x004,
        eMemory = 0x008,
        eFile = 0x010,
        eFindOnly = 0x020,
        eNoRegister = 0x040,
        eNoSearch = 0x080,  // on a resource: registered without the duplicate test
        eUserValue = 0x100,
        eAll = 0x1FF,
    };
    uint32_t flags;
    char name[256];
    uint8_t identifier[16];
    void* memoryData;
    uint32_t memorySize;
    ISndFile* file;
    uint32_t userValue;
};

class ISndResource {
public:
    virtual void* GetInterface(const IInterface& id, void* arg) = 0;
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual int GetDescriptor(_OBJECTDESC* desc) = 0;
    virtual int SetDescriptor(_OBJECTDESC* desc) = 0;
    virtual int Load(ISndFile* file, _RIFFHEADER& header) = 0;
    virtual void RegisterDataBank(ISndDataBank*) {}
    virtual const IInterface* GetResourceID() = 0;
    virtual int Enumerate(const IInterface&, unsigned*, ISndResource**) { return 0; }
    virtual ~ISndResource() = default;

    // Creates a resource of the file's form type and loads it; null when
    // there is no file, no such kind, or the load fails. `header` may be null.
    static ISndResource* Load(_OBJECTDESC* desc, _RIFFHEADER* header);
};

class CSndResource {
public:
    explicit CSndResource(const IInterface* type);
    virtual ~CSndResource();
    virtual void AddDependancy(ISndResource*) {}
    virtual void* GetInterfaceInternal(const IInterface&, void*) { return nullptr; }

    int GetDescriptorInternal(_OBJECTDESC* desc) const;
    int SetDescriptorInternal(_OBJECTDESC* desc);
    // Copies the whole form (header and body) into a block of its own.
    int Load(ISndFile* file, _RIFFHEADER& header);
    // Chunk readers: a name (cut to what the 256-byte buffer holds) and a
    // 16-byte identifier (a longer chunk is cut, a shorter one zero-filled).
    void SetName(ISndFile* file, int size);
    void SetIdentifier(ISndFile* file, int size);

    ISndResource* Object() {
        return static_cast<ISndResource*>(GetInterfaceInternal(IID_ISndResource, nullptr));
    }
    const char* Name() const { return name.c_str(); }
    uint32_t Flags() const { return flags; }
    int RefCount() const { return refCount; }

    _LIST_ENTRY link;            // pool free list, or the manager's list
    _LIST_ENTRY dependencyLink;  // a container's dependencies

protected:
    int refCount = 1;
    const IInterface* type;
    Util::string name;
    uint32_t flags = 0;
    ISndFile* file = nullptr;
    uint8_t identifier[16] = {};
    void* memoryData = nullptr;
    uint32_t memorySize = 0;
    uint32_t userValue = 0xDEADBEEF;
};

// What every resource class answers alike, over its interface I.
template <class I>
class TSndResource : public I, public CSndResource {
public:
    explicit TSndResource(const IInterface* type) : CSndResource(type) {}
    int AddRef() override { return ++refCount; }
    int Release() override {
        if (--refCount != 0) return refCount;
        delete this;
        return 0;
    }
    int GetDescriptor(_OBJECTDESC* d) override { return GetDescriptorInternal(d); }
    int SetDescriptor(_OBJECTDESC* d) override { return SetDescriptorInternal(d); }
    const IInterface* GetResourceID() override { return type; }
    void* GetInterface(const IInterface& id, void*) override {
        if (id == IID_ISndPrivateResource) return static_cast<CSndResource*>(this);
        return static_cast<ISndResource*>(this);
    }
    void* GetInterfaceInternal(const IInterface& id, void* arg) override { return GetInterface(id, arg); }
};

class ISndRsrcCallback {
public:
    virtual ~ISndRsrcCallback() = default;
    virtual int OnDescriptor(_OBJECTDESC* desc) = 0;
};

// A resource kind: its form types and how to make an empty one. Kinds
// declare themselves with a static object.
struct SndResourceKind {
    SndResourceKind(uint32_t formType, ISndResource* (*create)());
    uint32_t formType;
    ISndResource* (*create)();
    SndResourceKind* next;
};

class CSndRsrcManager {
public:
    CSndRsrcManager();
    ~CSndRsrcManager() = default;

    virtual void* GetInterface(const IInterface&, void*) { return nullptr; }
    virtual ISndResource* Load(_OBJECTDESC* desc);
    virtual int Register(ISndResource* res);
    virtual int UnRegister(ISndResource* res);
    virtual ISndResource* CreateObject(uint32_t formType);
    virtual void ReleaseAll(bool all);
    virtual ISndRsrcCallback* InstallCallback(ISndRsrcCallback* cb);
    virtual void Dump() const {}

    ISndResource* Find(_OBJECTDESC* desc);
    ISndRsrcCallback* Callback() const { return callback; }

private:
    _LIST_ENTRY resources;
    ISndRsrcCallback* callback = nullptr;
};

}  // namespace Ruvo
