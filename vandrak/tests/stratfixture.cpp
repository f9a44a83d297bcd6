#include "stratfixture.h"

using MathLib::Vec3f;
using MathLib::Vec4f;

StratFixture::StratFixture(int count, u32 heapBytes)
    : mHeapBytes(new u8[heapBytes + 16]), mPool(new CStrat[count]), mCount(count) {
    u8* base = mHeapBytes.get() + ((16 - ToAddr(mHeapBytes.get()) % 16) % 16);
    mHeap = TDynamicMemoryManager::Create(base, heapBytes);
    mWad.mHeap = ToAddr(mHeap);
    mType.mWad = ToAddr(&mWad);
    // The manager's pool and pair array, unless it brings its own.
    mSavedPool = mMgr.mPool;
    mSavedPairs = mMgr.mPairs;
    if (!mMgr.mPool) mMgr.mPool = mPool.get();
    if (!mMgr.mPairs) {
        mPairs.reset(new CStrat*[CStratMgr::kPairCount][2]);
        mMgr.mPairs = mPairs.get();
    }
    for (int i = 0; i < count; ++i) {
        CStrat& s = mPool[i];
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
        s.mTriggers = nullptr;
        s.mPos.ang[0] = s.mPos.ang[1] = s.mPos.ang[2] = 0.0f;
        s.mPos.quat = MathLib::Quat{0, 0, 0, 1};
        Place(s, Vec3f(0, 0, 0));
        s.mPrevStrat = i ? &mPool[i - 1] : nullptr;
        s.mNextStrat = i + 1 < count ? &mPool[i + 1] : nullptr;
    }
    mMgr.mHead = count ? &mPool[0] : nullptr;
    mMgr.mTail = count ? &mPool[count - 1] : nullptr;
}

StratFixture::~StratFixture() {
    for (int i = 0; i < mCount; ++i) {
        mPool[i].FreeCollisionMesh();
        mPool[i].mBoneMatrices = nullptr;
    }
    mMgr.mHead = mMgr.mTail = nullptr;
    mMgr.mPool = mSavedPool;
    mMgr.mPairs = mSavedPairs;
}

void StratFixture::Place(CStrat& s, const Vec3f& p) {
    s.mPos.pos = Vec4f(p, 1.0f);
    s.mOldPos = s.mPos;
    s.GetDrawMatrix(s.mMatrix, s.mPos);
}
