// The AI runtime above the coroutines: the strategy holder and its slot
// throttle, the switches between states, the switching states, the rank
// table and the triggers. The soldier is the AI's stand-in owner, which
// queues the events the slots fire.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "attribute_packets.h"
#include "classfactory.h"
#include "enemy/behavior.h"
#include "enemy/ranks.h"
#include "enemy/switchstates.h"
#include "enemy/triggers.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "fysx_resources.h"
#include "hero_fixture.h"
#include "hero/herocamera.h"
#include "multitask/dsthread.h"
#include "fatal_report.h"
#include "ps2/testing/log.h"
#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "vxssystem.h"

namespace airuntime_test {

using namespace VXS::strategy;
using mklevel::Packet;
using VXS::enemy::Cenemy1;

// Creates an object by class name through the factory. Its attributes are expected to be set by
// the time this returns, as no test hands the packet over again. The result is null when the class
// is unknown or is not a T, so callers check it before use, and the caller owns it.
template <typename T>
T* Make(const char* className, const Packet& packet) {
    const auto bytes = packet.Build();
    return dynamic_cast<T*>(VXS::CClassFactory::Create(className, AsPacket(bytes)));
}

GEventId Id(const char* name) { return GameEventIdFromName(name); }

// An AI state that counts what happens to it.
struct ProbeState : BehaviorHandler {
    // The name is what makes the state reachable: SwitchBehaviorByEvent finds it by the event of
    // that name.
    explicit ProbeState(const char* name) { SetEventName(name); }
    int32_t Enter(BehaviorContext* c) override {
        ++enters;
        BehaviorHandler::Enter(c);
        return 1;
    }
    // Counts only and does not call the base, so what a test sees after leaving this state is the
    // work of the switch itself.
    void Exit(BehaviorContext*) override { ++exits; }
    void OnStrategySlot(BehaviorContext*, int32_t slot, const VxV3d*) override { lastSlot = slot; }
    // -1 means that no slot was ever reported, as 0 is a possible slot number.
    int enters = 0, exits = 0, lastSlot = -1;
};

// Game events of the given names, counted.
struct EventCount : VXS::GEventHandler {
    explicit EventCount(std::initializer_list<const char*> names) {
        for (const char* n : names) SubscribeGameEvent(this, Id(n));
    }
    ~EventCount() {
        for (auto& [id, n] : counts) UnsubscribeGameEvent(this, id);
    }
    void HandleEvent(GEventId id, void*) override { ++counts[id]; }
    // A name that has not fired yet is added with a count of 0, so tests can ask for it before the
    // first event.
    int operator[](const char* name) { return counts[Id(name)]; }
    std::map<GEventId, int> counts;
};

using ironvale_testing::FatalReport;

// Never returns, so a thread running it stays live until something kills it. That lets a test tell
// a kept script from a killed one.
void ForeverYield(DsThreadArgs*) {
    for (;;) DsThreadYield();
}

// ------------------------------------------------------------- strategy

TEST(Strategy, AttributesSetSlotsTriggersPatienceAndRange) {
    WithFramework([] {
        std::unique_ptr<strategy> s(Make<strategy>("strategy", Packet()
                                                                   .Create("strategy")
                                                                   .Scope("strategy")
                                                                   .String(0, "S1")
                                                                   .Word(4, Real(7.5f))
                                                                   .Word(11, Real(5))
                                                                   .String(13, "close")
                                                                   .String(19, "blind")
                                                                   .String(17, "ignored")
                                                                   .String(22, "trig1")
                                                                   .String(25, "t2")));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->event, Id("S1"));
        EXPECT_EQ(s->patience, 7.5f);
        // The packet's 5 ends up as 2500, the square of 50: the range is scaled by ten and kept
        // squared.
        EXPECT_EQ(s->alertRangeSq, 2500.0f);
        EXPECT_EQ(s->slotEvents[1], Id("close")) << "attribute 13";
        EXPECT_EQ(s->slotEvents[17], Id("blind")) << "attribute 19";
        // Attribute 17 lies between the two slot attributes above but belongs to no slot. Counting
        // on from attribute 13 it would be slot 5, and counting back from 19 it would be slot 15;
        // the checks cover 15 and its neighbour 16.
        EXPECT_EQ(s->slotEvents[15], 0u);
        EXPECT_EQ(s->slotEvents[16], 0u);
        EXPECT_EQ(s->triggerEvents[1], Id("trig1"));
        // Attribute 25 lands in a slot although 22 is a trigger, so the attribute numbers do not
        // map to one array with a single offset.
        EXPECT_EQ(s->slotEvents[20], Id("t2"));
        // A lookup of its event makes it the context's strategy.
        BehaviorContext c;
        // The context travels as the event's data, and the strategy that listens for the event
        // writes itself into it.
        SendGameEvent(Id("S1"), &c);
        EXPECT_EQ(c.strategy, s.get());
    });
}

