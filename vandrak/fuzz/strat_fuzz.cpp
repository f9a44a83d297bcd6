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
#include "fuzz_support.h"
#include "gamedata.h"
#include "stratmgr.h"
#include "stratfixture.h"
#include "wadfile.h"

namespace {

constexpr u32 kMaxImage = 1u << 20;
constexpr u32 kMaxHeap = 256u << 10;

std::vector<u8> gMemory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugSink(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ps2::fuzz::Input in(data, size);
    const u32 imageSize = in.Word(), words = in.Word();
    if (imageSize > kMaxImage || imageSize > in.Left() || words > 65536) return 0;
    mkwad::WadContents c;
    c.image.assign(in.Here(), in.Here() + imageSize);
    in.Skip(imageSize);
    c.reloc.resize(words);
    for (u32& w : c.reloc) w = in.Word();
    // The heap as the loader's would give at most.
    for (size_t i = 0; i + 1 < c.reloc.size(); ++i)
        if (c.reloc[i] == kRelocStratHeapSize) c.reloc[i + 1] = std::clamp(c.reloc[i + 1], 1024u, kMaxHeap);
    auto mgr = std::make_unique<CStratMgr>();
    GameData.mStratMgr = mgr.get();
    ps2::fuzz::SurvivesExit([&] {
        u8* image = nullptr;
        u32 size = 0;
        CStratWad* wad = LayOutStratWad(c, gMemory, &image, &size);
        if (!wad || !CheckStratWad(wad, image, size, nullptr)) return;
        wad->mMap = 0;
        wad->mSection = 0;
        wad->LinkVM();
        wad->StartStrats();
    });
    mgr.reset();
    GameData.mStratMgr = nullptr;
    return 0;
}
