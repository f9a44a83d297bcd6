/*
 * Morphs a geometry by weighted sets of vertex deltas, with the weights kept on the atomic that
 * shows it. A target stores runs of changed and unchanged vertices plus deltas for the changed
 * ones, and the geometry remembers which weight of each target is already in its vertices. Setting
 * a value or advancing an animation only changes the atomic's weights; the render callback then
 * moves the vertices by the difference and passes on to the callback it replaced. Attach the
 * plugin first, then give the geometry its targets, and then initialise the atomic or set its
 * animation.
 */
#include "vpdmorph.h"

#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "vpgeometry.h"

namespace {

constexpr VxInt32 dmorphModule = VxInt32(vpID_DMORPHPLUGIN);

// Set by VpDMorphPluginAttach. The slot helpers below depend on them, so no other call makes sense
// before it has succeeded.
VxInt32 geometryOffset = -1;
VxInt32 atomicOffset = -1;
VxInt32 moduleOpens = 0;

// The geometry's slot holds only a pointer, so a geometry without targets costs one pointer. The
// atomic's state, in contrast, lies directly in its extension and always exists.
VpDMorphGeometryData *&dataSlot(VpGeometry *geometry)
{
    return *VxPluginData<VpDMorphGeometryData *>(geometry, geometryOffset);
}
VpDMorphGeometryData *dataOf(const VpGeometry *geometry)
{
    return dataSlot(const_cast<VpGeometry *>(geometry));
}
VpDMorphAtomicData *atomicData(const VpAtomic *atomic)
{
    return VxPluginData<VpDMorphAtomicData>(const_cast<VpAtomic *>(atomic), atomicOffset);
}

// Answers 0 for a null geometry and for one without a record, so callers can use the count as
// their only test.
VxInt32 numTargetsOf(const VpGeometry *geometry)
{
    const VpDMorphGeometryData *data = geometry != nullptr ? dataOf(geometry) : nullptr;
    return data != nullptr ? data->numTargets : 0;
}

// A request for 0 bytes still allocates 1, so null always means that memory ran out. Targets
// without changed vertices and target lists of length 0 rely on this.
void *zeroed(size_t bytes)
{
    void *p = _vxMalloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) {
        std::memset(p, 0, bytes == 0 ? 1 : bytes);
    }
    return p;
}

// Null comes back both for a null string and when memory runs out; VpDMorphTargetSetName tells the
// two apart by looking at its argument.
char *duplicate(const char *s)
{
    if (s == nullptr) {
        return nullptr;
    }
    const size_t n = std::strlen(s) + 1;
    auto *copy = static_cast<char *>(_vxMalloc(n));
    if (copy != nullptr) {
        std::memcpy(copy, s, n);
    }
    return copy;
}

// Bytes of delta per changed vertex for the carried kinds.
VxInt32 deltaStride(VxInt32 flags)
{
    // Counted in 4-byte words: points and normals take 6 words, so 24 bytes, and all four kinds
    // take 9 words, so 36 bytes.
    return 4 * (((flags & vpDMORPHPOINTS) ? 3 : 0) + ((flags & vpDMORPHNORMALS) ? 3 : 0) +
                ((flags & vpDMORPHPRELIGHT) ? 1 : 0) + ((flags & vpDMORPHTEXCOORDS) ? 2 : 0));
}

// Translates the carried kinds into the bits applyValues passes to VpGeometryLock; points and
// normals together give 0x6.
VxInt32 lockFlagsFor(VxInt32 flags)
{
    return ((flags & vpDMORPHPOINTS) ? 0x2 : 0) | ((flags & vpDMORPHNORMALS) ? 0x4 : 0) |
           ((flags & vpDMORPHPRELIGHT) ? 0x8 : 0) | ((flags & vpDMORPHTEXCOORDS) ? 0x10 : 0);
}

// Points the delta arrays into the block, in stream order.
void layoutDeltas(VpDMorphTarget *t)
{
    // Each kind has its own array of numChanged entries, one after the other. With 10 changed
    // vertices carrying points and colours, positions start at byte 0 and colours at byte 120, in
    // a block of 160. A kind that is not carried keeps a null pointer, which is what the users of
    // the deltas test.
    auto *p = static_cast<VxUInt8 *>(t->deltas);
    const size_t n = size_t(t->numChanged);
    t->positions = nullptr;
    t->normals = nullptr;
    t->colours = nullptr;
    t->texCoords = nullptr;
    if (t->flags & vpDMORPHPOINTS) {
        t->positions = reinterpret_cast<VxV3d *>(p);
        p += n * sizeof(VxV3d);
    }
    if (t->flags & vpDMORPHNORMALS) {
        t->normals = reinterpret_cast<VxV3d *>(p);
        p += n * sizeof(VxV3d);
    }
    if (t->flags & vpDMORPHPRELIGHT) {
        t->colours = reinterpret_cast<VxRGBA *>(p);
        p += n * sizeof(VxRGBA);
    }
    if (t->flags & vpDMORPHTEXCOORDS) {
        t->texCoords = reinterpret_cast<VxTexCoords *>(p);
    }
}

// Leaves an empty target behind. Its null runs make applyValues skip it, and its null pointers
// make a second clear harmless.
void clearTarget(VpDMorphTarget *t)
{
    _vxFree(t->name);
    _vxFree(t->runs);
    _vxFree(t->deltas);
    *t = VpDMorphTarget{};
}

