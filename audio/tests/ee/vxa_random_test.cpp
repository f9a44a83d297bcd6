// The random-number library: the generators' first draws, antithetic draws,
// seeding from a phrase, skipping ahead and the uniform integers.
#include <gtest/gtest.h>

#include <vector>

#include "vxa_random.h"

namespace {

using namespace ee;

class VxaRandom : public ::testing::Test {
protected:
    void SetUp() override { _RngReset(); }
    static std::vector<int32_t> Draws(int n) {
        std::vector<int32_t> v;
        for (int i = 0; i < n; ++i) v.push_back(IGNRAW());
        return v;
    }
};

TEST_F(VxaRandom, FirstDrawsWithoutSeedingAndAntithetic) {
    EXPECT_EQ(Draws(3), (std::vector<int32_t>{695163044, 696626468, 1059541850}));
    _RngReset();
    RNGINI();
    ANTFLG(1);
    EXPECT_EQ(Draws(3), (std::vector<int32_t>{1452320519, 1450857095, 1087941713}));
}

TEST_F(VxaRandom, AutomaticSeedingSpacesTheGenerators) {
    IGNRAW();
    CURGEN(2);
    RSTGEN(-1);
    int32_t s1, s2;
    SEEDGT(&s1, &s2);
    EXPECT_EQ(s1, 1270879355);
    EXPECT_EQ(s2, 1392541422);
    CURGEN(1);
    RSTGEN(-1);
    EXPECT_EQ(IGNRAW(), 695163044) << "generator 2's draws left generator 1 alone";
}

TEST_F(VxaRandom, PhraseSeeds) {
    struct Case {
        const char* phrase;
        int32_t seed1, seed2;
    };
    for (Case c : {Case{"", 1234567890, 123456789}, Case{"   ", 1234567890, 123456789},
                   Case{"abc", 8241812, 190815113}, Case{"abc  ", 8241812, 190815113}}) {
        int32_t s1 = 0, s2 = 0;
        PHRSED(c.phrase, &s1, &s2);
        EXPECT_EQ(s1, c.seed1) << '"' << c.phrase << '"';
        EXPECT_EQ(s2, c.seed2) << '"' << c.phrase << '"';
    }
    // "@" is the 64th character of the alphabet: like a character outside it.
    int32_t a1, a2, b1, b2;
    PHRSED("x@", &a1, &a2);
    PHRSED("x~", &b1, &b2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    EXPECT_EQ(NBLLEN("a b  "), 3);
}

TEST_F(VxaRandom, SkippingAheadEqualsDrawing) {
    for (int k : {0, 1, 5, 10}) {
        _RngReset();
        Draws(7);
        SKIPST(k);
        const std::vector<int32_t> skipped = Draws(4);
        _RngReset();
        Draws(7);
        Draws(1 << k);
        EXPECT_EQ(Draws(4), skipped) << "k = " << k;
    }
}

TEST_F(VxaRandom, BlocksAndUniformIntegers) {
    RNGINI();
    SEEDAL(1234567890, 123456789);
    const int32_t first = IGNRAW();
    RSTGEN(1);  // the next block starts 2^30 draws on
    EXPECT_NE(IGNRAW(), first);
    RSTGEN(-1);
    EXPECT_EQ(IGNRAW(), first);

    RSTGEN(-1);
    EXPECT_EQ(IGNUNI(5, 5), 5);
    EXPECT_EQ(IGNRAW(), first) << "a one-value range draws nothing";
    for (int i = 0; i < 200; ++i) {
        const int32_t v = IGNUNI(-3, 4);
        EXPECT_GE(v, -3);
        EXPECT_LE(v, 4);
    }
    EXPECT_EQ(MULMOD(40014, 2147483562, 2147483563), 2147483563 - 40014);
    EXPECT_EQ(CPSIGN(2.0f, -1.0f), -2.0f);
    EXPECT_EQ(CPSIGN(2.0f, 0.0f), 2.0f);
}

TEST_F(VxaRandom, CallsItCannotServeEndTheProgram) {
    EXPECT_EXIT(ANTFLG(1), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(SEEDGT(nullptr, nullptr), ::testing::ExitedWithCode(0), "");
    RNGINI();
    EXPECT_EXIT(RSTGEN(2), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(CURGEN(33), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(MULMOD(0, 5, 7), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(IGNUNI(2, 1), ::testing::ExitedWithCode(1), "");
}

}  // namespace
