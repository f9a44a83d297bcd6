// Maths commands: conversions, table trigonometry, random numbers, bounds,
// distances and angles, vector results, stepping towards a target, screen
// projection and the strat's angle/quaternion conversions.
#include <cmath>
#include <cstdlib>

#include "camera.h"
#include "gamedata.h"
#include "stratangle.h"
#include "stratcom.h"
#include "stratregion.h"

using MathLib::Vec3f;
using MathLib::Vec4f;

namespace {

// Turns radians into script angles, in which a full turn is 4096 units: a quarter turn, pi / 2,
// becomes 1024.
constexpr float kToUnits = 4096.0f / (MathLib::gPI + MathLib::gPI);

// Takes script units to an index in a sine table of 8192 entries per turn. On paper the factors
// cancel to a * 2, so 1024 gives 2048, but each step rounds in float, and a shortened formula
// could pick a neighbouring entry.
int TableIndex(float a) {
    return MathLib::FloatToInt(a / 4096.0f * (MathLib::gPI + MathLib::gPI) *
                               (8192.0f / (MathLib::gPI + MathLib::gPI)));
}
// The mask wraps any index into the table, negative ones too: -1024 units give -2048, which
// becomes 6144, three quarters of a turn. It depends on the table size being a power of two.
float Sin(float a) { return MathLib::Sine_Table[TableIndex(a) & 0x1FFF]; }
// Cosine is sine a quarter turn ahead, which is 2048 entries.
float Cos(float a) { return MathLib::Sine_Table[(TableIndex(a) + 2048) & 0x1FFF]; }

Vec3f V(const MurlVar* a) { return Vec3f(a[0].f, a[1].f, a[2].f); }
Vec3f Pos(const CStrat* s) { return Vec3f(s->mPos.pos.x, s->mPos.pos.y, s->mPos.pos.z); }
// Here a strat argument is an address, with 0 for none.
CStrat* Other(const MurlVar& a) { return a.u ? FromAddr<CStrat>(a.u) : nullptr; }

void SetV(MurlVar* r, float x, float y, float z) {
    r[0].f = x;
    r[1].f = y;
    r[2].f = z;
}
void SetB(MurlVar* r, bool b) { r->i = b ? 1 : 0; }

float Len(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }
float Sq(const Vec3f& a, const Vec3f& b) {
    const float x = b.x - a.x, y = b.y - a.y, z = b.z - a.z;
    return x * x + y * y + z * z;
}
float SqXZ(float x1, float z1, float x2, float z2) { return (x2 - x1) * (x2 - x1) + (z2 - z1) * (z2 - z1); }

// The random draw after the shift of the integer commands.
int Rnd8() { return std::rand() >> 8; }
// Scaled for a rand() that reaches 2^31 - 1. The largest draws can round up to 2^31 in the
// conversion to float, so the result can be exactly 1.0 and not just below it.
float Unit() { return float(std::rand()) * (1.0f / 2147483648.0f); }

// A divisor of 0 (or a value of 0 to divide) answers 0.
float Div(float a, float l) { return l == 0.0f ? 0.0f : a / l; }

}  // namespace

// ---- conversions and trigonometry ----

void mrl_Int2Float(CStrat*, MurlVar* r, const MurlVar* a) { r->f = float(a[0].i); }
void mrl_Float2Int(CStrat*, MurlVar* r, const MurlVar* a) { r->i = MathLib::FloatToInt(a[0].f); }
void mrl_Bool2Int(CStrat*, MurlVar* r, const MurlVar* a) { SetB(r, a[0].i != 0); }
void mrl_Int2Bool(CStrat*, MurlVar* r, const MurlVar* a) { SetB(r, a[0].i != 0); }
void mrl_Float2Bool(CStrat*, MurlVar* r, const MurlVar* a) { SetB(r, a[0].f != 0.0f); }
void mrl_SinF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Sin(a[0].f); }
void mrl_CosF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Cos(a[0].f); }
void mrl_SinI(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Sin(float(a[0].i)); }
void mrl_CosI(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Cos(float(a[0].i)); }
// The answer is in script units, from -1024 to 1024; mrl_ArcCosF answers 0 to 2048. Both give NaN
// for input outside -1 to 1.
void mrl_ArcSinF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = std::asin(a[0].f) * kToUnits; }
void mrl_ArcCosF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = std::acos(a[0].f) * kToUnits; }
void mrl_ArcTanF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = std::atan(a[0].f) * kToUnits; }
void mrl_Pow(CStrat*, MurlVar* r, const MurlVar* a) { r->f = std::pow(a[0].f, a[1].f); }
void mrl_Sqrt(CStrat*, MurlVar* r, const MurlVar* a) { r->f = std::sqrt(a[0].f); }
// Negated as unsigned because the lowest integer has no positive counterpart and a signed negation
// would overflow. That one value comes back unchanged, still negative.
void mrl_AbsI(CStrat*, MurlVar* r, const MurlVar* a) { r->i = a[0].i < 0 ? i32(0u - a[0].u) : a[0].i; }
void mrl_AbsF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = std::fabs(a[0].f); }

