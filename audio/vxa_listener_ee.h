// The listener: where the game's ears are, how they move and face, and the
// maths that gives a 3D emitter its distance gain, Doppler factor and pan
// against them once a frame.
#pragma once
#include <cstdint>

#include "plcore/vxtypes.h"
#include "vxa_object.h"

struct VxMatrix;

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

// The listener class (under the library's root, one instance at a time) and
// its objects, whose data is a VxaListener.
inline constexpr VxaUUID vxaLISTENERID{
    0x5f84d81f, 0x02ef, 0x4b39, {0x92, 0x3d, 0x7c, 0x9d, 0x4e, 0xb2, 0x29, 0x23}};
int VxaListenerRegister();
void VxaListenerUnregister();
VxaObj* VxaListenerCreate();
void VxaListenerDestroy(VxaObj* listener);
VxaListener* VxaListenerOf(VxaObj* listener);

// Each setter marks its change flag. Up and at recompute right; an
// orientation takes right, up and at from the matrix's rows as they are.
void VxaListenerSetPosition(VxaObj* listener, const VxV3d* position);
void VxaListenerSetVelocity(VxaObj* listener, const VxV3d* velocity);
void VxaListenerSetOrientation(VxaObj* listener, const VxMatrix* orientation);
void VxaListenerGetOrientation(VxaObj* listener, VxMatrix* orientation);  // the position row is left
void VxaListenerSetUp(VxaObj* listener, const VxV3d* up);
void VxaListenerSetAt(VxaObj* listener, const VxV3d* at);
void VxaListenerSetDoppler(VxaObj* listener, float factor);
void VxaListenerSetDistance(VxaObj* listener, float factor);
void VxaListenerSetRolloff(VxaObj* listener, float factor);

struct VxaEmitter {
    VxV3d position;
    VxV3d velocity;  // units a frame
    float nearDistance;
    float farDistance;
};

struct VxaListener3DResult {
    float gain;
    float doppler;  // written only when the two distances are close enough
    float pan;      // 0.5 - half the direction's share along the listener's right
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
