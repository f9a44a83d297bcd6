// Light boxes: the level lights a box takes by name, and what it does to
// them around the draw of an object inside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ObrexWorld/lightbox.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "dynobjlighting/dynobjlighting.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "levelsky_world.h"
#include "modules/FX/fxlight.h"
#include "vplight.h"
#include "vxs_utils/utils.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "ps2all.h"

namespace lightbox_test {
namespace {

using namespace VXS;
using LIGHTBOX::CLightBox;
using mklevel::Packet;

struct LightSpec {
    const char* name;  // the game event it listens to
    VxV3d at;
    float radius;
    uint32_t mode;       // light-box mode: 1 fades with distance
    uint32_t flags = 0;  // flags code: 0 lights atomics and the world, 2 the world only
};

FX::CFXBaseLight* MakeLight(const LightSpec& s) {
    Packet p;
    p.Create("CFXColorLight").Scope("CSystemCommands").Command(1, levelsky::PlacementBytes({1, 1, 1}, s.at));
    p.Scope("CFXBaseLight")
        .Word(0, 3)
        .Word(2, Real(s.radius))
        .Word(3, s.flags)
        .String(4, s.name)
        .Word(5, s.mode);
    p.Scope("CFXColorLight").Word(0, 0xFFFF0000);
    return dynamic_cast<FX::CFXBaseLight*>(CClassFactory::Create("CFXColorLight", AsPacket(p.Build())));
}

// A box of `size` units a side centred at `centre`, lit by `names`.
CLightBox* MakeBox(VxV3d centre, float size, const char* names) {
    Packet p;
    p.Create("CLightBox")
        .Scope("CSystemCommands")
        .Command(1, levelsky::PlacementBytes({size / 100, size / 100, size / 100}, centre));
    p.Scope("CLightBox").String(0, names);
    return dynamic_cast<CLightBox*>(CClassFactory::Create("CLightBox", AsPacket(p.Build())));
}

bool On(const FX::CFXBaseLight* l) { return l->light->object.object.flags & vpLIGHTLIGHTATOMICS; }

// The object lighting's events around one draw of an object at `p`.
void BeforeDraw(VxV3d p) { SendGameEvent(GameEventIdFromName("LightBoxMsgOn"), &p); }
void AfterDraw(VxV3d p) { SendGameEvent(GameEventIdFromName("LightBoxMsgOff"), &p); }
void LevelStart() { SendGameEvent(GameEventIdFromName("LightBoxOffAll"), nullptr); }

TEST(LightBox, FadingLightsWeighTheObjectsDistance) {
    struct Case {
        float radius, distance, weight;
    };
    const Case cases[] = {{10, 0, 1}, {10, 4, 0.6f}, {10, 10, 0}, {10, 12, 0},
                          {0, 0, 0},  {0, 3, 0},     {-5, 1, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(LIGHTBOX::LightBoxFade(c.radius, c.distance), c.weight, 1e-6f)
            << c.radius << " " << c.distance;
}

// One lamp of mode 1 (radius 10) and one plain lamp in a box: switched off
// at the level start, on for a draw inside the box (the fading one
// weighted), off again after it; draws outside the box and null positions
// touch nothing.
TEST(LightBox, LightsSwitchOnAroundADrawInsideTheBox) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        FX::CFXBaseLight* fading = MakeLight({"lampA", {0, 0, 0}, 10, 1});
        FX::CFXBaseLight* plain = MakeLight({"lampB", {0, 0, 0}, 10, 0});
        CLightBox* box = MakeBox({0, 0, 0}, 40, "lampA, lampB");
        ASSERT_EQ(box->lightCount, 2);
        LevelStart();
        EXPECT_FALSE(On(fading));
        EXPECT_FALSE(On(plain));
        struct Case {
            const char* what;
            VxV3d at;
            bool inside;
            float weight;  // of the fading lamp during the draw
        };
        const Case cases[] = {
            {"4 units away", {4, 0, 0}, true, 0.6f},
            {"12 units away", {0, 12, 0}, true, 0},
            {"on the box face", {20, 0, 0}, true, 0},
            {"outside the box", {21, 0, 0}, false, 1},
        };
        for (const Case& c : cases) {
            BeforeDraw(c.at);
            EXPECT_EQ(On(fading), c.inside) << c.what;
            EXPECT_EQ(On(plain), c.inside) << c.what;
            EXPECT_NEAR(LightWeight(fading->light), c.weight, 1e-5f) << c.what;
            EXPECT_FLOAT_EQ(LightWeight(plain->light), 1) << c.what;
            AfterDraw(c.at);
            EXPECT_FALSE(On(fading)) << c.what;
            EXPECT_FLOAT_EQ(LightWeight(fading->light), 1) << c.what;
        }
        SendGameEvent(GameEventIdFromName("LightBoxMsgOn"), nullptr);
        EXPECT_FALSE(On(fading));
        delete box;
        delete fading;
        delete plain;
    });
}

// Which subscribers of the listed names a box takes: lit light
// behaviours, every one of a shared name; not a light switched off at
// creation, not a name no one listens to, not another handler listening
// to a light's name.
TEST(LightBox, TheBoxTakesTheLitLightBehavioursOfItsNames) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        struct Listener : GEventHandler {
            void HandleEvent(GEventId, void*) override { ++heard; }
            int heard = 0;
        } listener;
        FX::CFXBaseLight* a1 = MakeLight({"pair", {0, 0, 0}, 10, 0});
        FX::CFXBaseLight* a2 = MakeLight({"pair", {5, 0, 0}, 10, 0});
        FX::CFXBaseLight* dark = MakeLight({"dark", {0, 0, 0}, 10, 0, 2});
        SubscribeGameEvent(&listener, GameEventIdFromName("pair"));
        struct Case {
            const char* what;
            const char* names;
            std::vector<FX::CFXBaseLight*> taken;
        };
        const Case cases[] = {
            {"a name of two lights", "pair", {a1, a2}},
            {"a light off at creation", "dark", {}},
            {"a name no one hears", "nobody", {}},
            {"runs of delimiters", ";;dark,\n pair\f", {a1, a2}},
            {"empty", "", {}},
        };
        for (const Case& c : cases) {
            // Lit as at the level's creation (the last box's draw left them
            // off).
            for (FX::CFXBaseLight* l : {a1, a2}) l->light->object.object.flags |= vpLIGHTLIGHTATOMICS;
            CLightBox* box = MakeBox({0, 0, 0}, 40, c.names);
            ASSERT_EQ(box->lightCount, int32_t(c.taken.size())) << c.what;
            for (size_t i = 0; i < c.taken.size(); ++i) {
                bool found = false;
                for (int32_t k = 0; k < box->lightCount; ++k) found |= box->lights[k] == c.taken[i];
                EXPECT_TRUE(found) << c.what << " light " << i;
            }
            // Switching the box's lights never reaches the other listener.
            BeforeDraw({1, 0, 0});
            AfterDraw({1, 0, 0});
            delete box;
        }
        EXPECT_EQ(listener.heard, 0);
        UnsubscribeGameEvent(&listener, GameEventIdFromName("pair"));
        delete a1;
        delete a2;
        delete dark;
    });
}

