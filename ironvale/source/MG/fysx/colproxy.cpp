// Collision proxies: parsing the parts from the model's proxy strings,
// following their bones, and answering line, segment, sphere and box
// questions with their faces (or their bounding spheres).
#include "fysx/colproxy.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "error/fatalerror.h"
#include "fysx/surfaces.h"
#include "fysx/v3ops.h"
#include "fysx/worldcollision.h"
#include "tokenizer/tokenizer.h"
#include "vpclump.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/userdata/vpusrdat.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"

namespace VXS::fysx {

namespace {

// Turns proxy text stored in a model's frames into polygon parts and tests queries against them.
// ColProxyClump::Build walks the frames and lets each ColProxy parse its share; Update then copies
// the bone matrices, rebuilds world vertices and planes where a pose changed, and merges the part
// spheres into the clump's bound. Queries enter at the clump, which rejects parts by their spheres
// before their faces are tested. Each part keeps two matrices, the present and the previous pose,
// so that line queries can allow for its motion. World data is only as fresh as the last Update,
// so that has to run before queries.
constexpr const char* kColProxyFile = "source/MG/fysx/colproxy";
// Face vertex indices are stored in 16 bits.
constexpr int64_t kColProxyMaxVertices = 65536;

using VXS::MG::ReadFloat;
using VXS::MG::ReadInt;
using VXS::MG::ReadUInt;
using VXS::MG::ReadWord;

// At least `n` more words that the readers would read (a line end, like
// the terminator, ends what they read).
bool ProxyWordsAhead(const char* cursor, int64_t n) {
    // The cursor is passed by value, so the look-ahead does not move the caller's place in the
    // text. Parse uses it to check an announced count before allocating for it.
    char word[VXS::MG::kTokenSize];
    for (int64_t i = 0; i < n; ++i)
        if (!ReadWord(cursor, word)) return false;
    return true;
}

// The two coordinates of a face's plane test: the axis of the normal's
// largest component is dropped.
struct ProxyAxes {
    int u, w;
};

// Dropping the largest component keeps the projected face from collapsing to a line: a face with
// normal (0,0,1) is tested in y and x. A zero normal ends at the last case.
ProxyAxes ProxyPlaneAxes(const VxV3d& n) {
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (az > ay && az > ax) return {1, 0};   // z dropped: (y, x)
    if (ay >= az && ay > ax) return {2, 0};  // y dropped: (z, x)
    return {1, 2};                           // x dropped: (y, z)
}

// X lies inside the convex face: for some fan triangle P, Q, R the ray from
// P through X meets the edge QR at or beyond X and within the edge.
bool ProxyFaceContains(const VxV3d* vertices, const uint16_t* indices, uint32_t n, const VxV3d& normal,
                       const VxV3d& x) {
    // Solves P + along * (X - P) = Q + s * (R - Q) in the two kept coordinates. For P (0,0), Q
    // (4,0), R (0,4) and X (1,1), det is -8, along is 2 and s is 0.5, so X is inside; for X (3,3)
    // along is 2/3, which puts the edge before X, so it is outside. Points on the border count as
    // inside.
    const ProxyAxes a = ProxyPlaneAxes(normal);
    const VxV3d& p = vertices[indices[0]];
    const float du = v3::Component(x, a.u) - v3::Component(p, a.u);
    const float dw = v3::Component(x, a.w) - v3::Component(p, a.w);
    // Without this test every det below would be 0 and the vertex would be reported as outside.
    if (du == 0 && dw == 0) return true;  // X is the face's first vertex
    for (uint32_t k = 1; k + 1 < n; ++k) {
        const VxV3d& q = vertices[indices[k]];
        const VxV3d& r = vertices[indices[k + 1]];
        const float eu = v3::Component(r, a.u) - v3::Component(q, a.u);
        const float ew = v3::Component(r, a.w) - v3::Component(q, a.w);
        const float qu = v3::Component(q, a.u) - v3::Component(p, a.u);
        const float qw = v3::Component(q, a.w) - v3::Component(p, a.w);
        const float det = -du * ew + dw * eu;
        // The ray runs parallel to this edge; another triangle of the fan may still decide.
        if (det == 0) continue;
        const float along = (-qu * ew + qw * eu) / det;  // along P->X, 1 at X
        const float s = (du * qw - dw * qu) / det;       // along Q->R
        if (along >= 1 && s >= 0 && s <= 1) return true;
    }
    return false;
}

// The point of segment a-b nearest p.
VxV3d ProxyClosestOnSegment(const VxV3d& p, const VxV3d& a, const VxV3d& b) {
    const VxV3d d = v3::Sub(b, a);
    // The division waits until t lies between 0 and the squared length, so a segment of zero
    // length returns a and never divides by 0. For a (0,0,0), b (4,0,0) and p (1,5,0), t is 4 of
    // 16 and the result is (1,0,0).
    const float t = v3::Dot(v3::Sub(p, a), d);
    if (t <= 0) return a;
    const float l = v3::LengthSq(d);
    if (t < l) return v3::AddScaled(a, d, t / l);
    return b;
}

// Walks the frames depth first (a frame before its children).
template <typename Fn>
void ProxyEachFrame(VxFrame* frame, Fn& fn) {
    // A false result skips only this frame's children. Siblings are still visited because the
    // callback returns the child either way, so a visitor that wants to stop must keep refusing.
    if (!fn(frame)) return;
    VxFrameForAllChildren(
        frame,
        [](VxFrame* child, void* data) -> VxFrame* {
            ProxyEachFrame(child, *static_cast<Fn*>(data));
            return child;
        },
        &fn);
}

// A frame's proxy strings: the announced count and the text (null when
// the frame lacks either array).
struct ProxyFrameStrings {
    bool hasCount = false;
    int32_t count = 0;
    char* text = nullptr;
};

ProxyFrameStrings ReadProxyFrameStrings(VxFrame* frame) {
    ProxyFrameStrings s;
    const VxInt32 n = VpUserDataFrameCountArrays(frame);
    for (VxInt32 i = 0; i < n; ++i) {
        const VpUserDataArray* a = VpUserDataFrameGetArray(frame, i);
        // Both names are matched as substrings and the formats are checked before the values are
        // read. If several arrays match, the last one wins.
        if (a == nullptr || a->name == nullptr || a->data == nullptr || a->numElements < 1) continue;
        if (std::strstr(a->name, ".NumProxyStrings") && a->format == vpUSERDATAINT) {
            s.hasCount = true;
            s.count = VpUserDataArrayGetInt(a, 0);
        } else if (std::strstr(a->name, ".CProxyString") && a->format == vpUSERDATASTRING) {
            s.text = VpUserDataArrayGetString(a, 0);
        }
    }
    return s;
}

}  // namespace

// ------------------------------------------------------------------ parts

ColProxy::ColProxy() : FysxObject(FysxProxyList) { matrices[0] = matrices[1] = FysxIdentityMatrix; }

ColProxy::~ColProxy() { Free(); }

void ColProxy::Free() {
    delete[] localPlanes;
    delete[] localVertices;
    delete[] faces;
    delete[] worldPlanes;
    delete[] worldVertices;
    localPlanes = worldPlanes = nullptr;
    localVertices = worldVertices = nullptr;
    faces = nullptr;
    vertexCount = faceCount = triangleCount = 0;
}

// Reads one part: node id, an optional "s" with a surface count and names, vertex count,
// coordinates, face count, then for each face its corner count, a surface index if there was a
// surface list, and its vertex indices. The cursor is advanced by reference, so the next part in
// the same text starts where this one ends. On false the part is empty.
bool ColProxy::Parse(const char*& cursor, VxFrame* owner) {
    Free();
    uint32_t node = 0;
    char word[VXS::MG::kTokenSize];
    if (!ReadUInt(cursor, &node) || !ReadWord(cursor, word)) return false;

    // Surfaces: "s", their count and their names.
    int surfaceCount = 0;
    bool hasSurfaces = false;
    TriangleSurface* surfaces = nullptr;
    int v = 0;
    if (word[0] == 's') {
        hasSurfaces = true;
        if (!ReadInt(cursor, &surfaceCount) || surfaceCount < 0 || !ProxyWordsAhead(cursor, surfaceCount))
            return false;
        surfaces = new (std::nothrow) TriangleSurface[surfaceCount > 0 ? surfaceCount : 1];
        if (surfaces == nullptr) FatalError(kColProxyFile, 125, "ran out of memory");
        for (int i = 0; i < surfaceCount; ++i) {
            surfaces[i] = {0, 0};
            if (!ReadWord(cursor, word)) {
                delete[] surfaces;
                return false;
            }
            ParseSurfaceName(word, &surfaces[i]);
        }
        if (!ReadInt(cursor, &v)) {
            delete[] surfaces;
            return false;
        }
    } else {
        // Without a surface list the word already read is the vertex count itself.
        v = std::atoi(word);
    }
    auto fail = [&] {
        delete[] surfaces;
        Free();
        return false;
    };
    // The count is compared with the text that remains, three words a vertex, before memory is
    // requested for it.
    if (v < 0 || v > kColProxyMaxVertices || !ProxyWordsAhead(cursor, int64_t(v) * 3)) return fail();

    // Vertices.
    localVertices = new (std::nothrow) VxV3d[v > 0 ? v : 1];
    if (localVertices == nullptr) FatalError(kColProxyFile, 125, "ran out of memory");
    vertexCount = uint32_t(v);
    float farthest = 0;
    for (int i = 0; i < v; ++i) {
        VxV3d& p = localVertices[i];
        if (!ReadFloat(cursor, &p.x) || !ReadFloat(cursor, &p.y) || !ReadFloat(cursor, &p.z)) return fail();
        // Measured from the part's own origin, not from the middle of its vertices, because Update
        // puts the sphere's centre at the bone's position. The sphere then stays valid under any
        // rotation.
        farthest = std::fmax(farthest, v3::LengthSq(p));
    }

    // Faces, first pass: check every face and size the stream.
    int f = 0;
    if (!ReadInt(cursor, &f) || f < 0) return fail();
    // A second cursor reads ahead, leaving the real one at the first face for the next pass.
    const char* scan = cursor;
    uint32_t entries = 0, triangles = 0;
    for (int i = 0; i < f; ++i) {
        int n = 0, index = 0;
        // At least three corners are needed for a plane and a triangle, and the upper limit is
        // what the 16-bit count in the stream can hold.
        if (!ReadInt(scan, &n) || n < 3 || n > 0xFFFF) return fail();
        if (hasSurfaces && (!ReadInt(scan, &index) || index < 0 || index >= surfaceCount)) return fail();
        for (int k = 0; k < n; ++k)
            if (!ReadInt(scan, &index) || index < 0 || index >= v) return fail();
        // A face takes its header plus one entry for each corner: a quad adds kFaceHeader + 4
        // entries and counts as two triangles.
        entries += uint32_t(n) + kFaceHeader;
        triangles += uint32_t(n) - 2;
    }

    // Second pass: the faces and their planes.
    localPlanes = new (std::nothrow) FacePlane[f > 0 ? f : 1];
    faces = new (std::nothrow) uint16_t[entries > 0 ? entries : 1];
    if (localPlanes == nullptr || faces == nullptr) FatalError(kColProxyFile, 171, "ran out of memory");
    faceCount = uint32_t(f);
    triangleCount = triangles;
    uint16_t* out = faces;
    for (int i = 0; i < f; ++i) {
        int n = 0, index = 0;
        // The results of these reads are not checked again because the first pass has already read
        // the same words successfully.
        ReadInt(cursor, &n);
        TriangleSurface s{0, 0};
        if (hasSurfaces) {
            ReadInt(cursor, &index);
            s = surfaces[index];
        }
        out[0] = uint16_t(n);
        out[1] = s.material;
        out[2] = s.flags;
        for (int k = 0; k < n; ++k) {
            ReadInt(cursor, &index);
            out[kFaceHeader + k] = uint16_t(index);
        }
        const VxV3d& p = localVertices[out[3]];
        // The first three corners alone set the plane, and their order sets its front: (0,0,0),
        // (1,0,0), (0,1,0) gives the normal (0,0,1). If they lie on one line the normal stays
        // zero, and line queries then pass over the face because both end distances are 0.
        VxV3d normal = v3::Cross(v3::Sub(localVertices[out[4]], p), v3::Sub(localVertices[out[5]], p));
        v3::NormaliseIfNonZero(normal);
        localPlanes[i] = {normal, v3::Dot(normal, p)};
        out += kFaceHeader + n;
    }
    delete[] surfaces;

    worldVertices = new (std::nothrow) VxV3d[v > 0 ? v : 1];
    worldPlanes = new (std::nothrow) FacePlane[f > 0 ? f : 1];
    if (worldVertices == nullptr || worldPlanes == nullptr)
        FatalError(kColProxyFile, 171, "ran out of memory");
    tag = node;
    frame = owner;
    bound.radius = std::sqrt(farthest);
    // Fills the world arrays for the pose held now, which Update relies on when it finds the
    // matrix unchanged and skips the rebuild.
    RefreshWorld();
    return true;
}

void ColProxy::SetHierarchy(VpHierarchy** h) {
    // Keeps the address of the caller's pointer and reads through it at each Update, so that
    // variable must outlive the part. With frame cleared, a hierarchy that later becomes null
    // leaves the part at the identity matrix.
    hierarchy = h;
    frame = nullptr;
    nodeIndex = (h && *h) ? VpHierarchyIndexOfId(*h, VxInt32(tag)) : -1;
    if (nodeIndex < 0) FatalError(kColProxyFile, 245, "Bad crc32name/index matchup in animation hierarchy");
}

void ColProxy::SetScale(float newScale) {
    // The new scale replaces the old one instead of multiplying it: going from 2 to 3 applies a
    // factor of 1.5. It must not be 0, because the next call divides by it.
    const float factor = newScale / scale;
    for (uint32_t i = 0; i < vertexCount; ++i) localVertices[i] = v3::Scale(localVertices[i], factor);
    // A uniform scale leaves the normals as they are; only the distance from the origin changes.
    for (uint32_t i = 0; i < faceCount; ++i) localPlanes[i].distance *= factor;
    bound.radius *= factor;
    scale = newScale;
    // The pose may not change again soon: the world data takes the new size
    // now.
    RefreshWorld();
}

// Overwrites the surfaces parsed for the faces, so the earlier values are lost. Faces differ in
// length, so the walk steps by each face's own corner count.
void ColProxy::SetSurface(uint16_t material, uint16_t surfaceFlags) {
    uint16_t* face = faces;
    for (uint32_t i = 0; i < faceCount; ++i) {
        face[1] = material;
        face[2] = surfaceFlags;
        face += kFaceHeader + face[0];
    }
}

void ColProxy::RefreshWorld() {
    // A part that was never parsed has null arrays, and there is nothing to rebuild.
    if (vertexCount == 0 && faceCount == 0) return;
    const VxMatrix& m = matrices[current];
    for (uint32_t i = 0; i < vertexCount; ++i) worldVertices[i] = v3::TransformPoint(localVertices[i], m);
    const uint16_t* face = faces;
    for (uint32_t i = 0; i < faceCount; ++i) {
        const VxV3d normal = v3::RotateVector(localPlanes[i].normal, m);
        // The distance is taken again from the face's first world vertex, which brings in the
        // translation that rotating the normal leaves out.
        worldPlanes[i] = {normal, v3::Dot(normal, worldVertices[face[kFaceHeader]])};
        face += kFaceHeader + face[0];
    }
}

void ColProxy::Update() {
    // The slot with the older pose is overwritten and the last pose becomes the previous one. Two
    // updates without movement between them make both equal, and the part then counts as standing
    // still.
    current ^= 1;
    VxMatrix& m = matrices[current];
    if (hierarchy && *hierarchy)
        m = VpHierarchyMatrices(*hierarchy)[nodeIndex];
    else if (frame)
        m = *VxFrameGetLTM(frame);
    else
        m = FysxIdentityMatrix;
    // Set before the early return, since the sphere's centre does not pass through RefreshWorld.
    bound.centre = m.pos;
    if (std::memcmp(&m, &matrices[current ^ 1], sizeof m) == 0) return;
    RefreshWorld();
}

int ColProxy::IntersectLine(LineQuery* q) {
    const VxMatrix& now = matrices[current];
    const VxMatrix& before = matrices[current ^ 1];
    // Sphere mode replaces the face test completely, so no face surface is known and zeros are
    // reported. Only the translation between the two poses is handed on, as a sphere does not
    // change when it turns.
    if (q->flags & QueryProxySpheres) {
        const VxV3d offset = v3::Sub(now.pos, before.pos);
        if (!bound.IntersectLineQuery(q, (q->flags & QueryMovingProxyClumps) ? &offset : nullptr)) return 0;
        q->hitObject = this;
        q->surface = {0, 0};
        return 1;
    }
    VxV3d start = *q->start;
    const VxV3d end = *q->end;
    bool moving = false;
    if ((q->flags & QueryMovingProxyClumps) && std::memcmp(&now, &before, sizeof now) != 0) {
        // The start rides with the bone since its previous pose.
        start = v3::TransformPoint(v3::ToLocal(start, before), now);
        moving = true;
    }
    const uint16_t* face = faces;
    for (uint32_t i = 0; i < faceCount; face += kFaceHeader + face[0], ++i) {
        if (face[2] & q->ignoreMask) continue;
        const FacePlane& plane = worldPlanes[i];
        const float a = v3::Dot(plane.normal, start) - plane.distance;
        // The start must be on the front side or on the plane and the end on or behind it, so
        // faces are hit from the front only. The negated form also rejects NaN.
        if (!(a >= 0)) continue;
        const float b = v3::Dot(plane.normal, end) - plane.distance;
        // Both distances can be equal here only when both are 0, with the segment lying in the
        // plane; the division below would be 0 by 0.
        if (!(b <= 0) || a == b) continue;
        // Distances of 3 in front and 1 behind give 3 / 4, so the hit lies three quarters along
        // the segment.
        const float t = a / (a - b);
        if (t > q->best) continue;
        const VxV3d x = v3::AddScaled(start, v3::Sub(end, start), t);
        if (!ProxyFaceContains(worldVertices, face + kFaceHeader, face[0], plane.normal, x)) continue;
        q->best = t;
        q->hitPoint = x;
        q->hitNormal = plane.normal;
        q->surface = {face[1], face[2]};
        q->hitObject = this;
        if (moving) q->hitWhileMoving = 1;
        // The first accepted face ends the search without looking for a nearer one. On a convex
        // part with outward faces that is where the line enters.
        return 1;
    }
    return 0;
}

int ColProxy::IntersectCapsule(CapsuleQuery* q) {
    // Capsules are answered by the sphere alone; without the flag the part reports no hit.
    if (!(q->flags & QueryProxySpheres) || !bound.IntersectSegment(q)) return 0;
    q->hitObject = this;
    q->surface = {0, 0};
    return 1;
}

// Splits the polygon into a fan around its first corner, all triangles sharing the one face plane.
// The pointers lead into the part's world arrays, so a callback must not keep them beyond the next
// Update. False means the callback asked to stop.
bool ColProxy::ReportFace(uint32_t offset, uint32_t face, CollisionTriangleCallback callback,
                          void* data) const {
    const uint16_t* f = faces + offset;
    const uint16_t* index = f + kFaceHeader;
    for (uint32_t k = 1; k + 1 < f[0]; ++k) {
        const CollisionTriangleRef triangle{&worldVertices[index[0]],
                                            &worldVertices[index[k]],
                                            &worldVertices[index[k + 1]],
                                            &worldPlanes[face],
                                            f[1],
                                            f[2]};
        if (callback(&triangle, data) == 0) return false;
    }
    return true;
}

// Returns 0 only when the callback stopped the query; 1 means carry on, whether or not a face was
// touched. That differs from the intersect methods, whose result says whether they hit.
int ColProxy::CollideSphere(SphereCollide* q) {
    const VxV3d c = q->sphere.centre;
    const float r = q->sphere.radius, rr = r * r;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < faceCount; offset += kFaceHeader + faces[offset], ++i) {
        const uint16_t* f = faces + offset;
        if (f[2] & q->ignoreMask) continue;
        const uint16_t* index = f + kFaceHeader;
        bool touches = false;
        // A corner inside the sphere settles the face at once and saves the plane and edge work.
        for (uint32_t k = 0; k < f[0] && !touches; ++k)
            touches = v3::LengthSq(v3::Sub(worldVertices[index[k]], c)) <= rr;
        if (!touches) {
            const FacePlane& plane = worldPlanes[i];
            const float g = v3::Dot(plane.normal, c) - plane.distance;
            // Beyond the radius on either side the sphere cannot reach the plane; unlike line
            // hits, both sides of a face count.
            if (g < -r || g > r) continue;
            const VxV3d onPlane = v3::AddScaled(c, plane.normal, -g);
            touches = ProxyFaceContains(worldVertices, index, f[0], plane.normal, onPlane);
            for (uint32_t k = 0; k < f[0] && !touches; ++k) {
                // The edge point nearest to the projected centre is also the nearest to the real
                // centre, because the edge lies in the plane. With radius 5 and plane distance 3,
                // an edge up to 4 away from the projection still touches.
                const VxV3d e = ProxyClosestOnSegment(onPlane, worldVertices[index[k]],
                                                      worldVertices[index[(k + 1) % f[0]]]);
                touches = v3::LengthSq(v3::Sub(c, e)) <= rr;
            }
        }
        if (touches && !ReportFace(offset, i, q->callback, q->data)) return 0;
    }
    return 1;
}

