// Fuzz target: a WAD file loaded as the stream manager loads it: the header
// check, both compressed streams decoded piece by piece, then relocation of
// the image to its end, and a check and walk of each collision tree it
// carries. A refused file ends the program with exit(1), which the target
// survives.
#include <algorithm>
#include <cstring>
#include <vector>

#include "collidemgr.h"
#include "debugprint.h"
#include "fuzz_support.h"
#include "wadfile.h"

namespace {

// What the loader's heap would give at most.
constexpr u32 kMaxPart = 4u << 20;

// Reads every node and leaf strip of an accepted collision tree, as the
// queries would.
u32 ReadTree(const RTBTree* tree) {
    u32 sum = 0;
    std::vector<u16> stack{0};
    std::vector<bool> seen(65536);
    const RTBTree::Node* nodes = tree->GetNodes();
    while (!stack.empty()) {
        const u16 i = stack.back();
        stack.pop_back();
        if (seen[i]) __builtin_trap();  // the check lets no node be reached twice
        seen[i] = true;
        const RTBTree::Node& n = nodes[i];
        if ((n.mWord & 3) != 3) {
            for (u16 c : {n.mHigh, n.mLow})
                if (c != 0xFFFF) stack.push_back(c);
            continue;
        }
        const u32* tag = FromAddr<const u32>(u32(n.mHigh) | u32(n.mLow) << 16);
        const u8* strip = FromAddr<const u8>(tag[1]);
        for (u32 b = 0; b < (tag[0] & 0xFFFF) * 16; ++b) sum += strip[b];
        sum += tag[4];
    }
    return sum;
}

std::vector<u8> gImage;
volatile u32 gSink;

struct NullHandler : CWadRelocationHandler {
    void CollisionTree(void* tree) override {
        if (CheckCollisionTree(gImage.data(), u32(gImage.size()), tree))
            gSink = ReadTree(static_cast<const RTBTree*>(tree));
    }
    void Map(void*) override {}
    void StratWad(void*) override {}
    u32 SoundBank(void*) override { return 0; }
    void StratHeapSize(u32) override {}
};

// Everything lives in static storage: a refusal skips the frames below.
alignas(64) u8 gStorage[kWadPieceMargin + kWadPieceSize];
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
