// Ruvo's link to TVSND, the IOP sound driver: binding and start-up, voice
// and stream allocation, sample downloads into sound RAM, and one batch of
// voice changes sent without waiting once a frame.
#pragma once
#include <cstdint>

#include "../Common/SndBuffer.h"
#include "../Common/SndCommon.h"
#include "../Common/SndDriver.h"
#include "../Common/SndEngine.h"
#include "tvsnd_protocol.h"
#include "vector.h"

namespace Ruvo {

class ISndResource;
class CSndBufferClient;

class CSndDriver final : public ISndDriver {
public:
    enum eMode { eWait = 0, eNoWait = 1 };
    static constexpr uint32_t kSendBufferSize = 8192;
    static constexpr uint32_t kReplySize = 832;
    static constexpr uint32_t kTransferChunk = 32768;

    // `desc` is the engine's copy of its description: its counts are
    // clamped here and serve as the engine's live budgets.
    explicit CSndDriver(ISndSystem::_INTERFACE_DESC* desc);
    ~CSndDriver();

    void* GetInterface(const IInterface& id, void* arg) override;
    void EnableHeadphones(bool) override {}
    int DownloadImage(ISndResource* image) override;
    int DownloadData(void* dest, void* src, unsigned size) override;
    const void* GetEffectsImageDescriptor() const override { return nullptr; }
    int Set(audioCommand code, const void* data) override;
    int Get(audioCommand code, void* out) override;

    int AddRef() override { return ++refCount; }
    int Release() override;
    int Initialise(const void* objectGuid) override;
    void Tick(int dt) override;
    ISndBuffer* CreateInterface(const IInterface& id, ISndBuffer::_INTERFACE_DESC* desc) override;
    void AddToFreeList(_LIST_ENTRY* link, bool stream);
    int GetVoiceStatus(unsigned handle, unsigned& status);
    int GetTime(int) const override;
    CSndDriver3D* Listener() const override { return listener; }
    void AddToActive(_LIST_ENTRY* link) { InsertTailList(&active, link); }

    // ---- the send primitives: module-wide, idle while unbound
    static void RpcCopy(const void* data, unsigned n);
    static void RpcAddBatch(tvsnd::e_ALCommandMessage id, const void* data, unsigned n);
    static int RpcWait();
    static uint32_t RpcSend(tvsnd::e_ALCommandMessage cmd, eMode mode);
    static void RpcFlushBatch(eMode mode);
    // A direct command: batched records go out first, then `data` alone,
    // and the reply is waited for.
    static void RpcDirect(tvsnd::e_ALCommandMessage cmd, const void* data, unsigned n);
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
