/*
 * Implements matrix and quaternion arithmetic for row vectors. Turns by an angle build a small
 * matrix and go through PreMultiply or PostMultiply, which decide whether the turn comes before or
 * after the existing transform. The two inverses work in double and report a singular input with
 * 0, leaving the result untouched. The quaternion splines are stacked: squad runs three slerps,
 * and its tangents come from logarithms and exponentials of unit quaternions. Apart from two
 * constant matrices there is no shared state.
 */
#include "vecmath.h"

#include <cmath>
#include <utility>

namespace {

// Serves twice in QuatSlerp: as the margin above -1 that the cosine must exceed, and as the
// distance from 1 under which the weights turn linear.
constexpr float kEpsilon = 1e-5f;

const Matrix gZero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
const Matrix gIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

// With row vectors a positive angle turns +y towards +z, so the y axis becomes row 1, (0, c, s).
// RotY turns +z towards +x and RotZ turns +x towards +y.
Matrix RotX(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Matrix(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
}
Matrix RotY(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Matrix(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}
Matrix RotZ(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Matrix(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

float Dot4(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Vector Blend(float a, const Vector& p, float b, const Vector& q) {
    return Vector(a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z, a * p.w + b * q.w);
}

}  // namespace

Matrix::Matrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
               float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
    : row{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}} {}

const Matrix& Matrix::Zero() { return gZero; }
const Matrix& Matrix::Identity() { return gIdentity; }

void Matrix::SetIdentity() { *this = gIdentity; }
void Matrix::Clear() { *this = gZero; }

// Scale and shear go as well as the rotation; the translation in row 3 stays.
void Matrix::ResetRotation() {
    row[0] = gIdentity.row[0];
    row[1] = gIdentity.row[1];
    row[2] = gIdentity.row[2];
}

// Replaces the whole matrix, so an earlier rotation or translation is lost. SetTranslation, by
// contrast, touches row 3 alone.
void Matrix::SetScale(float sx, float sy, float sz) {
    *this = Matrix(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
}

void Matrix::SetTranslation(float x, float y, float z) { row[3] = Vector(x, y, z, 1); }

void Matrix::SetRotationEuler(float x, float y, float z) { QuatToMatrix(QuatFromEuler(x, y, z), *this); }

void Matrix::Translate(const Vector& v) {
    Matrix axes = *this;
    axes.row[3] = Vector(0, 0, 0, 0);
    const Vector d = ::Transform(v, axes);
    AddTranslation(d);
}

// The w components are added too, so v.w has to be 0 if row 3 is to keep its w of 1.
void Matrix::AddTranslation(const Vector& v) {
    row[3].x += v.x;
    row[3].y += v.y;
    row[3].z += v.z;
    row[3].w += v.w;
}

// Applied after the existing transform, so the translation row is turned about the origin as well.
// The RotateLocal forms apply the turn first and leave row 3 as it was.
void Matrix::RotateX(float a) { PostMultiply(*this, RotX(a)); }
void Matrix::RotateY(float a) { PostMultiply(*this, RotY(a)); }
void Matrix::RotateZ(float a) { PostMultiply(*this, RotZ(a)); }
void Matrix::RotateLocalX(float a) { PreMultiply(*this, RotX(a)); }
void Matrix::RotateLocalY(float a) { PreMultiply(*this, RotY(a)); }
void Matrix::RotateLocalZ(float a) { PreMultiply(*this, RotZ(a)); }

void Matrix::Multiply(Matrix& r, const Matrix& a, const Matrix& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.row[i][j] = a.row[i][0] * b.row[0][j] + a.row[i][1] * b.row[1][j] + a.row[i][2] * b.row[2][j] +
                          a.row[i][3] * b.row[3][j];
}

void Matrix::PreMultiply(Matrix& m, const Matrix& n) {
    Matrix r;
    Multiply(r, n, m);
    m = r;
}

void Matrix::PostMultiply(Matrix& m, const Matrix& n) {
    Matrix r;
    Multiply(r, m, n);
    m = r;
}

// Reduces a double copy of a to the identity while the same row steps turn inv into the inverse. r
// is written after the last pivot, which is why it may be a and why a failure leaves it alone.
int Matrix::Invert(Matrix& r, const Matrix& a) {
    double m[4][4], inv[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            m[i][j] = a.row[i][j];
            inv[i][j] = i == j ? 1.0 : 0.0;
        }
    int colOf[4] = {0, 1, 2, 3};  // column permutation from full pivoting
    for (int k = 0; k < 4; ++k) {
        int pr = k, pc = k;
        double best = 0.0;
        for (int i = k; i < 4; ++i)
            for (int j = k; j < 4; ++j)
                if (std::fabs(m[i][j]) > best) {
                    best = std::fabs(m[i][j]);
                    pr = i;
                    pc = j;
                }
        // The largest element left is practically zero, so no usable pivot exists and the rank is
        // below 4.
        if (best <= 1e-20) return 0;
        for (int j = 0; j < 4; ++j) {
            std::swap(m[k][j], m[pr][j]);
            std::swap(inv[k][j], inv[pr][j]);
        }
        // Column swaps are not applied to inv but noted in colOf. If the first pivot sits in
        // column 2, colOf[0] becomes 2 and row 0 of inv ends up as row 2 of the result.
        if (pc != k) {
            for (int i = 0; i < 4; ++i) std::swap(m[i][k], m[i][pc]);
            std::swap(colOf[k], colOf[pc]);
        }
        // Copied first, because the loop below turns m[k][k] itself into 1; f below is a copy for
        // the same reason.
        const double p = m[k][k];
        for (int j = 0; j < 4; ++j) {
            m[k][j] /= p;
            inv[k][j] /= p;
        }
        for (int i = 0; i < 4; ++i) {
            if (i == k || m[i][k] == 0.0) continue;
            const double f = m[i][k];
            for (int j = 0; j < 4; ++j) {
                m[i][j] -= f * m[k][j];
                inv[i][j] -= f * inv[k][j];
            }
        }
    }
    // Column swaps of A permute the rows of its inverse.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) r.row[colOf[k]][j] = float(inv[k][j]);
    return 1;
}

// Divides the cofactors of the 3 x 3 part by its determinant. The w column of a is not read and is
// taken to be (0, 0, 0, 1).
int Matrix::InvertAffine(Matrix& r, const Matrix& a) {
    const Vector* m = a.row;
    const double c00 = double(m[1].y) * m[2].z - double(m[1].z) * m[2].y;
    const double c01 = double(m[1].z) * m[2].x - double(m[1].x) * m[2].z;
    const double c02 = double(m[1].x) * m[2].y - double(m[1].y) * m[2].x;
    const double t0 = m[0].x * c00, t1 = m[0].y * c01, t2 = m[0].z * c02;
    const double det = t0 + t1 + t2;
    // pos - neg is the sum of the terms' magnitudes, so the test measures cancellation and not
    // size: a uniform scale of 0.001 has det 1e-9 but a ratio of 1, and is inverted. Testing det
    // for 0 first avoids 0 / 0.
    double pos = 0, neg = 0;
    for (double t : {t0, t1, t2}) (t >= 0 ? pos : neg) += t;
    if (det == 0.0 || std::fabs(det / (pos - neg)) < 1e-15) return 0;
    const double d = 1.0 / det;
    Matrix o;
    o.row[0] = Vector(float(c00 * d), float((double(m[0].z) * m[2].y - double(m[0].y) * m[2].z) * d),
                      float((double(m[0].y) * m[1].z - double(m[0].z) * m[1].y) * d), 0);
    o.row[1] = Vector(float(c01 * d), float((double(m[0].x) * m[2].z - double(m[0].z) * m[2].x) * d),
                      float((double(m[0].z) * m[1].x - double(m[0].x) * m[1].z) * d), 0);
    o.row[2] = Vector(float(c02 * d), float((double(m[0].y) * m[2].x - double(m[0].x) * m[2].y) * d),
                      float((double(m[0].x) * m[1].y - double(m[0].y) * m[1].x) * d), 0);
    // The new translation is the old one, negated and taken through the inverted 3 x 3 part: (5,
    // 0, 0) without rotation gives (-5, 0, 0).
    const Vector& t = m[3];
    o.row[3] = Vector(-(t.x * o.row[0].x + t.y * o.row[1].x + t.z * o.row[2].x),
                      -(t.x * o.row[0].y + t.y * o.row[1].y + t.z * o.row[2].y),
                      -(t.x * o.row[0].z + t.y * o.row[1].z + t.z * o.row[2].z), 1);
    r = o;
    return 1;
}

// Compares element by element with an absolute tolerance. The negated <= makes a NaN count as
// different, even from itself.
bool Matrix::Equals(const Matrix& a, const Matrix& b, float tolerance) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(a.row[i][j] - b.row[i][j]) <= tolerance)) return false;
    return true;
}

Vector Transform(const Vector& p, const Matrix& m) {
    Vector r;
    for (int j = 0; j < 4; ++j)
        r[j] = p.x * m.row[0][j] + p.y * m.row[1][j] + p.z * m.row[2][j] + p.w * m.row[3][j];
    return r;
}

// The product's matrix is the matrix of p times that of q, so with row vectors p turns first. r is
// assigned from a finished temporary and may be p or q.
void QuatMultiply(Vector& r, const Vector& p, const Vector& q) {
    r = Vector(p.y * q.z - p.z * q.y + p.w * q.x + p.x * q.w, p.z * q.x - p.x * q.z + p.w * q.y + p.y * q.w,
               p.x * q.y - p.y * q.x + p.w * q.z + p.z * q.w, p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z);
}

void QuatConjugate(Vector& r, const Vector& q) { r = Vector(-q.x, -q.y, -q.z, q.w); }
void QuatNegate(Vector& r, const Vector& q) { r = Vector(-q.x, -q.y, -q.z, -q.w); }

// For a unit quaternion this equals the conjugate. A zero quaternion divides by 1 and stays zero.
void QuatInverse(Vector& r, const Vector& q) {
    float n = Dot4(q, q);
    if (n == 0.0f) n = 1.0f;
    r = Vector(-q.x / n, -q.y / n, -q.z / n, q.w / n);
}

void QuatScale(Vector& r, const Vector& q, float s) { r = Vector(q.x * s, q.y * s, q.z * s, q.w * s); }
void QuatDivide(Vector& r, const Vector& q, float s) { QuatScale(r, q, 1.0f / s); }
void QuatAdd(Vector& r, const Vector& p, const Vector& q) { r = Blend(1, p, 1, q); }
void QuatSubtract(Vector& r, const Vector& p, const Vector& q) { r = Blend(1, p, -1, q); }

void QuatNormalize(Vector& q) {
    const float n = std::sqrt(Dot4(q, q));
    if (n != 0.0f) QuatScale(q, q, 1.0f / n);
}

// For a unit q, w is the cosine of half the turn, and the result is the axis times that half
// angle, with w 0. A quarter turn about z, (0, 0, 0.7071, 0.7071), gives (0, 0, 0.7854, 0).
void QuatLog(Vector& r, const Vector& q) {
    if (std::fabs(q.w) < 1.0f) {
        const float theta = std::acos(q.w);
        const float s = std::sin(theta);
        if (s > 0.0f) {
            const float k = theta / s;
            r = Vector(k * q.x, k * q.y, k * q.z, 0);
            return;
        }
    }
    // Reached when w is at or beyond 1 in size, where rounding could make acos return NaN. Near
    // the identity theta / sin(theta) tends to 1, so the vector part serves as it is.
    r = Vector(q.x, q.y, q.z, 0);
}

// Undoes QuatLog for unit quaternions; v.w is ignored and a zero vector gives the identity (0, 0,
// 0, 1).
void QuatExp(Vector& r, const Vector& v) {
    const float theta = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const float k = theta > 0.0f ? std::sin(theta) / theta : 1.0f;
    r = Vector(k * v.x, k * v.y, k * v.z, std::cos(theta));
}

void QuatFromMatrix(Vector& q, const Matrix& m) {
    const float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f);
        q.w = s / 2;
        s = 0.5f / s;
        q.x = (m[2][1] - m[1][2]) * s;
        q.y = (m[0][2] - m[2][0]) * s;
        q.z = (m[1][0] - m[0][1]) * s;
        return;
    }
    // With a trace of 0 or less w may be near zero and a poor divisor, so the largest diagonal
    // element picks the component to solve first. The others follow from sums and differences of
    // mirrored elements.
    static constexpr int kNext[3] = {1, 2, 0};
    int i = 0;
    if (m[1][1] > m[0][0]) i = 1;
    if (m[2][2] > m[i][i]) i = 2;
    const int j = kNext[i], k = kNext[j];
    float s = std::sqrt(m[i][i] - (m[j][j] + m[k][k]) + 1.0f);
    q[i] = s / 2;
    if (s != 0.0f) s = 0.5f / s;
    q.w = (m[k][j] - m[j][k]) * s;
    q[j] = (m[i][j] + m[j][i]) * s;
    q[k] = (m[i][k] + m[k][i]) * s;
}

