// The level file system over a test disc: pieces, the ring, seeks, gets,
// and files that are absent or read together.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework_run.h"
#include "plcore/vxstream.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "startup/sky/discfs.h"

namespace discfs_test {
namespace {

// Byte i of a patterned file: its offset's low bytes mixed.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so data taken from the
    // wrong sector shows up. With seed 1, byte 0 is 1 while byte 2048 is 9, because 2048 * 7
    // leaves nothing in the low byte and 2048 / 251 adds 8.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251 + seed) & 0xFF);
    return s;
}

// The disc is built once for the whole suite, so the tests share its files and rely on none of
// them changing. Each file has its own seed, which makes bytes from another file detectable.
class DiscFs : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("IRONVL/LEVELS/EXACT.BIN", Pattern(32768, 1));
        Write("IRONVL/LEVELS/ONEMORE.BIN", Pattern(32769, 2));
        Write("IRONVL/LEVELS/BIG.BIN", Pattern(150000, 3));
        Write("IRONVL/LEVELS/OTHER.BIN", Pattern(70000, 4));
        Write("IRONVL/LEVELS/LINES.TXT", std::string("first\r\nsecond\n"));
        Write("IRONVL/LEVELS/SHELL.DAT", std::string("shell"));
        MountDisc();
    }
    // The body runs with the level file system installed.
    static void Run(const std::function<void(VxFileInterface&)>& body) {
        // The interface is fetched inside the callback, once the framework is up. A failed ASSERT
        // in a body returns from that lambda only and skips its later closes.
        WithDiscFramework([&] { body(*VxOsGetFileInterface()); });
    }
    // Reads until a call returns 0, appending only the n bytes delivered, so a short last read
    // adds no padding. With full reads, 32768 bytes at step 5000 take six reads of 5000, one of
    // 2768 and one of 0.
    static std::string ReadAll(VxFileInterface& fs, void* f, size_t step) {
        std::string out;
        std::vector<char> buf(step);
        while (size_t n = fs.read(buf.data(), 1, step, f)) out.append(buf.data(), n);
        return out;
    }
};

TEST_F(DiscFs, PiecesOfThirtyTwoKilobytesAndAFinalSector) {
    Run([](VxFileInterface& fs) {
        void* exact = fs.open("EXACT.BIN", "rb");
        ASSERT_NE(exact, nullptr);
        EXPECT_EQ(ReadAll(fs, exact, 5000), Pattern(32768, 1));
        // requestEnd is a field of the open file, so it has to be checked before the close.
        EXPECT_EQ(static_cast<DiscFile*>(exact)->requestEnd, 32768u);  // one piece
        EXPECT_TRUE(fs.eof(exact));
        fs.close(exact);
        void* more = fs.open("onemore.bin", "rb");
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(ReadAll(fs, more, 5000), Pattern(32769, 2));
        // The one byte left after 32768 is rounded up to a 2048-byte sector. The request therefore
        // ends at 34816, past the file's size, yet the reads above must still stop at 32769.
        EXPECT_EQ(static_cast<DiscFile*>(more)->requestEnd, 32768u + 2048u);  // a second piece of one sector
        fs.close(more);
        EXPECT_EQ(fs.close(nullptr), -1);
        EXPECT_EQ(DiscFsOpenFiles(), 0);
        EXPECT_EQ(fs.close(more), -1);  // no file open
    });
}

TEST_F(DiscFs, ReadsAcrossTheRingEndKeepFileOrderAndStopAtTheEnd) {
    Run([](VxFileInterface& fs) {
        void* f = fs.open("BIG.BIN", "rb");
        ASSERT_NE(f, nullptr);
        // A step of 7001 drifts against the 2048-byte sectors and 32768-byte pieces, so the reads
        // meet their boundaries at varying places.
        std::string got = ReadAll(fs, f, 7001);
        EXPECT_EQ(got, Pattern(150000, 3));
        // A read past the end gives the file's last bytes and no more.
        ASSERT_EQ(fs.seek(f, 10, SEEK_END), 0);
        std::vector<char> buf(100, '#');
        // A positive SEEK_END offset counts back from the end here, unlike fseek: 10 puts the
        // position at 149990.
        EXPECT_EQ(fs.read(buf.data(), 1, 100, f), 10u);
        EXPECT_EQ(std::string(buf.data(), 10), Pattern(150000, 3).substr(149990));
        EXPECT_EQ(buf[10], '#');
        EXPECT_EQ(fs.seek(f, 150001, SEEK_SET), -1);
        fs.close(f);
    });
}

