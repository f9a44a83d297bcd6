// Small vector helpers of the collision proxies and simplex bodies.
#pragma once

#include <cmath>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

namespace VXS::fysx::v3 {

inline VxV3d Add(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VxV3d Scale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// a + s b
inline VxV3d AddScaled(const VxV3d& a, const VxV3d& b, float s) {
    return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s};
}
inline float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float LengthSq(const VxV3d& a) { return Dot(a, a); }
inline VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline bool IsZero(const VxV3d& a) { return a.x == 0 && a.y == 0 && a.z == 0; }
// Normalised in place when its length is not 0.
inline void NormaliseIfNonZero(VxV3d& a) {
    const float l = std::sqrt(LengthSq(a));
    if (l != 0) a = Scale(a, 1.0f / l);
}
inline float Component(const VxV3d& a, int axis) { return axis == 0 ? a.x : axis == 1 ? a.y : a.z; }

// p.x right + p.y up + p.z at + pos.
inline VxV3d TransformPoint(const VxV3d& p, const VxMatrix& m) {
    return {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.pos.x,
            p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.pos.y,
            p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.pos.z};
}
inline VxV3d RotateVector(const VxV3d& p, const VxMatrix& m) {
    return {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x, p.x * m.right.y + p.y * m.up.y + p.z * m.at.y,
            p.x * m.right.z + p.y * m.up.z + p.z * m.at.z};
}
// The point in the rigid transform's own coordinates.
inline VxV3d ToLocal(const VxV3d& p, const VxMatrix& m) {
    const VxV3d d = Sub(p, m.pos);
    return {Dot(d, m.right), Dot(d, m.up), Dot(d, m.at)};
}

}  // namespace VXS::fysx::v3
