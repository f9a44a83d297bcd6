// 2D paths: chains of sub-paths of lines and cubic curves whose nodes carry
// precomputed join vectors and running lengths.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "tool/2d/vt2d.h"

namespace {

// Used when _vt2dPathModuleOpen creates the free list; later changes wait for the next open.
VxInt32 pathPerBlock = 32;
VxInt32 pathBlocksAhead = 1;

// Distance from the end of a quarter arc of radius 1 to its control point, for a cubic that
// approximates the circle.
constexpr VxReal kappa = 0.552284777f;
// Half of kappa, because the oval multiplies it by the full width or height and not by the radius.
constexpr VxReal halfKappa = 0.276142389f;

// A negative numNodes marks the editable form, where nodes is a grow list that keeps its own
// count. Otherwise nodes is a plain array of numNodes entries, or null. Code that touches nodes
// has to tell the two apart.
bool editable(const Vt2dPath *s) { return s->numNodes < 0; }

// Valid for an editable sub-path only; in the fixed form the same pointer is the node array.
VxGrowList *growList(const Vt2dPath *s) { return static_cast<VxGrowList *>(s->nodes); }

// Gives an empty sub-path in fixed form that is its own current. It counts as flat because it
// holds no curve.
Vt2dPath *newRecord()
{
    auto *s = static_cast<Vt2dPath *>(_vxFreeListEntryAlloc(_vt2dState.pathFreeList));
    if (s == nullptr) {
        return nullptr;
    }
    s->nodes = nullptr;
    s->numNodes = 0;
    s->closed = 0;
    s->flat = 1;
    s->inset = 0.0f;
    s->next = nullptr;
    s->current = s;
    return s;
}

// A new editable sub-path.
Vt2dPath *newSubPath()
{
    Vt2dPath *s = newRecord();
    if (s == nullptr) {
        return nullptr;
    }
    s->nodes = VxGrowListCreate(sizeof(Vt2dPathNode));
    if (s->nodes == nullptr) {
        _vxFreeListEntryFree(_vt2dState.pathFreeList, s);
        return nullptr;
    }
    // Set once the list exists, so a record is not marked editable while its list is missing.
    s->numNodes = -1;
    return s;
}

// Releases by form and leaves the record fixed and empty, which is the state the stream readers
// start from.
void freeNodes(Vt2dPath *s)
{
    if (editable(s)) {
        VxGrowListDestroy(growList(s));
    } else if (s->nodes != nullptr) {
        _vxFree(s->nodes);
    }
    s->nodes = nullptr;
    s->numNodes = 0;
}

void destroySubPath(Vt2dPath *s)
{
    freeNodes(s);
    _vxFreeListEntryFree(_vt2dState.pathFreeList, s);
}

// Leaves head->current alone. It may point at a sub-path freed here, so callers must set it again.
void destroyFollowing(Vt2dPath *head)
{
    Vt2dPath *s = head->next;
    while (s != nullptr) {
        // Fetched first, as the record goes back to the free list in the next step.
        Vt2dPath *next = s->next;
        destroySubPath(s);
        s = next;
    }
    head->next = nullptr;
}

// Needs at least one node, since it steps back one from the end.
Vt2dPathNode *lastNode(Vt2dPath *s) { return _vt2dPathNodes(s) + (_vt2dPathNodeCount(s) - 1); }

// The mitre between two segment normals: j . a = j . b = 1 for unit
// normals. Where the path turns back on itself (or the earlier segment has
// no length) the new segment's normal stands in, else the earlier one's.
VxV2d joinVector(VxReal ax, VxReal ay, VxReal bx, VxReal by)
{
    const VxReal cx = ax + bx;
    const VxReal cy = ay + by;
    const VxReal denominator = ax * cx + ay * cy;
    // Opposite normals such as (1, 0) and (-1, 0) sum to zero, and so does the product when a is
    // zero; dividing would blow up.
    if (std::fabs(denominator) <= 1e-6f) {
        if (bx != 0.0f || by != 0.0f) {
            return {bx, by};
        }
        return {ax, ay};
    }
    return {cx / denominator, cy / denominator};
}

// Appends a node to an editable sub-path by the append rule; with `join`
// the predecessor's vector becomes the mitre of the two segments.
Vt2dPathNode *appendNode(Vt2dPath *s, VxInt32 type, VxReal x, VxReal y, bool join)
{
    const VxInt32 count = VxGrowListGetCount(growList(s));
    // Adding may move the array, so node pointers taken before this call are stale. Entries are
    // contiguous, which is what lets the predecessor be found as node - 1.
    auto *node = static_cast<Vt2dPathNode *>(VxGrowListAddEntry(growList(s)));
    if (node == nullptr) {
        return nullptr;
    }
    node->type = type;
    node->x = x;
    node->y = y;
    // No segment leads here, so there is no normal yet and the running length starts at zero.
    if (count == 0 || type == vt2dPATHNODEMOVE) {
        node->nx = node->ny = 0.0f;
        node->distance = 0.0f;
        return node;
    }
    Vt2dPathNode *p = node - 1;
    const VxReal dx = x - p->x;
    const VxReal dy = y - p->y;
    const VxReal len = std::sqrt(dx * dx + dy * dy);
    // The normal is the direction turned by a right angle: from (0, 0) to (3, 4) the length is 5
    // and the normal (0.8, -0.6). A segment without length gets a zero normal, which joinVector
    // can handle.
    if (len > 0.0f) {
        node->nx = dy / len;
        node->ny = -dx / len;
    } else {
        node->nx = node->ny = 0.0f;
    }
    // Lengths add up along the nodes as stored, so over a curve they follow the control points and
    // not the curve itself.
    node->distance = p->distance + len;
    if (join) {
        // The first node has no segment before it and takes the normal of the one that leaves it.
        // Any other still holds the plain normal of its incoming segment, ready to be mitred.
        if (count == 1) {
            p->nx = node->nx;
            p->ny = node->ny;
        } else {
            const VxV2d j = joinVector(p->nx, p->ny, node->nx, node->ny);
            p->nx = j.x;
            p->ny = j.y;
        }
    }
    return node;
}

// Converts the chain from its head when needed. The records stay in place and only their nodes
// change form, so current keeps pointing at the right sub-path.
Vt2dPath *currentEditable(Vt2dPath *path)
{
    if (!editable(path->current)) {
        _vt2dPathMakeGrowable(path);
    }
    return path->current;
}

void closeSubPath(Vt2dPath *s)
{
    // Nothing drawn yet: there is no last node to close from.
    if (_vt2dPathNodeCount(s) == 0) {
        return;
    }
    Vt2dPathNode *first = _vt2dPathNodes(s);
    Vt2dPathNode *last = lastNode(s);
    // An exact comparison: a closing line is added only when the last node is not already on the
    // first. A closed sub-path thus ends with a repeat of its first point.
    if (last->x != first->x || last->y != first->y) {
        last = appendNode(s, vt2dPATHNODELINE, first->x, first->y, true);
        if (last == nullptr) {
            return;
        }
        // The append may have moved the array, so the first node has to be fetched again.
        first = _vt2dPathNodes(s);
    }
    // The first node holds the normal of the segment leaving it and the last that of the segment
    // arriving; as they are the same corner, both receive the mitre.
    const VxV2d j = joinVector(first->nx, first->ny, last->nx, last->ny);
    last->nx = first->nx = j.x;
    last->ny = first->ny = j.y;
    s->closed = 1;
}

// Appends to dst, which must be editable. Join vectors and lengths come along unchanged and are
// not computed again.
void copyNodesInto(Vt2dPath *dst, const Vt2dPath *src)
{
    const VxInt32 n = _vt2dPathNodeCount(src);
    if (n > 0) {
        void *to = VxGrowListAddEntries(growList(dst), n);
        if (to != nullptr) {
            std::memcpy(to, _vt2dPathNodes(src), sizeof(Vt2dPathNode) * size_t(n));
        }
    }
}

// Replaces a sub-path's nodes by those of an editable one, keeping its
// form.
void replaceNodes(Vt2dPath *s, Vt2dPath *from)
{
    const VxInt32 n = _vt2dPathNodeCount(from);
    if (editable(s)) {
        VxGrowListClear(growList(s));
        copyNodesInto(s, from);
        return;
    }
    auto *array =
        n > 0 ? static_cast<Vt2dPathNode *>(_vxMalloc(sizeof(Vt2dPathNode) * size_t(n))) : nullptr;
    // The new array is obtained before the old nodes are freed, so running out of memory leaves
    // the sub-path as it was.
    if (n > 0 && array == nullptr) {
        return;
    }
    if (n > 0) {
        std::memcpy(array, _vt2dPathNodes(from), sizeof(Vt2dPathNode) * size_t(n));
    }
    freeNodes(s);
    s->nodes = array;
    s->numNodes = n;
}

// Appends lines that approximate the cubic p. The start p[0] is not added, as dst must already end
// there. The depth limit bounds the result at 2 to the power of depth lines.
void subdivide(Vt2dPath *d, const VxV2d p[4], VxInt32 depth, VxReal tol2)
{
    if (depth <= 0) {
        appendNode(d, vt2dPATHNODELINE, p[3].x, p[3].y, true);
        return;
    }
    const VxReal cx = p[3].x - p[0].x;
    const VxReal cy = p[3].y - p[0].y;
    const VxReal l = cx * cx + cy * cy;
    // Tests the squared distance from q to the line through the chord against tol2, multiplied
    // through by the squared chord length to avoid a division. For a chord from (0, 0) to (10, 0),
    // q = (5, 1) and tol2 = 2, it compares 24 * 100 with 2500 and passes. A chord of no length
    // never passes, so a curve that returns to its start is split.
    auto near = [&](const VxV2d &q) {
        const VxReal vx = q.x - p[0].x;
        const VxReal vy = q.y - p[0].y;
        const VxReal along = vx * cx + vy * cy;
        return (vx * vx + vy * vy - tol2) * l < along * along;
    };
    if (near(p[1]) && near(p[2])) {
        appendNode(d, vt2dPATHNODELINE, p[3].x, p[3].y, true);
        return;
    }
    auto mid = [](const VxV2d &a, const VxV2d &b) {
        return VxV2d{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    };
    // Halving by repeated midpoints: m lies on the curve at its middle parameter, and the two sets
    // of four points describe the halves exactly.
    const VxV2d m01 = mid(p[0], p[1]);
    const VxV2d m12 = mid(p[1], p[2]);
    const VxV2d m23 = mid(p[2], p[3]);
    const VxV2d m012 = mid(m01, m12);
    const VxV2d m123 = mid(m12, m23);
    const VxV2d m = mid(m012, m123);
    const VxV2d left[4] = {p[0], m01, m012, m};
    const VxV2d right[4] = {m, m123, m23, p[3]};
    // The left half goes first so that nodes are appended in the order of travel.
    subdivide(d, left, depth - 1, tol2);
    subdivide(d, right, depth - 1, tol2);
}

// The box holds least x, least y, greatest x, greatest y. It must start from a real point: with an
// inverted box, the else branches would miss a greatest value.
void growBox(VxReal *box, VxReal x, VxReal y)
{
    if (x < box[0]) {
        box[0] = x;
    } else if (x > box[2]) {
        box[2] = x;
    }
    if (y < box[1]) {
        box[1] = y;
    } else if (y > box[3]) {
        box[3] = y;
    }
}

// The last flag tells readChain that another chunk is nested behind this sub-path's nodes.
VxUInt32 flagsOf(const Vt2dPath *s)
{
    return (s->closed == 1 ? vt2dPATHFLAG_CLOSED : 0u) | (s->flat == 1 ? vt2dPATHFLAG_FLAT : 0u) |
           (s->next != nullptr ? vt2dPATHFLAG_NEXT : 0u);
}

// Has to match what writeBody puts out: three integers and a real, then one integer and five reals
// for each node.
VxUInt32 subPathSize(const Vt2dPath *s)
{
    return VxUInt32(sizeof(Vt2dPathChunkHeader)) +
           VxUInt32(sizeof(Vt2dPathNode)) * VxUInt32(_vt2dPathNodeCount(s));
}

VxStream *writeBody(const Vt2dPath *s, VxStream *stream)
{
    const VxInt32 header[3] = {1, _vt2dPathNodeCount(s), VxInt32(flagsOf(s))};
    if (VxStreamWriteInt32(stream, header, sizeof(header)) == nullptr ||
        VxStreamWriteReal(stream, &s->inset, sizeof(VxReal)) == nullptr) {
        return nullptr;
    }
    const Vt2dPathNode *nodes = _vt2dPathNodes(s);
    for (VxInt32 i = 0; i < _vt2dPathNodeCount(s); i++) {
        // The five reals are written in one go from x, which relies on the join vector and the
        // distance following x and y in the node without gaps.
        if (VxStreamWriteInt32(stream, &nodes[i].type, sizeof(VxInt32)) == nullptr ||
            VxStreamWriteReal(stream, &nodes[i].x, 5 * sizeof(VxReal)) == nullptr) {
            return nullptr;
        }
    }
    return stream;
}

// Reads the node records of a sub-path into a fixed array. The array grows
// with the data actually read, so a corrupt count cannot ask for more
// memory than the stream holds.
bool readNodes(VxPayloadReader &r, Vt2dPath *s, VxUInt32 count)
{
    constexpr VxUInt32 batch = 256;
    Vt2dPathNode *array = nullptr;
    VxUInt32 capacity = 0;
    VxUInt32 done = 0;
    while (done < count) {
        const VxUInt32 n = count - done < batch ? count - done : batch;
        if (done + n > capacity) {
            // For 1000 nodes the capacity goes 256, 512, 1000, the last step cut from 1024 to the
            // count. The caller keeps the count within 31 bits, so doubling cannot overflow.
            VxUInt32 grown = capacity == 0 ? n : capacity * 2;
            if (grown > count) {
                grown = count;
            }
            if (grown < done + n) {
                grown = done + n;
            }
            auto *more = static_cast<Vt2dPathNode *>(
                _vxRealloc(array, sizeof(Vt2dPathNode) * size_t(grown)));
            // The old block is still held after a failed reallocation and is freed here.
            if (more == nullptr) {
                _vxFree(array);
                return false;
            }
            array = more;
            capacity = grown;
        }
        for (VxUInt32 i = 0; i < n; i++) {
            if (!r.Take(&array[done + i])) {
                _vxFree(array);
                return false;
            }
        }
        done += n;
    }
    // The record receives the array only once all nodes are read. After a failure it still has
    // none, so callers can drop the record alone; a count of zero succeeds with a null array.
    s->nodes = array;
    s->numNodes = VxInt32(count);
    return true;
}

// Reads one sub-path body after its header into a record in fixed form.
bool readBody(VxPayloadReader &r, Vt2dPath *s, const Vt2dPathChunkHeader &header)
{
    // A larger count would turn negative in the signed numNodes and mark the sub-path as editable.
    if (header.numNodes > 0x7FFFFFFFu) {
        return false;
    }
    s->closed = (header.flags & vt2dPATHFLAG_CLOSED) != 0 ? 1 : 0;
    s->flat = (header.flags & vt2dPATHFLAG_FLAT) != 0 ? 1 : 0;
    s->inset = header.inset;
    // Does not free anything: earlier nodes must be released before a record is passed in.
    s->nodes = nullptr;
    s->numNodes = 0;
    return readNodes(r, s, header.numNodes);
}

// Reads the body of the first sub-path into `head` and the sub-paths
// nested in its chunk after it, each in the one before. False only when the
// first body or the first nested chunk cannot be found or read.
bool readChain(VxPayloadReader &r, Vt2dPath *head, const Vt2dPathChunkHeader &first)
{
    if (!readBody(r, head, first)) {
        return false;
    }
    Vt2dPath *last = head;
    VxUInt32 flags = first.flags;
    bool nested = false;
    // Each following chunk is looked for inside the payload of the one before, so this reader
    // moves one level deeper per sub-path.
    VxPayloadReader in = r;
    while ((flags & vt2dPATHFLAG_NEXT) != 0) {
        VxPayloadReader sub;
        VxChunkHeaderInfo info;
        if (!in.Next(vt2dID_PATH, &sub, &info)) {
            // A nested chunk that is there but cut short leaves the chain
            // as read so far.
            if (!nested && info.type != vt2dID_PATH) {
                return false;
            }
            break;
        }
        nested = true;
        in = sub;
        Vt2dPathChunkHeader header;
        // An unreadable header or another version ends the chain here, and the sub-paths read so
        // far are kept.
        if (!in.Take(&header) || header.version != 1) {
            break;
        }
        Vt2dPath *s = newRecord();
        if (s == nullptr) {
            break;
        }
        // A failed body leaves no nodes behind, so just the record goes back.
        if (!readBody(in, s, header)) {
            _vxFreeListEntryFree(_vt2dState.pathFreeList, s);
            break;
        }
        last->next = s;
        last = s;
        flags = header.flags;
    }
    // Later drawing calls continue the last sub-path. The early false returns do not get here, so
    // their callers must deal with current themselves.
    head->current = last;
    return true;
}

} // namespace

VxInt32 _vt2dPathNodeCount(const Vt2dPath *path)
{
    return editable(path) ? VxGrowListGetCount(growList(path)) : path->numNodes;
}

// For an editable sub-path the pointer holds until the next append, which may move the data.
Vt2dPathNode *_vt2dPathNodes(const Vt2dPath *path)
{
    if (editable(path)) {
        return static_cast<Vt2dPathNode *>(VxGrowListGetData(growList(path)));
    }
    return static_cast<Vt2dPathNode *>(path->nodes);
}

VxBool Vt2dPathSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    pathPerBlock = entriesPerBlock;
    pathBlocksAhead = blocksAhead;
    return 1;
}

