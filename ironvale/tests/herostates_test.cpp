// The hero's open, dive and fall states on a real hero in small collision
// worlds, driven tick by tick through its update with the stick and
// buttons set as a pad read would leave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "fysx_world.h"
#include "hero/herolocomotion.h"
#include "hero/heroweapon.h"
#include "hero/heromotion.h"
#include "hero_fixture.h"
#include "plugin/hanim/vphanim.h"
#include "prefs/userpreference.h"
#include "tool/anim/vtanim.h"
#include "weapons/weaponinstance.h"

namespace herostates_test {
namespace {

using namespace VXS::hero;
using fysxtest::Floor;
using fysxtest::Triangle;
namespace prefs = VXS::UserPreference;

constexpr uint16_t kCrouch = 0x100, kDive = 0x200, kEverything = 0xffff;
constexpr float kPi = 3.14159265f;

std::string Name(int32_t id) {
    return id >= 0 && id < VXS::MG::kHeroAnimRows ? VXS::MG::HeroAnimTable[id].name : std::to_string(id);
}

// The crouch and dive controls bound (or every control unbound) for a
// scope's life.
struct Controls {
    explicit Controls(bool bound) {
        for (uint16_t& c : prefs::controlSlots) c = 0;
        if (!bound) return;
        prefs::controlSlots[0] = kCrouch;
        prefs::controlSlots[4] = kDive;
    }
    ~Controls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
    }
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;
};

// What one tick's pad read leaves: the left stick (x positive to the left,
// y forward), the buttons held and pressed, the dive button's pressure.
struct Pad {
    float x = 0, y = 0;
    uint16_t held = 0, pressed = 0;
    float divePressure = 0;
};

Pad Stick(float deflection, float angle) {
    return {deflection * std::sin(angle), deflection * std::cos(angle)};
}

// A hero standing on the world's ground at `pos`, facing +z, and the
// record of what it did tick by tick.
class HeroRun {
public:
    explicit HeroRun(const VxV3d& pos) : h(hero_fixture::MakeHero()) {
        EXPECT_NE(h, nullptr);
        if (!h) return;
        const VxMatrix start = fysxtest::HeadingFrame(0, pos);
        HeroSetStartMatrix(h, &start);
        // The move probe eases out ahead of the feet over the first ticks,
        // setting the hero back by its length: let it settle.
        Ticks({}, 60);
        Forget();
    }
    ~HeroRun() { delete h; }
    HeroRun(const HeroRun&) = delete;
    HeroRun& operator=(const HeroRun&) = delete;

    VxV3d Position() const {
        VxV3d p;
        h->HeroRootPosition(&p);
        return p;
    }
    float Speed() const { return std::hypot(h->velocity.x, h->velocity.z); }

    void Tick(const Pad& pad) {
        h->padRecord.leftRadial[0] = pad.x;
        h->padRecord.leftRadial[1] = pad.y;
        h->padRecord.pressureCount = 1;
        h->padRecord.pressures[0] = {kDive, pad.divePressure};
        h->buttonsHeld = pad.held;
        h->newButtons = pad.pressed;
        h->frameDt = 1.0f / 60;
        h->frameScale = 1;
        h->HeroUpdate();
        Note(states, h->state);
        Note(anims, h->HeroEffectiveAnim());
    }
    void Ticks(const Pad& pad, int n) {
        for (int i = 0; i < n; ++i) Tick(pad);
    }
    // Ticks until `done` holds (at most `limit` ticks); whether it held.
    template <typename Done>
    bool TickUntil(const Pad& pad, int limit, Done done) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Tick(pad);
        }
        return done();
    }
    bool Saw(const std::vector<int32_t>& seq, int32_t v) const {
        return std::find(seq.begin(), seq.end(), v) != seq.end();
    }
    // Whether `seq` holds `first` and later `then`.
    bool SawInOrder(const std::vector<int32_t>& seq, int32_t first, int32_t then) const {
        const auto a = std::find(seq.begin(), seq.end(), first);
        return a != seq.end() && std::find(a, seq.end(), then) != seq.end();
    }
    std::string Story(const std::vector<int32_t>& seq, bool anim) const {
        std::string s;
        for (int32_t v : seq) s += (anim ? Name(v) : std::to_string(v)) + " ";
        return s;
    }
    void Forget() {
        states.clear();
        anims.clear();
    }

    hero* h;
    std::vector<int32_t> states;  // each change of state
    std::vector<int32_t> anims;   // each change of the effective animation

