// The game's maths helpers: name hashes, random step, reciprocal square
// root, solvers and builders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "maths/gamerand.h"
#include "maths/mgmaths.h"

namespace maths_test {
namespace {

// The hash starts from 0 and is not inverted at the end, so "abc" gives CA6598D0 and not the
// 352441C2 of the usual CRC-32. That is also why a result can be passed straight back in as the
// start of the next update. Case counts.
TEST(Crc32, NamesHashAsWritten) {
    EXPECT_EQ(Crc32String(""), 0u);
    EXPECT_EQ(Crc32String("abc"), 0xCA6598D0u);
    EXPECT_NE(Crc32String("abc"), Crc32String("ABC"));
    // The table is the reflected polynomial's.
    EXPECT_EQ(Crc32Table[1], 0x77073096u);
    EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
    // Updates chain.
    EXPECT_EQ(Crc32Update(Crc32Table, "c", 1, Crc32Update(Crc32Table, "ab", 2, 0)), 0xCA6598D0u);
}

// Each step sets the seed to (seed * 3877 + 29573) % 139968 and scales it to a fraction. From
// 12345 that is 47891138 % 139968 = 22082, or about 0.158.
TEST(UnitRandom, SequenceFromStart) {
    InitMathTables();
    EXPECT_EQ(UnitRandomSeed, 12345);
    const float v = UnitRandom();
    EXPECT_EQ(UnitRandomSeed, 22082);
    EXPECT_FLOAT_EQ(v, 22082 * 7.14449e-6f);
    // The largest seed's step stays in range.
    UnitRandomSeed = 139967;
    // The largest seed, 139967, steps to 25696, which gives about 0.184.
    const float w = UnitRandom();
    EXPECT_EQ(UnitRandomSeed, (139967 * 3877 + 29573) % 139968);
    EXPECT_GE(w, 0.0f);
    EXPECT_LT(w, 1.0f);
    // Puts the seed back to its start for whatever runs next.
    InitMathTables();
}

// The console library's sequence: from seed 1 the first draws are known;
// the top bit never shows, and the host library's rand() does not move it.
TEST(GameRand, ConsoleSequenceApartFromTheLibrary) {
    SeedGameRand(1);
    EXPECT_EQ(GameRand(), 1103527590);
    EXPECT_EQ(GameRand(), 377401575);
    EXPECT_EQ(GameRand(), 662824084);
    // A seed with the top bit set, to show that the draws still come out non-negative.
    SeedGameRand(0x80000000u);
    const int32_t first = GameRand();
    // Stirs the host library's generator between two runs from the same seed; the game's first
    // draw must come out the same.
    std::srand(5);
    (void)std::rand();
    SeedGameRand(0x80000000u);
    EXPECT_EQ(GameRand(), first);
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = GameRand();
        EXPECT_GE(v, 0);
        EXPECT_LE(v, kGameRandMax);
    }
    SeedGameRand(1);
    // The fraction is the draw divided by 2 to the 31st: 1103527590 gives about 0.514.
    EXPECT_FLOAT_EQ(GameRandFraction(), 1103527590 / 2147483648.0f);
    SeedGameRand(1);
}

TEST(InvSqrt, TableAndNewtonStep) {
    InitMathTables();
    EXPECT_EQ(InvSqrtTable[16], 0x00800000u);
    EXPECT_EQ(FastInvSqrt(1.0f), 1.0f);
    EXPECT_EQ(FastInvSqrt(4.0f), 0.5f);
    // Every power of four (each exponent parity) and values around them.
    EXPECT_EQ(FastInvSqrt(16.0f), 0.25f);
    EXPECT_EQ(FastInvSqrt(0.25f), 2.0f);
    for (float x : {0.001f, 0.3f, 2.0f, 3.0f, 4.1f, 17.5f, 64.5f, 1e6f}) {
        // The product with the true root is 1 for a perfect answer, so the tolerance is a relative
        // error of 0.2 percent, whatever the size of x.
        EXPECT_NEAR(FastInvSqrt(x) * std::sqrt(x), 1.0f, 2e-3f) << x;
        EXPECT_FLOAT_EQ(InvSqrtExact(x), 1.0f / std::sqrt(x));
    }
    // Zero gives 0 and not infinity, and a negative number is taken by its magnitude: -4 gives
    // 0.5, as 4 does.
    EXPECT_EQ(InvSqrtExact(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(InvSqrtExact(-4.0f), 0.5f);
}

TEST(SolveQuadratic, Cases) {
    struct Case {
        float a, b, c;
        int result;
        float r0, r1;
    } cases[] = {
        {1, -3, 2, 2, 1, 2}, {-1, 3, -2, 2, 1, 2},  // negative a: still ascending
        {1, 0, 1, 1, 0, 0},                         // no real root: the vertex, which throw arcs use
        {1, -2, 1, 1, 1, 1},                        // double root
        {0, 2, -4, 1, 2, 2},                        // linear
    };
    for (const Case& c : cases) {
        // No case has -99 as a root, so a result that is not written shows up. With a single root
        // both outputs get it: 2x - 4 = 0 gives 2 and 2.
        float r0 = -99, r1 = -99;
        EXPECT_EQ(SolveQuadratic(&r0, &r1, c.a, c.b, c.c), c.result) << c.a << " " << c.b << " " << c.c;
        EXPECT_FLOAT_EQ(r0, c.r0);
        EXPECT_FLOAT_EQ(r1, c.r1);
    }
}

TEST(Solvers, InvertMatrix) {
    float a[9] = {0, 2, 1, 1, 0, 0, 3, 1, 4};  // needs pivoting: a zero leading element
    const float orig[9] = {0, 2, 1, 1, 0, 0, 3, 1, 4};
    float inv[9];
    ASSERT_EQ(InvertMatrixN(3, a, inv), 1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Multiplies the untouched copy by the inverse, which must give the identity. The copy
            // is there so the check doesn't depend on what the solver leaves in its input.
            float s = 0;
            for (int k = 0; k < 3; ++k) s += orig[i * 3 + k] * inv[k * 3 + j];
            EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
        }
    float big[25] = {};
    EXPECT_EQ(InvertMatrixN(5, big, big), 0);
    EXPECT_EQ(InvertMatrixN(0, big, big), 0);
    // Two ways to have no inverse: a row of zeros here, and below a second row that is twice the
    // first.
    float zeroRow[4] = {1, 2, 0, 0};
    EXPECT_EQ(InvertMatrixN(2, zeroRow, inv), 0);
    float singular[4] = {1, 2, 2, 4};
    EXPECT_EQ(InvertMatrixN(2, singular, inv), 0);
}

TEST(Solvers, LinearSystem) {
    // x + y + z = 6, 2y + 5z = -4, 2x + 5y - z = 27 -> (5, 3, -2)
    float m[12] = {0, 2, 5, -4, 1, 1, 1, 6, 2, 5, -1, 27};
    float x[3];
    // Each row of m holds three coefficients and then the right-hand side. The row for 2y + 5z
    // comes first, so its zero in the x place forces a row exchange.
    ASSERT_EQ(SolveLinearSystemN(3, m, x), 1);
    EXPECT_NEAR(x[0], 5, 1e-4f);
    EXPECT_NEAR(x[1], 3, 1e-4f);
    EXPECT_NEAR(x[2], -2, 1e-4f);
    float none[30] = {};
    EXPECT_EQ(SolveLinearSystemN(5, none, x), 0);
    x[0] = 7;
    // A system without unknowns counts as solved and x is left alone, whereas InvertMatrixN
    // returns 0 for size 0.
    EXPECT_EQ(SolveLinearSystemN(0, none, x), 1);
    EXPECT_EQ(x[0], 7);
    // The second equation is twice the first, so there are endless solutions; that is reported as
    // a failure too.
    float singular[6] = {1, 2, 3, 2, 4, 6};
    EXPECT_EQ(SolveLinearSystemN(2, singular, x), 0);
}

TEST(Solvers, MultiplyWritesTransposedProduct) {
    const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    float out[4];
    MultiplyMatrixN(2, a, b, out);
    // a.b = {19, 22, 43, 50}, transposed.
    EXPECT_EQ(out[0], 19);
    // Row 2 by column 1, 3 * 5 + 4 * 7 = 43, lands in row 1, column 2 of the output.
    EXPECT_EQ(out[1], 43);
    EXPECT_EQ(out[2], 22);
    EXPECT_EQ(out[3], 50);
}

// Multiplies a row vector by the upper 3 by 3 part, so row 0 is where the x axis goes. The
// position row is ignored.
VxV3d Rotate(const MgMatrix4& m, const VxV3d& v) {
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

void ExpectVec(const VxV3d& got, const VxV3d& want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(Builders, QuatFromVectorsTakesFromOntoTo) {
    struct Case {
        VxV3d from, to;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}},  {{0, 0, 1}, {0.6f, 0, 0.8f}},
        {{1, 0, 0}, {-1, 0, 0}},  // opposite: a half turn, not the identity
        {{0, 1, 0}, {0, -1, 0}}, {{0.6f, 0.8f, 0}, {-0.6f, -0.8f, 0}},
    };
    // Opposite vectors have no cross product to serve as the axis, and any perpendicular one is
    // right. The test therefore checks the unit length and where the first vector lands, not which
    // axis was chosen.
    for (const Case& c : cases) {
        VtQuat q;
        QuatFromVectors(q, c.from, c.to);
        EXPECT_NEAR(q.imag.x * q.imag.x + q.imag.y * q.imag.y + q.imag.z * q.imag.z + q.real * q.real, 1,
                    1e-5f);
        MgMatrix4 m;
        QuatToRotation(q, m);
        ExpectVec(Rotate(m, c.from), c.to);
    }
    VtQuat q;
    // Equal vectors must give the identity.
    QuatFromVectors(q, {0, 1, 0}, {0, 1, 0});
    EXPECT_EQ(q.real, 1.0f);
    EXPECT_EQ(q.imag.x, 0.0f);
}

TEST(Builders, QuatPosMatrices) {
    // The quaternion holds the sine and cosine of half the angle, here 45 degrees, hence the equal
    // parts.
    const VtQuat q{{0, 0, std::sqrt(0.5f)}, std::sqrt(0.5f)};  // quarter turn about z
    MgMatrix4 m;
    // Filling the matrix with 9 shows which elements a builder writes and which it leaves.
    for (auto& row : m)
        for (float& e : row) e = 9.0f;
    QuatPosToMatrixRotPos(m, q, {1, 2, 3});
    EXPECT_EQ(m[0][3], 9.0f);  // w column untouched
    EXPECT_EQ(m[3][3], 9.0f);
    EXPECT_EQ(m[3][1], 2.0f);
    QuatPosToMatrix(m, q, {1, 2, 3});
    EXPECT_EQ(m[0][3], 0.0f);
    EXPECT_EQ(m[3][3], 1.0f);
    ExpectVec(Rotate(m, {1, 0, 0}), {0, 1, 0});
    float r[9];
    ExtractRotation3x3(r, m);
    // The nine floats are the rows packed without the fourth column, so element 5 is row 1, column
    // 2.
    EXPECT_EQ(r[1], m[0][1]);
    EXPECT_EQ(r[5], m[1][2]);
    // a := b.a with b a swap of x and y.
    const VxV3d b[3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    float a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The product replaces a. Swapping its first two rows proves the order b.a; the other order
    // would swap columns and begin 2, 1, 3.
    Multiply3x3(a, b);
    const float want[9] = {4, 5, 6, 1, 2, 3, 7, 8, 9};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], want[i]);
}

TEST(Builders, Projections) {
    MgMatrix4 m;
    // The bounds are left, right, top, bottom, near and far. Width 4 gives 2 / 4 = 0.5, and depth
    // 1 to 3 maps to -1 to 1: z * 1 - 2.
    BuildOrthoMatrix(m, -2, 2, 1, -1, 1, 3);
    EXPECT_EQ(m[0][0], 0.5f);
    EXPECT_EQ(m[1][1], 1.0f);
    EXPECT_EQ(m[2][2], 1.0f);
    EXPECT_EQ(m[3][2], -2.0f);
    EXPECT_EQ(m[3][3], 1.0f);
    EXPECT_EQ(m[0][1], 0.0f);
    BuildPerspectiveMatrix(m, 45, 2, 1, 3);
    EXPECT_NEAR(m[1][1], 1.0f, 1e-4f);  // the whole angle: cot 45 = 1
    EXPECT_NEAR(m[0][0], 0.5f, 1e-4f);
    // With near 1 and far 3 this is -(3 + 1) / (3 - 1) = -2, and the element at [3][2] is 2 * 3 *
    // 1 / (3 - 1) = 3.
    EXPECT_EQ(m[2][2], -2.0f);
    EXPECT_EQ(m[2][3], -1.0f);
    EXPECT_EQ(m[3][2], 3.0f);
    EXPECT_EQ(m[3][3], 0.0f);
}

TEST(Builders, LookAtAndView) {
    MgMatrix4 m;
    VxV3d up{0, 2, 0};
    // The function writes to the caller's up vector, so the view call further down receives it
    // already at unit length.
    BuildLookAtMatrix(m, {1, 2, 3}, {1, 2, 13}, up);
    ExpectVec(up, {0, 1, 0});  // normalised in place
    // f = (0,0,1), r = f x up = (-1,0,0), u = r x f = (0,1,0); z negated.
    ExpectVec({m[0][0], m[0][1], m[0][2]}, {-1, 0, 0});
    ExpectVec({m[1][0], m[1][1], m[1][2]}, {0, 1, 0});
    ExpectVec({m[2][0], m[2][1], m[2][2]}, {0, 0, -1});
    ExpectVec({m[3][0], m[3][1], m[3][2]}, {1, 2, 3});
    // The rotation is the same as above, but the last row holds the eye's dot product with each
    // axis: (1, 2, 3) with (-1, 0, 0) gives -1.
    BuildViewMatrix(m, {1, 2, 3}, {1, 2, 13}, up);
    // Position row: eye through the rotation.
    ExpectVec({m[3][0], m[3][1], m[3][2]}, {-1, 2, -3});
    EXPECT_EQ(m[3][3], 1.0f);
    EXPECT_EQ(m[0][3], 0.0f);
}

// Nothing is called to fill the matrix first, so its values must already be there from static
// initialisation.
TEST(IdentityMatrix, ReadyBeforeMain) {
    EXPECT_EQ(IdentityMatrix.right.x, 1.0f);
    EXPECT_EQ(IdentityMatrix.up.y, 1.0f);
    EXPECT_EQ(IdentityMatrix.at.z, 1.0f);
    EXPECT_EQ(IdentityMatrix.pos.x, 0.0f);
    EXPECT_EQ(IdentityMatrix.flags, 0u);
}

}  // namespace

}  // namespace maths_test
