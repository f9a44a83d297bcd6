// The game's shared maths: name hashes, the inline random step, the
// reciprocal square root, small solvers and matrix/quaternion builders.
// Matrices are 4 x 4 floats row by row in the engine's layout (rows right,
// up, at, position; element 3 of each row is the w column); quaternions are
// (x, y, z, w).
#pragma once

#include <bit>
#include <cstdint>

#include "plcore/vxmatrix.h"
#include "tool/quat/vtquat.h"

// CRC-32 over the reflected polynomial 0xEDB88320, start value as given and
// no final XOR. Filled before main.
extern uint32_t Crc32Table[256];
uint32_t* Crc32BuildTable(uint32_t* table);
uint32_t Crc32Update(const uint32_t* table, const void* bytes, uint32_t length, uint32_t start);
uint32_t Crc32String(const uint32_t* table, const char* text, uint32_t start);
inline uint32_t Crc32String(const char* text) { return Crc32String(Crc32Table, text, 0); }

constexpr float kPi = 3.14159265f;

// One global seed, 12345 at load and at game start; always in 0..139967.
extern int32_t UnitRandomSeed;
inline float UnitRandom() {
    UnitRandomSeed = (UnitRandomSeed * 3877 + 29573) % 139968;
    return static_cast<float>(UnitRandomSeed) * 7.14449e-6f;
}

// Mantissa fields of 1/sqrt over [0.5, 2); filled by InitMathTables.
extern uint32_t InvSqrtTable[32];
float InvSqrtExact(float x);
void InitMathTables();

// Table estimate and one Newton step; for positive, normal x. The table
// entry is added to the halved, negated exponent: entry 16 (just above a
// power of four) carries one exponent step, which must carry into the
// exponent whatever its parity.
inline float FastInvSqrt(float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    const uint32_t bits =
        InvSqrtTable[(b & 0x00FFFFFFu) >> 19] + (((0xBE000000u - (b & 0x7F800000u)) >> 1) & 0x7F800000u);
    const float y0 = std::bit_cast<float>(bits);
    return (3.0f - x * y0 * y0) * y0 * 0.5f;
}

// Real roots of a x^2 + b x + c: 2 with root0 <= root1; otherwise 1 with
// both outputs the single value (-c/b, or -b/2a, the vertex, when the
// discriminant is not positive).
int SolveQuadratic(float* root0, float* root1, float a, float b, float c);
// n x n row-by-row matrices, n in 1..4; `a` and `m` are destroyed.
int InvertMatrixN(int n, float* a, float* inverse);
int SolveLinearSystemN(int n, float* m, float* x);
void MultiplyMatrixN(int n, const float* a, const float* b, float* out);

// The shared identity matrix, copied to start a fresh matrix.
extern VxMatrix IdentityMatrix;

using MgMatrix4 = float[4][4];
void QuatToRotation(const VtQuat& q, MgMatrix4& out);
void QuatPosToMatrix(MgMatrix4& out, const VtQuat& q, const VxV3d& pos);
void QuatPosToMatrixRotPos(MgMatrix4& out, const VtQuat& q, const VxV3d& pos);
void ExtractRotation3x3(float out[9], const MgMatrix4& m);
void Multiply3x3(float a[9], const VxV3d b[3]);
void PreMultiply4x4(MgMatrix4& a, const MgMatrix4& b);
void BuildOrthoMatrix(MgMatrix4& out, float left, float right, float top, float bottom, float nearZ,
                      float farZ);
void BuildPerspectiveMatrix(MgMatrix4& out, float fovDegrees, float aspect, float nearZ, float farZ);
void BuildLookAtMatrix(MgMatrix4& out, const VxV3d& eye, const VxV3d& target, VxV3d& up);
void BuildViewMatrix(MgMatrix4& out, const VxV3d& eye, const VxV3d& target, VxV3d& up);
// Shortest rotation taking unit vector `from` onto `to`.
void QuatFromVectors(VtQuat& out, const VxV3d& from, const VxV3d& to);
