// The GS's differential tests' helpers (testing/gs_random.h).
#include "ps2/testing/gs_random.h"

#include <algorithm>
#include <sstream>

#include "ps2/gs_regs.h"
#include "ps2/gs_testing.h"

namespace ps2::testing {

void RandomDraws::Vertex(GsWrites& w, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height, float q) {
    using namespace gs;
    if (edge_colours)
        w.push_back({reg::RGBAQ, Rgbaq(edge_byte(), edge_byte(), edge_byte(), edge_byte(), q)});
    else
        w.push_back({reg::RGBAQ, Rgbaq(pick(256), pick(256), pick(256), pick(256), q)});
    // The range passes both edges of the texture (0 and 1), so coordinates outside it are drawn
    // too.
    w.push_back({reg::ST, St(real(-0.5f, 1.5f), real(-0.5f, 1.5f))});
    w.push_back({reg::UV, Uv(pick(1024 * 16), pick(1024 * 16))});
    w.push_back({reg::FOG, Fog(pick(256))});
    // Written last, since a write to XYZ2 submits the vertex with the colour, coordinates and fog
    // set before it. Positions are in sixteenths of a pixel, from 8 below to 7 above the chosen
    // pixel: pixel 10 gives 152 to 167. Half the depths are any 32-bit value, the others lie below
    // 0x20000.
    w.push_back({reg::XYZ2, Xyz((x0 + pick(width)) * 16 - 8 + pick(16),
                                (y0 + pick(height)) * 16 - 8 + pick(16), chance(2) ? rng() : pick(0x20000))});
}

uint32_t RandomDraws::edge_byte() {
    static constexpr uint32_t kEdges[] = {0, 1, 127, 128, 129, 254, 255};
    return kEdges[pick(sizeof(kEdges) / sizeof(kEdges[0]))];
}

uint32_t RandomDraws::edge_word() {
    uint32_t w = 0;
    // The first draw is the lowest byte: 1, 128, 0, 255 make 0xFF008001.
    for (int k = 0; k < 4; ++k) w |= edge_byte() << (8 * k);
    return w;
}

void RandomDraws::PixelTests(GsWrites& w) {
    using namespace gs;
    using namespace gs::testing;
    // The last field is 0 in only one draw of sixteen, a quarter of a quarter.
    w.push_back({reg::TEST_1, TestReg(chance(1), pick(8), pick(256), pick(4), chance(1), pick(2), chance(3),
                                      chance(3) ? 1 + pick(3) : pick(4))});
    // Half the states use the usual source-over blend by source alpha; the others draw every field
    // at random.
    w.push_back(
        {reg::ALPHA_1, chance(2) ? Alpha(0, 1, 0, 1) : Alpha(pick(4), pick(4), pick(4), pick(4), pick(256))});
    w.push_back({reg::PABE, pick(2)});
    w.push_back({reg::COLCLAMP, chance(3)});
    w.push_back({reg::FBA_1, chance(1)});
    w.push_back({reg::DTHE, pick(2)});
}

void FillMemories(gs::Gs& a, gs::Gs& b, std::mt19937& rng) {
    uint32_t* x = a.Mem().Words();
    uint32_t* y = b.Mem().Words();
    for (uint32_t i = 0; i < gs::kMemWords; ++i) x[i] = y[i] = rng();
}

void FillMemoriesWithEdges(gs::Gs& a, gs::Gs& b, RandomDraws& r) {
    uint32_t* x = a.Mem().Words();
    uint32_t* y = b.Mem().Words();
    for (uint32_t i = 0; i < gs::kMemWords; ++i) x[i] = y[i] = r.edge_word();
}

std::string FirstDifference(const gs::Gs& a, const gs::Gs& b) {
    const uint32_t* x = a.Mem().Words();
    const uint32_t* y = b.Mem().Words();
    // The mismatch is at the end pointer when all words agree.
    const uint32_t* bad = std::mismatch(x, x + gs::kMemWords, y).first;
    if (bad == x + gs::kMemWords) return "";
    std::ostringstream why;
    // The index is printed in decimal, both values in hexadecimal, with a's word first.
    why << "word " << (bad - x) << " is " << std::hex << *bad << ", not " << y[bad - x];
    return why.str();
}

}  // namespace ps2::testing
