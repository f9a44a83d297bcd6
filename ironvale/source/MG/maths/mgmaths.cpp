// The game's shared maths helpers.
#include "mgmaths.h"

#include <cmath>
#include <cstring>
#include <utility>

uint32_t Crc32Table[256];
int32_t UnitRandomSeed = 12345;
// Stays zero until InitMathTables runs, unlike the CRC table and the identity matrix, which are
// built during static initialisation.
uint32_t InvSqrtTable[32];
VxMatrix IdentityMatrix;

namespace {

// Ready before main, so that names hashed by later static initialisers
// see the whole table.
struct StaticTables {
    StaticTables() {
        Crc32BuildTable(Crc32Table);
        IdentityMatrix = VxMatrix{};
        IdentityMatrix.right.x = 1.0f;
        IdentityMatrix.up.y = 1.0f;
        IdentityMatrix.at.z = 1.0f;
    }
} staticTables;

// Float magnitudes compared as their bit patterns without the sign.
uint32_t MagnitudeKey(float v) { return std::bit_cast<uint32_t>(v) << 1; }

// Scaled-partial-pivoting order over the first `cols` columns of each
// `stride`-wide row, chosen once on the input values. Returns false for a
// zero row when `checkZero` is set.
bool PivotOrder(int n, const float* a, int stride, int cols, bool checkZero, int* perm) {
    // Room for four rows, so callers limit n to 4 before calling.
    float scale[4];
    for (int j = 0; j < n; ++j) {
        perm[j] = j;
        float big = 0.0f;
        for (int c = 0; c < cols; ++c) {
            // The largest entry is kept with its sign, which is harmless because the comparisons
            // below ignore signs.
            if (std::fabs(a[j * stride + c]) >= std::fabs(big)) big = a[j * stride + c];
        }
        if (checkZero && big == 0.0f) return false;
        // Without checkZero a zero row gets an infinite scale. Its products are then NaN, whose
        // key ranks high, and the solver stops at the zero pivot.
        scale[j] = 1.0f / big;
    }
    for (int k = 0; k < n - 1; ++k) {
        // Compares entries relative to their row's largest. For rows {1, 100} and {1, 1} the first
        // column gives 0.01 against 1, so the order becomes {1, 0}. Only perm changes; the rows
        // stay in place and are not reduced here, so the solvers still test each pivot for zero.
        uint32_t best = MagnitudeKey(a[perm[k] * stride + k] * scale[perm[k]]);
        for (int i = k + 1; i < n; ++i) {
            const uint32_t v = MagnitudeKey(a[perm[i] * stride + k] * scale[perm[i]]);
            if (v > best) {
                const int t = perm[k];
                perm[k] = perm[i];
                perm[i] = t;
                best = v;
            }
        }
    }
    return true;
}

VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector is left as it is, so degenerate input gives zeros instead of NaN.
void Normalise(VxV3d& v) {
    const float len = std::sqrt(Dot(v, v));
    if (len == 0.0f) return;
    v.x /= len;
    v.y /= len;
    v.z /= len;
}

// Expects a unit quaternion and writes only the upper 3 x 3 part, for row vectors: each row is the
// image of one axis. A quarter turn about z (z = w = 0.7071) gives row 0 = (0, 1, 0).
void SetRotation(MgMatrix4& m, const VtQuat& q) {
    const float x = q.imag.x, y = q.imag.y, z = q.imag.z, w = q.real;
    m[0][0] = 1.0f - 2.0f * (y * y + z * z);
    m[0][1] = 2.0f * (x * y + z * w);
    m[0][2] = 2.0f * (x * z - y * w);
    m[1][0] = 2.0f * (x * y - z * w);
    m[1][1] = 1.0f - 2.0f * (x * x + z * z);
    m[1][2] = 2.0f * (y * z + x * w);
    m[2][0] = 2.0f * (x * z + y * w);
    m[2][1] = 2.0f * (y * z - x * w);
    m[2][2] = 1.0f - 2.0f * (x * x + y * y);
}

void SetRow(MgMatrix4& m, int row, const VxV3d& v, float w) {
    m[row][0] = v.x;
    m[row][1] = v.y;
    m[row][2] = v.z;
    m[row][3] = w;
}

}  // namespace

