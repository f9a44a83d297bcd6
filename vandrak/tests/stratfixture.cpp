/*
 * Builds a strat WAD in ordinary memory for a test and puts a strat manager in the game's globals
 * while the test runs. Load assembles the source and passes the result to LayOutStratWad, which
 * relocates it and makes the strat heap behind the image; CheckStratWad must pass before LinkVM
 * runs. Start and Frame then drive the manager. Both fixture classes put back the globals they
 * found, so nested ones must end in reverse order.
 */
#include "stratfixture.h"

#include <strings.h>

#include <algorithm>

#include <cstring>

#include "base/align.h"
#include "Ps2/filesystem.h"
#include "dynamicmemorymanager.h"
#include "gamedata.h"
#include "ps2/cdvd.h"
#include "stratasm.h"
#include "wadfile.h"

namespace {

class Handler : public CWadRelocationHandler {
public:
    void CollisionTree(void*) override {}
    void Map(void*) override {}
    void StratWad(void* w) override { wad = static_cast<CStratWad*>(w); }
    u32 SoundBank(void*) override { return 0; }
    void StratHeapSize(u32 size) override { heap = size; }
    CStratWad* wad = nullptr;
    u32 heap = 0;
};

}  // namespace

CStratWad* LayOutStratWad(const mkwad::WadContents& c, std::vector<u8>& memory, u8** image, u32* imageSize) {
    Handler h;
    // The heap size comes with the relocation words: room for the largest
    // that they may name.
    u32 room = 256;
    // The scan goes word by word, not entry by entry, so a chance match can only make the room
    // larger. The last word is not taken as a marker, since no size follows it.
    for (size_t i = 0; i + 1 < c.reloc.size(); ++i)
        if (c.reloc[i] == kRelocStratHeapSize) room = std::max(room, c.reloc[i + 1]);
    const u32 rounded = AlignUp(u32(c.image.size()), 16);
    memory.assign(rounded + room + 32, 0);
    // Uses at most 15 of the 32 spare bytes: an address with remainder 4 moves up 12, one with
    // remainder 0 stays.
    u8* base = memory.data() + ((16 - ToAddr(memory.data()) % 16) % 16);
    if (!c.image.empty()) std::memcpy(base, c.image.data(), c.image.size());
    WadRelocation r{base, u32(c.image.size()), c.reloc.data(), c.reloc.data() + c.reloc.size(), nullptr};
    u32 acc = 0;
    r.mTreeNodeAcc = &acc;
    while (!WadRelocate(r, h)) {}
    if (!h.wad) return nullptr;
    // A WAD that names no heap size still gets 256 bytes. The heap's address goes into the
    // record's first four bytes.
    u32 word = ToAddr(TDynamicMemoryManager::Create(base + rounded, std::clamp(h.heap, 256u, room)));
    std::memcpy(h.wad, &word, 4);
    *image = base;
    *imageSize = u32(c.image.size());
    return h.wad;
}

// The WAD lies in the world's own memory, not in a level heap: no level
// heap is in play while the world lives (a heap an earlier test left
// installed would make the VM refuse the WAD's arrays as outside it).
StratWorld::StratWorld()
    : mMgr(new CStratMgr), mSavedMgr(GameData.mStratMgr), mSavedHeap(GameData.mLevelHeap) {
    GameData.mStratMgr = mMgr;
    GameData.mLevelHeap = nullptr;
}

StratWorld::~StratWorld() {
    // The manager goes while mMemory, which holds the WAD, is still there: members are destroyed
    // after this body.
    delete mMgr;
    GameData.mStratMgr = mSavedMgr;
    GameData.mLevelHeap = mSavedHeap;
}

bool StratWorld::Load(const std::string& source) {
    mkwad::WadContents c;
    if (!stratasm::Assemble(source, &c, &error)) return false;
    u32 size = 0;
    mWad = LayOutStratWad(c, mMemory, &mImage, &size);
    if (!mWad) {
        error = "no strat wad";
        return false;
    }
    const char* why = nullptr;
    if (!CheckStratWad(mWad, mImage, size, &why)) {
        error = why;
        return false;
    }
    mWad->LinkVM();
    return true;
}

void StratWorld::Start() {
    std::srand(1);
    mWad->StartStrats();
}

void StratWorld::Frame() {
    mMgr->Update();
    ++GameData.mFrameCounter;
}

CStrat* StratWorld::Find(const char* type) {
    for (CStrat* s = mMgr->First(); s; s = s->mNextStrat)
        if (strcasecmp(s->mType->Name(), type) == 0) return s;
    return nullptr;
}

StreamedStrats::StreamedStrats()
    : mHeap(std::make_unique<CMemoryManager>(8 << 20)),
      mMgr(std::make_unique<CStratMgr>()),
      mSavedHeap(GameData.mLevelHeap),
      mSavedMgr(GameData.mStratMgr) {
    sceCdInit(SCECdINIT);
    sceCdMmode(SCECdMmodeDvd);
    InitFilesystem();
    GameData.mLevelHeap = mHeap.get();
    GameData.mStratMgr = mMgr.get();
}

StreamedStrats::~StreamedStrats() {
    GameData.mStratMgr = mSavedMgr;
    GameData.mLevelHeap = mSavedHeap;
}
