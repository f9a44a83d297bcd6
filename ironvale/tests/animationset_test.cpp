// Animations on the sample's skinned clump: its bind pose, an animation
// resource applied and advanced, and the animation-set player with its
// play modes and cross-fades.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "attribute_packets.h"
#include "MG/hooks/hooks.h"
#include "MG/vxs_utils/animationset.h"
#include "MG/vxs_utils/skeleton.h"
#include "ResourceManager/resource.h"
#include "engineres.h"
#include "framework_run.h"
#include "mklevel.h"
#include "modules/Generic/entity.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/skin/vpskin.h"
#include "resource_load.h"
#include "syscommands.h"
#include "tool/anim/vtanim.h"
#include "vexilresource.h"
#include "vpclump.h"
#include "vxframe.h"

namespace animationset_test {
namespace {

using namespace VXS;
using mklevel::Packet;

void ExpectNear(const VxV3d& got, const VxV3d& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

void ExpectIdentity(const VxMatrix& m, const char* what) {
    ExpectNear(m.right, {1, 0, 0}, what);
    ExpectNear(m.up, {0, 1, 0}, what);
    ExpectNear(m.at, {0, 0, 1}, what);
    ExpectNear(m.pos, {0, 0, 0}, what);
}

VpHierarchy* HierarchyOf(VpClump* clump) {
    VpHierarchy* h = nullptr;
    return FindHierarchyInFrameTree(VpClumpGetFrame(clump), &h) ? h : nullptr;
}

using Made = std::map<std::string, mklevel::Bytes>;

// The sample's skinned clump and its bend, written by mklevel on a console
// of its own: before the framework's starts.
const Made& Sample() {
    static const std::map<std::string, mklevel::Bytes> made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"texdict", "skinned", "bend"}, m, error)) << error;
        return m;
    }();
    return made;
}

// Loads the sample: its texture dictionary and bend through the registry
// (as "TXD" and "BEND"), its skinned clump through the engine handler
// (another test of this program registers a stand-in for clumps) as "SKIN".
VtAnimAnimation* LoadSample(const Made& made) {
    EXPECT_NE(LoadBytes("TXD", "vxID_TEXDICTIONARY", made.at("texdict")), nullptr);
    CVexilResource vexil;
    auto* clump = static_cast<VpClump*>(LoadWith(vexil, made.at("skinned")));
    EXPECT_NE(clump, nullptr);
    AddResource("SKIN", "SKIN", "vxID_CLUMP", clump, 0);
    return static_cast<VtAnimAnimation*>(LoadBytes("BEND", "vxID_HANIMANIMATION", made.at("bend")));
}

void Unload() {
    FreeAllResources();
    Startup::MG::CleanUpLevel();
}

