// System commands, instancing from packet resources and the material
// watcher, on the framework started on a console.
#include <gtest/gtest.h>

#include <cstring>

#include "attribute_packets.h"
#include "ResourceManager/resource.h"
#include "framework_run.h"
#include "mklevel.h"
#include "pluginslots.h"
#include "syscommands.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxsmsg.h"

namespace syscommands_test {
namespace {

using namespace VXS;
using mklevel::Packet;

// Engine objects as resources: unloading destroys them.
struct ObjectHandler : CResourceHandler {
    // A null type is refused first, since strcmp would read through it.
    bool IsHandled(const char* t) override {
        return t && (!std::strcmp(t, "vxID_CLUMP") || !std::strcmp(t, "vxID_ATOMIC"));
    }
    // The tests hand finished objects to AddResource, so there is nothing to read from a stream
    // and null is the whole answer.
    void* Load(const char*, const char*, const char*, VxStream*, uint32_t, uint32_t*) override {
        return nullptr;
    }
    // IsHandled lets two types through, so whatever is not a clump is cast to an atomic here. A
    // third type accepted there needs its own branch here, or its object would be destroyed as the
    // wrong kind.
    bool UnLoad(const char* t, void* data) override {
        if (!std::strcmp(t, "vxID_CLUMP"))
            VpClumpDestroy(static_cast<VpClump*>(data));
        else
            VpAtomicDestroy(static_cast<VpAtomic*>(data));
        return true;
    }
} objectHandler;

// A clump of `n` atomics on one frame, registered under `id`.
VpClump* AddClump(const char* id, int n) {
    VpClump* clump = VpClumpCreate();
    VxFrame* frame = VxFrameCreate();
    VpClumpSetFrame(clump, frame);
    for (int i = 0; i < n; ++i) {
        VpAtomic* a = VpAtomicCreate();
        VpAtomicSetFrame(a, frame);
        VpClumpAddAtomic(clump, a);
    }
    // From here on the resource handler destroys the clump when it is unloaded; a test does not
    // destroy it itself.
    AddResource(id, id, "vxID_CLUMP", clump, 0);
    return clump;
}

// The callback stores the flags and then, through the comma, returns the atomic. Each visit
// overwrites the byte, so of several atomics the last one visited is reported, and a clump without
// atomics gives 0.
uint8_t Flags(VpClump* clump) {
    uint8_t flags = 0;
    VpClumpEachAtomic(
        clump, [](VpAtomic* a, void* d) { return *static_cast<uint8_t*>(d) = a->object.object.flags, a; },
        &flags);
    return flags;
}

TEST(SystemCommands, CommandsApplyInPacketOrderAndClonesGoToTheWorld) {
    WithFramework([] {
        AddClump("ROCK", 2);
        struct Owner : CEventHandler {
            void HandleEvents(const CMsg&) override {}
        } owner;
        // Two ids stand in one packet, and the second one would resolve. The null clone below
        // therefore shows that the first id decides and that there is no falling back to ROCK.
        const auto p = Packet()
                           .Create("X")
                           .Scope("CSystemCommands")
                           .String(0, "MISSING")
                           .String(0, "ROCK")
                           .Word(4, 1)
                           .Word(3, 1)
                           .Word(4, 0)
                           .Build();
        EXPECT_STREQ(CSystemCommands::GetResourceId(AsPacket(p)), "MISSING");
        EXPECT_EQ(CloneClumpFromPacket(AsPacket(p), &owner), nullptr);  // the first id names nothing

        // Command 4 comes twice, with 1 and then 0, and command 3 stands between them. A handler
        // that sorted them, or kept the first of a kind, could end with other flags than the ones
        // checked below.
        const auto q =
            Packet().Scope("CSystemCommands").String(0, "ROCK").Word(4, 1).Word(3, 1).Word(4, 0).Build();
        // The id is registered as a clump, so asking for the same id under another type must find
        // nothing.
        EXPECT_NE(CSystemCommands::FindResourceByType(AsPacket(q), "vxID_CLUMP"), nullptr);
        EXPECT_EQ(CSystemCommands::FindResourceByType(AsPacket(q), "vxID_ATOMIC"), nullptr);
        VpClump* clump = CreateClumpFromPacket(AsPacket(q), &owner);
        ASSERT_NE(clump, nullptr);
        EXPECT_EQ(VpClumpGetWorld(clump), currentWorld);
        CSystemCommands::HandleSystemCommands(clump, AsPacket(q));
        // The mask leaves out other flag bits; both of these must be set at the end.
        EXPECT_EQ(Flags(clump) & (vpATOMICRENDER | vpATOMICCOLLISIONTEST),
                  vpATOMICRENDER | vpATOMICCOLLISIONTEST);
        DestroyClump(clump);
        FreeUnlockedResources();
    });
}

TEST(SystemCommands, AnAtomicFromAClumpOfOneKeepsItsFrame) {
    WithFramework([] {
        AddClump("ONE", 1);
        AddClump("TWO", 2);
        // The clump of one gives up its atomic: the result has no clump but still has a frame, so
        // DestroyAtomic can take it by itself.
        VpAtomic* a = CloneAtomicFromPacket(
            AsPacket(Packet().Scope("CSystemCommands").String(0, "ONE").Build()), nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(VpAtomicGetFrame(a), nullptr);
        EXPECT_EQ(a->clump, nullptr);
        DestroyAtomic(a);
        // With two atomics there is no single one to hand out, so the clone is refused.
        EXPECT_EQ(CloneAtomicFromPacket(AsPacket(Packet().Scope("CSystemCommands").String(0, "TWO").Build()),
                                        nullptr),
                  nullptr);
        // An id not terminated inside its command names nothing.
        EXPECT_EQ(CSystemCommands::GetResourceId(
                      AsPacket(Packet().Scope("CSystemCommands").Command(0, {'O', 'N', 'E', '!'}).Build())),
                  nullptr);
        FreeUnlockedResources();
    });
}

TEST(SystemCommands, WorldContentsMoveAndDestroyedAtomicsLetChildrenGo) {
    WithFramework([] {
        VpWorld* other = CreateMainWorld();
        VpClump* clump = AddClump("C", 1);
        VpLight* light = VpLightCreate(1);
        VxFrame* lightFrame = VxFrameCreate();
        _vxObjectHasFrameSetFrame(light, lightFrame);
        AddClumpToWorld(clump);
        AddLightToWorld(light);
        // Source and target are the same world here; the clump must still be in it afterwards.
        MoveWorldContents(currentWorld, currentWorld);
        EXPECT_EQ(VpClumpGetWorld(clump), currentWorld);
        MoveWorldContents(currentWorld, other);
        EXPECT_EQ(VpClumpGetWorld(clump), other);
        EXPECT_EQ(VpLightGetWorld(light), other);
        // The clump is still a registered resource, so it leaves this world before the world is
        // destroyed and is not taken down with it.
        VpWorldRemoveClump(other, clump);

        // An atomic whose frame carries the light's frame: the light keeps
        // its place and its frame becomes a root.
        VpAtomic* a = VpAtomicCreate();
        VxFrame* f = VxFrameCreate();
        VpAtomicSetFrame(a, f);
        const VxV3d move{0, 5, 0};
        VxFrameTranslate(f, &move, 0);
        // The light's frame has no offset of its own, so the 5 it shows below can come from this
        // parent alone. Detaching it must write that position into the frame itself; otherwise y
        // would fall back to 0.
        VxFrameAddChild(f, lightFrame);
        DestroyAtomic(a);
        EXPECT_EQ(lightFrame->object.parent, nullptr);
        EXPECT_EQ(VxFrameGetLTM(lightFrame)->pos.y, 5.0f);
        // The light is still in the second world, so it goes before that world does.
        DestroyLight(light);
        VpWorldDestroy(other);
        FreeUnlockedResources();
    });
}

struct Watcher : MaterialHelper::CMaterialEvent {
    // References are dropped while the watcher still exists, so no material is left pointing at a
    // dead one.
    ~Watcher() override { ClearMaterialReferences(); }
    void Unused() override {}
    // The copy is registered here, which gives it a reference of its own; OnMaterialDestroy takes
    // it away again.
    void OnMaterialCopy(VpMaterial*, VpMaterial* d) override { ++copies, AddMaterialReference(d); }
    void OnMaterialDestroy(VpMaterial* m) override { ++destroys, RemoveMaterialReference(m); }
    int copies = 0, destroys = 0;
};

TEST(SystemCommands, MaterialReferencesCountAndFollowCopies) {
    WithFramework([] {
        EXPECT_EQ(MaterialHelper::CMaterialEvent::NodeSize(), 16);
        Watcher w;
        VpMaterial* m = VpMaterialCreate();
        MaterialHelper::CMaterialEvent::SetMaterialEvent(m, &w);
        // Two adds and one remove leave a count of 1, so adding the same material again counts up
        // instead of being ignored.
        EXPECT_TRUE(w.AddMaterialReference(m));
        EXPECT_TRUE(w.AddMaterialReference(m));
        w.RemoveMaterialReference(m);
        EXPECT_EQ(w.ReferenceCount(m), 1);
        VpMaterial* copy = VpMaterialClone(m);
        EXPECT_EQ(w.copies, 1);
        EXPECT_EQ(MaterialHelper::CMaterialEvent::GetMaterialEvent(copy), &w);
        // One node belongs to the material and one to its copy, added by OnMaterialCopy during the
        // clone.
        EXPECT_EQ(MaterialHelper::LiveMaterialNodes(), 2);
        VpMaterialDestroy(copy);
        VpMaterialDestroy(m);
        // Both destroys reached the watcher, and the removal in its callback brings the node count
        // to 0 before the watcher's destructor runs.
        EXPECT_EQ(w.destroys, 2);
        EXPECT_EQ(MaterialHelper::LiveMaterialNodes(), 0);
    });
}

}  // namespace

}  // namespace syscommands_test
