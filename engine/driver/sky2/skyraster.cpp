/*
 * Creates, windows and destroys rasters for the PS2 driver. Creation clears the driver's
 * extension, settles format and depth from the flags, because later sizes depend on them, and then
 * branches on the raster type. Textures get a layout in GS memory, counted from the texture's own
 * start, and main memory that is either plain pixels or a DMA packet ready to upload them.
 * Sub-rasters borrow the pixels and palette of the topmost raster. Destruction waits for queued
 * transfers before it frees chains and texels.
 */
#include <algorithm>
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/gs_regs.h"
#include "ps2/vif.h"
#include "base/align.h"
#include "ps2/kernel.h"
#include "skydevice.h"
#include "skydma.h"
#include "skylayout.h"
#include "skylock.h"
#include "skytexcache.h"
#include "vxraster.h"

namespace {

namespace dma = ps2::dma;
namespace vif = ps2::vif;

// MIPTBP1/2 before a texture sets them: every level's buffer width 1.
constexpr uint64_t kMipTbpDefault = ps2::gs::miptbp::TBW[0].Put(1) |
                                    ps2::gs::miptbp::TBW[1].Put(1) | ps2::gs::miptbp::TBW[2].Put(1);
// The three width fields start at bits 14, 34 and 54, so a 1 in each gives exactly this constant.
static_assert(kMipTbpDefault == 0x0040000400004000ull);

// Returns 0 after posting the error, so a caller can reject a raster with a single return
// statement.
VxBool refuse(VxInt32 code)
{
    _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(code));
    return 0;
}

// Rounds up, so 65 over 64 gives 2; b must not be 0.
uint32_t rasterCeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

namespace gs = ps2::gs;

// What a raster's format byte means to the GS. A clutW of 0 is the test used below for a texture
// without a palette.
struct TexFormat {
    uint32_t psm;
    bool tcc;
    uint32_t cpsm;
    uint32_t clutW, clutH, entryBytes; // 0 without a palette
};

// Bits 0x10 and 0x80 of the format byte are ignored here. 0x25, for instance, has code 5 and
// palette bit 0x20, which gives T8 texels with a 16x16 CLUT of 4-byte entries.
bool texFormatOf(uint32_t formatByte, TexFormat *out)
{
    const uint32_t code = formatByte & 0x0F;
    const uint32_t pal = formatByte & 0x60;
    // The two palette bits exclude each other: 0x20 stands for 8-bit indices and 0x40 for 4-bit
    // ones.
    if (pal == 0x60) {
        return false;
    }
    if (pal == 0) {
        switch (code) {
        case 5: *out = {ps2::gs::psm::CT32, true, 0, 0, 0, 0}; return true;
        case 1: *out = {ps2::gs::psm::CT16S, true, 0, 0, 0, 0}; return true;
        case 6: *out = {ps2::gs::psm::CT24, false, 0, 0, 0, 0}; return true;
        default: return false;
        }
    }
    // With a palette the code describes the CLUT entries instead of the texels, and just the
    // 16-bit and 32-bit codes are accepted.
    if (code != 1 && code != 5) {
        return false;
    }
    const uint32_t cpsm = code == 1 ? ps2::gs::psm::CT16S : ps2::gs::psm::CT32;
    const uint32_t bytes = code == 1 ? 2 : 4;
    if (pal == 0x20) {
        *out = {ps2::gs::psm::T8, true, cpsm, 16, 16, bytes};
    } else {
        *out = {ps2::gs::psm::T4, true, cpsm, 8, 2, bytes};
    }
    return true;
}

// The draw buffer may differ in depth from the displayed one, so a match with either is enough.
bool isDisplayDepth(int32_t d)
{
    const VxSkyVideoConfig &v = vxSkyState.video;
    return d == v.displayMode.depth || d == v.drawMode.depth;
}

// Smallest rectangle a level is uploaded as.
void minimumTransfer(uint32_t psm, uint8_t uploadFlags, uint32_t *w, uint32_t *h)
{
    *h = 1;
    // The arrangement flags win over psm. Both rectangles hold 64 bytes, 16x4 at 8 bits and 32x4
    // at 4 bits, and stay whole when buildUploadPacket halves their sides.
    if (uploadFlags & 2) {
        *w = 16, *h = 4;
        return;
    }
    if (uploadFlags & 4) {
        *w = 32, *h = 4;
        return;
    }
    switch (psm) {
    case ps2::gs::psm::CT32:
    case ps2::gs::psm::Z32: *w = 2; break;
    case ps2::gs::psm::CT16:
    case ps2::gs::psm::CT16S:
    case ps2::gs::psm::Z16:
    case ps2::gs::psm::Z16S: *w = 4; break;
    case ps2::gs::psm::CT24:
    case ps2::gs::psm::T8:
    case ps2::gs::psm::T4:
    case ps2::gs::psm::T8H:
    case ps2::gs::psm::T4HL:
    case ps2::gs::psm::T4HH:
    case ps2::gs::psm::Z24: *w = 8; break;
    // Width 0 sets no lower limit, since callers take the larger of this and the level's own
    // width.
    default: *w = 0; break;
    }
}

