/*
 * Hands raster memory to the CPU and takes it back. Locking an ordinary raster finds the mip
 * level's address, makes the raster's pixel pointer, size and stride describe that level, and for
 * reading turns arranged texels into plain rows. Unlocking arranges them again, writes the data
 * cache back and restores the fields, so a lock has to be paired with its unlock. Camera rasters
 * are instead copied out of GS memory by DMA, in pieces if they are large. The conversions share
 * one static work buffer, so two of them must not run at once.
 */
#include "skylock.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/dma_lib.h"
#include "ps2/gs_lib.h"
#include "ps2/kernel.h"
#include "skydevice.h"
#include "skydma.h"
#include "skylayout.h"
#include "skytexcache.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

constexpr uint8_t kRawLock = 0x20;
constexpr uint32_t kWorkWidth = 1024;
// Holds the four rows of one band in plain order while the band itself is read or overwritten.
uint8_t work[4][kWorkWidth];

VxBool fail(VxInt32 code)
{
    _vxErrorPost(vxMODULE_CORE, code);
    return 0;
}

uint32_t psmOf(const VxSkyRasterExt *ext) { return uint32_t(ps2::gs::tex0::PSM.Get(ext->tex0)); }

// Texel position (column, row) in its band and group of the texel held in
// arranged byte (8-bit) or nibble (4-bit) i.
void place8(uint32_t i, uint32_t e, uint32_t *c, uint32_t *r)
{
    // The 64 values of i map one to one onto 16 columns and 4 rows, so the same function serves
    // both directions. With e 0, byte 1 belongs at column 4, row 2, and byte 32 at column 0, row
    // 1; with e 1, byte 0 moves to column 4.
    const uint32_t b0 = i & 1, b1 = (i >> 1) & 1, b2 = (i >> 2) & 1, b3 = (i >> 3) & 1,
                   b4 = (i >> 4) & 1, b5 = (i >> 5) & 1;
    *r = 2 * b0 + b5;
    *c = 8 * b1 + 4 * (b4 ^ b0 ^ e) + 2 * b3 + b2;
}
void place4(uint32_t i, uint32_t e, uint32_t *c, uint32_t *r)
{
    // Same scheme with one more column bit: 128 nibbles cover 32 columns and 4 rows.
    const uint32_t b0 = i & 1, b1 = (i >> 1) & 1, b2 = (i >> 2) & 1, b3 = (i >> 3) & 1,
                   b4 = (i >> 4) & 1, b5 = (i >> 5) & 1, b6 = (i >> 6) & 1;
    *r = 2 * b0 + b6;
    *c = 16 * b5 + 8 * b1 + 4 * (b4 ^ b0 ^ e) + 2 * b3 + b2;
}

uint8_t getNibble(const uint8_t *p, uint32_t n) { return (p[n / 2] >> ((n & 1) * 4)) & 0xF; }
void setNibble(uint8_t *p, uint32_t n, uint8_t v)
{
    // Even texels sit in the low nibble, odd ones in the high nibble; the neighbour sharing the
    // byte is kept.
    const uint32_t s = (n & 1) * 4;
    p[n / 2] = uint8_t((p[n / 2] & ~(0xF << s)) | (v & 0xF) << s);
}

