// Strat collision: spheres of strats against each other (touch messages and
// rebound), a ray below the strat for the ground, a sphere set swept through
// the level for walls, and collision meshes that make a strat solid to other
// strats' rays and colliders.
#include <cmath>
#include <new>

#include "basiccollider.h"
#include "collidemgr.h"
#include "dynamicmemorymanager.h"
#include "skeleton.h"
#include "stratmgr.h"

using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

CMgrCollisionDatabase gCollisionTable;

namespace {

// The user value of a collision object owned by a strat (its user pointer).
constexpr int kStratOwned = 0x80;

// A move longer than this in one frame is taken back rather than swept.
constexpr float kMaxWallSweep = 25.0f;

// Contact closer than this gives no push.
constexpr float kReboundSlack = 0.015f;

CStrat* OwnerStrat(const CollisionMgrObj* o) {
    return o && (o->mUserValue & kStratOwned) ? static_cast<CStrat*>(o->mUser) : nullptr;
}

// The strat's number among the pool's (1 on): its rays and objects carry it
// so that the collision manager leaves the strat out of its own queries.
// Level geometry is group 0.
u16 StratId(const CStrat* s) {
    if (!s->mMgr || !s->mMgr->mPool) return 0xFFFF;
    return u16(s - s->mMgr->mPool + 1);
}

CMgrObjType MeshType(const CStrat* s) { return CMgrObjType{u8(s->mCollFlags), 0, StratId(s)}; }

// Collision offset x times the x row plus y times the y row plus z times the
// z row plus w times the translation row.
Vec3f CollisionCentre(const CStrat* s) {
    const Vec4f& o = s->mCollOffset;
    const Matrix& m = s->mMatrix;
    return (m.GetRow(0) * o.x + m.GetRow(1) * o.y + m.GetRow(2) * o.z + m.GetRow(3) * o.w).XYZ();
}

bool Interact(const CStrat* a, const CStrat* b) {
    return ((a->mTouchMask | a->mReboundMask) & b->mGroupMask) ||
           ((b->mTouchMask | b->mReboundMask) & a->mGroupMask);
}

}  // namespace

// ---- strat against strat ----

void CStratMgr::UpdateAndCheckStratCollisions() {
    mPairCount = 0;
    mPairsDirty = false;
    const u32 off = mWorld[kWCollisionOff].u;
    CStrat* candidates[kStratCount];
    int n = 0;
    for (CStrat* s = mHead; s; s = s->mNextStrat) {
        s->mStratFlags &= ~CStrat::kInCollisionPair;
        if (((s->mGroupMask | s->mTouchMask | s->mReboundMask) & ~off) &&
            (s->mStratFlags & CStrat::kStratCollision) && !(s->mStratFlags & CStrat::kDead) &&
            n < kStratCount)
            candidates[n++] = s;
    }
    for (int j = 1; j < n; ++j) {
        CStrat* b = candidates[j];
        for (int i = 0; i < j; ++i) {
            CStrat* a = candidates[i];
            if (!Interact(a, b)) continue;
            if (mPairCount >= kPairCount) return;
            mPairs[mPairCount][0] = b;
            mPairs[mPairCount][1] = a;
            ++mPairCount;
            a->mStratFlags |= CStrat::kInCollisionPair;
            b->mStratFlags |= CStrat::kInCollisionPair;
            CheckStratCollision(b, a);
        }
    }
}

void CStratMgr::CheckStratCollisions() {
    for (int i = 0; i < mPairCount; ++i) CheckStratCollision(mPairs[i][0], mPairs[i][1]);
}

void CStratMgr::CheckStratCollision(CStrat* a, CStrat* b) {
    constexpr u32 kOut = CStrat::kSuspended | CStrat::kDead;
    if ((a->mStratFlags & kOut) || (b->mStratFlags & kOut)) return;
    const float r = a->mCollRadius + b->mCollRadius;
    const Vec3f d = CollisionCentre(a) - CollisionCentre(b);
    if (!(std::fabs(d.x) < r) || !(std::fabs(d.y) < r) || !(std::fabs(d.z) < r)) return;
    const float dd = d.Dot(d);
    if (dd > r * r) return;

    Vec3f push(r, 0, 0);
    if (dd != 0.0f) {
        const float len = std::sqrt(dd);
        push = d * (std::fmax(r - len - kReboundSlack, 0.0f) / len);
    }
    const bool aRebounds = (a->mReboundMask & b->mGroupMask) != 0;
    const bool bRebounds = (b->mReboundMask & a->mGroupMask) != 0;
    if (aRebounds && bRebounds) {
        a->mRebound += push * 0.5f;
        b->mRebound -= push * 0.5f;
        ++a->mReboundCount;
        ++b->mReboundCount;
    } else if (aRebounds) {
        a->mRebound += push;
        ++a->mReboundCount;
    } else if (bRebounds) {
        b->mRebound -= push;
        ++b->mReboundCount;
    }
    if (a->mTouchMask & b->mGroupMask) a->CollideWithStrat(b);
    if (b->mTouchMask & a->mGroupMask) b->CollideWithStrat(a);
}