// GS block number back to the row-major place in its page (PSMCT32 group).
uint32_t linearBlock32(uint32_t b)
{
    // Within a page, bits 0, 2 and 4 of a block number give its column and bits 1 and 3 its row.
    // Block 18 is binary 10010, so column 4 of row 1, which comes out as 12. The bits above the
    // low five are the page and stay as they are.
    const uint32_t lo = b & 31u;
    return (b & ~31u) | (lo & 1u) | ((lo >> 2) & 1u) << 1 | ((lo >> 4) & 1u) << 2 |
           ((lo >> 1) & 1u) << 3 | ((lo >> 3) & 1u) << 4;
}

// The source half repeats the width and format with base 0; a transfer from the host uses just the
// destination half.
uint64_t bitbltbuf(uint64_t dbp, uint64_t bw, uint64_t psm)
{
    return gs::BitBltBufReg(0, uint32_t(bw), uint32_t(psm), uint32_t(dbp), uint32_t(bw),
                            uint32_t(psm));
}

uint64_t *qw(uint8_t *p) { return reinterpret_cast<uint64_t *>(p); }

// Writes the five header quadwords of an upload block; returns its IMAGE
// quadword count.
uint32_t writeBlockHeader(uint8_t *at, uint32_t x, uint32_t y, uint32_t rrw, uint32_t rrh,
                          uint32_t qwords)
{
    // Every A+D quadword has the value in its low half and the register number in its high half.
    uint64_t *q = qw(at);
    q[0] = gs::GifTag(3, false, gs::kGifPacked, 1), q[1] = gs::kGifAd;
    q[2] = gs::TrxPosReg(0, 0, x, y), q[3] = gs::reg::TRXPOS;
    q[4] = gs::TrxRegReg(rrw, rrh), q[5] = gs::reg::TRXREG;
    // Writing TRXDIR starts the transfer, so position and size come before it, and BITBLTBUF must
    // already have been sent by the record that refers to this block.
    q[6] = 0, q[7] = gs::reg::TRXDIR;
    // The texels must follow this tag directly, which is why a block takes 80 bytes of header plus
    // 16 for each IMAGE quadword.
    q[8] = gs::GifTag(qwords, false, gs::kGifImage, 0), q[9] = 0;
    return qwords;
}

// A record is 64 bytes: a CNT tag, two quadwords that set BITBLTBUF, and a REF tag that pulls in
// the block. The last word of both tags is a VIF DIRECT code whose count has to match that of its
// tag.
void writeRecord(uint8_t *at, uint64_t blt, uint32_t qwc, uint8_t *block)
{
    auto *w = reinterpret_cast<uint32_t *>(at);
    w[0] = dma::TagHead(dma::kCnt, 2), w[1] = 0, w[2] = 0, w[3] = vif::Code(vif::kDirect, 0, 2);
    uint64_t *q = qw(at + 16);
    q[0] = gs::GifTag(1, false, gs::kGifPacked, 1), q[1] = gs::kGifAd;
    q[2] = blt, q[3] = gs::reg::BITBLTBUF;
    // The REF tag is the fourth quadword, at 3 * 16 = 48; growRecord relies on this offset.
    w = reinterpret_cast<uint32_t *>(at + 48);
    w[0] = dma::TagHead(dma::kRef, qwc), w[1] = ToAddr(block), w[2] = 0,
    w[3] = vif::Code(vif::kDirect, 0, qwc);
}

void growRecord(uint8_t *record, uint32_t qwords)
{
    // The DMA tag and the DIRECT code both keep their quadword count in the low 16 bits, so plain
    // addition extends them. The added data must lie directly behind what the record already
    // covers, and the sum must stay within 16 bits.
    auto *w = reinterpret_cast<uint32_t *>(record + 48);
    w[0] += qwords;
    w[3] += qwords;
}

