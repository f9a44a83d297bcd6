// Hit particles (blood drops).
#include "part/hitparticles.h"

#include <cmath>
#include <cstring>

#include "decal/decals.h"
#include "fysx/queries.h"
#include "fysx/worldcollision.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace {

constexpr float kDropGravity = 9.8f;
constexpr float kDropDrag = 0.91f;
constexpr float kDropShrinkDistance = 40.0f;

}  // namespace

// A null point makes no drops, and a count of 0 or less leaves the loop empty.
void SpawnHitParticles(const VxV3d* point, const VxV3d* direction, int32_t count) {
    if (!point) return;
    VxV3d d = direction ? *direction : VxV3d{0, 0, 0};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A zero direction skips the division and stays zero, so its drops get nothing but the random
    // scatter.
    if (length > 0) d = {d.x / length, d.y / length, d.z / length};
    float sign = -1.0f;
    for (int32_t i = 0; i < 2 * count; ++i) {
        Particle* p = AllocParticle();
        if (!p) continue;
        const float r1 = UnitRandom(), r2 = UnitRandom(), r3 = UnitRandom();
        // The clear has to come before the HitDrop fields are set, because they live in these same
        // bytes.
        std::memset(p->data, 0, sizeof p->data);
        HitDrop* drop = p->Data<HitDrop>();
        drop->velocity = {r1 - 0.5f + sign * d.x, r2 - 0.5f + sign * d.y, r3 - 0.5f + sign * d.z};
        drop->previous = *point;
        // Gives 30 to 61. The world test runs when life is a multiple of 8, so random starts also
        // spread one spray's tests over different updates: a drop starting at 32 tests at once,
        // one starting at 30 on its seventh update.
        drop->life = (GameRand() & 31) + 30;
        p->x = point->x, p->y = point->y, p->z = point->z;
        p->width = p->height = kHitDropSize;
        p->r = ParticleHitColour.r, p->g = ParticleHitColour.g, p->b = ParticleHitColour.b;
        p->a = kHitDropOpacity;
        p->kind = kParticleKindAlpha;
        p->update = HitParticleUpdate;
        AddParticle(p);
        sign = -sign;
    }
}

uint32_t HitParticleUpdate(Particle* p) {
    HitDrop* drop = p->Data<HitDrop>();
    p->x += drop->velocity.x;
    p->y += drop->velocity.y;
    p->z += drop->velocity.z;
    if ((drop->life & 7) == 0) {
        VxV3d at{p->x, p->y, p->z};
        // The segment runs from the end of the last test to the present position, covering the
        // moves made in between. On a hit `at` becomes the contact point, and the normal is read
        // from the shared CollisionHit before another query can replace it.
        if (VXS::fysx::ClipLineToWorldTriangles(nullptr, &drop->previous, &at)) {
            p->x = at.x, p->y = at.y, p->z = at.z;
            VXS::DecalManager::AddDecal(&at, &VXS::fysx::CollisionHit.triangle.normal, VXS::kDecalBlood,
                                        nullptr);
            return 0;
        }
        // Moves on after a clear test, so the next segment starts where this one ended.
        drop->previous = at;
        float size = kHitDropSize;
        if (mainCamera) {
            const VxV3d& c = mainCamera->viewMatrix.pos;
            const float dx = p->x - c.x, dy = p->y - c.y, dz = p->z - c.z;
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distance < kDropShrinkDistance)
                size = (kDropShrinkDistance - distance) * kHitDropSize / kDropShrinkDistance;
        }
        p->width = p->height = size;
    }
    // Gravity goes in before drag, so the pull just added is damped as well. Drag works per
    // update: eight updates leave about 0.47 of a sideways velocity.
    drop->velocity.y -= frameTime * kDropGravity;
    drop->velocity.x *= kDropDrag;
    drop->velocity.y *= kDropDrag;
    drop->velocity.z *= kDropDrag;
    // Compares the old value and then decrements: a drop starting at 30 returns 1 for 31 updates
    // and 0 on the next.
    return drop->life-- >= 0 ? 1 : 0;
}
