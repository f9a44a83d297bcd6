// The random-number library: the generators' first draws, antithetic draws,
// seeding from a phrase, skipping ahead and the uniform integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "vxa_random.h"

namespace vxa_random_test {
namespace {

using namespace ee;

// Checks the library in two ways: against exact draws, seeds and sums, and, where only the
// distribution matters, against the mean and variance of many samples. The generators are global
// state, so the fixture's SetUp resets them, and the plain TEST cases that sample call _RngReset
// themselves. Refused arguments are tried with EXPECT_EXIT, which runs its statement in a child
// process, so the parent's generators stay as they were.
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
    // An antithetic draw is 2147483563 less the ordinary one: 2147483563 - 695163044 = 1452320519.
    // RNGINI has to come first, because ANTFLG ends the program while no generator is set up.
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
    // Generator 1 has already drawn once above, so it goes back to its start; otherwise the next
    // value would be 696626468, the second of its sequence.
    RSTGEN(-1);
    EXPECT_EQ(IGNRAW(), 695163044) << "generator 2's draws left generator 1 alone";
}

TEST_F(VxaRandom, PhraseSeeds) {
    struct Case {
        const char* phrase;
        int32_t seed1, seed2;
    };
    // Trailing blanks do not count, so three blanks give the same seeds as the empty phrase, and
    // "abc  " those of "abc".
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
        // SKIPST takes a power of two: k = 0 passes over 1 draw and k = 10 over 1024, as Draws(1
        // << k) does one by one below.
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
    // An argument of -1 returns to the seeds given to SEEDAL, undoing the move to the next block.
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
    // 2147483562 is -1 modulo 2147483563, so the result is the modulus less 40014. The plain
    // product, about 8.6e13, does not fit in 32 bits.
    EXPECT_EQ(MULMOD(40014, 2147483562, 2147483563), 2147483563 - 40014);
    EXPECT_EQ(CPSIGN(2.0f, -1.0f), -2.0f);
    EXPECT_EQ(CPSIGN(2.0f, 0.0f), 2.0f);
}

TEST_F(VxaRandom, CallsItCannotServeEndTheProgram) {
    // The fixture only resets, so these first two calls fail for want of a set-up; those after
    // RNGINI fail for their arguments.
    EXPECT_EXIT(ANTFLG(1), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(SEEDGT(nullptr, nullptr), ::testing::ExitedWithCode(0), "");
    RNGINI();
    EXPECT_EXIT(RSTGEN(2), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(CURGEN(33), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(MULMOD(0, 5, 7), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(IGNUNI(2, 1), ::testing::ExitedWithCode(1), "");
}

}  // namespace

namespace {

using namespace ee;

struct Moments {
    double mean = 0, variance = 0;
};
template <class Draw>
Moments Sample(Draw draw, int n = 40000) {
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        const double x = draw();
        sum += x;
        squares += x * x;
    }
    Moments m;
    m.mean = sum / n;
    m.variance = squares / n - m.mean * m.mean;
    return m;
}

TEST(VxaRandomDistributions, MeansAndVariances) {
    _RngReset();
    struct Case {
        const char* name;
        std::function<float()> draw;
        double mean, variance;
    };
    // Parameters follow the library's conventions: GENGMA takes the rate and then the shape, so
    // GENGMA(2, 3) has mean 3 / 2 and variance 3 / 4; GENNRM takes the standard deviation, so its
    // 2 gives variance 4; GENNCS(3, 2) has variance 2 * (3 + 2 * 2) = 14.
    const Case cases[] = {
        {"STDNRM", [] { return STDNRM(); }, 0, 1},
        {"STDEXP", [] { return STDEXP(); }, 1, 1},
        {"STDGMA(0.5)", [] { return STDGMA(0.5f); }, 0.5, 0.5},
        {"STDGMA(2)", [] { return STDGMA(2.0f); }, 2, 2},
        {"STDGMA(5)", [] { return STDGMA(5.0f); }, 5, 5},
        {"STDGMA(20)", [] { return STDGMA(20.0f); }, 20, 20},
        {"GENGMA(2, 3)", [] { return GENGMA(2.0f, 3.0f); }, 1.5, 0.75},
        {"GENCSQ(4)", [] { return GENCSQ(4.0f); }, 4, 8},
        {"GENXPN(3)", [] { return GENXPN(3.0f); }, 3, 9},
        {"GENNRM(5, 2)", [] { return GENNRM(5.0f, 2.0f); }, 5, 4},
        {"GENUNI(-1, 3)", [] { return GENUNI(-1.0f, 3.0f); }, 1, 16.0 / 12},
        {"GENNCS(3, 2)", [] { return GENNCS(3.0f, 2.0f); }, 5, 14},
        {"GENFDS(5, 20)", [] { return GENFDS(5.0f, 20.0f); }, 20.0 / 18,
         2.0 * 400 * 23 / (5.0 * 18 * 18 * 16)},
        {"GENBTA(2, 3)", [] { return GENBTA(2.0f, 3.0f); }, 0.4, 0.04},
        {"GENBTA(0.5, 0.5)", [] { return GENBTA(0.5f, 0.5f); }, 0.5, 0.125},
        {"GENBTA(3, 0.7)", [] { return GENBTA(3.0f, 0.7f); }, 3 / 3.7, 2.1 / (3.7 * 3.7 * 4.7)},
        {"IGNBIN(20, 0.3)", [] { return float(IGNBIN(20, 0.3f)); }, 6, 4.2},
        {"IGNBIN(1000, 0.4)", [] { return float(IGNBIN(1000, 0.4f)); }, 400, 240},
        {"IGNBIN(1000, 0.7)", [] { return float(IGNBIN(1000, 0.7f)); }, 700, 210},
        {"IGNPSN(3)", [] { return float(IGNPSN(3.0f)); }, 3, 3},
        {"IGNPSN(25)", [] { return float(IGNPSN(25.0f)); }, 25, 25},
        {"IGNPSN(400)", [] { return float(IGNPSN(400.0f)); }, 400, 400},
        {"IGNNBN(5, 0.5)", [] { return float(IGNNBN(5, 0.5f)); }, 5, 10},
    };
    for (const Case& c : cases) {
        const Moments m = Sample(c.draw);
        const double sd = std::sqrt(c.variance);
        // The mean of 40000 draws has a standard error of sd / 200, so 0.04 * sd is eight of them.
        // The cases share one stream: adding or moving one changes the samples of those after it.
        EXPECT_NEAR(m.mean, c.mean, 0.04 * sd + 0.01) << c.name;
        EXPECT_NEAR(m.variance, c.variance, 0.08 * c.variance + 0.01) << c.name;
    }
    // Each shape keeps its own set-up when shapes alternate.
    const Moments alternating = Sample([] {
        static int k = 0;
        // Both branches have mean 3, since 12 - 9 = 3. A set-up left over from shape 3 would put
        // the second branch near 3 - 9 = -6 and pull the mean out of range.
        return ++k % 2 ? STDGMA(3.0f) : STDGMA(12.0f) - 9.0f;
    });
    EXPECT_NEAR(alternating.mean, 3.0, 0.1);
}

TEST(VxaRandomDistributions, MultivariateNormal) {
    _RngReset();
    const float means[2] = {1.0f, -2.0f};
    float covariance[4] = {4.0f, 1.2f, 1.2f, 1.0f};  // column-major
    // Holds the dimension, the two means and, from index 3, the triangular factor: 2, 1.2 / 2 =
    // 0.6 and sqrt(1 - 0.36) = 0.8.
    float parameters[2 * 5 / 2 + 1 + 1];
    SETMVN(means, covariance, 2, parameters);
    EXPECT_EQ(parameters[0], 2.0f);
    EXPECT_FLOAT_EQ(parameters[3], 2.0f) << "the factor's first entry, sqrt(4)";
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    constexpr int kN = 40000;
    for (int i = 0; i < kN; ++i) {
        float x[2], work[2];
        GENMVN(parameters, x, work);
        sx += x[0];
        sy += x[1];
        sxx += double(x[0]) * x[0];
        sxy += double(x[0]) * x[1];
    }
    EXPECT_NEAR(sx / kN, 1.0, 0.05);
    EXPECT_NEAR(sy / kN, -2.0, 0.05);
    EXPECT_NEAR(sxx / kN - (sx / kN) * (sx / kN), 4.0, 0.2);
    EXPECT_NEAR(sxy / kN - (sx / kN) * (sy / kN), 1.2, 0.1);

    // The leading minors are 1 and 1 * 1 - 1 * 1 = 0, so the factoring stops at order 2 and says
    // so through info.
    float singular[4] = {1, 1, 1, 1};
    int info = -1;
    CHOLFC(singular, 2, 2, &info);
    EXPECT_EQ(info, 2) << "the second leading minor is not positive";
}

TEST(VxaRandomDistributions, DotProductsAndPermutations) {
    const float x[7] = {1, 2, 3, 4, 5, 6, 7};
    const float y[7] = {1, 1, 1, 1, 1, 1, 2};
    EXPECT_EQ(DOTPRD(7, x, 1, y, 1), 35.0f);
    EXPECT_EQ(DOTPRD(0, x, 1, y, 1), 0.0f);
    EXPECT_EQ(DOTPRD(3, x, 2, y, 1), 1.0f + 3 + 5);
    EXPECT_EQ(DOTPRD(2, x, -1, x, 1), 2.0f * 1 + 1 * 2) << "a negative step starts from the far end";

    _RngReset();
    int32_t values[50];
    for (int i = 0; i < 50; ++i) values[i] = i;
    GENPMT(values, 50);
    // A sorted copy equal to 0..49 proves that no value was lost or doubled; this flag rules out
    // an array left in its old order.
    bool moved = false;
    std::vector<int32_t> sorted(values, values + 50);
    for (int i = 0; i < 50; ++i) moved = moved || values[i] != i;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(moved);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(sorted[i], i);
}

TEST(VxaRandomDistributions, MultinomialCounts) {
    _RngReset();
    // Three categories need only two probabilities; the third takes the rest, 1 - 0.2 - 0.3 = 0.5.
    const float p[2] = {0.2f, 0.3f};
    double sums[3] = {};
    constexpr int kN = 5000;
    for (int i = 0; i < kN; ++i) {
        int32_t counts[3];
        GENMUL(100, p, 3, counts);
        EXPECT_EQ(counts[0] + counts[1] + counts[2], 100);
        for (int k = 0; k < 3; ++k) sums[k] += counts[k];
    }
    EXPECT_NEAR(sums[0] / kN, 20, 0.5);
    EXPECT_NEAR(sums[1] / kN, 30, 0.5);
    EXPECT_NEAR(sums[2] / kN, 50, 0.5);
    // Arguments outside their ranges are reported (to nobody) and give nothing.
    const float tooMuch[2] = {0.6f, 0.5f};
    // The nines show that GENMUL writes the array even when it refuses: left alone they would add
    // up to 27.
    int32_t counts[3] = {9, 9, 9};
    GENMUL(10, tooMuch, 3, counts);
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 0);
    EXPECT_EQ(IGNBIN(-1, 0.5f), 0);
    EXPECT_EQ(IGNBIN(10, 1.5f), 0);
    EXPECT_EQ(IGNNBN(0, 0.5f), 0);
    EXPECT_EQ(IGNBIN(10, 0.0f), 0);
    EXPECT_EQ(IGNBIN(10, 1.0f), 10);
}

TEST(VxaRandomDistributions, ChecksEndTheProgram) {
    EXPECT_EXIT(GENBTA(0.0f, 1.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(IGNPSN(-1.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(GENCSQ(0.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(GENXPN(-1.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(GENFDS(1.0f, 0.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(GENGMA(0.0f, 1.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(GENNRM(0.0f, -1.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(GENUNI(2.0f, 1.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(GENNCS(0.5f, 1.0f), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(GENNCF(2.0f, 1.0f, -1.0f), ::testing::ExitedWithCode(1), "");
    // The determinant is 1 * 1 - 2 * 2 = -3, so this matrix has no Cholesky factor and SETMVN
    // cannot use it.
    float covariance[4] = {1, 2, 2, 1};
    float parameters[6];
    const float means[2] = {0, 0};
    EXPECT_EXIT(SETMVN(means, covariance, 2, parameters), ::testing::ExitedWithCode(1), "");
}

}  // namespace

}  // namespace vxa_random_test