// Expects a unit quaternion. (0, 0, sin(a/2), cos(a/2)) gives row 0 as (cos a, -sin a, 0), which
// is RotZ(-a).
void QuatToMatrix(const Vector& q, Matrix& m) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    m = Matrix(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0,  //
               2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0,  //
               2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0,  //
               0, 0, 0, 1);
}

// The angle x alone gives (0, 0, sin(x/2), cos(x/2)) and z alone gives (sin(z/2), 0, 0, cos(z/2)),
// so x feeds the third component and z the first.
Vector QuatFromEuler(float x, float y, float z) {
    const double cx = std::cos(x / 2.0), sx = std::sin(x / 2.0);
    const double cy = std::cos(y / 2.0), sy = std::sin(y / 2.0);
    const double cz = std::cos(z / 2.0), sz = std::sin(z / 2.0);
    return Vector(float(sz * cy * cx - cz * sy * sx), float(cz * sy * cx + sz * cy * sx),
                  float(cz * cy * sx - sz * sy * cx), float(cz * cy * cx + sz * sy * sx));
}

namespace {
// The weights of p and q for the cosine c of their angle: spherical when
// 1 - c exceeds the threshold, linear otherwise.
void SlerpWeights(float c, float t, float threshold, float* a, float* b) {
    // Near c = 1 the sine in the divisor vanishes. Linear weights shorten the result slightly: at
    // c = 0.99 and t = 0.5 its length is about 0.9975.
    if (1.0f - c > threshold) {
        const float omega = std::acos(c), s = std::sin(omega);
        *a = std::sin((1 - t) * omega) / s;
        *b = std::sin(t * omega) / s;
    } else {
        *a = 1 - t;
        *b = t;
    }
}
}  // namespace