uint32_t* Crc32BuildTable(uint32_t* table) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        // Bit-reflected CRC-32, lowest bit first. Entry 128 shifts down to 1 in seven steps, and
        // the eighth leaves the polynomial itself, 0xEDB88320.
        for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        table[i] = v;
    }
    return table;
}

// The start value goes in and the result comes out without any inversion, so a result can be
// passed as the start of the next block. Zero length returns the start unchanged.
uint32_t Crc32Update(const uint32_t* table, const void* bytes, uint32_t length, uint32_t start) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t h = start;
    for (uint32_t i = 0; i < length; ++i) h = table[(p[i] ^ h) & 0xFF] ^ (h >> 8);
    return h;
}

uint32_t Crc32String(const uint32_t* table, const char* text, uint32_t start) {
    return Crc32Update(table, text, static_cast<uint32_t>(std::strlen(text)), start);
}

// Works on the magnitude, so -4 gives 0.5 like 4, and zero gives 0 instead of infinity.
float InvSqrtExact(float x) {
    if (x == 0.0f) return 0.0f;
    return 1.0f / static_cast<float>(std::sqrt(std::fabs(static_cast<double>(x))));
}

void InitMathTables() {
    UnitRandomSeed = 12345;
    for (uint32_t i = 0; i < 32; ++i) {
        // The 32 entries split [0.5, 2) by the lowest exponent bit and the top four mantissa bits:
        // 0 to 15 cover [0.5, 1), 16 to 31 cover [1, 2). Entry 0 runs from 0.5 to just under
        // 0.53125.
        const float lo = std::bit_cast<float>(0x3F000000u | (i << 19));
        const float hi = std::bit_cast<float>(0x3F000000u | (((i + 1) << 19) - 1));
        // Entry 16 starts at exactly 1. It is the one entry with bit 23 set, which the mask below
        // clears in the others, so code reading the table must expect a carry into the exponent.
        if (lo == 1.0f) {
            InvSqrtTable[i] = 0x00800000u;
            continue;
        }
        // The mean of the values at both ends stands for the whole interval; only its mantissa is
        // stored.
        const float mid = 0.5f * (InvSqrtExact(lo) + InvSqrtExact(hi));
        InvSqrtTable[i] = std::bit_cast<uint32_t>(mid) & 0x007FFFFFu;
    }
}

int SolveQuadratic(float* root0, float* root1, float a, float b, float c) {
    // Linear case: both outputs get the same root. b must not be zero as well, or the division has
    // no finite result.
    if (a == 0.0f) {
        *root0 = *root1 = -c / b;
        return 1;
    }
    const float d = b * b - 4.0f * a * c;
    const float inv = 1.0f / (a + a);
    if (d > 0.0f) {
        const float s = std::sqrt(d);
        float r0 = (-b - s) * inv, r1 = (s - b) * inv;
        // A negative a reverses the order. For -1, 3, -2 the formula gives 2 then 1, and the swap
        // returns 1 and 2.
        if (r1 < r0) std::swap(r0, r1);
        *root0 = r0;
        *root1 = r1;
        return 2;
    }
    // One double root, or none: callers (throw arcs) take the vertex as the
    // nearest approach, so the single value is given in both cases.
    *root0 = *root1 = -b * inv;
    return 1;
}

// Gaussian elimination on a, repeated on an identity matrix that becomes the inverse. The contents
// of a are used up. A return of 0 means a bad size, a zero row or a zero pivot, and inverse then
// holds no usable result.
int InvertMatrixN(int n, float* a, float* inverse) {
    if (n < 1 || n > 4) return 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) inverse[i * n + j] = i == j ? 1.0f : 0.0f;
    int perm[4];
    if (!PivotOrder(n, a, n, n, true, perm)) return 0;
    for (int k = 0; k < n - 1; ++k) {
        const int p = perm[k];
        if (a[p * n + k] == 0.0f) return 0;
        for (int l = k + 1; l < n; ++l) {
            const int r = perm[l];
            const float f = a[r * n + k] / a[p * n + k];
            // Starts at k + 1 because column k of the lower rows is never read again, so its old
            // values may stay.
            for (int m = k + 1; m < n; ++m) a[r * n + m] -= f * a[p * n + m];
            for (int m = 0; m < n; ++m) inverse[r * n + m] -= f * inverse[p * n + m];
        }
    }
    // Back substitution from the last unknown up; the rows already solved are found through
    // perm[j].
    for (int i = n - 1; i >= 0; --i) {
        const int p = perm[i];
        if (a[p * n + i] == 0.0f) return 0;
        for (int c = 0; c < n; ++c) {
            float s = inverse[p * n + c];
            for (int j = i + 1; j < n; ++j) s -= a[p * n + j] * inverse[perm[j] * n + c];
            inverse[p * n + c] = s / a[p * n + i];
        }
    }
    // Row l of the answer still lies in row perm[l]. Each column is copied out first, since moving
    // rows in place would overwrite values still needed.
    float column[4];
    for (int c = 0; c < n; ++c) {
        for (int l = 0; l < n; ++l) column[l] = inverse[perm[l] * n + c];
        for (int l = 0; l < n; ++l) inverse[l * n + c] = column[l];
    }
    return 1;
}