// ---- random numbers ----

void mrl_RndF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Unit() * a[0].f; }
// Spreads the draw over both signs: with an argument of 10, a draw of 0.25 gives 0.25 * 20 - 10 =
// -5.
void mrl_SRnd(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Unit() * (a[0].f + a[0].f) - a[0].f; }
// A range of 0 answers 0 rather than dividing by it.
void mrl_RndI(CStrat*, MurlVar* r, const MurlVar* a) {
    // Drawn before the range is looked at, so a range of 0 still uses up one number and the random
    // sequence stays in step.
    const int d = Rnd8();
    r->i = a[0].i == 0 ? 0 : d % a[0].i;
}
// True for just under half of a 31-bit range.
void mrl_RndB(CStrat*, MurlVar* r, const MurlVar*) { SetB(r, std::rand() <= 0x3FFFFFFE); }
void mrl_URnd(CStrat*, MurlVar* r, const MurlVar* a) {
    // Picks a number from 0 to n - 1 that differs from the previous one, which must itself lie in
    // that range. With fewer than two choices the previous value is returned, and with two the
    // other one is taken without a draw.
    const i32 prev = a[0].i, n = a[1].i;
    if (n < 2) {
        r->i = prev;
    } else if (n == 2) {
        r->i = 1 - prev;
    } else {
        // The offset runs from 1 to n - 1, so it can never come back round to prev. With n = 5 and
        // prev = 3 the sums are 4 to 7, which wrap to 4, 0, 1 and 2. One subtraction is enough
        // because the sum stays below 2n.
        i32 v = prev + 1 + Rnd8() % (n - 1);
        if (v >= n) v -= n;
        r->i = v;
    }
}

// ---- minimum, maximum, sign, bounds and interpolation ----

