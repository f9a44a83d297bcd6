// Cloth meshes, the cloth physics object and the "ClumpCloth" behaviour.
#include "fysx/cloth.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "classfactory.h"
#include "fysx/commandwords.h"
#include "fysx/fysxmanager.h"
#include "fysx/pointresponse.h"
#include "fysx/queries.h"
#include "fysx/v3ops.h"
#include "plugin/userdata/vpusrdat.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vxframe.h"

namespace VXS::fysx {

namespace {

// Simulates the flexible vertices of a model as particles joined by sticks. Attribute commands
// reach ClumpCloth, which hands them to its Clothes object; that owns the ClothMesh array, steps
// it in Update and puts the results back into the geometry in Render. Each mesh keeps two position
// sets that swap roles through currentSet, so a particle's speed is simply the difference between
// them. Init allocates these sets without filling them: SetState with kFysxActive fills them from
// the rest pose and has to come before the first Step.
CAttributeHandler* CreateClumpCloth(const CAttributePacket& packet) { return new ClumpCloth(packet); }

const CClassRegistrar clumpClothRegistrar("ClumpCloth", CreateClumpCloth);

// The sticks gathered while the constraints are built.
struct ClothScratch {
    // BuildConstraints allocates and deletes this array. The struct has no destructor, so every
    // way out of the build after the allocation must reach that delete.
    ClothStick* items;
    uint32_t count;
    uint32_t capacity;
    bool overflow;

    // Finds a pair only in the order a < b, which Add makes sure of before it asks.
    bool Has(uint32_t a, uint32_t b) const {
        for (uint32_t i = 0; i < count; ++i)
            if (items[i].a == a && items[i].b == b) return true;
        return false;
    }
    // Ordered, once; false when the scratch is full.
    void Add(uint32_t a, uint32_t b, const VxV3d* rest) {
        if (a > b) std::swap(a, b);
        if (Has(a, b)) return;
        // Tested after the duplicate check, so a full scratch still takes a stick it already holds
        // without raising overflow.
        if (count == capacity) {
            overflow = true;
            return;
        }
        // The length stays squared because RelaxPass needs no root: rest points (0,0,0) and
        // (3,4,0) store 25.
        items[count++] = {a, b, v3::LengthSq(v3::Sub(rest[b], rest[a]))};
    }
    // A copy of exactly the gathered sticks (null for none).
    ClothStick* Copy() const {
        // Null also stands for a failed allocation, so callers compare the count with 0 to tell
        // the two apart.
        if (count == 0) return nullptr;
        ClothStick* out = new (std::nothrow) ClothStick[count];
        if (out) std::memcpy(out, items, count * sizeof(ClothStick));
        return out;
    }
};

bool ClothHasStick(const ClothStick* list, uint32_t count, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < count; ++i)
        if (list[i].a == a && list[i].b == b) return true;
    return false;
}

VxV3d ClothRestPoint(const VxMatrix* m, const VxV3d& p) { return v3::TransformPoint(p, *m); }

// Must select atomics by the same test as ClothInitAtomic, because this count sizes the mesh array
// that the second walk fills.
VpAtomic* ClothCountAtomic(VpAtomic* atomic, void* data) {
    if (atomic->geometry && FindClothFlexibility(atomic->geometry)) ++*static_cast<uint32_t*>(data);
    return atomic;
}

struct ClothInitPass {
    Clothes* clothes;
    uint32_t counted;
};

VpAtomic* ClothInitAtomic(VpAtomic* atomic, void* data) {
    auto* pass = static_cast<ClothInitPass*>(data);
    Clothes* c = pass->clothes;
    if (!atomic->geometry || !FindClothFlexibility(atomic->geometry) || c->meshCount == pass->counted)
        return atomic;
    // A mesh that fails gives its place to the next one.
    if (c->meshes[c->meshCount].Init(atomic)) ++c->meshCount;
    return atomic;
}

}  // namespace

VpUserDataArray* FindClothFlexibility(VpGeometry* geometry) {
    const VxInt32 n = VpUserDataGeometryCountArrays(geometry);
    for (VxInt32 i = 0; i < n; ++i) {
        VpUserDataArray* a = VpUserDataGeometryGetArray(geometry, i);
        if (a && a->name && std::strcmp(a->name, kClothFlexibilityName) == 0) return a;
    }
    return nullptr;
}

// ------------------------------------------------------------- ClothMesh

ClothMesh::~ClothMesh() { Free(); }

// Leaves the mesh as if never built, so it serves Init's failure paths, a repeated Init and the
// destructor alike; deleting null arrays does nothing.
void ClothMesh::Free() {
    delete[] pinWeights;
    delete[] positions[0];
    delete[] positions[1];
    delete[] sticks;
    delete[] bends;
    pinWeights = nullptr;
    positions[0] = positions[1] = nullptr;
    sticks = bends = nullptr;
    particleCount = stickCount = bendCount = 0;
}

