// Triangulation of a closed, flat outline by recursive splitting along
// diagonals of a ring of vertex nodes.
#include "plcore/vxengine.h"
#include "tool/2d/vt2d.h"

namespace {

// Cuts a closed outline into triangles and writes them as index triples into the caller's buffer.
// Vt2dTriangulatePath copies the points, links one node per point into a ring and passes it to
// _vt2dTriDecompose, which finds a left-turning corner, splits the ring there and recurses until
// rings of three are emitted. Nodes and polygon records come from two free lists in _vt2dState, so
// _vt2dTriOpen must run first. The output list is a single shared record, so one triangulation
// must end before another begins.
VxInt32 vertexPerBlock = 32;
VxInt32 vertexBlocksAhead = 1;
VxInt32 polygonPerBlock = 32;
VxInt32 polygonBlocksAhead = 1;

struct TriVertex {
    TriVertex *next;
    VxInt32 index; // -1 while free
};

// The count is in indices, three per triangle.
struct TriOutput {
    VxInt32 count;
    VxUInt32 *indices;
};

// The head may be any node of the ring. numVertices must match the ring's length, because 3 is
// what ends the recursion. The polygons of one run share positions and output and own neither.
struct TriPolygon {
    TriVertex *head;
    TriOutput *output;
    VxInt32 numVertices;
    VxV2d *positions;
};

// The toolkit's one output list.
TriOutput output;

enum Side : VxInt32 { sideLeft = 1, sideRight = 2, sideOn = 4 };

TriVertex *newVertex(VxInt32 index)
{
    auto *v = static_cast<TriVertex *>(_vxFreeListEntryAlloc(_vt2dState.triVertexFreeList));
    if (v != nullptr) {
        v->next = nullptr;
        v->index = index;
    }
    return v;
}

void freeVertex(TriVertex *v)
{
    v->index = -1;
    _vxFreeListEntryFree(_vt2dState.triVertexFreeList, v);
}

void freeRing(TriVertex *head)
{
    // Null arrives when not even the first vertex could be allocated.
    if (head == nullptr) {
        return;
    }
    TriVertex *v = head->next;
    while (v != head) {
        // Read before the node goes back, since a freed entry belongs to the free list.
        TriVertex *next = v->next;
        freeVertex(v);
        v = next;
    }
    freeVertex(head);
}

TriPolygon *_vt2dTriPolygonCreate(TriVertex *head, VxInt32 numVertices, VxV2d *positions)
{
    auto *p = static_cast<TriPolygon *>(_vxFreeListEntryAlloc(_vt2dState.triPolygonFreeList));
    if (p != nullptr) {
        p->head = head;
        p->output = &output;
        p->numVertices = numVertices;
        p->positions = positions;
    }
    return p;
}

// Signed distance of P to the left of the directed line A -> B, as a side
// code.
VxInt32 _vt2dTriSide(const TriPolygon *poly, const TriVertex *p, const TriVertex *a,
                     const TriVertex *b, VxReal *distance)
{
    const VxV2d &pp = poly->positions[p->index];
    const VxV2d &pa = poly->positions[a->index];
    const VxV2d &pb = poly->positions[b->index];
    // n points to the right of A -> B, so measuring from P back to A is positive on the left. For
    // A (0, 0), B (1, 0), P (0, 1), n is (0, -1) and d is (0 - 1) * -1 = 1.
    const VxV2d n = {pb.y - pa.y, pa.x - pb.x};
    VxV2d e;
    VxV2dNormalize(&e, &n);
    const VxReal d = (pa.x - pp.x) * e.x + (pa.y - pp.y) * e.y;
    if (distance != nullptr) {
        *distance = d;
    }
    return d > 0.0f ? sideLeft : d < 0.0f ? sideRight : sideOn;
}

// The caller's buffer must have room: m corners give at most m - 2 triangles, so a pentagon needs
// 9 entries.
void emit(TriPolygon *poly, const TriVertex *a, const TriVertex *b, const TriVertex *c)
{
    VxUInt32 *out = poly->output->indices + poly->output->count;
    out[0] = VxUInt32(a->index);
    out[1] = VxUInt32(b->index);
    out[2] = VxUInt32(c->index);
    poly->output->count += 3;
}

// The vertex farthest to the left of r -> p among those strictly inside the
// triangle (p, q, r), or none.
TriVertex *_vt2dTriFindInnerVertex(const TriPolygon *poly, TriVertex *p, TriVertex *q, TriVertex *r)
{
    TriVertex *best = nullptr;
    VxReal bestDistance = 0.0f;
    // Starting after r and stopping at p leaves out the triangle's own corners. Taking the
    // farthest vertex keeps the cut from q clear in a simple outline: an edge crossing it would
    // need an end inside the triangle still farther from r -> p.
    for (TriVertex *v = r->next; v != p; v = v->next) {
        if (_vt2dTriSide(poly, v, p, q, nullptr) != sideLeft ||
            _vt2dTriSide(poly, v, q, r, nullptr) != sideLeft) {
            continue;
        }
        VxReal d;
        if (_vt2dTriSide(poly, v, r, p, &d) != sideLeft) {
            continue;
        }
        if (d > 0.0f && d > bestDistance) {
            best = v;
            bestDistance = d;
        }
    }
    return best;
}

VxInt32 ringSize(const TriVertex *head)
{
    VxInt32 n = 1;
    for (const TriVertex *v = head->next; v != head; v = v->next) {
        n++;
    }
    return n;
}

// Splits the ring along (a, b): this polygon keeps a .. b, the returned one
// takes b .. a. None when out of nodes.
TriPolygon *_vt2dTriSplit(TriPolygon *poly, TriVertex *a, TriVertex *b)
{
    // Both ends of the cut belong to both rings, so each is duplicated; the two sizes add up to
    // the old size plus 2.
    TriVertex *newB = newVertex(b->index);
    TriVertex *newA = newVertex(a->index);
    TriPolygon *second = newA != nullptr && newB != nullptr
                             ? _vt2dTriPolygonCreate(newA, 0, poly->positions)
                             : nullptr;
    if (second == nullptr) {
        if (newA != nullptr) {
            freeVertex(newA);
        }
        if (newB != nullptr) {
            freeVertex(newB);
        }
        return nullptr;
    }
    // Last node of each run: the ones before b and before a.
    TriVertex *beforeB = a;
    while (beforeB->next != b) {
        beforeB = beforeB->next;
    }
    TriVertex *beforeA = b;
    while (beforeA->next != a) {
        beforeA = beforeA->next;
    }
    beforeB->next = newB;
    newB->next = a;
    beforeA->next = newA;
    newA->next = b;
    // The old head may now lie in the second ring: node b moves there, while a stays here.
    poly->head = newB;
    poly->numVertices = ringSize(newB);
    second->numVertices = ringSize(newA);
    return second;
}

// For a counterclockwise square 0 1 2 3 with head 3, the corner 3, 0, 1 turns left and holds no
// vertex. The split leaves 1, 3, 0 here and 3, 1, 2 in the second ring, which is emitted first.
void _vt2dTriDecompose(TriPolygon *poly)
{
    if (poly->numVertices == 3) {
        emit(poly, poly->head, poly->head->next, poly->head->next->next);
        return;
    }
    TriVertex *start = poly->head;
    TriVertex *p = start;
    TriVertex *q = p->next;
    TriVertex *r = q->next;
    while (_vt2dTriSide(poly, r, p, q, nullptr) != sideLeft) {
        p = q;
        q = r;
        r = r->next;
        // A full lap without a left turn, as in a convex clockwise ring or one with all points on
        // a line, emits nothing.
        if (p == start) {
            return;
        }
    }
    poly->head = p;
    TriVertex *inner = _vt2dTriFindInnerVertex(poly, p, q, r);
    TriPolygon *second =
        inner != nullptr ? _vt2dTriSplit(poly, q, inner) : _vt2dTriSplit(poly, p, r);
    if (second == nullptr) {
        return;
    }
    _vt2dTriDecompose(second);
    _vt2dTriDecompose(poly);
    // Decomposing moves second->head, so the ring is freed from its current head, not from the one
    // the split returned.
    freeRing(second->head);
    _vxFreeListEntryFree(_vt2dState.triPolygonFreeList, second);
}

} // namespace