// Two overlapping boxes: an object in both gets the lights of both; one
// only in the second gets only the second's.
TEST(LightBox, OverlappingBoxesEachSwitchTheirOwnLights) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        FX::CFXBaseLight* red = MakeLight({"red", {0, 0, 0}, 10, 0});
        FX::CFXBaseLight* blue = MakeLight({"blue", {20, 0, 0}, 10, 0});
        CLightBox* left = MakeBox({0, 0, 0}, 20, "red");     // x -10 .. 10
        CLightBox* right = MakeBox({15, 0, 0}, 20, "blue");  // x 5 .. 25
        LevelStart();
        struct Case {
            float x;
            bool red, blue;
        };
        const Case cases[] = {{0, true, false}, {7, true, true}, {20, false, true}, {30, false, false}};
        for (const Case& c : cases) {
            BeforeDraw({c.x, 0, 0});
            EXPECT_EQ(On(red), c.red) << c.x;
            EXPECT_EQ(On(blue), c.blue) << c.x;
            AfterDraw({c.x, 0, 0});
            EXPECT_FALSE(On(red) || On(blue)) << c.x;
        }
        delete left;
        delete right;
        delete red;
        delete blue;
    });
}

// What the engine's lighting of an object's atomic gathered during its
// draw: the number of lights and the red of the first.
struct GatheredLights {
    int count = 0;
    float red = 0;
} gathered;

