/*
 * Holds the vector, matrix and quaternion types against references computed in double precision.
 * ExactRotation and AxisAngleQuat express the same turn in two forms, so a result in one can be
 * checked through the other. Vectors are rows that stand left of the matrix, which fixes the signs
 * of the sine terms and the order of products throughout. Tolerances are 2e-3 where a table lookup
 * limits the result, tighter elsewhere, and 0 where the result must be exact.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "MathLib.h"

using namespace MathLib;

namespace maths_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Row-vector rotation about a unit axis computed in double with the exact
// sine: the reference the table-driven constructors are held against.
Matrix ExactRotation(double x, double y, double z, double angle) {
    // The axis must have length 1, or the result is no rotation. A quarter turn about z gives row
    // 0 = (0, 1, 0), the image of the x axis.
    double s = std::sin(angle), c = std::cos(angle), k = 1 - c;
    return {float(k * x * x + c),
            float(k * x * y + s * z),
            float(k * x * z - s * y),
            0,
            float(k * x * y - s * z),
            float(k * y * y + c),
            float(k * y * z + s * x),
            0,
            float(k * x * z + s * y),
            float(k * y * z - s * x),
            float(k * z * z + c),
            0,
            0,
            0,
            0,
            1};
}

// A tolerance of 0 demands equal values, but still takes -0 for 0.
void ExpectMatrixNear(const Matrix& a, const Matrix& b, float tol) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "at [" << r << "][" << c << "]";
}

void ExpectQuatNear(const Quat& a, const Quat& b, float tol) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Uses half the angle: a turn of 2.2 about z gives z = sin 1.1 and w = cos 1.1.
Quat AxisAngleQuat(double x, double y, double z, double angle) {
    double s = std::sin(angle / 2);
    return {float(x * s), float(y * s), float(z * s), float(std::cos(angle / 2))};
}

// One table step is 2π/8192: angles within a step read the same entry.
constexpr float kTableTol = 2e-3f;

}  // namespace

// ---- vectors, matrices, quaternions ----

TEST(VectorConstants, MasksAndSignSelectors) {
    for (int i = 0; i < 4; ++i) {
        // Compared as bits because these masks are no ordinary numbers: 0x7FFFFFFF is a NaN, which
        // equals nothing, and 0x80000000 is -0, which would pass for 0.
        EXPECT_EQ(Bits(Vec4f::_fabs_mask[i]), 0x7FFFFFFFu);
        EXPECT_EQ(Bits(Vec4f::_fneg_mask[i]), 0x80000000u);
        EXPECT_EQ(Vec4f::_three[i], 3.0f);
        EXPECT_EQ(Vec4f::_half[i], 0.5f);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(Bits(Vec4f::_xyzw_eq_zero[i][j]), i == j ? 0u : 0xFFFFFFFFu);
    }
    // Bit j of the index negates component j. Index 6 is binary 0110, so y and z are negative, as
    // spelled out below.
    for (int n = 0; n < 16; ++n)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(Vec4f::_sign_sel[n][j], (n >> j) & 1 ? -1.0f : 1.0f);
    const Vec4f& e6 = Vec4f::_sign_sel[6];
    EXPECT_EQ(e6.x, 1.0f);
    EXPECT_EQ(e6.y, -1.0f);
    EXPECT_EQ(e6.z, -1.0f);
    EXPECT_EQ(e6.w, 1.0f);
    ExpectQuatNear(Quat::_identity, {0, 0, 0, 1}, 0);
    ExpectMatrixNear(XfmAndInv::_identity.inv, Matrix::_identity, 0);
}

TEST(Vector, IsNanLooksAtEveryComponent) {
    const float nan = std::nanf("");
    EXPECT_FALSE(Vec3f(1, 2, 3).IsNan());
    EXPECT_TRUE(Vec3f(nan, 2, 3).IsNan());
    EXPECT_TRUE(Vec3f(1, nan, 3).IsNan());
    EXPECT_TRUE(Vec3f(1, 2, nan).IsNan());
    // Infinity must not count as NaN.
    EXPECT_FALSE(Vec2f(INFINITY, 0).IsNan());
    EXPECT_TRUE(Vec2f(0, nan).IsNan());
}

TEST(Vector, RowVectorTimesMatrix) {
    Matrix m = ExactRotation(0, 0, 1, kPi / 2);
    m.SetRow(3, {10, 20, 30, 1});
    // The turn takes (1, 0, 0) to (0, 1, 0), and row 3 then adds (10, 20, 30). TransformVector
    // below leaves row 3 out.
    Vec3f p = Vec3f(1, 0, 0).TransformPoint(m);
    EXPECT_NEAR(p.x, 10, 1e-6);
    EXPECT_NEAR(p.y, 21, 1e-6);  // x turns toward y about z
    EXPECT_NEAR(p.z, 30, 1e-6);
    Vec3f v = Vec3f(1, 0, 0).TransformVector(m);
    EXPECT_NEAR(v.y, 1, 1e-6);
    EXPECT_NEAR(v.x, 0, 1e-6);
    // With w = 1 the product includes row 3: (0, 1, 0) turns to (-1, 0, 0), which lands on x = 9,
    // y = 20.
    Vec4f q = Vec4f(0, 1, 0, 1) * m;
    EXPECT_NEAR(q.x, 9, 1e-6);
    EXPECT_NEAR(q.y, 20, 1e-6);
}

TEST(Matrix, ProductAppliesLeftOperandFirst) {
    Matrix a = ExactRotation(0, 0, 1, kPi / 2);  // x -> y
    Matrix b = ExactRotation(1, 0, 0, kPi / 2);  // y -> z
    // x goes to y by a, then to z by b. In the other order b would leave x alone and the result
    // would be y, with z = 0.
    Vec3f p = Vec3f(1, 0, 0).TransformVector(a * b);
    EXPECT_NEAR(p.z, 1, 1e-6);
}

TEST(Matrix, AxisAngleMatchesTheRightHandRule) {
    struct Case {
        double x, y, z, angle;
    };
    const double n = 1 / std::sqrt(14.0);
    // 4.0 and -5.5 lie beyond half a turn in either direction, so angles outside -π to π are
    // covered too. Dividing by the square root of 14 makes (1, 2, 3) and its variants unit axes.
    for (Case c : {Case{0, 0, 1, 0.7}, Case{1, 0, 0, -1.2}, Case{0, 1, 0, 2.5},
                   Case{1 * n, 2 * n, 3 * n, 4.0}, Case{-3 * n, 1 * n, 2 * n, -5.5}}) {
        Matrix m({float(c.x), float(c.y), float(c.z), 0}, float(c.angle), {1, 2, 3, 1});
        Matrix want = ExactRotation(c.x, c.y, c.z, c.angle);
        want.SetRow(3, {1, 2, 3, 1});
        ExpectMatrixNear(m, want, kTableTol);
    }
}

TEST(Matrix, ThreeAnglesTurnAboutXThenYThenZByTheNegatedAngles) {
    const float a = 0.4f, b = -1.1f, c = 2.3f;
    Matrix m(a, b, c, {4, 5, 6, 1});
    Matrix want = ExactRotation(1, 0, 0, -a) * ExactRotation(0, 1, 0, -b) * ExactRotation(0, 0, 1, -c);
    want.SetRow(3, {4, 5, 6, 1});
    ExpectMatrixNear(m, want, kTableTol);
}

TEST(Matrix, QuaternionConstructorsAgreeWithAxisAngle) {
    const double n = 1 / std::sqrt(14.0);
    Quat q = AxisAngleQuat(1 * n, -2 * n, 3 * n, 2.1);
    Matrix want = ExactRotation(1 * n, -2 * n, 3 * n, 2.1);
    want.SetRow(3, {7, 8, 9, 1});
    ExpectMatrixNear(Matrix(q, Vec3f(7, 8, 9)), want, 1e-6f);
    // The Vec4f form takes w into the corner as given, here 5, where the Vec3f form puts 1.
    want.SetRow(3, {7, 8, 9, 5});
    ExpectMatrixNear(Matrix(q, Vec4f(7, 8, 9, 5)), want, 1e-6f);

    // Filled with 7 so that a write outside the upper 3x3 block shows up.
    Matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = 7;
    m.Set3X3FromQuaternion(q);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (r == 3 || c == 3) {
                EXPECT_EQ(m.m[r][c], 7) << r << "," << c;
            } else {
                EXPECT_NEAR(m.m[r][c], want.m[r][c], 1e-6f);
            }
}

TEST(Quat, FromMatrixIsTheNegatedQuaternionOfTheSameRotation) {
    const double n = 1 / std::sqrt(14.0);
    // Trace >= 0, then negative traces with each axis largest.
    struct Case {
        double x, y, z, angle;
    };
    // The trace of a rotation is 1 + 2 cos(angle): about 2.39 for 0.8, but -0.98 for 3.0.
    for (Case c : {Case{1 * n, 2 * n, 3 * n, 0.8}, Case{1, 0, 0, 3.0}, Case{0, 1, 0, 2.9}, Case{0, 0, 1, 3.1},
                   Case{3 * n, -1 * n, 2 * n, 2.8}}) {
        Quat q = AxisAngleQuat(c.x, c.y, c.z, c.angle);
        Matrix m = ExactRotation(c.x, c.y, c.z, c.angle);
        Quat got(m);
        // The same rotation, with the sign of the usual choice flipped.
        ExpectMatrixNear(Matrix(got, Vec3f(0, 0, 0)), m, 1e-5f);
        // q and -q are the same rotation, so the signs are matched before the components are
        // compared.
        float sign = got.Dot(q) < 0 ? -1.0f : 1.0f;
        ExpectQuatNear(got * sign, q, 1e-5f);
        // At this small angle the reference w is cos 0.4, clearly positive, so a negative w proves
        // the flip.
        if (c.angle < 1) {
            EXPECT_LT(got.w, 0);
        }
    }
    Quat id(Matrix::_identity);
    EXPECT_EQ(id.w, -1.0f);
    // The negated identity has -0 in x, y and z. EXPECT_EQ accepts either zero, hence the extra
    // look at the sign bit.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(id[i], 0.0f);
        EXPECT_TRUE(std::signbit(id[i]));
    }
}

TEST(Matrix, OrthonormalizeGivesAnOrthonormalBasis) {
    // Rows 0 and 1 far from perpendicular: row 2 must still come out unit.
    Matrix m = {2, 0.1f, 0, 0, 1, 1, 0, 0, 0.3f, 0.2f, 5, 0, 9, 8, 7, 1};
    Matrix copy = m.Orthonormalize();
    // The call changes m itself and returns the same values.
    ExpectMatrixNear(copy, m, 0);
    for (int i = 0; i < 3; ++i) {
        Vec3f ri(m.m[i][0], m.m[i][1], m.m[i][2]);
        EXPECT_NEAR(ri.Length(), 1, 1e-6) << "row " << i;
        for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(ri.Dot(Vec3f(m.m[j][0], m.m[j][1], m.m[j][2])), 0, 1e-6);
    }
    // Row 0 keeps its direction, row 1 stays in the plane of rows 0 and 1.
    float len0 = std::sqrt(4 + 0.01f);
    EXPECT_NEAR(m.m[0][0], 2 / len0, 1e-6);
    EXPECT_NEAR(m.m[0][1], 0.1f / len0, 1e-6);
    // Rows 0 and 1 both start with z = 0, so their plane is z = 0 and row 1 may not leave it.
    EXPECT_NEAR(m.m[1][2], 0, 1e-6);
    EXPECT_GT(m.m[1][1], 0);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[3][c], c == 3 ? 1 : float(9 - c));
}

TEST(Matrix, OrthonormalizeKeepsColumnThreeAndRowThree) {
    Matrix m = {1, 0.1f, 0, 0.25f, 0, 1, 0, 0.5f, 0, 0.2f, 1, 0.75f, 9, 8, 7, 6};
    m.Orthonormalize();
    EXPECT_EQ(m.m[0][3], 0.25f);
    EXPECT_EQ(m.m[1][3], 0.5f);
    EXPECT_EQ(m.m[2][3], 0.75f);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[3][c], float(9 - c));
}

TEST(Matrix, OrthonormalInverseUndoesARigidTransform) {
    Matrix m = ExactRotation(0.6, 0, 0.8, 1.3);
    m.SetRow(3, {3, -4, 5, 1});
    Matrix inv = m.OrthonormalInverse();
    // The inverse stands on the right, so a point goes through m first and is then brought back.
    ExpectMatrixNear(m * inv, Matrix::_identity, 1e-6f);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(inv.m[r][3], 0);
}

TEST(Matrix, AdjointAndSelfInvert) {
    Matrix a = {2, 1, 0, 3, 0, 1, 4, 1, 1, 0, 2, 0, 5, 2, 1, 1};
    Matrix adj = a.ReturnAdjoint();
    Matrix prod = a * adj;  // det · I
    // The determinant is read from the product, -42 for this matrix. It must not be 0, or an
    // adjoint of all zeros would pass the loop below.
    float det = prod.m[0][0];
    EXPECT_NE(det, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(prod.m[r][c], r == c ? det : 0, 1e-4f);
    Matrix inv = a;
    EXPECT_EQ(&inv.SelfInvert(), &inv);
    ExpectMatrixNear(a * inv, Matrix::_identity, 1e-5f);

    // Row 1 is twice row 0, so there is no inverse, and SelfInvert must leave the matrix as it
    // was.
    Matrix singular = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 3, 0, 1, 2};
    Matrix s = singular;
    s.SelfInvert();
    ExpectMatrixNear(s, singular, 0);
}

TEST(QuatTable, TellingEntries) {
    // Entry 64 * c + k holds sin(k θ / 63) / sin θ with cos θ = c / 63. For c = 0, k = 1 that is
    // sin(π / 126), about 0.02493.
    EXPECT_NEAR(QuatTable[1], 0.024931f, 1e-6);
    EXPECT_NEAR(QuatTable[31], 0.698237f, 1e-6);
    EXPECT_NEAR(QuatTable[64 * 62 + 1], 0.015958f, 1e-6);
    for (int c = 0; c < 64; ++c) EXPECT_EQ(QuatTable[64 * c + 63], 1.0f) << c;
    for (int k = 0; k < 64; ++k) {
        // At c = 63 the angle is 0 and the formula would be 0 / 0, so that row repeats row 62. A
        // row of zeros and one more zero entry follow it.
        EXPECT_EQ(QuatTable[64 * 63 + k], QuatTable[64 * 62 + k]);
        EXPECT_EQ(QuatTable[64 * 64 + k], 0.0f);
    }
    EXPECT_EQ(QuatTable[4160], 0.0f);
    // A middle entry against the formula.
    double theta = std::acos(20 / 63.0);
    EXPECT_NEAR(QuatTable[64 * 20 + 40], std::sin(40 * theta / 63) / std::sin(theta), 6e-7);
}

TEST(Quat, SlerpEndsAndMiddle) {
    Quat a = AxisAngleQuat(0, 0, 1, 0.2);
    Quat b = AxisAngleQuat(0, 0, 1, 2.2);  // 1 rad apart in quaternion space: table path
    ExpectQuatNear(a.Slerp(b, 0), a, 1e-6f);
    ExpectQuatNear(a.Slerp(b, 1), b, 1e-6f);
    for (float t : {0.25f, 0.5f, 0.8f})
        ExpectQuatNear(a.Slerp(b, t), AxisAngleQuat(0, 0, 1, 0.2 + 2.0 * t), 2e-3f);
    // The shorter arc: the target is flipped when the dot product is negative.
    ExpectQuatNear(a.Slerp(-b, 0.5f), AxisAngleQuat(0, 0, 1, 1.2), 2e-3f);
}

TEST(Quat, SlerpOfPerpendicularQuaternionsAtTheEnds) {
    // d = 0 reads the table's first row, whose mirrored column at t = 1 lies
    // before the table: it has weight 0.
    Quat a(1, 0, 0, 0), b(0, 1, 0, 0);
    ExpectQuatNear(a.Slerp(b, 1), b, 1e-6f);
    ExpectQuatNear(a.Slerp(b, 0), a, 1e-6f);
    // Halfway, each end has weight sin 45° / sin 90°, about 0.7071.
    ExpectQuatNear(a.Slerp(b, 0.5f), {0.70710678f, 0.70710678f, 0, 0}, 1e-4f);
}

TEST(Quat, SlerpOfNearQuaternionsIsTheUnnormalisedLinearBlend) {
    Quat a(1, 0, 0, 0);
    Quat b(0.95f, std::sqrt(1 - 0.95f * 0.95f), 0, 0);  // d = 0.95
    Quat r = a.Slerp(b, 0.3f);
    ExpectQuatNear(r, a * 0.7f + b * 0.3f, 1e-7f);
    // The squared length is 0.49 + 0.09 + 2 * 0.7 * 0.3 * 0.95 = 0.979, so a normalised result
    // would fail here.
    EXPECT_LT(std::sqrt(r.Dot(r)), 1.0f);
    // Toward its own negation: the target flips onto a itself.
    Quat q = AxisAngleQuat(0.6, 0.8, 0, 1.0);
    for (float t : {0.0f, 0.4f, 1.0f}) ExpectQuatNear(q.Slerp(-q, t), q, 1e-6f);
}

TEST(Quat, SetRotVec2Vec) {
    Quat q;
    Quat got = q.SetRotVec2Vec({0, 0, 1, 0}, {0, 0, 1, 0});
    ExpectQuatNear(got, {0, 0, 0, 1}, 0);
    ExpectQuatNear(q, got, 0);
    // Opposite vectors have no single axis between them. The expected answer is exactly a half
    // turn about x, which does take z to -z.
    ExpectQuatNear(q.SetRotVec2Vec({0, 0, 1, 0}, {0, 0, -1, 0}), {1, 0, 0, 0}, 0);

    const double k = 1 / std::sqrt(3.0);
    Vec4f from{1, 0, 0, 0}, to{float(k), float(k), float(-k), 0};
    q.SetRotVec2Vec(from, to);
    // Checks what the quaternion does to a vector and not its components: x must land on the
    // target.
    Vec3f turned = Vec3f(1, 0, 0).TransformVector(Matrix(q, Vec3f(0, 0, 0)));
    EXPECT_NEAR(turned.x, to.x, kTableTol);
    EXPECT_NEAR(turned.y, to.y, kTableTol);
    EXPECT_NEAR(turned.z, to.z, kTableTol);
}

TEST(MathLib, MaxAndMin) {
    EXPECT_EQ(MAX(3, -4), 3);
    EXPECT_EQ(MIN(3, -4), -4);
    // Read as signed, 0xFFFFFFFF would be -1 and lose to 3, so this pair shows that unsigned
    // arguments are compared as unsigned.
    EXPECT_EQ(MAX(3u, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(MIN(3u, 0xFFFFFFFFu), 3u);
    EXPECT_EQ(MAX(-1.5f, 2.5f), 2.5f);
    EXPECT_EQ(MIN(-1.5f, 2.5f), -1.5f);
}

}  // namespace maths_test
