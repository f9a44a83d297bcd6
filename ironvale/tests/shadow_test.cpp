// Projected shadows: the settings, the shadow camera and its light, which
// collision triangles take the shadow and how, the vertex buffer's
// batches, and a whole shadow over the rooms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/surfaces.h"
#include "levelsky_world.h"
#include "ps2/addr.h"
#include "ps2/gs_regs.h"
#include "ps2/testing/gstap.h"
#include "ResourceManager/resource.h"
#include "resource_load.h"
#include "shadow/shadow.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"

namespace shadow_test {
namespace {

using namespace VXS;
using namespace VXS::shadow;
using mklevel::Packet;

// The settings back to their defaults after each test.
struct DefaultSettings {
    ~DefaultSettings() { Settings = ShadowSettings{}; }
};

shadowManager* MakeManager(const Packet& attributes) {
    Packet p;
    p.Create("shadowManager");
    auto* m = dynamic_cast<shadowManager*>(CClassFactory::Create("shadowManager", AsPacket(p.Build())));
    if (m) m->HandleAttributes(AsPacket(attributes.Build()));
    return m;
}

TEST(Shadow, TheManagersAttributesSetTheSharedSettings) {
    WithFramework([] {
        DefaultSettings restore;
        shadowManager* m = MakeManager(Packet()
                                           .Scope("shadowManager")
                                           .Word(0, Real(-0.5f))
                                           .Word(1, 1)
                                           .Word(2, Real(2.5f))
                                           .Word(3, 2)
                                           .Word(4, 1)
                                           .Word(5, 1)
                                           .Word(6, 0x00FF8000));
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(Settings.intensity, -0.5f);
        EXPECT_EQ(Settings.fade, 1u);
        EXPECT_FLOAT_EQ(Settings.fadeDistance, 25.0f);  // tenths of units
        EXPECT_EQ(Settings.blurPasses, 2u);
        EXPECT_EQ(Settings.soften, 1u);
        EXPECT_EQ(Settings.enabled, 1u);
        // Stored inverted.
        EXPECT_EQ(Settings.colour[0], 0);
        EXPECT_EQ(Settings.colour[1], 127);
        EXPECT_EQ(Settings.colour[2], 255);
        delete m;
        // They outlive the manager.
        EXPECT_EQ(Settings.enabled, 1u);
    });
}

// The objects made at the program's start.
TEST(Shadow, TheCamerasAndRastersExistFromTheStart) {
    WithFramework([] {
        ASSERT_NE(Objects.shadowCamera, nullptr);
        ASSERT_NE(Objects.workCamera, nullptr);
        EXPECT_EQ(Objects.shadowCamera->frameBuffer, Objects.shadowRaster);
        EXPECT_EQ(Objects.shadowCamera->projectionType, vxPARALLEL);
        for (VxRaster* r : {Objects.shadowRaster, Objects.workRasters[0], Objects.workRasters[1]}) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->width, kShadowTextureSize);
            EXPECT_EQ(r->height, kShadowTextureSize);
        }
    });
}

VpLight* AddDirectionalLight(VxV3d at) {
    VpLight* light = VpLightCreate(vpLIGHTDIRECTIONAL);
    VxFrame* frame = VxFrameCreate();
    VxFrameSetIdentity(frame);
    VxMatrix& m = frame->modelling;
    VxV3dNormalize(&m.at, &at);
    const VxV3d side{0, 0, 1};
    VxV3dCrossProduct(&m.right, &m.at, &side);
    VxV3dNormalize(&m.right, &m.right);
    VxV3dCrossProduct(&m.up, &m.at, &m.right);
    VxFrameMarkDirty(frame);
    _vxObjectHasFrameSetFrame(light, frame);
    VpWorldAddLight(currentWorld, light);
    return light;
}

