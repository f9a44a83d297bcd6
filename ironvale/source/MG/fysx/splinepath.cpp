// Spline paths and the "SplinePathKnot" behaviour that builds them.
#include "fysx/splinepath.h"

#include <cmath>
#include <cstring>
#include <new>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"
#include "fysx/v3ops.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"

SplinePath* SplinePathList = nullptr;

namespace {

namespace splinev3 = VXS::fysx::v3;

// Arc lengths are summed over chords of this step of s.
constexpr float kSplineSampleStep = 0.01f;
// Half a step past 1, so that the rounding gathered by repeated adding cannot drop the last sample
// near s = 1. The loop takes 100 chords per segment.
constexpr float kSplineSampleEnd = 1.005f;

// Evaluates a s^3 + b s^2 + c s + d from the inside out. At s = 0 this is d, the knot's own value,
// which is why a knot can be asked for as its segment with s = 0.
VxV3d SplineCurve(const VxV3d& a, const VxV3d& b, const VxV3d& c, const VxV3d& d, float s) {
    return splinev3::Add(
        splinev3::Scale(splinev3::Add(splinev3::Scale(splinev3::Add(splinev3::Scale(a, s), b), s), c), s), d);
}

float SplineCurve(float a, float b, float c, float d, float s) { return ((a * s + b) * s + c) * s + d; }

// The Hermite coefficients A and B of a segment from value vj (tangent cj)
// to vi (tangent ci).
template <typename T, typename Ops>
void SplineHermite(const T& vj, const T& cj, const T& vi, const T& ci, T* a, T* b, Ops ops) {
    *b = ops.sub(ops.sub(ops.scale(ops.sub(vi, vj), 3), ci), ops.scale(cj, 2));
    *a = ops.sub(ops.sub(ops.sub(vi, *b), cj), vj);
}

// The two operation sets let one Hermite template serve vectors and plain reals, so position, up
// and speed follow the same formula.
struct SplineV3Ops {
    VxV3d sub(const VxV3d& x, const VxV3d& y) const { return splinev3::Sub(x, y); }
    VxV3d scale(const VxV3d& x, float f) const { return splinev3::Scale(x, f); }
};
struct SplineRealOps {
    float sub(float x, float y) const { return x - y; }
    float scale(float x, float f) const { return x * f; }
};

}  // namespace

// ------------------------------------------------------------ SplinePath

SplinePath* FindSplinePath(SplinePath* const* list, const char* name) {
    if (!name) return nullptr;
    for (SplinePath* p = *list; p; p = p->next)
        if (p->name && std::strcmp(p->name, name) == 0) return p;
    return nullptr;
}

SplinePath* CreateSplinePath(SplinePath** list, const char* name) {
    SplinePath* p = new (std::nothrow) SplinePath;
    if (!p) return nullptr;
    ReplaceString(&p->name, name);
    // The path remembers its head so that the destructor can move that head on when the front path
    // goes.
    p->list = list;
    p->next = *list;
    if (*list) (*list)->prev = p;
    *list = p;
    return p;
}

SplinePath::~SplinePath() {
    delete[] knots;
    ReplaceString(&name, nullptr);
    // Joins the neighbours to each other. A path without a predecessor moves the head instead, but
    // only while the head still points at it: once the head has been cleared at program end, a
    // path destroyed later leaves it null.
    if (next) next->prev = prev;
    if (prev)
        prev->next = next;
    else if (list && *list == this)
        *list = next;
}

// Allocates before it frees, so a failed allocation leaves the knots and the count as they were.
// Callers recognise the failure by the unchanged count. A count of 0 frees the array and leaves a
// null pointer.
void SplinePath::Resize(uint32_t count) {
    SplineKnot* fresh = nullptr;
    if (count > 0) {
        fresh = new (std::nothrow) SplineKnot[count]();
        if (!fresh) return;
        const uint32_t kept = count < knotCount ? count : knotCount;
        if (kept) std::memcpy(fresh, knots, kept * sizeof(SplineKnot));
    }
    delete[] knots;
    knots = fresh;
    knotCount = count;
}

