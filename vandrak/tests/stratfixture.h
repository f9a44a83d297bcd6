// A strat WAD assembled from text and laid out in memory as the WAD stream
// lays it out (relocated, its heap made, checked, linked), with a strat
// manager of its own installed as the game's. Tests, the benchmark and the
// fuzz target's seeds use it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "memorymanager.h"
#include "mkwad.h"
#include "strat.h"
#include "stratmgr.h"

class StratWorld {
public:
    StratWorld();
    ~StratWorld();
    StratWorld(const StratWorld&) = delete;
    StratWorld& operator=(const StratWorld&) = delete;

    // Assembles, lays out, checks and links the WAD; false (with the reason
    // in error) when the source or the check fails.
    bool Load(const std::string& source);
    // The WAD's strats, in record order.
    void Start();
    // One frame of the manager.
    void Frame();
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }

    CStratMgr& Mgr() { return *mMgr; }
    CStratWad* Wad() { return mWad; }
    // The strat of the first live strat of a type, or null.
    CStrat* Find(const char* type);
    MurlVar& World(int i) { return mMgr->mWorld[i]; }

    std::string error;

private:
    CStratMgr* mMgr;
    CStratMgr* mSavedMgr;
    CMemoryManager* mSavedHeap;
    std::vector<u8> mMemory;
    CStratWad* mWad = nullptr;
    u8* mImage = nullptr;
};

// Lays out an assembled WAD image in `memory` (16-byte aligned inside it,
// at *image): relocates its pointers, makes its strat heap after the image
// and answers the WAD record, or null when the contents hold none.
CStratWad* LayOutStratWad(const mkwad::WadContents& c, std::vector<u8>& memory, u8** image, u32* imageSize);

// For strat WADs streamed from the disc: the disc file layer started, and an
// 8 MB level heap and a strat manager installed as the game's, put back when
// it goes.
class StreamedStrats {
public:
    StreamedStrats();
    ~StreamedStrats();
    StreamedStrats(const StreamedStrats&) = delete;
    StreamedStrats& operator=(const StreamedStrats&) = delete;

    CMemoryManager* Heap() { return mHeap.get(); }
    CStratMgr* Mgr() { return mMgr.get(); }

private:
    std::unique_ptr<CMemoryManager> mHeap;
    std::unique_ptr<CStratMgr> mMgr;
    CMemoryManager* mSavedHeap;
    CStratMgr* mSavedMgr;
};
