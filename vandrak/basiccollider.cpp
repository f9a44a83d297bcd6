/*
 * Keeps a collision object's sphere set in step with the one or two spheres stored in the collider
 * itself. The set's count says how many of them, from the first, are in use. Setters edit a sphere
 * or the count, and Changed then recomputes the bounding sphere before the object is initialised
 * again from the set.
 */
#include "basiccollider.h"

using namespace MathLib;

CBasicCollider::CBasicCollider(TDynamicMemoryManager* /*heap*/, float radius, void* user,
                               unsigned short group, int receiveBits)
    : CollisionMgrObj(nullptr, nullptr, CMgrObjType{0, 0, 0}, nullptr, nullptr, 0, nullptr),
      mColType{0, u8(receiveBits & 0xFF), group},
      mSphereSet{mNodeStore, 1, {}},
      mNodeStore{STreeNode({0, 0, 0, 1}, radius, nullptr), STreeNode({0, 0, 0, 1}, 0.0f, nullptr)},
      mInner{radius, 0.0f} {
    mSphereSet.CalcMinBSphere();
    // The base is constructed before the set and its nodes exist, so it starts with nulls and gets
    // the set here, once its bound is known.
    Create(nullptr, &mSphereSet, mColType, nullptr, user, 0, nullptr);
}

void CBasicCollider::Changed() {
    mSphereSet.CalcMinBSphere();
    ReInitObject(nullptr, &mSphereSet, nullptr, mColType, nullptr);
}

void CBasicCollider::SetInnerRadius(int n, float r) {
    if (n < 0 || n >= MAX_SPHERES) return;
    mInner[n] = r;
    if (r == 0.0f) {
        if (mSphereSet.mCount == n + 1) mSphereSet.mCount = n;
        return;
    }
    // A sphere outside the count takes r even if its stored radius is larger, as that value is
    // left over.
    if (mSphereSet.mCount <= n || mNodeStore[n].mR < r) {
        mNodeStore[n] = STreeNode(mNodeStore[n].mCentre, r, nullptr);
        if (mSphereSet.mCount < n + 1) mSphereSet.mCount = n + 1;
    }
    Changed();
}

void CBasicCollider::SetRadius(int n, float r) {
    if (n < 0 || n >= MAX_SPHERES) return;
    if (r < mInner[n]) mInner[n] = r;
    // The count covers a prefix, so only the last sphere can go: zero for sphere 0 of two leaves
    // it with radius 0.
    if (r == 0.0f && mSphereSet.mCount == n + 1) {
        mSphereSet.mCount = n;
    } else {
        mNodeStore[n] = STreeNode(mNodeStore[n].mCentre, r, nullptr);
        if (mSphereSet.mCount < n + 1) mSphereSet.mCount = n + 1;
    }
    Changed();
}

void CBasicCollider::SetOffset(int n, const Vec4f& offset) {
    if (n < 0 || n >= MAX_SPHERES) return;
    mNodeStore[n].mCentre = offset;
    Changed();
}

void CBasicCollider::SetReceiveObjType(int receiveBits) {
    mColType.mReceive = u8(receiveBits & 0xFF);
    Changed();
}
