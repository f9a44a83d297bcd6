// Fixed-size float vectors of the maths library. Vec4f is one 16-byte
// quadword, the shape of a vector-unit register; Vec3f packs at 12 bytes.
#pragma once
#include <cmath>

namespace MathLib {

struct Matrix;

struct Vec2f {
    float x, y;

    Vec2f() = default;
    constexpr Vec2f(float x_, float y_) : x(x_), y(y_) {}

    Vec2f operator+(const Vec2f& o) const { return {x + o.x, y + o.y}; }
    Vec2f operator-(const Vec2f& o) const { return {x - o.x, y - o.y}; }
    Vec2f operator*(float s) const { return {x * s, y * s}; }
    float Dot(const Vec2f& o) const { return x * o.x + y * o.y; }
    float Length() const { return std::sqrt(Dot(*this)); }

    // True when any component is NaN.
    bool IsNan() const;
};

struct Vec3f {
    float x, y, z;

    Vec3f() = default;
    constexpr Vec3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    Vec3f operator+(const Vec3f& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3f operator-(const Vec3f& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3f operator-() const { return {-x, -y, -z}; }
    Vec3f operator*(float s) const { return {x * s, y * s, z * s}; }
    Vec3f operator/(float s) const { return *this * (1.0f / s); }
    Vec3f& operator+=(const Vec3f& o) { return *this = *this + o; }
    Vec3f& operator-=(const Vec3f& o) { return *this = *this - o; }
    Vec3f& operator*=(float s) { return *this = *this * s; }

    float Dot(const Vec3f& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3f Cross(const Vec3f& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float LengthSq() const { return Dot(*this); }
    float Length() const { return std::sqrt(LengthSq()); }
    Vec3f Normalised() const { return *this * (1.0f / Length()); }

    // The point p·M (w taken as 1) and the direction p·M (w taken as 0).
    Vec3f TransformPoint(const Matrix& m) const;
    Vec3f TransformVector(const Matrix& m) const;

    // True when any component is NaN.
    bool IsNan() const;
};
static_assert(sizeof(Vec3f) == 12);

struct alignas(16) Vec4f {
    float x, y, z, w;

    Vec4f() = default;
    constexpr Vec4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Vec4f(const Vec3f& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    Vec3f XYZ() const { return {x, y, z}; }

    Vec4f operator+(const Vec4f& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    Vec4f operator-(const Vec4f& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    Vec4f operator-() const { return {-x, -y, -z, -w}; }
    Vec4f operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    Vec4f operator/(float s) const { return *this * (1.0f / s); }
    Vec4f& operator+=(const Vec4f& o) { return *this = *this + o; }
    Vec4f& operator-=(const Vec4f& o) { return *this = *this - o; }
    Vec4f& operator*=(float s) { return *this = *this * s; }

    // Dot product and length over all four components.
    float Dot(const Vec4f& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    float LengthSq() const { return Dot(*this); }
    float Length() const { return std::sqrt(LengthSq()); }
    // Cross product of the xyz parts; w of the result is 0.
    Vec4f Cross(const Vec4f& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x, 0.0f};
    }

    // The row vector times m over all four components.
    Vec4f operator*(const Matrix& m) const;

    // Bit-pattern constants for masked vector arithmetic.
    static const Vec4f _fabs_mask;        // 0x7FFFFFFF in each word
    static const Vec4f _fneg_mask;        // 0x80000000 in each word
    static const Vec4f _three;            // (3, 3, 3, 3)
    static const Vec4f _half;             // (0.5, 0.5, 0.5, 0.5)
    static const Vec4f _xyzw_eq_zero[4];  // all bits but component i's
    static const Vec4f _sign_sel[16];     // component j is -1 where bit j of n is set
};
static_assert(sizeof(Vec4f) == 16 && alignof(Vec4f) == 16);

}  // namespace MathLib