VxBool _vt2dPathModuleOpen()
{
    // The list comes first because the scratch path takes its record from it.
    _vt2dState.pathFreeList = VxFreeListCreatePreallocated(
        sizeof(Vt2dPath), pathPerBlock, VxInt32(alignof(Vt2dPath)), pathBlocksAhead, nullptr);
    if (_vt2dState.pathFreeList == nullptr) {
        return 0;
    }
    _vt2dState.scratchPath = Vt2dPathCreate();
    return _vt2dState.scratchPath != nullptr;
}

VxBool _vt2dPathModuleClose()
{
    // The scratch path returns its record to the list, so it has to go before the list is
    // destroyed. Both tests let this follow an open that got only part of the way.
    if (_vt2dState.scratchPath != nullptr) {
        Vt2dPathDestroy(_vt2dState.scratchPath);
        _vt2dState.scratchPath = nullptr;
    }
    if (_vt2dState.pathFreeList != nullptr) {
        VxFreeListDestroy(_vt2dState.pathFreeList);
        _vt2dState.pathFreeList = nullptr;
    }
    return 1;
}

Vt2dPath *Vt2dPathCreate() { return newSubPath(); }

VxBool Vt2dPathDestroy(Vt2dPath *path)
{
    if (path == nullptr) {
        return 0;
    }
    destroyFollowing(path);
    destroySubPath(path);
    return 1;
}

