// 4x4 matrix of the maths library, stored row by row: m[r][c]. Rows 0-2 are
// the basis, row 3 the translation (x, y, z, 1). Vectors are row vectors
// multiplied on the left (p' = p·M), so A·B applies A first; a rotation by a
// positive angle turns the other two axes by the right-hand rule.
#pragma once
#include "vector.h"

namespace MathLib {

struct Quat;

struct alignas(16) Matrix {
    float m[4][4];

    Matrix() = default;
    constexpr Matrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                     float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
        : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}} {}
    constexpr Matrix(const Vec4f& r0, const Vec4f& r1, const Vec4f& r2, const Vec4f& r3)
        : m{{r0.x, r0.y, r0.z, r0.w},
            {r1.x, r1.y, r1.z, r1.w},
            {r2.x, r2.y, r2.z, r2.w},
            {r3.x, r3.y, r3.z, r3.w}} {}

    // Rotation by `angle` radians about the unit `axis`; row 3 := translation.
    Matrix(const Vec4f& axis, float angle, const Vec4f& translation);
    // Rotation from three angles: a point turns about x by -a, then about y by
    // -b, then about z by -c; row 3 := translation.
    Matrix(float a, float b, float c, const Vec4f& translation);
    // Rotation of the unit quaternion q, then translation (w = 1 for a Vec3f).
    Matrix(const Quat& q, const Vec3f& t);
    Matrix(const Quat& q, const Vec4f& t);

    Vec4f GetRow(int r) const { return {m[r][0], m[r][1], m[r][2], m[r][3]}; }
    void SetRow(int r, const Vec4f& v) {
        m[r][0] = v.x;
        m[r][1] = v.y;
        m[r][2] = v.z;
        m[r][3] = v.w;
    }

    Matrix operator*(const Matrix& b) const {
        Matrix r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r.m[i][j] =
                    m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j] + m[i][3] * b.m[3][j];
        return r;
    }
    Matrix Transpose() const {
        Matrix r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r.m[i][j] = m[j][i];
        return r;
    }

    // Writes the rotation of q into m[0..2][0..2] and nothing else.
    void Set3X3FromQuaternion(const Quat& q);
    // Makes the basis rows orthonormal (row 0 keeps its direction, row 1 its
    // plane) and returns a copy; column 3 of rows 0-2 and row 3 are kept.
    Matrix Orthonormalize();
    // Inverse of a matrix whose basis is orthonormal.
    Matrix OrthonormalInverse() const;
    // The adjugate (transposed cofactors) of the full 4x4 matrix.
    Matrix ReturnAdjoint() const;
    // Inverts in place; a singular matrix (determinant exactly 0) is left as it is.
    Matrix& SelfInvert();

    static const Matrix _identity;
    static const Matrix _zero;
};
static_assert(sizeof(Matrix) == 64 && alignof(Matrix) == 16);

// A transform followed by its inverse.
struct XfmAndInv {
    Matrix xfm;
    Matrix inv;

    static const XfmAndInv _identity;
};
static_assert(sizeof(XfmAndInv) == 128);

}  // namespace MathLib
