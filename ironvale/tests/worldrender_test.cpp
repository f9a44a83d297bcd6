// The game world's render behaviours "MGWorld" and "transRender": the
// render chain they relay the camera along, their attributes and what a
// pass does to the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "MG/hooks/hooks.h"
#include "MGWorld/mgworld.h"
#include "classfactory.h"
#include "engineres.h"
#include "framework_run.h"
#include "mklevel.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "resource_load.h"
#include "skydevice.h"
#include "startup/sky/sky.h"
#include "transRender/transrender.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace worldrender_test {
namespace {

using namespace VXS;
using mklevel::Packet;
using trans::transRender;
using world::MGWorld;

// Built once, on the first call. The tests call it before WithFramework, so the resources are
// written before the framework runs. The check is EXPECT and not ASSERT because ASSERT needs a
// function that returns void; after a failure the map may lack entries, and `at` in Worlds throws.
const std::map<std::string, mklevel::Bytes>& Sample() {
    static const auto made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"texdict", "floor"}, m, error)) << error;
        return m;
    }();
    return made;
}

// What happened, in order: passes drawn (by the world's tag) and messages
// heard.
std::vector<std::string> events;

// The callback takes the place of the default render, so it has to call that itself for the floor
// to be drawn. It runs once per sector drawn, so the single "draw W1" the tests expect rests on
// the floor being one sector.
VpWorldSector* DrawnFirst(VpWorldSector* sector) {
    events.push_back("draw W1");
    return _vpWorldSectorDefaultRender(sector);
}
VpWorldSector* DrawnSecond(VpWorldSector* sector) {
    events.push_back("draw W2");
    return _vpWorldSectorDefaultRender(sector);
}

// Two floor worlds as resources "W1" and "W2", each telling its passes.
// The first is the framework's current world, whose size sets the clip
// distances of "MGWorld" passes (the framework's own world is so large that
// the floor would lie before the near plane).
struct Worlds {
    Worlds() {
        LoadBytes("TXD", "vxID_TEXDICTIONARY", Sample().at("texdict"));
        // Both worlds come from the same bytes; what tells them apart in `events` is the callback
        // alone.
        first = static_cast<VpWorld*>(LoadBytes("W1", "vxID_WORLD", Sample().at("floor")));
        second = static_cast<VpWorld*>(LoadBytes("W2", "vxID_WORLD", Sample().at("floor")));
        if (first) VpWorldSetSectorRenderCallback(first, DrawnFirst);
        if (second) VpWorldSetSectorRenderCallback(second, DrawnSecond);
        if (first) currentWorld = first;
        events.clear();
    }
    ~Worlds() {
        // This comes first because currentWorld may still be `first`, which the next call frees.
        currentWorld = mainWorld;
        FreeAllResources();
        Startup::MG::CleanUpLevel();
    }
    VpWorld* first = nullptr;
    VpWorld* second = nullptr;
};

// A listener of a named camera message that notes what it hears.
class Listener : public CEventHandler {
public:
    // The id has to be registered by name before it can be linked, with the same format that Send
    // uses. The destructor undoes both in one call.
    Listener(const char* name, uint16_t priority = 0x8000) : name(name) {
        RegisterMsg(id, name, world::kCameraFormat);
        LinkMsg(id, world::kCameraFormat, priority);
    }
    ~Listener() override { UnlinkAndUnRegisterMsg(id); }
    void HandleEvents(const CMsg& msg) override {
        events.push_back(name);
        cameras.push_back(msg.data);
    }
    std::string name;
    CEventId id;
    std::vector<uint32_t> cameras;
};

// The name is registered only for this one message, and the registration is given back at once.
// The handlers have run by the time SendMsg returns, which lets the tests read `events` right
// after.
void Send(const char* name, uint32_t data) {
    CEventId id;
    RegisterMsg(id, name, world::kCameraFormat);
    SendMsg(CMsg(id, data));
    UnRegisterMsg(id);
}

// Null stands for two failures, an entity that was not made and one of another class, so a test
// for null covers both. The bytes are gone on return, so the entity cannot go on reading its
// attributes from them.
template <typename T>
T* Make(const char* className, const Packet& attributes) {
    const mklevel::Bytes packet = attributes.Build();
    return dynamic_cast<T*>(CClassFactory::Create(className, AsPacket(packet)));
}