void SplinePath::AddKnot(const VxMatrix* m, float knotSpeed) {
    const uint32_t n = knotCount;
    Resize(n + 1);
    // Without this test a failed Resize would let the writes below run past the end of the old
    // array.
    if (knotCount != n + 1) return;
    knots[n].position = m->pos;
    knots[n].up = m->up;
    knots[n].speed = knotSpeed;
    Rebuild();
}

void SplinePath::RemoveKnot(const VxMatrix* m) {
    const int32_t i = NearestKnot(&m->pos);
    if (i < 0) return;
    // Closes the gap while keeping the order of travel: removing knot 1 of four moves knot 2 to 1
    // and knot 3 to 2, and the resize then cuts the last place.
    for (uint32_t k = uint32_t(i); k + 1 < knotCount; ++k) knots[k] = knots[k + 1];
    Resize(knotCount - 1);
    Rebuild();
}

void SplinePath::SetKnotSpeed(const VxMatrix* m, float knotSpeed) {
    const int32_t i = NearestKnot(&m->pos);
    if (i < 0) return;
    knots[i].position = m->pos;
    knots[i].up = m->up;
    knots[i].speed = knotSpeed;
    Rebuild();
}

void SplinePath::MoveKnot(const VxMatrix* oldMatrix, const VxMatrix* newMatrix) {
    // A knot has no identity beyond its place, so the caller must pass the matrix from before the
    // move; with the new one a neighbour could be nearer and be changed instead.
    const int32_t i = NearestKnot(&oldMatrix->pos);
    if (i < 0) return;
    knots[i].position = newMatrix->pos;
    knots[i].up = newMatrix->up;
    knots[i].speed = 1.0f;
    Rebuild();
}

void SplinePath::SetLooped(int32_t on) {
    if (on == looped) return;
    looped = on;
    // The flag decides the tangents at both ends and whether a closing segment exists, so the
    // coefficients and the total length are worked out anew.
    Rebuild();
}

int32_t SplinePath::NearestKnot(const VxV3d* p) const {
    int32_t best = -1;
    float bestSq = 0;
    for (uint32_t k = 0; k < knotCount; ++k) {
        const float d = splinev3::LengthSq(splinev3::Sub(knots[k].position, *p));
        // Squared distances order the knots just as real ones do and save the root. The test for a
        // negative index admits the first knot whatever its distance.
        if (best < 0 || d < bestSq) best = int32_t(k), bestSq = d;
    }
    return best;
}

uint32_t SplinePath::SegmentCount() const {
    if (knotCount < 2) return 0;
    return looped ? knotCount : knotCount - 1;
}

