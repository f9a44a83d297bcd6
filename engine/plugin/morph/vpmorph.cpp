#include "vpmorph.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vxframe.h"

namespace {

constexpr VxInt32 morphModule = VxInt32(vpID_MORPHPLUGIN);

VxInt32 geometryOffset = -1;
VxInt32 atomicOffset = -1;
VxInt32 moduleOpens = 0;

// One interpolator in the stream.
struct InterpolatorChunk {
    VxInt32 flags;
    VxInt32 startMorphTarget;
    VxInt32 endMorphTarget;
    VxReal time;
    VxInt32 next;
};
static_assert(sizeof(InterpolatorChunk) == 20);

VpMorphGeometryData *geometryData(VpGeometry *geometry)
{
    return VxPluginData<VpMorphGeometryData>(geometry, geometryOffset);
}
const VpMorphGeometryData *geometryData(const VpGeometry *geometry)
{
    return VxPluginData<VpMorphGeometryData>(geometry, geometryOffset);
}
VpMorphAtomicData *atomicData(VpAtomic *atomic)
{
    return reinterpret_cast<VpMorphAtomicData *>(reinterpret_cast<VxUInt8 *>(atomic) +
                                                 atomicOffset);
}

VxReal reciprocal(VxReal duration) { return duration != 0 ? 1.0f / duration : 0.0f; }

VpMorphInterpolator *allocateInterpolators(VxInt32 count)
{
    const size_t bytes = size_t(count) * sizeof(VpMorphInterpolator);
    auto *array = static_cast<VpMorphInterpolator *>(_vxMalloc(bytes));
    if (array != nullptr) {
        std::memset(static_cast<void *>(array), 0, bytes);
    }
    return array;
}

void freeInterpolators(VpMorphGeometryData *data)
{
    _vxFree(data->interpolators);
    data->interpolators = nullptr;
    data->numInterpolators = 0;
}

// Copies the current interpolator and the time into the atomic's own
// interpolator, which the pipelines blend from.
void loadInterpolator(VpAtomic *atomic)
{
    const VpMorphAtomicData *state = atomicData(atomic);
    const VpMorphInterpolator *current = state->current;
    if (current == nullptr) {
        return;
    }
    VpInterpolator &out = atomic->interpolator;
    out.startMorphTarget = current->startMorphTarget;
    out.endMorphTarget = current->endMorphTarget;
    out.time = current->time;
    out.recipTime = current->recipTime;
    out.position = state->time;
    out.flags |= 3;
    if ((out.flags & 4) == 0 && VpAtomicGetFrame(atomic) != nullptr) {
        VxFrameMarkDirty(VpAtomicGetFrame(atomic));
    }
}

// Makes sure the atomic's state belongs to its geometry; false when the
// geometry has no interpolators.
bool currentState(VpAtomic *atomic)
{
    VpMorphAtomicData *state = atomicData(atomic);
    VpMorphGeometryData *data = geometryData(atomic->geometry);
    if (state->geometry != atomic->geometry || state->current == nullptr) {
        state->current = data->interpolators;
        state->geometry = atomic->geometry;
    }
    return state->current != nullptr && data->numInterpolators > 0;
}

bool needGeometry(const VpAtomic *atomic)
{
    if (atomic->geometry == nullptr) {
        _vxErrorPost(morphModule, vpMORPH_E_NOGEOMETRY);
        return false;
    }
    return true;
}

// Extension callbacks.

void *geometryConstruct(void *object, VxInt32, VxInt32)
{
    *geometryData(static_cast<VpGeometry *>(object)) =
        VpMorphGeometryData{0, VpMorphDefaultCallback, nullptr};
    return object;
}

void *geometryDestruct(void *object, VxInt32, VxInt32)
{
    freeInterpolators(geometryData(static_cast<VpGeometry *>(object)));
    return object;
}

void *geometryCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    VpMorphGeometryData *to = geometryData(static_cast<VpGeometry *>(dst));
    const VpMorphGeometryData *from = geometryData(static_cast<const VpGeometry *>(src));
    freeInterpolators(to);
    to->callback = VpMorphDefaultCallback;
    if (from->numInterpolators <= 0) {
        return dst;
    }
    to->interpolators = allocateInterpolators(from->numInterpolators);
    if (to->interpolators == nullptr) {
        return dst;
    }
    to->numInterpolators = from->numInterpolators;
    for (VxInt32 i = 0; i < from->numInterpolators; i++) {
        to->interpolators[i] = from->interpolators[i];
        const VpMorphInterpolator *next = from->interpolators[i].next;
        to->interpolators[i].next =
            next != nullptr ? to->interpolators + (next - from->interpolators) : nullptr;
    }
    return dst;
}

void *atomicConstruct(void *object, VxInt32, VxInt32)
{
    *atomicData(static_cast<VpAtomic *>(object)) = VpMorphAtomicData{nullptr, 0, nullptr};
    return object;
}

void *atomicDestruct(void *object, VxInt32 offset, VxInt32 size)
{
    return atomicConstruct(object, offset, size);
}