TEST(SkinnedClump, StandsInItsBindPoseAndTakesTheKeyframePoseAtHalfASecond) {
    const Made& made = Sample();
    WithFramework([&] {
        VtAnimAnimation* bend = LoadSample(made);
        ASSERT_NE(bend, nullptr);
        EXPECT_EQ(bend->scheme->typeId, vpSTDKEYTYPEID);
        EXPECT_EQ(bend->numKeys, 5);
        EXPECT_FLOAT_EQ(bend->duration, 1.0f);

        // Placed on the floor like DESERT2's: every bone's skinning matrix
        // (inverse bind x bone) is the identity, the vertices where bound.
        const auto placed =
            Packet()
                .Create("CEntity")
                .Scope("CSystemCommands")
                .String(0, "SKIN")
                .String(0, "BEND")
                .Command(1,
                         [] {
                             mklevel::Bytes m;
                             const float words[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -4, -2, 10, 0};
                             m.resize(sizeof words);
                             std::memcpy(m.data(), words, sizeof words);
                             return m;
                         }())
                .Build();
        auto* entity = dynamic_cast<Generic::CVpClumpEntity*>(Generic::CreateEntity(AsPacket(placed)));
        ASSERT_NE(entity, nullptr);
        entity->HandleAttributes(AsPacket(placed));
        VpClump* clump = entity->clump;
        VpHierarchy* h = HierarchyOf(clump);
        ASSERT_NE(h, nullptr);
        VpSkin* skin = GetClumpSkin(clump);
        ASSERT_NE(skin, nullptr);
        ASSERT_EQ(skin->numBones, 2);
        EXPECT_TRUE(ValidateHierarchyForSkin(h, skin));
        EXPECT_TRUE(HierarchyHasFlags(h, kHierarchyLocalSpace));
        VpClumpEachAtomic(
            clump,
            [](VpAtomic* a, void* data) {
                EXPECT_EQ(VpSkinAtomicGetHierarchy(a), data);
                return a;
            },
            h);
        for (int i = 0; i < 2; ++i) {
            VxMatrix skinning;
            VxMatrixMultiply(&skinning, &VpSkinInverseMatrices(skin)[i], &h->matrices[i]);
            ExpectIdentity(skinning, "bind pose");
        }

        // Without an animation resource nothing is applied.
        EXPECT_EQ(ApplyAnimationResource(
                      clump, AsPacket(Packet().Scope("CSystemCommands").String(0, "SKIN").Build())),
                  0);
        // The bend: at 0.5 s the upper bone is turned 90 degrees about z
        // at its joint, 1 above the clump's origin; at 1 s it is straight.
        ASSERT_EQ(ApplyAnimationResource(clump, AsPacket(placed)), 1);
        EXPECT_TRUE(HierarchyHasFlags(h, kHierarchyUpdateModelling | kHierarchyUpdateLTMs));
        VxFrame* upper = h->nodes[1].frame;
        ASSERT_NE(upper, nullptr);
        EXPECT_EQ(VpFrameNodeId(upper), 2);
        AdvanceClumpAnimation(clump, 0.5f);
        ExpectNear(upper->modelling.right, {0, 1, 0}, "bent");
        ExpectNear(upper->modelling.up, {-1, 0, 0}, "bent");
        const VxMatrix* ltm = VxFrameGetLTM(upper);
        ExpectNear(ltm->right, {0, 1, 0}, "bent, in the world");
        ExpectNear(ltm->pos, {-4, -1, 10}, "the joint, in the world");
        VxMatrix skinning;
        VxMatrixMultiply(&skinning, &VpSkinInverseMatrices(skin)[0], &h->matrices[0]);
        ExpectIdentity(skinning, "the root bone stays");
        AdvanceClumpAnimation(clump, 0.5f);
        ExpectNear(upper->modelling.right, {1, 0, 0}, "straight again");
        ExpectNear(upper->modelling.pos, {0, 1, 0}, "straight again");

        delete static_cast<CAttributeHandler*>(entity);
        Unload();
    });
}

// A 1 s animation of the two-bone skeleton: the root slides from the origin
// to `end`, the upper bone stays 1 above it.
VtAnimAnimation* Slide(VxV3d end) {
    VtAnimAnimation* a = VtAnimAnimationCreate(vpSTDKEYTYPEID, 4, 0, 1.0f);
    const VxV3d at[4] = {{0, 0, 0}, {0, 1, 0}, end, {0, 1, 0}};
    for (int k = 0; k < 4; ++k) {
        auto* key = reinterpret_cast<VpStdKeyFrame*>(VtAnimAnimationKey(a, k));
        key->header.time = k < 2 ? 0.0f : 1.0f;
        key->header.prevKey = k < 2 ? vtANIMNOKEY : _vtAnimKeyLink(a, VtAnimAnimationKey(a, k - 2));
        key->q = {{0, 0, 0}, 1};
        key->t = at[k];
    }
    return a;
}

// The root's translation that the player shows.
VxV3d Root(VpHierarchy* h) {
    return static_cast<VpStdInterpKey*>(VtAnimInterpolatorKey(h->interpolator, 0))->t;
}

