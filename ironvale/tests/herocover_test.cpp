// The cover helpers over small collision worlds. The hero stands at the
// origin facing +z (heading 0); the cover's left (side 1, the screen's
// left) is +x there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "classfactory.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "fysx_world.h"
#include "hero/herocover.h"
#include "hero/herocoverinternal.h"
#include "hero/herocylinder.h"
#include "hero/heroprobe.h"
#include "hero_fixture.h"
#include "heroprobe_scene.h"
#include "plugin/hanim/vphanim.h"
#include "prefs/userpreference.h"
#include "tool/anim/vtanim.h"

namespace herocover_test {
namespace {

using namespace VXS::hero;
using fysxtest::Block;
using fysxtest::Floor;
using fysxtest::Triangle;
using herotest::ProbeScene;

// Heading 0 at the origin, so the scene's axes agree with the world's: +z is ahead and +x is the
// hero's left.
const VxMatrix kAxes = fysxtest::HeadingFrame(0, {0, 0, 0});
const VxV3d kOrigin{0, 0, 0};

// The floor reaches 60 each way, past the farthest wall ends at 40, so a cover end shows up as
// missing wall and not as missing ground.
std::vector<Triangle> Ground() { return Floor(0, -60, 60, -60, 60); }
// Cover 20 high whose face toward the hero lies at z = 3, over [x0, x1].
std::vector<Triangle> Wall(float x0, float x1, float top = 20) { return Block({x0, 0, 3}, {x1, top, 13}); }

// Pins the neutral answers the side helpers give for a record without a side: not open, path
// clear, distance 0 and no push. Callers can pass StandCoverParams or CrouchCoverParams without
// testing for a side first.
TEST(HeroCover, TheRecordWithoutSideProbesNothingBeside) {
    WithFramework([&] {
        // A wall ahead and a block on either side whose inner faces stand at x = 6 and x = -6. A
        // side probe made by mistake would hit one of them, so the neutral answers below can't
        // come from empty space.
        ProbeScene scene(kAxes, Ground() + Wall(-40, 40) + Block({-9, 0, -5}, {-6, 20, 3}) +
                                    Block({6, 0, -5}, {9, 20, 3}));
        for (const HeroCoverParams* r : {&StandCoverParams, &CrouchCoverParams}) {
            SCOPED_TRACE(r->kind);
            EXPECT_FALSE(CoverSideOpen(kOrigin, r, 0, 3.5f));
            EXPECT_FALSE(CrouchSideOpen(kOrigin, r, 0, 3.5f));
            float free = -1;
            EXPECT_TRUE(CoverSidePathClear(kOrigin, r, &free, 0));
            // The first argument is null here, so the distance has to come from the position, the
            // record and the heading alone.
            EXPECT_EQ(CoverEndDistance(nullptr, kOrigin, r, 0), 0);
            EXPECT_EQ(CrouchEndDistance(nullptr, kOrigin, r, 0), 0);
            // The output starts at 9 so that a helper which returns without writing it fails the
            // comparison with zero.
            VxV3d push{9, 9, 9};
            CoverSidePushBack(&push, kOrigin, r, 0);
            herotest::ExpectNearV(push, {0, 0, 0}, 0);
            push = {9, 9, 9};
            CrouchSidePushBack(&push, kOrigin, r, 0);
            herotest::ExpectNearV(push, {0, 0, 0}, 0);
            VxV3d point;
            float heading;
            EXPECT_FALSE(HeroFindCoverCorner(nullptr, kOrigin, r, &point, &heading, 0));
        }
        // With a side the blocks beside the hero close the path on both sides.
        float free = -1;
        // The left probe runs from x = 0 to the block's face at x = 6, which is the free distance
        // checked next.
        EXPECT_FALSE(CoverSidePathClear(kOrigin, &StandCoverParamsLeft, &free, 0));
        EXPECT_NEAR(free, 6, 1e-3f);
        EXPECT_FALSE(CoverSidePathClear(kOrigin, &StandCoverParamsRight, &free, 0));
    });
}

// Ties the end distances to the clearance move. An end farther than 10 reads as 10, and an end
// nearer than 3.5 moves the hero away until 3.5 is left: with the left end at 2, the move is 2 -
// 3.5 = -1.5. Cover 6 wide can't give 3.5 on both sides, so the move goes to its middle, (-5 + 1)
// / 2 = -2.
TEST(HeroCover, EndDistancesAndTheClearanceFromTheEnds) {
    WithFramework([&] {
        struct Case {
            const char* what;
            float x0, x1;    // the cover
            // Distances are capped at 10, so a value of 10 means that no end was found within
            // reach.
            float left;      // CoverEndDistance on the left (+x)
            float right;     // on the right (-x)
            // Signed along +x: a negative value moves the hero to the right, away from a left end
            // that is too near.
            float moveLeft;  // CoverEndClearance along +x
        };
        const Case cases[] = {
            {"6 wide, 1 from its left end: to the middle", -5, 1, 1, 5, -2},
            {"long wall, 2 from its left end", -40, 2, 2, 10, -1.5f},
            {"long wall, 2 from its right end", -2, 40, 10, 2, 1.5f},
            {"long wall, 5 from its left end", -40, 5, 5, 10, 0},
            {"middle of a long wall", -40, 40, 10, 10, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ProbeScene scene(kAxes, Ground() + Wall(c.x0, c.x1));
            EXPECT_NEAR(CoverEndDistance(nullptr, kOrigin, &StandCoverParamsLeft, 0), c.left, 1e-3f);
            EXPECT_NEAR(CoverEndDistance(nullptr, kOrigin, &StandCoverParamsRight, 0), c.right, 1e-3f);
            // Starts at 9 so that the cases expecting no move still prove that a zero was written.
            VxV3d out{9, 9, 9};
            CoverEndClearance(&out, nullptr, kOrigin, 0);
            herotest::ExpectNearV(out, {c.moveLeft, 0, 0}, 1e-3f);
            // The side counts as open when the measured end is nearer than the cap of 10; at the
            // cap the wall still goes on.
            EXPECT_EQ(CoverSideOpen(kOrigin, &StandCoverParamsLeft, 0, c.left), c.left < 10);
        }
    });
}

// The same position is tested against four heights of cover. A wall of 20 serves standing and
// crouching, 11 serves crouching alone, and 6 serves neither yet still counts as something ahead,
// so the cover is not reported as gone.
TEST(HeroCover, WallProfileTestsTellStandingCrouchingAndGoneCover) {
    WithFramework([&] {
        struct Case {
            const char* what;
            std::vector<Triangle> cover;
            // stand and crouch are the two corner wall tests. gone is what LowObstacleTest
            // returns, true just for the empty level, and lowAhead marks cover fit for crouching
            // but too low for standing.
            bool stand, crouch, gone, lowAhead;
        };
        const Case cases[] = {
            {"wall 20 high", Wall(-40, 40), true, true, false, false},
            {"low wall 11 high", Wall(-40, 40, 11), false, true, false, true},
            {"kerb 6 high", Wall(-40, 40, 6), false, false, false, false},
            {"nothing ahead", {}, false, false, true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ProbeScene scene(kAxes, Ground() + c.cover);
            EXPECT_EQ(StandCornerWallTest(kOrigin, 0), c.stand);
            EXPECT_EQ(CrouchCornerWallTest(kOrigin, 0), c.crouch);
            EXPECT_EQ(LowObstacleTest(kOrigin, 0), c.gone);
            EXPECT_EQ(LowCoverAhead(kOrigin, 0), c.lowAhead);
            // The record picks the profile: a standing record must agree with StandCornerWallTest
            // and a crouching one with CrouchCornerWallTest.
            EXPECT_EQ(CoverCornerWallTest(kOrigin, &StandCoverParamsLeft, 0), c.stand);
            EXPECT_EQ(CoverCornerWallTest(kOrigin, &CrouchCoverParamsLeft, 0), c.crouch);
        }
    });
}

// The wall ends at x = 5, so the far face is the end face there, and the hero's new place is 5 + 3
// = 8 with his heading turned to -x. The refused cases keep that wall and change one thing each:
// the floor on the way, the room at the destination or the starting point.
TEST(HeroCover, CornerSearchFindsTheFarFaceOnLevelFloor) {
    WithFramework([&] {
        struct Case {
            const char* what;
            std::vector<Triangle> extra;
            // Where the search starts. The last case starts at (3.5, 1.2) in x and z with the
            // corner at (5, 3): the offsets 1.5 and 1.8 give a distance of about 2.34, which is
            // under 3.
            VxV3d from;
            bool found;
        };
        const Case cases[] = {
            {"open corner", {}, kOrigin, true},
            {"a step of 2 on the way round", Block({7, 0, -5}, {12, 2, 2}), kOrigin, false},
            {"the destination blocked", Block({12, 0, 5}, {14, 20, 11}), kOrigin, false},
            {"nearer than 3 to the corner", {}, {3.5f, 0, 1.2f}, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ProbeScene scene(kAxes, Ground() + Wall(-40, 5) + c.extra);
            VxV3d point{};
            // 9 lies outside the range of a heading in radians, so a heading left unwritten can't
            // pass for the expected quarter turn.
            float heading = 9;
            const bool found =
                HeroFindCoverCorner(nullptr, c.from, &StandCoverParamsLeft, &point, &heading, 0);
            EXPECT_EQ(found, c.found);
            // The point and heading are compared just for a corner that was found; nothing is
            // asked of them after a refusal.
            if (found && c.found) {
                // 3 from the end face, facing it (-x).
                EXPECT_NEAR(point.x, 8, 0.3f);
                EXPECT_NEAR(heading, -1.5707964f, 0.05f);
            }
            // The other side has no corner within reach.
            EXPECT_FALSE(HeroFindCoverCorner(nullptr, c.from, &StandCoverParamsRight, &point, &heading, 0));
        }
    });
}

// ---- the cover states on a real hero ----

namespace prefs = VXS::UserPreference;
// One separate bit for each control. CoverControls stores these masks in the control slots and the
// tests pass the same masks to Tick as button words, so both ends must use these constants.
constexpr uint16_t kCrouch = 0x100, kUse = 0x200, kFire = 0x400, kThrow = 0x800;

// An id outside the table, such as -1, is printed as a number, so a failure message can't index
// past the table.
std::string AnimName(int32_t id) {
    return id >= 0 && id < VXS::MG::kHeroAnimRows ? VXS::MG::HeroAnimTable[id].name : std::to_string(id);
}

// The crouch, use, fire and throw controls bound for a scope's life.
struct CoverControls {
    // The slots are global, so all of them are cleared first; a binding left over from elsewhere
    // could otherwise share a bit with one of the four.
    CoverControls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
        prefs::controlSlots[0] = kCrouch;
        prefs::controlSlots[2] = kFire;
        prefs::controlSlots[6] = kThrow;
        prefs::controlSlots[7] = kUse;
    }
    // Clears the slots and does not put earlier bindings back, so code that runs after the scope
    // has to bind its own controls.
    ~CoverControls() {
        for (uint16_t& c : prefs::controlSlots) c = 0;
    }
    // A copy would clear the shared slots when it is destroyed, while the first object still needs
    // them.
    CoverControls(const CoverControls&) = delete;
    CoverControls& operator=(const CoverControls&) = delete;
};

// The names of the cover events the hero sends, in order.
struct CoverEvents : VXS::GEventHandler {
    // Subscribes by name from index 8 of the hero's event table on and keeps the id each name
    // received. The map serves twice: it turns ids back into names in HandleEvent and lists what
    // the destructor has to unsubscribe.
    CoverEvents() {
        for (int i = 8; i < kHeroGameEventCount; ++i) {
            const GEventId id = SubscribeGameEventByName(this, HeroGameEventNames[i]);
            names[id] = HeroGameEventNames[i];
        }
    }
    // The subscriptions refer to this object, so they must end with it; an event sent later would
    // otherwise reach a destroyed handler.
    ~CoverEvents() {
        for (const auto& n : names) UnsubscribeGameEvent(this, n.first);
    }
    // Appends on each event without merging repeats, which is what lets Count tell one sending
    // from two.
    void HandleEvent(GEventId id, void*) override { seen.push_back(names[id]); }
    bool Saw(const std::string& name) const {
        return std::find(seen.begin(), seen.end(), name) != seen.end();
    }
    int Count(const std::string& name) const { return int(std::count(seen.begin(), seen.end(), name)); }
    std::map<GEventId, std::string> names;
    std::vector<std::string> seen;
};

// A hero at `pos` facing +z, ticked with the stick (x positive to the
// left, y forward) and buttons as a pad read leaves them.
struct CoverRun {
    // Places the hero and runs 60 ticks, one second, with no input so that he settles before the
    // test begins. Those ticks go through Tick, so anims and states already hold what he did while
    // settling. If no hero was made, the test is marked as failed and no tick runs.
    explicit CoverRun(const VxV3d& pos) : h(hero_fixture::MakeHero()) {
        EXPECT_NE(h, nullptr);
        if (!h) return;
        const VxMatrix start = fysxtest::HeadingFrame(0, pos);
        HeroSetStartMatrix(h, &start);
        Ticks(0, 0, 0, 60);
    }
    ~CoverRun() { delete h; }
    CoverRun(const CoverRun&) = delete;
    CoverRun& operator=(const CoverRun&) = delete;

    // Runs one frame: the pad and button fields are written first because HeroUpdate reads its
    // input from them, and the animation and state are sampled afterwards. The pressed mask is
    // rewritten on each call, so a press lasts a single tick unless it is passed again.
    void Tick(float x, float y, uint16_t held, uint16_t pressed = 0) {
        h->padRecord.leftRadial[0] = x;
        h->padRecord.leftRadial[1] = y;
        h->buttonsHeld = held;
        h->newButtons = pressed;
        // A fixed step of 1/60 makes tick counts stand for time: 30 ticks are half a second
        // whatever the speed of the machine.
        h->frameDt = 1.0f / 60;
        h->frameScale = 1;
        h->HeroUpdate();
        const int32_t a = h->HeroEffectiveAnim();
        // Stores changes and not ticks, so a long idle is a single entry and the list reads as the
        // order in which animations followed each other.
        if (anims.empty() || anims.back() != a) anims.push_back(a);
        if (states.empty() || states.back() != h->state) states.push_back(h->state);
    }
    // Holds the buttons without a fresh press, since pressed keeps its default of 0.
    void Ticks(float x, float y, uint16_t held, int n) {
        for (int i = 0; i < n; ++i) Tick(x, y, held);
    }
    // The condition is tested before each tick, so nothing runs if it already holds, and once more
    // after the loop, so a condition met on the last permitted tick still counts as reached.
    template <typename Done>
    bool TickUntil(float x, float y, uint16_t held, int limit, Done done) {
        for (int i = 0; i < limit && !done(); ++i) Tick(x, y, held);
        return done();
    }
    VxV3d Position() const {
        VxV3d p;
        h->HeroRootPosition(&p);
        return p;
    }
    bool SawAnim(int32_t a) const { return std::find(anims.begin(), anims.end(), a) != anims.end(); }
    // Spells out the animations in order for failure messages, where a bare list of ids would say
    // little.
    std::string Story() const {
        std::string s;
        for (int32_t a : anims) s += AnimName(a) + " ";
        return s;
    }

    // Owned by this object and deleted in its destructor, so tests that use run.h must not delete
    // it.
    hero* h;
    std::vector<int32_t> anims, states;
};

template <typename Body>
void InCoverWorld(const std::vector<Triangle>& triangles, Body body) {
    // The order of construction matters: framework, collision world, its scope, then controls. The
    // body's hero is gone before any of them is torn down. The body runs only if the world reports
    // ok, and an ASSERT that fails inside it leaves just the body, so the teardown still happens.
    hero_fixture::WithHeroFramework([&] {
        fysxtest::TestWorld world(triangles);
        fysxtest::CollisionWorldScope scope(world, true);
        CoverControls controls;
        if (world.ok) body();
    });
}

// Follows one hero through the whole chain on a wall whose left end is at x = 14: entry, walk,
// stop, poke, corner and exit. Each stage starts from the state the last one left, so the waits
// are ASSERTs; a stage that was missed would make the later checks meaningless.
TEST(HeroCoverStates, WallCoverWalkToTheLeftEndPokeAndTurnTheCorner) {
    InCoverWorld(Ground() + Wall(-40, 14), [] {
        CoverEvents events;
        CoverRun run({0, 0, -6});
        // Crouch held with the stick forward at a wall: standing cover.
        ASSERT_TRUE(run.TickUntil(0, 1, kCrouch, 60, [&] { return run.h->state == kHeroTakingCoverWall; }));
        // 84 is the standing idle that the entry, 83, leads into. The stick is centred while
        // waiting so that no walk starts in between.
        ASSERT_TRUE(run.TickUntil(0, 0, kCrouch, 120, [&] { return run.h->HeroEffectiveAnim() == 84; }))
            << run.Story();
        EXPECT_TRUE(run.SawAnim(83));
        EXPECT_TRUE(events.Saw("StandCoverActivated"));
        EXPECT_NEAR(run.h->coverYaw, 0, 0.02f);
        EXPECT_NEAR(run.Position().z, 0, 0.3f);  // 3 from the wall's face
        // The stick to the left in the middle of the wall walks; it stops
        // at the left end's clearance.
        ASSERT_TRUE(run.TickUntil(1, 0, kCrouch, 600, [&] {
            // The event marks the arrival at the end, so the loop stops before the held stick has
            // had time to start the poke.
            return events.Saw("StandCoverPokeLeftAvailable");
        })) << run.Story();
        for (int32_t a : {110, 115, 113, 114})
            EXPECT_TRUE(run.SawAnim(a)) << AnimName(a) << ": " << run.Story();
        // 116 opens the poke. Its absence here shows that the event comes ahead of the poke, and
        // the next stage then expects it.
        EXPECT_FALSE(run.SawAnim(116));
        EXPECT_GT(run.Position().x, 5);
        // The end is at 14 and the clearance is 3.5, so the walk may come no farther than 10.5,
        // with 0.05 of tolerance.
        EXPECT_LE(run.Position().x, 14 - 3.5f + 0.05f);
        // The same push pokes out once the delay has run.
        ASSERT_TRUE(run.TickUntil(1, 0, kCrouch, 120, [&] { return run.h->HeroEffectiveAnim() == 117; }))
            << run.Story();
        EXPECT_TRUE(run.SawAnim(116));
        EXPECT_TRUE(events.Saw("StandCoverPokeLeftActivated"));
        // The use control round the corner: the far face, turned by 90
        // degrees toward the end face.
        run.Tick(1, 0, kCrouch | kUse, kUse);
        // The state must change within the same tick as the press.
        EXPECT_EQ(run.h->state, kHeroTakingCoverWallTurningCorner);
        ASSERT_TRUE(run.TickUntil(1, 0, kCrouch, 600, [&] { return run.h->state == kHeroTakingCoverWall; }))
            << run.Story();
        // The far face is the end face at x = 14, so a hero who has gone round stands beyond it
        // and looks back along -x.
        EXPECT_GT(run.Position().x, 14);
        EXPECT_NEAR(run.h->coverYaw, -1.5707964f, 0.2f);
        // Letting go of the crouch control leaves cover.
        run.Tick(0, 0, 0);
        EXPECT_TRUE(run.h->state == kHeroIdle || run.h->state == kHeroNormal);
    });
}

// Compares crouch cover at heights of 11 and 14. Both can be entered, but the pop-up works over
// the lower one alone; the checks below put the dividing line at 13. The side comes from the stick
// at entry: leaning right gives the pair 171 and 172 in place of 144 and 145.
TEST(HeroCoverStates, CrouchCoverAtALowWallAndThePopUpOverIt) {
    struct Case {
        const char* what;
        float top;     // of the wall
        float stickX;  // of the forward push that takes cover
        int32_t entry, idle;
    };
    const Case cases[] = {
        {"low wall 11 high, straight on", 11, 0, 144, 145},
        {"low wall 11 high, the stick forward and right", 11, -0.6f, 171, 172},
        {"wall 14 high: nothing to shoot over", 14, 0, 144, 145},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InCoverWorld(Ground() + Wall(-40, 40, c.top), [&] {
            CoverEvents events;
            CoverRun run({0, 0, -6});
            // The slanted push is (-0.6, 0.8), whose length is 1, so it is as strong as the
            // straight push and differs just in direction.
            ASSERT_TRUE(run.TickUntil(c.stickX, c.stickX != 0 ? 0.8f : 1.0f, kCrouch, 60,
                                      [&] { return run.h->state == kHeroTakingCoverCrouch; }));
            // The entry follows the stick of the first tick in cover.
            run.Tick(c.stickX, c.stickX != 0 ? 0.8f : 1.0f, kCrouch);
            ASSERT_TRUE(run.TickUntil(0, 0, kCrouch, 120, [&] {
                return run.h->HeroEffectiveAnim() == c.idle;
            })) << run.Story();
            EXPECT_TRUE(run.SawAnim(c.entry)) << run.Story();
            EXPECT_TRUE(events.Saw("CrouchCoverActivated"));
            // The cover stays: the low-obstacle test does not end it.
            run.Ticks(0, 0, kCrouch, 30);
            EXPECT_EQ(run.h->state, kHeroTakingCoverCrouch);
            // A grenade press with nothing to shoot over arms the throw and
            // plays nothing.
            if (c.top > 13) {
                // With three grenades in hand, a lack of them can't be the reason why no throw
                // plays.
                run.h->grenadeCounts[run.h->currentGrenadeType] = 3;
                run.Tick(0, 0, kCrouch | kThrow, kThrow);
                EXPECT_EQ(run.h->throwState, 6);
                EXPECT_EQ(run.h->HeroEffectiveAnim(), c.idle);
            }
            // The stick pushed forward again rises over low cover only.
            const VxV3d before = run.Position();
            // The result is left unused because the wall of 14 is meant to use up all 90 ticks
            // without the event; the branches below judge both outcomes.
            run.TickUntil(0, 1, kCrouch, 90, [&] { return events.Saw("CrouchCoverPopUpActivated"); });
            if (c.top <= 13) {
                EXPECT_EQ(run.h->state, kHeroTakingCoverCrouchPopOut);
                // The pop-up keeps the side of the idle it rises from: 166 follows 145 and 193
                // follows 172.
                EXPECT_TRUE(run.SawAnim(c.idle == 145 ? 166 : 193)) << run.Story();
                EXPECT_TRUE(events.Saw("CrouchCoverPopUpActivated"));
                // Popping up is played on the spot, so the root must not drift even by a
                // thousandth.
                herotest::ExpectNearV(run.Position(), before, 1e-4f);
                // Let go: back down into crouch cover.
                run.Ticks(0, 0, kCrouch, 5);
                EXPECT_EQ(run.h->state, kHeroTakingCoverCrouch);
            } else {
                EXPECT_FALSE(events.Saw("CrouchCoverPopUpActivated"));
                EXPECT_NE(run.h->state, kHeroTakingCoverCrouchPopOut);
            }
        });
    }
}

// A pillar of the given height and radius (attribute units: tenths) at
// `at`, made by the class factory.
VXS::MG::CylindricalCover* MakePillar(float height, float radius, const VxV3d& at) {
    // The packet carries the sizes in tenths, so a pillar 20 high is written as 2.0 in word 0, and
    // its radius goes into word 1. The position is not part of the packet and is set after
    // creation. The caller owns the pillar and deletes it.
    const mklevel::Bytes bytes = mklevel::Packet()
                                     .Create("CylindricalCover")
                                     .Scope("CylindricalCover")
                                     .Word(0, hero_fixture::FloatWord(height / 10))
                                     .Word(1, hero_fixture::FloatWord(radius / 10))
                                     .Build();
    auto* pillar = static_cast<VXS::MG::CylindricalCover*>(
        VXS::CClassFactory::Create("CylindricalCover", hero_fixture::AsPacket(bytes)));
    if (pillar) pillar->position = at;
    return pillar;
}

// The search takes a heading, a reach of 8 and a half angle of 22.5 degrees. A pillar's width
// counts: at a distance of 6, a radius of 3.5 covers about 35.7 degrees to each side of its
// centre, so one 40 degrees off still reaches into the cone. A radius of 0.5 covers under 5
// degrees and stays outside.
TEST(HeroCoverPillars, TheSearchKeepsTheNearestInItsConeAndTheFirstOfATie) {
    struct PillarAt {
        VxV3d at;
        float radius;
    };
    struct Case {
        const char* what;
        std::vector<PillarAt> pillars;
        int found;  // index of the pillar found, -1 none
    };
    // 40 degrees in radians, well outside the half angle of 22.5.
    const float d40 = 0.6981317f;
    const Case cases[] = {
        {"straight ahead", {{{0, 0, 6}, 3.5f}}, 0},
        {"nothing within 8", {{{0, 0, 12}, 3.5f}}, -1},
        {"a tie: the later one answers first", {{{4, 0, 5}, 3.5f}, {{-4, 0, 5}, 3.5f}}, 1},
        {"40 degrees off, near its surface: in the cone",
         {{{6 * std::sin(d40), 0, 6 * std::cos(d40)}, 3.5f}},
         0},
        {"40 degrees off, a thin pillar: outside", {{{6 * std::sin(d40), 0, 6 * std::cos(d40)}, 0.5f}}, -1},
        {"standing inside the circle wins over a nearer face", {{{0, 0, 3}, 1}, {{0, 0, 1}, 2}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hero_fixture::WithHeroFramework([&] {
            std::vector<VXS::MG::CylindricalCover*> made;
            // Made in the order of the case, because in a tie that order decides: both pillars are
            // equally far and index 1, made last, is expected.
            for (const PillarAt& p : c.pillars) made.push_back(MakePillar(10, p.radius, p.at));
            hero* h = hero_fixture::MakeHero();
            ASSERT_NE(h, nullptr);
            VXS::MG::CylindricalCover* slot = nullptr;
            // Nothing here hands the pillars to the search; having been created is enough for it
            // to find them. The slot must come back null when nothing fits.
            const bool found = HeroSearchPillar(h, kOrigin, &slot, 0, 8, 0.3926991f);
            EXPECT_EQ(found, c.found >= 0);
            EXPECT_EQ(slot, c.found >= 0 ? made[size_t(c.found)] : nullptr);
            delete h;
            for (auto* p : made) delete p;
        });
    }
}

// Brackets the height limits of the three tests for a hero at height 0. Standing needs more than
// 14 and is met at 20, crouching fails at 9 and is met at 13, and the pop-up is allowed at 13 but
// not at 14. On the plinth the gap of 6 under the pillar rules out crouching but not standing.
TEST(HeroCoverPillars, HeightTestsAndTheirQueries) {
    struct Case {
        const char* what;
        float base, height;
        bool stand, crouch, popUp;
    };
    const Case cases[] = {
        {"tall pillar", 0, 20, true, true, false},
        {"pillar 13 high", 0, 13, false, true, true},
        {"pillar 14 high: too high to shoot over", 0, 14, false, true, false},
        {"low pillar 9 high", 0, 9, false, false, true},
        {"on a plinth 6 up", 6, 20, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hero_fixture::WithHeroFramework([&] {
            VXS::MG::CylindricalCover* pillar = MakePillar(c.height, 3.5f, {0, c.base, 6});
            ASSERT_NE(pillar, nullptr);
            // MakePillar writes words 0 and 1 alone, so the third attribute has to keep its zero.
            EXPECT_EQ(pillar->attribute2, 0u);
            hero* h = hero_fixture::MakeHero();
            ASSERT_NE(h, nullptr);
            // The three tests are given no pillar of their own; they look at the one stored on the
            // hero, so it must be set first.
            h->pillar = pillar;
            EXPECT_EQ(PillarStandTest(h, kOrigin), c.stand);
            EXPECT_EQ(PillarCrouchTest(h, kOrigin), c.crouch);
            EXPECT_EQ(PillarPopUpTest(h, kOrigin, 0), c.popUp);
            float bottom, top;
            // The top comes back as the return value and is measured in the world, not from the
            // pillar's foot: 6 + 20 = 26 on the plinth.
            EXPECT_FLOAT_EQ(pillar->GetHeightRange(kOrigin, &bottom, &top), c.base + c.height);
            EXPECT_FLOAT_EQ(bottom, c.base);
            // 6 to the axis less the radius of 3.5. The plinth case expects the same 2.5, so the
            // distance is horizontal and ignores the raised base.
            EXPECT_FLOAT_EQ(pillar->GetSurfaceDistance(kOrigin), 2.5f);
            // Points from the pillar to the given position. Its y stays 0 for the raised pillar
            // too.
            herotest::ExpectNearV(pillar->GetDirectionTo(kOrigin), {0, 0, -1}, 1e-6f);
            delete h;
            delete pillar;
        });
    }
}

// The stance behind a pillar depends on its height and on what the hero did before. The pillar of
// 20 is taken standing when he walks up to it, yet crouching when he has already crouched for 30
// ticks; the one of 12 is taken crouching straight away.
TEST(HeroCoverPillars, StandingAndCrouchingBehindAPillar) {
    struct Case {
        const char* what;
        float height;
        VxV3d at;
        float x, y;       // the push toward it
        int crouchTicks;  // crouched in the open (facing away) before the push
        int32_t state;
    };
    const Case cases[] = {
        {"tall pillar, straight to it", 20, {0, 0, 6}, 0, 1, 0, kHeroTakingCoverCylinderStand},
        {"tall pillar on the left after crouching for half a second",
         20,
         {6, 0, 0},
         1,
         0,
         30,
         kHeroTakingCoverCylinderCrouch},
        {"low pillar", 12, {0, 0, 6}, 0, 1, 0, kHeroTakingCoverCylinderCrouch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InCoverWorld(Ground(), [&] {
            VXS::MG::CylindricalCover* pillar = MakePillar(c.height, 3.5f, c.at);
            ASSERT_NE(pillar, nullptr);
            CoverEvents events;
            CoverRun run({0, 0, 0});
            run.Ticks(0, 0, kCrouch, c.crouchTicks);
            // With crouchTicks at 0 no tick runs, so he is still idle from the settling second.
            EXPECT_EQ(run.h->state, c.crouchTicks ? kHeroCrouching : kHeroIdle);
            ASSERT_TRUE(run.TickUntil(c.x, c.y, kCrouch, 30, [&] { return run.h->state == c.state; }))
                << run.h->state;
            const VxV3d p = run.Position();
            // The cover heading points from the hero to the pillar's axis. x comes first in atan2
            // because heading 0 is +z: a pillar straight along +x gives a quarter turn.
            EXPECT_NEAR(run.h->coverYaw, std::atan2(c.at.x - p.x, c.at.z - p.z), 1e-3f);
            run.Ticks(c.x, c.y, kCrouch, 60);
            EXPECT_EQ(run.h->state, c.state);
            // The push that brought the hero in does not pop him up.
            EXPECT_FALSE(run.SawAnim(166)) << run.Story();
            // The stick is let go for a second before the next push, so that the pop-up below
            // answers a new push and not the one that led into cover.
            run.Ticks(0, 0, kCrouch, 60);
            EXPECT_EQ(run.h->state, c.state);
            if (c.state == kHeroTakingCoverCylinderCrouch) {
                EXPECT_TRUE(events.Saw("CrouchCoverActivated")) << run.Story();
                if (c.height <= 13) {
                    // Waits for 167, which follows 166, so the rise has been played by the time it
                    // is looked for.
                    run.TickUntil(0, 1, kCrouch, 60, [&] { return run.SawAnim(167); });
                    EXPECT_TRUE(run.SawAnim(166)) << run.Story();
                    EXPECT_TRUE(events.Saw("CrouchCoverPopUpActivated"));
                }
            } else {
                EXPECT_TRUE(run.SawAnim(84)) << run.Story();
            }
            // Releasing the crouch control leaves pillar cover.
            run.Tick(0, 0, 0);
            EXPECT_TRUE(run.h->state == kHeroIdle || run.h->state == kHeroNormal);
            delete pillar;
        });
    }
}

// Puts the blender on `anim` with no cross-fade running.
void PlayAnim(hero* h, int32_t anim) {
    // The switch alone would leave a cross-fade under way; the update of 0.2 carries it to its
    // end.
    h->animBlender->SwitchTo(anim);
    h->animBlender->Update(nullptr, nullptr, 0.2f);
}

// Calls a move function directly for a single frame, with the speed, drag and frame time set by
// hand, so the result doesn't depend on HeroUpdate. A speed of 400 would cover about 6.7 in a
// frame before drag, far more than the limits being tested, so the end clearance, the corner
// target or the first piece of the walk decides where he stops.
TEST(HeroCoverMove, OneFrameOfEachMoveStep) {
    enum Step { kWall, kWallCorner, kCrouchCorner };
    struct Case {
        const char* what;
        std::vector<Triangle> level;
        Step step;
        const HeroCoverParams* record;
        int32_t anim;
        VxV3d velocity;
        // Used by the corner walks alone; the wall steps leave it at zero.
        VxV3d target;  // of a corner walk
        VxV3d expect;  // the position after the step
        // The move's return value: -1 in the case where the ground lifts the hero and 0 in the
        // others.
        float result;
        int32_t state;  // after the step
    };
    const std::vector<Triangle> ground = Ground();
    const Case cases[] = {
        {"the end 5 away with clearance 3.5: a step of 1.5",
         ground + Wall(-40, 5),
         kWall,
         &StandCoverParamsLeft,
         113,
         {400, 0, 0},
         {},
         {1.5f, 0, 0},
         0,
         kHeroTakingCoverWall},
        {"the record without side does not slide",
         ground + Wall(-40, 40),
         kWall,
         &StandCoverParams,
         113,
         {400, 0, 0},
         {},
         {0, 0, 0},
         0,
         kHeroTakingCoverWall},
        {"ground 2 above the feet lifts by 1",
         Floor(2, -60, 60, -60, 60) + Wall(-40, 40),
         kWall,
         &StandCoverParams,
         84,
         {0, 0, 0},
         {},
         {0, 1, 0},
         -1,
         kHeroTakingCoverWall},
        {"a corner walk that overshoots lands on its target",
         ground + Wall(-40, 40),
         kWallCorner,
         &StandCoverParamsLeft,
         113,
         {400, 0, 0},
         {1, 0, 0},
         {1, 0, 0},
         0,
         kHeroTakingCoverWall},
        {"a crouching corner walk that overshoots ends in crouch cover",
         ground + Wall(-40, 40, 11),
         kCrouchCorner,
         &CrouchCoverParamsLeft,
         148,
         {400, 0, 0},
         {1, 0, 0},
         {1, 0, 0},
         0,
         kHeroTakingCoverCrouch},
        {"a corner walk that loses the wall stops after one piece",
         ground,
         kWallCorner,
         &StandCoverParamsLeft,
         113,
         {400, 0, 0},
         {20, 0, 0},
         {0.6f, 0, 0},
         0,
         kHeroTakingCoverWall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hero_fixture::WithHeroFramework([&] {
            fysxtest::TestWorld world(c.level);
            fysxtest::CollisionWorldScope scope(world, true);
            hero* h = hero_fixture::MakeHero();
            ASSERT_NE(h, nullptr);
            const VxMatrix start = fysxtest::HeadingFrame(0, {0, 0, 0});
            HeroSetStartMatrix(h, &start);
            h->HeroRootMatrix()->pos = {0, 0, 0};  // the feet at 0 whatever the ground
            PlayAnim(h, c.anim);
            // The state has to match the move function, because the corner walks are expected to
            // replace it themselves with the matching cover state when they end.
            h->state = c.step == kWall         ? kHeroTakingCoverWall
                       : c.step == kWallCorner ? kHeroTakingCoverWallTurningCorner
                                               : kHeroTakingCoverCrouchTurningCorner;
            h->coverYaw = h->yaw = 0;
            h->velocity = c.velocity;
            h->accel = {0, 0, 0};
            h->dragXZ = 0.5f;
            h->dragY = 1;
            h->airGap = 0;
            h->frameDt = 1.0f / 60;
            h->frameScale = 1;
            // The path is stored back to front, with its last point at index 0, so reaching this
            // target completes the walk.
            h->cornerPath[0] = c.target;
            const float result = c.step == kWall         ? HeroWallCoverMove(h, c.record)
                                 : c.step == kWallCorner ? HeroWallCornerMove(h, c.record)
                                                         : HeroCrouchCornerMove(h, c.record);
            VxV3d p;
            h->HeroRootPosition(&p);
            herotest::ExpectNearV(p, c.expect, 2e-3f);
            EXPECT_NEAR(result, c.result, 1e-3f);
            EXPECT_EQ(h->state, c.state);
            // Being lifted by the ground must also cancel the vertical speed, or he would carry it
            // into the next frame.
            if (c.result < 0) {
                EXPECT_EQ(h->velocity.y, 0);
            }
            delete h;
        });
    }
}

// Three steps that build on each other: which side the stick means, which side wins when
// animation, stick and memory disagree, and how a new animation takes over the progress of the one
// playing.
TEST(HeroCoverStates, StickSidesFollowTheScreen) {
    struct Case {
        const char* what;
        // A side needs both a fitting angle and enough sideways push. The angle must lie strictly
        // between 45 and 135 degrees: 3 * pi / 4 is about 2.356 and is refused, while 2.35 is
        // accepted. An x of 0.4 is too weak even at a right angle.
        float angle, x;
        int32_t side;
    };
    const float pi = 3.14159265f;
    const Case cases[] = {
        {"forward", 0, 0, 0},
        {"45 degrees: still forward", pi / 4, 0.7f, 0},
        {"left", pi / 2, 1, 1},
        {"right", -pi / 2, -1, 2},
        {"left but |x| 0.4", pi / 2, 0.4f, 0},
        {"back", 3 * pi / 4, 0.7f, 0},
        {"back left, just inside", 2.35f, 0.7f, 1},
    };
    hero_fixture::WithHeroFramework([&] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        // A heading other than 0 makes the direction check worth something: with x = 1 the push
        // must come out as about (0.878, 0, -0.479), where heading 0 would simply give +x.
        h->coverYaw = 0.5f;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            h->stickAngle = c.angle;
            // The 0.3 along z must not show up in the result; just x counts for the slide along
            // the cover.
            h->stickDir = {c.x, 0, 0.3f};
            VxV3d dir{9, 9, 9};
            EXPECT_EQ(HeroCoverStickSide(h, &dir), c.side);
            // The push moves the hero along the engine's right vector by x:
            // the screen's left for x > 0.
            const VxV3d expect =
                c.side ? VxV3d{std::cos(0.5f) * c.x, 0, -std::sin(0.5f) * c.x} : VxV3d{0, 0, 0};
            herotest::ExpectNearV(dir, expect, 1e-5f);
        }
        // The animation's direction decides; without one the stick, then
        // the side kept.
        struct Select {
            int32_t anim, stick, kept, side;
        };
        // 113 gives left although the stick says right, and 130 gives right although it says left.
        // 84 has no direction, so the stick decides, or the kept side when the stick is centred.
        // 83 answers 0 whatever the other two say.
        const Select selects[] = {
            {113, 2, 0, 1}, {130, 1, 0, 2}, {84, 2, 1, 2}, {84, 0, 1, 1}, {83, 2, 1, 0}};
        for (const Select& c : selects) {
            SCOPED_TRACE(c.anim);
            PlayAnim(h, c.anim);
            h->coverSide = c.kept;
            EXPECT_EQ(HeroCoverSelectSide(h, c.stick), c.side);
        }
        // "Along" starts the new animation at the same progress of its own
        // duration.
        PlayAnim(h, 116);
        const VtAnimAnimation* from = h->animBlender->slots[116].animation;
        VtAnimAnimation* to = h->animBlender->slots[120].animation;
        ASSERT_TRUE(from && to);
        // Twice as long as the playing one, for the case's life.
        const float toDuration = to->duration;
        // With equal durations, copying the time and copying the progress would look the same.
        // Doubled, they differ: at half way through a clip of length 1, the new one must start at
        // 1.0 and not at 0.5.
        to->duration = 2 * from->duration;
        const CoverGraph g(h);
        // The progress must be above 0, since a start at 0 would also be right for code that
        // ignores it.
        ASSERT_GT(g.p, 0);
        g.Along(120);
        EXPECT_EQ(h->animBlender->targetIndex, 120);
        ASSERT_TRUE(h->animBlender->targetHierarchy && h->animBlender->targetHierarchy->interpolator);
        EXPECT_NEAR(h->animBlender->targetHierarchy->interpolator->currentTime, g.p * to->duration, 1e-4f);
        // The duration belongs to the loaded animation and not to this test, so it is put back
        // before the hero goes.
        to->duration = toDuration;
        delete h;
    });
}

// The wall is 4 wide, so both ends are 2 from the hero. Here the events carry the PillarCover
// names, whereas the long wall of the walking test sends StandCoverPokeLeftAvailable.
TEST(HeroCoverStates, WallIdleEventsOnNarrowCoverAndThroughACrossFade) {
    InCoverWorld(Ground() + Wall(-2, 2), [] {
        CoverRun run({0, 0, 0});
        // State and heading are set by hand, which puts him in cover without the walk and the
        // entry animation.
        run.h->state = kHeroTakingCoverWall;
        run.h->coverYaw = 0;
        for (int32_t side : {1, 2}) {
            SCOPED_TRACE(side);
            PlayAnim(run.h, 84);
            run.h->coverSide = side;
            // Far longer than the single tick that follows, so the delay can't run out and start a
            // poke.
            run.h->coverPokeDelay = 5;
            CoverEvents events;
            run.Tick(0, 0, kCrouch);
            // The two sides are not mirror images: the left idle offers both ends, the right idle
            // offers the right end alone.
            EXPECT_EQ(events.Count("PillarCoverPokeLeftAvailable"), side == 1 ? 1 : 0);
            EXPECT_EQ(events.Count("PillarCoverPokeRightAvailable"), 1);
        }
        // A cross-fade away from the wall idle: the idle still decides and
        // still sends, but nothing switches.
        PlayAnim(run.h, 84);
        run.h->coverSide = 2;
        // No update follows, so the cross-fade is still running in the next tick, unlike after
        // PlayAnim.
        run.h->animBlender->SwitchTo(85);
        ASSERT_TRUE(run.h->animBlender->IsBlending());
        CoverEvents events;
        run.h->padRecord.leftRadial[0] = -1;  // the stick right would turn to the right end
        run.Tick(-1, 0, kCrouch);
        EXPECT_EQ(events.Count("PillarCoverPokeRightAvailable"), 1);
        // The target is still 85, so the stick did not start a turn during the fade.
        EXPECT_EQ(run.h->animBlender->targetIndex, 85);
    });
}

// Both heroes begin with a poke delay of 0.3, which is 18 ticks of 1/60. From the left idle the
// poke has to wait for it; from the right idle it starts at once although the same delay is set.
TEST(HeroCoverStates, APokeFromTheLeftIdleWaitsForTheDelayOneFromTheRightDoesNot) {
    struct Case {
        const char* what;
        float x0, x1;  // the low wall
        int32_t idle;
        float stickX;
        int32_t poke;
        int ticks;  // before the poke starts
    };
    const Case cases[] = {
        {"left idle at the left end", -40, 1, 145, 1, 150, 18},
        {"right idle at the right end", -1, 40, 172, -1, 177, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InCoverWorld(Ground() + Wall(c.x0, c.x1, 11), [&] {
            CoverRun run({0, 0, 0});
            run.h->state = kHeroTakingCoverCrouch;
            run.h->coverYaw = 0;
            run.h->coverReleased = 1;
            PlayAnim(run.h, c.idle);
            run.h->coverPokeDelay = 0.3f;
            int ticks = 0;
            // Watches the blender's target, which changes in the tick the poke is chosen, before
            // the fade toward it has finished.
            while (ticks < 60 && run.h->animBlender->targetIndex != c.poke) {
                run.Tick(c.stickX, 0, kCrouch);
                ++ticks;
            }
            EXPECT_EQ(run.h->animBlender->targetIndex, c.poke) << run.Story();
            // The tick that starts the poke is counted too, hence the 1 added; the tolerance of 1
            // absorbs rounding in the sum of the frame times.
            EXPECT_NEAR(ticks, c.ticks + 1, 1);
            EXPECT_EQ(run.h->state, kHeroTakingCoverCrouch);
        });
    }
}

TEST(HeroCoverStates, TheCornerNeedsAFreshUsePressAndTheWalkFollowsTheSpeed) {
    // The wall ends at x = 5 and the hero stands at 1.5, exactly the end clearance of 3.5 away,
    // where the walk along the wall would have left him.
    InCoverWorld(Ground() + Wall(-40, 5), [] {
        CoverRun run({1.5f, 0, 0});
        hero* h = run.h;
        h->coverYaw = 0;
        VxV3d p;
        h->HeroRootPosition(&p);
        // At the corner with the use control held but not pressed: nothing.
        h->state = kHeroTakingCoverWall;
        h->buttonsHeld = kUse;
        h->newButtons = 0;
        EXPECT_FALSE(HeroTryTurnCorner(h, p, &StandCoverParamsLeft, 0));
        EXPECT_EQ(h->state, kHeroTakingCoverWall);
        // Pressed: the path from here round the corner, state 13.
        h->newButtons = kUse;
        ASSERT_TRUE(HeroTryTurnCorner(h, p, &StandCoverParamsLeft, 0));
        EXPECT_EQ(h->state, kHeroTakingCoverWallTurningCorner);
        // Index 2 is where the walk begins, so the path is followed from the highest index down to
        // 0. Index 1 already lies past the end face at x = 5.
        herotest::ExpectNearV(h->cornerPath[2], p, 1e-5f);
        EXPECT_GT(h->cornerPath[1].x, 5);
        // The crouching record asks for crouching cover round the corner,
        // which a wall this high gives.
        h->state = kHeroTakingCoverCrouch;
        // newButtons still holds the press from above, since no tick has run to replace it.
        ASSERT_TRUE(HeroTryTurnCorner(h, p, &CrouchCoverParamsLeft, 0));
        EXPECT_EQ(h->state, kHeroTakingCoverCrouchTurningCorner);
    });
    // The crouching walk along low cover plays at the sideways speed over 15.
    InCoverWorld(Ground() + Wall(-40, 40, 11), [] {
        CoverRun run({0, 0, 0});
        hero* h = run.h;
        h->state = kHeroTakingCoverCrouch;
        h->coverYaw = 0;
        h->coverReleased = 1;
        PlayAnim(h, 148);
        // Starts him moving at 20 so that a single tick is enough; the rate would be 20 / 15,
        // about 1.33, before the tick changes the speed.
        h->velocity = {20, 0, 0};
        run.Tick(1, 0, kCrouch);
        ASSERT_EQ(h->HeroEffectiveAnim(), 148) << run.Story();
        // Compared with the velocity after the tick and not with the 20 set above, as the update
        // may have changed it.
        EXPECT_NEAR(h->animRate, std::hypot(h->velocity.x, h->velocity.z) / 15, 1e-4f);
        // Guards against a pass with both sides near zero: a rate above 0.5 means that he still
        // moves faster than 7.5.
        EXPECT_GT(h->animRate, 0.5f);
    });
}

}  // namespace
}  // namespace herocover_test
