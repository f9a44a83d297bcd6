/*
 * Keeps textures in a region of GS memory run as a ring: a new block goes in after the newest
 * entry, wraps to the start if it doesn't fit, and pushes out the oldest entries it covers.
 * Binding a raster uploads it if it has no place, moves its TEX0 there and sends the texture
 * registers; preloading queues the upload ahead of use. Uploads run through DMA chains that refer
 * to pixels in main memory. Locked textures take the top of the region and the last slots of the
 * entry table. With the cache off, the application places textures itself and marks them resident.
 */
#include "skytexcache.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/vif.h"
#include "base/align.h"
#include "ps2/kernel.h"
#include "skydevice.h"
#include "skydma.h"
#include "skylayout.h"
#include "vxraster.h"

// Starts enabled but not open. A negative start marks a closed cache: _vxSkyTexCacheMakeResident
// returns at once and VxSkyTexCacheDisable still accepts a change.
VxSkyTexCache vxSkyTexCache = {
    1,       -1, -1,       196, 196,     nullptr, -1, -1, _vxSkyTexCacheMakeResident,
    nullptr, 0,  {-1, -1}, -1,  nullptr, 0};

namespace {

VxSkyTexCache &C = vxSkyTexCache;

// A GIF tag counts quadwords in 15 bits, at most 32767, so longer images are cut into pieces. The
// two constants must change together: 32750 * 16 = 524000.
constexpr uint32_t kPieceQwords = 32750;
constexpr uint32_t kPieceBytes = 524000;
using namespace ps2::gs::reg;
namespace gs = ps2::gs;
namespace dma = ps2::dma;
namespace vif = ps2::vif;

// One in each TBP field of MIPTBP1/2: a base block times this moves all
// three levels.
constexpr uint64_t kEveryMipTbp =
    gs::miptbp::TBP[0].Put(1) | gs::miptbp::TBP[1].Put(1) | gs::miptbp::TBP[2].Put(1);
// The TBP fields start at bits 0, 20 and 40, so a base of 96 times this puts 96 in each of them.
static_assert(kEveryMipTbp == 0x10000100001ull);
constexpr uint64_t kGifAD1 = gs::GifTag(1, true, gs::kGifPacked, 1);
constexpr uint64_t kGifAD5 = gs::GifTag(5, true, gs::kGifPacked, 1);

// TBP0 and CBP of a TEX0 moved to a texture at `block` (64-word blocks).
uint64_t tex0At(uint64_t tex0, uint64_t block, uint32_t clutOffset)
{
    // The CLUT lies clutOffset blocks above the texture's base, so CBP has to move whenever TBP0
    // does.
    return gs::tex0::CBP.Set(gs::tex0::TBP0.Set(tex0, block), block + clutOffset);
}
// MXL, L and K of TEX1 from the raster's levels and mipmap K and L.
uint64_t tex1Lod(uint64_t tex1, const VxSkyRasterExt *ext)
{
    using namespace gs::tex1;
    // mipLevelBits is stored already shifted to where TEX1 has MXL: 3 levels are kept as 8, which
    // reads as MXL 2.
    tex1 = MXL.Set(tex1, MXL.Get(ext->mipLevelBits));
    return K.Set(L.Set(tex1, (ext->mipKL >> 12) & 3), ext->mipKL & 0xFFF);
}

// Rounds up to whole 2048-word GS pages: 5000 becomes 6144.
uint32_t pages(uint32_t words) { return AlignUp(words, 2048); }
// Wraps at ringSize, not capacity, because the slots from ringSize up belong to locked textures.
int32_t nextIndex(int32_t i) { return uint32_t(i + 1) == C.ringSize ? 0 : i + 1; }
void put4(uint8_t *at, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    auto *w = reinterpret_cast<uint32_t *>(at);
    w[0] = a, w[1] = b, w[2] = c, w[3] = d;
}
void put64(uint8_t *at, uint64_t lo, uint64_t hi)
{
    auto *q = reinterpret_cast<uint64_t *>(at);
    q[0] = lo, q[1] = hi;
}

// Writes one three-quadword piece: GIF IMAGE tag of q quadwords and the
// reference to them.
uint8_t *writePiece(uint8_t *at, uint32_t q, const uint8_t *source)
{
    // The cnt tag sends the GIF tag that follows it, and the ref tag fetches the pixels from where
    // they are. Each DIRECT code must count exactly the quadwords its DMA tag brings, or the VIF
    // would read data as codes.
    put4(at, dma::TagHead(dma::kCnt, 1), 0, 0, vif::Code(vif::kDirect, 0, 1));
    put64(at + 16, gs::GifTag(q, false, gs::kGifImage, 0), 0);
    put4(at + 32, dma::TagHead(dma::kRef, q), ToAddr(source), 0, vif::Code(vif::kDirect, 0, q));
    return at + 48;
}
// The ret tag takes the DMA back to the packet whose call tag entered the chain. Its two quadwords
// write TEXFLUSH, so the GS drops texels it buffered before the upload.
uint8_t *writeChainEnd(uint8_t *at)
{
    put4(at, dma::TagHead(dma::kRet, 2), 0, 0, vif::Code(vif::kDirect, 0, 2));
    put64(at + 16, kGifAD1, gs::kGifAd);
    put64(at + 32, 0, TEXFLUSH);
    return at + 48;
}
// Returns the first byte after the chain. 1,048,576 bytes are 65,536 quadwords and give pieces of
// 32750, 32750 and 36; zero bytes give just the end. The last quadword is fetched whole, so up to
// 15 bytes past the pixels are read.
uint8_t *writeChain(uint8_t *at, const uint8_t *pixels, uint32_t bytes)
{
    uint32_t qwc = (bytes + 15) / 16;
    for (uint32_t k = 0; qwc != 0; k++) {
        const uint32_t q = qwc < kPieceQwords ? qwc : kPieceQwords;
        at = writePiece(at, q, pixels + uint64_t(k) * kPieceBytes);
        qwc -= q;
    }
    return writeChainEnd(at);
}

// Notes one more use of the raster's data by queued DMA. The counter is handed over for release
// just at the first use in a packet. Interrupts are off because the change to pending is a read,
// an add and a write that a handler could otherwise split.
void countUse(VxSkyRasterExt *ext)
{
    DIntr();
    ext->useCounter.pending++;
    EIntr();
    if (ext->useCounter.usesInPacket++ == 0) {
        _vxSkyDMAAddRelease(&ext->useCounter);
    }
}

// The call tag first sends the six quadwords after it, a GIF tag and five registers, and then
// jumps to the chain. So the transfer is fully set up, with TRXDIR last to start it, before image
// data arrives.
void writeHeader(uint32_t rrw, uint32_t rrh, uint32_t dbp, uint32_t dbw, uint32_t psm,
                 const void *chainStart)
{
    if (!_vxSkyDMAPacketOpenGIF(10)) {
        return;
    }
    _vxSkyDMAPut(dma::TagHead(dma::kCall, 6), ToAddr(chainStart), 0, 0);
    _vxSkyDMAPut64(kGifAD5, gs::kGifAd);
    _vxSkyDMAPutAD(TEXFLUSH, 0);
    _vxSkyDMAPutAD(BITBLTBUF, gs::BitBltBufReg(0, 10, psm, dbp, dbw, psm));
    _vxSkyDMAPutAD(TRXPOS, 0);
    _vxSkyDMAPutAD(TRXREG, gs::TrxRegReg(rrw, rrh));
    _vxSkyDMAPutAD(TRXDIR, 0);
}

// Sends one level (or the CLUT) through its chain; kept chains are built
// once. Pixels that do not start on a quadword are copied to frame memory
// first: the DMA can only fetch whole quadwords.
void sendImage(void **slot, bool keep, uint32_t w, uint32_t h, const uint8_t *p, uint32_t depth,
               uint32_t rrw, uint32_t rrh, uint32_t dbp, uint32_t dbw, uint32_t psm)
{
    // w, h and depth give the size of the data, while rrw, rrh and psm describe the rectangle for
    // the GS, which may use another format. 64 by 64 at 4 bits is 2048 bytes.
    const uint32_t bytes = uint32_t((uint64_t(w) * h * depth) >> 3);
    if ((ToAddr(p) & 15) != 0) {
        _vxSkyDMAPacketOpenGIF(10);
        auto *copy = static_cast<uint8_t *>(_vxSkyDMAFrameAlloc(AlignUp(bytes, 16), 0));
        if (copy == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, bytes));
            return;
        }
        std::memcpy(copy, p, bytes);
        // The DMA reads main memory and not the CPU's cache, so the copy must be written back
        // first.
        SyncDCache(copy, copy + bytes);
        // Built with keep 0 and not stored in slot: the copy and its chain are both in frame
        // memory and can't serve a later upload.
        void *chain = _vxSkyTexCacheBuildUploadChain(w, h, copy, depth, 0);
        if (chain != nullptr) {
            _vxSkyTexCacheCallUploadChain(rrw, rrh, dbp, dbw, psm, chain);
        }
        return;
    }
    if (*slot == nullptr) {
        *slot = _vxSkyTexCacheBuildUploadChain(w, h, p, depth, keep);
    }
    if (*slot != nullptr) {
        _vxSkyTexCacheCallUploadChain(rrw, rrh, dbp, dbw, psm, *slot);
    }
    // A chain in frame memory must not be found here by the next upload.
    if (!keep) {
        *slot = nullptr;
    }
}