private:
    static void Note(std::vector<int32_t>& seq, int32_t v) {
        if (seq.empty() || seq.back() != v) seq.push_back(v);
    }
};

// The body runs in a framework with the hero's resources and the triangles
// as the level's collision world.
template <typename Body>
void InWorld(const std::vector<Triangle>& triangles, Body body) {
    hero_fixture::WithHeroFramework([&] {
        fysxtest::TestWorld world(triangles);
        fysxtest::CollisionWorldScope scope(world, true);
        if (world.ok) body();
    });
}

std::vector<Triangle> FlatGround() { return Floor(0, -400, 400, -400, 400); }

VxV3d Minus(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

bool Walking(int32_t a) { return a >= anim::kWalk && a <= anim::kWalk + 7; }
bool Running(int32_t a) { return a >= anim::kRun && a <= anim::kRun + 7; }

TEST(HeroOpenStates, ControlsDecideBetweenStandingAndCrouching) {
    struct Case {
        const char* what;
        bool bound;
        Pad pad;
        int32_t state;
        int32_t anim;
    };
    Pad everything{};
    everything.held = everything.pressed = kEverything;
    everything.divePressure = 1;
    Pad crouch{};
    crouch.held = kCrouch;
    Pad crouchBack = Stick(1, 2.0943952f + 0.01f);  // 120 degrees back and a little more
    crouchBack.held = kCrouch;
    const Case cases[] = {
        {"unbound controls: every button neither crouches nor dives", false, everything, kHeroIdle,
         anim::kStance},
        {"crouch held", true, crouch, kHeroCrouching, anim::kCrouchIdle},
        // A wall stands behind the hero: the stick pulled back toward it
        // with the crouch held crouches and never takes cover.
        {"crouch held, stick pulled back toward a wall", true, crouchBack, kHeroCrouching, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InWorld(FlatGround() + fysxtest::WallZ(-8, -50, 50, 0, 30), [&] {
            Controls controls(c.bound);
            HeroRun run({0, 0, 0});
            run.Ticks(c.pad, 30);
            EXPECT_EQ(run.h->state, c.state) << run.Story(run.states, false);
            EXPECT_FALSE(run.Saw(run.states, kHeroDiving));
            for (int32_t s : run.states) EXPECT_TRUE(s == kHeroIdle || s == c.state) << s;
            if (c.anim >= 0) {
                EXPECT_EQ(Name(run.h->HeroEffectiveAnim()), Name(c.anim));
            }
        });
    }
}

TEST(HeroOpenStates, StickAtTheRangeEdgesWalksTheCodesDirection) {
    // The stick exactly on a range boundary belongs to the range above it:
    // pi/8 is forward left, -pi/8 forward, -7pi/8 back right and 7pi/8
    // back. The hero walks the code's cycle and moves the code's way.
    struct Case {
        float angle;
        int32_t code;
    };
    const Case cases[] = {{0.392699f, 8}, {-0.392699f, 1}, {-2.74889f, 4}, {2.74889f, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // The stick that reads exactly at the boundary.
        Pad pad = Stick(0.5f, c.angle);
        float angle = 0;
        for (int i = 0; i < 64; ++i) {
            HeroStickCode(pad.x, pad.y, 0, nullptr, &angle);
            if (angle == c.angle) break;
            pad.x = std::nextafter(pad.x, angle < c.angle ? 10.0f : -10.0f);
        }
        ASSERT_EQ(angle, c.angle);
        InWorld(FlatGround(), [&] {
            Controls controls(true);
            HeroRun run({0, 0, 0});
            run.Ticks(pad, 40);
            EXPECT_EQ(run.h->state, kHeroNormal);
            EXPECT_EQ(run.h->stickDirCode, c.code);
            EXPECT_EQ(Name(run.h->HeroEffectiveAnim()), Name(HeroWalkAnims[c.code][0]));
            // The walk goes where the code points, at half the direction's
            // full speed.
            const VxV3d d = HeroStickCodeDirection(c.code);
            const float speed = 0.5f * HeroRunAccel[c.code] / 30;
            EXPECT_NEAR(run.h->velocity.x, speed * d.x, 0.05f);
            EXPECT_NEAR(run.h->velocity.z, speed * d.z, 0.05f);
        });
    }
}

TEST(HeroOpenStates, WalkRunsAboveFortyAndARunWalksAtThirtyFive) {
    // The stick's deflection sets the speed the run's push and the halving
    // drag settle at: 60 at full deflection. Between 35 and 40 the hero
    // keeps whichever of walk and run it had.
    struct Phase {
        float deflection;
        float speed;
        bool running;
    };
    const Phase phases[] = {
        {0.6f, 36, false}, {1.0f, 60, true}, {0.62f, 37.2f, true}, {0.5f, 30, false}, {0.65f, 39, false}};
    InWorld(FlatGround(), [&] {
        Controls controls(true);
        HeroRun run({0, 0, -300});
        for (const Phase& p : phases) {
            SCOPED_TRACE(p.deflection);
            run.Ticks(Stick(p.deflection, 0), 45);
            EXPECT_NEAR(run.Speed(), p.speed, 0.01f);
            const int32_t a = run.h->HeroEffectiveAnim();
            EXPECT_TRUE(p.running ? Running(a) : Walking(a)) << Name(a);
            EXPECT_EQ(run.h->state, kHeroNormal);
        }
    });
}

TEST(HeroOpenStates, TheStickTakesTheHeroFromIdleToNormalAndBack) {
    InWorld(FlatGround(), [&] {
        Controls controls(true);
        HeroRun run({0, 0, 0});
        run.Ticks({}, 5);
        EXPECT_EQ(run.h->state, kHeroIdle);
        run.Ticks(Stick(1, 0), 30);
        EXPECT_EQ(run.h->state, kHeroNormal);
        EXPECT_GT(run.Position().z, 10.0f);
        // Released: the speed halves every 1/60 s and the hero stands still
        // in the stance within a quarter of a second.
        EXPECT_TRUE(run.TickUntil({}, 15, [&] { return run.h->state == kHeroIdle; }))
            << run.Story(run.states, false);
        run.Ticks({}, 10);
        EXPECT_EQ(run.h->state, kHeroIdle);
        EXPECT_EQ(Name(run.h->HeroEffectiveAnim()), "H002_stance");
        EXPECT_EQ(run.states, (std::vector<int32_t>{kHeroIdle, kHeroNormal, kHeroIdle}));
        EXPECT_NEAR(run.Position().y, 0, 1e-4f);
    });
}

TEST(HeroOpenStates, CrouchingAndStandingUpGoThroughCrouchToStand) {
    InWorld(FlatGround(), [&] {
        Controls controls(true);
        HeroRun run({0, 0, 0});
        Pad crouch{};
        crouch.held = kCrouch;
        run.Ticks(crouch, 30);
        EXPECT_EQ(run.h->state, kHeroCrouching);
        EXPECT_EQ(Name(run.h->HeroEffectiveAnim()), "H034_c_idle");
        EXPECT_EQ(run.h->stanceHeight, 5.0f);
        // A crouch walk forward, slower than a walk: 1000 against the drag.
        Pad crouchWalk = Stick(1, 0);
        crouchWalk.held = kCrouch;
        run.Ticks(crouchWalk, 30);
        EXPECT_EQ(run.h->state, kHeroCrouching);
        EXPECT_EQ(Name(run.h->HeroEffectiveAnim()), "H024_c_forward");
        EXPECT_NEAR(run.Speed(), 1000.0f / 30, 0.01f);
        run.Ticks(crouch, 20);
        EXPECT_EQ(Name(run.h->HeroEffectiveAnim()), "H034_c_idle");
        // Released: up through "H084_c2stand" and back to the stance.
        run.Forget();
        run.Ticks({}, 60);
        EXPECT_EQ(run.h->state, kHeroIdle);
        EXPECT_EQ(run.anims, (std::vector<int32_t>{anim::kCrouchIdle, anim::kCrouchToStand, anim::kStance}))
            << run.Story(run.anims, true);
    });
}

TEST(HeroOpenStates, TheAimLevelsAfterASecondAndAHalfOfMovingWithoutAiming) {
    // The pitch returns to level at 0.6 degrees per 1/60 s once the stick
    // has moved the hero for 1.5 s without aim input, walking or falling;
    // standing still it stays where it was aimed.
    struct Case {
        const char* what;
        std::vector<Triangle> world;
        int32_t state;
        Pad pad;
        bool levels;
    };
    const Case cases[] = {
        {"walking", FlatGround(), kHeroNormal, Stick(1, 0), true},
        // No ground within reach below: the fall never lands.
        {"falling", Floor(-150, -400, 400, -400, 400) + Floor(0, -5, 5, -5, 5), kHeroFalling, Stick(1, 0),
         true},
        {"standing still", FlatGround(), kHeroIdle, {}, false},
    };
    constexpr float kStep = 0.010471975f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InWorld(c.world, [&] {
            Controls controls(true);
            HeroRun run({0, 0, 0});
            if (c.state == kHeroFalling) run.h->HeroRootMatrix()->pos = {0, 0, 30};
            run.h->state = c.state;
            run.h->aimPitch = 0.3f;
            run.h->pitchAutoCentre = 0;
            run.h->pitchAutoCentreDelay = 1.5f;
            int ticks = 0;
            const bool levelled = run.TickUntil(c.pad, 200, [&] {
                ++ticks;
                return run.h->aimPitch != 0.3f;
            });
            EXPECT_EQ(run.h->state, c.state);
            EXPECT_EQ(levelled, c.levels);
            if (!c.levels) return;
            EXPECT_GE(ticks, 90);
            EXPECT_LE(ticks, 92);
            EXPECT_NEAR(run.h->aimPitch, 0.3f - kStep, 1e-6f);
            run.Ticks(c.pad, 27);
            EXPECT_NEAR(run.h->aimPitch, 0.3f - 28 * kStep, 1e-5f);
            run.Ticks(c.pad, 2);
            EXPECT_EQ(run.h->aimPitch, 0.0f);
            run.Ticks(c.pad, 10);
            EXPECT_EQ(run.h->aimPitch, 0.0f);
        });
    }
}

// Plays `anim` from `time` with no cross-fade left.
void PlayAt(hero* h, int32_t anim, float time) {
    VXS::MG::AnimBlender* b = h->animBlender;
    b->SwitchToAtTime(anim, 0);
    b->Update(nullptr, nullptr, b->blendDuration);
    b->Update(nullptr, nullptr, time);
}

float TrackTime(const VpHierarchy* track) { return track->interpolator->currentTime; }

TEST(HeroOpenStates, ALocomotionSwitchKeepsTheCyclesPhase) {
    struct Case {
        const char* what;
        int32_t from;
        int32_t to;
        enum { kKeep, kScale, kStart, kCancel } start;
    };
    const Case cases[] = {
        {"walk to the forward-left walk", anim::kWalk, 21, Case::kKeep},
        {"walk to the run", anim::kWalk, anim::kRun, Case::kKeep},
        {"back walk to the back run", 18, 40, Case::kKeep},
        {"walk to the stance", anim::kWalk, anim::kStance, Case::kStart},
        {"right walk to the left walk", 16, 20, Case::kStart},
        {"standing throw to the walking throw", anim::kStandThrow, 28, Case::kScale},
        {"crouching throws", anim::kCrouchIdleThrow, 76, Case::kScale},
        {"standing throw to a crouching throw", anim::kStandThrow, anim::kCrouchIdleThrow, Case::kCancel},
        {"crouching throw to a running throw", 75, 53, Case::kCancel},
        {"crouching throw to the standing throw", 75, anim::kStandThrow, Case::kStart},
    };
    hero_fixture::WithHeroFramework([&] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        VXS::MG::AnimBlender* b = h->animBlender;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            PlayAt(h, c.from, 0.3f);
            ASSERT_EQ(h->HeroEffectiveAnim(), c.from);
            const float t = TrackTime(b->currentHierarchy);
            ASSERT_GT(t, 0.2f);
            h->throwState = 6;
            h->animRate = 0;
            HeroSelectMoveAnim(h, c.to, 0.7f);
            EXPECT_EQ(h->animRate, 0.7f);
            if (c.start == Case::kCancel) {
                EXPECT_EQ(h->throwState, 0);
                EXPECT_EQ(h->HeroCurrentAnim(), c.from);
                EXPECT_FALSE(b->IsBlending());
                continue;
            }
            EXPECT_EQ(h->throwState, 6);
            EXPECT_EQ(h->HeroCurrentAnim(), c.to);
            const float d1 = b->slots[c.from].animation->duration, d2 = b->slots[c.to].animation->duration;
            const float expected = c.start == Case::kKeep ? t : c.start == Case::kScale ? t * d2 / d1 : 0;
            EXPECT_NEAR(TrackTime(b->targetHierarchy), expected, 1e-5f);
            // While the cross-fade runs the blender holds: nothing changes.
            HeroSelectMoveAnim(h, anim::kCrouchIdle, 2.0f);
            EXPECT_EQ(h->HeroCurrentAnim(), c.to);
            EXPECT_EQ(h->animRate, 0.7f);
        }
        h->throwState = 0;
        delete h;
    });
}

