// The animated prop "animatable", "CVisiAnimTest", "LocatorTest" and the
// locator lookups, created from attribute packets as level files create
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MG/animblend/animatable.h"
#include "MG/animblend/animblend.h"
#include "MG/animblend/animtracks.h"
#include "MG/animblend/locator.h"
#include "MG/animblend/visiAnimTest.h"
#include "MG/error/fatalerror.h"
#include "MG/event/gevent.h"
#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "anim_fixtures.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "mklevel.h"
#include "plugin/lodatomic/vplodatm.h"
#include "ps2/testing/log.h"
#include "resource_load.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace animprops_test {
namespace {

using namespace VXS;
using namespace VXS::MG;
using namespace anim_fixtures;
using mklevel::Packet;

// The skeleton as the clump resource "PROP", "ONCE" (a 1 s slide to x = 1)
// and the visibility text "VIS" (bone 3 hidden from frame 30).
void AddPropResources() {
    Skeleton prop;
    AddResource("PROP", "PROP", "vxID_CLUMP", prop.Release(), 0);
    AddResource("ONCE", "ONCE", "vxID_HANIMANIMATION", Slide(1, {0, 0, 0}, {1, 0, 0}), 0);
    // One node named hand with id 3 and one key: frame 30, shown 0. The header gives no frame
    // time, so the default of 60 frames a second applies and the hand goes hidden at 0.5 s.
    const std::string text = "1 0 0\nhand 3 1 30 0\n";
    LoadBytes("VIS", "vxID_EXTENSION", Bytes(text.begin(), text.end()));
}

// Handlers are deleted before the resources are freed, so that nothing created from the clump or
// the animation outlives them. The level clean-up comes last, when neither is left.
void Unload() {
    CAttributeHandler::DeleteAllInstances();
    FreeAllResources();
    Startup::MG::CleanUpLevel();
}

// Sets the global frame time, then sends the running tick `times` times. Each message stands for
// the full `seconds`, so Tick(0.1f, 12) plays 1.2 s, not 0.1 s. The frame time keeps its value
// afterwards.
void Tick(float seconds, int times = 1) {
    frameTime = seconds;
    for (int i = 0; i < times; ++i) SendMsg(CMsg(iMsgRunningTick, 0));
}

// The factory's result is cast at run time, so a handler of another class comes back as null just
// as a failed creation does. Callers assert on it before using it.
animatable::animatable* MakeProp(const mklevel::Bytes& packet) {
    return dynamic_cast<animatable::animatable*>(CClassFactory::Create("animatable", AsPacket(packet)));
}

// Returned unbuilt, with the "animatable" scope open last, so that what a test appends lands among
// the prop's own commands. The system command names the clump; then 0 is the start event, 3 the
// stop event and 4 the animation.
Packet PropPacket() {
    return Packet()
        .Create("animatable")
        .Scope("CSystemCommands")
        .String(0, "PROP")
        .Scope("animatable")
        .String(0, "PROP_GO")
        .String(3, "PROP_HALT")
        .String(4, "ONCE");
}

// Seconds into the animation now playing, read straight from the interpolator; it is the tests'
// measure of how many ticks reached the prop.
float PropTime(animatable::animatable* prop) {
    return prop->blender->currentHierarchy->interpolator->currentTime;
}

TEST(Animatable, GameEventsStartAndStopIt) {
    WithFramework([] {
        AddPropResources();
        animatable::animatable* prop = MakeProp(PropPacket().Word(1, 0).Build());
        ASSERT_NE(prop, nullptr);
        EXPECT_FALSE(prop->IsPlaying()) << "command 1 = 0 does not start it";
        Tick(0.1f, 3);
        EXPECT_FLOAT_EQ(PropTime(prop), 0) << "never plays without its start event";

        // The packet says "PROP_GO" and the test asks for "prop_go": the id must come out the same
        // in either case, or the events below would not reach the prop.
        const GEventId go = GameEventIdFromName("prop_go"), halt = GameEventIdFromName("PROP_HALT");
        SendGameEvent(go, nullptr);
        // Started a second time on purpose. Were the tick linked twice, the next tick would move
        // the time by 0.2 instead of 0.1, and a single stop would leave one link behind.
        SendGameEvent(go, nullptr);
        EXPECT_TRUE(prop->IsPlaying());
        Tick(0.1f);
        EXPECT_NEAR(PropTime(prop), 0.1f, 1e-6f) << "one step a tick: the tick is linked once";
        SendGameEvent(halt, nullptr);
        EXPECT_FALSE(prop->IsPlaying()) << "one stop unlinks it";
        Tick(0.1f);
        EXPECT_NEAR(PropTime(prop), 0.1f, 1e-6f);
        // Starting again resumes where the stop left it: 0.1 s plus one tick gives 0.2, where a
        // restart from the beginning would give 0.1.
        SendGameEvent(go, nullptr);
        Tick(0.1f);
        EXPECT_NEAR(PropTime(prop), 0.2f, 1e-6f);

        // Deleting the prop drops its subscriptions and its tick.
        delete static_cast<CAttributeHandler*>(prop);
        EXPECT_EQ(GameEventBucketCount(go), 0);
        EXPECT_EQ(GameEventBucketCount(halt), 0);
        // A tick with no prop left: a link that survived the deletion would call into freed memory
        // here.
        Tick(0.1f);
        Unload();
    });
}

TEST(Animatable, SpeedAndLoopCommands) {
    // Expected time is ticks x 0.1 x speed against an animation of 1 s. Twelve ticks make 1.2 s:
    // looping wraps that to 0.2, while the one-shot is held at 0.99, just short of the end.
    const struct {
        const char* name;
        bool speed2, loop;
        int ticks;
        float time;
    } cases[] = {
        {"without a speed: 1", false, false, 1, 0.1f},
        {"speed 2", true, false, 1, 0.2f},
        {"one-shot by default, held before its end", false, false, 12, 0.99f},
        {"command 2 loops", false, true, 12, 0.2f},
    };
    WithFramework([&] {
        AddPropResources();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Packet packet = PropPacket();
            if (c.speed2) packet.Word(5, Real(2.0f));
            // Command 2 carries no data; its presence alone turns looping on.
            if (c.loop) packet.Command(2, {});
            // The start command is appended after speed and loop, so both stand before it in the
            // packet.
            packet.Word(1, 1);
            animatable::animatable* prop = MakeProp(packet.Build());
            ASSERT_NE(prop, nullptr);
            EXPECT_TRUE(prop->IsPlaying());
            Tick(0.1f, c.ticks);
            EXPECT_NEAR(PropTime(prop), c.time, 1e-5f);
            // Deleted within the pass, so that each case ticks a single prop and the next one
            // starts from time 0.
            delete static_cast<CAttributeHandler*>(prop);
        }
        Unload();
    });
}

