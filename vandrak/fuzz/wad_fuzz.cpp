// Fuzz target: a WAD file loaded as the stream manager loads it: the header
// check, both compressed streams decoded piece by piece, then relocation of
// the image to its end, and a check and walk of each collision tree it
// carries. A refused file ends the program with exit(1), which the target
// survives. A map in the image goes through the load's bounds check, and a
// map that passes is read everywhere the drawing and lighting code read it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "collidemgr.h"
#include "debugprint.h"
#include "fuzz_support.h"
#include "Ps2/models.h"
#include "map.h"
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
    void Map(void* m) override { map = static_cast<TMap*>(m); }
    void StratWad(void*) override {}
    u32 SoundBank(void*) override { return 0; }
    void StratHeapSize(u32) override {}
    TMap* map = nullptr;
};

template <typename T>
void Touch(u32 at, u64 count = 1) {
    const u8* p = FromAddr<const u8>(at);
    for (u64 i = 0; i < count * sizeof(T); ++i) gSink = gSink + p[i];
}

void WalkOctree(const TMap& m, u32 w) {
    if (!w) return;
    if (w & 1) {
        const TLightOctreeLeaf* l = FromAddr<const TLightOctreeLeaf>(w & ~1u);
        for (u32 i = 0; i < l->mCount; ++i)
            Touch<TPointLight>(m.mPointLights +
                               u32(FromAddr<const u16>(l->mIndices)[i]) * u32(sizeof(TPointLight)));
        return;
    }
    for (u32 c : FromAddr<const TLightOctreeNode>(w)->mChildren) WalkOctree(m, c);
}

// Everything the map's drawing and lighting read.
void WalkMap(const TMap& m) {
    for (u32 i = 0; i < m.mRegionCount; ++i) {
        const TRegion& g = m.Regions()[i];
        for (u32 k = 0; k < std::max(g.mDrawCount, g.mNeighbourCount); ++k)
            Touch<TRegion>(ToAddr(g.ListEntry(int(k))));
        if (g.mStrats) Touch<baseobjrootnode>(g.mStrats);
        for (u32 k = 0; k < g.mMapModelCount; ++k) {
            const TMapModel& mm = FromAddr<const TMapModel>(g.mMapModels)[k];
            const model* md = FromAddr<const model>(mm.mModel);
            Touch<model>(mm.mModel);
            for (u32 r = md->mFirst; r < md->mEnd; r += sizeof(TMaterialRecord)) {
                Touch<TMaterialRecord>(r);
                Touch<material>(FromAddr<const TMaterialRecord>(r)->mMaterial);
            }
        }
    }
    Touch<TDirectionalLight>(m.mDirectionalLights, m.mDirectionalCount);
    Touch<TSpotLight>(m.mSpotLights, m.mSpotCount);
    WalkOctree(m, m.mOctree);
    if (m.mLuminosity) {
        const TLuminosityMap* l = FromAddr<const TLuminosityMap>(m.mLuminosity);
        if (l->mWidth > 0 && l->mHeight > 0) Touch<u8>(l->mValues, u64(l->mWidth) * u64(l->mHeight));
    }
}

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
        gHandler.map = nullptr;
        while (!WadRelocate(pass, gHandler)) {}
        if (gHandler.map && CheckMapImage(gHandler.map, gImage.data(), h.mImageSize)) WalkMap(*gHandler.map);
    });
    return 0;
}
