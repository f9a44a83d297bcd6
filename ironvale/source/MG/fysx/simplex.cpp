// The simplex bodies: construction and rest shapes, the fixed step
// (integration, still test, constraints, point collisions), the clump's
// matrix, velocities and states.
#include "fysx/simplex.h"

#include <cmath>

#include "error/fatalerror.h"
#include "pluginslots.h"
#include "fysx/fysxmanager.h"
#include "fysx/pointresponse.h"
#include "fysx/queries.h"
#include "fysx/v3ops.h"
#include "fysx/worldcollision.h"
#include "maths/mgmaths.h"
#include "soundapi.h"
#include "weapons/weapons.h"
#include "vpclump.h"
#include "vpworld.h"

namespace VXS::fysx {

namespace {

constexpr const char* kSimplexFile = "source/MG/fysx/Simplex";
// The still test's mean over the points.
constexpr float kSimplexMeanFactor[5] = {0.0f, 1.0f, 0.5f, 0.33333334f, 0.25f};
// A rod slides along its axis more easily than across it.
constexpr float kSimplexRodAxisFactor = 0.9f;

// Slot 0 may be null, so SetState tests the result before it adds or removes a clump.
VpWorld* SimplexMainWorld() { return worldSlots[0]; }

// p turned by `angle` about the unit axis n, as the row vector p times the
// rotation matrix.
VxV3d SimplexRotateRow(const VxV3d& p, const VxV3d& n, float angle) {
    // The matrix is laid out for column vectors, so multiplying p as a row turns it the opposite
    // way: with n = (0, 0, 1) and 90 degrees, (1, 0, 0) becomes (0, -1, 0). TurnOlderBuffer relies
    // on this direction.
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const float r[3][3] = {{n.x * n.x * t + c, n.x * n.y * t - n.z * s, n.x * n.z * t + n.y * s},
                           {n.x * n.y * t + n.z * s, n.y * n.y * t + c, n.y * n.z * t - n.x * s},
                           {n.x * n.z * t - n.y * s, n.y * n.z * t + n.x * s, n.z * n.z * t + c}};
    return {p.x * r[0][0] + p.y * r[1][0] + p.z * r[2][0], p.x * r[0][1] + p.y * r[1][1] + p.z * r[2][1],
            p.x * r[0][2] + p.y * r[1][2] + p.z * r[2][2]};
}

// Σ c_i p_i = target for three points: true when solved.
bool SimplexSolveCombination(const VxV3d* p, const VxV3d& target, float* c) {
    // Three rows of four: one coordinate of the three points, then the same coordinate of the
    // target.
    float m[12] = {p[0].x, p[1].x,   p[2].x, target.x, p[0].y, p[1].y,
                   p[2].y, target.y, p[0].z, p[1].z,   p[2].z, target.z};
    return SolveLinearSystemN(3, m, c) != 0;
}

// Moves every value by u 2l - l with one random value each.
float SimplexJitter(float value, float range) { return value + UnitRandom() * 2.0f * range - range; }

}  // namespace

// ------------------------------------------------------------------ common

Simplex::Simplex(VpClump* c) : FysxObject(SimplexList), clump(c) {}

VxFrame* Simplex::GetFrame() const { return clump ? VpClumpGetFrame(clump) : nullptr; }

// Null when the body has no clump or the clump has no frame; the callers here test for it and then
// leave the pose alone.
VxMatrix* Simplex::GetMatrix() {
    VxFrame* frame = GetFrame();
    return frame ? &frame->modelling : nullptr;
}

void Simplex::SetState(uint32_t s) {
    state = s;
    VpWorld* main = SimplexMainWorld();
    if (s == kSimplexActive) {
        // Rest leaves the count at its limit, so without this one more small step would put a
        // woken body straight back to rest.
        stillSteps = 0;
        // A negative lifetime would make the next TickLifetime switch the body off again.
        if (lifetime < 0) lifetime = kSimplexUnlimited;
        if (ManagesClump() && clump && main && VpClumpGetWorld(clump) != main) VpWorldAddClump(main, clump);
    } else if (s == kSimplexInactive) {
        if (ManagesClump() && clump && main && VpClumpGetWorld(clump) == main)
            VpWorldRemoveClump(main, clump);
    }
}

// The Update methods call this for active bodies only, so a resting body does not age. They test
// the state again afterwards, so a body that expires here is not integrated in the same step. At
// kSimplexUnlimited neighbouring floats are 128 apart, so subtracting a fraction of a second
// rounds back to the same value and the count never falls.
void Simplex::TickLifetime() {
    lifetime -= kFysxStep;
    if (lifetime < 0) SetState(kSimplexInactive);
}

void Simplex::TakeClumpRadius(float shapeRadius) {
    fysxBSphere sphere({0, 0, 0}, 0);
    ComputeClumpBoundingSphere(clump, &sphere);
    // A bounding radius of 0.5 with a shape radius of 0.3 leaves 0.2; with 0.6 it would be
    // negative and becomes 0.01.
    radius = sphere.radius - shapeRadius;
    if (radius < 0.01f) radius = 0.01f;
}

// With N = 1 `rest` is not read and the single weight is final. For the larger bodies the weights
// stay 0 until the derived constructor solves them, so Centre and the bound mean nothing before
// that. The points start at the rest shape and stay there if the clump offers no matrix.
template <int N>
SimplexPoints<N>::SimplexPoints(VpClump* c, const VxV3d* rest) : Simplex(c) {
    for (int i = 0; i < N; ++i) {
        restPoints[i] = N == 1 ? VxV3d{0, 0, 0} : rest[i];
        weights[i] = N == 1 ? 1.0f : 0.0f;
        points[0][i] = points[1][i] = restPoints[i];
    }
}

// The weights sum to 1, so moving all the points by the same amount moves the centre by that
// amount. The derived constructors choose them so that the rest shape's centre falls on the
// frame's origin, which is why the Sync methods can write the centre as the matrix position.
template <int N>
VxV3d SimplexPoints<N>::CentreOf(const VxV3d* buffer) const {
    VxV3d c{0, 0, 0};
    for (int i = 0; i < N; ++i) c = v3::AddScaled(c, buffer[i], weights[i]);
    return c;
}

// Needs the solved weights. The centre is in rest coordinates until SetMatrix replaces it with the
// world position, so the constructors call this first and SetMatrix last.
template <int N>
void SimplexPoints<N>::BoundRestShape() {
    bound.centre = CentreOf(restPoints);
    float farthest = 0;
    for (int i = 0; i < N; ++i) {
        const float d = v3::LengthSq(v3::Sub(restPoints[i], bound.centre));
        if (d > farthest) farthest = d;
    }
    bound.radius = std::sqrt(farthest);
}

// Velocity is the difference between the two buffers, so writing the same points to both stops the
// body. Set velocities after this call, not before. The state is not touched: an inactive body
// stays inactive.
template <int N>
void SimplexPoints<N>::SetMatrix(const VxMatrix* m) {
    if (m == nullptr) return;
    for (int i = 0; i < N; ++i) points[0][i] = points[1][i] = v3::TransformPoint(restPoints[i], *m);
    stillSteps = 0;
    bound.centre = Centre();
}

template <int N>
void SimplexPoints<N>::SetVelocity(const VxV3d& v) {
    VxV3d* older = points[current ^ 1];
    for (int i = 0; i < N; ++i) older[i] = v3::AddScaled(points[current][i], v, -kFysxStep);
}

// Verlet integration: new = start + (start - older) * (1 - damping) + gravity. With start 1.0,
// older 0.9 and damping 0.01, a coordinate without gravity becomes 1.099. Gravity is added
// straight to the position, so it is a displacement per step.
template <int N>
void SimplexPoints<N>::Integrate() {
    const float k = 1.0f - FysxSimplexDamping;
    const VxV3d* start = points[current];
    current ^= 1;
    // After the toggle this buffer still holds the older positions; the loop reads each one before
    // overwriting it.
    VxV3d* fresh = points[current];
    float moved = 0;
    for (int i = 0; i < N; ++i) {
        VxV3d p = v3::Add(start[i], v3::Scale(v3::Sub(start[i], fresh[i]), k));
        p.y += FysxStepGravity;
        moved += v3::LengthSq(v3::Sub(p, start[i]));
        fresh[i] = p;
    }
    // The mean is of squared distances, so the threshold is in squared units too. A single step
    // above it restarts the count.
    if (moved * kSimplexMeanFactor[N] <= FysxSimplexRestDistance)
        ++stillSteps;
    else
        stillSteps = 0;
    // Point 0 below the bottom of the world's box counts as fully still, so Step halts the body
    // instead of letting it fall on.
    if (VpWorld* world = GetCollisionWorld(); world && fresh[0].y < world->boundingBox.inf.y)
        stillSteps = FysxSimplexRestSteps;
}

// Runs for resting bodies as well as active ones: their count stays at the limit while the trial
// movement is small, and a push large enough to reset it brings back constraints and collisions,
// though the state stays resting until SetState is called.
template <int N>
template <typename Resolve>
void SimplexPoints<N>::Step(Resolve resolve) {
    Integrate();
    if (stillSteps < FysxSimplexRestSteps) {
        resolve();
        return;
    }
    // Throws away the positions just integrated; keeping them would let a resting body sink by
    // gravity at each step.
    HoldStill();
    SetState(kSimplexResting);
}

template <int N>
void SimplexPoints<N>::HoldStill() {
    const VxV3d* start = points[current ^ 1];
    for (int i = 0; i < N; ++i) points[current][i] = start[i];
}

// Valid only after Integrate has toggled the buffers, when the other buffer holds the start of the
// step. The end point is the newest position as the constraints have left it.
template <int N>
bool SimplexPoints<N>::QueryPoint(int i, uint32_t queryFlags, float yOffset, LineQuery* q) {
    *q = MakeLineQuery(&points[current ^ 1][i], &points[current][i], queryFlags, kSurfaceOnlyCameraCollide,
                       yOffset);
    return FysxManager::QueryLine(q);
}

// Pulls two points towards their rest distance without a square root, moving both equally so that
// their midpoint stays. At the rest length a is 0. With rest length 1 and actual length 1.1, a =
// 0.5 - 1 / 2.21 = 0.0475 and the new length is about 0.995, so small errors nearly vanish in one
// call.
template <int N>
void SimplexPoints<N>::Relax(int i, int j, float restSq) {
    VxV3d* p = points[current];
    const VxV3d d = v3::Sub(p[j], p[i]);
    const float denominator = v3::LengthSq(d) + restSq;
    // Both lengths zero would divide zero by zero.
    if (denominator == 0) return;
    const float a = 0.5f - restSq / denominator;
    p[i] = v3::AddScaled(p[i], d, a);
    p[j] = v3::AddScaled(p[j], d, -a);
}

// Adds spin by turning the older points backwards, so that the newest ones lead by w times the
// step. The axis is taken from the body's space to the world through the clump's matrix, which
// holds the pose last written there.
template <int N>
void SimplexPoints<N>::TurnOlderBuffer(const VxV3d& w) {
    const VxMatrix* m = GetMatrix();
    if (m == nullptr) return;
    const VxV3d step = v3::Scale(w, kFysxStep);
    const VxV3d turn = v3::RotateVector(step, *m);
    const float angle = std::sqrt(v3::LengthSq(turn));
    // No axis to turn about: the body keeps its spin as it is.
    if (angle == 0) return;
    const VxV3d axis = v3::Scale(turn, 1.0f / angle);
    VxV3d* older = points[current ^ 1];
    // Turning about the older buffer's own centre leaves that centre in place, so the linear
    // velocity is unchanged.
    const VxV3d centre = CentreOf(older);
    for (int i = 0; i < N; ++i)
        older[i] = v3::Add(SimplexRotateRow(v3::Sub(older[i], centre), axis, angle), centre);
}

// Impact loss: the point keeps (1 - loss) of its velocity.
#define SIMPLEX_IMPACT_LOSS(i)                                     \
    points[current ^ 1][i] = v3::AddScaled(points[current ^ 1][i], \
                                           v3::Sub(points[current][i], points[current ^ 1][i]), impactLoss)

// ---------------------------------------------------------------- Simplex1

Simplex1::Simplex1(VpClump* c, const VxV3d* rest) : SimplexPoints<1>(c, rest) {
    TakeClumpRadius(0);
    SetMatrix(GetMatrix());
}

// A single point has no constraints, so one collision pass is enough and it passes true at once,
// where the larger bodies do so in their second pass.
void Simplex1::Update() {
    if (state == kSimplexActive) TickLifetime();
    if (state != kSimplexInactive) {
        Step([this] {
            LineQuery q;
            if (QueryPoint(0, QueryStaticsAndWorld | (HitsProxies() ? uint32_t(QueryProxyClumps) : 0u),
                           kWorldHeightOffset, &q)) {
                PointCollisionResponse(&q, impactSoundList, true);
                // Must follow the response, because it uses the position the response leaves. With
                // a loss of 0.25 the older point moves a quarter of the way to the newest, leaving
                // 0.75 of the velocity.
                SIMPLEX_IMPACT_LOSS(0);
            }
        });
    }
    // Outside the state test, so resting and inactive bodies rewrite their pose too. Moving the
    // clump's matrix directly is therefore undone; use SetMatrix on the body.
    if (FysxIsLastStep) SyncClumpMatrix();
}

// Writes the position only; a point has no orientation, so the clump keeps the one it had.
void Simplex1::SyncClumpMatrix() {
    VxMatrix* m = GetMatrix();
    if (m == nullptr) return;
    bound.centre = points[current][0];
    m->pos = points[current][0];
    VxMatrixMarkChanged(m);
    VxFrameMarkDirty(GetFrame());
}

// ---------------------------------------------------------------- Simplex2

Simplex2::Simplex2(VpClump* c, const VxV3d* rest) : SimplexPoints<2>(c, rest) {
    VxV3d* r = restPoints;
    TakeClumpRadius(std::sqrt((v3::LengthSq(r[0]) + v3::LengthSq(r[1])) * 0.25f));
    const VxV3d d = v3::Sub(r[1], r[0]);
    // Picks the largest component of the rod. Ties go to the later axis: (1, 1, 0) gives y.
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    if (ay < ax)
        axis = az < ax ? 0 : 2;
    else
        axis = az < ay ? 1 : 2;
    // Point 1 must lie further along the axis, because SyncClumpMatrix writes p[1] - p[0] as that
    // row; otherwise the clump would be turned end for end. The squared length of d is the same
    // either way.
    if (v3::Component(r[1], axis) < v3::Component(r[0], axis)) std::swap(r[0], r[1]);
    restLengthSq = v3::LengthSq(d);
    // Two equations: the weighted axis coordinates sum to 0 and the weights sum to 1. Ends at -1
    // and 3 give weights 0.75 and 0.25.
    float m[6] = {v3::Component(r[0], axis), v3::Component(r[1], axis), 0.0f, 1.0f, 1.0f, 1.0f};
    if (!SolveLinearSystemN(2, m, weights))
        FatalError(kSimplexFile, 434,
                   "solver failed in Simplex2 - line is not aligned along a cardinal axis?");
    BoundRestShape();
    SetMatrix(GetMatrix());
}

void Simplex2::Constrain() { Relax(0, 1, restLengthSq); }

bool Simplex2::CollidePoints(bool pullBack) {
    bool hit = false;
    for (int i = 0; i < 2; ++i) {
        LineQuery q;
        if (!QueryPoint(i, QueryStaticsAndWorld, radius, &q)) continue;
        hit = true;
        // Taken afresh for each end, since the response to the first may have moved it.
        VxV3d rod = v3::Sub(points[current][1], points[current][0]);
        RodCollisionResponse(&q, &rod, impactSoundList, pullBack, kSimplexRodAxisFactor);
        SIMPLEX_IMPACT_LOSS(i);
    }
    return hit;
}

void Simplex2::Update() {
    if (state == kSimplexActive) TickLifetime();
    if (state != kSimplexInactive) {
        Step([this] {
            Constrain();
            if (CollidePoints(false)) {
                // The response may have changed the rod's length. Restoring it can push an end
                // back into what it hit, hence the second collision pass.
                Constrain();
                if (!IsStuck()) CollidePoints(true);
            }
        });
    }
    if (FysxIsLastStep) SyncClumpMatrix();
}

void Simplex2::SetAngularVelocity(const VxV3d& w) { TurnOlderBuffer(w); }

void Simplex2::SyncClumpMatrix() {
    VxMatrix* m = GetMatrix();
    if (m == nullptr) return;
    const VxV3d* p = points[current];
    const VxV3d c = Centre();
    bound.centre = c;
    // Indexed by axis number, so the same code serves a rod along any of the three axes. For an x
    // rod, up = at x right uses the previous at, then at = right x up.
    VxV3d* rows[3] = {&m->right, &m->up, &m->at};
    *rows[axis] = v3::Sub(p[1], p[0]);
    m->pos = c;
    VxMatrixMarkChanged(m);
    VxFrameMarkDirty(GetFrame());
    // The two other rows follow the rod, keeping the previous roll.
    const uint32_t a = axis, b = (axis + 1) % 3, e = (axis + 2) % 3;
    *rows[b] = v3::Cross(*rows[e], *rows[a]);
    if (v3::IsZero(*rows[b])) return;
    *rows[e] = v3::Cross(*rows[a], *rows[b]);
    // The rod's row still has the rod's length, which would scale the clump.
    for (VxV3d* row : rows) v3::NormaliseIfNonZero(*row);
}

// ---------------------------------------------------------------- Simplex3

Simplex3::Simplex3(VpClump* c, const VxV3d* rest) : SimplexPoints<3>(c, rest) {
    VxV3d* r = restPoints;
    TakeClumpRadius(std::sqrt((v3::LengthSq(r[0]) + v3::LengthSq(r[1]) + v3::LengthSq(r[2])) * 0.11111111f));
    // A fixed seed makes the angles and jitter below repeatable, so the same rest points give the
    // same coefficients.
    UnitRandomSeed = 42;
    bool solved = false;
    for (int attempt = 0; attempt < 3 && !solved; ++attempt) {
        // The weighted x and y sum to 0 and the weights sum to 1; z is left out. Points in line as
        // seen along z have no solution, which leads to the jitter below.
        float m[12] = {r[0].x, r[1].x, r[2].x, 0.0f, r[0].y, r[1].y, r[2].y, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        solved = SolveLinearSystemN(3, m, weights) != 0;
        if (solved) {
            const float theta = UnitRandom() * 0.7853982f;
            VxV3d turned[3];
            for (int i = 0; i < 3; ++i) turned[i] = SimplexRotateRow(r[i], {1, 0, 0}, theta);
            // Turning about x leaves (1, 0, 0) unchanged, so coefficients that build it from the
            // turned points also build it from the unturned ones. The same holds for y and
            // upCoeffs below.
            solved = SimplexSolveCombination(turned, {1, 0, 0}, rightCoeffs);
        }
        if (solved) {
            const float theta = UnitRandom() * 0.7853982f;
            VxV3d turned[3];
            for (int i = 0; i < 3; ++i) turned[i] = SimplexRotateRow(r[i], {0, 1, 0}, theta);
            solved = SimplexSolveCombination(turned, {0, 1, 0}, upCoeffs);
        }
        if (solved) break;
        float lx = 0, ly = 0;
        for (int i = 0; i < 3; ++i) {
            lx = std::fmax(lx, std::fabs(r[i].x));
            ly = std::fmax(ly, std::fabs(r[i].y));
        }
        // One 32nd of the largest coordinate: an extent of 2 shifts x by at most 0.0625 either
        // way.
        lx *= 0.03125f;
        ly *= 0.03125f;
        for (int i = 0; i < 3; ++i) {
            r[i].x = SimplexJitter(r[i].x, lx);
            r[i].y = SimplexJitter(r[i].y, ly);
            r[i].z = 0;
        }
    }
    if (!solved) FatalError(kSimplexFile, 845, "solve or invert failed in Simplex3.");
    // Measured after the loop, because a failed attempt moves the rest points.
    restLengthSq[0] = v3::LengthSq(v3::Sub(r[1], r[0]));
    restLengthSq[1] = v3::LengthSq(v3::Sub(r[2], r[1]));
    restLengthSq[2] = v3::LengthSq(v3::Sub(r[0], r[2]));
    BoundRestShape();
    SetMatrix(GetMatrix());
}

// Each edge works on points the previous one has already moved, so one pass only approaches the
// rest shape.
void Simplex3::Constrain() {
    Relax(0, 1, restLengthSq[0]);
    Relax(1, 2, restLengthSq[1]);
    Relax(2, 0, restLengthSq[2]);
}

bool Simplex3::CollidePoints(bool pullBack) {
    bool hit = false;
    const uint32_t queryFlags =
        QueryStaticsAndWorld | (HitsProxies() ? uint32_t(QueryMovingProxyClumps) : 0u);
    for (int i = 0; i < 3; ++i) {
        LineQuery q;
        if (!QueryPoint(i, queryFlags, radius, &q)) continue;
        hit = true;
        if (IsSticky()) {
            StickCollisionResponse(&q, 0);
            // The last point to hit decides the attachment, even if it replaces an earlier object
            // with null. A stuck triangle without an object is simply held in place.
            attachedTo = q.hitObject;
        } else {
            PointCollisionResponse(&q, impactSoundList, pullBack);
            SIMPLEX_IMPACT_LOSS(i);
        }
    }
    if (IsSticky() && hit) {
        SetStuck(true);
        if (attachedTo) {
            const VxMatrix* m = attachedTo->GetMatrix();
            if (m == nullptr) {
                attachedTo = nullptr;
                SetStuck(false);
            } else {
                Constrain();
                // While attached, the older buffer holds the points in the object's space instead
                // of earlier world positions. FollowAttachment reads them from there, so
                // SetVelocity, SetAngularVelocity or SetMatrix on an attached body would overwrite
                // the attachment.
                for (int i = 0; i < 3; ++i) points[current ^ 1][i] = v3::ToLocal(points[current][i], *m);
                const int sound = VXS::MG::Weapons::GetShellBounceSound();
                if (sound >= 0) Sound::PlayByIndexWithProperty(sound, &points[current][0], 1, 0, 1.0f);
            }
        }
    }
    return hit;
}

// Carries the triangle with its object, without toggling the buffers. When the object no longer
// gives a matrix, the triangle lets go and stops at its last world position.
void Simplex3::FollowAttachment() {
    if (attachedTo) {
        if (const VxMatrix* m = GetLiveObjectMatrix(attachedTo)) {
            for (int i = 0; i < 3; ++i) points[current][i] = v3::TransformPoint(points[current ^ 1][i], *m);
            return;
        }
        SetStuck(false);
        attachedTo = nullptr;
    }
    // The toggle makes the last world positions the source that HoldStill copies. Without it, the
    // local coordinates would be copied over them.
    current ^= 1;
    HoldStill();
}

void Simplex3::Update() {
    if (state == kSimplexActive) TickLifetime();
    if (state != kSimplexInactive) {
        // A stuck triangle skips gravity and the still test, so it does not come to rest by
        // itself, and if active its lifetime keeps running.
        if (IsStuck()) {
            FollowAttachment();
        } else {
            Step([this] {
                Constrain();
                if (CollidePoints(false)) {
                    Constrain();
                    // After sticking to an object the older buffer holds local coordinates, so a
                    // second pass would query lines from meaningless start points.
                    if (!IsStuck()) CollidePoints(true);
                }
            });
        }
    }
    if (FysxIsLastStep) SyncClumpMatrix();
}

void Simplex3::SetAngularVelocity(const VxV3d& w) { TurnOlderBuffer(w); }

void Simplex3::SyncClumpMatrix() {
    VxMatrix* m = GetMatrix();
    if (m == nullptr) return;
    const VxV3d* p = points[current];
    const VxV3d c = Centre();
    bound.centre = c;
    VxV3d r0{0, 0, 0}, u0{0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const VxV3d d = v3::Sub(p[i], c);
        r0 = v3::AddScaled(r0, d, rightCoeffs[i]);
        u0 = v3::AddScaled(u0, d, upCoeffs[i]);
    }
    // The three cross products make the axes perpendicular: up keeps the direction of u0, and
    // right is r0 with its part along u0 removed.
    m->at = v3::Cross(r0, u0);
    m->pos = c;
    m->right = v3::Cross(u0, m->at);
    if (v3::IsZero(m->right)) {
        m->right = r0;
        m->up = u0;
    } else {
        m->up = v3::Cross(m->at, m->right);
        v3::NormaliseIfNonZero(m->right);
        v3::NormaliseIfNonZero(m->up);
        v3::NormaliseIfNonZero(m->at);
    }
    VxMatrixMarkChanged(m);
    VxFrameMarkDirty(GetFrame());
}

// ---------------------------------------------------------------- Simplex4

Simplex4::Simplex4(VpClump* c, const VxV3d* rest) : SimplexPoints<4>(c, rest) {
    VxV3d* r = restPoints;
    float farthest = 0;
    // Measured from the frame's origin, not from the weighted centre.
    for (int i = 0; i < 4; ++i) farthest = std::fmax(farthest, std::sqrt(v3::LengthSq(r[i])));
    TakeClumpRadius(farthest);
    UnitRandomSeed = 42;
    bool solved = false;
    for (int attempt = 0; attempt < 3 && !solved; ++attempt) {
        // Four equations: weighted x, y and z each sum to 0 and the weights sum to 1. Four points
        // in one plane have no single solution.
        float m[20] = {r[0].x, r[1].x, r[2].x, r[3].x, 0.0f, r[0].y, r[1].y, r[2].y, r[3].y, 0.0f,
                       r[0].z, r[1].z, r[2].z, r[3].z, 0.0f, 1.0f,   1.0f,   1.0f,   1.0f,   1.0f};
        solved = SolveLinearSystemN(4, m, weights) != 0;
        if (solved) {
            // The rest points as the rows of a matrix, the fourth in the position row. It can be
            // inverted only if the first three points and the origin do not share a plane.
            float a[16] = {r[0].x, r[0].y, r[0].z, 0.0f, r[1].x, r[1].y, r[1].z, 0.0f,
                           r[2].x, r[2].y, r[2].z, 0.0f, r[3].x, r[3].y, r[3].z, 1.0f};
            float inverse[16];
            solved = InvertMatrixN(4, a, inverse) != 0;
            if (solved) {
                inverseRest.right = {inverse[0], inverse[1], inverse[2]};
                inverseRest.up = {inverse[4], inverse[5], inverse[6]};
                inverseRest.at = {inverse[8], inverse[9], inverse[10]};
                inverseRest.pos = {inverse[12], inverse[13], inverse[14]};
                inverseRest.flags = 0;
            }
        }
        if (solved) break;
        VxV3d l{0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            l.x = std::fmax(l.x, std::fabs(r[i].x));
            l.y = std::fmax(l.y, std::fabs(r[i].y));
            l.z = std::fmax(l.z, std::fabs(r[i].z));
        }
        // The same 32nd as for the triangle, but z is jittered as well, since this body needs
        // depth.
        l = v3::Scale(l, 0.03125f);
        for (int i = 0; i < 4; ++i) {
            r[i].x = SimplexJitter(r[i].x, l.x);
            r[i].y = SimplexJitter(r[i].y, l.y);
            r[i].z = SimplexJitter(r[i].z, l.z);
        }
    }
    if (!solved)
        FatalError(kSimplexFile, 1138, "solve or invert failed in Simplex4.  Is tetrahedron planar?");
    restLengthSq[0] = v3::LengthSq(v3::Sub(r[1], r[0]));
    restLengthSq[1] = v3::LengthSq(v3::Sub(r[2], r[1]));
    restLengthSq[2] = v3::LengthSq(v3::Sub(r[0], r[2]));
    restLengthSq[3] = v3::LengthSq(v3::Sub(r[3], r[0]));
    restLengthSq[4] = v3::LengthSq(v3::Sub(r[3], r[1]));
    restLengthSq[5] = v3::LengthSq(v3::Sub(r[3], r[2]));
    BoundRestShape();
    SetMatrix(GetMatrix());
}

// The indices follow the order of restLengthSq, not the order of the calls: edge 0-3 is entry 3
// and edge 0-2 is entry 2. Change both places together.
void Simplex4::Constrain() {
    Relax(0, 1, restLengthSq[0]);
    Relax(0, 3, restLengthSq[3]);
    Relax(1, 2, restLengthSq[1]);
    Relax(1, 3, restLengthSq[4]);
    Relax(0, 2, restLengthSq[2]);
    Relax(2, 3, restLengthSq[5]);
}

// The Sticky flag has no effect here: a tetrahedron gets the ordinary response at each hit.
bool Simplex4::CollidePoints(bool pullBack) {
    bool hit = false;
    const uint32_t queryFlags =
        QueryStaticsAndWorld | (HitsProxies() ? uint32_t(QueryMovingProxyClumps) : 0u);
    for (int i = 0; i < 4; ++i) {
        LineQuery q;
        if (!QueryPoint(i, queryFlags, radius, &q)) continue;
        hit = true;
        PointCollisionResponse(&q, impactSoundList, pullBack);
        SIMPLEX_IMPACT_LOSS(i);
    }
    return hit;
}

void Simplex4::Update() {
    if (state == kSimplexActive) TickLifetime();
    if (state != kSimplexInactive) {
        Step([this] {
            // Six edges share four points and each correction disturbs the others, so the passes
            // are repeated: two before the collisions and three after a hit.
            Constrain();
            Constrain();
            if (CollidePoints(false)) {
                Constrain();
                Constrain();
                Constrain();
                CollidePoints(true);
            }
        });
    }
    if (FysxIsLastStep) SyncClumpMatrix();
}

void Simplex4::SetAngularVelocity(const VxV3d& w) { TurnOlderBuffer(w); }

void Simplex4::SyncClumpMatrix() {
    VxMatrix* m = GetMatrix();
    if (m == nullptr) return;
    const VxV3d* p = points[current];
    const VxV3d c = Centre();
    bound.centre = c;
    VxMatrix shape{};
    shape.right = v3::Sub(p[0], c);
    shape.up = v3::Sub(p[1], c);
    shape.at = v3::Sub(p[2], c);
    shape.pos = v3::Sub(p[3], c);
    // If the points are the rest points turned by R, the shape equals the rest matrix times R, so
    // multiplying by the inverse leaves R. The rows are not normalised, so a body pulled out of
    // shape also deforms the clump a little.
    VxMatrixMultiply(m, &inverseRest, &shape);
    // The product's position is relative to the centre, so the world centre replaces it.
    m->pos = c;
    VxFrameMarkDirty(GetFrame());
}

#undef SIMPLEX_IMPACT_LOSS

// The template members are defined in this source file, so other files link against these
// instantiations. Another point count would need a line here and an entry in kSimplexMeanFactor.
template class SimplexPoints<1>;
template class SimplexPoints<2>;
template class SimplexPoints<3>;
template class SimplexPoints<4>;

}  // namespace VXS::fysx
