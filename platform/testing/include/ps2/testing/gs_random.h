// What the GS's differential tests share: seeded random register writes and
// vertices, and the first word where two GSs' memories differ.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ps2/gs.h"

namespace ps2::testing {

// Register writes in the order they go to the GS (A+D).
using GsWrites = std::vector<std::pair<uint8_t, uint64_t>>;

// The random draws of the differential tests: numbers below `n`, a chance
// in four, reals in a range, and a vertex's writes (colour with `q`, ST,
// UV, fog, and a position within w x h pixels of (x0, y0) with a random
// subpixel and depth).
struct RandomDraws {
    std::mt19937 rng;
    explicit RandomDraws(uint32_t seed) : rng(seed) {}
    uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }
    bool chance(uint32_t in4) { return pick(4) < in4; }
    float real(float lo, float hi) { return lo + (hi - lo) * float(rng() & 0xFFFFFF) / float(0x1000000); }
    void Vertex(GsWrites& w, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height, float q);
    // A channel's value at or next to its ends and its middle (0, 1, 127,
    // 128, 129, 254, 255), where the colour arithmetic meets its bounds, and
    // a word of four of them.
    uint32_t edge_byte();
    uint32_t edge_word();
    // Whether Vertex's colours are edge bytes (else any byte).
    bool edge_colours = false;
    // The per-pixel tests and blend of a random state: TEST_1 (alpha, destination
    // alpha and depth tests), ALPHA_1, PABE, COLCLAMP, FBA_1 and DTHE.
    void PixelTests(GsWrites& w);
};

// The words of `rng`, one after the other, into the whole of both GSs'
// memories, word i of each taking the i-th: the memory is asked for once,
// where asking for it for each word would mark every page written each time.
void FillMemories(gs::Gs& a, gs::Gs& b, std::mt19937& rng);
// FillMemories with edge words of `r` (RandomDraws::edge_word).
void FillMemoriesWithEdges(gs::Gs& a, gs::Gs& b, RandomDraws& r);

// Where two GSs' memories first differ ("word N is X, not Y"), "" where they
// are alike (read through the const memory: the writable one counts as
// written).
std::string FirstDifference(const gs::Gs& a, const gs::Gs& b);

}  // namespace ps2::testing
