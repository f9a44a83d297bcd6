// The game data hub's start-up settings file and the level list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ps2/filesystem.h"
#include "Ps2/renderer.h"
#include "camera.h"
#include "dialog.h"
#include "gamedata.h"
#include "gamedir.h"
#include "memorymanager.h"
#include "ps2/addr.h"
#include "ps2/cdvd.h"
#include "ps2/testing.h"
#include "streammanager.h"
#include "testsupport.h"
#include "texture.h"
#include "vandrak_disc.h"
#include "wadfile.h"

namespace gamedata_test {
namespace {

using namespace vandrak_test;
using ps2::testing::OnEE;

// Four fields with tabs between them: map name, author, description and date. The level's name is
// the part of the map name before the dash, so LevelLine(0, 99) is map "Lev0-m99" of level "Lev0".
std::string LevelLine(int level, int map, const char* description = "Desc") {
    return "Lev" + std::to_string(level) + "-m" + std::to_string(map) + "\tA\t" + description + "\tD\n";
}

std::string ManyLevels(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += LevelLine(i, 0);
    return s;
}
std::string ManyMaps(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += LevelLine(0, i);
    return s;
}

// The order of lines matters in these texts: in the settings a later PAL or LANGUAGE line works on
// what the earlier one left, and in levels.txt a map's place depends on the lines before it.
const std::vector<mkwad::GameMember>& Members() {
    static const std::vector<mkwad::GameMember> members = {
        {"", "cdgame.txt",
         "NAME  Vandrak extra\n"
         "wad lower\n"
         "WAD start.pss\n"
         "sound on\n"
         "Debug_Text On\n"
         "PAL ON\n"
         "PAL off\n"
         "LANGUAGE FRENCHX\n"
         "LANGUAGE KLINGON\n"
         "BUILD  demo build 7 with a very long text past the field\n"},
        {"", "levels.txt",
         "Forest-one\tAnn\t*First\t2001\n"
         "Forest-two\tBob\tSecond\t2002\n"
         "bad line without tabs\n"
         "Cave-one\tAnn\t*  Dark\t2003\n"
         "FOREST-three\tAnn\t*Third\t2004\n"},
        {"", "toomanylevels.txt", ManyLevels(30)},
        {"", "toomanymaps.txt", ManyMaps(120)},
        {"", "longname.txt", "NAME " + std::string(60, 'n') + "\nWAD " + std::string(60, 'w') + "\n"},
        {"", "blank.txt", "NAME\nLANGUAGE\n\n"},
    };
    return members;
}

class GameDataFiles : public VandrDisc {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        mkwad::GameArchive a = mkwad::BuildGameArchive(Members());
        Write("VANDR/GAME.DIR", a.dir);
        Write("VANDR/GAME.WAD", a.wad);
        Write("ZZPAD.BIN", std::string(1 << 20, '\0'));
        MountDisc();
    }
    static void StartFiles() {
        sceCdInit(SCECdINIT);
        sceCdMmode(SCECdMmodeDvd);
        InitFilesystem();
    }
};

TEST_F(GameDataFiles, AbsentSettingsFileKeepsTheDefaults) {
    OnEE([] {
        StartFiles();
        GameInitData d;
        // Load reports an absent file with false and returns, and the fields keep the values set
        // at construction.
        EXPECT_FALSE(d.Load("nothing.txt"));
        EXPECT_STREQ(d.name, "");
        EXPECT_STREQ(d.wad, "");
        EXPECT_STREQ(d.build, "");
        EXPECT_EQ(d.flags, 0);
        EXPECT_EQ(d.language, GameInitData::kEnglish);
    });
}

TEST_F(GameDataFiles, SettingsFileKeysFlagsAndLanguage) {
    OnEE([] {
        StartFiles();
        CaptureDebugText();
        GameInitData d;
        EXPECT_TRUE(d.Load("cdgame.txt"));
        EXPECT_STREQ(d.name, "Vandrak");   // one word only
        EXPECT_STREQ(d.wad, "start.pss");  // "wad" in lower case set nothing
        EXPECT_EQ(d.flags, GameInitData::kSound | GameInitData::kDebugText);  // PAL on, then off
        // FRENCHX is accepted because it begins with a known name. KLINGON matches none, so it is
        // logged and French stays.
        EXPECT_EQ(d.language, GameInitData::kFrench);  // a prefix match; the unknown one keeps it
        // Unlike NAME, BUILD keeps its spaces between words. The blanks before the text are
        // skipped and 31 characters remain.
        EXPECT_EQ(std::string(d.build), std::string("demo build 7 with a very long t"));
        EXPECT_NE(CapturedDebugText().find("ERROR unknown language KLINGON\n"), std::string::npos);
        EXPECT_NE(CapturedDebugText().find("BUILD  demo build 7"), std::string::npos);
    });
}

TEST_F(GameDataFiles, SettingsFieldsAreCutToTheirSizeAndEmptyValuesAreSafe) {
    OnEE([] {
        StartFiles();
        GameInitData d;
        ASSERT_TRUE(d.Load("longname.txt"));
        // 60 letters are cut to 31, which with the terminating zero make 32 bytes.
        EXPECT_EQ(std::string(d.name), std::string(31, 'n'));
        EXPECT_EQ(std::string(d.wad), std::string(31, 'w'));
        EXPECT_EQ(d.language, GameInitData::kEnglish);
        GameInitData e;
        // A key with nothing after it and an empty line are both read without an error.
        ASSERT_TRUE(e.Load("blank.txt"));
        EXPECT_STREQ(e.name, "");
    });
}

TEST_F(GameDataFiles, LevelListGroupsMapsAndPoolsTexts) {
    OnEE([] {
        StartFiles();
        auto list = std::make_unique<CLevelList>();
        list->Load("levels.txt", 0);
        // Five lines give two levels. The line without tabs is dropped, and FOREST-three adds no
        // third level, as level names are compared without regard to case.
        ASSERT_EQ(list->mLevelCount, 2);
        EXPECT_STREQ(list->mLevels[0].name, "Forest");
        EXPECT_STREQ(list->mLevels[1].name, "Cave");
        EXPECT_EQ(list->FindLevel("cave"), 1);
        EXPECT_EQ(list->FindLevel("Lake"), -1);
        ASSERT_EQ(list->mLevels[0].mapCount, 2);
        // The later FOREST line follows Cave: it goes to the level before it.
        ASSERT_EQ(list->mLevels[1].mapCount, 2);
        const TMapInfo* f = list->mLevels[0].maps;
        EXPECT_STREQ(f[0].name, "Forest-one");
        EXPECT_STREQ(f[0].author, "Ann");
        // With 0 as the marker the star is ordinary text and stays in the description.
        EXPECT_STREQ(f[0].description, "*First");
        EXPECT_STREQ(f[0].date, "2001");
        EXPECT_STREQ(f[1].author, "Bob");
        const TMapInfo* c = list->mLevels[1].maps;
        EXPECT_STREQ(c[1].name, "FOREST-three");
        // These compare pointers, not texts: equal strings are stored once in the pool, even for
        // maps of different levels.
        EXPECT_EQ(f[0].author, c[0].author);  // one pooled "Ann"
        EXPECT_EQ(f[0].author, c[1].author);
    });
}

TEST_F(GameDataFiles, LevelListWithMarkerKeepsStarredMapsWithoutTheStar) {
    OnEE([] {
        StartFiles();
        auto list = std::make_unique<CLevelList>();
        // With a marker, maps whose description begins with it are kept, and the star is removed
        // together with the blanks after it, so "*  Dark" becomes "Dark". Forest-two has no star
        // and is dropped, which leaves Forest with one map.
        list->Load("levels.txt", '*');
        ASSERT_EQ(list->mLevelCount, 2);
        ASSERT_EQ(list->mLevels[0].mapCount, 1);
        EXPECT_STREQ(list->mLevels[0].maps[0].description, "First");
        ASSERT_EQ(list->mLevels[1].mapCount, 2);
        EXPECT_STREQ(list->mLevels[1].maps[0].description, "Dark");
        EXPECT_STREQ(list->mLevels[1].maps[1].description, "Third");
    });
}

TEST_F(GameDataFiles, LevelListBeyondItsLimitsKeepsWhatFitsAndLogs) {
    OnEE([] {
        StartFiles();
        CaptureDebugText();
        auto list = std::make_unique<CLevelList>();
        list->Load("toomanylevels.txt", 0);
        EXPECT_EQ(list->mLevelCount, CLevelList::kMaxLevels);
        // 30 levels are offered. Those within the limit must still get their map, and the log
        // names the file that had too many.
        EXPECT_EQ(list->mLevels[24].mapCount, 1);
        EXPECT_NE(CapturedDebugText().find("toomanylevels.txt"), std::string::npos);

        list->Load("toomanymaps.txt", 0);
        // The same list was full of levels a moment ago, so a count of 1 also shows that Load
        // starts afresh.
        ASSERT_EQ(list->mLevelCount, 1);
        // 120 maps of one level are offered, and those beyond the limit are left out.
        EXPECT_EQ(list->mLevels[0].mapCount, CLevelList::kMaxPending);
        EXPECT_STREQ(list->mLevels[0].maps[99].name, "Lev0-m99");

        // The text pool: a full pool gives null and stores nothing.
        CLevelList pool;
        // With its zero this text takes kPoolBytes - 2 bytes and leaves 2. "yz" needs 3 and gets
        // null; "y" needs exactly 2 and still fits, which shows that the refused text used up
        // nothing.
        std::string big(CLevelList::kPoolBytes - 3, 'x');
        ASSERT_NE(pool.CopyString(big.c_str()), nullptr);
        EXPECT_EQ(pool.CopyString("yz"), nullptr);
        EXPECT_NE(pool.CopyString("y"), nullptr);
        EXPECT_EQ(pool.mPoolUsed, CLevelList::kPoolBytes);
    });
}

TEST(GameDataText, WordHelpers) {
    char text[] = "  \t word and more";
    char* w = GetWord(text);
    // Two spaces, a tab and another space are skipped.
    EXPECT_EQ(w, text + 4);
    // Cuts the text in place by ending it after the first word, so it needs a writable array and
    // the rest of the line is lost to later readers.
    OnlyOneWord(w);
    EXPECT_STREQ(w, "word");
    char blank[] = "   ";
    EXPECT_EQ(*GetWord(blank), 0);  // stops at the terminator
    EXPECT_TRUE(GetONorOFF("oN"));
    EXPECT_FALSE(GetONorOFF("OFF"));
    char out[16] = "keep";
    EXPECT_EQ(GetStringToChar(nullptr, '-', out), nullptr);
    EXPECT_EQ(GetStringToChar("abc", '-', out), nullptr);
    // Without a source or a separator the result is null and the output stays as it was.
    EXPECT_STREQ(out, "keep");
    const char* from = "ab-cd";
    // The result points behind the separator at index 2, ready for the next field; the separator
    // itself is not copied.
    EXPECT_EQ(GetStringToChar(from, '-', out), from + 3);
    EXPECT_STREQ(out, "ab");
}

}  // namespace