// Must follow every change of knots or of the looped flag, since the queries read only the stored
// coefficients and lengths. Tangents for all knots come first, because a segment's coefficients
// need the tangent of the knot at its far end as well.
void SplinePath::Rebuild() {
    totalLength = 0;
    const uint32_t n = knotCount;
    const uint32_t segments = SegmentCount();
    if (segments == 0) {
        // A lone knot is a point: no curve is left over from its old
        // neighbours.
        for (uint32_t k = 0; k < n; ++k) {
            SplineKnot& kn = knots[k];
            kn.positionA = kn.positionB = kn.positionC = {0, 0, 0};
            kn.upA = kn.upB = kn.upC = {0, 0, 0};
            kn.speedA = kn.speedB = kn.speedC = 0;
            kn.segmentLength = 0;
        }
        return;
    }
    // Tangents: central differences; an open path's ends take the one
    // difference they have.
    for (uint32_t k = 0; k < n; ++k) {
        // Adding n before subtracting keeps the unsigned index from wrapping: with four knots,
        // knot 0 has neighbours 3 and 1. On a loop of two knots both neighbours are the same knot,
        // so the tangents are zero and the path runs straight there and back.
        uint32_t lo = (k + n - 1) % n, hi = (k + 1) % n;
        float half = 0.5f;
        // An end without a neighbour uses itself and the full difference. Knots of an open path at
        // x = 0, 2 and 6 get the tangents 2, 3 and 4: 2 - 0, half of 6 - 0, and 6 - 2.
        if (!looped && k == 0) lo = 0, half = 1;
        if (!looped && k == n - 1) hi = n - 1, half = 1;
        SplineKnot& kn = knots[k];
        kn.positionC = splinev3::Scale(splinev3::Sub(knots[hi].position, knots[lo].position), half);
        kn.upC = splinev3::Scale(splinev3::Sub(knots[hi].up, knots[lo].up), half);
        kn.speedC = (knots[hi].speed - knots[lo].speed) * half;
    }
    for (uint32_t j = 0; j < segments; ++j) {
        SplineKnot& kj = knots[j];
        // The remainder matters for the closing segment of a loop, which ends at knot 0; on an
        // open path j + 1 stays below n.
        const SplineKnot& ki = knots[(j + 1) % n];
        // From x = 0 with tangent 2 to x = 2 with tangent 3, B is 3 * 2 - 3 - 2 * 2 = -1 and A is
        // 2 + 1 - 2 - 0 = 1. At s = 1 the curve gives 1 - 1 + 2 + 0 = 2, the next knot.
        SplineHermite(kj.position, kj.positionC, ki.position, ki.positionC, &kj.positionA, &kj.positionB,
                      SplineV3Ops{});
        SplineHermite(kj.up, kj.upC, ki.up, ki.upC, &kj.upA, &kj.upB, SplineV3Ops{});
        SplineHermite(kj.speed, kj.speedC, ki.speed, ki.speedC, &kj.speedA, &kj.speedB, SplineRealOps{});
        float length = 0;
        VxV3d last = kj.position;
        for (float s = kSplineSampleStep; s < kSplineSampleEnd; s += kSplineSampleStep) {
            const VxV3d p = SplineCurve(kj.positionA, kj.positionB, kj.positionC, kj.position, s);
            length += std::sqrt(splinev3::LengthSq(splinev3::Sub(p, last)));
            last = p;
        }
        kj.segmentLength = length;
        totalLength += length;
    }
    if (!looped) {
        // No segment starts at the last knot, so coefficients left from a time when the path was
        // looped are cleared. The tangents stay: MatrixAtDistance takes the direction of travel at
        // the end from positionC.
        SplineKnot& last = knots[n - 1];
        last.positionA = last.positionB = {0, 0, 0};
        last.upA = last.upB = {0, 0, 0};
        last.speedA = last.speedB = 0;
        last.segmentLength = 0;
    }
}

// The outputs start as the first knot with s = 0, or segment -1 on an empty path, and the early
// returns rely on that. With a length of 10, -3 becomes 7 on either kind of path; -12 becomes 8 on
// a loop and the start on an open path.
void SplinePath::DistanceToSegment(float x, int32_t* segment, float* s) const {
    *segment = knotCount ? 0 : -1;
    *s = 0;
    const uint32_t segments = SegmentCount();
    if (segments == 0) return;
    if (looped) {
        // Any distance goes round the loop; a loop of no length is its
        // first knot.
        if (!(totalLength > 0)) return;
        // The remainder keeps the sign of the distance, so a negative one is lifted by one round
        // afterwards.
        x = std::fmod(x, totalLength);
        if (x < 0) x += totalLength;
        // Catches a distance that is not a number, and a tiny negative one that rounding has
        // lifted to exactly the total length.
        if (!(x >= 0 && x < totalLength)) x = 0;
    } else {
        // Back from the end, down to the start; the end at the length and
        // beyond.
        if (x < 0) x = x > -totalLength ? x + totalLength : 0;
        // The end is given as the last knot with s = 0, not as the last segment with s = 1;
        // Rebuild leaves that knot with coefficients that suit this.
        if (x >= totalLength) {
            *segment = int32_t(knotCount - 1);
            return;
        }
        if (!(x >= 0)) x = 0;
    }
    // With segments of length 4 and 6, a distance of 7 skips the first and gives segment 1 with s
    // = (7 - 4) / 6 = 0.5. The share of the length is used directly as the curve parameter, so
    // within a segment equal distances are only roughly equal steps along the curve.
    float sum = 0;
    for (uint32_t j = 0; j < segments; ++j) {
        const float length = knots[j].segmentLength;
        if (sum + length >= x) {
            *segment = int32_t(j);
            // A segment of no length (two knots at one place) is its start.
            const float f = length > 0 ? (x - sum) / length : 0;
            *s = f < 0 ? 0 : f > 1 ? 1 : f;
            return;
        }
        sum += length;
    }
    // Rounding left the distance past the summed segments.
    if (looped) {
        *segment = int32_t(segments - 1);
        *s = 1;
    } else {
        *segment = int32_t(knotCount - 1);
    }
}

