// Sound resources: the descriptor that names one, the interface every kind
// answers, the shared base that carries a resource's identity, and the
// resource manager that creates, loads, registers and finds them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "SndCommon.h"
#include "SndPool.h"

namespace Ruvo {

class ISndFile;
class ISndDataBank;
class CSndResource;
namespace Riff {
class Parser;
}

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

class ISndResource : public ISndInterface {
public:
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
    // Runs `parser` over the form from memory: in place when the file is
    // memory-resident, else over a copy of the form that the resource keeps.
    // 0 when the copy cannot be made.
    int ParseInMemory(ISndFile* file, _RIFFHEADER& header, Riff::Parser& parser);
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
    const void* MemoryImage() const { return memoryData; }
    uint32_t MemorySize() const { return memorySize; }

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

class CSndRsrcManager final {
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
    // The resource at position `index` of the registration order, or null.
    ISndResource* Registered(unsigned index);
    ISndRsrcCallback* Callback() const { return callback; }

private:
    _LIST_ENTRY resources;
    ISndRsrcCallback* callback = nullptr;
};

// ---- the resource kinds a bank holds

// The format an ADPCM stream carries: the WAVE format and its extension.
struct _ADPCMWAVEFORMAT_TAG {
    tWAVEFORMATEX wfx;
    uint16_t samplesPerBlock;
    uint16_t numCoef;
    int16_t coef[1];  // the first coefficient word
};
static_assert(sizeof(_ADPCMWAVEFORMAT_TAG) == 24);

// Chunk data lie on 2-byte boundaries: the records read in place say so.
#pragma pack(push, 2)
struct _WAVELOOP {
    uint32_t size, type, start, length;
};
struct _WAVESAMPLER {
    uint32_t size;
    uint16_t unityNote;
    int16_t fineTune;
    int32_t attenuation;
    uint32_t options;
    uint32_t loopCount;
    _WAVELOOP loops[1];  // loopCount of them
};
#pragma pack(pop)
static_assert(offsetof(_WAVESAMPLER, loopCount) == 16 && offsetof(_WAVESAMPLER, loops) == 20);
struct _MARKER {
    uint32_t count;
};

class ISndDataBank : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateDataBank; }
    virtual uint32_t GetType() const = 0;  // 0 memory data, 1 streamed from a disc file
    virtual void* GetDataStart() const = 0;
    virtual uint32_t GetDataLength() const = 0;
};

class ISndWave : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateWave; }
    virtual void SetDataStart(void* p) = 0;
    virtual void* GetDataStart() const = 0;
    virtual uint32_t GetDataLength() const = 0;
    virtual uint32_t GetPlayStart() const = 0;
    virtual uint32_t GetPlayLength() const = 0;
    virtual uint32_t GetLoopStart(unsigned index) const = 0;
    virtual uint32_t GetLoopLength(unsigned index) const = 0;
    virtual const tWAVEFORMATEX* GetWaveFormat() const = 0;
    virtual void GetAssociatedData(void** data, unsigned* size) = 0;
};

class ISndWaveStream : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateWaveStream; }
    virtual void SetPlayStart(unsigned start) = 0;
    virtual void* GetDataStart() const = 0;
    virtual uint32_t GetDataLength() const = 0;
    virtual uint32_t GetPlayStart() const = 0;
    virtual uint32_t GetPlayLength() const = 0;
    virtual uint32_t GetLoopStart(unsigned index) const = 0;
    virtual uint32_t GetLoopLength(unsigned index) const = 0;
    virtual const tWAVEFORMATEX* GetWaveFormat() const = 0;
    virtual void GetAssociatedData(void** data, unsigned* size) = 0;
};

class ISndBankContainer : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateBankContainer; }
};
class ISndReverbParam : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateReverb; }
};
class ISndFx : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateFx; }
};
class ISndFxImage : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateFxImage; }
};

// A sample in sound RAM: its format, data, play region, loops and
// associated data.
class CSndWave : public TSndResource<ISndWave> {
public:
    CSndWave() : TSndResource(ISndWave::GetInterfaceID()) {}
    ~CSndWave() override;
    RUVO_POOLED_CLASS
    static CSndPool<CSndWave, CSndResource> _pool;

    void* GetInterface(const IInterface& id, void* arg) override;
    int Load(ISndFile* file, _RIFFHEADER& header) override;
    void RegisterDataBank(ISndDataBank* bank) override;
    void SetDataStart(void* p) override { dataStart = p; }
    void* GetDataStart() const override { return dataStart; }
    uint32_t GetDataLength() const override { return dataLength; }
    uint32_t GetPlayStart() const override { return play.start; }
    uint32_t GetPlayLength() const override { return play.length ? play.length : dataLength; }
    uint32_t GetLoopStart(unsigned index) const override;
    uint32_t GetLoopLength(unsigned index) const override;
    const tWAVEFORMATEX* GetWaveFormat() const override { return format; }
    void GetAssociatedData(void** data, unsigned* size) override;

private:
    // The loop record `index` when the sampler chunk holds it.
    const _WAVELOOP* Loop(unsigned index) const;

    tWAVEFORMATEX* format = nullptr;
    void* dataStart = nullptr;
    uint32_t dataLength = 0;
    struct {
        uint32_t start, length;
    } play{0, 0};
    _WAVESAMPLER* sampler = nullptr;
    uint32_t samplerSize = 0;
    uint32_t flagsAddress = 0;
    _MARKER* markers = nullptr;
    ISndDataBank* dataBank = nullptr;
    void* associatedData = nullptr;
    uint32_t associatedSize = 0;
};

