// The menu's vector, matrix and quaternion maths.
#include <gtest/gtest.h>

#include <cmath>

#include "vecmath.h"

namespace vecmath_test {
namespace {

// Compares all four components with an absolute tolerance, so w counts too, and a quaternion and
// its negative do not match although they stand for the same rotation.
void ExpectNear(const Vector& a, const Vector& b, float tol = 1e-5f) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// With w = 1 the matrix's translation row is added in full.
Vector Point(float x, float y, float z) { return Vector(x, y, z, 1); }

TEST(VecMath, RotationsMapTheXAxis) {
    struct Case {
        const char* what;
        Matrix m;
        Vector expect;
    };
    Matrix rz = Matrix::Identity();
    rz.RotateZ(kMenuPi / 2);
    // The first Euler argument turns about z, in the opposite sense to RotateZ: the same quarter
    // turn sends x to -y here and to +y there.
    Matrix euler;
    euler.SetRotationEuler(kMenuPi / 2, 0, 0);
    Matrix rx = Matrix::Identity();
    rx.RotateX(kMenuPi / 2);
    Matrix ry = Matrix::Identity();
    ry.RotateY(kMenuPi / 2);
    const Case cases[] = {
        {"RotateZ", rz, Point(0, 1, 0)},
        {"SetRotationEuler x", euler, Point(0, -1, 0)},
        {"RotateX", rx, Point(1, 0, 0)},
        {"RotateY", ry, Point(0, 0, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectNear(Transform(Point(1, 0, 0), c.m), c.expect);
    }
    EXPECT_EQ(euler[3][3], 1.0f);
    EXPECT_EQ(euler[3][0], 0.0f);
}

TEST(VecMath, ProductOrderAndLocalRotation) {
    // A · B applies A first: scale then move.
    Matrix s, t, r;
    s.SetScale(2, 3, 4);
    t.SetIdentity();
    t.SetTranslation(10, 20, 30);
    // In the product, (1, 1, 1) scales to (2, 3, 4) and then moves to (12, 23, 34). The other
    // order would give (22, 63, 124).
    Matrix::Multiply(r, s, t);
    ExpectNear(Transform(Point(1, 1, 1), r), Point(12, 23, 34));
    // Local rotation turns about the matrix's own axes: the translation stays.
    Matrix m = t;
    m.RotateLocalZ(kMenuPi / 2);
    ExpectNear(m[3], Vector(10, 20, 30, 1));
    // Parent rotation turns the translation too.
    m = t;
    m.RotateZ(kMenuPi / 2);
    ExpectNear(m[3], Vector(-20, 10, 30, 1), 1e-4f);
    // Translate moves along the matrix's own (rotated, scaled) axes.
    Matrix a;
    a.SetScale(2, 2, 2);
    a.RotateLocalZ(kMenuPi / 2);
    // The local x axis is now (0, 2, 0), so a step of 1 moves y by 2. MoveY then adds its 5 in the
    // parent's axes, unscaled, which makes 7.
    a.TranslateX(1);
    ExpectNear(a[3], Vector(0, 2, 0, 1), 1e-5f);
    a.MoveY(5);
    EXPECT_NEAR(a[3].y, 7, 1e-5f);
}

TEST(VecMath, Inversion) {
    Matrix m;
    m.SetRotationEuler(0.3f, -0.7f, 1.1f);
    // Stretching one element stops the upper 3x3 from being a pure rotation, so merely transposing
    // it would not invert it.
    m.row[0].x *= 2;
    m.SetTranslation(5, -6, 7);
    Matrix inv, prod;
    ASSERT_EQ(Matrix::Invert(inv, m), 1);
    Matrix::Multiply(prod, m, inv);
    EXPECT_TRUE(Matrix::Equals(prod, Matrix::Identity(), 1e-5f));
    ASSERT_EQ(Matrix::InvertAffine(inv, m), 1);
    Matrix::Multiply(prod, m, inv);
    EXPECT_TRUE(Matrix::Equals(prod, Matrix::Identity(), 1e-5f));
    // In place, with a permuted (pivoted) matrix.
    Matrix p(0, 2, 0, 0, 0, 0, 3, 0, 4, 0, 0, 0, 1, 1, 1, 1);
    Matrix q = p;
    // Source and destination are one object, so no input may be overwritten before its last use.
    // The first three diagonal elements are 0, so elimination cannot divide by them without
    // swapping rows.
    ASSERT_EQ(Matrix::Invert(q, q), 1);
    Matrix::Multiply(prod, p, q);
    EXPECT_TRUE(Matrix::Equals(prod, Matrix::Identity(), 1e-6f));

    Matrix zeroRow = Matrix::Identity();
    zeroRow.row[1] = Vector(0, 0, 0, 0);
    EXPECT_EQ(Matrix::Invert(inv, zeroRow), 0);
    EXPECT_EQ(Matrix::InvertAffine(inv, zeroRow), 0);
    EXPECT_TRUE(Matrix::Identity() == Matrix::Identity());
    EXPECT_FALSE(Matrix::Identity() == Matrix::Zero());
}

TEST(VecMath, QuaternionMatrixRoundTrip) {
    Vector q = QuatFromEuler(0.4f, 1.2f, -0.5f);
    QuatNormalize(q);
    Matrix m;
    QuatToMatrix(q, m);
    Vector back;
    QuatFromMatrix(back, m);
    // q and -q give the same matrix, so the way back may return either; the sign of w lines them
    // up first.
    const float sign = back.w * q.w < 0 ? -1.0f : 1.0f;
    ExpectNear(Vector(back.x * sign, back.y * sign, back.z * sign, back.w * sign), q);
    // 180° about x: trace -1, the largest diagonal element is x's.
    Matrix half(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
    // Here w is 0, so a formula that divides by w would fail.
    QuatFromMatrix(back, half);
    ExpectNear(back, Vector(1, 0, 0, 0));
}

TEST(VecMath, Slerp) {
    const Vector p = QuatFromEuler(0, 0, 0.2f), q = QuatFromEuler(0, 0, 1.4f);
    Vector r;
    QuatSlerp(r, p, q, 0);
    ExpectNear(r, p);
    QuatSlerp(r, p, q, 1);
    ExpectNear(r, q);
    QuatSlerp(r, p, q, 0.5f);
    // Both rotations share an axis, so the angles blend linearly: 0.2 + 0.5 × 1.2 = 0.8.
    ExpectNear(r, QuatFromEuler(0, 0, 0.8f));
    QuatSlerp(r, p, p, 0.3f);  // c = 1: the linear branch
    ExpectNear(r, p);
    Vector minus;
    QuatNegate(minus, q);
    // minus is the same rotation as q with a dot product of -1, so the shortest path never leaves
    // q, even at t = 1.
    for (float t : {0.0f, 0.25f, 1.0f}) {
        QuatSlerpShortest(r, q, minus, t);
        ExpectNear(r, q);
    }
}

TEST(VecMath, LogExpAndSquad) {
    Vector r, e;
    QuatLog(r, Vector(0, 0, 0, 1));
    ExpectNear(r, Vector(0, 0, 0, 0));
    // The zero vector has no axis and a zero angle, so dividing by that angle would give 0/0.
    QuatExp(e, r);
    ExpectNear(e, Vector(0, 0, 0, 1));
    const Vector q = QuatFromEuler(0.3f, 0, 0);
    QuatLog(r, q);
    QuatExp(e, r);
    ExpectNear(e, q);
    // Equal neighbours: both control points are the rotation itself.
    Vector a, b;
    QuatSquadTangents(q, q, q, a, b);
    ExpectNear(a, q);
    ExpectNear(b, q);
    QuatSquad(r, q, a, b, q, 0.4f);
    ExpectNear(r, q);
    Vector inv, prod;
    // The conjugate is divided by the squared length: -2 / 4 = -0.5. A zero quaternion yields
    // zeros instead of a division by zero.
    QuatInverse(inv, Vector(0, 0, 2, 0));
    ExpectNear(inv, Vector(0, 0, -0.5f, 0));
    QuatMultiply(prod, q, inv);
    QuatInverse(inv, Vector(0, 0, 0, 0));
    ExpectNear(inv, Vector(0, 0, 0, 0));
}

}  // namespace

}  // namespace vecmath_test
