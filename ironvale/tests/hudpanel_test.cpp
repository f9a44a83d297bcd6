// The HUD's weapon panel, crosshair, bars and slide bar, stepped tick by
// tick with set frame times on the framework's camera.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MG/hud/hudbars.h"
#include "MG/hud/hudweapon.h"
#include "attribute_packets.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud_capture.h"
#include "hud_textures.h"
#include "maths/mgmaths.h"
#include "mklevel.h"
#include "ps2/addr.h"
#include "vxcamera.h"
#include "vxraster.h"
#include "vxssystem.h"

namespace hudpanel_test {
namespace {

using namespace VXS;
using namespace VXS::MG::HUD;
using hudtest::Drawn;
using hudtest::Rects;
using mklevel::Packet;

using hudtest::Tick;

// The fonts and the panel's, bars' and crosshair's textures.
struct Textures : hudtest::NamedTextures {
    // The names match those in the packets and the direct texture reads below; a name changed on
    // one side only would leave an element without its texture.
    Textures()
        : NamedTextures(512,
                        {"frame", "layer1", "glow", "layer3", "w0", "w1", "g0", "g1", "pip", "x0", "x1", "x2",
                         "line", "panel"},
                        {"g2"}) {}
};

// A receiver of a HUD group's transform message.
struct GroupMember : Hud {
    // Joins the group through string 12 of the Hud scope, the same attribute that names the group
    // in the sender's packet. Its offset then shows the transform that the panel or bar sends out.
    explicit GroupMember(const char* name) {
        HandleAttributes(AsPacket(Packet().Scope("Hud").String(12, name).Build()));
    }
};

// Word 3 is the x at which the panel comes to rest, 500. Strings 5, 6 and 18 name the events for
// level, weapon and grenade that the tests send; strings 7 and 8 are weapon icons, and 19 to 21
// grenade icons.
mklevel::Bytes PanelPacket() {
    return Packet()
        .Scope("Hud")
        .Word(3, 500)
        .Word(4, 40)
        .Word(8, 1)
        .String(12, "PanelGroup")
        .Scope("HudWeaponDisplay")
        .String(0, "frame")
        .String(1, "layer1")
        .String(2, "glow")
        .String(3, "layer3")
        .String(5, "PanelLevel")
        .String(6, "PanelWeapon")
        .String(7, "w0")
        .String(8, "w1")
        .String(18, "PanelGrenade")
        .String(19, "g0")
        .String(20, "g1")
        .String(21, "g2")
        .Build();
}

// The states the panel passes through while ticking at `dt` until it
// rests (or `limit` ticks), each with the cue played on entering it.
struct Step {
    // The state after the tick, which need not be new: a cue played without a change of state gets
    // an entry of its own.
    uint32_t state;
    std::string sound;
};
// Ends only when the panel is at rest and something has been recorded, so a call made while it
// already rests waits for the next change or for the limit. The limit keeps a panel that gets
// stuck from hanging the test.
std::vector<Step> RunToRest(HudWeaponDisplay& p, float dt, int limit = 400) {
    std::vector<Step> out;
    uint32_t last = p.state;
    for (int i = 0; i < limit && !(p.state == HudWeaponDisplay::kAtRest && last == p.state && !out.empty());
         ++i) {
        // Cleared before each tick, so a cue is credited to the tick that played it.
        p.lastSound = nullptr;
        Tick(dt);
        if (p.state != last || p.lastSound) out.push_back({p.state, p.lastSound ? p.lastSound : ""});
        last = p.state;
    }
    return out;
}

TEST(HudWeaponDisplay, ArrivesThroughItsStatesThenSwingsOnEachChange) {
    WithFramework([] {
        Textures textures;
        HudWeaponDisplay p;
        p.HandleAttributes(AsPacket(PanelPacket()));
        // Made before the first tick, so that it receives the transforms sent during the arrival.
        GroupMember member("PanelGroup");
        EXPECT_EQ(p.state, HudWeaponDisplay::kWaiting);
        // The start is 400 to the right of the resting place: 500 + 400 = 900.
        EXPECT_FLOAT_EQ(p.displayPen.x, 900.0f) << "off screen";
        // The state the cue is played in: "Weaponhud" in the first tick of
        // the slide (before it moves on), "WeapHudUp" when 1 ends.
        const std::vector<Step> arrival = RunToRest(p, 0.05f);
        const std::vector<Step> want = {{7, ""}, {7, "Weaponhud"}, {8, ""},          {9, ""},
                                        {3, ""}, {1, ""},          {4, "WeapHudUp"}, {2, ""}};
        // Stops here on a mismatch, since the loop below indexes both lists by the same count.
        ASSERT_EQ(arrival.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(arrival[i].state, want[i].state) << i;
            EXPECT_EQ(arrival[i].sound, want[i].sound) << i;
        }
        EXPECT_FLOAT_EQ(p.displayPen.x, 500.0f) << "slid into place";
        EXPECT_EQ(member.offset.scale, 1.0f) << "shown: the group has the panel's scale";
        EXPECT_FLOAT_EQ(member.offset.y, p.displayPen.y + p.layers[0].y);

        // A change at rest: 5 with "WeapHudDown", then 1, 4 with "WeapHudUp", 2.
        uint32_t w = 1;
        // The event acts at once, without a tick: state and cue are set on return. They are
        // checked before RunToRest, which clears the cue and records only later changes, so the
        // list it returns starts at state 1.
        SendGameEvent(GameEventIdFromName("PanelWeapon"), &w);
        EXPECT_EQ(p.state, HudWeaponDisplay::kSwingDown);
        EXPECT_STREQ(p.lastSound, "WeapHudDown");
        const std::vector<Step> swing = RunToRest(p, 0.05f);
        const std::vector<Step> wantSwing = {{1, ""}, {4, "WeapHudUp"}, {2, ""}};
        ASSERT_EQ(swing.size(), wantSwing.size());
        for (size_t i = 0; i < swing.size(); ++i) {
            EXPECT_EQ(swing[i].state, wantSwing[i].state) << i;
            EXPECT_EQ(swing[i].sound, wantSwing[i].sound) << i;
        }
        ClearGameEvents();
    });
}

TEST(HudWeaponDisplay, ChangesWhileSwingingOrShowingAndClampedIndices) {
    WithFramework([] {
        Textures textures;
        HudWeaponDisplay p;
        p.HandleAttributes(AsPacket(PanelPacket()));
        // The event carries the address of the lambda's own copy, which is valid only until the
        // call returns, so the panel has to read it during the send.
        auto send = [](const char* name, uint32_t v) { SendGameEvent(GameEventIdFromName(name), &v); };
        // Indices: 20 is the last weapon slot, the first grenade's icon; 4
        // or more grenades: none.
        struct IndexCase {
            const char* event;
            uint32_t value, weapon, grenade;
        } cases[] = {{"PanelWeapon", 20, 11, 0},
                     {"PanelWeapon", 1, 1, 0},
                     {"PanelGrenade", 9, 1, 4},
                     {"PanelGrenade", 2, 1, 2}};
        // The cases build on one another: an event for one index leaves the other alone, so the
        // weapon stays at 1 through both grenade events. 20 is held to 11, and 9 grenades to 4.
        for (const auto& c : cases) {
            send(c.event, c.value);
            EXPECT_EQ(p.weaponIndex, c.weapon) << c.value;
            EXPECT_EQ(p.grenadeIndex, c.grenade) << c.value;
        }
        // Slot 11 has no icon of its own and borrows the first grenade's, while grenade index 4
        // gives a null icon.
        p.weaponIndex = 11;
        EXPECT_EQ(p.WeaponIcon(), p.grenadeIcons[0]);
        p.grenadeIndex = 4;
        EXPECT_EQ(p.GrenadeIcon(), nullptr);
        EXPECT_EQ(p.state, HudWeaponDisplay::kWaiting) << "changes do nothing before arrival";

        // Swinging down: a second change does not restart the swing.
        p.state = HudWeaponDisplay::kAtRest;
        send("PanelWeapon", 2);
        Tick(0.05f);
        // The event must change the icon index without touching the swing, so the timer is
        // compared with its value just before it.
        const float timer = p.stateTimer;
        send("PanelWeapon", 3);
        EXPECT_EQ(p.state, HudWeaponDisplay::kSwingDown);
        EXPECT_FLOAT_EQ(p.stateTimer, timer);
        // Showing: a change extends the four seconds.
        p.state = HudWeaponDisplay::kShowing;
        p.stateTimer = 3.9f;
        send("PanelGrenade", 1);
        EXPECT_EQ(p.state, HudWeaponDisplay::kShowing);
        // The timer stood at 3.9 s of the four, so without the reset the panel would leave this
        // state almost at once.
        EXPECT_EQ(p.stateTimer, 0.0f);
        // Swinging up, a quarter through: reversed from where it is.
        p.state = HudWeaponDisplay::kSwingUp;
        // 0.05 s into the upward swing leaves 0.15 s, and the reversed swing starts with that on
        // its timer, the two adding up to 0.2 s. The rate covers the remaining 0.75 of the way: 2
        // * 0.75 / (0.2 * 0.2) = 37.5.
        p.stateTimer = 0.05f;
        p.progress = 0.25f;
        send("PanelWeapon", 0);
        EXPECT_EQ(p.state, HudWeaponDisplay::kSwingDown);
        EXPECT_NEAR(p.stateTimer, 0.15f, 1e-6);
        EXPECT_NEAR(p.swingRate, 0.75f * 2.0f / 0.04f, 1e-3);
        // A long frame moves one state only.
        p.state = HudWeaponDisplay::kWaiting;
        p.stateTimer = 0.0f;
        // Five seconds would cover several states, but a tick takes one step at a time, so none of
        // them or their cues is skipped.
        Tick(5.0f);
        EXPECT_EQ(p.state, HudWeaponDisplay::kSlideIn);
        ClearGameEvents();
    });
}

TEST(HudWeaponDisplay, LowLevelPulsesAndTurnsRedHiddenStatesShrinkTheGroup) {
    WithFramework([] {
        Textures textures;
        HudWeaponDisplay p;
        p.HandleAttributes(AsPacket(PanelPacket()));
        GroupMember member("PanelGroup");
        // The level travels as a float behind the event's address, unlike the whole numbers of the
        // weapon and grenade events.
        auto level = [](float v) { SendGameEvent(GameEventIdFromName("PanelLevel"), &v); };
        Tick(0.05f);
        // A hidden panel shrinks its group to 0.01 and does not use zero; the same value hides the
        // slide bar's group.
        EXPECT_FLOAT_EQ(member.offset.scale, 0.01f) << "state 6 is not shown";
        EXPECT_EQ(p.PulseAlpha(), 59) << "full level: no pulse";
        // 0.2: hard pulse, 8 units a second: 255 for 1/8 s, 59 for 1/8 s.
        level(0.2f);
        std::vector<int> alphas;
        // Each tick of 1/32 s moves the pulse on by 8 / 32 = 0.25 of a unit, so four ticks make up
        // each bright or dim stretch.
        for (int i = 0; i < 8; ++i) {
            Tick(1.0f / 32);
            alphas.push_back(p.PulseAlpha());
        }
        EXPECT_EQ(alphas, (std::vector<int>{255, 255, 255, 59, 59, 59, 59, 59}));
        // 0.4: smooth.
        level(0.4f);
        // Set directly, so the result does not depend on the ticks before. The range is 255 - 59 =
        // 196, and half of it, 98, is added to the floor of 59.
        p.blinkTimer = 0.5f;
        EXPECT_EQ(p.PulseAlpha(), 59 + 98);
        // The level is held to 0-1; below 0.15 the glow is tinted red.
        level(-3.0f);
        EXPECT_EQ(p.level, 0.0f);
        level(0.1f);
        // The panel draws nothing useful while hidden, so it is put at rest by hand, with the
        // layer and the pulse timer fixed to make the colours predictable.
        p.state = HudWeaponDisplay::kAtRest;
        p.layers[1] = {0, 20, 1, 1, 174};
        p.blinkTimer = 0.5f;
        const auto v = Drawn([&] { p.Render(mainCamera); });
        ASSERT_FALSE(v.empty());
        // The GS takes colours at half (128 full).
        EXPECT_EQ(v[0].red, 64);
        EXPECT_EQ(v[0].green, 0);
        EXPECT_EQ(v[0].blue, 0);
        EXPECT_EQ(v[0].alpha, 128);
        ClearGameEvents();
    });
}

TEST(HudCrossHair, PlacedByTheAimAndHiddenForANegativeIndex) {
    struct Case {
        float view, aim, direction;
        float dx, dy;  // from the centre, in half frame-buffer widths
    } cases[] = {
        {float(M_PI / 3), 0.0f, 0.0f, 0.0f, 0.0f},
        {float(M_PI / 3), float(M_PI / 6), 0.0f, 0.0f, 1.0f},
        {float(M_PI / 3), float(M_PI / 6), float(M_PI / 2), -1.0f, 0.0f},
    };
    // With a view of 60 degrees, an aim of 30 is half of it and lands one half-width, 320, from
    // the centre (320, 224). Direction 0 puts that downwards, at y 544, which is past the raster's
    // 448 lines and is not held back. Direction 90 degrees puts it to the left, at x 0.
    for (const Case& c : cases) {
        const HudPen at = HudCrossHair::Place({c.view, c.aim, c.direction, 0}, 641, 448);
        EXPECT_NEAR(at.x, 320.0f + c.dx * 320.0f, 1e-3) << c.aim << " " << c.direction;
        EXPECT_NEAR(at.y, 224.0f + c.dy * 320.0f, 1e-3) << c.aim << " " << c.direction;
    }
    WithFramework([] {
        Textures textures;
        HudCrossHair x;
        x.HandleAttributes(AsPacket(Packet()
                                        .Scope("Hud")
                                        .Word(7, 1)
                                        .Scope("HudCrossHair")
                                        .String(0, "x0")
                                        .String(1, "x1")
                                        .String(2, "x2")
                                        .Word(6, Real(0.5f))
                                        .Word(7, Real(1.0f))
                                        .Build()));
        CEventId& msg = x.crosshairMsg;
        // Index 1 picks the second of the three textures. The message carries the address of this
        // struct, and it is sent again after each change so that the crosshair takes the new
        // index.
        CrossHairData d{float(M_PI / 3), 0.0f, 0.0f, 1};
        SendMsg(CMsg(msg, ToAddr(&d)));
        const auto both = Drawn([&] { x.Render(mainCamera); });
        // The two quads, crosshair and centre, share one middle point because the aim is zero.
        auto rects = Rects(both, 2);
        ASSERT_EQ(rects.size(), 2u) << "the crosshair and the centre";
        for (const auto& r : rects) {
            EXPECT_NEAR((r.x0 + r.x1) / 2, 320.0f, 0.6f);
            EXPECT_NEAR((r.y0 + r.y1) / 2, 224.0f, 0.6f);
        }
        d.index = -1;
        SendMsg(CMsg(msg, ToAddr(&d)));
        EXPECT_TRUE(Drawn([&] { x.Render(mainCamera); }).empty()) << "not even the centre";
        d.index = 7;
        SendMsg(CMsg(msg, ToAddr(&d)));
        // Index 7 is past the three textures, so the crosshair is left out but the centre stays:
        // one quad of two, half the vertices. A negative index hides both.
        EXPECT_EQ(Drawn([&] { x.Render(mainCamera); }).size(), both.size() / 2) << "only the centre";
    });
}

TEST(HudBar, EventsClampTheValuesAndPipsDropKicks) {
    WithFramework([] {
        Textures textures;
        HudBar b;
        b.HandleAttributes(AsPacket(Packet()
                                        .Scope("Hud")
                                        .Word(3, 100)
                                        .Word(8, 1)
                                        .String(12, "BarGroup")
                                        .Scope("HudBar")
                                        .String(0, "pip")
                                        .String(3, "BarSet")
                                        .Word(4, 10)
                                        .Build()));
        GroupMember member("BarGroup");
        // The first value is held to 0-1, then the second to what is left of 1: 0.5 and 0.8 give
        // 0.5 and 0.5, and 1.5 and 0.2 give 1 and 0. A value that is not a number counts as 0, and
        // the second then keeps its 0.3.
        struct Case {
            float a, b, value, second;
        } cases[] = {{0.5f, 0.8f, 0.5f, 0.5f},
                     {1.5f, 0.2f, 1.0f, 0.0f},
                     {-1.0f, -1.0f, 0.0f, 0.0f},
                     {NAN, 0.3f, 0.0f, 0.3f}};
        for (const auto& c : cases) {
            HudBarValues v{c.a, c.b};
            SendGameEvent(GameEventIdFromName("BarSet"), &v);
            EXPECT_FLOAT_EQ(b.value, c.value) << c.a << " " << c.b;
            EXPECT_FLOAT_EQ(b.second, c.second) << c.a << " " << c.b;
        }
        // 0.8 to 0.6: the group jumps 4 left, then springs back.
        HudBarValues v{0.8f, 0.0f};
        SendGameEvent(GameEventIdFromName("BarSet"), &v);
        // A tick with no time passing lets the bar take up 0.8 before the drop is sent, without
        // moving the spring.
        Tick(0.0f);
        v.value = 0.6f;
        SendGameEvent(GameEventIdFromName("BarSet"), &v);
        // The kick is taken from the resting x of 100: 100 - 4 = 96. It is set by the event
        // itself, while the group only hears of it in the next tick.
        EXPECT_FLOAT_EQ(b.kickX, 96.0f);
        Tick(0.0f);
        EXPECT_FLOAT_EQ(member.offset.x, 96.0f);
        // Tracks the furthest left over 200 ticks of 1/60 s, about 3.3 s. It must stay at 96, so
        // the spring heads back at once and does not first swing further out.
        float lowest = 96.0f;
        for (int i = 0; i < 200; ++i) {
            Tick(1.0f / 60);
            lowest = std::min(lowest, member.offset.x);
        }
        EXPECT_EQ(lowest, 96.0f);
        EXPECT_NEAR(member.offset.x, 100.0f, 0.05f) << "back in place";
        // A drop of 0.1 or less does not kick.
        v.value = 0.55f;
        SendGameEvent(GameEventIdFromName("BarSet"), &v);
        // 0.6 to 0.55 is a drop of 0.05, under the limit, so the bar stays where the spring had
        // left it.
        EXPECT_NEAR(b.kickX, member.offset.x, 0.2f);
        ClearGameEvents();
    });
}

TEST(HudBar, PipsShareTheOpenPipBetweenTheTwoValues) {
    WithFramework([] {
        Textures textures;
        HudBar b;
        b.HandleAttributes(AsPacket(Packet()
                                        .Scope("Hud")
                                        .Word(3, 0)
                                        .Word(4, 0)
                                        .Scope("HudBar")
                                        .String(0, "pip")
                                        .Word(4, 10)
                                        .Build()));
        b.value = 0.35f;
        b.second = 0.1f;
        // No tick has run, so the drawing position is set by hand to start the pips at x 0.
        b.kickX = 0.0f;
        // 32 texels a pip, frame buffer 640 wide: one unit a pixel.
        const auto rects = Rects(Drawn([&] { b.Render(mainCamera); }), 6);
        // Ten pips: 0.35 fills 3.5 of them and 0.1 one more. That makes three whole quads, the
        // fourth pip split at 112 between the two values, and the second value's other half in the
        // fifth pip: six quads. The red tells the parts apart, 128 for the first value and 22 for
        // the second.
        ASSERT_EQ(rects.size(), 6u);
        struct Want {
            float x0, x1;
            int red;  // as the GS takes it: halved
        } want[] = {{0, 32, 128},   {32, 64, 128},  {64, 96, 128},
                    {96, 112, 128}, {112, 128, 22}, {128, 144, 22}};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(rects[i].x0, want[i].x0, 0.1f) << i;
            EXPECT_NEAR(rects[i].x1, want[i].x1, 0.1f) << i;
            EXPECT_EQ(rects[i].red, want[i].red) << i;
        }
        // A plain strip: both parts from the start, cropped to their values.
        b.pips = 0;
        b.value = 0.25f;
        b.second = 0.5f;
        const auto strip = Rects(Drawn([&] { b.Render(mainCamera); }), 2);
        ASSERT_EQ(strip.size(), 2u);
        EXPECT_NEAR(strip[0].x1 - strip[0].x0, 8.0f, 0.1f);
        EXPECT_NEAR(strip[1].x1 - strip[1].x0, 16.0f, 0.1f);
        EXPECT_NEAR(strip[1].x0, strip[0].x0, 0.1f);
        b.value = 0.0f;
        b.second = 0.0f;
        // With both values at zero no quad is sent at all, not even one of zero width.
        EXPECT_TRUE(Drawn([&] { b.Render(mainCamera); }).empty());
    });
}

TEST(HudSlideBar, OpensOverTimeOrAtOnceWhenPausedAndHidesItsGroupTillOpen) {
    WithFramework([] {
        Textures textures;
        size_t quadVertices = 0;
        {
            // Draws one plain icon to learn how many vertices a quad takes, so the cases below can
            // count in quads. The scope removes the icon before the slide bars are made.
            HudIcon one;
            one.texture = VxTextureRead("line", nullptr);
            quadVertices = Drawn([&] { one.Render(mainCamera); }).size();
        }
        ASSERT_GT(quadVertices, 0u);
        // The states run from 0 to 3, where 3 is open. Nothing is drawn in state 0, one quad in
        // state 1 and three from state 2 on. The last case stops at 0.5 s like the first, so
        // reaching 3 there comes from the paused tick alone.
        struct Case {
            float at;    // seconds of running ticks
            bool pause;  // then one paused tick
            int32_t state;
            size_t quads;  // drawn
        } cases[] = {{0.5f, false, 0, 0},
                     {1.3f, false, 1, 1},
                     {1.85f, false, 2, 3},
                     {2.5f, false, 3, 3},
                     {0.5f, true, 3, 3}};
        for (const Case& c : cases) {
            HudSlideBar s;
            s.HandleAttributes(AsPacket(Packet()
                                            .Scope("Hud")
                                            .Word(8, 1)
                                            .String(12, "SlideGroup")
                                            .Scope("HudSlideBar")
                                            .String(0, "line")
                                            .String(1, "panel")
                                            .Build()));
            GroupMember member("SlideGroup");
            // The small margin absorbs the rounding of the added 0.05 steps; without it a sum just
            // under the target could run one tick too many. 0.5 s takes ten ticks.
            for (float t = 0.0f; t + 1e-4f < c.at; t += 0.05f) Tick(0.05f);
            if (c.pause) {
                frameTime = 0.05f;
                SendMsg(CMsg(iMsgPausedTick, 0));
                // A running tick of zero length follows, so that the group gets its transform
                // without the bar moving on in time.
                Tick(0.0f);
            }
            EXPECT_EQ(s.state, c.state) << c.at;
            // The group stays shrunk to 0.01 even in state 2, when the bar already draws all three
            // quads, and gets its full scale only in state 3.
            EXPECT_EQ(member.offset.scale, c.state == 3 ? 1.0f : 0.01f) << c.at;
            const auto v = Drawn([&] { s.Render(mainCamera); });
            EXPECT_EQ(v.size(), c.quads * quadVertices) << c.at;
        }
    });
}

}  // namespace
}  // namespace hudpanel_test