void *atomicCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    auto *to = static_cast<VpAtomic *>(dst);
    auto *from = const_cast<VpAtomic *>(static_cast<const VpAtomic *>(src));
    const VpMorphAtomicData *state = atomicData(from);
    if (state->geometry != nullptr && state->geometry == from->geometry) {
        *atomicData(to) = *state;
        loadInterpolator(to);
    } else {
        *atomicData(to) = VpMorphAtomicData{nullptr, 0, nullptr};
    }
    return dst;
}

VxInt32 geometryGetSize(const void *object, VxInt32, VxInt32)
{
    const VxInt32 n = geometryData(static_cast<const VpGeometry *>(object))->numInterpolators;
    return n > 0 ? 4 + 20 * n : 0;
}

VxStream *geometryWrite(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    const VpMorphGeometryData *data = geometryData(static_cast<const VpGeometry *>(object));
    if (VxStreamWriteInt32(stream, &data->numInterpolators, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < data->numInterpolators; i++) {
        const VpMorphInterpolator &in = data->interpolators[i];
        const InterpolatorChunk out = {
            in.flags, in.startMorphTarget, in.endMorphTarget, in.time,
            in.next != nullptr ? VxInt32(in.next - data->interpolators) : -1};
        if (VxStreamWrite(stream, &out, sizeof out) == nullptr) {
            return nullptr;
        }
    }
    return stream;
}

VxStream *readFailed()
{
    _vxErrorPost(vxMODULE_CORE, VX_E_READ);
    return nullptr;
}

VxStream *geometryRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *geometry = static_cast<VpGeometry *>(object);
    VpMorphGeometryData *data = geometryData(geometry);
    VxPayloadReader r(stream, VxUInt32(length < 0 ? 0 : length));
    VxInt32 count = 0;
    if (!r.Int32s(&count, 1)) {
        return nullptr;
    }
    if (count > 0) {
        // The interpolators must fit inside the payload.
        if (!r.Holds(VxUInt32(count), sizeof(InterpolatorChunk))) {
            return nullptr;
        }
        VpMorphInterpolator *array = allocateInterpolators(count);
        if (array == nullptr) {
            _vxErrorPost(morphModule, VX_E_NOMEM);
            return nullptr;
        }
        for (VxInt32 i = 0; i < count; i++) {
            InterpolatorChunk in;
            if (!r.Take(&in)) {
                _vxFree(array);
                return nullptr;
            }
            // A link or a target outside the geometry would send the
            // atomic off the end of an array.
            const bool inRange = in.next >= -1 && in.next < count && in.startMorphTarget >= 0 &&
                                 in.startMorphTarget < geometry->numMorphTargets &&
                                 in.endMorphTarget >= 0 &&
                                 in.endMorphTarget < geometry->numMorphTargets;
            if (!inRange) {
                _vxFree(array);
                return readFailed();
            }
            array[i] = VpMorphInterpolator{
                in.flags, VxInt16(in.startMorphTarget), VxInt16(in.endMorphTarget),
                in.time,  reciprocal(in.time),          in.next >= 0 ? array + in.next : nullptr};
        }
        freeInterpolators(data);
        data->interpolators = array;
        data->numInterpolators = count;
    }
    return r.Finish() ? stream : nullptr;
}

void *moduleOpen(void *globals, VxInt32, VxInt32)
{
    moduleOpens++;
    return globals;
}

void *moduleClose(void *globals, VxInt32, VxInt32)
{
    moduleOpens--;
    return globals;
}

} // namespace

VxBool VpMorphPluginAttach()
{
    if (VxEngineRegisterPlugin(0, vpID_MORPHPLUGIN, moduleOpen, moduleClose) < 0) {
        return 0;
    }
    atomicOffset = VpAtomicAddExtension(sizeof(VpMorphAtomicData), vpID_MORPHPLUGIN,
                                        atomicConstruct, atomicDestruct, atomicCopy);
    geometryOffset = VpGeometryAddExtension(sizeof(VpMorphGeometryData), vpID_MORPHPLUGIN,
                                            geometryConstruct, geometryDestruct, geometryCopy);
    return atomicOffset >= 0 && geometryOffset >= 0 &&
           VpGeometryAddExtensionStream(vpID_MORPHPLUGIN, geometryRead, geometryWrite,
                                        geometryGetSize) >= 0;
}

VpGeometry *VpMorphGeometryCreateInterpolators(VpGeometry *geometry, VxInt32 count)
{
    VpMorphGeometryData *data = geometryData(geometry);
    freeInterpolators(data);
    if (count <= 0) {
        return geometry;
    }
    data->interpolators = allocateInterpolators(count);
    if (data->interpolators == nullptr) {
        _vxErrorPost(morphModule, VX_E_NOMEM);
        return nullptr;
    }
    data->numInterpolators = count;
    return geometry;
}

