// The save-data downloader against memory cards that are host folders, with
// download files read from archives written by mkglob.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "controlpad.h"
#include "dataglob.h"
#include "downloader.h"
#include "mkglob.h"
#include "mkres.h"
#include "ps2/disc.h"
#include "ps2/kernel.h"
#include "ps2/mc.h"
#include "ps2/multistream.h"
#include "ps2/session.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "soundman.h"
#include "test_support.h"

namespace downloader_test {
namespace {

namespace fs = std::filesystem;
using Bytes = mkglob::Bytes;

// The bytes depend on position and seed. Since 37 is odd, `i * 37` alone would repeat after 256
// bytes; `i >> 7` adds 2 more by then, so a block written twice or at the wrong offset shows up in
// the comparison.
Bytes Pattern(size_t n, unsigned seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 37 + seed * 11 + (i >> 7)) & 0xFF);
    return v;
}

// Reads the file whole and in binary. A file that cannot be opened gives an empty string, so
// comparing with a non-empty pattern also checks that the file exists.
std::string HostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The sound indexes the panel asked for, in order. SetUp clears the list and hooks RecordSfx into
// the panel.
std::vector<int> gSfx;
void RecordSfx(int index) { gSfx.push_back(index); }

// A download as its resource describes it: the record body mkres writes,
// read back by the resource. The directory "-" leaves the "dirname" pair out.
void Fill(Download* d, int id, const std::string& dir, std::vector<std::pair<std::string, uint32_t>> files) {
    std::vector<mkres::DownloadFile> f(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        f[i].name = files[i].first;
        f[i].size = files[i].second;
    }
    mkres::Writer w;
    mkres::Pairs pairs;
    if (dir != "-") pairs.emplace_back("dirname", dir);
    w.Download("dl", pairs, f, false, uint32_t(id));
    const mkres::Bytes& b = w.Out();
    // The writer puts a record header in front of the body, and `Read` takes the body alone, so
    // the stream starts `kHeaderSize` bytes in. The stream views the writer's own buffer, which
    // has to outlive the read.
    MemStream s(b.data() + mkres::kHeaderSize, uint32_t(b.size() - mkres::kHeaderSize));
    d->Read(&s);
}

