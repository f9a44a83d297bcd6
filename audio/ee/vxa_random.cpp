// The random-number library: combined multiplicative congruential generators
// with block and generator splitting.
#include "vxa_random.h"

#include <cstdlib>
#include <cstring>

namespace ee {

namespace {

// Draws pseudo-random integers from numbered streams, each combining two multiplicative
// generators. SEEDAL spreads one seed pair over the streams, CURGEN picks the one in use, and
// IGNRAW advances it; GENU01 and IGNUNI build on IGNRAW. They share file-scope constants, states
// and flags. IGNRAW fills and seeds these by itself when needed, whereas RSTGEN, SEEDCG, SKIPST
// and ANTFLG end the program if the constants are not filled.
struct Constants {
    int32_t m1, m2, a1, a2, a1w, a2w, a1vw, a2vw;
};
Constants c;

struct Generator {
    int32_t ig1, ig2;  // initial seeds
    int32_t lg1, lg2;  // start of the current block
    int32_t cg1, cg2;  // current state
    int antithetic;
};
Generator gen[kRngGenerators + 1];  // numbered 1..32
int current = 1;
int constantsFilled = 0;
int seeded = 0;

// The library ends the program without a word on a call it cannot serve.
[[noreturn]] void End(int status) { std::exit(status); }

void RequireConstants() {
    if (!constantsFilled) End(1);
}

}  // namespace

void _RngReset() {
    c = {};
    memset(gen, 0, sizeof gen);
    current = 1;
    constantsFilled = 0;
    seeded = 0;
}

void RNGINI() {
    c = {2147483563, 2147483399, 40014, 40692, 1033780774, 1494757890, 2082007225, 784306273};
    for (Generator& g : gen) g.antithetic = 0;
    constantsFilled = 1;
}

// The 64-bit product cannot overflow. Zero is refused as a factor because a multiplicative state
// of 0 would stay 0.
int32_t MULMOD(int32_t a, int32_t s, int32_t m) {
    if (a <= 0 || a >= m || s <= 0 || s >= m) End(1);
    return int32_t(int64_t(a) * s % m);
}

// -1 goes back to the initial seeds, 0 to the start of the current block, and 1 moves on to the
// next block.
void RSTGEN(int kind) {
    RequireConstants();
    Generator& g = gen[current];
    if (kind == -1) {
        g.lg1 = g.ig1;
        g.lg2 = g.ig2;
    } else if (kind == 1) {
        g.lg1 = MULMOD(c.a1w, g.lg1, c.m1);
        g.lg2 = MULMOD(c.a2w, g.lg2, c.m2);
    } else if (kind != 0) {
        End(1);
    }
    g.cg1 = g.lg1;
    g.cg2 = g.lg2;
}

// Leaves `seeded` alone, so SEEDAL must come first; otherwise the next IGNRAW reseeds every stream
// over these values.
void SEEDCG(int32_t seed1, int32_t seed2) {
    RequireConstants();
    gen[current].ig1 = seed1;
    gen[current].ig2 = seed2;
    RSTGEN(-1);
}

void SEEDAL(int32_t seed1, int32_t seed2) {
    seeded = 1;
    const int remembered = current;
    if (!constantsFilled) RNGINI();
    current = 1;
    gen[1].ig1 = seed1;
    gen[1].ig2 = seed2;
    RSTGEN(-1);
    for (int g = 2; g <= kRngGenerators; ++g) {
        gen[g].ig1 = MULMOD(c.a1vw, gen[g - 1].ig1, c.m1);
        gen[g].ig2 = MULMOD(c.a2vw, gen[g - 1].ig2, c.m2);
        // RSTGEN works on the current stream, so the loop selects each in turn and the caller's
        // choice is restored afterwards.
        current = g;
        RSTGEN(-1);
    }
    current = remembered;
}

void SEEDGT(int32_t* seed1, int32_t* seed2) {
    if (!constantsFilled) End(0);
    *seed1 = gen[current].cg1;
    *seed2 = gen[current].cg2;
}

void SKIPST(int k) {
    RequireConstants();
    int32_t b1 = c.a1, b2 = c.a2;
    // Each pass squares the multipliers, so k passes jump 2^k draws: k = 3 gives the eighth power.
    // SEEDCG then makes the state reached the new initial seeds.
    for (int i = 0; i < k; ++i) {
        b1 = MULMOD(b1, b1, c.m1);
        b2 = MULMOD(b2, b2, c.m2);
    }
    SEEDCG(MULMOD(b1, gen[current].cg1, c.m1), MULMOD(b2, gen[current].cg2, c.m2));
}

void ANTFLG(int flag) {
    RequireConstants();
    gen[current].antithetic = flag;
}

int CURGEN() { return current; }
void CURGEN(int number) {
    if (number < 1 || number > kRngGenerators) End(0);
    current = number;
}
int FLGINI() { return constantsFilled; }
void FLGINI(int value) { constantsFilled = value; }
int FLGSED() { return seeded; }
void FLGSED(int) { seeded = 1; }

int32_t IGNRAW() {
    if (!constantsFilled) RNGINI();
    if (!seeded) SEEDAL(1234567890, 123456789);
    Generator& g = gen[current];
    // Schrage's decomposition keeps every product within 32 bits.
    int32_t s1 = g.cg1, s2 = g.cg2;
    // 53668 and 12211 are the quotient and remainder of m1 / a1, so they must change with those
    // constants. State 53669 gives k = 1 and 40014 - 12211 = 27803.
    int32_t k = s1 / 53668;
    s1 = c.a1 * (s1 - k * 53668) - k * 12211;
    if (s1 < 0) s1 += c.m1;
    k = s2 / 52774;
    s2 = c.a2 * (s2 - k * 52774) - k * 3791;
    if (s2 < 0) s2 += c.m2;
    g.cg1 = s1;
    g.cg2 = s2;
    int32_t z = s1 - s2;
    // Wraps the difference into 1 to m1 - 1: states 5 and 9 give -4, then 2147483558.
    if (z < 1) z += c.m1 - 1;
    if (g.antithetic) z = c.m1 - z;
    return z;
}

float GENU01() { return float(IGNRAW()) * 4.656613e-10f; }

int32_t IGNUNI(int32_t low, int32_t high) {
    if (low > high) End(1);
    // Widened because high - low can overflow 32 bits.
    if (high - int64_t(low) > 2147483561) End(1);
    if (low == high) return low;
    const int32_t range = high - low + 1;
    const int32_t max = (2147483561 / range) * range;
    int32_t d;
    do {
        d = IGNRAW() - 1;
    } while (d > max);
    return low + d % range;
}

int NBLLEN(const char* text) {
    int n = int(strlen(text));
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

// A zero sign leaves the value as it is, so -3 stays -3.
float CPSIGN(float value, float sign) {
    if ((value > 0 && sign < 0) || (value < 0 && sign > 0)) return -value;
    return value;
}

void MSGOUT(const char*) {}

void PHRSED(const char* phrase, int32_t* seed1, int32_t* seed2) {
    static const char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+[];:'\\\"<>?,./";
    static_assert(sizeof kAlphabet == 88);
    static const int32_t kShift[5] = {1, 64, 4096, 262144, 16777216};
    constexpr int32_t kTwo30 = 1073741824;
    int32_t s1 = 1234567890, s2 = 123456789;
    const int n = NBLLEN(phrase);
    for (int i = 0; i < n; ++i) {
        const char* at = phrase[i] ? strchr(kAlphabet, phrase[i]) : nullptr;
        const int ix = at ? int(at - kAlphabet) + 1 : 0;
        // Characters outside the alphabet have ix 0 and count as 63.
        int ch = ix % 64;
        if (ch == 0) ch = 63;
        int32_t v[6];
        for (int j = 1; j <= 5; ++j) {
            v[j] = ch - j;
            if (v[j] < 1) v[j] += 63;
        }
        for (int j = 1; j <= 5; ++j) {
            // The sum needs 64 bits: 16777216 x 63 plus the starting s1 exceeds the 32-bit range.
            s1 = int32_t((int64_t(s1) + int64_t(kShift[j - 1]) * v[j]) % kTwo30);
            s2 = int32_t((int64_t(s2) + int64_t(kShift[j - 1]) * v[6 - j]) % kTwo30);
        }
    }
    *seed1 = s1;
    *seed2 = s2;
}

}  // namespace ee
