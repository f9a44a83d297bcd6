// The platform demo's maths library: vectors, matrices, quaternions, the sine
// and arc-tangent tables of per-frame code, the random-number state and
// bounding spheres.
#pragma once
#include <cmath>

#include "matrix.h"
#include "quat.h"
#include "vector.h"

namespace MathLib {

// π in single precision; 2π is always formed as gPI + gPI.
inline constexpr float gPI = 3.14159274f;

// sin(2π·i/8192) for i = 0..10239: one period in 8192 steps and a quarter
// period repeated after it. Per-frame code reads sines and cosines here:
//   i = FloatToInt(angle * (8192.0f / (gPI + gPI)));
//   sin = Sine_Table[i & 0x1FFF]; cos = Sine_Table[(i + 0x800) & 0x1FFF];
extern const float (&Sine_Table)[10240];

// Float to int toward zero, saturating at the int range like the vector
// processor's conversion (NaN patterns saturate by their sign bit).
inline int FloatToInt(float f) {
    if (!(std::fabs(f) < 2147483648.0f)) return std::signbit(f) ? int(0x80000000u) : 0x7FFFFFFF;
    return int(f);
}

// Table sine and cosine of an angle in radians, each looked up on its own.
inline float TableSin(float angle) {
    return Sine_Table[FloatToInt(angle * (8192.0f / (gPI + gPI))) & 0x1FFF];
}
inline float TableCos(float angle) {
    return Sine_Table[(FloatToInt(angle * (8192.0f / (gPI + gPI))) + 0x800) & 0x1FFF];
}

// MAX and MIN: integer forms compare; float forms use the floating max/min.
template <typename T>
inline T MAX(T a, T b) {
    return (b < a) ? a : b;
}
template <typename T>
inline T MIN(T a, T b) {
    return (a < b) ? a : b;
}
template <>
inline float MAX<float>(float a, float b) {
    return std::fmax(a, b);
}
template <>
inline float MIN<float>(float a, float b) {
    return std::fmin(a, b);
}

// Euler angles; the one ordering in use is <2, 0, 1, 0, 0, 0>.
template <int A0, int A1, int A2, int P0, int P1, int P2>
struct Euler;

// Angles about z, x and y: a row vector times the rotation turns about z by
// a0, then about x by a1, then about y by a2.
template <>
struct Euler<2, 0, 1, 0, 0, 0> {
    float a0, a1, a2;

    void Set(const Matrix& m);
};

// State of a subtractive random-number generator in Knuth's manner over
// the modulus M. Drawing numbers is left to its users: the table and its two
// lags are where such a step starts.
class RandKnuth {
public:
    RandKnuth(int seed, float M);
    void ReSeed(int seed);

    // 1/M, 2/M, M and M/2 in all four components, for drawing four at once.
    Vec4f mInvM;
    Vec4f mTwoInvM;
    Vec4f mM;
    Vec4f mHalfM;
    float ma[112];
    float* mLag0;  // ma[108] after seeding
    float* mLag1;  // ma[56] after seeding
};

// The library's generator: seed 12345, M = 4,000,000.
extern RandKnuth gRandKnuth;

// Bounding sphere: centre, squared radius and radius.
struct BSphere {
    Vec3f mCentre;
    float mRadiusSq;
    float mRadius;

    // The smallest sphere holding both.
    BSphere Combine(const BSphere& other) const;
};
static_assert(sizeof(BSphere) == 20);

}  // namespace MathLib

// atan((i/50)²) for i = 0..1999: arc tangents indexed by the square root of
// the ratio.
extern const float (&ArcTanTab)[2000];

// Fast arc tangent of y/x in [-π, π] from ArcTanTab.
float fatan2f(float y, float x);