// The suite shares one disc, and each SetUp names a new card folder on the host. Whether that
// folder exists is up to the test: a missing one is an empty slot, and a marker file in it makes
// the card unformatted. The helpers that the console bodies call are static, so those lambdas need
// not capture the fixture.
class DownloaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disc_ = new ps2::testing::TempDisc;
        disc_->Write("PORTAL/MODULES/IOPRP270.IMG", "i");
        for (const char* m : {"STREAM", "SIO2MAN", "MCMAN", "MCSERV"})
            disc_->Write(std::string("PORTAL/MODULES/") + m + ".IRX", std::string("PS2IRX ") + m + "\n");
        std::string error;
        // The item names end in download id and file index: id 7 has files 0 to 2, id 8 has one,
        // and id 9 has none. Tests have to give `Fill` sizes that fit these items, unless a
        // mismatch is what they are after.
        Bytes menu = mkglob::WriteGlob({{"menu_res__7_0", Pattern(100, 1)},
                                        {"menu_res__7_1", Pattern(2048, 2)},
                                        {"menu_res__7_2", Pattern(3000, 3)},
                                        {"menu_res__8_0", Pattern(100, 4)}},
                                       &error);
        ASSERT_FALSE(menu.empty()) << error;
        disc_->Write("PORTAL/DATA/MENU.FF", menu.data(), menu.size());
        ASSERT_TRUE(disc_->Mount());
    }
    static void TearDownTestSuite() {
        delete disc_;
        disc_ = nullptr;
    }
    void SetUp() override {
        // The counter gives a second SetUp within one test a fresh card too: card0_0, then
        // card0_1. The folder is not created here.
        card_ = disc_->path() / ("card0_" + std::to_string(counter_++));
        ps2::session::Settings s;
        s.card0 = card_.string();
        // Nothing creates this folder, so the second slot stays empty.
        s.card1 = (disc_->path() / "no_card").string();
        ps2::session::SetCurrent(s);
        gSfx.clear();
        Downloader::playSfx = RecordSfx;
    }
    void TearDown() override {
        ps2::session::SetCurrent({});
        gSoundMan = nullptr;
    }

    // Has to run on the console, at the start of a body. The order matters: the reboot drops the
    // modules loaded before, the card modules build on one another from SIO2MAN up, and the card
    // and sound libraries can start only once their modules run. A failed ASSERT leaves this
    // function, not the body that called it.
    static void Boot() {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1"), 1);
        // The reboot goes on in the background; modules can be loaded only after it has finished.
        while (!sceSifSyncIop()) {}
        for (const char* m : {"SIO2MAN", "MCMAN", "MCSERV", "STREAM"}) {
            std::string path = std::string("cdrom0:\\PORTAL\\MODULES\\") + m + ".IRX;1";
            int result = 0;
            ASSERT_GT(sceSifLoadStartModule(path.c_str(), 0, nullptr, &result), 0) << m;
        }
        ASSERT_EQ(sceMcInit(), 0);
        ASSERT_EQ(SOUND_InitIOP(), 0);
        SOUND_ResetStreams();
        // A fatal failure inside the helper returns from the helper alone; the wrapper makes it
        // stop `Boot` as well.
        ASSERT_NO_FATAL_FAILURE(portaltest::StartFastLoad(stack_, sizeof stack_));
        // Gives a non-null pointer and nothing more: there is an int behind it, so code run by
        // these tests must not reach into the sound manager.
        gSoundMan = reinterpret_cast<SoundManager*>(&fake_sound_man_);
        ::testing::internal::CaptureStdout();
        DataGlob::Mount(portaltest::DiscDataPath("data/menu.ff"));
        ::testing::internal::GetCapturedStdout();
    }
    static void Shutdown() {
        ::testing::internal::CaptureStdout();
        // Pairs with the mount in `Boot`. Tests that boot several times in a loop need it at the
        // end of each body.
        DataGlob::Unmount();
        ::testing::internal::GetCapturedStdout();
    }

    // Worker turns, one per frame, until the panel waits for the user (or
    // the frame limit passes); the state it waits in.
    static int RunWorker(Downloader& d, int frames = 2000) {
        // `kNoSpace` and `kNoCard` are left out because the worker goes on polling the card in
        // them; tests that expect those states run their own loops.
        static const std::set<int> kWaiting = {
            Downloader::kIdle,     Downloader::kUnformatted,  Downloader::kCardError, Downloader::kOverwrite,
            Downloader::kComplete, Downloader::kFormatFailed, Downloader::kSaveFailed};
        // The state is looked at before the first turn, so a panel that already waits gets none.
        // When the limit passes, the state returned is whatever the worker had reached, which is
        // why callers compare it.
        for (int i = 0; i < frames && !kWaiting.count(d.state); ++i) {
            d.Turn();
            ps2::testing::WaitVblank();
        }
        return d.state;
    }
    // Start, the frame the starting Cross is skipped on, then Cross.
    static void StartAndConfirm(Downloader& d, Download* dl, EventHandler* item) {
        // The button that opened the panel is still reported as pressed in the same frame. The
        // first Cross must therefore change nothing, and only the second confirms.
        d.Start(dl, item);
        d.Tick(ControlPad::kCross);
        EXPECT_EQ(d.state, Downloader::kAskSize);
        d.Tick(ControlPad::kCross);
        EXPECT_EQ(d.state, Downloader::kCheckCard);
    }
    static void Run(const std::function<void()>& body) { ps2::testing::OnEE(body); }

    fs::path Card() const { return card_; }
    // The marker file is what makes a folder count as an unformatted card. It is also one of the
    // names `SafeCardName` refuses.
    void Unformatted() {
        fs::create_directories(card_);
        std::ofstream(card_ / ".ps2unformatted");
    }

    static inline ps2::testing::TempDisc* disc_ = nullptr;
    static inline int counter_ = 0;
    // The stack handed to the fast loader; stacks of console threads have to be aligned to 16
    // bytes.
    alignas(16) static inline uint8_t stack_[64 * 1024];
    static inline int fake_sound_man_;
    fs::path card_;
};

