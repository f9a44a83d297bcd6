// The title screen over the movie: its menus (read and stepped by the HUD's
// menu helpers), PMI images in GS memory, and what it draws.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Loader/levelloader.h"
#include "framework_run.h"
#include "mkpmi.h"
#include "prefs/userpreference.h"
#include "ps2/dma_lib.h"
#include "ps2/gs.h"
#include "ps2/gs_lib.h"
#include "ps2/gs_regs.h"
#include "ps2/pad.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "ps2/testing/temp_dir.h"
#include "skydevice.h"
#include "title/titlescreen.h"

namespace {

using namespace VXS::MG::Title;
namespace prefs = VXS::UserPreference;

// Binary mode keeps the bytes as they are on disc, line ends included. A file that cannot be
// opened gives an empty string, not an error, so a wrong path shows up later as missing menus.
std::string ReadText(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The file is read on the first call and kept, so the reference and its c_str() stay valid for the
// whole run.
const std::string& MenuText() {
    static const std::string text = ReadText(IRONVALE_LMENU_TXT);
    return text;
}

// The level loader's pending request, cleared.
void ClearLevelRequest() {
    // The loader is shared by the whole process, so a request left by one test would be seen by
    // the next.
    VXS::CLevelLoader* loader = VXS::CLevelLoader::GetInstance();
    loader->loadRequested = 0;
    loader->level = VXS::kNoLevel;
}

// ---------------------------------------------------------------- menus

class TitleMenus : public ::testing::Test {
protected:
    // The menus, the title's state, the loader's request and the option flags all outlive a test,
    // so each is put back to its start here.
    void SetUp() override {
        ClearLevelRequest();
        TitleScreenParseMenus(MenuText().c_str(), uint32_t(MenuText().size()));
        TitleScreenReset();
        std::memset(prefs::optionFlags, 0, sizeof prefs::optionFlags);
    }
    void TearDown() override {
        TitleScreenFreeMenus();
        ClearLevelRequest();
    }
    // Runs one update of kTitleFrameTime. The same bits go into pressed and held, so two calls in
    // a row with a button count as two new presses with no release between them. 128 is the
    // stick's centre; the result is that of UpdateTitleScreen, 0 when nothing was chosen.
    static int Frame(uint16_t pressed = 0, int connected = 1, uint8_t stickX = 128, uint8_t stickY = 128) {
        TitlePad pad;
        pad.connected = connected;
        pad.pressed = pad.held = pressed;
        pad.stickX = stickX;
        pad.stickY = stickY;
        return UpdateTitleScreen(pad, kTitleFrameTime);
    }
    // Start opens the main menu, Down goes to item 1 and Cross enters menu 1. A failed ASSERT
    // leaves this helper but not the calling test, which then goes on in the wrong menu and fails
    // further down.
    static void OpenOptions() {
        Frame(SCE_PADstart);
        Frame(SCE_PADLdown);
        ASSERT_EQ(TitleMenu(0).selected, 1);
        Frame(SCE_PADRdown);
        ASSERT_EQ(TitleScreenView().currentMenu, 1);
    }
};

TEST_F(TitleMenus, TheMenuTextHoldsBothMenus) {
    ASSERT_EQ(TitleMenu(0).count, 2);
    EXPECT_STREQ(TitleMenu(0).items[0].label, "START GAME");
    // The count is asserted before the loop, so the three items indexed below exist.
    ASSERT_EQ(TitleMenu(1).count, 3);
    // These tags are the codes that SetPreferenceOption takes: 3, 4 and 11 set flags 0, 1 and 2.
    const uint32_t tags[] = {3, 4, 11};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TitleMenu(1).items[i].kind, 0u);
        EXPECT_EQ(TitleMenu(1).items[i].tag, tags[i]);
        EXPECT_STREQ(TitleMenu(1).items[i].secondChoice, "ON");
    }
}

TEST_F(TitleMenus, StartOpensTheMenuAndTheSelectionStaysOnTheItems) {
    Frame(SCE_PADLdown);  // closed: nothing moves
    EXPECT_EQ(TitleScreenView().menuOpen, 0);
    Frame(SCE_PADstart);
    ASSERT_EQ(TitleScreenView().menuOpen, 1);
    // Up on the first item stays there and does not wrap to the last.
    Frame(SCE_PADLup);
    EXPECT_EQ(TitleMenu(0).selected, 0);
    // Five presses on a menu of two items: the first moves to 1, and the other four must leave it
    // there.
    for (int i = 0; i < 5; ++i) Frame(SCE_PADLdown);
    EXPECT_EQ(TitleMenu(0).selected, 1);
    // A stick held down scrolls, never past the last item.
    for (int i = 0; i < 40; ++i) Frame(0, 1, 128, 255);
    EXPECT_EQ(TitleMenu(0).selected, 1);
    for (int i = 0; i < 40; ++i) Frame(0, 1, 128, 0);
    EXPECT_EQ(TitleMenu(0).selected, 0);
    // Presses past either end stay on the items.
    for (int i = 0; i < 3; ++i) Frame(SCE_PADLup);
    EXPECT_EQ(TitleMenu(0).selected, 0);
    for (int i = 0; i < 3; ++i) Frame(SCE_PADLdown);
    EXPECT_EQ(TitleMenu(0).selected, 1);
}

TEST_F(TitleMenus, EachPushOfTheStickMovesOneItem) {
    OpenOptions();
    // One frame per stick position, starting on item 0. The push to 255 moves to 1, the return to
    // 128 moves nothing but readies the stick, and the next push moves to 2. The two pushes to 0
    // then step back to 1 and to 0.
    const struct {
        uint8_t stickY;
        int selected;
    } steps[] = {{255, 1}, {128, 1}, {255, 2}, {128, 2}, {0, 1}, {128, 1}, {0, 0}};
    for (const auto& s : steps) {
        Frame(0, 1, 128, s.stickY);
        EXPECT_EQ(TitleMenu(1).selected, s.selected) << "stick " << int(s.stickY);
    }
}

