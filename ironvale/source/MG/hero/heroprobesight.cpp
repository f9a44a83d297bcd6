// The sight cone probe: how far a cone along the frame's local y stays
// clear of the level's geometry.
#include <cmath>

#include "maths/mgmaths.h"
#include "fysx/fysxmanager.h"
#include "fysx/worldcollision.h"
#include "hero/heroprobe.h"
#include "hero/heroprobeinternal.h"

namespace VXS::hero {

using namespace probe;

namespace {

// The dot products invert the frame's rotation, which holds as long as its rows are unit length
// and perpendicular.
VxV3d SightLocal(const SightCone* c, const VxV3d& p) {
    const VxV3d d = Sub(p, c->pos);
    return {Dot(d, c->right), Dot(d, c->up), Dot(d, c->at)};
}

// The five tests in their order, each while the box test with the current
// (shrinking) scale still accepts the triangle.
void SightConeTriangle(SightCone* c, const VxV3d& w0, const VxV3d& w1, const VxV3d& w2) {
    const VxV3d p0 = SightLocal(c, w0), p1 = SightLocal(c, w1), p2 = SightLocal(c, w2);
    using Test = void (*)(SightCone*, const VxV3d&, const VxV3d&, const VxV3d&);
    for (const Test test :
         {SightConeFaceTest, SightConeBaseTest, SightConeRimRays, SightConeVertexTest, SightConeEdgeTest}) {
        // Each test may have shrunk the cone, so a triangle that mattered a moment ago can now be
        // outside it.
        if (!SightConeBoxTest(c, p0, p1, p2)) return;
        test(c, p0, p1, p2);
    }
}

// The two rules of the vertex and edge tests for a point q at horizontal
// distance g from the axis.
void SightConePointRule(SightCone* c, float g, float y) {
    // The cone narrows from radius A at the base to topRatio * A at height H. Inside it lies a
    // second cone with its tip at the origin that widens to the same top rim; a point in the inner
    // one limits both scales, a point in the outer one just soft.
    const float A = c->baseRadius * c->soft, H = c->height * c->soft, h = c->topRatio;
    if (!(y >= 0 && y <= H)) return;
    if (g < h * A * y / H) {
        // With base radius 2, height 10, topRatio 0.5 and soft 1, a point at g = 0.3, y = 5 is
        // within the inner radius 0.5 and sets both scales to 0.5.
        c->soft = c->soft * y / H;
        c->hard = c->soft;
        return;
    }
    const float R = A - A * (y / H) * (1 - h);
    // With the same cone, g = 1 at y = 5 is inside R = 1.5, so soft becomes 1 - 0.5 / 2 = 0.75 and
    // hard stays.
    if (g < R) c->soft = c->soft * (1 - (R - g) / A);
}

}  // namespace

// Rejects a triangle when its three corners lie beyond the same side of the cone's bounding box.
// Acceptance is no proof of contact, so the later tests still measure for themselves.
bool SightConeBoxTest(SightCone* c, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2) {
    const float A = c->baseRadius * c->soft, H = c->height * c->soft;
    const VxV3d* P[3] = {&p0, &p1, &p2};
    auto all = [&](auto pred) { return pred(*P[0]) && pred(*P[1]) && pred(*P[2]); };
    if (all([&](const VxV3d& v) { return v.y >= H; })) return false;
    if (all([](const VxV3d& v) { return v.y < 0; })) return false;
    if (all([&](const VxV3d& v) { return v.x >= A; })) return false;
    if (all([&](const VxV3d& v) { return v.x < -A; })) return false;
    if (all([&](const VxV3d& v) { return v.z >= A; })) return false;
    if (all([&](const VxV3d& v) { return v.z < -A; })) return false;
    return true;
}

void SightConeFaceTest(SightCone* c, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2) {
    const VxV3d P[3] = {p0, p1, p2};
    for (int i = 0; i < 3; ++i) {
        const VxV3d& a = P[i];
        const VxV3d& b = P[(i + 1) % 3];
        // The opposite sign to ProbeAxisFloorTest: faces turned down towards the base pass, as do
        // edge-on ones, whose products are zero.
        if (b.x * a.z - a.x * b.z > 0) return;
    }
    const VxV3d n = Normalised(Cross(Sub(p1, p0), Sub(p2, p0)));
    if (n.x == 0 && n.y == 0 && n.z == 0) return;
    const float H = c->height * c->soft;
    if (n.y != 0) {
        const float y = Dot(n, p0) / n.y;
        // Divided by the full height, not H, so the result replaces the scale instead of
        // multiplying it: a face at 4 in a cone of height 10 gives 0.4. As y is at most H, the
        // scale cannot grow.
        if (y >= 0 && y <= H) c->hard = c->soft = y / c->height;
        return;
    }
    // Seen edge-on: the lowest point of the face on the axis's plane.
    float y = H;
    for (int i = 0; i < 3; ++i) {
        const VxV3d& a = P[i];
        const VxV3d e = Sub(P[(i + 1) % 3], a);
        if (e.x != 0 || e.z != 0) {
            // The face's plane contains the axis here, so x and z reach zero together and either
            // nonzero component will do.
            const float t = e.x != 0 ? -a.x / e.x : -a.z / e.z;
            if (t >= 0 && t <= 1) y = std::fmin(y, a.y + t * e.y);
        } else {
            y = std::fmin(y, std::fmin(a.y, a.y + e.y));
        }
    }
    // A face reaching below the base gives scale 0 rather than a negative one.
    y = std::fmax(y, 0.0f);
    c->hard = c->soft = y / c->height;
}

void SightConeBaseTest(SightCone* c, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2) {
    const VxV3d P[3] = {p0, p1, p2};
    VxV3d X[3];
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        const VxV3d& a = P[i];
        const VxV3d& b = P[(i + 1) % 3];
        if (a.y == b.y) continue;
        const float s = -a.y / (b.y - a.y);
        // The half-open range counts a corner on the base plane once, for the edge that starts
        // there and not for the one that ends there.
        if (s >= 0 && s < 1) X[n++] = Lerp(a, b, s);
    }
    if (n == 0) return;
    VxV3d q = X[0];
    if (n >= 2) {
        const VxV3d e = Sub(X[1], X[0]);
        const float L = e.x * e.x + e.z * e.z;
        // The point of the cut nearest to the axis; a cut of no length falls back to its first
        // point.
        const float t = L > 0 ? std::fmin(1.0f, std::fmax(0.0f, -(X[0].x * e.x + X[0].z * e.z) / L)) : 0;
        q = Add(X[0], Scale(e, t));
    }
    const float d = std::sqrt(q.x * q.x + q.z * q.z);
    // Shrinks the base until its rim just touches the cut: a distance of 0.5 with base radius 2
    // gives 0.25. The hard scale is not affected.
    if (d < c->baseRadius * c->soft) c->soft = d / c->baseRadius;
}

