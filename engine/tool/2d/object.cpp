// 2D objects: the record every scene child shares, its setters, the
// dispatch of copy, destroy, stream and draw by kind, the object header of
// the toolkit's chunks and the free list the records come from.
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "tool/2d/vt2d.h"

namespace {

// Read by _vt2dObjectOpen when it creates the free list; a later change has no effect on a list
// that already exists.
VxInt32 objectPerBlock = 32;
VxInt32 objectBlocksAhead = 1;

void setIdentity(VxMatrix *m) { VxMatrixSetIdentity(m); }

// Marks worldMatrix as out of date. The next _vt2dObjectPushMatrix recomputes it and clears the
// flag, so code that alters the local matrix has to come through here.
Vt2dObject *changed(Vt2dObject *object)
{
    object->flags |= vt2dOBJECTFLAG_MATRIXCHANGED;
    return object;
}

// A range test with both ends included. It screens a kind read from a stream or found in a copy's
// source before any dispatch on it.
bool knownKind(VxUInt32 kind)
{
    return kind >= vt2dOBJECTKINDSCENE && kind <= vt2dOBJECTKINDSTRING;
}

// Copies through a memory stream: header and body written, then read back.
Vt2dObject *copyThroughStream(Vt2dObject *destination, Vt2dObject *source)
{
    // Starts with no block, so the release at the end can tell whether the write stream produced
    // one.
    VxMemory memory = {nullptr, 0};
    VxStream *out = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &memory);
    if (out == nullptr) {
        return nullptr;
    }
    // Only the body writer is called, while the read side takes the object header first; the
    // kind's body writer therefore has to put that header ahead of its own data.
    const bool written = _vt2dObjectBodyStreamWrite(source, out, nullptr) != nullptr;
    // The write stream must be closed before reading: the close is given the memory record that
    // the read stream is then opened on.
    VxStreamClose(out, &memory);
    Vt2dObject *result = nullptr;
    if (written) {
        if (VxStream *in = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory)) {
            // Overwrites the whole destination record, so whatever it owned must already be
            // released. The readers then fill in only the streamed fields over these defaults.
            _vt2dObjectInit(destination, source->kind);
            // The header read replaces the kind, and the body read dispatches on it, so the kind
            // is compared with the source's between the two.
            if (_vt2dObjectHeaderStreamRead(destination, in) != nullptr &&
                destination->kind == source->kind &&
                _vt2dObjectBodyStreamRead(destination, in, nullptr) != nullptr) {
                result = destination;
            }
            VxStreamClose(in, nullptr);
        }
    }
    // Runs after a failed write or read as well, since the block belongs to this function either
    // way.
    if (memory.base != nullptr) {
        _vxFree(memory.base);
    }
    return result;
}

} // namespace

// Stores the numbers unchecked for the next _vt2dObjectOpen, so it has to be called before that.
VxBool Vt2dObjectSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    objectPerBlock = entriesPerBlock;
    objectBlocksAhead = blocksAhead;
    return 1;
}

VxBool _vt2dObjectOpen()
{
    // The 16 is the alignment of the records. The list must exist before the first
    // _vt2dObjectAlloc.
    _vt2dState.objectFreeList = VxFreeListCreatePreallocated(sizeof(Vt2dObject), objectPerBlock, 16,
                                                             objectBlocksAhead, nullptr);
    return _vt2dState.objectFreeList != nullptr;
}

VxBool _vt2dObjectClose()
{
    // The test and the reset to null let this be called after a failed open or a second time.
    if (_vt2dState.objectFreeList != nullptr) {
        VxFreeListDestroy(_vt2dState.objectFreeList);
        _vt2dState.objectFreeList = nullptr;
    }
    return 1;
}

// The record comes back with no field set here. Callers check for null, then initialise it or let
// a kind's copy fill it.
Vt2dObject *_vt2dObjectAlloc()
{
    return static_cast<Vt2dObject *>(_vxFreeListEntryAlloc(_vt2dState.objectFreeList));
}

// Gives back the record alone; the data its kind owns has to go first, through
// _vt2dObjectDestroyData.
void _vt2dObjectFree(Vt2dObject *object)
{
    _vxFreeListEntryFree(_vt2dState.objectFreeList, object);
}