// The same id means different things by scope: String(0) under CSystemCommands names the world,
// under the class's own scope the render-in message. The packet ends in the class's scope, so
// callers chain its attributes directly.
Packet WorldPacket(const char* className, const char* worldId) {
    return Packet().Create(className).Id(20).Scope("CSystemCommands").String(0, worldId).Scope(className);
}

// The length of the box's diagonal, the size that the clip factors multiply: a near factor of
// 0.005 on a size of 1000 gives 5.
float Diagonal(const VpWorld* w) {
    const VxV3d d{w->boundingBox.sup.x - w->boundingBox.inf.x, w->boundingBox.sup.y - w->boundingBox.inf.y,
                  w->boundingBox.sup.z - w->boundingBox.inf.z};
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

TEST(WorldRender, BothBehavioursAreRegisteredByClassName) {
    EXPECT_TRUE(CClassFactory::IsRegistered("MGWorld"));
    EXPECT_TRUE(CClassFactory::IsRegistered("transRender"));
}

TEST(WorldRender, TheCameraGoesOnByTheRenderOutName) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        ASSERT_NE(worlds.first, nullptr);
        // A message carries one 32-bit word, so the camera travels as its address.
        const uint32_t camera = ToAddr(mainCamera);
        // Both classes use id 0 for the render-in and id 1 for the render-out name, so one body
        // serves both.
        for (const char* className : {"MGWorld", "transRender"}) {
            SCOPED_TRACE(className);
            Listener out("PassDone");
            CAttributeHandler* entity = CClassFactory::Create(
                className,
                AsPacket(WorldPacket(className, "W1").String(0, "PassStart").String(1, "PassDone").Build()));
            ASSERT_NE(entity, nullptr);
            events.clear();
            Send("PassStart", camera);
            EXPECT_EQ(events, (std::vector<std::string>{"draw W1", "PassDone"}));
            EXPECT_EQ(out.cameras, std::vector<uint32_t>{camera});
            // No camera: nothing drawn, the null camera still goes on.
            events.clear();
            Send("PassStart", 0);
            EXPECT_EQ(events, (std::vector<std::string>{"PassDone"}));
            EXPECT_EQ(out.cameras.back(), 0u);
            // Another render-out name; "#..." names none.
            Listener other("OtherDone");
            entity->HandleAttributes(AsPacket(Packet().Scope(className).String(1, "OtherDone").Build()));
            events.clear();
            Send("PassStart", camera);
            // The "PassDone" listener is still alive and would add its name, so the exact list
            // also shows that the old name is no longer sent.
            EXPECT_EQ(events, (std::vector<std::string>{"draw W1", "OtherDone"}));
            entity->HandleAttributes(AsPacket(Packet().Scope(className).String(1, "#none").Build()));
            events.clear();
            Send("PassStart", camera);
            EXPECT_EQ(events, (std::vector<std::string>{"draw W1"}));
            // The old render-in name is heard no more.
            entity->HandleAttributes(AsPacket(Packet().Scope(className).String(0, "PassAgain").Build()));
            events.clear();
            Send("PassStart", camera);
            EXPECT_TRUE(events.empty());
            Send("PassAgain", camera);
            EXPECT_EQ(events, (std::vector<std::string>{"draw W1"}));
            delete entity;
            events.clear();
            Send("PassAgain", camera);
            EXPECT_TRUE(events.empty());
        }
    });
}

TEST(WorldRender, UnnamedMessagesAndAMissingWorld) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        // Without names the behaviour hears nothing and sends nothing.
        auto* quiet = Make<MGWorld>("MGWorld", WorldPacket("MGWorld", "W1"));
        ASSERT_NE(quiet, nullptr);
        EXPECT_EQ(quiet->messages.in.node, nullptr);
        EXPECT_EQ(quiet->messages.out.node, nullptr);
        // Without a world resource the entity queues itself for deletion.
        Listener out("Done");
        auto* lost =
            Make<MGWorld>("MGWorld", WorldPacket("MGWorld", "NOWORLD").String(0, "Go").String(1, "Done"));
        ASSERT_NE(lost, nullptr);
        EXPECT_EQ(lost->world, nullptr);
        EXPECT_EQ(lost->enabled, 0);
        events.clear();
        // The listener on "Done" proves the second half: an entity that is not enabled neither
        // draws nor relays.
        Send("Go", ToAddr(mainCamera));
        EXPECT_TRUE(events.empty());
        auto* lostTrans =
            Make<transRender>("transRender", WorldPacket("transRender", "NOWORLD").String(0, "Go"));
        ASSERT_NE(lostTrans, nullptr);
        EXPECT_EQ(lostTrans->enabled, 0);
        // This deletes `lost` and `lostTrans`, which queued themselves, so the test must not
        // delete them and may not use them afterwards. `quiet` found its world and was never
        // queued, hence its own delete.
        DeleteLinkedHandlers(iMsgDeleteEntity);
        delete quiet;
    });
}

