/*
 * Builds rotation matrices from an axis, three angles or a quaternion, and repairs and inverts
 * matrices. The quaternion paths share QuatBasis, which fills only the 3x3 part, so the
 * constructors add column 3 and the translation row themselves. SelfInvert gets both its
 * determinant and its result from ReturnAdjoint, while OrthonormalInverse takes a shorter route
 * that holds only for an orthonormal basis.
 */
#include "matrix.h"

#include "MathLib.h"
#include "quat.h"

namespace MathLib {

// constinit has these constants ready before any dynamic initialisation runs, so other static
// objects may use them in their constructors.
constinit const Matrix Matrix::_identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constinit const Matrix Matrix::_zero = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constinit const XfmAndInv XfmAndInv::_identity = {
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
};

namespace {

// Expects a unit quaternion; another length gives a basis that is not a rotation. For q = (0, 0,
// 0.7071, 0.7071), row 0 comes out as about (0, 1, 0): a quarter turn taking x to y.
void QuatBasis(Matrix& r, const Quat& q) {
    float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    r.m[0][0] = 1.0f - (q.y * y2 + q.z * z2);
    r.m[0][1] = q.x * y2 + q.w * z2;
    r.m[0][2] = q.x * z2 - q.w * y2;
    r.m[1][0] = q.x * y2 - q.w * z2;
    r.m[1][1] = 1.0f - (q.x * x2 + q.z * z2);
    r.m[1][2] = q.y * z2 + q.w * x2;
    r.m[2][0] = q.x * z2 + q.w * y2;
    r.m[2][1] = q.y * z2 - q.w * x2;
    r.m[2][2] = 1.0f - (q.x * x2 + q.y * y2);
}

// Determinant of the 3x3 minor of a without row r and column c.
float Minor(const Matrix& a, int r, int c) {
    // Lists the three rows and columns that remain, so e() can address the minor as a plain 3x3.
    // Leaving out row 1 gives rows 0, 2, 3.
    int rows[3], cols[3];
    for (int i = 0, n = 0; i < 4; ++i)
        if (i != r) rows[n++] = i;
    for (int i = 0, n = 0; i < 4; ++i)
        if (i != c) cols[n++] = i;
    auto e = [&](int i, int j) { return a.m[rows[i]][cols[j]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

}  // namespace

Matrix::Matrix(const Vec4f& axis, float angle, const Vec4f& translation) {
    float s = TableSin(angle), c = TableCos(angle), k = 1.0f - c;
    float x = axis.x, y = axis.y, z = axis.z;
    // For axis (0, 0, 1) and a quarter turn, s is about 1 and c about 0, so row 0 is about (0, 1,
    // 0) and row 1 about (-1, 0, 0).
    SetRow(0, {k * x * x + c, k * x * y + s * z, k * x * z - s * y, 0.0f});
    SetRow(1, {k * x * y - s * z, k * y * y + c, k * y * z + s * x, 0.0f});
    SetRow(2, {k * x * z + s * y, k * y * z - s * x, k * z * z + c, 0.0f});
    // All four components are copied, so the caller's w ends up in m[3][3].
    SetRow(3, translation);
}

Matrix::Matrix(float a, float b, float c, const Vec4f& translation) {
    float sa = TableSin(a), ca = TableCos(a);
    float sb = TableSin(b), cb = TableCos(b);
    float sc = TableSin(c), cc = TableCos(c);
    // With a = b = 0 and c a quarter turn, row 0 is about (0, -1, 0), which shows the negative
    // sense of the angles.
    SetRow(0, {cb * cc, -cb * sc, sb, 0.0f});
    SetRow(1, {sa * sb * cc + ca * sc, ca * cc - sa * sb * sc, -sa * cb, 0.0f});
    SetRow(2, {sa * sc - ca * sb * cc, ca * sb * sc + sa * cc, ca * cb, 0.0f});
    SetRow(3, translation);
}

Matrix::Matrix(const Quat& q, const Vec3f& t) {
    QuatBasis(*this, q);
    m[0][3] = m[1][3] = m[2][3] = 0.0f;
    SetRow(3, {t, 1.0f});
}

Matrix::Matrix(const Quat& q, const Vec4f& t) {
    QuatBasis(*this, q);
    m[0][3] = m[1][3] = m[2][3] = 0.0f;
    SetRow(3, t);
}

void Matrix::Set3X3FromQuaternion(const Quat& q) { QuatBasis(*this, q); }

Matrix Matrix::Orthonormalize() {
    // SetRow writes whole rows, so column 3 is saved here and put back at the end.
    float w0 = m[0][3], w1 = m[1][3], w2 = m[2][3];
    Vec4f r0 = GetRow(0), r1 = GetRow(1);
    // Rows 0 and 1 must be non-zero and not parallel, because their lengths and that of their
    // cross product are divisors.
    r0 = r0 / r0.Length();
    r1 = r1 / r1.Length();
    // The cross product of two unit rows is unit only when they are
    // perpendicular: normalise it so the basis comes out orthonormal.
    Vec4f r2 = r0.Cross(r1);
    r2 = r2 / r2.Length();
    // r2 x r0 gives a right-handed basis. The old row 2 is never read, so a mirrored basis does
    // not stay mirrored.
    r1 = r2.Cross(r0);
    SetRow(0, r0);
    SetRow(1, r1);
    SetRow(2, r2);
    m[0][3] = w0;
    m[1][3] = w1;
    m[2][3] = w2;
    return *this;
}

Matrix Matrix::OrthonormalInverse() const {
    Matrix r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r.m[i][j] = m[j][i];
        r.m[i][3] = 0.0f;
    }
    Vec4f t = GetRow(3);
    // From p' = p·R + t follows p = (p' - t)·Rᵀ, so each new translation component is minus t
    // along one old row.
    r.SetRow(3, {-t.Dot(GetRow(0)), -t.Dot(GetRow(1)), -t.Dot(GetRow(2)), 1.0f});
    return r;
}

Matrix Matrix::ReturnAdjoint() const {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float cof = Minor(*this, i, j);
            // Writing to [j][i] does the transpose; the sign alternates like a chessboard.
            r.m[j][i] = ((i + j) & 1) ? -cof : cof;
        }
    return r;
}

Matrix& Matrix::SelfInvert() {
    // Worked out in full before m is overwritten, since every entry depends on many of the old
    // ones.
    Matrix adj = ReturnAdjoint();
    // Cofactor expansion along row 0: the cofactor of m[0][j] is adj[j][0].
    float det = m[0][0] * adj.m[0][0] + m[0][1] * adj.m[1][0] + m[0][2] * adj.m[2][0] + m[0][3] * adj.m[3][0];
    if (det == 0.0f) return *this;
    // For twice the identity, det is 16 and the adjugate's diagonal is 8, giving 0.5.
    float inv = 1.0f / det;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = adj.m[i][j] * inv;
    return *this;
}

}  // namespace MathLib
