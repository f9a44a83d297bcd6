/*
 * Advances one shared state on each draw, so the same seed and the same order of calls repeat the
 * same sequence.
 */
#include "maths/gamerand.h"

namespace {
uint32_t gameRandState = 1;
}  // namespace

void SeedGameRand(uint32_t seed) { gameRandState = seed; }

int32_t GameRand() {
    gameRandState = gameRandState * 1103515245u + 12345u;
    return static_cast<int32_t>(gameRandState & 0x7FFFFFFFu);
}

float GameRandFraction() { return static_cast<float>(GameRand()) * (1.0f / 2147483648.0f); }