TEST(WorldRender, RenderInPriority) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        for (const char* className : {"MGWorld", "transRender"}) {
            SCOPED_TRACE(className);
            // Create returns the attribute side of the object. The priority is asked of its event
            // side, so the pointer is cast across and, below, back; both point to the same entity.
            auto* entity = dynamic_cast<CEventHandler*>(CClassFactory::Create(
                className, AsPacket(WorldPacket(className, "W1").String(0, "In").Build())));
            ASSERT_NE(entity, nullptr);
            auto* attributes = dynamic_cast<CAttributeHandler*>(entity);
            // `messages` is reached through the concrete classes and not through the base
            // pointers, hence the two casts. The std::string makes == compare the text and not the
            // addresses.
            const CEventId& in = className == std::string("MGWorld")
                                     ? dynamic_cast<MGWorld*>(entity)->messages.in
                                     : dynamic_cast<transRender*>(entity)->messages.in;
            // A name before any priority links at 0xFFFF.
            EXPECT_EQ(entity->GetLinkPriority(in), 0xFFFF);
            // The priority is the first 16 bits of the command's word.
            attributes->HandleAttributes(AsPacket(Packet().Scope(className).Word(2, 0xABCD1234).Build()));
            // The low half of the word comes first in little-endian memory: 0xABCD1234 begins with
            // the bytes of 0x1234, and 0xABCD is not used.
            EXPECT_EQ(entity->GetLinkPriority(in), 0x1234);
            // A new name keeps the priority; the link stays single.
            attributes->HandleAttributes(AsPacket(Packet().Scope(className).String(0, "In2").Build()));
            EXPECT_EQ(entity->GetLinkPriority(in), 0x1234);
            EXPECT_EQ(in.linkCount, 1);
            // Listeners hear it in priority order.
            Listener before("In2", 0x2000), after("In2", 0x1000);
            events.clear();
            Send("In2", ToAddr(mainCamera));
            // A higher number is heard earlier: 0x2000, then the entity at 0x1234, then 0x1000.
            // Both listeners note the same name, so their order shows by one standing on each side
            // of the draw.
            EXPECT_EQ(events, (std::vector<std::string>{"In2", "draw W1", "In2"}));
            delete attributes;
        }
    });
}

TEST(WorldRender, ChainedPassesDrawInChainOrderWhateverTheirCreation) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        // The second pass is created first.
        auto* second =
            Make<MGWorld>("MGWorld", WorldPacket("MGWorld", "W2").String(0, "Pass2").String(1, "Done"));
        auto* first =
            Make<MGWorld>("MGWorld", WorldPacket("MGWorld", "W1").String(0, "Pass1").String(1, "Pass2"));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        Listener done("Done");
        events.clear();
        Send("Pass1", ToAddr(mainCamera));
        // The calls nest: drawing W1 is followed by sending "Pass2" from within the first pass,
        // which draws W2 and sends "Done" before the first send returns. The chain of names sets
        // the order, not the order of creation.
        EXPECT_EQ(events, (std::vector<std::string>{"draw W1", "draw W2", "Done"}));
        // A chain that leads back into a pass is not followed again.
        second->HandleAttributes(AsPacket(Packet().Scope("MGWorld").String(1, "Pass1").Build()));
        events.clear();
        Send("Pass1", ToAddr(mainCamera));
        // "Pass1" reaches `first` while its own pass is still running, and it stays out; drawing
        // again would send "Pass2" again and recurse without end. "Done" is missing because
        // `second` now sends "Pass1" in its place.
        EXPECT_EQ(events, (std::vector<std::string>{"draw W1", "draw W2"}));
        auto* loop = Make<transRender>("transRender",
                                       WorldPacket("transRender", "W1").String(0, "Loop").String(1, "Loop"));
        events.clear();
        Send("Loop", ToAddr(mainCamera));
        EXPECT_EQ(events, (std::vector<std::string>{"draw W1"}));
        delete loop;
        delete first;
        delete second;
    });
}

