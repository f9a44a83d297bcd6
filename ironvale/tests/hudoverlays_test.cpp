// The flash-bang white-out and ear ring, and the sniper scope overlay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "MG/hooks/heroview.h"
#include "MG/hud/SniperScope.h"
#include "MG/hud/flashbang.h"
#include "attribute_packets.h"
#include "audiotoolkit.h"
#include "classfactory.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud_capture.h"
#include "hud_textures.h"
#include "mklevel.h"
#include "ps2/addr.h"
#include "vpclump.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace hudoverlays_test {
namespace {

using namespace VXS;
using namespace VXS::MG::HUD;
using hudtest::Drawn;
using mklevel::Packet;
namespace atm = AudioToolkitManager;

using hudtest::Tick;

// A stand-in hero at the origin whose head faces `facing`.
VxV3d standInFacing{0, 0, 1};
// Returning true says that there is a hero; the handler needs both this and the facing to judge a
// blast.
bool StandInPosition(VxV3d* out) {
    *out = {0, 0, 0};
    return true;
}
bool StandInFacing(VxV3d* out) {
    *out = standInFacing;
    return true;
}
// Reports no aim point, leaving only position and facing for the flash to work from.
bool NoHead(int, VxV3d*) { return false; }
constexpr heroview::HeroViewHooks kStandIn{
    .headFacing = StandInFacing, .aimPoint = NoHead, .position = StandInPosition};

// The global volume scale, read without changing it.
float VolumeScale() {
    // The setter returns the scale it replaces, so reading means setting any value and putting the
    // old one straight back.
    const float s = atm::SetSoundVolumeScale(1.0f);
    atm::SetSoundVolumeScale(s);
    return s;
}

// The blast lies along the z axis from a hero at the origin. At 15 it whites out even from behind;
// at 100 the facing decides, and a wall stops the white-out but not the ring; past 250 there is
// neither. The expected ring volumes fit 1 - 0.9 * d * d / 62500: 100 away gives 1 - 0.144 =
// 0.856. Looking 60 degrees off the blast halves the intensity and shortens the flash from 4 s to
// 3 s.
TEST(CFlashbang, DistanceAndFacingDecideTheWhiteOutTheRingFollowsEveryNearBlast) {
    struct Case {
        const char* what;
        VxV3d blast, facing;
        bool blocked;
        bool whiteOut;
        float intensity, duration, hold;
        bool ring;
        float ringVolume;
    } cases[] = {
        {"15 behind", {0, 0, -15}, {0, 0, 1}, false, true, 1.0f, 4.0f, 0.8f, true, 0.99676f},
        {"100 facing", {0, 0, 100}, {0, 0, 1}, false, true, 1.0f, 4.0f, 0.8f, true, 0.856f},
        {"100 away", {0, 0, 100}, {0, 0, -1}, false, false, 0, 0, 0, true, 0.856f},
        {"250.1", {0, 0, 250.1f}, {0, 0, 1}, false, false, 0, 0, 0, false, 0},
        {"behind a wall", {0, 0, 100}, {0, 0, 1}, true, false, 0, 0, 0, true, 0.856f},
        {"half", {0, 0, 100}, {0, 0.8660254f, 0.5f}, false, true, 0.5f, 3.0f, 0.9f, true, 0.856f},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            CFlashbang f;
            // The result reports the white-out alone; a ring without one still returns false, so
            // the ring is checked through its pending flag.
            const bool started = f.Blast(c.blast, {0, 0, 0}, &c.facing, c.blocked);
            EXPECT_EQ(started, c.whiteOut) << c.what;
            EXPECT_EQ(f.visible != 0, c.whiteOut) << c.what;
            EXPECT_EQ(f.ringPending != 0, c.ring) << c.what;
            if (c.whiteOut) {
                EXPECT_NEAR(f.intensity, c.intensity, 1e-5) << c.what;
                EXPECT_NEAR(f.flashDuration, c.duration, 1e-5) << c.what;
                EXPECT_NEAR(f.hold, c.hold, 1e-5) << c.what;
            }
            // The blast only marks the ring as pending; the ticks take it up, so the flag must be
            // clear after them.
            for (int i = 0; i < 3; ++i) Tick(0.1f);
            EXPECT_EQ(f.ringPending, 0u) << c.what;
            if (c.ring) {
                EXPECT_NEAR(f.ringVolume, c.ringVolume, 1e-4) << c.what;
            }
        }
    });
}

