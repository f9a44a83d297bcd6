// The menu's small maths library: 4-float vectors, 4 x 4 matrices for row
// vectors (p' = p · M, row 3 the translation, A · B applies A first) and unit
// quaternions kept in a Vector as (x, y, z, w). Matrices go unchanged into
// VU1 packets, so their layout is fixed: 16 floats, row 0 first.
#pragma once
#include <cstddef>

struct alignas(16) Vector {
    float x, y, z, w;

    // Deliberately leaves the components as they are.
    Vector() {}
    constexpr Vector(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};
static_assert(sizeof(Vector) == 16 && alignof(Vector) == 16);

struct alignas(16) Matrix {
    Vector row[4];

    Matrix() {}
    Matrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
           float m21, float m22, float m23, float m30, float m31, float m32, float m33);
    Vector& operator[](int i) { return row[i]; }
    const Vector& operator[](int i) const { return row[i]; }

    static const Matrix& Zero();
    static const Matrix& Identity();

    void SetIdentity();
    void Clear();
    void ResetRotation();
    void SetScale(float sx, float sy, float sz);
    void SetTranslation(float x, float y, float z);
    void SetRotationEuler(float x, float y, float z);
    void Translate(const Vector& v);
    void TranslateX(float d) { Translate(Vector(d, 0, 0, 1)); }
    void TranslateY(float d) { Translate(Vector(0, d, 0, 1)); }
    void TranslateZ(float d) { Translate(Vector(0, 0, d, 1)); }
    void AddTranslation(const Vector& v);
    void MoveX(float d) { row[3].x += d; }
    void MoveY(float d) { row[3].y += d; }
    void MoveZ(float d) { row[3].z += d; }
    void RotateX(float a);
    void RotateY(float a);
    void RotateZ(float a);
    void RotateLocalX(float a);
    void RotateLocalY(float a);
    void RotateLocalZ(float a);

    // r := a · b; r must be neither a nor b.
    static void Multiply(Matrix& r, const Matrix& a, const Matrix& b);
    static void PreMultiply(Matrix& m, const Matrix& n);   // m := n · m
    static void PostMultiply(Matrix& m, const Matrix& n);  // m := m · n
    // Gauss-Jordan with full pivoting; 0 when singular. r may be a.
    static int Invert(Matrix& r, const Matrix& a);
    // Inverse of an affine matrix; 0 when its 3 x 3 part is singular.
    static int InvertAffine(Matrix& r, const Matrix& a);
    static bool Equals(const Matrix& a, const Matrix& b, float tolerance);
    friend bool operator==(const Matrix& a, const Matrix& b) { return Equals(a, b, 0.0f); }
};
static_assert(sizeof(Matrix) == 64 && alignof(Matrix) == 16);

// p · m for a point or direction held as a row vector (all four columns).
Vector Transform(const Vector& p, const Matrix& m);

// The π the menu uses: one unit below the float nearest π.
inline constexpr float kMenuPi = 3.1415925f;

void QuatMultiply(Vector& r, const Vector& p, const Vector& q);
void QuatConjugate(Vector& r, const Vector& q);
void QuatNegate(Vector& r, const Vector& q);
void QuatInverse(Vector& r, const Vector& q);
void QuatScale(Vector& r, const Vector& q, float s);
void QuatDivide(Vector& r, const Vector& q, float s);
void QuatAdd(Vector& r, const Vector& p, const Vector& q);
void QuatSubtract(Vector& r, const Vector& p, const Vector& q);
void QuatNormalize(Vector& q);
void QuatLog(Vector& r, const Vector& q);
void QuatExp(Vector& r, const Vector& v);
void QuatFromMatrix(Vector& q, const Matrix& m);
void QuatToMatrix(const Vector& q, Matrix& m);
// The quaternion of Euler angles x, y, z (radians), computed in double.
Vector QuatFromEuler(float x, float y, float z);
void QuatSlerp(Vector& r, const Vector& p, const Vector& q, float t);
void QuatSlerpShortest(Vector& r, const Vector& p, const Vector& q, float t);
void QuatSquad(Vector& r, const Vector& q1, const Vector& a, const Vector& b, const Vector& q2, float t);
void QuatSquadTangents(const Vector& prev, const Vector& cur, const Vector& next, Vector& outA, Vector& outB);
