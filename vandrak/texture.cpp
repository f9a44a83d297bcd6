/*
 * Turns textures, palettes, layered compositions, flip-books and frame buffers into GS register
 * writes and image uploads in the renderer's packet. A select goes through the class word to a
 * function here. A texture without VRAM first gets blocks from AllocateVram, then its upload is
 * queued, and its registers follow. Textures and palettes live in two separate rings, where a new
 * allocation evicts what it overlaps, so residency has to be tested again at each select. The
 * texture ring's mLastSelected lets a repeated select skip the registers. Textures can also be
 * built at run time, with their pixels in the level heap.
 */
#include "texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "MathLib.h"
#include "Ps2/renderer.h"
#include "gamedata.h"
#include "memorymanager.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "wadfile.h"

TTexture* gWhiteTexture = nullptr;
// Has no state beyond its class word. It is selected where a composition layer or a flip-book
// frame has no texture.
TTextureNone gTextureNone{{ToAddr(&TTextureNone::kVtbl)}};

const TTextureVtbl& TTextureBase::Vtbl() const { return *FromAddr<const TTextureVtbl>(mVtbl); }

namespace {

// Zero is the null address in the 32-bit fields of the records, so it is mapped to nullptr before
// any conversion.
template <typename T>
T* Ptr(u32 a) {
    return a ? FromAddr<T>(a) : nullptr;
}

void NoDestroy(TTextureBase&) {}
void NoSelect(TTextureBase&, TRenderer*) {}
// Leaves both outputs untouched, so a caller that may meet a mip-mapped texture or a palette has
// to initialise them first.
void NoSize(const TTextureBase&, unsigned int*, unsigned int*) {}
void NoSizeRaw(const TTextureBase&, unsigned int&, unsigned int&) {}
// The cast holds only for classes derived from TPhysicalTexture. Tables of classes derived
// straight from TTextureBase use NotFlipped or their own function.
bool FlagFlipped(const TTextureBase& t) {
    return static_cast<const TPhysicalTexture&>(t).mFlags & TPhysicalTexture::kFlipped;
}
bool NotFlipped(const TTextureBase&) { return false; }
void NoRemove(TTextureBase&, TRenderer*) {}

// ---- the VRAM list ----

void Unlink(TPhysicalTexture& t) {
    TPhysicalTexture* prev = Ptr<TPhysicalTexture>(t.mPrev);
    TPhysicalTexture* next = Ptr<TPhysicalTexture>(t.mNext);
    if (prev) prev->mNext = t.mNext;
    if (next) next->mPrev = t.mPrev;
    t.mNext = t.mPrev = 0;
}

// Overwrites the links of `t`, so `t` must not be on a list already; its old neighbours would keep
// pointing at it.
void LinkAfter(TPhysicalTexture& at, TPhysicalTexture& t) {
    TPhysicalTexture* next = Ptr<TPhysicalTexture>(at.mNext);
    t.mPrev = ToAddr(&at);
    t.mNext = at.mNext;
    if (next) next->mPrev = ToAddr(&t);
    at.mNext = ToAddr(&t);
}

// An upload: the transfer registers, then the image packet by REF, then a
// new tag for what follows.
void AppendUpload(TRenderer* r, u64 bitbltbuf, u64 trxreg, u32 image, u32 qwc) {
    TPacketBuffer& p = r->mPacket;
    p.AdHeader(4);
    p.Ad(bitbltbuf, ps2::gs::reg::BITBLTBUF);
    p.Ad(0, ps2::gs::reg::TRXPOS);
    p.Ad(trxreg, ps2::gs::reg::TRXREG);
    p.Ad(0, ps2::gs::reg::TRXDIR);
    p.Close();
    p.Tag(dmatag::kRef, qwc, image, vifcode::kNop, vifcode::kNop);
    p.OpenCnt(vifcode::kNop);
}

// Puts the upper byte of the flags into bits 56-63. Flags of 0x2301 give 0x23 there, which is CSA
// 3 and CLD 1; the resident and flipped bits in the low byte stay out.
u64 Tex2Of(u64 tex0, u16 flags) { return (tex0 & ~(u64(0xFF) << 56)) | u64(flags >> 8) << 56; }

// Upper word of TEX0 with the palette's CLUT word.
u64 WithClut(u64 tex0, const TPalette& pal) {
    return (tex0 & 0xFFFFFFFFull) | u64((u32(tex0 >> 32) & 0x1F) | pal.mClut) << 32;
}

// Selects the texture's palette, if any, and starts the register list:
// TEXFLUSH, TEX1, TEX0 and TEX2, then room for `more` registers.
template <typename T>
void AdTextureRegs(TRenderer* r, T& t, u32 more) {
    TPacketBuffer& p = r->mPacket;
    TPalette* pal = Ptr<TPalette>(t.mPalette);
    // The palette goes first for two reasons: its upload brings its own register list, which must
    // not land inside the one opened below, and its CBP is known only once it has been placed.
    if (pal) {
        pal->SelectPalette(r);
        t.mTex0 = WithClut(t.mTex0, *pal);
    }
    p.AdHeader(4 + more);
    // Texels cached from an earlier use of the same VRAM would otherwise be drawn after an upload.
    p.Ad(0, ps2::gs::reg::TEXFLUSH);
    p.Ad(t.mTex1, ps2::gs::reg::TEX1_1);
    // With a palette, TEX0 is sent with PSM T8 whatever the texture's own mode. TEX2 follows with
    // the PSM from mTex0 and the CLUT load bits from the flags, so the order of the two matters.
    p.Ad(pal ? ps2::gs::tex0::PSM.Set(t.mTex0, ps2::gs::psm::T8) : t.mTex0, ps2::gs::reg::TEX0_1);
    p.Ad(Tex2Of(t.mTex0, t.mFlags), ps2::gs::reg::TEX2_1);
}

// ---- TTexture ----

void TextureSelect(TTextureBase& base, TRenderer* r) {
    TTexture& t = static_cast<TTexture&>(base);
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt();
    if (r->mTextureManager.mLastSelected == ToAddr(&t)) {
        p.Close();
        return;
    }
    if (!t.Resident()) {
        // A texture the range cannot hold draws as no texture.
        if (!AllocateVram(r->mTextureManager, t, t.mSize, false, false)) {
            p.Close();
            return;
        }
        // The upload target and the sampling base must name the same block. Both are rewritten at
        // each placement, since an evicted texture may come back elsewhere.
        t.mBitBltBuf = ps2::gs::bitbltbuf::DBP.Set(t.mBitBltBuf, t.mStart);
        t.mTex0 = ps2::gs::tex0::TBP0.Set(t.mTex0, t.mStart);
        AppendUpload(r, t.mBitBltBuf, t.mTrxReg, t.mImage, t.mImageQwc);
    }
    AdTextureRegs(r, t, 0);
    p.Close();
    r->mTextureManager.mLastSelected = ToAddr(&t);
}

void TextureSize(const TTextureBase& base, unsigned int* w, unsigned int* h) {
    const TTexture& t = static_cast<const TTexture&>(base);
    // TW and TH are base-2 logarithms in bits 26-29 and 30-33. Values of 6 and 5 give 64 by 32, or
    // 32 by 64 when the texture is flipped.
    unsigned int tw = 1u << (t.mTex0 >> 26 & 0xF), th = 1u << (t.mTex0 >> 30 & 0xF);
    if (t.mFlags & TPhysicalTexture::kFlipped) std::swap(tw, th);
    *w = tw;
    *h = th;
}
// Reports the size as stored in VRAM, without the exchange for flipped textures.
void TextureSizeRaw(const TTextureBase& base, unsigned int& w, unsigned int& h) {
    const TTexture& t = static_cast<const TTexture&>(base);
    w = 1u << (t.mTex0 >> 26 & 0xF);
    h = 1u << (t.mTex0 >> 30 & 0xF);
}

// ---- TTextureMipMapped ----

void MipMappedDestroy(TTextureBase& base) {
    TTextureMipMapped& t = static_cast<TTextureMipMapped&>(base);
    t.mLevels = 0;
}

void MipMappedSelect(TTextureBase& base, TRenderer* r) {
    TTextureMipMapped& t = static_cast<TTextureMipMapped&>(base);
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt();
    if (r->mTextureManager.mLastSelected == ToAddr(&t)) {
        p.Close();
        return;
    }
    TMipLevel* levels = Ptr<TMipLevel>(t.mLevels);
    // The clamp keeps the index within tbp[7] and within the six mip base fields of the GS. A
    // stored count of 0 is handled as one level.
    const u32 count = t.mLevelCount < 1 ? 1 : t.mLevelCount > 7 ? 7 : t.mLevelCount;
    if (!t.Resident()) {
        if (!levels || !AllocateVram(r->mTextureManager, t, t.mSize, false, false)) {
            p.Close();
            return;
        }
        // Levels are packed one after another from mStart. Sizes of 32, 8 and 2 from block 0x2800
        // put them at 0x2800, 0x2820 and 0x2828. Only mSize blocks were allocated, so the level
        // sizes must not add up to more.
        u32 block = t.mStart;
        u64 tbp[7] = {};
        for (u32 i = 0; i < count; ++i) {
            TMipLevel& l = levels[i];
            tbp[i] = block;
            l.mBitBltBuf = ps2::gs::bitbltbuf::DBP.Set(l.mBitBltBuf, block);
            AppendUpload(r, l.mBitBltBuf, l.mTrxReg, l.mImage, l.mImageQwc);
            block += l.mSize;
        }
        t.mTex0 = ps2::gs::tex0::TBP0.Set(t.mTex0, t.mStart);
        if (count >= 2) {
            for (u32 i = 1; i < count; ++i) {
                // MIPTBP1 holds levels 1-3 and MIPTBP2 levels 4-6, with the bases at bits 0, 20
                // and 40. Level 5 thus goes to MIPTBP2 at shift 20. Only the 14 base bits are
                // replaced; the buffer widths beside them stay as stored.
                u64& reg = i <= 3 ? t.mMipTbp1 : t.mMipTbp2;
                const u32 shift = 20 * ((i - 1) % 3);
                reg = (reg & ~(u64(0x3FFF) << shift)) | tbp[i] << shift;
            }
        }
    }
    // The 2 makes room for exactly the two MIPTBP writes that follow; the count and the writes
    // have to change together.
    AdTextureRegs(r, t, 2);
    p.Ad(t.mMipTbp1, ps2::gs::reg::MIPTBP1_1);
    p.Ad(t.mMipTbp2, ps2::gs::reg::MIPTBP2_1);
    p.Close();
    r->mTextureManager.mLastSelected = ToAddr(&t);
}

void PaletteRemove(TTextureBase& base, TRenderer* r) { static_cast<TPalette&>(base).Remove(r); }

// Queues no register write, so the texture registers keep what the previous select put there.
void NoneSelect(TTextureBase&, TRenderer* r) {
    r->mPacket.OpenCnt();
    r->mPacket.Close();
}
void ZeroSize(const TTextureBase&, unsigned int* w, unsigned int* h) {
    *w = 0;
    *h = 0;
}
void ZeroSizeRaw(const TTextureBase&, unsigned int& w, unsigned int& h) { w = h = 0; }

}  // namespace

