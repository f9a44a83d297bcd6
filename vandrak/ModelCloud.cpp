// Model clouds: record, spawning, particle emitters and the per-frame update.
#include "ModelCloud.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Ps2/models.h"
#include "StratParticle.h"
#include "collidemgr.h"
#include "dynamicmemorymanager.h"
#include "gamedata.h"
#include "map.h"
#include "skeleton.h"
#include "strat.h"
#include "streammanager.h"

using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

namespace {

// Between bounds a and b; equal bounds draw no number.
float Pick(float a, float b) {
    if (a == b) return a;
    const float r = RandomFraction();
    return a * r + b * (1.0f - r);
}

// Each component gets its own draw, so axes vary independently; rlerpP uses one draw so that a
// colour stays on the straight blend between its bounds.
Vec4f rlerp(const Vec4f& a, const Vec4f& b) {
    Vec4f v;
    for (int i = 0; i < 4; ++i) v[i] = Pick(a[i], b[i]);
    return v;
}

// One number for all four components, always drawn.
Vec4f rlerpP(const Vec4f& a, const Vec4f& b) {
    const float r = RandomFraction();
    Vec4f v;
    for (int i = 0; i < 4; ++i) v[i] = a[i] == b[i] ? a[i] : a[i] * r + b[i] * (1.0f - r);
    return v;
}

Vec4f CloudNormalise(const Vec4f& v) {
    const float l = v.Length();
    return l > 0.0f ? v * (1.0f / l) : Vec4f(0, 0, 0, 0);
}

float HiddenAlpha() {
    float f;
    const u32 bits = CModelCloud::kHiddenAlphaBits;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Compares bits, not values: the pattern marks a part for which ForceToGround found no ground, and
// Update's fade-in must leave it alone.
bool IsHidden(float a) {
    u32 bits;
    std::memcpy(&bits, &a, 4);
    return bits == CModelCloud::kHiddenAlphaBits;
}

// One ray through the level's collision, as the strat ray command casts it.
const CMgr_RaycastJob* CastRay(const Vec4f& from, const Vec4f& to) {
    CMgr_RaycastJob job{};
    job.mStart = from.XYZ();
    job.mEnd = to.XYZ();
    job.mType = CMgrObjType{0x20, 0x81, 0xFFFF};
    // Submitted and processed at once, so the result can be read in this same call.
    const unsigned ticket = colideMgr.SubmitRaycastJob(job);
    colideMgr.ProcessRaycastJobs();
    const CMgr_RaycastJob* hit = ticket ? colideMgr.GetRaycastResults(ticket) : nullptr;
    return hit && hit->mHitCount ? hit : nullptr;
}

}  // namespace

// ---- the drawable ----

const baseobjvtable modelcloudbaseobj::kCloudVtbl = {
    &modelcloudbaseobj::DrawThunk, &baseobj::DeferredDrawThunk, &modelcloudbaseobj::DestroyThunk};

modelcloudbaseobj::modelcloudbaseobj(baseobjrootnode* list, CModelCloud* c) : baseobj(list), cloud(c) {
    mVtbl = ToAddr(&kCloudVtbl);
}

void modelcloudbaseobj::DrawThunk(baseobjbase* o, TRenderer* r) {
    static_cast<modelcloudbaseobj*>(o)->cloud->Draw(r);
}

// The object was built by placement new in memory from the owner's heap, so its destructor is run
// by hand before the memory is given back.
void modelcloudbaseobj::DestroyThunk(baseobjbase* o) {
    auto* b = static_cast<modelcloudbaseobj*>(o);
    b->~modelcloudbaseobj();
    DOZU::FreeToOwningHeap(b);
}

// ---- construction ----

CModelCloud::CModelCloud(CStrat* owner) : CStratEffect(owner) {
    // Each part is in one of two lists threaded through next: freeParts or activeParts. Spawn
    // moves the free head to the active head, and Update moves dead parts back.
    for (int i = 0; i < kParts; ++i) {
        std::memset(static_cast<void*>(&parts[i]), 0, sizeof(part));
        parts[i].next = i + 1 < kParts ? &parts[i + 1] : nullptr;
    }
    freeParts = &parts[0];

    // The drawable goes into the list of the owner's map region, into none
    // while a map drawn by regions has no region here, else into the
    // section's list.
    CStratWad* wad = owner->Wad();
    TMap* map = wad ? wad->Map() : nullptr;
    const Vec4f pos = owner->mPos.pos;
    baseobjrootnode* list = nullptr;
    TRegion* region = nullptr;
    if (map && map->mVisibility) region = map->GetUpdatedRegion(nullptr, pos);
    if (region)
        list = region->Strats();
    else if (!(map && map->mVisibility) && wad && wad->mSection)
        list = &wad->Section()->mObjects;
    void* mem = owner->Heap()->Allocate(sizeof(modelcloudbaseobj), false);
    baseObj = new (mem) modelcloudbaseobj(list, this);
    baseObj->mRegion[0] = region;
    baseObj->mMatrix.SetRow(3, Vec4f(pos.x, pos.y, pos.z, 1.0f));
}

CModelCloud::~CModelCloud() {
    if (baseObj) baseObj->Vtbl().Destroy(baseObj);
    for (paricleemmiter* e : {&trailEmitter, &bounceEmitter, &deathEmitter})
        if (e->data) DOZU::FreeToOwningHeap(e->data);
    // A cloud deferred this frame and deleted before the particle pass is
    // taken off the list.
    int n = 0;
    for (int i = 0; i < NumDefered; ++i)
        if (DeferedList[i] != this) DeferedList[n++] = DeferedList[i];
    NumDefered = n;
}

void CModelCloud::SetModel(model* m) {
    cloudModel = m;
    baseHgt = m ? m->mSphere.w : 0.0f;
}

// Expects the flags as they were before a change and acts only if MC_OWN_GROUND differs. A null
// groundObject lets ForceToGround accept any object.
void CModelCloud::CheckFlags(u32 oldFlags) {
    if (!((oldFlags ^ flags) & MC_OWN_GROUND)) return;
    groundObject = nullptr;
    if (flags & MC_OWN_GROUND) {
        CStratWad* wad = strat->Wad();
        if (wad && wad->mSection) groundObject = wad->Section()->mCollision;
    }
}

// ---- spawning ----

int CModelCloud::Spawn(const Matrix& m) {
    // The result is the part's index plus one, so that 0 can mean no part was free.
    part* p = freeParts;
    if (!p) return 0;
    freeParts = p->next;
    p->next = activeParts;
    activeParts = p;
    p->matrix = m;
    p->scale = rlerp(spScale, spScaleRange);
    if (spMaxAge == spMaxAgeRange) {
        p->life = spMaxAge;
    } else {
        // Integer blend of the two ages: q = 2097151 gives spMaxAge, q = 0 gives spMaxAgeRange.
        // Ages 60 and 120 with q = 1048575 give 90.
        const u32 q = u32(std::rand()) >> 10;
        p->life = (spMaxAge * q + spMaxAgeRange * (2097151u - q)) / 2097151u;
    }
    p->colour = rlerpP(spColour, spColourRange);
    p->vel = rlerp(spVel, spVelRange);
    p->scale.w = std::fmax(std::fmax(p->scale.x, p->scale.y), p->scale.z);
    p->wobbleOffset[0] = p->wobbleOffset[1] = 0.0f;
    p->wobbleVel[0] = p->wobbleVel[1] = 0.0f;
    p->fadeOutFrames = 0;
    if (fadeOutRate != 0.0f) {
        // Counts the frames a fade from peak alpha to zero takes, so that Update can start it in
        // time. Peak 128 at a rate of 4 gives 32 frames; a part living only 20 gets 20.
        const float s = fadeInRate == 0.0f ? p->colour.w : fadeMax;
        const u32 n = u32(MathLib::FloatToInt(s / fadeOutRate));
        p->fadeOutFrames = p->life < n ? p->life : n;
    }
    // Ground followers start from the origin so that the first Update normally sees a large move
    // and drops them to the ground; for the others the first ray starts at the spawn point.
    p->lastPos = (flags & MC_FOLLOW_GROUND) ? Vec4f(0, 0, 0, 0) : m.GetRow(3);
    p->scaleDelay = scaleRateDelay;
    return PartIndex(p) + 1;
}

int CModelCloud::Spawn(const Vec4f& pos, const Vec3f& rot) {
    // Checked before the random draws, so a full cloud consumes none.
    if (!freeParts) return 0;
    const Vec4f at = pos + rlerp(spOffset, spOffsetRange);
    return Spawn(Matrix(rot.x, rot.y, rot.z, at));
}

int CModelCloud::Spawn(const Vec4f& pos) {
    if (!freeParts) return 0;
    const Vec4f at = pos + rlerp(spOffset, spOffsetRange);
    const float ax = Pick(spRot[0], spRotRange[0]);
    const float ay = Pick(spRot[1], spRotRange[1]);
    const float az = Pick(spRot[2], spRotRange[2]);
    return Spawn(Matrix(ax, ay, az, at));
}

int CModelCloud::Spawn() { return Spawn(Centre()); }

void CModelCloud::SetCentre(const Vec4f& pos) {
    baseObj->mMatrix.SetRow(3, pos);
    PlaceDrawable(pos);
}

// Keeps the drawable in the list of the region it stands in. A map without mVisibility needs no
// change; with no map in the owner's wad, the region is looked up in both GameData maps and the
// list is left alone.
void CModelCloud::PlaceDrawable(const Vec4f& pos) {
    CStratWad* wad = strat->Wad();
    TMap* map = wad ? wad->Map() : nullptr;
    if (map) {
        if (!map->mVisibility) return;
        TRegion* region = map->GetUpdatedRegion(baseObj->mRegion[0], pos);
        if (region != baseObj->mRegion[0]) {
            baseObj->mRegion[0] = region;
            baseObj->Relink(region ? region->Strats() : nullptr);
        }
        return;
    }
    for (int i = 0; i < 2; ++i) {
        TMap* m = GameData.mMaps[i];
        baseObj->mRegion[i] = m ? m->GetUpdatedRegion(baseObj->mRegion[i], pos) : nullptr;
    }
}

// ---- particle emitters ----

void CModelCloud::SetEmitter(paricleemmiter& e, u32 flag, CParticleTemplate* t, float rate, float inherit) {
    // The cloud keeps its own copy of the template's data, freed in the destructor. A second call
    // reuses the buffer, and a null template leaves emitter and flag as they were.
    if (!t) return;
    if (!e.data)
        e.data = static_cast<CParticleTemplateData*>(
            strat->Heap()->Allocate(sizeof(CParticleTemplateData), false));
    std::memcpy(static_cast<void*>(e.data), &t->data, sizeof(CParticleTemplateData));
    e.rate = rate;
    e.inherit = inherit;
    flags |= flag;
}

void CModelCloud::SetParticleTrailTemplate(CParticleTemplate* t, float rate, float inherit) {
    SetEmitter(trailEmitter, MC_TRAIL_PARTICLES, t, rate, inherit);
}
void CModelCloud::SetParticleBounceTemplate(CParticleTemplate* t, float rate, float inherit) {
    SetEmitter(bounceEmitter, MC_BOUNCE_PARTICLES, t, rate, inherit);
}
void CModelCloud::SetParticleDeathTemplate(CParticleTemplate* t, float rate, float inherit) {
    SetEmitter(deathEmitter, MC_DEATH_PARTICLES, t, rate, inherit);
}

void CModelCloud::SpawnParticles(part* p, paricleemmiter& e) {
    // A fractional rate becomes ceil(rate) tries, each kept with chance rate / n. Rate 2.5 makes 3
    // tries at 0.833 each, 2.5 on average, given a 31-bit rand.
    const int n = int(std::ceil(e.rate));
    if (n <= 0 || !e.data) return;
    const CParticleTemplateData& d = *e.data;
    for (int i = 0; i < n; ++i) {
        const double q = double(std::rand());
        if (!(q * n < double(e.rate) * 2147483648.0)) continue;
        const Vec4f at = p->matrix.GetRow(3);
        Vec3f pos(at.x + Pick(d.offset.x, d.offsetRange.x), at.y + Pick(d.offset.y, d.offsetRange.y),
                  at.z + Pick(d.offset.z, d.offsetRange.z));
        const float vx = Pick(d.velocity.x, d.velocityRange.x);
        const float vy = Pick(d.velocity.y, d.velocityRange.y);
        const float vz = Pick(d.velocity.z, d.velocityRange.z);
        Vec3f vel(vx, vy, vz);
        // The size of inherit is the share taken from the part's velocity, and a negative sign
        // reverses that velocity first: -0.25 mixes 0.75 of the drawn velocity with 0.25 of the
        // reversed one.
        if (e.inherit != 0.0f) {
            const float k = std::fabs(e.inherit);
            const Vec3f v = e.inherit < 0.0f ? Vec3f(-p->vel.x, -p->vel.y, -p->vel.z) : p->vel.XYZ();
            vel = Vec3f(vel.x * (1.0f - k) + v.x * k, vel.y * (1.0f - k) + v.y * k,
                        vel.z * (1.0f - k) + v.z * k);
        }
        if (GameData.mParticleMgr)
            GameData.mParticleMgr->SpawnParticlePosVel(strat, pos, vel,
                                                       const_cast<CParticleTemplateData*>(&d));
    }
}

// ---- per-frame update ----

void CModelCloud::Sway(float o[2], float v[2], float k) {
    // A damped random swing in two axes. One rand call serves both, from bits 0..11 and 10..21,
    // each giving a kick from -k to just under k.
    o[0] *= 0.99f;
    o[1] *= 0.99f;
    const u32 r = u32(std::rand());
    const float a = float(int(r & 0xFFF) - 2048);
    const float b = float(int((r >> 10) & 0xFFF) - 2048);
    const float sx1 = v[0] + k * a / 2048.0f;
    const float sz1 = v[1] + k * b / 2048.0f;
    const float sx2 = sx1 + 0.07f * sz1;
    // Uses the new sx2, not sx1: the two steps then turn the velocity without steady growth, where
    // the old value would stretch it every frame. Update's axis rotations work the same way.
    const float sz2 = sz1 - 0.07f * sx2;
    v[0] = 0.98f * sx2;
    v[1] = 0.98f * sz2;
    o[0] += v[0];
    o[1] += v[1];
}

void CModelCloud::ForceToGround(part* p) {
    Vec4f pos = p->matrix.GetRow(3);
    const CMgr_RaycastJob* hit =
        CastRay(Vec4f(pos.x, pos.y + 20.0f, pos.z, 1.0f), Vec4f(pos.x, pos.y - 100.0f, pos.z, 1.0f));
    const bool counts = hit && (surfaceType == 0 || surfaceType == hit->mHitSurface) &&
                        (!groundObject || groundObject == hit->mHitObject);
    // Without ground, a part falls back to the cloud's height, and one still at alpha 0 is marked
    // hidden so that it does not fade in.
    if (!counts) {
        if (p->colour.w == 0.0f) p->colour.w = HiddenAlpha();
        pos.y = Centre().y;
        p->matrix.SetRow(3, pos);
        return;
    }
    pos = Vec4f(hit->mHitPoint.x, hit->mHitPoint.y + baseHgt * p->scale.y * 0.85f, hit->mHitPoint.z, pos.w);
    p->matrix.SetRow(3, pos);
    if (flags & MC_ALIGN_GROUND) {
        const Vec4f n(hit->mHitNormal, 0.0f);
        // Row lengths carry the matrix's scale, so they are saved and put back on the rebuilt
        // axes. The cross products leave y along the surface normal and keep z near its former
        // heading.
        const float l0 = p->matrix.GetRow(0).Length(), l1 = p->matrix.GetRow(1).Length(),
                    l2 = p->matrix.GetRow(2).Length();
        const Vec4f x = CloudNormalise(n.Cross(p->matrix.GetRow(2))) * l0;
        const Vec4f z = CloudNormalise(x.Cross(n)) * l2;
        const Vec4f y = CloudNormalise(z.Cross(x)) * l1;
        p->matrix.SetRow(0, x);
        p->matrix.SetRow(1, y);
        p->matrix.SetRow(2, z);
    }
}

bool CModelCloud::BounceGround(part* p) {
    Vec4f pos = p->matrix.GetRow(3);
    const CMgr_RaycastJob* hit = CastRay(p->lastPos, pos);
    if (!hit) return false;
    const Vec4f n(hit->mHitNormal, 0.0f);
    // A factor of 2 would mirror the velocity in full; 1.9 returns 90 percent of the speed into
    // the surface: -1 becomes -1 + 1.9 = 0.9. This counts on a unit normal.
    const float k = 1.9f * (p->vel.x * n.x + p->vel.y * n.y + p->vel.z * n.z);
    p->vel -= n * k;
    pos = Vec4f(hit->mHitPoint, pos.w) + p->vel;
    p->matrix.SetRow(3, pos);
    return true;
}

void CModelCloud::DieGround(part* p) {
    const Vec4f pos = p->matrix.GetRow(3);
    const CMgr_RaycastJob* hit = CastRay(p->lastPos, pos);
    if (!hit) return;
    p->matrix.SetRow(3, Vec4f(hit->mHitPoint, pos.w));
    // Update's countdown turns 1 into 0 later in the same pass, and death particles then start
    // from the hit point.
    p->life = 1;
}

// Advances the active parts by one frame: turn, scale, move, box, ground, forces, fade, sphere,
// homing, wobble, ageing. A step ends a part by setting life to 1, which works because the
// countdown comes last. While the owner is suspended, parts neither move nor age.
void CModelCloud::Update() {
    if (strat->Suspended()) return;
    numActive = 0;
    numInsideSphere = 0;
    if (sharedWobble != 0.0f) Sway(sharedWobbleOffset, sharedWobbleVel, sharedWobble);
    const Vec4f c = Centre();
    // link points at whichever pointer leads to the current part, so a dead one is unhooked
    // without a previous pointer. next is saved first because freeing a part rewrites p->next.
    part** link = &activeParts;
    for (part* p = activeParts; p;) {
        part* const next = p->next;
        Matrix& m = p->matrix;
        Vec4f X = m.GetRow(0), Y = m.GetRow(1), Z = m.GetRow(2), pos = m.GetRow(3);
        bool bounced = false, inside = false;
        if (flags & MC_ROTATE) {
            if (yawRate != 0.0f) X += Z * yawRate, Z -= X * yawRate;
            if (pitchRate != 0.0f) Y += Z * pitchRate, Z -= Y * pitchRate;
            if (rollRate != 0.0f) X += Y * rollRate, Y -= X * rollRate;
        }
        // Scaling begins when the delay has run down to 1: a delay of 5 waits four frames, while 0
        // and 1 start at once.
        if (p->scaleDelay <= 1) {
            p->scaleDelay = 1;
            p->scale += scaleRate;
            if (p->scale.x <= 0.0f || p->scale.y <= 0.0f || p->scale.z <= 0.0f) p->life = 1;
        } else {
            --p->scaleDelay;
        }
        if (flags & MC_Z_MOVE) pos += Z * zRate;
        if (flags & MC_Z_ACC) p->vel += Z * zRate;
        // Written back before the trail emitter, which reads the matrix; trail particles thus
        // start from where the part was before its velocity is added.
        m = Matrix(X, Y, Z, pos);
        if ((flags & MC_TRAIL_PARTICLES) && trailEmitter.data) SpawnParticles(p, trailEmitter);
        pos += p->vel;
        if (flags & MC_BOX_WRAP) {
            // box holds half sizes. With box 10, an offset of 10.5 wraps to -9.5, keeping the
            // overshoot; with a fade-in set, the part reappears from alpha 0.
            const Vec4f d = pos - c;
            for (int i = 0; i < 3; ++i) {
                bool moved = true;
                if (d[i] > box[i])
                    pos[i] -= 2.0f * box[i];
                else if (d[i] < -box[i])
                    pos[i] += 2.0f * box[i];
                else
                    moved = false;
                if (moved && fadeInRate != 0.0f) p->colour.w = 0.0f;
            }
        } else if (flags & MC_BOX_BOUNCE) {
            for (int i = 0; i < 3; ++i) {
                bool hit = true;
                if (pos[i] > c[i] + box[i])
                    pos[i] = c[i] + box[i];
                else if (pos[i] < c[i] - box[i])
                    pos[i] = c[i] - box[i];
                else
                    hit = false;
                if (hit) {
                    p->vel[i] *= -0.995f;
                    bounced = true;
                }
            }
        }
        // The ground methods read and may change this row, so it is stored before them and read
        // again afterwards. Of the four modes below only the first one set acts.
        m.SetRow(3, pos);
        if (flags & MC_FOLLOW_GROUND) {
            if ((pos - p->lastPos).LengthSq() > 0.001f) {
                ForceToGround(p);
                p->lastPos = m.GetRow(3);
            }
        } else if (flags & MC_GROUND_BOUNCE) {
            if ((pos - p->lastPos).LengthSq() > 0.001f) {
                bounced = BounceGround(p);
                p->lastPos = m.GetRow(3);
            }
        } else if (flags & MC_BOX_DIE) {
            for (int i = 0; i < 3; ++i)
                if (pos[i] > c[i] + box[i] || pos[i] < c[i] - box[i]) p->life = 1;
        } else if (flags & MC_GROUND_DIE) {
            DieGround(p);
        }
        if (bounced && (flags & MC_BOUNCE_PARTICLES) && bounceEmitter.data) SpawnParticles(p, bounceEmitter);
        p->vel += acc;
        if (velDamping != 0.0f) p->vel *= velDamping;

        float& alpha = p->colour.w;
        if (p->life < p->fadeOutFrames) {
            alpha -= fadeOutRate;
            if (alpha < 0.0f) p->life = 1;
        } else if (fadeInRate != 0.0f && alpha < fadeMax && !IsHidden(alpha)) {
            alpha = std::fmin(alpha + fadeInRate, fadeMax);
        }

        pos = m.GetRow(3);
        if (sphereRadius != 0.0f) {
            inside = (pos - sphereCentre).LengthSq() < sphereRadius * sphereRadius;
            if (inside) {
                ++numInsideSphere;
                if (flags & MC_SPHERE_KILL) p->life = 1;
            }
        }
        // Without a sphere every part aims at the cloud's centre; with one, only parts inside it
        // aim, at the sphere's centre.
        const bool aim = sphereRadius == 0.0f || inside;
        const Vec4f target = sphereRadius != 0.0f ? sphereCentre : c;
        if (aim && (flags & MC_HOMING)) {
            // u points from the target to the part, so subtracting it pulls inward, equally hard
            // at any distance.
            const Vec4f u = CloudNormalise(pos - target);
            p->vel.x -= u.x * homingRateXZ;
            p->vel.y -= u.y * homingRateY;
            p->vel.z -= u.z * homingRateXZ;
        } else if (aim && (flags & MC_STEER)) {
            // Steering turns the axes and leaves velocity alone: with positive rates, Z swings
            // away from u and so toward the target. Motion follows only through MC_Z_MOVE or
            // MC_Z_ACC.
            const Vec4f u = CloudNormalise(pos - target);
            X = CloudNormalise(m.GetRow(0));
            Y = CloudNormalise(m.GetRow(1));
            Z = m.GetRow(2);
            float a = u.Dot(X), b = u.Dot(Y);
            if (u.Dot(Z) < 0.0f) {
                a = a < 0.0f ? -homingRateXZ : homingRateXZ;
                b = b < 0.0f ? -homingRateY : homingRateY;
            } else {
                a *= homingRateXZ;
                b *= homingRateY;
            }
            if (a > 0.0001f || a < -0.0001f) X += Z * a, Z -= X * a;
            if (b > 0.0001f || b < -0.0001f) Y += Z * b, Z -= Y * b;
            m.SetRow(0, X);
            m.SetRow(1, Y);
            m.SetRow(2, Z);
        }
        if (wobble != 0.0f && (sphereRadius == 0.0f || inside)) Sway(p->wobbleOffset, p->wobbleVel, wobble);

        // Death particles go out before the part joins the free list, where the next Spawn may
        // overwrite it. After unhooking, link stays put, since it already leads to next.
        if (--p->life == 0) {
            if ((flags & MC_DEATH_PARTICLES) && deathEmitter.data) SpawnParticles(p, deathEmitter);
            *link = next;
            p->next = freeParts;
            freeParts = p;
        } else {
            ++numActive;
            link = &p->next;
        }
        p = next;
    }
}

CModelCloud* CStratEffectMgr::NewModelCloud(CStrat* s) {
    auto* c = new (s) CModelCloud(s);
    Add(c);
    return c;
}