TEST_F(TitleMenus, ASwitchOnlyTogglesTowardItsOtherValueAndSetsItsOption) {
    OpenOptions();
    // A reference, not a copy, so each step below reads the value the menu has just changed.
    const auto& item = TitleMenu(1).items[0];  // INVERT LOOK, option code 3
    struct Step {
        uint16_t button;
        uint8_t stickX;
        float value;
        uint32_t flag;
    } steps[] = {
        {SCE_PADLleft, 128, 0, 0},   // at 0, left changes nothing
        {SCE_PADLright, 128, 1, 1},  // toward 1: the option flag follows
        {SCE_PADLright, 128, 1, 1},  // at 1, right changes nothing
        {0, 255, 1, 1},              // nor the stick to the right
        {0, 0, 0, 0},                // the stick to the left: back to 0
        {SCE_PADLright, 128, 1, 1},
        {SCE_PADLleft, 128, 0, 0},
    };
    for (const Step& s : steps) {
        Frame(s.button, 1, s.stickX);
        EXPECT_EQ(item.value, s.value);
        // Code 3 sets flag 0, which must follow the item's value in the same frame.
        EXPECT_EQ(prefs::optionFlags[0], s.flag);
    }
    // The other two options were not selected, so their flags stay clear through every step.
    EXPECT_EQ(prefs::optionFlags[1], 0u);
    EXPECT_EQ(prefs::optionFlags[2], 0u);
}

TEST_F(TitleMenus, OptionCodesSetTheirPreferenceFlags) {
    struct {
        uint32_t code;
        int flag;  // -1: none
    } cases[] = {{3, 0}, {4, 1}, {11, 2}, {0, -1}, {5, -1}, {12, -1}};
    for (const auto& c : cases) {
        // The flags are cleared for each code, so a flag set by the previous case cannot pass for
        // this one's.
        std::memset(prefs::optionFlags, 0, sizeof prefs::optionFlags);
        prefs::SetPreferenceOption(c.code, 1.0f);
        // Every flag is compared, not just the expected one. With flag -1 no index matches, so
        // codes 0, 5 and 12 must leave them all at 0.
        for (int f = 0; f < prefs::kOptionFlags; ++f)
            EXPECT_EQ(prefs::optionFlags[f], f == c.flag ? 1u : 0u) << "code " << c.code;
        prefs::SetPreferenceOption(c.code, 0.0f);
        // The OR is 0 only if all three flags are 0.
        EXPECT_EQ(prefs::optionFlags[0] | prefs::optionFlags[1] | prefs::optionFlags[2], 0u);
    }
    // Through the menu: the third option (vibration, code 11).
    OpenOptions();
    // Two presses go from item 0 to item 2, the vibration option.
    Frame(SCE_PADLdown);
    Frame(SCE_PADLdown);
    Frame(SCE_PADLright);
    EXPECT_EQ(prefs::optionFlags[2], 1u);
}

TEST_F(TitleMenus, CrossOnTheFirstItemAsksForChoiceOneAndEndsTheMovie) {
    EXPECT_EQ(Frame(SCE_PADRdown), 0);  // closed: Cross does nothing here
    VXS::CLevelLoader* loader = VXS::CLevelLoader::GetInstance();
    EXPECT_EQ(loader->loadRequested, 0);
    Frame(SCE_PADstart);
    // The return value is the choice, 1 for the first item; the level request is made in the same
    // call, so both can be checked without another frame.
    EXPECT_EQ(Frame(SCE_PADRdown), 1);
    // Choice one is DESERT2, from its first checkpoint, loaded on the next frame.
    EXPECT_EQ(loader->loadRequested, 1);
    EXPECT_EQ(loader->level, VXS::kLevelDesert2);
    EXPECT_EQ(loader->checkpoint, 0);
    EXPECT_EQ(TitleScreenView().menuOpen, 0);
}

TEST_F(TitleMenus, OptionsAndBack) {
    OpenOptions();
    Frame(SCE_PADLdown);
    Frame(SCE_PADRup);  // triangle: back to the main menu's first item, still open
    EXPECT_EQ(TitleScreenView().currentMenu, 0);
    EXPECT_EQ(TitleScreenView().menuOpen, 1);
    // The main menu was left on item 1, which opened the options, so 0 here shows that going back
    // resets the selection.
    EXPECT_EQ(TitleMenu(0).selected, 0);
    // Needed again because of that reset: without it, Cross would start the game instead of
    // opening the options.
    Frame(SCE_PADLdown);
    Frame(SCE_PADRdown);
    ASSERT_EQ(TitleScreenView().currentMenu, 1);
    Frame(SCE_PADstart);  // Start: back and closed
    EXPECT_EQ(TitleScreenView().currentMenu, 0);
    EXPECT_EQ(TitleScreenView().menuOpen, 0);
    Frame(SCE_PADstart);
    Frame(SCE_PADLdown);
    Frame(SCE_PADstart);  // Start in the main menu closes it at its first item
    EXPECT_EQ(TitleScreenView().menuOpen, 0);
    EXPECT_EQ(TitleMenu(0).selected, 0);
    // Going in and out of the menus must not have asked for a level on the way.
    EXPECT_EQ(VXS::CLevelLoader::GetInstance()->loadRequested, 0);
}

TEST_F(TitleMenus, WithoutAControllerStartDoesNothing) {
    // 80 frames are more than the 57 it takes to reach the last phase, so the phase check below
    // shows that the title's timing runs on without a controller.
    for (int i = 0; i < 80; ++i) Frame(SCE_PADstart, 0);
    EXPECT_EQ(TitleScreenView().menuOpen, 0);
    EXPECT_EQ(TitleScreenView().padConnected, 0);
    EXPECT_EQ(TitleScreenView().phase, 3);
}