// Tells whether an entry at a loses its place when size words go in at c after the newest entry h.
// With h at 4096 for 2048 words and c at 6144 for 2048, an entry at 6144 goes and one at 8192
// stays. If c has wrapped to 0, entries above h go whatever their address, as the ring has passed
// them, and lower ones go if they start inside the block.
bool overlapped(uint32_t a, uint32_t c, uint32_t size, const VxSkyTexCacheEntry &h)
{
    if (a > h.address) {
        return c <= h.address || (c >= h.address + h.words && a < c + size);
    }
    return c <= a && a < c + size;
}

// Cuts the link on both sides. The slot stays where it is in the ring, as an empty one that walks
// skip.
void freeEntry(int32_t i)
{
    VxSkyTexCacheEntry &e = C.entries[i];
    if (e.raster != nullptr) {
        _vxSkyRasterExt(e.raster)->cacheEntry = nullptr;
        e.raster = nullptr;
    }
}

void rebase(VxSkyRasterExt *ext)
{
    if (!C.enabled || ext->cacheEntry == nullptr) {
        return;
    }
    // TBP0 counts 64-word blocks in 14 bits: a texture at word 6144 gets base 96.
    const uint64_t b = (static_cast<VxSkyTexCacheEntry *>(ext->cacheEntry)->address / 64) & 0x3FFF;
    ext->tex0 = tex0At(ext->tex0, b, ext->clutOffset);
}

// Valid only with the cache on; with it off, cacheEntry can be a bare mark and not a pointer into
// the table.
int32_t entryIndex(const VxSkyRasterExt *ext)
{
    return int32_t(static_cast<VxSkyTexCacheEntry *>(ext->cacheEntry) - C.entries);
}