// Gives each atomic of the clump a sphere of its own.
VpAtomic* GiveSphere(VpAtomic* atomic, void*) {
    // A new sphere for each atomic keeps the geometry pointers distinct, which is what lets the
    // test tell the model's geometry from the prop's own.
    VpGeometry* sphere = VpGeometryCreateSphere(1);
    VpAtomicSetGeometry(atomic, sphere, 0);
    // This drops only the creator's reference; the atomic holds its own, and the geometry lives on
    // with it.
    VpGeometryDestroy(sphere);
    return atomic;
}

TEST(Animatable, LevelOfDetailModels) {
    WithFramework([] {
        AddPropResources();
        {
            // The prop's atomics are its locators 11, 12, 13; the model
            // has 12 and 13 only.
            VpClump* prop = static_cast<VpClump*>(FindResourceByName("PROP", nullptr, nullptr, nullptr));
            VpClumpEachAtomic(prop, GiveSphere, nullptr);
            // The locators go onto the registered clump before the prop is created, since the
            // matching of model to prop happens during creation.
            for (int i = 0; i < 3; ++i) MakeLocator(Skeleton::BoneOf(prop, i), 11 + i);
            Skeleton model;
            VpClumpEachAtomic(model.clump, GiveSphere, nullptr);
            // The model's first bone gets no locator, so hash 11 of the prop finds no partner,
            // while 12 and 13 do.
            MakeLocator(model.bones[1], 12);
            MakeLocator(model.bones[2], 13);
            AddResource("LOD3", "LOD3", "vxID_CLUMP", model.Release(), 0);
        }
        // The capture has to be in place before the prop is made: the model's name, the missing
        // match and the bad level are printed while the packet is handled.
        ps2::testing::StdoutCapture out;
        animatable::animatable* prop =
            MakeProp(PropPacket().String(8, "LOD3").String(15, "LOD3").String(9, "").Build());
        ASSERT_NE(prop, nullptr);
        const std::string report = out.Text();
        EXPECT_NE(report.find("LOD3\n"), std::string::npos) << report;
        EXPECT_NE(report.find("Could not find match for 11\n"), std::string::npos) << report;
        EXPECT_NE(report.find("No level of detail 10"), std::string::npos) << report;
        VpClump* model = static_cast<VpClump*>(FindResourceByName("LOD3", nullptr, nullptr, nullptr));
        VpAtomic* atomics[3];
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(FindAtomicByCrc32Name(prop->clump, 11 + i, &atomics[i]));
        VpAtomic* modelAtomic = nullptr;
        ASSERT_TRUE(FindAtomicByCrc32Name(model, 12, &modelAtomic));
        // The level shares the model's geometry rather than a copy of it, so the pointers
        // themselves are compared.
        EXPECT_EQ(VpLodAtomicGetLevelGeometry(atomics[1], 3), modelAtomic->geometry);
        EXPECT_EQ(VpLodAtomicGetLevelGeometry(atomics[1], 0), atomics[1]->geometry) << "its own as level 0";
        EXPECT_EQ(VpLodAtomicGetLevelGeometry(atomics[0], 3), nullptr) << "no match";

        // Levels by depth in front of the main camera, 8 units a level,
        // the nearest level that has a geometry.
        VxFrame* eye = VxCameraGetFrame(mainCamera);
        // With an identity frame the camera sits at the origin and looks along z, so the z given
        // to the clump's root below is its depth.
        VxFrameSetIdentity(eye);
        VxFrame* root = VpClumpGetFrame(prop->clump);
        // Only levels 0 and 3 have a geometry. Depth 16 gives 16 / 8 = 2, which is empty, and
        // falls back to 0, not on to 3; 50 gives 6 and falls back to 3. A depth behind the camera
        // counts as level 0, and 1e30 must not overflow on its way to a level number.
        const struct {
            float depth;
            int level;
        } cases[] = {{-5, 0}, {0, 0}, {7.9f, 0}, {16, 0}, {24, 3}, {50, 3}, {1e30f, 3}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.depth);
            const VxV3d at{0, 0, c.depth};
            // Replacing, not adding, makes each depth stand alone instead of piling up on the one
            // before.
            VxFrameTranslate(root, &at, vxCOMBINEREPLACE);
            EXPECT_EQ(animatable::AnimatableLodLevelCallback(atomics[1]), c.level);
        }
        delete static_cast<CAttributeHandler*>(prop);
        Unload();
    });
}