// Keeps the head record and its inset, drops the sub-paths behind it and leaves the head editable
// and empty.
Vt2dPath *Vt2dPathEmpty(Vt2dPath *path)
{
    destroyFollowing(path);
    if (!editable(path)) {
        _vt2dPathMakeGrowable(path);
    }
    // The conversion can fail for lack of memory; a grow list call on a fixed array would then be
    // wrong, hence the second test.
    if (editable(path)) {
        VxGrowListClear(growList(path));
    }
    path->flat = 1;
    path->closed = 0;
    path->current = path;
    return path;
}

// A sub-path that already has nodes is left as it is and a new one is linked in behind it and made
// current. An empty one is used directly, so the first move on a new path stays in the head.
Vt2dPath *Vt2dPathMoveto(Vt2dPath *path, VxReal x, VxReal y)
{
    Vt2dPath *s = currentEditable(path);
    if (_vt2dPathNodeCount(s) > 0) {
        Vt2dPath *fresh = newSubPath();
        if (fresh == nullptr) {
            return nullptr;
        }
        fresh->next = s->next;
        s->next = fresh;
        path->current = fresh;
        s = fresh;
    }
    return appendNode(s, vt2dPATHNODEMOVE, x, y, false) != nullptr ? path : nullptr;
}

Vt2dPath *Vt2dPathLineto(Vt2dPath *path, VxReal x, VxReal y)
{
    Vt2dPath *s = currentEditable(path);
    return appendNode(s, vt2dPATHNODELINE, x, y, true) != nullptr ? path : nullptr;
}

