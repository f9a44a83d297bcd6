/*
 * Validates a WAD's header, unpacks its compressed streams and turns the unpacked image into live
 * data. Decompression and relocation both work in steps: WadStream and WadRelocation keep the
 * position between calls, so the caller repeats WadDecompress with each new piece and WadRelocate
 * until it returns true. The image must be fully decoded before relocation, which patches it in
 * place.
 */
#include "wadfile.h"

#include <cstdlib>
#include <cstring>

#include "debugprint.h"
#include "ps2/addr.h"

u32 gWadPointerTable[kWadPointerCount];

void CheckWadHeader(const WadHeader& header) {
    if (std::memcmp(header.mId, "BIGB", 4) != 0) {
        // mId has no terminator, so it is copied and closed before printing.
        char id[5];
        std::memcpy(id, header.mId, 4);
        id[4] = 0;
        printfRedirector("\nInvalid wad id (%s).\n", id);
        std::exit(1);
    }
    if (header.mVersion != kWadVersion) {
        printfRedirector("\nWad version %d wad not supported by this engine build,version %d expected.\n",
                         int(header.mVersion), int(kWadVersion));
        std::exit(1);
    }
}

u32 WadSoundSector(const WadHeader& header) {
    // Summing in 64 bits prevents wrap-around. Sizes 3000 and 700 end at byte 4100, which rounds
    // up to sector 3.
    u64 end = u64(kWadHeaderSize) + header.mImageCompressed + header.mRelocCompressed;
    return u32((end + kWadSectorSize - 1) / kWadSectorSize);
}

namespace {

[[noreturn]] void BadStream(const WadStream& s) {
    printfRedirector("Damaged wad data at output byte %u.\n", unsigned(s.mOut - s.mOutStart));
    std::exit(1);
}

// Decodes one code at p, none of whose bytes may lie at or beyond `limit`;
// returns the position after it.
const u8* DecodeCode(WadStream& s, const u8* p, const u8* limit) {
    u32 c = p[0];
    if (c < 0x40) {
        // Controls 0x00-0x3F are followed by 1 to 64 literal bytes.
        u32 n = c + 1;
        if (u64(limit - p) < 1 + n || u64(s.mOutEnd - s.mOut) < n) BadStream(s);
        std::memcpy(s.mOut, p + 1, n);
        s.mOut += n;
        return p + 1 + n;
    }
    if (limit - p < 2) BadStream(s);
    if (c < 0x80) {
        // Controls 0x40-0x7F repeat the next byte 2 to 65 times.
        u32 n = c - 62;
        if (u64(s.mOutEnd - s.mOut) < n) BadStream(s);
        std::memset(s.mOut, p[1], n);
        s.mOut += n;
        return p + 2;
    }
    // The remaining codes copy earlier output: 11 bits give a distance of 2 to 2049, the low 4
    // bits a length of 2 to 17. The word 0xFFF3 goes back 2 and copies 5, so output ending in AB
    // gains ABABA.
    u32 w = (c << 8) | p[1];
    u32 n = (w & 0x0F) + 2;
    u32 back = 2049 - ((w >> 4) & 0x7FF);
    if (u64(s.mOut - s.mOutStart) < back || u64(s.mOutEnd - s.mOut) < n) BadStream(s);
    // Byte by byte: a source overlapping the destination repeats a pattern.
    const u8* src = s.mOut - back;
    for (u32 i = 0; i < n; ++i) s.mOut[i] = src[i];
    s.mOut += n;
    return p + 2;
}

}  // namespace

void WadDecompress(WadStream& s, u8* piece) {
    const u8* pieceEnd = piece + kWadPieceSize;
    const u8* p = s.mRead;
    u64 available = pieceEnd > p ? u64(pieceEnd - p) : 0;
    if (available < s.mLeft) {
        // Stop where a code could still run past the buffer's end.
        const u8* stop = available > kWadLongestCode ? pieceEnd - kWadLongestCode : p;
        while (p < stop) p = DecodeCode(s, p, pieceEnd);
    } else {
        // The limit is the stream's own end, so a damaged code cannot consume bytes of the stream
        // that follows.
        const u8* streamEnd = p + s.mLeft;
        while (p < streamEnd) p = DecodeCode(s, p, streamEnd);
    }
    // Only decoded bytes are subtracted, before mRead moves; the tail still counts as left.
    s.mLeft -= u32(p - s.mRead);
    if (s.mLeft == 0) {
        // A stream that ends short of its declared size leaves part of the
        // output unwritten: the file is damaged.
        if (s.mOut != s.mOutEnd) BadStream(s);
        s.mRead = p;
        return;
    }
    size_t tail = size_t(pieceEnd - p);
    std::memmove(piece - tail, p, tail);
    // A tail of 40 bytes starts at piece - 40 and joins the next piece without a gap.
    s.mRead = piece - tail;
}

