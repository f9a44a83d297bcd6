// "ObrexWorld", the behaviour that draws a level: its frame, brightness,
// clip-plane exchange, scene suppression and clear; the transparent list it
// keeps; and the back buffer it takes for the screen effects.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "LevelResource/levelresource.h"
#include "MG/hooks/hooks.h"
#include "ObrexWorld/backbuffer.h"
#include "ObrexWorld/obrexworld.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "engineres.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud_capture.h"
#include "mklevel.h"
#include "plcore/vxplugin.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "ps2/testing/log.h"
#include "resource_load.h"
#include "skydevice.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxssystem.h"

namespace obrexworld_test {
namespace {

using namespace VXS;
using mklevel::Bytes;
using mklevel::Packet;
using world::ObrexWorld;

// Builds the three resource pieces once, on the first call, and hands the same map to later
// callers. A failed write is reported only in the test that made that first call. Tests that load
// a level call this before WithFramework, so the pieces already exist when the framework starts.
const std::map<std::string, Bytes>& Sample() {
    static const auto made = [] {
        std::map<std::string, Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"texdict", "floor", "box"}, m, error)) << error;
        return m;
    }();
    return made;
}

// What happened, in order.
std::vector<std::string> events;

// Takes the place of the world's sector render callback, so a sector that passes the visibility
// check leaves a word in `events` and sends no geometry of its own.
VpWorldSector* SectorDrawn(VpWorldSector* sector) {
    events.push_back("sector");
    return sector;
}

// Both ways of drawing the box, with its sector or from the transparent list, end in this
// callback. The number of "atomic" entries is therefore the number of times the box was drawn, and
// their place shows when.
VpAtomic* AtomicDrawn(VpAtomic* atomic) {
    events.push_back("atomic");
    return atomic;
}

// Gives null for a clump without atomics, because the callback then never runs and the initial
// value stays.
VpAtomic* FirstAtomic(VpClump* clump) {
    VpAtomic* first = nullptr;
    VpClumpEachAtomic(
        clump, [](VpAtomic* a, void* data) { return *static_cast<VpAtomic**>(data) = a; }, &first);
    return first;
}

// Like FirstAtomic, it stays null when the walk visits nothing, which is why tests that use the
// sector assert on it first.
VpWorldSector* FirstSector(VpWorld* world) {
    VpWorldSector* first = nullptr;
    VpWorldEachSector(
        world,
        [](VpWorldSector* s, void* data) -> VpWorldSector* {
            return *static_cast<VpWorldSector**>(data) = s;
        },
        &first);
    return first;
}

// Returns a reference into the plugin data stored with the sector, so a test can write the flag
// that the pass reads: 0 hides the sector, 1 shows it. The reference is good only while the sector
// exists.
uint32_t& Visible(VpWorldSector* sector) {
    return VxPluginData<SectorData>(sector, sectorDataOffset)->visible;
}

// Sends by name through an id that lives just for this call. Registering the name reaches whoever
// is linked to the same name, and the unregistering at the end balances it, so repeated sends
// leave no registrations behind. Pointers travel as a 32-bit word made by ToAddr, and a null
// format goes with a message that has no data.
void SendNamed(const char* name, const char* format, uint32_t data) {
    CEventId id;
    RegisterMsg(id, name, format);
    SendMsg(CMsg(id, data));
    UnRegisterMsg(id);
}

// A listener of the world's render-out message.
class Forwarded : public CEventHandler {
public:
    // The id must be registered before it can be linked, since LinkMsg takes the id that
    // RegisterMsg fills in.
    Forwarded() {
        RegisterMsg(id, "WorldDone", world::kCameraFormat);
        LinkMsg(id, world::kCameraFormat, 0x8000);
    }
    // Unlinks before the object goes, so a later "WorldDone" cannot reach a destroyed handler.
    ~Forwarded() override { UnlinkAndUnRegisterMsg(id); }
    // Keeps the word as sent, 0 included, so a test can tell a null camera that was passed on from
    // no message at all.
    void HandleEvents(const CMsg& msg) override { cameras.push_back(msg.data); }
    CEventId id;
    std::vector<uint32_t> cameras;
};