Vt2dPath *Vt2dPathCurveto(Vt2dPath *path, VxReal x1, VxReal y1, VxReal x2, VxReal y2, VxReal x3,
                          VxReal y3)
{
    Vt2dPath *s = currentEditable(path);
    // A curve is three nodes in a row and starts at the node before them. Only the first joins, as
    // the path has a corner where the curve begins but none at its inner control points; the end
    // is joined by whatever is appended next.
    if (appendNode(s, vt2dPATHNODECURVE, x1, y1, true) == nullptr ||
        appendNode(s, vt2dPATHNODECURVE, x2, y2, false) == nullptr ||
        appendNode(s, vt2dPATHNODECURVE, x3, y3, false) == nullptr) {
        return nullptr;
    }
    // Makes Vt2dPathFlatten and the bounding box subdivide this sub-path instead of taking its
    // nodes as they are.
    s->flat = 0;
    return path;
}

// Offsets count from the last node of the current sub-path, so one must exist.
Vt2dPath *Vt2dPathRLineto(Vt2dPath *path, VxReal dx, VxReal dy)
{
    const Vt2dPathNode *last = lastNode(currentEditable(path));
    return Vt2dPathLineto(path, last->x + dx, last->y + dy);
}

Vt2dPath *Vt2dPathRCurveto(Vt2dPath *path, VxReal dx1, VxReal dy1, VxReal dx2, VxReal dy2,
                           VxReal dx3, VxReal dy3)
{
    // All three pairs of offsets are taken from the same starting node, not from one another.
    const Vt2dPathNode *last = lastNode(currentEditable(path));
    const VxReal x = last->x;
    const VxReal y = last->y;
    return Vt2dPathCurveto(path, x + dx1, y + dy1, x + dx2, y + dy2, x + dx3, y + dy3);
}

