/*
 * Wraps angle differences, builds the bounded turn on them, and derives yaw and pitch by scaling
 * arctangents from radians to angle units.
 */
#include "stratangle.h"

#include <cmath>

namespace {

// Radians to angle units.
constexpr float kRadToAngle = 4096.0f / (MathLib::gPI + MathLib::gPI);

}  // namespace

float AngleDiff(float a) {
    // Truncation leaves a remainder strictly between -4096 and 4096, so one correction is enough:
    // 5000 gives 904 and -3000 gives 1096.
    float n = std::trunc(a / 4096.0f);
    a -= 4096.0f * n;
    if (a < -2048.0f) return a + 4096.0f;
    if (a >= 2048.0f) return a - 4096.0f;
    return a;
}

float AngleDiff(float from, float to) { return AngleDiff(to - from); }

float TurnToAngle(float current, float target, float step) {
    float s = std::fabs(step);
    if (s >= 2048.0f) return target;
    float d = AngleDiff(current, target);
    // From 4090 to 10, d is 16: a step of 8 gives 4098, a step of 32 returns 10 itself.
    if (s <= d) return current + s;
    if (d <= -s) return current - s;
    return target;
}

float VectorAngY(const MathLib::Vec3f& from, const MathLib::Vec3f& to) {
    return fatan2f(to.x - from.x, to.z - from.z) * kRadToAngle;
}

float VectorAngX(const MathLib::Vec3f& from, const MathLib::Vec3f& to) {
    float a = fatan2f(to.y - from.y, VectorDistXZ(from, to)) * kRadToAngle;
    if (a >= 2048.0f) a -= 4096.0f;
    return a;
}

float VectorDistXZQ(const MathLib::Vec3f& a, const MathLib::Vec3f& b) {
    float dx = b.x - a.x, dz = b.z - a.z;
    return dx * dx + dz * dz;
}

float VectorDistXZ(const MathLib::Vec3f& a, const MathLib::Vec3f& b) {
    return std::sqrt(VectorDistXZQ(a, b));
}