// Frees the targets, the applied weights and the record, then empties the slot, so it can be
// called on a geometry that has no targets.
void destroyData(VpGeometry *geometry)
{
    VpDMorphGeometryData *&data = dataSlot(geometry);
    if (data == nullptr) {
        return;
    }
    for (VxInt32 i = 0; i < data->numTargets; i++) {
        clearTarget(&data->targets[i]);
    }
    _vxFree(data->targets);
    _vxFree(data->applied);
    _vxFree(data);
    data = nullptr;
}

VxReal distanceSquared(const VxV3d &a, const VxV3d &b)
{
    const VxReal x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// Applies the atomic's values to its geometry: each target whose value
// differs from the one last applied there moves its changed vertices by
// the difference.
void applyValues(VpAtomic *atomic)
{
    VpGeometry *geometry = atomic->geometry;
    const VpDMorphAtomicData *state = atomicData(atomic);
    VpDMorphGeometryData *data = geometry != nullptr ? dataOf(geometry) : nullptr;
    if (state->values == nullptr || data == nullptr) {
        return;
    }
    // Values made for another geometry cover only the targets they have.
    const VxInt32 count = state->numValues < data->numTargets ? state->numValues : data->numTargets;
    // The applied weights belong to the geometry, not the atomic. When two atomics share a
    // geometry, each render moves it from the other's weights to its own, and a target whose
    // weight already matches costs nothing.
    for (VxInt32 i = 0; i < count; i++) {
        const VxReal w = state->values[i];
        const VxReal a = data->applied[i];
        const VpDMorphTarget &t = data->targets[i];
        if (w == a || t.runs == nullptr) {
            continue;
        }
        VpGeometryLock(geometry, t.lockFlags);
        // Only the difference is added: going from an applied weight of 0.25 to 0.75 gives 0.5, so
        // a delta of 2 moves a coordinate by 1.
        const VxReal d = w - a;
        VxV3d *verts = geometry->morphTarget[0].verts;
        VxV3d *normals = geometry->morphTarget[0].normals;
        VxRGBA *colours = geometry->preLitLum;
        VxTexCoords *uvs = geometry->texCoords[0];
        VxInt32 vertex = 0;
        VxInt32 changed = 0;
        // Two counters run side by side: vertex indexes the geometry and changed indexes the
        // deltas. An unchanged run moves only vertex. Runs of changed 0, unchanged 3 and changed 2
        // therefore put deltas 0 and 1 on vertices 3 and 4.
        for (VxInt32 r = 0; r < t.runSize; r++) {
            const VxInt32 length = t.runs[r] & 0x7F;
            if ((t.runs[r] & vpDMORPHCHANGEDRUN) == 0) {
                vertex += length;
                continue;
            }
            for (VxInt32 k = 0; k < length; k++, vertex++, changed++) {
                if (t.positions != nullptr && verts != nullptr) {
                    verts[vertex].x += d * t.positions[changed].x;
                    verts[vertex].y += d * t.positions[changed].y;
                    verts[vertex].z += d * t.positions[changed].z;
                }
                if (t.normals != nullptr && normals != nullptr) {
                    normals[vertex].x += d * t.normals[changed].x;
                    normals[vertex].y += d * t.normals[changed].y;
                    normals[vertex].z += d * t.normals[changed].z;
                }
                if (t.colours != nullptr && colours != nullptr) {
                    VxUInt8 *c = &colours[vertex].red;
                    const VxUInt8 *delta = &t.colours[changed].red;
                    // Takes out the truncated amount the old weight had put in and adds the new
                    // one, so rounding does not build up over many frames. With a delta of 5,
                    // going from 0.5 to 1 subtracts 2 and adds 5; scaling by the difference would
                    // add only 2 and lose a step.
                    for (int b = 0; b < 4; b++) {
                        c[b] = VxUInt8(c[b] - VxInt32(a * delta[b]) + VxInt32(w * delta[b]));
                    }
                }
                if (t.texCoords != nullptr && uvs != nullptr) {
                    uvs[vertex].u += d * t.texCoords[changed].u;
                    uvs[vertex].v += d * t.texCoords[changed].v;
                }
            }
        }
        VpGeometryBuildMeshes(geometry);
        // Must match what the vertices now contain, since the next difference is measured from it.
        data->applied[i] = w;
    }
}

// Puts the morphing callback in front of the current one. Without the test, a second call would
// save _vpDMorphAtomicRender as its own successor, and rendering would recurse without end.
void installRender(VpAtomic *atomic)
{
    VpDMorphAtomicData *state = atomicData(atomic);
    if (atomic->renderCallBack != _vpDMorphAtomicRender) {
        state->savedRender = atomic->renderCallBack;
        atomic->renderCallBack = _vpDMorphAtomicRender;
    }
}

// Extension callbacks.

void *geometryConstruct(void *object, VxInt32, VxInt32)
{
    dataSlot(static_cast<VpGeometry *>(object)) = nullptr;
    return object;
}

void *geometryDestruct(void *object, VxInt32, VxInt32)
{
    destroyData(static_cast<VpGeometry *>(object));
    return object;
}

// A copied geometry starts without targets. Sharing the pointer would give the record two owners,
// and both destructors would free it.
void *geometryCopy(void *dst, const void *, VxInt32, VxInt32)
{
    dataSlot(static_cast<VpGeometry *>(dst)) = nullptr;
    return dst;
}

void freeAnimState(VpDMorphAtomicData *state)
{
    _vxFree(state->animation);
    state->animation = nullptr;
}

void *atomicConstruct(void *object, VxInt32, VxInt32)
{
    *atomicData(static_cast<VpAtomic *>(object)) = VpDMorphAtomicData{nullptr, 0, nullptr, nullptr};
    return object;
}

void *atomicDestruct(void *object, VxInt32, VxInt32)
{
    VpDMorphAtomicData *state = atomicData(static_cast<VpAtomic *>(object));
    _vxFree(state->values);
    freeAnimState(state);
    *state = VpDMorphAtomicData{nullptr, 0, nullptr, nullptr};
    return object;
}

// Gives the copy its own array of weights, sized by the source geometry's targets; weights the
// source lacks are 0. Animation state is not carried over, and any the destination had is freed.
// When the source geometry has no targets, the destination's state is left alone.
void *atomicCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    auto *to = static_cast<VpAtomic *>(dst);
    const auto *from = static_cast<const VpAtomic *>(src);
    const VpDMorphAtomicData *source = atomicData(from);
    VpDMorphAtomicData *state = atomicData(to);
    const VxInt32 n = numTargetsOf(from->geometry);
    if (n <= 0) {
        return dst;
    }
    _vxFree(state->values);
    freeAnimState(state);
    state->values = static_cast<VxReal *>(zeroed(size_t(n) * sizeof(VxReal)));
    state->numValues = state->values != nullptr ? n : 0;
    if (state->values != nullptr && source->values != nullptr) {
        const VxInt32 m = source->numValues < n ? source->numValues : n;
        std::memcpy(state->values, source->values, size_t(m) * sizeof(VxReal));
    }
    // _vpDMorphAtomicRender on the copy continues with this callback, so it needs the source's.
    state->savedRender = source->savedRender;
    return dst;
}