// Affects the current sub-path alone; the path is returned even if there was nothing to close.
Vt2dPath *Vt2dPathClose(Vt2dPath *path)
{
    closeSubPath(currentEditable(path));
    return path;
}

// Four corners are drawn and the close adds a fifth node on the first, completing the last side.
Vt2dPath *Vt2dPathRect(Vt2dPath *path, VxReal x, VxReal y, VxReal w, VxReal h)
{
    Vt2dPathMoveto(path, x, y);
    Vt2dPathLineto(path, x + w, y);
    Vt2dPathLineto(path, x + w, y + h);
    Vt2dPathLineto(path, x, y + h);
    return Vt2dPathClose(path);
}

Vt2dPath *Vt2dPathRoundRect(Vt2dPath *path, VxReal x, VxReal y, VxReal w, VxReal h, VxReal r)
{
    if (r <= 0.0f) {
        return Vt2dPathRect(path, x, y, w, h);
    }
    // Distance from the box corner to a control point along the edge: a radius of 10 gives about
    // 4.48.
    const VxReal o = r * (1.0f - kappa);
    Vt2dPathMoveto(path, x + r, y);
    // When the width is just two radii the arcs meet, and a line here would have no length and so
    // no normal. The other three edges follow the same rule.
    if (w > 2.0f * r) {
        Vt2dPathLineto(path, x + w - r, y);
    }
    Vt2dPathCurveto(path, x + w - o, y, x + w, y + o, x + w, y + r);
    if (h > 2.0f * r) {
        Vt2dPathLineto(path, x + w, y + h - r);
    }
    Vt2dPathCurveto(path, x + w, y + h - o, x + w - o, y + h, x + w - r, y + h);
    if (w > 2.0f * r) {
        Vt2dPathLineto(path, x + r, y + h);
    }
    Vt2dPathCurveto(path, x + o, y + h, x, y + h - o, x, y + h - r);
    if (h > 2.0f * r) {
        Vt2dPathLineto(path, x, y + r);
    }
    // Ends on the very point the path began at, so the close adds no line and merely joins the
    // ends.
    Vt2dPathCurveto(path, x, y + o, x + o, y, x + r, y);
    return Vt2dPathClose(path);
}

