// The level's particle effects on the started framework: blood drops and
// their splats, the dust storm and its off box, explosions (shake, rumble,
// light, blast, bursts, repeat) and shockwave rings. The hero is stood in
// for by its hooks: a fixed position and aim point and a recorded rumble.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "attribute_packets.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "decal/decals.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "hooks/heroview.h"
#include "part/duststorm.h"
#include "part/explode.h"
#include "part/hitparticles.h"
#include "particle_effects.h"
#include "vplight.h"
#include "vxcamera.h"

namespace leveleffects_test {
namespace {

using namespace VXS::MG::Part;
using namespace particle_effects;

// The hero as the effects see it.
struct HeroStandIn {
    static inline VxV3d position{0, 0, 0};
    static inline VxV3d aim{0, 0, 0};
    static inline std::vector<uint32_t> rumbles;
    static inline float rumbleSeconds = 0;
    static constexpr VXS::heroview::HeroViewHooks kHooks{
        .aimPoint =
            [](int index, VxV3d* out) {
                if (index != 0) return false;
                *out = aim;
                return true;
            },
        .position =
            [](VxV3d* out) {
                *out = position;
                return true;
            },
        .vibrateLarge =
            [](int32_t, int32_t, uint32_t strength, float seconds) {
                rumbles.push_back(strength);
                rumbleSeconds = seconds;
            }};
    HeroStandIn() {
        position = aim = {0, 0, 0};
        rumbles.clear();
        VXS::heroview::SetHeroViewHooks(&kHooks);
    }
    ~HeroStandIn() { VXS::heroview::SetHeroViewHooks(nullptr); }
};

// Records the data of the game events it hears.
struct EventLog : VXS::GEventHandler {
    explicit EventLog(std::vector<const char*> names) {
        for (const char* n : names) ids.push_back(SubscribeGameEventByName(this, n));
    }
    ~EventLog() {
        for (GEventId id : ids) UnsubscribeGameEvent(this, id);
    }
    void HandleEvent(GEventId id, void* data) override {
        heard.push_back(id);
        if (id == GameEventIdFromName("SetCameraShake")) shakes.push_back(*static_cast<CameraShake*>(data));
        if (id == BulletExplosionEventId()) blasts.push_back(*static_cast<BulletEvent*>(data));
    }
    int Count(const char* name) const {
        return int(std::count(heard.begin(), heard.end(), GameEventIdFromName(name)));
    }
    std::vector<GEventId> ids, heard;
    std::vector<CameraShake> shakes;
    std::vector<BulletEvent> blasts;
};

template <typename T>
T* Make(const char* className, const mklevel::Packet& packet) {
    return static_cast<T*>(VXS::CClassFactory::Create(className, AsPacket(packet.Build())));
}
void Destroy(VXS::CAttributeHandler* e) { delete e; }

mklevel::Bytes MatrixBytes(const VxMatrix& m) {
    mklevel::Bytes b(sizeof m);
    std::memcpy(b.data(), &m, sizeof m);
    return b;
}

VxMatrix Placement(const VxV3d& pos, float scale = 1) {
    VxMatrix m{};
    m.right = {scale, 0, 0}, m.up = {0, scale, 0}, m.at = {0, 0, scale}, m.pos = pos;
    return m;
}

std::vector<Particle*> Live() {
    std::vector<Particle*> all;
    ForEachLiveParticle([](Particle* p, void* v) { static_cast<std::vector<Particle*>*>(v)->push_back(p); },
                        &all);
    return all;
}

// ---------------------------------------------------------------- blood

// A count of 16 gives 32 drops, alternately against and along the shot,
// each scattered by less than half a unit, in the hit colour.
TEST(HitParticles, DropsAlternateAgainstAndAlongTheShot) {
    WithFramework([] {
        PoolScope pool;
        ParticleHitColour = {150, 10, 20};
        const VxV3d point{1, 2, 3}, direction{0, 0, 8};
        SpawnHitParticles(&point, &direction, 16);
        const std::vector<Particle*> drops = Live();
        ASSERT_EQ(drops.size(), 32u);
        for (size_t i = 0; i < drops.size(); ++i) {
            SCOPED_TRACE(i);
            const HitDrop* d = drops[i]->Data<HitDrop>();
            const float along = i % 2 == 0 ? -1.0f : 1.0f;
            EXPECT_LE(std::fabs(d->velocity.z - along), 0.5f);
            EXPECT_LE(std::fabs(d->velocity.x), 0.5f);
            EXPECT_GE(d->life, 30);
            EXPECT_LE(d->life, 61);
            EXPECT_EQ(drops[i]->r, 150);
            EXPECT_EQ(drops[i]->a, kHitDropOpacity);
            EXPECT_EQ(drops[i]->kind, kParticleKindAlpha);
            EXPECT_FLOAT_EQ(drops[i]->width, 1.5f);
        }
        ParticleHitColour = {0, 0, 0};
    });
}

// On its test updates (life a multiple of 8) a drop shrinks within 40 of the
// camera point: 1.125 at 10 units.
TEST(HitParticles, DropsShrinkNearTheCameraPoint) {
    struct Case {
        float distance;
        int32_t life;
        float size;
    };
    const Case cases[] = {{10, 8, 1.125f}, {30, 16, 0.375f}, {40, 8, 1.5f}, {55, 8, 1.5f}, {10, 7, 0.7f}};
    WithFramework([&] {
        PoolScope pool;
        const VxV3d saved = mainCamera->viewMatrix.pos;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.distance);
            mainCamera->viewMatrix.pos = {c.distance, 500, 0};
            Particle p{};
            p.y = 500;
            p.width = p.height = 0.7f;
            HitDrop* d = p.Data<HitDrop>();
            d->previous = {0, 500, 0};
            d->life = c.life;
            EXPECT_EQ(HitParticleUpdate(&p), 1u);
            EXPECT_NEAR(p.width, c.size, 1e-5f);
        }
        mainCamera->viewMatrix.pos = saved;
        // A drop with life L lives L + 1 updates.
        Particle p{};
        p.Data<HitDrop>()->life = 1;
        EXPECT_EQ(HitParticleUpdate(&p), 1u);
        EXPECT_EQ(HitParticleUpdate(&p), 1u);
        EXPECT_EQ(HitParticleUpdate(&p), 0u);
    });
}