// Works on the axis-aligned box of the query, not on a sphere. A face touches when a corner lies
// inside, when an edge pierces a side of the box, or when a box diagonal pierces the face. The
// last case finds a large face that cuts through the box with its corners and edges all outside.
int ColProxy::QuerySphere(SphereQuery* q) {
    const VxV3d c = q->volume.centre;
    const VxV3d h = q->volume.halfExtents;
    auto strictlyInside = [&](const VxV3d& p) {
        return std::fabs(p.x - c.x) < h.x && std::fabs(p.y - c.y) < h.y && std::fabs(p.z - c.z) < h.z;
    };
    // The edge a-b crosses a face of the box strictly between its ends at a
    // point strictly inside that face.
    auto edgeCrossesBox = [&](const VxV3d& a, const VxV3d& b) {
        for (int axis = 0; axis < 3; ++axis) {
            const float ca = v3::Component(c, axis), ha = v3::Component(h, axis);
            for (const float side : {ca - ha, ca + ha}) {
                const float da = v3::Component(a, axis) - side, db = v3::Component(b, axis) - side;
                // Requires the ends to lie on opposite sides, which also keeps the divisor below
                // from being 0. Ends at 1 and -3 from the side cross it a quarter of the way
                // along.
                if (!((da < 0 && db > 0) || (da > 0 && db < 0))) continue;
                const VxV3d p = v3::AddScaled(a, v3::Sub(b, a), da / (da - db));
                bool inside = true;
                for (int other = 0; other < 3; ++other)
                    if (other != axis && !(std::fabs(v3::Component(p, other) - v3::Component(c, other)) <
                                           v3::Component(h, other)))
                        inside = false;
                if (inside) return true;
            }
        }
        return false;
    };
    // Signs of one end of each of the four box diagonals; the other end is mirrored through the
    // centre. For a unit cube around the origin the second runs from (1,-1,-1) to (-1,1,1).
    static constexpr float kDiagonals[4][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    uint32_t offset = 0;
    for (uint32_t i = 0; i < faceCount; offset += kFaceHeader + faces[offset], ++i) {
        const uint16_t* f = faces + offset;
        if (f[2] & q->ignoreMask) continue;
        const uint16_t* index = f + kFaceHeader;
        const uint32_t n = f[0];
        bool touches = false;
        for (uint32_t k = 0; k < n && !touches; ++k) touches = strictlyInside(worldVertices[index[k]]);
        for (uint32_t k = 0; k < n && !touches; ++k)
            touches = edgeCrossesBox(worldVertices[index[k]], worldVertices[index[(k + 1) % n]]);
        const FacePlane& plane = worldPlanes[i];
        for (int d = 0; d < 4 && !touches; ++d) {
            const VxV3d from{c.x + kDiagonals[d][0] * h.x, c.y + kDiagonals[d][1] * h.y,
                             c.z + kDiagonals[d][2] * h.z};
            const VxV3d to{2 * c.x - from.x, 2 * c.y - from.y, 2 * c.z - from.z};
            const float da = v3::Dot(plane.normal, from) - plane.distance;
            const float db = v3::Dot(plane.normal, to) - plane.distance;
            if (!((da < 0 && db > 0) || (da > 0 && db < 0))) continue;
            const VxV3d x = v3::AddScaled(from, v3::Sub(to, from), da / (da - db));
            touches = ProxyFaceContains(worldVertices, index, n, plane.normal, x);
        }
        if (touches && !ReportFace(offset, i, q->callback, q->data)) return 0;
    }
    return 1;
}

// ------------------------------------------------------------------ clumps

ColProxyClump::ColProxyClump() : FysxObject(FysxProxyClumpList) {}

ColProxyClump::~ColProxyClump() { delete[] parts; }

// Returns true on every path that returns here; text that does not match its announced counts goes
// to FatalError instead. Parts are numbered in the order the frames are walked, starting from the
// root of the clump's hierarchy.
bool ColProxyClump::Build(VpClump* c, VpHierarchy** h) {
    clump = c;
    const int32_t announced = CountProxyStrings(c);
    if (announced == 0) return true;
    VxFrame* root = c ? VpClumpGetFrame(c) : nullptr;
    if (root) root = VxFrameGetRoot(root);

    // Every part takes some text: more parts than characters cannot build.
    size_t textLength = 0;
    auto measure = [&textLength](VxFrame* frame) {
        if (const char* text = ReadProxyFrameStrings(frame).text) textLength += std::strlen(text);
        return true;
    };
    if (root) ProxyEachFrame(root, measure);
    // The negative test must come first, since the cast would turn a negative count into a huge
    // one.
    if (announced < 0 || size_t(announced) > textLength)
        FatalError(kColProxyFile, 1151, "failed to build all geometry");

    delete[] parts;
    parts = new (std::nothrow) ColProxy[size_t(announced)];
    if (parts == nullptr) FatalError(kColProxyFile, 1140, "ran out of memory");
    partCount = uint32_t(announced);

    uint32_t built = 0;
    bool failed = false;
    auto build = [&](VxFrame* frame) {
        // Needed because the walk goes on to siblings after a failure.
        if (failed) return false;
        const ProxyFrameStrings s = ReadProxyFrameStrings(frame);
        if (!s.hasCount || s.text == nullptr) return true;
        if (s.count < 0) failed = true;
        // The readers stop at a line end, so text spread over several lines has to be joined
        // before it is parsed.
        VXS::MG::StripLineEnds(s.text);
        const char* cursor = s.text;
        for (int32_t k = 0; k < s.count && !failed; ++k) {
            // The limit is checked before indexing, in case the frames together announce more
            // parts than the array holds.
            if (built == partCount || !parts[built].Parse(cursor, frame))
                failed = true;
            else
                ++built;
        }
        return !failed;
    };
    if (root) ProxyEachFrame(root, build);
    if (failed || built != partCount) FatalError(kColProxyFile, 1151, "failed to build all geometry");
    // Comes after parsing, because each part looks up its bone by the node id that Parse stored in
    // tag.
    if (h)
        for (uint32_t i = 0; i < partCount; ++i) parts[i].SetHierarchy(h);
    return true;
}

void ColProxyClump::SetScale(float newScale) {
    for (uint32_t i = 0; i < partCount; ++i) parts[i].SetScale(newScale);
}

void ColProxyClump::SetSurface(uint16_t material, uint16_t surfaceFlags) {
    for (uint32_t i = 0; i < partCount; ++i) parts[i].SetSurface(material, surfaceFlags);
}

bool ColProxyClump::IsExposedToPoint(const VxV3d* p, float r) {
    // Relies on the bound left by the last Update and spares distant clumps the scene queries
    // below.
    if (v3::LengthSq(v3::Sub(*p, bound.centre)) > r * r + bound.radius * bound.radius) return false;
    for (uint32_t i = 0; i < partCount; ++i) {
        const VxV3d origin = parts[i].GetMatrix()->pos;
        // One part origin in clear view is enough, so the loop stops there; a clump without parts
        // is never exposed.
        if (!LineBlockedByScene(p, &origin, kSurfaceNoShoot | kSurfaceOnlyCameraCollide)) return true;
    }
    return false;
}

void ColProxyClump::SetState(uint32_t s) {
    for (uint32_t i = 0; i < partCount; ++i) parts[i].SetState(s);
    state = s;
}

void ColProxyClump::Update() {
    for (uint32_t i = 0; i < partCount; ++i) parts[i].Update();
    if (partCount == 0) return;
    // Starts afresh from the first part, since growing last update's sphere would never let it
    // shrink. Without parts the bound keeps its old value.
    bound.centre = parts[0].bound.centre;
    bound.radius = parts[0].bound.radius;
    for (uint32_t i = 1; i < partCount; ++i) ExpandToInclude(&bound, &parts[i].bound);
}

void ColProxyClump::Render() {
    for (uint32_t i = 0; i < partCount; ++i) parts[i].Render();
}

void ColProxyClump::SetMatrix(const VxMatrix* matrix) {
    if (clump && matrix)
        if (VxFrame* frame = VpClumpGetFrame(clump)) {
            // The frame function takes a pointer that is not const, so it gets a copy and the
            // caller's matrix stays as it was.
            VxMatrix world = *matrix;
            SetFrameWorldMatrix(frame, &world);
        }
    // Brings parts and bound to the new place at once, and also counts as a pose change: a further
    // Update without movement makes both stored poses equal, and moving queries then see no
    // motion.
    Update();
}

VxMatrix* ColProxyClump::GetMatrix() {
    // Reads the root of the hierarchy, while SetMatrix writes the clump's own frame; null when
    // there is no clump or no frame.
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    return frame ? VxFrameGetLTM(VxFrameGetRoot(frame)) : nullptr;
}

int ColProxyClump::IntersectLine(LineQuery* q) {
    int hit = 0;
    for (uint32_t i = 0; i < partCount; ++i) {
        ColProxy& part = parts[i];
        // With a single part the clump's bound is a copy of the part's, so testing the part's
        // sphere would add nothing to a test of the clump's.
        if (partCount != 1) {
            const float r = part.bound.radius;
            // Tests the sphere around the segment first: part radius 4 and half length 3 let
            // centres up to 5 from the midpoint through. The line test that follows ignores the
            // segment's ends, so this one is what limits the distance along the line.
            if (r * r + q->halfLengthSq < v3::LengthSq(v3::Sub(q->midpoint, part.bound.centre))) continue;
            if (!part.bound.IntersectLine(q->start, q->end)) continue;
        }
        // The same query goes to the next part, so a face hit already found lowers best and later
        // faces must be at least as near. QueryFirstHit gives up that search for the nearest hit.
        hit |= part.IntersectLine(q);
        if (hit && (q->flags & QueryFirstHit)) return 1;
    }
    return hit;
}

int ColProxyClump::IntersectCapsule(CapsuleQuery* q) {
    // Stops at the first part that reports contact, so the result depends on the order of the
    // parts and need not be the nearest.
    for (uint32_t i = 0; i < partCount; ++i)
        if ((partCount == 1 || parts[i].bound.OverlapsSegment(q)) && parts[i].IntersectCapsule(q)) return 1;
    return 0;
}

int ColProxyClump::CollideSphere(SphereCollide* q) {
    const float rr = q->sphere.radius * q->sphere.radius;
    for (uint32_t i = 0; i < partCount; ++i) {
        const fysxBSphere& b = parts[i].bound;
        if (v3::LengthSq(v3::Sub(q->sphere.centre, b.centre)) > rr + b.radius * b.radius) continue;
        // A 0 means the callback stopped the query, so it is passed up at once and the remaining
        // parts are not asked.
        if (!parts[i].CollideSphere(q)) return 0;
    }
    return 1;
}

int ColProxyClump::QuerySphere(SphereQuery* q) {
    // The part spheres are compared with the radius stored beside the box, so that radius has to
    // enclose the half extents or touching parts would be skipped.
    const float rr = q->volume.radius * q->volume.radius;
    for (uint32_t i = 0; i < partCount; ++i) {
        const fysxBSphere& b = parts[i].bound;
        if (v3::LengthSq(v3::Sub(q->volume.centre, b.centre)) > rr + b.radius * b.radius) continue;
        if (!parts[i].QuerySphere(q)) return 0;
    }
    return 1;
}

}  // namespace VXS::fysx
