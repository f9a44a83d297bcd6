// Vector helpers and the polygon clip shared by the probe files.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "hero/heroprobe.h"

namespace VXS::hero::probe {

inline VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VxV3d Add(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VxV3d Scale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// a + t (b - a)
inline VxV3d Lerp(const VxV3d& a, const VxV3d& b, float t) { return Add(a, Scale(Sub(b, a), t)); }
// The vector divided by its length; a zero vector stays zero.
inline VxV3d Normalised(const VxV3d& v) {
    const float l = std::sqrt(Dot(v, v));
    return l != 0 ? Scale(v, 1.0f / l) : v;
}
inline float Axis(const VxV3d& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The world direction of a local one (rotation only).
inline VxV3d ToWorldDir(const HeroProbe* p, const VxV3d& v) {
    return Add(Add(Scale(p->right, v.x), Scale(p->up, v.y)), Scale(p->at, v.z));
}
inline VxV3d ToWorldPoint(const HeroProbe* p, const VxV3d& v) { return Add(p->pos, ToWorldDir(p, v)); }

// One slab pass of the polygon clip: the `n` corners of `in` (taken
// cyclically) against lo <= coordinate `axis` <= hi. At most `capacity`
// corners are written to `out`; the count is returned.
int32_t ClipPolygonToSlab(VxV3d* out, int32_t capacity, const VxV3d* in, int32_t n, int axis, float lo,
                          float hi);

// The frame rows of a matrix as a probe's.
inline void SetProbeFrame(HeroProbe* p, const VxMatrix* m) {
    p->right = m->right;
    p->up = m->up;
    p->at = m->at;
    p->pos = m->pos;
}

}  // namespace VXS::hero::probe
