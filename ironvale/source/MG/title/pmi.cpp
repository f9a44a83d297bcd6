// PMI images: checked in memory, loaded into GS memory.
#include "title/pmi.h"

#include <algorithm>
#include <cstdio>

#include "base/align.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "ps2/addr.h"
#include "ps2/gs_lib.h"

namespace VXS::MG::Title {

uint32_t g_nextTex = kTitleFirstBlock;

namespace {

// Block numbers inside a page: 8 x 4 blocks (32-bit and 8-bit formats) and
// 4 x 8 blocks (16-bit and 4-bit formats), as the GS arranges them.
constexpr uint8_t kPageBlocks8x4[4][8] = {
    {0, 1, 4, 5, 16, 17, 20, 21},
    {2, 3, 6, 7, 18, 19, 22, 23},
    {8, 9, 12, 13, 24, 25, 28, 29},
    {10, 11, 14, 15, 26, 27, 30, 31},
};
constexpr uint8_t kPageBlocks4x8[8][4] = {
    {0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},   {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31},
};
constexpr uint32_t kBlocksPerPage = 32;
constexpr uint32_t kMaxSide = 1024;

struct Geometry {
    uint32_t pageW, pageH, blockW, blockH;
    bool wide;  // 8 x 4 blocks a page
};

bool GeometryOf(uint32_t psm, Geometry* g) {
    switch (psm) {
    case ps2::gs::psm::CT32: *g = {64, 32, 8, 8, true}; return true;
    case ps2::gs::psm::CT16:
    case ps2::gs::psm::CT16S: *g = {64, 64, 16, 8, false}; return true;
    case ps2::gs::psm::T8: *g = {128, 64, 16, 16, true}; return true;
    case ps2::gs::psm::T4: *g = {128, 128, 32, 16, false}; return true;
    default: return false;
    }
}

uint32_t BitsOf(uint32_t psm) {
    switch (psm) {
    case ps2::gs::psm::CT32: return 32;
    case ps2::gs::psm::CT16:
    case ps2::gs::psm::CT16S: return 16;
    case ps2::gs::psm::T8: return 8;
    case ps2::gs::psm::T4: return 4;
    default: return 0;
    }
}

// Bytes a transfer of w x h pixels reads: whole quadwords.
uint64_t TransferBytes(uint32_t psm, uint32_t w, uint32_t h) {
    return AlignUp(uint64_t(w) * h * BitsOf(psm), 128) / 8;
}

bool Aligned16(const uint8_t* p) { return ToAddr(p) % 16 == 0; }

}  // namespace

uint32_t GsBufferWidth(uint32_t psm, uint32_t width) {
    uint32_t bw = (width + 63) / 64;
    if ((psm == ps2::gs::psm::T8 || psm == ps2::gs::psm::T4) && (bw & 1)) ++bw;
    return bw;
}

uint32_t GsImageBlocks(uint32_t psm, uint32_t width, uint32_t height) {
    Geometry g;
    if (!GeometryOf(psm, &g)) {
        std::printf("\nError, this bitdepth is not supported !\n");
        return 0;
    }
    if (width == 0 || height == 0) return 0;
    const uint32_t pagesW = (GsBufferWidth(psm, width) * 64 + g.pageW - 1) / g.pageW;
    const uint32_t pagesH = (height + g.pageH - 1) / g.pageH;
    if (pagesW * pagesH > 1) return pagesW * pagesH * kBlocksPerPage;
    // Within one page: up to the last block the image touches.
    const uint32_t cols = (width + g.blockW - 1) / g.blockW, rows = (height + g.blockH - 1) / g.blockH;
    uint32_t last = 0;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            last = std::max<uint32_t>(last, g.wide ? kPageBlocks8x4[r][c] : kPageBlocks4x8[r][c]);
    return last + 1;
}

uint32_t GsLoadImage(const void* pixels, uint32_t psm, uint32_t width, uint32_t height) {
    const uint32_t blocks = GsImageBlocks(psm, width, height);
    if (blocks == 0) return g_nextTex;
    if (width > kMaxSide || height > kMaxSide) {
        std::printf("Image size: %d x %d\n", int(width), int(height));
        return g_nextTex;
    }
    // An image that does not fit in GS memory is refused before anything is
    // written: it would wrap over the frame buffers.
    if (g_nextTex + blocks > kGsBlocks) {
        std::printf("VRAM overflow error ! (%d bytes)\n", int((g_nextTex + blocks) * 256));
        return g_nextTex;
    }
    alignas(16) sceGsLoadImage li;
    sceGsSetDefLoadImage(&li, short(g_nextTex), short(GsBufferWidth(psm, width)), short(psm), 0, 0,
                         short(width), short(height));
    sceGsExecLoadImage(&li, pixels);
    sceGsSyncPath(0, 0);
    g_nextTex += blocks;
    return g_nextTex;
}

PmiHeader* PmiFixUp(void* file, uint32_t bytes) {
    if (!file) return nullptr;
    auto* base = static_cast<uint8_t*>(file);
    VxStream stream{};
    stream.type = vxSTREAMMEMORY;
    stream.access = vxSTREAMREAD;
    stream.memory = {0, bytes, base};
    VxPayloadReader r(&stream, bytes);
    PmiHeader h;
    if (!r.Take(&h)) return nullptr;
    // Fixed up before, its data field holds the address: it must still point
    // into this file, and the file is checked again as it stands.
    uint32_t offset = h.data;
    if (h.flags & kPmiFixedUp) {
        const uint32_t origin = ToAddr(base + kPmiDataOrigin);
        if (h.data < origin) return nullptr;
        offset = h.data - origin;
    }
    if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide || h.log2Width > 10 ||
        h.log2Height > 10)
        return nullptr;
    // The data starts after the header, inside the file, on a quadword.
    if (offset < sizeof(PmiHeader) - kPmiDataOrigin || !r.Skip(offset - (sizeof(PmiHeader) - kPmiDataOrigin)))
        return nullptr;
    uint8_t* data = base + kPmiDataOrigin + offset;
    if (!Aligned16(data)) return nullptr;
    VxPayloadReader rest = r;  // over the data
    switch (h.bitsPerPixel) {
    case 32:
    case 16:
        if (!rest.Holds(TransferBytes(h.bitsPerPixel == 32 ? ps2::gs::psm::CT32 : ps2::gs::psm::CT16, h.width,
                                      h.height),
                        1))
            return nullptr;
        break;
    case 8:
    case 4: {
        const bool eight = h.bitsPerPixel == 8;
        if (h.indexPsm != (eight ? ps2::gs::psm::T8 : ps2::gs::psm::T4)) return nullptr;
        if (h.palettePsm != ps2::gs::psm::CT32 && h.palettePsm != ps2::gs::psm::CT16 &&
            h.palettePsm != ps2::gs::psm::CT16S)
            return nullptr;
        const uint64_t palette = TransferBytes(h.palettePsm, eight ? 16 : 8, eight ? 16 : 2);
        const uint64_t indices = TransferBytes(h.indexPsm, h.width, h.height);
        if (h.indexOffset % 16 != 0 || h.indexOffset < palette || !rest.Holds(palette, 1) ||
            !rest.Holds(uint64_t(h.indexOffset) + indices, 1))
            return nullptr;
        break;
    }
    default: break;  // the loader reports depths it cannot load
    }
    auto* header = reinterpret_cast<PmiHeader*>(base);
    header->data = ToAddr(data);
    header->flags = uint8_t(header->flags | kPmiFixedUp);
    return header;
}