// The entries are positional and must follow the slot order of TTextureVtbl.
const TTextureVtbl TTexture::kVtbl = {NoDestroy,      TextureSelect, TextureSize,
                                      TextureSizeRaw, FlagFlipped,   NoRemove};
const TTextureVtbl TTextureMipMapped::kVtbl = {MipMappedDestroy, MipMappedSelect, NoSize,
                                               NoSizeRaw,        FlagFlipped,     NoRemove};
const TTextureVtbl TPalette::kVtbl = {NoDestroy, NoSelect, NoSize, NoSizeRaw, FlagFlipped, PaletteRemove};
const TTextureVtbl TTextureReservation::kVtbl = {NoDestroy, NoSelect,    NoSize,
                                                 NoSizeRaw, FlagFlipped, NoRemove};
const TTextureVtbl TTextureNone::kVtbl = {NoDestroy, NoneSelect, ZeroSize, ZeroSizeRaw, NotFlipped, NoRemove};
namespace {
const TTextureVtbl kDummyVtbl = {NoDestroy, NoSelect, NoSize, NoSizeRaw, FlagFlipped, NoRemove};
}

// ---- VRAM managers ----

TTextureManager::TTextureManager() : mHead{}, mTail{}, mCursor(0), mLastSelected(0) {
    for (TTextureDummy* d : {&mHead, &mTail}) {
        d->mVtbl = ToAddr(&kDummyVtbl);
        d->mPsm = 0xFFFF;
    }
    mHead.mNext = ToAddr(&mTail);
    mTail.mPrev = ToAddr(&mHead);
    mCursor = ToAddr(&mHead);
}