void RemoveLight(VpLight* light) {
    VpWorldRemoveLight(currentWorld, light);
    VxFrame* frame = static_cast<VxFrame*>(light->object.object.parent);
    _vxObjectHasFrameSetFrame(light, nullptr);
    VxFrameDestroy(frame);
    VpLightDestroy(light);
}

// Without a directional light the shadows fall straight down; with one
// they fall along it. Radius 10 gives a window of 20, far 40 and near
// 0.02; from the second shadow on the camera sits 12 units back from the
// target (4 above the caster) along the light.
TEST(Shadow, TheShadowCameraLooksAlongTheLightAndFollowsTheCaster) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::CameraAlongZ scene;
        struct Case {
            const char* what;
            bool light;
            VxV3d at;
        };
        const Case cases[] = {
            {"no directional light", false, {0, -1, 0}},
            {"a slanting sun", true, {1 / std::sqrt(2.0f), -1 / std::sqrt(2.0f), 0}},
        };
        for (const Case& c : cases) {
            VpLight* sun = c.light ? AddDirectionalLight(c.at) : nullptr;
            AlignShadowCameraToLight();
            EXPECT_EQ(Objects.light, sun) << c.what;
            const VxMatrix& m = VxCameraGetFrame(Objects.shadowCamera)->modelling;
            EXPECT_NEAR(m.at.x, c.at.x, 1e-5f) << c.what;
            EXPECT_NEAR(m.at.y, c.at.y, 1e-5f) << c.what;
            EXPECT_NEAR(m.at.z, c.at.z, 1e-5f) << c.what;
            const VxV3d target{3, 4, 5};
            for (int i = 0; i < 2; ++i) {
                PlaceShadowCamera(target);
                SetShadowCameraSize(2 * 10);
            }
            EXPECT_FLOAT_EQ(Objects.shadowCamera->viewWindow.x, 20) << c.what;
            EXPECT_FLOAT_EQ(Objects.shadowCamera->viewWindow.y, 20) << c.what;
            EXPECT_FLOAT_EQ(Objects.shadowCamera->farPlane, 40) << c.what;
            EXPECT_FLOAT_EQ(Objects.shadowCamera->nearPlane, 0.02f) << c.what;
            EXPECT_NEAR(m.pos.x, target.x - 12 * c.at.x, 1e-4f) << c.what;
            EXPECT_NEAR(m.pos.y, target.y - 12 * c.at.y, 1e-4f) << c.what;
            EXPECT_NEAR(m.pos.z, target.z - 12 * c.at.z, 1e-4f) << c.what;
            if (sun) RemoveLight(sun);
        }
        AlignShadowCameraToLight();
    });
}

// The query box: 4r across, 2r up and down, stretched along the light by
// the fade distance.
TEST(Shadow, TheQueryBoxStretchesAlongTheLight) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        DefaultSettings restore;
        levelsky::CameraAlongZ scene;
        AlignShadowCameraToLight();  // straight down
        struct Case {
            float fadeDistance;
            VxBBox box;
        };
        const Case cases[] = {
            {0, {{41, 22, 43}, {-39, -18, -37}}},
            {30, {{41, 22, 43}, {-39, -48, -37}}},
        };
        for (const Case& c : cases) {
            Settings.fadeDistance = c.fadeDistance;
            const VxBBox b = BuildShadowQueryBox({1, 2, 3}, 10);
            EXPECT_FLOAT_EQ(b.sup.x, c.box.sup.x);
            EXPECT_FLOAT_EQ(b.sup.y, c.box.sup.y);
            EXPECT_FLOAT_EQ(b.sup.z, c.box.sup.z);
            EXPECT_FLOAT_EQ(b.inf.x, c.box.inf.x);
            EXPECT_FLOAT_EQ(b.inf.y, c.box.inf.y) << c.fadeDistance;
            EXPECT_FLOAT_EQ(b.inf.z, c.box.inf.z);
        }
    });
}

