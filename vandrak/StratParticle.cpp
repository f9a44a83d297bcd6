// Particle templates, the builder, spawning and removal.
#include "StratParticle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "strat.h"

using MathLib::Vec3f;
using MathLib::Vec4f;

// ---- templates ----

void CParticleTemplateData::Reset(CStrat* s) {
    *this = CParticleTemplateData{};
    // These fields must not stay zero: zero damping would stop a particle after its first move,
    // and zero life would have it removed by the next update.
    scale = 1.0f;
    velDamping = 1.0f;
    life = 15;
    for (u8& c : colour) c = 128;
    strat = s;
}

// Fills in flags that follow from others, such as a default blend mode when none is chosen.
// Running it again on the result changes nothing, so the builder can pass through it at each
// spawn.
void CParticleTemplateData::CalcTemplateFlags() {
    if (!(flags & 0x20007)) flags |= 0x4000;
    if (!(flags & kPtBlendMask)) flags |= PT_BLEND_1;
    if (flags & 0x10000) flags &= ~0x1000u;
}

CParticleTemplate::CParticleTemplate(CStrat* s, const CParticleTemplateData& d) : CStratEffect(s), data(d) {
    // Completed once here, because spawning with explicit data does not recompute the flags.
    data.CalcTemplateFlags();
}

// ---- the store ----

CParticleMgr::CParticleMgr() {
    std::memset(particles, 0, sizeof(particles));
    builder.Reset(nullptr);
    InitGifTags();
    Reset();
}

// Puts the whole array on the free list and forgets live particles without visiting them. Each
// entry is pushed in front, so the last array element is handed out first.
void CParticleMgr::Reset() {
    for (CStratParticle*& l : lists) l = nullptr;
    freeList = nullptr;
    for (CStratParticle& p : particles) {
        p.prev = nullptr;
        p.next = freeList;
        if (freeList) freeList->prev = &p;
        freeList = &p;
    }
}

// Picks the draw list from the texture handle and the flag bits from 20 up. RemoveParticle
// computes it again to find the list head, so neither may change while a particle is live. The
// mask needs kListCount to be a power of two.
int CParticleMgr::ListIndex(const TTextureBase* t, u32 flags) {
    const u32 a = Handle(t);
    return int(((a >> 2) + (a >> 7) + (flags >> 20)) & (kListCount - 1));
}

int CParticleMgr::LiveCount() const {
    int n = 0;
    for (CStratParticle* l : lists)
        for (CStratParticle* p = l; p; p = p->next) ++n;
    return n;
}

// Moves a live particle to the free list and returns its follower, so callers can remove while
// walking. A particle without a predecessor is taken to be its list's head; calling this on a free
// one would corrupt the lists.
CStratParticle* CParticleMgr::RemoveParticle(CStratParticle* p) {
    CStratParticle* next = p->next;
    if (next) next->prev = p->prev;
    if (p->prev)
        p->prev->next = next;
    else
        lists[ListIndex(p->texture, p->flags)] = next;
    p->prev = nullptr;
    p->next = freeList;
    if (freeList) freeList->prev = p;
    freeList = p;
    return next;
}

void CParticleMgr::RemoveStratParticles(CStrat* s) {
    for (CStratParticle*& l : lists)
        for (CStratParticle* p = l; p;) p = p->strat == s ? RemoveParticle(p) : p->next;
}

// Compares the wad stored at spawn, so it also finds particles whose strat has since been
// forgotten.
void CParticleMgr::RemoveParticlesFromWad(CStratWad* w) {
    for (CStratParticle*& l : lists)
        for (CStratParticle* p = l; p;) p = p->wad == w ? RemoveParticle(p) : p->next;
}

// Leaves the particles alive but ownerless: UpdateParticles then no longer homes them or pauses
// them with the strat. RemoveStratParticles removes them instead.
void CParticleMgr::ForgetStrat(const CStrat* s) {
    for (CStratParticle* l : lists)
        for (CStratParticle* p = l; p; p = p->next)
            if (p->strat == s) p->strat = nullptr;
}

