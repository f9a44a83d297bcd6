// The hero's hands: firing through the tick (rounds, vibration, the reload
// after the clip, the fire flag of the animations), the aim steadiness,
// the sniper zoom, the grenade throw's stages and velocity, the bash
// against a glass pane and the use button on a rope.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MG/draw/drawqueue.h"
#include "animblend/animblend.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "fysx/glasspane.h"
#include "fysx/rope.h"
#include "fysx_world.h"
#include "hero/heroaim.h"
#include "hero/heroinput.h"
#include "hero/herostateinternal.h"
#include "hero/heroweapon.h"
#include "hero_fixture.h"
#include "prefs/userpreference.h"
#include "ps2/addr.h"
#include "vpworld.h"
#include "vxs_utils/utils.h"
#include "weapons/weapons.h"

namespace heroweapon_test {
namespace {

using namespace VXS::hero;
namespace prefs = VXS::UserPreference;
using VXS::MG::Weapons::CWeaponInstance;

// Distinct bits, so a row can press two controls at once, as kZoom | kUse does in the rope test.
constexpr uint16_t kFire = 0x0004, kThrow = 0x0040, kUse = 0x0080, kZoom = 0x1000;
constexpr float kTick = 1.0f / 60;

// Binds the fire (2), throw (6), use (7) and zoom (12) controls; unbinds
// them at the end of the scope.
struct Controls {
    Controls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
        prefs::controlSlots[2] = kFire;
        prefs::controlSlots[6] = kThrow;
        prefs::controlSlots[7] = kUse;
        prefs::controlSlots[12] = kZoom;
    }
    // A failed ASSERT returns from the test body early. Clearing the slots in the destructor
    // covers that path too.
    ~Controls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
    }
};

// Keeps weapon 0's record and the recoil seed as they were.
struct RecordScope {
    // Members are initialised in the order they are declared, so w must stay first: the saved
    // values after it are read through it.
    VXS::MG::Weapons::CWeapon* w = VXS::MG::Weapons::GetWeaponProperties(0);
    float recoilKick = w->recoilKick, fireInterval = w->fireInterval;
    float scope[3] = {w->scopeStart, w->scopeLimit, w->scopeFactor};
    int32_t seed = RecoilSeed;
    ~RecordScope() {
        w->recoilKick = recoilKick;
        w->fireInterval = fireInterval;
        w->scopeStart = scope[0];
        w->scopeLimit = scope[1];
        w->scopeFactor = scope[2];
        RecoilSeed = seed;
    }
};

// A weapon that counts the shots it fired.
class CountingWeapon : public CWeaponInstance {
public:
    explicit CountingWeapon(int32_t id = 0) : CWeaponInstance(id, 0.25f) {}
    // The base gets a local flag, so a shot is counted even when the caller passes null. The
    // caller's own flag is written only when a round was fired, so it has to start at 0.
    float Fire(const VxMatrix* m, void* shooter, int32_t* fired) override {
        int32_t f = 0;
        const float interval = CWeaponInstance::Fire(m, shooter, &f);
        if (f) ++shotsFired;
        if (fired && f) *fired = f;
        return interval;
    }
    // Lets a test make the hero treat this weapon as a carried one without building a real
    // stationary gun.
    bool IsStationary() override { return carried; }
    int shotsFired = 0;
    bool carried = false;
};

// The cast is unchecked: w must be a CountingWeapon, as the one from ArmedHero is. A
// RecordingWeapon must not be passed here.
int ShotsFired(CWeaponInstance* w) { return static_cast<CountingWeapon*>(w)->shotsFired; }

// The weapon's root frame: where the hero puts it.
VxMatrix& GunFrame(CWeaponInstance* w) { return VpClumpGetFrame(w->clump)->modelling; }
// Must follow any direct write through GunFrame. Such a write leaves no trace of its own, and
// without the two marks values derived from the old matrix could still be used.
void GunFrameMoved(CWeaponInstance* w) {
    VxMatrixMarkChanged(&GunFrame(w));
    VxFrameMarkDirty(VpClumpGetFrame(w->clump));
}

// The weapon is drawn (its first atomic's render flag).
bool GunShown(CWeaponInstance* w) {
    // A clump without an atomic counts as not shown.
    VpAtomic* a = GetClumpFirstAtomic(w->clump);
    return a && (a->object.object.flags & vpATOMICRENDER);
}

// A hero holding weapon 0 (a full clip, `reserve` rounds besides) on a tick
// of 1/60 s.
hero* ArmedHero(int32_t reserve) {
    // Returns null if no hero could be made, so callers check the result before using it.
    hero* h = hero_fixture::MakeHero();
    if (!h) return nullptr;
    auto* weapon = new CountingWeapon;
    // The slot and heldWeapon refer to the same instance. A test that swaps the weapon has to
    // replace both pointers, or one is left pointing at the old gun.
    h->weaponSlots[0] = {weapon, reserve, 1, 0};
    h->currentWeaponSlot = 0;
    h->heldWeapon = weapon;
    h->frameDt = kTick;
    h->frameScale = 1;
    return h;
}

// Plays an animation as the states would, past its cross-fade, at a
// fraction of its duration.
void Play(hero* h, int32_t anim, float fraction = 0) {
    // Asks for a switch only when another animation is running; otherwise the call just moves the
    // current one to the given fraction. A failed ASSERT in here leaves only this function, not
    // the test that called it.
    if (h->HeroCurrentAnim() != anim) {
        ASSERT_TRUE(h->animBlender->SwitchTo(anim)) << anim;
    }
    // A full second of time ends the cross-fade. The fraction is set after it, since this step
    // also moves the animation on, and the last update of 0 s applies the fraction without
    // advancing it.
    h->animBlender->Update(nullptr, nullptr, 1.0f);
    ASSERT_FALSE(h->animBlender->IsBlending());
    h->animBlender->SetTimeFraction(fraction);
    h->animBlender->Update(nullptr, nullptr, 0);
}

// Records the vibration requests sent while it is in scope. Registering fills in id, which LinkMsg
// then needs, so the two calls cannot change places.
struct VibrationCatcher : VXS::CEventHandler {
    VibrationCatcher() {
        VXS::RegisterMsg(id, "iMsgVibrationOn", nullptr);
        LinkMsg(id, nullptr, 1);
    }
    // Unlinked here so that no later message reaches a destroyed handler.
    ~VibrationCatcher() override { UnlinkAndUnRegisterMsg(id); }
    void HandleEvents(const VXS::CMsg& msg) override {
        // The message carries an address. The request is copied out at once, so the tests can read
        // it after the sender is done with it.
        seen.push_back(*FromAddr<VXS::InputDevices::VibrationRequest>(msg.data));
    }
    VXS::CEventId id;
    std::vector<VXS::InputDevices::VibrationRequest> seen;
};

