/*
 * Converts pixels and palettes between images, which hold RGBA bytes or palette indices, and
 * rasters in the PS2 formats of 16, 24 and 32 bits, direct or paletted. The two public image
 * converters lock what the caller has not yet locked, run a worker and release just the locks they
 * took. Palettes written to a raster go through _vxSkyRasterPaletteFromImage, which stores
 * 256-entry ones in swapped order, and paletteColour undoes that order on reading. The
 * single-colour helpers define the bit layouts that these paths share. A separate query picks a
 * raster's size and format for an image before any pixels exist.
 */
#include "skyimage.h"

#include <cstring>

#include "driver/common/vximageconv.h"
#include "driver/common/vxpalquant.h"
#include "plcore/vxengine.h"
#include "ps2/kernel.h"
#include "skydevice.h"
#include "skylayout.h"
#include "vxdevice.h"
#include "vximage.h"
#include "vxraster.h"

namespace {

// What is left is the pixel format in the low four bits and the palette bits 0x20 and 0x40, so
// 0xA5 gives 0x25.
uint32_t code(const VxRaster *r) { return r->cFormat & 0x6F; } // 0x10 and 0x80 removed

// Meaningful for paletted formats; a format with neither palette bit also yields 16, so callers
// test 0x60 first.
uint32_t paletteEntries(const VxRaster *r) { return (r->cFormat & 0x20) ? 256 : 16; }

// The colour of palette entry `index` (index order).
void paletteColour(const VxRaster *r, uint32_t index, uint8_t *rgba)
{
    // In a 256-entry palette bits 3 and 4 of the index trade places, so index 8 is read from
    // position 16. Palettes of 16 entries are stored straight.
    const uint32_t pos = paletteEntries(r) == 256 ? _vxSkyClutSwap(index) : index;
    if ((r->cFormat & 0x0F) == 5) {
        uint32_t v;
        std::memcpy(&v, r->palette + 4 * pos, 4);
        _vxSkyFrom8888(rgba, v);
    } else {
        uint16_t v;
        std::memcpy(&v, r->palette + 2 * pos, 2);
        _vxSkyFrom1555(rgba, v);
    }
}

// Texel x of a row: 4-bit rows of a window starting at an odd column
// begin on the high nibble of their first byte.
uint32_t rasterIndex(const VxRaster *r, const uint8_t *row, int32_t x)
{
    if (r->depth == 4) {
        // The low nibble comes first: with an even offset, x = 3 gives n = 3, the high nibble of
        // byte 1.
        const uint32_t n = uint32_t(x) + (uint32_t(r->nOffsetX) & 1);
        return (row[n / 2] >> ((n & 1) * 4)) & 0xF;
    }
    return row[x];
}

// Sets *took when the lock was made here, so the caller knows whether the unlock is its job. A
// raster already locked in this mode passes through with *took false.
bool lockIfNeeded(VxRaster *r, VxInt32 mode, uint8_t pixelFlag, bool *took)
{
    *took = false;
    if (!(r->privateFlags & pixelFlag)) {
        if (VxRasterLock(r, 0, mode) == nullptr) {
            return false;
        }
        *took = true;
    }
    return true;
}
// Same contract as lockIfNeeded, except that an unpaletted raster succeeds without a lock.
bool lockPaletteIfNeeded(VxRaster *r, VxInt32 mode, uint8_t flag, bool *took)
{
    *took = false;
    if ((r->cFormat & 0x60) && !(r->privateFlags & flag)) {
        if (VxRasterLockPalette(r, mode) == nullptr) {
            return false;
        }
        *took = true;
    }
    return true;
}

// Fills the image from a raster whose pixels, and palette if any, are already locked. An indexed
// image receives raw indices plus the palette; a 32-bit image receives resolved colours. The image
// must be at least as large as the raster, since the loops run over the raster's size.
VxBool imageFromRaster(VxImage *im, VxRaster *r)
{
    const bool paletted = (r->cFormat & 0x60) != 0;
    if (im->depth == 8 || (im->depth == 4 && r->depth == 4)) {
        if (!paletted || (im->depth == 8 && r->depth != 8 && r->depth != 4)) {
            return 0;
        }
        const uint32_t entries = paletteEntries(r);
        const uint32_t fmt = r->cFormat & 0x0F;
        if (im->palette != nullptr && (fmt == 1 || fmt == 5)) {
            for (uint32_t i = 0; i < entries; i++) {
                paletteColour(r, i, im->palette + 4 * i);
            }
        }
        for (int32_t y = 0; y < r->height; y++) {
            const uint8_t *src = r->cpPixels + size_t(y) * uint32_t(r->stride);
            uint8_t *dst = im->pixels + size_t(y) * uint32_t(im->stride);
            if (r->depth == 8) {
                std::memcpy(dst, src, size_t(r->width));
            } else {
                // Indices are unpacked to one byte per pixel, also when the image depth is 4.
                for (int32_t x = 0; x < r->width; x++) {
                    dst[x] = uint8_t(rasterIndex(r, src, x));
                }
            }
        }
        return 1;
    }
    if (im->depth != 32) {
        return 0;
    }
    const uint32_t c = code(r);
    for (int32_t y = 0; y < r->height; y++) {
        const uint8_t *src = r->cpPixels + size_t(y) * uint32_t(r->stride);
        uint8_t *dst = im->pixels + size_t(y) * uint32_t(im->stride);
        for (int32_t x = 0; x < r->width; x++) {
            uint8_t *out = dst + 4 * x;
            // An unsupported format leaves at the first pixel, before anything has been written.
            switch (c) {
            case 0x00:
            case 0x01: {
                uint16_t v;
                std::memcpy(&v, src + 2 * x, 2);
                _vxSkyFrom1555(out, v);
                break;
            }
            case 0x05: {
                uint32_t v;
                std::memcpy(&v, src + 4 * x, 4);
                _vxSkyFrom8888(out, v);
                break;
            }
            // This format has no alpha, so the pixel comes out opaque.
            case 0x06:
                out[0] = src[3 * x], out[1] = src[3 * x + 1], out[2] = src[3 * x + 2], out[3] = 255;
                break;
            case 0x20:
            case 0x21:
            case 0x25:
            case 0x40:
            case 0x41:
            case 0x45: paletteColour(r, rasterIndex(r, src, x), out); break;
            default: return 0;
            }
        }
    }
    return 1;
}

// Keeps the image's own indices when they fit the raster's depth; otherwise quantises the colours
// down to a new palette of 16 or 256 entries.
VxBool _vxSkyRasterFromImagePalettised(VxRaster *r, const VxImage *im)
{
    const uint32_t entries = paletteEntries(r);
    if ((r->depth == 8 && (im->depth == 8 || im->depth == 4)) ||
        (r->depth == 4 && im->depth == 4)) {
        // An image palette has as many entries as its depth allows; entries
        // past them are black and transparent.
        uint8_t colours[256 * 4] = {};
        // A 4-bit image going to a 256-entry raster copies 16 colours and leaves the other 240
        // zero.
        const uint32_t given = im->depth == 4 ? 16 : 256;
        if (im->palette != nullptr) {
            std::memcpy(colours, im->palette, 4 * (given < entries ? given : entries));
        }
        _vxSkyRasterPaletteFromImage(r, colours, entries);
        for (int32_t y = 0; y < im->height && y < r->height; y++) {
            const uint8_t *src = im->pixels + size_t(y) * uint32_t(im->stride);
            uint8_t *dst = r->cpPixels + size_t(y) * uint32_t(r->stride);
            if (r->depth == 8) {
                std::memcpy(dst, src, size_t(im->width < r->width ? im->width : r->width));
                continue;
            }
            for (int32_t x = 0; x < im->width && x < r->width; x++) {
                const uint32_t n = uint32_t(x) + (uint32_t(r->nOffsetX) & 1);
                uint8_t &b = dst[n / 2];
                // Two texels share the byte, so the neighbour's nibble is kept. This also
                // preserves texels just outside a window that starts on an odd column.
                b = (n & 1) ? uint8_t((b & 0x0F) | (src[x] & 0xF) << 4)
                            : uint8_t((b & 0xF0) | (src[x] & 0xF));
            }
        }
        return 1;
    }
    if (!((r->depth == 8 && im->depth == 32) ||
          (r->depth == 4 && (im->depth == 8 || im->depth == 32)))) {
        return 0;
    }
    VxPalQuant quant;
    // Failure here leaves the raster untouched.
    if (!_vxPalQuantInit(&quant)) {
        return 0;
    }
    _vxPalQuantAddImage(&quant, im, 1.0f);
    uint8_t colours[256 * 4] = {};
    // The palette is settled before matching, because the indices written next refer to its
    // entries.
    _vxPalQuantResolvePalette(colours, VxInt32(entries), &quant);
    _vxPalQuantMatchImage(r->cpPixels, r->stride, r->depth, r->depth == 4, &quant, im);
    // DMA does not see the CPU's data cache, so the new indices are written back to memory.
    SyncDCache(r->cpPixels, r->cpPixels + size_t(r->stride) * uint32_t(r->height) + 127);
    _vxSkyRasterPaletteFromImage(r, colours, entries);
    _vxPalQuantTerm(&quant);
    return 1;
}

// Converts the overlap of image and raster from the top left corner; raster pixels beyond the
// image keep their contents. Both formats are checked before the first write. A 4-bit or 8-bit
// image must have a palette, since its colours are looked up there.
VxBool _vxSkyRasterFromImageDirect(VxRaster *r, const VxImage *im)
{
    const uint32_t c = code(r);
    if (c != 0 && c != 1 && c != 5 && c != 6) {
        return 0;
    }
    if (im->depth != 4 && im->depth != 8 && im->depth != 32) {
        return 0;
    }
    for (int32_t y = 0; y < im->height && y < r->height; y++) {
        const uint8_t *src = im->pixels + size_t(y) * uint32_t(im->stride);
        uint8_t *dst = r->cpPixels + size_t(y) * uint32_t(r->stride);
        for (int32_t x = 0; x < im->width && x < r->width; x++) {
            const uint8_t *rgba = im->depth == 32 ? src + 4 * x
                                  : im->depth == 8
                                      ? im->palette + 4 * src[x]
                                      : im->palette + 4 * ((src[x / 2] >> ((x & 1) * 4)) & 0xF);
            if (c == 5) {
                const uint32_t v = _vxSkyTo8888(rgba);
                std::memcpy(dst + 4 * x, &v, 4);
            } else if (c == 6) {
                std::memcpy(dst + 3 * x, rgba, 3);
            } else {
                const uint16_t v = _vxSkyTo1555(rgba);
                std::memcpy(dst + 2 * x, &v, 2);
            }
        }
        if (im->depth != 32) {
            SyncDCache(dst, dst + r->stride + 127);
        }
    }
    return 1;
}

} // namespace