void mrl_MinI(CStrat*, MurlVar* r, const MurlVar* a) { r->i = a[1].i < a[0].i ? a[1].i : a[0].i; }
// If either argument is NaN the comparison fails and the second one is answered; mrl_MaxF does the
// same.
void mrl_MinF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = a[0].f <= a[1].f ? a[0].f : a[1].f; }
void mrl_MaxI(CStrat*, MurlVar* r, const MurlVar* a) { r->i = a[0].i < a[1].i ? a[1].i : a[0].i; }
void mrl_MaxF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = a[1].f <= a[0].f ? a[0].f : a[1].f; }
void mrl_SMinI(CStrat*, MurlVar* r, const MurlVar* a) {
    // Limits the size of a value and keeps its sign: -9 with a limit of 5 gives -5. The 64-bit
    // type makes room for the magnitude of the lowest integer. The limit should not be negative,
    // or the sign flips: -9 with -5 gives 5.
    const i64 abs = a[0].i < 0 ? -i64(a[0].i) : i64(a[0].i);
    const i64 m = abs < a[1].i ? abs : a[1].i;
    r->i = i32(a[0].i < 0 ? -m : m);
}
void mrl_SMinF(CStrat*, MurlVar* r, const MurlVar* a) {
    const float abs = std::fabs(a[0].f);
    const float m = abs < a[1].f ? abs : a[1].f;
    r->f = a[0].f < 0.0f ? -m : m;
}
void mrl_SgnI(CStrat*, MurlVar* r, const MurlVar* a) { r->i = a[0].i > 0 ? 1 : a[0].i < 0 ? -1 : 0; }
void mrl_SgnF(CStrat*, MurlVar* r, const MurlVar* a) {
    r->f = a[0].f > 0.0f ? 1.0f : a[0].f < 0.0f ? -1.0f : 0.0f;
}
// The arguments are low, value, high. The low bound is tested first and wins if the bounds are
// crossed: 10, 5, 0 gives 10. mrl_BoundValI follows the same order.
void mrl_BoundValF(CStrat*, MurlVar* r, const MurlVar* a) {
    r->f = a[1].f <= a[0].f ? a[0].f : a[2].f <= a[1].f ? a[2].f : a[1].f;
}
void mrl_BoundValI(CStrat*, MurlVar* r, const MurlVar* a) {
    r->i = a[1].i <= a[0].i ? a[0].i : a[1].i < a[2].i ? a[1].i : a[2].i;
}
// Both ends count as inside, and the value is the middle argument. A NaN anywhere answers 0.
void mrl_InRangeF(CStrat*, MurlVar* r, const MurlVar* a) { SetB(r, a[0].f <= a[1].f && a[1].f <= a[2].f); }
void mrl_InRangeI(CStrat*, MurlVar* r, const MurlVar* a) { SetB(r, a[0].i <= a[1].i && a[1].i <= a[2].i); }
// The factor is not clamped, so 1.5 between 0 and 10 gives 15.
void mrl_Lerp(CStrat*, MurlVar* r, const MurlVar* a) { r->f = a[0].f + (a[1].f - a[0].f) * a[2].f; }
void mrl_VecLerp(CStrat*, MurlVar* r, const MurlVar* a) {
    const float t = a[6].f;
    for (int i = 0; i < 3; ++i) r[i].f = a[i].f + (a[3 + i].f - a[i].f) * t;
}
void mrl_AngleLerp(CStrat*, MurlVar* r, const MurlVar* a) {
    // The difference is added to the first angle and the sum is not wrapped: from 4000, with a
    // difference of 200 and a factor of 1, the answer is 4200.
    r->f = a[0].f + AngleDiff(a[0].f, a[1].f) * a[2].f;
}
void mrl_AngleDiff(CStrat*, MurlVar* r, const MurlVar* a) { r->f = AngleDiff(a[0].f, a[1].f); }
// The first argument lands in the lowest byte: 1, 2, 3 gives 0x030201. Nothing is masked, so each
// part must be 0 to 255 or it spills into the next.
void mrl_PackRGB(CStrat*, MurlVar* r, const MurlVar* a) { r->u = (a[2].u << 16) | (a[1].u << 8) | a[0].u; }

// ---- stepping towards a target ----

namespace {
// Moves by at most one step and stops on the target: 3 towards 10 by 4 goes 7, 10, 10. The step is
// expected to be positive, since a negative one leads away from the target, and for integers the
// sum must not overflow.
template <typename T>
T Towards(T cur, T target, T step) {
    if (cur < target) {
        const T n = cur + step;
        return target <= n ? target : n;
    }
    if (cur > target) {
        const T n = cur - step;
        return n <= target ? target : n;
    }
    return cur;
}
}  // namespace

void mrl_GoTowardsF(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Towards(a[0].f, a[1].f, a[2].f); }
void mrl_GoTowardsI(CStrat*, MurlVar* r, const MurlVar* a) { r->i = Towards(a[0].i, a[1].i, a[2].i); }
void mrl_GoTowardsAngle(CStrat*, MurlVar* r, const MurlVar* a) { r->f = TurnToAngle(a[0].f, a[1].f, a[2].f); }
void mrl_GoTowardsV(CStrat*, MurlVar* r, const MurlVar* a) {
    const Vec3f c = V(a), t = V(a + 3);
    const float step = a[6].f;
    const float dx = t.x - c.x, dy = t.y - c.y, dz = t.z - c.z;
    const float l = Len(dx, dy, dz);
    // With a positive step, a distance of 0 is caught here, so the division below never sees it.
    if (l < step) return SetV(r, t.x, t.y, t.z);
    // From (0, 0, 0) towards (3, 0, 4) by 2 the distance is 5 and k is 0.4, which gives (1.2, 0,
    // 1.6).
    const float k = step / l;
    SetV(r, c.x + dx * k, c.y + dy * k, c.z + dz * k);
}
void mrl_GoTowardsXZV(CStrat*, MurlVar* r, const MurlVar* a) {
    const Vec3f c = V(a), t = V(a + 3);
    const float step = a[6].f;
    const float dx = t.x - c.x, dz = t.z - c.z;
    const float l = std::sqrt(dx * dx + dz * dz);
    // The target's y is passed in but plays no part: height counts neither in the distance nor in
    // the move, and the current y is returned.
    if (l < step) return SetV(r, t.x, c.y, t.z);
    const float k = step / l;
    SetV(r, c.x + dx * k, c.y, c.z + dz * k);
}