// The range is kept in the sentinels: the head ends where it starts and the tail starts where it
// ends. With the cursor on the head, the next allocation begins at the new start. Nodes already on
// the list stay linked.
void TTextureManager::SetStartAndEnd(unsigned short start, unsigned short end) {
    mHead.mEnd = start;
    mTail.mStart = end;
    mLastSelected = 0;
    mCursor = ToAddr(&mHead);
}

// Marks each listed texture as not resident, so it uploads again at its next select. This writes
// into the textures themselves, so they must still be in memory when it runs.
void TTextureManager::DynamicReset() {
    TPhysicalTexture* t = Ptr<TPhysicalTexture>(mHead.mNext);
    while (t && t != &mTail) {
        // Read before the links are cleared, or the walk would end after one node.
        TPhysicalTexture* next = Ptr<TPhysicalTexture>(t->mNext);
        t->mFlags = u16(t->mFlags & ~TPhysicalTexture::kResident);
        t->mNext = t->mPrev = 0;
        t = next;
    }
    mHead.mNext = ToAddr(&mTail);
    mTail.mPrev = ToAddr(&mHead);
    mLastSelected = 0;
    mCursor = ToAddr(&mHead);
}

// Places nodes in ring order, each after the one the cursor names. `t` must not be resident, since
// it is linked without being unlinked first. An evicted node loses kResident and its links but
// keeps its old block numbers, so mStart means something only while the flag is set.
bool AllocateVram(TTextureManager& m, TPhysicalTexture& t, u32 size, bool pageAlign, bool noRound) {
    const u32 rangeStart = m.mHead.mEnd, rangeEnd = m.mTail.mStart;
    // Nothing larger than the whole range is placed: the ring has no room
    // for it anywhere, and placing it would run over the end sentinel.
    if (size > rangeEnd - rangeStart || rangeEnd < rangeStart) return false;
    TPhysicalTexture* cursor = FromAddr<TPhysicalTexture>(m.mCursor);
    u32 start = cursor->mEnd;
    // 32 blocks are one GS page. A cursor ending at block 0x2805 gives a start of 0x2820.
    if (!noRound && (t.mPsm != cursor->mPsm || pageAlign)) start = AlignUp(start, 32);
    // Compared as signed because rounding can push the start past the range end. In a range of
    // 0x2000 to 0x3000 with the cursor ending at 0x2FF0, a size of 0x20 finds only 0x10 blocks, so
    // it wraps to 0x2000, right behind the head.
    if (i32(rangeEnd) - i32(start) < i32(size)) {
        start = rangeStart;
        cursor = &m.mHead;
    }
    LinkAfter(*cursor, t);
    t.mStart = u16(start);
    t.mEnd = u16(start + size);
    // The list is in address order, so only the nodes directly after `t` can overlap it. Each turn
    // reads t.mNext again because Unlink has just changed it. The tail is never evicted.
    for (TPhysicalTexture* next = Ptr<TPhysicalTexture>(t.mNext);
         next && next != &m.mTail && next->mStart < t.mEnd; next = Ptr<TPhysicalTexture>(t.mNext)) {
        next->mFlags = u16(next->mFlags & ~TPhysicalTexture::kResident);
        Unlink(*next);
    }
    m.mCursor = ToAddr(&t);
    t.mFlags = u16(t.mFlags | TPhysicalTexture::kResident);
    return true;
}