TEST_F(TitleMenus, EmptyMenusTakeNoInput) {
    // SetUp has already parsed the real menus; they are freed before another text is parsed in
    // their place.
    TitleScreenFreeMenus();
    // The text has a well-formed section with one item, under a name the title does not look for,
    // so the parser has something to read and still must leave both menus empty.
    const std::string noMenus = "# a menu text without the title's menus\nAE_OTHER\n-label X\n-end\n";
    TitleScreenParseMenus(noMenus.c_str(), uint32_t(noMenus.size()));
    EXPECT_EQ(TitleMenu(0).count, 0);
    Frame(SCE_PADstart);
    // With no items there is no last index to stop at: Down must not move the selection, and Cross
    // must not act on an item that does not exist.
    EXPECT_EQ(Frame(SCE_PADLdown), 0);
    EXPECT_EQ(Frame(SCE_PADRdown), 0);
    EXPECT_EQ(TitleMenu(0).selected, 0);
}

TEST_F(TitleMenus, PhasesAndThePrompt) {
    // The counts add up from frame to frame. Phase 1 begins on frame 30, phase 2 on frame 48 and
    // phase 3 on frame 57; at 1/30 s a frame that is 1.0, 1.6 and 1.9 seconds. Each change is
    // checked on the frame before it and on the frame itself.
    const struct {
        int frames;
        int phase;
    } marks[] = {{29, 0}, {1, 1}, {17, 1}, {1, 2}, {8, 2}, {1, 3}};
    for (const auto& m : marks) {
        for (int i = 0; i < m.frames; ++i) Frame();
        EXPECT_EQ(TitleScreenView().phase, m.phase);
    }
}

TEST(TitleGlyphs, TheCharacterMap) {
    // Small letters share the capitals' cells, so 'z' gives 25. A character without a glyph gives
    // 64, one past the last of the 8 x 8 cells.
    const struct {
        unsigned char c;
        int glyph;
    } cases[] = {{'A', 0},  {'z', 25}, {'0', 26}, {'9', 35},  {'!', 36}, {'%', 41},
                 {'(', 42}, {'{', 43}, {']', 44}, {'\'', 45}, {':', 49}, {24, 51},
                 {'_', 52}, {'@', 53}, {'`', 53}, {'#', 64},  {'~', 64}, {0xE9, 64}};
    for (const auto& c : cases) EXPECT_EQ(GlyphOf(c.c), c.glyph) << int(c.c);
    // The opposite direction: the tool lays out its cells by kGlyphChars and the title looks them
    // up with GlyphOf, so the two tables have to agree or the text shows wrong letters. Empty
    // cells are passed over, and so is cell 51.
    for (int n = 0; n < 64; ++n)
        if (mkpmi::kGlyphChars[n] && n != 51) {
            EXPECT_EQ(GlyphOf(uint8_t(mkpmi::kGlyphChars[n])), n);
        }
}

// Every cell of the font against FreeType's own rendering of the face: the
// glyph's bitmap on the cell's pen line, centred across, and nothing else;
// the cell's outer ring of texels stays clear, since the title samples its
// cells filtered and a texel on the edge would show in the next cell's sprite.
TEST(Mkpmi, EachFontCellHoldsItsGlyphAsFreeTypeSetsItAndNothingElse) {
    std::string error;
    mkpmi::GridType type;
    const mkpmi::Image grid = mkpmi::FontGrid(IRONVALE_TITLE_FONT, &error, &type);
    ASSERT_EQ(grid.width, 256u) << error;
    // Not shrunk further than the widest glyph needs.
    EXPECT_GE(type.pixels, 26);
    EXPECT_LE(type.pixels, 30);
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, IRONVALE_TITLE_FONT, 0, &face), 0);
    // The face is set to the size the tool settled on, since bitmaps of another size could not
    // match texel for texel.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, FT_UInt(type.pixels)), 0);
    // Four bytes a texel with alpha last: texel (1, 0) is byte 7.
    auto alpha = [&](int x, int y) { return int(grid.rgba[(size_t(y) * 256 + size_t(x)) * 4 + 3]); };
    for (int n = 0; n < 64; ++n) {
        // Cells run left to right, then down. Glyph 10 is in column 2 of row 1, so its cell starts
        // at (64, 32).
        const int cellX = (n % 8) * 32, cellY = (n / 8) * 32;
        // Starts clear, so a cell without a character is expected to be empty throughout.
        std::vector<int> want(32 * 32, 0);
        const char c = mkpmi::kGlyphChars[n];
        if (c) {
            ASSERT_EQ(FT_Load_Char(face, FT_ULong(uint8_t(c)), FT_LOAD_RENDER), 0) << c;
            const FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& b = g->bitmap;
            // A bitmap 20 wide starts at column 6, and one 21 wide at column 5, as the division
            // rounds down. bitmap_top is the height of the bitmap's first row above the pen line,
            // so subtracting it from the baseline gives that row within the cell.
            const int ox = (32 - int(b.width)) / 2, oy = type.baseline - g->bitmap_top;
            for (int y = 0; y < int(b.rows); ++y)
                for (int x = 0; x < int(b.width); ++x) {
                    // Rows and columns 1 to 30 are allowed. The assertion also comes before the
                    // write below, which would otherwise index outside the 32 x 32 vector.
                    const bool inside = ox + x >= 1 && ox + x < 31 && oy + y >= 1 && oy + y < 31;
                    ASSERT_TRUE(inside) << "glyph " << n << " '" << c << "' leaves its cell's inside";
                    // FreeType's pitch is the bytes from one row to the next. It can be larger
                    // than the width, and negative for the other row order, so rows are stepped by
                    // its absolute value.
                    want[size_t(oy + y) * 32 + size_t(ox + x)] =
                        b.buffer[size_t(y) * size_t(std::abs(b.pitch)) + size_t(x)];
                }
        }
        int wrong = 0, ink = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const int a = alpha(cellX + x, cellY + y);
                wrong += a != want[size_t(y) * 32 + size_t(x)];
                ink += a > 0;
                if (x == 0 || y == 0 || x == 31 || y == 31) {
                    EXPECT_EQ(a, 0) << "glyph " << n << " edge " << x << "," << y;
                }
            }
        EXPECT_EQ(wrong, 0) << "glyph " << n << " '" << (c ? c : ' ') << "'";
        // Ink and a character must go together: a blank cell for a listed character fails as much
        // as ink in an unused one.
        EXPECT_EQ(ink > 0, c != 0) << "glyph " << n;
    }
    // The face belongs to the library and has to go before it.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST(Mkpmi, PalettesHoldTheImagesColours) {
    // An 8-bit palette has 256 entries and a 4-bit one 16, so one colour more must be refused.
    // 32-bit images have no palette and take any number, while 24 is refused as a depth whatever
    // the colours.
    const struct {
        int bits;
        uint32_t colours;
        bool fits;
    } cases[] = {{8, 256, true}, {8, 257, false}, {4, 16, true},
                 {4, 17, false}, {32, 300, true}, {24, 2, false}};
    for (const auto& c : cases) {
        mkpmi::Image img;
        img.width = 32;
        img.height = 16;
        img.rgba.assign(32 * 16 * 4, 255);
        for (uint32_t i = 0; i < 32 * 16; ++i) {
            // The colour's number is split over red and green, so colour 256 is (0, 1) and differs
            // from colour 0. The 512 pixels are enough for each of up to 300 colours to appear.
            img.rgba[i * 4] = uint8_t(i % c.colours);
            img.rgba[i * 4 + 1] = uint8_t(i % c.colours >> 8);
        }
        std::string error;
        // Write reports failure by returning no bytes.
        EXPECT_EQ(mkpmi::Write(img, c.bits, &error).empty(), !c.fits) << c.bits << " bits, " << c.colours;
    }
}

