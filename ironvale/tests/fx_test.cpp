// The colour light behaviour, on the framework started on a console.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "attribute_packets.h"
#include "framework_run.h"
#include "mklevel.h"
#include "dynobjlighting/dynobjlighting.h"
#include "modules/FX/fxenvmap.h"
#include "modules/FX/fxlight.h"
#include "plugin/matfx/vpmatfx.h"
#include "vpmaterial.h"
#include "vxssystem.h"
#include "vpclump.h"
#include "vxframe.h"
#include "pluginslots.h"
#include "vplight.h"
#include "vpworld.h"

namespace fx_test {
namespace {

using namespace VXS;
using mklevel::Packet;

// Each step sends a packet to the same light object and then checks that its frame, colour and
// world membership come through the change of type. Such changes might rebuild the underlying
// light, so the test compares what must carry over rather than the type alone.
TEST(ColorLight, TypeChangesKeepTheLightsSettingsAndPlace) {
    WithFramework([] {
        const auto create = Packet().Create("CFXColorLight").Build();
        FX::CFXColorLight light(AsPacket(create));
        ASSERT_NE(light.light, nullptr);
        EXPECT_EQ(light.lightType, 0u);
        // Code 0 still yields a light with a frame, but one that belongs to no world. The type
        // change below is what puts it into currentWorld.
        EXPECT_EQ(VpLightGetWorld(light.light), nullptr);
        VxFrame* frame = static_cast<VxFrame*>(light.light->object.object.parent);
        ASSERT_NE(frame, nullptr);

        light.HandleAttributes(AsPacket(Packet().Scope("CFXBaseLight").Word(0, 4).Build()));
        EXPECT_EQ(light.lightType, uint32_t(vpLIGHTSPOT));
        EXPECT_EQ(light.light->object.object.subType, vpLIGHTSPOT);
        EXPECT_EQ(VpLightGetWorld(light.light), currentWorld);
        EXPECT_EQ(light.light->object.object.parent, frame);
        // No radius, cone or colour has been sent yet, so these are the defaults: radius 1000, a
        // cone of 45 degrees (about 0.785 radians) and colour channels that sum to 3.
        EXPECT_FLOAT_EQ(light.light->radius, 1000.0f);
        EXPECT_NEAR(VpLightGetConeAngle(light.light), 45.0f * 0.017453292f, 1e-4f);
        EXPECT_FLOAT_EQ(light.light->color.red + light.light->color.green + light.light->color.blue, 3.0f);

        // The colour word: alpha, red, green, blue bytes.
        light.HandleAttributes(AsPacket(Packet().Scope("CFXColorLight").Word(0, 0xFF804020).Build()));
        // 0xFF804020 splits into alpha 0xFF, red 0x80 = 128, green 0x40 = 64 and blue 0x20 = 32,
        // each divided by 255.
        EXPECT_FLOAT_EQ(light.light->color.red, 128 / 255.0f);
        EXPECT_FLOAT_EQ(light.light->color.green, 64 / 255.0f);
        EXPECT_FLOAT_EQ(light.light->color.blue, 32 / 255.0f);
        EXPECT_FLOAT_EQ(light.light->color.alpha, 1.0f);

        // Point light, radius, flags; type 0 takes it out of the world
        // without destroying it.
        light.HandleAttributes(
            AsPacket(Packet().Scope("CFXBaseLight").Word(0, 3).Word(2, Real(250)).Word(3, 1).Build()));
        EXPECT_EQ(light.light->object.object.subType, vpLIGHTPOINT);
        EXPECT_FLOAT_EQ(light.light->radius, 250.0f);
        // The packet held no colour word, so this red is the one set earlier, carried across the
        // change from spot to point.
        EXPECT_FLOAT_EQ(light.light->color.red, 128 / 255.0f);
        EXPECT_EQ(light.light->object.object.flags, vpLIGHTLIGHTATOMICS);
        VpLight* kept = light.light;
        light.HandleAttributes(AsPacket(Packet().Scope("CFXBaseLight").Word(0, 0).Build()));
        EXPECT_EQ(light.light, kept);
        EXPECT_EQ(VpLightGetWorld(kept), nullptr);
    });
}

TEST(ColorLight, TypeCodes) {
    // Codes 3, 4 and 5 map to 128, 129 and 130. The other codes tried, including 6 and the large
    // 200, come back unchanged.
    const uint32_t want[] = {0, 1, 2, 128, 129, 130, 6, 200};
    const uint32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 200};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(FX::LightTypeFromCode(codes[i]), want[i]) << codes[i];
}

}  // namespace

