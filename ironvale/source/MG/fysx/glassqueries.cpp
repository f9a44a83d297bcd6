// How breakable glass and glass panes answer the collision queries: only
// shards still part of the intact sheet take part, every hit reports the
// glass surface, and a query that ignores see-through or shot-through
// surfaces passes glass by.
#include <cmath>
#include <vector>

#include "fysx/glass.h"
#include "fysx/glasspane.h"
#include "fysx/v3ops.h"

namespace VXS::fysx {

namespace {

// The dominant axis of a normal: 0 x, 1 y, 2 z.
int GlassDominantAxis(const VxV3d& n) {
    // Projecting along the largest component shows a triangle with this normal at its widest, so
    // it does not collapse to a line. Normal (0.6, -0.8, 0) gives 1; a tie for the largest goes to
    // the later axis.
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ay < ax && ax > az) return 0;
    if (ay >= ax && ay > az) return 1;
    return 2;
}

// P inside the triangle v0 v1 v2 in projection on axes a and b: the line
// from v0 through P meets the opposite edge within the edge, beyond P.
bool GlassInside(const VxV3d& P, const VxV3d* v, int a, int b) {
    using v3::Component;
    // The line v0 + s(P - v0) is solved against v1 + t(v2 - v1). For corners (0, 0), (4, 0), (0,
    // 4) and P (1, 1), E is -8, s is 2 and t is 0.5, so P is inside; P (3, 3) gives s = 0.67 and
    // fails.
    const float da = Component(v[2], a) - Component(v[1], a), db = Component(v[2], b) - Component(v[1], b);
    const float pa = Component(P, a) - Component(v[0], a), pb = Component(P, b) - Component(v[0], b);
    const float ea = Component(v[1], a) - Component(v[0], a), eb = Component(v[1], b) - Component(v[0], b);
    const float E = pb * da - pa * db;
    if (E == 0) return false;
    const float s = (da * eb - db * ea) / E;
    if (s < 1) return false;
    const float t = (pa * eb - pb * ea) / E;
    return t >= 0 && t <= 1;
}

// What the query templates read of a glass or a pane.
const VxV3d* GlassCorners(const Glass& g, uint32_t i) { return g.shards[i].positions[g.currentSet]; }
const VxV3d* GlassCorners(const Pane& p, uint32_t i) { return p.shards[i].positions[p.currentSet]; }
FacePlane GlassShardPlane(const Glass& g, uint32_t i) {
    const float* pl = g.shards[i].plane;
    return {{pl[0], pl[1], pl[2]}, pl[3]};
}
// All shards of a pane share the one plane from BuildCrackPattern, so the index is not needed. The
// plane does not follow a falling shard and holds only for those still in the sheet.
FacePlane GlassShardPlane(const Pane& p, uint32_t) {
    return {{p.plane[0], p.plane[1], p.plane[2]}, p.plane[3]};
}

// Glass is two-sided, so the shard goes to the callback a second time with corners 1 and 2 swapped
// and the plane negated: normal (0, 0, 1) at 5 becomes (0, 0, -1) at -5. A zero from either call
// gives false. The plane references point at the caller's or local data, so the callback must not
// keep them.
bool FeedGlassTriangle(const VxV3d* c, const FacePlane& plane, CollisionTriangleCallback callback,
                       void* data) {
    const CollisionTriangleRef front{
        &c[0], &c[1], &c[2], &plane, kGlassSurface.material, kGlassSurface.flags};
    if (callback(&front, data) == 0) return false;
    const FacePlane back{{-plane.normal.x, -plane.normal.y, -plane.normal.z}, -plane.distance};
    const CollisionTriangleRef reversed{
        &c[0], &c[2], &c[1], &back, kGlassSurface.material, kGlassSurface.flags};
    return callback(&reversed, data) != 0;
}

template <class Sheet>
int GlassIntersectLine(Sheet& sheet, LineQuery* q) {
    if (q->ignoreMask & kGlassMask) return 0;
    // With proxy spheres the bound alone decides; the shards and their flags are not looked at.
    if (q->flags & QueryProxySpheres) {
        if (!sheet.bound.IntersectLineQuery(q, nullptr)) return 0;
        q->surface = kGlassSurface;
        q->hitObject = &sheet;
        return 1;
    }
    const VxV3d& start = *q->start;
    const VxV3d& end = *q->end;
    const VxV3d along = v3::Sub(end, start);
    int hit = 0;
    for (uint32_t i = 0; i < sheet.shardCount; ++i) {
        if (!(sheet.shardFlags[i] & ShardCollidable)) continue;
        const FacePlane pl = GlassShardPlane(sheet, i);
        const float ds = v3::Dot(pl.normal, start) - pl.distance, de = v3::Dot(pl.normal, end) - pl.distance;
        // The ends must lie strictly on opposite sides, so a line that runs in the plane or only
        // touches it with an end misses, and ds - de below cannot be zero. Heights 2 and -6 give f
        // = 2 / 8 = 0.25.
        if (!((ds > 0 && de < 0) || (ds < 0 && de > 0))) continue;
        const float f = ds / (ds - de);
        // q->best shrinks as hits are found, so the smallest fraction wins; an equal fraction is
        // accepted and replaces the earlier hit.
        if (f > q->best) continue;
        const VxV3d P = v3::AddScaled(start, along, f);
        const int axis = GlassDominantAxis(pl.normal);
        if (!GlassInside(P, GlassCorners(sheet, i), (axis + 1) % 3, (axis + 2) % 3)) continue;
        q->best = f;
        q->hitPoint = P;
        q->hitNormal = v3::Component(pl.normal, axis) * v3::Component(along, axis) > 0
                           ? v3::Scale(pl.normal, -1)
                           : pl.normal;
        q->surface = kGlassSurface;
        q->hitObject = &sheet;
        hit = 1;
    }
    return hit;
}

// One bit per shard: the shards already reported (or out of play).
struct GlassDoneSet {
    // Shards that are not collidable are marked from the start, so the passes skip them without
    // testing flags again. Shard 37 is bit 5 of word 1, and the extra word covers the remainder.
    template <class Sheet>
    explicit GlassDoneSet(const Sheet& sheet) : words(sheet.shardCount / 32 + 1, 0u) {
        for (uint32_t i = 0; i < sheet.shardCount; ++i)
            if (!(sheet.shardFlags[i] & ShardCollidable)) Mark(i);
    }
    bool Done(uint32_t i) const { return (words[i / 32] >> (i % 32)) & 1; }
    void Mark(uint32_t i) { words[i / 32] |= 1u << (i % 32); }
    std::vector<uint32_t> words;
};

// The sphere touches the shard's face: its centre projected on the plane
// lies inside the shard, or the nearest edge point is within reach.
bool GlassSphereTouchesFace(const VxV3d* v, const FacePlane& pl, const VxV3d& c, float r) {
    const float s = v3::Dot(pl.normal, c) - pl.distance;
    if (s < -r || s > r) return false;
    const VxV3d P = v3::AddScaled(c, pl.normal, -s);
    const int axis = GlassDominantAxis(pl.normal);
    const bool positive = v3::Component(pl.normal, axis) > 0;
    const int a = positive ? (axis + 1) % 3 : (axis + 2) % 3;
    const int b = positive ? (axis + 2) % 3 : (axis + 1) % 3;
    auto A = [&](const VxV3d& x) { return v3::Component(x, a); };
    auto B = [&](const VxV3d& x) { return v3::Component(x, b); };
    // The inner side of an edge is the side the triangle lies on, whichever
    // way the shard winds in this projection.
    const float winding =
        (A(v[1]) - A(v[0])) * (B(v[2]) - B(v[0])) - (B(v[1]) - B(v[0])) * (A(v[2]) - A(v[0]));
    // winding is twice the signed projected area. Multiplied into cross, it makes a negative
    // product mean outside for either winding order; a zero area would leave no side to tell.
    if (winding == 0) return false;
    bool inside = true;
    float nearestSq = kNoHitDistance;
    VxV3d nearest{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const VxV3d& p0 = v[k];
        const VxV3d& p1 = v[(k + 1) % 3];
        const float ea = A(p1) - A(p0), eb = B(p1) - B(p0);
        const float wa = A(P) - A(p0), wb = B(P) - B(p0);
        const float cross = ea * wb - eb * wa;
        if (!(cross * winding < 0)) continue;
        inside = false;
        const float lenSq = ea * ea + eb * eb;
        // t is the place along the edge nearest to P, held between its ends, with 0 for an edge of
        // no length. The same t gives the 3-D point, since projection keeps ratios along a line.
        float t = lenSq > 0 ? (wa * ea + wb * eb) / lenSq : 0;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        const VxV3d q = v3::AddScaled(p0, v3::Sub(p1, p0), t);
        const float da = A(q) - A(P), db = B(q) - B(P);
        if (da * da + db * db < nearestSq) {
            nearestSq = da * da + db * db;
            nearest = q;
        }
    }
    if (inside) return true;
    // The distance runs from the real centre, so it includes the height above the plane: height 3
    // and an in-plane gap of 4 give 25, which still touches for radius 5.
    return v3::LengthSq(v3::Sub(nearest, c)) <= r * r;
}

template <class Sheet>
int GlassCollideSphere(const Sheet& sheet, SphereCollide* q) {
    // A masked query gets nothing from glass but goes on to other objects.
    if (q->ignoreMask & kGlassMask) return 1;
    const VxV3d c = q->sphere.centre;
    const float r = q->sphere.radius;
    // The first pass reports shards with a corner in the sphere; the costlier face test runs only
    // if some shard is left over. A callback that asks to stop ends the query with 0.
    GlassDoneSet done(sheet);
    bool remaining = false;
    for (uint32_t i = 0; i < sheet.shardCount; ++i) {
        if (done.Done(i)) continue;
        const VxV3d* v = GlassCorners(sheet, i);
        bool near = false;
        for (int k = 0; k < 3; ++k) near = near || v3::LengthSq(v3::Sub(v[k], c)) <= r * r;
        if (!near) {
            remaining = true;
            continue;
        }
        if (!sheet.FeedTriangle(i, q->callback, q->data)) return 0;
        done.Mark(i);
    }
    if (!remaining) return 1;
    for (uint32_t i = 0; i < sheet.shardCount; ++i) {
        if (done.Done(i)) continue;
        if (!GlassSphereTouchesFace(GlassCorners(sheet, i), GlassShardPlane(sheet, i), c, r)) continue;
        if (!sheet.FeedTriangle(i, q->callback, q->data)) return 0;
    }
    return 1;
}

// An edge crosses a face of the box [lo, hi] strictly inside it.
bool GlassEdgeCrossesBox(const VxV3d& p0, const VxV3d& p1, const VxV3d& lo, const VxV3d& hi) {
    struct Face {
        int axis;
        float at;
    };
    const Face faces[5] = {{0, lo.x}, {0, hi.x}, {2, lo.z}, {2, hi.z}, {1, lo.y}};
    for (const Face& f : faces) {
        const float a0 = v3::Component(p0, f.axis), a1 = v3::Component(p1, f.axis);
        // An edge parallel to the face would divide by zero. Otherwise t is the fraction along the
        // edge: from 1 to 5 with the face at 2 it is 0.25.
        if (a1 == a0) continue;
        const float t = (f.at - a0) / (a1 - a0);
        if (!(t > 0 && t < 1)) continue;
        const VxV3d x = v3::AddScaled(p0, v3::Sub(p1, p0), t);
        bool within = true;
        for (int k = 0; k < 3; ++k) {
            if (k == f.axis) continue;
            const float xc = v3::Component(x, k);
            within = within && xc > v3::Component(lo, k) && xc < v3::Component(hi, k);
        }
        if (within) return true;
    }
    return false;
}

// The volume is a box, centre plus half extents, tested in three passes: shard corners inside it,
// shard edges through its faces, and box diagonals through shards. The done set keeps a shard
// found in one pass from being reported again in a later one.
template <class Sheet>
int GlassQuerySphere(const Sheet& sheet, SphereQuery* q) {
    if (q->ignoreMask & kGlassMask) return 1;
    const VxV3d c = q->volume.centre, h = q->volume.halfExtents;
    const VxV3d lo = v3::Sub(c, h), hi = v3::Add(c, h);
    GlassDoneSet done(sheet);
    for (uint32_t i = 0; i < sheet.shardCount; ++i) {
        if (done.Done(i)) continue;
        const VxV3d* v = GlassCorners(sheet, i);
        bool inside = false;
        for (int k = 0; k < 3; ++k)
            inside = inside || (std::fabs(v[k].x - c.x) < h.x && std::fabs(v[k].z - c.z) < h.z &&
                                std::fabs(v[k].y - c.y) < h.y);
        if (!inside) continue;
        if (!sheet.FeedTriangle(i, q->callback, q->data)) return 0;
        done.Mark(i);
    }
    for (uint32_t i = 0; i < sheet.shardCount; ++i) {
        if (done.Done(i)) continue;
        const VxV3d* v = GlassCorners(sheet, i);
        bool touches = false;
        for (int k = 0; k < 3 && !touches; ++k) touches = GlassEdgeCrossesBox(v[k], v[(k + 1) % 3], lo, hi);
        if (!touches) continue;
        if (!sheet.FeedTriangle(i, q->callback, q->data)) return 0;
        done.Mark(i);
    }
    // A shard larger than the box can cut through it with no corner inside and no edge crossing.
    // Four box corners are enough here, since o from -1 to 1 covers each diagonal from end to end.
    const VxV3d diagonals[4] = {{c.x + h.x, c.y + h.y, c.z + h.z},
                                {c.x - h.x, c.y + h.y, c.z + h.z},
                                {c.x + h.x, c.y - h.y, c.z + h.z},
                                {c.x + h.x, c.y + h.y, c.z - h.z}};
    for (uint32_t i = 0; i < sheet.shardCount; ++i) {
        if (done.Done(i)) continue;
        const FacePlane pl = GlassShardPlane(sheet, i);
        const int axis = GlassDominantAxis(pl.normal);
        const float p0 = v3::Dot(pl.normal, c) - pl.distance;
        bool touches = false;
        for (const VxV3d& k : diagonals) {
            const float denominator = p0 - (v3::Dot(pl.normal, k) - pl.distance);
            if (denominator == 0) continue;  // the diagonal runs along the plane
            // p0 is the centre's height over the plane and the denominator its drop towards the
            // corner: heights 1 and -3 give o = 0.25, while 1 and 3 give -0.5, on the opposite
            // half of the diagonal.
            const float o = p0 / denominator;
            if (!(o > -1 && o < 1)) continue;
            const VxV3d x = v3::AddScaled(c, v3::Sub(k, c), o);
            if (GlassInside(x, GlassCorners(sheet, i), (axis + 1) % 3, (axis + 2) % 3)) {
                touches = true;
                break;
            }
        }
        if (touches && !sheet.FeedTriangle(i, q->callback, q->data)) return 0;
    }
    return 1;
}

}  // namespace

bool Glass::FeedTriangle(uint32_t i, CollisionTriangleCallback callback, void* data) const {
    return FeedGlassTriangle(GlassCorners(*this, i), GlassShardPlane(*this, i), callback, data);
}
int Glass::IntersectLine(LineQuery* q) { return GlassIntersectLine(*this, q); }
int Glass::CollideSphere(SphereCollide* q) { return GlassCollideSphere(*this, q); }
int Glass::QuerySphere(SphereQuery* q) { return GlassQuerySphere(*this, q); }

// The index is not checked and must be below shardCount. The flags are left to the caller too: the
// query passes skip shards that are not collidable before they get here.
bool Pane::FeedTriangle(uint32_t i, CollisionTriangleCallback callback, void* data) const {
    return FeedGlassTriangle(GlassCorners(*this, i), GlassShardPlane(*this, i), callback, data);
}
int Pane::IntersectLine(LineQuery* q) { return GlassIntersectLine(*this, q); }
int Pane::CollideSphere(SphereCollide* q) { return GlassCollideSphere(*this, q); }
int Pane::QuerySphere(SphereQuery* q) { return GlassQuerySphere(*this, q); }

}  // namespace VXS::fysx