// ---- lengths, distances and angles ----

void mrl_VectorLength(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Len(a[0].f, a[1].f, a[2].f); }
void mrl_VectorLengthSq(CStrat*, MurlVar* r, const MurlVar* a) {
    r->f = a[0].f * a[0].f + a[1].f * a[1].f + a[2].f * a[2].f;
}
// The XZ forms take x and z as two adjacent arguments, not a full vector with y in the middle; the
// line forms take two such pairs.
void mrl_VectorLengthXZ(CStrat*, MurlVar* r, const MurlVar* a) {
    r->f = std::sqrt(SqXZ(0, 0, a[0].f, a[1].f));
}
void mrl_VectorLengthXZSq(CStrat*, MurlVar* r, const MurlVar* a) { r->f = SqXZ(0, 0, a[0].f, a[1].f); }
void mrl_LineLength(CStrat*, MurlVar* r, const MurlVar* a) { r->f = std::sqrt(Sq(V(a), V(a + 3))); }
void mrl_LineLengthSq(CStrat*, MurlVar* r, const MurlVar* a) { r->f = Sq(V(a), V(a + 3)); }
void mrl_LineLengthXZ(CStrat*, MurlVar* r, const MurlVar* a) {
    r->f = std::sqrt(SqXZ(a[0].f, a[1].f, a[2].f, a[3].f));
}
void mrl_LineLengthXZSq(CStrat*, MurlVar* r, const MurlVar* a) {
    r->f = SqXZ(a[0].f, a[1].f, a[2].f, a[3].f);
}
void mrl_Distance(CStrat* s, MurlVar* r, const MurlVar* a) { r->f = std::sqrt(Sq(Pos(s), V(a))); }
void mrl_DistanceSq(CStrat* s, MurlVar* r, const MurlVar* a) { r->f = Sq(Pos(s), V(a)); }
void mrl_DistanceXZ(CStrat* s, MurlVar* r, const MurlVar* a) {
    r->f = std::sqrt(SqXZ(s->mPos.pos.x, s->mPos.pos.z, a[0].f, a[1].f));
}
void mrl_DistanceXZSq(CStrat* s, MurlVar* r, const MurlVar* a) {
    r->f = SqXZ(s->mPos.pos.x, s->mPos.pos.z, a[0].f, a[1].f);
}

// The strat and waypoint forms answer 0 when there is no other strat or no
// current waypoint.
namespace {
template <typename F>
void WithStrat(CStrat* s, MurlVar* r, const MurlVar& a, F f) {
    const CStrat* o = Other(a);
    // The calling strat goes first, so the angle functions measure from it towards the other.
    // WithWP keeps the same order.
    r->f = o ? f(Pos(s), Pos(o)) : 0.0f;
}
template <typename F>
void WithWP(CStrat* s, MurlVar* r, F f) {
    r->f = s->mWayPoint ? f(Pos(s), s->mWayPoint->mPos) : 0.0f;
}
// Dist and DistQ share their parameters with the XZ and angle functions, so one helper can serve
// them all.
float Dist(const Vec3f& a, const Vec3f& b) { return std::sqrt(Sq(a, b)); }
float DistQ(const Vec3f& a, const Vec3f& b) { return Sq(a, b); }
}  // namespace