TEST(DownloadSize, HalfAKilobytePerFileTwoForTheDirectoryAndWholeKilobytes) {
    struct Case {
        std::vector<uint32_t> sizes;
        int kb;
    };
    // File entries are rounded up together, contents file by file. Four empty files need 2 for
    // their entries, 2 for the directory and 0 for contents, so 4; three files need 1.5, rounded
    // up to 2, for their entries.
    const Case cases[] = {
        {{100, 2048, 3000}, 10},  // 2 + 2 + (1 + 2 + 3)
        {{}, 2},
        {{1}, 4},           // 1 + 2 + 1
        {{1024, 1025}, 6},  // 1 + 2 + (1 + 2)
        {{0, 0, 0, 0}, 4},
    };
    for (const Case& c : cases) {
        Download d;
        std::vector<std::pair<std::string, uint32_t>> files;
        for (uint32_t size : c.sizes) files.emplace_back("f" + std::to_string(files.size()), size);
        Fill(&d, 7, "DIR", files);
        EXPECT_EQ(d.CardSpaceNeeded(), c.kb) << c.sizes.size() << " files";
    }
    EXPECT_EQ(Download().CardSpaceNeeded(), 0);  // no descriptor read
}

TEST(CardNames, OnlyOneNameInsideTheSaveFolder) {
    // A name has to be a single path component: both kinds of slash, the dot names, a colon and a
    // wildcard are refused. The longest one allowed has 31 bytes, which leaves room for the
    // terminator in 32. The marker name is refused because a download writing it would turn the
    // card into an unformatted one.
    const std::pair<const char*, bool> cases[] = {
        {"BASLUS-20999VANDR", true},
        {"icon.sys", true},
        {"..", false},
        {".", false},
        {"../BESLES-1", false},
        {"A/B", false},
        {"A\\B", false},
        {"", false},
        {"a:b", false},
        {"x*", false},
        {".ps2unformatted", false},
        {"0123456789012345678901234567890", true},  // 31 bytes
        {"01234567890123456789012345678901", false},
    };
    for (auto [name, ok] : cases) EXPECT_EQ(SafeCardName(name), ok) << name;
}

TEST_F(DownloaderTest, WritesTheFilesOnAFormattedOrUnformattedCard) {
    for (bool unformatted : {false, true}) {
        SCOPED_TRACE(unformatted ? "unformatted" : "formatted");
        // The framework has already called this once; calling it again gives each pass its own
        // card and an empty sound list.
        SetUp();
        if (unformatted)
            Unformatted();
        else
            fs::create_directories(Card());
        Run([] {
            Boot();
            Download dl;
            Fill(&dl, 7, "BASLUS-20999", {{"icon.sys", 100}, {"SAVE0", 2048}, {"SAVE1", 3000}});
            // With `false` the panel has no thread of its own here; `RunWorker` makes the worker's
            // turns by calling `Turn`.
            Downloader d(false);
            EventHandler item("item");
            StartAndConfirm(d, &dl, &item);
            // A formatted card goes straight through to `kComplete`. An unformatted one stops to
            // ask first, and Circle is the answer that agrees to formatting.
            if (RunWorker(d) == Downloader::kUnformatted) {
                d.Tick(ControlPad::kCircle);
                EXPECT_EQ(d.state, Downloader::kFormat);
                RunWorker(d);
                EXPECT_EQ(d.freeKB, Downloader::kFreshCardKB);
            }
            EXPECT_EQ(d.state, Downloader::kComplete);
            EXPECT_EQ(d.Text(), "Save complete.\nPress      to continue.");
            d.Tick(ControlPad::kCross);
            EXPECT_EQ(d.state, Downloader::kIdle);
            EXPECT_EQ(d.download, nullptr);
            // Closing the panel also gives back the file data it had loaded, while the file count
            // stays.
            EXPECT_FALSE(dl.IsLoaded());
            for (int i = 0; i < dl.FileCount(); ++i) EXPECT_EQ(dl.FileData(i), nullptr);
            Shutdown();
        });
        const fs::path dir = Card() / "BASLUS-20999";
        EXPECT_EQ(HostFile(dir / "icon.sys"), Str(Pattern(100, 1)));
        EXPECT_EQ(HostFile(dir / "SAVE0"), Str(Pattern(2048, 2)));
        EXPECT_EQ(HostFile(dir / "SAVE1"), Str(Pattern(3000, 3)));
        // Confirming records 2, agreeing to format records another 2, and closing the panel
        // records 4.
        EXPECT_EQ(gSfx, (std::vector<int>(unformatted ? std::vector<int>{2, 2, 4} : std::vector<int>{2, 4})));
    }
}