uint64_t tex1For(const VxSkyRasterExt *ext)
{
    // The shadow's filters with this raster's levels (no automatic base
    // pointers) and mipmap K and L.
    const uint64_t v = tex1Lod(gs::tex1::MTBA.Set(vxSkyState.regs.tex11, 0), ext);
    vxSkyState.regs.tex11 = v;
    return v;
}

uint64_t tex0For(VxRaster *r, const VxSkyRasterExt *ext)
{
    uint64_t t = ext->tex0;
    if (r->cType == vxRASTERTYPECAMERA) {
        // A camera texture's stored base is relative to the frame buffer now in FRAME. FBP counts
        // pages of 32 blocks, so FBP 70 adds 2240, and the sum wraps in 14 bits.
        const uint64_t fbp = vxSkyState.regs.frame1 & 0x1FF;
        t = (t & ~uint64_t(0x3FFF)) | (((t & 0x3FFF) + 32 * fbp) & 0x3FFF);
    }
    return t;
}

} // namespace

// start and words are in GS words, and -1 in head and tail means an empty ring. Returns 0 if the
// entry table can't be allocated. With the cache off no table is made.
VxBool _vxSkyTexCacheOpen(uint32_t start, uint32_t words)
{
    C.capacity = 196;
    C.ringSize = C.capacity;
    C.head = C.tail = -1;
    C.currentRaster = nullptr;
    C.contextEntry[0] = C.contextEntry[1] = -1;
    C.lastUploadQueued = 0;
    C.start = C.openStart = int32_t(start);
    C.words = int32_t(words);
    if (!C.enabled) {
        C.makeResident = _vxSkyTexCacheMakeResidentNone;
        return 1;
    }
    C.entries =
        static_cast<VxSkyTexCacheEntry *>(_vxMalloc(sizeof(VxSkyTexCacheEntry) * C.capacity));
    if (C.entries == nullptr) {
        return 0;
    }
    std::memset(C.entries, 0, sizeof(VxSkyTexCacheEntry) * C.capacity);
    C.start = C.openStart = int32_t(start);
    C.words = int32_t(words);
    C.makeResident = _vxSkyTexCacheMakeResident;
    return 1;
}

// Unlinks the rasters of all slots, locked ones too, before the table they point into is freed.
// enabled goes back to 1, so an application that wants the cache off must ask again before the
// next open.
void _vxSkyTexCacheClose()
{
    if (C.entries != nullptr) {
        for (uint32_t i = 0; i < C.capacity; i++) {
            VxRaster *r = C.entries[i].raster;
            if (r != nullptr) {
                _vxSkyRasterExt(r)->cacheEntry = nullptr;
                _vxSkyRasterExt(r)->locked = 0;
                C.entries[i].raster = nullptr;
            }
        }
        _vxFree(C.entries);
        C.entries = nullptr;
    }
    C.words = -1;
    C.enabled = 1;
    C.releaseCallback = nullptr;
    C.head = C.tail = 0;
    C.capacity = C.ringSize = 0;
    C.start = C.openStart = -1;
    C.makeResident = nullptr;
    C.currentRaster = nullptr;
    C.contextEntry[0] = C.contextEntry[1] = -1;
}

// Returns the block as allocated, not the aligned start of the chain, so that _vxFree can take it;
// users of the chain must round up to 64 again. Kept chains come from the heap, others from frame
// memory. Null means no memory, and the error is already posted.
void *_vxSkyTexCacheBuildUploadChain(uint32_t width, uint32_t height, const void *pixels,
                                     uint32_t depth, VxBool keep)
{
    const uint32_t bytes = uint32_t((uint64_t(width) * height * depth) >> 3);
    // 48 bytes per piece, and 224 for alignment, the 48-byte end and the range written back past
    // it. 1,048,576 bytes give 3 * 48 + 224 = 368.
    const uint32_t size = ((bytes + 15) / kPieceBytes + 1) * 48 + 224;
    void *block;
    if (keep) {
        block = _vxMalloc(size);
    } else {
        _vxSkyDMAPacketOpenGIF(10);
        block = _vxSkyDMAFrameAlloc(size, 0);
    }
    if (block == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, size));
        return nullptr;
    }
    uint8_t *start = AlignUp(static_cast<uint8_t *>(block), 64);
    uint8_t *end = writeChain(start, static_cast<const uint8_t *>(pixels), bytes);
    SyncDCache(start, end + 0x8F - 48);
    return block;
}

// Builds the kept chains ahead of the first upload. For rasters that keep chains it fills only
// empty slots, so calling it again builds nothing twice.
void _vxSkyTexCacheBuildRasterChains(VxRaster *r)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (!ext->keepChains || (ext->uploadFlags & 1)) {
        ext->clutChain = nullptr;
        for (void *&c : ext->levelChains) {
            c = nullptr;
        }
        return;
    }
    const uint32_t depth = uint32_t(r->depth);
    // A chain sends the image as one run of bytes, so rows may have no padding between them. Other
    // rasters are sent row by row at upload.
    if (uint32_t(r->stride) == uint32_t(r->width) * depth / 8) {
        const uint8_t *p = r->cpPixels;
        for (uint32_t i = 0; i <= ext->mipLevelBits / 4u && p != nullptr; i++) {
            const uint32_t w = uint32_t(r->width) >> i, h = uint32_t(r->height) >> i;
            // A level off a quadword boundary keeps a null slot, and sendImage copies it at each
            // upload.
            if ((ToAddr(p) & 15) == 0 && ext->levelChains[i] == nullptr) {
                ext->levelChains[i] = _vxSkyTexCacheBuildUploadChain(w, h, p, depth, 1);
            }
            const uint32_t s = uint32_t(r->stride) >> i;
            p = AlignUp(p + s * h, 16);
        }
    }
    if (ext->paletteBytes != 0 && depth <= 8 && r->palette != nullptr &&
        ext->clutChain == nullptr) {
        // A 4-bit texture has 16 colours, sent as 8 by 2, and an 8-bit one has 256, sent as 16 by
        // 16.
        const uint32_t cw = depth <= 4 ? 8 : 16, ch = depth <= 4 ? 2 : 16;
        const uint32_t cpsm = uint32_t(gs::tex0::CPSM.Get(ext->tex0));
        ext->clutChain = _vxSkyTexCacheBuildUploadChain(cw, ch, r->palette, cpsm == 0 ? 32 : 16, 1);
    }
}