namespace {

[[noreturn]] void BadRelocation(const char* what, u32 word) {
    printfRedirector(what, word);
    std::exit(1);
}

// The image word at offset o, which must lie wholly inside the image.
u8* ImageWord(const WadRelocation& r, u32 o, u32 word) {
    // The size test comes first because the unsigned subtraction would wrap on an image under 4
    // bytes. For 100 bytes the last valid offset is 96.
    if (r.mImageSize < 4 || o > r.mImageSize - 4)
        BadRelocation("Relocation %X reaches outside the wad image.\n", word);
    return r.mImage + o;
}

// memcpy lets the offset be unaligned.
u32 Load(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store(u8* p, u32 v) { std::memcpy(p, &v, 4); }

}  // namespace

bool WadRelocate(WadRelocation& r, CWadRelocationHandler& handler) {
    const u32* stop = r.mEnd;
    // A slice is 10,240 words. Comparing counts first avoids forming a pointer beyond the table.
    if (size_t(r.mEnd - r.mPos) > kWadRelocSlice / 4) stop = r.mPos + kWadRelocSlice / 4;
    const u32 base = ToAddr(r.mImage);
    while (r.mPos < stop) {
        u32 w = *r.mPos++;
        // A plain word is the offset of a pointer field holding an image offset. With the base at
        // 0x100000, a stored 0x40 becomes 0x100040. Processing a word twice would add the base
        // twice, so mPos must carry over between calls.
        if (w < 0x80000000u) {
            u8* p = ImageWord(r, w, w);
            Store(p, Load(p) + base);
            continue;
        }
        bool known = w <= kRelocPointerTable + kWadPointerCount - 1 || w == kRelocTreeNodes ||
                     w == kRelocCollisionTree || w == kRelocMap || w == kRelocStratWad ||
                     w == kRelocSoundBank || w == kRelocSkip115 || w == kRelocSkip118 ||
                     w == kRelocStratHeapSize;
        if (!known) BadRelocation("Unhandled relocation special %X\n", w);
        // The operand is checked against the table's end, not the slice's, so a pair split by the
        // slice boundary is still finished in this call.
        if (r.mPos >= r.mEnd) BadRelocation("Relocation special %X has no operand.\n", w);
        u32 o = *r.mPos++;
        switch (w) {
        case kRelocTreeNodes: {
            u8* p = ImageWord(r, o, w);
            // The node count is replaced by the running total before it: with 10 accumulated, a
            // count of 4 becomes 10 and the total 14.
            u32 count = Load(p);
            Store(p, *r.mTreeNodeAcc);
            *r.mTreeNodeAcc += count;
            break;
        }
        case kRelocCollisionTree: handler.CollisionTree(ImageWord(r, o, w)); break;
        case kRelocMap: handler.Map(ImageWord(r, o, w)); break;
        case kRelocStratWad: handler.StratWad(ImageWord(r, o, w)); break;
        case kRelocSoundBank: {
            u8* p = ImageWord(r, o, w);
            // The handler sees the bank before its first word is overwritten.
            Store(p, handler.SoundBank(p));
            break;
        }
        // The operand has already been consumed, which keeps the following words in step.
        case kRelocSkip115:
        case kRelocSkip118: break;
        // Here the operand is the size itself, not an image offset, so it gets no bounds check.
        case kRelocStratHeapSize: handler.StratHeapSize(o); break;
        default:  // the pointer table
            Store(ImageWord(r, o, w), gWadPointerTable[w - kRelocPointerTable]);
            break;
        }
    }
    return r.mPos >= r.mEnd;
}