// Zeroing clears the kind data and the colour offset too, so on an object that still owns data the
// pointers would be lost. The fields whose default is not zero are set afterwards.
Vt2dObject *_vt2dObjectInit(Vt2dObject *object, VxUInt32 kind)
{
    std::memset(static_cast<void *>(object), 0, sizeof(Vt2dObject));
    object->kind = kind;
    object->depth = vt2dOBJECTNEWDEPTH;
    // The changed flag makes the first push compute worldMatrix instead of using the identity
    // stored below.
    object->flags = vt2dOBJECTFLAG_MATRIXCHANGED | vt2dOBJECTFLAG_VISIBLE;
    setIdentity(&object->matrix);
    setIdentity(&object->worldMatrix);
    object->colourMultiply = {1.0f, 1.0f, 1.0f, 1.0f};
    return object;
}

// A plain byte copy: a pointer held in the source record ends up in both records, and nothing is
// duplicated behind it.
Vt2dObject *_vt2dObjectCopyRecord(Vt2dObject *destination, const Vt2dObject *source)
{
    std::memcpy(static_cast<void *>(destination), source, sizeof(Vt2dObject));
    return destination;
}

Vt2dObject *Vt2dObjectSetVisible(Vt2dObject *object, VxInt32 visible)
{
    // Only the value 1 shows the object; 2 or -1 hides it just as 0 does.
    if (visible == 1) {
        object->flags |= vt2dOBJECTFLAG_VISIBLE;
    } else {
        object->flags &= ~vt2dOBJECTFLAG_VISIBLE;
    }
    return object;
}

VxBool Vt2dObjectIsVisible(const Vt2dObject *object)
{
    return (object->flags & vt2dOBJECTFLAG_VISIBLE) != 0 ? 1 : 0;
}

// The pointer leads to the live matrix. A write through it sets no flag, so it must be followed by
// Vt2dObjectTransformChanged.
VxMatrix *Vt2dObjectGetMatrix(Vt2dObject *object) { return &object->matrix; }
// As fresh as the last _vt2dObjectPushMatrix; setters of the local matrix do not update it.
VxMatrix *Vt2dObjectGetWorldMatrix(Vt2dObject *object) { return &object->worldMatrix; }

Vt2dObject *Vt2dObjectSetMatrix(Vt2dObject *object, const VxMatrix *matrix)
{
    std::memcpy(&object->matrix, matrix, sizeof(VxMatrix));
    return changed(object);
}

// Takes the top of the current transform stack as the local matrix; it is copied, so later stack
// changes do not reach the object.
Vt2dObject *Vt2dObjectSetMatrixFromCurrent(Vt2dObject *object)
{
    return Vt2dObjectSetMatrix(object, Vt2dCTMGetMatrix());
}

Vt2dObject *Vt2dObjectResetMatrix(Vt2dObject *object)
{
    setIdentity(&object->matrix);
    return changed(object);
}

Vt2dObject *Vt2dObjectScale(Vt2dObject *object, VxReal x, VxReal y)
{
    // Depth keeps a factor of 1. The scale combines with the matrix already there: two calls with
    // 2 scale by 4.
    const VxV3d scale = {x, y, 1.0f};
    VxMatrixScale(&object->matrix, &scale, vxCOMBINEPRECONCAT);
    return changed(object);
}

Vt2dObject *Vt2dObjectTranslate(Vt2dObject *object, VxReal x, VxReal y)
{
    const VxV3d move = {x, y, 0.0f};
    VxMatrixTranslate(&object->matrix, &move, vxCOMBINEPRECONCAT);
    return changed(object);
}

Vt2dObject *Vt2dObjectRotate(Vt2dObject *object, VxReal angle)
{
    // Turning about the z axis keeps the object in its plane.
    const VxV3d axis = {0.0f, 0.0f, 1.0f};
    VxMatrixRotate(&object->matrix, &axis, angle, vxCOMBINEPRECONCAT);
    return changed(object);
}

Vt2dObject *Vt2dObjectTransformChanged(Vt2dObject *object) { return changed(object); }

// Writing through this pointer does not raise the colour flag that the setter raises.
VxRGBAReal *Vt2dObjectGetColourMultiply(Vt2dObject *object) { return &object->colourMultiply; }

Vt2dObject *Vt2dObjectSetColourMultiply(Vt2dObject *object, VxReal r, VxReal g, VxReal b, VxReal a)
{
    object->colourMultiply = {r, g, b, a};
    object->flags |= vt2dOBJECTFLAG_COLOURCHANGED;
    return object;
}