// A drop whose path since its last test crosses a wall ends there with a
// blood splat (kind 1) on the wall.
TEST(HitParticles, DropCrossingAWallLeavesABloodSplat) {
    WithFramework([] {
        PoolScope pool;
        fysxtest::ManagerScope physics;
        fysxtest::TestWorld wall(fysxtest::WallZ(18, -200, 200, -200, 200));
        fysxtest::CollisionWorldScope scope(wall, true);
        VXS::Decals.used = VXS::Decals.next = 0;
        const VxV3d point{0, 0, 15}, direction{0, 0, 1};
        SpawnHitParticles(&point, &direction, 1);
        for (int i = 0; i < 80 && LiveParticles() > 0; ++i) FillParticleTanks();
        ASSERT_EQ(VXS::Decals.used, 1) << "the drop along the shot meets the wall; the other does not";
        const VXS::Decal& splat = VXS::Decals.decals[0];
        EXPECT_EQ(splat.kind, VXS::kDecalBlood);
        EXPECT_NEAR(splat.corners[0].z, 17.9f, 1e-3f);
    });
}

// ---------------------------------------------------------------- dust

TEST(DustStorm, RandomSpreadLiesWithinItsSpreadOfTwiceTheValue) {
    EXPECT_FLOAT_EQ(RandomSpread(10, 0), 20);
    float lo = 100, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        const float v = RandomSpread(10, 0.5f);
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    EXPECT_GE(lo, 15.0f);
    EXPECT_LT(hi, 25.0f);
    EXPECT_LT(lo, 15.5f);
    EXPECT_GT(hi, 24.5f);
}

mklevel::Packet StormPacket(float perSecondHalf) {
    mklevel::Packet p;
    p.Create("CDustStorm")
        .Scope("CDustStorm")
        .Word(2, 1)
        .Word(3, Real(40))
        .Word(5, Real(20))
        .Word(9, Real(perSecondHalf))
        .Word(10, Real(6))
        .Word(12, Real(2));
    return p;
}