// Keeps the top five bits of red, green and blue, with red lowest, and sets bit 15 for alpha of
// 128 or more. For example 255, 128, 0, 200 becomes 0x821F.
uint16_t _vxSkyTo1555(const uint8_t *c)
{
    return uint16_t((c[0] >> 3) | ((c[1] << 2) & 0x3E0) | ((c[2] << 7) & 0x7C00) |
                    ((c[3] & 0x80) << 8));
}
// The low three bits of a colour come back as zero, so 0x821F gives 248, 128, 0, 255. Bits above
// 15 are ignored, which lets callers pass a whole 32-bit word.
void _vxSkyFrom1555(uint8_t *c, uint32_t v)
{
    c[0] = uint8_t(v << 3);
    c[1] = uint8_t((v >> 2) & 0xF8);
    c[2] = uint8_t((v >> 7) & 0xF8);
    c[3] = (v & 0x8000) ? 255 : 0;
}
uint32_t _vxSkyTo8888(const uint8_t *c)
{
    // Scales alpha from 0-255 to the GS range, where 128 is opaque: 255 becomes 128 and 128
    // becomes 64, rounding down.
    const uint32_t a = ((uint64_t(c[3]) * 0x808081u) >> 24) & 0xFF;
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | a << 24;
}
void _vxSkyFrom8888(uint8_t *c, uint32_t v)
{
    c[0] = uint8_t(v), c[1] = uint8_t(v >> 8), c[2] = uint8_t(v >> 16);
    // Scales alpha back: 128 gives 255 and 64 gives 127. The result fits a byte for stored alphas
    // up to 128.
    c[3] = uint8_t((v & 0xFF000000u) / 0x808080u);
}