// Slot 5 throttled by the soldier's stamp; slot 2 never.
TEST(Strategy, SlotThrottleOf2000Milliseconds) {
    WithFramework([] {
        // Set before the soldier exists, so that its stamp cannot lie in the future of the first
        // row.
        lastTickTime = 50000;
        Cenemy1 soldier;
        strategy s;
        s.slotEvents[5] = Id("shot");
        s.slotEvents[2] = Id("noroute");
        soldier.behavior.strategy = &s;
        // The rows build on each other through the soldier's stamp. Slot 5 fires at 50000; at
        // 52000 exactly 2000 ms have passed and it is refused; at 52001 it fires. The refusal must
        // not renew the stamp, or the third row would fail as well. Slot 2 then fires on three
        // calls within 2 ms.
        const struct {
            uint32_t now;
            int32_t slot;
            int32_t fired;
        } cases[] = {
            {50000, 5, 1}, {52000, 5, 0}, {52001, 5, 1}, {52001, 2, 1}, {52002, 2, 1}, {52003, 2, 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.now);
            lastTickTime = c.now;
            // Cleared for each row, so the flag checked below comes from this call and not from an
            // earlier one.
            soldier.switchPending = 0;
            EXPECT_EQ(FireStrategySlotThrottled(&soldier.behavior, c.slot, nullptr), c.fired) << c.slot;
            EXPECT_EQ(soldier.switchPending, c.fired);
        }
    });
}

TEST(Strategy, FiringQueuesTheLastSlotAndKeepsThePosition) {
    WithFramework([] {
        Cenemy1 soldier;
        strategy s;
        s.slotEvents[8] = Id("grenade");
        s.slotEvents[9] = Id("noise");
        ProbeState idle("idle");
        soldier.behavior.strategy = &s;
        // A current state is needed first: it is the one told about the slots, and its own event
        // is what the refusal below is compared with.
        ASSERT_EQ(SwitchBehaviorByEvent(&soldier.behavior, Id("idle")), 1);
        const VxV3d at{1, 2, 3}, other{4, 5, 6};
        EXPECT_EQ(FireStrategySlot(&s, &soldier.behavior, 8, &at), 1);
        // Fired without a position, so the one stored by slot 8 has to survive; the check for x =
        // 1 below depends on it.
        EXPECT_EQ(FireStrategySlot(&s, &soldier.behavior, 9, nullptr), 1);
        EXPECT_EQ(idle.lastSlot, 9) << "the current state is told";
        // The switch is only queued at this point: the soldier holds the event, and `idle` is
        // still the current state.
        EXPECT_EQ(soldier.pendingBehaviorEvent, Id("noise")) << "two slots in one frame: the second wins";
        EXPECT_EQ(soldier.behavior.eventPosition.x, 1.0f);
        // The current state's own event, and an unset slot: refused, the
        // position untouched.
        s.slotEvents[10] = Id("idle");
        EXPECT_EQ(FireStrategySlot(&s, &soldier.behavior, 10, &other), 0);
        EXPECT_EQ(FireStrategySlot(&s, &soldier.behavior, 11, &other), 0);
        EXPECT_EQ(soldier.behavior.eventPosition.x, 1.0f);
    });
}

