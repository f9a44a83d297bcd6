// Regions and waypoints. Stand-in.
#include "stratregion.h"

bool CStratRegion::Inside(const MathLib::Vec3f&) const { return false; }
bool CStratRegion::LineInside(const MathLib::Vec3f&, const MathLib::Vec3f&) const { return false; }
void CStratRegion::ForceInside(MathLib::Vec3f&) const {}
void CStratRegion::ForceInside(const MathLib::Vec3f&, MathLib::Vec3f&) const {}
float CStratRegion::Distance(const MathLib::Vec3f&) const { return 0.0f; }
bool CStratRegion::Near(const MathLib::Vec3f&, float) const { return false; }
void CStratRegion::GetRandomPos(MathLib::Vec3f&) const {}
CWayPoint* CWayPoint::GetFirst() {
    CWayPoint* w = this;
    while (CWayPoint* p = w->Prev()) w = p;
    return w;
}
CWayPoint* CWayPoint::GetLast() {
    CWayPoint* w = this;
    while (CWayPoint* n = w->Next()) w = n;
    return w;
}