bool ClothMesh::Init(VpAtomic* a) {
    Free();
    atomic = a;
    geometry = a->geometry;
    VpUserDataArray* flex = geometry ? FindClothFlexibility(geometry) : nullptr;
    if (!flex) return false;
    const VxInt32 count = VpUserDataArrayGetCount(flex);
    // One value per vertex: more than the geometry has is refused.
    if (count <= 0 || count > geometry->numVertices) return false;
    const auto n = uint32_t(count);
    pinWeights = new (std::nothrow) float[n];
    positions[0] = new (std::nothrow) VxV3d[n];
    positions[1] = new (std::nothrow) VxV3d[n];
    if (!pinWeights || !positions[0] || !positions[1]) {
        Free();
        return false;
    }
    particleCount = n;
    for (uint32_t i = 0; i < n; ++i) {
        float w = 1 - VpUserDataArrayGetFloat(flex, VxInt32(i));
        // Written as a negated comparison so that a NaN also becomes 0, a free particle. A
        // flexibility of 0.25 gives weight 0.75, and a negative one is cut to exactly 1, the value
        // the pin tests compare with.
        if (!(w > 0)) w = 0;
        if (w > 1) w = 1;
        pinWeights[i] = w;
    }
    if (!BuildConstraints()) {
        Free();
        return false;
    }
    return true;
}

// Works in two rounds over one scratch: triangle edges first, copied into sticks, then bend sticks
// found from that copy. Triangles (0,1,2) and (0,2,3) give the five sticks 0-1, 1-2, 0-2, 2-3 and
// 0-3; the only unjoined far ends are 1 and 3, so one bend stick 1-3 follows, although it is found
// through both 0 and 2.
bool ClothMesh::BuildConstraints() {
    if (!geometry->morphTarget || geometry->numMorphTargets < 1 || !geometry->morphTarget[0].verts ||
        !geometry->triangles || geometry->numTriangles <= 0)
        return false;
    const VxV3d* rest = geometry->morphTarget[0].verts;
    ClothScratch scratch{new (std::nothrow) ClothStick[kClothSticksPerParticle * particleCount], 0,
                         kClothSticksPerParticle* particleCount, false};
    if (!scratch.items) return false;
    bool ok = true;
    for (VxInt32 t = 0; t < geometry->numTriangles && ok; ++t) {
        const VxUInt16* v = geometry->triangles[t].vertIndex;
        // Init accepts fewer flexibility values than vertices, so an index can be valid for the
        // geometry and still have no particle.
        if (v[0] >= particleCount || v[1] >= particleCount || v[2] >= particleCount) {
            ok = false;
            break;
        }
        scratch.Add(v[0], v[1], rest);
        scratch.Add(v[1], v[2], rest);
        scratch.Add(v[2], v[0], rest);
        ok = !scratch.overflow;
    }
    if (ok) {
        stickCount = scratch.count;
        sticks = scratch.Copy();
        ok = sticks != nullptr || stickCount == 0;
    }
    if (ok) {
        // Every two sticks that share a particle: their far ends get a bend
        // stick unless a stick joins them or both are pinned.
        scratch.count = 0;
        for (uint32_t i = 0; i < stickCount && ok; ++i) {
            for (uint32_t j = i + 1; j < stickCount; ++j) {
                const ClothStick& s = sticks[i];
                const ClothStick& u = sticks[j];
                uint32_t p, q;
                if (s.a == u.a)
                    p = s.b, q = u.b;
                else if (s.a == u.b)
                    p = s.b, q = u.a;
                else if (s.b == u.a)
                    p = s.a, q = u.b;
                else if (s.b == u.b)
                    p = s.a, q = u.a;
                else
                    continue;
                if (p > q) std::swap(p, q);
                if (ClothHasStick(sticks, stickCount, p, q)) continue;
                // FollowRest puts both ends back at the rest pose in each step, so a bend stick
                // between them would have no lasting effect.
                if (pinWeights[p] == 1 && pinWeights[q] == 1) continue;
                scratch.Add(p, q, rest);
                if (scratch.overflow) {
                    ok = false;
                    break;
                }
            }
        }
    }
    if (ok) {
        bendCount = scratch.count;
        bends = scratch.Copy();
        ok = bends != nullptr || bendCount == 0;
    }
    delete[] scratch.items;
    return ok;
}

// The swap comes first: the last result becomes Previous and the older set is overwritten. Sticks
// are relaxed again after the bends because bending disturbs edge lengths, and collision runs last
// so that no later pass moves a particle after its test.
void ClothMesh::Step() {
    if (!enabled) return;
    currentSet ^= 1;
    Integrate();
    FollowRest();
    RelaxSticks();
    if (bendStiffness != 0) RelaxBends();
    RelaxSticks();
    if (collide) CollideWorld();
}

