// The catalogue of menu items ("AppInfo" records in archives written by
// mkglob) and the launch vector handed to a demo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "applist.h"
#include "dataglob.h"
#include "mkappinfo.h"
#include "mkglob.h"
#include "ps2/demo.h"
#include "ps2/disc.h"
#include "ps2/kernel.h"
#include "ps2/multistream.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "soundman.h"
#include "test_support.h"

namespace applist_test {
namespace {

using Bytes = mkglob::Bytes;

// strncpy pads short text with NULs and leaves text that fills the field unterminated. The
// reserved words are non-zero, so the tests do not rely on zeros there.
AppRecord Record(const char* name, const char* path, uint32_t type, uint32_t toInactive = 0,
                 uint32_t toGameplay = 0, uint32_t volume = 0, uint32_t sector = 0) {
    AppRecord r{};
    strncpy(r.name, name, sizeof r.name);
    strncpy(r.path, path, sizeof r.path);
    r.type = type;
    r.reserved0 = 0xDEADBEEF;
    r.to_inactive = toInactive;
    r.to_gameplay = toGameplay;
    r.volume = volume;
    r.sector = sector;
    r.reserved1 = 0xFEEDFACE;
    return r;
}

Bytes Records(const std::vector<AppRecord>& records) {
    Bytes b(records.size() * sizeof(AppRecord));
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!records.empty()) memcpy(b.data(), records.data(), b.size());
    return b;
}

// The kernel call, recorded; it must not come back into the launcher.
struct Exec {
    std::string path;
    std::vector<std::string> args;
};
Exec gExec;
// Throws in order to leave LaunchApp without returning to it, as a real program launch would. The
// arguments are copied into strings first, because unwinding may destroy the buffers argv points
// to. Here argv starts with the first value, not the program path.
void RecordExec(const char* path, int argc, char** argv) {
    gExec.path = path;
    gExec.args.assign(argv, argv + argc);
    throw gExec;
}

// Runs LaunchApp with RecordExec in place of LoadExecPS2 and gives back what was recorded. The
// real call is restored on both ways out, so later tests do not inherit the hook; a normal return
// counts as a failure.
Exec Launch(const AppRecord& r, int index, const DemoDiscValues& boot) {
    gLaunchExec = RecordExec;
    try {
        LaunchApp(r, index, boot);
    } catch (const Exec& e) {
        gLaunchExec = LoadExecPS2;
        return e;
    }
    gLaunchExec = LoadExecPS2;
    ADD_FAILURE() << "LaunchApp returned";
    return {};
}

// The archives are written once and shared by the suite. Each test boots, mounts the archive it
// wants and unmounts it again, all inside Run.
class AppListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disc_ = new ps2::testing::TempDisc;
        disc_->Write("PORTAL/MODULES/IOPRP270.IMG", "i");
        disc_->Write("PORTAL/MODULES/STREAM.IRX", "PS2IRX STREAM\n");

        std::vector<AppRecord> three = {
            Record("vandrak", "cdrom0:\\VANDR\\VANDR.ELF;1", kAppDemo, 60, 120, 80, 0),
            Record("trailer", "data/trailer.pss", kAppVideo),
            Record("saves", "dl_saves", kAppDownload),
            Record("", "", kAppEnd),
            Record("hidden", "cdrom0:\\HIDDEN.ELF;1", kAppDemo),  // after the end: not counted
        };
        // 512 records fill 59 sectors exactly, with no end record.
        std::vector<AppRecord> full(512, Record("x", "cdrom0:\\X.ELF;1", kAppDemo));
        // At 236 bytes a record, 512 of them make 120832 bytes, which is 59 sectors of 2048.
        ASSERT_EQ(full.size() * sizeof(AppRecord) % 2048, 0u);

        std::string error;
        Bytes menu = mkglob::WriteGlob({{"AppInfo", Records(three)},
                                        {"Blank", Records({Record("", "", kAppEnd), three[0]})},
                                        {"Full", Records(full)}},
                                       &error);
        ASSERT_FALSE(menu.empty()) << error;
        disc_->Write("PORTAL/DATA/MENU.FF", menu.data(), menu.size());