VpAtomic* GatherLightsOfDraw(VpAtomic* atomic) {
    VxPs2AllPipeData record{};
    record.object = atomic;
    _vxPs2AllLightsReset(vxPS2ALLLIGHTSBUFFERQWORDS - 1);
    VxPs2AllAtomicLighting(&record);
    // Four quadwords of the lighting matrix come before the lights, two
    // quadwords each.
    gathered.count = _vxPs2AllLights.count > 0 ? (_vxPs2AllLights.count - 4) / 2 : 0;
    if (gathered.count > 0) std::memcpy(&gathered.red, &_vxPs2AllLights.buffer[5].w[0], sizeof(float));
    return atomic;
}

// A red lamp of mode 1 (radius 10) in a box, and an object drawn through
// the object lighting in the world's sectors: inside the box the engine's
// lighting of the object takes the lamp, faded by its distance; outside
// the box it takes none. The object moves between draws, as the hero
// does, and the lamp is placed where the level puts it.
TEST(LightBox, TheBoxsLampLightsAnObjectDrawnInsideIt) {
    levelsky::RoomsResources();
    WithFramework([] {
        levelsky::Rooms rooms;
        ASSERT_NE(rooms.world, nullptr);
        FX::CFXBaseLight* lamp = MakeLight({"lamp", {5, 2, 0}, 10, 1});
        CLightBox* box = MakeBox({5, 0, 0}, 16, "lamp");  // x -3 .. 13
        ASSERT_EQ(box->lightCount, 1);
        VpClump* object = VpClumpClone(FindClumpResourceByName("BOX"));
        ASSERT_NE(object, nullptr);
        VpWorldAddClump(rooms.world, object);
        DynObjLightingData lit{1.0f, GatherLightsOfDraw};
        DynObjLightingAttachClump(object, &lit);
        DynObjLightingCollectLights(rooms.world);
        VpAtomic* atomic = GetClumpFirstAtomic(object);
        ASSERT_NE(atomic, nullptr);
        struct Case {
            VxV3d at;
            int lights;
            float red;
        };
        const Case cases[] = {
            {{5, 0, 0}, 1, 0.8f},   // 2 from the lamp
            {{10, 2, 0}, 1, 0.5f},  // 5 from it, in the next sector
            {{25, 0, 0}, 0, 0.0f},  // outside the box
            {{5, 2, 3}, 1, 0.7f},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.at.x);
            VxFrame* frame = VpClumpGetFrame(object);
            VxFrameTranslate(frame, &c.at, vxCOMBINEREPLACE);
            _vxFrameSyncDirty();
            gathered = {};
            atomic->renderCallBack(atomic);
            EXPECT_EQ(gathered.count, c.lights);
            EXPECT_NEAR(gathered.red, c.red, 1e-4f);
        }
        DynObjLightingAttachClump(object, nullptr);
        VpWorldRemoveClump(rooms.world, object);
        VpClumpDestroy(object);
        delete box;
        delete lamp;
    });
}

}  // namespace
}  // namespace lightbox_test
