// The game's integer random generator: the console C library's rand(), kept
// apart from the library's own so that nothing outside the game moves it.
// x = x * 1103515245 + 12345 (mod 2^32); a draw is x with its top bit
// cleared (0 .. 0x7FFFFFFF). The state is 1 at load and the game start
// seeds it again; coin flips, picks among two or three animations or
// sounds and particle angles draw from it. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kGameRandMax = 0x7FFFFFFF;

// Sets the state.
void SeedGameRand(uint32_t seed);
// Steps the state and returns it with the top bit cleared.
int32_t GameRand();
// A draw as a fraction in [0, 1): GameRand() / 2^31.
float GameRandFraction();