// A level of the floor world with the box as its transparent clump, and
// its world behaviour drawing on "WorldStart" with clip distances that
// hold the floor (1 to 1,000).
struct Level {
    // The order matters: the level's resources are loaded first, because creating the behaviour
    // looks for the render world and lists the transparent clumps. Only then can the recording
    // callbacks be installed and the first pass be run.
    explicit Level(Packet extra = Packet()) {
        const Bytes level = [] {
            Bytes b;
            for (const char* piece : {"texdict", "floor", "box"})
                b.insert(b.end(), Sample().at(piece).begin(), Sample().at(piece).end());
            return b;
        }();
        EXPECT_EQ(LoadBytes("LEVEL", "OBREX_LEVEL", level), &MG::levelResource);
        // Words 26 and 27 are the near and far clip distances in tenths: 0.1 becomes 1 and 100
        // becomes 1,000. Strings 0 and 1 name the message that starts a pass and the one that
        // passes the camera on.
        Packet packet = Packet()
                            .Create("ObrexWorld")
                            .Id(30)
                            .Scope("ObrexWorld")
                            .String(0, "WorldStart")
                            .String(1, "WorldDone")
                            .Word(26, Real(0.1f))
                            .Word(27, Real(100.0f));
        const Bytes built = packet.Build();
        world = dynamic_cast<ObrexWorld*>(CClassFactory::Create("ObrexWorld", AsPacket(built)));
        EXPECT_NE(world, nullptr);
        // Leaves the members null when creation failed. A constructor cannot return a result, so
        // tests assert on `world` before using the level.
        if (!world) return;
        const Bytes more = extra.Build();
        // A packet of 8 bytes or fewer counts as having no attributes. A longer one is applied
        // after creation, so its values replace the ones above: word 26 at 0.5 turns the near
        // plane from 1 into 5.
        if (more.size() > 8) world->HandleAttributes(AsPacket(more));
        // From here on drawing is recorded instead of sent, so the vertices a test captures come
        // from the clear and from list nodes, not from the floor or the box.
        VpWorldSetSectorRenderCallback(world->world, SectorDrawn);
        sector = FirstSector(world->world);
        box = FirstAtomic(MG::levelResource.transparentClumps[0]);
        if (box) VpAtomicSetRenderCallback(box, AtomicDrawn);
        // The first pass instances the world.
        Pass();
        // Drops what the instancing pass recorded, so a test starts with an empty record.
        events.clear();
    }
    // The behaviour goes first, while the level's world still exists, because its end takes the
    // ambient light out of that world. The draw queue and `events` are shared by the tests, so
    // both are emptied for the next one.
    ~Level() {
        delete world;  // null when a test deleted it
        FreeAllResources();
        Startup::MG::CleanUpLevel();
        DrawQueue::Reset();
        events.clear();
    }
    // Reaches the behaviour only through its message, never through `world`. That keeps it usable
    // after the behaviour has been deleted, when it shows that nobody is listening.
    static void Pass() { SendNamed("WorldStart", world::kCameraFormat, ToAddr(mainCamera)); }
    ObrexWorld* world = nullptr;
    VpWorldSector* sector = nullptr;
    VpAtomic* box = nullptr;
};

TEST(ObrexWorld, BrightnessScalesTheAmbientLight) {
    const auto& sample = Sample();
    (void)sample;
    // The scale has two straight halves that meet at the ambient level, 0.075 here. Brightness
    // 0.25 is halfway from 0 to 0.075, giving 0.0375; 0.75 is halfway from 0.075 to 0.2, giving
    // 0.1375. Values outside 0 to 1 are held to the ends, so -1 gives 0 and 2 gives 0.2.
    struct Case {
        float brightness, intensity;
    } cases[] = {{0, 0}, {0.25f, 0.0375f}, {0.5f, 0.075f}, {0.75f, 0.1375f}, {1, 0.2f}, {-1, 0}, {2, 0.2f}};
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        ASSERT_NE(level.world->ambientLight, nullptr);
        // Refers to the light's own colour, so the checks see each change directly. This relies on
        // the behaviour keeping the same light throughout the test.
        const VxRGBAReal& colour = level.world->ambientLight->color;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.brightness);
            float value = c.brightness;
            SendGameEvent(world::SetBrightnessId, &value);
            EXPECT_NEAR(colour.red, c.intensity, 1e-6f);
            EXPECT_NEAR(colour.blue, c.intensity, 1e-6f);
            EXPECT_EQ(colour.alpha, 1.0f);
        }
        // A new ambient level sets the light and the middle of the scale.
        level.world->HandleAttributes(AsPacket(Packet().Scope("ObrexWorld").Word(32, Real(0.1f)).Build()));
        EXPECT_FLOAT_EQ(colour.green, 0.1f);
        float full = 1.0f;
        // The top of the scale stays at 0.2 although its middle has moved from 0.075 to 0.1.
        SendGameEvent(world::SetBrightnessId, &full);
        EXPECT_FLOAT_EQ(colour.green, 0.2f);
    });
}

// The sender's float is both input and output: the behaviour takes the new distance and leaves the
// old one in its place, so the sender can restore it later by sending the same variable again. For
// the near plane, 50 with 10 sent becomes 10 with 50 handed back.
TEST(ObrexWorld, ClipPlaneMessagesExchangeTheValues) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        struct Case {
            const char* name;
            // A pointer to member lets one loop body check either plane of the behaviour.
            float ObrexWorld::*plane;
            float sent, before;
        } cases[] = {{"Set Near Plane", &ObrexWorld::nearPlane, 10.0f, 50.0f},
                     {"Set Far Plane", &ObrexWorld::farPlane, 300.0f, 5000.0f}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Written directly, so the value expected back does not depend on the fixture's clip
            // distances.
            level.world->*c.plane = c.before;
            float value = c.sent;
            SendNamed(c.name, "VxReal*", ToAddr(&value));
            EXPECT_EQ(level.world->*c.plane, c.sent);
            EXPECT_EQ(value, c.before);
            // Sending it again puts both back.
            SendNamed(c.name, "VxReal*", ToAddr(&value));
            EXPECT_EQ(level.world->*c.plane, c.before);
            EXPECT_EQ(value, c.sent);
            // No value: nothing changes.
            SendNamed(c.name, "VxReal*", 0);
            EXPECT_EQ(level.world->*c.plane, c.before);
        }
    });
}

