/*
 * Builds CStrat objects and model blocks by hand, so that tests can drive strat code directly. The
 * fixture sets up a heap in its own byte buffer, takes the first strats out of its manager's pool
 * and links them into the update list; its destructor undoes this while the manager and the buffer
 * still exist. The free functions lay out models and wrappers in a heap the caller passes in, and
 * leave freeing them to the caller. References between these objects are mostly stored as
 * addresses made by ToAddr, so the blocks and the fixture must stay where they are.
 */
#include "stratpool.h"

#include <cstring>

#include "Ps2/models.h"
#include "streammanager.h"
#include "texture.h"

const u32 StratFixture::kHandler[1] = {0};

using MathLib::Vec3f;
using MathLib::Vec4f;

// The count must not exceed the manager's pool, and the heap must have room for kTriggers triggers
// per strat, since the allocations are used unchecked.
StratFixture::StratFixture(int count, u32 heapBytes) : mHeapBytes(new u8[heapBytes + 16]), mCount(count) {
    // Rounds up to a 16-byte boundary: an address ending in 8 skips 8 bytes, an aligned one none.
    // At most 15 bytes are skipped, which the 16 extra bytes cover.
    u8* base = mHeapBytes.get() + ((16 - ToAddr(mHeapBytes.get()) % 16) % 16);
    mHeap = TDynamicMemoryManager::Create(base, heapBytes);
    // A strat reaches this heap through its type and the type's WAD.
    mWad.mHeap = ToAddr(mHeap);
    mType.mWad = ToAddr(&mWad);
    mType.mTriggerCount = kTriggers;
    // The fixture's strats leave the free list.
    CStrat** link = &mMgr.mFreeStrats;
    // After an unlink the link stays put, because it now leads to a strat not yet tested; it
    // advances only past strats that remain free.
    while (*link) {
        if (*link - mMgr.mPool < count)
            *link = (*link)->mNextStrat;
        else
            link = &(*link)->mNextStrat;
    }
    for (int i = 0; i < count; ++i) {
        CStrat& s = (*this)[i];
        s.mType = &mType;
        s.mMgr = &mMgr;
        s.mStratFlags = 0;
        s.mGroupMask = s.mTouchMask = s.mReboundMask = 0;
        s.mRebound = Vec3f(0, 0, 0);
        s.mReboundCount = 0;
        s.mCollRadius = 0.25f;
        s.mCollOffset = Vec4f(0, 0, 0, 1);
        s.mCollFlags = 0x80;
        s.mCollAgainstFlags = 0x81;
        s.mWallCollider = nullptr;
        s.mCollObj = nullptr;
        s.mCollBones = nullptr;
        s.mGroundHit = s.mWallHit = s.mSurfaceMask = 0;
        s.mGroundHeight = 0.0f;
        s.mGroundStrat = s.mWallStrat = nullptr;
        s.mGroundNormal = s.mWallNormal = s.mWallPoint = Vec3f(0, 0, 0);
        s.mShadow = nullptr;
        s.mSkyDome = nullptr;
        s.mSkelTemplate = nullptr;
        s.mSkeleton = nullptr;
        s.mController = nullptr;
        s.mRootMotion = Vec4f(0, 0, 0, 0);
        s.mRootMotionYRot = 0.0f;
        s.mMessages = nullptr;
        s.mTriggers = static_cast<CTrigger*>(mHeap->Allocate(kTriggers * sizeof(CTrigger), false));
        for (int k = 0; k < kTriggers; ++k) s.mTriggers[k] = CTrigger{};
        s.mWait = 0;
        s.mPos.ang[0] = s.mPos.ang[1] = s.mPos.ang[2] = 0.0f;
        s.mPos.quat = MathLib::Quat{0, 0, 0, 1};
        // Place copies the whole of mPos into mOldPos and builds the matrix from it, so the angles
        // and quaternion have to be set first.
        Place(s, Vec3f(0, 0, 0));
        // With a count of 3, strat 1 points back to 0 and on to 2, and the outer links are null.
        s.mPrevStrat = i ? &(*this)[i - 1] : nullptr;
        s.mNextStrat = i + 1 < count ? &(*this)[i + 1] : nullptr;
    }
    mMgr.mHead = count ? &(*this)[0] : nullptr;
    mMgr.mTail = count ? &(*this)[count - 1] : nullptr;
}

StratFixture::~StratFixture() {
    // Their heap goes with the fixture: only what lies outside it is let go.
    for (int i = 0; i < mCount; ++i) {
        CStrat& s = (*this)[i];
        s.FreeCollisionMesh();
        while (s.mMessages) s.mMessages = mMgr.FreeMessage(s.mMessages);
        s.mBoneMatrices = nullptr;
        // Each strat is pushed on the front, so three strats end up on the free list as 2, 1, 0.
        s.mNextStrat = mMgr.mFreeStrats;
        mMgr.mFreeStrats = &s;
    }
    mMgr.mHead = mMgr.mTail = nullptr;
}

void StratFixture::Place(CStrat& s, const Vec3f& p) {
    s.mPos.pos = Vec4f(p, 1.0f);
    s.mOldPos = s.mPos;
    s.GetDrawMatrix(s.mMatrix, s.mPos);
}