void mrl_DistanceStrat(CStrat* s, MurlVar* r, const MurlVar* a) { WithStrat(s, r, a[0], Dist); }
void mrl_DistanceStratSq(CStrat* s, MurlVar* r, const MurlVar* a) { WithStrat(s, r, a[0], DistQ); }
void mrl_DistanceStratXZ(CStrat* s, MurlVar* r, const MurlVar* a) { WithStrat(s, r, a[0], VectorDistXZ); }
void mrl_DistanceStratXZSq(CStrat* s, MurlVar* r, const MurlVar* a) { WithStrat(s, r, a[0], VectorDistXZQ); }
void mrl_AngleTo(CStrat* s, MurlVar* r, const MurlVar* a) { WithStrat(s, r, a[0], VectorAngY); }
void mrl_XAngleTo(CStrat* s, MurlVar* r, const MurlVar* a) { WithStrat(s, r, a[0], VectorAngX); }
void mrl_AngleToV(CStrat* s, MurlVar* r, const MurlVar* a) { r->f = VectorAngY(Pos(s), V(a)); }
void mrl_XAngleToV(CStrat* s, MurlVar* r, const MurlVar* a) { r->f = VectorAngX(Pos(s), V(a)); }
void mrl_WPDistance(CStrat* s, MurlVar* r, const MurlVar*) { WithWP(s, r, Dist); }
void mrl_WPDistanceSq(CStrat* s, MurlVar* r, const MurlVar*) { WithWP(s, r, DistQ); }
void mrl_WPDistanceXZ(CStrat* s, MurlVar* r, const MurlVar*) { WithWP(s, r, VectorDistXZ); }
void mrl_WPDistanceXZSq(CStrat* s, MurlVar* r, const MurlVar*) { WithWP(s, r, VectorDistXZQ); }
void mrl_WPAngleTo(CStrat* s, MurlVar* r, const MurlVar*) { WithWP(s, r, VectorAngY); }
void mrl_WPXAngleTo(CStrat* s, MurlVar* r, const MurlVar*) { WithWP(s, r, VectorAngX); }

// The first argument is the sine side: (0, 1) gives 0 and (1, 0) gives 1024. Results run from
// -2048 to 2048.
void mrl_VectorAngle(CStrat*, MurlVar* r, const MurlVar* a) { r->f = std::atan2(a[0].f, a[1].f) * kToUnits; }
void mrl_VectorXAngle(CStrat*, MurlVar* r, const MurlVar* a) {
    // Height against horizontal length. That length is never negative, so the angle stays between
    // -1024 and 1024, straight up being 1024.
    r->f = std::atan2(a[1].f, std::sqrt(SqXZ(0, 0, a[0].f, a[2].f))) * kToUnits;
}
void mrl_LineAngle(CStrat*, MurlVar* r, const MurlVar* a) {
    r->f = std::atan2(a[2].f - a[0].f, a[3].f - a[1].f) * kToUnits;
}
void mrl_LineXAngle(CStrat*, MurlVar* r, const MurlVar* a) {
    // Takes two whole points, unlike mrl_LineAngle, which takes two x and z pairs.
    r->f = std::atan2(a[4].f - a[1].f, std::sqrt(SqXZ(a[0].f, a[2].f, a[3].f, a[5].f))) * kToUnits;
}

// ---- vector results ----

