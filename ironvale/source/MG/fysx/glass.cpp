// Breakable glass: the shards, the glass object and the "GlassClump"
// behaviour, with the shard mechanics that panes and shrapnel share.
#include "fysx/glass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "classfactory.h"
#include "draw/drawqueue.h"
#include "error/fatalerror.h"
#include "fysx/fysxmanager.h"
#include "fysx/pointresponse.h"
#include "fysx/shardsteps.h"
#include "fysx/v3ops.h"
#include "fysx/worldcollision.h"
#include "maths/gamerand.h"
#include "weapons/weapons.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"

namespace VXS::fysx {

namespace {

constexpr const char* kGlassSource = "source/MG/fysx/glass";
// Twice the fixed step: a corner's push per unit of impulse.
constexpr float kShatterPush = 0.033333335f;

// Init measures restLengthSq[k] along edge k of this table and Relax applies it to the same edge,
// so the row order ties the two together.
const uint8_t kTriangleEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};

// Because the second edge is taken as v0 - v2, the normal is opposite to (v1 - v0) x (v2 - v0):
// corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1). The fourth value is n.v0, so points on the
// plane satisfy n.p = plane[3], not n.p + plane[3] = 0.
void GlassPlaneFrom(const VxV3d* v, float* plane) {
    VxV3d n = v3::Cross(v3::Sub(v[1], v[0]), v3::Sub(v[0], v[2]));
    v3::NormaliseIfNonZero(n);
    plane[0] = n.x, plane[1] = n.y, plane[2] = n.z;
    plane[3] = v3::Dot(n, v[0]);
}

// A bounded copy of a command's text.
std::string GlassCommandText(const CAttributeCommand& c) {
    // The text may fill the payload without a terminator, so the search for its end stops at
    // DataSize.
    const char* s = c.GetString();
    return std::string(s, strnlen(s, c.DataSize()));
}

CAttributeHandler* CreateGlassClump(const CAttributePacket& packet) { return new GlassClump(packet); }
const CClassRegistrar glassClumpRegistrar("GlassClump", CreateGlassClump);

}  // namespace

// ------------------------------------------------------ shared mechanics

void RelaxEdges(VxV3d* corners, const float* restLengthSq, const uint8_t (*edges)[2], int edgeCount) {
    // Edges are handled in sequence and each sees the corners already moved by the one before, so
    // a single pass only approaches the rest lengths.
    for (int k = 0; k < edgeCount; ++k) {
        VxV3d& a = corners[edges[k][0]];
        VxV3d& b = corners[edges[k][1]];
        const VxV3d e = v3::Sub(a, b);
        const float sum = v3::LengthSq(e) + restLengthSq[k];
        if (sum == 0) continue;  // both ends on one point with no length to keep
        // At rest length the two terms are equal and s is 0. With a squared rest length of 1 and
        // corners 2 apart, s = 0.5 - 1/5 = 0.3, so each end moves 0.6 inwards and the edge becomes
        // 0.8 long. A squashed edge gives a negative s and is pushed apart.
        const float s = 0.5f - restLengthSq[k] / sum;
        b = v3::AddScaled(b, e, s);
        a = v3::AddScaled(a, e, -s);
    }
}

void VerletCorners(const VxV3d* current, VxV3d* older, int count) {
    const float k = FysxShardDamping, g = FysxStepGravity;
    for (int i = 0; i < count; ++i) {
        // The same as current + (1 - k) * (current - older): the last movement, damped by k, is
        // carried on. Velocity exists only as the difference between the two sets, so anything
        // that moves one set alone also changes the speed.
        VxV3d n = v3::Sub(v3::Scale(current[i], 2 - k), v3::Scale(older[i], 1 - k));
        n.y += g;
        // Overwriting the older set saves a third buffer, but the caller must from then on treat
        // that set as the current one.
        older[i] = n;
    }
}

