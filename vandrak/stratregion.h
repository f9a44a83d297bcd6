// Regions and waypoints of a strat WAD, read in place (console addresses).
// A region is an area that scripts test positions against; a waypoint is a
// node of a doubly linked chain of positions.
#pragma once
#include <cstddef>

#include "MathLib.h"
#include "ps2/addr.h"
#include "types.h"

class CStratRegion {
public:
    bool Inside(const MathLib::Vec3f& p) const;
    bool LineInside(const MathLib::Vec3f& from, const MathLib::Vec3f& to) const;
    void ForceInside(MathLib::Vec3f& p) const;
    void ForceInside(const MathLib::Vec3f& from, MathLib::Vec3f& p) const;
    float Distance(const MathLib::Vec3f& p) const;
    bool Near(const MathLib::Vec3f& p, float range) const;
    void GetRandomPos(MathLib::Vec3f& p) const;

    u16 mType;
    u16 mPointCount;
    u32 mPoints;  // MathLib::Vec3f[mPointCount]
    MathLib::Vec3f mMin, mMax;
};
static_assert(sizeof(CStratRegion) == 32);

class CWayPoint {
public:
    CWayPoint* Prev() const { return mPrev ? FromAddr<CWayPoint>(mPrev) : nullptr; }
    CWayPoint* Next() const { return mNext ? FromAddr<CWayPoint>(mNext) : nullptr; }
    CWayPoint* GetFirst();
    CWayPoint* GetLast();

    u32 mPrev;  // CWayPoint*, 0 at the first
    u32 mNext;  // CWayPoint*, 0 at the last
    MathLib::Vec3f mPos;
    MathLib::Vec3f mRot;  // about x, y, z; 4096 to a turn
    u32 mData[8];         // script slots
};
static_assert(sizeof(CWayPoint) == 64);
static_assert(offsetof(CWayPoint, mPos) == 8 && offsetof(CWayPoint, mRot) == 20 &&
              offsetof(CWayPoint, mData) == 32);