// Texture memory as a ready upload packet: every level (and the CLUT)
// behind the GS transfer header that uploads it.
VxBool buildUploadPacket(VxRaster *r, VxSkyRasterExt *ext, const TexFormat &f, uint32_t levels,
                         const uint64_t *tbp, const uint64_t *tbw)
{
    // Needs ext->levelPosition, clutOffset and the tbp and tbw arrays filled in. It replaces the
    // pixelBytes and paletteBytes that createTexture worked out with sizes that include the
    // transfer headers.
    const uint32_t w = uint32_t(r->width), h = uint32_t(r->height), d = uint32_t(r->depth);
    // Bit 0 marks memory that is an upload packet; bits 1 and 2 select the arrangement for 8-bit
    // and 4-bit texels.
    ext->uploadFlags |= 1;
    if (f.psm == ps2::gs::psm::T8) {
        ext->uploadFlags |= 2;
    } else if (f.psm == ps2::gs::psm::T4) {
        ext->uploadFlags |= 4;
    }
    const bool arranged = (ext->uploadFlags & 6) != 0;
    uint32_t minW, minH;
    minimumTransfer(f.psm, ext->uploadFlags, &minW, &minH);

    // IMAGE quadwords by level, kept so that the sizing pass and the writing pass agree.
    uint32_t k[vxSKYMAXMIPLEVELS]{};
    ext->pixelBytes = 80 * levels;
    uint32_t records = 0;
    for (uint32_t i = 0; i < levels; i++) {
        const uint32_t rw = std::max(w >> i, minW), rh = std::max(h >> i, minH);
        // Bytes rounded up to whole quadwords: a 64x64 level of 8 bits is 4096 bytes or 256
        // quadwords.
        k[i] = rasterCeilDiv(rw * rh * d / 8, 16);
        ext->pixelBytes += k[i] * 16;
        // A level at position 0 starts a transfer destination of its own and needs a record. A
        // level at another position is placed inside the preceding level's destination and extends
        // its record.
        if (ext->levelPosition[i] == 0) {
            records++;
        }
    }
    // A 16-entry CLUT is sent as three rows of 8, which makes 6 quadwords with 32-bit entries and
    // 3 with 16-bit ones. The row beyond its 16 entries is sent as well.
    const uint32_t clutRows = f.clutH == 2 ? 3 : f.clutH;
    const uint32_t clutQwords = f.clutW * clutRows * f.entryBytes / 16;
    ext->paletteBytes = f.clutW != 0 ? clutQwords * 16 + 80 : 0;

    // A 32-bit CLUT of an 8-bit texture can ride in the last level's
    // transfer when that transfer is two pages wide and has room below.
    bool clutShares = false;
    uint32_t clutX = 0, clutY = 0;
    // The CLUT must be 32-bit here because it shares the level's BITBLTBUF, and an 8-bit level is
    // uploaded as CT32.
    if (f.psm == ps2::gs::psm::T8 && f.entryBytes == 4 && tbw[levels - 1] == 2) {
        const uint32_t last = levels - 1;
        const uint32_t pos = ext->levelPosition[last];
        // Row-major block at which the transfer's rectangle begins: the level's block less its
        // position, with 16 texels to a block both ways and 8 blocks to a row.
        const uint32_t origin =
            linearBlock32(uint32_t(tbp[last])) - (pos & 0xFFFF) / 16 - ((pos >> 16) / 16) * 8;
        const uint32_t o = linearBlock32(ext->clutOffset) - origin;
        // TRXPOS holds coordinates up to 2047. The arithmetic is unsigned, so a CLUT that lies
        // before the origin wraps to a huge row and fails the test as well.
        if ((o / 8) * 8 < 2048) {
            clutShares = true;
            // For a 128x32 texture the CLUT is at block 28, which linearBlock32 turns into 22:
            // column 6 of row 2, hence x 48 and y 16.
            clutX = (o % 8) * 8;
            clutY = (o / 8) * 8;
        }
    }
    if (f.clutW != 0 && !clutShares) {
        records++;
    }
    // One quadword of packet header and then the records; the texel data follows on a 128-byte
    // boundary.
    const uint32_t R = 16 + 64 * records;
    // 112 is the most that rounding a 16-byte-aligned address up to 128 can add. A CLUT with its
    // own record starts on a 128-byte boundary too, so the pixels are padded to that size before
    // it.
    const uint32_t bytes =
        clutShares || f.clutW == 0
            ? R + 112 + AlignUp(ext->pixelBytes + ext->paletteBytes, 64)
            : R + 112 + AlignUp(ext->pixelBytes, 128) + AlignUp(ext->paletteBytes, 64);
    auto *packet = static_cast<uint8_t *>(_vxMalloc(bytes));
    if (packet == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, bytes));
        return 0;
    }
    // The alignment is worked out on the address the DMA controller sees, and just the distance is
    // applied to the pointer.
    uint8_t *data = packet + AlignUp(ToAddr(packet) + 16 + 64 * records, 128) - ToAddr(packet);
    // A raster used before its pixels are written (a render target read
    // before its first render) uploads cleared pixels, not what the heap held.
    std::memset(data, 0, ext->pixelBytes);
    auto *header = reinterpret_cast<uint32_t *>(packet);
    // The header holds the record count twice, with the address of the first block between them.
    header[0] = header[2] = records;
    header[1] = ToAddr(data);
    header[3] = 0;

    // Starts one record early because the loop steps forward before it writes. Level 0 therefore
    // has to be at position 0; otherwise growRecord would change memory in front of the packet.
    uint8_t *record = packet + 16 - 64;
    uint8_t *block = data;
    for (uint32_t i = 0; i < levels; i++) {
        const uint32_t rw = std::max(w >> i, minW), rh = std::max(h >> i, minH);
        const uint32_t pos = ext->levelPosition[i];
        uint32_t x = pos & 0xFFFF, y = pos >> 16;
        uint32_t tw = rw, th = rh;
        uint64_t bw = tbw[i], psm = f.psm;
        if (arranged) {
            // One CT32 pixel carries four 8-bit texels and one CT16 pixel four 4-bit ones, so both
            // sides halve while the byte count stays: 64x32 at 8 bits is 2048 bytes, as is 32x16
            // at 32.
            x = (x & ~1u) / 2, y = (y & ~1u) / 2, tw /= 2, th /= 2;
            // The buffer width halves along with the texels: 4 becomes 2.
            bw = (bw & 0x3E) / 2;
            psm = (ext->uploadFlags & 2) ? ps2::gs::psm::CT32 : ps2::gs::psm::CT16;
        }
        writeBlockHeader(block, x, y, tw, th, k[i]);
        if (pos == 0) {
            record += 64;
            writeRecord(record, bitbltbuf(tbp[i], bw, psm), k[i] + 5, block);
        } else {
            growRecord(record, k[i] + 5);
        }
        block += 80 + 16 * k[i];
    }
    // Level 0's texels start behind their 80-byte header; the next level is not adjacent, as its
    // own header lies between.
    r->cpPixels = data + 80;
    if (f.clutW != 0) {
        // A shared CLUT has to follow the last level without a gap, since the one REF tag covers
        // both as a single run of memory.
        if (clutShares) {
            writeBlockHeader(block, clutX, clutY, f.clutW, clutRows, clutQwords);
            growRecord(record, clutQwords + 5);
        } else {
            block = data + AlignUp(ext->pixelBytes, 128);
            writeBlockHeader(block, 0, 0, f.clutW, clutRows, clutQwords);
            record += 64;
            writeRecord(record, bitbltbuf(ext->clutOffset, 1, f.cpsm), clutQwords + 5, block);
        }
        r->palette = block + 80;
        // The upload is whole qwords: what the entries leave of the last is
        // sent and written too, so it starts cleared.
        std::memset(r->palette, 0, size_t(clutQwords) * 16);
    }
    // The DMA controller reads main memory and not the cache, so everything written here is
    // flushed. The end address is that of the last byte, hence the 1 taken off.
    SyncDCache(packet, (f.clutW != 0 ? r->palette + clutQwords * 16 : data + ext->pixelBytes) - 1);
    // The start of the allocation is kept here because destruction frees this pointer, while
    // cpPixels points inside the packet.
    r->originalPixels = packet;
    r->originalStride = r->stride;
    return 1;
}