// Four quarter arcs starting at the middle of the edge at y. For a width of 10 the control points
// lie about 2.76 either side of the centre.
Vt2dPath *Vt2dPathOval(Vt2dPath *path, VxReal x, VxReal y, VxReal w, VxReal h)
{
    const VxReal cx = x + w * 0.5f;
    const VxReal cy = y + h * 0.5f;
    const VxReal gx = w * halfKappa;
    const VxReal gy = h * halfKappa;
    Vt2dPathMoveto(path, cx, y);
    Vt2dPathCurveto(path, cx + gx, y, x + w, cy - gy, x + w, cy);
    Vt2dPathCurveto(path, x + w, cy + gy, cx + gx, y + h, cx, y + h);
    Vt2dPathCurveto(path, cx - gx, y + h, x, cy + gy, x, cy);
    Vt2dPathCurveto(path, x, cy - gy, cx - gx, y, cx, y);
    return Vt2dPathClose(path);
}

// The result is editable whatever the form of src, and inset is not copied. dst and src must
// differ, since dst is emptied before anything is read.
Vt2dPath *Vt2dPathCopy(Vt2dPath *dst, const Vt2dPath *src)
{
    Vt2dPathEmpty(dst);
    copyNodesInto(dst, src);
    dst->closed = src->closed == 1 ? 1 : 0;
    dst->flat = src->flat;
    Vt2dPath *last = dst;
    for (const Vt2dPath *s = src->next; s != nullptr; s = s->next) {
        Vt2dPath *copy = newSubPath();
        // Running out of memory ends the copy early, with the sub-paths copied so far still
        // linked.
        if (copy == nullptr) {
            break;
        }
        copyNodesInto(copy, s);
        copy->closed = s->closed == 1 ? 1 : 0;
        copy->flat = s->flat;
        last->next = copy;
        last = copy;
    }
    dst->current = last;
    return dst;
}

Vt2dPath *Vt2dPathDuplicate(const Vt2dPath *src)
{
    if (src == nullptr) {
        return nullptr;
    }
    Vt2dPath *path = Vt2dPathCreate();
    if (path == nullptr) {
        return nullptr;
    }
    Vt2dPathCopy(path, src);
    return _vt2dPathMakeFixed(path);
}

// Writes into the nodes dst already has and adds none, so dst is best prepared as a copy of one of
// the shapes. Sub-paths or nodes beyond the shortest of the three are left alone.
Vt2dPath *Vt2dPathMorph(Vt2dPath *dst, const Vt2dPath *from, const Vt2dPath *to, VxReal t)
{
    Vt2dPath *d = dst;
    const Vt2dPath *a = from;
    const Vt2dPath *b = to;
    for (; d != nullptr && a != nullptr && b != nullptr; d = d->next, a = a->next, b = b->next) {
        // Only the nodes all three sub-paths have.
        VxInt32 n = _vt2dPathNodeCount(d);
        n = std::min(n, std::min(_vt2dPathNodeCount(a), _vt2dPathNodeCount(b)));
        Vt2dPathNode *dn = _vt2dPathNodes(d);
        const Vt2dPathNode *an = _vt2dPathNodes(a);
        const Vt2dPathNode *bn = _vt2dPathNodes(b);
        if (n <= 0) {
            continue;
        }
        // At the two ends whole nodes are copied, type included. In between, dst keeps its own
        // types and only the reals are blended: 10 and 20 at 0.25 give 12.5.
        if (t == 1.0f) {
            std::memcpy(dn, bn, sizeof(Vt2dPathNode) * size_t(n));
        } else if (t == 0.0f) {
            std::memcpy(dn, an, sizeof(Vt2dPathNode) * size_t(n));
        } else {
            for (VxInt32 i = 0; i < n; i++) {
                dn[i].x = an[i].x + (bn[i].x - an[i].x) * t;
                dn[i].y = an[i].y + (bn[i].y - an[i].y) * t;
                // Join vectors are blended like the positions and not derived again from the moved
                // points.
                dn[i].nx = an[i].nx + (bn[i].nx - an[i].nx) * t;
                dn[i].ny = an[i].ny + (bn[i].ny - an[i].ny) * t;
                dn[i].distance = an[i].distance + (bn[i].distance - an[i].distance) * t;
            }
        }
    }
    return dst;
}

// Just records the value on each sub-path present now; sub-paths added later start at 0.
Vt2dPath *Vt2dPathInset(Vt2dPath *path, VxReal inset)
{
    if (path == nullptr) {
        return nullptr;
    }
    for (Vt2dPath *s = path; s != nullptr; s = s->next) {
        s->inset = inset;
    }
    return path;
}

