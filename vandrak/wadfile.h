// WAD files: one loadable unit of level content (a map WAD "name.psm" or a
// strat WAD "name.pss" inside GAME.WAD). Layout:
//   400-byte header; the compressed data image (c1 bytes); the compressed
//   relocation table (c2 bytes); padding to a 2048-byte boundary; the sound
//   data (s bytes, padded to 2048); optionally streamed audio after it.
// The data image is position independent (pointers are offsets from its
// start) until the relocation table turns it into live objects.
#pragma once
#include <bit>
#include <cstddef>

#include "types.h"

static_assert(std::endian::native == std::endian::little, "WAD fields are read in place");

constexpr u32 kWadHeaderSize = 400;
constexpr u32 kWadVersion = 111;
constexpr u32 kWadSectorSize = 2048;

struct WadHeader {
    char mId[4];  // "BIGB"
    u8 mReserved04[4];
    u32 mVersion;  // 111
    u8 mReserved0C[0x78 - 0x0C];
    u32 mSoundSize;        // s: bytes of sound data, 0 = none
    u32 mStreamedAudio;    // non-zero: streamed audio follows the sound data
    u32 mImageSize;        // a: decompressed data image
    u32 mRelocSize;        // r: decompressed relocation table
    u32 mImageCompressed;  // c1
    u32 mRelocCompressed;  // c2
    u8 mReserved90[kWadHeaderSize - 0x90];
};
static_assert(sizeof(WadHeader) == kWadHeaderSize);
static_assert(offsetof(WadHeader, mVersion) == 0x08);
static_assert(offsetof(WadHeader, mSoundSize) == 0x78);
static_assert(offsetof(WadHeader, mStreamedAudio) == 0x7C);
static_assert(offsetof(WadHeader, mImageSize) == 0x80);
static_assert(offsetof(WadHeader, mRelocSize) == 0x84);
static_assert(offsetof(WadHeader, mImageCompressed) == 0x88);
static_assert(offsetof(WadHeader, mRelocCompressed) == 0x8C);

// Checks the id and version; a WAD of another kind ends the program with
// exit(1) after a debug message.
void CheckWadHeader(const WadHeader& header);

// The sector of the member at which the sound data starts.
u32 WadSoundSector(const WadHeader& header);

// ---- decompression ----

// The compressed bytes arrive in pieces of this size; the buffer they are
// read into must have kWadPieceMargin free bytes in front of it, where the
// undecoded tail of the previous piece is moved.
constexpr u32 kWadPieceSize = 32768;
constexpr u32 kWadPieceMargin = 128;
// The longest code: a control byte and 64 literal bytes.
constexpr u32 kWadLongestCode = 65;

// One compressed stream being decoded piece by piece. The output bounds keep
// a damaged stream from writing or reading outside its output.
struct WadStream {
    const u8* mRead;  // read position, inside the piece buffer or its margin
    u32 mLeft;        // compressed bytes still to decode
    u8* mOut;         // output position
    u8* mOutStart;
    u8* mOutEnd;

    void Begin(const u8* read, u32 compressedSize, u8* out, u32 outSize) {
        mRead = read;
        mLeft = compressedSize;
        mOut = out;
        mOutStart = out;
        mOutEnd = out + outSize;
    }
    bool Done() const { return mLeft == 0; }
};

// Decodes what the piece buffer [piece, piece + kWadPieceSize) holds of the
// stream. A code that might run past the buffer's end waits: the tail (at
// most 65 bytes) moves in front of the buffer and the read position with it,
// so that the next piece, read to the buffer's start, follows it. When the
// stream finishes the read position stays just after it, where the next
// stream of the file begins. A damaged stream, or one that ends short of
// its output's size, ends the program with exit(1).
void WadDecompress(WadStream& stream, u8* piece);

// ---- relocation ----

// Words of the pointer table that relocation words 0x80000000-0x8000000A
// store into the image: virtual tables of the objects a WAD carries ready
// made and two shared textures. Each is filled by its owner at start-up.
enum eWadPointer {
    kWadPtrPaletteVtbl,
    kWadPtrTextureVtbl,
    kWadPtrTextureMipMappedVtbl,
    kWadPtrTextureNone,
    kWadPtrSingleAnimationVtbl,
    kWadPtrWhiteTexture,
    kWadPtrTextureAnimationInstanceVtbl,
    kWadPtrTextureCompositionVtbl,
    kWadPtrSkinVtbl,
    kWadPtrMorphVtbl,
    kWadPtrMapModelVtbl,
    kWadPointerCount
};
extern u32 gWadPointerTable[kWadPointerCount];

// Relocation words.
constexpr u32 kRelocPointerTable = 0x80000000;  // + index 0-10
constexpr u32 kRelocTreeNodes = 0x8000010A;
constexpr u32 kRelocCollisionTree = 0x8000010B;
constexpr u32 kRelocMap = 0x8000010C;
constexpr u32 kRelocStratWad = 0x8000010E;
constexpr u32 kRelocSoundBank = 0x80000113;
constexpr u32 kRelocSkip115 = 0x80000115;
constexpr u32 kRelocStratHeapSize = 0x80000117;
constexpr u32 kRelocSkip118 = 0x80000118;

// Bytes of relocation table processed per frame.
constexpr u32 kWadRelocSlice = 40960;

// What the special relocation words hand to the section being loaded.
class CWadRelocationHandler {
public:
    virtual ~CWadRelocationHandler() = default;
    // A collision tree in the image: it gets a collision object.
    virtual void CollisionTree(void* tree) = 0;
    // The section's map.
    virtual void Map(void* map) = 0;
    // The section's strat WAD.
    virtual void StratWad(void* wad) = 0;
    // A sound bank in the image; returns the resource word stored over it.
    virtual u32 SoundBank(void* bank) = 0;
    // The size of the strat WAD's heap.
    virtual void StratHeapSize(u32 size) = 0;
};

// A relocation pass over a decoded table.
struct WadRelocation {
    u8* mImage;  // A
    u32 mImageSize;
    const u32* mPos;    // next word
    const u32* mEnd;    // the table's end (its size rounded down to words)
    u32* mTreeNodeAcc;  // the collision trees' node accumulator
};

// Processes words from mPos while it is below min(mEnd, mPos + 40,960
// bytes); returns true at the table's end. An unknown special word, or a
// word that would reach outside the image or the table, ends the program
// with exit(1) after a debug message.
bool WadRelocate(WadRelocation& pass, CWadRelocationHandler& handler);