TEST(Strategy, SwitchingKeepsTheCurrentStatesScriptAndKillsItOtherwise) {
    WithFramework([] {
        Cenemy1 soldier;
        BehaviorContext& c = soldier.behavior;
        ProbeState a("stateA"), b("stateB");
        // The first subscriber of an event wins the lookup.
        ProbeState late("stateA");
        EXPECT_EQ(FindBehavior(Id("stateA")), &a);
        ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("stateA")), 1);
        EXPECT_EQ(c.previous, nullptr);
        // The script is started by hand, as ProbeState starts none. From here on the context's
        // thread id shows what each switch does to it.
        c.thread = DsThreadStart(ForeverYield, &a, &c);
        ASSERT_GT(c.thread, 0);
        // Switching to the state that is already current returns 0 and must leave its script
        // running, or a repeated event would restart a soldier's behaviour over and over.
        EXPECT_EQ(SwitchBehaviorByEvent(&c, Id("stateA")), 0);
        EXPECT_TRUE(DsThreadIsLive(c.thread));
        EXPECT_GT(c.thread, 0);
        // An event without a state behind it is refused before anything is torn down, so the
        // soldier is never left without a state.
        EXPECT_EQ(SwitchBehaviorByEvent(&c, Id("nothing")), 0);
        EXPECT_EQ(c.current, &a);
        EXPECT_EQ(SwitchBehaviorByEvent(&c, Id("stateB")), 1);
        // -1 is the value for no running script. The kill belongs to leaving stateA and does not
        // wait for the next state to start a script of its own.
        EXPECT_EQ(c.thread, -1) << "killed although stateB starts none";
        EXPECT_EQ(a.exits, 1);
        EXPECT_EQ(b.enters, 1);
        EXPECT_EQ(c.current, &b);
        EXPECT_EQ(c.previous, &a);
        EXPECT_EQ(c.currentEvent, Id("stateB"));
    });
}

// A state or strategy deleted while soldiers point at it: their contexts
// are cleared of it.
TEST(Strategy, DeletedStatesAndStrategiesLeaveNoDanglingContexts) {
    WithFramework([] {
        Cenemy1 soldier;
        BehaviorContext& c = soldier.behavior;
        // Held by unique_ptr so that each can be deleted at a chosen moment while the soldier and
        // its context live on.
        auto a = std::make_unique<ProbeState>("stateA");
        auto b = std::make_unique<ProbeState>("stateB");
        auto s = std::make_unique<strategy>();
        c.strategy = s.get();
        SwitchBehaviorByEvent(&c, Id("stateA"));
        SwitchBehaviorByEvent(&c, Id("stateB"));
        // Set by hand so that stateA is referenced twice, as previous and as meta state. One
        // deletion has to clear both pointers and leave the current state alone.
        c.metaState = a.get();
        ASSERT_EQ(c.previous, a.get());
        a.reset();
        EXPECT_EQ(c.previous, nullptr);
        EXPECT_EQ(c.metaState, nullptr);
        EXPECT_EQ(c.current, b.get());
        // Deleting the current state leaves the context with none; no other state is chosen in its
        // place.
        b.reset();
        EXPECT_EQ(c.current, nullptr);
        s.reset();
        EXPECT_EQ(c.strategy, nullptr);
    });
}

// ---------------------------------------------------- switching states