bool CollideCorners(VxV3d* previous, VxV3d* current, int count) {
    bool contact = false;
    // The loop does not stop at the first contact, since each corner needs its own response. Only
    // the corners are swept, not the edges or the face between them.
    for (int i = 0; i < count; ++i) {
        LineQuery q = MakeLineQuery(&previous[i], &current[i], QueryStaticsAndWorld);
        if (FysxManager::QueryLine(&q)) {
            PointCollisionResponse(&q, 0, true);
            contact = true;
        }
    }
    return contact;
}

bool BelowCollisionWorld(const VxV3d& p) {
    VpWorld* world = GetCollisionWorld();
    // Without a collision world there is no lower limit and the answer is false.
    return world && world->boundingBox.inf.y > p.y;
}

bool TransparentNodeRoom(uint32_t vertices) {
    return DrawQueue::TransparentNodeCount() < DrawQueue::kTransparentNodes &&
           DrawQueue::VertexCount() + vertices <= uint32_t(DrawQueue::kVertices);
}

// ------------------------------------------------------------ GlassShard

void GlassShard::Init(const VxV3d* v0, const VxV3d* v1, const VxV3d* v2, const VxTexCoords* uv0,
                      const VxTexCoords* uv1, const VxTexCoords* uv2) {
    // Equal corners in both sets mean the shard starts without velocity.
    positions[0][0] = positions[1][0] = *v0;
    positions[0][1] = positions[1][1] = *v1;
    positions[0][2] = positions[1][2] = *v2;
    if (uv0 && uv1 && uv2) {
        const VxTexCoords* t[3] = {uv0, uv1, uv2};
        for (int i = 0; i < 3; ++i) uv[i][0] = t[i]->u, uv[i][1] = t[i]->v;
    } else {
        const float none[3][2] = {{0, 0}, {1, 0}, {1, 1}};
        std::memcpy(uv, none, sizeof uv);
    }
    // Measured before Transform is applied, so the corners passed in have to be the untransformed
    // ones.
    for (int k = 0; k < 3; ++k)
        restLengthSq[k] =
            v3::LengthSq(v3::Sub(positions[0][kTriangleEdges[k][1]], positions[0][kTriangleEdges[k][0]]));
    fadeCounter = 0;
    GlassPlaneFrom(positions[0], plane);
}

void GlassShard::Transform(const VxMatrix& m) {
    // Set 0 is both source and target, so a second call adds to the first instead of replacing it.
    // Writing set 1 as well keeps the shard at rest, and the plane must be redone from the moved
    // corners.
    for (int i = 0; i < 3; ++i) positions[1][i] = positions[0][i] = v3::TransformPoint(positions[0][i], m);
    GlassPlaneFrom(positions[0], plane);
}

void GlassShard::Relax(uint32_t set) { RelaxEdges(positions[set], restLengthSq, kTriangleEdges, 3); }

bool GlassShard::CollideWorld(uint32_t previous, uint32_t current) {
    return CollideCorners(positions[previous], positions[current], 3);
}

// ----------------------------------------------------------------- Glass

Glass::Glass() : FysxObject(FysxStaticList) {}

// Only the two arrays and the sounds belong to the glass; the clump, geometry and texture are
// borrowed and are not released here.
Glass::~Glass() {
    delete[] shardFlags;
    delete[] shards;
    impactSounds.Clear();
}

// The pointer leads into the frame itself, so it is good only as long as the frame is.
VxMatrix* Glass::GetMatrix() {
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    return frame ? &frame->modelling : nullptr;
}

// The frame is moved first because Reset reads the matrix back from it. Placing the glass
// therefore also makes broken glass whole again.
void Glass::SetMatrix(const VxMatrix* matrix) {
    if (VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr) {
        VxMatrix world = *matrix;
        SetFrameWorldMatrix(frame, &world);
    }
    Reset();
}