// Takes effect at the next _vt2dTriOpen, which reads these values when it creates the list.
VxBool Vt2dTriSetVertexFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    vertexPerBlock = entriesPerBlock;
    vertexBlocksAhead = blocksAhead;
    return 1;
}

VxBool Vt2dTriSetPolygonFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    polygonPerBlock = entriesPerBlock;
    polygonBlocksAhead = blocksAhead;
    return 1;
}

// One list may exist even when the result is false; _vt2dTriClose checks each separately.
VxBool _vt2dTriOpen()
{
    _vt2dState.triVertexFreeList = VxFreeListCreatePreallocated(
        sizeof(TriVertex), vertexPerBlock, VxInt32(alignof(TriVertex)), vertexBlocksAhead, nullptr);
    _vt2dState.triPolygonFreeList =
        VxFreeListCreatePreallocated(sizeof(TriPolygon), polygonPerBlock,
                                     VxInt32(alignof(TriPolygon)), polygonBlocksAhead, nullptr);
    return _vt2dState.triVertexFreeList != nullptr && _vt2dState.triPolygonFreeList != nullptr;
}

VxBool _vt2dTriClose()
{
    if (_vt2dState.triVertexFreeList != nullptr) {
        VxFreeListDestroy(_vt2dState.triVertexFreeList);
        _vt2dState.triVertexFreeList = nullptr;
    }
    if (_vt2dState.triPolygonFreeList != nullptr) {
        VxFreeListDestroy(_vt2dState.triPolygonFreeList);
        _vt2dState.triPolygonFreeList = nullptr;
    }
    return 1;
}

