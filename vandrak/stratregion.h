// Regions and waypoints of a strat WAD, used in place in the WAD image.
// A region is an area of the level that scripts test positions against,
// keep their strat inside, measure distance to and draw random positions
// from; a waypoint is one node of a doubly linked chain of positions.
#pragma once
#include <cstddef>

#include "MathLib.h"
#include "ps2/addr.h"
#include "types.h"

class CStratRegion {
public:
    enum Type : u16 {
        kFlatBox = 0,
        kBox = 1,
        kCircle = 2,
        kCylinder = 3,
        kSphere = 4,
        kFreeform = 5,
        kFreeformHeight = 6,
    };

    bool Inside(const MathLib::Vec3f& p) const;
    // Whether `to` is inside and, for the freeform types, the way from `from`
    // crosses no edge.
    bool LineInside(const MathLib::Vec3f& from, const MathLib::Vec3f& to) const;
    // Moves p into the region or onto its boundary; the freeform search
    // starts from p, or from `from` in the second form.
    void ForceInside(MathLib::Vec3f& p) const;
    void ForceInside(const MathLib::Vec3f& from, MathLib::Vec3f& p) const;
    // Distance to the region, 0 inside.
    float Distance(const MathLib::Vec3f& p) const;
    bool Near(const MathLib::Vec3f& p, float range) const;
    // A random position inside the region from rand(). A region with no
    // interior (or of no known type) gives its centre after a bounded number
    // of tries; for the types without height y is the caller's.
    void GetRandomPos(MathLib::Vec3f& p) const;

    void ForceInsideCircle(float& x, float& z) const;
    void ForceInsideSphere(MathLib::Vec3f& p) const;
    bool InsideFreeform2D(float x, float z) const;
    bool LineInsideFreeform(float x1, float z1, float x2, float z2) const;
    void ForceInsideFreeform(float ox, float oz, float& x, float& z) const;
    void ForceInsideFreeform(float& x, float& z) const { ForceInsideFreeform(x, z, x, z); }
    float FreeformDist(float x, float z) const;

    const MathLib::Vec3f* Points() const {
        return mPointCount ? FromAddr<const MathLib::Vec3f>(mPoints) : nullptr;
    }

    u16 mType;
    u16 mPointCount;
    u32 mPoints;  // const MathLib::Vec3f[mPointCount], polygon order; x and z used
    MathLib::Vec3f mMin;
    MathLib::Vec3f mMax;

private:
    float CentreX() const { return (mMin.x + mMax.x) * 0.5f; }
    float CentreZ() const { return (mMin.z + mMax.z) * 0.5f; }
    float Radius() const { return (mMax.x - mMin.x) * 0.5f; }
    MathLib::Vec3f Centre() const { return (mMin + mMax) * 0.5f; }
    bool InsideXZBox(float x, float z) const;
    bool InsideY(float y) const { return mMin.y <= y && y <= mMax.y; }
    // How far y lies outside [minY, maxY]; 0 inside.
    float ExcessY(float y) const;
    // The distance the flat box (or, with y, the box) measure gives.
    float BoxDistance(const MathLib::Vec3f& p, bool withY) const;
    void ClampY(MathLib::Vec3f& p) const;
    // The type's projection with (ox, oz) as the freeform origin.
    void ForceInsideFrom(float ox, float oz, MathLib::Vec3f& p) const;
    // Least squared XZ distance to a polygon point or edge foot; 1e11 when
    // there is none.
    float FreeformDistSq(float x, float z) const;
};
static_assert(sizeof(CStratRegion) == 32);
static_assert(offsetof(CStratRegion, mPoints) == 4 && offsetof(CStratRegion, mMin) == 8 &&
              offsetof(CStratRegion, mMax) == 20);

// One node of a waypoint chain. Links are console addresses (0 at the ends).
class CWayPoint {
public:
    CWayPoint* Prev() const { return mPrev ? FromAddr<CWayPoint>(mPrev) : nullptr; }
    CWayPoint* Next() const { return mNext ? FromAddr<CWayPoint>(mNext) : nullptr; }
    // The ends of the chain this node is in (the node itself at an end).
    CWayPoint* GetFirst();
    CWayPoint* GetLast();

    u32 mPrev;
    u32 mNext;
    MathLib::Vec3f mPos;
    MathLib::Vec3f mRot;  // about x, y and z, 1/4096 of a turn
    u32 mData[8];         // script slots
};
static_assert(sizeof(CWayPoint) == 64);
static_assert(offsetof(CWayPoint, mPos) == 8 && offsetof(CWayPoint, mRot) == 20 &&
              offsetof(CWayPoint, mData) == 32);