// The pixel format sits in bits 8-11 of the argument, so 0x0500 selects 8888. A full 32-bit word
// is written even for 16-bit pixels, with the upper half zero.
VxBool _vxSkyRGBAToPixel(void *out, void *colour, VxInt32 format)
{
    const auto *c = static_cast<const uint8_t *>(colour);
    switch ((format >> 8) & 0xF) {
    case 0:
    case 1: *static_cast<VxInt32 *>(out) = _vxSkyTo1555(c); return 1;
    case 5: *static_cast<VxInt32 *>(out) = VxInt32(_vxSkyTo8888(c)); return 1;
    case 6:
        *static_cast<VxInt32 *>(out) =
            VxInt32(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | 0x80000000u);
        return 1;
    default: return 0;
    }
}

// Inverse of _vxSkyRGBAToPixel. It reads 32 bits whatever the format, so the pixel pointer must be
// aligned and have four readable bytes.
VxBool _vxSkyRGBAFromPixel(void *out, void *pixel, VxInt32 format)
{
    auto *c = static_cast<uint8_t *>(out);
    const uint32_t v = *static_cast<const uint32_t *>(pixel);
    switch ((format >> 8) & 0xF) {
    case 0:
    case 1: _vxSkyFrom1555(c, v); return 1;
    case 5: _vxSkyFrom8888(c, v); return 1;
    case 6:
        c[0] = uint8_t(v), c[1] = uint8_t(v >> 8), c[2] = uint8_t(v >> 16), c[3] = 255;
        return 1;
    default: return 0;
    }
}