// The projection set up for a caster at the origin (radius 10, light
// straight down, camera 16 above the floor), over an empty stretch of the
// world: no triangle of its own, so the cases below are the only ones.
void ProjectOverNothing(float intensity, float fadeDistance) {
    AlignShadowCameraToLight();
    SetShadowCameraSize(20);
    PlaceShadowCamera({0, 4, 0});
    const VxBBox nowhere{{1001, 1001, 1001}, {1000, 1000, 1000}};
    ProjectShadow(Objects.shadowRaster, nowhere, intensity, fadeDistance);
}

struct Triangle {
    VxV3d v[3];
    VxV3d normal;
};
Triangle Flat(float y, float x = 0, VxV3d normal = {0, 1, 0}) {
    return {{{x - 2, y, -2}, {x + 2, y, -2}, {x, y, 2}}, normal};
}

// Which triangles take the shadow: those facing the light (normal · light
// below -0.1), beyond the first half of the depth range, over the texture,
// without the no-decal flag.
TEST(Shadow, OnlyTrianglesFacingTheLightBelowTheCasterTakeTheShadow) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::CameraAlongZ scene;
        const float s = std::sqrt(1 - 0.04f);
        struct Case {
            const char* what;
            Triangle t;
            uint16_t flags;
            bool takes;
        };
        const Case cases[] = {
            {"the floor", Flat(0), 0, true},
            {"normal . light = -0.2", Flat(0, 0, {s, 0.2f, 0}), 0, true},
            {"at right angles to the light", Flat(0, 0, {1, 0, 0}), 0, false},
            {"normal . light = -0.1", Flat(0, 0, {std::sqrt(0.99f), 0.1f, 0}), 0, false},
            {"facing away", Flat(0, 0, {0, -1, 0}), 0, false},
            {"all z below 0.5 (8 above the floor)", Flat(8), 0, false},
            {"off the texture", Flat(0, 30), 0, false},
            {"no decals", Flat(0), fysx::kSurfaceNoDecal, false},
        };
        for (const Case& c : cases) {
            if (!VxCameraBeginUpdate(mainCamera)) FAIL();
            ProjectOverNothing(0.5f, 0);
            EmitShadowTriangleFor(c.t.v, c.t.normal, c.flags);
            EXPECT_EQ(ShadowVertexCount(), c.takes ? 3 : 0) << c.what;
            if (c.takes) {
                // Lifted off the surface; u, v from the projection; the
                // alpha byte of intensity 0.5 everywhere.
                const VxIm3DVertex& v = ShadowVertices()[0];
                EXPECT_NEAR(v.objVertex.y, c.t.v[0].y + 0.1f * c.t.normal.y, 1e-5f) << c.what;
                EXPECT_NEAR(v.u, 0.5f + 0.5f * 2 / 20, 1e-4f) << c.what;
                EXPECT_EQ(v.colour.red, 127) << c.what;
                EXPECT_EQ(v.colour.alpha, 127) << c.what;
            }
            ProjectShadow(Objects.shadowRaster, {{1001, 1001, 1001}, {1000, 1000, 1000}}, 0.5f,
                          0);  // flushes
            VxCameraEndUpdate(mainCamera);
        }
    });
}

// With fade, alpha falls with depth: a floor 30 below the camera (fade
// distance 20) is at z = 0.75, alpha (1 - z²) of the alpha byte, colour
// the stored colour scaled by it.
TEST(Shadow, FadingShadowsWeakenWithDepth) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        DefaultSettings restore;
        levelsky::CameraAlongZ scene;
        Settings.colour[0] = 0, Settings.colour[1] = 127, Settings.colour[2] = 255;
        ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
        ProjectOverNothing(0.5f, 20);
        const Triangle t = Flat(-14);
        EmitShadowTriangleFor(t.v, t.normal, 0);
        ASSERT_EQ(ShadowVertexCount(), 3);
        const int a = int((1 - 0.75f * 0.75f) * 127);
        const VxIm3DVertex& v = ShadowVertices()[0];
        EXPECT_EQ(v.colour.alpha, a);
        EXPECT_EQ(v.colour.red, 0);
        EXPECT_EQ(v.colour.green, (127 * a) >> 8);
        EXPECT_EQ(v.colour.blue, (255 * a) >> 8);
        ProjectShadow(Objects.shadowRaster, {{1001, 1001, 1001}, {1000, 1000, 1000}}, 0.5f, 0);
        VxCameraEndUpdate(mainCamera);
    });
}

