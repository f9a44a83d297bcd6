// Model clouds: spawning, the per-frame rules, the commands and drawing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <algorithm>
#include <vector>

#include "ModelCloud.h"
#include "Ps2/models.h"
#include "dynamicmemorymanager.h"
#include "renderfixture.h"
#include "StratParticle.h"
#include "gamedata.h"
#include "strateffect.h"
#include "stratfixture.h"

using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

namespace modelcloud_test {
namespace {

// The type only waits, so for the few frames a test runs the script changes nothing by itself. The
// spawn point 1 2 3 is what the default cloud centre is later compared with.
const char kOne[] = "type A frame 16\n wait #1000\nspawn A at 1 2 3\n";

// A world with one strat and a cloud of its own.
struct CloudWorld {
    // Declared first because the constructor body loads and starts it before it can find the strat
    // and create the cloud. The other two members are plain pointers to objects reached through
    // this world.
    StratWorld w;
    CStrat* s = nullptr;
    CModelCloud* c = nullptr;
    CloudWorld() {
        EXPECT_TRUE(w.Load(kOne)) << w.error;
        w.Start();
        s = w.Find("A");
        c = w.Mgr().mEffectMgr->NewModelCloud(s);
    }
    // Takes the value returned by Spawn, which is the slot index plus one, so 41 reads parts[40].
    // Passing 0, the answer of a refused spawn, would index before the array.
    CModelCloud::part& Part(int spawned) { return c->parts[spawned - 1]; }
    Vec4f Pos(int spawned) { return Part(spawned).matrix.GetRow(3); }
};

TEST(ModelCloud, DefaultsAndTheStoreOf128) {
    CloudWorld cw;
    CModelCloud& c = *cw.c;
    EXPECT_STREQ(c.GetName(), "ModelCloud");
    EXPECT_EQ(c.flags, u32(MC_UPDATE_LIGHTS));
    EXPECT_EQ(c.box[0], 0.0f);
    EXPECT_EQ(c.box[2], 0.0f);
    EXPECT_EQ(c.Centre().x, 1.0f);
    EXPECT_EQ(c.Centre().z, 3.0f);
    for (int i = 1; i <= 128; ++i) ASSERT_EQ(c.Spawn(), i);
    // Seeding twice with the same value gives the number the generator must produce next. If the
    // refused spawn had consumed one, the later std::rand() would no longer match r0.
    std::srand(7);
    const int r0 = std::rand();
    std::srand(7);
    EXPECT_EQ(c.Spawn(Vec4f(0, 0, 0, 1)), 0);
    EXPECT_EQ(std::rand(), r0) << "a refused spawn draws no numbers";
    // One part dies (life 1): the next spawn answers its index + 1.
    c.parts[40].life = 1;
    cw.w.Frame();
    EXPECT_EQ(c.numActive, 127u);
    EXPECT_EQ(c.Spawn(), 41);
}

TEST(ModelCloud, SpawnPicks) {
    CloudWorld cw;
    CModelCloud& c = *cw.c;
    // Giving the base and the range end the same value leaves the random pick no room, so the
    // scale can be compared exactly. Life keeps a real interval, 10 to 20, and is checked by
    // bounds.
    c.spScale = c.spScaleRange = Vec4f(2, 1, 1, 2);
    c.spMaxAge = 10;
    c.spMaxAgeRange = 20;
    c.fadeOutRate = 4.0f;
    for (int i = 0; i < 50; ++i) {
        const int n = c.Spawn(Vec4f(5, 6, 7, 1));
        const CModelCloud::part& p = c.parts[n - 1];
        EXPECT_EQ(p.scale.x, 2.0f);
        EXPECT_EQ(p.scale.w, 2.0f);
        EXPECT_GE(p.life, 10u);
        EXPECT_LE(p.life, 20u);
        // Alpha 128 fading by 4 needs 32 frames, but no part here lives longer than 20, so the
        // minimum comes out as the life itself: the fade must fit into the lifetime.
        EXPECT_EQ(p.fadeOutFrames, std::min(p.life, 32u));  // alpha 128 at rate 4
        EXPECT_EQ(p.matrix.GetRow(3).x, 5.0f);
    }
    // A maximum age of 0 lives 2^32 - 1 frames.
    c.spMaxAge = c.spMaxAgeRange = 0;
    c.fadeOutRate = 0.0f;
    const int n = c.Spawn();
    cw.w.Frame();
    EXPECT_EQ(c.parts[n - 1].life, 0xFFFFFFFFu);
}

TEST(ModelCloud, BoxWrapAndBounce) {
    // The x values are offsets from the cloud centre. The box reaches 10 each way, so wrapping
    // moves a part by the full width of 20: 10.5 becomes -9.5. A bouncing part goes from 9.5 at
    // speed 1 to 10.5, is put back on the wall at 10, and returns at 0.995 of its speed.
    struct Case {
        u32 flag;
        float fadeIn;
        float x, vx, alpha;
    } cases[] = {
        {MC_BOX_WRAP, 1.0f, -9.5f, 0.0f, 1.0f},  // to 0, then faded in by 1
        {MC_BOX_WRAP, 0.0f, -9.5f, 0.0f, 128.0f},
        {MC_BOX_BOUNCE, 0.0f, 10.0f, -0.995f, 128.0f},
    };
    for (const Case& k : cases) {
        // A fresh world for each case keeps flags and live parts of one case out of the next.
        CloudWorld cw;
        CModelCloud& c = *cw.c;
        c.box[0] = c.box[1] = c.box[2] = 10.0f;
        c.flags |= k.flag;
        c.fadeInRate = k.fadeIn;
        c.fadeMax = 128.0f;
        c.spVel = c.spVelRange = Vec4f(k.flag == MC_BOX_BOUNCE ? 1.0f : 0.0f, 0, 0, 0);
        const Vec4f centre = c.Centre();
        const int n = c.Spawn(centre + Vec4f(k.flag == MC_BOX_BOUNCE ? 9.5f : 10.5f, 0, 0, 0));
        cw.w.Frame();
        EXPECT_FLOAT_EQ(cw.Pos(n).x - centre.x, k.x) << k.flag;
        EXPECT_FLOAT_EQ(cw.Part(n).vel.x, k.vx) << k.flag;
        EXPECT_EQ(cw.Part(n).colour.w, k.alpha) << k.flag;
    }
}

TEST(ModelCloud, FadingScaleDelayAndDeath) {
    CloudWorld cw;
    CModelCloud& c = *cw.c;
    // Fading out from 10 at 4: 6, 2, then freed in the third step.
    c.fadeOutRate = 4.0f;
    c.spColour = c.spColourRange = Vec4f(128, 128, 128, 10);
    const int n = c.Spawn();
    // Alpha 10 at rate 4 is 2.5 frames, cut down to 2.
    EXPECT_EQ(cw.Part(n).fadeOutFrames, 2u);
    // A fade window longer than the remaining life makes the fade start with the first update.
    // Life 50 rules out death by age within three frames, so the part can only be freed by its
    // alpha running out.
    cw.Part(n).fadeOutFrames = 100;
    cw.Part(n).life = 50;
    std::vector<float> alphas;
    for (int i = 0; i < 3; ++i) {
        cw.w.Frame();
        alphas.push_back(cw.Part(n).colour.w);
    }
    EXPECT_EQ(alphas[0], 6.0f);
    EXPECT_EQ(alphas[1], 2.0f);
    EXPECT_EQ(c.activeParts, nullptr);
    EXPECT_EQ(c.numActive, 0u);

    // Scale grows from the fifth update after spawn.
    c.fadeOutRate = 0.0f;
    // The rate is added once per update when the delay is over. With a delay of 5, updates 1 to 4
    // leave the scale alone and updates 5 and 6 each add 0.1.
    c.scaleRate = Vec4f(0.1f, 0.1f, 0.1f, 0.1f);
    c.scaleRateDelay = 5;
    const int m = c.Spawn();
    for (int i = 1; i <= 6; ++i) {
        cw.w.Frame();
        EXPECT_EQ(cw.Part(m).scale.x > 1.0f, i >= 5) << "update " << i;
    }
    // A shrinking part dies when a component reaches 0.
    c.scaleRate = Vec4f(-0.6f, 0, 0, 0);
    c.scaleRateDelay = 0;
    // Holds the older part out of the shrinking. It has grown to about 1.2, so two steps of -0.6
    // would bring it to about 0 as well, and the count could not show that only the new part died.
    cw.Part(m).scaleDelay = 1000;
    const int k = c.Spawn();
    cw.w.Frame();
    EXPECT_EQ(c.numActive, 2u);
    cw.w.Frame();
    EXPECT_EQ(cw.Part(k).life, 0u);
    EXPECT_EQ(c.numActive, 1u);
}

TEST(ModelCloud, HomingSphereAndSuspension) {
    CloudWorld cw;
    CModelCloud& c = *cw.c;
    c.flags |= MC_HOMING;
    c.homingRateXZ = c.homingRateY = 0.5f;
    const Vec4f centre = c.Centre();
    // The part sits 4 units along +x from the centre, so a pull of 0.5 towards the centre shows as
    // a velocity of -0.5 on x after one update.
    const int a = c.Spawn(centre + Vec4f(4, 0, 0, 0));
    cw.w.Frame();
    EXPECT_FLOAT_EQ(cw.Part(a).vel.x, -0.5f);  // towards the cloud centre
    // With a sphere only the parts inside it home, towards its centre.
    c.sphereCentre = centre + Vec4f(0, 0, 10, 0);
    c.sphereRadius = 2.0f;
    // This part is 1 unit from the sphere centre, inside the radius of 2, and is pulled back along
    // z. The first part is more than 10 units away, so its x velocity must stay at -0.5 instead of
    // growing.
    const int b = c.Spawn(centre + Vec4f(0, 0, 11, 0));
    cw.w.Frame();
    EXPECT_FLOAT_EQ(cw.Part(a).vel.x, -0.5f);
    EXPECT_FLOAT_EQ(cw.Part(b).vel.z, -0.5f);
    EXPECT_EQ(c.numInsideSphere, 1u);
    // A suspended owner freezes the cloud, counters included.
    cw.s->mStratFlags |= CStrat::kSuspended;
    const Vec4f before = cw.Pos(a);
    // 77 is a marker that cannot be the real count, since two parts were spawned. It survives only
    // if Update leaves before touching the counters. The first part still has a velocity, so an
    // unchanged position shows that movement stopped too.
    c.numActive = 77;
    c.Update();
    EXPECT_EQ(c.numActive, 77u);
    EXPECT_EQ(cw.Pos(a).x, before.x);
}

TEST(ModelCloud, EmittersSnapshotTheirTemplate) {
    auto owned = std::make_unique<CParticleMgr>();
    CParticleMgr& pm = *owned;
    // The manager is reached through a global, so the old pointer is kept and put back at the end.
    // The inner block makes the cloud world go away first, while the global still points at the
    // local manager.
    CParticleMgr* saved = GameData.mParticleMgr;
    GameData.mParticleMgr = &pm;
    {
        CloudWorld cw;
        CModelCloud& c = *cw.c;
        // The builder calls fill pm.builder, and the template is made from it, so the order
        // matters: reset, set the life to 7, then create the template.
        pm.PTReset(cw.s);
        pm.PTLife(7);
        CParticleTemplate* t = cw.w.Mgr().mEffectMgr->NewParticleTemplate(cw.s, pm.builder);
        c.SetParticleDeathTemplate(t, 1.0f, 0.0f);
        c.SetParticleTrailTemplate(t, 0.0f, 0.0f);
        EXPECT_TRUE(c.flags & MC_DEATH_PARTICLES);
        t->data.life = 99;  // later changes do not reach the cloud
        // A maximum age of 1 makes the part die in the first update. With the trail values at 0,
        // the death is what accounts for the single live particle.
        c.spMaxAge = c.spMaxAgeRange = 1;
        c.Spawn();
        cw.w.Frame();
        ASSERT_EQ(pm.LiveCount(), 1);
        bool found = false;
        // Walks the linked lists for the spawned particle. Comparing with <= 7 allows for it
        // having aged already, and still tells the copied life of 7 from the later 99.
        for (CStratParticle* l : pm.lists)
            for (CStratParticle* p = l; p; p = p->next) found = found || p->life <= 7;
        EXPECT_TRUE(found);
    }
    GameData.mParticleMgr = saved;
}

TEST(ModelCloud, CommandsWriteTheirFieldsAndIgnoreBadHandles) {
    StratWorld w;
    // The script covers valid calls through r2 and calls through r7, which holds a number that is
    // no cloud handle. r8 starts at 99 so that the 0 expected later proves the query wrote a
    // result. The spawn counts are 0, -2 and 3, of which only the last may add parts.
    ASSERT_TRUE(w.Load(R"(type T frame 16
  mov r1, #0
  func r2, NewModelCloud, r1
  mov r3, #1048584
  proc ModelCloudSetFlags, r2
  proc ModelCloudSetFlags, r2
  fmov r3, #1.0
  fmov r4, #3.0
  fmov r5, #2.0
  proc ModelCloudSpScale, r2
  fmov r3, #1024.0
  fmov r4, #1024.0
  fmov r5, #0.0
  proc ModelCloudSpRot, r2
  mov r3, #0
  proc ModelCloudSpawnN, r2
  mov r3, #-2
  proc ModelCloudSpawnN, r2
  mov r3, #3
  proc ModelCloudSpawnN, r2
  fmov r3, #5.0
  proc ModelCloudSetWobble, r2
  mov r7, #12345
  mov r8, #99
  proc ModelCloudSpawn, r7
  proc ModelCloudSetFlags, r7
  func r8, ModelCloudGetNumberActive, r7
  wait #1
  func r6, ModelCloudGetNumberActive, r2
  wait #1000
spawn T at 0 0 0
)")) << w.error;
    w.Start();
    w.Frames(3);
    CStrat* t = w.Find("T");
    // mFrame[n] is the script's register rn, so r2 holds the handle returned by NewModelCloud.
    auto* c = FromHandle<CModelCloud>(t->mFrame[2].u);
    ASSERT_NE(c, nullptr);
    // Two identical ModelCloudSetFlags calls, and one through the bad handle, must leave the same
    // flags a new cloud starts with.
    EXPECT_EQ(c->flags, u32(MC_UPDATE_LIGHTS));
    EXPECT_EQ(c->groundObject, nullptr);
    // The script passed 1, 3 and 2, and w ends up as the largest of them. The command fills the
    // range end as well, so later spawns get a fixed scale.
    EXPECT_EQ(c->spScale.w, 3.0f);
    EXPECT_EQ(c->spScaleRange.y, 3.0f);
    // 1024 script units are a quarter turn, which makes 4096 a full one. The entry at index 1
    // comes out with the opposite sign.
    EXPECT_EQ(c->spRot[0], MathLib::gPI / 2);
    EXPECT_EQ(c->spRotRange[1], -MathLib::gPI / 2);
    // The script value is divided by 1000: 5.0 is stored as 0.005.
    EXPECT_FLOAT_EQ(c->wobble, 0.005f);
    EXPECT_EQ(t->mFrame[6].u, 3u);
    EXPECT_EQ(t->mFrame[8].u, 0u);
    // Removing the cloud clears the script's handle.
    w.Mgr().mEffectMgr->Remove(c);
    EXPECT_EQ(t->mFrame[2].u, 0u);
}

// ---- drawing ----

using render_test::ChainTag;

using render_test::Calls;
using render_test::Word;

// Walks the chain from the given position up to the current write position, so the count covers
// only what was emitted since the caller saved that position.
size_t CountTags(const TRenderer* r, const u8* from, u32 id) {
    size_t n = 0;
    for (const ChainTag& t : render_test::WalkChain(from, r->mPacket.mWrite)) n += t.id == id;
    return n;
}

// A cloud of a one-record model with the camera at the origin looking down +z.
struct DrawWorld : CloudWorld {
    model* md = nullptr;
    material* mat = nullptr;
    explicit DrawWorld(u8 program) {
        md = model::Create(s->Heap(), 1, 0);
        mat = static_cast<material*>(s->Heap()->Allocate(sizeof(material), false));
        // Clearing first matters because only bytes 0 and 3 of the colour are set below. The draw
        // test expects 0x44000011, with zeros in the two bytes between.
        std::memset(static_cast<void*>(mat), 0, sizeof *mat);
        mat->mColour[0] = 0x11;
        mat->mColour[3] = 0x44;
        md->mSphere = Vec4f(0, 0, 0, 1.0f);
        TMaterialRecord& rec = md->Begin()[0];
        rec.mMaterial = ToAddr(mat);
        rec.mChain = 0x1230;
        rec.mProgram = program;
        c->SetModel(md);
        // Moves the cloud from the strat's position to 10 units in front of the camera.
        c->SetCentre(Vec4f(0, 0, 10, 1));
    }
};

TEST(ModelCloudDraw, PartsCullClipFogAndDeferToTheParticlePass) {
    ps2::testing::OnEE([] {
        TRenderer* r = render_test::StartRenderer();
        DrawWorld dw(0x18);
        CModelCloud& c = *dw.c;
        c.spColour = c.spColourRange = Vec4f(10, 20, 30, 200);
        c.Spawn(Vec4f(0, 0, 10, 1));   // inside: entry 0x18
        c.Spawn(Vec4f(0, 0, -10, 1));  // behind the camera
        // Affects only the next spawn, as scale is picked when a part is created. The model's
        // radius of 1 becomes 100, enough to reach past the view on all sides.
        c.spScale = c.spScaleRange = Vec4f(100, 100, 100, 100);
        c.Spawn(Vec4f(0, 0, 10, 1));  // crosses the outer cone
        r->DrawBegin();
        GameData.mView->Begin(r);
        const u8* from = r->mPacket.mWrite;
        dw.c->baseObj->Draw(r);
        std::vector<ChainTag> calls = Calls(r, from);
        ASSERT_EQ(calls.size(), 2u);
        // Newest part first: the big one clips.
        EXPECT_EQ(calls[0].vif[0], 0x15000000u | (0x18 + 2));
        EXPECT_EQ(calls[1].vif[0], 0x15000018u);
        EXPECT_EQ(calls[1].vif[1], 0x6E024000u);
        // The part colour is packed one byte per channel with red lowest: 10, 20, 30 and 200 give
        // 0xC81E140A.
        EXPECT_EQ(Word(calls[1], 0), 10u | 20u << 8 | 30u << 16 | 200u << 24);
        EXPECT_EQ(Word(calls[1], 1), 0x44000011u);
        EXPECT_EQ(Word(calls[1], 2), 0u);
        EXPECT_EQ(calls[1].addr, 0x1230u);
        // A lit record references the drawable's lighting block with each part.
        EXPECT_EQ(CountTags(r, from, 3), 2u);
        EXPECT_EQ(r->mAlphaMode, 0);

        // Deferred: nothing in the object pass, once in the particle pass,
        // before the particles, with fog 0.5 halving alpha.
        c.flags |= MC_DEFERRED;
        c.sphereCentre = Vec4f(0, 0, 10, 1);  // the fog distance is measured to it
        // Every entry is 0.5, so the result does not depend on which one the distance selects:
        // alpha 200 becomes 100.
        float fog[256];
        std::fill(std::begin(fog), std::end(fog), 0.5f);
        float* savedFog = r->mQuickFog;
        r->mQuickFog = fog;
        from = r->mPacket.mWrite;
        dw.c->baseObj->Draw(r);
        // The object pass must only register the cloud in the deferred count and write nothing to
        // the packet.
        EXPECT_EQ(r->mPacket.mWrite, from);
        EXPECT_EQ(CModelCloud::NumDefered, 1);
        auto pm = std::make_unique<CParticleMgr>();  // too big for the stack
        CParticleMgr* savedPm = GameData.mParticleMgr;
        GameData.mParticleMgr = pm.get();
        pm->PTReset(nullptr);
        pm->SpawnParticlePosVel(nullptr, {0, 0, 10}, {0, 0, 0}, nullptr);
        r->DrawParticleSystems();
        GameData.mParticleMgr = savedPm;
        calls = Calls(r, from);
        ASSERT_EQ(calls.size(), 2u);
        // The particles' program starts after the clouds' calls.
        const u32 particleCall = 0x15000028;
        // Starts at the write position as the value for "not found". If the scan misses, the later
        // check that at lies before mWrite fails.
        const u8* at = r->mPacket.mWrite;
        for (const u8* q = from; q < r->mPacket.mWrite; q += 4)
            if (std::memcmp(q, &particleCall, 4) == 0) {
                at = q;
                break;
            }
        EXPECT_LT(calls[1].data, at);
        EXPECT_LT(at, r->mPacket.mWrite);
        EXPECT_EQ(Word(calls[1], 0) >> 24, 100u);
        EXPECT_EQ(CModelCloud::NumDefered, 0);
        // Drawing the deferred clouds also empties their list, so a second particle pass must not
        // draw them again.
        const u8* again = r->mPacket.mWrite;
        r->DrawParticleSystems();
        EXPECT_EQ(Calls(r, again).size(), 0u);
        r->mQuickFog = savedFog;
        // Drops the output of the particle passes before the frame is closed. The open tag is
        // cleared with it, since it could point into the dropped stretch.
        r->mPacket.mWrite = const_cast<u8*>(from);
        r->mPacket.mOpenTag = nullptr;
        r->DrawEnd();
    });
}

TEST(ModelCloudDraw, SecondPassAndUnlitRecords) {
    ps2::testing::OnEE([] {
        TRenderer* r = render_test::StartRenderer();
        DrawWorld dw(0x20);
        CModelCloud& c = *dw.c;
        c.flags |= MC_SECOND_PASS | 0x10000;  // blend index 1
        c.Spawn(Vec4f(0, 0, 10, 1));
        c.spColour = c.spColourRange = Vec4f(1, 1, 1, 256);  // alpha 256 is 0: not drawn
        c.Spawn(Vec4f(0, 0, 10, 1));
        r->DrawBegin();
        GameData.mView->Begin(r);
        const u8* from = r->mPacket.mWrite;
        c.DrawParts(r);
        const std::vector<ChainTag> calls = Calls(r, from);
        // Both calls belong to the first part: its normal draw, then the second pass through
        // another program entry. The part with alpha 256 adds none, because 256 does not fit a
        // byte and leaves 0.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].vif[0], 0x15000020u);
        EXPECT_EQ(calls[1].vif[0], 0x1500006Au);
        EXPECT_EQ(CountTags(r, from, 3), 0u);
        // The no-model and no-part cases emit nothing at all.
        const u8* mark = r->mPacket.mWrite;
        c.activeParts = nullptr;
        c.DrawParts(r);
        EXPECT_EQ(r->mPacket.mWrite, mark);
        r->mPacket.mWrite = const_cast<u8*>(from);
        r->mPacket.mOpenTag = nullptr;
        r->DrawEnd();
    });
}

}  // namespace

}  // namespace modelcloud_test