// ---------------------------------------------------------------- PMI images

// A file's bytes in quadword-aligned memory, as the work area holds them.
struct WorkArea {
    // Large enough for the biggest image used here: 256 x 256 at 32 bits is 262144 bytes plus the
    // header, out of 327680. The tests make it static to keep it off the stack.
    alignas(64) uint8_t bytes[320 * 1024];
};

// Builds a file whose image is a pattern of 8 x 8 patches, stepping through the colours along both
// axes. Colours are given as 0xRRGGBB.
std::vector<uint8_t> Pmi(uint32_t w, uint32_t h, int bits, const std::vector<uint32_t>& colours) {
    mkpmi::Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(size_t(w) * h * 4);
    for (uint32_t i = 0; i < w * h; ++i) {
        // i % w is x and i / w is y, so the patch number is x / 8 + y / 8. At x = 20, y = 9 that
        // is 2 + 1, the fourth colour of the list.
        const uint32_t c = colours[(i % w / 8 + i / w / 8) % colours.size()];
        img.rgba[i * 4] = uint8_t(c >> 16);
        img.rgba[i * 4 + 1] = uint8_t(c >> 8);
        img.rgba[i * 4 + 2] = uint8_t(c);
        img.rgba[i * 4 + 3] = 255;
    }
    std::string error;
    auto out = mkpmi::Write(img, bits, &error);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_FALSE(out.empty()) << error;
    return out;
}

// The file has to fit in the work area. Another call writes over it, so a header from an earlier
// call must not be used after the next.
PmiHeader* Place(WorkArea& work, const std::vector<uint8_t>& file) {
    std::memcpy(work.bytes, file.data(), file.size());
    return PmiFixUp(work.bytes, uint32_t(file.size()));
}

// The framework running with the engine's DMA manager stopped, as around
// the movie.
void WithGs(const std::function<void()>& body) {
    // A failed ASSERT in the body returns from the body alone, so the DMA manager is still
    // restarted before the framework goes down.
    WithFramework([&] {
        VxSkyDMAShutdown();
        body();
        VxSkyDMARestart();
    });
}

ps2::gs::LocalMemory& Gs() { return ps2::gs::ConsoleGs()->Mem(); }

void DrawEnvironment() {
    // The tag and the registers lie next to each other on a quadword boundary, so they can be sent
    // as one block.
    struct alignas(16) {
        sceGifTag tag;
        sceGsDrawEnv1 env;
    } d;
    sceGsSetDefDrawEnv(&d.env, SCE_GS_PSMCT32, 640, 448, SCE_GS_ZNOUSE, SCE_GS_PSMZ24);
    // The tag announces eight address and data pairs, which is the size of the drawing environment
    // after it, and ends the packet.
    d.tag = sceGifTag{ps2::gs::GifTag(8, true, ps2::gs::kGifPacked, 1), ps2::gs::kGifAd};
    sceGsPutDrawEnv(&d.tag);
}

void FillFrameBuffers(uint32_t value) {
    uint32_t* words = Gs().Words();
    // A block is 64 words, so the fill stops just below the first texture block and leaves loaded
    // images alone.
    std::fill(words, words + kTitleFirstBlock * 64, value);
}

// Reads the frame buffer at block 0. The width of 10 is in units of 64 pixels, 640 in all; the
// mask takes off alpha so that colours compare directly.
uint32_t Pixel(uint32_t x, uint32_t y) { return Gs().ReadPixel(ps2::gs::Psm::CT32, 0, 10, x, y) & 0xFFFFFF; }

