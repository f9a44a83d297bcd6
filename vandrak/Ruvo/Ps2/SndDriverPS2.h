// Ruvo's link to TVSND, the IOP sound driver: binding and start-up, voice
// and stream allocation, sample downloads into sound RAM, and one batch of
// voice changes sent without waiting once a frame.
#pragma once
#include <cstdint>

#include "../Common/SndCommon.h"
#include "../Common/SndEngine.h"
#include "SndBufferPS2.h"
#include "tvsnd_protocol.h"
#include "vector.h"

namespace Ruvo {

class ISndResource;
class CSndBufferClient;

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

class CSndDriver3D {
public:
    enum eChange : uint32_t { ePosition = 1, eVelocity = 2, eOrientation = 4 };
    virtual ~CSndDriver3D() = default;
    virtual void* GetInterface(const IInterface&, void*) { return nullptr; }
    virtual void SetPosition(const MathLib::Vec3f& p);
    virtual void SetVelocity(const MathLib::Vec3f& v);
    virtual void SetOrientation(const MathLib::Vec3f& up, const MathLib::Vec3f& forward);
    virtual void SetDistanceFactor(float) {}
    virtual int SetReverb(void*) { return 0; }
    virtual const MathLib::Vec3f& GetPosition() const { return position; }
    virtual const MathLib::Vec3f& GetVelocity() const { return velocity; }
    virtual const MathLib::Vec3f& GetForwards() const { return forwards; }
    virtual const MathLib::Vec3f& GetUpwards() const { return up; }

    void Tick();
    uint32_t Changes() const { return changes; }

private:
    uint32_t changes = 0;
    MathLib::Vec3f position{0, 0, 0}, velocity{0, 0, 0}, forwards{0, 0, 0}, up{0, 0, 0};
};

class CSndDriver final {
public:
    enum eMode { eWait = 0, eNoWait = 1 };
    static constexpr uint32_t kSendBufferSize = 8192;
    static constexpr uint32_t kReplySize = 832;
    static constexpr uint32_t kTransferChunk = 32768;

    // `desc` is the engine's copy of its description: its counts are
    // clamped here and serve as the engine's live budgets.
    explicit CSndDriver(ISndSystem::_INTERFACE_DESC* desc);
    ~CSndDriver();

    virtual void* GetInterface(const IInterface& id, void* arg);
    virtual void EnableHeadphones(bool) {}
    virtual int DownloadImage(ISndResource* image);
    virtual int DownloadData(void* dest, void* src, unsigned size);
    virtual const void* GetEffectsImageDescriptor() const { return nullptr; }
    virtual int Set(audioCommand code, const void* data);
    virtual int Get(audioCommand code, void* out);

    int AddRef() { return ++refCount; }
    int Release();
    int Initialise(const void* objectGuid);
    void Tick(int dt);
    ISndBuffer* CreateInterface(const IInterface& id, ISndBuffer::_INTERFACE_DESC* desc);
    void AddToFreeList(_LIST_ENTRY* link, bool stream);
    int GetVoiceStatus(unsigned handle, unsigned& status);
    int GetTime(int) const;
    CSndDriver3D* Listener() const { return listener; }
    void AddToActive(_LIST_ENTRY* link) { InsertTailList(&active, link); }

    // ---- the send primitives: module-wide, idle while unbound
    static void RpcCopy(const void* data, unsigned n);
    static void RpcAddBatch(tvsnd::Command id, const void* data, unsigned n);
    static int RpcWait();
    static uint32_t RpcSend(tvsnd::Command cmd, eMode mode);
    static void RpcFlushBatch(eMode mode);
    // A direct command: batched records go out first, then `data` alone,
    // and the reply is waited for.
    static void RpcDirect(tvsnd::Command cmd, const void* data, unsigned n);
    static uint32_t RpcResult(int i);
    static uint32_t RpcGetBatchFrame();
    static bool RpcBound();
    static const uint32_t* RpcReply();
    static void RpcReset();  // forget the link (a fresh console)
    static uint32_t _currentFrame;

private:
    _LIST_ENTRY active;
    _LIST_ENTRY freeVoices;
    _LIST_ENTRY freeStreams;
    int refCount = 1;
    CSndDriver3D* listener = nullptr;
    ISndTimer* timer = nullptr;
    eSpeakerMode speakerMode = eSpeakerStereo;
    ISndSystem::_INTERFACE_DESC* desc;
};

}  // namespace Ruvo