// Attribute 9 of 10: a grain every 0.05 s, so one on every third tick at
// 1/60 s a frame; grains take the key-0 look (or the default without keys)
// and lie in the area about the storm's position.
TEST(DustStorm, EmitsOnEveryThirdTickOverItsArea) {
    WithFramework([] {
        PoolScope pool;
        HeroStandIn hero;
        auto* storm = Make<CDustStorm>("CDustStorm", StormPacket(10));
        std::vector<int32_t> perTick;
        for (int i = 0; i < 9; ++i) {
            const int32_t before = LiveParticles();
            RunningTick();
            perTick.push_back(LiveParticles() - before);
        }
        EXPECT_EQ(perTick, (std::vector<int32_t>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
        FillParticleTanks();
        for (Particle* p : Live()) {
            EXPECT_LE(std::fabs(p->x), 40.0f);
            EXPECT_LE(std::fabs(p->z), 20.0f);
            EXPECT_EQ(p->r, kDefaultDust[0]);
            EXPECT_FLOAT_EQ(p->width, kDefaultDustSize * 0.5f);
        }
        storm->HandleAttributes(
            AsPacket(mklevel::Packet()
                         .Create("CDustStorm")
                         .Scope("CDustStorm")
                         .Command(14, mklevel::KeyBlock({{0, 4.0f, {{1, 2, 3}}, 4, {}, {}}}))
                         .Build()));
        FillParticleTanks();
        for (Particle* p : Live()) {
            EXPECT_EQ(p->g, 2);
            EXPECT_FLOAT_EQ(p->width, 2.0f);
        }
        Destroy(storm);
        // Grains of a storm that is gone end at their next update.
        FillParticleTanks();
        EXPECT_EQ(LiveParticles(), 0);
    });
}

// "DustStormOff" stops the storm on the next tick and every grain ends at
// its next update; "DustStormOn" starts it again. A storm that follows the
// hero stands its follow distance below the hero's aim point.
TEST(DustStorm, OffStopsOnTheNextTickAndFollowingTracksTheHero) {
    WithFramework([] {
        PoolScope pool;
        HeroStandIn hero;
        HeroStandIn::aim = {100, 50, -20};
        auto* storm = Make<CDustStorm>("CDustStorm", StormPacket(60).Word(0, 1).Word(1, Real(30)));
        for (int i = 0; i < 6; ++i) RunningTick();
        EXPECT_FLOAT_EQ(storm->matrix.pos.x, 100);
        EXPECT_FLOAT_EQ(storm->matrix.pos.y, 20);
        ASSERT_GT(LiveParticles(), 0);
        SendGameEvent(GameEventIdFromName("DustStormOff"), nullptr);
        EXPECT_EQ(storm->running, 1) << "the request waits for the tick";
        RunningTick();
        EXPECT_EQ(storm->running, 0);
        FillParticleTanks();
        EXPECT_EQ(LiveParticles(), 0);
        SendGameEvent(GameEventIdFromName("DustStormOn"), nullptr);
        RunningTick();
        RunningTick();
        EXPECT_GT(LiveParticles(), 0);
        Destroy(storm);
    });
}

// The off box: a 100-unit cube scaled by its placement, boundary inside;
// "DustStormOff" every tick while the hero is inside, "DustStormOn" while
// outside. A box placed nowhere holds nobody.
TEST(DustStorm, OffBoxBoundaryCountsAsInside) {
    struct Case {
        const char* name;
        float scale;
        bool placed;
        VxV3d hero;
        bool inside;
    };
    const Case cases[] = {
        {"on the x face", 1, true, {60, 5, 0}, true},
        {"just past it", 1, true, {60.01f, 5, 0}, false},
        {"on the low y face", 1, true, {10, -45, 0}, true},
        {"right.x = 2: 100 off", 2, true, {110, 5, 0}, true},
        {"right.x = 2: past", 2, true, {110.5f, 5, 0}, false},
        {"not placed", 1, false, {0, 0, 0}, false},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            HeroStandIn hero;
            HeroStandIn::position = c.hero;
            EventLog log({"DustStormOn", "DustStormOff"});
            mklevel::Packet p;
            p.Create("CDustStormOffBox");
            if (c.placed) p.Scope("CSystemCommands").Command(1, MatrixBytes(Placement({10, 5, 0}, c.scale)));
            auto* box = Make<CDustStormOffBox>("CDustStormOffBox", p);
            RunningTick();
            RunningTick();
            EXPECT_EQ(log.Count("DustStormOff"), c.inside ? 2 : 0);
            EXPECT_EQ(log.Count("DustStormOn"), c.inside ? 0 : 2);
            Destroy(box);
        }
    });
}

