/*
 * Holds the sine and arc tangent tables that per-frame code reads, each published through a
 * constant reference to a file-local array; fatan2f interpolates in the second. The rest stands
 * alone: angles taken out of a rotation matrix, the seeding of the random-number state, whose lag
 * pointers aim into its own array, and the merging of two bounding spheres.
 */
#include "MathLib.h"

#include <cmath>

#include "types.h"

namespace MathLib {

namespace {

struct SineTableData {
    float v[10240];
};

// Built by the compiler into the program image. Half and whole turns are
// exact zeros (+0.0 and -0.0) rather than the rounding error of sin(π).
VANDR_CMATH_CONSTEXPR SineTableData MakeSineTable() {
    SineTableData t{};
    for (int i = 0; i < 10240; ++i) t.v[i] = float(std::sin(3.14159265358979323846 * i / 4096.0));
    t.v[4096] = 0.0f;
    t.v[8192] = -0.0f;
    return t;
}

VANDR_CMATH_TABLE SineTableData kSineTable = MakeSineTable();

}  // namespace

constinit const float (&Sine_Table)[10240] = kSineTable.v;

void Euler<2, 0, 1, 0, 0, 0>::Set(const Matrix& m) {
    double cy = std::sqrt(double(m.m[2][2]) * m.m[2][2] + double(m.m[2][0]) * m.m[2][0]);
    // cy is the size of cos(a1). When it is 0, the turns about z and y share one axis and only
    // their combination is known, so a0 takes it all and a2 is 0.
    if (cy > 0.0) {
        a0 = float(std::atan2(double(m.m[0][1]), double(m.m[1][1])));
        a1 = float(std::atan2(-double(m.m[2][1]), cy));
        a2 = float(std::atan2(double(m.m[2][0]), double(m.m[2][2])));
    } else {
        a0 = float(std::atan2(-double(m.m[1][0]), double(m.m[0][0])));
        a1 = float(std::atan2(-double(m.m[2][1]), cy));
        a2 = 0.0f;
    }
}

RandKnuth gRandKnuth(12345, 4000000.0f);

RandKnuth::RandKnuth(int seed, float M)
    : mInvM(1.0f / M, 1.0f / M, 1.0f / M, 1.0f / M),
      mTwoInvM(2.0f / M, 2.0f / M, 2.0f / M, 2.0f / M),
      mM(M, M, M, M),
      mHalfM(M * 0.5f, M * 0.5f, M * 0.5f, M * 0.5f) {
    ReSeed(seed);
}

void RandKnuth::ReSeed(int seed) {
    const float M = mM.x;
    // The fill below writes only every third entry; the others start at 0 on
    // every seeding so that a seed always gives the same state.
    for (float& v : ma) v = 0.0f;
    long long mi = FloatToInt(M);
    // Widened before negating, since the lowest int has no positive counterpart. Seed 12345 with M
    // 4,000,000 starts from 1605688.
    long long s = seed < 0 ? -(long long)seed : seed;
    float mj = float((1618033 - s) % mi);
    ma[111] = mj;
    float mk = 1.0f;
    for (int i = 1; i <= 110; ++i) {
        int ii = (21 * i) % 111;
        float prev = mk;
        ma[ii] = mk;
        mk = mj - mk;
        if (mk < 0.0f) mk += M;
        mj = prev;
    }
    for (int pass = 0; pass < 4; ++pass)
        for (int i = 1; i <= 110; ++i) {
            ma[i] -= ma[1 + (30 * i) % 111];
            if (ma[i] < 0.0f) ma[i] += M;
        }
    mLag0 = &ma[108];
    mLag1 = &ma[56];
}

BSphere BSphere::Combine(const BSphere& other) const {
    float d = (mCentre - other.mCentre).Length();
    // If one sphere lies inside the other, the larger is returned. Equal centres end here too, so
    // d is not 0 in the divisions below. Radii 1 and 3 with centres 10 apart give R = 7, a = 0.4
    // and b = 0.6, a centre 6 along the line.
    if (d + mRadius <= other.mRadius) return other;
    if (d + other.mRadius <= mRadius) return *this;
    float R = (d + mRadius + other.mRadius) * 0.5f;
    float a = ((mRadius - other.mRadius) / d + 1.0f) * 0.5f;
    float b = ((other.mRadius - mRadius) / d + 1.0f) * 0.5f;
    BSphere r;
    r.mCentre = mCentre * a + other.mCentre * b;
    r.mRadius = R;
    r.mRadiusSq = R * R;
    return r;
}

}  // namespace MathLib

namespace {

struct ArcTanTableData {
    float v[2000];
};

VANDR_CMATH_CONSTEXPR ArcTanTableData MakeArcTanTable() {
    ArcTanTableData t{};
    for (int i = 0; i < 2000; ++i) {
        double r = i / 50.0;
        t.v[i] = float(std::atan(r * r));
    }
    return t;
}

VANDR_CMATH_TABLE ArcTanTableData kArcTanTable = MakeArcTanTable();

}  // namespace

constinit const float (&ArcTanTab)[2000] = kArcTanTable.v;

float fatan2f(float y, float x) {
    constexpr float kHalfPi = 1.57079637f;
    constexpr float kPi = MathLib::gPI;
    if (x >= -0.0001f && x < 0.0001f) return y >= 0.0f ? kHalfPi : -kHalfPi;
    float r = y / x;
    if (r < 0.0f) r = -r;
    // Indexing by the root of the ratio spaces entries closely at small angles. y = 1, x = -1
    // gives u = 50, a = π/4 and a result of 3π/4. Stopping below 1999 keeps i + 1 inside the
    // table.
    float u = std::sqrt(r) * 50.0f;
    // From the table's last entry on the direction is taken as vertical.
    if (u >= 1999.0f) return y >= 0.0f ? kHalfPi : -kHalfPi;
    double fl = std::floor(double(u));
    int i = int(fl);
    float f = float(double(u) - fl);
    float a = ArcTanTab[i] * (1.0f - f) + ArcTanTab[i + 1] * f;
    if (x > 0.0f) return y >= 0.0f ? a : -a;
    return y >= 0.0f ? kPi - a : a - kPi;
}
