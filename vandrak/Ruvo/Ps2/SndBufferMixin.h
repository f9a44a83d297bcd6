// A buffer mixin: a software group of buffer clients that it ticks.
#pragma once
#include "../Common/SndPool.h"
#include "../Common/SndEmitter.h"
#include "../Common/SndBuffer.h"

namespace Ruvo {

// A software group of clients: ticks them, and a 3D group pans them.
class CSndBufferMixin : public CSndBuffer {
public:
    explicit CSndBufferMixin(CSndDriver* driver);
    ~CSndBufferMixin() override;
    RUVO_POOLED_CLASS

    int Release() override;
    int Initialise(_INTERFACE_DESC* desc, ISndSignal* signal) override;
    void Tick(int dt) override;
    void Play(unsigned flags) override;
    void Stop(unsigned flags) override;
    void SetRange(const MathLib::Vec2f& range) override;
    void SetHeadMode(unsigned mode) override;
    void SetPosition(const MathLib::Vec3f& p) override;
    void SetVelocity(const MathLib::Vec3f& v) override;
    void Set3DParameters(_SOUNDBANK_SOUND_3D_PARAMETERS* params) override;
    static const char* GetClassName() { return "CSndBufferMixin"; }
    CSndCustom3DContext* Context() const { return context; }

    _LIST_ENTRY children;
    static CSndPool<CSndBufferMixin, CSndBuffer> _pool;

private:
    CSndCustom3DContext* context = nullptr;  // a 3D group's
    uint32_t words[2] = {0, 0};
};

}  // namespace Ruvo
