/*
 * Flies bullets from the shot to the end of their fade and turns hits into effects. Fire fills the
 * next ring slot and links it; on the running tick RunFrame draws the sparks, steps the linked
 * bullets through UpdateBullet and then places the one muzzle light. UpdateBullet and the event's
 * listeners share the global fx::CollisionHit, so the order reset, world query, event, read must
 * hold. Impact lets an ordinary bullet bounce, pass on or stop, and Die ends the flight of
 * ordinary bullets and rockets alike. The aim-spread functions and trail hooks at the end need no
 * system, only the matrix or bullet passed in.
 */
#include "bullet/bulletsystem.h"

#include <cmath>

#include "Loader/levelloader.h"
#include "bullet/bulletevents.h"
#include "bullet/impacteffects.h"
#include "maths/gamerand.h"
#include "draw/drawqueue.h"
#include "dynobjlighting/dynobjlighting.h"
#include "event/gevent.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"
#include "hooks/heroview.h"
#include "maths/mgmaths.h"
#include "soundapi.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "vxtexture.h"
#include "vxs_utils/utils.h"
#include "weapons/weaponeffects.h"
#include "weapons/weapons.h"

namespace VXS::MG::Bullet {

namespace {

namespace fx = VXS::fysx;
namespace W = VXS::MG::Weapons;

// Set as the constructor's last step. The destructor clears it only while it still points at the
// system being destroyed, so a newer system stays registered.
BulletSystem* Instance = nullptr;
// The shots' textures, loaded once and shared with the weapon effects.
VxTexture** const kSharedTextures[3] = {&NozzleFlashTexture, &MuzzleFlashTexture, &TracerTexture};
constexpr const char* kSharedTextureNames[3] = {"nozzleflash_in", "mflash_01", "tracer"};
constexpr int32_t kNightLevel = 7;
// A strike cosine is -1 for a head-on hit and 0 for a path along the surface, so -0.3 is about 17
// degrees off the surface. Values below it count as steep.
constexpr float kGrazing = -0.3f;
constexpr float kSparkGravity = 56.25f;  // 7.5^2
constexpr float kSparkTrail = 0.025f;

VxV3d BsAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d BsSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d BsScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float BsDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged instead of being divided by zero; AimSpread meets this case
// when the aim is vertical.
VxV3d BsUnit(const VxV3d& a) {
    const float l = std::sqrt(BsDot(a, a));
    return l > 0 ? BsScale(a, 1.0f / l) : a;
}

GEventId EventOf(const char* name) { return GameEventIdFromName(name); }
// The name is looked up on the first call only; the static keeps the id for later explosions.
GEventId RpgBoomId() {
    static const GEventId id = EventOf("RPG_Boom");
    return id;
}
GEventId ShockwaveBoomId() {
    static const GEventId id = EventOf("Shockwave_Boom");
    return id;
}

// A bullet's velocity reflected about n and each component scaled by a
// fresh 0.5 + 0.5 r.
VxV3d Bounce(const VxV3d& v, const VxV3d& n) {
    // The formula v - 2(v.n)n needs a unit normal: v (3, -4, 0) on n (0, 1, 0) has a dot product
    // of -4 and gives (3, 4, 0). The three factors differ, so they bend the direction as well as
    // slow the bullet.
    const VxV3d r = BsSub(v, BsScale(n, 2 * BsDot(v, n)));
    const float sx = 0.5f + 0.5f * UnitRandom();
    const float sy = 0.5f + 0.5f * UnitRandom();
    const float sz = 0.5f + 0.5f * UnitRandom();
    return {r.x * sx, r.y * sy, r.z * sz};
}

float Speed(const VxV3d& v) { return std::sqrt(BsDot(v, v)); }

// The cosine of the strike: (velocity . normal) / speed.
float StrikeCosine(const VxV3d& v, const VxV3d& n) {
    const float s = Speed(v);
    // A bullet at rest yields 0, which is above kGrazing and so counts as a grazing strike.
    return s > 0 ? BsDot(v, n) / s : 0;
}

// The muzzle light's flags for the current level.
uint8_t LightFlagsForLevel() {
    // On kNightLevel the light reaches the world geometry but not the atomics.
    return CLevelLoader::GetInstance()->GetLevel() == kNightLevel ? vpLIGHTLIGHTWORLD
                                                                  : vpLIGHTLIGHTWORLD | vpLIGHTLIGHTATOMICS;
}

bool ShooterIsScopedHero(void* shooter) {
    // The first test keeps a null shooter, such as a ricochet has, from matching a null hero.
    return shooter && shooter == VXS::heroview::HeroShooter() && VXS::heroview::HeroSniperScope();
}

}  // namespace

Bullet::~Bullet() {
    // The bullet owns its cloned model. Die and Fire null the pointer after destroying the clone,
    // so it is not destroyed twice.
    if (projectile) RemoveAndDestroyClump(projectile);
}

// Places the spark from its age in closed form, origin + 10vt with a drop of 56.25t², so no error
// builds up over frames. At the end of its life, t = 0.5, it has dropped about 14 units.
void Spark::Update(float dt) {
    age += dt;
    auto at = [this](float t) {
        VxV3d p = BsAdd(origin, BsScale(velocity, 10 * t));
        p.y -= kSparkGravity * t * t;
        return p;
    };
    DrawQueue::BeginPrimitive(1, 16, 2);
    DrawQueue::Color(255, 255, 255, 255);
    DrawQueue::Vertex(at(age));
    DrawQueue::Color(255, 255, 0, 0);
    // The streak's tail is the same path 0.025 s earlier. On the first frames that time is
    // negative (age 0.016 gives -0.009), which extends the path backwards past the origin.
    DrawQueue::Vertex(at(age - kSparkTrail));
    DrawQueue::EndPrimitive();
    // The removal is queued because RunFrame still reads this node's next pointer after Update
    // returns; FlushDeferredListOps carries it out.
    if (age >= kSparkLife) QueueUnlink();
}

BulletSystem::BulletSystem() : bullets(new Bullet[kBulletCount]) {
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    VxTexDictionarySetCurrent(nullptr);
    // Only empty slots are loaded, so a texture that is already there is kept.
    for (int i = 0; i < 3; ++i)
        if (!*kSharedTextures[i]) *kSharedTextures[i] = VxTextureRead(kSharedTextureNames[i], nullptr);
    muzzleLight = VpLightCreate(vpLIGHTPOINT);
    if (muzzleLight) {
        // RunFrame moves the light through this frame, and skips the move if the light has none.
        if (VxFrame* frame = VxFrameCreate()) _vxObjectHasFrameSetFrame(muzzleLight, frame);
        const VxRGBAReal colour{1.0f, 0.714f, 0.353f, 1.0f};
        VpLightSetColor(muzzleLight, &colour);
        muzzleLight->object.object.flags = LightFlagsForLevel();
        if (currentWorld) VpWorldAddLight(currentWorld, muzzleLight);
        DynObjLightingExcludeLight(muzzleLight);
    }
    warheadModel = FindClumpResourceByName("RPGWarhead");
    if (warheadModel) warheadClone = VpClumpClone(warheadModel);
    Instance = this;
}

BulletSystem::~BulletSystem() {
    if (Instance == this) Instance = nullptr;
    // The slots leave the list before their array is freed; otherwise bulletList would still point
    // into freed memory.
    for (int32_t i = kBulletCount - 1; i >= 0; --i) bullets[i].Unlink();
    // Runs each Bullet's destructor, which destroys the models of rockets still in flight.
    delete[] bullets;
    bulletList.Unlink();
    for (Spark& s : sparks) s.Unlink();
    sparkList.Unlink();
    UnlinkMsg(iMsgRunningTick);
    if (muzzleLight) RemoveAndDestroyLight(muzzleLight);
    if (warheadClone) RemoveAndDestroyClump(warheadClone);
    // Nulling the shared pointers lets the next system's constructor load the textures again.
    for (VxTexture** t : kSharedTextures) {
        if (*t) VxTextureDestroy(*t);
        *t = nullptr;
    }
}

void BulletSystem::HandleEvents(const CMsg& msg) {
    if (msg.id == iMsgRunningTick.node) RunFrame(frameTime);
}

// Takes the slot at nextBullet without asking whether its bullet still flies, so the 513th shot
// reuses the slot of the first. Each per-shot field must therefore be set again here, or the
// slot's previous bullet would show through.
void BulletSystem::Fire(const VxMatrix* aim, void* shooter, int32_t weaponId, bool tracer, bool fireEffect,
                        int32_t rounds, float speed, float tracerWidth) {
    if (fireEffect) W::CallWeaponMuzzleEffect(weaponId, &aim->pos, &aim->at, speed, tracerWidth);
    Bullet& b = bullets[nextBullet];
    b.age = 0;
    b.shooter = shooter;
    b.weaponId = weaponId;
    b.tracer = tracer ? 1 : 0;
    b.alive = 1;
    b.nearMissPlayed = 0;
    b.tracerWidth = tracerWidth;
    // Starting from the identity means only the four rows come from the aim; whatever else the
    // matrix holds does not.
    b.matrix = IdentityMatrix;
    b.matrix.right = aim->right;
    b.matrix.up = aim->up;
    b.matrix.at = aim->at;
    b.matrix.pos = aim->pos;
    VxMatrixMarkChanged(&b.matrix);
    b.velocity = BsScale(aim->at, speed);
    b.origin = b.tail = aim->pos;
    b.fadeCount = kBulletFadeUpdates;
    // UpdateBullet adds the thrust once per update, not scaled by dt, and then multiplies by the
    // drag. With velocity 100, thrust 10 and drag 0.9 the next velocity is 99.
    b.thrust = BsScale(aim->at, W::GetProjectileSpeed(weaponId));
    // One flash, spent in the bullet's first update.
    b.flashCount = 1;
    b.rounds = rounds;
    b.lit = 0;
    // A reused slot can still own the model of a rocket that was in flight.
    if (b.projectile) {
        RemoveAndDestroyClump(b.projectile);
        b.projectile = nullptr;
    }
    if (VpClump* model = W::GetProjectileModel(weaponId)) {
        b.projectile = VpClumpClone(model);
        if (b.projectile && currentWorld) VpWorldAddClump(currentWorld, b.projectile);
    }
    bulletList.InsertAfter(&b);
    nextBullet = (nextBullet + 1) % kBulletCount;
}

// Runs the sparks, then the bullets, then the light, which needs the list of bullets lit in this
// frame. Nodes that finish stay linked until the flush at the end, so both loops can follow next
// safely.
void BulletSystem::RunFrame(float dt) {
    if (sparkList.next != &sparkList) {
        DrawQueue::BeginOpaqueNode();
        for (linkList* n = sparkList.next; n != &sparkList; n = n->next) static_cast<Spark*>(n)->Update(dt);
        DrawQueue::EndOpaqueNode();
    }
    Bullet* lit[kBulletCount];
    int32_t litCount = 0;
    for (linkList* n = bulletList.next; n != &bulletList; n = n->next) {
        auto* b = static_cast<Bullet*>(n);
        UpdateBullet(b, dt);
        if (b->lit) lit[litCount++] = b;
    }
    if (muzzleLight) {
        VxFrame* frame = static_cast<VxFrame*>(muzzleLight->object.object.parent);
        VxV3d at{kLightParked, kLightParked, kLightParked};
        if (litCount > 0) {
            // With several shots in one frame a random one gets the single light, placed at the
            // bullet's origin rather than at its head.
            at = lit[GameRand() % litCount]->origin;
            muzzleLight->object.object.flags = LightFlagsForLevel();
        } else {
            muzzleLight->object.object.flags = 0;
        }
        if (frame) VxFrameTranslate(frame, &at, 0);
        VpLightSetRadius(muzzleLight, kMuzzleLightRadius);
    }
    FlushDeferredListOps();
}

// Steps one bullet: a dead one only fades, a live one moves, is traced over the segment it
// covered, reacts to the nearest hit and then draws its trail and flash.
void BulletSystem::UpdateBullet(Bullet* b, float dt) {
    b->lit = 0;
    // An expired bullet dies where it is, so a rocket explodes in mid-air. It then falls into the
    // fade branch below in this same update.
    if (b->alive && b->age > W::GetBulletLifetime(b->weaponId)) Die(b, {0, 1, 0}, b->Head());
    if (!b->alive) {
        // A count of 4 gives four updates with a trail, and the fifth queues the unlink.
        if (b->fadeCount > 0) {
            const VxV3d head = b->Head();
            W::CallWeaponTrailEffect(b->weaponId, &head, &b->tail, b);
            // The tail creeps after the resting head at a twentieth of the velocity: at speed 1000
            // and dt 0.02 it moves 1 unit instead of 20.
            b->tail = BsAdd(b->tail, BsScale(b->velocity, dt * 0.05f));
        } else {
            b->QueueUnlink();
        }
        --b->fadeCount;
        return;
    }
    b->age += dt;
    const VxV3d start = b->Head();
    b->matrix.pos = BsAdd(start, BsScale(b->velocity, dt));
    // Changed after the move, so this segment uses the old velocity, while the bounce tests below
    // see the new one.
    b->velocity = BsScale(BsAdd(b->velocity, b->thrust), W::GetDrag(b->weaponId));

    // Without the reset, a hit left by an earlier trace would be taken for this bullet's.
    fx::ResetCollisionHit();
    if (VpWorld* world = fx::GetCollisionWorld()) {
        VpIntersection line{};
        line.type = vpINTERSECTLINE;
        line.t.line.start = start;
        line.t.line.end = b->matrix.pos;
        uint32_t mask = fx::kSurfaceNoShoot;
        VpCollisionWorldQuery(world, &line, fx::NearestUnmaskedTriangleToCollisionHit, &mask);
    }
    BulletEvent e{};
    e.start = start;
    e.end = b->matrix.pos;
    e.kind = kBulletSegment;
    e.shooter = b->shooter;
    e.apply = 1;
    e.direction = BsSub(e.end, e.start);
    e.length = Speed(e.direction);
    // Sent after the world query so that targets are tested against the wall's distance:
    // ProxyLineTest starts its search from CollisionHit.distance.
    SendGameEvent(BulletCollisionEventId(), &e);
    if (e.nearMiss && !b->nearMissPlayed) {
        static const char* const kNearMiss[8] = {"Near Miss 1", "Near Miss 2", "Near Miss 3", "Near Miss 4",
                                                 "Near Miss 5", "Near Miss 6", "Near Miss 7", "Near Miss 8"};
        const VxV3d head = b->Head();
        VXS::Sound::PlayByNameWithProperty(kNearMiss[GameRand() & 7], &head, 0, 0, 1.0f);
        b->nearMissPlayed = 1;
    }
    if (fx::CollisionHit.distance < fx::kNoHitDistance) {
        // The distance is a fraction of the segment: from x 10 to x 30, a value of 0.25 puts the
        // hit at x 15.
        const VxV3d point = BsAdd(start, BsScale(BsSub(b->Head(), start), fx::CollisionHit.distance));
        // Normal and surface are copied out of the global record, so Impact still gets this hit's
        // values if OnBulletHit runs a trace of its own.
        const VxV3d normal = fx::CollisionHit.triangle.normal;
        const fx::TriangleSurface surface = fx::CollisionHit.surface;
        const bool rocket = W::IsProjectileWeaponId(b->weaponId);
        if (void* object = fx::CollisionHit.object) {
            if (rocket) {
                Die(b, {0, 1, 0}, point);
            } else {
                VxFrame* frame = fx::CollisionHit.frame;
                static_cast<bulletHittable*>(object)->OnBulletHit(&point, &start, &b->velocity, b->weaponId);
                // Material in the low 16 bits, flags in the high 16, as Impact unpacks them:
                // material 7 with flags 2 makes 0x20007.
                const uint32_t word = uint32_t(surface.material) | uint32_t(surface.flags) << 16;
                Impact(b, object, point, normal, word, frame != nullptr,
                       frame ? VxFrameGetLTM(frame) : nullptr);
            }
        } else if (rocket) {
            // Rockets explode on steep world hits and skip off shallow ones: a cosine of -0.8
            // explodes, -0.1 bounces.
            if (StrikeCosine(b->velocity, normal) < kGrazing) {
                Die(b, normal, point);
            } else {
                b->velocity = Bounce(b->velocity, normal);
                b->origin = b->tail = b->matrix.pos = point;
                b->tracer = 1;
                b->fadeCount = kBulletFadeUpdates;
            }
        } else {
            // World triangles with material 0 are treated as 7 and so get its decal and bullet
            // hole.
            const uint16_t material = surface.material == 0 ? uint16_t(7) : surface.material;
            Impact(b, nullptr, point, normal, uint32_t(material) | uint32_t(surface.flags) << 16, true,
                   nullptr);
        }
    }
    // Null by now if the rocket died above, because Die has already destroyed the model.
    if (b->projectile) {
        if (VxFrame* frame = VpClumpGetFrame(b->projectile)) {
            frame->modelling = b->matrix;
            VxMatrixMarkChanged(&frame->modelling);
            VxFrameMarkDirty(frame);
        }
    }
    // Read again because a hit may have moved the head; the trail then ends at the impact point.
    const VxV3d head = b->Head();
    W::CallWeaponTrailEffect(b->weaponId, &head, &start, b);
    // The count runs down even when the scoped hero's flash is withheld, so no flash appears later
    // if the scope is lowered.
    while (b->flashCount > 0) {
        if (!ShooterIsScopedHero(b->shooter) &&
            W::CallWeaponFlashEffect(b->weaponId, &b->origin, &b->matrix, b->age))
            b->lit = 1;
        --b->flashCount;
    }
    b->tail = start;
}

// Plays the surface's effects, then settles the bullet's fate from the flags. Ricochet is tested
// before refraction, so a surface with both flags ricochets or stops the bullet.
void BulletSystem::Impact(Bullet* b, void* object, const VxV3d& point, const VxV3d& normal,
                          uint32_t surfaceWord, bool decals, const VxMatrix* frameMatrix) {
    const uint32_t material = surfaceWord & 0xFFFF;
    const uint32_t flags = surfaceWord >> 16;
    if (!(flags & fx::kSurfaceNoDecal)) {
        // -1 means no decal. Material 1 gets one only when bit 8 of the random number is clear,
        // and materials not listed get none.
        int32_t kind = -1;
        if (material == 2)
            kind = 0;
        else if (material == 1)
            kind = (GameRand() & 8) == 0 ? 3 : -1;
        else if (material == 3 || material == 7)
            kind = 3;
        if (decals && kind >= 0 && ImpactCanPlaceDecal(&point))
            ImpactAddDecal(&point, &normal, kind, frameMatrix);
        // Depends neither on the decals argument nor on the random choice above, so material 1 can
        // get a hole without a decal.
        if (material == 1 || material == 7) ImpactMakeBulletHole(&point, &normal, material);
    }
    if (VXS::SurfaceList::HasImpactPuff(material)) ImpactSpawnPuff(&point);
    struct {
        VxV3d point, normal;
    } impact{point, normal};
    VXS::SurfaceList::SendImpactEvent(material, &impact);
    if (VXS::SurfaceList::HasImpactSparks(material)) {
        for (int i = 0; i < kSparksPerImpact; ++i) {
            const float rx = UnitRandom(), ry = UnitRandom(), rz = UnitRandom();
            // Each axis is the normal plus a random offset, then quartered. For normal.y 1 and ry
            // 0.75 that is (1 + 5) * 0.25 = 1.5, which Spark::Update multiplies by 10.
            const VxV3d v{normal.x + (rx - 0.5f) * 20, normal.y + (ry - 0.5f) * 20,
                          normal.z + (rz - 0.5f) * 20};
            const VxV3d vel = BsScale(v, 0.25f);
            AddSpark(&point, &vel);
        }
    }
    VXS::SurfaceList::PlayImpactSound(material, 1, &point);
    if (flags & fx::kSurfaceShotRicochet) {
        // Both mask bits must be clear, one value in four, and the strike must be shallow;
        // otherwise the bullet dies here.
        if ((GameRand() & 0x30) == 0 && StrikeCosine(b->velocity, normal) >= kGrazing) {
            // Taken before Bounce replaces the velocity, since the shift below follows the
            // incoming direction.
            const VxV3d along = BsUnit(b->velocity);
            b->velocity = Bounce(b->velocity, normal);
            b->matrix.pos = BsAdd(point, BsScale(along, 0.1f));
            b->tracer = 1;
            // Later collision events of a ricochet name no shooter.
            b->shooter = nullptr;
        } else {
            Die(b, normal, point);
        }
    } else if (flags & fx::kSurfaceShotRefracted) {
        // One value in four passes through, each axis keeping a random share that starts at 0.2.
        // The head stays at the segment's end, beyond the surface, and the struck object becomes
        // the shooter (null for world geometry).
        if ((GameRand() & 0x30) == 0) {
            const float sx = 0.2f + 0.5f * UnitRandom();
            const float sy = 0.2f + 0.5f * UnitRandom();
            const float sz = 0.2f + 0.5f * UnitRandom();
            b->velocity = {b->velocity.x * sx, b->velocity.y * sy, b->velocity.z * sz};
            b->tracer = 1;
            b->shooter = object;
        } else {
            Die(b, normal, point);
        }
    } else if (!(flags & fx::kSurfaceNoShoot)) {
        // Reached for plain surfaces; one flagged no-shoot leaves the bullet flying.
        Die(b, {0, 1, 0}, point);
    }
}

// Ends the flight but leaves the bullet linked, so UpdateBullet can fade its trail. Rockets
// announce their explosion here, and the airstrike missile sends a second event for its shockwave.
void BulletSystem::Die(Bullet* b, const VxV3d& direction, const VxV3d& point) {
    b->alive = 0;
    if (W::IsProjectileWeaponId(b->weaponId)) {
        struct {
            VxV3d point, direction;
        } boom{point, direction};
        SendGameEvent(RpgBoomId(), &boom);
        if (b->weaponId == W::kAirstrikeMissileId) {
            VxV3d at = point;
            SendGameEvent(ShockwaveBoomId(), &at);
        }
    }
    if (b->projectile) {
        RemoveAndDestroyClump(b->projectile);
        b->projectile = nullptr;
    }
    // The fading trail ends at this point. For an expired bullet the argument refers to this very
    // field, so the assignment changes nothing.
    b->matrix.pos = point;
}

// The ring holds 64 sparks, the yield of four impacts at 16 each; a fifth impact within their
// lifetime takes over the oldest ones.
void BulletSystem::AddSpark(const VxV3d* point, const VxV3d* velocity) {
    Spark& s = sparks[nextSpark];
    s.origin = *point;
    s.velocity = *velocity;
    s.age = 0;
    sparkList.InsertAfter(&s);
    nextSpark = (nextSpark + 1) % kSparkCount;
}

int32_t BulletSystem::LiveBullets() const { return bulletList.Count(); }
int32_t BulletSystem::LiveSparks() const { return sparkList.Count(); }

BulletSystem* CreateBulletSystem() { return new BulletSystem; }
BulletSystem* GetBulletSystem() { return Instance; }

void FireBullet(const VxMatrix* aim, void* shooter, int32_t weaponId, bool tracer, bool fireEffect,
                int32_t rounds, float speed, float tracerWidth) {
    if (Instance) Instance->Fire(aim, shooter, weaponId, tracer, fireEffect, rounds, speed, tracerWidth);
}

namespace {

// Scales a 31-bit random number: 1073741824 gives 0.5, and values just under 2147483648 round up
// to exactly 1.
float SpreadRandom() { return float(GameRand()) / 2147483648.0f; }

// Rotates v about the unit axis by theta.
VxV3d RotateAbout(const VxV3d& v, const VxV3d& axis, float theta) {
    // Rodrigues' rotation formula; it holds only for an axis of unit length.
    const float c = std::cos(theta), s = std::sin(theta);
    const VxV3d cross{axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z, axis.x * v.y - axis.y * v.x};
    const float d = BsDot(axis, v);
    return BsAdd(BsAdd(BsScale(v, c), BsScale(cross, s)), BsScale(axis, d * (1 - c)));
}

void AimSpread(VxMatrix* out, const VxMatrix* in, const VxV3d* toward, float accuracy) {
    *out = *in;
    const VxV3d dir = in->at;
    // A horizontal vector across the aim, shortened to a random length of at most 1 - accuracy and
    // then turned about the aim by a random angle. Accuracy 0.95 offsets the unit aim by at most
    // 0.05, about 2.9 degrees, and accuracy 1 by nothing.
    VxV3d d = BsUnit({-dir.z, 0, dir.x});
    d = BsScale(d, SpreadRandom() * (1 - accuracy));
    const float theta = (SpreadRandom() - 0.5f) * 2 * 3.14159265f;
    d = RotateAbout(d, dir, theta);
    VxV3d at = BsAdd(dir, d);
    if (toward) at = BsAdd(at, BsSub(dir, *toward));
    at = BsUnit(at);
    const VxV3d right = BsUnit({-at.z, 0, at.x});
    out->at = at;
    out->right = right;
    out->up = {0, at.z * right.x - at.x * right.z, 0};
    VxMatrixMarkChanged(out);
}

}  // namespace

void ApplyAimSpread(VxMatrix* out, const VxMatrix* in, float accuracy) {
    AimSpread(out, in, nullptr, accuracy);
}

void ApplyAimSpreadToward(VxMatrix* out, const VxMatrix* in, const VxV3d* vector, float accuracy) {
    AimSpread(out, in, vector, accuracy);
}

}  // namespace VXS::MG::Bullet

// The trail hooks of the weapon effects that read a bullet.
void QueueTracer(const VxV3d* start, const VxV3d* end, VXS::MG::Bullet::Bullet* bullet) {
    QueueTracerSegment(start, end, bullet->tracer, bullet->rounds, bullet->tracerWidth);
}

// Runs only when RocketTrailSpurt reports a spurt; then it turns the rocket slightly and resets
// its speed along the new aim, dropping what thrust and drag had built up. The position survives
// because AimSpread copies the whole matrix first.
void RocketTrail(const VxV3d*, const VxV3d*, VXS::MG::Bullet::Bullet* bullet) {
    if (!RocketTrailSpurt(&bullet->matrix)) return;
    VxMatrix turned;
    VXS::MG::Bullet::ApplyAimSpread(&turned, &bullet->matrix, 0.95f);
    bullet->matrix = turned;
    const float speed = VXS::MG::Weapons::GetProjectileSpeed(bullet->weaponId);
    bullet->velocity = {turned.at.x * speed, turned.at.y * speed, turned.at.z * speed};
}