// Converts whole bands only: rows past the last whole band are not the
// level's, and touching them would write past its memory.
void convert(uint8_t *pixels, uint32_t width, uint32_t rows, uint32_t stride, bool nibbles,
             bool toPlain)
{
    const uint32_t rowBytes = nibbles ? (width + 1) / 2 : width;
    // Rows must fit both the work buffer and the stride, or the level is left as it is. The limit
    // is 1024 texels across for 8-bit and 2048 for 4-bit.
    if (stride < 16 || rowBytes > kWorkWidth || rowBytes > stride) {
        return;
    }
    const uint32_t groupCols = nibbles ? 32 : 16;
    const uint32_t units = nibbles ? 128 : 64;
    for (uint32_t y0 = 0; y0 + 4 <= rows; y0 += 4) {
        // Every second band has its groups of four columns swapped.
        const uint32_t e = (y0 & 4) ? 1 : 0;
        uint8_t *band = pixels + size_t(y0) * stride;
        if (!toPlain) {
            for (uint32_t r = 0; r < 4; r++) {
                std::memcpy(work[r], band + size_t(r) * stride, rowBytes);
            }
        } else if (nibbles) {
            // setNibble merges into the byte already there, so leftovers of the band before must
            // be cleared.
            std::memset(work, 0, sizeof(work));
        }
        for (uint32_t x0 = 0; x0 < width; x0 += groupCols) {
            // The band's first half runs over its rows 0 and 1, the second
            // half over rows 2 and 3.
            const uint32_t offset = nibbles ? x0 : 2 * x0;
            // A group takes 32 bytes in each half, and a half is only two rows long; stop before
            // running past it.
            if (offset + 32 > 2 * stride) {
                break;
            }
            uint8_t *a = band + offset, *b = band + 2 * size_t(stride) + offset;
            uint8_t held[64];
            if (toPlain) {
                std::memcpy(held, a, 32);
                std::memcpy(held + 32, b, 32);
            }
            for (uint32_t i = 0; i < units; i++) {
                uint32_t c, r;
                (nibbles ? place4 : place8)(i, e, &c, &r);
                const uint32_t x = x0 + c;
                if (nibbles) {
                    if (toPlain) {
                        setNibble(work[r], x, getNibble(held, i));
                    } else {
                        setNibble(held, i, getNibble(work[r], x));
                    }
                } else if (toPlain) {
                    work[r][x] = held[i];
                } else {
                    held[i] = work[r][x];
                }
            }
            if (!toPlain) {
                std::memcpy(a, held, 32);
                std::memcpy(b, held + 32, 32);
            }
        }
        // Copied back only after the last group, because until then the band is still the source
        // of the groups to come.
        if (toPlain) {
            for (uint32_t r = 0; r < 4; r++) {
                std::memcpy(band + size_t(r) * stride, work[r], rowBytes);
            }
        }
    }
}

// Which conversion a level needs: 8, 4 or 0.
int arrangement(VxRaster *r, const VxSkyRasterExt *ext)
{
    if (r->stride < 16) {
        return 0;
    }
    // The flag alone is not enough: the pixel format in tex0 must match it too.
    if ((ext->uploadFlags & 2) && psmOf(ext) == ps2::gs::psm::T8) {
        return 8;
    }
    if ((ext->uploadFlags & 4) && psmOf(ext) == ps2::gs::psm::T4) {
        return 4;
    }
    return 0;
}

uint8_t *prebuiltData(VxRaster *r)
{
    const auto *header = reinterpret_cast<const uint32_t *>(r->originalPixels);
    return FromAddr<uint8_t>(header[1]);
}

// Rows of memory the locked level owns.
uint32_t storedRows(VxRaster *r, const VxSkyRasterExt *ext)
{
    // Prebuilt levels are padded up to the minimum transfer size, and the padding rows are
    // arranged along with the rest. A level 2 rows high would otherwise have no whole band to
    // convert.
    if (!(ext->uploadFlags & 1)) {
        return uint32_t(r->height);
    }
    uint32_t mw, mh;
    _vxSkyRasterMinimumTransfer(psmOf(ext), ext->uploadFlags, &mw, &mh);
    return uint32_t(r->height) > mh ? uint32_t(r->height) : mh;
}

void rearrange(VxRaster *r, const VxSkyRasterExt *ext, bool toPlain)
{
    const int kind = arrangement(r, ext);
    if (kind == 0) {
        return;
    }
    convert(r->cpPixels, uint32_t(r->width), storedRows(r, ext), uint32_t(r->stride), kind == 4,
            toPlain);
}