// Handles one sub-path and ignores src->next. dst must be editable, and nodes are appended to what
// it holds.
Vt2dPath *_vt2dPathFlattenInto(Vt2dPath *dst, const Vt2dPath *src)
{
    const VxReal tol2 = _vt2dDeviceGetTolerance2();
    const VxInt32 n = _vt2dPathNodeCount(src);
    const Vt2dPathNode *nodes = _vt2dPathNodes(src);
    for (VxInt32 i = 0; i < n; i++) {
        // A curve needs a node before it and all three of its own; a stray curve node fails the
        // test and is copied like a line node.
        if (nodes[i].type == vt2dPATHNODECURVE && i > 0 && i + 2 < n) {
            const VxV2d curve[4] = {{nodes[i - 1].x, nodes[i - 1].y},
                                    {nodes[i].x, nodes[i].y},
                                    {nodes[i + 1].x, nodes[i + 1].y},
                                    {nodes[i + 2].x, nodes[i + 2].y}};
            subdivide(dst, curve, _vt2dState.subdivisionDepth, tol2);
            // Together with the loop's own step this passes over the three nodes of the curve.
            i += 2;
            continue;
        }
        auto *copy = static_cast<Vt2dPathNode *>(VxGrowListAddEntry(growList(dst)));
        if (copy != nullptr) {
            *copy = nodes[i];
        }
    }
    // Joins the two ends again and sets closed on dst, which Vt2dPathFlatten then carries back to
    // the source.
    if (src->closed && _vt2dPathNodeCount(dst) > 0) {
        closeSubPath(dst);
    }
    return dst;
}

// One path serves all callers and is emptied on each call. A result must be used up before
// anything else here that flattens is called.
Vt2dPath *_vt2dPathGetScratch() { return Vt2dPathEmpty(_vt2dState.scratchPath); }

Vt2dPath *Vt2dPathFlatten(Vt2dPath *path)
{
    for (Vt2dPath *s = path; s != nullptr; s = s->next) {
        if (s->flat != 0) {
            continue;
        }
        Vt2dPath *scratch = _vt2dPathGetScratch();
        _vt2dPathFlattenInto(scratch, s);
        // Swaps the nodes inside the existing record, so the links, current and the sub-path's
        // form stay valid.
        replaceNodes(s, scratch);
        s->closed = scratch->closed ? 1 : 0;
        s->flat = 1;
    }
    return path;
}

// Covers a single sub-path and widens the box it is given, which must already hold a valid point.
VxReal *_vt2dPathExtendBBox(const Vt2dPath *path, VxReal *box)
{
    const Vt2dPathNode *nodes = _vt2dPathNodes(path);
    for (VxInt32 i = 0; i < _vt2dPathNodeCount(path); i++) {
        growBox(box, nodes[i].x, nodes[i].y);
    }
    return box;
}

VxReal *_vt2dPathAccumulateBBox(const Vt2dPath *path, VxReal *box)
{
    for (const Vt2dPath *s = path; s != nullptr; s = s->next) {
        if (s->flat) {
            _vt2dPathExtendBBox(s, box);
        } else {
            // Control points can lie outside the curve they shape, so the lines of a flattened
            // copy are measured. The sub-path itself stays unflattened.
            Vt2dPath *scratch = _vt2dPathGetScratch();
            _vt2dPathFlattenInto(scratch, s);
            _vt2dPathExtendBBox(scratch, box);
        }
    }
    return box;
}

Vt2dPath *Vt2dPathGetBBox(Vt2dPath *path, VxReal *rect)
{
    const Vt2dPathNode *first = _vt2dPathNodes(path);
    // Seeds the box as growBox requires, so the first sub-path must have a node. For x from 2 to
    // 12 the result has a left edge of 2 and a width of 10.
    VxReal box[4] = {first->x, first->y, first->x, first->y};
    _vt2dPathAccumulateBBox(path, box);
    rect[0] = box[0];
    rect[1] = box[1];
    rect[2] = box[2] - box[0];
    rect[3] = box[3] - box[1];
    return path;
}

// Counts the edges met by a ray going towards greater x; an odd count means inside. Only the first
// sub-path is tested and its nodes are taken as straight edges, so curves should be flattened
// first and the outline closed.
VxBool Vt2dPathContainsPoint(const VxV2d *point, const Vt2dPath *path)
{
    const VxReal px = point->x;
    const VxReal py = point->y;
    const Vt2dPathNode *p = _vt2dPathNodes(path);
    VxUInt32 crossings = 0;
    for (VxInt32 i = 0; i + 1 < _vt2dPathNodeCount(path); i++) {
        const VxReal xi = p[i].x, yi = p[i].y;
        const VxReal xj = p[i + 1].x, yj = p[i + 1].y;
        // The lower end of an edge is excluded and the upper included, so a vertex shared by two
        // rising edges counts once. For the square from 0 to 10 and the point (5, 5) only the side
        // at x = 10 counts, giving 1. The test for unequal y guards the division.
        if (std::min(yi, yj) < py && py <= std::max(yi, yj) && px <= std::max(xi, xj) && yi != yj &&
            (xi == xj || px <= (py - yj) * (xi - xj) / (yi - yj) + xj)) {
            crossings++;
        }
    }
    return VxBool(crossings & 1);
}

