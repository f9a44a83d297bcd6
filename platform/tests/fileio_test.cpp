// EE file calls on cdrom0:, host0: and tty0:.
#include <cstring>
#include <string>
#include <vector>

#include "core/beneath.h"
#include "disc_fixture.h"
#include "ps2/console.h"
#include "ps2/fileio.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"

namespace fileio_test {
namespace {

using namespace disctest;
using ps2::Tick;
using ps2::testing::RunOnEE;

// The console calls are made inside RunOnEE. What they leave on the host is looked at after it
// returns, through root_ and Host().
class FileTest : public DiscFolders {};

// The expected errors are negative, so 0 is free to mean success; OpenEveryCase checks the actual
// descriptor.
struct OpenCase {
    const char* name;
    int flags;
    int result;  // 0: a descriptor
};
// A path climbing with ".." is simply not found on the disc (ENOENT), while on host0: leaving the
// folder is refused as such (EACCES). Flags of 0 name no access mode and give EINVAL even for a
// file that exists.
const OpenCase kOpenCases[] = {
    {"cdrom0:\\IRONVL\\LEVELS\\DEMO1.DAT;1", SCE_RDONLY, 0},
    {"cdrom0:\\ironvl\\levels\\demo1.dat", SCE_RDONLY, 0},
    {"cdrom0:/VANDR/GAME.WAD", SCE_RDONLY | SCE_NOWAIT, 0},
    {"cdrom:\\ZETA.TXT;1", SCE_RDONLY, 0},
    {"cdrom0:\\NOPE.DAT;1", SCE_RDONLY, -SCE_ENOENT},
    {"cdrom0:\\..\\..\\etc\\passwd", SCE_RDONLY, -SCE_ENOENT},
    {"cdrom0:\\IRONVL\\..\\ZETA.TXT;1", SCE_RDONLY, -SCE_ENOENT},
    {"cdrom0:\\LINK.DAT", SCE_RDONLY, -SCE_ENOENT},
    {"cdrom0:\\ZETA.TXT;1", SCE_WRONLY, -SCE_EROFS},
    {"cdrom0:\\ZETA.TXT;1", SCE_RDONLY | SCE_CREAT, -SCE_EROFS},
    {"cdrom0:\\ZETA.TXT;1", 0, -SCE_EINVAL},
    {"cdrom1:\\ZETA.TXT;1", SCE_RDONLY, -SCE_ENODEV},
    {"mc0:/BESLES/ICON.SYS", SCE_RDONLY, -SCE_ENODEV},
    {"ZETA.TXT", SCE_RDONLY, -SCE_ENODEV},
    {"host0:missing.bin", SCE_RDONLY, -SCE_ENOENT},
    {"host0:sub", SCE_RDONLY, -SCE_EISDIR},
    {"host0:../outside/secret.txt", SCE_RDONLY, -SCE_EACCES},
    {"host0:sub\\..\\..\\outside\\secret.txt", SCE_RDONLY, -SCE_EACCES},
    {"host0:/etc/passwd", SCE_RDONLY, -SCE_EACCES},
    {"host0:\\etc\\passwd", SCE_RDONLY, -SCE_EACCES},
    {"host0:C:/etc/passwd", SCE_RDONLY, -SCE_EACCES},
    {"host0:escape/secret.txt", SCE_RDONLY, -SCE_EACCES},  // link out
    {"host0:escape/new.txt", SCE_WRONLY | SCE_CREAT, -SCE_EACCES},
    {"host0:", SCE_RDONLY, -SCE_EACCES},
    {"tty0:", SCE_WRONLY, 0},
    {"tty1:", SCE_WRONLY, 0},
};

// Runs the whole table in one console, for both ways of resolving host0: paths. A failed case does
// not stop the rest, so the caller's clean-up is still reached.
void OpenEveryCase() {
    RunOnEE([&] {
        for (const OpenCase& c : kOpenCases) {
            SCOPED_TRACE(c.name);
            int fd = sceOpen(c.name, c.flags);
            if (c.result == 0) {
                // Each success is closed before the next open, so the descriptor is 3 every time.
                // A refused open that kept its slot would push a later success, such as tty0:, to
                // 4.
                EXPECT_EQ(fd, 3);
                EXPECT_EQ(sceClose(fd), 0);
            } else {
                EXPECT_EQ(fd, c.result);
            }
        }
    });
}

TEST_F(FileTest, OpenAcceptsTheDevicesAndRefusesEscapes) {
    OpenEveryCase();
    // The error code alone would not show a file created through the link before the refusal.
    EXPECT_FALSE(fs::exists(root_ / "outside" / "new.txt"));
}

// Where the kernel lacks openat2 (before 5.6, valgrind) host0: paths are
// walked by hand: the same files open and every escape gets the same answer.
TEST_F(FileTest, OpenAnswersTheSameWalkingByHand) {
    ps2::ForceBeneathWalk(true);
    OpenEveryCase();
    // The setting outlives the console run, so it is put back before later tests open host0:
    // paths.
    ps2::ForceBeneathWalk(false);
    EXPECT_FALSE(fs::exists(root_ / "outside" / "new.txt"));
}

TEST_F(FileTest, DiscFilesReadThroughTheDrive) {
    RunOnEE([&] {
        auto want = Pattern(5000, 2);
        Tick t0 = ps2::Now();
        int fd = sceOpen("cdrom0:\\IRONVL\\LEVELS\\DEMO1.DAT;1", SCE_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ps2::Now() - t0, kCmd + kSeek + kSector);  // the folder's records
        int fd2 = sceOpen("cdrom0:\\IRONVL\\LEVELS\\DEMO1.DAT;1", SCE_RDONLY);
        EXPECT_EQ(ps2::Now() - t0, 2 * kCmd + kSeek + kSector);  // held by the drive
        EXPECT_EQ(sceClose(fd2), 0);

        EXPECT_EQ(sceLseek(fd, 0, SCE_SEEK_END), 5000);
        EXPECT_EQ(sceLseek(fd, 2040, SCE_SEEK_SET), 2040);
        char buf[6000];
        t0 = ps2::Now();
        EXPECT_EQ(sceRead(fd, buf, 20), 20);  // across a sector boundary
        // Bytes 2040 to 2059 take 8 from the first 2048-byte sector and 12 from the second, hence
        // two sector times.
        EXPECT_EQ(ps2::Now() - t0, kCmd + kSeek + 2 * kSector);
        EXPECT_EQ(memcmp(buf, want.data() + 2040, 20), 0);
        // The read left the position at 2060, and 10 back is 2050.
        EXPECT_EQ(sceLseek(fd, -10, SCE_SEEK_CUR), 2050);
        EXPECT_EQ(sceRead(fd, buf, sizeof buf), 5000 - 2050);  // stops at the end
        EXPECT_EQ(memcmp(buf, want.data() + 2050, 5000 - 2050), 0);
        t0 = ps2::Now();
        EXPECT_EQ(sceRead(fd, buf, 10), 0);
        // A read at the end returns 0 without a drive command, so the clock stands still.
        EXPECT_EQ(ps2::Now(), t0);

        EXPECT_EQ(sceLseek(fd, -1, SCE_SEEK_SET), -SCE_EINVAL);
        EXPECT_EQ(sceLseek(fd, 0, 3), -SCE_EINVAL);
        EXPECT_EQ(sceLseek(fd, 0, SCE_SEEK_SET), 0);
        EXPECT_EQ(sceRead(fd, buf, -1), -SCE_EINVAL);
        EXPECT_EQ(sceWrite(fd, "x", 1), -SCE_EBADF);
        EXPECT_EQ(sceRead(fd, buf, 5000), 5000);
        EXPECT_EQ(memcmp(buf, want.data(), 5000), 0);
        EXPECT_EQ(sceClose(fd), 0);
    });
}

TEST_F(FileTest, ADiscReadBlocksOnlyTheCallingThread) {
    // Static, so the thread's entry can reach it without a capture; that is also why it is reset
    // by hand on the next line.
    static int ticks_seen;
    ticks_seen = 0;
    RunOnEE([&] {
        ThreadParam p{};
        p.entry = [](void*) {
            for (;;) {
                ++ticks_seen;
                ps2::SpinUntil(ps2::Now() + ps2::MicrosToTicks(1000));
            }
        };
        // A larger number is a lower priority: this thread runs only while the main thread is
        // blocked. If the disc calls kept the processor, the count would stay at 0.
        p.initPriority = 10;  // below the main thread
        int th = CreateThread(&p);
        ASSERT_GE(th, 0);
        StartThread(th, nullptr);
        int fd = sceOpen("cdrom0:\\ZETA.TXT;1", SCE_RDONLY);
        char c[3];
        EXPECT_EQ(sceRead(fd, c, 3), 3);
        EXPECT_GT(ticks_seen, 10);
        sceClose(fd);
        // The counting loop has no exit of its own.
        TerminateThread(th);
    });
}

TEST_F(FileTest, HostFilesWriteAndReadBack) {
    // A log left by an earlier run would let the open below succeed without creating anything.
    fs::remove(Host() / "sub" / "log.txt");
    RunOnEE([&] {
        Tick t0 = ps2::Now();
        int fd = sceOpen("host0:sub/log.txt", SCE_WRONLY | SCE_CREAT | SCE_TRUNC);
        ASSERT_EQ(fd, 3);
        EXPECT_EQ(sceWrite(fd, "hello ", 6), 6);
        char buf[16] = {};
        EXPECT_EQ(sceRead(fd, buf, 1), -SCE_EBADF);  // write only
        EXPECT_EQ(sceClose(fd), 0);
        EXPECT_EQ(sceOpen("host0:sub/log.txt", SCE_WRONLY | SCE_CREAT | SCE_EXCL), -SCE_EEXIST);

        fd = sceOpen("host0:sub\\log.txt", SCE_WRONLY | SCE_APPEND);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sceWrite(fd, "world", 5), 5);
        EXPECT_EQ(sceClose(fd), 0);

        fd = sceOpen("host0:sub//log.txt", SCE_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sceLseek(fd, 0, SCE_SEEK_END), 11);
        EXPECT_EQ(sceLseek(fd, 6, SCE_SEEK_SET), 6);
        EXPECT_EQ(sceRead(fd, buf, sizeof buf), 5);
        // Five bytes were read into a zeroed buffer, so the sixth ends the string.
        EXPECT_STREQ(buf, "world");
        EXPECT_EQ(sceWrite(fd, "x", 1), -SCE_EBADF);  // read only
        EXPECT_EQ(sceClose(fd), 0);

        fd = sceOpen("host0:sub/log.txt", SCE_RDWR | SCE_TRUNC);
        EXPECT_EQ(sceWrite(fd, "abc", 3), 3);
        EXPECT_EQ(sceLseek(fd, 1, SCE_SEEK_SET), 1);
        // Of "abc" only "bc" is left after position 1. Had the old 11 bytes not been cut, 10 would
        // come back.
        EXPECT_EQ(sceRead(fd, buf, sizeof buf), 2);
        EXPECT_EQ(sceClose(fd), 0);
        EXPECT_EQ(ps2::Now(), t0);  // the host takes no console time
    });
    EXPECT_EQ(ReadFile(Host() / "sub" / "log.txt"), "abc");
}

TEST_F(FileTest, DescriptorsAreCheckedAndBelongToOneConsole) {
    RunOnEE([&] {
        char c;
        int fd = sceOpen("cdrom0:\\ZETA.TXT;1", SCE_RDONLY);
        ASSERT_EQ(fd, 3);
        EXPECT_EQ(sceClose(fd), 0);
        // fd is 3, just closed; 31 is the last slot, never opened here, and 32 is the first number
        // past the table.
        for (int bad : {-1, 0, 1, 2, fd, 31, 32, 1000}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(sceRead(bad, &c, 1), -SCE_EBADF);
            EXPECT_EQ(sceWrite(bad, &c, 1), -SCE_EBADF);
            EXPECT_EQ(sceLseek(bad, 0, SCE_SEEK_SET), -SCE_EBADF);
            EXPECT_EQ(sceClose(bad), -SCE_EBADF);
        }
        std::vector<int> fds;
        for (;;) {
            int f = sceOpen("host0:sub/many.txt", SCE_WRONLY | SCE_CREAT);
            if (f < 0) {
                EXPECT_EQ(f, -SCE_EMFILE);
                break;
            }
            fds.push_back(f);
            // Stops the loop if the table never reports itself full.
            ASSERT_LT(fds.size(), 100u);
        }
        EXPECT_EQ(fds.size(), 29u);  // 3 to 31
        // Left open: the next console starts with none.
    });
    // Descriptor 3 was still open in the first console, so EBADF here shows that nothing carried
    // over.
    RunOnEE([&] {
        char c;
        EXPECT_EQ(sceRead(3, &c, 1), -SCE_EBADF);
        EXPECT_EQ(sceOpen("cdrom0:\\ZETA.TXT;1", SCE_RDONLY), 3);
    });
}

}  // namespace

}  // namespace fileio_test
