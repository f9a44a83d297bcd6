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
// Without (Register) or with its parameter tables and interface
// (RegisterUsingInterface); Unregister removes either.
int VxaListenerRegister();
int VxaListenerRegisterUsingInterface();
void VxaListenerUnregister();
VxaObj* VxaListenerCreate();
// A new listener and a handle on it with `interfaceDef` (null: the class's own
// interface); null without the class with parameters.
VxaObjHandle* VxaListenerCreateHandle(VxaObjInterfaceDef* interfaceDef, VxaObjHandleOptions* options);

// The listener's interface: its inputs and outputs in this order.
inline constexpr VxaUUID vxaLISTENERINTERFACEID{
    0x09d1a6d5, 0x3810, 0x4d0d, {0xac, 0xac, 0x9b, 0x0a, 0x5a, 0x92, 0xa8, 0xa1}};
enum : uint32_t {
    kVxaListenerInPosition,
    kVxaListenerInVelocity,
    kVxaListenerInOrientation,
    kVxaListenerInUp,
    kVxaListenerInAt,
    kVxaListenerInDoppler,
    kVxaListenerInDistance,
    kVxaListenerInRolloff,
    kVxaListenerInputs
};
enum : uint32_t {
    kVxaListenerOutPosition,
    kVxaListenerOutVelocity,
    kVxaListenerOutOrientation,
    kVxaListenerOutUp,
    kVxaListenerOutAt,
    kVxaListenerOutRight,
    kVxaListenerOutDoppler,
    kVxaListenerOutDistance,
    kVxaListenerOutRolloff,
    kVxaListenerOutputs
};
inline constexpr VxaUUID vxaLISTENERIDI_POSITION{
    0x4af771e8, 0xd1b9, 0x4e3a, {0x95, 0xfb, 0x87, 0x26, 0x6c, 0x61, 0x50, 0xcd}};
inline constexpr VxaUUID vxaLISTENERIDI_VELOCITY{
    0x79a9835c, 0x8d5d, 0x47a3, {0x98, 0x3c, 0xee, 0x09, 0xda, 0x38, 0xc2, 0x75}};
inline constexpr VxaUUID vxaLISTENERIDI_ORIENTATION{
    0xdd5cf3f9, 0x9dd5, 0x48e9, {0x88, 0x0d, 0x07, 0xb2, 0xc9, 0xc5, 0xd0, 0x57}};
inline constexpr VxaUUID vxaLISTENERIDI_UP{
    0xd5f11407, 0x4e7e, 0x4322, {0xbb, 0x17, 0x40, 0x37, 0xfb, 0xc1, 0x74, 0x3b}};
inline constexpr VxaUUID vxaLISTENERIDI_AT{
    0x01f7b058, 0x04a0, 0x4201, {0x9a, 0xb5, 0x1e, 0xed, 0x6d, 0x48, 0x3e, 0x3e}};
inline constexpr VxaUUID vxaLISTENERIDI_DOPPLER{
    0x4edab42f, 0xccf5, 0x4539, {0x95, 0xcd, 0x54, 0x7e, 0x13, 0x24, 0x12, 0xbe}};
inline constexpr VxaUUID vxaLISTENERIDI_DISTANCE{
    0xfe2f807f, 0x3daf, 0x4a90, {0x85, 0xa3, 0x36, 0x4d, 0x7d, 0x00, 0xdc, 0x4c}};
inline constexpr VxaUUID vxaLISTENERIDI_ROLLOFF{
    0x57674fa8, 0x6d69, 0x4333, {0xba, 0x2b, 0xf5, 0xcf, 0x9e, 0x5e, 0x54, 0x8f}};
inline constexpr VxaUUID vxaLISTENERIDO_POSITION{
    0xd407c0b4, 0x1784, 0x4f55, {0x8d, 0xbd, 0x71, 0xcc, 0x84, 0x2f, 0xdd, 0x53}};
inline constexpr VxaUUID vxaLISTENERIDO_VELOCITY{
    0xc60f2888, 0x94b8, 0x43ec, {0xad, 0x99, 0x46, 0x22, 0x49, 0x58, 0xa1, 0xb6}};
inline constexpr VxaUUID vxaLISTENERIDO_ORIENTATION{
    0x5b2e5671, 0x1da3, 0x4e66, {0xa1, 0xf5, 0x36, 0xd9, 0x30, 0x1e, 0x60, 0x61}};
inline constexpr VxaUUID vxaLISTENERIDO_UP{
    0x023af853, 0xc395, 0x45b6, {0xb3, 0x6a, 0xc9, 0xf7, 0xbe, 0xfa, 0xaf, 0x77}};
inline constexpr VxaUUID vxaLISTENERIDO_AT{
    0x8076e921, 0x8060, 0x45bc, {0x8d, 0xe6, 0x45, 0x48, 0xff, 0xfb, 0x39, 0x2b}};
inline constexpr VxaUUID vxaLISTENERIDO_RIGHT{
    0x531112b2, 0x5f0a, 0x4d0b, {0xb6, 0xc5, 0x61, 0x12, 0xfa, 0x26, 0xac, 0x00}};
inline constexpr VxaUUID vxaLISTENERIDO_DOPPLER{
    0xac3acd41, 0xdd01, 0x4f82, {0xa9, 0xef, 0x10, 0xa8, 0xe2, 0x32, 0x99, 0x5d}};
inline constexpr VxaUUID vxaLISTENERIDO_DISTANCE{
    0xa2cf6b85, 0xf92c, 0x4180, {0x88, 0x64, 0xbb, 0x4b, 0x23, 0xc5, 0x0f, 0x65}};
inline constexpr VxaUUID vxaLISTENERIDO_ROLLOFF{
    0xfa669efc, 0xefd0, 0x459f, {0x86, 0x6b, 0xef, 0x8c, 0xaa, 0xca, 0xd6, 0xd3}};
// A static record with the listener's entries, linked as a definition; null
// when it cannot be set up.
VxaObjInterfaceDef* VxaListenerInterfaceCreate();
void VxaListenerInterfaceDestroy();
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