TEST(HeroOpenStates, UpperBodyModeOrdersBashThrowAndWeapon) {
    using VXS::MG::Weapons::CWeaponInstance;
    struct Case {
        const char* what;
        bool bashing;  // the bash animation plays
        bool bashPressed;
        int32_t throwState;
        int32_t weaponId;  // -1: empty hands
        uint32_t status;
        int32_t mode;
    };
    constexpr uint32_t kFiring = VXS::MG::Weapons::kWeaponOwnerFlag;
    constexpr uint32_t kReloading = VXS::MG::Weapons::kWeaponBurst;
    const Case cases[] = {
        {"empty hands", false, false, 0, -1, 0, 0},
        {"rifle", false, false, 0, 1, 0, 0},
        {"rifle firing", false, false, 0, 1, kFiring, 1},
        {"rifle reloading counts as firing", false, false, 0, 1, kReloading, 1},
        {"heavy weapon", false, false, 0, 6, 0, 2},
        {"heavy weapon firing", false, false, 0, 6, kFiring, 3},
        {"throw requested", false, false, 6, 6, kFiring, 4},
        {"throwing", false, false, 2, 1, 0, 4},
        {"released", false, false, 10, 1, 0, 4},
        {"finishing a throw is no longer throwing", false, false, 1, 1, kFiring, 1},
        {"bash pressed beats a throw", false, true, 6, 1, 0, 5},
        {"bash playing beats a throw", true, false, 6, 1, 0, 5},
    };
    hero_fixture::WithHeroFramework([&] {
        Controls controls(false);
        prefs::controlSlots[5] = 0x1000;
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        CWeaponInstance* const held = h->heldWeapon;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            PlayAt(h, c.bashing ? anim::kBash : anim::kStance, 0.1f);
            h->newButtons = c.bashPressed ? 0x1000 : 0;
            h->throwState = c.throwState;
            CWeaponInstance weapon(c.weaponId < 0 ? 0 : c.weaponId, 0);
            weapon.flags = c.status;
            h->heldWeapon = c.weaponId < 0 ? nullptr : &weapon;
            EXPECT_EQ(HeroUpperBodyMode(h), c.mode);
            h->heldWeapon = held;
        }
        // A bash that has played out no longer counts.
        PlayAt(h, anim::kBash, 5.0f);
        h->newButtons = 0;
        h->throwState = 0;
        h->heldWeapon = nullptr;
        EXPECT_TRUE(h->HeroAnimEnded());
        EXPECT_EQ(HeroUpperBodyMode(h), 0);
        h->heldWeapon = held;
        h->throwState = 0;
        delete h;
    });
}

