// Collision, model, shadow and ray-cast commands.
#include <cmath>
#include <new>

#include "Ps2/renderer.h"
#include "skeleton.h"
#include "collidemgr.h"
#include "dynamicmemorymanager.h"
#include "gamedata.h"
#include "streammanager.h"
#include "stratcom.h"
#include "stratmgr.h"

using MathLib::Vec3f;
using MathLib::Vec4f;

namespace {

Vec3f CollV(const MurlVar* a) { return Vec3f(a[0].f, a[1].f, a[2].f); }

// A handle of 0 becomes a null wrapper. mrl_SetModel and mrl_SetColModel pass that null on, while
// mrl_SetShadow takes it as the order to drop the shadow.
CStratModelWrapper* Wrapper(const MurlVar& a) { return a.u ? FromAddr<CStratModelWrapper>(a.u) : nullptr; }

// One ray through the level's collision. A hit leaves its point, normal and
// surface byte in the strat's wall record and answers the fraction of the
// way from `from` to `to`; a miss (also a ray of no length, and a full job
// queue) clears the hit byte, keeps the old point and normal and answers
// -1.
float RayCast(CStrat* s, const Vec4f& from, const Vec4f& to) {
    const Vec4f d = to - from;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w);
    // Written as a negated test so that a NaN length, which fails every comparison, is also
    // treated as a miss. It also keeps the division at the end away from zero.
    if (!(length > 0.0f)) {
        s->mWallHit = 0;
        return -1.0f;
    }
    CMgr_RaycastJob job{};
    job.mStart = Vec3f(from.x, from.y, from.z);
    job.mEnd = Vec3f(to.x, to.y, to.z);
    job.mType = CMgrObjType{0x20, 0x81, 0xFFFF};
    job.mSurfaceMask = u32(s->mSurfaceMask) << 8;
    job.mHitObject = nullptr;
    // The order matters: the job is queued, the queue is processed, and then the result is fetched
    // by ticket, so the script has its answer within the same command. A ticket of 0 means nothing
    // was queued, and no result is asked for.
    const unsigned ticket = colideMgr.SubmitRaycastJob(job);
    colideMgr.ProcessRaycastJobs();
    const CMgr_RaycastJob* hit = ticket ? colideMgr.GetRaycastResults(ticket) : nullptr;
    if (!hit || hit->mHitCount == 0) {
        s->mWallHit = 0;
        return -1.0f;
    }
    s->mWallPoint = hit->mHitPoint;
    s->mWallNormal = hit->mHitNormal;
    s->mWallHit = u8(hit->mHitSurface);
    // The fraction is the distance from the start to the hit over the full length: a ray from x =
    // 0 to x = 10 that hits at x = 4 answers 0.4. The w parts count in both lengths, so both ends
    // need the same w; Point gives 1.
    const Vec4f p = Vec4f(hit->mHitPoint, 1.0f) - from;
    return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w) / length;
}

Vec4f Point(const MurlVar* a) { return Vec4f(a[0].f, a[1].f, a[2].f, 1.0f); }

}  // namespace

// ---- collision set-up ----

