// The soldier's reactions and cover actions played in its coroutine: the
// grenade dropped by a hit, the flash reaction's phases, the walk with no
// route, shooting from a cover; and the guns it may be given.
#include <cmath>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "animblend/animblend.h"
#include "bullet/bulletsystem.h"
#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "enemy/enemycombat.h"
#include "fatal_report.h"
#include "fysx/queries.h"
#include "fysx/rope.h"
#include "grenade/grenade.h"
#include "maths/mgmaths.h"
#include "multitask/dsthread.h"
#include "soldier_fixture.h"
#include "vxssystem.h"
#include "weapon_fixture.h"
#include "weapons/weaponinstance.h"
#include "vpclump.h"
#include "vxframe.h"
#include "weapons/weapons.h"

namespace enemyreact_test {

using namespace VXS::enemy;
using soldier_fixture::Id;
using soldier_fixture::MakeSoldier;

constexpr float kDt = 1.0f / 60;

// Borrowed from the GunModels of WithArmedSoldier, and so valid just while its body runs.
VpClump* shellModel = nullptr;

void WithArmedSoldier(const std::function<void(Cenemy1*)>& body) {
    soldier_fixture::SoldierResources();
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        soldier_fixture::LoadSoldierResources();
        fysxtest::ManagerScope physics;
        // Declared before the soldier, which is therefore destroyed first, with the models and the
        // physics still in place.
        weapon_fixture::GunModels guns;
        shellModel = guns.shell;
        VXS::MG::Bullet::CreateBulletSystem();
        std::unique_ptr<Cenemy1> s = MakeSoldier();
        s->matrix.pos = {0, 0, 0};
        SendGameEvent(Id("_wave1"), nullptr);
        ASSERT_NE(s->graphics, nullptr);
        // Cleared so that no queued change of behaviour competes with what the test makes him do.
        s->switchPending = s->strategyPending = 0;
        s->firesWeapon = 1;
        body(s.get());
    });
}

// Ticks the soldier until `done` or `limit` ticks; the animations it
// played in order, each with the ticks it lasted.
struct Played {
    // anims and ticks run in parallel, with one entry for each unbroken run, so an animation that
    // comes back gets a second entry. Count and Before look at the first one alone.
    std::vector<int32_t> anims;
    std::vector<int> ticks;
    int32_t Count(int32_t anim) const {
        auto it = std::find(anims.begin(), anims.end(), anim);
        return it == anims.end() ? -1 : ticks[size_t(it - anims.begin())];
    }
    // False also when either animation was not played, so a true result proves that both were.
    bool Before(int32_t a, int32_t b) const {
        auto ia = std::find(anims.begin(), anims.end(), a), ib = std::find(anims.begin(), anims.end(), b);
        return ia != anims.end() && ib != anims.end() && ia < ib;
    }
};

// Run before each tick (a hero kept in sight, say).
std::function<void(Cenemy1*)> eachTick;

Played Tick(Cenemy1* s, const std::function<bool()>& done, int limit) {
    Played p;
    // The condition is asked before each tick, so one already met runs none. Reaching the limit is
    // not reported; a caller has to check its own flag afterwards.
    for (int i = 0; i < limit && !done(); ++i) {
        if (eachTick) eachTick(s);
        frameTime = kDt;
        lastTickTime += 16;
        s->Update(kDt);
        const int32_t a = s->CurrentAnim();
        if (p.anims.empty() || p.anims.back() != a) {
            p.anims.push_back(a);
            p.ticks.push_back(0);
        }
        // A new entry starts at 0 and is counted up on the same pass, so the ticks add up to the
        // number of updates run. FirstPeek relies on that sum.
        ++p.ticks.back();
    }
    return p;
}

bool scriptDone = false;
// ScriptEntry is a plain function and cannot carry captures, so the script reaches it through this
// global.
std::function<void(Cenemy1*)> script;

void ScriptEntry(DsThreadArgs* args) {
    auto* s = static_cast<Cenemy1*>(args->first);
    script(s);
    // Set before DsThreadEnd, as code placed after a thread ends itself cannot be counted on to
    // run.
    scriptDone = true;
    DsThreadEnd(&s->behavior.thread);
}

