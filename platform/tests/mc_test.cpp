// Memory cards: libmc over MCMAN and MCSERV on host card folders.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ps2/mc.h"
#include "ps2/session.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"

namespace {

namespace fs = std::filesystem;

// Waits for the command just started; its result.
int Done(int started) {
    // A command that fails to start is recorded here but does not stop the test. The result starts
    // at 99, a value that none of the exact comparisons below expects, so a sync that leaves it
    // unwritten fails the caller's check too.
    EXPECT_EQ(started, 0);
    int cmd = -1, result = 99;
    EXPECT_EQ(sceMcSync(sceMcSyncWait, &cmd, &result), sceMcExecFinish);
    return result;
}

std::string Name(const sceMcTblGetDir& e) { return reinterpret_cast<const char*>(e.EntryName); }

using ps2::testing::ReadFile;

// Each test gets an empty folder of its own as the card in port 0, set before any console run
// starts. Tests may put host files into card0_ first, and these are then on the card when the
// modules look at it.
class Mc : public ps2::testing::ModuleDisc {
protected:
    void SetUp() override {
        // GoogleTest builds a new fixture object for each test, so the number has to come from a
        // static counter. A plain member would be 0 every time and every test would use the same
        // folder.
        card0_ = root_ / ("card0_" + std::to_string(counter_++));
        fs::create_directories(card0_);
        ps2::session::Settings s;
        s.card0 = card0_.string();
        // No test creates this folder, which is what makes port 1 an empty slot.
        s.card1 = (root_ / "no_such_card").string();
        ps2::session::SetCurrent(s);
    }
    void TearDown() override {
        // The settings go back to the defaults before the folder is removed, so the session never
        // names a card folder that is already gone.
        ps2::session::SetCurrent({});
        fs::remove_all(card0_);
    }
    // To be called inside RunOnEE before any card command. The ASSERTs return from this function
    // only, so after a failure here the calling test body still runs on.
    static void StartCards() {
        ASSERT_EQ(Load({"SIO2MAN", "MCMAN", "MCSERV"}), "RRR");
        ASSERT_EQ(sceMcInit(), 0);
    }
    // Asks the console side for the free clusters, which makes this a command like any other: it
    // must not be called while another one is pending, and it takes virtual time. The first look
    // at a card gives sceMcResChangedCard and later ones sceMcResSucceed; the comparison lets both
    // pass.
    int Free() {
        int type = -1, free = -1, format = -1;
        EXPECT_GE(Done(sceMcGetInfo(0, 0, &type, &free, &format)), sceMcResChangedCard);
        return free;
    }
    fs::path card0_;
    static inline int counter_ = 0;
};

// Three console runs: the load order of the modules, initialisation without the server module, and
// the life of a single command from start to its one result.
TEST_F(Mc, ModulesAndCommandsOneAtATime) {
    // MCSERV needs MCMAN, which needs SIO2MAN.
    ps2::testing::RunOnEE([] {
        // One letter comes back per module. The first MCSERV and MCMAN come before the module they
        // need and give N; once SIO2MAN is in, the same two load and give R.
        EXPECT_EQ(Load({"MCSERV", "MCMAN", "SIO2MAN", "MCMAN", "MCSERV"}), "NNRRR");
    });
    ps2::ConsoleOptions opt;
    // Without MCSERV, sceMcInit waits and does not come back. One second of virtual time ends the
    // run, and RunOnEE reports that as -1.
    opt.time_limit = ps2::kEeCyclesPerSecond;
    EXPECT_EQ(ps2::testing::RunOnEE(
                  [] {
                      EXPECT_EQ(sceMcGetInfo(0, 0, nullptr, nullptr, nullptr), -1);  // not initialised
                      Load({"SIO2MAN", "MCMAN"});
                      sceMcInit();
                      ADD_FAILURE() << "sceMcInit returned without MCSERV";
                  },
                  opt),
              -1);
    ps2::testing::RunOnEE([] {
        StartCards();
        EXPECT_EQ(sceMcSync(sceMcSyncNoWait, nullptr, nullptr), sceMcExecIdle);
        // The -1 values mark outputs that nothing has written yet; the check after the start
        // relies on them.
        int type = -1, free = -1, format = -1;
        ps2::Tick t0 = ps2::Now();
        ASSERT_EQ(sceMcGetInfo(0, 0, &type, &free, &format), 0);
        // The second command names the empty port, but it is refused at the start because one
        // command is pending, whichever port it is for.
        EXPECT_EQ(sceMcGetInfo(1, 0, nullptr, nullptr, nullptr), -1);  // busy
        EXPECT_EQ(type, -1);  // outputs only once the command is done
        int cmd = 0, result = 0, polls = 0;
        while (sceMcSync(sceMcSyncNoWait, &cmd, &result) == sceMcExecRun) ++polls;
        EXPECT_GT(polls, 0);
        // The finish is seen exactly 2600 microseconds after the start, so the polls must not push
        // the end of the command later. A change to the cost of a poll or of this command shows
        // here.
        EXPECT_EQ(ps2::Now() - t0, ps2::MicrosToTicks(2600));
        EXPECT_EQ(cmd, sceMcFuncNoCardInfo);
        EXPECT_EQ(result, sceMcResChangedCard);  // a card not seen before, formatted
        EXPECT_EQ(type, sceMcTypePS2);
        EXPECT_EQ(free, 8000);
        EXPECT_EQ(format, 1);
        // The loop above has already collected the result. With nothing pending, even the waiting
        // form returns at once, with idle and not with finish.
        EXPECT_EQ(sceMcSync(sceMcSyncWait, &cmd, &result), sceMcExecIdle);            // given once
        EXPECT_EQ(Done(sceMcGetInfo(0, 0, &type, &free, &format)), sceMcResSucceed);  // the same card
    });
}

// Operations in order on an unformatted card in port 0 (port 1 is empty),
// with their results, the card's free clusters after each and the virtual
// time each took; a second run gives the same.
TEST_F(Mc, OperationsAndTheirResults) {
    // This marker file makes the card folder count as unformatted, so the rows before "format" get
    // sceMcResNoFormat.
    ps2::testing::ModuleDisc::Write(card0_ / ".ps2unformatted", "");
    ps2::testing::ModuleDisc::Write(card0_ / "OLD" / "junk", std::string(5000, 'j'));
    // A target outside the card that really exists on the host. From the card's save directory,
    // "../../outside/secret" would climb to the card folder, then to root_, and reach this file if
    // the path were handed to the host as it is.
    fs::create_directories(root_ / "outside");
    ps2::testing::ModuleDisc::Write(root_ / "outside" / "secret", "s");
    const std::string dir = "/BESLES-12345vandr";
    // Static, because the table's lambdas without captures use these buffers and because the
    // commands fill them after the starting call has returned.
    static char data[3000], back[5000];
    // i * 7 alone repeats every 256 bytes. Adding i >> 8 shifts each block by one: data[0] is 0
    // and data[256] is 1.
    for (int i = 0; i < 3000; ++i) data[i] = char(i * 7 + (i >> 8));
    static int type, free_clusters, format;

    // One row of the script. The command sits in a function so that it starts only when its row is
    // reached; rows depend on the state the earlier ones left, such as the current directory, the
    // open descriptor 0 and its position.
    struct Case {
        const char* what;
        std::function<int()> start;
        int result;
        int free;  // after the operation; -1: not checked (the card cannot say)
    };
    // The free counts are in 1 KB clusters, and a directory holds two entries per cluster, "." and
    // ".." included. The first mkdir takes one cluster for itself and one for the root's third
    // entry: 8000 to 7998. The 31-byte directory fits as the root's fourth entry and takes only
    // its own: 7997. Creating save.dat gives its directory a second cluster, 3000 bytes take three
    // more (7994), and truncating gives those back (7997). A row put in between shifts every count
    // after it.
    const std::vector<Case> cases = {
        {"info, empty slot", [] { return sceMcGetInfo(1, 0, &type, &free_clusters, &format); },
         sceMcResNoCard, -1},
        {"open, empty slot", [] { return sceMcOpen(1, 0, "/x", SCE_MC_RDONLY); }, sceMcResNoCard, -1},
        {"info, unformatted", [] { return sceMcGetInfo(0, 0, &type, &free_clusters, &format); },
         sceMcResNoFormat, -1},
        {"mkdir, unformatted", [&] { return sceMcMkdir(0, 0, dir.c_str()); }, sceMcResNoFormat, -1},
        {"getdir, unformatted", [] { return sceMcGetDir(0, 0, "/*", 0, 8, nullptr); }, sceMcResNoFormat, -1},
        {"format", [] { return sceMcFormat(0, 0); }, 0, 8000},
        {"mkdir", [&] { return sceMcMkdir(0, 0, dir.c_str()); }, 0, 7998},
        {"mkdir, exists", [&] { return sceMcMkdir(0, 0, dir.c_str()); }, sceMcResNoEntry, 7998},
        {"mkdir, no parent", [] { return sceMcMkdir(0, 0, "/NOPE/SUB"); }, sceMcResNoEntry, 7998},
        {"mkdir, 32 bytes", [] { return sceMcMkdir(0, 0, "/ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"); },
         sceMcResNoEntry, 7998},
        {"mkdir, 31 bytes", [] { return sceMcMkdir(0, 0, "/ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"); }, 0, 7997},
        {"mkdir, wildcard", [] { return sceMcMkdir(0, 0, "/A*B"); }, sceMcResNoEntry, 7997},
        {"mkdir, control byte", [] { return sceMcMkdir(0, 0, "/A\tB"); }, sceMcResNoEntry, 7997},
        {"mkdir, above the root", [] { return sceMcMkdir(0, 0, "/../ESCAPED"); }, sceMcResNoEntry, 7997},
        {"mkdir, reserved", [] { return sceMcMkdir(0, 0, "/.ps2x"); }, sceMcResNoEntry, 7997},
        {"delete, 31-byte dir", [] { return sceMcDelete(0, 0, "/ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"); }, 0,
         7998},
        {"chdir", [&] { return sceMcChdir(0, 0, dir.c_str(), nullptr); }, 0, 7998},
        {"chdir, missing", [] { return sceMcChdir(0, 0, "/NOPE", nullptr); }, sceMcResNoEntry, 7998},
        {"open, missing", [] { return sceMcOpen(0, 0, "save.dat", SCE_MC_RDONLY); }, sceMcResNoEntry, 7998},
        {"open, create", [] { return sceMcOpen(0, 0, "save.dat", SCE_MC_CREAT | SCE_MC_WRONLY); }, 0, 7997},
        {"write 3000", [] { return sceMcWrite(0, data, 3000); }, 3000, 7994},
        {"seek end", [] { return sceMcSeek(0, 0, 2); }, 3000, 7994},
        {"seek 1000", [] { return sceMcSeek(0, 1000, 0); }, 1000, 7994},
        {"seek before start", [] { return sceMcSeek(0, -1001, 1); }, sceMcResDeniedPermit, 7994},
        {"write 10 at 1000", [] { return sceMcWrite(0, "0123456789", 10); }, 10, 7994},
        {"read, write-only", [] { return sceMcRead(0, back, 10); }, sceMcResDeniedPermit, 7994},
        {"close", [] { return sceMcClose(0); }, 0, 7994},
        {"close again", [] { return sceMcClose(0); }, sceMcResNoEntry, 7994},
        {"open, read", [] { return sceMcOpen(0, 0, "save.dat", SCE_MC_RDONLY); }, 0, 7994},
        {"read 5000", [] { return sceMcRead(0, back, 5000); }, 3000, 7994},
        {"read at end", [] { return sceMcRead(0, back, 10); }, 0, 7994},
        {"write, read-only", [] { return sceMcWrite(0, data, 10); }, sceMcResDeniedPermit, 7994},
        {"delete, open file", [&] { return sceMcDelete(0, 0, "save.dat"); }, sceMcResDeniedPermit, 7994},
        {"close", [] { return sceMcClose(0); }, 0, 7994},
        {"open, escape", [] { return sceMcOpen(0, 0, "../../outside/secret", SCE_MC_RDONLY); },
         sceMcResNoEntry, 7994},
        {"open, link out", [] { return sceMcOpen(0, 0, "/LINK/secret", SCE_MC_RDONLY); }, sceMcResNoEntry,
         7994},
        {"open, directory", [&] { return sceMcOpen(0, 0, dir.c_str(), SCE_MC_RDONLY); }, sceMcResDeniedPermit,
         7994},
        {"open, truncate", [] { return sceMcOpen(0, 0, "save.dat", SCE_MC_RDWR | SCE_MC_TRUNC); }, 0, 7997},
        {"write 2048", [] { return sceMcWrite(0, data, 2048); }, 2048, 7995},
        {"close", [] { return sceMcClose(0); }, 0, 7995},
        {"open, create 2", [] { return sceMcOpen(0, 0, "icon.sys", SCE_MC_CREAT | SCE_MC_WRONLY); }, 0, 7995},
        {"close", [] { return sceMcClose(0); }, 0, 7995},
        {"delete, not empty", [&] { return sceMcDelete(0, 0, dir.c_str()); }, sceMcResNotEmpty, 7995},
        {"delete", [] { return sceMcDelete(0, 0, "icon.sys"); }, 0, 7995},
        {"delete, missing", [] { return sceMcDelete(0, 0, "icon.sys"); }, sceMcResNoEntry, 7995},
        {"delete, dot-dot path", [] { return sceMcDelete(0, 0, "../BESLES-12345vandr/save.dat"); }, 0, 7998},
        {"delete, dir", [&] { return sceMcDelete(0, 0, dir.c_str()); }, 0, 8000},
        {"chdir, root", [] { return sceMcChdir(0, 0, "/", nullptr); }, 0, 8000},
    };
    // Plays the whole table in a fresh console run and returns the virtual time at the end of each
    // operation. These are absolute times, so two runs compare equal only if the setup and the
    // free space queries cost the same in both as well.
    auto play = [&] {
        std::vector<ps2::Tick> times;
        ps2::testing::RunOnEE([&] {
            StartCards();
            fs::create_directory_symlink(root_ / "outside", card0_ / "LINK");  // after the format
            for (const Case& c : cases) {
                if (std::string(c.what) == "format") {
                    EXPECT_EQ(Done(c.start()), c.result) << c.what;
                    // The format must have removed the earlier link, or this call would throw
                    // because the name exists. The link is needed again for the "open, link out"
                    // row.
                    fs::create_directory_symlink(root_ / "outside", card0_ / "LINK");
                    times.push_back(ps2::Now());
                    continue;
                }
                EXPECT_EQ(Done(c.start()), c.result) << c.what;
                // Taken before Free(), which is a command itself and would move the clock on.
                times.push_back(ps2::Now());
                if (c.free >= 0) {
                    EXPECT_EQ(Free(), c.free) << c.what;
                }
            }
        });
        // Removes the link, not its target. Left in place, it would make the link creation at the
        // start of the next run throw.
        fs::remove(card0_ / "LINK");
        return times;
    };
    std::vector<ps2::Tick> first = play();
    // The card held a link to this folder while it was formatted, so the file survives only if the
    // format removes the link without following it.
    EXPECT_TRUE(fs::exists(root_ / "outside" / "secret"));
    // "/../ESCAPED" taken as a host path from the card folder would have made this directory.
    EXPECT_FALSE(fs::exists(root_ / "ESCAPED"));
    EXPECT_FALSE(fs::exists(card0_ / "OLD"));  // formatted away
    // The first run leaves the card formatted, so the marker is put back to give the second run
    // the same start.
    ps2::testing::ModuleDisc::Write(card0_ / ".ps2unformatted", "");
    EXPECT_EQ(play(), first);
}

// Directory listings: wildcards, continuation, records.
TEST_F(Mc, DirectoryRecords) {
    ps2::testing::RunOnEE([this] {
        StartCards();
        ASSERT_EQ(Done(sceMcMkdir(0, 0, "/SAVE1")), 0);
        ASSERT_EQ(Done(sceMcMkdir(0, 0, "/SAVE2")), 0);
        ASSERT_EQ(Done(sceMcMkdir(0, 0, "/OTHER")), 0);
        // Compared below with the seconds field of a.bin's record, so the write and the time
        // stored for it must fall in the same second.
        uint64_t written = 0;  // second of the console's clock when a.bin was written
        for (const char* f : {"/SAVE1/a.bin", "/SAVE1/b.bin", "/SAVE1/ab.ico"}) {
            int fd = Done(sceMcOpen(0, 0, f, SCE_MC_CREAT | SCE_MC_WRONLY));
            ASSERT_GE(fd, 0);
            ASSERT_EQ(Done(sceMcWrite(fd, f, int(strlen(f)))), int(strlen(f)));
            if (!written) written = ps2::Now() / ps2::kEeCyclesPerSecond;
            ASSERT_EQ(Done(sceMcClose(fd)), 0);
        }
        ps2::testing::ModuleDisc::Write(card0_ / "SAVE1" / "a name far too long for any memory card", "x");
        ps2::testing::ModuleDisc::Write(card0_ / "SAVE1" / ".ps2tmp-a.bin", "x");

        sceMcTblGetDir t[8] = {};
        auto names = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += Name(t[i]) + " ";
            return s;
        };
        struct Listing {
            const char* pattern;
            int max;
            int count;
            const char* names;
        };
        // Entries come sorted by name, and "." and ".." are listed only where the pattern matches
        // them. A pattern without wildcards gives the entry itself, not what is in it. A name that
        // matches nothing in an existing directory is an empty listing, while a missing directory
        // on the way is an error.
        const Listing listings[] = {
            {"/*", 8, 5, ". .. OTHER SAVE1 SAVE2 "},
            {"/SAVE*", 8, 2, "SAVE1 SAVE2 "},
            {"/SAVE?", 1, 1, "SAVE1 "},
            {"/SAVE1", 8, 1, "SAVE1 "},
            {"/SAVE1/*", 8, 5, ". .. a.bin ab.ico b.bin "},
            {"/SAVE1/?.bin", 8, 2, "a.bin b.bin "},
            {"/SAVE1/a*", 8, 2, "a.bin ab.ico "},
            {"/SAVE1/*.ico", 8, 1, "ab.ico "},
            {"/SAVE3", 8, 0, ""},
            {"/SAVE3/*", 8, sceMcResNoEntry, ""},
        };
        for (const Listing& l : listings) {
            // Cleared for each row, so records left by the previous pattern cannot pass for new
            // ones.
            memset(t, 0, sizeof t);
            int n = Done(sceMcGetDir(0, 0, l.pattern, 0, l.max, t));
            EXPECT_EQ(n, l.count) << l.pattern;
            // A negative count is an error code; it is taken as 0 here so that no record is read.
            EXPECT_EQ(names(std::max(n, 0)), l.names) << l.pattern;
        }
        // A listing continues where the last call stopped.
        EXPECT_EQ(Done(sceMcGetDir(0, 0, "/SAVE1/*", 0, 2, t)), 2);
        // The fourth argument is 1 here, which continues the listing. The first call took "." and
        // "..", this one takes a.bin and ab.ico, the next finds only b.bin, and the last gives 0
        // because nothing is left.
        EXPECT_EQ(Done(sceMcGetDir(0, 0, "", 1, 2, t)), 2);
        EXPECT_EQ(names(2), "a.bin ab.ico ");
        EXPECT_EQ(Done(sceMcGetDir(0, 0, "", 1, 8, t)), 1);
        EXPECT_EQ(Done(sceMcGetDir(0, 0, "", 1, 8, t)), 0);

        // Records: sizes, attributes and the console's time of the write.
        ASSERT_EQ(Done(sceMcGetDir(0, 0, "/SAVE1/*", 0, 8, t)), 5);
        // By the sorted order t[0] is "." and t[2] is a.bin. Directories and files carry different
        // attribute words, and a directory's size is its number of entries.
        EXPECT_EQ(t[0].AttrFile, 0x8427);
        EXPECT_EQ(t[0].FileSizeByte, 5u);  // ".", "..", three files
        EXPECT_EQ(t[2].AttrFile, 0x8497);
        EXPECT_EQ(t[2].FileSizeByte, strlen("/SAVE1/a.bin"));
        // The console's clock starts at midnight on 1 January 2003, so only the seconds vary. The
        // check holds as long as the write comes within the first minute of the run.
        EXPECT_EQ(t[2]._Modify.Year, 2003);
        EXPECT_EQ(t[2]._Modify.Month, 1);
        EXPECT_EQ(t[2]._Modify.Day, 1);
        EXPECT_EQ(t[2]._Modify.Hour, 0);
        EXPECT_EQ(t[2]._Modify.Min, 0);
        EXPECT_EQ(t[2]._Modify.Sec, written);
    });
}

