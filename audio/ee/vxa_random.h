// The random-number library beside the EE's audio library: 32 independent
// uniform generators, each a combination of two multiplicative congruential
// generators whose sequences are cut into blocks of 2^30 draws, the
// generators starting 2^50 draws apart. All routines act on the current
// generator; the state is module-level and unguarded (one thread at a time).
#pragma once
#include <cstdint>

namespace ee {

constexpr int kRngGenerators = 32;

// Next raw draw of the current generator, 1..2147483562. The first call fills
// the constants and seeds every generator when nothing did so before.
int32_t IGNRAW();
// IGNRAW as a real in (0, 1).
float GENU01();
// Fills the constants and clears the antithetic flags.
void RNGINI();
// Seeds all 32 generators from one pair.
void SEEDAL(int32_t seed1, int32_t seed2);
// Sets the current generator's initial seeds and restarts it there.
void SEEDCG(int32_t seed1, int32_t seed2);
// The current generator's current seeds.
void SEEDGT(int32_t* seed1, int32_t* seed2);
// -1: back to the initial seeds; 0: back to the start of the block; 1: on to
// the next block.
void RSTGEN(int kind);
// Advances the current generator by 2^k draws; the new state becomes its
// initial seeds.
void SKIPST(int k);
// Antithetic draws (m1 - z) for the current generator when non-zero.
void ANTFLG(int flag);
// The current generator's number; a set makes `number` (1..32) current.
int CURGEN();
void CURGEN(int number);
int FLGINI();
void FLGINI(int value);
int FLGSED();
void FLGSED(int value);
// (a x s) mod m, exact, for 0 < a, s < m.
int32_t MULMOD(int32_t a, int32_t s, int32_t m);
// A seed pair made from a text.
void PHRSED(const char* phrase, int32_t* seed1, int32_t* seed2);
// Length of a text without its trailing spaces.
int NBLLEN(const char* text);
// -value when value and sign have opposite strict signs, else value.
float CPSIGN(float value, float sign);
// The library's message reporter: says nothing.
void MSGOUT(const char* message);
// A uniform integer in low..high; no draw when low == high.
int32_t IGNUNI(int32_t low, int32_t high);

// Forgets every generator and flag (a program start).
void _RngReset();

}  // namespace ee

namespace ee {

// ---- distributions, each drawing from the current generator. A check that
// fails ends the program (status 1) without a word.
float STDEXP();         // standard exponential (Ahrens and Dieter's SA)
float STDNRM();         // standard normal (Ahrens and Dieter's FL)
float STDGMA(float a);  // standard gamma of shape a > 0 (GD for a >= 1, GS below)
float GENCSQ(float df);
float GENXPN(float mean);
float GENFDS(float dfn, float dfd);
float GENGMA(float a, float r);  // rate a, shape r
float GENNRM(float mean, float sd);
float GENUNI(float low, float high);
float GENNCS(float df, float nonc);
float GENNCF(float dfn, float dfd, float nonc);
// Multivariate normal: SETMVN factors the p x p covariance (column-major,
// overwritten) into the parameter block of p (p + 3) / 2 + 1 reals that
// GENMVN draws from.
void SETMVN(const float* means, float* covariance, int p, float* parameters);
void GENMVN(const float* parameters, float* x, float* work);
void GENPMT(int32_t* array, int n);
float GENBTA(float a, float b);  // beta (Cheng's BB and BC)
// Binomial (BTPE, or inversion for small n x min(p, 1 - p)), Poisson (PD, or
// a table for means below 10), negative binomial and multinomial counts.
// Arguments outside their ranges are reported to MSGOUT and give 0.
int32_t IGNBIN(int32_t n, float p);
int32_t IGNPSN(float mu);
int32_t IGNNBN(int32_t n, float p);
void GENMUL(int32_t n, const float* p, int ncat, int32_t* counts);
float DOTPRD(int n, const float* x, int xStep, const float* y, int yStep);
void CHOLFC(float* a, int lda, int n, int* info);

}  // namespace ee