TEST(TitlePmi, AnEightBitImageWithItsPaletteLoadsFromBlock9600) {
    WithGs([] {
        static WorkArea work;
        const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x808080};
        PmiHeader* h = Place(work, Pmi(40, 24, 8, colours));
        ASSERT_NE(h, nullptr);
        // The next free block is global and is moved on by every load, so it is set back before
        // block numbers are checked.
        g_nextTex = kTitleFirstBlock;
        ASSERT_EQ(LoadPMIfromRAM(h, "EIGHT"), h);
        EXPECT_EQ(h->imageBlock, 9600);
        EXPECT_EQ(h->flags & (kPmiFixedUp | kPmiInGs), kPmiFixedUp | kPmiInGs);
        // 40 x 24 indices touch blocks 0-6 of their page; the 16 x 16 palette
        // takes four blocks after them.
        EXPECT_EQ(h->paletteBlock, 9600 + 7);
        EXPECT_EQ(g_nextTex, 9600u + 7 + 4);
        // The top row meets the five colours in the order of the list, so each stored index must
        // equal its colour's place there. The width of 2 is again in units of 64.
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 40; ++x)
                ASSERT_EQ(Gs().ReadPixel(ps2::gs::Psm::T8, 9600, 2, x, y), (x / 8 + y / 8) % 5)
                    << x << "," << y;
        // Drawn, each index shows its own colour.
        DrawEnvironment();
        FillFrameBuffers(0);
        alignas(16) static uint8_t buffer[8192];
        OverlayPacket packet;
        OverlayInit(&packet, buffer, sizeof buffer);
        OverlayBegin(&packet);
        // DrawImage takes no packet and adds to the current one, so this has to come before it.
        OverlaySetCurrent(&packet);
        DrawImage(h, 40, 24, 255, 100, 100, 1, 1);
        OverlaySetCurrent(nullptr);
        // Channel 2 is the DMA channel to the GIF. OverlayEnd closes the packet and returns its
        // length in quadwords, the unit the send expects.
        sceDmaSendN(sceDmaGetChan(2), buffer, int(OverlayEnd(&packet)));
        // Drawing runs on after the send, so the pixels are read only once the path has finished.
        sceGsSyncPath(0, 0);
        // The middle of each 8 x 8 patch of one colour (the sprite's filter
        // blends neighbours).
        for (uint32_t y = 4; y < 24; y += 8)
            for (uint32_t x = 4; x < 40; x += 8) {
                const uint32_t c = colours[(x / 8 + y / 8) % 5];
                const uint32_t p = Pixel(100 + x, 104 + y);  // stored R, G, B from the low byte
                // The list has red in the high byte while the pixel has it in the low one:
                // 0xFF0000 is read back as 0x0000FF.
                const int want[3] = {int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(int(p >> (8 * k) & 0xFF), want[k], 3) << x << "," << y << " channel " << k;
            }
    });
}

TEST(TitlePmi, DepthsAndTheirBlocks) {
    WithGs([] {
        static WorkArea work;
        // Blocks are 256 bytes. 256 x 256 at 32 bits is 262144 bytes, or 1024 blocks; a 256-entry
        // palette of four bytes each is 4. The count runs up to the highest block touched, so the
        // 32 x 2 image takes 3 although it uses two of them.
        const struct {
            uint32_t w, h;
            int bits;
            uint32_t imageBlocks, paletteBlocks;
        } cases[] = {
            {256, 256, 32, 1024, 0},  // 4 x 8 pages
            {64, 32, 32, 32, 0},      // one whole page
            {32, 2, 16, 3, 0},        // blocks 0 and 2 of a 16-bit page
            {32, 32, 4, 2, 1},        // blocks 0 and 1 of a 4-bit page; an 8 x 2 palette
            {64, 32, 8, 8, 4},
        };
        for (const auto& c : cases) {
            PmiHeader* h = Place(work, Pmi(c.w, c.h, c.bits, {0x102030, 0x405060}));
            ASSERT_NE(h, nullptr);
            g_nextTex = kTitleFirstBlock;
            ASSERT_NE(LoadPMIfromRAM(h, "CASE"), nullptr) << c.bits;
            EXPECT_EQ(h->imageBlock, 9600);
            EXPECT_EQ(g_nextTex, 9600 + c.imageBlocks + c.paletteBlocks)
                << c.w << "x" << c.h << "/" << c.bits;
            if (c.paletteBlocks) {
                EXPECT_EQ(h->paletteBlock, 9600 + c.imageBlocks);
            }
        }
    });
}

TEST(TitlePmi, ImagesItCannotLoadAreRefused) {
    WithGs([] {
        static WorkArea work;
        ps2::testing::StdoutCapture out;
        // A 24-bit image: the header is sound, the depth is not one it loads.
        std::vector<uint8_t> file = Pmi(16, 16, 32, {0xFFFFFF});
        // The image was written at 32 bits and just its depth field is changed, so the rest of the
        // header still holds. PmiFixUp accepts it and the refusal comes from the load.
        file[16] = 24;
        PmiHeader* h = Place(work, file);
        ASSERT_NE(h, nullptr);
        g_nextTex = kTitleFirstBlock;
        EXPECT_EQ(LoadPMIfromRAM(h, "DEEP"), nullptr);
        // A refused image must not use up blocks or be marked as loaded.
        EXPECT_EQ(g_nextTex, kTitleFirstBlock);
        EXPECT_EQ(h->flags & kPmiInGs, 0);
        // A header whose data address was never fixed up.
        PmiHeader loose{};
        // The header is otherwise zero, so its flags lack kPmiFixedUp. That is what the load must
        // notice before it touches the data address.
        loose.width = loose.height = 8;
        loose.bitsPerPixel = 32;
        EXPECT_EQ(LoadPMIfromRAM(&loose, "LOOSE"), nullptr);
        // An image past the end of GS memory: nothing written, nothing taken.
        h = Place(work, Pmi(256, 256, 32, {0xFFFFFF}));
        ASSERT_NE(h, nullptr);
        // 100 blocks are left for an image that needs 1024.
        g_nextTex = kGsBlocks - 100;
        // A mark at the very start of GS memory: an upload that ran past the end and wrapped round
        // would overwrite it.
        Gs().Words()[0] = 0x12345678;
        EXPECT_EQ(LoadPMIfromRAM(h, "HUGE"), nullptr);
        EXPECT_EQ(g_nextTex, kGsBlocks - 100);
        EXPECT_EQ(Gs().Words()[0], 0x12345678u);
        const std::string& text = out.Text();
        EXPECT_NE(text.find("\nThis bit depth is not implemented yet !\n"), std::string::npos);
        EXPECT_NE(text.find("LoadPMIfromRAM: WARNING: Attempt to load texture without RAM pointer fixedup\n"),
                  std::string::npos);
        // The figure is where the image would have ended: 16384 - 100 + 1024 = 17308 blocks of 256
        // bytes, which is 4430848.
        EXPECT_NE(text.find("VRAM overflow error ! (4430848 bytes)\n"), std::string::npos);
    });
}

