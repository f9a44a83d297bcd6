// The soldier's tick: the sub-steps of its movement, the level-load
// target, sight of the hero, the queued switch, the lost and regained
// hero, and the posture animations.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "enemy/behavior.h"
#include "enemy/enemy1.h"
#include "enemy/enemyanimtable.h"
#include "fatal_report.h"
#include "framework_run.h"
#include "gamehooks.h"
#include "hero/herocamera.h"
#include "hero_fixture.h"
#include "multitask/dsthread.h"
#include "vxssystem.h"

namespace enemyupdate_test {

using namespace VXS::enemy;
using VXS::strategy::BehaviorContext;
using VXS::strategy::BehaviorHandler;

constexpr float kDt = 1.0f / 60;

GEventId Id(const char* name) { return GameEventIdFromName(name); }

// A soldier whose collision steps are only counted.
struct CountingSoldier : Cenemy1 {
    // Nothing moves here: the override records its arguments and reports 1. The check on x
    // requires the caller to have advanced pos by one step's velocity from previous before the
    // call, so a step that passes a stale position fails at once.
    int32_t MoveStep(VxV3d* pos, VpWorld*, const VxV3d* previous, const VxV3d* velocity, float*, float radius,
                     float fraction) override {
        steps.push_back(*velocity);
        fractions.push_back(fraction);
        radii.push_back(radius);
        EXPECT_NEAR(pos->x - previous->x, velocity->x, 1e-4f);
        return 1;
    }
    // One entry per MoveStep call in call order, so the same index in all three vectors describes
    // the same sub-step.
    std::vector<VxV3d> steps;
    std::vector<float> fractions, radii;
};

TEST(EnemyUpdate, FastMovesAreSplitIntoAtMostEightyOneSubSteps) {
    WithFramework([] {
        frameTime = kDt;
        // Speed, expected step count, and the velocity kept afterwards. Only the kept velocity is
        // capped at 100: the 150 case still travels its full length, as 81 steps of about 1.85.
        // Below the cap the count follows the distance, so 10 gives 9 steps of about 1.11, while
        // 1.2 still fits in one.
        const struct {
            float speed;
            size_t steps;
            float stored;
        } cases[] = {{150, 81, 100}, {100, 81, 100}, {10, 9, 10}, {1, 1, 1}, {1.2f, 1, 1.2f}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.speed);
            CountingSoldier soldier;
            soldier.Activate();
            soldier.matrix.pos = {500, 0, 500};  // far from the hero's place
            soldier.behavior.onGround = 1;
            soldier.behavior.moveDelta = {c.speed, 0, 0};
            soldier.IntegrateMovement();
            ASSERT_EQ(soldier.steps.size(), c.steps);
            EXPECT_NEAR(soldier.steps[0].x * float(c.steps), c.speed, 1e-3f)
                << "the tick's step keeps its length";
            // The fraction is the share of the tick covered so far. With 9 steps it starts at 1/9
            // and must finish at exactly 1, so this is compared without a tolerance.
            EXPECT_EQ(soldier.fractions.back(), 1.0f);
            if (c.steps > 1) {
                EXPECT_NEAR(soldier.fractions[0], 1.0f / float(c.steps), 1e-6f);
            }
            EXPECT_EQ(soldier.radii[0], 5.0f);
            EXPECT_NEAR(soldier.behavior.velocity.x, c.stored, 1e-3f);
            // The requested move is used up by the tick. Left in place, it would be applied again
            // on the next one.
            EXPECT_EQ(soldier.behavior.moveDelta.x, 0.0f);
        }
    });
}

