/*
 * Gives geometries and atomic sectors an optional triangle tree and looks after it: registration,
 * streaming, building on request, moving and freeing. Attaching reserves a slot in the owners and
 * stores the slot offsets through which records are later found, so it has to come first. A record
 * comes either from the stream, where it is checked before it replaces the owner's old one, or
 * from the builder, and both kinds end in the same destroy function. The world-wide calls walk the
 * atomic sectors and do the sector work on those with triangles or a tree.
 */
#include <cstring>
#include <new>

#include "base/align.h"
#include "ctpriv.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "vpsectorwalk.h"

namespace {

// Slot offsets, -1 until VpCollisionPluginAttach sets them. When it stops early, the ones it has
// not reached stay at -1.
VxInt32 engineOffset = -1;
VxInt32 sectorOffset = -1;
VxInt32 atomicOffset = -1;
VxInt32 geometryOffset = -1;

// Returns the slot itself by reference, so a caller can free what it holds and store a new
// pointer. The object must be of the kind the offset was registered for.
VpCollisionData *&dataOf(void *object, VxInt32 offset)
{
    return *VxPluginData<VpCollisionData *>(object, offset);
}

void *engineOpen(void *globals, VxInt32 offset, VxInt32)
{
    *static_cast<VxUInt32 *>(_vxEngineBlock(globals, offset)) = 0;
    return globals;
}

void *engineClose(void *globals, VxInt32, VxInt32) { return globals; }

// The slot has to start as null: dataDestruct, ownerRead and the build calls hand whatever it
// holds to _vpCollisionDataDestroy, which would free a garbage pointer.
void *dataConstruct(void *object, VxInt32 offset, VxInt32)
{
    dataOf(object, offset) = nullptr;
    return object;
}

void *dataDestruct(void *object, VxInt32 offset, VxInt32)
{
    _vpCollisionDataDestroy(dataOf(object, offset));
    dataOf(object, offset) = nullptr;
    return object;
}

void *stampConstruct(void *object, VxInt32 offset, VxInt32)
{
    *VxPluginData<VxUInt32>(object, offset) = 0;
    return object;
}

// Words of the stream form.
VxInt32 splitWord0(const VpCollisionSplit &s)
{
    // Axis 4 with a leaf (1) on the left and a split (2) on the right gives 0x00040102.
    // _vpCollisionDataStreamRead takes the word apart with the same shifts.
    return VxInt32((VxUInt32(s.axis) << 16) | (VxUInt32(s.leftKind) << 8) | s.rightKind);
}
VxInt32 splitWord1(const VpCollisionSplit &s)
{
    return VxInt32((VxUInt32(s.leftIndex) << 16) | s.rightIndex);
}

// Whether a tree read from a stream is one the walks can use: child kinds
// and indices in range, every node reached once from the root, no more
// than the walks' stack of splits on any path, leaves inside the map and
// map entries inside the owner's triangles.
bool treeIsSound(const VpCollisionData *data, VxInt32 ownerTriangles)
{
    const VpCollisionTree *tree = data->tree;
    const VxInt32 n = tree->numLeaves;
    for (VxInt32 i = 0; i < n; i++) {
        const VpCollisionLeaf &leaf = tree->leaves[i];
        // Added as 32-bit numbers, so a first of 65535 with a count of 1 gives 65536 and is
        // refused instead of wrapping to 0.
        if (VxInt32(leaf.first) + leaf.count > data->numTriangles) {
            return false;
        }
    }
    for (VxInt32 i = 0; i < data->numTriangles; i++) {
        if (data->triangleMap[i] >= ownerTriangles) {
            return false;
        }
    }
    // A single leaf has no splits to follow, and its range and map entries have been checked by
    // now.
    if (n == 1) {
        return true;
    }
    // Reached flags: splits then leaves.
    auto *seen = static_cast<VxUInt8 *>(_vxMalloc(size_t(2 * n - 1)));
    if (seen == nullptr) {
        _vxErrorPost(vpID_COLLISPLUGIN, VX_E_NOMEM);
        return false;
    }
    // A binary tree with n leaves has n - 1 splits, hence 2n - 1 flags. With 3 leaves, flags 0 and
    // 1 are the splits and 2 to 4 the leaves.
    std::memset(seen, 0, size_t(2 * n - 1));
    struct Pending {
        VxInt32 split;
        VxInt32 depth; // splits above it
    };
    Pending stack[vpCOLLISIONTREESTACK];
    VxInt32 count = 0;
    bool sound = true;
    stack[count++] = Pending{0, 0};
    // The root counts as reached from the start, so a link back to it is refused like any other
    // second visit.
    seen[0] = 1;
    while (sound && count > 0) {
        const Pending p = stack[--count];
        const VpCollisionSplit &s = tree->splits[p.split];
        if (s.axis != 0 && s.axis != 4 && s.axis != 8) {
            sound = false;
            break;
        }
        const VxUInt8 kinds[2] = {s.leftKind, s.rightKind};
        const VxUInt16 indices[2] = {s.leftIndex, s.rightIndex};
        // The root has depth 0 and a child split is accepted down to depth vpCOLLISIONTREESTACK -
        // 1, which is 31.
        for (int side = 0; side < 2 && sound; side++) {
            if (kinds[side] == vpCTNODELEAF && indices[side] < n) {
                VxUInt8 &flag = seen[n - 1 + indices[side]];
                sound = flag == 0;
                flag = 1;
            } else if (kinds[side] == vpCTNODESPLIT && indices[side] < n - 1 &&
                       p.depth + 1 < vpCOLLISIONTREESTACK && count < vpCOLLISIONTREESTACK) {
                // A flag that is already set means two parents share the split or a loop leads
                // back to it. Refusing it also guarantees that this walk ends, since no split is
                // followed twice.
                VxUInt8 &flag = seen[indices[side]];
                sound = flag == 0;
                flag = 1;
                stack[count++] = Pending{indices[side], p.depth + 1};
            } else {
                sound = false;
            }
        }
    }
    // A node left unflagged hangs from no parent, so a walk from the root would miss it.
    for (VxInt32 i = 0; sound && i < 2 * n - 1; i++) {
        sound = seen[i] != 0;
    }
    _vxFree(seen);
    return sound;
}

// Reads a record, checks it against the owner and only then swaps it in, so a failed read leaves
// the owner's earlier record in place. The owner's triangle count must already be set, because the
// map entries are compared with it. A length of 0 reads nothing and changes nothing.
VxStream *ownerRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset,
                    VxInt32 ownerTriangles)
{
    if (length == 0) {
        return stream;
    }
    VpCollisionData *data = _vpCollisionDataStreamRead(stream, length);
    if (data == nullptr) {
        return nullptr;
    }
    if (!treeIsSound(data, ownerTriangles)) {
        _vpCollisionDataDestroy(data);
        _vxErrorPost(vpID_COLLISPLUGIN, VX_E_READ);
        return nullptr;
    }
    _vpCollisionDataDestroy(dataOf(object, offset));
    dataOf(object, offset) = data;
    return stream;
}