// Only the callback is installed here. No weights are allocated, so applyValues does nothing until
// VpDMorphAtomicInitialise has run.
void *atomicPostRead(void *object, VxInt32, VxInt32)
{
    auto *atomic = static_cast<VpAtomic *>(object);
    if (numTargetsOf(atomic->geometry) > 0) {
        installRender(atomic);
    }
    return object;
}

// Stream format.

VxInt32 nameField(const char *name) { return name != nullptr ? VxInt32(std::strlen(name) + 1) : 0; }

// Has to add up to exactly what geometryWrite puts out. One target named "jaw" with 3 run bytes
// and 2 changed vertices carrying points takes 4 + 4 + 16 + 3 + 24 + 16 = 67 bytes, and 71 with
// the leading count.
VxInt32 geometryGetSize(const void *object, VxInt32, VxInt32)
{
    const VpDMorphGeometryData *data = dataOf(static_cast<const VpGeometry *>(object));
    if (data == nullptr) {
        return 0;
    }
    VxInt32 size = 4;
    for (VxInt32 i = 0; i < data->numTargets; i++) {
        const VpDMorphTarget &t = data->targets[i];
        size += 4 + nameField(t.name) + 16 + t.runSize + t.numChanged * deltaStride(t.flags) + 16;
    }
    return size;
}