        // The catalogue is the last item and the file ends 3 records into
        // it: whatever the rest of its last sector's block holds is not a record.
        Bytes cut = mkglob::WriteGlob({{"AppInfo", Records({three[0], three[1], three[2]})}}, &error);
        ASSERT_FALSE(cut.empty()) << error;
        // Keeps the 2048 bytes before the item and 708 bytes of records, so the file is 2756 bytes
        // long and ends partway through its second sector.
        cut.resize(2048 + 3 * sizeof(AppRecord));
        disc_->Write("PORTAL/DATA/CUT.FF", cut.data(), cut.size());
        ASSERT_TRUE(disc_->Mount());
    }
    static void TearDownTestSuite() {
        delete disc_;
        disc_ = nullptr;
    }
    // Boot points gSoundMan at a static dummy; clearing it keeps that pointer from reaching the
    // next test.
    void TearDown() override { gSoundMan = nullptr; }

    static void Boot(const char* archive) {
        ASSERT_NO_FATAL_FAILURE(portaltest::BootStreamIop());
        ASSERT_NO_FATAL_FAILURE(portaltest::StartFastLoad(stack_, sizeof stack_));
        // Supplies just a non-null address: the object behind it is an int, so code run under this
        // fixture must not use it as a SoundManager.
        gSoundMan = reinterpret_cast<SoundManager*>(&fake_sound_man_);
        ::testing::internal::CaptureStdout();
        DataGlob::Mount(portaltest::DiscDataPath(archive));
        ::testing::internal::GetCapturedStdout();
    }
    static void Run(const std::function<void()>& body) { ps2::testing::OnEE(body); }

    static inline ps2::testing::TempDisc* disc_ = nullptr;
    alignas(16) static inline uint8_t stack_[64 * 1024];
    static inline int fake_sound_man_;
};

TEST_F(AppListTest, CountsRecordsBeforeTheEndRecordAndNeverPastTheItem) {
    struct Case {
        const char* archive;
        const char* item;
        bool found;
        int count;
    };
    const Case cases[] = {
        {"data/menu.ff", "AppInfo", true, 3},
        {"data/menu.ff", "Blank", true, 0},     // the first record ends the list
        {"data/menu.ff", "Full", true, 512},    // no end record: the item's end ends it
        {"data/menu.ff", "appinfo", false, 0},  // names are case-sensitive
        {"data/cut.ff", "AppInfo", true, 3},    // the file ends inside the item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.item);
        Run([&c] {
            Boot(c.archive);
            AppList list;
            // A stale selection, to show that LoadAppList resets it to 0 even when the item is not
            // found.
            list.selected = 5;
            // Starts after Boot, so the log holds what LoadAppList prints and not the start-up
            // output.
            ps2::testing::StdoutCapture log;
            EXPECT_EQ(LoadAppList(&list, c.item), c.found);
            EXPECT_EQ(list.count, c.count);
            EXPECT_EQ(list.selected, 0);
            EXPECT_TRUE(log.Has("read " + std::to_string(c.count) + " apps from " + c.item + "\n"))
                << log.Text();
            if (c.count == 3) {
                EXPECT_EQ(AppName(*list.At(0)), "vandrak");
                EXPECT_EQ(AppPath(*list.At(0)), "cdrom0:\\VANDR\\VANDR.ELF;1");
                EXPECT_EQ(list.At(0)->volume, 80u);
                EXPECT_EQ(list.At(1)->type, kAppVideo);
                EXPECT_EQ(list.At(2)->type, kAppDownload);
                // In menu.ff index 3 is the end record, and in cut.ff it lies past the end of the
                // file; neither counts as an item.
                EXPECT_EQ(list.At(3), nullptr);
                EXPECT_EQ(list.At(-1), nullptr);
            }
            DataGlob::Unmount();
        });
    }
}

TEST_F(AppListTest, SelectingAReturnedIndexKeepsOnlyIndicesOfTheList) {
    Run([] {
        Boot("data/menu.ff");
        AppList list;
        LoadAppList(&list, "AppInfo");
        // With 3 items, 2 is the last index kept. Anything else falls back to item 0 instead of
        // leaving the previous selection: 3 given after 2 selects 0.
        const std::pair<int, int> cases[] = {{0, 0}, {2, 2}, {3, 0}, {7, 0}, {-1, 0}, {65535, 0}};
        for (auto [given, selected] : cases) {
            list.Select(given);
            EXPECT_EQ(list.selected, selected) << given;
        }
        DataGlob::Unmount();
    });
}

// A full field has no NUL, so its length has to come from the field size; otherwise the text would
// run on into the bytes that follow.
TEST(AppRecordText, FieldsWithoutTerminatorEndAtTheFieldsEnd) {
    AppRecord r{};
    memset(r.name, 'n', sizeof r.name);
    memset(r.path, 'p', sizeof r.path);
    r.type = 0x01010101;  // the byte after the path is not a NUL
    EXPECT_EQ(AppName(r).size(), 16u);
    EXPECT_EQ(AppPath(r).size(), 192u);
}

