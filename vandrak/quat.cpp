/*
 * Converts matrices to quaternions, blends between quaternions and finds the rotation between two
 * vectors. Slerp takes its weights from a table of sine ratios instead of calling sine and
 * arccosine, and SetRotVec2Vec reads the shared sine table.
 */
#include "quat.h"

#include <cmath>

#include "types.h"

#include "MathLib.h"
#include "matrix.h"

namespace MathLib {

constinit const Quat Quat::_identity = {0.0f, 0.0f, 0.0f, 1.0f};

namespace {

struct QuatTableData {
    float v[4161];
};

// Built by the compiler into the program image.
VANDR_CMATH_CONSTEXPR QuatTableData MakeQuatTable() {
    QuatTableData t{};
    for (int c = 0; c < 63; ++c) {
        double theta = std::acos(c / 63.0);
        double s = std::sin(theta);
        for (int k = 0; k < 64; ++k) t.v[64 * c + k] = float(std::sin(k * theta / 63.0) / s);
    }
    // Row 63 stands for θ = 0, where the division by sin θ would fail, so it borrows its
    // neighbour.
    for (int k = 0; k < 64; ++k) t.v[64 * 63 + k] = t.v[64 * 62 + k];
    return t;
}

VANDR_CMATH_TABLE QuatTableData kQuatTable = MakeQuatTable();

// Table entry [c][k]; indices outside the table (the mirrored column -1 at
// t = 1, or a t outside 0..1) read its nearest end, which at t = 1 carries
// weight 0.
float Q(int c, int k) {
    int i = 64 * c + k;
    if (i < 0) i = 0;
    if (i > 4160) i = 4160;
    return kQuatTable.v[i];
}

constexpr int kNext[3] = {1, 2, 0};

}  // namespace

constinit const float (&QuatTable)[4161] = kQuatTable.v;

Quat::Quat(const Matrix& m) {
    float tr = m.m[0][0] + m.m[1][1] + m.m[2][2];
    if (tr >= 0.0f) {
        // The negative root makes w negative or zero: the identity has trace 3, so s = -2 and w =
        // -1.
        float s = -std::sqrt(tr + 1.0f);
        float h = 0.5f / s;
        x = (m.m[1][2] - m.m[2][1]) * h;
        y = (m.m[2][0] - m.m[0][2]) * h;
        z = (m.m[0][1] - m.m[1][0]) * h;
        w = 0.5f * s;
        return;
    }
    // With a negative trace, the largest diagonal element picks the component to solve first,
    // which keeps the root, and so the divisor, away from zero.
    int i = 0;
    if (m.m[0][0] < m.m[1][1]) i = 1;
    if (m.m[i][i] < m.m[2][2]) i = 2;
    int j = kNext[i], k = kNext[j];
    float q[3];
    float s = std::sqrt(m.m[i][i] - (m.m[j][j] + m.m[k][k]) + 1.0f);
    q[i] = 0.5f * s;
    if (s != 0.0f) s = 0.5f / s;
    q[j] = (m.m[i][j] + m.m[j][i]) * s;
    q[k] = (m.m[i][k] + m.m[k][i]) * s;
    x = -q[0];
    y = -q[1];
    z = -q[2];
    w = -((m.m[j][k] - m.m[k][j]) * s);
}

Quat Quat::Slerp(const Quat& to, float t) const {
    float d = Dot(to);
    Quat b = to;
    // A quaternion and its negation are the same rotation, so flipping one end selects the shorter
    // arc.
    if (d < 0.0f) {
        b = -to;
        d = -d;
    }
    float wa, wb;
    // The table serves only d below about 0.9, so D stays under 57, well short of the copied row
    // 63.
    if (1.0f - d > 0.1f) {
        float D = MIN(d * 63.0f, 63.0f);
        int i = FloatToInt(D);
        float f = D - float(i);
        float T = t * 63.0f;
        int j = FloatToInt(T);
        float g = T - float(j);
        wb = (Q(i, j) * (1.0f - g) + Q(i, j + 1) * g) * (1.0f - f) +
             (Q(i + 1, j) * (1.0f - g) + Q(i + 1, j + 1) * g) * f;
        // The weight of this is sin((1 - t)θ) / sin θ, the same table read backward from column
        // 63.
        wa = (Q(i, 63 - j) * (1.0f - g) + Q(i, 62 - j) * g) * (1.0f - f) +
             (Q(i + 1, 63 - j) * (1.0f - g) + Q(i + 1, 62 - j) * g) * f;
    } else {
        wa = 1.0f - t;
        wb = t;
    }
    return *this * wa + b * wb;
}

Quat Quat::SetRotVec2Vec(const Vec4f& from, const Vec4f& to) {
    Vec4f axis = from.Cross(to);
    float len = axis.Length();
    axis = axis / len;
    // Parallel vectors give no axis, and the quotient above goes unused. Their sum tells the cases
    // apart: its squared length is about 4 for equal vectors and 0 for opposite ones.
    if (len < 0.0001f) {
        Vec4f sum = from + to;
        if (sum.LengthSq() > 1.0f)
            *this = {0.0f, 0.0f, 0.0f, 1.0f};
        else
            *this = {1.0f, 0.0f, 0.0f, 0.0f};
        return *this;
    }
    float half = std::acos(from.Dot(to)) * 0.5f;
    // The sine table has 8192 steps per turn, and 0x800 steps ahead is the cosine. Perpendicular
    // vectors give a half angle of π/4, about index 1024.
    int i = FloatToInt(half * (8192.0f / (gPI + gPI)));
    float s = Sine_Table[i & 0x1FFF];
    float c = Sine_Table[(i + 0x800) & 0x1FFF];
    *this = {axis.x * s, axis.y * s, axis.z * s, c};
    return *this;
}

}  // namespace MathLib