// Expects to run once per glass, since the arrays are assigned without releasing earlier ones. The
// clump is stored before the checks, so GetMatrix works even when the mesh is refused.
bool Glass::Init(VpClump* c, VpClump* meshClump) {
    clump = c;
    VpAtomic* atomic = meshClump ? GetClumpFirstAtomic(meshClump) : nullptr;
    VpGeometry* g = atomic ? atomic->geometry : nullptr;
    // A mesh needs an atomic, a geometry and a material: without them the
    // glass has no shards and stays inactive.
    if (g == nullptr || g->matList.numMaterials < 1) return false;
    // Material 0 supplies texture and colour for every shard, including triangles that use another
    // material.
    const VpMaterial* material = VpMaterialListGetMaterial(&g->matList, 0);
    if (material == nullptr) return false;
    geometry = g;
    texture = material->texture;
    colour[0] = material->color.red, colour[1] = material->color.green;
    colour[2] = material->color.blue, colour[3] = material->color.alpha;
    const uint32_t count = g->numTriangles > 0 ? uint32_t(g->numTriangles) : 0;
    shards = new (std::nothrow) GlassShard[count > 0 ? count : 1];
    shardFlags = new (std::nothrow) uint8_t[count > 0 ? count : 1];
    if (shards == nullptr || shardFlags == nullptr)
        FatalError(kGlassSource, 239, "COULD NOT ALLOCATE MEMORY FOR GLASS");
    // Set only once both arrays exist, because the loops over the shards rely on this count alone.
    shardCount = count;
    Reset();
    // True means that the mesh was accepted; the result of Reset is not passed on.
    return true;
}

// The geometry is checked before anything is written. Shards are then rebuilt from the mesh rather
// than from their present positions, so repeated calls do not accumulate movement.
bool Glass::Reset() {
    const VxMatrix* m = GetMatrix();
    if (geometry == nullptr || geometry->triangles == nullptr || geometry->morphTarget == nullptr ||
        geometry->morphTarget[0].verts == nullptr)
        return false;
    const VxMatrix M = m ? *m : FysxIdentityMatrix;
    const VxV3d* verts = geometry->morphTarget[0].verts;
    const VxTexCoords* uvs = geometry->numTexCoordSets > 0 ? geometry->texCoords[0] : nullptr;
    const uint32_t vertexCount = geometry->numVertices > 0 ? uint32_t(geometry->numVertices) : 0;
    // Collects the largest squared edge, but at least 1. The quarter taken after the loop makes it
    // the square of half that edge: a longest edge of 4 gives 16, then 4, and small meshes end at
    // 0.25.
    minFalloff = 1;
    for (uint32_t i = 0; i < shardCount; ++i) {
        const VxUInt16* idx = geometry->triangles[i].vertIndex;
        // A triangle naming a vertex the geometry lacks collapses onto vertex 0.
        const uint32_t a = idx[0] < vertexCount ? idx[0] : 0, b = idx[1] < vertexCount ? idx[1] : 0,
                       c = idx[2] < vertexCount ? idx[2] : 0;
        GlassShard& s = shards[i];
        s.Init(&verts[a], &verts[b], &verts[c], uvs ? &uvs[a] : nullptr, uvs ? &uvs[b] : nullptr,
               uvs ? &uvs[c] : nullptr);
        for (float r : s.restLengthSq) minFalloff = std::max(minFalloff, r);
        s.Transform(M);
    }
    minFalloff *= 0.25f;
    if (clump) ComputeClumpBoundingSphere(clump, &bound);
    // Without ShardVisible or ShardFalling the shards only answer queries, while the clump draws
    // the sheet.
    std::memset(shardFlags, ShardCollidable, shardCount);
    broken = 0;
    currentSet = 0;
    // Counterpart of HideClump in Shatter: the clump draws itself again.
    if (clump) SetClumpRenderCallback(clump, nullptr);
    SetState(kFysxActive);
    return true;
}

