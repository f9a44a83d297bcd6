// A started engine on a device that supports nothing, for benchmarks of the
// core's own work.
#pragma once
#include "plcore/vxengine.h"
#include "vxdevice.h"

namespace benchengine {

inline VxDevice *deviceGet();

inline VxBool request(VxInt32 request, void *out, void *, VxInt32 number)
{
    switch (request) {
    case vxDEVICEREGISTER: *static_cast<VxDevice *>(out) = *deviceGet(); return 1;
    case vxDEVICESTANDARD: {
        auto *table = static_cast<VxStandardFunctionTable *>(out);
        for (VxInt32 i = 0; i < number; i++) {
            table->slot[i] = _vxStandardNotSupported;
        }
        return 1;
    }
    default: return 1;
    }
}

inline VxDevice device = {1.0f,    request, 1.0f,    0.0f,    nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr};
inline VxDevice *deviceGet() { return &device; }
inline const VxEngineDriver driver = {deviceGet, nullptr};

// Init, open and start in the constructor; stop, close and term at the end.
struct Engine {
    Engine()
    {
        _vxEngineSetDriver(&driver);
        VxEngineInit(nullptr, 0, 0);
        VxInt32 parameter = 0;
        VxEngineOpen(&parameter);
        VxEngineStart();
    }
    ~Engine()
    {
        VxEngineStop();
        VxEngineClose();
        VxEngineTerm();
    }
};

} // namespace benchengine
