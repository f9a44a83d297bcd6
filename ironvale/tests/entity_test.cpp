// Generic entities and the skeletal helpers, on the framework started on a
// console.
#include <gtest/gtest.h>

#include <vector>

#include "attribute_packets.h"
#include "MG/hooks/hooks.h"
#include "MG/vxs_utils/skeleton.h"
#include "ResourceManager/resource.h"
#include "framework_run.h"
#include "mklevel.h"
#include "modules/Generic/entity.h"
#include "plcore/vxmatrix.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/skin/vpskin.h"
#include "pluginslots.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace entity_test {
namespace {

using namespace VXS;
using mklevel::Packet;

mklevel::Bytes Naming(const char* id) {
    return Packet().Create("CEntity").Scope("CSystemCommands").String(0, id).Build();
}

TEST(GenericEntities, TheFirstResourceChoosesTheEntity) {
    WithFramework([] {
        AddResource("txd", "TXD", "vxID_TEXDICTIONARY", VxTexDictionaryCreate(), 0);
        EXPECT_EQ(Generic::CreateEntity(AsPacket(Naming("TXD"))), nullptr);
        EXPECT_EQ(Generic::CreateEntity(AsPacket(Naming("MISSING"))), nullptr);
        EXPECT_EQ(Generic::CreateEntity(AsPacket(Packet().Create("CEntity").Build())), nullptr);

        // A world entity takes slot 0 and the current world; a later one
        // takes them over and the first leaves them alone when it goes.
        const VxBBox box{{10, 10, 10}, {-10, -10, -10}};
        VpWorld* kept = worldSlots[0];
        VpWorld* first = VpWorldCreate(&box);
        VpWorld* second = VpWorldCreate(&box);
        AddResource("w1", "W1", "vxID_WORLD", first, 0);
        AddResource("w2", "W2", "vxID_WORLD", second, 0);
        auto* a = dynamic_cast<Generic::CVpWorldEntity*>(Generic::CreateEntity(AsPacket(Naming("W1"))));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(worldSlots[0], first);
        EXPECT_EQ(currentWorld, first);
        EXPECT_TRUE(a->IsLinked(iMsgDoRender));
        auto* b = dynamic_cast<Generic::CVpWorldEntity*>(Generic::CreateEntity(AsPacket(Naming("W2"))));
        ASSERT_NE(b, nullptr);
        delete static_cast<CAttributeHandler*>(a);
        EXPECT_EQ(worldSlots[0], second);
        delete static_cast<CAttributeHandler*>(b);
        EXPECT_EQ(worldSlots[0], nullptr);
        EXPECT_EQ(currentWorld, nullptr);

        // Without a world: gone after the next tick, slot 0 untouched.
        CAttributeHandler* empty = new Generic::CVpWorldEntity(nullptr);
        empty->SetInstanceId(77);
        EXPECT_EQ(CAttributeHandler::FindInstance(77), empty);
        SystemTick();
        EXPECT_EQ(CAttributeHandler::FindInstance(77), nullptr);
        EXPECT_EQ(worldSlots[0], nullptr);
        // Disabled, queued for deletion, never rendering.
        Generic::CVpWorldEntity none(nullptr);
        EXPECT_EQ(none.enabled, 0);
        EXPECT_FALSE(none.IsLinked(iMsgDoRender));
        none.HandleEvents(CMsg(iMsgDoRender, 0));
        worldSlots[0] = currentWorld = kept;
        for (ResourceNode* n = FirstResource(); n; n = n->next) n->lockCount = 0;
        FreeUnlockedResources();
        Startup::MG::CleanUpLevel();
    });
}

// A hierarchy of `n` nodes in one chain (the last pops).
VpHierarchy* Chain(int n, int flags = 0) {
    std::vector<VxInt32> nodeFlags(size_t(n), 0);
    std::vector<VxInt32> ids(static_cast<size_t>(n));
    nodeFlags.back() = kNodePop;
    for (int i = 0; i < n; ++i) ids[size_t(i)] = i + 1;
    return VpHierarchyCreate(n, nodeFlags.data(), ids.data(), flags, 36);
}

// Bone i's inverse bind matrix is the identity, or with `shifted` a shift
// of i + 1 along x.
VpSkin* Skin(int bones, std::vector<VxMatrix>& matrices, bool shifted = false) {
    matrices.assign(size_t(bones), VxMatrix{});
    for (int i = 0; i < bones; ++i) {
        const VxV3d shift{shifted ? VxReal(i + 1) : 0, 0, 0};
        VxMatrixTranslate(&matrices[size_t(i)], &shift, vxCOMBINEREPLACE);
    }
    const VxReal weights[4] = {1, 0, 0, 0};
    const VxUInt32 indices[1] = {0};
    return VpSkinCreate(1, bones, weights, indices, matrices.data());
}

TEST(Skeletons, TheFirstHierarchyDepthFirstAndTheSkinMustFit) {
    WithFramework([] {
        // root -> (c1, c2 -> g -> gg[h1]), c3[h2]
        std::vector<VxFrame*> f;
        for (int i = 0; i < 6; ++i) f.push_back(VxFrameCreate());
        // A new child goes first among its siblings.
        VxFrameAddChild(f[0], f[5]);
        VxFrameAddChild(f[0], f[2]);
        VxFrameAddChild(f[0], f[1]);
        VxFrameAddChild(f[2], f[3]);
        VxFrameAddChild(f[3], f[4]);
        ASSERT_EQ(f[0]->child, f[1]);
        VpHierarchy* h1 = Chain(2);
        VpHierarchy* h2 = Chain(2);
        VpHierarchySetOnFrame(f[4], h1);
        VpHierarchySetOnFrame(f[5], h2);
        VpHierarchy* found = nullptr;
        ASSERT_TRUE(FindHierarchyInFrameTree(f[0], &found));
        EXPECT_EQ(found, h1);
        VpHierarchySetOnFrame(f[4], nullptr);
        VpHierarchySetOnFrame(f[5], nullptr);
        VpHierarchyDestroy(h1);
        VpHierarchyDestroy(h2);
        VxFrameDestroyHierarchy(f[0]);

        struct Case {
            int bones, nodes;
            bool fits;
        } cases[] = {{20, 21, false}, {21, 21, true}, {2, 2, true}};
        for (const Case& c : cases) {
            std::vector<VxMatrix> m;
            VpSkin* skin = Skin(c.bones, m);
            VpHierarchy* h = Chain(c.nodes);
            EXPECT_EQ(ValidateHierarchyForSkin(h, skin), c.fits)
                << c.bones << " bones, " << c.nodes << " nodes";
            VpHierarchyDestroy(h);
            VpSkinDestroy(skin);
        }
        // Flags that run past the node count are no tree.
        const VxInt32 open[2] = {0, 0}, ids[2] = {1, 2};
        VpHierarchy* h = VpHierarchyCreate(2, open, ids, 0, 36);
        std::vector<VxMatrix> m;
        VpSkin* skin = Skin(2, m);
        EXPECT_FALSE(ValidateHierarchyForSkin(h, skin));
        VpHierarchyDestroy(h);
        VpSkinDestroy(skin);
    });
}

TEST(Skeletons, TheBindPoseFillsTheHierarchysOwnMatricesOnly) {
    WithFramework([] {
        // root -> x (push) -> y (pop), z (pop): the cut {x, y} shares its
        // matrices with the whole, z's right after them.
        const VxInt32 flags[4] = {0, kNodePush, kNodePop, kNodePop}, ids[4] = {1, 2, 3, 4};
        VpHierarchy* whole = VpHierarchyCreate(4, flags, ids, 0, 36);
        VpHierarchy* cut = VpHierarchyCreateSub(whole, 1, 0, 36);
        ASSERT_EQ(cut->numNodes, 2);
        std::vector<VxMatrix> m;
        VpSkin* skin = Skin(3, m, true);
        SetupHierarchyFromSkin(cut, skin);
        EXPECT_TRUE(HierarchyHasFlags(cut, kHierarchyLocalSpace));
        EXPECT_FLOAT_EQ(whole->matrices[1].pos.x, -1.0f);
        EXPECT_FLOAT_EQ(whole->matrices[2].pos.x, -2.0f);
        EXPECT_FLOAT_EQ(whole->matrices[3].pos.x, 0.0f) << "the third bone's matrix stays out of z's";
        VpSkinDestroy(skin);
        VpHierarchyDestroy(cut);
        VpHierarchyDestroy(whole);
    });
}

TEST(Skeletons, NodeParentsFollowPushAndPop) {
    // root -> a (push, pop), b -> c (pop)
    const VxInt32 flags[4] = {0, kNodePush | kNodePop, 0, kNodePop};
    VpHierarchyNode nodes[4] = {};
    for (int i = 0; i < 4; ++i) nodes[i].flags = flags[i];
    VpHierarchy h{};
    h.numNodes = 4;
    h.nodes = nodes;
    int32_t parents[4];
    ASSERT_TRUE(NodeParents(&h, parents));
    EXPECT_EQ(parents[0], -1);
    EXPECT_EQ(parents[1], 0);
    EXPECT_EQ(parents[2], 0);
    EXPECT_EQ(parents[3], 2);
}

}  // namespace

}  // namespace entity_test