// A sample streamed from a file while it plays.
class CSndWaveStream : public TSndResource<ISndWaveStream> {
public:
    CSndWaveStream() : TSndResource(ISndWaveStream::GetInterfaceID()) {}
    ~CSndWaveStream() override;
    RUVO_POOLED_CLASS
    static CSndPool<CSndWaveStream, CSndResource> _pool;

    void* GetInterface(const IInterface& id, void* arg) override;
    int Load(ISndFile* file, _RIFFHEADER& header) override;
    void RegisterDataBank(ISndDataBank* bank) override;
    void SetPlayStart(unsigned start) override { play.start = start; }
    void* GetDataStart() const override { return dataStart; }
    uint32_t GetDataLength() const override { return dataLength; }
    uint32_t GetPlayStart() const override { return play.start; }
    uint32_t GetPlayLength() const override { return play.length ? play.length : dataLength; }
    uint32_t GetLoopStart(unsigned) const override { return loop.start; }
    uint32_t GetLoopLength(unsigned) const override { return loop.length; }
    const tWAVEFORMATEX* GetWaveFormat() const override { return &format.wfx; }
    void GetAssociatedData(void** data, unsigned* size) override;
    void SetLoopData(ISndFile* file, int size);

private:
    _ADPCMWAVEFORMAT_TAG format;
    void* dataStart = nullptr;
    uint32_t dataLength = 0;
    struct {
        uint32_t start, length;
    } play{0, 0};
    _WAVELOOP loop{0, 0, 0, 0};
    uint32_t flagsWord = 0;
    ISndDataBank* dataBank = nullptr;
    void* associatedData = nullptr;
    uint32_t associatedSize = 0;
};

// One block of sample data shared by waves (memory) or streams (a file).
class CSndDataBank : public TSndResource<ISndDataBank> {
public:
    CSndDataBank() : TSndResource(ISndDataBank::GetInterfaceID()) {}
    RUVO_POOLED_CLASS
    static CSndPool<CSndDataBank, CSndResource> _pool;

    void* GetInterface(const IInterface& id, void* arg) override;
    int Load(ISndFile*, _RIFFHEADER&) override { return 1; }
    int SetDescriptor(_OBJECTDESC* desc) override;
    uint32_t GetType() const override { return bankType; }
    void* GetDataStart() const override;
    uint32_t GetDataLength() const override;

private:
    uint32_t bankType = 0;
};

// A sound bank: the waves, streams and definitions it holds are resources
// of their own, registered and listed here.
class CSndBankContainer : public TSndResource<ISndBankContainer> {
public:
    struct _CONTAINER_HEADER {
        uint8_t bytes[24];
    };

    CSndBankContainer() : TSndResource(ISndBankContainer::GetInterfaceID()) {
        InitializeListHead(&dependencies);
    }
    ~CSndBankContainer() override;
    RUVO_POOLED_CLASS
    static CSndPool<CSndBankContainer, CSndResource> _pool;

    void* GetInterface(const IInterface& id, void* arg) override;
    int Load(ISndFile* file, _RIFFHEADER& header) override;
    void RegisterDataBank(ISndDataBank* bank) override;
    void AddDependancy(ISndResource* res) override;
    const _CONTAINER_HEADER& Header() const { return header; }
    // The resource at position `index` of the dependency list, or null.
    ISndResource* Dependency(unsigned index);

private:
    _CONTAINER_HEADER header{};
    _LIST_ENTRY dependencies;
};

class CSndReverbParam : public TSndResource<ISndReverbParam> {
public:
    struct _SNDREVERBPARAM;
    struct _SNDREVERBINFO;
    CSndReverbParam() : TSndResource(ISndReverbParam::GetInterfaceID()) {}
    RUVO_POOLED_CLASS
    static CSndPool<CSndReverbParam, CSndResource> _pool;

    int Load(ISndFile* file, _RIFFHEADER& header) override;
    virtual const void* GetData() const;
    const void* Information() const { return information; }

private:
    uint8_t* parameters = nullptr;
    uint32_t parametersSize = 0;
    uint8_t* information = nullptr;
};

class CSndFx : public TSndResource<ISndFx> {
public:
    struct Table {
        uint32_t count;
        uint8_t* data;
    };
    CSndFx() : TSndResource(ISndFx::GetInterfaceID()) {}
    RUVO_POOLED_CLASS
    static CSndPool<CSndFx, CSndResource> _pool;

    int Load(ISndFile* file, _RIFFHEADER& header) override;
    virtual uint32_t GetIndex() const { return index; }
    const Table& Tables(int i) const { return tables[i]; }  // "DSPi", "DSPO", "DSPP"

private:
    uint32_t index = 0;
    Table tables[3] = {};
};

class CSndFxImage : public TSndResource<ISndFxImage> {
public:
    CSndFxImage() : TSndResource(ISndFxImage::GetInterfaceID()) { InitializeListHead(&effects); }
    ~CSndFxImage() override;
    RUVO_POOLED_CLASS
    static CSndPool<CSndFxImage, CSndResource> _pool;

    int Load(ISndFile* file, _RIFFHEADER& header) override;
    void AddDependancy(ISndResource* res) override;
    int Enumerate(const IInterface& id, unsigned* index, ISndResource** out) override;
    virtual const void* GetImageTable() const { return imageTable; }
    virtual const void* GetImageData() const { return imageData; }
    virtual uint32_t GetImageSize() const { return imageSize; }

private:
    _LIST_ENTRY effects;
    uint8_t* imageData = nullptr;
    uint32_t imageSize = 0;
    uint8_t* imageTable = nullptr;
};

}  // namespace Ruvo
