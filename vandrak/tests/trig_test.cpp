/*
 * Checks the table-driven trigonometry against the standard library and known bit patterns. An
 * angle is scaled to 8192 steps per turn, truncated to an integer and looked up in the sine table;
 * the arctangent table is checked beside fatan2f. The last test builds matrices from known angles
 * and has Euler recover them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "MathLib.h"

using namespace MathLib;

namespace trig_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Comparing bits is what separates 0.0 from -0.0, since == treats them as equal.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// The lookup every caller writes.
int AngleIndex(float angle) { return FloatToInt(angle * (8192.0f / (gPI + gPI))); }

// Row-vector rotation about one axis (0 = x, 1 = y, 2 = z).
Matrix AxisRotation(int axis, double angle) {
    // i and j follow the axis in cyclic order (for y they are z and x), so one sign pattern serves
    // all three axes.
    double s = std::sin(angle), c = std::cos(angle);
    Matrix m = Matrix::_identity;
    int i = (axis + 1) % 3, j = (axis + 2) % 3;
    m.m[i][i] = float(c);
    m.m[i][j] = float(s);
    m.m[j][i] = float(-s);
    m.m[j][j] = float(c);
    return m;
}

}  // namespace

TEST(SineTable, TellingEntriesAndSignedZeros) {
    EXPECT_EQ(Bits(gPI), 0x40490FDBu);
    EXPECT_EQ(Bits(Sine_Table[512]), 0x3EC3EF15u);
    EXPECT_EQ(Bits(Sine_Table[1024]), 0x3F3504F3u);
    EXPECT_EQ(Sine_Table[2048], 1.0f);
    EXPECT_EQ(Sine_Table[6144], -1.0f);
    EXPECT_EQ(Bits(Sine_Table[0]), 0u);
    EXPECT_EQ(Bits(Sine_Table[4096]), 0u);           // +0.0
    EXPECT_EQ(Bits(Sine_Table[8192]), 0x80000000u);  // -0.0
    // The repeated quarter lets a cosine be read 2048 entries past a sine index of up to 8191
    // without wrapping again.
    for (int i = 1; i < 2048; ++i) ASSERT_EQ(Sine_Table[8192 + i], Sine_Table[i]) << i;
    for (int i = 0; i < 8192; i += 37)
        EXPECT_EQ(Sine_Table[i], i == 4096 ? 0.0f : float(std::sin(kPi * i / 4096))) << i;
}

TEST(FloatToInt, TruncatesAndSaturates) {
    struct Case {
        float in;
        int out;
    };
    // A plain cast of an out-of-range float is undefined in C++, so the limits are pinned here.
    // 2147483520 is the largest float below 2^31 and must pass unclamped.
    for (Case c : {Case{2.9f, 2}, Case{-2.9f, -2}, Case{-0.5f, 0}, Case{0.0f, 0}, Case{3e9f, INT_MAX},
                   Case{-3e9f, INT_MIN}, Case{INFINITY, INT_MAX}, Case{-INFINITY, INT_MIN},
                   Case{2147483520.0f, 2147483520}})
        EXPECT_EQ(FloatToInt(c.in), c.out) << c.in;
}

TEST(SineTable, LookupTruncatesTowardZeroAndWrapsNegativeIndices) {
    // One radian is about 1303.8 steps, so this is -0.65 and truncates to 0; rounding down would
    // give -1.
    EXPECT_EQ(AngleIndex(-0.0005f), 0);
    EXPECT_EQ(AngleIndex(-0.001f), -1);
    EXPECT_EQ(TableSin(-0.001f), Sine_Table[8191]);
    EXPECT_EQ(TableSin(gPI), 0.0f);
    EXPECT_EQ(TableCos(gPI * 0.5f), 0.0f);
    EXPECT_EQ(AngleIndex(gPI * 0.5f) + 0x800, 4096);
    for (float a : {-20.0f, -3.0f, -0.3f, 0.2f, 1.7f, 4.0f, 12.5f}) {
        // Truncation can lose almost one step, 2 pi / 8192 = 0.00077 radians, which the tolerance
        // covers.
        EXPECT_NEAR(TableSin(a), std::sin(a), 1e-3) << a;
        EXPECT_NEAR(TableCos(a), std::cos(a), 1e-3) << a;
    }
}

TEST(ArcTanTab, TellingEntries) {
    EXPECT_NEAR(ArcTanTab[0], 0.0f, 0);
    // The entries checked fit atan((i / 50)^2): 50 gives atan(1) and 100 gives atan(4).
    EXPECT_NEAR(ArcTanTab[50], 0.785397768f, 5e-7);
    EXPECT_NEAR(ArcTanTab[100], 1.32581735f, 5e-7);
    EXPECT_NEAR(ArcTanTab[1999], 1.57017076f, 5e-7);
}

TEST(Fatan2f, EdgeCases) {
    const float halfPi = std::bit_cast<float>(0x3FC90FDBu);
    struct Case {
        float y, x, want;
    };
    // Unlike std::atan2, (0, 0) gives pi/2 and (-0.0, -1) gives +pi.
    for (Case c : {Case{1, 0.00005f, halfPi}, Case{-1, -0.00005f, -halfPi}, Case{0, 0, halfPi},
                   Case{-1, 0.0001f, -halfPi}, Case{1, -0.0001f, halfPi}, Case{0, -1, gPI},
                   Case{-0.0f, -1, gPI}, Case{1, 1, 0.785397768f}, Case{-1, 1, -0.785397768f},
                   Case{1, -1, gPI - 0.785397768f}, Case{-1, -1, 0.785397768f - gPI}})
        EXPECT_NEAR(fatan2f(c.y, c.x), c.want, 1e-6) << c.y << ", " << c.x;
    // Ratios beyond the table are vertical.
    EXPECT_EQ(fatan2f(5000, 0.001f), halfPi);
    // The ratio is positive here too, so the sign has to come from y.
    EXPECT_EQ(fatan2f(-5000, -0.001f), -halfPi);
}

TEST(Fatan2f, FollowsAtan2AroundTheCircle) {
    for (int k = -179; k <= 179; k += 7) {
        double a = k * kPi / 180;
        float y = float(3 * std::sin(a)), x = float(3 * std::cos(a));
        EXPECT_NEAR(fatan2f(y, x), std::atan2(y, x), 2e-3) << k;
    }
}

TEST(Euler, RecoversZThenXThenYAngles) {
    struct Case {
        double a0, a1, a2;
    };
    // The middle angle stays within a quarter turn of 0; beyond that, another triple describes the
    // same rotation and the comparison would fail.
    for (Case c : {Case{0.3, -0.4, 1.2}, Case{-2.0, 1.0, -0.5}, Case{2.9, 0.2, 3.0}}) {
        Matrix m = AxisRotation(2, c.a0) * AxisRotation(0, c.a1) * AxisRotation(1, c.a2);
        Euler<2, 0, 1, 0, 0, 0> e;
        e.Set(m);
        EXPECT_NEAR(e.a0, c.a0, 1e-5);
        EXPECT_NEAR(e.a1, c.a1, 1e-5);
        EXPECT_NEAR(e.a2, c.a2, 1e-5);
    }
    // Looking straight along the axis: the y angle is 0 and z carries the turn.
    Matrix gimbal = AxisRotation(2, 0.7) * Matrix{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    // These two elements carry the y angle, scaled by the cosine of the x angle. With both exactly
    // 0 there is no direction to read it from.
    gimbal.m[2][0] = gimbal.m[2][2] = 0;
    Euler<2, 0, 1, 0, 0, 0> e;
    e.Set(gimbal);
    EXPECT_EQ(e.a2, 0.0f);
    EXPECT_NEAR(e.a1, kPi / 2, 1e-6);
    // Rebuilding the matrix checks the combined turn, as z and y are not separable here.
    Matrix back = AxisRotation(2, e.a0) * AxisRotation(0, e.a1) * AxisRotation(1, e.a2);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(back.m[r][col], gimbal.m[r][col], 1e-6);
}

}  // namespace trig_test