// 500 triangles fill the buffer to 1,500 vertices; the next flushes
// first; it never holds more.
TEST(Shadow, TheVertexBufferFlushesBeforeItOverflows) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::CameraAlongZ scene;
        ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
        ProjectOverNothing(0.5f, 0);
        const Triangle t = Flat(0);
        int most = 0;
        for (int i = 1; i <= 700; ++i) {
            EmitShadowTriangleFor(t.v, t.normal, 0);
            most = std::max(most, int(ShadowVertexCount()));
            if (i == 500) {
                EXPECT_EQ(ShadowVertexCount(), kShadowVertices);
            }
            if (i == 501) {
                EXPECT_EQ(ShadowVertexCount(), 3);
            }
        }
        EXPECT_EQ(most, kShadowVertices);
        ProjectShadow(Objects.shadowRaster, {{1001, 1001, 1001}, {1000, 1000, 1000}}, 0.5f, 0);
        VxCameraEndUpdate(mainCamera);
    });
}

// What a caster's draw into its texture sees.
uint32_t activeDuringDraw = 0;
int litLightsDuringDraw = 0;
int casterDraws = 0;
VpAtomic* NoteCasterDraw(VpAtomic* atomic) {
    ++casterDraws;
    activeDuringDraw = ShadowRenderActive;
    litLightsDuringDraw = 0;
    VpWorldEachLight(
        currentWorld,
        [](VpLight* l, void*) -> VpLight* {
            litLightsDuringDraw += l->object.object.flags != 0;
            return l;
        },
        nullptr);
    return atomic;
}

// The GS's blend equation and the number of vertices drawn while `draw`
// runs.
struct Drawn {
    std::vector<uint64_t> blends;
    size_t vertices;
};
Drawn Draw(const std::function<void()>& draw) {
    DrainToGs();
    ps2::testing::GsTap tap;
    draw();
    DrainToGs();
    tap.Remove();
    return {tap.Values(ps2::gs::reg::ALPHA_1),
            tap.Count(ps2::gs::reg::XYZ2) + tap.Count(ps2::gs::reg::XYZF2)};
}