// Offsets are stored in units of 255 and handed out in units of 1. The result lives in one buffer
// shared by all objects: the next call overwrites it, and writing to it does not alter the object.
VxRGBAReal *Vt2dObjectGetColourOffset(const Vt2dObject *object)
{
    constexpr VxReal scale = 1.0f / 255.0f;
    const VxRGBAReal &o = object->colourOffset;
    _vt2dState.colourOffset = {o.red * scale, o.green * scale, o.blue * scale, o.alpha * scale};
    return &_vt2dState.colourOffset;
}

Vt2dObject *Vt2dObjectSetColourOffset(Vt2dObject *object, VxReal r, VxReal g, VxReal b, VxReal a)
{
    // Stored scaled and without clamping: 0.2 becomes 51, and the getter turns it back into 0.2.
    object->colourOffset = {r * 255.0f, g * 255.0f, b * 255.0f, a * 255.0f};
    object->flags |= vt2dOBJECTFLAG_COLOURCHANGED;
    return object;
}

VxUInt32 Vt2dObjectGetKind(const Vt2dObject *object) { return object->kind; }
VxInt32 Vt2dObjectGetDepth(const Vt2dObject *object) { return object->depth; }

Vt2dObject *Vt2dObjectSetDepth(Vt2dObject *object, VxInt32 depth)
{
    object->depth = depth;
    return object;
}

VxBool Vt2dObjectIsScene(const Vt2dObject *o) { return o->kind == vt2dOBJECTKINDSCENE ? 1 : 0; }
VxBool Vt2dObjectIsShape(const Vt2dObject *o) { return o->kind == vt2dOBJECTKINDSHAPE ? 1 : 0; }
VxBool Vt2dObjectIsPickRegion(const Vt2dObject *o)
{
    return o->kind == vt2dOBJECTKINDPICKREGION ? 1 : 0;
}
VxBool Vt2dObjectIsString(const Vt2dObject *o) { return o->kind == vt2dOBJECTKINDSTRING ? 1 : 0; }

// Releases what the kind owns and leaves the record itself, so Vt2dObjectCopy can refill it. An
// unknown kind, such as that of an empty record, gives 0.
VxBool _vt2dObjectDestroyData(Vt2dObject *object)
{
    switch (object->kind) {
    case vt2dOBJECTKINDSCENE: return _vt2dSceneDestroyData(object);
    case vt2dOBJECTKINDSHAPE: return _vt2dShapeDestroyData(object);
    case vt2dOBJECTKINDPICKREGION: return _vt2dPickRegionDestroyData(object);
    case vt2dOBJECTKINDSTRING: return _vt2dStringDestroyData(&object->data.string);
    default: return 0;
    }
}

VxBool Vt2dObjectDestroy(Vt2dObject *object)
{
    if (object == nullptr) {
        return 0;
    }
    // Data goes before the record because the kind is read from the record. The record is freed
    // even when this reports 0, so the object is gone whatever the result.
    const VxBool result = _vt2dObjectDestroyData(object);
    _vt2dObjectFree(object);
    return result;
}

Vt2dObject *_vt2dObjectCopyData(Vt2dObject *destination, Vt2dObject *source)
{
    // Dispatches on the source's kind, as the destination may be a fresh record whose kind is not
    // set yet.
    switch (source->kind) {
    case vt2dOBJECTKINDSCENE: return _vt2dSceneCopy(destination, source);
    case vt2dOBJECTKINDSHAPE: return _vt2dShapeCopy(destination, source);
    case vt2dOBJECTKINDPICKREGION:
    case vt2dOBJECTKINDSTRING: return copyThroughStream(destination, source);
    default: return nullptr;
    }
}

// With a null destination a record is allocated and returned; otherwise the given one is refilled
// in place and keeps its address.
Vt2dObject *Vt2dObjectCopy(Vt2dObject *destination, Vt2dObject *source)
{
    if (source == nullptr || !knownKind(source->kind)) {
        return nullptr;
    }
    // Must come before the destroy below, which would otherwise release the very data to be
    // copied.
    if (destination == source) {
        return destination;
    }
    Vt2dObject *target = destination;
    if (target != nullptr) {
        _vt2dObjectDestroyData(target);
    } else {
        target = _vt2dObjectAlloc();
        if (target == nullptr) {
            return nullptr;
        }
    }
    if (_vt2dObjectCopyData(target, source) == nullptr) {
        // Whatever the failed copy holds is released; the record stays the
        // caller's, or goes back when this call took it.
        _vt2dObjectInit(target, vt2dOBJECTKINDNONE);
        if (destination == nullptr) {
            _vt2dObjectFree(target);
        }
        return nullptr;
    }
    return target;
}