// Lays out the texture in GS memory, then gets main memory for it. Relies on an extension that was
// just cleared, because unset level positions must be 0 and upload flags are added to what is
// there.
VxBool createTexture(VxRaster *r)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    TexFormat f{};
    if (!texFormatOf(r->cFormat, &f)) {
        return refuse(VX_E_RASTERFORMAT);
    }
    const uint32_t w = uint32_t(r->width), h = uint32_t(r->height), d = uint32_t(r->depth);
    uint32_t pw, ph;
    _vxSkyPageSizeByDepth(d, &pw, &ph);
    // Taking 1 off before the logarithm and adding it after rounds up to a power of two: 64 gives
    // 6 and 65 gives 7.
    const uint64_t tw = uint64_t(_vxSkyLog2(w - 1) + 1), th = uint64_t(_vxSkyLog2(h - 1) + 1);
    const bool paletted = f.clutW != 0;
    // The texture base and CLUT base are left at 0. A texture narrower than a page still gets the
    // page's buffer width.
    ext->tex0 = gs::Tex0(0, std::max(w, pw) / 64, f.psm, uint32_t(tw), uint32_t(th), f.tcc ? 1 : 0,
                         gs::kTfxModulate, 0, paletted ? f.cpsm : 0, 0, 0, paletted ? 1 : 0);
    // Copies the defaults as they are now; changing them later does not affect this texture.
    ext->mipKL = vxSkyState.regs.defaultMipKL;
    ext->keepChains = 1;
    r->stride = VxInt32(d * w / 8);
    // A page of 16-bit CLUT entries is 64 rows high and one of 32-bit entries 32.
    const uint32_t clutPageH = f.entryBytes == 2 ? 64 : 32;
    ext->paletteBytes = f.clutW * f.clutH * f.entryBytes;
    uint32_t levels = 1;
    uint64_t tbp[vxSKYMAXMIPLEVELS]{}, tbw[vxSKYMAXMIPLEVELS]{};

    // Bit 0x80 of the format byte asks for mipmaps; without it there is one level at block 0.
    if (!(r->cFormat & 0x80)) {
        ext->miptbp1 = ext->miptbp2 = kMipTbpDefault;
        ext->mipLevelBits = 0;
        ext->pixelBytes = AlignUp(h * uint32_t(r->stride), 16);
        const uint32_t P = rasterCeilDiv(w, pw), Q = rasterCeilDiv(h, ph);
        // GS memory is reserved in whole pages of 2048 words. With 64x32 pages a 100x100 texture
        // takes 2 by 4 pages, or 16384 words.
        ext->texWords = P * Q * 2048;
        tbw[0] = P * pw / 64;
        if (f.clutW != 0) {
            // If the texture does not fill its pages, the CLUT goes into the last four blocks of
            // 64 words, enough for 256 entries of 32 bits. For a single page that is 2048 / 64 - 4
            // = 28.
            if (w < P * pw || h < Q * ph) {
                ext->clutOffset = ext->texWords / 64 - 4;
            } else {
                // A texture that fills its pages leaves no room, so the CLUT starts right behind
                // it and adds a page.
                ext->clutOffset = ext->texWords / 64;
                ext->texWords += AlignDown(
                    rasterCeilDiv(f.clutW, 64) * rasterCeilDiv(f.clutH, clutPageH) * 2048, 2048);
            }
        } else {
            ext->clutOffset = 0;
        }
    } else {
        const uint32_t maxLevels = std::clamp<uint32_t>(vxSkyState.regs.maxMipLevels, 1, 7);
        // A texture with both sides at least 8 stops before a side would drop below 8: 64x32 gets
        // 32x16 and 16x8, three levels. One that starts smaller goes on until a side reaches 0,
        // within the same maximum.
        const bool small = w < 8 || h < 8;
        for (uint32_t lw = w >> 1, lh = h >> 1;
             levels < maxLevels && lw != 0 && lh != 0 && (small || (lw >= 8 && lh >= 8));
             lw >>= 1, lh >>= 1) {
            levels++;
        }
        // The highest level number, shifted to where TEX1 keeps it; three levels give 2 << 2 = 8.
        ext->mipLevelBits = uint8_t((levels - 1) << 2);
        ext->pixelBytes = 0;
        for (uint32_t i = 0; i < levels; i++) {
            ext->pixelBytes += AlignUp((w >> i) * (h >> i) * d / 8, 16);
        }
        // Fills in every level first; the layout below then replaces those it managed to place, so
        // the order of the two calls matters.
        _vxSkyRasterProvisionalLevels(w, h, d, f.psm, int(levels), tbp, tbw);
        uint64_t ctbp[vxSKYMAXMIPLEVELS]{}, ctbw[vxSKYMAXMIPLEVELS]{};
        uint32_t pos[vxSKYMAXMIPLEVELS]{}, total = 0, clut = 0;
        const int n = _vxSkyRasterLayoutLevels(w, h, f.psm, ctbp, ctbw, pos, &total, &clut);
        for (int i = 0; i < n && i < int(levels); i++) {
            tbp[i] = ctbp[i];
            tbw[i] = ctbw[i];
            ext->levelPosition[i] = pos[i];
        }
        // Packs three levels into one MIPTBP value. Absent levels get base 0 and width 1, the same
        // as kMipTbpDefault.
        auto packed = [&](uint32_t first) {
            uint64_t v = 0;
            for (uint32_t k = 0; k < 3; k++) {
                const uint32_t i = first + k;
                v |= gs::miptbp::TBP[k].Put(i < levels ? tbp[i] : 0);
                v |= gs::miptbp::TBW[k].Put(i < levels ? tbw[i] : 1);
            }
            return v;
        };
        ext->miptbp1 = packed(1);
        ext->miptbp2 = packed(4);
        ext->texWords = total;
        if (f.clutW != 0) {
            ext->clutOffset = clut;
            // clut counts blocks of 64 words. If it lies exactly at the end of the levels, it
            // needs a page more; otherwise it fits in space already counted.
            if (clut * 64 == ext->texWords) {
                ext->texWords += 2048;
            }
        } else {
            ext->clutOffset = 0;
        }
    }

    // The last test counts level 0 in quadwords against the 15-bit loop count of a GIF tag.
    // 1024x512 at 8 bits makes 32768 and so stays plain; the 64-bit product keeps the test from
    // overflowing.
    const bool plain = vxSkyState.plainPixelMemory != 0 || (r->cFlags & vxRASTERDONTALLOCATE) ||
                       uint64_t(h) * w * d / 128 >= 0x7FFF;
    if (!plain) {
        return buildUploadPacket(r, ext, f, levels, tbp, tbw);
    }
    // The raster owns no pixels, so its pointers are null and the stride set above is taken back.
    if (r->cFlags & vxRASTERDONTALLOCATE) {
        r->cpPixels = nullptr;
        r->palette = nullptr;
        r->stride = 0;
    } else {
        // Pixels and palette share one allocation, so freeing originalPixels releases both.
        const uint32_t bytes = ext->pixelBytes + ext->paletteBytes;
        auto *pixels = static_cast<VxUInt8 *>(_vxMalloc(bytes));
        if (pixels == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, bytes));
            return 0;
        }
        r->cpPixels = pixels;
        r->palette = f.clutW != 0 ? pixels + ext->pixelBytes : nullptr;
        // Plain 8-bit texels also get the arrangement flag, so _vxSkyArrangedGroup answers 16 for
        // them; plain 4-bit ones do not.
        if (d == 8) {
            ext->uploadFlags |= 2;
        }
    }
    r->originalPixels = r->cpPixels;
    r->originalStride = r->stride;
    return 1;
}