TEST(SwitchStates, TimedPhaseEndsOnTheThirdTickOfAFifth) {
    WithFramework([] {
        // The second duration, 0, is the edge case: the phase still begins and ends on its first
        // tick, not during the switch.
        for (float duration : {0.5f, 0.0f}) {
            SCOPED_TRACE(duration);
            Cenemy1 soldier;
            BehaviorContext& c = soldier.behavior;
            ProbeState first("first"), timeout("timeout");
            std::unique_ptr<timedMetaAI> meta(Make<timedMetaAI>("timedMetaAI", Packet()
                                                                                   .Create("timedMetaAI")
                                                                                   .Scope("timedMetaAI")
                                                                                   .String(0, "meta")
                                                                                   .String(1, "first")
                                                                                   .Word(2, Real(duration))
                                                                                   .String(3, "timeout")));
            ASSERT_NE(meta, nullptr);
            // A single switch makes two hops: entering `meta` sends the soldier straight on to
            // `first`. The meta state stays in the context's metaState so that it can go on
            // counting time while `first` is current.
            ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("meta")), 1);
            EXPECT_EQ(c.current, &first);
            EXPECT_EQ(c.previous, meta.get()) << "the hop is remembered, not what came before";
            EXPECT_EQ(c.metaState, meta.get());
            frameTime = 0.2f;
            // With ticks of 0.2 s the elapsed time is 0.2, 0.4 and 0.6, so 0.5 is passed on the
            // third.
            const int ticks = duration > 0 ? 3 : 1;
            for (int t = 1; t <= ticks; ++t) {
                // Checked before each tick, which proves that the phase did not end one tick
                // early.
                ASSERT_EQ(c.metaState, meta.get()) << t;
                EXPECT_EQ(c.current, &first) << t;
                c.metaState->Tick(&c);
            }
            EXPECT_EQ(c.current, &timeout);
            // Once the time is up the meta state lets go of the soldier, so later ticks cannot
            // send it to `timeout` again.
            EXPECT_EQ(c.metaState, nullptr);
        }
    });
}

TEST(SwitchStates, LastBehaviorReturnsAndStaysWhenItIsItsOwnPrevious) {
    WithFramework([] {
        Cenemy1 soldier;
        BehaviorContext& c = soldier.behavior;
        ProbeState a("stateA"), b("stateB");
        std::unique_ptr<lastBehavior> last(Make<lastBehavior>(
            "lastBehavior", Packet().Create("lastBehavior").Scope("lastBehavior").String(0, "back")));
        ASSERT_NE(last, nullptr);
        // Without a previous state it does nothing.
        ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("back")), 1);
        EXPECT_EQ(c.current, last.get());
        SwitchBehaviorByEvent(&c, Id("stateA"));
        SwitchBehaviorByEvent(&c, Id("stateB"));
        // At this point stateB is current and stateA previous. The soldier lands in stateA, so the
        // target is the previous state as it stood before this switch, not the state just left.
        ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("back")), 1);
        EXPECT_EQ(c.current, &a) << "back to the previous state";
        EXPECT_EQ(c.previous, last.get());
        // One entry from the direct switch and one from the return.
        EXPECT_EQ(a.enters, 2);
        // After the return, lastBehavior itself is the previous state. Going back to it would lead
        // nowhere, so the soldier stays and stateA is not entered a third time.
        ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("back")), 1);
        EXPECT_EQ(c.current, last.get()) << "its previous is itself: it stays";
        EXPECT_EQ(a.enters, 2);
    });
}