// ---------------------------------------------------------------- explosions

mklevel::Packet ExplodePacket() {
    mklevel::Packet p;
    p.Create("Explode")
        .Scope("CSystemCommands")
        .Command(1, MatrixBytes(Placement({1, 2, 3})))
        .Scope("Explode")
        .String(0, "Boom1")
        .Word(2, Real(20))
        .Word(3, Real(60))
        .Word(4, Real(30))
        .Command(5, mklevel::KeyBlock(kRedToBlue))
        .Word(6, Real(10))
        .Word(7, Real(60))
        .Command(10, mklevel::KeyBlock(kRedToBlue))
        .Word(8, Real(3))
        .Word(14, Real(1.0f))
        .Word(15, Real(0.25f))
        .Word(16, Real(0.5f))
        .Word(17, Real(4))
        .Word(18, Real(10))
        .Word(20, 0x00FF8000u)
        .Word(21, Real(5))
        .Word(22, Real(1))
        .Word(23, Real(0.5f))
        .Word(24, 200)
        .Word(25, Real(5));
    return p;
}

// The shake weakens with the inverse square of the hero's distance outside
// its range, the rumble likewise; a trigger without data goes off at the
// entity; the blast and both bursts start there.
TEST(Explode, ShakeAndRumbleWeakenWithDistance) {
    struct Case {
        float distance;
        float amplitude;
        uint32_t rumble;
    };
    // Shake range 10 (squared 10,000), rumble 200 over range 5 (2,500).
    const Case cases[] = {{0.5f, 4, 200}, {50, 4, 200}, {100, 4, 50}, {200, 1, 12}};
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.distance);
            PoolScope pool;
            HeroStandIn hero;
            HeroStandIn::position = {1 + c.distance, 2, 3};
            EventLog log({"SetCameraShake", "BulletExplosion"});
            auto* e = Make<Explode>("Explode", ExplodePacket());
            SendGameEvent(GameEventIdFromName("Boom1"), nullptr);
            ASSERT_EQ(log.shakes.size(), 1u);
            const CameraShake& s = log.shakes[0];
            EXPECT_EQ(s.active, 1u);
            EXPECT_NEAR(s.amplitude, c.amplitude, 1e-4f);
            EXPECT_FLOAT_EQ(s.duration, 1.0f);
            EXPECT_FLOAT_EQ(s.fadeIn, 0.25f);
            EXPECT_FLOAT_EQ(s.fadeOutStart, 0.5f);
            EXPECT_EQ(s.screenEffect, 0u);
            ASSERT_EQ(HeroStandIn::rumbles.size(), 1u);
            EXPECT_EQ(HeroStandIn::rumbles[0], c.rumble);
            EXPECT_FLOAT_EQ(HeroStandIn::rumbleSeconds, 1.0f);
            ASSERT_EQ(log.blasts.size(), 1u);
            EXPECT_FLOAT_EQ(log.blasts[0].start.y, 2);
            EXPECT_FLOAT_EQ(log.blasts[0].BlastRadius(), 30);
            EXPECT_EQ(log.blasts[0].blastWeapon, -1);
            EXPECT_FLOAT_EQ(e->shake.amplitude, 4) << "the stored shake is left as it is";
            int32_t additive = 0;
            for (Particle* p : Live()) {
                additive += p->kind;
                EXPECT_FLOAT_EQ(p->x, 1);
                const MutationParticle* m = p->Data<MutationParticle>();
                EXPECT_LE(std::sqrt(m->velocity.x * m->velocity.x + m->velocity.y * m->velocity.y +
                                    m->velocity.z * m->velocity.z),
                          1.0f + 1e-5f);
                EXPECT_GE(m->velocity.y, -1e-5f) << "within 30 degrees of up";
            }
            EXPECT_EQ(ParticlesOf(e), 30);
            EXPECT_EQ(additive, 10);
            Destroy(e);
            FillParticleTanks();
            EXPECT_EQ(LiveParticles(), 0) << "the entity's tables went with it";
        }
    });
}