VxBool lockCamera(uint8_t **out, VxRaster *r, VxInt32 mode, uint32_t level)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    const bool cameraTexture = (r->cType & vxRASTERTYPEMASK) == vxRASTERTYPECAMERATEXTURE;
    if (cameraTexture && (r->cFlags & vxRASTERDONTALLOCATE)) {
        return 0;
    }
    if ((mode & ~0x06) != 0 || (cameraTexture && ext->cacheEntry == nullptr)) {
        return fail(VX_E_LOCKMODE);
    }
    if (level != 0) {
        return fail(VX_E_MIPLEVEL);
    }
    if (r->cpPixels == nullptr || (ToAddr(r->cpPixels) & 15) != 0) {
        return 0;
    }
    _vxSkyDMAFlush();
    _vxSkyDMAFlush();
    WaitGsPathsIdle();
    const uint32_t m = uint32_t(r->width) * uint32_t(r->depth) / 8;
    const uint32_t height = uint32_t(r->height);
    // One transfer is kept to 0xFFFF0 bytes and, when the image has to be split, to a multiple of
    // 16. At 640 texels of 32 bits a row is 2560 bytes, so 409 rows fit, and a height of 448 is
    // read as 409 and then 39 rows. An empty row gives 0 and fails.
    uint32_t n = m != 0 ? 0xFFFF0 / m : 0;
    if (n < height) {
        while (n != 0 && (n * m) % 16 != 0) {
            n--;
        }
        if (n == 0) {
            return 0;
        }
    } else {
        n = height;
    }
    // Dirty cache lines written out later would land on top of the pixels the DMA brings in.
    SyncDCache(r->cpPixels, r->cpPixels + size_t(height) * m);
    uint32_t sbp, sbw, spsm;
    if (cameraTexture) {
        sbp = uint32_t(ps2::gs::tex0::TBP0.Get(ext->tex0));
        sbw = uint32_t(ps2::gs::tex0::TBW.Get(ext->tex0));
        spsm = psmOf(ext);
    } else {
        const uint64_t f = vxSkyState.regs.frame1;
        // The frame register counts in pages while the transfer wants blocks, hence 32 to a page.
        sbp = uint32_t(ps2::gs::frame::FBP.Get(f)) * 32;
        sbw = uint32_t(ps2::gs::frame::FBW.Get(f));
        spsm = uint32_t(ps2::gs::frame::PSM.Get(f));
    }
    static sceGsStoreImage packet;
    uint8_t *dst = r->cpPixels;
    for (uint32_t done = 0; done < height;) {
        const uint32_t rows = height - done < n ? height - done : n;
        sceGsSetDefStoreImage(
            &packet, short(sbp), short(sbw), short(spsm), short(uint32_t(r->nOffsetX) & 0x7FF),
            short((uint32_t(r->nOffsetY) + done) & 0x7FF), short(r->width), short(rows));
        SyncDCache(&packet, reinterpret_cast<uint8_t *>(&packet) + sizeof(packet));
        // Bit 0x100 marks a DMA channel as still running; both must be idle before the GS is
        // turned round to send data.
        while ((uint32_t(sceDmaGetChan(1)->chcr) & 0x100) ||
               (uint32_t(sceDmaGetChan(2)->chcr) & 0x100)) {}
        WaitGsPathsIdle();
        // A failed transfer is tried once more. If that fails too, rows read earlier stay in the
        // pixel memory but no lock is recorded.
        if (sceGsExecStoreImage(&packet, dst) == -1 && sceGsExecStoreImage(&packet, dst) == -1) {
            return 0;
        }
        dst += size_t(rows) * m;
        done += rows;
    }
    *out = r->cpPixels;
    r->stride = VxInt32(m);
    // Set whatever the mode was, since unlock turns away a raster with neither lock flag.
    r->privateFlags |= vxRASTERPIXELLOCKEDREAD;
    return 1;
}

} // namespace

void _vxSkyUnarrange8(uint8_t *p, uint32_t w, uint32_t rows, uint32_t s)
{
    convert(p, w, rows, s, false, true);
}
void _vxSkyArrange8(uint8_t *p, uint32_t w, uint32_t rows, uint32_t s)
{
    convert(p, w, rows, s, false, false);
}
void _vxSkyUnarrange4(uint8_t *p, uint32_t w, uint32_t rows, uint32_t s)
{
    convert(p, w, rows, s, true, true);
}
void _vxSkyArrange4(uint8_t *p, uint32_t w, uint32_t rows, uint32_t s)
{
    convert(p, w, rows, s, true, false);
}