// A card too full for a write, and a host write that fails: the file keeps
// its last whole contents and no partial file shows.
TEST_F(Mc, FailedWritesLeaveWholeFiles) {
    // 7990 KB on the card already (a sparse host file).
    {
        std::ofstream big(card0_ / "BIG", std::ios::binary);
        // Seeking to the last byte and writing just that one gives a file of 8,181,760 bytes that
        // takes hardly any room on the host.
        big.seekp(7990 * 1024 - 1);
        big.put('\0');
    }
    ps2::testing::ModuleDisc::Write(card0_ / "keep.dat", std::string(100, 'k'));
    ps2::testing::RunOnEE([this] {
        StartCards();
        // This leaves 8 clusters, and all the numbers below count down from there.
        EXPECT_EQ(Free(), 8000 - 7990 - 1 - 1);  // BIG, keep.dat, the root's second cluster
        static char data[16 * 1024];
        memset(data, 'n', sizeof data);
        int fd = Done(sceMcOpen(0, 0, "/keep.dat", SCE_MC_RDWR));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(Done(sceMcSeek(fd, 0, 2)), 100);
        // 100 + 9216 bytes need 10 clusters, 9 more than the file has, and only 8 are free. The
        // write is refused whole and the position stays at 100, where the next write goes on.
        EXPECT_EQ(Done(sceMcWrite(fd, data, 9 * 1024)), sceMcResFullDevice);
        EXPECT_EQ(ReadFile(card0_ / "keep.dat"), std::string(100, 'k'));
        // 8 KB more fits exactly, and counts at once; the host file stays as
        // it was until the close.
        EXPECT_EQ(Done(sceMcWrite(fd, data, 8 * 1024 - 100)), 8 * 1024 - 100);
        EXPECT_EQ(ReadFile(card0_ / "keep.dat"), std::string(100, 'k'));
        // The file now has 8192 bytes in 8 clusters, one of which it had before, so 7 of the 8
        // free ones are used.
        EXPECT_EQ(Free(), 1);
        EXPECT_EQ(Done(sceMcMkdir(0, 0, "/NEW")), sceMcResFullDevice);  // a cluster, and one for the root
        int fd2 = Done(sceMcOpen(0, 0, "/new.dat", SCE_MC_CREAT | SCE_MC_WRONLY));  // its entry fits
        ASSERT_GE(fd2, 0);
        // ".", "..", BIG and keep.dat fill the root's two clusters. The fifth entry opens a third
        // one, the last that was free, so even a single byte of contents is refused next.
        EXPECT_EQ(Free(), 0);
        EXPECT_EQ(Done(sceMcWrite(fd2, data, 1)), sceMcResFullDevice);
        EXPECT_EQ(Done(sceMcClose(fd2)), 0);
        EXPECT_EQ(ReadFile(card0_ / "new.dat"), "");
        EXPECT_EQ(Done(sceMcDelete(0, 0, "/new.dat")), 0);
        EXPECT_EQ(Done(sceMcClose(fd)), 0);
        const std::string whole = std::string(100, 'k') + std::string(8 * 1024 - 100, 'n');
        EXPECT_EQ(ReadFile(card0_ / "keep.dat"), whole);
        // Deleting new.dat has given the root's third cluster back; closing keep.dat changes
        // nothing, as its growth was counted at the write.
        EXPECT_EQ(Free(), 1);

        // The host refuses files above 4 KB while the close stores 12 KB:
        // the close fails, the file is as before and the descriptor is free.
        fd = Done(sceMcOpen(0, 0, "/keep.dat", SCE_MC_RDWR));
        ASSERT_GE(fd, 0);
        // Makes room on the card, so the write below succeeds and the later failure can come only
        // from the host's limit.
        ASSERT_EQ(Done(sceMcDelete(0, 0, "/BIG")), 0);
        EXPECT_EQ(Done(sceMcWrite(fd, data, 12 * 1024)), 12 * 1024);
        rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit is lowered. The hard one stays, so the old value can be put back
        // without privileges.
        small.rlim_cur = 4096;
        // Going over the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored the host write fails with an error, which the close can then report.
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        int cmd, result;
        ASSERT_EQ(sceMcClose(fd), 0);
        // The sync is written out so that the result is compared only after the limit is lifted:
        // the limit is for the whole process, including a report that the test writes to a file.
        sceMcSync(sceMcSyncWait, &cmd, &result);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, SIG_DFL);
        EXPECT_EQ(result, sceMcResFullDevice);
        EXPECT_EQ(ReadFile(card0_ / "keep.dat"), whole);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(card0_)) left.push_back(e.path().filename().string());
        // The failed close has also removed whatever it had begun to store; BIG and new.dat were
        // deleted above.
        EXPECT_EQ(left, std::vector<std::string>{"keep.dat"});
        EXPECT_EQ(Done(sceMcClose(fd)), sceMcResNoEntry);
    });
}