TEST(TitlePmi, FilesWhoseOffsetsOrSizesDoNotHoldAreRefused) {
    WithGs([] {
        static WorkArea work;
        const std::vector<uint8_t> good8 = Pmi(32, 16, 8, {0x111111, 0x222222});
        const std::vector<uint8_t> good32 = Pmi(32, 16, 32, {0x111111});
        // Takes the file by value, so the good one stays whole for the next case. Fields are
        // little-endian: bytes 0x01, 0x08 at offset 14 make a height of 2049.
        auto with = [](std::vector<uint8_t> f, size_t at, std::initializer_list<uint8_t> bytes) {
            for (uint8_t b : bytes) f[at++] = b;
            return f;
        };
        auto cut = [](std::vector<uint8_t> f, size_t n) {
            f.resize(n);
            return f;
        };
        // Each case breaks one rule of a good file. The 8-bit file is a 32-byte header, 1024 bytes
        // of palette and 512 of indices. An index offset of 0x0200 therefore falls inside the
        // palette, 0x0408 is eight bytes off a quadword, and cutting at 32 + 1024 + 256 loses half
        // the indices. A texture width of 11 is a power of two, 2048.
        const struct {
            const char* what;
            std::vector<uint8_t> file;
        } cases[] = {
            {"short header", cut(good32, 31)},
            {"pixels cut short", cut(good32, good32.size() - 16)},
            {"data past the end", with(good32, 4, {0x00, 0x00, 0x10, 0x00})},
            {"data inside the header", with(good32, 4, {8, 0, 0, 0})},
            {"data off a quadword", with(good32, 4, {25, 0, 0, 0})},
            {"no width", with(good32, 12, {0, 0})},
            {"too tall", with(good32, 14, {0x01, 0x08})},
            {"texture width past 1024", with(good32, 18, {11})},
            {"indices past the end", with(good8, 22, {0xF0, 0xFF})},
            {"indices off a quadword", with(good8, 22, {0x08, 0x04})},
            {"indices over the palette", with(good8, 22, {0x00, 0x02})},
            {"index format of 4 bits", with(good8, 27, {0x14})},
            {"palette format unknown", with(good8, 20, {0x01, 0x00})},
            {"palette and indices cut short", cut(good8, 32 + 1024 + 256)},
            // A file that claims its data field already holds an address.
            {"marked fixed up, data at address 16", with(with(good32, 4, {16, 0, 0, 0}), 26, {kPmiFixedUp})},
        };
        for (const auto& c : cases) {
            // Wipes what the previous case left, so a file cut short is not completed by old bytes
            // beyond its end.
            std::memset(work.bytes, 0xEE, 4096);
            std::memcpy(work.bytes, c.file.data(), c.file.size());
            const std::vector<uint8_t> before(work.bytes, work.bytes + c.file.size());
            EXPECT_EQ(PmiFixUp(work.bytes, uint32_t(c.file.size())), nullptr) << c.what;
            // The fix-up must finish its checks before it writes, since a half-changed file could
            // not be judged again.
            EXPECT_TRUE(std::equal(before.begin(), before.end(), work.bytes)) << c.what << ": file changed";
        }
        // The same two files unpatched are accepted, so the refusals above come from the patches.
        EXPECT_NE(Place(work, good8), nullptr);
        EXPECT_NE(Place(work, good32), nullptr);
    });
}

// ---------------------------------------------------------------- on a disc

class TitleDisc : public ps2::testing::DiscSuite {
protected:
    // Runs once for the suite: the images are made by the tool itself in a temporary directory and
    // copied to the disc, which is mounted after its last file is written.
    static void SetUpTestSuite() {
        MakeDisc();
        ps2::testing::TempDir images("pmi");
        std::string error;
        ASSERT_TRUE(mkpmi::WriteTitleSet(IRONVALE_TITLE_FONT, images.path().string(), &error)) << error;
        for (const char* name : {"FONT1.PMI", "SGLOWWD.PMI", "BLKBAR.PMI", "WHTBAR.PMI"})
            Write(std::string("IRONVL/LEVELS/LMENU/") + name, images.Read(name));
        Write("IRONVL/LEVELS/LMENU/LMENU.TXT", MenuText());
        Write("IRONVL/LEVELS/SHELL.DAT", std::string("shell"));
        MountDisc();
    }

    // Builds one frame of the overlay, sends it and waits for it to be drawn. The wait lets the
    // caller read pixels at once and lets the next call reuse the same buffer.
    static int Frame(OverlayPacket& packet, const TitlePad& pad) {
        OverlayBegin(&packet);
        const int chosen = TitleScreenOverlay(kTitleFrameTime, pad, &packet);
        sceDmaSendN(sceDmaGetChan(2), packet.base, int(OverlayEnd(&packet)));
        sceGsSyncPath(0, 0);
        return chosen;
    }
    // Pixels of a box of the screen (the overlay draws 4 lines below the
    // 448-line environment's origin) at least this bright in every channel.
    static int Bright(float x0, float y0, float x1, float y1, uint32_t at = 200) {
        int n = 0;
        for (uint32_t y = uint32_t(y0) + 4; y < uint32_t(y1) + 4; ++y)
            for (uint32_t x = uint32_t(x0); x < uint32_t(x1); ++x) {
                const uint32_t p = Pixel(x, y);
                // A pixel counts when its weakest channel reaches the limit, so a bright but
                // coloured one is left out.
                n += (p & 0xFF) >= at && (p >> 8 & 0xFF) >= at && (p >> 16 & 0xFF) >= at;
            }
        return n;
    }
    static void Run(const std::function<void(OverlayPacket&)>& body) {
        WithDiscFramework([&] {
            VxSkyDMAShutdown();
            static WorkArea work;
            // The images are in GS memory once loaded, so the menu text can be read into the same
            // work area after them.
            ASSERT_EQ(TitleScreenLoadImages(work.bytes, sizeof work.bytes), 4);
            ASSERT_TRUE(TitleScreenLoadMenus(work.bytes, sizeof work.bytes));
            TitleScreenReset();
            // Set once before the body; the overlay's sprites are drawn into this 640 x 448
            // buffer, which Pixel reads back.
            DrawEnvironment();
            alignas(16) static uint8_t buffer[80000];
            OverlayPacket packet;
            OverlayInit(&packet, buffer, sizeof buffer);
            body(packet);
            TitleScreenFreeMenus();
            VxSkyDMARestart();
        });
    }
};

