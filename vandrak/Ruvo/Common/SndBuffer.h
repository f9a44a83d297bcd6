// The sound buffer interface and the base that every kind of buffer shares
// (on this console: buffer clients, one TVSND voice each, and buffer mixins).
#pragma once
#include <cstddef>
#include <cstdint>

#include "SndCommon.h"
#include "vector.h"

namespace Ruvo {

class CSndDriver;
class CSndBuffer;
class ISndSignal;

// A buffer's filter stage as the voice describes it: mode 1 is off, 2 a
// low-pass at `coefficients`. This platform's buffers have no filter stage.
struct _DSFILTERDESC {
    uint32_t mode;
    uint16_t coefficients[2];
    uint32_t type;
    int16_t parameters[2];
};

// A sound's 3D parameters as buffers read them.
struct _SOUNDBANK_SOUND_3D_PARAMETERS {
    uint8_t other[14];
    uint16_t headMode;
    float minDistance;
    float maxDistance;
    uint8_t tail[16];
};
static_assert(sizeof(_SOUNDBANK_SOUND_3D_PARAMETERS) == 40);
static_assert(offsetof(_SOUNDBANK_SOUND_3D_PARAMETERS, headMode) == 14);
static_assert(offsetof(_SOUNDBANK_SOUND_3D_PARAMETERS, minDistance) == 16);
static_assert(offsetof(_SOUNDBANK_SOUND_3D_PARAMETERS, maxDistance) == 20);
class ISndFile;

// A wave format as buffers read it: channels at byte 2, the rate at byte 4.
struct _DSMIXBINS {
    uint32_t dwMixBinCount;
    const int32_t* lpMixBinVolumePairs;  // {bin, level} pairs
};

class ISndBuffer {
public:
    // The buffer description: its first word is the flags.
    struct _INTERFACE_DESC {
        uint32_t flags;
    };
    enum eFlags : uint32_t { eLooped = 1, e2D = 2, e3D = 4, eStream = 8, eMixin = 16 };
    enum eStatus : uint32_t { ePlaying = 0x100, eLooping = 0x200, eStopping = 0x1000, ePaused = 0x8000 };

    virtual void* GetInterface(const IInterface& id, void* arg) = 0;
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual void SetAssociatedData(void*, unsigned) = 0;
    virtual int Initialise(_INTERFACE_DESC* desc, ISndSignal* signal) = 0;
    virtual void Tick(int dt) = 0;
    virtual void Play(unsigned flags) = 0;
    virtual void Stop(unsigned flags) = 0;
    virtual void SetFormat(const tWAVEFORMATEX* format) = 0;
    virtual void SetOutputBuffer(CSndBuffer* out) = 0;
    virtual void SetHeadroom(int) = 0;
    virtual void SetBufferData(void* data, unsigned size) = 0;
    virtual void SetDataFile(ISndFile* file) = 0;
    virtual void SetCurrentPosition() = 0;
    virtual void SetVolume(int level) = 0;
    virtual void SetPitch(int pitch) = 0;
    virtual void SetFilter(const _DSFILTERDESC*) = 0;
    virtual void SetRange(const MathLib::Vec2f& range) = 0;
    virtual void SetHeadMode(unsigned mode) = 0;
    virtual void SetPosition(const MathLib::Vec3f& p) = 0;
    virtual void SetVelocity(const MathLib::Vec3f& v) = 0;
    virtual void SetPlayRegion(unsigned offset, unsigned length) = 0;
    virtual void SetLoopRegion(unsigned, unsigned) = 0;
    virtual void SetMixbins(const _DSMIXBINS* mixbins) = 0;
    virtual void Pause() = 0;
    virtual void GetStatus(unsigned* status) = 0;
    virtual void Set3DParameters(_SOUNDBANK_SOUND_3D_PARAMETERS*) = 0;
    virtual unsigned GetFlags() const = 0;
    virtual bool IsActive() const = 0;
    virtual bool IsStream() const = 0;

protected:
    ~ISndBuffer() = default;
};

// A buffer's side as a signal processor: pins carry signals between
// processors. No buffer of this platform processes signals.
enum ePinID : int32_t {};
struct _PROCESSORPACKET;
class ISndProcessor {
public:
    virtual ~ISndProcessor() = default;
    virtual void SetSignal(ePinID pin, ISndSignal* signal) = 0;
    virtual ISndSignal* GetSignal(ePinID pin) const = 0;
    virtual void Process(_PROCESSORPACKET* in, _PROCESSORPACKET* out) = 0;
};

class CSndBuffer : public ISndBuffer, public ISndProcessor {
public:
    explicit CSndBuffer(CSndDriver* driver) : driver(driver) { InitializeListHead(&link); }
    virtual ~CSndBuffer() = default;

    void SetSignal(ePinID, ISndSignal*) override {}
    ISndSignal* GetSignal(ePinID) const override { return nullptr; }
    void Process(_PROCESSORPACKET*, _PROCESSORPACKET*) override {}

    void* GetInterface(const IInterface&, void*) override { return nullptr; }
    int AddRef() override { return ++refCount; }
    void SetAssociatedData(void*, unsigned) override {}
    int Initialise(_INTERFACE_DESC*, ISndSignal*) override { return 0; }
    void Tick(int) override {}
    void Play(unsigned) override {}
    void Stop(unsigned) override {}
    void SetFormat(const tWAVEFORMATEX*) override {}
    void SetOutputBuffer(CSndBuffer*) override {}
    void SetHeadroom(int) override {}
    void SetBufferData(void*, unsigned) override {}
    void SetDataFile(ISndFile*) override {}
    void SetCurrentPosition() override {}
    void SetVolume(int) override {}
    void SetPitch(int) override {}
    void SetFilter(const _DSFILTERDESC*) override {}
    void SetRange(const MathLib::Vec2f&) override {}
    void SetHeadMode(unsigned) override {}
    void SetPosition(const MathLib::Vec3f&) override {}
    void SetVelocity(const MathLib::Vec3f&) override {}
    void SetPlayRegion(unsigned, unsigned) override {}
    void SetLoopRegion(unsigned, unsigned) override {}
    void SetMixbins(const _DSMIXBINS*) override {}
    void Pause() override {}
    void GetStatus(unsigned*) override {}
    void Set3DParameters(_SOUNDBANK_SOUND_3D_PARAMETERS*) override {}
    unsigned GetFlags() const override { return flags; }
    bool IsActive() const override { return (status & ePlaying) != 0; }
    bool IsStream() const override { return (flags & eStream) != 0; }

    _LIST_ENTRY link;  // active list, a free list, or a mixin's children

protected:
    int refCount = 1;
    CSndDriver* driver;
    uint32_t status = 0;
    uint32_t flags = 0;
};

inline CSndBuffer* BufferOf(_LIST_ENTRY* link) { return Containing(link, &CSndBuffer::link); }

}  // namespace Ruvo