// Writes the count, then for each target the name length, name, head, runs, deltas and sphere.
// Needs a geometry that has a record. The name goes out with its terminator, and a length of 0
// stands for no name.
VxStream *geometryWrite(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    const VpDMorphGeometryData *data = dataOf(static_cast<const VpGeometry *>(object));
    if (VxStreamWrite(stream, &data->numTargets, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < data->numTargets; i++) {
        const VpDMorphTarget &t = data->targets[i];
        const VxInt32 nameLength = nameField(t.name);
        const VxInt32 head[4] = {t.flags, t.lockFlags, t.runSize, t.numChanged};
        const VxUInt32 deltaBytes = VxUInt32(t.numChanged * deltaStride(t.flags));
        if (VxStreamWrite(stream, &nameLength, 4) == nullptr ||
            (nameLength > 0 && VxStreamWrite(stream, t.name, VxUInt32(nameLength)) == nullptr) ||
            VxStreamWrite(stream, head, 16) == nullptr ||
            (t.runSize > 0 && VxStreamWrite(stream, t.runs, VxUInt32(t.runSize)) == nullptr) ||
            (deltaBytes > 0 && VxStreamWrite(stream, t.deltas, deltaBytes) == nullptr) ||
            VxStreamWrite(stream, &t.boundingSphere, 16) == nullptr) {
            return nullptr;
        }
    }
    return stream;
}

// Posts the error and answers false, so that readTarget can report and return in one statement.
bool nomem()
{
    _vxErrorPost(dmorphModule, VX_E_NOMEM);
    return false;
}

// Fills one target and checks it while reading. On failure the target may be half filled;
// geometryRead then destroys the whole record, which frees whatever was allocated, so nothing is
// released here.
bool readTarget(VxPayloadReader &r, VpDMorphTarget *t, const VpGeometry *geometry)
{
    VxInt32 nameLength = 0;
    if (!r.Int32s(&nameLength, 1)) {
        return false;
    }
    // Fail is used for its false answer as well, so a negative length enters the branch without
    // reaching Holds, where the cast would turn it into a huge number.
    if (nameLength < 0 ? !r.Fail() : !r.Holds(VxUInt32(nameLength), 1)) {
        return false;
    }
    if (nameLength > 0) {
        t->name = static_cast<char *>(_vxMalloc(size_t(nameLength) + 1));
        if (t->name == nullptr) {
            return nomem();
        }
        if (!r.Read(t->name, VxUInt32(nameLength))) {
            return false;
        }
        // The extra byte ends the name even when the stream's bytes carry no terminator.
        t->name[nameLength] = '\0';
    }
    VxInt32 head[4];
    if (!r.Int32s(head, 4)) {
        return false;
    }
    t->flags = head[0];
    t->lockFlags = head[1];
    t->runSize = head[2];
    t->numChanged = head[3];
    // The runs cover each vertex once, with at most one byte per vertex
    // and the leading empty run; the changed count is theirs.
    const VxInt32 n = geometry->numVertices;
    if (t->runSize < 0 || t->runSize > n + 1 || t->numChanged < 0 || t->numChanged > n) {
        return r.Fail();
    }
    if (!r.Holds(VxUInt32(t->runSize), 1)) {
        return false;
    }
    t->runs = static_cast<VxUInt8 *>(zeroed(size_t(t->runSize)));
    if (t->runs == nullptr) {
        return nomem();
    }
    if (!r.Read(t->runs, VxUInt32(t->runSize))) {
        return false;
    }
    VxInt32 covered = 0, changed = 0;
    for (VxInt32 i = 0; i < t->runSize; i++) {
        covered += t->runs[i] & 0x7F;
        changed += (t->runs[i] & vpDMORPHCHANGEDRUN) ? t->runs[i] & 0x7F : 0;
    }
    // These two tests keep applyValues inside its arrays: the runs may not reach past the last
    // vertex, and the changed runs must use up exactly the deltas that are stored.
    if (covered > n || changed != t->numChanged) {
        return r.Fail();
    }
    const size_t deltaBytes = size_t(t->numChanged) * size_t(deltaStride(t->flags));
    if (!r.Holds(deltaBytes, 1)) {
        return false;
    }
    t->deltas = zeroed(deltaBytes);
    if (t->deltas == nullptr) {
        return nomem();
    }
    // The pointers are set from flags and numChanged, so this has to follow both and the
    // allocation.
    layoutDeltas(t);
    return r.Read(t->deltas, VxUInt32(deltaBytes)) && r.Reals(&t->boundingSphere.centre.x, 4);
}

// Replaces the geometry's targets with those in the stream. The old ones are destroyed once the
// count has been accepted, and a later failure leaves the geometry with no targets at all. The
// geometry's vertex count must already be set, because readTarget checks the runs against it.
VxStream *geometryRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *geometry = static_cast<VpGeometry *>(object);
    VxPayloadReader r(stream, VxUInt32(length < 0 ? 0 : length));
    VxInt32 count = 0;
    if (!r.Int32s(&count, 1)) {
        return nullptr;
    }
    // Each target takes at least 36 bytes.
    if (count < 0 ? !r.Fail() : !r.Holds(VxUInt32(count), 36)) {
        return nullptr;
    }
    destroyData(geometry);
    if (count > 0) {
        if (VpDMorphGeometryCreateTargets(geometry, count) == nullptr) {
            return nullptr;
        }
        VpDMorphGeometryData *data = dataOf(geometry);
        for (VxInt32 i = 0; i < count; i++) {
            data->targets[i].geometry = geometry;
            if (!readTarget(r, &data->targets[i], geometry)) {
                destroyData(geometry);
                return nullptr;
            }
        }
    }
    if (!r.Finish()) {
        destroyData(geometry);
        return nullptr;
    }
    return stream;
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

// Animation.

VpDMorphAnimState *animOf(const VpAtomic *atomic)
{
    return atomic->geometry != nullptr ? atomicData(atomic)->animation : nullptr;
}

// Returns null for a missing animation, a target the animation does not have, and a frame outside
// the target's list, including -1 for a stopped one. Callers must pass a target of 0 or more,
// since only its upper end is tested.
const VpDMorphAnimFrame *frameOf(const VpDMorphAnimState *anim, VxInt32 target, VxInt32 frame)
{
    const VpDMorphAnimation *animation = anim->animation;
    if (animation == nullptr || target >= animation->numTargets || frame < 0 ||
        frame >= animation->targets[target].numFrames) {
        return nullptr;
    }
    return &animation->targets[target].frames[frame];
}

// The geometry's targets and the atomic's weights can differ in number, for instance after the
// geometry's targets are made anew, so the smaller count is used.
VxInt32 animTargets(const VpAtomic *atomic)
{
    const VpDMorphAtomicData *state = atomicData(atomic);
    const VxInt32 n = numTargetsOf(atomic->geometry);
    return n < state->numValues ? n : state->numValues;
}

// Interpolates linearly over the current frame: from 0 to 1 with a recipDuration of 0.5, a time of
// 0.5 gives 0.25. A target without a current frame keeps its value.
void recompute(VpAtomic *atomic, VxInt32 target)
{
    VpDMorphAtomicData *state = atomicData(atomic);
    const VpDMorphAnimState *anim = state->animation;
    const VpDMorphAnimFrame *f = frameOf(anim, target, anim->currentFrames[target]);
    if (f != nullptr) {
        state->values[target] = f->startValue + anim->frameTimes[target] * f->recipDuration *
                                                    (f->endValue - f->startValue);
    }
}

bool validTarget(const VpAtomic *atomic, VxInt32 target)
{
    return animOf(atomic) != nullptr && target >= 0 && target < animTargets(atomic);
}

} // namespace