// Returns 1 for 0 and 1. v must be at most 2^31, the largest power p can reach.
uint32_t nextPowerOfTwo(uint32_t v)
{
    uint32_t p = 1;
    while (p < v) {
        p <<= 1;
    }
    return p;
}

// Widens an offset and size to the power-of-two window a texture needs,
// starting on a `align` boundary and kept inside `limit` where it can be.
void alignWindow(VxInt16 *offset, VxInt32 *size, int32_t align, int32_t limit)
{
    // align must be a power of two. Offset 70 and size 100 with align 64 move to offset 64, and
    // 106 texels widen to 128.
    const int32_t a = *offset & (align - 1);
    *offset = VxInt16(*offset - a);
    *size = VxInt32(nextPowerOfTwo(uint32_t(*size + a)));
    // A window past the limit slides back if there is room: offset 576 with size 128 in 640
    // becomes 512. Otherwise it keeps its offset and runs over.
    const int32_t e = *offset + *size - limit;
    if (e > 0 && e < *offset) {
        *offset = VxInt16(*offset - e);
    }
}

// A camera texture over part of a frame buffer: the window becomes a
// texture of power-of-two size that starts on a page boundary.
void cameraTextureView(VxRaster *r, const VxRaster *p)
{
    r->cFlags |= vxRASTERDONTALLOCATE;
    // 256 bytes are one page's row at 32 bits, so a 640-pixel camera with a stride of 2560 is 10
    // pages across.
    const int32_t pagesAcross = p->stride / 256;
    alignWindow(&r->nOffsetX, &r->width, 64, p->width);
    const int32_t pageHeight = pagesAcross > 0 ? 320 / pagesAcross : 32;
    alignWindow(&r->nOffsetY, &r->height, pageHeight, p->height);
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    const uint64_t frame = vxSkyState.regs.frame1;
    // Block number of the window's corner. With 10 pages across, y 32 gives 320 blocks, ten pages
    // of 32, and x 64 adds another page's 32, which makes 352.
    const uint64_t tbp0 = uint64_t(r->nOffsetY * pagesAcross + (r->nOffsetX & 0xFFF) / 2) & 0x1FF;
    // Width and pixel format come from the current FRAME value, so the texture reads the pixels as
    // they were drawn. The sizes are powers of two by now, so the logarithm needs no rounding.
    ext->tex0 = gs::Tex0(
        uint32_t(tbp0), uint32_t(gs::frame::FBW.Get(frame)), uint32_t(gs::frame::PSM.Get(frame)),
        uint32_t(_vxSkyLog2(uint32_t(r->width))), uint32_t(_vxSkyLog2(uint32_t(r->height))), 0, 0);
    ext->mipLevelBits = 0;
}

} // namespace