// Converts every sub-path still in fixed form. Should memory run out, those already converted stay
// so, and the one that failed keeps its array untouched.
Vt2dPath *_vt2dPathMakeGrowable(Vt2dPath *path)
{
    for (Vt2dPath *s = path; s != nullptr; s = s->next) {
        if (editable(s)) {
            continue;
        }
        VxGrowList *list = VxGrowListCreate(sizeof(Vt2dPathNode));
        if (list == nullptr) {
            return nullptr;
        }
        if (s->numNodes > 0) {
            void *to = VxGrowListAddEntries(list, s->numNodes);
            if (to == nullptr) {
                VxGrowListDestroy(list);
                return nullptr;
            }
            std::memcpy(to, s->nodes, sizeof(Vt2dPathNode) * size_t(s->numNodes));
        }
        // Freed only after its nodes are in the list.
        if (s->nodes != nullptr) {
            _vxFree(s->nodes);
        }
        s->nodes = list;
        s->numNodes = -1;
    }
    return path;
}

Vt2dPath *_vt2dPathMakeFixed(Vt2dPath *path)
{
    for (Vt2dPath *s = path; s != nullptr; s = s->next) {
        if (!editable(s)) {
            continue;
        }
        // The count is read first, because the detach takes the array out of the list that knows
        // it.
        const VxInt32 n = VxGrowListGetCount(growList(s));
        s->nodes = VxGrowListDetach(growList(s));
        s->numNodes = s->nodes != nullptr ? n : 0;
    }
    return path;
}

// May free the head itself: the caller must go on with the returned path, which is null when every
// sub-path had just one node.
Vt2dPath *_vt2dPathDropSinglePoints(Vt2dPath *path)
{
    Vt2dPath *head = path;
    Vt2dPath *prev = nullptr;
    Vt2dPath *s = path;
    while (s != nullptr) {
        Vt2dPath *next = s->next;
        if (_vt2dPathNodeCount(s) == 1) {
            if (prev == nullptr) {
                head = next;
            } else {
                prev->next = next;
            }
            destroySubPath(s);
        } else {
            prev = s;
        }
        s = next;
    }
    // The old current may have been one of those removed, so it is set to the last that remains.
    if (head != nullptr) {
        Vt2dPath *last = head;
        while (last->next != nullptr) {
            last = last->next;
        }
        head->current = last;
    }
    return head;
}

// Covers everything from this sub-path to the end of the chain. Each follower adds a chunk header,
// so three sub-paths count two; the header of the first is left to the caller.
VxUInt32 Vt2dPathStreamGetSize(const Vt2dPath *path)
{
    VxUInt32 size = 0;
    for (const Vt2dPath *s = path; s != nullptr; s = s->next) {
        size += subPathSize(s);
        if (s->next != nullptr) {
            size += VxUInt32(sizeof(VxChunkHeader));
        }
    }
    return size;
}

Vt2dPath *Vt2dPathStreamWrite(Vt2dPath *path, VxStream *stream)
{
    for (const Vt2dPath *s = path; s != nullptr; s = s->next) {
        // The size takes in all later sub-paths, so although the chunks are written one after
        // another, each lies inside the payload of the one before. That is the nesting readChain
        // expects.
        if (VxStreamPutChunkHeader(stream, vt2dID_PATH, VxInt32(Vt2dPathStreamGetSize(s)),
                                   vxLIBRARYVERSION, vxLIBRARYBUILD) == nullptr ||
            writeBody(s, stream) == nullptr) {
            return nullptr;
        }
    }
    return path;
}

Vt2dPath *Vt2dPathStreamRead(VxStream *stream)
{
    Vt2dPath *path = Vt2dPathCreate();
    if (path == nullptr) {
        return nullptr;
    }
    // The caller has taken the chunk header: the chain is bounded by what
    // the stream holds.
    VxPayloadReader r = VxPayloadReader::Rest(stream);
    Vt2dPathChunkHeader header;
    if (!r.Take(&header)) {
        Vt2dPathDestroy(path);
        return nullptr;
    }
    // An unknown version yields an empty path and not a failure.
    if (header.version != 1) {
        return path;
    }
    // The new path is editable; this drops its list and leaves the fixed, empty form that readBody
    // fills.
    freeNodes(path);
    if (!readChain(r, path, header)) {
        Vt2dPathDestroy(path);
        return nullptr;
    }
    return path;
}

Vt2dPath *Vt2dPathStreamReadInto(Vt2dPath *path, VxStream *stream)
{
    VxPayloadReader r = VxPayloadReader::Rest(stream);
    Vt2dPathChunkHeader header;
    if (!r.Take(&header)) {
        return nullptr;
    }
    // Tested before anything is released, so an unknown version leaves the path's contents as they
    // were.
    if (header.version != 1) {
        return path;
    }
    destroyFollowing(path);
    freeNodes(path);
    if (!readChain(r, path, header)) {
        // The old sub-paths are gone by now and current may still point at one of them, so it is
        // brought back to the head.
        path->current = path;
        return nullptr;
    }
    return path;
}