bool Glass::Shatter(const VxV3d* point, const VxV3d* impulse, float radius) {
    // TestBullet can pass a negative radius, and squaring it below would turn it into extra reach.
    if (radius < 0) radius = 0;
    // Done only on the first break. Repeating it on a later hit would bring back shards that have
    // already fallen or faded.
    if (broken == 0) {
        std::memset(shardFlags, ShardVisible | ShardCollidable, shardCount);
        if (clump) HideClump(clump);
        broken = 1;
    }
    // The reach grows with the distance from the centre, between minFalloff and the bounding
    // radius. With radius 0, a bounding radius of 2 and minFalloff 0.25, a hit 1 from the centre
    // gives 1, one 5 away is capped at 4, and a dead-centre hit still gets 0.25.
    const float centreSq = v3::LengthSq(v3::Sub(*point, bound.centre));
    const float reachSq =
        radius * radius + std::min(bound.radius * bound.radius, std::max(minFalloff, centreSq));
    PushShardsFromPoint(*this, shards, shardFlags, shardCount, currentSet, *point, *impulse, reachSq,
                        kShatterPush);
    // The shards have been pushed by now, so holdCount decides only about the sound and the return
    // value.
    if (holdCount == 0) return false;
    // The unsigned cast keeps the index from going negative, and the count test avoids a modulo by
    // zero when no sounds were set.
    const int32_t id =
        impactSounds.count > 0 ? impactSounds.ids[uint32_t(GameRand()) % impactSounds.count] : -1;
    return impactSounds.Play(id, point);
}

void Glass::Update() {
    if (state != kFysxActive) return;
    // The sets swap roles before the step: the new current set still holds the oldest positions,
    // which the step can overwrite. Shards not yet pushed have equal corners in both sets, so the
    // swap does not move them.
    const uint32_t previous = currentSet;
    currentSet ^= 1;
    StepFallingShards(shards, shardFlags, shardCount, previous, currentSet, 2);
    Release();
}

void Glass::Render() {
    if (broken == 0) return;
    // Counted in advance because both the room check and BeginPrimitive need the vertex total
    // before the first vertex is written.
    uint32_t visible = 0;
    for (uint32_t i = 0; i < shardCount; ++i) visible += (shardFlags[i] & ShardVisible) != 0;
    // All shards have faded, so the glass switches itself off; Reset activates it again.
    if (visible == 0) {
        SetState(kFysxInactive);
        return;
    }
    // Without room in the frame's queue the glass is not drawn this frame,
    // but its shards still fade.
    const bool draw = TransparentNodeRoom(3 * visible);
    if (draw) {
        DrawQueue::BeginTransparentNode();
        DrawQueue::RenderState(12, 1);
        DrawQueue::RenderState(20, 1);
        DrawQueue::Texture(texture);
        DrawQueue::BeginPrimitive(3, 0x11, 3 * visible);
    }
    for (uint32_t i = 0; i < shardCount; ++i) {
        if (!(shardFlags[i] & ShardVisible)) continue;
        GlassShard& s = shards[i];
        const uint8_t alpha = FadedAlpha(colour[3], s.fadeCounter);
        // Clearing all flags ends drawing, falling and queries for this shard from the next frame
        // on. Its three vertices are still written now with alpha 0, because the primitive was
        // opened for 3 * visible vertices and must receive exactly that many.
        if (alpha == 0) shardFlags[i] = 0;
        if (!draw) continue;
        for (int k = 0; k < 3; ++k) {
            DrawQueue::Vertex(s.positions[currentSet][k]);
            DrawQueue::TexCoord(s.uv[k][0], s.uv[k][1]);
            DrawQueue::Color(colour[0], colour[1], colour[2], alpha);
        }
    }
    if (draw) {
        DrawQueue::EndPrimitive();
        DrawQueue::RenderState(12, 0);
        DrawQueue::RenderState(20, 2);
        DrawQueue::EndTransparentNode(nullptr);
    }
}

// ------------------------------------------------------------ GlassClump

GlassClump::GlassClump(const CAttributePacket& packet) {
    enabled = 1;
    clump = CreateClumpFromPacket(packet, this);
    if (clump) SendGameEvent(GameEventIdFromName("AddClumpToTransList"), clump);
    // The index counts from zero, so 1 asks for the second clump in the packet.
    auto* mesh = static_cast<VpClump*>(FindNthPacketResource(packet, "vxID_CLUMP", 1));
    glass.Init(clump, mesh ? mesh : clump);
    // Subscribed last, so that a bullet event finds the clump and glass already set up.
    SubscribeBulletEvents(this);
}

GlassClump::~GlassClump() {
    // Unsubscribed first, so that no bullet event can reach the object while its clump is being
    // destroyed.
    UnsubscribeBulletEvents(this);
    if (clump) DestroyClumpAndClear(clump);
}

