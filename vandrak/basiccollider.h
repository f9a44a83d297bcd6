// A strat's ready-made collision body: a collision object whose sphere set
// holds one or two spheres around the strat's origin, with the strat as user
// pointer. The strat moves it with SetXForm and asks the world for its
// contacts; it is not filed in the manager.
#pragma once
#include "collidemgr.h"

class TDynamicMemoryManager;

class CBasicCollider : public CollisionMgrObj {
public:
    static constexpr int MAX_SPHERES = 2;

    CBasicCollider(TDynamicMemoryManager* heap, float radius, void* user, unsigned short group,
                   int receiveBits);
    CBasicCollider(const CBasicCollider&) = delete;
    CBasicCollider& operator=(const CBasicCollider&) = delete;

    // Sphere n (0 or 1; other indices are ignored). An inner radius never
    // shrinks the sphere; a radius lowers the inner radius with it. A zero
    // for the last sphere removes it.
    void SetInnerRadius(int n, float r);
    void SetRadius(int n, float r);
    void SetOffset(int n, const MathLib::Vec4f& offset);
    void SetReceiveObjType(int receiveBits);

    const STree& Spheres() const { return mSphereSet; }
    float InnerRadius(int n) const { return mInner[n]; }
    const CMgrObjType& ColliderType() const { return mColType; }

private:
    void Changed();

    CMgrObjType mColType;
    STree mSphereSet;
    STreeNode mNodeStore[MAX_SPHERES];
    float mInner[MAX_SPHERES];
};
