// A buffer mixin: a software group of buffer clients that it ticks.
#pragma once
#include "../Common/SndPool.h"
#include "SndBufferPS2.h"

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
    static const char* GetClassName() { return "CSndBufferMixin"; }

    _LIST_ENTRY children;
    static CSndPool<CSndBufferMixin, CSndBuffer> _pool;

private:
    uint32_t words[2] = {0, 0};
};

}  // namespace Ruvo