// T has to match the payload of the named event, because the cast from void* checks nothing. An
// event without data raises count but adds nothing to seen, so the two can differ.
template <typename T>
struct EventCatcher : VXS::GEventHandler {
    explicit EventCatcher(const char* name) { SubscribeGameEventByName(this, name); }
    void HandleEvent(GEventId, void* data) override {
        ++count;
        if (data) seen.push_back(*static_cast<T*>(data));
    }
    int count = 0;
    std::vector<T> seen;
};

TEST(HeroWeapon, FiringSpendsRoundsVibratesAndResumesAfterTheReload) {
    hero_fixture::WithHeroFramework([] {
        Controls controls;
        RecordScope record;
        VXS::MG::Weapons::GetWeaponProperties(0)->recoilKick = 0.1f;
        VXS::MG::Weapons::GetWeaponProperties(0)->fireInterval = 0;  // a shot a tick
        // Six rounds in the clip and six in reserve: enough for exactly one full reload, which
        // leaves the reserve at 0.
        std::unique_ptr<hero> h(ArmedHero(6));
        ASSERT_NE(h, nullptr);
        VibrationCatcher vibration;
        EventCatcher<float> ammo("setAmmoRounds");
        CWeaponInstance* weapon = h->heldWeapon;
        Play(h.get(), 0);  // standing: firing allowed

        // The trigger stays held for the rest of the test, so from here on only the clip and the
        // animation decide whether a tick fires.
        h->buttonsHeld = kFire;
        for (int shot = 1; shot <= 6; ++shot) {
            // Cleared before each tick so that the last entry belongs to this shot. The vibration
            // list is left to grow, and its size must equal the number of shots.
            ammo.seen.clear();
            h->HeroUpdate();
            EXPECT_EQ(weapon->GetRoundsInClip(), 6 - shot) << shot;
            ASSERT_EQ(vibration.seen.size(), size_t(shot));
            const auto& v = vibration.seen.back();
            EXPECT_EQ(v.port, 0u);
            EXPECT_EQ(v.slot, 0u);
            EXPECT_EQ(v.mask, uint32_t(kHeroMotorLarge)) << "the large motor";
            EXPECT_EQ(v.levels[1], 100u);
            EXPECT_FLOAT_EQ(v.durations[1], 0.05f);
            EXPECT_EQ(h->recoilState.recoilPhase, kRecoilKicking);
            ASSERT_FALSE(ammo.seen.empty());
            // The event carries the clip as a fraction: 5/6 after the first shot, 0 after the
            // sixth.
            EXPECT_FLOAT_EQ(ammo.seen.back(), float(6 - shot) / 6);
        }

        // The empty clip starts the reload; the states play the switch-gun
        // animation meanwhile, which has no fire flag: nothing is fired.
        Play(h.get(), 3);
        int ticks = 0;
        // The limit of 120 ticks is 2 s, longer than the reload's 1.35 s, so a reload that never
        // ends fails the checks below instead of hanging the test.
        while (weapon->GetRoundsInClip() == 0 && ticks < 120) {
            h->HeroUpdate();
            ++ticks;
        }
        EXPECT_EQ(weapon->GetRoundsInClip(), 6);
        EXPECT_EQ(h->weaponSlots[0].reserveRounds, 0);
        // The trigger was down throughout the reload, yet the count is still the six shots of the
        // first clip.
        EXPECT_EQ(ShotsFired(weapon), 6);
        // Standing still, the idle state reports the reload done once the
        // switch-gun animation is past half way, well before the timer's
        // own end (0.27 s before its 1.35 s).
        EXPECT_LT(ticks * kTick, 1.35f - 0.27f - 2 * kTick);
        EXPECT_GE(HeroAnimProgress(h.get()), 0.5f);
        EXPECT_EQ(weapon->reloadRequested, 0);

        // Back in a firing animation the trigger fires again.
        Play(h.get(), 0);
        h->HeroUpdate();
        EXPECT_EQ(weapon->GetRoundsInClip(), 5);
        // Six from the first clip and one from this shot: the reload itself sent no vibration.
        EXPECT_EQ(vibration.seen.size(), 7u);
    });
}

// A weapon that stays where the test puts it (the gun bone's matrix is
// not taken), keeps the matrix of its last shot and may miss.
class RecordingWeapon : public CWeaponInstance {
public:
    RecordingWeapon() : CWeaponInstance(0, 0.25f) {}
    void SetMatrix(const VxMatrix*) override {}
    // The matrix is kept before the base class runs, so it is the one the hero passed in. With
    // miss set the base still spends its round and only the report is cleared, which is why hit
    // must not be null here.
    float Fire(const VxMatrix* m, void* shooter, int32_t* hit) override {
        fired = *m;
        const float interval = CWeaponInstance::Fire(m, shooter, hit);
        if (miss) *hit = 0;
        return interval;
    }
    // Zero by default, so shots cost no steadiness until a test sets shotCost.
    float GetAccuracyLoss() override { return shotCost; }
    bool IsStationary() override { return carried; }
    VxMatrix fired{};
    bool miss = false;
    bool carried = false;
    float shotCost = 0;
};

// Gives the point s along b from a. A negative s steps backwards, as the obstacle test does with
// -10.
VxV3d ShotAdd(const VxV3d& a, const VxV3d& b, float s) {
    return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}

// The interval of 0.25 s is 15 ticks of 1/60 s, so the shots are due at about ticks 0, 15 and 30,
// within the 40 allowed. Three shots do not empty the clip, so no reload gets in between.
TEST(HeroWeapon, HeldFireShootsOnceAFireInterval) {
    hero_fixture::WithHeroFramework([] {
        Controls controls;
        RecordScope record;
        VXS::MG::Weapons::GetWeaponProperties(0)->fireInterval = 0.25f;
        std::unique_ptr<hero> h(ArmedHero(6));
        ASSERT_NE(h, nullptr);
        Play(h.get(), 0);
        h->buttonsHeld = kFire;
        std::vector<int> shotTicks;
        for (int tick = 0; tick < 40 && shotTicks.size() < 3; ++tick) {
            const int before = ShotsFired(h->heldWeapon);
            h->HeroUpdate();
            if (ShotsFired(h->heldWeapon) != before) shotTicks.push_back(tick);
        }
        ASSERT_EQ(shotTicks.size(), 3u);
        EXPECT_EQ(shotTicks[0], 0);
        // One tick of tolerance, because 1/60 is not exact in a float and the summed time can
        // cross 0.25 s a tick early or late.
        EXPECT_NEAR(shotTicks[1] - shotTicks[0], 15, 1) << "a quarter second apart";
        EXPECT_NEAR(shotTicks[2] - shotTicks[1], 15, 1);
    });
}

