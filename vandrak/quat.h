// Quaternion of the maths library, w last. A unit quaternion
// (axis·sin(θ/2), cos(θ/2)) turns by θ about the axis, in the same sense as
// the axis-angle matrix.
#pragma once
#include "vector.h"

namespace MathLib {

struct Matrix;

struct alignas(16) Quat {
    float x, y, z, w;

    Quat() = default;
    constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // The rotation of m's basis. The result is the negation of the usual
    // choice (w <= 0 when the trace is not negative); it is the same rotation.
    explicit Quat(const Matrix& m);

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    Quat operator+(const Quat& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    Quat operator-() const { return {-x, -y, -z, -w}; }
    Quat operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    float Dot(const Quat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }

    // Spherical blend from this (t = 0) to `to` (t = 1) along the shorter arc,
    // with weights from QuatTable; near quaternions blend linearly. The
    // result is not normalised.
    Quat Slerp(const Quat& to, float t) const;
    // Sets this to the rotation turning unit `from` onto unit `to` and
    // returns a copy.
    Quat SetRotVec2Vec(const Vec4f& from, const Vec4f& to);

    static const Quat _identity;
};
static_assert(sizeof(Quat) == 16);

// Slerp weights: entry [c][k] (index 64c + k) = sin(k·θ/63) / sin θ with
// θ = arccos(c/63) for c = 0..62; row 63 repeats row 62; row 64 and the
// trailing entry are 0.
extern const float (&QuatTable)[4161];

}  // namespace MathLib