TEST(SwitchStates, ChangeStrategyAndChangeCoverGroup) {
    WithFramework([] {
        Cenemy1 soldier;
        BehaviorContext& c = soldier.behavior;
        // The state that "cs" passes on to. No state answers to "none", the event given to the
        // cover group change, so that one has nowhere to go.
        ProbeState next("next");
        std::unique_ptr<strategy> s(
            Make<strategy>("strategy", Packet().Create("strategy").Scope("strategy").String(0, "S2")));
        std::unique_ptr<changeStrategy> cs(
            Make<changeStrategy>("changeStrategy", Packet()
                                                       .Create("changeStrategy")
                                                       .Scope("changeStrategy")
                                                       .String(0, "cs")
                                                       .String(1, "S2")
                                                       .String(2, "next")));
        std::unique_ptr<changeCoverGroup> cg(
            Make<changeCoverGroup>("changeCoverGroup", Packet()
                                                           .Create("changeCoverGroup")
                                                           .Scope("changeCoverGroup")
                                                           .String(0, "cg")
                                                           .String(1, "groupB")
                                                           .String(2, "none")));
        ASSERT_TRUE(s && cs && cg);
        // Entering "cs" sets the strategy by its event "S2" and moves on to `next`, all within
        // this one call.
        ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("cs")), 1);
        EXPECT_EQ(c.strategy, s.get());
        EXPECT_EQ(c.current, &next);
        // The claimed cover is given up even though the next state answers
        // nothing; the soldier stays in the switching state.
        VXS::coverh::cover held;
        // Both sides of the claim are set up, the cover's occupant and the context's pointer,
        // because both have to be cleared.
        VXS::coverh::OccupyCover(&held, &soldier);
        c.claimedCover = &held;
        // Any value but 0 would do here; it shows that the movement towards the old cover is reset
        // too.
        c.moveStatus = 2;
        ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("cg")), 1);
        EXPECT_EQ(c.claimedCover, nullptr);
        EXPECT_EQ(held.occupant, nullptr) << "the cover is free again";
        EXPECT_EQ(c.moveStatus, 0);
        EXPECT_EQ(soldier.coverGroup, Id("groupB"));
        EXPECT_EQ(c.current, cg.get());
    });
}

// ----------------------------------------------------------------- ranks

TEST(Ranks, DefaultsCommandsAndTheRankCheck) {
    WithFramework([] {
        using namespace VXS::enemyRanking;
        // The rank table is global and outlives the entities that change it, so the defaults below
        // hold only after a reset.
        ResetRanks();
        EXPECT_EQ(GetRankWeaponId(3), 3);
        EXPECT_EQ(GetRankAccuracy(3), 0.95f);
        EXPECT_EQ(GetRankQuickReflexes(3), 0);
        EXPECT_TRUE(RankHasNoRocketLauncher(3));
        // The commands from 4 on run in blocks of 22 per rank: command = 4 + 22 * rank + field. So
        // 26 is rank 1, field 0; 37 is rank 1, field 11; and 98 is rank 4, field 6. Command 114
        // would be rank 5, field 0, just past the last rank.
        std::unique_ptr<enemyRanking> r(Make<enemyRanking>("enemyRanking", Packet()
                                                                               .Create("enemyRanking")
                                                                               .Scope("enemyRanking")
                                                                               .Word(3, 1)
                                                                               .Word(26, Real(50))
                                                                               .Word(8, Real(3))
                                                                               .Word(15, 0)
                                                                               .Word(16, 0)
                                                                               .Word(37, 3)
                                                                               .Word(38, 9)
                                                                               .Word(98, 6)
                                                                               .Word(114, 99)));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(immortalSoldiers, 1);
        // The packet's 50 is read as a percentage and becomes 0.5.
        EXPECT_FLOAT_EQ(GetRankTurnFactor(1), 0.5f);
        EXPECT_FLOAT_EQ(GetRankStrideFactor(0), 0.7776f);
        EXPECT_EQ(GetRankAppearance(0)[2], -1) << "command 15 with 0 hides part 2";
        EXPECT_EQ(GetRankAppearance(0)[3], -1) << "command 16 with 0 hides part 3";
        // Part 2 stores the command's value less one, so 0 gives -1 and 3 gives 2. Part 3 is just
        // hidden or shown: 0 gives -1, while the 9 of command 38 gives 0.
        EXPECT_EQ(GetRankAppearance(1)[2], 2) << "command 37 (rank 1, field 11) with 3: choice 2";
        EXPECT_EQ(GetRankAppearance(1)[3], 0) << "shown";
        EXPECT_FALSE(RankHasNoRocketLauncher(4));
        r.reset();
        EXPECT_EQ(GetRankWeaponId(4), 6) << "the table outlives the entity";
        // Ranks outside 0 to 4 stop the game; a soldier's attribute outside
        // them gives rank 0.
        const struct {
            std::function<void()> call;
            const char* message;
        } bad[] = {
            {[] { GetRankWeaponId(5); }, "HUH? NEED RELOAD OR RECOMPILE?"},
            {[] { GetRankAppearance(-1); }, "HUH?"},
            {[] { RankHasNoRocketLauncher(-2); }, "HUH? NEED RELOAD OR RECOMPILE?"},
            {[] { RankHasNoRocketLauncher(7); }, "HUH? NEED RELOAD OR RECOMPILE?"},
        };
        for (const auto& b : bad) {
            const std::string report = FatalReport(b.call);
            EXPECT_NE(report.find(b.message), std::string::npos) << report;
            EXPECT_NE(report.find("ranks"), std::string::npos) << report;
        }
        // Unlike the lookups above, this one accepts a bad rank from level data and falls back to
        // 0. The 4 shows that the highest valid rank still passes.
        EXPECT_EQ(RankFromAttribute(-3), 0);
        EXPECT_EQ(RankFromAttribute(5), 0);
        EXPECT_EQ(RankFromAttribute(4), 4);
        // Puts the defaults back, so that tests running later in the same process do not see this
        // one's ranks.
        ResetRanks();
    });
}