void _vxSkyTexCacheCallUploadChain(uint32_t rrw, uint32_t rrh, uint32_t dbp, uint32_t dbw,
                                   uint32_t psm, void *chain)
{
    writeHeader(rrw, rrh, dbp, dbw, psm, AlignUp(static_cast<uint8_t *>(chain), 64));
}

// Sends an image whose rows lie apart in memory, one piece per row, through a chain used once.
// Rows are fetched in place, so pixels and stride must put each of them on a quadword boundary.
void _vxSkyTexCacheUploadRows(uint32_t width, uint32_t height, const void *pixels, uint32_t dbp,
                              uint32_t dbw, uint32_t depth, uint32_t psm, uint32_t stride)
{
    const uint32_t rowQwc = (width * depth / 8 + 15) / 16;
    // The rectangle is widened to the whole quadwords fetched, or the GS would take the padding
    // for the next row's pixels. 18 pixels at 32 bits are 72 bytes, so 5 quadwords and a width of
    // 20.
    const uint32_t rrw = rowQwc * 128 / depth;
    _vxSkyDMAPacketOpenGIF(10);
    auto *chain = static_cast<uint8_t *>(_vxSkyDMAFrameAlloc(height * 48 + 48, 0));
    if (chain == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, height * 48 + 48));
        return;
    }
    _vxSkyDMAPacketOpenGIF(10);
    writeHeader(rrw, height, dbp, dbw, psm, chain);
    uint8_t *at = chain;
    const auto *p = static_cast<const uint8_t *>(pixels);
    for (uint32_t y = 0; y < height; y++) {
        at = writePiece(at, rowQwc, p + uint64_t(y) * stride);
    }
    at = writeChainEnd(at);
    SyncDCache(chain, at);
}

// Sends the levels and the CLUT to address, given in words. TEX0 and the entry table are left
// alone; recording the place is up to the caller.
void _vxSkyTexCacheUploadRaster(VxRaster *r, uint32_t address, VxBool queued)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (ext->uploadFlags & 1) {
        C.lastUploadQueued = queued;
        const uint8_t *packet = r->originalPixels;
        // The packet begins with its count of 64-byte blocks, which start at byte 16. They are
        // copied because each DBP must be moved; the original keeps offsets from the texture's
        // base and can be sent to another place later.
        const uint32_t n = *reinterpret_cast<const uint32_t *>(packet);
        if (!_vxSkyDMAUploadOpen(queued, 4 * n + 4)) {
            return;
        }
        uint8_t *at = vxSkyDMA.uploadCursor;
        std::memcpy(at, packet + 16, 64 * size_t(n));
        for (uint32_t k = 0; k < n; k++) {
            // BITBLTBUF: DBP moves by the texture's place.
            reinterpret_cast<uint64_t *>(at + 64 * k + 32)[0] +=
                gs::bitbltbuf::DBP.Put(address / 64);
        }
        at += 64 * n;
        put4(at, dma::TagHead(dma::kCnt, 2), 0, 0, vif::Code(vif::kDirect, 0, 2));
        put64(at + 16, kGifAD1, gs::kGifAd);
        put64(at + 32, 0, NOP);
        vxSkyDMA.uploadCursor = at + 48;
        countUse(ext);
        return;
    }
    C.lastUploadQueued = 0;
    const uint32_t psm = uint32_t(gs::tex0::PSM.Get(ext->tex0));
    const uint32_t depth = uint32_t(r->depth);
    const uint32_t width = uint32_t(r->width), height = uint32_t(r->height);
    const uint32_t stride = uint32_t(r->stride);
    const bool contiguous = stride == width * depth / 8;
    const uint32_t base = address / 64;
    uint32_t tbp[vxSKYMAXMIPLEVELS], tbw[vxSKYMAXMIPLEVELS];
    tbp[0] = base;
    tbw[0] = uint32_t(gs::tex0::TBW.Get(ext->tex0));
    for (int i = 1; i < vxSKYMAXMIPLEVELS; i++) {
        // Levels 1 to 3 are in MIPTBP1 and 4 to 6 in MIPTBP2, so level 5 is field 1 of MIPTBP2.
        // The fields are offsets from the texture's base and must stay so, as the base is added
        // both here and at binding.
        const uint64_t m = i <= 3 ? ext->miptbp1 : ext->miptbp2;
        const int k = (i - 1) % 3;
        tbp[i] = base + uint32_t(gs::miptbp::TBP[k].Get(m));
        tbw[i] = uint32_t(gs::miptbp::TBW[k].Get(m));
    }
    // Indexed texels can be held as 32-bit or 16-bit pixels, with width, height and buffer width
    // halved. The byte count stays the same: 128 by 64 at 8 bits is 8192 bytes, and so is 64 by 32
    // at 32 bits.
    const bool as32 = (ext->uploadFlags & 2) && psm == ps2::gs::psm::T8;
    const bool as16 = (ext->uploadFlags & 4) && psm == ps2::gs::psm::T4;
    const uint8_t *p = r->cpPixels;
    for (uint32_t i = 0; i <= ext->mipLevelBits / 4u && p != nullptr; i++) {
        const uint32_t w = width >> i, h = height >> i, s = stride >> i;
        if (contiguous) {
            if (as32) {
                sendImage(&ext->levelChains[i], ext->keepChains, w, h, p, depth, w / 2, h / 2,
                          tbp[i], tbw[i] / 2, ps2::gs::psm::CT32);
            } else if (as16) {
                sendImage(&ext->levelChains[i], ext->keepChains, w, h, p, depth, w / 2, h / 2,
                          tbp[i], tbw[i] / 2, ps2::gs::psm::CT16);
            } else {
                sendImage(&ext->levelChains[i], ext->keepChains, w, h, p, depth, w, h, tbp[i],
                          tbw[i], psm);
            }
        } else if (as32) {
            // One row of the held arrangement spans two rows of the raster.
            _vxSkyTexCacheUploadRows(w / 2, h / 2, p, tbp[i], tbw[i] / 2, 32, ps2::gs::psm::CT32,
                                     2 * s);
        } else if (as16) {
            _vxSkyTexCacheUploadRows(w / 2, h / 2, p, tbp[i], tbw[i] / 2, 16, ps2::gs::psm::CT16,
                                     2 * s);
        } else {
            _vxSkyTexCacheUploadRows(w, h, p, tbp[i], tbw[i], depth, psm, s);
        }
        p = AlignUp(p + size_t(s) * h, 16);
    }
    if (ext->paletteBytes != 0 && depth <= 8 && r->palette != nullptr) {
        const uint32_t cw = depth <= 4 ? 8 : 16, ch = depth <= 4 ? 2 : 16;
        const uint32_t cpsm = uint32_t(gs::tex0::CPSM.Get(ext->tex0));
        sendImage(&ext->clutChain, ext->keepChains, cw, ch, r->palette, cpsm == 0 ? 32 : 16, cw, ch,
                  base + ext->clutOffset, 1, cpsm);
    }
    countUse(ext);
}

