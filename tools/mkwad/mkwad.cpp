/*
 * Builds a WAD from a manifest. AddManifestRecords reads the manifest line by line and appends
 * records to one growing Image, keeping each name's offset so that later lines can refer to
 * earlier records. The Image gathers bytes and, in step with them, a relocation list of the words
 * that hold offsets or class entries. Build then compresses both and puts them behind a header
 * with the sound and stream data. The texture code between them turns pictures into GS transfer
 * packets, with the register values for a load worked out beforehand.
 */
#include "mkwad.h"
#include "fontsheet.h"
#include "scene.h"
#include "tools/media.h"

#include "ps2/gs_regs.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/align.h"

namespace mkwad {

// ---- the file ----

namespace {

// Literals go out in pieces of at most 64 bytes, each behind a control byte of its length less
// one. 150 bytes become pieces of 64, 64 and 22 with controls 63, 63 and 21; an empty range writes
// nothing.
void FlushLiterals(std::vector<uint8_t>& out, const std::vector<uint8_t>& data, size_t from, size_t to) {
    while (from < to) {
        const size_t n = std::min<size_t>(64, to - from);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), data.begin() + long(from), data.begin() + long(from + n));
        from += n;
    }
}

constexpr uint32_t kHeaderSize = 400;
constexpr uint32_t kSector = 2048;

}  // namespace

// Greedy packing with three codes, told apart by the first byte: 0 to 63 starts literals, 65 to
// 127 a run of 3 to 65 equal bytes, and 128 or more a two-byte copy of 2 to 17 earlier bytes.
// Bytes that fit no run or copy wait between lit and i until a code is written or the data ends.
// Empty data gives empty output.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    const size_t n = data.size();
    // head holds the latest position of each byte pair, and prev links a position to the one
    // before it with the same pair.
    std::vector<int> head(65536, -1), prev(n, -1);
    auto hash = [&](size_t i) { return (data[i] << 8) | data[i + 1]; };
    auto insert = [&](size_t i) {
        // The last byte starts no pair and is left out.
        if (i + 1 < n) {
            prev[i] = head[size_t(hash(i))];
            head[size_t(hash(i))] = int(i);
        }
    };
    size_t lit = 0, i = 0;
    while (i < n) {
        // Counts equal bytes from i. 65 is the most a run code can hold, as 65 + 62 = 127 still
        // leaves the top bit clear.
        size_t run = 1;
        while (i + run < n && run < 65 && data[i + run] == data[i]) ++run;
        size_t bestLen = 0, bestDist = 0;
        if (i + 1 < n) {
            // Limits the search on data where the same pair occurs very often, at the price of
            // perhaps missing a longer match.
            int tries = 64;
            for (int c = head[size_t(hash(i))]; c >= 0 && tries-- > 0; c = prev[size_t(c)]) {
                const size_t dist = i - size_t(c);
                // The chain runs from near to far, so once one candidate is out of reach the rest
                // are too.
                if (dist > 2049) break;
                // Distance 1 has no code: 2049 - 1 = 2048 needs a twelfth bit and would run into
                // the flag bit.
                if (dist < 2) continue;
                // The pair itself is the index, so a candidate matches at least two bytes. The
                // comparison may run past i, so a copy can overlap what it writes and must be
                // expanded byte by byte, front to back.
                size_t len = 0;
                while (i + len < n && len < 17 && data[size_t(c) + len] == data[i + len]) ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = dist;
                }
            }
        }
        size_t step = 0;
        // On a tie the run wins; both codes take two bytes.
        if (run >= 3 && run >= bestLen) {
            FlushLiterals(out, data, lit, i);
            out.push_back(uint8_t(run + 62));
            out.push_back(data[i]);
            step = run;
        } else if (bestLen >= 2) {
            FlushLiterals(out, data, lit, i);
            // 11 bits of distance and 4 of length under the flag bit. Distance 100 and length 5
            // give 0x8000 | 1949 << 4 | 3 = 0xF9D3, written high byte first.
            const uint32_t w = 0x8000u | (uint32_t(2049 - bestDist) << 4) | uint32_t(bestLen - 2);
            out.push_back(uint8_t(w >> 8));
            out.push_back(uint8_t(w));
            step = bestLen;
        } else {
            // The position is entered only after its own search, so it cannot find itself.
            insert(i);
            ++i;
            continue;
        }
        // Positions inside the coded stretch are entered too, so later matches can start in the
        // middle of it.
        for (size_t k = 0; k < step; ++k) insert(i + k);
        i += step;
        lit = i;
    }
    FlushLiterals(out, data, lit, n);
    return out;
}

