// The in-game menu's helpers: the menu-text parser on the sample menus and
// on texts that leave things out or run on, the value stepper, the level
// choice and the level-select flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "Loader/levelloader.h"
#include "hud/hudmenu.h"

namespace {

using namespace VXS::MG::HUD;

std::string ReadText(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A parsed menu, released with the fixture.
struct Menu {
    HudMenuDefinition def{};
    Menu(const std::string& text, const char* name) {
        ParseMenuDefinition(text.data(), uint32_t(text.size()), name, &def);
    }
    ~Menu() { ReleaseMenuDefinition(&def); }
    const HudMenuItem& operator[](int i) const { return def.items[i]; }
};

const char kSettings[] =
    "# the pause menu\n"
    "AE_MENU1\n"
    "-menuID 0\n"
    "-tag 99\n"  // before the first label: no item to take it
    "-menuType rolling\n"
    "-label   RESUME GAME  \n"
    "-exit\n"
    "-tag 1\n"
    "-icon resume.png 3\n"
    "-label SOUND VOLUME\n"
    "-slider 0 80 100\n"
    "-tag 7\n"
    "#-label COMMENTED OUT\n"
    "-label VIBRATION\n"
    "-choice OFF 1 ON\n"
    "-tag 11\n"
    "-end\n"
    "-label AFTER THE END\n";

TEST(HudMenuParse, TheSampleTitleMenus) {
    const std::string text = ReadText(IRONVALE_LMENU_TXT);
    Menu main(text, "AE_MENU1");
    ASSERT_EQ(main.def.count, 2);
    EXPECT_EQ(main.def.menuId, 1u);
    EXPECT_EQ(main.def.menuType, 1u);
    EXPECT_STREQ(main[0].label, "START GAME");
    EXPECT_EQ(main[0].tag, 1u);
    EXPECT_STREQ(main[1].label, "OPTIONS");
    Menu options(text, "AE_OPTION");
    ASSERT_EQ(options.def.count, 3);
    EXPECT_EQ(options.def.menuId, 3u);
    EXPECT_STREQ(options[2].label, "VIBRATION");
    EXPECT_STREQ(options[2].firstChoice, "OFF");
    EXPECT_STREQ(options[2].secondChoice, "ON");
    EXPECT_EQ(options[2].tag, 11u);
}

TEST(HudMenuParse, ItemsKindsAndKeywords) {
    Menu m(kSettings, "AE_MENU1");
    ASSERT_EQ(m.def.count, 3);
    EXPECT_EQ(m.def.menuId, 0u);
    EXPECT_EQ(m.def.menuType, 1u);
    EXPECT_EQ(m.def.selected, 0);
    EXPECT_STREQ(m[0].label, "RESUME GAME");
    EXPECT_EQ(m[0].kind, uint32_t(kMenuExit));
    EXPECT_EQ(m[0].tag, 1u);
    EXPECT_EQ(m[1].kind, uint32_t(kMenuSlider));
    EXPECT_EQ(m[1].minimum, 0.0f);
    EXPECT_EQ(m[1].initial, 80.0f);
    EXPECT_EQ(m[1].value, 80.0f);
    EXPECT_EQ(m[1].maximum, 100.0f);
    EXPECT_EQ(m[1].tag, 7u);
    EXPECT_STREQ(m[2].label, "VIBRATION");
    EXPECT_EQ(m[2].kind, uint32_t(kMenuChoice));
    EXPECT_EQ(m[2].value, 1.0f);
    EXPECT_EQ(m[2].tag, 11u);
}

TEST(HudMenuParse, TextsThatLeaveThingsOutOrRunOn) {
    const std::string longWord(300, 'W');
    const struct {
        const char* what;
        std::string text;
        const char* name;
        int count;
        const char* lastLabel;
    } cases[] = {
        {"no such menu", kSettings, "AE_MENU2", 0, nullptr},
        {"names are case-sensitive", kSettings, "ae_menu1", 0, nullptr},
        {"a name in a comment is no menu", "# AE_MENU1\n-label A\n-end\n", "AE_MENU1", 0, nullptr},
        {"a menu without labels", "AE_MENU1\n-menuID 2\n-end\n-label LATER\n", "AE_MENU1", 0, nullptr},
        {"an empty text", "", "AE_MENU1", 0, nullptr},
        {"no end: labels to the end of the text", "AE_MENU1\n-label A\n-label B", "AE_MENU1", 2, "B"},
        {"the second of two menus", "M1\n-label A\n-end\nM2\n-label B\n-label C\n-end\n", "M2", 2, "C"},
        {"labels keep 31 characters", "M\n-label 0123456789012345678901234567890123456789\n-end", "M", 1,
         "0123456789012345678901234567890"},
        {"an empty label", "M\n-label\n-label   \r\n-end", "M", 2, ""},
        {"windows line ends", "M\r\n-label A B\r\n-tag 3\r\n-end\r\n", "M", 1, "A B"},
        {"a word past 127 characters", "M\n-label " + longWord + "\n" + longWord + " -label X\n-end", "M", 2,
         "X"},
        {"a label swallowed by an argument", "M\n-label A\n-choice -label 0 ON\n-end", "M", 1, "A"},
        {"an end swallowed by an argument", "M\n-label A\n-choice -end 0 ON\n-label B\n-end", "M", 1, "A"},
    };
    for (const auto& c : cases) {
        Menu m(c.text, c.name);
        ASSERT_EQ(m.def.count, c.count) << c.what;
        EXPECT_EQ(m.def.items != nullptr, c.count > 0) << c.what;
        if (c.lastLabel) {
            EXPECT_STREQ(m[c.count - 1].label, c.lastLabel) << c.what;
        }
    }
}

TEST(HudMenuParse, ArgumentsStayOnTheirLineAndNumbersStayFinite) {
    Menu m(
        "M\n-label A\n-choice\nLONGER_THAN_THIRTY_ONE_CHARACTERS_OF_TEXT 1 X\n-label B\n"
        "-slider nan 1e39 -inf\n-tag -3\n-label C\n-choice LONGER_THAN_THIRTY_ONE_CHARACTERS_OF_TEXT 1 "
        "X\n-end",
        "M");
    ASSERT_EQ(m.def.count, 3);
    EXPECT_STREQ(m[0].firstChoice, "");  // the choice's words were on the next line
    EXPECT_EQ(m[0].value, 0.0f);
    for (float v : {m[1].minimum, m[1].initial, m[1].maximum}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_STREQ(m[2].firstChoice, "LONGER_THAN_THIRTY_ONE_CHARACTE");
    EXPECT_EQ(m[2].value, 1.0f);
}

TEST(HudMenuParse, ReadsNoFurtherThanItsBytes) {
    // The text's bytes end inside the second label; no terminator follows.
    const char text[] = "M\n-label FIRST\n-label SECOND\n-end\n";
    const uint32_t bytes = uint32_t(std::strlen("M\n-label FIRST\n-label SEC"));
    auto copy = std::make_unique<char[]>(bytes);
    std::memcpy(copy.get(), text, bytes);
    HudMenuDefinition def{};
    ParseMenuDefinition(copy.get(), bytes, "M", &def);
    ASSERT_EQ(def.count, 2);
    EXPECT_STREQ(def.items[1].label, "SEC");
    ReleaseMenuDefinition(&def);
    EXPECT_EQ(def.items, nullptr);
    EXPECT_EQ(def.count, 0);
    // Null texts and names give an empty menu; null menus are passed over.
    ParseMenuDefinition(nullptr, 10, "M", &def);
    EXPECT_EQ(def.count, 0);
    ParseMenuDefinition(text, sizeof text, nullptr, &def);
    EXPECT_EQ(def.count, 0);
    ParseMenuDefinition(text, sizeof text, "M", nullptr);
    ReleaseMenuDefinition(nullptr);
}

// A label keyword whose label is the last word of the text counts as an item
// on the first reading but gives none on the second: the menu is empty, with
// nothing held, never a count of 0 over allocated items.
TEST(HudMenuParse, AMenuWhoseItemsFallAwayHoldsNothing) {
    const char text[] = "AE_MENU1 -labe| -choice %end -label";
    HudMenuDefinition def{};
    ParseMenuDefinition(text, uint32_t(std::strlen(text)), "AE_MENU1", &def);
    EXPECT_EQ(def.count > 0, def.items != nullptr) << def.count;
    ReleaseMenuDefinition(&def);
}

TEST(HudMenuAdjust, PushesPressesAndSlides) {
    float last = 0.0f, value = 2.5f;
    const struct {
        uint32_t flags;
        float stick;
        float value;
        int result;
    } steps[] = {
        {0, 0.5f, 3.1f, 3},               // a push past the threshold: next whole step
        {0, 0.5f, 3.15f, 3},              // held: slides by a tenth of the stick
        {kMenuStepUp, 0.5f, 2.9f, 2},     // Up: the step below
        {0, 0.0f, 2.9f, 2},               // at rest
        {0, -0.5f, 1.9f, 1},              // a push up
        {kMenuStepDown, -0.5f, 2.1f, 2},  // Down wins over the held stick
        {0, 0.2f, 2.1f, 2},               // under the threshold: nothing
        {kMenuStepDown, 0.0f, 3.1f, 3},
        {kMenuStepDown, 0.0f, 3.9f, 3},  // held to the maximum
        {0, -1.0f, 2.9f, 2},
        {kMenuStepUp, 0.0f, 1.9f, 1},
        {kMenuStepUp, 0.0f, 0.9f, 0},
        {kMenuStepUp, 0.0f, 0.0f, 0},  // held to the minimum
    };
    for (const auto& s : steps) {
        const int got = MenuAdjustValue(&last, &value, s.flags, s.stick, 0.0f, 3.9f, 0.3f);
        EXPECT_NEAR(value, s.value, 1e-5f) << "stick " << s.stick << " flags " << s.flags;
        EXPECT_EQ(got, s.result);
        EXPECT_EQ(last, s.stick);
    }
}

TEST(HudMenuAdjust, IntegerPartsStayInRange) {
    float last = 0.0f, value = 0.0f;
    EXPECT_EQ(MenuAdjustValue(&last, &value, kMenuStepDown, 0.0f, 1e30f, 1e30f, 0.3f),
              std::numeric_limits<int>::max());
    EXPECT_EQ(MenuIntegerPart(std::nanf("")), 0);
    EXPECT_EQ(MenuIntegerPart(-1e30f), std::numeric_limits<int>::min());
    EXPECT_EQ(MenuIntegerPart(-2.9f), -2);
    EXPECT_EQ(MenuAdjustValue(nullptr, &value, 0, 0.0f, 0.0f, 1.0f, 0.3f), 0);
}

TEST(HudMenuLevels, ChoicesAndTheirLevels) {
    const int levels[] = {6, 7, 4, 5, 11, 2, 3, 8, 9};
    for (int choice = 0; choice < 9; ++choice) EXPECT_EQ(MenuChoiceLevel(choice), levels[choice]);
    for (int choice : {-1, 9, 15, 1000}) EXPECT_EQ(MenuChoiceLevel(choice), kNoLevelChoice);

    VXS::CLevelLoader* loader = VXS::CLevelLoader::GetInstance();
    loader->loadRequested = 0;
    loader->level = VXS::kNoLevel;
    loader->SetCheckpoint(3);
    EXPECT_EQ(MenuSelectLevel(4), 1);
    EXPECT_EQ(loader->level, 11);  // DESERT1A
    EXPECT_EQ(loader->checkpoint, 0);
    EXPECT_EQ(loader->loadRequested, 1);
    // A choice of no level leaves the loader alone: it has no level 15 to load.
    loader->loadRequested = 0;
    EXPECT_EQ(MenuSelectLevel(9), 0);
    EXPECT_EQ(loader->loadRequested, 0);
    EXPECT_EQ(loader->level, 11);
}

TEST(HudMenuLevels, TheLevelSelectFlag) {
    HudMenuDisableLevelSelect();
    EXPECT_EQ(HudMenuLevelSelect(), 0u);
    HudMenuEnableLevelSelect();
    HudMenuEnableLevelSelect();
    EXPECT_EQ(HudMenuLevelSelect(), 1u);
    HudMenuDisableLevelSelect();
    EXPECT_EQ(HudMenuLevelSelect(), 0u);
}

}  // namespace
