// Ruvo's sound system: the one engine that owns the resource manager, the
// driver link and the event queue, ticks players and voices, dispatches
// timed events and keeps the buffer budgets.
#pragma once
#include <cstdint>

#include "SndCommon.h"

namespace Ruvo {

class ISndTimer;
class ISndCamera;

class ISndSystem {
public:
    struct _INTERFACE_DESC {
        ISndTimer* timer;     // null: the driver's clock, which reads 0
        void* fileManager;    // answered for IID_ISndFileManager
        uint32_t voices2D;    // buffers of flag 2
        uint32_t buffers3D;   // buffers of flag 4
        uint32_t streams;     // buffers of flag 8
        uint32_t unused;
        uint8_t objectGuid[16];
    };
};

}  // namespace Ruvo