Played RunScript(Cenemy1* s, std::function<void(Cenemy1*)> body, int limit = 1200) {
    // Kept in the global because the coroutine is suspended and resumed over many ticks. What the
    // script captures by reference lives in the caller, which waits here until the script is done
    // or the limit, by default 1200 ticks or 20 s, is reached.
    script = std::move(body);
    // A flag left true by an earlier script would stop Tick before its first update.
    scriptDone = false;
    EXPECT_GE(s->StartBehaviorThread(ScriptEntry, s), 0);
    return Tick(
        s, [] { return scriptDone; }, limit);
}

TEST(EnemyReactions, AHitDropsAPulledGrenade) {
    WithArmedSoldier([](Cenemy1* s) {
        s->grenadeCount = 3;
        s->grenadeInHand = 1;
        VXS::fysx::ResetCollisionHit();
        VXS::fysx::CollisionHit.character = s->graphics->proxy;
        // Joint 4 with weapon 2 is a limb hit, which he survives, so the grenade is lost to the
        // reaction and not to a death.
        VXS::fysx::CollisionHit.nodeId = EnemyJointKey(4);
        const VxV3d p{0, 5, 0}, v{0, 0, -1};
        s->OnBulletHit(&p, &p, &v, 2);
        Tick(
            s, [] { return false; }, 3);
        EXPECT_EQ(s->grenadeInHand, 0);
        EXPECT_EQ(s->grenadeCount, 2);
    });
}

// A throw takes one grenade; one asked of a soldier with none left (a
// level's "throwgrenade" state) leaves the count at 0.
TEST(EnemyReactions, AThrowTakesAGrenadeAndTheCountStopsAtZero) {
    for (const int32_t before : {2, 0}) {
        WithArmedSoldier([before](Cenemy1* s) {
            s->grenadeCount = before;
            // The throw plays out over several ticks and so has to run in the coroutine. With a
            // count of 0 it must still return, and the count must not go to -1.
            RunScript(s, [](Cenemy1* c) { c->ThrowGrenade(-0.5f, 0); });
            EXPECT_TRUE(scriptDone) << before;
            EXPECT_EQ(s->grenadeCount, before > 0 ? before - 1 : 0) << before;
        });
    }
}

TEST(EnemyReactions, TheFlashLastsItsStartFourAndAHalfSecondsAndItsEnd) {
    WithArmedSoldier([](Cenemy1* s) {
        VXS::MG::GrenadeBoom boom{{0, 0, 10}, {0, 1, 0}};
        s->HandleEvent(Id("Flashbang_Boom"), &boom);
        // The hold is taken within the event itself, before a tick has run; the wait below ends
        // when it is released and he is ducked.
        ASSERT_EQ(s->scriptHold, 1);
        const Played p = Tick(
            s, [s] { return s->scriptHold == 0 && s->CurrentAnim() == kAnimDuckIdle; }, 900);
        EXPECT_TRUE(p.Before(kAnimFlashStart, kAnimFlashLoop));
        EXPECT_TRUE(p.Before(kAnimFlashLoop, kAnimFlashEnd));
        const int loop = p.Count(kAnimFlashLoop);
        // 4.5 s at 60 ticks a second are 270; two more are allowed for the ticks where the phases
        // meet.
        EXPECT_GE(loop, 270) << "4.5 s of loop";
        EXPECT_LE(loop, 272);
        EXPECT_EQ(s->CurrentAnim(), kAnimDuckIdle) << "left ducked";
    });
}

