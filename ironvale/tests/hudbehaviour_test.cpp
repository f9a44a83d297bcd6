// The HUD's texts, counters, countdown, animations and fades on the
// framework's camera, stepped tick by tick with set frame times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "MG/hud/hudanim.h"
#include "MG/hud/hudinfo.h"
#include "MG/hud/hudtext.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud_capture.h"
#include "hud_textures.h"
#include "mklevel.h"
#include "modules/InputDevices/ps2controller.h"
#include "ps2/addr.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace hudbehaviour_test {
namespace {

using namespace VXS;
using namespace VXS::MG::HUD;
using hudtest::Drawn;
using hudtest::Rects;
using mklevel::Packet;

using hudtest::Tick;

// The fonts and a few textures, found by name as a level's are.
struct Textures : hudtest::NamedTextures {
    // The movie test relies on the gap after fire005: with no fire006 in the dictionary, stepping
    // past frame 5 finds no texture. Adding that name would break its missing-frame check.
    Textures()
        : NamedTextures(512, {"fire001", "fire002", "fire003", "fire005", "cover", "tile", "Font1bit"}) {}
};

// What one element's Render draws.
std::vector<hudtest::Vertex> VerticesOf(Hud& h) {
    return Drawn([&] { h.Render(mainCamera); });
}

TEST(HudTimer, ShowsMinutesSecondsAndHundredthsAndBlinksUnderAMinute) {
    // The time is set directly, with no tick, so each row tests one exact value. 59.75 and 61.75
    // share a fraction, yet the second is drawn because it is over a minute: 1 minute, 1 second
    // and 75 hundredths give 01:01.75. Under a minute, 59.5 and 0 fall in the shown part of the
    // blink, 59.75 and 10.30 in the hidden part.
    struct Case {
        float remaining;
        const char* text;  // null: not drawn this frame
    };
    const Case cases[] = {{59.75f, nullptr},  {59.5f, "00:59.50"}, {61.75f, "01:01.75"},
                          {0.0f, "00:00.00"}, {10.30f, nullptr},   {600.0f, "10:00.00"}};
    WithFramework([&] {
        // Declared before the timer, so the dictionary is destroyed after it; locals go in reverse
        // order.
        Textures textures;
        HudTimer t;
        for (const Case& c : cases) {
            t.remaining = c.remaining;
            // A marker that no time formats to. If it is still there after Render, the hidden
            // frame returned without writing the text.
            std::strcpy(t.text, "-");
            const size_t vertices = VerticesOf(t).size();
            if (c.text) {
                EXPECT_STREQ(t.text, c.text) << c.remaining;
                EXPECT_GT(vertices, 0u) << c.remaining;
            } else {
                EXPECT_EQ(vertices, 0u) << c.remaining;
                EXPECT_STREQ(t.text, "-") << c.remaining;
            }
        }
    });
}

TEST(HudTimer, RunningOutAsksOnceToLeaveWithTheTimeOutReason) {
    WithFramework([] {
        Textures textures;
        exitRequested = 0;
        exitReason = kExitNone;
        // Must be set before the timer is constructed, because the constructor takes its remaining
        // time from this global.
        HudTimerRemaining = 0.01f;
        {
            HudTimer t;
            EXPECT_FLOAT_EQ(t.remaining, 0.01f) << "starts from the run's remaining time";
            // One tick longer than the 0.01 s left, so the time would go to -0.0067 if it were not
            // held at zero. The same tick stops the timer and writes the zero back to the global.
            Tick(0.0167f);
            EXPECT_EQ(t.remaining, 0.0f);
            EXPECT_EQ(t.running, 0u);
            EXPECT_EQ(exitReason, kExitTimeOut);
            EXPECT_EQ(HudTimerRemaining, 0.0f);
            // Cleared so that a repeated request on the next tick would show up as a changed
            // reason.
            exitReason = kExitNone;
            Tick(0.0167f);
            EXPECT_EQ(exitReason, kExitNone) << "stopped: no second request";
            VerticesOf(t);
            EXPECT_STREQ(t.text, "00:00.00");
        }
        // Stop and start events; a stopped timer keeps its time.
        HudTimerRemaining = 100.0f;
        HudTimer t;
        // String 1 names the event that starts the timer and string 2 the one that stops it. Both
        // are sent below by name, so the names here and there must match.
        t.HandleAttributes(AsPacket(Packet().Scope("HudTimer").String(1, "Go").String(2, "Halt").Build()));
        SendGameEvent(GameEventIdFromName("Halt"), nullptr);
        Tick(1.0f / 15);
        EXPECT_FLOAT_EQ(t.remaining, 100.0f);
        SendGameEvent(GameEventIdFromName("Go"), nullptr);
        Tick(0.05f);
        EXPECT_FLOAT_EQ(t.remaining, 99.95f);
        EXPECT_FLOAT_EQ(HudTimerRemaining, 99.95f);
        // These globals outlive the test, and a later HudTimer would start from whatever
        // HudTimerRemaining holds. Tick also leaves its seconds in frameTime, so that is put back
        // as well.
        exitRequested = 0;
        exitReason = kExitNone;
        HudTimerRemaining = 600.0f;
        frameTime = kMaxFrameTime;
        ClearGameEvents();
    });
}

TEST(HudCounter, EventsStepClampAndSetTheValue) {
    WithFramework([] {
        Textures textures;
        HudCounter c;
        // Indices count within their scope: string 6 is the text under HudText but the reset event
        // under HudCounter. Word 1 is 99, which is both the value Reset gives and the ceiling Up
        // meets. Word 2 is the floor, -2 passed as its unsigned bit pattern and read back as
        // signed.
        c.HandleAttributes(AsPacket(Packet()
                                        .Scope("HudText")
                                        .String(6, "ignored")
                                        .Scope("HudCounter")
                                        .String(0, "Kills %d")
                                        .Word(1, 99)
                                        .Word(2, uint32_t(-2))
                                        .String(4, "Up")
                                        .String(5, "Down")
                                        .String(6, "Reset")
                                        .String(7, "Set")
                                        .Build()));
        auto send = [](const char* name, void* data = nullptr) {
            SendGameEvent(GameEventIdFromName(name), data);
        };
        send("Reset");
        EXPECT_EQ(c.value, 99);
        send("Up");
        EXPECT_EQ(c.value, 99) << "the maximum holds";
        // Set takes a pointer to a 32-bit integer. The event is handled before send returns, as
        // the check right after it shows, so a local variable is enough.
        int32_t v = 150;
        send("Set", &v);
        EXPECT_EQ(c.value, 150) << "a set value is not clamped";
        VerticesOf(c);
        EXPECT_STREQ(c.text, "Kills 150");
        // Starts one above the floor, so the first Down moves to -2 and the second has nowhere to
        // go.
        v = -1;
        send("Set", &v);
        send("Down");
        EXPECT_EQ(c.value, -2);
        send("Down");
        EXPECT_EQ(c.value, -2) << "the minimum holds";
        ClearGameEvents();
    });
}

TEST(HudCounter, FormatsTakeOneIntegerAndNothingElse) {
    // The first integer conversion takes the 42, and later ones stay as text, so "%d/%d" gives
    // "42/%d". 42 is 2a in hexadecimal and '*' as a character. Conversions that need another kind
    // of argument or an extra one, such as %s, %n and the star width, are copied unchanged, since
    // only a single integer is there to supply them.
    struct Case {
        const char* format;
        const char* want;
    } cases[] = {
        {"%03d", "042"}, {"x%-4dy", "x42  y"}, {"100%%", "100%"}, {"%d/%d", "42/%d"}, {"%s %n", "%s %n"},
        {"%x", "2a"},    {"%*d", "%*d"},       {"", ""},          {"%", "%"},         {"%c!", "*!"},
    };
    for (const auto& c : cases) {
        char out[80];
        FormatCounter(out, sizeof out, c.format, 42);
        EXPECT_STREQ(out, c.want) << c.format;
    }
    // Four bytes hold three digits and the terminator, so 123456 is cut to "123".
    char small[4];
    FormatCounter(small, sizeof small, "%d", 123456);
    EXPECT_STREQ(small, "123");
}

using hudtest::PadStub;

TEST(HudInfo, FadesInOutAndSetsTheExitFlagAfterItsDuration) {
    WithFramework([] {
        Textures textures;
        exitFlag = 0;
        {
            hudinfo first;
            EXPECT_EQ(first.fadeAlpha, 0);
            // After 1/60 s the cover is (59/60)^2 of 255, about 246.6, hence the bound of 245.
            Tick(1.0f / 60);
            EXPECT_GE(first.fadeAlpha, 245) << "covered at the first tick";
        }
        hudinfo h;
        h.HandleAttributes(AsPacket(Packet().Scope("hudinfo").String(0, "cover").Word(1, Real(4)).Build()));
        EXPECT_FLOAT_EQ(h.duration, 10.0f) << "at least ten seconds";
        EXPECT_EQ(h.fadeAlpha, 0);
        // Quarter seconds: (1 - t)^2 of 255 over the first second, clear
        // until nine seconds, (1 - (10 - t))^2 over the last.
        std::vector<int> alphas;
        // A quarter second is exact in binary, so 40 ticks bring the time to exactly 10 and the
        // alphas can be compared without tolerance. The flag must still be clear at 10 itself.
        while (h.time < 10.0f) {
            Tick(0.25f);
            alphas.push_back(h.fadeAlpha);
            EXPECT_EQ(exitFlag, 0) << h.time;
        }
        // The values are truncated: 0.75^2 of 255 is 143.4, 0.5^2 is 63.75 and 0.25^2 is 15.9.
        std::vector<int> want = {143, 63, 15, 0};
        // 36 ticks of a quarter second reach nine seconds; the four values added next make up the
        // 40 ticks.
        want.resize(36, 0);
        for (int a : {15, 63, 143, 255}) want.push_back(a);
        EXPECT_EQ(alphas, want);
        auto rects = Rects(VerticesOf(h), 1);
        ASSERT_EQ(rects.size(), 1u);
        Tick(0.25f);
        EXPECT_EQ(exitFlag, 1) << "the first tick after ten seconds";
        EXPECT_EQ(h.fadeAlpha, 255);
        EXPECT_EQ(h.time, 0.0f) << "starts over";
        exitFlag = 0;
        frameTime = kMaxFrameTime;
    });
}

TEST(HudInfo, CrossAfterTwoSecondsSkipsToTheLastSecond) {
    WithFramework([] {
        exitFlag = 0;
        PadStub pad;
        hudinfo h;
        pad.buttons = hudinfo::kCrossButton;
        // Six ticks make 1.5 s with the button down throughout, still short of the two seconds
        // from which it counts.
        for (int i = 0; i < 6; ++i) Tick(0.25f);
        EXPECT_FLOAT_EQ(h.time, 1.5f) << "Cross until 1.5 s does nothing";
        // Released so that the time passes two seconds with no button down and has to reach 3 s
        // unaided.
        pad.buttons = 0;
        for (int i = 0; i < 6; ++i) Tick(0.25f);
        EXPECT_FLOAT_EQ(h.time, 3.0f);
        pad.buttons = hudinfo::kCrossButton;
        Tick(0.25f);
        // The skip sets the time rather than adding to it: the tick's own 0.25 s does not appear
        // in the result.
        EXPECT_FLOAT_EQ(h.time, 9.0f) << "Cross at 3 s: nine seconds";
        pad.buttons = 0;
        // Four quarter seconds go from 9 to 10 with the flag clear, and the fifth tick sets it,
        // just as in a run without a skip.
        for (int i = 0; i < 4; ++i) Tick(0.25f);
        EXPECT_EQ(exitFlag, 0);
        Tick(0.25f);
        EXPECT_EQ(exitFlag, 1);
        exitFlag = 0;
        frameTime = kMaxFrameTime;
    });
}

TEST(HudText, PromptsHideWhileTheControllerIsOutAndEventsShowAndHide) {
    WithFramework([] {
        Textures textures;
        HudText t;
        t.HandleAttributes(AsPacket(Packet()
                                        .Scope("HudText")
                                        .String(6, "Press")
                                        .String(7, "ShowText")
                                        .String(8, "HideText")
                                        .Build()));
        EXPECT_STREQ(t.text, "Press");
        EXPECT_EQ(Rects(VerticesOf(t), 5).size(), 5u);
        InputDevices::PadDisconnected = 1;
        EXPECT_TRUE(VerticesOf(t).empty());
        // The text returns without any event, so the controller state is looked at on each Render
        // and does not change the element's own shown state.
        InputDevices::PadDisconnected = 0;
        EXPECT_FALSE(VerticesOf(t).empty());
        SendGameEvent(GameEventIdFromName("HideText"), nullptr);
        EXPECT_TRUE(VerticesOf(t).empty());
        SendGameEvent(GameEventIdFromName("ShowText"), nullptr);
        EXPECT_FALSE(VerticesOf(t).empty());
        // At most 78 characters are kept.
        t.HandleAttributes(AsPacket(Packet().Scope("HudText").String(6, std::string(100, 'x')).Build()));
        EXPECT_EQ(std::strlen(t.text), 78u);
        // The blink phase: a triangle over two seconds.
        t.HandleAttributes(AsPacket(Packet().Scope("HudText").Word(5, 1).Build()));
        Tick(0.5f);
        EXPECT_FLOAT_EQ(t.blinkPhase, 0.5f);
        Tick(1.0f);
        EXPECT_FLOAT_EQ(t.blinkPhase, 0.5f);
        // The ticks add up to 2.1 s, which passes the two-second period. The timer restarts from
        // zero and drops the extra 0.1 s.
        Tick(0.6f);
        EXPECT_FLOAT_EQ(t.blinkTimer, 0.0f);
        frameTime = kMaxFrameTime;
        ClearGameEvents();
    });
}

TEST(HudMovie, StepsThroughItsFramesEverySecondTick) {
    WithFramework([] {
        Textures textures;
        HudMovie m;
        m.HandleAttributes(
            AsPacket(Packet().Scope("HudMovie").String(0, "fire").Word(1, 1).Word(2, 3).Build()));
        std::vector<uint32_t> frames;
        for (int i = 0; i < 8; ++i) {
            Tick(1.0f / 60);
            frames.push_back(m.currentFrame);
        }
        // The last frame is included in the cycle, and each frame lasts two ticks before 3 wraps
        // to 1.
        EXPECT_EQ(frames, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 1, 1}));
        ASSERT_NE(m.current, nullptr);
        EXPECT_STREQ(m.current->name, "fire001");
        EXPECT_EQ(Rects(VerticesOf(m), 1).size(), 1u);
        // Below the first frame: straight to it.
        m.HandleAttributes(AsPacket(Packet().Scope("HudMovie").Word(1, 5).Word(2, 9).Build()));
        // The second packet carries no name, so "fire" from the first one still applies. Frame 0
        // lies below the new first frame, 5, and a single tick is enough to reach it.
        m.currentFrame = 0;
        Tick(1.0f / 60);
        EXPECT_EQ(m.currentFrame, 5u);
        EXPECT_STREQ(m.current->name, "fire005");
        // A missing frame draws nothing.
        Tick(1.0f / 60);
        // Two ticks, because frame 5 may be held for one before the step to 6.
        Tick(1.0f / 60);
        EXPECT_EQ(m.current, nullptr);
        EXPECT_TRUE(VerticesOf(m).empty());
        frameTime = kMaxFrameTime;
    });
}