void _vxSkyTexCacheMakeResidentNone(VxRaster *, VxBool) {}

// Finds room for the raster and uploads it, or returns without an upload; callers look at
// ext->cacheEntry afterwards. Queued calls are refused for rasters without a prebuilt packet.
void _vxSkyTexCacheMakeResident(VxRaster *r, VxBool queued)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (C.entries == nullptr || C.start < 0) {
        return;
    }
    if (queued && !(ext->uploadFlags & 1)) {
        return;
    }
    if (ext->cacheEntry != nullptr && C.head >= 0 && ext->cacheEntry == &C.entries[C.head]) {
        if (!queued) {
            countUse(ext);
            C.currentRaster = r;
        }
        return;
    }
    if (ext->locked) {
        return;
    }
    const uint32_t size = ext->texWords;
    // Slot ringSize holds the lowest locked texture, so its address is where the ring's memory
    // ends.
    const uint32_t top =
        C.ringSize < C.capacity ? C.entries[C.ringSize].address : uint32_t(C.start + C.words);
    const bool empty = C.head < 0;
    uint32_t c;
    // Tries the room after the newest entry, then the start. In a region of 8192 words from 0,
    // with the newest entry at 4096 for 2048, a texture of 4096 would end at 10240, so it goes to
    // 0.
    if (!empty && C.entries[C.head].address + C.entries[C.head].words + size <= top) {
        c = C.entries[C.head].address + C.entries[C.head].words;
    } else {
        c = uint32_t(C.start);
        if (c + size > top) {
            return;
        }
    }
    const uint32_t block = pages(size);
    // A preload gives up sooner than push out a texture that a context has bound. This walk visits
    // the entries that placing the block would free, so it must follow the same rules as the
    // freeing loop at the end.
    if (queued && !empty) {
        for (int32_t &ce : C.contextEntry) {
            if (ce >= 0 && C.entries[ce].raster == nullptr) {
                ce = -1;
            }
        }
        const VxSkyTexCacheEntry &h = C.entries[C.head];
        const int32_t nx = nextIndex(C.head);
        int32_t i = C.tail;
        // The slots are all taken, so the oldest will be reused whatever its address.
        if (nx == C.tail) {
            if (C.tail == C.contextEntry[0] || C.tail == C.contextEntry[1]) {
                return;
            }
            i = nextIndex(C.tail);
        }
        for (; i != nx; i = nextIndex(i)) {
            const VxSkyTexCacheEntry &e = C.entries[i];
            if (e.raster == nullptr) {
                continue;
            }
            if (!overlapped(e.address, c, block, h)) {
                break;
            }
            if (i == C.contextEntry[0] || i == C.contextEntry[1]) {
                return;
            }
        }
    }
    // A raster has at most one entry, so the old one is emptied before the new one is made.
    if (ext->cacheEntry != nullptr) {
        freeEntry(entryIndex(ext));
    }
    _vxSkyTexCacheUploadRaster(r, c, queued);
    if (empty) {
        C.entries[0] = {r, c, block};
        ext->cacheEntry = &C.entries[0];
        C.head = C.tail = 0;
        return;
    }
    const VxSkyTexCacheEntry h = C.entries[C.head];
    const int32_t n = nextIndex(C.head);
    if (n == C.tail) {
        freeEntry(C.tail);
        C.tail = nextIndex(C.tail);
    }
    C.entries[n] = {r, c, block};
    ext->cacheEntry = &C.entries[n];
    // Frees the oldest entries, and steps over empty slots, until a live one is clear of the new
    // block. Stopping there relies on the slots being in the order of placement. The walk ends at
    // n at the latest.
    while (C.tail != n) {
        VxSkyTexCacheEntry &e = C.entries[C.tail];
        if (e.raster != nullptr && !overlapped(e.address, c, block, h)) {
            break;
        }
        freeEntry(C.tail);
        C.tail = nextIndex(C.tail);
    }
    C.head = n;
}