TEST_F(DownloaderTest, AnExistingSaveIsReplacedWholeOnlyAfterCircle) {
    const fs::path dir = Card() / "BASLUS-20999";
    fs::create_directories(dir);
    std::ofstream(dir / "SAVE0", std::ios::binary) << std::string(5000, 'o');  // longer than the new file
    // The download does not name this file, so it must survive: replacing a save rewrites the
    // listed files and does not empty the folder.
    std::ofstream(dir / "keep", std::ios::binary) << "mine";
    // Triangle has to come first, since it leaves the old save in place for the Circle pass to
    // replace.
    for (uint16_t answer : {ControlPad::kTriangle, ControlPad::kCircle}) {
        Run([answer] {
            Boot();
            Download dl;
            Fill(&dl, 7, "BASLUS-20999", {{"icon.sys", 100}, {"SAVE0", 2048}});
            Downloader d(false);
            EventHandler item("item");
            StartAndConfirm(d, &dl, &item);
            EXPECT_EQ(RunWorker(d), Downloader::kOverwrite);
            EXPECT_EQ(d.Glyphs().size(), 2u);
            d.Tick(answer);
            EXPECT_EQ(RunWorker(d),
                      answer == ControlPad::kCircle ? Downloader::kComplete : Downloader::kIdle);
            Shutdown();
        });
        if (answer == ControlPad::kTriangle) {
            EXPECT_EQ(HostFile(dir / "SAVE0"), std::string(5000, 'o'));
            EXPECT_FALSE(fs::exists(dir / "icon.sys"));
        }
    }
    EXPECT_EQ(HostFile(dir / "SAVE0"), Str(Pattern(2048, 2)));  // no tail of the old file
    EXPECT_EQ(HostFile(dir / "icon.sys"), Str(Pattern(100, 1)));
    EXPECT_EQ(HostFile(dir / "keep"), "mine");
}

TEST_F(DownloaderTest, CardsThatCannotTakeTheSaveStopBeforeWriting) {
    // The card holds a file that leaves 5 KB free; the download needs 10.
    fs::create_directories(Card());
    std::ofstream(Card() / "big", std::ios::binary) << std::string(7995 * 1024, 'b');
    Run([] {
        Boot();
        Download dl;
        Fill(&dl, 7, "BASLUS-20999", {{"icon.sys", 100}, {"SAVE0", 2048}, {"SAVE1", 3000}});
        Downloader d(false);
        EventHandler item("item");
        StartAndConfirm(d, &dl, &item);
        // `RunWorker` would not stop in `kNoSpace`, hence a loop with its own limit.
        for (int i = 0; i < 200 && d.state != Downloader::kNoSpace; ++i) {
            d.Turn();
            ps2::testing::WaitVblank();
        }
        ASSERT_EQ(d.state, Downloader::kNoSpace);
        EXPECT_NE(d.Text().find("at least 10KB available"), std::string::npos) << d.Text();
        for (int i = 0; i < 50; ++i) {  // the card is polled, nothing written
            d.Turn();
            ps2::testing::WaitVblank();
        }
        EXPECT_EQ(d.state, Downloader::kNoSpace);
        d.Tick(ControlPad::kCross);
        EXPECT_EQ(d.state, Downloader::kIdle);
        Shutdown();
    });
    EXPECT_FALSE(fs::exists(Card() / "BASLUS-20999"));
}