VxBool _vxSkyRasterSetFormat(void *, void *rasterArg, VxInt32 flagsArg)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    const auto flags = uint32_t(flagsArg);
    // The low three bits are the type, 0xF00 the pixel format, 0x6000 the palette bits and 0x9000
    // the mipmap bits.
    const uint32_t t = flags & 7;
    uint32_t c = flags & 0xF00;
    const uint32_t p = flags & 0x6000;
    const uint32_t m = flags & 0x9000;
    int32_t d = r->depth;
    // Type and flags are stored before the checks, so a refused raster already carries them; depth
    // is stored just on success.
    r->cType = VxUInt8(t);
    r->cFlags = VxUInt8(flags & 0xF8);
    switch (t) {
    // These types fail without posting an error.
    case 3:
    case 6:
    case 7: return 0;
    // The cases narrow as they fall through: type 0 takes neither palette nor mipmap bits, type 5
    // no palette, and type 4 may have both.
    case 0:
        if (p != 0 || m != 0) {
            return refuse(VX_E_RASTERFORMAT);
        }
        [[fallthrough]];
    case 5:
        if (t == 5 && p != 0) {
            return refuse(VX_E_RASTERFORMAT);
        }
        [[fallthrough]];
    case 4: {
        // Format 0 is chosen from the depth: 32 gives 0x500 and 24 gives 0x600, while an unset
        // depth gives 0x100 and, without a palette, ends up as 16 bits.
        if (c == 0) {
            c = d == 4 ? 0x4100 : d == 8 ? 0x2100 : d == 24 ? 0x600 : d == 32 ? 0x500 : 0x100;
        }
        r->cFormat = VxUInt8((c | m | p) >> 8);
        if (p == 0x2000 || p == 0x4000) {
            // The palette bits fix the depth at 8 or 4. A depth of 0 leaves the choice to them,
            // and another value must agree.
            const int32_t want = p == 0x2000 ? 8 : 4;
            if (d != 0 && d != want) {
                return refuse(VX_E_RASTERDEPTH);
            }
            d = want;
            if (c != 0x100 && c != 0x500) {
                return refuse(VX_E_RASTERFORMAT);
            }
        } else if (p == 0x6000) {
            return refuse(VX_E_RASTERFORMAT);
        } else {
            const int32_t want = c == 0x100 ? 16 : c == 0x500 ? 32 : c == 0x600 ? 24 : -1;
            if (want < 0) {
                return refuse(VX_E_RASTERFORMAT);
            }
            if (d != 0 && d != want) {
                return refuse(VX_E_RASTERDEPTH);
            }
            d = want;
        }
        break;
    }
    case 2: {
        if (p != 0 || m != 0) {
            return refuse(VX_E_RASTERFORMAT);
        }
        const VxSkyVideoConfig &v = vxSkyState.video;
        if (d != 0 && !isDisplayDepth(d)) {
            return refuse(VX_E_RASTERDEPTH);
        }
        if (d == 0) {
            d = v.displayMode.depth;
        }
        // A format that is given must be the default camera format or that of the display or draw
        // mode.
        if (c != 0 && int32_t(c) != vxSkyState.defaultCameraFormat &&
            int32_t(c) != v.displayMode.format && int32_t(c) != v.drawMode.format) {
            return refuse(VX_E_RASTERFORMAT);
        }
        if (c == 0) {
            c = uint32_t(vxSkyState.defaultCameraFormat);
        }
        // 32 bits and format 0x500 must go together: depth 32 with 0x600 fails, and so does depth
        // 16 with 0x500.
        if ((d == 32) != (c == 0x500)) {
            return refuse(VX_E_RASTERFORMAT);
        }
        r->cFormat = VxUInt8(c >> 8);
        break;
    }
    case 1: {
        if (p != 0 || m != 0) {
            return refuse(VX_E_RASTERFORMAT);
        }
        // The device has one Z depth, so a depth buffer can leave its own at 0 or repeat that
        // value, nothing else.
        const int32_t z = int32_t(vxSkyState.zDepth);
        if (d != 0 && d != z) {
            return refuse(VX_E_RASTERDEPTH);
        }
        d = z;
        if (c != 0 && c != (z == 16 ? 0x700u : 0x900u)) {
            return refuse(VX_E_RASTERFORMAT);
        }
        r->cFormat = VxUInt8(z == 16 ? 7 : 9);
        break;
    }
    default: break;
    }
    r->depth = d;
    return 1;
}