// The flash burns at full colour for the first half of its second, fades
// to black over the second half and goes out.
TEST(Explode, LightFadesOverTheLastFractionAndGoesOut) {
    WithFramework([] {
        PoolScope pool;
        HeroStandIn hero;
        auto* e = Make<Explode>("Explode", ExplodePacket());
        ASSERT_NE(e->light, nullptr);
        EXPECT_EQ(e->light->object.object.flags, 0);
        const float data[3] = {7, 8, 9};
        SendGameEvent(GameEventIdFromName("Boom1"), const_cast<float*>(data));
        EXPECT_EQ(e->light->object.object.flags, vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD);
        EXPECT_FLOAT_EQ(e->light->radius, 50);
        struct Check {
            int tick;  // after this many ticks
            float red;
        };
        // The colour is set from the time left before each tick's step.
        const Check checks[] = {{15, 1.0f}, {30, 1.0f}, {45, 16.0f / 30}, {55, 6.0f / 30}};
        int tick = 0;
        for (const Check& c : checks) {
            while (tick < c.tick) RunningTick(), ++tick;
            SCOPED_TRACE(c.tick);
            EXPECT_NEAR(e->light->color.red, c.red, 1e-3f);
            EXPECT_NEAR(e->light->color.green, c.red * 128 / 255, 1e-3f);
        }
        while (tick < 62) RunningTick(), ++tick;
        EXPECT_EQ(e->light->object.object.flags, 0);
        EXPECT_FLOAT_EQ(e->light->radius, 0);
        EXPECT_FLOAT_EQ(e->lightTimeLeft, 0);
        Destroy(e);
    });
}

// Attribute 11: n + 12 for the grenade types, -1 for 0 and for anything
// past the weapon table.
TEST(Explode, BlastWeaponOfAttributeEleven) {
    struct Case {
        int32_t n;
        int32_t weapon;
    };
    const Case cases[] = {{2, 14}, {0, -1}, {1, 13}, {4, 16}, {7, -1}, {-13, -1}, {2147483647, -1}};
    for (const Case& c : cases) EXPECT_EQ(ExplodeBlastWeapon(c.n), c.weapon) << c.n;
    WithFramework([] {
        auto* e = Make<Explode>("Explode", mklevel::Packet().Create("Explode").Scope("Explode").Word(11, 2));
        EXPECT_EQ(e->blastWeapon, 14);
        Destroy(e);
    });
}

// Counts, rates and intervals from level data are held to what the pool
// can show: nonsense gives none, huge values a pool's worth at most.
TEST(Explode, CountsAndRatesFromLevelDataAreHeldToThePool) {
    struct Case {
        const char* name;
        float value;
        int32_t count;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"ten", 10.9f, 10}, {"negative", -5, 0}, {"not a number", nan, 0}, {"huge", 1e9f, 600}};
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto* e = Make<Explode>(
                "Explode", mklevel::Packet().Create("Explode").Scope("Explode").Word(2, Real(c.value)));
            auto* ring = Make<CShockwave>(
                "CShockwave",
                mklevel::Packet().Create("CShockwave").Scope("CShockwave").Word(2, Real(c.value)));
            EXPECT_EQ(e->blendedCount, c.count);
            EXPECT_EQ(ring->count, c.count);
            Destroy(e);
            Destroy(ring);
        }
        PoolScope pool;
        HeroStandIn hero;
        auto* storm = Make<CDustStorm>("CDustStorm", StormPacket(1e30f));
        RunningTick();
        EXPECT_LE(LiveParticles(), kParticleCount);
        EXPECT_GT(LiveParticles(), 0);
        Destroy(storm);
        ResetParticles();
        auto* emitter = static_cast<BasicEmitter*>(
            VXS::CClassFactory::Create("BasicEmitter", AsPacket(mklevel::Packet()
                                                                    .Create("BasicEmitter")
                                                                    .Scope("BasicEmitter")
                                                                    .Word(5, Real(1e12f))
                                                                    .Build())));
        emitter->Emit({0, 1, 0});
        emitter->Emit({0, 1, 0});
        EXPECT_EQ(LiveParticles(), kParticleCount);
        EXPECT_LE(emitter->accumulator, float(kParticleCount));
        Destroy(emitter);
    });
}