TEST_F(DiscFs, ForwardSeekWaitsForTheReadAheadAndBackwardGoesToTheDisc) {
    Run([](VxFileInterface& fs) {
        void* f = fs.open("BIG.BIN", "rb");
        ASSERT_NE(f, nullptr);
        char b[16];
        {
            // Each capture has its own scope, so a message from one seek can't satisfy the check
            // on another.
            ps2::testing::StdoutCapture out;
            ASSERT_EQ(fs.seek(f, 10000, SEEK_CUR), 0);
            ASSERT_EQ(fs.read(b, 1, 16, f), 16u);
            EXPECT_FALSE(out.Has("Must actually seek on CD"));
            EXPECT_TRUE(out.Has("Must  seek on forward a little 10000 0 0"));
        }
        // 10000 is 1808 bytes into its sector, so this also checks a position that is not
        // sector-aligned.
        EXPECT_EQ(std::string(b, 16), Pattern(150000, 3).substr(10000, 16));
        {
            ps2::testing::StdoutCapture out;
            ASSERT_EQ(fs.seek(f, 100, SEEK_SET), 0);
            EXPECT_TRUE(out.Has("Must actually seek on CD 100"));
        }
        ASSERT_EQ(fs.read(b, 1, 16, f), 16u);
        EXPECT_EQ(std::string(b, 16), Pattern(150000, 3).substr(100, 16));
        // A long forward jump, from 116 to 120000. Only the bytes are checked, not which route the
        // seek took.
        ASSERT_EQ(fs.seek(f, 120000, SEEK_SET), 0);
        ASSERT_EQ(fs.read(b, 1, 16, f), 16u);
        EXPECT_EQ(std::string(b, 16), Pattern(150000, 3).substr(120000, 16));
        EXPECT_EQ(fs.seek(f, 0, 7), -1);
        fs.close(f);
    });
}

TEST_F(DiscFs, GetsTakesOneLineAndDropsTheCarriageReturn) {
    Run([](VxFileInterface& fs) {
        void* f = fs.open("LINES.TXT", "r");
        ASSERT_NE(f, nullptr);
        char line[64];
        ASSERT_NE(fs.gets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "first\n");
        ASSERT_NE(fs.gets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "second\n");
        EXPECT_EQ(fs.gets(line, sizeof line, f), nullptr);
        fs.close(f);
    });
}

TEST_F(DiscFs, TwoFilesReadTogetherKeepTheirOwnBytes) {
    Run([](VxFileInterface& fs) {
        void* a = fs.open("BIG.BIN", "rb");
        std::string gotA(40000, '\0');
        // Stopping at 40000 leaves the file 7232 bytes into its second piece, so the other file is
        // read while this one is partly consumed.
        ASSERT_EQ(fs.read(gotA.data(), 1, 40000, a), 40000u);
        void* b = fs.open("OTHER.BIN", "rb");  // as an asset file read while the level is open
        EXPECT_EQ(ReadAll(fs, b, 3000), Pattern(70000, 4));
        fs.close(b);
        // Continues from 40000. A position or buffer disturbed by the other file would break the
        // comparison below.
        gotA += ReadAll(fs, a, 9000);
        EXPECT_EQ(gotA, Pattern(150000, 3));
        fs.close(a);
    });
}

TEST_F(DiscFs, AbsentFilesWritesAndTheLocatedNames) {
    Run([](VxFileInterface& fs) {
        ps2::testing::StdoutCapture out;
        EXPECT_EQ(fs.open("NOWHERE.DAT", "rb"), nullptr);  // found absent, not waited for
        EXPECT_FALSE(fs.exists("NOWHERE.DAT"));
        EXPECT_TRUE(fs.exists("SHELL.DAT"));
        // The file was just found to exist, so the null comes from the mode.
        EXPECT_EQ(fs.open("SHELL.DAT", "wb"), nullptr);  // nothing is written here
        EXPECT_EQ(fs.write("x", 1, 1, nullptr), 0u);
        const std::string& text = out.Text();
        EXPECT_NE(text.find("outname \\IRONVL\\LEVELS\\SHELL.DAT;1\n"), std::string::npos);
        // The body never asks for this name or DESERT2.DAT, yet both must appear in the captured
        // log.
        EXPECT_NE(text.find("outname \\IRONVL\\LEVELS\\LMENU\\LMENU.TXT;1\n"), std::string::npos);
        EXPECT_NE(text.find("Error finding \\IRONVL\\LEVELS\\DESERT2.DAT;1\n"), std::string::npos);
        EXPECT_EQ(DiscFsOpenFiles(), 0);
    });
}

TEST(DiscFsNames, PathsAndOpenModes) {
    char path[64];
    ASSERT_TRUE(DiscLevelPath(path, sizeof path, "LMENU\\font1.pmi"));
    EXPECT_STREQ(path, "\\IRONVL\\LEVELS\\LMENU\\FONT1.PMI;1");
    // The 80 characters plus the 15-character directory and the ";1" suffix can't fit in 64 bytes,
    // which must be reported as false.
    EXPECT_FALSE(DiscLevelPath(path, sizeof path, std::string(80, 'x').c_str()));
    // The letters n and d add their bits only beside an opening letter: "rn" is "r" plus 0x8000,
    // while "nd" alone gives 0.
    struct Case {
        const char* mode;
        uint32_t flags;
    } cases[] = {{"r", 1},      {"rb", 1},      {"w", 0x602},       {"a", 0x202}, {"r+", 0x3},
                 {"w+", 0x603}, {"rn", 0x8001}, {"rd", 0x20000001}, {"b", 0},     {"nd", 0}};
    for (const Case& c : cases) EXPECT_EQ(OpenModeToFlags(c.mode), c.flags) << c.mode;
}

}  // namespace

}  // namespace discfs_test