TEST(WorldRender, MGWorldAttributes) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        auto* w = Make<MGWorld>("MGWorld", WorldPacket("MGWorld", "W1"));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->states.cullMode, 1u);
        EXPECT_EQ(w->states.srcBlend, 1u);
        EXPECT_EQ(w->states.zWrite, 1u);
        EXPECT_EQ(w->states.vertexAlpha, 0u);
        EXPECT_EQ(w->fogType, 1);
        EXPECT_EQ(w->fogMode, 2);
        EXPECT_FLOAT_EQ(w->nearFactor, 0.005f);
        EXPECT_FLOAT_EQ(w->farFactor, 1.0f);
        struct Case {
            uint32_t id, value;
            // Null stands for states.cullMode, which lies one struct deeper and so cannot be
            // reached by a pointer to a member of MGWorld.
            uint32_t MGWorld::*field;
            uint32_t want;
        };
        using S = world::WorldRenderStates;
        // The cull value is raised by one and held at 3: 0, 1, 2 and 3 give 1, 2, 3 and 3.
        const Case cases[] = {
            {6, 0, nullptr, 1},
            {6, 1, nullptr, 2},
            {6, 2, nullptr, 3},
            {6, 3, nullptr, 3},  // cull
            {12, 0, &MGWorld::objectClipping, 0},
            {23, 0, &MGWorld::clearColourBuffer, 0},
            {24, 0, &MGWorld::clearZBuffer, 0},
            {21, 0xFF102030, &MGWorld::fogColour, 0xFF102030},
        };
        for (const Case& c : cases) {
            w->HandleAttributes(AsPacket(Packet().Scope("MGWorld").Word(c.id, c.value).Build()));
            EXPECT_EQ(c.field ? w->*c.field : w->states.cullMode, c.want) << c.id << " " << c.value;
        }
        // Blend functions from 0 are engine codes from 1; others are 1.
        for (const auto& [value, code] :
             std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {4, 5}, {10, 11}, {11, 1}}) {
            w->HandleAttributes(AsPacket(Packet().Scope("MGWorld").Word(7, value).Word(8, value).Build()));
            EXPECT_EQ(w->states.srcBlend, code);
            EXPECT_EQ(w->states.destBlend, code);
        }
        // Adding one to this value would wrap round to 0, so the range has to be checked before
        // the addition.
        EXPECT_EQ(S::BlendCode(0xFFFFFFFF), 1u);
        // The repeated ids test refusal: after 16 with 0, the 2 is dropped and 0 stays; after 18
        // with 3, the 4 is dropped and 3 stays. The empty command 9 at the end must likewise leave
        // the 1 set at the start.
        w->HandleAttributes(AsPacket(Packet()
                                         .Scope("MGWorld")
                                         .Word(9, 1)
                                         .Word(10, 0)
                                         .Word(11, 0)
                                         .Word(16, 0)
                                         .Word(16, 2)  // not a fog type: ignored
                                         .Word(18, 3)
                                         .Word(18, 4)  // not a fog mode: ignored
                                         .Word(19, Real(0.25f))
                                         .Word(20, Real(7.0f))
                                         .Word(22, 0x80112233)
                                         .Word(25, Real(2.0f))
                                         .Word(26, Real(50.0f))
                                         .Command(9, {})  // no data: ignored
                                         .Build()));
        EXPECT_EQ(w->states.vertexAlpha, 1u);
        EXPECT_EQ(w->states.zWrite, 0u);
        EXPECT_EQ(w->states.zTest, 0u);
        EXPECT_EQ(w->fogType, 0);
        EXPECT_EQ(w->fogMode, 3);
        EXPECT_FLOAT_EQ(w->fogDensity, 0.25f);
        EXPECT_FLOAT_EQ(w->spareDistance, 7.0f);
        EXPECT_EQ(w->clearColour.red, 0x11);
        EXPECT_EQ(w->clearColour.green, 0x22);
        EXPECT_EQ(w->clearColour.blue, 0x33);
        EXPECT_EQ(w->clearColour.alpha, 0x80);
        EXPECT_FLOAT_EQ(w->nearFactor, 0.02f);
        EXPECT_FLOAT_EQ(w->farFactor, 0.5f);
        delete w;
    });
}

