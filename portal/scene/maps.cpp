/*
 * Turns TGA images into DMA chains that load a texture and set the GS registers for it.
 * TexRes::Read checks the header, then drives a MapBuilder through Plan, Fits, Qwords, Head, one
 * Transfer per image and last Registers; these share the write pointer q, so their order is the
 * buffer's layout. Texels are read and converted inside the buffer itself. MultiTex holds several
 * such maps and redirects a two-tag stub to the current one, so a caller's chain can keep one
 * address while frames change.
 */
#include "maps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/align.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/gs_lib.h"
#include "ps2/gs_regs.h"
#include "ps2/kernel.h"
#include "ps2/vif.h"
#include "stream.h"
#include "util.h"

namespace gs = ps2::gs;

bool TexRes::sPromote = false;

namespace {

namespace dma = ps2::dma;

constexpr int kMaxLevels = 6;
// The loop count in a GIF tag has 15 bits, so one image transfer carries at most this many
// quadwords.
constexpr uint32_t kMaxImageLoops = 0x7FFF;

enum class MapKind { True, Mapped, Grey };

// Zeroed, and aligned to a 64-byte cache line. FreeBuffer must be given the same alignment.
MapQword* NewBuffer(uint32_t qwords) { return new (std::align_val_t(64)) MapQword[qwords](); }
void FreeBuffer(MapQword* b) { ::operator delete[](b, std::align_val_t(64)); }

// In the GIF's address-and-data format the value fills the low half and the register number the
// high half.
MapQword Ad(uint8_t reg, uint64_t value) { return MapQword{value, reg}; }

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// GS pages (8 KB) a w x h area covers in a buffer of width bw (64-texel
// units) of the given format.
uint32_t Pages(uint32_t psm, uint32_t bw, int32_t w, int32_t h) {
    const uint32_t pw = psm == ps2::gs::psm::T8 ? 128 : 64, ph = psm == ps2::gs::psm::T8 ? 64 : 32;
    // A T8 page is 128 texels wide, so a buffer of width 1 would give zero pages across without
    // the minimum.
    const uint32_t across = std::max<uint32_t>(1, bw * 64 / pw);
    const uint32_t down = (uint32_t(h) + ph - 1) / ph;
    // Full rows of pages, then only the part of the last row that is touched. A 64 x 40 CT32 area
    // in a buffer of width 2 takes (2 - 1) * 2 + 1 = 3 pages.
    return (down - 1) * across + (uint32_t(w) + pw - 1) / pw;
}

// Pages of the manager's buffers, by their requested sizes.
uint32_t BufferPages(uint32_t psm, int32_t side) { return Pages(psm, BufferWidth(side), side, side); }

struct Level {
    uint32_t tbp, tbw, psm, spsm;
    int32_t w, h;
    uint32_t capacity;  // pages of the destination buffer
};

}  // namespace

uint32_t ToDmaAddr(const void* p) {
    // The scratchpad has its own form of DMA address, so pointers into it are told apart by range.
    const auto* b = reinterpret_cast<const uint8_t*>(ps2::g_scratchpad);
    const auto* q = static_cast<const uint8_t*>(p);
    if (q >= b && q < b + sizeof ps2::g_scratchpad) return SprAddr(p);
    return ToAddr(p);
}

uint32_t BufferWidth(int32_t w) {
    // Rounds up to a power of two in 64-texel units: 200 gives 4. Anything above 512 gives 16.
    if (w <= 64) return 1;
    if (w <= 128) return 2;
    if (w <= 256) return 4;
    if (w <= 512) return 8;
    return 16;
}

uint32_t CeilLog2(int32_t n) {
    // Rounds up, so 100 gives 7; 1 or less gives 0.
    uint32_t k = 0;
    while (k < 31 && (int64_t(1) << k) < n) ++k;
    return k;
}

uint32_t QwordCount(int32_t w, int32_t h, int32_t bytes) {
    // A part-filled quadword counts as whole: 5 x 5 texels of 3 bytes are 75 bytes, so 5. The
    // product is taken in 64 bits to keep it from wrapping.
    return uint32_t((uint64_t(uint32_t(w)) * uint32_t(h) * uint32_t(bytes) + 15) / 16);
}

