/*
 * Converts bone poses between matrices, compact animation keys and quaternion-plus-position form,
 * and blends them. A key is rescaled to floats when a Transform is built from it, BlendTo moves
 * that pose toward another through the two Interpolate overloads, and GetMatrix writes the result
 * out.
 */
#include "transform.h"

#include <bit>

namespace DOZU {

namespace {
// 1/32767 and 1/1024 as the key decoder's constants.
const float kOrientationXYZScale = std::bit_cast<float>(0x38000100u);
// Ten fractional bits give w a wider range than x, y and z: 1024 decodes to 1.0, and an i16
// reaches about ±32.
const float kOrientationWScale = std::bit_cast<float>(0x3A800000u);
}  // namespace

const float movementOffsetScale = std::bit_cast<float>(0x41400000u);

AnimationTransformPool gATPool;

// mTop is declared before mBase and so initialised first; the body can set it only once mBase
// exists.
AnimationTransformPool::AnimationTransformPool() : mTop(nullptr), mBase(new AnimationTransform[kCapacity]) {
    mTop = mBase + kCapacity;
}

AnimationTransformPool::~AnimationTransformPool() { delete[] mBase; }

Orientation Interpolate(const Orientation& a, const Orientation& b, float t) { return a.Slerp(b, t); }

Position Interpolate(const Position& a, const Position& b, float t) {
    float s = 1.0f - t;
    return {a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t};
}

// scale must not be zero. GetMatrix with the same scale restores the translation.
Transform::Transform(const OMatrix& m, float scale) : mOrientation(MathLib::Quat(m)) {
    float inv = 1.0f / scale;
    mPosition = {m.m[3][0] * inv, m.m[3][1] * inv, m.m[3][2] * inv};
}

Transform::Transform(const AnimationOrientation& o, const AnimationPosition& p)
    : mOrientation(float(o.x) * kOrientationXYZScale, float(o.y) * kOrientationXYZScale,
                   float(o.z) * kOrientationXYZScale, float(o.w) * kOrientationWScale),
      mPosition{p.x, p.y, p.z} {}

void Transform::GetMatrix(OMatrix* out, float scale) const {
    if (!out) return;
    *out = MathLib::Matrix(mOrientation,
                           MathLib::Vec3f(mPosition.x * scale, mPosition.y * scale, mPosition.z * scale));
}

void Transform::BlendTo(const Transform& other, float t) {
    mOrientation = Interpolate(mOrientation, other.mOrientation, t);
    mPosition = Interpolate(mPosition, other.mPosition, t);
}

void Transform::MovementScale(float s) {
    if (s == 1.0f) return;
    if (s == 0.0f) {
        // Scaling w by 0 would leave x, y and z in place, a half turn instead of no rotation, so
        // the identity is written out.
        mOrientation = Orientation(0.0f, 0.0f, 0.0f, 1.0f);
        mPosition = {0.0f, 0.0f, 0.0f};
        return;
    }
    mOrientation.w *= s;
    mPosition.x *= s;
    mPosition.y *= s;
    mPosition.z *= s;
}

}  // namespace DOZU