TEST_F(TitleDisc, TheImagesLoadInOrderFromBlock9600) {
    Run([](OverlayPacket&) {
        EXPECT_EQ(titleImages[kFont].imageBlock, 9600);
        EXPECT_EQ(titleImages[kFont].bitsPerPixel, 32);
        EXPECT_EQ(titleImages[kGlow].imageBlock, 9600 + 1024);
        // The images follow one another without gaps: 1024 blocks of font, 8 of glow indices and 4
        // of its palette, then 2 and 1 for the black bar, which puts the white bar at 9600 + 1039.
        EXPECT_EQ(titleImages[kGlow].paletteBlock, 9600 + 1024 + 8);
        EXPECT_EQ(titleImages[kBlackBar].imageBlock, 9600 + 1024 + 8 + 4);
        EXPECT_EQ(titleImages[kWhiteBar].imageBlock, 9600 + 1024 + 8 + 4 + 2 + 1);
        EXPECT_EQ(TitleMenu(0).count, 2);
        EXPECT_EQ(TitleMenu(1).count, 3);
    });
}

TEST_F(TitleDisc, PressStartButtonFromOnePointNineSeconds) {
    Run([](OverlayPacket& packet) {
        TitlePad pad;
        pad.connected = 1;
        // The prompt has 18 characters, 28 apart and 32 high, at a scale of 0.54: a box about 272
        // wide and 17 high.
        const float box[4] = {171, 313, 171 + 18 * 28 * 0.54f, 313 + 32 * 0.54f};
        for (int frame = 1; frame <= 64; ++frame) {
            FillFrameBuffers(0);
            ASSERT_EQ(Frame(packet, pad), 0);
            const int glyphs = Bright(box[0], box[1], box[2], box[3]);
            // 57 frames of 1/30 s: 1.9 s.
            if (frame < 30) {
                EXPECT_EQ(glyphs, 0) << "frame " << frame;
            } else if (frame >= 58) {
                // Frames 30 to 57 are held to neither limit. The phases change in that stretch,
                // and frame 58 is the first one after the last change.
                EXPECT_GT(glyphs, 300) << "frame " << frame;
            }
            // The legal line from the first frame.
            EXPECT_GT(Bright(60, 400, 400, 416), 200) << "frame " << frame;
        }
        // The glyphs leave gaps: not a filled box.
        EXPECT_LT(Bright(box[0], box[1], box[2], box[3]), int((box[2] - box[0]) * (box[3] - box[1]) * 0.7f));
        // The band is 32 lines: nothing below it but the legal line.
        EXPECT_EQ(Bright(0, 345, 640, 390), 0);
    });
}

// Each glyph drawn alone at the prompt's scale: the sprite's first row and
// column (sampled half from the cells above and to the left) stay black, and
// the glyph shows.
TEST_F(TitleDisc, NoGlyphCarriesInkFromTheCellsAboveOrBesideIt) {
    Run([](OverlayPacket& packet) {
        constexpr float kX = 100, kY = 100, kScale = 0.54f;
        // 32 * 0.54 is 17.28, so 17 whole pixels of each side are looked at.
        const int size = int(32 * kScale);
        for (int n = 0; n < 64; ++n) {
            const char c = mkpmi::kGlyphChars[n];
            // An empty cell has nothing to draw, and cell 51 is left out here as it is in the
            // character map test.
            if (!c || n == 51) continue;
            const char text[2] = {c, 0};
            FillFrameBuffers(0);
            OverlayBegin(&packet);
            OverlaySetCurrent(&packet);
            DrawText(&titleImages[kFont], text, 255, kX, kY, 28, 32, kScale, 1.0f);
            sceDmaSendN(sceDmaGetChan(2), packet.base, int(OverlayEnd(&packet)));
            sceGsSyncPath(0, 0);
            // The overlay draws 4 lines below the environment's origin.
            const uint32_t top = uint32_t(kY) + 4, left = uint32_t(kX);
            uint32_t edge = 0;
            for (int i = 0; i < size; ++i) {
                // Looks along the top row and the left column together and keeps the brightest.
                // The low byte, red, is enough for white glyphs.
                edge = std::max(
                    {edge, Pixel(left + uint32_t(i), top) & 0xFF, Pixel(left, top + uint32_t(i)) & 0xFF});
            }
            EXPECT_EQ(edge, 0u) << "glyph " << n << " '" << c << "'";
            // The limit is 100 and not the usual 200, so that thin strokes, dimmed when shrunk to
            // about half size, still count.
            EXPECT_GT(Bright(kX, kY, kX + float(size), kY + float(size), 100), 0)
                << "glyph " << n << " '" << c << "'";
        }
    });
}

TEST_F(TitleDisc, WithTheControllerOutTheBandAndMessageShowAndStartDoesNothing) {
    // The same frames run with and without a pad, each from a fresh start, so the differences
    // below come from the pad alone.
    for (const int connected : {1, 0}) {
        SCOPED_TRACE(connected ? "pad in" : "pad out");
        Run([connected](OverlayPacket& packet) {
            TitlePad pad;
            pad.connected = connected;
            for (int frame = 0; frame < 70; ++frame) {
                FillFrameBuffers(0x80808080);  // grey under the band
                // Start comes on frame index 65, after the last phase has begun, so a closed menu
                // cannot be put down to pressing too early.
                pad.pressed = frame == 65 ? SCE_PADstart : 0;
                ASSERT_EQ(Frame(packet, pad), 0);
            }
            // The black bar darkens the grey: 80 lines without a pad, 32 with one.
            const uint32_t inBand = Pixel(20, 305 + 4 + 60) & 0xFF;
            // Both samples lie below a 32-line band from 305, which ends at 337, and the first is
            // inside an 80-line one, which ends at 385.
            const uint32_t whiteLow = Pixel(600, 385 + 4) & 0xFF;
            if (connected) {
                EXPECT_EQ(inBand, 0x80u);
                EXPECT_EQ(whiteLow, 0x80u);
                EXPECT_EQ(TitleScreenView().menuOpen, 1);
            } else {
                // Darker than the grey it was filled with, but not required to be black, since the
                // bar is blended over it.
                EXPECT_LT(inBand, 0x60u);
                EXPECT_GT(whiteLow, 0xF0u);  // the band's lower white line at 385
                EXPECT_EQ(TitleScreenView().menuOpen, 0);
                // The message's three lines in the band, the prompt not drawn.
                EXPECT_GT(Bright(50, 313, 600, 313 + 19), 300);
                EXPECT_GT(Bright(50 + 4 * 28 * 0.6f, 332, 450, 332 + 19), 200);
                EXPECT_GT(Bright(50 + 4 * 28 * 0.6f, 351, 450, 351 + 19), 200);
            }
        });
    }
}