VxBool _vxSkyRasterCreate(void *unused, void *rasterArg, VxInt32 flags)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    // Clears the extension first, because the texture code adds to the upload flags and counts on
    // level positions of 0.
    std::memset(ext, 0, sizeof(*ext));
    if (!_vxSkyRasterSetFormat(unused, r, flags)) {
        return 0;
    }
    r->cpPixels = nullptr;
    r->palette = nullptr;
    r->originalPixels = nullptr;
    r->originalWidth = r->width;
    r->originalHeight = r->height;
    const VxSkyVideoConfig &v = vxSkyState.video;
    // An empty raster succeeds without memory. Its other flags are dropped, so destruction has no
    // pixels to free.
    if (r->width == 0 || r->height == 0) {
        r->cFlags = vxRASTERDONTALLOCATE;
        r->stride = r->originalStride = 0;
        return 1;
    }
    // Width in columns of 64 pixels, the unit of GS buffer widths: 640 gives 10.
    const int32_t displayColumns = (v.displayMode.width + 63) / 64;
    switch (r->cType) {
    case vxRASTERTYPENORMAL: {
        uint32_t pw, ph;
        _vxSkyPageSizeByDepth(uint32_t(r->depth), &pw, &ph);
        r->stride = r->depth * r->width / 8;
        ext->pixelBytes = uint32_t(r->height * r->stride);
        ext->texWords =
            rasterCeilDiv(uint32_t(r->width), pw) * rasterCeilDiv(uint32_t(r->height), ph) * 2048;
        if (!(r->cFlags & vxRASTERDONTALLOCATE)) {
            r->cpPixels = static_cast<VxUInt8 *>(_vxMalloc(ext->pixelBytes));
            if (r->cpPixels == nullptr) {
                _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, ext->pixelBytes));
                return 0;
            }
        }
        r->originalPixels = r->cpPixels;
        r->originalStride = r->stride;
        break;
    }
    case vxRASTERTYPEZBUFFER:
        // Compares area in 64-pixel columns, not side by side: with a 640x448 display, 320x896
        // also passes, as both come to 4480.
        if ((r->width + 63) / 64 * r->height > displayColumns * v.displayMode.height) {
            return refuse(VX_E_RASTERSIZE);
        }
        r->cFlags = vxRASTERDONTALLOCATE;
        r->stride = r->originalStride = 0;
        break;
    case vxRASTERTYPECAMERA:
        if (r->width > v.displayMode.width || r->height > v.displayMode.height) {
            return refuse(VX_E_RASTERSIZE);
        }
        r->cFlags = vxRASTERDONTALLOCATE;
        // The stride comes from the display and not from the raster's width, since a camera draws
        // into the shared frame: 4 * 10 * 64 = 2560 for 640 pixels at 32 bits.
        r->stride = r->originalStride =
            ((v.displayMode.depth + 7) / 8) * ((v.displayMode.width + 63) / 64) * 64;
        break;
    // Passes the area test and is then built like an ordinary texture.
    case vxRASTERTYPECAMERATEXTURE:
        if ((r->width + 63) / 64 * r->height > displayColumns * v.displayMode.height) {
            return refuse(VX_E_RASTERFORMAT);
        }
        [[fallthrough]];
    case vxRASTERTYPETEXTURE:
        if (!createTexture(r)) {
            return 0;
        }
        break;
    default: break;
    }
    ext->useCounter = {0, 0};
    return 1;
}