// ---- palettes and reservations ----

void TPalette::SelectPalette(TRenderer* r) {
    if (Resident()) return;
    if (!AllocateVram(r->mPaletteManager, *this, mSize, false, true)) return;
    mBitBltBuf = ps2::gs::bitbltbuf::DBP.Set(mBitBltBuf, mStart);
    // Puts the block into CBP, bits 5-18 of the word. Block 0x3F00 becomes 0x7E000; WithClut later
    // merges it into each texture's TEX0.
    mClut = (mClut & ~(u32(0x3FFF) << 5)) | u32(mStart & 0x3FFF) << 5;
    AppendUpload(r, mBitBltBuf, mTrxReg, mImage, mImageQwc);
}

void TPalette::Remove(TRenderer* r) {
    if (!Resident()) return;
    mFlags = u16(mFlags & ~kResident);
    TTextureManager& m = r->mPaletteManager;
    // Steps back before Unlink clears mPrev. The next allocation then follows the previous node
    // and can use this palette's blocks again.
    if (m.mCursor == ToAddr(this)) m.mCursor = mPrev;
    Unlink(*this);
}

// mSize starts at zero and has to be set before Reserve for any blocks to be held.
TTextureReservation::TTextureReservation() : TPhysicalTexture{}, mSize(0), mPad16(0), mFirst(0) {
    mVtbl = ToAddr(&kVtbl);
}

// A reservation can be evicted like a texture, so call this before each use and take the returned
// block, which may have moved. When allocation fails the result is the block of the last success,
// or 0 if there was none. Becoming the last selected makes the next texture select send its
// registers again.
unsigned int TTextureReservation::Reserve(TRenderer* r, bool pageAlign) {
    if (!Resident() && AllocateVram(r->mTextureManager, *this, mSize, pageAlign, false)) mFirst = mStart;
    r->mTextureManager.mLastSelected = ToAddr(this);
    return mFirst;
}

void TTextureReservation::Release(TRenderer* r) {
    TTextureManager& m = r->mTextureManager;
    // Comes before the residency test because a reservation may have been evicted and still be
    // recorded as the last selected.
    if (m.mLastSelected == ToAddr(this)) m.mLastSelected = 0;
    if (!Resident()) return;
    mFlags = u16(mFlags & ~kResident);
    if (m.mCursor == ToAddr(this)) m.mCursor = mPrev;
    Unlink(*this);
}

// ---- run-time textures ----

u32 TextureBitsPerPixel(u32 psm) {
    switch (psm) {
    case ps2::gs::psm::CT32:
    case ps2::gs::psm::Z32: return 32;
    case ps2::gs::psm::CT16:
    case ps2::gs::psm::Z16S: return 16;
    case ps2::gs::psm::T8: return 8;
    case ps2::gs::psm::T4: return 4;
    default: return 0;
    }
}

// Counts whole pages of 32 blocks, then adds a table entry for the last page: how far into its
// block order the image reaches, gaps included. An 8×16 CT32 image covers two blocks but needs 3.
// For CT32 at 128×40 there are 2×2 pages and the last holds 64×8, so the result is 3 × 32 + 22 =
// 118.
u32 TextureVramBlocks(u32 psm, u32 width, u32 height) {
    static const u8 kCt32[4][3] = {{1, 3, 11}, {2, 4, 12}, {6, 8, 16}, {22, 24, 32}};
    static const u8 kCt16[3][4] = {{1, 2, 6, 22}, {3, 4, 8, 24}, {11, 12, 16, 32}};
    static const u8 kT8[4][3] = {{1, 3, 11}, {2, 4, 12}, {6, 8, 16}, {22, 24, 32}};
    static const u8 kT4[3][4] = {{1, 2, 6, 22}, {3, 4, 8, 24}, {11, 12, 16, 32}};
    u32 pw, ph, w0, h0;  // page size; smallest width and height of the tables
    const u8* table;
    u32 cols;
    switch (psm) {
    case ps2::gs::psm::CT32: pw = 64, ph = 32, w0 = 8, h0 = 8, table = &kCt32[0][0], cols = 3; break;
    case ps2::gs::psm::CT16: pw = 64, ph = 64, w0 = 16, h0 = 8, table = &kCt16[0][0], cols = 4; break;
    case ps2::gs::psm::T8: pw = 128, ph = 64, w0 = 16, h0 = 16, table = &kT8[0][0], cols = 3; break;
    case ps2::gs::psm::T4: pw = 128, ph = 128, w0 = 32, h0 = 16, table = &kT4[0][0], cols = 4; break;
    default: return 0;
    }
    if (width == 0 || height == 0) return 0;
    const u32 across = (width + pw - 1) / pw, down = (height + ph - 1) / ph;
    // An exact multiple of the page leaves a full last page, not an empty one.
    const u32 rw = width % pw ? width % pw : pw, rh = height % ph ? height % ph : ph;
    u32 row = 0, col = 0;
    // Sizes between two table steps round up: a CT32 width of 20 passes 8 and 16 and takes the row
    // for 32. The remainder never exceeds the page, so the index stays inside the table.
    for (u32 w = w0; w < rw; w *= 2) ++row;
    for (u32 h = h0; h < rh; h *= 2) ++col;
    return (across * down - 1) * 32 + table[row * cols + col];
}

