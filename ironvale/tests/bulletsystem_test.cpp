// The bullet system's ring, surface reactions, rockets and sparks, and the
// weapon instance's trigger, reload, muzzle test, tracers and pellets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "bullet/bulletevents.h"
#include "bullet/bulletsystem.h"
#include "classfactory.h"
#include "collworld.h"
#include "draw/drawqueue.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "mklevel.h"
#include "weapon_fixture.h"
#include "weapons/weaponinstance.h"
#include "weapons/weapons.h"

namespace bulletsystem_test {
namespace {

namespace B = VXS::MG::Bullet;
namespace W = VXS::MG::Weapons;
namespace fx = VXS::fysx;
using fysxtest::Triangle;

constexpr float kTick = 1.0f / 60;
constexpr int32_t kGun = 3;

// Uses EXPECT because googletest's ASSERT macros cannot be used in a function that returns a
// value. A name that is not accepted is reported as a failure and the caller still gets a word.
uint32_t Surface(const char* name) {
    uint32_t word = 0;
    EXPECT_TRUE(mklevel::SurfaceWord(name, word)) << name;
    return word;
}

// Every triangle with one surface.
std::vector<uint32_t> AllSurface(const std::vector<Triangle>& t, const char* name) {
    return std::vector<uint32_t>(t.size(), Surface(name));
}

// A framework with a physics manager, `triangles` as the collision world
// and a bullet system; gun 3 flies at 300 for 150 units.
void WithBullets(const std::vector<Triangle>& triangles, const char* surface,
                 const std::function<void(B::BulletSystem*)>& body) {
    // The scopes are nested by declaration order: the world is built inside the physics manager
    // and is destroyed before it. The body runs in the innermost scope, so its captures and the
    // bullet system are valid only until the lambda returns.
    WithFramework([&] {
        fysxtest::ManagerScope physics;
        fysxtest::TestWorld world(triangles, AllSurface(triangles, surface));
        fysxtest::CollisionWorldScope scope(world, true);
        // This points into the shared weapon table, not to a copy. The changes are visible to the
        // weapon instances that the body creates, and the old speed and range are written back at
        // the end for the tests that follow.
        W::CWeapon* gun = W::GetWeaponProperties(kGun);
        gun->bulletSpeed = 300;
        gun->range = 150;
        // Two separate random sources are seeded, so that the ricochet counts repeat from run to
        // run.
        SeedGameRand(1);
        UnitRandomSeed = 12345;
        B::BulletSystem* bullets = B::CreateBulletSystem();
        ASSERT_EQ(B::GetBulletSystem(), bullets);
        body(bullets);
        // (A gun models scope takes the system with it, as a level would.)
        if (B::GetBulletSystem() == bullets) delete bullets;
        EXPECT_EQ(B::GetBulletSystem(), nullptr);
        gun->bulletSpeed = 15;
        gun->range = 15;
    });
}

// Builds the matrix from a position and a direction of any non-zero length; a zero direction would
// divide by zero. Right is at turned a quarter about y, so (0, 0, 1) gives (1, 0, 0). Up stays at
// +y, so the axes are perpendicular only for level directions, and the aims in these tests are
// level.
VxMatrix Aim(const VxV3d& pos, const VxV3d& at) {
    VxMatrix m = IdentityMatrix;
    const float l = std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
    m.at = {at.x / l, at.y / l, at.z / l};
    m.right = {m.at.z, 0, -m.at.x};
    m.up = {0, 1, 0};
    m.pos = pos;
    return m;
}

// Frames of the running tick; what they queued to draw is dropped (no view
// renders here).
void RunFrames(B::BulletSystem* s, int frames) {
    for (int i = 0; i < frames; ++i) {
        s->RunFrame(kTick);
        DrawQueue::Reset();
    }
}

// Collects the events of one name for as long as it lives. The data is cast to T without a check,
// so T has to match the start of what the sender passes. It is copied, since the sender's data
// need not outlast the call.
template <typename T>
struct EventCatcher : VXS::GEventHandler {
    explicit EventCatcher(const char* name) : id(GameEventIdFromName(name)) { SubscribeGameEvent(this, id); }
    ~EventCatcher() { UnsubscribeGameEvent(this, id); }
    void HandleEvent(GEventId, void* data) override { seen.push_back(*static_cast<T*>(data)); }
    GEventId id;
    std::vector<T> seen;
};

// Laid over the data of explosion and impact events by EventCatcher's cast, so the order of the
// two fields matters.
struct BoomRecord {
    VxV3d point, direction;
};

TEST(BulletSystem, The513thBulletTakesTheOldestSlot) {
    WithBullets(fysxtest::Floor(-100, -10, 10, -10, 10), "stone", [](B::BulletSystem* s) {
        // Only the addresses are used: each bullet gets a different shooter, which shows later
        // that slot 0 has changed hands.
        static int shooters[B::kBulletCount + 1];
        const VxMatrix aim = Aim({0, 0, 0}, {0, 0, 1});
        for (int i = 0; i < B::kBulletCount; ++i)
            B::FireBullet(&aim, &shooters[i], kGun, false, false, 5, 300, 0.25f);
        EXPECT_EQ(s->LiveBullets(), B::kBulletCount);
        // Gives the bullets an age above 0. Without this frame the age of 0 checked after the next
        // shot would prove nothing, as an untouched slot would also have it.
        RunFrames(s, 1);
        EXPECT_GT(s->bullets[0].age, 0);
        B::FireBullet(&aim, &shooters[B::kBulletCount], kGun, false, false, 5, 300, 0.25f);
        EXPECT_EQ(s->LiveBullets(), B::kBulletCount) << "no 513th in the list";
        EXPECT_EQ(s->bullets[0].shooter, &shooters[B::kBulletCount]);
        EXPECT_EQ(s->bullets[0].age, 0);
        EXPECT_EQ(s->bulletList.next, &s->bullets[0]) << "the newest is in front";
        // The slot index wraps: shots 1 to 512 use slots 0 to 511, the next one uses slot 0 again,
        // and the following shot would take slot 1.
        EXPECT_EQ(s->nextBullet, 1);
    });
}

// A wall at z = 20 of "metal" that ricochets; bullets come in at an angle
// to its normal.
TEST(BulletSystem, AGrazingShotRicochetsOneTimeInFourAndAHeadOnShotStops) {
    const struct {
        float degrees;
        int lowest, highest;
    } cases[] = {
        {80, 32, 64},  // one in four of 192
        {0, 0, 0},     // head on: always stops
    };
    for (const auto& c : cases) {
        WithBullets(fysxtest::WallZ(20, -500, 500, -50, 50), "metal_ShotRicochet", [&](B::BulletSystem* s) {
            const float a = c.degrees * 3.14159265f / 180;
            constexpr int kShots = 192;
            int shooter = 0;
            for (int i = 0; i < kShots; ++i) {
                // The shots start 0.2 apart, from x = -20 to 18.2. At 80 degrees the way to the
                // wall is 20 / cos 80 = 115 units, within the range of 150 and the 24 ticks of
                // about 5 units each. It drifts 113 units sideways, which the wall's width of 500
                // to either side covers.
                const VxMatrix aim = Aim({float(i) * 0.2f - 20, 0, 0}, {std::sin(a), 0, std::cos(a)});
                B::FireBullet(&aim, &shooter, kGun, false, false, 5, 300, 0.25f);
            }
            RunFrames(s, 24);  // 0.4 s: every bullet reached the wall
            int ricochets = 0, stopped = 0;
            for (int i = 0; i < kShots; ++i) {
                const B::Bullet& b = s->bullets[i];
                // Every shot was fired with a shooter, so a live bullet with a null shooter has
                // been taken over by the ricochet.
                if (b.alive && b.shooter == nullptr) {
                    ++ricochets;
                    EXPECT_LT(b.velocity.z, 0) << "back off the wall";
                    // The shot was not fired as a tracer; the ricochet sets the mark.
                    EXPECT_EQ(b.tracer, 1);
                } else if (!b.alive) {
                    ++stopped;
                    // A stopped bullet keeps its head at the point of impact, on the wall's plane.
                    EXPECT_NEAR(b.Head().z, 20, 0.01f);
                }
            }
            // A bullet that slipped through the wall or never reached it is alive with its shooter
            // still set. It falls into neither count, and the sum comes out short.
            EXPECT_EQ(ricochets + stopped, kShots) << c.degrees;
            // One in four of 192 is 48, and the standard deviation is 6, so 32 to 64 leaves wide
            // room for another random sequence.
            EXPECT_GE(ricochets, c.lowest) << c.degrees;
            EXPECT_LE(ricochets, c.highest) << c.degrees;
        });
    }
}

// A target that records itself on every segment that passes x = 0, with a
// surface word of its own.
struct Target : VXS::GEventHandler, bulletHittable {
    explicit Target(uint16_t f) : flags(f) { SubscribeBulletEvents(this); }
    ~Target() { UnsubscribeBulletEvents(this); }
    void HandleEvent(GEventId id, void* data) override {
        auto* e = static_cast<BulletEvent*>(data);
        // Explosion events arrive here too, as the subscription covers both kinds. A shot by this
        // target itself is also passed over.
        if (id != BulletCollisionEventId() || e->shooter == this) return;
        // The target stands in the plane z = 10. With both ends on one side there is no crossing;
        // this also keeps the division below from a zero length, because equal z values are always
        // on the same side.
        if ((e->start.z < 10) == (e->end.z < 10)) return;
        // The fraction along the segment where it meets the plane: from z = 8 to z = 12 it is (10
        // - 8) / 4 = 0.5.
        const float f = (10 - e->start.z) / (e->end.z - e->start.z);
        // Only a hit nearer than the one already recorded may replace it. The world and all
        // targets share CollisionHit, and the nearest has to remain whatever order they answer in.
        if (!(f < fx::CollisionHit.distance)) return;
        fx::CollisionHit.distance = f;
        // The struct has two bases, and the bulletHittable part need not sit at the object's own
        // address. The cast selects that part before the pointer goes into the shared hit.
        fx::CollisionHit.object = static_cast<bulletHittable*>(this);
        fx::CollisionHit.surface = {2, flags};
        fx::CollisionHit.triangle.normal = {0, 0, -1};
    }
    void OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d*, int32_t) override { ++hits; }
    uint16_t flags;
    int hits = 0;
};

// The target stands at z = 10 and the wall at z = 20, so in the third case the bullet first
// reports a hit on the target, then goes on through the wall as well.
TEST(BulletSystem, NoShootOnTheWorldAndOnATarget) {
    const struct {
        const char* what;
        const char* world;
        bool target;
        bool flyOn;
        int hits;
    } cases[] = {
        {"a wall of NoShoot is not hit", "stone_NoShoot", false, true, 0},
        {"a plain wall stops it", "stone", false, false, 0},
        {"a NoShoot target takes the hit and lets it fly on", "stone_NoShoot", true, true, 1},
    };
    for (const auto& c : cases) {
        WithBullets(fysxtest::WallZ(20, -50, 50, -50, 50), c.world, [&](B::BulletSystem* s) {
            Target target(fx::kSurfaceNoShoot);
            const VxMatrix aim = Aim({0, 0, 0}, {0, 0, 1});
            B::FireBullet(&aim, nullptr, kGun, false, false, 5, 300, 0.25f);
            // The constructor has already subscribed the target, so the cases without one take it
            // out again before a frame runs.
            if (!c.target) UnsubscribeBulletEvents(&target);
            RunFrames(s, 6);  // 30 units: past the target and the wall
            const B::Bullet& b = s->bullets[0];
            EXPECT_EQ(b.alive != 0, c.flyOn) << c.what;
            EXPECT_EQ(target.hits, c.hits) << c.what;
            if (c.flyOn) {
                // The speed is multiplied by the drag once a frame, six times in all. An exact
                // match shows that passing through a NoShoot surface costs no speed.
                EXPECT_NEAR(b.velocity.z, 300 * std::pow(W::GetDrag(kGun), 6.0f), 0.01f) << c.what;
            }
        });
    }
}

TEST(BulletSystem, ARocketThatTimesOutExplodesOnceInTheAir) {
    WithBullets(fysxtest::Floor(-100, -10, 10, -10, 10), "stone", [](B::BulletSystem* s) {
        // The shared weapon row is changed for this flight and set back by hand at the end,
        // including the two effect functions.
        W::CWeapon* rocket = W::GetWeaponProperties(W::kRocketLauncherId);
        rocket->thrust = 1;
        rocket->range = 0.1f;  // seconds for a projectile
        rocket->trailEffect = nullptr;
        rocket->flashEffect = nullptr;
        EventCatcher<BoomRecord> boom("RPG_Boom");
        EventCatcher<VxV3d> shockwave("Shockwave_Boom");
        // The floor lies 105 units below a level flight, so the rocket has nothing to hit and only
        // its time limit can end it.
        const VxMatrix aim = Aim({0, 5, 0}, {0, 0, 1});
        B::FireBullet(&aim, nullptr, W::kRocketLauncherId, false, false, 1, 100, 0.25f);
        // Half a second, five times the limit of 0.1 s. The frames after the explosion would
        // expose a second one, and they give the rocket time to leave the live list.
        RunFrames(s, 30);
        ASSERT_EQ(boom.seen.size(), 1u);
        EXPECT_FLOAT_EQ(boom.seen[0].direction.y, 1);
        EXPECT_GT(boom.seen[0].point.z, 5) << "where it flew to";
        EXPECT_TRUE(shockwave.seen.empty()) << "only the airstrike's missile";
        EXPECT_EQ(s->LiveBullets(), 0) << "faded out";
        rocket->thrust = 0;
        rocket->range = 15;
        rocket->trailEffect = QueueTracer;
        rocket->flashEffect = QueueMuzzleFlash;
    });
}

TEST(BulletSystem, AtMost64SparksLiveForHalfASecond) {
    WithBullets(fysxtest::Floor(-100, -10, 10, -10, 10), "stone", [](B::BulletSystem* s) {
        const VxV3d p{0, 0, 0}, v{0, 1, 0};
        // 36 more than fit; the surplus must not raise the number of live sparks above the limit.
        for (int i = 0; i < 100; ++i) s->AddSpark(&p, &v);
        EXPECT_EQ(s->LiveSparks(), B::kSparkCount);
        // 29 ticks make 0.483 s, just short of the lifetime; the next tick reaches 0.5 s and
        // removes all of them at once, as they were added together.
        RunFrames(s, 29);
        EXPECT_EQ(s->LiveSparks(), B::kSparkCount);
        RunFrames(s, 1);
        EXPECT_EQ(s->LiveSparks(), 0) << "0.5 s old";
    });
}

// The impact event of the material hit tells which material the bullet
// system took.
TEST(BulletSystem, WorldHitsOnMaterial0ActAsMaterial7) {
    WithBullets(fysxtest::WallZ(20, -50, 50, -50, 50), "default_surface", [](B::BulletSystem* s) {
        mklevel::Packet p;
        // Each material takes nine attributes, with its impact event at position 8. Index 8
        // therefore belongs to material 0, and 7 * 9 + 8 = 71 to material 7.
        p.Create("SurfaceList").Scope("SurfaceList").String(8, "DefaultHit").String(7 * 9 + 8, "PlasticHit");
        const mklevel::Bytes bytes = p.Build();
        VXS::CAttributeHandler* list = VXS::CClassFactory::Create(
            "SurfaceList", *reinterpret_cast<const VXS::CAttributePacket*>(bytes.data()));
        ASSERT_NE(list, nullptr);
        EventCatcher<BoomRecord> plastic("PlasticHit");
        EventCatcher<BoomRecord> plain("DefaultHit");
        const VxMatrix aim = Aim({0, 0, 0}, {0, 0, 1});
        B::FireBullet(&aim, nullptr, kGun, false, false, 5, 300, 0.25f);
        RunFrames(s, 6);
        EXPECT_EQ(plastic.seen.size(), 1u);
        EXPECT_TRUE(plain.seen.empty());
        delete list;
    });
}

// Without a bullet system (a level without a hero) a shot goes nowhere.
TEST(BulletSystem, FiringWithoutASystemDoesNothing) {
    // The system is a global pointer, so this also checks that no earlier test has left one
    // behind.
    ASSERT_EQ(B::GetBulletSystem(), nullptr);
    const VxMatrix aim = Aim({0, 0, 0}, {0, 0, 1});
    B::FireBullet(&aim, nullptr, kGun, true, true, 5, 300, 0.25f);
    EXPECT_EQ(B::GetBulletSystem(), nullptr);
}

// ---- the weapon instance ----

// Gun 3 with the rifle model inside WithBullets.
void WithGun(const std::vector<Triangle>& triangles, const std::function<void(B::BulletSystem*)>& body) {
    weapon_fixture::WeaponModels();
    WithBullets(triangles, "stone", [&](B::BulletSystem* s) {
        // Destroyed when this lambda returns, before WithBullets compares the current bullet
        // system with its own. That comparison keeps it from deleting a system that has already
        // gone with the models.
        weapon_fixture::GunModels guns;
        body(s);
    });
}

TEST(WeaponInstance, CanFireOnlyInTheFrameOfANewPull) {
    WithGun(fysxtest::Floor(-100, -10, 10, -10, 10), [](B::BulletSystem*) {
        W::CWeaponInstance gun(kGun, 0.25f);
        const struct {
            const char* what;
            bool pull, newly, blocked, empty;
            float cooldown;
            bool canFire;
        } cases[] = {
            {"a new pull", true, true, false, false, 0, true},
            {"held only", true, false, false, false, 0, false},
            {"no pull", false, false, false, false, 0, false},
            {"blocked", true, true, true, false, 0, false},
            {"empty", true, true, false, true, 0, false},
            {"cooling down", true, true, false, false, 0.5f, false},
        };
        for (const auto& c : cases) {
            gun.SetRounds(c.empty ? 0 : 5);
            // Update takes one tick off the cooldown, so a tick is added first: 1/60 runs down to
            // 0 and the gun may fire, while 0.5 + 1/60 leaves 0.5.
            gun.cooldown = c.cooldown + kTick;
            gun.Update(kTick);
            // The pull has to come after Update, which clears it. In a game frame the order is
            // therefore update, pull, then ask CanFire.
            if (c.pull) gun.PullTrigger(c.newly);
            if (c.blocked) gun.SetFlags(W::kWeaponBlocked);
            EXPECT_EQ(gun.CanFire(), c.canFire) << c.what;
        }
        gun.PullTrigger(true);
        gun.Update(kTick);
        EXPECT_FALSE(gun.CanFire()) << "the update clears the pull";
    });
}

// In the first case the clip lacks 7 of 10, so 20 rounds drop to 13. In the second only 5 are left
// for the 7 missing, so the clip ends at 3 + 5 = 8 and the ammunition at 0, never below.
TEST(WeaponInstance, ReloadFillsTheClipFromTheAmmunition) {
    WithGun(fysxtest::Floor(-100, -10, 10, -10, 10), [](B::BulletSystem*) {
        W::GetWeaponProperties(kGun)->clipSize = 10;
        W::CWeaponInstance gun(kGun, 0.25f);
        const struct {
            int32_t rounds, ammo, roundsAfter, ammoAfter, result;
        } cases[] = {
            {3, 20, 10, 13, 13},
            {3, 5, 8, 0, 8},
            {0, 10, 10, 0, 10},
        };
        for (const auto& c : cases) {
            gun.SetRounds(c.rounds);
            // A copy, because Reload takes the rounds it uses out of the number behind the
            // pointer.
            int32_t ammo = c.ammo;
            EXPECT_EQ(gun.Reload(&ammo), c.result) << c.rounds << " " << c.ammo;
            EXPECT_EQ(gun.GetRounds(), c.roundsAfter);
            EXPECT_EQ(ammo, c.ammoAfter);
        }
        gun.SetRounds(1);
        // Without an ammunition count the clip is filled completely from nothing.
        EXPECT_EQ(gun.Reload(nullptr), 10);
        EXPECT_EQ(gun.GetRounds(), 10);
        W::GetWeaponProperties(kGun)->clipSize = 6;
    });
}

// A wall at z = 10, 20 across. A muzzle whose 4 units behind cross it fires
// nothing and leaves the cooldown alone.
TEST(WeaponInstance, AMuzzleThroughAWallFiresNothing) {
    WithGun(fysxtest::WallZ(10, -10, 10, -10, 10), [](B::BulletSystem* s) {
        W::CWeaponInstance gun(kGun, 0.25f);
        // The tested stretch runs from z - 4 to z. At 11 it is 7 to 11 and at 13.9 it is 9.9 to
        // 13.9, both across the wall at 10. At 14.1 it begins at 10.1, behind the wall, and at 5
        // it ends before it.
        const struct {
            float z;
            bool fires;
        } cases[] = {{11, false}, {13.9f, false}, {14.1f, true}, {5, true}};
        for (const auto& c : cases) {
            // Bullets of earlier cases may still be alive, since no frame runs in between, so the
            // count is compared with the one before the shot.
            const int before = s->LiveBullets();
            const VxMatrix aim = Aim({0, 0, c.z}, {0, 0, 1});
            // A marker: a refused shot must leave the caller's count as it was rather than set it
            // to 0.
            int32_t fired = 7;
            gun.cooldown = 0;
            const float interval = gun.Fire(&aim, nullptr, &fired);
            EXPECT_EQ(fired, c.fires ? 1 : 7) << c.z;
            EXPECT_FLOAT_EQ(interval, c.fires ? 0.5f : 0) << c.z;
            EXPECT_EQ(s->LiveBullets(), before + (c.fires ? 1 : 0)) << c.z;
        }
    });
}

// With the tracer interval 5, the shots fired with 10 and 5 rounds in the
// clip are tracers.
TEST(WeaponInstance, EveryFifthRoundIsATracer) {
    WithGun(fysxtest::Floor(-100, -10, 10, -10, 10), [](B::BulletSystem* s) {
        // Set before the instance is made, because a new instance starts with a full clip of this
        // size and the counting below begins at 10.
        W::GetWeaponProperties(kGun)->clipSize = 10;
        W::CWeaponInstance gun(kGun, 0.25f);
        std::vector<int> tracers;
        for (int shot = 0; shot < 10; ++shot) {
            const VxMatrix aim = Aim({0, 0, 0}, {0, 0, 1});
            int32_t fired = 0;
            gun.Fire(&aim, nullptr, &fired);
            tracers.push_back(s->bullets[shot].tracer);
            // The bullet records the clip's count before its own round is taken off, so the first
            // carries 10 and the last 1. The tracer choice follows this number: 10 and 5 divide by
            // the interval of 5, which makes shots 0 and 5 the tracers.
            EXPECT_EQ(s->bullets[shot].rounds, 10 - shot);
        }
        EXPECT_EQ(tracers, (std::vector<int>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
        EXPECT_EQ(gun.GetRounds(), 0);
        W::GetWeaponProperties(kGun)->clipSize = 6;
    });
}

// Six pellets: the main bullet along the aim, five turned toward 60, 120,
// 180, 240 and 300 degrees about it (right is +x, up is -y in the turn).
TEST(WeaponInstance, PelletsSpreadAroundTheAim) {
    WithGun(fysxtest::Floor(-100, -10, 10, -10, 10), [](B::BulletSystem* s) {
        W::CWeapon* w = W::GetWeaponProperties(kGun);
        w->pellets = 6;
        w->pelletSpread = 0.2f;
        W::CWeaponInstance gun(kGun, 0.25f);
        const VxMatrix aim = Aim({0, 0, 0}, {0, 0, 1});
        int32_t fired = 0;
        gun.Fire(&aim, nullptr, &fired);
        // An ASSERT, because the checks below index slots 0 to 5 and mean nothing with fewer
        // bullets.
        ASSERT_EQ(s->LiveBullets(), 6);
        EXPECT_FLOAT_EQ(s->bullets[0].matrix.at.z, 1) << "the main bullet";
        EXPECT_EQ(s->bullets[1].tracer, 0) << "pellets are never tracers";
        for (int k = 1; k < 6; ++k) {
            const VxV3d at = s->bullets[k].matrix.at;
            const float theta = float(k) * 3.14159265f / 3;
            // A pellet tilted off the aim has a forward part below 1, while the next check makes
            // sure that the turn kept the direction at unit length.
            EXPECT_LT(at.z, 1.0f) << k;
            EXPECT_NEAR(at.x * at.x + at.y * at.y + at.z * at.z, 1, 1e-4f) << k;
            if (std::fabs(std::cos(theta)) > 0.1f) {
                EXPECT_EQ(at.x > 0, std::cos(theta) > 0) << k;
            }
            // The sign is compared only where the sine is clearly not zero. For k = 3 the angle is
            // 180 degrees, where rounding alone decides the sign of y. For k = 1 the sine is 0.87,
            // so y must be negative.
            if (std::fabs(std::sin(theta)) > 0.1f) {
                EXPECT_EQ(at.y<0, std::sin(theta)> 0) << k;
            }
        }
        w->pellets = 1;
        w->pelletSpread = 0;
    });
}

}  // namespace
}  // namespace bulletsystem_test