// Rewrites the whole raster palette, with entries from count onwards set to zero. Without a
// palette, or with a format it does not know, it returns and changes nothing.
void _vxSkyRasterPaletteFromImage(VxRaster *r, const uint8_t *colours, uint32_t count)
{
    const uint32_t c = code(r);
    const bool big = c == 0x20 || c == 0x21 || c == 0x25;
    const bool small = c == 0x40 || c == 0x41 || c == 0x45;
    if ((!big && !small) || r->palette == nullptr) {
        return;
    }
    const uint32_t entries = big ? 256 : 16;
    const bool wide = (c & 0x0F) == 5;
    for (uint32_t i = 0; i < entries; i++) {
        static const uint8_t none[4] = {0, 0, 0, 0};
        const uint8_t *rgba = i < count ? colours + 4 * i : none;
        // The swap is its own inverse, so the same function serves writing here and reading in
        // paletteColour.
        const uint32_t pos = big ? _vxSkyClutSwap(i) : i;
        if (wide) {
            const uint32_t v = _vxSkyTo8888(rgba);
            std::memcpy(r->palette + 4 * pos, &v, 4);
        } else {
            const uint16_t v = _vxSkyTo1555(rgba);
            std::memcpy(r->palette + 2 * pos, &v, 2);
        }
    }
    // Writes back exactly the palette's bytes: 1024 for 256 wide entries, 32 for 16 narrow ones.
    SyncDCache(r->palette, r->palette + entries * (wide ? 4 : 2));
}

VxBool _vxSkyImageFromRaster(void *imageArg, void *rasterArg, VxInt32)
{
    auto *im = static_cast<VxImage *>(imageArg);
    auto *r = static_cast<VxRaster *>(rasterArg);
    bool tookPixels = false, tookPalette = false;
    if (!lockIfNeeded(r, vxRASTERLOCKREAD, vxRASTERPIXELLOCKEDREAD, &tookPixels)) {
        return 0;
    }
    if (!lockPaletteIfNeeded(r, vxRASTERLOCKREAD, vxRASTERPALETTELOCKEDREAD, &tookPalette)) {
        // The pixel lock taken above must not outlive a failed palette lock.
        if (tookPixels) {
            VxRasterUnlock(r);
        }
        return 0;
    }
    // The result is held until the locks are released, so a failed conversion unlocks too.
    const VxBool result = imageFromRaster(im, r);
    if (tookPalette) {
        VxRasterUnlockPalette(r);
    }
    if (tookPixels) {
        VxRasterUnlock(r);
    }
    return result;
}