// -------------------------------------------------------------- triggers

TEST(Triggers, IfTriggerThresholdsAndCounters) {
    WithFramework([] {
        using namespace VXS::triggerh;
        // A threshold of 3 fires on passes 3 and 4, twice in all; a threshold of 0 is met from the
        // start and fires on all four.
        for (int32_t threshold : {3, 0}) {
            SCOPED_TRACE(threshold);
            Cenemy1 soldier;
            BehaviorContext& c = soldier.behavior;
            ProbeState after("after");
            EventCount fired{"fired"};
            std::unique_ptr<AiCounter> counter(Make<AiCounter>(
                "AiCounter",
                Packet().Create("AiCounter").Scope("AiCounter").String(0, "count").String(1, "after")));
            std::unique_ptr<ifTrigger> check(Make<ifTrigger>("ifTrigger", Packet()
                                                                              .Create("ifTrigger")
                                                                              .Scope("ifTrigger")
                                                                              .String(0, "check")
                                                                              .String(1, "fired")
                                                                              .String(2, "after")
                                                                              .String(3, "count")
                                                                              .Word(4, uint32_t(threshold))));
            ASSERT_TRUE(counter && check);
            int want = 0;
            for (int pass = 1; pass <= 4; ++pass) {
                // The counter comes before the check in every pass, so the count equals `pass`
                // when it is compared with the threshold.
                ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("count")), 1);
                EXPECT_EQ(c.current, &after) << "the counter passes the soldier on";
                ASSERT_EQ(SwitchBehaviorByEvent(&c, Id("check")), 1);
                // The check passes the soldier on whether or not the event was sent, so a count
                // below the threshold does not hold it up.
                EXPECT_EQ(c.current, &after);
                if (pass >= threshold) ++want;
                // The total goes on rising after the threshold is reached: the check tests for at
                // least that count and does not fire just once.
                EXPECT_EQ(fired["fired"], want) << pass;
            }
            // Four passes, four counts: firing the event does not set the counter back.
            EXPECT_EQ(counter->count, 4);
        }
    });
}

// A trigger state entered inside a coroutine stops the game, after its
// event has gone.
TEST(Triggers, AStateTriggerInsideACoroutineIsFatal) {
    WithFramework([] {
        std::unique_ptr<VXS::triggerh::trigger> t(Make<VXS::triggerh::trigger>(
            "trigger",
            Packet().Create("trigger").Scope("trigger").String(0, "trig").String(1, "sent").String(2, "x")));
        ASSERT_NE(t, nullptr);
        EventCount sent{"sent"};
        // Static because the coroutine below is a plain function pointer and its lambda cannot
        // capture anything. The context reaches it through args->second for the same reason.
        static std::string report;
        Cenemy1 soldier;
        const int32_t id = DsThreadStart(
            [](DsThreadArgs* args) {
                auto* c = static_cast<BehaviorContext*>(args->second);
                // The fatal error is caught inside the coroutine, which then yields for good, so
                // control comes back to the test.
                report = FatalReport([&] { SwitchBehaviorByEvent(c, Id("trig")); });
                for (;;) DsThreadYield();
            },
            nullptr, &soldier.behavior);
        // No tick is run before these checks: starting the thread already runs it up to its first
        // yield, so the report is filled by now.
        EXPECT_GT(id, 0);
        EXPECT_NE(report.find("MUST BE IN MAIN THREAD TO DO THIS"), std::string::npos) << report;
        // Exactly one: the event went out before the thread was checked, and the failure did not
        // send it again.
        EXPECT_EQ(sent["sent"], 1);
    });
}

