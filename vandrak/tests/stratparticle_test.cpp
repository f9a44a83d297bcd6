// The effect manager, the particle store and the particle commands, with
// strats from assembled WADs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "StratParticle.h"
#include "dynamicmemorymanager.h"
#include "gamedata.h"
#include "strateffect.h"
#include "stratfixture.h"
#include "streammanager.h"

using MathLib::Vec3f;

namespace stratparticle_test {
namespace {

// A particle manager installed as the game's for the test's life.
struct ParticleFixture : ::testing::Test {
    std::unique_ptr<CParticleMgr> mgr = std::make_unique<CParticleMgr>();
    // Read before the constructor's body installs mgr, so it holds the manager that was there
    // before.
    CParticleMgr* saved = GameData.mParticleMgr;
    ParticleFixture() { GameData.mParticleMgr = mgr.get(); }
    ~ParticleFixture() override { GameData.mParticleMgr = saved; }

    // Collects list by list, so the result need not be in spawn order. The pointers hold only
    // until their particle is freed.
    std::vector<CStratParticle*> Live() {
        std::vector<CStratParticle*> v;
        for (CStratParticle* l : mgr->lists)
            for (CStratParticle* p = l; p; p = p->next) v.push_back(p);
        return v;
    }
};

// An effect that notes its updates.
struct Noting : CStratEffect {
    Noting(CStrat* s, char n, std::string* log) : CStratEffect(s), name(n), log(log) {}
    void Update() override { *log += name; }
    const char* GetName() const override { return "Noting"; }
    char name;
    std::string* log;
};

const char kTwoStrats[] =
    "type A frame 16\n wait #1000\ntype B frame 16\n wait #1000\n"
    "spawn A at 1 2 3\nspawn B at 0 0 0\n";

using EffectMgr = ParticleFixture;

// Adding puts an effect at the head, so A, B, C update as C, B, A whichever strat owns them. The
// storage comes from the WAD's strat heap, and the free-byte count taken before the first effect
// must be reached again once all four are gone.
TEST_F(EffectMgr, UpdatesNewestFirstAndUnlinksEveryWay) {
    StratWorld w;
    ASSERT_TRUE(w.Load(kTwoStrats)) << w.error;
    w.Start();
    CStrat* a = w.Find("A");
    CStrat* b = w.Find("B");
    CStratEffectMgr& m = *w.Mgr().mEffectMgr;
    EXPECT_EQ(w.World(CStratMgr::kWEffectMgr).u, ToAddr(&m));
    const u32 freeBefore = a->Heap()->GetFreeBytes();
    std::string log;
    auto* ea = new (a) Noting(a, 'A', &log);
    auto* eb = new (b) Noting(b, 'B', &log);
    auto* ec = new (a) Noting(a, 'C', &log);
    for (CStratEffect* e :
         {static_cast<CStratEffect*>(ea), static_cast<CStratEffect*>(eb), static_cast<CStratEffect*>(ec)})
        m.Add(e);
    w.Frame();
    EXPECT_EQ(log, "CBA");

    // Null and unlisted effects are ignored.
    auto* stray = new (b) Noting(b, 'S', &log);
    m.Remove(nullptr);
    m.Remove(stray);
    // The manager never held stray, so the test frees it itself; otherwise the free-byte count at
    // the end would fall short.
    delete stray;

    m.Remove(ec);  // the head
    EXPECT_EQ(m.head, eb);
    EXPECT_EQ(eb->prev, nullptr);
    log.clear();
    m.Update();
    EXPECT_EQ(log, "BA");

    m.RemoveStratEffects(nullptr);  // owns none
    log.clear();
    m.Update();
    EXPECT_EQ(log, "BA");
    // ec is already gone, so only ea is left for this strat. It is the tail, and eb must end up
    // with no next.
    m.RemoveStratEffects(a);
    EXPECT_EQ(m.head, eb);
    EXPECT_EQ(eb->next, nullptr);
    m.Remove(eb);  // the only one
    EXPECT_EQ(m.head, nullptr);
    EXPECT_EQ(a->Heap()->GetFreeBytes(), freeBefore);  // storage back in the WAD heap
    m.RemoveAll();
    EXPECT_EQ(m.head, nullptr);
}

// A strat that locks a template into r1 and world word 5, copies it into
// r2, and unlocks it on frame 2 (world word 6 counts the frames).
const char kLockUnlock[] = R"(type T frame 16
  func r1, PTLockTemplate, r0
  mov r2, r1
  st world[#5], r1
  st world[#7], r1
  wait #1
  st world[#6], #1
  proc PTUnlockTemplate, r2
  wait #1000
type U frame 16
  wait #1000
spawn T at 0 0 0
spawn U at 0 0 0
)";

// Frame 1 locks the template and spreads its handle over r1, r2 and world words 5 and 7; frame 2
// unlocks it through r2. Unlocking destroys the effect, so a copy left in the caller's registers,
// another strat's or a world word would refer to something that is gone.
TEST_F(EffectMgr, AnUnlockedTemplateLeavesNoReferenceBehind) {
    StratWorld w;
    ASSERT_TRUE(w.Load(kLockUnlock)) << w.error;
    w.Start();
    CStrat* t = w.Find("T");
    w.Frame();
    const u32 h = w.World(5).u;
    ASSERT_NE(h, 0u);
    EXPECT_EQ(t->mFrame[1].u, h);
    EXPECT_EQ(w.Mgr().mEffectMgr->head, FromHandle<CStratEffect>(h));
    // Another strat holds it too.
    w.Find("U")->mFrame[3].u = h;
    w.Frame();
    EXPECT_EQ(w.World(6).i, 1);
    EXPECT_EQ(w.Mgr().mEffectMgr->head, nullptr);
    EXPECT_EQ(t->mFrame[1].u, 0u);
    EXPECT_EQ(t->mFrame[2].u, 0u);
    EXPECT_EQ(w.Find("U")->mFrame[3].u, 0u);
    EXPECT_EQ(w.World(5).u, 0u);
    EXPECT_EQ(w.World(7).u, 0u);
}

TEST_F(EffectMgr, AStratsEffectsGoWithItAndItsParticlesForgetIt) {
    StratWorld w;
    ASSERT_TRUE(w.Load(kTwoStrats)) << w.error;
    w.Start();
    CStrat* a = w.Find("A");
    mgr->PTReset(a);
    mgr->PTSetHoming(0.5f);
    CStratEffect* e = w.Mgr().mEffectMgr->NewParticleTemplate(a, mgr->builder);
    w.World(9).u = Handle(e);
    mgr->SpawnParticle(a, nullptr);
    w.Mgr().RemoveStrat(a, false);
    EXPECT_EQ(w.Mgr().mEffectMgr->head, nullptr);
    EXPECT_EQ(w.World(9).u, 0u);
    // The particle stays, with no owner: a strat reusing the slot is not
    // homed on.
    ASSERT_EQ(Live().size(), 1u);
    EXPECT_EQ(Live()[0]->strat, nullptr);
    // No velocity was set, so a change in x could only come from homing on the removed strat.
    const float x = Live()[0]->pos[0];
    mgr->UpdateParticles();
    EXPECT_EQ(Live()[0]->pos[0], x);
}

// ---- the particle store ----

using Particles = ParticleFixture;

// A particle is removed by the update that finds its life at 0, so life 3 goes 2, 1, 0 and is gone
// on the fourth. Fading or shrinking to nothing ends the life but leaves removal to the next
// update: alpha 20 goes 12, 4, 0 and is gone on the fourth; scale 1.0 goes 0.5, 0 and is gone on
// the third.
TEST_F(Particles, LifeColourRateAndAnimationRunOut) {
    struct Case {
        const char* what;
        void (*setup)(CParticleMgr&);
        int updatesToGo;  // updates after which the particle is gone
    };
    const Case cases[] = {
        {"life 3", [](CParticleMgr& m) { m.PTLife(3); }, 4},
        {"life 0", [](CParticleMgr& m) { m.PTLife(0); }, 1},
        {"colour rate -8 on alpha 20",
         [](CParticleMgr& m) {
             m.PTLife(kPtLifeForever);
             m.PTColour(128, 128, 128, 20);
             m.PTColourRate(0, 0, 0, -8);
         },
         4},
        {"scale rate to 0",
         [](CParticleMgr& m) {
             m.PTScale(1.0f);
             m.PTScaleRate(-0.5f);
         },
         3},
    };
    for (const Case& c : cases) {
        mgr->Reset();
        // Reset empties the store for the count; PTReset puts the builder back, so no case
        // inherits settings from the one before.
        mgr->PTReset(nullptr);
        c.setup(*mgr);
        mgr->SpawnParticlePosVel(nullptr, {0, 0, 0}, {0, 0, 0}, nullptr);
        for (int i = 1; i <= c.updatesToGo; ++i) {
            mgr->UpdateParticles();
            EXPECT_EQ(mgr->LiveCount(), i < c.updatesToGo ? 1 : 0) << c.what << " after " << i;
        }
    }
    // The colour steps.
    mgr->Reset();
    mgr->PTReset(nullptr);
    mgr->PTColour(128, 128, 128, 20);
    mgr->PTColourRate(0, 0, 0, -8);
    mgr->SpawnParticlePosVel(nullptr, {0, 0, 0}, {0, 0, 0}, nullptr);
    std::vector<int> alphas;
    for (int i = 0; i < 3; ++i) {
        mgr->UpdateParticles();
        alphas.push_back(Live()[0]->colour[3]);
    }
    // The last step, 4 - 8, is held at 0 instead of wrapping to 252.
    EXPECT_EQ(alphas, (std::vector<int>{12, 4, 0}));
    EXPECT_EQ(Live()[0]->life, 0);
    // Forever never ages.
    mgr->Reset();
    mgr->PTLife(kPtLifeForever);
    // No PTReset comes before this, so the fade of -8 is cancelled here; it would otherwise end
    // the particle.
    mgr->PTColourRate(0, 0, 0, 0);
    mgr->SpawnParticlePosVel(nullptr, {0, 0, 0}, {0, 0, 0}, nullptr);
    for (int i = 0; i < 100; ++i) mgr->UpdateParticles();
    EXPECT_EQ(Live()[0]->life, kPtLifeForever);
}

// Speed 1.0 is 256 in fixed point, one whole frame an update, hence the shift by 8.
// PT_NO_RANDOM_FRAME makes the start frame 0, so the first update gives 1. Looping wraps from 3 to
// 0, while holding stays on 3 and sets the speed to 0.
TEST_F(Particles, AnimationLoopsOrHolds) {
    for (bool hold : {false, true}) {
        mgr->Reset();
        mgr->PTReset(nullptr);
        mgr->PTLife(kPtLifeForever);
        mgr->PTAnimation(nullptr, 4, 1.0f);
        mgr->PTFlags(PT_NO_RANDOM_FRAME | (hold ? u32(PT_ANIM_HOLD) : 0u));
        mgr->SpawnParticlePosVel(nullptr, {0, 0, 0}, {0, 0, 0}, nullptr);
        std::vector<int> frames;
        for (int i = 0; i < 5; ++i) {
            mgr->UpdateParticles();
            frames.push_back(Live()[0]->frame >> 8);
        }
        EXPECT_EQ(frames, hold ? std::vector<int>({1, 2, 3, 3, 3}) : std::vector<int>({1, 2, 3, 0, 1}));
        EXPECT_EQ(Live()[0]->animSpeed, hold ? 0 : 256);
    }
}

// An update moves by the old velocity, then adds gravity, then damps: (2, 0, 0) takes x to 2 and
// becomes (2, -1, 0) * 0.5 = (1, -0.5, 0). Damping before gravity would give y -1. The next update
// reaches (3, -0.5, 0).
TEST_F(Particles, MovementGravityDampingAndStill) {
    mgr->PTReset(nullptr);
    mgr->PTGravity(0, -1, 0);
    mgr->PTVelDamping(0.5f);
    mgr->PTLife(100);
    mgr->SpawnParticlePosVel(nullptr, {0, 0, 0}, {2, 0, 0}, nullptr);
    CStratParticle* p = Live()[0];
    EXPECT_TRUE(p->flags & PT_MOVING);
    mgr->UpdateParticles();
    EXPECT_EQ(p->pos[0], 2.0f);  // the old velocity
    EXPECT_EQ(p->vel.x, 1.0f);
    EXPECT_EQ(p->vel.y, -0.5f);
    mgr->UpdateParticles();
    EXPECT_EQ(p->pos[0], 3.0f);
    EXPECT_EQ(p->pos[1], -0.5f);

    mgr->Reset();
    mgr->PTReset(nullptr);
    // PT_STILL keeps PT_MOVING from being set despite the velocity, and PT_PRESTEP adds one step
    // at spawn: x is 1 before the first update and 2 after it.
    mgr->PTFlags(PT_STILL | PT_PRESTEP);
    mgr->SpawnParticlePosVel(nullptr, {0, 0, 0}, {1, 0, 0}, nullptr);
    p = Live()[0];
    EXPECT_FALSE(p->flags & PT_MOVING);
    EXPECT_EQ(p->pos[0], 1.0f);  // the step at spawn
    mgr->UpdateParticles();
    EXPECT_EQ(p->pos[0], 2.0f);  // still moves
}

// A refused spawn still draws one number from rand, so the sequence moves on even when nothing is
// spawned. To check it, the test seeds again, throws one number away and expects the next to equal
// the one drawn after the refused spawn.
TEST_F(Particles, TheStoreRefusesThe8193rdAfterOneRandomNumber) {
    mgr->PTReset(nullptr);
    for (int i = 0; i < CParticleMgr::kParticleCount; ++i)
        mgr->SpawnParticlePosVel(nullptr, {0, 0, 0}, {0, 0, 0}, nullptr);
    EXPECT_EQ(mgr->LiveCount(), CParticleMgr::kParticleCount);
    EXPECT_EQ(mgr->freeList, nullptr);
    std::srand(77);
    mgr->SpawnParticlePosVel(nullptr, {0, 0, 0}, {0, 0, 0}, nullptr);
    const int after = std::rand();
    std::srand(77);
    std::rand();
    EXPECT_EQ(after, std::rand());
    EXPECT_EQ(mgr->LiveCount(), CParticleMgr::kParticleCount);
}

TEST_F(Particles, BuilderRangesAndFlags) {
    mgr->PTReset(nullptr);
    EXPECT_EQ(mgr->builder.life, 15);
    EXPECT_EQ(mgr->builder.scale, 1.0f);
    mgr->PTOffset(5, 0, -5);
    // The two ends may come in either order: the smaller becomes the offset and the difference the
    // range. x from 5 to -5 gives -5 and 10, and z from -5 to 5 gives the same.
    mgr->PTOffsetRange(-5, 0, 5);
    EXPECT_EQ(mgr->builder.offset.x, -5.0f);
    EXPECT_EQ(mgr->builder.offset.z, -5.0f);
    EXPECT_EQ(mgr->builder.offsetRange.x, 10.0f);
    EXPECT_EQ(mgr->builder.offsetRange.y, 0.0f);
    EXPECT_EQ(mgr->builder.offsetRange.z, 10.0f);
    EXPECT_TRUE(mgr->builder.flags & PT_OFFSET_RANGE);
    mgr->PTColour(10, 20, 30, 40);
    // An end equal to the base leaves nothing to vary, so the flag stays clear. Unlike offset
    // ranges, colour ranges keep their sign: 0 - 10 is -10.
    mgr->PTColourRange(10, 20, 30, 40);
    EXPECT_FALSE(mgr->builder.flags & PT_COLOUR_RANGE);
    mgr->PTColourRange(0, 20, 30, 40);
    EXPECT_TRUE(mgr->builder.flags & PT_COLOUR_RANGE);
    EXPECT_EQ(mgr->builder.colourRange[0], -10);
    mgr->PTGravity(0, 0, 0);
    EXPECT_FALSE(mgr->builder.flags & PT_GRAVITY);
    mgr->PTLife(20);
    // The argument is the other end, not a width: 20 and 5 give a base of 5 and a range of 15.
    mgr->PTLifeRange(5);
    EXPECT_EQ(mgr->builder.life, 5);
    EXPECT_EQ(mgr->builder.lifeRange, 15);

    // Offsets land inside their ranges around the strat.
    StratWorld w;
    ASSERT_TRUE(w.Load(kTwoStrats)) << w.error;
    w.Start();
    CStrat* a = w.Find("A");  // at (1, 2, 3)
    mgr->PTColour(1, 2, 3, 4);
    // Offsets run over [-5, 5) from the strat at (1, 2, 3), so x lies in [-4, 6) and z in [-2, 8),
    // while y stays at 2.
    for (int i = 0; i < 200; ++i) mgr->SpawnParticle(a, nullptr);
    for (CStratParticle* p : Live()) {
        EXPECT_GE(p->pos[0], -4.0f);
        EXPECT_LT(p->pos[0], 6.0f);
        EXPECT_EQ(p->pos[1], 2.0f);
        EXPECT_GE(p->pos[2], -2.0f);
        EXPECT_LT(p->pos[2], 8.0f);
        EXPECT_GE(p->life, 5);
        EXPECT_LT(p->life, 20);
        EXPECT_EQ(p->wad, w.Wad());
        EXPECT_TRUE(p->flags & PT_BLEND_1);  // completed at spawn
    }
}

TEST_F(Particles, RemovalByWadLeavesOtherWadsInTheSameList) {
    StratWorld one;
    ASSERT_TRUE(one.Load(kTwoStrats)) << one.error;
    one.Start();
    CStrat* a = one.Find("A");
    StratWorld two;
    ASSERT_TRUE(two.Load(kTwoStrats)) << two.error;
    two.Start();
    CStrat* b = two.Find("A");
    mgr->PTReset(nullptr);
    // Even turns spawn from b and odd ones from a, so the two WADs' particles are mixed in one
    // list and removal has to relink around those that stay.
    for (int i = 0; i < 6; ++i) mgr->SpawnParticle(i % 2 ? a : b, nullptr);
    const int list = CParticleMgr::ListIndex(nullptr, Live()[0]->flags);
    mgr->RemoveParticlesFromWad(one.Wad());
    ASSERT_EQ(mgr->LiveCount(), 3);
    for (CStratParticle* p = mgr->lists[list]; p; p = p->next) EXPECT_EQ(p->wad, two.Wad());
    mgr->RemoveStratParticles(b);
    EXPECT_EQ(mgr->LiveCount(), 0);
    // Every particle is free again.
    int free = 0;
    // Walks the free list itself, since a particle lost during the removals would not show in
    // LiveCount.
    for (CStratParticle* p = mgr->freeList; p; p = p->next) ++free;
    EXPECT_EQ(free, CParticleMgr::kParticleCount);
}

TEST_F(Particles, AStoppedSectionTakesItsStratsParticlesAndEffects) {
    StratWorld other;
    ASSERT_TRUE(other.Load(kTwoStrats)) << other.error;
    other.Start();
    StratWorld w;  // the game's strat manager now
    ASSERT_TRUE(w.Load(kTwoStrats)) << w.error;
    w.Start();
    CStrat* a = w.Find("A");
    mgr->PTReset(nullptr);
    // One particle from each WAD, so the count after the release shows that it takes particles by
    // WAD and does not empty the store.
    mgr->SpawnParticle(a, nullptr);
    mgr->SpawnParticle(other.Find("A"), nullptr);
    w.World(4).u = Handle(w.Mgr().mEffectMgr->NewParticleTemplate(a, mgr->builder));
    CDialogBox* box = GameData.mDialogBox;
    GameData.mDialogBox = nullptr;
    HubStreamServices().ReleaseStratWad(w.Wad());
    GameData.mDialogBox = box;
    EXPECT_EQ(w.Mgr().First(), nullptr);
    EXPECT_EQ(w.Mgr().mEffectMgr->head, nullptr);
    EXPECT_EQ(w.World(4).u, 0u);
    ASSERT_EQ(mgr->LiveCount(), 1);
    EXPECT_EQ(Live()[0]->wad, other.Wad());
}

// ---- the commands ----

using ParticleCommands = ParticleFixture;

// The builder's fields are narrower than the arguments and keep only the low bits. In a byte, 300
// gives 44 and 260 gives 4; in a signed byte, 65535 gives -1 and 384 gives -128. In sixteen bits,
// life 70000 gives 4464, angle -1.0 gives 65535 and the signed rate 40000 gives -25536.
TEST_F(ParticleCommands, ArgumentsAreCutToTheirFields) {
    StratWorld w;
    ASSERT_TRUE(w.Load(R"(type T frame 16
  proc PTReset, r0
  mov r1, #300
  mov r2, #2
  mov r3, #3
  mov r4, #260
  proc PTColour, r1
  mov r1, #70000
  proc PTLife, r1
  fmov r1, #-1.0
  proc PTAngle, r1
  mov r1, #40000
  itof r1, r1
  proc PTAngleRate, r1
  mov r1, #-8
  mov r2, #0
  mov r3, #65535
  mov r4, #384
  proc PTColourRate, r1
  func r5, PTLockTemplate, r0
  mov r1, #99
  proc PTLife, r1
  proc SpawnParticle, r5
  mov r6, #0
  proc SpawnParticle, r6
  proc PTSpawnParticle, r0
  proc PTGetTemplate, r5
  wait #1000
spawn T at 0 0 0
)")) << w.error;
    w.Start();
    w.Frame();
    const CParticleTemplateData& d = static_cast<CParticleTemplate*>(w.Mgr().mEffectMgr->head)->data;
    EXPECT_EQ(d.colour[0], 44);
    EXPECT_EQ(d.colour[3], 4);
    EXPECT_EQ(d.life, 4464);
    EXPECT_EQ(d.angle, 65535);
    EXPECT_EQ(d.angleRate, -25536);
    EXPECT_EQ(d.colourRate[0], -8);
    EXPECT_EQ(d.colourRate[2], -1);
    EXPECT_EQ(d.colourRate[3], -128);
    // The locked template spawned with its own life, the null handle
    // nothing, the builder with its later change.
    std::vector<int> lives;
    // Frame does not age particles, so the lives are still as spawned. They are sorted because
    // Live promises no spawn order.
    for (CStratParticle* p : Live()) lives.push_back(p->life);
    std::sort(lives.begin(), lives.end());
    EXPECT_EQ(lives, (std::vector<int>{99, 4464}));
    // Getting the template brings its settings back into the builder.
    EXPECT_EQ(mgr->builder.life, 4464);
    EXPECT_EQ(mgr->builder.strat, w.Find("T"));
}

// Unlocking r5 also clears its copy r6, so the second unlock and SpawnParticle get a null handle
// and do nothing. T's two spawns and U's one make 3; after the wait KillMyParticles removes only
// the caller's two.
TEST_F(ParticleCommands, KillMyParticlesAndStaleHandles) {
    StratWorld w;
    ASSERT_TRUE(w.Load(R"(type T frame 16
  proc PTReset, r0
  proc PTSpawnParticle, r0
  proc PTSpawnParticle, r0
  func r5, PTLockTemplate, r0
  mov r6, r5
  proc PTUnlockTemplate, r5
  proc PTUnlockTemplate, r6
  proc SpawnParticle, r6
  st world[#1], r6
  wait #1
  proc KillMyParticles, r0
  wait #1000
type U frame 16
  proc PTSpawnParticle, r0
  wait #1000
spawn T at 0 0 0
spawn U at 0 0 0
)")) << w.error;
    w.Start();
    w.Frame();
    EXPECT_EQ(mgr->LiveCount(), 3);
    EXPECT_EQ(w.World(1).u, 0u);
    EXPECT_EQ(w.Mgr().mEffectMgr->head, nullptr);
    w.Frame();
    ASSERT_EQ(mgr->LiveCount(), 1);
    // U spawns from the same builder that T has reset, yet the particle belongs to U: the owner is
    // the strat that runs the command.
    EXPECT_EQ(Live()[0]->strat, w.Find("U"));
}

}  // namespace

}  // namespace stratparticle_test