// Lays out a map's buffer: chain head, transfers, register block.
struct MapBuilder {
    MapKind kind;
    int32_t w, h, bpp;  // bpp: bytes a level-0 texel takes in the transfer
    int last = 0;       // highest mip level, 0 for none
    uint32_t k = 0;     // LOD constant
    Level levels[kMaxLevels + 1]{};
    Level clut{};
    TexRes* map = nullptr;
    MapQword* q = nullptr;

    void Plan(const ResMan* rm, uint32_t fontPsm) {
        // A buffer that could not be allocated counts as base 0, as does a missing ResMan.
        auto buf = [](VramBuffer b) { return uint32_t(b.tbp == kVramFailed ? 0 : b.tbp); };
        const bool grey = kind == MapKind::Grey;
        const uint32_t psm0 = kind == MapKind::True
                                  ? uint32_t(bpp == 3 ? ps2::gs::psm::CT24 : ps2::gs::psm::CT32)
                              : grey ? fontPsm
                                     : uint32_t(ps2::gs::psm::T8);
        // T8 buffers need an even width, because a T8 page spans two 64-texel units.
        const uint32_t t = AlignUp(BufferWidth(w), 2);
        levels[0] = {rm ? buf(grey ? rm->FontBuffer() : rm->TexBuffer()) : 0,
                     kind == MapKind::True ? BufferWidth(w)
                     : grey                ? 4
                                           : t,
                     psm0,
                     grey ? 0 : psm0,
                     w,
                     h,
                     grey ? BufferPages(fontPsm, 256) : BufferPages(ps2::gs::psm::CT32, 256)};
        for (int i = 1; i <= last; ++i) {
            // Mip buffers halve in side from 128 at level 1 to 4 at level 6; these sides set the
            // capacity that Fits tests.
            const int32_t side = 128 >> (i - 1);
            levels[i] = {rm ? buf(grey ? rm->FontMipBuffer(i) : rm->MipBuffer(i)) : 0,
                         kind == MapKind::True ? BufferWidth(w >> i)
                         : grey                ? 2
                                               : std::max(2u, t >> i),
                         psm0,
                         grey ? 0 : psm0,
                         w >> i,
                         h >> i,
                         grey ? BufferPages(fontPsm, side) : BufferPages(ps2::gs::psm::CT32, side)};
        }
        clut = {rm ? buf(grey ? rm->FontClutBuffer() : rm->ClutBuffer()) : 0,
                1,
                ps2::gs::psm::CT32,
                ps2::gs::psm::CT32,
                16,
                16,
                1};
    }

    int32_t TexelBytes() const { return kind == MapKind::True ? bpp : 1; }

    bool Fits() const {
        for (int i = 0; i <= last; ++i) {
            const Level& l = levels[i];
            // A 256 x 256 true-colour map needs exactly the 32 pages of the texture buffer, while
            // 512 x 256 needs 64 and is refused. A 512 x 512 T8 map also takes 32.
            if (Pages(l.psm, l.tbw, l.w, l.h) > l.capacity) return false;
            if (QwordCount(l.w, l.h, TexelBytes()) > kMaxImageLoops) return false;
        }
        return true;
    }

    uint32_t Qwords() const {
        // Must equal what the other steps write, since Head puts the total into its tags. The 14
        // is 3 for Head, 6 for a transfer header and 5 for Registers; an indexed map adds 64 of
        // palette and 6 for its header. A 64 x 64 24-bit map without mips takes 768 + 14 = 782.
        uint32_t n = QwordCount(w, h, TexelBytes()) + (kind == MapKind::True ? 14 : 64 + 20);
        for (int i = 1; i <= last; ++i) n += QwordCount(levels[i].w, levels[i].h, TexelBytes()) + 6;
        return n + (last ? 2 : 0);
    }

    void Head(uint32_t n) {
        MapQword* b = map->buffer_;
        // The buffer has two entries. Sent from b[0], it calls b[2] and comes back to the END in
        // b[1]; another chain calls b[2] directly and is returned to by its RET.
        const uint64_t ret = uint64_t(ToDmaAddr(&b[2]));
        b[0] = MapQword{dma::TagHead(dma::kCall, 0) | ret << 32, 0};
        b[1] = MapQword{dma::TagHead(dma::kEnd, 0), 0};
        // These VIF codes travel in the tag's upper half and matter when the chain goes through
        // VIF1 with tag transfer on. Upload uses the GIF channel with tag transfer off, which
        // leaves them out.
        const uint64_t vif = uint64_t(ps2::vif::Code(ps2::vif::kFlusha)) |
                             uint64_t(ps2::vif::Code(ps2::vif::kDirect, 0, n - 3)) << 32;
        b[2] = MapQword{dma::TagHead(dma::kRet, n - 3), vif};
        q = &b[3];
    }

