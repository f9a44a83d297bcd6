/*
 * Builds the whole VU1 image at compile time, so that at run time a block is only a pointer into
 * constant data. The shape table fixes each block's pair counts; blockBytes turns these into a
 * size, imageBytes sums the sizes for the array, and buildImage writes the blocks back to back and
 * records their byte offsets. The size calculation and the writer must agree word for word, or
 * blocks would overlap or run past the array.
 */
#include "skyvu1code.h"

#include <array>
#include <cstddef>

#include "base/align.h"
#include "ps2/dmac.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

namespace {

// Instruction pairs of each block: the first MPG's pairs and the second's
// (at pair 0x100) for programs longer than 256 pairs.
struct BlockShape {
    // MPG has an eight-bit count in which 0 means 256, so one MPG loads at most 256 pairs and a
    // longer program needs the second run.
    uint32_t first, second;
};
constexpr BlockShape kShapes[vxSKYVU1NUMBLOCKS] = {
    {132, 0}, {118, 0}, {122, 0}, {106, 0}, {256, 77}, {256, 19}, {256, 55},
    {256, 7}, {62, 0},  {76, 0},  {41, 0},  {47, 0},   {4, 0},
};

constexpr uint32_t blockBytes(const BlockShape &s)
{
    // Tag quadword, the pairs, VIF NOP and MPG before the second run.
    const uint32_t bytes = 16 + 8 * (s.first + s.second) + (s.second != 0 ? 8 : 0);
    return AlignUp(bytes, 16);
}

constexpr uint32_t imageBytes()
{
    uint32_t n = 0;
    for (const BlockShape &s : kShapes) {
        n += blockBytes(s);
    }
    return n;
}
static_assert(imageBytes() == 15376);

constexpr uint32_t kVifNop = ps2::vif::Code(ps2::vif::kNop);
constexpr uint32_t vifMpg(uint32_t pairs, uint32_t address)
{
    return ps2::vif::Code(ps2::vif::kMpg, pairs, address);
}

struct Image {
    alignas(16) std::array<uint32_t, imageBytes() / 4> words{};
    std::array<uint32_t, vxSKYVU1NUMBLOCKS> offsets{};
};

constexpr Image buildImage()
{
    Image image;
    uint32_t at = 0; // in words
    for (uint32_t b = 0; b < vxSKYVU1NUMBLOCKS; b++) {
        const BlockShape &s = kShapes[b];
        const uint32_t bytes = blockBytes(s);
        image.offsets[b] = at * 4;
        uint32_t *w = image.words.data() + at;
        // ret, QWC = the quadwords after the tag.
        w[0] = ps2::dma::TagHead(ps2::dma::kRet, bytes / 16 - 1);
        w[1] = 0;
        w[2] = kVifNop;
        w[3] = vifMpg(s.first, 0);
        uint32_t k = 4;
        auto pair = [&](ps2::vu::InstrPair p) {
            w[k++] = p.lower;
            w[k++] = p.upper;
        };
        for (uint32_t i = 0; i < s.first; i++) {
            if (b == vxSKYVU1EMPTY) {
                pair(i == 0 ? ps2::vu::EndPair() : ps2::vu::NopPair());
            } else {
                pair(i == 0 ? ps2::vu::MarkerPair(_vxSkyVU1RoutineId(b)) : ps2::vu::NopPair());
            }
        }
        // MPG data must start on an 8-byte boundary. After 256 pairs k is 516, so the NOP takes
        // word 516, MPG 517, and the pairs start at even word 518.
        if (s.second != 0) {
            w[k++] = kVifNop;
            w[k++] = vifMpg(s.second, 0x100);
            for (uint32_t i = 0; i < s.second; i++) {
                pair(ps2::vu::NopPair());
            }
        }
        // The VIF decodes what follows the pairs as codes, so the filler must be NOPs: 41 pairs
        // end at word 86 of 88, leaving two.
        while (k < bytes / 4) {
            w[k++] = kVifNop;
        }
        at += bytes / 4;
    }
    return image;
}

constexpr Image kImage = buildImage();

} // namespace

const void *_vxSkyVU1CodeBlock(uint32_t block)
{
    if (block >= vxSKYVU1NUMBLOCKS) {
        return nullptr;
    }
    return reinterpret_cast<const uint8_t *>(kImage.words.data()) + kImage.offsets[block];
}

uint32_t _vxSkyVU1CodeSize() { return uint32_t(kImage.words.size() * 4); }

// Entry i holds block i ^ 2, so neighbouring twos are swapped: entry 0 is block 2 and entry 2 is
// block 0.
const void *const vxSkyParticleVU1Code[8] = {
    _vxSkyVU1CodeBlock(2), _vxSkyVU1CodeBlock(3), _vxSkyVU1CodeBlock(0), _vxSkyVU1CodeBlock(1),
    _vxSkyVU1CodeBlock(6), _vxSkyVU1CodeBlock(7), _vxSkyVU1CodeBlock(4), _vxSkyVU1CodeBlock(5),
};