TEST(HudTiledThing, CoversTheLeftStripAndStopsOnAnEmptyTile) {
    WithFramework([] {
        Textures textures;
        HudTiledThing t;
        t.HandleAttributes(AsPacket(Packet().Scope("HudTiledThing").String(0, "tile").Build()));
        // 32-unit tiles: x 0, 32, 64 and y 0 ... 480.
        const auto v = VerticesOf(t);
        // Three columns by sixteen rows: 480 / 32 is 15, plus the row at 0.
        EXPECT_EQ(Rects(v, 3 * 16).size(), 48u);
        t.scale = 0;
        EXPECT_TRUE(VerticesOf(t).empty()) << "no size: nothing, and no endless loop";
    });
}

TEST(HudLoading, CountsTheFramesItDraws) {
    WithFramework([] {
        Textures textures;
        HudLoading l;
        l.visible = 0;  // drawn regardless
        const auto rects = Rects(VerticesOf(l), 8);
        ASSERT_EQ(rects.size(), 8u) << "'Loading 0' without its space";
        EXPECT_FLOAT_EQ(rects[0].x0, 50);
        // The last glyph, the digit, is character 8 counting from 0, so it stands at 50 + 256 =
        // 306 although it is only the eighth rectangle.
        EXPECT_FLOAT_EQ(rects[7].x0, 50 + 8 * 32) << "the space advances too";
        // The text drawn still said 0, so the count goes up after the text is made, and by Render
        // alone, since no tick was sent.
        EXPECT_EQ(l.frames, 1u);
    });
}

}  // namespace

}  // namespace hudbehaviour_test
