// Native commands that move, place and scale the strat, step it along its
// waypoint chain and test points against the chain and its region.
#include <algorithm>

#include "stratcom.h"
#include "stratmgr.h"
#include "stratregion.h"

using MathLib::Vec3f;
using MathLib::Vec4f;

namespace {

// A strat named by a script slot: a live strat of the pool, else null.
CStrat* MoveStratArg(CStrat* s, const MurlVar& v) { return s->mMgr->PoolElement(v.u); }

// Sine and cosine of an angle in 1/4096 of a turn through the sine table.
int SineIndex(float a) {
    // The factors cancel to a * 2: the table has 8192 entries to a turn while script angles have
    // 4096 units. An angle of 1024 gives index 2048, and -1024 gives -2048, which the mask wraps
    // to 6144, so negative angles and angles beyond a turn need no reducing first.
    const float twoPi = MathLib::gPI + MathLib::gPI;
    return MathLib::FloatToInt(a * (1.0f / 4096.0f) * twoPi * (8192.0f / twoPi)) & 0x1FFF;
}
float MoveSin(float a) { return MathLib::Sine_Table[SineIndex(a)]; }
// Cosine is the sine read a quarter turn (2048 entries) further on. The sum can pass 8191, so it
// has to be masked a second time.
float MoveCos(float a) { return MathLib::Sine_Table[(SineIndex(a) + 2048) & 0x1FFF]; }

// Moves the strat by d along one row of the matrix built from its current placement; the callers
// use row 0 for right, 1 for up and 2 for forward. The row is not normalised here, so d counts in
// units of its length. The fourth component is added as well, which means pos.w keeps its value
// only while the row ends in 0.
void MoveAlong(CStrat* s, int row, float d) {
    MathLib::Matrix m;
    s->GetMatrix(m, s->mPos);
    const Vec4f axis(m.m[row][0], m.m[row][1], m.m[row][2], m.m[row][3]);
    s->mPos.pos += axis * d;
}

// Moves level with the ground by heading alone: tilt and the quaternion play no part and y stays
// put. Heading 0 points along +z and 1024 along +x, so d = 10 at ang[1] = 1024 adds about 10 to x
// and about 0 to z.
void MoveXZ(CStrat* s, float d, float turn) {
    const float a = s->mPos.ang[1] + turn;
    s->mPos.pos.x += d * MoveSin(a);
    s->mPos.pos.z += d * MoveCos(a);
}

void SetScale(CStrat* s, float x, float y, float z) {
    s->mScale.x = x;
    s->mScale.y = y;
    s->mScale.z = z;
    // The dirty flag goes up before UpdateScale runs, so that call finds both the new scale and
    // the flag in place.
    s->mStratFlags |= CStrat::kDirtyScale;
    s->UpdateScale();
}

}  // namespace

void mrl_MoveForward(CStrat* s, const MurlVar* a) { MoveAlong(s, 2, a[0].f); }
void mrl_MoveBackward(CStrat* s, const MurlVar* a) { MoveAlong(s, 2, -a[0].f); }
void mrl_MoveRight(CStrat* s, const MurlVar* a) { MoveAlong(s, 0, a[0].f); }
void mrl_MoveLeft(CStrat* s, const MurlVar* a) { MoveAlong(s, 0, -a[0].f); }
void mrl_MoveUp(CStrat* s, const MurlVar* a) { MoveAlong(s, 1, a[0].f); }
void mrl_MoveDown(CStrat* s, const MurlVar* a) { MoveAlong(s, 1, -a[0].f); }
void mrl_MoveForwardXZ(CStrat* s, const MurlVar* a) { MoveXZ(s, a[0].f, 0.0f); }
void mrl_MoveBackwardXZ(CStrat* s, const MurlVar* a) { MoveXZ(s, -a[0].f, 0.0f); }
// 1024 is a quarter turn: at heading 0 the strat moves along +x. Moving left keeps the same turn
// and negates the distance.
void mrl_MoveRightXZ(CStrat* s, const MurlVar* a) { MoveXZ(s, a[0].f, 1024.0f); }
void mrl_MoveLeftXZ(CStrat* s, const MurlVar* a) { MoveXZ(s, -a[0].f, 1024.0f); }
void mrl_MoveUpY(CStrat* s, const MurlVar* a) { s->mPos.pos.y += a[0].f; }
void mrl_MoveDownY(CStrat* s, const MurlVar* a) { s->mPos.pos.y -= a[0].f; }