TEST(WorldRender, WorldFlagSwitchesRebuildOnlyForAChange) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        const uint32_t flags = worlds.first->flags;
        // The test needs one flag the world has and one it lacks; another sample world would make
        // the cases below mean nothing.
        ASSERT_NE(flags & world::kWorldPrelit, 0u);
        ASSERT_EQ(flags & world::kWorldDynamicLighting, 0u);
        auto* w = Make<MGWorld>("MGWorld", WorldPacket("MGWorld", "W1"));
        auto* t = Make<transRender>("transRender", WorldPacket("transRender", "W2"));
        ASSERT_NE(w, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(w->worldFlags.atCreation, flags);
        // A bit the world did not have at creation is never switched on.
        w->HandleAttributes(AsPacket(Packet().Scope("MGWorld").Word(14, 1).Build()));
        EXPECT_EQ(worlds.first->flags, flags);
        EXPECT_EQ(w->worldFlags.wanted, flags);
        // Off and on again in one packet: nothing to rebuild.
        w->HandleAttributes(AsPacket(Packet().Scope("MGWorld").Word(13, 0).Word(13, 1).Build()));
        EXPECT_EQ(worlds.first->flags, flags);
        // The switches only change what is wanted; the comparison with what is applied comes after
        // the whole packet, when off and on have cancelled out.
        EXPECT_EQ(w->worldFlags.applied, flags);
        // Off: the world is rebuilt without its pre-lit colours and still
        // draws.
        w->HandleAttributes(AsPacket(Packet().Scope("MGWorld").Word(13, 0).String(0, "F").Build()));
        EXPECT_EQ(worlds.first->flags, flags & ~world::kWorldPrelit);
        EXPECT_EQ(w->worldFlags.applied, flags & ~world::kWorldPrelit);
        events.clear();
        Send("F", ToAddr(mainCamera));
        // The callback is part of what the rebuild has to carry over: without it the floor would
        // draw and `events` stay empty.
        EXPECT_EQ(events, (std::vector<std::string>{"draw W1"}));
        // transRender switches by its own ids.
        t->HandleAttributes(AsPacket(Packet().Scope("transRender").Word(12, 0).Build()));
        EXPECT_EQ(worlds.second->flags, flags & ~world::kWorldPrelit);
        t->HandleAttributes(AsPacket(Packet().Scope("transRender").Word(12, 1).Build()));
        // This bit may come back because it was there at creation, unlike the one in id 14 above.
        EXPECT_EQ(worlds.second->flags, flags);
        delete w;
        delete t;
    });
}

TEST(WorldRender, MGWorldSetsClipDistancesAndFogFromTheCurrentWorld) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        VxCamera* camera = mainCamera;
        currentWorld = mainWorld;
        auto* w = Make<MGWorld>("MGWorld", WorldPacket("MGWorld", "W1").String(0, "Go"));
        ASSERT_NE(w, nullptr);
        // The framework's world sets the scale while it is current.
        const float mainSize = Diagonal(mainWorld);
        Send("Go", ToAddr(camera));
        EXPECT_NEAR(camera->nearPlane, 0.005f * mainSize, 1e-3f * mainSize);
        EXPECT_NEAR(camera->farPlane, mainSize, 1e-3f * mainSize);
        // Made current, its own world sets it; what the framework's world
        // held moves into it, and back when the behaviour goes.
        VpClump* clump = VpClumpCreate();
        VpClumpSetFrame(clump, VxFrameCreate());
        VpWorldAddClump(mainWorld, clump);
        w->HandleAttributes(AsPacket(Packet().Scope("MGWorld").Word(5, 1).Build()));
        EXPECT_EQ(currentWorld, worlds.first);
        EXPECT_EQ(worldSlots[0], worlds.first);
        EXPECT_EQ(w->previousCurrentWorld, mainWorld);
        EXPECT_EQ(VpClumpGetWorld(clump), worlds.first);
        // Asked again, it keeps the world it replaced.
        w->HandleAttributes(AsPacket(Packet().Scope("MGWorld").Word(5, 1).Build()));
        // Saving again would store its own world as the one to go back to, and mainWorld would be
        // lost.
        EXPECT_EQ(w->previousCurrentWorld, mainWorld);
        const float size = Diagonal(worlds.first);
        // Fog at 50 % of a clip range from 10 to 1010.
        w->HandleAttributes(AsPacket(Packet()
                                         .Scope("MGWorld")
                                         .Word(25, Real(1000.0f / size))
                                         .Word(26, Real(101000.0f / size))
                                         .Word(17, Real(50.0f))
                                         .Build()));
        Send("Go", ToAddr(camera));
        // 1000 / size percent of size is 10, and 101000 / size percent is 1010, so the planes come
        // out round whatever the sample's size.
        EXPECT_NEAR(camera->nearPlane, 10.0f, 1e-2f);
        EXPECT_NEAR(camera->farPlane, 1010.0f, 1e-1f);
        // Half of the range, (1010 - 10) * 0.5 = 500; the near plane is not added, which would
        // give 510.
        EXPECT_NEAR(camera->fogPlane, 500.0f, 1e-1f);
        float fogEnd = 0.0f;
        // The fog ends at the far plane; the value is read back from the device's render state.
        ASSERT_TRUE(VxSkyGetRenderState(world::kSkyRenderStateFogEnd, &fogEnd));
        EXPECT_NEAR(fogEnd, 1010.0f, 1e-1f);
        delete w;
        EXPECT_EQ(currentWorld, mainWorld);
        EXPECT_EQ(worldSlots[0], mainWorld);
        EXPECT_EQ(VpClumpGetWorld(clump), mainWorld);
        VpWorldRemoveClump(mainWorld, clump);
        // Fetched now, because a destroyed clump can no longer be asked for its frame.
        VxFrame* frame = VpClumpGetFrame(clump);
        VpClumpDestroy(clump);
        VxFrameDestroy(frame);
    });
}