// With repeat the entity goes off on the 181st running tick and every 181
// after; a packet that sets nothing gives a quiet blast and no particles.
TEST(Explode, RepeatEveryHundredAndEightyOneTicks) {
    WithFramework([] {
        PoolScope pool;
        HeroStandIn hero;
        EventLog log({"BulletExplosion"});
        auto* e = Make<Explode>("Explode", mklevel::Packet().Create("Explode").Scope("Explode").Word(1, 1));
        std::vector<int> at;
        for (int tick = 1; tick <= 400; ++tick) {
            const size_t before = log.blasts.size();
            RunningTick();
            if (log.blasts.size() != before) at.push_back(tick);
        }
        EXPECT_EQ(at, (std::vector<int>{181, 362}));
        EXPECT_EQ(LiveParticles(), 0);
        EXPECT_FLOAT_EQ(log.blasts[0].start.x, 0);
        Destroy(e);
    });
}

// ---------------------------------------------------------------- shockwaves

// A ring of eight: 45 degrees apart from a random start below 45 degrees,
// speed 120 a second (2 an update) tilted up by a tenth, 5 above the
// event's position (the origin without data). Start offsets past a table
// of ten steps end at the first update.
TEST(CShockwave, RingOfEvenlySpacedParticles) {
    WithFramework([] {
        PoolScope pool;
        std::vector<Key> tenSteps = kRedToBlue;
        tenSteps[1].time = 10.0f / 60.0f + 1e-4f;
        auto* ring = Make<CShockwave>("CShockwave", mklevel::Packet()
                                                        .Create("CShockwave")
                                                        .Scope("CShockwave")
                                                        .String(0, "Boom1")
                                                        .Word(2, Real(8))
                                                        .Word(3, Real(120))
                                                        .Command(4, mklevel::KeyBlock(tenSteps)));
        ASSERT_EQ(ring->mutations.StepCount(), 10);
        SendGameEvent(GameEventIdFromName("Boom1"), nullptr);
        const std::vector<Particle*> all = Live();
        ASSERT_EQ(all.size(), 8u);
        std::vector<float> angles;
        int32_t living = 0;
        for (Particle* p : all) {
            EXPECT_FLOAT_EQ(p->x, 0);
            EXPECT_FLOAT_EQ(p->y, 5);
            const MutationParticle* m = p->Data<MutationParticle>();
            const VxV3d& v = m->velocity;
            EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 2.0f, 1e-5f);
            EXPECT_NEAR(v.y / std::hypot(v.x, v.z), 0.1f, 1e-5f);
            float a = std::atan2(v.x, v.z);
            if (a < 0) a += 6.2831853f;
            angles.push_back(a);
            // Entry k on, living the rest of the table; past it, the cursor
            // rests at the table's end and the life is spent.
            const int32_t k = int32_t(m->cursor - ring->mutations.Table());
            EXPECT_GE(m->life, -5);
            EXPECT_EQ(k, m->life > 0 ? 10 - m->life : 10);
            living += m->life > 0;
        }
        EXPECT_LT(angles[0], 0.7854f);
        for (size_t i = 1; i < angles.size(); ++i) EXPECT_NEAR(angles[i] - angles[i - 1], 0.7853982f, 1e-4f);
        FillParticleTanks();
        EXPECT_EQ(LiveParticles(), living);

        const float at[3] = {10, 20, 30};
        ResetParticles();
        SendGameEvent(GameEventIdFromName("Boom1"), const_cast<float*>(at));
        for (Particle* p : Live()) EXPECT_FLOAT_EQ(p->y, 25);
        Destroy(ring);
        FillParticleTanks();
        EXPECT_EQ(LiveParticles(), 0);
    });
}

}  // namespace
}  // namespace leveleffects_test