TEST(HeroOpenStates, TheHeldGunPointsAheadInTheStance) {
    // Whatever the held weapon aims along its fire frame (the air strike's
    // targeting ray) follows the gun bone it is placed on: in the stance
    // that gun points ahead of the hero (+z), near level, never up.
    InWorld(FlatGround(), [&] {
        Controls controls(true);
        HeroRun run({0, 0, 0});
        run.Ticks({}, 5);
        const int32_t anim = run.h->HeroEffectiveAnim();
        ASSERT_EQ(Name(anim), "H002_stance");
        const VxMatrix* m =
            HeroJointMatrix(run.h, VXS::MG::HeroAnimTable[anim].gunHand(HeroAnimProgress(run.h)));
        ASSERT_NE(m, nullptr);
        const float l = std::sqrt(m->at.x * m->at.x + m->at.y * m->at.y + m->at.z * m->at.z);
        ASSERT_GT(l, 0.0f);
        EXPECT_GT(m->at.z / l, 0.9f);
        EXPECT_LT(std::fabs(m->at.y / l), 0.3f);
    });
}

TEST(HeroOpenStates, TheGrenadeControlThrowsFromTheOpenStates) {
    // A press of the grenade control in the stance, walking and crouched
    // arms the throw; the upper body then plays the state's throw, the
    // grenade leaves the hand at its release point (one fewer of the type)
    // and the throw winds down to none. Without grenades of the current
    // type, or while a throw runs, the press does nothing.
    constexpr uint16_t kThrowButton = 0x0002;
    struct Case {
        const char* what;
        Pad pad;       // what the tick holds besides the grenade control
        int32_t type;  // the current grenade type
        int32_t grenades;
        int32_t throwAnim;  // -1: no throw
    };
    Pad crouch{};
    crouch.held = kCrouch;
    const Case cases[] = {
        {"standing", {}, 0, 2, anim::kStandThrow},          {"walking", Stick(0.5f, 0), 0, 2, 28},
        {"crouched", crouch, 0, 2, anim::kCrouchIdleThrow}, {"the third type", {}, 2, 1, anim::kStandThrow},
        {"none of the current type", {}, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InWorld(FlatGround(), [&] {
            Controls controls(true);
            prefs::controlSlots[6] = kThrowButton;
            HeroRun run({0, 0, 0});
            run.Ticks(c.pad, 30);
            run.Forget();
            hero* h = run.h;
            h->currentGrenadeType = c.type;
            for (int32_t& n : h->grenadeCounts) n = 3;
            h->grenadeCounts[c.type] = c.grenades;
            Pad press = c.pad;
            press.held |= kThrowButton;
            press.pressed |= kThrowButton;
            run.Tick(press);
            if (c.throwAnim < 0) {
                EXPECT_EQ(h->throwState, kThrowNone);
                run.Ticks(c.pad, 60);
                EXPECT_FALSE(run.Saw(run.anims, anim::kStandThrow)) << run.Story(run.anims, true);
                for (int32_t n = 0; n < kHeroGrenadeTypes; ++n)
                    EXPECT_EQ(h->grenadeCounts[n], n == c.type ? 0 : 3) << n;
                return;
            }
            EXPECT_NE(h->throwState & 2, 0) << "armed: " << h->throwState;
            // A second press while the throw runs asks for nothing more.
            run.Tick(press);
            std::vector<int32_t> stages{h->throwState};
            EXPECT_TRUE(run.TickUntil(c.pad, 240,
                                      [&] {
                                          if (stages.back() != h->throwState) stages.push_back(h->throwState);
                                          return h->throwState == kThrowNone;
                                      }))
                << "stuck at " << h->throwState;
            EXPECT_TRUE(run.Saw(run.anims, c.throwAnim)) << run.Story(run.anims, true);
            EXPECT_TRUE(run.Saw(stages, kThrowThrowing));
            EXPECT_TRUE(run.Saw(stages, kThrowReleased));
            for (int32_t n = 0; n < kHeroGrenadeTypes; ++n)
                EXPECT_EQ(h->grenadeCounts[n], n == c.type ? c.grenades - 1 : 3) << n;
        });
    }
}

// Presses the dive with the stick at `angle` and holds both until the
// dive starts; then lets go and ticks until the hero is idle again.
void Dive(HeroRun& run, float angle, float pressure) {
    Pad pad = Stick(1, angle);
    pad.held = pad.pressed = kDive;
    pad.divePressure = pressure;
    run.Tick(pad);
    pad.pressed = 0;
    EXPECT_TRUE(run.TickUntil(pad, 5, [&] { return run.h->state == kHeroDiving; }));
    EXPECT_TRUE(run.TickUntil({}, 400, [&] { return run.h->state == kHeroIdle; }))
        << run.Story(run.states, false);
}

TEST(HeroAirStates, DiveFliesRollsAndStandsUpAlongItsDirection) {
    struct Case {
        const char* what;
        float angle;  // of the stick; 0 forward, positive to the left
        float pressure;
        int32_t code;
        const char* dive;
        const char* roll;
        // The distance covered: the launch speed (100, halved for a light
        // press) kept for about two seconds of dive and roll animations.
        float reach;
    };
    const Case cases[] = {
        {"right, pressed hard", -kPi / 2, 1.0f, 3, "H058_dive_right", "H059_dive_right_role", 200},
        {"back left, pressed lightly: half the launch", 3 * kPi / 4, 0.3f, 6, "H104_dive_back_left45",
         "H105_dive_back_left45_role", 100},
        {"forward", 0, 1.0f, 1, "H053_dive_forward", "H054_dive_forward_role", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InWorld(FlatGround(), [&] {
            Controls controls(true);
            HeroRun run({0, 0, 0});
            const VxV3d from = run.Position();
            Dive(run, c.angle, c.pressure);
            EXPECT_EQ(run.h->diveDirCode, c.code);
            // Normal while the dive input is read, then the flight,
            // the roll, and on foot again.
            EXPECT_EQ(run.states, (std::vector<int32_t>{kHeroNormal, kHeroDiving, kHeroDivingRolling,
                                                        kHeroNormal, kHeroIdle}))
                << run.Story(run.states, false);
            EXPECT_TRUE(run.SawInOrder(run.anims, HeroAnimId(c.dive), HeroAnimId(c.roll)))
                << run.Story(run.anims, true);
            // The hero went the way the stick walks it: at aim yaw 0 the
            // code's direction in the world.
            const VxV3d to = Minus(run.Position(), from);
            const VxV3d d = HeroStickCodeDirection(c.code);
            const float along = to.x * d.x + to.z * d.z;
            const float across = to.x * d.z - to.z * d.x;
            EXPECT_NEAR(along, c.reach, 0.05f * c.reach);
            EXPECT_NEAR(across, 0, 1.0f);
            EXPECT_NEAR(to.y, 0, 1e-3f);
            EXPECT_EQ(run.h->yaw, run.h->aimYaw);
            EXPECT_EQ(run.h->aimYaw, 0.0f);
        });
    }
}

TEST(HeroAirStates, ALongFlightPlaysTheAirAnimationExceptOnTheBackDiagonals) {
    // Off a ledge 60 high the dive outlasts its animation. The side and
    // forward dives then hang in "H122_dive_air" and roll by the dive's
    // code; the back diagonals keep their dive through the flight.
    struct Case {
        float angle;
        const char* dive;
        const char* roll;
        bool air;
    };
    const Case cases[] = {
        {-kPi / 2, "H058_dive_right", "H059_dive_right_role", true},
        {-3 * kPi / 4, "H106_dive_back_right45", "H107_dive_back_right45_role", false},
        {3 * kPi / 4, "H104_dive_back_left45", "H105_dive_back_left45_role", false},
        {kPi / 4, "H100_dive_left45", "H103_dive_right45_role", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dive);
        InWorld(FlatGround() + Floor(60, -20, 20, -20, 20), [&] {
            Controls controls(true);
            HeroRun run({0, 60, 0});
            ASSERT_NEAR(run.Position().y, 60, 1e-4f);
            Dive(run, c.angle, 1.0f);
            EXPECT_TRUE(run.SawInOrder(run.anims, HeroAnimId(c.dive), HeroAnimId(c.roll)))
                << run.Story(run.anims, true);
            EXPECT_EQ(run.Saw(run.anims, anim::kDiveAir), c.air) << run.Story(run.anims, true);
            if (c.air) {
                EXPECT_TRUE(run.SawInOrder(run.anims, anim::kDiveAir, HeroAnimId(c.roll)));
            }
            EXPECT_NEAR(run.Position().y, 0, 1e-3f);
        });
    }
}

TEST(HeroAirStates, ATurnDuringTheDiveStopsAtAQuarterTurnAndTheRollFollowsIt) {
    // A dive off a ledge 60 high: long enough to turn a quarter turn.
    InWorld(FlatGround() + Floor(60, -20, 20, -20, 20), [&] {
        Controls controls(true);
        HeroRun run({0, 60, 0});
        Pad pad = Stick(1, 0);
        pad.held = pad.pressed = kDive;
        pad.divePressure = 1;
        run.Tick(pad);
        pad.pressed = 0;
        ASSERT_TRUE(run.TickUntil(pad, 5, [&] { return run.h->state == kHeroDiving; }));
        // The aim stick held hard over turns the dive's yaw offset, never
        // past a quarter turn.
        Pad turn{};
        turn.held = 0;
        run.h->padRecord.rightShaped[0] = run.h->padRecord.rightRadial[0] = 1;
        const auto aimed = [&] { return run.h->state == kHeroDivingRolling; };
        ASSERT_TRUE(run.TickUntil(turn, 120, aimed));
        EXPECT_FLOAT_EQ(std::fabs(run.h->diveCharge.diveYawOffset), kPi / 2);
        const float facing = run.h->aimYaw + run.h->diveCharge.diveYawOffset;
        float before = std::fabs(facing - run.h->yaw);
        run.Tick(turn);
        // The body closes a fifth of its lag each tick of the roll.
        EXPECT_NEAR(std::fabs(facing - run.h->yaw), 0.8f * before, 1e-4f);
        run.h->padRecord.rightShaped[0] = run.h->padRecord.rightRadial[0] = 0;
        ASSERT_TRUE(run.TickUntil({}, 200, [&] { return run.h->state != kHeroDivingRolling; }));
        // The roll's end folds the offset into the aim.
        EXPECT_EQ(run.h->diveCharge.diveYawOffset, 0.0f);
        EXPECT_NEAR(std::fabs(run.h->aimYaw), kPi / 2, 1e-5f);
        EXPECT_EQ(run.h->yaw, run.h->aimYaw);
    });
}

TEST(HeroAirStates, WalkingOffALedgeFallsAndLandsOnTheGroundBelow) {
    InWorld(FlatGround() + Floor(30, -50, 50, -50, 10), [&] {
        Controls controls(true);
        HeroRun run({0, 30, 0});
        ASSERT_NEAR(run.Position().y, 30, 1e-4f);
        run.Ticks(Stick(1, 0), 60);
        EXPECT_NEAR(run.Position().y, 0, 1e-4f);
        EXPECT_GT(run.Position().z, 30);
        EXPECT_EQ(run.h->airGap, 0);
        EXPECT_EQ(run.h->velocity.y, 0);
        EXPECT_EQ(run.states, (std::vector<int32_t>{kHeroNormal}));
    });
}

TEST(HeroAirStates, AFallLandsAndHandsOverByTheStick) {
    struct Case {
        const char* what;
        Pad pad;
        int32_t next;
    };
    const Case cases[] = {
        {"no stick: idle once the landing has played", {}, kHeroIdle},
        {"stick held: normal half way through the landing", Stick(1, 0), kHeroNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InWorld(FlatGround(), [&] {
            Controls controls(true);
            HeroRun run({0, 0, 0});
            const VxV3d from = run.Position();
            run.h->HeroRootMatrix()->pos.y = 20;
            run.h->state = kHeroFalling;
            run.Forget();
            int ticks = 0;
            ASSERT_TRUE(run.TickUntil(c.pad, 200, [&] {
                ++ticks;
                return run.h->state != kHeroFalling;
            }));
            EXPECT_EQ(run.h->state, c.next);
            EXPECT_NEAR(run.Position().y, 0, 1e-4f);
            // Straight down: the stick does not steer a fall.
            EXPECT_NEAR(run.Position().x, from.x, 1e-4f);
            EXPECT_NEAR(run.Position().z, from.z, 1e-4f);
            EXPECT_TRUE(run.SawInOrder(run.anims, anim::kFallToLand, anim::kLandToStance))
                << run.Story(run.anims, true);
            // 20 units take 0.64 s; the landing 0.5 s (less the blend) and
            // the hand-over all of or half of 0.5 s.
            const int least = c.next == kHeroIdle ? 38 + 24 + 24 : 38 + 24 + 15;
            EXPECT_GE(ticks, least);
            EXPECT_LE(ticks, least + 12);
        });
    }
}

}  // namespace
}  // namespace herostates_test