// Here t is the share of the whole length. At t = 1 an open path gives its last knot, while a loop
// wraps round to its first.
void SplinePath::ParamToSegment(float t, int32_t* segment, float* s) const {
    DistanceToSegment(t * totalLength, segment, s);
}

VxV3d* SplinePath::PositionAtDistance(VxV3d* out, float distance) const {
    int32_t j;
    float s;
    DistanceToSegment(distance, &j, &s);
    if (j < 0) return out;
    const SplineKnot& k = knots[j];
    *out = SplineCurve(k.positionA, k.positionB, k.positionC, k.position, s);
    return out;
}

VxV3d* SplinePath::PositionAtParam(VxV3d* out, float t) const {
    return PositionAtDistance(out, t * totalLength);
}

VxMatrix* SplinePath::MatrixAtDistance(VxMatrix* out, float distance) const {
    int32_t j;
    float s;
    DistanceToSegment(distance, &j, &s);
    if (j < 0) return out;
    const SplineKnot& k = knots[j];
    out->pos = SplineCurve(k.positionA, k.positionB, k.positionC, k.position, s);
    VxV3d up = SplineCurve(k.upA, k.upB, k.upC, k.up, s);
    // The derivative of the position curve, 3 A s^2 + 2 B s + C, which points along the direction
    // of travel.
    VxV3d at = splinev3::Add(
        splinev3::Scale(splinev3::Add(splinev3::Scale(k.positionA, 3 * s), splinev3::Scale(k.positionB, 2)),
                        s),
        k.positionC);
    const VxV3d right = splinev3::Cross(up, at);
    // The cross product is also zero when the direction itself is, as on a path with a single
    // knot, whose coefficients are all zero.
    if (!splinev3::IsZero(right)) {
        // The interpolated up need not be at right angles to the travel, so it is made anew from
        // the other two rows. Up (0, 1, 0) and at (0, 0, 2) give right (2, 0, 0) and up (0, 4, 0),
        // which are then brought to length 1.
        up = splinev3::Cross(at, right);
        out->right = right;
        splinev3::NormaliseIfNonZero(out->right);
        splinev3::NormaliseIfNonZero(up);
        splinev3::NormaliseIfNonZero(at);
    }
    out->up = up;
    out->at = at;
    // The rows were written directly, so the matrix has to be marked afterwards.
    VxMatrixMarkChanged(out);
    return out;
}

VxMatrix* SplinePath::MatrixAtParam(VxMatrix* out, float t) const {
    return MatrixAtDistance(out, t * totalLength);
}

// The cubic can leave the range of the knots' speeds: on an open path with speeds 1, 1 and 3 the
// first segment dips to about 0.85 at s = 2/3.
float SplinePath::SpeedAtDistance(float distance) const {
    int32_t j;
    float s;
    DistanceToSegment(distance, &j, &s);
    if (j < 0) return 0;
    const SplineKnot& k = knots[j];
    return SplineCurve(k.speedA, k.speedB, k.speedC, k.speed, s);
}

float SplinePath::SpeedAtParam(float t) const { return SpeedAtDistance(t * totalLength); }

float SplinePath::NearestParam(const VxV3d* p, float step) const {
    if (knotCount == 0 || !(step > 0)) return 0;
    float bestT = 0, bestSq = 0;
    bool first = true;
    // t = k step: counted, so that a step too small to move t still ends.
    for (uint32_t k = 0;; ++k) {
        const float t = float(k) * step;
        // The half step keeps rounding from losing the sample at 1. A step that does not divide 1
        // can put the last sample a little beyond it: 0.35 ends at 1.05, which is the end of an
        // open path but lies past the start of a loop.
        if (!(t < 1 + step / 2)) break;
        VxV3d q{0, 0, 0};
        PositionAtParam(&q, t);
        const float d = splinev3::LengthSq(splinev3::Sub(q, *p));
        if (first || d < bestSq) bestT = t, bestSq = d, first = false;
    }
    return bestT;
}