void SightConeRimRays(SightCone* c, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2) {
    const VxV3d n = Normalised(Cross(Sub(p1, p0), Sub(p2, p0)));
    if (n.x == 0 && n.y == 0 && n.z == 0) return;
    const float plane = Dot(n, p0);
    const VxV3d P[3] = {p0, p1, p2};
    for (int k = 0; k < 36; ++k) {
        // Steps of 10 degrees, so 36 rays from the origin go once round the top rim.
        const float theta = static_cast<float>(k) * (kPi / 18);
        // Read again for each ray, because an earlier hit may have lowered soft.
        const float A = c->baseRadius * c->soft, H = c->height * c->soft;
        const VxV3d d{c->topRatio * A * std::cos(theta), H, c->topRatio * A * std::sin(theta)};
        const float s = plane / Dot(n, d);
        // A ray parallel to the plane divides by zero; the infinity or NaN fails this test and is
        // skipped.
        if (!(s > 0 && s < 1)) continue;
        const VxV3d q = Scale(d, s);
        int above = 0, below = 0;
        for (int i = 0; i < 3; ++i) {
            const float side = Dot(Cross(Sub(P[(i + 1) % 3], P[i]), Sub(q, P[i])), n);
            (side >= 0 ? above : below) += 1;
        }
        // Equal signs on the three sides mean that the hit is inside the triangle, whichever way
        // it is wound.
        if (above == 3 || below == 3) c->soft = c->soft * s;
    }
}

