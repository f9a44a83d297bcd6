// Strats for tests that drive them directly: the first strats of a
// manager's pool, of one strat type of one strat WAD with its own heap, each
// laid out as a fresh strat at the origin, on the manager's update list in
// pool order.
#pragma once
#include <memory>
#include <vector>

#include "dynamicmemorymanager.h"
#include "stratmgr.h"

class StratFixture {
public:
    explicit StratFixture(int count, u32 heapBytes = 1u << 20);
    ~StratFixture();
    StratFixture(const StratFixture&) = delete;
    StratFixture& operator=(const StratFixture&) = delete;

    CStrat& operator[](int i) { return mMgr.mPool[i]; }
    // Puts the strat at p (previous position too) and rebuilds its draw matrix.
    void Place(CStrat& s, const MathLib::Vec3f& p);
    // The kinds of the strat's queued messages, in queue order.
    static std::vector<i32> Messages(const CStrat& s);

    // Trigger slots of every strat, and a handler for them.
    static constexpr int kTriggers = 4;
    static const u32 kHandler[1];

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

class model;
// A WAD model without records from the heap (96 bytes, so that it can be
// copied), bounding sphere (1, 2, 3, 4), with the given flags.
model* HandModel(TDynamicMemoryManager* heap, u32 flags);
// A model with changeable materials in one block from the heap (so that it
// can be copied): two drawn records on the active materials "Skin" (colour
// 10, 20, 30, 40, self-illumination 1, 2, 3, 4, a composed texture of two
// layers: the first with rates 0.1, 0.2 and 0.5 and u offset 0.5, the
// second an animation instance of 4 frames started at 1.0) and
// "Glow" (no texture), and the further named record "Gold" (colour 200,
// 150, 100, 128, the animation instance as its texture). The composition
// and the instance lie in the block.
model* HandMaterialModel(TDynamicMemoryManager* heap);
// A model wrapper of the two pointers (either may be null).
CStratModelWrapper Wrap(const void* m, const void* second);
// The same wrapper placed in the heap, for a script to be handed.
CStratModelWrapper* NewWrap(TDynamicMemoryManager* heap, const void* m, const void* second);