TEST(EnemyCoverActions, MoveToWithNoRouteGivesStatusThree) {
    WithArmedSoldier([](Cenemy1* s) {
        // Starts at -1, so the 0 expected below proves that MoveTo returned and was not cut off by
        // the tick limit.
        int32_t result = -1;
        RunScript(s, [&](Cenemy1* me) {
            const VxV3d far{0, 0, 500};
            result = me->MoveTo(&far, 0);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s->behavior.moveStatus, 3);
    });
}

TEST(EnemyCoverActions, ACoverThatDoesNotShieldMakesHimShootStanding) {
    WithArmedSoldier([](Cenemy1* s) {
        VXS::coverh::cover c;
        c.position = {0, 0, 0};
        VXS::coverh::OccupyCover(&c, s);
        // The cover faces +z, so a target at z = -150 has him exposed, and he shoots standing
        // instead of poking out.
        s->targetPosition = {0, 15, -150};  // behind the cover's facing
        s->timeSinceSeen = 0;
        const int32_t rounds = s->weapon->GetRounds();
        const Played p = RunScript(s, [](Cenemy1* me) { me->PeekAndShoot(); });
        EXPECT_NE(std::find(p.anims.begin(), p.anims.end(), 18), p.anims.end()) << "the standing shot";
        EXPECT_LT(s->weapon->GetRounds(), rounds);
    });
}

TEST(EnemyCoverActions, TheRightSpotOfACrouchCoverPokesOutAndShoots) {
    WithArmedSoldier([](Cenemy1* s) {
        VXS::coverh::cover c;
        c.position = {0, 0, 0};
        c.leftEnabled = c.overEnabled = 0;
        VXS::coverh::OccupyCover(&c, s);
        s->coverProtection = 2;
        s->targetPosition = {0, 15, 150};
        eachTick = [](Cenemy1* me) { me->timeSinceSeen = 0; };  // the hero stays in sight
        const Played p = RunScript(s, [](Cenemy1* me) {
            me->ChangePosture(kAnimCrouchCoverIdle);
            me->PeekAndShoot();
        });
        eachTick = nullptr;
        EXPECT_TRUE(scriptDone);
        // The names say left though the right spot is the one left open; the check goes by the
        // animation numbers.
        EXPECT_TRUE(p.Before(30, 32)) << "V039_cc_cc2poke_left, then V041_cc_leftpoke_shoot";
        EXPECT_EQ(s->CurrentAnim(), kAnimCrouchCoverIdle);
        // The spot records the muzzle poked out beside the cover, clear of
        // where it rests in the cover's idle pose (the art pokes the body 6
        // out to the side).
        VxV3d fire;
        VXS::coverh::GetCoverFirePosition(&c, &fire, 0);
        // Measured after the script, with him back in the idle pose, so the difference is how far
        // out the muzzle was while he shot. The distance is compared, not the side; 4 to 10
        // brackets the 6 of the art.
        const float out = std::fabs(fire.x - s->weapon->GetFireMatrix()->pos.x);
        EXPECT_GT(out, 4.0f) << "the muzzle recorded as the spot's, out beside the cover";
        EXPECT_LT(out, 10.0f) << "the muzzle recorded as the spot's, out beside the cover";
        VXS::coverh::ReleaseCover(&c, s);
    });
}

// The tick on which the soldier first peeks out of a crouch cover while
// holding it for 1 s, with a bullet hit on tick `hitAt` (-1: none).
int FirstPeek(Cenemy1* s, int hitAt) {
    // Both random sources get fixed seeds, so two calls draw the same choices and differ by the
    // hit alone.
    std::srand(1);
    UnitRandomSeed = 12345;
    VXS::coverh::cover c;
    c.position = *s->GetPositionRef();
    VXS::coverh::OccupyCover(&c, s);
    s->coverProtection = 2;
    s->targetPosition = {0, 15, 150};
    int tick = 0;
    eachTick = [&](Cenemy1* me) {
        me->timeSinceSeen = 0;
        // Ticks count from 0, so -1 matches none. The flag is set before Update, and the hold can
        // see it in that same tick.
        if (tick++ == hitAt) me->hitThisTick = 1;
    };
    script = [](Cenemy1* me) { me->HoldCover(1.0f); };
    scriptDone = false;
    EXPECT_GE(s->StartBehaviorThread(ScriptEntry, s), 0);
    const Played p = Tick(
        s,
        [s] {
            const int32_t a = s->CurrentAnim();
            return a == 30 || a == 34 || a == 38;
        },
        600);
    // The hook refers to tick and hitAt in this call's frame and has to go before they do.
    eachTick = nullptr;
    // The first peek ends the wait while HoldCover may still be running, so its coroutine is
    // killed before the cover it uses is released and goes out of scope.
    if (s->behavior.thread != -1) DsThreadKill(&s->behavior.thread);
    VXS::coverh::ReleaseCover(&c, s);
    int total = 0;
    for (int n : p.ticks) total += n;
    return total;
}

TEST(EnemyCoverActions, AHitDuringTheHoldRestartsIt) {
    int calm = 0, hit = 0;
    WithArmedSoldier([&](Cenemy1* s) { calm = FirstPeek(s, -1); });
    ASSERT_GT(calm, 60) << "at least the second of holding";
    // 600 would mean that the limit ran out without a peek.
    ASSERT_LT(calm, 600);
    // A hit 20 ticks before the hold would end: the second starts again.
    WithArmedSoldier([&](Cenemy1* s) { hit = FirstPeek(s, calm - 20); });
    // The hold is 60 ticks, and starting over at calm - 20 moves the peek to calm - 20 + 60 = calm
    // + 40, with 5 allowed either way. With calm at 70 the hit comes on tick 50 and the peek is
    // due between 105 and 115.
    EXPECT_GE(hit, calm + 35) << "calm " << calm;
    EXPECT_LE(hit, calm + 45) << "calm " << calm;
}

TEST(EnemyCoverActions, ACoverWithNoSpotsIsReportedNotFatal) {
    WithArmedSoldier([](Cenemy1* s) {
        VXS::coverh::cover c;
        c.leftEnabled = c.rightEnabled = c.overEnabled = 0;
        VXS::coverh::OccupyCover(&c, s);
        s->targetPosition = {0, 15, 150};
        const std::string report =
            ironvale_testing::FatalReport([&] { RunScript(s, [](Cenemy1* me) { me->PeekAndShoot(); }); });
        EXPECT_EQ(report, "");
        // lastTickTime stands still between ticks, so equality means that the slot fired in the
        // last tick run, the one in which the script ended.
        EXPECT_EQ(s->slotFiredAt[VXS::strategy::kSlotCoverTaken], lastTickTime) << "slot 0 reported";
        VXS::coverh::ReleaseCover(&c, s);
    });
}

TEST(EnemyWeapons, ReplaceGunTakesIdsZeroToEighteenInTwoHands) {
    // The ids 18, 19 and -1 sit on the edges of the accepted range. The last row pairs a good id
    // with a bad hand, so its message can come from the hand check alone.
    struct Case {
        int32_t hand;
        int32_t id;
        const char* fatal;
    } cases[] = {{0, 18, ""},
                 {1, 3, ""},
                 {0, 19, "INVALID GUN REPLACEMENT"},
                 {0, -1, "INVALID GUN REPLACEMENT"},
                 {2, 3, "INVALID INDEX"}};
    for (const Case& c : cases) {
        WithArmedSoldier([&](Cenemy1* s) {
            VXS::MG::Weapons::GetWeaponProperties(18)->model =
                VXS::MG::Weapons::GetWeaponProperties(0)->model;
            const std::string report = ironvale_testing::FatalReport([&] { s->ReplaceGun(c.hand, c.id); });
            if (*c.fatal == 0) {
                EXPECT_EQ(report, "") << c.id;
                EXPECT_EQ((c.hand == 0 ? s->weapon : s->spareWeapon)->GetWeaponId(), c.id);
            } else {
                EXPECT_NE(report.find(c.fatal), std::string::npos) << c.hand << " " << c.id << ": " << report;
            }
        });
    }
}

TEST(EnemyWeapons, DownTheRopeToItsStopFiringThenToTheBottom) {
    struct Case {
        float stop;
        bool armed;
        bool fires;
    } cases[] = {{0.5f, true, true},
                 {0.05f, true, false} /* a stop above the start: all the way down */,
                 {0.5f, false, false}};
    for (const Case& c : cases) {
        WithArmedSoldier([&](Cenemy1* s) {
            VXS::fysx::Rope rope;
            rope.SetLength(100);
            if (!c.armed) {
                // The pointer is cleared as well, since null is how the lines below tell an
                // unarmed soldier.
                delete s->weapon;
                s->weapon = nullptr;
            }
            const int32_t rounds = s->weapon ? s->weapon->GetRounds() : 0;
            s->targetPosition = {0, 15, 150};
            eachTick = [](Cenemy1* me) { me->timeSinceSeen = 0; };
            float hungAt = -1;
            const std::string report = ironvale_testing::FatalReport([&] {
                RunScript(
                    s,
                    [&](Cenemy1* me) {
                        me->SlideDownRope(&rope, c.stop);
                        // Read once the slide has returned, so it holds the rope parameter at the
                        // end and not at the stop; 0.95 or more means that he got to the bottom.
                        hungAt = me->behavior.ropeParam;
                    },
                    4000);
            });
            eachTick = nullptr;
            EXPECT_EQ(report, "") << c.stop;
            EXPECT_TRUE(scriptDone) << c.stop;
            EXPECT_EQ(s->behavior.rope, nullptr) << "off the rope at the bottom";
            EXPECT_GE(hungAt, 0.95f);
            if (c.fires) {
                EXPECT_EQ(s->weapon->GetRounds(), 0) << "the clip emptied while hanging";
            } else if (s->weapon) {
                EXPECT_EQ(s->weapon->GetRounds(), rounds) << "no stop on the way: no shot";
            }
        });
    }
}

struct DroppedGrenade {
    VxV3d at;
    int32_t weaponId;
};
std::vector<DroppedGrenade> droppedGrenades;

bool RecordGrenadePickup(VpClump* clump, int32_t weaponId) {
    // The maker takes over the clump and destroys it, so the position is copied out first.
    droppedGrenades.push_back({VpClumpGetFrame(clump)->modelling.pos, weaponId});
    VpClumpDestroy(clump);
    return true;
}

TEST(EnemyWeapons, TheGrenadesOnTheBodyDropFromTheHeadDownTheSkeleton) {
    WithArmedSoldier([](Cenemy1* s) {
        // The shell (a body of its own) stands in for the grenades' model.
        VXS::MG::Weapons::GetWeaponProperties(13)->model = shellModel;
        VXS::MG::Weapons::GetWeaponProperties(14)->model = shellModel;
        // The first numbers are attributes, not weapon ids: 13 and 15 carry the counts 4 and 3,
        // which make the seven drops below, four of weapon 13 and then three of weapon 14.
        const auto bytes =
            mklevel::Packet().Scope("Cenemy1").Word(12, 0).Word(13, 4).Word(14, 1).Word(15, 3).Build();
        s->HandleAttributes(AsPacket(bytes));
        droppedGrenades.clear();
        // A global hook, installed for this one call and removed at once, so that later drops do
        // not reach the recorder.
        DroppedGrenadePickupMaker = RecordGrenadePickup;
        s->DropWeaponsAndGrenades();
        DroppedGrenadePickupMaker = nullptr;
        ASSERT_EQ(droppedGrenades.size(), 7u);
        for (int32_t k = 0; k < 7; ++k) {
            VxV3d joint;
            // Grenade k hangs at joint 11 + k, from the head at 11 down to 17; the numbering runs
            // on from the first kind into the second.
            ASSERT_TRUE(s->JointWorldPosition(11 + k, &joint));
            EXPECT_NEAR(droppedGrenades[size_t(k)].at.y, joint.y, 0.01f)
                << "grenade " << k << " at joint " << 11 + k;
            EXPECT_EQ(droppedGrenades[size_t(k)].weaponId, k < 4 ? 13 : 14);
        }
        // RecordGrenadePickup has destroyed the clumps, so a pointer kept by the soldier would
        // dangle.
        for (int32_t set = 0; set < kEnemyDropSets; ++set)
            for (VpClump* c : s->dropClumps[set]) EXPECT_EQ(c, nullptr) << "every clump went to a pickup";
        EXPECT_EQ(s->weapon, nullptr) << "the gun left the hand";
        EXPECT_EQ(s->weaponId, kEnemyNoWeaponId);
    });
}

}  // namespace enemyreact_test