VxBool VpDMorphPluginAttach()
{
    if (VxEngineRegisterPlugin(0, vpID_DMORPHPLUGIN, moduleOpen, moduleClose) < 0) {
        return 0;
    }
    geometryOffset = VpGeometryAddExtension(sizeof(VpDMorphGeometryData *), vpID_DMORPHPLUGIN,
                                            geometryConstruct, geometryDestruct, geometryCopy);
    atomicOffset = VpAtomicAddExtension(sizeof(VpDMorphAtomicData), vpID_DMORPHPLUGIN,
                                        atomicConstruct, atomicDestruct, atomicCopy);
    // The stream callbacks are registered only when both extensions have their offsets, and the
    // first failure stops the chain.
    return geometryOffset >= 0 && atomicOffset >= 0 &&
           VpGeometryAddExtensionStream(vpID_DMORPHPLUGIN, geometryRead, geometryWrite,
                                        geometryGetSize) >= 0 &&
           VpAtomicSetStreamPostReadCallback(vpID_DMORPHPLUGIN, atomicPostRead) >= 0;
}

// Existing targets are destroyed first, even when the count is negative or memory runs out. A
// count of 0 gives an empty record. The slot is filled only after all three allocations have
// worked, so a half-made record is never visible.
VpGeometry *VpDMorphGeometryCreateTargets(VpGeometry *geometry, VxInt32 count)
{
    destroyData(geometry);
    if (count < 0) {
        return nullptr;
    }
    auto *data = static_cast<VpDMorphGeometryData *>(zeroed(sizeof(VpDMorphGeometryData)));
    if (data == nullptr) {
        nomem();
        return nullptr;
    }
    data->targets = static_cast<VpDMorphTarget *>(zeroed(size_t(count) * sizeof(VpDMorphTarget)));
    data->applied = static_cast<VxReal *>(zeroed(size_t(count) * sizeof(VxReal)));
    if (data->targets == nullptr || data->applied == nullptr) {
        _vxFree(data->targets);
        _vxFree(data->applied);
        _vxFree(data);
        nomem();
        return nullptr;
    }
    data->numTargets = count;
    dataSlot(geometry) = data;
    return geometry;
}