void CStrat::ApplyRebound() {
    if (mReboundCount == 0) return;
    // The average of x and z moves the strat; y stays summed for scripts.
    const float n = float(mReboundCount);
    mRebound.x /= n;
    mRebound.z /= n;
    mPos.pos.x += mRebound.x;
    mPos.pos.z += mRebound.z;
}

// ---- ground and walls ----

void CStrat::UpdateAfterStratCode() {
    mRebound = Vec3f(0, 0, 0);
    mReboundCount = 0;
    if (mStratFlags & kGroundCollision) DoGroundColl();
    if (mStratFlags & kWallCollision) DoWallColl();
}

void CStrat::DoGroundColl() {
    CMgr_RaycastJob job{};
    job.mStart = Vec3f(mPos.pos.x, mPos.pos.y + 1.0f, mPos.pos.z);
    job.mEnd = Vec3f(mPos.pos.x, mPos.pos.y - 1000.0f, mPos.pos.z);
    job.mType = CMgrObjType{0x20, u8(mCollAgainstFlags), StratId(this)};
    job.mSurfaceMask = u32(mSurfaceMask) << 8;
    job.mHitObject = nullptr;
    const unsigned ticket = colideMgr.SubmitRaycastJob(job);
    colideMgr.ProcessRaycastJobs();
    const CMgr_RaycastJob* hit = ticket ? colideMgr.GetRaycastResults(ticket) : nullptr;
    if (!hit || hit->mHitCount == 0) {
        mGroundHit = 0;
        mGroundStrat = nullptr;
        return;
    }
    mGroundHeight = hit->mHitPoint.y;
    mGroundNormal = hit->mHitNormal;
    mGroundHit = u8(hit->mHitSurface);
    mGroundStrat = OwnerStrat(hit->mHitObject);
}

void CStrat::DoWallColl() {
    if (!mWallCollider) return;
    const STreeNode& first = mWallCollider->Spheres().mNodes[0];
    const float R = first.mR;
    const float D = std::fmax(R - mWallCollider->InnerRadius(0), 0.0f);

    const Vec3f move = mPos.pos.XYZ() - mOldPos.pos.XYZ();
    const float L = move.Length();
    // A collider without radius sweeps in one step.
    int n = R > 0.0f ? MathLib::FloatToInt(2.0f * L / R + 1.0f) : 1;
    if (L > kMaxWallSweep) {
        mPos = mOldPos;
        n = 1;
    }
    const Vec3f step = (mPos.pos.XYZ() - mOldPos.pos.XYZ()) / float(n);

    MURL_POS probe = mPos;
    probe.pos = mOldPos.pos;
    Vec3f correction(0, 0, 0);
    float deepest = 0.0f;
    mWallStrat = nullptr;
    for (int i = 0; i < n; ++i) {
        probe.pos += Vec4f(step, 0.0f);
        Matrix m;
        GetMatrix(m, probe);
        mWallCollider->SetXForm(m);
        const int count = colideMgr.CollideSTreeWithWorld(&gCollisionTable, mWallCollider);
        Vec3f sum(0, 0, 0);
        int k = 0;
        for (int c = 0; c < count; ++c) {
            const CMgrCollision& hit = gCollisionTable.mRecords[c];
            const u16 surface = u16(hit.mWord >> 16);
            if ((surface >> 8) & mSurfaceMask) continue;
            if (!(hit.mDepth > 0.0f)) continue;
            sum += hit.mNormal * hit.mDepth;
            ++k;
            if (hit.mDepth > deepest) {
                deepest = hit.mDepth;
                mWallNormal = hit.mNormal;
                mWallPoint = hit.mPoint;
                mWallHit = u8(surface);
                mWallStrat = OwnerStrat(hit.mFirst);
            }
        }
        if (k == 0) continue;
        const Vec3f average = k == 1 ? sum : sum / float(k);
        mStratFlags |= kWallTouched;
        probe.pos += Vec4f(average, 0.0f);
        // The strat may keep D of its depth; pushes that cancel out keep it all.
        const float len = average.Length();
        if (len > 0.0f) correction += average - average * (D / len);
    }
    if (mStratFlags & kWallTouched) {
        if (correction.Dot(mWallNormal) > 0.0f) mPos.pos += Vec4f(correction, 0.0f);
    } else {
        mWallHit = 0;
    }
}