// Replaces the whole builder, so settings made before this call are lost; later PT calls adjust
// the copy, not the template.
void CParticleMgr::GetTemplate(CStrat* s, CParticleTemplate* t) {
    builder = t->data;
    builder.strat = s;
}

// ---- spawning ----

void CParticleMgr::PickOffset(CStrat* s, const CParticleTemplateData& d, Vec3f* pos) const {
    *pos = Vec3f(s->mPos.pos.x, s->mPos.pos.y, s->mPos.pos.z);
    // Each axis draws its own random share, so the results fill a box: offset 2 with range 4 and a
    // fraction of 0.5 gives 4.
    for (int i = 0; i < 3; ++i) {
        float v = d.offset[i];
        if ((d.flags & PT_OFFSET_RANGE) && d.offsetRange[i] != 0.0f) v += RandomFraction() * d.offsetRange[i];
        (*pos)[i] += v;
    }
}

void CParticleMgr::PickVelocity(const CParticleTemplateData& d, Vec3f* vel) const {
    for (int i = 0; i < 3; ++i) {
        float v = d.velocity[i];
        if ((d.flags & PT_VEL_RANGE) && d.velocityRange[i] != 0.0f)
            v += RandomFraction() * d.velocityRange[i];
        (*vel)[i] = v;
    }
}

// Takes the strat's position as the origin, so s must not be null here or in SpawnParticleVel; the
// variants given a position accept null.
void CParticleMgr::SpawnParticle(CStrat* s, CParticleTemplateData* d) {
    const CParticleTemplateData& t = d ? *d : builder;
    Vec3f pos, vel;
    PickOffset(s, t, &pos);
    PickVelocity(t, &vel);
    // Passes d itself, not t: a null d tells SpawnParticlePosVel to use the builder and complete
    // its flags first.
    SpawnParticlePosVel(s, pos, vel, d);
}

void CParticleMgr::SpawnParticlePos(CStrat* s, const Vec3f& pos, CParticleTemplateData* d) {
    Vec3f vel;
    PickVelocity(d ? *d : builder, &vel);
    SpawnParticlePosVel(s, pos, vel, d);
}

void CParticleMgr::SpawnParticleVel(CStrat* s, const Vec3f& vel, CParticleTemplateData* d) {
    Vec3f pos;
    PickOffset(s, d ? *d : builder, &pos);
    SpawnParticlePosVel(s, pos, vel, d);
}