VxBool _vxSkyRasterFromImage(void *rasterArg, void *imageArg, VxInt32)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    const auto *im = static_cast<const VxImage *>(imageArg);
    bool tookPixels = false, tookPalette = false;
    if (!lockIfNeeded(r, vxRASTERLOCKWRITE, vxRASTERPIXELLOCKEDWRITE, &tookPixels)) {
        return 0;
    }
    if (!lockPaletteIfNeeded(r, vxRASTERLOCKWRITE, vxRASTERPALETTELOCKEDWRITE, &tookPalette)) {
        if (tookPixels) {
            VxRasterUnlock(r);
        }
        return 0;
    }
    // Either palette bit selects the indexed path; the direct path refuses such formats.
    const VxBool result = (r->cFormat & 0x60) ? _vxSkyRasterFromImagePalettised(r, im)
                                              : _vxSkyRasterFromImageDirect(r, im);
    if (tookPalette) {
        VxRasterUnlockPalette(r);
    }
    if (tookPixels) {
        VxRasterUnlock(r);
    }
    return result;
}

// Fills in size, type, flags and format, and allocates nothing. Size, type and flags are already
// stored when an unknown type makes it return 0.
VxBool _vxSkyImageFindRasterFormat(void *rasterArg, void *imageArg, VxInt32 flags)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    const auto *im = static_cast<const VxImage *>(imageArg);
    const VxInt32 type = flags & 7;
    r->width = im->width;
    r->height = im->height;
    r->cType = uint8_t(type);
    r->cFlags = uint8_t(flags & 0xF8);
    r->depth = 0;
    switch (type) {
    case vxRASTERTYPENORMAL: {
        const uint32_t c = (uint32_t(flags) >> 8) & 0xF;
        // A request without a format falls back to 1, the 16-bit one.
        r->cFormat = uint8_t(c == 0 ? 1 : c);
        return 1;
    }
    case vxRASTERTYPEZBUFFER: r->cFormat = 0; return 1;
    case vxRASTERTYPECAMERA:
    case vxRASTERTYPECAMERATEXTURE:
        r->cFormat = _vxSkyGetVideoConfig()->displayMode.depth == 32 ? 5 : 1;
        return 1;
    case vxRASTERTYPETEXTURE: {
        VxVideoMode mode{};
        VxEngineGetVideoModeInfo(&mode, VxEngineGetCurrentVideoMode());
        // The 16-bit format needs both a 16-bit video mode and an alpha analysis other than 3;
        // otherwise the texture gets 32-bit colours.
        uint32_t f = (mode.depth == 16 && _vxImageAnalyseAlpha(im) != 3) ? 1 : 5;
        if (im->depth == 4) {
            f |= 0x40;
        } else if (im->depth == 8) {
            f |= 0x20;
        }
        // Flag bits 0x1000 and 0x8000 move down to 0x10 and 0x80. An 8-bit image with base format
        // 5 and flag 0x8000 ends up as 0xA5.
        f |= (uint32_t(flags) & 0x1000) ? 0x10 : 0;
        f |= (uint32_t(flags) & 0x8000) ? 0x80 : 0;
        r->cFormat = uint8_t(f);
        // GS texture sizes are powers of two up to 1024. A negative logarithm counts as 0, giving
        // size 1.
        auto pow2 = [](VxInt32 v) {
            const VxInt32 p = VxInt32(1)
                              << (_vxSkyLog2(uint32_t(v)) < 0 ? 0 : _vxSkyLog2(uint32_t(v)));
            return p > 1024 ? 1024 : p;
        };
        r->width = pow2(im->width);
        r->height = pow2(im->height);
        return 1;
    }
    default: return 0;
    }
}