// The whole placement is copied, angles and quaternion included, so mrl_ResetPosition brings back
// the orientation of this moment as well as the place.
void mrl_SetPosition(CStrat* s, const MurlVar*) { s->mSpawnPos = s->mPos; }
void mrl_ResetPosition(CStrat* s, const MurlVar*) { s->mPos = s->mSpawnPos; }
void mrl_GetPlayerPos(CStrat* s, const MurlVar*) {
    // Takes over the player's orientation along with the position; mrl_GetCameraPos below copies
    // the position alone.
    if (CStrat* p = s->mMgr->Player()) s->mPos = p->mPos;
}
void mrl_GetStratPos(CStrat* s, const MurlVar* a) {
    if (CStrat* o = MoveStratArg(s, a[0])) s->mPos = o->mPos;
}
void mrl_GetParentPos(CStrat* s, const MurlVar*) {
    if (s->mParent) s->mPos = s->mParent->mPos;
}
void mrl_GetCameraPos(CStrat* s, const MurlVar*) {
    if (CStrat* c = s->mMgr->Camera()) s->mPos.pos = c->mPos.pos;
}
void mrl_GetWPPos(CStrat* s, const MurlVar*) {
    CWayPoint* w = s->mWayPoint;
    if (!w) return;
    // A waypoint holds three coordinates, so w is filled in as 1. Its rotation goes into the
    // angles and the quaternion is left untouched.
    s->mPos.pos = Vec4f(w->mPos, 1.0f);
    for (int i = 0; i < 3; ++i) s->mPos.ang[i] = w->mRot[i];
}
void mrl_GetBonePos(CStrat* s, const MurlVar*) { s->mPos.pos = s->mBonePos; }

void mrl_Scale(CStrat* s, const MurlVar* a) { SetScale(s, a[0].f, a[0].f, a[0].f); }
// The single-axis forms pass the other two factors back unchanged, so they too go through SetScale
// and its flag and update.
void mrl_ScaleX(CStrat* s, const MurlVar* a) { SetScale(s, a[0].f, s->mScale.y, s->mScale.z); }
void mrl_ScaleY(CStrat* s, const MurlVar* a) { SetScale(s, s->mScale.x, a[0].f, s->mScale.z); }
void mrl_ScaleZ(CStrat* s, const MurlVar* a) { SetScale(s, s->mScale.x, s->mScale.y, a[0].f); }
void mrl_ScaleV(CStrat* s, const MurlVar* a) { SetScale(s, a[0].f, a[1].f, a[2].f); }

// ---- waypoints ----

