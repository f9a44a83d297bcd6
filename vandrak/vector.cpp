/*
 * Defines the shared vector constants and the vector operations that need the full Matrix type.
 * Vectors are rows multiplied from the left, so each result component sums one matrix column and
 * row 3 supplies the translation.
 */
#include "vector.h"

#include <bit>
#include <cstdint>

#include "matrix.h"

namespace MathLib {

namespace {

// Builds a vector from raw bits. The all-ones and 0x7FFFFFFF words are NaNs when read as floats,
// so such masks are for bitwise use, not arithmetic or comparison.
constexpr Vec4f Words(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return {std::bit_cast<float>(a), std::bit_cast<float>(b), std::bit_cast<float>(c),
            std::bit_cast<float>(d)};
}

// Bits 0 to 3 of n negate x, y, z and w: n = 5 gives (-1, 1, -1, 1).
constexpr Vec4f SignSel(int n) {
    return {(n & 1) ? -1.0f : 1.0f, (n & 2) ? -1.0f : 1.0f, (n & 4) ? -1.0f : 1.0f, (n & 8) ? -1.0f : 1.0f};
}

}  // namespace

// constinit fixes these constants before dynamic initialisers run, so start-up code elsewhere can
// read them.
constinit const Vec4f Vec4f::_fabs_mask = Words(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF);
constinit const Vec4f Vec4f::_fneg_mask = Words(0x80000000, 0x80000000, 0x80000000, 0x80000000);
constinit const Vec4f Vec4f::_three = {3.0f, 3.0f, 3.0f, 3.0f};
constinit const Vec4f Vec4f::_half = {0.5f, 0.5f, 0.5f, 0.5f};
constinit const Vec4f Vec4f::_xyzw_eq_zero[4] = {
    Words(0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
    Words(0xFFFFFFFF, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF),
    Words(0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF),
    Words(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000),
};
constinit const Vec4f Vec4f::_sign_sel[16] = {
    SignSel(0), SignSel(1), SignSel(2),  SignSel(3),  SignSel(4),  SignSel(5),  SignSel(6),  SignSel(7),
    SignSel(8), SignSel(9), SignSel(10), SignSel(11), SignSel(12), SignSel(13), SignSel(14), SignSel(15),
};

bool Vec2f::IsNan() const { return std::isnan(double(x)) || std::isnan(double(y)); }

bool Vec3f::IsNan() const { return std::isnan(double(x)) || std::isnan(double(y)) || std::isnan(double(z)); }

// The result is not divided by w, so a projecting matrix needs the Vec4f product instead.
Vec3f Vec3f::TransformPoint(const Matrix& m) const {
    return {x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
            x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
            x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2]};
}

Vec3f Vec3f::TransformVector(const Matrix& m) const {
    return {x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0], x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1],
            x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2]};
}

Vec4f Vec4f::operator*(const Matrix& m) const {
    Vec4f r;
    for (int c = 0; c < 4; ++c) r[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + w * m.m[3][c];
    return r;
}

}  // namespace MathLib
