// Strats for tests that drive them directly: a pool over one strat type of
// one strat WAD with its own heap, each strat laid out as a fresh strat at
// the origin, on the manager's update list in pool order.
#pragma once
#include <memory>

#include "dynamicmemorymanager.h"
#include "stratmgr.h"

class StratFixture {
public:
    explicit StratFixture(int count, u32 heapBytes = 1u << 20);
    ~StratFixture();
    StratFixture(const StratFixture&) = delete;
    StratFixture& operator=(const StratFixture&) = delete;

    CStrat& operator[](int i) { return mPool[i]; }
    // Puts the strat at p (previous position too) and rebuilds its draw matrix.
    void Place(CStrat& s, const MathLib::Vec3f& p);

    std::unique_ptr<u8[]> mHeapBytes;
    TDynamicMemoryManager* mHeap;
    CStratWad mWad{};
    CStratType mType{};
    CStratMgr mMgr;
    std::unique_ptr<CStrat[]> mPool;
    int mCount;

private:
    CStrat* mSavedPool;
    CStrat* (*mSavedPairs)[2];
    std::unique_ptr<CStrat*[][2]> mPairs;
};