// ---- collision meshes and colliders ----

void CStrat::AddCollisionMesh(RTBTree* tree) {
    void* mem = Heap()->Allocate(sizeof(CollisionMgrObj), false);
    mCollObj =
        ::new (mem) CollisionMgrObj(tree, nullptr, MeshType(this), nullptr, this, kStratOwned, nullptr);
    mCollObj->SetXForm(mMatrix);
    mCollObj->UpdateBoundingSphere(mScale.w);
    colideMgr.AddObject(mCollObj, 3, -1);
}

void CStrat::FreeCollisionMesh() {
    if (!mCollObj) return;
    colideMgr.RemoveObject(mCollObj);
    mCollObj->~CollisionMgrObj();
    DOZU::FreeToOwningHeap(mCollObj);
    mCollObj = nullptr;
}

void CStrat::SetCollisionFlags(u16 flags) {
    mCollFlags = flags;
    if (mCollObj) mCollObj->ReInitObject(mCollObj->mTree, nullptr, nullptr, MeshType(this), nullptr);
}

void CStrat::SetCollisionAgainstFlags(u16 flags) {
    mCollAgainstFlags = flags;
    if (mWallCollider) mWallCollider->SetReceiveObjType(flags);
}

namespace {

// A new collider of the strat, from its WAD heap.
CBasicCollider* NewCollider(CStrat* s, float radius) {
    void* mem = s->Heap()->Allocate(sizeof(CBasicCollider), false);
    return ::new (mem) CBasicCollider(s->Heap(), radius, s, StratId(s), s->mCollAgainstFlags);
}

}  // namespace

void CStrat::SetWallCollisionRadius(int sphere, float radius) {
    if (!mWallCollider)
        mWallCollider = NewCollider(this, radius);
    else
        mWallCollider->SetInnerRadius(sphere, radius);
}

void CStrat::SetWallCollisionOuterRadius(int sphere, float radius) {
    if (!mWallCollider)
        mWallCollider = NewCollider(this, radius);
    else
        mWallCollider->SetRadius(sphere, radius);
}

void CStrat::SetWallCollisionOffset(int sphere, const Vec3f& offset) {
    if (mWallCollider) mWallCollider->SetOffset(sphere, Vec4f(offset, 1.0f));
}

// ---- collision bones ----

void CStrat::AddCollBone(const char* bone, float radius) {
    if (!mSkeleton || !mCollBones) return;
    const int index = mSkeleton->GetBoneIndex(bone);
    if (index < 0) return;
    const int n = mType->mCollBoneCount;
    for (int i = 0; i < n; ++i)
        if (mCollBones[i].mRadius != 0.0f && mCollBones[i].mBone == index) {
            mCollBones[i].mRadius = radius;
            return;
        }
    for (int i = 0; i < n; ++i)
        if (mCollBones[i].mRadius == 0.0f) {
            mCollBones[i] = {index, radius};
            return;
        }
}

void CStrat::RemoveCollBone(const char* bone) {
    if (!mSkeleton || !mCollBones) return;
    const int index = mSkeleton->GetBoneIndex(bone);
    for (int i = 0; i < mType->mCollBoneCount; ++i)
        if (mCollBones[i].mRadius != 0.0f && mCollBones[i].mBone == index) mCollBones[i].mRadius = 0.0f;
}

void CStrat::UpdateCollisionObject() {
    if (!mCollObj) return;
    mCollObj->SetXForm(mMatrix);
    mCollObj->UpdateBoundingSphere(mScale.w);
}

void CStrat::FreeWallCollider() {
    if (!mWallCollider) return;
    mWallCollider->~CBasicCollider();
    DOZU::FreeToOwningHeap(mWallCollider);
    mWallCollider = nullptr;
}
