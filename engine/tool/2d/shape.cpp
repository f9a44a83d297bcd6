// 2D shapes: filled or stroked paths with brushes in a node set that
// copies and scene chunks share, drawn node by node or through an atomic of
// the engine geometry built from the nodes.
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "tool/2d/vt2d.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxdevice.h"
#include "vxframe.h"

namespace {

// Triangle strips, positions, texture coordinates, prelit colours, light
// and the pipelines' flag.
constexpr VxUInt32 shapeGeometryFlags = 0x6f;
// Bit in the marker word that begins each node in a stream. When it is set, the node's flags, path
// and brush follow. When it is clear, the marker is the whole node.
constexpr VxUInt32 nodeHasPath = 0x4;

Vt2dShapeData &data(Vt2dShape *shape) { return shape->data.shape; }

VxGrowList *nodeList(Vt2dShapeNodeSet *set) { return set->nodes; }

Vt2dShapeNode *nodeAt(const Vt2dShapeNodeSet *set, VxInt32 i)
{
    return static_cast<Vt2dShapeNode *>(VxGrowListGetEntry(set->nodes, i));
}

// Counts a null set as empty, so loops bounded by this call simply do not run for a shape without
// a set.
VxInt32 nodeCount(const Vt2dShapeNodeSet *set)
{
    return set != nullptr ? VxGrowListGetCount(set->nodes) : 0;
}

// Mirrors what _vt2dShapeNodeSetStreamWrite puts out for one node: a 4-byte marker, then 4 bytes
// of flags, the path and the brush if there is a path. A node without a path counts 4 bytes even
// when it has a brush, because the writer skips the brush too. Change both functions together.
VxUInt32 nodeSize(const Vt2dShapeNode *node)
{
    VxUInt32 size = 4;
    if (node->path != nullptr) {
        size += 4 + VxUInt32(sizeof(VxChunkHeader)) + Vt2dPathStreamGetSize(node->path);
        if (node->brush != nullptr) {
            size += Vt2dBrushStreamGetSize(node->brush);
        }
    }
    return size;
}

// A flat copy of a sub-path for the geometry build: curves subdivided,
// the inset carried over.
Vt2dPath *prepared(const Vt2dPath *s)
{
    Vt2dPath *p = Vt2dPathCreate();
    if (p == nullptr) {
        return nullptr;
    }
    // An already flat path has its nodes copied as one block; any other goes through the
    // flattener. Either way the source is left untouched, so the set's own paths keep their curves
    // for later edits and streaming.
    if (s->flat) {
        const VxInt32 n = _vt2dPathNodeCount(s);
        auto *list = static_cast<VxGrowList *>(p->nodes);
        if (n > 0) {
            void *to = VxGrowListAddEntries(list, n);
            if (to == nullptr) {
                // The half-made copy is destroyed here, so the caller gets either a whole path or
                // null and has nothing to clean up.
                Vt2dPathDestroy(p);
                return nullptr;
            }
            std::memcpy(to, _vt2dPathNodes(s), sizeof(Vt2dPathNode) * size_t(n));
        }
        p->closed = s->closed;
    } else {
        _vt2dPathFlattenInto(p, s);
    }
    p->flat = 1;
    p->inset = s->inset;
    return p;
}

// The ring of a node's prepared sub-paths, linked in a circle; the member
// returned is the last, so its successor is the first.
Vt2dPath *prepareRing(const Vt2dShapeNode *node, VxInt32 *vertices, VxInt32 *triangles)
{
    // Sizes the geometry while it builds the ring: the two counters are added to, not reset, so
    // one pair can run over all the nodes of a set. A node without a path, or one whose sub-paths
    // are all skipped, yields null.
    const bool filled = (node->flags & vt2dSHAPENODE_FILLED) != 0;
    Vt2dPath *first = nullptr;
    Vt2dPath *last = nullptr;
    for (const Vt2dPath *s = node->path; s != nullptr; s = s->next) {
        // A fill needs an outline, so open sub-paths are dropped from filled nodes. The test comes
        // before the counting, so they reserve no vertices or triangles either.
        if (filled && !s->closed) {
            continue;
        }
        Vt2dPath *p = prepared(s);
        if (p == nullptr) {
            continue;
        }
        // The count is taken from the flattened copy, since subdividing curves changes the number
        // of nodes. A stroke needs two vertices per node and two triangles per gap between nodes:
        // 5 nodes give 10 vertices and 8 triangles. The test for n > 0 keeps an empty sub-path
        // from adding -2.
        const VxInt32 n = _vt2dPathNodeCount(p);
        if (filled) {
            *vertices += _vt2dFillVertexCount(n);
            *triangles += _vt2dFillTriangleCount(n);
        } else {
            *vertices += 2 * n;
            *triangles += n > 0 ? 2 * n - 2 : 0;
        }
        if (first == nullptr) {
            first = p;
        } else {
            last->next = p;
        }
        last = p;
    }
    if (last != nullptr) {
        // Closing the circle lets the geometry routines start at member->next and stop after
        // member, with no null test. With one sub-path the member is its own successor.
        last->next = first;
    }
    return last;
}

void destroyRing(Vt2dPath *member)
{
    if (member == nullptr) {
        return;
    }
    // Cuts the circle open behind the member, which turns it into a plain list that starts at the
    // first sub-path and ends in null. Without the cut the loop would come round to paths it had
    // already destroyed.
    Vt2dPath *s = member->next;
    member->next = nullptr;
    while (s != nullptr) {
        // The successor is read before the path is destroyed, and the link is cleared so that each
        // destroy call is handed a single sub-path.
        Vt2dPath *next = s->next;
        s->next = nullptr;
        Vt2dPathDestroy(s);
        s = next;
    }
}

// The material colours of the set's geometry, as built.
bool saveColours(Vt2dShape *shape)
{
    Vt2dShapeData &d = data(shape);
    // Overwrites the pointer without freeing it, so an earlier array must already be gone;
    // Vt2dShapeEndEdit calls dropAtomic first for that reason. No geometry or no materials counts
    // as success with a null array, and false means the allocation failed.
    d.savedColours = nullptr;
    const VpGeometry *g = d.nodeSet != nullptr ? d.nodeSet->geometry : nullptr;
    if (g == nullptr || g->matList.numMaterials == 0) {
        return true;
    }
    const VxInt32 n = g->matList.numMaterials;
    d.savedColours = static_cast<VxRGBA *>(_vxMalloc(sizeof(VxRGBA) * size_t(n)));
    if (d.savedColours == nullptr) {
        return false;
    }
    for (VxInt32 i = 0; i < n; i++) {
        // These are the base values that _vt2dShapeRender multiplies and offsets at each draw.
        // They have to be taken before a draw overwrites the material colours.
        d.savedColours[i] = g->matList.materials[i]->color;
    }
    return true;
}

// Replaces the frame's matrix with the current device matrix instead of combining the two, so
// repeated draws do not accumulate transforms. With no camera set the frame is left as it was.
void setFrameMatrix(VxFrame *frame)
{
    if (_vt2dState.camera != nullptr) {
        VxFrameTransform(frame, _vt2dCTMGetDeviceMatrix(), vxCOMBINEREPLACE);
    }
}

// An atomic on a frame of its own drawing the set's geometry; none when the
// set has no geometry.
bool makeAtomic(Vt2dShape *shape)
{
    Vt2dShapeData &d = data(shape);
    d.atomic = nullptr;
    // Having nothing to draw is not an error: the shape keeps a null atomic, and _vt2dShapeRender
    // then draws it node by node.
    if (d.nodeSet == nullptr || d.nodeSet->geometry == nullptr) {
        return true;
    }
    VxFrame *frame = VxFrameCreate();
    VpAtomic *atomic = frame != nullptr ? VpAtomicCreate() : nullptr;
    if (atomic == nullptr) {
        // Reached when either creation failed. Only the frame can exist at this point, so it is
        // the one thing to undo.
        if (frame != nullptr) {
            VxFrameDestroy(frame);
        }
        return false;
    }
    setFrameMatrix(frame);
    VpAtomicSetFrame(atomic, frame);
    VpAtomicSetGeometry(atomic, d.nodeSet->geometry, 0);
    d.atomic = atomic;
    return true;
}

void dropAtomic(Vt2dShape *shape)
{
    Vt2dShapeData &d = data(shape);
    if (d.atomic != nullptr) {
        // The frame belongs to this atomic alone, as makeAtomic created it, so it is destroyed
        // along with it. It is fetched and detached first, so the atomic does not point at a
        // destroyed frame.
        VxFrame *frame = VpAtomicGetFrame(d.atomic);
        VpAtomicSetFrame(d.atomic, nullptr);
        if (frame != nullptr) {
            VxFrameDestroy(frame);
        }
        VpAtomicDestroy(d.atomic);
        d.atomic = nullptr;
    }
    // Freed separately from the atomic, because a shape can hold saved colours with no atomic, as
    // when _vt2dShapeCopy fails between the two steps. Both pointers are cleared, so a second call
    // does nothing.
    if (d.savedColours != nullptr) {
        _vxFree(d.savedColours);
        d.savedColours = nullptr;
    }
}

// Reads one node's path and brush; false (nothing left behind) on failure.
bool readNode(VxStream *stream, Vt2dShapeNode *node)
{
    if (!VxStreamFindChunk(stream, vt2dID_PATH, nullptr, nullptr)) {
        return false;
    }
    Vt2dPath *path = Vt2dPathCreate();
    if (path == nullptr) {
        return false;
    }
    // The path is made fixed before it is read into; keep these two calls in this order.
    _vt2dPathMakeFixed(path);
    if (Vt2dPathStreamReadInto(path, stream) == nullptr) {
        Vt2dPathDestroy(path);
        return false;
    }
    Vt2dBrush *brush = Vt2dBrushCreate();
    // The path has already been read by now, so a failure with the brush has to destroy both. The
    // node's fields are assigned only once both reads have succeeded.
    if (brush == nullptr || _vt2dBrushFindAndRead(brush, stream) == nullptr) {
        if (brush != nullptr) {
            Vt2dBrushDestroy(brush);
        }
        Vt2dPathDestroy(path);
        return false;
    }
    node->path = path;
    node->brush = brush;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Node sets

Vt2dShapeNodeSet *_vt2dShapeNodeSetCreate(VxInt32 nodeHint)
{
    // Returns a set with one reference, which belongs to the caller. It starts without geometry;
    // that comes later from _vt2dShapeNodeSetBuildGeometry.
    auto *set = static_cast<Vt2dShapeNodeSet *>(_vxMalloc(sizeof(Vt2dShapeNodeSet)));
    if (set == nullptr) {
        return nullptr;
    }
    set->nodes = VxGrowListCreate(sizeof(Vt2dShapeNode));
    if (set->nodes == nullptr) {
        _vxFree(set);
        return nullptr;
    }
    (void)nodeHint;
    set->refCount = 1;
    set->geometry = nullptr;
    return set;
}

Vt2dShapeNodeSet *_vt2dShapeNodeSetAddRef(Vt2dShapeNodeSet *set)
{
    set->refCount++;
    return set;
}

// Returns 1 when this was the last reference and the set is gone, and 0 while others still hold
// it. The set owns its nodes' paths outright, while each brush was counted up by Vt2dShapeAddNode
// or created by the stream reader.
VxBool _vt2dShapeNodeSetRelease(Vt2dShapeNodeSet *set)
{
    if (--set->refCount > 0) {
        return 0;
    }
    for (VxInt32 i = 0; i < nodeCount(set); i++) {
        Vt2dShapeNode *node = nodeAt(set, i);
        if (node->path != nullptr) {
            Vt2dPathDestroy(node->path);
        }
        if (node->brush != nullptr) {
            Vt2dBrushDestroy(node->brush);
        }
    }
    VxGrowListDestroy(set->nodes);
    if (set->geometry != nullptr) {
        VpGeometryDestroy(set->geometry);
    }
    _vxFree(set);
    return 1;
}

// Works in two passes, because the geometry's arrays are sized when it is created: the first
// flattens the paths and totals their vertices and triangles, the second writes them. The result
// simply replaces set->geometry, so a caller rebuilding a set must destroy the old geometry first,
// as Vt2dShapeEndEdit does.
VpGeometry *_vt2dShapeNodeSetBuildGeometry(Vt2dShapeNodeSet *set)
{
    const VxInt32 n = nodeCount(set);
    // At least one slot is requested even for an empty set, so a null result can only mean that
    // the allocation failed. The zeroed slots stand for nodes without a ring.
    auto **rings = static_cast<Vt2dPath **>(_vxCalloc(size_t(n > 0 ? n : 1), sizeof(Vt2dPath *)));
    if (rings == nullptr) {
        return nullptr;
    }
    VxInt32 vertices = 0;
    VxInt32 triangles = 0;
    for (VxInt32 i = 0; i < n; i++) {
        rings[i] = prepareRing(nodeAt(set, i), &vertices, &triangles);
    }
    VpGeometry *geometry = nullptr;
    // A set with too many vertices gets no geometry. That is not fatal: makeAtomic then leaves the
    // atomic null and the shape is drawn node by node.
    if (vertices <= vpGEOMETRYMAXVERTICES) {
        geometry = VpGeometryCreate(vertices, triangles, shapeGeometryFlags);
    }
    if (geometry != nullptr) {
        // Running positions in the shared arrays. Each fill or stroke writes from them and moves
        // them on, so the next node's data follows directly.
        VxInt32 vertex = 0;
        VxInt32 triangle = 0;
        for (VxInt32 i = 0; i < n; i++) {
            Vt2dShapeNode *node = nodeAt(set, i);
            if (rings[i] == nullptr || node->brush == nullptr) {
                continue;
            }
            if ((node->flags & vt2dSHAPENODE_FILLED) != 0) {
                _vt2dPathFillIntoGeometry(rings[i], node->brush, geometry, &vertex, &triangle);
            } else {
                _vt2dPathStrokeIntoGeometry(rings[i], node->brush, geometry, &vertex, &triangle);
            }
        }
        VpMorphTargetCalcBoundingSphere(&geometry->morphTarget[0],
                                        &geometry->morphTarget[0].boundingSphere);
        VpGeometryBuildMeshes(geometry);
    }
    // The rings are temporary copies and are freed whether or not the geometry was created.
    for (VxInt32 i = 0; i < n; i++) {
        destroyRing(rings[i]);
    }
    _vxFree(rings);
    set->geometry = geometry;
    return geometry;
}

VxUInt32 _vt2dShapeNodeSetStreamGetSize(const Vt2dShapeNodeSet *set)
{
    // Starts from the 8 bytes of the two header words that the writer puts in front of the nodes.
    VxUInt32 size = 8;
    for (VxInt32 i = 0; i < nodeCount(set); i++) {
        size += nodeSize(nodeAt(set, i));
    }
    return size;
}

Vt2dShapeNodeSet *_vt2dShapeNodeSetStreamWrite(Vt2dShapeNodeSet *set, VxStream *stream)
{
    const VxUInt32 head[2] = {1, VxUInt32(nodeCount(set))};
    if (VxStreamWrite(stream, head, sizeof(head)) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < nodeCount(set); i++) {
        Vt2dShapeNode *node = nodeAt(set, i);
        // The marker is made from the presence of a path and is separate from node->flags, which
        // hold the fill or stroke choice and are written as a word of their own.
        const VxUInt32 marker = node->path != nullptr ? nodeHasPath : 0;
        if (VxStreamWrite(stream, &marker, 4) == nullptr) {
            return nullptr;
        }
        if (node->path == nullptr) {
            continue;
        }
        if (VxStreamWrite(stream, &node->flags, 4) == nullptr ||
            Vt2dPathStreamWrite(node->path, stream) == nullptr ||
            (node->brush != nullptr && Vt2dBrushStreamWrite(node->brush, stream) == nullptr)) {
            return nullptr;
        }
    }
    return set;
}

// Reads the nodes and then builds the geometry, which is not itself in the stream. The caller
// receives the set's single reference, or null with everything read so far released.
Vt2dShapeNodeSet *_vt2dShapeNodeSetStreamRead(VxStream *stream)
{
    VxUInt32 head[2];
    {
        VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
        // Every node takes at least its 4-byte marker.
        if (!r.UInt32s(head, 2) || !r.Holds(head[1], 4)) {
            return nullptr;
        }
    }
    Vt2dShapeNodeSet *set = _vt2dShapeNodeSetCreate(VxInt32(head[1]));
    if (set == nullptr) {
        return nullptr;
    }
    for (VxUInt32 i = 0; i < head[1]; i++) {
        Vt2dShapeNode node = {0, nullptr, nullptr};
        VxUInt32 marker;
        // A new reader is taken for every node, because readNode consumes the stream directly in
        // between.
        VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
        bool ok = r.UInt32s(&marker, 1);
        if (ok && (marker & nodeHasPath) != 0) {
            ok = r.UInt32s(&node.flags, 1) && readNode(stream, &node);
        }
        // The slot is added only after the node has been read whole, so a failed read never leaves
        // a partly filled node in the list for the release below to walk over.
        auto *slot = ok ? static_cast<Vt2dShapeNode *>(VxGrowListAddEntry(set->nodes)) : nullptr;
        if (slot == nullptr) {
            if (ok) {
                Vt2dPathDestroy(node.path);
                Vt2dBrushDestroy(node.brush);
            }
            _vt2dShapeNodeSetRelease(set);
            return nullptr;
        }
        *slot = node;
    }
    _vt2dShapeNodeSetBuildGeometry(set);
    return set;
}

// Compares pointers, not contents: two sets with equal nodes are still different entries. The
// index found is what a shape stores in place of its nodes, and -1 means the set is not in the
// table.
VxInt32 _vt2dNodeSetTableFind(const Vt2dNodeSetTable *table, const Vt2dShapeNodeSet *set)
{
    for (VxInt32 i = 0; i < table->count; i++) {
        if (table->sets[i] == set) {
            return i;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Shapes

VxBool _vt2dShapeInit(Vt2dShape *shape, VxInt32 nodeHint, Vt2dShapeNodeSet *set)
{
    Vt2dShapeData &d = data(shape);
    // A given set is shared and gains a reference; otherwise the shape gets a new, empty one. In
    // both cases the shape holds exactly one reference, which _vt2dShapeDestroyData gives back.
    d.nodeSet = set != nullptr ? _vt2dShapeNodeSetAddRef(set) : _vt2dShapeNodeSetCreate(nodeHint);
    d.savedColours = nullptr;
    d.atomic = nullptr;
    shape->flags |= vt2dOBJECTFLAG_EDIT;
    return d.nodeSet != nullptr;
}

VxBool _vt2dShapeDestroyData(Vt2dShape *shape)
{
    Vt2dShapeData &d = data(shape);
    if (d.nodeSet != nullptr) {
        _vt2dShapeNodeSetRelease(d.nodeSet);
        d.nodeSet = nullptr;
    }
    dropAtomic(shape);
    return 1;
}

Vt2dShape *Vt2dShapeCreate()
{
    Vt2dShape *shape = _vt2dObjectAlloc();
    if (shape == nullptr) {
        return nullptr;
    }
    _vt2dObjectInit(shape, vt2dOBJECTKINDSHAPE);
    if (!_vt2dShapeInit(shape, 0, nullptr)) {
        // Only the object record exists if the node set could not be made, so it is freed directly
        // without the shape's own teardown.
        _vt2dObjectFree(shape);
        return nullptr;
    }
    return shape;
}

VxBool Vt2dShapeDestroy(Vt2dShape *shape)
{
    if (shape == nullptr) {
        return 0;
    }
    return Vt2dObjectDestroy(shape);
}

// The path is stored as it is and destroyed with the set, so the caller hands it over. The brush
// is shared: its count goes up and the caller keeps its own reference. Null is returned if the
// list cannot grow, and then neither has changed hands. The geometry is not updated here; that
// happens in Vt2dShapeEndEdit.
Vt2dShape *Vt2dShapeAddNode(Vt2dShape *shape, VxUInt32 flags, Vt2dPath *path, Vt2dBrush *brush)
{
    auto *node = static_cast<Vt2dShapeNode *>(VxGrowListAddEntry(nodeList(data(shape).nodeSet)));
    if (node == nullptr) {
        return nullptr;
    }
    node->flags = flags;
    node->path = path;
    node->brush = brush;
    if (brush != nullptr) {
        brush->refCount++;
    }
    return shape;
}

VxInt32 Vt2dShapeGetNodeCount(const Vt2dShape *shape)
{
    return nodeCount(shape->data.shape.nodeSet);
}

Vt2dShape *Vt2dShapeBeginEdit(Vt2dShape *shape)
{
    // With the atomic gone the shape draws node by node, so nodes added during the edit show at
    // once instead of the geometry built earlier.
    dropAtomic(shape);
    shape->flags |= vt2dOBJECTFLAG_EDIT;
    return shape;
}

VxInt32 Vt2dShapeEndEdit(Vt2dShape *shape)
{
    Vt2dShapeData &d = data(shape);
    // The order matters: the atomic and old colours go first, then the old geometry, then the
    // rebuild. Only after that can a new atomic refer to the geometry and the colours be read from
    // its fresh materials.
    dropAtomic(shape);
    if (d.nodeSet->geometry != nullptr) {
        VpGeometryDestroy(d.nodeSet->geometry);
        d.nodeSet->geometry = nullptr;
    }
    _vt2dShapeNodeSetBuildGeometry(d.nodeSet);
    makeAtomic(shape);
    saveColours(shape);
    shape->flags &= ~vt2dOBJECTFLAG_EDIT;
    return 0;
}

Vt2dShape *_vt2dShapeCopy(Vt2dShape *destination, Vt2dShape *source)
{
    _vt2dObjectCopyRecord(destination, source);
    Vt2dShapeData &d = data(destination);
    // The record copy brought over the source's pointers. The node set is meant to be shared, so
    // it gains a reference, but the atomic and colours belong to the source and are cleared before
    // anything can free them through the copy.
    _vt2dShapeNodeSetAddRef(d.nodeSet);
    d.atomic = nullptr;
    d.savedColours = nullptr;
    // The copy gets an atomic on a frame of its own and a copy of the
    // source's saved colours (the materials hold the last draw's), so it
    // draws through its atomic like the source.
    const Vt2dShapeData &from = source->data.shape;
    if (from.atomic == nullptr) {
        return destination;
    }
    const VxInt32 n =
        d.nodeSet->geometry != nullptr ? d.nodeSet->geometry->matList.numMaterials : 0;
    if (from.savedColours != nullptr && n > 0) {
        d.savedColours = static_cast<VxRGBA *>(_vxMalloc(sizeof(VxRGBA) * size_t(n)));
        if (d.savedColours == nullptr) {
            _vt2dShapeDestroyData(destination);
            return nullptr;
        }
        std::memcpy(d.savedColours, from.savedColours, sizeof(VxRGBA) * size_t(n));
    }
    if (!makeAtomic(destination)) {
        // Gives back the node set reference taken above and frees the copied colours, so a failed
        // copy holds nothing.
        _vt2dShapeDestroyData(destination);
        return nullptr;
    }
    return destination;
}

Vt2dShape *_vt2dShapeRender(Vt2dShape *shape, const VxRGBAReal *multiply, const VxRGBAReal *offset)
{
    if (!Vt2dObjectIsVisible(shape)) {
        return shape;
    }
    VxRGBAReal m;
    VxRGBAReal o;
    _vt2dObjectEffectiveColour(shape, multiply, offset, &m, &o);
    // Colour bytes run from 0 to 255 while the offset comes in units of 1, so it is scaled before
    // use. The multiplier is a plain factor and needs no scaling.
    o = {o.red * 255.0f, o.green * 255.0f, o.blue * 255.0f, o.alpha * 255.0f};
    Vt2dShapeData &d = data(shape);
    if (d.atomic != nullptr) {
        const VpGeometry *g = d.atomic->geometry;
        if (d.savedColours != nullptr && g != nullptr) {
            auto channel = [](VxUInt8 c, VxReal mul, VxReal off) {
                return _vt2dColourByte(VxReal(c) * mul + off);
            };
            // Shapes that share a node set also share these materials, so each draw sets them
            // afresh from its own saved colours. Starting from the saved value also stops the
            // effect compounding: a channel of 200 with multiplier 0.5 and offset 0.1 becomes 200
            // * 0.5 + 25.5 = 125.5 on every draw.
            for (VxInt32 i = 0; i < g->matList.numMaterials; i++) {
                const VxRGBA &s = d.savedColours[i];
                g->matList.materials[i]->color = {
                    channel(s.red, m.red, o.red), channel(s.green, m.green, o.green),
                    channel(s.blue, m.blue, o.blue), channel(s.alpha, m.alpha, o.alpha)};
            }
        }
        shape->flags &= ~vt2dOBJECTFLAG_COLOURCHANGED;
        // The object's matrix must be pushed before setFrameMatrix, which copies the device matrix
        // current at that moment into the atomic's frame. The pop after the draw restores the
        // caller's matrix.
        _vt2dObjectPushMatrix(shape);
        setFrameMatrix(VpAtomicGetFrame(d.atomic));
        // Untextured materials must not draw with whatever raster the last
        // text or textured brush left set.
        VxRenderStateSet(vt2dRENDERSTATETEXTURERASTER, nullptr);
        d.atomic->renderCallBack(d.atomic);
        Vt2dCTMPop();
        return shape;
    }
    _vt2dObjectPushMatrix(shape);
    for (VxInt32 i = 0; i < nodeCount(d.nodeSet); i++) {
        Vt2dShapeNode *node = nodeAt(d.nodeSet, i);
        Vt2dBrush *brush = node->brush;
        if (node->path == nullptr || brush == nullptr) {
            continue;
        }
        // The colours are copied by value because the brush is changed in place for this draw and
        // may be shared with other nodes or shapes. They are put back straight after it.
        const VxRGBAReal saved[4] = {brush->slot[0].colour, brush->slot[1].colour,
                                     brush->slot[2].colour, brush->slot[3].colour};
        _vt2dBrushSetTransformedColours(brush, &saved[2], &saved[3], &saved[1], &saved[0], &m, &o);
        if ((node->flags & vt2dSHAPENODE_FILLED) != 0) {
            Vt2dPathFill(node->path, brush);
        } else {
            Vt2dPathStroke(node->path, brush);
        }
        _vt2dBrushRestoreColours(brush, saved);
    }
    Vt2dCTMPop();
    return shape;
}

Vt2dShape *Vt2dShapeRender(Vt2dShape *shape)
{
    // Multiplying by one and adding zero passes no colour change in from outside.
    const VxRGBAReal one = {1.0f, 1.0f, 1.0f, 1.0f};
    const VxRGBAReal zero = {0.0f, 0.0f, 0.0f, 0.0f};
    return _vt2dShapeRender(shape, &one, &zero);
}

VxUInt32 _vt2dShapeBodyStreamGetSize(const Vt2dShape *shape, const Vt2dNodeSetTable *table)
{
    // With a table the shape takes just a 4-byte index after its header; without one the whole
    // node set is written inline. The table argument must match the one used for writing.
    return _vt2dObjectHeaderStreamGetSize(shape) +
           (table != nullptr ? 4 : _vt2dShapeNodeSetStreamGetSize(shape->data.shape.nodeSet));
}

Vt2dShape *_vt2dShapeBodyStreamWrite(Vt2dShape *shape, VxStream *stream, Vt2dNodeSetTable *table)
{
    if (_vt2dObjectHeaderStreamWrite(shape, stream) == nullptr) {
        return nullptr;
    }
    if (table == nullptr) {
        return _vt2dShapeNodeSetStreamWrite(data(shape).nodeSet, stream) != nullptr ? shape
                                                                                    : nullptr;
    }
    const VxInt32 index = _vt2dNodeSetTableFind(table, data(shape).nodeSet);
    const VxUInt32 stored = VxUInt32(index);
    // A set missing from the table fails the write, since a stored -1 would be read back as an
    // index past the end.
    if (index < 0 || VxStreamWrite(stream, &stored, 4) == nullptr) {
        return nullptr;
    }
    return shape;
}

Vt2dShape *_vt2dShapeBodyStreamRead(Vt2dShape *shape, VxStream *stream, Vt2dNodeSetTable *table)
{
    Vt2dShapeData &d = data(shape);
    // Cleared before anything can fail, so after an early return _vt2dShapeDestroyData finds null
    // pointers and not leftovers.
    d.nodeSet = nullptr;
    d.savedColours = nullptr;
    d.atomic = nullptr;
    if (table != nullptr) {
        VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
        VxUInt32 index;
        // An index past the table refers to no node set.
        if (!r.UInt32s(&index, 1) || index >= VxUInt32(table->count)) {
            return nullptr;
        }
        // The table keeps its own reference, so the shape takes another. A set read inline already
        // comes with the one reference the shape needs.
        d.nodeSet = _vt2dShapeNodeSetAddRef(table->sets[index]);
    } else {
        d.nodeSet = _vt2dShapeNodeSetStreamRead(stream);
        if (d.nodeSet == nullptr) {
            return nullptr;
        }
    }
    if (!saveColours(shape) || !makeAtomic(shape)) {
        _vt2dShapeDestroyData(shape);
        return nullptr;
    }
    shape->flags |= vt2dOBJECTFLAG_EDIT;
    return shape;
}

Vt2dShape *Vt2dShapeStreamWrite(Vt2dShape *shape, VxStream *stream)
{
    return _vt2dObjectChunkWrite(shape, stream, vt2dID_SHAPE);
}

VxUInt32 Vt2dShapeStreamGetSize(Vt2dShape *shape)
{
    // Passes no table, so the size covers the node set written inline.
    return _vt2dShapeBodyStreamGetSize(shape, nullptr);
}

Vt2dShape *Vt2dShapeStreamRead(VxStream *stream)
{
    return _vt2dObjectStreamReadKind(stream, vt2dOBJECTKINDSHAPE);
}
