#include <gtest/gtest.h>

#include <cstring>

#include "MathLib.h"

using namespace MathLib;

namespace randsphere_test {
namespace {

bool SameTable(const RandKnuth& a, const RandKnuth& b) { return std::memcmp(a.ma, b.ma, sizeof a.ma) == 0; }

}  // namespace

TEST(RandKnuth, GlobalGeneratorStartsSeededWith12345) {
    const RandKnuth& g = gRandKnuth;
    EXPECT_EQ(g.mM.x, 4000000.0f);
    EXPECT_EQ(g.mHalfM.w, 2000000.0f);
    EXPECT_EQ(g.mInvM.y, 1.0f / 4000000.0f);
    EXPECT_EQ(g.mTwoInvM.z, 2.0f / 4000000.0f);
    EXPECT_EQ(g.mLag0, &g.ma[108]);
    EXPECT_EQ(g.mLag1, &g.ma[56]);
    // The last entry is the seed's value and no pass touches it.
    EXPECT_EQ(g.ma[111], float(1618033 - 12345));
    for (int i = 0; i < 112; ++i) {
        EXPECT_GE(g.ma[i], 0.0f) << i;
        EXPECT_LT(g.ma[i], 4000000.0f) << i;
    }
    RandKnuth fresh(12345, 4000000.0f);
    EXPECT_TRUE(SameTable(fresh, g));
}

TEST(RandKnuth, ASeedAlwaysGivesTheSameState) {
    RandKnuth r(12345, 4000000.0f);
    RandKnuth other(777, 4000000.0f);
    EXPECT_FALSE(SameTable(r, other));
    // The sign of the seed does not count.
    other.ReSeed(-12345);
    EXPECT_TRUE(SameTable(r, other));
    // Seeding again after another seed gives the state of a fresh generator.
    r.ReSeed(4242);
    r.ReSeed(12345);
    EXPECT_TRUE(SameTable(r, RandKnuth(12345, 4000000.0f)));
    EXPECT_EQ(r.mLag0, &r.ma[108]);
}

TEST(RandKnuth, SeedBeyondTheModulusKeepsTheRemainderWithTheDividendsSign) {
    RandKnuth r(1618033 + 5, 1000.0f);
    EXPECT_EQ(r.ma[111], -5.0f);
    RandKnuth s(1618033 - 2500, 1000.0f);
    EXPECT_EQ(s.ma[111], 500.0f);
}

TEST(BSphere, CombineReturnsTheContainerAsStored) {
    BSphere small{{1, 0, 0}, 1, 1};
    BSphere big{{0, 0, 0}, 99, 5};  // r² deliberately not 25: it must not be recomputed
    struct Case {
        BSphere a, b;
        const BSphere& want;
    };
    for (const Case& c :
         {Case{small, big, big}, Case{big, small, big}, Case{big, big, big}, Case{small, small, small}}) {
        BSphere r = c.a.Combine(c.b);
        EXPECT_EQ(std::memcmp(&r, &c.want, sizeof r), 0);
    }
    // Two identical spheres: the second operand comes back.
    BSphere x{{2, 2, 2}, 7, 3}, y = x;
    y.mRadiusSq = 8;
    EXPECT_EQ(x.Combine(y).mRadiusSq, 8);
}

TEST(BSphere, CombineOfOverlappingOrApartSpheresSpansBoth) {
    struct Case {
        BSphere a, b;
    };
    for (const Case& c :
         {Case{{{0, 0, 0}, 4, 2}, {{10, 0, 0}, 1, 1}}, Case{{{1, 2, 3}, 9, 3}, {{2, 4, 4}, 4, 2}},
          Case{{{-5, 1, 0}, 1, 1}, {{5, 1, 0}, 1, 1}}}) {
        BSphere r = c.a.Combine(c.b);
        float d = (c.a.mCentre - c.b.mCentre).Length();
        float R = (d + c.a.mRadius + c.b.mRadius) * 0.5f;
        EXPECT_FLOAT_EQ(r.mRadius, R);
        EXPECT_FLOAT_EQ(r.mRadiusSq, R * R);
        // Both spheres touch the result from inside.
        EXPECT_NEAR((r.mCentre - c.a.mCentre).Length() + c.a.mRadius, R, 1e-5);
        EXPECT_NEAR((r.mCentre - c.b.mCentre).Length() + c.b.mRadius, R, 1e-5);
    }
}

}  // namespace randsphere_test
