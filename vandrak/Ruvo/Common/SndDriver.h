// The sound driver as the portable engine sees it: the 3D listener, the
// configuration codes and the driver interface, which each console's link
// implements (Ps2/SndDriverPS2.h: TVSND on the IOP).
#pragma once
#include <cstdint>

#include "SndBuffer.h"
#include "SndCommon.h"
#include "SndEngine.h"
#include "vector.h"

namespace Ruvo {

class ISndResource;

enum eSpeakerMode : int32_t { eSpeakerMono = 0, eSpeakerStereo = 1, eSpeakerMax = 4 };

// Configuration codes of Set and Get.
enum audioCommand : uint32_t {
    eHardwareVoices = 0x80000000,
    e3DBuffers = 0x80100000,
    eStreams = 0x80200000,
    eUnsupported4 = 0x80400000,
    eUnsupported5 = 0x80500000,
    eSpeakerModeCode = 0x80600000,
    eMasterVolume = 0x80700000,
};

// The 3D driver interface: where the listener is and how it faces.
class ISndDriver3D {
public:
    virtual ~ISndDriver3D() = default;
    virtual void* GetInterface(const IInterface& id, void* arg) = 0;
    virtual void SetPosition(const MathLib::Vec3f& p) = 0;
    virtual void SetVelocity(const MathLib::Vec3f& v) = 0;
    virtual void SetOrientation(const MathLib::Vec3f& up, const MathLib::Vec3f& forward) = 0;
    virtual void SetDistanceFactor(float factor) = 0;
    virtual int SetReverb(void* reverb) = 0;
    virtual const MathLib::Vec3f& GetPosition() const = 0;
    virtual const MathLib::Vec3f& GetVelocity() const = 0;
    virtual const MathLib::Vec3f& GetForwards() const = 0;
    virtual const MathLib::Vec3f& GetUpwards() const = 0;
};

class CSndDriver3D : public ISndDriver3D {
public:
    enum eChange : uint32_t { ePosition = 1, eVelocity = 2, eOrientation = 4 };
    void* GetInterface(const IInterface&, void*) override { return nullptr; }
    void SetPosition(const MathLib::Vec3f& p) override;
    void SetVelocity(const MathLib::Vec3f& v) override;
    void SetOrientation(const MathLib::Vec3f& up, const MathLib::Vec3f& forward) override;
    void SetDistanceFactor(float) override {}
    int SetReverb(void*) override { return 0; }
    const MathLib::Vec3f& GetPosition() const override { return position; }
    const MathLib::Vec3f& GetVelocity() const override { return velocity; }
    const MathLib::Vec3f& GetForwards() const override { return forwards; }
    const MathLib::Vec3f& GetUpwards() const override { return up; }

    void Tick();
    uint32_t Changes() const { return changes; }

private:
    uint32_t changes = 0;
    MathLib::Vec3f position{0, 0, 0}, velocity{0, 0, 0}, forwards{0, 0, 0}, up{0, 0, 0};
};

// The driver: made by CreateSndDriver, released by Release.
class ISndDriver {
public:
    virtual void* GetInterface(const IInterface& id, void* arg) = 0;
    virtual void EnableHeadphones(bool) = 0;
    virtual int DownloadImage(ISndResource* image) = 0;
    virtual int DownloadData(void* dest, void* src, unsigned size) = 0;
    virtual const void* GetEffectsImageDescriptor() const = 0;
    virtual int Set(audioCommand code, const void* data) = 0;
    virtual int Get(audioCommand code, void* out) = 0;

    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual int Initialise(const void* objectGuid) = 0;
    virtual void Tick(int dt) = 0;
    virtual ISndBuffer* CreateInterface(const IInterface& id, ISndBuffer::_INTERFACE_DESC* desc) = 0;
    virtual int GetTime(int) const = 0;
    virtual CSndDriver3D* Listener() const = 0;

protected:
    ~ISndDriver() = default;
};

// This console's driver for the engine's description (the engine's copy:
// the driver clamps its counts, which then serve as the engine's live
// budgets); null without memory for it.
ISndDriver* CreateSndDriver(ISndSystem::_INTERFACE_DESC* desc);

}  // namespace Ruvo