void SightConeVertexTest(SightCone* c, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2) {
    // The corners are taken in turn, each against the cone as the one before left it.
    for (const VxV3d* p : {&p0, &p1, &p2}) SightConePointRule(c, std::sqrt(p->x * p->x + p->z * p->z), p->y);
}

void SightConeEdgeTest(SightCone* c, const VxV3d& p0, const VxV3d& p1, const VxV3d& p2) {
    const VxV3d P[3] = {p0, p1, p2};
    for (int i = 0; i < 3; ++i) {
        const VxV3d& a = P[i];
        const VxV3d e = Sub(P[(i + 1) % 3], a);
        const float L = e.x * e.x + e.z * e.z;
        if (L == 0) continue;
        const float t = -(a.x * e.x + a.z * e.z) / L;
        // The ends are left out because SightConeVertexTest has already handled them.
        if (!(t > 0 && t < 1)) continue;
        const VxV3d q = Add(a, Scale(e, t));
        SightConePointRule(c, std::sqrt(q.x * q.x + q.z * q.z), q.y);
    }
}

VpCollisionTriangle* SightConeWorldTriangle(VpIntersection*, VpWorldSector* sector,
                                            VpCollisionTriangle* triangle, void* data, VxReal) {
    // Returns the triangle whether it was skipped or tested, so the query sees the same result in
    // both cases.
    if (SurfaceList::GetTriangleFlags(sector, triangle) & fysx::kSurfaceNoCameraCollide) return triangle;
    SightConeTriangle(static_cast<SightCone*>(data), *triangle->vertices[0], *triangle->vertices[1],
                      *triangle->vertices[2]);
    return triangle;
}

int SightConeObjectTriangle(const fysx::CollisionTriangleRef* triangle, void* data) {
    // The null test must come first, as the flags are read through the pointer.
    if (triangle == nullptr || (triangle->flags & fysx::kSurfaceNoCameraCollide)) return 1;
    SightConeTriangle(static_cast<SightCone*>(data), *triangle->corner0, *triangle->corner1,
                      *triangle->corner2);
    return 1;
}

float HeroProbeSightCone(const VxMatrix* frame, float* hardOut, float* softOut, float a, float b, float h,
                         float fraction) {
    // Both scales start at fraction, so a clear view returns fraction itself.
    SightCone c{frame->pos, frame->right, frame->up, frame->at, a, b, h, fraction, fraction};
    // Sized for the starting scale; the cone can only shrink after this, so both queries keep
    // covering it.
    const VxBBox local{{fraction * a, fraction * b, fraction * a}, {-fraction * a, 0, -fraction * a}};
    VxBBox world;
    ProbeBoxBounds(frame, &local, &world);

    if (VpWorld* w = fysx::GetCollisionWorld()) {
        VpIntersection box{};
        box.type = vpINTERSECTBOX;
        box.t.box = world;
        VpCollisionWorldQuery(w, &box, SightConeWorldTriangle, &c);
    }

    fysx::SphereQuery q{};
    const VxV3d centre = Scale(Add(world.sup, world.inf), 0.5f);
    const VxV3d half = Sub(world.sup, centre);
    // The half diagonal is the radius of a sphere that encloses the box: half extents of (3, 4, 0)
    // give 5.
    q.volume = fysx::fysxAABB(centre, half, std::sqrt(Dot(half, half)));
    q.callback = SightConeObjectTriangle;
    // The same cone goes to both queries, so objects are tested against what the world triangles
    // have left of it.
    q.data = &c;
    q.flags = fysx::QueryStaticsAndWorld;
    q.ignoreMask = kHeroIgnoreMask;
    fysx::FysxManager::QuerySphere(&q);

    *hardOut = c.hard;
    *softOut = c.soft;
    return c.hard;
}

}  // namespace VXS::hero