    // A transfer header; returns where its texels go.
    uint8_t* Transfer(const Level& l, int32_t bytes) {
        const uint32_t loops = QwordCount(l.w, l.h, bytes);
        *q++ = MapQword{gs::GifTag(4, false, gs::kGifPacked, 1), gs::kGifAd};
        *q++ = Ad(gs::reg::BITBLTBUF, gs::BitBltBufReg(0, 0, l.spsm, l.tbp, l.tbw, l.psm));
        *q++ = Ad(gs::reg::TRXREG, gs::TrxRegReg(uint32_t(l.w), uint32_t(l.h)));
        *q++ = Ad(gs::reg::TRXPOS, 0);
        *q++ = Ad(gs::reg::TRXDIR, 0);
        *q++ = MapQword{gs::GifTag(loops, false, gs::kGifImage, 0), 0};
        uint8_t* data = reinterpret_cast<uint8_t*>(q);
        // Space for the texels is skipped here; the caller fills it through the returned pointer.
        q += loops;
        return data;
    }

    void Registers() {
        // GetReg and SetReg find CLAMP_1 as the third quadword from here, so the tag, TEXFLUSH and
        // CLAMP_1 must stay in this order. This block's tag alone ends the GIF packet.
        map->use_ = q;
        const bool mips = last > 0;
        *q++ = MapQword{gs::GifTag(mips ? 6 : 4, true, gs::kGifPacked, 1), gs::kGifAd};
        *q++ = Ad(gs::reg::TEXFLUSH, 0);
        const uint64_t clamp = gs::Clamp(0, 0, 0, uint32_t(w), 0, uint32_t(h));
        const bool clampSized = kind == MapKind::True ? !mips : kind == MapKind::Grey || mips;
        *q++ = Ad(gs::reg::CLAMP_1, clampSized ? clamp : 0);
        const Level& l0 = levels[0];
        // 24-bit texels carry no alpha, so the texture's alpha is switched off for them.
        const uint32_t tcc = kind == MapKind::True && bpp == 3 ? 0 : 1;
        const bool indexed = kind != MapKind::True;
        *q++ = Ad(gs::reg::TEX0_1, gs::Tex0(l0.tbp, l0.tbw, l0.psm, CeilLog2(w), CeilLog2(h), tcc, 0,
                                            indexed ? clut.tbp : 0, 0, 0, 0, indexed ? 1 : 0));
        if (!mips) {
            *q++ = Ad(gs::reg::TEX1_1, 0x60);
            return;
        }
        *q++ = Ad(gs::reg::TEX1_1, uint64_t(uint32_t(last)) << 2 | uint64_t(k & 0xFFF) << 32 | 0x160);
        uint64_t mip[2] = {0, 0};
        for (int i = 1; i <= last; ++i) {
            // Three levels to a register: levels 1-3 go to MIPTBP1 and 4-6 to MIPTBP2. Level 5
            // gives r = 1, f = 1.
            const int r = (i - 1) / 3, f = (i - 1) % 3;
            mip[r] |= gs::miptbp::TBP[f].Put(levels[i].tbp) | gs::miptbp::TBW[f].Put(levels[i].tbw);
        }
        *q++ = Ad(gs::reg::MIPTBP1_1, mip[0]);
        *q++ = Ad(gs::reg::MIPTBP2_1, mip[1]);
    }
};

namespace {

// Exchanges bits 3 and 4, so 8 becomes 16 and 24 stays. The GS reads a 256-entry palette with
// those two bits crossed; changing the indices lets the palette be sent in file order. Applying it
// twice gives the index back.
uint8_t SwapIndexBits(uint8_t v) { return uint8_t((v & ~0x18) | (v & 0x08) << 1 | (v & 0x10) >> 1); }

// Reads `rows` stored bottom row first into a top-down image.
bool ReadRows(StreamReader& in, uint8_t* image, int32_t w, int32_t h, int32_t bytes, int32_t yieldEvery) {
    const size_t row = size_t(w) * size_t(bytes);
    for (int32_t r = h - 1; r >= 0; --r) {
        // Lets other threads of priority 16 run during a long read.
        if (r % yieldEvery == 0) RotateThreadReadyQueue(16);
        if (!in.Read(image + size_t(r) * row, uint32_t(row))) return false;
    }
    return true;
}

void BadTga(const uint8_t* header) {
    printf("bad tga\n");
    HexDump(header, 18, nullptr);
}

}  // namespace