// Returns 0 if the raster has no place even after the upload attempt, or if no packet can be
// opened. Camera rasters need no entry.
VxBool _vxSkyTexCacheSetRaster(VxRaster *r, int32_t context)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (r != C.currentRaster && !(r->cType & 0x80) && r->cpPixels != nullptr &&
        ext->cacheEntry == nullptr && C.makeResident != nullptr) {
        C.makeResident(r, 0);
    }
    const bool cacheOn = C.enabled != 0;
    if (ext->cacheEntry != nullptr && cacheOn) {
        rebase(ext);
    }
    const uint32_t type = r->cType & vxRASTERTYPEMASK;
    if (type != vxRASTERTYPECAMERA && ext->cacheEntry == nullptr) {
        return 0;
    }
    // Binding the same raster to the same context again sends nothing, except for a camera raster
    // inside a parent.
    if (r == C.currentRaster && context == C.currentContext &&
        !(type == vxRASTERTYPECAMERA && r->parent != nullptr && r->parent != r)) {
        return 1;
    }
    C.currentRaster = r;
    C.currentContext = context;
    if (ext->cacheEntry != nullptr && cacheOn) {
        // Kept so that a preload can see which entries the contexts draw from.
        C.contextEntry[context] = entryIndex(ext);
    }
    if (!ext->locked && C.lastUploadQueued == 0 && cacheOn) {
        vxSkyDMA.windowPlaceholder = nullptr;
    }
    const uint64_t b = cacheOn ? gs::tex0::TBP0.Get(ext->tex0) * kEveryMipTbp : 0;
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, context == 0 ? 32 : 31)) {
        return 0;
    }
    // The count must match the registers put below; context 1 leaves out TEX1 and has 4.
    _vxSkyDMAPutGifAD(context == 0 ? 5 : 4);
    _vxSkyDMAPutAD(TEXFLUSH, 0);
    _vxSkyDMAPutAD(context == 0 ? TEX0_1 : TEX0_2, tex0For(r, ext));
    if (context == 0) {
        _vxSkyDMAPutAD(TEX1_1, tex1For(ext));
    }
    _vxSkyDMAPutAD(context == 0 ? MIPTBP1_1 : MIPTBP1_2, ext->miptbp1 + b);
    _vxSkyDMAPutAD(context == 0 ? MIPTBP2_1 : MIPTBP2_2, ext->miptbp2 + b);
    C.lastUploadQueued = 0;
    return 1;
}

// Moves TEX0 but sends no texture registers, so the raster must still be bound. If the preload is
// refused, binding does the upload.
void _vxSkyTexCachePreloadRaster(VxRaster *r)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (r == C.currentRaster || (r->cType & 0x80) || r->cpPixels == nullptr ||
        ext->cacheEntry != nullptr || C.makeResident == nullptr) {
        return;
    }
    C.makeResident(r, 1);
    if (ext->cacheEntry != nullptr && C.enabled) {
        rebase(ext);
    }
}

// Sends the registers again without an upload or a TEXFLUSH. TEX1 is made from the shadow, so a
// filter changed there since the binding reaches the GS.
void _vxSkyTexCacheResendCurrent()
{
    VxRaster *r = C.currentRaster;
    if (r == nullptr) {
        return;
    }
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    const int32_t k = C.currentContext;
    const uint64_t b = C.enabled ? gs::tex0::TBP0.Get(ext->tex0) * kEveryMipTbp : 0;
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 32)) {
        return;
    }
    _vxSkyDMAPutGifAD(4);
    _vxSkyDMAPutAD(k == 0 ? TEX0_1 : TEX0_2, tex0For(r, ext));
    _vxSkyDMAPutAD(k == 0 ? TEX1_1 : TEX1_2, tex1For(ext));
    _vxSkyDMAPutAD(k == 0 ? MIPTBP1_1 : MIPTBP1_2, ext->miptbp1 + b);
    _vxSkyDMAPutAD(k == 0 ? MIPTBP2_1 : MIPTBP2_2, ext->miptbp2 + b);
}

// A slot released in the middle of the ring becomes a hole, and its room comes back when the tail
// passes it. A locked raster's slot is outside the ring, so it keeps its entry.
void _vxSkyTexCacheReleaseRaster(VxRaster *r)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (C.enabled && ext->cacheEntry != nullptr && C.entries != nullptr) {
        const int32_t i = entryIndex(ext);
        if (i >= 0 && uint32_t(i) < C.ringSize) {
            C.entries[i].raster = nullptr;
            for (int32_t &ce : C.contextEntry) {
                if (ce == i) {
                    ce = -1;
                }
            }
            // Head and tail must rest on live entries. With the tail at 3, a hole at 4 and the
            // head at 5, releasing 5 brings the head back to 3.
            if (i == C.head && i != C.tail) {
                do {
                    C.head = C.head == 0 ? int32_t(C.ringSize) - 1 : C.head - 1;
                } while (C.head != C.tail && C.entries[C.head].raster == nullptr);
            } else if (i == C.tail && i != C.head) {
                do {
                    C.tail = nextIndex(C.tail);
                } while (C.tail != C.head && C.entries[C.tail].raster == nullptr);
            }
            if (C.head >= 0 && C.entries[C.head].raster == nullptr) {
                C.head = C.tail = -1;
            }
        }
    } else if (!C.enabled && C.releaseCallback != nullptr && ext->cacheEntry != nullptr) {
        C.releaseCallback(r);
    }
    if (!ext->locked) {
        ext->cacheEntry = nullptr;
    }
    if (C.currentRaster == r) {
        C.currentRaster = nullptr;
    }
}