// Clip and fog distances are absolute, given in tenths: the pass gives
// them to the camera and the device whatever the fog type.
TEST(ObrexWorld, ClipAndFogDistancesReachTheCamera) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        // Expected values are the attributes times ten: near 0.5 gives 5, far 40 gives 400, fog
        // start 3 gives 30 and fog end 20 gives 200. A distance left out of the packet keeps the
        // fixture's clip value, or 0 for fog.
        struct Case {
            const char* what;
            Packet attributes;
            float nearPlane, farPlane, fogPlane, fogEnd;
        } cases[] = {
            {"the fixture's", Packet(), 1, 1000, 0, 0},
            {"all four",
             Packet()
                 .Scope("ObrexWorld")
                 .Word(26, Real(0.5f))
                 .Word(27, Real(40))
                 .Word(17, Real(3))
                 .Word(18, Real(20)),
             5, 400, 30, 200},
            {"fog off", Packet().Scope("ObrexWorld").Word(16, 0).Word(17, Real(2)).Word(18, Real(9)), 1, 1000,
             20, 90},
            {"a fog type the world ignores", Packet().Scope("ObrexWorld").Word(16, 2).Word(17, Real(1)), 1,
             1000, 10, 0},
        };
        for (Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A fresh level for each case, because attributes stay in the behaviour and would
            // carry over into the next one.
            Level level(c.attributes);
            ASSERT_NE(level.world, nullptr);
            level.Pass();
            EXPECT_FLOAT_EQ(mainCamera->nearPlane, c.nearPlane);
            EXPECT_FLOAT_EQ(mainCamera->farPlane, c.farPlane);
            EXPECT_FLOAT_EQ(mainCamera->fogPlane, c.fogPlane);
            // Starts at a value no case expects, so a read that wrote nothing would not pass as a
            // fog end of 0.
            float fogEnd = -1;
            ASSERT_TRUE(VxSkyGetRenderState(4, &fogEnd));
            EXPECT_FLOAT_EQ(fogEnd, c.fogEnd);
            // Only the value 0 in word 16 changes the type here. The 2 of the last case leaves it
            // at 1, while that packet's fog start is still taken.
            EXPECT_EQ(level.world->fogType, std::string(c.what) == "fog off" ? 0 : 1);
        }
    });
}

// The vertices a pass sends: the clear's sprite comes first (its colour
// with its second corner).
std::vector<hudtest::Vertex> PassSent(Level& level) {
    return hudtest::Drawn([&] { level.Pass(); }, false);
}

TEST(ObrexWorld, SuppressedSceneDrawsOnlyTheClear) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        ASSERT_NE(level.sector, nullptr);
        // Made after the level, so the camera passed on by the constructor's first pass is not in
        // its record.
        Forwarded out;
        // Serves as the node's object as well as its counter: the draw callback receives this
        // address and adds one to it.
        int nodeDraws = 0;
        // Kind 1 is a one-shot node that leaves the list after its draw, so it is added again in
        // each step. It has no removal callback.
        TransListEntry node{1, &nodeDraws, [](VxCamera*, void* n) { ++*static_cast<int*>(n); },
                            [](void*) -> const float* {
                                // Static, because the callback returns a pointer to it that must
                                // outlast the call.
                                static const float p[3] = {0, 0, 20};
                                return p;
                            },
                            nullptr};
        // The steps build on one another, since suppression lasts from one pass to the next until
        // the opposite event comes. Event 0 sends nothing and checks the starting state.
        struct Step {
            GEventId event;
            bool drawn;
        } steps[] = {{0, true}, {world::ScreenEfxRenderOffId, false}, {world::ScreenEfxRenderOnId, true}};
        for (const Step& s : steps) {
            SCOPED_TRACE(s.drawn);
            if (s.event) SendGameEvent(s.event, nullptr);
            nodeDraws = 0;
            SendGameEvent(world::AddTransparentNodeToTransListId, &node);
            events.clear();
            const auto sent = PassSent(level);
            const std::vector<std::string> drawn = {"sector", "atomic"};
            EXPECT_EQ(events, s.drawn ? drawn : std::vector<std::string>{});
            // In the last step the count is still exactly 1, although the node was also added
            // during the suppressed step: it is neither listed twice nor drawn twice.
            EXPECT_EQ(nodeDraws, s.drawn ? 1 : 0);
            ASSERT_FALSE(sent.empty()) << "the clear";
            EXPECT_EQ(out.cameras.back(), ToAddr(mainCamera)) << "the camera goes on";
            // The comparison starts from vertex 1, as the sprite's colour is only set by then;
            // vertex 0 may carry an older one.
            if (!s.drawn) {
                // Every vertex is the clear's.
                for (size_t i = 1; i < sent.size(); ++i)
                    EXPECT_EQ((std::vector<int>{sent[i].red, sent[i].green, sent[i].blue, sent[i].alpha}),
                              (std::vector<int>{sent[1].red, sent[1].green, sent[1].blue, sent[1].alpha}));
            }
        }
        // Without a camera nothing is drawn and the null camera goes on.
        events.clear();
        // A null camera skips the clear and the scene, but the render-out message still follows,
        // so listeners further along are not left waiting.
        SendNamed("WorldStart", world::kCameraFormat, 0);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(out.cameras.back(), 0u);
    });
}