// A whole shadow of a box on the rooms' floor, through "render" and
// "rendershadow": the caster drawn unlit with the flag up, the lights'
// flags back afterwards, the floor's triangles drawn with the blend of the
// intensity's sign; nothing when shadows are off or the caster is out of
// view.
TEST(Shadow, ACasterDarkensTheFloorThroughTheManager) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        DefaultSettings restore;
        levelsky::CameraAlongZ scene;
        AlignShadowCameraToLight();
        VpLight* lamp = VpLightCreate(vpLIGHTAMBIENT);
        lamp->object.object.flags = vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD;
        VpWorldAddLight(currentWorld, lamp);
        VpClump* box =
            VpClumpClone(static_cast<VpClump*>(FindResourceById("BOX", nullptr, nullptr, nullptr)));
        ASSERT_NE(box, nullptr);
        VpClumpEachAtomic(
            box, [](VpAtomic* a, void*) { return VpAtomicSetRenderCallback(a, NoteCasterDraw); }, nullptr);
        CShadow shadow(box, 10);
        shadowManager* manager = MakeManager(Packet().Scope("shadowManager").Word(5, 1));
        CEventId render;
        RegisterMsg(render, "render", "VxCamera*");
        struct Case {
            const char* what;
            uint32_t enabled;
            float intensity;
            VxV3d at;
            uint64_t blend;  // ALPHA_1 of the projection; 0: none drawn
        };
        // Zero and inverse source alpha: Cd - Cd x As; zero and source
        // alpha: Cd x As.
        const Case cases[] = {
            {"on", 1, 0.5f, {-10, 0, 5}, 0x46},
            {"inverted", 1, -0.5f, {-10, 0, 5}, 0x89},
            {"off", 0, 0.5f, {-10, 0, 5}, 0},
            {"behind the camera", 1, 0.5f, {-10, 0, -80}, 0},
        };
        for (const Case& c : cases) {
            Settings.enabled = c.enabled;
            Settings.intensity = c.intensity;
            VxFrame* f = VpClumpGetFrame(box);
            f->modelling.pos = c.at;
            VxFrameMarkDirty(f);
            casterDraws = 0;
            const Drawn d = Draw([&] { SendMsg(CMsg(render, ToAddr(mainCamera))); });
            EXPECT_EQ(casterDraws > 0, c.blend != 0) << c.what;
            if (c.blend) {
                EXPECT_EQ(activeDuringDraw, 1u) << c.what;
                EXPECT_EQ(litLightsDuringDraw, 0) << c.what;
                EXPECT_GT(d.vertices, 0u) << c.what;
                bool used = false;
                for (uint64_t b : d.blends) used |= (b & 0xFF) == c.blend;
                EXPECT_TRUE(used) << c.what;
            }
            EXPECT_EQ(ShadowRenderActive, 0u) << c.what;
            EXPECT_EQ(lamp->object.object.flags, vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD) << c.what;
        }
        UnRegisterMsg(render);
        delete manager;
        VpWorldRemoveLight(currentWorld, lamp);
        VpLightDestroy(lamp);
        VpClumpDestroy(box);
    });
}

// A level of more lights than the shadow keeps flags for: the caster is
// still drawn (the first hundred lights unlit, the rest as they are) and
// every light has its flags back afterwards; nothing stops.
TEST(Shadow, ALevelOfManyLightsStillCastsShadows) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        DefaultSettings restore;
        levelsky::CameraAlongZ scene;
        AlignShadowCameraToLight();
        std::vector<VpLight*> lights;
        for (int i = 0; i < kShadowSavedLights + 20; ++i) {
            VpLight* l = VpLightCreate(vpLIGHTAMBIENT);
            l->object.object.flags = uint8_t(1 + i % 3);
            VpWorldAddLight(currentWorld, l);
            lights.push_back(l);
        }
        VpClump* box =
            VpClumpClone(static_cast<VpClump*>(FindResourceById("BOX", nullptr, nullptr, nullptr)));
        ASSERT_NE(box, nullptr);
        VpClumpEachAtomic(
            box, [](VpAtomic* a, void*) { return VpAtomicSetRenderCallback(a, NoteCasterDraw); }, nullptr);
        VxFrame* f = VpClumpGetFrame(box);
        f->modelling.pos = {-10, 0, 5};
        VxFrameMarkDirty(f);
        CShadow shadow(box, 10);
        Settings.enabled = 1;
        casterDraws = 0;
        const Drawn d = Draw([&] { SendGameEvent(RenderShadowEventId(), mainCamera); });
        EXPECT_GT(casterDraws, 0);
        EXPECT_GT(d.vertices, 0u);
        EXPECT_LE(litLightsDuringDraw, 20);
        for (int i = 0; i < int(lights.size()); ++i) {
            EXPECT_EQ(lights[i]->object.object.flags, uint8_t(1 + i % 3)) << i;
            VpWorldRemoveLight(currentWorld, lights[i]);
            VpLightDestroy(lights[i]);
        }
        VpClumpDestroy(box);
    });
}

}  // namespace
}  // namespace shadow_test