TEST(HeroWeapon, TheShotLeavesTheMuzzleInFrontOfTheObstacle) {
    hero_fixture::WithHeroFramework([] {
        fysxtest::TestWorld world(fysxtest::Floor(0, -50, 50, -50, 50));
        fysxtest::CollisionWorldScope scope(world, true);
        std::unique_ptr<hero> h(hero_fixture::MakeHero());
        ASSERT_NE(h, nullptr);
        // The hero comes from MakeHero rather than ArmedHero so that this weapon, which ignores
        // the gun bone, can take slot 0.
        auto* weapon = new RecordingWeapon;
        h->weaponSlots[0] = {weapon, 0, 1, 0};
        h->heldWeapon = weapon;
        VibrationCatcher vibration;
        EventCatcher<float> ammo("setAmmoRounds");
        EventCatcher<int32_t> pokeFired("PillarCoverPokeLeftFired");
        VXS::fysx::Rope rope;
        rope.SetPointCount(4);

        // Aimed down into the floor at 0.6 of its length: the fire point
        // (3 ahead of the frame) lies 0.8 below the floor.
        const VxV3d at{0, -0.6f, 0.8f};
        const struct {
            const char* what;
            VxV3d frame;
            // carried is what IsStationary answers, miss makes the weapon report no hit, and
            // onRope sets both the state and the rope pointer.
            bool carried, miss, onRope;
            const char* anim;
        } cases[] = {
            {"in the floor: pulled back", {0, 1, 0}, false, false, false, "H002_stance"},
            {"carried: left in the floor", {0, 1, 0}, true, false, false, "H002_stance"},
            {"in the open", {0, 10, 0}, false, false, false, "H002_stance"},
            {"a miss: no vibration, no kick", {0, 10, 0}, false, true, false, "H002_stance"},
            {"on the rope: the rope is pushed back", {0, 10, 0}, false, false, true, "H002_stance"},
            {"a poke from a pillar", {0, 10, 0}, false, false, false, "H016_pc_poke_left_shoot"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            Play(h.get(), HeroAnimId(c.anim));
            // The three rows are at right angles and of unit length: up times at gives 0.8 x -0.6
            // + 0.6 x 0.8 = 0.
            GunFrame(weapon).right = {-1, 0, 0};
            GunFrame(weapon).up = {0, 0.8f, 0.6f};
            GunFrame(weapon).at = at;
            GunFrame(weapon).pos = c.frame;
            GunFrameMoved(weapon);
            weapon->carried = c.carried;
            weapon->miss = c.miss;
            // Refilled for each row, so a shot that spends a round always leaves 5 of 6.
            weapon->Reload(nullptr);
            // Full accuracy takes the spread away, so the direction of the shot can be compared
            // with the aim itself.
            weapon->SetAccuracy(1);
            // GetShotCount is checked after each row, so the burst has to start from 0.
            weapon->burstShots = 0;
            h->state = c.onRope ? kHeroUsingRope : kHeroIdle;
            h->rope = c.onRope ? &rope : nullptr;
            // Set to rest so that the push measured below comes from this one shot.
            rope.attachVelocity = {0, 0, 0};
            h->recoilState.recoilPhase = kRecoilIdle;
            vibration.seen.clear();
            ammo.seen.clear();
            pokeFired.count = 0;

            HeroFireWeapon(h.get());
            // A carried weapon keeps its own count of rounds.
            EXPECT_EQ(weapon->GetRoundsInClip(), c.carried ? 6 : 5);
            const VxV3d firePoint = ShotAdd(c.frame, at, 3);
            VxV3d expected = firePoint;
            if (firePoint.y < 0 && !c.carried) {
                // The expected point is found from a ray that starts 10 behind the fire point. For
                // the floor row it runs from y = 5.2 to y = -0.8, so f = 5.2 / 6 = 0.867. Backing
                // off by a tenth of the ray puts the shot 7.67 along it, at y = 0.6 and z = 0.53.
                const VxV3d start = ShotAdd(firePoint, at, -10);
                const float f = start.y / (start.y - firePoint.y);
                expected = ShotAdd(start, at, (f - 0.1f) * 10);
            }
            EXPECT_NEAR(weapon->fired.pos.x, expected.x, 0.02f);
            EXPECT_NEAR(weapon->fired.pos.y, expected.y, 0.02f);
            EXPECT_NEAR(weapon->fired.pos.z, expected.z, 0.02f);
            EXPECT_NEAR(weapon->fired.at.y, at.y, 1e-6f) << "a steady weapon fires straight";
            EXPECT_NEAR(weapon->fired.at.z, at.z, 1e-6f) << "a steady weapon fires straight";
            // A carried weapon reports no ammunition, while a miss still does, since its round is
            // spent.
            EXPECT_EQ(ammo.seen.size(), c.carried ? 0u : 1u);
            // A miss gives no feedback: no vibration, no counted shot and no recoil.
            EXPECT_EQ(vibration.seen.size(), c.miss ? 0u : 1u);
            EXPECT_EQ(weapon->GetShotCount(), c.miss ? 0 : 1);
            EXPECT_EQ(h->recoilState.recoilPhase, c.miss ? kRecoilIdle : kRecoilKicking);
            // The aim points towards +z, so the push of -20 is against it.
            EXPECT_FLOAT_EQ(rope.attachVelocity.z, c.onRope ? -20.0f : 0.0f);
            // Only the shot from the poke animation sends the event; the stance rows must leave
            // the count at 0.
            EXPECT_EQ(pokeFired.count, std::string(c.anim) == "H016_pc_poke_left_shoot" ? 1 : 0);
        }
        // The rope was declared after the hero and so is destroyed before it. The pointer is
        // cleared so that it never refers to a dead rope.
        h->rope = nullptr;

        // Straight down the upright frame has no horizontal side to build
        // on: the shot still leaves along the aim, with no NaN in its frame.
        GunFrame(weapon).up = {0, 0, 1};
        GunFrame(weapon).at = {0, -1, 0};
        GunFrame(weapon).pos = {0, 10, 0};
        GunFrameMoved(weapon);
        weapon->Reload(nullptr);
        HeroFireWeapon(h.get());
        EXPECT_FLOAT_EQ(weapon->fired.at.y, -1.0f);
        // These two rows are the ones at risk: normalising a side vector of length 0 would fill
        // them with NaN.
        for (const VxV3d* row : {&weapon->fired.right, &weapon->fired.up})
            EXPECT_TRUE(std::isfinite(row->x) && std::isfinite(row->y) && std::isfinite(row->z));

        // An unsteady weapon spreads its shots within 1 - steadiness across
        // the aim, the same way for the same seed.
        GunFrame(weapon).up = {0, 0.8f, 0.6f};
        GunFrame(weapon).at = at;
        GunFrameMoved(weapon);
        weapon->SetSteadiness(0.5f);
        VxV3d shots[2];
        for (VxV3d& shot : shots) {
            // Seeded again before each shot, so both draw the same numbers and the directions can
            // be compared exactly.
            HeroSpreadSeed(11);
            weapon->Reload(nullptr);
            HeroFireWeapon(h.get());
            shot = weapon->fired.at;
        }
        EXPECT_EQ(shots[0].x, shots[1].x);
        EXPECT_EQ(shots[0].y, shots[1].y);
        EXPECT_EQ(shots[0].z, shots[1].z);
        // at.x is 0, so the x product is left out. Both vectors have unit length, which makes the
        // sum the cosine of the angle between them.
        const float cosine = shots[0].y * at.y + shots[0].z * at.z;
        // The upper bound proves that the shot did leave the line of aim. The lower one allows up
        // to 0.5 across for 1 along, about 26.6 degrees.
        EXPECT_LT(cosine, 1.0f - 1e-6f);
        EXPECT_GE(cosine, std::cos(std::atan(0.5f)) - 1e-6f);

        // Each shot costs steadiness while the aim is above the animation's
        // floor (0.995 standing).
        weapon->shotCost = 0.25f;
        Play(h.get(), 0);
        // From 1.0, above the floor of 0.995, a shot takes off 0.25. From 0.75, already below the
        // floor, the next one takes nothing.
        const struct { float before, after; } spend[] = {{1.0f, 0.75f}, {0.75f, 0.75f}};
        for (const auto& c : spend) {
            h->aimSteadiness = c.before;
            weapon->Reload(nullptr);
            HeroFireWeapon(h.get());
            EXPECT_FLOAT_EQ(h->aimSteadiness, c.after) << c.before;
        }
    });
}

// A gun with a laser sight puts the red dot where the ray from its muzzle
// along its aim first strikes, 0.1 off the surface; a gun without one, or
// a ray that strikes nothing within its reach, draws none.
TEST(HeroWeapon, TheLaserSightDotsWhereTheMuzzleRayHits) {
    hero_fixture::WithHeroFramework([] {
        Controls controls;
        // A wall facing the hero at z = 20 and, behind the hero, one at
        // z = -1200, beyond the sight's reach.
        fysxtest::TestWorld world(fysxtest::WallZ(20, -50, 50, -50, 50) +
                                  fysxtest::Flipped(fysxtest::WallZ(-1200, -50, 50, -50, 50)));
        fysxtest::CollisionWorldScope scope(world, true);
        VXS::MG::Weapons::CWeapon* record = VXS::MG::Weapons::GetWeaponProperties(0);
        // RecordScope does not cover this field, so its value is kept here and put back after the
        // rows.
        const int32_t laser = record->kind29;
        std::unique_ptr<hero> h(hero_fixture::MakeHero());
        ASSERT_NE(h, nullptr);
        // This weapon ignores SetMatrix, so the frame set for a row is still in place when the
        // tick draws the sight.
        auto* weapon = new RecordingWeapon;
        h->weaponSlots[0] = {weapon, 0, 1, 0};
        h->heldWeapon = weapon;
        Play(h.get(), 0);
        const struct {
            const char* what;
            int32_t laserSight;
            VxV3d at;
            bool dot;
            // The middle of the dot. For the slanted row the muzzle is at (1.8, 5, 2.4). The wall
            // is 17.6 away in z, which is 22 along the aim, so x = 1.8 + 22 x 0.6 = 15. The dot
            // then stands 0.1 before the wall, at z = 19.9.
            VxV3d centre;
        } cases[] = {
            // The muzzle is 3 along the aim from the frame at (0, 5, 0).
            {"straight at the wall", 1, {0, 0, 1}, true, {0, 5, 19.9f}},
            {"across the wall: the muzzle's aim, not the hero's", 1, {0.6f, 0, 0.8f}, true, {15, 5, 19.9f}},
            {"no laser sight", 0, {0, 0, 1}, false, {}},
            {"away from the wall: the far wall is out of reach", 1, {0, 0, -1}, false, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            record->kind29 = c.laserSight;
            GunFrame(weapon).at = c.at;
            GunFrame(weapon).up = {0, 1, 0};
            // The cross product of up (0, 1, 0) and at, which keeps the frame square for any level
            // aim.
            GunFrame(weapon).right = {c.at.z, 0, -c.at.x};
            GunFrame(weapon).pos = {0, 5, 0};
            GunFrameMoved(weapon);
            // Emptied for each row, so that only vertices queued by this tick are counted.
            DrawQueue::Reset();
            h->HeroUpdate();
            int red = 0;
            VxV3d sum{0, 0, 0};
            const VxIm3DVertex* v = DrawQueue::Vertices();
            for (uint32_t i = 0; i < DrawQueue::VertexCount(); ++i) {
                // The tick may queue other things too. Only pure red vertices are taken for the
                // sight's dot.
                if (v[i].colour.red != 255 || v[i].colour.green != 0 || v[i].colour.blue != 0) continue;
                ++red;
                sum = ShotAdd(sum, v[i].objVertex, 1);
            }
            // The dot is a quad, so there are four vertices, and the mean of its corners is its
            // centre. Rows without a dot must queue no red at all.
            ASSERT_EQ(red, c.dot ? 4 : 0);
            if (!c.dot) continue;
            EXPECT_NEAR(sum.x / 4, c.centre.x, 0.01f);
            EXPECT_NEAR(sum.y / 4, c.centre.y, 0.01f);
            EXPECT_NEAR(sum.z / 4, c.centre.z, 0.01f);
        }
        record->kind29 = laser;
        DrawQueue::Reset();
    });
}

TEST(HeroWeapon, FireIsRefusedInAnimationsWithoutTheFireFlag) {
    hero_fixture::WithHeroFramework([] {
        Controls controls;
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        const struct {
            const char* anim;
            bool fires;
        } cases[] = {
            {"H002_stance", true},
            {"H110_s_switch_gun", false},
            {"H160_stance_bash", false},
        };
        h->buttonsHeld = kFire;
        for (const auto& c : cases) {
            const int32_t id = HeroAnimId(c.anim);
            // A name that is not found must stop the test here, because the id is used as an index
            // into the table on the next line.
            ASSERT_GE(id, 0) << c.anim;
            // Bit 2 of stateFlags is the fire flag. Checking the table first ties a refused shot
            // to the flag and not to something else in the animation.
            EXPECT_EQ((VXS::MG::HeroAnimTable[id].stateFlags & 2) != 0, c.fires) << c.anim;
            Play(h.get(), id);
            // A full clip for each row, so 5 rounds afterwards mean a shot and 6 mean none. The
            // trigger is held in all three.
            h->heldWeapon->Reload(nullptr);
            h->HeroUpdate();
            EXPECT_EQ(h->heldWeapon->GetRoundsInClip(), c.fires ? 5 : 6) << c.anim;
        }
    });
}

TEST(HeroWeapon, AimSteadinessByAnimation) {
    hero_fixture::WithHeroFramework([] {
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        h->frameDt = 0.05f;
        const struct {
            int32_t anim;
            // The weapon starts each row at 0.3, so the expected value tells the three treatments
            // apart: left as it was, held at 1, or lowered to the accuracy floor.
            float before, after, weaponSteadiness;
        } cases[] = {
            // Common recovery: + frameDt x (1 - s).
            {0, 0.5f, 0.5f + 0.05f * 0.5f, 0.3f},
            // A poke: ten times as fast, then the common recovery; the
            // weapon is held steady.
            {90, 0.5f, 0.75f + 0.05f * 0.25f, 1.0f},
            // A blind fire pins the aim to the animation's floor every tick
            // and the weapon to its accuracy floor.
            {94, 0.9f, VXS::MG::HeroAnimTable[94].steadinessFloor, weapon_fixture::kAccuracyFloor},
        };
        for (const auto& c : cases) {
            Play(h.get(), c.anim);
            h->aimSteadiness = c.before;
            h->heldWeapon->SetSteadiness(0.3f);
            HeroUpdateAimSteadiness(h.get());
            EXPECT_NEAR(h->aimSteadiness, c.after, 1e-6f) << c.anim;
            EXPECT_FLOAT_EQ(h->heldWeapon->GetSteadiness(), c.weaponSteadiness) << c.anim;
            // The effective value is the product of the hero's and the weapon's steadiness: 0.525
            // x 0.3 = 0.1575 in the first row.
            EXPECT_NEAR(HeroEffectiveSteadiness(h.get()), c.after * c.weaponSteadiness, 1e-6f) << c.anim;
        }
        // The blind fire animation of the last row is still playing, so a value raised by hand is
        // pulled back on the next update.
        h->aimSteadiness = 0.999f;
        HeroUpdateAimSteadiness(h.get());
        EXPECT_FLOAT_EQ(h->aimSteadiness, VXS::MG::HeroAnimTable[94].steadinessFloor) << "again";
    });
}

TEST(HeroWeapon, TheWeaponRidesItsGunBoneUnlessScoped) {
    hero_fixture::WithHeroFramework([] {
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        // Moving the hero off the origin shows that the gun takes the bone's place in the world
        // and not its offset from the hero. The commit has to come before the joint matrix is
        // read.
        h->HeroRootMatrix()->pos = {5, 0, -3};
        h->HeroCommitRootFrame();
        Play(h.get(), 0, 0.5f);
        const VxMatrix* gun = HeroJointMatrix(h.get(), VXS::MG::kHeroGunRight);
        ASSERT_NE(gun, nullptr);
        HeroPlaceWeaponOnBone(h.get());
        // Compared exactly, since the position is meant to be copied from the bone and not worked
        // out again.
        EXPECT_EQ(GunFrame(h->heldWeapon).pos.x, gun->pos.x);
        EXPECT_EQ(GunFrame(h->heldWeapon).pos.y, gun->pos.y);
        EXPECT_EQ(GunFrame(h->heldWeapon).pos.z, gun->pos.z);

        // Looking through the scope the weapon stays where it is.
        h->scoped = 1;
        h->scopeMsg.heroShown = 0;
        // A marker position away from the bone. Any placement would overwrite it.
        GunFrame(h->heldWeapon).pos = {7, 7, 7};
        HeroPlaceWeaponOnBone(h.get());
        EXPECT_EQ(GunFrame(h->heldWeapon).pos.x, 7.0f);
        h->scoped = 0;
    });
}

TEST(HeroWeapon, ZoomStepsToTheMaximumAndEndsOnLeavingAZoomAnimation) {
    hero_fixture::WithHeroFramework([] {
        RecordScope record;
        // With these numbers the first press gives 2, and the second would give 2 x 2 = 4 but is
        // cut to the limit of 3.
        VXS::MG::Weapons::GetWeaponProperties(0)->scopeStart = 2;
        VXS::MG::Weapons::GetWeaponProperties(0)->scopeLimit = 3;
        VXS::MG::Weapons::GetWeaponProperties(0)->scopeFactor = 2;
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        Play(h.get(), 0);  // zoom allowed
        // The action is set for one update only. Otherwise the updates made by settle would count
        // as further presses.
        auto press = [&] {
            h->useAction = kUseZoom;
            HeroUpdateZoom(h.get());
            h->useAction = kUseNothing;
        };
        // zoomFactorA is the magnification asked for and zoomFactorB the one shown, which follows
        // it over several updates. Forty are enough for it to arrive, and only then does another
        // press count.
        auto settle = [&] {
            for (int i = 0; i < 40; ++i) HeroUpdateZoom(h.get());
        };

        press();
        EXPECT_EQ(h->scoped, 1u);
        EXPECT_EQ(h->scopeJustOn, 1u);
        EXPECT_EQ(h->scopeMsg.heroShown, 0u);
        EXPECT_FALSE(GunShown(h->heldWeapon));
        EXPECT_FLOAT_EQ(h->zoomFactorA, 2);
        press();  // the shown magnification has not caught up: nothing
        EXPECT_FLOAT_EQ(h->zoomFactorA, 2);
        settle();
        EXPECT_FLOAT_EQ(h->zoomFactorB, 2);
        press();
        EXPECT_FLOAT_EQ(h->zoomFactorA, 3) << "the step is cut to the maximum";
        settle();
        press();
        EXPECT_EQ(h->scoped, 0u) << "at the maximum the press ends the zoom";
        EXPECT_EQ(h->scopeMsg.heroShown, 1u);
        EXPECT_TRUE(GunShown(h->heldWeapon));
        EXPECT_FLOAT_EQ(h->zoomFactorA, 1);
        EXPECT_FLOAT_EQ(h->zoomFactorB, 1);

        // Out of a zoom animation: the weapon switch shows the hero and
        // keeps the zoom; coming back hides it again; the bash ends it.
        press();
        Play(h.get(), 3);
        // Animation 3 is the weapon switch. It returns 0 like the bash but leaves scoped set, so
        // the zoom can come back afterwards.
        EXPECT_EQ(HeroCheckZoom(h.get()), 0);
        EXPECT_EQ(h->scoped, 1u);
        EXPECT_EQ(h->scopeMsg.heroShown, 1u);
        Play(h.get(), 0);
        EXPECT_EQ(HeroCheckZoom(h.get()), 1);
        EXPECT_EQ(h->scopeMsg.heroShown, 0u);
        Play(h.get(), HeroAnimId("H160_stance_bash"));
        EXPECT_EQ(HeroCheckZoom(h.get()), 0);
        EXPECT_EQ(h->scoped, 0u);
        EXPECT_EQ(h->scopeMsg.heroShown, 1u);

        // No zoom press in an animation that does not allow it.
        press();
        EXPECT_EQ(h->scoped, 0u);
    });
}

VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Len(const VxV3d& a) { return std::sqrt(Dot(a, a)); }

TEST(HeroWeapon, ScopeAimFramesTheSightLineAndTurnsWithTheStick) {
    hero_fixture::WithHeroFramework([] {
        struct Case {
            const char* name;
            int32_t weaponId;
            // aimPitch is the hero's pitch before the call, while yaw and pitch are the turn asked
            // for in the second call. The limit of 1.4137167 is 81 degrees.
            float aimPitch, yaw, pitch;
            bool pitchTurns;  // the sight line leaves its start pitch
            bool yawTurns;    // the sight line leaves its start heading
        } cases[] = {
            {"just on, still", 0, 0, 0, 0, false, false},
            {"yaw and pitch turn it", 0, 0, 0.1f, 0.05f, true, true},
            {"at the pitch limit the pitch is ignored", 0, 1.4137167f, 0, 0.05f, false, false},
            {"over the shoulder", 6, 0, 0, 0, false, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::unique_ptr<hero> h(ArmedHero(0));
            ASSERT_NE(h, nullptr);
            auto* weapon = new CWeaponInstance(c.weaponId, 0.25f);
            // The gun made by ArmedHero is freed before its slot is reused, and both pointers move
            // to the new one, so neither is left on the deleted gun.
            delete h->weaponSlots[0].instance;
            h->weaponSlots[0].instance = h->heldWeapon = weapon;
            Play(h.get(), 0);
            h->aimTarget[0] = {0, 3, 500};
            h->aimPitch = c.aimPitch;
            h->zoomFactorB = 2;
            // Makes the first call aim the sight line at the target and clear the flag. The second
            // call then turns the line it finds in scopeMatrix.
            h->scopeJustOn = 1;
            VxMatrix out;
            ASSERT_EQ(HeroScopeAim(h.get(), &out, 0, 0), &out);
            EXPECT_EQ(h->scopeJustOn, 0u);
            const VxV3d start = h->scopeMatrix.at;
            EXPECT_NEAR(Len(start), 1, 1e-5);
            EXPECT_NEAR(start.y, 0, 0.05f) << "aimed level at a target at the bone's height";
            EXPECT_GT(start.z, 0.99f);
            // Right is square to the sight line and level, so the scope picture does not roll.
            EXPECT_NEAR(Dot(h->scopeMatrix.right, start), 0, 1e-5);
            EXPECT_NEAR(h->scopeMatrix.right.y, 0, 1e-5);
            // The view angle is 45 degrees divided by the shown magnification of 2.
            EXPECT_FLOAT_EQ(h->targetInfo.viewAngle, 0.78539816f / 2);
            EXPECT_EQ(h->targetInfo.mode, 2u);
            const VxV3d eye = h->targetInfo.eye;
            // The look-at point lies 10000 along the sight line. A tolerance of 1 allows for float
            // rounding at that size.
            EXPECT_NEAR(Len(Sub(h->targetInfo.lookAt, eye)), 10000, 1);
            if (c.weaponId == 6) {
                // Behind the eye by two to the side and one down, aimed at the
                // sight line's end.
                const VxV3d camera = Sub(Sub(eye, {2 * h->scopeMatrix.right.x, 2 * h->scopeMatrix.right.y,
                                                   2 * h->scopeMatrix.right.z}),
                                         h->scopeMatrix.up);
                EXPECT_NEAR(out.pos.x, camera.x, 1e-3);
                // On top of the step to the side and down, the camera sits 0.4 lower, as it does
                // for the other weapons.
                EXPECT_NEAR(out.pos.y, camera.y - 0.4f, 1e-3);
                EXPECT_NEAR(out.pos.z, camera.z, 1e-3);
            } else {
                EXPECT_NEAR(out.pos.x, eye.x, 1e-4);
                EXPECT_NEAR(out.pos.y, eye.y - 0.4f, 1e-4);
                // Checked only here. The camera over the shoulder is off the sight line and looks
                // at its far end, so its direction differs a little.
                EXPECT_NEAR(Dot(out.at, start), 1, 1e-5);
            }
            HeroScopeAim(h.get(), &out, c.yaw, c.pitch);
            const VxV3d turned = h->scopeMatrix.at;
            EXPECT_NEAR(Len(turned), 1, 1e-4);
            // The comparison works both ways: a row that should turn must move by more than 0.001,
            // and one that should not must stay within it.
            EXPECT_EQ(std::fabs(turned.y - start.y) > 1e-3f, c.pitchTurns);
            // The heading is taken from x and z alone, so a change of pitch does not count as a
            // turn.
            EXPECT_EQ(std::fabs(std::atan2(turned.x, turned.z) - std::atan2(start.x, start.z)) > 1e-3f,
                      c.yawTurns);
        }
    });
}

TEST(HeroWeapon, ThrowRequestsAndStages) {
    hero_fixture::WithHeroFramework([] {
        Controls controls;
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        EventCatcher<int32_t> count("setGrenadeCount");
        Play(h.get(), 0);

        // Refusals: no grenades, the control not pressed, a throw running,
        // the scope up.
        const struct {
            const char* what;
            int32_t grenades;
            uint16_t pressed;
            int32_t throwState;
            uint32_t scoped;
            int32_t result;
        } requests[] = {
            {"no grenades of the type", 0, kThrow, 0, 0, 0},
            {"control not pressed", 3, 0, 0, 0, 0},
            {"a throw still running", 3, kThrow, 1, 0, 0},
            {"looking through the scope", 3, kThrow, 0, 1, 0},
            {"requested", 3, kThrow, 0, 0, 1},
        };
        // A row writes all the fields that can refuse the throw, so no refusal carries over. The
        // accepted row comes last, because the checks after the loop read the request it leaves.
        for (const auto& c : requests) {
            h->grenadeCounts[0] = c.grenades;
            h->newButtons = c.pressed;
            h->throwState = c.throwState;
            h->scoped = c.scoped;
            h->scopeMsg.heroShown = 0;
            EXPECT_EQ(HeroRequestThrow(h.get()), c.result) << c.what;
        }
        EXPECT_EQ(h->throwState, kThrowRequested);
        EXPECT_FLOAT_EQ(h->throwTimer, 1.0f);
        EXPECT_EQ(h->throwCharging, 1);

        // Without a throw animation the request lapses after one second.
        h->frameDt = 0.25f;
        h->buttonsHeld = 0;
        // Three updates of 0.25 s use up 0.75 s of the timer and the request still stands. The
        // fourth reaches the full second and ends it.
        for (int i = 0; i < 3; ++i) HeroUpdateGrenadeThrow(h.get());
        EXPECT_EQ(h->throwState, kThrowRequested);
        EXPECT_EQ(h->throwCharging, 0) << "the control was let go";
        HeroUpdateGrenadeThrow(h.get());
        EXPECT_EQ(h->throwState, kThrowNone);
        h->frameDt = kTick;

        // A throw: the pressure charges while the control is held and
        // stays once it is let go; the grenade leaves the hand at the
        // animation's release point (0.35 for the standing throw).
        h->newButtons = kThrow;
        h->buttonsHeld = kThrow;
        // The strength comes from the analogue pressure of the button bound to the throw, so the
        // pad record needs an entry that carries the same mask.
        h->padRecord.pressureCount = 12;
        h->padRecord.pressures[0] = {kThrow, 0.6f};
        ASSERT_EQ(HeroRequestThrow(h.get()), 1);
        HeroUpdateGrenadeThrow(h.get());
        EXPECT_FLOAT_EQ(h->throwStrength, 0.6f);
        EXPECT_EQ(h->throwState, kThrowRequested);
        // Animation 6 is the standing throw. At 0.3 it is already running but still short of its
        // release point of 0.35.
        Play(h.get(), 6, 0.3f);
        h->padRecord.pressures[0] = {kThrow, 0.4f};
        HeroUpdateGrenadeThrow(h.get());
        EXPECT_EQ(h->throwState, kThrowThrowing);
        EXPECT_FLOAT_EQ(h->throwStrength, 0.6f) << "the highest pressure counts";
        // Cleared so that the one event expected below can only come from the release.
        count.seen.clear();
        HeroUpdateGrenadeThrow(h.get());
        EXPECT_EQ(h->throwState, kThrowThrowing) << "before the release point";
        EXPECT_EQ(h->grenadeCounts[0], 3);
        // Just past the release point. The count drops from 3 to 2 here, not when the throw was
        // requested.
        h->animBlender->SetTimeFraction(0.36f);
        HeroUpdateGrenadeThrow(h.get());
        EXPECT_EQ(h->throwState, kThrowReleased);
        EXPECT_EQ(h->grenadeCounts[0], 2);
        ASSERT_EQ(count.seen.size(), 1u);
        EXPECT_EQ(count.seen[0], 2);
        HeroUpdateGrenadeThrow(h.get());
        EXPECT_EQ(h->throwState, kThrowReleased) << "the animation still runs";
        // The end of the animation moves the throw to its finishing stage, and only another
        // animation brings it back to none, which allows a new request.
        h->animBlender->SetTimeFraction(1.0f);
        HeroUpdateGrenadeThrow(h.get());
        EXPECT_EQ(h->throwState, kThrowFinishing);
        Play(h.get(), 0);
        HeroUpdateGrenadeThrow(h.get());
        EXPECT_EQ(h->throwState, kThrowNone);
    });
}

TEST(HeroWeapon, ThrowVelocityByStrengthAndSpread) {
    hero_fixture::WithHeroFramework([] {
        RecordScope record;
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        // Pairs of strengths close to the steps show where they lie: below 0.5 the throw has speed
        // 100 at 20 degrees, from 0.5 it has 150 at 15 degrees, and only a full 1.0 gives 250 at
        // 10 degrees. A factor of 1 leaves out the random error.
        const struct {
            float strength, factor;
            float speed, elevation;
        } cases[] = {
            {0.0f, 1.0f, 100, 0.34906587f}, {0.49f, 1.0f, 100, 0.34906587f}, {0.5f, 1.0f, 150, 0.2617994f},
            {0.99f, 1.0f, 150, 0.2617994f}, {1.0f, 1.0f, 250, 0.17453294f},
        };
        // Its length is 50, so the direction to the target is (0.6, 0, 0.8).
        const VxV3d delta{30, 0, 40};
        for (const auto& c : cases) {
            VxV3d v;
            HeroThrowVelocity(c.strength, c.factor, &v, h.get(), &delta);
            const float horizontal = std::sqrt(v.x * v.x + v.z * v.z);
            EXPECT_NEAR(std::sqrt(horizontal * horizontal + v.y * v.y), c.speed, 1e-3f) << c.strength;
            EXPECT_NEAR(std::atan2(v.y, horizontal), c.elevation, 1e-5f) << c.strength;
            EXPECT_NEAR(v.x / horizontal, 0.6f, 1e-5f) << "toward the target " << c.strength;
            EXPECT_NEAR(v.z / horizontal, 0.8f, 1e-5f) << "toward the target " << c.strength;
        }
        // A factor of 0.95 turns the throw off the target by up to
        // atan(0.05), by a random amount that the seed repeats.
        RecoilSeed = 7;
        VxV3d a, b;
        HeroThrowVelocity(1.0f, 0.95f, &a, h.get(), &delta);
        // The first throw has moved the seed on, so it is set back to make the second draw the
        // same error.
        RecoilSeed = 7;
        HeroThrowVelocity(1.0f, 0.95f, &b, h.get(), &delta);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
        // The error is a twentieth of the aim across it, whichever way the
        // draw turned it.
        const float la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        // The cosine between the throw and its errorless direction, which is 10 degrees up towards
        // (0.6, 0.8) in x and z.
        const float straight =
            std::cos(0.17453294f) * (0.6f * a.x + 0.8f * a.z) / la + std::sin(0.17453294f) * a.y / la;
        // An error of 0.05 across for 1 along is an angle of about 2.9 degrees, with a cosine of
        // 0.99875.
        EXPECT_NEAR(straight, std::cos(std::atan(0.05f)), 1e-5f);
    });
}

TEST(HeroWeapon, TheBashBreaksAPaneAcrossItsSweep) {
    hero_fixture::WithHeroFramework([] {
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        // A pane 30 by 30 in the x-y plane through the origin.
        mklevel::Packet p;
        p.Create("GlassPane")
            .Scope("GlassPane")
            .Word(0, 1)
            .Word(1, Real(3))
            .Word(2, Real(3))
            .Word(3, 2)
            .Word(4, 2);
        const auto bytes = p.Build();
        // made owns the object. pane is only a typed view of it and must not be deleted.
        std::unique_ptr<VXS::CAttributeHandler> made(
            VXS::CClassFactory::Create("GlassPane", hero_fixture::AsPacket(bytes)));
        auto* pane = dynamic_cast<VXS::fysx::GlassPane*>(made.get());
        ASSERT_NE(pane, nullptr);
        EventCatcher<VXS::fysx::HeroBashRecord> bashing("HeroBashing");

        // The hero stands 2 in front of the pane.
        h->HeroRootMatrix()->pos = {0, 0, -2};
        // The commit comes before the spine joint is read, since the joint's position depends on
        // where the hero stands.
        h->HeroCommitRootFrame();
        const int32_t bash = HeroAnimId("H160_stance_bash");
        Play(h.get(), bash, 0.2f);
        const VxMatrix* spineMatrix = HeroJointMatrix(h.get(), 11);
        ASSERT_NE(spineMatrix, nullptr);
        const VxV3d spine = spineMatrix->pos;
        // The butt swings from one side of the pane to the other: the fire
        // aim point is 3 ahead of the weapon's frame, the butt 10 beyond.
        auto holdButtAt = [&](float z) {
            // An identity frame aims along +z, so the butt lies 3 + 10 = 13 beyond the frame, and
            // placing the frame at z - 13 puts the butt at z.
            VxMatrix m;
            VxMatrixSetIdentity(&m);
            m.pos = {spine.x, spine.y, z - 13};
            h->heldWeapon->SetMatrix(&m);
        };
        // The swing starts on the same side of the pane as the spine, whichever side the animation
        // has put it on.
        const float side = spine.z >= 0 ? 1.0f : -1.0f;
        h->bashPrev.valid = 0;  // the bash has just been asked for
        holdButtAt(side * 1);
        // With no valid earlier position there is no sweep to test, so this call only stores where
        // the butt and spine are.
        HeroUpdateBash(h.get());
        EXPECT_EQ(bashing.count, 0) << "the first tick only swings";
        EXPECT_EQ(h->bashPrev.valid, 1u);
        EXPECT_EQ(pane->pane.broken, 0u);

        holdButtAt(side * 2);
        HeroUpdateBash(h.get());
        EXPECT_EQ(bashing.count, 0) << "progress 0.2: not yet a blow";

        h->animBlender->SetTimeFraction(0.5f);
        holdButtAt(side * 4);
        HeroUpdateBash(h.get());
        ASSERT_EQ(bashing.seen.size(), 1u);
        const VXS::fysx::HeroBashRecord& r = bashing.seen[0];
        // The earlier point is the one from the call at progress 0.2. An update that sends no
        // event still stores the position.
        EXPECT_FLOAT_EQ(r.previousButt.z, side * 2);
        EXPECT_FLOAT_EQ(r.butt.z, side * 4);
        EXPECT_FLOAT_EQ(r.spine.y, spine.y);
        EXPECT_FLOAT_EQ(r.previousSpine.y, spine.y);
        EXPECT_EQ(pane->pane.broken, 0u) << "the butt has not reached the pane";

        // From 4 on one side to 3 on the other, so the sweep crosses the pane's plane at z = 0.
        holdButtAt(-side * 3);
        HeroUpdateBash(h.get());
        EXPECT_EQ(bashing.seen.size(), 2u);
        EXPECT_EQ(pane->pane.broken, 1u);

        h->animBlender->SetTimeFraction(0.85f);
        HeroUpdateBash(h.get());
        EXPECT_EQ(bashing.seen.size(), 2u) << "past 0.8 the blow is over";
    });
}

TEST(HeroWeapon, UseButtonGrabsAndLetsGoOfARope) {
    hero_fixture::WithHeroFramework([] {
        Controls controls;
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        // A rope hanging from (0, 30, 5) to (0, 10, 5), ahead of the hero.
        VXS::fysx::Rope rope;
        rope.SetLength(5);
        rope.SetPointCount(5);
        rope.SetLength(20);
        const VxV3d anchor{0, 30, 5};
        rope.SetAnchor(&anchor);
        rope.Activate();

        const struct {
            const char* what;
            int32_t state;
            uint16_t pressed;
            // A switch timer above 0 means that the weapons are still being changed. An aim yaw of
            // pi turns the hero away from the rope, which hangs towards +z.
            float switchTimer, aimYaw;
            int32_t action, stateAfter;
            bool holdsRope;
        } cases[] = {
            {"zoom", kHeroIdle, kZoom | kUse, 0, 0, kUseZoom, kHeroIdle, false},
            {"zoom while switching weapons", kHeroIdle, kZoom, 0.5f, 0, kUseNothing, kHeroIdle, false},
            {"use not pressed", kHeroIdle, 0, 0, 0, kUseNothing, kHeroIdle, false},
            {"on a stationary weapon", kHeroUsingStationaryWeapon, kUse, 0, 0, kUseOnMountedWeapon,
             kHeroUsingStationaryWeapon, false},
            {"facing away from the rope", kHeroNormal, kUse, 0, 3.14159265f, kUseNothing, kHeroNormal, false},
            {"facing the rope", kHeroNormal, kUse, 0, 0, kUseGrabbedRope, kHeroUsingRope, true},
            // No ground under the landing point: the hero stays on.
            {"on the rope over no ground", kHeroUsingRope, kUse, 0, 0, kUseNothing, kHeroUsingRope, true},
            {"falling", kHeroFalling, kUse, 0, 0, kUseGrabbedRope, kHeroUsingRope, true},
        };
        // The rows depend on their order. h->rope is not reset between them, so the row over no
        // ground starts with the rope that the row before it grabbed. In the first row both
        // buttons are pressed and the zoom wins.
        for (const auto& c : cases) {
            h->state = c.state;
            h->newButtons = c.pressed;
            h->weaponSwitchTimer = c.switchTimer;
            h->aimYaw = c.aimYaw;
            EXPECT_EQ(HeroUseButton(h.get()), c.action) << c.what;
            EXPECT_EQ(h->state, c.stateAfter) << c.what;
            EXPECT_EQ(h->rope, c.holdsRope ? &rope : nullptr) << c.what;
        }
        // The local rope is destroyed before the hero, so the hero must not keep its address.
        h->rope = nullptr;
    });
}

TEST(HeroWeapon, DroppingTheCarriedWeaponTakesTheSlotsBack) {
    hero_fixture::WithHeroFramework([] {
        std::unique_ptr<hero> h(ArmedHero(0));
        ASSERT_NE(h, nullptr);
        CWeaponInstance* own = h->heldWeapon;
        // Puts the hero's own weapon out of sight, as it would be while another one is carried.
        own->RemoveFromWorld();
        // The carried weapon is a local held only through heldWeapon and never put in a slot, so
        // dropping it has a slot weapon to go back to.
        CountingWeapon picked(3);
        picked.carried = true;
        h->heldWeapon = &picked;
        // Dropped (it becomes a pickup once the pickups exist).
        HeroDropCarriedWeapon(h.get());
        EXPECT_EQ(h->heldWeapon, own);
        EXPECT_NE(VpClumpGetWorld(own->clump), nullptr) << "shown again";
    });
}

TEST(HeroWeapon, FinishReloadRefillsOrAsksForTheNextWeapon) {
    hero_fixture::WithHeroFramework([] {
        const struct {
            const char* what;
            // reserve is the number of spare rounds and rounds what is left in the clip. In the
            // last row 2 + 4 fills the clip to 6 and uses up the reserve.
            int32_t reserve, rounds;
            bool carried;
            int32_t roundsAfter, reserveAfter;
        } cases[] = {
            {"refilled from the reserve", 4, 0, false, 4, 0},
            {"a carried weapon is left alone", 4, 0, true, 0, 4},
            {"no reserve: nothing to put in", 0, 0, false, 0, 0},
            {"not empty: the asked reload tops the clip up", 4, 2, false, 6, 0},
        };
        for (const auto& c : cases) {
            std::unique_ptr<hero> h(ArmedHero(c.reserve));
            ASSERT_NE(h, nullptr);
            auto* w = static_cast<CountingWeapon*>(h->heldWeapon);
            w->rounds = c.rounds;
            w->carried = c.carried;
            w->RequestReload();
            // One tick is far short of the reload's own time, so the refill seen below comes from
            // HeroFinishReload and not from the timer.
            w->Update(kTick);
            HeroFinishReload(h.get());
            EXPECT_EQ(w->GetRoundsInClip(), c.roundsAfter) << c.what;
            EXPECT_EQ(h->weaponSlots[0].reserveRounds, c.reserveAfter) << c.what;
            // The request is cleared even when there was nothing to put in. Only a carried weapon
            // keeps it.
            EXPECT_EQ(w->reloadRequested, c.carried ? 1 : 0) << c.what;
            w->carried = false;
        }
    });
}

}  // namespace
}  // namespace heroweapon_test
