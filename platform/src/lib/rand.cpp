// The C library's random generator as the console's: a 31-bit linear
// congruential generator, the same sequence on every run unless seeded.
// Being part of every program, these definitions take the place of the
// host library's.
#include <cstdlib>

static_assert(RAND_MAX == 0x7FFFFFFF);

namespace {
unsigned gRandState = 1;
}  // namespace

extern "C" int rand() noexcept {
    gRandState = gRandState * 1103515245u + 12345u;
    return int(gRandState & 0x7FFFFFFFu);
}

extern "C" void srand(unsigned seed) noexcept { gRandState = seed; }
