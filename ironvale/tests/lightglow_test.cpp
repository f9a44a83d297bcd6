// Light glows: the fade with the view angle, the queued squares, and what
// keeps a glow off the queue.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ObrexWorld/obrexworld.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "lensflare/lensflare.h"
#include "levelsky_world.h"

namespace lightglow_test {
namespace {

using namespace VXS;
using MG::LENSFLARE::LightGlow;
using mklevel::Packet;

struct GlowElement {
    float size;
    uint32_t alpha;
    uint32_t rotate = 0;
};

LightGlow* MakeGlow(VxV3d light, const std::vector<GlowElement>& elements) {
    Packet p;
    p.Create("LightGlow").Scope("CSystemCommands").Command(1, levelsky::PlacementBytes({1, 1, 1}, light));
    p.Scope("LightGlow");
    for (size_t k = 0; k < elements.size(); ++k) {
        const uint32_t base = uint32_t(5 * k);
        p.String(base, "flarering")
            .Word(base + 1, Real(elements[k].size))
            .Word(base + 2, 0xFF8040)
            .Word(base + 3, elements[k].rotate)
            .Word(base + 4, elements[k].alpha);
    }
    return dynamic_cast<LightGlow*>(CClassFactory::Create("LightGlow", AsPacket(p.Build())));
}

// One running tick with an empty queue; the glow's node, if any.
int TickGlow() {
    DrawQueue::Reset();
    SendMsg(CMsg(iMsgRunningTick, 0));
    return DrawQueue::TransparentNodeCount();
}

constexpr float kDegrees = 3.14159265f / 180;

// The light 20 units away at an angle off the view axis (along +z, turned
// towards +x): the fade and the alpha of every queued vertex.
TEST(LightGlow, TheGlowFadesWithTheAngleOffTheViewAxis) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::CameraAlongZ scene;
        struct Case {
            const char* what;
            float degrees;
            bool queued;
            float fade;
        };
        const Case cases[] = {
            {"straight ahead", 0, true, 1},
            {"20 degrees off", 20, true, 0.54f},
            {"35 degrees off: queued, transparent", 35, true, 0},
            {"behind the camera", 180, false, 0},
        };
        for (const Case& c : cases) {
            const float a = c.degrees * kDegrees;
            LightGlow* g = MakeGlow({20 * std::sin(a), 0, 20 * std::cos(a)}, {{5, 200}, {2, 100}});
            ASSERT_NE(g, nullptr);
            ASSERT_EQ(TickGlow(), c.queued ? 1 : 0) << c.what;
            if (c.queued) {
                EXPECT_NEAR(MG::LENSFLARE::GlowFade(std::cos(a)), c.fade, 0.01f) << c.what;
                ASSERT_EQ(DrawQueue::VertexCount(), 8u) << c.what;
                const VxIm3DVertex* v = DrawQueue::Vertices();
                for (int i = 0; i < 8; ++i) {
                    const uint32_t full = i < 4 ? 200 : 100;
                    EXPECT_NEAR(v[i].colour.alpha, c.fade * full, 1.5f) << c.what << " vertex " << i;
                    EXPECT_EQ(v[i].colour.red, 0xFF) << c.what;
                    EXPECT_EQ(v[i].colour.green, 0x80) << c.what;
                    EXPECT_EQ(v[i].colour.blue, 0x40) << c.what;
                }
            }
            delete g;
        }
    });
}

// Dead ahead the square faces the camera: corners at the light plus and
// minus the size along the camera's up and across its view, with the
// texture's corners in strip order. Turned along the screen axis it keeps
// its size.
TEST(LightGlow, TheSquaresFaceTheCamera) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::CameraAlongZ scene;
        LightGlow* g = MakeGlow({0, 0, 20}, {{10, 255}});
        ASSERT_EQ(TickGlow(), 1);
        ASSERT_EQ(DrawQueue::VertexCount(), 4u);
        const VxIm3DVertex* v = DrawQueue::Vertices();
        // (p, q) = (-h, -h), (h, -h), (-h, h), (h, h): p along up, q across.
        const float want[4][5] = {
            {-10, -10, 20, 0, 0}, {-10, 10, 20, 0, 1}, {10, -10, 20, 1, 0}, {10, 10, 20, 1, 1}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(v[i].objVertex.x, want[i][0], 1e-4f) << i;
            EXPECT_NEAR(v[i].objVertex.y, want[i][1], 1e-4f) << i;
            EXPECT_NEAR(v[i].objVertex.z, want[i][2], 1e-4f) << i;
            EXPECT_EQ(v[i].u, want[i][3]) << i;
            EXPECT_EQ(v[i].v, want[i][4]) << i;
        }
        delete g;
        // Off to the side and rotated: the corners stay 10 * sqrt(2) from
        // the light in the plane facing the view.
        g = MakeGlow({8, 4, 30}, {{10, 255, 1}});
        ASSERT_EQ(TickGlow(), 1);
        for (int i = 0; i < 4; ++i) {
            const VxV3d d{v[i].objVertex.x - 8, v[i].objVertex.y - 4, v[i].objVertex.z - 30};
            EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y), 10 * std::sqrt(2.0f), 1e-3f) << i;
            EXPECT_NEAR(d.z, 0, 1e-4f) << i;
        }
        delete g;
    });
}

// What keeps a glow off the queue: no textured element, its sphere (the
// largest element's size) outside the view, the screen effects switched
// off.
TEST(LightGlow, NothingIsQueuedOutOfSightOrSwitchedOff) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::CameraAlongZ scene;
        // 28 units outside the right-hand side plane of the view (x = z).
        const VxV3d aside{60, 0, 20};
        struct Case {
            const char* what;
            VxV3d light;
            std::vector<GlowElement> elements;
            bool queued;
        };
        const Case cases[] = {
            {"no element", {0, 0, 20}, {}, false},
            {"sizes 10 and 40 reach into the view", aside, {{10, 255}, {40, 255}}, true},
            {"size 10 alone stays outside", aside, {{10, 255}}, false},
        };
        for (const Case& c : cases) {
            LightGlow* g = MakeGlow(c.light, c.elements);
            EXPECT_EQ(TickGlow(), c.queued ? 1 : 0) << c.what;
            delete g;
        }
        LightGlow* g = MakeGlow({0, 0, 20}, {{10, 255}});
        SendGameEvent(world::ScreenEfxRenderOffId, nullptr);
        EXPECT_EQ(TickGlow(), 0);
        SendGameEvent(world::ScreenEfxRenderOnId, nullptr);
        EXPECT_EQ(TickGlow(), 1);
        delete g;
        // Gone with its entity: the tick queues nothing.
        EXPECT_EQ(TickGlow(), 0);
    });
}

}  // namespace
}  // namespace lightglow_test