// m holds n rows of n + 1 floats with the right-hand side last, and is overwritten. The rows {2,
// 1, 5} and {1, 3, 10} reduce to 2.5 * x1 = 7.5, so x1 = 3 and x0 = (5 - 3) / 2 = 1. For n of zero
// or less it returns 1 and writes nothing.
int SolveLinearSystemN(int n, float* m, float* x) {
    if (n > 4) return 0;
    if (n <= 0) return 1;
    const int w = n + 1;
    int perm[4];
    // The width w makes the right-hand side count towards each row's scale.
    PivotOrder(n, m, w, w, false, perm);
    for (int k = 0; k < n - 1; ++k) {
        const int p = perm[k];
        if (m[p * w + k] == 0.0f) return 0;
        for (int l = k + 1; l < n; ++l) {
            const int r = perm[l];
            const float f = m[r * w + k] / m[p * w + k];
            for (int c = k + 1; c <= n; ++c) m[r * w + c] -= f * m[p * w + c];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        const int p = perm[i];
        if (m[p * w + i] == 0.0f) return 0;
        float s = m[p * w + n];
        for (int j = i + 1; j < n; ++j) s -= m[p * w + j] * x[j];
        // Stored by unknown and not by row, so no reordering is needed at the end.
        x[i] = s / m[p * w + i];
    }
    return 1;
}

void MultiplyMatrixN(int n, const float* a, const float* b, float* out) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            float s = 0.0f;
            for (int k = 0; k < n; ++k) s += a[j * n + k] * b[k * n + i];
            // Stores the product transposed: {1, 2, 3, 4} times {5, 6, 7, 8} for n = 2 gives 19,
            // 43, 22, 50. The output must not overlap the inputs, which are still being read.
            out[i * n + j] = s;
        }
}

void QuatToRotation(const VtQuat& q, MgMatrix4& out) { SetRotation(out, q); }

void QuatPosToMatrix(MgMatrix4& out, const VtQuat& q, const VxV3d& pos) {
    SetRotation(out, q);
    out[0][3] = out[1][3] = out[2][3] = 0.0f;
    SetRow(out, 3, pos, 1.0f);
}

// Leaves the fourth column as the caller had it, unlike QuatPosToMatrix, so out must already hold
// valid values there.
void QuatPosToMatrixRotPos(MgMatrix4& out, const VtQuat& q, const VxV3d& pos) {
    SetRotation(out, q);
    out[3][0] = pos.x;
    out[3][1] = pos.y;
    out[3][2] = pos.z;
}

void ExtractRotation3x3(float out[9], const MgMatrix4& m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = m[r][c];
}

// Replaces a with b times a. The local copy is needed because every result row reads all of a.
void Multiply3x3(float a[9], const VxV3d b[3]) {
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i * 3 + j] = b[i].x * a[j] + b[i].y * a[3 + j] + b[i].z * a[6 + j];
    std::memcpy(a, r, sizeof r);
}

// Also b times a in place; with row vectors, b therefore acts before the old a.
void PreMultiply4x4(MgMatrix4& a, const MgMatrix4& b) {
    MgMatrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += b[i][k] * a[k][j];
            r[i][j] = s;
        }
    std::memcpy(a, r, sizeof r);
}