TEST(Locators, FirstDepthFirstMatchWins) {
    WithFramework([] {
        Skeleton skeleton;
        // Bone 1's first child is a side branch (children go in front),
        // whose child shares bone 2's hash: depth first, it is met before
        // bone 2, which lies nearer the root. The arrays before a
        // locator's do not count; the clump's own frame comes first of all.
        VxFrame* root = VpClumpGetFrame(skeleton.clump);
        VxFrame* side = VxFrameCreate();
        VxFrameAddChild(skeleton.bones[0], side);
        // The whole case rests on a new child going in front; this stops the test if the side
        // branch is not met first.
        ASSERT_EQ(skeleton.bones[0]->child, side);
        VxFrame* sideChild = VxFrameCreate();
        VxFrameAddChild(side, sideChild);
        VpUserDataFrameAddArray(skeleton.bones[1], "other", vpUSERDATAINT, 1);
        MakeLocator(skeleton.bones[1], 9);
        MakeLocator(sideChild, 9);
        MakeLocator(skeleton.bones[2], 7);
        MakeLocator(root, 3);
        // A second locator on the same frame. Only the first one counts, so hash 3 must not lead
        // to this bone or its atomic.
        MakeLocator(skeleton.bones[2], 3);
        // It has a locator's name but holds floats, so the lookup must go by the array's type as
        // well.
        VpUserDataFrameAddArray(skeleton.bones[0], "a.crc32name", vpUSERDATAFLOAT, 1);

        int hash = 0;
        EXPECT_TRUE(GetFrameCrc32Name(skeleton.bones[1], &hash));
        EXPECT_EQ(hash, 9);
        EXPECT_TRUE(GetFrameCrc32Name(skeleton.bones[2], &hash));
        EXPECT_EQ(hash, 7) << "the first locator array of the frame";
        EXPECT_FALSE(GetFrameCrc32Name(skeleton.bones[0], &hash)) << "not an integer array";
        // Frame and atomic can differ for one hash. For 9 the frame search stops at the side
        // child, which has no atomic, so the atomic search goes on to the second bone. For 3 the
        // root is found but carries no atomic. 5 is on no frame, and both results stay null.
        const struct {
            int hash;
            VxFrame* frame;
            VpAtomic* atomic;
        } cases[] = {
            {9, sideChild, skeleton.atomics[1]},
            {7, skeleton.bones[2], skeleton.atomics[2]},
            {3, root, nullptr},
            {5, nullptr, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.hash);
            VxFrame* frame = nullptr;
            EXPECT_EQ(FindFrameByCrc32Name(skeleton.clump, c.hash, &frame), c.frame != nullptr);
            EXPECT_EQ(frame, c.frame);
            VpAtomic* atomic = nullptr;
            EXPECT_EQ(FindAtomicByCrc32Name(skeleton.clump, c.hash, &atomic), c.atomic != nullptr);
            EXPECT_EQ(atomic, c.atomic);
        }
    });
}