// The catalogue writer's records are the ones the menu reads.
TEST(AppRecordText, MkappinfoWritesTheRecordsTheMenuReads) {
    Bytes out;
    std::vector<mkappinfo::Record> names;
    std::string error;
    // Values come in the order name, path, type, to_inactive, to_gameplay, volume, sector. Comment
    // and blank lines produce no record; two items give three records, because an end record is
    // added.
    ASSERT_TRUE(
        mkappinfo::Compile("# two items\nironvale cdrom0:\\IRONVL\\X.ELF;1 1 60 120 80 7\n\n"
                           "sixteen_bytes_xx movies/t.pss 2 0 0 64 0\n",
                           &out, &names, &error))
        << error;
    ASSERT_EQ(out.size(), 3 * sizeof(AppRecord));
    static_assert(sizeof(AppRecord) == mkappinfo::kRecordSize);
    AppRecord r[3];
    memcpy(r, out.data(), out.size());
    EXPECT_EQ(AppName(r[0]), "ironvale");
    EXPECT_EQ(AppPath(r[0]), "cdrom0:\\IRONVL\\X.ELF;1");
    EXPECT_EQ(r[0].type, 1u);
    EXPECT_EQ(r[0].to_inactive, 60u);
    EXPECT_EQ(r[0].to_gameplay, 120u);
    EXPECT_EQ(r[0].volume, 80u);
    EXPECT_EQ(r[0].sector, 7u);
    EXPECT_EQ(AppName(r[1]), "sixteen_bytes_xx");
    EXPECT_EQ(r[2].type, 0u);  // the end record
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].type, 2u);

    // Type 0, a name or a path too long, a value missing, one too many.
    const std::string bad[] = {"x p 0 0 0 0 0\n", "seventeen_bytes_x p 1 0 0 0 0\n",
                               "x " + std::string(192, 'p') + " 1 0 0 0 0\n", "x p 1 0 0 0\n",
                               "x p 1 0 0 0 0 extra\n"};
    for (const std::string& text : bad) {
        EXPECT_FALSE(mkappinfo::Compile(text, &out, nullptr, &error)) << text;
        EXPECT_EQ(error, "bad record on line 1");
    }
}

// Texts 0, 1, 2 and 5 are the boot values {1, 2, 0, 1}. 3 and 4 are to_inactive and to_gameplay, 6
// and 8 both the volume, 7 the sector, and 9 the index passed in.
TEST(LaunchVector, TenDecimalValuesInVectorOrder) {
    LaunchArgs args;
    AppRecord r = Record("demo", "cdrom0:\\D.ELF;1", kAppDemo, 60, 120, 80, 0);
    args.Build(r, 4, {1, 2, 0, 1});
    const char* want[10] = {"1", "2", "0", "60", "120", "1", "80", "0", "80", "4"};
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(args.text[i], want[i]) << i;

    // The widest values still fit their 16 bytes.
    r = Record("demo", "cdrom0:\\D.ELF;1", kAppDemo, 0xFFFFFFFF, 65535, 0x80000000u, 123456);
    args.Build(r, 13, {65535, 65535, 65535, 65535});
    const char* wide[10] = {"65535", "65535",       "65535",  "-1",          "65535",
                            "65535", "-2147483648", "123456", "-2147483648", "13"};
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(args.text[i], wide[i]) << i;
}

// A path has to start with lower-case cdrom0: and name a file. A ".." part is refused after either
// kind of slash, even with ";1" behind it, and so is a newline in the name.
TEST(LaunchVector, OnlyProgramsOnTheDiscAreLaunched) {
    const std::pair<const char*, bool> cases[] = {
        {"cdrom0:\\VANDR\\VANDR.ELF;1", true},
        {"cdrom0:\\IRON.ELF;1", true},
        {"cdrom0:\\..\\X.ELF;1", false},
        {"cdrom0:\\VANDR\\..;1", false},
        {"cdrom0:\\VANDR/../../X.ELF", false},
        {"host0:/bin/sh", false},
        {"CDROM0:\\X.ELF;1", false},
        {"cdrom0:", false},
        {"", false},
        {"cdrom0:\\A\nB.ELF;1", false},
    };
    for (auto [path, ok] : cases) EXPECT_EQ(SafeLaunchPath(path), ok) << path;
    // The prefix is 8 characters, so 184 more fill all 192 bytes of the path field, while 183
    // leave one for the NUL.
    EXPECT_FALSE(SafeLaunchPath(std::string("cdrom0:\\") + std::string(184, 'A')));  // no room for the NUL
    EXPECT_TRUE(SafeLaunchPath(std::string("cdrom0:\\") + std::string(183, 'A')));
}