TEST(EnemyUpdate, InTheAirTheSoldierFallsAndNearTheHeroItIsPushedOff) {
    WithFramework([] {
        frameTime = kDt;
        CountingSoldier soldier;
        soldier.Activate();
        soldier.matrix.pos = {500, 0, 500};
        soldier.behavior.onGround = 0;
        soldier.IntegrateMovement();
        // One tick of gravity from rest: -9.8 / 60, about -0.163.
        EXPECT_NEAR(soldier.behavior.velocity.y, -9.8f * kDt, 1e-6f);
        // Two soldiers 4 apart: each is pushed from the other.
        CountingSoldier other;
        other.Activate();
        other.matrix.pos = {504, 0, 500};
        // The push is the soldier's own place minus the other's, 500 - 504 = -4 on x. The origin,
        // which stands in for the hero, is too far away to add anything.
        const VxV3d p = SeparationPush(&soldier, &soldier.matrix.pos);
        EXPECT_EQ(p.x, -4.0f);
        EXPECT_EQ(p.z, 0.0f);
        // Without a hero, the origin is the hero's place: a soldier there is
        // pushed along x.
        soldier.matrix.pos = {0, 0, 0};
        // The other soldier is still at 504, 500 and out of reach, so this push comes from the
        // hero's place alone. The two positions coincide and give no direction, which is why a
        // fixed one along x is expected.
        const VxV3d q = SeparationPush(&soldier, &soldier.matrix.pos);
        EXPECT_EQ(q.x, 1.0f);
    });
}

TEST(EnemyUpdate, LevelLoadWithoutAHeroLeavesTheTargetAtTheOrigin) {
    WithFramework([] {
        Cenemy1 soldier;
        // FatalReport gives an empty string when the handler runs to its end, so a fatal stop
        // would show up below as its printed text.
        const std::string report = ironvale_testing::FatalReport(
            [&] { soldier.HandleEvents(VXS::CMsg(Startup::MG::AfterLevelLoad)); });
        EXPECT_EQ(report, "") << "no hero is no broken aim point";
        EXPECT_EQ(soldier.targetPosition.x, 0.0f);
        EXPECT_EQ(soldier.targetPosition.z, 0.0f);
    });
}

// An AI state that counts what happens to it.
struct ProbeState : BehaviorHandler {
    // The event name is how the soldier finds this object: queuing the id made from the same name
    // makes the tick select it as the current behavior.
    explicit ProbeState(const char* name) { SetEventName(name); }
    void Run(BehaviorContext*) override { ++runs; }
    // The call goes on to the base handler, so counting does not replace the default reaction to a
    // lost target.
    void OnTargetLost(BehaviorContext* c) override {
        ++lost;
        BehaviorHandler::OnTargetLost(c);
    }
    int runs = 0, lost = 0;
};

TEST(EnemyUpdate, QueuedSwitchAppliesOnTheTickAndTheStateRuns) {
    WithFramework([] {
        frameTime = kDt;
        ProbeState idle("idle"), alert("alert");
        CountingSoldier soldier;
        soldier.Activate();
        soldier.matrix.pos = {500, 0, 500};
        // Three ticks of 1/60 s make up this patience of 0.05 s.
        soldier.patience = 0.05f;
        soldier.slotEvents[VXS::strategy::kSlotTargetLost] = Id("alert");
        EXPECT_EQ(soldier.QueueStrategyEvent(Id("idle")), 1);
        soldier.Update(kDt);
        EXPECT_EQ(soldier.behavior.current, &idle);
        EXPECT_EQ(idle.runs, 1);
        // Seen just now, then lost (no hero: never seen again): slot 3 fires
        // on the tick on which the time passes the patience, once.
        soldier.timeSinceSeen = 0;
        // Six ticks are 0.1 s, twice the patience, so the crossing falls inside the loop. A count
        // of 1 afterwards shows that the ticks past it did not report the loss again.
        for (int i = 0; i < 6; ++i) soldier.Update(kDt);
        EXPECT_EQ(idle.lost, 1);
        EXPECT_EQ(soldier.targetLost, 1);
        EXPECT_EQ(soldier.pendingBehaviorEvent, Id("alert"));
        soldier.Update(kDt);
        EXPECT_EQ(soldier.behavior.current, &alert);
        EXPECT_EQ(idle.lost, 1);
        // Asleep, the switch still applies but nothing runs.
        const int runs = idle.runs;
        soldier.Deactivate();
        // Queued after Deactivate, so the next tick has to handle a switch on a sleeping soldier.
        // The run count saved above must then stay as it was.
        soldier.QueueStrategyEvent(Id("idle"));
        soldier.Update(kDt);
        EXPECT_EQ(soldier.behavior.current, &idle);
        EXPECT_EQ(idle.runs, runs);
    });
}