// Compares the given arrays with the geometry's data and stores only what differs. The arrays need
// one entry per vertex and are not kept. Deltas are measured against the vertices as they stand
// now, so any weight already applied counts as part of the base. The slot is touched last, so
// running out of memory leaves the old target as it was.
VpGeometry *VpDMorphGeometrySetTarget(VpGeometry *geometry, VxInt32 index, const VxV3d *positions,
                                      const VxV3d *normals, const VxRGBA *colours,
                                      const VxTexCoords *texCoords, VxInt32 flags)
{
    VpDMorphGeometryData *data = dataOf(geometry);
    if (data == nullptr || index < 0 || index >= data->numTargets) {
        return nullptr;
    }
    const VxInt32 n = geometry->numVertices;
    const VxV3d *baseVerts = geometry->morphTarget[0].verts;
    const VxV3d *baseNormals = geometry->morphTarget[0].normals;
    const VxRGBA *baseColours = geometry->preLitLum;
    const VxTexCoords *baseUVs = geometry->texCoords[0];
    // A kind is carried only when both the target and the base have it.
    if (positions == nullptr || baseVerts == nullptr) {
        flags &= ~vpDMORPHPOINTS;
    }
    if (normals == nullptr || baseNormals == nullptr) {
        flags &= ~vpDMORPHNORMALS;
    }
    if (colours == nullptr || baseColours == nullptr) {
        flags &= ~vpDMORPHPRELIGHT;
    }
    if (texCoords == nullptr || baseUVs == nullptr) {
        flags &= ~vpDMORPHTEXCOORDS;
    }
    // Drops every bit that is not a known kind, as the flags are stored and later decide the delta
    // layout.
    flags &= vpDMORPHPOINTS | vpDMORPHNORMALS | vpDMORPHPRELIGHT | vpDMORPHTEXCOORDS;

    VpDMorphTarget t{};
    t.geometry = geometry;
    t.flags = flags;
    if (flags & vpDMORPHPOINTS) {
        VxSphere sphere{{0, 0, 0}, 0};
        if (n > 0) {
            VxBBox box;
            VxBBoxCalculate(&box, positions, n);
            // The sphere encloses the target's full shape, not its deltas: centre of the bounding
            // box, then the distance to the farthest vertex. For (0,0,0) and (2,0,0) that is
            // centre (1,0,0) and radius 1.001, the extra 0.1 percent covering rounding.
            sphere.centre = {(box.inf.x + box.sup.x) / 2, (box.inf.y + box.sup.y) / 2,
                             (box.inf.z + box.sup.z) / 2};
            VxReal far = 0;
            for (VxInt32 v = 0; v < n; v++) {
                const VxReal d = distanceSquared(positions[v], sphere.centre);
                far = d > far ? d : far;
            }
            sphere.radius = 1.001f * std::sqrt(far);
        }
        t.boundingSphere = sphere;
    } else {
        t.boundingSphere = geometry->morphTarget[0].boundingSphere;
    }
    // Point changes are judged relative to size: a vertex counts as moved beyond 1e-5 of the
    // radius, so beyond 0.001 for a radius of 100. The comparison is between squares, which is why
    // the factor is 1e-10. Normals and texture coordinates use a fixed distance of 1e-4, and
    // colours must match exactly.
    const VxReal r = t.boundingSphere.radius;
    auto changedAt = [&](VxInt32 v) {
        if ((flags & vpDMORPHPOINTS) &&
            distanceSquared(positions[v], baseVerts[v]) > r * r * 1e-10f) {
            return true;
        }
        if ((flags & vpDMORPHNORMALS) && distanceSquared(normals[v], baseNormals[v]) > 1e-8f) {
            return true;
        }
        if ((flags & vpDMORPHPRELIGHT) && std::memcmp(&colours[v], &baseColours[v], 4) != 0) {
            return true;
        }
        if (flags & vpDMORPHTEXCOORDS) {
            const VxReal du = texCoords[v].u - baseUVs[v].u, dv = texCoords[v].v - baseUVs[v].v;
            if (du * du + dv * dv > 1e-8f) {
                return true;
            }
        }
        return false;
    };
    // Each vertex closes at most one run and the last run is closed after the loop, so n + 1 bytes
    // are enough.
    t.runs = static_cast<VxUInt8 *>(zeroed(size_t(n) + 1));
    if (t.runs == nullptr) {
        nomem();
        return nullptr;
    }
    // The list starts with a changed run, which is empty when vertex 0 is unchanged. For five
    // vertices of which 2 and 3 changed, the runs are changed 0, unchanged 2, changed 2, unchanged
    // 1.
    bool kind = true;
    VxInt32 length = 0;
    for (VxInt32 v = 0; v < n; v++) {
        const bool c = changedAt(v);
        // A run that reaches vpDMORPHMAXRUN is closed and another of the same kind follows, since
        // the length shares its byte with the flag.
        if (c != kind || length == vpDMORPHMAXRUN) {
            t.runs[t.runSize++] = VxUInt8((kind ? vpDMORPHCHANGEDRUN : 0) | length);
            kind = c;
            length = 0;
        }
        length++;
        t.numChanged += c;
    }
    t.runs[t.runSize++] = VxUInt8((kind ? vpDMORPHCHANGEDRUN : 0) | length);

    t.deltas = zeroed(size_t(t.numChanged) * size_t(deltaStride(flags)));
    if (t.deltas == nullptr) {
        _vxFree(t.runs);
        nomem();
        return nullptr;
    }
    layoutDeltas(&t);
    VxInt32 k = 0;
    for (VxInt32 v = 0; v < n; v++) {
        // Asks the same question as the run loop, over inputs that have not changed in between, so
        // k ends at numChanged. If the two passes disagreed, the deltas would no longer line up
        // with the runs.
        if (!changedAt(v)) {
            continue;
        }
        if (t.positions != nullptr) {
            t.positions[k] = {positions[v].x - baseVerts[v].x, positions[v].y - baseVerts[v].y,
                              positions[v].z - baseVerts[v].z};
        }
        if (t.normals != nullptr) {
            t.normals[k] = {normals[v].x - baseNormals[v].x, normals[v].y - baseNormals[v].y,
                            normals[v].z - baseNormals[v].z};
        }
        if (t.colours != nullptr) {
            t.colours[k] = {VxUInt8(colours[v].red - baseColours[v].red),
                            VxUInt8(colours[v].green - baseColours[v].green),
                            VxUInt8(colours[v].blue - baseColours[v].blue),
                            VxUInt8(colours[v].alpha - baseColours[v].alpha)};
        }
        if (t.texCoords != nullptr) {
            t.texCoords[k] = {texCoords[v].u - baseUVs[v].u, texCoords[v].v - baseUVs[v].v};
        }
        k++;
    }
    t.lockFlags = lockFlagsFor(flags);
    // The name stays with the slot.
    t.name = data->targets[index].name;
    // The name now belongs to t; left here, it would be freed by the clear on the next line.
    data->targets[index].name = nullptr;
    clearTarget(&data->targets[index]);
    data->targets[index] = t;
    return geometry;
}

// Empties the slot, including its name, but keeps it in the list, so the other targets keep their
// indices. An index out of range is ignored.
VpGeometry *VpDMorphGeometryRemoveTarget(VpGeometry *geometry, VxInt32 index)
{
    VpDMorphGeometryData *data = dataOf(geometry);
    if (data != nullptr && index >= 0 && index < data->numTargets) {
        clearTarget(&data->targets[index]);
    }
    return geometry;
}

VpGeometry *VpDMorphGeometryDestroyTargets(VpGeometry *geometry)
{
    destroyData(geometry);
    return geometry;
}

VxInt32 VpDMorphGeometryGetNumTargets(const VpGeometry *geometry) { return numTargetsOf(geometry); }

// The pointer leads into the geometry's own array, so it is valid only until the targets are
// created anew or destroyed.
VpDMorphTarget *VpDMorphGeometryGetTarget(VpGeometry *geometry, VxInt32 index)
{
    VpDMorphGeometryData *data = dataOf(geometry);
    return data != nullptr && index >= 0 && index < data->numTargets ? &data->targets[index]
                                                                     : nullptr;
}