void GlassClump::HandleAttributes(const CAttributePacket& packet) {
    // The matrix is handled before the own commands because SetMatrix leads to Reset, which
    // activates the glass. A packet that places the glass and also switches it off thus ends with
    // it off.
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() != kSysMatrix || c.DataSize() < sizeof(VxMatrix)) continue;
        VxMatrix m;
        std::memcpy(&m, c.GetData(), sizeof m);
        glass.SetMatrix(&m);
    }
    for (CAttributeIterator it(packet, "GlassClump"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        // Handled before the size check, since a text may be shorter than four bytes.
        if (id == 2) {
            glass.impactSounds.Parse(GlassCommandText(c).c_str(), 2);
            continue;
        }
        if (c.DataSize() < 4) continue;
        // Changes only the state; broken shards stay as they are until command 1 or a matrix
        // rebuilds the sheet.
        if (id == 0)
            glass.SetState(c.GetWord() != 0 ? kFysxActive : kFysxInactive);
        else if (id == 1 && c.GetWord() != 0)
            glass.Reset();
    }
}

// Both events carry a BulletEvent, and the cast is made only once the id has matched. TestBullet
// tells the two kinds apart by isBlast.
void GlassClump::HandleEvent(GEventId id, void* data) {
    if (id == BulletCollisionEventId() || id == BulletExplosionEventId())
        TestBullet(static_cast<BulletEvent*>(data));
}

// A blast breaks the glass at once. A bullet only enters the glass as a candidate in CollisionHit,
// and the breaking is left to OnBulletHit. Returns 1 when the glass was reached, otherwise 0.
int32_t GlassClump::TestBullet(BulletEvent* e) {
    if (e == nullptr || e->apply == 0 || glass.state == kFysxInactive) return 0;
    if (e->isBlast) {
        const VxV3d d = v3::Sub(glass.bound.centre, e->start);
        const float rb = e->BlastRadius();
        const float distanceSq = v3::LengthSq(d);
        // Compares with the sum of the squares, not the square of the sum: a bounding radius of 3
        // and a blast radius of 4 reach to 5, not 7. The negated form also rejects a NaN distance.
        if (!(distanceSq < glass.bound.radius * glass.bound.radius + rb * rb)) return 0;
        const float distance = std::sqrt(distanceSq);
        // The push points away from the blast and is 100 long at every distance. A blast exactly
        // at the centre has no direction, so it gets a zero push instead of a division by zero.
        const VxV3d push = distance > 0 ? v3::Scale(d, 100 / distance) : VxV3d{0, 0, 0};
        // What remains of the blast radius at the centre. With the radii 3 and 4 and a distance of
        // 4.5 this is -0.5, which Shatter treats as 0.
        glass.Shatter(&e->start, &push, rb - distance);
        return 1;
    }
    LineQuery q = MakeLineQuery(&e->start, &e->end, QueryStaticsAndWorld);
    // Starts from the distance already recorded, so the glass competes with earlier hits of the
    // same shot instead of replacing a nearer one.
    q.best = CollisionHit.distance;
    if (!glass.IntersectLine(&q)) return 0;
    // The class has several bases, so the cast selects the bulletHittable part that the hit record
    // refers to.
    CollisionHit.object = static_cast<bulletHittable*>(this);
    StoreObjectHit(&q);
    // q.best is a fraction of the segment: 0.25 on a path from 0 to 8 gives 2. OnBulletHit later
    // reads this point as the centre of the break.
    CollisionHit.triangle.point = v3::AddScaled(e->start, v3::Sub(e->end, e->start), q.best);
    return 1;
}

// Ignores its own point argument and uses CollisionHit, so it must run while that record still
// describes this glass. Radius 0 leaves the reach to the bounds and minFalloff in Shatter.
void GlassClump::OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d* vector, int32_t weaponId) {
    const VxV3d push = v3::Scale(*vector, VXS::MG::Weapons::GetImpactForce(weaponId));
    glass.Shatter(&CollisionHit.triangle.point, &push, 0);
}

}  // namespace VXS::fysx