VxStream *geometryRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    return ownerRead(stream, length, object, offset,
                     static_cast<VpGeometry *>(object)->numTriangles);
}

VxStream *sectorRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    return ownerRead(stream, length, object, offset,
                     static_cast<VpWorldSector *>(object)->numTriangles);
}

// An empty slot writes nothing, in step with dataSize, which answers 0 for it.
VxStream *dataWrite(VxStream *stream, VxInt32, const void *object, VxInt32 offset, VxInt32)
{
    return _vpCollisionDataStreamWrite(stream, *VxPluginData<VpCollisionData *>(object, offset));
}

VxInt32 dataSize(const void *object, VxInt32 offset, VxInt32)
{
    return _vpCollisionDataStreamGetSize(*VxPluginData<VpCollisionData *>(object, offset));
}

} // namespace

namespace vpcollis {

VxUInt32 *queryStamp() { return _vxEngineBlockAs<VxUInt32>(engineOffset); }
VxUInt32 *atomicStamp(VpAtomic *atomic) { return VxPluginData<VxUInt32>(atomic, atomicOffset); }

} // namespace vpcollis

// The first registration that answers a negative number ends the whole call with 0. Sectors and
// geometries get a pointer slot with stream callbacks, while an atomic gets a plain word that owns
// no memory and therefore has no destructor.
VxBool VpCollisionPluginAttach()
{
    engineOffset =
        VxEngineRegisterPlugin(sizeof(VxUInt32), vpID_COLLISPLUGIN, engineOpen, engineClose);
    if (engineOffset < 0) {
        return 0;
    }
    sectorOffset = VpSectorAddExtension(sizeof(VpCollisionData *), vpID_COLLISPLUGIN, dataConstruct,
                                        dataDestruct, nullptr);
    if (sectorOffset < 0 ||
        VpSectorAddExtensionStream(vpID_COLLISPLUGIN, sectorRead, dataWrite, dataSize) < 0) {
        return 0;
    }
    atomicOffset =
        VpAtomicAddExtension(sizeof(VxUInt32), vpID_COLLISPLUGIN, stampConstruct, nullptr, nullptr);
    if (atomicOffset < 0) {
        return 0;
    }
    geometryOffset = VpGeometryAddExtension(sizeof(VpCollisionData *), vpID_COLLISPLUGIN,
                                            dataConstruct, dataDestruct, nullptr);
    if (geometryOffset < 0 ||
        VpGeometryAddExtensionStream(vpID_COLLISPLUGIN, geometryRead, dataWrite, dataSize) < 0) {
        return 0;
    }
    return 1;
}