// At full intensity the overlay holds 255 for 0.8 s and is gone at 4 s. The 2.45 s case runs 49
// ticks and so shows 2.40 s, halfway from 0.8 to 4, giving 127. At half intensity the hold itself
// is at 127.
TEST(CFlashbang, TheOverlayHoldsThenFadesOut) {
    WithFramework([] {
        struct Case {
            VxV3d facing;
            float at;  // seconds after the blast; a tick shows the time before it
            int alpha;
            bool visible;
        } cases[] = {
            {{0, 0, 1}, 0.5f, 255, true},
            {{0, 0, 1}, 2.45f, 127, true},
            {{0, 0, 1}, 4.1f, 0, false},
            {{0, 0.8660254f, 0.5f}, 0.2f, 127, true},
            {{0, 0.8660254f, 0.5f}, 1.7f, 63, true},
        };
        for (const Case& c : cases) {
            CFlashbang f;
            f.Blast({0, 0, 100}, {0, 0, 0}, &c.facing, false);
            // Rounded and not truncated, since a quotient such as 2.45 / 0.05 may fall just under
            // 49 in floating point and lose a tick.
            const int ticks = int(std::lround(c.at / 0.05f));
            for (int i = 0; i < ticks; ++i) Tick(0.05f);
            EXPECT_NEAR(f.alpha, c.alpha, 2) << c.at << " " << c.facing.z;
            EXPECT_EQ(f.visible != 0, c.visible) << c.at << " " << c.facing.z;
        }
    });
}

TEST(CFlashbang, FlashbangBoomReachesItWithTheHerosPlaceAndFacing) {
    WithFramework([] {
        // The event carries only the blast's place; the hero's position and facing come through
        // these hooks.
        heroview::SetHeroViewHooks(&kStandIn);
        CFlashbang f;
        float blast[3] = {0, 0, 60};
        standInFacing = {0, 0, -1};
        SendGameEvent(GameEventIdFromName("Flashbang_Boom"), blast);
        EXPECT_EQ(f.visible, 0) << "facing away";
        EXPECT_EQ(f.ringPending, 1u);
        standInFacing = {0, 0, 1};
        SendGameEvent(GameEventIdFromName("Flashbang_Boom"), blast);
        EXPECT_EQ(f.visible, 1);
        // The blast is 60 from the origin, and 60 squared is 3600.
        EXPECT_FLOAT_EQ(f.distanceSquared, 3600.0f);
        heroview::SetHeroViewHooks(nullptr);
        // Both flags are still set from the blast before, so they are cleared to show that the
        // event without a hero sets neither.
        f.visible = 0;
        f.ringPending = 0;
        SendGameEvent(GameEventIdFromName("Flashbang_Boom"), blast);
        EXPECT_EQ(f.visible, 0) << "no hero: nothing";
        EXPECT_EQ(f.ringPending, 0u);
        ClearGameEvents();
    });
}

TEST(CFlashbang, NoRingLeavesTheVolumeScaleAloneAndDestructionRestoresIt) {
    WithFramework([] {
        // Either no sound or no duration is enough to leave the ring out; the third case has both.
        struct Case {
            int32_t sound;
            float duration;
        } cases[] = {{-1, 3.0f}, {7, 0.0f}, {-1, 0.0f}};
        for (const Case& c : cases) {
            atm::SetSoundVolumeScale(0.9f);
            CFlashbang f;
            f.ringSound = c.sound;
            f.ringDuration = c.duration;
            f.Blast({0, 0, 30}, {0, 0, 0}, nullptr, false);
            for (int i = 0; i < 10; ++i) Tick(0.05f);
            EXPECT_FLOAT_EQ(VolumeScale(), 0.9f) << c.sound << " " << c.duration;
            // A step worked out by dividing by a duration of zero would be infinite or not a
            // number, and would then spoil the volume scale.
            EXPECT_TRUE(std::isfinite(f.scaleStep)) << c.duration;
            EXPECT_EQ(f.ringHandle, nullptr);
        }
        // Destroyed while ringing: the scale goes back to what it was.
        SoundHandle gone{-1, 1.0f, 0, 1};
        // The setter in the scope below returns this 1.0 as the saved scale while lowering the
        // current one to 0.35. With a handle set the element counts as ringing, so its destructor
        // must put 1.0 back. The handle is declared outside the scope and outlives the element.
        atm::SetSoundVolumeScale(1.0f);
        {
            CFlashbang f;
            f.ringHandle = &gone;
            f.savedVolumeScale = atm::SetSoundVolumeScale(0.35f);
        }
        EXPECT_FLOAT_EQ(VolumeScale(), 1.0f);
    });
}

