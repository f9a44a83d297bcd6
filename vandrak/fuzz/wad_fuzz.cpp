// Fuzz target: a WAD file loaded as the stream manager loads it: the header
// check, both compressed streams decoded piece by piece, then relocation of
// the image to its end. A refused file ends the program with exit(1), which
// the target survives.
#include <algorithm>
#include <cstring>
#include <vector>

#include "debugprint.h"
#include "fuzz_support.h"
#include "wadfile.h"

namespace {

// What the loader's heap would give at most.
constexpr u32 kMaxPart = 4u << 20;

struct NullHandler : CWadRelocationHandler {
    void CollisionTree(void*) override {}
    void Map(void*) override {}
    void StratWad(void*) override {}
    u32 SoundBank(void*) override { return 0; }
    void StratHeapSize(u32) override {}
};

// Everything lives in static storage: a refusal skips the frames below.
alignas(64) u8 gStorage[kWadPieceMargin + kWadPieceSize];
std::vector<u8> gImage;
std::vector<u32> gTable;
NullHandler gHandler;

struct Pieces {
    const u8* data;
    size_t size;
    size_t pos = 0;
    u8* piece = gStorage + kWadPieceMargin;
    // The archive's next member follows the file: here bytes of 0xCD.
    void Next() {
        std::memset(piece, 0xCD, kWadPieceSize);
        if (pos < size) std::memcpy(piece, data + pos, std::min<size_t>(kWadPieceSize, size - pos));
        pos += kWadPieceSize;
    }
    // A stream the decoder accepts has filled its whole output.
    void Decode(WadStream& s) {
        WadDecompress(s, piece);
        while (!s.Done()) {
            Next();
            WadDecompress(s, piece);
        }
        if (s.mOut != s.mOutEnd) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugSink(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kWadHeaderSize) return 0;
    WadHeader h;
    std::memcpy(&h, data, sizeof h);
    if (h.mImageSize > kMaxPart || h.mRelocSize > kMaxPart) return 0;
    if (u64(h.mImageCompressed) + h.mRelocCompressed > size + kWadPieceSize) return 0;
    ps2::fuzz::SurvivesExit([&] {
        CheckWadHeader(h);
        WadSoundSector(h);
        Pieces pieces{data, size};
        pieces.Next();
        gImage.assign(h.mImageSize, 0xA5);
        gTable.assign(h.mRelocSize / 4 + 1, 0xA5A5A5A5);
        WadStream s;
        s.Begin(pieces.piece + kWadHeaderSize, h.mImageCompressed, gImage.data(), h.mImageSize);
        pieces.Decode(s);
        s.Begin(s.mRead, h.mRelocCompressed, reinterpret_cast<u8*>(gTable.data()), h.mRelocSize);
        pieces.Decode(s);
        std::fill(std::begin(gWadPointerTable), std::end(gWadPointerTable), 0);
        u32 acc = 0;
        WadRelocation pass{gImage.data(), h.mImageSize, gTable.data(), gTable.data() + h.mRelocSize / 4,
                           &acc};
        while (!WadRelocate(pass, gHandler)) {}
    });
    return 0;
}