// Empties the ring but not the locked slots, which start at ringSize. The render-state shadow
// forgets its texture too, since that may have lost its place.
void _vxSkyTexCacheFlush()
{
    if (C.entries == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < C.ringSize; i++) {
        freeEntry(int32_t(i));
    }
    C.head = C.tail = -1;
    C.contextEntry[0] = C.contextEntry[1] = -1;
    C.currentRaster = nullptr;
    vxSkyState.regs.textureRaster = nullptr;
}

void _vxSkyTexCacheFrameEnd() {}

// Acts on the parent of a sub-raster. Locking puts the texture right below the lowest locked one
// and costs the ring its whole contents. Asking for the state the raster is already in returns 1
// and changes nothing.
VxBool VxSkyTexCacheLockRaster(VxRaster *raster, VxBool lock)
{
    VxRaster *r = raster->parent != nullptr ? raster->parent : raster;
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    if (!C.enabled || C.entries == nullptr) {
        return 0;
    }
    if (!lock) {
        if (!ext->locked) {
            return 1;
        }
        auto *e = static_cast<VxSkyTexCacheEntry *>(ext->cacheEntry);
        const uint32_t i = uint32_t(e - C.entries);
        e->raster = nullptr;
        ext->locked = 0;
        ext->cacheEntry = nullptr;
        if (C.currentRaster == r) {
            C.currentRaster = nullptr;
        }
        // The locked block gives its room back while it is the lowest one.
        if (i == C.ringSize) {
            // With 193, 194 and 195 locked, unlocking 194 alone leaves its room unused. Unlocking
            // 193 then moves ringSize to 194, past the empty slot to 195, and stops there.
            C.ringSize++;
            while (C.ringSize < C.capacity && C.entries[C.ringSize].raster == nullptr) {
                C.ringSize++;
            }
        }
        return 1;
    }
    if (ext->locked) {
        return 1;
    }
    // Each lock takes one slot from the ring, which must keep at least 6.
    if (C.ringSize < 7) {
        return 0;
    }
    const uint32_t top =
        C.ringSize < C.capacity ? C.entries[C.ringSize].address : uint32_t(C.start + C.words);
    if (int64_t(top) - C.start < int64_t(ext->texWords)) {
        return 0;
    }
    _vxSkyTexCacheReleaseRaster(r);
    // The ring is dropped: the locked block takes the top of the region.
    _vxSkyTexCacheFlush();
    C.ringSize--;
    VxSkyTexCacheEntry &e = C.entries[C.ringSize];
    e = {r, top - ext->texWords, ext->texWords};
    ext->cacheEntry = &e;
    ext->locked = 1;
    if (!(r->cType & 0x80) && r->cpPixels != nullptr) {
        _vxSkyTexCacheUploadRaster(r, e.address, 0);
    }
    rebase(ext);
    return 1;
}

// Hands all slots and the top of the region back to the ring at once; textures in the ring keep
// their places.
void VxSkyTexCacheUnlockAll()
{
    if (!C.enabled || C.entries == nullptr) {
        return;
    }
    for (uint32_t i = C.ringSize; i < C.capacity; i++) {
        VxRaster *r = C.entries[i].raster;
        if (r != nullptr) {
            VxSkyRasterExt *ext = _vxSkyRasterExt(r);
            ext->locked = 0;
            ext->cacheEntry = nullptr;
            if (C.currentRaster == r) {
                C.currentRaster = nullptr;
            }
            C.entries[i].raster = nullptr;
        }
    }
    C.ringSize = C.capacity;
}

