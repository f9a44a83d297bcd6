// Fuzz target: a strat WAD's data image and relocation words (as the WAD
// stream has them once decoded: image size, word count, image, words),
// relocated, put through the load's bounds check and, when it passes,
// linked and started: every spawn record, initial variable and handle
// fix-up read, strats spawned with frames from the WAD's heap. A refused
// WAD ends the program with exit(1), which the target survives.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "debugprint.h"
#include "dynamicmemorymanager.h"
#include "fuzz_support.h"
#include "gamedata.h"
#include "stratmgr.h"
#include "wadfile.h"

namespace {

constexpr u32 kMaxImage = 1u << 20;
constexpr u32 kMaxHeap = 256u << 10;

struct Handler : CWadRelocationHandler {
    void CollisionTree(void*) override {}
    void Map(void*) override {}
    void StratWad(void* w) override { wad = static_cast<CStratWad*>(w); }
    u32 SoundBank(void*) override { return 0; }
    void StratHeapSize(u32 size) override { heap = size; }
    CStratWad* wad = nullptr;
    u32 heap = 0;
};

alignas(16) u8 gImage[kMaxImage];
alignas(16) u8 gHeap[kMaxHeap];
std::vector<u32> gTable;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugSink(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ps2::fuzz::Input in(data, size);
    const u32 imageSize = in.Word(), words = in.Word();
    if (imageSize > kMaxImage || imageSize > in.Left() || words > 65536) return 0;
    std::memcpy(gImage, in.Here(), imageSize);
    in.Skip(imageSize);
    gTable.assign(words, 0);
    for (u32& w : gTable) w = in.Word();
    auto mgr = std::make_unique<CStratMgr>();
    GameData.mStratMgr = mgr.get();
    ps2::fuzz::SurvivesExit([&] {
        Handler h;
        u32 acc = 0;
        WadRelocation pass{gImage, imageSize, gTable.data(), gTable.data() + gTable.size(), &acc};
        while (!WadRelocate(pass, h)) {}
        if (!h.wad || !CheckStratWad(h.wad, gImage, imageSize, nullptr)) return;
        u32 word = ToAddr(TDynamicMemoryManager::Create(gHeap, std::clamp(h.heap, 1024u, kMaxHeap)));
        std::memcpy(h.wad, &word, 4);
        h.wad->mMap = 0;
        h.wad->mSection = 0;
        h.wad->LinkVM();
        h.wad->StartStrats();
    });
    mgr.reset();
    GameData.mStratMgr = nullptr;
    return 0;
}