namespace {

// Walks of a chain stop after this many steps, whatever the links say.
constexpr int kMaxWalk = 4096;

// Treats the chain as a ring: after the last waypoint comes the first. The walks below rely on
// this to get back to the waypoint they started from, which is how they end. w must not be null.
CWayPoint* NextWP(CWayPoint* w) {
    CWayPoint* n = w->Next();
    return n ? n : w->GetFirst();
}
CWayPoint* PrevWP(CWayPoint* w) {
    CWayPoint* p = w->Prev();
    return p ? p : w->GetLast();
}

// The upright box that has a waypoint and its successor as opposite corners, in whichever order
// they lie. Corners (5, 0, 9) and (2, 4, 1) give x 2..5, y 0..4 and z 1..9. For the last waypoint
// the other corner is the first one of the chain. Points on a face count as inside.
struct PairBox {
    float x0, x1, y0, y1, z0, z1;
    explicit PairBox(CWayPoint* w) {
        const Vec3f a = w->mPos, b = NextWP(w)->mPos;
        x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
        y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
        z0 = std::min(a.z, b.z), z1 = std::max(a.z, b.z);
    }
    bool InsideXZ(float x, float z) const { return x0 <= x && x <= x1 && z0 <= z && z <= z1; }
    bool InsideY(float y) const { return y0 <= y && y <= y1; }
    // Moves the point to the nearest one in the box, seen from above. std::clamp needs its low
    // bound not above the high one, which the constructor's sorting ensures.
    void Clamp(float& x, float& z) const {
        x = std::clamp(x, x0, x1);
        z = std::clamp(z, z0, z1);
    }
};

// Tests just the pair that starts at the current waypoint. Without withY the height is ignored,
// which is why callers with two coordinates can pass 0 for y.
bool InsideBox(CStrat* s, const Vec3f& p, bool withY) {
    if (!s->mWayPoint) return false;
    PairBox b(s->mWayPoint);
    return b.InsideXZ(p.x, p.z) && (!withY || b.InsideY(p.y));
}

// Pairs (w, w+1), (w+2, w+3), ... from the current waypoint: true with the
// current waypoint at the pair whose box holds p, else it stays.
bool InsideAnyBox(CStrat* s, const Vec3f& p, bool withY) {
    CWayPoint* start = s->mWayPoint;
    if (!start) return false;
    CWayPoint* w = start;
    for (int n = 0; n < kMaxWalk; ++n) {
        PairBox b(w);
        if (b.InsideXZ(p.x, p.z) && (!withY || b.InsideY(p.y))) {
            s->mWayPoint = w;
            return true;
        }
        // Steps over both corners so that pairs don't share a waypoint. In a chain of four,
        // starting at the first tests (1,2) and (3,4), but starting at the second tests (2,3) and
        // (4,1). In a chain of three the walk goes round twice, testing (1,2), (3,1) and (2,3)
        // before it is back at the start.
        w = NextWP(NextWP(w));
        if (w == start) break;
    }
    return false;
}

// Twice the signed area of a triangle in the XZ plane. The sign tells on which side of the line
// through two corners the third one lies; 0 means they are in line.
float TriArea(float x0, float z0, float x1, float z1, float x2, float z2) {
    return x0 * z1 + x1 * z2 + x2 * z0 - x1 * z0 - x2 * z1 - x0 * z2;
}

// Even-odd test: a ray from the point toward +x flips inside at each edge it crosses, an edge
// running from the previous waypoint to this one. For the square (0,0), (4,0), (4,4), (0,4) and
// the point (2,2), the edge at x = 4 counts and the one at x = 0 does not, so one flip leaves it
// inside.
bool WPInsidePoly(CWayPoint* start, float px, float pz) {
    bool inside = false;
    CWayPoint* w = start;
    for (int n = 0; n < kMaxWalk; ++n) {
        const Vec3f b = w->mPos, a = PrevWP(w)->mPos;
        // Corners and edges that run level in z are answered here, before the crossing count,
        // which passes over level edges.
        if (b.x == px && b.z == pz) return true;
        if (a.z == pz && b.z == pz && std::min(a.x, b.x) <= px && px <= std::max(a.x, b.x)) return true;
        // An end with z equal to pz counts as not below. A corner exactly at the ray's height is
        // thus treated alike by both edges that meet there and isn't crossed twice when the
        // outline passes through it.
        if ((a.z < pz) != (b.z < pz)) {
            const Vec3f& lo = a.z < b.z ? a : b;
            const Vec3f& hi = a.z < b.z ? b : a;
            bool counted;
            // With both ends on one side of px the answer is plain. Otherwise the area of point,
            // lower end, upper end decides: it is positive when the edge passes on the +x side.
            // For the point (0,0) with ends (1,-1) and (1,1) it is 2, so the edge counts.
            if (a.x >= px && b.x >= px)
                counted = true;
            else if (a.x < px && b.x < px)
                counted = false;
            else
                counted = TriArea(px, pz, lo.x, lo.z, hi.x, hi.z) >= 0.0f;
            if (counted) inside = !inside;
        }
        w = NextWP(w);
        if (w == start) break;
    }
    return inside;
}

bool InsidePoly(CStrat* s, const Vec3f& p, bool withY) {
    CWayPoint* start = s->mWayPoint;
    if (!start) return false;
    // The height test uses the lowest and highest waypoint of the whole chain, ends included, so
    // the region is the outline drawn straight up between two level planes.
    if (withY) {
        float lo = start->mPos.y, hi = lo;
        CWayPoint* w = start;
        for (int n = 0; n < kMaxWalk; ++n) {
            lo = std::min(lo, w->mPos.y);
            hi = std::max(hi, w->mPos.y);
            w = NextWP(w);
            if (w == start) break;
        }
        if (p.y < lo || p.y > hi) return false;
    }
    return WPInsidePoly(start, p.x, p.z);
}

// The nearest (or furthest) waypoint of the chain by squared distance.
void PickWP(CStrat* s, bool nearest) {
    if (!s->mWayPoint) return;
    CWayPoint* first = s->mWayPoint->GetFirst();
    // The starting values bound the choice. A nearest waypoint must lie closer than 10000 units
    // (1e8 squared), and a furthest one must not coincide with the strat; if none qualifies, the
    // current waypoint stays.
    float best = nearest ? 1e8f : 0.0f;
    CWayPoint* w = first;
    for (int n = 0; n < kMaxWalk; ++n) {
        const Vec3f d = w->mPos - s->mPos.pos.XYZ();
        const float q = d.x * d.x + d.y * d.y + d.z * d.z;
        // Strict comparisons let the earlier waypoint win a tie. Changing mWayPoint during the
        // walk is harmless because the loop follows w and first.
        if (nearest ? q < best : q > best) {
            best = q;
            s->mWayPoint = w;
        }
        w = NextWP(w);
        if (w == first) break;
    }
}

Vec3f MovePos(const CStrat* s) { return s->mPos.pos.XYZ(); }
Vec3f VecArg(const MurlVar* a) { return {a[0].f, a[1].f, a[2].f}; }
void SetBool(MurlVar* r, bool b) { r->i = b ? 1 : 0; }
// A vector result fills three consecutive result slots, so r must have room for them.
void SetVec(MurlVar* r, const Vec3f& v) {
    r[0].f = v.x;
    r[1].f = v.y;
    r[2].f = v.z;
}

}  // namespace