// The sample clump placed by an entity, its player filled from a packet
// naming the texture dictionary, "ALONG" (x to 1), "UP" (y to 1), a nameless
// slide and the bend.
struct PlayerFixture {
    PlayerFixture(const Made& made, AnimationSetPlayer& player) {
        LoadSample(made);
        AddResource("ALONG", "ALONG", "vxID_HANIMANIMATION", Slide({1, 0, 0}), 0);
        AddResource("UP", "UP", "vxID_HANIMANIMATION", Slide({0, 1, 0}), 0);
        AddResource(nullptr, "NAMELESS", "vxID_HANIMANIMATION", Slide({0, 0, 1}), 0);
        const auto naming = Packet().Create("CEntity").Scope("CSystemCommands").String(0, "SKIN").Build();
        entity = dynamic_cast<Generic::CVpClumpEntity*>(Generic::CreateEntity(AsPacket(naming)));
        EXPECT_NE(entity, nullptr);
        EXPECT_TRUE(player.Init(entity->clump));
        h = HierarchyOf(entity->clump);
        player.AddFromPacket(AsPacket(Packet()
                                          .Scope("CSystemCommands")
                                          .String(0, "TXD")
                                          .String(0, "ALONG")
                                          .String(0, "UP")
                                          .String(0, "NAMELESS")
                                          .String(0, "MISSING")
                                          .String(0, "BEND")
                                          .Build()));
    }
    ~PlayerFixture() {
        delete static_cast<CAttributeHandler*>(entity);
        Unload();
    }
    Generic::CVpClumpEntity* entity = nullptr;
    VpHierarchy* h = nullptr;
};

enum { kAlong, kUp, kNameless, kBend };

TEST(AnimationSetPlayer, EntriesComeFromThePacketsAnimations) {
    const Made& made = Sample();
    WithFramework([&] {
        AnimationSetPlayer empty;
        EXPECT_EQ(empty.Update(0.1f), 0);
        EXPECT_EQ(empty.Play(0), 0) << "no entries and no hierarchy";
        {
            // A clump without a hierarchy.
            VpClump* bare = VpClumpCreate();
            VpClumpSetFrame(bare, VxFrameCreate());
            EXPECT_FALSE(empty.Init(bare));
            VpClumpDestroy(bare);
        }

        AnimationSetPlayer player;
        PlayerFixture fixture(made, player);
        ASSERT_EQ(player.Count(), 4);
        EXPECT_EQ(player.GetAnimation(kBend), FindResourceById("BEND", nullptr, nullptr, nullptr));
        EXPECT_FLOAT_EQ(player.GetSpeed(kUp), 1.0f);
        EXPECT_EQ(player.GetMode(kUp), kAnimationLoop);
        EXPECT_EQ(player.GetAnimation(4), nullptr);
        int index = -1;
        EXPECT_TRUE(player.FindByName("BEND", &index));
        EXPECT_EQ(index, kBend);
        EXPECT_TRUE(player.FindByName("ALONG", &index));
        EXPECT_EQ(index, kAlong);
        EXPECT_FALSE(player.FindByName("NAMELESS", &index)) << "the nameless entry is skipped";
        EXPECT_FALSE(player.FindByName("MISSING", &index));
        EXPECT_EQ(player.Play(4), 0);

        // Every animation starts with one key at time 0 per bone.
        EXPECT_TRUE(empty.MatchesHierarchy(fixture.h));
        EXPECT_TRUE(player.MatchesHierarchy(fixture.h));
        const VxInt32 flags[3] = {0, 0, kNodePop}, ids[3] = {1, 2, 3};
        VpHierarchy* three = VpHierarchyCreate(3, flags, ids, 0, sizeof(VpStdInterpKey));
        EXPECT_FALSE(player.MatchesHierarchy(three));
        VpHierarchyDestroy(three);
    });
}

