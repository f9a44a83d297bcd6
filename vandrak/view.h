// Views: one camera drawing into one render target. Begin derives the cones,
// the depth row and the depth buckets the object drawers read; End draws the
// deferred objects back to front.
#pragma once
#include "MathLib.h"
#include "types.h"

class TRenderer;
class TBufferSet;
class TCamera;
class baseobjbase;

// Four planes, stored transposed for one 4x4 product per sphere.
struct alignas(16) viewconecomponents {
    enum : int { kOutside = 0, kClip = 1, kInside = 2 };

    // 0 when the sphere (centre, radius w) is entirely outside a plane, else 2.
    int ClassifyIn(const MathLib::Vec4f& sphere) const;
    // 2 when entirely inside every plane, else 1.
    int ClassifyOut(const MathLib::Vec4f& sphere) const;

    MathLib::Vec4f mRows[4];  // x, y, z coefficients, then d, of planes 0-3
    MathLib::Vec4f mFar;
    u16 mMask;
};

struct alignas(16) TViewPlanes {
    MathLib::Vec4f mPlanes[9];
    u16 mCount;
    u16 mMask;
};

// The hook through which deferred objects are drawn (their virtual slot 2
// and defer link belong to the drawable objects).
struct TViewDeferHooks {
    void (*DeferredDraw)(baseobjbase* obj, TRenderer* r) = nullptr;
    baseobjbase* (*Next)(baseobjbase* obj) = nullptr;
};
extern TViewDeferHooks gViewDeferHooks;

class alignas(16) TView {
public:
    static constexpr int kBuckets = 256;
    enum : u32 { kOwnProjectionScale = 0x1 };

    TView();
    void Create(TBufferSet* target, TCamera* camera);
    void Begin(TRenderer* r);
    void Select(TRenderer* r);
    void End(TRenderer* r);
    // The bucket of a view depth.
    int BucketIndex(float depth) const;

    MathLib::Matrix mWorldToScreen;
    MathLib::Matrix mProjection;
    viewconecomponents mGuardCone;
    viewconecomponents mScreenCone;
    TViewPlanes mGuardPlanes;
    TViewPlanes mScreenPlanes;
    MathLib::Vec4f mDepthRow;
    MathLib::Vec4f mCameraPosition;
    float mFarDistance = 0.0f;
    float mProjectionScale = 0.0f;
    baseobjbase* mFirstPass = nullptr;
    baseobjbase** mBuckets = nullptr;
    baseobjbase** mBucketsEnd = nullptr;
    baseobjbase* mLastPass = nullptr;
    float mBucketScale = 0.0f, mBucketOffset = 0.0f;
    TBufferSet* mTarget = nullptr;
    TCamera* mCamera = nullptr;
    u32 mFlags = 0;
};
