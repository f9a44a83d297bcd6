// Small vector helpers shared by the hero's pose sources.
#pragma once

#include <cmath>

#include "plcore/vxtypes.h"

namespace VXS::MG::posemath {

inline VxV3d Add(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VxV3d Scale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const VxV3d& a) { return std::sqrt(Dot(a, a)); }
// Unit length when the length is not 0, else as it was.
inline VxV3d Normalised(const VxV3d& a) {
    const float l = Length(a);
    return l != 0 ? Scale(a, 1.0f / l) : a;
}
inline float Clamp1(float c) { return c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c); }
inline float ClampedAcos(float c) { return std::acos(Clamp1(c)); }
// The angle between two vectors; 0 when either has no length.
inline float AngleBetween(const VxV3d& a, const VxV3d& b) {
    const float l = Length(a) * Length(b);
    return l != 0 ? ClampedAcos(Dot(a, b) / l) : 0.0f;
}

constexpr float kPosePi = 3.1415927f;
constexpr float kPoseTwoPi = 6.2831855f;
constexpr float kPoseDegrees = 180.0f / kPosePi;

}  // namespace VXS::MG::posemath