TEST(ObrexWorld, ClearsToBlackFromTheEffectsEventUntilTheNextLevelLoad) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        // Word 23 is the clear colour with alpha in the top byte, then red, green and blue:
        // 0x80102030 is alpha 0x80, red 0x10, green 0x20, blue 0x30.
        Level level(Packet().Scope("ObrexWorld").Word(23, 0x80102030));
        ASSERT_NE(level.world, nullptr);
        // Alpha as the GS gets it: 0x80 of 255 is 64 of 128, opaque 128.
        struct Step {
            // An empty name sends nothing and just draws another pass. The third step uses this to
            // show that black outlasts the pass after the event.
            const char* what;
            int red, green, blue, alpha;
        } steps[] = {{"", 0x10, 0x20, 0x30, 64},
                     {"ClearBackgroundBlack", 0, 0, 0, 128},
                     {"", 0, 0, 0, 128},
                     {"AfterLevelLoad", 0x10, 0x20, 0x30, 64}};
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            if (std::string(s.what) == "ClearBackgroundBlack")
                SendGameEvent(GameEventIdFromName(s.what), nullptr);
            // This one is a message, while "ClearBackgroundBlack" is a game event, so the two go
            // through different calls. It ends the black and brings back the colour from the
            // attributes, with its alpha of 64.
            if (std::string(s.what) == "AfterLevelLoad") SendNamed(s.what, nullptr, 0);
            const auto sent = PassSent(level);
            ASSERT_FALSE(sent.empty());
            ASSERT_GE(sent.size(), 2u);
            const hudtest::Vertex& clear = sent[1];
            EXPECT_EQ((std::vector<int>{clear.red, clear.green, clear.blue, clear.alpha}),
                      (std::vector<int>{s.red, s.green, s.blue, s.alpha}));
        }
    });
}

TEST(ObrexWorld, SectorAtomicsAreDrawnOnceAFrame) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        ASSERT_NE(level.box, nullptr);
        ASSERT_NE(level.sector, nullptr);
        // The box as an opaque atomic of the floor's sector.
        SendGameEvent(world::RemoveAtomicFromTransListId, level.box);
        // The test opens and closes the camera updates itself instead of running a pass, so it
        // also puts the camera into the world here and takes it out at the end.
        VpWorldAddCamera(level.world->world, mainCamera);
        struct Case {
            const char* what;
            bool render, listed;
            std::vector<std::string> drawn;
            uint32_t flags;
        } cases[] = {
            {"opaque", true, false, {"atomic"}, 0},
            {"render flag clear", false, false, {}, 0},
            {"listed as transparent: marked seen",
             true,
             true,
             {},
             world::kAtomicTransparent | world::kAtomicInView},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            uint8_t& flags = level.box->object.object.flags;
            // Sets or clears the one render bit and keeps the atomic's other flags as they were.
            flags = c.render ? flags | vpATOMICRENDER : flags & ~vpATOMICRENDER;
            // Only the mark is set; the box is not put back on the list. Drawing a sector goes by
            // this mark alone: a marked atomic is not drawn but gets kAtomicInView added, which
            // the transparent pass reads later.
            world::AtomicFlags(level.box) = c.listed ? world::kAtomicTransparent : 0;
            // Opening an update starts a new frame, and with it the atomic may be drawn once more.
            // Without this, the second and third cases could find nothing drawn merely because the
            // first had drawn it.
            ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
            events.clear();
            // The same atomic reached through a second sector in the same
            // frame is not drawn again.
            ObrexWorld::RenderSectorAtomics(level.sector);
            ObrexWorld::RenderSectorAtomics(level.sector);
            VxCameraEndUpdate(mainCamera);
            EXPECT_EQ(events, c.drawn);
            EXPECT_EQ(world::AtomicFlags(level.box), c.flags);
        }
        // The last case left both the transparent and the seen mark on the box. It has to be
        // unmarked to be drawn as an opaque atomic again.
        world::AtomicFlags(level.box) = 0;
        // The next frame draws it again.
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
            events.clear();
            ObrexWorld::RenderSectorAtomics(level.sector);
            VxCameraEndUpdate(mainCamera);
            EXPECT_EQ(events, std::vector<std::string>{"atomic"});
        }
        VpWorldRemoveCamera(level.world->world, mainCamera);
    });
}

TEST(ObrexWorld, AHiddenSectorDrawsNeitherItsGeometryNorItsAtomics) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        ASSERT_NE(level.sector, nullptr);
        // Off the list, the box is opaque and is drawn along with its sector, so hiding the sector
        // must silence both.
        SendGameEvent(world::RemoveAtomicFromTransListId, level.box);
        struct Case {
            // Going from 1 to 0 and back to 1 also shows that hiding a sector is not lasting: it
            // is drawn again as soon as the flag is set.
            uint32_t visible;
            std::vector<std::string> drawn;
        } cases[] = {{1, {"sector", "atomic"}}, {0, {}}, {1, {"sector", "atomic"}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.visible);
            Visible(level.sector) = c.visible;
            events.clear();
            level.Pass();
            EXPECT_EQ(events, c.drawn);
        }
    });
}