PmiHeader* LoadPMIfromRAM(PmiHeader* header, const char* name) {
    if (!header) return nullptr;
    if (!(header->flags & kPmiFixedUp)) {
        // Without the fixed-up address the data cannot be found: not loaded.
        std::printf("LoadPMIfromRAM: WARNING: Attempt to load texture without RAM pointer fixedup\n");
        return nullptr;
    }
    const uint8_t* data = FromAddr<const uint8_t>(header->data);
    const uint32_t before = g_nextTex;
    switch (header->bitsPerPixel) {
    case 32:
    case 16: {
        const uint32_t psm = header->bitsPerPixel == 32 ? ps2::gs::psm::CT32 : ps2::gs::psm::CT16;
        if (GsLoadImage(data, psm, header->width, header->height) == before) return nullptr;
        header->imageBlock = uint16_t(before);
        break;
    }
    case 8:
    case 4: {
        const bool eight = header->bitsPerPixel == 8;
        if (GsLoadImage(data + header->indexOffset, header->indexPsm, header->width, header->height) ==
            before)
            return nullptr;
        header->imageBlock = uint16_t(before);
        const uint32_t palette = g_nextTex;
        if (GsLoadImage(data, header->palettePsm, eight ? 16 : 8, eight ? 16 : 2) == palette) {
            std::printf("\nFatal error, LoadImage failed (g_nextTex=%d)!\n", int(g_nextTex));
            g_nextTex = before;  // the indices are of no use without their palette
            return nullptr;
        }
        header->paletteBlock = uint16_t(palette);
        break;
    }
    default: std::printf("\nThis bit depth is not implemented yet !\n"); return nullptr;
    }
    (void)name;
    header->flags = uint8_t(header->flags | kPmiInGs);
    return header;
}

}  // namespace VXS::MG::Title