std::vector<i32> StratFixture::Messages(const CStrat& s) {
    std::vector<i32> kinds;
    // Only reads the queue; a strat without messages gives an empty vector.
    for (const CMessage* m = s.mMessages; m; m = m->mNext) kinds.push_back(m->mKind);
    return kinds;
}

model* HandModel(TDynamicMemoryManager* heap, u32 flags) {
    constexpr u32 kBytes = 96;
    auto* m = static_cast<model*>(heap->Allocate(kBytes, false));
    std::memset(static_cast<void*>(m), 0, kBytes);
    m->mSphere = MathLib::Vec4f(1, 2, 3, 4);
    // First and end coincide at offset 64, which makes the record range empty.
    m->mFirst = m->mEndOpaque = m->mEnd = ToAddr(m) + 64;
    m->mFlags = flags;
    m->mSize = kBytes;
    return m;
}

model* HandMaterialModel(TDynamicMemoryManager* heap) {
    // The model 0, records 64, overrides 128, active materials 144, named
    // records 208, their pointers 304, names 320, composition 416, layers
    // 480, instance 576, animation 592.
    constexpr u32 kBytes = 608;
    u8* b = static_cast<u8*>(heap->Allocate(kBytes, false));
    std::memset(b, 0, kBytes);
    auto at = [b](u32 offset) { return ToAddr(b + offset); };
    auto* m = reinterpret_cast<model*>(b);
    m->mSphere = Vec4f(1, 2, 3, 4);
    m->mFirst = at(64), m->mEndOpaque = m->mEnd = at(128);
    m->mMaxDistance = 1e30f;
    m->mSize = kBytes;
    m->mOverrides = at(128);
    auto* recs = reinterpret_cast<TMaterialRecord*>(b + 64);
    auto* o = reinterpret_cast<TMaterialOverrides*>(b + 128);
    *o = {2, 3, at(144), at(304), at(320)};
    auto* active = reinterpret_cast<material*>(b + 144);
    auto* named = reinterpret_cast<material*>(b + 208);
    auto* pointers = reinterpret_cast<u32*>(b + 304);
    auto* names = reinterpret_cast<string32*>(b + 320);
    auto* comp = reinterpret_cast<TTextureComposition*>(b + 416);
    auto* layers = reinterpret_cast<TCompositionLayer*>(b + 480);
    auto* inst = reinterpret_cast<TTextureAnimationInstance*>(b + 576);
    auto* anim = reinterpret_cast<TTextureAnimation*>(b + 592);
    const char* text[3] = {"Skin", "Glow", "Gold"};
    // The index ties the three tables together: "Gold" is names[2], pointers[2] and named[2].
    for (u32 i = 0; i < 3; ++i) {
        names[i].Set(text[i]);
        pointers[i] = ToAddr(&named[i]);
    }
    const u8 skin[8] = {10, 20, 30, 40, 1, 2, 3, 4}, gold[4] = {200, 150, 100, 128};
    // Eight bytes fill the self-illumination along with the colour. The other materials get four,
    // so theirs stays zero from the memset.
    std::memcpy(active[0].mColour, skin, 8);
    active[0].mTexture = ToAddr(comp);
    std::memset(active[1].mColour, 128, 4);
    // These are copies, so the active materials must be complete by now; named[0] shares the
    // composition with active[0].
    named[0] = active[0], named[1] = active[1];
    std::memcpy(named[2].mColour, gold, 4);
    named[2].mTexture = ToAddr(inst);
    for (u32 i = 0; i < 2; ++i) {
        recs[i].mMaterial = ToAddr(&active[i]);
        recs[i].mBone = -1;
        recs[i].mMaxDistance = 1e30f;
    }
    // No constructor runs on this raw block, so the table address is stored by hand, as for the
    // instance below.
    comp->mVtbl = ToAddr(&TTextureComposition::kVtbl);
    comp->mLayerCount = 2;
    comp->mLayers = ToAddr(layers);
    comp->mWidth = comp->mHeight = 64;
    layers[0].mU = 0.1f, layers[0].mV = 0.2f, layers[0].mRotationRate = 0.5f, layers[0].mUOffset = 0.5f;
    std::memset(layers[0].mColour, 128, 4);
    std::memset(layers[1].mColour, 128, 4);
    layers[1].mTexture = ToAddr(inst);
    inst->mVtbl = ToAddr(&TTextureAnimationInstance::kVtbl);
    inst->mStartTime = 1.0f;
    inst->mAnimation = ToAddr(anim);
    anim->mFrameCount = 4;
    return m;
}

CStratModelWrapper Wrap(const void* m, const void* second) {
    return {m ? ToAddr(m) : 0u, second ? ToAddr(second) : 0u};
}

CStratModelWrapper* NewWrap(TDynamicMemoryManager* heap, const void* m, const void* second) {
    auto* w = static_cast<CStratModelWrapper*>(heap->Allocate(sizeof(CStratModelWrapper), false));
    *w = Wrap(m, second);
    return w;
}