void CParticleMgr::SpawnParticlePosVel(CStrat* s, const Vec3f& pos, const Vec3f& vel,
                                       CParticleTemplateData* d) {
    u32 q = u32(std::rand());
    // With no free particle the spawn is silently skipped; no live one is recycled.
    CStratParticle* p = freeList;
    if (!p) return;
    if (!d) {
        d = &builder;
        builder.CalcTemplateFlags();
    }
    p->strat = s;
    p->wad = s ? s->Wad() : nullptr;
    p->texture = d->texture;
    p->flags = d->flags;
    p->jitter = d->jitter;
    std::copy(d->homing, d->homing + 4, p->homing);
    p->velDamping = d->velDamping;
    for (int i = 0; i < 3; ++i) p->pos[i] = pos[i];
    // PT_STILL wins over both gravity and velocity. Gravity alone is enough to count as moving,
    // even from rest.
    if (!(p->flags & PT_STILL) &&
        ((p->flags & PT_GRAVITY) || vel.x != 0.0f || vel.y != 0.0f || vel.z != 0.0f))
        p->flags |= PT_MOVING;
    if (p->flags & PT_PRESTEP)
        for (int i = 0; i < 3; ++i) p->pos[i] += vel[i];
    if (p->flags & PT_COLOUR_RANGE) {
        // One random share serves all four channels, so the colour lies on the line between the
        // two ends: 100 with range 56 and t = 512 gives 128.
        const i32 t = i32(q & 0x3FF);
        for (int c = 0; c < 4; ++c)
            p->colour[c] =
                d->colourRange[c] ? u8(d->colour[c] + ((d->colourRange[c] * t) >> 10)) : d->colour[c];
        q >>= 8;
    } else {
        std::memcpy(p->colour, d->colour, 4);
    }
    p->scale = d->scaleRange != 0.0f ? d->scale + RandomFraction() * d->scaleRange : d->scale;
    // The upper end is left out: life 10 with range 5 gives 10 to 14.
    p->life = d->lifeRange ? u16(d->life + q % d->lifeRange) : d->life;
    const u32 frameBits = d->flags & PT_FRAMES_MASK;
    p->frame = (d->flags & PT_NO_RANDOM_FRAME) || frameBits < 2 ? 0 : u16((q >> 8) & (frameBits - 1));
    p->animSpeed = d->animSpeed;
    p->gravity = Vec4f(d->gravity.x, d->gravity.y, d->gravity.z, 0.0f);
    std::memcpy(p->colourRate, d->colourRate, 4);
    p->scaleRate = d->scaleRate;
    p->vel = Vec4f(vel.x, vel.y, vel.z, 0.0f);
    p->fadeDelay =
        d->fadeDelayRange ? u16(d->fadeDelay + u32(std::rand()) % d->fadeDelayRange) : d->fadeDelay;

    // The particle leaves the free list only now and joins the front of its draw list, chosen from
    // its final texture and flags so that removal finds the same list.
    freeList = p->next;
    if (freeList) freeList->prev = nullptr;
    CStratParticle*& head = lists[ListIndex(p->texture, p->flags)];
    p->prev = nullptr;
    p->next = head;
    if (head) head->prev = p;
    head = p;
}

// ---- the builder ----

namespace {
// A single value: no range.
template <typename T, typename E>
void SetValue(T& value, E& extent, T v) {
    value = v;
    extent = E{};  // zero, for vectors too
}

// A range given by its other end: the lower of the two and the extent.
template <typename T, typename E>
void SetRange(T& low, E& extent, T other) {
    // The value already held is one end, so the plain setter has to come first: 5 and then 2 gives
    // low 2 and extent 3. A further call starts from that low and drops the old extent.
    const T lo = std::min(low, other), hi = std::max(low, other);
    low = lo;
    extent = E(hi - lo);
}

void SetRange3(Vec3f& low, Vec3f& extent, u32& flags, u32 bit, float x, float y, float z) {
    const float v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) SetRange(low[i], extent[i], v[i]);
    // The flag follows the extents, so a range whose ends are equal on all axes turns the random
    // pick off again.
    if (extent.x != 0.0f || extent.y != 0.0f || extent.z != 0.0f)
        flags |= bit;
    else
        flags &= ~bit;
}
}  // namespace

void CParticleMgr::PTTexture(TTextureBase* t) {
    builder.texture = t;
    builder.flags &= ~PT_FRAMES_MASK;
    builder.animSpeed = 0;
}

void CParticleMgr::PTAnimation(TTextureBase* t, int frames, float speed) {
    builder.texture = t;
    // Stores the index of the last frame, so frames must be at least 1; 0 would wrap round and set
    // all the frame bits.
    builder.flags = (builder.flags & ~PT_FRAMES_MASK) | (u32(frames - 1) & PT_FRAMES_MASK);
    // Speed is kept in 1/256 frame: 0.25 becomes 64, one frame every four updates.
    builder.animSpeed = u16(int(speed * 256.0f));
}