// The record comes from calloc and is released with free, while its packet belongs to the level
// heap and lasts only as long as that does. Nothing is uploaded here; the first select does that.
// The logarithms are taken from the header as given, so they must agree with the width and height.
TTexture* LoadTexture(TBitmapHeader* h, TPalette* palette, void (*fill)(void* dst, unsigned int bytes)) {
    const u32 bpp = TextureBitsPerPixel(h->mPsm);
    if (bpp == 0 || h->mWidth == 0 || h->mHeight == 0 || !GameData.mLevelHeap) return nullptr;
    // The packet's length and its DIRECT count are 16-bit: larger images
    // cannot be described and are refused.
    const u64 imageBytes = u64(h->mWidth) * h->mHeight * bpp / 8;
    // The 3 covers the DIRECT quadword and up to two GIF tags. A 512×512 CT32 image has 65536
    // quadwords of pixels and is refused. The 64-bit product keeps a huge size from wrapping into
    // range.
    if ((imageBytes + 15) / 16 + 3 > 0xFFFF) return nullptr;
    TTexture* t = static_cast<TTexture*>(std::calloc(1, sizeof(TTexture)));
    t->mVtbl = ToAddr(&TTexture::kVtbl);
    t->mPsm = u16(h->mPsm);
    t->mPalette = palette ? ToAddr(palette) : 0;
    // The buffer width is in units of 64 pixels, with 1 as the least, so the 8-pixel white texture
    // still gets a valid width.
    const u32 bw = h->mWidth / 64 ? h->mWidth / 64 : 1;
    t->mBitBltBuf = ps2::gs::BitBltBufReg(0, bw, h->mPsm, 0, bw, h->mPsm);
    t->mTrxReg = ps2::gs::TrxRegReg(h->mWidth, h->mHeight);
    t->mTex1 = ps2::gs::Tex1(0, 0, ps2::gs::kFilterLinear, ps2::gs::kFilterLinear, 0, 0, 0);
    // The base block is 0 for now, as in BITBLTBUF above; TextureSelect fills in both.
    t->mTex0 = ps2::gs::Tex0(0, bw, h->mPsm, h->mLogWidth, h->mLogHeight, true, 0);
    const u32 bytes = h->mWidth * h->mHeight * bpp / 8;
    const u32 q = (bytes + 15) / 16;
    // A GIF tag counts at most 0x7FFF quadwords, which is 0x7FFF0 bytes. The limit above leaves at
    // most 0xFFFC quadwords, so two chunks are enough. A 512×256 CT32 image has 0x80000 bytes and
    // splits into 0x7FFF0 and 0x10.
    const u32 chunks = bytes <= kImageChunkBytes ? 1 : 2;
    const u32 qwords = q + chunks + 1;
    u8* packet = static_cast<u8*>(GameData.mLevelHeap->Allocate(qwords * 16, eDirectionDefault));
    t->mImage = ToAddr(packet);
    t->mImageQwc = u16(qwords);
    // DIRECT sits in the last word so that its data starts on a quadword; the zero words before it
    // are VIF NOPs. Its count leaves out this quadword, unlike mImageQwc.
    const u32 head[4] = {0, 0, 0, vifcode::Direct(q + chunks)};
    std::memcpy(packet, head, 16);
    u8* at = packet + 16;
    u32 left = bytes;
    for (u32 c = 0; c < chunks; ++c) {
        const u32 n = c == 0 && chunks == 2 ? kImageChunkBytes : left;
        const u64 tag[2] = {ps2::gs::GifTag((n + 15) / 16, true, ps2::gs::kGifImage, 0), 0};
        std::memcpy(at, tag, 16);
        // `fill` is called once per chunk and gets no offset, so a callback that reads a source
        // has to carry on where its last call stopped.
        fill(at + 16, n);
        at += 16 + AlignUp(n, 16);
        left -= n;
    }
    t->mSize = u16(TextureVramBlocks(h->mPsm, h->mWidth, h->mHeight));
    return t;
}

// Each pixel is full red, green and blue with alpha 0x80, which the GS treats as 1.0. Only whole
// words are written; a tail of one to three bytes is left as it was.
void LoadWhitePixels(void* dst, unsigned int bytes) {
    const u32 white = 0x80FFFFFF;
    for (unsigned int i = 0; i + 4 <= bytes; i += 4) std::memcpy(static_cast<u8*>(dst) + i, &white, 4);
}

// Needs the level heap; without one both the global and the table entry become null. The table
// entry is rewritten each time because the old record has just been freed.
void CreateWhiteTexture() {
    TBitmapHeader h{ps2::gs::psm::CT32, 8, 8, 3, 3};
    std::free(gWhiteTexture);  // the one of an earlier start-up (its pixels were in that level heap)
    gWhiteTexture = LoadTexture(&h, nullptr, LoadWhitePixels);
    gWadPointerTable[kWadPtrWhiteTexture] = gWhiteTexture ? ToAddr(gWhiteTexture) : 0;
}

// ---- compositions ----