// Counts by walking the world's lights, with the callback returning the light so that the walk
// goes on to the next.
int LightsOf(VpWorld* world) {
    int n = 0;
    VpWorldEachLight(
        world,
        [](VpLight* light, void* data) -> VpLight* {
            ++*static_cast<int*>(data);
            return light;
        },
        &n);
    return n;
}

// Gone, the behaviour leaves nothing behind: the framework's current world
// is the one it replaced, its ambient light has left the world, and none of
// its messages or events reaches it.
TEST(ObrexWorld, ItsEndUndoesWhatItSetUp) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        // With word 5 at 1 the behaviour makes its world the current one, in slot 0 as well, and
        // remembers the world it replaced so that its end can put it back.
        Level level(Packet().Scope("ObrexWorld").Word(5, 1));
        ASSERT_NE(level.world, nullptr);
        // Kept apart from the behaviour, because the world belongs to the level's resources and is
        // still looked at after the behaviour is deleted.
        VpWorld* drawn = level.world->world;
        EXPECT_EQ(currentWorld, drawn);
        EXPECT_EQ(worldSlots[0], drawn);
        EXPECT_EQ(level.world->previousCurrentWorld, mainWorld);
        const int lights = LightsOf(drawn);
        delete level.world;
        // Level's destructor deletes this pointer too, so it must be null by then to avoid a
        // second deletion.
        level.world = nullptr;
        EXPECT_EQ(currentWorld, mainWorld);
        EXPECT_EQ(worldSlots[0], mainWorld);
        EXPECT_EQ(LightsOf(drawn), lights - 1) << "the ambient light";
        for (GEventId id : {world::AddTransparentNodeToTransListId, world::SetBrightnessId,
                            world::ScreenEfxRenderOffId, GameEventIdFromName("ClearBackgroundBlack")}) {
            GEventCursor cursor;
            EXPECT_EQ(FindFirstGameEventHandler(id, &cursor), nullptr) << id;
        }
        // A behaviour still listening would swap its near plane into this variable, so an
        // unchanged 7 means that the message reached nobody.
        float value = 7;
        SendNamed("Set Near Plane", "VxReal*", ToAddr(&value));
        EXPECT_EQ(value, 7);
        Forwarded out;
        level.Pass();
        EXPECT_TRUE(out.cameras.empty()) << "the render-in message is heard no more";
    });
}

TEST(ObrexWorld, WithoutARenderWorldTheLevelCannotBeDrawn) {
    WithFramework([&] {
        // Throwing from the hook leaves the fatal error at the point where the program would
        // otherwise end, so the test can go on and check the printed text.
        fatalErrorTestHook = [](int) { throw 1; };
        ps2::testing::StdoutCapture out;
        const Bytes packet = Packet().Create("ObrexWorld").Id(31).Scope("ObrexWorld").Build();
        EXPECT_THROW(CClassFactory::Create("ObrexWorld", AsPacket(packet)), int);
        EXPECT_NE(out.Text().find("CAN'T FIND WORLD"), std::string::npos);
        // The hook is global. It is cleared so that a fatal error in a later test is not turned
        // into an exception.
        fatalErrorTestHook = nullptr;
    });
}

// The transparent list ------------------------------------------------

// A node of the test: its draws and removals go to `events` by its name.
struct Node {
    std::string name;
    // Its address is handed out as three floats in a row, x, y and z, which is the form the list's
    // pivot callback returns.
    VxV3d pivot;
    // The entry's callbacks get this node's address, so the node must stay in place for as long as
    // it is listed. Kind 1 is dropped after one draw; kind 0 stays until it is removed.
    TransListEntry Entry(uint32_t kind = 1) {
        return {kind, this,
                [](VxCamera*, void* n) { events.push_back("draw " + static_cast<Node*>(n)->name); },
                [](void* n) -> const float* { return &static_cast<Node*>(n)->pivot.x; },
                [](void* n) { events.push_back("remove " + static_cast<Node*>(n)->name); }};
    }
};

// The nodes' draws and removals among `events`.
std::vector<std::string> NodeEvents() {
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It drops the "sector" and "atomic" entries, which lets tests of node order ignore the
    // level's own drawing.
    for (const std::string& e : events)
        if (e.rfind("draw ", 0) == 0 || e.rfind("remove ", 0) == 0) out.push_back(e);
    return out;
}

// A point `depth` ahead of the main camera (0: the camera's own place;
// negative: behind it).
VxV3d Ahead(float depth, float side = 0) {
    // The camera's matrix is read at the time of the call, so a point does not follow the camera
    // if it moves later.
    const VxMatrix* m = VxFrameGetLTM(VxCameraGetFrame(mainCamera));
    // `side` moves along the right axis only and leaves the depth alone: Ahead(20, 5) sorts as
    // depth 20, and Ahead(0, 10) is level with the camera although it is 10 away.
    return {m->pos.x + m->at.x * depth + m->right.x * side, m->pos.y + m->at.y * depth + m->right.y * side,
            m->pos.z + m->at.z * depth + m->right.z * side};
}