// Deltas are differences between two points, in which a translation cancels out, so positions are
// transformed as vectors just like normals. The base vertices are not touched; the caller has to
// transform them with the same matrix.
VpGeometry *VpDMorphGeometryTransformTargets(VpGeometry *geometry, const VxMatrix *matrix)
{
    VpDMorphGeometryData *data = dataOf(geometry);
    for (VxInt32 i = 0; data != nullptr && i < data->numTargets; i++) {
        VpDMorphTarget &t = data->targets[i];
        if (t.positions != nullptr) {
            VxV3dTransformVectors(t.positions, t.positions, t.numChanged, matrix);
        }
        if (t.normals != nullptr) {
            VxV3dTransformVectors(t.normals, t.normals, t.numChanged, matrix);
        }
    }
    return geometry;
}

const VxSphere *VpDMorphTargetGetBoundingSphere(const VpDMorphTarget *target)
{
    return &target->boundingSphere;
}
const char *VpDMorphTargetGetName(const VpDMorphTarget *target) { return target->name; }
VxInt32 VpDMorphTargetGetFlags(const VpDMorphTarget *target) { return target->flags; }

VpDMorphTarget *VpDMorphTargetSetName(VpDMorphTarget *target, const char *name)
{
    // Copied before the old name is freed, so the target's own name may be passed in, and running
    // out of memory leaves the old name in place. A null name removes it.
    char *copy = duplicate(name);
    if (name != nullptr && copy == nullptr) {
        nomem();
        return nullptr;
    }
    _vxFree(target->name);
    target->name = copy;
    return target;
}

// Makes sure there is a weight for every target. The array only grows: existing weights are kept
// and new ones start at 0, so calling it again after adding targets loses nothing. The render
// callback is installed only when there is something to morph.
VpAtomic *VpDMorphAtomicInitialise(VpAtomic *atomic)
{
    VpDMorphAtomicData *state = atomicData(atomic);
    const VxInt32 n = numTargetsOf(atomic->geometry);
    if (state->values == nullptr || state->numValues < n) {
        auto *values = static_cast<VxReal *>(zeroed(size_t(n) * sizeof(VxReal)));
        if (values == nullptr) {
            nomem();
            return nullptr;
        }
        if (state->values != nullptr) {
            std::memcpy(values, state->values, size_t(state->numValues) * sizeof(VxReal));
            _vxFree(state->values);
        }
        state->values = values;
        state->numValues = n;
    }
    if (n > 0) {
        installRender(atomic);
    }
    return atomic;
}

// Stores the weight only; the vertices follow at the next render. Before VpDMorphAtomicInitialise
// there are no weights, so every index is refused with null.
VpAtomic *VpDMorphAtomicSetValue(VpAtomic *atomic, VxInt32 target, VxReal value)
{
    VpDMorphAtomicData *state = atomicData(atomic);
    if (target < 0 || target >= state->numValues) {
        return nullptr;
    }
    state->values[target] = value;
    return atomic;
}

VxReal VpDMorphAtomicGetValue(const VpAtomic *atomic, VxInt32 target)
{
    const VpDMorphAtomicData *state = atomicData(atomic);
    return target >= 0 && target < state->numValues ? state->values[target] : 0;
}

// Brings the geometry to this atomic's weights before the saved callback runs, so that callback
// sees the morphed vertices.
VpAtomic *_vpDMorphAtomicRender(VpAtomic *atomic)
{
    applyValues(atomic);
    VpAtomicRenderCallback saved = atomicData(atomic)->savedRender;
    return saved != nullptr ? saved(atomic) : atomic;
}

// Starts an animation at frame 0 of each target, or stops the current one when given null. Only
// the pointer is kept, so the animation must outlive its use here. Stopping keeps the last weights
// and the state block, and with it the loop callback.
VpAtomic *VpDMorphAtomicSetAnimation(VpAtomic *atomic, const VpDMorphAnimation *animation)
{
    VpDMorphAtomicData *state = atomicData(atomic);
    if (animation == nullptr) {
        if (state->animation != nullptr) {
            for (VxInt32 i = 0; i < animTargets(atomic); i++) {
                state->animation->currentFrames[i] = -1;
            }
            state->animation->animation = nullptr;
        }
        return atomic;
    }
    if (VpDMorphAtomicInitialise(atomic) == nullptr) {
        return nullptr;
    }
    const VxInt32 n = state->numValues;
    if (state->animation == nullptr) {
        // The state and its per-target arrays in one allocation.
        auto *anim = static_cast<VpDMorphAnimState *>(
            zeroed(sizeof(VpDMorphAnimState) + size_t(n) * (sizeof(VxReal) + sizeof(VxInt32))));
        if (anim == nullptr) {
            nomem();
            return nullptr;
        }
        // The n times follow the state and the n frame numbers follow the times, so freeAnimState
        // releases everything with one call.
        anim->frameTimes = reinterpret_cast<VxReal *>(anim + 1);
        anim->currentFrames = reinterpret_cast<VxInt32 *>(anim->frameTimes + n);
        state->animation = anim;
    }
    VpDMorphAnimState *anim = state->animation;
    anim->animation = animation;
    anim->totalTime = 0;
    for (VxInt32 i = 0; i < n; i++) {
        const VpDMorphAnimFrame *first = frameOf(anim, i, 0);
        anim->frameTimes[i] = 0;
        // A target the animation does not cover is marked as stopped, and its weight goes back to
        // 0.
        anim->currentFrames[i] = first != nullptr ? 0 : -1;
        state->values[i] = first != nullptr ? first->startValue : 0;
    }
    return atomic;
}

const VpDMorphAnimation *VpDMorphAtomicGetAnimation(const VpAtomic *atomic)
{
    const VpDMorphAnimState *anim = atomicData(atomic)->animation;
    return anim != nullptr ? anim->animation : nullptr;
}