// Maps left, bottom and nearZ to -1 and right, top and farZ to 1, with the offsets in row 3. With
// left 0 and right 640, x = 0 gives -1 and x = 640 gives 1. Opposite bounds must differ.
void BuildOrthoMatrix(MgMatrix4& out, float left, float right, float top, float bottom, float nearZ,
                      float farZ) {
    std::memset(out, 0, sizeof(MgMatrix4));
    out[0][0] = 2.0f / (right - left);
    out[1][1] = 2.0f / (top - bottom);
    out[2][2] = 2.0f / (farZ - nearZ);
    out[3][0] = -(right + left) / (right - left);
    out[3][1] = -(top + bottom) / (top - bottom);
    out[3][2] = -(farZ + nearZ) / (farZ - nearZ);
    out[3][3] = 1.0f;
}

void BuildPerspectiveMatrix(MgMatrix4& out, float fovDegrees, float aspect, float nearZ, float farZ) {
    std::memset(out, 0, sizeof(MgMatrix4));
    const float angle = fovDegrees * 0.017452884f;
    const float k = std::cos(angle) / std::sin(angle);
    out[0][0] = k / aspect;
    out[1][1] = k;
    out[2][2] = -(farZ + nearZ) / (farZ - nearZ);
    out[2][3] = -1.0f;
    out[3][2] = 2.0f * farZ * nearZ / (farZ - nearZ);
}

// Normalises the caller's up vector in place and leaves the fourth column unwritten. If up is
// parallel to the view direction, the cross product is zero and so are the first two rows.
void BuildLookAtMatrix(MgMatrix4& out, const VxV3d& eye, const VxV3d& target, VxV3d& up) {
    Normalise(up);
    VxV3d f = Sub(target, eye);
    Normalise(f);
    VxV3d r = Cross(f, up);
    Normalise(r);
    VxV3d u = Cross(r, f);
    Normalise(u);
    out[0][0] = r.x, out[0][1] = r.y, out[0][2] = -r.z;
    out[1][0] = u.x, out[1][1] = u.y, out[1][2] = -u.z;
    out[2][0] = f.x, out[2][1] = f.y, out[2][2] = -f.z;
    out[3][0] = eye.x, out[3][1] = eye.y, out[3][2] = eye.z;
}

void BuildViewMatrix(MgMatrix4& out, const VxV3d& eye, const VxV3d& target, VxV3d& up) {
    BuildLookAtMatrix(out, eye, target, up);
    // The fourth column is still unset and row 3 holds the eye; both are replaced before the
    // multiplication, which reads all 16 values.
    out[0][3] = out[1][3] = out[2][3] = 0.0f;
    SetRow(out, 3, VxV3d{0.0f, 0.0f, 0.0f}, 1.0f);
    MgMatrix4 translate = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {eye.x, eye.y, eye.z, 1}};
    PreMultiply4x4(out, translate);
}

// Both vectors must have unit length, since their dot product is used directly as the cosine.
void QuatFromVectors(VtQuat& out, const VxV3d& from, const VxV3d& to) {
    const float d = Dot(from, to);
    // Within about 0.8 degrees of parallel the cross product is too short to give a reliable axis,
    // so the result is no rotation.
    if (d > 0.9999f) {
        out = VtQuat{{0.0f, 0.0f, 0.0f}, 1.0f};
        return;
    }
    if (d < -0.9999f) {
        // Opposite: a half turn about any axis perpendicular to `from`,
        // taken against the coordinate axis least aligned with it.
        const float ax = std::fabs(from.x), ay = std::fabs(from.y), az = std::fabs(from.z);
        const VxV3d other = ax <= ay && ax <= az ? VxV3d{1, 0, 0}
                            : ay <= az           ? VxV3d{0, 1, 0}
                                                 : VxV3d{0, 0, 1};
        VxV3d axis = Cross(from, other);
        Normalise(axis);
        // A half turn has a half angle of 90 degrees, so the real part is 0 and the imaginary part
        // is the axis itself.
        out = VtQuat{axis, 0.0f};
        return;
    }
    VxV3d axis = Cross(from, to);
    Normalise(axis);
    // A quaternion holds half the angle. From x to y the cosine is 0, the axis is z and the half
    // angle 45 degrees, giving (0, 0, 0.7071) with real part 0.7071.
    const float half = std::acos(std::fmax(-1.0f, std::fmin(1.0f, d))) * 0.5f;
    const float s = std::sin(half);
    out = VtQuat{{axis.x * s, axis.y * s, axis.z * s}, std::cos(half)};
}