// The box against the hero's spine: a face counts as inside; enabling
// while inside sends the enter event on the next tick; disabling inside
// sends nothing, and re-enabling outside sends the leave event.
TEST(Triggers, BoxTriggerAgainstTheHero) {
    hero_fixture::WithHeroFramework([] {
        using VXS::triggerh::boxTrigger;
        std::unique_ptr<VXS::hero::hero> h(hero_fixture::MakeHero());
        ASSERT_NE(h, nullptr);
        VxV3d spine;
        // The test box is laid around this point instead of fixed coordinates, so it does not
        // depend on how the hero model stands.
        ASSERT_EQ(VXS::hero::GetHeroAimPoint(0, &spine), 1u);
        std::unique_ptr<boxTrigger> box(Make<boxTrigger>(
            "boxTrigger", Packet()
                              .Create("boxTrigger")
                              .Scope("CSystemCommands")
                              .Command(1, fysxtest::MatrixBytes(fysxtest::MatrixAt({0, 0, 0})))
                              .Scope("boxTrigger")
                              .String(0, "inBox")
                              .String(1, "outBox")
                              .String(3, "boxOn")
                              .String(4, "boxOff")));
        ASSERT_NE(box, nullptr);
        // Placed at the origin without a size of its own, the box reaches 50 to each side.
        EXPECT_EQ(box->boxMin.x, -50.0f);
        EXPECT_EQ(box->boxMax.y, 50.0f);
        EventCount events{"inBox", "outBox"};
        const VXS::CMsg tick(VXS::iMsgRunningTick);
        // A tick is handed over only while the box is linked to it, as the message system would
        // do. A disabled box that has unlinked itself therefore gets none, and calling
        // HandleEvents directly would test something that cannot happen in the game.
        auto tickWhileLinked = [&] {
            if (box->IsLinked(VXS::iMsgRunningTick)) box->HandleEvents(tick);
        };
        // The spine on the box's lower x face.
        box->boxMin = {spine.x, spine.y - 1, spine.z - 1};
        box->boxMax = {spine.x + 10, spine.y + 1, spine.z + 1};
        tickWhileLinked();
        EXPECT_EQ(events["inBox"], 0) << "not tested before it is enabled";
        SendGameEvent(Id("boxOn"), nullptr);
        tickWhileLinked();
        EXPECT_EQ(events["inBox"], 1);
        // The hero has not moved, so a second tick must stay silent: the event marks the change
        // from outside to inside, not the state.
        tickWhileLinked();
        EXPECT_EQ(events["inBox"], 1) << "once";
        SendGameEvent(Id("boxOff"), nullptr);
        // Moving the box by 1 instead of the hero has the same effect and leaves the hero's pose
        // alone.
        box->boxMin.x = spine.x + 1;  // now outside
        tickWhileLinked();
        EXPECT_EQ(events["outBox"], 0) << "disabled";
        // The box still remembers the hero as inside while disabled. That memory is what turns the
        // first tick after enabling into a leave event.
        EXPECT_EQ(box->heroInside, 1);
        SendGameEvent(Id("boxOn"), nullptr);
        tickWhileLinked();
        EXPECT_EQ(events["outBox"], 1);
        EXPECT_EQ(box->heroInside, 0);
    });
}

}  // namespace airuntime_test