// The relocation bytes follow the image without padding, so their start is known only from the
// compressed image size. Sound and stream each start on a sector counted from the start of the
// file: a header of 400 with 3000 and 100 packed bytes ends at 3500, and the sound starts at 4096.
// The sizes in the header are the ones before padding.
std::vector<uint8_t> Build(const WadContents& c) {
    std::vector<uint8_t> relocBytes(c.reloc.size() * 4);
    if (!c.reloc.empty()) std::memcpy(relocBytes.data(), c.reloc.data(), relocBytes.size());
    const std::vector<uint8_t> image = Compress(c.image);
    const std::vector<uint8_t> reloc = Compress(relocBytes);

    std::vector<uint8_t> file(kHeaderSize, 0);
    auto put = [&](uint32_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    std::memcpy(file.data(), "BIGB", 4);
    put(0x08, c.version);
    put(0x78, uint32_t(c.sound.size()));
    put(0x7C, c.streamedAudio || !c.stream.empty() ? 1 : 0);
    // The word is set when stream data is given here, or when the caller asks for it without any.
    put(0x80, uint32_t(c.image.size()));
    put(0x84, uint32_t(relocBytes.size()));
    put(0x88, uint32_t(image.size()));
    put(0x8C, uint32_t(reloc.size()));
    file.insert(file.end(), image.begin(), image.end());
    file.insert(file.end(), reloc.begin(), reloc.end());
    file.resize(AlignUp(file.size(), kSector));
    file.insert(file.end(), c.sound.begin(), c.sound.end());
    file.resize(AlignUp(file.size(), kSector));
    file.insert(file.end(), c.stream.begin(), c.stream.end());
    file.resize(AlignUp(file.size(), kSector));
    return file;
}

// ---- the image ----

uint32_t Image::Reserve(size_t n, uint32_t align) {
    // The gap left by alignment and the new range are both zero. Growing can move the storage, so
    // callers keep the offset and not a pointer into bytes.
    const size_t at = AlignUp(bytes.size(), align);
    bytes.resize(at + n, 0);
    return uint32_t(at);
}

uint32_t Image::Add(const void* data, size_t n, uint32_t align) {
    const uint32_t at = Reserve(n, align);
    // With nothing to copy, `at` may be the very end of bytes, where there is no element to take
    // the address of.
    if (n) std::memcpy(&bytes[at], data, n);
    return at;
}

// The Put calls overwrite reserved bytes and do not grow the image.
void Image::Put32(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
void Image::Put16(uint32_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
void Image::Put64(uint32_t at, uint64_t v) { std::memcpy(&bytes[at], &v, 8); }

// The word holds the target's offset in the image, and its own place goes on the relocation list.
// A plain Put32 of an offset would leave it without an entry there.
void Image::Pointer(uint32_t at, uint32_t target) {
    Put32(at, target);
    reloc.push_back(at);
}

// Adds two entries, the table index first and the word's place second, and the pair must stay
// together in this order. The word itself is not written.
void Image::TableWord(uint32_t at, uint32_t index) {
    reloc.push_back(kRelocPointerTable + index);
    reloc.push_back(at);
}

WadContents Image::Contents() const {
    WadContents c;
    c.image = bytes;
    c.reloc = reloc;
    return c;
}

// ---- GS words ----

namespace {

namespace gs = ps2::gs;

// TEX0 of a stored texture: base 0 (set at load), colour with alpha.
constexpr uint64_t Tex0(uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th) {
    return gs::Tex0(0, tbw, psm, tw, th, 1, 0);
}
// BITBLTBUF of an upload: the same width and format at both ends.
constexpr uint64_t BitBltBuf(uint32_t bw, uint32_t psm) { return gs::BitBltBufReg(0, bw, psm, 0, bw, psm); }
constexpr uint64_t TrxReg(uint32_t w, uint32_t h) { return gs::TrxRegReg(w, h); }
constexpr uint32_t kClutLoad = uint32_t(gs::tex0::CLD.Put(1) >> 32);  // CLD 1 in TEX0's upper word
constexpr uint64_t kTex1Bilinear = gs::Tex1(0, 0, gs::kFilterLinear, gs::kFilterLinear, 0, 0, 0);
static_assert(kClutLoad == 1u << 29 && kTex1Bilinear == 0x60);
// A GIF tag counts its quadwords in 15 bits, so a chunk holds at most 0x7FFF of them, which is
// 0x7FFF0 bytes.
constexpr uint32_t kImageChunkBytes = 0x7FFF0;
// The records keep a packet's quadword count in 16 bits.
constexpr uint32_t kMaxPacketQwords = 0xFFFF;

uint32_t BitsPerPixel(uint32_t psm) {
    switch (psm) {
    case gs::psm::CT32: return 32;
    case gs::psm::CT16: return 16;
    case gs::psm::T8: return 8;
    case gs::psm::T4: return 4;
    default: return 0;
    }
}

// The exponent of a power of two, as TEX0 wants sizes: 256 gives 8. Zero and other numbers give
// -1, which AddTexture refuses.
int Log2(uint32_t v) {
    if (v == 0 || (v & (v - 1))) return -1;
    int n = 0;
    while (v > 1) v >>= 1, ++n;
    return n;
}

// The buffer width of a transfer or texture, in 64-pixel units; the 8- and
// 4-bit modes take whole 128-pixel pages.
uint32_t BufferWidth(uint32_t psm, uint32_t w) {
    // Widths below 64 still take one unit. A T8 picture 64 wide gives 1, which is rounded up to 2.
    uint32_t bw = std::max<uint32_t>(1, w / 64);
    if ((psm == gs::psm::T8 || psm == gs::psm::T4) && (bw & 1)) ++bw;
    return bw;
}

// The GS takes alpha 128 as full, so 0 to 255 is scaled to 0 to 128: 255 gives 128, 128 gives 64,
// and 1 stays 1 instead of vanishing.
uint32_t Ct32(uint32_t rgba) {
    const uint32_t a = rgba >> 24;
    return (rgba & 0xFFFFFF) | ((a + 1) / 2) << 24;
}
uint16_t Ct16(uint32_t rgba) {
    // Colours keep their upper five bits, and alpha becomes a single bit, set from 128 up.
    const uint32_t r = rgba & 0xFF, g = rgba >> 8 & 0xFF, b = rgba >> 16 & 0xFF, a = rgba >> 24;
    return uint16_t(r >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | (a >= 128 ? 0x8000 : 0));
}

// An image packet: VIF NOPs and DIRECT, then GIF IMAGE chunks.
bool AddImagePacket(Image& img, const std::vector<uint8_t>& data, uint32_t* offset, uint32_t* qwords,
                    std::string* error) {
    const uint32_t q = uint32_t((data.size() + 15) / 16);
    const uint32_t chunks =
        std::max<uint32_t>(1, (uint32_t(data.size()) + kImageChunkBytes - 1) / kImageChunkBytes);
    // One quadword of VIF codes, the data, and one GIF tag per chunk. A CT32 picture of 64 x 64 is
    // 1024 quadwords of data and 1026 in all; one of 512 x 512 is already 65536 and is refused.
    const uint32_t total = 1 + q + chunks;
    if (total > kMaxPacketQwords) {
        *error = "the image does not fit one transfer packet";
        return false;
    }
    const uint32_t at = img.Reserve(size_t(total) * 16, 16);
    // DIRECT goes into the fourth word, so its data starts on the next quadword as it must. The
    // three words before it stay zero, which is a VIF NOP.
    img.Put32(at + 12, 0x50000000u | (q + chunks));
    uint32_t pos = at + 16;
    size_t done = 0;
    for (uint32_t c = 0; c < chunks; ++c) {
        const size_t n = std::min<size_t>(kImageChunkBytes, data.size() - done);
        // Full chunks are multiples of 16 bytes, so only the last can need rounding up, and the
        // chunks add up to q. Its unused bytes stay zero.
        const uint32_t nq = uint32_t((n + 15) / 16);
        // The tag: the quadword count, the end-of-packet bit at 15, and format 2 (IMAGE) at bit
        // 58.
        img.Put64(pos, uint64_t(nq) | uint64_t(1) << 15 | uint64_t(2) << 58);
        img.Put64(pos + 8, 0);
        if (n) std::memcpy(&img.bytes[pos + 16], &data[done], n);
        pos += 16 + nq * 16;
        done += n;
    }
    *offset = at;
    *qwords = total;
    return true;
}

// A CLUT of CT32 colours: 256 as 16×16 (entries 8-15 and 16-23 of each 32
// change places, as the GS reads them), 16 as 8×2.
bool AddPalette(Image& img, const std::vector<uint32_t>& colours, uint32_t count, uint32_t* offset,
                std::string* error) {
    std::vector<uint32_t> clut(count, 0);
    for (uint32_t i = 0; i < colours.size() && i < count; ++i) {
        // Swaps bits 3 and 4 of the index: entry 8 goes to 16 and 16 to 8, while 24 to 31 stay
        // where they are.
        const uint32_t at = count == 256 ? ((i & ~0x18u) | (i & 0x08) << 1 | (i & 0x10) >> 1) : i;
        // Entries beyond the picture's colours stay zero.
        clut[at] = Ct32(colours[i]);
    }
    std::vector<uint8_t> bytes(clut.size() * 4);
    std::memcpy(bytes.data(), clut.data(), bytes.size());
    uint32_t image = 0, qwc = 0;
    if (!AddImagePacket(img, bytes, &image, &qwc, error)) return false;
    // These sizes must hold exactly `count` entries, 16 * 16 or 8 * 2.
    const uint32_t w = count == 256 ? 16 : 8, h = count == 256 ? 16 : 2;
    const uint32_t rec = img.Reserve(0x30, 16);
    img.TableWord(rec, kPaletteClass);
    img.Put16(rec + 0x0E, gs::psm::CT32);
    img.Put32(rec + 0x14, kClutLoad);
    img.Put64(rec + 0x18, BitBltBuf(1, gs::psm::CT32));
    img.Put64(rec + 0x20, TrxReg(w, h));
    img.Pointer(rec + 0x28, image);
    img.Put16(rec + 0x2C, uint16_t(qwc));
    img.Put16(rec + 0x2E, uint16_t(VramBlocks(gs::psm::CT32, w, h)));
    *offset = rec;
    return true;
}

// The transfer bytes of one picture in the mode.
std::vector<uint8_t> Pixels(uint32_t psm, const Picture& p, const std::map<uint32_t, uint32_t>& index) {
    std::vector<uint8_t> out;
    const size_t n = size_t(p.width) * p.height;
    switch (psm) {
    case gs::psm::CT32:
        out.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = Ct32(p.rgba[i]);
            std::memcpy(&out[i * 4], &v, 4);
        }
        break;
    case gs::psm::CT16:
        out.resize(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = Ct16(p.rgba[i]);
            std::memcpy(&out[i * 2], &v, 2);
        }
        break;
    case gs::psm::T8:
        out.resize(n);
        // The index comes from the full-size picture. The smaller levels can use it because Half
        // only picks existing texels and makes no new colour; at() would throw for one.
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(index.at(p.rgba[i]));
        break;
    default:
        out.resize((n + 1) / 2);
        // Two texels share a byte, the first in the low four bits. An odd count, such as a 1 x 1
        // level, leaves the high half zero.
        for (size_t i = 0; i < n; ++i) out[i / 2] |= uint8_t(index.at(p.rgba[i]) << (i & 1 ? 4 : 0));
        break;
    }
    return out;
}

// Keeps the first texel of every 2 x 2 square instead of averaging, which palette pictures depend
// on. A side of 1 stays 1, so levels can go on after one side has run out.
Picture Half(const Picture& p) {
    Picture h;
    h.width = std::max<uint32_t>(1, p.width / 2);
    h.height = std::max<uint32_t>(1, p.height / 2);
    h.rgba.resize(size_t(h.width) * h.height);
    for (uint32_t y = 0; y < h.height; ++y)
        for (uint32_t x = 0; x < h.width; ++x)
            h.rgba[size_t(y) * h.width + x] =
                p.rgba[size_t(std::min(2 * y, p.height - 1)) * p.width + std::min(2 * x, p.width - 1)];
    return h;
}

// Swaps rows and columns, so a 64 x 32 picture becomes 32 x 64.
Picture Transposed(const Picture& p) {
    Picture t;
    t.width = p.height;
    t.height = p.width;
    t.rgba.resize(p.rgba.size());
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            t.rgba[size_t(x) * t.width + y] = p.rgba[size_t(y) * p.width + x];
    return t;
}

}  // namespace

// The count runs up to the highest block number the picture touches, not the number of blocks it
// covers. A CT32 picture of 8 x 32 covers 4 blocks, but they are numbers 0, 2, 8 and 10 of the
// page, so the result is 11.
uint32_t VramBlocks(uint32_t psm, uint32_t width, uint32_t height) {
    // Rows are widths and columns heights, each doubling from one block up to a whole page. T8
    // orders the blocks in a page as CT32 does and T4 as CT16 does, so each pair shares a table.
    static const uint8_t kCt32[4][3] = {{1, 3, 11}, {2, 4, 12}, {6, 8, 16}, {22, 24, 32}};
    static const uint8_t kCt16[3][4] = {{1, 2, 6, 22}, {3, 4, 8, 24}, {11, 12, 16, 32}};
    uint32_t pw, ph, w0, h0, cols;
    const uint8_t* table;
    switch (psm) {
    case gs::psm::CT32: pw = 64, ph = 32, w0 = 8, h0 = 8, table = &kCt32[0][0], cols = 3; break;
    case gs::psm::CT16: pw = 64, ph = 64, w0 = 16, h0 = 8, table = &kCt16[0][0], cols = 4; break;
    case gs::psm::T8: pw = 128, ph = 64, w0 = 16, h0 = 16, table = &kCt32[0][0], cols = 3; break;
    case gs::psm::T4: pw = 128, ph = 128, w0 = 32, h0 = 16, table = &kCt16[0][0], cols = 4; break;
    default: return 0;
    }
    if (width == 0 || height == 0) return 0;
    const uint32_t across = (width + pw - 1) / pw, down = (height + ph - 1) / ph;
    // The part of the last page in use; an exact multiple counts as a full page, not as zero.
    const uint32_t rw = width % pw ? width % pw : pw, rh = height % ph ? height % ph : ph;
    uint32_t row = 0, col = 0;
    for (uint32_t w = w0; w < rw; w *= 2) ++row;
    for (uint32_t h = h0; h < rh; h *= 2) ++col;
    // Pages before the last count in full with 32 blocks each. CT32 at 256 x 256 spans 4 x 8
    // pages: 31 * 32 + 32 = 1024.
    return (across * down - 1) * 32 + table[row * cols + col];
}

// Writes the palette first, then a packet for each level, and last the record pointing at them, so
// the offsets are known by the time they are needed. *offset is set only on success.
bool AddTexture(Image& img, const TextureDesc& desc, uint32_t* offset, std::string* error) {
    const uint32_t psm = desc.psm;
    if (BitsPerPixel(psm) == 0) {
        *error = "storage mode not supported";
        return false;
    }
    // Turned over before anything is measured, so the sizes, the buffer width and the packets
    // below all describe the stored picture.
    const Picture picture = desc.flipped ? Transposed(desc.picture) : desc.picture;
    const int tw = Log2(picture.width), th = Log2(picture.height);
    if (tw < 0 || th < 0 || tw > 10 || th > 10 ||
        picture.rgba.size() != size_t(picture.width) * picture.height) {
        *error = "width and height must be powers of two from 1 to 1024";
        return false;
    }
    // The GS knows a base level and up to six smaller ones.
    if (desc.mipLevels < 1 || desc.mipLevels > 7) {
        *error = "mip levels must be 1 to 7";
        return false;
    }
    // The palette: the picture's colours in the order met.
    uint32_t palette = 0;
    std::map<uint32_t, uint32_t> index;
    const bool indexed = psm == gs::psm::T8 || psm == gs::psm::T4;
    if (indexed) {
        const uint32_t count = psm == gs::psm::T8 ? 256 : 16;
        std::vector<uint32_t> colours;
        // A colour gets the next free number when first met; emplace leaves a known colour's
        // number as it is.
        for (uint32_t c : picture.rgba)
            if (index.emplace(c, uint32_t(colours.size())).second) colours.push_back(c);
        if (colours.size() > count) {
            *error = "more colours than the palette holds";
            return false;
        }
        if (!AddPalette(img, colours, count, &palette, error)) return false;
    }
    // The levels' image packets.
    struct Level {
        uint32_t w, h, image, qwc, size;
    };
    std::vector<Level> levels;
    Picture level = picture;
    uint32_t total = 0;
    for (uint32_t i = 0; i < desc.mipLevels; ++i) {
        Level l{level.width, level.height, 0, 0, VramBlocks(psm, level.width, level.height)};
        if (!AddImagePacket(img, Pixels(psm, level, index), &l.image, &l.qwc, error)) return false;
        total += l.size;
        levels.push_back(l);
        level = Half(level);
    }
    // The sum also has to fit the 16-bit field at 0x3A of the record for several levels.
    if (total > 0xFFFF) {
        *error = "the texture is larger than VRAM";
        return false;
    }
    const uint16_t flags = uint16_t((desc.flipped ? 0x2 : 0) | (indexed ? 0x2000 : 0));
    const uint32_t bw = BufferWidth(psm, picture.width);
    const uint64_t tex0 = Tex0(bw, psm, uint32_t(tw), uint32_t(th));
    // A single level is described in the record itself. Several use another class with another
    // layout, in which the palette pointer sits at 0x14 instead of 0x28 and the transfers are in
    // an array.
    if (desc.mipLevels == 1) {
        const uint32_t rec = img.Reserve(72, 16);
        img.TableWord(rec, kTextureClass);
        img.Put16(rec + 0x0C, flags);
        img.Put16(rec + 0x0E, uint16_t(psm));
        img.Put64(rec + 0x18, kTex1Bilinear);
        img.Put64(rec + 0x20, tex0);
        if (indexed) img.Pointer(rec + 0x28, palette);
        img.Put64(rec + 0x30, BitBltBuf(bw, psm));
        img.Put64(rec + 0x38, TrxReg(picture.width, picture.height));
        img.Pointer(rec + 0x40, levels[0].image);
        img.Put16(rec + 0x44, uint16_t(levels[0].qwc));
        img.Put16(rec + 0x46, uint16_t(levels[0].size));
        *offset = rec;
        return true;
    }
    const uint32_t records = img.Reserve(24 * levels.size(), 16);
    uint64_t mip[2] = {0, 0};
    for (size_t i = 0; i < levels.size(); ++i) {
        const uint32_t lbw = BufferWidth(psm, levels[i].w);
        const uint32_t at = records + uint32_t(24 * i);
        img.Put64(at, BitBltBuf(lbw, psm));
        img.Put64(at + 8, TrxReg(levels[i].w, levels[i].h));
        img.Pointer(at + 16, levels[i].image);
        img.Put16(at + 20, uint16_t(levels[i].qwc));
        img.Put16(at + 22, uint16_t(levels[i].size));
        // Levels 1 to 3 go into the first word and 4 to 6 into the second, 20 bits apart: level 2
        // is shifted by 34, level 4 by 14 again. Only the widths are filled in; the base addresses
        // stay 0.
        if (i >= 1) mip[(i - 1) / 3] |= uint64_t(lbw) << (14 + 20 * ((i - 1) % 3));
    }
    const uint32_t rec = img.Reserve(0x40, 16);
    img.TableWord(rec, kTextureMipMappedClass);
    img.Put16(rec + 0x0C, flags);
    img.Put16(rec + 0x0E, uint16_t(psm));
    if (indexed) img.Pointer(rec + 0x14, palette);
    // MXL, bilinear magnification, trilinear minification.
    img.Put64(rec + 0x18, uint64_t(desc.mipLevels - 1) << 2 | 0x20 | uint64_t(5) << 6);
    img.Put64(rec + 0x20, tex0);
    img.Put64(rec + 0x28, mip[0]);
    img.Put64(rec + 0x30, mip[1]);
    img.Put16(rec + 0x38, uint16_t(levels.size()));
    img.Put16(rec + 0x3A, uint16_t(total));
    img.Pointer(rec + 0x3C, records);
    *offset = rec;
    return true;
}

bool AddComposition(Image& img, uint32_t width, uint32_t height, const std::vector<Layer>& layers,
                    uint32_t* offset, std::string* error) {
    // The layers are checked before anything is reserved, so a refused composition leaves the
    // image unchanged.
    for (const Layer& l : layers)
        if (l.alphaMode > 5) {
            *error = "alpha mode above 5";
            return false;
        }
    const uint32_t records = img.Reserve(44 * layers.size(), 16);
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        // A layer's 44 bytes have no gaps: the pointer, three floats, four colour bytes at 0x10,
        // four mode bytes at 0x14 and five floats from 0x18.
        const uint32_t at = records + uint32_t(44 * i);
        img.Pointer(at, l.texture);
        const float f1[3] = {l.u, l.v, l.rotationRate};
        std::memcpy(&img.bytes[at + 4], f1, 12);
        std::memcpy(&img.bytes[at + 0x10], l.colour, 4);
        const uint8_t b[4] = {l.alphaMode, l.clamp, l.uMode, l.vMode};
        std::memcpy(&img.bytes[at + 0x14], b, 4);
        const float f2[5] = {l.uFrequency, l.vFrequency, l.uOffset, l.vOffset, l.rotation};
        std::memcpy(&img.bytes[at + 0x18], f2, 20);
    }
    const uint32_t rec = img.Reserve(0x3C, 16);
    img.TableWord(rec, kTextureCompositionClass);
    img.Put32(rec + 0x28, uint32_t(layers.size()));
    // With no layers the pointer stays 0 and has no relocation entry.
    if (!layers.empty()) img.Pointer(rec + 0x2C, records);
    img.Put32(rec + 0x30, width);
    img.Put32(rec + 0x34, height);
    *offset = rec;
    return true;
}

// Three pieces linked from the back: an array of frame pointers, a pair of count and array, and
// the instance record that holds the start time and points at the pair.
bool AddAnimation(Image& img, float startTime, const std::vector<uint32_t>& frames, uint32_t* offset,
                  std::string* error) {
    if (frames.empty()) {
        *error = "an animation needs a frame";
        return false;
    }
    const uint32_t array = img.Reserve(4 * frames.size(), 4);
    for (size_t i = 0; i < frames.size(); ++i) img.Pointer(array + uint32_t(4 * i), frames[i]);
    const uint32_t anim = img.Reserve(8, 4);
    img.Put32(anim, uint32_t(frames.size()));
    img.Pointer(anim + 4, array);
    const uint32_t rec = img.Reserve(12, 16);
    img.TableWord(rec, kTextureAnimationInstanceClass);
    std::memcpy(&img.bytes[rec + 4], &startTime, 4);
    img.Pointer(rec + 8, anim);
    *offset = rec;
    return true;
}

// ---- the manifest ----

bool ReadPng(const std::string& path, Picture* out, std::string* error) {
    // Nothing larger than a texture can be is read.
    tools::Png png;
    if (!tools::ReadPng(path, tools::PngLayout::kRgba, 1024, &png, error)) return false;
    out->width = png.width;
    out->height = png.height;
    out->rgba.resize(size_t(png.width) * png.height);
    // The bytes are taken over as they are, so on a little-endian host red is the low byte, which
    // is how Ct32 and Ct16 read a colour.
    std::memcpy(out->rgba.data(), png.pixels.data(), png.pixels.size());
    return true;
}

// Each line makes one record, and its name is entered only once the record is complete. A line can
// therefore refer to earlier lines but not to itself or later ones. The first error ends the
// reading. Words are split at blanks and '#' cuts the line, so neither can be part of a name or
// path.
bool AddManifestRecords(Image& img, const std::string& manifest, const std::string& folder,
                        std::map<std::string, uint32_t>& records, std::string* names, std::string* error) {
    std::istringstream in(manifest);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    auto find = [&](const std::string& name, uint32_t* at) {
        auto it = records.find(name);
        if (it == records.end()) return false;
        *at = it->second;
        return true;
    };
    while (std::getline(in, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string kind, name;
        if (!(words >> kind)) continue;
        if (!(words >> name)) return fail("a record needs a name");
        // Names stay unique, since find() could not tell two records of the same name apart.
        if (records.count(name)) return fail("the name " + name + " is taken");
        uint32_t offset = 0;
        std::string why;
        if (kind == "texture") {
            std::string mode, file, word;
            if (!(words >> mode >> file)) return fail("texture NAME MODE FILE");
            TextureDesc desc;
            const std::map<std::string, Psm> modes = {
                {"CT32", gs::psm::CT32}, {"CT16", gs::psm::CT16}, {"T8", gs::psm::T8}, {"T4", gs::psm::T4}};
            if (!modes.count(mode)) return fail("unknown mode " + mode);
            desc.psm = modes.at(mode);
            while (words >> word) {
                if (word == "flipped")
                    desc.flipped = true;
                else if (word == "mip" && (words >> desc.mipLevels)) {
                } else
                    return fail("unknown option " + word);
            }
            if (!ReadPng(folder.empty() ? file : folder + "/" + file, &desc.picture, &why)) return fail(why);
            if (!AddTexture(img, desc, &offset, &why)) return fail(why);
        } else if (kind == "composition") {
            uint32_t w = 0, h = 0;
            if (!(words >> w >> h)) return fail("composition NAME W H LAYER...");
            std::vector<Layer> layers;
            std::string desc;
            while (words >> desc) {
                std::vector<std::string> f;
                std::istringstream parts(desc);
                for (std::string part; std::getline(parts, part, ':');) f.push_back(part);
                // The texture, three floats, four colour bytes, four modes and five more floats,
                // separated by colons.
                if (f.size() != 17) return fail("a layer has 17 fields");
                Layer l;
                if (!find(f[0], &l.texture)) return fail("unknown texture " + f[0]);
                try {
                    l.u = std::stof(f[1]), l.v = std::stof(f[2]), l.rotationRate = std::stof(f[3]);
                    for (int k = 0; k < 4; ++k) l.colour[k] = uint8_t(std::stoul(f[size_t(4 + k)]));
                    l.alphaMode = uint8_t(std::stoul(f[8])), l.clamp = uint8_t(std::stoul(f[9]));
                    l.uMode = uint8_t(std::stoul(f[10])), l.vMode = uint8_t(std::stoul(f[11]));
                    l.uFrequency = std::stof(f[12]), l.vFrequency = std::stof(f[13]);
                    l.uOffset = std::stof(f[14]), l.vOffset = std::stof(f[15]), l.rotation = std::stof(f[16]);
                } catch (const std::exception&) {
                    return fail("a layer field is not a number");
                }
                layers.push_back(l);
            }
            if (!AddComposition(img, w, h, layers, &offset, &why)) return fail(why);
        } else if (kind == "animation") {
            float start = 0;
            if (!(words >> start)) return fail("animation NAME START TEXTURE...");
            std::vector<uint32_t> frames;
            for (std::string t; words >> t;) {
                uint32_t at = 0;
                if (!find(t, &at)) return fail("unknown texture " + t);
                frames.push_back(at);
            }
            if (!AddAnimation(img, start, frames, &offset, &why)) return fail(why);
        } else if (kind == "font" || kind == "textfont") {
            std::string png, list;
            if (!(words >> png) || (kind == "font" && !(words >> list)))
                return fail(kind == "font" ? "font NAME FILE.png FILE.glyphs" : "textfont NAME FILE");
            // A font line makes two records: NAME is the glyph table and NAME.texture the texture.
            // The second name is checked before any work is done.
            const std::string textureName = name + ".texture";
            if (records.count(textureName)) return fail("the name " + textureName + " is taken");
            uint32_t texture = 0;
            if (kind == "font") {
                if (!AddFontFiles(img, folder.empty() ? png : folder + "/" + png,
                                  folder.empty() ? list : folder + "/" + list, &texture, &offset, &why))
                    return fail(why);
            } else {
                // For a textfont the variable png holds the name of the text file.
                std::ifstream file(folder.empty() ? png : folder + "/" + png, std::ios::binary);
                if (!file) return fail("cannot read " + png);
                const std::string text((std::istreambuf_iterator<char>(file)), {});
                if (!AddTextFont(img, text, &texture, &offset, &why)) return fail(why);
            }
            records[textureName] = texture;
            *names += textureName + " " + std::to_string(texture) + "\n";
        } else if (kind == "model" || kind == "map" || kind == "collision" || kind == "strattree" ||
                   kind == "skeleton") {
            std::string file;
            if (!(words >> file)) return fail(kind + " NAME FILE");
            uint32_t skin = 0;
            if (!AddSceneRecord(img, kind, folder.empty() ? file : folder + "/" + file, records, &offset,
                                &why, &skin))
                return fail(why);
            // Offset 0 means the record came without a skin; otherwise the skin gets its own name,
            // which a wrapper line can use.
            if (skin) {
                if (records.count(name + ".skin")) return fail("the name " + name + ".skin is taken");
                records[name + ".skin"] = skin;
                *names += name + ".skin " + std::to_string(skin) + "\n";
            }
        } else if (kind == "wrapper") {
            // The strats' model record: the model and its skin deformer or
            // collision tree.
            std::string model, second;
            uint32_t at = 0;
            if (!(words >> model) || !find(model, &at)) return fail("wrapper NAME MODEL [SKIN|TREE]");
            // Two pointers, the second of which stays 0 when no other record is named.
            offset = img.Reserve(8, 4);
            img.Pointer(offset, at);
            if (words >> second) {
                if (!find(second, &at)) return fail("unknown record " + second);
                img.Pointer(offset + 4, at);
            }
        } else {
            return fail("unknown record " + kind);
        }
        records[name] = offset;
        *names += name + " " + std::to_string(offset) + "\n";
    }
    return true;
}

// The WAD is built only after the whole manifest has been read, so *wad is untouched on failure,
// though *names may already list the records made before the error.
bool BuildFromManifest(const std::string& manifest, const std::string& folder, std::vector<uint8_t>* wad,
                       std::string* names, std::string* error) {
    Image img;
    std::map<std::string, uint32_t> records;
    if (!AddManifestRecords(img, manifest, folder, records, names, error)) return false;
    *wad = Build(img.Contents());
    return true;
}

}  // namespace mkwad