void mrl_WPFirst(CStrat* s, const MurlVar*) {
    if (s->mWayPoint) s->mWayPoint = s->GetFirstWP();
}
void mrl_WPLast(CStrat* s, const MurlVar*) {
    if (s->mWayPoint) s->mWayPoint = s->GetLastWP();
}
void mrl_WPNext(CStrat* s, const MurlVar*) {
    if (s->mWayPoint) s->mWayPoint = NextWP(s->mWayPoint);
}
void mrl_WPPrev(CStrat* s, const MurlVar*) {
    if (s->mWayPoint) s->mWayPoint = PrevWP(s->mWayPoint);
}
// The sign of the count picks the direction, and at most one of the loops runs. Both wrap: in a
// chain of four, +3 from the third waypoint ends at the second. kMaxWalk does not apply here, so a
// large count costs that many steps.
void mrl_WPAdvance(CStrat* s, const MurlVar* a) {
    if (!s->mWayPoint) return;
    for (i32 n = a[0].i; n > 0; --n) s->mWayPoint = NextWP(s->mWayPoint);
    for (i32 n = a[0].i; n < 0; ++n) s->mWayPoint = PrevWP(s->mWayPoint);
}
void mrl_WPNearest(CStrat* s, const MurlVar*) { PickWP(s, true); }
void mrl_WPFurthest(CStrat* s, const MurlVar*) { PickWP(s, false); }
void mrl_WPForceInsideBoxXZ(CStrat* s, const MurlVar*) {
    // Clamp takes references, so this writes straight into the strat's position. Height and
    // current waypoint are kept.
    if (s->mWayPoint) PairBox(s->mWayPoint).Clamp(s->mPos.pos.x, s->mPos.pos.z);
}