VpCollisionData *_vpCollisionGeometryData(const VpGeometry *geometry)
{
    return *VxPluginData<VpCollisionData *>(geometry, geometryOffset);
}

VpCollisionData *_vpCollisionSectorData(const VpWorldSector *sector)
{
    return *VxPluginData<VpCollisionData *>(sector, sectorOffset);
}

// Frees the tree by itself only when the flag is clear. With vpCOLLISIONDATAONEBLOCK set,
// data->tree points into the block that begins at data, and a separate free would pass _vxFree an
// address that was never allocated. Null is accepted, so callers need not test an empty slot.
void _vpCollisionDataDestroy(VpCollisionData *data)
{
    if (data == nullptr) {
        return;
    }
    if ((data->flags & vpCOLLISIONDATAONEBLOCK) == 0) {
        _vxFree(data->tree);
    }
    _vxFree(data);
}

VxInt32 _vpCollisionDataStreamGetSize(const VpCollisionData *data)
{
    // That is 8 bytes of counts, 16 for each of the n - 1 splits, 4 for each leaf and 4 for each
    // map entry. With 3 leaves and 10 triangles: 8 + 32 + 12 + 40 = 92, the same as 60 - 8 + 40.
    return data == nullptr ? 0 : 20 * data->tree->numLeaves - 8 + 4 * data->numTriangles;
}

// Writes the counts, splits, leaves and map in the order the reader takes them. A change of layout
// must be made here, in _vpCollisionDataStreamGetSize and in _vpCollisionDataStreamRead together.
VxStream *_vpCollisionDataStreamWrite(VxStream *stream, const VpCollisionData *data)
{
    if (data == nullptr) {
        return stream;
    }
    const VpCollisionTree *tree = data->tree;
    const VxInt32 head[2] = {tree->numLeaves, data->numTriangles};
    if (VxStreamWriteInt32(stream, head, sizeof(head)) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < tree->numLeaves - 1; i++) {
        const VpCollisionSplit &s = tree->splits[i];
        const VxInt32 words[2] = {splitWord0(s), splitWord1(s)};
        const VxReal values[2] = {s.leftValue, s.rightValue};
        if (VxStreamWriteInt32(stream, words, sizeof(words)) == nullptr ||
            VxStreamWriteReal(stream, values, sizeof(values)) == nullptr) {
            return nullptr;
        }
    }
    for (VxInt32 i = 0; i < tree->numLeaves; i++) {
        const VpCollisionLeaf &l = tree->leaves[i];
        // A count of 2 and a first of 7 become 0x00020007.
        const VxInt32 word = VxInt32((VxUInt32(l.count) << 16) | l.first);
        if (VxStreamWriteInt32(stream, &word, sizeof(word)) == nullptr) {
            return nullptr;
        }
    }
    for (VxInt32 i = 0; i < data->numTriangles; i++) {
        const VxInt32 word = data->triangleMap[i];
        if (VxStreamWriteInt32(stream, &word, sizeof(word)) == nullptr) {
            return nullptr;
        }
    }
    return stream;
}