// Verlet step: new = last * (2 - k) - older * (1 - k), plus gravity on y. With k = 0.1, last y 5
// and older y 4 this gives 9.5 - 3.6 = 5.9, so the movement of 1 shrinks to 0.9 before gravity. No
// time step enters, so the motion depends on how many updates run.
void ClothMesh::Integrate() {
    const float k = FysxClothDamping;
    const float g = (1 - gravityReduction) * FysxStepGravity;
    VxV3d* next = Current();  // the positions before the last, until written
    const VxV3d* last = Previous();
    for (uint32_t i = 0; i < particleCount; ++i) {
        // A fully pinned particle keeps its older position here; FollowRest then moves it the
        // whole way to the rest pose.
        if (pinWeights[i] >= 1) continue;
        VxV3d p = v3::Sub(v3::Scale(last[i], 2 - k), v3::Scale(next[i], 1 - k));
        p.y += g;
        next[i] = p;
    }
}

bool ClothMesh::FollowRest() {
    const VxMatrix* m = VxFrameGetLTM(VpAtomicGetFrame(atomic));
    const VxV3d* rest = geometry->morphTarget[0].verts;
    framePositions[currentSet] = m->pos;
    // The other slot holds the model's position from the step before, so a move of 10 units or
    // more counts as a jump. Writing both sets also removes the speed that the jump would
    // otherwise give the particles.
    if (v3::LengthSq(v3::Sub(framePositions[0], framePositions[1])) >= kClothSnapDistanceSq) {
        for (uint32_t i = 0; i < particleCount; ++i)
            positions[0][i] = positions[1][i] = ClothRestPoint(m, rest[i]);
        return false;
    }
    VxV3d* p = Current();
    for (uint32_t i = 0; i < particleCount; ++i) {
        // The larger of floor and weight is the share of the gap closed in each step: 0.25 moves a
        // particle a quarter of the way to its rest point, 1 puts it there.
        const float w = pinFloor > pinWeights[i] ? pinFloor : pinWeights[i];
        if (w > 0) p[i] = v3::AddScaled(p[i], v3::Sub(ClothRestPoint(m, rest[i]), p[i]), w);
    }
    return true;
}

// Moves both ends by equal and opposite amounts without a square root. For rest length 1 and
// distance 2, f = 0.5 - 1/5 = 0.3, so each end moves 0.6 inward and 0.8 remains; at the rest
// length f is 0, and below it f turns negative and pushes the ends apart. Later sticks see the
// positions earlier ones have already changed, so the list order affects the result.
void ClothMesh::RelaxPass(const ClothStick* list, uint32_t count, float factor) {
    VxV3d* p = Current();
    for (uint32_t i = 0; i < count; ++i) {
        const ClothStick& s = list[i];
        const VxV3d e = v3::Sub(p[s.b], p[s.a]);
        const float denominator = v3::LengthSq(e) + s.restLengthSq;
        // Two particles on one spot with no rest length: nothing to pull.
        if (!(denominator > 0)) continue;
        const float f = (0.5f - s.restLengthSq / denominator) * factor;
        p[s.a] = v3::AddScaled(p[s.a], e, f);
        p[s.b] = v3::AddScaled(p[s.b], e, -f);
    }
}

void ClothMesh::RelaxSticks() { RelaxPass(sticks, stickCount, 1); }

void ClothMesh::RelaxBends() { RelaxPass(bends, bendCount, bendStiffness); }

// Tests the path from the last position to the new one, not just the end point, so a particle that
// passed through a thin surface within one step is still found.
void ClothMesh::CollideWorld() {
    VxV3d* current = Current();
    VxV3d* previous = Previous();
    for (uint32_t i = 0; i < particleCount; ++i) {
        LineQuery q = MakeLineQuery(&previous[i], &current[i], QueryStaticsAndWorld, 4, kWorldHeightOffset);
        if (FysxManager::QueryLine(&q)) PointCollisionResponse(&q, 0, true);
    }
}

// Centred on the model's position rather than on the particles' middle, so the radius is the
// distance of the farthest particle; the root is taken once, after the loop.
void ClothMesh::ComputeBound() {
    bound.centre = VxFrameGetLTM(VpAtomicGetFrame(atomic))->pos;
    float largest = 0;
    const VxV3d* p = Current();
    for (uint32_t i = 0; i < particleCount; ++i) {
        const float d = v3::LengthSq(v3::Sub(p[i], bound.centre));
        if (d > largest) largest = d;
    }
    bound.radius = std::sqrt(largest);
}

