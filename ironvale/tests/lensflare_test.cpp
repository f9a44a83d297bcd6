// Lens flares: where the light lands on the screen and how bright, what the
// draw sends to the GS, and the level's list of flares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ObrexWorld/obrexworld.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud_capture.h"
#include "lensflare/lensflare.h"
#include "levelsky_world.h"
#include "ps2/addr.h"
#include "ps2/testing/log.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxtexture.h"

namespace lensflare_test {
namespace {

using namespace VXS;
using MG::LENSFLARE::LensFlare;
using MG::LENSFLARE::LensFlares;
using mklevel::Packet;

constexpr int kSprite = 32;  // "flarering"
// A sprite's strip reaches the GS as two triangles.
constexpr size_t kQuadVertices = 6;

using FlareScene = levelsky::CameraAlongZ;

struct Element {
    float axisPosition;
    uint32_t alpha;
    uint32_t rotate = 0;
};

LensFlare* MakeFlare(VxV3d light, const std::vector<Element>& elements) {
    Packet p;
    p.Create("LensFlare").Scope("CSystemCommands").Command(1, levelsky::PlacementBytes({1, 1, 1}, light));
    p.Scope("LensFlare");
    for (size_t k = 0; k < elements.size(); ++k) {
        const uint32_t base = uint32_t(6 * k);
        p.String(base, "flarering")
            .Word(base + 1, Real(elements[k].axisPosition))
            .Word(base + 2, Real(1))
            .Word(base + 3, 0xFF8040)
            .Word(base + 4, elements[k].rotate)
            .Word(base + 5, elements[k].alpha);
    }
    return dynamic_cast<LensFlare*>(CClassFactory::Create("LensFlare", AsPacket(p.Build())));
}

void SetEye(VxV3d eye) {
    CEventId id;
    RegisterMsg(id, "SET_SIMPLECAMERA", "return VxReal");
    float record[11] = {eye.x, eye.y, eye.z};
    SendMsg(CMsg(id, ToAddr(record)));
    UnRegisterMsg(id);
}

std::vector<hudtest::Vertex> DrawnFlares() {
    return hudtest::Drawn([] { RenderLensFlares(mainCamera); }, false);
}

// The eye sees the light through the doorway, or the wall stands between
// them, or the light is behind the camera.
TEST(LensFlare, TheTickFindsTheLightOnTheScreen) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        FlareScene scene;
        struct Case {
            const char* what;
            VxV3d eye, light;
            bool visible;
        };
        const Case cases[] = {
            {"in the open", {-5, 5, 0}, {-5, 5, 20}, true},
            {"off to the side", {-5, 5, 0}, {-30, 20, 40}, true},
            {"behind the wall", {0, 5, 0}, {0, 5, 20}, false},
            {"behind the camera", {-5, 5, 0}, {-5, 5, -20}, false},
        };
        for (const Case& c : cases) {
            LensFlare* f = MakeFlare(c.light, {{0, 255}, {1, 255}, {-1, 255}, {0.5f, 255}});
            ASSERT_NE(f, nullptr);
            SetEye(c.eye);
            SendMsg(CMsg(iMsgRunningTick, 0));
            EXPECT_EQ(f->visible, c.visible ? 1u : 0u) << c.what;
            if (c.visible) {
                VxV3d s;
                ASSERT_TRUE(ProjectToScreen(&s, &c.light));
                const float dx = s.x - 320, dy = s.y - 240, dist = std::sqrt(dx * dx + dy * dy);
                EXPECT_NEAR(f->intensity, std::max(0.0f, 1 - dist / 400), 1e-4f) << c.what;
                // Axis position 1 at the light, 0 at the centre, -1
                // opposite the light at the same distance, 0.5 between.
                const VxV2d want[] = {
                    {320, 240}, {s.x, s.y}, {640 - s.x, 480 - s.y}, {(320 + s.x) / 2, (240 + s.y) / 2}};
                for (int k = 0; k < 4; ++k) {
                    EXPECT_NEAR(f->elements[k].corners[0].x, want[k].x, 1e-3f) << c.what << " element " << k;
                    EXPECT_NEAR(f->elements[k].corners[0].y, want[k].y, 1e-3f) << c.what << " element " << k;
                }
            }
            // Nothing reaches the screen from a light that is not seen.
            const size_t vertices = DrawnFlares().size();
            EXPECT_EQ(vertices, c.visible ? 4 * kQuadVertices : 0u) << c.what;
            delete f;
        }
    });
}

// The tick's results, set by hand: a light 200 units from the centre has
// intensity 0.5.
void SetSeen(LensFlare* f, float intensity, float dx, float dy, const std::vector<VxV2d>& centres) {
    f->visible = 1;
    f->intensity = intensity;
    f->direction = {dx, dy};
    for (size_t k = 0; k < centres.size(); ++k) f->elements[k].corners[0] = {centres[k].x, centres[k].y};
}