TEST_F(DownloaderTest, NoCardIsPolledUntilTheUserCancels) {
    // card_ is never created: the slot is empty.
    Run([] {
        Boot();
        Download dl;
        Fill(&dl, 7, "BASLUS-20999", {{"icon.sys", 100}});
        Downloader d(false);
        EventHandler item("item");
        StartAndConfirm(d, &dl, &item);
        for (int i = 0; i < 300; ++i) {
            d.Turn();
            ps2::testing::WaitVblank();
        }
        EXPECT_EQ(d.state, Downloader::kNoCard);
        // The count stays at 3 although polling goes on for the rest of the 300 frames.
        EXPECT_EQ(d.retries, 3);
        EXPECT_EQ(d.Glyphs().size(), 1u);
        d.Tick(ControlPad::kCross);  // not an answer here
        EXPECT_EQ(d.state, Downloader::kNoCard);
        d.Tick(ControlPad::kTriangle);
        EXPECT_EQ(d.state, Downloader::kIdle);

        // The next download starts cleanly after the abandoned poll.
        StartAndConfirm(d, &dl, &item);
        for (int i = 0; i < 300; ++i) {
            d.Turn();
            ps2::testing::WaitVblank();
        }
        EXPECT_EQ(d.state, Downloader::kNoCard);
        Shutdown();
    });
    // Confirm, cancel, confirm again; the Cross that was no answer made no sound.
    EXPECT_EQ(gSfx, (std::vector<int>{2, 4, 2}));
}