// Follows one launch all the way round: from record to vector, from vector through sceDemoStart,
// and from the demo back to the menu.
TEST(LaunchApp, PrintsTheVectorAndHandsItToTheKernel) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  AppRecord r = Record("vandrak", "cdrom0:\\VANDR\\VANDR.ELF;1", kAppDemo, 60, 120, 80, 0);
                  ps2::testing::StdoutCapture log;
                  Exec e = Launch(r, 4, {1, 2, 0, 1});
                  EXPECT_EQ(e.path, "cdrom0:\\VANDR\\VANDR.ELF;1");
                  EXPECT_EQ(e.args, (std::vector<std::string>{"1", "2", "0", "60", "120", "1", "80", "0",
                                                              "80", "4"}));
                  // The log ends with CurApp, Volume and Sector, while the vector holds the same
                  // three as sector, volume, index.
                  EXPECT_EQ(log.Text(),
                            "Launching with:\n"
                            "    str_language = 1\n"
                            "      str_aspect = 2\n"
                            "    str_playmode = 0\n"
                            " str_to_inactive = 60\n"
                            " str_to_gameplay = 120\n"
                            "   str_mediatype = 1\n"
                            "     str_exitwhy = 80\n"
                            "      str_CurApp = 4\n"
                            "      str_Volume = 80\n"
                            "      str_Sector = 0\n"
                            "Launching Filename: cdrom0:\\VANDR\\VANDR.ELF;1\n");

                  // What a demo sees, and what it hands back to the menu.
                  std::vector<std::string> demo = {e.path};
                  // The recorded arguments leave out the program path, which a started program
                  // gets as argv[0], so demo begins with it.
                  demo.insert(demo.end(), e.args.begin(), e.args.end());
                  std::vector<char*> argv;
                  // argv points into the strings of demo, so demo must not change while argv is in
                  // use.
                  for (std::string& s : demo) argv.push_back(s.data());
                  uint16_t language, aspect, playmode, toInactive, toGameplay, mediatype, volume;
                  uint32_t sector;
                  EXPECT_EQ(sceDemoStart(int(argv.size()), argv.data(), &language, &aspect, &playmode,
                                         &toInactive, &toGameplay, &mediatype, &volume, &sector),
                            DEMO_START_OK);
                  EXPECT_EQ(language, 1);
                  EXPECT_EQ(toGameplay, 120);
                  EXPECT_EQ(mediatype, 1);
                  EXPECT_EQ(volume, 80);
                  // The 3 is the exit reason. It comes back as exitwhy in place of the 80 sent at
                  // launch, while CurApp is still the 4 the menu passed.
                  std::vector<std::string> back = ps2::demo::ReturnVector(int(argv.size()), argv.data(), 3);
                  back.insert(back.begin(), ps2::demo::kMenuPath);
                  ASSERT_EQ(back.size(), 12u);
                  EXPECT_EQ(back[2], "1");   // language
                  EXPECT_EQ(back[3], "2");   // aspect
                  EXPECT_EQ(back[4], "0");   // playmode
                  EXPECT_EQ(back[7], "1");   // mediatype
                  EXPECT_EQ(back[10], "3");  // exitwhy
                  EXPECT_EQ(back[11], "4");  // CurApp
              }),
              0);
}

// A refused path does not make LaunchApp return: the menu itself is launched instead, with no
// arguments.
TEST(LaunchApp, ARecordPathOffTheDiscRestartsTheMenu) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  AppRecord r = Record("evil", "cdrom0:\\..\\..\\BOOT.ELF;1", kAppDemo, 60, 120, 80, 0);
                  Exec e;
                  {
                      ps2::testing::StdoutCapture log;
                      e = Launch(r, 2, {});
                  }
                  EXPECT_EQ(e.path, ps2::demo::kMenuPath);
                  EXPECT_TRUE(e.args.empty());

                  // Fills all 192 bytes, with the 8-character prefix and 184 letters. The log
                  // shows the text stopping at the end of the field, and the launch is refused
                  // because no byte is left for the NUL.
                  memset(r.path, 'A', sizeof r.path);  // no terminator
                  memcpy(r.path, "cdrom0:\\", 8);
                  {
                      ps2::testing::StdoutCapture log;
                      e = Launch(r, 2, {});
                      EXPECT_TRUE(log.Has("Launching Filename: cdrom0:\\" + std::string(184, 'A') + "\n"));
                  }
                  EXPECT_EQ(e.path, ps2::demo::kMenuPath);
              }),
              0);
}

}  // namespace

}  // namespace applist_test