TEST_F(TitleDisc, TheMenuTextIsBoundedByTheWorkArea) {
    WithDiscFramework([] {
        static WorkArea work;
        ps2::testing::StdoutCapture out;
        // A known pattern, so a byte written past the given room can be seen.
        std::memset(work.bytes, 0x5A, sizeof work.bytes);
        const uint32_t room = uint32_t(MenuText().size());  // no room for the terminator
        EXPECT_FALSE(TitleScreenLoadMenus(work.bytes, room));
        // The first byte after the room is the one a terminator would have gone to.
        EXPECT_EQ(work.bytes[room], 0x5A);
        EXPECT_EQ(TitleMenu(0).count, 0);
        EXPECT_TRUE(out.Has("LMENU\\LMENU.TXT is larger than the work area"));
        // One byte more is enough, so the limit is exact: the text and its terminator.
        EXPECT_TRUE(TitleScreenLoadMenus(work.bytes, room + 1));
        EXPECT_EQ(TitleMenu(0).count, 2);
        TitleScreenFreeMenus();
    });
}

TEST(TitleOverlay, SpritesPastThePacketsRoomAreDropped) {
    alignas(16) static uint8_t buffer[4096];
    std::memset(buffer, 0xCD, sizeof buffer);
    OverlayPacket packet;
    // The packet is told of 3000 bytes while the buffer has 4096, so writing too far lands on the
    // 0xCD bytes and not on other data.
    OverlayInit(&packet, buffer, 3000);
    PmiHeader image{};
    image.width = image.height = 32;
    image.bitsPerPixel = 32;
    // The flags claim a loaded image so that DrawImage accepts it; nothing is sent, so no texture
    // is needed.
    image.flags = kPmiFixedUp | kPmiInGs;
    OverlayBegin(&packet);
    OverlaySetCurrent(&packet);
    // More sprites than there is room for; the later ones have to be dropped whole.
    for (int i = 0; i < 50; ++i) DrawImage(&image, 32, 32, 255, 10, 10, 1, 1);
    DrawText(&image, "PRESS START BUTTON", 255, 0, 0, 28, 32, 1, 1);
    OverlaySetCurrent(nullptr);
    const uint32_t qwc = OverlayEnd(&packet);
    EXPECT_LE(qwc * 16, 3000u);
    // The packet must also be well used: at least 951 of the 3000 bytes, so giving up at the first
    // sprite would fail.
    EXPECT_GE(qwc * 16, 3000u - 2048u - 1);
    EXPECT_EQ(buffer[3000], 0xCD);
    // The first quadword is the GIF tag, and its loop count covers the quadwords after it. A count
    // that still included dropped sprites would make the GIF read beyond the packet.
    EXPECT_EQ(ps2::gs::giftag::NLOOP.Get(packet.base[0]), qwc - 1);
    EXPECT_EQ(ps2::gs::giftag::EOP.Get(packet.base[0]), 1u);
}

}  // namespace

namespace {

class TitlePadOnPort : public ps2::testing::ModuleDisc {};

TEST_F(TitlePadOnPort, ReadsNewPressesAndAPulledOutPad) {
    // Start and Cross are down from frame 0, and the pad is pulled out at frame 3000.
    UsePadScript("0 0 +start +cross\n3000 0 disconnect\n");
    ps2::testing::OnEE([] {
        // PADMAN uses SIO2MAN, so that one is loaded first.
        ASSERT_EQ(Load({"SIO2MAN", "PADMAN"}), "RR");
        // The pad library keeps writing into this area until the port is closed, so it is static
        // and aligned for DMA.
        alignas(64) static unsigned char area[scePadDmaBufferMax * 16];
        ASSERT_EQ(scePadInit(0), 1);
        ASSERT_EQ(scePadPortOpen(0, 0, area), 1);
        uint16_t previous = 0;
        TitlePad pad;
        // The wait is bounded: a pad that does not become stable fails the checks below instead of
        // hanging the test.
        for (int i = 0; i < 300 && scePadGetState(0, 0) != scePadStateStable; ++i) ps2::testing::WaitVblank();
        ps2::testing::WaitVblank();
        // previous starts at 0, so buttons already down at the first read count as new. The call
        // stores them there for the next read to compare with.
        pad = TitlePadRead(0, 0, &previous);
        EXPECT_EQ(pad.connected, 1);
        EXPECT_EQ(pad.held, SCE_PADstart | SCE_PADRdown);
        EXPECT_EQ(pad.pressed, SCE_PADstart | SCE_PADRdown);
        EXPECT_EQ(pad.stickX, 128);  // digital: no stick
        ps2::testing::WaitVblank();
        pad = TitlePadRead(0, 0, &previous);
        EXPECT_EQ(pad.held, SCE_PADstart | SCE_PADRdown);
        EXPECT_EQ(pad.pressed, 0);  // held, not new
        // A few frames past the disconnect, so that the pad library has had time to notice it.
        ps2::testing::WaitUntilFrame(3005);
        pad = TitlePadRead(0, 0, &previous);
        EXPECT_EQ(pad.connected, 0);
        // The buttons were down when the pad went, so stale data would show here as held.
        EXPECT_EQ(pad.held | pad.pressed, 0);
        scePadPortClose(0, 0);
        scePadEnd();
    });
}

}  // namespace
