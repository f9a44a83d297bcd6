// The HUD element base and its drawing tools on the framework's 640 x 448
// main camera: where quads land and in what colour (read from the GS), the
// once-a-frame render pass, the attribute commands, position sharing,
// proportional text and the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "MG/hud/hud.h"
#include "MG/hud/hudtools.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "startup/sky/sky.h"
#include "hud_capture.h"
#include "mklevel.h"
#include "ps2/addr.h"
#include "ps2/testing/log.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace hud_test {
namespace {

using namespace VXS;
using namespace VXS::MG::HUD;
using hudtest::Drawn;
using hudtest::Rect;
using hudtest::Rects;
using mklevel::Packet;

// The quad of a 64 x 32 texture drawn by DrawSprite with the given setup.
struct PlacementCase {
    const char* what;
    // Copied into the HudRender before the draw. Centred makes the position the quad's middle
    // instead of its top left corner.
    uint32_t centred, safeFrame;
    // Becomes stretchX, which widens the quad without changing its height: a factor of 2 turns 64
    // x 32 into 128 x 32.
    float stretch;
    // The pen holds an offset in its first two words and a scale in the fourth. The quad lands at
    // position x pen scale + pen offset, and its size is multiplied by the pen scale too.
    HudPen position, pen;
    // Chooses DrawSpritePixels over DrawSprite. The position is then taken in frame-buffer pixels,
    // but the height is still scaled by 448 / 480.
    bool pixels;
    Rect want;  // frame-buffer pixels (640 x 448: fy = 448 / 480)
};

TEST(HudDrawing, QuadsArePlacedOnTheVirtualScreen) {
    // The virtual screen is 480 lines high and the frame buffer 448, so a y of 60 lands at 56.
    // Both are 640 wide, so x needs no factor.
    constexpr float fy = 448.0f / 480.0f;
    const PlacementCase cases[] = {
        {"plain", 0, 0, 1, {100, 60, 0, 0}, {0, 0, 0, 1}, false, {100, 60 * fy, 164, 60 * fy + 32 * fy}},
        {"a group's offset: (10, 10) x 2 + (100, 50), sizes doubled",
         0,
         0,
         1,
         {10, 10, 0, 0},
         {100, 50, 0, 2},
         false,
         {120, 70 * fy, 248, 70 * fy + 64 * fy}},
        {"safe frame pulls (40, 20) to the corner and grows 1.15 times",
         0,
         1,
         1,
         {40, 20, 0, 0},
         {0, 0, 0, 1},
         false,
         {0, 0, 64 * 1.15f, 32 * fy * 1.15f}},
        {"centred",
         1,
         0,
         1,
         {320, 240, 0, 0},
         {0, 0, 0, 1},
         false,
         {288, 240 * fy - 16 * fy, 352, 240 * fy + 16 * fy}},
        {"stretched", 0, 0, 2, {0, 0, 0, 0}, {0, 0, 0, 1}, false, {0, 0, 128, 32 * fy}},
        {"pixels: position not scaled to the screen",
         0,
         0,
         1,
         {100, 240, 0, 0},
         {0, 0, 0, 1},
         true,
         {100, 240, 164, 240 + 32 * fy}},
    };
    WithFramework([&] {
        VxTexture* t = hudtest::MakeTexture("quad", 64, 32);
        for (const PlacementCase& c : cases) {
            // A new HudRender for each case, so that flags and stretch can't carry over from the
            // case before.
            HudRender r;
            r.centred = c.centred;
            r.safeFrame = c.safeFrame;
            r.stretchX = c.stretch;
            const auto v = Drawn([&] {
                if (c.pixels)
                    r.DrawSpritePixels(mainCamera, t, c.position, c.pen, 1, 10, 20, 30, 255, 5, 6);
                else
                    r.DrawSprite(mainCamera, t, c.position, c.pen, 1, 10, 20, 30, 255, 5, 6);
            });
            const auto rects = Rects(v, 1);
            // Rects returns nothing when no vertex reached the GS, so this must stop the test
            // before rects[0] is read.
            ASSERT_EQ(rects.size(), 1u) << c.what;
            hudtest::ExpectRect(rects[0], c.want, c.what);
        }
        // No texture: nothing at all.
        HudRender r;
        EXPECT_TRUE(Drawn([&] {
                        r.DrawSprite(mainCamera, nullptr, {0, 0, 0, 0}, {0, 0, 0, 1}, 1, 1, 1, 1, 1, 5, 6);
                    }).empty());
        VxTextureDestroy(t);
    });
}

TEST(HudDrawing, TextAdvancesByTheFontsWidths) {
    WithFramework([] {
        // A copy, so that the textures set below don't end up in the shared default font. Slot 0
        // holds the letters and slot 1 the punctuation.
        HudFont font = DefaultHudFont();
        font.texture[0] = hudtest::MakeTexture("falpha", 512, 512);
        font.texture[1] = hudtest::MakeTexture("fpunc", 256, 256);
        HudRender r;
        float end = 0;
        // A, space, B at pen scale 2: 46 x 2 after A, then 32 for the space
        // (no pen scale), then B.
        auto v = Drawn([&] {
            // DrawText returns the pen's x after the last character. Here that is 10 + 46 x 2 =
            // 102 after A, 134 after the space and, with B 40 wide, 134 + 80 = 214.
            end = r.DrawText(font, nullptr, "A B", mainCamera, {0, 0, 0, 0}, {10, 0, 0, 2}, 1, 255, 255, 255,
                             255, 5, 6);
        });
        // Three characters but two quads: the space moves the pen without drawing.
        auto rects = Rects(v, 2);
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_FLOAT_EQ(rects[0].x0, 10);
        // The cell is wider than the advance, so neighbouring quads overlap: A's reaches x = 138
        // while B's starts at 134. Spacing must come from the width table and not from the size of
        // the cell.
        EXPECT_FLOAT_EQ(rects[0].x1, 10 + 128) << "a 64-pixel cell at pen scale 2";
        EXPECT_FLOAT_EQ(rects[1].x0, 10 + 92 + 32);
        EXPECT_FLOAT_EQ(end, 10 + 92 + 32 + 80);
        // "#" without an icon texture and "[" (no glyph) neither draw nor
        // advance; "," comes from the punctuation texture.
        v = Drawn([&] {
            end = r.DrawText(font, nullptr, "#[,", mainCamera, {0, 0, 0, 0}, {0, 0, 0, 1}, 1, 255, 255, 255,
                             255, 5, 6);
        });
        rects = Rects(v, 1);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_FLOAT_EQ(rects[0].x0, 0);
        EXPECT_FLOAT_EQ(rects[0].x1, 64);
        // The comma alone moves the pen, by its own width of 17, though its quad is 64 wide.
        EXPECT_FLOAT_EQ(end, 17);
        // With icons: "#" is icon 1, drawn at twice the scale, white, and
        // moves the pen 64 x scale; a line feed returns to the pen's x.
        VxTexture* icons = hudtest::MakeTexture("icons", 64, 64);
        v = Drawn([&] {
            end = r.DrawText(font, icons, "#\nA", mainCamera, {0, 0, 0, 0}, {5, 0, 0, 1}, 0.5f, 10, 20, 30,
                             200, 5, 6);
        });
        rects = Rects(v, 2);
        ASSERT_EQ(rects.size(), 2u);
        // Half of a 64-pixel texture is 32, so each icon is a 32 x 32 quarter, and 32 x 2 x 0.5 is
        // 32 again.
        EXPECT_FLOAT_EQ(rects[0].x1 - rects[0].x0, 32) << "a 32-pixel quarter at twice 0.5";
        // The text colour passed in is 10, 20, 30. Equal red and green show that it isn't applied
        // to icons.
        EXPECT_EQ(rects[0].red, rects[0].green) << "icons are white";
        EXPECT_FLOAT_EQ(rects[1].x0, 5);
        // The new line is 32 virtual lines down, which is 29.87 in the frame buffer; y is cut to
        // 29 and a half is added, so 29.5 is expected.
        EXPECT_NEAR(rects[1].y0, int(32 * 448.0f / 480.0f) + 0.5f, 0.01) << "one line of 64 x 0.5 down";
        HudFontRelease(font);
        VxTextureDestroy(icons);
    });
}

TEST(HudDrawing, AWordGlowStretchesOneSpriteBehindEachWord) {
    constexpr float fy = 448.0f / 480.0f;
    WithFramework([] {
        VxTexture* glow = hudtest::MakeTexture("glow", 64, 64);
        HudRender r;
        // Advance 10, line 20: each word of two letters is 20 wide; the glow
        // (k = 20 x 3 / 64) is stretched to the word plus one advance, 30,
        // centred half a line below the word's middle.
        const auto rects = Rects(Drawn([&] {
                                     // The first word spans 100 to 120 with its middle at 110, so
                                     // a width of 30 gives 95 to 125. The glow is 64 x 0.9375 = 60
                                     // high around y = 110, so 80 to 140. The second word starts
                                     // three advances on, at 130, and gives 125 to 155.
                                     r.DrawWordGlow(mainCamera, glow, "AB CD", {0, 0, 0, 0}, {100, 100, 0, 1},
                                                    1, 0.5f, 255, 128, 0, {10, 20});
                                 }),
                                 2);
        ASSERT_EQ(rects.size(), 2u);
        hudtest::ExpectRect(rects[0], {95, 80 * fy, 125, 140 * fy}, "first word");
        hudtest::ExpectRect(rects[1], {125, 80 * fy, 155, 140 * fy}, "second word");
        // The glow is drawn centred and stretched through the same HudRender, so both settings
        // must be put back or the next sprite would be misplaced.
        EXPECT_EQ(r.centred, 0u) << "restored";
        EXPECT_FLOAT_EQ(r.stretchX, 1.0f) << "restored";
        VxTextureDestroy(glow);
    });
}

TEST(HudDrawing, BlendCodesAndFontTables) {
    // Values 0 to 10 map to value + 1 and larger ones fall back to 1. 0xFFFFFFFF is in the list
    // because a plain + 1 would wrap it to 0.
    const uint32_t values[] = {0, 1, 4, 10, 11, 0xFFFFFFFF};
    const int32_t codes[] = {1, 2, 5, 11, 1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(HudBlendCode(values[i]), codes[i]) << values[i];
    const HudFont& f = DefaultHudFont();
    EXPECT_EQ(f.glyph[uint8_t('A')], 0);
    // Upper and lower case alternate, so B is 2 and b is 3. The 52 letters take 0 to 51, which
    // fits 9 being glyph 61.
    EXPECT_EQ(f.glyph[uint8_t('B')], 2);
    EXPECT_EQ(f.glyph[uint8_t('b')], 3);
    EXPECT_EQ(f.glyph[uint8_t('9')], 61);
    // Glyph numbers count within one texture: 15 is a cell of the punctuation texture, so it means
    // nothing without the textureIndex beside it.
    EXPECT_EQ(f.glyph[uint8_t('_')], 15);
    EXPECT_EQ(f.textureIndex[uint8_t('_')], 1);
    EXPECT_EQ(f.glyph[uint8_t('[')], kNoGlyph);
    EXPECT_EQ(f.width[uint8_t('W')], 60);
    EXPECT_EQ(HudGridGlyph('a'), 0);
    // The grid font has its own numbering with a single case: 26 letters, then the digits, so 9 is
    // 26 + 9 = 35.
    EXPECT_EQ(HudGridGlyph('9'), 35);
    EXPECT_EQ(HudGridGlyph('}'), 44);
    EXPECT_EQ(HudGridGlyph('~'), kNoGlyph);
}

// A Hud that counts its draws.
struct CountingHud : HudIcon {
    void Render(VxCamera* camera) override {
        // Counted before the base class runs, so an element that is rendered but draws nothing
        // still counts.
        ++renders;
        HudIcon::Render(camera);
    }
    int renders = 0;
};

TEST(HudElement, TheRenderPassRunsOnceAFrame) {
    WithFramework([] {
        // The icon packet below names its texture "dot", so the texture has to be in this
        // dictionary before the packets are handled.
        VxTexDictionary* d = hudtest::Dictionary();
        VxTexDictionaryAddTexture(d, hudtest::MakeTexture("dot", 16, 16));
        // The once-a-frame guard is shared by the elements and outlives a test; resetting it keeps
        // an earlier test's frame from suppressing this one's first pass.
        Hud::ResetRenderPass();
        CountingHud a, b;
        const auto packet = Packet().Scope("HudIcon").String(0, "dot").Build();
        a.HandleAttributes(AsPacket(packet));
        b.HandleAttributes(AsPacket(packet));
        // Command 13 with 0 makes the element invisible. It stays in the pass, which is why its
        // render count below is still 1.
        b.HandleAttributes(AsPacket(Packet().Scope("Hud").Word(13, 0).Build()));
        CEventId render;
        // Registering by name gives the test the same message the elements are linked to, so it
        // can send it itself. UnRegisterMsg at the end balances this.
        RegisterMsg(render, "render", "VxCamera*");
        const auto v = Drawn(
            [&] {
                // Two sends to two linked elements would make four passes if each delivery ran
                // one. The guard lets the first through and ignores the rest of the frame.
                SendMsg(CMsg(render, ToAddr(mainCamera)));
                SendMsg(CMsg(render, ToAddr(mainCamera)));
            },
            false);
        EXPECT_EQ(a.renders, 1) << "two elements heard render twice: one pass";
        EXPECT_EQ(b.renders, 1);
        EXPECT_EQ(Rects(v, 1).size(), 1u) << "the invisible one draws nothing";
        // The guard goes by frameCounter, so without this step the next send would be ignored as
        // well.
        ++frameCounter;
        SendMsg(CMsg(render, ToAddr(mainCamera)));
        EXPECT_EQ(a.renders, 2) << "the next frame";
        // The screen effects hide and show every element.
        SendGameEvent(GameEventIdFromName("iMsgScreenEfxRenderOff"), nullptr);
        EXPECT_EQ(a.visible, 0);
        SendGameEvent(GameEventIdFromName("iMsgScreenEfxRenderOn"), nullptr);
        EXPECT_EQ(a.visible, 1);
        UnRegisterMsg(render);
        VxTexDictionaryDestroy(d);
    });
}

TEST(HudElement, AttributesSetColourPlaceAndMessages) {
    WithFramework([] {
        Hud h;
        EXPECT_EQ(h.GetLinkPriority(h.renderMsg), 0x8000);
        // Integers, colours and floats all travel as 32-bit words. The position is a signed
        // integer, so -20 is cast to unsigned and back; scale and stretch are float bits packed by
        // Real.
        h.HandleAttributes(AsPacket(Packet()
                                        .Scope("Hud")
                                        .Word(0, 7)
                                        .Word(1, 0x00123456)
                                        .Word(2, 0x180)
                                        .Word(3, uint32_t(-20))
                                        .Word(4, 30)
                                        .Word(5, Real(1.5f))
                                        .Word(6, Real(2))
                                        .Word(7, 1)
                                        .Word(9, 1)
                                        .String(10, "ShowIt")
                                        .String(11, "HideIt")
                                        .Word(14, 4)
                                        .Word(15, 11)
                                        .Build()));
        // Command 0 changes the priority of a link the constructor has already made at 0x8000.
        EXPECT_EQ(h.GetLinkPriority(h.renderMsg), 7);
        EXPECT_EQ(h.red, 0x12);
        EXPECT_EQ(h.green, 0x34);
        EXPECT_EQ(h.blue, 0x56);
        // One byte is kept of the word 0x180, which leaves 0x80.
        EXPECT_EQ(h.alpha, 0x80);
        EXPECT_FLOAT_EQ(h.position.x, -20);
        EXPECT_FLOAT_EQ(h.position.y, 30);
        EXPECT_FLOAT_EQ(h.scale, 1.5f);
        EXPECT_FLOAT_EQ(h.stretchX, 2);
        EXPECT_EQ(h.centred, 1u);
        EXPECT_EQ(h.safeFrame, 1u);
        // The blend words go through the same mapping as HudBlendCode: 4 becomes 5, and 11 is out
        // of range and becomes 1.
        EXPECT_EQ(h.srcBlend, 5);
        EXPECT_EQ(h.dstBlend, 1);
        CEventId hide, show;
        // The packet gave the element two message names. Registering the same names here reaches
        // it without a pointer to it.
        RegisterMsg(hide, "HideIt", nullptr);
        RegisterMsg(show, "ShowIt", nullptr);
        // Hidden first and shown second, so each message has to change the value for the test to
        // pass.
        SendMsg(CMsg(hide));
        EXPECT_EQ(h.visible, 0);
        SendMsg(CMsg(show));
        EXPECT_EQ(h.visible, 1);
        UnRegisterMsg(hide);
        UnRegisterMsg(show);
    });
}

TEST(HudElement, AGroupSharesItsSourcesPosition) {
    WithFramework([] {
        Hud source, member;
        // Command 8 before 12: the source only registers the message.
        source.HandleAttributes(AsPacket(Packet()
                                             .Scope("Hud")
                                             .Word(3, 100)
                                             .Word(4, 50)
                                             .Word(5, Real(2))
                                             .Word(8, 1)
                                             .String(12, "Group1")
                                             .Build()));
        member.HandleAttributes(AsPacket(Packet().Scope("Hud").String(12, "Group1").Build()));
        // The source must not listen to its own message, or its position would be added to itself
        // as an offset.
        EXPECT_FALSE(source.IsLinked(source.transformMsg));
        EXPECT_TRUE(member.IsLinked(member.transformMsg));
        // The tick makes the source send out its place; until then the member's offset isn't
        // filled in.
        SendMsg(CMsg(iMsgRunningTick, 1));
        // The source's position arrives as the member's offset in pen layout, so a member at (10,
        // 10) would be drawn at 10 x 2 + 100 = 120 across.
        EXPECT_FLOAT_EQ(member.offset.x, 100);
        EXPECT_FLOAT_EQ(member.offset.y, 50);
        EXPECT_FLOAT_EQ(member.offset.scale, 2) << "the source's scale goes in the fourth word";
        EXPECT_FLOAT_EQ(source.offset.x, 0) << "a source keeps its own offset";
    });
}

TEST(HudElement, TheSimpleCameraRelaysTheFramesRenderMessage) {
    WithFramework([] {
        Hud::ResetRenderPass();
        ++frameCounter;
        // Created through the class factory as a level would do it. The unique_ptr deletes it
        // while the framework is still up.
        std::unique_ptr<CAttributeHandler> camera(
            CClassFactory::Create("simplecamera", AsPacket(Packet().Create("simplecamera").Build())));
        ASSERT_NE(camera, nullptr);
        struct Counter : GEventHandler {
            void HandleEvent(GEventId, void* data) override { last = static_cast<VxCamera*>(data), ++count; }
            VxCamera* last = nullptr;
            int count = 0;
        } counter;
        Hud h;
        SubscribeGameEvent(&counter, HudRenderEventId);
        // The camera hears iMsgDoRender and passes it on as the HUD's render event, with the same
        // camera as its data.
        SendMsg(CMsg(iMsgDoRender, ToAddr(mainCamera)));
        EXPECT_EQ(counter.count, 1);
        EXPECT_EQ(counter.last, mainCamera);
        // Renamed: the HUD no longer hears the frame.
        camera->HandleAttributes(AsPacket(Packet().Scope("simplecamera").String(1, "elsewhere").Build()));
        // A new frame, so the once-a-frame guard can't be the reason that the count stays at 1.
        ++frameCounter;
        SendMsg(CMsg(iMsgDoRender, ToAddr(mainCamera)));
        EXPECT_EQ(counter.count, 1);
        // The counter is a local, so it is unsubscribed before it goes out of scope.
        UnsubscribeGameEvent(&counter, HudRenderEventId);
    });
}

TEST(HudElement, RenderWithoutACameraIsFatal) {
    WithFramework([] {
        // The hook throws so that the fatal error comes back to the test instead of ending the
        // run; EXPECT_THROW below looks for that int.
        fatalErrorTestHook = [](int) { throw 1; };
        HudIcon h;
        ps2::testing::StdoutCapture out;
        EXPECT_THROW(h.Render(nullptr), int);
        EXPECT_NE(out.Text().find("FILE: source/MG/hud/hud"), std::string::npos) << out.Text();
        EXPECT_NE(out.Text().find("NO HUD CAMERA"), std::string::npos) << out.Text();
        // The hook is a global, so it is cleared here or later tests would throw from it too.
        fatalErrorTestHook = nullptr;
    });
}

TEST(HudConsole, PrintAtPlacesTextAndFullBuffersDropText) {
    WithFramework([] {
        HudTools::Printf("nothing yet");  // no instance: nothing
        VxTexDictionary* d = hudtest::Dictionary();
        VxTexDictionaryAddTexture(d, hudtest::MakeTexture("Font1bit", 256, 256));
        // Creates the console and looks up its font, so "Font1bit" must already be in the
        // dictionary; the font is checked below.
        HudToolsLevelStart();
        HudTools* tools = HudTools::Instance();
        ASSERT_NE(tools, nullptr);
        ASSERT_NE(tools->font, nullptr);
        HudTools::PrintAt("X", 0.5f, 0.5f);
        // PrintAt draws nothing. It turns the fractions into a place on a 512 x 480 screen and
        // stores that as a tag in front of the text, which Draw reads later.
        EXPECT_STREQ(tools->text, "`256 240:X");
        // The pen (256, 240) plus the position record (8, 8); cells of 32
        // pixels at scale 0.4.
        auto rects = Rects(Drawn([] { HudTools::Draw(mainCamera); }), 1);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_FLOAT_EQ(rects[0].x0, 264);
        EXPECT_NEAR(rects[0].x1 - rects[0].x0, 12.8f, 1.0 / 16);
        // The pen's 240 plus 8 is 248, which scales to 231.47 and is cut to 231.5.
        EXPECT_NEAR(rects[0].y0, int(248 * 448.0f / 480.0f) + 0.5f, 1e-3);
        // Text below the screen's end starts again at the top left.
        HudTools::Clear();
        HudTools::PrintAt("Y", 0, 1);
        rects = Rects(Drawn([] { HudTools::Draw(mainCamera); }), 1);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_FLOAT_EQ(rects[0].x0, 8);
        EXPECT_NEAR(rects[0].y0, int(8 * 448.0f / 480.0f) + 0.5f, 1e-3);
        // A text that would fill the buffer is dropped whole.
        HudTools::Clear();
        // 1000 + 1000 + 47 makes 2047 characters, which with the terminator is 2048. One more
        // character is then refused and the text stays as it was.
        const std::string long1(1000, 'a');
        HudTools::Printf("%s", long1.c_str());
        HudTools::Printf("%s", long1.c_str());
        HudTools::Printf("%s", std::string(47, 'b').c_str());
        EXPECT_EQ(std::strlen(tools->text), 2047u);
        HudTools::Printf("c");
        EXPECT_EQ(std::strlen(tools->text), 2047u);
        HudToolsDestroy();
        EXPECT_EQ(HudTools::Instance(), nullptr);
        VxTexDictionaryDestroy(d);
    });
}

TEST(HudConsole, TheFatalErrorScreenPrintsThroughIt) {
    WithFramework([] {
        VxTexDictionary* d = hudtest::Dictionary();
        VxTexDictionaryAddTexture(d, hudtest::MakeTexture("Font1bit", 256, 256));
        HudToolsLevelStart();
        fatalErrorTestHook = [](int) { throw 1; };
        ps2::testing::StdoutCapture out;
        // The exception is caught inside the lambda, so Drawn can still send what was queued to
        // the GS and read it back. The text must have been drawn before the hook threw.
        const auto v = Drawn(
            [] {
                try {
                    FatalError("source/MG/x/y", 7, "gone %d", 3);
                } catch (int) {}
            },
            false);
        EXPECT_FALSE(v.empty()) << "the report's text drawn in the grid font";
        ASSERT_NE(HudTools::Instance(), nullptr);
        // The console holds the report in capitals, with the message on its own line indented by
        // six spaces, so "gone %d" with 3 is looked for as GONE 3.
        EXPECT_NE(std::string(HudTools::Instance()->text).find("LINE: 7\n      GONE 3"), std::string::npos)
            << HudTools::Instance()->text;
        fatalErrorTestHook = nullptr;
        HudToolsDestroy();
        // Destroying the console also clears the fatal error display's text function, so a later
        // fatal error won't call into a console that is gone.
        EXPECT_EQ(fatalErrorDisplay.text, nullptr) << "no console, no text";
        VxTexDictionaryDestroy(d);
    });
}

}  // namespace

}  // namespace hud_test