void mrl_CollisionRadius(CStrat* s, const MurlVar* a) {
    s->mCollRadius = a[0].f;
    // The first call switches collision on and marks the manager's pairs dirty. Later calls find
    // the flag set and change just the radius. A radius of 0 still switches collision on.
    if (s->mStratFlags & CStrat::kStratCollision) return;
    s->mStratFlags |= CStrat::kStratCollision;
    if (s->mMgr) s->mMgr->mPairsDirty = true;
}
void mrl_CollisionOffset(CStrat* s, const MurlVar* a) {
    s->mCollOffset.x = a[0].f;
    s->mCollOffset.y = a[1].f;
    s->mCollOffset.z = a[2].f;
}
void mrl_CollisionFlags(CStrat* s, const MurlVar* a) { s->SetCollisionFlags(u16(a[0].u)); }
void mrl_CollisionAgainstFlags(CStrat* s, const MurlVar* a) { s->SetCollisionAgainstFlags(u16(a[0].u)); }
// The argument is a raw mask over mStratFlags, so one call can set several bits, and
// mrl_CollisionOff clears the same way.
void mrl_CollisionOn(CStrat* s, const MurlVar* a) { s->mStratFlags |= a[0].u; }
void mrl_CollisionOff(CStrat* s, const MurlVar* a) { s->mStratFlags &= ~a[0].u; }
void mrl_GroundCollision(CStrat* s, const MurlVar*) { s->DoGroundColl(); }
void mrl_WallCollision(CStrat* s, const MurlVar*) {
    s->DoWallColl();
    // Cleared after the wall test, so the flag is down when the command returns, whatever
    // DoWallColl did with it.
    s->mStratFlags &= ~CStrat::kWallTouched;
}
// The forms without N work on wall entry 0. The N forms take the entry's index first, which moves
// their values along by one argument.
void mrl_WallCollisionOffset(CStrat* s, const MurlVar* a) { s->SetWallCollisionOffset(0, CollV(a)); }
void mrl_WallCollisionRadius(CStrat* s, const MurlVar* a) { s->SetWallCollisionRadius(0, a[0].f); }
void mrl_WallCollisionOuterRadius(CStrat* s, const MurlVar* a) { s->SetWallCollisionOuterRadius(0, a[0].f); }
void mrl_WallCollisionOffsetN(CStrat* s, const MurlVar* a) {
    s->SetWallCollisionOffset(a[0].i, CollV(a + 1));
}
void mrl_WallCollisionRadiusN(CStrat* s, const MurlVar* a) { s->SetWallCollisionRadius(a[0].i, a[1].f); }
void mrl_WallCollisionOuterRadiusN(CStrat* s, const MurlVar* a) {
    s->SetWallCollisionOuterRadius(a[0].i, a[1].f);
}
void mrl_SetModel(CStrat* s, const MurlVar* a) { s->SetModel(Wrapper(a[0])); }
void mrl_SetColModel(CStrat* s, const MurlVar* a) { s->SetColModel(Wrapper(a[0])); }

// ---- shadows ----

void mrl_SetShadow(CStrat* s, const MurlVar* a) {
    const CStratModelWrapper* w = Wrapper(a[0]);
    if (!w || !w->mModel) {
        if (s->mShadow) {
            // The shadow was built by placement new in heap memory, so it is destroyed by hand and
            // its block goes back to the heap that owns it. Clearing the pointer lets
            // mrl_ShadowSize and the next mrl_SetShadow see that there is none.
            s->mShadow->~baseobj();
            DOZU::FreeToOwningHeap(s->mShadow);
            s->mShadow = nullptr;
        }
        return;
    }
    if (!s->mShadow) {
        CStratWad* wad = s->Wad();
        baseobjrootnode* root = wad->mSection ? &wad->Section()->mObjects : nullptr;
        void* mem = s->Heap()->Allocate(sizeof(baseobj), false);
        s->mShadow = ::new (mem) baseobj(root);
        // Marked only on creation; giving an existing shadow another model leaves both flags as
        // they are.
        s->mStratFlags |= CStrat::kDirtyPosition | CStrat::kDirtyOrientation;
    }
    s->mShadow->SetModel(FromAddr<model>(w->mModel));
    s->mShadow->mFlags |= baseobj::kLastPass;
}
// Without a shadow there is nothing to size.
void mrl_ShadowSize(CStrat* s, const MurlVar* a) {
    if (!s->mShadow) return;
    s->mShadow->mScale = Vec4f(a[0].f, a[0].f, a[0].f, 1.0f);
    s->mShadow->UpdateScale();
}
void mrl_DoProjectedShadow(CStrat* s, const MurlVar* a) {
    if (GameData.mRenderer) GameData.mRenderer->RegisterForShadow(s, a[0].f, a[1].f);
}
// The source belongs to the renderer and not to the calling strat, so the last strat to set it
// decides for everyone.
void mrl_ProjectedShadowSource(CStrat*, const MurlVar* a) {
    if (GameData.mRenderer) GameData.mRenderer->mShadowSource = Vec4f(a[0].f, a[1].f, a[2].f, 1.0f);
}

// ---- rays ----

void mrl_RayCast(CStrat* s, MurlVar* r, const MurlVar* a) { r->f = RayCast(s, Point(a), Point(a + 3)); }
// The command form drops the fraction; the script learns the outcome from the strat's wall record.
void mrl_RayCastCmd(CStrat* s, const MurlVar* a) { RayCast(s, Point(a), Point(a + 3)); }
void mrl_RayCastTo(CStrat* s, MurlVar* r, const MurlVar* a) { r->f = RayCast(s, s->mPos.pos, Point(a)); }
void mrl_RayCastToCmd(CStrat* s, const MurlVar* a) { RayCast(s, s->mPos.pos, Point(a)); }
