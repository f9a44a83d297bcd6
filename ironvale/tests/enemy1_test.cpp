// The enemy soldier's body without its art: the wake and chain names, the
// attributes, waking and sleeping with the graphics slots, the soldier's
// coroutine, the group operations over the roster and the spoken lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "enemy/behavior.h"
#include "enemy/enemy1.h"
#include "enemy/enemyroster.h"
#include "fatal_report.h"
#include "framework_run.h"
#include "fysx_clumps.h"
#include "multitask/dsthread.h"
#include "vxssystem.h"

namespace enemy1_test {

using mklevel::Packet;
using namespace VXS::enemy;
using ironvale_testing::FatalReport;
using VXS::strategy::strategy;

// Turns a name into the event id the soldier code compares and sends, so expected values below are
// written as names rather than as numbers.
GEventId Id(const char* name) { return GameEventIdFromName(name); }

// Feeds one attribute packet through the same entry point that level data uses. The built bytes
// stay in a local, so they outlive the call whatever AsPacket keeps of them.
void Apply(Cenemy1& soldier, const Packet& packet) {
    const auto bytes = packet.Build();
    soldier.HandleAttributes(AsPacket(bytes));
}

// Slots held by nobody in particular, given back at the end.
struct HeldSlots {
    // Takes the first count slots without an owner and remembers them. Slots already owned by
    // soldiers are passed over, so it can run after some have woken. If fewer are free than asked
    // for, it takes what there is and reports nothing, which is why the tests check FreeSlots
    // afterwards.
    explicit HeldSlots(int count) {
        // The comma expression keeps three effects under one condition: mark the slot, remember
        // it, count it off. When count reaches zero the rest of the walk changes nothing.
        for (EnemyGraphicsSlot& s : enemyGraphicsSlots)
            if (count > 0 && !s.owner) s.owner = Placeholder(), held.push_back(&s), --count;
    }
    // Clears the owner of just the slots taken here; those held by soldiers are left for the
    // soldiers to give back.
    ~HeldSlots() {
        for (EnemyGraphicsSlot* s : held) s->owner = nullptr;
    }
    // An owner that is no soldier of the roster (never followed).
    static Cenemy1* Placeholder() {
        // Aligned raw memory in which no soldier is ever constructed. It serves only as a non-null
        // address, the same one for every held slot, and being static it stays valid for as long
        // as any slot points to it.
        alignas(Cenemy1) static unsigned char storage[sizeof(Cenemy1)];
        return reinterpret_cast<Cenemy1*>(storage);
    }
    std::vector<EnemyGraphicsSlot*> held;
};

// With nothing held the total is 13, the figure the slot arithmetic in the tests below starts
// from.
int FreeSlots() {
    int n = 0;
    for (const EnemyGraphicsSlot& s : enemyGraphicsSlots) n += s.owner ? 0 : 1;
    return n;
}

// A script that never returns by itself. It stays live until something kills it, so a test that
// sees it gone knows the code under test did that. The yield hands control back on every pass;
// without it the first run would never come back.
void ForeverYield(DsThreadArgs*) {
    for (;;) DsThreadYield();
}

// ------------------------------------------------------------ wake names

TEST(EnemyWakeNames, ChainNameIsTheNextNumberOfTheStem) {
    // The edge cases are the carry (9 to 10), the missing number (counts as 0, so 1 follows), the
    // missing leading underscore (added) and leading zeros (lost, since 007 is read as 7 and
    // written back as 8).
    const struct {
        const char* wake;
        const char* chain;
    } cases[] = {
        {"_name3", "_name4"},
        {"_wave1", "_wave2"},
        {"_wave9", "_wave10"},
        {"_wave", "_wave1"},
        {"wave", "_wave1"},
        {"_a007", "_a8"},
        {"_", "_1"},
        {"", "_1"},
        {"_12", "_13"},
        {"_x999999999999999999", "_x1000000000000000000"},  // 18 digits: still a number
        {"_x1234567890123456789", ""},                      // 19 digits: no chain
        {"__b2", "__b3"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChainNameOf(c.wake), c.chain) << c.wake;
    // A null name is handled like the empty one: no stem and no number, so the result is the
    // underscore and 1.
    EXPECT_EQ(ChainNameOf(nullptr), "_1");
}

// ------------------------------------------------------------ attributes

TEST(EnemyAttributes, ClassCommandsSetTheSoldier) {
    WithFramework([] {
        Cenemy1 soldier;
        Apply(soldier, Packet()
                           .Scope("Cenemy1")
                           .String(0, "_name3")
                           .Word(1, 1)
                           .Word(2, 1)
                           .Word(3, Real(5))
                           .Word(4, 3)
                           .String(6, "firstState")
                           .String(7, "iDied")
                           .String(8, "groupA")
                           .Word(9, 2));
        EXPECT_EQ(soldier.wakeEvent, Id("_name3"));
        EXPECT_EQ(soldier.chainEvent, Id("_name4"));
        EXPECT_EQ(soldier.castsShadow, 1);
        EXPECT_EQ(soldier.firesWeapon, 1);
        // The range arrives as 5, is scaled by ten to 50 units and is stored squared, 50 * 50 =
        // 2500, so it can be compared with a squared distance without taking a root.
        EXPECT_FLOAT_EQ(soldier.wakeRangeSq, 2500.0f);
        EXPECT_EQ(soldier.grenadeCount, 3);
        EXPECT_EQ(soldier.initialBehaviorEvent, Id("firstState"));
        EXPECT_EQ(soldier.strategyPending, 1);
        EXPECT_EQ(soldier.deathEvent, Id("iDied"));
        EXPECT_EQ(soldier.coverGroup, Id("groupA"));
        EXPECT_EQ(soldier.rank, 2);
        // A second wake name moves the subscription: the old one no longer
        // wakes the soldier.
        Apply(soldier, Packet().Scope("Cenemy1").String(0, "_other"));
        // The chain name follows the new wake name. It has no digits, so the number starts at 1.
        EXPECT_EQ(soldier.chainEvent, Id("_other1"));
        // The wake event is meant for a sleeping soldier, so the state is set by hand before
        // either name is sent.
        soldier.activity = kEnemyInactive;
        soldier.matrix.pos = {0, 0, 100};  // beyond the wake range from the hero
        // The old name goes first. If its subscription were still there, the soldier would wake
        // here and the later check of the new name would prove nothing.
        SendGameEvent(Id("_name3"), nullptr);
        EXPECT_EQ(soldier.activity, kEnemyInactive);
        SendGameEvent(Id("_other"), nullptr);
        EXPECT_EQ(soldier.activity, kEnemyActive);
    });
}

TEST(EnemyAttributes, RanksOutsideTheTableGiveRankZero) {
    WithFramework([] {
        // Ranks 0 to 4 are kept as given. 5 is the first value past the end, and the negative ones
        // show that the lower bound is checked too.
        const struct { int32_t value, rank; } cases[] = {{0, 0}, {4, 4}, {5, 0}, {7, 0}, {-1, 0}, {-300, 0}};
        for (const auto& c : cases) {
            Cenemy1 soldier;
            // The packet carries unsigned words, so -1 travels as 0xFFFFFFFF and has to come out
            // as rank 0, not as an index into the table.
            Apply(soldier, Packet().Scope("Cenemy1").Word(9, uint32_t(c.value)));
            EXPECT_EQ(soldier.rank, c.rank) << c.value;
        }
    });
}

TEST(EnemyAttributes, MoreThanFourDroppedGrenadesIsFatal) {
    WithFramework([] {
        Cenemy1 soldier;
        // FatalReport runs the call and hands back the text of the fatal error, so the test goes
        // on and can use the same soldier afterwards.
        const std::string report =
            FatalReport([&] { Apply(soldier, Packet().Scope("Cenemy1").Word(13, 5)); });
        EXPECT_NE(report.find("EXCEED MAXIMUM NUMBER OF GRENADES DROPPED BY ENEMY"), std::string::npos)
            << report;
        // Both words are in one packet and are handled in order, so the check below sees what the
        // refused 9 left behind after the 2.
        Apply(soldier, Packet().Scope("Cenemy1").Word(14, 2).Word(14, 9));
        EXPECT_EQ(soldier.dropKind[1], 15) << "a kind above 3 leaves the kind";
    });
}

// ------------------------------------------------------------ lifecycle

TEST(EnemyLifecycle, WakingTakesASlotOnlyWhileTwoAreFree) {
    WithFramework([] {
        // Of 13 slots, 11 held leaves exactly two free and the soldier gets one. With 12 held a
        // slot is still free, but the soldier has to wait for it.
        const struct {
            int held;
            int32_t activity;
            bool slot;
        } cases[] = {
            {0, kEnemyActive, true}, {11, kEnemyActive, true}, {12, kEnemyWaitingForGraphics, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.held);
            HeldSlots held(c.held);
            Cenemy1 soldier;
            soldier.activity = kEnemyInactive;
            soldier.Activate();
            EXPECT_EQ(soldier.activity, c.activity);
            EXPECT_EQ(soldier.graphics != nullptr, c.slot);
            if (c.slot) {
                EXPECT_EQ(soldier.graphics->owner, &soldier);
            }
            // Sleeping has to work from both states: an active soldier gives a slot back, a
            // waiting one has none to give. Either way the count below returns to 13 less the held
            // ones.
            soldier.Deactivate();
            EXPECT_EQ(soldier.activity, kEnemyInactive);
            EXPECT_EQ(soldier.graphics, nullptr);
            EXPECT_EQ(FreeSlots(), 13 - c.held);
        }
    });
}

TEST(EnemyLifecycle, WakeEventHoldsBackWhileTheHeroIsWithinTheWakeRange) {
    WithFramework([] {
        Cenemy1 soldier;
        Apply(soldier, Packet().Scope("Cenemy1").String(0, "_wave1").Word(3, Real(5)));
        soldier.activity = kEnemyInactive;
        // In squares, 40 * 40 = 1600 lies inside the 2500 set above, while the later 60 * 60 =
        // 3600 lies outside.
        soldier.matrix.pos = {0, 0, 40};  // the hero (none: the origin) is 40 away, within 50
        SendGameEvent(Id("_wave1"), nullptr);
        EXPECT_EQ(soldier.activity, kEnemyInactive);
        soldier.matrix.pos = {0, 0, 60};
        // The event is sent again after the move; the soldier's position by itself wakes nobody.
        SendGameEvent(Id("_wave1"), nullptr);
        EXPECT_EQ(soldier.activity, kEnemyActive);
        EXPECT_NE(soldier.graphics, nullptr);
    });
}

TEST(EnemyLifecycle, TakingAndGivingBackASlotKeepsTheTransform) {
    WithFramework([] {
        // Declared outside the inner block so that the clump outlives the soldier that borrows its
        // frame.
        fysxtest::DataClump figure;
        enemyGraphicsSlots[0].clump = figure.clump;
        {
            Cenemy1 soldier;
            // A turn about the up axis with 0.6 and 0.8, so the axes have unit length and stand at
            // right angles without being the identity. A transform that was merely reset would
            // show up in the comparison.
            soldier.matrix.right = {0.6f, 0, -0.8f};
            soldier.matrix.up = {0, 1, 0};
            soldier.matrix.at = {0.8f, 0, 0.6f};
            soldier.matrix.pos = {12.5f, -3.25f, 7.125f};
            const VxMatrix before = soldier.matrix;
            soldier.Activate();
            ASSERT_EQ(soldier.graphics, &enemyGraphicsSlots[0]);
            // While a slot is held, the transform is the clump frame's own matrix and not a copy.
            // Code that keeps the pointer from before the wake would go on writing to the wrong
            // matrix.
            EXPECT_EQ(soldier.GetTransform(), &VpClumpGetFrame(figure.clump)->modelling);
            EXPECT_EQ(soldier.GetPositionRef()->x, 12.5f);
            // Wiping the soldier's own matrix proves that Deactivate copies the values back from
            // the frame instead of relying on what was left here.
            soldier.matrix = VxMatrix{};  // the slot's frame holds the transform now
            // A write through the reference goes to the frame, so 1.5 must turn up in the
            // soldier's matrix after the slot is gone.
            soldier.GetPositionRef()->y = 1.5f;
            soldier.Deactivate();
            EXPECT_EQ(soldier.GetTransform(), &soldier.matrix);
            // The axes are compared byte for byte, so the trip to the frame and back has to be a
            // plain copy; even a renormalising that changed the last bit would fail.
            EXPECT_EQ(std::memcmp(&soldier.matrix.right, &before.right, sizeof(VxV3d)), 0);
            EXPECT_EQ(std::memcmp(&soldier.matrix.at, &before.at, sizeof(VxV3d)), 0);
            EXPECT_EQ(soldier.matrix.pos.x, 12.5f);
            EXPECT_EQ(soldier.matrix.pos.y, 1.5f);
            EXPECT_EQ(soldier.matrix.pos.z, 7.125f);
            enemyGraphicsSlots[0].clump = nullptr;
        }
    });
}

// A soldier that casts a shadow gets one with its slot and gives it up
// with the slot; one that casts none leaves the slot without.
TEST(EnemyLifecycle, TheSlotsShadowComesAndGoesWithTheSoldier) {
    WithFramework([] {
        fysxtest::DataClump figure;
        enemyGraphicsSlots[0].clump = figure.clump;
        // Both runs use the same slot. The second follows one that had a shadow, so it also shows
        // that nothing is left over for a soldier that casts none.
        for (const int32_t casts : {1, 0}) {
            SCOPED_TRACE(casts);
            Cenemy1 soldier;
            soldier.castsShadow = casts;
            soldier.Activate();
            ASSERT_EQ(soldier.graphics, &enemyGraphicsSlots[0]);
            EXPECT_EQ(enemyGraphicsSlots[0].shadow != nullptr, casts == 1);
            soldier.Deactivate();
            EXPECT_EQ(enemyGraphicsSlots[0].shadow, nullptr);
        }
        // The slots are global and the figure dies with this scope, so a pointer left here would
        // dangle for the next soldier to take the slot.
        enemyGraphicsSlots[0].clump = nullptr;
    });
}

TEST(EnemyLifecycle, SecondInitOfGraphicsIsFatal) {
    WithFramework([] {
        Cenemy1 soldier;
        soldier.Activate();
        // Waking already gave the soldier a slot. The second one offered is free, so the refusal
        // concerns the soldier that already has graphics, not a slot that is taken.
        const std::string report = FatalReport([&] { soldier.InitGraphics(FirstFreeGraphicsSlot()); });
        EXPECT_NE(report.find("INITING GRAPHICS TWICE!"), std::string::npos) << report;
    });
}

TEST(EnemyLifecycle, TheRosterPutsTheNewestFirstAndGoesWithTheLastSoldier) {
    WithFramework([] {
        // No roster exists before the first soldier; the first constructor creates it together
        // with the footstep listener.
        EXPECT_EQ(EnemyRoster(), nullptr);
        {
            // The soldiers sit in unique_ptrs so that the older one can be destroyed while the
            // newer one lives on.
            auto a = std::make_unique<Cenemy1>();
            ASSERT_NE(EnemyRoster(), nullptr);
            FootStepManager* listener = EnemyFootStepListener();
            EXPECT_NE(listener, nullptr);
            auto b = std::make_unique<Cenemy1>();
            // The roster is itself the head node, so its next is the first soldier. New soldiers
            // are put in right behind the head.
            EXPECT_EQ(SoldierOfNode(EnemyRoster()->next), b.get());
            EXPECT_EQ(SoldierOfNode(EnemyRoster()->next->next), a.get());
            EXPECT_EQ(EnemyFootStepListener(), listener) << "a second soldier leaves the set-up alone";
            EXPECT_EQ(b->behavior.serial, a->behavior.serial + 1);
            // The older soldier leaves from the end of the list. One remains, so the roster and
            // the listener have to stay until the block ends.
            a.reset();
            EXPECT_EQ(EnemyRoster()->Count(), 1);
        }
        EXPECT_EQ(EnemyRoster(), nullptr);
        EXPECT_EQ(EnemyFootStepListener(), nullptr);
    });
}

// ------------------------------------------------------------ coroutine

TEST(EnemyThread, StartGivesTheIdOrMinusOneAndNeverConfusesThem) {
    WithFramework([] {
        Cenemy1 soldier;
        soldier.activity = kEnemyInactive;
        // First of three reasons for a refusal: the soldier is not awake. The others are a script
        // that is still live and a lack of free thread records.
        EXPECT_EQ(soldier.StartBehaviorThread(ForeverYield, nullptr), -1) << "asleep";
        soldier.activity = kEnemyActive;
        const int32_t id = soldier.StartBehaviorThread(ForeverYield, nullptr);
        EXPECT_GE(id, 1) << "the first coroutine may be 1: not a refusal";
        EXPECT_EQ(soldier.behavior.thread, id);
        EXPECT_EQ(soldier.StartBehaviorThread(ForeverYield, nullptr), -1) << "one is live";
        EXPECT_EQ(soldier.behavior.thread, id);
        // Restart kills the live one and starts another, holding the script.
        soldier.RestartBehaviorThread(ForeverYield, nullptr);
        // The live check uses the stored id, because Restart replaces it with that of the new
        // coroutine.
        EXPECT_TRUE(DsThreadIsLive(soldier.behavior.thread));
        EXPECT_EQ(soldier.scriptHold, 1);
        // No record free: refused.
        DsThreadKill(&soldier.behavior.thread);
        std::vector<int32_t> others;
        while (!DsThreadNoneFree()) others.push_back(DsThreadStart(ForeverYield, nullptr, nullptr));
        EXPECT_EQ(soldier.StartBehaviorThread(ForeverYield, nullptr), -1);
        // Killing takes the address of the id, hence the reference. These coroutines never end
        // alone and would leave later tests without a record.
        for (int32_t& o : others) DsThreadKill(&o);
    });
}

// ------------------------------------------------------------ group operations

// Soldiers of the roster, each with its own strategy whose slots name events.
struct Squad {
    // Index 0 is built first and therefore stands last in the roster, which runs from the newest
    // to the oldest. Tests that depend on roster order have to read the indices backwards.
    explicit Squad(int count) {
        for (int i = 0; i < count; ++i) {
            auto s = std::make_unique<Cenemy1>();
            // Each slot gets an event of its own, so pendingBehaviorEvent tells which slot fired.
            // A value of 0 means none did.
            s->slotEvents[VXS::strategy::kSlotHeardNoise] = Id("heard");
            s->slotEvents[VXS::strategy::kSlotGrenadeNear] = Id("grenade");
            s->behavior.currentEvent = 0;
            s->switchPending = 0;
            soldiers.push_back(std::move(s));
        }
    }
    Cenemy1& operator[](int i) { return *soldiers[size_t(i)]; }
    std::vector<std::unique_ptr<Cenemy1>> soldiers;
};

TEST(EnemyGroup, NoiseIsHeardAfterASecondAndWithinTheHearingRange) {
    WithFramework([] {
        lastTickTime = 100000;
        // Seen 0.5 s ago, the noise is ignored altogether. After that the target point moves even
        // when the noise is out of range, but only a soldier that hears it is alerted, and its
        // time since seen is brought down to 3.1 at most: 100 becomes 3.1, while 2 stays 2.
        const struct {
            float seen, rangeSq;
            int32_t activity;
            bool alerted, targetMoved;
            float seenAfter;
        } cases[] = {
            {0.5f, 1e6f, kEnemyActive, false, false, 0.5f},
            {2.0f, 1e6f, kEnemyActive, true, true, 2.0f},
            {2.0f, 100.0f, kEnemyActive, false, true, 2.0f},  // out of range: only the target point
            {100.0f, 1e6f, kEnemyActive, true, true, 3.1f},
            {100.0f, 0.0f, kEnemyActive, false, true, 100.0f},  // hears nothing at range 0
            {100.0f, 1e6f, kEnemyWaitingForGraphics, true, true, 3.1f},
            {100.0f, 1e6f, kEnemyInactive, false, false, 100.0f},
            {100.0f, 1e6f, kEnemyDying, false, false, 100.0f},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.seen << " " << c.rangeSq << " " << c.activity);
            // A fresh squad for each case, so no alert or pending event carries over and one
            // soldier alone hears the noise.
            Squad squad(1);
            Cenemy1& s = squad[0];
            s.activity = c.activity;
            s.timeSinceSeen = c.seen;
            s.alertRangeSq = c.rangeSq;
            s.matrix.pos = {0, 0, 0};
            // A 3-4-5 triangle: 30 and 40 give 50, or 2500 squared, which lies between the squared
            // ranges 100 and 1e6 of the table.
            const VxV3d noise{30, 0, 40};  // 50 away
            AlertEnemiesToNoise(&noise);
            EXPECT_EQ(s.alerted, c.alerted ? 1 : 0);
            EXPECT_EQ(s.pendingBehaviorEvent, c.alerted ? Id("heard") : 0u);
            EXPECT_EQ(s.targetPosition.x, c.targetMoved ? 30.0f : 0.0f);
            EXPECT_EQ(s.timeSinceSeen, c.seenAfter);
        }
    });
}

TEST(EnemyGroup, GrenadeWarningFirstAlertsThenFiresSlotEight) {
    WithFramework([] {
        lastTickTime = 200000;
        Squad squad(2);
        squad[1].matrix.pos = {100, 0, 0};  // out of range
        const VxV3d landing{3, 0, 4};
        // The last argument is a squared distance, so 100 means 10 units. The first soldier is 5
        // away (25), the second about 97 away (97 * 97 + 4 * 4 = 9425).
        WarnEnemiesOfGrenade(&landing, 100.0f);
        EXPECT_EQ(squad[0].alerted, 1);
        EXPECT_EQ(squad[0].pendingBehaviorEvent, 0u) << "the first warning only alerts";
        // The same warning now meets a soldier that is already alerted, and this time the slot
        // fires.
        WarnEnemiesOfGrenade(&landing, 100.0f);
        EXPECT_EQ(squad[0].pendingBehaviorEvent, Id("grenade"));
        EXPECT_EQ(squad[0].behavior.eventPosition.x, 3.0f);
        EXPECT_EQ(squad[0].speechCooldown, kSpeechCooldown) << "it shouts";
        EXPECT_EQ(squad[1].alerted, 0);
    });
}

TEST(EnemyGroup, BalancingGivesOneAndTakesTwoBackWhenSlotsRunLow) {
    WithFramework([] {
        // Eleven soldiers hold a slot, priorities falling; one waits.
        Squad squad(12);
        // Waking needs two free slots each time. The eleventh soldier still finds three and leaves
        // two, so all of them get one.
        for (int i = 0; i < 11; ++i) {
            squad[i].Activate();
            ASSERT_NE(squad[i].graphics, nullptr) << i;
            squad[i].graphicsPriority = -float(i);
        }
        // Set by hand, because Activate would still find two free slots and wake this soldier at
        // once.
        squad[11].activity = kEnemyWaitingForGraphics;
        squad[11].graphicsPriority = -1;
        ASSERT_EQ(FreeSlots(), 2);
        BalanceEnemyGraphicsSlots();
        // It gave the waiting soldier a slot, leaving one free, and at once
        // took two back: the running minimum over the roster (newest first)
        // starts at the soldier just served (-1) and moves to -10, so the
        // runner-up is the soldier just served, whose script would be
        // killed: the hand-out thrashes while slots run low.
        EXPECT_EQ(squad[10].activity, kEnemyWaitingForGraphics) << "the lowest claim";
        EXPECT_EQ(squad[11].activity, kEnemyWaitingForGraphics) << "served and taken back";
        EXPECT_EQ(squad[11].graphics, nullptr);
        // The sum is 2 free, less 1 given, plus 2 taken back.
        EXPECT_EQ(FreeSlots(), 3);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(squad[i].activity, kEnemyActive) << i;
        // One slot free: nothing is given, two are taken back (the claims
        // fall along the roster, so the minimum moves at every soldier).
        for (int i = 0; i < 10; ++i) squad[i].graphicsPriority = float(i) - 20;
        Squad more(1);
        more[0].activity = kEnemyWaitingForGraphics;
        more[0].graphicsPriority = 100;
        // Ten soldiers and two placeholders leave one of the 13 slots free, which is too few to
        // give any away, even to the waiting soldier with the highest claim of 100.
        HeldSlots held(2);
        ASSERT_EQ(FreeSlots(), 1);
        BalanceEnemyGraphicsSlots();
        EXPECT_EQ(more[0].graphics, nullptr);
        EXPECT_EQ(FreeSlots(), 3);
    });
}

TEST(EnemyGroup, ReclaimTakesTheMinimumAndTheRunnerUpInRosterOrder) {
    WithFramework([] {
        // Roster order is newest first: priorities -5, -10, -7 in roster
        // order are set on the soldiers constructed last to first.
        Squad squad(3);
        // Nine held slots leave four. The third soldier still finds two when it wakes, and one
        // free slot remains, few enough to start the taking back.
        HeldSlots held(9);
        for (int i = 0; i < 3; ++i) squad[i].Activate();
        squad[2].graphicsPriority = -5;
        squad[1].graphicsPriority = -10;
        squad[0].graphicsPriority = -7;
        // The walk meets -5, then -10, then -7. At -10 the old minimum -5 becomes the runner-up;
        // -7 is not below -10 and so is never considered, although it is lower than -5. The
        // runner-up is the previous minimum, not the second lowest value.
        BalanceEnemyGraphicsSlots();
        EXPECT_EQ(squad[1].activity, kEnemyWaitingForGraphics) << "-10";
        EXPECT_EQ(squad[2].activity, kEnemyWaitingForGraphics) << "-5, the runner-up";
        EXPECT_EQ(squad[0].activity, kEnemyActive) << "-7 keeps its slot";
        EXPECT_NE(squad[0].graphics, nullptr);
    });
}

TEST(EnemyGroup, ReclaimKillsTheSoldiersScript) {
    WithFramework([] {
        Squad squad(1);
        squad[0].Activate();
        ASSERT_GE(squad[0].StartBehaviorThread(ForeverYield, nullptr), 1);
        // Called directly, without balancing. The soldier ends up waiting rather than asleep, so a
        // later balancing can serve it again.
        ReclaimGraphicsSlot(&squad[0]);
        EXPECT_EQ(squad[0].behavior.thread, -1);
        EXPECT_EQ(squad[0].graphics, nullptr);
        EXPECT_EQ(squad[0].activity, kEnemyWaitingForGraphics);
    });
}

TEST(EnemyGroup, ComradesNearTheLineOfFireBlockIt) {
    WithFramework([] {
        // The limit lies between 2.9 and 3.1 units from the line. A soldier waiting for graphics
        // has no figure but still blocks; dying and sleeping ones do not.
        const struct {
            float offset;
            int32_t activity;
            bool clear;
        } cases[] = {
            {2.9f, kEnemyActive, false},
            {3.1f, kEnemyActive, true},
            {2.9f, kEnemyWaitingForGraphics, false},
            {2.9f, kEnemyDying, true},
            {2.9f, kEnemyInactive, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.offset << " " << c.activity);
            Squad squad(2);
            squad[0].matrix.pos = {0, 0, 0};
            // Height 15 puts the comrade level with the line, halfway along it, so its distance
            // from the line is exactly the offset.
            squad[1].matrix.pos = {c.offset, 15, 50};  // beside the line from the chest at 15
            squad[1].activity = c.activity;
            const VxV3d target{0, 15, 100};
            EXPECT_EQ(LineOfFireClear(&squad[0], &target), c.clear);
        }
    });
}

TEST(EnemyGroup, SpacingPushIsAtMostFifteenLong) {
    WithFramework([] {
        Squad squad(2);
        const VxV3d spot{10, 0, 0};
        squad[1].activity = kEnemyInactive;
        // A sleeping comrade takes up no room, so the offset stays zero even though it is only 10
        // away.
        VxV3d s = SoldierSpacingOffset(&squad[0], &spot);
        EXPECT_EQ(s.x, 0.0f);
        EXPECT_EQ(s.z, 0.0f);
        squad[1].activity = kEnemyActive;
        squad[1].behavior.position = {0, 0, 0};  // facing +z, so no sideways push at +x
        s = SoldierSpacingOffset(&squad[0], &spot);
        // The push points from the comrade towards the spot, here along +x, and its length is at
        // the limit.
        EXPECT_NEAR(s.x, 15.0f, 1e-4f);
        EXPECT_NEAR(s.z, 0.0f, 1e-4f);
    });
}

// ------------------------------------------------------------ spoken lines

TEST(EnemyLines, ARepeatedKeyWaitsThreeAndAHalfSeconds) {
    WithFramework([] {
        // The list of recent lines is shared by all soldiers and outlives a test, so a key left
        // from an earlier one could silence this one.
        ClearRecentLines();
        Squad squad(2);
        lastTickTime = 10000;
        SayLine(&squad[0], 7, 0);
        EXPECT_EQ(squad[0].speechCooldown, kSpeechCooldown) << "sound 0 still records the line";
        const struct {
            uint32_t now;
            bool spoken;
        } cases[] = {{13000, false}, {13499, false}, {13500, true}};
        // The wait runs from the spoken line at 10000, so 3499 ms is too early and 3500 is enough.
        // Refused attempts do not restart it: had the one at 13000 been recorded, 13500 would be
        // only 500 ms later.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.now);
            lastTickTime = c.now;
            // With the speaker's own cooldown cleared, only the shared list can hold the line
            // back, even though another soldier said it.
            squad[1].speechCooldown = 0;
            SayLine(&squad[1], 7, 0);
            EXPECT_EQ(squad[1].speechCooldown > 0, c.spoken);
        }
        // The speaker's own cooldown holds any line back.
        squad[1].speechCooldown = 0.5f;
        // Key 8 is new to the list, so the cooldown alone refuses it. The value staying at 0.5
        // shows that nothing was said, since a spoken line would set it to the full cooldown.
        SayLine(&squad[1], 8, 0);
        EXPECT_EQ(squad[1].speechCooldown, 0.5f);
    });
}

TEST(EnemyLines, TheRingKeepsSixteenKeys) {
    WithFramework([] {
        ClearRecentLines();
        Squad squad(1);
        // The clock stands still for the whole test, so no key can expire; a key is allowed again
        // only by being pushed out.
        lastTickTime = 50000;
        for (uint32_t key = 100; key < 116; ++key) {
            squad[0].speechCooldown = 0;
            SayLine(&squad[0], key, 0);
        }
        squad[0].speechCooldown = 0;
        SayLine(&squad[0], 100, 0);
        EXPECT_EQ(squad[0].speechCooldown, 0.0f) << "still among the sixteen";
        // The refused line before left the cooldown at 0, so this one is spoken. As the
        // seventeenth key it takes the place of the oldest.
        SayLine(&squad[0], 116, 0);  // pushes 100 out
        squad[0].speechCooldown = 0;
        SayLine(&squad[0], 100, 0);
        EXPECT_EQ(squad[0].speechCooldown, kSpeechCooldown);
    });
}

}  // namespace enemy1_test
