// The bullet system: a fixed ring of 512 bullets that fly, each running
// tick tracing the segment they covered against the world's triangles and
// every target ("BulletCollision"), hitting, ricocheting, refracting or
// stopping, with impact sparks, decals, holes, puffs and sounds, near-miss
// whistles, and one muzzle light on the bullets fired this frame. Rockets
// (weapons 6 and 7) are bullets with thrust, drag and a model that explode
// with "RPG_Boom". One system per level, made by the hero; it is the
// process-wide instance that FireBullet fires through. Main thread only.
#pragma once

#include <cstdint>

#include "list/linklist.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VpLight;

namespace VXS::MG::Bullet {

constexpr int32_t kBulletCount = 512;
constexpr int32_t kSparkCount = 64;
constexpr int32_t kSparksPerImpact = 16;
constexpr int32_t kBulletFadeUpdates = 4;
constexpr float kSparkLife = 0.5f;
constexpr float kMuzzleLightRadius = 60.0f;
// Where the muzzle light waits while no bullet lights the scene.
constexpr float kLightParked = 1.234568e9f;

class Bullet : public linkList {
public:
    void* shooter = nullptr;
    int32_t weaponId = 0;
    VxV3d velocity{};
    VxV3d origin{};
    VxV3d tail{};
    int32_t fadeCount = 0;
    VxMatrix matrix{};  // rows from the aim; position = the head
    int32_t lit = 0;
    float age = 0;
    int32_t tracer = 0;
    int32_t alive = 0;
    int32_t nearMissPlayed = 0;
    VpClump* projectile = nullptr;
    VxV3d thrust{};
    int32_t flashCount = 0;
    float tracerWidth = 0.0625f;
    int32_t rounds = 0;

    ~Bullet() override;
    const VxV3d& Head() const { return matrix.pos; }
};

class Spark : public linkList {
public:
    virtual void Update(float dt);
    VxV3d velocity{};
    VxV3d origin{};
    float age = 0;
};

class BulletSystem : public CSystemCommands, public CEventHandler {
public:
    BulletSystem();
    ~BulletSystem() override;
    void HandleEvents(const CMsg& msg) override;

    void Fire(const VxMatrix* aim, void* shooter, int32_t weaponId, bool tracer, bool fireEffect,
              int32_t rounds, float speed, float tracerWidth);
    // One running frame of `dt` seconds.
    void RunFrame(float dt);
    void AddSpark(const VxV3d* point, const VxV3d* velocity);
    // The number of bullets (live or fading) and sparks in the lists.
    int32_t LiveBullets() const;
    int32_t LiveSparks() const;

    Spark sparks[kSparkCount];
    int32_t nextSpark = 0;
    Spark sparkList;
    Bullet* bullets;
    int32_t nextBullet = 0;
    Bullet bulletList;
    VpLight* muzzleLight = nullptr;
    VpClump* warheadModel = nullptr;
    VpClump* warheadClone = nullptr;

private:
    void UpdateBullet(Bullet* b, float dt);
    void Impact(Bullet* b, void* object, const VxV3d& point, const VxV3d& normal, uint32_t surfaceWord,
                bool decals, const VxMatrix* frameMatrix);
    void Die(Bullet* b, const VxV3d& direction, const VxV3d& point);
};

// Makes the system and the process-wide instance.
BulletSystem* CreateBulletSystem();
// The process-wide instance; null when there is none.
BulletSystem* GetBulletSystem();
// Fires one bullet from the process-wide instance; without one (no hero in
// the level) nothing is fired.
void FireBullet(const VxMatrix* aim, void* shooter, int32_t weaponId, bool tracer, bool fireEffect,
                int32_t rounds, float speed, float tracerWidth);

// A random turn of `in`'s aim by up to (1 - accuracy).
void ApplyAimSpread(VxMatrix* out, const VxMatrix* in, float accuracy);
void ApplyAimSpreadToward(VxMatrix* out, const VxMatrix* in, const VxV3d* vector, float accuracy);

}  // namespace VXS::MG::Bullet