void CParticleMgr::PTOffset(float x, float y, float z) {
    SetValue(builder.offset, builder.offsetRange, Vec3f(x, y, z));
    builder.flags &= ~PT_OFFSET_RANGE;
}
void CParticleMgr::PTOffsetRange(float x, float y, float z) {
    SetRange3(builder.offset, builder.offsetRange, builder.flags, PT_OFFSET_RANGE, x, y, z);
}
void CParticleMgr::PTVelocity(float x, float y, float z) {
    SetValue(builder.velocity, builder.velocityRange, Vec3f(x, y, z));
    builder.flags &= ~PT_VEL_RANGE;
}
void CParticleMgr::PTVelocityRange(float x, float y, float z) {
    SetRange3(builder.velocity, builder.velocityRange, builder.flags, PT_VEL_RANGE, x, y, z);
}
void CParticleMgr::PTGravity(float x, float y, float z) {
    builder.gravity = Vec3f(x, y, z);
    // The flag lets a particle spawned at rest still be marked as moving.
    if (x != 0.0f || y != 0.0f || z != 0.0f)
        builder.flags |= PT_GRAVITY;
    else
        builder.flags &= ~PT_GRAVITY;
}

void CParticleMgr::PTColour(u8 r, u8 g, u8 b, u8 a) {
    const u8 v[4] = {r, g, b, a};
    std::memcpy(builder.colour, v, 4);
    for (i32& c : builder.colourRange) c = 0;
    builder.flags &= ~PT_COLOUR_RANGE;
}
void CParticleMgr::PTColourRange(u8 r, u8 g, u8 b, u8 a) {
    const u8 v[4] = {r, g, b, a};
    bool any = false;
    for (int c = 0; c < 4; ++c) {
        // Keeps signed differences from the current colour instead of sorting the ends, so one
        // channel can rise while another falls: 200 towards 150 stores -50. Call PTColour first.
        builder.colourRange[c] = i32(v[c]) - i32(builder.colour[c]);
        any |= builder.colourRange[c] != 0;
    }
    builder.flags = any ? builder.flags | PT_COLOUR_RANGE : builder.flags & ~PT_COLOUR_RANGE;
}
void CParticleMgr::PTColourRate(i16 r, i16 g, i16 b, i16 a) {
    const i16 v[4] = {r, g, b, a};
    bool any = false;
    for (int c = 0; c < 4; ++c) {
        // Keeps only the low byte as a signed step, so 255 means -1 and the usable range is -128
        // to 127 per update.
        builder.colourRate[c] = i8(v[c] & 0xFF);
        any |= builder.colourRate[c] != 0;
    }
    builder.flags = any ? builder.flags | PT_COLOUR_RATE : builder.flags & ~PT_COLOUR_RATE;
}

void CParticleMgr::PTScale(float s) { SetValue(builder.scale, builder.scaleRange, s); }
void CParticleMgr::PTScaleRange(float s) { SetRange(builder.scale, builder.scaleRange, s); }
void CParticleMgr::PTAngle(u16 a) { SetValue(builder.angle, builder.angleRange, a); }
void CParticleMgr::PTAngleRange(u16 a) { SetRange(builder.angle, builder.angleRange, a); }
void CParticleMgr::PTAngleRate(i16 r) { SetValue(builder.angleRate, builder.angleRateRange, r); }
void CParticleMgr::PTAngleRateRange(i16 r) { SetRange(builder.angleRate, builder.angleRateRange, r); }
void CParticleMgr::PTLife(u16 n) { SetValue(builder.life, builder.lifeRange, n); }
// After PTLife(10), PTLifeRange(15) stores life 10 and extent 5; a later PTLife clears the extent
// again.
void CParticleMgr::PTLifeRange(u16 n) { SetRange(builder.life, builder.lifeRange, n); }
void CParticleMgr::PTFadeDelay(u16 n) { SetValue(builder.fadeDelay, builder.fadeDelayRange, n); }
void CParticleMgr::PTFadeDelayRange(u16 n) { SetRange(builder.fadeDelay, builder.fadeDelayRange, n); }

// The first value is the pull in x and z, the third the pull in y; the second is added to both
// after each update, and the fourth is added to the second. The target is the particle's own
// strat.
void CParticleMgr::PTSetHoming4(float a, float b, float c, float d) {
    builder.homing[0] = a;
    builder.homing[1] = b;
    builder.homing[2] = c;
    builder.homing[3] = d;
    builder.flags |= PT_HOMING;
}