VxBool _vxSkyRasterLock(void *outArg, void *rasterArg, VxInt32 modeAndLevel)
{
    auto **out = static_cast<uint8_t **>(outArg);
    auto *r = static_cast<VxRaster *>(rasterArg);
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    // The low byte is the mode and the next one the level, so 0x0201 locks level 2 with mode 1.
    const VxInt32 mode = modeAndLevel & 0xFF;
    const uint32_t level = uint32_t(modeAndLevel >> 8) & 0xFF;
    const uint32_t type = r->cType & vxRASTERTYPEMASK;
    if (type == vxRASTERTYPECAMERA || type == vxRASTERTYPECAMERATEXTURE) {
        return lockCamera(out, r, mode, level);
    }
    if (type == vxRASTERTYPEZBUFFER) {
        return fail(VX_E_LOCKMODE);
    }
    if (level > ext->mipLevelBits / 4u) {
        return fail(VX_E_MIPLEVEL);
    }
    if (r->originalPixels == nullptr) {
        return 0;
    }
    // The cached copy in GS memory is about to become stale, so it is let go before the CPU
    // writes.
    if (mode & vxRASTERLOCKWRITE) {
        _vxSkyTexCacheReleaseRaster(r);
    }
    const uint32_t d = uint32_t(r->depth);
    const uint32_t w0 = uint32_t(r->originalWidth), h0 = uint32_t(r->originalHeight);
    uint8_t *p;
    uint32_t stride;
    const uint32_t w = w0 >> level ? w0 >> level : 1, h = h0 >> level ? h0 >> level : 1;
    if (ext->uploadFlags & 1) {
        uint32_t mw, mh;
        _vxSkyRasterMinimumTransfer(psmOf(ext), ext->uploadFlags, &mw, &mh);
        p = prebuiltData(r) + 80;
        // Each prebuilt level has 80 bytes ahead of its texels and is padded to the minimum size.
        // With 8-bit texels and a 64 x 64 level 0, level 1 starts 4096 + 80 bytes after it.
        for (uint32_t j = 0; j < level; j++) {
            const uint32_t lw = w0 >> j > mw ? w0 >> j : mw, lh = h0 >> j > mh ? h0 >> j : mh;
            p += AlignUp(lw * lh * d / 8, 16) + 80;
        }
        stride = d * (w > mw ? w : mw) / 8;
    } else {
        p = r->originalPixels;
        for (uint32_t j = 0; j < level; j++) {
            const uint32_t lw = w0 >> j, lh = h0 >> j;
            p += AlignUp((size_t(lw) * d / 8) * lh, 16);
        }
        stride = level == 0 ? uint32_t(r->originalStride) : d * w / 8;
    }
    // From here until unlock the raster describes this level only. Sizes are worked out from the
    // original fields, which stay untouched.
    r->cpPixels = p;
    r->width = VxInt32(w);
    r->height = VxInt32(h);
    r->stride = VxInt32(stride);
    // Has to follow the assignments above, since rearrange reads them. A write-only lock skips
    // this, yet unlock still arranges the level, so its user must write the whole level in plain
    // order.
    if ((mode & vxRASTERLOCKREAD) && !(mode & 0x08)) {
        rearrange(r, ext, true);
    }
    *out = p;
    ext->lockedLevel = uint8_t(level);
    if (mode & vxRASTERLOCKREAD) {
        r->privateFlags |= vxRASTERPIXELLOCKEDREAD;
    }
    if (mode & vxRASTERLOCKWRITE) {
        r->privateFlags |= vxRASTERPIXELLOCKEDWRITE;
    }
    if (mode & 0x08) {
        r->privateFlags |= kRawLock;
    }
    return 1;
}