TEST(TransparentList, NearestFirstAndPivotsAtOrBehindTheCameraLast) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        SendGameEvent(world::RemoveAtomicFromTransListId, level.box);
        VxCameraBeginUpdate(mainCamera);  // the view matrix of the camera's place
        VxCameraEndUpdate(mainCamera);
        // Several orders of adding; every node is drawn once, in the same
        // order, whatever the order of adding.
        std::vector<Node> nodes = {{"far", Ahead(300)},       {"near", Ahead(20, 5)},
                                   {"middle", Ahead(100)},    {"at camera", Ahead(0)},
                                   {"behind", Ahead(-40)},    {"just behind", Ahead(-1)},
                                   {"nearest", Ahead(2, -3)}, {"beside", Ahead(0, 10)}};
        // The order matches a falling 1/depth: depths 2, 20, 100 and 300 give 0.5, 0.05, 0.01 and
        // 0.0033, then -40 and -1 give -0.025 and -1. That is why the node farther behind comes
        // before the one just behind. Depth 0 has no reciprocal and goes last.
        const std::vector<std::string> want = {"draw nearest",   "draw near",   "draw middle",
                                               "draw far",       "draw behind", "draw just behind",
                                               "draw at camera", "draw beside"};
        for (const std::vector<int>& order :
             {std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}, std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0},
              std::vector<int>{3, 0, 7, 4, 1, 6, 2, 5}}) {
            std::vector<TransListEntry> entries;
            // Kind 0, so the nodes are still listed after the pass and the loop has to remove them
            // itself.
            for (Node& n : nodes) entries.push_back(n.Entry(0));
            for (int i : order) SendGameEvent(world::AddTransparentNodeToTransListId, &entries[i]);
            events.clear();
            level.Pass();
            std::vector<std::string> got = NodeEvents();
            ASSERT_EQ(got.size(), want.size());
            // The two at the camera's depth may come in either order.
            if (got[6] == "draw beside") std::swap(got[6], got[7]);
            EXPECT_EQ(got, want);
            // Removal goes by the node's address, not by its entry. Without it, the next order's
            // additions would be ignored as duplicates and the old order would be tested again.
            for (Node& n : nodes) SendGameEvent(world::RemoveTransparentNodeFromTransListId, &n);
        }
    });
}

TEST(TransparentList, OneShotAndRemovedNodes) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        SendGameEvent(world::RemoveAtomicFromTransListId, level.box);
        Node a{"A", Ahead(20)}, b{"B", Ahead(30)};
        // The two differ in kind only, so what happens to each after the first pass comes from
        // that number.
        TransListEntry oneShot = a.Entry(1), kept = b.Entry(0);
        SendGameEvent(world::AddTransparentNodeToTransListId, &oneShot);
        SendGameEvent(world::AddTransparentNodeToTransListId, &kept);
        SendGameEvent(world::AddTransparentNodeToTransListId, &kept);  // a duplicate is ignored
        // The box's hole and the two nodes.
        EXPECT_EQ(level.world->transCount, 3);
        events.clear();
        level.Pass();
        // The one-shot node goes right after its draw.
        EXPECT_EQ(NodeEvents(), (std::vector<std::string>{"draw A", "remove A", "draw B"}));
        events.clear();
        level.Pass();
        EXPECT_EQ(NodeEvents(), (std::vector<std::string>{"draw B"}));
        EXPECT_EQ(level.world->transCount, 1) << "the holes are gone";
        // Removed before the pass: its callback runs at removal, and it is
        // not drawn.
        events.clear();
        SendGameEvent(world::RemoveTransparentNodeFromTransListId, &b);
        EXPECT_EQ(NodeEvents(), (std::vector<std::string>{"remove B"}));
        level.Pass();
        // The record was not cleared after the removal. Finding the same single entry shows both
        // that B was not drawn and that its callback did not run a second time.
        EXPECT_EQ(NodeEvents(), (std::vector<std::string>{"remove B"}));
        EXPECT_EQ(level.world->transCount, 0);
    });
}

TEST(TransparentList, ListedAtomicsAreDrawnOnlyWhenSeenAndLeaveHolesWhenRemoved) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        ASSERT_NE(level.box, nullptr);
        // The level's transparent clump is listed at construction.
        ASSERT_EQ(level.world->transCount, 1);
        // The list refers to the atomic inside the clump, not to the clump itself, so adding a
        // clump puts its atomics on the list.
        EXPECT_EQ(level.world->transList[0].object, level.box);
        EXPECT_EQ(world::AtomicFlags(level.box), world::kAtomicTransparent);
        // Drawn once, by the transparent pass, while its sector is shown;
        // not at all while it is hidden.
        struct Case {
            uint32_t visible;
            std::vector<std::string> drawn;
        } cases[] = {{1, {"sector", "atomic"}}, {0, {}}};
        for (const Case& c : cases) {
            // The flag works on the box indirectly: drawing a shown sector marks its listed
            // atomics as seen, and the transparent pass draws only those marked. A hidden sector
            // marks nothing, so the box is passed over.
            Visible(level.sector) = c.visible;
            events.clear();
            level.Pass();
            EXPECT_EQ(events, c.drawn);
            // The seen mark has to be gone after the pass; left behind, it would let the box be
            // drawn in the next frame even with its sector hidden.
            EXPECT_EQ(world::AtomicFlags(level.box), world::kAtomicTransparent) << "not left seen";
        }
        Visible(level.sector) = 1;
        // Removed and added again: one hole and one new entry at the end.
        SendGameEvent(world::RemoveClumpFromTransListId, MG::levelResource.transparentClumps[0]);
        EXPECT_EQ(world::AtomicFlags(level.box), 0u);
        SendGameEvent(world::AddClumpToTransListId, MG::levelResource.transparentClumps[0]);
        ASSERT_EQ(level.world->transCount, 2);
        EXPECT_EQ(level.world->transList[0].object, nullptr);
        EXPECT_EQ(level.world->transList[1].object, level.box);
        events.clear();
        // The pass also closes up the list, so the hole and the new entry become a single entry
        // afterwards.
        level.Pass();
        EXPECT_EQ(events, (std::vector<std::string>{"sector", "atomic"}));
        EXPECT_EQ(level.world->transCount, 1);
        // A null clump is ignored for adding as well as for removing, unlike a null node, which is
        // a fatal error.
        SendGameEvent(world::AddClumpToTransListId, nullptr);
        SendGameEvent(world::RemoveClumpFromTransListId, nullptr);
        EXPECT_EQ(level.world->transCount, 1);
    });
}