VpGeometry *VpMorphGeometrySetInterpolator(VpGeometry *geometry, VxInt32 index, VxInt32 startTarget,
                                           VxInt32 endTarget, VxReal duration)
{
    VpMorphGeometryData *data = geometryData(geometry);
    if (index < 0 || index >= data->numInterpolators) {
        return nullptr;
    }
    VpMorphInterpolator *array = data->interpolators;
    array[index] =
        VpMorphInterpolator{0,
                            VxInt16(startTarget),
                            VxInt16(endTarget),
                            duration,
                            reciprocal(duration),
                            index + 1 < data->numInterpolators ? &array[index + 1] : &array[0]};
    return geometry;
}

VpGeometry *VpMorphGeometrySetNextInterpolator(VpGeometry *geometry, VxInt32 index, VxInt32 next)
{
    VpMorphGeometryData *data = geometryData(geometry);
    if (index < 0 || index >= data->numInterpolators || next < 0 ||
        next >= data->numInterpolators) {
        return nullptr;
    }
    data->interpolators[index].next = &data->interpolators[next];
    return geometry;
}

VpGeometry *VpMorphGeometrySetCallback(VpGeometry *geometry, VpMorphGeometryCallBack callback)
{
    geometryData(geometry)->callback = callback;
    return geometry;
}

VpMorphGeometryCallBack VpMorphGeometryGetCallback(const VpGeometry *geometry)
{
    return geometryData(geometry)->callback;
}

VpMorphInterpolator *VpMorphGeometryGetInterpolator(VpGeometry *geometry, VxInt32 index)
{
    VpMorphGeometryData *data = geometryData(geometry);
    return index >= 0 && index < data->numInterpolators ? &data->interpolators[index] : nullptr;
}

VxInt32 VpMorphGeometryGetNumInterpolators(const VpGeometry *geometry)
{
    return geometryData(geometry)->numInterpolators;
}

VpMorphInterpolator *VpMorphAtomicGetInterpolator(VpAtomic *atomic, VxInt32 index)
{
    return needGeometry(atomic) ? VpMorphGeometryGetInterpolator(atomic->geometry, index) : nullptr;
}

VxInt32 VpMorphAtomicGetCurrentInterpolator(VpAtomic *atomic)
{
    if (!needGeometry(atomic)) {
        return -1;
    }
    const VpMorphAtomicData *state = atomicData(atomic);
    const VpMorphGeometryData *data = geometryData(atomic->geometry);
    if (state->geometry != atomic->geometry || state->current == nullptr) {
        return -1;
    }
    const std::ptrdiff_t index = state->current - data->interpolators;
    return index >= 0 && index < data->numInterpolators ? VxInt32(index) : -1;
}

VpAtomic *VpMorphAtomicSetCurrentInterpolator(VpAtomic *atomic, VxInt32 index)
{
    if (!needGeometry(atomic)) {
        return nullptr;
    }
    VpMorphInterpolator *interpolator = VpMorphGeometryGetInterpolator(atomic->geometry, index);
    if (interpolator == nullptr) {
        return atomic;
    }
    VpMorphAtomicData *state = atomicData(atomic);
    state->current = interpolator;
    state->geometry = atomic->geometry;
    // The new interpolator starts from its beginning: time carried over
    // from the old one would move the atomic straight on at the next step.
    state->time = 0;
    loadInterpolator(atomic);
    return atomic;
}

VpAtomic *VpMorphAtomicSetTime(VpAtomic *atomic, VxReal time)
{
    if (!needGeometry(atomic)) {
        return nullptr;
    }
    if (!currentState(atomic)) {
        return atomic;
    }
    atomicData(atomic)->time = time;
    loadInterpolator(atomic);
    return atomic;
}

VpAtomic *VpMorphAtomicAddTime(VpAtomic *atomic, VxReal dt)
{
    if (!needGeometry(atomic)) {
        return nullptr;
    }
    if (!currentState(atomic)) {
        return atomic;
    }
    VpMorphAtomicData *state = atomicData(atomic);
    const VpMorphGeometryData *data = geometryData(atomic->geometry);
    VxReal t = state->time + dt;
    state->time = t;
    // A chain whose durations never use up the time (zero or negative
    // durations) would keep the loop going for ever: once a whole lap of
    // the chain has passed without the time going down, it stops.
    VxInt32 stalled = 0;
    while (state->current != nullptr && t > state->current->time &&
           stalled <= data->numInterpolators) {
        const VxReal before = t;
        t = data->callback(atomic, t);
        state->time = t;
        stalled = t < before ? 0 : stalled + 1;
    }
    loadInterpolator(atomic);
    return atomic;
}

VxReal VpMorphAtomicGetTime(const VpAtomic *atomic)
{
    return atomicData(const_cast<VpAtomic *>(atomic))->time;
}

VxReal VpMorphDefaultCallback(VpAtomic *atomic, VxReal time)
{
    VpMorphAtomicData *state = atomicData(atomic);
    const VpMorphInterpolator *old = state->current;
    if (old == nullptr) {
        return 0;
    }
    state->current = old->next;
    const VxReal left = time - old->time;
    return left < 0 ? 0 : left;
}