TEST(LensFlare, TheDrawScalesAlphaByIntensityAndSkipsOffScreenElements) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        FlareScene scene;
        const float fy = float(mainCamera->frameBuffer->height) / 480;
        // The GS alpha of an element of alpha 100 at full intensity.
        LensFlare* reference = MakeFlare({0, 0, 20}, {{0, 100}});
        SetSeen(reference, 1, 1, 0, {{320, 240}});
        const auto full = DrawnFlares();
        ASSERT_EQ(full.size(), kQuadVertices);
        const int alpha100 = full[0].alpha;
        delete reference;
        struct Case {
            const char* what;
            float intensity;
            std::vector<Element> elements;
            std::vector<VxV2d> centres;
            size_t quads;
            hudtest::Rect first;  // the first quad drawn, with its alpha
        };
        const float half = kSprite / 2.0f;
        const Case cases[] = {
            {"half intensity halves alpha",
             0.5f,
             {{0, 200}},
             {{320, 240}},
             1,
             {320 - half, 240 * fy - half * fy, 320 + half, 240 * fy + half * fy, 0, 0, 0, alpha100}},
            {"alpha that rounds to 0", 0.5f, {{0, 1}}, {{320, 240}}, 0, {}},
            {"wholly left of the screen",
             1,
             {{0, 100}, {0, 100}},
             {{-100, 240}, {320, 240}},
             1,
             {320 - half, 240 * fy - half * fy, 320 + half, 240 * fy + half * fy, 0, 0, 0, alpha100}},
            {"wholly below the screen",
             1,
             {{0, 100}, {0, 100}},
             {{320, 600}, {100, 100}},
             1,
             {100 - half, 100 * fy - half * fy, 100 + half, 100 * fy + half * fy, 0, 0, 0, alpha100}},
            // Turned a quarter: the sprite's width runs down the screen.
            {"rotated along the axis",
             1,
             {{0, 100, 1}},
             {{320, 240}},
             1,
             {320 - half * fy, 240 * fy - half, 320 + half * fy, 240 * fy + half, 0, 0, 0, alpha100}},
        };
        for (const Case& c : cases) {
            LensFlare* f = MakeFlare({0, 0, 20}, c.elements);
            const bool rotated = !c.elements.empty() && c.elements[0].rotate;
            SetSeen(f, c.intensity, rotated ? 0 : 1, rotated ? 1 : 0, c.centres);
            const auto v = DrawnFlares();
            ASSERT_EQ(v.size(), kQuadVertices * c.quads) << c.what;
            if (c.quads) {
                const hudtest::Rect r = hudtest::Rects(v, c.quads)[0];
                EXPECT_NEAR(r.x0, c.first.x0, 1) << c.what;
                EXPECT_NEAR(r.y0, c.first.y0, 1) << c.what;
                EXPECT_NEAR(r.x1, c.first.x1, 1) << c.what;
                EXPECT_NEAR(r.y1, c.first.y1, 1) << c.what;
                EXPECT_EQ(r.alpha, c.first.alpha) << c.what;
                EXPECT_EQ(r.red, v[0].red);
            }
            delete f;
        }
    });
}

// The screen effects switch drawing off and on; the ticks go on.
TEST(LensFlare, ScreenEffectsSwitchDrawingOff) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        FlareScene scene;
        LensFlare* f = MakeFlare({-5, 5, 20}, {{0, 100}});
        SetEye({-5, 5, 0});
        SendMsg(CMsg(iMsgRunningTick, 0));
        ASSERT_EQ(f->visible, 1u);
        EXPECT_EQ(DrawnFlares().size(), kQuadVertices);
        SendGameEvent(world::ScreenEfxRenderOffId, nullptr);
        EXPECT_EQ(DrawnFlares().size(), 0u);
        SendMsg(CMsg(iMsgRunningTick, 0));
        EXPECT_EQ(f->visible, 1u);
        SendGameEvent(world::ScreenEfxRenderOnId, nullptr);
        EXPECT_EQ(DrawnFlares().size(), kQuadVertices);
        delete f;
    });
}

// Ten flares live at once at most. A checkpoint restart destroys the
// level's flares and creates them again: the slots of destroyed flares are
// taken again, so a level of ten flares restarts any number of times.
TEST(LensFlare, TheListHoldsTenLiveFlaresAcrossRestarts) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        FlareScene scene;
        fatalErrorTestHook = [](int) { throw 1; };
        for (int restart = 0; restart < 3; ++restart) {
            std::vector<LensFlare*> flares;
            for (int i = 0; i < MG::LENSFLARE::MAX_LENSFLARE; ++i)
                flares.push_back(MakeFlare({0, 0, 20}, {}));
            EXPECT_EQ(LensFlares.count, MG::LENSFLARE::MAX_LENSFLARE);
            if (restart == 2) {
                ps2::testing::StdoutCapture out;
                EXPECT_THROW(MakeFlare({0, 0, 20}, {}), int);
                EXPECT_NE(out.Text().find("EXCEED MAX, INCREASE MAX_LENSFLARE"), std::string::npos)
                    << out.Text();
            }
            for (LensFlare* f : flares) delete f;
            EXPECT_EQ(LensFlares.count, 0);
        }
        fatalErrorTestHook = nullptr;
        // The clean-up empties the list; a flare destroyed afterwards
        // leaves it empty.
        LensFlare* late = MakeFlare({0, 0, 20}, {});
        ResetLensFlares();
        EXPECT_EQ(LensFlares.count, 0);
        delete late;
        EXPECT_EQ(LensFlares.count, 0);
        for (LensFlare* slot : LensFlares.slots) EXPECT_EQ(slot, nullptr);
    });
}

}  // namespace
}  // namespace lensflare_test
