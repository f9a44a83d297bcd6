// The level life-cycle hooks as the level stream and the loader call them,
// and the 2D resources of the engine handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MG/draw/drawqueue.h"
#include "MG/draw/fade.h"
#include "MG/hooks/hooks.h"
#include "MG/vxs_utils/screenefx.h"
#include "attribute.h"
#include "classfactory.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "mklevel.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "stream/streamhandler.h"
#include "tool/2d/vt2d.h"
#include "tool/2danim/vt2danim.h"
#include "vexilresource.h"
#include "vpclump.h"
#include "vxcamera.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace hooks_test {
namespace {

using namespace VXS;
using mklevel::Packet;
using mklevel::Stream;

// An entity that links to "AfterLevelLoad" when it is created.
struct LevelListener : CAttributeHandler, CEventHandler {
    // The link is made in the constructor, so an entity misses each AfterLevelLoad sent before it
    // was created. The last argument is the link's priority.
    LevelListener() { LinkMsg(Startup::MG::AfterLevelLoad, nullptr, 0x8000); }
    // Adds one when the message matches and zero otherwise, so other messages leave the count
    // alone.
    void HandleEvents(const CMsg& msg) override { heard += msg.id == Startup::MG::AfterLevelLoad.node; }
    int heard = 0;
};
// A namespace-scope object, so the class name is registered before main runs and a
// Create("LevelListener") packet in a level stream can find it. The object is handed over as a raw
// pointer; the test that makes some frees them with DeleteAllInstances.
const CClassRegistrar registrar("LevelListener", [](const CAttributePacket&) -> CAttributeHandler* {
    return new LevelListener;
});

// Returns -1 when no LevelListener has this id, so an entity that was never created can't pass for
// one that heard nothing (0).
int Heard(uint32_t id) {
    auto* l = dynamic_cast<LevelListener*>(CAttributeHandler::FindInstance(id));
    return l ? l->heard : -1;
}

void Process(const mklevel::Bytes& bytes) {
    // VxMemory wants a writable pointer, hence the const_cast; the stream over it is opened for
    // reading. The bytes stay the caller's and must outlive the call.
    VxMemory m{const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    CStreamHandler::Process(s);
    VxStreamClose(s, nullptr);
}

std::vector<uint8_t> Written(const std::function<bool(VxStream*)>& write) {
    // An empty block makes the write stream allocate its own buffer. Closing the stream hands that
    // buffer over in `out`, and it must be released with _vxFree once it has been copied.
    VxMemory m{nullptr, 0};
    VxStream* w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value;
    // a failed write is reported and the function goes on.
    EXPECT_TRUE(write(w));
    VxMemory out{};
    VxStreamClose(w, &out);
    std::vector<uint8_t> bytes(out.base, out.base + out.byteLength);
    _vxFree(out.base);
    return bytes;
}

// Takes the bytes by value, so the copy dies on return. Callers use the loaded object after that,
// so it must not point into the stream's memory. The size that Load reports is dropped.
void* LoadNamed(CResourceHandler& handler, const char* name, std::vector<uint8_t> bytes) {
    VxMemory m{bytes.data(), uint32_t(bytes.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    uint32_t size = 0;
    void* data = handler.Load(name, "", nullptr, s, uint32_t(bytes.size()), &size);
    VxStreamClose(s, nullptr);
    return data;
}

TEST(LevelHooks, AfterLevelLoadReachesOnlyListenersLinkedBeforeTheStartChunk) {
    WithFramework([] {
        // The order in the stream is what is tested: entity 1 exists when the start chunk is
        // processed, entity 2 does not yet.
        Process(Stream()
                    .Entity(Packet().Create("LevelListener").Id(1))
                    .Add(mklevel::kStartSystem)
                    .Entity(Packet().Create("LevelListener").Id(2))
                    .bytes);
        EXPECT_EQ(Heard(1), 1);
        EXPECT_EQ(Heard(2), 0) << "created after the start chunk";
        // The next level's start reaches both.
        Process(Stream().Add(mklevel::kStartSystem).bytes);
        // Entity 1 has now heard both starts, entity 2 just the second one: deliveries add up
        // across Process calls while the entities live on.
        EXPECT_EQ(Heard(1), 2);
        EXPECT_EQ(Heard(2), 1);
        // The entities are made by the class factory, so the test holds no pointers to free and
        // deletes them all at once, ahead of the module clean-up.
        CAttributeHandler::DeleteAllInstances();
        Startup::MG::CleanUpLevel();
    });
}

TEST(LevelHooks, CleanUpWithNothingQueuedLeavesEveryModuleReady) {
    WithFramework([] {
        // Called twice in a row, so the clean-up must cope both with empty queues and with having
        // just run.
        Startup::MG::CleanUpLevel();
        Startup::MG::CleanUpLevel();
        EXPECT_EQ(QueuedTexDictionaries(), 0);
        EXPECT_EQ(FADE::ActiveFades(), 0);

        // The next level starts and every module works as on the first.
        struct Probe : CEventHandler, GEventHandler {
            // One probe listens on both channels: HandleEvents counts level-start messages,
            // HandleEvent counts game events. Separate counters show which channel works.
            void HandleEvents(const CMsg&) override { ++started; }
            void HandleEvent(GEventId, void*) override { ++events; }
            int started = 0, events = 0;
        } probe;
        probe.LinkMsg(Startup::MG::AfterLevelLoad, nullptr, 0x8000);
        Startup::MG::StartLevel();
        EXPECT_EQ(probe.started, 1);
        SubscribeGameEventByName(&probe, "Probe");
        SendGameEvent(GameEventIdFromName("Probe"), nullptr);
        EXPECT_EQ(probe.events, 1);

        std::vector<VpClump*> clumps;
        const VxRGBA grey{128, 128, 128, 255};
        // Takes exactly as many fades as the pool has nodes. If the clean-up had left a node in
        // use, the count below would fall short of kFadeNodes.
        for (int i = 0; i < FADE::kFadeNodes; ++i) {
            clumps.push_back(VpClumpCreate());
            FADE::FadeClump(clumps.back(), &grey, &grey, 1.0f);
        }
        EXPECT_EQ(FADE::ActiveFades(), FADE::kFadeNodes) << "the whole pool is free";

        DrawQueue::BeginOpaqueNode();
        // Two vertices of a line list make one line, so one queued effect is expected back from
        // RenderQueuedEffects.
        DrawQueue::BeginPrimitive(vxPRIMTYPELINELIST, 0, 2);
        DrawQueue::Vertex({0, 0, 10});
        DrawQueue::Vertex({1, 0, 10});
        DrawQueue::EndPrimitive();
        DrawQueue::EndOpaqueNode();
        EXPECT_EQ(RenderQueuedEffects(mainCamera), 1);
        // Ends the main camera's update after the queued effects have been rendered, before the
        // queue is reset.
        VxCameraEndUpdate(mainCamera);
        DrawQueue::Reset();
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxNone);
        ScreenEfxStartGhost(64);
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxGhost);

        // A second clean-up takes all of it back.
        QueueTexDictionaryDestroy(VxTexDictionaryCreate());
        // Unlinked by hand, so the second StartLevel below no longer reaches the probe.
        probe.UnlinkMsg(Startup::MG::AfterLevelLoad);
        Startup::MG::CleanUpLevel();
        EXPECT_EQ(FADE::ActiveFades(), 0);
        EXPECT_EQ(QueuedTexDictionaries(), 0);
        // The event is sent again after the clean-up and the count stays at 1, so a handler has to
        // subscribe anew for each level.
        SendGameEvent(GameEventIdFromName("Probe"), nullptr);
        EXPECT_EQ(probe.events, 1) << "subscriptions dropped";
        Startup::MG::StartLevel();
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxNone) << "the level start clears the screen effects";
        // The clean-up ended the fades but left the clumps alone; they still belong to the test.
        // The queued texture dictionary, in contrast, is not destroyed here.
        for (VpClump* c : clumps) VpClumpDestroy(c);
    });
}

TEST(EngineResources, TwoDimensionalFontsAndMaestros) {
    WithFramework([] {
        CVexilResource vexil;
        Vt2dFont* made = _vt2dFontCreate();
        // The font is written out and destroyed before loading, so what LoadNamed returns is built
        // from the bytes alone.
        const std::vector<uint8_t> font =
            Written([made](VxStream* s) { return Vt2dFontStreamWrite(made, s); });
        Vt2dFontDestroy(made);
        auto* first = static_cast<Vt2dFont*>(LoadNamed(vexil, "hudfont", font));
        // The same bytes under the same name give a second font object, while the dictionary goes
        // on answering with the first.
        auto* second = static_cast<Vt2dFont*>(LoadNamed(vexil, "hudfont", font));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(Vt2dFontDictionaryFind("hudfont"), first) << "the first font of a name stays";
        EXPECT_TRUE(vexil.UnLoad("vxID_2DPLUGIN", first));
        // UnLoad reports success, yet the dictionary still finds the font, so unloading doesn't
        // take it out. The second font isn't what the name finds, and the test destroys it itself.
        EXPECT_EQ(Vt2dFontDictionaryFind("hudfont"), first);
        Vt2dFontDestroy(second);

        VtMaestro* maestro = VtMaestroCreate();
        const std::vector<uint8_t> bytes =
            Written([maestro](VxStream* s) { return VtMaestroStreamWrite(maestro, s) != nullptr; });
        VtMaestroDestroy(maestro);
        uint32_t type = 0;
        // The written data begins with its chunk type. It is copied out with memcpy because a byte
        // buffer can't be read directly as a uint32_t under the aliasing rules.
        std::memcpy(&type, bytes.data(), 4);
        EXPECT_EQ(type, uint32_t(kChunk2dMaestro));
        auto* loaded = static_cast<VtMaestro*>(LoadNamed(vexil, "menu", bytes));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(VtMaestroGetAnimationCount(loaded), 0);
        EXPECT_TRUE(vexil.UnLoad("vxID_2DMAESTRO", loaded));
        // Cut short: nothing.
        EXPECT_EQ(LoadNamed(vexil, "cut", std::vector<uint8_t>(bytes.begin(), bytes.end() - 4)), nullptr);
    });
}

}  // namespace

}  // namespace hooks_test