void QuatSlerp(Vector& r, const Vector& p, const Vector& q, float t) {
    const float c = Dot4(p, q);
    // The sign of q is kept, so a negative cosine takes the long way round. Close to -1 the sine
    // would vanish again, hence the limit.
    if (1.0f + c > kEpsilon) {
        float a, b;
        SlerpWeights(c, t, kEpsilon, &a, &b);
        r = Blend(a, p, b, q);
        return;
    }
    const Vector perp(-p.y, -p.x, -p.w, -p.z);
    const float a = std::sin((1 - t) * kMenuPi / 2), b = std::sin(t * kMenuPi / 2);
    r = Blend(a, p, b, perp);
}

void QuatSlerpShortest(Vector& r, const Vector& p, const Vector& q, float t) {
    float c = Dot4(p, q);
    Vector q2 = q;
    // q and -q are the same rotation, so flipping one picks the shorter arc. At t = 1 the result
    // is then -q.
    if (c < 0.0f) {
        c = -c;
        QuatNegate(q2, q);
    }
    float a, b;
    SlerpWeights(c, t, 0.01f, &a, &b);
    r = Blend(a, p, b, q2);
}

// The inner curve has weight 0 at both ends and 0.5 at t = 0.5, so the path meets q1 and q2
// exactly and a and b merely bend it.
void QuatSquad(Vector& r, const Vector& q1, const Vector& a, const Vector& b, const Vector& q2, float t) {
    Vector outer, inner;
    QuatSlerp(outer, q1, q2, t);
    QuatSlerp(inner, a, b, t);
    QuatSlerp(r, outer, inner, 2 * t * (1 - t));
}

// Takes the logarithms of the steps prev to cur and cur to next, and offsets cur by a quarter of
// their difference, one way for outA and the other for outB. Equal steps cancel and both outputs
// equal cur. The keys must be unit length, since conjugates stand in for inverses.
void QuatSquadTangents(const Vector& prev, const Vector& cur, const Vector& next, Vector& outA,
                       Vector& outB) {
    Vector c, t, l0, l1;
    QuatConjugate(c, prev);
    QuatMultiply(t, c, cur);
    QuatLog(l0, t);
    QuatConjugate(c, cur);
    QuatMultiply(t, c, next);
    QuatLog(l1, t);
    Vector d = Blend(0.25f, l0, -0.25f, l1);
    Vector e;
    QuatExp(e, d);
    QuatMultiply(outA, cur, e);
    QuatNegate(d, d);
    QuatExp(e, d);
    QuatMultiply(outB, cur, e);
}
