// The listener's maths.
#include "vxa_listener_ee.h"

#include <cstring>

#include "plcore/vxmatrix.h"
#include "vxa_objmodel_ee.h"
#include "vxa_util_ee.h"

namespace ee {

namespace {

// Keeps a listener's position, velocity, axes and factors, and works out from them how an emitter
// is heard. VxaListener3D is the core: from a listener and an emitter it derives the Doppler
// ratio, the gain and the pan values for this step and the one before. The same state is reached
// through direct setters or through an indexed parameter interface that calls them, so derived
// axes and change bits stay right on both ways. A class must be registered, with or without that
// interface, before a listener can be created; the class and interface pointers are shared by the
// whole file.
constexpr float kSpeedOfSound = 340.0f;
// A change of distance this large within one step counts as a jump, not as movement, and gives no
// new Doppler ratio.
constexpr float kDopplerJump = 150.0f;

VxV3d Sub(const VxV3d& a, const VxV3d& b) { return VxV3d{a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return VxV3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const VxV3d& v) {
    float l = 0;
    VxaApproxLength(&l, &v.x);
    return l;
}
// A zero vector has no direction to normalise, so the caller names the one to use in its place.
VxV3d Direction(const VxV3d& v, const VxV3d& otherwise) {
    if (v.x == 0 && v.y == 0 && v.z == 0) return otherwise;
    VxV3d d;
    VxV3dNormalize(&d, &v);
    return d;
}
float Clamp01(float x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

VxaObjDef* listenerDef = nullptr;

// Brings the new instance to its defaults; it has no way to fail, so it returns 1.
int ListenerCreate(VxaObj* obj, VxaObj*, void*, VxaObjAllocFn, void*) {
    VxaListenerInit(static_cast<VxaListener*>(obj->data));
    return 1;
}

// The parameters: each input through its direct call, each output a copy.
template <class T>
const T& In(void* v) {
    return *static_cast<const T*>(v);
}
// v has to point to the type that belongs to the index, as nothing here checks it. An index out of
// range changes nothing and returns null.
VxaObj* ListenerSetInput(VxaObj* o, uint32_t index, void* v) {
    switch (index) {
    case kVxaListenerInPosition: VxaListenerSetPosition(o, &In<VxV3d>(v)); break;
    case kVxaListenerInVelocity: VxaListenerSetVelocity(o, &In<VxV3d>(v)); break;
    case kVxaListenerInOrientation: VxaListenerSetOrientation(o, &In<VxMatrix>(v)); break;
    case kVxaListenerInUp: VxaListenerSetUp(o, &In<VxV3d>(v)); break;
    case kVxaListenerInAt: VxaListenerSetAt(o, &In<VxV3d>(v)); break;
    case kVxaListenerInDoppler: VxaListenerSetDoppler(o, In<float>(v)); break;
    case kVxaListenerInDistance: VxaListenerSetDistance(o, In<float>(v)); break;
    case kVxaListenerInRolloff: VxaListenerSetRolloff(o, In<float>(v)); break;
    default: return nullptr;
    }
    return o;
}
VxaObj* ListenerGetOutput(VxaObj* o, uint32_t index, void* v) {
    const VxaListener* l = VxaListenerOf(o);
    auto put = [v](const auto& value) { memcpy(v, &value, sizeof value); };
    switch (index) {
    case kVxaListenerOutPosition: put(l->position); break;
    case kVxaListenerOutVelocity: put(l->velocity); break;
    // Fills only the three axes of the caller's matrix; its other members keep what they held.
    case kVxaListenerOutOrientation: VxaListenerGetOrientation(o, static_cast<VxMatrix*>(v)); break;
    case kVxaListenerOutUp: put(l->up); break;
    case kVxaListenerOutAt: put(l->at); break;
    case kVxaListenerOutRight: put(l->right); break;
    case kVxaListenerOutDoppler: put(l->doppler); break;
    case kVxaListenerOutDistance: put(l->distance); break;
    case kVxaListenerOutRolloff: put(l->rolloff); break;
    default: return nullptr;
    }
    return o;
}

constexpr VxaEEParamName kListenerInputs[kVxaListenerInputs] = {
    {&vxaLISTENERIDI_POSITION, "vxaLISTENERIDI_POSITION", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDI_VELOCITY, "vxaLISTENERIDI_VELOCITY", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDI_ORIENTATION, "vxaLISTENERIDI_ORIENTATION", &vxaPARAMTYPE_VXMATRIX},
    {&vxaLISTENERIDI_UP, "vxaLISTENERIDI_UP", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDI_AT, "vxaLISTENERIDI_AT", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDI_DOPPLER, "vxaLISTENERIDI_DOPPLER", &vxaPARAMTYPE_REAL},
    {&vxaLISTENERIDI_DISTANCE, "vxaLISTENERIDI_DISTANCE", &vxaPARAMTYPE_REAL},
    {&vxaLISTENERIDI_ROLLOFF, "vxaLISTENERIDI_ROLLOFF", &vxaPARAMTYPE_REAL},
};
// Right appears only among the outputs: it is derived from up and at, or taken from a whole
// orientation, and has no input of its own.
constexpr VxaEEParamName kListenerOutputs[kVxaListenerOutputs] = {
    {&vxaLISTENERIDO_POSITION, "vxaLISTENERIDO_POSITION", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDO_VELOCITY, "vxaLISTENERIDO_VELOCITY", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDO_ORIENTATION, "vxaLISTENERIDO_ORIENTATION", &vxaPARAMTYPE_VXMATRIX},
    {&vxaLISTENERIDO_UP, "vxaLISTENERIDO_UP", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDO_AT, "vxaLISTENERIDO_AT", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDO_RIGHT, "vxaLISTENERIDO_RIGHT", &vxaPARAMTYPE_VXV3D},
    {&vxaLISTENERIDO_DOPPLER, "vxaLISTENERIDO_DOPPLER", &vxaPARAMTYPE_REAL},
    {&vxaLISTENERIDO_DISTANCE, "vxaLISTENERIDO_DISTANCE", &vxaPARAMTYPE_REAL},
    {&vxaLISTENERIDO_ROLLOFF, "vxaLISTENERIDO_ROLLOFF", &vxaPARAMTYPE_REAL},
};

VxaParamDesc gListenerInputs[kVxaListenerInputs], gListenerOutputs[kVxaListenerOutputs];
VxaIntParamDesc gListenerIntInputs[kVxaListenerInputs], gListenerIntOutputs[kVxaListenerOutputs];
const VxaEEParamTable kListenerInputTable{kListenerInputs, kVxaListenerInputs, &ListenerSetInput,
                                          gListenerInputs, gListenerIntInputs};
const VxaEEParamTable kListenerOutputTable{kListenerOutputs, kVxaListenerOutputs, &ListenerGetOutput,
                                           gListenerOutputs, gListenerIntOutputs};
// The listener's interface definition, made by VxaListenerInterfaceCreate.
VxaObjInterfaceDef VxaListenerInterface;
VxaObjInterfaceDef* listenerInterface = nullptr;

// The core's close destroys the class and the interface with everything else.
void ListenerForgetDef(VxaObjDef*) { listenerDef = nullptr; }
// Clearing the pointer makes the next VxaListenerInterfaceCreate build a new interface instead of
// returning the destroyed one.
void ListenerForgetInterface(VxaObjInterfaceDef*) { listenerInterface = nullptr; }

VxaEEClassDesc ListenerClass() {
    return {nullptr,
            &vxaLISTENERID,
            "VxaListener",
            VxaInstanceLayout(sizeof(VxaListener), 6),
            1,
            0,
            &ListenerCreate,
            nullptr,
            nullptr,
            nullptr};
}

}  // namespace

void VxaListenerInit(VxaListener* l) {
    l->position = l->velocity = VxV3d{0, 0, 0};
    l->up = VxV3d{0, 1, 0};
    l->at = VxV3d{0, 0, 1};
    // With up (0,1,0) and at (0,0,1) the cross product gives right = (1,0,0).
    l->right = Cross(l->up, l->at);
    l->rolloff = 10.0f;
    l->doppler = 1.0f;
    l->distance = 1.0f;
    // Starts with bits set, so the defaults count as changes although no setter has run.
    l->changed = 0x7f;
}

void VxaListener3D(const VxaListener* const* listener, const VxaEmitter* e, VxaListener3DResult* r,
                   int mode) {
    const VxaListener& l = **listener;
    const VxV3d now = Sub(e->position, l.position);
    // Takes both velocities as movement per step and subtracts them to get the offset one step
    // ago; no earlier position is stored.
    const VxV3d before = Sub(Sub(e->position, e->velocity), Sub(l.position, l.velocity));
    const float dnow = Length(now), dbefore = Length(before);

    // Approaching from 100 to 66 with both factors at 1 gives (340 + 34) / 340 = 1.1; moving away
    // by 34 gives 0.9. After a jump r->doppler is left alone, so the caller's earlier value stays.
    // The distance factor must not be 0, as it is in the divisor.
    if (dbefore - dnow < kDopplerJump && dnow - dbefore < kDopplerJump)
        r->doppler =
            (l.distance * kSpeedOfSound - (dnow - dbefore) * l.doppler) / (l.distance * kSpeedOfSound);

    const float n = e->nearDistance, f = e->farDistance;
    // Tested first, so beyond the far distance the gain is 0 even if near is larger: near 20, far
    // 10 and distance 15 give silence.
    if (dnow > f)
        r->gain = 0;
    else if (dnow < n || f <= n)
        r->gain = 1.0f;  // an empty span between near and far is all near
    else {
        const float u = dnow - n;
        // Falls from 1 at near to 0 at far without a step at either end. With near 10, far 110,
        // rolloff 10 and distance 60, u is 50 and the gain 50 / 600, about 0.08; with rolloff 0 it
        // would be a straight line, here 0.5.
        r->gain = ((f - n) - u) / (u * l.rolloff + (f - n));
    }

    // An emitter exactly at the listener counts as straight ahead.
    const VxV3d dirNow = Direction(now, l.at), dirBefore = Direction(before, l.at);
    // Gives 0 for an emitter fully to the right, 1 to the left and 0.5 in the middle; frontBack
    // gives 0 ahead and 1 behind. The axes are expected to have unit length, as no setter
    // normalises them; longer ones push the value to the clamp's limits sooner.
    r->pan = Clamp01(0.5f - 0.5f * Dot(dirNow, l.right));
    r->frontBack = Clamp01(0.5f - 0.5f * Dot(dirNow, l.at));
    // The earlier direction is measured against the present axes, so a listener who only turns
    // gets the same value for both steps.
    r->panBefore = Clamp01(0.5f - 0.5f * Dot(dirBefore, l.right));
    r->frontBackBefore = Clamp01(0.5f - 0.5f * Dot(dirBefore, l.at));
    if (mode == kVxaListenerPanCentred) {
        r->pan = r->panBefore = 0.5f;
    } else if (mode == kVxaListenerPanHalved) {
        // Pulls the pan half way to the middle: 0 becomes 0.25 and 1 becomes 0.75. frontBack is
        // not touched by either mode.
        r->pan = 0.5f + (r->pan - 0.5f) * 0.5f;
        r->panBefore = 0.5f + (r->panBefore - 0.5f) * 0.5f;
    }
}

int VxaListenerRegister() {
    if (listenerDef) return 1;
    listenerDef = _vxaEEClassCreate(ListenerClass());
    if (!listenerDef) return 0;
    listenerDef->defDestroy = &ListenerForgetDef;
    return 1;
}

// Returns the existing interface if there is one, as its definition lives in a single static
// object.
VxaObjInterfaceDef* VxaListenerInterfaceCreate() {
    if (listenerInterface) return listenerInterface;
    listenerInterface = _vxaEEInterfaceCreate(&VxaListenerInterface, &vxaLISTENERINTERFACEID,
                                              kListenerInputTable, kListenerOutputTable);
    if (listenerInterface) VxaObjInterfaceDefSetDestroyCallback(listenerInterface, &ListenerForgetInterface);
    return listenerInterface;
}

void VxaListenerInterfaceDestroy() {
    if (listenerInterface) VxaObjInterfaceDefDestroy(listenerInterface);
    listenerInterface = nullptr;
}

int VxaListenerRegisterUsingInterface() {
    // A class already registered is kept as it is, even one made without the parameters.
    if (listenerDef) return 1;
    VxaObjInterfaceDef* iface = VxaListenerInterfaceCreate();
    if (!iface) return 0;
    listenerDef = _vxaEEClassCreateWithParams(ListenerClass(), kListenerInputTable, kListenerOutputTable);
    if (!listenerDef) {
        // Takes the interface down again, so a failed registration leaves neither of the two
        // behind.
        VxaListenerInterfaceDestroy();
        return 0;
    }
    listenerDef->defDestroy = &ListenerForgetDef;
    VxaObjDefSetInterface(listenerDef, iface);
    return 1;
}

void VxaListenerUnregister() {
    // The class goes first because it may still refer to the interface.
    if (listenerDef) VxaObjDefDestroy(listenerDef);
    listenerDef = nullptr;
    VxaListenerInterfaceDestroy();
}

VxaObj* VxaListenerCreate() {
    return listenerDef ? VxaObjCreate(listenerDef, nullptr, 0, nullptr, nullptr, nullptr) : nullptr;
}

VxaObjHandle* VxaListenerCreateHandle(VxaObjInterfaceDef* interfaceDef, VxaObjHandleOptions* options) {
    // Handles work through the interface, so a class registered without one yields null here.
    if (!listenerDef || !listenerDef->interfaceData) return nullptr;
    return VxaObjHandleCreateUsingInterface(listenerDef, nullptr, nullptr, interfaceDef, options);
}

void VxaListenerDestroy(VxaObj* listener) {
    if (listener) VxaObjDestroy(listener, nullptr, nullptr);
}

VxaListener* VxaListenerOf(VxaObj* listener) { return static_cast<VxaListener*>(listener->data); }

void VxaListenerSetPosition(VxaObj* obj, const VxV3d* position) {
    VxaListener* l = VxaListenerOf(obj);
    l->position = *position;
    l->changed |= kVxaListenerPositionChanged;
}
void VxaListenerSetVelocity(VxaObj* obj, const VxV3d* velocity) {
    VxaListener* l = VxaListenerOf(obj);
    l->velocity = *velocity;
    l->changed |= kVxaListenerVelocityChanged;
}
// Takes all three axes as given, without computing right, so the matrix has to be consistent in
// itself. There is no change bit for right; those for at and up cover it.
void VxaListenerSetOrientation(VxaObj* obj, const VxMatrix* m) {
    VxaListener* l = VxaListenerOf(obj);
    l->right = m->right;
    l->up = m->up;
    l->at = m->at;
    l->changed |= kVxaListenerAtChanged | kVxaListenerUpChanged;
}
void VxaListenerGetOrientation(VxaObj* obj, VxMatrix* m) {
    const VxaListener* l = VxaListenerOf(obj);
    m->right = l->right;
    m->up = l->up;
    m->at = l->at;
}
// Recomputes right but leaves at as it is, even if the two are no longer perpendicular. Up and at
// can be set in either order, since the second call computes right from both new values. If they
// are parallel, right becomes zero and pan stays at 0.5.
void VxaListenerSetUp(VxaObj* obj, const VxV3d* up) {
    VxaListener* l = VxaListenerOf(obj);
    l->up = *up;
    l->right = Cross(l->up, l->at);
    l->changed |= kVxaListenerUpChanged;
}
void VxaListenerSetAt(VxaObj* obj, const VxV3d* at) {
    VxaListener* l = VxaListenerOf(obj);
    l->at = *at;
    l->right = Cross(l->up, l->at);
    l->changed |= kVxaListenerAtChanged;
}
// Scales the pitch shift: 0 turns it off, as the ratio is then 1, and 2 doubles the deviation from
// 1.
void VxaListenerSetDoppler(VxaObj* obj, float factor) {
    VxaListener* l = VxaListenerOf(obj);
    l->doppler = factor;
    l->changed |= kVxaListenerDopplerChanged;
}
// Scales the speed of sound in the Doppler ratio only: at 2 the same movement shifts the pitch
// half as much. The gain does not depend on it.
void VxaListenerSetDistance(VxaObj* obj, float factor) {
    VxaListener* l = VxaListenerOf(obj);
    l->distance = factor;
    l->changed |= kVxaListenerDistanceChanged;
}
// Larger values make the gain drop faster just past the near distance; the end points stay at 1
// and 0.
void VxaListenerSetRolloff(VxaObj* obj, float factor) {
    VxaListener* l = VxaListenerOf(obj);
    l->rolloff = factor;
    l->changed |= kVxaListenerRolloffChanged;
}

}  // namespace ee