// A save rewritten with a longer one: the card holds the old file whole
// until the close completes, and the new one whole from then on. A reader
// opened before keeps the old contents; no temporary ever shows; those that
// a stopped host left are gone once the card is first seen.
TEST_F(Mc, RewrittenFilesAreReplacedWholeAtTheClose) {
    const std::string old_save(3000, 'o');
    std::string new_save(7000, '\0');
    // The pattern repeats every 26 bytes and 2000 is not a multiple of 26, so a 2000-byte piece
    // stored in the wrong place shows in the comparison.
    for (size_t i = 0; i < new_save.size(); ++i) new_save[i] = char('a' + i % 26);
    ps2::testing::ModuleDisc::Write(card0_ / "SAVE" / "DATA", old_save);
    ps2::testing::ModuleDisc::Write(card0_ / "SAVE" / ".ps2tmp-DATA", "left by a host stop");
    ps2::testing::ModuleDisc::Write(card0_ / ".ps2tmp-ICON", "left by a host stop");
    ps2::testing::ModuleDisc::Write(card0_ / ".ps2other", "the platform's, kept");
    ps2::testing::RunOnEE([&] {
        StartCards();
        const int base = 8000 - 1 - 2;  // the root's second cluster, SAVE's two
        // 3000 bytes take 3 clusters. This call is also the first command to look at the card, so
        // it has to come before the checks that the old temporaries are gone.
        EXPECT_EQ(Free(), base - 3);
        EXPECT_FALSE(fs::exists(card0_ / "SAVE" / ".ps2tmp-DATA"));
        EXPECT_FALSE(fs::exists(card0_ / ".ps2tmp-ICON"));
        EXPECT_TRUE(fs::exists(card0_ / ".ps2other"));

        // Opened before the rewrite starts; it is read again after the close to show that it still
        // has the old contents.
        int reader = Done(sceMcOpen(0, 0, "/SAVE/DATA", SCE_MC_RDONLY));
        ASSERT_GE(reader, 0);
        int fd = Done(sceMcOpen(0, 0, "/SAVE/DATA", SCE_MC_CREAT | SCE_MC_WRONLY | SCE_MC_TRUNC));
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ReadFile(card0_ / "SAVE" / "DATA"), old_save);
        EXPECT_EQ(Free(), base);  // the emptied file counts as empty
        // Four writes, three of 2000 bytes and one of 1000. After each the host file must still be
        // the old one.
        for (size_t at = 0; at < new_save.size(); at += 2000) {
            int n = int(std::min<size_t>(2000, new_save.size() - at));
            EXPECT_EQ(Done(sceMcWrite(fd, new_save.data() + at, n)), n);
            EXPECT_EQ(ReadFile(card0_ / "SAVE" / "DATA"), old_save) << "after " << at + size_t(n);
        }
        // The free space already counts the 7 clusters of the new contents, while the directory
        // record below still shows the old size of 3000. The two agree again only after the close.
        EXPECT_EQ(Free(), base - 7);
        sceMcTblGetDir t[8] = {};
        ASSERT_EQ(Done(sceMcGetDir(0, 0, "/SAVE/*", 0, 8, t)), 3);
        EXPECT_EQ(Name(t[2]), "DATA");
        EXPECT_EQ(t[2].FileSizeByte, old_save.size());

        // The close is a command: until it completes the old file stays.
        ASSERT_EQ(sceMcClose(fd), 0);
        EXPECT_EQ(ReadFile(card0_ / "SAVE" / "DATA"), old_save);
        int cmd = 0, result = -1;
        ASSERT_EQ(sceMcSync(sceMcSyncWait, &cmd, &result), sceMcExecFinish);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadFile(card0_ / "SAVE" / "DATA"), new_save);
        ASSERT_EQ(Done(sceMcGetDir(0, 0, "/SAVE/*", 0, 8, t)), 3);
        EXPECT_EQ(t[2].FileSizeByte, new_save.size());
        EXPECT_EQ(Free(), base - 7);

        // Larger than both saves, so the number of bytes read is the length of the file the
        // descriptor stands for: 3000 through the old reader, 7000 through one opened after the
        // close.
        static char back[8000];
        EXPECT_EQ(Done(sceMcSeek(reader, 0, 2)), int(old_save.size()));
        EXPECT_EQ(Done(sceMcSeek(reader, 0, 0)), 0);
        EXPECT_EQ(Done(sceMcRead(reader, back, sizeof back)), int(old_save.size()));
        EXPECT_EQ(std::string(back, old_save.size()), old_save);
        EXPECT_EQ(Done(sceMcClose(reader)), 0);
        reader = Done(sceMcOpen(0, 0, "/SAVE/DATA", SCE_MC_RDONLY));
        EXPECT_EQ(Done(sceMcRead(reader, back, sizeof back)), int(new_save.size()));
        EXPECT_EQ(std::string(back, new_save.size()), new_save);
        EXPECT_EQ(Done(sceMcClose(reader)), 0);

        // A rewrite that is never closed leaves the file as it was.
        fd = Done(sceMcOpen(0, 0, "/SAVE/DATA", SCE_MC_WRONLY | SCE_MC_TRUNC));
        ASSERT_GE(fd, 0);
        // The descriptor is left open on purpose as the run ends here. The five bytes must reach
        // neither DATA nor a temporary file left on the card.
        EXPECT_EQ(Done(sceMcWrite(fd, "short", 5)), 5);
    });
    EXPECT_EQ(ReadFile(card0_ / "SAVE" / "DATA"), new_save);
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(card0_))
        names.push_back(e.path().filename().string());
    // The host gives directory entries in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".ps2other", "DATA", "SAVE"}));
}

}  // namespace