// Moves every running target on by dt and refreshes its weight. Time left over when a frame ends
// is carried into the next: at 0.9 in a frame of duration 1, a dt of 0.3 leads to 0.2 in the
// following frame.
VpAtomic *VpDMorphAtomicAddTime(VpAtomic *atomic, VxReal dt)
{
    VpDMorphAnimState *anim = animOf(atomic);
    if (anim == nullptr || anim->animation == nullptr) {
        return atomic;
    }
    anim->totalTime += dt;
    bool wrapped = false;
    for (VxInt32 i = 0; i < animTargets(atomic); i++) {
        // Stopped targets are passed over. A frame number of 0 or more is stored only after
        // frameOf has found that frame, so the animation is known to have this target.
        if (anim->currentFrames[i] < 0) {
            continue;
        }
        VxReal &time = anim->frameTimes[i];
        time += dt;
        const VpDMorphAnimFrame *f = frameOf(anim, i, anim->currentFrames[i]);
        // Frames that never use the time up stop the walk after a lap.
        const VxInt32 numFrames = anim->animation->targets[i].numFrames;
        VxInt32 stalled = 0;
        // The comparison is strict, so a time equal to the duration stays in the frame and gives
        // its end value. The stall count ends the loop when frames take nothing off the time: two
        // frames of duration 0 that link to each other stop it after three steps.
        while (f != nullptr && time > f->duration && stalled <= numFrames) {
            const VxReal before = time;
            time -= f->duration;
            stalled = time < before ? 0 : stalled + 1;
            // A link outside the target's frames stops it like -1.
            const VpDMorphAnimFrame *next = frameOf(anim, i, f->next);
            if (next == nullptr) {
                anim->currentFrames[i] = -1;
                break;
            }
            // A link to a lower frame number counts as a loop. This has to be tested before
            // currentFrames is overwritten on the next line.
            wrapped = wrapped || f->next < anim->currentFrames[i];
            anim->currentFrames[i] = f->next;
            f = next;
        }
        if (anim->currentFrames[i] >= 0) {
            recompute(atomic, i);
        }
    }
    // Called at most once per step, after all targets have their new weights, however many of them
    // looped.
    if (wrapped && anim->loopCallBack != nullptr) {
        anim->loopCallBack(atomic, anim->loopData);
    }
    return atomic;
}

VxReal VpDMorphAtomicGetAnimTime(const VpAtomic *atomic)
{
    const VpDMorphAnimState *anim = atomicData(atomic)->animation;
    return anim != nullptr ? anim->totalTime : 0;
}

// The callback lives in the animation state, so an animation must have been set at least once;
// otherwise the answer is null.
VpAtomic *VpDMorphAtomicSetAnimLoopCallback(VpAtomic *atomic, VpDMorphAnimLoopCallBack callback,
                                            void *data)
{
    VpDMorphAnimState *anim = atomicData(atomic)->animation;
    if (anim == nullptr) {
        return nullptr;
    }
    anim->loopCallBack = callback;
    anim->loopData = data;
    return atomic;
}

VpDMorphAnimLoopCallBack VpDMorphAtomicGetAnimLoopCallback(const VpAtomic *atomic, void **data)
{
    const VpDMorphAnimState *anim = atomicData(atomic)->animation;
    if (data != nullptr) {
        *data = anim != nullptr ? anim->loopData : nullptr;
    }
    return anim != nullptr ? anim->loopCallBack : nullptr;
}

// Jumps to the start of a frame and takes over its start value at once. A frame of -1 stops the
// target and counts as success; any other frame that does not exist also stops it, but answers
// null.
VpAtomic *VpDMorphAtomicSetAnimFrame(VpAtomic *atomic, VxInt32 target, VxInt32 frame)
{
    if (!validTarget(atomic, target)) {
        return nullptr;
    }
    VpDMorphAnimState *anim = atomicData(atomic)->animation;
    const VpDMorphAnimFrame *f = frameOf(anim, target, frame);
    anim->frameTimes[target] = 0;
    if (f == nullptr) {
        anim->currentFrames[target] = -1;
        return frame == -1 ? atomic : nullptr;
    }
    anim->currentFrames[target] = frame;
    atomicData(atomic)->values[target] = f->startValue;
    return atomic;
}

VxInt32 VpDMorphAtomicGetAnimFrame(const VpAtomic *atomic, VxInt32 target)
{
    return validTarget(atomic, target) ? atomicData(atomic)->animation->currentFrames[target] : -1;
}

// Needs a target that is running. The time is not limited to the frame: in a frame from 0 to 1
// with a recipDuration of 1, a time of 1.5 gives 1.5, until VpDMorphAtomicAddTime moves on to the
// next frame.
VpAtomic *VpDMorphAtomicSetAnimFrameTime(VpAtomic *atomic, VxInt32 target, VxReal time)
{
    if (!validTarget(atomic, target) || atomicData(atomic)->animation->currentFrames[target] < 0) {
        return nullptr;
    }
    atomicData(atomic)->animation->frameTimes[target] = time;
    recompute(atomic, target);
    return atomic;
}

VxReal VpDMorphAtomicGetAnimFrameTime(const VpAtomic *atomic, VxInt32 target)
{
    return validTarget(atomic, target) ? atomicData(atomic)->animation->frameTimes[target] : 0;
}
