// The GS's differential tests' helpers (testing/gs_random.h).
#include "ps2/testing/gs_random.h"

#include <algorithm>
#include <sstream>

#include "ps2/gs_regs.h"

namespace ps2::testing {

void RandomDraws::Vertex(GsWrites& w, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height, float q) {
    using namespace gs;
    w.push_back({reg::RGBAQ, Rgbaq(pick(256), pick(256), pick(256), pick(256), q)});
    w.push_back({reg::ST, St(real(-0.5f, 1.5f), real(-0.5f, 1.5f))});
    w.push_back({reg::UV, Uv(pick(1024 * 16), pick(1024 * 16))});
    w.push_back({reg::FOG, Fog(pick(256))});
    w.push_back({reg::XYZ2, Xyz((x0 + pick(width)) * 16 - 8 + pick(16),
                                (y0 + pick(height)) * 16 - 8 + pick(16), chance(2) ? rng() : pick(0x20000))});
}

std::string FirstDifference(const gs::Gs& a, const gs::Gs& b) {
    const uint32_t* x = a.Mem().Words();
    const uint32_t* y = b.Mem().Words();
    const uint32_t* bad = std::mismatch(x, x + gs::kMemWords, y).first;
    if (bad == x + gs::kMemWords) return "";
    std::ostringstream why;
    why << "word " << (bad - x) << " is " << std::hex << *bad << ", not " << y[bad - x];
    return why.str();
}

}  // namespace ps2::testing