TEST(AnimationSetPlayer, PlayModesAndSpeeds) {
    const Made& made = Sample();
    WithFramework([&] {
        AnimationSetPlayer player;
        PlayerFixture fixture(made, player);
        VtAnimInterpolator* clock = fixture.h->interpolator;

        // Play once at speed 2: the end after 0.5 s, and it stays there.
        player.SetMode(kAlong, kAnimationPlayOnce);
        player.SetSpeed(kAlong, 2);
        ASSERT_EQ(player.Play(kAlong), 1);
        EXPECT_EQ(player.GetCurrent(), kAlong);
        EXPECT_EQ(player.Update(0.25f), 1);
        ExpectNear(Root(fixture.h), {0.5f, 0, 0}, "halfway");
        EXPECT_EQ(player.Update(0.25f), 1);
        EXPECT_EQ(player.Update(0.25f), 0);
        EXPECT_EQ(player.Update(1.0f), 0);
        EXPECT_FLOAT_EQ(clock->currentTime, 1.0f);
        ExpectNear(Root(fixture.h), {1, 0, 0}, "held at the end");
        ExpectNear(fixture.h->nodes[0].frame->modelling.pos, {1, 0, 0}, "the root bone's frame");

        // A looping entry at speed -1 runs backwards from the start, round
        // to the end.
        AnimationSetPlayer backwards;
        ASSERT_TRUE(backwards.Init(fixture.entity->clump));
        backwards.AddFromPacket(AsPacket(Packet().Scope("CSystemCommands").String(0, "UP").Build()));
        backwards.SetSpeed(0, -1);
        ASSERT_EQ(backwards.Play(0), 1);
        EXPECT_EQ(backwards.Update(0.25f), 1);
        EXPECT_FLOAT_EQ(clock->currentTime, 0.75f);
        ExpectNear(Root(fixture.h), {0, 0.75f, 0}, "backwards");
    });
}

TEST(AnimationSetPlayer, CrossFadesBlendFromThePoseShown) {
    const Made& made = Sample();
    WithFramework([&] {
        AnimationSetPlayer player;
        PlayerFixture fixture(made, player);
        player.SetFadeDuration(1.0f);
        EXPECT_FLOAT_EQ(player.GetFadeDuration(), 1.0f);
        ASSERT_EQ(player.Play(kAlong), 1);
        player.Update(0.5f);
        ExpectNear(Root(fixture.h), {0.5f, 0, 0}, "along, before the fade");

        // Along (from 0.5 s) fades into up (from 0 s).
        ASSERT_EQ(player.Play(kUp), 1);
        EXPECT_EQ(player.GetCurrent(), kUp);
        EXPECT_EQ(player.GetPrevious(), kAlong);
        EXPECT_EQ(player.Update(0.25f), 1);
        // along at 0.75 s, up at 0.25 s, weight 0.25.
        ExpectNear(Root(fixture.h), {0.75f * 0.75f, 0.25f * 0.25f, 0}, "a quarter into the fade");
        ExpectNear(fixture.h->nodes[0].frame->modelling.pos, {0.5625f, 0.0625f, 0}, "the root bone's frame");

        // Playing along again mid-fade fades from up at the time it has
        // reached, 0.25 s.
        ASSERT_EQ(player.Play(kAlong), 1);
        EXPECT_EQ(player.GetPrevious(), kUp);
        EXPECT_EQ(player.Update(0.5f), 1);
        // up at 0.75 s, along at 0.5 s, weight 0.5.
        ExpectNear(Root(fixture.h), {0.25f, 0.375f, 0}, "halfway through the second fade");

        // The fade ends: the main hierarchy takes along at the fade's time
        // and steps on.
        EXPECT_EQ(player.Update(0.5f), 1);
        EXPECT_FLOAT_EQ(fixture.h->interpolator->currentTime, 1.0f);
        ExpectNear(Root(fixture.h), {1, 0, 0}, "after the fade");
        EXPECT_EQ(player.Update(0.25f), 1);
        ExpectNear(Root(fixture.h), {0.25f, 0, 0}, "looping on the main hierarchy");

        // A fade of no duration ends at its first step.
        player.SetFadeDuration(0);
        player.Play(kUp);
        player.Update(0.5f);
        ExpectNear(Root(fixture.h), {0, 0.5f, 0}, "no fade");
    });
}

}  // namespace

}  // namespace animationset_test