namespace {

constexpr float kTextureTwoPi = MathLib::gPI + MathLib::gPI;
float TextureSin(float x) {
    // The table has 8192 steps to a turn. The mask wraps any angle into it, negative ones too:
    // step -1 becomes 8191.
    return MathLib::Sine_Table[MathLib::FloatToInt(x * (8192.0f / kTextureTwoPi)) & 0x1FFF];
}
// The quarter-period step is added round the table (an angle out of the
// int range saturates, and the step must not overflow it).
float TextureCos(float x) {
    return MathLib::Sine_Table[(u32(MathLib::FloatToInt(x * (8192.0f / kTextureTwoPi))) + 0x800u) & 0x1FFF];
}

// The layer GIF tag: one textured, blended Gouraud strip of four vertices.
constexpr u64 kLayerTag = ps2::gs::GifTag(1, true, ps2::gs::kGifPacked, 9, true, 0x5C);
// Nine descriptors: one colour, then ST and XYZ2 for each of four vertices. The data written in
// CompositionSelect must keep this order, and its DIRECT count of 10 is these nine plus the tag.
constexpr u64 kLayerRegs = ps2::gs::GifRegs({ps2::gs::reg::RGBAQ, ps2::gs::reg::ST, ps2::gs::reg::XYZ2,
                                             ps2::gs::reg::ST, ps2::gs::reg::XYZ2, ps2::gs::reg::ST,
                                             ps2::gs::reg::XYZ2, ps2::gs::reg::ST, ps2::gs::reg::XYZ2});

// The 0.5 is the tile's centre, about which the layer turns. In mode 0 a rate of 0.25 at time 2
// gives 1.0. Modes other than 0-2 pass the previous layer's value through.
float LayerCoordinate(u8 mode, float rate, float frequency, float t, float previous) {
    switch (mode) {
    case 0: return rate * t + 0.5f;
    case 1: return rate * TextureSin(frequency * t) + 0.5f;
    case 2: return rate * TextureCos(frequency * t) + 0.5f;
    default: return previous;
    }
}

// Draws the layers into the renderer's 2D buffer on each call, puts the old target and modes back,
// and ends by selecting the 2D texture, so the caller draws with the composed result.
void CompositionSelect(TTextureBase& base, TRenderer* r) {
    TTextureComposition& c = static_cast<TTextureComposition&>(base);
    TPacketBuffer& p = r->mPacket;
    const float t = GameData.mGameTime;
    // 1.
    if ((c.mFlags & TPhysicalTexture::kResident) && c.mFrame != GameData.mFrameCounter) {
        c.mFlags = u16(c.mFlags & ~TPhysicalTexture::kResident);
        if (r->mTextureManager.mCursor == ToAddr(&c)) r->mTextureManager.mCursor = c.mPrev;
        // The composition is not a TPhysicalTexture, but its links and flags sit at the same
        // offsets, and Unlink touches nothing beyond the links.
        Unlink(reinterpret_cast<TPhysicalTexture&>(c));
    }
    // 2.
    r->m2DOwner = &c;
    // Saved before step 3 replaces them; step 5 needs both.
    const u8 zMode = r->mZMode, testMode = r->mTestMode;
    c.mFrame = GameData.mFrameCounter;
    // 3.
    r->mSavedBufferSet = r->mView.mTarget;
    r->mView.mTarget = r->m2DBuffer;
    r->m2DBuffer->Select(r);
    r->mZMode = eZNoWrite;
    r->mTestMode = eTestZAlways;
    // Depth is neither tested nor written, so the layers stack purely in array order.
    r->SetRegisters(r->mTest[eTestZAlways], ps2::gs::reg::TEST_1, r->mZbuf[eZNoWrite], ps2::gs::reg::ZBUF_1);
    // 4.
    const TCompositionLayer* layers = Ptr<TCompositionLayer>(c.mLayers);
    float u = 0.0f, v = 0.0f;
    for (u32 i = 0; layers && i < c.mLayerCount; ++i) {
        const TCompositionLayer& l = layers[i];
        const float theta = l.mRotationRate * t + l.mRotation;
        const float cs = TextureCos(theta), sn = TextureSin(theta);
        // `u` and `v` carry over between layers with their offsets included, so a layer that keeps
        // the previous value adds its own offset on top. The first layer starts from 0.
        u = LayerCoordinate(l.mUMode, l.mU, l.mUFrequency, t, u) + l.mUOffset;
        v = LayerCoordinate(l.mVMode, l.mV, l.mVFrequency, t, v) + l.mVOffset;
        // T(-0.5, -0.5) × R × T(u, v).
        MathLib::Matrix m = MathLib::Matrix::_identity;
        m.m[0][0] = cs, m.m[0][1] = sn, m.m[1][0] = -sn, m.m[1][1] = cs;
        // Chosen so that the tile's centre (0.5, 0.5) lands on (u, v) at any angle. With no
        // rotation and u = v = 0.5 the shift is 0 and the corners keep their own coordinates.
        m.m[3][0] = -0.5f * cs + 0.5f * sn + u;
        m.m[3][1] = -0.5f * sn - 0.5f * cs + v;
        TTextureBase* tex = Ptr<TTextureBase>(l.mTexture);
        // A flipped texture is stored with its axes exchanged, so the s and t columns are
        // exchanged to match.
        if (tex && tex->Flipped())
            for (int row = 0; row < 4; ++row) std::swap(m.m[row][0], m.m[row][1]);
        // Drops whole repeats so that scrolling does not lose float precision as game time grows.
        // fmod keeps the sign: -2.25 becomes -0.25.
        for (int k = 0; k < 2; ++k)
            if (std::fabs(m.m[3][k]) > 2.0f) m.m[3][k] = std::fmod(m.m[3][k], 1.0f);
        // Done before the layer's own tag is opened, because a select opens and closes tags of its
        // own and may queue an upload.
        if (tex)
            tex->Select(r);
        else
            gTextureNone.Select(r);
        // From the second layer on, the mask protects the alpha byte, so the buffer keeps the
        // alpha of the first layer. FRAME counts pages of 32 blocks and widths of 64 pixels, hence
        // the shifts.
        if (i == 1)
            r->SetRegisters(ps2::gs::Frame(r->m2DBuffer->mBlock >> 5, r->m2DBuffer->mWidth >> 6,
                                           r->m2DBuffer->mPsm, 0xFF000000),
                            ps2::gs::reg::FRAME_1);
        // An alpha mode outside the table draws as the normal blend.
        const u8 alphaMode = l.mAlphaMode < 6 ? l.mAlphaMode : u8(eAlphaBlend);
        r->mAlphaMode = alphaMode;
        r->SetRegisters(r->mAlpha[alphaMode], ps2::gs::reg::ALPHA_1, l.mClamp, ps2::gs::reg::CLAMP_1);
        p.OpenCnt();
        p.Put32(vifcode::Direct(10));
        p.PutQ(kLayerTag, kLayerRegs);
        // Packed RGBAQ takes one component in each 32-bit word, so the four bytes are spread out.
        p.PutQ(u64(l.mColour[0]) | u64(l.mColour[1]) << 32, u64(l.mColour[2]) | u64(l.mColour[3]) << 32);
        static const float kCorners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (const auto& k : kCorners) {
            const float s = k[0] * m.m[0][0] + k[1] * m.m[1][0] + m.m[3][0];
            const float tt = k[0] * m.m[0][1] + k[1] * m.m[1][1] + m.m[3][1];
            u32 st[4] = {std::bit_cast<u32>(s), std::bit_cast<u32>(tt), std::bit_cast<u32>(1.0f), 0};
            p.PutBytes(st, 16);
            // The tile is 128 by 128 pixels, in GS coordinates with four fraction bits: the far
            // corner is 128 × 16 = 2048 on both axes.
            p.PutQ(u64(u32(k[0] * 128.0f) * 16) | u64(u32(k[1] * 128.0f) * 16) << 32, 0xFFFFFFFFull);
        }
        p.Close();
    }
    // 5.
    r->mView.mTarget = r->mSavedBufferSet;
    if (r->mView.mTarget) r->mView.mTarget->Select(r);
    r->mZMode = zMode;
    r->mTestMode = testMode;
    // The alpha mode is not saved: it is left at the normal blend, and CLAMP at 0, which repeats
    // on both axes.
    r->mAlphaMode = eAlphaBlend;
    // The saved modes index the register tables, so values outside them fall back to a fixed
    // entry.
    const u64 z = r->mZbuf[zMode < 2 ? zMode : u8(eZWrite)];
    const u64 test = r->mTest[testMode < 8 ? testMode : u8(eTest3D)];
    r->SetRegisters(z, ps2::gs::reg::ZBUF_1, test, ps2::gs::reg::TEST_1, r->mAlpha[eAlphaBlend],
                    ps2::gs::reg::ALPHA_1, 0, ps2::gs::reg::CLAMP_1);
    // 6.
    r->m2DTexture->Select(r);
}

void CompositionSize(const TTextureBase& base, unsigned int* w, unsigned int* h) {
    const TTextureComposition& c = static_cast<const TTextureComposition&>(base);
    *w = c.mWidth;
    *h = c.mHeight;
}
void CompositionSizeRaw(const TTextureBase& base, unsigned int& w, unsigned int& h) {
    const TTextureComposition& c = static_cast<const TTextureComposition&>(base);
    w = c.mWidth;
    h = c.mHeight;
}

// ---- animation instances ----

TTextureBase* FirstFrame(const TTextureAnimationInstance& a) {
    const TTextureAnimation* anim = Ptr<TTextureAnimation>(a.mAnimation);
    if (!anim || anim->mFrameCount == 0) return nullptr;
    const u32* frames = Ptr<const u32>(anim->mFrames);
    return frames ? Ptr<TTextureBase>(frames[0]) : nullptr;
}

void AnimationSelect(TTextureBase& base, TRenderer* r) {
    TTextureAnimationInstance& a = static_cast<TTextureAnimationInstance&>(base);
    const TTextureAnimation* anim = Ptr<TTextureAnimation>(a.mAnimation);
    const u32* frames = anim ? Ptr<const u32>(anim->mFrames) : nullptr;
    // An empty flip-book has no frame to show.
    if (!frames || anim->mFrameCount == 0) {
        gTextureNone.Select(r);
        return;
    }
    // Sixty frames a second, repeating: 0.5 s after the start is step 30, which in a four-frame
    // book is frame 2. A time before the start is negative; going through i32 first keeps that
    // conversion defined, and the modulo still gives a valid index.
    const u32 frame = u32(i32((GameData.mGameTime - a.mStartTime) * 60.0f)) % anim->mFrameCount;
    TTextureBase* tex = Ptr<TTextureBase>(frames[frame]);
    if (tex)
        tex->Select(r);
    else
        gTextureNone.Select(r);
}
// Without a first frame the outputs stay as the caller set them.
void AnimationSize(const TTextureBase& base, unsigned int* w, unsigned int* h) {
    if (TTextureBase* f = FirstFrame(static_cast<const TTextureAnimationInstance&>(base)))
        f->GetWidthHeight(w, h);
}
void AnimationSizeRaw(const TTextureBase& base, unsigned int& w, unsigned int& h) {
    if (TTextureBase* f = FirstFrame(static_cast<const TTextureAnimationInstance&>(base)))
        f->GetWidthHeightRaw(w, h);
}
bool AnimationFlipped(const TTextureBase& base) {
    TTextureBase* f = FirstFrame(static_cast<const TTextureAnimationInstance&>(base));
    return f && f->Flipped();
}

// ---- buffer textures ----

void BufferSelect(TTextureBase& base, TRenderer* r) {
    TBufferAsTexture& b = static_cast<TBufferAsTexture&>(base);
    TPacketBuffer& p = r->mPacket;
    // FRAME and ZBUF give page numbers while TEX0 wants blocks, 32 to a page: page 70 is block
    // 2240.
    const u32 fbp = u32(ps2::gs::frame::FBP.Get(r->CurrentFrame())) * 32;
    const u32 otherFbp = u32(ps2::gs::frame::FBP.Get(r->mOtherEnv->frame.data)) * 32;
    const u32 zbp = u32(ps2::gs::zbuf::ZBP.Get(r->mDb.draw0.zbuf.data)) * 32;
    u64 tex0 = 0;
    u64 tex1 = ps2::gs::Tex1(0, 0, ps2::gs::kFilterLinear, ps2::gs::kFilterLinear, 0, 0, 0);
    switch (b.mKind) {
    case 0: tex0 = ps2::gs::Tex0(fbp, 10, ps2::gs::psm::CT32, 10, 8, false, 0); break;
    case 1: tex0 = b.mTex0Low | ps2::gs::Tex0(0, 5, ps2::gs::psm::CT32, 9, 7, false, 0); break;
    case 2: tex0 = ps2::gs::Tex0(zbp, 10, ps2::gs::psm::Z24, 10, 8, true, 0); break;
    case 3: tex0 = b.mTex0Low | ps2::gs::Tex0(0, 10, b.mPsm, 10, 8, b.mPsm == ps2::gs::psm::Z16S, 0); break;
    case 4:
        tex0 = ps2::gs::Tex0(zbp, 10, ps2::gs::psm::Z16, 10, 9, true, 1);
        tex1 = 0;
        break;
    case 5: {
        tex1 = 0;
        TPalette* pal = Ptr<TPalette>(b.mPalette);
        u32 cbp = 0;
        // SelectPalette needs an open tag for its upload, and mStart is read only after it because
        // the palette may just have been placed. Without a palette CBP is 0.
        if (pal) {
            p.OpenCnt();
            pal->SelectPalette(r);
            p.Close();
            cbp = pal->mStart;
        }
        // T8H takes the top byte of each 32-bit pixel as the index, so the palette is looked up by
        // the frame's alpha.
        tex0 = ps2::gs::Tex0(fbp, 10, ps2::gs::psm::T8H, 10, 8, true, 0, cbp, 0, 0, 0, 1);
        break;
    }
    default: tex0 = ps2::gs::Tex0(otherFbp, 10, ps2::gs::psm::CT32, 10, 8, false, 0); break;
    }
    p.OpenCnt();
    p.AdHeader(2);
    p.Ad(tex0, ps2::gs::reg::TEX0_1);
    p.Ad(tex1, ps2::gs::reg::TEX1_1);
    p.Close();
}
void BufferSize(const TTextureBase&, unsigned int* w, unsigned int* h) {
    *w = 1024;
    *h = 256;
}
void BufferSizeRaw(const TTextureBase&, unsigned int& w, unsigned int& h) {
    w = 1024;
    h = 256;
}

}  // namespace