namespace {

// Set this before each render callback, because Record reads through it without a null check.
VpLight* seen = nullptr;
VxRGBAReal colourSeen{};

// Runs in place of the atomic's real drawing, so it samples the light's colour while the scaling
// is in force. After the callback returns, the colour is already restored and the scaled value can
// no longer be read.
VpAtomic* Record(VpAtomic* atomic) {
    colourSeen = seen->color;
    return atomic;
}

TEST(ObjectLighting, LightsScaleForTheRenderAndComeBackAndGoneLightsAreForgotten) {
    WithFramework([] {
        VpWorld* world = worldSlots[0];
        ASSERT_NE(world, nullptr);
        auto makeLight = [&](uint8_t flags) {
            VpLight* light = VpLightCreate(vpLIGHTPOINT);
            light->object.object.flags = flags;
            const VxRGBAReal c{1.0f, 0.8f, 0.6f, 1.0f};
            VpLightSetColor(light, &c);
            VpWorldAddLight(world, light);
            return light;
        };
        VpLight* lit = makeLight(vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD);
        VpLight* worldOnly = makeLight(vpLIGHTLIGHTWORLD);
        VpLight* excluded = makeLight(vpLIGHTLIGHTATOMICS);
        VpLight* doomed = makeLight(vpLIGHTLIGHTATOMICS);
        // The exclusion is made before collection. Of the four lights, worldOnly lacks the atomics
        // flag and this one is excluded, which leaves lit and doomed for the count of 2.
        DynObjLightingExcludeLight(excluded);
        DynObjLightingCollectLights(world);
        EXPECT_EQ(DynObjLightingCollectedCount(), 2);

        DynObjLightingSetIntensity(2, 0.5f);
        DynObjLightingData data;
        DynObjLightingMakeData(data, 2, Record);
        // If the data read the slot at render time, red would come out as 0.25 below instead of
        // 0.5.
        DynObjLightingSetIntensity(2, 0.25f);  // the data keeps its copy
        VpClump* clump = VpClumpCreate();
        VxFrame* frame = VxFrameCreate();
        VxFrameSetIdentity(frame);
        VpClumpSetFrame(clump, frame);
        VpAtomic* atomic = VpAtomicCreate();
        VpAtomicSetFrame(atomic, frame);
        VpClumpAddAtomic(clump, atomic);
        // The atomic joined the clump first, so attaching finds it and replaces its render
        // callback. Record still runs because it was handed to the data.
        DynObjLightingAttachClump(clump, &data);
        EXPECT_EQ(atomic->renderCallBack, DynObjLightingRenderCallback);

        seen = lit;
        DynObjLightingRenderCallback(atomic);
        // The colour {1.0, 0.8, 0.6} times 0.5 gives {0.5, 0.4, 0.3}. Alpha is left out of the
        // scaling.
        EXPECT_FLOAT_EQ(colourSeen.red, 0.5f);
        EXPECT_FLOAT_EQ(colourSeen.green, 0.4f);
        EXPECT_FLOAT_EQ(colourSeen.blue, 0.3f);
        EXPECT_FLOAT_EQ(colourSeen.alpha, 1.0f);
        EXPECT_FLOAT_EQ(lit->color.green, 0.8f);
        // The excluded light keeps its full 0.8 green during the same render, so the scaling
        // reaches collected lights and not every light in the world.
        seen = excluded;
        DynObjLightingRenderCallback(atomic);
        EXPECT_FLOAT_EQ(colourSeen.green, 0.8f);

        // A light destroyed during the level is no longer touched.
        VpWorldRemoveLight(world, doomed);
        VpLightDestroy(doomed);
        EXPECT_EQ(DynObjLightingCollectedCount(), 1);
        seen = lit;
        DynObjLightingRenderCallback(atomic);
        EXPECT_FLOAT_EQ(colourSeen.red, 0.5f);

        // The intensity slot lives outside this test, so it is left at full strength for whatever
        // runs next.
        DynObjLightingSetIntensity(2, 1.0f);
        VpClumpDestroy(clump);
        // doomed is missing from this list because it was destroyed above.
        for (VpLight* l : {lit, worldOnly, excluded}) {
            VpWorldRemoveLight(world, l);
            VpLightDestroy(l);
        }
        EXPECT_EQ(DynObjLightingCollectedCount(), 0);
    });
}

}  // namespace

namespace {

TEST(EnvironmentMap, ModeTwoTurnsEveryRenderAndMaterialsGoBackToTheDefault) {
    WithFramework([] {
        // Made on the heap because the test deletes it partway through, while the materials are
        // still alive to be checked.
        auto* map = new FX::CFXEnvironmentMap;
        map->HandleAttributes(AsPacket(Packet()
                                           .Scope("CFXEnvironmentMap")
                                           .Word(0, 2)
                                           .Word(4, Real(0))
                                           .Word(5, Real(1))
                                           .Word(6, Real(0))
                                           .Build()));
        // Each message turns the frame by one degree. After 90 of them the right vector has no x
        // part left and the at vector lies along x, with either sign accepted. The counter reaches
        // 128 and returns to 0 on the next render, while the turn carries on to 129 degrees, where
        // right.x is about -0.629.
        for (int i = 1; i <= 129; ++i) {
            SendMsgToEventHandler(CMsg(iMsgDoRender, 0), map);
            if (i == 90) {
                EXPECT_NEAR(map->frame->modelling.right.x, 0.0f, 1e-3f);
                EXPECT_NEAR(std::fabs(map->frame->modelling.at.x), 1.0f, 1e-3f);
            }
            if (i == 128) {
                EXPECT_EQ(map->counter, 128);
            }
        }
        EXPECT_EQ(map->counter, 0);
        EXPECT_NEAR(map->frame->modelling.right.x, std::cos(129 * 0.017453292f), 1e-3f);

        // Environment-mapped materials are claimed, others are not; when
        // the map goes its materials take the shared frame again.
        VpMaterial* env = VpMaterialCreate();
        VpMaterial* bump = VpMaterialCreate();
        VpMatFxMaterialSetEffects(env, vpMATFXEFFECTENVMAP);
        VpMatFxMaterialSetEffects(bump, vpMATFXEFFECTBUMPMAP);
        FX::AssignEnvironmentMap(env, map->frame, map);
        FX::AssignEnvironmentMap(bump, map->frame, map);
        EXPECT_EQ(VpMatFxMaterialGetEnvMapFrame(env), map->frame);
        EXPECT_EQ(map->ReferenceCount(env), 1);
        EXPECT_EQ(map->ReferenceCount(bump), 0);
        delete static_cast<CAttributeHandler*>(map);
        EXPECT_EQ(VpMatFxMaterialGetEnvMapFrame(env), FX::DefaultEnvironmentMapFrame());
        VpMaterialDestroy(env);
        VpMaterialDestroy(bump);
    });
}

}  // namespace

}  // namespace fx_test