// A zero vector normalises to zero.
void mrl_Normalise(CStrat*, MurlVar* r, const MurlVar* a) {
    const float l = Len(a[0].f, a[1].f, a[2].f);
    SetV(r, Div(a[0].f, l), Div(a[1].f, l), Div(a[2].f, l));
}
void mrl_NormaliseXZ(CStrat*, MurlVar* r, const MurlVar* a) {
    const float l = std::sqrt(SqXZ(0, 0, a[0].f, a[1].f));
    SetV(r, Div(a[0].f, l), 0.0f, Div(a[1].f, l));
}
void mrl_NormaliseXZV(CStrat*, MurlVar* r, const MurlVar* a) {
    const float l = std::sqrt(SqXZ(0, 0, a[0].f, a[2].f));
    // Only x and z are scaled to unit length and y passes through: (3, 7, 4) gives (0.6, 7, 0.8).
    SetV(r, Div(a[0].f, l), a[1].f, Div(a[2].f, l));
}
void mrl_VectorRotate(CStrat*, MurlVar* r, const MurlVar* a) {
    const float s = Sin(a[3].f), c = Cos(a[3].f);
    // Turns x and z about the vertical axis: at 1024 units (1, 5, 0) becomes about (0, 5, 1).
    SetV(r, a[0].f * c - a[2].f * s, a[1].f, a[2].f * c + a[0].f * s);
}
void mrl_VectorRotate3(CStrat*, MurlVar* r, const MurlVar* a) {
    const float s = Sin(a[2].f), c = Cos(a[2].f);
    SetV(r, a[0].f * c - a[1].f * s, 0.0f, a[1].f * c + a[0].f * s);
}
void mrl_VectorRotateAxis(CStrat*, MurlVar* r, const MurlVar* a) {
    // The angle goes back from script units to radians for the matrix, and the zero translation
    // makes this a pure turn about an axis through the origin.
    const MathLib::Matrix m(Vec4f(a[3].f, a[4].f, a[5].f, 1.0f),
                            a[6].f * (MathLib::gPI + MathLib::gPI) / 4096.0f, Vec4f(0, 0, 0, 1.0f));
    for (int i = 0; i < 3; ++i)
        r[i].f = m.m[i][0] * a[0].f + m.m[i][1] * a[1].f + m.m[i][2] * a[2].f + m.m[i][3];
}
void mrl_GetScreenPos(CStrat*, MurlVar* r, const MurlVar* a) {
    if (!GameData.mCamera) return SetV(r, 0, 0, 0);
    const MathLib::Matrix& m = GameData.mCamera->mWorldToScreen;
    float q[4];
    for (int c = 0; c < 4; ++c)
        q[c] = a[0].f * m.m[0][c] + a[1].f * m.m[1][c] + a[2].f * m.m[2][c] + m.m[3][c];
    // Avoids dividing by a w close to zero, for which (0, 0, 0) is answered, as it is without a
    // camera. The test is on size alone, so a point with a clearly negative w is still projected.
    if (std::fabs(q[3]) < 0.0001f) return SetV(r, 0, 0, 0);
    const float sx = q[0] / q[3], sy = q[1] / q[3], sz = q[2] / q[3];
    // x and y become whole numbers around a centre of 2048, and y is doubled: 2148 and 2098 both
    // come out as 100. The depth stays a plain float.
    SetV(r, float(MathLib::FloatToInt(sx) - 2048), float((MathLib::FloatToInt(sy) - 2048) * 2), sz);
}

// ---- the strat's angles and quaternion ----

void mrl_QuatToRot(CStrat* s, const MurlVar*) {
    const MathLib::Matrix m(s->mPos.quat, s->mPos.pos);
    // The extracted angles come in another order than ang: a1 fills ang[0], a2 fills ang[1] and a0
    // fills ang[2]. a2 is also moved back half a turn before AngleDiff, so a change to the axis
    // order here must be carried through all three lines.
    MathLib::Euler<2, 0, 1, 0, 0, 0> e;
    e.Set(m);
    s->mPos.ang[0] = e.a1 * kToUnits;
    s->mPos.ang[1] = AngleDiff((e.a2 - MathLib::gPI) * kToUnits);
    s->mPos.ang[2] = e.a0 * kToUnits;
    // From here on the angles count and not the quaternion, and the orientation is marked as
    // changed.
    s->mStratFlags = (s->mStratFlags & ~CStrat::kUseQuat) | CStrat::kDirtyOrientation;
}
void mrl_RotToQuat(CStrat* s, const MurlVar*) {
    // The scale is set to one for the moment because the quaternion must come from a matrix that
    // holds rotation alone. It has to be put back before returning.
    const Vec4f scale = s->mScale;
    s->mScale = Vec4f(1, 1, 1, 1);
    // Cleared before the matrix is built so that it comes from the angles and not from the old
    // quaternion; the flag goes up again once the new one is stored.
    s->mStratFlags &= ~CStrat::kUseQuat;
    MathLib::Matrix m;
    s->GetDrawMatrix(m, s->mPos);
    s->mPos.quat = MathLib::Quat(m);
    s->mScale = scale;
    s->mStratFlags |= CStrat::kUseQuat | CStrat::kDirtyOrientation;
}