float SplinePath::NearestDistance(const VxV3d* p, float step) const {
    return NearestParam(p, step) * totalLength;
}

// -------------------------------------------------------- SplinePathKnot

namespace VXS {

namespace {

CAttributeHandler* CreateSplinePathKnot(const CAttributePacket& packet) { return new SplinePathKnot(packet); }

// Makes the class known by name, so that a packet naming it leads to the function above.
const CClassRegistrar splinePathKnotRegistrar("SplinePathKnot", CreateSplinePathKnot);

// The list head is cleared when the program ends; the paths belong to
// their knots.
struct SplinePathListReset {
    ~SplinePathListReset() { SplinePathList = nullptr; }
} splinePathListReset;

}  // namespace

SplinePathKnot::SplinePathKnot(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, nullptr);
    // The other methods use the clump's frame without a test, so a knot cannot go on without one.
    if (!clump) FatalError("SOURCE/MG/fysx/SplinePath", 541, "Failed to create clump");
}

SplinePathKnot::~SplinePathKnot() {
    if (SplinePath* path = Path()) {
        // The order matters: finding the path needs the name and finding the knot on it needs the
        // clump's matrix, so both are released only after this.
        path->RemoveKnot(KnotMatrix());
        if (path->knotCount == 0) delete path;
    }
    ReplaceString(&pathName, nullptr);
    if (clump) DestroyClumpAndClear(clump);
}

const VxMatrix* SplinePathKnot::KnotMatrix() const { return VxFrameGetLTM(VpClumpGetFrame(clump)); }

// Looks the path up by name each time instead of keeping a pointer, so a path that another knot
// has destroyed shows up as null.
SplinePath* SplinePathKnot::Path() const {
    return pathName ? FindSplinePath(&SplinePathList, pathName) : nullptr;
}

void SplinePathKnot::HandleAttributes(const CAttributePacket& packet) {
    // System commands are handled before the knot's own, so a matrix in the same packet has placed
    // the clump by the time the knot joins a path.
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        VxMatrix m;
        if (it.GetCommand().GetCommandId() != kSysMatrix || !fysx::cmd::Matrix(it.GetCommand(), &m)) continue;
        if (SplinePath* path = Path()) {
            VxMatrix moved = m;
            // The path is told while the clump still stands at its old place, since that position
            // is what finds the knot.
            path->MoveKnot(KnotMatrix(), &moved);
        }
        SetObjectWorldMatrix(clump, &m);
    }
    for (CAttributeIterator it(packet, "SplinePathKnot"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        switch (c.GetCommandId()) {
        case 0: {
            const char* name = fysx::cmd::String(c);
            if (!name) break;
            // Done before the name changes, because Path() searches by the current name. Naming
            // the same path again therefore takes the knot out and appends it at the end.
            if (SplinePath* old = Path()) old->RemoveKnot(KnotMatrix());
            ReplaceString(&pathName, name);
            SplinePath* path = FindSplinePath(&SplinePathList, pathName);
            if (!path) path = CreateSplinePath(&SplinePathList, pathName);
            // Knots are appended, so their order along the path is the order in which the name
            // commands arrive.
            if (path) path->AddKnot(KnotMatrix(), speed);
            break;
        }
        case 1: {
            uint32_t w;
            // Without a named path the command has no effect, so the name has to come first.
            if (SplinePath* path = Path(); path && fysx::cmd::Word(c, &w)) path->SetLooped(w != 0);
            break;
        }
        case 2: {
            float f;
            if (!fysx::cmd::Real(c, &f)) break;
            // Kept even when there is no path yet, so that a later name command adds the knot with
            // this speed.
            speed = f;
            if (SplinePath* path = Path()) path->SetKnotSpeed(KnotMatrix(), speed);
            break;
        }
        default: break;
        }
    }
}

}  // namespace VXS