void mrl_WPInsideBoxXZ(CStrat* s, MurlVar* r, const MurlVar* a) {
    // The script passes x and z alone, so a[1] is the z coordinate.
    SetBool(r, InsideBox(s, {a[0].f, 0.0f, a[1].f}, false));
}
void mrl_WPInsideBoxXZS(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* o = MoveStratArg(s, a[0]);
    // A slot that names no live strat answers 0 instead of being followed.
    SetBool(r, o && InsideBox(s, MovePos(o), false));
}
void mrl_WPInsideBox(CStrat* s, MurlVar* r, const MurlVar* a) { SetBool(r, InsideBox(s, VecArg(a), true)); }
void mrl_WPInsideBoxS(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* o = MoveStratArg(s, a[0]);
    SetBool(r, o && InsideBox(s, MovePos(o), true));
}
void mrl_WPPlayerInsideBoxXZ(CStrat* s, MurlVar* r, const MurlVar*) {
    CStrat* p = s->mMgr->Player();
    SetBool(r, p && InsideBox(s, MovePos(p), false));
}
void mrl_WPInsideAnyBoxXZ(CStrat* s, MurlVar* r, const MurlVar* a) {
    // Besides answering, a hit moves the strat's current waypoint to the pair found, and later
    // waypoint commands start from there.
    SetBool(r, InsideAnyBox(s, {a[0].f, 0.0f, a[1].f}, false));
}
void mrl_WPInsideAnyBox(CStrat* s, MurlVar* r, const MurlVar* a) {
    SetBool(r, InsideAnyBox(s, VecArg(a), true));
}
void mrl_WPInsideAnyBoxS(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* o = MoveStratArg(s, a[0]);
    SetBool(r, o && InsideAnyBox(s, MovePos(o), true));
}
void mrl_WPPlayerInsideAnyBoxXZ(CStrat* s, MurlVar* r, const MurlVar*) {
    CStrat* p = s->mMgr->Player();
    SetBool(r, p && InsideAnyBox(s, MovePos(p), false));
}
// Pulls the strat into the nearest pair box closer than a[0], seen from above. Position and
// waypoint are changed after the walk, so distances are measured from the original spot. A strat
// at (13,14) beside a box of 0..10 both ways has squared distance 9 + 16 = 25: range 6 (36) moves
// it to (10,10), range 5 (25) does not.
void mrl_WPForceInsideNearestBoxXZ(CStrat* s, MurlVar* r, const MurlVar* a) {
    CWayPoint* start = s->mWayPoint;
    SetBool(r, false);
    if (!start) return;
    const float x = s->mPos.pos.x, z = s->mPos.pos.z;
    float best = a[0].f * a[0].f, bx = x, bz = z;
    CWayPoint* kept = nullptr;
    CWayPoint* w = start;
    for (int n = 0; n < kMaxWalk; ++n) {
        PairBox b(w);
        // Already inside a box: that pair becomes current and the position stays, whatever nearer
        // candidate was noted before.
        if (b.InsideXZ(x, z)) {
            s->mWayPoint = w;
            SetBool(r, true);
            return;
        }
        float cx = x, cz = z;
        b.Clamp(cx, cz);
        const float q = (cx - x) * (cx - x) + (cz - z) * (cz - z);
        if (q < best) {
            best = q, bx = cx, bz = cz;
            kept = w;
        }
        w = NextWP(NextWP(w));
        if (w == start) break;
    }
    if (!kept) return;
    s->mPos.pos.x = bx;
    s->mPos.pos.z = bz;
    s->mWayPoint = kept;
    SetBool(r, true);
}
void mrl_WPInsidePolyXZ(CStrat* s, MurlVar* r, const MurlVar* a) {
    SetBool(r, InsidePoly(s, {a[0].f, 0.0f, a[1].f}, false));
}
void mrl_WPInsidePolyXZS(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* o = MoveStratArg(s, a[0]);
    SetBool(r, o && InsidePoly(s, MovePos(o), false));
}
void mrl_WPInsidePoly(CStrat* s, MurlVar* r, const MurlVar* a) { SetBool(r, InsidePoly(s, VecArg(a), true)); }
void mrl_WPInsidePolyS(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* o = MoveStratArg(s, a[0]);
    SetBool(r, o && InsidePoly(s, MovePos(o), true));
}
void mrl_InsideBox(CStrat*, MurlVar* r, const MurlVar* a) {
    // Slots are the point x, z, then the low corner, then the high corner. The corners are not
    // sorted as in PairBox, so the low one has to come first: point (3,4) is inside 0,0 to 5,5 but
    // not inside 5,5 to 0,0.
    SetBool(r, a[2].f <= a[0].f && a[0].f <= a[4].f && a[3].f <= a[1].f && a[1].f <= a[5].f);
}

