#include "stratpool.h"

#include <cstring>

#include "Ps2/models.h"

const u32 StratFixture::kHandler[1] = {0};

using MathLib::Vec3f;
using MathLib::Vec4f;

StratFixture::StratFixture(int count, u32 heapBytes) : mHeapBytes(new u8[heapBytes + 16]), mCount(count) {
    u8* base = mHeapBytes.get() + ((16 - ToAddr(mHeapBytes.get()) % 16) % 16);
    mHeap = TDynamicMemoryManager::Create(base, heapBytes);
    mWad.mHeap = ToAddr(mHeap);
    mType.mWad = ToAddr(&mWad);
    mType.mTriggerCount = kTriggers;
    // The fixture's strats leave the free list.
    CStrat** link = &mMgr.mFreeStrats;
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
        Place(s, Vec3f(0, 0, 0));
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
    for (const CMessage* m = s.mMessages; m; m = m->mNext) kinds.push_back(m->mKind);
    return kinds;
}

model* HandModel(TDynamicMemoryManager* heap, u32 flags) {
    constexpr u32 kBytes = 96;
    auto* m = static_cast<model*>(heap->Allocate(kBytes, false));
    std::memset(static_cast<void*>(m), 0, kBytes);
    m->mSphere = MathLib::Vec4f(1, 2, 3, 4);
    m->mFirst = m->mEndOpaque = m->mEnd = ToAddr(m) + 64;
    m->mFlags = flags;
    m->mSize = kBytes;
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