// The matrix is written as a chunk of its own, hence the extra chunk header beside the record and
// the matrix data.
VxUInt32 _vt2dObjectHeaderStreamGetSize(const Vt2dObject *object)
{
    return VxUInt32(sizeof(Vt2dObjectHeaderRecord) + sizeof(VxChunkHeader)) +
           VxMatrixStreamGetSize(&object->matrix);
}

// Flags and the world matrix are not written, so neither visibility nor the cached transform
// survives a round trip.
Vt2dObject *_vt2dObjectHeaderStreamWrite(const Vt2dObject *object, VxStream *stream)
{
    Vt2dObjectHeaderRecord record;
    record.version = 1;
    record.kind = object->kind;
    record.depth = object->depth;
    record.colourMultiply = object->colourMultiply;
    record.colourOffset = object->colourOffset;
    if (VxStreamWrite(stream, &record, sizeof(record)) == nullptr ||
        VxMatrixStreamWrite(&object->matrix, stream) == nullptr) {
        return nullptr;
    }
    return const_cast<Vt2dObject *>(object);
}

// The kind is checked before it is stored, because the body dispatch depends on it. On failure the
// record's fields stay as they were, though the matrix may have been read into.
Vt2dObject *_vt2dObjectHeaderStreamRead(Vt2dObject *object, VxStream *stream)
{
    VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
    Vt2dObjectHeaderRecord record;
    if (!r.Take(&record) || !knownKind(record.kind) ||
        !VxStreamFindChunk(stream, vxID_MATRIX, nullptr, nullptr) ||
        VxMatrixStreamRead(stream, &object->matrix) == nullptr) {
        return nullptr;
    }
    object->kind = record.kind;
    object->depth = record.depth;
    object->colourMultiply = record.colourMultiply;
    object->colourOffset = record.colourOffset;
    // A read object starts visible, even if it was hidden when written, and its world matrix is
    // due for recomputing.
    object->flags = vt2dOBJECTFLAG_MATRIXCHANGED | vt2dOBJECTFLAG_VISIBLE;
    return object;
}

// The table reaches scenes and shapes only, and is null for plain copies and single chunks.
Vt2dObject *_vt2dObjectBodyStreamWrite(Vt2dObject *object, VxStream *stream,
                                       Vt2dNodeSetTable *table)
{
    switch (object->kind) {
    case vt2dOBJECTKINDSCENE: return _vt2dSceneBodyStreamWrite(object, stream, table);
    case vt2dOBJECTKINDSHAPE: return _vt2dShapeBodyStreamWrite(object, stream, table);
    case vt2dOBJECTKINDPICKREGION: return _vt2dPickRegionBodyStreamWrite(object, stream);
    case vt2dOBJECTKINDSTRING: return _vt2dStringBodyStreamWrite(object, stream);
    default: return nullptr;
    }
}

// Relies on object->kind being set by the header read. The nesting depth matters to scenes alone.
Vt2dObject *_vt2dObjectBodyStreamRead(Vt2dObject *object, VxStream *stream, Vt2dNodeSetTable *table,
                                      VxInt32 depth)
{
    switch (object->kind) {
    case vt2dOBJECTKINDSCENE: return _vt2dSceneBodyStreamRead(object, stream, table, depth);
    case vt2dOBJECTKINDSHAPE: return _vt2dShapeBodyStreamRead(object, stream, table);
    case vt2dOBJECTKINDPICKREGION: return _vt2dPickRegionBodyStreamRead(object, stream);
    case vt2dOBJECTKINDSTRING: return _vt2dStringBodyStreamRead(object, stream);
    default: return nullptr;
    }
}

