// The queries: iterative walks of the world's sector tree and of the
// collision trees, the exact triangle tests at the leaves reached, and the
// callbacks in walk order.
#include <cmath>

#include "ctpriv.h"
#include "plcore/vxerror.h"
#include "plcore/vxmatrix.h"
#include "vtintsec.h"
#include "vxframe.h"

using vpcollis::component;

namespace {

// Nodes of either tree, seen alike by the walks.

struct TreeNode {
    VxInt32 index; // split index, or leaf index when leaf
    bool leaf;
};

struct CollisionTreeView {
    using NodeType = TreeNode;
    const VpCollisionTree *tree;
    TreeNode root() const { return TreeNode{0, tree->numLeaves == 1}; }
    bool isLeaf(TreeNode n) const { return n.leaf; }
    const VpCollisionSplit &split(TreeNode n) const { return tree->splits[n.index]; }
    VxInt32 axis(TreeNode n) const { return split(n).axis; }
    VxReal leftValue(TreeNode n) const { return split(n).leftValue; }
    VxReal rightValue(TreeNode n) const { return split(n).rightValue; }
    TreeNode left(TreeNode n) const
    {
        return TreeNode{split(n).leftIndex, split(n).leftKind == vpCTNODELEAF};
    }
    TreeNode right(TreeNode n) const
    {
        return TreeNode{split(n).rightIndex, split(n).rightKind == vpCTNODELEAF};
    }
    static constexpr VxInt32 stackSize = vpCOLLISIONTREESTACK;
};

struct SectorTreeView {
    using NodeType = VpSector *;
    VpSector *rootSector;
    VpSector *root() const { return rootSector; }
    static bool isLeaf(VpSector *n) { return n->type < 0; }
    static const VpPlaneSector *plane(VpSector *n)
    {
        return reinterpret_cast<const VpPlaneSector *>(n);
    }
    static VxInt32 axis(VpSector *n) { return n->type; }
    static VxReal leftValue(VpSector *n) { return plane(n)->leftValue; }
    static VxReal rightValue(VpSector *n) { return plane(n)->rightValue; }
    static VpSector *left(VpSector *n) { return plane(n)->leftSubTree; }
    static VpSector *right(VpSector *n) { return plane(n)->rightSubTree; }
    static constexpr VxInt32 stackSize = vpCOLLISIONSECTORSTACK;
};

// Fixed stack; trees deeper than it are refused when read, so a full stack
// drops the entry rather than writing past it.
template <typename T, VxInt32 N>
struct Stack {
    T entries[N];
    VxInt32 count = 0;
    void push(const T &e)
    {
        if (count < N) {
            entries[count++] = e;
        }
    }
    bool pop(T *e)
    {
        if (count == 0) {
            return false;
        }
        *e = entries[--count];
        return true;
    }
};

// Box walk; leaf(node) answers false to stop. Answers false when stopped.
template <typename View, typename F>
bool boxWalk(const View &view, const VxBBox &box, F leaf)
{
    using Node = typename View::NodeType;
    Stack<Node, View::stackSize> stack;
    Node node = view.root();
    for (;;) {
        if (view.isLeaf(node)) {
            if (!leaf(node)) {
                return false;
            }
            if (!stack.pop(&node)) {
                return true;
            }
            continue;
        }
        const VxInt32 a = view.axis(node);
        if (component(box.inf, a) < view.leftValue(node)) {
            if (view.rightValue(node) <= component(box.sup, a)) {
                stack.push(view.right(node));
            }
            node = view.left(node);
        } else {
            node = view.right(node);
        }
    }
}

struct VpCollisionLineSlopes {
    VxReal d[3][3]; // d[i][j]: change of j per unit of i
};

VpCollisionLineSlopes slopesOf(const VxV3d &delta)
{
    VpCollisionLineSlopes s{};
    for (int i = 0; i < 3; i++) {
        const VxReal di = (&delta.x)[i];
        for (int j = 0; j < 3; j++) {
            s.d[i][j] = (i == j || di == 0) ? 0 : (&delta.x)[j] / di;
        }
    }
    return s;
}

VxV3d crossing(const VxV3d &start, VxInt32 axis, VxReal value, const VpCollisionLineSlopes &slopes)
{
    const int i = axis / 4;
    const VxReal by = value - (&start.x)[i];
    VxV3d p = start;
    for (int j = 0; j < 3; j++) {
        (&p.x)[j] = j == i ? value : (&start.x)[j] + slopes.d[i][j] * by;
    }
    return p;
}

struct Segment {
    VxV3d start;
    VxV3d end;
};

// Line walk; leaf(node, segment) answers false to stop.
template <typename View, typename F>
bool lineWalk(const View &view, const Segment &line, const VpCollisionLineSlopes &slopes, F leaf)
{
    using Node = typename View::NodeType;
    struct Entry {
        Node node;
        Segment segment;
    };
    Stack<Entry, View::stackSize> stack;
    Entry cur{view.root(), line};
    for (;;) {
        if (view.isLeaf(cur.node)) {
            if (!leaf(cur.node, cur.segment)) {
                return false;
            }
            if (!stack.pop(&cur)) {
                return true;
            }
            continue;
        }
        const VxInt32 a = view.axis(cur.node);
        const VxReal s = component(cur.segment.start, a);
        const VxReal e = component(cur.segment.end, a);
        const VxReal lv = view.leftValue(cur.node);
        const VxReal rv = view.rightValue(cur.node);
        if (s < rv && e < rv) {
            cur.node = view.left(cur.node);
            continue;
        }
        if (!(s < lv) && !(e < lv)) {
            cur.node = view.right(cur.node);
            continue;
        }
        Entry left{view.left(cur.node), cur.segment};
        Entry right{view.right(cur.node), cur.segment};
        bool leftFirst = s < e;
        if (s >= rv && e >= rv && s < lv && e < lv) {
            // Wholly inside the overlap: both children see the whole segment.
        } else if (s < e) {
            if (e > lv) {
                left.segment.end = crossing(cur.segment.start, a, lv, slopes);
            }
            if (s < rv) {
                right.segment.start = crossing(cur.segment.start, a, rv, slopes);
            }
        } else {
            if (s > lv) {
                left.segment.start = crossing(cur.segment.start, a, lv, slopes);
            }
            if (e < rv) {
                right.segment.end = crossing(cur.segment.start, a, rv, slopes);
            }
            leftFirst = false;
        }
        stack.push(leftFirst ? right : left);
        cur = leftFirst ? left : right;
    }
}

// The line walk over a world's sector tree and over a collision tree.
template <typename F>
bool VpCollisionWorldLineWalk(const SectorTreeView &view, const Segment &line,
                              const VpCollisionLineSlopes &slopes, F leaf)
{
    return lineWalk(view, line, slopes, leaf);
}

template <typename F>
bool VpCollisionTreeLineWalk(const CollisionTreeView &view, const Segment &line,
                             const VpCollisionLineSlopes &slopes, F leaf)
{
    return lineWalk(view, line, slopes, leaf);
}

VxReal boxDistance2(const VxV3d &p, const VxBBox &box)
{
    VxReal d2 = 0;
    for (VxInt32 a = 0; a <= 8; a += 4) {
        const VxReal c = component(p, a);
        VxReal d = 0;
        if (c < component(box.inf, a)) {
            d = component(box.inf, a) - c;
        } else if (c > component(box.sup, a)) {
            d = c - component(box.sup, a);
        }
        d2 += d * d;
    }
    return d2;
}

// Sphere walk over the sector tree, boxes carried from the world's.
template <typename F>
bool VpCollisionWorldSphereWalk(const VpWorld *world, const VxSphere &sphere, F leaf)
{
    struct Entry {
        VpSector *node;
        VxBBox box;
    };
    Stack<Entry, vpCOLLISIONSECTORSTACK> stack;
    const VxReal r2 = sphere.radius * sphere.radius;
    Entry cur{world->rootSector, world->boundingBox};
    for (;;) {
        if (boxDistance2(sphere.centre, cur.box) <= r2) {
            if (cur.node->type < 0) {
                if (!leaf(reinterpret_cast<VpWorldSector *>(cur.node))) {
                    return false;
                }
            } else {
                const auto *p = reinterpret_cast<const VpPlaneSector *>(cur.node);
                Entry right{p->rightSubTree, cur.box};
                component(right.box.inf, p->type) = p->rightValue;
                stack.push(right);
                cur.node = p->leftSubTree;
                component(cur.box.sup, p->type) = p->leftValue;
                continue;
            }
        }
        if (!stack.pop(&cur)) {
            return true;
        }
    }
}

VxBBox sphereBox(const VxSphere &s)
{
    const VxReal r = s.radius;
    return VxBBox{{s.centre.x + r, s.centre.y + r, s.centre.z + r},
                  {s.centre.x - r, s.centre.y - r, s.centre.z - r}};
}

VxV3d sub(const VxV3d &a, const VxV3d &b) { return VxV3d{a.x - b.x, a.y - b.y, a.z - b.z}; }
VxReal dot(const VxV3d &a, const VxV3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

VxV3d unitNormal(const VxV3d &p0, const VxV3d &p1, const VxV3d &p2)
{
    const VxV3d e1 = sub(p1, p0);
    const VxV3d e2 = sub(p2, p0);
    VxV3d n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const VxReal len = std::sqrt(dot(n, n));
    if (len > 0) {
        n = VxV3d{n.x / len, n.y / len, n.z / len};
    } else {
        n = VxV3d{0, 0, 0};
    }
    return n;
}

// One primitive tested against triangles.
struct Probe {
    VxUInt32 type; // line, sphere or box
    VxV3d start;
    VxV3d delta;
    VxSphere sphere;
    VxReal recipRadius;
    VxBBox box;
};

// Tests a triangle; on a hit fills the record and the distance.
bool testTriangle(const Probe &p, VxV3d *v0, VxV3d *v1, VxV3d *v2, VxInt32 index,
                  VpCollisionTriangle *out, VxReal *distance)
{
    VxV3d normal{};
    VxReal d = 0;
    bool hit = false;
    switch (p.type) {
    case vpINTERSECTLINE:
        hit = VtIntersectLineTriangle(&p.start, &p.delta, v0, v1, v2, &d) != 0;
        normal = hit ? unitNormal(*v0, *v1, *v2) : normal;
        break;
    case vpINTERSECTSPHERE:
        hit = VtIntersectSphereTriangle(&p.sphere, v0, v1, v2, &normal, &d) != 0;
        d *= p.recipRadius;
        break;
    default:
        hit = VtIntersectTriangleBox(&p.box, v0, v1, v2) != 0;
        normal = hit ? unitNormal(*v0, *v1, *v2) : normal;
        break;
    }
    if (hit) {
        *out = VpCollisionTriangle{normal, *v0, index, {v0, v1, v2}};
        *distance = d;
    }
    return hit;
}

Probe lineProbe(const VpIntersectLine &line)
{
    Probe p{};
    p.type = vpINTERSECTLINE;
    p.start = line.start;
    p.delta = sub(line.end, line.start);
    return p;
}

Probe sphereProbe(const VxSphere &sphere)
{
    Probe p{};
    p.type = vpINTERSECTSPHERE;
    p.sphere = sphere;
    p.recipRadius = 1.0f / sphere.radius;
    p.box = sphereBox(sphere);
    return p;
}

Probe boxProbe(const VxBBox &box)
{
    Probe p{};
    p.type = vpINTERSECTBOX;
    p.box = box;
    return p;
}

// Walks a collision tree with the probe (a line clipped to `segment`),
// testing the mapped triangles of each leaf; hit(triangle, distance)
// answers false to stop. Answers false when stopped.
template <typename Vertices, typename Hit>
bool walkTree(const VpCollisionData *data, const Probe &p, const Segment &segment,
              const VpCollisionLineSlopes &slopes, Vertices vertexOf, Hit hit)
{
    const CollisionTreeView view{data->tree};
    auto leaf = [&](TreeNode node) {
        const VpCollisionLeaf &l = data->tree->leaves[node.index];
        for (VxInt32 i = l.first; i < l.first + l.count; i++) {
            const VxInt32 index = data->triangleMap[i];
            VxV3d *v[3];
            vertexOf(index, v);
            VpCollisionTriangle triangle;
            VxReal distance = 0;
            if (testTriangle(p, v[0], v[1], v[2], index, &triangle, &distance) &&
                !hit(&triangle, distance)) {
                return false;
            }
        }
        return true;
    };
    if (p.type == vpINTERSECTLINE) {
        return VpCollisionTreeLineWalk(view, segment, slopes,
                                       [&](TreeNode n, const Segment &) { return leaf(n); });
    }
    return boxWalk(view, p.box, leaf);
}

auto sectorVertices(VpWorldSector *sector)
{
    return [sector](VxInt32 index, VxV3d **v) {
        for (int k = 0; k < 3; k++) {
            v[k] = &sector->vertices[sector->triangles[index].vertIndex[k]];
        }
    };
}

auto geometryVertices(VxV3d *vertices, const VpGeometry *geometry)
{
    return [vertices, geometry](VxInt32 index, VxV3d **v) {
        for (int k = 0; k < 3; k++) {
            v[k] = &vertices[geometry->triangles[index].vertIndex[k]];
        }
    };
}

void unsupported() { _vxErrorPost(vpID_COLLISPLUGIN, 0); }

// The atomic sectors a primitive reaches, in walk order; each(sector)
// answers false to stop.
template <typename F>
bool eachSectorReached(VpWorld *world, const VpIntersection *in, F each)
{
    const SectorTreeView view{world->rootSector};
    switch (in->type) {
    case vpINTERSECTLINE: {
        const Segment line{in->t.line.start, in->t.line.end};
        return VpCollisionWorldLineWalk(view, line, slopesOf(sub(line.end, line.start)),
                                        [&](VpSector *s, const Segment &) {
                                            return each(reinterpret_cast<VpWorldSector *>(s));
                                        });
    }
    case vpINTERSECTPOINT: {
        const VxBBox box{in->t.point, in->t.point};
        return boxWalk(view, box,
                       [&](VpSector *s) { return each(reinterpret_cast<VpWorldSector *>(s)); });
    }
    case vpINTERSECTSPHERE: return VpCollisionWorldSphereWalk(world, in->t.sphere, each);
    case vpINTERSECTBOX:
        return boxWalk(view, in->t.box,
                       [&](VpSector *s) { return each(reinterpret_cast<VpWorldSector *>(s)); });
    default: {
        struct Ctx {
            F *each;
            bool stopped;
        } ctx{&each, false};
        VpAtomicEachSector(
            in->t.object,
            [](VpWorldSector *s, void *d) -> VpWorldSector * {
                auto *c = static_cast<Ctx *>(d);
                c->stopped = !(*c->each)(s);
                return c->stopped ? nullptr : s;
            },
            &ctx);
        return !ctx.stopped;
    }
    }
}

} // namespace

VpWorld *VpCollisionWorldQuery(VpWorld *world, VpIntersection *intersection,
                               VpCollisionQueryCallback callback, void *data)
{
    const VxUInt32 type = intersection->type;
    if (type != vpINTERSECTLINE && type != vpINTERSECTSPHERE && type != vpINTERSECTBOX &&
        type != vpINTERSECTATOMIC) {
        unsupported();
        return nullptr;
    }
    const SectorTreeView view{world->rootSector};
    auto inSector = [&](VpWorldSector *sector, const Probe &p, const Segment &segment,
                        const VpCollisionLineSlopes &slopes) {
        const VpCollisionData *tree = _vpCollisionSectorData(sector);
        if (tree == nullptr) {
            return true;
        }
        return walkTree(tree, p, segment, slopes, sectorVertices(sector),
                        [&](VpCollisionTriangle *t, VxReal d) {
                            return callback(intersection, sector, t, data, d) != nullptr;
                        });
    };
    if (type == vpINTERSECTLINE) {
        const Probe p = lineProbe(intersection->t.line);
        const VpCollisionLineSlopes slopes = slopesOf(p.delta);
        const Segment line{intersection->t.line.start, intersection->t.line.end};
        VpCollisionWorldLineWalk(view, line, slopes, [&](VpSector *s, const Segment &segment) {
            return inSector(reinterpret_cast<VpWorldSector *>(s), p, segment, slopes);
        });
        return world;
    }
    const VpCollisionLineSlopes none{};
    const Segment noSegment{};
    if (type == vpINTERSECTATOMIC) {
        if (intersection->t.object == nullptr) {
            _vxErrorPost(vpID_COLLISPLUGIN, VX_E_BADARG);
            return nullptr;
        }
        const Probe p = sphereProbe(*VpAtomicGetWorldBoundingSphere(intersection->t.object));
        eachSectorReached(world, intersection, [&](VpWorldSector *sector) {
            return inSector(sector, p, noSegment, none);
        });
        return world;
    }
    const Probe p = type == vpINTERSECTSPHERE ? sphereProbe(intersection->t.sphere)
                                              : boxProbe(intersection->t.box);
    boxWalk(view, p.box, [&](VpSector *s) {
        return inSector(reinterpret_cast<VpWorldSector *>(s), p, noSegment, none);
    });
    return world;
}

namespace {

// The geometry query over the given vertices with the probe; answers
// false when the callback stopped it.
bool geometryProbe(VpGeometry *geometry, VxV3d *vertices, const Probe &p,
                   VpIntersection *intersection, VpCollisionAtomicQueryCallback callback,
                   void *data)
{
    auto hit = [&](VpCollisionTriangle *t, VxReal d) {
        return callback(intersection, t, data, d) != nullptr;
    };
    const VpCollisionData *tree = _vpCollisionGeometryData(geometry);
    if (tree != nullptr) {
        const Segment line{
            p.start, VxV3d{p.start.x + p.delta.x, p.start.y + p.delta.y, p.start.z + p.delta.z}};
        return walkTree(tree, p, line, slopesOf(p.delta), geometryVertices(vertices, geometry),
                        hit);
    }
    for (VxInt32 i = 0; i < geometry->numTriangles; i++) {
        VxV3d *v[3];
        geometryVertices(vertices, geometry)(i, v);
        VpCollisionTriangle triangle;
        VxReal distance = 0;
        if (testTriangle(p, v[0], v[1], v[2], i, &triangle, &distance) &&
            !hit(&triangle, distance)) {
            return false;
        }
    }
    return true;
}

VxV3d *firstVertices(const VpGeometry *geometry)
{
    return geometry->numMorphTargets > 0 ? geometry->morphTarget[0].verts : nullptr;
}

} // namespace

VpGeometry *VpCollisionGeometryQuery(VpGeometry *geometry, VpIntersection *intersection,
                                     VpCollisionAtomicQueryCallback callback, void *data)
{
    Probe p{};
    switch (intersection->type) {
    case vpINTERSECTLINE: p = lineProbe(intersection->t.line); break;
    case vpINTERSECTSPHERE: p = sphereProbe(intersection->t.sphere); break;
    case vpINTERSECTBOX: p = boxProbe(intersection->t.box); break;
    case vpINTERSECTATOMIC:
        if (intersection->t.object == nullptr) {
            _vxErrorPost(vpID_COLLISPLUGIN, VX_E_BADARG);
            return nullptr;
        }
        p = sphereProbe(*VpAtomicGetWorldBoundingSphere(intersection->t.object));
        break;
    default: unsupported(); return nullptr;
    }
    VxV3d *vertices = firstVertices(geometry);
    if (vertices != nullptr) {
        geometryProbe(geometry, vertices, p, intersection, callback, data);
    }
    return geometry;
}

VpAtomic *VpCollisionAtomicQuery(VpAtomic *atomic, VpIntersection *intersection,
                                 VpCollisionAtomicQueryCallback callback, void *data)
{
    const VxUInt32 type = intersection->type;
    if (type != vpINTERSECTLINE && type != vpINTERSECTSPHERE && type != vpINTERSECTATOMIC) {
        unsupported();
        return nullptr;
    }
    if (type == vpINTERSECTATOMIC && intersection->t.object == nullptr) {
        _vxErrorPost(vpID_COLLISPLUGIN, VX_E_BADARG);
        return nullptr;
    }
    VpGeometry *geometry = atomic->geometry;
    if (geometry == nullptr || geometry->numMorphTargets < 1) {
        return atomic;
    }
    VxMatrix inverse;
    VxMatrixInvert(&inverse, VxFrameGetLTM(VpAtomicGetFrame(atomic)));
    Probe p{};
    if (type == vpINTERSECTLINE) {
        VpIntersectLine line = intersection->t.line;
        VxV3dTransformPoints(&line.start, &line.start, 1, &inverse);
        VxV3dTransformPoints(&line.end, &line.end, 1, &inverse);
        p = lineProbe(line);
    } else {
        VxSphere sphere = type == vpINTERSECTSPHERE
                              ? intersection->t.sphere
                              : *VpAtomicGetWorldBoundingSphere(intersection->t.object);
        VxV3dTransformPoints(&sphere.centre, &sphere.centre, 1, &inverse);
        sphere.radius *= std::sqrt(dot(inverse.at, inverse.at));
        p = sphereProbe(sphere);
    }
    if (geometry->numMorphTargets == 1) {
        VxV3d *vertices = firstVertices(geometry);
        if (vertices != nullptr &&
            !geometryProbe(geometry, vertices, p, intersection, callback, data) &&
            _vpCollisionGeometryData(geometry) == nullptr) {
            return nullptr;
        }
        return atomic;
    }
    // Several targets: interpolate each triangle's vertices, no tree.
    const VpInterpolator &in = atomic->interpolator;
    const VxInt32 count = geometry->numMorphTargets;
    const VxInt32 start = in.startMorphTarget;
    const VxInt32 end = in.endMorphTarget;
    const bool valid = start >= 0 && end >= 0 && start < count && end < count;
    const VxReal f = in.position * in.recipTime;
    const VxV3d *from = geometry->morphTarget[valid ? start : 0].verts;
    const VxV3d *to = valid ? geometry->morphTarget[end].verts : from;
    if (from == nullptr || to == nullptr) {
        return atomic;
    }
    const bool blend = valid && start != end;
    for (VxInt32 i = 0; i < geometry->numTriangles; i++) {
        VxV3d v[3];
        for (int k = 0; k < 3; k++) {
            const VxUInt16 j = geometry->triangles[i].vertIndex[k];
            v[k] = blend ? VxV3d{from[j].x + (to[j].x - from[j].x) * f,
                                 from[j].y + (to[j].y - from[j].y) * f,
                                 from[j].z + (to[j].z - from[j].z) * f}
                         : from[j];
        }
        VpCollisionTriangle triangle;
        VxReal distance = 0;
        if (testTriangle(p, &v[0], &v[1], &v[2], i, &triangle, &distance) &&
            callback(intersection, &triangle, data, distance) == nullptr) {
            break;
        }
    }
    return atomic;
}

VpWorld *VpCollisionWorldSectorsQuery(VpWorld *world, VpIntersection *intersection,
                                      VpCollisionSectorCallback callback, void *data)
{
    if (intersection->type < vpINTERSECTLINE || intersection->type > vpINTERSECTATOMIC) {
        return nullptr;
    }
    if (intersection->type == vpINTERSECTATOMIC && intersection->t.object == nullptr) {
        return nullptr;
    }
    eachSectorReached(world, intersection, [&](VpWorldSector *sector) {
        return callback(intersection, sector, data) != nullptr;
    });
    return world;
}

VpWorld *VpCollisionWorldAtomicsQuery(VpWorld *world, VpIntersection *intersection,
                                      VpCollisionAtomicCallback callback, void *data)
{
    const VxUInt32 type = intersection->type;
    if (type < vpINTERSECTLINE || type > vpINTERSECTATOMIC ||
        (type == vpINTERSECTATOMIC && intersection->t.object == nullptr)) {
        return nullptr;
    }
    _vxFrameSyncDirty();
    const VxUInt32 stamp = ++*vpcollis::queryStamp();
    VpAtomic *self = type == vpINTERSECTATOMIC ? intersection->t.object : nullptr;
    VxSphere sphere{};
    if (type == vpINTERSECTPOINT) {
        sphere = VxSphere{intersection->t.point, 0};
    } else if (type == vpINTERSECTSPHERE) {
        sphere = intersection->t.sphere;
    } else if (self != nullptr) {
        sphere = *VpAtomicGetWorldBoundingSphere(self);
    }
    const VxV3d lineStart = intersection->t.line.start;
    const VxV3d lineDelta = sub(intersection->t.line.end, lineStart);
    const VxReal lineLength = type == vpINTERSECTLINE ? std::sqrt(dot(lineDelta, lineDelta)) : 0;
    struct Visit {
        VpIntersection *in;
        VpWorldSector *sector;
        VpCollisionAtomicCallback callback;
        void *data;
        bool stopped;
    };
    auto hitTest = [&](VpAtomic *atomic, VxReal *distance) {
        const VxSphere &s = *VpAtomicGetWorldBoundingSphere(atomic);
        const VxReal r = s.radius;
        if (type == vpINTERSECTLINE) {
            const VxV3d k = sub(s.centre, lineStart);
            const VxReal c = dot(k, k);
            const VxReal b = lineLength > 0 ? dot(k, lineDelta) / lineLength : 0;
            *distance = lineLength > 0 ? b / lineLength : 0;
            if (c < r * r) {
                return true;
            }
            if (!(b > 0)) {
                return false;
            }
            const VxReal h = r * r - (c - b * b);
            if (!(h >= 0)) {
                return false;
            }
            const VxReal past = b - lineLength;
            return !(past >= 0 && h <= past * past);
        }
        if (type == vpINTERSECTBOX) {
            *distance = 0;
            return boxDistance2(s.centre, intersection->t.box) < r * r;
        }
        const VxV3d d = sub(s.centre, sphere.centre);
        const VxReal d2 = dot(d, d);
        const VxReal reach = (r + sphere.radius) * (r + sphere.radius);
        *distance = std::sqrt(d2 / reach);
        return d2 < reach;
    };
    struct Ctx {
        decltype(hitTest) *test;
        Visit visit;
        VxUInt32 stamp;
        VpAtomic *self;
    } ctx{&hitTest, Visit{intersection, nullptr, callback, data, false}, stamp, self};
    eachSectorReached(world, intersection, [&](VpWorldSector *sector) {
        ctx.visit.sector = sector;
        VpSectorEachCollisionAtomic(
            sector,
            [](VpAtomic *atomic, void *d) -> VpAtomic * {
                auto *c = static_cast<Ctx *>(d);
                VxUInt32 *mark = vpcollis::atomicStamp(atomic);
                if (*mark == c->stamp ||
                    (atomic->object.object.flags & vpATOMICCOLLISIONTEST) == 0) {
                    return atomic;
                }
                *mark = c->stamp;
                if (atomic == c->self) {
                    return atomic;
                }
                VxReal distance = 0;
                if ((*c->test)(atomic, &distance) &&
                    c->visit.callback(c->visit.in, c->visit.sector, atomic, c->visit.data,
                                      distance) == nullptr) {
                    c->visit.stopped = true;
                    return nullptr;
                }
                return atomic;
            },
            &ctx);
        return !ctx.visit.stopped;
    });
    return world;
}