// ---- the hub's renderer, views and services ----

namespace {

TEST(GameDataHub, ConstructionTiesRendererViewAndCameraAndFillsThePointerTable) {
    OnEE([] {
        // The table is global, so it is emptied first: entries left by another test would
        // otherwise hide one that Construct fails to set.
        std::fill(std::begin(gWadPointerTable), std::end(gWadPointerTable), 0);
        GameData.Construct();
        ASSERT_NE(GameData.mRenderer, nullptr);
        EXPECT_EQ(GameData.mView->mCamera, GameData.mCamera);
        EXPECT_EQ(GameData.mView->mTarget, GameData.mRenderer->mDisplay);
        EXPECT_EQ(GameData.mRenderer->mView.mCamera, GameData.mCamera);
        for (int i : {kWadPtrPaletteVtbl, kWadPtrTextureVtbl, kWadPtrTextureMipMappedVtbl, kWadPtrTextureNone,
                      kWadPtrTextureAnimationInstanceVtbl, kWadPtrTextureCompositionVtbl})
            EXPECT_NE(gWadPointerTable[i], 0u) << i;
        EXPECT_EQ(gWadPointerTable[kWadPtrTextureNone], ToAddr(&gTextureNone));
        EXPECT_EQ(gWadPointerTable[kWadPtrTextureVtbl], ToAddr(&TTexture::kVtbl));
        delete GameData.mLevelHeap;
        GameData.PlatformSpecificInit();
        // The white texture is not among the entries looked at above. It is tested once
        // PlatformSpecificInit has run, after which both the global and its table word must be
        // set.
        ASSERT_NE(gWhiteTexture, nullptr);
        EXPECT_EQ(gWadPointerTable[kWadPtrWhiteTexture], ToAddr(gWhiteTexture));
    });
}

TEST(GameDataHub, CamerasReadTheWideScreenFlagOfTheHub) {
    OnEE([] {
        GameData.Construct();
        TCamera cam;
        cam.Setup();
        const float normal = cam.mProjection.m[0][0];
        GameData.mWideScreen = 1;
        // The projection is worked out in Setup, so a change of the flag shows after another call.
        cam.Setup();
        // Half the field of view shrinks from 30 to 25.5 degrees. With the wider aspect the ratio
        // is 0.577 / 0.477 / 1.333, about 0.908.
        const float wide = cam.mProjection.m[0][0];
        // Put back before the comparison, as the hub is shared with the other tests.
        GameData.mWideScreen = 0;
        // aspect × 4/3 and the field of view × 0.85.
        EXPECT_NEAR(wide / normal,
                    std::tan(MathLib::gPI / 6) / std::tan(MathLib::gPI / 6 * 0.85f) / 1.3333334f, 1e-4);
    });
}

TEST(GameDataHub, StreamingResetsTheDynamicTextures) {
    OnEE([] {
        GameData.Construct();
        TRenderer* r = GameData.mRenderer;
        TTexture t{};
        t.mPsm = 0;
        ASSERT_TRUE(AllocateVram(r->mTextureManager, t, 4, false, false));
        TPalette p{};
        ASSERT_TRUE(AllocateVram(r->mPaletteManager, p, 4, false, true));
        // Marks the texture as the one selected last, to see that the reset forgets it; otherwise
        // the address would go on naming a texture that has lost its video memory.
        r->mTextureManager.mLastSelected = ToAddr(&t);
        // Both objects are locals linked into the managers' lists, so the reset also has to unlink
        // them before they go out of scope.
        HubStreamServices().ResetDynamicTextures();
        EXPECT_FALSE(t.Resident());
        EXPECT_FALSE(p.Resident());
        EXPECT_EQ(r->mTextureManager.mLastSelected, 0u);
        // The head followed directly by the tail is an empty list.
        EXPECT_EQ(FromAddr<TPhysicalTexture>(r->mTextureManager.mHead.mNext), &r->mTextureManager.mTail);
    });
}

TEST(GameDataHub, AStoppedSectionTakesItsTexturesFromTheDialogBox) {
    OnEE([] {
        GameData.Construct();
        EXPECT_NE(GameData.mRenderer->mHooks.DrawDialogBox, nullptr);
        CDialogBox box;
        GameData.mDialogBox = &box;
        // Made-up addresses that stand for two owners; code that receives them may compare them
        // but must not follow them.
        auto* stopped = reinterpret_cast<CStratWad*>(0x1000);
        auto* running = reinterpret_cast<CStratWad*>(0x2000);
        TTexture border{}, ground{};
        box.SetBorderTexture(stopped, &border);
        box.SetBGTexture(running, 1, &ground);
        // Takes back what this section set and nothing else: the border goes, while the background
        // set by the running section stays.
        HubStreamServices().ReleaseStratWad(stopped);
        EXPECT_EQ(box.mBorderTexture, nullptr);
        EXPECT_EQ(box.mBackgroundTexture[1], &ground);
        // The box is a local, so the hub must not keep its address after the test.
        GameData.mDialogBox = nullptr;
    });
}

}  // namespace

}  // namespace gamedata_test