TEST(WorldRender, MGWorldMadeCurrentWithoutAWorldBeforeIt) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        currentWorld = nullptr;
        worldSlots[0] = nullptr;
        auto* w = Make<MGWorld>("MGWorld", WorldPacket("MGWorld", "W1").Word(5, 1));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(currentWorld, worlds.first);
        EXPECT_EQ(w->previousCurrentWorld, nullptr);
        // Gone, it leaves no world current rather than its own.
        delete w;
        EXPECT_EQ(currentWorld, nullptr);
        EXPECT_EQ(worldSlots[0], nullptr);
        // Only the slot needs putting back here: the destructor of Worlds sets currentWorld.
        worldSlots[0] = mainWorld;
    });
}

TEST(WorldRender, TransRenderDrawsOverWithoutTouchingClipDistances) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([] {
        Worlds worlds;
        VxCamera* camera = mainCamera;
        // The ids differ from those of "MGWorld": 5 is the cull mode here and makes the world
        // current there, and 14 is the fog type here and a world flag there.
        auto* t = Make<transRender>("transRender", WorldPacket("transRender", "W2")
                                                       .String(0, "Over")
                                                       .Word(5, 2)
                                                       .Word(14, 3)
                                                       .Word(14, 4)  // not a fog type: ignored
                                                       .Word(15, 0xFF000010)
                                                       .Word(16, Real(0.5f))
                                                       .Word(17, Real(123.0f))
                                                       .Word(21, Real(40.0f)));
        ASSERT_NE(t, nullptr);
        // Set on the world itself, so that its sectors are drawn from the farthest to the nearest,
        // as blending needs.
        EXPECT_EQ(worlds.second->renderOrder, vpWORLDRENDERBACK2FRONT);
        EXPECT_EQ(t->states.cullMode, 3u);
        EXPECT_EQ(t->fogType, 3);
        EXPECT_EQ(t->fogColour, 0xFF000010u);
        EXPECT_FLOAT_EQ(t->fogDensity, 0.5f);
        EXPECT_FLOAT_EQ(t->spareValues[0], 0.4f);
        // Planted values that the pass has to leave alone; "MGWorld" would replace the planes with
        // distances taken from the current world's size.
        VxCameraSetNearClipPlane(camera, 3.0f);
        VxCameraSetFarClipPlane(camera, 300.0f);
        camera->fogPlane = 7.0f;
        events.clear();
        Send("Over", ToAddr(camera));
        EXPECT_EQ(events, (std::vector<std::string>{"draw W2"}));
        EXPECT_FLOAT_EQ(camera->nearPlane, 3.0f);
        EXPECT_FLOAT_EQ(camera->farPlane, 300.0f);
        // The device takes linear fog only: type 3 leaves the fog off and
        // the camera's fog distance as it was.
        EXPECT_FLOAT_EQ(camera->fogPlane, 7.0f);
        t->HandleAttributes(AsPacket(Packet().Scope("transRender").Word(14, 1).Build()));
        Send("Over", ToAddr(camera));
        // Type 1 is linear, so the 123 of id 17 is now used, as a distance and not as the
        // percentage it is for "MGWorld".
        EXPECT_FLOAT_EQ(camera->fogPlane, 123.0f);
        delete t;
    });
}

}  // namespace

}  // namespace worldrender_test