VpCollisionData *_vpCollisionDataStreamRead(VxStream *stream, VxInt32 length)
{
    VxPayloadReader r(stream, VxUInt32(length < 0 ? 0 : length), VxInt32(vpID_COLLISPLUGIN),
                      VX_E_READ);
    VxInt32 head[2];
    if (!r.Int32s(head, 2)) {
        return nullptr;
    }
    const VxInt32 n = head[0];
    const VxInt32 t = head[1];
    // 16-bit indices: at most 65535 triangles, leaves or splits.
    if (n < 1 || n > 65535 || t < 0 || t > 65535) {
        r.Fail();
        return nullptr;
    }
    // The body size follows from the two counts and is tested before anything is allocated, so a
    // header that promises more than the payload has costs no memory. The 64-bit sum cannot wrap.
    if (!r.Holds(uint64_t(n - 1) * 16 + uint64_t(n) * 4 + uint64_t(t) * 4, 1)) {
        return nullptr;
    }
    // One block holds the record, tree, splits, leaves and map in that order. The 16-byte splits
    // come before the 16-bit fields, so the leaves and the map need no padding.
    const size_t treeAt = AlignUp(sizeof(VpCollisionData), 16);
    const size_t splitsAt = AlignUp(treeAt + sizeof(VpCollisionTree), 16);
    const size_t leavesAt = splitsAt + sizeof(VpCollisionSplit) * size_t(n - 1);
    const size_t mapAt = leavesAt + sizeof(VpCollisionLeaf) * size_t(n);
    auto *block = static_cast<VxUInt8 *>(_vxMalloc(mapAt + sizeof(VxUInt16) * size_t(t)));
    if (block == nullptr) {
        _vxErrorPost(vpID_COLLISPLUGIN, VX_E_NOMEM);
        return nullptr;
    }
    auto *data = new (block) VpCollisionData{};
    auto *tree = new (block + treeAt) VpCollisionTree{};
    data->flags = vpCOLLISIONDATAONEBLOCK;
    data->tree = tree;
    data->numTriangles = t;
    data->triangleMap = reinterpret_cast<VxUInt16 *>(block + mapAt);
    tree->numLeaves = n;
    tree->splits = n > 1 ? reinterpret_cast<VpCollisionSplit *>(block + splitsAt) : nullptr;
    tree->leaves = reinterpret_cast<VpCollisionLeaf *>(block + (n > 1 ? leavesAt : splitsAt));
    bool ok = true;
    for (VxInt32 i = 0; ok && i < n - 1; i++) {
        VxInt32 words[2];
        VxReal values[2];
        ok = r.Int32s(words, 2) && r.Reals(values, 2);
        const auto w0 = VxUInt32(words[0]);
        const auto w1 = VxUInt32(words[1]);
        tree->splits[i] =
            VpCollisionSplit{VxUInt16(w0 >> 16), VxUInt8(w0 >> 8), VxUInt8(w0), VxUInt16(w1 >> 16),
                             VxUInt16(w1),       values[0],        values[1]};
    }
    for (VxInt32 i = 0; ok && i < n; i++) {
        VxInt32 word = 0;
        ok = r.Int32s(&word, 1);
        tree->leaves[i] = VpCollisionLeaf{VxUInt16(VxUInt32(word) >> 16), VxUInt16(word)};
    }
    for (VxInt32 i = 0; ok && i < t; i++) {
        VxInt32 word = 0;
        ok = r.Int32s(&word, 1);
        data->triangleMap[i] = VxUInt16(word);
    }
    // Everything lives in the one block, so this single free undoes the whole read.
    if (!ok || !r.Finish()) {
        _vxFree(block);
        return nullptr;
    }
    return data;
}

// Owners.

namespace {

template <typename Owner>
VpCollisionData *&ownerData(Owner *owner, VxInt32 offset)
{
    return dataOf(owner, offset);
}

// Leaves the slot null, so a second call, or one on an owner without a record, does nothing.
template <typename Owner>
Owner *destroyOwnerData(Owner *owner, VxInt32 offset)
{
    VpCollisionData *&data = ownerData(owner, offset);
    _vpCollisionDataDestroy(data);
    data = nullptr;
    return owner;
}

} // namespace

// Builds from the first morph target's vertices. The old record goes first, so when there are no
// vertices or the build fails, the geometry ends up without a tree.
VpGeometry *VpCollisionGeometryBuildData(VpGeometry *geometry)
{
    destroyOwnerData(geometry, geometryOffset);
    VpCollisionData *&data = ownerData(geometry, geometryOffset);
    const VxV3d *vertices =
        geometry->numMorphTargets > 0 ? geometry->morphTarget[0].verts : nullptr;
    if (vertices == nullptr) {
        return nullptr;
    }
    data = VpCollisionBuildData(geometry->numVertices, vertices, geometry->numTriangles,
                                geometry->triangles);
    return data != nullptr ? geometry : nullptr;
}