TEST_F(DownloaderTest, BadDownloadsFailWithoutTouchingTheCard) {
    // A neighbouring save, so that a path stepping out of the download's folder would have
    // somewhere to land.
    fs::create_directories(Card() / "OTHERGAME");
    struct Case {
        const char* what;
        int id;
        std::string dir;
        std::vector<std::pair<std::string, uint32_t>> files;
    };
    // In the last two rows the archive is at odds with the record: id 9 has no items, and the item
    // of id 8 holds 100 bytes where 5000 are claimed.
    const Case cases[] = {
        {"directory steps out", 7, "../OTHERGAME", {{"icon.sys", 100}}},
        {"no directory", 7, "-", {{"icon.sys", 100}}},
        {"empty directory", 7, "", {{"icon.sys", 100}}},
        {"file steps out", 7, "BASLUS-20999", {{"../OTHERGAME/x", 100}}},
        {"file item missing", 9, "BASLUS-20999", {{"icon.sys", 100}}},
        {"file longer than its item", 8, "BASLUS-20999", {{"icon.sys", 5000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run([&c] {
            Boot();
            Download dl;
            Fill(&dl, c.id, c.dir, c.files);
            Downloader d(false);
            EventHandler item("item");
            StartAndConfirm(d, &dl, &item);
            EXPECT_EQ(RunWorker(d), Downloader::kSaveFailed);
            EXPECT_EQ(d.Text(), "Save failed!\nPress      to continue.");
            d.Tick(ControlPad::kCross);
            EXPECT_EQ(d.state, Downloader::kIdle);
            Shutdown();
        });
    }
    // Holds for the rows with a good directory name too, so the files have to be checked before
    // the directory is made.
    EXPECT_FALSE(fs::exists(Card() / "BASLUS-20999"));
    EXPECT_TRUE(fs::is_empty(Card() / "OTHERGAME"));
}

TEST_F(DownloaderTest, TriangleOnTheFirstScreenLeavesTheCardAlone) {
    fs::create_directories(Card());
    Run([] {
        Boot();
        Download dl;
        Fill(&dl, 7, "BASLUS-20999", {{"icon.sys", 100}, {"SAVE0", 2048}, {"SAVE1", 3000}});
        Downloader d(false);
        EventHandler item("item");
        d.Start(&dl, &item);
        EXPECT_EQ(
            d.Text(),
            "At least 10KB is needed to save\nthis download.\nPress      to continue or      to cancel.");
        d.Tick(ControlPad::kTriangle);  // the frame of the start: skipped
        EXPECT_EQ(d.state, Downloader::kAskSize);
        EXPECT_FLOAT_EQ(d.alpha, 0.1f);
        d.Tick(ControlPad::kTriangle);
        EXPECT_EQ(d.state, Downloader::kIdle);
        EXPECT_EQ(d.download, nullptr);
        // The fade runs on in `Tick` after the panel has closed, and worker turns in the idle
        // state must do nothing. Thirty frames are enough to bring alpha to exactly 0.
        for (int i = 0; i < 30; ++i) {
            d.Turn();
            d.Tick(uint16_t(0));
        }
        EXPECT_EQ(d.alpha, 0.0f);
        EXPECT_TRUE(d.Glyphs().empty());
        int cmd = 0, result = 0;
        // The idle code means that no card command is pending or waiting to be collected.
        EXPECT_EQ(sceMcSync(sceMcSyncNoWait, &cmd, &result), sceMcExecIdle);
        Shutdown();
    });
    EXPECT_TRUE(fs::is_empty(Card()));
    EXPECT_EQ(gSfx, (std::vector<int>{4}));
}

TEST_F(DownloaderTest, TheWorkerThreadRunsOnlyBetweenStartAndTheClose) {
    fs::create_directories(Card());
    ps2::ConsoleOptions opt;
    // With the main thread at the worker's priority neither preempts the other, and rotating that
    // queue lets the worker run.
    opt.main_priority = Downloader::kPriority;
    ASSERT_EQ(ps2::testing::RunOnEE(
                  [] {
                      Boot();
                      Download dl;
                      Fill(&dl, 7, "BASLUS-20999", {{"icon.sys", 100}, {"SAVE0", 2048}, {"SAVE1", 3000}});
                      // Built with its worker thread, unlike in the other tests, so nothing here
                      // calls `Turn`.
                      Downloader d;
                      EventHandler item("item");
                      // The scheduler's frame: the queue rotates, then the panel ticks.
                      auto frame = [&d](uint16_t pressed) {
                          RotateThreadReadyQueue(Downloader::kPriority);
                          d.Tick(pressed);
                          ps2::testing::WaitVblank();
                      };
                      // Setting the state by hand is the probe: a running worker would leave
                      // `kCheckCard` within the ten frames.
                      d.state = Downloader::kCheckCard;  // a suspended worker does not act on it
                      for (int i = 0; i < 10; ++i) frame(0);
                      EXPECT_EQ(d.state, Downloader::kCheckCard);
                      d.state = Downloader::kIdle;

                      d.Start(&dl, &item);
                      frame(ControlPad::kCross);
                      frame(ControlPad::kCross);
                      for (int i = 0; i < 2000 && d.state != Downloader::kComplete; ++i) frame(0);
                      EXPECT_EQ(d.state, Downloader::kComplete);
                      frame(ControlPad::kCross);
                      EXPECT_EQ(d.state, Downloader::kIdle);

                      d.state = Downloader::kCheckCard;  // suspended again
                      for (int i = 0; i < 10; ++i) frame(0);
                      EXPECT_EQ(d.state, Downloader::kCheckCard);
                      // Puts back the idle state before the panel is destroyed.
                      d.state = Downloader::kIdle;
                      Shutdown();
                  },
                  opt),
              0);
    EXPECT_EQ(HostFile(Card() / "BASLUS-20999" / "SAVE1"), Str(Pattern(3000, 3)));
}

}  // namespace

}  // namespace downloader_test