// Refused while the cache is open, because opening decides by enabled whether there is an entry
// table.
VxBool VxSkyTexCacheDisable(VxBool disable)
{
    if (C.start >= 0) {
        return 0;
    }
    C.enabled = disable ? 0 : 1;
    C.makeResident = disable ? _vxSkyTexCacheMakeResidentNone : _vxSkyTexCacheMakeResident;
    return 1;
}
int32_t VxSkyTexCacheGetStart() { return C.start; }
int32_t VxSkyTexCacheGetBase() { return C.start; }
int32_t VxSkyTexCacheGetSize() { return C.words; }
// Moves the bottom of the region and keeps its end: from start 4096 with 8192 words, address 5000
// rounds up to 6144 and leaves 6144 words, still ending at 12288. It may move down again, but not
// below the start given at open.
VxBool VxSkyTexCacheSetStart(uint32_t address)
{
    if (C.start < 0 || !C.enabled || C.entries == nullptr) {
        return 0;
    }
    const int64_t a = AlignUp(int64_t(address), 2048);
    const int64_t top = C.ringSize < C.capacity ? int64_t(C.entries[C.ringSize].address)
                                                : int64_t(C.start) + C.words;
    if (a < C.openStart || a >= top) {
        return 0;
    }
    _vxSkyTexCacheFlush();
    C.words -= int32_t(a - C.start);
    C.start = int32_t(a);
    return 1;
}
// With null, binding uploads nothing and refuses rasters without an entry. Opening the cache
// installs its own function, so a callback has to be set after that.
VxBool VxSkyTexCacheSetMakeResidentCallback(VxSkyMakeResidentCallback callback)
{
    C.makeResident = callback;
    return 1;
}
VxSkyMakeResidentCallback VxSkyTexCacheGetMakeResidentCallback() { return C.makeResident; }
// The callback is used only with the cache off, when a raster marked resident is released. Closing
// the cache clears it.
VxBool VxSkyTexCacheSetReleaseCallback(VxSkyTexReleaseCallback callback)
{
    C.releaseCallback = callback;
    return 1;
}
VxSkyTexReleaseCallback VxSkyTexCacheGetReleaseCallback() { return C.releaseCallback; }
// For applications that place textures themselves, so it is refused with the cache on. The value 1
// is a mark and must not be followed as a pointer; test enabled first.
VxRaster *VxSkyTexCacheSetRasterResident(VxRaster *r, VxBool resident)
{
    if (C.enabled) {
        return nullptr;
    }
    _vxSkyRasterExt(r)->cacheEntry = resident ? reinterpret_cast<void *>(1) : nullptr;
    return r;
}
// No entry is made, so the ring doesn't know of this place and can overwrite it if address lies in
// its memory.
VxRaster *VxSkyTexCacheUploadRasterAt(VxRaster *r, uint32_t address)
{
    _vxSkyTexCacheUploadRaster(r, address, 0);
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    ext->tex0 = tex0At(ext->tex0, address / 64, ext->clutOffset);
    return r;
}
uint32_t VxSkyRasterGetTexBase(VxRaster *r)
{
    return uint32_t(gs::tex0::TBP0.Get(_vxSkyRasterExt(r)->tex0));
}
// Replaces the whole register; a later move by the cache changes just TBP0 and CBP.
VxRaster *VxSkyRasterSetTex0(VxRaster *r, uint32_t high, uint32_t low)
{
    _vxSkyRasterExt(r)->tex0 = uint64_t(high) << 32 | low;
    return r;
}
VxRaster *VxSkyRasterGetTex0(VxRaster *r, uint32_t *high, uint32_t *low)
{
    const uint64_t t = _vxSkyRasterExt(r)->tex0;
    *high = uint32_t(t >> 32);
    *low = uint32_t(t);
    return r;
}
void _vxSkyRasterGetTex1(VxRaster *r, uint64_t *out, int32_t filterMode)
{
    // MMAG and MMIN of the filter modes (nearest, linear, then the mip
    // filters nearest/linear within and between levels).
    using gs::Tex1;
    static const uint64_t filters[7] = {0,
                                        0,
                                        Tex1(0, 0, 1, 1, 0, 0, 0),
                                        Tex1(0, 0, 0, 2, 0, 0, 0),
                                        Tex1(0, 0, 1, 4, 0, 0, 0),
                                        Tex1(0, 0, 0, 3, 0, 0, 0),
                                        Tex1(0, 0, 1, 5, 0, 0, 0)};
    const VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    uint64_t v = tex1Lod(0, ext);
    // Mode numbers are not MMIN values: mode 3 gives MMIN 2 and mode 5 gives MMIN 3. Modes above 6
    // are treated as 5, and negative ones add no filter bits.
    if (filterMode > 6) {
        v |= filters[5];
    } else if (filterMode >= 0) {
        v |= filters[filterMode];
    }
    *out = v;
}

VxBool VxSkyTexCacheUploadImageRows(uint32_t width, uint32_t height, const void *pixels,
                                    uint32_t dbp, uint32_t dbw, uint32_t depth, uint32_t psm,
                                    uint32_t stride)
{
    if ((ToAddr(pixels) & 15) == 0) {
        _vxSkyTexCacheUploadRows(width, height, pixels, dbp, dbw, depth, psm, stride);
    }
    return 1;
}

// The buffer needs up to 63 bytes for alignment, 48 per piece and 48 for the end: 255 for
// 1,048,576 bytes of pixels. Only the chain is written back from the cache, so the pixels must
// already be in main memory.
void *VxSkyTexCacheBuildUploadChainInto(void *buffer, const void *pixels, uint32_t bytes)
{
    uint8_t *start = AlignUp(static_cast<uint8_t *>(buffer), 64);
    uint8_t *end = writeChain(start, static_cast<const uint8_t *>(pixels), bytes);
    SyncDCache(start, end);
    return buffer;
}

// With the cache on, the fields must be offsets from the texture's base, because uploading and
// binding add it.
VxRaster *VxSkyRasterSetMipTbp1(VxRaster *r, uint32_t high, uint32_t low)
{
    _vxSkyRasterExt(r)->miptbp1 = uint64_t(high) << 32 | low;
    return r;
}
VxRaster *VxSkyRasterGetMipTbp1(VxRaster *r, uint32_t *high, uint32_t *low)
{
    const uint64_t v = _vxSkyRasterExt(r)->miptbp1;
    *high = uint32_t(v >> 32);
    *low = uint32_t(v);
    return r;
}
VxRaster *VxSkyRasterSetMipTbp(VxRaster *r, uint32_t high1, uint32_t low1, uint32_t high2,
                               uint32_t low2)
{
    _vxSkyRasterExt(r)->miptbp1 = uint64_t(high1) << 32 | low1;
    _vxSkyRasterExt(r)->miptbp2 = uint64_t(high2) << 32 | low2;
    return r;
}
VxRaster *VxSkyRasterGetMipTbp(VxRaster *r, uint32_t *high1, uint32_t *low1, uint32_t *high2,
                               uint32_t *low2)
{
    VxSkyRasterGetMipTbp1(r, high1, low1);
    const uint64_t v = _vxSkyRasterExt(r)->miptbp2;
    *high2 = uint32_t(v >> 32);
    *low2 = uint32_t(v);
    return r;
}

// The slots must hold heap chains that no queued DMA still reads; useCounter is not looked at
// here. Cleared slots let the next upload build new chains.
void _vxSkyTexCacheFreeChains(VxSkyRasterExt *ext)
{
    void **chains[8] = {&ext->clutChain};
    for (int i = 0; i < 7; i++) {
        chains[i + 1] = &ext->levelChains[i];
    }
    for (void **c : chains) {
        if (*c != nullptr) {
            _vxFree(*c);
            *c = nullptr;
        }
    }
}