// The order matters: unlock and leave the texture cache, wait until pending transfers have ended,
// and then free the chains and the texels they refer to.
VxBool _vxSkyRasterDestroy(void *, void *rasterArg, VxInt32)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (ext->locked) {
        VxSkyTexCacheLockRaster(r, 0);
    }
    _vxSkyTexCacheReleaseRaster(r);
    // Queued transfers may still read the chains and the texels.
    while (ext->useCounter.pending > 0) {
        _vxSkyDMAFlush();
        _vxSkyDMAFlush();
    }
    ext->useCounter.pending = 0;
    _vxSkyTexCacheFreeChains(ext);
    // Such a raster owns no pixels; the cache release and chains above still had to be dealt with.
    if (r->cFlags & vxRASTERDONTALLOCATE) {
        return 1;
    }
    if (r->originalPixels != nullptr) {
        // This is the start of the allocation, so a palette or packet in the same block goes with
        // it.
        _vxFree(r->originalPixels);
        r->originalPixels = nullptr;
        r->cpPixels = nullptr;
    }
    return 1;
}

VxBool _vxSkyRasterSubRaster(void *rasterArg, void *parentArg, VxInt32)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    auto *p = static_cast<VxRaster *>(parentArg);
    // Offsets are applied to the topmost raster's pixels, so nOffsetX and nOffsetY must be
    // relative to it even when the parent is itself a window.
    VxRaster *top = p->parent != nullptr ? p->parent : p;
    VxSkyRasterExt *re = _vxSkyRasterExt(r);
    const VxSkyRasterExt *pe = _vxSkyRasterExt(p);
    // A window onto an arranged texture is uploaded in the same arrangement,
    // so it has to start on a whole group of columns and on a band pair (the
    // arrangement alternates every four rows).
    const uint32_t group = _vxSkyArrangedGroup(p);
    if (r->cType == vxRASTERTYPETEXTURE) {
        // Bit 0 is cleared because the window's memory is not a packet of its own; the arrangement
        // bits come from the parent.
        re->uploadFlags = uint8_t((re->uploadFlags & ~7u) | (pe->uploadFlags & 6u));
    }
    if (group != 0) {
        // group is 16 or 32, a power of two, so the mask tests for a multiple. A misplaced window
        // fails without a posted error.
        if ((uint16_t(r->nOffsetX) & (group - 1)) != 0 || (uint16_t(r->nOffsetY) & 7) != 0) {
            return 0;
        }
        re->uploadFlags |= pe->uploadFlags & 6u;
    }
    r->cFormat = p->cFormat;
    r->stride = p->stride;
    r->depth = p->depth;
    // A camera texture on a camera gets its own power-of-two view of the frame; other windows take
    // on the parent's type.
    if (p->cType == vxRASTERTYPECAMERA && r->cType == vxRASTERTYPECAMERATEXTURE) {
        cameraTextureView(r, p);
    } else {
        r->cType = p->cType;
    }
    // In the arrangements a group of columns takes as many bytes of a row as
    // it has texels x depth / 4 (its two row pairs sit side by side).
    const int32_t xBytes =
        group != 0 ? r->nOffsetX * p->depth / 4 : r->nOffsetX * ((top->depth + 3) / 4) / 2;
    // Outside the arrangements (depth + 3) / 4 is the number of half bytes in a pixel: 6 columns
    // move 3 bytes at 4 bits and 24 bytes at 32. In the 8-bit arrangement 16 columns move 32
    // bytes. Without pixels in the topmost raster the pointer stays null.
    r->cpPixels =
        top->cpPixels != nullptr ? top->cpPixels + top->stride * r->nOffsetY + xBytes : nullptr;
    // The palette is shared with the topmost raster, which therefore has to outlive the window.
    r->palette = top->palette;
    r->originalWidth = r->width;
    r->originalHeight = r->height;
    r->originalStride = r->stride;
    r->originalPixels = r->cpPixels;
    return 1;
}

// Returns the number of columns that move together, or 0 if the raster is not arranged. Flag and
// depth must both match.
uint32_t _vxSkyArrangedGroup(VxRaster *r)
{
    const uint8_t flags = _vxSkyRasterExt(r)->uploadFlags;
    if ((flags & 2) && r->depth == 8) {
        return 16;
    }
    if ((flags & 4) && r->depth == 4) {
        return 32;
    }
    return 0;
}

void _vxSkyRasterMinimumTransfer(uint32_t psm, uint8_t uploadFlags, uint32_t *w, uint32_t *h)
{
    minimumTransfer(psm, uploadFlags, w, h);
}