// Must agree byte for byte with _vt2dObjectBodyStreamWrite, since _vt2dObjectChunkWrite announces
// this size before the body is written.
VxUInt32 _vt2dObjectBodyStreamGetSize(const Vt2dObject *object, Vt2dNodeSetTable *table)
{
    switch (object->kind) {
    case vt2dOBJECTKINDSCENE:
        return _vt2dSceneBodyStreamGetSize(const_cast<Vt2dObject *>(object), table);
    case vt2dOBJECTKINDSHAPE: return _vt2dShapeBodyStreamGetSize(object, table);
    case vt2dOBJECTKINDPICKREGION: return _vt2dPickRegionBodyStreamGetSize(object);
    case vt2dOBJECTKINDSTRING: return _vt2dStringBodyStreamGetSize(object);
    default: return 0;
    }
}

// Reads an object whose kind the caller already knows; a stream that holds another valid kind is
// refused and the record goes back to the list.
Vt2dObject *_vt2dObjectStreamReadKind(VxStream *stream, VxUInt32 kind)
{
    Vt2dObject *object = _vt2dObjectAlloc();
    if (object == nullptr) {
        return nullptr;
    }
    _vt2dObjectInit(object, kind);
    // The kind data is only set up by a body read that starts; a header
    // that fails leaves none to release.
    if (_vt2dObjectHeaderStreamRead(object, stream) == nullptr || object->kind != kind) {
        _vt2dObjectFree(object);
        return nullptr;
    }
    if (_vt2dObjectBodyStreamRead(object, stream, nullptr) == nullptr) {
        _vt2dObjectFree(object);
        return nullptr;
    }
    return object;
}

Vt2dObject *_vt2dObjectChunkWrite(Vt2dObject *object, VxStream *stream, VxUInt32 type)
{
    const VxUInt32 size = _vt2dObjectBodyStreamGetSize(object, nullptr);
    if (VxStreamPutChunkHeader(stream, type, VxInt32(size), vxLIBRARYVERSION, vxLIBRARYBUILD) ==
        nullptr) {
        return nullptr;
    }
    return _vt2dObjectBodyStreamWrite(object, stream, nullptr);
}

// Either branch pushes one matrix, so the caller owes one pop. True means that the world matrix
// was recomputed.
bool _vt2dObjectPushMatrix(Vt2dObject *object)
{
    if ((object->flags & vt2dOBJECTFLAG_MATRIXCHANGED) != 0) {
        Vt2dCTMPushMultiply(&object->matrix);
        std::memcpy(&object->worldMatrix, Vt2dCTMGetMatrix(), sizeof(VxMatrix));
        object->flags &= ~vt2dOBJECTFLAG_MATRIXCHANGED;
        return true;
    }
    // The cached matrix replaces the parent's transform altogether. When a parent moves, its
    // children need their changed flag set too, or they are drawn at the old place.
    Vt2dCTMPushMatrix(&object->worldMatrix);
    return false;
}

// The object's offset is scaled by the parent's multiply, then the parent's offset, already in
// units of 1, is added: stored 51 with multiply 0.5 and offset 0.1 gives 0.2. outMultiply must not
// be the same object as multiply, which is still read after it is written.
void _vt2dObjectEffectiveColour(const Vt2dObject *object, const VxRGBAReal *multiply,
                                const VxRGBAReal *offset, VxRGBAReal *outMultiply,
                                VxRGBAReal *outOffset)
{
    const VxRGBAReal &m = object->colourMultiply;
    const VxRGBAReal &o = object->colourOffset;
    constexpr VxReal scale = 1.0f / 255.0f;
    *outMultiply = {m.red * multiply->red, m.green * multiply->green, m.blue * multiply->blue,
                    m.alpha * multiply->alpha};
    *outOffset = {o.red * multiply->red * scale + offset->red,
                  o.green * multiply->green * scale + offset->green,
                  o.blue * multiply->blue * scale + offset->blue,
                  o.alpha * multiply->alpha * scale + offset->alpha};
}

// A pick region is updated rather than drawn, and a string is passed no parent colours. An unknown
// kind returns the object, so it does not count as a failure.
Vt2dObject *_vt2dObjectRender(Vt2dObject *object, const VxRGBAReal *multiply,
                              const VxRGBAReal *offset)
{
    switch (object->kind) {
    case vt2dOBJECTKINDSCENE: return _vt2dSceneRender(object, multiply, offset);
    case vt2dOBJECTKINDSHAPE: return _vt2dShapeRender(object, multiply, offset);
    case vt2dOBJECTKINDPICKREGION: return _vt2dPickRegionUpdate(object);
    case vt2dOBJECTKINDSTRING: return _vt2dStringRender(object);
    default: return object;
    }
}