TEST(EnemyUpdate, DeadBodyOutOfViewForTwoSecondsIsDeleted) {
    WithFramework([] {
        // On the heap because the soldier is destroyed through the deletion message further down;
        // the test must not delete it itself.
        auto* soldier = new Cenemy1;
        soldier->Activate();
        soldier->activity = kEnemyDead;
        for (int i = 0; i < 120; ++i) soldier->Update(kDt);  // 2.0 s: not yet over
        EXPECT_NE(soldier->graphics, nullptr);
        EXPECT_NEAR(soldier->offscreenTime, 2.0f, 1e-3f);
        // This takes the time out of view from 2.0 s to about 2.1 s, past the limit. The soldier
        // may still be read afterwards, because deletion is only queued until the message is sent.
        soldier->Update(0.1f);
        EXPECT_EQ(soldier->graphics, nullptr) << "asleep, and queued for deletion";
        EXPECT_EQ(soldier->activity, kEnemyInactive);
        VXS::DeleteLinkedHandlers(VXS::iMsgDeleteEntity);  // as the system tick does
        // The pointer is dangling from here on, so the check goes through the roster instead.
        EXPECT_EQ(EnemyRoster(), nullptr) << "deleted by the system tick";
    });
}

TEST(EnemySight, HeroBehindOrNearIsNeverSeen) {
    hero_fixture::WithHeroFramework([] {
        std::unique_ptr<VXS::hero::hero> h(hero_fixture::MakeHero());
        ASSERT_NE(h, nullptr);
        VxV3d spine;
        ASSERT_EQ(VXS::hero::GetHeroAimPoint(0, &spine), 1u);
        // Each eye is the hero's spine plus the offset, with heading 0 looking along +z. An offset
        // of +30 on z therefore puts the hero behind the soldier, and -9 puts it straight ahead
        // but too near. The last case measures distance in three dimensions: 6 up and 7 back is
        // about 9.2, still under 10.
        const struct {
            const char* name;
            VxV3d eyeOffset;  // from the spine
            float heading;
        } cases[] = {
            {"directly behind the head, far", {0, 0, 30}, 0},  // looks +z, hero at -z
            {"directly behind the head, near", {0, 0, 11}, 0},
            {"behind to one side", {20, 0, 5}, 0},
            {"in front within 10", {0, 0, -9}, 0},
            {"in front within 10, above", {0, 6, -7}, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Cenemy1 soldier;
            soldier.Activate();
            soldier.behavior.heading = c.heading;
            const VxV3d eye{spine.x + c.eyeOffset.x, spine.y + c.eyeOffset.y, spine.z + c.eyeOffset.z};
            // Preset to -1 so that a refused sighting can be seen to leave the output untouched.
            VxV3d out{-1, -1, -1};
            EXPECT_EQ(soldier.CanSeeTarget(&eye, &soldier, &out), 0);
            EXPECT_EQ(out.x, -1.0f);
            EXPECT_EQ(soldier.alerted, 0);
        }
    });
}

// ---------------------------------------------------------------- pose

TEST(EnemyPose, PostureAnimationsByKind) {
    WithFramework([] {
        Cenemy1 soldier;
        soldier.Activate();
        // A slot without a figure plays no animation: posture 0's column.
        EXPECT_EQ(soldier.GetPostureAnim(0), kAnimStance);
        EXPECT_EQ(soldier.GetPostureAnim(1), kAnimRun);
        EXPECT_EQ(soldier.GetPostureAnim(3), kAnimRunBack);
        // Posture 7 may give either of two animations, so it is asked repeatedly to catch a stray
        // third value. The loop does not demand that both turn up.
        for (int i = 0; i < 32; ++i) {
            const int32_t reload = soldier.GetPostureAnim(7);
            EXPECT_TRUE(reload == 125 || reload == 130) << reload;
        }
    });
}

}  // namespace enemyupdate_test
