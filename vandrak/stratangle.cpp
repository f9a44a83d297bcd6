// Angle and vector functions on strat angles. Stand-in.
#include <cmath>

#include "strat.h"

float AngleDiff(float a) {
    a -= 4096.0f * float(int(a / 4096.0f));
    if (a < -2048.0f) return a + 4096.0f;
    if (a >= 2048.0f) return a - 4096.0f;
    return a;
}
float AngleDiff(float from, float to) { return AngleDiff(to - from); }
float TurnToAngle(float, float target, float) { return target; }
float VectorAngY(const MathLib::Vec3f& a, const MathLib::Vec3f& b) {
    return std::atan2(b.x - a.x, b.z - a.z) * 4096.0f / (MathLib::gPI + MathLib::gPI);
}
float VectorAngX(const MathLib::Vec3f&, const MathLib::Vec3f&) { return 0.0f; }
float VectorDistXZ(const MathLib::Vec3f& a, const MathLib::Vec3f& b) {
    return std::sqrt(VectorDistXZQ(a, b));
}
float VectorDistXZQ(const MathLib::Vec3f& a, const MathLib::Vec3f& b) {
    return (b.x - a.x) * (b.x - a.x) + (b.z - a.z) * (b.z - a.z);
}
