// A buffer client: one TVSND voice, hardware or stream, lent out by the
// driver. Its changes collect as flags and go out as one SetVoice record.
#pragma once
#include "../Common/SndPool.h"
#include "../Common/SndBuffer.h"
#include "tvsnd_protocol.h"

namespace Ruvo {

class CSndBufferClient : public CSndBuffer {
public:
    CSndBufferClient(CSndDriver* driver, uint32_t handle);
    ~CSndBufferClient() override;
    RUVO_POOLED_CLASS

    int Release() override;
    int Initialise(_INTERFACE_DESC* desc, ISndSignal* signal) override;
    void Tick(int dt) override;
    void Play(unsigned flags) override;
    void Stop(unsigned flags) override;
    void Pause() override;
    void GetStatus(unsigned* s) override;
    void SetFormat(const tWAVEFORMATEX* format) override;
    void SetPitch(int pitch) override;
    void SetVolume(int level) override;
    void SetMixbins(const _DSMIXBINS* mixbins) override;
    void SetBufferData(void* data, unsigned size) override;
    void SetPlayRegion(unsigned offset, unsigned length) override;
    void SetDataFile(ISndFile* file) override;
    void SetOutputBuffer(CSndBuffer* out) override;
    static const char* GetClassName() { return "CSndBufferClient"; }

    const tvsnd::SetVoiceArgs& Record() const { return record; }
    int Volume() const { return volume; }
    int Pitch() const { return pitch; }
    static CSndPool<CSndBufferClient, CSndBuffer> _pool;

private:
    tvsnd::SetVoiceArgs record{};
    int volume = 1;
    int pitch = 0;
    uint32_t lastFrame = 0;
    int leftMix = 0, rightMix = 0;
};

}  // namespace Ruvo