// ---- the strat's region ----

void mrl_ForceInsideRegion(CStrat* s, const MurlVar*) {
    if (!s->mRegion) return;
    Vec3f p = MovePos(s);
    // The region gets the old position as well as the new one. It works on a three-component copy,
    // which is then written back with w = 1.
    s->mRegion->ForceInside(s->mOldPos.pos.XYZ(), p);
    s->mPos.pos = Vec4f(p, 1.0f);
}
void mrl_ForceInsideRegionV(CStrat* s, MurlVar* r, const MurlVar* a) {
    Vec3f p = VecArg(a);
    // Without a region the point comes back unchanged. The strat itself is not moved.
    if (s->mRegion) s->mRegion->ForceInside(p);
    SetVec(r, p);
}
void mrl_InsideRegionV(CStrat* s, MurlVar* r, const MurlVar* a) {
    SetBool(r, s->mRegion && s->mRegion->Inside(VecArg(a)));
}
void mrl_InsideRegionS(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* o = MoveStratArg(s, a[0]);
    SetBool(r, s->mRegion && o && s->mRegion->Inside(MovePos(o)));
}
void mrl_NearRegionV(CStrat* s, MurlVar* r, const MurlVar* a) {
    // The fourth slot, after the three coordinates, is the distance passed to Near; the strat form
    // below has it in a[1].
    SetBool(r, s->mRegion && s->mRegion->Near(VecArg(a), a[3].f));
}
void mrl_NearRegionS(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* o = MoveStratArg(s, a[0]);
    SetBool(r, s->mRegion && o && s->mRegion->Near(MovePos(o), a[1].f));
}
void mrl_LineInsideRegion(CStrat* s, MurlVar* r, const MurlVar* a) {
    // Two points lie one after the other in the slots: a[0] to a[2] and a[3] to a[5].
    SetBool(r, s->mRegion && s->mRegion->LineInside(VecArg(a), VecArg(a + 3)));
}
void mrl_LineInsideRegionTo(CStrat* s, MurlVar* r, const MurlVar* a) {
    SetBool(r, s->mRegion && s->mRegion->LineInside(MovePos(s), VecArg(a)));
}
void mrl_LineInsideRegionToS(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStrat* o = MoveStratArg(s, a[0]);
    SetBool(r, s->mRegion && o && s->mRegion->LineInside(MovePos(s), MovePos(o)));
}
void mrl_RandomRegionPos(CStrat* s, MurlVar* r, const MurlVar*) {
    // p starts as the strat's own position, so that is the result when there is no region.
    Vec3f p = MovePos(s);
    if (s->mRegion) s->mRegion->GetRandomPos(p);
    SetVec(r, p);
}