const TTextureVtbl TTextureComposition::kVtbl = {NoDestroy,          CompositionSelect, CompositionSize,
                                                 CompositionSizeRaw, NotFlipped,        NoRemove};
const TTextureVtbl TTextureAnimationInstance::kVtbl = {NoDestroy,        AnimationSelect,  AnimationSize,
                                                       AnimationSizeRaw, AnimationFlipped, NoRemove};
const TTextureVtbl TBufferAsTexture::kVtbl = {NoDestroy,     BufferSelect, BufferSize,
                                              BufferSizeRaw, NotFlipped,   NoRemove};

TBufferAsTexture::TBufferAsTexture(u32 kind)
    : TTextureBase{ToAddr(&kVtbl)}, mKind(kind), mTex0Low(0), mPsm(0), mPalette(0) {}

// Texture records in WAD data get their class words from these entries, so they must be filled
// before such data is resolved. Reservations and buffer textures are absent because their
// constructors set the class word; the white texture's entry is written by CreateWhiteTexture.
void InstallTextureVirtualTables() {
    gWadPointerTable[kWadPtrPaletteVtbl] = ToAddr(&TPalette::kVtbl);
    gWadPointerTable[kWadPtrTextureVtbl] = ToAddr(&TTexture::kVtbl);
    gWadPointerTable[kWadPtrTextureMipMappedVtbl] = ToAddr(&TTextureMipMapped::kVtbl);
    gWadPointerTable[kWadPtrTextureNone] = ToAddr(&gTextureNone);
    gWadPointerTable[kWadPtrTextureAnimationInstanceVtbl] = ToAddr(&TTextureAnimationInstance::kVtbl);
    gWadPointerTable[kWadPtrTextureCompositionVtbl] = ToAddr(&TTextureComposition::kVtbl);
}