TEST(TransparentList, FaultsEndTheProgram) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        fatalErrorTestHook = [](int) { throw 1; };
        // Full: 150 entries, holes included.
        std::vector<Node> nodes(world::kMaxTransparentObjects);
        std::vector<TransListEntry> entries;
        for (Node& n : nodes) entries.push_back(n.Entry(0));
        // Starts at 1 because the level's box already holds place 0: 1 and 149 nodes make 150. It
        // also means that node i sits at place i in the list.
        for (int i = 1; i < world::kMaxTransparentObjects; ++i)
            SendGameEvent(world::AddTransparentNodeToTransListId, &entries[i]);
        EXPECT_EQ(level.world->transCount, world::kMaxTransparentObjects);
        // The hole is not reused and the count stays at 150, so the next addition fails although
        // only 149 entries are live.
        SendGameEvent(world::RemoveTransparentNodeFromTransListId, &nodes[5]);
        {
            ps2::testing::StdoutCapture out;
            EXPECT_THROW(SendGameEvent(world::AddTransparentNodeToTransListId, &entries[0]), int);
            EXPECT_NE(out.Text().find("EXCEED MAX NUMBER OF TRANSPARENT OBJECTS"), std::string::npos);
        }
        {
            ps2::testing::StdoutCapture out;
            EXPECT_THROW(SendGameEvent(world::AddTransparentNodeToTransListId, nullptr), int);
            EXPECT_NE(out.Text().find("TRYING TO ADD A TRANSPARENT NODE THAT DOES NOT EXIST"),
                      std::string::npos);
        }
        // An entry without a pivot cannot be sorted.
        TransListEntry noPivot = nodes[0].Entry(0);
        noPivot.pivot = nullptr;
        // Put straight into the hole left by node 5, so the fault is met by the sorting in the
        // transparent pass and not when a node is added.
        level.world->transList[5] = noPivot;
        {
            ps2::testing::StdoutCapture out;
            EXPECT_THROW(level.world->RenderTransparentObjects(mainCamera), int);
            EXPECT_NE(out.Text().find("DOES NOT HAVE A GETPIVOTPNTFN CALLBACK"), std::string::npos);
        }
        fatalErrorTestHook = nullptr;
        // The exception left the pass unfinished with the nodes still listed. They are destroyed
        // before the level is, so the list is emptied here to keep it from pointing at them.
        level.world->transCount = 0;
        events.clear();
    });
}

// The draw queue's transparent nodes reach the list once a frame; the
// frame's reset lets the queue take new nodes every frame.
TEST(TransparentList, DrawQueueNodesAreDrawnEveryFrame) {
    const auto& sample = Sample();
    (void)sample;
    WithFramework([&] {
        Level level;
        ASSERT_NE(level.world, nullptr);
        SendGameEvent(world::RemoveAtomicFromTransListId, level.box);
        DrawQueue::Reset();
        // Runs five frames more than the queue has transparent nodes. If a frame did not give its
        // node back, the queue would be used up before the loop ended.
        for (int frame = 0; frame < DrawQueue::kTransparentNodes + 5; ++frame) {
            DrawQueue::BeginTransparentNode();
            DrawQueue::BeginPrimitive(vxPRIMTYPETRILIST, 0, 3);
            // Three points at depths 20, 20 and 21 make one triangle in front of the camera, with
            // each colour given after its vertex.
            for (const VxV3d& p : {Ahead(20, -1), Ahead(20, 1), Ahead(21)}) {
                DrawQueue::Vertex(p);
                DrawQueue::Color(0, 0, 255, 128);
            }
            DrawQueue::EndPrimitive();
            DrawQueue::EndTransparentNode(nullptr);
            ASSERT_GE(level.world->transCount, 1);
            // Bit 0 of the kind marks a one-shot node. The queue's nodes need it, as their
            // vertices are only good for the frame that queued them.
            EXPECT_EQ(level.world->transList[level.world->transCount - 1].kind & 1, 1u);
            const auto sent = PassSent(level);
            int blue = 0;
            // Adds 1 for each vertex that is fully blue without red, which singles out the
            // triangle's corners from the clear.
            for (const auto& v : sent) blue += v.blue == 255 && v.red == 0;
            EXPECT_GE(blue, 3) << "frame " << frame;
            EXPECT_EQ(DrawQueue::TransparentNodeCount(), 0);
        }
    });
}