TexRes* TexRes::Read(Stream* stream, int mipFlag) {
    StreamReader in(stream);
    // A negative mipFlag means the flag precedes the image in the stream. MultiTex passes its own,
    // never negative, so its frames carry none.
    if (mipFlag < 0) {
        uint16_t flag = 0;
        if (!in.U16(&flag)) return nullptr;
        mipFlag = int16_t(flag);
    }
    uint8_t header[18] = {};
    if (!in.Read(header, sizeof header)) {
        BadTga(header);
        return nullptr;
    }
    uint8_t skip[255];
    // The length is one byte, so 255 bytes hold the longest field to skip.
    if (header[0] && !in.Read(skip, header[0])) {
        BadTga(header);
        return nullptr;
    }
    const int32_t w = int16_t(U16(&header[12])), h = int16_t(U16(&header[14]));
    const uint8_t depth = header[16];
    MapKind kind;
    if (depth == 24 || depth == 32)
        kind = MapKind::True;
    else if (depth == 8)
        kind = header[1] ? MapKind::Mapped : MapKind::Grey;
    else {
        BadTga(header);
        return nullptr;
    }
    // Sizes are signed 16-bit: a map of no texels is as bad as a bad depth.
    if (w <= 0 || h <= 0) {
        BadTga(header);
        return nullptr;
    }

    ResMan* rm = ResMan::Instance();
    MapBuilder b{kind, w, h, kind == MapKind::True ? depth / 8 : 1};
    // The flag does double duty: non-zero asks for mips, and its low 12 bits become the LOD
    // constant in TEX1.
    b.k = uint32_t(mipFlag);
    // Levels stop before either side reaches zero: 64 x 16 gets four, the last 4 x 1.
    if (mipFlag != 0)
        for (int i = 1; i <= kMaxLevels && (w >> i) >= 1 && (h >> i) >= 1; ++i) b.last = i;
    const uint32_t fontPsm = rm ? rm->FontFormat() : uint32_t(ps2::gs::psm::T8H);
    b.Plan(rm, fontPsm);
    // A map larger than its VRAM buffer would overwrite its neighbours.
    if (!b.Fits()) {
        printf("map %dx%d does not fit its VRAM buffer\n", int(w), int(h));
        return nullptr;
    }

    // The palette and the rows must all be in the stream before the map's
    // buffer is made for them.
    const uint64_t stored =
        (kind == MapKind::Mapped ? 768 : 0) + uint64_t(w) * uint64_t(h) * uint64_t(b.TexelBytes());
    if (!in.Holds(stored, 1)) {
        BadTga(header);
        return nullptr;
    }

    auto* map = new TexRes();
    b.map = map;
    const uint32_t n = b.Qwords();
    map->buffer_ = NewBuffer(n);
    map->qwords_ = int32_t(n);
    b.Head(n);

    uint32_t palette[256] = {};
    if (kind == MapKind::Mapped) {
        uint8_t bgr[768] = {};
        in.Read(bgr, sizeof bgr);
        for (int i = 0; i < 256; ++i) {
            const uint8_t r = bgr[3 * i + 2], g = bgr[3 * i + 1], bl = bgr[3 * i];
            // Black entries get alpha 0 and so can be transparent; other colours get 0x7F, just
            // under the GS's full 0x80.
            const uint32_t a = (r | g | bl) ? 0x7F : 0;
            palette[i] = r | uint32_t(g) << 8 | uint32_t(bl) << 16 | a << 24;
        }
    } else if (kind == MapKind::Grey) {
        // A grey ramp at full alpha; entry 0 stays zero in alpha too.
        for (uint32_t i = 1; i < 256; ++i) palette[i] = i | i << 8 | i << 16 | 0x80u << 24;
    }
    if (kind != MapKind::True) {
        uint8_t* p = b.Transfer(b.clut, 4);
        std::memcpy(p, palette, sizeof palette);
        // Points at the copy inside the buffer, which is the one that gets uploaded.
        map->palette_ = reinterpret_cast<uint32_t*>(p);
    }

    const int32_t bytes = b.TexelBytes();
    uint8_t* image = b.Transfer(b.levels[0], bytes);
    map->image_ = image;
    ReadRows(in, image, w, h, bytes, kind == MapKind::True ? 512 : 256);
    const size_t texels = size_t(w) * size_t(h);
    if (kind == MapKind::True) {
        for (size_t i = 0; i < texels; ++i) {
            uint8_t* t = image + i * size_t(bytes);
            // The file stores blue first and the GS wants red first. Alpha is halved to the GS
            // scale, so 255 becomes 127.
            std::swap(t[0], t[2]);
            if (bytes == 4) t[3] = uint8_t(t[3] >> 1);
        }
    } else {
        for (size_t i = 0; i < texels; ++i) image[i] = SwapIndexBits(image[i]);
    }
    for (int i = 1; i <= b.last; ++i) {
        // Mips are made by picking, not averaging: texel (3, 1) of level 2 is texel (12, 4) of the
        // base. The base is already converted, so the copies need no swap of their own.
        const Level& l = b.levels[i];
        uint8_t* dst = b.Transfer(l, bytes);
        for (int32_t r = 0; r < l.h; ++r)
            for (int32_t c = 0; c < l.w; ++c)
                std::memcpy(dst + (size_t(r) * size_t(l.w) + size_t(c)) * size_t(bytes),
                            image + ((size_t(r) << i) * size_t(w) + (size_t(c) << i)) * size_t(bytes),
                            size_t(bytes));
    }
    b.Registers();
    map->width_ = w;
    map->height_ = h;
    map->bytesPerPixel_ = kind == MapKind::True ? bytes : 1;
    // These two kinds take 26 more bytes after the rows. The result is ignored, so a stream that
    // ends early still gives a map.
    if (kind != MapKind::Grey) {
        uint8_t footer[26];
        in.Read(footer, sizeof footer);
    }

    if (kind == MapKind::Mapped && b.last == 0 && w < 500 && sPromote) {
        MapBuilder p{MapKind::True, w, h, 4};
        p.Plan(rm, fontPsm);
        // A promoted map that would not fit the texture buffer stays 8-bit.
        if (p.Fits()) {
            printf("promoting %dx%d map...\n", int(w), int(h));
            auto* promoted = new TexRes();
            p.map = promoted;
            const uint32_t pn = p.Qwords();
            promoted->buffer_ = NewBuffer(pn);
            promoted->qwords_ = int32_t(pn);
            p.Head(pn);
            uint8_t* texels32 = p.Transfer(p.levels[0], 4);
            promoted->image_ = texels32;
            for (size_t i = 0; i < texels; ++i) {
                // The stored indices were swapped for the GS while palette is in file order, so a
                // second swap recovers the file's index.
                const uint32_t c = palette[SwapIndexBits(image[i])];
                std::memcpy(texels32 + 4 * i, &c, 4);
            }
            p.Registers();
            promoted->width_ = w;
            promoted->height_ = h;
            promoted->bytesPerPixel_ = 4;
            FlushCache(0);
            delete map;
            map = promoted;
        }
    }
    return map;
}