VpGeometry *VpCollisionGeometryDestroyData(VpGeometry *geometry)
{
    return destroyOwnerData(geometry, geometryOffset);
}

VxBool VpCollisionGeometryHasData(const VpGeometry *geometry)
{
    return _vpCollisionGeometryData(geometry) != nullptr ? 1 : 0;
}

// Copies the sector's triangles into a temporary array of four 16-bit words each, the form
// VpCollisionBuildData takes; triangle 2 fills words 8 to 10 and word 11 is 0. A sector without
// triangles counts as success and is left as it is.
VpWorldSector *VpCollisionSectorBuildData(VpWorldSector *sector)
{
    const VxInt32 t = sector->numTriangles;
    if (t == 0) {
        return sector;
    }
    destroyOwnerData(sector, sectorOffset);
    VpCollisionData *&data = ownerData(sector, sectorOffset);
    auto *triangles = static_cast<VxUInt16 *>(_vxMalloc(8 * size_t(t)));
    if (triangles == nullptr) {
        _vxErrorPost(vpID_COLLISPLUGIN, VX_E_NOMEM);
        return nullptr;
    }
    for (VxInt32 i = 0; i < t; i++) {
        for (int k = 0; k < 3; k++) {
            triangles[4 * i + k] = sector->triangles[i].vertIndex[k];
        }
        triangles[4 * i + 3] = 0;
    }
    data = VpCollisionBuildData(sector->numVertices, sector->vertices, t, triangles);
    _vxFree(triangles);
    return data != nullptr ? sector : nullptr;
}

VpWorldSector *VpCollisionSectorDestroyData(VpWorldSector *sector)
{
    return destroyOwnerData(sector, sectorOffset);
}

VxBool VpCollisionSectorHasData(const VpWorldSector *sector)
{
    return _vpCollisionSectorData(sector) != nullptr ? 1 : 0;
}

VpWorld *VpCollisionWorldBuildData(VpWorld *world)
{
    bool ok = true;
    // The first sector that fails makes the callback answer false. Trees built before that stay
    // with their sectors.
    vpworld::eachAtomicSector(world->rootSector, [&](VpWorldSector *sector) {
        if (sector->numTriangles > 0 && VpCollisionSectorBuildData(sector) == nullptr) {
            ok = false;
        }
        return ok;
    });
    return ok ? world : nullptr;
}

VpWorld *VpCollisionWorldDestroyData(VpWorld *world)
{
    vpworld::eachAtomicSector(world->rootSector, [](VpWorldSector *sector) {
        if (sector->numTriangles > 0) {
            VpCollisionSectorDestroyData(sector);
        }
        return true;
    });
    return world;
}

VxBool VpCollisionWorldHasData(VpWorld *world)
{
    bool any = false;
    vpworld::eachAtomicSector(world->rootSector, [&](VpWorldSector *sector) {
        // This assigns instead of accumulating, so the result depends on the walk ending when the
        // callback answers false; a later sector would otherwise overwrite a hit.
        any = sector->numTriangles > 0 && VpCollisionSectorHasData(sector);
        return !any;
    });
    return any ? 1 : 0;
}

VxBool VpCollisionWorldTranslateTrees(VpWorld *world)
{
    const VxV3d o = world->origin;
    if (o.x == 0 && o.y == 0 && o.z == 0) {
        return 1;
    }
    vpworld::eachAtomicSector(world->rootSector, [&](VpWorldSector *sector) {
        const VpCollisionData *data = _vpCollisionSectorData(sector);
        if (data != nullptr) {
            // Both split values move by the origin's component on the split's axis: with an origin
            // x of 10, a leftValue of 25 on axis 0 becomes 15. The shift is made in place, so
            // another call with the same origin moves the trees again. A tree with one leaf has no
            // splits to move.
            for (VxInt32 i = 0; i < data->tree->numLeaves - 1; i++) {
                VpCollisionSplit &s = data->tree->splits[i];
                const VxReal by = -vpcollis::component(o, s.axis);
                s.leftValue += by;
                s.rightValue += by;
            }
        }
        return true;
    });
    return 1;
}