// The back buffer -------------------------------------------------------

TEST(BackBuffer, TextureCoordinatesOnTheFrameBuffersPage) {
    struct Case {
        int32_t width, height;
        // Each side is divided by the smallest power of two that holds it, after adding half a
        // texel: 640 gives 640.5/1024 and 512 gives 512.5/512, while 513 already needs 1024.
        float u, v;
    } cases[] = {
        {640, 448, 640.5f / 1024, 448.5f / 512},
        {512, 256, 512.5f / 512, 256.5f / 256},
        {513, 257, 513.5f / 1024, 257.5f / 512},
        {640, 600, 640.5f / 1024, 600.5f / 1024},
    };
    WithFramework([&] {
        // The sizes are changed on the camera's real frame buffer raster, so the originals are
        // kept here and put back after the loop.
        VxRaster* raster = mainCamera->frameBuffer;
        const int32_t w = raster->width, h = raster->height;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.width);
            raster->width = c.width, raster->height = c.height;
            // The first corner starts at -1, so the expected zeros must have been written by the
            // call.
            float u0 = -1, v0 = -1, u1 = 0, v1 = 0;
            world::GetBackBufferFullUV(&u0, &v0, &u1, &v1);
            EXPECT_EQ((std::vector<float>{u0, v0, u1, v1}), (std::vector<float>{0, 0, c.u, c.v}));
            float u = 0, v = 0;
            // The middle of the screen maps to half of the full range: x 320 of 640 gives half of
            // 640.5/1024.
            EXPECT_EQ(world::GetBackBufferUV(VxV2d{c.width / 2.0f, c.height / 2.0f}, &u, &v), 1);
            EXPECT_FLOAT_EQ(u, c.u / 2);
            EXPECT_FLOAT_EQ(v, c.v / 2);
        }
        raster->width = w, raster->height = h;
    });
}

TEST(BackBuffer, RastersAreHeldFromInitToRelease) {
    WithFramework([&] {
        struct Case {
            // Only 0 and 1 name a raster, the back and the front buffer. The neighbours -1 and 2
            // check that an index outside that range gives null.
            int32_t index;
            VxRaster* held;
        } cases[] = {
            {-1, nullptr}, {0, VxSkyGetBackBufferRaster()}, {1, VxSkyGetFrontBufferRaster()}, {2, nullptr}};
        ASSERT_NE(VxSkyGetBackBufferRaster(), nullptr);
        ASSERT_NE(VxSkyGetFrontBufferRaster(), nullptr);
        world::InitBackBuffer();
        for (const Case& c : cases) EXPECT_EQ(world::GetBackBufferRaster(c.index), c.held) << c.index;
        // The 640 x 448 frame buffer read as a 1024 x 512 texture page.
        EXPECT_EQ(world::GetBackBufferRaster(0)->width, 1024);
        EXPECT_EQ(world::GetBackBufferRaster(0)->height, 512);
        // After this even the valid indices give null, so a raster must be asked for between
        // InitBackBuffer and ReleaseBackBuffer.
        world::ReleaseBackBuffer();
        for (const Case& c : cases) EXPECT_EQ(world::GetBackBufferRaster(c.index), nullptr) << c.index;
    });
}

TEST(BackBuffer, DrawnOverTheScreenAtHalfAlpha) {
    WithFramework([&] {
        world::InitBackBuffer();
        int32_t drawn = 0;
        const auto sent = hudtest::Drawn([&] { drawn = world::DrawBackBufferOverScreen(); }, false);
        EXPECT_EQ(drawn, 1);
        ASSERT_EQ(sent.size(), 6u) << "two triangles";
        // The corners start far outside the screen and in reverse, so the first vertex replaces
        // them and the loop ends with the smallest box around both triangles.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (const auto& v : sent) {
            EXPECT_EQ(v.alpha, 64) << "alpha 128 of 255 reaches the GS as 64 of 128";
            x0 = std::fmin(x0, v.x), y0 = std::fmin(y0, v.y), x1 = std::fmax(x1, v.x),
            y1 = std::fmax(y1, v.y);
        }
        EXPECT_EQ((std::vector<float>{x0, y0, x1, y1}), (std::vector<float>{0, 0, 640, 448}));
        world::ReleaseBackBuffer();
        // No main camera: a programming error.
        fatalErrorTestHook = [](int) { throw 1; };
        VxCamera* camera = mainCamera;
        mainCamera = nullptr;
        ps2::testing::StdoutCapture out;
        float u, v;
        EXPECT_THROW(world::GetBackBufferUV(VxV2d{1, 1}, &u, &v), int);
        EXPECT_NE(out.Text().find("INVALID CAMERA"), std::string::npos);
        // Put back before the framework ends, so that nothing after this test body runs without
        // its camera.
        mainCamera = camera;
        fatalErrorTestHook = nullptr;
    });
}

}  // namespace
}  // namespace obrexworld_test