TEST(CVisiAnimTest, PlaysItsAnimationWithItsVisibilityTrack) {
    WithFramework([] {
        AddPropResources();
        // Command 0 is repeated, once for each resource: the clump, then the animation, then the
        // visibility text.
        const auto packet = Packet()
                                .Create("CVisiAnimTest")
                                .Scope("CSystemCommands")
                                .String(0, "PROP")
                                .String(0, "ONCE")
                                .String(0, "VIS")
                                .Build();
        auto* test = dynamic_cast<visi_anim_test::CVisiAnimTest*>(
            CClassFactory::Create("CVisiAnimTest", AsPacket(packet)));
        ASSERT_NE(test, nullptr);
        // The track is already bound when creation returns; its node has id 3, so this is the
        // third bone's atomic.
        VpAtomic* hand = test->visibility->nodes[0].atomic;
        ASSERT_NE(hand, nullptr);
        Tick(0.25f);
        EXPECT_EQ(hand->renderCallBack, VpAtomicDefaultRenderCallback);
        // The second tick reaches 0.5 s, which is frame 30 exactly: a key takes effect when the
        // time arrives at it. The slide is halfway too, hence x = 0.5 below.
        Tick(0.25f);
        EXPECT_EQ(hand->renderCallBack, HiddenRenderCallback);
        EXPECT_NEAR(test->hierarchy->nodes[0].frame->modelling.pos.x, 0.5f, 1e-5f);

        delete static_cast<CAttributeHandler*>(test);
        Unload();
    });
}

TEST(LocatorTest, ShowsItsLocatorsEveryTick) {
    WithFramework([] {
        AddPropResources();
        const auto packet = Packet().Create("LocatorTest").Scope("CSystemCommands").String(0, "PROP").Build();
        auto* test = dynamic_cast<LocatorTest*>(CClassFactory::Create("LocatorTest", AsPacket(packet)));
        ASSERT_NE(test, nullptr);
        ASSERT_NE(test->clump, nullptr);
        // Unlike the prop, it needs no start event: it is linked to the tick from its creation.
        EXPECT_TRUE(test->IsLinked(iMsgRunningTick));
        Tick(0.1f, 2);
        delete static_cast<CAttributeHandler*>(test);
        Unload();
    });
}

}  // namespace
}  // namespace animprops_test