TexRes::TexRes(const TexRes& other)
    : MapRes(other),
      width_(other.width_),
      height_(other.height_),
      bytesPerPixel_(other.bytesPerPixel_),
      qwords_(other.qwords_) {
    if (!other.buffer_) return;
    buffer_ = NewBuffer(uint32_t(qwords_));
    std::memcpy(buffer_, other.buffer_, size_t(qwords_) * 16);
    // Carries a pointer over by its offset: one 128 bytes into the other buffer lands 128 bytes
    // into this one. Null stays null.
    auto move = [&](auto* p) {
        using T = std::remove_pointer_t<decltype(p)>;
        return p ? reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(buffer_) +
                                        (reinterpret_cast<const uint8_t*>(p) -
                                         reinterpret_cast<const uint8_t*>(other.buffer_)))
                 : nullptr;
    };
    use_ = move(other.use_);
    image_ = move(other.image_);
    palette_ = move(other.palette_);
    // The copied tag still holds the old buffer's address. Its low 32 bits are kept, and no other
    // tag here holds an address.
    buffer_[0].lo = uint32_t(buffer_[0].lo) | uint64_t(ToDmaAddr(&buffer_[2])) << 32;  // the CALL tag's ADDR
}

TexRes::~TexRes() {
    if (buffer_) FreeBuffer(buffer_);
}

