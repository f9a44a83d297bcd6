#include "MathLib.h"

#include <cmath>

namespace MathLib {

namespace {

struct SineTableData {
    float v[10240];
};

// Built by the compiler into the program image. Half and whole turns are
// exact zeros (+0.0 and -0.0) rather than the rounding error of sin(π).
constexpr SineTableData MakeSineTable() {
    SineTableData t{};
    for (int i = 0; i < 10240; ++i) t.v[i] = float(std::sin(3.14159265358979323846 * i / 4096.0));
    t.v[4096] = 0.0f;
    t.v[8192] = -0.0f;
    return t;
}

constexpr SineTableData kSineTable = MakeSineTable();

} // namespace

constinit const float (&Sine_Table)[10240] = kSineTable.v;

void Euler<2, 0, 1, 0, 0, 0>::Set(const Matrix& m) {
    double cy = std::sqrt(double(m.m[2][2]) * m.m[2][2] + double(m.m[2][0]) * m.m[2][0]);
    if (cy > 0.0) {
        a0 = float(std::atan2(double(m.m[0][1]), double(m.m[1][1])));
        a1 = float(std::atan2(-double(m.m[2][1]), cy));
        a2 = float(std::atan2(double(m.m[2][0]), double(m.m[2][2])));
    } else {
        a0 = float(std::atan2(-double(m.m[1][0]), double(m.m[0][0])));
        a1 = float(std::atan2(-double(m.m[2][1]), cy));
        a2 = 0.0f;
    }
}

} // namespace MathLib

namespace {

struct ArcTanTableData {
    float v[2000];
};

constexpr ArcTanTableData MakeArcTanTable() {
    ArcTanTableData t{};
    for (int i = 0; i < 2000; ++i) {
        double r = i / 50.0;
        t.v[i] = float(std::atan(r * r));
    }
    return t;
}

constexpr ArcTanTableData kArcTanTable = MakeArcTanTable();

} // namespace

constinit const float (&ArcTanTab)[2000] = kArcTanTable.v;

float fatan2f(float y, float x) {
    constexpr float kHalfPi = 1.57079637f;
    constexpr float kPi = MathLib::gPI;
    if (x >= -0.0001f && x < 0.0001f) return y >= 0.0f ? kHalfPi : -kHalfPi;
    float r = y / x;
    if (r < 0.0f) r = -r;
    float u = std::sqrt(r) * 50.0f;
    // From the table's last entry on the direction is taken as vertical.
    if (u >= 1999.0f) return y >= 0.0f ? kHalfPi : -kHalfPi;
    double fl = std::floor(double(u));
    int i = int(fl);
    float f = float(double(u) - fl);
    float a = ArcTanTab[i] * (1.0f - f) + ArcTanTab[i + 1] * f;
    if (x > 0.0f) return y >= 0.0f ? a : -a;
    return y >= 0.0f ? kPi - a : a - kPi;
}