// Equal sets mean zero speed, so the cloth starts at rest.
void ClothMesh::ResetToRest() {
    if (particleCount == 0) return;
    const VxMatrix* m = VxFrameGetLTM(VpAtomicGetFrame(atomic));
    const VxV3d* rest = geometry->morphTarget[0].verts;
    for (uint32_t i = 0; i < particleCount; ++i)
        positions[0][i] = positions[1][i] = ClothRestPoint(m, rest[i]);
    // The model stands here now: the first step is not a jump.
    framePositions[0] = framePositions[1] = m->pos;
}

void ClothMesh::WriteBack() {
    if (particleCount == 0 || !VpGeometryLock(geometry, 2)) return;
    const VxMatrix* m = VxFrameGetLTM(VpAtomicGetFrame(atomic));
    VxV3d* vertices = geometry->morphTarget[0].verts;
    const VxV3d* p = Current();
    // Pinned vertices are left untouched, which spares them the rounding of a trip to world space
    // and back.
    for (uint32_t i = 0; i < particleCount; ++i)
        if (pinWeights[i] < 1) vertices[i] = v3::ToLocal(p[i], *m);
    VpGeometryBuildMeshes(geometry);
}

// --------------------------------------------------------------- Clothes

Clothes::Clothes() : FysxObject(ClothList) {}

Clothes::~Clothes() { delete[] meshes; }

// Returns true for a clump without flexible atomics. When some meshes fail it returns false but
// keeps those that were built, packed at the front of the array.
bool Clothes::Init(VpClump* c) {
    clump = c;
    uint32_t counted = 0;
    VpClumpEachAtomic(c, ClothCountAtomic, &counted);
    delete[] meshes;
    meshes = nullptr;
    meshCount = 0;
    if (counted == 0) return true;
    meshes = new (std::nothrow) ClothMesh[counted];
    if (!meshes) return false;
    ClothInitPass pass{this, counted};
    VpClumpEachAtomic(c, ClothInitAtomic, &pass);
    return meshCount == counted;
}

// Values other than the two tested are stored without touching the meshes. Activating again also
// resets the cloth.
void Clothes::SetState(uint32_t s) {
    for (uint32_t i = 0; i < meshCount; ++i) {
        if (s == kFysxActive) {
            meshes[i].enabled = 1;
            meshes[i].ResetToRest();
        } else if (s == kFysxInactive) {
            meshes[i].enabled = 0;
        }
    }
    state = s;
}

void Clothes::Update() {
    if (state != kFysxActive || !clump) return;
    bound.centre = VxFrameGetLTM(VpClumpGetFrame(clump))->pos;
    // An empty sphere takes over the first mesh's bound whole; without this reset the sphere could
    // only grow from update to update.
    bound.radius = 0;
    for (uint32_t i = 0; i < meshCount; ++i) {
        meshes[i].Step();
        meshes[i].ComputeBound();
        ExpandToInclude(&bound, &meshes[i].bound);
    }
}

void Clothes::Render() {
    for (uint32_t i = 0; i < meshCount; ++i) meshes[i].WriteBack();
}

void Clothes::SetBendStiffness(float value) {
    for (uint32_t i = 0; i < meshCount; ++i) meshes[i].bendStiffness = value;
}

void Clothes::SetGravityReduction(float value) {
    for (uint32_t i = 0; i < meshCount; ++i) meshes[i].gravityReduction = value;
}

void Clothes::SetPinFloor(float value) {
    for (uint32_t i = 0; i < meshCount; ++i) meshes[i].pinFloor = value;
}

void Clothes::SetCollide(uint32_t on) {
    for (uint32_t i = 0; i < meshCount; ++i) meshes[i].collide = on;
}

// ------------------------------------------------------------ ClumpCloth

ClumpCloth::ClumpCloth(const CAttributePacket& packet) {
    enabled = 1;
    clump = CreateClumpFromPacket(packet, this);
    if (clump) clothes.Init(clump);
    // Has to follow Init, since the setter reaches only meshes that already exist.
    clothes.SetCollide(1);
}

// The clump goes before the clothes member is destroyed; that order works because the mesh
// destructors free their own arrays and do not follow the atomic or geometry pointers.
ClumpCloth::~ClumpCloth() {
    if (clump) DestroyClumpAndClear(clump);
}

void ClumpCloth::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "ClumpCloth"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t w;
        float f;
        if (!cmd::Word(c, &w)) continue;
        cmd::Real(c, &f);
        // Command 0 takes its argument as a word and the others as a real; unknown ids are
        // ignored.
        switch (c.GetCommandId()) {
        case 0: clothes.SetState(w != 0 ? kFysxActive : kFysxInactive); break;
        case 1: clothes.SetBendStiffness(f); break;
        case 2: clothes.SetGravityReduction(f); break;
        case 3: clothes.SetPinFloor(f); break;
        default: break;
        }
    }
}

}  // namespace VXS::fysx
