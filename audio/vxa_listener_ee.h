// The listener: where the game's ears are, how they move and face, and the
// maths that gives a 3D emitter its distance gain, Doppler factor and pan
// against them once a frame.
#pragma once
#include <cstdint>

#include "plcore/vxtypes.h"

namespace ee {

enum : uint32_t {
    kVxaListenerPositionChanged = 0x01,
    kVxaListenerVelocityChanged = 0x02,
    kVxaListenerAtChanged = 0x04,
    kVxaListenerUpChanged = 0x08,
    kVxaListenerRolloffChanged = 0x10,
    kVxaListenerDopplerChanged = 0x20,
    kVxaListenerDistanceChanged = 0x40,
};

struct VxaListener {
    VxV3d position;
    VxV3d velocity;
    VxV3d up;
    VxV3d at;
    VxV3d right;  // up x at
    float rolloff;
    float doppler;
    float distance;
    uint32_t changed;
};

// A fresh listener at the origin facing +z with +y up; every flag set.
void VxaListenerInit(VxaListener* listener);

struct VxaEmitter {
    VxV3d position;
    VxV3d velocity;  // units a frame
    float nearDistance;
    float farDistance;
};

struct VxaListener3DResult {
    float gain;
    float doppler;  // written only when the two distances are close enough
    float pan;      // 0 right ... 1 left
    float frontBack;
    float panBefore;
    float frontBackBefore;
};

enum : int { kVxaListenerPanAsIs = 1, kVxaListenerPanCentred = 2, kVxaListenerPanHalved = 3 };

// The emitter as heard by the listener that `listener` points at, now and a
// frame before; `mode` centres (2) or halves (3) the pans.
void VxaListener3D(const VxaListener* const* listener, const VxaEmitter* emitter, VxaListener3DResult* result,
                   int mode);

}  // namespace ee