VxBool _vxSkyRasterUnlock(void *, void *rasterArg, VxInt32)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (!(r->privateFlags & (vxRASTERPIXELLOCKEDREAD | vxRASTERPIXELLOCKEDWRITE))) {
        return 0;
    }
    const uint32_t type = r->cType & vxRASTERTYPEMASK;
    if (type == vxRASTERTYPEZBUFFER || type == vxRASTERTYPECAMERA ||
        type == vxRASTERTYPECAMERATEXTURE) {
        if (r->cpPixels != nullptr) {
            SyncDCache(r->cpPixels,
                       r->cpPixels + size_t(r->width) * r->height * r->depth / 8 + 127);
        }
        r->stride = r->originalStride;
    } else {
        if (r->cpPixels != nullptr) {
            // Must come before the cache is written back, so that the arranged bytes reach memory,
            // and before the fields are restored, since it needs the level's own size. A raw lock
            // was not converted and is left alone.
            if (!(r->privateFlags & kRawLock)) {
                rearrange(r, ext, false);
            }
            SyncDCache(r->cpPixels,
                       r->cpPixels + size_t(r->width) * r->height * r->depth / 8 + 127);
        }
        r->width = r->originalWidth;
        r->height = r->originalHeight;
        r->stride = r->originalStride;
        r->cpPixels = (ext->uploadFlags & 1) ? prebuiltData(r) + 80 : r->originalPixels;
    }
    // Read before the flags are cleared on the next line.
    const bool wrote = (r->privateFlags & vxRASTERPIXELLOCKEDWRITE) != 0;
    r->privateFlags &= uint8_t(~(vxRASTERPIXELLOCKEDREAD | vxRASTERPIXELLOCKEDWRITE | kRawLock));
    // Both bits are needed; 0x80 is the one that makes the raster report more than one level.
    if ((r->cFormat & 0x90) == 0x90 && wrote) {
        _vxTextureRasterGenerateMipmaps(r, nullptr);
    }
    return 1;
}

VxBool _vxSkyRasterLockPalette(void *outArg, void *rasterArg, VxInt32 mode)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    if (!(r->cFormat & 0x60) || (r->cFlags & vxRASTERDONTALLOCATE)) {
        return 0;
    }
    if (mode & vxRASTERLOCKWRITE) {
        _vxSkyTexCacheReleaseRaster(r);
        r->privateFlags |= vxRASTERPALETTELOCKEDWRITE;
    }
    if (mode & vxRASTERLOCKREAD) {
        r->privateFlags |= vxRASTERPALETTELOCKEDREAD;
    }
    *static_cast<uint8_t **>(outArg) = r->palette;
    return 1;
}

VxBool _vxSkyRasterUnlockPalette(void *, void *rasterArg, VxInt32)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    if (!(r->cFormat & 0x60)) {
        return 0;
    }
    if (r->palette == nullptr) {
        return 1;
    }
    // 16 or 256 entries of two or four bytes each: 16 * 2 = 32 up to 256 * 4 = 1024.
    const bool four = (r->cFormat & 0x40) != 0;
    uint32_t bytes;
    switch (r->cFormat & 0x0F) {
    case 1: bytes = four ? 32 : 512; break;
    case 5: bytes = four ? 64 : 1024; break;
    default: return fail(VX_E_RASTERFORMAT);
    }
    SyncDCache(r->palette, r->palette + bytes + 127);
    r->privateFlags &= uint8_t(~(vxRASTERPALETTELOCKEDREAD | vxRASTERPALETTELOCKEDWRITE));
    return 1;
}

// mipLevelBits holds the highest level times four, so 12 means four levels.
VxBool _vxSkyRasterGetNumLevels(void *out, void *rasterArg, VxInt32)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    if (r->cpPixels == nullptr) {
        return 0;
    }
    *static_cast<VxInt32 *>(out) =
        (r->cFormat & 0x80) ? _vxSkyRasterExt(r)->mipLevelBits / 4 + 1 : 1;
    return 1;
}

VxBool VxSkyRasterIsArranged(VxRaster *r) { return (_vxSkyRasterExt(r)->uploadFlags & 6) != 0; }

VxRaster *VxSkyRasterSetArranged(VxRaster *r, VxBool on)
{
    // Changes the flag only; the texels are not converted, so the caller has to supply them in the
    // matching order. Formats without a palette give null.
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    const uint8_t bit = (r->cFormat & 0x20) ? 2 : (r->cFormat & 0x40) ? 4 : 0;
    if (bit == 0) {
        return nullptr;
    }
    ext->uploadFlags = on ? uint8_t(ext->uploadFlags | bit) : uint8_t(ext->uploadFlags & ~bit);
    return r;
}