TEST(CSniperScope, ThePainFlashIsDrawnOnceAcrossTheScreenAndTheCameraIsRestored) {
    WithFramework([] {
        CSniperScope s;
        // The test creates the clump itself and destroys it at the end.
        s.clump = VpClumpCreate();
        s.visible = 0;
        SendGameEvent(GameEventIdFromName("SniperScopePainEfx"), nullptr);
        EXPECT_TRUE(Drawn([&] { s.DrawScope(mainCamera); }, false).empty()) << "hidden";
        EXPECT_EQ(s.painPending, 1u) << "kept for when it shows";
        s.visible = 1;
        VxFrame* frame = VxCameraGetFrame(mainCamera);
        ASSERT_NE(frame, nullptr);
        // Copies, not references: drawing the overlay changes the camera's frame, window and
        // projection for a while, and these are what they must return to.
        const VxMatrix before = frame->modelling;
        const VxV2d window = mainCamera->viewWindow;
        const VxInt32 projection = mainCamera->projectionType;
        const auto v = Drawn([&] { s.DrawScope(mainCamera); }, false);
        const auto rect = hudtest::Rects(v, 1);
        ASSERT_EQ(rect.size(), 1u);
        EXPECT_NEAR(rect[0].x0, 0.0f, 0.1f);
        EXPECT_NEAR(rect[0].x1, 640.0f, 0.1f);
        EXPECT_NEAR(rect[0].y0, 0.0f, 0.1f);
        EXPECT_NEAR(rect[0].y1, 480.0f, 0.1f) << "480 whatever the raster (448)";
        EXPECT_EQ(rect[0].red, 255);
        EXPECT_EQ(rect[0].green, 0);
        EXPECT_EQ(rect[0].alpha, 64) << "128, as the GS takes alpha (halved)";
        EXPECT_EQ(s.painPending, 0u);
        EXPECT_TRUE(Drawn([&] { s.DrawScope(mainCamera); }, false).empty()) << "once";
        const VxMatrix& after = frame->modelling;
        for (const auto& [got, want] : {std::pair{after.right, before.right}, std::pair{after.up, before.up},
                                        std::pair{after.at, before.at}, std::pair{after.pos, before.pos}}) {
            // Compared exactly, as the old values have to be put back; undoing the change by
            // inverse arithmetic could leave rounding errors that add up over the frames.
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.z, want.z);
        }
        EXPECT_EQ(mainCamera->viewWindow.x, window.x);
        EXPECT_EQ(mainCamera->viewWindow.y, window.y);
        EXPECT_EQ(mainCamera->projectionType, projection);
        VpClumpDestroy(s.clump);
        ClearGameEvents();
    });
}

TEST(HudClasses, EveryHudClassNameIsRegistered) {
    // The names are looked up as strings, with their uneven capitals, so a changed spelling in a
    // registration fails here. The check does not stop at the first failure, so one run reports
    // each missing name.
    for (const char* name :
         {"Hud", "HudText", "HudCounter", "HudTimer", "HudIcon", "HudMovie", "HudTiledThing",
          "HudWeaponDisplay", "HudCrossHair", "HudBar", "HudMenu", "HudLoading", "HudSlideBar", "obrexlogo",
          "hudinfo", "CObjectiveManager", "CFlashbang", "CSniperScope"})
        EXPECT_TRUE(CClassFactory::IsRegistered(name)) << name;
}

}  // namespace
}  // namespace hudoverlays_test