// Returns null when memory or nodes run out before decomposition starts; too few corners return
// the path with zero triangles. Indices refer to the path's nodes.
Vt2dPath *Vt2dTriangulatePath(Vt2dPath *path, VxInt32 *numTriangles, VxUInt32 *indices)
{
    *numTriangles = 0;
    // The last node is dropped as the repeat of the first: a square of 5 nodes gives m = 4.
    const VxInt32 m = _vt2dPathNodeCount(path) - 1;
    if (m < 3) {
        // Fewer than three corners enclose nothing.
        return path;
    }
    const Vt2dPathNode *nodes = _vt2dPathNodes(path);
    auto *positions = static_cast<VxV2d *>(_vxMalloc(sizeof(VxV2d) * size_t(m)));
    if (positions == nullptr) {
        _vxErrorPost(vt2dMODULE, VX_E_NOMEM);
        return nullptr;
    }
    for (VxInt32 i = 0; i < m; i++) {
        positions[i] = {nodes[i].x, nodes[i].y};
    }
    // The ring in point order, its head the last vertex.
    TriVertex *first = nullptr;
    TriVertex *last = nullptr;
    bool ok = true;
    for (VxInt32 i = 0; i < m; i++) {
        TriVertex *v = newVertex(i);
        if (v == nullptr) {
            ok = false;
            break;
        }
        if (first == nullptr) {
            first = v;
        } else {
            last->next = v;
        }
        last = v;
    }
    // Closed even after a failed allocation, because freeRing walks until it meets its head again.
    if (last != nullptr) {
        last->next = first;
    }
    TriPolygon *poly = ok ? _vt2dTriPolygonCreate(last, m, positions) : nullptr;
    Vt2dPath *result = nullptr;
    if (poly != nullptr) {
        output.count = 0;
        output.indices = indices;
        _vt2dTriDecompose(poly);
        *numTriangles = output.count / 3;
        result = path;
        // Splits may have given the original head to a ring already freed, so the remaining one is
        // taken from the polygon before its record goes.
        last = poly->head;
        _vxFreeListEntryFree(_vt2dState.triPolygonFreeList, poly);
    }
    freeRing(last);
    _vxFree(positions);
    return result;
}