int TexRes::Upload() {
    if (!buffer_) return -1;
    // Waits for earlier drawing and transfers before the texture memory is overwritten.
    sceGsSyncPath(0, 0);
    sceDmaChan* ch = sceDmaGetChan(2);
    ch->chcr = uint32_t(ch->chcr) & ~(D_CHCR_TTE | D_CHCR_TIE);
    sceDmaSend(ch, buffer_);
    return 0;
}

uint64_t TexRes::GetReg() const { return use_ ? use_[2].lo : 0; }

void TexRes::SetReg(uint64_t clamp) {
    if (use_) use_[2].lo = clamp;
}

// Skips the CALL and END pair: this is the entry for another chain to call, and it returns there.
// Zero means there is nothing to upload.
uint32_t TexRes::UploadChain() const { return buffer_ ? ToDmaAddr(&buffer_[2]) : 0; }

// ---- MultiTex ----------------------------------------------------------------

MultiTex* MultiTex::Read(Stream* stream) {
    StreamReader in(stream);
    uint16_t count = 0, mip = 0;
    // No frames is refused because SetFrame clamps to count_ - 1 and Next divides by count_.
    if (!in.U16(&count) || !in.U16(&mip) || count == 0) return nullptr;
    auto frames = new std::vector<TexRes*>();
    for (uint32_t i = 0; i < count; ++i) {
        TexRes* t = TexRes::Read(stream, int(mip));
        if (!t) {
            // One bad frame discards those already read; there is no partial result.
            for (TexRes* f : *frames) delete f;
            delete frames;
            return nullptr;
        }
        frames->push_back(t);
    }
    auto* m = new MultiTex();
    m->frames_ = frames;
    m->count_ = int32_t(count);
    m->SetFrame(0, 0);
    return m;
}

MultiTex::MultiTex(const MultiTex& other)
    : MapRes(other),
      frames_(other.frames_),
      count_(other.count_),
      current_(other.current_),
      step_(other.step_),
      hold_(0),
      shared_(1) {
    // The copy borrows the frame list, so the original must outlive it, but has its own stub and
    // can show another frame. SetReg on either changes the frames of both.
    SetFrame(current_, 0);
}

MultiTex::~MultiTex() {
    if (shared_) return;
    for (TexRes* f : *frames_) delete f;
    delete frames_;
}

uint32_t MultiTex::UploadChain() const { return ToDmaAddr(stub_); }

void MultiTex::SetReg(uint64_t clamp) {
    for (TexRes* f : *frames_) f->SetReg(clamp);
}

int32_t MultiTex::SetFrame(int32_t i, int flush) {
    // The stub calls the frame's chain, whose RET leads to stub_[1], whose RET leads to the
    // caller. That is two calls deep, the most the DMA controller can nest. With flush set, the
    // cache is written back so that DMA sees the new tags.
    current_ = std::clamp(i, 0, count_ - 1);
    stub_[0] = MapQword{dma::TagHead(dma::kCall, 0) | uint64_t(Cur()->UploadChain()) << 32, 0};
    stub_[1] = MapQword{dma::TagHead(dma::kRet, 0), 0};
    if (flush) FlushCache(0);
    return current_;
}

int32_t MultiTex::Next() { return SetFrame((current_ + 1) % count_, 1); }

int32_t MultiTex::Prev() { return SetFrame(current_ - 1 < 0 ? count_ - 1 : current_ - 1, 1); }

int32_t MultiTex::PingPong(int32_t holdFrames) {
    // With three frames and holdFrames 2, starting forwards from frame 0, calls give 1, 2, 2, 1,
    // 0, 0, 1. The repeat at 0 is not a hold: the step to -1 is clamped and turns the direction.
    if (hold_ != 0 && hold_ < holdFrames) {
        ++hold_;
        return current_;
    }
    hold_ = 0;
    int32_t c = current_ + step_;
    // Reaching the last frame starts the pause there: it stays current for
    // that call and holdFrames - 1 more.
    if (c >= count_ - 1 && step_ > 0) {
        c = count_ - 1;
        step_ = -1;
        hold_ = 1;
    }
    if (c < 0) {
        c = 0;
        step_ = 1;
    }
    return SetFrame(c, 1);
}

// Map lists both resource types because TexRes and MultiTex share the base MapRes.
RESMAN_DEFINE_TYPED(TexRes, TexRes, kResTexRes, RM_End)
RESMAN_DEFINE_TYPED(MultiTex, MultiTex, kResMultiTex, RM_End)
RESMAN_DEFINE_TYPED(Map, MapRes, kResTexRes, kResMultiTex)
